// Format sniffing and decoding: PNG, JPEG, GIF and BMP through stb_image,
// WebP through libwebp, TIFF through libtiff, and a JPEG too large to decode
// whole through libjpeg(-turbo) at a reduced scale.  The header is read first
// and the pixel-count limits applied before any pixel memory is allocated.

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>
#include <stb/stb_image.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "image/image.h"

namespace pruv::image {

namespace {

bool starts_with(std::span<const std::uint8_t> b, std::initializer_list<std::uint8_t> sig) {
  if (b.size() < sig.size()) return false;
  return std::equal(sig.begin(), sig.end(), b.begin());
}

std::expected<void, std::string> check_limits(std::uint64_t w, std::uint64_t h,
                                              const DecodeLimits& limits) {
  if (w == 0 || h == 0) return std::unexpected("image has no pixels");
  if (w > limits.max_side || h > limits.max_side || w * h > limits.max_pixels) {
    return std::unexpected("image too large (" + std::to_string(w) + " x " + std::to_string(h) + ")");
  }
  return {};
}

// ---- TIFF over a memory buffer ----

struct MemFile {
  const std::uint8_t* data;
  toff_t size;
  toff_t pos;
};

tsize_t mem_read(thandle_t h, tdata_t buf, tsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  if (n <= 0 || f->pos >= f->size) return 0;
  toff_t left = f->size - f->pos;
  toff_t take = std::min<toff_t>(left, static_cast<toff_t>(n));
  std::memcpy(buf, f->data + f->pos, take);
  f->pos += take;
  return static_cast<tsize_t>(take);
}
tsize_t mem_write(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->size;
  f->pos = base + off;
  return f->pos;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemFile*>(h)->size; }
int mem_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void mem_unmap(thandle_t, tdata_t, toff_t) {}
int quiet_handler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

std::expected<std::unique_ptr<TIFF, TiffCloser>, std::string> open_tiff(MemFile& mf) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) return std::unexpected("tiff: out of memory");
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, 512 * 1024 * 1024);
  TIFFOpenOptionsSetErrorHandlerExtR(opts, quiet_handler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, quiet_handler, nullptr);
  TIFF* t = TIFFClientOpenExt("memory", "rm", &mf, mem_read, mem_write, mem_seek, mem_close,
                              mem_size, mem_map, mem_unmap, opts);
  TIFFOpenOptionsFree(opts);
  if (!t) return std::unexpected("tiff: cannot read header");
  return std::unique_ptr<TIFF, TiffCloser>(t);
}

std::expected<Dimensions, std::string> tiff_dims(TIFF* t) {
  std::uint32_t w = 0, h = 0;
  if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h)) {
    return std::unexpected("tiff: no image size");
  }
  return Dimensions{w, h};
}

std::expected<Image, std::string> decode_tiff(std::span<const std::uint8_t> bytes,
                                              const DecodeLimits& limits) {
  MemFile mf{bytes.data(), static_cast<toff_t>(bytes.size()), 0};
  auto t = open_tiff(mf);
  if (!t) return std::unexpected(t.error());
  auto dims = tiff_dims(t->get());
  if (!dims) return std::unexpected(dims.error());
  if (auto ok = check_limits(dims->width, dims->height, limits); !ok) {
    return std::unexpected(ok.error());
  }
  char emsg[1024] = {0};
  if (!TIFFRGBAImageOK(t->get(), emsg)) return std::unexpected("tiff: unsupported layout");
  std::uint16_t spp = 1;
  TIFFGetFieldDefaulted(t->get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(dims->width) * dims->height);
  if (!TIFFReadRGBAImageOriented(t->get(), dims->width, dims->height, raster.data(),
                                 ORIENTATION_TOPLEFT, 0)) {
    return std::unexpected("tiff: cannot decode pixels");
  }
  PixelFormat fmt = spp == 1 ? PixelFormat::L8
                  : spp == 2 ? PixelFormat::La8
                  : spp == 3 ? PixelFormat::Rgb8
                             : PixelFormat::Rgba8;
  Image img = Image::blank(dims->width, dims->height, fmt);
  const int ch = channel_count(fmt);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    std::uint32_t p = raster[i];
    std::uint8_t rgba[4] = {static_cast<std::uint8_t>(TIFFGetR(p)),
                            static_cast<std::uint8_t>(TIFFGetG(p)),
                            static_cast<std::uint8_t>(TIFFGetB(p)),
                            static_cast<std::uint8_t>(TIFFGetA(p))};
    std::uint8_t* out = &img.pixels8[i * static_cast<std::size_t>(ch)];
    switch (ch) {
      case 1: out[0] = rgba[0]; break;
      case 2: out[0] = rgba[0]; out[1] = rgba[3]; break;
      case 3: std::memcpy(out, rgba, 3); break;
      default: std::memcpy(out, rgba, 4); break;
    }
  }
  return img;
}

