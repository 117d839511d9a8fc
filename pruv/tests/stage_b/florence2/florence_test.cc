// The enrichment stage on tiny generated Florence-2 graphs, run through the
// real loading code and ONNX Runtime.  The tiny decoder keeps talking only
// while the caller feeds back its own tokens, the decoder caches it returned
// and the encoder caches of the first step, and ties its winner with a lower
// id, so the caption tables below catch those mistakes.
#include "stage_b/florence2/florence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "image/image.h"
#include "runtime/runtime.h"
#include "support/alloc_meter.h"
#include "support/tiny_florence.h"
#include "support/tiny_models.h"

namespace pruv {
namespace {

namespace fs = std::filesystem;
using namespace ::testing;
using testing::TempDir;
using testing::TinyFlorence;

struct Colour {
  const char* name;
  std::uint8_t r, g, b;
};
constexpr Colour kRed{"red", 220, 20, 30};
constexpr Colour kGreen{"green", 10, 200, 40};
constexpr Colour kBlue{"blue", 15, 25, 230};

image::Image picture(const Colour& c, std::uint32_t w = 64, std::uint32_t h = 48) {
  return testing::solid_image(w, h, c.r, c.g, c.b);
}

std::string repeat_words(const char* word, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? " " : "") + std::string(word);
  return s;
}

// The text with every run of digits before " ms" replaced by N.
std::string without_millis(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if (j > i && text.compare(j, 3, " ms") == 0) {
      out += 'N';
      i = j;
    } else if (j > i) {
      out.append(text, i, j - i);
      i = j;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Sets or clears OMBRY_PRUV_PROFILE for one scope.
class ProfileEnv {
 public:
  explicit ProfileEnv(std::optional<std::string> value) {
    if (const char* old = std::getenv("OMBRY_PRUV_PROFILE")) old_ = old;
    if (value) {
      ::setenv("OMBRY_PRUV_PROFILE", value->c_str(), 1);
    } else {
      ::unsetenv("OMBRY_PRUV_PROFILE");
    }
  }
  ~ProfileEnv() {
    if (old_) {
      ::setenv("OMBRY_PRUV_PROFILE", old_->c_str(), 1);
    } else {
      ::unsetenv("OMBRY_PRUV_PROFILE");
    }
  }

 private:
  std::optional<std::string> old_;
};

class FlorenceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    auto made = testing::write_tiny_florence(dir_->path());
    ASSERT_TRUE(made) << made.error();
    auto linked = testing::link_test_runtime(dir_->path());
    ASSERT_TRUE(linked) << linked.error();
    const auto& rt = runtime_init(false, dir_->path());
    ASSERT_TRUE(rt) << rt.error();
    auto f = Florence::load(dir_->path(), false);
    ASSERT_TRUE(f) << f.error();
    florence_ = new Florence(std::move(*f));
  }
  static void TearDownTestSuite() {
    delete florence_;
    florence_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(florence_, nullptr); }

  static const Florence& florence() { return *florence_; }
  static const fs::path& dir() { return dir_->path(); }

  // The caption's token ids, through the stage's own encode and decode.
  static std::vector<std::uint32_t> caption_ids(const Colour& c, EnrichDetail d) {
    auto features = florence().image_features(picture(c));
    EXPECT_TRUE(features) << features.error();
    if (!features) return {};
    auto states = florence().encode(features->first, features->second, caption_prompt(d));
    EXPECT_TRUE(states) << states.error();
    if (!states) return {};
    auto ids = florence().decode(states->hidden, states->length, caption_budget(d));
    EXPECT_TRUE(ids) << ids.error();
    return ids ? *ids : std::vector<std::uint32_t>{};
  }

  static inline TempDir* dir_ = nullptr;
  static inline Florence* florence_ = nullptr;
};

TEST_F(FlorenceTest, LoadsUnderTheCatalogModelId) { EXPECT_EQ(florence().model, "florence-2-base@mixed-int8"); }

TEST_F(FlorenceTest, PromptsAndBudgetsByDetail) {
  EXPECT_EQ(caption_prompt(EnrichDetail::Brief), "What does the image describe?");
  EXPECT_EQ(caption_prompt(EnrichDetail::Standard), "Describe in detail what is shown in the image.");
  EXPECT_EQ(caption_prompt(EnrichDetail::Full), "Describe with a paragraph what is shown in the image.");
  EXPECT_EQ(caption_budget(EnrichDetail::Brief), 32u);
  EXPECT_EQ(caption_budget(EnrichDetail::Standard), 64u);
  EXPECT_EQ(caption_budget(EnrichDetail::Full), 96u);
}

TEST_F(FlorenceTest, CaptionPerImageAndDetail) {
  struct Case {
    Colour colour;
    EnrichDetail detail;
    std::string caption;
    std::size_t tokens;  // generated ids, the leading <s> included
  };
  const std::string secret_caption = "The key " + std::string(testing::TINY_FLORENCE_SECRET) + " is shown.";
  const Case cases[] = {
      {kRed, EnrichDetail::Brief, "A red square", 4},
      {kRed, EnrichDetail::Standard, "The image shows a red square.", 8},
      {kRed, EnrichDetail::Full, "The image shows a red square. It is plain.", 12},
      // Never ends by itself: the budget of each detail stops it.
      {kGreen, EnrichDetail::Brief, repeat_words("green", 32), 32},
      {kGreen, EnrichDetail::Standard, repeat_words("green", 64), 64},
      {kGreen, EnrichDetail::Full, repeat_words("green", 96), 96},
      // The end token first: no token, empty caption.
      {kBlue, EnrichDetail::Brief, "", 0},
      {kBlue, EnrichDetail::Standard, "", 0},
      {kBlue, EnrichDetail::Full, secret_caption, 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.colour.name) + " detail " + std::to_string(static_cast<int>(c.detail)));
    std::vector<std::uint32_t> ids = caption_ids(c.colour, c.detail);
    EXPECT_EQ(ids.size(), c.tokens);
    EXPECT_THAT(ids, ::testing::Each(::testing::Ne(FLORENCE_START_END_ID)));
    auto r = florence().describe(picture(c.colour), c.detail, false);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->caption, c.caption);
    EXPECT_THAT(r->objects, IsEmpty());
  }
}

