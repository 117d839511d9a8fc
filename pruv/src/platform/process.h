#pragma once
// Process handling: the broken-pipe signal, and work run in a child process
// under limits, its result sent back through a pipe; the platform-specific
// half lives in process_<platform>.cc.
//
// Every child started here dies with this process, whatever ends it: the
// child asks the system, before it does anything else, to be killed when
// the thread that started it ends, and ends itself at once when that
// thread has already gone.  A child is always started by the thread that
// waits for it (run_limited_child), or replaced when another thread asks it
// (ServingChild), so the thread outlives its child.  At exit the children
// still under way are ended and waited for.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pruv::platform {

// A closed reader of our output must not end the process: a write to it
// fails with EPIPE instead.
void ignore_broken_pipe();

// SIGINT and SIGTERM (where not ignored) end the children under way, then
// this process, by the same signal with its default action.
void end_children_on_termination();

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
  // `framed`: a serving child's, each piece sent with its length.
  explicit ChildOutput(int fd, bool framed = false) : fd_(fd), framed_(framed) {}
  // Sends all of `bytes`; false when the parent no longer reads.
  bool write(std::string_view bytes) const;

 private:
  int fd_;
  bool framed_;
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

// A child process (a copy of this one, started on the first request) that
// answers requests one after another, so that what it set up or warmed up
// for one serves the next, each request under limits of its own: processor
// time (counted from the request), wall-clock time (from sending the request
// to the end of the answer) and the answer's size; the address space is
// limited once, when the child starts.  A child that crashes, exits or
// passes a limit costs that request alone (killed where still running); the
// next request starts a fresh child, as does a request from a thread other
// than the one that started it.  Used by one thread at a time.
class ServingChild {
 public:
  // Runs in the child for each request, sending the answer through `out`:
  // true once it is sent; false, or an exception, ends the child with a
  // failure status, the answer unfinished.  It may take the request's bytes.
  using Serve = std::function<bool(std::vector<std::uint8_t>& request, const ChildOutput& out)>;

  explicit ServingChild(Serve serve);
  // Ends the child, if any, and waits for it.
  ~ServingChild();
  ServingChild(const ServingChild&) = delete;
  ServingChild& operator=(const ServingChild&) = delete;

  // Sends `request` (its parts one after another) and waits for its answer.  Answered: kind Exited, code 0
  // and the answer in `output`.  Otherwise how the child ended (its exit
  // status, a signal, a limit, or NotStarted), with what it sent of the
  // answer.  `limits.cpu_seconds` 0 means no processor limit.
  ChildEnd ask(std::span<const std::string_view> request, const ChildLimits& limits);

 private:
  void start(const ChildLimits& limits, ChildEnd& end);
  // Waits for the child, killed first where `kill_first`; its wait status.
  int stop(bool kill_first);

  Serve serve_;
  int fd_ = -1;
  int pid_ = -1;
  std::uint64_t thread_ = 0;
};

// How many child processes this process has started so far.
std::uint64_t children_started();

// A short text of how a child ended other than with status 0, such as
// "exit status 3" or "signal SIGSEGV".
std::string describe_end(const ChildEnd& end);

// Processor time the calling thread has used, in nanoseconds: how much work
// it has done, whatever else the machine runs.
std::int64_t thread_cpu_time_ns();

}  // namespace pruv::platform
