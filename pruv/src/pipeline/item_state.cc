#include "pipeline/item_state.h"

#include <algorithm>

#include "util/utf8.h"

namespace pruv {

std::string secret_mask(std::string_view secret, std::string_view rule) {
  std::string out(utf8::first_scalars(secret, 4));
  out += "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 [";
  out += rule;
  out += "]";
  return out;
}

std::string redact(std::string_view text, std::span<const SecretHit> hits) {
  if (hits.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < hits.size();) {
    const SecretHit& first = hits[i++];
    if (first.end > text.size() || first.start < cursor || first.start > first.end) continue;
    // Hits that start inside the span so far join it: the mask covers their
    // union, so no part of a later secret stays readable.
    std::size_t end = first.end;
    for (; i < hits.size() && hits[i].start < end; ++i) {
      if (hits[i].end <= text.size()) end = std::max(end, hits[i].end);
    }
    out.append(text.substr(cursor, first.start - cursor));
    out += secret_mask(text.substr(first.start, end - first.start), first.rule);
    cursor = end;
  }
  out.append(text.substr(cursor));
  return out;
}

}  // namespace pruv
