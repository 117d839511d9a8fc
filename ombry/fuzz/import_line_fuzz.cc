// Feeds arbitrary bytes to the NDJSON import decoder the way `import` reads
// them: split at line feeds, each line trimmed, blank lines skipped.  Checks
// that a decoded line has non-blank content, that valid UTF-8 input only
// yields valid UTF-8 fields and that an error's message stays short.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/write/import_line.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const bool valid_input = ombry::utf8::valid(rest);
  while (true) {
    size_t nl = rest.find('\n');
    std::string_view line = ombry::utf8::trim(rest.substr(0, nl));
    if (!line.empty()) {
      auto got = ombry::decode_import_line(line);
      if (got && *got) {
        const ombry::ImportLine& l = **got;
        if (ombry::utf8::trim(l.content).empty()) std::abort();
        if (valid_input) {
          if (!ombry::utf8::valid(l.content)) std::abort();
          for (const auto& t : l.tags) {
            if (!ombry::utf8::valid(t)) std::abort();
          }
          if (l.title && !ombry::utf8::valid(*l.title)) std::abort();
          if (l.note && !ombry::utf8::valid(*l.note)) std::abort();
        }
      } else if (!got) {
        // A message quotes at most a short excerpt of the line.
        size_t n = got.error().base_message().size();
        if (n == 0 || n > 4 * (ombry::kMaxImportErrorChars + 64)) std::abort();
      }
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return 0;
}
