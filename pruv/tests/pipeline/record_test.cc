#include "pipeline/record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pipeline/item_state.h"
#include "pipeline/pipeline.h"
#include "stage_a/text/secrets.h"

namespace pruv {
namespace {

ClassificationRecord full_record() {
  ClassificationRecord r;
  r.item_id = "blake3:abc";
  r.source_kind = SourceKind::Image;
  r.mime = "image/png";
  r.category.primary = "receipt";
  r.category.scores = {{"receipt", 1.0f}, {"document_scan", 0.123f}};
  r.category.confidence = std::numeric_limits<float>::quiet_NaN();
  r.category.needs_review = false;
  r.labels = {"pii_present"};
  r.ombry_tags = {"receipt", "food"};
  r.extracted_text = "TOTAL 4.20";
  r.caption = "a receipt";
  r.preview = "tab\there \"q\"\nnext caf\xC3\xA9 \x1b/\x7f";
  r.entities = {Entity{EntityType::Email, 3, 17, "a***@x.org"}};
  Embedding text;
  text.model = "m";
  text.dim = 2;
  text.ref = "vec:00";
  text.vector = std::vector<float>{1e-7f, 0.000001f};
  text.chunks = std::vector<std::vector<float>>{{0.0f, -0.0f}};
  r.embeddings.text = text;
  Embedding image;
  image.model = "img";
  image.dim = 0;
  image.ref = "vec:11";
  r.embeddings.image = image;
  r.provenance = {Provenance(Stage::AImage, "ocr:receipt_keywords", 0.6f),
                  Provenance(Stage::CFusion, "extra_tag:food", 0.0f)};
  r.model_versions = {{"ocr", "o"}, {"img", "i"}};
  r.timing_ms.stage_a = 1;
  r.timing_ms.ocr = 7;
  r.timing_ms.total = 12;
  r.created_at = "2026-12-14T10:00:00.5Z";
  return r;
}

TEST(RecordJson, CompactGolden) {
  const char* want =
      R"({"item_id":"blake3:abc","schema_version":"pruv/0.1","source_kind":"image","mime":"image/png",)"
      R"("category":{"primary":"receipt","scores":{"document_scan":0.123,"receipt":1.0},"confidence":null,"needs_review":false},)"
      R"("labels":["pii_present"],"ombry_tags":["receipt","food"],"extracted_text":"TOTAL 4.20","caption":"a receipt",)"
      "\"preview\":\"tab\\there \\\"q\\\"\\nnext caf\xC3\xA9 \\u001b/\x7f\","
      R"("entities":[{"type":"EMAIL","span":[3,17],"value_masked":"a***@x.org"}],)"
      R"("embeddings":{"text":{"model":"m","dim":2,"ref":"vec:00","vector":[1e-7,0.000001],"chunks":[[0.0,-0.0]]},)"
      R"("image":{"model":"img","dim":0,"ref":"vec:11"}},)"
      R"("provenance":[{"stage":"A-image","signal":"ocr:receipt_keywords","score":0.6},)"
      R"({"stage":"C-fusion","signal":"extra_tag:food","score":0.0}],)"
      R"("model_versions":{"img":"i","ocr":"o"},"timing_ms":{"stage_a":1,"ocr":7,"total":12},)"
      R"("created_at":"2026-12-14T10:00:00.5Z"})";
  EXPECT_EQ(full_record().to_json(true), want);
}

TEST(RecordJson, PrettyGolden) {
  const char* want = R"({
  "item_id": "blake3:abc",
  "schema_version": "pruv/0.1",
  "source_kind": "image",
  "mime": "image/png",
  "category": {
    "primary": "receipt",
    "scores": {
      "document_scan": 0.123,
      "receipt": 1.0
    },
    "confidence": null,
    "needs_review": false
  },
  "labels": [
    "pii_present"
  ],
  "ombry_tags": [
    "receipt",
    "food"
  ],
  "extracted_text": "TOTAL 4.20",
  "caption": "a receipt",
  "preview": "tab\there \"q\"\nnext café \u001b/)"
                     "\x7f"
                     R"(",
  "entities": [
    {
      "type": "EMAIL",
      "span": [
        3,
        17
      ],
      "value_masked": "a***@x.org"
    }
  ],
  "embeddings": {
    "text": {
      "model": "m",
      "dim": 2,
      "ref": "vec:00",
      "vector": [
        1e-7,
        0.000001
      ],
      "chunks": [
        [
          0.0,
          -0.0
        ]
      ]
    },
    "image": {
      "model": "img",
      "dim": 0,
      "ref": "vec:11"
    }
  },
  "provenance": [
    {
      "stage": "A-image",
      "signal": "ocr:receipt_keywords",
      "score": 0.6
    },
    {
      "stage": "C-fusion",
      "signal": "extra_tag:food",
      "score": 0.0
    }
  ],
  "model_versions": {
    "img": "i",
    "ocr": "o"
  },
  "timing_ms": {
    "stage_a": 1,
    "ocr": 7,
    "total": 12
  },
  "created_at": "2026-12-14T10:00:00.5Z"
})";
  EXPECT_EQ(full_record().to_json(false), want);
}

