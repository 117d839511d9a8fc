#pragma once
// Processor time of this process and of its children, those waited for and
// those still running: the work of something that may run in a child
// process, whatever else the machine runs.  Header-only.

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace pruv::testing {

// User and system seconds of the children of this process still running
// (and of their own children that they waited for), from /proc.
inline double running_children_seconds() {
  namespace fs = std::filesystem;
  std::error_code ec;
  double total = 0;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (long pid = 0; children >> pid;) {
      std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
      std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
      const std::size_t name_end = stat.rfind(')');
      if (name_end == std::string::npos) continue;
      // After the name: state, then fields 4-13, then utime, stime, cutime, cstime.
      std::istringstream fields(stat.substr(name_end + 2));
      std::string skip;
      for (int i = 3; i <= 13; ++i) fields >> skip;
      long long times[4] = {};
      for (long long& t : times) fields >> t;
      total += static_cast<double>(times[0] + times[1] + times[2] + times[3]) / tick;
    }
  }
  return total;
}

// User and system seconds of this process (all its threads) and of its
// children, waited-for and running.
inline double processor_seconds() {
  double total = running_children_seconds();
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    getrusage(who, &u);
    total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
             static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

}  // namespace pruv::testing
