/*
 * Tests the audit log helpers: timestamp formatting, record serialization, and appending records
 * under a state directory. The pure functions are checked against literal expected strings. The
 * filesystem tests each get a fresh directory, made in SetUp and removed in TearDown. Across those
 * tests, audit_in must create missing directories, add exactly one newline-terminated line per
 * call, leave blocking files and linked targets as they were without reporting an error, cut back
 * a short write, and create private modes whatever the umask. The short-write case runs in a
 * forked child, so its file-size limit never applies to the test process.
 */
#include "safety/audit_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ombry::safety {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Builds a UTC time point from a civil date plus nanoseconds into that day, e.g. at(2026, 3, 4,
// 500'000'000) is midnight on 2026-03-04 plus half a second.
sys_time<nanoseconds> at(int y, unsigned mo, unsigned d, long long ns_into_day) {
  return sys_days{year{y} / month{mo} / day{d}} + nanoseconds{ns_into_day};
}

TEST(AuditTimestamp, FractionDigitsFollowPrecision) {
  const long long s = 1'000'000'000LL;
  // The cases pin the fraction to the shortest of 0, 3, 6 or 9 digits that holds the value
  // exactly: 500'000'000 ns gives ".500", 123'456'000 gives ".123456", 300 gives ".000000300", and
  // a whole second gives no fraction.
  struct Case {
    long long ns;
    const char* want;
  } cases[] = {
      {0, "2026-03-04T00:00:00+00:00"},
      {(13 * 3600 + 5 * 60 + 9) * s, "2026-03-04T13:05:09+00:00"},
      {500'000'000, "2026-03-04T00:00:00.500+00:00"},
      {1'000'000, "2026-03-04T00:00:00.001+00:00"},
      {123'456'000, "2026-03-04T00:00:00.123456+00:00"},
      {7'000, "2026-03-04T00:00:00.000007+00:00"},
      {300, "2026-03-04T00:00:00.000000300+00:00"},
      {86399 * s + 999'999'999, "2026-03-04T23:59:59.999999999+00:00"},
  };
  for (const auto& c : cases) {
    // Streaming c.ns names the failing case in the test output.
    EXPECT_EQ(format_audit_timestamp(at(2026, 3, 4, c.ns)), c.want) << c.ns;
  }
  // Before the epoch the calendar still counts forward within the day.
  EXPECT_EQ(format_audit_timestamp(at(1969, 12, 31, 1'500'000'000)), "1969-12-31T00:00:01.500+00:00");
}

TEST(AuditRecord, KeysSortedCompactAndUtf8) {
  // The file name holds a two-byte UTF-8 "é" and a quote; the expected line keeps the "é" bytes
  // raw, escapes only the quote, sorts keys at every level and has no spaces.
  nlohmann::json details = {{"kind", "string"}, {"bytes", 5}, {"file", "caf\xC3\xA9\"q"}};
  std::string line = audit_record("add", "u-1", details, false, "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(line,
            "{\"details\":{\"bytes\":5,\"file\":\"caf\xC3\xA9\\\"q\",\"kind\":\"string\"},"
            "\"dry_run\":false,\"op\":\"add\",\"ts\":\"2026-01-01T00:00:00+00:00\","
            "\"uid\":\"u-1\"}");
  // Empty details still appear as "{}", and the timestamp argument is copied through as given, so
  // "T" is accepted.
  EXPECT_EQ(audit_record("rm", "x", nlohmann::json::object(), true, "T"),
            "{\"details\":{},\"dry_run\":true,\"op\":\"rm\",\"ts\":\"T\",\"uid\":\"x\"}");
}

class AuditDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather than a
    // string literal.
    char tmpl[] = "/tmp/ombry-audit-XXXXXX";
    root_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path root_;
};

TEST_F(AuditDir, CreatesDirectoryAndAppendsWholeLines) {
  // Two levels are missing, so audit_in has to create the parents as well as the leaf.
  fs::path state = root_ / "a" / "ombry-cli";
  audit_in(state, "add", "u1", {{"bytes", 3}}, false);
  std::string one = read(state / "audit.log");
  // A single newline means the record ends with one and holds none inside.
  ASSERT_EQ(std::count(one.begin(), one.end(), '\n'), 1);
  EXPECT_TRUE(one.starts_with("{\"details\":{\"bytes\":3},\"dry_run\":false,\"op\":\"add\",\"ts\":\""));
  EXPECT_TRUE(one.ends_with("+00:00\",\"uid\":\"u1\"}\n"));

  audit_in(state, "rm", "u1", nlohmann::json::object(), true);
  std::string two = read(state / "audit.log");
  EXPECT_TRUE(two.starts_with(one));  // the first line is never changed
  EXPECT_EQ(std::count(two.begin(), two.end(), '\n'), 2);
}

TEST_F(AuditDir, FailuresAreSilent) {
  // A file where the state directory should be.
  fs::path blocker = root_ / "ombry-cli";
  // The temporary stream is destroyed at the end of the statement, so "x" is on disk before
  // audit_in runs.
  std::ofstream(blocker) << "x";
  audit_in(blocker, "add", "u", nlohmann::json::object(), false);
  EXPECT_EQ(read(blocker), "x");

  // A directory where the log file should be.
  fs::path state = root_ / "s";
  fs::create_directories(state / "audit.log");
  audit_in(state, "add", "u", nlohmann::json::object(), false);
  EXPECT_TRUE(fs::is_directory(state / "audit.log"));
  // Called directly, append_line reports false when the target is a directory.
  EXPECT_FALSE(append_line(state / "audit.log", "x"));

  // A symbolic or a hard link where the log file should be: the file it
  // leads to is left as it was.
  fs::path other = root_ / "other";
  std::ofstream(other) << "theirs\n";
  // For the hard link the same inode is reachable under both names, so any write through
  // linked/audit.log would show up in other.
  for (bool hard : {false, true}) {
    fs::path linked = root_ / (hard ? "hard" : "sym");
    fs::create_directories(linked);
    if (hard)
      fs::create_hard_link(other, linked / "audit.log");
    else
      fs::create_symlink(other, linked / "audit.log");
    audit_in(linked, "add", "u", nlohmann::json::object(), false);
    EXPECT_EQ(read(other), "theirs\n") << (hard ? "hard link" : "symbolic link");
  }
}

TEST_F(AuditDir, ShortWriteLeavesNoTornLine) {
  fs::path state = root_ / "s";
  audit_in(state, "add", "u1", nlohmann::json::object(), false);
  fs::path log = state / "audit.log";
  std::string before = read(log);
  ASSERT_FALSE(before.empty());

  // In a child whose files may not grow much past the log's size (as on a
  // full disk), append a record longer than the room left.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child leaves only through _exit, so the parent's test state and exit handlers never run in
  // it.
  if (pid == 0) {
    // Without ignoring SIGXFSZ, writing past the limit would kill the child with a signal and
    // WIFEXITED would fail.
    signal(SIGXFSZ, SIG_IGN);
    // With the cap at the log's size plus 10 bytes, at most 10 of the 100-byte record can land
    // before the write comes up short.
    rlim_t cap = static_cast<rlim_t>(before.size() + 10);
    struct rlimit rl {
      cap, cap
    };
    // Exit code 2 separates a setup failure from the two outcomes of append_line.
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(2);
    // Exit 0 means append_line reported failure, which is what the parent expects; 1 means it
    // claimed success.
    _exit(append_line(log, std::string(100, 'x')) ? 1 : 0);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "the short write is reported as a failure";
  EXPECT_EQ(read(log), before) << "the torn part is cut off";

  // The next record starts on a line of its own.
  audit_in(state, "rm", "u2", nlohmann::json::object(), false);
  std::string after = read(log);
  ASSERT_TRUE(after.starts_with(before));
  std::string second = after.substr(before.size());
  // The second record begins right where the old content ended, so no fragment of the torn write
  // is left before it.
  EXPECT_TRUE(second.starts_with("{\"details\":{}")) << second;
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 2);
}

TEST_F(AuditDir, StateFolderAndLogArePrivateWhateverTheUmask) {
  // With umask 0, any restricted mode must come from the code itself; the old mask is put back
  // before the checks run.
  mode_t old = umask(0);
  fs::path state = root_ / "new" / "ombry-cli";
  audit_in(state, "add", "u1", nlohmann::json::object(), false);
  // An existing folder with wider modes is left alone; a new log in it is
  // still private.
  fs::path shared = root_ / "shared";
  fs::create_directories(shared);
  chmod(shared.c_str(), 0755);
  audit_in(shared, "add", "u1", nlohmann::json::object(), false);
  umask(old);
  auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(state), 0700u);
  // The intermediate "new" directory is 0700 too, so every directory audit_in creates is private,
  // not just the leaf.
  EXPECT_EQ(mode(root_ / "new"), 0700u);
  EXPECT_EQ(mode(state / "audit.log"), 0600u);
  EXPECT_EQ(mode(shared), 0755u);
  EXPECT_EQ(mode(shared / "audit.log"), 0600u);
}

}  // namespace
}  // namespace ombry::safety
