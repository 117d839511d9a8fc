#pragma once
// Processor time of this process and of its children that were waited for:
// the work of something that may run in a child process, whatever else the
// machine runs.  Header-only.

#include <sys/resource.h>

namespace pruv::testing {

// User and system seconds of this process (all its threads) and of its waited-for children.
inline double processor_seconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    getrusage(who, &u);
    total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
             static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

}  // namespace pruv::testing