// ---- stb_image ----

// Every PNG chunk lies inside the file up to IEND.  A chunk length beyond the
// end would make the decoder reserve that much memory before noticing.
bool png_chunks_complete(std::span<const std::uint8_t> b) {
  std::size_t pos = 8;
  while (b.size() - pos >= 12) {
    std::uint32_t len = (static_cast<std::uint32_t>(b[pos]) << 24) | (static_cast<std::uint32_t>(b[pos + 1]) << 16) |
                        (static_cast<std::uint32_t>(b[pos + 2]) << 8) | b[pos + 3];
    if (len > 0x7fffffffu || len > b.size() - pos - 12) return false;
    if (std::memcmp(b.data() + pos + 4, "IEND", 4) == 0) return true;
    pos += 12 + static_cast<std::size_t>(len);
  }
  return false;
}

// Huffman tables whose code counts add up to more than 256 symbols overrun
// the decoder's tables.  Walks the markers as the decoder does (including
// the bytes it would read past a short segment) and refuses such tables.
bool jpeg_tables_sane(std::span<const std::uint8_t> b) {
  auto at = [&](std::size_t i) -> std::uint32_t { return i < b.size() ? b[i] : 0; };
  std::size_t pos = 2;
  while (pos + 4 <= b.size()) {
    if (b[pos] != 0xff) {
      ++pos;
      continue;
    }
    std::uint32_t marker = b[pos + 1];
    if (marker == 0xff || marker == 0x00 || marker == 0x01 || marker == 0xd8 ||
        (marker >= 0xd0 && marker <= 0xd7)) {
      pos += marker == 0xff ? 1 : 2;
      continue;
    }
    if (marker == 0xd9) return true;
    std::size_t len = (at(pos + 2) << 8) | at(pos + 3);
    if (marker == 0xc4) {
      long left = static_cast<long>(len) - 2;
      std::size_t q = pos + 4;
      while (left > 0) {
        std::uint32_t n = 0;
        for (std::size_t i = 1; i <= 16; ++i) n += at(q + i);
        if (n > 256) return false;
        left -= 17 + static_cast<long>(n);
        q += 17 + n;
      }
    }
    if (len < 2) return true;  // the decoder stops here
    pos += 2 + len;
  }
  return true;
}

std::expected<Image, std::string> decode_stb(std::span<const std::uint8_t> bytes, Format fmt,
                                             const DecodeLimits& limits) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected("image file too large");
  if (fmt == Format::Png && !png_chunks_complete(bytes)) return std::unexpected("truncated PNG");
  if (fmt == Format::Jpeg && !jpeg_tables_sane(bytes)) return std::unexpected("corrupt JPEG Huffman table");
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(data, len, &w, &h, &comp)) {
    const char* why = stbi_failure_reason();
    return std::unexpected(std::string("cannot read image header: ") + (why ? why : "unknown"));
  }
  if (auto ok = check_limits(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), limits);
      !ok) {
    return std::unexpected(ok.error());
  }
  // GIF frames always come out with alpha.
  int want = fmt == Format::Gif ? 4 : 0;
  const bool wide = fmt == Format::Png && stbi_is_16_bit_from_memory(data, len);
  int ow = 0, oh = 0, ocomp = 0;
  void* pixels = wide ? static_cast<void*>(stbi_load_16_from_memory(data, len, &ow, &oh, &ocomp, want))
                      : static_cast<void*>(stbi_load_from_memory(data, len, &ow, &oh, &ocomp, want));
  if (!pixels) {
    const char* why = stbi_failure_reason();
    return std::unexpected(std::string("cannot decode image: ") + (why ? why : "unknown"));
  }
  int ch = want ? want : ocomp;
  if (ch < 1 || ch > 4 || ow != w || oh != h) {
    stbi_image_free(pixels);
    return std::unexpected("cannot decode image: inconsistent header");
  }
  static constexpr PixelFormat k8[] = {PixelFormat::L8, PixelFormat::La8, PixelFormat::Rgb8,
                                       PixelFormat::Rgba8};
  static constexpr PixelFormat k16[] = {PixelFormat::L16, PixelFormat::La16, PixelFormat::Rgb16,
                                        PixelFormat::Rgba16};
  Image img;
  img.width = static_cast<std::uint32_t>(ow);
  img.height = static_cast<std::uint32_t>(oh);
  img.format = wide ? k16[ch - 1] : k8[ch - 1];
  std::size_t n = img.sample_count();
  if (wide) {
    const auto* p = static_cast<const std::uint16_t*>(pixels);
    img.pixels16.assign(p, p + n);
  } else {
    const auto* p = static_cast<const std::uint8_t*>(pixels);
    img.pixels8.assign(p, p + n);
  }
  stbi_image_free(pixels);
  return img;
}

