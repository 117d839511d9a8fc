/*
 * Pins the exact output of the util helpers. It covers error chains (context prefixes, exit codes,
 * debug form), UTF-8 trimming, splitting, lower-casing, counting, cutting, validation and escaping
 * of controls, the version 7 UUID layout, and conversion of civil dates and RFC 3339 times. Any
 * change in a helper's text or numbers fails here.
 */
#include <gtest/gtest.h>

#include <set>

#include "util/error.h"
#include "util/time.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace ombry {
namespace {

// The context added last appears first, and each prefix is followed by ": ". An io error with no
// exit error maps to exit code 1.
TEST(ErrorChain, AlternateFormJoinsContextsOutermostFirst) {
  Result<int> r = fail(Error::io("No such file or directory (os error 2)"));
  r = with_reading_context(std::move(r), "in.txt");
  r = detail::with_context(std::move(r), "outer");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().alternate(), "outer: reading in.txt: No such file or directory (os error 2)");
  EXPECT_EQ(r.error().exit_code(), 1);
  EXPECT_FALSE(r.error().exit_error());
}

// An exit error's code survives a context wrapper. alternate() gains the prefix, while
// exit_error()->message keeps the bare text.
TEST(ErrorChain, ExitErrorBeneathContextKeepsItsCode) {
  Result<> r = fail_exit(6, "blocked");
  EXPECT_EQ(r.error().alternate(), "blocked");
  r = with_opening_context(std::move(r), "/x/ombrys.db");
  EXPECT_EQ(r.error().exit_code(), 6);
  EXPECT_EQ(r.error().alternate(), "opening /x/ombrys.db: blocked");
  ASSERT_TRUE(r.error().exit_error());
  EXPECT_EQ(r.error().exit_error()->message, "blocked");
  EXPECT_EQ(ExitError::make(3, "a \"q\"").debug_string(), "ExitError { code: 3, message: \"a \\\"q\\\"\" }");
}

