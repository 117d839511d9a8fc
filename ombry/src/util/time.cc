/*
 * Converts between Unix epoch seconds and proleptic Gregorian dates using integer arithmetic over
 * 400-year eras of 146097 days. days_from_civil first checks the date, then counts days.
 * rfc3339_utc splits seconds into a day and a time of day, inverts the same era arithmetic and
 * formats the result.
 */
#include "util/time.h"

#include <chrono>
#include <cstdio>

namespace ombry {

int64_t now_epoch_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<int64_t> days_from_civil(int64_t y, int64_t m, int64_t d) {
  if (m < 1 || m > 12 || d < 1) return std::nullopt;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 1900 is not a leap year and 2000 is, so 1900-02-29 gives none and 2000-02-29 is accepted.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  int64_t dim = kDays[m - 1] + ((m == 2 && leap) ? 1 : 0);
  if (d > dim) return std::nullopt;
  // Howard Hinnant's days_from_civil.
  y -= m <= 2;
  // Floor division, so negative years land in the right era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Trace for 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080; 4*146097+135080 = 719468,
  // so the result is 0.
  return era * 146097 + doe - 719468;
}

std::string rfc3339_utc(int64_t t) {
  int64_t days = t / 86400;
  int64_t secs = t % 86400;
  // The / and % operators truncate toward zero: t=-1 gives days 0 and secs -1, which this turns
  // into days -1 and secs 86399, or 1969-12-31T23:59:59Z.
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  // civil_from_days
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so mp 10 and 11 are January and February, which belong to the
  // following civil year.
  const int64_t m = mp + (mp < 10 ? 3 : -9);
  y += m <= 2;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(secs / 3600),
                static_cast<long long>((secs / 60) % 60), static_cast<long long>(secs % 60));
  return buf;
}

}  // namespace ombry
