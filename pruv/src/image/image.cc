/*
 * Helpers for images stored as interleaved, row-major samples, in pixels8 or pixels16 depending on
 * the format's bit depth: format queries, zeroed blank images, cropping, conversion to 8-bit RGB
 * and to normalised float planes, separable resampling, and PNG encoding through zlib.
 * resize_region builds one list of source windows per axis with windows(), then, for each output
 * row, runs a vertical pass into a float row and a horizontal pass from that row into the output.
 * resize is resize_region over the whole output. encode_png writes unfiltered scanlines, deflates
 * them in one call, and frames the result in IHDR, IDAT and IEND chunks.
 */
#include "image/image.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace pruv::image {

int channel_count(PixelFormat f) {
  // In the order of PixelFormat: L, La, Rgb, Rgba at 8 bits, then at 16.
  constexpr int kChannels[] = {1, 2, 3, 4, 1, 2, 3, 4};
  const auto i = static_cast<std::size_t>(f);
  // An index outside the table gives 3.
  return i < std::size(kChannels) ? kChannels[i] : 3;
}

bool is_16bit(PixelFormat f) {
  return f == PixelFormat::L16 || f == PixelFormat::La16 || f == PixelFormat::Rgb16 || f == PixelFormat::Rgba16;
}

std::uint32_t Image::sample(std::uint32_t x, std::uint32_t y, int c) const {
  // For example, with width 10 and RGB, sample (2, 1, 0) is at (1 * 10 + 2) * 3 = 36. No bounds
  // check is made.
  std::size_t i =
      (static_cast<std::size_t>(y) * width + x) * static_cast<std::size_t>(channels()) + static_cast<std::size_t>(c);
  return is_16bit(format) ? pixels16[i] : pixels8[i];
}

Image Image::blank(std::uint32_t width, std::uint32_t height, PixelFormat format) {
  Image img;
  img.width = width;
  img.height = height;
  img.format = format;
  // Only the vector for the format's depth is filled with zeros. The other one stays empty.
  if (is_16bit(format)) {
    img.pixels16.assign(img.sample_count(), 0);
  } else {
    img.pixels8.assign(img.sample_count(), 0);
  }
  return img;
}

float triangle_kernel(float x) {
  float a = std::fabs(x);
  // The support is 1: a weight of 1 at the centre falling to 0 at distance 1.
  return a < 1.0f ? 1.0f - a : 0.0f;
}

// Cubic B-spline family with B = 0, C = 0.5, evaluated in f32 as
// ((12 - 9B - 6C) a^3 + (-18 + 12B + 6C) a^2 + (6 - 2B)) / 6 and so on.
float catmull_rom_kernel(float x) {
  float a = std::fabs(x);
  float k;
  if (a < 1.0f) {
    // This gives 1 at a = 0 and 0 at a = 1.
    k = 9.0f * (a * a * a) + -15.0f * (a * a) + 6.0f;
  } else if (a < 2.0f) {
    // This piece is 0 at a = 1 and at a = 2, with a negative lobe in between. At a = 1.5 the
    // kernel returns -2.25 / 6 = -0.375.
    k = -3.0f * (a * a * a) + 15.0f * (a * a) + -24.0f * a + 12.0f;
  } else {
    k = 0.0f;
  }
  return k / 6.0f;
}

