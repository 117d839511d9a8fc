/*
 * Wraps the BLAKE3 C library's incremental hasher behind an opaque State, so the header never
 * includes the C header. Each Hasher owns its State on the heap. Copying duplicates the running
 * hash state, so two copies can be fed different continuations of a common prefix. finalize reads
 * the state without consuming it, and the free functions hash a single buffer and format digests
 * as lowercase hex.
 */
#include "util/blake3.h"

extern "C" {
#include <blake3.h>  // the C library's header, not util/blake3.h
}

namespace pruv::blake3 {

struct Hasher::State {
  blake3_hasher h;
};

Hasher::Hasher() : state_(std::make_unique<State>()) { blake3_hasher_init(&state_->h); }
Hasher::~Hasher() = default;
// Copies the other hasher's state by value into a fresh State, so the two continue independently.
Hasher::Hasher(const Hasher& o) : state_(std::make_unique<State>(*o.state_)) {}
Hasher& Hasher::operator=(const Hasher& o) {
  if (this != &o) *state_ = *o.state_;
  return *this;
}

Hasher& Hasher::update(const void* data, std::size_t size) {
  // Empty input skips the library call entirely.
  if (size > 0) blake3_hasher_update(&state_->h, data, size);
  return *this;
}
Hasher& Hasher::update(std::string_view bytes) { return update(bytes.data(), bytes.size()); }
Hasher& Hasher::update(std::span<const std::uint8_t> bytes) { return update(bytes.data(), bytes.size()); }

Digest Hasher::finalize() const {
  Digest d{};
  blake3_hasher_finalize(&state_->h, d.data(), d.size());
  return d;
}

std::string Hasher::finalize_hex() const { return to_hex(finalize()); }

// One-shot hashing through a temporary Hasher.
Digest hash(std::string_view bytes) { return Hasher().update(bytes).finalize(); }
std::string hash_hex(std::string_view bytes) { return to_hex(hash(bytes)); }
std::string hash_hex(std::span<const std::uint8_t> bytes) { return Hasher().update(bytes).finalize_hex(); }

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // High nibble first, e.g. byte 0xA7 becomes "a7"; the output is always twice the input length.
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace pruv::blake3
