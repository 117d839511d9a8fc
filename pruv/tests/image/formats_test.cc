// Every supported container decodes to the expected size and pixel format.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "image/image.h"
#include "support/jpeg_fixture.h"

namespace pruv::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<std::uint8_t> gradient(int w, int h, int ch) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w * h * ch));
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 37) % 251);
  return px;
}

void collect(void* ctx, void* data, int size) {
  auto* out = static_cast<Bytes*>(ctx);
  auto* p = static_cast<std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

Bytes jpeg(int w, int h) {
  Bytes out;
  auto px = gradient(w, h, 3);
  stbi_write_jpg_to_func(collect, &out, w, h, 3, px.data(), 90);
  return out;
}

Bytes bmp(int w, int h, int ch) {
  Bytes out;
  auto px = gradient(w, h, ch);
  stbi_write_bmp_to_func(collect, &out, w, h, ch, px.data());
  return out;
}

Bytes webp(int w, int h, bool alpha) {
  auto px = gradient(w, h, alpha ? 4 : 3);
  std::uint8_t* data = nullptr;
  std::size_t n = alpha ? WebPEncodeLosslessRGBA(px.data(), w, h, w * 4, &data)
                        : WebPEncodeLosslessRGB(px.data(), w, h, w * 3, &data);
  Bytes out(data, data + n);
  WebPFree(data);
  return out;
}

Bytes tiff(int w, int h, int ch) {
  char path[] = "/tmp/pruv-tiff-XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  TIFF* t = TIFFOpen(path, "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, ch);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, ch == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  auto px = gradient(w, h, ch);
  for (int y = 0; y < h; ++y) TIFFWriteScanline(t, px.data() + y * w * ch, static_cast<std::uint32_t>(y), 0);
  TIFFClose(t);
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::remove(path);
  std::string s = ss.str();
  return Bytes(s.begin(), s.end());
}

TEST(Formats, EachContainerDecodes) {
  // A one-frame GIF of 1 x 1.
  const Bytes gif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
                     0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
  struct Case {
    const char* label;
    Bytes bytes;
    Format format;
    std::uint32_t w, h;
    PixelFormat pixels;
  };
  std::vector<Case> cases = {
      {"jpeg", jpeg(9, 7), Format::Jpeg, 9, 7, PixelFormat::Rgb8},
      {"bmp rgb", bmp(5, 3, 3), Format::Bmp, 5, 3, PixelFormat::Rgb8},
      {"bmp rgba", bmp(5, 3, 4), Format::Bmp, 5, 3, PixelFormat::Rgba8},
      {"gif", gif, Format::Gif, 1, 1, PixelFormat::Rgba8},
      {"webp", webp(6, 4, false), Format::WebP, 6, 4, PixelFormat::Rgb8},
      {"webp alpha", webp(6, 4, true), Format::WebP, 6, 4, PixelFormat::Rgba8},
      {"tiff rgb", tiff(8, 3, 3), Format::Tiff, 8, 3, PixelFormat::Rgb8},
      {"tiff grey", tiff(8, 3, 1), Format::Tiff, 8, 3, PixelFormat::L8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sniff_format(c.bytes), c.format) << c.label;
    auto dims = probe(c.bytes);
    ASSERT_TRUE(dims.has_value()) << c.label << ": " << dims.error();
    EXPECT_EQ(dims->width, c.w) << c.label;
    auto img = decode(c.bytes);
    ASSERT_TRUE(img.has_value()) << c.label << ": " << img.error();
    EXPECT_EQ(img->width, c.w) << c.label;
    EXPECT_EQ(img->height, c.h) << c.label;
    EXPECT_EQ(img->format, c.pixels) << c.label;
    EXPECT_EQ(img->pixels8.size(), img->sample_count()) << c.label;
  }
  // Lossless containers give the pixels back exactly.
  auto w = decode(webp(6, 4, false));
  EXPECT_EQ(w->pixels8, gradient(6, 4, 3));
  auto t = decode(tiff(8, 3, 3));
  EXPECT_EQ(t->pixels8, gradient(8, 3, 3));
  auto b = decode(bmp(5, 3, 3));
  EXPECT_EQ(b->pixels8, gradient(5, 3, 3));
}

