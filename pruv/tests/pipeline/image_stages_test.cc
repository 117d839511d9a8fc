// The image path's model stages together, loaded by the pipeline itself from
// one models folder: the real OCR models, a tiny image classifier whose
// logits come out short (every call is an error) and the tiny Florence-2
// models.  A classifier failure must cost the item neither its recognised
// text nor its caption, and the enrichment gate reads what OCR found.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image/image.h"
#include "pipeline/pipeline.h"
#include "support/ocr_models.h"
#include "support/render_text.h"
#include "support/stage_suite.h"
#include "support/tiny_florence.h"
#include "support/tiny_models.h"
#include "taxonomy/tags.h"

namespace pruv {
namespace {

namespace fs = std::filesystem;
using namespace ::testing;

// Text rendered black on white, as pipeline_ocr_test renders it.  For the
// tiny Florence-2 models any grey image is blue (after the mean and spread
// of each channel are taken out, blue is highest at every grey level), so
// the full caption is "The key AKIA... is shown." and the object names are
// "traffic light" and "<od>bus".
const std::string kRedactedSecretCaption =
    "The key AKIA\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 [aws_access_key] is shown.";

// A valid card number in groups, without two equal digits side by side:
// runs of one digit come out shortened, so "4111 1111 1111 1111" is not read
// back reliably.  It is read as printed, blanks included.
constexpr std::string_view kCard = "4929 1746 5382 6050";

bool has_note(const ClassificationRecord& r, std::string_view signal) {
  return std::any_of(r.provenance.begin(), r.provenance.end(), [&](const Provenance& p) {
    return p.stage == Stage::BImage && p.signal == signal && p.score == 0.0f;
  });
}

std::size_t count_entities(const ClassificationRecord& r, EntityType type) {
  return std::count_if(r.entities.begin(), r.entities.end(), [type](const Entity& e) { return e.type == type; });
}

// The classifier's error vote: B-image, score 0, for "unsorted".
void expect_classifier_error_vote(const ClassificationRecord& r) {
  std::vector<Provenance> votes;
  std::copy_if(r.provenance.begin(), r.provenance.end(), std::back_inserter(votes), [](const Provenance& p) {
    return p.stage == Stage::BImage && !p.signal.starts_with("florence_") && !p.signal.starts_with("enrichment_");
  });
  ASSERT_EQ(votes.size(), 1u) << r.to_json(false);
  // The prompt count is the bundled taxonomy's.
  EXPECT_TRUE(votes[0].signal.starts_with("error:model gave 1 logits for ")) << votes[0].signal;
  EXPECT_EQ(votes[0].score, 0.0f);
  EXPECT_NE(r.category.primary, "unsorted");
  EXPECT_FALSE(r.embeddings.image.has_value());
}

// PP-OCR, the short-logits CLIP and Florence-2 (full captions with object
// names) in one folder, with the bundled taxonomy.
struct AllImageStages {
  static constexpr std::string_view files[] = {"ppocrv6-det.onnx", "ppocrv6-rec.onnx", "ppocrv6-keys.txt"};
  static constexpr bool runtime = true;
  static std::expected<Pipeline, std::string> load(const fs::path& dir) {
    if (auto ok = testing::write_tiny_image_model(dir, testing::TinyImageModel::ClipFewLogits); !ok) {
      return std::unexpected(ok.error());
    }
    if (auto ok = testing::write_tiny_florence(dir, /*padded=*/true); !ok) return std::unexpected(ok.error());
    PipelineOptions o;
    o.models_dir = dir;
    o.enrich = true;
    o.enrich_detail = EnrichDetail::Full;
    o.enrich_objects = true;
    Pipeline p = Pipeline::create(o);
    if (!p.ocr || !p.image_classifier || !p.enrichment) {
      return std::unexpected(::testing::PrintToString(p.warnings));
    }
    return p;
  }
};

class ImageStages : public testing::StageSuite<Pipeline, AllImageStages> {
 protected:
  static ClassificationRecord classify_text_image(const std::vector<testing::TextRow>& rows, std::uint32_t height) {
    auto img = testing::render_text(rows, 480, height, 32.0f);
    EXPECT_TRUE(img) << img.error();
    if (!img) return {};
    return stage().classify(InputItem{testing::png_bytes(*img), SourceKind::Image});
  }
};

const ModelVersions kAllThree{
    {"img", "clip-vit-base-patch32@int8"}, {"ocr", "ppocrv6-mobile@small"}, {"vlm", "florence-2-base@mixed-int8"}};

TEST_F(ImageStages, AllThreeLoadFromOneFolder) {
  EXPECT_EQ(stage().ocr_model, kAllThree.at("ocr"));
  EXPECT_EQ(stage().image_model, kAllThree.at("img"));
  EXPECT_EQ(stage().enrichment_model, kAllThree.at("vlm"));
  EXPECT_THAT(stage().warnings, ElementsAre("text model not downloaded (run `pruv models download`)"));
}

// An IP address alone is not sensitive: the caption is made, and joined
// after the recognised text; the classifier's error costs neither.
TEST_F(ImageStages, ClassifierErrorLeavesOcrAndEnrichmentRunning) {
  ClassificationRecord r = classify_text_image({{30, 50, "server"}, {30, 110, "192.168.10.20"}}, 150);
  const std::string json = r.to_json(false);
  expect_classifier_error_vote(r);

  EXPECT_EQ(r.extracted_text, "server\n192.168.10.20\n\n" + kRedactedSecretCaption) << json;
  EXPECT_EQ(r.caption, kRedactedSecretCaption);
  EXPECT_EQ(r.preview, "server");
  EXPECT_EQ(count_entities(r, EntityType::IpAddress), 1u) << json;
  // The caption's secret is redacted and adds no entity.
  EXPECT_EQ(r.entities.size(), 1u) << json;
  EXPECT_THAT(json, Not(HasSubstr(testing::TINY_FLORENCE_SECRET)));
  EXPECT_THAT(r.labels, ::testing::IsEmpty());

  EXPECT_FALSE(has_note(r, "enrichment_skipped:sensitive"));
  ASSERT_FALSE(r.provenance.empty());
  EXPECT_EQ(r.provenance.back(), Provenance(Stage::BImage, "florence_caption", 0.0f));
  for (const char* name : {"traffic light", "<od>bus"}) EXPECT_THAT(r.ombry_tags, Contains(normalize_tag(name)));
  EXPECT_EQ(r.model_versions, kAllThree);
  EXPECT_GT(r.timing_ms.ocr, 0u);
  EXPECT_GT(r.timing_ms.enrichment, 0u);
}

// A card number read off the image keeps the image from the enrichment
// model; OCR's findings and the classifier's error vote stay.
TEST_F(ImageStages, PaymentCardReadFromTheImageSkipsEnrichment) {
  ClassificationRecord r = classify_text_image({{30, 50, "card: " + std::string(kCard)}}, 90);
  const std::string json = r.to_json(false);
  expect_classifier_error_vote(r);

  ASSERT_TRUE(r.extracted_text.has_value()) << json;
  EXPECT_THAT(*r.extracted_text, HasSubstr(kCard)) << json;
  EXPECT_THAT(*r.extracted_text, Not(HasSubstr("\n\n")));
  // The card and nothing else is what makes the item sensitive.
  ASSERT_EQ(r.entities.size(), 1u) << json;
  EXPECT_EQ(r.entities[0].type, EntityType::CreditCard) << json;
  EXPECT_EQ(r.entities[0].value_masked,
            "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 "
            "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 "
            "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 6050");

  EXPECT_TRUE(has_note(r, "enrichment_skipped:sensitive")) << json;
  EXPECT_FALSE(has_note(r, "florence_caption"));
  EXPECT_FALSE(r.caption.has_value());
  for (const char* name : {"traffic light", "<od>bus"}) {
    EXPECT_THAT(r.ombry_tags, Not(Contains(normalize_tag(name))));
  }
  EXPECT_EQ(r.timing_ms.enrichment, 0u);
  // The stage was loaded, so it is named even though it did not run.
  EXPECT_EQ(r.model_versions, kAllThree);
}

}  // namespace
}  // namespace pruv
