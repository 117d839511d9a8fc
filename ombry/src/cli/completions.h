// Shell completion scripts generated from the grammar.
#pragma once

#include <string>

#include "cli/args.h"
#include "cli/grammar.h"

namespace ombry::cli {

// The completion script of `shell` for the program `top.name`.
std::string completion_script(const CommandDef& top, ShellKind shell);

}  // namespace ombry::cli
