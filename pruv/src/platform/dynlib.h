#pragma once
// Opening a shared library at run time and finding its exports; the
// platform-specific half lives in dynlib_<platform>.cc.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace pruv::dynlib {

// Opens the library file at `path` (resolving its own dependencies by the
// system's usual search).  Anything but a regular file is refused unopened
// ("not a regular file"), and a file cut short before the system maps it
// ("file is truncated: ..."); otherwise the error is the system's reason.
std::expected<void*, std::string> open(const std::filesystem::path& path);

// The digest of what the system's loader maps of a library: its header
// without the fields that locate the section table, its program headers and
// the bytes of each loadable segment.  Stripping symbols or debugging
// information leaves it unchanged; any change to what is mapped, or a
// library for another machine, changes it.  Errors: the bytes are no library
// of this machine's word size and byte order, or its tables reach beyond
// them.
using Digest = std::array<std::uint8_t, 32>;
std::expected<Digest, std::string> mapped_digest(std::string_view library);

// What open_checked asks of a library's content before the loader sees it.
struct Check {
  // Given each piece of the content in order, as it is read (may be empty).
  std::function<void(std::string_view piece)> read;
  // After the last piece: the reason to refuse the content, or nothing.
  std::function<std::optional<std::string>()> verdict;
  // How long a file must have been left unchanged, before it was opened, to
  // be loaded from itself (see open_checked); nothing: always from a copy.
  std::optional<std::chrono::nanoseconds> settle;
  // Whether a file of this identity passed the check before (a note of the
  // caller's): a settled file that did is loaded without being read.
  std::function<bool(const files::Identity&)> passed_before;
};

// What open_checked opened.
struct Checked {
  void* handle = nullptr;
  files::Identity identity;  // of the file, when it was opened
  // Its content was read and passed the check (else it passed before).
  bool read = false;
  // It was settled, and is loaded from the file itself (the system's copy
  // of its pages, which every process that loads it shares).
  bool settled = false;
};

// Opens the library at `path` only when `check` finds nothing against its
// content, read once (at most `cap` bytes, never from a FIFO or device).
// A file left unchanged for the check's settle time before it was opened
// is loaded from the very file that was opened and checked (never by its
// name, which may name another file by then), and refused when its
// identity changed between its opening and the end of its load; any other
// file is read into a copy in memory, and the loader maps that copy, so
// that a file changed or replaced after the check is never loaded.
// Errors: "cannot open shared object file: <the system's reason>", "not a
// regular file", "larger than N MiB", "file is truncated: ...", the
// verdict's reason, "the file changed while it was loaded", else the
// loader's reason without a file name.  A library opened this way stays
// open for the life of the process.
std::expected<Checked, std::string> open_checked(const std::filesystem::path& path, std::uint64_t cap,
                                                 const Check& check);

// Opens one of pruv's own libraries only when mapped_digest of its content
// is `digest`, else refuses it as NOT_OF_THIS_BUILD: the file is copied into
// memory (no more than its own size) and the loader maps that copy, as
// open_checked does for a file that is not settled.  Errors as open_checked's.
std::expected<void*, std::string> open_verified(const std::filesystem::path& path, const Digest& digest,
                                                std::uint64_t cap);

// The reason open_verified gives for a file whose digest differs.
inline constexpr std::string_view NOT_OF_THIS_BUILD =
    "the file does not belong to this build (damaged, or from another build)";

// The address of an exported symbol, or nullptr.
void* symbol(void* library, const char* name);
// Drops one reference to the library.
void close(void* library);

}  // namespace pruv::dynlib
