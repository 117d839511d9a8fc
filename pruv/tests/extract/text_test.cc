#include <gtest/gtest.h>

#include "extract/extract.h"
#include "support/text_case.h"

namespace pruv {
namespace {

TEST(StripTags, TagsAngleBracketsAndEntities) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (auto [in, out] : std::initializer_list<Case>{
           {"a > b", "a  b"},
           {"x < y and y > z", "x  z"},
           {"abc <def", "abc "},
           {"<p>Hello <b>there</b></p>", "Hello there"},
           {"5 &amp;lt; 6", "5 < 6"},
           {"&amp;quot;", "\""},
           {"a&nbsp;b", "a b"},
           {"&#x27;", "&#x27;"},
           {"&lt;&gt;&#39;", "<>'"},
           {"caf\xC3\xA9 <i>\xE2\x82\xAC</i>", "caf\xC3\xA9 \xE2\x82\xAC"},
       }) {
    EXPECT_EQ(strip_tags(in), out) << in;
  }
}

TEST(Normalize, LinesBlanksAndMinimumContent) {
  EXPECT_EQ(normalize_extracted_text("\n \n\t\nHello world\n\n\n\n\nsecond line\n"), "Hello world\n\nsecond line");
  EXPECT_EQ(normalize_extracted_text("abc 1234"), std::nullopt);
  EXPECT_EQ(normalize_extracted_text("abcd 1234"), "abcd 1234");
  EXPECT_EQ(normalize_extracted_text("r\xC3\xA9sum\xC3\xA9 \xD9\xA1\xD9\xA2"), "r\xC3\xA9sum\xC3\xA9 \xD9\xA1\xD9\xA2");
  EXPECT_EQ(normalize_extracted_text("line one\r\nline two\r\n"), "line one\nline two");
  EXPECT_EQ(normalize_extracted_text("   indented text here   \n"), "indented text here");
  EXPECT_EQ(normalize_extracted_text(""), std::nullopt);
  // Non-breaking and ideographic spaces count as white space.
  EXPECT_EQ(normalize_extracted_text("word1234\xC2\xA0\n\xE3\x80\x80"), "word1234");
}

TEST(Normalize, SizeLimitKeepsTheLineThatCrossesIt) {
  std::string huge(200000, 'a');
  EXPECT_EQ(normalize_extracted_text(huge)->size(), 200000u);
  std::string text;
  std::string line(1000, 'b');
  for (int i = 0; i < 200; ++i) text += line + "\n";
  auto got = normalize_extracted_text(text);
  ASSERT_TRUE(got.has_value());
  // 103 lines of 1001 bytes first pass 102,399 bytes.
  EXPECT_EQ(got->size(), 103u * 1001 - 1);
}

TEST(Utf8, ValidationAndLossyDecoding) {
  EXPECT_TRUE(utf8_valid(""));
  EXPECT_TRUE(utf8_valid("h\xC3\xA9llo \xF0\x9F\x98\x80"));
  for (const char* bad : {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
    EXPECT_FALSE(utf8_valid(bad)) << bad;
  }
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82"
                       "x"),
            "\xEF\xBF\xBD"
            "x");
  EXPECT_EQ(utf8_lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");
}

TEST(Html, ScriptAndStyleRemoved) {
  auto t = html_text(
      "<html><head><STYLE>body { color: red }</style><title>Quarterly report</title></head>\n"
      "<body><SCRIPT type=x>\nvar secret = 1;\n</script><p>Revenue grew &amp; costs fell</p>\n"
      "<scripts>kept words</scripts></body></html>");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->find("color"), std::string::npos);
  EXPECT_EQ(t->find("secret"), std::string::npos);
  EXPECT_NE(t->find("Quarterly report"), std::string::npos);
  EXPECT_NE(t->find("Revenue grew & costs fell"), std::string::npos);
  EXPECT_NE(t->find("kept words"), std::string::npos);

  // An unclosed script keeps its content as text.
  auto open = html_text("<p>intro</p><script>var counter = 42;");
  ASSERT_TRUE(open.has_value());
  EXPECT_NE(open->find("var counter = 42;"), std::string::npos);
  EXPECT_EQ(html_text("<html><script>only code here at all</script></html>"), std::nullopt);
}

TEST(OfficeParts, NamesThatCarryText) {
  const testing::TextCase<bool> cases[] = {
      {"word/document.xml", true},      {"xl/sharedStrings.xml", true},
      {"ppt/slides/slide12.xml", true}, {"ppt/slides/_rels/slide1.xml.rels", false},
      {"Word/document.xml", false},     {"xl/workbook.xml", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_office_text_part(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace pruv
