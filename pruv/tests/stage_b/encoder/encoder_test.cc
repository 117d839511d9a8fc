#include "stage_b/encoder/encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "support/tiny_models.h"

namespace pruv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TinyEncoder;

float norm(const Vector& v) {
  float s = 0;
  for (float x : v) s += x * x;
  return std::sqrt(s);
}

struct Loaded {
  TempDir dir;
  TextEncoder enc;
};

std::unique_ptr<Loaded> load(TinyEncoder kind) {
  auto l = std::make_unique<Loaded>();
  auto made = testing::make_tiny_models_dir(l->dir.path(), kind);
  EXPECT_TRUE(made) << made.error();
  auto enc = TextEncoder::load_default(l->dir.path());
  EXPECT_TRUE(enc) << enc.error();
  if (!enc) return nullptr;
  l->enc = std::move(*enc);
  return l;
}

TEST(TruncateEmbedText, TrimAndCut) {
  EXPECT_EQ(truncate_embed_text(" \t\n "), "");
  EXPECT_EQ(truncate_embed_text("\u00a0 hello world\u3000\n"), "hello world");
  EXPECT_EQ(truncate_embed_text(std::string(8000, 'a')).size(), 8000u);
  // A three-byte character straddling byte 8000 is dropped whole.
  for (std::size_t lead : {7998u, 7999u}) {
    std::string t = std::string(lead, 'a') + "\u20ac" + std::string(9000 - lead - 3, 'b');
    std::string cut = truncate_embed_text(t);
    EXPECT_EQ(cut.size(), lead);
    EXPECT_EQ(cut, std::string(lead, 'a'));
  }
  std::string t = std::string(7997, 'a') + "\u20ac" + "bbbb";
  EXPECT_EQ(truncate_embed_text(t).size(), 8000u);  // ends exactly on the boundary
}

TEST(TextEncoder, LoadErrorsNameTheFile) {
  TempDir dir;
  ASSERT_TRUE(testing::link_test_runtime(dir.path()));
  fs::path model = dir / "bge-small-en-v1.5.int8.onnx";
  auto r = TextEncoder::load_default(dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "load " + model.string() + ": File at `" + model.string() + "` does not exist");

  ASSERT_TRUE(testing::write_tiny_encoder(dir.path(), TinyEncoder::Bge));
  fs::path tok = dir / "bge-small-en-v1.5.tokenizer.json";
  for (const char* content : {"", "{\"model\": 3}", "not json"}) {
    testing::write_file(tok, content);
    r = TextEncoder::load_default(dir.path());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("load " + tok.string() + ": ")) << r.error();
  }
  fs::remove(tok);
  r = TextEncoder::load_default(dir.path());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("load " + tok.string() + ": ")) << r.error();
}

TEST(TinyModels, CountAsPresent) {
  for (TinyEncoder kind : {TinyEncoder::Gemma, TinyEncoder::Bge}) {
    TempDir dir;
    ASSERT_TRUE(testing::make_tiny_models_dir(dir.path(), kind));
    const ModelSpec& spec = pick_text_spec(dir.path());
    EXPECT_EQ(&spec, kind == TinyEncoder::Gemma ? &EMBEDDINGGEMMA_300M : &BGE_SMALL_EN_V15);
    EXPECT_TRUE(spec_present(dir.path(), spec));
    EXPECT_TRUE(runtime_present(dir.path()));
  }
}

