// Times programs started one after the other, interleaved: every round
// starts each command once (posix_spawn, output to /dev/null) and measures
// from the spawn to the end of waitpid with the monotonic clock.  Prints one
// line per command: the median and the minimum in nanoseconds.
//
//   startup_timer ROUNDS -- cmd1 args... -- cmd2 args... [-- ...]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

long long run_once(std::vector<char*>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const long long start = now_ns();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  const long long took = now_ns() - start;
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
    std::exit(1);
  }
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: startup_timer ROUNDS -- cmd args... [-- cmd args...]\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  std::vector<std::vector<char*>> cmds;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      cmds.emplace_back();
      continue;
    }
    if (cmds.empty()) return 2;
    cmds.back().push_back(argv[i]);
  }
  for (auto& c : cmds) c.push_back(nullptr);
  std::vector<std::vector<long long>> times(cmds.size());
  for (auto& c : cmds) run_once(c);  // warm the page cache
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < cmds.size(); ++k) times[k].push_back(run_once(cmds[k]));
  }
  for (auto& t : times) {
    std::sort(t.begin(), t.end());
    std::printf("%lld %lld\n", t[t.size() / 2], t.front());
  }
  return 0;
}
