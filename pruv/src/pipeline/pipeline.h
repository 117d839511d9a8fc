#pragma once
// The loaded classification engine: the taxonomy, the user rules and every
// model stage whose files are present, and the one entry that turns an item
// into a ClassificationRecord.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/item_state.h"
#include "pipeline/record.h"
#include "rules/user_rules.h"
#include "stage_b/florence2/enrich_detail.h"
#include "taxonomy/taxonomy.h"

namespace pruv {

struct TextHead;
// The image classifier, the OCR engine and the enrichment model; their stages
// live in their own modules and are held here by pointer so that the engine
// builds without them.
struct ImageClassifier;
struct OcrEngine;
struct Florence;
namespace image {
struct Image;
}

struct PipelineOptions {
  std::filesystem::path models_dir;
  bool ml = true;
  bool ocr = true;
  bool image_tags = true;
  bool enrich = false;
  bool enrich_objects = false;
  bool gpu = false;
  bool vectors = false;
  EnrichDetail enrich_detail = EnrichDetail::Standard;

  // The defaults above with models_dir resolved as the models directory.
  static PipelineOptions defaults();
};

// The largest item read whole from a file or from standard input.  Every
// stage holds the bytes and texts decoded from them in memory; 256 MiB is
// far beyond a document, a phone photo or a panorama, and keeps an input
// without end from exhausting memory.
inline constexpr std::uint64_t MAX_ITEM_BYTES = std::uint64_t{256} << 20;

// Why an item's file could not be read: "read {path}: {reason}".  `refused`
// when the file was left unread because it is not a regular file or is
// larger than MAX_ITEM_BYTES; otherwise the system's error.
struct ItemReadError {
  std::string text;
  bool refused = false;
};

// Reads an item's file whole, under MAX_ITEM_BYTES.
std::expected<std::string, ItemReadError> read_item_file(const std::filesystem::path& path);

// An item handed to the engine: its bytes and how they were handed over.
struct InputItem {
  std::string content;
  SourceKind source_kind = SourceKind::String;
};

struct Pipeline {
  PipelineOptions options;
  Taxonomy taxonomy;
  std::vector<UserRule> rules;
  std::vector<std::string> warnings;

  std::shared_ptr<const TextHead> text_head;
  std::shared_ptr<const ImageClassifier> image_classifier;
  std::shared_ptr<const OcrEngine> ocr;
  // Why OCR is absent when its engine's module could not be opened; each
  // image's record says so, as the other modules' reasons are said.
  std::optional<std::string> ocr_unavailable;
  std::shared_ptr<const Florence> enrichment;
  // Model ids of the loaded stages, written into model_versions.
  std::string image_model;
  std::string ocr_model;
  std::string enrichment_model;

  // Loads the taxonomy, the runtime, every model stage whose files are
  // present and the user rules.  Never fails: problems become warnings.
  static Pipeline create(const PipelineOptions& options);

  // Classifies one item.  Never fails.
  ClassificationRecord classify(const InputItem& item) const;

  // Reads a file and classifies it; Auto picks image or file by content.
  // Fails only on the read (read_item_file's text).
  std::expected<ClassificationRecord, std::string> classify_path(const std::filesystem::path& path,
                                                                 SourceKind kind) const;
  // The second half of classify_path: classifies a file's bytes.
  ClassificationRecord classify_file_bytes(std::string bytes, SourceKind kind) const;

  // The text path (Stage A rules, user rules, secrets, tags, personal data,
  // the text head).  weight is 1.0 for typed and document text, 0.5 for
  // recognised text; with_tags only for typed text and plain-text files.
  void classify_text(std::string_view text, float weight, bool with_tags, ItemState& state) const;

  // The image path (pipeline/image_path.cc).
  void classify_image(std::string_view bytes, ItemState& state) const;

  // The enrichment step of the image path (pipeline/enrichment_step.cc):
  // the sensitivity gate over the entities found so far, then the caption
  // (redacted, joined to extracted_text) and the object names as extra tags.
  // Does nothing when no enrichment model is loaded.
  void enrich_image(const image::Image& decoded, ItemState& state) const;

  // The file path: routing by magic number and document text extraction
  // (pipeline/file_path.cc).
  void classify_file(std::string_view bytes, ItemState& state) const;
};

// The tags of every text category, other than the primary, whose (rounded)
// fused score is at least 0.25, in score-key order: extra tags of image items
// whose pictures also hold text.
std::vector<std::string> secondary_text_tags(const Taxonomy& taxonomy, const CategoryDecision& decision);

// Text of an item: valid UTF-8 with every invalid sequence replaced by U+FFFD.
std::string decode_item_text(std::string_view bytes);

// The one-line preview: the first line that is not blank, trimmed, cut to 80
// characters plus "…".
std::string snippet(std::string_view text);

// "blake3:" + the BLAKE3 hex digest of the bytes.
std::string item_id(std::string_view bytes);

}  // namespace pruv
