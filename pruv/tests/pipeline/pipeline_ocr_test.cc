// The image path with OCR: the real OCR models through the real loading code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "ocr/glyphr.h"
#include "ocr/ocr.h"
#include "pipeline/pipeline.h"
#include "runtime/runtime.h"
#include "support/ocr_models.h"
#include "support/processor_time.h"
#include "support/render_text.h"
#include "support/stage_suite.h"
#include "support/tiny_models.h"

namespace pruv {
namespace {

namespace fs = std::filesystem;
using namespace ::testing;
using testing::TempDir;

std::string fixture_bytes(std::string_view name) {
  return testing::read_file(fs::path(TEST_SOURCE_DIR) / "fixtures/ocr" / name);
}

bool has_provenance(const ClassificationRecord& r, Stage stage, std::string_view signal, float score) {
  return std::any_of(r.provenance.begin(), r.provenance.end(),
                     [&](const Provenance& p) { return p.stage == stage && p.signal == signal && p.score == score; });
}

// One pipeline over the PP-OCR and fallback files (no text or image model).
struct OcrPipeline {
  static constexpr std::string_view files[] = {"ppocrv6-det.onnx", "ppocrv6-rec.onnx", "ppocrv6-keys.txt",
                                               "glyphr-text-detection.mdlx", "glyphr-text-recognition.mdlx"};
  static constexpr bool runtime = true;
  static std::expected<Pipeline, std::string> load(const fs::path& dir) {
    PipelineOptions o;
    o.models_dir = dir;
    Pipeline p = Pipeline::create(o);
    if (!p.ocr) return std::unexpected(::testing::PrintToString(p.warnings));
    return p;
  }
};

// One pipeline over the fallback engine's files alone.
struct FallbackPipeline {
  static constexpr std::string_view files[] = {"glyphr-text-detection.mdlx", "glyphr-text-recognition.mdlx"};
  static constexpr bool runtime = true;
  static std::expected<Pipeline, std::string> load(const fs::path& dir) { return OcrPipeline::load(dir); }
};
using PipelineOcrFallback = testing::StageSuite<Pipeline, FallbackPipeline>;

class PipelineOcr : public testing::StageSuite<Pipeline, OcrPipeline> {
 protected:
  static ClassificationRecord classify_image(std::string bytes) {
    return stage().classify(InputItem{std::move(bytes), SourceKind::Image});
  }
};

TEST_F(PipelineOcr, LoadsPpOcrWithoutOcrWarning) {
  EXPECT_EQ(stage().ocr_model, "ppocrv6-mobile@small");
  EXPECT_THAT(stage().warnings, ElementsAre("text model not downloaded (run `pruv models download`)",
                                            "image model not downloaded (run `pruv models download`)"));
}

TEST_F(PipelineOcr, ReceiptImageIsClassifiedFromItsText) {
  ::testing::internal::CaptureStderr();
  ClassificationRecord r = classify_image(fixture_bytes("receipt.png"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(r.category.primary, "receipt");
  ASSERT_GE(r.provenance.size(), 2u);
  // The metadata vote first, then the OCR votes, then the text path's votes.
  EXPECT_EQ(r.provenance[1].stage, Stage::AImage);
  EXPECT_EQ(r.provenance[1].signal, "ocr:receipt_keywords");
  EXPECT_EQ(r.provenance[1].score, 0.6f);
  ASSERT_TRUE(r.extracted_text.has_value());
  EXPECT_THAT(*r.extracted_text, HasSubstr("TOTAL"));
  EXPECT_THAT(*r.extracted_text, HasSubstr("10.63"));
  EXPECT_EQ(r.preview, r.extracted_text->substr(0, r.extracted_text->find('\n')));
  EXPECT_EQ(r.model_versions, (ModelVersions{{"ocr", "ppocrv6-mobile@small"}}));
  EXPECT_GT(r.timing_ms.ocr, 0u);
  EXPECT_EQ(r.mime, "image/png");
}

TEST_F(PipelineOcr, SecretReadFromAnImageIsRedactedEverywhere) {
  // A colon keeps a word boundary before the key (the model drops the blanks
  // between the words of one box).
  auto img = testing::render_text({{30, 50, "aws access key"}, {30, 110, "id: AKIAIOSFODNN7EXAMPLE"}}, 480, 150);
  ASSERT_TRUE(img) << img.error();
  ::testing::internal::CaptureStderr();
  ClassificationRecord r = classify_image(testing::png_bytes(*img));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.extracted_text.has_value());
  EXPECT_THAT(*r.extracted_text, HasSubstr("AKIA\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 ["));
  EXPECT_THAT(*r.extracted_text, Not(HasSubstr("AKIAIOSFODNN7EXAMPLE")));
  EXPECT_THAT(r.preview, Not(HasSubstr("AKIAIOSFODNN7EXAMPLE")));
  EXPECT_THAT(err, Not(HasSubstr("IOSFODNN7")));
  ASSERT_FALSE(r.entities.empty());
  EXPECT_EQ(r.entities.back().type, EntityType::Secret);
  EXPECT_EQ(r.category.primary, "api_key");
}

TEST_F(PipelineOcr, RecognisedTextVotesAtHalfWeight) {
  // A bare six-digit code: the text rule's 0.65 becomes 0.325 on recognised text.
  auto img = testing::render_text({{40, 60, "482913"}}, 240, 90, 32.0f);
  ASSERT_TRUE(img) << img.error();
  ClassificationRecord r = classify_image(testing::png_bytes(*img));
  ASSERT_EQ(r.extracted_text, "482913");
  EXPECT_TRUE(has_provenance(r, Stage::AText, "rule:otp_bare", 0.325f)) << r.to_json(true);
}

TEST_F(PipelineOcr, PageWithoutTextKeepsOnlyTheMetadataVote) {
  ClassificationRecord r = classify_image(testing::png_bytes(testing::grey_image(320, 240, 255)));
  EXPECT_FALSE(r.extracted_text.has_value());
  EXPECT_EQ(r.preview, "");
  for (const Provenance& p : r.provenance) EXPECT_FALSE(p.signal.starts_with("ocr")) << p.signal;
  EXPECT_EQ(r.model_versions, (ModelVersions{{"ocr", "ppocrv6-mobile@small"}}));
}

TEST_F(PipelineOcr, OddImagesAreSafe) {
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{1, 1}, {32768, 1}, {1, 32768}}) {
    ClassificationRecord r = classify_image(testing::png_bytes(testing::grey_image(w, h, 0)));
    EXPECT_FALSE(r.extracted_text.has_value()) << w << "x" << h;
  }
}

TEST(PipelineOcrFailure, RecognitionErrorBecomesAVote) {
  TempDir tmp;
  auto made = testing::run_program("/usr/bin/python3",
                                   {TEST_SOURCE_DIR "/support/make_ocr_shape_models.py", tmp.path().string()});
  ASSERT_EQ(made.status, 0) << made.output;
  ASSERT_TRUE(testing::link_test_runtime(tmp.path()));
  PipelineOptions o;
  o.models_dir = tmp.path();
  Pipeline p = Pipeline::create(o);
  ASSERT_EQ(p.ocr, nullptr);
  // No stage of this folder runs on the runtime, so the pipeline did not load it.
  ASSERT_TRUE(runtime_init(false, tmp.path()));
  auto det = open_ppocr_model(tmp / "det-rank3.onnx");
  ASSERT_TRUE(det) << det.error();
  PpOcrEngine broken;
  broken.det = std::move(*det);
  p.ocr = std::make_shared<const OcrEngine>(OcrEngine{std::move(broken), "ppocrv6-mobile@small"});
  p.ocr_model = "ppocrv6-mobile@small";

  ClassificationRecord r =
      p.classify(InputItem{testing::png_bytes(testing::grey_image(64, 48, 255)), SourceKind::Image});
  auto it = std::find_if(r.provenance.begin(), r.provenance.end(),
                         [](const Provenance& e) { return e.signal.starts_with("ocr_error:"); });
  ASSERT_NE(it, r.provenance.end());
  EXPECT_EQ(it->stage, Stage::AImage);
  EXPECT_EQ(it->score, 0.0f);
  EXPECT_EQ(it->signal, "ocr_error:detection output [1, 64, 64] with 4096 values does not hold a [1, 1, h, w] map");
  EXPECT_FALSE(r.extracted_text.has_value());
}

TEST(PipelineOcrLoading, WarningsAndFallback) {
  // Fallback files that do not load: the OCR warning.
  {
    TempDir dir;
    dir.write("glyphr-text-detection.mdlx", std::string(1'000'000, 'x'));
    dir.write("glyphr-text-recognition.mdlx", std::string(1'000'000, 'x'));
    ASSERT_TRUE(testing::link_test_runtime(dir.path()));
    PipelineOptions o;
    o.models_dir = dir.path();
    Pipeline p = Pipeline::create(o);
    EXPECT_EQ(p.ocr, nullptr);
    EXPECT_EQ(p.warnings.back(), "ocr unavailable: load " + (dir / "glyphr-text-detection.mdlx").string() +
                                     ": not a text-detection model (bad component table)");
  }
  // PP-OCR incomplete and no fallback files: not downloaded.
  {
    TempDir dir;
    ASSERT_TRUE(testing::link_ocr_files(dir.path(), {"ppocrv6-det.onnx", "ppocrv6-rec.onnx"}));
    PipelineOptions o;
    o.models_dir = dir.path();
    Pipeline p = Pipeline::create(o);
    EXPECT_EQ(p.ocr, nullptr);
    EXPECT_EQ(p.warnings.back(), "ocr models not downloaded (run `pruv models download`)");
    // OCR off: no OCR warning at all.
    o.ocr = false;
    Pipeline off = Pipeline::create(o);
    for (const std::string& w : off.warnings) EXPECT_THAT(w, Not(HasSubstr("ocr")));
  }
}

TEST_F(PipelineOcrFallback, ReceiptWithTheFallbackEngineOnly) {
  const Pipeline& p = stage();
  ClassificationRecord r = p.classify(InputItem{fixture_bytes("receipt3.png"), SourceKind::Image});
  EXPECT_EQ(r.category.primary, "receipt");
  EXPECT_TRUE(has_provenance(r, Stage::AImage, "ocr:receipt_keywords", 0.6f));
  ASSERT_TRUE(r.extracted_text.has_value());
  EXPECT_THAT(*r.extracted_text, HasSubstr("TOTAL"));
  EXPECT_EQ(r.model_versions, (ModelVersions{{"ocr", "glyphr-2024"}}));
}

// A page's time budget set for a test, and the one by page size again after it.
class PageTimeLimit {
 public:
  explicit PageTimeLimit(std::chrono::milliseconds budget) { glyphr::testing::set_time_budget(budget); }
  ~PageTimeLimit() { glyphr::testing::set_time_budget(std::nullopt); }
  PageTimeLimit(const PageTimeLimit&) = delete;
  PageTimeLimit& operator=(const PageTimeLimit&) = delete;
};

// Lines of "SG.SG.SG..." in a mono face at 18 px, 36 px apart: the engine
// library's layout analysis (its search for tables) runs for minutes on
// such a page, and no deadline reaches it; it held a whole batch.  The
// page is read in a child process stopped at its processor limit, a little
// over the page's budget: with a budget of 100 ms the item's OCR error is
// the time limit, and the reading used a few seconds of processor time
// where it used minutes.
TEST_F(PipelineOcrFallback, PageThatStallsTheLayoutStopsAtItsTimeLimit) {
  std::vector<testing::TextRow> rows;
  std::string sg;
  while (sg.size() < 200) sg += "SG.";
  for (int baseline = 36; baseline < 1000; baseline += 36) rows.push_back({10, baseline, sg});
  auto page = testing::render_text(rows, 2000, 1000, 18.0f, testing::kMonoFont);
  ASSERT_TRUE(page) << page.error();
  const std::string png = testing::png_bytes(*page);
  const Pipeline& p = stage();
  const PageTimeLimit limit(std::chrono::milliseconds(100));
  const double start = testing::processor_seconds();
  ClassificationRecord r = p.classify(InputItem{png, SourceKind::Image});
  const double used = testing::processor_seconds() - start;
  const auto error =
      std::ranges::find_if(r.provenance, [](const Provenance& e) { return e.signal.starts_with("ocr_error:"); });
  ASSERT_NE(error, r.provenance.end()) << r.to_json(false);
  EXPECT_THAT(error->signal, HasSubstr(": stopped at the time limit of 100 ms for a page of this size"));
  EXPECT_FALSE(r.extracted_text.has_value());
  EXPECT_LT(used, 10.0);
}

// The engine's time limit per page, lifted while a test reads wide token
// screenshots: the limit is processor time, and a loaded machine running a
// sanitizer build must not turn these tests into tests of it.
class NoPageTimeLimit {
 public:
  NoPageTimeLimit() { glyphr::testing::set_time_budget(std::chrono::minutes(10)); }
  ~NoPageTimeLimit() { glyphr::testing::set_time_budget(std::nullopt); }
  NoPageTimeLimit(const NoPageTimeLimit&) = delete;
  NoPageTimeLimit& operator=(const NoPageTimeLimit&) = delete;
};

// A record of an image that shows `prefix` + `body`: no six characters of
// the body in a row stand anywhere in it, and the token is a secret.
void expect_token_masked(const ClassificationRecord& r, std::string_view prefix, std::string_view body) {
  const std::string json = r.to_json(false);
  for (std::size_t i = 0; i + 6 <= body.size(); ++i) {
    const std::string_view run = body.substr(i, 6);
    if (run.find_first_of("_-") == std::string_view::npos) {
      EXPECT_THAT(json, Not(HasSubstr(std::string(run)))) << json;
    }
  }
  ASSERT_TRUE(r.extracted_text.has_value());
  EXPECT_THAT(*r.extracted_text, HasSubstr("deploy notes"));
  EXPECT_THAT(*r.extracted_text, HasSubstr(std::string(prefix.substr(0, 4))));
  EXPECT_TRUE(std::ranges::any_of(r.entities, [](const Entity& e) { return e.type == EntityType::Secret; })) << json;
  EXPECT_EQ(r.category.primary, "api_key");
}

// Tokens of the secret catalogue in a screenshot, on white and on a dark
// panel, read by the fallback engine: the token patterns need every
// character, the underscores included, and a token read as "ghp R8x2..." or
// "sk live 4eC3..." stands in clear in the extracted text.  The Stripe keys
// are cases a local threshold read without their underscores.
TEST_F(PipelineOcrFallback, TokenWithAnUnderscoreReadFromAnImageIsMasked) {
  const Pipeline& p = stage();
  const NoPageTimeLimit unlimited;
  const std::string github = "R8x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4aE";  // 36 characters
  const std::string stripe = "4eC39HqLyjWDarjtT1zdp7dc";
  struct Case {
    const char* prefix;
    const std::string& body;
    float px;
    const char* font;
    bool dark;  // light text on a dark panel
  };
  // In DejaVu Serif the recogniser reads the underscores as word spaces.
  const char* serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
  const Case cases[] = {{"ghp_", github, 17.0f, testing::kTextFont, false},
                        {"ghp_", github, 19.0f, testing::kTextFont, false},
                        {"ghp_", github, 21.0f, testing::kTextFont, false},
                        {"ghp_", github, 17.0f, testing::kTextFont, true},
                        {"ghp_", github, 19.0f, testing::kMonoFont, true},
                        {"sk_live_", stripe, 18.0f, testing::kTextFont, false},
                        {"sk_live_", stripe, 28.0f, testing::kTextFont, false},
                        {"sk_live_", stripe, 24.0f, testing::kMonoFont, true},
                        {"sk_live_", stripe, 24.0f, serif, false},
                        {"sk_live_", stripe, 30.0f, serif, false}};
  for (const auto& [prefix, body, px, font, dark] : cases) {
    const std::string token = prefix + body;
    SCOPED_TRACE(token + " at " + std::to_string(px) + " px in " + font + (dark ? " on a dark panel" : ""));
    auto img =
        testing::render_text({{30, static_cast<int>(2 * px), "deploy notes"}, {30, static_cast<int>(4 * px), token}},
                             static_cast<std::uint32_t>(30 * px), static_cast<std::uint32_t>(5 * px), px, font);
    ASSERT_TRUE(img) << img.error();
    if (dark) testing::recolour(*img, {225, 225, 225}, {30, 30, 30});
    expect_token_masked(p.classify(InputItem{testing::png_bytes(*img), SourceKind::Image}), prefix, body);
  }
}

// Tokens that the fallback engine reads with word spaces inside them (where
// a narrow glyph leaves a wide gap, around an underscore or a dash) or with
// the underscores of their prefix read as spaces: each is joined again and
// masked whole.
TEST_F(PipelineOcrFallback, TokenTheReadingSplitsAtWordSpacesIsMasked) {
  const Pipeline& p = stage();
  const NoPageTimeLimit unlimited;
  const char* serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
  const testing::Rgb black{0, 0, 0}, white{255, 255, 255}, light{225, 225, 225}, dark{30, 30, 30};
  const testing::Rgb on_grey{20, 20, 20}, grey{215, 215, 215}, on_green{255, 255, 255}, green{40, 150, 80};
  struct Case {
    const char* prefix;
    const char* body;
    float px;
    const char* font;
    testing::Rgb ink, paper;
  };
  const Case cases[] = {
      // "...cD5 fH7 jK2sX4aE", "...yB3 cD5fH7j K2sX4aE"
      {"ghp_", "R8x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4aE", 26.0f, testing::kMonoFont, light, dark},
      {"ghp_", "R8x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4aE", 16.0f, testing::kMonoFont, on_green, green},
      // "ghp_ R8x2..."
      {"ghp_", "R8x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4aE", 22.0f, serif, black, white},
      // "github _pat_11...Q7 rS9tU2vW5xY8zA1bC 4dE6fG9hJ 2kLSmN8pQ1rs 4tU7VW9xY 2zA5bC8dE1fG"
      {"github_pat_", "11ABCDE2Y0aBcDeFgHiJkL_mN4pQ7rS9tU2vW5xY8zA1bC4dE6fG9hJ2kL5mN8pQ1rS4tU7vW9xY2zA5bC8dE1fG", 20.0f,
       testing::kMonoFont, black, white},
      // "xoxb- 263594206564 - 2343525234524 -GbQSmNvR8sT 2wX4yZ7aC9dF1"
      {"xoxb-", "263594206564-2343525234524-GbQ5mNvR8sT2wX4yZ7aC9dF1", 20.0f, testing::kMonoFont, black, white},
      // "glpat -Xy9ZkQ2mN7pR4s T8vW3a"
      {"glpat-", "Xy9ZkQ2mN7pR4sT8vW3a", 20.0f, testing::kMonoFont, black, white},
      // "sk_ live_4eC3...", "sk live 4eC39HqLyjWDarjtTlzdp7de"
      {"sk_live_", "4eC39HqLyjWDarjtT1zdp7dc", 28.0f, testing::kMonoFont, on_grey, grey},
      {"sk_live_", "4eC39HqLyjWDarjtT1zdp7dc", 16.0f, serif, black, white},
  };
  for (const Case& c : cases) {
    const std::string token = std::string(c.prefix) + c.body;
    SCOPED_TRACE(token + " at " + std::to_string(c.px) + " px in " + c.font);
    const auto width = static_cast<std::uint32_t>(0.75f * c.px * static_cast<float>(token.size() + 6));
    auto img = testing::render_text(
        {{20, static_cast<int>(2 * c.px), "deploy notes"}, {20, static_cast<int>(4 * c.px), "token: " + token}}, width,
        static_cast<std::uint32_t>(5 * c.px), c.px, c.font);
    ASSERT_TRUE(img) << img.error();
    testing::recolour(*img, c.ink, c.paper);
    expect_token_masked(p.classify(InputItem{testing::png_bytes(*img), SourceKind::Image}), c.prefix, c.body);
  }
}

// Underlined words stay separate words: the underline under their gap is no
// underscore.
TEST_F(PipelineOcrFallback, UnderlinedWordsStaySeparateWords) {
  const Pipeline& p = stage();
  for (const char* font : {testing::kTextFont, "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"}) {
    for (const float px : {20.0f, 26.0f}) {
      SCOPED_TRACE(std::string(font) + " at " + std::to_string(px) + " px");
      const int x = 20, y = static_cast<int>(2 * px);
      auto img = testing::render_text({{x, y, "see the release notes"}}, static_cast<std::uint32_t>(20 * px),
                                      static_cast<std::uint32_t>(4 * px), px, font);
      ASSERT_TRUE(img) << img.error();
      // The words' ink, column by column, finds where "release notes" starts
      // and ends: after the second word space.
      auto column_inked = [&](int cx) {
        for (std::uint32_t cy = 0; cy < img->height; ++cy) {
          if (img->pixels8[(cy * img->width + static_cast<std::uint32_t>(cx)) * 3] < 128) return true;
        }
        return false;
      };
      std::vector<std::pair<int, int>> words;  // first and last inked column
      int blank = 0;
      for (int cx = 0; cx < static_cast<int>(img->width); ++cx) {
        if (!column_inked(cx)) {
          ++blank;
          continue;
        }
        if (words.empty() || blank >= static_cast<int>(px / 5)) words.push_back({cx, cx});
        words.back().second = cx;
        blank = 0;
      }
      ASSERT_EQ(words.size(), 4u);
      // The underline: just below the baseline, from "release" to the end of "notes".
      const int line_y = y + std::max(2, static_cast<int>(px / 10));
      for (int ly = line_y; ly < line_y + std::max(1, static_cast<int>(px / 14)); ++ly) {
        for (int cx = words[2].first; cx <= words[3].second; ++cx) {
          std::uint8_t* at =
              &img->pixels8[(static_cast<std::uint32_t>(ly) * img->width + static_cast<std::uint32_t>(cx)) * 3];
          at[0] = at[1] = at[2] = 0;
        }
      }
      ClassificationRecord r = p.classify(InputItem{testing::png_bytes(*img), SourceKind::Image});
      ASSERT_TRUE(r.extracted_text.has_value());
      EXPECT_THAT(*r.extracted_text, HasSubstr("release notes"));
      EXPECT_THAT(*r.extracted_text, Not(HasSubstr("_")));
    }
  }
}


// Images read by the fallback engine: a receipt heading and a slide whose
// words start like token prefixes keep their text and hold no secret; a
// token wrapped over the lines of a chat bubble is masked whole.
TEST_F(PipelineOcrFallback, ImageSecretsNeedTokensAndTokensWrappedOverLinesAreMasked) {
  const Pipeline& p = stage();
  const NoPageTimeLimit unlimited;
  auto secrets = [](const ClassificationRecord& r) {
    return std::ranges::count_if(r.entities, [](const Entity& e) { return e.type == EntityType::Secret; });
  };
  auto read = [&](const std::vector<std::string>& lines, float px) {
    std::vector<testing::TextRow> rows;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      rows.push_back({20, static_cast<int>(px * (2.0f + 1.5f * static_cast<float>(i))), lines[i]});
      longest = std::max(longest, lines[i].size());
    }
    auto img = testing::render_text(rows, static_cast<std::uint32_t>(0.75f * px * static_cast<float>(longest + 4)),
                                    static_cast<std::uint32_t>(px * (3.0f + 1.5f * static_cast<float>(lines.size()))),
                                    px, testing::kMonoFont);
    EXPECT_TRUE(img) << img.error();
    return p.classify(InputItem{img ? testing::png_bytes(*img) : std::string(), SourceKind::Image});
  };
  for (const std::vector<std::string>& ordinary :
       {std::vector<std::string>{"ASIA MARKET 24 HOUR STORE", "TOTAL 12.99"},
        std::vector<std::string>{"We run the sk live demo for", "the 2 new apps on Friday."}}) {
    const ClassificationRecord r = read(ordinary, 22.0f);
    SCOPED_TRACE(ordinary[0]);
    EXPECT_EQ(secrets(r), 0) << r.to_json(false);
    ASSERT_TRUE(r.extracted_text.has_value());
    EXPECT_THAT(*r.extracted_text, Not(HasSubstr("\xe2\x80\xa2")));
  }
  const std::string pat = "11ABCDE2Y0aBcDeFgHiJkL_mN4pQ7rS9tU2vW5xY8zA1bC4dE6fG9hJ2kL5mN8pQ1rS4tU7vW9xY2zA5bC8dE1fG";
  const std::string token = "github_pat_" + pat;
  std::vector<std::string> chat = {"deploy notes"};
  for (std::size_t at = 0; at < token.size(); at += 26) chat.push_back(token.substr(at, 26));
  chat.emplace_back("thanks!");
  const ClassificationRecord wrapped = read(chat, 22.0f);
  expect_token_masked(wrapped, "github_pat_", pat);
}

}  // namespace
}  // namespace pruv
