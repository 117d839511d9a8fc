#pragma once
// Unicode helpers of the tokenizer: lossy UTF-8 stepping, character classes
// (ICU), per-character lowercasing and normalization forms.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pruv::tokenizer::uni {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the scalar at byte `i` and advances `i`.  An invalid sequence gives
// U+FFFD and advances past its maximal invalid subpart (at least one byte).
char32_t next(std::string_view s, std::size_t& i);
// Length in bytes of the scalar starting at `i` in valid UTF-8.
inline std::size_t char_len(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}
void append(std::string& out, char32_t c);
std::size_t encoded_len(char32_t c);
// Replaces invalid sequences by U+FFFD.
std::string lossy(std::string_view bytes);

bool is_whitespace(char32_t c);     // Unicode White_Space
bool is_alphanumeric(char32_t c);   // Alphabetic or numeric (Nd, Nl, No)
bool is_word_char(char32_t c);      // alphanumeric, marks, connector punctuation
bool is_punctuation(char32_t c);    // general category P*
bool is_ascii_punctuation(char32_t c);
bool is_other(char32_t c);          // Cc, Cf, Cn, Co, Cs
bool is_mark_nonspacing(char32_t c);  // Mn
bool is_cjk(char32_t c);            // the CJK ideograph blocks BERT pads with spaces

// Full lowercase mapping of one character (no context, no locale).
void append_lowercase(std::string& out, char32_t c);

enum class Form : std::uint8_t { NFC, NFD, NFKC, NFKD };
// True when `c` starts a new normalization segment for `form`.
bool has_boundary_before(Form form, char32_t c);
// Normalizes a short segment of valid UTF-8.
std::string normalize(Form form, std::string_view s);
bool is_normalized(Form form, std::string_view s);

}  // namespace pruv::tokenizer::uni
