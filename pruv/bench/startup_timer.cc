// Times programs started one after the other, interleaved: every round
// starts each command once (posix_spawn, output and errors to /dev/null; a
// command that fails stops the timing) and measures
// from the spawn to the end of its wait with the monotonic clock.  Prints
// one line per command: the median and the minimum in nanoseconds and, with
// --usage, the medians of the minor page faults and of the processor time
// (user and system, in nanoseconds) the command took.
// Arguments NAME=VALUE before a command's program are set in its
// environment only.
//
//   startup_timer ROUNDS [--usage] -- [NAME=VALUE...] cmd1 args... -- cmd2 args... [-- ...]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace {

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct Command {
  std::vector<char*> argv;
  std::vector<char*> env;  // the environment with the command's own settings
};

struct Run {
  long long ns;
  long minor_faults;
  long long cpu_ns;
};

Run run_once(Command& c) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const long long start = now_ns();
  pid_t pid = 0;
  if (posix_spawn(&pid, c.argv[0], &actions, nullptr, c.argv.data(), c.env.data()) != 0) {
    std::perror(c.argv[0]);
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  const long long took = now_ns() - start;
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", c.argv[0], status);
    std::exit(1);
  }
  const auto ns = [](const timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_usec * 1000LL; };
  return {took, usage.ru_minflt, ns(usage.ru_utime) + ns(usage.ru_stime)};
}

template <class T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: startup_timer ROUNDS [--usage] -- [NAME=VALUE...] cmd args... [-- ...]\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  int i = 2;
  const bool usage = std::string(argv[i]) == "--usage";
  if (usage) ++i;
  std::vector<Command> cmds;
  for (; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      cmds.emplace_back();
      for (char** e = environ; *e; ++e) cmds.back().env.push_back(*e);
      continue;
    }
    if (cmds.empty()) return 2;
    Command& c = cmds.back();
    const char* eq = std::strchr(argv[i], '=');
    if (c.argv.empty() && eq && eq != argv[i]) {
      // Replaces the variable where the environment has it.
      const std::size_t name = static_cast<std::size_t>(eq - argv[i]) + 1;
      std::erase_if(c.env, [&](const char* e) { return std::strncmp(e, argv[i], name) == 0; });
      c.env.push_back(argv[i]);
      continue;
    }
    c.argv.push_back(argv[i]);
  }
  for (auto& c : cmds) {
    if (c.argv.empty()) return 2;
    c.argv.push_back(nullptr);
    c.env.push_back(nullptr);
  }
  std::vector<std::vector<long long>> times(cmds.size());
  std::vector<std::vector<long>> minor(cmds.size());
  std::vector<std::vector<long long>> cpu(cmds.size());
  for (auto& c : cmds) run_once(c);  // warm the page cache
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < cmds.size(); ++k) {
      const Run run = run_once(cmds[k]);
      times[k].push_back(run.ns);
      minor[k].push_back(run.minor_faults);
      cpu[k].push_back(run.cpu_ns);
    }
  }
  for (std::size_t k = 0; k < cmds.size(); ++k) {
    std::printf("%lld %lld", median(times[k]), *std::min_element(times[k].begin(), times[k].end()));
    if (usage) std::printf(" %ld %lld", median(minor[k]), median(cpu[k]));
    std::printf("\n");
  }
  return 0;
}
