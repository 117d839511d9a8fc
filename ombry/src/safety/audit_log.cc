/*
 * Builds one compact JSON audit record per change and appends it as a line to audit.log. audit
 * finds the CLI state directory and passes the record to audit_in. audit_in creates that directory
 * with private modes, stamps the current UTC time via format_audit_timestamp, serializes the
 * record with audit_record and appends it through append_line. Every failure on this path is
 * dropped, so auditing never stops a command.
 */
#include "safety/audit_log.h"

#include <cstdio>

#include "app_db/paths.h"
#include "platform/platform.h"

namespace ombry::safety {

std::string format_audit_timestamp(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  using namespace std::chrono;
  auto day = floor<days>(t);
  year_month_day ymd{day};
  auto since_midnight = t - day;
  auto secs = floor<seconds>(since_midnight);
  // The fraction of the second, from 0 to 999999999 nanoseconds.
  long long nanos = (since_midnight - secs).count();
  hh_mm_ss<seconds> hms{secs};

  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<long long>(hms.hours().count()), static_cast<long long>(hms.minutes().count()),
                        static_cast<long long>(hms.seconds().count()));
  std::string out(buf, static_cast<size_t>(n));
  if (nanos != 0) {
    // Example: 1.5 s past the second gives nanos 500000000, divisible by 1000000, so ".500"; 1500
    // ns fails both tests and gives ".000001500".
    if (nanos % 1000000 == 0) {
      std::snprintf(buf, sizeof buf, ".%03lld", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      std::snprintf(buf, sizeof buf, ".%06lld", nanos / 1000);
    } else {
      std::snprintf(buf, sizeof buf, ".%09lld", nanos);
    }
    out += buf;
  }
  out += "+00:00";
  return out;
}

std::string audit_record(std::string_view op, std::string_view uid, const nlohmann::json& details, bool dry_run,
                         std::string_view ts) {
  // nlohmann's object keeps its keys sorted, which is the order records use.
  nlohmann::json rec = nlohmann::json::object();
  rec["details"] = details;
  rec["dry_run"] = dry_run;
  rec["op"] = std::string(op);
  rec["ts"] = std::string(ts);
  rec["uid"] = std::string(uid);
  // Indent -1 keeps the record on one line; invalid UTF-8 in a string is replaced instead of
  // throwing, so odd input cannot abort the write.
  return rec.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool append_line(const std::filesystem::path& file, std::string_view line) {
  std::string record;
  record.reserve(line.size() + 1);
  // The line and its feed go out as one buffer, so append_record writes the whole record in a
  // single call.
  record.append(line);
  record.push_back('\n');
  return platform::append_record(file, record).has_value();
}

void audit_in(const std::filesystem::path& state_dir, std::string_view op, std::string_view uid,
              const nlohmann::json& details, bool dry_run) {
  // Without the directory the append cannot create the file, so it stops here quietly.
  if (!platform::create_private_dirs(state_dir)) return;
  auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  std::string line = audit_record(op, uid, details, dry_run, format_audit_timestamp(now));
  append_line(state_dir / "audit.log", line);
}

Result<std::filesystem::path> ensure_cli_state_dir() {
  auto dir = cli_state_dir();
  if (!dir) return std::unexpected(dir.error());
  auto made = with_creating_context(platform::create_private_dirs(*dir), *dir);
  if (!made) return std::unexpected(made.error());
  return *dir;
}

void audit(std::string_view op, std::string_view uid, const nlohmann::json& details, bool dry_run) {
  auto dir = cli_state_dir();
  if (!dir) return;
  audit_in(*dir, op, uid, details, dry_run);
}

}  // namespace ombry::safety
