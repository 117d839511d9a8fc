/*
 * Checks the UTF-8 helpers: lossy decoding and validation, scalar counting, boundary search,
 * encoding, White_Space classification, trimming, ASCII lowercasing and control escaping for
 * terminal output.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

namespace pruv::utf8 {
namespace {

const std::string R = "\xef\xbf\xbd";  // U+FFFD

// A valid prefix that is cut short becomes one replacement. Overlong, surrogate or out-of-range
// forms fail at their second byte, so they give one replacement per byte.
TEST(Utf8, LossyReplacesMaximalSubparts) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain \xc3\xa9", "plain \xc3\xa9"},
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"\xC0\xAF", R + R},
      {"\xE0\x80\xAF", R + R + R},
      {"\xED\xA0\x80", R + R + R},
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"\xF0\x9F\x98", R},
      {"x\xF0\x9F\x98", "x" + R},
      {"\xF0\x9F\x98\x80\xFF", "\xF0\x9F\x98\x80" + R},
      {"\xE2\x82", R},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_lossy(c.in), c.want) << c.in;
    // Validity means exactly that lossy decoding changes nothing.
    EXPECT_EQ(is_valid(c.in), c.in == c.want) << c.in;
  }
}

TEST(Utf8, ValidityOfLongAsciiRunsAndBoundaries) {
  std::string s(100, 'a');
  EXPECT_TRUE(is_valid(s));
  // A bad byte near the end of a long ASCII run must still be caught.
  s[97] = '\x80';
  EXPECT_FALSE(is_valid(s));
  // The highest valid four-byte sequence passes; an F5 lead byte never does.
  EXPECT_TRUE(is_valid("\xF4\x8F\xBF\xBF"));
  EXPECT_FALSE(is_valid("\xF5\x80\x80\x80"));
}

TEST(Utf8, CountsAndBoundaries) {
  const std::string s = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(count_scalars(s), 5u);
  EXPECT_TRUE(is_char_boundary(s, 0));
  EXPECT_TRUE(is_char_boundary(s, 1));
  // Index 2 is inside the two-byte scalar at 1. Index 5 is inside the three-byte scalar at 3, so
  // floor goes back to 3 and ceil from 4 goes on to 6. Indices past the end clamp to size().
  EXPECT_FALSE(is_char_boundary(s, 2));
  EXPECT_TRUE(is_char_boundary(s, s.size()));
  EXPECT_FALSE(is_char_boundary(s, s.size() + 1));
  EXPECT_EQ(floor_char_boundary(s, 5), 3u);
  EXPECT_EQ(ceil_char_boundary(s, 4), 6u);
  EXPECT_EQ(floor_char_boundary(s, 99), s.size());
  EXPECT_EQ(first_scalars(s, 0), "");
  EXPECT_EQ(first_scalars(s, 3), "a\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(first_scalars(s, 50), s);
  std::size_t i = 1;
  EXPECT_EQ(next(s, i), U'\u00e9');
  EXPECT_EQ(i, 3u);
  EXPECT_EQ(encode(U'\U0001F600'), "\xf0\x9f\x98\x80");
  // A surrogate cannot be encoded, so encode yields the replacement character.
  EXPECT_EQ(encode(0xD800), R);
}

TEST(Utf8, WhiteSpaceIsExactlyTheUnicodeSet) {
  const char32_t ws[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                         0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                         0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  static_assert(sizeof ws / sizeof ws[0] == 25);
  std::size_t count = 0;
  // Every code point below 0x30000 is tested, so the count proves that nothing beyond the 25
  // listed is white space in that range.
  for (char32_t c = 0; c < 0x30000; ++c) count += is_white_space(c);
  EXPECT_EQ(count, 25u);
  for (char32_t c : ws) EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  // Look-alikes that are not White_Space.
  for (char32_t c : {0x180Eu, 0x200Bu, 0xFEFFu, 0x1Cu, 0x1Fu}) EXPECT_FALSE(is_white_space(c));
}

TEST(Utf8, Trim) {
  const std::string nbsp = "\xc2\xa0", ideo = "\xe3\x80\x80", zwsp = "\xe2\x80\x8b";
  // Trimming uses the Unicode set, so no-break and ideographic spaces are removed but zero-width
  // space is kept.
  EXPECT_EQ(trim(" \t\n" + nbsp + "x y" + ideo + "\r"), "x y");
  EXPECT_EQ(trim_start(nbsp + "a "), "a ");
  EXPECT_EQ(trim_end(" a" + nbsp), " a");
  EXPECT_EQ(trim(zwsp + "a" + zwsp), zwsp + "a" + zwsp);
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trim("a\xa0"), "a\xa0");  // a lone continuation byte is not white space
}

// Only A to Z change; the two-byte capital stays as it is.
TEST(Utf8, AsciiLowercase) { EXPECT_EQ(ascii_lowercase("AbC \xc3\x89Z"), "abc \xc3\x89z"); }

// Nothing that can move the cursor, clear the screen or start a sequence
// reaches a terminal; printable text, tabs and backslashes stay as they are.
TEST(Utf8, VisibleControls) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x98\x80", "plain caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x98\x80"},
      {"/x\x1b[2J", "/x\\x1b[2J"},
      {"a\rb\nc\x07"
       "d\0"
       "e\x1f"s,
       "a\\x0db\\x0ac\\x07d\\x00e\\x1f"},
      {"tab\there", "tab\there"},
      {"del\x7f", "del\\x7f"},
      {"\xc2\x9b"
       "31m \xc2\x80 \xc2\x9f \xc2\xa0",
       "\\u009b31m \\u0080 \\u009f \xc2\xa0"},
      {"raw\x9b"
       "31m \xff\xfe",
       "raw\\x9b31m \\xff\\xfe"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"\xe2\x82"
       "A",
       "\\xe2\\x82A"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"back\\slash \\x1b", "back\\slash \\x1b"},
      {"", ""},
  };
  // Failure messages go through decode_lossy so that raw bytes are not printed to the log.
  for (const auto& c : cases) EXPECT_EQ(visible_controls(c.in), c.want) << decode_lossy(c.in);
}

}  // namespace
}  // namespace pruv::utf8
