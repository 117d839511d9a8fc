// Stand-ins for command handlers whose modules are not linked into this
// build.  They are weak and live in an archive linked after every command
// module, so a real definition always wins.
#include "cli/handlers.h"

namespace ombry {

namespace {
Result<> not_implemented(const char* name) {
  return fail_msg(std::string("'") + name + "' is not implemented in this build");
}
}  // namespace

#define OMBRY_PLACEHOLDER __attribute__((weak))

OMBRY_PLACEHOLDER Result<> cmd_skill(const SkillArgs&, const CommandContext&) {
  return not_implemented("skill");
}
OMBRY_PLACEHOLDER Result<> cmd_export(const ExportArgs&, const CommandContext&) {
  return not_implemented("export");
}
OMBRY_PLACEHOLDER Result<> cmd_add(const AddArgs&, const CommandContext&) {
  return not_implemented("add");
}
OMBRY_PLACEHOLDER Result<> cmd_tag(const TagArgs&, const CommandContext&) {
  return not_implemented("tag");
}
OMBRY_PLACEHOLDER Result<> cmd_edit(const EditArgs&, const CommandContext&) {
  return not_implemented("edit");
}
OMBRY_PLACEHOLDER Result<> cmd_promote(const UidArg&, const CommandContext&, bool promoted) {
  return not_implemented(promoted ? "promote" : "unpromote");
}
OMBRY_PLACEHOLDER Result<> cmd_copy(const UidArg&, const CommandContext&) {
  return not_implemented("copy");
}
OMBRY_PLACEHOLDER Result<> cmd_import(const ImportArgs&, const CommandContext&) {
  return not_implemented("import");
}
OMBRY_PLACEHOLDER Result<> cmd_rm(const RmArgs&, const CommandContext&) {
  return not_implemented("rm");
}
OMBRY_PLACEHOLDER Result<> cmd_tag_rm(const TagRmArgs&, const CommandContext&) {
  return not_implemented("tag-rm");
}
OMBRY_PLACEHOLDER Result<> cmd_purge(const PurgeArgs&, const CommandContext&) {
  return not_implemented("purge");
}

}  // namespace ombry
