#pragma once
// Stage B-image: zero-shot scoring of a decoded image against the taxonomy's
// text prompts with a CLIP-family model, in two shapes:
//   - MobileCLIP2 (vision and text encoders): the prompts are embedded once
//     and kept in "image-prompt-cache.json"; an image costs one vision run;
//   - CLIP ViT-B/32 (one model over image and prompt ids): the prompts are
//     tokenised once; an image costs one run over all prompts.
// The scores give category votes, the kept tags of the taxonomy's tag bank
// and the image vector of the record's image embedding.
//
// Usage:
//   auto clf = ImageClassifier::load(models_dir, taxonomy);   // after runtime_init
//   auto result = clf->classify(decoded);                     // per image

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "fusion/signal.h"
#include "image/image.h"
#include "models/catalog.h"
#include "runtime/runtime.h"
#include "taxonomy/taxonomy.h"

namespace pruv {

inline constexpr std::string_view IMAGE_PROMPT_CACHE_FILE = "image-prompt-cache.json";

// A tag of the bank and the range [start, end) of its prompts in the prompt
// list; start == end for a tag without prompts.
struct TagRange {
  std::string id;
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const TagRange&, const TagRange&) = default;
};

// The prompts of a taxonomy in their three sections (category prompts, tag
// prompts, background prompts) and what the classifier keeps of the bank.
struct PromptList {
  std::vector<std::string> prompts;
  std::vector<std::string> prompt_labels;  // category id of each category prompt
  std::vector<TagRange> tags;
  std::size_t background_start = 0;
  std::size_t background_end = 0;
  float threshold = 0.6f;
  float temperature = 10.0f;
};

// The content of "image-prompt-cache.json".
struct PromptCache {
  std::string fingerprint;
  std::string model;
  std::uint64_t dim = 0;
  std::vector<float> embeds;  // row-major, one row of dim values per prompt

  friend bool operator==(const PromptCache&, const PromptCache&) = default;
};

struct ImageResult {
  std::vector<Signal> signals;    // stage B-image, reason "clip:{id}", score <= 0.92
  std::vector<float> embedding;   // the image vector; may be empty
  std::vector<std::string> tags;  // kept tag ids, in bank order
};

struct MobileClipBackend {
  Session vision;
  std::vector<float> prompt_embeds;  // unit rows of dim values, in prompt order
  std::size_t dim = 0;
};

struct ClipBackend {
  Session session;
  std::vector<std::int64_t> input_ids;       // rows x cols, padded with 49407
  std::vector<std::int64_t> attention_mask;  // rows x cols, 0 on padding
  std::size_t rows = 0;
  std::size_t cols = 0;
};

struct ImageClassifier {
  std::vector<std::string> prompt_labels;
  std::vector<TagRange> tags;
  std::size_t background_start = 0;
  std::size_t background_end = 0;
  float threshold = 0.6f;
  float temperature = 10.0f;
  std::size_t prompt_count = 0;  // all prompts: category, tag and background
  std::string model;             // catalog variant of the image model
  std::variant<MobileClipBackend, ClipBackend> backend;

  // Chooses the model with pick_image_spec.  Needs the runtime (runtime_init).
  // Errors: "taxonomy has no clip_prompts", the runtime's "load {}: {}",
  // "load {tokenizer}: {}", "tokenize: {}", "unexpected text embed shape",
  // and the runtime's own texts.
  static std::expected<ImageClassifier, std::string> load(const std::filesystem::path& models_dir,
                                                          const Taxonomy& taxonomy);
  // The same with the model chosen by the caller: its files are loaded
  // whatever their sizes.
  static std::expected<ImageClassifier, std::string> load(const std::filesystem::path& models_dir,
                                                          const ModelSpec& spec, const Taxonomy& taxonomy);

  // Category votes, kept tags and the image vector of one decoded image.
  std::expected<ImageResult, std::string> classify(const image::Image& img) const;

  // One logit per prompt, in prompt order, and the image vector (empty when
  // the model gives none).  Errors: the runtime's texts, and a model whose
  // output is missing or holds fewer logits than there are prompts.
  std::expected<std::pair<std::vector<float>, std::vector<float>>, std::string> logits(const image::Image& img) const;
};

// Image categories whose clip_prompts list is not empty, in taxonomy order.
std::vector<const Category*> image_categories_with_prompts(const Taxonomy& taxonomy);
// Each of those categories' prompts, in order.
std::vector<std::string> category_prompt_texts(std::span<const Category* const> categories);
// The prompt list of a taxonomy (no check that it has category prompts).
PromptList build_prompt_list(const Taxonomy& taxonomy);
// Lowercase hex BLAKE3 of the prompts joined with "\n".
std::string prompt_fingerprint(std::span<const std::string> prompts);

// Strict decoding: all four keys required, a repeated key or trailing text
// other than white space is an error, unknown keys are skipped.
std::expected<PromptCache, std::string> parse_prompt_cache(std::string_view text);
// Compact JSON, keys in the order above, f32 values in their shortest form.
std::string format_prompt_cache(const PromptCache& cache);

// Scales the shorter side to `size` (Catmull-Rom), crops the centred square
// and writes three planes (red, green, blue) of (v / 255 - mean) / std.
std::vector<float> preprocess_image(const image::Image& img, std::uint32_t size, const std::array<float, 3>& mean,
                                    const std::array<float, 3>& stddev);

// 100 x the dot product of each full row of `embeds` with the image vector,
// over the first min(dim, image length) values; a short remainder is ignored.
std::vector<float> prompt_logits(std::span<const float> embeds, std::size_t dim, std::span<const float> image_vector);

// Sum of the probabilities per category id, in the order ids are first met.
std::vector<std::pair<std::string, float>> category_totals(std::span<const std::string> labels,
                                                           std::span<const float> probabilities);
// One Signal per total of at least 0.02, score capped at 0.92.
std::vector<Signal> image_category_signals(std::span<const std::pair<std::string, float>> totals);

// The kept tag ids, in bank order, judged from the logits against the best
// background logit; "people" is dropped when "animal" outscores it by 4.0.
// No background prompts: no tag is kept.
std::vector<std::string> judge_tags(std::span<const TagRange> tags, std::size_t background_start,
                                    std::size_t background_end, float threshold, float temperature,
                                    std::span<const float> logits);
// Removes "people" from `kept` when f_animal - f_people >= 4.0.
void drop_people_tag(std::vector<std::string>& kept, float f_people, float f_animal);

}  // namespace pruv
