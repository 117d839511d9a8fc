/*
 * Checks the fixed text patterns and code-language markers: each pattern compiles once and is
 * shared, dialect edge cases give the asserted answers, and each alternate form the catalogue runs
 * (pruned forms with verbs, windowed searches, splits into top-level alternatives) answers exactly
 * as the plain pattern does. The three equivalence tests share one method: fixed texts that hold
 * known edges, plus seeded random texts from add_random_texts, are searched by both forms, and
 * spans, groups, counts or is_match answers are compared text by text.
 */
#include "stage_a/text/patterns.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace pruv {
namespace {

// Appends `count` texts, each of fewer than `max_pieces` pieces drawn at
// random (seeded) from `pieces`.
void add_random_texts(std::vector<std::string>& texts, std::span<const char* const> pieces, unsigned seed, int count,
                      int max_pieces) {
  // A fixed seed gives the same texts on every run, so a failing text can be reproduced from the
  // message that prints it.
  std::mt19937 rng(seed);
  for (int i = 0; i < count; ++i) {
    std::string t;
    // n runs from 0 to max_pieces - 1, so some texts are empty; with max_pieces 30 a text holds at
    // most 29 pieces, and max_pieces must be above zero for the modulo.
    const int n = static_cast<int>(rng() % static_cast<unsigned>(max_pieces));
    // pieces must not be empty; a piece may be drawn several times in one text.
    for (int k = 0; k < n; ++k) t += pieces[rng() % pieces.size()];
    texts.push_back(std::move(t));
  }
}

TEST(Patterns, EveryFixedPatternCompiles) {
  // get() builds each pattern; a fatal failure while doing so is reported together with the
  // failing pattern's source.
  for (const LazyRegex* p : all_text_patterns()) EXPECT_NO_FATAL_FAILURE((void)p->get()) << p->source();
  // A pattern added to or dropped from the catalogue without its list changing fails here.
  EXPECT_EQ(all_text_patterns().size(), 58u);  // 57 catalogue entries and the PEM END line
  const auto& langs = code_languages();
  // ASSERT, not EXPECT, so front(), back() and the positional indexing below are never reached on
  // a wrong-sized list.
  ASSERT_EQ(langs.size(), 9u);
  std::size_t markers = 0;
  for (const auto& l : langs) markers += l.markers.size();
  EXPECT_EQ(markers, 53u);
  // Other tests index languages by position (0 for python markers, 6 for shell), so the order is
  // part of what is checked.
  EXPECT_EQ(langs.front().name, "python");
  EXPECT_EQ(langs.back().name, "cpp");
  // Shared, not rebuilt.
  EXPECT_EQ(&code_languages(), &langs);
  // Two calls return one address: the lazy pattern is built once and then reused.
  EXPECT_EQ(&UUID_PATTERN.get(), &UUID_PATTERN.get());
}

TEST(Patterns, DialectEdgeCases) {
  // A trailing line feed must make the match fail, so the pattern's end does not stop before a
  // final newline.
  EXPECT_FALSE(OTP_CODE_PATTERN->is_match("123456\n"));
  EXPECT_TRUE(OTP_CODE_PATTERN->is_match("123456"));
  // Arabic-Indic digits and a no-break space inside a phone number.
  EXPECT_TRUE(PHONE_VALUE_PATTERN->is_match("\xd9\xa1\xd9\xa2\xd9\xa3\xc2\xa0\xd9\xa4\xd9\xa5\xd9\xa6\xd9\xa7"));
  // Thirteen Arabic-Indic digits must not count as a card value, while the phone pattern just
  // above does take digits of that script.
  EXPECT_FALSE(CARD_VALUE_PATTERN->is_match(
      "\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6\xd9\xa7\xd9\xa8\xd9\xa9\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4"));
  // A line ending in ";" and one ending in "}" followed by blanks count once each; a "{" not at a
  // line end counts none.
  EXPECT_EQ(CODE_LINE_END_PATTERN->count("a();\n}  \nb"), 2u);
  EXPECT_EQ(CODE_LINE_END_PATTERN->count("{ x"), 0u);
  // Seven hashes and a hash with no space after it are rejected; a heading on a later line is
  // found.
  EXPECT_FALSE(MD_HEADING_PATTERN->is_match("####### x"));
  EXPECT_FALSE(MD_HEADING_PATTERN->is_match("#x"));
  EXPECT_TRUE(MD_HEADING_PATTERN->is_match("intro\n###### x"));
  // One text for each kind of trace the pattern's alternatives cover: Java frames, a Rust panic
  // and a Python File line.
  EXPECT_TRUE(STACK_TRACE_PATTERN->is_match("Exception in thread\n    at com.example.Foo.bar(Foo.java:10)"));
  EXPECT_TRUE(STACK_TRACE_PATTERN->is_match("thread 'main' panicked at src/main.rs:2:5"));
  EXPECT_TRUE(STACK_TRACE_PATTERN->is_match("x\n  File \"a.py\", line 1"));
  EXPECT_TRUE(TRACKING_CONTEXT_PATTERN->is_match("Tracking #: 123456789012"));
  EXPECT_TRUE(TRACKING_CONTEXT_PATTERN->is_match("track 1234567890"));
  // Nine digits after "track" are too few where ten are enough.
  EXPECT_FALSE(TRACKING_CONTEXT_PATTERN->is_match("track 123456789"));
  // The python import marker accepts an import at the start of any line but not after other text
  // on the same line.
  const Regex& py = code_languages()[0].markers[1];
  EXPECT_TRUE(py.is_match("x = 1\nfrom os import path"));
  EXPECT_TRUE(py.is_match("import os"));
  EXPECT_FALSE(py.is_match("x import os"));
  // \b next to a non-ASCII letter: "café" holds no word "caf".
  EXPECT_FALSE(LOG_LEVEL_PATTERN->is_match("INFO\xc3\xa9"));
  EXPECT_TRUE(LOG_LEVEL_PATTERN->is_match("[INFO]"));
  EXPECT_TRUE(WINDOWS_PATH_PATTERN->is_match("C:\\Users\\me\\file.txt"));
  EXPECT_TRUE(WINDOWS_PATH_PATTERN->is_match("\\\\server\\share"));
  EXPECT_FALSE(WINDOWS_PATH_PATTERN->is_match("C:\\a\"b"));
}

// The pruned engine forms must find exactly what the plain patterns find.
TEST(Patterns, PrunedFormsMatchLikeThePlainPatterns) {
  // Each pair is a plain source and the pruned form that must find the same matches.
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const LazyRegex* p : all_text_patterns())
    if (!p->engine_form().empty()) pairs.emplace_back(p->source(), p->engine_form());
  // At least six catalogue entries must carry an engine form, so the loop never passes by checking
  // nothing.
  EXPECT_GE(pairs.size(), 6u);
  // These two pairs do not come from the catalogue: they check (*COMMIT) after a word boundary and
  // (*SKIP) before "@".
  pairs.emplace_back(R"re((?is)\bselect\b.+\bfrom\b)re", R"re((?is)\bselect\b(*COMMIT).+\bfrom\b)re");
  pairs.emplace_back(R"re([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})re",
                     R"re([A-Za-z0-9._%+-]+(*SKIP)@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})re");
  // Markers searched in a pruned form (their source is the engine form).
  const std::vector<Regex>& shell = code_languages()[6].markers;
  // Shell markers 2 and 4 are stored in their pruned form, so the plain text is written here as
  // the reference.
  pairs.emplace_back(R"re((?m)^\s*(echo|cd|sudo|curl|grep) )re", shell[2].source());
  pairs.emplace_back(R"re((?m)^\s*export \w+=)re", shell[4].source());
  EXPECT_NE(shell[4].source(), pairs.back().first);  // the pruned form is what runs
  // The fixed texts repeat starts a backtracking search could retry inside a run: chains of
  // "eyJ-", blank lines before "at" or "File", spaces before shell words, nested brackets around
  // links.
  std::vector<std::string> texts = {
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.sig eyJ-eyJ-eyJabcdefgh.eyJ-abcdefgh.x",
      "eyJ-eyJ-eyJ-eyJ-eyJ-. eyJabcdefghij.short.x eyJaaaaaaaa.bbbbbbbb. xeyJaaaaaaaa.bbbbbbbb.c "
      "eyJa_-bcdefg.h-_ijklmn.",
      "Traceback (most recent call last):\n\n  \n  at a.b(\n \tFile \"x\"\n   at \n  File x\n\tat a.b.c<init>(",
      "\n\n   \n\n panicked at x\n  \n  File \"y\"\n  at  q(",
      "\n  \n echo x\n\t export A=1\n  exportB=1\n cd\n  sudo rm\n\n\n  \n  grep  x\ncurl\n export  =\n",
      "mail a.b@c.de, x@y.z or .q@w.org and jo@ex.com. see http://x.org/a@b.com ftp://u@h/p",
      "a.a.a.a@b.c.d.ef @x.yz a@b a@b.c a@@b.cd",
      "track 1234567890 Tracking #: 123456789012 tracking number:  12345678901234 track:\n 1234567890",
      "track : : 1234567890 track  :1234567890 tracking no 1234567890 trackid1234567890 track 123",
      "- [ ] a\n\n  * [x] b\n[] c\n   \n- [X]  d\n-[ ] e",
      "# TODO now\n  to-do later\n### todo: x\ntodos\n\n\n  TODO",
      "[a](b) [[c](d)] [e] (f) [g]( h ) [](x) [i](j",
      "SELECT a FROM t; select from; selection from x; select\n a\n from b",
      "from x select y; select z",
      "see mailto:x@y.com, HTTP://A.B/c, git+ssh://host/x and a.b.c://d e://",
  };
  const char* pieces[] = {"eyJ",
                          "eyJabcdefgh",
                          "-",
                          "_",
                          ".",
                          "abcdefgh",
                          "x",
                          " ",
                          "\n",
                          "\t",
                          "\xc2\xa0",
                          "at a.b(",
                          "at ",
                          "File \"",
                          "File",
                          "panicked at ",
                          "Traceback (most recent call last)",
                          "echo ",
                          "cd",
                          "export A=",
                          "export ",
                          "=",
                          "[a](b)",
                          "[",
                          "](",
                          ")",
                          "a@b.co",
                          "@",
                          "- [ ] x"};
  // Seed 24 gives 1500 more texts of up to 29 pieces drawn from the list above.
  add_random_texts(texts, pieces, 24, 1500, 30);
  for (const auto& [plain_src, pruned_src] : pairs) {
    auto plain = Regex::compile(plain_src);
    // compile_pruned accepts the verbs that plain compile rejects, as the last check of this test
    // shows.
    auto pruned = Regex::compile_pruned(pruned_src);
    ASSERT_TRUE(plain && pruned) << plain_src;
    for (const std::string& t : texts) {
      auto a = plain->find_all(t);
      auto b = pruned->find_all(t);
      // ASSERT on the count keeps b[i] in range in the loop below.
      ASSERT_EQ(a.size(), b.size()) << plain_src << " on " << t;
      for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].span(), b[i].span()) << plain_src << " on " << t;
        // Groups are compared as well as spans, so a verb must not change what a group captures.
        EXPECT_EQ(a[i].groups, b[i].groups) << plain_src << " on " << t;
      }
    }
  }
  // User patterns may not use the verbs.
  EXPECT_FALSE(Regex::compile("a(*SKIP)b").has_value());
}

