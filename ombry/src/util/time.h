// Clock and calendar helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombry {

// The UTC clock in whole seconds since the Unix epoch.
int64_t now_epoch_seconds();
// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12, day 1-31);
// none when the date does not exist.
std::optional<int64_t> days_from_civil(int64_t year, int64_t month, int64_t day);
// RFC 3339 UTC text with "Z" of epoch seconds (e.g. 2026-01-02T03:04:05Z).
std::string rfc3339_utc(int64_t epoch_seconds);

}  // namespace ombry