TEST_F(FlorenceTest, ObjectNamesPerImage) {
  struct Case {
    Colour colour;
    std::vector<std::string> objects;
  };
  const Case cases[] = {
      {kRed, {"car", "person"}},                                // Car repeats car
      {kGreen, {"dog", "cat", "tree", "bus", "bike", "boat"}},  // first six of eight
      {kBlue, {"traffic light", "<od>bus"}},                    // blank piece skipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour.name);
    auto r = florence().describe(picture(c.colour), EnrichDetail::Brief, true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_THAT(r->objects, ElementsAreArray(c.objects));
  }
  // The object pass does not change the caption.
  auto r = florence().describe(picture(kRed), EnrichDetail::Standard, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->caption, "The image shows a red square.");
}

TEST(ObjectNames, SplitAtLocationAndSequenceTokens) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"<s>car<loc_10><loc_20>Car<loc_11>person<loc_500></s>", {"car", "person"}},
      {"CAR<loc_1>car<loc_2>Person<loc_3>PERSON", {"CAR", "Person"}},
      {"a<loc_1>b<loc_2>c<loc_3>d<loc_4>e<loc_5>f<loc_6>g<loc_7>h", {"a", "b", "c", "d", "e", "f"}},
      {"traffic light<loc_1> <loc_2>\t\n<loc_3>  bus stop  ", {"traffic light", "bus stop"}},
      {"<od>bus<pad><loc_3></od>", {"<od>bus", "</od>"}},
      {"<loc_x>cup<LOC_1>mug<loc_>", {"<loc_x>cup<LOC_1>mug<loc_>"}},
      {"<s></s><pad><loc_0>", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(object_names(c.text), ElementsAreArray(c.names));
  }
}

