/*
 * Tests three read helpers. parse_date turns optional text into optional epoch seconds.
 * resolve_uid maps an exact or prefix id to one stored uid in a fixture vault. item_details
 * renders one item as labelled lines. Failures are checked through exit_code() and the alternate()
 * message, and each table case names its input when it fails.
 */
#include "commands/read/read.h"

#include <gtest/gtest.h>

#include "app_db/vault.h"
#include "support/fixture_vault.h"

namespace ombry {
namespace {

using testing::FixtureVault;
using testing::TempDir;

// Missing, empty or blank input gives an empty value, not an error. A signed integer is taken as
// seconds as written. A date becomes its day count times 86400, so the day after the epoch gives
// 86400.
TEST(ParseDate, IntegersDatesAndErrors) {
  struct Case {
    std::optional<std::string> in;
    std::optional<int64_t> want;
  };
  const Case ok[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {" 2026-01-02 ", 20455LL * 86400},
      {"0", 0},
      {"-86400", -86400},
      {"+5", 5},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"1970-1-2", 86400},
      {"2024-02-29", 19782LL * 86400},
      // The year: one to four digits, or more after an explicit sign.
      {"5-01-01", -717701LL * 86400},
      {"0000-12-31", -719163LL * 86400},
      {"+2026-01-02", 20455LL * 86400},
      {"+0002026-01-02", 20455LL * 86400},
      {"-0000-12-31", -719163LL * 86400},
  };
  for (const auto& c : ok) {
    auto r = parse_date(c.in);
    ASSERT_TRUE(r) << (c.in ? *c.in : "<none>") << ": " << r.error().alternate();
    EXPECT_EQ(*r, c.want) << (c.in ? *c.in : "<none>");
  }
  // Rejected inputs include an impossible month or day, one past INT64_MAX, other separators, a
  // time part, a doubled or detached sign, five unsigned year digits, three-digit month or day,
  // and an unfinished date. All give exit code 2.
  for (const char* bad : {"2026-13-01", "yesterday", "2026-02-30", "9223372036854775808", "1e3", "2026/01/02",
                          "2026-01-02T00:00", "+-1", "- 1", "02026-01-02", "12345-01-01", "2026-001-02", "2026-01-002",
                          "+300000-01-01", "-99999999999999999999-01-01", "2026-01-", "-"}) {
    auto r = parse_date(std::string(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().exit_code(), 2);
  }
  // The message quotes the input with its surrounding whitespace trimmed.
  EXPECT_EQ(parse_date(std::string("  yesterday ")).error().alternate(),
            "invalid date 'yesterday' (use YYYY-MM-DD or epoch)");
}

// Members are built in declaration order, and each uses the one declared before it: the directory,
// then the fixture inside it, then the Vault on the fixture's file.
class ResolveTest : public ::testing::Test {
 protected:
  TempDir tmp;
  FixtureVault fx{tmp.path()};
  Vault vault = std::move(*Vault::open_path(fx.db_path()));
};

TEST_F(ResolveTest, ExactBeatsPrefixAndPrefixMustBeUnique) {
  fx.add({.uid = "abc"});
  fx.add({.uid = "abcdef"});
  fx.add({.uid = "xyz-1"});
  EXPECT_EQ(*resolve_uid(vault, "abc"), "abc");  // exact, though abcdef shares it
  EXPECT_EQ(*resolve_uid(vault, "abcd"), "abcdef");
  EXPECT_EQ(*resolve_uid(vault, "XYZ"), "xyz-1");  // prefix match folds ASCII case
  auto amb = resolve_uid(vault, "ab");
  EXPECT_EQ(amb.error().exit_code(), 2);
  EXPECT_EQ(amb.error().alternate(), "'ab' matches 2 ombrys; use a longer id");
  auto none = resolve_uid(vault, "nope");
  EXPECT_EQ(none.error().exit_code(), 4);
  EXPECT_EQ(none.error().alternate(), "no ombry matching 'nope'");
  // The empty text is a prefix of all three uids, so it is ambiguous (2), not missing (4).
  EXPECT_EQ(resolve_uid(vault, "").error().exit_code(), 2);  // three items
}

TEST_F(ResolveTest, EmptyTextAndWideAmbiguity) {
  // With no items even the empty text finds nothing; once exactly one item exists, the empty text
  // resolves to it.
  EXPECT_EQ(resolve_uid(vault, "").error().exit_code(), 4);
  fx.add({.uid = "only"});
  EXPECT_EQ(*resolve_uid(vault, ""), "only");
  fx.exec("BEGIN");
  for (int i = 0; i < 60; ++i) fx.add({.uid = "p" + std::to_string(100 + i), .index = false});
  fx.exec("COMMIT");
  // Sixty uids start with p, yet the message says 50, so the reported match count stops there.
  EXPECT_EQ(resolve_uid(vault, "p").error().alternate(), "'p' matches 50 ombrys; use a longer id");
}

// Labels pad to a ten-character column, and the five base lines always appear. An optional line
// appears once its field is set, even to an empty title. Tags join with a comma and space. The
// note and content keep their own newlines. An attachment shows its name, size and bracketed id,
// and the content follows one blank line.
TEST(Details, FieldsInOrderAndOptionalLines) {
  VaultItem it;
  it.uid = "u";
  it.created_at = 1;
  it.updated_at = 2;
  EXPECT_EQ(item_details(it), "uid:      u\nkind:     string\ncreated:  1\nupdated:  2\nvault:    false\n");
  it.promoted = true;
  it.title = "";
  it.filename = "f";
  it.user_tags = {"a", "b"};
  it.tags = {"secret"};
  it.note = "n1\nn2";
  it.attachments = {{"x", "a.png", std::nullopt, 12}};
  it.content = "a\nb";
  EXPECT_EQ(item_details(it),
            "uid:      u\nkind:     string\ncreated:  1\nupdated:  2\nvault:    true\n"
            "title:    \nfilename: f\ntags:     a, b\nauto:     secret\nnote:     n1\nn2\n"
            "attachments:\n  a.png  (12 bytes)  [x]\n\na\nb\n");
}

}  // namespace
}  // namespace ombry
