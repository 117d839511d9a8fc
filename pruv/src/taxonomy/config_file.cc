#include "taxonomy/config_file.h"

#include <cstdio>
#include <memory>
#include <vector>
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

json::Status read_config_record(const json::Decoder& dec, const json::Value& v,
                                std::string_view expected, std::initializer_list<json::Field> fields) {
  std::vector<json::Field> all(fields.begin(), fields.end());
  if (v.kind == json::Kind::Object) {
    // Each key the record does not name becomes a field without a reader, so
    // that its second occurrence is refused like a known key's.
    for (const json::Member& m : v.members) {
      bool known = false;
      for (const json::Field& f : all) {
        if (f.key == m.key) {
          known = true;
          break;
        }
      }
      if (!known) all.push_back(json::Field{m.key, false, {}});
    }
  }
  return json::read_object(dec, v, expected, all);
}

}  // namespace pruv
