/*
 * Checks that skill_text() returns the whole embedded skill: it opens with YAML front matter, ends
 * in a newline, holds its key headings and is over 3500 bytes.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "main/handlers.h"

namespace ombry {
namespace {

TEST(SkillText, EmbeddedWholeWithFrontMatter) {
  std::string_view t = skill_text();
  EXPECT_TRUE(t.starts_with("---\nname: ombry\ndescription: >-\n"));
  EXPECT_TRUE(t.ends_with("\n"));
  EXPECT_NE(t.find("Deletion is OFF by default."), std::string_view::npos);
  EXPECT_NE(t.find("# Ombry CLI\n"), std::string_view::npos);
  EXPECT_NE(t.find("## Deletion is locked by default (important)\n"), std::string_view::npos);
  EXPECT_GT(t.size(), 3500u);
}

}  // namespace
}  // namespace ombry
