// Format sniffing and decoding: PNG, GIF and BMP through stb_image; WebP,
// TIFF and JPEG (at a reduced scale when too large to decode whole) through
// the image codecs module, opened on first use.  The header is read first and
// the pixel-count limits applied before any pixel memory is allocated.

#include <stb/stb_image.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "image/codecs_module.h"
#include "image/image.h"
#include "platform/lazy_load.h"

namespace pruv::image {

namespace {

// A buffer shorter than the signature is never a match, so callers can test signatures on input of
// any length without checking its size first.
bool starts_with(std::span<const std::uint8_t> b, std::initializer_list<std::uint8_t> sig) {
  if (b.size() < sig.size()) return false;
  return std::equal(sig.begin(), sig.end(), b.begin());
}

std::expected<void, std::string> check_limits(std::uint64_t w, std::uint64_t h, const DecodeLimits& limits) {
  std::string why = limits_refusal_text(w, h, limits.max_pixels, limits.max_side);
  if (why.empty()) return {};
  return std::unexpected(std::move(why));
}

// ---- stb_image ----

// Every PNG chunk lies inside the file up to IEND.  A chunk length beyond the
// end would make the decoder reserve that much memory before noticing.
bool png_chunks_complete(std::span<const std::uint8_t> b) {
  // The scan starts after the 8-byte signature. Each chunk takes 12 bytes (length, type, CRC) plus
  // its data. pos never passes b.size(), so the unsigned subtraction cannot wrap.
  std::size_t pos = 8;
  while (b.size() - pos >= 12) {
    std::uint32_t len = (static_cast<std::uint32_t>(b[pos]) << 24) | (static_cast<std::uint32_t>(b[pos + 1]) << 16) |
                        (static_cast<std::uint32_t>(b[pos + 2]) << 8) | b[pos + 3];
    // The data must fit in what is left after this chunk's 12 framing bytes. For example, with 100
    // bytes and pos 8, len may be at most 80.
    if (len > 0x7fffffffu || len > b.size() - pos - 12) return false;
    // Bytes after a complete IEND chunk are ignored.
    if (std::memcmp(b.data() + pos + 4, "IEND", 4) == 0) return true;
    pos += 12 + static_cast<std::size_t>(len);
  }
  // Running out of room before IEND means the file is truncated.
  return false;
}

std::expected<Image, std::string> decode_stb(std::span<const std::uint8_t> bytes, Format fmt,
                                             const DecodeLimits& limits) {
  // stb_image takes the length as an int, so larger buffers are refused before the cast below.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected("image file too large");
  if (fmt == Format::Png && !png_chunks_complete(bytes)) return std::unexpected("truncated PNG");
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, comp = 0;
  // Only the header is read here, so the limits are checked before stb allocates any pixels.
  if (!stbi_info_from_memory(data, len, &w, &h, &comp)) {
    const char* why = stbi_failure_reason();
    return std::unexpected(std::string("cannot read image header: ") + (why ? why : "unknown"));
  }
  if (auto ok = check_limits(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), limits); !ok) {
    return std::unexpected(ok.error());
  }
  // GIF frames always come out with alpha.
  int want = fmt == Format::Gif ? 4 : 0;
  // Only PNG is tested for 16-bit samples. GIF and BMP always load at 8 bits.
  const bool wide = fmt == Format::Png && stbi_is_16_bit_from_memory(data, len);
  int ow = 0, oh = 0, ocomp = 0;
  // When want is 0, stb keeps the file's channel count and reports it in ocomp. When want is 4,
  // stb converts to 4 channels but still reports the file's count in ocomp.
  void* pixels = wide ? static_cast<void*>(stbi_load_16_from_memory(data, len, &ow, &oh, &ocomp, want))
                      : static_cast<void*>(stbi_load_from_memory(data, len, &ow, &oh, &ocomp, want));
  if (!pixels) {
    const char* why = stbi_failure_reason();
    return std::unexpected(std::string("cannot decode image: ") + (why ? why : "unknown"));
  }
  // For this reason the channel count comes from want whenever want is set.
  int ch = want ? want : ocomp;
  // The size must match the header that passed check_limits, and ch indexes the 1-based tables
  // below. Anything else is refused, and stb's buffer is freed first.
  if (ch < 1 || ch > 4 || ow != w || oh != h) {
    stbi_image_free(pixels);
    return std::unexpected("cannot decode image: inconsistent header");
  }
  static constexpr PixelFormat k8[] = {PixelFormat::L8, PixelFormat::La8, PixelFormat::Rgb8, PixelFormat::Rgba8};
  static constexpr PixelFormat k16[] = {PixelFormat::L16, PixelFormat::La16, PixelFormat::Rgb16, PixelFormat::Rgba16};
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
  // stb's buffer is freed once its samples have been copied into the Image.
  stbi_image_free(pixels);
  return img;
}

// ---- WebP, TIFF and JPEG: the codecs module ----

using Codecs = std::expected<const PruvCodecsModule*, std::string>;

const Codecs& codecs_module() {
  // This static is initialised once, on the first call, and C++ makes that initialisation
  // thread-safe. A load failure is cached as well, so later calls return the same error without
  // trying again.
  static const Codecs module = [] {
    auto m = platform::module_table<PruvCodecsModule>("codecs", PRUV_CODECS_MODULE_VERSION);
    if (!m) return Codecs(std::unexpected("image codecs unavailable: " + m.error()));
    return Codecs(*m);
  }();
  return module;
}

PruvDecodeLimits module_limits(const DecodeLimits& l) {
  return PruvDecodeLimits{l.max_pixels, l.max_side, l.max_source_pixels, l.max_decoder_memory};
}

// The pixel buffer the module fills: that of the Image at `ctx`.
std::uint8_t* image_pixels(void* ctx, std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
  // Each call replaces the whole Image at ctx with a zeroed one. The channel count is clamped into
  // 1..4, so any value the module passes picks one of the four table entries.
  static constexpr PixelFormat k8[] = {PixelFormat::L8, PixelFormat::La8, PixelFormat::Rgb8, PixelFormat::Rgba8};
  auto& img = *static_cast<Image*>(ctx);
  img = Image::blank(width, height, k8[std::clamp<std::uint32_t>(channels, 1, 4) - 1]);
  // The module writes the pixels through this pointer, which stays valid until the Image is
  // reassigned.
  return img.pixels8.data();
}

using ModuleDecodeFn = int (*)(const std::uint8_t*, std::size_t, const PruvDecodeLimits*, PruvPixelsFn, void*, char*,
                               std::size_t);

// The pointer to member selects webp_decode or tiff_decode, so one body serves both. jpeg_decode
// has extra outputs and gets its own function.
std::expected<Image, std::string> decode_in_module(ModuleDecodeFn PruvCodecsModule::*fn,
                                                   std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  const Codecs& codecs = codecs_module();
  if (!codecs) return std::unexpected(codecs.error());
  const PruvDecodeLimits l = module_limits(limits);
  Image img;
  // The buffer is zeroed, so the message is empty if the module fails without writing a reason.
  char error[512] = {};
  if (!((*codecs)->*fn)(bytes.data(), bytes.size(), &l, image_pixels, &img, error, sizeof error))
    return std::unexpected(std::string(error));
  return img;
}

// out.source receives the size the JPEG header declares. out.image may be smaller when the module
// decodes at a reduced scale.
std::expected<Decoded, std::string> decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  const Codecs& codecs = codecs_module();
  if (!codecs) return std::unexpected(codecs.error());
  const PruvDecodeLimits l = module_limits(limits);
  Decoded out;
  char error[512] = {};
  if (!(*codecs)->jpeg_decode(bytes.data(), bytes.size(), &l, image_pixels, &out.image, &out.source.width,
                              &out.source.height, error, sizeof error))
    return std::unexpected(std::string(error));
  return out;
}

