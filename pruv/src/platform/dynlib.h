#pragma once
// Opening a shared library at run time and finding its exports; the
// platform-specific half lives in dynlib_<platform>.cc.

#include <expected>
#include <filesystem>
#include <string>

namespace pruv::dynlib {

// Opens the library file at `path` (resolving its own dependencies by the
// system's usual search).  A file cut short is refused before the system
// maps it ("file is truncated: ..."); otherwise the error is the system's
// reason.
std::expected<void*, std::string> open(const std::filesystem::path& path);
// The address of an exported symbol, or nullptr.
void* symbol(void* library, const char* name);
// Drops one reference to the library.
void close(void* library);

}  // namespace pruv::dynlib
