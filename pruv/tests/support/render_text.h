#pragma once
// Renders lines of ASCII text, black on white, into an 8-bit RGB image with
// DejaVu Sans (Debian's fonts-dejavu-core, installed by scripts/setup)
// and stb_truetype: pages with known text for the OCR tests and benchmark.
// Header-only; every stb function is static to the including file.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#include "image/image.h"

namespace pruv::testing {

inline constexpr const char* kTextFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct TextRow {
  int x = 0;         // left edge in pixels
  int baseline = 0;  // baseline in pixels from the top
  std::string text;
};

inline std::expected<image::Image, std::string> render_text(const std::vector<TextRow>& rows, std::uint32_t width,
                                                            std::uint32_t height, float pixel_height = 26.0f) {
  std::ifstream in(kTextFont, std::ios::binary);
  if (!in) return std::unexpected(std::string("font missing: ") + kTextFont + " (run scripts/setup)");
  const std::vector<unsigned char> font((std::istreambuf_iterator<char>(in)), {});
  stbtt_fontinfo info;
  if (!stbtt_InitFont(&info, font.data(), stbtt_GetFontOffsetForIndex(font.data(), 0))) {
    return std::unexpected(std::string("font unreadable: ") + kTextFont);
  }
  const float scale = stbtt_ScaleForPixelHeight(&info, pixel_height);
  image::Image img = image::Image::blank(width, height, image::PixelFormat::Rgb8);
  std::fill(img.pixels8.begin(), img.pixels8.end(), 255);
  for (const TextRow& row : rows) {
    float pen = static_cast<float>(row.x);
    for (unsigned char ch : row.text) {
      int advance = 0, lsb = 0;
      stbtt_GetCodepointHMetrics(&info, ch, &advance, &lsb);
      int x0, y0, x1, y1;
      stbtt_GetCodepointBitmapBox(&info, ch, scale, scale, &x0, &y0, &x1, &y1);
      const int gw = x1 - x0, gh = y1 - y0;
      if (gw > 0 && gh > 0) {
        std::vector<unsigned char> glyph(static_cast<std::size_t>(gw) * gh);
        stbtt_MakeCodepointBitmap(&info, glyph.data(), gw, gh, gw, scale, scale, ch);
        for (int gy = 0; gy < gh; ++gy) {
          for (int gx = 0; gx < gw; ++gx) {
            const int px = static_cast<int>(pen) + x0 + gx;
            const int py = row.baseline + y0 + gy;
            if (px < 0 || py < 0 || px >= static_cast<int>(width) || py >= static_cast<int>(height)) continue;
            const unsigned char cover = glyph[static_cast<std::size_t>(gy) * gw + gx];
            std::uint8_t* p = &img.pixels8[(static_cast<std::size_t>(py) * width + px) * 3];
            const auto v = static_cast<std::uint8_t>(std::min<int>(p[0], 255 - cover));
            p[0] = p[1] = p[2] = v;
          }
        }
      }
      pen += static_cast<float>(advance) * scale;
    }
  }
  return img;
}

// A PNG file image of `img`.
inline std::string png_bytes(const image::Image& img) {
  auto png = image::encode_png(img);
  return png ? std::string(png->begin(), png->end()) : std::string();
}

}  // namespace pruv::testing
