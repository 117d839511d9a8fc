/*
 * Turns a taxonomy into one flat prompt list, loads one of two CLIP-family backends for those
 * prompts, and scores a decoded image against every prompt. build_prompt_list lays out category
 * prompts first, then each tag's range of prompts, then the background prompts. load picks
 * MobileCLIP2, whose prompt rows are embedded once and kept in a cache file keyed by a prompt
 * fingerprint and the model variant, or a single CLIP model, whose prompts are tokenised and
 * padded once into fixed id and mask tensors. classify calls logits, softmaxes only the
 * category-prompt logits into per-category totals and votes, and judges tags from the raw logits
 * against the best background logit. The tag and background ranges and prompt_count all index the
 * same logit vector, so the prompt order fixed at load must match the backend's row order.
 */
#include "stage_b/image/image_classifier.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fusion/fusion.h"
#include "models/catalog.h"
#include "platform/files.h"
#include "runtime/model_cache.h"
#include "tokenizer/tokenizer.h"
#include "util/blake3.h"
#include "util/json.h"
#include "util/json_writer.h"
#include "util/try.h"

namespace pruv {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kIntraOpThreads = 2;
// Used both as the truncation length and, for MobileCLIP2, as the fixed padded width of every id
// row.
constexpr std::size_t kMaxPromptTokens = 77;

// The pixels a vision model takes: a square of `side`, each channel
// normalised with its mean and deviation.
struct PixelInput {
  std::uint32_t side;
  std::array<float, 3> mean;
  std::array<float, 3> stddev;
};
// A mean of 0 and deviation of 1 leave each channel as v / 255, in [0, 1].
constexpr PixelInput kMobileClipPixels{256, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};
constexpr PixelInput kClipPixels{224, {0.48145466f, 0.4578275f, 0.40821073f}, {0.26862954f, 0.26130258f, 0.27577711f}};

std::vector<float> pixel_values(const image::Image& img, const PixelInput& in) {
  return preprocess_image(img, in.side, in.mean, in.stddev);
}

// The largest of logits[start, end), skipping values that are not numbers.
float range_max(std::span<const float> logits, std::size_t start, std::size_t end) {
  // Starting at minus infinity means an empty or all-NaN range yields -inf; a tag without prompts
  // then scores s = 0 in judge_tags and is not kept for any positive threshold.
  float best = -std::numeric_limits<float>::infinity();
  // Clamping end keeps a range reaching past the logit vector in bounds; a start at or past end
  // reads nothing.
  end = std::min(end, logits.size());
  for (std::size_t i = start; i < end; ++i) {
    if (!std::isnan(logits[i]) && logits[i] > best) best = logits[i];
  }
  return best;
}

// A cache is used only when it has a full row for every prompt; a row
// length of 0 or too few rows would leave prompts without a logit.
bool cache_usable(const PromptCache& c, std::size_t prompt_count) {
  // Checking dim first avoids a division by zero. Example: 10 prompts with dim 512 need 5120
  // values; 5119 values give 9 rows and the cache is rejected.
  if (c.dim == 0) return false;
  return c.embeds.size() / c.dim >= prompt_count;
}

// Encodes every prompt in one batch with special tokens, cut to 77 tokens,
// padded as given (nothing: no padding).
std::expected<std::vector<tokenizer::Encoding>, std::string> encode_prompts(
    const fs::path& path, std::optional<tokenizer::PaddingParams> padding, std::span<const std::string> prompts) {
  auto tok = tokenizer::Tokenizer::from_file(path);
  if (!tok) return std::unexpected("load " + path.string() + ": " + tok.error());
  // Truncation must be set before encode_batch, and a failure here returns the tokenizer's error
  // unchanged.
  PRUV_TRY_VOID(tok->set_truncation(kMaxPromptTokens));
  tok->set_padding(std::move(padding));
  // The true argument adds special tokens, so the 77-token cut counts them.
  auto enc = tok->encode_batch(prompts, true);
  if (!enc) return std::unexpected("tokenize: " + enc.error());
  return std::move(*enc);
}

// Embeds every prompt with the MobileCLIP2 text encoder: rows of unit length.
std::expected<PromptCache, std::string> embed_prompts(const fs::path& dir, const ModelSpec& spec,
                                                      std::span<const std::string> prompts) {
  // Here files[1] is the text encoder and files[2] its tokenizer; load_mobileclip opens files[0]
  // as the vision encoder.
  PRUV_TRY(auto text, open_cpu_model(dir / spec.files[1].name, kIntraOpThreads));
  tokenizer::PaddingParams pad;
  pad.fixed_length = kMaxPromptTokens;
  pad.pad_id = 0;
  pad.pad_token = "!";
  PRUV_TRY(auto enc, encode_prompts(dir / spec.files[2].name, pad, prompts));

  const std::size_t n = prompts.size();
  // Zero-filled, so rows missing from enc stay all pad id 0. Token j of prompt r goes to r * 77 +
  // j.
  std::vector<std::int64_t> ids(n * kMaxPromptTokens, 0);
  for (std::size_t r = 0; r < n && r < enc.size(); ++r) {
    const auto& e = enc[r].ids;
    const std::size_t k = std::min(e.size(), kMaxPromptTokens);
    for (std::size_t j = 0; j < k; ++j) ids[r * kMaxPromptTokens + j] = e[j];
  }
  std::vector<std::int64_t> shape{static_cast<std::int64_t>(n), static_cast<std::int64_t>(kMaxPromptTokens)};
  TensorRef in = tensor_ref("input_ids", shape, std::span<const std::int64_t>(ids));
  PRUV_TRY(auto outs, text.run({&in, 1}));
  if (outs.empty()) return std::unexpected("text encoder returned no output");
  PRUV_TRY(auto t, extract_f32(outs.front()));
  // The second dimension is taken as the embedding width; a rank below 2 or a width of 0 is
  // refused before any division by it.
  if (t.shape.size() < 2 || t.shape[1] <= 0) return std::unexpected("unexpected text embed shape");

  PromptCache c;
  c.dim = static_cast<std::uint64_t>(t.shape[1]);
  const std::size_t dim = static_cast<std::size_t>(c.dim);
  // Guards the copy below from reading past the output. Example: 3 prompts of 512 need 1536
  // values.
  if (t.data.size() / dim < n) {
    return std::unexpected("text embed output holds " + std::to_string(t.data.size()) + " values, too few for " +
                           std::to_string(n) + " prompts of " + std::to_string(dim));
  }
  c.embeds.assign(t.data.begin(), t.data.begin() + static_cast<std::ptrdiff_t>(n * dim));
  // Each row gets unit length so that, with the unit image vector from logits, prompt_logits
  // yields 100 x cosine similarity.
  for (std::size_t r = 0; r < n; ++r) l2_normalize(std::span<float>(c.embeds).subspan(r * dim, dim));
  return c;
}

std::expected<MobileClipBackend, std::string> load_mobileclip(const fs::path& dir, const ModelSpec& spec,
                                                              std::span<const std::string> prompts) {
  PRUV_TRY(auto vision, open_cpu_model(dir / spec.files[0].name, kIntraOpThreads));
  MobileClipBackend b;
  b.vision = std::move(vision);

  // The cache is looked up with this fingerprint, the variant and cache_usable; when the lookup
  // gives nothing the prompts are embedded again.
  const std::string fingerprint = prompt_fingerprint(prompts);
  const fs::path cache_path = dir / IMAGE_PROMPT_CACHE_FILE;
  if (auto cache = load_model_cache(cache_path, parse_prompt_cache, fingerprint, spec.variant,
                                    [&](const PromptCache& c) { return cache_usable(c, prompts.size()); })) {
    // A usable cache may hold more rows than prompts; the extra logits are harmless because logits
    // only requires at least prompt_count.
    b.dim = static_cast<std::size_t>(cache->dim);
    b.prompt_embeds = std::move(cache->embeds);
    return b;
  }

  PRUV_TRY(auto made, embed_prompts(dir, spec, prompts));
  // Stored so the next load's lookup can match this cache against the same prompts and variant.
  made.fingerprint = fingerprint;
  made.model = std::string(spec.variant);
  // A failed write is ignored: the next load embeds the prompts again.
  files::write_cache(cache_path, format_prompt_cache(made));
  b.dim = static_cast<std::size_t>(made.dim);
  b.prompt_embeds = std::move(made.embeds);
  return b;
}

std::expected<ClipBackend, std::string> load_clip(const fs::path& dir, const ModelSpec& spec,
                                                  std::span<const std::string> prompts) {
  PRUV_TRY(auto session, open_cpu_model(dir / spec.files[0].name, kIntraOpThreads));
  // With no padding each prompt keeps its own length; the common width is built by hand below.
  PRUV_TRY(auto enc, encode_prompts(dir / spec.files[1].name, std::nullopt, prompts));

  ClipBackend b;
  b.session = std::move(session);
  b.rows = prompts.size();
  // cols is the longest encoding. Example: lengths 5, 9 and 7 give cols 9, and the 5-token row
  // gets 4 trailing pad ids with mask 0.
  for (const auto& e : enc) b.cols = std::max(b.cols, e.ids.size());
  constexpr std::int64_t kClipPadId = 49407;
  b.input_ids.assign(b.rows * b.cols, kClipPadId);
  b.attention_mask.assign(b.rows * b.cols, 0);
  for (std::size_t r = 0; r < b.rows && r < enc.size(); ++r) {
    const auto& ids = enc[r].ids;
    for (std::size_t j = 0; j < ids.size(); ++j) {
      b.input_ids[r * b.cols + j] = ids[j];
      b.attention_mask[r * b.cols + j] = 1;
    }
  }
  return b;
}

}  // namespace

