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
// write (a closed pipe included) is an I/O error.
Result<> write_stdout(std::string_view bytes);
// Same for standard error.
Result<> write_stderr(std::string_view bytes);
// Reads standard input to its end.
Result<std::string> read_stdin_bytes();
// Reads a whole file.
Result<std::string> read_file(const std::filesystem::path& p);
// Writes a whole file, creating it or replacing its content.
Result<> write_file(const std::filesystem::path& p, std::string_view bytes);
// Appends to a file, creating it when missing.
Result<> append_file(const std::filesystem::path& p, std::string_view bytes);
// Creates a directory with all missing parents; an existing directory is fine.
Result<> create_dirs(const std::filesystem::path& p);

// Ignores SIGPIPE so that a closed pipe turns into a failed write.
void ignore_sigpipe();

}  // namespace ombry::platform
