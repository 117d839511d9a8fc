#pragma once
// A test image of any pixel format whose samples all differ from their
// neighbours (a fixed pseudo-random sequence), so that a wrong resampling
// window, weight or offset shows in the output.

#include <cstdint>

#include "image/image.h"

namespace pruv::testing {

inline image::Image varied_image(std::uint32_t w, std::uint32_t h, image::PixelFormat f) {
  image::Image img = image::Image::blank(w, h, f);
  std::uint32_t v = 12345;
  auto next = [&v] { return v = v * 1103515245u + 12345u; };
  for (auto& s : img.pixels8) s = static_cast<std::uint8_t>(next() >> 16);
  for (auto& s : img.pixels16) s = static_cast<std::uint16_t>(next() >> 12);
  return img;
}

}  // namespace pruv::testing
