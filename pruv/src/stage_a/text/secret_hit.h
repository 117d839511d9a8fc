#pragma once
// One secret found by secret detection.

#include <cstddef>
#include <string_view>

namespace pruv {

struct SecretHit {
  std::string_view rule;      // static text: a rule name, "assigned_secret" or "high_entropy_token"
  std::string_view category;  // static text: "api_key" or "secret_other"
  std::size_t start = 0;      // byte offsets into the scanned text, end exclusive
  std::size_t end = 0;
  float confidence = 0.0f;

  friend bool operator==(const SecretHit&, const SecretHit&) = default;
};

}  // namespace pruv
