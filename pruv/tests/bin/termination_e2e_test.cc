// End to end: pruv ended by its pid alone, as a supervisor or `timeout`
// ends it (SIGTERM, SIGINT, SIGKILL), leaves no child behind: the child
// reading its images dies with it, and pruv itself dies of the signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/ocr_models.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"
#include "support/wait_for_end.h"

#ifndef PRUV_BINARY
#error "PRUV_BINARY must name the pruv executable"
#endif

namespace {

namespace fs = std::filesystem;

// The children of `pid`, by every thread of it.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child = 0; children >> child;) out.push_back(child);
  }
  return out;
}

TEST(PruvEnded, LeavesNoChildBehind) {
  pruv::testing::TempDir home;
  auto linked = pruv::testing::link_ocr_files(home / "models",
                                              {"glyphr-text-detection.mdlx", "glyphr-text-recognition.mdlx"}, false);
  ASSERT_TRUE(linked) << linked.error();
  const std::string receipt = std::string(TEST_SOURCE_DIR) + "/fixtures/ocr/receipt.png";
  // The first run checks the OCR files and notes them.
  const auto first = pruv::testing::run_program(PRUV_BINARY, {"classify", "--offline", receipt},
                                                {{"OMBRY_PRUV_HOME", home.path().string()}});
  ASSERT_EQ(first.status, 0) << first.output;

  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // orphans come to this process
  for (const int sig : {SIGTERM, SIGINT, SIGKILL}) {
    // Many images, and an output pipe that no one reads: pruv stops on a
    // full pipe long before the last one, its reading child still there.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    fcntl(out[0], F_SETPIPE_SZ, 4096);
    std::vector<std::string> args = {PRUV_BINARY, "classify", "--offline"};
    for (int i = 0; i < 200; ++i) args.push_back(receipt);
    const std::string home_var = "OMBRY_PRUV_HOME=" + home.path().string();
    const pid_t pruv = fork();
    if (pruv == 0) {
      dup2(out[1], 1);
      const int err = open((home / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      putenv(const_cast<char*>(home_var.c_str()));
      // As from a shell in the foreground (a background job starts with
      // SIGINT ignored, and pruv keeps what it finds ignored).
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    // A child that has begun to read (its standard error sent nowhere) has
    // long taken its first steps: stopped before them, it could not die
    // with pruv.
    std::vector<pid_t> children;
    for (int i = 0; i < 12000 && children.empty(); ++i) {
      for (const pid_t child : children_of(pruv)) {
        std::error_code ec;
        if (fs::read_symlink("/proc/" + std::to_string(child) + "/fd/2", ec) == "/dev/null") children.push_back(child);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Stopped, a child ends only by a kill.
    for (const pid_t child : children) kill(child, SIGSTOP);
    kill(pruv, sig);
    const std::optional<int> status = pruv::testing::wait_for_end(pruv);
    if (!status) {
      kill(pruv, SIGKILL);
      waitpid(pruv, nullptr, 0);
    }
    close(out[0]);
    ASSERT_FALSE(children.empty()) << strsignal(sig) << ": no child seen";
    ASSERT_TRUE(status.has_value()) << strsignal(sig) << ": pruv lives on";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == sig) << strsignal(sig) << ": status " << *status;
    for (const pid_t child : children) {
      const std::optional<int> end = pruv::testing::wait_for_end(child);
      EXPECT_TRUE(end.has_value()) << strsignal(sig) << ": child " << child << " lives on";
      if (!end) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
      }
    }
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
