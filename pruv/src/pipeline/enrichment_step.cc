// The enrichment step of the image path: the sensitivity gate, the caption
// with its secrets redacted before it is stored anywhere, and the object
// names as extra tags.  A failure or a skip becomes a provenance note.
#include <algorithm>

#include "pii/pii.h"
#include "pipeline/pipeline.h"
#include "stage_a/text/secrets.h"
#include "stage_b/florence2/florence.h"
#include "util/time.h"

namespace pruv {

namespace {

// An item holding a secret or sensitive personal data is never shown to the
// enrichment model (an IP address alone does not count).
bool sensitive(const std::vector<Entity>& entities) {
  const bool secret =
      std::any_of(entities.begin(), entities.end(), [](const Entity& e) { return e.type == EntityType::Secret; });
  return secret || has_sensitive_pii(entities);
}

}  // namespace

void Pipeline::enrich_image(const image::Image& decoded, ItemState& state) const {
  if (!enrichment) return;
  if (sensitive(state.entities)) {
    state.provenance_extra.emplace_back(Stage::BImage, "enrichment_skipped:sensitive", 0.0f);
    return;
  }

  util::Stopwatch timer;
  auto result = enrichment->describe(decoded, options.enrich_detail, options.enrich_objects);
  if (!result) {
    state.provenance_extra.emplace_back(Stage::BImage, "enrichment_error:" + result.error(), 0.0f);
  } else {
    if (!result->caption.empty()) {
      // The caption's secret hits serve this redaction only: they join
      // neither the item's secrets nor its entities.
      std::string caption = redact(result->caption, detect_secrets(result->caption));
      if (state.extracted_text) {
        *state.extracted_text += "\n\n";
        *state.extracted_text += caption;
      } else {
        state.extracted_text = caption;
      }
      state.caption = std::move(caption);
      state.provenance_extra.emplace_back(Stage::BImage, "florence_caption", 0.0f);
    }
    for (std::string& name : result->objects) state.extra_tags.push_back(std::move(name));
  }
  state.timing.enrichment = timer.elapsed_ms();
}

}  // namespace pruv
