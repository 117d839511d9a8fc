/*
 * Runs a four-session image-to-text model to caption an image and, optionally, to list object
 * names. describe calls image_features, which resizes, normalizes and runs the vision session to
 * get image tokens of FLORENCE_HIDDEN values each. encode then embeds a prompt, appends it to
 * those features and runs the encoder, and decode generates tokens greedily with key/value caches.
 * Both passes reuse the same image features, and the object pass splits its decoded text on
 * special tokens. The tokenizer and all four sessions live in FlorenceState behind
 * Florence::state, and every method fails when it is empty.
 */
#include "stage_b/florence2/florence.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

#include "image/image.h"
#include "models/catalog.h"
#include "platform/files.h"
#include "regex/regex.h"
#include "runtime/runtime.h"
#include "tokenizer/tokenizer.h"
#include "util/time.h"
#include "util/try.h"
#include "util/utf8.h"

namespace pruv {
namespace fs = std::filesystem;

namespace {

// The decoder's layers and attention heads, and its key/value caches.
constexpr std::size_t kLayers = 6;
constexpr std::int64_t kHeads = 12;
constexpr std::int64_t kHeadDim = 64;
// There are 6 layers, each with decoder key, decoder value, encoder key and encoder value, giving
// 24 caches.
constexpr std::size_t kCaches = kLayers * 4;

// Location tokens, <s>, </s> and <pad>: what separates object names.
const LazyRegex FLORENCE_SPECIAL_TOKENS{R"re(<loc_\d+>|</?s>|<pad>)re"};

// Only ASCII letters are folded, and other bytes must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The past input and present output names, layer by layer: decoder key,
// decoder value, encoder key, encoder value.
struct CacheNames {
  std::array<std::string, kCaches> past;
  std::array<std::string, kCaches> present;
  // A cache's index is layer * 4 + side * 2 + kv. For example, k = 5 names
  // "past_key_values.1.decoder.value" and "present.1.decoder.value".
  CacheNames() {
    std::size_t k = 0;
    for (std::size_t i = 0; i < kLayers; ++i) {
      for (const char* side : {"decoder", "encoder"}) {
        for (const char* kv : {"key", "value"}) {
          const std::string tail = std::to_string(i) + "." + side + "." + kv;
          past[k] = "past_key_values." + tail;
          present[k] = "present." + tail;
          ++k;
        }
      }
    }
  }
  // Indices 0 and 1 of each group of four are the decoder caches, which change every step.
  static bool is_decoder(std::size_t k) { return k % 4 < 2; }
};

const CacheNames& cache_names() {
  // Built once, on first use.
  static const CacheNames names;
  return names;
}

// The values of one named f32 output of a single-output run.
std::expected<F32Tensor, std::string> run_one(const Session& session, std::span<const TensorRef> inputs,
                                              const std::string& output) {
  std::array<std::string, 1> names{output};
  PRUV_TRY(auto outs, session.run(inputs, names));
  // An empty result is reported by name instead of reading outs.front().
  if (outs.empty()) return std::unexpected("no output named `" + output + "`");
  return extract_f32(outs.front());
}

// Number of whole rows of `width` values that `values` holds.
std::size_t whole_rows(std::size_t values, std::size_t width) { return values / width; }

std::string count_error(std::string_view what, std::size_t have, std::size_t tokens) {
  return std::string(what) + " holds " + std::to_string(have) + " values, too few for " + std::to_string(tokens) +
         " tokens of " + std::to_string(FLORENCE_HIDDEN);
}

}  // namespace

struct FlorenceState {
  tokenizer::Tokenizer tokenizer;
  Session vision;
  Session embed_tokens;
  Session encoder;
  Session decoder;
};

Florence::Florence() = default;
Florence::Florence(Florence&&) noexcept = default;
Florence& Florence::operator=(Florence&&) noexcept = default;
Florence::~Florence() = default;

std::string_view caption_prompt(EnrichDetail detail) {
  auto i = static_cast<std::size_t>(detail);
  // A detail value outside the three enumerators falls back to the Standard prompt.
  return CAPTION_PROMPTS[i < 3 ? i : 1];
}

// Brief gives 32 new tokens, Standard 64 and Full 96.
std::size_t caption_budget(EnrichDetail detail) { return 32 * (static_cast<std::size_t>(detail) + 1); }

std::expected<Florence, std::string> Florence::load(const fs::path& dir, bool gpu) {
  // Intra-op threads per session.
  constexpr std::size_t kVisionThreads = 6;
  constexpr std::size_t kEmbedThreads = 4;
  constexpr std::size_t kEncoderThreads = 6;
  constexpr std::size_t kDecoderThreads = 4;
  const auto& files = FLORENCE_2_BASE.files;  // vision, embed, encoder, decoder, tokenizer
  std::optional<Session> vision;
  // Only the vision session may use the GPU, from a separate fp16 file. If opening it fails, a
  // warning is printed and the CPU file is used instead. The other sessions are always CPU.
  if (gpu) {
    auto dml = open_dml_model(dir / FLORENCE_FP16_VISION.name);
    if (dml) {
      vision = std::move(*dml);
    } else {
      (void)files::write_stderr("warning: GPU vision unavailable (" + dml.error() + "); falling back to CPU\n");
    }
  }
  if (!vision) {
    PRUV_TRY(auto cpu, open_cpu_model(dir / files[0].name, kVisionThreads));
    vision = std::move(cpu);
  }
  // Returning early drops the sessions opened so far.
  PRUV_TRY(auto embed, open_cpu_model(dir / files[1].name, kEmbedThreads));
  PRUV_TRY(auto encoder, open_cpu_model(dir / files[2].name, kEncoderThreads));
  PRUV_TRY(auto decoder, open_cpu_model(dir / files[3].name, kDecoderThreads));
  const fs::path tokenizer_path = dir / files[4].name;
  auto tok = tokenizer::Tokenizer::from_file(tokenizer_path);
  if (!tok) return std::unexpected("load " + tokenizer_path.string() + ": " + tok.error());

  Florence f;
  f.model = FLORENCE_2_BASE.variant;
  f.state.reset(
      new FlorenceState{std::move(*tok), std::move(*vision), std::move(embed), std::move(encoder), std::move(decoder)});
  return f;
}

std::vector<float> florence_pixel_values(const image::Image& img) {
  constexpr std::array<float, 3> kMean = {0.485f, 0.456f, 0.406f};
  constexpr std::array<float, 3> kStd = {0.229f, 0.224f, 0.225f};
  constexpr auto side = static_cast<std::uint32_t>(FLORENCE_IMAGE_SIDE);
  // The image is resized to a square of FLORENCE_IMAGE_SIDE by FLORENCE_IMAGE_SIDE (the aspect
  // ratio is not kept), converted to RGB8, and normalized per channel with the mean and standard
  // deviation above.
  return image::normalized_planes(image::to_rgb8(image::resize(img, side, side, image::Filter::CatmullRom)), kMean,
                                  kStd);
}

std::expected<std::pair<std::vector<float>, std::size_t>, std::string> Florence::image_features(
    const image::Image& img) const {
  if (!state) return std::unexpected("enrichment model is not loaded");
  std::vector<float> pixels = florence_pixel_values(img);
  const auto side = static_cast<std::int64_t>(FLORENCE_IMAGE_SIDE);
  const std::array<std::int64_t, 4> shape{1, 3, side, side};
  std::array<TensorRef, 1> in{tensor_ref("pixel_values", shape, std::span<const float>(pixels))};
  PRUV_TRY(auto out, run_one(state->vision, in, "image_features"));
  if (out.shape.size() < 2)
    return std::unexpected("image_features has " + std::to_string(out.shape.size()) +
                           " dimensions, expected [1, N, 768]");
  // The token count is read from shape[1], with a negative value clamped to 0. The data must hold
  // that many full rows, and any excess is dropped below.
  const auto n = static_cast<std::size_t>(std::max<std::int64_t>(out.shape[1], 0));
  if (whole_rows(out.data.size(), FLORENCE_HIDDEN) < n)
    return std::unexpected(count_error("image_features", out.data.size(), n));
  out.data.resize(n * FLORENCE_HIDDEN);
  return std::pair{std::move(out.data), n};
}

std::expected<EncoderStates, std::string> Florence::encode(std::span<const float> features, std::size_t image_tokens,
                                                           std::string_view prompt) const {
  if (!state) return std::unexpected("enrichment model is not loaded");
  // The caller's count must fit in the given features, so the copy below stays in bounds.
  if (whole_rows(features.size(), FLORENCE_HIDDEN) < image_tokens)
    return std::unexpected(count_error("image features", features.size(), image_tokens));
  PRUV_TRY(auto enc, state->tokenizer.encode(prompt, true));
  const std::size_t n = enc.ids.size();
  std::vector<std::int64_t> ids(enc.ids.begin(), enc.ids.end());
  const std::array<std::int64_t, 2> id_shape{1, static_cast<std::int64_t>(n)};
  std::array<TensorRef, 1> id_in{tensor_ref("input_ids", id_shape, std::span<const std::int64_t>(ids))};
  PRUV_TRY(auto embeds, run_one(state->embed_tokens, id_in, "inputs_embeds"));
  if (whole_rows(embeds.data.size(), FLORENCE_HIDDEN) < n)
    return std::unexpected(count_error("inputs_embeds", embeds.data.size(), n));

  // The sequence is the image tokens followed by the prompt tokens. For example, N image tokens
  // and a 10-token prompt give length N + 10, all with mask 1.
  const std::size_t length = image_tokens + n;
  std::vector<float> joined;
  joined.reserve(length * FLORENCE_HIDDEN);
  joined.insert(joined.end(), features.begin(), features.begin() + image_tokens * FLORENCE_HIDDEN);
  joined.insert(joined.end(), embeds.data.begin(), embeds.data.begin() + n * FLORENCE_HIDDEN);
  std::vector<std::int64_t> mask(length, 1);
  const std::array<std::int64_t, 3> x_shape{1, static_cast<std::int64_t>(length),
                                            static_cast<std::int64_t>(FLORENCE_HIDDEN)};
  const std::array<std::int64_t, 2> m_shape{1, static_cast<std::int64_t>(length)};
  std::array<TensorRef, 2> in{tensor_ref("inputs_embeds", x_shape, std::span<const float>(joined)),
                              tensor_ref("attention_mask", m_shape, std::span<const std::int64_t>(mask))};
  PRUV_TRY(auto hidden, run_one(state->encoder, in, "last_hidden_state"));
  if (whole_rows(hidden.data.size(), FLORENCE_HIDDEN) < length)
    return std::unexpected(count_error("last_hidden_state", hidden.data.size(), length));
  // Only the first length rows are kept and returned with the length.
  hidden.data.resize(length * FLORENCE_HIDDEN);
  return EncoderStates{std::move(hidden.data), length};
}

std::expected<std::vector<std::uint32_t>, std::string> Florence::decode(std::span<const float> hidden,
                                                                        std::size_t length, std::size_t max_new) const {
  if (!state) return std::unexpected("enrichment model is not loaded");
  if (whole_rows(hidden.size(), FLORENCE_HIDDEN) < length)
    return std::unexpected(count_error("encoder hidden states", hidden.size(), length));
  const CacheNames& names = cache_names();

  const auto len = static_cast<std::int64_t>(length);
  const auto width = static_cast<std::int64_t>(FLORENCE_HIDDEN);
  const std::array<std::int64_t, 3> hidden_shape{1, len, width};
  const std::array<std::int64_t, 2> mask_shape{1, len};
  const std::array<std::int64_t, 3> step_shape{1, 1, width};
  const std::array<std::int64_t, 2> id_shape{1, 1};
  const std::array<std::int64_t, 1> flag_shape{1};
  // Only the first length rows are passed, even if the span holds more.
  const std::span<const float> states = hidden.first(length * FLORENCE_HIDDEN);
  const std::vector<std::int64_t> mask(length, 1);

  // Each cache starts as one zero position of [1, 12, 1, 64]. The first step passes these with
  // use_cache_branch false.
  std::array<F32Tensor, kCaches> caches;
  for (F32Tensor& c : caches) {
    c.shape = {1, kHeads, 1, kHeadDim};
    c.data.assign(static_cast<std::size_t>(kHeads * kHeadDim), 0.0f);
  }
  // Outputs: logits, then the decoder caches (every step) and the encoder
  // caches (first step only; later steps keep them).
  std::vector<std::string> first_outputs{"logits"}, later_outputs{"logits"};
  std::vector<std::size_t> first_targets, later_targets;
  for (std::size_t k = 0; k < kCaches; ++k) {
    first_outputs.push_back(names.present[k]);
    first_targets.push_back(k);
    if (CacheNames::is_decoder(k)) {
      later_outputs.push_back(names.present[k]);
      later_targets.push_back(k);
    }
  }

  std::vector<std::uint32_t> ids;
  // The same id both starts generation and ends it.
  std::uint32_t prev = FLORENCE_START_END_ID;
  for (std::size_t step = 0; step < max_new; ++step) {
    const std::array<std::int64_t, 1> token{static_cast<std::int64_t>(prev)};
    std::array<TensorRef, 1> token_in{tensor_ref("input_ids", id_shape, std::span<const std::int64_t>(token))};
    PRUV_TRY(auto embed, run_one(state->embed_tokens, token_in, "inputs_embeds"));
    // The embedding session must return at least one full row, and only that first row is passed
    // to the decoder.
    if (embed.data.size() < FLORENCE_HIDDEN) return std::unexpected(count_error("inputs_embeds", embed.data.size(), 1));

    const std::array<bool, 1> use_cache{step > 0};
    std::vector<TensorRef> in;
    in.reserve(4 + kCaches);
    in.push_back(tensor_ref("inputs_embeds", step_shape, std::span<const float>(embed.data).first(FLORENCE_HIDDEN)));
    in.push_back(tensor_ref("encoder_hidden_states", hidden_shape, states));
    in.push_back(tensor_ref("encoder_attention_mask", mask_shape, std::span<const std::int64_t>(mask)));
    in.push_back(tensor_ref("use_cache_branch", flag_shape, std::span<const bool>(use_cache)));
    for (std::size_t k = 0; k < kCaches; ++k)
      in.push_back(tensor_ref(names.past[k], caches[k].shape, std::span<const float>(caches[k].data)));

    const auto& wanted = step == 0 ? first_outputs : later_outputs;
    const auto& targets = step == 0 ? first_targets : later_targets;
    PRUV_TRY(auto outs, state->decoder.run(in, wanted));
    if (outs.size() != wanted.size()) return std::unexpected("decoder returned too few outputs");

    PRUV_TRY(auto logits, extract_f32(outs[0]));
    if (logits.shape.size() < 3)
      return std::unexpected("logits has " + std::to_string(logits.shape.size()) + " dimensions, expected [1, t, V]");
    // The next token comes from the last position's row. With vocab 0, next stays the start/end id
    // and generation stops.
    const auto positions = static_cast<std::size_t>(std::max<std::int64_t>(logits.shape[1], 0));
    const auto vocab = static_cast<std::size_t>(std::max<std::int64_t>(logits.shape[2], 0));
    std::uint32_t next = FLORENCE_START_END_ID;
    if (vocab > 0) {
      // The data must cover every position, or the last row would be read out of bounds.
      if (positions == 0 || logits.data.size() / vocab < positions)
        return std::unexpected("logits of shape [1, " + std::to_string(positions) + ", " + std::to_string(vocab) +
                               "] hold no last position");
      const float* row = logits.data.data() + (positions - 1) * vocab;
      float best = -std::numeric_limits<float>::infinity();
      for (std::size_t i = 0; i < vocab; ++i) {
        if (row[i] >= best) {  // the highest index among equal maxima
          best = row[i];
          next = static_cast<std::uint32_t>(i);
        }
      }
    }

    // The caches are replaced before the stop check, but the loop ends right after when next is
    // the end id.
    for (std::size_t j = 0; j < targets.size(); ++j) {
      PRUV_TRY(auto present, extract_f32(outs[j + 1]));
      caches[targets[j]] = std::move(present);
    }

    // The end id is never returned, and at most max_new ids are produced.
    if (next == FLORENCE_START_END_ID) break;
    ids.push_back(next);
    prev = next;
  }
  return ids;
}

std::expected<EnrichmentResult, std::string> Florence::describe(const image::Image& img, EnrichDetail detail,
                                                                bool objects) const {
  if (!state) return std::unexpected("enrichment model is not loaded");
  // Timing lines go to stderr only while this environment variable is set, whatever its value.
  const bool profile = env_unicode("OMBRY_PRUV_PROFILE").has_value();
  util::Stopwatch t0;

  PRUV_TRY(auto features, image_features(img));
  const auto& [values, image_tokens] = features;
  if (profile)
    (void)files::write_stderr("[profile] vision: " + std::to_string(t0.elapsed_ms()) + " ms (" +
                              std::to_string(image_tokens) + " img tokens)\n");

  util::Stopwatch t1;
  PRUV_TRY(auto caption_states, encode(values, image_tokens, caption_prompt(detail)));
  if (profile)
    (void)files::write_stderr("[profile] caption encode: " + std::to_string(t1.elapsed_ms()) + " ms (" +
                              std::to_string(caption_states.length) + " enc tokens)\n");

  util::Stopwatch t2;
  PRUV_TRY(auto caption_ids, decode(caption_states.hidden, caption_states.length, caption_budget(detail)));
  if (profile)
    (void)files::write_stderr("[profile] caption decode: " + std::to_string(t2.elapsed_ms()) + " ms (" +
                              std::to_string(caption_ids.size()) + " tokens)\n");

  // The caption is decoded with the flag true. The object ids below are decoded with false, and
  // their text is then split on the special-token pattern.
  PRUV_TRY(auto caption, state->tokenizer.decode(caption_ids, true));

  EnrichmentResult result;
  if (objects) {
    // The object pass reuses the image features already computed, with its own prompt and budget.
    PRUV_TRY(auto object_states, encode(values, image_tokens, OBJECT_PROMPT));
    PRUV_TRY(auto object_ids, decode(object_states.hidden, object_states.length, FLORENCE_OBJECT_BUDGET));
    PRUV_TRY(auto text, state->tokenizer.decode(object_ids, false));
    result.objects = object_names(text);
  }
  result.caption = std::string(utf8::trim(caption));
  return result;
}

// For example, "car<loc_1>Car<loc_2> tree</s>" gives ["car", "tree"]. Pieces are trimmed, empty
// pieces are skipped, and the first spelling of a name that repeats in any ASCII case is kept. The
// list stops at 6 names.
std::vector<std::string> object_names(std::string_view text) {
  constexpr std::size_t kMaxObjects = 6;
  std::vector<std::string> names;
  for (std::string_view piece : FLORENCE_SPECIAL_TOKENS->split(text)) {
    std::string_view name = utf8::trim(piece);
    if (name.empty()) continue;
    bool seen = false;
    for (const std::string& n : names) seen = seen || equal_ignoring_ascii_case(n, name);
    if (seen) continue;
    names.emplace_back(name);
    if (names.size() == kMaxObjects) break;
  }
  return names;
}

}  // namespace pruv
