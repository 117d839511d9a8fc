// SHA-256 through nettle, used to check downloaded runtime libraries.
#include <nettle/sha2.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "models/download/download.h"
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
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("open " + path.string() + ": " + std::strerror(errno));
  sha256_ctx ctx;
  sha256_init(&ctx);
  std::array<char, 65536> buf;
  while (in) {
    in.read(buf.data(), buf.size());
    const std::streamsize n = in.gcount();
    if (n > 0) sha256_update(&ctx, static_cast<std::size_t>(n), reinterpret_cast<const std::uint8_t*>(buf.data()));
  }
  if (in.bad()) return std::unexpected("read " + path.string() + ": " + std::strerror(errno));
  return hex_digest(ctx);
}

}  // namespace pruv
