// Reading the vault: exact and prefix lookups, counts, tag statistics and
// search.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_db/item.h"
#include "app_db/vault.h"
#include "util/error.h"

namespace ombry {

// Order of search results.
enum class SortOrder : uint8_t { Relevance = 0, Newest = 1, Oldest = 2 };

struct TagCounts {
  std::map<std::string, uint64_t> user;
  std::map<std::string, uint64_t> machine;
};

// A set of SQL conditions with their parameters.
struct SqlFilter {
  std::vector<std::string> conditions;
  std::vector<SqlValue> params;
};

Result<std::optional<VaultItem>> get_item(Vault& vault, std::string_view uid);
// Uids beginning with the prefix (ASCII case folded, "%" and "_" literal), in
// uid order, at most limit of them.
Result<std::vector<std::string>> uids_with_prefix(Vault& vault, std::string_view prefix, int64_t limit);
// The shortest prefix of `uid`, at least min_chars characters, that no
// other uid of the vault begins with (the whole uid when it is shorter).
// Uids are compared byte for byte; they are lower case.
Result<std::string> unique_uid_prefix(Vault& vault, std::string_view uid, size_t min_chars = 8);
Result<int64_t> count_items(Vault& vault);
// (sum of byte_size, sum of promoted)
Result<std::pair<int64_t, int64_t>> vault_totals(Vault& vault);
Result<int64_t> count_pending(Vault& vault);
Result<TagCounts> tag_counts(Vault& vault);

Result<std::vector<VaultItem>> query_items(Vault& vault, const std::string& sql, const std::vector<SqlValue>& params);
SqlFilter tag_filter_sql(const std::vector<std::string>& tags);
SqlFilter date_filter_sql(std::optional<int64_t> after, std::optional<int64_t> before);

// Full-text search with tag:/vault/date filters, bm25 or time ordering and a
// substring fallback.  limit and offset above the largest signed 64-bit value
// are clamped to it.
Result<std::vector<VaultItem>> search_items(Vault& vault, std::string_view query, bool vault_only, uint64_t limit,
                                            uint64_t offset, SortOrder sort, std::optional<int64_t> after,
                                            std::optional<int64_t> before);

// The FTS5 match expression built from the text words (empty when no word
// remains).  Exposed for tests.
std::string fts_match_expression(std::string_view text);

}  // namespace ombry
