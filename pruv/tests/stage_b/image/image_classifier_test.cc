// The image classifier: prompt list, preprocessing, scoring rules, and both
// model shapes loaded from tiny generated models through the real runtime.
#include "stage_b/image/image_classifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "models/catalog.h"
#include "support/alloc_meter.h"
#include "support/tiny_models.h"
#include "support/varied_image.h"
#include "util/blake3.h"

namespace pruv {
namespace {

namespace fs = std::filesystem;
using namespace ::testing;
using testing::TempDir;
using testing::TinyImageModel;

constexpr std::array<float, 3> kClipMean = {0.48145466f, 0.4578275f, 0.40821073f};
constexpr std::array<float, 3> kClipStd = {0.26862954f, 0.26130258f, 0.27577711f};

image::Image solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  image::Image img = image::Image::blank(w, h, image::PixelFormat::Rgb8);
  for (std::size_t i = 0; i < img.pixels8.size(); i += 3) {
    img.pixels8[i] = r;
    img.pixels8[i + 1] = g;
    img.pixels8[i + 2] = b;
  }
  return img;
}

// Every pixel different, so a wrong crop offset or scale shows.
image::Image pattern(std::uint32_t w, std::uint32_t h) {
  image::Image img = image::Image::blank(w, h, image::PixelFormat::Rgb8);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
      img.pixels8[i] = static_cast<std::uint8_t>((x * 7 + y) % 256);
      img.pixels8[i + 1] = static_cast<std::uint8_t>((y * 5) % 256);
      img.pixels8[i + 2] = static_cast<std::uint8_t>((x * 3 + y * 11) % 256);
    }
  return img;
}

Taxonomy tiny_taxonomy() {
  auto t = Taxonomy::parse(testing::tiny_image_taxonomy_json());
  EXPECT_TRUE(t) << t.error();
  return *t;
}

// ---- prompt list -----------------------------------------------------------------

TEST(PromptList, SectionsRangesAndBankValues) {
  PromptList pl = build_prompt_list(tiny_taxonomy());
  // The text category "note" gives no prompt although it lists one.
  EXPECT_THAT(pl.prompts, ElementsAre("a photo of red", "a photo of green", "a photo of blue", "red", "blue",
                                      "a blue picture", "a photo", "a plain picture"));
  EXPECT_THAT(pl.prompt_labels, ElementsAre("red_image", "green_image", "blue_image"));
  EXPECT_THAT(pl.tags, ElementsAre(TagRange{"warm", 3, 4}, TagRange{"cool", 4, 6}, TagRange{"bare", 6, 6}));
  EXPECT_EQ(pl.background_start, 6u);
  EXPECT_EQ(pl.background_end, 8u);
  EXPECT_EQ(pl.threshold, 0.6f);
  EXPECT_EQ(pl.temperature, 10.0f);
}

TEST(PromptList, DefaultsWithoutBankAndTemperatureFloor) {
  Taxonomy t = tiny_taxonomy();
  t.image_tags.reset();
  PromptList none = build_prompt_list(t);
  EXPECT_EQ(none.prompts.size(), 3u);
  EXPECT_TRUE(none.tags.empty());
  EXPECT_EQ(none.background_start, none.background_end);
  EXPECT_EQ(none.threshold, 0.6f);
  EXPECT_EQ(none.temperature, 10.0f);

  struct Case {
    float given;
    float used;
  };
  for (Case c : {Case{0.0f, 0.001f}, Case{-3.0f, 0.001f}, Case{0.001f, 0.001f},
                 Case{std::numeric_limits<float>::quiet_NaN(), 0.001f}, Case{0.5f, 0.5f}}) {
    Taxonomy b = tiny_taxonomy();
    b.image_tags->temperature = c.given;
    EXPECT_EQ(build_prompt_list(b).temperature, c.used) << c.given;
  }
}

TEST(PromptList, FingerprintJoinsWithLineFeeds) {
  std::vector<std::string> p{"a", "b c"};
  EXPECT_EQ(prompt_fingerprint(p), blake3::hash_hex("a\nb c"));
  std::vector<std::string> q{"a\nb c"};
  EXPECT_EQ(prompt_fingerprint(q), prompt_fingerprint(p));  // the join is the whole key
  EXPECT_EQ(prompt_fingerprint(p).size(), 64u);
}

// ---- category votes and tags from exact logits --------------------------------------

