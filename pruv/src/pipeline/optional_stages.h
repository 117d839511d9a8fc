#pragma once
// Loading of the model stages that live in modules of their own (image
// classifier, OCR, enrichment).  Each loader fills its stage and model id in
// the pipeline and returns nothing on success, or the error text that the
// pipeline turns into its "... unavailable: {}" warning.

#include <optional>
#include <string>

namespace pruv {

struct Pipeline;

std::optional<std::string> load_image_stage(Pipeline& p);
std::optional<std::string> load_ocr_stage(Pipeline& p);
std::optional<std::string> load_enrichment_stage(Pipeline& p, bool gpu_usable);

}  // namespace pruv
