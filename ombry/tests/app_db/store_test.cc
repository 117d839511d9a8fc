#include "app_db/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>

#include "app_db/query.h"
#include "app_db/vault.h"
#include "platform/platform.h"
#include "support/fixture_vault.h"

namespace ombry {
namespace {

using testing::FixtureVault;
using testing::TempDir;

TEST(ContentHash, SampledHashValues) {
  EXPECT_EQ(content_hash(std::nullopt), std::nullopt);
  EXPECT_EQ(content_hash(""), 0);
  EXPECT_EQ(content_hash("a"), 128);
  EXPECT_EQ(content_hash("abc"), 185727);
  // 128 bytes are sampled at even positions only: odd bytes do not matter.
  std::string a(128, 'x'), b(128, 'x');
  b[1] = 'y';
  EXPECT_EQ(content_hash(a), content_hash(b));
  b[2] = 'y';
  EXPECT_NE(content_hash(a), content_hash(b));
  // 200 bytes: every third byte.
  std::string c(200, 'q'), d(200, 'q');
  d[199] = 'z';
  EXPECT_EQ(content_hash(c), content_hash(d));
  d[198] = 'z';
  EXPECT_NE(content_hash(c), content_hash(d));
  EXPECT_LE(*content_hash(std::string(100000, '\xff')), 0x7FFFFFFF);
}

class StoreTest : public ::testing::Test {
 protected:
  TempDir tmp;
  FixtureVault fx{tmp.path()};
  Vault vault = std::move(*Vault::open_path(fx.db_path()));