std::vector<const Category*> image_categories_with_prompts(const Taxonomy& taxonomy) {
  std::vector<const Category*> out;
  for (const Category& c : taxonomy.categories) {
    if (c.modality == Modality::Image && !c.clip_prompts.empty()) out.push_back(&c);
  }
  return out;
}

std::vector<std::string> category_prompt_texts(std::span<const Category* const> categories) {
  std::vector<std::string> out;
  for (const Category* c : categories) out.insert(out.end(), c->clip_prompts.begin(), c->clip_prompts.end());
  return out;
}

PromptList build_prompt_list(const Taxonomy& taxonomy) {
  constexpr float kMinTemperature = 0.001f;
  constexpr float kDefaultThreshold = 0.6f;
  constexpr float kDefaultTemperature = 10.0f;
  PromptList pl;
  std::vector<const Category*> cats = image_categories_with_prompts(taxonomy);
  pl.prompts = category_prompt_texts(cats);
  // One label per category prompt, so prompt_labels.size() counts exactly the leading category
  // prompts that classify softmaxes.
  for (const Category* c : cats) pl.prompt_labels.insert(pl.prompt_labels.end(), c->clip_prompts.size(), c->id);
  if (taxonomy.image_tags) {
    const ImageTagBank& bank = *taxonomy.image_tags;
    for (const ImageTag& t : bank.tags) {
      // start is taken before the insert and end after it. Example: after 4 category prompts, a
      // tag with 3 prompts gets [4, 7).
      TagRange range{t.id, pl.prompts.size(), 0};
      pl.prompts.insert(pl.prompts.end(), t.prompts.begin(), t.prompts.end());
      range.end = pl.prompts.size();
      pl.tags.push_back(std::move(range));
    }
    pl.background_start = pl.prompts.size();
    pl.prompts.insert(pl.prompts.end(), bank.background_prompts.begin(), bank.background_prompts.end());
    pl.background_end = pl.prompts.size();
    pl.threshold = bank.threshold;
    // judge_tags divides by temperature, so a zero or negative bank value is raised to 0.001
    // rather than dividing by zero or flipping the sign.
    pl.temperature = bank.temperature > kMinTemperature ? bank.temperature : kMinTemperature;
  } else {
    // An empty background range makes judge_tags keep no tag.
    pl.background_start = pl.background_end = pl.prompts.size();
    pl.threshold = kDefaultThreshold;
    pl.temperature = kDefaultTemperature;
  }
  return pl;
}

