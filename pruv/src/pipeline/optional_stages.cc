// Loaders of the image classifier, the OCR engine and the enrichment model.
// A stage that is not part of this build yet reports that, and the pipeline
// goes on without it.  A loader calls the stage's own load function, stores
// the stage and its model id in the pipeline (image_classifier/image_model,
// ocr/ocr_model, enrichment/enrichment_model) and returns nothing.
#include "pipeline/optional_stages.h"

#include <memory>
#include <utility>

#include "ocr/ocr.h"
#include "pipeline/pipeline.h"
#include "stage_b/florence2/florence.h"
#include "stage_b/image/image_classifier.h"

namespace pruv {

std::optional<std::string> load_image_stage(Pipeline& p) {
  auto clf = ImageClassifier::load(p.options.models_dir, p.taxonomy);
  if (!clf) return std::move(clf.error());
  p.image_model = clf->model;
  p.image_classifier = std::make_shared<const ImageClassifier>(std::move(*clf));
  return std::nullopt;
}

std::optional<std::string> load_ocr_stage(Pipeline& p) {
  auto engine = OcrEngine::load(p.options.models_dir);
  if (!engine) return std::move(engine.error());
  p.ocr_model = engine->model;
  p.ocr = std::make_shared<const OcrEngine>(std::move(*engine));
  return std::nullopt;
}

std::optional<std::string> load_enrichment_stage(Pipeline& p, bool gpu_usable) {
  auto florence = Florence::load(p.options.models_dir, gpu_usable);
  if (!florence) return std::move(florence.error());
  p.enrichment_model = florence->model;
  p.enrichment = std::make_shared<const Florence>(std::move(*florence));
  return std::nullopt;
}

}  // namespace pruv