// ---- JPEG at a reduced scale (libjpeg) ----

// Everything libjpeg touches lives on the heap and outside the function that
// calls setjmp, so that a longjmp out of the library skips no destructor and
// clobbers no local.
struct JpegState {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
  std::uint64_t budget = 0;  // max_decoder_memory
  bool created = false;
  ~JpegState() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

JpegState& state_of(j_common_ptr c) { return *static_cast<JpegState*>(c->client_data); }

[[noreturn]] void jpeg_fail(j_common_ptr c) {
  JpegState& st = state_of(c);
  if (c->err->msg_code == JERR_NO_BACKING_STORE) {
    // The coefficients did not fit the memory budget (there is no disk
    // store to spill them to).
    std::snprintf(st.message, sizeof st.message, "needs more than %llu MiB to decode",
                  static_cast<unsigned long long>(st.budget >> 20));
  } else {
    (*c->err->format_message)(c, st.message);
  }
  std::longjmp(st.jump, 1);
}

void jpeg_quiet(j_common_ptr) {}

// The header is read and the scale chosen; returns false with st.message set
// when libjpeg fails (no C++ object is created here after the setjmp).
bool jpeg_read_scaled(JpegState& st, std::span<const std::uint8_t> bytes, const DecodeLimits& limits, Image& img,
                      Dimensions& source) {
  jpeg_decompress_struct& cinfo = st.cinfo;
  cinfo.err = jpeg_std_error(&st.err);
  st.err.error_exit = jpeg_fail;
  st.err.output_message = jpeg_quiet;
  if (setjmp(st.jump)) return false;
  cinfo.client_data = &st;  // kept by jpeg_create_decompress
  jpeg_create_decompress(&cinfo);
  st.created = true;
  st.budget = limits.max_decoder_memory;
  cinfo.mem->max_memory_to_use = static_cast<long>(limits.max_decoder_memory);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  source = Dimensions{cinfo.image_width, cinfo.image_height};
  const std::uint64_t declared = static_cast<std::uint64_t>(cinfo.image_width) * cinfo.image_height;
  if (declared == 0) {
    std::snprintf(st.message, sizeof st.message, "image has no pixels");
    return false;
  }
  if (declared > limits.max_source_pixels) {
    std::snprintf(st.message, sizeof st.message, "image too large (%u x %u)", cinfo.image_width,
                  cinfo.image_height);
    return false;
  }
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    std::snprintf(st.message, sizeof st.message, "CMYK images this large are not supported");
    return false;
  }
  cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  bool fits = false;
  for (unsigned n = 8; n >= 1 && !fits; --n) {
    cinfo.scale_num = n;
    cinfo.scale_denom = 8;
    jpeg_calc_output_dimensions(&cinfo);
    fits = cinfo.output_width <= limits.max_side && cinfo.output_height <= limits.max_side &&
           static_cast<std::uint64_t>(cinfo.output_width) * cinfo.output_height <= limits.max_pixels;
  }
  if (!fits) {
    std::snprintf(st.message, sizeof st.message, "image too large (%u x %u)", cinfo.image_width,
                  cinfo.image_height);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  img.width = cinfo.output_width;
  img.height = cinfo.output_height;
  img.format = cinfo.out_color_space == JCS_GRAYSCALE ? PixelFormat::L8 : PixelFormat::Rgb8;
  img.pixels8.resize(img.sample_count());
  const std::size_t stride = static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.channels());
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = img.pixels8.data() + cinfo.output_scanline * stride;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

std::expected<Decoded, std::string> decode_jpeg_scaled(std::span<const std::uint8_t> bytes,
                                                       const DecodeLimits& limits) {
  auto st = std::make_unique<JpegState>();
  Decoded out;
  if (!jpeg_read_scaled(*st, bytes, limits, out.image, out.source)) {
    const std::string why = st->message;
    if (why.starts_with("image ")) return std::unexpected(why);
    return std::unexpected("jpeg: " + why);
  }
  return out;
}

// ---- WebP ----

std::expected<Image, std::string> decode_webp(std::span<const std::uint8_t> bytes,
                                              const DecodeLimits& limits) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &f) != VP8_STATUS_OK) {
    return std::unexpected("webp: cannot read header");
  }
  if (f.has_animation) return std::unexpected("webp: animated images are not supported");
  if (auto ok = check_limits(static_cast<std::uint64_t>(f.width), static_cast<std::uint64_t>(f.height),
                             limits);
      !ok) {
    return std::unexpected(ok.error());
  }
  Image img = Image::blank(static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height),
                           f.has_alpha ? PixelFormat::Rgba8 : PixelFormat::Rgb8);
  int stride = f.width * (f.has_alpha ? 4 : 3);
  std::uint8_t* ok = f.has_alpha
      ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), img.pixels8.data(), img.pixels8.size(), stride)
      : WebPDecodeRGBInto(bytes.data(), bytes.size(), img.pixels8.data(), img.pixels8.size(), stride);
  if (!ok) return std::unexpected("webp: cannot decode pixels");
  return img;
}

}  // namespace