std::string prompt_fingerprint(std::span<const std::string> prompts) {
  blake3::Hasher h;
  for (std::size_t i = 0; i < prompts.size(); ++i) {
    // The separator goes only between prompts, so changing the order or text of any prompt changes
    // the hash.
    if (i > 0) h.update(std::string_view("\n"));
    h.update(std::string_view(prompts[i]));
  }
  return h.finalize_hex();
}

std::expected<PromptCache, std::string> parse_prompt_cache(std::string_view text) {
  // Only the two model-specific keys are declared here; the shared decoding of the rest is left to
  // parse_model_cache.
  return parse_model_cache<PromptCache>(text, "struct PromptCache", [](const json::Decoder& dec, PromptCache& c) {
    return std::vector<json::Field>{
        {"dim", true, json::into(c.dim, [&dec](const json::Value& v) { return dec.u64(v); })},
        {"embeds", true, json::into(c.embeds, [&dec](const json::Value& v) { return dec.f32_list(v); })},
    };
  });
}

std::string format_prompt_cache(const PromptCache& c) {
  return format_model_cache(c.fingerprint, c.model, [&c](json::Writer& w) {
    w.field_u64("dim", c.dim);
    w.key("embeds");
    w.begin_array();
    for (float x : c.embeds) w.f32(x);
    w.end_array();
  });
}

