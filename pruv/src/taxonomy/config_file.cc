#include "taxonomy/config_file.h"

#include <cstdint>
#include <utility>

#include "platform/files.h"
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

}  // namespace pruv
