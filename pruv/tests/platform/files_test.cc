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
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/within_time.h"

namespace pruv::files {
namespace {

namespace fs = std::filesystem;
using Kind = ReadError::Kind;

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Both whole-file readers: into a string, and into Bytes.
using Reader = std::function<std::expected<std::string, ReadError>(const fs::path&, std::uint64_t)>;
const std::pair<const char*, Reader> kReaders[] = {
    {"read_file", [](const fs::path& p, std::uint64_t cap) { return read_file(p, cap); }},
    {"read_file_bytes", [](const fs::path& p, std::uint64_t cap) -> std::expected<std::string, ReadError> {
       auto r = read_file_bytes(p, cap);
       if (!r) return std::unexpected(std::move(r.error()));
       return std::string(r->view());
     }}};

TEST(ReadFile, RegularFilesUpToTheCap) {
  testing::TempDir dir;
  const fs::path p = dir.path() / "a.bin";
  std::ofstream(p, std::ios::binary) << std::string("ab\0cd", 5);
  for (const auto& [name, read] : kReaders) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read(p, 5).value(), std::string("ab\0cd", 5));
    const auto over = read(p, 4);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, Kind::TooLarge);

    const auto missing = read(dir.path() / "none", 100);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::System);
    EXPECT_EQ(missing.error().err, ENOENT);
    EXPECT_EQ(missing.error().text, "No such file or directory");
    const auto folder = read(dir.path(), 100);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().err, EISDIR);
  }
}

// Sizes around the page that Bytes maps beyond the file's size.
TEST(ReadFile, EverySizeWhole) {
  testing::TempDir dir;
  const fs::path p = dir.path() / "a.bin";
  for (const std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, (1u << 20) + 3}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + i / 251);
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    for (const auto& [name, read] : kReaders) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(size));
      EXPECT_EQ(read(p, size).value(), content);
      if (size > 0) {
        EXPECT_EQ(read(p, size - 1).error().kind, Kind::TooLarge);
      }
    }
  }
  // Moved, the bytes stay where they were read; the moved-from object is empty.
  auto bytes = read_file_bytes(p, 1 << 21).value();
  const char* at = bytes.data();
  Bytes moved = std::move(bytes);
  EXPECT_EQ(moved.data(), at);
  EXPECT_EQ(bytes.size(), 0u);
  EXPECT_EQ(bytes.view(), "");
}

