// UUID version 7 identifiers (lowercase, hyphenated) from the clock and
// random bytes the caller draws (platform::random_bytes).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ombry {

// A new lowercase hyphenated UUID version 7 text: the current time and the
// given random bytes.
std::string new_uuid_v7(const std::array<uint8_t, 10>& random);
// Formats a UUID v7 from a millisecond time and 10 random bytes (for tests).
std::string format_uuid_v7(uint64_t unix_ms, const std::array<uint8_t, 10>& random);

}  // namespace ombry
