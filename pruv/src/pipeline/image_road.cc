// The image road of Pipeline::classify: detect the MIME type, decode the
// image once (pixel-count limits apply before any pixel memory is taken; a
// large JPEG is decoded at a reduced scale), cast the metadata vote.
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

  // A large JPEG comes out at a reduced scale; the heuristics judge the size
  // the image really has.
  auto decoded = image::decode_with_size(as_bytes(bytes));
  util::Stopwatch stage_a_timer;  // decoding itself counts only in the total
  if (!decoded) {
    state.signals.emplace_back("file_binary", 0.6f, Stage::AFile, "image_decode_failed");
    state.timing.stage_a += stage_a_timer.elapsed_ms();
    return;
  }

  ImageHeuristics h = image_heuristics(bytes, decoded->source.width, decoded->source.height, state.mime);
  for (Signal& s : h.signals) state.signals.push_back(std::move(s));
  state.timing.stage_a += stage_a_timer.elapsed_ms();
}

}  // namespace pruv