TEST(RecordJson, MinimalTextRecordOmitsAbsentFields) {
  ClassificationRecord r;
  r.item_id = "blake3:x";
  r.mime = "text/plain";
  r.category.primary = "unsorted";
  r.created_at = "t";
  EXPECT_EQ(r.to_json(true),
            R"({"item_id":"blake3:x","schema_version":"pruv/0.1","source_kind":"string","mime":"text/plain",)"
            R"("category":{"primary":"unsorted","scores":{},"confidence":0.0,"needs_review":true},)"
            R"("labels":[],"ombry_tags":[],"preview":"","entities":[],"embeddings":{},"provenance":[],)"
            R"("model_versions":{},"timing_ms":{"stage_a":0,"total":0},"created_at":"t"})");
  std::string pretty = r.to_json(false);
  EXPECT_NE(pretty.find("\n  \"labels\": [],\n"), std::string::npos);
  EXPECT_NE(pretty.find("\n  \"embeddings\": {},\n"), std::string::npos);
  EXPECT_EQ(pretty.back(), '}');
}

TEST(Embedding, RefAndInclusion) {
  std::vector<float> v{1.0f, 2.0f};
  Embedding off = Embedding::with_chunks("m", v, {{1.0f}}, false);
  EXPECT_EQ(off.dim, 2u);
  EXPECT_FALSE(off.vector.has_value());
  EXPECT_FALSE(off.chunks.has_value());

  Embedding on = Embedding::with_chunks("m", v, {}, true);
  ASSERT_TRUE(on.vector.has_value());
  EXPECT_EQ(*on.vector, v);
  EXPECT_FALSE(on.chunks.has_value());
  EXPECT_EQ(on.ref, off.ref);

  Embedding with = Embedding::with_chunks("m", v, {{3.0f}}, true);
  ASSERT_TRUE(with.chunks.has_value());
  EXPECT_EQ(with.chunks->size(), 1u);

  // The ref is the BLAKE3 of the little-endian bytes (b3sum of 00 00 80 3f 00 00 00 40).
  EXPECT_EQ(on.ref, "vec:83376e7b4f6f582dcb75e173caef357ad07daba8f7d086eb4ee23fb8d699f138");
  // Negative zero differs from zero.
  EXPECT_NE(vector_ref(std::vector<float>{0.0f}), vector_ref(std::vector<float>{-0.0f}));
  EXPECT_NE(vector_ref(std::vector<float>{1.0f, 2.0f}), vector_ref(std::vector<float>{1.0f, 2.5f}));
  // The empty vector: dim 0 and the ref of zero bytes.
  Embedding empty = Embedding::make("m", {}, true);
  EXPECT_EQ(empty.dim, 0u);
  EXPECT_EQ(empty.ref, "vec:af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(Redact, MasksSpans) {
  const std::string text = "key=sk_live_ABCDEFGH rest";
  std::vector<SecretHit> hits{SecretHit{"stripe_key", "api_key", 4, 20, 0.99f}};
  EXPECT_EQ(redact(text, hits), "key=sk_l\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 [stripe_key] rest");
  EXPECT_EQ(redact(text, {}), text);
}

TEST(Redact, MasksTheUnionOfOverlapsAndSkipsOutOfRange) {
  const std::string text = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 abcdef";  // five \u00e9 then text
  std::vector<SecretHit> hits{
      SecretHit{"r1", "secret_other", 0, 10, 0.9f},
      SecretHit{"r2", "secret_other", 4, 12, 0.9f},    // starts inside the first, ends after it
      SecretHit{"r3", "secret_other", 11, 100, 0.9f},  // ends beyond the text
  };
  EXPECT_EQ(redact(text, hits),
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 [r1]bcdef");
  // A chain of overlaps is one span; a hit inside it changes nothing; the
  // next separate hit gets its own mask.
  const std::string line = "0123456789abcdefghij";
  std::vector<SecretHit> chain{
      SecretHit{"a", "api_key", 0, 6, 0.9f},   SecretHit{"b", "api_key", 2, 4, 0.9f},
      SecretHit{"c", "api_key", 5, 9, 0.9f},   SecretHit{"d", "api_key", 8, 12, 0.9f},
      SecretHit{"e", "api_key", 12, 16, 0.9f},
  };
  const std::string bullets = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
  EXPECT_EQ(redact(line, chain), "0123" + bullets + " [a]cdef" + bullets + " [e]ghij");
}

TEST(Redact, SecretsThatRunIntoEachOtherLeaveNothingReadable) {
  const std::string jwt =
      "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4ifQ."
      "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";
  const std::string key_body = "MIIEowIBAAKCAQEA7Vx3kq9Zr2bYt5fQ0pLm8nWc4sHj6uKd1eRgTy0aBcDeFgHi";
  const std::string cases[] = {
      "creds SG.KasaoSe1Nyez9gLghPyA.x-" + jwt + " end",
      "password=Zq8wLp3Rt6Yv1Nx-----BEGIN RSA PRIVATE KEY-----\n" + key_body + "\n-----END RSA PRIVATE KEY-----\nend",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    std::vector<SecretHit> hits = detect_secrets(text);
    ASSERT_GE(hits.size(), 2u);
    const std::string red = redact(text, hits);
    for (const std::string& inner : {jwt.substr(40), key_body, std::string("SflKxwRJ")})
      EXPECT_EQ(red.find(inner), std::string::npos) << red;
    EXPECT_TRUE(red.ends_with("] end") || red.ends_with("]\nend")) << red;
  }
}

}  // namespace
}  // namespace pruv

