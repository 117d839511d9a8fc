// Pipeline cases that need a loaded text head: a tiny generated encoder run
// through the real runtime and loading code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "image/image.h"
#include "pipeline/pipeline.h"
#include "stage_a/text/secrets.h"
#include "stage_b/image/image_classifier.h"
#include "stage_b/text/text_head.h"
#include "support/tiny_models.h"

namespace pruv {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::TempDir;
using testing::TinyEncoder;
using testing::TinyImageModel;

std::size_t count_stage(const ClassificationRecord& r, Stage s) {
  return std::count_if(r.provenance.begin(), r.provenance.end(), [s](const Provenance& p) { return p.stage == s; });
}

class PipelineWithHead : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = testing::make_tiny_models_dir(dir.path(), TinyEncoder::Bge);
    ASSERT_TRUE(made) << made.error();
  }
  Pipeline build(bool vectors = false) {
    PipelineOptions o;
    o.models_dir = dir.path();
    o.vectors = vectors;
    Pipeline p = Pipeline::create(o);
    EXPECT_NE(p.text_head, nullptr) << ::testing::PrintToString(p.warnings);
    return p;
  }
  ClassificationRecord run(const Pipeline& p, std::string text) {
    return p.classify(InputItem{std::move(text), SourceKind::String});
  }
  TempDir dir;
};

TEST_F(PipelineWithHead, WarningsInOrderForMissingStages) {
  PipelineOptions o;
  o.models_dir = dir.path();
  o.enrich = true;
  testing::write_file(dir / "user-rules.json", R"({"rules": [{"name": "r", "match": "x"}]})");
  Pipeline p = Pipeline::create(o);
  ASSERT_NE(p.text_head, nullptr);
  EXPECT_THAT(p.warnings, ElementsAre("image model not downloaded (run `pruv models download`)",
                                      "enrichment model not downloaded (run `pruv models download --enrich`)",
                                      "ocr models not downloaded (run `pruv models download`)",
                                      "user rule 'r' ignored: no tags or category"));
}

TEST_F(PipelineWithHead, HeadVotesAndKeepsItsDocumentVector) {
  Pipeline p = build();
  const std::string text = "Remember to call the plumber about the kitchen sink tomorrow";
  ClassificationRecord r = run(p, text);
  EXPECT_GT(count_stage(r, Stage::BText), 0u);
  for (const Provenance& e : r.provenance) {
    if (e.stage == Stage::BText) {
      EXPECT_TRUE(e.signal.starts_with("head:")) << e.signal;
    }
  }
  EXPECT_EQ(r.model_versions, (ModelVersions{{"emb", "bge-small-en-v1.5@int8"}}));
  ASSERT_TRUE(r.embeddings.text.has_value());
  const Embedding& e = *r.embeddings.text;
  EXPECT_EQ(e.model, "bge-small-en-v1.5@int8");
  EXPECT_FALSE(e.vector.has_value());
  EXPECT_FALSE(e.chunks.has_value());
  auto direct = p.text_head->classify(text, 1.0f);
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(e.dim, direct->document_vector.size());
  EXPECT_EQ(e.ref, vector_ref(direct->document_vector));
}

TEST_F(PipelineWithHead, UserRuleVoteDoesNotSkipTheHead) {
  testing::write_file(dir / "user-rules.json",
                      R"({"rules": [{"name": "strong", "match": "plumber", "category": "note_prose",
                                     "confidence": 0.99, "tags": ["home"]}]})");
  Pipeline p = build();
  ClassificationRecord r = run(p, "Remember to call the plumber about the kitchen sink tomorrow");
  EXPECT_GT(count_stage(r, Stage::BText), 0u);
  auto vote = std::find_if(r.provenance.begin(), r.provenance.end(),
                           [](const Provenance& e) { return e.signal == "user-rule:strong"; });
  ASSERT_NE(vote, r.provenance.end());
  EXPECT_EQ(vote->score, 0.94f);
  // Rule votes come before the head's votes.
  auto head = std::find_if(r.provenance.begin(), r.provenance.end(),
                           [](const Provenance& e) { return e.stage == Stage::BText; });
  EXPECT_LT(vote, head);
  EXPECT_THAT(r.ombry_tags, ::testing::Contains("home"));
}