TEST(CategoryVotes, TotalsFloorAndCap) {
  struct Case {
    std::vector<std::string> labels;
    std::vector<float> probs;
    std::vector<Signal> want;
  };
  const std::vector<Case> cases = {
      // two prompts of one category add up: 0.015 + 0.01 passes the 0.02 floor
      {{"a", "b", "a"},
       {0.015f, 0.975f, 0.01f},
       {Signal("a", 0.015f + 0.01f, Stage::BImage, "clip:a"), Signal("b", 0.92f, Stage::BImage, "clip:b")}},
      // 0.97 is capped at 0.92; 0.019 is below the floor; exactly 0.02 passes
      {{"x", "y", "z"},
       {0.97f, 0.019f, 0.02f},
       {Signal("x", 0.92f, Stage::BImage, "clip:x"), Signal("z", 0.02f, Stage::BImage, "clip:z")}},
      // totals come in the order ids are first met
      {{"q", "p", "q"},
       {0.2f, 0.6f, 0.2f},
       {Signal("q", 0.4f, Stage::BImage, "clip:q"), Signal("p", 0.6f, Stage::BImage, "clip:p")}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(image_category_signals(category_totals(c.labels, c.probs)), c.want);
  }
}

TEST(TagBank, KeptOrDroppedFromExactLogits) {
  const std::vector<TagRange> tags = {{"hot", 0, 1}, {"even", 1, 3}, {"bare", 3, 3}};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<float> logits;  // [hot | even even | background background]
    std::size_t bg_start, bg_end;
    float threshold, temperature;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      // hot: sigma(10/10) = 0.731; even: best 10 against 10 = exactly 0.5
      {"threshold 0.6", {20, 10, 5, 10, 3}, 3, 5, 0.6f, 10.0f, {"hot"}},
      {"threshold 0.5 keeps the tie", {20, 10, 5, 10, 3}, 3, 5, 0.5f, 10.0f, {"hot", "even"}},
      // a tag without prompts scores 0: kept only at a threshold of 0 or less
      {"threshold 0", {20, 10, 5, 10, 3}, 3, 5, 0.0f, 10.0f, {"hot", "even", "bare"}},
      // NaN background logits are skipped
      {"nan skipped", {20, 10, 5, nan, 10}, 3, 5, 0.6f, 10.0f, {"hot"}},
      // the temperature floor: 0.01 over the background is decisive at 0.001
      {"sharp", {10.01f, 9.99f, 0, 10, 0}, 3, 5, 0.6f, 0.001f, {"hot"}},
      {"soft", {10.01f, 9.99f, 0, 10, 0}, 3, 5, 0.6f, 10.0f, {}},
      // no background prompts: no tag is ever kept
      {"no background", {20, 10, 5, 10, 3}, 5, 5, 0.0f, 10.0f, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judge_tags(tags, c.bg_start, c.bg_end, c.threshold, c.temperature, c.logits), c.want) << c.what;
  }
}

TEST(TagBank, PeopleGivesWayToAnimalByFour) {
  const std::vector<TagRange> both = {{"people", 0, 1}, {"animal", 1, 2}};
  const std::vector<TagRange> no_animal = {{"people", 0, 1}, {"pet", 1, 2}};
  struct Case {
    std::vector<TagRange> tags;
    float people, animal;
    std::vector<std::string> want;
  };
  // background logit 0; threshold 0.6, temperature 10: people (f = 20) is kept
  const std::vector<Case> cases = {
      {both, 20.0f, 24.0f, {"animal"}},              // difference 4.0: people removed
      {both, 20.0f, 23.9f, {"people", "animal"}},    // 3.9: stays
      {both, 20.0f, 0.5f, {"people"}},               // animal not kept, below people
      {no_animal, 20.0f, 30.0f, {"people", "pet"}},  // no animal tag: always stays
  };
  for (const Case& c : cases) {
    std::vector<float> logits{c.people, c.animal, 0.0f};
    EXPECT_EQ(judge_tags(c.tags, 2, 3, 0.6f, 10.0f, logits), c.want) << c.people << " " << c.animal;
  }
  // "animal" not kept but far ahead still removes "people"
  std::vector<std::string> kept{"people"};
  drop_people_tag(kept, 1.0f, 5.0f);
  EXPECT_TRUE(kept.empty());
}

