// Loaders of the image classifier, the OCR engine and the enrichment model.
// Those stages are not part of this build yet: each loader reports that, and
// the pipeline goes on without the stage.  When a stage lands, its loader
// here calls the stage's own load function, stores the stage and its model
// id in the pipeline (image_classifier/image_model, ocr/ocr_model,
// enrichment/enrichment_model) and returns nothing.
#include "pipeline/optional_stages.h"

#include "pipeline/pipeline.h"

namespace pruv {

std::optional<std::string> load_image_stage(Pipeline&) {
  return std::string("image classifier not included in this build");
}

std::optional<std::string> load_ocr_stage(Pipeline&) {
  return std::string("ocr engine not included in this build");
}

std::optional<std::string> load_enrichment_stage(Pipeline&, bool) {
  return std::string("enrichment model not included in this build");
}

}  // namespace pruv
