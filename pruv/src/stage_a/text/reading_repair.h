#pragma once
// The repair of readings: text read from an image as the secret rules see
// it.  An engine confuses characters (lookalike letters and digits, marks
// read for letters, dashes), loses or adds word spaces and separators, and
// wraps a token over lines; each repair below undoes one such confusion
// where the evidence of a token holds, and adds or widens the rules' finds
// (a rules' find is cleared only as words run together, on evidence that
// random values hardly give).  The text a record keeps is the reading;
// repairs decide spans.  The relaxations and their measured cost on both
// sides are tabled in reading_repair.cc.

#include <string>
#include <string_view>
#include <vector>

#include "stage_a/text/secret_hit.h"

namespace pruv {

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

}  // namespace pruv
