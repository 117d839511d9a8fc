/*
 * Decides what a short text is as a whole (value tags) and what a longer text contains (in-text
 * tags). The one-argument value_tags trims the text, runs scan_text once and passes the scan to
 * the two-argument form. That form tests the trimmed text against regex patterns and check-digit
 * validators in a fixed order and appends each tag through push_unique_tag, so the output follows
 * test order and holds no duplicates. A few early results (url, date, isbn, json, code) gate later
 * tags. text_tags appends the in-text tags to the same vector, and is_single_value_entity checks
 * one-line text against the kSingleValueTags list.
 */
#include "stage_a/text/value_tags.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "stage_a/text/format.h"
#include "stage_a/text/secrets.h"
#include "stage_a/text/validators.h"
#include "util/utf8.h"

namespace pruv {
namespace {

// Searched linearly by is_single_value_tag. Tags such as "url", "json", "code" and "secret" are
// absent, so they alone never make a text a single value.
constexpr std::array<std::string_view, 17> kSingleValueTags{
    "ip",    "geo",   "otp",   "vin",    "path",    "uuid",     "date",        "iban",       "isbn",
    "email", "phone", "color", "crypto", "version", "tracking", "mac-address", "credit-card"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A decimal number: optional "-", ASCII digits, optional "." and digits.
bool parse_decimal(std::string_view s, double& out) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  std::size_t int_start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  // At least one integer digit is required, so ".5", "-" and "" fail.
  if (i == int_start) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t frac = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    // A dot must be followed by a digit, so "1." fails.
    if (i == frac) return false;
  }
  // Any trailing byte fails, e.g. "1.5x". Only the fully checked shape reaches strtod, which needs
  // a NUL-terminated copy because a string_view has no terminator.
  if (i != s.size()) return false;
  out = std::strtod(std::string(s).c_str(), nullptr);
  return true;
}

bool geo_ok(std::string_view t) {
  // Requires a dot somewhere in the text, so a pair of plain integers is never tagged geo.
  if (t.find('.') == std::string_view::npos) return false;
  auto m = GEO_VALUE_PATTERN->find(t);
  if (!m) return false;
  auto lat_span = m->group(1), lon_span = m->group(2);
  if (!lat_span || !lon_span) return false;
  double lat = 0, lon = 0;
  if (!parse_decimal(lat_span->of(t), lat) || !parse_decimal(lon_span->of(t), lon)) return false;
  // The bounds are inclusive: latitude 90 and longitude -180 pass, and latitude 90.5 fails.
  return std::abs(lat) <= 90.0 && std::abs(lon) <= 180.0;
}

bool card_digits_ok(std::string_view s) {
  // Separators are dropped and only the digits are counted. There must be 13 to 19 of them, and
  // they must pass Luhn.
  std::string d = ascii_digits(s);
  return d.size() >= 13 && d.size() <= 19 && luhn_valid(d);
}

}  // namespace

bool is_ipv4_address(std::string_view s) {
  int parts = 0;
  std::size_t i = 0;
  for (;;) {
    std::size_t start = i;
    unsigned v = 0;
    while (i < s.size() && is_digit(s[i]) && i - start < 4) v = v * 10 + static_cast<unsigned>(s[i++] - '0');
    std::size_t len = i - start;
    if (len == 0 || len > 3 || v > 255 || (len > 1 && s[start] == '0')) return false;
    ++parts;
    // After the fourth part the text must end, so "1.2.3.4.5" fails.
    if (parts == 4) return i == s.size();
    if (i >= s.size() || s[i] != '.') return false;
    ++i;
  }
}