TEST(PromptLogits, FullRowsOnlyAndShortVectors) {
  const std::vector<float> embeds{1, 0, 0, 1, 0.5f, 0.5f, 9};  // two rows of 3 and a remainder
  const std::vector<float> img{0.5f, 0.25f, 1.0f};
  EXPECT_THAT(prompt_logits(embeds, 3, img), ElementsAre(100.0f * 0.5f, 100.0f * (0.5f + 0.125f + 0.5f)));
  const std::vector<float> short_img{1.0f};
  EXPECT_THAT(prompt_logits(embeds, 3, short_img), ElementsAre(100.0f, 100.0f));
  EXPECT_TRUE(prompt_logits(embeds, 0, img).empty());
}

// ---- preprocessing ------------------------------------------------------------------

// The planes written directly from an already resized and cropped RGB image.
std::vector<float> planes_of(const image::Image& sq, const std::array<float, 3>& mean, const std::array<float, 3>& sd) {
  const std::size_t n = static_cast<std::size_t>(sq.width) * sq.height;
  std::vector<float> out(3 * n);
  for (std::uint32_t y = 0; y < sq.height; ++y)
    for (std::uint32_t x = 0; x < sq.width; ++x)
      for (int c = 0; c < 3; ++c)
        out[static_cast<std::size_t>(c) * n + static_cast<std::size_t>(y) * sq.width + x] =
            (static_cast<float>(sq.sample(x, y, c)) / 255.0f - mean[c]) / sd[c];
  return out;
}

TEST(Preprocess, SizesCropsAndValues) {
  struct Case {
    const char* what;
    image::Image img;
    std::uint32_t size;
    std::array<float, 3> mean, sd;
    std::uint32_t resized_w, resized_h, left, top;
  };
  const std::vector<Case> cases = {
      {"MobileCLIP2 100x50 is enlarged to 512x256, crop from x = 128",
       pattern(100, 50),
       256,
       {0, 0, 0},
       {1, 1, 1},
       512,
       256,
       128,
       0},
      {"CLIP 1000x3000 is reduced to 224x672, crop from y = 224", pattern(1000, 3000), 224, kClipMean, kClipStd, 224,
       672, 0, 224},
      {"odd margin rounds down", pattern(301, 100), 100, {0, 0, 0}, {1, 1, 1}, 301, 100, 100, 0},
  };
  for (const Case& c : cases) {
    image::Image resized = image::resize(c.img, c.resized_w, c.resized_h, image::Filter::CatmullRom);
    image::Image sq = image::crop(resized, c.left, c.top, c.size, c.size);
    std::vector<float> want = planes_of(sq, c.mean, c.sd);
    std::vector<float> got = preprocess_image(c.img, c.size, c.mean, c.sd);
    ASSERT_EQ(got.size(), 3u * c.size * c.size) << c.what;
    EXPECT_EQ(got, want) << c.what;
  }
}

TEST(Preprocess, SolidColourValuesAndOtherFormats) {
  // A solid colour stays solid through the resampling: every value is the formula's.
  std::vector<float> v = preprocess_image(solid(40, 30, 200, 100, 50), 224, kClipMean, kClipStd);
  const std::size_t n = 224 * 224;
  ASSERT_EQ(v.size(), 3 * n);
  const float want[3] = {(200 / 255.0f - kClipMean[0]) / kClipStd[0], (100 / 255.0f - kClipMean[1]) / kClipStd[1],
                         (50 / 255.0f - kClipMean[2]) / kClipStd[2]};
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(v[c * n], want[c]);
    EXPECT_EQ(v[c * n + n - 1], want[c]);
    EXPECT_EQ(v[c * n + n / 2 + 17], want[c]);
  }
  // Grey is repeated in the three planes; alpha is dropped.
  image::Image grey = image::Image::blank(8, 8, image::PixelFormat::La8);
  for (std::size_t i = 0; i < grey.pixels8.size(); i += 2) {
    grey.pixels8[i] = 51;
    grey.pixels8[i + 1] = 7;
  }
  std::vector<float> g = preprocess_image(grey, 4, {0, 0, 0}, {1, 1, 1});
  for (float x : g) EXPECT_EQ(x, 51 / 255.0f);
  // An empty image still gives a full (black) tensor.
  std::vector<float> e = preprocess_image(image::Image{}, 4, {0, 0, 0}, {1, 1, 1});
  EXPECT_EQ(e, std::vector<float>(48, 0.0f));
}

