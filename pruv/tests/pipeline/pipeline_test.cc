#include "pipeline/pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "extract/pdf_fixture.h"
#include "pipeline/item_state.h"
#include "support/jpeg_fixture.h"
#include "support/temp_dir.h"
#include "util/blake3.h"

namespace pruv {
namespace {

namespace fs = std::filesystem;
using namespace ::testing;

using testing::TempDir;

std::string as_string(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

PipelineOptions rules_only(const fs::path& dir) {
  PipelineOptions o;
  o.models_dir = dir;
  o.ml = false;
  return o;
}

ClassificationRecord classify_text_item(const Pipeline& p, std::string text, SourceKind kind = SourceKind::String) {
  return p.classify(InputItem{std::move(text), kind});
}

// "YYYY-MM-DDTHH:MM:SS", an optional fraction without trailing zeros, "Z".
bool is_rfc3339_utc(std::string_view t) {
  const std::string_view shape = "dddd-dd-ddTdd:dd:dd";
  if (t.size() < shape.size() + 1 || t.back() != 'Z') return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    bool digit = t[i] >= '0' && t[i] <= '9';
    if (shape[i] == 'd' ? !digit : t[i] != shape[i]) return false;
  }
  std::string_view frac = t.substr(shape.size(), t.size() - shape.size() - 1);
  if (frac.empty()) return true;
  if (frac.size() < 2 || frac.size() > 10 || frac[0] != '.' || frac.back() == '0') return false;
  return frac.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

bool has_provenance(const ClassificationRecord& r, std::string_view signal) {
  for (const Provenance& p : r.provenance) {
    if (p.signal == signal) return true;
  }
  return false;
}

TEST(PipelineOptions, Defaults) {
  PipelineOptions o = PipelineOptions::defaults();
  EXPECT_TRUE(o.ml);
  EXPECT_TRUE(o.ocr);
  EXPECT_TRUE(o.image_tags);
  EXPECT_FALSE(o.enrich);
  EXPECT_FALSE(o.enrich_objects);
  EXPECT_FALSE(o.gpu);
  EXPECT_FALSE(o.vectors);
  EXPECT_EQ(o.enrich_detail, EnrichDetail::Standard);
  EXPECT_FALSE(o.models_dir.empty());
}

TEST(PipelineCreate, MlOffLoadsTaxonomyAndRulesOnly) {
  TempDir dir;
  Pipeline p = Pipeline::create(rules_only(dir.path()));
  EXPECT_THAT(p.warnings, IsEmpty());
  EXPECT_EQ(p.taxonomy.categories.size(), 24u);
  EXPECT_EQ(p.text_head, nullptr);
  EXPECT_EQ(p.image_classifier, nullptr);
  EXPECT_EQ(p.ocr, nullptr);
  EXPECT_EQ(p.enrichment, nullptr);
}

TEST(PipelineCreate, GpuWarningComesFirstAndRuleWarningsLast) {
  TempDir dir;
  dir.write("user-rules.json", R"({"rules": [{"name": "bad", "match": "x"}]})");
  PipelineOptions o = rules_only(dir.path());
  o.gpu = true;
  o.enrich = true;  // no effect with ml off
  Pipeline p = Pipeline::create(o);
  EXPECT_THAT(p.warnings, ElementsAre("GPU requested but DirectML runtime / fp16 vision not present (run `pruv "
                                      "models download --gpu`, win-x64 only); using CPU",
                                      "user rule 'bad' ignored: no tags or category"));
}

TEST(PipelineCreate, UsesTaxonomyOfModelsDir) {
  TempDir dir;
  dir.write("taxonomy.json", R"({"version": "7", "categories": [
      {"id": "custom", "modality": "text", "threshold": 0.1}]})");
  dir.write("user-rules.json", R"({"rules": [{"name": "r", "match": "x", "category": "url"}]})");
  Pipeline p = Pipeline::create(rules_only(dir.path()));
  EXPECT_EQ(p.taxonomy.version, "7");
  // The rules are checked against the taxonomy of the same construction.
  EXPECT_THAT(p.warnings, ElementsAre("user rule 'r': unknown category 'url' dropped (tags kept)",
                                      "user rule 'r' ignored: no tags or category"));
}

TEST(Snippet, Table) {
  const std::string eighty(80, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {"  hello world  ", "hello world"},
      {"\n \r\n\t\nsecond line\nthird", "second line"},
      {"first\r\nsecond", "first"},
      {eighty, eighty},
      {eighty + "b", eighty + "\xE2\x80\xA6"},
      {std::string(81, 'x') + "\n", std::string(80, 'x') + "\xE2\x80\xA6"},
      {"\n\n  \n", ""},
      {"", ""},
      {"\xC3\xA9" + std::string(80, 'e'), "\xC3\xA9" + std::string(79, 'e') + "\xE2\x80\xA6"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(snippet(in), want) << in;
}

TEST(ItemId, HashesBytesAsReceived) {
  EXPECT_EQ(item_id("abc"), "blake3:" + blake3::hash_hex("abc"));
  EXPECT_EQ(item_id(""), "blake3:af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

class TextItems : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(TextItems, ShortLineRecord) {
  Pipeline p = Pipeline::create(rules_only(dir.path()));
  ClassificationRecord r = classify_text_item(p, "  hi there  ");
  EXPECT_EQ(r.source_kind, SourceKind::String);
  EXPECT_EQ(r.mime, "text/plain");
  EXPECT_EQ(r.preview, "hi there");
  EXPECT_FALSE(r.extracted_text.has_value());
  EXPECT_FALSE(r.caption.has_value());
  EXPECT_THAT(r.labels, IsEmpty());
  EXPECT_FALSE(r.embeddings.text.has_value());
  EXPECT_FALSE(r.embeddings.image.has_value());
  EXPECT_THAT(r.model_versions, IsEmpty());
  EXPECT_EQ(r.timing_ms.extract, 0u);
  EXPECT_EQ(r.timing_ms.ocr, 0u);
  EXPECT_EQ(r.timing_ms.stage_b, 0u);
  EXPECT_EQ(r.timing_ms.enrichment, 0u);
  EXPECT_EQ(r.item_id, "blake3:" + blake3::hash_hex("  hi there  "));
  EXPECT_EQ(r.schema_version, "pruv/0.1");
  EXPECT_TRUE(is_rfc3339_utc(r.created_at)) << r.created_at;
  EXPECT_EQ(r.category.primary, "unsorted");
  EXPECT_TRUE(r.category.needs_review);

  std::string json = r.to_json(true);
  EXPECT_NE(json.find(R"("timing_ms":{"stage_a":)"), std::string::npos);
  EXPECT_EQ(json.find("\"extract\""), std::string::npos);
  EXPECT_NE(json.find(R"("embeddings":{},)"), std::string::npos);
}

TEST_F(TextItems, TextblobTakesTheStringRoad) {
  Pipeline p = Pipeline::create(rules_only(dir.path()));
  ClassificationRecord a = classify_text_item(p, "https://example.com/a/b", SourceKind::String);
  ClassificationRecord b = classify_text_item(p, "https://example.com/a/b", SourceKind::Textblob);
  EXPECT_EQ(b.source_kind, SourceKind::Textblob);
  EXPECT_EQ(a.category, b.category);
  EXPECT_EQ(a.ombry_tags, b.ombry_tags);
  EXPECT_EQ(a.provenance, b.provenance);
}

TEST_F(TextItems, UrlWinsDeterministically) {
  Pipeline p = Pipeline::create(rules_only(dir.path()));
  ClassificationRecord r = classify_text_item(p, "https://example.com/docs/page");
  EXPECT_EQ(r.category.primary, "url");
  EXPECT_EQ(r.category.confidence, 0.97f);
  EXPECT_FALSE(r.category.needs_review);
  EXPECT_TRUE(has_provenance(r, "rule:url"));
  EXPECT_TRUE(has_provenance(r, "deterministic_win:rule:url"));
  EXPECT_THAT(r.ombry_tags, ::testing::Contains("url"));
  // "url" appears once even though both the text tags and the category give it.
  EXPECT_EQ(std::count(r.ombry_tags.begin(), r.ombry_tags.end(), "url"), 1);
}

TEST_F(TextItems, InvalidUtf8IsReplaced) {
  Pipeline p = Pipeline::create(rules_only(dir.path()));
  const std::string bytes =
      "ab\xff"
      "cd";
  ClassificationRecord r = classify_text_item(p, bytes);
  EXPECT_EQ(r.preview,
            "ab\xEF\xBF\xBD"
            "cd");
  EXPECT_EQ(r.item_id, "blake3:" + blake3::hash_hex(bytes));
}

TEST_F(TextItems, UserRulesAddTagsAndVotes) {
  dir.write("user-rules.json", R"({"rules": [
    {"name": "proj", "match": "(?i)project falcon", "tags": ["Falcon Work", "Note"]},
    {"name": "vote", "match": "falcon", "category": "note_prose", "confidence": 0.94}
  ]})");
  Pipeline p = Pipeline::create(rules_only(dir.path()));
  ASSERT_THAT(p.warnings, IsEmpty());
  ClassificationRecord r = classify_text_item(p, "Notes about Project Falcon and the falcon launch");
  EXPECT_THAT(r.ombry_tags, ::testing::Contains("falcon-work"));
  EXPECT_TRUE(has_provenance(r, "extra_tag:falcon-work"));
  EXPECT_EQ(r.category.primary, "note_prose");
  EXPECT_EQ(r.category.confidence, 0.94f);
  // "note" is already a tag of the chosen category: no second copy, no entry.
  EXPECT_EQ(std::count(r.ombry_tags.begin(), r.ombry_tags.end(), "note"), 1);
  EXPECT_FALSE(has_provenance(r, "extra_tag:note"));
  // The vote comes after the Stage A votes, the extra tags after the fusion.
  auto vote = std::find_if(r.provenance.begin(), r.provenance.end(),
                           [](const Provenance& p) { return p.signal == "user-rule:vote"; });
  ASSERT_NE(vote, r.provenance.end());
  EXPECT_EQ(vote->stage, Stage::AText);
  EXPECT_EQ(vote->score, 0.94f);
  auto extra = std::find_if(r.provenance.begin(), r.provenance.end(),
                            [](const Provenance& p) { return p.signal.starts_with("extra_tag:"); });
  EXPECT_LT(vote, extra);
  EXPECT_EQ(extra->stage, Stage::CFusion);
  EXPECT_EQ(extra->score, 0.0f);
}

TEST_F(TextItems, SecretIsMaskedInEntitiesAndPreview) {
  Pipeline p = Pipeline::create(rules_only(dir.path()));
  const std::string key = "AKIAIOSFODNN7EXAMPLE";
  ClassificationRecord r = classify_text_item(p, "aws key " + key + " in here");
  auto secret =
      std::find_if(r.entities.begin(), r.entities.end(), [](const Entity& e) { return e.type == EntityType::Secret; });
  ASSERT_NE(secret, r.entities.end());
  EXPECT_EQ(secret->start, 8u);
  EXPECT_EQ(secret->end, 8u + key.size());
  EXPECT_TRUE(secret->value_masked.starts_with("AKIA\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 ["))
      << secret->value_masked;
  EXPECT_EQ(r.preview.find(key), std::string::npos) << r.preview;
  EXPECT_TRUE(r.preview.starts_with("aws key AKIA\xE2\x80\xA2")) << r.preview;
  EXPECT_TRUE(r.preview.ends_with("] in here")) << r.preview;
  EXPECT_EQ(r.category.primary, "api_key");
}

// Secrets that run into each other: a SendGrid key whose last part runs into
// a JSON web token, and an assigned value that runs into a private-key block.
const std::string kJwt =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4ifQ."
    "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";
const std::string kKeyBody = "MIIEowIBAAKCAQEA7Vx3kq9Zr2bYt5fQ0pLm8nWc4sHj6uKd1eRgTy0aBcDeFgHi";
const std::string kAssignedIntoKey =
    "password=Zq8wLp3Rt6Yv1Nx-----BEGIN RSA PRIVATE KEY-----\n" + kKeyBody + "\n-----END RSA PRIVATE KEY-----";

TEST_F(TextItems, OverlappingSecretsAreMaskedWholeInThePreview) {
  Pipeline p = Pipeline::create(rules_only(dir.path()));
  ClassificationRecord r = classify_text_item(p, "creds SG.KasaoSe1Nyez9gLghPyA.x-" + kJwt + " end");
  EXPECT_EQ(r.preview, "creds SG.K\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 [sendgrid_key] end");
  r = classify_text_item(p, kAssignedIntoKey + "\nend");
  EXPECT_EQ(r.preview.find("MIIE"), std::string::npos) << r.preview;
  EXPECT_TRUE(r.preview.starts_with("password=Zq8w\xE2\x80\xA2")) << r.preview;
}

TEST_F(TextItems, OverlappingSecretsAreMaskedWholeInExtractedText) {
  Pipeline p = Pipeline::create(rules_only(dir.path()));
  const std::string html = "<html><body><pre>deploy notes\n" + kAssignedIntoKey + "\nsee SG.KasaoSe1Nyez9gLghPyA.x-" +
                           kJwt + " too</pre></body></html>";
  ClassificationRecord r = p.classify(InputItem{html, SourceKind::File});
  ASSERT_TRUE(r.extracted_text.has_value());
  const std::string bullets = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
  EXPECT_EQ(*r.extracted_text,
            "deploy notes\npassword=Zq8w" + bullets + " [assigned_secret]\nsee SG.K" + bullets + " [sendgrid_key] too");
}

// Text read from an image: a token that a misread character cut ("@" for
// "0", a yen sign for "Y") or a read word space split is masked to its end,
// and only there.  The words after it stay readable.
TEST_F(TextItems, TokenCutByAMisreadInTextReadFromAnImageIsMaskedToItsEnd) {
  Pipeline p = Pipeline::create(rules_only(dir.path()));
  const std::string bullets = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
  struct Case {
    std::string reading;
    std::string redacted;
  } cases[] = {
      {"token: ghp_R8x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4.aE expires soon",
       "token: ghp_" + bullets + " [github_token] expires soon"},
      {"token: github_pat_11ABCDE2Y0aBcDeFgHiJkL_mN4pQ7rS9tU2vW5xY8zA1bC4dE6 fG9hIZKLSmN8pQ\xC2\xA5rS4tU7 2zA5bC8dE1 "
       "FG\nnext",
       "token: gith" + bullets + " [github_token]\nnext"},
      {"token: Zq8wLp3Rt6Yv1Nx@aBcDeF 7vW9xY then the Rest",
       "token: Zq8w" + bullets + " [assigned_secret] then the Rest"},
      {"ghp_R8x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4aE, Expires 2 days", "ghp_" + bullets + " [github_token] Expires 2 days"},
  };
  for (const Case& c : cases) {
    ItemState state;
    state.is_image = true;
    p.classify_text(c.reading, 0.5f, false, state);
    EXPECT_EQ(redact(c.reading, state.secrets), c.redacted) << c.reading;
    // The secret entity covers the same span as the mask.
    const auto secret =
        std::ranges::find_if(state.entities, [](const Entity& e) { return e.type == EntityType::Secret; });
    ASSERT_NE(secret, state.entities.end()) << c.reading;
    EXPECT_EQ(secret->end, state.secrets.front().end) << c.reading;
    // Text that is not read from an image keeps the rules' own spans.
    ItemState text_state;
    p.classify_text(c.reading, 1.0f, false, text_state);
    EXPECT_LE(text_state.secrets.front().end, state.secrets.front().end);
  }
}

// Text read from an image votes for a secret exactly where it masks one:
// no record carries a secret's category while its text shows the value,
// and no masked secret goes without its vote.
TEST_F(TextItems, ImageTextVotesForTheSecretsItMasks) {
  Pipeline p = Pipeline::create(rules_only(dir.path()));
  struct Case {
    std::string reading, value;
    bool secret;
  } cases[] = {
      // Lone random values, which a check for words run together once took
      // for words.
      {"HRFqboHX2CfOa0rIGq5O7aEC", "HRFqboHX2CfOa0rIGq5O7aEC", true},
      {"uEWt9GJnse1C58amgYM7OdJoCUaNYf1HaHFi", "uEWt9GJnse1C58amgYM7OdJoCUaNYf1HaHFi", true},
      {"loVaduJOcnQ03XiOOHcm8mhYF2XewQ\n", "loVaduJOcnQ03XiOOHcm8mhYF2XewQ", true},
      {"5G0e9ab1c2d34e8f9a0b1c2d3e4f5a6b7", "5G0e9ab1c2d34e8f9a0b1c2d3e4f5a6b7", true},
      // A token found only as misread ("&" read for "8").
      {"key ghp_R&x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4aE", "kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4aE", true},
      {"token: ghp_R8x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4.aE expires soon", "R8x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4", true},
      // Words run together by a reading that lost its word spaces.
      {"AKIASUSHIBAR12MAINST\n2MISOSOUP7.00\nTHANKYOU", "AKIASUSHIBAR12MAINST", false},
      {"NPMMOTORS15SERVICEBAY3OILCHANGE49.00", "NPMMOTORS15SERVICEBAY3OILCHANGE49.00", false},
      {"Order 56e0a9b1-7c2d-4e8f-9a0b-1c2d3e4f5a6b shipped", "56e0a9b1-7c2d-4e8f-9a0b-1c2d3e4f5a6b", false},
  };
  for (const Case& c : cases) {
    ItemState state;
    state.is_image = true;
    p.classify_text(c.reading, 0.5f, false, state);
    const bool votes = std::ranges::any_of(state.signals, [](const Signal& s) {
      return s.category == "api_key" || s.category == "secret_other";
    });
    const std::string shown = redact(c.reading, state.secrets);
    const bool masked = shown.find(c.value) == std::string::npos;
    EXPECT_EQ(votes, c.secret) << c.reading;
    EXPECT_EQ(masked, c.secret) << c.reading << "\nshown: " << shown;
    EXPECT_EQ(std::ranges::count(state.entities, EntityType::Secret, &Entity::type), std::ssize(state.secrets))
        << c.reading;
  }
}

TEST_F(TextItems, PrivateKeyInAPdfIsMasked) {
  Pipeline p = Pipeline::create(rules_only(dir.path()));
  const std::string pdf =
      as_string(testpdf::with_lines({"Server notes", "-----BEGIN RSA PRIVATE KEY-----", kKeyBody,
                                     "Zq8wLp3Rt6Yv1Nx2Hk5Jm7Pq9Ss0Uu3Ww6Yy8Aa1Cc4Ee7Gg0Ii2Kk5Mm8Oo1Qq-",
                                     "-----END RSA PRIVATE KEY-----", "end of notes"}));
  ClassificationRecord r = p.classify(InputItem{pdf, SourceKind::File});
  ASSERT_TRUE(r.extracted_text.has_value());
  EXPECT_EQ(*r.extracted_text,
            "Server notes\n----\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 [private_key_pem]\nend of notes");
  EXPECT_EQ(r.preview.find("MIIE"), std::string::npos) << r.preview;
}

TEST_F(TextItems, SensitivePiiSetsLabel) {
  Pipeline p = Pipeline::create(rules_only(dir.path()));
  ClassificationRecord r = classify_text_item(p, "Write to jane.doe@example.com about the invoice");
  auto email =
      std::find_if(r.entities.begin(), r.entities.end(), [](const Entity& e) { return e.type == EntityType::Email; });
  ASSERT_NE(email, r.entities.end());
  EXPECT_THAT(r.labels, ElementsAre("pii_present"));
  // Personal data is masked only in the entity list, not in the preview.
  EXPECT_NE(r.preview.find("jane.doe@example.com"), std::string::npos);
}

TEST_F(TextItems, RecordsAreIndependentOfEachOther) {
  Pipeline p = Pipeline::create(rules_only(dir.path()));
  ClassificationRecord first = classify_text_item(p, "aws key AKIAIOSFODNN7EXAMPLE");
  ClassificationRecord second = classify_text_item(p, "plain words only");
  EXPECT_THAT(second.entities, IsEmpty());
  EXPECT_EQ(second.preview, "plain words only");
}

TEST_F(TextItems, ClassifyPathReadsFilesAndReportsReadErrors) {
  Pipeline p = Pipeline::create(rules_only(dir.path()));
  dir.write("note.txt", "https://example.com/x/y");
  auto r = p.classify_path(dir.path() / "note.txt", SourceKind::String);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->source_kind, SourceKind::String);
  EXPECT_EQ(r->category.primary, "url");

  auto missing = p.classify_path(dir.path() / "missing.txt", SourceKind::File);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "read " + (dir.path() / "missing.txt").string() + ": No such file or directory");

  // What may never end is refused unread, and said to be so.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  for (const fs::path& path : {fs::path("/dev/zero"), dir.path() / "fifo"}) {
    auto refused = read_item_file(path);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "read " + path.string() + ": not a regular file");
    EXPECT_TRUE(refused.error().refused);
    EXPECT_EQ(p.classify_path(path, SourceKind::Auto).error(), refused.error().text);
  }
  EXPECT_FALSE(read_item_file(dir.path() / "missing.txt").error().refused);
}

