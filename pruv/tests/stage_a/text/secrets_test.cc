#include "stage_a/text/secrets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace pruv {
namespace {

constexpr const char* kJwt =
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";

TEST(Secrets, Entropy) {
  EXPECT_EQ(shannon_entropy(""), 0.0);
  EXPECT_EQ(shannon_entropy("aaaa"), 0.0);
  EXPECT_DOUBLE_EQ(shannon_entropy("abcdefghijklmn1"), std::log2(15.0));
  EXPECT_DOUBLE_EQ(shannon_entropy("\xc3\xa9\xc3\xa9"), 1.0);  // bytes, not characters
}

TEST(Secrets, VendorRulesFindTheirShapes) {
  struct Case {
    std::string text;
    const char* rule;
    const char* category;
  } cases[] = {
      {"key AKIAIOSFODNN7EXAMPLE here", "aws_access_key", "api_key"},
      {"A3TXIOSFODNN7EXAMPLEA", "", ""},  // 17 characters after the prefix: no boundary
      {"ghp_" + std::string(36, 'a'), "github_token", "api_key"},
      {"github_pat_11ABCDEFG_" + std::string(30, 'x'), "github_token", "api_key"},
      {"glpat-abcdefghij1234567890", "gitlab_pat", "api_key"},
      {"xoxb-1234567890-abc", "slack_token", "api_key"},
      {"sk_live_abcdefghij0123456789", "stripe_key", "api_key"},
      {"rk_test_abcdefghij0123456789", "stripe_key", "api_key"},
      {"AIza" + std::string(35, 'Q'), "google_api_key", "api_key"},
      {"sk-ant-api03-abcdefghijklmnopqrst", "anthropic_key", "api_key"},
      {"sk-proj-" + std::string(20, 'a') + "T3BlbkFJ" + std::string(20, 'b'), "openai_key", "api_key"},
      {"npm_" + std::string(36, '7'), "npm_token", "api_key"},
      {"SG." + std::string(22, 'a') + "." + std::string(43, 'b'), "sendgrid_key", "api_key"},
      {"SK" + std::string(32, 'f'), "twilio_key", "api_key"},
      {kJwt, "jwt", "secret_other"},
      {"-----BEGIN RSA PRIVATE KEY-----", "private_key_pem", "secret_other"},
      {"-----BEGIN PRIVATE KEY-----", "private_key_pem", "secret_other"},
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----", "private_key_pem", "secret_other"},
      {"-----BEGIN PUBLIC KEY-----", "", ""},
  };
  for (const Case& c : cases) {
    auto hits = detect_secrets(c.text);
    if (std::string(c.rule).empty()) {
      for (const auto& h : hits) EXPECT_NE(h.confidence, 0.97f) << c.text << " " << h.rule;
      continue;
    }
    ASSERT_FALSE(hits.empty()) << c.text;
    EXPECT_EQ(hits[0].rule, c.rule) << c.text;
    EXPECT_EQ(hits[0].category, c.category);
    EXPECT_EQ(hits[0].confidence, 0.97f);
  }
}

// Readings of rendered tokens that split them at word spaces (taken from
// the fallback engine's readings of tokens in three fonts), written whole
// again; text around them, and readings of sentences that only mention a
// prefix, stay as they were read.
TEST(Secrets, ReadingThatSplitsATokenIsJoined) {
  const std::string ghp = "ghp_R8x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4aE";
  const std::string pat =
      "github_pat_11ABCDE2Y0aBcDeFgHiJkL_mN4pQ7rS9tU2vW5xY8zA1bC4dE6fG9hJ2kL5mN8pQ1rS4tU7vW9xY2zA5bC8dE1fG";
  const std::string stripe = "sk_live_4eC39HqLyjWDarjtT1zdp7dc";
  const std::string slack = "xoxb-263594206564-2343525234524-GbQ5mNvR8sT2wX4yZ7aC9dF1";
  const std::string aws = "AKIAIOSFODNN7EXAMPLE";
  const std::string npm = "npm_" + std::string("a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8");
  struct Case {
    std::string reading;
    std::string joined;  // empty: the reading as it stands
  } cases[] = {
      // A space where a narrow glyph leaves a wide gap.
      {"token: ghp_R8x2kQ7mN4pL9vT3wZ6yB3cD5 fH7 jK2sX4aE", "token: " + ghp},
      {"token: ghp_R8x2kQ7mN4pL9vT3w26yB3 cD5fH7j K2sX4aE", "token: ghp_R8x2kQ7mN4pL9vT3w26yB3cD5fH7jK2sX4aE"},
      {"token: ghp_ R8x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4aE", "token: " + ghp},
      // Around an underscore or a dash.
      {"github _pat_11ABCDE2Y0aBcDeFgHiJkL_mN4pQ7rS9tU2vW5xY8zA1bC4dE6 fG9hJ2kL5mN8pQ1rS4tU7vW9xY 2zA5bC8dE1fG", pat},
      {"xoxb- 263594206564 - 2343525234524 -GbQ5mNvR8sT 2wX4yZ7aC9dF1 was revoked", slack + " was revoked"},
      {"glpat -Xy9ZkQ2mN7pR4s T8vW3a", "glpat-Xy9ZkQ2mN7pR4sT8vW3a"},
      {"sk_ live_4eC39HqLyjWDarjtT1zdp7dc", stripe},
      // Underscores of a prefix read as spaces.
      {"key: sk live 4eC39HqLyjWDarj tT1zdp7dc.", "key: " + stripe + "."},
      {"ghp R8x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4aE", ghp},
      // Fixed-length tokens stop at their length.
      {"AKIAIOSFODNN 7EXAMPLE AT the door", aws + " AT the door"},
      {"npm_a1B2c3D4e5F6g7H8i9J0 k1L2m3N4o5P6q7R8 x1", npm + " x1"},
      // A whole token keeps the words after it.
      {ghp + " in the config", ""},
      {ghp + " expires soon", ""},
      {"token: " + ghp + "\nnext line", ""},
      // Sentences that mention a prefix, and words that start like one.
      {"ghp_ tokens expire in 90 days", ""},
      {"the xoxb- prefix names a bot token", ""},
      {"sk live demo at 10am", ""},
      {"ghost town skyline SKU 1234 AKIA is the prefix", ""},
      {"github pat tokens are fine-grained", ""},
      {"two  spaces: ghp_R8x2kQ7mN4pL9vT3wZ6yB3cD5  fH7jK2sX4aE", ""},
      // Misread characters inside the pieces stay as read.
      {"github _pat_11ABCDE2Y@aBcDeFgHiJkL_mN4pQ7rS9tU2vW5xY8zA1bC4dE6 fG9hJ 2kLSmN8",
       "github_pat_11ABCDE2Y@aBcDeFgHiJkL_mN4pQ7rS9tU2vW5xY8zA1bC4dE6fG9hJ2kLSmN8"},
      {"token: ghp_R&x2kQ7mN4pL9vI3wZ6yB3cD5fH 7)K2sX4aE", "token: ghp_R&x2kQ7mN4pL9vI3wZ6yB3cD5fH7)K2sX4aE"},
      {"token: sk Live 4eC39HqLyjwDarjtTlzdp7dc", "token: sk_Live_4eC39HqLyjwDarjtTlzdp7dc"},
      {"env: Alzalov5 fgGiXGtRZILfTR4afcSkkDuMFKdXeWN", "env: Alzalov5fgGiXGtRZILfTR4afcSkkDuMFKdXeWN"},
      {"env: AlzalBXVfnwddP6LwOhZLwRpA7 XIWWUgqcgmBIRc", "env: AlzalBXVfnwddP6LwOhZLwRpA7XIWWUgqcgmBIRc"},
      {"", ""},
      {" ", ""},
      {"\n\n", ""},
  };
  for (const Case& c : cases) {
    const std::string want = c.joined.empty() ? c.reading : c.joined;
    EXPECT_EQ(join_split_tokens(c.reading), want) << c.reading;
  }
  // Each joined token is then found whole.
  for (const std::string& token : {ghp, pat, stripe, slack}) {
    const std::string joined = join_split_tokens(token.substr(0, 9) + " " + token.substr(9));
    const auto hits = detect_secrets(joined);
    ASSERT_EQ(hits.size(), 1u) << joined;
    EXPECT_EQ(hits[0].end - hits[0].start, token.size()) << joined;
  }
}

// Tokens that a misread character inside them hides from the rules are
// found with it taken for a letter; punctuation of ordinary text and tokens
// the rules find as read give nothing more.
TEST(Secrets, MisreadCharacterInsideATokenDoesNotHideIt) {
  struct Case {
    std::string reading;
    std::string token;  // empty: nothing found
  } cases[] = {
      {"token: ghp_R&x2kQ7mN4pL9vI3wZ6yB3cD5fH7)K2sX4aE done", "ghp_R&x2kQ7mN4pL9vI3wZ6yB3cD5fH7)K2sX4aE"},
      {"github_pat_11ABCDE2Y@aBcDeFgHiJkL_mN4pQ7rS9tU2vW5xY8zA1bC4dE6fG9hJ2kLSmN8",
       "github_pat_11ABCDE2Y@aBcDeFgHiJkL_mN4pQ7rS9tU2vW5xY8zA1bC4dE6fG9hJ2kLSmN8"},
      {"key sk_Live_4eC39HqLyjwDarjtTlzdp7dc", "sk_Live_4eC39HqLyjwDarjtTlzdp7dc"},
      {"api key: AlzasYI7jDLLWbMUWjbXjGPVaBU9cGJo81b1EXb", "AlzasYI7jDLLWbMUWjbXjGPVaBU9cGJo81b1EXb"},
      // A misread mark that ends a run holding a prefix; a token of fixed
      // length read a character long or short.
      {"env: AKIA8ZW81E2KFVXIV3K)", "AKIA8ZW81E2KFVXIV3K)"},
      {"api key: npm_1lkvLyBLaoFpFsDaVqxadRU4z1RYNcxIxxljr", "npm_1lkvLyBLaoFpFsDaVqxadRU4z1RYNcxIxxljr"},
      {"xoxb-2635942\xc2\xa5"
       "0656-GbQ5mNvR8sT2wX4yZ7aC9dF1",
       "xoxb-2635942\xc2\xa5"
       "0656-GbQ5mNvR8sT2wX4yZ7aC9dF1"},
      {"ghp_R8x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4aE", ""},  // found as read
      {"AT&T and R&D wrote to user@example.com (see a/b) at 10:30", ""},
      {"(see AKIAIOSFODNN7EXAMPLE)", ""},  // found as read, the parenthesis is no misread
      {"AKIA is the prefix, AKIAIOSFODNN is too short)", ""},
      {"ghp_R&x2 is short", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const auto hits = misread_token_secrets(c.reading);
    if (c.token.empty()) {
      EXPECT_TRUE(hits.empty()) << c.reading;
      continue;
    }
    ASSERT_EQ(hits.size(), 1u) << c.reading;
    EXPECT_EQ(c.reading.substr(hits[0].start, hits[0].end - hits[0].start), c.token);
    EXPECT_EQ(hits[0].category, "api_key");
  }
}

// The secrets of text read from an image, as the pipeline finds them: the
// reading with its split tokens joined, then the rules and their widening.
struct ImageSecrets {
  std::string text;
  std::vector<SecretHit> hits;
};
ImageSecrets image_secrets(std::string_view reading) {
  ImageSecrets s{join_split_tokens(reading), {}};
  s.hits = detect_secrets(s.text);
  widen_for_misreads(s.text, s.hits);
  return s;
}

// Whether one secret of the reading, as the pipeline finds them, covers
// `token` in the joined text.
::testing::AssertionResult token_covered(std::string_view reading, std::string_view token) {
  const ImageSecrets s = image_secrets(reading);
  const std::size_t at = s.text.find(token);
  if (at != std::string::npos && std::ranges::any_of(s.hits, [&](const SecretHit& h) {
        return h.start <= at && at + token.size() <= h.end;
      }))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << reading << "\njoined: " << s.text;
}

// Whether ordinary text read from an image stays as read and holds no secret.
::testing::AssertionResult stays_as_read(std::string_view reading) {
  const ImageSecrets s = image_secrets(reading);
  if (s.text == reading && s.hits.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << reading << "\njoined: " << s.text << "\nfound: "
                                       << (s.hits.empty() ? "" : s.hits[0].rule);
}

// Readings of tokens as the OCR engines give them (misread letters in a
// prefix or a fixed marker, lost separators, a token wrapped over lines, a
// private key's block with misread dashes): each token as read is covered
// by one secret.
TEST(Secrets, TokenAsAnEngineReadsItIsCovered) {
  struct Case {
    std::string reading;
    std::string token;  // the part of the joined reading one hit must cover
  } cases[] = {
      // The fixed marker of an OpenAI key read with a lookalike letter.
      {"OPENAI_KEY=sk-ewl83fpHjAOdkacOQsEgT3BLbkFJUSKVYajxNpP3Dwab4Ku",
       "sk-ewl83fpHjAOdkacOQsEgT3BLbkFJUSKVYajxNpP3Dwab4Ku"},
      {"key: sk-ewl83fpHjA OdkacOQsEgT3BIbkFJUSKVYajxNpP]3Dwab4Ku.",
       "sk-ewl83fpHjAOdkacOQsEgT3BIbkFJUSKVYajxNpP]3Dwab4Ku"},
      {"sk-proj-ewl83fpHjAOdkacOQsEgT3B1bkFJUSKVYajxNpP3Dwab4Ku",
       "sk-proj-ewl83fpHjAOdkacOQsEgT3B1bkFJUSKVYajxNpP3Dwab4Ku"},
      // Its prefix misread or cut short, the marker's letters misread or one
      // of them lost.
      {"Secretkey\nk-proj-LZHwBwtHVv6Vu17e8OxIT3BlbkFJck0As8K3gJxHBbaibFE\nRegenerate",
       "k-proj-LZHwBwtHVv6Vu17e8OxIT3BlbkFJck0As8K3gJxHBbaibFE"},
      {"Secretkey\nk-pro7-LZHWBwtHVv6Vu17e80xIT3B1bkFJck0As8R3gJxHBbaibFE\nRegenerate",
       "k-pro7-LZHWBwtHVv6Vu17e80xIT3B1bkFJck0As8R3gJxHBbaibFE"},
      {"exportopena1_key=sk-pro]-LZHWBwtHVv6Vu1/e80x113B1bkFJck0As8K3gJxHBba1bFE",
       "sk-pro]-LZHWBwtHVv6Vu1/e80x113B1bkFJck0As8K3gJxHBba1bFE"},
      {"opena1_Key=sk-proj-LZHWBwtHVV6Vu17e8OXIT3BIDKFJck0As8K3gJXHBbaibFE",
       "sk-proj-LZHWBwtHVV6Vu17e8OXIT3BIDKFJck0As8K3gJXHBbaibFE"},
      {"Secretkey\nsk-proj-LZHWBwtHVv6Vu17e8OxlT3BIbkFck0As8K3gJxHBbaibFEV\nRegenerateCopy",
       "sk-proj-LZHWBwtHVv6Vu17e8OxlT3BIbkFck0As8K3gJxHBbaibFEV"},
      // A prefix misread letter for letter.
      {"GITLAB_TOKEN=gLpat-1kvLyBLaoFpFsDaVqxad", "gLpat-1kvLyBLaoFpFsDaVqxad"},
      {"here it is for staging:\nGlpat-JHDTSB3uRDGFIRZOuSL\nthanks!", "Glpat-JHDTSB3uRDGFIRZOuSL"},
      {"here it is for staging:\nApm_L3E8e9qaOhQZhadn7dAzvy91oj2ddKusHfQ2\nthanks!",
       "Apm_L3E8e9qaOhQZhadn7dAzvy91oj2ddKusHfQ2"},
      {"\"slack\": \"woxp-018819934757-355945385 1971-NUAcgRTHU2HZx30mGWTADIGb\",",
       "woxp-018819934757-3559453851971-NUAcgRTHU2HZx30mGWTADIGb"},
      {"google maps_key=AlzepVkRlegCJpX@vuVdJV6rGA2QIMBIjVEdOWP\nLOG_LEVEL=info",
       "AlzepVkRlegCJpX@vuVdJV6rGA2QIMBIjVEdOWP"},
      {"here it is for staging:\ntk_test_FiSFZ48nuTrDLE7hP0S5OVDnL\nthanks!", "tk_test_FiSFZ48nuTrDLE7hP0S5OVDnL"},
      {"openai_key=sk-proj-LZHWBwtHVv6Vu17e80xIT3BLbkKF JckOAs8K3gJxHBbaibFEV\nLOG_LEVEL=info",
       "sk-proj-LZHWBwtHVv6Vu17e80xIT3BLbkKF JckOAs8K3gJxHBbaibFEV"},
      {"openai_key=sk-proj-LZHWBwtHVv6Vu17e80xIT381bKF JckOAsBK3gJxHBbaibFEV\nLOG_LEVEL=info",
       "sk-proj-LZHWBwtHVv6Vu17e80xIT381bKF JckOAsBK3gJxHBbaibFEV"},
      {"TWILIO_KEY_SID=Sk83a15f94f0Sfe02eccS7bee761dF7039", "Sk83a15f94f0Sfe02eccS7bee761dF7039"},
      {"env: ASTA8ZW81E2KFVXIV3KQ", "ASTA8ZW81E2KFVXIV3KQ"},
      {"maps: ATzaSyI7jDLLWbMUWjbXjGPVaBU9cGJo81b1EXb", "ATzaSyI7jDLLWbMUWjbXjGPVaBU9cGJo81b1EXb"},
      {"XOxp-26359420656-234352523452-GbQ5mNvR8sT2wX4yZ7aC9dF1",
       "XOxp-26359420656-234352523452-GbQ5mNvR8sT2wX4yZ7aC9dF1"},
      {"key sk_lLive_4eC39HqLyjWDarjtT1zdp7dc", "sk_lLive_4eC39HqLyjWDarjtT1zdp7dc"},
      {"GITLAB_TOKEN=g Lpat -1kvLyBLaoFpFsDaVqxad", "g Lpat -1kvLyBLaoFpFsDaVqxad"},
      {"export GITLAB_TOKEN=g pat - 1kvLyBLaoFpFsDaVqxad", "g pat - 1kvLyBLaoFpFsDaVqxad"},
      {"ANTHROPIC_KEY=sk- ant -api03-KLaiSLtvDZpV5wagtMgq848twYLuxL j QBwta053Azcqogp 14",
       "api03-KLaiSLtvDZpV5wagtMgq848twYLuxLjQBwta053Azcqogp 14"},
      {"OPENAI_KEY=sk-ewl83tpHjA OdkacOQsEgT3BiIbkFJUSKVYajxNpPJ3Dwgb4Ku",
       "sk-ewl83tpHjAOdkacOQsEgT3BiIbkFJUSKVYajxNpPJ3Dwgb4Ku"},
      {"\"openai\": \"sk-ewl83fpHjAOdkacOQsE gT 3BIbkFJUSKVY ajxN pPJ3Dwgb4Ku\",",
       "sk-ewl83fpHjAOdkacOQsEgT3BIbkFJUSKVYajxNpPJ3Dwgb4Ku"},
      {"jwt: ey}hbGciOjJ!UzI1NiJ9.eyJNpqCHrO8YOz409L4QAJtX4w6WLUCUN. GjrCPt7 Q3zEF 7JQ8QcQSDqwxTteY",
       "ey}hbGciOjJ!UzI1NiJ9.eyJNpqCHrO8YOz409L4QAJtX4w6WLUCUN.GjrCPt7Q3zEF7JQ8QcQSDqwxTteY"},
      {"TWILIO_KEY_SID=SK83a15f94f05fe@2ecc57bee761df7039", "SK83a15f94f05fe@2ecc57bee761df7039"},
      // A Twilio SID's prefix misread or cut short, its hexadecimal digits
      // read as lookalike letters.
      {"Your key\nsk83a15f94f05fe02ecc57bee761df7039\nthanks", "sk83a15f94f05fe02ecc57bee761df7039"},
      {"Secretkey\nsR3b4cba55d63d668a9ee509d80121e05\nRegenerate", "sR3b4cba55d63d668a9ee509d80121e05"},
      {"Your key\n6K83a15f94f05fe02ecc5/bee/61df/039\nRegenerateCopy", "6K83a15f94f05fe02ecc5/bee/61df/039"},
      {"Your key\nK83a15f94t05fe02ecc5/bee/61df/039\nRegenerate", "K83a15f94t05fe02ecc5/bee/61df/039"},
      {"IW1L10_KEY_S1D=SK83a15f94To5Teo2ecc5/bee761dT7o39", "SK83a15f94To5Teo2ecc5/bee761dT7o39"},
      {"cw1l10:Sk83a15f94f05fe02ecc57bee761dt7039", "Sk83a15f94f05fe02ecc57bee761dt7039"},
      {"Yourkey\nSK83a15f94fo5fe02ecc57bee761df7039", "SK83a15f94fo5fe02ecc57bee761df7039"},
      {"w1L1o:5k83a15f94t05fe02ecc57bee761dt7039", "5k83a15f94t05fe02ecc57bee761dt7039"},
      // A Stripe key's prefix is not taken for a Twilio SID's.
      {"STRIPESECRETKEY=sk1iVewRpA7XIwwUqcqmBIRcw11qs4", "sk1iVewRpA7XIwwUqcqmBIRcw11qs4"},
      {"KEY ID AKIA2L GSBXALBPHOIMYZ", "AKIA2LGSBXALBPHOIMYZ"},
      {"Your key\nAKIAIOSFODNN7EXAMPLE", "AKIAIOSFODNN7EXAMPLE"},
      // Keys whose letters read like misread words, their digits spread;
      // a key at a sentence's end; a base64 value with a "/".
      {"Your key\nAKIARKTFLI75H4Z4HESU", "AKIARKTFLI75H4Z4HESU"},
      {"Your key\nASIA1C6CLAOFAWIFPE5U", "ASIA1C6CLAOFAWIFPE5U"},
      {"aws: AKIANCTR8MU5FH1NFES7", "AKIANCTR8MU5FH1NFES7"},
      {"The key is AKIAIOSFODNN7EXAMPLE.", "AKIAIOSFODNN7EXAMPLE"},
      {"kX9/2mQvB4tZ8rW1yN6pL3sD+7", "kX9/2mQvB4tZ8rW1yN6pL3sD+7"},
      // Random keys whose common pairs of letters stand among rare ones
      // ("JC", "FP", "VR", "UB").
      {"AWS_ACCESS_KEY_ID=AKIAUDUEDEALIJCFPOFM", "AKIAUDUEDEALIJCFPOFM"},
      {"Your key\nAKIA26371V7TIVRENEHZ", "AKIA26371V7TIVRENEHZ"},
      {"aws: AKIA64UBSEEK2LLLI9HY", "AKIA64UBSEEK2LLLI9HY"},
      // A token glued to its setting's name, the "=" lost; an access key
      // with a glyph read twice, small beside its capital, or a capital read
      // as its small form.
      {"PORT=8080\n\xe2\x80\x98" "AWS_ACCESS_KEY_IDAKIA2LG3BXALSPWOIMYZ\n10G_LEVEL=info", "AKIA2LG3BXALSPWOIMYZ"},
      {"$ export github_tokenghp_R8x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4aE", "ghp_R8x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4aE"},
      {"Your key\nAKIA2LG3BXAL8PwWOIMYZ\nRegenerate", "AKIA2LG3BXAL8PwWOIMYZ"},
      {"aws: AKIA2LG3BXAL8PwOIMYZ", "AKIA2LG3BXAL8PwOIMYZ"},
      // An access key split by a word space read inside it, its rest capitals.
      {"AWS_ACCESS_KEY_ID=AKIA2LG3BXAL8 PWOIMYZ\nLOG_LEVEL=info", "AKIA2LG3BXAL8PWOIMYZ"},
      // A dot read inside a token whose rule has none.
      {"deploy:\n\xe2\x80\x98twilio: SK83a15f9.4F05fe02eccS7bee761df7039\nretries: 3",
       "SK83a15f9.4F05fe02eccS7bee761df7039"},
      {"here itis for staging:\nAKIA2LG3.BXALSPWO IMYZ\nthanks!", "AKIA2LG3.BXALSPWOIMYZ"},
      // A SID's hexadecimal value, its digits read as letters, pairs like words.
      {"TWILIO_KEY_SID=SK1079e55298ccad68b590de6ce83d3122", "SK1079e55298ccad68b590de6ce83d3122"},
      {"gh_pa t=g1 thub_pat_11CSN99VZ9LQWXeA86 3JVB_CXrRXegAZmmc9R 2HqDCp5Zk8f Wa3y0Hv 2UYe0SJ9LChumLgQ6AR8sENKxN",
       "_11CSN99VZ9LQWXeA863JVB_CXrRXegAZmmc9R2HqDCp5Zk8fWa3y0Hv2UYe0SJ9LChumLgQ6AR8sENKxN"},
      {"gh_pat=githuD_pat_11CSN99VZ9LQWX0A863JVB_CXrRXegAZmimc9R2HqDCp5ZK8TWa3y0HV2UY00SJ9LChumLgQ6AR8sENKXN",
       "githuD_pat_11CSN99VZ9LQWX0A863JVB_CXrRXegAZmimc9R2HqDCp5ZK8TWa3y0HV2UY00SJ9LChumLgQ6AR8sENKXN"},
      {"slaCk:X0XD-018819934757-3559453851971-NUAcgRTHtzHZx30mGW74D1Gl",
       "X0XD-018819934757-3559453851971-NUAcgRTHtzHZx30mGW74D1Gl"},
      // A prefix's first letters lost or misread ("pat-", "G.", "yJ", "Mpm_",
      // "jhp_", "gtthub", "SK-", "Aza"), a token's digits all read as letters
      // ("1kv" as "Ikv"), "+" read for "f", and a Google key read short.
      {"GITLAB_TOKEN=alpat-1kyLvBLaoFpFsDaVgxao", "alpat-1kyLvBLaoFpFsDaVgxao"},
      {"Secret key\npat-JHDTSB3wRDGFIRZOw511\nRegenerate Copy", "pat-JHDTSB3wRDGFIRZOw511"},
      {"Your key\nqLpat-IkvLyBLaoFpFsDaVqxac\nRegenerate", "qLpat-IkvLyBLaoFpFsDaVqxac"},
      {"Secret key\nG.1M2eH5L03pAvIWg260GaeE.bx1gSwb6I0H2V1DUPUNaSaXs+chB2K+u1I8C0K8VKr\nRegenerate",
       "G.1M2eH5L03pAvIWg260GaeE.bx1gSwb6I0H2V1DUPUNaSaXs+chB2K+u1I8C0K8VKr"},
      {"Your key\nryJhb GciOiJIUz11NiJ9.eyJNpqCHr08 YOz4o9L4QAJtX4w6WLucuN.GjrCPt7Q3zEF7JQ8QcQSDqwxTteY\nRegenerate",
       "ryJhbGciOiJIUz11NiJ9.eyJNpqCHr08YOz4o9L4QAJtX4w6WLucuN.GjrCPt7Q3zEF7JQ8QcQSDqwxTteY"},
      {"npm: Mpm_g3cezrGQUzRHXxE17yCNcvEt21AYQ8VQE7b", "Mpm_g3cezrGQUzRHXxE17yCNcvEt21AYQ8VQE7b"},
      {"here it is:\njhp_XSgzwg6R1Lm9o9g0DotdovMoqOmXi04ocFBE", "jhp_XSgzwg6R1Lm9o9g0DotdovMoqOmXi04ocFBE"},
      {"Your key\ngtthub_pat_115LS1145DNVSYX0EN8VSF_qauDaUspZZcaZXLNSNAL0Wbej/4RzzWwXNxp29i1miBX5xfW5mN",
       "gtthub_pat_115LS1145DNVSYX0EN8VSF_qauDaUspZZcaZXLNSNAL0Wbej/4RzzWwXNxp29i1miBX5xfW5mN"},
      {"Your key\nSK-ew183TpHjAOakaCOQsEg13BIbKFJO9KVY ajXNpPJ3Dwgb4Kt",
       "SK-ew183TpHjAOakaCOQsEg13BIbKFJO9KVYajXNpPJ3Dwgb4Kt"},
      {"Your key\nAzaHGWBOkaa12aVXXszaPDuPti35wZbrvw3\nRegenerate", "AzaHGWBOkaa12aVXXszaPDuPti35wZbrvw3"},
      {"Your key\nAIzaHGwBQKJaq12qVLXXszaPDuP+i35wZbryw30", "AIzaHGwBQKJaq12qVLXXszaPDuP+i35wZbryw30"},
      // A Slack prefix's first letter lost or misread, its second "x" read as
      // a multiplication sign, and "/" read for "7" after a dash or twice.
      {"Your key\nK0xp-018819934757-3559453851971-NUAcgRTHtzHZx30mGW74DiGl\nRegenerate",
       "K0xp-018819934757-3559453851971-NUAcgRTHtzHZx30mGW74DiGl"},
      {"here it is:\n0\xc3\x97"
       "b-/6/716522359-515455815/793-RU4z1RYNcxlxxljrqp2Glqo\nthanks",
       "0\xc3\x97"
       "b-/6/716522359-515455815/793-RU4z1RYNcxlxxljrqp2Glqo"},
      {"slack: x0\xc3\x97"
       "b-767716522359-5154558157793-RU4z1RYNcxIxxIjrqp2Glqo",
       "x0\xc3\x97"
       "b-767716522359-5154558157793-RU4z1RYNcxIxxIjrqp2Glqo"},
      {"slack:x0xb-/6//16522359-515455815//93-R04z1RYNcxlxxljrqp2Glq0\nretries:3",
       "x0xb-/6//16522359-515455815//93-R04z1RYNcxlxxljrqp2Glq0"},
      {"Secretkey\nho_cJgN6uzcK0YMrJLzNaGhgp42sAE14xd0H05", "ho_cJgN6uzcK0YMrJLzNaGhgp42sAE14xd0H05"},
      {"Secretkey\nktestFiSFZ48nuTrDLE7hP05OVDnl", "ktestFiSFZ48nuTrDLE7hP05OVDnl"},
      {"gitlab_token=glpat-JHDTSB3wRDGFIRZOw51", "glpat-JHDTSB3wRDGFIRZOw51"},
      // Separators of the prefix lost.
      {"GITHUB_TOKEN=ghpR8x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4aE", "ghpR8x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4aE"},
      {"STRIPE_SECRET_KEY=sklive4eC39HqLyjWDarjtT1zdp7dc", "sklive4eC39HqLyjWDarjtT1zdp7dc"},
      {"glpatXy9ZkQ2mN7pR4sT8vW3a", "glpatXy9ZkQ2mN7pR4sT8vW3a"},
      {"xoxb263594206564-2343525234524-GbQ5mNvR8sT2wX4yZ7aC9dF1",
       "xoxb263594206564-2343525234524-GbQ5mNvR8sT2wX4yZ7aC9dF1"},
      {"SGN9PntQIZuCpeKWBVTFAvx.3QXuSGtBg6eNiA82knqJsA4hf6MZHTPNZ2IIqGOsdAZ",
       "SGN9PntQIZuCpeKWBVTFAvx.3QXuSGtBg6eNiA82knqJsA4hf6MZHTPNZ2IIqGOsdAZ"},
      {"npma1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8", "npma1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8"},
      {"ghp R8x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4aE", "ghp_R8x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4aE"},
      // A token of fixed length with a non-ASCII misread character, and in
      // quotes.
      {"AKIA8ZW81E2K\xc2\xa5VXIV3KQ next", "AKIA8ZW81E2K\xc2\xa5VXIV3KQ"},
      {"\"google\": \"AIzaSyI7jDLLWbMUWjbXjGPVaBU9cGJo81b1EXb\",", "AIzaSyI7jDLLWbMUWjbXjGPVaBU9cGJo81b1EXb"},
      {"npm: 'npm_a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8'", "npm_a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8"},
      // A token wrapped over lines of a chat bubble.
      {"here it is:\ngithub_pat_115LsTTasDNvS\nYXOENSVSF_qauDaUspZZcaZXx\nLNSNALOWbej74RzzWwxNxp29\nthanks!",
       "github_pat_115LsTTasDNvSYXOENSVSF_qauDaUspZZcaZXxLNSNALOWbej74RzzWwxNxp29"},
      {"SG.N9PntQIZuC)peKWBVTFA\nvx.3QXuSGtBg6eNiA82knq)\nsA4hf6MZHTPNZ2IIqGOsdAZ\nthanks!",
       "SG.N9PntQIZuC)peKWBVTFAvx.3QXuSGtBg6eNiA82knq)sA4hf6MZHTPNZ2IIqGOsdAZ"},
      {"AlzaHGWBQK\\ag 12gVIXxszaPDuPfi3,\nSwZbryw3U", "AlzaHGWBQK\\ag12gVIXxszaPDuPfi3,SwZbryw3U"},
      {"eyJhbGciOiJIUZI1NiJ9.eyJNpqCHrO8YO\n2409LAQAJtX4w6WLUCUN.GitCPt7Q32EF7\nJQBQcQSDqwxTteYBrVqNLXQofM40",
       "eyJhbGciOiJIUZI1NiJ9.eyJNpqCHrO8YO2409LAQAJtX4w6WLUCUN.GitCPt7Q32EF7JQBQcQSDqwxTteYBrVqNLXQofM40"},
      {"here it is:\nsk-ewl83fpHjAOdkacOQsEgT3BlbkFJU9k\n/YajxNpPJ3Dwgb4Ki\nthanks!",
       "sk-ewl83fpHjAOdkacOQsEgT3BlbkFJU9k/YajxNpPJ3Dwgb4Ki"},
      // A token of fixed length whose wrapped rest is a short line.
      {"here it is:\nglpat-1kvLyBLaoFpFsDaVc\nxad\nnanks", "glpat-1kvLyBLaoFpFsDaVcxad"},
      {"Secret key:\nsR3b4cba55d63d668a9ee509d80121e0\n55\nchanks", "sR3b4cba55d63d668a9ee509d80121e055"},
      // The rest of a token that a reading split into pieces like words.
      {"ghp_R8x2kQ7mN4pL9vT3wZ6yB3cD5f vitcq Omxi B4ocFBB", "ghp_R8x2kQ7mN4pL9vT3wZ6yB3cD5f vitcq Omxi B4ocFBB"},
      // Tokens as the fallback engine reads them: the prefix after a word
      // that its optional letters could take in, a wrapped token's last line
      // of two digits, a stray dash after the last piece, a chat token's
      // numbers split by a word space, a closing curly quote glued to the
      // last piece, an opening one glued to the word before the prefix.
      {"h.pat=9i thub_pat_11CsW99\xc2\xa5Z20L qIxeA8S33V8_CXrRXegA2nnc9R2Hq0C pSZKBFUaS yOHY2UYB0SIOL Chum gQEARESEMCNT",
       "thub_pat_11CsW99\xc2\xa5Z20LqIxeA8S33V8_CXrRXegA2nnc9R2Hq0CpSZKBFUaSyOHY2UYB0SIOLChumgQEARESEMCNT"},
      {"Sam 10:42\nhere it is for staging:\nSK3b4cba55d63d668a9ee509d80121ed\n55\nthanks!",
       "SK3b4cba55d63d668a9ee509d80121ed55"},
      {"aws_access_key_id=ASIALNPKZOAIN31 5PRWB-\nLOG_LEVEL=info", "ASIALNPKZOAIN315PRWB"},
      {"export slack_bot_token=xoxp-01881 9934757 -3559453851971-NUACgRTHt2HZx3@mGW74DiGb",
       "xoxp-018819934757-3559453851971-NUACgRTHt2HZx3@mGW74DiGb"},
      {"\"openai\xe2\x80\x9d: \"sk-proj-LZHWBwtHVv6Vul7e80xIT3B1bkF Jck@As 8K 3gJ xHBba ibFEV\xe2\x80\x9d ,",
       "sk-proj-LZHWBwtHVv6Vul7e80xIT3B1bkFJck@As8K3gJxHBbaibFEV"},
      {"\xe2\x80\x9citlab\xe2\x80\x9cglpat JHDTSB3WRDGFIRZOwSIT\",", "glpat JHDTSB3WRDGFIRZOwSIT"},
      // More of the fallback engine's readings: a Twilio SID whose "3" after
      // the prefix is read "s", a SendGrid prefix read "35." with a dot read
      // inside its second part, a GitLab prefix whose "gl" is read as a
      // quotation mark and its dash as a space, and JWTs whose "J" is read
      // "d" and whose payload is misread past knowing (the header vouches).
      {"Secret key\nSksb4cba55d6ad6 68a9ee509d80121ed55\nRegenerate", "Sksb4cba55d6ad668a9ee509d80121ed55"},
      {"secret key\n35. AM20NSLo3pAy Iiq2606a0E.bx1.gSub61OH2VI0UPUaSaXsFecnB2KFUITSCOKBYKr)\nRegenerate copy",
       "35.AM20NSLo3pAyIiq2606a0E.bx1.gSub61OH2VI0UPUaSaXsFecnB2KFUITSCOKBYKr"},
      {"  \xe2\x80\x9cgitlab\xe2\x80\x9d: \xe2\x80\x98pat JHOTSB3WRDGFRZOWSIT\",", "pat JHOTSB3WRDGFRZOWSIT"},
      {"export session_jwt=eydhbGes0i 1UsT3N539. ey. 281256) batunTEvsMlSKr9XpkLt pa "
       ".Cp74SS0KSKsICEBtDwSJOUSPrBSVSB9OCLENKGVCH\n$ ./deploy.sh ~-prod",
       "1UsT3N539. ey. 281256) batunTEvsMlSKr9XpkLt pa .Cp74SS0KSKsICEBtDwSJOUSPrBSVSB9OCLENKGVCH"},
      {"here it is for staging!\neydnbGed0S2TUETINSI9 .0y 284096\nDoaMunTEvtNSKr9xXpK0 t\xc3\xa9pBR.COp",
       "eydnbGed0S2TUETINSI9 .0y 284096"},
      // A wrapped line of a token that starts with a curly quote, and a
      // Stripe key read whole whose digits read as letters make its value
      // look like words.
      {"here it is for staging:\nSG. iM2eHSLo3pAy1Wq260GaeE . bx 1g\n\xe2\x80\x98Swh610H2V1 DUPUNaSaXs "
       "fchB2Kfu11\n8COK8VKr-j\nthanks!",
       "SG.iM2eHSLo3pAy1Wq260GaeE.bx1g\xe2\x80\x98Swh610H2V1DUPUNaSaXsfchB2Kfu118COK8VKr-j"},
      {"Secret key\nrk_test_FiSF248nuTrOLETHPOSOVONL\nRegenerate Copy", "rk_test_FiSF248nuTrOLETHPOSOVONL"},
      // Twilio SIDs read whole whose digits, taken for letters, make words.
      {"TWILIO_KEY_SID=SKd51ac1551ed2f721622b72e52b9d06ee\nLOG_LEVEL=info", "SKd51ac1551ed2f721622b72e52b9d06ee"},
      {"TWILIO_KEY_SID=SKa344872927891f10a78f1fbcec9b9a8f\nLOG_LEVEL=info", "SKa344872927891f10a78f1fbcec9b9a8f"},
      // A letter read as a dot and a misread mark ("S./9L"), a curly quote
      // that starts the last wrapped line of an OpenAI key, a dot read
      // inside a Google key.
      {"\xe2\x80\x98"
       "export gh _pat=github_pat_11CSN99VZ9L QWXOAB63JVB_CXrRXegAZmmc9R2HqDCpSZkBWa3y0Hy2UY00S./9L Chum "
       "gQ6 ARBSENKsNT\n$-/deploy sh -prod",
       "github_pat_11CSN99VZ9LQWXOAB63JVB_CXrRXegAZmmc9R2HqDCpSZkBWa3y0Hy2UY00S./9LChumgQ6ARBSENKsNT"},
      {"Sam 10:42\nhere it is for staging:\nsk-projLZHWBwtH W6VuT\n7e8 OxIT3BIbkF JckOAS8K3\n\xe2\x80\x98QUxHBbaibFEV\nthanks!",
       "sk-projLZHWBwtHW6VuT7e8OxIT3BIbkFJckOAS8K3\xe2\x80\x98QUxHBbaibFEV"},
      {"google_maps_key=Alzap ViRIegO.JpXBvuVaJV6rGA2QIMBYVEdOwP\nLOG_LEVEL=info", "AlzapViRIegO.JpXBvuVaJV6rGA2QIMBYVEdOwP"},
      // A Stripe key's first line in a chat bubble, its rest read past
      // knowing; an OpenAI key wrapped between its marker's "k" and "J", the
      // "F" lost.
      {"sam 10:42\nhere it \xc3\xa9s for staging\nk_test_FiSFZ4EnuTFOLE7\nnposovont.\nthanks!", "k_test_FiSFZ4EnuTFOLE7"},
      {"Sam10:42\nnereitisforstaging\nsk-proj-LZHWBwtHVv6Vu17e8OxIT3Blbk\nJck0As8K3gJxHBbaibFEV\nchanks",
       "sk-proj-LZHWBwtHVv6Vu17e8OxIT3Blbk\nJck0As8K3gJxHBbaibFEV"},
      // A GitLab prefix whose "l" is read as two strokes.
      {"PORT=8080\ngitlab_token=g1lpat-JHDTSB3wRDGFIRZOwS11\nLOG_LEVEL=info", "g1lpat-JHDTSB3wRDGFIRZOwS11"},
      // A fine-grained GitHub token's underscore read as a comma.
      {"gh_pat: github, pat_11CSN99VZ9L QWX0A863JVB_CXrRXegAZmmc9R2HqDCp5Zk8fWa3y0Hv2UY00SJ9LChum LgQ6AR8sENKxNT",
       "github,pat_11CSN99VZ9LQWX0A863JVB_CXrRXegAZmmc9R2HqDCp5Zk8fWa3y0Hv2UY00SJ9LChumLgQ6AR8sENKxNT"},
      // Private-key blocks: dashes merged, short or misread, the words run
      // together, the END line misread or missing.
      {"<-++-BEGIN PRIVATE KEY-----\nbhxopavaMnnezcusZLt/ yMFARe 4QBACgeDYWgF+\xc2\xa5"
       "2K7218/L\nSTEmvf gh261SEaebS yn usnxDaByTuve7iMcSB70NJe+/329\n<-s--END PRIVATE KEY-=- ==",
       "<-++-BEGIN PRIVATE KEY-----\nbhxopavaMnnezcusZLt/ yMFARe 4QBACgeDYWgF+\xc2\xa5"
       "2K7218/L\nSTEmvf gh261SEaebS yn usnxDaByTuve7iMcSB70NJe+/329\n<-s--END PRIVATE KEY-=- =="},
      {"-BEGINPRIVATEKEY\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7\nVJTUt9Us8cKjMzEfYyjiWA4R4/M2bS1G",
       "-BEGINPRIVATEKEY\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7\nVJTUt9Us8cKjMzEfYyjiWA4R4/M2bS1G"},
      {"Your "
       "key\nohX0p2VaMnMFZGUSZLt/MMFARe4QBACqeDYWqF+Y2K/Z13/\n---BEGINPRIVAIEKEY----\nefVa0BBJD6w1Q/d5GdBwppc3MwRRy1",
       "ohX0p2VaMnMFZGUSZLt/MMFARe4QBACqeDYWqF+Y2K/Z13/\n---BEGINPRIVAIEKEY----\nefVa0BBJD6w1Q/d5GdBwppc3MwRRy1"},
      {"Secretkey\n= "
       "==-BEGINRSAPRIVATEREY====\nFnm9agYJNVSoCm18VDDFRPCZonmZcLSyo99ZnmLAsDenpR\nk1qB4FzXt0LQJWoM+beb0cpxCc0"
       "k01p11il4jrVRy\xce\xb8"
       "6zqAr\n===-",
       "= ==-BEGINRSAPRIVATEREY====\nFnm9agYJNVSoCm18VDDFRPCZonmZcLSyo99ZnmLAsDenpR\nk1qB4FzXt0LQJWoM+beb0cpxCc0"
       "k01p11il4jrVRy\xce\xb8"
       "6zqAr"},
      // A chat bubble wraps the body's lines short.
      {"here it is:\n~-~BEGIN RSA PRIVATE KEY---~\nQFnm9agY INVSoCmI8V DDFkPCZonmzclS\nyo99ZnmLAsDenpRo\n"
       "LkIqB4FzXtULQUWOMfbebOcpxCcOkUTp\nUil4jrVRy06zqAn\nJoaSNseFG VEIPba3RFjigRV8HO1CPKdx\nBiWzixRoc3hA7P72\n"
       "~-~END RSA PRIVATE KEY--\xe2\x80\x94-\nthanks!",
       "~-~BEGIN RSA PRIVATE KEY---~\nQFnm9agY INVSoCmI8V DDFkPCZonmzclS\nyo99ZnmLAsDenpRo\n"
       "LkIqB4FzXtULQUWOMfbebOcpxCcOkUTp\nUil4jrVRy06zqAn\nJoaSNseFG VEIPba3RFjigRV8HO1CPKdx\nBiWzixRoc3hA7P72\n"
       "~-~END RSA PRIVATE KEY--\xe2\x80\x94-"},
      {"---BEGIN RSA PRIVATE KEY-\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7\nqv5\n--END RSA PRIVATE "
       "KEY-\nok",
       "---BEGIN RSA PRIVATE KEY-\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7\nqv5\n--END RSA PRIVATE KEY-"},
      // Header lines with a letter lost, added or misread, spaces inside
      // their words, or broken over two lines; short lines inside the body
      // (a wrapped line's rest, the key's name read after the BEGIN line).
      {"Key:\n---BFGINRSAPRTVAIEKEY--\nQFnm9agYJNvSoCmI8VDDFkPCZonmzclSyo99ZnmLAsDenpR\n---ENDRSAPRTVATEKEY----"
       "\nretries:3",
       "---BFGINRSAPRTVAIEKEY--\nQFnm9agYJNvSoCmI8VDDFkPCZonmzclSyo99ZnmLAsDenpR\n---ENDRSAPRTVATEKEY----"},
      {"$catkey.pem\n--BEGNPRIVAIEKEY--\nOFnm9agYJNySoCm18yDDFkPCZonmzcISyo99ZnmLAsDenpRo\n---ENDRSAPRIVATEKEV---",
       "--BEGNPRIVAIEKEY--\nOFnm9agYJNySoCm18yDDFkPCZonmzcISyo99ZnmLAsDenpRo\n---ENDRSAPRIVATEKEV---"},
      {"Secret key\n== =-BEGIN RSA PRI VAI E KE Y===-\nJFnm9 ag YJ NVSOLMI 8VLUF kPCZonmZC ISyo 99 ZnMLA SDenpr\n"
       "-==-END RSA PRI VA1E KE Y-===",
       "== =-BEGIN RSA PRI VAI E KE Y===-\nJFnm9 ag YJ NVSOLMI 8VLUF kPCZonmZC ISyo 99 ZnMLA SDenpr\n"
       "-==-END RSA PRI VA1E KE Y-==="},
      {"staging:\n-BEGINRSAPRIVATE\nKEY..\nQFnm9agYJNvSoCmI8VDDFk\nPCZonmzcISyo99ZnmLAsDe\nnpR\nklqB4FzXtULQJW0Mfbebo\n"
       "-ENDRSAPRIVATER\nEY....\nthanks",
       "-BEGINRSAPRIVATE\nKEY..\nQFnm9agYJNvSoCmI8VDDFk\nPCZonmzcISyo99ZnmLAsDe\nnpR\nklqB4FzXtULQJW0Mfbebo\n"
       "-ENDRSAPRIVATER\nEY...."},
      {"\"service\":\"billing\"\n----BEGINPRIVATE KEY----\npem\"\n5hxOp2VdMnMFZGusZLt/yMFARe4QBACgeDYWgF+Y2K/Zi3/1\n"
       "----END PRIVATE KEY-..-",
       "----BEGINPRIVATE KEY----\npem\"\n5hxOp2VdMnMFZGusZLt/yMFARe4QBACgeDYWgF+Y2K/Zi3/1\n----END PRIVATE KEY-..-"},
      // Body lines between a BEGIN and an END line, garbled past knowing
      // as base64 (spaces inside, cut short).
      {"Sam 10:42\nhere it is for staging:\n~----BEGIN PRIVATE KEY-----\nbhxOp2vdMnMFzGusZLt/yMFARe4QBACge\n"
       "DYWoF+Y\xc2\xa5"
       "2K7Zi3/L\nef Va0BBID6w1Q7d5GdBwppc3MWRRyT7GX\nemXmHt LL48CHFvC\nSTEmv f qbZ6 LS EaebS ymDuJnXDaBY "
       "Iuve7\niWcS879NJe+/Jz9\n=----END PRIVATE KEY-----\nthanks!",
       "~----BEGIN PRIVATE KEY-----\nbhxOp2vdMnMFzGusZLt/yMFARe4QBACge\nDYWoF+Y\xc2\xa5"
       "2K7Zi3/L\nef Va0BBID6w1Q7d5GdBwppc3MWRRyT7GX\nemXmHt LL48CHFvC\nSTEmv f qbZ6 LS EaebS ymDuJnXDaBY "
       "Iuve7\niWcS879NJe+/Jz9\n=----END PRIVATE KEY-----"},
      {"----BEGINPRIVATEKEY----\nohx0p 2vdMnMFzGusZLt/yMFARe4QBACg6\nmxmHtC\xef\xbc\x88"
       "48CH+v0\n"
       "91EmvtqbZ6c5Eaeb5ymDuJhxDaBY1uve\n===-ENDPRIVATE KEY-===-",
       "----BEGINPRIVATEKEY----\nohx0p 2vdMnMFzGusZLt/yMFARe4QBACg6\nmxmHtC\xef\xbc\x88"
       "48CH+v0\n"
       "91EmvtqbZ6c5Eaeb5ymDuJhxDaBY1uve\n===-ENDPRIVATE KEY-===-"},
  };
  for (const Case& c : cases) EXPECT_TRUE(token_covered(c.reading, c.token));
}

// Ordinary text read from an image, whose words start like a token's
// prefix (receipt headings, slides, notes, prose): it stays as read and
// holds no secret.
TEST(Secrets, OrdinaryTextReadFromAnImageStaysAsRead) {
  const char* readings[] = {
      "ASIA MARKET 24 HOUR STORE",
      "ASIA MARKET 24 HOUR STORE\n1 RICE 5KG 12.99\nTOTAL 12.99",
      "AIDA CRUISES 2025 DECK 7",
      "AKIA SUSHI BAR 12 MAIN ST",
      "ANVA FARMS 1998 ORGANIC EGGS",
      "AROA CAFE TABLE 12 ORDER 4471",
      "ASIA TOUR 2025 TOKYO 17 OSAKA 21",
      "AKIA FOODS LTD INVOICE 20394",
      "We run the sk live demo for the 2 new apps on Friday.",
      "sk live 2 apps, sk test 4 apps",
      "tk test 4 apps, tk live 2 apps",
      "Alzey WINE TASTING 2025 TABLE 12 GLASSES 4",
      "Glpat-down checks at gate 12 for 2 flights",
      "xoxb-style bot for the 2 new teams",
      "xoxb- style bot for the 2 new teams",
      "Rotate AKIA keys every 90 days",
      "ghp tokens expire in 30 days",
      "glpat- style tokens in GitLab 16",
      "npm_ prefixed tokens go in CI\nxoxp- tokens are user tokens",
      "SG. Lee owns email\nSG MARKET 24 HOURS 7 DAYS",
      "Roadmap 2025\nsk-proj keys for the 3 new services",
      "xoxb-1357 2468 0913 5792 4680 teams",
      "eyJ is how a JWT starts",
      "AIza keys are for Maps only",
      "BEGIN the migration at 10 PM\nEND when the 4 checks pass",
      "-----BEGIN PUBLIC "
      "KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE8gGQ\nbUnQUTz2bqGxd5oDyvQXo7ea11s3ZJoP5BKrjMaF\n-----END "
      "PUBLIC KEY-----",
      "Notes: sk-ant keys rotate monthly\nT3BlbkFJ marks an OpenAI key",
      "Tickets: AIDA 2 ADULTS 1 CHILD\nDeck 9 Cabin 9120",
      "the g pat - tokens and sk - ant - keys",
      "SKYLINE DINER 0042 OPEN 24H\nPANCAKES 8.50",
      "Strengths: rhythm, scripts, crypts",
      "PART K0XB-2291-A7731 QTY 12\nBOX 0XP-44 (5 PCS)",
      "Airport pat-down checks at gate 12\nK-12 school visit, 5 pm_sharp\nG. Lee, Azalea Gardens 2025",
      "Slide 3: glpat-tokensexpire\nin\n90 days",
      // Headings and notes that name keys: no BEGIN line of a private key.
      "BEGIN PUBLIC KEYS AUDIT\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE8gGQ\nEND PRIVATE KEY AUDIT",
      // Readings that lost their word spaces.
      "NPMMOTORS15SERVICEBAY3OILCHANGE49.00",
      "AKIASUSHIBAR12MAINST\n2MISOSOUP7.00\nTHANKYOU",
      "AIDACRUISES2025DECK7\nCABIN7142BALCONY",
      "Demo:sktestmodefor2apps\nxoxb-liketokensfor4bots",
      "glpatscopes:readapi,writerepo",
      "Wernthesklivedemoforthe2newappsonFriday.",
      // Headings and notes read without word spaces, their letters misread
      // ("SUSHT" for "SUSHI", "C06" for "CO 6"): words, not a token's body.
      "ASIAMARKET24HOURSTORE\n1RICE 5KG12.99\nTOTAL12.99",
      "ATDACRUISES2025DECK\nCABIN7142BALCONY\nBOARDING14:30",
      "AKIASUSHTBAR12MAINST\n2MTSOSOUP7.O0\nTHANKVOU",
      "AIPABREWTNGCO6PACK12.08",
      "AIPABREWINGC06PACR12.06",
      "AIPABREWINGCO6PACK12.OC",
      "SANANAS Z.18\nASIASUPERMARKET36SDAY",
      "glpat-styletokensinGitLab16\nghp-styletokensinGitHub",
      "lpat-styletokensinGitLab16\nthp-styletokensinGitHub",
      "Notes: sk-ant keysrotatemonthl\n3BlbkFJmarks an 0penAI key",
      "lotes:sk-antkeysrotatemonthl\nT3BIbkFJmarksanOpenAIkey",
      "Slide 7:Secrets\nghp_tokens\nsk_livekeys\nSKtw1l1oS1ds",
      // Words and a number run together with letters misread: the number
      // stands as one, the words' letter pairs are English but for the
      // misread ones.
      "ASIAMARKET24HJRSTORF\nLR1CE5KG12.99\nTOTAL12.99",
      // A price glued to the words before it, its zeros misread or not.
      "AIPABREWNGCU6PACK12.00",
      "AIPABRFWINGCO6PACK12.00",
      "ATPABREWTNGC06PACK12.OC",
      "Receipt\nAKIAFOODSLTDINV20394,50",
      // A "/" among capitals and digits parts words, as no base64 value has it.
      "SGMARKET24HOURS/DAYS",
      "SG24HRS/7DAYSMKT1LMLK",
      // A word that starts like a prefix, then a part number of capitals and
      // digits and more words: joined, the code gives the value its
      // randomness and a word its small letters, but its case changes once
      // or twice, not every other letter.
      "item 413 Eyjolf SKATE GH ghp GRM188RK9L87X3O item sketch pkg 254 ITEM ANPAN",
      "Aida 156 item npm_modules SN74HCN695B6JPVH item item item",
      "NE7NIHJE item AIzawa IHG2HV6U3TVV0Q7U9SIS item 302 item",
      "SG. NEAO2MTXX8L8B item item ITEM 358.754.02 item BOS-6382-76T",
      // A GitLab prefix without its dash before a code in capitals.
      "eyes SG-1 item skyline item glpat RC0603FR-07VWT850O9ZOLM",
      // An access key's prefix as a word of its own before a code of its
      // value's length: the value has no case to tell them apart.
      "266.925.62 ASIA LJLTXVI74GLOQXQ2 SGX item item item",
      "item AIDA HQUTQENPDXTUP18E npm_modules item item",
      // Names written with a capital inside are words, no random piece.
      "item item ghp eyJohn gho Asia sk8er794 Ghana item item",
      // A "1" that ends a name, then "pat-down": no GitLab prefix with its
      // "g" lost.
      "item SG-1 pat-down M2x41-DIN929 item item rk item",
      // A possessive's quote is no misread letter to join words over.
      "ghosts xoxo gho SK8 xoxo Nam's Sylvia's 355 Eyjafjallajokull",
      "detach SKU gho sketch NEJOLH80 Lazaro's\nASTONISHMENT skip npmjs",
  };
  for (const char* reading : readings) EXPECT_TRUE(stays_as_read(reading));
}

// A reading's form of a rule keeps the rule's own evidence: a lookalike
// prefix keeps the separator after it and the structure of the token, and
// a separator the reading lost is put back only before a random value.
TEST(Secrets, ReadFormsKeepTheEvidenceOfTheirRule) {
  const char* ordinary[] = {
      // UUIDs whose first group starts like a SendGrid prefix ("56" for
      // "SG"): no dot after it, none between two parts.
      "Order 56e0a9b1-7c2d-4e8f-9a0b-1c2d3e4f5a6b shipped",
      "ref 5Ge0a9b1-7c2d-4e8f-9a0b-1c2d3e4f5a6b",
      "build 5G3a1c2d-0b4d-4e8f-9a0b-1c2d3e4f5a6b ok",
      // Words run together after a prefix's letters: "gho" + "stnut...",
      // "SG." + a sentence.
      "Parts\nghostnutM4x20partno7731-A2 qty4",
      "Parts\nghostnutM4x20partno7731-A2",
      "Team news\nSG.SmithjoinsasheadofsalesfromMonday2ndMarch2025",
      // Words that start like a prefix glued to a code or before one: a
      // lost separator, an access key a character short or long, a join
      // after a word, a Google prefix in capitals, a dot inside a short
      // value.  Left out: each gave false finds on ordinary text.
      "item ghostsSTM32FYS8Z7K8X229 ITEM 753",
      "skip glpatitemEXGKW2WLC4PB7item Sgt. item",
      "748 AIDANLMA74U19GMK0J4 AIzawa GH Aida",
      "SK. AIDANCGH0CIFSPF5CPVYY",
      "item ASIAN GJDD75C9H1CUG9L M2x25-DIN996",
      "item AIZAWANUDKI9P21YWJA2LA2QEKFOFO96Y0SIBHTVJ item",
      "skyline AIzawaSgt.Pepper ITEM",
  };
  for (const char* reading : ordinary) EXPECT_TRUE(stays_as_read(reading));
  // The same relaxations still serve the tokens they were made for.
  struct Case {
    std::string reading, token;
  } tokens[] = {
      {"SENDGRID=56.AM20NSLo3pAyQxW7kZr1Tg.bx1gSub61Yq3Lm8Nw2Pz5Rt7Vx9Ab4Cd6Ef8Gh0Jk",
       "56.AM20NSLo3pAyQxW7kZr1Tg.bx1gSub61Yq3Lm8Nw2Pz5Rt7Vx9Ab4Cd6Ef8Gh0Jk"},
  };
  for (const Case& c : tokens) EXPECT_TRUE(token_covered(c.reading, c.token));
}

// Confusions of the repair table that the read forms did not cover: a
// dash read as a long dash, an en dash, a minus sign or a tilde inside a
// token; a token glued to the word before it; a prefix letter read as
// another ("R" for "k", "t" for "l", "T" for "J"); a wide gap inside a
// token; a misread name a value is assigned to.  Each token is covered,
// and ordinary text with the same confusions stays as it is.
TEST(Secrets, ConfusionsOfTheRepairTableAreUndone) {
  struct Case {
    std::string reading, token;
  } tokens[] = {
      {"SLACK_TOKEN=xoxa\u20144611207583-2816472951034-aB3dE5fG7hJ9kL1mN3pQ5rS7",
       "xoxa\u20144611207583-2816472951034-aB3dE5fG7hJ9kL1mN3pQ5rS7"},
      {"key: sk-ant\u2014api03-R8x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4aE",
       "sk-ant\u2014api03-R8x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4aE"},
      {"GITLAB_TOKEN=glpat-\u2014R8x2kQ7mN4pL9vT3wZ6y", "glpat-\u2014R8x2kQ7mN4pL9vT3wZ6y"},
      {"GITLAB_TOKEN=glpat\u2013R8x2kQ7mN4pL9vT3wZ6y", "glpat\u2013R8x2kQ7mN4pL9vT3wZ6y"},
      {"GITLAB_TOKEN=glpat\u2212R8x2kQ7mN4pL9vT3wZ6y", "glpat\u2212R8x2kQ7mN4pL9vT3wZ6y"},
      {"$ echosk_test_4eC39HqLyjWDarjtT1zdp7dc", "sk_test_4eC39HqLyjWDarjtT1zdp7dc"},
      {"$ echoghp_R8x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4aE", "ghp_R8x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4aE"},
      {"Usingcredentialsnpm_a8Kx2Lq9Zr4Tn6Wp1Ys3Vb5Hm7Jd0Fg2Ck4E for CI", "npm_a8Kx2Lq9Zr4Tn6Wp1Ys3Vb5Hm7Jd0Fg2Ck4E"},
      {"mysql -u root -pSK83a15f94f05fe02ecc5bee561df03912", "SK83a15f94f05fe02ecc5bee561df03912"},
      {"Your key sRLiVe4eC39HqLyjWDarjtT1zdp7dc here", "sRLiVe4eC39HqLyjWDarjtT1zdp7dc"},
      {"Your key SR_Live_4eC39HqLyjWDarjtT1zdp7dc here", "SR_Live_4eC39HqLyjWDarjtT1zdp7dc"},
      {"Your key sR-proj-ewl83fpHjAOdkacOQsEgT3BLbRFJUSKVYajxNpP3Dwab4Ku here",
       "ewl83fpHjAOdkacOQsEgT3BLbRFJUSKVYajxNpP3Dwab4Ku"},
      {"Your key sk-proj-ewl83fpHjAOdkacOQsEgT3BtbkFJUSKVYajxNpP3Dwab4Ku here",
       "sk-proj-ewl83fpHjAOdkacOQsEgT3BtbkFJUSKVYajxNpP3Dwab4Ku"},
      {"Bearer eyThbGciOiJIUzI1NiJ9 eyJzdWIiOiIxMjM0NTY3ODkwIn0", "eyThbGciOiJIUzI1NiJ9eyJzdWIiOiIxMjM0NTY3ODkwIn0"},
      // The rest of a token after a wide gap (two spaces) read inside it.
      {"token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N  0yJbK5JO2F XaPdQ7 then",
       "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N  0yJbK5JO2F XaPdQ7"},
      // A value assigned to a name with a letter misread.
      {"my oassword=Zq8wLp3Rt6Yv1Nx", "Zq8wLp3Rt6Yv1Nx"},
      {"c11entsecret: Zq8wLp3Rt6Yv1Nx2Hk", "Zq8wLp3Rt6Yv1Nx2Hk"},
  };
  for (const Case& c : tokens) EXPECT_TRUE(token_covered(c.reading, c.token));
  const char* ordinary[] = {
      "pages 4\u20137 and 2019\u20142024, see a~b",
      "echo ghosttown npm_install_guide and glpat-style tokens",
      "Thedisk_test_results were archived; risk_live_updates daily",
      "SR Live 2025 at the arena, doors 7 pm",
      "eyThe quick brown fox",
      "The tokens: 12 of 40 used; passed: 2025-01-01T12:00",
      "Secrets: see the vault  then ask",
  };
  for (const char* reading : ordinary) EXPECT_TRUE(stays_as_read(reading));
}

// A lone random value that the rules find as typed text stays found as
// text read from an image: the checks for words run together clear a find
// only on evidence that random values hardly give (about 1 in 20,000 of
// letters and digits; the share of vowels alone cleared 1 in 12).
TEST(Secrets, LoneRandomValueTheRulesFindStaysFound) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937_64 rng(43);
  int found = 0, lost = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string value(24 + rng() % 25, ' ');
    for (char& c : value) c = kAlphabet[rng() % kAlphabet.size()];
    if (detect_secrets(value).empty()) continue;
    ++found;
    const ImageSecrets s = image_secrets(value);
    if (!(s.text == value && !s.hits.empty() && s.hits[0].start == 0 && s.hits[0].end >= value.size())) ++lost;
  }
  EXPECT_GT(found, 1900);
  EXPECT_LE(lost, 2);
  // Values of a UUID's or a digest's shape, whose first characters read like
  // a prefix ("5G"), are the whole-text rule's, as typed.
  for (const char* value : {"5G0e9ab1c2d34e8f9a0b1c2d3e4f5a6b7", "ghptokensexpirein30days"}) {
    const ImageSecrets s = image_secrets(value);
    ASSERT_EQ(s.hits.size(), 1u) << value;
    EXPECT_EQ(s.hits[0].rule, "high_entropy_token") << value;
  }
}

TEST(Secrets, GitlabRoutableTokenIsCoveredWhole) {
  const std::string routable = "glpat-JCjY8QiQ0D7pM4sN4YUzbG86MQp1OjEH.01.0w1ynmdqp";
  struct Case {
    std::string text;
    std::size_t start, end;
  } cases[] = {
      {"token " + routable + " end", 6, 6 + routable.size()},
      {routable + ".", 0, routable.size()},
      {"(" + routable + ")", 1, 1 + routable.size()},
      // A classic token followed by a sentence's full stop ends before it.
      {"use glpat-abcdefghij1234567890.", 4, 30},
      // A dot without the version and trailer is not part of the token.
      {"glpat-abcdefghij1234567890.x", 0, 26},
  };
  for (const Case& c : cases) {
    auto hits = detect_secrets(c.text);
    ASSERT_EQ(hits.size(), 1u) << c.text;
    EXPECT_EQ(hits[0].rule, "gitlab_pat") << c.text;
    EXPECT_EQ(hits[0].start, c.start) << c.text;
    EXPECT_EQ(hits[0].end, c.end) << c.text;
  }
}

TEST(Secrets, JwtNeedsEntropy) {
  auto hits = detect_secrets(std::string("token: ") + kJwt);
  ASSERT_GE(hits.size(), 1u);
  EXPECT_EQ(hits[0].rule, "jwt");
  EXPECT_EQ(hits[0].start, 7u);
  EXPECT_TRUE(detect_secrets("x eyJaaaaaaaaa.aaaaaaaaaaa.aaaa y").empty());
}

TEST(Secrets, AssignedSecrets) {
  auto hits = detect_secrets("password=abcdefghijklmn1");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].rule, "assigned_secret");
  EXPECT_EQ(hits[0].category, "api_key");
  EXPECT_EQ(hits[0].start, 9u);
  EXPECT_EQ(hits[0].end, 24u);
  EXPECT_EQ(hits[0].confidence, 0.95f);

  EXPECT_TRUE(detect_secrets("api_key = abcdefghijklmnop").empty());  // no digit
  EXPECT_TRUE(detect_secrets("api_key = 1234567890123").empty());     // no letter
  // Without blanks the whole text is one token.
  auto token = detect_secrets("api_key=Zx9Qw2Er7Ty4U");
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(token[0].rule, "assigned_secret");         // the value itself qualifies first
  auto low = detect_secrets("secret: aaaaaaaaaaaa1");  // entropy too low
  EXPECT_TRUE(low.empty());
}

