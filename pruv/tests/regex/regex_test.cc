#include "regex/regex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace pruv {
namespace {

Regex re(std::string_view p) {
  auto r = Regex::compile(p);
  EXPECT_TRUE(r.has_value()) << p << ": " << (r ? "" : r.error());
  if (!r) return *Regex::compile("a^");
  return *r;
}

std::vector<std::string> matches(std::string_view p, std::string_view text) {
  std::vector<std::string> out;
  for (const auto& m : re(p).find_all(text)) out.emplace_back(m.str(text));
  return out;
}

// A pattern, a text and whether the pattern matches somewhere in it.
struct MatchCase {
  const char* pattern;
  const char* text;
  bool match;
};

// Both ways of asking give the expected answer.
void expect_answers(std::span<const MatchCase> cases) {
  for (const MatchCase& c : cases) {
    EXPECT_EQ(re(c.pattern).is_match(c.text), c.match) << c.pattern << " / " << c.text;
    EXPECT_EQ(re(c.pattern).matches_anywhere(c.text), c.match) << c.pattern << " / " << c.text;
  }
}

TEST(RegexDialect, UnicodeClasses) {
  const MatchCase cases[] = {
      {"^\\d+$", "\xd9\xa1\xd9\xa2\xd9\xa3", true},  // Arabic-Indic digits
      {"^[0-9]+$", "\xd9\xa1\xd9\xa2", false},       // ranges stay ASCII
      {"^a\\sb$",
       "a\xc2\xa0"
       "b",
       true},  // no-break space
      {"^a\\sb$",
       "a\xc2\x85"
       "b",
       true},  // NEL is White_Space
      {"^a\\sb$",
       "a\xe2\x80\x8b"
       "b",
       false},  // zero-width space is not
      {"^\\w+$", "caf\xc3\xa9", true},
      {"^\\w$", "\xe2\x80\x8d", true},  // zero-width joiner (Join_Control)
      {"^\\w$", "\xe2\x85\xa0", true},  // Roman numeral one (Alphabetic, Nl)
      {"^\\w$", "\xc2\xb2", false},     // superscript two (No) is no word char
      {"^\\W$", "\xc2\xb2", true},
      {"^[\\W]$", "\xc2\xb2", true},
      {"^[^\\W]$", "\xc3\xa9", true},
      {"^[^\\Wa]$", "a", false},
      {"^[a\\W]$", "a", true},
      {"^[a\\W]$", "b", false},
      {"^[\\D]$", "\xd9\xa1", false},
      {"^[\\S]$", "\xc2\xa0", false},
      {"caf\\b", "caf\xc3\xa9", false},  // no boundary before é
      {"\\bcaf\xc3\xa9\\b", "un caf\xc3\xa9.", true},
      {"e\\B", "\xc3\xa9t\xc3\xa9 ete", true},
      {"^[[:alpha:]]+$", "abc", true},
      {"^[[:alpha:]]+$", "\xc3\xa9", false},  // POSIX classes are ASCII
      {"^[[:^digit:]]$", "5", false},
      {"^\\p{Greek}+$", "\xce\xb1\xce\xb2", true},
      {"^\\p{Lu}$", "A", true},
      {"^\\pL$", "\xc3\xa9", true},
      {"^\\p{Letter}$", "x", true},
      {"^\\P{L}$", "1", true},
      {"^\\x41\\u0042\\u{43}\\x{44}$", "ABCD", true},
      {"^[]a]+$", "]a]", true},
      {"^[\\P{ascii}]$", "\xc3\xa9", true},
      {"^\\p{Script=Greek}\\p{gc=Lu}$",
       "\xce\xb1"
       "A",
       true},
      {"^[^]a]$", "]", false},
      {"^[a-]$", "-", true},
      {"^[\\]\\-\\[]+$", "]-[", true},
      {"(?x)^[a b]+$", "ab", true},
      {"(?x)^[a b]+$", "a b", false},
  };
  expect_answers(cases);
}

// \b and \B are rewritten by context (after a word character, before one,
// or in general); every form must keep the meaning.
TEST(RegexDialect, WordBoundariesInEveryContext) {
  const MatchCase cases[] = {
      {"\\bfoo\\b", "a foo.", true},
      {"\\bfoo\\b", "afoo", false},
      {"\\bfoo\\b", "foo\xc3\xa9", false},
      {"\\b(?:ab|cd)", "x cd", true},
      {"\\b(?:ab|cd)", "xcd", false},
      {"\\b(?:ab|.d)", "x.d", true},  // "." may read a non-word character
      {"\\b(?:ab|.d)", "x .d", false},
      {"\\b(?:ab|.d)", "xx ad", true},
      {"\\b[rs]?[sp]k_", " sk_", true},
      {"\\b[rs]?[sp]k_", "xsk_", false},
      {"\\b[rs]?[sp]k_", "-rsk_", true},
      {"\\d\\b", "1\xc3\xa9", false},
      {"\\d\\b", "1.", true},
      {"\\d+\\b", "12a", false},
      {"a?\\b", "", false},
      {"x\\B", "xy", true},
      {"x\\B", "x y", false},
      {"\\B-", "a -", true},
      {"\\B-", "a-", false},
      {"(?i)\\b(left |inner )?join\\b", "a JOIN b", true},
      {"(?i)\\b(left |inner )?join\\b", "ajoin b", false},
      {"\\b\\.x", "a.x", true},
      {"\\b\\.x", " .x", false},
      {"\\b{start}ab", "ab", true},
      {"\\b{end}", "", false},
  };
  expect_answers(cases);
}

TEST(RegexDialect, AnchorsAndFlags) {
  EXPECT_FALSE(re("^\\d{6}$").is_match("123456\n"));  // $ only at the very end
  EXPECT_TRUE(re("(?m)^\\d{6}$").is_match("123456\n"));
  EXPECT_TRUE(re("(?m)^$").is_match("a\n"));  // ^ after a final line feed
  EXPECT_EQ(re("(?m)^x").count("x\nx\r\nx"), 3u);
  EXPECT_FALSE(re("(?m)x$").is_match("x\r\n"));  // CR is an ordinary character
  EXPECT_TRUE(re("(?m)x\\s$").is_match("x\r\n"));
  EXPECT_FALSE(re("a.b").is_match("a\nb"));
  EXPECT_TRUE(re("(?s)a.b").is_match("a\nb"));
  EXPECT_TRUE(re("a.b").is_match("a\rb"));
  EXPECT_TRUE(re("(?i)caf\xc3\x89").is_match("CAF\xc3\xa9"));
  EXPECT_TRUE(re("a(?i)b").is_match("aB"));
  EXPECT_FALSE(re("a(?i)b").is_match("AB"));
  EXPECT_TRUE(re("(?i:a)b").is_match("Ab"));
  EXPECT_FALSE(re("(?i:a)b").is_match("AB"));
  // One marker carries (?m) once per alternative.
  Regex py = re("(?m)^import \\w+|(?m)^from \\w+ import ");
  EXPECT_TRUE(py.is_match("x = 1\nfrom os import path"));
  EXPECT_TRUE(re("(?x) a b # comment\n c").is_match("abc"));
  EXPECT_TRUE(re("a#b").is_match("a#b"));
}

TEST(RegexDialect, LeftmostFirstAndEmptyMatches) {
  EXPECT_EQ(matches("a|ab", "ab"), std::vector<std::string>{"a"});
  EXPECT_EQ(matches("ab|a", "ab"), std::vector<std::string>{"ab"});
  EXPECT_EQ(matches("a+?", "aaa"), (std::vector<std::string>{"a", "a", "a"}));
  auto spans = re("a*").find_all_spans("baaa\xc3\xa9");
  std::vector<RegexSpan> want{{0, 0}, {1, 4}, {6, 6}};
  EXPECT_EQ(spans, want);
  EXPECT_EQ(re("").count("\xc3\xa9x"), 3u);
  EXPECT_EQ(re("\\d").count("1\xd9\xa1"
                            "2"),
            3u);
}

TEST(RegexDialect, CapturesReplaceSplit) {
  Regex r = re("(?P<k>\\w+)=(\\d+)?");
  std::string text = "a=1 b= c=3";
  auto all = r.find_all(text);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].group(1)->of(text), "a");
  EXPECT_EQ(all[1].group(2), std::nullopt);
  EXPECT_EQ(all[2].group(2)->of(text), "3");
  EXPECT_EQ(r.group_index("k"), 1u);
  EXPECT_EQ(r.replace_all(text, "${2}:$k$$"), "1:a$ :b$ 3:c$");
  EXPECT_EQ(r.replace_all_literal(text, "$1"), "$1 $1 $1");
  EXPECT_EQ(re(",").split("a,,b,"), (std::vector<std::string_view>{"a", "", "b", ""}));
  auto m = re("b").find("abab", 2);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start, 3u);
  EXPECT_FALSE(re("\\bb").find("ab", 1));  // the text before the start still counts for \b
}

