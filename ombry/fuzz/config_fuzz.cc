// Feeds arbitrary bytes to the "config.json" decoder of the delete
// guardrail.  Checks that white space after the object never changes the
// outcome and that a text with a byte-order mark never grants anything.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "safety/guardrail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto got = ombry::safety::parse_config(text);
  auto padded = ombry::safety::parse_config(std::string(text) + " \n\t");
  if (got.has_value() != padded.has_value()) std::abort();
  if (got && (got->allow_delete != padded->allow_delete || got->allow_purge != padded->allow_purge)) {
    std::abort();
  }
  if (text.starts_with("\xEF\xBB\xBF") && got) std::abort();
  return 0;
}
