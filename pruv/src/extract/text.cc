// UTF-8 helpers, tag stripping and the clean-up shared by every extractor.

#include <unicode/uchar.h>

#include <string>

#include "extract/extract.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace pruv {

bool utf8_valid(std::string_view bytes) { return utf8::is_valid(bytes); }

std::string utf8_lossy(std::string_view bytes) { return utf8::decode_lossy(bytes); }

bool is_alphanumeric(char32_t c) {
  // ASCII is decided without ICU: '_' and '-' do not count. Above it, 'é' counts through
  // Alphabetic and '²' counts as category No.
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
  // The state is never reset at the end, so an unclosed "<" drops everything after it; a stray ">"
  // outside a tag is dropped as well.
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
  // Entities are decoded after stripping, so "&lt;b&gt;" survives as the literal text "<b>".
  replace_all(out, {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}});
  return out;
}

// Leading blank lines are skipped through the started flag; after that, prev_blank lets only one
// blank line through in a row.
std::optional<std::string> normalize_extracted_text(std::string_view text) {
  std::string gathered;
  bool started = false;
  bool prev_blank = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    line = utf8::trim_end(line);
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
    // The check follows the append, so the text may run one line past the limit; the minus one
    // leaves out the line feed just added.
    if (gathered.size() - 1 > kExtractedTextLimit) break;
  }
  std::string_view g = gathered;
  g = utf8::trim(g);
  std::size_t alnum = 0;
  for (std::size_t i = 0; i < g.size();) {
    if (is_alphanumeric(utf8::next(g, i))) ++alnum;
  }
  // Letters and digits are counted after the trim; "abc 1234" has 7 and so gives nothing.
  if (alnum < 8) return std::nullopt;
  return std::string(g);
}

bool is_office_text_part(std::string_view name) {
  if (name == "word/document.xml" || name == "xl/sharedStrings.xml") return true;
  // The prefix test also accepts a bare "ppt/slides/slide.xml".
  return name.starts_with("ppt/slides/slide") && name.ends_with(".xml");
}

}  // namespace pruv