TEST(RegexDialect, RefusesSyntaxOutsideTheDialect) {
  const char* bad[] = {
      "a(?=b)",
      "a(?!b)",
      "(?<=a)b",
      "(?<!a)b",
      "(a)\\1",
      "(?P<x>a)(?P=x)",
      "\\k<x>",
      "(?>a)",
      "a++",
      "a*+",
      "a{2}+",
      "(?R)",
      "(?1)",
      "(?(1)a|b)",
      "a\\Kb",
      "\\Gx",
      "\\Qa\\E",
      "(*FAIL)",
      "(?#c)",
      "(",
      ")",
      "[a",
      "a{2,1}",
      "*a",
      "a{",
      "\\",
      "\\0",
      "(?-u)a",
      "[a&&b]",
      "[a--b]",
      "[[a]]",
      "\\h",
      "\\Z",
      "(?|a)",
      "\\p{NoSuchProperty}",
  };
  for (const char* p : bad) {
    auto r = Regex::compile(p);
    EXPECT_FALSE(r.has_value()) << p;
    if (!r) {
      EXPECT_FALSE(r.error().empty());
    }
  }
  EXPECT_EQ(Regex::compile("(").error(), "unclosed group at byte 0");
  EXPECT_EQ(Regex::compile("a(?=b)").error(), "look-around is not supported at byte 1");
}