// The values preprocessing gave before it resampled only the crop window:
// every normal image keeps them bit for bit.
TEST(Preprocess, ValuesStayAsStored) {
  using image::PixelFormat;
  struct Case {
    std::uint32_t w, h;
    PixelFormat format;
    bool clip;
    const char* want;  // BLAKE3 of the f32 planes
  };
  const Case cases[] = {
      {100, 50, PixelFormat::Rgb8, false,
       "1e887f4d5c8bcb6dd98638659f12127091349b086cc0a8d724cf65d55918c9a6"},
      {1000, 3000, PixelFormat::Rgb8, true,
       "71a7eba40081ccbbd5a447ca408b709a345242649848887ee81ea98937c94ec2"},
      {640, 480, PixelFormat::Rgb8, true,
       "8fc70f36f713566ff0d0af2e6ce857b54c3d6119945beb2649172855de1f54b5"},
      {480, 640, PixelFormat::Rgba8, false,
       "07d2de0e62c29e14f2c64c7a6acb1c2da9a58955f75cb4be55a00a6fec5b1e3d"},
      {224, 224, PixelFormat::Rgb8, true,
       "dcb177e7d21a56968d1e270b8917c47527a98e9e38a103e66ed19f0072cc2d9d"},
      {256, 256, PixelFormat::La8, false,
       "a1e15ca52eee70ea59be8ffcd0cae6a06edf1c27d0609e79174268de71fe3bc2"},
      {37, 1, PixelFormat::Rgb8, true,
       "27c7ac72b8c9e35c90f70094a119623e80dfd7bf4fd32eeb648dab2aeff5d140"},
      {1, 23, PixelFormat::L8, false,
       "b90ed7da9879ec2e55b5f0c675db10e91efcb6c0884f828db2fa4b23b8fb8214"},
      {301, 300, PixelFormat::Rgb16, true,
       "a26ca951537a2282e7dab82bb4999f1dd300a07f775c89649d1737eabefa32dd"},
      {4000, 3, PixelFormat::Rgba16, false,
       "f463fc6a4fa77d3e70ed862242aa57cf9ff8d86996932ab5b63b58508cd0b42f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.clip ? " CLIP" : " MobileCLIP2"));
    const std::vector<float> v =
        c.clip ? preprocess_image(testing::varied_image(c.w, c.h, c.format), 224, kClipMean, kClipStd)
               : preprocess_image(testing::varied_image(c.w, c.h, c.format), 256, {0, 0, 0}, {1, 1, 1});
    EXPECT_EQ(blake3::hash_hex(std::string_view(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float))),
              c.want);
  }
}

// A 30000 x 1 image scales to 6,720,000 x 224 for CLIP and a 1 x 30000 one to
// 256 x 7,680,000 for MobileCLIP2: only the square that is kept is computed,
// in a working memory that does not grow with the scaled image.
TEST(Preprocess, ExtremeShapesKeepAFixedWorkingMemory) {
  struct Case {
    std::uint32_t w, h, size;
  };
  for (const Case& c : {Case{30000, 1, 224}, Case{1, 30000, 256}, Case{30000, 1, 256}, Case{1, 30000, 224}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.size));
    const image::Image img = pattern(c.w, c.h);
    std::vector<float> v;
    {
      testing::AllocMeter meter(32 << 20);
      ASSERT_NO_THROW(v = preprocess_image(img, c.size, {0, 0, 0}, {1, 1, 1}));
      EXPECT_LT(meter.peak(), 8 << 20);
    }
    ASSERT_EQ(v.size(), 3u * c.size * c.size);
    // The kept square is the centre of the scaled image: along the long side
    // it covers the few source pixels around the middle, whose values it
    // interpolates (a line of one pixel repeats along the short side).
    const std::size_t n = std::size_t{c.size} * c.size;
    for (int ch = 0; ch < 3; ++ch) {
      const float* plane = v.data() + static_cast<std::size_t>(ch) * n;
      EXPECT_EQ(std::vector<float>(plane, plane + c.size) == std::vector<float>(plane + n - c.size, plane + n),
                c.w > c.h)
          << "rows repeat exactly when the source is one row high";
    }
  }
}

// ---- prompt cache text --------------------------------------------------------------

