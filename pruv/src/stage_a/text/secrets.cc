/*
 * Finds secrets in three passes over one text: each row of the rule table in order, then key-like
 * assignments whose value does not start inside an earlier hit, and, only when neither found
 * anything, the whole trimmed text as one random token. Private-key matches are stretched over
 * their PEM block before they are kept.
 */
#include "stage_a/text/secrets.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "stage_a/text/patterns.h"
#include "stage_a/text/validators.h"
#include "util/utf8.h"

namespace pruv {
namespace {

constexpr SecretRule kSecretRules[] = {
    {"aws_access_key", &AWS_ACCESS_KEY_PATTERN},
    {"github_token", &GITHUB_TOKEN_PATTERN},
    {"gitlab_pat", &GITLAB_PAT_PATTERN},
    {"slack_token", &SLACK_TOKEN_PATTERN},
    {"stripe_key", &STRIPE_KEY_PATTERN},
    {"google_api_key", &GOOGLE_API_KEY_PATTERN},
    {"anthropic_key", &ANTHROPIC_KEY_PATTERN},
    {"openai_key", &OPENAI_KEY_PATTERN},
    {"npm_token", &NPM_TOKEN_PATTERN},
    {"sendgrid_key", &SENDGRID_KEY_PATTERN},
    {"twilio_key", &TWILIO_KEY_PATTERN},
    {"jwt", &JWT_PATTERN, "secret_other", 3.0},
    {"private_key_pem", &PRIVATE_KEY_PEM_PATTERN, "secret_other"},
};

// Extends each private-key BEGIN line over its block when the next END line
// comes before the next BEGIN line.
void extend_pem_blocks(std::string_view text, std::vector<RegexSpan>& begins) {
  if (begins.empty()) return;
  const std::vector<RegexSpan> ends = PRIVATE_KEY_PEM_END_PATTERN->find_all_spans(text);
  for (std::size_t i = 0; i < begins.size(); ++i) {
    // Finds the first END match that starts at or after this BEGIN match's end; lower_bound needs
    // the END spans sorted by start.
    auto e = std::lower_bound(ends.begin(), ends.end(), begins[i].end,
                              [](const RegexSpan& s, std::size_t pos) { return s.start < pos; });
    if (e == ends.end()) continue;
    // If the next BEGIN comes before that END, this BEGIN keeps only its own match, and the later
    // BEGIN may claim the same END on its own turn.
    if (i + 1 < begins.size() && begins[i + 1].start < e->start) continue;
    begins[i].end = e->end;
  }
}

}  // namespace

std::span<const SecretRule> secret_rules() { return kSecretRules; }

bool has_ascii_digit_and_letter(std::string_view s) {
  bool digit = false, letter = false;
  for (char c : s) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
      letter = true;
  }
  return digit && letter;
}

bool is_secret_value_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=' || c == '_' || c == '.' || c == '-';
}

// Sums -p·log2(p) over the byte frequencies; for example "aabb" gives 1.0, and eight distinct
// bytes give 3.0.
double shannon_entropy(std::string_view bytes) {
  if (bytes.empty()) return 0.0;
  std::array<std::size_t, 256> counts{};
  for (char c : bytes) ++counts[static_cast<unsigned char>(c)];
  const double n = static_cast<double>(bytes.size());
  double h = 0.0;
  for (std::size_t c : counts) {
    if (c == 0) continue;
    double p = static_cast<double>(c) / n;
    h -= p * std::log2(p);
  }
  return h;
}

