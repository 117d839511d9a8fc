#pragma once
// A zip archive reader over a caller-owned buffer: central directory
// (with ZIP64), local headers, and entries stored or compressed with
// Deflate, bzip2, LZMA, XZ or Zstandard, decompressed as a stream under a
// hard cap.  Encrypted entries are refused; nothing here throws.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pruv::zip {

struct Entry {
  std::string name;  // as stored in the central directory
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;

  bool encrypted() const { return (flags & 0x0001) != 0 || method == 99; }
};

// The most an entry may decompress to unless the caller says otherwise.
inline constexpr std::uint64_t kDefaultEntryCap = 64ull * 1024 * 1024;

class Archive {
 public:
  // Reads the end-of-central-directory record and the central directory.
  // The buffer must outlive the archive.
  static std::expected<Archive, std::string> open(std::span<const std::uint8_t> data);

  std::size_t size() const { return entries_.size(); }
  const Entry& entry(std::size_t i) const { return entries_[i]; }
  const std::vector<Entry>& entries() const { return entries_; }

  // Index of the first entry with exactly this name.
  std::optional<std::size_t> find(std::string_view name) const;

  // Reads and checks entry i's local header; returns its compressed data.
  // Decompresses nothing.  An encrypted entry or one compressed with a
  // method this reader lacks cannot be opened.
  std::expected<std::span<const std::uint8_t>, std::string> open_entry(std::size_t i) const;

  // The decompressed content of entry i.  Fails for an encrypted entry, an
  // unsupported method, damaged data, a size or CRC-32 mismatch, and when
  // the content would exceed `cap` bytes (decompression stops there).
  std::expected<std::string, std::string> read(std::size_t i, std::uint64_t cap = kDefaultEntryCap) const;

  // As read(), by name.
  std::expected<std::string, std::string> read(std::string_view name, std::uint64_t cap = kDefaultEntryCap) const;

 private:
  std::span<const std::uint8_t> data_;
  std::vector<Entry> entries_;
};

}  // namespace pruv::zip
