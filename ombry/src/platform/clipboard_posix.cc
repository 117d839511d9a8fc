#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

extern char** environ;

namespace ombry::platform {
namespace {

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// Finds an executable named `name` in PATH; empty when there is none.
std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::string candidate(dir.empty() ? std::string_view(".") : dir);
    candidate += '/';
    candidate += name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

// The helper command line for the current session, or empty when there is
// no display or no helper installed.
std::vector<std::string> choose_helper() {
  if (env_set("WAYLAND_DISPLAY")) {
    std::string p = find_on_path("wl-copy");
    if (!p.empty()) return {p};
  }
  if (env_set("DISPLAY")) {
    std::string p = find_on_path("xclip");
    if (!p.empty()) return {p, "-selection", "clipboard"};
    p = find_on_path("xsel");
    if (!p.empty()) return {p, "--clipboard", "--input"};
  }
  return {};
}

// Ignores SIGPIPE while the helper's input is written, so that a helper that
// exits early shows up as a failed write instead of ending the process.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    saved_ok_ = ::sigaction(SIGPIPE, &ign, &saved_) == 0;
  }
  ~SigpipeGuard() {
    if (saved_ok_) ::sigaction(SIGPIPE, &saved_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  struct sigaction saved_ {};
  bool saved_ok_ = false;
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<void, std::string> copy_to_clipboard(std::string_view text) {
  std::vector<std::string> helper = choose_helper();
  if (helper.empty()) return std::unexpected(std::string(kOpenClipboardFailed));

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return std::unexpected(std::string(kOpenClipboardFailed));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  // The X11 and Wayland helpers stay behind to serve the selection; they must
  // not keep our standard streams open.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<char*> argv;
  for (auto& a : helper) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[0]);
  if (rc != 0) {
    ::close(pipe_fds[1]);
    return std::unexpected(std::string(kOpenClipboardFailed));
  }

  bool wrote;
  {
    SigpipeGuard guard;
    wrote = write_all(pipe_fds[1], text);
  }
  ::close(pipe_fds[1]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(std::string(kSetClipboardDataFailed));
  }
  if (!wrote || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(std::string(kSetClipboardDataFailed));
  }
  return {};
}

}  // namespace ombry::platform
