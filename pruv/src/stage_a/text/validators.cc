#include "stage_a/text/validators.h"

#include <optional>

#include "stage_a/text/patterns.h"
#include "util/utf8.h"

namespace pruv {
namespace {

// `text` without White_Space characters (and without the bytes in `drop`);
// nothing when more than `limit` bytes would remain (no valid value is that
// long, and long texts are common inputs).
std::optional<std::string> strip(std::string_view text, std::string_view drop, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    char32_t c = utf8::next(text, i);
    if (utf8::is_white_space(c)) continue;
    if (c < 0x80 && drop.find(static_cast<char>(c)) != std::string_view::npos) continue;
    out.append(text.substr(start, i - start));
    if (out.size() > limit) return std::nullopt;
  }
  return out;
}

// An IBAN is at most 34 characters; its two check digits may be digits of
// another script (up to 4 bytes each).
constexpr std::size_t kIbanMaxBytes = 34 + 2 * 3;
// "ISBN" and 13 characters.
constexpr std::size_t kIsbnMaxBytes = 17;

}  // namespace

std::string ascii_digits(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out.push_back(c);
  return out;
}

std::size_t count_ascii_digits(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if (c >= '0' && c <= '9') ++n;
  return n;
}

bool iban_valid(std::string_view text) {
  std::optional<std::string> stripped = strip(text, "", kIbanMaxBytes);
  if (!stripped) return false;
  const std::string& s = *stripped;
  if (!IBAN_SHAPE_PATTERN->is_match(s)) return false;
  // The shape guarantees at least four characters: two letters and two \d
  // (which may be digits of another script, several bytes long).
  std::size_t head = 0;
  for (int k = 0; k < 4; ++k) {
    utf8::next(s, head);
  }
  std::string r = s.substr(head) + s.substr(0, head);
  unsigned m = 0;
  for (char c : r) {
    if (c >= '0' && c <= '9') {
      m = (10 * m + static_cast<unsigned>(c - '0')) % 97;
    } else if (c >= 'A' && c <= 'Z') {
      m = (100 * m + static_cast<unsigned>(c - 'A' + 10)) % 97;
    } else {
      return false;
    }
  }
  return m == 1;
}

bool isbn_valid(std::string_view text) {
  std::optional<std::string> stripped = strip(text, "-", kIsbnMaxBytes);
  if (!stripped) return false;
  std::string_view v = *stripped;
  if (v.starts_with("ISBN") || v.starts_with("isbn") || v.starts_with("Isbn")) v.remove_prefix(4);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (v.size() == 10) {
    int sum = 0;
    for (std::size_t k = 0; k < 10; ++k) {
      char c = v[k];
      int val;
      if (digit(c))
        val = c - '0';
      else if (k == 9 && (c == 'X' || c == 'x'))
        val = 10;
      else
        return false;
      sum += val * static_cast<int>(10 - k);
    }
    return sum % 11 == 0;
  }
  if (v.size() == 13) {
    if (!(v.starts_with("978") || v.starts_with("979"))) return false;
    int sum = 0;
    for (std::size_t k = 0; k < 13; ++k) {
      if (!digit(v[k])) return false;
      sum += (v[k] - '0') * (k % 2 == 0 ? 1 : 3);
    }
    return sum % 10 == 0;
  }
  return false;
}

bool luhn_valid(std::string_view digits) {
  int sum = 0;
  bool dbl = false;
  for (std::size_t k = digits.size(); k-- > 0;) {
    char c = digits[k];
    if (c < '0' || c > '9') return false;
    int d = c - '0';
    if (dbl) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    dbl = !dbl;
  }
  return sum % 10 == 0;
}

}  // namespace pruv
