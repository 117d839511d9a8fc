#pragma once
// Whole-file reading of outside input under a size cap, and file writes that
// replace their target only when every byte is on disk.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pruv::files {

struct ReadError {
  enum class Kind : std::uint8_t {
    System,      // the system refused the open or the read; `err` holds errno
    NotRegular,  // a FIFO, device or socket: it may never end, so it is not read
    TooLarge,    // more than the cap
  };
  Kind kind = Kind::System;
  int err = 0;
  // The system's description, "not a regular file" or "larger than N MiB".
  std::string text;
};

// Reads a whole regular file of at most `cap` bytes.  Anything else at the
// path is refused before it is read (a directory is the system error EISDIR);
// the open never waits, even when the path names a FIFO.
std::expected<std::string, ReadError> read_file(const std::filesystem::path& path, std::uint64_t cap);

// Reads `fd` to its end, at most `cap` bytes; a descriptor that is not open
// reads as empty.  Reading more than `cap` bytes stops with TooLarge.
std::expected<std::string, ReadError> read_fd(int fd, std::uint64_t cap);

// Writes `bytes` to a new file beside `path`, flushes it to disk and renames
// it over `path`; on any failure the temporary file is removed and `path` is
// left as it was.  A new file gets `mode` (less the umask), a replaced one
// keeps its permissions.  A target that exists but is not a regular file (a
// device, a FIFO) is written in place.  Fails with the errno of the failed
// step.
std::expected<void, int> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// pruv's own small files (the model caches): at most this many bytes.
inline constexpr std::uint64_t MAX_CACHE_BYTES = std::uint64_t{64} << 20;

// The whole content of a cache file, or nothing when it cannot be read (a
// missing, unreadable or oversized cache is simply made again).
std::optional<std::string> read_cache(const std::filesystem::path& path);

// Replaces a cache file through write_file_atomic (mode 0644); false when it
// could not be written, which callers ignore: the next load makes it again.
bool write_cache(const std::filesystem::path& path, std::string_view bytes);

}  // namespace pruv::files
