/*
 * Checks the library's BLAKE3 digests against the external b3sum command, so these tests need
 * b3sum on PATH. Each input is written to a temporary file and hashed by both sides. The tests
 * cover one-shot hashing, a Hasher fed in pieces, and lowercase hex output.
 */
#include "util/blake3.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace pruv::blake3 {
namespace {

// Digest of `bytes` as the b3sum tool prints it.
std::string b3sum(const std::string& bytes) {
  // mkstemp rewrites the trailing XXXXXX in place, so the template must be a writable array rather
  // than a pointer to a literal.
  char path[] = "/tmp/pruv_b3_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  close(fd);
  // --no-names makes b3sum print only the hex digest, so the trimmed output compares directly with
  // hash_hex.
  std::string cmd = std::string("b3sum --no-names ") + path;
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[128];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  std::remove(path);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // Gives deterministic binary input whose bytes cycle through 0..250, e.g. byte 251 is 0 again.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

TEST(Blake3, MatchesB3sum) {
  // 1023 and 1025 sit on either side of one 1024-byte BLAKE3 chunk, and 70000 spans many chunks.
  const std::string inputs[] = {"", "abc", pattern(1023), pattern(1025), pattern(70000)};
  for (const auto& in : inputs) {
    const std::string want = b3sum(in);
    ASSERT_EQ(want.size(), 64u);
    EXPECT_EQ(hash_hex(in), want) << in.size();
  }
}

TEST(Blake3, IncrementalPiecesEqualWhole) {
  const std::string data = pattern(5000);
  const std::string want = b3sum(data);
  // Cuts at 0 and 5000 feed one empty piece, and 1024 splits exactly on a chunk boundary.
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{1024}, std::size_t{3333}, std::size_t{5000}}) {
    Hasher h;
    h.update(std::string_view(data).substr(0, cut));
    h.update(std::string_view(data).substr(cut));
    EXPECT_EQ(h.finalize_hex(), want) << cut;
  }
  // Many tiny pieces, and finalize does not disturb further feeding.
  Hasher h;
  for (std::size_t i = 0; i < data.size(); i += 7) h.update(std::string_view(data).substr(i, 7));
  EXPECT_EQ(h.finalize_hex(), want);
  Hasher g;
  g.update("ab");
  (void)g.finalize();
  g.update("c");
  EXPECT_EQ(g.finalize_hex(), hash_hex("abc"));
}

TEST(Blake3, HexIsLowercase) {
  const std::uint8_t bytes[] = {0x00, 0xab, 0xFF, 0x10};
  EXPECT_EQ(to_hex(bytes), "00abff10");
}

}  // namespace
}  // namespace pruv::blake3