TEST(TextEncoder, BgeRolesAndShape) {
  for (TinyEncoder kind : {TinyEncoder::Bge, TinyEncoder::BgeNoTokenTypes}) {
    auto l = load(kind);
    ASSERT_TRUE(l);
    const TextEncoder& e = l->enc;
    EXPECT_EQ(e.model, "bge-small-en-v1.5@int8");
    EXPECT_FALSE(e.is_gemma);
    EXPECT_EQ(e.has_token_type_ids, kind == TinyEncoder::Bge);
    EXPECT_EQ(e.dim, 384u);

    std::vector<std::string> texts{"invoice total due", "  recipe: flour and sugar  "};
    auto cls = e.embed_classification(texts);
    auto docs = e.embed_documents(texts);
    ASSERT_TRUE(cls) << cls.error();
    ASSERT_TRUE(docs) << docs.error();
    ASSERT_EQ(cls->size(), 2u);
    EXPECT_EQ(*cls, *docs);  // no prefixes for this model
    for (const Vector& v : *cls) {
      EXPECT_EQ(v.size(), 384u);
      EXPECT_NEAR(norm(v), 1.0f, 1e-5);
    }
    EXPECT_NE((*cls)[0], (*cls)[1]);
    auto q = e.embed_query("invoice total due");
    ASSERT_TRUE(q) << q.error();
    EXPECT_EQ(q->size(), 384u);
    EXPECT_NE(*q, (*docs)[0]);  // the query prefix changes the input
    EXPECT_EQ(e.query_input(" x "), "Represent this sentence for searching relevant passages: x");

    auto none = e.embed_documents({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
  }
}

TEST(TextEncoder, GemmaRolesPrefixesAndWidth) {
  auto l = load(TinyEncoder::Gemma);
  ASSERT_TRUE(l);
  const TextEncoder& e = l->enc;
  EXPECT_EQ(e.model, "embeddinggemma-300m@int8-mrl256");
  EXPECT_TRUE(e.is_gemma);
  EXPECT_EQ(e.dim, 256u);
  EXPECT_EQ(e.classification_input(" \n "), "task: classification | query: ");
  EXPECT_EQ(e.document_input("a"), "title: none | text: a");
  EXPECT_EQ(e.query_input("a"), "task: search result | query: a");

  std::vector<std::string> one{"meeting agenda notes"};
  auto cls = e.embed_classification(one);
  auto doc = e.embed_documents(one);
  auto q = e.embed_query(one[0]);
  ASSERT_TRUE(cls && doc && q);
  EXPECT_EQ((*cls)[0].size(), 256u);  // 768-wide output cut to 256
  EXPECT_NEAR(norm((*cls)[0]), 1.0f, 1e-5);
  EXPECT_NE((*cls)[0], (*doc)[0]);
  EXPECT_NE((*doc)[0], *q);
  EXPECT_NE((*cls)[0], *q);

  // Row i of the batch is the i-th 768-wide row of the output, cut to 256.
  std::vector<std::string> two{"invoice total due", "recipe flour sugar and the oven"};
  auto batch = e.embed_documents(two);
  ASSERT_TRUE(batch) << batch.error();
  ASSERT_EQ(batch->size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    auto alone = e.embed_documents(std::vector<std::string>{two[k]});
    ASSERT_TRUE(alone);
    ASSERT_EQ((*batch)[k].size(), 256u);
    for (std::size_t i = 0; i < 256; ++i) EXPECT_NEAR((*batch)[k][i], (*alone)[0][i], 1e-5) << k;
  }

  auto qe = QueryEmbedder::load(l->dir.path());
  ASSERT_TRUE(qe) << qe.error();
  EXPECT_EQ(qe->model, "embeddinggemma-300m@int8-mrl256");
  auto qv = qe->embed(one[0]);
  ASSERT_TRUE(qv) << qv.error();
  EXPECT_EQ(*qv, *q);
}

TEST(TextEncoder, PaddingAndTruncation) {
  auto l = load(TinyEncoder::Bge);
  ASSERT_TRUE(l);
  const TextEncoder& e = l->enc;
  std::string shorter = "hello world";
  std::string longer;
  for (int i = 0; i < 700; ++i) longer += "a ";
  // Padding a short row to the batch's longest member leaves its vector unchanged.
  auto alone = e.embed_batch(std::vector<std::string>{shorter});
  auto batch = e.embed_batch(std::vector<std::string>{shorter, longer});
  ASSERT_TRUE(alone && batch);
  ASSERT_EQ(batch->size(), 2u);
  for (std::size_t i = 0; i < 384; ++i) EXPECT_NEAR((*alone)[0][i], (*batch)[0][i], 1e-5);
  // Tokens beyond 512 are never seen: extra words at the end change nothing.
  auto extended = e.embed_batch(std::vector<std::string>{longer + " invoice total"});
  ASSERT_TRUE(extended);
  for (std::size_t i = 0; i < 384; ++i) EXPECT_NEAR((*batch)[1][i], (*extended)[0][i], 1e-5);
  // ... while within the limit they do.
  auto a = e.embed_batch(std::vector<std::string>{"a a a"});
  auto b = e.embed_batch(std::vector<std::string>{"a a a invoice"});
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)[0], (*b)[0]);
}

