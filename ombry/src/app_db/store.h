// Writing items: upsert with the full-text and trigram rows and the sync
// queue in one transaction, and deletes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app_db/item.h"
#include "app_db/vault.h"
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
// ("push", updated_at); all in one transaction, rolled back on any failure.
// Callers set created_at / updated_at.
Result<> save_item(Vault& vault, const VaultItem& item, bool have_blob, bool enqueue_push, UidOrigin origin);

// Queues (uid, op) at queued_at and clears a matching rejection.  Runs inside
// the caller's transaction.
Result<> enqueue_op(Vault& vault, std::string_view uid, std::string_view op, int64_t queued_at);

// Removes the item with its index and vector rows and its queued push; with
// enqueue_delete queues ("delete", now).  One transaction.  A uid without a
// row is no failure.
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

// Runs `body` inside BEGIN IMMEDIATE ... COMMIT (see run_transaction).  The
// write lock is taken before anything is read, so a command that reads an
// item, changes it and writes it back whole never overwrites a change
// another process committed in between.  save_item and delete_item called
// inside join the transaction.
template <class F>
auto with_write_lock(Vault& vault, F&& body) -> decltype(body()) {
  return run_transaction(vault, "BEGIN IMMEDIATE", std::forward<F>(body));
}

// 31-bit sampled hash of the content; none for absent content.
std::optional<int64_t> content_hash(const std::optional<std::string>& content);

// The full-text body and tag text save_item indexes (exposed for tests).
std::string fts_body(const VaultItem& item);
std::string fts_tag_text(const VaultItem& item);

}  // namespace ombry
