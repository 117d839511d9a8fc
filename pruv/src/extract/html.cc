// Visible text of HTML pages.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

#include "extract/extract.h"

namespace pruv {

namespace {

struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;

Code compile(const char* pattern) {
  int err = 0;
  PCRE2_SIZE off = 0;
  pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP,
                                &err, &off, nullptr);
  if (c) pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);
  return Code(c);
}

// Replaces every match, leftmost first and non-overlapping, with one space.
// Text that cannot be matched (a matcher failure) is returned unchanged.
std::string remove_elements(const pcre2_code* code, std::string text) {
  if (!code) return text;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  if (!md) return text;
  std::string out;
  PCRE2_SIZE pos = 0;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  bool failed = false;
  while (pos <= text.size()) {
    int rc = pcre2_match(code, subject, text.size(), pos, 0, md, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) {
      failed = true;
      break;
    }
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    out.append(text, pos, ov[0] - pos);
    out.push_back(' ');
    // The patterns never match the empty string, so the match ends past its start.
    pos = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
  }
  pcre2_match_data_free(md);
  if (failed) return text;
  if (pos < text.size()) out.append(text, pos, std::string::npos);
  return out;
}

}  // namespace

std::optional<std::string> html_text(std::string_view text) {
  static const Code script = compile(R"((?is)<script\b.*?</script>)");
  static const Code style = compile(R"((?is)<style\b.*?</style>)");
  std::string t = utf8_valid(text) ? std::string(text) : utf8_lossy(text);
  t = remove_elements(script.get(), std::move(t));
  t = remove_elements(style.get(), std::move(t));
  return normalize_extracted_text(strip_tags(t));
}

}  // namespace pruv
