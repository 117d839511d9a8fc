#include "util/file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace pruv::util {
namespace {

namespace fs = std::filesystem;

std::size_t entries(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(ReplaceFile, WritesWholeFilesAndLeavesNoTemporary) {
  testing::TempDir dir;
  const fs::path p = dir / "cache.json";
  EXPECT_FALSE(read_whole_file(p));
  ASSERT_TRUE(replace_file(p, "first, longer content"));
  ASSERT_TRUE(replace_file(p, "second"));
  EXPECT_EQ(read_whole_file(p), "second");
  ASSERT_TRUE(replace_file(p, ""));
  EXPECT_EQ(read_whole_file(p), "");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(ReplaceFile, FailureKeepsTheOldTarget) {
  testing::TempDir dir;
  // A non-empty folder under the target name cannot be replaced by a file.
  const fs::path p = dir / "cache.json";
  fs::create_directory(p);
  std::ofstream(p / "keep") << "x";
  EXPECT_FALSE(replace_file(p, "new"));
  EXPECT_TRUE(fs::is_directory(p));
  EXPECT_EQ(entries(dir.path()), 1u);
  // A folder that does not exist: nothing is written anywhere.
  EXPECT_FALSE(replace_file(dir / "missing" / "cache.json", "new"));
  EXPECT_EQ(entries(dir.path()), 1u);
}

}  // namespace
}  // namespace pruv::util
