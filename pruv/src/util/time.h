#pragma once
// Monotonic millisecond timing and RFC 3339 UTC timestamps.

#include <chrono>
#include <cstdint>
#include <string>

namespace pruv::util {

// Whole milliseconds of a monotonic duration, truncated:
// seconds * 1000 + nanoseconds / 1,000,000.
std::uint64_t whole_millis(std::chrono::nanoseconds d);

// Monotonic stopwatch started at construction.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  void restart() { start_ = std::chrono::steady_clock::now(); }
  std::chrono::nanoseconds elapsed() const { return std::chrono::steady_clock::now() - start_; }
  std::uint64_t elapsed_ms() const { return whole_millis(elapsed()); }

 private:
  std::chrono::steady_clock::time_point start_;
};

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z" for a time given as seconds since the
// Unix epoch plus nanoseconds (0..999,999,999).  The fraction is the nine
// nanosecond digits with trailing zeros removed, left out when zero.  Returns
// the empty string when the year lies outside 0..9999.
std::string format_rfc3339_utc(std::int64_t unix_seconds, std::uint32_t nanos);
std::string format_rfc3339_utc(std::chrono::system_clock::time_point t);
// The current system time, formatted as above.
std::string now_rfc3339_utc();

}  // namespace pruv::util
