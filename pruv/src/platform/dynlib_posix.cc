#include <dlfcn.h>

#include "platform/dynlib.h"

namespace pruv::dynlib {

std::expected<void*, std::string> open(const std::filesystem::path& path) {
  // A bare file name would make the loader search its library path; a file
  // in the current folder is meant.
  std::filesystem::path p = path;
  if (p.is_relative() && !p.has_parent_path()) p = std::filesystem::path(".") / p;
  dlerror();
  void* handle = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return std::unexpected(std::string(why ? why : "unknown error"));
  }
  return handle;
}

void* symbol(void* library, const char* name) {
  if (!library) return nullptr;
  return dlsym(library, name);
}

void close(void* library) {
  if (library) dlclose(library);
}

}  // namespace pruv::dynlib