TEST(PromptCacheText, RoundTripAndStrictness) {
  PromptCache c{std::string(64, 'a'), "mobileclip2-s2@fp16-vision", 2, {0.5f, -0.25f, 1e-8f, 1.0f}};
  const std::string text = format_prompt_cache(c);
  EXPECT_EQ(text, "{\"fingerprint\":\"" + std::string(64, 'a') +
                      "\",\"model\":\"mobileclip2-s2@fp16-vision\",\"dim\":2,\"embeds\":[0.5,-0.25,1e-8,1.0]}");
  auto back = parse_prompt_cache(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, c);
  EXPECT_TRUE(parse_prompt_cache(text + " \n"));
  EXPECT_TRUE(parse_prompt_cache(R"({"extra":1,"fingerprint":"f","model":"m","dim":0,"embeds":[]})"));
  for (const char* bad : {
           R"({"fingerprint":"f","model":"m","dim":1})",                       // missing key
           R"({"fingerprint":"f","model":"m","dim":1,"embeds":[1],"dim":1})",  // repeated key
           R"({"fingerprint":"f","model":"m","dim":1,"embeds":[1]} x)",        // trailing text
           R"({"fingerprint":"f","model":"m","dim":-1,"embeds":[1]})",         // negative dim
           R"({"fingerprint":"f","model":"m","dim":1,"embeds":[null]})",       // not a number
       }) {
    EXPECT_FALSE(parse_prompt_cache(bad)) << bad;
  }
}

// ---- both shapes over the tiny models -------------------------------------------------

// The models stay at their generated size (loading a file grown to its catalog
// floor costs seconds); each test names the model it loads.  Choosing the
// model by the files' sizes is shown once, on grown files, by the first test.
class TinyImageModels : public ::testing::Test {
 protected:
  void SetUp() override {
    auto linked = testing::link_test_runtime(dir.path());
    ASSERT_TRUE(linked) << linked.error();
  }
  void use(TinyImageModel kind) {
    kind_ = kind;
    auto made = testing::write_tiny_image_model(dir.path(), kind, /*padded=*/false);
    ASSERT_TRUE(made) << made.error();
  }
  std::expected<ImageClassifier, std::string> load(const Taxonomy& t) {
    return ImageClassifier::load(dir.path(), testing::tiny_image_spec(kind_), t);
  }
  // The model of `kind` under the tiny taxonomy.
  std::expected<ImageClassifier, std::string> load_tiny(TinyImageModel kind) {
    use(kind);
    return load(tiny_taxonomy());
  }
  fs::path cache_path() const { return dir / IMAGE_PROMPT_CACHE_FILE; }
  TempDir dir;

 private:
  TinyImageModel kind_ = TinyImageModel::Clip;
};

TEST_F(TinyImageModels, WinningCategoryPerSolidColourInBothShapes) {
  struct Image {
    const char* name;
    image::Image img;
    const char* winner;
  };
  const std::vector<Image> images = {{"red", solid(64, 48, 255, 0, 0), "red_image"},
                                     {"green", solid(30, 90, 0, 255, 0), "green_image"},
                                     {"blue", solid(500, 400, 0, 0, 255), "blue_image"}};
  for (TinyImageModel kind : {TinyImageModel::Clip, TinyImageModel::MobileClip}) {
    TempDir d;
    ASSERT_TRUE(testing::link_test_runtime(d.path()));
    ASSERT_TRUE(testing::write_tiny_image_model(d.path(), kind));
    auto clf = ImageClassifier::load(d.path(), tiny_taxonomy());
    ASSERT_TRUE(clf) << clf.error();
    const bool mobile = kind == TinyImageModel::MobileClip;
    EXPECT_EQ(clf->model, mobile ? MOBILECLIP2_S2.variant : CLIP_VIT_BASE_PATCH32.variant);
    EXPECT_EQ(std::holds_alternative<MobileClipBackend>(clf->backend), mobile);
    for (const Image& im : images) {
      auto r = clf->classify(im.img);
      ASSERT_TRUE(r) << r.error();
      // The winner's probability is far above 0.92; the others are below 0.02.
      EXPECT_EQ(r->signals,
                (std::vector<Signal>{Signal(im.winner, 0.92f, Stage::BImage, std::string("clip:") + im.winner)}))
          << im.name << (mobile ? " mobileclip" : " clip");
    }
  }
}