// True for an image only the codecs module decodes.
bool needs_codecs_module(Format fmt) { return fmt == Format::WebP || fmt == Format::Tiff || fmt == Format::Jpeg; }

}  // namespace

// Most checks need only the signature's length. WebP needs 12 bytes, because "WEBP" follows RIFF
// and a 4-byte size.
Format sniff_format(std::span<const std::uint8_t> b) {
  if (starts_with(b, {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a})) return Format::Png;
  if (starts_with(b, {0xff, 0xd8, 0xff})) return Format::Jpeg;
  if (starts_with(b, {'G', 'I', 'F', '8', '7', 'a'}) || starts_with(b, {'G', 'I', 'F', '8', '9', 'a'})) {
    return Format::Gif;
  }
  if (b.size() >= 12 && starts_with(b, {'R', 'I', 'F', 'F'}) && std::memcmp(b.data() + 8, "WEBP", 4) == 0) {
    return Format::WebP;
  }
  // These are little- and big-endian TIFF, in both the classic and the BigTIFF form.
  if (starts_with(b, {'I', 'I', 0x2a, 0x00}) || starts_with(b, {'M', 'M', 0x00, 0x2a}) ||
      starts_with(b, {'I', 'I', 0x2b, 0x00}) || starts_with(b, {'M', 'M', 0x00, 0x2b})) {
    return Format::Tiff;
  }
  if (starts_with(b, {'B', 'M'}) && b.size() >= 26) return Format::Bmp;
  return Format::Unknown;
}