TEST(Secrets, AssignmentStartingInsideAVendorKeyIsNotRepeated) {
  const std::string key = "ghp_" + std::string(18, 'a') + "Zx9Qw2Er7Ty4Ui8Op3";
  auto same = detect_secrets("token=" + key);
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].rule, "github_token");
  // Only the value's start is tested: a value that begins before the key and
  // runs into it is still reported.
  auto before = detect_secrets("token=x-" + key);
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0].rule, "assigned_secret");
  EXPECT_EQ(before[0].start, 6u);
  EXPECT_EQ(before[1].rule, "github_token");
  EXPECT_EQ(before[1].start, 8u);
}

TEST(Secrets, LongAssignedValueIsCoveredToItsEnd) {
  std::string value;
  for (int i = 0; i < 20; ++i) value += "Zx9Qw2Er7Ty4";  // 240 characters
  std::string text = "secret=" + value + " tail";
  auto hits = detect_secrets(text);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].start, 7u);
  EXPECT_EQ(hits[0].end, 7u + value.size());
}

TEST(Secrets, PemBlockIsCoveredWhole) {
  std::string block =
      "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIBkg4LVWM9nuwNSk3yByxZpYRTBnVJk5\n-----END EC PRIVATE KEY-----";
  std::string text = "key:\n" + block + "\nbye";
  auto hits = detect_secrets(text);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].start, 5u);
  EXPECT_EQ(hits[0].end, 5u + block.size());
  // Without an END line only the BEGIN line is known.
  auto open = detect_secrets("-----BEGIN PRIVATE KEY-----\nMHcCAQEE");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].end, 27u);
}

