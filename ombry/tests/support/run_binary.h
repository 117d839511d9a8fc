// Runs the built ombry binary with arguments, environment overrides and
// standard input, capturing standard output, standard error and the exit
// status.
#pragma once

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
};

RunResult run_binary(const std::string& exe, const std::vector<std::string>& args,
                     const RunOptions& opts = {});

}  // namespace ombry::testing
