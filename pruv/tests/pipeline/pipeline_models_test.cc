// Pipeline cases that need a loaded text head: a tiny generated encoder run
// through the real runtime and loading code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "pipeline/pipeline.h"
#include "stage_a/text/secrets.h"
#include "stage_b/text/text_head.h"
#include "support/tiny_models.h"

namespace pruv {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::TempDir;
using testing::TinyEncoder;

std::size_t count_stage(const ClassificationRecord& r, Stage s) {
  return std::count_if(r.provenance.begin(), r.provenance.end(),
                       [s](const Provenance& p) { return p.stage == s; });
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
  EXPECT_THAT(p.warnings,
              ElementsAre("image model not downloaded (run `pruv models download`)",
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
                               (fs::path(d) / "libonnxruntime.so").string() +
                               " (run `pruv models download`)");
  EXPECT_EQ(p.warnings[1], "ocr models not downloaded (run `pruv models download`)");
  EXPECT_EQ(p.text_head, nullptr);
}

TEST(PipelineModels, EmptyModelsDirWarnsAboutRuntimeAndOcr) {
  TempDir dir;
  auto r = testing::run_program(
      "/usr/bin/env", {"-u", "ORT_DYLIB_PATH", "PRUV_TEST_MODELS_DIR=" + dir.path().string(),
                       testing::self_exe().string(), "--gtest_also_run_disabled_tests",
                       "--gtest_filter=PipelineModels.DISABLED_ChildEmptyModelsDir"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace pruv