TEST(Secrets, WholeTextToken) {
  std::string token = "Zx9Qw2Er7Ty4Ui8Op3As6Df1Gh5Jk0L";
  auto hits = detect_secrets("\n\n  " + token + "\n\n");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].rule, "high_entropy_token");
  EXPECT_EQ(hits[0].category, "secret_other");
  EXPECT_EQ(hits[0].start, 4u);
  EXPECT_EQ(hits[0].end, 4u + token.size());
  EXPECT_EQ(hits[0].confidence, 0.9f);
  for (const char* not_secret :
       {"123e4567-e89b-12d3-a456-426614174000", "0x52908400098527886E0F7030069857D2E4169EE7",
        "1BoatSLRHtKNngkdXEeobR76b53LETtpyT", "GB82WEST12345698765432", "abcdefghijklmnopqrstuvwxyz", "   ", ""}) {
    EXPECT_TRUE(detect_secrets(not_secret).empty()) << not_secret;
  }
}

TEST(Secrets, HitsAreSortedByStartAcrossRules) {
  std::string text = std::string(kJwt) + " and AKIAIOSFODNN7EXAMPLE";
  auto hits = detect_secrets(text);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].rule, "jwt");  // found after the AWS row, but starts first
  EXPECT_EQ(hits[1].rule, "aws_access_key");
}

}  // namespace
}  // namespace pruv