  VaultItem item(const std::string& uid) {
    VaultItem it;
    it.uid = uid;
    it.created_at = 100;
    it.updated_at = 100;
    it.source = "api";
    it.content = "x";
    it.title = "";
    it.byte_size = 1;
    return it;
  }
};

TEST_F(StoreTest, SaveWritesRowIndexRowsAndQueueTogether) {
  VaultItem it = item("u1");
  ASSERT_TRUE(save_item(vault, it, false, true, UidOrigin::Existing));
  EXPECT_EQ(fx.query_text("SELECT body FROM ombrys_fts WHERE uid='u1'"), "x ");
  EXPECT_EQ(fx.query_text("SELECT body FROM ombrys_tri WHERE uid='u1'"), "x  ");
  EXPECT_EQ(fx.query_text("SELECT tags FROM ombrys WHERE uid='u1'"), "[]");
  EXPECT_EQ(fx.query_text("SELECT attachments FROM ombrys WHERE uid='u1'"), std::nullopt);
  EXPECT_EQ(fx.query_int("SELECT content_hash FROM ombrys WHERE uid='u1'"), 128 - 97 + 'x');
  EXPECT_EQ(fx.query_text("SELECT app_extra FROM ombrys WHERE uid='u1'"), "app-owned");

  // Second save: one push row with the later time; rejection cleared;
  // have_blob stays; the app's own column is left alone.
  fx.exec("INSERT INTO sync_rejections (uid, op) VALUES ('u1','push')");
  fx.exec("UPDATE ombrys SET have_blob = 1, app_extra = 'mine' WHERE uid='u1'");
  it.updated_at = 200;
  it.tags = {"a"};
  it.user_tags = {"b", "c"};
  it.attachments = {{"i", "n.txt", std::nullopt, 1}};
  ASSERT_TRUE(save_item(vault, it, false, true, UidOrigin::Existing));
  EXPECT_EQ(fx.query_int("SELECT COUNT(*) FROM pending_ops WHERE uid='u1' AND op='push'"), 1);
  EXPECT_EQ(fx.query_int("SELECT queued_at FROM pending_ops WHERE uid='u1'"), 200);
  EXPECT_EQ(fx.query_int("SELECT COUNT(*) FROM sync_rejections"), 0);
  EXPECT_EQ(fx.query_int("SELECT have_blob FROM ombrys WHERE uid='u1'"), 1);
  EXPECT_EQ(fx.query_text("SELECT app_extra FROM ombrys WHERE uid='u1'"), "mine");
  EXPECT_EQ(fx.query_text("SELECT body FROM ombrys_fts WHERE uid='u1'"), "x  n.txt");
  EXPECT_EQ(fx.query_text("SELECT tags FROM ombrys_fts WHERE uid='u1'"), "a b c");
  EXPECT_EQ(fx.query_text("SELECT attachments FROM ombrys WHERE uid='u1'"), R"([{"id":"i","name":"n.txt","size":1}])");
  EXPECT_EQ(fx.query_int("SELECT COUNT(*) FROM ombrys_fts"), 1);
  EXPECT_EQ(fx.query_int("SELECT COUNT(*) FROM ombrys_tri"), 1);
}

TEST_F(StoreTest, FailureRollsEverythingBack) {
  fx.exec("DROP TABLE ombrys_tri");
  ASSERT_FALSE(save_item(vault, item("u1"), false, true, UidOrigin::Existing));
  EXPECT_EQ(fx.query_int("SELECT COUNT(*) FROM ombrys"), 0);
  EXPECT_EQ(fx.query_int("SELECT COUNT(*) FROM ombrys_fts"), 0);
  EXPECT_EQ(fx.query_int("SELECT COUNT(*) FROM pending_ops"), 0);
  // The connection is usable again afterwards.
  EXPECT_TRUE(count_items(vault));
}

TEST_F(StoreTest, UnreadableListColumnsSurviveASaveThatLeftThemAlone) {
  fx.add({.uid = "u1", .tags = "not json", .user_tags = R"(["a",1])", .content = "c", .attachments = "{broken"});
  auto got = get_item(vault, "u1");
  ASSERT_TRUE(got && *got);
  VaultItem it = **got;
  EXPECT_TRUE(it.tags.empty());
  EXPECT_TRUE(it.user_tags.empty());
  it.title = "edited";
  ASSERT_TRUE(save_item(vault, it, it.have_blob, true, UidOrigin::Existing));
  EXPECT_EQ(fx.query_text("SELECT tags FROM ombrys WHERE uid='u1'"), "not json");
  EXPECT_EQ(fx.query_text("SELECT user_tags FROM ombrys WHERE uid='u1'"), R"(["a",1])");
  EXPECT_EQ(fx.query_text("SELECT attachments FROM ombrys WHERE uid='u1'"), "{broken");

  // A command that sets the list replaces the stored text.
  it.user_tags = {"new"};
  ASSERT_TRUE(save_item(vault, it, it.have_blob, true, UidOrigin::Existing));
  EXPECT_EQ(fx.query_text("SELECT user_tags FROM ombrys WHERE uid='u1'"), R"(["new"])");
}

TEST_F(StoreTest, DeleteRemovesRowsAndQueuesDelete) {
  ASSERT_TRUE(save_item(vault, item("u1"), false, true, UidOrigin::Existing));
  fx.exec("INSERT INTO vectors (uid) VALUES ('u1')");
  fx.exec("INSERT INTO sync_rejections (uid, op) VALUES ('u1','push'), ('u1','delete')");
  ASSERT_TRUE(delete_item(vault, "u1", 500, true));
  for (const char* t : {"ombrys", "ombrys_fts", "ombrys_tri", "vectors"})
    EXPECT_EQ(fx.query_int(std::string("SELECT COUNT(*) FROM ") + t), 0) << t;
  EXPECT_EQ(fx.query_column("SELECT op || ':' || queued_at FROM pending_ops"), std::vector<std::string>{"delete:500"});
  EXPECT_EQ(fx.query_int("SELECT COUNT(*) FROM sync_rejections"), 0);
  // Unknown uid: no failure, the delete is still queued.
  ASSERT_TRUE(delete_item(vault, "nope", 600, true));
  EXPECT_EQ(fx.query_int("SELECT COUNT(*) FROM pending_ops WHERE uid='nope'"), 1);
}

// The test knob of the write wait, set for one scope.
class WriteWaitKnob {
 public:
  explicit WriteWaitKnob(const char* ms) { ::setenv("OMBRY_TEST_WRITE_WAIT_MS", ms, 1); }
  ~WriteWaitKnob() { ::unsetenv("OMBRY_TEST_WRITE_WAIT_MS"); }
};

TEST_F(StoreTest, AWriteThatMeetsABusyVaultRunsItsWholeTransactionAgain) {
  // The body inserts a row, then meets a busy vault twice: each attempt is
  // rolled back whole and run again, so the row is written exactly once.
  int calls = 0;
  auto r = with_write_lock(vault, [&]() -> Result<int> {
    ++calls;
    if (auto ins = vault.run("INSERT INTO vectors (uid) VALUES ('v')", {}); !ins) return fail(ins.error());
    if (calls < 3) return fail(Error::database("database is locked", SQLITE_BUSY));
    return calls;
  });
  ASSERT_TRUE(r) << r.error().alternate();
  EXPECT_EQ(*r, 3);
  EXPECT_EQ(fx.query_int("SELECT count(*) FROM vectors"), 1);
  EXPECT_FALSE(vault.in_transaction());

  // Any other failure ends the write at once.
  calls = 0;
  auto other = with_write_lock(vault, [&]() -> Result<> {
    ++calls;
    return fail(Error::database("constraint failed", SQLITE_CONSTRAINT));
  });
  ASSERT_FALSE(other);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(other.error().alternate(), "constraint failed");
}

TEST_F(StoreTest, AVaultHeldPastTheBoundIsTheBusyError) {
  WriteWaitKnob knob("200");
  EXPECT_EQ(write_wait_bound_ms(), 200);
  fx.exec("BEGIN IMMEDIATE");
  int calls = 0;
  auto r = with_write_lock(vault, [&]() -> Result<> {
    ++calls;
    return {};
  });
  auto saved = save_item(vault, item("held"), false, true, UidOrigin::JustMade);
  fx.exec("COMMIT");
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_busy_error(r.error()));
  EXPECT_EQ(r.error().alternate(), "database is locked");
  EXPECT_EQ(calls, 0) << "the write lock is taken before the body runs";
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().alternate(), "database is locked");
  EXPECT_EQ(fx.query_int("SELECT count(*) FROM ombrys"), 0);

