#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/platform.h"

namespace ombry::platform {
namespace {

TEST(RandomBytes, FillsWithFreshValues) {
  std::set<std::array<uint8_t, 10>> seen;
  for (int i = 0; i < 100; ++i) {
    std::array<uint8_t, 10> r{};
    random_bytes(r);
    seen.insert(r);
  }
  EXPECT_EQ(seen.size(), 100u);
  std::array<uint8_t, 10> zero{};
  EXPECT_FALSE(seen.contains(zero));
}

TEST(ReadLine, TakesOneLineAndLeavesTheRest) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string_view input = "yes\nsecond";
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  EXPECT_EQ(read_line(fds[0]).value_or("?"), "yes\n");
  EXPECT_EQ(read_line(fds[0]).value_or("?"), "second") << "the end of input ends the line";
  EXPECT_EQ(read_line(fds[0]).value_or("?"), "");
  ::close(fds[0]);
  EXPECT_FALSE(read_line(fds[0])) << "a closed descriptor is an error";
}

TEST(PathExists, FollowsLinksAndTakesAnUnreadablePathAsAbsent) {
  char tmpl[] = "/tmp/ombry-exists-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  ASSERT_TRUE(std::ofstream(dir / "file") << "x");
  std::filesystem::create_symlink(dir / "file", dir / "to-file");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  struct Case {
    const char* name;
    bool exists;
  } cases[] = {{"file", true},      {"to-file", true},  {".", true},
               {"dangling", false}, {"missing", false}, {"file/below", false}};
  for (const auto& c : cases) EXPECT_EQ(path_exists(dir / c.name), c.exists) << c.name;
  // entry_exists looks at the name itself: a dangling link stands there.
  struct EntryCase {
    const char* name;
    bool exists;
  } entry_cases[] = {{"file", true}, {"to-file", true}, {"dangling", true}, {"missing", false}, {"file/below", false}};
  for (const auto& c : entry_cases) EXPECT_EQ(entry_exists(dir / c.name), c.exists) << c.name;
  std::filesystem::remove_all(dir);
  EXPECT_FALSE(path_exists(dir));
}

TEST(CreateNewFile, WritesOnlyWhereNothingStands) {
  char tmpl[] = "/tmp/ombry-new-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_TRUE(std::ofstream(dir / "file") << "keep");
  std::filesystem::create_symlink(dir / "file", dir / "to-file");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  for (const char* name : {"file", "to-file", "dangling"}) {
    auto r = create_new_file(dir / name, "new");
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().alternate(), "File exists (os error 17)") << name;
  }
  EXPECT_EQ(read(dir / "file"), "keep");
  EXPECT_FALSE(std::filesystem::exists(dir / "gone")) << "the link's target is not created";
  ASSERT_TRUE(create_new_file(dir / "fresh", std::string("a\0b", 3)));
  EXPECT_EQ(read(dir / "fresh"), std::string("a\0b", 3));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ombry::platform
