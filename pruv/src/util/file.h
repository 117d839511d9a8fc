#pragma once
// Whole-file reading.

#include <expected>
#include <filesystem>
#include <string>

namespace pruv::util {

// The whole content of a regular file.  The error is the system's text for
// the failure ("No such file or directory", "Is a directory", ...).
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace pruv::util