TEST(ReadFile, WhatMayNeverEndIsRefusedUnread) {
  testing::TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // No writer ever opens the FIFO: the call must come back at once.
  for (const auto& [name, read] : kReaders) {
    for (const fs::path& p : {fifo, fs::path("/dev/zero"), fs::path("/dev/null")}) {
      const auto r = read(p, 1 << 20);
      ASSERT_FALSE(r) << name << " " << p;
      EXPECT_EQ(r.error().kind, Kind::NotRegular) << p;
      EXPECT_EQ(r.error().text, "not a regular file");
    }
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

// Runs `write` in a child that may write at most `limit` bytes to any file,
// as on a full disk; returns the errno it failed with (0: success).
int with_file_size_limit(rlim_t limit, const std::function<std::expected<void, int>()>& write) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{limit, limit};
    setrlimit(RLIMIT_FSIZE, &lim);
    auto r = write();
    _exit(r ? 0 : r.error());
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int write_with_file_size_limit(const fs::path& p, const std::string& bytes, rlim_t limit) {
  return with_file_size_limit(limit, [&] { return write_file_atomic(p, bytes, 0644); });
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
  EXPECT_EQ(testing::read_file(p), "old");
  EXPECT_EQ(entries(dir.path()), 1u);

  // Success replaces the content and keeps the permissions of the old file.
  ASSERT_TRUE(write_file_atomic(p, "new", 0666));
  EXPECT_EQ(testing::read_file(p), "new");
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(entries(dir.path()), 1u);

  // A link is followed: the file it names is replaced, the link stays.
  const fs::path link = dir.path() / "link.json";
  fs::create_symlink(p, link);
  ASSERT_TRUE(write_file_atomic(link, "via link", 0644));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testing::read_file(p), "via link");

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

// pruv's own files by name (models, caches, notes) never wait for a FIFO's
// other end: every operation refuses what is not a regular file, unopened
// or opened without waiting, and leaves it as it was.
TEST(FileByName, AFifoIsRefusedWithoutWaiting) {
  testing::TempDir dir;
  const fs::path fifo = dir / "text-head-cache.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto read_kind = [](const auto& r) { return r ? std::string("read") : r.error().text; };
  struct Case {
    const char* what;
    std::function<std::string()> call;
    std::string expected;
  };
  const Case cases[] = {
      {"read_file", [&] { return read_kind(read_file(fifo, 100)); }, "not a regular file"},
      {"open_regular", [&] { return read_kind(open_regular(fifo)); }, "not a regular file"},
      {"read_cache", [&] { return std::string(read_cache(fifo) ? "read" : "none"); }, "none"},
      {"replace_file",
       [&] {
         auto r = replace_file(fifo, "x", 0644);
         return r ? std::string("written") : r.error().text;
       },
       "not a regular file"},
      {"write_cache", [&] { return std::string(write_cache(fifo, "x") ? "written" : "refused"); }, "refused"},
      {"OutputFile::create",
       [&] {
         auto r = OutputFile::create(fifo, 0644);
         return r ? std::string("opened") : std::to_string(r.error());
       },
       std::to_string(EINVAL)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::within_time(c.call), c.expected) << c.what;
    EXPECT_TRUE(fs::is_fifo(fifo)) << c.what;
  }
}

// A regular file is replaced keeping its permissions; a link at the name is
// replaced itself, and the file it names is never written; a folder or a
// device is refused.
TEST(ReplaceFile, ReplacesTheNameNeverWhatALinkNames) {
  testing::TempDir dir;
  const fs::path p = dir / "glyphr-load-check.txt";
  ASSERT_TRUE(replace_file(p, "first", 0600));
  EXPECT_EQ(testing::read_file(p), "first");
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(replace_file(p, "second", 0600));
  EXPECT_EQ(testing::read_file(p), "second");
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Without keeping them, a replaced file gets the mode asked for.
  fs::permissions(p, fs::perms::owner_write);
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(replace_file(p, "third", 0644, /*keep_permissions=*/false));
  ::umask(old_mask);
  EXPECT_EQ(testing::read_file(p), "third");
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  const fs::path target = dir / "precious.txt";
  std::ofstream(target) << "keep me";
  const fs::path link = dir / "text-head-cache.json";
  fs::create_symlink(target, link);
  ASSERT_TRUE(write_cache(link, "cache"));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(testing::read_file(link), "cache");
  EXPECT_EQ(testing::read_file(target), "keep me");
  // A dangling link is replaced too, and creates nothing where it pointed.
  const fs::path dangling = dir / "image-prompt-cache.json";
  fs::create_symlink(dir / "nowhere", dangling);
  ASSERT_TRUE(replace_file(dangling, "x", 0644));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(testing::read_file(dangling), "x");

  fs::create_directory(dir / "folder");
  const auto folder = replace_file(dir / "folder", "x", 0644);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().err, EISDIR);
  const auto device = replace_file("/dev/null", "x", 0644);
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().kind, Kind::NotRegular);
  const auto nowhere = replace_file(dir / "no" / "x", "x", 0644);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().err, ENOENT);
  EXPECT_EQ(entries(dir.path()), 5u) << "no temporary file is left";
}

TEST(WriteAll, WholeTextOrTheFailure) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // More than a pipe holds at once: the reader drains it meanwhile.
  const std::string big(1 << 20, 'p');
  std::string got;
  std::thread reader([&] { got = read_fd(fds[0], 2 << 20).value(); });
  EXPECT_TRUE(write_all(fds[1], big));
  EXPECT_TRUE(write_all(fds[1], ""));
  close(fds[1]);
  reader.join();
  EXPECT_EQ(got, big);

  EXPECT_EQ(write_all(fds[1], "x"), std::unexpected(EBADF));
  // A reader that went away: with the broken-pipe signal ignored, a failure.
  platform::ignore_broken_pipe();
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  EXPECT_EQ(write_all(fds[1], "x"), std::unexpected(EPIPE));
  close(fds[1]);
}

