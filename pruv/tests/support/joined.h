#pragma once
// Lists compared as one string in tests: "a b c".  Header-only.

#include <string>
#include <vector>

namespace pruv::testing {

// The items joined with single spaces; "" for none.
inline std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : " ") + item;
  return out;
}

}  // namespace pruv::testing