bool is_ip_address(std::string_view s) {
  if (is_ipv4_address(s)) return true;
  if (s.size() < 2 || s.find(':') == std::string_view::npos) return false;
  // IPv6: groups of 1-4 hex digits; one "::" at most; an IPv4 tail counts as
  // two groups.
  std::size_t groups = 0;
  bool compressed = false;
  std::size_t i = 0;
  // A leading "::" starts the text compressed. The text "::" alone is accepted at once.
  if (s.starts_with("::")) {
    compressed = true;
    i = 2;
    if (i == s.size()) return true;
  } else if (s.front() == ':') {
    return false;
  }
  for (;;) {
    std::size_t start = i;
    while (i < s.size() && is_hex(s[i]) && i - start < 5) ++i;
    std::size_t len = i - start;
    if (i < s.size() && s[i] == '.') {
      // IPv4 tail: the rest of the text.
      if (!is_ipv4_address(s.substr(start))) return false;
      groups += 2;
      break;
    }
    if (len == 0 || len > 4) return false;
    ++groups;
    if (i == s.size()) break;
    if (s[i] != ':') return false;
    ++i;
    if (i < s.size() && s[i] == ':') {
      // A second "::" fails.
      if (compressed) return false;
      compressed = true;
      ++i;
      if (i == s.size()) break;
    } else if (i == s.size()) {
      return false;  // a single trailing colon
    }
  }
  // With "::" at most 7 written groups are allowed, since at least one group is elided. Without it
  // there must be exactly 8, as in "1:2:3:4:5:6:7:8".
  return compressed ? groups <= 7 : groups == 8;
}

bool is_single_value_tag(std::string_view tag) {
  return std::find(kSingleValueTags.begin(), kSingleValueTags.end(), tag) != kSingleValueTags.end();
}

void push_unique_tag(std::string_view tag, std::vector<std::string>& tags) {
  // The scan is linear, and the first insertion keeps its place.
  if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.emplace_back(tag);
}

std::vector<std::pair<std::string_view, std::size_t>> language_scores(const std::vector<CodeLanguage>& languages,
                                                                      std::string_view text) {
  std::vector<std::pair<std::string_view, std::size_t>> out;
  out.reserve(languages.size());
  for (const CodeLanguage& lang : languages) {
    std::size_t n = 0;
    // Each marker counts once, however many times it matches.
    for (const Regex& m : lang.markers)
      if (m.is_match(text)) ++n;
    out.emplace_back(lang.name, n);
  }
  return out;
}

std::vector<std::string> value_tags(std::string_view text) {
  // Blank text returns before scan_text runs.
  if (utf8::trim(text).empty()) return {};
  return value_tags(text, scan_text(text));
}

