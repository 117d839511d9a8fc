/*
 * Exercises the vault read queries against five fixture items, a1 to a5, written in SetUp: exact
 * and prefix uid lookups, counts, tag tallies, and search_items with its full-text path, tag
 * filters, date bounds, sort orders and paging. Each QueryTest gets a fresh temporary directory
 * and fixture database, and a Vault opened on that file. Several tests damage rows or tables
 * through raw SQL in fx.exec to show which failures become the search's error and which make it
 * fall back to a substring scan.
 */
#include "app_db/query.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>

#include "app_db/vault.h"
#include "support/fixture_vault.h"

namespace ombry {
namespace {

using testing::FixtureItem;
using testing::FixtureVault;
using testing::TempDir;

// Turns a search result into its uids in result order so expectations compare plain vectors; a
// failed result becomes one "ERROR: ..." entry, so an unexpected error shows in the mismatch text
// instead of being dereferenced.
std::vector<std::string> uids(const Result<std::vector<VaultItem>>& r) {
  std::vector<std::string> out;
  if (!r) {
    out.push_back("ERROR: " + r.error().alternate());
    return out;
  }
  for (const auto& it : *r) out.push_back(it.uid);
  return out;
}

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // created_at increases with the number, so "newest" is a5..a1.
    fx.add({.uid = "a1",
            .created_at = 1000,
            .promoted = true,
            .tags = R"(["ops"])",
            .title = "Deploy guide",
            .content = "how to deploy the api"});
    // a2 has only user tags: "devops" holds "ops" as a substring and "Work" is capitalised, for
    // the tag-filter and tag-count tests.
    fx.add(
        {.uid = "a2", .created_at = 2000, .user_tags = R"(["devops","Work"])", .content = "deployment notes: rollout"});
    // a3 repeats the word four times, so bm25 ranks it first for "deploy", and its only tag
    // "secret" lets a tag filter drop it.
    fx.add({.uid = "a3", .created_at = 3000, .tags = R"(["secret"])", .content = "deploy deploy deploy deploy"});
    // a4 and a1 are the two promoted items, which the vault_only searches and vault_totals count.
    fx.add({.uid = "a4", .created_at = 4000, .promoted = true, .user_tags = R"(["work"])", .content = "lunch menu"});
    // a5 is reachable by "rep" only through its filename, and its content carries the "+" and
    // parentheses the punctuation tests need.
    fx.add({.uid = "a5", .created_at = 5000, .filename = "report.pdf", .content = "C++ (tips)"});
  }

  // Gives the common arguments defaults and reorders them into search_items' order: vault_only,
  // limit, offset, sort, after, before.
  Result<std::vector<VaultItem>> search(std::string_view q, SortOrder sort = SortOrder::Relevance,
                                        bool vault_only = false, uint64_t limit = 50, uint64_t offset = 0,
                                        std::optional<int64_t> after = std::nullopt,
                                        std::optional<int64_t> before = std::nullopt) {
    return search_items(vault, q, vault_only, limit, offset, sort, after, before);
  }

  TempDir tmp;
  FixtureVault fx{tmp.path()};
  // Members initialise in declaration order, so the directory and fixture database exist before
  // this open; SetUp then adds rows to the same file.
  Vault vault = std::move(*Vault::open_path(fx.db_path()));
};

TEST_F(QueryTest, LookupsAndCounts) {
  auto one = get_item(vault, "a1");
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((*one)->title, "Deploy guide");
  // The lookup is exact and case-sensitive: "A1" yields an empty optional, not an error.
  EXPECT_FALSE(*get_item(vault, "A1"));
  // A limit of 3 keeps the first three of the five a-uids in uid order.
  EXPECT_EQ(*uids_with_prefix(vault, "a", 3), (std::vector<std::string>{"a1", "a2", "a3"}));
  EXPECT_EQ(uids_with_prefix(vault, "A", 50)->front(), "a1");  // LIKE folds ASCII case
  // Wildcard characters are matched literally.
  EXPECT_TRUE(uids_with_prefix(vault, "_5", 50)->empty());
  // As a LIKE wildcard "%" would match every uid; the empty result shows it is escaped.
  EXPECT_TRUE(uids_with_prefix(vault, "%", 50)->empty());
  fx.add({.uid = "x%_\\y"});
  // The prefix holds "%", "_" and a backslash and differs in case, so escaping and ASCII case
  // folding are checked together.
  EXPECT_EQ(*uids_with_prefix(vault, "X%_\\", 50), std::vector<std::string>{"x%_\\y"});
  EXPECT_EQ(*count_items(vault), 6);
  // Counts the two promoted items, a1 and a4.
  EXPECT_EQ(vault_totals(vault)->second, 2);
  fx.exec("INSERT INTO pending_ops VALUES ('a1','push',1),('a2','push',1)");
  EXPECT_EQ(*count_pending(vault), 2);
}

