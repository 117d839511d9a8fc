#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iostream>

#include "platform/platform.h"

namespace ombry::platform {

namespace fs = std::filesystem;

std::optional<std::string> get_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> home_dir() {
  // A HOME that is not an absolute path counts as unset: a relative one
  // would put the user's folders under whatever the current folder is.
  if (auto h = get_env("HOME"); h && fs::path(*h).is_absolute()) return fs::path(*h);
  struct passwd pw;
  struct passwd* res = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir && res->pw_dir[0] == '/')
    return fs::path(res->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> roaming_app_data_dir() {
  if (auto x = get_env("XDG_CONFIG_HOME"); x && !x->empty() && fs::path(*x).is_absolute()) return fs::path(*x);
  if (auto h = home_dir()) return *h / ".config";
  return std::nullopt;
}

bool is_terminal(int fd) { return isatty(fd) == 1; }
bool stdin_is_terminal() { return is_terminal(STDIN_FILENO); }
bool stdout_is_terminal() { return is_terminal(STDOUT_FILENO); }
int stdin_fd() { return STDIN_FILENO; }

Result<std::string> read_line(int fd) {
  std::string line;
  char c;
  while (true) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::io_errno(errno));
    }
    if (n == 0) return line;
    line.push_back(c);
    if (c == '\n') return line;
  }
}

void random_bytes(std::span<uint8_t> out) {
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    got += static_cast<size_t>(n);
  }
}

namespace {
Result<> write_fd(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::io_errno(errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

// Reads to the end, failing with the size message past max_bytes.
Result<std::string> read_fd(int fd, size_t max_bytes = SIZE_MAX) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::io_errno(errno));
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > max_bytes - out.size()) return fail(Error::io(input_too_large_message(max_bytes)));
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Every open by name: without blocking (a FIFO without a reader or a
// writer is an error, not a wait) and never as the controlling terminal.
constexpr int kOpenByName = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

// The first failed write to standard output, kept for finish_stdout().
std::optional<Error>& stdout_failure() {
  static std::optional<Error> failure;
  return failure;
}

Result<> write_stdout(std::string_view bytes) {
  std::cout.flush();
  auto r = write_fd(STDOUT_FILENO, bytes);
  if (r) return r;
  r.error().context("writing stdout");
  if (!stdout_failure()) stdout_failure() = r.error();
  return r;
}

Result<> finish_stdout() {
  std::cout.flush();
  if (!std::cout && !stdout_failure()) stdout_failure() = Error::io_errno(EIO).context("writing stdout");
  if (stdout_failure()) return fail(*stdout_failure());
  return {};
}

void reserve_standard_streams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // Opened for the other direction, so every use fails with EBADF.
    int flags = (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_CLOEXEC;
    int stand_in = ::open("/dev/null", flags);
    if (stand_in >= 0 && stand_in != fd) {
      ::dup2(stand_in, fd);
      ::close(stand_in);
    }
  }
}

Result<> write_stderr(std::string_view bytes) {
  std::cerr.flush();
  return write_fd(STDERR_FILENO, bytes);
}

Result<std::string> read_stdin_bytes(size_t max_bytes) { return read_fd(STDIN_FILENO, max_bytes); }

std::string input_too_large_message(size_t max_bytes) {
  if (max_bytes % (1u << 20) == 0)
    return "input is larger than the limit of " + std::to_string(max_bytes >> 20) + " MiB";
  return "input is larger than the limit of " + std::to_string(max_bytes) + " bytes";
}

Result<std::string> read_file(const fs::path& p) { return read_regular_file(p, SIZE_MAX); }

Result<std::string> read_regular_file(const fs::path& p, size_t max_bytes) {
  // Opened without blocking: opening a FIFO for reading would otherwise wait
  // for a writer.
  Fd f{::open(p.c_str(), O_RDONLY | kOpenByName)};
  if (f.fd < 0) return fail(Error::io_errno(errno));
  struct stat st;
  if (fstat(f.fd, &st) != 0) return fail(Error::io_errno(errno));
  if (S_ISDIR(st.st_mode)) return fail(Error::io_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(Error::io("not a regular file"));
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return fail(Error::io(input_too_large_message(max_bytes)));
  int flags = fcntl(f.fd, F_GETFL);
  if (flags >= 0) (void)fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);
  return read_fd(f.fd, max_bytes);
}

namespace {

// Writes all bytes to the new or emptied file open at `fd` (named `name`
// in the folder `dir_fd`) and closes it; a failed write or close removes the
// file.  Anything but a regular file (a device, a FIFO with a reader) is
// written to as it is and never removed.
Result<> write_and_close(Fd& f, int dir_fd, const char* name, std::string_view bytes) {
  struct stat st {};
  const bool regular = ::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode);
  int flags = ::fcntl(f.fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);
  auto r = write_fd(f.fd, bytes);
  int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0 && r) r = fail(Error::io_errno(errno));
  if (!r && regular) ::unlinkat(dir_fd, name, 0);
  return r;
}

}  // namespace