std::vector<float> preprocess_image(const image::Image& img, std::uint32_t size, const std::array<float, 3>& mean,
                                    const std::array<float, 3>& stddev) {
  // A zero side counts as 1, so the scale below never divides by zero.
  const float w = static_cast<float>(img.width == 0 ? 1u : img.width);
  const float h = static_cast<float>(img.height == 0 ? 1u : img.height);
  // Scales the shorter side to size. Example: 640 x 480 with size 224 gives s = 0.4667, nw =
  // round(298.67) = 299, nh = 224, and a crop offset of (37, 0).
  const float s = static_cast<float>(size) / std::min(w, h);
  // Rounds, saturates at the uint32 range and never returns less than size, so nw - size and nh -
  // size below cannot wrap around.
  auto side = [size](float v) {
    const float r = std::round(v);  // half away from zero
    std::uint32_t u = 0;
    // Values at or above this bound become the maximum instead of overflowing the cast.
    if (r >= 4294967295.0f) {
      u = std::numeric_limits<std::uint32_t>::max();
    } else if (r > 0.0f) {
      u = static_cast<std::uint32_t>(r);
    }
    return std::max(u, size);
  };
  const std::uint32_t nw = side(w * s);
  const std::uint32_t nh = side(h * s);
  // Only the centred square is resampled, never the whole scaled image (an
  // image of 30000 x 1 pixels scales to millions of columns).  Both sides are
  // at least `size`, so the square is size x size.
  const image::Image square =
      image::resize_region(img, nw, nh, image::Filter::CatmullRom, (nw - size) / 2, (nh - size) / 2, size, size);
  // Conversion to 8-bit RGB comes after resampling, so only the size x size square is converted.
  return image::normalized_planes(image::to_rgb8(square), mean, stddev);
}

std::vector<float> prompt_logits(std::span<const float> embeds, std::size_t dim, std::span<const float> image_vector) {
  constexpr float kLogitScale = 100.0f;
  std::vector<float> out;
  // A width of 0 yields no logits, which logits then reports as too few for the prompts.
  if (dim == 0) return out;
  // Only full rows count; a trailing partial row is ignored.
  const std::size_t rows = embeds.size() / dim;
  const std::size_t k = std::min(dim, image_vector.size());
  out.reserve(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    float dot = 0.0f;
    for (std::size_t i = 0; i < k; ++i) dot += embeds[r * dim + i] * image_vector[i];
    // Example: a cosine of 0.25 gives the logit 25.
    out.push_back(kLogitScale * dot);
  }
  return out;
}

