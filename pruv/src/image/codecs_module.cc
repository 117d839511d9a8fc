// The image codecs module: WebP through libwebp, TIFF through libtiff, and
// JPEG through libjpeg(-turbo), at a reduced scale when too large to decode
// whole.
// The header is read first and the limits applied before the caller is asked
// for pixel memory.

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/codecs_module.h"
#include "platform/lazy_load.h"

namespace {

using pruv::image::limits_refusal;
using pruv::image::limits_refusal_text;

void set_error(char* error, std::size_t error_size, const std::string& text) {
  // snprintf truncates to error_size and ends the text with a NUL.
  std::snprintf(error, error_size, "%s", text.c_str());
}

// True when w x h is within the limits, else the reason is in `error`.
bool within(std::uint64_t w, std::uint64_t h, const PruvDecodeLimits& limits, char* error, std::size_t error_size) {
  // An empty text means the size is accepted.
  const std::string why = limits_refusal_text(w, h, limits.max_pixels, limits.max_side);
  if (why.empty()) return true;
  set_error(error, error_size, why);
  return false;
}

// ---- TIFF over a memory buffer ----

struct MemFile {
  const std::uint8_t* data;
  toff_t size;
  // Can be set past size by a seek; reads from there return 0 bytes.
  toff_t pos;
};

tsize_t mem_read(thandle_t h, tdata_t buf, tsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  // No bytes for a non-positive request or at or past the end.
  if (n <= 0 || f->pos >= f->size) return 0;
  toff_t left = f->size - f->pos;
  toff_t take = std::min<toff_t>(left, static_cast<toff_t>(n));
  std::memcpy(buf, f->data + f->pos, take);
  f->pos += take;
  return static_cast<tsize_t>(take);
}
// The buffer is read-only, so every write fails.
tsize_t mem_write(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  // SEEK_SET counts from 0, SEEK_CUR from the current position, and anything else from the end.
  toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->size;
  f->pos = base + off;
  return f->pos;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemFile*>(h)->size; }
// Reports no mapping, so libtiff reads through mem_read.
int mem_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void mem_unmap(thandle_t, tdata_t, toff_t) {}
// Drops libtiff's messages; failures still surface through the return values checked below.
int quiet_handler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

std::unique_ptr<TIFF, TiffCloser> open_tiff(MemFile& mf, char* error, std::size_t error_size) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) {
    set_error(error, error_size, "tiff: out of memory");
    return nullptr;
  }
  // Caps any single libtiff allocation at 512 MiB.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, 512 * 1024 * 1024);
  TIFFOpenOptionsSetErrorHandlerExtR(opts, quiet_handler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, quiet_handler, nullptr);
  TIFF* t = TIFFClientOpenExt("memory", "rm", &mf, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                              mem_unmap, opts);
  TIFFOpenOptionsFree(opts);
  if (!t) set_error(error, error_size, "tiff: cannot read header");
  // A null pointer means failure, with the error text already set.
  return std::unique_ptr<TIFF, TiffCloser>(t);
}

bool tiff_dims(TIFF* t, std::uint32_t* w, std::uint32_t* h, char* error, std::size_t error_size) {
  if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, w) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, h)) {
    set_error(error, error_size, "tiff: no image size");
    return false;
  }
  return true;
}

int tiff_size(const std::uint8_t* data, std::size_t size, std::uint32_t* width, std::uint32_t* height, char* error,
              std::size_t error_size) {
  MemFile mf{data, static_cast<toff_t>(size), 0};
  // t is declared after mf, so the TIFF is closed before the MemFile it reads from goes out of
  // scope.
  auto t = open_tiff(mf, error, error_size);
  return t && tiff_dims(t.get(), width, height, error, error_size);
}

