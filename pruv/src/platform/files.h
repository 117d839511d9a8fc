#pragma once
// Whole-file reading of outside input under a size cap, file writes that
// replace their target only when every byte is on disk, output files written
// piece by piece, and the standard streams; the platform-specific half lives
// in files_<platform>.cc.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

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

// Errors of the operations on a file by name (reads and replacements).
using FileError = ReadError;

// An open file descriptor, closed when the object goes.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();
  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int release();

 private:
  int fd_ = -1;
};

// A regular file opened for reading, and its size when it was opened.
struct RegularFile {
  FileDescriptor fd;
  std::uint64_t size = 0;
};

// Opens the regular file at `path` for reading.  Anything else at the path is
// refused: a directory as the system error EISDIR, a FIFO, device or socket as
// NotRegular.  The open never waits, even when the path names a FIFO, and the
// type is that of what was opened; reads on the descriptor wait as usual.
std::expected<RegularFile, ReadError> open_regular(const std::filesystem::path& path);

// Reads a whole regular file of at most `cap` bytes.  Anything else at the
// path is refused before it is read (see open_regular).
std::expected<std::string, ReadError> read_file(const std::filesystem::path& path, std::uint64_t cap);

// A file's bytes in memory of their own that the system sets up in one step
// (a large buffer whose pages it sets up one by one, as each is first
// written, costs several times the read itself).  Read-only once read;
// move-only.
class Bytes {
 public:
  Bytes() = default;
  Bytes(Bytes&& other) noexcept;
  Bytes& operator=(Bytes&& other) noexcept;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  ~Bytes();
  const char* data() const { return map_ ? map_ : ""; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data(), size_}; }

 private:
  friend std::expected<Bytes, ReadError> read_fd_bytes(int fd, std::uint64_t size, std::uint64_t cap);
  friend std::expected<Bytes, ReadError> map_file_bytes(int fd, std::uint64_t size);
  char* map_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
};

// Reads a whole regular file of at most `cap` bytes into Bytes, as read_file
// reads it into a string.
std::expected<Bytes, ReadError> read_file_bytes(const std::filesystem::path& path, std::uint64_t cap);

// Reads the regular file open at `fd` from its start to its end (`size`: its
// size when opened), at most `cap` bytes; the descriptor's offset stays.
std::expected<Bytes, ReadError> read_fd_bytes(int fd, std::uint64_t size, std::uint64_t cap);

// Maps the first `size` bytes of the regular file open at `fd`, read-only:
// each page is read when first touched.  A touch of a page the file no
// longer holds (cut short since) stops the process with SIGBUS: only for
// files that a process of its own reads.
std::expected<Bytes, ReadError> map_file_bytes(int fd, std::uint64_t size);

// "larger than N MiB" (TooLarge).
ReadError too_large(std::uint64_t cap);

// What tells a file apart from another, or from itself changed: its device
// and inode, its size and the times of its last change of content and of its
// last change of any kind (the system sets the latter at every change, and
// no program can set it back).
struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const Identity&) const = default;
};
std::expected<Identity, ReadError> identity_of(int fd);

// Reads `fd` to its end, at most `cap` bytes; a descriptor that is not open
// reads as empty.  Reading more than `cap` bytes stops with TooLarge.
std::expected<std::string, ReadError> read_fd(int fd, std::uint64_t cap);

// Reads what `fd` has next into `buf`, waiting for at least one byte; 0 at
// the end.  Fails with the errno of the read.
std::expected<std::size_t, int> read_some(int fd, std::span<char> buf);

// Writes all of `bytes` to `fd`, going on after interruptions and partial
// writes; fails with the errno of the failed write (EIO when the system
// takes nothing).
std::expected<void, int> write_all(int fd, std::string_view bytes);

// Writes `bytes` to a new file beside `path`, flushes it to disk and renames
// it over `path`; on any failure the temporary file is removed and `path` is
// left as it was.  A new file gets `mode` (less the umask), a replaced one
// keeps its permissions.  A target that exists but is not a regular file (a
// device, a FIFO) is written in place.  Fails with the errno of the failed
// step.
std::expected<void, int> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// Replaces the file at `path` by a new one holding `bytes`, the way
// write_file_atomic writes it, for pruv's own files in the models directory:
// a link at `path` is replaced itself (the file it names is left untouched),
// and anything else that is not a regular file (a FIFO, a device, a folder)
// is left alone and refused (NotRegular) without being opened.  A replaced
// regular file keeps its permissions unless `keep_permissions` is false; a
// new file, one replacing a link, or one replacing a file whose permissions
// are not kept gets `mode` (less the umask).  System errors carry the errno
// of the failed step.
std::expected<void, FileError> replace_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                                            bool keep_permissions = true);

// pruv's own small files (the model caches): at most this many bytes.
inline constexpr std::uint64_t MAX_CACHE_BYTES = std::uint64_t{64} << 20;

// The whole content of a cache file, or nothing when it cannot be read (a
// missing, unreadable or oversized cache is simply made again).
std::optional<std::string> read_cache(const std::filesystem::path& path);

// Replaces a cache file through replace_file (mode 0644); false when it could
// not be written, which callers ignore: the next load makes it again.
bool write_cache(const std::filesystem::path& path, std::string_view bytes);

// The whole content of a file of pruv's own that it trusts (a note of what
// it checked), at most `cap` bytes: read never through a link, and only from
// a regular file of this user (or of the superuser) that no one else may
// write.  Nothing when no such file stands at `path`: none, a link, a file
// of another user or one that others may write, or one that cannot be
// read.  Something other than a file at the name (a FIFO, a device, a
// folder) is refused (NotRegular) without being opened.
std::expected<std::optional<std::string>, ReadError> read_own_file(const std::filesystem::path& path,
                                                                   std::uint64_t cap);

// A file created (or truncated) for writing, written piece by piece and then
// flushed to disk and closed; a file that is not committed is closed
// unflushed when the object goes.  Errors are errno values.
class OutputFile {
 public:
  // Creates `path` (with `mode` less the umask) or truncates the regular file
  // there.  The open never waits; a FIFO, device or socket at `path` is
  // refused with EINVAL and left as it was.
  static std::expected<OutputFile, int> create(const std::filesystem::path& path, unsigned mode);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Appends all of `bytes`.
  std::expected<void, int> write(std::string_view bytes);
  // Flushes the content to disk and closes the file.
  std::expected<void, int> commit();

 private:
  explicit OutputFile(int fd) : fd_(fd) {}
  void close();
  int fd_ = -1;
};

// The standard streams.  A stream that is not open reads as empty; writes
// to it fail.

// Reads all of standard input, at most `cap` bytes (see read_fd).
std::expected<std::string, ReadError> read_stdin(std::uint64_t cap);
// Reads what standard input has next into `buf`, waiting for at least one
// byte; 0 at the end of input.  Fails with the errno of the read.
std::expected<std::size_t, int> read_stdin_some(std::span<char> buf);
// Writes all of `bytes` to standard output or standard error (see write_all).
std::expected<void, int> write_stdout(std::string_view bytes);
std::expected<void, int> write_stderr(std::string_view bytes);

// A system error as messages show it: "<system text> (os error N)".
std::string os_error_text(int err);
std::string os_error_text(const std::error_code& ec);

}  // namespace pruv::files