TEST_F(TinyImageModels, ClipLogitsTagsAndEmbedding) {
  auto clf = load_tiny(TinyImageModel::Clip);
  ASSERT_TRUE(clf) << clf.error();
  const auto& b = std::get<ClipBackend>(clf->backend);
  // Prompt ids padded with 49407 under mask 0: "red" is start, red, end.
  EXPECT_EQ(b.rows, 8u);
  EXPECT_EQ(b.cols, 6u);  // "a photo of red": start a photo of red end
  const std::size_t red_row = 3;
  EXPECT_EQ(b.input_ids[red_row * b.cols + 0], 49406);
  EXPECT_EQ(b.input_ids[red_row * b.cols + 2], 49407);
  EXPECT_EQ(b.input_ids[red_row * b.cols + 5], 49407);
  EXPECT_THAT(std::vector<std::int64_t>(b.attention_mask.begin() + red_row * b.cols,
                                        b.attention_mask.begin() + (red_row + 1) * b.cols),
              ElementsAre(1, 1, 1, 0, 0, 0));

  // red image: 10 per end token plus 10 per matching colour word
  auto lg = clf->logits(solid(50, 50, 255, 0, 0));
  ASSERT_TRUE(lg) << lg.error();
  const std::vector<float> want{20, 10, 10, 20, 10, 10, 10, 10};
  ASSERT_EQ(lg->first.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(lg->first[i], want[i], 1e-4) << i;
  // image_embeds, as the model gives it (not normalised): (r, g, b, 1)
  ASSERT_EQ(lg->second.size(), 4u);
  EXPECT_NEAR(lg->second[0], 1.0f, 1e-5);
  EXPECT_NEAR(lg->second[1], 0.0f, 1e-5);
  EXPECT_NEAR(lg->second[3], 1.0f, 1e-6);

  struct Case {
    const char* name;
    image::Image img;
    std::vector<std::string> tags;
  };
  // warm: sigma((20 - 10) / 10) = 0.73 kept; cool on red: 0.5 dropped; bare never
  for (const Case& c : {Case{"red", solid(9, 9, 255, 0, 0), {"warm"}}, Case{"blue", solid(9, 9, 0, 0, 255), {"cool"}},
                        Case{"green", solid(9, 9, 0, 255, 0), {}}}) {
    auto r = clf->classify(c.img);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->tags, c.tags) << c.name;
    EXPECT_EQ(r->embedding.size(), 4u);
  }
}

TEST_F(TinyImageModels, MobileClipLogitsAndUnitImageVector) {
  auto clf = load_tiny(TinyImageModel::MobileClip);
  ASSERT_TRUE(clf) << clf.error();
  const auto& b = std::get<MobileClipBackend>(clf->backend);
  EXPECT_EQ(b.dim, 4u);
  ASSERT_EQ(b.prompt_embeds.size(), 8u * 4u);
  auto lg = clf->logits(solid(100, 50, 255, 0, 0));
  ASSERT_TRUE(lg) << lg.error();
  // "a photo of red" is (1,0,0,1)/sqrt 2 against the image vector (1,0,0,0)
  const float r2 = 100.0f / std::sqrt(2.0f);
  const std::vector<float> want{r2, 0, 0, r2, 0, 0, 0, 0};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(lg->first[i], want[i], 1e-3) << i;
  EXPECT_THAT(lg->second, ElementsAre(1.0f, 0.0f, 0.0f, 0.0f));

  auto r = clf->classify(solid(100, 50, 255, 0, 0));
  ASSERT_TRUE(r);
  EXPECT_THAT(r->tags, ElementsAre("warm"));
  // A black image has no direction: every prompt scores 0, the categories tie.
  auto black = clf->classify(solid(20, 20, 0, 0, 0));
  ASSERT_TRUE(black) << black.error();
  ASSERT_EQ(black->signals.size(), 3u);
  for (const Signal& s : black->signals) EXPECT_NEAR(s.score, 1.0f / 3.0f, 1e-6);
  EXPECT_TRUE(black->tags.empty());
}

TEST_F(TinyImageModels, WithoutTagBankNoTagsEver) {
  use(TinyImageModel::Clip);
  Taxonomy t = tiny_taxonomy();
  t.image_tags.reset();
  auto clf = load(t);
  ASSERT_TRUE(clf) << clf.error();
  EXPECT_EQ(clf->threshold, 0.6f);
  EXPECT_EQ(clf->temperature, 10.0f);
  EXPECT_EQ(clf->background_start, clf->background_end);
  auto r = clf->classify(solid(9, 9, 255, 0, 0));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->tags.empty());
  EXPECT_EQ(r->signals.size(), 1u);
}

