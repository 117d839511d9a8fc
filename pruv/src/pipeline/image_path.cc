// The image path of Pipeline::classify: detect the MIME type, decode the
// image once (pixel-count limits apply before any pixel memory is taken; a
// large JPEG is decoded at a reduced scale), cast the metadata vote, then run
// the model stages on the decoded image: OCR (its text takes the text path at
// half weight), the image classifier, and enrichment last.
#include "image/image.h"
#include "ocr/ocr.h"
#include "pipeline/pipeline.h"
#include "route/route.h"
#include "stage_a/image/image_heuristics.h"
#include "stage_a/text/secrets.h"
#include "stage_b/image/image_classifier.h"
#include "util/time.h"
#include "util/utf8.h"

namespace pruv {

void Pipeline::classify_image(std::string_view bytes, ItemState& state) const {
  state.is_image = true;
  state.mime = sniff_mime(bytes);

  // A large JPEG comes out at a reduced scale; the heuristics judge the size
  // the image really has.
  auto decoded = image::decode_with_size(as_bytes(bytes));
  util::Stopwatch stage_a_timer;  // decoding itself counts only in the total
  if (!decoded) {
    state.signals.emplace_back("file_binary", 0.6f, Stage::AFile, "image_decode_failed");
    // The decode failure is the one vote; a decoder that could not be opened
    // is said in a note beside it.
    if (auto why = image::decoder_unavailable(as_bytes(bytes)))
      state.provenance_extra.emplace_back(Stage::AImage, "image_decode_error:" + *why, 0.0f);
    state.timing.stage_a += stage_a_timer.elapsed_ms();
    return;
  }

  ImageHeuristics h = image_heuristics(bytes, decoded->source.width, decoded->source.height, state.mime);
  for (Signal& s : h.signals) state.signals.push_back(std::move(s));
  // A module that cannot be opened is said in the item's record.
  if (auto why = exif_unavailable()) state.signals.emplace_back("unsorted", 0.0f, Stage::AImage, "exif_error:" + *why);
  state.timing.stage_a += stage_a_timer.elapsed_ms();

  // --- OCR: the recognised text takes the text path at weight 0.5 ----------
  if (ocr) {
    util::Stopwatch ocr_timer;
    auto result = ocr->recognize(decoded->image);
    state.timing.ocr = ocr_timer.elapsed_ms();
    if (!result) {
      state.signals.emplace_back("unsorted", 0.0f, Stage::AImage, "ocr_error:" + result.error());
    } else if (!utf8::trim(result->text).empty()) {
      for (Signal& s : ocr_signals(*result)) state.signals.push_back(std::move(s));
      // A token the reading split at word spaces is written whole again:
      // split, no secret rule would find it and its pieces would stand in
      // the record.  The recognised text is kept raw here otherwise; the
      // record gets it only through redact() with extracted_secrets, like
      // any extracted text.
      state.extracted_text = join_split_tokens(result->text);
      classify_text(*state.extracted_text, 0.5f, false, state);
      state.extracted_secrets = state.secrets;
      state.item_text.reset();
    }
  } else if (ocr_unavailable) {
    state.signals.emplace_back("unsorted", 0.0f, Stage::AImage, "ocr_error:" + *ocr_unavailable);
  }
  // --- end of OCR -----------------------------------------------------------

  // ---- image classifier: category votes, content tags, image embedding ----
  if (image_classifier) {
    util::Stopwatch stage_b_timer;
    auto result = image_classifier->classify(decoded->image);
    if (!result) {
      state.signals.emplace_back("unsorted", 0.0f, Stage::BImage, "error:" + result.error());
    } else {
      for (Signal& s : result->signals) state.signals.push_back(std::move(s));
      if (options.image_tags) {
        for (std::string& t : result->tags) state.extra_tags.push_back(std::move(t));
      }
      state.image_embedding = Embedding::make(image_model, result->embedding, options.vectors);
    }
    state.timing.stage_b += stage_b_timer.elapsed_ms();
  }
  // ---- end of the image classifier ----

  // Enrichment comes last: its gate reads the entities that the recognised
  // text has added.
  enrich_image(decoded->image, state);
}

}  // namespace pruv
