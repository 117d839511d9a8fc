/*
 * Tests the tag helpers over a taxonomy. normalize_tag turns free text into a tag, push_unique and
 * normalize_rule_tags build tag lists, and tags_for_category merges a text's tags with those of a
 * category and of labels. all_tags, tag_gloss and tag_gloss_hash cover the whole tag vocabulary
 * and its glosses. The counts, ends and digest expected here are tied to builtin_taxonomy and to
 * the fixed names that all_tags adds, so changing either means updating them.
 */
#include "taxonomy/tags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "taxonomy/taxonomy.h"

namespace pruv {
namespace {

using testing::ElementsAre;

// Each pair is an input and its expected tag. Runs of spaces, tabs, slashes, colons and hyphens
// become one hyphen, and separators are trimmed from both ends. Trailing dots are trimmed but a
// leading dot stays (".net"), so input made only of dots or hyphens empties. Underscores and inner
// dots are kept, and non-ASCII and control characters are dropped without leaving a separator
// behind.
TEST(NormalizeTag, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"Hello World", "hello-world"},
      {"Q3 Budget: Final.v2.", "q3-budget-final.v2"},
      {"--Work/Home--", "work-home"},
      {"a - / b", "a-b"},
      {"Tab\tSeparated", "tab-separated"},
      {"na\xC3\xAFve caf\xC3\xA9", "nave-caf"},
      {"line1\nline2", "line1line2"},
      {".net", ".net"},
      {"...", ""},
      {"---", ""},
      {"Q&A/.Misc", "qa-.misc"},
      {"  Mixed_Case-Tag  ", "mixed_case-tag"},
      {"\xE2\x80\x83wide\xE3\x80\x80", "wide"},  // Unicode white space trimmed
      {"a-\xC3\xA9-b", "a-b"},                   // dropped characters inside a separator run
      {"", ""},
      {"x.-.-", "x"},
  };
  // Streaming `in` after the check names the failing input in the report.
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_tag(in), want) << in;
}

// push_unique skips a value already present but accepts the empty string; push_unique_nonempty
// also refuses the empty string.
TEST(TagLists, PushUniqueAndRuleTags) {
  std::vector<std::string> tags{"a", "b"};
  push_unique(tags, "a");
  EXPECT_THAT(tags, ElementsAre("a", "b"));
  push_unique_nonempty(tags, "");
  EXPECT_THAT(tags, ElementsAre("a", "b"));
  push_unique(tags, "");
  EXPECT_THAT(tags, ElementsAre("a", "b", ""));

  // Tags that normalize to nothing ("!!!") are dropped, but duplicates made by normalizing ("Work"
  // and "work") are both kept.
  std::vector<std::string> raw{"Work", "work", "!!!"};
  EXPECT_THAT(normalize_rule_tags(raw), ElementsAre("work", "work"));
}

TEST(TagsForCategory, TextTagsThenCategoryThenLabels) {
  Taxonomy t = builtin_taxonomy();
  t.labels.push_back(Label{"extra", {"code", "flagged"}});
  std::vector<std::string> text_tags{"url", "code"};
  std::vector<std::string> labels{"pii_present", "extra"};
  // The order is the text tags, then the category's tags not yet present ("code" is already
  // there), then each label's tags: "pii_present" has none and "extra" adds only "flagged". An
  // unknown category ("nope") adds nothing.
  EXPECT_THAT(tags_for_category(t, text_tags, "code", labels), ElementsAre("url", "code", "flagged"));
  EXPECT_THAT(tags_for_category(t, text_tags, "nope", {}), ElementsAre("url", "code"));
  EXPECT_THAT(tags_for_category(t, {}, "file_archive", {}), ElementsAre("file", "archive"));
}

TEST(AllTags, BuiltinGivesTheGlossTable) {
  std::vector<std::string> tags = all_tags(builtin_taxonomy());
  // The builtin gives 72 distinct tags in sorted order, and every one of them has a gloss.
  ASSERT_EQ(tags.size(), 72u);
  EXPECT_EQ(tags.front(), "address");
  EXPECT_EQ(tags.back(), "yaml");
  EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
  for (const std::string& t : tags) EXPECT_TRUE(tag_gloss(t).has_value()) << t;
}

TEST(AllTags, EmptyTaxonomyGivesFixedNames) {
  Taxonomy empty;
  std::vector<std::string> tags = all_tags(empty);
  // Even an empty taxonomy gives 37 names, so all_tags adds a fixed set of its own on top of the
  // taxonomy's tags.
  EXPECT_EQ(tags.size(), 37u);
  EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
  EXPECT_EQ(tags.front(), "code");
}

TEST(AllTags, CustomTagsKeptAsWritten) {
  Taxonomy t;
  t.categories.push_back(Category{"c", Modality::Text, 0.5f, {"Work", "", "url"}, {}, {}});
  std::vector<std::string> tags = all_tags(t);
  EXPECT_EQ(tags.front(), "Work");
  // 38 is the 37 fixed names plus "Work": the empty tag is dropped and "url" adds nothing. "Work"
  // sorts first because uppercase bytes sort before lowercase ones, and custom tags have no gloss.
  EXPECT_EQ(tags.size(), 38u);
  EXPECT_FALSE(tag_gloss("Work").has_value());
}

TEST(TagGloss, ExactMatchOnly) {
  EXPECT_EQ(tag_gloss("url"), "a web link or URL");
  EXPECT_EQ(tag_gloss("cpp"), "C++ programming-language code");
  // The lookup is exact and case-sensitive, so "URL" has no gloss.
  EXPECT_FALSE(tag_gloss("URL").has_value());
}

TEST(TagGlossHash, DependsOnVocabularyNotOrder) {
  Taxonomy base = builtin_taxonomy();
  std::string h = tag_gloss_hash(base);
  // The digest is 64 lowercase hex characters and covers the set of tags, not their order:
  // reordering leaves it unchanged, while adding or removing a distinct tag changes it.
  EXPECT_EQ(h.size(), 64u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);

  Taxonomy reordered = base;
  std::reverse(reordered.categories.begin(), reordered.categories.end());
  std::reverse(reordered.image_tags->tags.begin(), reordered.image_tags->tags.end());
  EXPECT_EQ(tag_gloss_hash(reordered), h);

  Taxonomy added = base;
  added.categories[0].ombry_tags.push_back("Work");
  EXPECT_NE(tag_gloss_hash(added), h);

  Taxonomy removed = base;
  removed.image_tags->tags.pop_back();  // "book" has no other source
  EXPECT_NE(tag_gloss_hash(removed), h);

  // An empty taxonomy: the fixed names only, each fed with its gloss and no
  // separators (digest computed independently with b3sum).
  EXPECT_EQ(tag_gloss_hash(Taxonomy{}), "2ce55a66d6fa141d3dfc7a01dcdaad11e59b68441e678e8d065a366f8b0b496f");

  // A tag that is already present elsewhere changes nothing.
  Taxonomy dup = base;
  dup.categories[0].ombry_tags.push_back("url");
  EXPECT_EQ(tag_gloss_hash(dup), h);
}

}  // namespace
}  // namespace pruv
