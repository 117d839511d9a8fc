#pragma once
// Texts of a given size for the benchmarks.

#include <cstddef>
#include <initializer_list>
#include <string>

namespace pruv::bench {

// `pieces` repeated in turn to `bytes` bytes, then cut back to a UTF-8
// character boundary (at most one character shorter).
inline std::string repeated_text(std::initializer_list<std::string> pieces, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes)
    for (const std::string& piece : pieces) out += piece;
  out.resize(bytes);
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
  if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
  return out;
}

}  // namespace pruv::bench
