#include "taxonomy/config_file.h"

#include <cstdio>
#include <memory>
#include <vector>
#include <sys/stat.h>

#include "util/files.h"
#include "util/utf8.h"

namespace pruv {

namespace {
// Far beyond any hand-written taxonomy or rule file.
constexpr std::uint64_t kMaxConfigBytes = std::uint64_t{64} << 20;
}  // namespace

std::optional<std::string> read_utf8_config(const std::filesystem::path& path) {
  auto data = files::read_file(path, kMaxConfigBytes);
  if (!data || !utf8::is_valid(*data)) return std::nullopt;
  return std::move(*data);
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
