// Arbitrary bytes as a pattern and a text (split at the first NUL byte): a
// pattern either fails to compile with an error of its own (never one of the
// layer's internal errors) or compiles within the state limit, and "matches
// anywhere" (the engine under a work limit that grows with the pattern, and
// the state-set matcher where it meets it or the limit would not bound the
// engine, on the pattern without the ends that match empty anywhere) and the
// state-set matcher alone, with the steps it keeps, then answer as the
// search of the whole pattern does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "regex/regex.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string_view pattern = input.substr(0, cut);
  const std::string_view text = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  if (pattern.size() > 256 || text.size() > 4096) return 0;
  auto re = pruv::Regex::compile(pattern);
  if (!re) {
    if (re.error().empty() || re.error().starts_with("internal error")) std::abort();
    return 0;
  }
  if (re->program_states() > pruv::kRegexStateLimit) std::abort();
  // Keep each run short: the program times the text bounds the work.
  if (re->program_states() * (text.size() + 1) > 50'000'000) return 0;
  // Around invalid bytes the engine takes the end of a well-formed stretch
  // for an end of the text in places, where the state-set matcher keeps to
  // the dialect's very end: there "matches anywhere" answers as either.
  const bool search = re->is_match(text);
  const bool linear = re->matches_anywhere_linear(text);
  if (pruv::utf8::is_valid(text) ? linear != search : linear != re->find_linear(text).has_value()) std::abort();
  const bool anywhere = re->matches_anywhere(text);
  if (anywhere != search && anywhere != linear) std::abort();
  return 0;
}
