// The text path: every text analysis of one piece of text, added to the
// item's state.
#include <algorithm>

#include "pii/pii.h"
#include "pipeline/pipeline.h"
#include "stage_a/text/scan.h"
#include "stage_a/text/secrets.h"
#include "stage_a/text/signals.h"
#include "stage_a/text/value_tags.h"
#include "stage_b/text/text_head.h"
#include "util/time.h"
#include "util/utf8.h"

namespace pruv {
namespace {

// After trimming, a text needs at least kMinModelChars scalars to reach the text head. When the
// head is skipped, the text needs kMinEmbedChars scalars to get an embedding. For example "hello"
// (5 scalars) is classified by the head unless skipped; if skipped, 5 < 12, so it gets no
// embedding.
constexpr std::size_t kMinModelChars = 4;
constexpr std::size_t kMinEmbedChars = 12;
// Any rule signal (reason starting "rule:") scoring at least this high makes the head's
// classification unnecessary.
constexpr float kHeadSkipScore = 0.9f;

// When vectors are not wanted, embed_chunks is never run.
std::vector<std::vector<float>> chunk_vectors(const TextHead& head, std::string_view text, bool vectors) {
  if (!vectors) return {};
  auto chunks = head.embed_chunks(text);
  if (!chunks) return {};  // a failed chunk embedding only costs the chunks
  return std::move(*chunks);
}

}  // namespace

void Pipeline::classify_text(std::string_view text, float weight, bool with_tags, ItemState& state) const {
  util::Stopwatch timer_a;

  // Text read from an image has secrets of its own making (see
  // widen_for_misreads): its secret vote, tags and masks all come from the
  // widened finds, so that no record votes for a secret it shows.
  TextScan scan = scan_text(text);
  // The widening happens before the signals are computed, so the votes, tags and masks below all
  // see the same widened hits.
  if (state.is_image) widen_for_misreads(text, scan.secrets);
  const std::vector<SecretHit>& hits = scan.secrets;
  std::vector<Signal> votes = stage_a_signals(text, weight, scan);

  // User-rule signals join the votes before the skip test, so a strong user rule can also skip the
  // head.
  AppliedRules user = apply_user_rules(rules, text);
  for (std::string& t : user.tags) state.extra_tags.push_back(std::move(t));
  for (Signal& s : user.signals) votes.push_back(std::move(s));

  // The value tags serve the text tags and the single-value test.
  std::optional<std::vector<std::string>> values;
  // The value tags are kept in `values` so that the single-value test below reuses them instead of
  // computing them again.
  if (with_tags) {
    values = value_tags(text, scan);
    state.text_tags = *values;
    add_in_text_tags(text, state.text_tags);
  }

  std::vector<Entity> entities = detect_pii(text);  // ordered by start
  const std::size_t pii_count = entities.size();
  entities.reserve(entities.size() + hits.size());
  for (const SecretHit& h : hits) {
    Entity e;
    e.type = EntityType::Secret;
    e.start = h.start;
    e.end = h.end;
    std::string_view span =
        h.end <= text.size() && h.start <= h.end ? text.substr(h.start, h.end - h.start) : std::string_view();
    e.value_masked = secret_mask(span, h.rule);
    entities.push_back(std::move(e));
  }
  // The PII run (sorted by start) ends at pii_count and the secret run follows it; merge_by_start
  // is given that boundary.
  merge_by_start(entities, pii_count);
  // The first text of an item moves its entities in; a later call for the same item appends to
  // them.
  if (state.entities.empty()) {
    state.entities = std::move(entities);
  } else {
    state.entities.reserve(state.entities.size() + entities.size());
    for (Entity& e : entities) state.entities.push_back(std::move(e));
  }

  // Each call replaces secrets with this text's hits; extracted_secrets is set only for items that
  // are not images.
  state.secrets = hits;
  if (!state.is_image) state.extracted_secrets = hits;

  bool skip = std::any_of(votes.begin(), votes.end(),
                          [](const Signal& s) { return s.score >= kHeadSkipScore && s.reason.starts_with("rule:"); });
  // The single-value test runs only on one-line text, so text such as a lone address or number can
  // skip the head.
  if (!skip && text.find('\n') == std::string_view::npos) {
    if (!values) values = value_tags(text, scan);
    skip = is_single_value_entity(text, *values);
  }

  for (Signal& s : votes) state.signals.push_back(std::move(s));
  state.timing.stage_a += timer_a.elapsed_ms();

  // Length is counted in Unicode scalars after trimming, so surrounding whitespace and multibyte
  // characters do not count extra.
  const std::size_t n = utf8::count_scalars(utf8::trim(text));
  // Stage A time is already added, so this early return keeps it.
  if (n < kMinModelChars || !text_head) return;

  util::Stopwatch timer_b;
  const TextHead& head = *text_head;
  if (!skip) {
    auto result = head.classify(text, weight);
    if (!result) {
      // A failed head call becomes an "unsorted" signal with score 0 that carries the error, so
      // classify still never fails.
      state.signals.emplace_back("unsorted", 0.0f, Stage::BText, "error:" + result.error());
    } else {
      for (Signal& s : result->signals) state.signals.push_back(std::move(s));
      // Only the first text of an item that gets this far sets the embedding; later texts leave it
      // as it is.
      if (!state.text_embedding) {
        // The chunks are embedded from the text with secrets redacted, while the document vector
        // comes from classify over the text as given.
        auto chunks = chunk_vectors(head, redact(text, hits), options.vectors);
        state.text_embedding =
            Embedding::with_chunks(head.vectors_model, result->document_vector, std::move(chunks), options.vectors);
      }
    }
  } else if (!state.text_embedding && n >= kMinEmbedChars) {
    std::string red = redact(text, hits);
    auto vec = head.embed_document(red);
    if (!vec) {
      state.signals.emplace_back("unsorted", 0.0f, Stage::BText, "embed_error:" + vec.error());
    } else {
      auto chunks = chunk_vectors(head, red, options.vectors);
      state.text_embedding = Embedding::with_chunks(head.vectors_model, *vec, std::move(chunks), options.vectors);
    }
  }
  state.timing.stage_b += timer_b.elapsed_ms();
}

}  // namespace pruv
