// The small layer over operating-system services: known folders, the
// console streams, whole-file I/O, the random source and the clipboard.
// Every operating-system call of the program sits behind this header;
// implemented per platform in *_posix.cc files.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace ombry::platform {

// The per-user roaming application-data folder: $XDG_CONFIG_HOME when set
// to an absolute path, else $HOME/.config; none when neither is usable.
std::optional<std::filesystem::path> roaming_app_data_dir();
// The user's profile (home) folder: $HOME, else the password database;
// only an absolute path counts.
std::optional<std::filesystem::path> home_dir();
// Reads an environment variable; none when unset.
std::optional<std::string> get_env(const char* name);

bool stdin_is_terminal();
bool stdout_is_terminal();
// Whether descriptor `fd` is a terminal.
bool is_terminal(int fd);
// The descriptor of standard input.
int stdin_fd();
// Reads from descriptor `fd` up to and including a line feed, or to the end
// of input, one byte at a time so that nothing after the line is taken.
Result<std::string> read_line(int fd);

// Fills `out` from the system's random source; should the source fail, the
// bytes it did not fill stay as they were.
void random_bytes(std::span<uint8_t> out);

// Writes all bytes to standard output (flushing std::cout first); a failed
// write (a closed pipe included) is an I/O error under "writing stdout".
Result<> write_stdout(std::string_view bytes);
// Same for standard error.
Result<> write_stderr(std::string_view bytes);
// Reads standard input to its end, failing once it holds more than
// max_bytes.
Result<std::string> read_stdin_bytes(size_t max_bytes);
// Reads a whole regular file; anything else (a FIFO, a device, a
// directory) is refused without blocking.
Result<std::string> read_file(const std::filesystem::path& p);
// The same, for a file of at most max_bytes.
Result<std::string> read_regular_file(const std::filesystem::path& p, size_t max_bytes);
// Writes a whole file, creating it (with the umask's modes) or replacing its
// content.  A failed write removes the partial file.  The open never blocks:
// a FIFO without a reader is an error.
Result<> write_file(const std::filesystem::path& p, std::string_view bytes);
// An open descriptor of the operating system, closed when the value is
// dropped; moved, it goes with the new value.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Descriptor& operator=(Descriptor&& o) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// A folder opened once: the files created through it land in that folder
// whatever becomes of its path later (renamed, or replaced by a link to
// somewhere else).
class Folder {
 public:
  // Opens the folder at `p` (a link to a folder is followed, once).
  static Result<Folder> open(const std::filesystem::path& p);
  // Whether anything stands at `name` in the folder, a symbolic link
  // (dangling or not) included.
  bool entry_exists(const std::string& name) const;
  // Writes a whole new file `name` (a plain file name, with the umask's
  // modes): fails with "File exists" when anything stands at the name, a
  // symbolic link included, and never touches it.  A failed write removes
  // the partial file.
  Result<> create_new_file(const std::string& name, std::string_view bytes) const;

