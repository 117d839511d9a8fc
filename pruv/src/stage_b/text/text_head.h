#pragma once
// Stage B-text: a nearest-centroid classifier over sentence embeddings, and
// the document vectors (whole text and overlapping chunks) of a record.
// Centroids are cached in "text-head-cache.json" in the models directory.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fusion/signal.h"
#include "stage_b/encoder/encoder.h"
#include "taxonomy/taxonomy.h"

namespace pruv {

inline constexpr std::string_view TEXT_HEAD_CACHE_FILE = "text-head-cache.json";

struct TextHeadResult {
  std::vector<Signal> signals;  // stage B-text, reason "head:{id}", score <= 0.92
  Vector document_vector;
};

struct TextHead {
  TextEncoder encoder;
  std::vector<std::string> categories;
  std::vector<Vector> centroids;  // same length as categories
  std::string model;
  std::string vectors_model;  // model of the document vectors; equals model

  // Needs the runtime (see runtime_init).  Errors: the encoder's error text,
  // unchanged.
  static std::expected<TextHead, std::string> load(const std::filesystem::path& models_dir, const Taxonomy& taxonomy);

  std::expected<TextHeadResult, std::string> classify(std::string_view text, float weight) const;
  std::expected<Vector, std::string> embed_document(std::string_view text) const;
  // One vector per chunk of chunk_text; empty (and no model run) when none.
  std::expected<std::vector<Vector>, std::string> embed_chunks(std::string_view text) const;
};

// The content of "text-head-cache.json".
struct HeadCache {
  std::string fingerprint;
  std::string model;
  std::vector<std::string> categories;
  std::vector<Vector> centroids;
};
// Strict decoding: all four keys required, a repeated key or trailing text
// is an error, unknown keys are skipped.
std::expected<HeadCache, std::string> parse_head_cache(std::string_view text);
// Compact JSON, keys in the order above, f32 values in their shortest form.
std::string format_head_cache(const HeadCache& cache);

// Overlapping chunks of 1500 characters, 200 shared, at most 8, over the
// first 10600 characters; none when the text has at most 1700 characters.
std::vector<std::string> chunk_text(std::string_view text);

// Categories of modality text with at least one prototype, in taxonomy order.
std::vector<const Category*> text_head_categories(const std::vector<Category>& categories);

// BLAKE3 (hex) over each text-head category's id followed by its prototypes.
std::string head_fingerprint(const Taxonomy& taxonomy);

}  // namespace pruv
