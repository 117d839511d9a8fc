#include "pipeline/item_state.h"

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
  for (const SecretHit& h : hits) {
    if (h.end > text.size() || h.start < cursor || h.start > h.end) continue;
    out.append(text.substr(cursor, h.start - cursor));
    out += secret_mask(text.substr(h.start, h.end - h.start), h.rule);
    cursor = h.end;
  }
  out.append(text.substr(cursor));
  return out;
}

}  // namespace pruv
