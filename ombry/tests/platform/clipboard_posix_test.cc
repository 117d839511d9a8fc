#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "platform/platform.h"

namespace ombry::platform {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and restores them afterwards.
class EnvScope {
 public:
  void set(const char* name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvScope() {
    for (auto& [k, v] : saved_) {
      if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
      else
        ::unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class FakeHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ombry-clip-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    env_.set("PATH", dir_.string());
    env_.set("WAYLAND_DISPLAY", std::nullopt);
    env_.set("DISPLAY", std::nullopt);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A helper script that records its arguments and standard input.
  void install(const std::string& name, int exit_status = 0) {
    fs::path p = dir_ / name;
    std::ofstream(p) << "#!/bin/sh\n"
                     << "printf '%s\\n' \"$@\" > '" << (dir_ / (name + ".args")).string() << "'\n"
                     << "/bin/cat > '" << (dir_ / (name + ".in")).string() << "'\n"
                     << "exit " << exit_status << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  std::string received(const std::string& name) { return slurp(dir_ / (name + ".in")); }
  std::string args(const std::string& name) { return slurp(dir_ / (name + ".args")); }

  fs::path dir_;
  EnvScope env_;
};

TEST_F(FakeHelper, NoDisplayOrNoHelperCannotOpen) {
  install("xclip");
  auto r = copy_to_clipboard("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "OpenClipboard failed");  // helper present, no display

  env_.set("DISPLAY", ":0");
  fs::remove(dir_ / "xclip");
  r = copy_to_clipboard("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "OpenClipboard failed");  // display, no helper
}

TEST_F(FakeHelper, X11HelperGetsTheExactBytes) {
  env_.set("DISPLAY", ":0");
  install("xclip");
  install("xsel");
  std::string text("line 1\nline 2\n\xF0\x9F\x98\x80 nul:\0end", 28);
  ASSERT_TRUE(copy_to_clipboard(text));
  EXPECT_EQ(received("xclip"), text);
  EXPECT_EQ(args("xclip"), "-selection\nclipboard\n");
  EXPECT_FALSE(fs::exists(dir_ / "xsel.in")) << "xclip is preferred";

  fs::remove(dir_ / "xclip");
  ASSERT_TRUE(copy_to_clipboard(""));
  EXPECT_EQ(received("xsel"), "");
  EXPECT_EQ(args("xsel"), "--clipboard\n--input\n");
}

TEST_F(FakeHelper, WaylandFirstThenX11) {
  env_.set("WAYLAND_DISPLAY", "wayland-0");
  env_.set("DISPLAY", ":0");
  install("wl-copy");
  install("xclip");
  ASSERT_TRUE(copy_to_clipboard("hello"));
  EXPECT_EQ(received("wl-copy"), "hello");
  EXPECT_EQ(args("wl-copy"), "\n");  // no arguments
  EXPECT_FALSE(fs::exists(dir_ / "xclip.in"));

  // Wayland without wl-copy falls back to the X11 helper.
  fs::remove(dir_ / "wl-copy");
  ASSERT_TRUE(copy_to_clipboard("again"));
  EXPECT_EQ(received("xclip"), "again");
}

TEST_F(FakeHelper, FailingHelperCannotSetData) {
  env_.set("DISPLAY", ":0");
  install("xclip", 1);
  auto r = copy_to_clipboard("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "SetClipboardData failed");

  // A helper that exits without reading a large text: the broken pipe is a
  // failure, not the end of the process.
  fs::path p = dir_ / "xclip";
  std::ofstream(p) << "#!/bin/sh\nexit 0\n";
  std::string big(4 << 20, 'a');
  r = copy_to_clipboard(big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "SetClipboardData failed");
}

// One real round trip through an X server: Xvfb on a free display, xclip to
// put the text, xclip -o to read it back.
TEST(RealClipboard, XvfbRoundTrip) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/xclip", X_OK) != 0) {
    GTEST_SKIP() << "Xvfb or xclip not installed";
  }
  // Xvfb picks a free display itself and writes its number to the pipe.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    ::close(fds[0]);
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    std::string fd_text = std::to_string(fds[1]);
    ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-nolisten", "tcp", "-screen", "0", "64x64x24",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  ::close(fds[0]);
  if (number.empty()) {
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    GTEST_SKIP() << "Xvfb did not start";
  }
  std::string name = ":" + number;

  EnvScope env;
  env.set("DISPLAY", name);
  env.set("WAYLAND_DISPLAY", std::nullopt);
  env.set("PATH", "/usr/bin:/bin");
  std::string text = "copied \xE2\x9C\x93\nsecond line";
  auto r = copy_to_clipboard(text);

  // xclip serves the selection from a child it forks after reading its
  // input; on a busy machine that child may take a moment to claim the
  // selection, so the read is tried again for a few seconds.
  std::string back;
  if (r) {
    std::string cmd = "DISPLAY=" + name + " /usr/bin/xclip -o -selection clipboard 2>/dev/null";
    for (int attempt = 0; attempt < 60 && back.empty(); ++attempt) {
      if (attempt > 0) ::usleep(50 * 1000);
      if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) back.append(buf, n);
        ::pclose(p);
      }
    }
  }
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);

  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(back, text);
}

}  // namespace
}  // namespace ombry::platform
