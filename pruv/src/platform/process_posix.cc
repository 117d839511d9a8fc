#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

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

// The children under way, for the termination signals' handler to end:
// a slot each, 0 when free.  More at once than the slots go untracked; they
// still die with this process.
constexpr std::size_t kTrackedChildren = 64;
std::atomic<pid_t> g_children[kTrackedChildren];
std::atomic<std::uint64_t> g_children_started{0};
// The process whose children the slots hold: a copy of it made elsewhere
// (a test's fork) must not end them.
std::atomic<pid_t> g_children_owner{0};

void track(pid_t pid) {
  g_children_owner.store(getpid());
  for (auto& slot : g_children) {
    pid_t free_slot = 0;
    if (slot.compare_exchange_strong(free_slot, pid)) return;
  }
}

void untrack(pid_t pid) {
  for (auto& slot : g_children) {
    pid_t mine = pid;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

// Kills every child under way, then ends this process by `sig` itself.
void end_children_and_self(int sig) {
  if (g_children_owner.load() == getpid()) {
    for (auto& slot : g_children) {
      if (const pid_t pid = slot.load(); pid > 0) kill(pid, SIGKILL);
    }
  }
  signal(sig, SIG_DFL);
  // Pending while the handler runs; delivered, with its default action, on return.
  raise(sig);
}

// At exit, the children still under way (a serving child) are ended and
// waited for: what they used counts as this process's children's, and none
// is left to be adopted.
void end_children_at_exit() {
  if (g_children_owner.load() != getpid()) return;
  for (auto& slot : g_children) {
    const pid_t pid = slot.exchange(0);
    if (pid <= 0) continue;
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

// The first steps of every child: killed when the thread that started it
// ends (checked against one that had already ended before the request took
// hold: the child then belongs to whoever adopted it), no core dump, and
// none of the parent's other children to end on a termination signal.
void begin_child(pid_t parent) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
  for (auto& slot : g_children) slot.store(0, std::memory_order_relaxed);
  g_children_owner.store(0);
  rlimit core{0, 0};
  setrlimit(RLIMIT_CORE, &core);
}

// fork(), with the child's first steps taken and the child tracked.
pid_t fork_child() {
  const pid_t parent = getpid();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    begin_child(parent);
  } else if (pid > 0) {
    static std::once_flag at_exit;
    std::call_once(at_exit, [] { std::atexit(end_children_at_exit); });
    track(pid);
    g_children_started.fetch_add(1);
  }
  return pid;
}

// Waits for a child (no longer to be ended by the termination signals):
// its wait status, 0 where the system reaps children itself (SIGCHLD
// ignored) and the wait fails.
int reap(pid_t pid, rusage& usage) {
  untrack(pid);
  int status = 0;
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  return status;
}

// The address space a child may take: `extra` beyond the parent's size.
void limit_address_space(std::uint64_t base_as, std::uint64_t extra) {
  if (!base_as) return;
  rlimit as{base_as + extra, base_as + extra};
  setrlimit(RLIMIT_AS, &as);
}

[[noreturn]] void run_child(int fd, const ChildLimits& limits, std::uint64_t base_as,
                            const std::function<int(const ChildOutput&)>& body) {
  limit_address_space(base_as, limits.extra_address_space);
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

// How a child ended by its wait status: a crash, its processor limit (the
// soft limit sends SIGXCPU, the hard one, a second later, SIGKILL: `past_cpu`
// says that it had used its time), or its exit status.
void classify_end(int status, bool past_cpu, ChildEnd& end) {
  if (WIFSIGNALED(status)) {
    end.code = WTERMSIG(status);
    end.kind =
        end.code == SIGXCPU || (end.code == SIGKILL && past_cpu) ? ChildEnd::Kind::CpuLimit : ChildEnd::Kind::Signalled;
    return;
  }
  end.kind = ChildEnd::Kind::Exited;
  end.code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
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

// A serving child's request: its length (8 bytes), its processor time in
// seconds (4 bytes), then its bytes.  An answer: pieces, each after its
// length (4 bytes), then a length of 0.
constexpr std::size_t kRequestHeader = 12;
constexpr std::size_t kPieceHeader = 4;

using Clock = std::chrono::steady_clock;

// Reads exactly `n` bytes, waiting as long as it takes: false at the end of
// the input or on an error.
bool read_all(int fd, char* to, std::size_t n) {
  while (n > 0) {
    const ssize_t got = read(fd, to, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Whether `fd` is ready for `events` before `deadline`.
enum class Ready : std::uint8_t { Yes, Deadline, Failed };
Ready wait_until(int fd, short events, Clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Ready::Deadline;
    pollfd p{fd, events, 0};
    const int rc = poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (rc > 0) return Ready::Yes;
    if (rc < 0 && errno != EINTR) return Ready::Failed;
  }
}

// How an exchange with a serving child went.
enum class Exchange : std::uint8_t { Done, Closed, Deadline, Failed };

Exchange read_before(int fd, char* to, std::size_t n, Clock::time_point deadline) {
  while (n > 0) {
    if (const Ready r = wait_until(fd, POLLIN, deadline); r != Ready::Yes) {
      return r == Ready::Deadline ? Exchange::Deadline : Exchange::Failed;
    }
    const ssize_t got = read(fd, to, n);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0 && errno != ECONNRESET) return Exchange::Failed;
    if (got <= 0) return Exchange::Closed;
    to += got;
    n -= static_cast<std::size_t>(got);
  }
  return Exchange::Done;
}

Exchange send_before(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (const Ready r = wait_until(fd, POLLOUT, deadline); r != Ready::Yes) {
      return r == Ready::Deadline ? Exchange::Deadline : Exchange::Failed;
    }
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (sent < 0) return errno == EPIPE || errno == ECONNRESET ? Exchange::Closed : Exchange::Failed;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return Exchange::Done;
}

// The answer to one request: its pieces, until the empty one, within the
// deadline and the size cap.
Exchange receive_answer(int fd, const ChildLimits& limits, Clock::time_point deadline, std::string& answer,
                        bool& too_much) {
  while (true) {
    char header[kPieceHeader];
    if (const Exchange e = read_before(fd, header, kPieceHeader, deadline); e != Exchange::Done) return e;
    std::uint32_t n = 0;
    std::memcpy(&n, header, kPieceHeader);
    if (n == 0) return Exchange::Done;
    if (answer.size() + n > limits.max_output_bytes) {
      too_much = true;
      return Exchange::Done;
    }
    const std::size_t at = answer.size();
    answer.resize(at + n);
    if (const Exchange e = read_before(fd, answer.data() + at, n, deadline); e != Exchange::Done) {
      answer.resize(at);
      return e;
    }
  }
}

// Processor time from now: `seconds` more (rounded up to the system's whole
// seconds), within the hard limit; 0: up to the hard limit.
void limit_processor_time(unsigned seconds) {
  rlimit cpu{};
  if (getrlimit(RLIMIT_CPU, &cpu) != 0) return;
  cpu.rlim_cur = cpu.rlim_max;
  if (seconds > 0) {
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    const auto used = static_cast<rlim_t>(self.ru_utime.tv_sec + self.ru_stime.tv_sec + 1);
    if (cpu.rlim_max == RLIM_INFINITY || used + seconds < cpu.rlim_max) cpu.rlim_cur = used + seconds;
  }
  setrlimit(RLIMIT_CPU, &cpu);
}

// A serving child's life: a request after another until the parent closes
// its end.
[[noreturn]] void serve_requests(int fd, const ChildLimits& limits, std::uint64_t base_as,
                                 const ServingChild::Serve& serve) {
  limit_address_space(base_as, limits.extra_address_space);
  const ChildOutput out(fd, /*framed=*/true);
  std::vector<std::uint8_t> request;
  while (true) {
    char header[kRequestHeader];
    if (!read_all(fd, header, kRequestHeader)) _exit(0);
    std::uint64_t size = 0;
    std::uint32_t cpu_seconds = 0;
    std::memcpy(&size, header, 8);
    std::memcpy(&cpu_seconds, header + 8, 4);
    bool answered = false;
    try {
      request.resize(size);
      if (!read_all(fd, reinterpret_cast<char*>(request.data()), size)) _exit(0);
      limit_processor_time(cpu_seconds);
      answered = serve(request, out);
    } catch (...) {
      // Never unwind into the parent's frames copied into the child.
    }
    static constexpr char kEnd[kPieceHeader] = {};
    if (!answered || !files::write_all(fd, std::string_view(kEnd, kPieceHeader))) _exit(1);
  }
}

// A number for the calling thread, never given to another thread of this process.
std::uint64_t this_thread_number() {
  static std::atomic<std::uint64_t> next{1};
  thread_local const std::uint64_t number = next.fetch_add(1);
  return number;
}

}  // namespace

void ignore_broken_pipe() { signal(SIGPIPE, SIG_IGN); }

void end_children_on_termination() {
  for (const int sig : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = end_children_and_self;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
  }
}

bool ChildOutput::write(std::string_view bytes) const {
  if (!framed_) return files::write_all(fd_, bytes).has_value();
  // A serving child's answer: pieces of at most 1 GiB, each after its
  // length; an empty piece would end the answer.
  while (!bytes.empty()) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
    char header[4];
    std::memcpy(header, &n, 4);
    if (!files::write_all(fd_, std::string_view(header, 4)) || !files::write_all(fd_, bytes.substr(0, n))) {
      return false;
    }
    bytes.remove_prefix(n);
  }
  return true;
}

ChildEnd run_limited_child(const ChildLimits& limits, const std::function<int(const ChildOutput&)>& body) {
  ChildEnd end;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    end.code = errno;
    return end;
  }
  std::uint64_t base_as = current_address_space();
  pid_t pid = fork_child();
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
  rusage usage{};
  const int status = reap(pid, usage);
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
  classify_end(status,
               usage.ru_utime.tv_sec + usage.ru_stime.tv_sec >= static_cast<time_t>(limits.cpu_seconds), end);
  return end;
}

ServingChild::ServingChild(Serve serve) : serve_(std::move(serve)) {}

ServingChild::~ServingChild() {
  if (pid_ > 0) (void)stop(/*kill_first=*/true);
}

void ServingChild::start(const ChildLimits& limits, ChildEnd& end) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    end.code = errno;
    return;
  }
  const std::uint64_t base_as = current_address_space();
  const pid_t pid = fork_child();
  if (pid < 0) {
    end.code = errno;
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (pid == 0) {
    close(fds[0]);
    serve_requests(fds[1], limits, base_as, serve_);
  }
  close(fds[1]);
  fd_ = fds[0];
  pid_ = pid;
  thread_ = this_thread_number();
}

int ServingChild::stop(bool kill_first) {
  if (kill_first) kill(pid_, SIGKILL);
  close(fd_);
  fd_ = -1;
  rusage usage{};
  const int status = reap(pid_, usage);
  pid_ = -1;
  return status;
}

ChildEnd ServingChild::ask(std::span<const std::string_view> request, const ChildLimits& limits) {
  ChildEnd end;
  if (pid_ > 0) {
    // Only the thread that started the child keeps it from being killed.
    // A child that ended between requests (killed from outside, or with
    // that thread) is replaced too; where the system reaps children itself,
    // the look fails once the child has gone.
    int status = 0;
    if (thread_ != this_thread_number()) {
      (void)stop(/*kill_first=*/true);
    } else if (waitpid(pid_, &status, WNOHANG) != 0) {
      untrack(pid_);
      close(fd_);
      fd_ = -1;
      pid_ = -1;
    }
  }
  if (pid_ <= 0) {
    start(limits, end);
    if (pid_ <= 0) return end;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(limits.wall_milliseconds);
  char header[kRequestHeader];
  std::uint64_t size = 0;
  for (const std::string_view part : request) size += part.size();
  const std::uint32_t cpu_seconds = limits.cpu_seconds;
  std::memcpy(header, &size, 8);
  std::memcpy(header + 8, &cpu_seconds, 4);
  Exchange e = send_before(fd_, std::string_view(header, kRequestHeader), deadline);
  for (const std::string_view part : request) {
    if (e == Exchange::Done) e = send_before(fd_, part, deadline);
  }
  bool too_much = false;
  if (e == Exchange::Done) e = receive_answer(fd_, limits, deadline, end.output, too_much);
  const int io_errno = errno;
  if (e == Exchange::Done && !too_much) {
    end.kind = ChildEnd::Kind::Exited;
    end.code = 0;
    return end;
  }
  // The child is past its limits, or ended: it is replaced by the next request.
  const int status = stop(/*kill_first=*/e != Exchange::Closed);
  if (too_much) {
    end.kind = ChildEnd::Kind::TooMuch;
  } else if (e == Exchange::Deadline) {
    end.kind = ChildEnd::Kind::WallLimit;
  } else if (e == Exchange::Failed) {
    end.code = io_errno;
  } else {
    classify_end(status, /*past_cpu=*/false, end);
  }
  return end;
}

std::uint64_t children_started() { return g_children_started.load(); }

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
