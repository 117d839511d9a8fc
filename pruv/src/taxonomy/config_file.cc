#include "taxonomy/config_file.h"

#include <cstdio>
#include <memory>
#include <sys/stat.h>

#include "util/utf8.h"

namespace pruv {

std::optional<std::string> read_utf8_config(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return std::nullopt;
  std::string data;
  char buf[65536];
  for (;;) {
    std::size_t got = std::fread(buf, 1, sizeof buf, f.get());
    data.append(buf, got);
    if (got < sizeof buf) {
      if (std::ferror(f.get())) return std::nullopt;
      break;
    }
  }
  if (!utf8::is_valid(data)) return std::nullopt;
  return data;
}

}  // namespace pruv
