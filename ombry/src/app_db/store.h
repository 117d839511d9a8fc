// Writing items: upsert with the full-text and trigram rows and the sync
// queue in one transaction, and deletes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app_db/item.h"
#include "app_db/vault.h"
#include "platform/platform.h"
#include "util/error.h"

namespace ombry {

// Where the uid of a saved item comes from.  Existing: the item was read
// from the vault, or its uid came from outside; its old full-text and
// trigram rows are deleted before the new ones go in.  JustMade: the caller
// generated the uid for this very insert, so nothing can be indexed under it
// and those deletes are skipped (each one scans a whole index table, as
// neither is indexed by uid).  Only the code that made the uid may say
// JustMade; the rows a save leaves are the same either way.
enum class UidOrigin { Existing, JustMade };

// Inserts or replaces the item (every column but uid and a stored have_blob),
// rebuilds its ombrys_fts and ombrys_tri rows and, with enqueue_push, queues
// ("push", updated_at); all in one write transaction (with_write_lock, or
// the caller's open transaction), rolled back on any failure.  Callers set
// created_at / updated_at.
Result<> save_item(Vault& vault, const VaultItem& item, bool have_blob, bool enqueue_push, UidOrigin origin);

// Queues (uid, op) at queued_at and clears a matching rejection.  Runs inside
// the caller's transaction.
Result<> enqueue_op(Vault& vault, std::string_view uid, std::string_view op, int64_t queued_at);

// Removes the item with its index and vector rows and its queued push; with
// enqueue_delete queues ("delete", now).  One write transaction, as
// save_item.  A uid without a row is no failure.
Result<> delete_item(Vault& vault, std::string_view uid, int64_t now, bool enqueue_delete);

// Runs `body` (returning Result<T>) between `begin` (a BEGIN statement) and
// COMMIT, and rolls back on any failure, a failed COMMIT included.
template <class F>
auto run_transaction(Vault& vault, const char* begin, F&& body) -> decltype(body()) {
  if (auto begun = vault.exec(begin); !begun) return fail(begun.error());
  auto r = body();
  if (r) {
    if (auto committed = vault.exec("COMMIT"); !committed) r = fail(committed.error());
  }
  if (!r) (void)vault.exec("ROLLBACK");
  return r;
}

// Pauses of ombry's writers.  Each write is a short transaction, but one
// writer after another (an import, many commands at once) would keep the
// vault locked almost all the time, and a connection waiting with SQLite's
// default busy handler (the desktop app, a reader) retries only every
// 100 ms at most: it could wait out its whole timeout without once finding
// the vault free.  So after kWritersBusyStretchMs of writes with no gap of
// kWritersPauseMs between turns, the writer that just committed leaves the
// vault free for kWritersPauseMs, longer than any of those retry sleeps.
// The stretch is kept in the writers' lock file, shared by every ombry
// process (monotonic clock).
inline constexpr int64_t kWritersBusyStretchMs = 1000;
inline constexpr int64_t kWritersPauseMs = 150;
// How long a WritersBatch keeps one turn of ombry's writers.
inline constexpr int64_t kWritersTurnMs = 100;

// How long a write transaction keeps trying to get a vault that other
// connections hold: 60 s in all, or the milliseconds of the test knob
// OMBRY_TEST_WRITE_WAIT_MS.
int64_t write_wait_bound_ms();

// The waiting of one write transaction over its attempts.  First it takes
// the turn of ombry's writers on this vault: an exclusive lock on a file
// beside the database that every ombry write transaction holds until it
// ends, so that ombry processes queue for the vault instead of polling it.
// The desktop app does not take that lock, so each attempt then waits for
// the database's own lock through the connection's busy timeout, cut to the
// time left; between attempts it sleeps an exponential backoff with random
// jitter.  The bound covers both waits.  Lock and busy timeout are given back
// when it ends.
class WriteWait {
 public:
  explicit WriteWait(Vault& vault);
  ~WriteWait();
  WriteWait(const WriteWait&) = delete;
  WriteWait& operator=(const WriteWait&) = delete;

  // Waits for the writers' lock; the database's busy error when the bound
  // is spent first.  A lock file beside the vault that cannot be used
  // (another user's, a link, anything but a regular file) is no failure:
  // the first turn of the run says so on standard error, naming it and
  // what can be done, and the writers of this user then queue on their
  // private lock file (private_writers_lock_path), or, when that cannot be
  // used either, wait for the database alone.
  Result<> take_turn();
  // Before an attempt: the busy timeout becomes the smaller of the
  // connection's own and the time left.
  void arm();
  // After an attempt that met a busy vault: sleeps the next backoff and
  // returns true, or returns false when the bound is spent.
  bool back_off();
  // After a commit: once ombry's writers have kept the vault busy for
  // kWritersBusyStretchMs (turn after turn, whichever processes), leaves it
  // free for kWritersPauseMs while still holding their turn.
  void after_commit();

 private:
  int64_t left_ms() const;

  Vault& vault_;
  int64_t deadline_ms_;
  int64_t backoff_ms_ = 10;
  uint64_t jitter_state_ = 0;
  platform::FileLock turn_;
  int64_t busy_since_ms_ = 0;
  int64_t turn_began_ms_ = 0;
};

// Keeps the turn of ombry's writers from one write transaction to the next
// while it lives, up to kWritersTurnMs at a time, for a caller that commits
// item after item (an import's lines).  Handing the turn to another ombry
// process after every item would cost each item a cold start in the
// process that takes it (its cache of the database is stale once another
// connection wrote) and a wake-up of the waiters.  Every item is still a
// transaction of its own, committed before the next begins: the desktop app
// and readers find the vault free between two of them and in the pauses,
// which go on as before.  The turn is given back when the batch ends.
class WritersBatch {
 public:
  WritersBatch();
  ~WritersBatch();
  WritersBatch(const WritersBatch&) = delete;
  WritersBatch& operator=(const WritersBatch&) = delete;
};

// The file whose lock orders ombry's writers of the vault at `db`.
std::filesystem::path writers_lock_path(const std::filesystem::path& db);
// The one this user's writers queue on when that file cannot be used: in
// the CLI state folder (created 0700 when missing), named by the vault's
// device and inode.
Result<std::filesystem::path> private_writers_lock_path(const std::filesystem::path& db);

// Runs `body` inside BEGIN IMMEDIATE ... COMMIT (see run_transaction).  The
// write lock is taken before anything is read, so a command that reads an
// item, changes it and writes it back whole never overwrites a change
// another process committed in between, and no read ever has to be upgraded
// to a write.  When the vault is busy (at BEGIN, at COMMIT or at any
// statement) the whole transaction is rolled back and run again, `body`
// included, until it commits or the WriteWait bound is spent; then the
// database's busy error is returned.  save_item and delete_item called
// inside join the transaction.
template <class F>
auto with_write_lock(Vault& vault, F&& body) -> decltype(body()) {
  WriteWait wait(vault);
  if (auto turn = wait.take_turn(); !turn) return fail(turn.error());
  for (;;) {
    wait.arm();
    auto r = run_transaction(vault, "BEGIN IMMEDIATE", body);
    if (r) {
      wait.after_commit();
      return r;
    }
    if (!is_busy_error(r.error()) || !wait.back_off()) return r;
  }
}

// 31-bit sampled hash of the content; none for absent content.
std::optional<int64_t> content_hash(const std::optional<std::string>& content);

// The full-text body and tag text save_item indexes (exposed for tests).
std::string fts_body(const VaultItem& item);
std::string fts_tag_text(const VaultItem& item);

}  // namespace ombry
