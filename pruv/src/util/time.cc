/*
 * Converts durations to whole milliseconds and Unix times to RFC 3339 UTC text. The time_point
 * overload splits nanoseconds since the epoch into seconds and a 0..999,999,999 remainder and
 * passes them to the seconds overload. That overload splits the seconds into days and a time of
 * day, turns the days into a civil date with civil_from_days, then appends the trimmed fraction
 * and the Z.
 */
#include "util/time.h"

#include <cstdio>

namespace pruv::util {

std::uint64_t whole_millis(std::chrono::nanoseconds d) {
  // Negative durations give 0 rather than wrapping around in the unsigned result.
  if (d.count() < 0) return 0;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = d - secs;
  return static_cast<std::uint64_t>(secs.count()) * 1000u + static_cast<std::uint64_t>(nanos.count()) / 1'000'000u;
}

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  if (m <= 2) ++y;
}

}  // namespace

std::string format_rfc3339_utc(std::int64_t unix_seconds, std::uint32_t nanos) {
  if (nanos >= 1'000'000'000u) return {};
  // Guard the day arithmetic against overflow far outside the year range.
  constexpr std::int64_t kLimit = 400'000'000'000LL;
  if (unix_seconds > kLimit || unix_seconds < -kLimit) return {};
  std::int64_t days = unix_seconds / 86400;
  std::int64_t rem = unix_seconds % 86400;
  // Division truncates toward zero, so a negative time is moved back one day with a positive
  // remainder: -1 gives days -1 and rem 86399, which is 23:59:59 on the day before the epoch.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  std::int64_t year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  // A year outside 0..9999 cannot fill the four-digit field, so it yields the empty string.
  if (year < 0 || year > 9999) return {};
  const unsigned hh = static_cast<unsigned>(rem / 3600);
  const unsigned mm = static_cast<unsigned>((rem % 3600) / 60);
  const unsigned ss = static_cast<unsigned>(rem % 60);
  char buf[64];
  int n =
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u", static_cast<int>(year), month, day, hh, mm, ss);
  std::string out(buf, static_cast<std::size_t>(n));
  if (nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, "%09u", nanos);
    // Trailing zeros are dropped: 500000000 nanoseconds gives ".5", and 120 gives ".00000012".
    std::string f(frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  out += 'Z';
  return out;
}

std::string format_rfc3339_utc(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  // Same floor step as for days: -1 ns becomes secs -1 and rem 999999999.
  std::int64_t rem = ns % 1'000'000'000;
  if (rem < 0) {
    rem += 1'000'000'000;
    --secs;
  }
  return format_rfc3339_utc(secs, static_cast<std::uint32_t>(rem));
}

std::string now_rfc3339_utc() { return format_rfc3339_utc(std::chrono::system_clock::now()); }

}  // namespace pruv::util