  // Released, the same connection writes.
  ASSERT_TRUE(save_item(vault, item("later"), false, true, UidOrigin::JustMade));
  EXPECT_EQ(fx.query_int("SELECT count(*) FROM ombrys"), 1);
}

TEST_F(StoreTest, OmbryWritersTakeTurnsThroughTheLockBesideTheVault) {
  WriteWaitKnob knob("200");
  // Another ombry writer has its turn: this one waits for it, not for the
  // database, and gives up at the bound without touching the vault.
  auto other = platform::lock_file(writers_lock_path(fx.db_path()), 0);
  ASSERT_TRUE(other && other->held());
  int calls = 0;
  auto r = with_write_lock(vault, [&]() -> Result<> {
    ++calls;
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().alternate(), "database is locked");
  EXPECT_TRUE(is_busy_error(r.error()));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(save_item(vault, item("waiting"), false, true, UidOrigin::JustMade));
  EXPECT_EQ(fx.query_int("SELECT count(*) FROM ombrys"), 0);

  // Its turn over, the write goes through and gives the turn back.
  *other = platform::FileLock();
  ASSERT_TRUE(save_item(vault, item("now"), false, true, UidOrigin::JustMade));
  EXPECT_EQ(fx.query_int("SELECT count(*) FROM ombrys"), 1);
  auto after = platform::lock_file(writers_lock_path(fx.db_path()), 0);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->held());
}

TEST_F(StoreTest, ABatchKeepsTheWritersTurnBetweenItsTransactionsForATurnAtMost) {
  // Whether another holder could take the writers' lock now.
  auto free_now = [&] {
    auto other = platform::lock_file(writers_lock_path(fx.db_path()), 0);
    return other && other->held();
  };
  {
    WritersBatch batch;
    ASSERT_TRUE(save_item(vault, item("a"), false, true, UidOrigin::JustMade));
    EXPECT_FALSE(free_now()) << "kept after the commit";
    ASSERT_TRUE(save_item(vault, item("b"), false, true, UidOrigin::JustMade));
    EXPECT_FALSE(free_now());
    std::this_thread::sleep_for(std::chrono::milliseconds(kWritersTurnMs + 20));
    ASSERT_TRUE(save_item(vault, item("c"), false, true, UidOrigin::JustMade));
    EXPECT_TRUE(free_now()) << "given back after the commit that ends a spent turn";
    ASSERT_TRUE(save_item(vault, item("d"), false, true, UidOrigin::JustMade));
    EXPECT_FALSE(free_now()) << "a new turn";
  }
  EXPECT_TRUE(free_now()) << "given back when the batch ends";
  ASSERT_TRUE(save_item(vault, item("e"), false, true, UidOrigin::JustMade));
  EXPECT_TRUE(free_now()) << "without a batch, after every transaction";
  EXPECT_EQ(fx.query_int("SELECT count(*) FROM ombrys"), 5) << "each item committed on its own";
}

