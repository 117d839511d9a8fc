#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>

#include "platform/platform.h"

namespace ombry::platform {
namespace {

// The mode of the file at `p` (not following a link).
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(HomeDir, OnlyAnAbsoluteHomeCounts) {
  const auto saved = get_env("HOME");
  const auto saved_xdg = get_env("XDG_CONFIG_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  for (const char* relative : {"rel", "./rel", "", "~"}) {
    ::setenv("HOME", relative, 1);
    auto home = home_dir();
    EXPECT_TRUE(!home || home->is_absolute()) << relative << ": " << *home;
    auto roaming = roaming_app_data_dir();
    EXPECT_TRUE(!roaming || roaming->is_absolute()) << relative << ": " << *roaming;
  }
  ::setenv("HOME", "/some/where", 1);
  EXPECT_EQ(home_dir(), std::filesystem::path("/some/where"));
  EXPECT_EQ(roaming_app_data_dir(), std::filesystem::path("/some/where/.config"));
  if (saved) ::setenv("HOME", saved->c_str(), 1);
  if (saved_xdg) ::setenv("XDG_CONFIG_HOME", saved_xdg->c_str(), 1);
}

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

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `body` in a child process, as `uid` (and its group, no other groups)
// when given, killed after 20 s, a bound only a hang exceeds.  Returns what
// the body reported: empty when everything held, else its failures.
std::string in_child(const std::function<std::string()>& body, std::optional<uid_t> uid = std::nullopt) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    if (uid &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(*uid, *uid, *uid) != 0 || ::setresuid(*uid, *uid, *uid) != 0))
      out = "could not become uid " + std::to_string(*uid);
    else
      out = body();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  const int64_t deadline = monotonic_now_ms() + 20000;
  int st = 0;
  while (::waitpid(pid, &st, WNOHANG) == 0) {
    if (monotonic_now_ms() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      ::close(fds[0]);
      return "hung: killed after 20 s";
    }
    ::usleep(10000);
  }
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  return out;
}

// A temporary folder that uid 65534 may enter as well.
struct OpenTempDir {
  OpenTempDir() {
    char tmpl[] = "/tmp/ombry-files-XXXXXX";
    if (::mkdtemp(tmpl)) path = tmpl;
    ::chmod(path.c_str(), 0755);
  }
  ~OpenTempDir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// What may stand at a name where ombry means to find (or make) its own
// regular file.
enum class Stand { HardLink, SymLink, DanglingLink, Directory, Fifo, Socket };
struct StandCase {
  Stand what;
  const char* name;
};
constexpr StandCase kStands[] = {{Stand::HardLink, "hard link"},
                                 {Stand::SymLink, "symbolic link"},
                                 {Stand::DanglingLink, "dangling link"},
                                 {Stand::Directory, "directory"},
                                 {Stand::Fifo, "FIFO"},
                                 {Stand::Socket, "socket"}};

// Puts `what` at `at`; links lead to `target`, a file holding "keep" with
// mode 0644.
void put(Stand what, const std::filesystem::path& at, const std::filesystem::path& target) {
  switch (what) {
    case Stand::HardLink:
      std::filesystem::create_hard_link(target, at);
      break;
    case Stand::SymLink:
      std::filesystem::create_symlink(target, at);
      break;
    case Stand::DanglingLink:
      std::filesystem::create_symlink(at.string() + ".nowhere", at);
      break;
    case Stand::Directory:
      std::filesystem::create_directory(at);
      break;
    case Stand::Fifo:
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
      break;
    case Stand::Socket: {
      int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      ASSERT_LT(at.native().size(), sizeof addr.sun_path);
      std::strcpy(addr.sun_path, at.c_str());
      ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ::close(s);
      break;
    }
  }
}

TEST(ReadFile, AnythingButARegularFileIsRefusedWithoutBlocking) {
  OpenTempDir tmp;
  const auto& dir = tmp.path;
  ASSERT_TRUE(std::ofstream(dir / "file") << "text");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "dir");
  struct Case {
    std::filesystem::path path;
    const char* want;
  } cases[] = {{dir / "file", "text"},
               {dir / "fifo", "not a regular file"},
               {"/dev/null", "not a regular file"},
               {dir / "dir", "Is a directory (os error 21)"}};
  for (const auto& c : cases) {
    EXPECT_EQ(in_child([&]() -> std::string {
                auto r = read_file(c.path);
                std::string got = r ? *r : r.error().alternate();
                return got == c.want ? "" : "got '" + got + "'";
              }),
              "")
        << c.path;
  }
  // Nor does writing wait for a FIFO's reader.
  EXPECT_EQ(in_child([&]() -> std::string {
              auto r = write_file(dir / "fifo", "x");
              return r ? "written" : r.error().alternate() == "not a regular file" ? "" : r.error().alternate();
            }),
            "");
}

