/*
 * Forks and execs a program for tests in one of two ways. run_binary captures standard output and
 * error through pipes until both close. start_binary sends them to files and returns the pid,
 * which wait_binary reaps later. Both paths share exec_child, which in the child applies
 * RunOptions in a fixed order: input file, closed output, size limit, umask, signals, environment,
 * directory, user, and finally execv. Any failure in the child ends it with status 127, so a setup
 * failure looks like a failed exec.
 */
#include "support/run_binary.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace ombry::testing {

namespace {

// In the forked child, with its standard streams in place: applies the
// options and runs the program.
[[noreturn]] void exec_child(const std::string& exe, const std::vector<std::string>& args, const RunOptions& opts) {
  // A stdin_path replaces whatever standard input the caller installed, the pipe or /dev/null.
  if (opts.stdin_path) {
    int fd = open(opts.stdin_path->c_str(), O_RDONLY);
    if (fd < 0 || dup2(fd, 0) < 0) _exit(127);
    close(fd);
  }
  if (opts.close_stdout) close(1);
  if (opts.file_size_limit) {
    signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limits are both set, so the program cannot raise the limit again.
    struct rlimit rl {
      static_cast<rlim_t>(*opts.file_size_limit), static_cast<rlim_t>(*opts.file_size_limit)
    };
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(127);
  }
  if (opts.umask) ::umask(*opts.umask);
  // Dispositions set to SIG_IGN and the blocked mask both survive execv, so the program starts
  // with them.
  for (int sig : opts.ignored_signals) signal(sig, SIG_IGN);
  if (!opts.blocked_signals.empty()) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : opts.blocked_signals) sigaddset(&set, sig);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) _exit(127);
  }
  // execv passes the process environment, so these changes reach the program.
  for (const auto& [k, v] : opts.env) {
    if (v)
      setenv(k.c_str(), v->c_str(), 1);
    else
      unsetenv(k.c_str());
  }
  if (opts.cwd && chdir(opts.cwd->c_str()) != 0) _exit(127);
  // Groups are dropped before the user id, because once the process is no longer root it could not
  // change them any more.
  if (opts.uid && (setgroups(0, nullptr) != 0 || setresgid(*opts.uid, *opts.uid, *opts.uid) != 0 ||
                   setresuid(*opts.uid, *opts.uid, *opts.uid) != 0))
    _exit(127);
  // argv[0] is the executable path, and the list ends with the null pointer that execv requires.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(exe.c_str(), argv.data());
  // Reached only when execv fails.
  _exit(127);
}

}  // namespace

std::optional<uid_t> unprivileged_uid() {
  if (geteuid() == 0) return uid_t{65534};
  return std::nullopt;
}

pid_t start_binary(const std::string& exe, const std::vector<std::string>& args, const RunOptions& opts,
                   const std::string& out_path, const std::string& err_path) {
  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    // The /dev/null descriptor and the two files are opened in the child, so the parent's
    // descriptors are untouched; O_TRUNC empties files left by a previous run.
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    exec_child(exe, args, opts);
  }
  return pid;
}

int wait_binary(pid_t pid) {
  int st = 0;
  // Retries after a signal interrupts the wait; any other failure, such as an unknown pid, yields
  // -1.
  while (waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // For example, a program killed by SIGKILL (9) gives 137.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

RunResult run_binary(const std::string& exe, const std::vector<std::string>& args, const RunOptions& opts) {
  int in[2], out[2], err[2];
  // With O_CLOEXEC, only the copies that dup2 places on 0 to 2 stay open in the program.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) std::abort();
  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    exec_child(exe, args, opts);
  }
  // The parent closes the child's ends; otherwise reads would never see end of file and the loop
  // would not finish.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A write to a program that has exited then fails with EPIPE, and the input pipe is closed,
  // instead of the signal killing the test process.
  signal(SIGPIPE, SIG_IGN);

  RunResult r;
  size_t written = 0;
  int in_fd = in[1];
  // Nothing to send closes the pipe at once, so the program reads end of file. Otherwise the write
  // end is made non-blocking, so a large input cannot stall while the program waits on its own
  // full output pipe.
  if (opts.stdin_data.empty() || opts.stdin_path) {
    close(in_fd);
    in_fd = -1;
  } else {
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(opts.kill_after_ms.value_or(0));
  bool killed = false;
  // The loop ends only when both output streams reach end of file; unsent input does not keep it
  // going.
  while (out_open || err_open) {
    struct pollfd fds[3];
    int n = 0;
    int io = -1, ie = -1, ii = -1;
    if (out_open) io = n, fds[n++] = {out[0], POLLIN, 0};
    if (err_open) ie = n, fds[n++] = {err[0], POLLIN, 0};
    if (in_fd >= 0) ii = n, fds[n++] = {in_fd, POLLOUT, 0};
    int wait_ms = -1;
    // -1 makes poll wait with no limit. With kill_after_ms 500 and 200 ms gone, it waits 300.
    if (opts.kill_after_ms && !killed) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    int ready = poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // On timeout the program gets SIGKILL once. The loop then keeps draining until the pipes
    // close, and the status becomes 137.
    if (ready == 0) {
      kill(pid, SIGKILL);
      killed = true;
      continue;
    }
    // Partial writes advance `written`. A reader that has gone makes the write fail, and the pipe
    // is then closed.
    if (ii >= 0 && fds[ii].revents) {
      ssize_t w = write(in_fd, opts.stdin_data.data() + written, opts.stdin_data.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w < 0 || written == opts.stdin_data.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
    // One read per ready descriptor and round; a read of 0 or an error marks that stream finished.
    auto drain = [&](int idx, int fd, std::string& dst, bool& open) {
      if (idx < 0 || !fds[idx].revents) return;
      ssize_t k = read(fd, buf, sizeof buf);
      if (k > 0)
        dst.append(buf, static_cast<size_t>(k));
      else
        open = false;
    };
    drain(io, out[0], r.out, out_open);
    drain(ie, err[0], r.err, err_open);
  }
  if (in_fd >= 0) close(in_fd);
  close(out[0]);
  close(err[0]);
  // The program is reaped only after both pipes have closed.
  r.status = wait_binary(pid);
  return r;
}

}  // namespace ombry::testing
