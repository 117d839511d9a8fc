// The command handlers main dispatches to, one per subcommand.  The command
// modules declare their own (read, bundle, write, destructive); the front
// end's own commands, which change nothing in the vault (status, where,
// skill), are declared here.  Every handler takes its argument record (if
// any) first and the context second, and returns success or an error for
// main to report.
#pragma once

#include <string_view>

#include "bundle/bundle.h"  // export
#include "cli/args.h"
#include "commands/destructive/destructive.h"  // rm tag-rm purge
#include "commands/read/read.h"                // search get list tags
#include "commands/write/write.h"              // add import tag edit promote copy
#include "output/context.h"
#include "util/error.h"

namespace ombry {

// Is the app installed, and where does ombry look.
Result<> cmd_status(const CommandContext& ctx);
Result<> cmd_where(const CommandContext& ctx);

// Prints the agent skill text or installs it as a skill file.
Result<> cmd_skill(const SkillArgs& args, const CommandContext& ctx);
// The agent skill text ("SKILL.md"), embedded when the program is built.
std::string_view skill_text();

}  // namespace ombry