Result<> write_file(const fs::path& p, std::string_view bytes) {
  Fd f{::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | kOpenByName, 0666)};
  // ENXIO: a FIFO without a reader, or a socket.
  if (f.fd < 0) return fail(errno == ENXIO ? Error::io("not a regular file") : Error::io_errno(errno));
  return write_and_close(f, AT_FDCWD, p.c_str(), bytes);
}

Result<Folder> Folder::open(const fs::path& p) {
#ifdef O_PATH
  // Enough to create files in it, also where the folder may not be listed.
  constexpr int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  int fd = ::open(p.c_str(), flags);
  if (fd < 0) return fail(Error::io_errno(errno));
  return Folder(fd);
}

Descriptor& Descriptor::operator=(Descriptor&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

bool Folder::entry_exists(const std::string& name) const {
  struct stat st {};
  return ::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Result<> Folder::create_new_file(const std::string& name, std::string_view bytes) const {
  if (name.empty() || name.find('/') != std::string::npos) return fail(Error::io_errno(EINVAL));
  Fd f{::openat(fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenByName, 0666)};
  if (f.fd < 0) return fail(Error::io_errno(errno));
  return write_and_close(f, fd_.get(), name.c_str(), bytes);
}

namespace {

// Why the file open at `fd` is not one ombry may write into, or nothing:
// it must be a regular file with no other hard link (through which it would
// be someone else's file elsewhere), belonging to one of `owners`.
std::optional<std::string> unfit_for_writing(int fd, std::initializer_list<uid_t> owners, struct stat& st) {
  st = {};
  if (::fstat(fd, &st) != 0) return std::string(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_nlink != 1) return "a file with " + std::to_string(st.st_nlink) + " hard links";
  for (uid_t owner : owners)
    if (st.st_uid == owner) return std::nullopt;
  return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
}

uid_t owner_of(const fs::path& p, uid_t otherwise) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_uid : otherwise;
}

}  // namespace

namespace {

// Writes `bytes` into a new file beside `p` and renames it to `p`: the file
// is created under a random name where nothing stood (O_EXCL, never through
// a link), so whatever stands at `p` (a symbolic or hard link, dangling or
// not) is replaced and never written through, and a failure leaves no
// partial file and `p` as it was.  `private_file`: 0600 whatever the umask;
// else the umask's modes.
Result<> write_beside_and_rename(const fs::path& p, std::string_view bytes, bool private_file) {
  Fd f;
  std::string tmp;
  for (int attempt = 0; f.fd < 0; ++attempt) {
    std::array<uint8_t, 6> random{};
    random_bytes(random);
    tmp = p.native() + ".";
    for (uint8_t b : random) tmp += "0123456789abcdefghijklmnopqrstuv"[b % 32];
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, private_file ? 0600 : 0666);
    if (f.fd < 0 && (errno != EEXIST || attempt == 16)) return fail(Error::io_errno(errno));
  }
  auto r = write_fd(f.fd, bytes);
  if (r && private_file && ::fchmod(f.fd, 0600) != 0) r = fail(Error::io_errno(errno));
  if (r) {
    int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0) r = fail(Error::io_errno(errno));
  }
  if (r && ::rename(tmp.c_str(), p.c_str()) != 0) r = fail(Error::io_errno(errno));
  if (!r) ::unlink(tmp.c_str());
  return r;
}

}  // namespace

