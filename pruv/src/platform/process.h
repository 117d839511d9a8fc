#pragma once
// Process handling: the broken-pipe signal, and work run in a child process
// under limits, its result sent back through a pipe; the platform-specific
// half lives in process_<platform>.cc.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pruv::platform {

// A closed reader of our output must not end the process: a write to it
// fails with EPIPE instead.
void ignore_broken_pipe();

// What a child may use.
struct ChildLimits {
  // Address space beyond the parent's size at the start; not limited when
  // the parent's size is unknown.
  std::uint64_t extra_address_space = 0;
  // Processor time; the child is stopped after it.
  unsigned cpu_seconds = 0;
  // Wall-clock time from the start until the child has closed its output.
  unsigned wall_milliseconds = 0;
  // A child that sends more than this is stopped.
  std::uint64_t max_output_bytes = 0;
};

// The child's end of the pipe to its parent.
class ChildOutput {
 public:
  explicit ChildOutput(int fd) : fd_(fd) {}
  // Sends all of `bytes`; false when the parent no longer reads.
  bool write(std::string_view bytes) const;

 private:
  int fd_;
};

// Runs `body` in a child process (a copy of this one) under `limits`, with
// no core dump.  The child ends when `body` returns, with its value as the
// exit status; an exception that leaves `body` ends it with a failure status.
// The result is all the child sent, when it exited with status 0 within the
// limits; nothing when it could not be started, crashed, failed, ran out of
// time or sent too much (a child still running is killed and waited for).
std::optional<std::string> run_bounded_child(const ChildLimits& limits,
                                             const std::function<int(const ChildOutput&)>& body);

// Processor time the calling thread has used, in nanoseconds: how much work
// it has done, whatever else the machine runs.
std::int64_t thread_cpu_time_ns();

}  // namespace pruv::platform