TEST(OpenRegularFile, KeepsOnlyARegularFileAndNeverBlocks) {
  // Every open SQLite makes of the vault's files goes through it: a FIFO
  // opened to read would wait for a writer, one opened to read and write
  // would be read from forever.
  OpenTempDir tmp;
  const auto& dir = tmp.path;
  ASSERT_TRUE(std::ofstream(dir / "file") << "text");
  std::filesystem::create_symlink(dir / "file", dir / "link");
  for (const auto& s : kStands)
    if (s.what == Stand::Fifo || s.what == Stand::Socket || s.what == Stand::Directory) put(s.what, dir / s.name, {});
  struct Case {
    std::string path;
    int flags;
    const char* want;  // "" for a kept file
  } cases[] = {
      {dir / "file", O_RDWR, ""},
      {dir / "link", O_RDONLY, ""},
      {dir / "new", O_RDWR | O_CREAT, ""},
      {dir / "FIFO", O_RDONLY, "not a regular file (a FIFO)"},
      {dir / "FIFO", O_RDWR | O_CREAT, "not a regular file (a FIFO)"},
      {dir / "socket", O_RDONLY, "not a regular file (a socket)"},
      {dir / "directory", O_RDONLY, "not a regular file (a directory)"},
      {dir / "directory", O_RDWR, "not a regular file (a directory)"},
      {"/dev/null", O_RDWR, "not a regular file (a character device)"},
      {dir / "link", O_RDWR | O_NOFOLLOW, "not a regular file (a symbolic link)"},
      {dir / "none", O_RDONLY, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(in_child([&]() -> std::string {
                std::string why;
                int fd = open_regular_file(c.path.c_str(), c.flags | O_CLOEXEC, 0644, why);
                if (fd < 0) return why == c.want ? "" : "refused: " + why;
                // The blocking mode asked for.
                const bool blocking = (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
                ::close(fd);
                if (*c.want) return "kept";
                return blocking ? "" : "left non-blocking";
              }),
              "")
        << c.path << " " << c.flags;
  }
}

TEST(AppendRecord, OnlyIntoARegularFileWithOneLinkThatIsOurs) {
  OpenTempDir tmp;
  const auto& dir = tmp.path;
  const auto target = dir / "target";
  int k = 0;
  for (const auto& c : kStands) {
    ASSERT_TRUE(std::ofstream(target) << "keep");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    const auto log = dir / ("audit" + std::to_string(k++) + ".log");
    put(c.what, log, target);
    EXPECT_EQ(in_child([&]() -> std::string { return append_record(log, "record\n") ? "appended" : ""; }), "")
        << c.name;
    EXPECT_EQ(read_all(target), "keep") << c.name;
    EXPECT_EQ(mode_of(target), 0644u) << c.name;
    EXPECT_FALSE(std::filesystem::exists(log.string() + ".nowhere")) << c.name;
  }
  // Its own file, made new and appended to.
  ASSERT_TRUE(append_record(dir / "own.log", "one\n"));
  ASSERT_TRUE(append_record(dir / "own.log", "two\n"));
  EXPECT_EQ(read_all(dir / "own.log"), "one\ntwo\n");
}

TEST(Folder, CreatesNewFilesOnlyWhereNothingStands) {
  OpenTempDir tmp;
  const auto& dir = tmp.path;
  ASSERT_TRUE(std::ofstream(dir / "file") << "keep");
  std::filesystem::create_symlink(dir / "file", dir / "to-file");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  auto folder = Folder::open(dir);
  ASSERT_TRUE(folder);
  for (const char* name : {"file", "to-file", "dangling"}) {
    EXPECT_TRUE(folder->entry_exists(name)) << name;
    auto r = folder->create_new_file(name, "new");
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().alternate(), "File exists (os error 17)") << name;
  }
  EXPECT_EQ(read_all(dir / "file"), "keep");
  EXPECT_FALSE(std::filesystem::exists(dir / "gone")) << "the link's target is not created";
  EXPECT_FALSE(folder->entry_exists("fresh"));
  ASSERT_TRUE(folder->create_new_file("fresh", std::string("a\0b", 3)));
  EXPECT_EQ(read_all(dir / "fresh"), std::string("a\0b", 3));
  EXPECT_FALSE(folder->create_new_file("sub/name", "x")) << "a plain file name only";
  EXPECT_FALSE(Folder::open(dir / "file")) << "not a folder";
}

TEST(Folder, FilesLandInTheFolderOpenedWhateverBecomesOfItsPath) {
  OpenTempDir tmp;
  const auto out = tmp.path / "out";
  const auto elsewhere = tmp.path / "elsewhere";
  std::filesystem::create_directory(out);
  std::filesystem::create_directory(elsewhere);
  auto folder = Folder::open(out);
  ASSERT_TRUE(folder);
  ASSERT_TRUE(folder->create_new_file("a", "1"));
  // Between two writes the folder is moved away and a link to another
  // takes its name.
  std::filesystem::rename(out, tmp.path / "moved");
  std::filesystem::create_directory_symlink(elsewhere, out);
  ASSERT_TRUE(folder->create_new_file("b", "2"));
  EXPECT_EQ(read_all(tmp.path / "moved" / "a"), "1");
  EXPECT_EQ(read_all(tmp.path / "moved" / "b"), "2");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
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
  EXPECT_EQ(nowhere.error().alternate(), (dir / "missing" / "writers.lock").string() + ": No such file or directory");
  std::filesystem::remove_all(dir);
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

  std::filesystem::remove_all(dir);
}

TEST(LockFile, OnlyARegularFileWithOneLinkIsUsed) {
  // Anything else at the name is an I/O error naming it, and nothing is
  // created or changed where a link points: not the mode, not the first
  // bytes (where the holders' numbers go).  Run as root, a hard link to a
  // file of root's passes for one of ours by its owner alone.
  OpenTempDir tmp;
  const auto target = tmp.path / "target";
  int k = 0;
  for (const auto& c : kStands) {
    ASSERT_TRUE(std::ofstream(target) << "keep these bytes");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    const auto file = tmp.path / ("writers" + std::to_string(k++) + ".lock");
    put(c.what, file, target);
    EXPECT_EQ(in_child([&]() -> std::string {
                auto r = lock_file(file, 0);
                if (r) return "used";
                if (r.error().kind() != Error::Kind::Io) return "not an I/O error";
                return r.error().alternate().starts_with(file.string() + ": ") ? "" : r.error().alternate();
              }),
              "")
        << c.name;
    EXPECT_EQ(read_all(target), "keep these bytes") << c.name;
    EXPECT_EQ(mode_of(target), 0644u) << c.name;
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".nowhere")) << c.name;
  }
}

