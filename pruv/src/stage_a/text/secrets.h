#pragma once
// Secret detection: vendor keys and tokens, JSON web tokens, PEM private-key
// blocks, values assigned to key-like names and whole-text random tokens.

#include <string_view>
#include <vector>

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

}  // namespace pruv