TEST_F(FlorenceTest, ProfileLinesOnlyWithTheVariableSet) {
  auto states =
      florence().encode(std::vector<float>(4 * FLORENCE_HIDDEN, 0.0f), 4, caption_prompt(EnrichDetail::Standard));
  ASSERT_TRUE(states) << states.error();
  const std::string enc_tokens = std::to_string(states->length);
  {
    ProfileEnv env{std::string()};  // set, empty
    ::testing::internal::CaptureStderr();
    auto r = florence().describe(picture(kBlue), EnrichDetail::Standard, true);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->caption, "");
    EXPECT_EQ(without_millis(err),
              "[profile] vision: N ms (4 img tokens)\n"
              "[profile] caption encode: N ms (" +
                  enc_tokens +
                  " enc tokens)\n"
                  "[profile] caption decode: N ms (0 tokens)\n");
  }
  {
    ProfileEnv env(std::string("1"));
    ::testing::internal::CaptureStderr();
    auto r = florence().describe(picture(kGreen), EnrichDetail::Brief, false);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error();
    EXPECT_THAT(err, HasSubstr("ms (32 tokens)\n"));
  }
  {
    ProfileEnv env(std::nullopt);
    ::testing::internal::CaptureStderr();
    auto r = florence().describe(picture(kRed), EnrichDetail::Full, true);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(err, "");
  }
}

