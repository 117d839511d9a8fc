#pragma once
// Secret detection: vendor keys and tokens, JSON web tokens, PEM private-key
// blocks, values assigned to key-like names and whole-text random tokens.

#include <span>
#include <string_view>
#include <vector>

#include "regex/regex.h"
#include "stage_a/text/reading_repair.h"
#include "stage_a/text/secret_hit.h"

namespace pruv {

// Every secret found in `text` (untrimmed), sorted by start (stable: equal
// starts keep table order, then assignments).  Spans are byte offsets into
// `text`.  A private-key hit whose block is closed by its END line covers the
// whole block; an assigned value longer than 128 characters is covered to the
// end of its run of value characters.
std::vector<SecretHit> detect_secrets(std::string_view text);

// Shannon entropy of the bytes, in bits per byte (0 for an empty string).
double shannon_entropy(std::string_view bytes);

// One row of the secret rule table.
struct SecretRule {
  std::string_view name;
  const LazyRegex* pattern;
  std::string_view category = "api_key";
  double min_entropy = 0.0;  // a match below it is no secret; 0: no check
  float confidence = 0.97f;
};

// The secret rule table, in its order; the repair of readings runs its
// token rules on a reading's repaired forms.
std::span<const SecretRule> secret_rules();

// The evidence of a value that the rules ask for: an ASCII digit and an
// ASCII letter; and the characters of an assigned value.
bool has_ascii_digit_and_letter(std::string_view s);
bool is_secret_value_char(char c);

}  // namespace pruv
