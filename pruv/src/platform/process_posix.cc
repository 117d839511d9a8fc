#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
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

// How reading the child's output ended.
enum class Received : std::uint8_t { Closed, Deadline, TooMuch, Failed };

// Everything the child sends until it closes its end, within the deadline
// and the size cap.
Received receive(int fd, const ChildLimits& limits, std::string& received) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limits.wall_milliseconds);
  char buf[65536];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Received::Deadline;
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return Received::Failed;
    }
    if (rc == 0) continue;  // the deadline check above ends the wait
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Received::Failed;
    }
    if (n == 0) return Received::Closed;
    if (received.size() + static_cast<std::size_t>(n) > limits.max_output_bytes) return Received::TooMuch;
    received.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

void ignore_broken_pipe() { signal(SIGPIPE, SIG_IGN); }

bool ChildOutput::write(std::string_view bytes) const { return files::write_all(fd_, bytes).has_value(); }

ChildEnd run_limited_child(const ChildLimits& limits, const std::function<int(const ChildOutput&)>& body) {
  ChildEnd end;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    end.code = errno;
    return end;
  }
  std::uint64_t base_as = current_address_space();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    end.code = errno;
    close(fds[0]);
    close(fds[1]);
    return end;
  }
  if (pid == 0) {
    close(fds[0]);
    run_child(fds[1], limits, base_as, body);
  }
  close(fds[1]);

  const Received received = receive(fds[0], limits, end.output);
  const int read_errno = errno;
  close(fds[0]);
  if (received != Received::Closed) kill(pid, SIGKILL);
  // Where the system reaps children itself (SIGCHLD ignored) the wait fails
  // and the status stays 0: the output alone then decides.
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  switch (received) {
    case Received::Deadline:
      end.kind = ChildEnd::Kind::WallLimit;
      return end;
    case Received::TooMuch:
      end.kind = ChildEnd::Kind::TooMuch;
      return end;
    case Received::Failed:
      end.code = read_errno;
      return end;
    case Received::Closed:
      break;
  }
  if (WIFSIGNALED(status)) {
    end.code = WTERMSIG(status);
    // The soft limit sends SIGXCPU, the hard one (a second later) SIGKILL.
    const bool past_cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec >= static_cast<time_t>(limits.cpu_seconds);
    end.kind =
        end.code == SIGXCPU || (end.code == SIGKILL && past_cpu) ? ChildEnd::Kind::CpuLimit : ChildEnd::Kind::Signalled;
    return end;
  }
  end.kind = ChildEnd::Kind::Exited;
  end.code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  return end;
}

std::optional<std::string> run_bounded_child(const ChildLimits& limits,
                                             const std::function<int(const ChildOutput&)>& body) {
  ChildEnd end = run_limited_child(limits, body);
  if (end.kind != ChildEnd::Kind::Exited || end.code != 0) return std::nullopt;
  return std::move(end.output);
}

std::string describe_end(const ChildEnd& end) {
  switch (end.kind) {
    case ChildEnd::Kind::Exited:
      return "exit status " + std::to_string(end.code);
    case ChildEnd::Kind::Signalled: {
      const char* name = sigabbrev_np(end.code);
      return name ? std::string("signal SIG") + name : "signal " + std::to_string(end.code);
    }
    case ChildEnd::Kind::CpuLimit:
      return "processor time limit";
    case ChildEnd::Kind::WallLimit:
      return "wall-clock time limit";
    case ChildEnd::Kind::TooMuch:
      return "output over its limit";
    case ChildEnd::Kind::NotStarted:
      break;
  }
  return "not started: " + files::os_error_text(end.code);
}

std::int64_t thread_cpu_time_ns() {
  timespec t{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace pruv::platform
