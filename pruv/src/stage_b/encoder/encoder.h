#pragma once
// The sentence encoder: texts to unit-length vectors with one of the two
// text-embedding models (embeddinggemma-300m or bge-small-en-v1.5), in three
// roles with their own prefixes: classification, documents, search queries.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/catalog.h"

namespace pruv {

using Vector = std::vector<float>;

struct TextEncoderState;  // tokenizer and session

struct TextEncoder {
  std::string model;    // the spec's variant, written into records and caches
  std::size_t dim = 0;  // 256 for embeddinggemma-300m, 384 for bge-small-en-v1.5
  bool is_gemma = false;
  bool has_token_type_ids = false;
  std::unique_ptr<TextEncoderState> state;

  TextEncoder();
  TextEncoder(TextEncoder&&) noexcept;
  TextEncoder& operator=(TextEncoder&&) noexcept;
  ~TextEncoder();

  // Loads the model of `spec` (one of the two text-embedding specs) from
  // `dir`; needs the runtime (runtime_init(false, dir)).  Errors: the stored
  // runtime error, "load {}: {}" for the model or tokenizer file.
  static std::expected<TextEncoder, std::string> load(const std::filesystem::path& dir, const ModelSpec& spec);
  static std::expected<TextEncoder, std::string> load_default(const std::filesystem::path& dir);

  // The texts as given (no prefix, no cut), one model run for the batch.
  std::expected<std::vector<Vector>, std::string> embed_batch(std::span<const std::string> texts) const;
  // Trim, cut and prefix each text, then embed_batch; no texts = no run.
  std::expected<std::vector<Vector>, std::string> embed_classification(std::span<const std::string> texts) const;
  std::expected<std::vector<Vector>, std::string> embed_documents(std::span<const std::string> texts) const;
  std::expected<Vector, std::string> embed_query(std::string_view text) const;

  // The prefixed input of each role (after trim and cut).
  std::string classification_input(std::string_view text) const;
  std::string document_input(std::string_view text) const;
  std::string query_input(std::string_view text) const;
};

// Trims Unicode white space at both ends and cuts to at most 8000 bytes at a
// character boundary.
std::string truncate_embed_text(std::string_view text);

// The query encoder of the embed command.
struct QueryEmbedder {
  TextEncoder encoder;
  std::string model;

  static std::expected<QueryEmbedder, std::string> load(const std::filesystem::path& dir);
  std::expected<Vector, std::string> embed(std::string_view text) const { return encoder.embed_query(text); }
};

}  // namespace pruv
