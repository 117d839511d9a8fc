/*
 * Reads outside input only from regular files, and stops once more than a cap has arrived. Writes
 * go to a temporary file in the target's folder, are flushed to disk and are then renamed over the
 * target. Opens of names that might be FIFOs use O_NONBLOCK so they never wait, check the opened
 * descriptor's type with fstat, and then clear the flag. FileDescriptor, Bytes and OutputFile each
 * own one resource and pass it on by move, leaving the source empty so only one destructor frees
 * it. Errors come back as a ReadError or as a bare errno value.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/files.h"

namespace pruv::files {

// Shifting right by 20 gives whole MiB: a cap of 64 << 20 reads "larger than 64 MiB", and any cap
// under 1 MiB reads as 0.
ReadError too_large(std::uint64_t cap) {
  return ReadError{ReadError::Kind::TooLarge, 0, "larger than " + std::to_string(cap >> 20) + " MiB"};
}

namespace {

// err keeps the number beside the text, so read_fd can tell EBADF apart.
ReadError system_error(int err) { return ReadError{ReadError::Kind::System, err, std::strerror(err)}; }

ReadError not_regular() { return ReadError{ReadError::Kind::NotRegular, 0, "not a regular file"}; }

// Appends everything `fd` holds, failing once more than `cap` bytes came.
std::expected<void, ReadError> read_into(int fd, std::uint64_t cap, std::string& out) {
  // Each pass reads at most 64 KiB, and the cap is checked before appending, so out never holds
  // more than cap bytes. With cap 100 and 90 bytes held, a 20-byte read fails at once.
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (out.size() + static_cast<std::uint64_t>(n) > cap) return std::unexpected(too_large(cap));
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return {};
    if (errno == EINTR) continue;
    return std::unexpected(system_error(errno));
  }
}

using Fd = FileDescriptor;

// The type of what `fd` names, refused unless it is a regular file.
std::expected<struct stat, ReadError> regular_stat(int fd) {
  // Checks what was actually opened; a directory maps to EISDIR, a system error, and not to
  // NotRegular.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(system_error(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(system_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular());
  return st;
}

// Makes reads and writes on `fd`, opened without waiting, wait again; 0 or
// the errno.
int clear_nonblocking(int fd) {
  // Writes the status flags back without O_NONBLOCK; returns the errno of whichever fcntl failed,
  // or 0.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  return 0;
}

// Writes `bytes` to a new file in the folder of `target`, flushes it to disk
// and renames it over `target`.  The new file gets `mode` (less the umask),
// or exactly the permissions `keep` when given.  On failure the temporary
// file is removed and the errno of the failed step returned.
std::expected<void, int> write_and_rename(const std::filesystem::path& target, std::string_view bytes, unsigned mode,
                                          std::optional<mode_t> keep) {
  // A target with no folder part is written through the current folder, so the rename never leaves
  // the target's folder.
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // The pid and this process-wide counter keep temporary names apart; up to 100 names are tried
  // while O_EXCL reports EEXIST, and any other open error stops at once.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path tmp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    tmp = dir /
          ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // With `keep`, the file is created 0600 and fchmod then sets the exact kept permissions, which
    // the umask cannot narrow.
    raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, keep ? 0600 : mode);
    if (raw < 0 && errno != EEXIST) return std::unexpected(errno);
  }
  if (raw < 0) return std::unexpected(EEXIST);
  Fd fd(raw);
  // Closes the descriptor if it is still held and unlinks the temporary name; the target is
  // untouched before the rename.
  auto fail = [&](int err) -> std::expected<void, int> {
    if (fd.get() >= 0) ::close(fd.release());
    ::unlink(tmp.c_str());
    return std::unexpected(err);
  };
  if (keep && ::fchmod(fd.get(), *keep & 07777) != 0) return fail(errno);
  if (auto w = write_all(fd.get(), bytes); !w) return fail(w.error());
  // The content must be on disk before its name replaces the target, or a crash could leave the
  // target holding a partial file.
  if (::fsync(fd.get()) != 0) return fail(errno);
  // release() hands the number to close, so a failing close reaches fail with fd already empty,
  // and fail only unlinks.
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
  // The rename itself reaches the disk with the folder.
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be opened or synced does not fail the call: the rename has already
  // happened.
  if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
  return {};
}

}  // namespace

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// Closes any descriptor already held before taking the other's; the other is left at -1.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// The object then holds -1, so its destructor closes nothing.
int FileDescriptor::release() { return std::exchange(fd_, -1); }

// A write that takes 0 bytes would loop for ever, so it fails with EIO; EINTR retries.
std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return std::unexpected(n < 0 ? errno : EIO);
  }
  return {};
}

std::expected<RegularFile, ReadError> open_regular(const std::filesystem::path& path) {
  // The type is looked at before the open, so that no device is opened (some
  // act on an open), and again on what was opened: the open does not wait,
  // so a FIFO put in the file's place since the first look cannot hold it.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(system_error(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(system_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular());
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(system_error(errno));
  auto opened = regular_stat(fd.get());
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (const int err = clear_nonblocking(fd.get())) return std::unexpected(system_error(err));
  // The size comes from the fstat of the opened descriptor, not from the stat by path.
  return RegularFile{std::move(fd), static_cast<std::uint64_t>(opened->st_size)};
}

std::expected<std::string, ReadError> read_file(const std::filesystem::path& path, std::uint64_t cap) {
  auto file = open_regular(path);
  if (!file) return std::unexpected(std::move(file.error()));
  // The opened size is only an early check and a reserve hint; read_into still caps what actually
  // arrives from a file that has grown since.
  if (file->size > cap) return std::unexpected(too_large(cap));
  std::string out;
  out.reserve(static_cast<std::size_t>(file->size));
  if (auto r = read_into(file->fd.get(), cap, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

Bytes::Bytes(Bytes&& other) noexcept
    : map_(std::exchange(other.map_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

Bytes& Bytes::operator=(Bytes&& other) noexcept {
  if (this != &other) {
    // The old mapping moves into a local, whose destructor unmaps it at the end of the scope.
    Bytes gone(std::move(*this));
    map_ = std::exchange(other.map_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

Bytes::~Bytes() {
  // mapped_ is unmapped, not size_: the mapping can be larger than the bytes read.
  if (map_) ::munmap(map_, mapped_);
}

std::expected<Bytes, ReadError> read_file_bytes(const std::filesystem::path& path, std::uint64_t cap) {
  auto file = open_regular(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return read_fd_bytes(file->fd.get(), file->size, cap);
}

std::expected<Bytes, ReadError> read_fd_bytes(int fd, std::uint64_t size, std::uint64_t cap) {
  if (size > cap) return std::unexpected(too_large(cap));
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // A page more than the size the file had when opened: a read that fills
  // it shows that the file has grown since, and the mapping grows with it.
  Bytes out;
  // Rounds down to pages and adds one: with 4096-byte pages, a 10000-byte file and an 8192-byte
  // file both map 3 * 4096 = 12288 bytes.
  out.mapped_ = (static_cast<std::size_t>(size) / page + 1) * page;
  // Populated anonymous pages are set up in one step; they are written here and made read-only at
  // the end.
  void* at = ::mmap(nullptr, out.mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (at == MAP_FAILED) return std::unexpected(system_error(errno));
  // From here on, every early return frees the mapping through out's destructor.
  out.map_ = static_cast<char*>(at);
  for (;;) {
    // A full buffer doubles; MREMAP_MAYMOVE may move it, so map_ is taken from the result.
    if (out.size_ == out.mapped_) {
      const std::size_t grown = out.mapped_ * 2;
      void* moved = ::mremap(out.map_, out.mapped_, grown, MREMAP_MAYMOVE);
      if (moved == MAP_FAILED) return std::unexpected(system_error(errno));
      out.map_ = static_cast<char*>(moved);
      out.mapped_ = grown;
    }
    // pread at offset size_ reads from the file's start and leaves the descriptor's offset as it
    // was.
    const ssize_t n = ::pread(fd, out.map_ + out.size_, out.mapped_ - out.size_, static_cast<off_t>(out.size_));
    if (n > 0) {
      out.size_ += static_cast<std::size_t>(n);
      // The cap is checked after each read, so a file that grew past it fails even though its
      // opened size passed.
      if (out.size_ > cap) return std::unexpected(too_large(cap));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return std::unexpected(system_error(errno));
    }
  }
  if (::mprotect(out.map_, out.mapped_, PROT_READ) != 0) return std::unexpected(system_error(errno));
  return out;
}

std::expected<Bytes, ReadError> map_file_bytes(int fd, std::uint64_t size) {
  Bytes out;
  // An empty file yields an empty Bytes whose data() is "", because mmap refuses a length of zero.
  if (size == 0) return out;
  void* at = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (at == MAP_FAILED) return std::unexpected(system_error(errno));
  out.map_ = static_cast<char*>(at);
  out.size_ = out.mapped_ = static_cast<std::size_t>(size);
  return out;
}

std::expected<Identity, ReadError> identity_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(system_error(errno));
  // Seconds and nanoseconds combine into one count: 2 s and 500 ns become 2000000500.
  constexpr std::int64_t kNs = 1'000'000'000;
  return Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::uint64_t>(st.st_size), std::int64_t{st.st_mtim.tv_sec} * kNs + st.st_mtim.tv_nsec,
                  std::int64_t{st.st_ctim.tv_sec} * kNs + st.st_ctim.tv_nsec};
}

std::expected<std::string, ReadError> read_fd(int fd, std::uint64_t cap) {
  std::string out;
  if (auto r = read_into(fd, cap, out); !r) {
    // A closed descriptor reads as empty, so a closed standard input gives an empty string.
    if (r.error().kind == ReadError::Kind::System && r.error().err == EBADF) return std::string();
    return std::unexpected(std::move(r.error()));
  }
  return out;
}

std::expected<void, int> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  std::filesystem::path target = path;
  struct stat st;
  // stat follows links, so a link to a regular file counts as a regular file here.
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or FIFO named by the user: there is nothing to replace.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_TRUNC));
    if (fd.get() < 0) return std::unexpected(errno);
    if (auto w = write_all(fd.get(), bytes); !w) return w;
    if (::close(fd.release()) != 0) return std::unexpected(errno);
    return {};
  }
  if (exists) {
    // A link to a regular file: the file it names is replaced, not the link.
    std::error_code ec;
    // canonical resolves every link, so the temporary file and the rename land beside the real
    // file; if it fails, `path` is used as given.
    std::filesystem::path real = std::filesystem::canonical(path, ec);
    if (!ec) target = real;
  }
  // An existing file passes its st_mode, so its replacement keeps those permissions.
  return write_and_rename(target, bytes, mode, exists ? std::optional<mode_t>(st.st_mode) : std::nullopt);
}

std::expected<void, FileError> replace_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                                            bool keep_permissions) {
  struct stat st;
  std::optional<mode_t> keep;
  // lstat does not follow links, so a link itself is replaced and gets `mode`; a missing path
  // (ENOENT) is simply created.
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) {
      if (keep_permissions) keep = st.st_mode;
    } else if (!S_ISLNK(st.st_mode)) {
      return std::unexpected(S_ISDIR(st.st_mode) ? system_error(EISDIR) : not_regular());
    }
  } else if (errno != ENOENT) {
    return std::unexpected(system_error(errno));
  }
  // The errno becomes a System ReadError that carries its strerror text.
  if (auto w = write_and_rename(path, bytes, mode, keep); !w) return std::unexpected(system_error(w.error()));
  return {};
}

std::optional<std::string> read_cache(const std::filesystem::path& path) {
  auto text = read_file(path, MAX_CACHE_BYTES);
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool write_cache(const std::filesystem::path& path, std::string_view bytes) {
  return replace_file(path, bytes, 0644).has_value();
}

std::expected<std::optional<std::string>, ReadError> read_own_file(const std::filesystem::path& path,
                                                                   std::uint64_t cap) {
  struct stat st;
  // A missing path or a link gives nothing, not an error; only an entry that is neither a link nor
  // a regular file is refused.
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return std::nullopt;
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular());
  // Looked at again on what was opened: a link or a FIFO put in its place
  // since is neither followed nor waited on.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  // O_NOFOLLOW fails on a link put in place since the lstat, and the fstat checks the file that
  // was opened.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const bool own = st.st_uid == ::geteuid() || st.st_uid == 0;
  // A failing open, clear_nonblocking or read, including going over the cap, also gives nothing
  // rather than an error.
  if (!own || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::nullopt;
  if (clear_nonblocking(fd.get()) != 0) return std::nullopt;
  std::string out;
  if (!read_into(fd.get(), cap, out)) return std::nullopt;
  return out;
}

std::expected<OutputFile, int> OutputFile::create(const std::filesystem::path& path, unsigned mode) {
  struct stat st;
  // A directory passes this check, so the open itself fails with EISDIR.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::unexpected(EINVAL);
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode));
  // A write-only open of a FIFO with no reader, without waiting, fails with ENXIO; it is reported
  // as EINVAL like the other targets that are not files.
  if (fd.get() < 0) return std::unexpected(errno == ENXIO ? EINVAL : errno);
  auto opened = regular_stat(fd.get());
  // A type that shows only after the open becomes EINVAL; a system failure keeps its errno.
  if (!opened) return std::unexpected(opened.error().kind == ReadError::Kind::System ? opened.error().err : EINVAL);
  if (const int err = clear_nonblocking(fd.get())) return std::unexpected(err);
  // release() hands ownership to the OutputFile, so the local Fd closes nothing.
  return OutputFile(fd.release());
}

OutputFile::OutputFile(OutputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() { close(); }

// Closes without fsync: an uncommitted file gets this on destruction or on move-assignment.
void OutputFile::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<void, int> OutputFile::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(EBADF);
  return write_all(fd_, bytes);
}

std::expected<void, int> OutputFile::commit() {
  if (fd_ < 0) return std::unexpected(EBADF);
  // errno is saved before close can change it, and fd_ is cleared first, so the file counts as
  // closed whichever way this ends.
  const bool synced = ::fsync(fd_) == 0;
  const int err = errno;
  const int fd = std::exchange(fd_, -1);
  if (!synced) {
    ::close(fd);
    return std::unexpected(err);
  }
  if (::close(fd) != 0) return std::unexpected(errno);
  return {};
}

std::expected<std::string, ReadError> read_stdin(std::uint64_t cap) { return read_fd(STDIN_FILENO, cap); }

std::expected<std::size_t, int> read_some(int fd, std::span<char> buf) {
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    // A read of 0 bytes is the end and returns as a success; only EINTR retries.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return std::unexpected(errno);
  }
}

std::expected<std::size_t, int> read_stdin_some(std::span<char> buf) {
  auto n = read_some(STDIN_FILENO, buf);
  // A standard input that is not open reads as already at its end.
  if (!n && n.error() == EBADF) return 0;
  return n;
}

std::expected<void, int> write_stdout(std::string_view bytes) { return write_all(STDOUT_FILENO, bytes); }

std::expected<void, int> write_stderr(std::string_view bytes) { return write_all(STDERR_FILENO, bytes); }

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  // Same shape as the errno form, using the error_code's own message and value.
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace pruv::files