TEST_F(TinyImageModels, TaxonomyWithoutClipPrompts) {
  use(TinyImageModel::Clip);
  Taxonomy t = tiny_taxonomy();
  for (Category& c : t.categories)
    if (c.modality == Modality::Image) c.clip_prompts.clear();
  auto clf = load(t);
  ASSERT_FALSE(clf);
  EXPECT_EQ(clf.error(), "taxonomy has no clip_prompts");
}

TEST_F(TinyImageModels, PromptCacheExactBytes) {
  use(TinyImageModel::MobileClip);
  Taxonomy t = tiny_taxonomy();
  t.image_tags->tags = {{"warm", {"red"}}};
  t.image_tags->background_prompts = {"a photo"};
  auto clf = load(t);
  ASSERT_TRUE(clf) << clf.error();
  const std::string fp = blake3::hash_hex("a photo of red\na photo of green\na photo of blue\nred\na photo");
  // rows: (1,0,0,1)/sqrt2, (0,1,0,1)/sqrt2, (0,0,1,1)/sqrt2, (1,0,0,1)/sqrt2, (0,0,0,1)
  const std::string h = "0.70710677";
  EXPECT_EQ(testing::read_file(cache_path()), "{\"fingerprint\":\"" + fp +
                                                  "\",\"model\":\"mobileclip2-s2@fp16-vision\",\"dim\":4,\"embeds\":[" +
                                                  h + ",0.0,0.0," + h + ",0.0," + h + ",0.0," + h + ",0.0,0.0," + h +
                                                  "," + h + "," + h + ",0.0,0.0," + h + ",0.0,0.0,0.0,1.0]}");
  // Written through a temporary file that does not stay behind.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST_F(TinyImageModels, PromptCacheReusedWithoutTheTextEncoder) {
  use(TinyImageModel::MobileClip);
  const Taxonomy t = tiny_taxonomy();
  auto first = load(t);
  ASSERT_TRUE(first) << first.error();
  const std::string cached = testing::read_file(cache_path());
  const fs::path text_model = dir / MOBILECLIP2_S2.files[1].name;
  const fs::path tokenizer = dir / MOBILECLIP2_S2.files[2].name;

  // A text encoder and tokenizer that cannot load.
  testing::write_file(text_model, "not a model");
  testing::write_file(tokenizer, std::string(1000, 'x'));
  auto again = load(t);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->model, MOBILECLIP2_S2.variant);
  EXPECT_EQ(testing::read_file(cache_path()), cached);
  auto a = first->logits(solid(10, 10, 0, 0, 255));
  auto b = again->logits(solid(10, 10, 0, 0, 255));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->first, b->first);

  // One changed background prompt changes the fingerprint: the prompts are
  // embedded again, which now fails on the broken text encoder ...
  Taxonomy changed = t;
  changed.image_tags->background_prompts[1] = "a plain blue picture";
  auto broken = load(changed);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error(), HasSubstr("load " + text_model.string() + ": "));
  EXPECT_EQ(testing::read_file(cache_path()), cached);

  // ... and with a working one rewrites the cache for the new prompts.
  use(TinyImageModel::MobileClip);
  auto rebuilt = load(changed);
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  auto c = parse_prompt_cache(testing::read_file(cache_path()));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->fingerprint, prompt_fingerprint(build_prompt_list(changed).prompts));
  EXPECT_NE(c->fingerprint, parse_prompt_cache(cached)->fingerprint);
  ASSERT_EQ(c->embeds.size(), 8u * 4u);
  // the new last prompt: "a plain blue picture" = (0,0,1,1)/sqrt2
  EXPECT_FLOAT_EQ(c->embeds[7 * 4 + 2], 0.70710677f);
}

