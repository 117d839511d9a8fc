#include "image/image.h"

#include <gtest/gtest.h>

#include <cstring>

namespace pruv::image {
namespace {

Image row8(std::vector<std::uint8_t> values) {
  Image img = Image::blank(static_cast<std::uint32_t>(values.size()), 1, PixelFormat::L8);
  img.pixels8 = std::move(values);
  return img;
}

std::vector<std::uint8_t> bytes_of(const Image& img) { return img.pixels8; }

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

TEST(Resize, VerticalAxisMatchesHorizontal) {
  Image col = Image::blank(1, 4, PixelFormat::L8);
  col.pixels8 = {0, 0, 255, 255};
  EXPECT_EQ(bytes_of(resize(col, 1, 2, Filter::Triangle)), (std::vector<std::uint8_t>{36, 219}));
}

TEST(Resize, EmptySourceAndSameSize) {
  Image empty = Image::blank(0, 0, PixelFormat::Rgb8);
  Image out = resize(empty, 4, 3, Filter::CatmullRom);
  EXPECT_EQ(out.width, 4u);
  EXPECT_EQ(out.pixels8.size(), 36u);
  Image src = row8({1, 2, 3});
  EXPECT_EQ(bytes_of(resize(src, 3, 1, Filter::CatmullRom)), src.pixels8);
}

TEST(Crop, ClampsToTheSource) {
  Image src = Image::blank(4, 3, PixelFormat::L8);
  for (std::size_t i = 0; i < src.pixels8.size(); ++i) src.pixels8[i] = static_cast<std::uint8_t>(i);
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
  auto bomb = decode(png_header(10000, 10000));
  ASSERT_FALSE(bomb.has_value());
  EXPECT_NE(bomb.error().find("too large"), std::string::npos) << bomb.error();

  DecodeLimits small{.max_pixels = 100, .max_side = 1000};
  Image big = Image::blank(20, 20, PixelFormat::Rgb8);
  auto png = *encode_png(big);
  EXPECT_FALSE(decode(png, small).has_value());
  EXPECT_TRUE(decode(png).has_value());

  std::vector<std::uint8_t> truncated(png.begin(), png.begin() + 40);
  EXPECT_FALSE(decode(truncated).has_value());
  // An IDAT chunk that claims 2 GB in a file of a few bytes.
  auto lying = png;
  lying[33] = 0x7a;
  auto refused = decode(lying);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "truncated PNG");
  std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_FALSE(decode(text).has_value());
  EXPECT_FALSE(decode({}).has_value());
}

TEST(Decode, ProbeReadsHeaderOnly) {
  auto d = probe(png_header(1920, 1080));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->width, 1920u);
  EXPECT_EQ(d->height, 1080u);
}

}  // namespace
}  // namespace pruv::image
