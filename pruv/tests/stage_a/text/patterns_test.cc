#include "stage_a/text/patterns.h"

#include <gtest/gtest.h>

namespace pruv {
namespace {

TEST(Patterns, EveryFixedPatternCompiles) {
  for (const LazyRegex* p : all_text_patterns()) EXPECT_NO_FATAL_FAILURE((void)p->get()) << p->source();
  EXPECT_EQ(all_text_patterns().size(), 58u);  // 57 catalogue entries and the PEM END line
  const auto& langs = code_languages();
  ASSERT_EQ(langs.size(), 9u);
  std::size_t markers = 0;
  for (const auto& l : langs) markers += l.markers.size();
  EXPECT_EQ(markers, 53u);
  EXPECT_EQ(langs.front().name, "python");
  EXPECT_EQ(langs.back().name, "cpp");
  // Shared, not rebuilt.
  EXPECT_EQ(&code_languages(), &langs);
  EXPECT_EQ(&UUID_PATTERN.get(), &UUID_PATTERN.get());
}

TEST(Patterns, DialectEdgeCases) {
  EXPECT_FALSE(OTP_CODE_PATTERN->is_match("123456\n"));
  EXPECT_TRUE(OTP_CODE_PATTERN->is_match("123456"));
  // Arabic-Indic digits and a no-break space inside a phone number.
  EXPECT_TRUE(PHONE_VALUE_PATTERN->is_match("\xd9\xa1\xd9\xa2\xd9\xa3\xc2\xa0\xd9\xa4\xd9\xa5\xd9\xa6\xd9\xa7"));
  EXPECT_FALSE(CARD_VALUE_PATTERN->is_match("\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6\xd9\xa7\xd9\xa8\xd9\xa9\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4"));
  EXPECT_EQ(CODE_LINE_END_PATTERN->count("a();\n}  \nb"), 2u);
  EXPECT_EQ(CODE_LINE_END_PATTERN->count("{ x"), 0u);
  EXPECT_FALSE(MD_HEADING_PATTERN->is_match("####### x"));
  EXPECT_FALSE(MD_HEADING_PATTERN->is_match("#x"));
  EXPECT_TRUE(MD_HEADING_PATTERN->is_match("intro\n###### x"));
  EXPECT_TRUE(STACK_TRACE_PATTERN->is_match("Exception in thread\n    at com.example.Foo.bar(Foo.java:10)"));
  EXPECT_TRUE(STACK_TRACE_PATTERN->is_match("thread 'main' panicked at src/main.rs:2:5"));
  EXPECT_TRUE(STACK_TRACE_PATTERN->is_match("x\n  File \"a.py\", line 1"));
  EXPECT_TRUE(TRACKING_CONTEXT_PATTERN->is_match("Tracking #: 123456789012"));
  EXPECT_TRUE(TRACKING_CONTEXT_PATTERN->is_match("track 1234567890"));
  EXPECT_FALSE(TRACKING_CONTEXT_PATTERN->is_match("track 123456789"));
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

}  // namespace
}  // namespace pruv