TEST(Formats, LimitsApplyToEveryDecoder) {
  // (The source limit too: a JPEG within it would be decoded at a reduced scale.)
  DecodeLimits tiny{.max_pixels = 10, .max_side = 100, .max_source_pixels = 10};
  for (const Bytes& b : {jpeg(9, 7), bmp(5, 3, 3), webp(6, 4, false), tiff(8, 3, 3)}) {
    auto img = decode(b, tiny);
    ASSERT_FALSE(img.has_value());
    EXPECT_NE(img.error().find("too large"), std::string::npos) << img.error();
  }
  // A Huffman table declaring more than 256 symbols would overrun the
  // decoder's tables.
  Bytes dht = {0xff, 0xd8, 0xff, 0xc4, 0x00, 0x13, 0x00};
  for (int i = 0; i < 16; ++i) dht.push_back(0xff);
  dht.insert(dht.end(), {0xff, 0xd9});
  auto refused = decode(dht);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "corrupt JPEG Huffman table");
  // Truncated files fail cleanly.
  for (Bytes b : {jpeg(9, 7), webp(6, 4, false), tiff(8, 3, 3)}) {
    b.resize(b.size() / 2);
    EXPECT_FALSE(decode(b).has_value());
  }
}

// The code counts of the first Huffman table of a JPEG start here.
std::size_t huffman_counts(const Bytes& b) {
  for (std::size_t i = 2; i + 21 < b.size(); ++i)
    if (b[i] == 0xff && b[i + 1] == 0xc4) return i + 5;
  ADD_FAILURE() << "no Huffman table";
  return 0;
}

// Crafted Huffman tables (the kind that made a decoder read outside its
// tables) are refused with an error, whether the image is decoded whole or
// at a reduced scale; this runs under ASan and UBSan too.
TEST(Formats, CorruptJpegHuffmanTablesAreRefused) {
  const Bytes good = jpeg(16, 16);
  const std::size_t at = huffman_counts(good);
  ASSERT_GT(at, 0u);
  // More than 256 symbols.
  Bytes too_many = good;
  std::fill_n(too_many.begin() + static_cast<std::ptrdiff_t>(at), 16, 0xff);
  // Three codes of 1 bit, where only two exist; the symbol count unchanged.
  Bytes overflow = good;
  auto most = std::max_element(overflow.begin() + static_cast<std::ptrdiff_t>(at),
                               overflow.begin() + static_cast<std::ptrdiff_t>(at) + 16);
  ASSERT_GE(*most, 3);
  *most = static_cast<std::uint8_t>(*most - 3);
  overflow[at] = static_cast<std::uint8_t>(overflow[at] + 3);
  for (const Bytes& b : {too_many, overflow}) {
    for (const DecodeLimits& limits : {DecodeLimits{}, DecodeLimits{.max_pixels = 64, .max_side = 8}}) {
      auto img = decode(b, limits);
      ASSERT_FALSE(img) << img->width;
      EXPECT_EQ(img.error(), "corrupt JPEG Huffman table");
    }
  }
  ASSERT_TRUE(decode(good));
}

// A 32 x 32 JPEG of one colour.
std::string solid_jpeg(J_COLOR_SPACE space, std::vector<JSAMPLE> colour) {
  return testing::encode_jpeg(32, 32, space, static_cast<int>(colour.size()), 95, false, {},
                              [&](std::uint32_t, int c) { return colour[static_cast<std::size_t>(c)]; });
}

