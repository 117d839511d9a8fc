#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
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

// The lock file's mode after a lock_file call that created it (or found it)
// under the given umask.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(LockFile, PrivateWhateverTheUmaskAndNeverThroughALink) {
  char tmpl[] = "/tmp/ombry-lockmode-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  // Created 0600 under any umask, and a file of ours with a wider mode is
  // narrowed to 0600.
  struct Case {
    mode_t umask;
    std::optional<mode_t> existing;
  } cases[] = {{022, std::nullopt}, {077, std::nullopt}, {0177, std::nullopt}, {0, std::nullopt},
               {022, 0644},         {022, 0666},         {077, 0604}};
  int k = 0;
  for (const auto& c : cases) {
    const auto file = dir / ("lock" + std::to_string(k++));
    if (c.existing) {
      ASSERT_TRUE(std::ofstream(file));
      ASSERT_EQ(::chmod(file.c_str(), *c.existing), 0);
    }
    mode_t saved = ::umask(c.umask);
    auto lock = lock_file(file, 0);
    ::umask(saved);
    ASSERT_TRUE(lock && lock->held()) << file;
    EXPECT_EQ(mode_of(file), 0600u) << "umask " << std::oct << c.umask;
  }

  // A symbolic link at the name, dangling or not, is an I/O error and
  // nothing is created or changed where it points.
  ASSERT_TRUE(std::ofstream(dir / "target") << "keep");
  ASSERT_EQ(::chmod((dir / "target").c_str(), 0644), 0);
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.lock");
  std::filesystem::create_symlink(dir / "target", dir / "linked.lock");
  for (const char* name : {"dangling.lock", "linked.lock"}) {
    auto r = lock_file(dir / name, 0);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind(), Error::Kind::Io) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  EXPECT_EQ(mode_of(dir / "target"), 0644u);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling.lock"));
  std::filesystem::remove_all(dir);
}

TEST(LockFile, OneThatAnotherUserOwnsIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  char tmpl[] = "/tmp/ombry-lockowner-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  const auto file = dir / "writers.lock";
  ASSERT_TRUE(std::ofstream(file));
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  auto r = lock_file(file, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Message);
  EXPECT_EQ(r.error().alternate(), file.string() +
                                       " belongs to another user (uid 65534), who could hold it to stop every "
                                       "write; remove it");
  EXPECT_EQ(mode_of(file), 0666u) << "another user's file is left as it is";
  std::filesystem::remove_all(dir);
}

// Runs `body` with SIGALRM as a supervisor may leave it (blocked in the
// mask, or ignored), then checks that the process's own state came back.
void with_sigalrm(bool block, bool ignore, const std::function<void()>& body) {
  sigset_t alarm_only, before, after;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  struct sigaction ign {
  }, saved{}, now{};
  ign.sa_handler = SIG_IGN;
  if (ignore) {
    ASSERT_EQ(::sigaction(SIGALRM, &ign, &saved), 0);
  }
  ASSERT_EQ(::pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &alarm_only, &before), 0);
  body();
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &before, &after), 0);
  EXPECT_EQ(sigismember(&after, SIGALRM), block ? 1 : 0) << "the mask is given back";
  ASSERT_EQ(::sigaction(SIGALRM, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, ignore ? SIG_IGN : SIG_DFL) << "the handler is given back";
  if (ignore) ::sigaction(SIGALRM, &saved, nullptr);
}

TEST(LockFile, TheBoundHoldsWhateverTheSignalStateItStartsWith) {
  char tmpl[] = "/tmp/ombry-locksig-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  const auto file = dir / "writers.lock";
  // Held by another process, stopped: it will never let go.
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    auto held = lock_file(file, 0);
    if (!held || !held->held()) ::_exit(1);
    ::raise(SIGSTOP);
    ::_exit(0);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(holder, &st, WUNTRACED), holder);
  ASSERT_TRUE(WIFSTOPPED(st)) << "the holder took the lock and stopped";
  for (bool block : {false, true}) {
    for (bool ignore : {false, true}) {
      with_sigalrm(block, ignore, [&] {
        auto r = lock_file(file, 50);
        ASSERT_TRUE(r) << r.error().alternate();
        EXPECT_FALSE(r->held()) << "blocked " << block << ", ignored " << ignore;
      });
    }
  }
  ::kill(holder, SIGKILL);
  ::waitpid(holder, &st, 0);
  auto after = lock_file(file, 1000);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->held()) << "released when its holder died";
  std::filesystem::remove_all(dir);
}

TEST(LockFile, HoldersShareTwoNumbersInTheFile) {
  char tmpl[] = "/tmp/ombry-lockwords-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  const auto file = dir / "writers.lock";
  {
    auto lock = lock_file(file, 0);
    ASSERT_TRUE(lock && lock->held());
    EXPECT_FALSE(lock->read_words()) << "a new file holds none";
    lock->write_words({-7, int64_t{1} << 40});
  }
  auto again = lock_file(file, 0);
  ASSERT_TRUE(again && again->held());
  auto words = again->read_words();
  ASSERT_TRUE(words);
  EXPECT_EQ((*words)[0], -7);
  EXPECT_EQ((*words)[1], int64_t{1} << 40);
  int64_t a = monotonic_now_ms();
  int64_t b = monotonic_now_ms();
  EXPECT_LE(a, b);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ombry::platform