TEST(OutputFile, WrittenInPiecesAndCommitted) {
  testing::TempDir dir;
  const fs::path p = dir / "model.part";
  std::ofstream(p) << "an older and longer content";
  auto out = OutputFile::create(p, 0755);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->write("first "));
  ASSERT_TRUE(out->write(""));
  ASSERT_TRUE(out->write("second"));
  ASSERT_TRUE(out->commit());
  EXPECT_EQ(testing::read_file(p), "first second") << "an existing file is truncated";
  EXPECT_EQ(out->write("late"), std::unexpected(EBADF));
  EXPECT_EQ(out->commit(), std::unexpected(EBADF));

  // A new file gets the mode, less the umask.
  const mode_t mask = umask(022);
  {
    auto exe = OutputFile::create(dir / "runtime.so", 0755);
    ASSERT_TRUE(exe);
    auto moved = std::move(*exe);
    ASSERT_TRUE(moved.commit());
  }
  umask(mask);
  EXPECT_EQ(fs::status(dir / "runtime.so").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);

  const auto create_error = [](const fs::path& at) {
    auto r = OutputFile::create(at, 0644);
    return r ? 0 : r.error();
  };
  EXPECT_EQ(create_error(dir / "no" / "x"), ENOENT);
  EXPECT_EQ(create_error(dir.path()), EISDIR);
}

TEST(OutputFile, AFullDiskIsTheWritesError) {
  testing::TempDir dir;
  const fs::path p = dir / "model.part";
  const auto write_twice = [&]() -> std::expected<void, int> {
    auto out = OutputFile::create(p, 0644);
    if (!out) return std::unexpected(out.error());
    for (int i = 0; i < 2; ++i)
      if (auto w = out->write(std::string(600, 'x')); !w) return w;
    return out->commit();
  };
  EXPECT_EQ(with_file_size_limit(1000, write_twice), EFBIG);
  EXPECT_EQ(fs::file_size(p), 1000u);
  EXPECT_EQ(with_file_size_limit(1200, write_twice), 0);
  EXPECT_EQ(fs::file_size(p), 1200u);
}

// Runs `read` with standard input taken from a pipe holding `input` (or
// closed, without input), then puts standard input back.
template <class Read>
auto with_stdin(const std::optional<std::string>& input, Read read) {
  const int saved = dup(STDIN_FILENO);
  if (input) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_TRUE(write_all(fds[1], *input));
    close(fds[1]);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
  } else {
    close(STDIN_FILENO);
  }
  auto result = read();
  dup2(saved, STDIN_FILENO);
  close(saved);
  return result;
}

TEST(StandardInput, ReadWholeOrInPieces) {
  struct Case {
    std::optional<std::string> input;
    std::string whole;
  };
  for (const Case& c : {Case{"line one\nline two", "line one\nline two"}, Case{"", ""}, Case{std::nullopt, ""}}) {
    const std::string label = c.input ? "input \"" + *c.input + "\"" : "closed";
    EXPECT_EQ(with_stdin(c.input, [] { return read_stdin(1 << 20); }).value(), c.whole) << label;
    const std::string pieces = with_stdin(c.input, [] {
      std::string got;
      char buf[4];
      for (;;) {
        auto n = read_stdin_some(buf);
        EXPECT_TRUE(n);
        if (!n || *n == 0) return got;
        EXPECT_LE(*n, sizeof buf);
        got.append(buf, *n);
      }
    });
    EXPECT_EQ(pieces, c.whole) << label;
  }
  const auto over = with_stdin(std::string(10, 'x'), [] { return read_stdin(9); });
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, Kind::TooLarge);
}

}  // namespace
}  // namespace pruv::files
