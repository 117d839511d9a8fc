#include <string>
#include <vector>

#include "bin/pruv/module_digests.h"
#include "bin/pruv/run.h"
#include "platform/lazy_load.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  // A supervisor or a user stopping pruv stops the work it started too.
  pruv::platform::end_children_on_termination();
  pruv::platform::expect_modules(pruv::cli::build_module_digests());
  std::vector<std::string> args(argv, argv + argc);
  return pruv::cli::main_entry(args);
}
