/*
 * Tests the taxonomy in two parts. The first pins builtin_taxonomy exactly: its categories in
 * order, with modality, threshold, tags, prototype and prompt counts, some exact texts, and the
 * image tag bank. The second tests Taxonomy::load, which reads taxonomy.json from a directory.
 * When that file is absent, is a directory or holds invalid UTF-8, the loader silently uses the
 * builtin taxonomy. When the JSON is invalid, it writes one warning line with the path and a
 * position and still uses the builtin. A valid file replaces the builtin taxonomy whole;
 * Taxonomy::parse works on text directly.
 */
#include "taxonomy/taxonomy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace pruv {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

// Loads from `dir`, capturing what the loader writes to standard error.
Taxonomy load_capturing(const fs::path& dir, std::string& err) {
  ::testing::internal::CaptureStderr();
  // Capture has to begin before the load and be read straight after it, because GetCapturedStderr
  // ends the capture and anything written in between would be caught too.
  Taxonomy t = Taxonomy::load(dir);
  err = ::testing::internal::GetCapturedStderr();
  return t;
}

TEST(BuiltinTaxonomy, Shape) {
  Taxonomy t = builtin_taxonomy();
  // The counts and values below must change together with the builtin data; the CategoryTable test
  // pins the same categories row by row.
  EXPECT_EQ(t.version, "1.2");
  ASSERT_EQ(t.categories.size(), 24u);
  ASSERT_EQ(t.labels.size(), 1u);
  EXPECT_EQ(t.labels[0].id, "pii_present");
  EXPECT_TRUE(t.labels[0].ombry_tags.empty());
  ASSERT_TRUE(t.image_tags.has_value());
  EXPECT_EQ(t.image_tags->tags.size(), 20u);
  EXPECT_EQ(t.image_tags->background_prompts.size(), 4u);
  EXPECT_EQ(t.image_tags->threshold, 0.6f);
  EXPECT_EQ(t.image_tags->temperature, 10.0f);

  // The "unsorted" category is the catch-all: threshold zero, any modality, and no tags of its
  // own.
  const Category* unsorted = t.find_category("unsorted");
  ASSERT_NE(unsorted, nullptr);
  EXPECT_EQ(unsorted->threshold, 0.0f);
  EXPECT_TRUE(unsorted->ombry_tags.empty());
  EXPECT_EQ(unsorted->modality, Modality::Any);
  EXPECT_THAT(t.find_category("file_archive")->ombry_tags, ::testing::ElementsAre("file", "archive"));
  EXPECT_THAT(t.find_category("todo_list")->ombry_tags, ::testing::ElementsAre("todo", "note"));

  // Only log_line lies above 0.5, at 0.55. The totals match the table below: the prototypes are
  // 5+4+5+7+7+6+8+7 = 49 over the text categories, and the CLIP prompts are 5+6+3+3+4+2 = 23 over
  // the image categories.
  int above_half = 0;
  std::size_t prototypes = 0, prompts = 0;
  for (const Category& c : t.categories) {
    if (c.threshold > 0.5f) {
      ++above_half;
      EXPECT_EQ(c.id, "log_line");
      EXPECT_EQ(c.threshold, 0.55f);
    }
    prototypes += c.prototypes.size();
    prompts += c.clip_prompts.size();
  }
  EXPECT_EQ(above_half, 1);
  EXPECT_EQ(prototypes, 49u);
  EXPECT_EQ(prompts, 23u);
  EXPECT_EQ(t.categories.front().id, "api_key");
  EXPECT_EQ(t.categories.back().id, "unsorted");
}