int tiff_decode(const std::uint8_t* data, std::size_t size, const PruvDecodeLimits* limits, PruvPixelsFn pixels,
                void* ctx, char* error, std::size_t error_size) {
  MemFile mf{data, static_cast<toff_t>(size), 0};
  auto t = open_tiff(mf, error, error_size);
  if (!t) return 0;
  std::uint32_t w = 0, h = 0;
  if (!tiff_dims(t.get(), &w, &h, error, error_size)) return 0;
  // The limits are checked before the raster or the caller's pixel memory is allocated.
  if (!within(w, h, *limits, error, error_size)) return 0;
  char emsg[1024] = {0};
  // Rejects layouts that libtiff's RGBA reader cannot handle.
  if (!TIFFRGBAImageOK(t.get(), emsg)) {
    set_error(error, error_size, "tiff: unsupported layout");
    return 0;
  }
  std::uint16_t spp = 1;
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  // One packed 32-bit RGBA value per pixel.
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * h);
  // Rows come out top-to-bottom; the final 0 asks libtiff not to stop at the first error.
  if (!TIFFReadRGBAImageOriented(t.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
    set_error(error, error_size, "tiff: cannot decode pixels");
    return 0;
  }
  // The output keeps the file's channel count, so grey stays grey; counts above 4 fall back to
  // RGBA. For example, 5 samples per pixel give 4 channels.
  const std::uint32_t ch = spp >= 1 && spp <= 4 ? spp : 4;
  std::uint8_t* img = pixels(ctx, w, h, ch);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    std::uint32_t p = raster[i];
    std::uint8_t rgba[4] = {static_cast<std::uint8_t>(TIFFGetR(p)), static_cast<std::uint8_t>(TIFFGetG(p)),
                            static_cast<std::uint8_t>(TIFFGetB(p)), static_cast<std::uint8_t>(TIFFGetA(p))};
    std::uint8_t* out = &img[i * ch];
    switch (ch) {
      case 1:
        out[0] = rgba[0];
        break;
      case 2:
        out[0] = rgba[0];
        // Two samples are treated as grey plus alpha, and for grey input the RGBA reader sets R, G
        // and B alike.
        out[1] = rgba[3];
        break;
      case 3:
        std::memcpy(out, rgba, 3);
        break;
      default:
        std::memcpy(out, rgba, 4);
        break;
    }
  }
  return 1;
}

// ---- JPEG (libjpeg) ----

// Everything libjpeg touches lives on the heap and outside the function that
// calls setjmp, so that a longjmp out of the library skips no destructor and
// clobbers no local.
struct JpegState {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
  bool message_is_ours = false;  // a text of our own, not prefixed "jpeg: "
  std::uint64_t budget = 0;      // max_decoder_memory
  // Lets the destructor skip jpeg_destroy_decompress when setup failed before
  // jpeg_create_decompress.
  bool created = false;
  ~JpegState() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// client_data is set to the owning JpegState in jpeg_read.
JpegState& state_of(j_common_ptr c) { return *static_cast<JpegState*>(c->client_data); }

[[noreturn]] void jpeg_fail(j_common_ptr c) {
  JpegState& st = state_of(c);
  if (c->err->msg_code == JERR_NO_BACKING_STORE) {
    // The coefficients did not fit the memory budget (there is no disk
    // store to spill them to).
    std::snprintf(st.message, sizeof st.message, "needs more than %llu MiB to decode",
                  static_cast<unsigned long long>(st.budget >> 20));
  } else if (c->err->msg_code == JERR_BAD_HUFF_TABLE) {
    std::snprintf(st.message, sizeof st.message, "corrupt JPEG Huffman table");
    st.message_is_ours = true;
  } else {
    (*c->err->format_message)(c, st.message);
  }
  // Returns to the setjmp in jpeg_read, which then returns false.
  std::longjmp(st.jump, 1);
}

// Silences libjpeg's warnings and trace output.
void jpeg_quiet(j_common_ptr) {}

// Sets st.message (of our own) and returns false.
bool jpeg_refuse(JpegState& st, const char* text, const jpeg_decompress_struct& cinfo) {
  // Only this text gets the source size appended, as in "image too large (40000 x 30000)".
  if (std::strcmp(text, "image too large") == 0)
    std::snprintf(st.message, sizeof st.message, "%s (%u x %u)", text, cinfo.image_width, cinfo.image_height);
  else
    std::snprintf(st.message, sizeof st.message, "%s", text);
  st.message_is_ours = true;
  return false;
}

// Adobe CMYK (stored inverted, as Photoshop writes it) to RGB: each colour
// scaled by K, rounded.
void cmyk_to_rgb(const JSAMPLE* cmyk, std::uint8_t* rgb, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    for (int c = 0; c < 3; ++c) {
      // (t + (t >> 8)) >> 8 is c * k / 255 rounded. For example, c = k = 128 gives t = 16512 and
      // (16512 + 64) >> 8 = 64, against 64.25 exactly.
      const unsigned t = static_cast<unsigned>(cmyk[c]) * cmyk[3] + 128;
      rgb[c] = static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
    }
  }
}

