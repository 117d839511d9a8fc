// rm, purge and tag-rm: the commands that remove things, each behind the
// delete guardrail.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace ombry {

// The CLI state directory + "trash" (not created).
Result<std::filesystem::path> trash_dir();

// Whether a uid can name its backup file "{uid}.json" inside the trash
// directory: not empty, no path separator, no "..", no NUL.
bool uid_is_safe_file_name(std::string_view uid);

}  // namespace ombry