namespace {

using Kernel = float (*)(float);

// left is the first source index of the window, and weights[i] applies to source sample left + i.
struct Window {
  std::uint32_t left = 0;
  std::vector<float> weights;
};

// Source window and normalised weights of the output positions first ..
// first + count - 1 along one axis of a resampling from src_len to dst_len.
// Each position's window depends on that position alone, so any run of
// positions gets the same windows as the whole axis.
std::vector<Window> windows(std::uint32_t src_len, std::uint32_t dst_len, Kernel kernel, float support,
                            std::uint32_t first, std::uint32_t count) {
  std::vector<Window> out(count);
  // When downscaling, the kernel is stretched by the ratio, so each output sample averages about
  // ratio source samples. When upscaling, sratio stays 1.
  float ratio = static_cast<float>(src_len) / static_cast<float>(dst_len);
  float sratio = ratio < 1.0f ? 1.0f : ratio;
  float src_support = support * sratio;
  // Converting a float that is NaN or out of range to an integer is undefined, so those values are
  // mapped first.
  auto to_i64 = [](float v) -> std::int64_t {
    if (std::isnan(v)) return 0;
    if (v <= -9.2e18f) return INT64_MIN;
    if (v >= 9.2e18f) return INT64_MAX;
    return static_cast<std::int64_t>(v);
  };
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t o = first + k;
    // Worked example with the triangle kernel, 1000 to 250 (ratio 4, src_support 4), o = 0: input
    // is 2, left is floor(-2) clamped to 0, and right is 6. input then becomes 1.5, so the raw
    // weights for i = 0..5 are 0.625, 0.875, 0.875, 0.625, 0.375 and 0.125, summing to 3.5.
    float input = (static_cast<float>(o) + 0.5f) * ratio;
    std::int64_t left = to_i64(std::floor(input - src_support));
    left = std::clamp<std::int64_t>(left, 0, static_cast<std::int64_t>(src_len) - 1);
    std::int64_t right = to_i64(std::ceil(input + src_support));
    // These clamps keep the window inside the source with at least one tap, even when the output
    // position lies far outside the source.
    right = std::clamp<std::int64_t>(right, left + 1, static_cast<std::int64_t>(src_len));
    // Shifting by half a pixel measures the distance from sample i's centre, i + 0.5, to the
    // output's centre.
    input = input - 0.5f;
    Window& w = out[k];
    w.left = static_cast<std::uint32_t>(left);
    float sum = 0.0f;
    for (std::int64_t i = left; i < right; ++i) {
      float kv = kernel((static_cast<float>(i) - input) / sratio);
      w.weights.push_back(kv);
      sum += kv;
    }
    // Normalising makes the weights sum to 1, so a flat image stays flat.
    for (float& kv : w.weights) kv /= sum;
  }
  return out;
}

}  // namespace

Image resize(const Image& src, std::uint32_t width, std::uint32_t height, Filter filter) {
  return resize_region(src, width, height, filter, 0, 0, width, height);
}

