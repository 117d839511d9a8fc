// SHA-256 through nettle, used to check the runtime library: downloaded, and
// before it is loaded.
#include <nettle/sha2.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "models/download/download.h"
#include "platform/files.h"
#include "util/blake3.h"

namespace pruv {

// Keeps nettle's context behind a pointer, so that download.h does not need nettle's header.
struct Sha256::State {
  sha256_ctx ctx;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { sha256_init(&state_->ctx); }
Sha256::~Sha256() = default;

void Sha256::update(std::string_view piece) {
  sha256_update(&state_->ctx, piece.size(), reinterpret_cast<const std::uint8_t*>(piece.data()));
}

// sha256_digest also resets the context, so any later update starts a new hash rather than
// continuing this one.
std::string Sha256::hex() {
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&state_->ctx, sizeof digest, digest);
  return blake3::to_hex(digest);
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hex();
}

// Reads the file in 64 KiB pieces until read_some returns zero, so a large library is never held
// in memory whole; an open or read failure returns its text with the path.
std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path) {
  auto file = files::open_regular(path);
  if (!file) return std::unexpected("open " + path.string() + ": " + file.error().text);
  Sha256 h;
  std::array<char, 65536> buf;
  for (;;) {
    auto n = files::read_some(file->fd.get(), buf);
    if (!n) return std::unexpected("read " + path.string() + ": " + std::strerror(n.error()));
    if (*n == 0) break;
    h.update(std::string_view(buf.data(), *n));
  }
  return h.hex();
}

}  // namespace pruv