// 512 tokens per text with the special tokens counted: [CLS] + 510 words +
// [SEP] fits; a 511th word is cut while [SEP] stays, so 510 and 511 words
// give the same vector, and 509 and 510 do not.
TEST(TextEncoder, TruncationCountsSpecialTokens) {
  auto l = load(TinyEncoder::Bge);
  ASSERT_TRUE(l);
  auto words = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += i ? " a" : "a";
    return s;
  };
  auto v = l->enc.embed_batch(std::vector<std::string>{words(509), words(510), words(511), words(600)});
  ASSERT_TRUE(v) << v.error();
  ASSERT_EQ(v->size(), 4u);
  EXPECT_NE((*v)[0], (*v)[1]);
  EXPECT_EQ((*v)[1], (*v)[2]);
  EXPECT_EQ((*v)[1], (*v)[3]);
}

// The encoder's session runs on two intra-op threads: the caller's and one
// worker that loading adds to the process.
TEST(TextEncoder, SessionUsesTwoIntraOpThreads) {
  auto l = load(TinyEncoder::Bge);  // the runtime is loaded from here on
  ASSERT_TRUE(l);
  auto threads = [] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/task")) {
      (void)e;
      ++n;
    }
    return n;
  };
  const std::size_t before = threads();
  auto enc = TextEncoder::load_default(l->dir.path());
  ASSERT_TRUE(enc) << enc.error();
  EXPECT_EQ(threads() - before, 1u);
}

// A model that declares "token_type_ids" gets an all-zero [n, L] array: this
// one answers with the sum of each row's type ids, so only zeros give zeros.
TEST(TextEncoder, TokenTypeIdsAreAllZero) {
  auto l = load(TinyEncoder::BgeTypes);
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->enc.has_token_type_ids);
  auto v = l->enc.embed_batch(std::vector<std::string>{"hello", "invoice total due for the meeting"});
  ASSERT_TRUE(v) << v.error();
  ASSERT_EQ(v->size(), 2u);
  for (const Vector& x : *v) EXPECT_EQ(x, Vector(384, 0.0f));
}

TEST(TextEncoder, ZeroOutputStaysZero) {
  auto l = load(TinyEncoder::BgeZero);
  ASSERT_TRUE(l);
  auto v = l->enc.embed_query("anything");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(*v, Vector(384, 0.0f));
}

TEST(TextEncoder, MalformedOutputsAreErrors) {
  struct Case {
    TinyEncoder kind;
    std::string needle;
  } cases[] = {
      {TinyEncoder::GemmaFlat, "unexpected gemma embedding shape"},
      {TinyEncoder::GemmaNoName, "sentence_embedding"},
      {TinyEncoder::BgeFlat, "expected 3"},
  };
  for (const Case& c : cases) {
    auto l = load(c.kind);
    ASSERT_TRUE(l);
    auto v = l->enc.embed_documents(std::vector<std::string>{"hello"});
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().find(c.needle), std::string::npos) << v.error();
    // A failed call leaves the encoder usable (and failing the same way).
    EXPECT_FALSE(l->enc.embed_query("hello"));
  }
}

// Child process: nothing has loaded the runtime, and the folder has none.
TEST(TextEncoder, DISABLED_ChildRuntimeMissing) {
  const char* d = std::getenv("PRUV_TEST_MODELS_DIR");
  ASSERT_NE(d, nullptr);
  std::string expected = "onnxruntime library not found at " + (fs::path(d) / "libonnxruntime.so").string() +
                         " (run `pruv models download`)";
  auto r = TextEncoder::load_default(d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), expected);
  auto q = QueryEmbedder::load(d);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error(), expected);
}

TEST(TextEncoder, RuntimeMissingIsTheStoredText) {
  TempDir dir;
  ASSERT_TRUE(testing::write_tiny_encoder(dir.path(), TinyEncoder::Bge));
  // The child must not inherit an ORT_DYLIB_PATH.
  auto r2 = testing::run_program("/usr/bin/env", {"-u", "ORT_DYLIB_PATH", "PRUV_TEST_MODELS_DIR=" + dir.path().string(),
                                                  testing::self_exe().string(), "--gtest_also_run_disabled_tests",
                                                  "--gtest_filter=TextEncoder.DISABLED_ChildRuntimeMissing"});
  EXPECT_EQ(r2.status, 0) << r2.output;
  EXPECT_NE(r2.output.find("[  PASSED  ] 1 test"), std::string::npos) << r2.output;
}

}  // namespace
}  // namespace pruv
