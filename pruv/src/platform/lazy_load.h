#pragma once
// pruv's own shared modules, opened on first use.
//
// The libraries that only some items need (the PDF extractor, the image
// codecs, EXIF, the fallback OCR engine, the download client) sit behind
// small modules "libpruv_<name>.so" installed beside the executable.  Each
// exports `pruv_<name>_module`, a function returning its table of C
// functions; every table starts with its interface version.  A module is
// opened once per process, the first time a caller asks for it, and stays
// open.  A program or test that links a module in provides its table
// instead, and nothing is opened.
//
// The program itself knows its modules: the build computes the digest of
// what the loader maps of each (dynlib::mapped_digest) into the executable,
// which hands them to expect_modules at start-up, and any other file at a
// module's name is refused before the loader sees it.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace pruv::platform {

// The file of a module: "libpruv_<name>.so".
std::string module_file(const char* name);

// The table of module `name`, whose interface version must be `version`.
// Errors: "cannot load libpruv_<name>.so: <the loader's reason>" (a file cut
// short is refused before the loader maps it; no folder is named),
// "libpruv_<name>.so has no entry point", "libpruv_<name>.so is of another
// build (interface N, expected M)"; once the modules are expected, also
// "cannot load libpruv_<name>.so: " followed by "not a regular file", "the
// file does not belong to this build (damaged, or from another build)" or
// "larger than N MiB".  The outcome is kept: a second call gives the same
// answer without looking again.
std::expected<const void*, std::string> open_module(const char* name, std::uint32_t version);

// Why module `name` could not be opened, when a caller asked for it and it
// failed (open_module's error); nothing when it opened, was provided or was
// never asked for.  Opens nothing.
std::optional<std::string> module_refusal(const char* name);

// One module of this build: its name and the digest of what the loader maps
// of its file (dynlib::mapped_digest).
struct ModuleDigest {
  const char* name;
  std::array<std::uint8_t, 32> digest;
};

// From now on a module's file is opened only when it is the one of these
// modules with its name (dynlib::open_verified); a name not among them is
// refused as not of this build.  Without this call (unit tests, tools) any
// file at a module's name is opened.
void expect_modules(std::span<const ModuleDigest> modules);

// The largest module file that is read: far above any module pruv builds.
inline constexpr std::uint64_t MAX_MODULE_BYTES = std::uint64_t{256} << 20;

// The typed table of a module; Table begins with `std::uint32_t version`.
template <class Table>
std::expected<const Table*, std::string> module_table(const char* name, std::uint32_t version) {
  auto t = open_module(name, version);
  if (!t) return std::unexpected(std::move(t.error()));
  return static_cast<const Table*>(*t);
}

// Makes a module's table known without opening its file (for programs and
// tests that link the module in).
void provide_module(const char* name, const void* table);

// Runs the work of a module's C function, which no exception may leave: one
// that escapes `work` gives `failed` instead.
template <class Result, class Work>
Result catch_all(Result failed, Work&& work) noexcept {
  try {
    return std::forward<Work>(work)();
  } catch (...) {
    return failed;
  }
}

}  // namespace pruv::platform

// Defines the module's entry point, and when the module is linked into a
// program (PRUV_MODULE_LINKED), provides its table at start-up instead.
#define PRUV_DEFINE_MODULE_STRINGIFY2(x) #x
#define PRUV_DEFINE_MODULE_STRINGIFY(x) PRUV_DEFINE_MODULE_STRINGIFY2(x)
#ifdef PRUV_MODULE_LINKED
#define PRUV_DEFINE_MODULE(name, table)                                                       \
  namespace {                                                                                 \
  [[maybe_unused]] const bool pruv_module_provided_ =                                         \
      (::pruv::platform::provide_module(PRUV_DEFINE_MODULE_STRINGIFY(name), &(table)), true); \
  }
#else
#define PRUV_DEFINE_MODULE(name, table) \
  extern "C" __attribute__((visibility("default"))) const void* pruv_##name##_module() { return &(table); }
#endif
