/*
 * Resolves where data lives: app_data_dir prefers the OMBRY_APP_DIR override, otherwise the
 * roaming folder plus "ombry". vault_installed and blob_path build on it, while cli_state_dir
 * always uses the roaming folder and ignores the override. blob_path joins a key only after
 * blob_key_is_safe accepts it.
 */
#include "app_db/paths.h"

#include "platform/platform.h"
#include "util/utf8.h"

namespace ombry {

namespace fs = std::filesystem;

Result<fs::path> app_data_dir() {
  // An empty or non-UTF-8 override is ignored without any report.
  if (auto v = platform::get_env("OMBRY_APP_DIR"); v && !v->empty() && utf8::valid(*v)) return fs::path(*v);
  auto roaming = platform::roaming_app_data_dir();
  if (!roaming) return fail_msg("could not resolve the app data directory");
  return *roaming / "ombry";
}

bool vault_installed() {
  auto dir = app_data_dir();
  if (!dir) return false;
  return platform::path_exists(*dir / "ombrys.db");
}

Result<fs::path> cli_state_dir() {
  auto roaming = platform::roaming_app_data_dir();
  if (!roaming) return fail_msg("could not resolve a config directory");
  return *roaming / "ombry-cli";
}

bool blob_key_is_safe(std::string_view key) {
  if (key.empty() || key.front() == '/') return false;
  if (key.find('\0') != std::string_view::npos) return false;
  if (key.find('\\') != std::string_view::npos) return false;
  size_t start = 0;
  // Using <= lets a trailing slash yield a final empty part, so "a/" splits into "a" then "" and
  // is refused, as is "a//b". "a/b" gives "a" and "b", then start becomes 4 and ends the loop.
  while (start <= key.size()) {
    size_t end = key.find('/', start);
    if (end == std::string_view::npos) end = key.size();
    std::string_view part = key.substr(start, end - start);
    if (part == "." || part == ".." || part.empty()) return false;
    start = end + 1;
  }
  return true;
}

Result<fs::path> blob_path(std::string_view key) {
  auto dir = app_data_dir();
  if (!dir) return fail(dir.error());
  if (!blob_key_is_safe(key))
    return fail_msg("refusing blob key '" + utf8::lossy(key) + "': it leads outside the blob folder");
  return *dir / "blobs" / fs::path(std::string(key));
}

}  // namespace ombry
