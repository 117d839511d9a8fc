#pragma once
// The fixed-score rule votes of Stage A for one text.

#include <string_view>
#include <vector>

#include "fusion/signal.h"
#include "stage_a/text/scan.h"

namespace pruv {

// Zero to eight A-text Signals, in a fixed order: best secret, URL, tracking
// number, one-time code, structured data, logs, code, markdown.  `weight` is
// 1.0 for typed, piped and document text and 0.5 for recognised text; scores
// of content rules are multiplied by it, scores of exact identifiers are not.
std::vector<Signal> stage_a_signals(std::string_view text, float weight);
// The same votes from the text's scan (scan_text(text)).
std::vector<Signal> stage_a_signals(std::string_view text, float weight, const TextScan& scan);

}  // namespace pruv