TEST_F(PipelineWithHead, RuleWinSkipsHeadButEmbedsDocument) {
  Pipeline p = build(true);
  const std::string url = "https://example.com/some/long/path";
  ClassificationRecord r = run(p, url);
  EXPECT_EQ(count_stage(r, Stage::BText), 0u);
  EXPECT_EQ(r.category.primary, "url");
  ASSERT_TRUE(r.embeddings.text.has_value());
  auto doc = p.text_head->embed_document(url);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(r.embeddings.text->ref, vector_ref(*doc));
  ASSERT_TRUE(r.embeddings.text->vector.has_value());
  EXPECT_EQ(*r.embeddings.text->vector, *doc);
  EXPECT_FALSE(r.embeddings.text->chunks.has_value());  // short text: no chunks
}

TEST_F(PipelineWithHead, ShortTextsGetNoModelWork) {
  Pipeline p = build();
  for (const char* text : {"abc", "ab@cd.co.uk", "  x y  "}) {
    SCOPED_TRACE(text);
    ClassificationRecord r = run(p, text);
    EXPECT_EQ(count_stage(r, Stage::BText), 0u);
    EXPECT_FALSE(r.embeddings.text.has_value());
    EXPECT_EQ(r.timing_ms.stage_b, 0u);
    // The loaded encoder is still named, whether or not it ran.
    EXPECT_EQ(r.model_versions.count("emb"), 1u);
  }
}

TEST_F(PipelineWithHead, SecretTextIsEmbeddedRedacted) {
  Pipeline p = build();
  const std::string text = "deploy with AKIAIOSFODNN7EXAMPLE before noon";
  ClassificationRecord r = run(p, text);
  EXPECT_EQ(count_stage(r, Stage::BText), 0u);
  ASSERT_TRUE(r.embeddings.text.has_value());
  std::vector<SecretHit> hits = detect_secrets(text);
  ASSERT_FALSE(hits.empty());
  auto redacted = p.text_head->embed_document(redact(text, hits));
  auto plain = p.text_head->embed_document(text);
  ASSERT_TRUE(redacted && plain);
  EXPECT_EQ(r.embeddings.text->ref, vector_ref(*redacted));
  EXPECT_NE(r.embeddings.text->ref, vector_ref(*plain));
}

TEST_F(PipelineWithHead, ChunksAreEmbeddedWithOverlappingSecretsMaskedWhole) {
  Pipeline p = build(true);
  const std::string jwt =
      "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4ifQ."
      "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";
  std::string filler;
  while (filler.size() < 3000) filler += "The quarterly report covers revenue, hiring and office plans. ";
  ClassificationRecord r = run(p, filler + "creds SG.KasaoSe1Nyez9gLghPyA.x-" + jwt + " end");
  ASSERT_TRUE(r.embeddings.text.has_value());
  ASSERT_TRUE(r.embeddings.text->chunks.has_value());
  auto expected = p.text_head->embed_chunks(
      filler + "creds SG.K\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 [sendgrid_key] end");
  ASSERT_TRUE(expected) << expected.error();
  EXPECT_EQ(*r.embeddings.text->chunks, *expected);
}

TEST_F(PipelineWithHead, VectorsOptionKeepsVectorAndChunks) {
  Pipeline p = build(true);
  std::string text;
  while (text.size() < 4000) text += "The quarterly report covers revenue, hiring and office plans. ";
  ClassificationRecord r = run(p, text);
  ASSERT_TRUE(r.embeddings.text.has_value());
  const Embedding& e = *r.embeddings.text;
  ASSERT_TRUE(e.vector.has_value());
  EXPECT_EQ(e.vector->size(), e.dim);
  ASSERT_TRUE(e.chunks.has_value());
  EXPECT_EQ(e.chunks->size(), chunk_text(text).size());
  std::string json = r.to_json(true);
  EXPECT_NE(json.find("\"chunks\":[["), std::string::npos);
}

