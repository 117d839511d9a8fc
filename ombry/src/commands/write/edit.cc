// tag, edit, promote, unpromote and copy: changes to one existing item.
#include <functional>
#include <nlohmann/json.hpp>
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

// Opens the vault and runs one read-change-save: the uid is resolved, the
// item fetched, changed by `change` (which returns the audit details) and,
// unless a dry run, saved, all inside one immediate transaction so that a
// concurrent edit of the same item is never lost.  Then the audit line and
// the result.
Result<> update_item(const std::string& uid_text, const CommandContext& ctx, std::string_view op,
                     const std::function<json(VaultItem&)>& change) {
  auto vault = open_vault();
  if (!vault) return fail(vault.error());
  json details;
  auto read_change_save = [&]() -> Result<VaultItem> {
    auto fetched = fetch_item(*vault, uid_text, "");
    if (!fetched) return fail(fetched.error());
    VaultItem& item = fetched->item;
    details = change(item);
    item.updated_at = now_epoch_seconds();
    if (!ctx.dry_run) {
      auto saved = save_item(*vault, item, item.have_blob, true, UidOrigin::Existing);
      if (!saved) return fail(saved.error());
    }
    return std::move(item);
  };
  auto item = ctx.dry_run ? read_change_save() : with_write_lock(*vault, read_change_save);
  if (!item) return fail(item.error());
  return report_update(ctx.dry_run, ctx.mode, *item, op, details);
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

std::vector<std::string> apply_tag_specs(const std::vector<std::string>& stored, const TagSpecs& specs) {
  std::vector<std::string> tags;
  for (const auto& t : stored) {
    bool removed = false;
    for (const auto& r : specs.remove) removed = removed || r == t;
    if (!removed) tags.push_back(t);
  }
  tags.insert(tags.end(), specs.add.begin(), specs.add.end());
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
  TagSpecs specs = parse_tag_specs(args.specs);
  return update_item(args.uid, ctx, "tag", [&](VaultItem& item) {
    item.user_tags = apply_tag_specs(item.user_tags, specs);
    return json{{"tags", item.user_tags}};
  });
}

Result<> cmd_edit(const EditArgs& args, const CommandContext& ctx) {
  return update_item(args.uid, ctx, "edit", [&](VaultItem& item) {
    if (args.title) item.title = *args.title;
    if (args.note) item.note = *args.note;
    if (args.set_tags) {
      item.user_tags = split_set_tags(*args.set_tags);
      item.user_tags_unparsed.reset();
    }
    return json::object();
  });
}

Result<> cmd_promote(const UidArg& args, const CommandContext& ctx, bool promoted) {
  return update_item(args.uid, ctx, promoted ? "promote" : "unpromote", [&](VaultItem& item) {
    item.promoted = promoted;
    return json{{"promoted", promoted}};
  });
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
