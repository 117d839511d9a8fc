// Where the desktop app's data and ombry's own state live.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace ombry {

// OMBRY_APP_DIR when set, valid UTF-8 and not empty; else the roaming
// application-data folder + "ombry".  Error: "could not resolve the app data
// directory".
Result<std::filesystem::path> app_data_dir();
// True exactly when app data dir + "ombrys.db" exists (any kind of entry).
bool vault_installed();
// Roaming folder + "ombry-cli" (not created).  Error: "could not resolve a
// config directory".
Result<std::filesystem::path> cli_state_dir();
// app data dir + "blobs" + key.  A key that would lead outside the blob
// folder (empty, absolute, holding a NUL byte, a backslash or a "." or ".."
// component) is refused.
Result<std::filesystem::path> blob_path(std::string_view key);
// True when the key names a plain file inside the blob folder.
bool blob_key_is_safe(std::string_view key);

}  // namespace ombry
