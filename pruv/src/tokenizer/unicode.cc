/*
 * Classifies and transforms single Unicode scalars for the tokenizer. ASCII input is answered with
 * plain comparisons, and everything else goes to ICU character properties, lowercasing and
 * Normalizer2. The normalization functions look up one of four ICU normalizers by Form. When none
 * can be obtained they fall back: the input comes back unchanged, counts as normalized, or every
 * character counts as a boundary. The functions share no mutable state and can be called in any
 * order.
 */
#include "tokenizer/unicode.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <utility>

namespace pruv::tokenizer::uni {

// Byte count of the UTF-8 encoding, e.g. U+00E9 gives 2, U+20AC gives 3 and U+1F600 gives 4. Any
// value from 0x10000 upward, including ones above U+10FFFF, gives 4.
std::size_t encoded_len(char32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  return 4;
}

bool is_whitespace(char32_t c) {
  // In ASCII the whitespace set is space plus 0x09..0x0D (tab, line feed, vertical tab, form feed,
  // carriage return); larger values use ICU's White_Space property.
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

static bool is_numeric_category(std::int8_t t) {
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) {
  // OR-ing 0x20 folds an ASCII capital onto its lowercase letter, e.g. 'G' (0x47) becomes 'g'
  // (0x67). Non-letters never land in a..z this way: '@' becomes '`' and '[' becomes '{'.
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
         is_numeric_category(u_charType(static_cast<UChar32>(c)));
}

bool is_word_char(char32_t c) {
  if (c < 0x80) return c == '_' || is_alphanumeric(c);
  // Zero-width non-joiner and zero-width joiner count as part of a word.
  if (c == 0x200C || c == 0x200D) return true;
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  std::int8_t t = u_charType(static_cast<UChar32>(c));
  // Beyond Alphabetic, only marks (Mn, Me, Mc), decimal digits and connector punctuation qualify,
  // so Nl and No characters that are not Alphabetic are not word characters here.
  return t == U_NON_SPACING_MARK || t == U_ENCLOSING_MARK || t == U_COMBINING_SPACING_MARK ||
         t == U_DECIMAL_DIGIT_NUMBER || t == U_CONNECTOR_PUNCTUATION;
}

bool is_ascii_punctuation(char32_t c) {
  // The four inclusive ranges cover every printable ASCII byte that is not a letter, a digit or
  // space, e.g. '!' (0x21), ':' (0x3A), '[' (0x5B), '{' (0x7B).
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

bool is_punctuation(char32_t c) {
  if (c < 0x80) {
    // ASCII symbols such as $ + < = > ^ ` | ~ are not in the P categories.
    switch (c) {
      case '$':
      case '+':
      case '<':
      case '=':
      case '>':
      case '^':
      case '`':
      case '|':
      case '~':
        return false;
      default:
        // With the symbols above excluded, for example '-' and '!' return true while '+' returns
        // false.
        return is_ascii_punctuation(c);
    }
  }
  // For non-ASCII, ICU's u_ispunct answers whether the general category is one of the P
  // categories.
  return u_ispunct(static_cast<UChar32>(c));
}

bool is_other(char32_t c) {
  std::int8_t t = u_charType(static_cast<UChar32>(c));
  // Unassigned code points (Cn) count as "other" too, so anything ICU does not know falls into
  // this class.
  return t == U_CONTROL_CHAR || t == U_FORMAT_CHAR || t == U_UNASSIGNED || t == U_PRIVATE_USE_CHAR || t == U_SURROGATE;
}

bool is_mark_nonspacing(char32_t c) {
  // Skips the ICU lookup for everything below U+0300, where the Combining Diacritical Marks block
  // begins.
  if (c < 0x300) return false;
  return u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK;
}

bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// ASCII is lowercased inline; other characters go through ICU's full mapping, which can yield more
// than one character.
void append_lowercase(std::string& out, char32_t c) {
  if (c < 0x80) {
    // ASCII capitals shift by 32, e.g. 'A' (0x41) becomes 'a' (0x61); every other ASCII byte is
    // written as is.
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    return;
  }
  UChar src[2];
  int32_t src_len = 0;
  // Encodes c as one UTF-16 unit or a surrogate pair, which is why src holds two units; the UNSAFE
  // form does no validity check.
  U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(c));
  UChar dst[8];
  UErrorCode err = U_ZERO_ERROR;
  // u_strToLower returns the length the result needs, even when that exceeds the 8 units of dst.
  int32_t n = u_strToLower(dst, 8, src, src_len, "", &err);
  // On error, or when the mapping would not fit, falls back to ICU's simple one-to-one lowercase
  // of the character.
  if (U_FAILURE(err) || n > 8) {
    append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
    return;
  }
  for (int32_t k = 0; k < n;) {
    UChar32 cp;
    // Decodes the UTF-16 result back into scalars, advancing k by one unit or by two for a
    // surrogate pair.
    U16_NEXT(dst, k, n, cp);
    append(out, static_cast<char32_t>(cp));
  }
}

// Looks up the ICU getter for `form` in the table. ICU owns the returned instance, so it is never
// freed here. An unmatched form or a getter error gives nullptr.
static const icu::Normalizer2* instance(Form form) {
  using Getter = const icu::Normalizer2* (*)(UErrorCode&);
  static constexpr std::pair<Form, Getter> kInstances[] = {
      {Form::NFC, &icu::Normalizer2::getNFCInstance},
      {Form::NFD, &icu::Normalizer2::getNFDInstance},
      {Form::NFKC, &icu::Normalizer2::getNFKCInstance},
      {Form::NFKD, &icu::Normalizer2::getNFKDInstance},
  };
  for (const auto& [f, get] : kInstances) {
    if (f != form) continue;
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* n = get(err);
    return U_SUCCESS(err) ? n : nullptr;
  }
  return nullptr;
}

bool has_boundary_before(Form form, char32_t c) {
  const icu::Normalizer2* n = instance(form);
  // Without a normalizer every character is treated as starting a new segment.
  return n == nullptr || n->hasBoundaryBefore(static_cast<UChar32>(c));
}

std::string normalize(Form form, std::string_view s) {
  const icu::Normalizer2* n = instance(form);
  // When no normalizer is available, and on any ICU failure below, the input is returned
  // unchanged.
  if (n == nullptr) return std::string(s);
  UErrorCode err = U_ZERO_ERROR;
  icu::UnicodeString src = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  icu::UnicodeString dst = n->normalize(src, err);
  if (U_FAILURE(err)) return std::string(s);
  std::string out;
  dst.toUTF8String(out);
  return out;
}

bool is_normalized(Form form, std::string_view s) {
  const icu::Normalizer2* n = instance(form);
  if (n == nullptr) return true;
  bool ascii = true;
  for (unsigned char ch : s)
    if (ch >= 0x80) {
      ascii = false;
      break;
    }
  // Pure ASCII is unchanged by all four forms, so it skips the UTF-16 conversion and ICU check.
  if (ascii) return true;
  UErrorCode err = U_ZERO_ERROR;
  icu::UnicodeString src = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  bool ok = n->isNormalized(src, err);
  // An ICU error counts as not normalized, even when `ok` was set.
  return U_SUCCESS(err) && ok;
}

}  // namespace pruv::tokenizer::uni