TEST(WritersLockFile, OneThatCannotBeUsedLeavesThisUsersWritersQueuedOnTheirOwn) {
  // Whatever stands at the lock's name, the write goes through, nothing is
  // created where a link points, and this user's writers then queue on the
  // private lock file in the state folder.
  TempDir tmp;
  const char* home = std::getenv("HOME");
  const std::optional<std::string> saved_home = home ? std::optional<std::string>(home) : std::nullopt;
  ::setenv("HOME", (tmp.path() / "home").c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    bool needs_root;
  } cases[] = {
      {"a dangling link", [&](const auto& p) { std::filesystem::create_symlink(tmp.path() / "elsewhere", p); }, false},
      {"a directory", [](const auto& p) { std::filesystem::create_directory(p); }, false},
      {"another user's file",
       [](const auto& p) {
         std::ofstream{p};
         ASSERT_EQ(::chmod(p.c_str(), 0666), 0);
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       },
       true},
  };
  int k = 0;
  for (const auto& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    FixtureVault fx{tmp.path() / ("vault" + std::to_string(k++))};
    Vault vault = std::move(*Vault::open_path(fx.db_path()));
    c.make(writers_lock_path(fx.db_path()));
    VaultItem it;
    it.uid = "u";
    it.content = "x";
    ASSERT_TRUE(save_item(vault, it, false, true, UidOrigin::JustMade)) << c.what;
    EXPECT_EQ(fx.query_int("SELECT count(*) FROM ombrys"), 1) << c.what;
    auto own = private_writers_lock_path(fx.db_path());
    ASSERT_TRUE(own) << c.what;
    EXPECT_EQ(own->parent_path(), tmp.path() / "home" / ".config" / "ombry-cli");
    // The private lock is the one the writers take: held elsewhere, the
    // next write waits for it.
    auto held = platform::lock_file(*own, 0);
    ASSERT_TRUE(held && held->held()) << c.what;
    {
      WriteWaitKnob knob("100");
      EXPECT_FALSE(save_item(vault, it, false, true, UidOrigin::Existing)) << c.what;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "elsewhere"));
  if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
}

TEST_F(StoreTest, WritersPauseAfterKeepingTheVaultBusyForTheirStretch) {
  // The lock file tells each writer since when ombry's writers have kept
  // the vault busy and when the last turn ended.
  const auto lock_path = writers_lock_path(fx.db_path());
  auto put = [&](int64_t since, int64_t released) {
    auto lock = platform::lock_file(lock_path, 0);
    ASSERT_TRUE(lock && lock->held());
    lock->write_words({since, released});
  };
  auto get = [&] {
    auto lock = platform::lock_file(lock_path, 0);
    EXPECT_TRUE(lock && lock->held());
    return lock->read_words().value_or(std::array<int64_t, 2>{-1, -1});
  };
  int n = 0;
  auto save = [&] { ASSERT_TRUE(save_item(vault, item("p" + std::to_string(n++)), false, true, UidOrigin::JustMade)); };

  // A stretch that just began goes on: no pause, its start is kept.
  int64_t t0 = platform::monotonic_now_ms();
  put(t0, t0);
  save();
  auto words = get();
  EXPECT_EQ(words[0], t0);
  EXPECT_GE(words[1], t0);

  // A stretch as long as kWritersBusyStretchMs ends in a pause of
  // kWritersPauseMs with the turn still held, after which a new one begins.
  t0 = platform::monotonic_now_ms();
  put(t0 - kWritersBusyStretchMs, t0);
  save();
  words = get();
  EXPECT_GE(words[0], t0 + kWritersPauseMs) << "a new stretch begins after the pause";
  EXPECT_GE(words[1], words[0]);

  // After a gap of a pause or more since the last turn, the vault was free:
  // a new stretch begins without a pause.  So does one after a reboot
  // (times ahead of the clock) or in a file without the numbers.
  for (auto [since, released] : {std::pair<int64_t, int64_t>{-kWritersBusyStretchMs * 5, -kWritersPauseMs},
                                 std::pair<int64_t, int64_t>{kWritersBusyStretchMs * 9, kWritersBusyStretchMs * 9}}) {
    t0 = platform::monotonic_now_ms();
    put(t0 + since, t0 + released);
    save();
    words = get();
    EXPECT_GE(words[0], t0) << since;
    EXPECT_LE(words[0], words[1]) << since;
  }
  EXPECT_EQ(fx.query_int("SELECT count(*) FROM ombrys"), n);
}

TEST(WriteWaitBound, SixtySecondsUnlessTheKnobSaysOtherwise) {
  EXPECT_EQ(write_wait_bound_ms(), 60000);
  struct Case {
    const char* knob;
    int64_t ms;
  } cases[] = {{"0", 0},        {"1500", 1500}, {"", 60000},       {"-5", 60000},
               {"12ms", 60000}, {" 7", 60000},  {"120000", 60000}, {"9223372036854775807", 60000}};
  for (const auto& c : cases) {
    WriteWaitKnob knob(c.knob);
    EXPECT_EQ(write_wait_bound_ms(), c.ms) << "'" << c.knob << "'";
  }
}

}  // namespace
}  // namespace ombry