// Every occurrence counts, including duplicates and the empty string, and user tags that are not a
// list add nothing; only a stored blob in the tags column makes tag_counts fail.
TEST_F(QueryTest, TagCountsCountEveryOccurrence) {
  fx.add({.uid = "b1", .tags = R"(["ops","ops",""])", .user_tags = "garbage"});
  auto c = tag_counts(vault);
  ASSERT_TRUE(c);
  // One "ops" from a1 plus the two repeated in b1.
  EXPECT_EQ(c->machine["ops"], 3u);
  EXPECT_EQ(c->machine[""], 1u);
  EXPECT_EQ(c->user["work"], 1u);
  // User tags are tallied as written, so "work" from a4 and "Work" from a2 stay separate.
  EXPECT_EQ(c->user["Work"], 1u);
  fx.exec("UPDATE ombrys SET tags = X'01' WHERE uid = 'b1'");
  EXPECT_FALSE(tag_counts(vault));
}

// With no words, Relevance has nothing to rank and lists newest first by created_at.
TEST_F(QueryTest, EmptyQueryListsByCreationTime) {
  EXPECT_EQ(uids(search("", SortOrder::Relevance)), (std::vector<std::string>{"a5", "a4", "a3", "a2", "a1"}));
  // Whitespace alone counts as an empty query; Oldest with limit 2 gives the two earliest.
  EXPECT_EQ(uids(search("   ", SortOrder::Oldest, false, 2)), (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(uids(search("", SortOrder::Newest, true)), (std::vector<std::string>{"a4", "a1"}));
  // Offset 1 skips a5, then limit 2 takes a4 and a3.
  EXPECT_EQ(uids(search("", SortOrder::Newest, false, 2, 1)), (std::vector<std::string>{"a4", "a3"}));
}

TEST_F(QueryTest, WordsArePrefixPhrasesRankedByBm25) {
  // "deploy" matches deploy*, deployment; a3 repeats the word most.
  auto r = uids(search("deploy"));
  // Hits are a1 ("deploy"), a2 ("deployment") and a3; a4 and a5 lack any word starting with
  // "deploy".
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], "a3");
  // Matching ignores case, and Newest orders the hits by created_at: 3000, 2000, 1000.
  EXPECT_EQ(uids(search("DEPLOY", SortOrder::Newest)), (std::vector<std::string>{"a3", "a2", "a1"}));
  EXPECT_EQ(uids(search("deploy", SortOrder::Oldest)), (std::vector<std::string>{"a1", "a2", "a3"}));
  // Each word must match as a prefix and all words must match: only a1 has words starting "depl"
  // and "api"; the doubled space adds no empty word.
  EXPECT_EQ(uids(search("depl  api")), std::vector<std::string>{"a1"});
  EXPECT_EQ(uids(search("rep")), std::vector<std::string>{"a5"});  // filename
  // Each word is lower-cased, quoted as a phrase and marked as a prefix, with one space between.
  EXPECT_EQ(fts_match_expression("Foo  bar"), "\"foo\"* \"bar\"*");
  // A colon splits a word into a two-word phrase, parentheses are dropped, and a word of only
  // quotes, "*" and "^" vanishes.
  EXPECT_EQ(fts_match_expression("a:b (c) \"*^\""), "\"a b\"* \"c\"*");
}

// Both rows score the same for "zebra", so the tie goes to the later created_at: t2 (20) before t1
// (10).
TEST_F(QueryTest, EqualScoresBreakTiesNewestFirst) {
  fx.add({.uid = "t1", .created_at = 10, .content = "zebra"});
  fx.add({.uid = "t2", .created_at = 20, .content = "zebra"});
  EXPECT_EQ(uids(search("zebra")), (std::vector<std::string>{"t2", "t1"}));
}