// Reads the header (into *source_width, *source_height) and, with `pixels`,
// decodes the image at the scale the limits allow; returns false with
// st.message set when libjpeg fails or the image is refused (no C++ object
// is created here after the setjmp).
bool jpeg_read(JpegState& st, const std::uint8_t* data, std::size_t size, const PruvDecodeLimits& limits,
               PruvPixelsFn pixels, void* ctx, std::uint32_t* source_width, std::uint32_t* source_height) {
  jpeg_decompress_struct& cinfo = st.cinfo;
  cinfo.err = jpeg_std_error(&st.err);
  // libjpeg errors must longjmp back here instead of exiting the process.
  st.err.error_exit = jpeg_fail;
  st.err.output_message = jpeg_quiet;
  // Set before any libjpeg call that can fail; a failure after this point lands here with
  // st.message set.
  if (setjmp(st.jump)) return false;
  cinfo.client_data = &st;  // kept by jpeg_create_decompress
  jpeg_create_decompress(&cinfo);
  st.created = true;
  st.budget = limits.max_decoder_memory;
  // Caps libjpeg's working memory; exceeding it raises JERR_NO_BACKING_STORE, which jpeg_fail
  // reports.
  cinfo.mem->max_memory_to_use = static_cast<long>(limits.max_decoder_memory);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  // TRUE makes a file holding only tables an error.
  jpeg_read_header(&cinfo, TRUE);
  *source_width = cinfo.image_width;
  *source_height = cinfo.image_height;
  // Without a pixel callback only the size is wanted.
  if (!pixels) return true;
  if (const char* why = limits_refusal(cinfo.image_width, cinfo.image_height, limits.max_pixels, limits.max_side)) {
    // Beyond the limits, decoded at a reduced scale as long as the declared
    // size is within the source limit.
    if (cinfo.image_width == 0 || cinfo.image_height == 0) return jpeg_refuse(st, why, cinfo);
    // Declared as 64-bit so the product of two 32-bit sides cannot overflow.
    const std::uint64_t declared = static_cast<std::uint64_t>(cinfo.image_width) * cinfo.image_height;
    if (declared > limits.max_source_pixels) return jpeg_refuse(st, why, cinfo);
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  // CMYK and YCCK are decoded as CMYK and converted to RGB below; one-component images stay grey
  // and everything else becomes RGB.
  cinfo.out_color_space = cmyk ? JCS_CMYK : cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  bool fits = false;
  // Tries scales 8/8 down to 1/8 and keeps the first that fits. For example, 16000 x 12000 with a
  // side limit of 4096 fails at 3/8 (6000 x 4500) and fits at 2/8 (4000 x 3000), if the pixel
  // limit allows.
  for (unsigned n = 8; n >= 1 && !fits; --n) {
    cinfo.scale_num = n;
    cinfo.scale_denom = 8;
    jpeg_calc_output_dimensions(&cinfo);
    fits = !limits_refusal(cinfo.output_width, cinfo.output_height, limits.max_pixels, limits.max_side);
  }
  if (!fits) return jpeg_refuse(st, "image too large", cinfo);
  jpeg_start_decompress(&cinfo);
  // CMYK output ends up as RGB, so only grey has a single channel.
  const std::uint32_t channels = cinfo.out_color_space == JCS_GRAYSCALE ? 1 : 3;
  std::uint8_t* img = pixels(ctx, cinfo.output_width, cinfo.output_height, channels);
  const std::size_t stride = static_cast<std::size_t>(cinfo.output_width) * channels;
  // A CMYK row is read into libjpeg's own pool (freed with the decoder) and
  // converted.
  JSAMPARRAY cmyk_row =
      cmyk ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, cinfo.output_width * 4, 1)
           : nullptr;
  while (cinfo.output_scanline < cinfo.output_height) {
    std::uint8_t* out = img + cinfo.output_scanline * stride;
    JSAMPROW row = cmyk ? cmyk_row[0] : out;
    // A call that yields no row ends the loop.
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    if (cmyk) cmyk_to_rgb(row, out, cinfo.output_width);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

int jpeg_result(const JpegState& st, char* error, std::size_t error_size) {
  // Copied so that the prefixed text can be built from it.
  const std::string why = st.message;
  set_error(error, error_size, st.message_is_ours ? why : "jpeg: " + why);
  return 0;
}

int jpeg_size(const std::uint8_t* data, std::size_t size, std::uint32_t* width, std::uint32_t* height, char* error,
              std::size_t error_size) {
  // On the heap, as the JpegState comment requires.
  auto st = std::make_unique<JpegState>();
  const PruvDecodeLimits header_only{0, 0, 0, 1u << 20};
  // No pixel callback is passed, so jpeg_read stops after the header.
  if (jpeg_read(*st, data, size, header_only, nullptr, nullptr, width, height)) return 1;
  return jpeg_result(*st, error, error_size);
}

int jpeg_decode(const std::uint8_t* data, std::size_t size, const PruvDecodeLimits* limits, PruvPixelsFn pixels,
                void* ctx, std::uint32_t* source_width, std::uint32_t* source_height, char* error,
                std::size_t error_size) {
  auto st = std::make_unique<JpegState>();
  if (jpeg_read(*st, data, size, *limits, pixels, ctx, source_width, source_height)) return 1;
  return jpeg_result(*st, error, error_size);
}

// ---- WebP ----

int webp_size(const std::uint8_t* data, std::size_t size, std::uint32_t* width, std::uint32_t* height, char* error,
              std::size_t error_size) {
  int w = 0, h = 0;
  // Reads only the header to get the size.
  if (!WebPGetInfo(data, size, &w, &h)) {
    set_error(error, error_size, "webp: cannot read header");
    return 0;
  }
  *width = static_cast<std::uint32_t>(w);
  *height = static_cast<std::uint32_t>(h);
  return 1;
}

int webp_decode(const std::uint8_t* data, std::size_t size, const PruvDecodeLimits* limits, PruvPixelsFn pixels,
                void* ctx, char* error, std::size_t error_size) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(data, size, &f) != VP8_STATUS_OK) {
    set_error(error, error_size, "webp: cannot read header");
    return 0;
  }
  // Only still images are decoded.
  if (f.has_animation) {
    set_error(error, error_size, "webp: animated images are not supported");
    return 0;
  }
  // The limits are checked before the caller is asked for pixel memory.
  if (!within(static_cast<std::uint64_t>(f.width), static_cast<std::uint64_t>(f.height), *limits, error, error_size)) {
    return 0;
  }
  // Alpha is kept only when the bitstream declares it.
  const std::uint32_t ch = f.has_alpha ? 4 : 3;
  const auto w = static_cast<std::uint32_t>(f.width), h = static_cast<std::uint32_t>(f.height);
  std::uint8_t* out = pixels(ctx, w, h, ch);
  // The buffer size lets libwebp fail rather than write past the caller's memory.
  const std::size_t out_size = static_cast<std::size_t>(w) * h * ch;
  const int stride = f.width * static_cast<int>(ch);
  // Returns the output pointer on success and null on failure.
  std::uint8_t* ok = f.has_alpha ? WebPDecodeRGBAInto(data, size, out, out_size, stride)
                                 : WebPDecodeRGBInto(data, size, out, out_size, stride);
  if (!ok) {
    set_error(error, error_size, "webp: cannot decode pixels");
    return 0;
  }
  return 1;
}

// Entry points in the order the module struct declares them, after its version number.
const PruvCodecsModule kTable = {
    PRUV_CODECS_MODULE_VERSION, webp_size, webp_decode, tiff_size, tiff_decode, jpeg_size, jpeg_decode};

}  // namespace

PRUV_DEFINE_MODULE(codecs, kTable)
