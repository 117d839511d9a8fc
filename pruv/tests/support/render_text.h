#pragma once
// Renders lines of ASCII text, black on white, into an 8-bit RGB image with
// DejaVu Sans (Debian's fonts-dejavu-core, installed by scripts/setup)
// and stb_truetype: pages with known text for the OCR tests and benchmark.
// Header-only; every stb function is static to the including file.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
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

// The width in pixels of `text` set at `pixel_height` in the face at
// `font_path` (0 where the face cannot be read).
inline int text_width(std::string_view text, float pixel_height, const char* font_path = kTextFont) {
  std::ifstream in(font_path, std::ios::binary);
  const std::vector<unsigned char> font((std::istreambuf_iterator<char>(in)), {});
  stbtt_fontinfo info;
  if (font.empty() || !stbtt_InitFont(&info, font.data(), stbtt_GetFontOffsetForIndex(font.data(), 0))) return 0;
  const float scale = stbtt_ScaleForPixelHeight(&info, pixel_height);
  float pen = 0;
  for (unsigned char ch : text) {
    int advance = 0, lsb = 0;
    stbtt_GetCodepointHMetrics(&info, ch, &advance, &lsb);
    pen += static_cast<float>(advance) * scale;
  }
  return static_cast<int>(pen + 0.5f);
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

// `img` (8-bit RGB) resampled by `factor` in both directions, bilinear: a
// screenshot taken at a display scale such as 1.25.
inline image::Image scaled(const image::Image& img, float factor) {
  const auto W = static_cast<std::uint32_t>(static_cast<float>(img.width) * factor);
  const auto H = static_cast<std::uint32_t>(static_cast<float>(img.height) * factor);
  image::Image out = image::Image::blank(W, H, image::PixelFormat::Rgb8);
  const int sw = static_cast<int>(img.width), sh = static_cast<int>(img.height);
  for (std::uint32_t y = 0; y < H; ++y) {
    const float fy = std::clamp((static_cast<float>(y) + 0.5f) / factor - 0.5f, 0.0f, static_cast<float>(sh - 1));
    const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, sh - 1);
    const float wy = fy - static_cast<float>(y0);
    for (std::uint32_t x = 0; x < W; ++x) {
      const float fx = std::clamp((static_cast<float>(x) + 0.5f) / factor - 0.5f, 0.0f, static_cast<float>(sw - 1));
      const int x0 = static_cast<int>(fx), x1 = std::min(x0 + 1, sw - 1);
      const float wx = fx - static_cast<float>(x0);
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int xx, int yy) {
          return static_cast<float>(img.pixels8[(static_cast<std::size_t>(yy) * img.width + xx) * 3 + c]);
        };
        const float v = (at(x0, y0) * (1 - wx) + at(x1, y0) * wx) * (1 - wy) + (at(x0, y1) * (1 - wx) + at(x1, y1) * wx) * wy;
        out.pixels8[(static_cast<std::size_t>(y) * W + x) * 3 + c] = static_cast<std::uint8_t>(v + 0.5f);
      }
    }
  }
  return out;
}

