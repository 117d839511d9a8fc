// SHA-256 through nettle, used to check downloaded runtime libraries.
#include <nettle/sha2.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "models/download/download.h"
#include "platform/files.h"
#include "util/blake3.h"

namespace pruv {

namespace {

std::string hex_digest(sha256_ctx& ctx) {
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  return blake3::to_hex(digest);
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  return hex_digest(ctx);
}

std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path) {
  auto file = files::open_regular(path);
  if (!file) return std::unexpected("open " + path.string() + ": " + file.error().text);
  sha256_ctx ctx;
  sha256_init(&ctx);
  std::array<char, 65536> buf;
  for (;;) {
    auto n = files::read_some(file->fd.get(), buf);
    if (!n) return std::unexpected("read " + path.string() + ": " + std::strerror(n.error()));
    if (*n == 0) break;
    sha256_update(&ctx, *n, reinterpret_cast<const std::uint8_t*>(buf.data()));
  }
  return hex_digest(ctx);
}

}  // namespace pruv
