// The enrichment step of the image path on tiny generated Florence-2 models,
// loaded by the pipeline itself from a models directory where they count as
// present: the sensitivity gate, the caption's redaction, the joins with the
// recognised text, object names as tags and the provenance notes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "image/image.h"
#include "pipeline/pipeline.h"
#include "stage_b/florence2/florence.h"
#include "support/stage_suite.h"
#include "support/tiny_florence.h"
#include "support/tiny_models.h"
#include "taxonomy/tags.h"

namespace pruv {
namespace {

namespace fs = std::filesystem;
using namespace ::testing;
using testing::TempDir;

const std::string kSecret(testing::TINY_FLORENCE_SECRET);
const std::string kRedactedSecretCaption =
    "The key AKIA\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 [aws_access_key] is shown.";

image::Image red() { return testing::solid_image(40, 30, 220, 20, 30); }
image::Image blue() { return testing::solid_image(40, 30, 15, 25, 230); }

bool has_note(const std::vector<Provenance>& list, const std::string& signal) {
  return std::any_of(list.begin(), list.end(), [&](const Provenance& p) {
    return p.signal == signal && p.stage == Stage::BImage && p.score == 0.0f;
  });
}

// The pipeline over the padded tiny Florence-2 models, with enrichment on.
struct EnrichingPipeline {
  static constexpr std::array<std::string_view, 0> files{};
  static constexpr bool runtime = true;
  static std::expected<Pipeline, std::string> load(const fs::path& dir) {
    if (auto made = testing::write_tiny_florence(dir, /*padded=*/true); !made) return std::unexpected(made.error());
    PipelineOptions o;
    o.models_dir = dir;
    o.enrich = true;
    Pipeline p = Pipeline::create(o);
    if (p.enrichment == nullptr) return std::unexpected(::testing::PrintToString(p.warnings));
    return p;
  }
};

class EnrichmentTest : public testing::StageSuite<Pipeline, EnrichingPipeline> {
 protected:
  // The loaded pipeline with other enrichment options.
  static Pipeline with(EnrichDetail detail, bool objects) {
    Pipeline p = stage();
    p.options.enrich_detail = detail;
    p.options.enrich_objects = objects;
    return p;
  }

  // What the image path holds after OCR has recognised `text` (when given):
  // the recognised text as extracted text and the text path's findings in it.
  static ItemState after_recognised_text(const Pipeline& p, std::optional<std::string> text) {
    ItemState state;
    state.is_image = true;
    if (text) {
      state.extracted_text = *text;
      p.classify_text(*text, 0.5f, false, state);
      state.extracted_secrets = state.secrets;
    }
    return state;
  }

