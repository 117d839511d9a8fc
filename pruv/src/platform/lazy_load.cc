/*
 * Opens pruv's shared modules once per process and returns their function tables. A process-wide
 * registry, guarded by one mutex, holds the tables that linked-in code provided, the cached
 * outcome of each open attempted, and the build's digests once expect_modules has supplied them.
 * open_module looks at provided tables first, then at the cache, and only then calls open_file,
 * which checks the file against its digest when digests are known, finds the entry symbol and
 * compares the table's leading version.
 */
#include "platform/lazy_load.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "platform/dynlib.h"
#include "platform/exe_path.h"

namespace pruv::platform {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, const void*, std::less<>> provided;
  // Failures are kept too, so a refused module is not tried again and module_refusal can report
  // why.
  std::map<std::string, std::expected<const void*, std::string>, std::less<>> opened;
  // The digests of this build's modules, once the program gave them.
  std::optional<std::map<std::string, dynlib::Digest, std::less<>>> expected;
};

Registry& registry() {
  // A function-local static is built on its first use, so provide_module also works from other
  // files' static initializers.
  static Registry r;
  return r;
}

using EntryFn = const void* (*)();

// The loader's reason without the installation's folder: records keep the
// reason and travel to other machines, so the module is named by its file
// alone ("/opt/x/libpruv_pdf.so: cannot open shared object file: ..." becomes
// "cannot open shared object file: ...").
std::string without_folder(std::string why, const std::filesystem::path& dir, const std::string& file) {
  // Appending "" adds a trailing separator, so "/opt/x" becomes "/opt/x/", and erasing it leaves
  // the bare file name.
  const std::string folder = (dir / "").string();
  for (std::size_t at = why.find(folder); at != std::string::npos; at = why.find(folder, at)) {
    why.erase(at, folder.size());
  }
  // The caller's prefix already names the file, so a leading "libpruv_pdf.so: " would repeat it.
  if (why.starts_with(file + ": ")) why.erase(0, file.size() + 2);
  return why;
}

// Opens module `name`; `expected` holds the build's digests when known.
std::expected<const void*, std::string> open_file(
    const char* name, std::uint32_t version,
    const std::optional<std::map<std::string, dynlib::Digest, std::less<>>>& expected) {
  const std::string file = module_file(name);
  auto dir = exe_dir();
  if (!dir) return std::unexpected("cannot load " + file + ": the executable's folder is unknown");
  std::expected<void*, std::string> handle;
  if (expected) {
    auto digest = expected->find(name);
    // Once digests are known, a name that is not among them is refused without touching the file.
    if (digest == expected->end()) {
      return std::unexpected("cannot load " + file + ": " + std::string(dynlib::NOT_OF_THIS_BUILD));
    }
    handle = dynlib::open_verified(*dir / file, digest->second, MAX_MODULE_BYTES);
  } else {
    handle = dynlib::open(*dir / file);
  }
  if (!handle) return std::unexpected("cannot load " + file + ": " + without_folder(handle.error(), *dir, file));
  const std::string entry_name = std::string("pruv_") + name + "_module";
  auto entry = reinterpret_cast<EntryFn>(dynlib::symbol(*handle, entry_name.c_str()));
  // A missing symbol and an entry point that returns null are treated alike; in both cases the
  // handle is closed so nothing stays mapped.
  const void* table = entry ? entry() : nullptr;
  if (!table) {
    dynlib::close(*handle);
    return std::unexpected(file + " has no entry point");
  }
  // Every table starts with its uint32 interface version, which is checked before any caller casts
  // the table to its own type.
  const std::uint32_t got = *static_cast<const std::uint32_t*>(table);
  if (got != version) {
    dynlib::close(*handle);
    return std::unexpected(file + " is of another build (interface " + std::to_string(got) + ", expected " +
                           std::to_string(version) + ")");
  }
  return table;  // stays open for the life of the process
}

}  // namespace

std::string module_file(const char* name) { return std::string("libpruv_") + name + ".so"; }

void provide_module(const char* name, const void* table) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.provided[name] = table;
}

void expect_modules(std::span<const ModuleDigest> modules) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.expected.emplace();
  for (const ModuleDigest& m : modules) (*r.expected)[m.name] = m.digest;
}

std::expected<const void*, std::string> open_module(const char* name, std::uint32_t version) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Provided tables take precedence over files and never enter the cache.
  if (auto p = r.provided.find(name); p != r.provided.end()) return p->second;
  auto o = r.opened.find(name);
  // open_file runs while the mutex is held, so concurrent first callers for the same name wait and
  // then share one outcome.
  if (o == r.opened.end()) o = r.opened.emplace(name, open_file(name, version, r.expected)).first;
  return o->second;
}

std::optional<std::string> module_refusal(const char* name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.provided.contains(name)) return std::nullopt;
  auto o = r.opened.find(name);
  if (o == r.opened.end() || o->second) return std::nullopt;
  return o->second.error();
}

}  // namespace pruv::platform
