#include "fusion/fusion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "taxonomy/taxonomy.h"

namespace pruv {
namespace {

Category cat(std::string id, float threshold) {
  Category c;
  c.id = std::move(id);
  c.modality = Modality::Text;
  c.threshold = threshold;
  return c;
}

Taxonomy small_taxonomy() {
  Taxonomy t;
  t.version = "test";
  t.categories = {cat("url", 0.5f),       cat("code", 0.4f),     cat("note_prose", 0.35f),
                  cat("log_line", 0.55f), cat("unsorted", 0.0f), cat("api_key", 0.35f)};
  return t;
}

// A format vote for "code" against the text head's vote for "note_prose".
FusionResult code_rule_against_prose_model(float rule, float model) {
  return fuse(
      {Signal("code", rule, Stage::AText, "format:code"), Signal("note_prose", model, Stage::BText, "head:note_prose")},
      small_taxonomy());
}

TEST(Round3, HalvesAwayFromZero) {
  EXPECT_EQ(round3(0.0005f), 0.001f);
  EXPECT_EQ(round3(0.0025f), 0.003f);
  EXPECT_EQ(round3(0.12345f), 0.123f);
  EXPECT_EQ(round3(-0.0005f), -0.001f);
  EXPECT_EQ(round3(1.0f), 1.0f);
  EXPECT_TRUE(std::isnan(round3(std::nanf(""))));
}

TEST(FormatThreshold, ShortestPlainDecimal) {
  EXPECT_EQ(format_threshold(0.55f), "0.55");
  EXPECT_EQ(format_threshold(0.5f), "0.5");
  EXPECT_EQ(format_threshold(1.0f), "1");
  EXPECT_EQ(format_threshold(0.0f), "0");
  EXPECT_EQ(format_threshold(1e-7f), "0.0000001");
}

TEST(Fuse, NoVotes) {
  FusionResult r = fuse({}, small_taxonomy());
  EXPECT_EQ(r.category.primary, "unsorted");
  EXPECT_TRUE(r.category.scores.empty());
  EXPECT_EQ(r.category.confidence, 0.0f);
  EXPECT_TRUE(r.category.needs_review);
  ASSERT_EQ(r.provenance.size(), 1u);
  EXPECT_EQ(r.provenance[0], Provenance(Stage::CFusion, "no_votes", 0.0f));
}

TEST(Fuse, SingleDeterministicRule) {
  FusionResult r = fuse({Signal("url", 0.97f, Stage::AText, "rule:url")}, small_taxonomy());
  EXPECT_EQ(r.category.primary, "url");
  EXPECT_EQ(r.category.confidence, 0.97f);
  EXPECT_FALSE(r.category.needs_review);
  EXPECT_EQ(r.category.scores, (std::map<std::string, float>{{"url", 0.97f}}));
  EXPECT_THAT(r.provenance, testing::ElementsAre(Provenance(Stage::AText, "rule:url", 0.97f),
                                                 Provenance(Stage::CFusion, "deterministic_win:rule:url", 0.97f)));
}

TEST(Fuse, NoisyOrOfTwoVotes) {
  FusionResult r =
      fuse({Signal("code", 0.5f, Stage::AText, "format:a"), Signal("code", 0.5f, Stage::BText, "head:code")},
           small_taxonomy());
  EXPECT_EQ(r.category.scores.at("code"), 0.75f);
  EXPECT_EQ(r.category.primary, "code");
  EXPECT_EQ(r.category.confidence, 0.75f);
  EXPECT_EQ(r.provenance.size(), 2u);
}

TEST(Fuse, DeterministicWinKeepsOwnScore) {
  FusionResult r = fuse({Signal("url", 0.97f, Stage::AText, "rule:url"), Signal("url", 0.6f, Stage::BText, "head:url")},
                        small_taxonomy());
  EXPECT_EQ(r.category.confidence, 0.97f);
  EXPECT_EQ(r.category.scores.at("url"), 0.988f);
}

TEST(Fuse, DisagreementModelSide) {
  FusionResult r = code_rule_against_prose_model(0.6f, 0.8f);
  EXPECT_EQ(r.category.primary, "note_prose");
  EXPECT_EQ(r.category.confidence, round3(0.9f * 0.8f));
  EXPECT_EQ(r.provenance.back(),
            Provenance(Stage::CFusion, "disagreement:a=code,b=note_prose->note_prose", round3(0.9f * 0.8f)));
  EXPECT_FALSE(r.category.needs_review);
}

TEST(Fuse, DisagreementMarginIsStrict) {
  FusionResult r = code_rule_against_prose_model(0.6f, 0.75f);
  EXPECT_EQ(r.category.primary, "code");
  EXPECT_EQ(r.category.confidence, round3(0.95f * 0.6f));
  EXPECT_EQ(r.provenance.back().signal, "disagreement:a=code,b=note_prose->code");
}

TEST(Fuse, WeakRuleNoDisagreement) {
  FusionResult r = code_rule_against_prose_model(0.39f, 0.5f);
  EXPECT_EQ(r.category.primary, "note_prose");
  EXPECT_EQ(r.category.confidence, 0.5f);
  EXPECT_EQ(r.provenance.size(), 2u);
}

// Two votes in conflict: the winner, its confidence, every category's score
// and the decision's provenance entry.
TEST(Fuse, ConflictingVotes) {
  struct Case {
    const char* what;
    Signal a, b;
    const char* primary;
    float confidence;
    std::map<std::string, float> scores;
    const char* decision;
  } cases[] = {
      {"a tie of deterministic rule votes: the later wins",
       Signal("url", 0.96f, Stage::AText, "rule:first"),
       Signal("api_key", 0.96f, Stage::AFile, "rule:second"),
       "api_key",
       0.96f,
       {{"url", 0.96f}, {"api_key", 0.96f}},
       "deterministic_win:rule:second"},
      {"no rule vote >= 0.95: the model wins the disagreement instead",
       Signal("url", 0.6f, Stage::AText, "rule:x"),
       Signal("code", 0.99f, Stage::BText, "head:code"),
       "code",
       round3(0.9f * 0.99f),
       {{"url", 0.6f}, {"code", 0.99f}},
       "disagreement:a=url,b=code->code"},
      {"a zero model error vote loses to the rule",
       Signal("code", 0.6f, Stage::AText, "format:code"),
       Signal("unsorted", 0.0f, Stage::BText, "error:boom"),
       "code",
       round3(0.95f * 0.6f),
       {{"code", 0.6f}, {"unsorted", 0.0f}},
       "disagreement:a=code,b=unsorted->code"},
  };
  for (const Case& c : cases) {
    FusionResult r = fuse({c.a, c.b}, small_taxonomy());
    EXPECT_EQ(r.category.primary, c.primary) << c.what;
    EXPECT_EQ(r.category.confidence, c.confidence) << c.what;
    EXPECT_EQ(r.category.scores, c.scores) << c.what;
    EXPECT_EQ(r.provenance.back().signal, c.decision) << c.what;
  }
}

TEST(Fuse, EqualFusedScoresLastKeyWins) {
  FusionResult r = fuse({Signal("url", 0.6f, Stage::AText, "rule:a"), Signal("code", 0.6f, Stage::AText, "rule:b")},
                        small_taxonomy());
  EXPECT_EQ(r.category.primary, "url");
}

TEST(Fuse, BelowThreshold) {
  FusionResult r = fuse({Signal("log_line", 0.5f, Stage::BText, "head:log_line")}, small_taxonomy());
  EXPECT_EQ(r.category.primary, "unsorted");
  EXPECT_EQ(r.category.confidence, 0.5f);
  EXPECT_TRUE(r.category.needs_review);
  EXPECT_EQ(r.provenance.back(), Provenance(Stage::CFusion, "below_threshold:log_line<0.55", 0.5f));
  EXPECT_EQ(r.category.scores.at("log_line"), 0.5f);
}

TEST(Fuse, UnknownCategoryUsesHalf) {
  FusionResult r = fuse({Signal("mystery", 0.49f, Stage::AText, "rule:m")}, small_taxonomy());
  EXPECT_EQ(r.category.primary, "unsorted");
  EXPECT_EQ(r.provenance.back().signal, "below_threshold:mystery<0.5");
  FusionResult ok = fuse({Signal("mystery", 0.5f, Stage::AText, "rule:m")}, small_taxonomy());
  EXPECT_EQ(ok.category.primary, "mystery");
  EXPECT_FALSE(ok.category.needs_review);
}

TEST(Fuse, ScoresOutOfRangeClampedOnlyForNoisyOr) {
  FusionResult r =
      fuse({Signal("url", 1.5f, Stage::AText, "rule:url"), Signal("code", -0.2f, Stage::AText, "rule:neg")},
           small_taxonomy());
  EXPECT_EQ(r.category.scores.at("url"), 1.0f);
  EXPECT_EQ(r.category.scores.at("code"), 0.0f);
  EXPECT_EQ(r.category.confidence, 1.5f);  // the deterministic winner's own score
  EXPECT_EQ(r.provenance[0].score, 1.5f);
  EXPECT_EQ(r.provenance[1].score, -0.2f);
}

TEST(Fuse, TwoCategoriesFirstTaxonomyEntryWins) {
  Taxonomy t = small_taxonomy();
  t.categories.push_back(cat("url", 0.99f));  // a second "url" is never consulted
  FusionResult r = fuse({Signal("url", 0.6f, Stage::AText, "rule:url")}, t);
  EXPECT_EQ(r.category.primary, "url");
}

// A NaN vote must not win with a clean bill: it counts as 0 in the noisy-OR
// and never makes a confident decision.
TEST(Fuse, NaNVoteCountsAsZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  FusionResult r = fuse({Signal("code", nan, Stage::BText, "head:code")}, small_taxonomy());
  EXPECT_EQ(r.category.scores.at("code"), 0.0f);
  EXPECT_EQ(r.category.primary, "unsorted");
  EXPECT_TRUE(r.category.needs_review);
  EXPECT_TRUE(std::isnan(r.provenance[0].score));

  FusionResult mixed =
      fuse({Signal("code", 0.5f, Stage::AText, "rule:c"), Signal("code", nan, Stage::BText, "head:code"),
            Signal("url", 0.3f, Stage::AText, "rule:u")},
           small_taxonomy());
  EXPECT_EQ(mixed.category.scores.at("code"), 0.5f);
  EXPECT_EQ(mixed.category.primary, "code");
  EXPECT_FALSE(std::isnan(mixed.category.confidence));
}

TEST(Fuse, NaNRuleVoteNeverWinsDeterministically) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  FusionResult r = fuse({Signal("api_key", nan, Stage::AText, "rule:x"), Signal("url", 0.6f, Stage::AText, "rule:url")},
                        small_taxonomy());
  EXPECT_EQ(r.category.primary, "url");
  EXPECT_EQ(r.provenance.size(), 2u);
}

TEST(Fuse, InfiniteThresholdIsNeverMet) {
  Taxonomy t = small_taxonomy();
  t.categories.insert(t.categories.begin(), cat("code", std::numeric_limits<float>::infinity()));
  FusionResult r = fuse({Signal("code", 0.99f, Stage::AText, "rule:c")}, t);
  EXPECT_EQ(r.category.primary, "unsorted");
  EXPECT_TRUE(r.category.needs_review);
}

TEST(ProvenanceFromSignals, CopiesReasonAndRoundsScore) {
  auto p = provenance_from_signals({Signal("url", 0.12345f, Stage::AFile, "magic:pdf")});
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0], Provenance(Stage::AFile, "magic:pdf", 0.123f));
}

}  // namespace
}  // namespace pruv