// A photograph of `img` shown on a monitor: the screen seen at a slant (its
// corners moved inwards by up to `slant` of its size, `seed` choosing
// how), a little out of focus, the moire of the camera's pixels against the
// screen's (a banded pattern, `moire` of full brightness), and sensor
// noise; the wall around the screen is grey.
inline image::Image monitor_photo(const image::Image& img, unsigned seed, float slant = 0.05f, float moire = 0.08f) {
  const int W = static_cast<int>(img.width), H = static_cast<int>(img.height);
  const int PW = W + W / 10, PH = H + H / 10;
  unsigned state = seed * 2654435761u + 1;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
  };
  // Where each corner of the screen lands in the photograph.
  float cx[4], cy[4];
  const float mx = static_cast<float>(W) * slant, my = static_cast<float>(H) * slant;
  const float ox = static_cast<float>(PW - W) / 2, oy = static_cast<float>(PH - H) / 2;
  const float sx[4] = {0, static_cast<float>(W), static_cast<float>(W), 0};
  const float sy[4] = {0, 0, static_cast<float>(H), static_cast<float>(H)};
  for (int k = 0; k < 4; ++k) {
    cx[k] = ox + sx[k] + (sx[k] == 0 ? 1 : -1) * mx * next();
    cy[k] = oy + sy[k] + (sy[k] == 0 ? 1 : -1) * my * next();
  }
  image::Image out = image::Image::blank(static_cast<std::uint32_t>(PW), static_cast<std::uint32_t>(PH),
                                         image::PixelFormat::Rgb8);
  std::fill(out.pixels8.begin(), out.pixels8.end(), 96);
  // The inverse map by bilinear interpolation of the corners: for each
  // photograph pixel, the screen point found by a few Newton steps.
  auto forward = [&](float u, float v, float& x, float& y) {
    x = (1 - u) * (1 - v) * cx[0] + u * (1 - v) * cx[1] + u * v * cx[2] + (1 - u) * v * cx[3];
    y = (1 - u) * (1 - v) * cy[0] + u * (1 - v) * cy[1] + u * v * cy[2] + (1 - u) * v * cy[3];
  };
  const float period = 3.2f + 1.5f * next(), angle = 0.3f + 0.8f * next();
  const float ca = std::cos(angle), sa = std::sin(angle);
  for (int py = 0; py < PH; ++py) {
    float u = 0.5f, v = 0.5f;
    for (int px = 0; px < PW; ++px) {
      for (int it = 0; it < 6; ++it) {
        float x, y, xu, yu, xv, yv;
        forward(u, v, x, y);
        forward(u + 1e-3f, v, xu, yu);
        forward(u, v + 1e-3f, xv, yv);
        const float a = (xu - x) / 1e-3f, b = (xv - x) / 1e-3f, c = (yu - y) / 1e-3f, d = (yv - y) / 1e-3f;
        const float det = a * d - b * c;
        if (std::abs(det) < 1e-6f) break;
        const float ex = static_cast<float>(px) - x, ey = static_cast<float>(py) - y;
        u += (d * ex - b * ey) / det;
        v += (-c * ex + a * ey) / det;
      }
      if (u < 0 || u > 1 || v < 0 || v > 1) {
        u = std::clamp(u, 0.0f, 1.0f), v = std::clamp(v, 0.0f, 1.0f);
        continue;
      }
      const float fx = std::min(u * static_cast<float>(W), static_cast<float>(W - 1));
      const float fy = std::min(v * static_cast<float>(H), static_cast<float>(H - 1));
      const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
      const int x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
      const float wx = fx - static_cast<float>(x0), wy = fy - static_cast<float>(y0);
      const float band = 1.0f - moire * 0.5f * (1.0f + std::sin(6.2831853f * (ca * static_cast<float>(px) + sa * static_cast<float>(py)) / period));
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int xx, int yy) {
          return static_cast<float>(img.pixels8[(static_cast<std::size_t>(yy) * img.width + xx) * 3 + c]);
        };
        const float s = (at(x0, y0) * (1 - wx) + at(x1, y0) * wx) * (1 - wy) + (at(x0, y1) * (1 - wx) + at(x1, y1) * wx) * wy;
        const float noise = (next() - 0.5f) * 18.0f;
        out.pixels8[(static_cast<std::size_t>(py) * PW + px) * 3 + c] =
            static_cast<std::uint8_t>(std::clamp(s * band + noise, 0.0f, 255.0f));
      }
    }
  }
  blur(out);
  return out;
}

// Lines of text as a screen shows them with sub-pixel smoothing: each
// pixel's red, green and blue stripes covered separately (coloured fringes
// on the strokes' edges), `ink` on `paper`.
inline std::expected<image::Image, std::string> render_text_subpixel(const std::vector<TextRow>& rows,
                                                                     std::uint32_t width, std::uint32_t height,
                                                                     float pixel_height, const char* font_path, Rgb ink,
                                                                     Rgb paper) {
  std::vector<TextRow> wide = rows;
  for (TextRow& r : wide) r.x *= 3, r.baseline *= 3;
  auto big = render_text(wide, width * 3, height * 3, pixel_height * 3, font_path);
  if (!big) return std::unexpected(big.error());
  image::Image out = image::Image::blank(width, height, image::PixelFormat::Rgb8);
  const std::uint8_t ink_c[3] = {ink.r, ink.g, ink.b}, paper_c[3] = {paper.r, paper.g, paper.b};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        // A [1 2 1] filter over the stripes, each stripe its three rows.
        int cover = 0, n = 0;
        for (int k = -1; k <= 1; ++k) {
          const int sx = static_cast<int>(x) * 3 + c + k;
          if (sx < 0 || sx >= static_cast<int>(width * 3)) continue;
          for (std::uint32_t dy = 0; dy < 3; ++dy) {
            const int w = k == 0 ? 2 : 1;
            cover += w * (255 - big->pixels8[(static_cast<std::size_t>(y * 3 + dy) * width * 3 + sx) * 3]);
            n += w;
          }
        }
        cover /= std::max(1, n);
        out.pixels8[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
            static_cast<std::uint8_t>((ink_c[c] * cover + paper_c[c] * (255 - cover)) / 255);
      }
    }
  }
  return out;
}

// A PNG file image of `img`.
inline std::string png_bytes(const image::Image& img) {
  auto png = image::encode_png(img);
  return png ? std::string(png->begin(), png->end()) : std::string();
}

}  // namespace pruv::testing
