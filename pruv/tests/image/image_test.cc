/*
 * Tests the image module's resampling, cropping, conversion and PNG paths. The kernels are checked
 * at chosen points, and resize on hand-worked rows and on constant images. Stored CRC fingerprints
 * pin every resized sample, and resize_region is compared with a crop of the whole resize. Tests
 * also bound the peak allocation of extreme resizes and check that decode refuses oversized,
 * truncated and unknown input, using helpers that build one-row L8 images and PNGs declaring a
 * chosen size.
 */
#include "image/image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/alloc_meter.h"
#include "support/varied_image.h"

namespace pruv::image {
namespace {

// Width is the number of values; blank sizes the buffer for width × 1 L8 samples and the moved
// values have that same length.
Image row8(std::vector<std::uint8_t> values) {
  Image img = Image::blank(static_cast<std::uint32_t>(values.size()), 1, PixelFormat::L8);
  img.pixels8 = std::move(values);
  return img;
}

std::vector<std::uint8_t> bytes_of(const Image& img) { return img.pixels8; }

using pruv::testing::varied_image;

// Size, format and a CRC-32 of the samples, as one line.
std::string fingerprint(const Image& img) {
  // 16-bit samples are hashed as raw bytes in the host's byte order, so the stored strings assume
  // that order; the format is printed as its enum number, so renumbering PixelFormat changes every
  // stored fingerprint.
  uLong crc = crc32(0L, Z_NULL, 0);
  if (is_16bit(img.format))
    crc = crc32(crc, reinterpret_cast<const Bytef*>(img.pixels16.data()), static_cast<uInt>(img.pixels16.size() * 2));
  else
    crc = crc32(crc, img.pixels8.data(), static_cast<uInt>(img.pixels8.size()));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%ux%u/%d %08lx", img.width, img.height, static_cast<int>(img.format), crc);
  return buf;
}

// The values follow 1 − |x| and the cubic 1.5|x|³ − 2.5|x|² + 1 for |x| < 1, −0.5|x|³ + 2.5|x|² −
// 4|x| + 2 for 1 ≤ |x| < 2: at 0.25 that is 0.0234375 − 0.15625 + 1 = 0.8671875, at 1.25 it is
// −0.9765625 + 3.90625 − 5 + 2 = −0.0703125.
TEST(Kernels, ShapeOfTriangleAndCatmullRom) {
  EXPECT_FLOAT_EQ(triangle_kernel(0.0f), 1.0f);
  EXPECT_FLOAT_EQ(triangle_kernel(-0.25f), 0.75f);
  EXPECT_FLOAT_EQ(triangle_kernel(1.0f), 0.0f);
  EXPECT_FLOAT_EQ(catmull_rom_kernel(0.0f), 1.0f);
  EXPECT_FLOAT_EQ(catmull_rom_kernel(1.0f), 0.0f);
  EXPECT_FLOAT_EQ(catmull_rom_kernel(0.25f), 0.8671875f);
  EXPECT_FLOAT_EQ(catmull_rom_kernel(-1.25f), -0.0703125f);
  EXPECT_FLOAT_EQ(catmull_rom_kernel(2.0f), 0.0f);
}

TEST(Resize, KnownValuesShrinkAndEnlarge) {
  // Shrinking widens the support by the factor 2: weights 0.75, 0.75, 0.25.
  EXPECT_EQ(bytes_of(resize(row8({0, 0, 255, 255}), 2, 1, Filter::Triangle)), (std::vector<std::uint8_t>{36, 219}));
  // Catmull-Rom overshoot is clamped at 0 and 255.
  EXPECT_EQ(bytes_of(resize(row8({0, 255}), 4, 1, Filter::CatmullRom)), (std::vector<std::uint8_t>{0, 53, 202, 255}));
}

TEST(Resize, ConstantImageStaysConstantInEveryFormat) {
  for (PixelFormat f : {PixelFormat::L8, PixelFormat::La8, PixelFormat::Rgb8, PixelFormat::Rgba8, PixelFormat::L16,
                        PixelFormat::Rgba16}) {
    Image src = Image::blank(7, 5, f);
    if (is_16bit(f))
      std::fill(src.pixels16.begin(), src.pixels16.end(), 40000);
    else
      std::fill(src.pixels8.begin(), src.pixels8.end(), 77);
    for (Filter filter : {Filter::Triangle, Filter::CatmullRom}) {
      // Normalised weights must keep a flat image flat despite Catmull-Rom's negative lobes; the
      // sizes shrink both axes, enlarge both, and with 1 × 9 shrink one while enlarging the other.
      for (auto [w, h] : {std::pair{3u, 2u}, std::pair{13u, 11u}, std::pair{1u, 9u}}) {
        Image out = resize(src, w, h, filter);
        ASSERT_EQ(out.width, w);
        ASSERT_EQ(out.height, h);
        ASSERT_EQ(out.format, f);
        for (std::uint32_t y = 0; y < h; ++y)
          for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < out.channels(); ++c) ASSERT_EQ(out.sample(x, y, c), is_16bit(f) ? 40000u : 77u);
      }
    }
  }
}

// Must give the same 36 and 219 as the 4-wide row, so the vertical pass weights exactly like the
// horizontal one.
TEST(Resize, VerticalAxisMatchesHorizontal) {
  Image col = Image::blank(1, 4, PixelFormat::L8);
  col.pixels8 = {0, 0, 255, 255};
  EXPECT_EQ(bytes_of(resize(col, 1, 2, Filter::Triangle)), (std::vector<std::uint8_t>{36, 219}));
}

// An empty source still yields the requested 4 × 3 × 3 = 36 samples; at equal size Catmull-Rom
// weighs 1 at distance 0 and 0 at every other integer, so samples return unchanged.
TEST(Resize, EmptySourceAndSameSize) {
  Image empty = Image::blank(0, 0, PixelFormat::Rgb8);
  Image out = resize(empty, 4, 3, Filter::CatmullRom);
  EXPECT_EQ(out.width, 4u);
  EXPECT_EQ(out.pixels8.size(), 36u);
  Image src = row8({1, 2, 3});
  EXPECT_EQ(bytes_of(resize(src, 3, 1, Filter::CatmullRom)), src.pixels8);
}

// The samples of resize as it computed them before it worked row by row and
// region by region: every output must stay bit for bit the same.
TEST(Resize, SamplesStayAsStored) {
  struct Case {
    std::uint32_t sw, sh;
    PixelFormat format;
    std::uint32_t w, h;
    Filter filter;
    const char* want;
  };
  // Each want is fingerprint's output, so a change in rounding or summation order of any single
  // sample fails its case.
  const Case cases[] = {
      {37, 23, PixelFormat::Rgb8, 100, 61, Filter::CatmullRom, "100x61/2 3e0c851f"},
      {301, 199, PixelFormat::Rgb8, 64, 40, Filter::CatmullRom, "64x40/2 ca9fa430"},
      {50, 9, PixelFormat::La8, 13, 40, Filter::Triangle, "13x40/1 888ec3cf"},
      {40, 30, PixelFormat::Rgba16, 17, 77, Filter::CatmullRom, "17x77/7 b3ebcfe0"},
      {9, 120, PixelFormat::L16, 30, 7, Filter::Triangle, "30x7/4 9fc2116e"},
      {64, 64, PixelFormat::Rgba8, 224, 224, Filter::CatmullRom, "224x224/3 f71e2331"},
      {640, 480, PixelFormat::Rgb8, 299, 224, Filter::CatmullRom, "299x224/2 df13368c"},
      {1, 50, PixelFormat::L8, 224, 300, Filter::Triangle, "224x300/0 1e5f4498"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.w) + "x" +
                 std::to_string(c.h));
    EXPECT_EQ(fingerprint(resize(varied_image(c.sw, c.sh, c.format), c.w, c.h, c.filter)), c.want);
  }
}

