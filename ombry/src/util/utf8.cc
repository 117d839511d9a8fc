/*
 * Handles UTF-8 text around one strict decoder that rejects overlong forms, surrogates, values
 * above U+10FFFF and truncated sequences. step wraps the decoder so that each bad byte reads as
 * one U+FFFD and advances one byte. Counting, cutting, trimming and splitting are built on step.
 * valid, lossy and visible_controls call decode directly so that they can treat bad bytes their
 * own way. to_lower converts valid non-ASCII text through ICU and UTF-16, and falls back to
 * ASCII-only folding on invalid input or any ICU failure.
 */
#include "util/utf8.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdint>

namespace ombry::utf8 {

namespace {

// Decodes one scalar value at s[i]; returns its length, or 0 when the bytes
// there are not a valid sequence.
size_t decode(std::string_view s, size_t i, char32_t& out) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    out = c;
    return 1;
  }
  size_t len;
  char32_t cp;
  char32_t min;
  // 0xC0 and 0xC1 can only start overlong two-byte forms, and 0xF5 and above exceed U+10FFFF, so
  // they fall to the invalid branch, as do stray continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = b(i + k);
    // Each continuation byte must have the form 10xxxxxx.
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // min rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800. Surrogates and values
  // above U+10FFFF, such as those from F4 90 80 80, are rejected too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

// In this file it is only called with U+FFFD, which takes the three-byte branch.
void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

size_t step(std::string_view s, size_t i, char32_t& cp) {
  size_t n = decode(s, i, cp);
  // An invalid byte counts as one U+FFFD and advances one byte, so loops always make progress.
  if (n == 0) {
    cp = 0xFFFD;
    return 1;
  }
  return n;
}

}  // namespace

bool valid(std::string_view s) {
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = decode(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = decode(s, i, cp);
    // Each invalid byte gets its own replacement: a three-byte lead and one continuation cut off
    // at the end of the text give two U+FFFD.
    if (n == 0) {
      append(out, 0xFFFD);
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

size_t char_count(std::string_view s) {
  size_t count = 0;
  char32_t cp;
  for (size_t i = 0; i < s.size(); ++count) i += step(s, i, cp);
  return count;
}

std::string_view take_chars(std::string_view s, size_t n) {
  size_t i = 0;
  char32_t cp;
  // Cuts only at sequence boundaries, so a valid input gives a valid prefix.
  for (size_t k = 0; k < n && i < s.size(); ++k) i += step(s, i, cp);
  return s.substr(0, i);
}

// A fixed list of code points that does not consult ICU.
bool is_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim(std::string_view s) {
  size_t begin = 0;
  char32_t cp;
  while (begin < s.size()) {
    size_t n = step(s, begin, cp);
    // Invalid bytes read as U+FFFD, which is not space, so trimming stops at them and keeps them.
    if (!is_space(cp)) break;
    begin += n;
  }
  size_t end = begin;
  size_t last_non_space_end = begin;
  while (end < s.size()) {
    size_t n = step(s, end, cp);
    end += n;
    if (!is_space(cp)) last_non_space_end = end;
  }
  // Text that is all space leaves begin at the end and a length of 0, so the result is empty.
  return s.substr(begin, last_non_space_end - begin);
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  // npos means the scan is not inside a word.
  size_t start = std::string_view::npos;
  char32_t cp;
  while (i < s.size()) {
    size_t n = step(s, i, cp);
    if (is_space(cp)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string to_lower(std::string_view s) {
  auto ascii = [&] {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  };
  if (s.empty()) return {};
  bool all_ascii = true;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) all_ascii = false;
  // ICU runs only for valid text that has a non-ASCII byte; an empty string returns at once.
  if (all_ascii || !valid(s)) return ascii();

  UErrorCode status = U_ZERO_ERROR;
  int32_t ulen = 0;
  // A first call with a null buffer measures the needed length and reports
  // U_BUFFER_OVERFLOW_ERROR, which is expected here; status is reset before the real call.
  u_strFromUTF8(nullptr, 0, &ulen, s.data(), static_cast<int32_t>(s.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return ascii();
  std::u16string src(static_cast<size_t>(ulen), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(src.data(), ulen, nullptr, s.data(), static_cast<int32_t>(s.size()), &status);
  if (U_FAILURE(status)) return ascii();

  status = U_ZERO_ERROR;
  // The empty locale selects root casing rules. The length is measured again because lower-casing
  // can lengthen text: U+0130 becomes two UTF-16 units.
  int32_t llen = u_strToLower(nullptr, 0, src.data(), ulen, "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return ascii();
  std::u16string lower(static_cast<size_t>(llen), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(lower.data(), llen, src.data(), ulen, "", &status);
  if (U_FAILURE(status)) return ascii();

  status = U_ZERO_ERROR;
  int32_t olen = 0;
  u_strToUTF8(nullptr, 0, &olen, lower.data(), llen, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return ascii();
  std::string out(static_cast<size_t>(olen), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), olen, nullptr, lower.data(), llen, &status);
  if (U_FAILURE(status)) return ascii();
  return out;
}

std::string pad(std::string_view s, size_t width, bool right_align) {
  size_t n = char_count(s);
  // Width is counted in scalar values, not terminal columns, and longer text is returned
  // unchanged.
  if (n >= width) return std::string(s);
  std::string fill(width - n, ' ');
  return right_align ? fill + std::string(s) : std::string(s) + fill;
}

namespace {

// Characters that reorder the text around them on a terminal (embeddings,
// overrides, isolates and the directional marks), so that what is shown is
// not what is stored.
bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string visible_controls(std::string_view s, bool keep_line_feeds) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto hex = [&](std::string& out, uint32_t v, int digits) {
    // Writes digits from most significant to least: the value 0x1b with 2 digits gives "1b".
    for (int d = digits - 1; d >= 0; --d) out += kHex[(v >> (4 * d)) & 0xf];
  };
  std::string out;
  out.reserve(s.size());
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = decode(s, i, cp);
    if (n == 0) {
      // A byte that begins no valid sequence: shown by its value.
      out += "\\x";
      hex(out, static_cast<unsigned char>(s[i]), 2);
      n = 1;
    } else if ((cp < 0x20 && cp != '\t' && !(keep_line_feeds && cp == '\n')) || cp == 0x7f) {
      out += "\\x";
      hex(out, cp, 2);
    } else if ((cp >= 0x80 && cp <= 0x9f) || is_bidi_control(cp)) {
      out += "\\u";
      hex(out, cp, 4);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string excerpt(std::string_view s, size_t max_chars) {
  std::string_view head = take_chars(s, max_chars);
  // The prefix covers every byte only when s has at most max_chars scalar values; only then is the
  // ellipsis left off.
  if (head.size() == s.size()) return std::string(s);
  return std::string(head) + "\u2026";
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The separator goes only between pieces, so an empty vector gives "" and one piece gives that
    // piece.
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace ombry::utf8
