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
inline constexpr const char* kMonoFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

struct TextRow {
  int x = 0;         // left edge in pixels
  int baseline = 0;  // baseline in pixels from the top
  std::string text;
};

inline std::expected<image::Image, std::string> render_text(const std::vector<TextRow>& rows, std::uint32_t width,
                                                            std::uint32_t height, float pixel_height = 26.0f,
                                                            const char* font_path = kTextFont) {
  std::ifstream in(font_path, std::ios::binary);
  if (!in) return std::unexpected(std::string("font missing: ") + font_path + " (run scripts/setup)");
  const std::vector<unsigned char> font((std::istreambuf_iterator<char>(in)), {});
  stbtt_fontinfo info;
  if (!stbtt_InitFont(&info, font.data(), stbtt_GetFontOffsetForIndex(font.data(), 0))) {
    return std::unexpected(std::string("font unreadable: ") + font_path);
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

// A line of English prose, 1200x100 at 20 px: words the fallback engine
// looks up in its dictionary.
inline std::expected<image::Image, std::string> prose_line() {
  return render_text({{40, 60, "Meanwhile volunteers painted fences, repaired benches, planted"}}, 1200, 100, 20.0f);
}

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// A rectangle of pixels [x0, x1) x [y0, y1), clipped to the image.
struct Rect {
  int x0 = 0, y0 = 0, x1 = 1 << 30, y1 = 1 << 30;
};

// Recolours the black-on-white text of `img` inside `r`: ink becomes `ink`,
// paper `paper`, the anti-aliased edges a blend of both (the grey level of a
// pixel is how much ink covers it).
inline void recolour(image::Image& img, Rgb ink, Rgb paper, Rect r = {}) {
  const int W = static_cast<int>(img.width), H = static_cast<int>(img.height);
  for (int y = std::max(r.y0, 0); y < std::min(r.y1, H); ++y) {
    for (int x = std::max(r.x0, 0); x < std::min(r.x1, W); ++x) {
      std::uint8_t* p = &img.pixels8[(static_cast<std::size_t>(y) * img.width + static_cast<std::size_t>(x)) * 3];
      const int cover = 255 - p[0];
      auto mix = [&](std::uint8_t i, std::uint8_t q) {
        return static_cast<std::uint8_t>((i * cover + q * (255 - cover)) / 255);
      };
      p[0] = mix(ink.r, paper.r);
      p[1] = mix(ink.g, paper.g);
      p[2] = mix(ink.b, paper.b);
    }
  }
}

// Draws the outline of `r` (`thickness` pixels wide) in `colour`: a form's box.
inline void frame(image::Image& img, Rect r, Rgb colour, int thickness = 2) {
  const int W = static_cast<int>(img.width), H = static_cast<int>(img.height);
  for (int y = std::max(r.y0, 0); y < std::min(r.y1, H); ++y) {
    for (int x = std::max(r.x0, 0); x < std::min(r.x1, W); ++x) {
      const bool edge = x < r.x0 + thickness || x >= r.x1 - thickness || y < r.y0 + thickness || y >= r.y1 - thickness;
      if (!edge) continue;
      std::uint8_t* p = &img.pixels8[(static_cast<std::size_t>(y) * img.width + static_cast<std::size_t>(x)) * 3];
      p[0] = colour.r;
      p[1] = colour.g;
      p[2] = colour.b;
    }
  }
}

// A 3x3 [1 2 1] blur of `img` (8-bit RGB), its edge pixels repeated: type
// a little out of focus.
inline void blur(image::Image& img) {
  const int W = static_cast<int>(img.width), H = static_cast<int>(img.height);
  const std::vector<std::uint8_t> src = img.pixels8;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      for (int c = 0; c < 3; ++c) {
        int s = 0, n = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int xx = std::clamp(x + dx, 0, W - 1), yy = std::clamp(y + dy, 0, H - 1);
            const int w = (dx == 0 ? 2 : 1) * (dy == 0 ? 2 : 1);
            s += w * src[(static_cast<std::size_t>(yy) * W + xx) * 3 + c];
            n += w;
          }
        }
        img.pixels8[(static_cast<std::size_t>(y) * W + x) * 3 + c] = static_cast<std::uint8_t>((s + n / 2) / n);
      }
    }
  }
}

// A PNG file image of `img`.
inline std::string png_bytes(const image::Image& img) {
  auto png = image::encode_png(img);
  return png ? std::string(png->begin(), png->end()) : std::string();
}

}  // namespace pruv::testing