namespace pruv {
namespace {

// The preview is the snippet of the redacted text, though only the text up
// to the preview's line is redacted: blank lines first, a secret across the
// line ends, masks on and after the line, CR LF ends, no line end at all.
TEST(Redact, PreviewIsTheSnippetOfTheRedactedText) {
  const std::string long_line(300, 'x');
  struct Case {
    std::string text;
    std::vector<SecretHit> hits;
  } cases[] = {
      {"\n \n\t\r\nkey=sk_live_ABCDEFGH rest\nnext", {SecretHit{"stripe_key", "api_key", 11, 27, 0.9f}}},
      {"a-----BEGIN\n\nKEY-----\nafter", {SecretHit{"private_key_pem", "secret_other", 1, 20, 0.9f}}},
      {"\n\nSECRETVALUE\n", {SecretHit{"r", "api_key", 2, 13, 0.9f}}},
      {"  \r\n  value here\r\nmore", {SecretHit{"r", "api_key", 20, 24, 0.9f}}},
      {"no line end " + long_line, {SecretHit{"r", "api_key", 3, 7, 0.9f}, SecretHit{"q", "api_key", 5, 9, 0.9f}}},
      {"\n\n\n", {}},
      {"", {}},
      {"plain\ntext", {}},
      {"ab\ncd", {SecretHit{"r", "api_key", 1, 100, 0.9f}, SecretHit{"q", "api_key", 3, 5, 0.9f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redacted_snippet(c.text, c.hits), snippet(redact(c.text, c.hits)));
  }
  EXPECT_EQ(redacted_snippet("\n\nkey=sk_live_ABCDEFGH", {{SecretHit{"stripe_key", "api_key", 6, 22, 0.9f}}}),
            "key=sk_l\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 [stripe_key]");
}

}  // namespace
}  // namespace pruv