// Only the header is read here: no limits are applied and no pixels are decoded. The codecs module
// is loaded here if the format needs it.
std::expected<Dimensions, std::string> probe(std::span<const std::uint8_t> bytes) {
  Format fmt = sniff_format(bytes);
  switch (fmt) {
    case Format::Unknown:
      return std::unexpected("unsupported image format");
    case Format::WebP:
    case Format::Tiff:
    case Format::Jpeg: {
      const Codecs& codecs = codecs_module();
      if (!codecs) return std::unexpected(codecs.error());
      auto size_fn = fmt == Format::WebP   ? (*codecs)->webp_size
                     : fmt == Format::Tiff ? (*codecs)->tiff_size
                                           : (*codecs)->jpeg_size;
      Dimensions d;
      char error[512] = {};
      if (!size_fn(bytes.data(), bytes.size(), &d.width, &d.height, error, sizeof error))
        return std::unexpected(std::string(error));
      return d;
    }
    // This branch covers PNG, GIF and BMP, which are read by stb_image.
    default: {
      if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected("image file too large");
      int w = 0, h = 0, comp = 0;
      if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &w, &h,
                                 &comp)) {
        return std::unexpected("cannot read image header");
      }
      return Dimensions{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    }
  }
}

std::expected<Decoded, std::string> decode_with_size(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  Format fmt = sniff_format(bytes);
  // Every JPEG goes through libjpeg-turbo; beyond the limits at a reduced scale.
  if (fmt == Format::Jpeg) return decode_jpeg(bytes, limits);
  std::expected<Image, std::string> img;
  switch (fmt) {
    case Format::Unknown:
      return std::unexpected("unsupported image format");
    case Format::WebP:
      img = decode_in_module(&PruvCodecsModule::webp_decode, bytes, limits);
      break;
    case Format::Tiff:
      img = decode_in_module(&PruvCodecsModule::tiff_decode, bytes, limits);
      break;
    default:
      img = decode_stb(bytes, fmt, limits);
      break;
  }
  if (!img) return std::unexpected(std::move(img.error()));
  // For formats other than JPEG, the reported size is the decoded size, because these decoders
  // never scale.
  const Dimensions size{img->width, img->height};
  return Decoded{std::move(*img), size};
}

// Returns the load error only when the bytes sniff as WebP, TIFF or JPEG. The check itself
// triggers the module load the first time.
std::optional<std::string> decoder_unavailable(std::span<const std::uint8_t> bytes) {
  if (!needs_codecs_module(sniff_format(bytes))) return std::nullopt;
  const Codecs& codecs = codecs_module();
  if (codecs) return std::nullopt;
  return codecs.error();
}

// Keeps only the pixels. Callers that need the header size of a scaled JPEG use decode_with_size.
std::expected<Image, std::string> decode(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  auto d = decode_with_size(bytes, limits);
  if (!d) return std::unexpected(std::move(d.error()));
  return std::move(d->image);
}

}  // namespace pruv::image
