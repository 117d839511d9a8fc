// Work in a child process under limits: what it sends when it succeeds, and
// nothing, promptly, when it fails, crashes, overruns or sends too much.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace pruv::platform {
namespace {

using Body = int (*)(const ChildOutput&);

ChildLimits test_limits() {
  ChildLimits limits;
  limits.extra_address_space = 512ull << 20;
  limits.cpu_seconds = 1;
  limits.wall_milliseconds = 20000;
  limits.max_output_bytes = 4 << 20;
  return limits;
}

TEST(BoundedChild, SuccessGivesAllThatWasSent) {
  struct Case {
    const char* name;
    Body body;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing", [](const ChildOutput&) { return 0; }, ""},
      {"two pieces",
       [](const ChildOutput& out) { return out.write("abc") && out.write(std::string("\0def", 4)) ? 0 : 9; },
       std::string("abc\0def", 7)},
      // More than the pipe holds: the parent reads while the child writes.
      {"the whole cap", [](const ChildOutput& out) { return out.write(std::string(4 << 20, 'x')) ? 0 : 9; },
       std::string(4 << 20, 'x')},
      {"no core dump",
       [](const ChildOutput& out) {
         rlimit core{};
         getrlimit(RLIMIT_CORE, &core);
         return out.write(core.rlim_cur == 0 && core.rlim_max == 0 ? "none" : "some") ? 0 : 9;
       },
       "none"},
  };
  for (const Case& c : cases) {
    const auto got = run_bounded_child(test_limits(), c.body);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

TEST(BoundedChild, FailureGivesNothingAndTheCallerGoesOn) {
  struct Case {
    const char* name;
    Body body;
  };
  const Case cases[] = {
      {"failure status", [](const ChildOutput& out) { return out.write("partial") ? 3 : 9; }},
      {"abort", [](const ChildOutput&) -> int { std::abort(); }},
      {"one byte over the cap",
       [](const ChildOutput& out) { return out.write(std::string((4 << 20) + 1, 'x')) ? 0 : 9; }},
      {"runaway allocation",
       [](const ChildOutput&) {
         // Far beyond the allowance: the allocation fails.
         void* p = std::malloc(std::size_t{8} << 30);
         if (p == nullptr) std::abort();
         std::free(p);
         return 0;
       }},
      {"processor time",
       [](const ChildOutput&) -> int {
         volatile unsigned long spins = 0;
         for (;;) spins = spins + 1;
       }},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_bounded_child(test_limits(), c.body), std::nullopt) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
  }
}

TEST(BoundedChild, AnExceptionEndsTheChildWhereItIs) {
  const pid_t parent = getpid();
  std::optional<std::string> got = "not run";
  try {
    got = run_bounded_child(test_limits(), [](const ChildOutput&) -> int { throw std::runtime_error("escapes"); });
  } catch (...) {
  }
  // A child that unwound out of its body would go on here as a copy of the
  // test: it ends with success, having sent nothing.
  if (getpid() != parent) _exit(0);
  EXPECT_EQ(got, std::nullopt);
}

TEST(BoundedChild, AChildPastTheDeadlineIsStopped) {
  ChildLimits limits = test_limits();
  limits.wall_milliseconds = 300;
  const auto start = std::chrono::steady_clock::now();
  // Sends part of its result, then hangs without closing its output.
  EXPECT_EQ(run_bounded_child(limits,
                              [](const ChildOutput& out) {
                                (void)out.write("partial");
                                sleep(60);
                                return 0;
                              }),
            std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// How a child ended, with what it sent before: a caller tells a crash from a
// child stopped at its processor time, and knows how far the child got.
TEST(LimitedChild, TellsHowTheChildEnded) {
  using Kind = ChildEnd::Kind;
  struct Case {
    const char* name;
    Body body;
    unsigned wall_milliseconds;
    Kind kind;
    int code;
    std::string described;
    std::optional<std::string> output;  // nothing: not compared (a part of what was sent)
  };
  const Case cases[] = {
      {"status 0", [](const ChildOutput& out) { return out.write("done") ? 0 : 9; }, 20000, Kind::Exited, 0,
       "exit status 0", "done"},
      {"status 3", [](const ChildOutput& out) { return out.write("partial") ? 3 : 9; }, 20000, Kind::Exited, 3,
       "exit status 3", "partial"},
      {"abort",
       [](const ChildOutput& out) -> int {
         (void)out.write("step 1");
         std::abort();
       },
       20000, Kind::Signalled, SIGABRT, "signal SIGABRT", "step 1"},
      {"processor time",
       [](const ChildOutput& out) -> int {
         (void)out.write("step 2");
         volatile unsigned long spins = 0;
         for (;;) spins = spins + 1;
       },
       20000, Kind::CpuLimit, SIGXCPU, "processor time limit", "step 2"},
      // Stopped at the hard limit instead.
      {"processor time, the soft limit's signal ignored",
       [](const ChildOutput&) -> int {
         signal(SIGXCPU, SIG_IGN);
         volatile unsigned long spins = 0;
         for (;;) spins = spins + 1;
       },
       20000, Kind::CpuLimit, SIGKILL, "processor time limit", ""},
      {"wall-clock time",
       [](const ChildOutput& out) {
         (void)out.write("waiting");
         sleep(60);
         return 0;
       },
       300, Kind::WallLimit, 0, "wall-clock time limit", "waiting"},
      {"too much", [](const ChildOutput& out) { return out.write(std::string((4 << 20) + 1, 'x')) ? 0 : 9; }, 20000,
       Kind::TooMuch, 0, "output over its limit", std::nullopt},
  };
  for (const Case& c : cases) {
    ChildLimits limits = test_limits();
    limits.wall_milliseconds = c.wall_milliseconds;
    const ChildEnd end = run_limited_child(limits, c.body);
    EXPECT_EQ(end.kind, c.kind) << c.name;
    EXPECT_EQ(end.code, c.code) << c.name;
    EXPECT_EQ(describe_end(end), c.described) << c.name;
    if (c.output) {
      EXPECT_EQ(end.output, *c.output) << c.name;
    }
  }
}

// The thread's processor time grows with its work and not while it waits.
TEST(ThreadCpuTime, CountsWorkNotWaiting) {
  const std::int64_t start = thread_cpu_time_ns();
  EXPECT_GT(start, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::int64_t after_sleep = thread_cpu_time_ns();
  EXPECT_GE(after_sleep, start);
  EXPECT_LT(after_sleep - start, 150'000'000);  // the sleep itself costs next to nothing
  // Work until the clock has moved by 20 ms: it does, however slow the machine.
  volatile std::uint64_t sink = 0;
  while (thread_cpu_time_ns() - after_sleep < 20'000'000) sink = sink + 1;
  EXPECT_GT(sink, 0u);
}

}  // namespace
}  // namespace pruv::platform
