// The command handlers main dispatches to, one per subcommand.  Each is
// defined by the module that owns the command:
//   commands/read         cmd_status cmd_where cmd_search cmd_get cmd_list cmd_tags
//   bundle                cmd_export
//   commands/write        cmd_skill cmd_add cmd_tag cmd_edit cmd_promote
//                         cmd_copy cmd_import
//   commands/destructive  cmd_rm cmd_tag_rm cmd_purge
// Every handler takes its argument record (if any) first and the context
// second, and returns success or an error for main to report.
#pragma once

#include "cli/args.h"
#include "output/context.h"
#include "util/error.h"

namespace ombry {

Result<> cmd_status(const CommandContext& ctx);
Result<> cmd_where(const CommandContext& ctx);
Result<> cmd_search(const SearchArgs& args, const CommandContext& ctx);
Result<> cmd_get(const GetArgs& args, const CommandContext& ctx);
Result<> cmd_list(const ListArgs& args, const CommandContext& ctx);
Result<> cmd_tags(const CommandContext& ctx);

Result<> cmd_skill(const SkillArgs& args, const CommandContext& ctx);
Result<> cmd_export(const ExportArgs& args, const CommandContext& ctx);
Result<> cmd_add(const AddArgs& args, const CommandContext& ctx);
Result<> cmd_tag(const TagArgs& args, const CommandContext& ctx);
Result<> cmd_edit(const EditArgs& args, const CommandContext& ctx);
// promote (promoted = true) and unpromote (promoted = false).
Result<> cmd_promote(const UidArg& args, const CommandContext& ctx, bool promoted);
Result<> cmd_copy(const UidArg& args, const CommandContext& ctx);
Result<> cmd_import(const ImportArgs& args, const CommandContext& ctx);

Result<> cmd_rm(const RmArgs& args, const CommandContext& ctx);
Result<> cmd_tag_rm(const TagRmArgs& args, const CommandContext& ctx);
Result<> cmd_purge(const PurgeArgs& args, const CommandContext& ctx);

}  // namespace ombry