// Includes a region running past the edge (5,60 with 100 × 100 in a 20 × 70 result leaves 15 × 10)
// and one starting past the width (x 31 of 30), which comes out empty.
TEST(ResizeRegion, IsTheCropOfTheWholeResize) {
  struct Case {
    std::uint32_t sw, sh;
    PixelFormat format;
    std::uint32_t w, h;
    Filter filter;
    std::uint32_t x, y, rw, rh;
  };
  const Case cases[] = {
      {100, 50, PixelFormat::Rgb8, 512, 256, Filter::CatmullRom, 128, 0, 256, 256},  // enlarged, centre
      {300, 900, PixelFormat::Rgba8, 224, 672, Filter::CatmullRom, 0, 224, 224, 224},  // reduced, centre
      {37, 23, PixelFormat::La16, 90, 41, Filter::Triangle, 0, 0, 90, 41},            // the whole image
      {37, 23, PixelFormat::L8, 90, 41, Filter::CatmullRom, 89, 40, 1, 1},             // the last sample
      {64, 48, PixelFormat::Rgb16, 20, 70, Filter::CatmullRom, 5, 60, 100, 100},       // clamped at the edges
      {11, 7, PixelFormat::Rgb8, 11, 7, Filter::CatmullRom, 3, 2, 4, 4},               // same size: a crop
      {11, 7, PixelFormat::Rgb8, 30, 30, Filter::Triangle, 31, 0, 5, 5},               // outside: empty
      {5, 300, PixelFormat::L8, 1, 1200, Filter::Triangle, 0, 600, 1, 3},              // one column
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.w) + "x" +
                 std::to_string(c.h) + " at " + std::to_string(c.x) + "," + std::to_string(c.y));
    const Image src = varied_image(c.sw, c.sh, c.format);
    const Image want = crop(resize(src, c.w, c.h, c.filter), c.x, c.y, c.rw, c.rh);
    const Image got = resize_region(src, c.w, c.h, c.filter, c.x, c.y, c.rw, c.rh);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.format, want.format);
    EXPECT_EQ(got.pixels8, want.pixels8);
    EXPECT_EQ(got.pixels16, want.pixels16);
  }
  // An empty source gives a blank region.
  const Image blank = resize_region(Image{}, 50, 50, Filter::CatmullRom, 40, 40, 20, 20);
  // Clamped to the 50 × 50 target, 50 − 40 = 10 each way; the 300 zero bytes imply three 8-bit
  // samples per pixel for a default Image.
  EXPECT_EQ(blank.width, 10u);
  EXPECT_EQ(blank.pixels8, std::vector<std::uint8_t>(10 * 10 * 3, 0));
}

