/*
 * Three standalone whole-file helpers that share no state. read_whole_file streams a file into a
 * string and reports any failure as an empty optional. replace_file writes a temporary sibling and
 * renames it over the target. read_file_bytes reads through stdio in 64 KiB chunks and reports
 * failures as the system's error text.
 */
#include "util/file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

namespace pruv::util {

namespace fs = std::filesystem;

std::optional<std::string> read_whole_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  // Failing to open gives nullopt. Afterwards only bad(), a hard read error, is treated as
  // failure.
  if (!f) return std::nullopt;
  std::ostringstream ss;
  ss << f.rdbuf();
  if (f.bad()) return std::nullopt;
  return ss.str();
}

bool replace_file(const fs::path& path, std::string_view content) {
  fs::path tmp = path;
  // The suffix carries the process id, e.g. "cache.bin.tmp-4242", so processes replacing the same
  // file use distinct temporaries in the same directory.
  tmp += ".tmp-" + std::to_string(::getpid());
  std::error_code ec;
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Flushing before the check makes buffered write errors show up in the stream state while the
    // temporary can still be removed.
    f.flush();
    if (!f) {
      f.close();
      fs::remove(tmp, ec);
      return false;
    }
  }
  // The temporary sits beside the target, so the rename replaces the target in one step.
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path) {
  std::error_code ec;
  // Directories are refused up front with the EISDIR text instead of relying on fopen or fread to
  // fail.
  if (std::filesystem::is_directory(path, ec)) return std::unexpected(std::strerror(EISDIR));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return std::unexpected(std::strerror(errno));
  std::string data;
  const auto size = std::filesystem::file_size(path, ec);
  // The size only sizes the reservation; if it cannot be read, reading proceeds without one.
  if (!ec) data.reserve(static_cast<std::size_t>(size));
  char buf[1 << 16];
  for (;;) {
    const std::size_t got = std::fread(buf, 1, sizeof buf, f.get());
    data.append(buf, got);
    // A short read means end of file or an error, told apart by ferror; an error with errno left
    // at 0 is reported as EIO.
    if (got < sizeof buf) {
      if (std::ferror(f.get())) return std::unexpected(std::strerror(errno ? errno : EIO));
      break;
    }
  }
  return data;
}

}  // namespace pruv::util
