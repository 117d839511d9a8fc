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

// How a child under limits ended, and all it sent before.
struct ChildEnd {
  enum class Kind : std::uint8_t {
    Exited,      // `code` is its exit status
    Signalled,   // stopped by signal `code` (a crash, an abort)
    CpuLimit,    // stopped at its processor time limit
    WallLimit,   // still running at its wall-clock limit: killed
    TooMuch,     // sent more than its limit: killed
    NotStarted,  // no pipe or no process; `code` is the system's error number
  };
  Kind kind = Kind::NotStarted;
  int code = 0;
  std::string output;
};

// Runs `body` in a child process (a copy of this one) under `limits`, with
// no core dump.  The child ends when `body` returns, with its value as the
// exit status; an exception that leaves `body` ends it with a failure status.
// A child still running at the wall-clock limit, or sending too much, is
// killed; the child is always waited for.
ChildEnd run_limited_child(const ChildLimits& limits, const std::function<int(const ChildOutput&)>& body);

// The same, for callers that need only success: all the child sent, when it
// exited with status 0 within the limits; nothing when it could not be
// started, crashed, failed, ran out of time or sent too much.
std::optional<std::string> run_bounded_child(const ChildLimits& limits,
                                             const std::function<int(const ChildOutput&)>& body);

// A short text of how a child ended other than with status 0, such as
// "exit status 3" or "signal SIGSEGV".
std::string describe_end(const ChildEnd& end);

// Processor time the calling thread has used, in nanoseconds: how much work
// it has done, whatever else the machine runs.
std::int64_t thread_cpu_time_ns();

}  // namespace pruv::platform