Image resize_region(const Image& src, std::uint32_t width, std::uint32_t height, Filter filter, std::uint32_t x,
                    std::uint32_t y, std::uint32_t region_width, std::uint32_t region_height) {
  // The region is clamped into the output first, so width - x and height - y cannot wrap.
  x = std::min(x, width);
  y = std::min(y, height);
  region_width = std::min(region_width, width - x);
  region_height = std::min(region_height, height - y);
  if (src.width == 0 || src.height == 0) return Image::blank(region_width, region_height, src.format);
  // When the size is unchanged, no filtering is done: the region is copied exactly by crop.
  if (src.width == width && src.height == height) return crop(src, x, y, region_width, region_height);
  if (region_width == 0 || region_height == 0) return Image::blank(region_width, region_height, src.format);

  Kernel kernel = filter == Filter::Triangle ? &triangle_kernel : &catmull_rom_kernel;
  float support = filter == Filter::Triangle ? 1.0f : 2.0f;
  const std::size_t ch = static_cast<std::size_t>(src.channels());
  const bool wide = is_16bit(src.format);
  // Windows are built only for the region's rows and columns.
  const std::vector<Window> vw = windows(src.height, height, kernel, support, y, region_height);
  const std::vector<Window> hw = windows(src.width, width, kernel, support, x, region_width);

  // The source columns that the region's horizontal windows read.
  std::uint32_t col_first = src.width;
  // col_first starts at src.width and col_end at 0, so the loop's min and max give the span of
  // source columns read. hw is not empty here.
  std::uint32_t col_end = 0;
  for (const Window& w : hw) {
    col_first = std::min(col_first, w.left);
    col_end = std::max(col_end, w.left + static_cast<std::uint32_t>(w.weights.size()));
  }
  const std::size_t src_row_len = static_cast<std::size_t>(src.width) * ch;
  // tmp holds only the source columns that are read, so a narrow region keeps a narrow buffer.
  const std::size_t row_len = static_cast<std::size_t>(col_end - col_first) * ch;

  // One output row at a time: the vertical pass into one f32 row of the
  // columns read, then the horizontal pass, clamped and rounded to the
  // sample type.  Every sample sums its taps in window order, as a pass over
  // the whole image would.
  Image out = Image::blank(region_width, region_height, src.format);
  const float max = wide ? 65535.0f : 255.0f;
  std::vector<float> tmp(row_len);
  for (std::uint32_t oy = 0; oy < region_height; ++oy) {
    const Window& v = vw[oy];
    // tmp is reset for each output row, because the vertical pass accumulates into it.
    std::fill(tmp.begin(), tmp.end(), 0.0f);
    for (std::size_t i = 0; i < v.weights.size(); ++i) {
      const float k = v.weights[i];
      // base points at source row v.left + i, column col_first.
      const std::size_t base = (static_cast<std::size_t>(v.left) + i) * src_row_len + std::size_t{col_first} * ch;
      if (wide) {
        const std::uint16_t* in = src.pixels16.data() + base;
        for (std::size_t j = 0; j < row_len; ++j) tmp[j] += static_cast<float>(in[j]) * k;
      } else {
        const std::uint8_t* in = src.pixels8.data() + base;
        for (std::size_t j = 0; j < row_len; ++j) tmp[j] += static_cast<float>(in[j]) * k;
      }
    }
    for (std::uint32_t ox = 0; ox < region_width; ++ox) {
      const Window& w = hw[ox];
      // Four slots hold up to 4 channels.
      float t[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (std::size_t i = 0; i < w.weights.size(); ++i) {
        // Columns in tmp are counted from col_first.
        const std::size_t base = (static_cast<std::size_t>(w.left - col_first) + i) * ch;
        for (std::size_t c = 0; c < ch; ++c) t[c] += tmp[base + c] * w.weights[i];
      }
      const std::size_t o = (static_cast<std::size_t>(oy) * region_width + ox) * ch;
      for (std::size_t c = 0; c < ch; ++c) {
        float val = t[c];
        if (std::isnan(val)) val = 0.0f;
        // Negative Catmull-Rom lobes can push a value outside the sample range, so it is clamped
        // before rounding. NaN is mapped to 0 first.
        val = std::round(std::clamp(val, 0.0f, max));
        if (wide) {
          out.pixels16[o + c] = static_cast<std::uint16_t>(val);
        } else {
          out.pixels8[o + c] = static_cast<std::uint8_t>(val);
        }
      }
    }
  }
  return out;
}

Image crop(const Image& src, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  // A rectangle outside the source is clamped. For example, on a 10x10 source, x = 8 with width 5
  // yields a width of 2.
  x = std::min(x, src.width);
  y = std::min(y, src.height);
  width = std::min(width, src.width - x);
  height = std::min(height, src.height - y);
  Image out = Image::blank(width, height, src.format);
  const std::size_t ch = static_cast<std::size_t>(src.channels());
  for (std::uint32_t row = 0; row < height; ++row) {
    std::size_t from = ((static_cast<std::size_t>(y) + row) * src.width + x) * ch;
    std::size_t to = static_cast<std::size_t>(row) * width * ch;
    std::size_t n = static_cast<std::size_t>(width) * ch;
    if (is_16bit(src.format)) {
      std::copy_n(src.pixels16.begin() + static_cast<std::ptrdiff_t>(from), n,
                  out.pixels16.begin() + static_cast<std::ptrdiff_t>(to));
    } else {
      std::copy_n(src.pixels8.begin() + static_cast<std::ptrdiff_t>(from), n,
                  out.pixels8.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  return out;
}

std::vector<float> normalized_planes(const Image& rgb8, const std::array<float, 3>& mean,
                                     const std::array<float, 3>& stddev) {
  // Reads 3 samples per pixel from pixels8, so the input must be Rgb8. The output is planar: all
  // of channel 0, then all of channel 1, then all of channel 2, with channel c of pixel i at c * n
  // + i.
  const std::size_t n = static_cast<std::size_t>(rgb8.width) * rgb8.height;
  std::vector<float> out(3 * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      // For example, a sample of 255 with mean 0.5 and stddev 0.5 gives (1 - 0.5) / 0.5 = 1.
      const float v = static_cast<float>(rgb8.pixels8[i * 3 + c]) / 255.0f;
      out[c * n + i] = (v - mean[c]) / stddev[c];
    }
  }
  return out;
}

Image to_rgb8(const Image& src) {
  // An image that is already Rgb8 is returned as a copy.
  if (src.format == PixelFormat::Rgb8) return src;
  Image out = Image::blank(src.width, src.height, PixelFormat::Rgb8);
  const std::size_t ch = static_cast<std::size_t>(src.channels());
  const bool wide = is_16bit(src.format);
  const std::size_t n = static_cast<std::size_t>(src.width) * src.height;
  for (std::size_t p = 0; p < n; ++p) {
    std::uint8_t v[3];
    for (std::size_t c = 0; c < 3; ++c) {
      // Images with fewer than 3 channels copy channel 0 into all three outputs.
      std::size_t sc = ch >= 3 ? c : 0;  // grey repeats; alpha is never read
      std::size_t i = p * ch + sc;
      v[c] =
          wide ? static_cast<std::uint8_t>((static_cast<std::uint32_t>(src.pixels16[i]) + 128) / 257) : src.pixels8[i];
    }
    std::memcpy(&out.pixels8[p * 3], v, 3);
  }
  return out;
}

namespace {

// Writes big-endian, as PNG requires.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data, std::size_t len) {
  put_u32(out, static_cast<std::uint32_t>(len));
  // The CRC covers the type and the data but not the length, so it starts counting from here.
  std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (len) out.insert(out.end(), data, data + len);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, out.data() + start, static_cast<uInt>(out.size() - start));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const Image& img) {
  if (img.width == 0 || img.height == 0) return std::unexpected("cannot encode an empty image");
  // PNG limits each dimension to 2^31 - 1.
  if (img.width > 0x7fffffffu || img.height > 0x7fffffffu) {
    return std::unexpected("image too large to encode");
  }
  const bool wide = is_16bit(img.format);
  const std::size_t ch = static_cast<std::size_t>(img.channels());
  // The buffer size is checked before encoding, because the row loops below index the buffer
  // without bounds checks.
  if ((wide ? img.pixels16.size() : img.pixels8.size()) != img.sample_count()) {
    return std::unexpected("pixel buffer does not match the image size");
  }
  std::uint8_t color_type = 0;
  // These are PNG colour types: 0 is grey, 4 is grey with alpha, 2 is RGB, and 6 is RGBA.
  switch (ch) {
    case 1:
      color_type = 0;
      break;
    case 2:
      color_type = 4;
      break;
    case 3:
      color_type = 2;
      break;
    default:
      color_type = 6;
      break;
  }
  const std::size_t row_bytes = static_cast<std::size_t>(img.width) * ch * (wide ? 2 : 1);
  std::vector<std::uint8_t> raw;
  raw.reserve((row_bytes + 1) * img.height);
  for (std::uint32_t y = 0; y < img.height; ++y) {
    raw.push_back(0);  // filter: none
    std::size_t base = static_cast<std::size_t>(y) * img.width * ch;
    if (wide) {
      for (std::size_t i = 0; i < static_cast<std::size_t>(img.width) * ch; ++i) {
        std::uint16_t v = img.pixels16[base + i];
        // PNG stores 16-bit samples big-endian.
        raw.push_back(static_cast<std::uint8_t>(v >> 8));
        raw.push_back(static_cast<std::uint8_t>(v));
      }
    } else {
      raw.insert(raw.end(), img.pixels8.begin() + static_cast<std::ptrdiff_t>(base),
                 img.pixels8.begin() + static_cast<std::ptrdiff_t>(base + row_bytes));
    }
  }

  // zlib's avail_in is a uInt, so the raw data must fit in 32 bits.
  if (raw.size() > 0xffffffffull) return std::unexpected("image too large to encode");
  z_stream zs{};
  if (deflateInit(&zs, 6) != Z_OK) return std::unexpected("png: deflate init failed");
  // deflateBound sizes the output so that a single Z_FINISH call can finish. Any other result is
  // treated as a failure.
  std::vector<std::uint8_t> packed(deflateBound(&zs, static_cast<uLong>(raw.size())));
  zs.next_in = raw.data();
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = packed.data();
  zs.avail_out = static_cast<uInt>(packed.size());
  int rc = deflate(&zs, Z_FINISH);
  std::size_t packed_len = packed.size() - zs.avail_out;
  // deflateEnd runs before the result is checked, so the stream is released on failure too.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::unexpected("png: deflate failed");

  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::uint8_t ihdr[13];
  auto be32 = [](std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
  };
  be32(ihdr, img.width);
  be32(ihdr + 4, img.height);
  // Bit depth follows the samples. Compression, filter method and interlace are all 0.
  ihdr[8] = wide ? 16 : 8;
  ihdr[9] = color_type;
  ihdr[10] = 0;
  ihdr[11] = 0;
  ihdr[12] = 0;
  put_chunk(out, "IHDR", ihdr, sizeof ihdr);
  // The compressed data is split into IDAT chunks of at most 1 MiB each. A decoder joins them back
  // in order.
  constexpr std::size_t kChunk = 1u << 20;
  for (std::size_t off = 0; off < packed_len; off += kChunk) {
    put_chunk(out, "IDAT", packed.data() + off, std::min(kChunk, packed_len - off));
  }
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace pruv::image