  static ClassificationRecord classify_png(const Pipeline& p, std::string png) {
    return p.classify(InputItem{std::move(png), SourceKind::Image});
  }
};

TEST_F(EnrichmentTest, LoadedWhenPresentAndRequested) {
  EXPECT_EQ(stage().enrichment_model, "florence-2-base@mixed-int8");
  for (const std::string& w : stage().warnings) EXPECT_THAT(w, Not(HasSubstr("enrichment")));
  // Without --enrich the files are not even looked at.
  PipelineOptions o;
  o.models_dir = dir_->path();
  Pipeline plain = Pipeline::create(o);
  EXPECT_EQ(plain.enrichment, nullptr);
  EXPECT_EQ(plain.enrichment_model, "");
}

TEST_F(EnrichmentTest, FailedLoadIsAWarningAndTheStageStaysAbsent) {
  TempDir d;
  ASSERT_TRUE(testing::write_tiny_florence(d.path(), /*padded=*/true));
  ASSERT_TRUE(testing::link_test_runtime(d.path()));
  const fs::path decoder = d / "florence2-decoder-merged.int8.onnx";
  testing::write_sparse_file(decoder, 90'000'000);  // present by size, not a model
  PipelineOptions o;
  o.models_dir = d.path();
  o.enrich = true;
  Pipeline p = Pipeline::create(o);
  EXPECT_EQ(p.enrichment, nullptr);
  EXPECT_EQ(p.enrichment_model, "");
  const std::string prefix = "enrichment model unavailable: load " + decoder.string() + ": ";
  EXPECT_EQ(
      std::count_if(p.warnings.begin(), p.warnings.end(), [&](const std::string& w) { return w.starts_with(prefix); }),
      1)
      << ::testing::PrintToString(p.warnings);
  ClassificationRecord r = classify_png(p, testing::solid_png(32, 32, 220, 20, 30));
  EXPECT_FALSE(r.caption.has_value());
  EXPECT_FALSE(r.model_versions.contains("vlm"));
}

TEST_F(EnrichmentTest, SensitivityGateOverTheRecognisedText) {
  struct Case {
    const char* text;
    bool skipped;
  };
  const Case cases[] = {
      {"Card 4111 1111 1111 1111 exp 12/29", true},   {"Write to jane.doe@example.com today", true},
      {"IBAN DE89370400440532013000 for rent", true}, {"aws key AKIAIOSFODNN7EXAMPLE in the config", true},
      {"Server at 192.168.10.20 is up again", false}, {"Lunch menu: soup and bread", false},
  };
  const Pipeline p = with(EnrichDetail::Standard, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ItemState state = after_recognised_text(p, std::string(c.text));
    const std::vector<Entity> entities_before = state.entities;
    p.enrich_image(red(), state);
    EXPECT_EQ(has_note(state.provenance_extra, "enrichment_skipped:sensitive"), c.skipped);
    EXPECT_EQ(state.caption.has_value(), !c.skipped);
    if (c.skipped) {
      EXPECT_EQ(state.provenance_extra.size(), 1u);
      EXPECT_EQ(state.extracted_text, std::string(c.text));
      EXPECT_THAT(state.extra_tags, IsEmpty());
      EXPECT_EQ(state.timing.enrichment, 0u);
    } else {
      EXPECT_EQ(state.caption, "The image shows a red square.");
      EXPECT_EQ(state.extracted_text, std::string(c.text) + "\n\nThe image shows a red square.");
      EXPECT_THAT(state.extra_tags, ElementsAre("car", "person"));
      EXPECT_TRUE(has_note(state.provenance_extra, "florence_caption"));
    }
    EXPECT_EQ(state.entities, entities_before);
  }
}

TEST_F(EnrichmentTest, CaptionJoinsAndRedaction) {
  struct Case {
    const char* name;
    image::Image picture;
    EnrichDetail detail;
    std::optional<std::string> recognised;
    std::optional<std::string> caption;
    std::optional<std::string> extracted;
  };
  const Case cases[] = {
      {"caption alone", red(), EnrichDetail::Brief, std::nullopt, "A red square", "A red square"},
      {"recognised text first", red(), EnrichDetail::Brief, "OPEN 9-5\nClosed Sunday", "A red square",
       "OPEN 9-5\nClosed Sunday\n\nA red square"},
      {"secret caption alone", blue(), EnrichDetail::Full, std::nullopt, kRedactedSecretCaption,
       kRedactedSecretCaption},
      {"secret caption after text", blue(), EnrichDetail::Full, "Server 10.0.0.7 room B", kRedactedSecretCaption,
       "Server 10.0.0.7 room B\n\n" + kRedactedSecretCaption},
      {"empty caption", blue(), EnrichDetail::Standard, "Server 10.0.0.7 room B", std::nullopt,
       "Server 10.0.0.7 room B"},
      {"empty caption, no text", blue(), EnrichDetail::Brief, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pipeline p = with(c.detail, false);
    ItemState state = after_recognised_text(p, c.recognised);
    const std::vector<Entity> entities_before = state.entities;
    const std::vector<SecretHit> secrets_before = state.secrets;
    p.enrich_image(c.picture, state);
    EXPECT_EQ(state.caption, c.caption);
    EXPECT_EQ(state.extracted_text, c.extracted);
    EXPECT_EQ(has_note(state.provenance_extra, "florence_caption"), c.caption.has_value());
    EXPECT_FALSE(has_note(state.provenance_extra, "enrichment_skipped:sensitive"));
    // The caption's secret adds no entity and no secret hit.
    EXPECT_EQ(state.entities, entities_before);
    EXPECT_EQ(state.secrets.size(), secrets_before.size());
    EXPECT_EQ(state.extracted_secrets.size(), secrets_before.size());
    EXPECT_THAT(state.extra_tags, IsEmpty());
  }
}

TEST_F(EnrichmentTest, ObjectNamesBecomeTagsEvenWithoutACaption) {
  const Pipeline p = with(EnrichDetail::Standard, true);
  ClassificationRecord r = classify_png(p, testing::solid_png(32, 32, 15, 25, 230));
  EXPECT_FALSE(r.caption.has_value());
  EXPECT_FALSE(r.extracted_text.has_value());
  EXPECT_FALSE(has_note(r.provenance, "florence_caption"));
  for (const char* name : {"traffic light", "<od>bus"}) {
    const std::string tag = normalize_tag(name);
    ASSERT_FALSE(tag.empty()) << name;
    EXPECT_THAT(r.ombry_tags, Contains(tag));
    EXPECT_THAT(r.provenance, Contains(Provenance(Stage::CFusion, "extra_tag:" + tag, 0.0f)));
  }
  EXPECT_EQ(r.model_versions.at("vlm"), "florence-2-base@mixed-int8");

  // Without object names requested, no object tags.
  ClassificationRecord plain =
      classify_png(with(EnrichDetail::Standard, false), testing::solid_png(32, 32, 220, 20, 30));
  EXPECT_THAT(plain.ombry_tags, Not(Contains("car")));
  EXPECT_EQ(plain.caption, "The image shows a red square.");
}

TEST_F(EnrichmentTest, RecordOfACaptionedImage) {
  const Pipeline p = with(EnrichDetail::Full, true);
  ClassificationRecord r = classify_png(p, testing::solid_png(48, 32, 220, 20, 30));
  EXPECT_EQ(r.caption, "The image shows a red square. It is plain.");
  EXPECT_EQ(r.extracted_text, "The image shows a red square. It is plain.");
  EXPECT_EQ(r.preview, "The image shows a red square. It is plain.");
  EXPECT_THAT(r.ombry_tags, Contains("car"));
  EXPECT_THAT(r.ombry_tags, Contains("person"));
  EXPECT_EQ(r.model_versions, (ModelVersions{{"vlm", "florence-2-base@mixed-int8"}}));
  // The enrichment note comes last, after the extra-tag entries.
  ASSERT_FALSE(r.provenance.empty());
  EXPECT_EQ(r.provenance.back(), Provenance(Stage::BImage, "florence_caption", 0.0f));
}

TEST_F(EnrichmentTest, SecretCaptionNeverReachesTheRecordUnredacted) {
  const Pipeline p = with(EnrichDetail::Full, true);
  ClassificationRecord r = classify_png(p, testing::solid_png(32, 32, 15, 25, 230));
  EXPECT_EQ(r.caption, kRedactedSecretCaption);
  EXPECT_EQ(r.extracted_text, kRedactedSecretCaption);
  EXPECT_EQ(r.preview, kRedactedSecretCaption);
  EXPECT_THAT(r.entities, IsEmpty());
  EXPECT_THAT(r.labels, IsEmpty());
  for (bool compact : {true, false}) {
    const std::string json = r.to_json(compact);
    EXPECT_THAT(json, Not(HasSubstr(kSecret)));
    EXPECT_THAT(json, HasSubstr("[aws_access_key]"));
  }
}

TEST_F(EnrichmentTest, FailureBecomesANoteAndTheItemStillClassifies) {
  TempDir broken;
  ASSERT_TRUE(testing::write_tiny_florence(broken.path(), false, testing::TinyFlorence::LogitsRank2));
  auto f = Florence::load(broken.path(), false);
  ASSERT_TRUE(f) << f.error();
  Pipeline p = with(EnrichDetail::Brief, true);
  p.enrichment = std::make_shared<const Florence>(std::move(*f));
  ClassificationRecord r = classify_png(p, testing::solid_png(32, 32, 220, 20, 30));
  EXPECT_FALSE(r.caption.has_value());
  EXPECT_THAT(r.ombry_tags, Not(Contains("car")));
  EXPECT_TRUE(has_note(r.provenance, "enrichment_error:logits has 2 dimensions, expected [1, t, V]"));
  EXPECT_EQ(r.model_versions.at("vlm"), "florence-2-base@mixed-int8");
}

TEST_F(EnrichmentTest, UndecodableImageGetsNoEnrichment) {
  ClassificationRecord r = classify_png(stage(), "\x89PNG\r\n\x1a\n broken");
  EXPECT_FALSE(r.caption.has_value());
  for (const Provenance& e : r.provenance) EXPECT_NE(e.stage, Stage::BImage) << e.signal;
  EXPECT_EQ(r.timing_ms.enrichment, 0u);
}

}  // namespace
}  // namespace pruv
