// UUID version 7 identifiers (lowercase, hyphenated) from the system's
// random source and clock.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ombry {

// A new lowercase hyphenated UUID version 7 text.
std::string new_uuid_v7();
// Formats a UUID v7 from a millisecond time and 10 random bytes (for tests).
std::string format_uuid_v7(uint64_t unix_ms, const std::array<uint8_t, 10>& random);

}  // namespace ombry