// Long texts are searched for a byte every match needs before the engine
// runs; case-insensitive patterns must still find either case.
TEST(RegexDialect, RequiredByteShortcut) {
  const std::string pad(20000, ' ');
  EXPECT_TRUE(re("a@b").is_match(pad + "a@b"));
  EXPECT_FALSE(re("a@b").is_match(pad + "a b"));
  EXPECT_TRUE(re("(?i)xq").is_match(pad + "XQ"));
  EXPECT_TRUE(re("(?smi-U)abq").is_match(pad + "ABQ"));
  EXPECT_TRUE(re("(?i)k").is_match(pad + "\xe2\x84\xaa"));  // Kelvin sign
  EXPECT_TRUE(re("(?i)s").is_match(pad + "\xc5\xbf"));      // long s
  EXPECT_TRUE(re("(?i:a)b").is_match(pad + "Ab"));
  EXPECT_EQ(re("\\d@").count(pad + "1@ 2@ 3"), 2u);
  // A class of a letter's two cases is that letter in either case.
  const auto upper = re("[xX][oO]").find(pad + "XO");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->start, pad.size());
  EXPECT_TRUE(re("[xX][oO0][xX]b").is_match("X0Xb"));
  EXPECT_TRUE(re("[aA]B[aA]").is_match("ABA"));
}

TEST(RegexDialect, Limits) {
  std::string deep(250, '(');
  deep += "a";
  deep += std::string(250, ')');
  EXPECT_TRUE(Regex::compile(deep).has_value());
  std::string deeper = "(" + deep + ")";
  auto r = Regex::compile(deeper);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("nesting limit"), std::string::npos);
}

// A search that would take exponential time stops at the engine's work
// limit and is finished by the state-set matcher: the same matches, found
// without hanging or aborting, and the engine is not asked again about the
// rest of the text.
TEST(RegexDialect, RunawaySearchIsFinishedExactly) {
  Regex r = re("(?:a|aa)*c|a");
  EXPECT_TRUE(r.is_match(std::string(10, 'a')));
  std::uint64_t stops = regex_limit_stops();
  EXPECT_TRUE(r.is_match(std::string(60, 'a')));
  EXPECT_EQ(regex_limit_stops(), stops + 1);
  const std::vector<RegexSpan> spans = r.find_all_spans(std::string(60, 'a'));
  EXPECT_EQ(regex_limit_stops(), stops + 2);
  ASSERT_EQ(spans.size(), 60u);
  for (std::size_t i = 0; i < spans.size(); ++i) EXPECT_EQ(spans[i], (RegexSpan{i, i + 1}));
  // A match after a runaway stretch, with its groups.
  Regex nested = re("(a+)+b|(x)(y)?");
  const std::string text = std::string(30, 'a') + " x ab";
  const std::vector<RegexMatch> all = nested.find_all(text);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].span(), (RegexSpan{31, 32}));
  EXPECT_EQ(all[0].groups,
            (std::vector<std::optional<RegexSpan>>{RegexSpan{31, 32}, std::nullopt, RegexSpan{31, 32}, std::nullopt}));
  EXPECT_EQ(all[1].span(), (RegexSpan{33, 35}));
  EXPECT_EQ(all[1].group(1), (RegexSpan{33, 34}));
  EXPECT_EQ(nested.replace_all(text, "<$1$2>"), std::string(30, 'a') + " <x> <a>");
}

// A pattern is searched by the interpreter until it meets a long text or has
// been used many times, then by machine code: the answers stay the same
// across the switch, for the same Regex shared by several threads too.
TEST(RegexDialect, SameAnswersBeforeAndAfterMachineCode) {
  const Regex r = re("(?i)\\b(key|token)=([a-z0-9]{4,})\\b");
  const std::string text = "a KEY=ab12cd and token=ZZZZ9, key=no";
  auto found = [&](std::string_view t) {
    std::vector<std::string> out;
    for (const auto& m : r.find_all(t)) out.emplace_back(m.str(t));
    return out;
  };
  const std::vector<std::string> expected = {"KEY=ab12cd", "token=ZZZZ9"};
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) EXPECT_EQ(found(text), expected) << i;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(found(std::string(2000, ' ') + text), expected);
  EXPECT_EQ(found(text), expected);
}

// The state-set matcher answers "matches anywhere" exactly where the
// backtracking search gives up, and agrees with it everywhere else.
TEST(RegexLinear, NeverGivesUp) {
  const std::string thirty(30, 'a');
  Regex nested = re("(a+)+b");
  const std::uint64_t stops = regex_limit_stops();
  EXPECT_TRUE(nested.is_match(thirty + " ab"));  // the backtracking search gives up, the state-set matcher does not
  EXPECT_EQ(regex_limit_stops(), stops + 1);
  EXPECT_TRUE(nested.matches_anywhere(thirty + " ab"));
  EXPECT_TRUE(nested.matches_anywhere(thirty + "b"));
  EXPECT_FALSE(nested.matches_anywhere(std::string(100000, 'a')));
  Regex alt = re("(?:a|aa)*c|a");
  EXPECT_TRUE(alt.matches_anywhere(std::string(60, 'a')));
  EXPECT_FALSE(re("(?:a|aa)*c").matches_anywhere(std::string(60, 'a')));
  EXPECT_TRUE(re("(?:a|aa)*c").matches_anywhere(std::string(60, 'a') + "c"));
}

