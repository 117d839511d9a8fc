// What main hands to every command handler.
#pragma once

#include <cstdint>

namespace ombry {

enum class OutputMode : uint8_t { Human = 0, Json = 1, Ndjson = 2, Quiet = 3 };

struct CommandContext {
  bool dry_run = false;
  bool yes = false;
  OutputMode mode = OutputMode::Human;
  uint8_t verbose = 0;
};

// --quiet wins over --ndjson, --ndjson over --json; none gives Human.
constexpr OutputMode output_mode_from_flags(bool json, bool ndjson, bool quiet) {
  if (quiet) return OutputMode::Quiet;
  if (ndjson) return OutputMode::Ndjson;
  if (json) return OutputMode::Json;
  return OutputMode::Human;
}

constexpr bool is_json_mode(OutputMode m) { return m == OutputMode::Json || m == OutputMode::Ndjson; }

}  // namespace ombry
