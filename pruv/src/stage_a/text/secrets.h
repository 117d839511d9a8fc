#pragma once
// Secret detection: vendor keys and tokens, JSON web tokens, PEM private-key
// blocks, values assigned to key-like names and whole-text random tokens.

#include <string>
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

// Text read from an image, with each vendor token that the reading split
// at word spaces written whole again.  A reading puts word spaces where a
// narrow glyph leaves a wide gap ("ghp_R8x2...cD5 fH7 jK2sX4aE") or
// around an underscore or a dash ("github _pat_11...", "xoxb- 2635..."),
// and some readings take the underscores of a prefix for spaces ("sk live
// 4eC3..."); a split token matches no token rule, and its pieces would
// stand in the record unmasked.  Pieces that follow the start of a token
// rule's prefix are joined only where the joined text then matches that
// rule across the gap, each piece after the prefix looks like part of a
// random token, and the token's value is random-looking.  Only the gaps
// inside a prefix may be joined with "_".
std::string join_split_tokens(std::string_view text);

// Text read from an image: the token rules' finds that a misread character
// inside a token hid ("ghp_R&x2...", "Y@aB" read for "Y0aB", "sk_Live_"),
// found with each such character taken for a letter.  Spans are byte
// offsets into `text`, sorted by start; tokens the rules find as read are
// not repeated.
std::vector<SecretHit> misread_token_secrets(std::string_view text);

// Text read from an image, with `hits` its secrets as the rules find them
// (sorted by start): adds misread_token_secrets that no hit overlaps, and
// widens each hit over the rest of its token, since a misread character
// inside a token ("@" read for "0") ends a rule's match, not the token, and
// a word space read inside it splits it.  Each hit then covers the rest of
// its run of non-space characters and the pieces after it, one space apart,
// that look like more of the token (up to 8): those holding a digit, an
// underscore or a dash, or a capital after their first character ("fG9hIZ",
// "FG", "7jK2sX4.aE"); a word of the sentence ends it.  Sorted by start.
void widen_for_misreads(std::string_view text, std::vector<SecretHit>& hits);

// Shannon entropy of the bytes, in bits per byte (0 for an empty string).
double shannon_entropy(std::string_view bytes);

}  // namespace pruv