TEST_F(TinyImageModels, PromptCacheThatCannotServeIsRebuilt) {
  use(TinyImageModel::MobileClip);
  const Taxonomy t = tiny_taxonomy();
  const std::vector<std::string> prompts = build_prompt_list(t).prompts;
  const std::string fp = prompt_fingerprint(prompts);
  const std::string model(MOBILECLIP2_S2.variant);
  const std::size_t n = prompts.size();
  struct Case {
    const char* what;
    PromptCache cache;
    bool reused;
    std::size_t dim;
  };
  const std::vector<Case> cases = {
      {"dim 0", {fp, model, 0, std::vector<float>(n * 4, 0.5f)}, false, 4},
      {"one row short", {fp, model, 4, std::vector<float>((n - 1) * 4 + 3, 0.5f)}, false, 4},
      {"no rows", {fp, model, 4, {}}, false, 4},
      {"other model", {fp, "clip-vit-base-patch32@int8", 4, std::vector<float>(n * 4, 0.5f)}, false, 4},
      {"stale fingerprint", {std::string(64, '0'), model, 4, std::vector<float>(n * 4, 0.5f)}, false, 4},
      // another row length with a full row per prompt is used as it is
      {"dim 2", {fp, model, 2, std::vector<float>(n * 2, 0.5f)}, true, 2},
  };
  for (const Case& c : cases) {
    const std::string text = format_prompt_cache(c.cache);
    testing::write_file(cache_path(), text);
    auto clf = load(t);
    ASSERT_TRUE(clf) << c.what << ": " << clf.error();
    const auto& b = std::get<MobileClipBackend>(clf->backend);
    EXPECT_EQ(b.dim, c.dim) << c.what;
    EXPECT_EQ(testing::read_file(cache_path()) == text, c.reused) << c.what;
    auto r = clf->classify(solid(8, 8, 255, 0, 0));
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(r->signals.size(), c.reused ? 3u : 1u) << c.what;  // 0.5-rows tie
  }
  // Files that do not decode as a cache are rebuilt silently.
  for (const std::string& bad : {std::string("{"), std::string("\xff\xfe"), std::string()}) {
    testing::write_file(cache_path(), bad);
    auto clf = load(t);
    ASSERT_TRUE(clf) << clf.error();
    EXPECT_TRUE(parse_prompt_cache(testing::read_file(cache_path())));
  }
}

TEST_F(TinyImageModels, BrokenShapesAreErrorsNotReads) {
  struct Case {
    TinyImageModel kind;
    const char* load_error;      // nullptr: loads
    const char* classify_error;  // nullptr: classifies
  };
  const std::vector<Case> cases = {
      {TinyImageModel::ClipFewLogits, nullptr, "model gave 1 logits for 8 prompts"},
      {TinyImageModel::ClipNoLogits, nullptr, "model has no output named `logits_per_image`"},
      {TinyImageModel::MobileClipTextRank1, "unexpected text embed shape", nullptr},
      {TinyImageModel::MobileClipTextShort, "text embed output holds 4 values, too few for 8 prompts of 4", nullptr},
  };
  for (const Case& c : cases) {
    TempDir d;
    ASSERT_TRUE(testing::link_test_runtime(d.path()));
    ASSERT_TRUE(testing::write_tiny_image_model(d.path(), c.kind, /*padded=*/false));
    auto clf = ImageClassifier::load(d.path(), testing::tiny_image_spec(c.kind), tiny_taxonomy());
    if (c.load_error) {
      ASSERT_FALSE(clf);
      EXPECT_EQ(clf.error(), c.load_error);
      EXPECT_FALSE(fs::exists(d / IMAGE_PROMPT_CACHE_FILE));
      continue;
    }
    ASSERT_TRUE(clf) << clf.error();
    for (int i = 0; i < 2; ++i) {  // the classifier stays usable after an error
      auto r = clf->classify(solid(8, 8, 255, 0, 0));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.classify_error);
    }
  }
  // Without image_embeds the result simply has no embedding.
  TempDir d;
  ASSERT_TRUE(testing::link_test_runtime(d.path()));
  ASSERT_TRUE(testing::write_tiny_image_model(d.path(), TinyImageModel::ClipNoImageEmbeds, /*padded=*/false));
  auto clf = ImageClassifier::load(d.path(), CLIP_VIT_BASE_PATCH32, tiny_taxonomy());
  ASSERT_TRUE(clf) << clf.error();
  auto r = clf->classify(solid(8, 8, 255, 0, 0));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->embedding.empty());
  EXPECT_EQ(r->signals.size(), 1u);
}

TEST_F(TinyImageModels, MissingFilesGiveLoadErrors) {
  use(TinyImageModel::Clip);
  const fs::path tok = dir / CLIP_VIT_BASE_PATCH32.files[1].name;
  testing::write_file(tok, std::string(CLIP_VIT_BASE_PATCH32.files[1].min_size, '{'));
  auto clf = load(tiny_taxonomy());
  ASSERT_FALSE(clf);
  EXPECT_THAT(clf.error(), ::testing::StartsWith("load " + tok.string() + ": "));
}

}  // namespace
}  // namespace pruv
