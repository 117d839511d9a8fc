/*
 * Parses text with inet_pton, trying IPv4 before IPv6, and records the address's length, 4 or 16,
 * beside its network-order bytes.
 */
#include <arpa/inet.h>

#include "platform/net.h"

namespace pruv::platform {

std::optional<IpAddress> parse_ip_address(const std::string& text) {
  IpAddress a;
  if (inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1) {
    a.size = 4;
    return a;
  }
  if (inet_pton(AF_INET6, text.c_str(), a.bytes.data()) == 1) {
    a.size = 16;
    return a;
  }
  return std::nullopt;
}

}  // namespace pruv::platform