// A windowed pattern is searched only inside the runs its matches can lie
// in; every match, group and count must be those of the pattern searched
// over the whole text.  Fixed texts hold the edges (a run ended by a
// non-ASCII letter, digits of other scripts, white space beyond ASCII, runs
// at both ends of the text); random texts over the same pieces do the rest.
TEST(Patterns, WindowedPatternsMatchLikeThePlainPatterns) {
  std::vector<const LazyRegex*> windowed;
  for (const LazyRegex* p : all_text_patterns())
    if (p->window()) windowed.push_back(p);
  // At least six windowed patterns, so the comparison is never empty.
  EXPECT_GE(windowed.size(), 6u);
  std::vector<std::string> texts = {
      "mail a.b@c.de, x@y.z or jo@ex.com\xc3\xa9 and q@w.org\xc3\xa9x and \xc3\xa9k@w.org.",
      "http://a.b/c\xc2\xa0"
      "https://x.y/\xe2\x80\x83"
      "ftp://q HTTP://Z.Y git+ssh://h/p a://",
      "4111 1111 1111 1111 and 4111-1111-1111-1111x and \xd9\xa4"
      "111111111111111 end",
      "call +1 (555) 123-4567, (555) 123-4567 or 555.123.4567 or +49\xc2\xa0"
      "30 1234567",
      "IBAN DE89 3704 0044 0532 0130 00 and DE89370400440532013000 and DE\xd9\xa8"
      "9 3704 0044 0532 0130 00",
      "4111111111111111",
      "x@y.io",
      "1234567890123",
      "Your verification code is 123456. OTP: 4321 passcode 1234 tracking # 12345678901",
      "Jan 12 10:11:12 host x\nFeb  3 01:02:03 y\nMar 3 1:02:03 z",
  };
  const char* pieces[] = {"0",
                          "1",
                          "4",
                          "9",
                          " ",
                          "-",
                          ".",
                          "@",
                          ":",
                          "/",
                          "(",
                          ")",
                          "+",
                          "a",
                          "X",
                          "DE",
                          "\xc3\xa9",
                          "\xd9\xa3",
                          "\xc2\xa0",
                          "\n",
                          "https://",
                          "x@y.io",
                          "4111 1111 1111 1111",
                          "\t",
                          "code",
                          "OTP",
                          "Track",
                          "ing",
                          "123456",
                          "Jan 12 10:11:12 ",
                          "is",
                          "\xe2\x84\xaa",
                          "\xc5\xbf"};
  add_random_texts(texts, pieces, 15, 1500, 40);
  for (const LazyRegex* p : windowed) {
    // The reference searches the whole text: the engine form when there is one, else the source;
    // (*p) goes through the window.
    auto plain = p->engine_form().empty() ? Regex::compile(p->source()) : Regex::compile_pruned(p->engine_form());
    ASSERT_TRUE(plain) << p->source();
    for (const std::string& t : texts) {
      auto a = plain->find_all(t);
      auto b = (*p)->find_all(t);
      ASSERT_EQ(a.size(), b.size()) << p->source() << " on " << t;
      for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].span(), b[i].span()) << p->source() << " on " << t;
        EXPECT_EQ(a[i].groups, b[i].groups) << p->source() << " on " << t;
      }
      // is_match is compared on its own, since a text may give equal match lists yet different
      // yes/no answers if the two calls take different paths.
      EXPECT_EQ(plain->is_match(t), (*p)->is_match(t)) << p->source() << " on " << t;
    }
  }
}

