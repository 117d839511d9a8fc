#include "pipeline/item_state.h"

#include <algorithm>

#include "pipeline/pipeline.h"
#include "util/utf8.h"

namespace pruv {

std::string secret_mask(std::string_view secret, std::string_view rule) {
  std::string out(utf8::first_scalars(secret, 4));
  out += "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 [";
  out += rule;
  out += "]";
  return out;
}

namespace {

// Walks `text` as redaction rewrites it, handing `sink` each piece in order:
// a stretch of the text as it is, or a mask.  A sink that returns true stops
// the walk.
template <class Sink>
void walk_redacted(std::string_view text, std::span<const SecretHit> hits, Sink&& sink) {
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
    if (sink(text.substr(cursor, first.start - cursor))) return;
    if (sink(std::string_view(secret_mask(text.substr(first.start, end - first.start), first.rule)))) return;
    cursor = end;
  }
  sink(text.substr(cursor));
}

}  // namespace

std::string redact(std::string_view text, std::span<const SecretHit> hits) {
  if (hits.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  walk_redacted(text, hits, [&](std::string_view piece) {
    out.append(piece);
    return false;
  });
  return out;
}

std::string redacted_snippet(std::string_view text, std::span<const SecretHit> hits) {
  // The redacted text is built only up to the end of its first line that is
  // not blank: the preview comes from that line.
  std::string out;
  std::size_t line_start = 0;
  bool found = false;
  walk_redacted(text, hits, [&](std::string_view piece) {
    while (!piece.empty()) {
      const std::size_t nl = piece.find('\n');
      const std::size_t take = nl == std::string_view::npos ? piece.size() : nl + 1;
      out.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (nl == std::string_view::npos) break;
      const std::size_t line_end = out.size() - 1;
      if (!utf8::trim(std::string_view(out).substr(line_start, line_end - line_start)).empty()) {
        found = true;
        return true;
      }
      line_start = out.size();
    }
    return false;
  });
  if (found) out.pop_back();
  return snippet(out);
}

}  // namespace pruv
