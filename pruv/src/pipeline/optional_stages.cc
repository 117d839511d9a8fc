// Loaders of the image classifier, the OCR engine and the enrichment model.
// Those stages are not part of this build yet: each loader reports that, and
// the pipeline goes on without the stage.  When a stage lands, its loader
// here calls the stage's own load function, stores the stage and its model
// id in the pipeline (image_classifier/image_model, ocr/ocr_model,
// enrichment/enrichment_model) and returns nothing.
#include "pipeline/optional_stages.h"

#include <memory>
#include <utility>

#include "ocr/ocr.h"
#include "pipeline/pipeline.h"

namespace pruv {

std::optional<std::string> load_image_stage(Pipeline&) {
  return std::string("image classifier not included in this build");
}

std::optional<std::string> load_ocr_stage(Pipeline& p) {
  auto engine = OcrEngine::load(p.options.models_dir);
  if (!engine) return std::move(engine.error());
  p.ocr_model = engine->model;
  p.ocr = std::make_shared<const OcrEngine>(std::move(*engine));
  return std::nullopt;
}

std::optional<std::string> load_enrichment_stage(Pipeline&, bool) {
  return std::string("enrichment model not included in this build");
}

}  // namespace pruv
