// Arbitrary bytes through the image decoders under small limits, then the
// resampler, RGB conversion and a PNG round trip of what was decoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pruv::image;
  std::span<const std::uint8_t> bytes(data, size);
  DecodeLimits limits{.max_pixels = 1 << 20, .max_side = 4096};
  auto img = decode(bytes, limits);
  if (!img) return 0;
  if (img->width == 0 || img->height == 0) std::abort();
  if (img->width * static_cast<std::uint64_t>(img->height) > limits.max_pixels) std::abort();
  Image small = resize(*img, 7, 5, Filter::CatmullRom);
  Image tri = resize(*img, 3, 11, Filter::Triangle);
  Image rgb = to_rgb8(crop(small, 1, 1, 4, 4));
  if (rgb.pixels8.size() != rgb.sample_count() || tri.sample_count() != 3u * 11 * tri.channels()) std::abort();
  auto png = encode_png(small);
  if (!png) std::abort();
  auto back = decode(*png);
  if (!back || back->pixels8 != small.pixels8 || back->pixels16 != small.pixels16) std::abort();
  return 0;
}
