/*
 * Tests image_heuristics, which turns an image's raw bytes, the width and height passed in, and
 * its MIME type into one vote, along with is_screen_dimension and has_camera_exif. Fixture images
 * are built in memory as a flat JPEG or a blank PNG, with EXIF entries written in through exiv2,
 * so each case changes only the tags, the size or the type. The vote helper expects exactly one
 * signal before returning it, so every test also pins the signal count.
 */
#include "stage_a/image/image_heuristics.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include "image/image.h"
#include "support/jpeg_fixture.h"

namespace pruv {
namespace {

// A flat grey 16 x 16 JPEG.
std::string jpeg_bytes() {
  // The callback gives every sample the value 90, so the pixels carry nothing of interest; only
  // the container and its metadata matter to these tests.
  return testing::encode_jpeg(16, 16, JCS_RGB, 3, 90, false, {}, [](std::uint32_t, int) { return JSAMPLE{90}; });
}

std::string png_bytes() {
  // The PNG is only 4 x 4, but callers pass their own width and height to image_heuristics, and
  // those drive the size checks.
  auto png = image::encode_png(image::Image::blank(4, 4, image::PixelFormat::Rgb8));
  return std::string(png->begin(), png->end());
}

// The image with the given EXIF entries written into it by exiv2.
std::string with_exif(const std::string& bytes, std::vector<std::pair<std::string, std::string>> tags) {
  // Existing metadata is read first, then the EXIF block is replaced by the given entries and
  // written back.
  auto img =
      Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()), static_cast<long>(bytes.size()));
  img->readMetadata();
  Exiv2::ExifData exif;
  for (auto& [key, value] : tags) exif[key] = value;
  img->setExifData(exif);
  img->writeMetadata();
  // writeMetadata rewrites the image's in-memory io, so the result is read back from its start
  // rather than taken from the input string.
  Exiv2::BasicIo& io = img->io();
  io.seek(0, Exiv2::BasicIo::beg);
  Exiv2::DataBuf buf = io.read(static_cast<long>(io.size()));
  return std::string(reinterpret_cast<const char*>(buf.pData_), static_cast<std::size_t>(buf.size_));
}

// EXPECT_EQ lets a looping test keep going, while at() still throws if there is no signal at all.
Signal vote(const ImageHeuristics& h) {
  EXPECT_EQ(h.signals.size(), 1u);
  return h.signals.at(0);
}

// Make, Model, FNumber and DateTimeOriginal each count as camera tags, but Orientation alone does
// not, and a Make stored only under Exif.Thumbnail is ignored; EXIF without camera tags still
// votes jpeg_no_exif at 0.5.
TEST(ImageHeuristics, CameraTagsInThePrimaryImageOnly) {
  const std::string jpeg = jpeg_bytes();
  ASSERT_GT(jpeg.size(), 100u);
  struct Case {
    std::vector<std::pair<std::string, std::string>> tags;
    bool camera;
  };
  for (const Case& c : std::vector<Case>{
           {{{"Exif.Image.Make", "Canon"}, {"Exif.Image.Model", "EOS 5D"}}, true},
           {{{"Exif.Photo.FNumber", "28/10"}}, true},
           {{{"Exif.Photo.DateTimeOriginal", "2024:03:01 10:00:00"}}, true},
           {{{"Exif.Image.Orientation", "1"}}, false},
           {{{"Exif.Image.Orientation", "1"}, {"Exif.Thumbnail.Make", "Canon"}}, false},
       }) {
    std::string bytes = with_exif(jpeg, c.tags);
    ImageHeuristics h = image_heuristics(bytes, 16, 16, "image/jpeg");
    // The first tag's key names the failing case.
    EXPECT_EQ(h.camera_exif, c.camera) << c.tags[0].first;
    EXPECT_EQ(vote(h), c.camera ? Signal("photo", 0.75f, Stage::AImage, "exif_camera_tags")
                                : Signal("photo", 0.5f, Stage::AImage, "jpeg_no_exif"));
  }
  // A PNG carrying Make is a photo whatever its size.
  std::string png = with_exif(png_bytes(), {{"Exif.Image.Make", "Nikon"}});
  // The size 1920 x 1080 would vote screenshot without EXIF, so this shows the camera-tag check
  // wins over the size check.
  EXPECT_EQ(vote(image_heuristics(png, 1920, 1080, "image/png")),
            Signal("photo", 0.75f, Stage::AImage, "exif_camera_tags"));
}

