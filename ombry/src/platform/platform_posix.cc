#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
  if (auto h = get_env("HOME"); h && !h->empty()) return fs::path(*h);
  struct passwd pw;
  struct passwd* res = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir &&
      res->pw_dir[0] != '\0')
    return fs::path(res->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> roaming_app_data_dir() {
  if (auto x = get_env("XDG_CONFIG_HOME"); x && !x->empty() && fs::path(*x).is_absolute())
    return fs::path(*x);
  if (auto h = home_dir()) return *h / ".config";
  return std::nullopt;
}

bool stdin_is_terminal() { return isatty(STDIN_FILENO) == 1; }
bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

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

Result<std::string> read_fd(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::io_errno(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

Result<> write_stdout(std::string_view bytes) {
  std::cout.flush();
  return write_fd(STDOUT_FILENO, bytes);
}

Result<> write_stderr(std::string_view bytes) {
  std::cerr.flush();
  return write_fd(STDERR_FILENO, bytes);
}

Result<std::string> read_stdin_bytes() { return read_fd(STDIN_FILENO); }

Result<std::string> read_file(const fs::path& p) {
  Fd f{::open(p.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail(Error::io_errno(errno));
  struct stat st;
  if (fstat(f.fd, &st) == 0 && S_ISDIR(st.st_mode)) return fail(Error::io_errno(EISDIR));
  return read_fd(f.fd);
}

Result<> write_file(const fs::path& p, std::string_view bytes) {
  Fd f{::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (f.fd < 0) return fail(Error::io_errno(errno));
  auto r = write_fd(f.fd, bytes);
  if (!r) return r;
  int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return fail(Error::io_errno(errno));
  return {};
}

Result<> append_file(const fs::path& p, std::string_view bytes) {
  Fd f{::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)};
  if (f.fd < 0) return fail(Error::io_errno(errno));
  return write_fd(f.fd, bytes);
}

Result<> create_dirs(const fs::path& p) {
  std::error_code ec;
  if (p.empty()) return {};
  fs::create_directories(p, ec);
  if (ec) return fail(Error::io(ec.message() + " (os error " + std::to_string(ec.value()) + ")"));
  if (!fs::is_directory(p, ec)) return fail(Error::io_errno(EEXIST));
  return {};
}

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace ombry::platform
