/*
 * Implements the three removal commands. Each first checks its capability, granted by the config
 * file or by the command's own flag, and only then touches the vault. rm writes each item as
 * private JSON into the trash directory before deleting it, purge deletes with no backup, and
 * tag-rm strips one tag from every item that carries it. Real runs re-read each item under the
 * vault write lock before changing it, while dry runs only resolve and report. Every action goes
 * to safety::audit with its dry-run flag, then a summary is printed as JSON or as a human line,
 * depending on the output mode.
 */
#include "commands/destructive/destructive.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app_db/item.h"
#include "app_db/paths.h"
#include "app_db/query.h"
#include "app_db/store.h"
#include "app_db/vault.h"
#include "commands/read/read.h"
#include "output/print.h"
#include "platform/platform.h"
#include "safety/audit_log.h"
#include "safety/guardrail.h"
#include "util/time.h"

namespace ombry {

namespace fs = std::filesystem;
using nlohmann::json;

// Fails only when the state directory cannot be found; write_backup creates the directory on first
// use.
Result<fs::path> trash_dir() {
  auto dir = cli_state_dir();
  if (!dir) return fail(dir.error());
  return *dir / "trash";
}

// The literal is given length 3 so the NUL is part of the set, since a view built from the literal
// alone would end at that NUL. ".." is rejected anywhere in the uid, so "a..b" fails too.
bool uid_is_safe_file_name(std::string_view uid) {
  return !uid.empty() && uid.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         uid.find("..") == std::string_view::npos;
}

namespace {

// Writes the item's backup file and returns nothing on success.
Result<> write_backup(const VaultItem& item) {
  auto trash = trash_dir();
  if (!trash) return fail(trash.error());
  // The uid becomes a file name, so a uid such as "../x" would otherwise place the backup outside
  // the trash directory.
  if (!uid_is_safe_file_name(item.uid)) {
    return fail_msg("refusing to write a trash backup for the uid '" + item.uid + "': it is not a plain file name");
  }
  // The backup holds the whole item (clipboard text may be a password):
  // the folders and the file are private to the user.
  auto made = with_creating_context(platform::create_private_dirs(*trash), *trash);
  if (!made) return made;
  fs::path file = *trash / (item.uid + ".json");
  // Indent of 2 and no ASCII escaping; the replace handler substitutes invalid UTF-8 in item text
  // instead of throwing, so odd bytes never stop a backup from being written.
  std::string text = item_to_ordered_json(item).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return with_writing_context(platform::write_private_file(file, text), file);
}

// Every destructive command needs its capability, granted by the config file
// or by the command's own flag.
Result<> require_granted(safety::Capability capability, bool flag, const CommandContext& ctx) {
  // The config is loaded again on every call, so a changed grant applies to the next command.
  safety::Capabilities grants = safety::load_config();
  return safety::require_capability(capability, grants, flag, ctx);
}

// require_granted(), then the vault.
Result<Vault> open_vault_granted(safety::Capability capability, bool flag, const CommandContext& ctx) {
  auto granted = require_granted(capability, flag, ctx);
  if (!granted) return fail(granted.error());
  return open_vault();
}

}  // namespace

Result<> cmd_rm(const RmArgs& args, const CommandContext& ctx) {
  // An empty list is a usage error with exit 2, reported before any capability check or vault
  // access.
  if (args.uids.empty()) return fail_exit(2, "no uids given");
  auto vault = open_vault_granted(safety::Capability::Delete, args.allow_delete, ctx);
  if (!vault) return fail(vault.error());

  std::vector<std::string> removed;
  for (const auto& text : args.uids) {
    // A dry run resolves the uid outside the lock and writes no backup, but still lists the uid so
    // the report shows what would go.
    if (ctx.dry_run) {
      auto fetched = fetch_item(*vault, text, "");
      if (!fetched) return fail(fetched.error());
      dry_run_notice(ctx.mode, "delete " + fetched->uid + " (with local trash backup)");
      safety::audit("rm", fetched->uid, json::object(), true);
      removed.push_back(fetched->uid);
      continue;
    }
    // The backup is taken from the row as it is deleted: read, back up and
    // delete under one write lock, so a change committed in between is
    // neither lost from the backup nor deleted unseen.
    auto uid = with_write_lock(*vault, [&]() -> Result<std::string> {
      auto fetched = fetch_item(*vault, text, "");
      if (!fetched) return fail(fetched.error());
      auto backed_up = write_backup(fetched->item);
      if (!backed_up) return fail(backed_up.error());
      auto deleted = delete_item(*vault, fetched->uid, now_epoch_seconds(), true);
      if (!deleted) return fail(deleted.error());
      return fetched->uid;
    });
    // A failure stops the loop. Items deleted before it stay deleted and audited, later uids are
    // left untouched, and no summary is printed.
    if (!uid) return fail(uid.error());
    safety::audit("rm", *uid, json{{"trash", true}}, false);
    removed.push_back(*uid);
  }

  // Resolved again only for the report; in a dry run the directory is named even though nothing
  // was written there.
  auto trash = trash_dir();
  if (!trash) return fail(trash.error());
  if (is_json_mode(ctx.mode)) {
    print_json(json{{"removed", removed}, {"trash_dir", display_path(*trash)}});
    return {};
  }
  return print_line("deleted " + std::to_string(removed.size()) + " ombry(s); backups in " + display_path(*trash));
}

Result<> cmd_purge(const PurgeArgs& args, const CommandContext& ctx) {
  // --hard is both the command's grant flag and a requirement. If neither config nor flag grants
  // Purge, the guardrail's error wins. If the config grants it but --hard is absent, the exit-6
  // message follows.
  auto granted = require_granted(safety::Capability::Purge, args.hard, ctx);
  if (!granted) return granted;
  if (!args.hard) return fail_exit(6, "purge requires --hard (permanent, no trash backup)");
  auto vault = open_vault();
  if (!vault) return fail(vault.error());
  auto uid = resolve_uid(*vault, args.uid);
  if (!uid) return fail(uid.error());

  if (ctx.dry_run) {
    dry_run_notice(ctx.mode, "PERMANENTLY purge " + *uid + " (no backup)");
    safety::audit("purge", *uid, json::object(), true);
    return {};
  }
  // No lock and no backup: the row is deleted as soon as the uid resolves.
  auto deleted = delete_item(*vault, *uid, now_epoch_seconds(), true);
  if (!deleted) return deleted;
  safety::audit("purge", *uid, json{{"trash", false}}, false);
  if (is_json_mode(ctx.mode)) {
    print_json(json{{"purged", *uid}});
    return {};
  }
  return print_line("purged " + *uid + " (permanent)");
}

Result<> cmd_tag_rm(const TagRmArgs& args, const CommandContext& ctx) {
  auto vault = open_vault_granted(safety::Capability::Delete, args.allow_delete, ctx);
  if (!vault) return fail(vault.error());

  // Every leading '#' is dropped, so "##work" and "work" name the same tag.
  std::string_view tag_view = args.tag;
  while (tag_view.starts_with('#')) tag_view.remove_prefix(1);
  std::string tag(tag_view);

  // The search only yields candidates. holds_tag keeps items whose user or auto tags hold exactly
  // this tag, and the large limit takes in effectively all matches.
  auto candidates =
      search_items(*vault, "tag:" + tag, false, 1000000, 0, SortOrder::Newest, std::nullopt, std::nullopt);
  if (!candidates) return fail(candidates.error());

  auto holds_tag = [&](const VaultItem& item) {
    for (const auto* list : {&item.user_tags, &item.tags})
      for (const auto& t : *list)
        if (t == tag) return true;
    return false;
  };
  // In a dry run this counts the items that would change.
  uint64_t changed = 0;
  for (const VaultItem& candidate : *candidates) {
    if (!holds_tag(candidate)) continue;
    if (ctx.dry_run) {
      ++changed;
      continue;
    }
    // Each item is read again and saved under the write lock, so a change
    // committed since the candidates were listed is kept.
    auto saved = with_write_lock(*vault, [&]() -> Result<bool> {
      auto current = get_item(*vault, candidate.uid);
      if (!current) return fail(current.error());
      // An item deleted, or stripped of the tag, since the search yields false and is not counted.
      if (!*current || !holds_tag(**current)) return false;
      VaultItem& item = **current;
      // std::erase removes every copy of the tag from both lists.
      std::erase(item.user_tags, tag);
      std::erase(item.tags, tag);
      item.updated_at = now_epoch_seconds();
      auto r = save_item(*vault, item, item.have_blob, true, UidOrigin::Existing);
      if (!r) return fail(r.error());
      return true;
    });
    if (!saved) return fail(saved.error());
    if (*saved) ++changed;
  }

  std::string summary = "#" + tag + " from " + std::to_string(changed) + " ombry(s)";
  if (ctx.dry_run) dry_run_notice(ctx.mode, "remove " + summary);
  // The audit target is the tag rather than a uid, with the number of items changed.
  safety::audit("tag-rm", tag, json{{"changed", changed}}, ctx.dry_run);
  if (is_json_mode(ctx.mode)) {
    print_json(json{{"changed", changed}, {"dry_run", ctx.dry_run}, {"tag", tag}});
    return {};
  }
  return print_line("removed " + summary);
}

}  // namespace ombry
