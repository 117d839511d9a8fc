#pragma once
// Waiting for a process to end with a bound far beyond any machine's need,
// polling, so that a process that never ends fails a test instead of
// hanging it.  Header-only.

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <thread>

namespace pruv::testing {

// The wait status of `pid`, a child of this process (an orphan it adopted
// among them), once it has ended; nothing when it still runs after two
// minutes.
inline std::optional<int> wait_for_end(pid_t pid) {
  for (int i = 0; i < 12000; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

}  // namespace pruv::testing