TEST(ImageHeuristics, PngSizesAndOtherTypes) {
  const std::string png = png_bytes();
  const Signal screen("screenshot", 0.7f, Stage::AImage, "no_exif+screen_dims");
  const Signal plain("screenshot", 0.55f, Stage::AImage, "png_no_exif");
  struct Case {
    std::uint32_t w, h;
    Signal expected;
  };
  for (const Case& c : std::vector<Case>{
           {1920, 1080, screen},
           {1000, 625, screen},  // ratio 1.6
           {1000, 700, plain},
           {479, 1920, plain},   // the 480 test comes first
           {500, 1920, screen},  // larger side is a screen side
           {1000, 556, screen},  // 1.2 % from 16:9
           {1000, 550, plain},   // 2.3 % from 16:9
           {0, 0, plain},
       }) {
    EXPECT_EQ(vote(image_heuristics(png, c.w, c.h, "image/png")), c.expected) << c.w << "x" << c.h;
  }
  const Signal other("photo", 0.5f, Stage::AImage, "jpeg_no_exif");
  // The type comes from the MIME argument, not the bytes, so real PNG bytes with no MIME type get
  // the fallback vote.
  EXPECT_EQ(vote(image_heuristics(png, 1920, 1080, std::nullopt)), other);
  EXPECT_EQ(vote(image_heuristics("GIF89a garbage", 1920, 1080, "image/gif")), other);
  EXPECT_EQ(vote(image_heuristics("", 10, 10, "image/webp")), other);
}

TEST(ImageHeuristics, ScreenDimensions) {
  int count = 0;
  // Every size below 5000 is scanned and the number accepted is pinned, so adding or dropping one
  // fails the test.
  for (std::uint32_t s = 0; s < 5000; ++s) count += is_screen_dimension(s);
  EXPECT_EQ(count, 26);
  EXPECT_TRUE(is_screen_dimension(1179));
  EXPECT_FALSE(is_screen_dimension(1000));
}

// Unreadable EXIF gives false rather than an error, both for a truncated JPEG and for bytes that
// are no image.
TEST(ImageHeuristics, DamagedExifIsNoExif) {
  std::string jpeg = with_exif(jpeg_bytes(), {{"Exif.Image.Make", "Canon"}});
  // Cut inside the APP1 segment.
  EXPECT_FALSE(has_camera_exif(jpeg.substr(0, 30)));
  EXPECT_FALSE(has_camera_exif("not an image at all"));
}

}  // namespace
}  // namespace pruv

namespace pruv {
namespace {

// Width and height come from an actual encode and decode of a 1920 x 1080 RGBA PNG, and the result
// is expected to record the width it was given.
TEST(ImageHeuristics, DecodedScreenshotSizedPng) {
  auto png = image::encode_png(image::Image::blank(1920, 1080, image::PixelFormat::Rgba8));
  ASSERT_TRUE(png.has_value());
  std::string bytes(png->begin(), png->end());
  auto decoded = image::decode(*png);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  ImageHeuristics h = image_heuristics(bytes, decoded->width, decoded->height, "image/png");
  EXPECT_FALSE(h.camera_exif);
  EXPECT_EQ(h.width, 1920u);
  EXPECT_EQ(vote(h), Signal("screenshot", 0.7f, Stage::AImage, "no_exif+screen_dims"));
}

}  // namespace
}  // namespace pruv