TEST_F(FlorenceTest, ProfileLinesCarryNoCaptionText) {
  ProfileEnv env{std::string()};
  ::testing::internal::CaptureStderr();
  auto r = florence().describe(picture(kBlue), EnrichDetail::Full, true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  EXPECT_THAT(r->caption, HasSubstr(testing::TINY_FLORENCE_SECRET));
  EXPECT_THAT(err, HasSubstr("(27 tokens)"));
  EXPECT_THAT(err, ::testing::Not(HasSubstr("AKIA")));
}

TEST_F(FlorenceTest, GpuRequestFallsBackToTheCpuEncoderWithOneWarning) {
  ::testing::internal::CaptureStderr();
  auto f = Florence::load(dir(), true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(err, "warning: GPU vision unavailable (load " + (dir() / "florence2-vision-encoder.fp16.onnx").string() +
                     " (dml): the DirectML execution provider is not available on this platform); "
                     "falling back to CPU\n");
  EXPECT_EQ(f->model, "florence-2-base@mixed-int8");
  auto r = f->describe(picture(kRed), EnrichDetail::Brief, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->caption, "A red square");
}

TEST_F(FlorenceTest, LoadFailsAtTheFirstBadFileInOrder) {
  const char* files[] = {"florence2-vision-encoder.q4f16.onnx", "florence2-embed-tokens.int8.onnx",
                         "florence2-encoder.int8.onnx", "florence2-decoder-merged.int8.onnx",
                         "florence2-tokenizer.json"};
  for (std::size_t bad = 0; bad < 5; ++bad) {
    for (bool gpu : {false, true}) {
      SCOPED_TRACE(std::string(files[bad]) + (gpu ? " gpu" : ""));
      TempDir d;
      ASSERT_TRUE(testing::write_tiny_florence(d.path()));
      // This file and every later one are broken: the error names this one.
      for (std::size_t k = bad; k < 5; ++k) testing::write_file(d / files[k], "not a model {");
      ::testing::internal::CaptureStderr();
      auto f = Florence::load(d.path(), gpu);
      const std::string err = ::testing::internal::GetCapturedStderr();
      ASSERT_FALSE(f);
      EXPECT_THAT(f.error(), ::testing::StartsWith("load " + (d / files[bad]).string() + ": "));
      EXPECT_EQ(err.empty(), !gpu) << err;
    }
  }
  // A missing file fails the same way.
  TempDir d;
  ASSERT_TRUE(testing::write_tiny_florence(d.path()));
  fs::remove(d / files[3]);
  auto f = Florence::load(d.path(), false);
  ASSERT_FALSE(f);
  EXPECT_THAT(f.error(), ::testing::StartsWith("load " + (d / files[3]).string() + ": "));
}

TEST_F(FlorenceTest, OutputsOfTooFewDimensionsOrValuesAreErrors) {
  struct Case {
    TinyFlorence variant;
    const char* error;
  };
  const Case cases[] = {
      {TinyFlorence::LogitsRank2, "logits has 2 dimensions, expected [1, t, V]"},
      {TinyFlorence::FeaturesRank1, "image_features has 1 dimensions, expected [1, N, 768]"},
      {TinyFlorence::FeaturesNarrow, "image_features holds 32 values, too few for 4 tokens of 768"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    TempDir d;
    ASSERT_TRUE(testing::write_tiny_florence(d.path(), false, c.variant));
    auto f = Florence::load(d.path(), false);
    ASSERT_TRUE(f) << f.error();
    for (bool objects : {false, true}) {
      auto r = f->describe(picture(kRed), EnrichDetail::Brief, objects);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST_F(FlorenceTest, EncodeAndDecodeRefuseTooFewValues) {
  auto enc = florence().encode(std::vector<float>(3 * FLORENCE_HIDDEN + 5), 4, "What");
  ASSERT_FALSE(enc);
  EXPECT_EQ(enc.error(), "image features holds 2309 values, too few for 4 tokens of 768");
  auto dec = florence().decode(std::vector<float>(FLORENCE_HIDDEN), 2, 8);
  ASSERT_FALSE(dec);
  EXPECT_EQ(dec.error(), "encoder hidden states holds 768 values, too few for 2 tokens of 768");
  // No budget, no run.
  auto none = florence().decode(std::vector<float>(FLORENCE_HIDDEN), 1, 0);
  ASSERT_TRUE(none) << none.error();
  EXPECT_THAT(*none, IsEmpty());
}

TEST(FlorencePixels, SquashedToSquareNormalisedPlanes) {
  const std::size_t plane = 768 * 768;
  auto expect_pixel = [&](const std::vector<float>& px, std::size_t i, float r, float g, float b) {
    EXPECT_NEAR(px[i], (r / 255.0f - 0.485f) / 0.229f, 1e-5f);
    EXPECT_NEAR(px[plane + i], (g / 255.0f - 0.456f) / 0.224f, 1e-5f);
    EXPECT_NEAR(px[2 * plane + i], (b / 255.0f - 0.406f) / 0.225f, 1e-5f);
  };
  // A wide image, left half red and right half blue: squashed, not cropped.
  image::Image wide = image::Image::blank(1600, 10, image::PixelFormat::Rgb8);
  for (std::uint32_t y = 0; y < 10; ++y) {
    for (std::uint32_t x = 0; x < 1600; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * 1600 + x) * 3;
      wide.pixels8[i + (x < 800 ? 0 : 2)] = 255;
    }
  }
  std::vector<float> px = florence_pixel_values(wide);
  ASSERT_EQ(px.size(), 3 * plane);
  expect_pixel(px, 0, 255, 0, 0);
  expect_pixel(px, 767, 0, 0, 255);
  expect_pixel(px, 767 * 768, 255, 0, 0);
  expect_pixel(px, plane - 1, 0, 0, 255);

  // 16-bit with alpha: resized in its own format, then 8-bit RGB (alpha dropped).
  image::Image deep = image::Image::blank(5, 3, image::PixelFormat::Rgba16);
  for (std::size_t i = 0; i < deep.pixels16.size(); i += 4) {
    deep.pixels16[i] = 65535;
    deep.pixels16[i + 1] = 257 * 100;
    deep.pixels16[i + 2] = 0;
    deep.pixels16[i + 3] = 0;
  }
  px = florence_pixel_values(deep);
  ASSERT_EQ(px.size(), 3 * plane);
  expect_pixel(px, 0, 255, 100, 0);
  expect_pixel(px, plane / 2 + 384, 255, 100, 0);
}

// A line of 30000 pixels is squashed to the square in a working memory of the
// square's size, not of the line's width times the square's height.
TEST(FlorencePixels, ExtremeShapeKeepsAFixedWorkingMemory) {
  // Squashed to 768 x 768, the whole vertical pass of 8000 columns would take
  // 8000 x 768 x 4 floats (98 MB).
  image::Image line = image::Image::blank(8000, 1, image::PixelFormat::Rgba8);
  for (std::size_t i = 0; i < line.pixels8.size(); ++i) line.pixels8[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<float> px;
  {
    testing::AllocMeter meter(64 << 20);
    ASSERT_NO_THROW(px = florence_pixel_values(line));
    EXPECT_LT(meter.peak(), 16 << 20);
  }
  ASSERT_EQ(px.size(), 3u * 768 * 768);
  // One source row: every output row is the same.
  EXPECT_TRUE(std::equal(px.begin(), px.begin() + 768, px.begin() + 767 * 768));
}

}  // namespace
}  // namespace pruv
