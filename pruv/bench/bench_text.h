#pragma once
// Texts of a given size for the benchmarks, and the distance between two texts.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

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

// Levenshtein distance between two character sequences: the fewest
// insertions, deletions and substitutions that turn `a` into `b`.
inline std::size_t edit_distance(std::span<const char32_t> a, std::span<const char32_t> b) {
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// The whole table of edit distances between the prefixes of `a` and `b`,
// (a.size() + 1) x (b.size() + 1) row-major: entry (i, j) is the distance
// between the first i elements of `a` and the first j of `b`, for walking
// back an alignment.
template <typename A, typename B>
std::vector<std::uint32_t> edit_table(const A& a, const B& b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::uint32_t> d((n + 1) * (m + 1));
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return d[i * (m + 1) + j]; };
  for (std::size_t i = 0; i <= n; ++i) at(i, 0) = static_cast<std::uint32_t>(i);
  for (std::size_t j = 0; j <= m; ++j) at(0, j) = static_cast<std::uint32_t>(j);
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0u : 1u)});
    }
  }
  return d;
}

}  // namespace pruv::bench
