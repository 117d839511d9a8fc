// The read commands (get, list, search, tags) and the uid resolution and
// date parsing that the other commands share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app_db/item.h"
#include "app_db/vault.h"
#include "cli/args.h"
#include "output/context.h"
#include "util/error.h"

namespace ombry {

Result<> cmd_search(const SearchArgs& args, const CommandContext& ctx);
Result<> cmd_get(const GetArgs& args, const CommandContext& ctx);
Result<> cmd_list(const ListArgs& args, const CommandContext& ctx);
Result<> cmd_tags(const CommandContext& ctx);

// A full uid, or a unique prefix of one: the uid of one stored item.
// ExitError 4 "no ombry matching '{text}'"; ExitError 2 "'{text}' matches
// {n} ombrys; use a longer id".
Result<std::string> resolve_uid(Vault& vault, std::string_view text);

// The uid `text` resolves to (as resolve_uid does) and the item stored under
// it.  When the item is gone by the time it is read: ExitError 4 with
// `missing` followed by the uid.
struct FetchedItem {
  std::string uid;
  VaultItem item;
};
Result<FetchedItem> fetch_item(Vault& vault, std::string_view text, std::string_view missing = "no ombry ");
// fetch_item() from the vault open_vault() opens, for commands that need only
// the item.
Result<FetchedItem> fetch_item(std::string_view text);

// An epoch-seconds integer or a YYYY-MM-DD date (00:00 UTC); blank gives
// none.  ExitError 2 "invalid date '{trimmed}' (use YYYY-MM-DD or epoch)".
Result<std::optional<int64_t>> parse_date(const std::optional<std::string>& text);

// The human detail view of get.
std::string item_details(const VaultItem& item);
void print_item_details(const VaultItem& item);

}  // namespace ombry
