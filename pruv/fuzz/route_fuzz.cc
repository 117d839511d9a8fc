// Arbitrary bytes through routing and the HTML text path: every input gets a
// consistent route, and extracted text is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "extract/extract.h"
#include "route/route.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  pruv::FileRoute r = pruv::route_file(bytes);
  if (r.signals.size() > 1) std::abort();
  for (const pruv::Signal& s : r.signals) {
    if (s.stage != pruv::Stage::AFile) std::abort();
  }
  if (!r.mime && r.kind != pruv::FileKind::Binary) std::abort();
  if (r.kind == pruv::FileKind::Text && !pruv::utf8_valid(bytes)) std::abort();
  if ((r.kind == pruv::FileKind::Image || r.kind == pruv::FileKind::Text) && !r.signals.empty()) std::abort();
  if (auto text = pruv::html_text(pruv::utf8_lossy(bytes))) {
    if (!pruv::utf8_valid(*text)) std::abort();
  }
  return 0;
}