Format sniff_format(std::span<const std::uint8_t> b) {
  if (starts_with(b, {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a})) return Format::Png;
  if (starts_with(b, {0xff, 0xd8, 0xff})) return Format::Jpeg;
  if (starts_with(b, {'G', 'I', 'F', '8', '7', 'a'}) || starts_with(b, {'G', 'I', 'F', '8', '9', 'a'})) {
    return Format::Gif;
  }
  if (b.size() >= 12 && starts_with(b, {'R', 'I', 'F', 'F'}) && std::memcmp(b.data() + 8, "WEBP", 4) == 0) {
    return Format::WebP;
  }
  if (starts_with(b, {'I', 'I', 0x2a, 0x00}) || starts_with(b, {'M', 'M', 0x00, 0x2a}) ||
      starts_with(b, {'I', 'I', 0x2b, 0x00}) || starts_with(b, {'M', 'M', 0x00, 0x2b})) {
    return Format::Tiff;
  }
  if (starts_with(b, {'B', 'M'}) && b.size() >= 26) return Format::Bmp;
  return Format::Unknown;
}

std::expected<Dimensions, std::string> probe(std::span<const std::uint8_t> bytes) {
  Format fmt = sniff_format(bytes);
  switch (fmt) {
    case Format::Unknown:
      return std::unexpected("unsupported image format");
    case Format::WebP: {
      int w = 0, h = 0;
      if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) return std::unexpected("webp: cannot read header");
      return Dimensions{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    }
    case Format::Tiff: {
      MemFile mf{bytes.data(), static_cast<toff_t>(bytes.size()), 0};
      auto t = open_tiff(mf);
      if (!t) return std::unexpected(t.error());
      return tiff_dims(t->get());
    }
    default: {
      if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected("image file too large");
      int w = 0, h = 0, comp = 0;
      if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                 static_cast<int>(bytes.size()), &w, &h, &comp)) {
        return std::unexpected("cannot read image header");
      }
      return Dimensions{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    }
  }
}

std::expected<Decoded, std::string> decode_with_size(std::span<const std::uint8_t> bytes,
                                                     const DecodeLimits& limits) {
  Format fmt = sniff_format(bytes);
  if (fmt == Format::Jpeg) {
    // The header reader would overrun its tables as the decoder would.
    if (!jpeg_tables_sane(bytes)) return std::unexpected("corrupt JPEG Huffman table");
    // Beyond the limits, a JPEG is decoded at a reduced scale instead.
    auto dims = probe(bytes);
    if (dims && !check_limits(dims->width, dims->height, limits)) return decode_jpeg_scaled(bytes, limits);
  }
  std::expected<Image, std::string> img;
  switch (fmt) {
    case Format::Unknown: return std::unexpected("unsupported image format");
    case Format::WebP: img = decode_webp(bytes, limits); break;
    case Format::Tiff: img = decode_tiff(bytes, limits); break;
    default: img = decode_stb(bytes, fmt, limits); break;
  }
  if (!img) return std::unexpected(std::move(img.error()));
  const Dimensions size{img->width, img->height};
  return Decoded{std::move(*img), size};
}

std::expected<Image, std::string> decode(std::span<const std::uint8_t> bytes,
                                         const DecodeLimits& limits) {
  auto d = decode_with_size(bytes, limits);
  if (!d) return std::unexpected(std::move(d.error()));
  return std::move(d->image);
}

}  // namespace pruv::image