// A 108 MP phone photo with camera EXIF is a photo, not undecodable binary.
TEST_F(TextItems, LargePhotoGetsItsCameraVote) {
  Pipeline p = Pipeline::create(rules_only(dir.path()));
  for (SourceKind kind : {SourceKind::Image, SourceKind::File}) {
    const ClassificationRecord r = p.classify(InputItem{testing::flat_jpeg(12000, 9000, "Canon"), kind});
    EXPECT_TRUE(has_provenance(r, "exif_camera_tags"));
    EXPECT_FALSE(has_provenance(r, "image_decode_failed"));
    EXPECT_EQ(r.category.primary, "photo");
    EXPECT_EQ(r.mime, "image/jpeg");
  }
  // A decompression bomb is still refused.
  std::string bomb = testing::flat_jpeg(64, 64, "Canon");
  testing::declare_size(bomb, 60000, 60000);
  const ClassificationRecord b = p.classify(InputItem{bomb, SourceKind::Image});
  EXPECT_TRUE(has_provenance(b, "image_decode_failed"));
}

}  // namespace
}  // namespace pruv

namespace pruv {
namespace {

TEST(SecondaryTextTags, TextCategoriesAboveQuarterOnly) {
  Taxonomy t = builtin_taxonomy();
  CategoryDecision d;
  d.primary = "screenshot";
  d.scores = {{"code", 0.3f},         // text category: its tags
              {"todo_list", 0.25f},   // exactly the floor: kept, both tags in order
              {"log_line", 0.249f},   // below the floor
              {"photo", 0.9f},        // image category: never
              {"screenshot", 0.95f},  // the primary: never
              {"mystery", 0.8f}};     // unknown id: nothing
  EXPECT_THAT(secondary_text_tags(t, d), ElementsAre("code", "todo", "note"));
  d.primary = "code";
  EXPECT_THAT(secondary_text_tags(t, d), ElementsAre("todo", "note"));
}

}  // namespace
}  // namespace pruv