std::vector<SecretHit> detect_secrets(std::string_view text) {
  std::vector<SecretHit> hits;
  for (const SecretRule& rule : kSecretRules) {
    std::vector<RegexSpan> spans = (*rule.pattern)->find_all_spans(text);
    if (rule.pattern == &PRIVATE_KEY_PEM_PATTERN) extend_pem_blocks(text, spans);
    for (const RegexSpan& m : spans) {
      // Only the jwt row sets a floor (3.0); a match below it is dropped, and rows with 0 skip the
      // entropy check.
      if (rule.min_entropy > 0.0 && shannon_entropy(m.of(text)) < rule.min_entropy) continue;
      hits.push_back(SecretHit{rule.name, rule.category, m.start, m.end, rule.confidence});
    }
  }

  // The rule hits ordered by start, with the largest end among each prefix,
  // answer "does some hit contain this offset" in logarithmic time.
  std::vector<std::pair<std::size_t, std::size_t>> rule_spans;
  for (const SecretHit& h : hits) rule_spans.emplace_back(h.start, h.end);
  std::sort(rule_spans.begin(), rule_spans.end());
  std::vector<std::size_t> max_end(rule_spans.size());
  for (std::size_t i = 0; i < rule_spans.size(); ++i)
    max_end[i] = std::max(rule_spans[i].second, i ? max_end[i - 1] : 0);
  // Assignment values are found left to right, so every earlier one starts
  // before the next: only the largest end so far matters.
  std::size_t assigned_max_end = 0;
  auto inside_a_hit = [&](std::size_t pos) {
    // upper_bound with the largest end finds the first span starting after pos. The prefix maximum
    // before it exceeds pos only if some span starting at or before pos ends after it. For
    // example, with (5,20),(10,12) and pos 15, max_end is 20 > 15, so pos is inside.
    auto it = std::upper_bound(rule_spans.begin(), rule_spans.end(), std::make_pair(pos, static_cast<std::size_t>(-1)));
    if (it != rule_spans.begin() && max_end[static_cast<std::size_t>(it - rule_spans.begin()) - 1] > pos) return true;
    return assigned_max_end > pos;
  };

  for (const RegexMatch& m : ASSIGNED_SECRET_PATTERN->find_all(text)) {
    auto g = m.group(2);
    if (!g) continue;
    std::string_view value = g->of(text);
    if (!has_ascii_digit_and_letter(value)) continue;
    // A value needs more than 3.3 bits per byte; "abc123" has six distinct bytes, log2(6) ≈ 2.58,
    // so it is dropped.
    if (!(shannon_entropy(value) > 3.3)) continue;
    // Only the value's start is tested, so a value that merely overlaps the end of an earlier hit
    // is still kept.
    if (inside_a_hit(g->start)) continue;
    // A value cut at 128 characters still covers the rest of its run.
    std::size_t end = g->end;
    while (end < text.size() && is_secret_value_char(text[end])) ++end;
    hits.push_back(SecretHit{"assigned_secret", "api_key", g->start, end, 0.95f});
    assigned_max_end = std::max(assigned_max_end, end);
  }

  // The whole-text token test runs only when no rule and no assignment found anything.
  if (hits.empty()) {
    std::string_view t = utf8::trim(text);
    if (t.empty()) return hits;
    // The start offset of the trimmed view within text, so the hit spans the token without its
    // surrounding white space.
    const std::size_t s = static_cast<std::size_t>(t.data() - text.data());
    // Entropy above 3.7 needs at least 13 distinct bytes, since log2(12) ≈ 3.58 and log2(13) ≈
    // 3.70. UUIDs, Ethereum and Bitcoin addresses, UPS tracking numbers and valid IBANs are
    // excluded even when random-looking.
    if (TOKEN_VALUE_PATTERN->is_match(t) && has_ascii_digit_and_letter(t) && shannon_entropy(t) > 3.7 &&
        !UUID_PATTERN->is_match(t) && !ETH_ADDRESS_PATTERN->is_match(t) && !BITCOIN_ADDRESS_PATTERN->is_match(t) &&
        !UPS_TRACKING_PATTERN->is_match(t) && !iban_valid(t)) {
      hits.push_back(SecretHit{"high_entropy_token", "secret_other", s, s + t.size(), 0.9f});
    }
    return hits;
  }
  // Rule hits were added in table order and assignments after them; a stable sort keeps that order
  // among equal starts.
  std::stable_sort(hits.begin(), hits.end(), [](const SecretHit& a, const SecretHit& b) { return a.start < b.start; });
  return hits;
}

}  // namespace pruv
