/*
 * Combines the category votes for one item into a single decision with a provenance trail. fuse
 * merges each category's votes by noisy-OR and picks the top category. A rule vote of 0.95 or more
 * then overrides that choice; failing that, a disagreement between the best rule and the best
 * model is settled by a margin. A decision below its taxonomy threshold finally becomes
 * "unsorted". Provenance starts with one rounded entry per signal, and each override or refusal
 * appends a C-fusion entry. Score comparisons go through a total-order key, so equal scores and
 * NaN always resolve the same way.
 */
#include "fusion/fusion.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

#include "taxonomy/taxonomy.h"

namespace pruv {
namespace {

constexpr float kDeterministicWin = 0.95f;
constexpr float kRuleFloor = 0.4f;
// A model beats a disagreeing rule only when its score exceeds the rule's by more than this.
constexpr float kModelMargin = 0.15f;
constexpr float kModelFactor = 0.9f;
constexpr float kRuleFactor = 0.95f;
constexpr float kUnknownThreshold = 0.5f;
constexpr float kModelMinProbability = 0.02f;
constexpr float kModelMaxScore = 0.92f;

// Key that orders floats by the IEEE 754 totalOrder predicate.
std::int32_t total_order_key(float x) {
  std::int32_t b = std::bit_cast<std::int32_t>(x);
  // Flipping the magnitude bits of negative values reverses their order, so more negative floats
  // get smaller keys, and -0 sorts just below +0.
  if (b < 0) b ^= 0x7fffffff;
  return b;
}

bool total_less(float a, float b) { return total_order_key(a) < total_order_key(b); }

// Index of the signal with the largest score among those accepted by `pick`;
// on equal scores the later one wins.
template <typename Pred>
std::optional<std::size_t> best_signal(const std::vector<Signal>& signals, Pred pick) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < signals.size(); ++i) {
    if (!pick(signals[i])) continue;
    // The negated test keeps the new index when its score is greater than or equal to the best so
    // far, so the later of equal scores wins.
    if (!best || !total_less(signals[i].score, signals[*best].score)) best = i;
  }
  return best;
}

// A vote's strength for the noisy-OR: clamped to [0, 1]; a NaN counts as 0 so
// that one broken vote cannot poison the fused score of its category.
float vote_strength(float score) {
  if (std::isnan(score)) return 0.0f;
  if (score < 0.0f) return 0.0f;
  if (score > 1.0f) return 1.0f;
  return score;
}

}  // namespace

std::optional<Signal> model_vote(std::string_view category, float probability, float weight, Stage stage,
                                 std::string_view reason) {
  // Written as a negated test so that a NaN probability also gives no vote.
  if (!(probability >= kModelMinProbability)) return std::nullopt;
  return Signal(category, std::min(probability * weight, kModelMaxScore), stage, reason);
}

float round3(float x) {
  float scaled = x * 1000.0f;
  // std::round rounds halves away from zero. For example, 0.4567 scales to 456.7, rounds to 457
  // and gives 0.457.
  return std::round(scaled) / 1000.0f;
}

std::string format_threshold(float x) {
  char buf[128];
  // Fixed format with no precision gives the shortest digits that read back as the same float.
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  if (res.ec != std::errc()) return "0";
  return std::string(buf, res.ptr);
}

std::vector<Provenance> provenance_from_signals(const std::vector<Signal>& signals) {
  std::vector<Provenance> out;
  out.reserve(signals.size());
  for (const Signal& s : signals) out.emplace_back(s.stage, s.reason, round3(s.score));
  return out;
}

FusionResult fuse(const std::vector<Signal>& signals, const Taxonomy& taxonomy) {
  FusionResult result;
  result.provenance = provenance_from_signals(signals);

  std::map<std::string, float> fused;
  for (const Signal& s : signals) {
    float c = vote_strength(s.score);
    auto [it, inserted] = fused.try_emplace(s.category, 0.0f);
    float p = it->second;
    // Noisy-OR: votes of 0.6 and 0.5 give 1 - 0.4 * 0.5 = 0.8; a single vote keeps its own
    // strength.
    it->second = 1.0f - (1.0f - c) * (1.0f - p);
  }

  if (fused.empty()) {
    result.category.primary = "unsorted";
    result.category.confidence = 0.0f;
    result.category.needs_review = true;
    result.provenance.emplace_back(Stage::CFusion, "no_votes", 0.0f);
    return result;
  }

  // Top category: largest fused value; on ties the key that sorts last.
  auto top = fused.begin();
  for (auto it = fused.begin(); it != fused.end(); ++it) {
    if (!total_less(it->second, top->second)) top = it;
  }
  std::string decision = top->first;
  float conf = top->second;

  auto deterministic =
      best_signal(signals, [](const Signal& s) { return is_rule_stage(s.stage) && s.score >= kDeterministicWin; });
  if (deterministic) {
    const Signal& w = signals[*deterministic];
    decision = w.category;
    // The winner's own score, not its fused value, becomes the confidence.
    conf = w.score;
    result.provenance.emplace_back(Stage::CFusion, "deterministic_win:" + w.reason, round3(conf));
  } else {
    auto rule = best_signal(signals, [](const Signal& s) { return is_rule_stage(s.stage) && s.score >= kRuleFloor; });
    auto model = best_signal(signals, [](const Signal& s) { return is_model_stage(s.stage); });
    // Only a rule vote of at least 0.4 that names a different category than the best model
    // triggers this test; otherwise the noisy-OR top stands.
    if (rule && model && signals[*rule].category != signals[*model].category) {
      const Signal& r = signals[*rule];
      const Signal& m = signals[*model];
      float margin = r.score + kModelMargin;
      // For example, rule 0.6 against model 0.8 gives a margin of 0.75; 0.8 > 0.75, so the model
      // wins with confidence 0.9 times its fused value.
      if (m.score > margin) {
        decision = m.category;
        conf = kModelFactor * fused[m.category];
      } else {
        decision = r.category;
        conf = kRuleFactor * fused[r.category];
      }
      result.provenance.emplace_back(
          Stage::CFusion, "disagreement:a=" + r.category + ",b=" + m.category + "->" + decision, round3(conf));
    }
  }

  const Category* cat = taxonomy.find_category(decision);
  // A decision missing from the taxonomy uses the threshold 0.5.
  float thr = cat ? cat->threshold : kUnknownThreshold;
  // A NaN confidence never passes a threshold: it is judged below it.
  bool below = thr > conf || std::isnan(conf);
  if (below) {
    result.provenance.emplace_back(Stage::CFusion, "below_threshold:" + decision + "<" + format_threshold(thr),
                                   round3(conf));
    decision = "unsorted";
  }

  result.category.primary = std::move(decision);
  // Every voted category appears in the scores, not only the decision.
  for (auto& [k, v] : fused) result.category.scores.emplace(k, round3(v));
  result.category.confidence = round3(conf);
  result.category.needs_review = below;
  return result;
}

}  // namespace pruv