// A pattern split into its top-level alternatives answers "is there a match"
// from them: the answer must be the plain pattern's on every text.  The
// pieces hold each alternative's edges (line starts under (?m), White_Space
// beyond ASCII, word boundaries next to non-ASCII letters, case).
TEST(Patterns, SplitPatternsMatchLikeThePlainPatterns) {
  std::vector<std::pair<std::string, Regex>> split;  // plain source, split form
  for (const LazyRegex* p : all_text_patterns())
    if (!p->alternatives().empty()) split.emplace_back(std::string(p->source()), p->get());
  for (const CodeLanguage& lang : code_languages())
    for (const Regex& m : lang.markers) split.emplace_back(m.source(), m);
  EXPECT_GE(split.size(), 50u);
  // The stack-trace pattern splits into its four top-level alternatives and the OTP context into
  // two.
  EXPECT_EQ(STACK_TRACE_PATTERN.alternatives().size(), 4u);
  EXPECT_EQ(OTP_CONTEXT_PATTERN.alternatives().size(), 2u);
  std::vector<std::string> texts = {
      "Traceback (most recent call last):\n  File \"x.py\", line 1",
      "Exception\n    at com.foo.Bar.baz(Bar.java:12)\n\tat x.<init>(",
      "thread 'main' panicked at src/main.rs:3:5",
      "x\n\xc2\xa0"
      "at a(\n\xe2\x80\x83"
      "File \"q\"",
      "at a( at start, File \" too",
      "Your verification code is 123456",
      "LOGIN\n\tCODE: x 9999",
      "passcode is 12345678, otp:1234, code : 4321",
      "one-time code\xc2\xa0 44 12345",
      "if a; then b; fi\nfor x in y; do z; done\ncase q in esac",
      "fine, donee, \xc3\xa9"
      "fi, esac\xc3\xa9, fi",
      "Write-Host x | Get-ChildItem -Recurse -Force -ErrorAction Stop",
      "write-host Get-item Remove-Item\xc3\xa9 xTest-Path [Parameter( param( Param(",
  };
  const char* pieces[] = {"Traceback (most recent call last)",
                          "Traceback",
                          " ",
                          "\n",
                          "\t",
                          "at ",
                          "a.b",
                          "(",
                          "File ",
                          "\"",
                          "panicked at ",
                          "\xc2\xa0",
                          "\xe2\x80\x83",
                          "code",
                          "CODE",
                          "otp",
                          "passcode",
                          " is ",
                          ":",
                          "1234",
                          "567890",
                          "verification",
                          "login",
                          "2fa",
                          "x",
                          "fi",
                          "done",
                          "esac",
                          "\xc3\xa9",
                          "Write",
                          "Get",
                          "-",
                          "Item",
                          "param(",
                          "[Parameter(",
                          "-Force",
                          "-Recurse",
                          "-ErrorAction",
                          "$",
                          "{",
                          ";"};
  // Seed 41 gives 2000 random texts of up to 29 pieces.
  add_random_texts(texts, pieces, 41, 2000, 30);
  for (const auto& [source, re] : split) {
    // compile_pruned is used because some marker sources hold verbs that plain compile refuses.
    auto plain = Regex::compile_pruned(source);
    ASSERT_TRUE(plain) << source;
    for (const std::string& t : texts) EXPECT_EQ(plain->is_match(t), re.is_match(t)) << source << " on " << t;
  }
}

}  // namespace
}  // namespace pruv
