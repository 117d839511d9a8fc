/*
 * UTF-8 helpers share one scalar decoder, decode_at, which checks the lead byte and then each
 * continuation byte against its allowed range, so overlongs, surrogates and values above U+10FFFF
 * fail at the first bad byte. valid_run_end walks runs of good bytes with an eight-byte ASCII fast
 * path and serves both validation and lossy decoding. next, scalar_length and visible_controls
 * call the decoder directly. Counting and boundary functions only test whether a byte is a
 * continuation byte (10xxxxxx), so on invalid input their results follow the raw bytes, not
 * decoded scalars.
 */
#include "util/utf8.h"

#include <cstdint>

namespace pruv::utf8 {

namespace {

inline unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// Decodes one scalar at `i`.  Returns the number of bytes of the scalar when
// valid (and sets `out`), or 0 with `bad` set to the length of the maximal
// invalid subpart.
inline std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out, std::size_t& bad) {
  const unsigned char b0 = byte_at(s, i);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  // Lead bytes 0x80..0xC1 and 0xF5..0xFF take the final branch: continuation bytes, overlong
  // two-byte leads and leads past U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // Narrowing the second byte's range rejects overlong three-byte forms after E0 and surrogates
    // after ED. The same narrowing below rejects overlong four-byte forms after F0 and values
    // above U+10FFFF after F4.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    // Running off the end makes the bytes seen so far the invalid subpart: a trailing E2 82 gives
    // bad = 2.
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const unsigned char b = byte_at(s, i + k);
    const unsigned char l = (k == 1) ? lo : 0x80;
    const unsigned char h = (k == 1) ? hi : 0xBF;
    // The out-of-range byte is not part of the subpart, so the caller decodes it afresh: E2 41
    // gives bad = 1 and the A survives.
    if (b < l || b > h) {
      bad = k;
      return 0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  out = cp;
  return need + 1;
}

// End of the run of well-formed UTF-8 that starts at byte `i`.
std::size_t valid_run_end(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  while (i < n) {
    // ASCII fast path, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      // The eight bytes are copied into a word instead of read through a cast. Any byte with its
      // top bit set stops the fast path, and the byte-wise loop takes over.
      __builtin_memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (byte_at(s, i) < 0x80) {
      ++i;
      continue;
    }
    char32_t c;
    std::size_t bad = 0;
    const std::size_t len = decode_at(s, i, c, bad);
    // The run ends at the first invalid byte, and i is left on that byte.
    if (len == 0) break;
    i += len;
  }
  return i;
}

}  // namespace

bool is_valid(std::string_view s) { return valid_run_end(s, 0) == s.size(); }

char32_t next(std::string_view s, std::size_t& i) {
  char32_t c = kReplacement;
  std::size_t bad = 0;
  const std::size_t len = decode_at(s, i, c, bad);
  if (len == 0) {
    // On failure bad is at least 1, so every call advances and loops over next() always end.
    i += bad;
    return kReplacement;
  }
  i += len;
  return c;
}

std::size_t scalar_length(std::string_view s, std::size_t i) {
  char32_t c;
  std::size_t bad = 0;
  return decode_at(s, i, c, bad);
}

void append(std::string& out, char32_t c) {
  // Surrogates and out-of-range values become U+FFFD before the length is chosen, so the four-byte
  // branch only sees 0x10000..0x10FFFF.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(char32_t c) {
  std::string out;
  append(out, c);
  return out;
}

std::string decode_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (true) {
    const std::size_t end = valid_run_end(s, i);
    out.append(s.substr(i, end - i));
    if (end == s.size()) break;
    // Each stop of valid_run_end is one invalid subpart: one U+FFFD is written, and next() skips
    // exactly the bytes decode_at reported as bad.
    append(out, kReplacement);
    i = end;
    next(s, i);  // past the maximal invalid subpart
  }
  return out;
}

std::string visible_controls(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto escape = [](std::string& out, std::string_view prefix, unsigned v) {
    out += prefix;
    out += kHex[(v >> 4) & 0xF];
    out += kHex[v & 0xF];
  };
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    std::size_t bad = 0;
    const std::size_t len = decode_at(s, i, c, bad);
    if (len == 0) {
      // Each byte of an invalid subpart is escaped on its own, so E2 41 gives \xe2 followed by the
      // A as text.
      for (std::size_t k = 0; k < bad; ++k) escape(out, "\\x", byte_at(s, i + k));
      i += bad;
      continue;
    }
    if ((c < 0x20 && c != '\t') || c == 0x7F)
      escape(out, "\\x", static_cast<unsigned>(c));
    else if (c >= 0x80 && c <= 0x9F)
      escape(out, "\\u00", static_cast<unsigned>(c));
    else
      out.append(s, i, len);
    i += len;
  }
  return out;
}

std::size_t count_scalars(std::string_view s) {
  std::size_t n = 0;
  for (char ch : s)
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  return n;
}

bool is_char_boundary(std::string_view s, std::size_t i) {
  if (i == 0 || i == s.size()) return true;
  if (i > s.size()) return false;
  // Only the byte at i is checked, not whether a scalar decodes there.
  return (byte_at(s, i) & 0xC0) != 0x80;
}

std::size_t floor_char_boundary(std::string_view s, std::size_t i) {
  if (i >= s.size()) return s.size();
  while (i > 0 && !is_char_boundary(s, i)) --i;
  return i;
}

std::size_t ceil_char_boundary(std::string_view s, std::size_t i) {
  if (i >= s.size()) return s.size();
  while (i < s.size() && !is_char_boundary(s, i)) ++i;
  return i;
}

std::size_t byte_offset_of_scalar(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((byte_at(s, i) & 0xC0) != 0x80) {
      // Returns the offset of the non-continuation byte with index n, counting from 0: on "ab", n
      // = 0 gives 0 and n = 2 gives 2, which is s.size().
      if (count == n) return i;
      ++count;
    }
  }
  return s.size();
}

std::string_view first_scalars(std::string_view s, std::size_t n) { return s.substr(0, byte_offset_of_scalar(s, n)); }

bool is_white_space(char32_t c) {
  // At or below 0x20, only the space and tab..carriage return (0x09..0x0D) qualify.
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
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

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    const char32_t c = next(s, j);
    // Trimming stops at the first non-White_Space scalar, and at invalid bytes, which decode as
    // U+FFFD.
    if (!is_white_space(c) || (c == kReplacement)) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (byte_at(s, start) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t j = start;
    const char32_t c = next(s, j);
    // If decoding from that start does not end exactly at end, the tail is not one well-formed
    // scalar, and trimming stops there.
    if (j != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace pruv::utf8
