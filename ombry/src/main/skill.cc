// The skill command: print or install the agent skill text.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "main/handlers.h"
#include "output/print.h"
#include "platform/platform.h"

namespace ombry {

namespace fs = std::filesystem;

Result<> cmd_skill(const SkillArgs& args, const CommandContext& ctx) {
  if (!args.install) return print_text(skill_text());

  fs::path target;
  if (args.dir) {
    target = fs::path(*args.dir);
  } else {
    auto home = platform::home_dir();
    if (!home) return fail_msg("could not resolve your home directory");
    target = *home / ".claude" / "skills" / "ombry";
  }
  auto made = with_creating_context(platform::create_dirs(target), target);
  if (!made) return made;
  fs::path file = target / "SKILL.md";
  // A file of ombry's naming in a folder the user may share: a new file
  // renamed into place, so that a link standing at the name (to a file of
  // the user's, or of another user's when run as root) is replaced, never
  // written through.
  auto wrote = with_writing_context(platform::replace_file(file, skill_text()), file);
  if (!wrote) return wrote;

  if (is_json_mode(ctx.mode)) {
    nlohmann::ordered_json out;
    out["installed"] = true;
    out["path"] = display_path(file);
    print_json(out);
    return {};
  }
  auto shown = print_line("Installed the ombry skill to " + display_path(file));
  if (!shown) return shown;
  return print_line("Start a new agent session to pick it up.");
}

}  // namespace ombry
