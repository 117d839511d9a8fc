/*
 * Tests the text that listings and messages print. format_age turns seconds into a short age,
 * item_headline picks one field of an item as its title, and item_line lays out one row.
 * format_items renders a whole list in Human, Quiet, Json or Ndjson mode. Human and Quiet text
 * shows control, bidi and non-UTF-8 bytes as escapes, while JSON keeps the text and swaps only
 * invalid bytes for U+FFFD so it still parses.
 */
#include "output/print.h"

#include <gtest/gtest.h>

#include "util/utf8.h"

namespace ombry {
namespace {

// Ages below 8 seconds read "now", negative ones included. Above that, each unit truncates: 7199 s
// is "1h" and 86399 s is "23h". Days have no larger unit, so 400 days stay "400d".
TEST(ListLine, Ages) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "now"},     {7, "now"},    {-30, "now"},          {8, "8s"},    {59, "59s"},
      {60, "1m"},     {119, "1m"},   {3599, "59m"},         {3600, "1h"}, {7199, "1h"},
      {86399, "23h"}, {86400, "1d"}, {86400 * 400, "400d"},
  };
  for (auto [a, want] : cases) EXPECT_EQ(format_age(a), want) << a;
}

// Each field set later outranks the earlier ones: title over preview over filename over content,
// and "(untitled)" when none is set. An empty title still wins. Only content is cut at its first
// line break. The cut to 72 counts UTF-8 characters, with the leading tab as one.
TEST(ListLine, Headline) {
  VaultItem it;
  EXPECT_EQ(item_headline(it), "(untitled)");
  it.content = "first\r\nsecond";
  EXPECT_EQ(item_headline(it), "first");
  it.filename = "f.txt";
  EXPECT_EQ(item_headline(it), "f.txt");
  it.preview = "ends with cr\r";
  EXPECT_EQ(item_headline(it), "ends with cr\r");
  it.title = "";
  EXPECT_EQ(item_headline(it), "");
  it.title = std::string(100, 'x');
  EXPECT_EQ(item_headline(it), std::string(72, 'x'));
  std::string stars;
  for (int i = 0; i < 80; ++i) stars += "\u2605";
  it.title = "\t" + stars;
  EXPECT_EQ(utf8::char_count(item_headline(it)), 72u);
}

// Promoted items get a star in the first column. The uid is cut to 8 characters, and the age is
// right-aligned. Kinds longer than the column are not cut. User tags come before item tags, and
// "secret" is dropped only from the item tags.
TEST(ListLine, LayoutStarKindAndTags) {
  VaultItem it;
  it.uid = "0193f2a9-3f2a-7c1e-8a01-5b2d9e0c4f11";
  it.created_at = 1000;
  it.kind = "file";
  it.title = "T";
  it.user_tags = {"a", "b"};
  it.tags = {"secret", "c"};
  EXPECT_EQ(item_line(it, 1008), "  0193f2a9     8s  file    T  #a #b #c");
  it.promoted = true;
  it.kind = "string";
  it.tags = {"secret"};
  it.user_tags = {};
  EXPECT_EQ(item_line(it, 1000), "\u2605 0193f2a9    now  string  T");
  it.kind = "longkind";
  it.uid = "abc";
  it.user_tags = {"secret"};  // user tags are never hidden
  EXPECT_EQ(item_line(it, 1000 + 86400), "\u2605 abc     1d  longkind  T  #secret");
}

TEST(ListLine, ControlCharactersAreShownNotSentToTheTerminal) {
  VaultItem it;
  it.uid = "0193f2a9-3f2a-7c1e-8a01-5b2d9e0c4f11";
  it.created_at = 1000;
  it.title = "\x1b]0;owned\x07\x1b[2Jred\tcol\x7f \u00e9\u009b1m";
  it.user_tags = {"t\x1b[8m"};
  const std::string shown = "\\x1b]0;owned\\x07\\x1b[2Jred\tcol\\x7f \u00e9\\u009b1m  #t\\x1b[8m";
  EXPECT_EQ(item_line(it, 1000), "  0193f2a9    now  string  " + shown);
  std::string human = format_items(OutputMode::Human, {it}, 1000);
  EXPECT_EQ(human.find('\x1b'), std::string::npos);
  EXPECT_EQ(human.find('\x07'), std::string::npos);

  // JSON keeps the text as it is (escaped only as JSON requires).
  auto j = nlohmann::json::parse(format_items(OutputMode::Json, {it}, 1000));
  EXPECT_EQ(j["items"][0]["title"], *it.title);
  EXPECT_EQ(nlohmann::json::parse(format_items(OutputMode::Ndjson, {it}, 1000))["user_tags"][0], "t\x1b[8m");
}

