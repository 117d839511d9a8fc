/*
 * Checks that parse_ip_address accepts IPv4 dotted quads (4 bytes) and IPv6 text (16 bytes), and
 * refuses anything else: short or out-of-range quads, brackets, prefixes, host names and empty
 * text.
 */
#include "platform/net.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pruv::platform {
namespace {

TEST(IpAddress, BothFamiliesAndNothingElse) {
  struct Case {
    std::string text;
    std::vector<int> bytes;  // empty: not an address
  };
  const Case cases[] = {
      {"10.1.2.3", {10, 1, 2, 3}},
      {"255.255.255.255", {255, 255, 255, 255}},
      {"::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"fe80::a:1", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 1}},
      {"::ffff:1.2.3.4", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}},
      {"1.2.3", {}},
      {"256.1.1.1", {}},
      {"[::1]", {}},
      {"10.0.0.0/8", {}},
      {"localhost", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const auto a = parse_ip_address(c.text);
    if (c.bytes.empty()) {
      EXPECT_FALSE(a) << c.text;
      continue;
    }
    // A failed ASSERT ends the whole test, so bytes are never read from a failed parse or past a
    // size mismatch.
    ASSERT_TRUE(a) << c.text;
    ASSERT_EQ(a->size, c.bytes.size()) << c.text;
    for (std::size_t i = 0; i < a->size; ++i) EXPECT_EQ(a->bytes[i], c.bytes[i]) << c.text << " byte " << i;
  }
}

}  // namespace
}  // namespace pruv::platform
