#include "stage_a/text/signals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace pruv {
namespace {

using ::testing::ElementsAre;

std::string reasons(const std::vector<Signal>& s) {
  std::string out;
  for (const Signal& x : s) out += (out.empty() ? "" : " ") + x.reason;
  return out;
}

TEST(StageASignals, BlankTextVotesNothing) {
  EXPECT_TRUE(stage_a_signals("", 1.0f).empty());
  EXPECT_TRUE(stage_a_signals(" \n\t\xc2\xa0", 1.0f).empty());
}

TEST(StageASignals, UrlScoreFollowsWeightWithAFloor) {
  EXPECT_THAT(stage_a_signals("https://example.com/a?b=1", 1.0f),
              ElementsAre(Signal("url", 0.97f, Stage::AText, "rule:url")));
  EXPECT_EQ(stage_a_signals("  https://example.com\n", 0.5f)[0].score, 0.5f * 0.97f);
  EXPECT_EQ(reasons(stage_a_signals("see https://example.com today", 1.0f)), "");
}

TEST(StageASignals, TrackingAndCodes) {
  for (float w : {1.0f, 0.5f}) {
    EXPECT_THAT(stage_a_signals("1Z999AA10123456784 shipped", w),
                ElementsAre(Signal("tracking_number", 0.97f, Stage::AText, "rule:ups_tracking")));
    EXPECT_THAT(stage_a_signals("Your verification code is 482913", w),
                ElementsAre(Signal("otp_code", 0.9f, Stage::AText, "rule:otp_context")));
  }
  EXPECT_THAT(stage_a_signals("482913", 1.0f), ElementsAre(Signal("otp_code", 0.65f, Stage::AText, "rule:otp_bare")));
  EXPECT_EQ(stage_a_signals("9400 1000 0000 0000 0000 00", 1.0f)[0].reason, "rule:usps_tracking");
  EXPECT_EQ(stage_a_signals("tracking number: 1234567890", 1.0f)[0].reason, "rule:tracking_context");
}

TEST(StageASignals, Logs) {
  EXPECT_THAT(stage_a_signals("2024-05-01 10:00:01 ERROR disk full", 1.0f),
              ElementsAre(Signal("log_line", 0.6f, Stage::AText, "format:log_timestamps")));
  EXPECT_EQ(reasons(stage_a_signals("2024-05-01 10:00:01 disk full", 1.0f)), "");
  EXPECT_EQ(reasons(stage_a_signals("2024-05-01 10:00:01 x\n2024-05-01 10:00:02 y", 0.5f)), "format:timestamp_lines");
  EXPECT_EQ(stage_a_signals("2024-05-01 10:00:01 x\n2024-05-01 10:00:02 y", 0.5f)[0].score, 0.25f);
  EXPECT_EQ(reasons(stage_a_signals("2024-05-01 10:00:01 ERROR x\nb\nc", 1.0f)), "");
  EXPECT_EQ(reasons(stage_a_signals("Jan  5 10:00:01 host sshd: INFO ok\nFeb 12 11:00:00 h x", 1.0f)),
            "format:log_timestamps");
  EXPECT_EQ(reasons(stage_a_signals("oops\nthread 'main' panicked at src/x.rs\nend", 1.0f)), "format:stack_trace");
}

TEST(StageASignals, JsonSuppressesWeakCode) {
  auto json = stage_a_signals("{\n    \"a\": 1,\n    \"b\": {\"c\": 2}\n}", 1.0f);
  EXPECT_EQ(reasons(json), "format:json");
  EXPECT_EQ(json[0].score, 0.9f);
  auto code = stage_a_signals("if (a == b) { x; }", 0.5f);
  ASSERT_EQ(code.size(), 1u);
  EXPECT_EQ(code[0].reason, "format:code_density");
  EXPECT_EQ(code[0].score, 0.25f);
  auto dense = stage_a_signals("fn main() {\n    let x = 1;\n}", 1.0f);
  EXPECT_EQ(reasons(dense), "format:code_density");
  EXPECT_EQ(dense[0].score, 0.6f);
}

TEST(StageASignals, FixedOrderAcrossSteps) {
  std::string text = "# Notes\n- [a](b)\n- AKIAIOSFODNN7EXAMPLE\n- sk_live_" + std::string(20, 'x');
  auto s = stage_a_signals(text, 1.0f);
  EXPECT_EQ(reasons(s), "rule:stripe_key format:markdown");
  EXPECT_EQ(s[0].category, "api_key");
  EXPECT_EQ(s[0].score, 0.97f);
  EXPECT_EQ(s[1].category, "note_prose");
  EXPECT_EQ(s[1].score, 0.45f);
}

TEST(StageASignals, BestSecretIsTheLastOfEqualConfidence) {
  auto s = stage_a_signals("AKIAIOSFODNN7EXAMPLE then ghp_" + std::string(36, 'a'), 0.5f);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].reason, "rule:github_token");
  EXPECT_EQ(s[0].score, 0.97f);  // identifiers are not weighted
  // A higher confidence wins over a later hit.
  auto mixed = stage_a_signals("AKIAIOSFODNN7EXAMPLE password=abcdefghijklmn1", 1.0f);
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_EQ(mixed[0].reason, "rule:aws_access_key");
}

}  // namespace
}  // namespace pruv