TEST_F(QueryTest, TagFiltersAreLowerCasedSubstrings) {
  // A tag filter matches substrings across machine and user tags, so "ops" finds a1's "ops" and
  // a2's "devops"; with no words the hits are listed newest first.
  EXPECT_EQ(uids(search("tag:ops")), (std::vector<std::string>{"a2", "a1"}));  // devops too
  // Both the "TAG:" keyword and the value are lower-cased, so "Work" matches a4's "work" and a2's
  // "Work".
  EXPECT_EQ(uids(search("TAG:Work")), (std::vector<std::string>{"a4", "a2"}));
  // "deploy" finds a1, a2 and a3; the filter then drops a3, whose only tag is "secret".
  EXPECT_EQ(uids(search("deploy tag:ops", SortOrder::Oldest)), (std::vector<std::string>{"a1", "a2"}));
  // Filters combine with AND: only a2 has both "devops" and "Work".
  EXPECT_EQ(uids(search("tag:ops tag:work")), std::vector<std::string>{"a2"});
  // "tag:" alone is a word.
  fx.add({.uid = "w1", .content = "tagging things"});
  // With no value after the colon the token becomes the prefix word "tag", which matches
  // "tagging".
  EXPECT_EQ(uids(search("tag:")), std::vector<std::string>{"w1"});
}

TEST_F(QueryTest, PunctuationOnlyQueries) {
  // Every character is stripped, and unlike an empty query this text lists nothing.
  EXPECT_TRUE(uids(search("\"()*:^")).empty());
  // The stripped "**" leaves just the tag filter, which lists its matches as the tag-only search
  // does.
  EXPECT_EQ(uids(search("** tag:work")), (std::vector<std::string>{"a4", "a2"}));
  // Other punctuation reaches FTS5 inside a quoted phrase and is harmless.
  EXPECT_EQ(uids(search("c++")), std::vector<std::string>{"a5"});
  // Quote, equals sign and dashes become phrases that match no row, and the search still succeeds.
  EXPECT_TRUE(uids(search("' OR 1=1 --")).empty());
}

TEST_F(QueryTest, DateBoundsAndVaultFilter) {
  // "deploy" hits a1 at 1000, a2 at 2000 and a3 at 3000; only a2 remains, so the after bound
  // includes 2000 and the before bound excludes 3000.
  EXPECT_EQ(uids(search("deploy", SortOrder::Newest, false, 50, 0, 2000, 3000)), std::vector<std::string>{"a2"});
  // a1 sits exactly at 1000, so a before bound of 1000 leaves nothing.
  EXPECT_EQ(uids(search("", SortOrder::Newest, false, 50, 0, std::nullopt, 1000)), std::vector<std::string>{});
  EXPECT_EQ(uids(search("deploy", SortOrder::Newest, true)), std::vector<std::string>{"a1"});
}

TEST_F(QueryTest, FallsBackToSubstringScanWhenFullTextCannotRun) {
  // Without the index the MATCH statement fails, and search answers by a case-insensitive
  // substring scan.
  fx.exec("DROP TABLE ombrys_fts");
  EXPECT_EQ(uids(search("DEPLOY")), (std::vector<std::string>{"a3", "a2", "a1"}));
  // Sort order and limit still apply to the fallback's rows.
  EXPECT_EQ(uids(search("deploy", SortOrder::Oldest, false, 1)), std::vector<std::string>{"a1"});
  EXPECT_EQ(uids(search("menu tag:work")), std::vector<std::string>{"a4"});
  // The fallback also looks in the filename, matching the whole "report.pdf".
  EXPECT_EQ(uids(search("report.pdf")), std::vector<std::string>{"a5"});
  // A table of that name that is no full-text index: MATCH cannot run.
  fx.exec("CREATE TABLE ombrys_fts (body, tags, uid)");
  // An ordinary table under the index's name also makes MATCH fail, so the fallback answers again.
  EXPECT_EQ(uids(search("rollout")), std::vector<std::string>{"a2"});
}

TEST_F(QueryTest, AnUnreadableHitIsTheSearchsErrorNotAFallback) {
  // The index finds the row by a word its columns no longer hold, so a
  // substring fallback would answer "no matches" instead of the error.
  fx.add({.uid = "b1", .created_at = 6000, .content = "zebra stripes"});
  // The index row still holds "zebra" while the content no longer does, and the text in created_at
  // makes the row unreadable.
  fx.exec("UPDATE ombrys SET content = 'other', created_at = 'oops' WHERE uid = 'b1'");
  auto r = search("zebra");
  ASSERT_FALSE(r) << "fallback rows: " << uids(r).size();
  // The error names the uid, then the column by its index and name.
  EXPECT_EQ(r.error().alternate(), "ombry b1: invalid column type at index 1, name: created_at: expected integer");
}

