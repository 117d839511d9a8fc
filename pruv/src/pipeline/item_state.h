#pragma once
// The per-item accumulator that the item flow, the text path and the image
// path write into, and the redaction of detected secrets.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fusion/fusion.h"
#include "fusion/signal.h"
#include "pii/entity.h"
#include "pipeline/record.h"
#include "stage_a/text/secret_hit.h"

namespace pruv {

struct ItemState {
  std::vector<Signal> signals;
  std::vector<std::string> text_tags;
  std::vector<std::string> extra_tags;
  std::vector<Provenance> provenance_extra;
  std::vector<Entity> entities;
  std::vector<SecretHit> secrets;
  std::vector<SecretHit> extracted_secrets;
  std::optional<std::string> extracted_text;
  std::optional<std::string> caption;
  std::optional<std::string> item_text;
  std::optional<Embedding> text_embedding;
  std::optional<Embedding> image_embedding;
  std::optional<std::string> mime;
  TimingMs timing;
  bool is_image = false;
};

// The mask that replaces a secret: its first four characters, "•••• [", the
// rule name and "]".
std::string secret_mask(std::string_view secret, std::string_view rule);

// `text` with every hit's span replaced by its mask.  Hits are sorted by
// start; hits that overlap are masked as one span (their union) under the
// first one's rule name; a hit that ends beyond the text is skipped.
std::string redact(std::string_view text, std::span<const SecretHit> hits);

// The preview of the redacted text, snippet(redact(text, hits)), without
// redacting more of the text than the preview's line needs.
std::string redacted_snippet(std::string_view text, std::span<const SecretHit> hits);

// An item's bytes as the decoders and extractors take them.
inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace pruv