TEST(RegexLinear, AgreesWithTheEngine) {
  const char* patterns[] = {
      "",
      "a|ab",
      "^abc$",
      "(?m)^b$",
      "(?m)x$",
      "a{2,4}b",
      "a{3}",
      "(?:ab){2,}",
      "(ab)?c",
      "x*",
      "[^a-c]+d",
      "(?i)straße",
      "(?i)\\bK",
      "(?s)a.*b",
      "a.*b",
      "\\d{3}-\\d{4}",
      "\\bfoo\\b|\\Bbar",
      "(?:(?i)a|b)c",
      "\\Aab|cd\\z",
      "[\\W\\d]x",
      "[^\\Wa]",
      "(?m)^\\s*$",
      "\\b{start}w",
      "\\p{Greek}+\\b",
      "(?x) a b # c\n",
      "(?U)a+?b",
      // Ends that match empty anywhere, which "matches anywhere" leaves out,
      // flags before them kept.
      "(?i)(?:\\w+\\W+){0,3}(?s)A.B(?:\\W+\\w+)*",
      "(?:a|b)*(?m)^b$",
      "x?\\bfoo|a",
      "(?:)*(a?)",
      "(?:\\w+\\W+){0,9}",
  };
  const char* texts[] = {
      "",
      "ab",
      "abc",
      "a\nb\nc",
      "x\r\n",
      "aaab",
      "aaaaab",
      "ababc",
      "c",
      "xxd",
      "STRASSE",
      "stra\xc3\x9f"
      "e",
      "\xe2\x84\xaa",
      "a\nb",
      "a-b",
      "555-1234",
      "foo bar",
      "xbar",
      "Ac",
      "bc",
      "cd",
      "9x",
      " x",
      "\xc3\xa9",
      "  \n",
      "w",
      "\xce\xb1\xce\xb2 ",
      "ab\xff"
      "cd",
  };
  for (const char* p : patterns) {
    Regex r = re(p);
    for (const char* t : texts) EXPECT_EQ(r.matches_anywhere(t), r.is_match(t)) << "pattern " << p << " text " << t;
  }
}

// The engine's search and the state-set matcher's give the same match,
// groups included, from every start of every text.
void expect_same_matches(const Regex& r, std::span<const std::string> texts) {
  for (const std::string& t : texts)
    for (std::size_t from = 0; from <= t.size(); ++from) {
      const std::optional<RegexMatch> engine = r.find(t, from);
      const std::optional<RegexMatch> linear = r.find_linear(t, from);
      ASSERT_EQ(engine.has_value(), linear.has_value()) << r.source() << " / " << t << " from " << from;
      if (!engine) continue;
      EXPECT_EQ(engine->span(), linear->span()) << r.source() << " / " << t << " from " << from;
      EXPECT_EQ(engine->groups, linear->groups) << r.source() << " / " << t << " from " << from;
    }
}

// The state-set matcher's search gives the engine's match, groups included,
// from every start: leftmost-first alternation, greedy and lazy repetition,
// (?U), groups inside repetitions (the last copy counts, an empty last copy
// too), empty copies, assertions that look at the text before the start.
TEST(RegexLinear, FindsTheEnginesMatch) {
  const char* patterns[] = {
      "a|ab",         "(a|ab)(c|bcd)(d*)", "(a*)*b",       "(a|b)*?c",      "(?U)(a+)(a+?)",
      "(?<n>x)(y)?z", "((a)|b)+",          "a??b",         "(a{2,3}?)(a*)", "(|a)+",
      "(a*)+$",       "(?m)^(\\w+)$",      "\\b(\\w)\\B",  "(?i)(k)(s)",    "(?s)<(.*?)>",
      "<(.*)>",       "(\\d+)-(\\d*)",     "x*",           "(?:ab)+?b",     "[^\\W\\d]+",
      "(a)|b|(c)",    "(?U)(?-U:a+)b",     "((?:a|b)c?)+", "\\Bb+",
  };
  const std::string texts[] = {
      "",          "abcd abd ab", "aaab baab", "abbac cab",   "aaaa",
      "xz xyz yz", "abab b",      "aab ab b",  "a\nbc\n\nd",  "\xe2\x84\xaa\xc5\xbf ks KS",
      "<a><b> <",  "12-3 4- -5",  "ababbab",   "Ã©tÃ© 9x ÿþ", "abcbcacb",
  };
  for (const char* p : patterns) expect_same_matches(re(p), texts);
}

// A repetition whose copy matched empty ends there, in its place in the
// order of preference: the engine does not try a further copy, so a greedy
// loop whose first choice is empty gives an empty match.  Both searches give
// the span written here.
TEST(RegexLinear, EmptyCopyEndsTheRepetition) {
  struct SpanCase {
    const char* pattern;
    const char* text;
    RegexSpan span;
  };
  const SpanCase cases[] = {
      {"(?:a*?)*", "a", {0, 0}},
      {"(?:|a)*", "aa", {0, 0}},
      {"(?:|a)+", "aa", {0, 0}},
      {"(?:|a){2,}", "aa", {0, 0}},
      {"(?:a?"
       "?)*",
       "aa",
       {0, 0}},
      {"(?:a|)*", "aa", {0, 2}},
      {"(?:(?:|a)b?)*", "ab", {0, 0}},
      {"(?:b?(?:|a))*", "ba", {0, 1}},
      {"(?:|a)*?b", "aab", {0, 3}},
      {"(?:a*?)*b", "aab", {0, 3}},
      {"(?:a(?:|b)*)*", "abab", {0, 1}},
      {"x(?:\\b|a)*", "xa", {0, 2}},
  };
  for (const SpanCase& c : cases) {
    const Regex r = re(c.pattern);
    const std::optional<RegexMatch> engine = r.find(c.text);
    const std::optional<RegexMatch> linear = r.find_linear(c.text);
    ASSERT_TRUE(engine && linear) << c.pattern << " / " << c.text;
    EXPECT_EQ(engine->span(), c.span) << c.pattern << " / " << c.text;
    EXPECT_EQ(linear->span(), c.span) << c.pattern << " / " << c.text;
  }
}

