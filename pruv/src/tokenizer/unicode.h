#pragma once
// Unicode helpers of the tokenizer: lossy UTF-8 stepping, character classes
// (ICU), per-character lowercasing and normalization forms.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/utf8.h"

namespace pruv::tokenizer::uni {

// UTF-8 stepping is pruv's shared one (util/utf8.h): next() decodes the
// scalar at byte `i` and advances `i`, giving U+FFFD for an invalid sequence
// and advancing past its maximal invalid subpart (at least one byte);
// append() writes a scalar (U+FFFD for surrogates and values above U+10FFFF).
using utf8::append;
using utf8::kReplacement;
using utf8::next;
// Length in bytes of the scalar starting at `i` in valid UTF-8.
inline std::size_t char_len(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }
std::size_t encoded_len(char32_t c);
// Replaces each maximal invalid subpart by U+FFFD.
inline std::string lossy(std::string_view bytes) { return utf8::decode_lossy(bytes); }

bool is_whitespace(char32_t c);    // Unicode White_Space
bool is_alphanumeric(char32_t c);  // Alphabetic or numeric (Nd, Nl, No)
bool is_word_char(char32_t c);     // alphanumeric, marks, connector punctuation
bool is_punctuation(char32_t c);   // general category P*
bool is_ascii_punctuation(char32_t c);
bool is_other(char32_t c);            // Cc, Cf, Cn, Co, Cs
bool is_mark_nonspacing(char32_t c);  // Mn
bool is_cjk(char32_t c);              // the CJK ideograph blocks BERT pads with spaces

// Full lowercase mapping of one character (no context, no locale).
void append_lowercase(std::string& out, char32_t c);

enum class Form : std::uint8_t { NFC, NFD, NFKC, NFKD };
// True when `c` starts a new normalization segment for `form`.
bool has_boundary_before(Form form, char32_t c);
// Normalizes a short segment of valid UTF-8.
std::string normalize(Form form, std::string_view s);
bool is_normalized(Form form, std::string_view s);

}  // namespace pruv::tokenizer::uni
