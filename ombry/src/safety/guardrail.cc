/*
 * Decides whether a destructive command may delete or purge. The grant is checked in a fixed
 * order: the configuration's flags, then an environment variable, then the explicit flag, which is
 * required before --yes or a typed "yes" can grant anything. load_config feeds the configuration
 * into that check, and require_capability turns the decision into a Result. The capability's name
 * and variable name are shared by the refusal messages.
 */
#include "safety/guardrail.h"

#include <string>

#include "app_db/paths.h"
#include "platform/platform.h"
#include "util/utf8.h"

namespace ombry::safety {

std::string_view capability_name(Capability c) { return c == Capability::Delete ? "delete" : "purge"; }

const char* capability_env_var(Capability c) {
  return c == Capability::Delete ? "OMBRY_ALLOW_DELETE" : "OMBRY_ALLOW_PURGE";
}

Capabilities load_config_file(const std::filesystem::path& file) {
  auto text = platform::read_file(file);
  if (!text) return {};
  // A missing file and undecodable text both fall back to no grants, so a broken configuration can
  // only refuse.
  return parse_config(*text).value_or(Capabilities{});
}

bool env_grant(const char* name) {
  auto v = platform::get_env(name);
  if (!v) return false;
  std::string s = std::move(*v);
  for (char& c : s) {
    // Only ASCII is folded and nothing is trimmed: "On" and "TRUE" grant, while " 1", "0" and an
    // empty value refuse.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s == "1" || s == "on" || s == "yes" || s == "true";
}

namespace {

bool equals_yes_ignoring_case(std::string_view s) {
  // The answer must be exactly three bytes after folding: "YES" and "Yes" accept, while "y" and
  // "yess" refuse.
  if (s.size() != 3) return false;
  const char* want = "yes";
  for (size_t i = 0; i < 3; ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

}  // namespace

GuardDecision decide_capability(Capability cap, const Capabilities& grants, bool explicit_flag, bool yes, int in_fd,
                                std::FILE* out) {
  bool configured = cap == Capability::Delete ? grants.allow_delete : grants.allow_purge;
  // A configuration grant wins before the environment is read or any prompt is shown.
  if (configured) return {};
  if (env_grant(capability_env_var(cap))) return {};
  std::string name(capability_name(cap));
  // Without the explicit flag the request is refused with code 6 and never prompts; the message
  // names both ways to grant it.
  if (!explicit_flag) {
    return {6, name + " is not permitted. Grant it with `" + capability_env_var(cap) + "=1`, `capabilities.allow_" +
                   name + "` in config, or pass the explicit flag."};
  }
  // --yes counts only here, after the explicit flag has been given.
  if (yes) return {};
  std::string prompt = "Really " + name + " (this is destructive)?";
  // Input that is not a terminal is refused rather than left waiting on a read that has no one to
  // answer it.
  if (!platform::is_terminal(in_fd)) {
    return {6, prompt + " (refusing in a non-interactive session without --yes)"};
  }
  std::fputs((prompt + " type 'yes' to continue: ").c_str(), out);
  // Flushed so that the prompt is on screen before the read blocks.
  std::fflush(out);
  auto line = platform::read_line(in_fd);
  // Code 1 carries the read error's text, contexts included; require_capability turns it into an
  // I/O error.
  if (!line) return {1, line.error().alternate()};
  // Unicode white space is trimmed first, so " YES " followed by a line end still accepts.
  if (equals_yes_ignoring_case(utf8::trim(*line))) return {};
  return {6, "aborted"};
}

Capabilities load_config() {
  auto dir = cli_state_dir();
  // Without a state directory there are no grants.
  if (!dir) return {};
  return load_config_file(*dir / "config.json");
}

Result<> require_capability(Capability cap, const Capabilities& grants, bool explicit_flag, const CommandContext& ctx) {
  GuardDecision d = decide_capability(cap, grants, explicit_flag, ctx.yes, platform::stdin_fd(), stdout);
  if (d.granted()) return {};
  // Any other nonzero code, such as 6, becomes an ExitError with that code.
  if (d.code == 1) return fail(Error::io(d.message));
  return fail_exit(d.code, d.message);
}

}  // namespace ombry::safety
