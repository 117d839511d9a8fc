#pragma once
// Whole-file reading and replacing, for pruv's own small files (caches) and inputs.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pruv::util {

// The whole content of a file, or nothing when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Writes `content` to a temporary file beside `path` and renames it over
// `path`, so a reader never meets a half-written file.  On any failure the
// temporary file is removed, `path` keeps its previous content and false is
// returned.
bool replace_file(const std::filesystem::path& path, std::string_view content);

// The whole content of a regular file.  The error is the system's text for
// the failure ("No such file or directory", "Is a directory", ...).
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace pruv::util
