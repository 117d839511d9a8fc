/*
 * Loads one of two sentence-embedding models with its tokenizer and turns batches of texts into
 * vectors that l2_normalize scales to unit length. load opens the runtime, the spec's first file
 * as a CPU session and its last file as the tokenizer (right truncation to 512 tokens). It records
 * whether the model takes token_type_ids and keeps the first output name in TextEncoderState
 * behind a unique_ptr. The role functions trim, cut to 8000 bytes and prefix each text, then call
 * embed_batch, which pads the batch into one tensor, runs the session once and reads the vectors
 * differently for the gemma and the other model. A default-constructed encoder has no state, and
 * embed_batch then returns an error.
 */
#include "stage_b/encoder/encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "runtime/runtime.h"
#include "tokenizer/tokenizer.h"
#include "util/try.h"
#include "util/utf8.h"

namespace pruv {
namespace fs = std::filesystem;

struct TextEncoderState {
  tokenizer::Tokenizer tokenizer;
  Session session;
  // This name is empty when the session declares no outputs, and the non-gemma path of embed_batch
  // then refuses to run.
  std::string bge_output;  // name of the first output (bge pooling)
};

// Defaulted here, where TextEncoderState is complete, because destroying a unique_ptr needs the
// complete type.
TextEncoder::TextEncoder() = default;
TextEncoder::TextEncoder(TextEncoder&&) noexcept = default;
TextEncoder& TextEncoder::operator=(TextEncoder&&) noexcept = default;
TextEncoder::~TextEncoder() = default;

std::string truncate_embed_text(std::string_view text) {
  constexpr std::size_t kMaxTextBytes = 8000;
  std::string_view t = utf8::trim(text);
  // A 9000-byte trimmed text is cut to the last character boundary at or below byte 8000, so a
  // multi-byte character straddling that byte is dropped whole.
  if (t.size() > kMaxTextBytes) t = t.substr(0, utf8::floor_char_boundary(t, kMaxTextBytes));
  return std::string(t);
}

std::expected<TextEncoder, std::string> TextEncoder::load(const fs::path& dir, const ModelSpec& spec) {
  constexpr std::size_t kIntraOpThreads = 2;
  constexpr std::size_t kMaxTokens = 512;
  constexpr std::size_t kGemmaDim = 256;
  constexpr std::size_t kBgeDim = 384;

  PRUV_TRY_VOID(runtime_init(false, dir));
  // A spec with no files fails before any model or tokenizer is opened.
  if (spec.files.empty()) return std::unexpected("load " + std::string(spec.id) + ": model has no files");

  TextEncoder enc;
  enc.is_gemma = spec.id == "embeddinggemma-300m";
  // The model comes from the first file and the tokenizer from the last. A one-file spec would use
  // the same file for both.
  fs::path model_path = dir / spec.files.front().name;
  fs::path tokenizer_path = dir / spec.files.back().name;

  PRUV_TRY(auto session, open_cpu_model(model_path, kIntraOpThreads));

  auto tok = tokenizer::Tokenizer::from_file(tokenizer_path);
  if (!tok) return std::unexpected("load " + tokenizer_path.string() + ": " + tok.error());
  // Longest-first truncation on the right keeps at most 512 tokens, so an over-long text loses its
  // end.
  tokenizer::TruncationParams trunc;
  trunc.max_length = kMaxTokens;
  trunc.strategy = tokenizer::TruncationStrategy::LongestFirst;
  trunc.stride = 0;
  trunc.direction = tokenizer::Direction::Right;
  PRUV_TRY_VOID(tok->set_truncation(trunc));

  enc.has_token_type_ids = session.has_input("token_type_ids");
  enc.model = spec.variant;
  // The width is fixed by the model kind and is not read from the session. The gemma path below
  // trims its rows to this width.
  enc.dim = enc.is_gemma ? kGemmaDim : kBgeDim;
  std::string first_output = session.outputs().empty() ? "" : session.outputs().front().name;
  enc.state.reset(new TextEncoderState{std::move(*tok), std::move(session), std::move(first_output)});
  return enc;
}

std::expected<TextEncoder, std::string> TextEncoder::load_default(const fs::path& dir) {
  return load(dir, pick_text_spec(dir));
}

std::expected<std::vector<Vector>, std::string> TextEncoder::embed_batch(std::span<const std::string> texts) const {
  if (!state) return std::unexpected("text encoder is not loaded");
  if (texts.empty()) return std::vector<Vector>{};
  const std::size_t n = texts.size();

  auto encodings = state->tokenizer.encode_batch(texts, true);
  if (!encodings) return std::unexpected("tokenize: " + encodings.error());
  // Each text must map to exactly one encoding, or the row indexing below would be wrong.
  if (encodings->size() != n) return std::unexpected("tokenize: wrong number of encodings");

  // The batch is padded to its longest encoding. For example, texts of 5 and 9 tokens give shape
  // [2, 9], and the first text's positions 5-8 keep id 0 and mask 0.
  std::size_t len = 0;
  for (const auto& e : *encodings) len = std::max(len, e.ids.size());
  std::vector<std::int64_t> ids(n * len, 0), mask(n * len, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& e = (*encodings)[i];
    // Only the positions present in both ids and mask are copied. Any extra positions stay as
    // padding.
    std::size_t k = std::min(e.ids.size(), e.attention_mask.size());
    for (std::size_t j = 0; j < k; ++j) {
      ids[i * len + j] = e.ids[j];
      mask[i * len + j] = e.attention_mask[j];
    }
  }
  std::vector<std::int64_t> type_ids;
  std::vector<std::int64_t> shape{static_cast<std::int64_t>(n), static_cast<std::int64_t>(len)};
  std::vector<TensorRef> inputs;
  inputs.push_back(tensor_ref("input_ids", shape, std::span<const std::int64_t>(ids)));
  inputs.push_back(tensor_ref("attention_mask", shape, std::span<const std::int64_t>(mask)));
  if (has_token_type_ids) {
    // When the model takes token type ids they are all zero. The vector stays alive until the run,
    // because the tensor refers to its data.
    type_ids.assign(n * len, 0);
    inputs.push_back(tensor_ref("token_type_ids", shape, std::span<const std::int64_t>(type_ids)));
  }

  std::vector<Vector> out;
  out.reserve(n);
  if (is_gemma) {
    if (!state->session.has_output("sentence_embedding"))
      return std::unexpected("model has no output named `sentence_embedding`");
    std::vector<std::string> names{"sentence_embedding"};
    PRUV_TRY(auto outs, state->session.run(inputs, names));
    PRUV_TRY(auto t, extract_f32(outs.front()));
    if (t.shape.size() < 2) return std::unexpected("unexpected gemma embedding shape");
    if (t.shape[1] < 0) return std::unexpected("unexpected gemma embedding shape");
    const auto w = static_cast<std::size_t>(t.shape[1]);
    // The output must hold n rows of w values. Dividing by max(w, 1) avoids a division by zero,
    // and w == 0 with texts present is rejected on its own.
    if (t.data.size() / std::max<std::size_t>(w, 1) < n || (w == 0 && n > 0))
      return std::unexpected("gemma embedding output holds " + std::to_string(t.data.size()) + " values, too few for " +
                             std::to_string(n) + " texts");
    // Each row keeps its first min(w, dim) values. For example, a row of 768 values keeps 256.
    const std::size_t take = std::min(w, dim);
    for (std::size_t i = 0; i < n; ++i) {
      const float* row = t.data.data() + i * w;
      out.emplace_back(row, row + take);
    }
  } else {
    if (state->bge_output.empty()) return std::unexpected("model declares no output");
    std::vector<std::string> names{state->bge_output};
    PRUV_TRY(auto outs, state->session.run(inputs, names));
    PRUV_TRY(auto t, extract_f32(outs.front()));
    if (t.shape.size() < 3)
      return std::unexpected("unexpected embedding output shape: " + std::to_string(t.shape.size()) +
                             " dimensions, expected 3");
    const auto rows = static_cast<std::size_t>(std::max<std::int64_t>(t.shape[0], 0));
    const auto tokens = static_cast<std::size_t>(std::max<std::int64_t>(t.shape[1], 0));
    const auto hidden = static_cast<std::size_t>(std::max<std::int64_t>(t.shape[2], 0));
    // Negative dimensions were clamped to 0 above, so an empty or short output fails here instead
    // of being read past its end.
    if (rows < n || tokens == 0 || t.data.size() / std::max<std::size_t>(tokens * hidden, 1) < n || hidden == 0)
      return std::unexpected("embedding output of " + std::to_string(t.data.size()) + " values is too small for " +
                             std::to_string(n) + " texts");
    for (std::size_t r = 0; r < n; ++r) {
      const float* row = t.data.data() + r * tokens * hidden;
      out.emplace_back(row, row + hidden);
    }
  }
  for (Vector& v : out) l2_normalize(v);
  return out;
}

std::string TextEncoder::classification_input(std::string_view text) const {
  std::string t = truncate_embed_text(text);
  // The gemma models use a task prefix for each role. The other model prefixes only queries, so
  // its classification and document inputs are the cut text alone.
  return is_gemma ? "task: classification | query: " + t : t;
}

std::string TextEncoder::document_input(std::string_view text) const {
  std::string t = truncate_embed_text(text);
  return is_gemma ? "title: none | text: " + t : t;
}

std::string TextEncoder::query_input(std::string_view text) const {
  std::string t = truncate_embed_text(text);
  return is_gemma ? "task: search result | query: " + t
                  : "Represent this sentence for searching relevant passages: " + t;
}

std::expected<std::vector<Vector>, std::string> TextEncoder::embed_classification(
    std::span<const std::string> texts) const {
  // An empty span returns no vectors without calling embed_batch, so this succeeds even on an
  // unloaded encoder.
  if (texts.empty()) return std::vector<Vector>{};
  std::vector<std::string> inputs;
  inputs.reserve(texts.size());
  for (const auto& t : texts) inputs.push_back(classification_input(t));
  return embed_batch(inputs);
}

std::expected<std::vector<Vector>, std::string> TextEncoder::embed_documents(std::span<const std::string> texts) const {
  if (texts.empty()) return std::vector<Vector>{};
  std::vector<std::string> inputs;
  inputs.reserve(texts.size());
  for (const auto& t : texts) inputs.push_back(document_input(t));
  return embed_batch(inputs);
}

std::expected<Vector, std::string> TextEncoder::embed_query(std::string_view text) const {
  // There is always exactly one input, so even a blank query runs the model.
  std::vector<std::string> inputs{query_input(text)};
  PRUV_TRY(auto r, embed_batch(inputs));
  if (r.empty()) return std::unexpected("text encoder returned no vector");
  return std::move(r.front());
}

std::expected<QueryEmbedder, std::string> QueryEmbedder::load(const fs::path& dir) {
  PRUV_TRY(auto enc, TextEncoder::load(dir, pick_text_spec(dir)));
  QueryEmbedder q;
  // The model name is copied before the encoder is moved, because reading enc.model afterwards
  // would read a moved-from string.
  q.model = enc.model;
  q.encoder = std::move(enc);
  return q;
}

}  // namespace pruv
