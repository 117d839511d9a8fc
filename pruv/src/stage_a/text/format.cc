#include "stage_a/text/format.h"

#include <algorithm>
#include <bit>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define PRUV_FORMAT_SSE2 1
#endif

#include "stage_a/text/patterns.h"
#include "util/json.h"
#include "util/utf8.h"

namespace pruv {

namespace {

// How many bytes of `t` are `c`: sixteen compared at a time.
std::size_t count_byte(std::string_view t, char c) {
  const auto* b = reinterpret_cast<const unsigned char*>(t.data());
  const std::size_t n = t.size();
  std::size_t count = 0, i = 0;
#ifdef PRUV_FORMAT_SSE2
  const __m128i want = _mm_set1_epi8(c);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    count += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want)))));
  }
#endif
  for (; i < n; ++i) count += b[i] == static_cast<unsigned char>(c);
  return count;
}

}  // namespace

std::vector<std::string_view> text_lines(std::string_view t, std::size_t limit) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (lines.size() < limit) {
    std::size_t nl = t.find('\n', start);
    if (nl == std::string_view::npos) {
      if (start < t.size() || lines.empty()) lines.push_back(t.substr(start));
      break;
    }
    std::string_view line = t.substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
    if (start == t.size()) break;
  }
  return lines;
}

std::size_t line_count(std::string_view t) { return 1 + count_byte(t, '\n'); }

bool is_json_document(std::string_view t) {
  if (t.empty() || (t.front() != '{' && t.front() != '[')) return false;
  return json::is_valid(t);
}

std::vector<std::size_t> comma_counts(const std::vector<std::string_view>& lines) {
  std::vector<std::size_t> out;
  out.reserve(lines.size());
  for (std::string_view l : lines) out.push_back(static_cast<std::size_t>(std::count(l.begin(), l.end(), ',')));
  return out;
}

unsigned code_score(std::string_view t) {
  unsigned s = 0;
  if (CODE_KEYWORD_PATTERN->is_match(t)) ++s;
  // At least two matches (a match always holds one character, so the second
  // search starts where the first ended).
  if (auto first = CODE_LINE_END_PATTERN->find(t); first && CODE_LINE_END_PATTERN->find(t, first->end)) ++s;
  if (CODE_OPERATOR_PATTERN->is_match(t)) ++s;
  std::size_t start = 0;
  for (;;) {
    std::string_view rest = t.substr(start);
    if (rest.starts_with("    ") || rest.starts_with("\t")) {
      ++s;
      break;
    }
    std::size_t nl = t.find('\n', start);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return s;
}

bool looks_like_markdown(std::string_view t) {
  const bool fence = t.find("```") != std::string_view::npos;
  if (t.find('\n') == std::string_view::npos && !fence) return false;
  unsigned s = 0;
  if (MD_HEADING_PATTERN->is_match(t)) ++s;
  if (fence) ++s;
  if (MD_LINK_PATTERN->is_match(t)) ++s;
  if (auto first = BULLET_LINE_PATTERN->find(t); first && BULLET_LINE_PATTERN->find(t, first->end)) ++s;
  return s >= 2;
}

std::optional<FormatGuess> detect_format(std::string_view t) {
  if (t.empty()) return std::nullopt;
  const bool json = is_json_document(t);
  return detect_format(t, json, json ? 0 : code_score(t));
}

std::optional<FormatGuess> detect_format(std::string_view t, bool json, unsigned code) {
  if (t.empty()) return std::nullopt;
  if (json) return FormatGuess{"json", "format:json", 0.9f};

  const std::size_t k = YAML_KEY_LINE_PATTERN->count(t);
  const std::size_t lines = line_count(t);

  if (t.front() == '<') {
    std::string_view r = utf8::trim_end(t);
    if (!r.empty() && r.back() == '>' && t.find("</") != std::string_view::npos)
      return FormatGuess{"xml", "format:xml", 0.65f};
  }

  if (INI_HEADER_PATTERN->is_match(t)) {
    const std::size_t eq = count_byte(t, '=');
    if (k + eq >= 2) {
      if (t.find("= \"") != std::string_view::npos || t.find("[dependencies]") != std::string_view::npos ||
          t.find("[package]") != std::string_view::npos)
        return FormatGuess{"toml", "format:toml", 0.6f};
      return FormatGuess{"ini", "format:ini", 0.6f};
    }
  }

  if (k >= 3 && 2 * k >= lines && code <= 1) {
    const std::size_t p = YAML_PROSE_LINE_PATTERN->count(t);
    if (2 * p < k) return FormatGuess{"yaml", "format:yaml", 0.6f};
  }

  std::vector<std::string_view> first = text_lines(t, 10);
  if (first.size() >= 2) {
    std::vector<std::size_t> counts = comma_counts(first);
    if (counts[0] > 0 && std::all_of(counts.begin(), counts.end(), [&](std::size_t c) { return c == counts[0]; }))
      return FormatGuess{"csv", "format:csv", 0.6f};
  }
  return std::nullopt;
}

}  // namespace pruv