// Grey JPEGs come out as L8, colour ones as Rgb8 (CMYK converted), alike
// whether decoded whole or at a reduced scale.
TEST(Formats, JpegChannels) {
  // CMYK as Adobe stores it (inverted): C 200, M 100, Y 40, K 128 is RGB 100, 50, 20.
  struct Case {
    const char* label;
    std::string file;
    PixelFormat format;
    std::vector<int> sample;
  } cases[] = {
      {"grey", solid_jpeg(JCS_GRAYSCALE, {90}), PixelFormat::L8, {90}},
      {"rgb", solid_jpeg(JCS_RGB, {200, 60, 60}), PixelFormat::Rgb8, {200, 60, 60}},
      {"cmyk", solid_jpeg(JCS_CMYK, {200, 100, 40, 128}), PixelFormat::Rgb8, {100, 50, 20}},
  };
  for (const Case& c : cases) {
    for (const DecodeLimits& limits : {DecodeLimits{}, DecodeLimits{.max_pixels = 256, .max_side = 16}}) {
      SCOPED_TRACE(std::string(c.label) + " at most " + std::to_string(limits.max_side));
      const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.file.data()), c.file.size());
      auto d = decode_with_size(bytes, limits);
      ASSERT_TRUE(d) << d.error();
      EXPECT_EQ(d->source.width, 32u);
      EXPECT_EQ(d->image.width, std::min<std::uint32_t>(32, limits.max_side));
      EXPECT_EQ(d->image.format, c.format);
      for (std::size_t ch = 0; ch < c.sample.size(); ++ch)
        EXPECT_NEAR(d->image.sample(5, 7, static_cast<int>(ch)), c.sample[ch], 3) << "channel " << ch;
    }
  }
}

// Current phone photos and panoramas are beyond the whole-image limits: a
// JPEG is then decoded at the largest DCT scale that fits, and the size its
// header declares is kept.
TEST(Formats, LargeJpegDecodesAtAReducedScale) {
  struct Case {
    std::uint32_t w, h;          // declared
    std::uint32_t out_w, out_h;  // decoded
  } cases[] = {
      {12000, 9000, 9000, 6750},   // 108 MP at 6/8 (7/8 would be 82.7 MP)
      {40000, 3000, 25000, 1875},  // a panorama wider than 32768 pixels, at 5/8
      {8000, 8000, 8000, 8000},    // 64 MP: within the limits, decoded whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    const std::string file = testing::flat_jpeg(c.w, c.h);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    auto d = decode_with_size(bytes);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->source.width, c.w);
    EXPECT_EQ(d->source.height, c.h);
    EXPECT_EQ(d->image.width, c.out_w);
    EXPECT_EQ(d->image.height, c.out_h);
    EXPECT_EQ(d->image.format, PixelFormat::Rgb8);
    const std::uint32_t y = c.out_h / 2;
    EXPECT_NEAR(d->image.sample(c.out_w / 4, y, 0), 64, 6);
    EXPECT_NEAR(d->image.sample(c.out_w * 3 / 4, y, 2), 192, 6);
    EXPECT_EQ(decode(bytes)->width, c.out_w);
  }
}

TEST(Formats, JpegDecompressionBombIsRefused) {
  // A 3.6-gigapixel header on a small file: beyond the 512 Mi-pixel source
  // limit, refused before any pixel memory is taken.
  std::string file = testing::flat_jpeg(64, 64);
  testing::declare_size(file, 60000, 60000);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  auto d = decode_with_size(bytes);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "image too large (60000 x 60000)");

  // Within the source limit the header is decoded at a reduced scale; the
  // missing data reads as grey, within the fixed pixel budget.
  testing::declare_size(file, 20000, 20000);
  auto small =
      decode_with_size(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->source.width, 20000u);
  EXPECT_LE(std::uint64_t{small->image.width} * small->image.height, DecodeLimits{}.max_pixels);

  // A progressive file keeps every coefficient of the declared picture in
  // memory, whatever the output scale: this one is within the pixel limits
  // but its 1.2 GB of coefficients are beyond the decoder's memory budget.
  std::string progressive = testing::flat_jpeg(64, 64, {}, true);
  const auto as_span = [](const std::string& f) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(f.data()), f.size());
  };
  ASSERT_TRUE(decode_with_size(as_span(progressive)));
  testing::declare_size(progressive, 20000, 20000);
  auto big = decode_with_size(as_span(progressive));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "jpeg: needs more than 384 MiB to decode");
}

}  // namespace
}  // namespace pruv::image
