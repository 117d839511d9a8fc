#pragma once
// BLAKE3 hashing with lowercase hexadecimal digests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace pruv::blake3 {

using Digest = std::array<std::uint8_t, 32>;

// Incremental hasher: feed any number of pieces, then finalize.  Feeding the
// pieces "ab" and "c" gives the digest of "abc".
class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(const Hasher&);
  Hasher& operator=(const Hasher&);

  Hasher& update(std::string_view bytes);
  Hasher& update(std::span<const std::uint8_t> bytes);
  Hasher& update(const void* data, std::size_t size);
  // Digest of everything fed so far; the hasher may be fed further afterwards.
  Digest finalize() const;
  std::string finalize_hex() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Digest hash(std::string_view bytes);
std::string hash_hex(std::string_view bytes);
std::string hash_hex(std::span<const std::uint8_t> bytes);
// Lowercase hexadecimal text of any bytes.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace pruv::blake3
