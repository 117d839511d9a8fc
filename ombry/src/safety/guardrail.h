// The delete guardrail: deleting and purging are off unless the configuration,
// the environment or an explicit, confirmed flag grants them.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "output/context.h"
#include "util/error.h"

namespace ombry::safety {

enum class Capability : unsigned char { Delete = 0, Purge = 1 };

struct Capabilities {
  bool allow_delete = false;
  bool allow_purge = false;
};

// "delete" / "purge".
std::string_view capability_name(Capability c);
// "OMBRY_ALLOW_DELETE" / "OMBRY_ALLOW_PURGE".
const char* capability_env_var(Capability c);

// Decodes the text of "config.json"; nullopt when it is not one valid JSON
// object of the expected shape (wrong types, a key given twice in one object,
// a byte-order mark, trailing text).
std::optional<Capabilities> parse_config(std::string_view text);

// Reads and decodes `file`; every failure gives no grants.
Capabilities load_config_file(const std::filesystem::path& file);

// Whether environment variable `name` holds 1, on, yes or true (ASCII case
// folded, not trimmed).
bool env_grant(const char* name);

// The outcome of asking for a capability: granted (code 0), refused (code 6)
// or a failed read of the answer (code 1), with the message to report.
struct GuardDecision {
  int code = 0;
  std::string message;
  bool granted() const { return code == 0; }
};

// The decision steps in order: configuration, environment, explicit flag,
// --yes, then the prompt when `in_fd` is a terminal.  The prompt is written
// to `out` and one answer line is read from `in_fd`.
GuardDecision decide_capability(Capability cap, const Capabilities& grants, bool explicit_flag, bool yes, int in_fd,
                                std::FILE* out);

// Reads "config.json" in the CLI state directory; no grants on any failure.
Capabilities load_config();

// Asks for a capability on behalf of a destructive command: success when
// granted, ExitError 6 when refused, an I/O error when the answer cannot be
// read.  The prompt goes to standard output, the answer comes from standard
// input.
Result<> require_capability(Capability cap, const Capabilities& grants, bool explicit_flag, const CommandContext& ctx);

}  // namespace ombry::safety