TEST_F(QueryTest, TextThatIsNotUtf8IsReadAsStored) {
  // Another device stored bytes that are not UTF-8: the row reads, in every
  // query, with those bytes kept for the printers to show.
  const std::string title = "csi \x9bK and a cut \xe2\x80 sequence";
  fx.add({.uid = "u\xffz", .created_at = 6000, .title = title, .note = "n\xc3", .content = "zebra \x9b"});
  auto got = get_item(vault, "u\xffz");
  ASSERT_TRUE(got && *got) << (got ? "none" : got.error().alternate());
  EXPECT_EQ((*got)->title, title);
  EXPECT_EQ((*got)->note, "n\xc3");
  EXPECT_EQ((*got)->content, "zebra \x9b");
  // Search, listing, prefix lookup and unique prefix each return the stored uid bytes unchanged.
  EXPECT_EQ(uids(search("zebra")), std::vector<std::string>{"u\xffz"});
  EXPECT_EQ(uids(search("", SortOrder::Newest, false, 1)), std::vector<std::string>{"u\xffz"});
  EXPECT_EQ(uids_with_prefix(vault, "u", 5).value_or(std::vector<std::string>{}), std::vector<std::string>{"u\xffz"});
  // The uid is shorter than the minimum of 8, so the whole uid comes back.
  EXPECT_EQ(unique_uid_prefix(vault, "u\xffz", 8).value_or(""), "u\xffz");
}

TEST_F(QueryTest, UnreadableColumnFailsTheReadNamingTheFirstBadColumn) {
  struct Case {
    const char* set;
    const char* error;
  } cases[] = {
      {"created_at = 'oops'", "invalid column type at index 1, name: created_at: expected integer"},
      {"kind = x'41'", "invalid column type at index 3, name: kind: expected text"},
      {"have_blob = 'yes', title = x'41'", "invalid column type at index 11, name: have_blob: expected integer"},
      {"title = x'41', have_blob = 'yes'", "invalid column type at index 11, name: have_blob: expected integer"},
      {"note = x'41', attachments = x'41'", "invalid column type at index 15, name: note: expected text"},
  };
  // Each case adds the "bad" row, damages it, reads it and deletes it again, so the next case
  // starts from a fresh row under the same uid.
  for (const auto& c : cases) {
    fx.add({.uid = "bad"});
    fx.exec(std::string("UPDATE ombrys SET ") + c.set + " WHERE uid = 'bad'");
    auto r = get_item(vault, "bad");
    ASSERT_FALSE(r) << c.set;
    EXPECT_EQ(r.error().alternate(), std::string("ombry bad: ") + c.error) << c.set;
    fx.exec("DELETE FROM ombrys WHERE uid = 'bad'");
  }
  // The damaged rows were deleted, and reading a1 still works after the failed reads.
  EXPECT_TRUE(get_item(vault, "a1").has_value()) << "the other rows still read";
}

TEST_F(QueryTest, BusyOrLockedVaultIsAnErrorNotAFallback) {
  // Another connection holds an exclusive lock; it ends while the full-text
  // query waits.  The query reports the lock and no fallback runs.
  fx.exec("BEGIN EXCLUSIVE");
  // Shared with the busy handler through its void pointer, so the test can count calls afterwards.
  struct Waits {
    FixtureVault* holder;
    int calls = 0;
  } waits{&fx};
  sqlite3_busy_handler(
      vault.handle(),
      [](void* p, int) -> int {
        auto* w = static_cast<Waits*>(p);
        // The first call releases the lock, then returning 0 tells SQLite to stop waiting, so the
        // statement reports busy although the lock is already gone.
        if (w->calls++ == 0) w->holder->exec("COMMIT");
        return 0;
      },
      &waits);
  auto r = search("deploy");
  ASSERT_FALSE(r) << "fallback rows: " << uids(r).size();
  EXPECT_EQ(r.error().alternate(), "database is locked");
  EXPECT_EQ(waits.calls, 1) << "one wait, not a second one for a fallback";

  // Unlocked, the same search works; still locked, it fails after the wait.
  EXPECT_EQ(uids(search("deploy")).size(), 3u);
  // sqlite3_busy_timeout replaces the custom handler set above with a plain 50 ms wait.
  sqlite3_busy_timeout(vault.handle(), 50);
  fx.exec("BEGIN EXCLUSIVE");
  // The lock is held through the whole 50 ms wait, so the search fails with the lock error.
  auto locked = search("deploy");
  fx.exec("COMMIT");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().alternate(), "database is locked");
  // Other failures of the full-text statement still fall back (see above).
}

