/*
 * Skips and decodes JSON by byte offset in text assumed to be valid, so the loops only look for
 * the bytes that end each value and never check the grammar. skip_value walks nested containers by
 * bracket depth and jumps over strings, so brackets inside strings do not count. read_string
 * decodes escapes and joins surrogate pairs. Each function returns the offset just past what it
 * consumed, or the text's size when it runs off the end.
 */
#include "tokenizer/json_scan.h"

#include <algorithm>

#include "tokenizer/unicode.h"
#include "util/json_escape.h"

namespace pruv::tokenizer::scan {

std::size_t skip_ws(std::string_view t, std::size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\r' || t[i] == '\t')) ++i;
  return i;
}

static std::size_t skip_string(std::string_view t, std::size_t i) {
  ++i;
  while (i < t.size()) {
    char c = t[i];
    if (c == '"') return i + 1;
    // A backslash also skips the byte after it, so an escaped quote does not end the string.
    i += c == '\\' ? 2 : 1;
  }
  return t.size();
}

std::size_t skip_value(std::string_view t, std::size_t i) {
  if (i >= t.size()) return t.size();
  char c = t[i];
  if (c == '"') return skip_string(t, i);
  if (c == '{' || c == '[') {
    // The opening bracket itself raises depth to 1. Both bracket kinds share one counter, which
    // works because the text is valid and so properly nested.
    int depth = 0;
    while (i < t.size()) {
      char d = t[i];
      if (d == '"') {
        i = skip_string(t, i);
        continue;
      }
      if (d == '{' || d == '[') ++depth;
      if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return t.size();
  }
  // Numbers, true, false and null end at the first separator or whitespace byte.
  while (i < t.size()) {
    char d = t[i];
    if (d == ',' || d == '}' || d == ']' || d == ' ' || d == '\n' || d == '\r' || d == '\t') break;
    ++i;
  }
  return i;
}

static int hex4(std::string_view t, std::size_t i) {
  if (i + 4 > t.size()) return -1;
  int v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    char c = t[k];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

std::size_t read_string(std::string_view t, std::size_t i, std::string& out) {
  out.clear();
  ++i;
  while (i < t.size()) {
    std::size_t run = i;
    while (i < t.size() && t[i] != '"' && t[i] != '\\') ++i;
    out.append(t.substr(run, i - run));
    if (i >= t.size()) break;
    if (t[i] == '"') return i + 1;
    // Escape sequence.
    if (i + 1 >= t.size()) break;
    char e = t[i + 1];
    i += 2;
    if (e == 'u') {
      int cp = hex4(t, i);
      // Bad hex digits give U+FFFD and move past the backslash and 'u' only, so the following
      // bytes are read as plain text.
      if (cp < 0) {
        uni::append(out, uni::kReplacement);
        continue;
      }
      i += 4;
      char32_t c = static_cast<char32_t>(cp);
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 <= t.size() && t[i] == '\\' && t[i + 1] == 'u') {
        int lo = hex4(t, i + 2);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          c = 0x10000 + ((static_cast<char32_t>(cp) - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
          i += 6;
        }
      }
      uni::append(out, c);  // lone surrogates become U+FFFD
    } else {
      // A letter not in the short-escape table is kept as it is.
      const json::ShortEscape* esc = std::ranges::find(json::kShortEscapes, e, &json::ShortEscape::letter);
      out.push_back(esc != std::ranges::end(json::kShortEscapes) ? esc->c : e);
    }
  }
  return t.size();
}

}  // namespace pruv::tokenizer::scan