// A random small pattern over the letters a and b whose repetitions often
// have bodies that can match empty: (|a), a*?, b? and groups of them.
std::string random_pattern(std::mt19937& rng, int depth) {
  static const char* const leaves[] = {"a",    "b",   "",    "a*", "a*?",   "b?", "(?:|a)",
                                       "(a|)", "\\b", "a+?", "$",  "(?m)^", "\\B"};
  static const char* const repeats[] = {"*", "+", "*?", "+?", "?", "??", "{2,}", "{0,2}", "{1,}?", "{2}"};
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  if (depth == 0 || pick(3) == 0) return leaves[pick(std::size(leaves))];
  switch (pick(3)) {
    case 0:
      return random_pattern(rng, depth - 1) + random_pattern(rng, depth - 1);
    case 1:
      return "(?:" + random_pattern(rng, depth - 1) + "|" + random_pattern(rng, depth - 1) + ")";
    default:
      return std::string(pick(2) ? "(" : "(?:") + random_pattern(rng, depth - 1) + ")" +
             repeats[pick(std::size(repeats))];
  }
}

// Both searches agree on random patterns with repetitions of empty-matching
// bodies, spans and groups, from every start of a few short texts.
TEST(RegexLinear, FindsTheEnginesMatchOnRandomPatterns) {
  std::mt19937 rng(7);
  const std::string texts[] = {"", "a", "aa", "ab", "ba", "aab", "abab", "bba a"};
  for (int i = 0; i < 2500; ++i) {
    const std::string p = random_pattern(rng, 4);
    const Regex r = re(p);
    expect_same_matches(r, texts);
    for (const std::string& t : texts) EXPECT_EQ(r.matches_anywhere(t), r.is_match(t)) << p << " / " << t;
  }
}

// "Matches anywhere" answers as the engine when the state-set matcher keeps
// the steps it works out: patterns of every kind (the text's ends and lines,
// word boundaries, case, classes of non-ASCII characters, repetitions whose
// copies match empty) over texts long enough for each step to be taken many
// times.  Over texts with invalid bytes it answers as that matcher's search
// without kept steps (the engine takes the end of each well-formed stretch
// for the text's end in places, which the dialect does not).
TEST(RegexLinear, KeptStepsAnswerAsTheEngine) {
  std::vector<std::string> patterns = {
      "",
      "a|ab",
      "^ab",
      "b$",
      "(?m)^b$",
      "(?m)a$",
      "a{2,4}b",
      "(?:ab){2,}",
      "[^a-c]+9",
      "(?i)k\\b",
      "(?i)foo",
      "(?s)a.*x",
      "a.*x",
      "\\bfoo\\b|\\Bar",
      "\\Aab|x\\z",
      "[\\W\\d]x",
      "[^\\Wa]",
      "(?m)^\\s*$",
      "\\w\\s+\\w",
      "\\p{Latin}+\\b",
      "(?:a|aa)*x",
      "[\\s\\S]{12}x",
      "(?:\\w+\\W+){2}bar",
      "\xc3\xa9 ?\\w",
      "(?:|a)*b\\b",
  };
  std::mt19937 rng(11);
  for (int i = 0; i < 300; ++i) patterns.push_back(random_pattern(rng, 4));
  const auto random_texts = [&](std::span<const char* const> pieces) {
    std::vector<std::string> texts = {"", "a", "x", "\n"};
    for (int i = 0; i < 30; ++i) {
      std::string t;
      for (std::size_t n = rng() % 80; n > 0; --n) t += pieces[rng() % pieces.size()];
      texts.push_back(t);
    }
    return texts;
  };
  static const char* const well_formed[] = {"a", "b",   "ab", " ",   "\n",   "\xc3\xa9", "\xe2\x84\xaa",
                                            "K", "x",   "-",  "9",   "foo", "bar"};
  static const char* const any_bytes[] = {"a", "b", " ", "\n", "\xc3\xa9", "\xff", "\xc3", "x", "foo"};
  const std::vector<std::string> texts = random_texts(well_formed);
  const std::vector<std::string> invalid = random_texts(any_bytes);
  for (const std::string& p : patterns) {
    const Regex r = re(p);
    for (const std::string& t : texts)
      ASSERT_EQ(r.matches_anywhere_linear(t), r.is_match(t)) << "pattern " << p << " text " << testing::PrintToString(t);
    for (const std::string& t : invalid)
      ASSERT_EQ(r.matches_anywhere_linear(t), r.find_linear(t).has_value())
          << "pattern " << p << " text " << testing::PrintToString(t);
  }
}

