// Arbitrary column texts and queries: no crash, no exception, sane results.
#include <gtest/gtest.h>

#include <random>

#include "app_db/item.h"
#include "app_db/query.h"
#include "app_db/vault.h"
#include "support/fixture_vault.h"

namespace ombry {
namespace {

std::string random_text(std::mt19937& rng, size_t max_len) {
  static const std::string alphabet = "[]{}\",:0123456789-+.eE tnulfasrid\\/\x01\xff\xc3\xa9\"*()^%_' tag:\n\t";
  std::uniform_int_distribution<size_t> len(0, max_len);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string s;
  size_t n = len(rng);
  for (size_t i = 0; i < n; ++i) s += alphabet[pick(rng)];
  return s;
}

TEST(Robustness, ListColumnReadersNeverThrow) {
  std::mt19937 rng(1234);
  for (int i = 0; i < 20000; ++i) {
    std::string t = random_text(rng, 40);
    // A list is only ever read from text that parses as one, and a
    // round trip through the column form gives the same list.
    auto tags = parse_tag_list(t);
    if (!tags.empty()) {
      EXPECT_TRUE(tag_list_parses(t)) << t;
      EXPECT_EQ(parse_tag_list(encode_tag_list(tags)), tags);
    }
    auto atts = parse_attachments(t);
    if (!atts.empty()) {
      EXPECT_TRUE(attachments_parse(t)) << t;
      EXPECT_EQ(parse_attachments(encode_attachments(atts)), atts);
    }
  }
  // Deep nesting is refused without exhausting the stack.
  std::string deep(100000, '[');
  EXPECT_TRUE(parse_tag_list(deep).empty());
  EXPECT_TRUE(parse_attachments(deep).empty());
}

TEST(Robustness, ArbitraryQueriesNeverFailTheSearch) {
  testing::TempDir tmp;
  testing::FixtureVault fx(tmp.path());
  fx.add({.uid = "a", .tags = R"(["ops"])", .content = "deploy \"quoted\" (x) 100%_done"});
  auto vault = Vault::open_path(fx.db_path());
  ASSERT_TRUE(vault);
  std::mt19937 rng(99);
  for (int i = 0; i < 2000; ++i) {
    std::string q = random_text(rng, 30);
    auto r = search_items(*vault, q, i % 2 == 0, 10, 0, static_cast<SortOrder>(i % 3), std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << q << ": " << r.error().alternate();
    EXPECT_LE(r->size(), 1u);
  }
}

}  // namespace
}  // namespace ombry