std::vector<std::pair<std::string, float>> category_totals(std::span<const std::string> labels,
                                                           std::span<const float> probabilities) {
  std::vector<std::pair<std::string, float>> totals;
  const std::size_t n = std::min(labels.size(), probabilities.size());
  for (std::size_t i = 0; i < n; ++i) {
    // A linear search keeps ids in first-met order. Example: labels a, a, b with 0.2, 0.3, 0.5
    // give (a, 0.5), (b, 0.5).
    auto it = std::find_if(totals.begin(), totals.end(), [&](const auto& t) { return t.first == labels[i]; });
    if (it == totals.end()) {
      totals.emplace_back(labels[i], probabilities[i]);
    } else {
      it->second += probabilities[i];
    }
  }
  return totals;
}

std::vector<Signal> image_category_signals(std::span<const std::pair<std::string, float>> totals) {
  std::vector<Signal> out;
  for (const auto& [id, p] : totals) {
    // model_vote may give no vote for a total; only present votes are kept, each with weight 1.0
    // and reason "clip:" plus the id.
    if (auto vote = model_vote(id, p, 1.0f, Stage::BImage, "clip:" + id)) out.push_back(std::move(*vote));
  }
  return out;
}

void drop_people_tag(std::vector<std::string>& kept, float f_people, float f_animal) {
  constexpr float kPeopleDropMargin = 4.0f;
  // std::erase removes every "people" entry. Example: animal 27 against people 23 meets the 4.0
  // margin and drops it.
  if (f_animal - f_people >= kPeopleDropMargin) std::erase(kept, std::string("people"));
}

std::vector<std::string> judge_tags(std::span<const TagRange> tags, std::size_t background_start,
                                    std::size_t background_end, float threshold, float temperature,
                                    std::span<const float> logits) {
  std::vector<std::string> kept;
  // Without background prompts nothing is kept, which also avoids comparing against an -inf
  // background.
  if (background_end <= background_start) return kept;
  const float e = range_max(logits, background_start, background_end);
  std::optional<float> f_people;
  std::optional<float> f_animal;
  for (const TagRange& t : tags) {
    const float f = range_max(logits, t.start, t.end);
    // A logistic of the margin over the best background. Example: e = 22 and temperature 10 give s
    // of about 0.574 for f = 25 (not kept at 0.6) and about 0.622 for f = 27 (kept).
    const float s = 1.0f / (1.0f + std::exp(-(f - e) / temperature));
    if (s >= threshold) kept.push_back(t.id);
    // The people and animal logits are recorded whether or not the tags were kept; the drop needs
    // both tags in the bank.
    if (t.id == "people") f_people = f;
    if (t.id == "animal") f_animal = f;
  }
  if (f_people && f_animal) drop_people_tag(kept, *f_people, *f_animal);
  return kept;
}

std::expected<ImageClassifier, std::string> ImageClassifier::load(const fs::path& dir, const Taxonomy& taxonomy) {
  return load(dir, pick_image_spec(dir), taxonomy);
}

std::expected<ImageClassifier, std::string> ImageClassifier::load(const fs::path& dir, const ModelSpec& spec,
                                                                  const Taxonomy& taxonomy) {
  PRUV_TRY_VOID(runtime_init(false, dir));
  PromptList pl = build_prompt_list(taxonomy);
  // build_prompt_list does not check this; without category prompts classify would softmax an
  // empty span.
  if (pl.prompt_labels.empty()) return std::unexpected("taxonomy has no clip_prompts");

  ImageClassifier clf;
  // Every spec other than MobileCLIP2 S2 takes the CLIP path.
  if (spec.id == MOBILECLIP2_S2.id) {
    PRUV_TRY(auto b, load_mobileclip(dir, spec, pl.prompts));
    clf.backend = std::move(b);
  } else {
    PRUV_TRY(auto b, load_clip(dir, spec, pl.prompts));
    clf.backend = std::move(b);
  }
  clf.prompt_labels = std::move(pl.prompt_labels);
  clf.tags = std::move(pl.tags);
  clf.background_start = pl.background_start;
  clf.background_end = pl.background_end;
  clf.threshold = pl.threshold;
  clf.temperature = pl.temperature;
  // Counts every prompt, tag and background ones included, so logits can require a logit for each
  // index the tag ranges may read.
  clf.prompt_count = pl.prompts.size();
  clf.model = std::string(spec.variant);
  return clf;
}

