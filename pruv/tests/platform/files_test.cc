#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.h"

namespace pruv::files {
namespace {

namespace fs = std::filesystem;
using Kind = ReadError::Kind;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(ReadFile, RegularFilesUpToTheCap) {
  testing::TempDir dir;
  const fs::path p = dir.path() / "a.bin";
  std::ofstream(p, std::ios::binary) << std::string("ab\0cd", 5);
  EXPECT_EQ(read_file(p, 5).value(), std::string("ab\0cd", 5));
  const auto over = read_file(p, 4);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, Kind::TooLarge);

  const auto missing = read_file(dir.path() / "none", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::System);
  EXPECT_EQ(missing.error().err, ENOENT);
  EXPECT_EQ(missing.error().text, "No such file or directory");
  const auto folder = read_file(dir.path(), 100);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().err, EISDIR);
}

TEST(ReadFile, WhatMayNeverEndIsRefusedUnread) {
  testing::TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // No writer ever opens the FIFO: the call must come back at once.
  for (const fs::path& p : {fifo, fs::path("/dev/zero"), fs::path("/dev/null")}) {
    const auto r = read_file(p, 1 << 20);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().kind, Kind::NotRegular) << p;
    EXPECT_EQ(r.error().text, "not a regular file");
  }
}

TEST(ReadFd, StopsAtTheCap) {
  const int zero = open("/dev/zero", O_RDONLY);
  ASSERT_GE(zero, 0);
  const auto r = read_fd(zero, 3 << 20);
  close(zero);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::TooLarge);
  EXPECT_EQ(r.error().text, "larger than 3 MiB");

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "xyz", 3), 3);
  close(fds[1]);
  EXPECT_EQ(read_fd(fds[0], 3).value(), "xyz");
  close(fds[0]);
  // A descriptor that is not open reads as empty.
  EXPECT_EQ(read_fd(fds[0], 3).value(), "");
}

// Runs write_file_atomic in a child that may write at most `limit` bytes to
// any file, as on a full disk; returns the errno it failed with (0: success).
int write_with_file_size_limit(const fs::path& p, const std::string& bytes, rlim_t limit) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{limit, limit};
    setrlimit(RLIMIT_FSIZE, &lim);
    auto r = write_file_atomic(p, bytes, 0644);
    _exit(r ? 0 : r.error());
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(WriteFileAtomic, AFailedWriteLeavesTheTargetAsItWas) {
  testing::TempDir dir;
  const fs::path p = dir.path() / "rules.json";
  EXPECT_EQ(write_with_file_size_limit(p, std::string(1000, 'x'), 100), EFBIG);
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(entries(dir.path()), 0u) << "the temporary file is removed";

  std::ofstream(p) << "old";
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(write_with_file_size_limit(p, std::string(1000, 'x'), 100), EFBIG);
  EXPECT_EQ(slurp(p), "old");
  EXPECT_EQ(entries(dir.path()), 1u);

  // Success replaces the content and keeps the permissions of the old file.
  ASSERT_TRUE(write_file_atomic(p, "new", 0666));
  EXPECT_EQ(slurp(p), "new");
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(entries(dir.path()), 1u);

  // A link is followed: the file it names is replaced, the link stays.
  const fs::path link = dir.path() / "link.json";
  fs::create_symlink(p, link);
  ASSERT_TRUE(write_file_atomic(link, "via link", 0644));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(p), "via link");

  const auto nowhere = write_file_atomic(dir.path() / "no" / "x", "x", 0644);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), ENOENT);
}

TEST(CacheFile, WritesWholeFilesAndLeavesNoTemporary) {
  testing::TempDir dir;
  const fs::path p = dir / "cache.json";
  EXPECT_FALSE(read_cache(p));
  ASSERT_TRUE(write_cache(p, "first, longer content"));
  ASSERT_TRUE(write_cache(p, "second"));
  EXPECT_EQ(read_cache(p), "second");
  ASSERT_TRUE(write_cache(p, ""));
  EXPECT_EQ(read_cache(p), "");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(CacheFile, FailureKeepsTheOldTarget) {
  testing::TempDir dir;
  // A non-empty folder under the target name cannot be replaced by a file.
  const fs::path p = dir / "cache.json";
  fs::create_directory(p);
  std::ofstream(p / "keep") << "x";
  EXPECT_FALSE(write_cache(p, "new"));
  EXPECT_TRUE(fs::is_directory(p));
  EXPECT_EQ(entries(dir.path()), 1u);
  // A folder that does not exist: nothing is written anywhere.
  EXPECT_FALSE(write_cache(dir / "missing" / "cache.json", "new"));
  EXPECT_EQ(entries(dir.path()), 1u);
}

}  // namespace
}  // namespace pruv::files
