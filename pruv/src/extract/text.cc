// UTF-8 helpers, tag stripping and the clean-up shared by every extractor.

#include <unicode/uchar.h>

#include <string>

#include "extract/extract.h"

namespace pruv {

namespace {

// Length of the well-formed sequence at s[i], or the length of the maximal
// ill-formed subpart (at least 1) negated.
int utf8_step(std::string_view s, std::size_t i, char32_t* cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  int need;
  unsigned char lo = 0x80, hi = 0xbf;
  char32_t v;
  if (c >= 0xc2 && c <= 0xdf) {
    need = 1;
    v = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    need = 2;
    v = c & 0x0f;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    need = 3;
    v = c & 0x07;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    if (i + static_cast<std::size_t>(k) >= s.size()) return -k;
    unsigned char d = b(i + static_cast<std::size_t>(k));
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xbf;
    if (d < l || d > h) return -k;
    v = (v << 6) | (d & 0x3f);
  }
  *cp = v;
  return need + 1;
}

// Code points of valid UTF-8 text (invalid bytes read as U+FFFD).
template <typename F>
void for_each_char(std::string_view s, F f) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0xfffd;
    int n = utf8_step(s, i, &cp);
    std::size_t len = static_cast<std::size_t>(n > 0 ? n : -n);
    f(cp, i, len);
    i += len;
  }
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  std::size_t pos = 0;
  bool any = false;
  while (true) {
    std::size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    any = true;
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  if (!any) return;
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

// Byte length of s without its trailing white space.
std::size_t trimmed_end(std::string_view s) {
  std::size_t end = 0;
  for_each_char(s, [&](char32_t c, std::size_t at, std::size_t len) {
    if (!is_white_space(c)) end = at + len;
  });
  return end;
}

std::size_t trimmed_start(std::string_view s) {
  std::size_t start = s.size();
  bool found = false;
  for_each_char(s, [&](char32_t c, std::size_t at, std::size_t) {
    if (!found && !is_white_space(c)) {
      start = at;
      found = true;
    }
  });
  return start;
}

}  // namespace

bool utf8_valid(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp;
    int n = utf8_step(bytes, i, &cp);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp;
    int n = utf8_step(bytes, i, &cp);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out.append("\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  UChar32 u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  int8_t t = u_charType(u);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string strip_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_tag = false;
  // "<" and ">" are single bytes that never occur inside a multi-byte
  // sequence, so a byte walk treats every character alike.
  for (char ch : text) {
    if (ch == '<') {
      in_tag = true;
    } else if (ch == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out.push_back(ch);
    }
  }
  replace_all(out, "&amp;", "&");
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&#39;", "'");
  replace_all(out, "&nbsp;", " ");
  return out;
}

std::optional<std::string> normalize_extracted_text(std::string_view text) {
  std::string gathered;
  bool started = false;
  bool prev_blank = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    line = line.substr(0, trimmed_end(line));
    bool blank = line.empty();
    if (!started) {
      if (blank) {
        prev_blank = true;
        continue;
      }
      started = true;
    }
    if (blank && prev_blank) continue;
    prev_blank = blank;
    gathered.append(line);
    gathered.push_back('\n');
    if (gathered.size() - 1 > kExtractedTextLimit) break;
  }
  std::string_view g = gathered;
  g = g.substr(0, trimmed_end(g));
  g = g.substr(trimmed_start(g));
  std::size_t alnum = 0;
  for_each_char(g, [&](char32_t c, std::size_t, std::size_t) {
    if (is_alphanumeric(c)) ++alnum;
  });
  if (alnum < 8) return std::nullopt;
  return std::string(g);
}

bool is_office_text_part(std::string_view name) {
  if (name == "word/document.xml" || name == "xl/sharedStrings.xml") return true;
  return name.starts_with("ppt/slides/slide") && name.ends_with(".xml");
}

}  // namespace pruv
