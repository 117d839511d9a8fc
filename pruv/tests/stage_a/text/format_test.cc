/*
 * Tests the text-format guesser detect_format and the helpers around it: code_score,
 * looks_like_markdown, and the line and comma utilities. detect_format returns an optional guess
 * with a kind, label and confidence; kind_of reduces it to the kind, or "-" when there is no
 * guess, so the cases read as a table.
 */
#include "stage_a/text/format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "support/text_case.h"

namespace pruv {
namespace {

std::string kind_of(std::string_view t) {
  auto g = detect_format(t);
  return g ? std::string(g->kind) : std::string("-");
}

// Cases come in near pairs that differ in one feature: a quoted value turns ini into toml, one key
// line fewer drops the guess, a short key-value line becomes no guess when its values are
// sentences, and one extra field drops the guess on a two-line CSV.
TEST(Format, Guesses) {
  const testing::TextCase<const char*> cases[] = {
      {"[1, 2, 3]", "json"},
      {"{\"a\": {\"b\": [true, null]}}", "json"},
      {"[section]", "-"},
      {"[server]\nhost = a\nport = 1", "ini"},
      {"[package]\nname = \"x\"\nversion = 1", "toml"},
      {"[server]\nname = \"x\"\nport = 1", "toml"},
      {"[a]\n[dependencies]\nx=1\ny=2", "toml"},
      {"[a]\n[dependencies]\nx=1", "-"},
      {"[server]\nname = value", "-"},
      {"[server]\nhost: a\nport: b", "ini"},
      {"name: x\nversion: 1\nitems: 3", "yaml"},
      {"note: this is a long sentence\ntodo: buy some milk today\nidea: write a short story", "-"},
      {"a,b,c\n1,2,3", "csv"},
      {"a,b\n1,2,3", "-"},
      {"a\nb", "-"},
      {"a,b\n1,2\n3,4\n5,6\n7,8\n9,0\n1,2\n3,4\n5,6\n7,8\n1,2,3,4", "csv"},
      {"<a>x</a>", "xml"},
      {"<br>", "-"},
      {"{\"a\": 1} x", "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_of(c.text), c.want) << c.text;
  // Label and confidence follow the kind: the label is the kind after format:, JSON scores 0.9 and
  // XML 0.65.
  auto json = detect_format("[1]");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->label, "format:json");
  EXPECT_EQ(json->confidence, 0.9f);
  EXPECT_EQ(detect_format("<a>x</a>")->confidence, 0.65f);
  EXPECT_EQ(detect_format("a,b\n1,2")->label, "format:csv");
}

// Nesting 127 deep is still JSON, 128 is refused, and a far deeper input is refused the same way.
TEST(Format, JsonNestingCap) {
  auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_EQ(kind_of(nested(127)), "json");
  EXPECT_EQ(kind_of(nested(128)), "-");
  EXPECT_EQ(kind_of(nested(100000)), "-");
}

// Each case adds one feature: the arrow return type lifts the score from 3 to 4, and a tab counts
// as an indent while three spaces do not.
TEST(Format, CodeScore) {
  EXPECT_EQ(code_score("if (a == b) { x; }"), 2u);
  EXPECT_EQ(code_score("fn main() {\n    let x = 1;\n}"), 3u);
  EXPECT_EQ(code_score("fn main() -> i32 {\n    let x = 1;\n}"), 4u);
  EXPECT_EQ(code_score("hello world"), 0u);
  EXPECT_EQ(code_score("a\n\tb"), 1u);
  EXPECT_EQ(code_score("a\n   b"), 0u);  // three spaces are no indent
}

// A heading counts only at the start of a line, and one list item plus a heading is not enough
// while two items are.
TEST(Format, Markdown) {
  const testing::TextCase<bool> cases[] = {
      {"# Title [link](target)", false}, {"# Title\n[link](target)", true}, {"```\ncode\n``` and [a](b)", true},
      {"- one\n- two\n# Head", true},    {"- one\n# Head", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_markdown(c.text), c.want) << c.text;
}

TEST(Format, Lines) {
  // A carriage return before a line feed is dropped while leading spaces are kept, and the second
  // argument caps how many lines come back.
  EXPECT_EQ(text_lines("a\r\nb\n c"), (std::vector<std::string_view>{"a", "b", " c"}));
  EXPECT_EQ(text_lines("a\nb\nc", 2).size(), 2u);
  EXPECT_EQ(line_count("a\nb"), 2u);
  EXPECT_EQ(comma_counts({"a,b", "", ",,,"}), (std::vector<std::size_t>{1, 0, 3}));
}

// Lines are counted sixteen bytes at a time: every length around those
// blocks, line feeds anywhere (non-ASCII bytes around them), seeded.
TEST(Format, LineCountAtEveryLength) {
  std::mt19937 rng(5);
  const char bytes[] = {'a', '\n', '\n', '\xe2', '\x8a', ' ', '\r'};
  for (std::size_t n = 0; n < 70; ++n)
    for (int round = 0; round < 20; ++round) {
      std::string t;
      for (std::size_t i = 0; i < n; ++i) t += bytes[rng() % std::size(bytes)];
      // The expected count is one more than the line feeds, so an empty string has one line and a
      // carriage return on its own never starts a new one.
      EXPECT_EQ(line_count(t), 1 + static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n'))) << n;
    }
}

}  // namespace
}  // namespace pruv
