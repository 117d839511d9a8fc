#pragma once
// Decoded raster images: decoding from memory with pixel-count limits,
// exact-size resampling (triangle and Catmull-Rom filters), cropping,
// conversion to 8-bit RGB and PNG encoding into memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pruv::image {

enum class PixelFormat : std::uint8_t {
  L8,
  La8,
  Rgb8,
  Rgba8,  // 8 bits per sample
  L16,
  La16,
  Rgb16,
  Rgba16,  // 16 bits per sample
};

int channel_count(PixelFormat f);
bool is_16bit(PixelFormat f);

// Pixels are stored row-major, interleaved, with no row padding.  8-bit
// formats use `pixels8`, 16-bit formats `pixels16`; the other stays empty.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelFormat format = PixelFormat::Rgb8;
  std::vector<std::uint8_t> pixels8;
  std::vector<std::uint16_t> pixels16;

  int channels() const { return channel_count(format); }
  std::size_t sample_count() const {
    return static_cast<std::size_t>(width) * height * static_cast<std::size_t>(channels());
  }
  // Sample value (0..255 or 0..65535) of channel c of pixel (x, y).
  std::uint32_t sample(std::uint32_t x, std::uint32_t y, int c) const;

  // A blank image of the given size and format (all samples 0).
  static Image blank(std::uint32_t width, std::uint32_t height, PixelFormat format);
};

// Limits applied before any pixel memory is allocated.  The header is read
// first; an image beyond max_pixels or max_side is refused as a decode
// failure, except a JPEG: its DCT scaling decodes it at the largest of the
// scales 8/8, 7/8, ... 1/8 that fits both limits, as long as its declared
// size is within max_source_pixels (a larger one is refused as a
// decompression bomb).  The JPEG decoder's own working memory (the
// coefficients of a progressive image) is held within max_decoder_memory.
struct DecodeLimits {
  std::uint64_t max_pixels = 64ull * 1024 * 1024;
  std::uint32_t max_side = 32768;
  // 512 Mi pixels: a 200 MP phone photo or a 40,000 x 12,000 panorama.
  std::uint64_t max_source_pixels = 512ull * 1024 * 1024;
  // A progressive JPEG holds all its coefficients: 384 MiB takes a 108 MP
  // one (4:2:0); a baseline one, as phones write, needs a few MiB.
  std::uint64_t max_decoder_memory = 384ull * 1024 * 1024;
};

enum class Format : std::uint8_t { Unknown, Png, Jpeg, Gif, Bmp, WebP, Tiff };

// Recognises the container from the leading bytes.
Format sniff_format(std::span<const std::uint8_t> bytes);

struct Dimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Reads only the header: the pixel size of a supported image.
std::expected<Dimensions, std::string> probe(std::span<const std::uint8_t> bytes);

// Decodes PNG, JPEG, GIF (first frame), BMP, WebP (still) and TIFF (first
// page).  Errors are short texts ("unsupported image format",
// "image too large (W x H)", the decoder's own reason).
std::expected<Image, std::string> decode(std::span<const std::uint8_t> bytes, const DecodeLimits& limits = {});

// A decoded image with the size its header declares, which is larger than
// the image's own when a JPEG was decoded at a reduced scale.
struct Decoded {
  Image image;
  Dimensions source;
};
std::expected<Decoded, std::string> decode_with_size(std::span<const std::uint8_t> bytes,
                                                     const DecodeLimits& limits = {});

// Why an image that needs the codecs module (WebP, TIFF, JPEG) cannot be
// decoded at all ("image codecs unavailable: cannot load
// libpruv_codecs.so: ..."), or nothing.  Decoding such an image fails with
// the same text.
std::optional<std::string> decoder_unavailable(std::span<const std::uint8_t> bytes);

enum class Filter : std::uint8_t {
  Triangle,    // linear, support 1 source pixel
  CatmullRom,  // cubic (B = 0, C = 0.5), support 2 source pixels
};

// Resamples to exactly width x height in the image's own pixel format:
// separable, vertical pass first into f32, then horizontal; the support is
// widened by the shrink factor when shrinking; results are clamped and rounded
// half away from zero.  An empty source gives a blank image of the new size;
// the same size gives a copy.  The working memory beyond the result is one
// f32 row of the source.
Image resize(const Image& src, std::uint32_t width, std::uint32_t height, Filter filter);

// crop(resize(src, width, height, filter), x, y, region_width, region_height),
// sample for sample, computed for the region alone: the resized image is
// never built, so a region of a huge scaled image costs what the region costs
// (one f32 row of the source columns it reads besides the result).
Image resize_region(const Image& src, std::uint32_t width, std::uint32_t height, Filter filter, std::uint32_t x,
                    std::uint32_t y, std::uint32_t region_width, std::uint32_t region_height);

// The sub-image at (x, y) of at most width x height, clamped to the source:
// x = min(x, W), y = min(y, H), width = min(width, W - x), height = min(height, H - y).
Image crop(const Image& src, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);

// 8-bit RGB: grey is repeated in the three channels, alpha is dropped,
// 16-bit samples become round(v / 257).
Image to_rgb8(const Image& src);

// A model's pixel input: the planes R, G, B of an 8-bit RGB image (row by
// row), each sample (v / 255 - mean[c]) / stddev[c].
std::vector<float> normalized_planes(const Image& rgb8, const std::array<float, 3>& mean,
                                     const std::array<float, 3>& stddev);

// A PNG file image (8 or 16 bits, any of the formats) in memory.
std::expected<std::vector<std::uint8_t>, std::string> encode_png(const Image& img);

// Filter kernels, exposed for tests.
float triangle_kernel(float x);
float catmull_rom_kernel(float x);

}  // namespace pruv::image