// The working memory follows the result, not the scaled image nor the
// source's width times the new height.
TEST(Resize, WorkingMemoryFollowsTheResult) {
  // The scaled images below would be huge, 6,720,000 × 224 × 4 bytes is about 6 GB, while each
  // requested result is at most 256 × 256 × 3 × 2 = 393,216 bytes.
  const Image wide = varied_image(30000, 1, PixelFormat::Rgba8);
  const Image deep = varied_image(1, 30000, PixelFormat::Rgb16);
  {
    // The square of a 6,720,000 x 224 image, and of a 256 x 7,680,000 one.
    pruv::testing::AllocMeter meter(64 << 20);
    Image a, b;
    // 3,359,888 is (6,720,000 − 224) / 2, the centred window; 3,839,872 below is (7,680,000 − 256)
    // / 2.
    ASSERT_NO_THROW(a = resize_region(wide, 6720000, 224, Filter::CatmullRom, 3359888, 0, 224, 224));
    ASSERT_NO_THROW(b = resize_region(deep, 256, 7680000, Filter::CatmullRom, 0, 3839872, 256, 256));
    // One float per column of the 6,720,000-wide scaled image would already be 26.9 MB, so this
    // bound rules out any buffer sized by the scaled dimensions.
    EXPECT_LT(meter.peak(), 4 << 20);
    EXPECT_EQ(a.pixels8.size(), 224u * 224 * 4);
    EXPECT_EQ(b.pixels16.size(), 256u * 256 * 3);
  }
  {
    // A 30000-pixel-wide line squashed to 256 x 256: 256 KB of result, where
    // the whole vertical pass would take 30000 x 256 x 4 floats (123 MB).
    pruv::testing::AllocMeter meter(64 << 20);
    Image sq;
    ASSERT_NO_THROW(sq = resize(wide, 256, 256, Filter::CatmullRom));
    EXPECT_LT(meter.peak(), 4 << 20);
    EXPECT_EQ(sq.pixels8.size(), 256u * 256 * 4);
  }
}

TEST(Crop, ClampsToTheSource) {
  Image src = Image::blank(4, 3, PixelFormat::L8);
  for (std::size_t i = 0; i < src.pixels8.size(); ++i) src.pixels8[i] = static_cast<std::uint8_t>(i);
  // src holds 0 to 11 row by row, 4 wide, so the window at 1,1 takes 5, 6 and 9, 10; at 3,2 only
  // 11 remains.
  Image c = crop(src, 1, 1, 2, 2);
  EXPECT_EQ(c.pixels8, (std::vector<std::uint8_t>{5, 6, 9, 10}));
  Image edge = crop(src, 3, 2, 10, 10);
  EXPECT_EQ(edge.width, 1u);
  EXPECT_EQ(edge.height, 1u);
  EXPECT_EQ(edge.pixels8, (std::vector<std::uint8_t>{11}));
  Image outside = crop(src, 9, 9, 2, 2);
  EXPECT_EQ(outside.width, 0u);
  EXPECT_EQ(outside.height, 0u);
}

