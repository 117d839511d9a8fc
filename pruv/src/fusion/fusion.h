#pragma once
// Fusion of all votes of one item into one category decision.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fusion/signal.h"

namespace pruv {

struct Taxonomy;

// One entry of a record's provenance list.
struct Provenance {
  Stage stage = Stage::CFusion;
  std::string signal;
  float score = 0.0f;  // already rounded by round3

  Provenance() = default;
  Provenance(Stage stage_, std::string signal_, float score_)
      : stage(stage_), signal(std::move(signal_)), score(score_) {}

  friend bool operator==(const Provenance&, const Provenance&) = default;
};

struct CategoryDecision {
  std::string primary;
  std::map<std::string, float> scores;  // keys in byte order
  float confidence = 0.0f;
  bool needs_review = true;

  friend bool operator==(const CategoryDecision&, const CategoryDecision&) = default;
};

struct FusionResult {
  CategoryDecision category;
  std::vector<Provenance> provenance;
};

// A model's vote for `category`: nothing when `probability` is below 0.02,
// else a signal scored probability * weight, at most 0.92.
std::optional<Signal> model_vote(std::string_view category, float probability, float weight, Stage stage,
                                 std::string_view reason);

// x * 1000 rounded half away from zero, divided by 1000, all in f32.
float round3(float x);

// One entry per signal: its stage, its reason and round3 of its score.
std::vector<Provenance> provenance_from_signals(const std::vector<Signal>& signals);

// Fuses the votes by noisy-OR per category, then applies the deterministic
// win, the rule-against-model test and the category threshold.
FusionResult fuse(const std::vector<Signal>& signals, const Taxonomy& taxonomy);

// Shortest plain decimal that reads back as the same f32 ("0.55", "0.5", "1").
std::string format_threshold(float x);

}  // namespace pruv