std::expected<std::pair<std::vector<float>, std::vector<float>>, std::string> ImageClassifier::logits(
    const image::Image& img) const {
  std::vector<float> logits;
  std::vector<float> embedding;
  if (const auto* m = std::get_if<MobileClipBackend>(&backend)) {
    std::vector<float> px = pixel_values(img, kMobileClipPixels);
    std::vector<std::int64_t> shape{1, 3, kMobileClipPixels.side, kMobileClipPixels.side};
    TensorRef in = tensor_ref("pixel_values", shape, std::span<const float>(px));
    PRUV_TRY(auto outs, m->vision.run({&in, 1}));
    if (outs.empty()) return std::unexpected("vision encoder returned no output");
    PRUV_TRY(auto t, extract_f32(outs.front()));
    embedding = std::move(t.data);
    // Unit length here, with unit prompt rows, makes each logit 100 x the cosine similarity.
    l2_normalize(embedding);
    logits = prompt_logits(m->prompt_embeds, m->dim, embedding);
  } else {
    const auto& c = std::get<ClipBackend>(backend);
    // Checked before the run so that a model of the wrong shape fails with a named error rather
    // than a runtime one.
    if (!c.session.has_output("logits_per_image"))
      return std::unexpected("model has no output named `logits_per_image`");
    std::vector<float> px = pixel_values(img, kClipPixels);
    std::vector<std::int64_t> text_shape{static_cast<std::int64_t>(c.rows), static_cast<std::int64_t>(c.cols)};
    std::vector<std::int64_t> px_shape{1, 3, kClipPixels.side, kClipPixels.side};
    std::array<TensorRef, 3> in = {
        tensor_ref("input_ids", text_shape, std::span<const std::int64_t>(c.input_ids)),
        tensor_ref("pixel_values", px_shape, std::span<const float>(px)),
        tensor_ref("attention_mask", text_shape, std::span<const std::int64_t>(c.attention_mask))};
    std::vector<std::string> names{"logits_per_image"};
    // image_embeds is requested only when present; otherwise the embedding stays empty.
    const bool has_embeds = c.session.has_output("image_embeds");
    if (has_embeds) names.emplace_back("image_embeds");
    PRUV_TRY(auto outs, c.session.run(in, names));
    if (outs.empty()) return std::unexpected("model returned no output");
    PRUV_TRY(auto t, extract_f32(outs[0]));
    logits = std::move(t.data);
    // A failure to read the embeddings is ignored: the logits are still returned with an empty
    // embedding.
    if (has_embeds && outs.size() > 1) {
      if (auto e = extract_f32(outs[1])) embedding = std::move(e->data);
    }
  }
  // This check keeps the first(p) slice in classify and the tag and background ranges within the
  // logits.
  if (logits.size() < prompt_count) {
    return std::unexpected("model gave " + std::to_string(logits.size()) + " logits for " +
                           std::to_string(prompt_count) + " prompts");
  }
  return std::pair{std::move(logits), std::move(embedding)};
}

std::expected<ImageResult, std::string> ImageClassifier::classify(const image::Image& img) const {
  PRUV_TRY(auto scored, logits(img));
  const std::vector<float>& lg = scored.first;

  const std::size_t p = prompt_labels.size();
  // Only the category prompts share the softmax, so tag and background prompts take no probability
  // from the categories; p never exceeds prompt_count.
  std::vector<float> probs = softmax(std::span<const float>(lg).first(p));
  ImageResult result;
  result.signals = image_category_signals(category_totals(prompt_labels, probs));
  // Tags are judged on the raw logits of the whole vector, not on probabilities.
  result.tags = judge_tags(tags, background_start, background_end, threshold, temperature, lg);
  result.embedding = std::move(scored.second);
  return result;
}

}  // namespace pruv