TEST(ToRgb8, GreyRepeatsAlphaDropsSixteenBitRounds) {
  Image la = Image::blank(1, 1, PixelFormat::La8);
  la.pixels8 = {9, 200};
  EXPECT_EQ(to_rgb8(la).pixels8, (std::vector<std::uint8_t>{9, 9, 9}));
  Image rgba = Image::blank(1, 1, PixelFormat::Rgba8);
  rgba.pixels8 = {1, 2, 3, 4};
  EXPECT_EQ(to_rgb8(rgba).pixels8, (std::vector<std::uint8_t>{1, 2, 3}));
  Image w = Image::blank(1, 1, PixelFormat::Rgb16);
  w.pixels16 = {65535, 128, 129 * 257};
  EXPECT_EQ(to_rgb8(w).pixels8, (std::vector<std::uint8_t>{255, 0, 129}));
}

TEST(Png, EncodeDecodeRoundTripKeepsFormatAndPixels) {
  for (PixelFormat f : {PixelFormat::L8, PixelFormat::La8, PixelFormat::Rgb8, PixelFormat::Rgba8, PixelFormat::L16,
                        PixelFormat::Rgb16}) {
    Image src = Image::blank(5, 3, f);
    // i × 4099 passes 65535 from i = 16 and wraps in the cast; 4099 is odd, so the 45 samples stay
    // distinct.
    for (std::size_t i = 0; i < src.sample_count(); ++i) {
      if (is_16bit(f))
        src.pixels16[i] = static_cast<std::uint16_t>(i * 4099);
      else
        src.pixels8[i] = static_cast<std::uint8_t>(i * 7);
    }
    auto png = encode_png(src);
    ASSERT_TRUE(png.has_value()) << png.error();
    EXPECT_EQ(sniff_format(*png), Format::Png);
    auto back = decode(*png);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->format, f);
    EXPECT_EQ(back->width, 5u);
    EXPECT_EQ(back->pixels8, src.pixels8);
    EXPECT_EQ(back->pixels16, src.pixels16);
  }
  EXPECT_FALSE(encode_png(Image::blank(0, 4, PixelFormat::Rgb8)).has_value());
}

// A complete small PNG whose IHDR claims the given size.
std::vector<std::uint8_t> png_header(std::uint32_t w, std::uint32_t h) {
  Image one = Image::blank(1, 1, PixelFormat::Rgb8);
  auto png = *encode_png(one);
  // Writes v big-endian; 16 and 20 are the IHDR width and height, after the 8-byte signature and
  // the chunk's 4-byte length and 4-byte type.
  auto be = [&](std::size_t at, std::uint32_t v) {
    png[at] = static_cast<std::uint8_t>(v >> 24);
    png[at + 1] = static_cast<std::uint8_t>(v >> 16);
    png[at + 2] = static_cast<std::uint8_t>(v >> 8);
    png[at + 3] = static_cast<std::uint8_t>(v);
  };
  be(16, w);
  be(20, h);
  return png;
}

TEST(Decode, RefusesBombsTruncationAndUnknownBytes) {
  // 10,000 × 10,000 is 100,000,000 declared pixels while the file holds data for one, so only the
  // declared size can trigger this refusal.
  auto bomb = decode(png_header(10000, 10000));
  ASSERT_FALSE(bomb.has_value());
  EXPECT_NE(bomb.error().find("too large"), std::string::npos) << bomb.error();

  DecodeLimits small{.max_pixels = 100, .max_side = 1000};
  Image big = Image::blank(20, 20, PixelFormat::Rgb8);
  auto png = *encode_png(big);
  // 20 × 20 is 400 pixels against max_pixels 100.
  EXPECT_FALSE(decode(png, small).has_value());
  EXPECT_TRUE(decode(png).has_value());

  std::vector<std::uint8_t> truncated(png.begin(), png.begin() + 40);
  EXPECT_FALSE(decode(truncated).has_value());
  // An IDAT chunk that claims 2 GB in a file of a few bytes.
  auto lying = png;
  // Byte 33 is the high byte of the length of the chunk after the signature (8 bytes) and IHDR (25
  // bytes), so it now declares at least 0x7a000000 bytes, which must be reported as truncation.
  lying[33] = 0x7a;
  auto refused = decode(lying);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "truncated PNG");
  std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_FALSE(decode(text).has_value());
  EXPECT_FALSE(decode({}).has_value());
}

TEST(Decode, ProbeReadsHeaderOnly) {
  // The file carries one pixel, so 1920 × 1080 shows probe reports the declared size without
  // decoding pixel data.
  auto d = probe(png_header(1920, 1080));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->width, 1920u);
  EXPECT_EQ(d->height, 1080u);
}

}  // namespace
}  // namespace pruv::image
