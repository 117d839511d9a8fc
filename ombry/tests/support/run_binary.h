// Runs the built ombry binary with arguments, environment overrides and
// standard input, capturing standard output, standard error and the exit
// status.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ombry::testing {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  // Variables to set (a value of nullopt unsets the variable).
  std::map<std::string, std::optional<std::string>> env;
  std::string stdin_data;
  std::optional<std::string> cwd;
  // Standard input read from this file instead of stdin_data.
  std::optional<std::string> stdin_path;
  // Standard output closed before the program starts.
  bool close_stdout = false;
  // RLIMIT_FSIZE for the program, with SIGXFSZ ignored so that a write past
  // it fails (EFBIG) as on a full disk.
  std::optional<uint64_t> file_size_limit;
  std::optional<mode_t> umask;
  // Signals blocked in the program's signal mask, and signals it starts
  // with ignored, as a supervisor or a shell may leave them.
  std::vector<int> blocked_signals;
  std::vector<int> ignored_signals;
  // Killed (SIGKILL, status 137) when still running after this many
  // milliseconds: for a test of a command that once hung, a bound that only
  // a hang exceeds.
  std::optional<int> kill_after_ms;
  // The program runs as this user (its group the same number, without
  // supplementary groups): under root, for a test of what another user
  // may not do.
  std::optional<uid_t> uid;
};

// The user a test of denied permissions runs the program as: 65534 under
// root (who may do anything), else the test's own user.
std::optional<uid_t> unprivileged_uid();

RunResult run_binary(const std::string& exe, const std::vector<std::string>& args, const RunOptions& opts = {});

// Starts the program and returns at once: standard input is /dev/null (or
// opts.stdin_path), standard output and error go to the two files.
pid_t start_binary(const std::string& exe, const std::vector<std::string>& args, const RunOptions& opts,
                   const std::string& out_path, const std::string& err_path);
// Waits for a started program: its exit status, or 128 + signal.
int wait_binary(pid_t pid);

}  // namespace ombry::testing
