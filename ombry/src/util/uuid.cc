/*
 * Builds UUID version 7 text: a 48-bit big-endian millisecond time, then ten caller-supplied bytes
 * whose version and variant bits are overwritten, written in lowercase hex grouped 8-4-4-4-12.
 */
#include "util/uuid.h"

#include <chrono>

namespace ombry {

std::string format_uuid_v7(uint64_t unix_ms, const std::array<uint8_t, 10>& r) {
  uint8_t b[16];
  // Only the low 48 bits of unix_ms are kept.
  for (int i = 0; i < 6; ++i) b[i] = static_cast<uint8_t>(unix_ms >> (8 * (5 - i)));
  for (int i = 0; i < 10; ++i) b[6 + i] = r[i];
  b[6] = static_cast<uint8_t>(0x70 | (b[6] & 0x0F));  // version 7
  b[8] = static_cast<uint8_t>(0x80 | (b[8] & 0x3F));  // RFC 4122 variant
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0F];
  }
  return out;
}

std::string new_uuid_v7(const std::array<uint8_t, 10>& random) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return format_uuid_v7(static_cast<uint64_t>(ms), random);
}

}  // namespace ombry