 private:
  explicit Folder(int fd) : fd_(fd) {}
  Descriptor fd_;
};
// Whether anything stands at the path itself, a symbolic link (dangling or
// not) included; a path that cannot be examined counts as absent.
bool entry_exists(const std::filesystem::path& p);
// Writes a whole file readable by its owner only (0600): through a new
// file beside it and a rename, so a failure leaves no partial file and keeps
// a file of that name as it was, and a link at the name is replaced, never
// written through.
Result<> write_private_file(const std::filesystem::path& p, std::string_view bytes);
// The same with the umask's modes: for a file ombry names itself, which
// replaces whatever stands at the name.
Result<> replace_file(const std::filesystem::path& p, std::string_view bytes);
// Appends `record` to `file` in one write, so that records of concurrent
// processes never mix, creating the file readable by its owner only (0600)
// when missing; an existing file keeps its modes.  Only into a regular file
// with no other hard link, never through a symbolic link, that belongs to
// the process's user or to the folder's owner; anything else is an I/O
// error.  After a short write the file is cut back to its length before the
// record.
Result<> append_record(const std::filesystem::path& file, std::string_view record);
// An exclusive lock on a file, advisory among the processes that take it
// (flock); released when the value is dropped or the process ends, however
// it ends.
class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(int fd) : fd_(fd) {}
  bool held() const { return fd_.get() >= 0; }
  // Two numbers kept at the start of the locked file, for state its holders
  // share: none when the file does not hold them (a new file).  Only the
  // holder reads or writes them; a failed write is ignored.
  std::optional<std::array<int64_t, 2>> read_words() const;
  void write_words(const std::array<int64_t, 2>& words) const;

 private:
  Descriptor fd_;
};
// Takes the lock on `file`, waiting in the kernel's queue for at most
// timeout_ms; a lock that is not held when the wait timed out.  The bound
// holds whatever signal state the process was started with (SIGALRM
// blocked or ignored included).  The file is private: created 0600
// whatever the umask, never opened through a symbolic link or without
// blocking.  It belongs to the process's user or, under root, to the owner
// of `owner_ref` (when given): root gives a file it creates (or finds of its own) to
// that user, so that the owner can still open it.  A file of the owner's
// with another mode is set to 0600.  A file that cannot be used (another
// user's, which they could hold; one with another hard link; anything but
// a regular file; one that cannot be opened) is an I/O error naming it and
// saying what can be done.
Result<FileLock> lock_file(const std::filesystem::path& file, int64_t timeout_ms,
                           const std::filesystem::path& owner_ref = {});
// For the database library's own opens of the vault and of the files
// beside it: opens `path` as open(2) would with `flags` and `mode`, but
// never blocks (nor takes a terminal as the controlling one) and keeps only
// a regular file: anything else (a FIFO, a socket, a device, a directory)
// is closed again at once, judged by the descriptor itself, so nothing put
// at the name in the meantime can slip through.  The descriptor (in the
// blocking mode `flags` asks for), or -1 with errno set (EISDIR for a
// directory, ENXIO for another kind of file) and `why` saying what failed:
// "not a regular file (a FIFO)" (or a symbolic link under O_NOFOLLOW), or
// the system's message.
int open_regular_file(const char* path, int flags, int mode, std::string& why);
// Device and inode of what the path leads to (following links); none when
// it cannot be examined.
std::optional<std::array<uint64_t, 2>> file_identity(const std::filesystem::path& p);
// Milliseconds on the system's monotonic clock, the same in every process
// of this boot.
int64_t monotonic_now_ms();
// Whether something stands at the path, following symbolic links; a path
// that cannot be examined counts as absent.
bool path_exists(const std::filesystem::path& p);
// Creates a directory with all missing parents; an existing directory is
// fine.  A failure names the folder that could not be made or used, when
// that is not `p` itself ("{folder}: not a directory").
Result<> create_dirs(const std::filesystem::path& p);
// The same, every directory it creates with the mode 0700 whatever the
// umask; existing directories keep their modes.
Result<> create_private_dirs(const std::filesystem::path& p);

// The message of an input over its size limit.
std::string input_too_large_message(size_t max_bytes);

// Ignores SIGPIPE so that a closed pipe turns into a failed write.
void ignore_sigpipe();
// Puts a stand-in on each of the three standard descriptors that is closed,
// one that fails every read or write: no file the program opens later can
// take the place of standard output and receive its text.
void reserve_standard_streams();
// At the end of a command: flushes standard output and returns the first
// write to it that failed ("writing stdout"), else success.  Printers that
// do not report their own failures are checked here.
Result<> finish_stdout();

// The clipboard.  On Linux there is no clipboard service to call directly;
// the text is handed to the desktop's clipboard helper (wl-copy under
// Wayland, xclip or xsel under X11), started without a shell with the text on
// its standard input.
//
// The failure texts, kept the same on every platform.
inline constexpr std::string_view kOpenClipboardFailed = "OpenClipboard failed";
inline constexpr std::string_view kSetClipboardDataFailed = "SetClipboardData failed";
// Puts `text` on the clipboard unchanged (line feeds and NUL bytes included).
// Without a display or a helper the clipboard cannot be opened
// ("OpenClipboard failed"); a helper that cannot take the text or exits with
// a failure status gives "SetClipboardData failed".
std::expected<void, std::string> copy_to_clipboard(std::string_view text);

}  // namespace ombry::platform
