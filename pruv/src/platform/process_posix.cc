#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>

#include "platform/files.h"
#include "platform/process.h"

namespace pruv::platform {

namespace {

// Virtual size of this process in bytes (0 when unknown).
std::uint64_t current_address_space() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long pages = 0;
  int got = std::fscanf(f, "%llu", &pages);
  std::fclose(f);
  if (got != 1) return 0;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

[[noreturn]] void run_child(int fd, const ChildLimits& limits, std::uint64_t base_as,
                            const std::function<int(const ChildOutput&)>& body) {
  rlimit core{0, 0};
  setrlimit(RLIMIT_CORE, &core);
  if (base_as) {
    rlimit as{base_as + limits.extra_address_space, base_as + limits.extra_address_space};
    setrlimit(RLIMIT_AS, &as);
  }
  rlimit cpu{limits.cpu_seconds, limits.cpu_seconds + 1};
  setrlimit(RLIMIT_CPU, &cpu);
  int status = 1;
  try {
    status = body(ChildOutput(fd));
  } catch (...) {
    // Never unwind into the parent's frames copied into the child.
    status = 1;
  }
  _exit(status);
}

// Everything the child sends until it closes its end, within the deadline
// and the size cap; nothing when the child had to be abandoned.
std::optional<std::string> receive(int fd, const ChildLimits& limits) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limits.wall_milliseconds);
  std::string received;
  char buf[65536];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (rc == 0) continue;  // the deadline check above ends the wait
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return received;
    if (received.size() + static_cast<std::size_t>(n) > limits.max_output_bytes) return std::nullopt;
    received.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

void ignore_broken_pipe() { signal(SIGPIPE, SIG_IGN); }

bool ChildOutput::write(std::string_view bytes) const { return files::write_all(fd_, bytes).has_value(); }

std::optional<std::string> run_bounded_child(const ChildLimits& limits,
                                             const std::function<int(const ChildOutput&)>& body) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  std::uint64_t base_as = current_address_space();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    close(fds[0]);
    run_child(fds[1], limits, base_as, body);
  }
  close(fds[1]);

  std::optional<std::string> received = receive(fds[0], limits);
  close(fds[0]);
  if (!received) kill(pid, SIGKILL);
  // Where the system reaps children itself (SIGCHLD ignored) the wait fails
  // and the status stays 0: the output alone then decides.
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!received) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return received;
}

std::int64_t thread_cpu_time_ns() {
  timespec t{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace pruv::platform
