#pragma once
// Florence-2 enrichment: a greedy caption of an image and, when asked for,
// up to six object names.  Four ONNX models (vision encoder, token
// embedding, text encoder, merged decoder with a key/value cache) and the
// model's tokenizer.json.
//
// Usage:
//   auto f = Florence::load(dir, /*gpu=*/false);   // after runtime_init
//   auto r = f->describe(decoded, EnrichDetail::Standard, /*objects=*/true);
//   r->caption, r->objects
//
// With OMBRY_PRUV_PROFILE set (to any value, the empty one included)
// `describe` writes three timing lines to standard error; they carry counts
// and milliseconds only, never generated text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stage_b/florence2/enrich_detail.h"

namespace pruv {

namespace image {
struct Image;
}

inline constexpr std::size_t FLORENCE_HIDDEN = 768;
inline constexpr std::size_t FLORENCE_IMAGE_SIDE = 768;
// Token id 2 both starts decoding and ends it.
inline constexpr std::uint32_t FLORENCE_START_END_ID = 2;
inline constexpr std::size_t FLORENCE_OBJECT_BUDGET = 128;
inline constexpr std::string_view OBJECT_PROMPT = "Locate the objects with category name in the image.";
// Caption prompts by EnrichDetail value.
inline constexpr std::string_view CAPTION_PROMPTS[3] = {
    "What does the image describe?",
    "Describe in detail what is shown in the image.",
    "Describe with a paragraph what is shown in the image.",
};

std::string_view caption_prompt(EnrichDetail detail);
// 32 x (value + 1).
std::size_t caption_budget(EnrichDetail detail);

struct EnrichmentResult {
  std::string caption;               // special tokens removed, trimmed; may be empty
  std::vector<std::string> objects;  // at most 6; empty unless asked for
};

// Encoder output: hidden states [1, L, 768] as values.
struct EncoderStates {
  std::vector<float> hidden;
  std::size_t length = 0;  // L
};

struct FlorenceState;  // the four sessions and the tokenizer

struct Florence {
  std::string model;  // the catalog variant, whichever vision encoder runs
  std::unique_ptr<FlorenceState> state;

  Florence();
  Florence(Florence&&) noexcept;
  Florence& operator=(Florence&&) noexcept;
  ~Florence();

  // Opens, in this order, the vision encoder (with gpu: the fp16 file on
  // DirectML first; its failure writes one warning line to standard error
  // and the quantised CPU file is used), the token embedding, the text
  // encoder, the decoder and the tokenizer.  The first failure ends the load
  // and releases the sessions opened so far.  Needs the runtime loaded.
  static std::expected<Florence, std::string> load(const std::filesystem::path& dir, bool gpu);

  // Caption (and object names) of a decoded image.  Errors are the
  // runtime's or tokenizer's own text, or a text naming a model output of
  // unexpected shape; no partial result.
  std::expected<EnrichmentResult, std::string> describe(const image::Image& img, EnrichDetail detail,
                                                        bool objects) const;

  // The text encoder over the image features (N tokens of 768 values, image
  // first) and the prompt's token embeddings.
  std::expected<EncoderStates, std::string> encode(std::span<const float> features, std::size_t image_tokens,
                                                   std::string_view prompt) const;

  // Greedy decoding from token 2 until token 2 or max_new tokens; the result
  // never holds the start or end token.
  std::expected<std::vector<std::uint32_t>, std::string> decode(std::span<const float> hidden, std::size_t length,
                                                                std::size_t max_new) const;

  // The vision encoder's "image_features" values and their token count N.
  std::expected<std::pair<std::vector<float>, std::size_t>, std::string> image_features(const image::Image& img) const;
};

// "pixel_values" of an image: squashed to 768 x 768 with Catmull-Rom in its
// own pixel format, turned into 8-bit RGB, then planes R, G, B of
// (v / 255 - mean) / std with the ImageNet constants.
std::vector<float> florence_pixel_values(const image::Image& img);

// Object names from the decoded object text: the pieces between location,
// <s>, </s> and <pad> tokens, trimmed, blank ones skipped, repeats (ignoring
// ASCII case) dropped, at most six.
std::vector<std::string> object_names(std::string_view text);

}  // namespace pruv
