// Work in a child process under limits: what it sends when it succeeds, and
// nothing, promptly, when it fails, crashes, overruns or sends too much.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/wait_for_end.h"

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

// A serving child answers request after request in one process, keeping
// what it set up; a request that crashes it, passes a limit or fails costs
// that request alone, and the next one is answered by a fresh child.
TEST(ServingChild, AnswersInOneChildAndReplacesOneThatFailed) {
  using Kind = ChildEnd::Kind;
  // Answers "<requests this child has served>:<request>", or does what the
  // request says.
  ServingChild child([served = 0](std::vector<std::uint8_t>& bytes, const ChildOutput& out) mutable {
    ++served;
    const std::string_view request(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (request == "abort") {
      (void)out.write("step 1");
      std::abort();
    }
    if (request == "spin") {
      volatile unsigned long spins = 0;
      for (;;) spins = spins + 1;
    }
    if (request == "sleep") {
      (void)out.write("waiting");
      sleep(60);
    }
    if (request == "too much") return out.write(std::string((4 << 20) + 1, 'x'));
    if (request == "throw") throw std::runtime_error("escapes");
    if (request == "fail") return false;
    return out.write(std::to_string(served) + ":") && out.write(request);
  });
  struct Case {
    const char* request;
    unsigned wall_milliseconds;
    Kind kind;
    int code;
    std::string output;
    std::uint64_t new_children;
  };
  const Case cases[] = {
      {"a", 20000, Kind::Exited, 0, "1:a", 1},
      {"b", 20000, Kind::Exited, 0, "2:b", 0},
      {"big", 20000, Kind::Exited, 0, "", 0},  // more than a pipe holds, both ways
      {"abort", 20000, Kind::Signalled, SIGABRT, "step 1", 0},
      {"d", 20000, Kind::Exited, 0, "1:d", 1},
      {"e", 20000, Kind::Exited, 0, "2:e", 0},
      {"spin", 20000, Kind::CpuLimit, SIGXCPU, "", 0},
      {"f", 20000, Kind::Exited, 0, "1:f", 1},
      {"sleep", 300, Kind::WallLimit, 0, "waiting", 0},
      {"g", 20000, Kind::Exited, 0, "1:g", 1},
      {"too much", 20000, Kind::TooMuch, 0, "", 0},
      {"throw", 20000, Kind::Exited, 1, "", 1},
      {"fail", 20000, Kind::Exited, 1, "", 1},
      {"h", 20000, Kind::Exited, 0, "1:h", 1},
  };
  const std::string big(1 << 20, 'c');
  for (const Case& c : cases) {
    const std::string request = std::string_view(c.request) == "big" ? big : c.request;
    const std::string expected = request == big ? "3:" + big : c.output;
    ChildLimits limits = test_limits();
    limits.wall_milliseconds = c.wall_milliseconds;
    const std::uint64_t started = children_started();
    const std::string_view parts[] = {std::string_view(request).substr(0, 1), std::string_view(request).substr(1)};
    const ChildEnd end = child.ask(parts, limits);
    EXPECT_EQ(end.kind, c.kind) << c.request;
    EXPECT_EQ(end.code, c.code) << c.request;
    if (c.kind != Kind::TooMuch) {
      EXPECT_TRUE(end.output == expected) << c.request << ": " << end.output.substr(0, 40);
    }
    EXPECT_EQ(children_started() - started, c.new_children) << c.request;
  }
}

// The system kills a child when the thread that started it ends: a serving
// child started by a thread that has ended is not used again, and the
// request is answered by a fresh one.
TEST(ServingChild, AChildOfAnEndedThreadIsReplaced) {
  ServingChild child([](std::vector<std::uint8_t>& request, const ChildOutput& out) {
    return out.write(std::string_view(reinterpret_cast<const char*>(request.data()), request.size()));
  });
  const std::string_view first_request[] = {"first"}, second_request[] = {"second"};
  ChildEnd first;
  std::thread([&] { first = child.ask(first_request, test_limits()); }).join();
  EXPECT_EQ(first.kind, ChildEnd::Kind::Exited);
  EXPECT_EQ(first.output, "first");
  const std::uint64_t started = children_started();
  const ChildEnd second = child.ask(second_request, test_limits());
  EXPECT_EQ(second.kind, ChildEnd::Kind::Exited);
  EXPECT_EQ(second.output, "second");
  EXPECT_EQ(children_started() - started, 1u);
}

// A process that starts children through this interface, run as a child
// of the test: `start` starts one, whose body sends its pid through `report`
// and then waits without end.
struct Starter {
  const char* what;
  std::function<void(int report)> start;
};

[[noreturn]] void wait_forever() {
  for (;;) pause();
}

void send_pid(int report) {
  const pid_t me = getpid();
  if (write(report, &me, sizeof me) != sizeof me) _exit(3);
}

const Starter kStarters[] = {
    {"a child under limits",
     [](int report) {
       ChildLimits limits;
       limits.cpu_seconds = 1000;
       limits.wall_milliseconds = 1000000;
       limits.max_output_bytes = 16;
       (void)run_limited_child(limits, [&](const ChildOutput&) -> int {
         send_pid(report);
         wait_forever();
       });
     }},
    {"a serving child",
     [](int report) {
       ChildLimits limits;
       limits.wall_milliseconds = 1000000;
       limits.max_output_bytes = 16;
       ServingChild child([&](std::vector<std::uint8_t>&, const ChildOutput&) -> bool {
         send_pid(report);
         wait_forever();
       });
       const std::string_view page[] = {"page"};
       (void)child.ask(page, limits);
     }},
};

// Runs `starter` in a process of its own (after `setup` there), reads the
// pid of the child it started, stops that child (so that only a kill ends
// it), ends the process with `ender` and returns how the process and the
// orphaned child ended.  This test process adopts the orphan.
struct Ends {
  int process = 0;
  std::optional<int> child;
};
Ends end_a_starter(const Starter& starter, const std::function<void()>& setup, int ender) {
  EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  EXPECT_EQ(pipe(report), 0);
  const pid_t process = fork();
  if (process == 0) {
    close(report[0]);
    setup();
    starter.start(report[1]);
    _exit(2);
  }
  close(report[1]);
  pid_t child = 0;
  const bool told = read(report[0], &child, sizeof child) == sizeof child;
  close(report[0]);
  Ends ends;
  if (told) kill(child, SIGSTOP);
  kill(process, ender);
  if (const std::optional<int> status = testing::wait_for_end(process)) {
    ends.process = *status;
  } else {
    kill(process, SIGKILL);
    waitpid(process, &ends.process, 0);
  }
  if (told) {
    ends.child = testing::wait_for_end(child);
    if (!ends.child) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  return ends;
}

// A child dies with the process that started it, however that ends: killed
// by its pid alone (as a supervisor or `timeout` does), or asked to stop by
// SIGINT or SIGTERM, which the process then dies of.
TEST(ChildrenEnd, WithTheProcessThatStartedThem) {
  struct Case {
    const char* how;
    int signal;
    bool handled;  // end_children_on_termination
  };
  const Case cases[] = {{"SIGKILL", SIGKILL, false}, {"SIGTERM", SIGTERM, true}, {"SIGINT", SIGINT, true}};
  for (const Starter& starter : kStarters) {
    for (const Case& c : cases) {
      const Ends ends = end_a_starter(
          starter,
          [&] {
            // As in a process started from a shell in the foreground (a
            // background job starts with SIGINT ignored, which is kept).
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            if (c.handled) end_children_on_termination();
          },
          c.signal);
      EXPECT_TRUE(WIFSIGNALED(ends.process) && WTERMSIG(ends.process) == c.signal)
          << starter.what << ", " << c.how << ": status " << ends.process;
      ASSERT_TRUE(ends.child.has_value()) << starter.what << ", " << c.how << ": the child lives on";
      EXPECT_TRUE(WIFSIGNALED(*ends.child) && WTERMSIG(*ends.child) == SIGKILL)
          << starter.what << ", " << c.how << ": status " << *ends.child;
    }
  }
}

// A process that exits with a serving child still there ends and waits for
// it, so that what the child used counts as the process's children's: the
// child is never left to be adopted.
TEST(ChildrenEnd, AServingChildIsWaitedForAtExit) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // an orphan would come here
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t process = fork();
  if (process == 0) {
    close(report[0]);
    ServingChild child([&](std::vector<std::uint8_t>&, const ChildOutput& out) {
      send_pid(report[1]);
      return out.write("answer");
    });
    const std::string_view request[] = {"request"};
    std::exit(child.ask(request, test_limits()).output == "answer" ? 0 : 1);
  }
  close(report[1]);
  pid_t child = 0;
  const bool told = read(report[0], &child, sizeof child) == sizeof child;
  close(report[0]);
  int status = 0;
  waitpid(process, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(told);
  // The process has gone: its child was waited for there, or is ours now.
  EXPECT_EQ(waitpid(child, &status, 0), -1) << "the child was left behind";
  EXPECT_EQ(errno, ECHILD);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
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
