#include "pii/pii.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "regex/regex.h"
#include "stage_a/text/patterns.h"
#include "stage_a/text/validators.h"
#include "stage_a/text/value_tags.h"
#include "util/utf8.h"

namespace pruv {
namespace {

const LazyRegex PII_CARD_PATTERN{R"re(\b(?:\d[ -]?){13,19}\b)re", "", digit_run_window("0123456789 -", 13, 13)};
const LazyRegex PII_SSN_PATTERN{R"re(\b\d{3}-\d{2}-\d{4}\b)re", "", digit_run_window("0123456789-", 9, 11)};
const LazyRegex PII_IBAN_PATTERN{R"re(\b[A-Z]{2}\d{2}[A-Z0-9]{10,30}\b)re", "",
                                 digit_run_window("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 2, 14)};
const LazyRegex PII_EMAIL_PATTERN{R"re([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})re",
                                  R"re([A-Za-z0-9._%+-]+(*SKIP)@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})re",
                                  kEmailWindow};
const LazyRegex PII_IP_PATTERN{R"re(\b(?:\d{1,3}\.){3}\d{1,3}\b)re", "",
                               MatchWindow{"0123456789.", false, true, ".", false, 3, 7}};
// \s is any White_Space character: the ASCII ones here, the others among
// the non-ASCII bytes.
const LazyRegex PII_PHONE_PATTERN{R"re(\+?\(?\d[\d\s().-]{6,17}\d)re", "",
                                  digit_run_window("0123456789().+- \t\n\v\f\r\x1c\x1d\x1e\x1f", 2, 8)};

constexpr std::string_view kBullet = "\xe2\x80\xa2";  // U+2022

std::string bullets(std::size_t n) {
  std::string out;
  out.reserve(n * kBullet.size());
  for (std::size_t i = 0; i < n; ++i) out += kBullet;
  return out;
}

// The last `n` characters (scalar values) of `s`.
std::string_view last_chars(std::string_view s, std::size_t n) {
  std::size_t i = s.size();
  while (n > 0 && i > 0) {
    --i;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    --n;
  }
  return s.substr(i);
}

std::string_view first_chars(std::string_view s, std::size_t n) { return utf8::first_scalars(s, n); }

// The accepted spans never overlap each other, so keeping them ordered by
// start lets each overlap test look at two neighbours only.  The matches of
// one detector never overlap each other either: a candidate is tested against
// the earlier detectors' spans, and each detector's spans are merged in when
// it is done.
struct Accepted {
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // (start, end)
  std::size_t merged = 0;                                  // spans[0, merged) are sorted and searched
  std::vector<Entity> entities;

  bool overlaps(std::size_t start, std::size_t end) const {
    const auto first = spans.begin();
    const auto last = spans.begin() + static_cast<std::ptrdiff_t>(merged);
    auto next =
        std::lower_bound(first, last, start, [](const auto& span, std::size_t pos) { return span.first < pos; });
    if (next != last && next->first < end) return true;
    if (next != first && start < std::prev(next)->second) return true;
    // An empty span inside nothing, or touching only: no overlap.
    return false;
  }

  void push(EntityType type, std::string masked, std::size_t start, std::size_t end) {
    spans.emplace_back(start, end);
    entities.push_back(Entity{type, start, end, std::move(masked)});
  }

  // The entities are kept ordered by start the same way (ties in the order
  // they were found), so that no sort of them all is needed at the end.
  void detector_done() {
    const auto mid = static_cast<std::ptrdiff_t>(merged);
    std::inplace_merge(spans.begin(), spans.begin() + mid, spans.end());
    merge_by_start(entities, static_cast<std::size_t>(mid));
    merged = spans.size();
  }
};

// The masked forms of the detectors' matches, or nothing where a match is
// not what its detector looks for.
using Masked = std::optional<std::string>;

Masked mask_card(std::string_view v) {
  std::string digits = ascii_digits(v);
  if (digits.size() < 13 || digits.size() > 19) return std::nullopt;
  if (!luhn_valid(digits)) return std::nullopt;
  return bullets(4) + " " + bullets(4) + " " + bullets(4) + " " + digits.substr(digits.size() - 4);
}

Masked mask_ssn(std::string_view v) { return bullets(3) + "-" + bullets(2) + "-" + std::string(last_chars(v, 4)); }

Masked mask_iban(std::string_view v) {
  if (!iban_valid(v)) return std::nullopt;
  return std::string(first_chars(v, 2)) + bullets(4) + std::string(last_chars(v, 4));
}

Masked mask_email(std::string_view v) {
  std::size_t dot = v.rfind('.');
  std::string masked = std::string(first_chars(v, 1)) + bullets(3) + "@" + bullets(3) + ".";
  if (dot != std::string_view::npos) masked += v.substr(dot + 1);
  return masked;
}

Masked mask_ip(std::string_view v) {
  if (!is_ipv4_address(v)) return std::nullopt;
  std::size_t d1 = v.find('.');
  std::size_t d2 = v.find('.', d1 + 1);
  return std::string(v.substr(0, d2)) + "." + bullets(3) + "." + bullets(3);
}

Masked mask_phone(std::string_view v) {
  std::string digits = ascii_digits(v);
  if (digits.size() < 7 || digits.size() > 15) return std::nullopt;
  if (DATE_VALUE_PATTERN->is_match(utf8::trim(v))) return std::nullopt;
  if (std::count(v.begin(), v.end(), '.') >= 2) return std::nullopt;
  return bullets(digits.size() - 2) + digits.substr(digits.size() - 2);
}

struct Detector {
  EntityType type;
  const LazyRegex* pattern;
  Masked (*mask)(std::string_view match);
  bool apart_from_digits;  // a match that a digit touches is part of a longer number
};

// In order of precedence: a match overlapping an earlier detector's entity is dropped.
constexpr Detector kDetectors[] = {
    {EntityType::CreditCard, &PII_CARD_PATTERN, mask_card, true},
    {EntityType::UsSsn, &PII_SSN_PATTERN, mask_ssn, false},
    {EntityType::Iban, &PII_IBAN_PATTERN, mask_iban, true},
    {EntityType::Email, &PII_EMAIL_PATTERN, mask_email, false},
    {EntityType::IpAddress, &PII_IP_PATTERN, mask_ip, true},
    {EntityType::Phone, &PII_PHONE_PATTERN, mask_phone, true},
};

}  // namespace

bool digit_adjacent(std::string_view text, std::size_t start, std::size_t end) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (start > 0 && start <= text.size() && digit(text[start - 1])) return true;
  if (end < text.size() && digit(text[end])) return true;
  return false;
}

std::vector<Entity> detect_pii(std::string_view text) {
  Accepted acc;
  for (const Detector& d : kDetectors) {
    for (const RegexSpan& m : (*d.pattern)->find_all_spans(text)) {
      if (acc.overlaps(m.start, m.end)) continue;
      if (d.apart_from_digits && digit_adjacent(text, m.start, m.end)) continue;
      Masked masked = d.mask(m.of(text));
      if (masked) acc.push(d.type, std::move(*masked), m.start, m.end);
    }
    acc.detector_done();
  }
  return std::move(acc.entities);
}

bool has_sensitive_pii(const std::vector<Entity>& entities) {
  return std::any_of(entities.begin(), entities.end(), [](const Entity& e) {
    switch (e.type) {
      case EntityType::Iban:
      case EntityType::Email:
      case EntityType::Phone:
      case EntityType::UsSsn:
      case EntityType::CreditCard:
        return true;
      default:
        return false;
    }
  });
}

}  // namespace pruv
