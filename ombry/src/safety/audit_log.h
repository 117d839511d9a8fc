// The audit log: one compact JSON line per change, appended to "audit.log"
// in the CLI state directory.  Writing it never fails a command.
#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/error.h"

namespace ombry::safety {

// RFC 3339 UTC text with the offset "+00:00": no fraction on a whole second,
// else 3, 6 or 9 fraction digits (the fewest that keep the nanoseconds).
std::string format_audit_timestamp(std::chrono::sys_time<std::chrono::nanoseconds> t);

// One record without its line feed: keys details, dry_run, op, ts, uid.
std::string audit_record(std::string_view op, std::string_view uid, const nlohmann::json& details, bool dry_run,
                         std::string_view ts);

// Appends `line` and a line feed to `file` in one write, creating the file
// (mode 0600) when missing.  After a short write the file is cut back to its
// length before the line.  Returns false on any failure.
bool append_line(const std::filesystem::path& file, std::string_view line);

// Writes one record into `state_dir`/audit.log, creating the directory first.
// Every failure is dropped.
void audit_in(const std::filesystem::path& state_dir, std::string_view op, std::string_view uid,
              const nlohmann::json& details, bool dry_run);

// The CLI state directory, created with all missing parents, mode 0700
// ("creating {}").
Result<std::filesystem::path> ensure_cli_state_dir();

// Appends one record for a committed change (or a dry run) to the audit log
// of the CLI state directory.  Never fails and never reports.
void audit(std::string_view op, std::string_view uid, const nlohmann::json& details, bool dry_run);

}  // namespace ombry::safety
