// Edge cases of the text rules, one table per rule family: the documented
// corner cases of the patterns, secret detection, format detection, the
// Stage A votes, the value and text tags and the validators.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stage_a/text/format.h"
#include "stage_a/text/patterns.h"
#include "stage_a/text/secrets.h"
#include "stage_a/text/signals.h"
#include "stage_a/text/validators.h"
#include "stage_a/text/value_tags.h"
#include "support/joined.h"
#include "support/text_case.h"

namespace pruv {
namespace {

using testing::joined;

std::string rules_of(const std::vector<SecretHit>& hits) {
  std::string out;
  for (const auto& h : hits) out += (out.empty() ? "" : " ") + std::string(h.rule);
  return out;
}

// Pattern texts: each case is a pattern, a text and whether it matches.
TEST(EdgeCases, PatternTable) {
  struct Case {
    const LazyRegex* pattern;
    std::string text;
    bool match;
  } cases[] = {
      // Vendor prefixes and lengths.
      {&AWS_ACCESS_KEY_PATTERN, "ASIAIOSFODNN7EXAMPLE", true},
      {&AWS_ACCESS_KEY_PATTERN, "A3T9IOSFODNN7EXAMPLE", true},
      {&AWS_ACCESS_KEY_PATTERN, "AKIAIOSFODNN7EXAMPL", false},   // 15 after the prefix
      {&AWS_ACCESS_KEY_PATTERN, "AKIAiosfodnn7example", false},  // lower case
      {&AWS_ACCESS_KEY_PATTERN, "xAKIAIOSFODNN7EXAMPLE", false},
      {&GITHUB_TOKEN_PATTERN, "gho_" + std::string(20, 'A'), true},
      {&GITHUB_TOKEN_PATTERN, "ghx_" + std::string(20, 'A'), false},
      {&GITHUB_TOKEN_PATTERN, "ghp_" + std::string(19, 'A'), false},
      {&GITHUB_TOKEN_PATTERN, "github_pat_" + std::string(19, 'A'), false},
      {&GITLAB_PAT_PATTERN, "glpat-" + std::string(19, 'a'), false},
      {&SLACK_TOKEN_PATTERN, "xoxp-123456789", false},   // 9 after the prefix
      {&SLACK_TOKEN_PATTERN, "xoxz-1234567890", false},  // not a token type
      {&STRIPE_KEY_PATTERN, "sk_test_" + std::string(16, 'a'), true},
      {&STRIPE_KEY_PATTERN, "sk_prod_" + std::string(16, 'a'), false},
      {&STRIPE_KEY_PATTERN, "sk_live_" + std::string(15, 'a'), false},
      {&GOOGLE_API_KEY_PATTERN, "AIza" + std::string(34, 'Q'), false},
      {&GOOGLE_API_KEY_PATTERN, "AIza" + std::string(36, 'Q'), false},  // no boundary after 35
      {&ANTHROPIC_KEY_PATTERN, "sk-ant-" + std::string(19, 'a'), false},
      {&OPENAI_KEY_PATTERN, "sk-" + std::string(20, 'a') + "T3BlbkFJ" + std::string(20, 'b'), true},
      {&OPENAI_KEY_PATTERN, "sk-" + std::string(20, 'a') + std::string(28, 'b'), false},
      {&NPM_TOKEN_PATTERN, "npm_" + std::string(35, '7'), false},
      {&SENDGRID_KEY_PATTERN, "SG." + std::string(15, 'a') + "." + std::string(16, 'b'), false},
      {&TWILIO_KEY_PATTERN, "SK" + std::string(32, 'F'), false},  // upper-case hex
      {&JWT_PATTERN, "eyJabcdefgh.abcdefgh.", true},              // empty third part
      {&JWT_PATTERN, "eyJabcdefg.abcdefgh.x", false},             // 7 in the first part
      {&PRIVATE_KEY_PEM_PATTERN, "-----BEGIN OPENSSH PRIVATE KEY-----", true},
      {&PRIVATE_KEY_PEM_PATTERN, "-----BEGIN DSA PRIVATE KEY----", false},
      {&PRIVATE_KEY_PEM_PATTERN, "-----BEGIN rsa PRIVATE KEY-----", false},
      // Whole values are anchored at the very ends.
      {&UUID_PATTERN, "123E4567-E89B-12D3-A456-426614174000", true},
      {&UUID_PATTERN, "x123e4567-e89b-12d3-a456-426614174000", false},
      {&VERSION_PATTERN, "V10.0.1+build.5", true},
      {&VERSION_PATTERN, "1.2", false},
      {&ETH_ADDRESS_PATTERN, "0x" + std::string(39, 'a'), false},
      {&BITCOIN_ADDRESS_PATTERN, "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq", true},
      {&BITCOIN_ADDRESS_PATTERN, "bc1qbr0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq", false},  // b is no bech32 letter
      {&BITCOIN_ADDRESS_PATTERN, "0BoatSLRHtKNngkdXEeobR76b53LETtpyT", false},
      {&USPS_TRACKING_PATTERN, "9400100000000000000000", true},
      {&USPS_TRACKING_PATTERN, "9600100000000000000000", false},
      {&USPS_TRACKING_PATTERN, "9400 1000 0000 0000 0000 00", true},
      {&TRACKING_CONTEXT_PATTERN, "TRACKING ID:1234567890", true},
      {&TRACKING_CONTEXT_PATTERN, "tracking 12345678901234567890123", false},  // 23 digits
      {&TRACKING_CONTEXT_PATTERN, "trackingnumber 1234567890", true},          // no blank needed
      {&TRACKING_CONTEXT_PATTERN, "tracker 1234567890", false},
      {&OTP_CODE_PATTERN, "123-456", true},
      {&OTP_CODE_PATTERN, "123 4567", false},
      {&OTP_CODE_PATTERN, "1234", false},
      {&OTP_CONTEXT_PATTERN, "Your 2FA code: 12345678", true},
      {&OTP_CONTEXT_PATTERN, "passcode is 123", false},
      {&OTP_CONTEXT_PATTERN, "one time code for you is 4821", true},
      {&MAC_ADDRESS_PATTERN, "00-1A-2B-3C-4D-5E", true},
      {&MAC_ADDRESS_PATTERN, "001A.2B3C.4D5E", false},
      {&VIN_PATTERN, "1HGCM82633A00435Q", false},  // Q is never in a VIN
      {&CARD_VALUE_PATTERN, "4111 1111 1111 1111", true},
      {&CARD_VALUE_PATTERN, "4111 1111 1111 111-", false},
      {&URL_VALUE_PATTERN, "HTTPS://EXAMPLE.COM", true},
      {&URL_VALUE_PATTERN, "https://a b", false},
      {&EMAIL_VALUE_PATTERN, "a@b.c", false},
      {&PHONE_VALUE_PATTERN, "(555) 123-4567", true},
      {&PHONE_VALUE_PATTERN, "12345", false},
      {&DATE_VALUE_PATTERN, "15.1.2024", true},
      {&DATE_VALUE_PATTERN, "2024-01-15T10:00", false},
      {&HEX_COLOR_PATTERN, "#abcd", false},
      {&HEX_COLOR_PATTERN, "#AABBCCDD", true},
      {&UNIX_PATH_PATTERN, "/usr/local bin", false},
      {&UNIX_PATH_PATTERN, "~/x", true},
      {&IBAN_SHAPE_PATTERN, "DE89370400440532013000", true},
      // Things inside text.
      {&HTTP_URL_IN_TEXT_PATTERN, "see Http://x.y now", true},
      {&ANY_URL_PATTERN, "open git+ssh://host/repo", true},
      {&IBAN_IN_TEXT_PATTERN, "DE89 3704 0044 0532 0130 00", true},
      {&IBAN_IN_TEXT_PATTERN, "DE89  3704 0044 0532 0130 00", false},  // two blanks
      {&PHONE_IN_TEXT_PATTERN, "call 555-123-4567 now", true},
      {&PHONE_IN_TEXT_PATTERN, "call 555 123 4567 now", false},
      {&CARD_IN_TEXT_PATTERN, "4111-1111-1111-1111", true},
      {&CARD_IN_TEXT_PATTERN, "4111--1111-1111-1111", false},
      {&TODO_LINE_PATTERN, "  ## To-Do: x", true},
      {&TODO_LINE_PATTERN, "todos", false},
      // Markdown, code and logs.
      {&MD_LINK_PATTERN, "[a](b)", true},
      {&MD_LINK_PATTERN, "[](b)", false},
      {&BULLET_LINE_PATTERN, "+ item", false},
      {&CODE_KEYWORD_PATTERN, "ifx", false},
      {&CODE_OPERATOR_PATTERN, "a != b", true},
      {&ISO_TIMESTAMP_LINE_PATTERN, "[2024/05/01T10:00 x", true},
      {&ISO_TIMESTAMP_LINE_PATTERN, " 2024-05-01 10:00", false},
      {&SYSLOG_LINE_PATTERN, "Jan 5 10:00:01 host", true},
      {&SYSLOG_LINE_PATTERN, "Jan 5 10:00:01", false},  // the trailing space is required
      {&LOG_LEVEL_PATTERN, "warning: x", false},        // case-sensitive
      {&LOG_LEVEL_PATTERN, "WARNING: x", true},
      {&STACK_TRACE_PATTERN, "at com.x.Y(", false},  // a frame line is indented
      {&YAML_KEY_LINE_PATTERN, "key:value", false},
      {&INI_HEADER_PATTERN, "[a] x", false},
      {&INI_HEADER_PATTERN, "x\n[a]  \ny", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ((*c.pattern)->is_match(c.text), c.match) << c.pattern->source() << " on " << c.text;
}

TEST(EdgeCases, SecretTable) {
  struct Case {
    std::string text;
    std::string rules;  // the hits' rule names in order
  } cases[] = {
      {"", ""},
      {" \n\t ", ""},
      // A long value without blanks is one token of the whole text.
      {"api_key=1234567890123", "high_entropy_token"},
      {"api_key = 1234567890123", ""},
      {"api_key = abcdefghijklmnop", ""},
      // A value of exactly 12 characters is enough; 11 is not.
      {"auth: \"a1b2c3d4e5f6\"", "assigned_secret"},
      {"auth: a1b2c3d4e5f", ""},
      // The key word must stand alone.
      {"mytoken=a1b2c3d4e5f6g7", "high_entropy_token"},
      {"my token=a1b2c3d4e5f6g7", "assigned_secret"},
      // Tokens that are identifiers of other kinds.
      {"1Z999AA10123456784", ""},
      {"DE89370400440532013000", ""},
      {"a1a1a1a1a1a1a1a1a1a1a1", ""},  // entropy 1
      {"Zx9Qw2Er7Ty4Ui8Op3As!", ""},   // "!" is no token character
      // A vendor key stops the whole-text token.
      {"AKIAIOSFODNN7EXAMPLE", "aws_access_key"},
      // A web token whose entropy is exactly the minimum of 3 bits is kept;
      // one below it is dropped.
      {"eyJXXXXXXXXe.YYYYYYYYy.Jaabbccdd", "jwt"},
      {"eyJXXXXXXXXX.YYYYYYYYY.Jaabbccdd", ""},
      // Rows are tried in table order; hits come out by start.
      {"xoxb-1234567890-abc AKIAIOSFODNN7EXAMPLE", "slack_token aws_access_key"},
  };
  for (const Case& c : cases) EXPECT_EQ(rules_of(detect_secrets(c.text)), c.rules) << c.text;

  // The value of an assignment after a quoted key and a colon.
  const std::string text = "\"client_secret\": \"Zx9Qw2Er7Ty4\"";
  auto hits = detect_secrets(text);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(text.substr(hits[0].start, hits[0].end - hits[0].start), "Zx9Qw2Er7Ty4");
  // An entropy exactly at a minimum passes that minimum: sixteen distinct
  // bytes have 4 bits each, two distinct have exactly 1.
  EXPECT_EQ(shannon_entropy("0123456789abcdef"), 4.0);
  EXPECT_EQ(shannon_entropy("abab"), 1.0);
  EXPECT_EQ(shannon_entropy("eyJXXXXXXXXe.YYYYYYYYy.Jaabbccdd"), 3.0);
  EXPECT_LT(shannon_entropy("eyJXXXXXXXXX.YYYYYYYYY.Jaabbccdd"), 3.0);
}

// Each private-key block is covered up to its own END line; a BEGIN line
// whose block is not closed before the next BEGIN keeps only its own line.
TEST(EdgeCases, PemBlocks) {
  const std::string begin = "-----BEGIN PRIVATE KEY-----";
  const std::string end = "-----END PRIVATE KEY-----";
  const std::string one = begin + "\nAAAA\n" + end;
  const std::string two = "-----BEGIN RSA PRIVATE KEY-----\nBBBB\n-----END RSA PRIVATE KEY-----";
  struct Case {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
  } cases[] = {
      {one + "\n" + two, {{0, one.size()}, {one.size() + 1, one.size() + 1 + two.size()}}},
      {begin + "\n" + one, {{0, begin.size()}, {begin.size() + 1, begin.size() + 1 + one.size()}}},
      {end + "\n" + begin, {{end.size() + 1, end.size() + 1 + begin.size()}}},
  };
  for (const Case& c : cases) {
    auto hits = detect_secrets(c.text);
    ASSERT_EQ(hits.size(), c.spans.size()) << c.text;
    for (std::size_t i = 0; i < hits.size(); ++i) {
      EXPECT_EQ(hits[i].rule, "private_key_pem");
      EXPECT_EQ(std::make_pair(hits[i].start, hits[i].end), c.spans[i]) << c.text;
    }
  }
}

TEST(EdgeCases, FormatTable) {
  // The kind guessed, "-" for no guess.
  const testing::TextCase<const char*> cases[] = {
      {"{}", "json"},
      {"{\"a\": 1}\r\n\t ", "json"},
      {"{\"a\": 1,}", "-"},
      {"{\"a\": 1}{\"b\": 2}", "-"},
      {"<a/>", "-"},  // no closing tag
      {"<p>x</p>  ", "xml"},
      {"<p>x</p> y", "-"},
      {"[a]\nx = \"1\"", "-"},  // one "=" and no key line
      {"[a]\nx = \"1\"\ny = 2", "toml"},
      {"[a]\nkey: v", "-"},       // k = 1
      {"[a]\nk: v\nx=1", "ini"},  // k + "=" = 2
      {"a: 1\nb: 2", "-"},        // k = 2
      {"-\n-\n-\nname: x\nversion: 1\nitems: 3", "yaml"},
      {"-\n-\n-\n-\nname: x\nversion: 1\nitems: 3", "-"},  // fewer than one key line in two
      // \s takes line feeds: a short value runs on into the next key line and
      // counts as prose there.
      {"a: 1\nb: 2\nc: 3\nd\ne\nf", "-"},
      {"a: 1\nb: 2\nc: 3\nif (x == y) { z; }", "-"},  // code score 2
      {"a, b\n\"x, y\", z", "-"},
      {"a,b\r\nc,d", "csv"},
      {",\n,", "csv"},
  };
  for (const auto& c : cases) {
    auto g = detect_format(c.text);
    EXPECT_EQ(g ? std::string(g->kind) : std::string("-"), c.want) << c.text;
    if (g) {
      EXPECT_EQ(g->label, "format:" + std::string(g->kind));
      EXPECT_EQ(g->confidence, g->kind == "json" ? 0.9f : g->kind == "xml" ? 0.65f : 0.6f);
    }
  }
  const testing::TextCase<unsigned> scores[] = {
      {"x", 0},      {"a;\nb;", 1}, {"a;\nb", 0},     {"a = b => c", 1}, {"class X:\n    pass", 2},
      {"x\n\ty", 1}, {"x\n\t", 1},  {"x\n   \ty", 0},
  };
  for (const auto& s : scores) EXPECT_EQ(code_score(s.text), s.want) << s.text;
  const testing::TextCase<bool> mds[] = {
      {"```x``` [a](b)", true}, {"```x```", false},       {"# a\n## b", false},
      {"# a\n- x\n- y", true},  {"- x\n- y\n* z", false}, {"text\n[a](b)\n```", true},
  };
  for (const auto& m : mds) EXPECT_EQ(looks_like_markdown(m.text), m.want) << m.text;
}

TEST(EdgeCases, SignalTable) {
  struct Case {
    std::string text;
    float weight;
    std::string reasons;
    std::vector<float> scores;
  } cases[] = {
      {"\xe3\x80\x80https://example.com\xe2\x80\x83", 1.0f, "rule:url", {0.97f}},
      {"https://example.com", 0.25f, "rule:url", {0.5f * 0.97f}},
      {"9400 1000 0000 0000 0000 00", 0.5f, "rule:usps_tracking", {0.95f}},
      {"Tracking #: 123456789012", 0.5f, "rule:tracking_context", {0.9f}},
      {"123 456", 0.5f, "rule:otp_bare", {0.65f * 0.5f}},
      {"code: 1234", 0.5f, "rule:otp_context", {0.9f}},
      {"a,b\n1,2", 0.5f, "format:csv", {0.6f * 0.5f}},
      {"<a>x</a>", 1.0f, "format:xml", {0.65f}},
      {"Traceback (most recent call last):\n  File \"x.py\"", 1.0f, "format:stack_trace", {0.55f}},
      {"# T\n\n[a](b)", 0.5f, "format:markdown", {0.45f * 0.5f}},
  };
  for (const Case& c : cases) {
    auto sig = stage_a_signals(c.text, c.weight);
    std::string reasons;
    for (const auto& s : sig) reasons += (reasons.empty() ? "" : " ") + s.reason;
    EXPECT_EQ(reasons, c.reasons) << c.text;
    ASSERT_EQ(sig.size(), c.scores.size()) << c.text;
    for (std::size_t i = 0; i < sig.size(); ++i) {
      EXPECT_EQ(sig[i].score, c.scores[i]) << c.text;
      EXPECT_EQ(sig[i].stage, Stage::AText);
    }
  }
  // Secret detection sees the untrimmed text: the token's span keeps its
  // offset, and only a whole-text token counts.
  auto tok = stage_a_signals("  Zx9Qw2Er7Ty4Ui8Op3As6Df1Gh5Jk0L  ", 0.5f);
  ASSERT_EQ(tok.size(), 1u);
  EXPECT_EQ(tok[0].category, "secret_other");
  EXPECT_EQ(tok[0].reason, "rule:high_entropy_token");
  EXPECT_EQ(tok[0].score, 0.9f);
}

TEST(EdgeCases, ValueTagTable) {
  const testing::TextCase<const char*> cases[] = {
      {"978-0-306-40615-7", "isbn"},  // a phone shape, but an ISBN
      {"1.2.3.4", "ip"},
      {"1.2.3-rc.4", "version"},
      {"12.03.2024", "version date"},
      {"-33.8688, 151.2093", "geo"},
      {"90.0,180.0", "geo"},
      {"1Z999AA10123456784", "tracking"},
      {"e.g. 012345", ""},
      {"SELECT * FROM t WHERE a = 1", ""},  // two markers
      {"SELECT * FROM t WHERE a = 1 ORDER BY b", "sql"},
      {"npm_" + std::string(36, '7'), "secret"},
      {"/etc/hosts", "path"},
      {"\\\\server\\share", "path"},
      {"1HGCM82633A004352", "vin"},
      {"12345678901234567", ""},                 // VIN shape without a letter
      {"378282246310005", "phone credit-card"},  // 15 digits: a phone shape and a card
      {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.abc", "secret jwt"},
      // The JSON reader allows 127 levels of nesting, like format detection.
      {std::string(127, '[') + std::string(127, ']'), "json"},
      {std::string(128, '[') + std::string(128, ']'), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(joined(value_tags(c.text)), c.want) << c.text;

  const testing::TextCase<const char*> inside[] = {
      {"TODO: call", "todo"},
      {"[x] a\n[ ] b", "todo"},
      {"x mailto:jo@ex.com y", "email"},  // "mailto:" has no "//"
      {"x ftp://jo@ex.com y", ""},
      {"jo@ex.com and http://x.org", "url email"},
      {"GB82 WEST 1234 5698 7654 33", ""},  // a wrong check
      {"+44 20 7946 0958 office", "phone"},
      {"card 4111 1111 1111 1112 no", ""},
  };
  for (const auto& c : inside) EXPECT_EQ(joined(text_tags(c.text)), c.want) << c.text;

  const testing::TextCase<bool> singles[] = {
      {"a1:b2:c3:d4:e5:f6", true},
      {"v1.2.3", true},
      {"#fff", true},
      {"{\"a\": 1}", false},
      {"[section]", false},
      {"482913\r", true},  // a carriage return is white space, not a line feed
      {"", false},
  };
  for (const auto& s : singles) EXPECT_EQ(is_single_value_entity(s.text), s.want) << s.text;
}

TEST(EdgeCases, ValidatorTable) {
  struct Case {
    std::string text;
    bool iban;
    bool isbn;
  } cases[] = {
      {"GB82WEST12345698765432", true, false},
      {"GB82 WEST 1234 5698 7654 32", true, false},
      {"gb82WEST12345698765432", false, false},
      {"GB82WEST1234569876543X", false, false},
      {"0-306-40615-2", false, true},
      {"0 306 40615 2", false, true},
      {"ISBN 978-0-306-40615-7", false, true},
      {"ISBN: 978-0-306-40615-7", false, false},  // the colon stays
      {"isbn 080442957X", false, true},
      {"X804429570", false, false},  // X only as the check character
      {"\xd9\xa0"
       "306406152",
       false, false},  // a digit of another script
  };
  for (const Case& c : cases) {
    EXPECT_EQ(iban_valid(c.text), c.iban) << c.text;
    EXPECT_EQ(isbn_valid(c.text), c.isbn) << c.text;
  }
  struct Luhn {
    const char* digits;
    bool ok;
  } luhns[] = {{"4012888888881881", true},
               {"378282246310005", true},
               {"6011111111111117", true},
               {"0", true},
               {"18", true},
               {"19", false},
               {"4012888888881882", false}};
  for (const Luhn& l : luhns) EXPECT_EQ(luhn_valid(l.digits), l.ok) << l.digits;
}

}  // namespace
}  // namespace pruv
