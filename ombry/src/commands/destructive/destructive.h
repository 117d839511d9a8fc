// rm, purge and tag-rm: the commands that remove things, each behind the
// delete guardrail.
#pragma once

#include <filesystem>
#include <string_view>

#include "cli/args.h"
#include "output/context.h"
#include "util/error.h"

namespace ombry {

Result<> cmd_rm(const RmArgs& args, const CommandContext& ctx);
Result<> cmd_tag_rm(const TagRmArgs& args, const CommandContext& ctx);
Result<> cmd_purge(const PurgeArgs& args, const CommandContext& ctx);

// The CLI state directory + "trash" (not created).
Result<std::filesystem::path> trash_dir();

// Whether a uid can name its backup file "{uid}.json" inside the trash
// directory: not empty, no path separator, no "..", no NUL.
bool uid_is_safe_file_name(std::string_view uid);

}  // namespace ombry
