/*
 * Unit tests for the helpers behind the write commands: deduplicating tags, parsing and applying
 * tag specs, splitting --set-tags, cutting a text preview, decoding one JSON import line and
 * bounding its parser errors, and shortening uids. decode_import_line answers in two layers: an
 * outer result that holds an error of kind Json when the line is not exactly one JSON value, and
 * an inner optional that is empty when the line has no usable content. The two work-bound tests
 * create a TagWorkMeter just before the call they measure, so its steps cover that call only, and
 * hold it to three steps per input tag at each of three sizes.
 */
#include <gtest/gtest.h>

#include "commands/write/import_line.h"
#include "commands/write/write.h"

namespace ombry {
namespace {

using Tags = std::vector<std::string>;

// Deduplication is exact: "A" and "a" are both kept, an empty string is a tag like any other, and
// the first position of each tag wins.
TEST(DedupeTags, KeepsFirstOccurrenceExactly) {
  EXPECT_EQ(dedupe_tags({"a", "b", "a"}), (Tags{"a", "b"}));
  EXPECT_EQ(dedupe_tags({"A", "a", "", "", "a"}), (Tags{"A", "a", ""}));
  EXPECT_EQ(dedupe_tags({}), Tags{});
}

// n distinct tags, each given twice, the copies interleaved with the rest.
Tags tags_with_copies(size_t n) {
  Tags tags;
  for (size_t i = 0; i < n; ++i) {
    tags.push_back("tag-" + std::to_string(i));
    // Worked for n = 4: i=0 gives tag-0; i=1 gives tag-1, then a copy of tag-0; i=2 gives tag-2;
    // i=3 gives tag-3, then a copy of tag-1.
    if (i % 2 == 1) tags.push_back("tag-" + std::to_string(i / 2));
  }
  // The second half's copies come last; for n = 4 the list is tag-0, tag-1, tag-0, tag-2, tag-3,
  // tag-1, tag-2, tag-3, whose first occurrences are tag-0 to tag-3 in order, so kept[i] is tag-i.
  for (size_t i = n / 2; i < n; ++i) tags.push_back("tag-" + std::to_string(i));
  return tags;
}

TEST(DedupeTags, WorkGrowsLinearlyWithTheTags) {
  // Every hash and every comparison of two tags is counted: a few per tag
  // whatever the count (one comparison per tag against every kept one was
  // n * n / 2 and more).
  for (size_t n : {1000u, 4000u, 16000u}) {
    Tags tags = tags_with_copies(n);
    ASSERT_EQ(tags.size(), 2 * n);
    TagWorkMeter meter;
    Tags kept = dedupe_tags(tags);
    ASSERT_EQ(kept.size(), n);
    for (size_t i = 0; i < n; i += n / 10) EXPECT_EQ(kept[i], "tag-" + std::to_string(i)) << n;
    // The input has 2n tags and n distinct ones, so the bound is 6n steps; kept is sampled at
    // every tenth of its range.
    EXPECT_LE(meter.steps(), 3 * tags.size()) << n;
  }
}

TEST(TagSpecs, WorkGrowsLinearlyWithStoredTagsAndRemovals) {
  for (size_t n : {1000u, 4000u, 16000u}) {
    Tags stored = tags_with_copies(n);
    Tags requested;
    // Removes the n/2 even-numbered tags and adds n new ones; the stored copies drop out too, so
    // the n/2 odd tags remain, tag-1 first, followed by new-0 to new-(n-1).
    for (size_t i = 0; i < n; i += 2) requested.push_back("-tag-" + std::to_string(i));
    for (size_t i = 0; i < n; ++i) requested.push_back("+new-" + std::to_string(i));
    TagSpecs parsed = parse_tag_specs(requested);
    // Created after parse_tag_specs, so only apply_tag_specs is counted.
    TagWorkMeter meter;
    Tags got = apply_tag_specs(stored, parsed);
    ASSERT_EQ(got.size(), n / 2 + n) << n;
    EXPECT_EQ(got.front(), "tag-1");
    EXPECT_EQ(got.back(), "new-" + std::to_string(n - 1));
    EXPECT_LE(meter.steps(), 3 * (stored.size() + requested.size())) << n;
  }
}

// The preview is the first line holding a character other than white space, trimmed on both ends
// of white space that includes \r and the wide space in the fifth case, and cut at 200 characters.
TEST(TextPreview, FirstNonBlankLineTrimmedAndCut) {
  EXPECT_EQ(text_preview("  hello  \n"), "hello");
  EXPECT_EQ(text_preview("\n \t\n  second\nthird"), "second");
  EXPECT_EQ(text_preview(" \n\r\n"), "");
  EXPECT_EQ(text_preview(""), "");
  EXPECT_EQ(text_preview("\xE3\x80\x80wide space\xE3\x80\x80"), "wide space");
  std::string long_line(300, 'x');
  EXPECT_EQ(text_preview(long_line), std::string(200, 'x'));
  // 200 characters, not bytes: each é is two bytes.
  std::string accents;
  // 250 two-byte characters: a cut at 200 characters leaves 400 bytes, where a cut at 200 bytes
  // would leave 200.
  for (int i = 0; i < 250; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(text_preview(accents).size(), 400u);
}

// Traced: against a, B the removal "-b" misses B, "+c" and the bare "c" add c once, and "#a" names
// an existing tag. A tag both added and removed ends up present, stored or not. "-#old" removes
// old and "++##new" adds new, while "--x" removes the stored "-x" and keeps "x". "+", "#" and ""
// add nothing.
TEST(TagSpecs, AdditionsRemovalsAndOrder) {
  struct Case {
    Tags stored;
    Tags specs;
    Tags want;
  } cases[] = {
      {{"a", "B"}, {"-b", "+c", "#a", "c"}, {"a", "B", "c"}},
      {{}, {"+x", "-x"}, {"x"}},
      {{"x"}, {"+x", "-x"}, {"x"}},
      {{"old", "keep"}, {"-#old", "++##new"}, {"keep", "new"}},
      {{"-x", "x"}, {"--x"}, {"x"}},
      {{"", "a"}, {"-"}, {"a"}},  // an empty removal removes empty tags
      {{"a"}, {"+", "#", ""}, {"a"}},
      {{"a"}, {}, {"a"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply_tag_specs(c.stored, parse_tag_specs(c.specs)), c.want) << ::testing::PrintToString(c.specs);
  }
}

TEST(SetTags, SplitTrimKeepEmpty) {
  // Items are split on commas, trimmed of spaces, tabs and newlines, and deduplicated; an empty
  // item stays, and empty input gives one empty tag.
  EXPECT_EQ(split_set_tags("a, b,a"), (Tags{"a", "b"}));
  EXPECT_EQ(split_set_tags("a,,b"), (Tags{"a", "", "b"}));
  EXPECT_EQ(split_set_tags(""), (Tags{""}));
  EXPECT_EQ(split_set_tags(" x ,\ty\n"), (Tags{"x", "y"}));
}

// Each field is taken only with its own JSON type: tags keeps its string elements, duplicates
// included; vault is true only for the boolean true; a numeric title or a null note is absent;
// content keeps its white space; unknown keys are ignored; a repeated key takes its last value.
TEST(ImportLine, DecodesFieldsOfTheirOwnTypeOnly) {
  struct Case {
    const char* line;
    std::string content;
    Tags tags;
    bool vault;
    std::optional<std::string> title;
    std::optional<std::string> note;
  } cases[] = {
      {R"({"content":"a"})", "a", {}, false, std::nullopt, std::nullopt},
      {R"({"content":" b \n","tags":["x",1,"x",null,["y"]],"vault":true,"title":"","note":"n"})",
       " b \n",
       {"x", "x"},
       true,
       "",
       "n"},
      {R"({"content":"c","tags":"x","vault":"true","title":5,"note":null,"other":{}})",
       "c",
       {},
       false,
       std::nullopt,
       std::nullopt},
      {R"({"content":"c","vault":1})", "c", {}, false, std::nullopt, std::nullopt},
      {R"({"content":"x","content":"last"})", "last", {}, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = decode_import_line(c.line);
    ASSERT_TRUE(got.has_value()) << c.line;
    ASSERT_TRUE(got->has_value()) << c.line;
    const ImportLine& l = **got;
    EXPECT_EQ(l.content, c.content) << c.line;
    EXPECT_EQ(l.tags, c.tags) << c.line;
    EXPECT_EQ(l.vault, c.vault) << c.line;
    EXPECT_EQ(l.title, c.title) << c.line;
    EXPECT_EQ(l.note, c.note) << c.line;
  }
}

TEST(ImportLine, LinesWithoutUsableContentAreSkipped) {
  // Content that is only white space, not a string or missing, and a top-level value that is not
  // an object, all give an empty inner result rather than an error.
  for (const char* line : {R"({"content":"  \t"})",
                           R"({"content":"\u3000"})",  // ideographic space is white space
                           R"({"content":5})", R"({"content":null})", R"({"title":"no content"})", R"(["content","a"])",
                           R"("content")", "null"}) {
    auto got = decode_import_line(line);
    ASSERT_TRUE(got.has_value()) << line;
    EXPECT_FALSE(got->has_value()) << line;
  }
}

TEST(ImportLine, TextThatIsNotOneJsonValueIsAnError) {
  // Each line fails in the parser: an unclosed object, text after the value, a trailing comma,
  // bytes before the object, an invalid byte or a lone surrogate escape inside a string, and a
  // single-quoted string.
  for (const char* bad :
       {"{not json", "{\"content\":\"a\"} x", "{\"content\":\"a\",}", "\xEF\xBB\xBF{\"content\":\"a\"}",
        "{\"content\":\"\xFF\"}", "{\"content\":\"\\ud800\"}", "'a'"}) {
    auto got = decode_import_line(bad);
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_EQ(got.error().kind(), Error::Kind::Json) << bad;
    EXPECT_FALSE(got.error().base_message().empty()) << bad;
  }
}

TEST(ImportLine, ALongBadLineIsQuotedByAShortExcerpt) {
  // The parser quotes the token it stopped in; an unterminated string runs
  // to the end of the line, which may be most of the input.
  const std::string big(1 << 20, 'k');
  // The quoted token keeps its first 40 characters, the opening quote and 39 k's, and ends in an
  // ellipsis.
  const std::string excerpt = "\"" + std::string(39, 'k') + "\u2026'";
  struct Case {
    std::string line;
    std::string ends;  // the message's end
  } cases[] = {
      {"{\"content\":\"" + big, "; last read: '" + excerpt},
      {"{\"" + big, "; last read: '" + excerpt + "; expected string literal"},
      {"[\"" + big + "\u0001", "; last read: '" + excerpt},
      // A short token is quoted whole.
      {"{\"content\":\"a\"} x", "; last read: '\"a\"} x'; expected end of input"},
  };
  // Even for a 1 MiB line the message stays under 300 bytes and ends with the excerpt, followed by
  // the parser's expectation where it gives one.
  for (const auto& c : cases) {
    auto got = decode_import_line(c.line);
    ASSERT_FALSE(got.has_value());
    const std::string& msg = got.error().base_message();
    EXPECT_TRUE(msg.ends_with(c.ends)) << msg.substr(0, 400);
    EXPECT_LT(msg.size(), 300u) << msg.substr(0, 400);
  }
}

TEST(ImportLine, ErrorMessagesAreBoundedWhateverTheParserWrites) {
  const std::string big(1 << 20, 'x');
  // A token that itself holds the text that follows a token.
  EXPECT_LT(import_error_message("m; last read: '" + big + "'; expected a'; expected string literal").size(), 400u);
  // A marker followed by a token that never closes is cut as well.
  EXPECT_LT(import_error_message("m; last read: '" + big).size(), 400u);
  // A short message with no quote in it is returned unchanged.
  EXPECT_EQ(import_error_message("no quote in it"), "no quote in it");
  // A 1 MiB message with no quote is still cut below 400 bytes.
  EXPECT_LT(import_error_message(big).size(), 400u);
}

TEST(ShortUid, FirstEightCharacters) {
  // short_uid takes eight characters; a shorter uid is returned whole.
  EXPECT_EQ(short_uid("0190f3a2-aaaa-7bbb"), "0190f3a2");
  EXPECT_EQ(short_uid("abc"), "abc");
}

}  // namespace
}  // namespace ombry
