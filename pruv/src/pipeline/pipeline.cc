/*
 * Builds the pipeline once and then turns each input item into its classification record. create
 * loads the taxonomy, decides whether the GPU can be used, loads the runtime only where a model
 * stage will run on it, then loads the text head, the image, enrichment and OCR stages, and the
 * user rules. A stage that is missing or fails to load adds a warning, and the pipeline goes on
 * without it. classify routes an item by its source kind into one ItemState, fuses the signals
 * gathered there, adds labels, tags and provenance, and fills the record with the preview and
 * extracted text redacted.
 */
#include "pipeline/pipeline.h"

#include <algorithm>
#include <utility>

#include "models/catalog.h"
#include "pii/pii.h"
#include "pipeline/optional_stages.h"
#include "platform/lazy_load.h"
#include "runtime/runtime.h"
#include "stage_b/text/text_head.h"
#include "taxonomy/tags.h"
#include "util/blake3.h"
#include "util/time.h"
#include "util/utf8.h"

namespace pruv {
namespace {

// Least fused score of a secondary text category whose tags an image keeps.
constexpr float kSecondaryCategoryScore = 0.25f;

// The runtime's outcome for the model stages.  It is loaded only where a
// stage will run on it (`needed`), or read where the process already loaded
// it: loading and checking it costs more than the rest of a run on one
// image.  Otherwise a missing library is still told, as its load would tell it.
std::expected<void, std::string> runtime_for_stages(bool needed, bool gpu, const std::filesystem::path& dir) {
  if (needed || runtime_tried()) return runtime_init(gpu, dir);
  // Nothing needs the runtime and its library is present: success without loading it. Every model
  // check above was false, so the branches below only add "not downloaded" warnings.
  if (auto missing = runtime_library_missing(gpu, dir)) return std::unexpected(std::move(*missing));
  return {};
}

}  // namespace

PipelineOptions PipelineOptions::defaults() {
  PipelineOptions o;
  o.models_dir = ::pruv::models_dir();
  return o;
}

Pipeline Pipeline::create(const PipelineOptions& options) {
  const std::filesystem::path& dir = options.models_dir;
  Pipeline p;
  p.options = options;
  p.taxonomy = Taxonomy::load(dir);

  // gpu_usable is true only when the GPU was requested and the vision files are ready; the runtime
  // and the enrichment loader both receive it.
  bool gpu_usable = false;
  if (options.gpu) {
    if (gpu_vision_ready(dir)) {
      gpu_usable = true;
    } else {
      p.warnings.emplace_back(
          "GPU requested but DirectML runtime / fp16 vision not present (run `pruv models "
          "download --gpu`, win-x64 only); using CPU");
    }
  }

  if (options.ml) {
    const bool text_model = spec_present(dir, pick_text_spec(dir));
    const bool image_model = image_model_present(dir);
    const bool enrichment_model = options.enrich && spec_present(dir, FLORENCE_2_BASE);
    const auto runtime = runtime_for_stages(
        text_model || image_model || enrichment_model || (options.ocr && ppocr_present(dir)), gpu_usable, dir);
    // One runtime warning stands for the text, image and enrichment stages: none of them is
    // loaded, and none adds a warning of its own.
    if (!runtime) {
      p.warnings.push_back("onnxruntime unavailable: " + runtime.error());
    } else {
      if (text_model) {
        auto head = TextHead::load(dir, p.taxonomy);
        if (head) {
          p.text_head = std::make_shared<const TextHead>(std::move(*head));
        } else {
          p.warnings.push_back("text model unavailable: " + head.error());
        }
      } else {
        p.warnings.emplace_back("text model not downloaded (run `pruv models download`)");
      }

      if (image_model) {
        if (auto err = load_image_stage(p)) p.warnings.push_back("image model unavailable: " + *err);
      } else {
        p.warnings.emplace_back("image model not downloaded (run `pruv models download`)");
      }

      if (options.enrich) {
        if (enrichment_model) {
          if (auto err = load_enrichment_stage(p, gpu_usable)) {
            p.warnings.push_back("enrichment model unavailable: " + *err);
          }
        } else {
          p.warnings.emplace_back("enrichment model not downloaded (run `pruv models download --enrich`)");
        }
      }
    }

    // OCR sits outside the runtime branch, so it is still tried when the runtime failed, if either
    // of its model sets is present.
    if (options.ocr) {
      if (ppocr_present(dir) || spec_present(dir, GLYPHR)) {
        if (auto err = load_ocr_stage(p)) {
          p.warnings.push_back("ocr unavailable: " + *err);
          // ocr_unavailable is set only when the module gives a reason; the image path then casts
          // an ocr_error signal for every image.
          if (auto why = platform::module_refusal("glyphr")) p.ocr_unavailable = "OCR unavailable: " + *why;
        }
      } else {
        p.warnings.emplace_back("ocr models not downloaded (run `pruv models download`)");
      }
    }
  }

  // User rules load even when ml is off.
  LoadedRules loaded = load_user_rules(dir, p.taxonomy);
  p.rules = std::move(loaded.rules);
  for (std::string& w : loaded.warnings) p.warnings.push_back(std::move(w));
  return p;
}

// Example: scores {receipt 0.6 (primary), note 0.3, chat 0.2} keep only note's tags, and only if
// note is a text category. Duplicates are removed later in classify.
std::vector<std::string> secondary_text_tags(const Taxonomy& taxonomy, const CategoryDecision& decision) {
  std::vector<std::string> out;
  for (const auto& [id, score] : decision.scores) {
    if (score < kSecondaryCategoryScore || id == decision.primary) continue;
    const Category* c = taxonomy.find_category(id);
    if (c && c->modality == Modality::Text) {
      out.insert(out.end(), c->ombry_tags.begin(), c->ombry_tags.end());
    }
  }
  return out;
}

std::string decode_item_text(std::string_view bytes) { return utf8::decode_lossy(bytes); }

std::string item_id(std::string_view bytes) { return "blake3:" + blake3::hash_hex(bytes); }

std::string snippet(std::string_view text) {
  std::size_t pos = 0;
  // Using <= lets empty text run once and return "". The part after a final newline is checked
  // too.
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view trimmed = utf8::trim(line);
    if (!trimmed.empty()) {
      // Text of 81 scalar values becomes its first 80 plus "…"; text of exactly 80 is returned
      // whole.
      if (utf8::count_scalars(trimmed) > 80) {
        return std::string(utf8::first_scalars(trimmed, 80)) + "\xE2\x80\xA6";
      }
      return std::string(trimmed);
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return std::string();
}

ClassificationRecord Pipeline::classify(const InputItem& item) const {
  util::Stopwatch total;
  ItemState state;

  switch (item.source_kind) {
    case SourceKind::String:
    case SourceKind::Textblob: {
      std::string text = decode_item_text(item.content);
      state.mime = "text/plain";
      // The text is moved into item_text only after classify_text has read it.
      classify_text(text, 1.0f, true, state);
      state.item_text = std::move(text);
      break;
    }
    case SourceKind::Image:
      classify_image(item.content, state);
      break;
    case SourceKind::File:
    case SourceKind::Auto:
      classify_file(item.content, state);
      break;
  }

  // Fusion runs after the chosen path has added all of its signals.
  FusionResult r = fuse(state.signals, taxonomy);

  std::vector<std::string> labels;
  if (has_sensitive_pii(state.entities)) labels.emplace_back("pii_present");

  // A file whose detected MIME type is an image counts too, as does one that classify_image has
  // set through classify_file.
  const bool image_like = item.source_kind == SourceKind::Image || (state.mime && state.mime->starts_with("image/"));
  if (image_like) {
    for (std::string& t : secondary_text_tags(taxonomy, r.category)) {
      state.extra_tags.push_back(std::move(t));
    }
  }

  std::vector<std::string> tags = tags_for_category(taxonomy, state.text_tags, r.category.primary, labels);
  for (const std::string& extra : state.extra_tags) {
    std::string t = normalize_tag(extra);
    // Tags are compared after normalizing, so an extra tag that equals a category tag is dropped.
    // Each extra tag that is kept gets a provenance entry.
    if (t.empty() || std::find(tags.begin(), tags.end(), t) != tags.end()) continue;
    r.provenance.emplace_back(Stage::CFusion, "extra_tag:" + t, 0.0f);
    tags.push_back(std::move(t));
  }
  for (Provenance& p : state.provenance_extra) r.provenance.push_back(std::move(p));

  std::string_view preview_source;
  // Raw item text wins over extracted text. The image path resets item_text after OCR, so an image
  // previews its recognised text. With neither, the preview is empty.
  if (state.item_text) {
    preview_source = *state.item_text;
  } else if (state.extracted_text) {
    preview_source = *state.extracted_text;
  }

  ClassificationRecord rec;
  // The preview is redacted with all of the item's secrets, the extracted text only with
  // extracted_secrets.
  rec.preview = redacted_snippet(preview_source, state.secrets);
  if (state.extracted_text) rec.extracted_text = redact(*state.extracted_text, state.extracted_secrets);

  if (text_head) rec.model_versions["emb"] = text_head->vectors_model;
  if (image_classifier) rec.model_versions["img"] = image_model;
  if (ocr) rec.model_versions["ocr"] = ocr_model;
  if (enrichment) rec.model_versions["vlm"] = enrichment_model;

  // The total is read here, so the hashing and record filling below are not counted.
  state.timing.total = total.elapsed_ms();

  rec.item_id = item_id(item.content);
  // An Auto item that reaches classify directly is recorded as File.
  rec.source_kind = item.source_kind == SourceKind::Auto ? SourceKind::File : item.source_kind;
  rec.mime = std::move(state.mime);
  rec.category = std::move(r.category);
  rec.labels = std::move(labels);
  rec.ombry_tags = std::move(tags);
  rec.caption = std::move(state.caption);
  rec.entities = std::move(state.entities);
  rec.embeddings.text = std::move(state.text_embedding);
  rec.embeddings.image = std::move(state.image_embedding);
  rec.provenance = std::move(r.provenance);
  rec.timing_ms = state.timing;
  rec.created_at = util::now_rfc3339_utc();
  return rec;
}

}  // namespace pruv