std::vector<std::string> value_tags(std::string_view text, const TextScan& scan) {
  std::vector<std::string> tags;
  const std::string_view t = utf8::trim(text);
  if (t.empty()) return tags;
  auto add = [&](std::string_view tag) { push_unique_tag(tag, tags); };

  const bool url = scan.url_value;
  // A URL value suppresses the "path" tag further down.
  if (url) add("url");
  if (EMAIL_VALUE_PATTERN->is_match(t)) add("email");
  const bool date = DATE_VALUE_PATTERN->is_match(t);
  const bool isbn = isbn_valid(t);
  // IP is tested before phone, so an IP address is never also tagged phone.
  if (is_ip_address(t)) {
    add("ip");
  } else if (PHONE_VALUE_PATTERN->is_match(t)) {
    std::size_t d = count_ascii_digits(t);
    // The phone tag needs 7 to 15 digits. Text that also reads as a date or a valid ISBN is not
    // tagged phone.
    if (d >= 7 && d <= 15 && !date && !isbn) add("phone");
  }
  if (HEX_COLOR_PATTERN->is_match(t)) add("color");
  const bool json = scan.json;
  if (json) add("json");
  if (!scan.secrets.empty()) add("secret");
  if (!url && (WINDOWS_PATH_PATTERN->is_match(t) || UNIX_PATH_PATTERN->is_match(t))) add("path");
  if (scan.markdown) add("markdown");
  const unsigned score = scan.code;
  // Code needs a scan score of at least 2, and JSON text is never tagged code.
  const bool code = !json && score >= 2;
  if (code) add("code");
  // A detected format of kind "json" is skipped here, leaving that tag to scan.json alone.
  if (const auto& g = scan.format; g && g->kind != "json") add(g->kind);
  if (UUID_PATTERN->is_match(t)) add("uuid");
  if (VERSION_PATTERN->is_match(t)) add("version");
  if (date) add("date");
  if (geo_ok(t)) add("geo");
  if (ETH_ADDRESS_PATTERN->is_match(t) || BITCOIN_ADDRESS_PATTERN->is_match(t)) add("crypto");
  if (iban_valid(t)) add("iban");
  if (scan.ups || scan.usps || scan.tracking_context) add("tracking");
  if (scan.otp_code || scan.otp_context) add("otp");
  if (MAC_ADDRESS_PATTERN->is_match(t)) add("mac-address");
  if (VIN_PATTERN->is_match(t)) {
    // The VIN pattern alone is not enough: the text must also hold an uppercase A-Z letter and a
    // digit.
    bool letter = std::any_of(t.begin(), t.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    bool digit = std::any_of(t.begin(), t.end(), is_digit);
    if (letter && digit) add("vin");
  }
  if (CARD_VALUE_PATTERN->is_match(t) && card_digits_ok(t)) add("credit-card");
  if (isbn) add("isbn");
  if (JWT_PATTERN->is_match(t)) add("jwt");

  // The language rule.
  const std::size_t threshold = code ? 2 : 3;
  auto scores = language_scores(code_languages(), t);
  // The stable sort orders by descending score and keeps catalog order among ties. The leader must
  // strictly beat the runner-up. For example, scores {3, 3} add no language, and {3, 1} add the
  // first one (when threshold is 3).
  std::stable_sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (!scores.empty() && scores[0].second >= threshold && (scores.size() < 2 || scores[0].second > scores[1].second))
    add(scores[0].first);
  return tags;
}

std::vector<std::string> text_tags(std::string_view text) {
  // The value tags come first. In-text tags that repeat them are not added again.
  std::vector<std::string> tags = value_tags(text);
  add_in_text_tags(text, tags);
  return tags;
}

void add_in_text_tags(std::string_view text, std::vector<std::string>& tags) {
  const std::string_view t = utf8::trim(text);
  if (t.empty()) return;

  if (CHECKBOX_LINE_PATTERN->count(t) >= 2 || TODO_LINE_PATTERN->is_match(t)) push_unique_tag("todo", tags);
  if (HTTP_URL_IN_TEXT_PATTERN->is_match(t)) push_unique_tag("url", tags);
  // An e-mail address outside every URL: the pieces of the text between the
  // URLs are searched one by one.  An address holds no white space and the
  // ends of a piece read like the white space a URL would be replaced with,
  // so this is the search of the text with every URL blanked out.
  // The URLs are found in one pass over the text (a search of its own for
  // each would read a long run of URLs again for every one of them).
  {
    bool email = false;
    std::size_t last = 0;
    for (const RegexSpan& url : ANY_URL_PATTERN->find_all_spans(t)) {
      email = EMAIL_IN_TEXT_PATTERN->is_match(t.substr(last, url.start - last));
      if (email) break;
      last = url.end;
    }
    // When the loop breaks, email is already true and the tail is not searched. Otherwise the tail
    // after the last URL is searched, which is the whole text when there is no URL.
    if (email || EMAIL_IN_TEXT_PATTERN->is_match(t.substr(last))) push_unique_tag("email", tags);
  }
  for (const RegexSpan& m : IBAN_IN_TEXT_PATTERN->find_all_spans(t)) {
    // The first IBAN candidate that passes the check digits adds the tag. Candidates that fail are
    // skipped.
    if (iban_valid(m.of(t))) {
      push_unique_tag("iban", tags);
      break;
    }
  }
  if (PHONE_IN_TEXT_PATTERN->is_match(t)) push_unique_tag("phone", tags);
  for (const RegexSpan& m : CARD_IN_TEXT_PATTERN->find_all_spans(t)) {
    // As with IBANs, the first candidate with 13 to 19 Luhn-valid digits adds the tag.
    if (card_digits_ok(m.of(t))) {
      push_unique_tag("credit-card", tags);
      break;
    }
  }
}

bool is_single_value_entity(std::string_view text) {
  // Checked before value_tags so that multi-line text is never scanned.
  if (text.find('\n') != std::string_view::npos) return false;
  return is_single_value_entity(text, value_tags(text));
}

bool is_single_value_entity(std::string_view text, const std::vector<std::string>& value_tags) {
  // Checked again because the caller supplies the tags directly.
  if (text.find('\n') != std::string_view::npos) return false;
  return std::any_of(value_tags.begin(), value_tags.end(), [](const std::string& t) { return is_single_value_tag(t); });
}

}  // namespace pruv
