#pragma once
// Reading of the JSON configuration files beside the models
// ("taxonomy.json", "user-rules.json").  Their records are decoded with the
// strict record reader and the field readers of util/json.h.

#include <filesystem>
#include <optional>
#include <string>

namespace pruv {

// The whole file as text, or nothing when it is missing, unreadable, not a
// regular file, larger than 64 MiB, or not valid UTF-8.
std::optional<std::string> read_utf8_config(const std::filesystem::path& path);

}  // namespace pruv
