// The small layer over operating-system services: known folders, the
// console streams and whole-file I/O.  Implemented per platform in
// *_posix.cc files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace ombry::platform {

// The per-user roaming application-data folder: $XDG_CONFIG_HOME when set
// to an absolute path, else $HOME/.config; none when neither is usable.
std::optional<std::filesystem::path> roaming_app_data_dir();
// The user's profile (home) folder: $HOME, else the password database.
std::optional<std::filesystem::path> home_dir();
// Reads an environment variable; none when unset.
std::optional<std::string> get_env(const char* name);

bool stdin_is_terminal();
bool stdout_is_terminal();

// Writes all bytes to standard output (flushing std::cout first); a failed
// write (a closed pipe included) is an I/O error under "writing stdout".
Result<> write_stdout(std::string_view bytes);
// Same for standard error.
Result<> write_stderr(std::string_view bytes);
// Reads standard input to its end.
Result<std::string> read_stdin_bytes();
// Reads standard input to its end, failing once it holds more than
// max_bytes.
Result<std::string> read_stdin_bytes(size_t max_bytes);
// Reads a whole file.
Result<std::string> read_file(const std::filesystem::path& p);
// Reads a whole regular file of at most max_bytes.  Anything else (a FIFO,
// a device, a directory) is refused without blocking, as is a larger file.
Result<std::string> read_regular_file(const std::filesystem::path& p, size_t max_bytes);
// Writes a whole file, creating it (with the umask's modes) or replacing its
// content.  A failed write removes the partial file.
Result<> write_file(const std::filesystem::path& p, std::string_view bytes);
// Writes a whole file readable by its owner only (0600): through a
// temporary file beside it and a rename, so a failure leaves no partial file
// and keeps a file of that name as it was.
Result<> write_private_file(const std::filesystem::path& p, std::string_view bytes);
// Creates a directory with all missing parents; an existing directory is fine.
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

}  // namespace ombry::platform
