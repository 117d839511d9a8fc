#pragma once
// The running executable's path; the platform-specific half lives in
// exe_path_<platform>.cc.

#include <filesystem>
#include <optional>

namespace pruv {

// Absolute path of the running executable, or nothing when the system
// cannot tell.
std::optional<std::filesystem::path> running_executable();
// The folder of the running executable, if known.
std::optional<std::filesystem::path> exe_dir();

}  // namespace pruv
