/*
 * Finds the running executable by reading the /proc/self/exe link, and its folder as that path's
 * parent.
 */
#include <system_error>

#include "platform/exe_path.h"

namespace pruv {

std::optional<std::filesystem::path> running_executable() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::optional<std::filesystem::path> exe_dir() {
  auto exe = running_executable();
  // A path with no parent yields nothing.
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

}  // namespace pruv