// The state limit binds the program with counted repetitions multiplied out:
// one state per character test, two per optional copy, the final one; the
// refusal says what the pattern needs and what the limit is.
TEST(RegexLinear, StateLimitCountsRepetitionsMultipliedOut) {
  const std::string limit = std::to_string(kRegexStateLimit);
  auto at_limit = Regex::compile("a{" + std::to_string(kRegexStateLimit - 1) + "}");
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
  EXPECT_EQ(at_limit->program_states(), kRegexStateLimit);
  EXPECT_TRUE(at_limit->matches_anywhere(std::string(kRegexStateLimit, 'a')));
  struct Refused {
    std::string pattern;
    std::uint64_t states;
  };
  const Refused refused[] = {
      {"a{" + limit + "}", kRegexStateLimit + 1},
      {"(?:a{1000}){1000}", 1000u * 1000u + 1u},
      {"(?:.{0,60000}){0,5}@@", 5u * (60000u * 2u + 1u) + 3u},
      {"x(?:[ab]{0,65535}){0,4}c", 4u * (65535u * 2u + 1u) + 3u},
      {"(?:\\w+\\W+){0,900}passw0rd", 900u * 5u + 9u},
  };
  for (const Refused& r : refused) {
    auto compiled = Regex::compile(r.pattern);
    ASSERT_FALSE(compiled.has_value()) << r.pattern;
    EXPECT_EQ(compiled.error(), "pattern needs " + std::to_string(r.states) +
                                    " matcher states with its counted repetitions multiplied out, more than the "
                                    "limit of " +
                                    limit)
        << r.pattern;
  }
  // Without counted repetitions a user rule's 1024 bytes stay within the
  // limit, even as alternatives, which need two states for each "|".
  std::string alternatives = "a";
  for (int i = 0; i < 511; ++i) alternatives += "|a";
  EXPECT_EQ(re(alternatives).program_states(), 512u + 2u * 511u + 1u);
  // Optional copies, loops, alternatives and the marks of loops whose body
  // can match empty are counted too.
  EXPECT_EQ(re("a{2,4}").program_states(), 2u + 2u * 2u + 1u);
  EXPECT_EQ(re("a*").program_states(), 1u + 2u + 1u);
  EXPECT_EQ(re("a|b|c").program_states(), 3u + 4u + 1u);
  EXPECT_EQ(re("(?:|a)*").program_states(), 3u + 3u + 1u);
  EXPECT_EQ(re("(?:|a){2,}").program_states(), 2u * 3u + 3u + 1u);
}

TEST(RegexDialect, AnyBytesAreSafe) {
  std::string text =
      "ab\xff\xfe"
      "cd\xc3";
  EXPECT_EQ(re(".").count(text), 4u);
  EXPECT_EQ(re("\\w+").find_all_spans(text), (std::vector<RegexSpan>{{0, 2}, {4, 6}}));
  EXPECT_EQ(re("").count("\xff"), 2u);
  // Invalid bytes match no character and are no word characters.
  EXPECT_FALSE(
      re("b.c").matches_anywhere("ab\xff"
                                 "cd"));
  EXPECT_TRUE(
      re("\\bcd").matches_anywhere("ab\xff"
                                   "cd"));
  EXPECT_TRUE(
      re("b\\b").matches_anywhere("ab\xff"
                                  "cd"));
  EXPECT_TRUE(re("").matches_anywhere("\xff"));
  EXPECT_TRUE(
      re("\\w+$").matches_anywhere("\xff"
                                   "ab"));
}

// A window cuts the text after the character that ends a run: a whole
// character, so that a boundary assertion sees it as in the whole text.
TEST(RegexWindow, RunEndsAreSeenWhole) {
  const MatchWindow ascii_words{"abcdefghijklmnopqrstuvwxyz@.", false, false, "@", false, 1, 3};
  auto w = Regex::compile_windowed(R"re(\b[a-z]+@[a-z]+\.[a-z]{2,}\b)re", false, ascii_words);
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->is_match("x a@b.co\xc3\xa9"));  // "é" is a word character
  EXPECT_FALSE(
      w->is_match("\xc3\xa9"
                  "a@b.co"));
  EXPECT_EQ(w->find_all_spans("a@b.co. d@e.fg\xc2\xa0h@i.jk"), (std::vector<RegexSpan>{{0, 6}, {8, 14}, {16, 22}}));
  // A run without enough marks, or too short, is never searched.
  const MatchWindow two_marks{"ab@", false, false, "@", false, 2, 0};
  auto m = Regex::compile_windowed("a@b", false, two_marks);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->is_match("a@b"));
  EXPECT_EQ(m->count("a@b@ a@b ba@b@"), 2u);
  // A search from the middle of a run starts there.
  auto from = Regex::compile_windowed("[a-z]+@[a-z]+", false, ascii_words);
  ASSERT_TRUE(from);
  auto f = from->find("aa@bb.cc", 1);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->span(), (RegexSpan{1, 5}));
  EXPECT_FALSE(w->find("aa@bb.cc", 1));  // \b still sees the "a" before
}

// Required literals: a text without any of them is not searched; with one,
// the search is the pattern's own, from wherever it starts.
TEST(RegexWindow, RequiredLiterals) {
  auto folded = Regex::compile_windowed("(?i)\\bjoin \\w+", false, required_literals({"join ", "union "}, true));
  ASSERT_TRUE(folded);
  EXPECT_TRUE(folded->is_match("LEFT JoIn t"));
  EXPECT_FALSE(folded->is_match("x UNION y"));  // a literal lets the search run; the pattern decides
  EXPECT_FALSE(folded->is_match("jo in t"));
  EXPECT_EQ(folded->find_all_spans("join a, JOIN b, jOiN"), (std::vector<RegexSpan>{{0, 6}, {8, 14}}));
  EXPECT_FALSE(folded->find("join a", 1));
  auto exact = Regex::compile_windowed("vec!\\[|println!", false, required_literals({"println!", "vec!["}, false));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->count("vec![1] Println! println!(x)"), 2u);
  EXPECT_FALSE(exact->is_match("VEC![1] Println!"));
}

