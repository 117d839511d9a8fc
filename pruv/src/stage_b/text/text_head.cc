/*
 * Builds a nearest-centroid text classifier and the document vectors of a record. load embeds
 * every prototype of each text category, averages them and L2-normalises the result into one
 * centroid per category. It first tries a JSON cache and passes load_model_cache the prototype
 * fingerprint, the model name and cache_fits as a check; when computing the centroids instead, it
 * writes the cache back. classify runs the encoder twice: once for classification, whose vector is
 * scored against every centroid and then softmaxed into model_vote signals, and once for the
 * document vector. embed_chunks embeds overlapping character windows of longer texts.
 */
#include "stage_b/text/text_head.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "fusion/fusion.h"
#include "platform/files.h"
#include "runtime/model_cache.h"
#include "runtime/runtime.h"
#include "util/blake3.h"
#include "util/json.h"
#include "util/json_writer.h"
#include "util/try.h"

namespace pruv {
namespace fs = std::filesystem;

namespace {

// Multiplies each dot product before softmax and so sharpens it; for example, scores of 0.5 and
// 0.4 become 11.0 and 8.8, a gap of 2.2, which softmax turns into about 0.90 against 0.10.
constexpr float kSimilarityScale = 22.0f;

// Counted in characters, not bytes. Eight chunks stepping by 1300 (length minus overlap) end
// exactly at 7*1300+1500 = 10600, so the window is just what the chunk limit can reach.
constexpr std::size_t kChunkWindow = 10'600;
constexpr std::size_t kChunkMinText = 1'700;
constexpr std::size_t kChunkLength = 1'500;
constexpr std::size_t kChunkOverlap = 200;
constexpr std::size_t kMaxChunks = 8;

}  // namespace

std::expected<HeadCache, std::string> parse_head_cache(std::string_view text) {
  // The fingerprint and model keys are left to parse_model_cache; this adds only the two required
  // arrays, appending each centroid in file order so it pairs by index with its category.
  return parse_model_cache<HeadCache>(text, "struct HeadCache", [](const json::Decoder& dec, HeadCache& c) {
    return std::vector<json::Field>{
        {"categories", true, json::value_into(dec, c.categories)},
        {"centroids", true,
         [&dec, &c](const json::Value& v) -> json::Status {
           return dec.list(v, [&](const json::Value& item) -> json::Status {
             PRUV_TRY(auto f, dec.f32_list(item));
             c.centroids.push_back(std::move(f));
             return {};
           });
         }},
    };
  });
}

std::string format_head_cache(const HeadCache& c) {
  // Writes exactly what it is given; the centroid count and widths are not checked here but by
  // cache_fits on the next load.
  return format_model_cache(c.fingerprint, c.model, [&c](json::Writer& w) {
    w.key("categories");
    w.begin_array();
    for (const auto& id : c.categories) w.string(id);
    w.end_array();
    w.key("centroids");
    w.begin_array();
    for (const auto& v : c.centroids) {
      w.begin_array();
      for (float x : v) w.f32(x);
      w.end_array();
    }
    w.end_array();
  });
}

namespace {

// A cache is usable only when it has one centroid per category, all of the
// encoder's width and finite (a number beyond f32 range reads as infinity);
// anything else is recomputed rather than trusted.
bool cache_fits(const HeadCache& c, std::size_t dim) {
  if (c.categories.size() != c.centroids.size()) return false;
  for (const auto& v : c.centroids) {
    if (v.size() != dim) return false;
    for (float x : v)
      if (!std::isfinite(x)) return false;
  }
  return true;
}

// Byte offsets of the first `limit` characters (plus the end of the last).
std::vector<std::size_t> char_offsets(std::string_view s, std::size_t limit) {
  std::vector<std::size_t> off;
  for (std::size_t i = 0; i < s.size() && off.size() < limit; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    // Bytes of the form 10xxxxxx continue a character, so any other byte starts one; offset 0 is
    // always kept so that off[0] is 0 even when the text begins with a stray continuation byte.
    if ((b & 0xC0) != 0x80 || i == 0) off.push_back(i);
  }
  std::size_t end = s.size();
  // When the limit was reached, the text may go on, so the end is placed at the next character
  // start rather than at s.size(), keeping the last slice on a character boundary.
  if (off.size() == limit) {
    // end of the last kept character = start of the next one
    for (std::size_t i = off.back() + 1; i < s.size(); ++i) {
      if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
        end = i;
        break;
      }
    }
  }
  // There is one entry more than the characters counted, so off.size()-1 is the count and off[k]
  // is valid for every k up to it; an empty string gives {0}.
  off.push_back(end);
  return off;
}

}  // namespace

// The pointers refer into `categories` and stay valid only while that vector is not changed.
std::vector<const Category*> text_head_categories(const std::vector<Category>& categories) {
  std::vector<const Category*> out;
  for (const Category& c : categories)
    if (c.modality == Modality::Text && !c.prototypes.empty()) out.push_back(&c);
  return out;
}

// Any added, removed, reordered or edited text category or prototype changes the hash and so makes
// the stored cache stale.
std::string head_fingerprint(const Taxonomy& taxonomy) {
  blake3::Hasher h;
  for (const Category* c : text_head_categories(taxonomy.categories)) {
    h.update(std::string_view(c->id));
    for (const auto& p : c->prototypes) h.update(std::string_view(p));
  }
  return h.finalize_hex();
}

