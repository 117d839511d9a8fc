// tag, edit, promote, unpromote and copy: changes to one existing item.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app_db/query.h"
#include "app_db/store.h"
#include "app_db/vault.h"
#include "commands/read/read.h"
#include "commands/write/write.h"
#include "output/print.h"
#include "platform/platform.h"
#include "safety/audit_log.h"
#include "util/time.h"
#include "util/utf8.h"

namespace ombry {

using nlohmann::json;

namespace {

std::string_view drop_leading(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  return s;
}

// A change of one item.  The write transaction holds the vault from the
// read to the write, so it does nothing there that can be done before or
// after: `ahead` (when given) works out what it can from the item as read
// before the transaction, `change` changes the item read inside it (using
// that work when it still holds) and `details` gives the audit details of
// the saved item after the commit.
struct ItemChange {
  std::function<void(const VaultItem&)> ahead;
  std::function<void(VaultItem&)> change;
  std::function<json(const VaultItem&)> details;
};

// Opens the vault and runs one read-change-save: the uid is resolved, the
// item fetched, changed and, unless a dry run, saved, all inside one
// immediate transaction so that a concurrent edit of the same item is never
// lost.  Then the audit line and the result.
Result<> update_item(const std::string& uid_text, const CommandContext& ctx, std::string_view op, const ItemChange& c) {
  auto vault = open_vault();
  if (!vault) return fail(vault.error());
  if (c.ahead && !ctx.dry_run) {
    // A failed read here is met again, and reported, inside the transaction.
    if (auto before = fetch_item(*vault, uid_text, "")) c.ahead(before->item);
  }
  auto read_change_save = [&]() -> Result<VaultItem> {
    auto fetched = fetch_item(*vault, uid_text, "");
    if (!fetched) return fail(fetched.error());
    VaultItem& item = fetched->item;
    c.change(item);
    item.updated_at = now_epoch_seconds();
    if (!ctx.dry_run) {
      auto saved = save_item(*vault, item, item.have_blob, true, UidOrigin::Existing);
      if (!saved) return fail(saved.error());
    }
    return std::move(item);
  };
  auto item = ctx.dry_run ? read_change_save() : with_write_lock(*vault, read_change_save);
  if (!item) return fail(item.error());
  return report_update(ctx.dry_run, ctx.mode, *item, op, c.details ? c.details(*item) : json::object());
}

}  // namespace

TagSpecs parse_tag_specs(const std::vector<std::string>& specs) {
  TagSpecs out;
  for (const auto& spec : specs) {
    std::string_view s = spec;
    if (s.starts_with('-')) {
      s.remove_prefix(1);
      out.remove.emplace_back(drop_leading(s, '#'));
    } else {
      s = drop_leading(drop_leading(s, '+'), '#');
      if (!s.empty()) out.add.emplace_back(s);
    }
  }
  return out;
}

std::vector<std::string> apply_tag_specs(const std::vector<std::string>& stored, const TagSpecs& change) {
  TagSet removed;
  for (const auto& r : change.remove) removed.insert(r);
  std::vector<std::string> tags;
  tags.reserve(stored.size() + change.add.size());
  for (const auto& t : stored)
    if (!removed.contains(t)) tags.push_back(t);
  tags.insert(tags.end(), change.add.begin(), change.add.end());
  return dedupe_tags(std::move(tags));
}

std::vector<std::string> split_set_tags(std::string_view value) {
  std::vector<std::string> tags;
  while (true) {
    size_t comma = value.find(',');
    tags.emplace_back(utf8::trim(value.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return dedupe_tags(std::move(tags));
}

Result<> report_update(bool dry_run, OutputMode mode, const VaultItem& item, std::string_view op,
                       const nlohmann::json& details) {
  std::string short_id = short_uid(item.uid);
  if (dry_run) dry_run_notice(mode, std::string(op) + " " + short_id);
  safety::audit(op, item.uid, details, dry_run);
  if (is_json_mode(mode)) {
    print_json(json{{"dry_run", dry_run}, {"ok", true}, {"op", op}, {"uid", item.uid}});
    return {};
  }
  if (!dry_run) return print_line(std::string(op) + ": " + short_id);
  return {};
}

Result<> cmd_tag(const TagArgs& args, const CommandContext& ctx) {
  TagSpecs requested = parse_tag_specs(args.specs);
  // The new list, worked out from the tags as read before the transaction;
  // used inside it when the item's tags are still those (else worked out
  // again there).  Taken by the first use: a retried transaction works it
  // out again.
  struct {
    std::vector<std::string> from;
    std::optional<std::vector<std::string>> to;
  } worked;
  return update_item(args.uid, ctx, "tag",
                     {.ahead =
                          [&](const VaultItem& item) {
                            worked.from = item.user_tags;
                            worked.to = apply_tag_specs(item.user_tags, requested);
                          },
                      .change =
                          [&](VaultItem& item) {
                            if (worked.to && item.user_tags == worked.from)
                              item.user_tags = std::move(*worked.to);
                            else
                              item.user_tags = apply_tag_specs(item.user_tags, requested);
                            worked.to.reset();
                          },
                      .details =
                          [](const VaultItem& item) {
                            return json{{"tags", item.user_tags}};
                          }});
}

Result<> cmd_edit(const EditArgs& args, const CommandContext& ctx) {
  std::optional<std::vector<std::string>> set_tags;
  if (args.set_tags) set_tags = split_set_tags(*args.set_tags);
  return update_item(args.uid, ctx, "edit",
                     {.ahead = nullptr,
                      .change =
                          [&](VaultItem& item) {
                            if (args.title) item.title = *args.title;
                            if (args.note) item.note = *args.note;
                            if (set_tags) {
                              item.user_tags = *set_tags;
                              item.user_tags_unparsed.reset();
                            }
                          },
                      .details = nullptr});
}

Result<> cmd_promote(const UidArg& args, const CommandContext& ctx, bool promoted) {
  return update_item(args.uid, ctx, promoted ? "promote" : "unpromote",
                     {.ahead = nullptr,
                      .change = [&](VaultItem& item) { item.promoted = promoted; },
                      .details =
                          [&](const VaultItem&) {
                            return json{{"promoted", promoted}};
                          }});
}

Result<> cmd_copy(const UidArg& args, const CommandContext& ctx) {
  auto vault = open_vault();
  if (!vault) return fail(vault.error());
  auto f = fetch_item(*vault, args.uid, "");
  if (!f) return fail(f.error());
  const VaultItem& item = f->item;
  const std::optional<std::string>& text = item.content ? item.content : item.filename;
  if (!text) return fail_exit(1, "nothing copyable on this ombry (no text)");
  auto copied = platform::copy_to_clipboard(*text);
  if (!copied) return fail_msg(copied.error());
  if (is_json_mode(ctx.mode)) return {};
  return print_line("copied " + short_uid(item.uid) + " to the clipboard");
}

}  // namespace ombry
