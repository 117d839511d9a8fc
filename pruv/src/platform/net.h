#pragma once
// Network addresses; the platform-specific half lives in net_<platform>.cc.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pruv::platform {

// An IPv4 (4 bytes) or IPv6 (16 bytes) address, in network byte order.
struct IpAddress {
  std::size_t size = 0;
  std::array<std::uint8_t, 16> bytes{};
};

// The address written in `text` ("10.1.2.3", "::1"), or nothing when `text`
// is not an address.
std::optional<IpAddress> parse_ip_address(const std::string& text);

}  // namespace pruv::platform