std::vector<std::string> chunk_text(std::string_view text) {
  std::vector<std::size_t> off = char_offsets(text, kChunkWindow);
  // n is at most kChunkWindow; longer texts are counted only up to 10600 characters, so anything
  // past that is never chunked.
  const std::size_t n = off.size() - 1;
  std::vector<std::string> chunks;
  if (n <= kChunkMinText) return chunks;
  std::size_t start = 0;
  while (true) {
    std::size_t end = std::min(start + kChunkLength, n);
    chunks.emplace_back(text.substr(off[start], off[end] - off[start]));
    // Stops at the eighth chunk or when this chunk reaches the end. For 3000 characters this
    // yields [0,1500), [1300,2800) and [2600,3000).
    if (chunks.size() == kMaxChunks || start + kChunkLength >= n) break;
    start = end - kChunkOverlap;
  }
  return chunks;
}

std::expected<TextHead, std::string> TextHead::load(const fs::path& dir, const Taxonomy& taxonomy) {
  PRUV_TRY(auto enc, TextEncoder::load(dir, pick_text_spec(dir)));
  TextHead head;
  head.encoder = std::move(enc);
  head.model = head.encoder.model;
  head.vectors_model = head.encoder.model;
  const std::string fingerprint = head_fingerprint(taxonomy);

  if (auto cache = load_model_cache(dir / TEXT_HEAD_CACHE_FILE, parse_head_cache, fingerprint, head.model,
                                    [&](const HeadCache& c) { return cache_fits(c, head.encoder.dim); })) {
    // The cached categories and centroids replace computation entirely; the encoder is not run for
    // them.
    head.categories = std::move(cache->categories);
    head.centroids = std::move(cache->centroids);
    return head;
  }

  for (const Category* c : text_head_categories(taxonomy.categories)) {
    // All prototypes of a category in one encoder run, one vector each.
    PRUV_TRY(auto vecs, head.encoder.embed_classification(c->prototypes));
    if (vecs.empty()) return std::unexpected("text encoder returned no vector");
    // Sized to the first vector; the min below keeps a shorter or longer vector from reading or
    // writing out of range.
    Vector sum(vecs.front().size(), 0.0f);
    for (const Vector& v : vecs) {
      const std::size_t k = std::min(sum.size(), v.size());
      for (std::size_t i = 0; i < k; ++i) sum[i] += v[i];
    }
    // Never zero, because text_head_categories leaves out categories without prototypes.
    const float count = static_cast<float>(c->prototypes.size());
    for (float& x : sum) x /= count;
    // With unit-length centroids, the dot product in classify is the cosine similarity whenever
    // the query vector is also of unit length.
    l2_normalize(sum);
    head.categories.push_back(c->id);
    head.centroids.push_back(std::move(sum));
  }

  // A failed write is ignored: the next load computes the centroids again.
  files::write_cache(dir / TEXT_HEAD_CACHE_FILE,
                     format_head_cache({fingerprint, head.model, head.categories, head.centroids}));
  return head;
}

std::expected<TextHeadResult, std::string> TextHead::classify(std::string_view text, float weight) const {
  std::vector<std::string> one{std::string(text)};
  PRUV_TRY(auto q, encoder.embed_classification(one));
  if (q.empty()) return std::unexpected("text encoder returned no vector");
  const Vector& qv = q.front();

  // The min keeps a mismatch between the two lists from indexing past either one.
  const std::size_t count = std::min(categories.size(), centroids.size());
  std::vector<float> scaled(count);
  for (std::size_t c = 0; c < count; ++c) {
    const Vector& cv = centroids[c];
    const std::size_t k = std::min(cv.size(), qv.size());
    float dot = 0.0f;
    for (std::size_t i = 0; i < k; ++i) dot += cv[i] * qv[i];
    scaled[c] = dot * kSimilarityScale;
  }
  // The softmax runs over the text categories only, so these probabilities sum to 1 among them.
  std::vector<float> probs = softmax(scaled);

  TextHeadResult result;
  for (std::size_t c = 0; c < count; ++c) {
    // model_vote may return nothing for a category, in which case no signal is added for it.
    if (auto vote = model_vote(categories[c], probs[c], weight, Stage::BText, "head:" + categories[c]))
      result.signals.push_back(std::move(*vote));
  }

  // This is a second encoder run with the document embedding, separate from the classification
  // vector used for scoring.
  PRUV_TRY(auto doc, encoder.embed_documents(one));
  if (doc.empty()) return std::unexpected("text encoder returned no vector");
  result.document_vector = std::move(doc.front());
  return result;
}

std::expected<Vector, std::string> TextHead::embed_document(std::string_view text) const {
  std::vector<std::string> one{std::string(text)};
  PRUV_TRY(auto doc, encoder.embed_documents(one));
  if (doc.empty()) return std::unexpected("text encoder returned no vector");
  return std::move(doc.front());
}

std::expected<std::vector<Vector>, std::string> TextHead::embed_chunks(std::string_view text) const {
  std::vector<std::string> chunks = chunk_text(text);
  if (chunks.empty()) return std::vector<Vector>{};
  return encoder.embed_documents(chunks);
}

}  // namespace pruv
