/*
 * Checks RFC 3339 UTC formatting of second and nanosecond pairs, and millisecond truncation.
 */
#include "util/time.h"

#include <gtest/gtest.h>

namespace pruv::util {
namespace {

// Fractions drop trailing zeros (123000000 gives .123) and disappear when zero. Seconds of -1 with
// 500000000 nanos land half a second before the epoch. Years outside 0000 to 9999 give an empty
// string.
TEST(Time, Rfc3339) {
  struct Case {
    std::int64_t secs;
    std::uint32_t nanos;
    const char* want;
  } cases[] = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {1700000000, 123000000, "2023-11-14T22:13:20.123Z"},
      {1700000000, 1, "2023-11-14T22:13:20.000000001Z"},
      {1700000000, 999999999, "2023-11-14T22:13:20.999999999Z"},
      {951782400, 0, "2000-02-29T00:00:00Z"},
      {-1, 500000000, "1969-12-31T23:59:59.5Z"},
      {253402300799, 0, "9999-12-31T23:59:59Z"},
      {253402300800, 0, ""},
      {-62167219200, 0, "0000-01-01T00:00:00Z"},
      {-62167219201, 0, ""},
      {INT64_MAX, 0, ""},
      {INT64_MIN, 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339_utc(c.secs, c.nanos), c.want) << c.secs;
}

TEST(Time, WholeMillisTruncate) {
  using namespace std::chrono;
  // Truncation, not rounding: 1999999999 ns gives 1999.
  EXPECT_EQ(whole_millis(nanoseconds(1'999'999'999)), 1999u);
  EXPECT_EQ(whole_millis(nanoseconds(999'999)), 0u);
  EXPECT_EQ(whole_millis(seconds(3) + nanoseconds(7'000'000)), 3007u);
  // The live clock is checked only for its shape, since its value changes.
  const std::string now = now_rfc3339_utc();
  ASSERT_GE(now.size(), 20u);
  EXPECT_EQ(now.back(), 'Z');
}

}  // namespace
}  // namespace pruv::util
