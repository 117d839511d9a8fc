#include "taxonomy/taxonomy.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pruv {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "pruv-taxonomy-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }

 private:
  fs::path path_;
};

// Loads from `dir`, capturing what the loader writes to standard error.
Taxonomy load_capturing(const fs::path& dir, std::string& err) {
  testing::internal::CaptureStderr();
  Taxonomy t = Taxonomy::load(dir);
  err = testing::internal::GetCapturedStderr();
  return t;
}

TEST(BuiltinTaxonomy, Shape) {
  Taxonomy t = builtin_taxonomy();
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

  const Category* unsorted = t.find_category("unsorted");
  ASSERT_NE(unsorted, nullptr);
  EXPECT_EQ(unsorted->threshold, 0.0f);
  EXPECT_TRUE(unsorted->ombry_tags.empty());
  EXPECT_EQ(unsorted->modality, Modality::Any);
  EXPECT_THAT(t.find_category("file_archive")->ombry_tags, testing::ElementsAre("file", "archive"));
  EXPECT_THAT(t.find_category("todo_list")->ombry_tags, testing::ElementsAre("todo", "note"));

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

TEST(BuiltinTaxonomy, ExactTexts) {
  Taxonomy t = builtin_taxonomy();
  EXPECT_EQ(t.find_category("chat_message")->prototypes[0], "lol yeah i saw that \xF0\x9F\x98\x82 ok see u at 8");
  EXPECT_EQ(t.find_category("code")->prototypes[6],
            "#include <stdio.h>\nint main(void) {\n    printf(\"hello\\n\");\n    return 0;\n}");
  EXPECT_NE(t.notes.find("type `tags:\"foo-bar\"`."), std::string::npos);
  EXPECT_NE(t.notes.find("Hyphens are still legal \xE2\x80\x94 user-rule"), std::string::npos);
  EXPECT_EQ(t.image_tags->tags[11].id, "id-document");
  EXPECT_EQ(t.image_tags->tags[11].prompts[0],
            "a photo of an identity card, passport, or driver's license");
}

TEST(TaxonomyLoad, MissingFileIsSilent) {
  TempDir dir;
  std::string err;
  Taxonomy t = load_capturing(dir.path(), err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(t, builtin_taxonomy());
}

TEST(TaxonomyLoad, InvalidFilesWarnAndFallBack) {
  struct Case {
    std::string content;
    std::string error;
  };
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
    dir.write("taxonomy.json", c.content);
    std::string err;
    Taxonomy t = load_capturing(dir.path(), err);
    EXPECT_EQ(t, builtin_taxonomy());
    std::string prefix = "warning: ignoring invalid " + (dir.path() / "taxonomy.json").string() + ": ";
    ASSERT_TRUE(err.starts_with(prefix)) << err;
    EXPECT_TRUE(err.ends_with("\n"));
    EXPECT_NE(err.find(" at line "), std::string::npos) << err;
    if (c.error != "EOF") {
      EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
  }
}

TEST(TaxonomyParse, SkippedValuesAreNotCheckedForRepeatedKeys) {
  // The value of an unknown key is skipped whatever it holds.
  auto t = Taxonomy::parse(
      R"({"version":"1","_c":{"a":1,"a":[2]},"categories":[{"id":"a","modality":"text",)"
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
  EXPECT_EQ(err, "warning: ignoring invalid " + (dir.path() / "taxonomy.json").string() +
                     ": missing field `version` at line 1 column 2\n");
}

TEST(TaxonomyLoad, InvalidUtf8IsSilent) {
  TempDir dir;
  dir.write("taxonomy.json", "{\"version\":\"\xff\",\"categories\":[]}");
  std::string err;
  Taxonomy t = load_capturing(dir.path(), err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(t, builtin_taxonomy());
}

TEST(TaxonomyLoad, DirectoryIsSilent) {
  TempDir dir;
  fs::create_directory(dir.path() / "taxonomy.json");
  std::string err;
  Taxonomy t = load_capturing(dir.path(), err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(t.categories.size(), 24u);
}

TEST(TaxonomyLoad, ValidFileReplacesBuiltinWhole) {
  TempDir dir;
  dir.write("taxonomy.json", R"({
    "version": "9", "comment": {"anything": [1, 2, null]},
    "categories": [
      {"id": "a", "modality": "text", "threshold": 1, "tags": ["ignored"]},
      {"id": "a", "modality": "image", "threshold": 0.25, "ombry_tags": ["x"]},
      {"id": "b", "modality": "any", "threshold": -2, "prototypes": ["p"], "clip_prompts": ["c"]}
    ],
    "image_tags": {"threshold": 0.5, "background_prompts": [], "tags": [{"id": "t", "prompts": []}]}
  })" "\r\n\t ");
  std::string err;
  Taxonomy t = load_capturing(dir.path(), err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(t.version, "9");
  EXPECT_EQ(t.notes, "");
  ASSERT_EQ(t.categories.size(), 3u);
  EXPECT_EQ(t.categories[0].threshold, 1.0f);
  EXPECT_TRUE(t.categories[0].ombry_tags.empty());
  EXPECT_EQ(t.find_category("a")->modality, Modality::Text);
  EXPECT_EQ(t.categories[2].threshold, -2.0f);
  EXPECT_TRUE(t.labels.empty());
  ASSERT_TRUE(t.image_tags.has_value());
  EXPECT_EQ(t.image_tags->temperature, 10.0f);
  EXPECT_EQ(t.find_label("pii_present"), nullptr);
}

TEST(TaxonomyLoad, MinimalFileHasNoImageBank) {
  TempDir dir;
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