Result<> write_private_file(const fs::path& p, std::string_view bytes) {
  return write_beside_and_rename(p, bytes, true);
}

Result<> replace_file(const fs::path& p, std::string_view bytes) { return write_beside_and_rename(p, bytes, false); }

Result<> append_record(const fs::path& file, std::string_view record) {
  constexpr int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | kOpenByName;
  Fd f{::open(file.c_str(), flags | O_CREAT | O_EXCL, 0600)};
  if (f.fd >= 0) {
    (void)::fchmod(f.fd, 0600);  // whatever the umask
  } else if (errno == EEXIST) {
    f.fd = ::open(file.c_str(), flags);
    if (f.fd < 0) return fail(Error::io_errno(errno));
    struct stat st;
    const uid_t me = ::geteuid();
    if (auto why = unfit_for_writing(f.fd, {me, owner_of(file.parent_path(), me)}, st)) return fail(Error::io(*why));
  }
  if (f.fd < 0) return fail(Error::io_errno(errno));
  ssize_t n;
  do {
    n = ::write(f.fd, record.data(), record.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail(Error::io_errno(errno));
  if (static_cast<size_t>(n) == record.size()) return {};
  // A short write (a full disk) would leave a torn record for the next one
  // to be glued onto: cut the file back to where this record began.
  if (n > 0) {
    off_t end = ::lseek(f.fd, 0, SEEK_CUR);
    if (end >= n) (void)::ftruncate(f.fd, end - n);
  }
  return fail(Error::io_errno(ENOSPC));
}

bool path_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

int64_t monotonic_now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::optional<std::array<int64_t, 2>> FileLock::read_words() const {
  std::array<int64_t, 2> words{};
  ssize_t n;
  do {
    n = ::pread(fd_.get(), words.data(), sizeof words, 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof words)) return std::nullopt;
  return words;
}

void FileLock::write_words(const std::array<int64_t, 2>& words) const {
  ssize_t n;
  do {
    n = ::pwrite(fd_.get(), words.data(), sizeof words, 0);
  } while (n < 0 && errno == EINTR);
}

namespace {

// Does nothing: its arrival ends the blocking call with EINTR.
void on_lock_wait_alarm(int) {}

// Interrupts a blocking wait with SIGALRM after `ms`, and then every 10 ms,
// so that a signal that arrives just before the wait begins cannot leave it
// blocked.  Nothing of the signal's state the process was started with is
// relied on: for the wait the handler is its own and the signal is
// unblocked in the thread's mask, even when the caller left it blocked.
// Handler, mask and timer are restored when it ends.
class LockWaitAlarm {
 public:
  explicit LockWaitAlarm(int64_t ms) {
    struct sigaction sa {};
    sa.sa_handler = on_lock_wait_alarm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the wait returns EINTR
    if (::sigaction(SIGALRM, &sa, &saved_action_) != 0) return;
    action_set_ = true;
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    if (::pthread_sigmask(SIG_UNBLOCK, &alarm_only, &saved_mask_) != 0) return;
    mask_set_ = true;
    itimerval t{};
    t.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    t.it_value.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (t.it_value.tv_sec == 0 && t.it_value.tv_usec == 0) t.it_value.tv_usec = 1;
    t.it_interval.tv_usec = 10000;
    armed_ = ::setitimer(ITIMER_REAL, &t, &saved_timer_) == 0;
  }
  ~LockWaitAlarm() {
    // Timer off first, then the mask (a last alarm still meets this
    // handler), then the handler.
    if (armed_) {
      itimerval off{};
      ::setitimer(ITIMER_REAL, &off, nullptr);
    }
    if (mask_set_) ::pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
    if (action_set_) ::sigaction(SIGALRM, &saved_action_, nullptr);
    if (armed_ && (saved_timer_.it_value.tv_sec != 0 || saved_timer_.it_value.tv_usec != 0))
      ::setitimer(ITIMER_REAL, &saved_timer_, nullptr);
  }
  LockWaitAlarm(const LockWaitAlarm&) = delete;
  LockWaitAlarm& operator=(const LockWaitAlarm&) = delete;
  bool armed() const { return armed_; }

 private:
  bool action_set_ = false;
  bool mask_set_ = false;
  bool armed_ = false;
  struct sigaction saved_action_ {};
  sigset_t saved_mask_{};
  itimerval saved_timer_{};
};

// What someone can do about a lock file that cannot be used: remove it,
// where this user may; otherwise (a folder this user may not change, or a
// shared one with the sticky bit, where only the file's owner or the
// folder's may remove it) ask the folder's owner, or run as the file's.
std::string advice_for(const fs::path& file) {
  struct stat st {
  }, dir{};
  if (::lstat(file.c_str(), &st) != 0) return "";
  const uid_t me = ::geteuid();
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  if (me == 0 || st.st_uid == me || ::stat(folder.c_str(), &dir) != 0) return "; remove it";
  const bool may_change = ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  if (may_change && (!(dir.st_mode & S_ISVTX) || dir.st_uid == me)) return "; remove it";
  return "; this user may not remove it: ask the folder's owner (uid " + std::to_string(dir.st_uid) +
         ") to, or run as its owner (uid " + std::to_string(st.st_uid) + ")";
}

// Opens the lock file private to its owner: created 0600 whatever the umask,
// never through a symbolic link, and only a regular file with one link.  Its
// owner is the process's user, or under root the owner of `owner_ref`: a
// file that root makes, or finds of its own, is handed to that user, so that
// root never leaves one the vault's owner cannot open.  A file of the owner's
// with another mode (0400 included) is set to 0600.  Anything else is
// refused: another user could hold the lock, and a link would have ombry
// change a file elsewhere.
Result<int> open_lock_file(const fs::path& file, const fs::path& owner_ref) {
  const uid_t me = ::geteuid();
  uid_t owner = me;
  gid_t group = static_cast<gid_t>(-1);
  if (struct stat ref{}; me == 0 && ::stat(owner_ref.c_str(), &ref) == 0) {
    owner = ref.st_uid;
    group = ref.st_gid;
  }
  constexpr int flags = O_RDWR | O_NOFOLLOW | kOpenByName;
  Fd f{::open(file.c_str(), flags | O_CREAT | O_EXCL, 0600)};
  bool reopen = false;
  if (f.fd < 0 && errno == EEXIST) {
    f.fd = ::open(file.c_str(), flags);
    // A file we may not write (0400): opened to read, checked and mended,
    // then opened again below.
    if (f.fd < 0 && errno == EACCES) {
      f.fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | kOpenByName);
      reopen = true;
    }
  }
  auto refuse = [&](const std::string& why) {
    return fail(Error::io(display_path(file) + ": " + why + advice_for(file)));
  };
  if (f.fd < 0) return refuse(errno == ELOOP ? "a symbolic link" : std::strerror(errno));
  struct stat st;
  if (auto why = unfit_for_writing(f.fd, {owner, me}, st)) {
    // Whoever can open the file can hold the lock.
    if (S_ISREG(st.st_mode) && st.st_nlink == 1) *why += ", who could hold it to stop every write";
    return refuse(*why);
  }
  if (st.st_uid != owner && ::fchown(f.fd, owner, group) != 0) return refuse(std::strerror(errno));
  if ((st.st_mode & 07777) != 0600 && ::fchmod(f.fd, 0600) != 0) return refuse(std::strerror(errno));
  if (reopen) {
    Fd again{::open(file.c_str(), flags)};
    struct stat now;
    if (again.fd < 0) return refuse(std::strerror(errno));
    if (::fstat(again.fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
      return refuse("replaced while it was opened");
    std::swap(f.fd, again.fd);
  }
  int fd = f.fd;
  f.fd = -1;
  return fd;
}

}  // namespace

Result<FileLock> lock_file(const fs::path& file, int64_t timeout_ms, const fs::path& owner_ref) {
  auto opened = open_lock_file(file, owner_ref);
  if (!opened) return fail(opened.error());
  FileLock lock(*opened);
  if (::flock(*opened, LOCK_EX | LOCK_NB) == 0) return lock;
  if (errno != EWOULDBLOCK) return fail(Error::io_errno(errno));
  if (timeout_ms <= 0) return FileLock();
  // The bound is kept on the monotonic clock; the alarm only ends each
  // blocking wait, so an early signal cannot cut it short.
  const int64_t deadline = monotonic_now_ms() + timeout_ms;
  LockWaitAlarm alarm(timeout_ms);
  if (!alarm.armed()) return fail(Error::io_errno(errno));
  while (::flock(*opened, LOCK_EX) != 0) {
    if (errno != EINTR) return fail(Error::io_errno(errno));
    if (monotonic_now_ms() >= deadline) return FileLock();
  }
  return lock;
}

int open_regular_file(const char* path, int flags, int mode, std::string& why) {
  auto refuse = [&](int err, std::string text) {
    why = std::move(text);
    errno = err;
    return -1;
  };
  auto kind_of = [](mode_t mode) -> std::string {
    return std::string("not a regular file (") +
           (S_ISDIR(mode)    ? "a directory"
            : S_ISFIFO(mode) ? "a FIFO"
            : S_ISSOCK(mode) ? "a socket"
            : S_ISCHR(mode)  ? "a character device"
            : S_ISBLK(mode)  ? "a block device"
            : S_ISLNK(mode)  ? "a symbolic link"
                             : "an unknown kind of file") +
           ")";
  };
  int fd;
  do {
    fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    // A directory opened to write, a link under O_NOFOLLOW, a socket: named
    // by what stands there (looked at after the fact, for the message only).
    struct stat there {};
    if ((err == EISDIR || err == ELOOP || err == ENXIO) && ::lstat(path, &there) == 0 && !S_ISREG(there.st_mode))
      return refuse(err, kind_of(there.st_mode));
    return refuse(err, Error::io_errno(err).base_message());
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return refuse(err, Error::io_errno(err).base_message());
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return refuse(S_ISDIR(st.st_mode) ? EISDIR : ENXIO, kind_of(st.st_mode));
  }
  if (!(flags & O_NONBLOCK)) {
    const int now = ::fcntl(fd, F_GETFL);
    if (now >= 0) (void)::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
  }
  return fd;
}

std::optional<std::array<uint64_t, 2>> file_identity(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return std::array<uint64_t, 2>{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool entry_exists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

namespace {

// Creates `p` with its missing parents: with the mode 0700 whatever the
// umask when `private_dirs`, else with the umask's modes; existing folders
// keep theirs.  A failure names the folder it met, when that is not `p`
// itself: "{folder}: not a directory", "{folder}: Permission denied".
Result<> make_dirs(const fs::path& p, bool private_dirs) {
  fs::path built;
  for (const auto& part : p) {
    if (part.empty()) continue;  // a trailing separator
    built /= part;
    auto failed = [&](Error e) {
      if (built != p) e.context(display_path(built));
      return fail(std::move(e));
    };
    struct stat st {};
    if (::stat(built.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return failed(Error::io("not a directory"));
      continue;
    }
    if (errno != ENOENT) return failed(Error::io_errno(errno));
    if (::mkdir(built.c_str(), private_dirs ? 0700 : 0777) != 0) {
      if (errno != EEXIST) return failed(Error::io_errno(errno));
      // Made by another process in the meantime, or something else put there.
      if (::stat(built.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return failed(Error::io("not a directory"));
      continue;
    }
    // mkdir applies the umask; the mode is set exactly.
    if (private_dirs && ::chmod(built.c_str(), 0700) != 0) return failed(Error::io_errno(errno));
  }
  return {};
}

}  // namespace

Result<> create_dirs(const fs::path& p) { return make_dirs(p, false); }

Result<> create_private_dirs(const fs::path& p) { return make_dirs(p, true); }

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace ombry::platform
