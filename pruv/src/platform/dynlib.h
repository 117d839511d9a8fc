#pragma once
// Opening a shared library at run time and finding its exports; the
// platform-specific half lives in dynlib_<platform>.cc.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
  // Given the whole content after the last piece: the reason to refuse it,
  // or nothing.
  std::function<std::optional<std::string>(std::string_view content)> verdict;
};

// Opens the library at `path` only when `check` finds nothing against its
// content.  The file is read once (at most `cap` bytes, never from a FIFO or
// device) into a copy in memory, and the loader maps that copy, so a file
// changed or replaced after the check is never loaded.  Errors: "cannot open
// shared object file: <the system's reason>", "not a regular file", "larger
// than N MiB", "file is truncated: ...", the verdict's reason, else the
// loader's reason without a file name.  A library opened this way stays
// open for the life of the process.
std::expected<void*, std::string> open_checked(const std::filesystem::path& path, std::uint64_t cap,
                                               const Check& check);

// open_checked for one of pruv's own libraries: opened only when
// mapped_digest of its content is `digest`, else refused as
// NOT_OF_THIS_BUILD.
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
