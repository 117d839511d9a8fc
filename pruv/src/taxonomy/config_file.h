#pragma once
// Reading of the JSON configuration files beside the models.

#include <filesystem>
#include <optional>
#include <string>

namespace pruv {

// The whole file as text, or nothing when it is missing, unreadable, a
// directory, or not valid UTF-8.
std::optional<std::string> read_utf8_config(const std::filesystem::path& path);

}  // namespace pruv