TEST(BuiltinTaxonomy, CategoryTable) {
  struct Row {
    const char* id;
    Modality modality;
    float threshold;
    std::vector<std::string> tags;
    std::size_t prototypes;
    std::size_t clip_prompts;
  };
  // The rows follow the order of t.categories, so the loop checks that order as well as each
  // field.
  const Row rows[] = {
      {"api_key", Modality::Text, 0.35f, {"secret"}, 0, 0},
      {"secret_other", Modality::Text, 0.35f, {"secret"}, 0, 0},
      {"url", Modality::Text, 0.5f, {"url"}, 0, 0},
      {"tracking_number", Modality::Text, 0.5f, {"tracking"}, 0, 0},
      {"otp_code", Modality::Text, 0.5f, {"otp"}, 0, 0},
      {"address", Modality::Text, 0.4f, {"address"}, 5, 0},
      {"todo_list", Modality::Text, 0.4f, {"todo", "note"}, 4, 0},
      {"email_body", Modality::Text, 0.4f, {"mail"}, 5, 0},
      {"chat_message", Modality::Text, 0.4f, {"chat"}, 7, 0},
      {"code", Modality::Text, 0.4f, {"code"}, 7, 0},
      {"log_line", Modality::Text, 0.55f, {"log"}, 6, 0},
      {"note_prose", Modality::Text, 0.35f, {"note"}, 8, 0},
      {"structured_data", Modality::Text, 0.4f, {"data"}, 7, 0},
      {"screenshot", Modality::Image, 0.4f, {"screenshot"}, 0, 5},
      {"photo", Modality::Image, 0.4f, {"photo"}, 0, 6},
      {"document_scan", Modality::Image, 0.4f, {"scan"}, 0, 3},
      {"receipt", Modality::Image, 0.4f, {"receipt"}, 0, 3},
      {"diagram", Modality::Image, 0.4f, {"diagram"}, 0, 4},
      {"meme", Modality::Image, 0.4f, {"meme"}, 0, 2},
      {"file_pdf", Modality::File, 0.3f, {"file"}, 0, 0},
      {"file_office", Modality::File, 0.3f, {"file"}, 0, 0},
      {"file_archive", Modality::File, 0.3f, {"file", "archive"}, 0, 0},
      {"file_binary", Modality::File, 0.2f, {"file"}, 0, 0},
      {"unsorted", Modality::Any, 0.0f, {}, 0, 0},
  };
  const Taxonomy t = builtin_taxonomy();
  ASSERT_EQ(t.categories.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Category& c = t.categories[i];
    // SCOPED_TRACE names the category in any failure inside the loop.
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(c.id, rows[i].id);
    EXPECT_EQ(c.modality, rows[i].modality);
    EXPECT_EQ(c.threshold, rows[i].threshold);
    EXPECT_EQ(c.ombry_tags, rows[i].tags);
    EXPECT_EQ(c.prototypes.size(), rows[i].prototypes);
    EXPECT_EQ(c.clip_prompts.size(), rows[i].clip_prompts);
  }

  // These are the image tags in bank order, each with its expected number of prompts.
  const std::pair<const char*, std::size_t> image_tags[] = {
      {"people", 2},      {"animal", 2},      {"food", 1},   {"nature", 1},  {"city", 1},
      {"vehicle", 1},     {"whiteboard", 1},  {"qrcode", 1}, {"chart", 1},   {"product", 2},
      {"handwriting", 2}, {"id-document", 2}, {"map", 2},    {"art", 2},     {"plant", 2},
      {"logo", 2},        {"sign", 2},        {"device", 2}, {"medical", 2}, {"book", 2}};
  ASSERT_TRUE(t.image_tags.has_value());
  ASSERT_EQ(t.image_tags->tags.size(), std::size(image_tags));
  for (std::size_t i = 0; i < std::size(image_tags); ++i) {
    EXPECT_EQ(t.image_tags->tags[i].id, image_tags[i].first);
    EXPECT_EQ(t.image_tags->tags[i].prompts.size(), image_tags[i].second) << image_tags[i].first;
  }
  EXPECT_THAT(
      t.image_tags->background_prompts,
      ::testing::ElementsAre("a screenshot of a software user interface", "a scanned page of a printed document",
                             "an abstract pattern or texture", "a plain colored background"));
}

TEST(BuiltinTaxonomy, ExactTexts) {
  Taxonomy t = builtin_taxonomy();
  // Exact strings check that escapes (non-ASCII bytes, newlines, quotes, backslashes) are kept
  // verbatim in the builtin texts.
  EXPECT_EQ(t.find_category("chat_message")->prototypes[0], "lol yeah i saw that \xF0\x9F\x98\x82 ok see u at 8");
  EXPECT_EQ(t.find_category("code")->prototypes[6],
            "#include <stdio.h>\nint main(void) {\n    printf(\"hello\\n\");\n    return 0;\n}");
  // The notes must keep their backtick-quoted example and their non-ASCII punctuation as written.
  EXPECT_NE(t.notes.find("type `tags:\"foo-bar\"`."), std::string::npos);
  EXPECT_NE(t.notes.find("Hyphens are still legal \xE2\x80\x94 user-rule"), std::string::npos);
  EXPECT_EQ(t.image_tags->tags[11].id, "id-document");
  EXPECT_EQ(t.image_tags->tags[11].prompts[0], "a photo of an identity card, passport, or driver's license");
}