// The 8-character cut counts the original characters (U+202E, 0, 1, 9, 3, ESC, -, 1) before
// escaping. Quiet mode prints the whole uid, escaped.
TEST(Listing, UidsBidiControlsAndBytesThatAreNotUtf8AreShownInBothLineModes) {
  // A uid, a title and a tag from another device.
  VaultItem it;
  it.uid = "\u202e0193\x1b-1-and-more";
  it.title = "abc\u202edcba \x9bK";
  it.user_tags = {"t\u2066"};
  EXPECT_EQ(format_items(OutputMode::Quiet, {it}, 0), "\\u202e0193\\x1b-1-and-more\n");
  EXPECT_EQ(format_items(OutputMode::Human, {it}, 0),
            "  \\u202e0193\\x1b-1    now  string  abc\\u202edcba \\x9bK  #t\\u2066\n");

  // JSON stays valid: the bad byte becomes U+FFFD, the rest is kept.
  auto j = nlohmann::json::parse(format_items(OutputMode::Json, {it}, 0));
  EXPECT_EQ(j["items"][0]["title"], "abc\u202edcba \ufffdK");
  EXPECT_EQ(j["items"][0]["uid"], it.uid);
  EXPECT_EQ(nlohmann::json::parse(format_items(OutputMode::Ndjson, {it}, 0))["title"], "abc\u202edcba \ufffdK");
}

TEST(HumanLine, EscapesItsTextAndEndsTheLine) {
  EXPECT_EQ(human_line("purged \x1b[2J\u202eid (permanent)"), "purged \\x1b[2J\\u202eid (permanent)\n");
  EXPECT_EQ(message_line("error: ", "no ombry matching '\x9b'"), "error: no ombry matching '\\x9b'\n");
}

// A given prefix replaces the 8-character cut in Human mode. Quiet mode still prints the full uid.
TEST(ListLine, ShownUidIsTheGivenPrefix) {
  VaultItem a, b;
  a.uid = "0193f2a9-3f2a-7c1e-8a01-5b2d9e0c4f11";
  b.uid = "0193f2a9-4000-7c1e-8a01-5b2d9e0c4f11";
  a.title = b.title = "T";
  EXPECT_EQ(format_items(OutputMode::Human, {a, b}, 0, {"0193f2a9-3", "0193f2a9-4"}),
            "  0193f2a9-3    now  string  T\n  0193f2a9-4    now  string  T\n");
  EXPECT_EQ(format_items(OutputMode::Quiet, {a}, 0, {"0193f2a9-3"}), a.uid + "\n");
}

// With no items, only Human and Json print anything. Ndjson writes one line per item with its keys
// in sorted order and defaults filled in.
TEST(Listing, FourModes) {
  VaultItem a;
  a.uid = "u1";
  a.created_at = 5;
  a.content = "hi";
  std::vector<VaultItem> none, one{a};
  EXPECT_EQ(format_items(OutputMode::Human, none, 0), "(no matches)\n");
  EXPECT_EQ(format_items(OutputMode::Json, none, 0), "{\n  \"count\": 0,\n  \"items\": []\n}\n");
  EXPECT_EQ(format_items(OutputMode::Ndjson, none, 0), "");
  EXPECT_EQ(format_items(OutputMode::Quiet, none, 0), "");
  EXPECT_EQ(format_items(OutputMode::Quiet, one, 0), "u1\n");
  EXPECT_EQ(format_items(OutputMode::Ndjson, one, 0),
            R"({"byte_size":0,"content":"hi","created_at":5,"have_blob":false,"kind":"string",)"
            R"("promoted":false,"source":"clipboard","tags":[],"uid":"u1","updated_at":0,)"
            R"("user_tags":[]})"
            "\n");
  std::string json = format_items(OutputMode::Json, one, 0);
  EXPECT_EQ(json.rfind("{\n  \"count\": 1,\n  \"items\": [\n    {\n      \"byte_size\": 0,", 0), 0u);
  EXPECT_NE(json.find("      \"tags\": [],\n"), std::string::npos);
}

// Unlike Json mode output, pretty_json adds no trailing newline.
TEST(PrettyJson, NonAsciiStaysUtf8AndControlCharsAreEscaped) {
  nlohmann::json j;
  j["k"] = "\u2605\x01\"";
  EXPECT_EQ(pretty_json(j), "{\n  \"k\": \"\u2605\\u0001\\\"\"\n}");
}

}  // namespace
}  // namespace ombry