TEST(PipelineModels, BrokenTextModelIsAWarning) {
  TempDir dir;
  ASSERT_TRUE(testing::link_test_runtime(dir.path()));
  // Files of the catalog's minimum sizes that hold no model.
  testing::write_sparse_file(dir / "bge-small-en-v1.5.int8.onnx", 10'000'000);
  testing::write_sparse_file(dir / "bge-small-en-v1.5.tokenizer.json", 100'000);
  PipelineOptions o;
  o.models_dir = dir.path();
  o.ocr = false;
  Pipeline p = Pipeline::create(o);
  EXPECT_EQ(p.text_head, nullptr);
  ASSERT_EQ(p.warnings.size(), 2u) << ::testing::PrintToString(p.warnings);
  EXPECT_TRUE(p.warnings[0].starts_with("text model unavailable: ")) << p.warnings[0];
  EXPECT_EQ(p.warnings[1], "image model not downloaded (run `pruv models download`)");
  // Classification goes on with the rules alone.
  ClassificationRecord r = p.classify(InputItem{"https://example.com/x/y/z", SourceKind::String});
  EXPECT_EQ(r.category.primary, "url");
  EXPECT_TRUE(r.model_versions.empty());
}

// Child process: nothing has loaded the runtime yet, and the folder has none.
TEST(PipelineModels, DISABLED_ChildEmptyModelsDir) {
  const char* d = std::getenv("PRUV_TEST_MODELS_DIR");
  ASSERT_NE(d, nullptr);
  PipelineOptions o;
  o.models_dir = d;
  o.enrich = true;
  Pipeline p = Pipeline::create(o);
  ASSERT_EQ(p.warnings.size(), 2u) << ::testing::PrintToString(p.warnings);
  EXPECT_EQ(p.warnings[0], "onnxruntime unavailable: onnxruntime library not found at " +
                               (fs::path(d) / "libonnxruntime.so").string() + " (run `pruv models download`)");
  EXPECT_EQ(p.warnings[1], "ocr models not downloaded (run `pruv models download`)");
  EXPECT_EQ(p.text_head, nullptr);
}

TEST(PipelineModels, EmptyModelsDirWarnsAboutRuntimeAndOcr) {
  TempDir dir;
  auto r = testing::run_program("/usr/bin/env", {"-u", "ORT_DYLIB_PATH", "PRUV_TEST_MODELS_DIR=" + dir.path().string(),
                                                 testing::self_exe().string(), "--gtest_also_run_disabled_tests",
                                                 "--gtest_filter=PipelineModels.DISABLED_ChildEmptyModelsDir"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

// ---- the image classifier in the image path ----------------------------------------

std::string solid_png(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  image::Image img = image::Image::blank(24, 16, image::PixelFormat::Rgb8);
  for (std::size_t i = 0; i < img.pixels8.size(); i += 3) {
    img.pixels8[i] = r;
    img.pixels8[i + 1] = g;
    img.pixels8[i + 2] = b;
  }
  auto png = image::encode_png(img);
  EXPECT_TRUE(png);
  return std::string(png->begin(), png->end());
}

class PipelineWithImage : public ::testing::Test {
 protected:
  void prepare(TinyImageModel kind) { prepare_in(dir.path(), kind); }
  static void prepare_in(const fs::path& where, TinyImageModel kind) {
    ASSERT_TRUE(testing::link_test_runtime(where));
    auto made = testing::write_tiny_image_model(where, kind);
    ASSERT_TRUE(made) << made.error();
    testing::write_file(where / "taxonomy.json", testing::tiny_image_taxonomy_json());
  }
  Pipeline build(bool image_tags = true, bool vectors = false) { return build_in(dir.path(), image_tags, vectors); }
  static Pipeline build_in(const fs::path& where, bool image_tags = true, bool vectors = false) {
    PipelineOptions o;
    o.models_dir = where;
    o.ocr = false;
    o.image_tags = image_tags;
    o.vectors = vectors;
    return Pipeline::create(o);
  }
  static std::vector<Provenance> at_stage(const ClassificationRecord& r, Stage s) {
    std::vector<Provenance> out;
    for (const Provenance& p : r.provenance)
      if (p.stage == s) out.push_back(p);
    return out;
  }
  TempDir dir;
};

TEST_F(PipelineWithImage, VotesTagsAndEmbeddingInBothShapes) {
  struct Case {
    TinyImageModel kind;
    const char* model;
  };
  for (Case c : {Case{TinyImageModel::Clip, "clip-vit-base-patch32@int8"},
                 Case{TinyImageModel::MobileClip, "mobileclip2-s2@fp16-vision"}}) {
    TempDir d;
    prepare_in(d.path(), c.kind);
    Pipeline p = build_in(d.path());
    ASSERT_NE(p.image_classifier, nullptr) << ::testing::PrintToString(p.warnings);
    EXPECT_EQ(p.image_model, c.model);
    EXPECT_THAT(p.warnings, ElementsAre("text model not downloaded (run `pruv models download`)"));

    ClassificationRecord r = p.classify(InputItem{solid_png(255, 0, 0), SourceKind::Image});
    const auto votes = at_stage(r, Stage::BImage);
    ASSERT_EQ(votes.size(), 1u) << c.model;
    EXPECT_EQ(votes[0].signal, "clip:red_image");
    EXPECT_FLOAT_EQ(votes[0].score, 0.92f);
    EXPECT_EQ(r.category.primary, "red_image");
    // the category's own tag, then the kept bank tag as an extra tag
    EXPECT_THAT(r.ombry_tags, ElementsAre("red", "warm"));
    EXPECT_EQ(at_stage(r, Stage::CFusion).back().signal, "extra_tag:warm");
    EXPECT_EQ(r.model_versions, (ModelVersions{{"img", c.model}}));
    ASSERT_TRUE(r.embeddings.image.has_value());
    EXPECT_EQ(r.embeddings.image->model, c.model);
    EXPECT_EQ(r.embeddings.image->dim, 4u);
    EXPECT_FALSE(r.embeddings.image->vector.has_value());
    EXPECT_FALSE(r.embeddings.text.has_value());

    // Files routed as images take the same path.
    ClassificationRecord f = p.classify(InputItem{solid_png(0, 0, 255), SourceKind::File});
    EXPECT_EQ(f.category.primary, "blue_image");
    EXPECT_THAT(f.ombry_tags, ElementsAre("blue", "cool"));
  }
}

TEST_F(PipelineWithImage, TagsOptionAndVectorsOption) {
  prepare(TinyImageModel::Clip);
  const std::string red = solid_png(255, 0, 0);
  Pipeline no_tags = build(false, false);
  ClassificationRecord r = no_tags.classify(InputItem{red, SourceKind::Image});
  EXPECT_THAT(r.ombry_tags, ElementsAre("red"));  // the classifier's tags are dropped
  EXPECT_EQ(at_stage(r, Stage::BImage).size(), 1u);
  ASSERT_TRUE(r.embeddings.image.has_value());

  Pipeline vectors = build(true, true);
  ClassificationRecord v = vectors.classify(InputItem{red, SourceKind::Image});
  ASSERT_TRUE(v.embeddings.image && v.embeddings.image->vector);
  const std::vector<float>& vec = *v.embeddings.image->vector;
  ASSERT_EQ(vec.size(), 4u);
  EXPECT_NEAR(vec[0], 1.0f, 1e-5);
  EXPECT_NEAR(vec[3], 1.0f, 1e-6);
  EXPECT_EQ(v.embeddings.image->ref, vector_ref(vec));
  EXPECT_EQ(v.embeddings.image->ref, r.embeddings.image->ref);
}

TEST_F(PipelineWithImage, ClassifierErrorBecomesAnUnsortedVote) {
  prepare(TinyImageModel::ClipFewLogits);
  Pipeline p = build();
  ASSERT_NE(p.image_classifier, nullptr);
  ClassificationRecord r = p.classify(InputItem{solid_png(255, 0, 0), SourceKind::Image});
  const auto votes = at_stage(r, Stage::BImage);
  ASSERT_EQ(votes.size(), 1u);
  EXPECT_EQ(votes[0].signal, "error:model gave 1 logits for 8 prompts");
  EXPECT_EQ(votes[0].score, 0.0f);
  EXPECT_FALSE(r.embeddings.image.has_value());
  EXPECT_EQ(r.model_versions, (ModelVersions{{"img", "clip-vit-base-patch32@int8"}}));
  // The metadata vote still came first.
  EXPECT_FALSE(at_stage(r, Stage::AImage).empty());
  // Undecodable bytes never reach the classifier.
  ClassificationRecord bad = p.classify(InputItem{std::string("\x89PNG\r\n\x1a\n"), SourceKind::Image});
  EXPECT_TRUE(at_stage(bad, Stage::BImage).empty());
}

TEST_F(PipelineWithImage, LoadFailureIsAWarning) {
  prepare(TinyImageModel::Clip);
  testing::write_file(dir / "taxonomy.json", R"({"version": "t", "categories": [
      {"id": "photo", "modality": "image", "threshold": 0.4},
      {"id": "unsorted", "modality": "any", "threshold": 0.0}]})");
  Pipeline p = build();
  EXPECT_EQ(p.image_classifier, nullptr);
  EXPECT_THAT(p.warnings, ElementsAre("text model not downloaded (run `pruv models download`)",
                                      "image model unavailable: taxonomy has no clip_prompts"));
  ClassificationRecord r = p.classify(InputItem{solid_png(255, 0, 0), SourceKind::Image});
  EXPECT_TRUE(at_stage(r, Stage::BImage).empty());
  EXPECT_TRUE(r.model_versions.empty());
}

}  // namespace
}  // namespace pruv