// Runs lock_file on `file` as uid 65534: empty when it held the lock, else
// the error.
std::string lock_as_nobody(const std::filesystem::path& file) {
  return in_child(
      [&]() -> std::string {
        auto r = lock_file(file, 0);
        if (!r) return r.error().alternate();
        return r->held() ? "" : "not held";
      },
      65534);
}

TEST(LockFile, RootLeavesItToTheVaultsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  // A vault of uid 65534's: the lock file root makes beside it, or finds of
  // its own there, is handed to that user, who can then still take it.
  OpenTempDir tmp;
  const auto vault = tmp.path / "vault";
  std::filesystem::create_directory(vault);
  ASSERT_TRUE(std::ofstream(vault / "ombrys.db"));
  ASSERT_EQ(::chown(vault.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown((vault / "ombrys.db").c_str(), 65534, 65534), 0);
  const auto made = vault / "made.lock";
  const auto left = vault / "left.lock";
  ASSERT_TRUE(std::ofstream(left));  // root's, as an earlier run left it
  for (const auto& file : {made, left}) {
    {
      auto lock = lock_file(file, 0, vault / "ombrys.db");
      ASSERT_TRUE(lock && lock->held()) << file;
    }
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << file;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
    EXPECT_EQ(lock_as_nobody(file), "") << file;
  }
}

TEST(LockFile, OneThatCannotBeUsedSaysWhatCanBeDone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of two users";
  OpenTempDir tmp;
  // In uid 65534's own folder: root's file can be removed.
  const auto own_dir = tmp.path / "own";
  std::filesystem::create_directory(own_dir);
  ASSERT_EQ(::chown(own_dir.c_str(), 65534, 65534), 0);
  ASSERT_TRUE(std::ofstream(own_dir / "root.lock"));
  ASSERT_EQ(::chmod((own_dir / "root.lock").c_str(), 0600), 0);
  EXPECT_EQ(lock_as_nobody(own_dir / "root.lock"), (own_dir / "root.lock").string() + ": Permission denied; remove it");
  // In a shared folder with the sticky bit (uid 1's), only the file's
  // owner or the folder's may remove it.
  const auto shared = tmp.path / "shared";
  std::filesystem::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chown(shared.c_str(), 1, 1), 0);
  ASSERT_TRUE(std::ofstream(shared / "root.lock"));
  ASSERT_EQ(::chmod((shared / "root.lock").c_str(), 0644), 0);
  EXPECT_EQ(lock_as_nobody(shared / "root.lock"),
            (shared / "root.lock").string() +
                ": belongs to another user (uid 0), who could hold it to stop every write; this user may not "
                "remove it: ask the folder's owner (uid 1) to, or run as its owner (uid 0)");
  // Nor from a folder it may not change (uid 2's).
  const auto closed = tmp.path / "closed";
  std::filesystem::create_directory(closed);
  ASSERT_EQ(::chown(closed.c_str(), 2, 2), 0);
  ASSERT_TRUE(std::ofstream(closed / "root.lock"));
  ASSERT_EQ(::chown((closed / "root.lock").c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod((closed / "root.lock").c_str(), 0600), 0);
  EXPECT_EQ(lock_as_nobody(closed / "root.lock"),
            (closed / "root.lock").string() +
                ": Permission denied; this user may not remove it: ask the folder's owner (uid 2) to, or run as its "
                "owner (uid 0)");
  // Its own file that it may not write is mended.
  ASSERT_TRUE(std::ofstream(own_dir / "readonly.lock"));
  ASSERT_EQ(::chown((own_dir / "readonly.lock").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((own_dir / "readonly.lock").c_str(), 0400), 0);
  EXPECT_EQ(lock_as_nobody(own_dir / "readonly.lock"), "");
  EXPECT_EQ(mode_of(own_dir / "readonly.lock"), 0600u);
}

TEST(LockFile, OneThatAnotherUserOwnsIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  OpenTempDir tmp;
  const auto file = tmp.path / "writers.lock";
  ASSERT_TRUE(std::ofstream(file));
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  auto r = lock_file(file, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Io);
  EXPECT_EQ(r.error().alternate(), file.string() +
                                       ": belongs to another user (uid 65534), who could hold it to stop every "
                                       "write; remove it");
  EXPECT_EQ(mode_of(file), 0666u) << "another user's file is left as it is";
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
