#pragma once
// The table of the image codecs module (libpruv_codecs.so: WebP through
// libwebp, TIFF through libtiff, JPEG through libjpeg-turbo), opened on first
// use: see platform/lazy_load.h.

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {

// The decode limits of image::DecodeLimits.
struct PruvDecodeLimits {
  std::uint64_t max_pixels;
  std::uint32_t max_side;
  std::uint64_t max_source_pixels;
  std::uint64_t max_decoder_memory;
};

// Gives the buffer for width x height pixels of `channels` 8-bit samples
// (1 grey, 2 grey and alpha, 3 RGB, 4 RGBA), rows without padding.
typedef std::uint8_t* (*PruvPixelsFn)(void* ctx, std::uint32_t width, std::uint32_t height, std::uint32_t channels);

// Each function returns 1 on success, else 0 with the reason in `error`
// (of `error_size` bytes): the texts of image::decode ("image too large
// (W x H)", "corrupt JPEG Huffman table", "webp: ...", "tiff: ...",
// "jpeg: ...").
struct PruvCodecsModule {
  std::uint32_t version;
  int (*webp_size)(const std::uint8_t* data, std::size_t size, std::uint32_t* width, std::uint32_t* height, char* error,
                   std::size_t error_size);
  int (*webp_decode)(const std::uint8_t* data, std::size_t size, const PruvDecodeLimits* limits, PruvPixelsFn pixels,
                     void* ctx, char* error, std::size_t error_size);
  int (*tiff_size)(const std::uint8_t* data, std::size_t size, std::uint32_t* width, std::uint32_t* height, char* error,
                   std::size_t error_size);
  int (*tiff_decode)(const std::uint8_t* data, std::size_t size, const PruvDecodeLimits* limits, PruvPixelsFn pixels,
                     void* ctx, char* error, std::size_t error_size);
  int (*jpeg_size)(const std::uint8_t* data, std::size_t size, std::uint32_t* width, std::uint32_t* height, char* error,
                   std::size_t error_size);
  // Whole when within max_pixels and max_side, else at the largest of the
  // scales 7/8 ... 1/8 within them (if the declared size is within
  // max_source_pixels); the size the header declares goes to source_width
  // and source_height.  Grey comes out as 1 channel, colour (CMYK too) as 3.
  int (*jpeg_decode)(const std::uint8_t* data, std::size_t size, const PruvDecodeLimits* limits, PruvPixelsFn pixels,
                     void* ctx, std::uint32_t* source_width, std::uint32_t* source_height, char* error,
                     std::size_t error_size);
};

}  // extern "C"

inline constexpr std::uint32_t PRUV_CODECS_MODULE_VERSION = 2;

namespace pruv::image {

// The limit check shared by the decoders in and out of the module: nothing
// when a width x height image is within them, else the reason.
inline const char* limits_refusal(std::uint64_t w, std::uint64_t h, std::uint64_t max_pixels, std::uint32_t max_side) {
  if (w == 0 || h == 0) return "image has no pixels";
  if (w > max_side || h > max_side || w * h > max_pixels) return "image too large";
  return nullptr;
}

// The refusal as the decoders word it: empty when within the limits, else the
// reason, with the size when the image has pixels ("image too large (W x H)").
inline std::string limits_refusal_text(std::uint64_t w, std::uint64_t h, std::uint64_t max_pixels,
                                       std::uint32_t max_side) {
  const char* why = limits_refusal(w, h, max_pixels, max_side);
  if (!why) return {};
  if (w == 0 || h == 0) return why;
  return std::string(why) + " (" + std::to_string(w) + " x " + std::to_string(h) + ")";
}

}  // namespace pruv::image
