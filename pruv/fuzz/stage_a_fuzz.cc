// Arbitrary bytes through the regex layer and every Stage A text rule: no
// crash, and every reported span lies inside the text on character
// boundaries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pii/pii.h"
#include "regex/regex.h"
#include "stage_a/text/secrets.h"
#include "stage_a/text/signals.h"
#include "stage_a/text/value_tags.h"
#include "util/utf8.h"

namespace {

bool boundary(std::string_view s, std::size_t i) {
  return i == 0 || i == s.size() || (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80);
}

void check_span(std::string_view s, std::size_t start, std::size_t end) {
  if (start > end || end > s.size()) std::abort();
  if (!boundary(s, start) || !boundary(s, end)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    // A pattern (up to the first NUL byte) and a text after it.
    std::size_t nul = in.find('\0');
    std::string_view pattern = in.substr(0, nul);
    std::string_view raw = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
    if (pattern.size() > 1024) return 0;
    auto re = pruv::Regex::compile(pattern);
    if (!re) return 0;
    (void)re->find_all(raw);
    const std::string decoded = pruv::utf8::decode_lossy(raw);
    std::string_view text = decoded;
    for (const auto& m : re->find_all(text)) {
      check_span(text, m.start, m.end);
      for (const auto& g : m.groups)
        if (g) check_span(text, g->start, g->end);
    }
    (void)re->replace_all(text, "<$1>");
    (void)re->split(text);
    return 0;
  }
  // Raw bytes must not crash anything; spans are checked on the decoded
  // text, where character boundaries are well defined.
  (void)pruv::stage_a_signals(in, 0.5f);
  (void)pruv::detect_secrets(in);
  (void)pruv::detect_pii(in);
  const std::string decoded = pruv::utf8::decode_lossy(in);
  std::string_view text = decoded;
  (void)pruv::stage_a_signals(text, 1.0f);
  for (const auto& h : pruv::detect_secrets(text)) check_span(text, h.start, h.end);
  (void)pruv::text_tags(text);
  (void)pruv::is_single_value_entity(text);
  std::size_t last = 0;
  for (const auto& e : pruv::detect_pii(text)) {
    check_span(text, e.start, e.end);
    if (e.start < last) std::abort();
    last = e.start;
  }
  return 0;
}