// A split pattern: "is there a match" is asked of the alternatives one by
// one (each with its own window); spans come from the whole pattern.
TEST(RegexSplit, AlternativesAnswerIsMatchWholePatternFinds) {
  const RegexAlternative parts[] = {{"(?i)\\bab+c"}, {"(?i)x\\d", required_literals({"x"}, true)}};
  auto r = Regex::compile_split("(?i)\\bab+c|x\\d", false, nullptr, parts);
  ASSERT_TRUE(r);
  for (const char* t : {"", "ABBC", "zabc", "x9", "X9", "ab c x", "-abc", "a\xc3\xa9x1"}) {
    auto plain = Regex::compile("(?i)\\bab+c|x\\d");
    EXPECT_EQ(r->is_match(t), plain->is_match(t)) << t;
  }
  EXPECT_EQ(r->find_all_spans("x1 abc x2"), (std::vector<RegexSpan>{{0, 2}, {3, 6}, {7, 9}}));
  EXPECT_EQ(r->source(), "(?i)\\bab+c|x\\d");
  // An alternative that does not compile fails the whole pattern.
  const RegexAlternative bad[] = {{"a(?=b)"}};
  auto e = Regex::compile_split("a|c", false, nullptr, bad);
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().find("look-around"), std::string::npos) << e.error();
}

// Literals and mark ranges are found sixteen bytes at a time: every match of
// the plain pattern must still be found, whatever the literal's or the
// mark's place against those blocks (random texts of 0 to 90 bytes, seeded).
// (\d also matches digits of other scripts: a run that holds it must take
// the non-ASCII bytes.)
TEST(RegexWindow, BlockScansLoseNoMatch) {
  struct Case {
    const char* pattern;
    MatchWindow window;
  };
  const Case cases[] = {
      {"(?i)c.de|otp\\d|x!", required_literals({"c", "otp", "x!"}, true)},
      {"(?i)\\bcode\\b", required_literals({"code"}, true)},
      {"ab{3}c|A\\d", required_literals({"abbbc", "A"}, false)},
      {"\\b\\d{3}-\\d{4}\\b", MatchWindow{"0123456789-", false, true, "0123456789", true, 2, 8}},
      {"[a-f]+\\d", MatchWindow{"abcdef0123456789", false, true, "abcdef", false, 1, 2}},
  };
  const char* pieces[] = {"c",
                          "C",
                          "o",
                          "d",
                          "e",
                          "E",
                          "otp",
                          "OTP",
                          "x",
                          "!",
                          "X!",
                          "a",
                          "b",
                          "bbb",
                          "A",
                          "f",
                          "1",
                          "23",
                          "4567",
                          "-",
                          " ",
                          "\n",
                          "\xd9\xa3",
                          "\xc3\xa9",
                          "\xc2\xa0",
                          "code",
                          "CoDe",
                          "abbbc",
                          "zzzzzzzzzzzzzzz"};
  std::mt19937 rng(77);
  for (const Case& c : cases) {
    auto plain = Regex::compile(c.pattern);
    auto windowed = Regex::compile_windowed(c.pattern, false, c.window);
    ASSERT_TRUE(plain && windowed) << c.pattern;
    for (int i = 0; i < 3000; ++i) {
      std::string t;
      const std::size_t n = rng() % 91;
      while (t.size() < n) t += pieces[rng() % std::size(pieces)];
      EXPECT_EQ(plain->find_all_spans(t), windowed->find_all_spans(t)) << c.pattern << " on " << t;
      EXPECT_EQ(plain->is_match(t), windowed->is_match(t)) << c.pattern << " on " << t;
    }
  }
}

// "Matches anywhere" costs work linear in the text with a constant bound by
// the pattern's program, whatever the pattern nests: a start tried in
// exponentially many ways, a run read again from every start, counted
// repetitions that keep hundreds of states live.  Items at the ends that
// match empty anywhere cost nothing: the rule costs what its core does.
TEST(RegexMeter, MatchesAnywhereWorkIsLinearWithinTheProgramSize) {
  struct Case {
    const char* pattern;
    std::string unit;  // repeated to the text's length
    const char* tail;  // after it
  };
  const std::string prose =
      "The quarterly report was sent on Tuesday; call if anything is unclear. Caf\xc3\xa9 notes.\n";
  const Case cases[] = {
      {"x(?:a|aa)*[bc]", "x" + std::string(22, 'a') + " ", ""},
      {"\\bpassw0rd\\W+(?:\\w+\\W+){0,300}?secret\\b", "passw0rd is the word here, then more words follow. ", ""},
      {"e(?:[a-z]+[^a-z]+){0,100}[QZ]", prose, ""},
      {"(?:\\w\\w?)+[@#]", "a", " #"},
  };
  const auto text = [](const Case& c, std::size_t bytes) {
    std::string t;
    while (t.size() < bytes) t += c.unit;
    t.resize(bytes);
    return t + c.tail;
  };
  const auto work = [](const Regex& r, const std::string& t) {
    RegexMeter meter;
    EXPECT_FALSE(r.matches_anywhere(t));
    return meter.work().total();
  };
  for (const Case& c : cases) {
    const Regex r = re(c.pattern);
    const std::uint64_t small = work(r, text(c, 4096));
    const std::uint64_t large = work(r, text(c, 65536));
    EXPECT_LT(static_cast<double>(large) / static_cast<double>(small), 20.0) << c.pattern;
    EXPECT_LE(large, 8u * r.program_states() * 65536u) << c.pattern;
  }
  // The ends that match empty anywhere are left out.
  const std::string words = text({"", prose, ""}, 65536);
  EXPECT_EQ(work(re("(?:\\w+\\W+){0,300}passw0rd(?:\\W+\\w+)*"), words), work(re("passw0rd"), words));
}

