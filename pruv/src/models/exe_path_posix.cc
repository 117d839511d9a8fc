/*
 * Gives the running program's path by reading the /proc/self/exe link, or nothing when the link
 * cannot be read or is empty.
 */
#include "models/exe_path.h"

#include <system_error>

namespace pruv {

std::optional<std::filesystem::path> running_executable() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

}  // namespace pruv
