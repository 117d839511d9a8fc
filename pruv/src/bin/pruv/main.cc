#include <string>
#include <vector>

#include "bin/pruv/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return pruv::cli::main_entry(args);
}
