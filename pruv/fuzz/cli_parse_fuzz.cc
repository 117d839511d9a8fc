// Splits the input at NUL bytes into command-line arguments and parses them:
// every outcome must be a command or a complete message with status 0 or 2.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bin/pruv/cli.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"pruv"};
  std::string cur;
  for (std::size_t i = 0; i < size && args.size() < 64; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  if (!cur.empty()) args.push_back(cur);
  const pruv::cli::ParseOutcome o = pruv::cli::parse(args);
  using Kind = pruv::cli::ParseOutcome::Kind;
  if (o.kind == Kind::Command) return 0;
  if (o.status != 0 && o.status != 2) std::abort();
  if (o.text.empty() || o.text.back() != '\n') std::abort();
  return 0;
}
