// The image road of Pipeline::classify: detect the MIME type, decode the
// image once (pixel-count limits apply before any pixel memory is taken),
// cast the metadata vote, then caption the image when enrichment is loaded.
#include "image/image.h"
#include "pipeline/pipeline.h"
#include "route/route.h"
#include "stage_a/image/image_heuristics.h"
#include "util/time.h"

namespace pruv {

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

void Pipeline::classify_image(std::string_view bytes, ItemState& state) const {
  state.is_image = true;
  state.mime = sniff_mime(bytes);

  auto decoded = image::decode(as_bytes(bytes));
  util::Stopwatch stage_a_timer;  // decoding itself counts only in the total
  if (!decoded) {
    state.signals.emplace_back("file_binary", 0.6f, Stage::AFile, "image_decode_failed");
    state.timing.stage_a += stage_a_timer.elapsed_ms();
    return;
  }

  ImageHeuristics h = image_heuristics(bytes, decoded->width, decoded->height, state.mime);
  for (Signal& s : h.signals) state.signals.push_back(std::move(s));
  state.timing.stage_a += stage_a_timer.elapsed_ms();

  // Enrichment comes last: its gate reads the entities that the recognised
  // text has added.
  enrich_image(*decoded, state);
}

}  // namespace pruv
