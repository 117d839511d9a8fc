#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/files.h"

namespace pruv::files {

namespace {

ReadError system_error(int err) { return ReadError{ReadError::Kind::System, err, std::strerror(err)}; }

ReadError too_large(std::uint64_t cap) {
  return ReadError{ReadError::Kind::TooLarge, 0, "larger than " + std::to_string(cap >> 20) + " MiB"};
}

ReadError not_regular() { return ReadError{ReadError::Kind::NotRegular, 0, "not a regular file"}; }

// Appends everything `fd` holds, failing once more than `cap` bytes came.
std::expected<void, ReadError> read_into(int fd, std::uint64_t cap, std::string& out) {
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

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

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

std::expected<std::string, ReadError> read_file(const std::filesystem::path& path, std::uint64_t cap) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(system_error(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(system_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular());
  // Non-blocking, so that a FIFO put in the file's place since the check
  // cannot hold the open; the type is checked again on what was opened.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(system_error(errno));
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(system_error(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(system_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular());
  if (static_cast<std::uint64_t>(st.st_size) > cap) return std::unexpected(too_large(cap));
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  if (auto r = read_into(fd.get(), cap, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

std::expected<std::string, ReadError> read_fd(int fd, std::uint64_t cap) {
  std::string out;
  if (auto r = read_into(fd, cap, out); !r) {
    if (r.error().kind == ReadError::Kind::System && r.error().err == EBADF) return std::string();
    return std::unexpected(std::move(r.error()));
  }
  return out;
}

std::expected<void, int> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  std::filesystem::path target = path;
  struct stat st;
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
    std::filesystem::path real = std::filesystem::canonical(path, ec);
    if (!ec) target = real;
  }
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  static std::atomic<unsigned> counter{0};
  std::filesystem::path tmp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    tmp = dir /
          ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, exists ? 0600 : mode);
    if (raw < 0 && errno != EEXIST) return std::unexpected(errno);
  }
  if (raw < 0) return std::unexpected(EEXIST);
  Fd fd(raw);
  auto fail = [&](int err) -> std::expected<void, int> {
    if (fd.get() >= 0) ::close(fd.release());
    ::unlink(tmp.c_str());
    return std::unexpected(err);
  };
  if (exists && ::fchmod(fd.get(), st.st_mode & 07777) != 0) return fail(errno);
  if (auto w = write_all(fd.get(), bytes); !w) return fail(w.error());
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
  // The rename itself reaches the disk with the folder.
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
  return {};
}

std::optional<std::string> read_cache(const std::filesystem::path& path) {
  auto text = read_file(path, MAX_CACHE_BYTES);
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool write_cache(const std::filesystem::path& path, std::string_view bytes) {
  return write_file_atomic(path, bytes, 0644).has_value();
}

std::expected<OutputFile, int> OutputFile::create(const std::filesystem::path& path, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(errno);
  return OutputFile(fd);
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

void OutputFile::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<void, int> OutputFile::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(EBADF);
  return write_all(fd_, bytes);
}

std::expected<void, int> OutputFile::commit() {
  if (fd_ < 0) return std::unexpected(EBADF);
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

std::expected<std::size_t, int> read_stdin_some(std::span<char> buf) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EBADF) return 0;
    return std::unexpected(errno);
  }
}

std::expected<void, int> write_stdout(std::string_view bytes) { return write_all(STDOUT_FILENO, bytes); }

std::expected<void, int> write_stderr(std::string_view bytes) { return write_all(STDERR_FILENO, bytes); }

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace pruv::files