// A success value passes through a wrapper unchanged. Each wrapper adds its own prefix, and the
// line wrapper adds "invalid JSON" as well.
TEST(ErrorChain, WrappersPassValuesThroughAndNameTheirSubject) {
  Result<int> ok = 7;
  EXPECT_EQ(*with_writing_context(std::move(ok), "p"), 7);
  Result<> e = fail_msg("bad");
  // Result<>(e) makes a copy, so the same error feeds both checks.
  EXPECT_EQ(with_line_context(Result<>(e), 12).error().alternate(), "line 12: invalid JSON: bad");
  EXPECT_EQ(with_creating_context(Result<>(e), "d").error().alternate(), "creating d: bad");
  // A path that is not valid UTF-8 is shown with U+FFFD.
  EXPECT_EQ(display_path(std::string("a\xff") + "b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Utf8, TrimSplitAndLower) {
  EXPECT_EQ(utf8::trim("\u3000 a b\t\n"), "a b");
  EXPECT_EQ(utf8::trim(" \u00a0 "), "");
  auto parts = utf8::split_whitespace("  Foo  bar\u2003baz ");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[2], "baz");
  EXPECT_EQ(utf8::to_lower("TAG:Work"), "tag:work");
  EXPECT_EQ(utf8::to_lower("\u00c4RGER \u0391"), "\u00e4rger \u03b1");
  // Full lower-casing: capital I with dot becomes i + combining dot.
  EXPECT_EQ(utf8::to_lower("\u0130"), "i\u0307");
  EXPECT_EQ(utf8::to_lower("A\xff"), "a\xff");  // invalid input: ASCII only
  EXPECT_EQ(utf8::join({"a", "", "b"}, ", "), "a, , b");
  EXPECT_EQ(utf8::join({}, ", "), "");
}

// char_count counts scalar values, so the four-byte emoji counts as 1. take_chars and pad measure
// in characters, and pad never shortens its input; true pads on the left.
TEST(Utf8, CountsAndCutsScalarValues) {
  EXPECT_EQ(utf8::char_count("h\u00e9\u2605\U0001F600"), 4u);
  EXPECT_EQ(utf8::take_chars("\u2605\u2605\u2605", 2), "\u2605\u2605");
  EXPECT_EQ(utf8::take_chars("ab", 5), "ab");
  EXPECT_EQ(utf8::pad("\u2605", 3, true), "  \u2605");
  EXPECT_EQ(utf8::pad("kind-long", 6, false), "kind-long");
  EXPECT_FALSE(utf8::valid("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(utf8::valid("\xc0\xaf"));      // overlong
  // U+10FFFF, the largest scalar value, is still valid.
  EXPECT_TRUE(utf8::valid("\U0010FFFF"));
}

TEST(Utf8, VisibleControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain \u00e9\u2605 text", "plain \u00e9\u2605 text"},
      {"a\tb", "a\tb"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"bell\x07 del\x7f cr\r lf\n", "bell\\x07 del\\x7f cr\\x0d lf\\x0a"},
      {"csi\u009b2J nel\u0085", "csi\\u009b2J nel\\u0085"},
      {"\u00a0nbsp stays", "\u00a0nbsp stays"},
      // Bidirectional controls, each one of the listed ranges at its ends.
      {"a\u202eb\u202ac", "a\\u202eb\\u202ac"},
      {"\u2066\u2069\u200e\u200f\u061c", "\\u2066\\u2069\\u200e\\u200f\\u061c"},
      {"\u2065\u206a\u200d\u2029 \u061b stay", "\u2065\u206a\u200d\u2029 \u061b stay"},
      // Bytes that are not UTF-8, one by one; the valid text around them stays.
      {"raw \x9bK", "raw \\x9bK"},
      {"cut \xe2\x80 \xc0\xaf \xff\u2605", "cut \\xe2\\x80 \\xc0\\xaf \\xff\u2605"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
  };
  // Streaming `in` shows the failing input in the test output.
  for (const auto& [in, want] : cases) EXPECT_EQ(utf8::visible_controls(in), want) << in;
  // The second argument true keeps newlines, while other controls are still escaped.
  EXPECT_EQ(utf8::visible_controls("two\nlines\x1b", true), "two\nlines\\x1b");
}

// The limit counts characters, and the ellipsis is added only when the text is cut. 1 MiB of 'x'
// cut to 40 gives 40 bytes plus the 3 bytes of U+2026.
TEST(Utf8, ExcerptCutsWholeCharacters) {
  EXPECT_EQ(utf8::excerpt("short", 5), "short");
  EXPECT_EQ(utf8::excerpt("longer", 5), "longe\u2026");
  EXPECT_EQ(utf8::excerpt("\u2605\u2605\u2605", 2), "\u2605\u2605\u2026");
  EXPECT_EQ(utf8::excerpt(std::string(1 << 20, 'x'), 40).size(), 40u + 3u);
}

// With every random byte 0xff, the version nibble 7 and the variant bits 10 show as "7fff" and
// "bfff". The 48-bit timestamp fills the first 12 hex digits.
TEST(Uuid, Version7Layout) {
  std::array<uint8_t, 10> r{};
  r.fill(0xff);
  EXPECT_EQ(format_uuid_v7(0x0123456789ab, r), "01234567-89ab-7fff-bfff-ffffffffffff");
  // The random bytes show through every version and variant setting.
  std::set<std::string> seen;
  // 37 shares no factor with 256, so i * 37 truncated to a byte gives 100 distinct fills.
  // substr(14) starts at the version digit and leaves out the time, so 100 distinct suffixes are
  // expected.
  for (int i = 0; i < 100; ++i) {
    r.fill(static_cast<uint8_t>(i * 37));
    std::string u = new_uuid_v7(r);
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[14], '7');
    // The variant digit is one of 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
    seen.insert(u.substr(14));
  }
  EXPECT_EQ(seen.size(), 100u);
}

// Dates count days from 1970-01-01, and an impossible date such as 29 February 2026 or month 13 is
// falsy. 20455 * 86400 + 3661 is 01:01:01 on 2026-01-02; -1 lands in 1969.
TEST(Time, CivilDaysAndRfc3339) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2026, 1, 2), 20455);
  EXPECT_EQ(days_from_civil(2024, 2, 29), 19782);
  EXPECT_FALSE(days_from_civil(2026, 2, 29));
  EXPECT_FALSE(days_from_civil(2026, 13, 1));
  EXPECT_EQ(rfc3339_utc(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(rfc3339_utc(20455LL * 86400 + 3661), "2026-01-02T01:01:01Z");
  EXPECT_EQ(rfc3339_utc(-1), "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace ombry