// A repetition of one character test reads all its characters in one step
// of the engine's work count, so the engine would read thousands of
// characters (a count up to the state limit) or a whole run again at every
// start without meeting its limit.  Such rules are answered by the state-set
// matcher with its steps kept: once the steps a text needs are known, a
// further byte costs a look-up, so 4x the text costs at most 4x the work and
// each added byte a few units, not the repetition's count.
TEST(RegexMeter, RepetitionsOfOneCharacterTestCostAFewUnitsAByte) {
  struct Case {
    const char* pattern;
    std::string head;
    std::string unit;  // repeated after the head to the text's length
    const char* tail;
    bool match;
  };
  const std::string prose =
      "The quarterly report was sent on Tuesday; call if anything is unclear. Caf\xc3\xa9 notes.\n";
  const Case cases[] = {
      {"[\\s\\S]{4000}x", "", prose, "x", true},
      {"[a-c \\n]{3000}x", "", "abc cab\nbca ba ", "x", true},
      {"\\w{2,}@", "", "a", " @", false},
  };
  const auto text = [](const Case& c, std::size_t bytes) {
    std::string t = c.head;
    while (t.size() < bytes) t += c.unit;
    t.resize(bytes);
    return t + c.tail;
  };
  const auto work = [](const Regex& r, const std::string& t, bool match) {
    RegexMeter meter;
    EXPECT_EQ(r.matches_anywhere(t), match) << r.source();
    return meter.work().total();
  };
  constexpr std::size_t kSmall = 16 * 1024;
  for (const Case& c : cases) {
    const Regex r = re(c.pattern);
    const std::uint64_t small = work(r, text(c, kSmall), c.match);
    const std::uint64_t large = work(r, text(c, 4 * kSmall), c.match);
    EXPECT_LE(large, 4 * small) << c.pattern;
    EXPECT_LE(large, small + 8 * 3 * kSmall) << c.pattern;
  }
  // Where the text's runs are short, such a rule stays with the engine, and
  // finding that out reads a small part of the text.
  const std::string words = text({"", "", prose, "", false}, 4 * kSmall);
  RegexMeter meter;
  EXPECT_FALSE(re("(?i)\\border\\s+#?\\d{4,}\\b").matches_anywhere(words));
  EXPECT_GT(meter.work().attempts, 0u);
  EXPECT_LT(meter.work().scanned, words.size() / 8);
}

// The meter counts the engine's work without changing an answer: a pattern
// that is tried again at every start inside a run costs work growing with
// the square of the run, a pruned one with the run; searches outside the
// meter's life, or on other threads, are not counted.
TEST(RegexMeter, CountsWorkAndChangesNoAnswer) {
  const Regex plain = re(R"re(\bab[a-z-]{2,}\.[a-z]{2,}\.)re");
  auto pruned = Regex::compile_pruned(R"re(\bab[a-z-]{2,}(*SKIP)\.[a-z]{2,}\.)re");
  ASSERT_TRUE(pruned);
  const auto run = [](std::size_t units) {
    std::string t;
    for (std::size_t i = 0; i < units; ++i) t += "ab-";
    return t + ".x";
  };
  const auto work = [](const Regex& r, const std::string& t) {
    RegexMeter meter;
    EXPECT_FALSE(r.is_match(t));
    EXPECT_TRUE(r.find_all(t).empty());
    EXPECT_GE(meter.work().calls, 2u);
    return meter.work().total();
  };
  const double quadratic = static_cast<double>(work(plain, run(800))) / static_cast<double>(work(plain, run(200)));
  const double linear = static_cast<double>(work(*pruned, run(800))) / static_cast<double>(work(*pruned, run(200)));
  EXPECT_GT(quadratic, 12.0);
  EXPECT_LT(linear, 5.0);

  // Same matches, groups included, metered or not, JIT or interpreter.
  const Regex caps = re(R"re((?i)\b(key|token)=([a-z0-9]{4,})\b|(\d+))re");
  const std::string text = std::string(1500, ' ') + "a KEY=ab12cd 42 token=ZZZZ9, key=no 7";
  const std::vector<RegexMatch> unmetered = caps.find_all(text);
  ASSERT_EQ(unmetered.size(), 4u);
  RegexMeter outer;
  {
    RegexMeter inner;
    const std::vector<RegexMatch> metered = caps.find_all(text);
    ASSERT_EQ(metered.size(), unmetered.size());
    for (std::size_t i = 0; i < metered.size(); ++i) {
      EXPECT_EQ(metered[i].span(), unmetered[i].span());
      EXPECT_EQ(metered[i].groups, unmetered[i].groups);
    }
    EXPECT_GT(inner.work().steps, 0u);
    EXPECT_EQ(inner.work().attempts > 0, true);
    EXPECT_EQ(outer.work().total(), 0u);  // the innermost meter counts
  }
  const RegexWork before = outer.work();
  std::thread([&] { EXPECT_TRUE(caps.is_match(text)); }).join();
  EXPECT_EQ(outer.work().total(), before.total());
  EXPECT_TRUE(caps.is_match(text));
  EXPECT_GT(outer.work().total(), before.total());
}

}  // namespace
}  // namespace pruv
