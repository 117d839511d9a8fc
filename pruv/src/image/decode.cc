// Format sniffing and decoding: PNG, JPEG, GIF and BMP through stb_image,
// WebP through libwebp, TIFF through libtiff.  The header is read first and
// the pixel-count limits applied before any pixel memory is allocated.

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

std::expected<Image, std::string> decode(std::span<const std::uint8_t> bytes,
                                         const DecodeLimits& limits) {
  Format fmt = sniff_format(bytes);
  switch (fmt) {
    case Format::Unknown: return std::unexpected("unsupported image format");
    case Format::WebP: return decode_webp(bytes, limits);
    case Format::Tiff: return decode_tiff(bytes, limits);
    default: return decode_stb(bytes, fmt, limits);
  }
}

}  // namespace pruv::image