TEST(TaxonomyLoad, MissingFileIsSilent) {
  TempDir dir;
  std::string err;
  Taxonomy t = load_capturing(dir.path(), err);
  // A directory without taxonomy.json means no warning and the builtin taxonomy, compared whole
  // through operator==.
  EXPECT_EQ(err, "");
  EXPECT_EQ(t, builtin_taxonomy());
}

TEST(TaxonomyLoad, InvalidFilesWarnAndFallBack) {
  struct Case {
    std::string content;
    std::string error;
  };
  // Each case pairs file content with a fragment its warning must contain. "EOF" marks a case
  // where only the prefix and position are checked, and the empty fragment of the third case
  // matches any message, so that case too is held only to prefix, position and fallback. The cases
  // show the rules: lowercase modality names, numeric thresholds, no repeated key even when it is
  // unknown, no text after the object, and background_prompts is required inside image_tags.
  const Case cases[] = {
      {"{}", "missing field `version` at line 1 column 2"},
      {"", "EOF"},  // wording of syntax errors is the reader's; only the prefix is checked
      {"\xEF\xBB\xBF{\"version\":\"1\",\"categories\":[]}", ""},
      {R"({"version":"1","categories":[{"id":"a","modality":"Text","threshold":1}]})",
       "unknown variant `Text`, expected one of `text`, `image`, `file`, `any`"},
      {R"({"version":"1","categories":[{"id":"a","modality":"text","threshold":"0.5"}]})",
       "invalid type: string \"0.5\", expected f32"},
      {R"({"version":"1","categories":[],"version":"2"})", "duplicate field `version`"},
      // A key that the record does not name may not repeat either.
      {R"({"version":"1","_c":1,"categories":[],"_c":2})", "duplicate field `_c` at line 1 column 42"},
      {R"({"version":"1","categories":[{"id":"a","modality":"any","threshold":1,"x":[],"x":{}}]})",
       "duplicate field `x`"},
      {R"({"version":"1","categories":{}})", "invalid type: map, expected a sequence"},
      {R"({"version":"1","categories":[5]})", "invalid type: integer `5`, expected struct Category"},
      {R"({"version":"1","categories":[]} x)", "trailing characters"},
      {R"({"version":"1","categories":[],"image_tags":{"threshold":0.5,"tags":[]}})",
       "missing field `background_prompts`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    TempDir dir;
    // A fresh TempDir per case keeps each case's file from reaching the next.
    dir.write("taxonomy.json", c.content);
    std::string err;
    Taxonomy t = load_capturing(dir.path(), err);
    EXPECT_EQ(t, builtin_taxonomy());
    // The warning is "warning: ignoring invalid <path>: <message>", with the position inside the
    // message and one newline at the end.
    std::string prefix = "warning: ignoring invalid " + (dir.path() / "taxonomy.json").string() + ": ";
    ASSERT_TRUE(err.starts_with(prefix)) << err;
    EXPECT_TRUE(err.ends_with("\n"));
    EXPECT_NE(err.find(" at line "), std::string::npos) << err;
    if (c.error != "EOF") {
      EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
  }
}

// Repeated keys are refused only among the keys of an object being read. Values of unknown keys,
// here "_c" and the category's "tags" (the field read is ombry_tags), are skipped unread. The
// category therefore keeps no tags, and the integer threshold 1 reads as 1.0f.
TEST(TaxonomyParse, SkippedValuesAreNotCheckedForRepeatedKeys) {
  // The value of an unknown key is skipped whatever it holds.
  auto t = Taxonomy::parse(R"({"version":"1","_c":{"a":1,"a":[2]},"categories":[{"id":"a","modality":"text",)"
                           R"("threshold":1,"tags":{"k":1,"k":2}}]})");
  ASSERT_TRUE(t.has_value()) << t.error();
  ASSERT_EQ(t->categories.size(), 1u);
  EXPECT_EQ(t->categories[0].threshold, 1.0f);
  EXPECT_TRUE(t->categories[0].ombry_tags.empty());
}

TEST(TaxonomyLoad, ExactWarningForEmptyObject) {
  TempDir dir;
  dir.write("taxonomy.json", "{}");
  std::string err;
  load_capturing(dir.path(), err);
  // Column 2 is the closing brace of "{}", the point where the missing `version` is found.
  EXPECT_EQ(err, "warning: ignoring invalid " + (dir.path() / "taxonomy.json").string() +
                     ": missing field `version` at line 1 column 2\n");
}

TEST(TaxonomyLoad, InvalidUtf8IsSilent) {
  TempDir dir;
  // Invalid UTF-8 differs from a syntax error: the builtin is used without any warning.
  dir.write("taxonomy.json", "{\"version\":\"\xff\",\"categories\":[]}");
  std::string err;
  Taxonomy t = load_capturing(dir.path(), err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(t, builtin_taxonomy());
}

TEST(TaxonomyLoad, DirectoryIsSilent) {
  TempDir dir;
  // A directory in the file's place is treated like a missing file, with no warning and the
  // builtin's 24 categories.
  fs::create_directory(dir.path() / "taxonomy.json");
  std::string err;
  Taxonomy t = load_capturing(dir.path(), err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(t.categories.size(), 24u);
}

TEST(TaxonomyLoad, ValidFileReplacesBuiltinWhole) {
  TempDir dir;
  // The file is unusual on purpose: an unknown "comment" key holding nested values, a category
  // "tags" key that is ignored, two categories with the same id, a negative threshold, and
  // trailing whitespace after the object. All of it must load without complaint.
  dir.write("taxonomy.json", R"({
    "version": "9", "comment": {"anything": [1, 2, null]},
    "categories": [
      {"id": "a", "modality": "text", "threshold": 1, "tags": ["ignored"]},
      {"id": "a", "modality": "image", "threshold": 0.25, "ombry_tags": ["x"]},
      {"id": "b", "modality": "any", "threshold": -2, "prototypes": ["p"], "clip_prompts": ["c"]}
    ],
    "image_tags": {"threshold": 0.5, "background_prompts": [], "tags": [{"id": "t", "prompts": []}]}
  })"
                             "\r\n\t ");
  std::string err;
  Taxonomy t = load_capturing(dir.path(), err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(t.version, "9");
  EXPECT_EQ(t.notes, "");
  ASSERT_EQ(t.categories.size(), 3u);
  // find_category returns the first category with a given id, so "a" is the Text one, not the
  // Image one that follows.
  EXPECT_EQ(t.categories[0].threshold, 1.0f);
  EXPECT_TRUE(t.categories[0].ombry_tags.empty());
  EXPECT_EQ(t.find_category("a")->modality, Modality::Text);
  EXPECT_EQ(t.categories[2].threshold, -2.0f);
  // Replacing is whole: the builtin's notes and its pii_present label do not survive. Because
  // temperature is absent from the file, it takes the default of 10.
  EXPECT_TRUE(t.labels.empty());
  ASSERT_TRUE(t.image_tags.has_value());
  EXPECT_EQ(t.image_tags->temperature, 10.0f);
  EXPECT_EQ(t.find_label("pii_present"), nullptr);
}

TEST(TaxonomyLoad, MinimalFileHasNoImageBank) {
  TempDir dir;
  // An empty category list is valid, and an explicit null for image_tags leaves no image bank at
  // all.
  dir.write("taxonomy.json", R"({"version":"1","categories":[],"image_tags":null})");
  std::string err;
  Taxonomy t = load_capturing(dir.path(), err);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(t.categories.empty());
  EXPECT_FALSE(t.image_tags.has_value());
}

TEST(Modality, Names) {
  EXPECT_EQ(modality_name(Modality::Text), "text");
  EXPECT_EQ(modality_name(Modality::Image), "image");
  EXPECT_EQ(modality_name(Modality::File), "file");
  EXPECT_EQ(modality_name(Modality::Any), "any");
}

}  // namespace
}  // namespace pruv