TEST_F(QueryTest, ABusyVaultMetByTheFullTextTablesConstructorIsLockedToo) {
  // The schema is read, then another connection takes the vault: the
  // full-text table is first reached while its statement is prepared, and
  // its constructor fails on the lock.  That reads as the lock, as every
  // other busy statement does.
  Vault fresh = std::move(*Vault::open_path(fx.db_path()));
  // This read loads the schema on the new connection before the lock is taken, so the search first
  // reaches the full-text table while preparing its statement.
  ASSERT_TRUE(count_items(fresh));
  // A timeout of 0 makes the locked prepare fail at once.
  sqlite3_busy_timeout(fresh.handle(), 0);
  fx.exec("BEGIN EXCLUSIVE");
  auto r = search_items(fresh, "deploy", false, 50, 0, SortOrder::Relevance, std::nullopt, std::nullopt);
  fx.exec("COMMIT");
  ASSERT_FALSE(r) << "fallback rows: " << uids(r).size();
  EXPECT_EQ(r.error().alternate(), "database is locked");
  EXPECT_TRUE(is_busy_error(r.error()));
  // After the commit the same connection finds all three hits, so the failed prepare left it
  // usable.
  EXPECT_EQ(uids(search_items(fresh, "deploy", false, 50, 0, SortOrder::Relevance, std::nullopt, std::nullopt)).size(),
            3u);
}

TEST(UniqueUidPrefix, GrowsUntilNoOtherUidSharesIt) {
  TempDir tmp;
  FixtureVault fx{tmp.path()};
  // The uids collide at different lengths: two differ only in their last character, one is a
  // prefix of another, one is unique within 8 characters, one is shorter than 8, and three
  // multi-byte uids differ late.
  for (const char* uid : {"0190abcd-1111-7000-8000-000000000001", "0190abcd-1111-7000-8000-000000000002",
                          "0190abcd-2222-7000-8000-0", "0190abce-0000", "0190", "0190abcd-2222-7000-8000-0x",
                          "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9a",
                          "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9b",
                          "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00ea"})
    fx.add({.uid = uid, .content = "x"});
  Vault vault = std::move(*Vault::open_path(fx.db_path()));
  // Each pair is a stored uid and the prefix expected for it with the default minimum length.
  const std::pair<const char*, const char*> cases[] = {
      {"0190abcd-1111-7000-8000-000000000001", "0190abcd-1111-7000-8000-000000000001"},
      {"0190abcd-2222-7000-8000-0", "0190abcd-2222-7000-8000-0"},  // a prefix of another
      {"0190abcd-2222-7000-8000-0x", "0190abcd-2222-7000-8000-0x"},
      {"0190abce-0000", "0190abce"},  // unique at 8
      {"0190", "0190"},               // shorter than 8
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9a",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9a"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00ea",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00ea"},  // differs inside a character
  };
  for (auto [uid, want] : cases) {
    auto got = unique_uid_prefix(vault, uid);
    ASSERT_TRUE(got) << got.error().alternate();
    EXPECT_EQ(*got, want) << uid;
    // The shown prefix resolves to the item.
    auto matches = uids_with_prefix(vault, *got, 50);
    ASSERT_TRUE(matches);
    // Only a shortened prefix must resolve to exactly one uid; a whole uid that starts another,
    // such as the one ending "-0", matches two and is skipped.
    if (*got != std::string(uid)) {
      EXPECT_EQ(*matches, std::vector<std::string>{uid}) << *got;
    }
  }
}

TEST_F(QueryTest, HugeLimitAndOffsetAreClampedNotUnlimited) {
  // The largest unsigned 64-bit value, far beyond the signed 64-bit integers SQLite stores.
  const uint64_t huge = std::numeric_limits<uint64_t>::max();
  // A huge limit still returns all five rows.
  EXPECT_EQ(uids(search("", SortOrder::Newest, false, huge)).size(), 5u);
  EXPECT_TRUE(uids(search("", SortOrder::Newest, false, huge, huge)).empty());
  // A huge offset skips every row on both the listing and the full-text path.
  EXPECT_TRUE(uids(search("deploy", SortOrder::Newest, false, 50, huge)).empty());
}

}  // namespace
}  // namespace ombry
