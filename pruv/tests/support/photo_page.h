#pragma once
// A page as a phone photographs it: the paper lying on a wooden table, seen
// at a slight slant (a perspective of its four corners), under light that
// falls off across the picture, a little out of focus and with sensor noise.
// Also the table alone: a texture without text.  For the OCR tests and
// benchmark; header-only, deterministic for a seed.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>

#include "image/image.h"
#include "support/render_text.h"

namespace pruv::testing {

struct PhotoLook {
  unsigned seed = 1;
  double margin = 0.15;      // table around the paper, a share of the page's width and height
  double slant = 0.03;       // each corner moved by up to this share of the page's size
  double light_near = 1.04;  // brightness at the lit corner
  double light_far = 0.78;   // and at the opposite one
  int blur = 1;              // passes of a 3 x 3 box blur
  int noise = 5;             // sensor noise, +- grey levels
};

namespace photo_detail {

// The homography that maps the four `from` points onto the four `to` points.
inline std::array<double, 9> homography(const std::array<double, 8>& from, const std::array<double, 8>& to) {
  double a[8][9] = {};
  for (int i = 0; i < 4; ++i) {
    const double x = from[2 * i], y = from[2 * i + 1], u = to[2 * i], v = to[2 * i + 1];
    const double r0[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
    const double r1[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
    std::copy_n(r0, 9, a[2 * i]);
    std::copy_n(r1, 9, a[2 * i + 1]);
  }
  for (int c = 0; c < 8; ++c) {  // Gauss-Jordan with partial pivoting
    int pivot = c;
    for (int r = c + 1; r < 8; ++r) {
      if (std::abs(a[r][c]) > std::abs(a[pivot][c])) pivot = r;
    }
    std::swap(a[c], a[pivot]);
    for (int r = 0; r < 8; ++r) {
      if (r == c || a[c][c] == 0) continue;
      const double f = a[r][c] / a[c][c];
      for (int k = c; k < 9; ++k) a[r][k] -= f * a[c][k];
    }
  }
  std::array<double, 9> h{};
  for (int i = 0; i < 8; ++i) h[i] = a[i][i] != 0 ? a[i][8] / a[i][i] : 0;
  h[8] = 1;
  return h;
}

// The grain of a wooden table at (x, y), as a brown.
inline void wood(double x, double y, std::uint8_t out[3]) {
  const double ring = std::sin(0.045 * y + 2.5 * std::sin(0.004 * x) + 0.8 * std::sin(0.013 * y + 0.002 * x));
  const double fine = std::sin(0.31 * y + 0.9 * std::sin(0.02 * x));
  const double shade = 0.84 + 0.12 * ring + 0.04 * fine;
  out[0] = static_cast<std::uint8_t>(std::clamp(150.0 * shade, 0.0, 255.0));
  out[1] = static_cast<std::uint8_t>(std::clamp(101.0 * shade, 0.0, 255.0));
  out[2] = static_cast<std::uint8_t>(std::clamp(62.0 * shade, 0.0, 255.0));
}

// Light, blur and noise over a whole picture.
inline void expose(image::Image& img, const PhotoLook& look, std::mt19937& rng) {
  const int W = static_cast<int>(img.width), H = static_cast<int>(img.height);
  for (int pass = 0; pass < look.blur; ++pass) blur(img);
  std::uniform_int_distribution<int> jitter(-look.noise, look.noise);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const double t = (static_cast<double>(x) / W + static_cast<double>(y) / H) / 2;
      const double light = look.light_near + (look.light_far - look.light_near) * t;
      const int n = jitter(rng);
      for (int c = 0; c < 3; ++c) {
        std::uint8_t& p = img.pixels8[(static_cast<std::size_t>(y) * W + x) * 3 + c];
        p = static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(p * light)) + n, 0, 255));
      }
    }
  }
}

}  // namespace photo_detail

// `page` (8-bit RGB, dark text on white) photographed on a table.
inline image::Image photograph(const image::Image& page, const PhotoLook& look = {}) {
  std::mt19937 rng(look.seed);
  std::uniform_real_distribution<double> move(-look.slant, look.slant);
  const double pw = page.width, ph = page.height;
  const double mx = look.margin * pw, my = look.margin * ph;
  const auto W = static_cast<std::uint32_t>(pw + 2 * mx), H = static_cast<std::uint32_t>(ph + 2 * my);
  // Where the page's corners lie in the photograph.
  std::array<double, 8> corners = {mx, my, mx + pw, my, mx + pw, my + ph, mx, my + ph};
  for (int i = 0; i < 4; ++i) {
    corners[2 * i] += move(rng) * pw;
    corners[2 * i + 1] += move(rng) * ph;
  }
  const std::array<double, 8> page_corners = {0, 0, pw, 0, pw, ph, 0, ph};
  const auto h = photo_detail::homography(corners, page_corners);  // photograph -> page
  image::Image out = image::Image::blank(W, H, image::PixelFormat::Rgb8);
  // The paper: slightly warm white.
  constexpr double kPaper[3] = {1.0, 0.975, 0.93};
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      std::uint8_t* o = &out.pixels8[(static_cast<std::size_t>(y) * W + x) * 3];
      const double X = x + 0.5, Y = y + 0.5;
      const double w = h[6] * X + h[7] * Y + h[8];
      const double u = (h[0] * X + h[1] * Y + h[2]) / w - 0.5, v = (h[3] * X + h[4] * Y + h[5]) / w - 0.5;
      if (u < 0 || v < 0 || u > pw - 1 || v > ph - 1) {
        photo_detail::wood(x, y, o);
        continue;
      }
      // Bilinear sampling of the page.
      const int u0 = static_cast<int>(u), v0 = static_cast<int>(v);
      const int u1 = std::min(u0 + 1, static_cast<int>(pw) - 1), v1 = std::min(v0 + 1, static_cast<int>(ph) - 1);
      const double fu = u - u0, fv = v - v0;
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int px, int py) {
          return static_cast<double>(page.pixels8[(static_cast<std::size_t>(py) * page.width + px) * 3 + c]);
        };
        const double s =
            (at(u0, v0) * (1 - fu) + at(u1, v0) * fu) * (1 - fv) + (at(u0, v1) * (1 - fu) + at(u1, v1) * fu) * fv;
        o[c] = static_cast<std::uint8_t>(std::clamp(s * kPaper[c], 0.0, 255.0));
      }
    }
  }
  photo_detail::expose(out, look, rng);
  return out;
}

// The table alone, `width` x `height`: a texture without text.
inline image::Image table_texture(std::uint32_t width, std::uint32_t height, const PhotoLook& look = {}) {
  std::mt19937 rng(look.seed);
  image::Image out = image::Image::blank(width, height, image::PixelFormat::Rgb8);
  const double shift = rng() % 1000;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      photo_detail::wood(x + shift, y + shift, &out.pixels8[(static_cast<std::size_t>(y) * width + x) * 3]);
    }
  }
  photo_detail::expose(out, look, rng);
  return out;
}

}  // namespace pruv::testing
