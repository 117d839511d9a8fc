#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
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

TEST(LockFile, OneHolderAtATimeAndABoundedWait) {
  char tmpl[] = "/tmp/ombry-lock-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  const auto file = dir / "writers.lock";
  {
    auto first = lock_file(file, 0);
    ASSERT_TRUE(first && first->held());
    // Another open of the file (as another process would) waits its
    // bound out, or does not wait at all, and is not given the lock.
    for (int64_t wait_ms : {0, 1, 100}) {
      auto second = lock_file(file, wait_ms);
      ASSERT_TRUE(second) << second.error().alternate();
      EXPECT_FALSE(second->held()) << wait_ms;
    }
    // The wait left no alarm behind.
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGALRM, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    itimerval timer{};
    ASSERT_EQ(::getitimer(ITIMER_REAL, &timer), 0);
    EXPECT_EQ(timer.it_value.tv_sec + timer.it_value.tv_usec, 0);
    // Moved, it stays held.
    FileLock moved = std::move(*first);
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(lock_file(file, 0)->held());
  }
  // Released with its holder.
  auto again = lock_file(file, 0);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->held());
  auto nowhere = lock_file(dir / "missing" / "writers.lock", 0);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().alternate(), "No such file or directory (os error 2)");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ombry::platform
