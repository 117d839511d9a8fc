/*
 * Reads the vault through prepared statements. Item queries decode each row with item_from_row,
 * and counts and sums read a single row. search_items splits a query string into tag filters and
 * text words, then runs a filter-only listing or an FTS5 MATCH query; when the MATCH query cannot
 * run, it uses a LIKE substring fallback. Filter builders emit anonymous "?" placeholders, so
 * parameters must be appended in exactly the order their conditions appear in the SQL, with limit
 * and offset last.
 */
#include "app_db/query.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "util/utf8.h"

namespace ombry {

namespace {

// Built once on first use and shared by every item query.
const std::string& cols() {
  static const std::string c = kItemColumns;
  return c;
}

// SQL limits are signed. Without the clamp, a value of 2^63 or more would wrap to a negative
// number in the cast; such values become the largest int64 instead.
int64_t clamp_i64(uint64_t v) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(v > kMax ? kMax : v);
}

// Only the first row is read, and a query that yields no row gives 0 rather than an error.
Result<int64_t> single_int(Vault& vault, const std::string& sql, int col = 0) {
  auto st = vault.prepare(sql);
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return int64_t{0};
  return st->integer(col);
}

// Where a query of items failed: the statement could not run (prepare, bind
// or a step failed), or it ran and one of its rows could not be read.
enum class QueryFailure : uint8_t { Run, Row };

// failure starts as Run, so any return before rows are read (prepare, bind) reports Run. The row
// callback switches it to Row only when item_from_row fails, which lets search_items tell a query
// that cannot run from one whose row cannot be decoded.
Result<std::vector<VaultItem>> run_item_query(Vault& vault, const std::string& sql, const std::vector<SqlValue>& params,
                                              QueryFailure& failure) {
  failure = QueryFailure::Run;
  auto st = vault.prepare(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(params); !b) return fail(b.error());
  return st->collect_rows([&] {
    auto item = item_from_row(*st);
    if (!item) failure = QueryFailure::Row;
    return item;
  });
}

}  // namespace

Result<std::vector<VaultItem>> query_items(Vault& vault, const std::string& sql, const std::vector<SqlValue>& params) {
  // Plain callers have no fallback, so the failure kind is dropped.
  QueryFailure unused;
  return run_item_query(vault, sql, params, unused);
}

Result<std::optional<VaultItem>> get_item(Vault& vault, std::string_view uid) {
  auto items = query_items(vault, "SELECT " + cols() + " FROM ombrys r WHERE r.uid = ?1", {SqlValue(std::string(uid))});
  if (!items) return fail(items.error());
  // A uid with no row is an empty optional, not an error.
  if (items->empty()) return std::optional<VaultItem>();
  return std::optional<VaultItem>(std::move(items->front()));
}

Result<std::vector<std::string>> uids_with_prefix(Vault& vault, std::string_view prefix, int64_t limit) {
  // The prefix is matched literally: "%" and "_" typed by the user are not
  // wildcards, so a stray "%" cannot resolve to some unrelated item that a
  // later command (rm, purge) would then act on.  ASCII case still folds.
  auto st = vault.prepare("SELECT uid FROM ombrys WHERE uid LIKE ?1 ESCAPE '\\' ORDER BY uid LIMIT ?2");
  if (!st) return fail(st.error());
  std::string pattern;
  // The backslash is the ESCAPE character, so it is escaped too: a prefix a%b_ becomes a\%b\_
  // before the trailing % is added.
  for (char c : prefix) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  // This is the only wildcard, so an empty prefix lists the first limit uids.
  pattern += '%';
  std::vector<SqlValue> p{SqlValue(std::move(pattern)), SqlValue(limit)};
  if (auto b = st->bind_all(p); !b) return fail(b.error());
  return st->collect_rows([&] { return st->text(0); });
}

Result<std::string> unique_uid_prefix(Vault& vault, std::string_view uid, size_t min_chars) {
  // Of all uids, the two beside this one in uid order share the longest
  // prefix with it; the unique index answers each with one seek.
  size_t shared = 0;
  for (const char* sql : {"SELECT uid FROM ombrys WHERE uid < ?1 ORDER BY uid DESC LIMIT 1",
                          "SELECT uid FROM ombrys WHERE uid > ?1 ORDER BY uid LIMIT 1"}) {
    auto st = vault.prepare(sql);
    if (!st) return fail(st.error());
    std::vector<SqlValue> p{SqlValue(std::string(uid))};
    if (auto b = st->bind_all(p); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    // No neighbour on this side (the first or last uid, or the uid alone) adds nothing to shared.
    if (!*row) continue;
    auto other = st->text(0);
    if (!other) return fail(other.error());
    size_t n = 0;
    while (n < uid.size() && n < other->size() && uid[n] == (*other)[n]) ++n;
    shared = std::max(shared, n);
  }
  // Whole characters only: the first one that differs must be shown.
  while (shared > 0 && shared < uid.size() && (static_cast<unsigned char>(uid[shared]) & 0xC0) == 0x80) --shared;
  // One character past the shared part is what makes the prefix differ. If neighbours share 9
  // bytes, 9 + 1 = 10 characters are taken; with only 3 shared, min_chars 8 wins. When a neighbour
  // extends the whole uid, shared equals its length and take_chars returns the whole uid.
  size_t chars = std::max(min_chars, utf8::char_count(uid.substr(0, shared)) + 1);
  return std::string(utf8::take_chars(uid, chars));
}

Result<int64_t> count_items(Vault& vault) { return single_int(vault, "SELECT COUNT(*) FROM ombrys"); }

Result<std::pair<int64_t, int64_t>> vault_totals(Vault& vault) {
  // COALESCE turns the NULL sums of an empty table into 0.
  auto st = vault.prepare("SELECT COALESCE(SUM(byte_size),0), COALESCE(SUM(promoted),0) FROM ombrys");
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return std::pair<int64_t, int64_t>{0, 0};
  auto bytes = st->integer(0);
  if (!bytes) return fail(bytes.error());
  auto vault_count = st->integer(1);
  if (!vault_count) return fail(vault_count.error());
  return std::pair<int64_t, int64_t>{*bytes, *vault_count};
}

Result<int64_t> count_pending(Vault& vault) { return single_int(vault, "SELECT COUNT(*) FROM pending_ops"); }

Result<TagCounts> tag_counts(Vault& vault) {
  auto st = vault.prepare("SELECT tags, user_tags FROM ombrys");
  if (!st) return fail(st.error());
  TagCounts counts;
  // Every row adds one count per parsed tag to the map of its column.
  auto done = st->each_row([&]() -> Result<> {
    auto machine = st->opt_text(0);
    if (!machine) return fail(machine.error());
    auto user = st->opt_text(1);
    if (!user) return fail(user.error());
    for (auto& t : parse_tag_list(*machine)) ++counts.machine[t];
    for (auto& t : parse_tag_list(*user)) ++counts.user[t];
    return {};
  });
  if (!done) return fail(done.error());
  return counts;
}

SqlFilter tag_filter_sql(const std::vector<std::string>& tags) {
  SqlFilter f;
  for (const auto& t : tags) {
    // Each tag gets one condition, which takes the same %tag% pattern twice. The caller joins
    // these with AND, so an item must carry every tag, in either column, case-insensitively.
    f.conditions.emplace_back("(lower(r.tags) LIKE ? OR lower(r.user_tags) LIKE ?)");
    f.params.emplace_back("%" + t + "%");
    f.params.emplace_back("%" + t + "%");
  }
  return f;
}

SqlFilter date_filter_sql(std::optional<int64_t> after, std::optional<int64_t> before) {
  SqlFilter f;
  // after is inclusive and before exclusive, giving the half-open range [after, before).
  if (after) {
    f.conditions.emplace_back("r.created_at >= ?");
    f.params.emplace_back(*after);
  }
  if (before) {
    f.conditions.emplace_back("r.created_at < ?");
    f.params.emplace_back(*before);
  }
  return f;
}

std::string fts_match_expression(std::string_view text) {
  std::string lowered = utf8::to_lower(text);
  std::vector<std::string> phrases;
  for (auto word : utf8::split_whitespace(lowered)) {
    std::string w(word);
    // Characters FTS5 reads as syntax become spaces, and each word becomes a quoted prefix phrase;
    // phrases joined by spaces must all match. For example, Foo(bar gives "foo bar"*, while a word
    // made only of such characters, like **, is dropped.
    for (char& c : w)
      if (c == '"' || c == '(' || c == ')' || c == '*' || c == ':' || c == '^') c = ' ';
    auto trimmed = utf8::trim(w);
    if (trimmed.empty()) continue;
    phrases.push_back("\"" + std::string(trimmed) + "\"*");
  }
  return utf8::join(phrases, " ");
}

Result<std::vector<VaultItem>> search_items(Vault& vault, std::string_view query, bool vault_only, uint64_t limit,
                                            uint64_t offset, SortOrder sort, std::optional<int64_t> after,
                                            std::optional<int64_t> before) {
  // 1. Tokens: tag filters and text words.
  std::vector<std::string> tags;
  std::vector<std::string> words;
  for (auto tok : utf8::split_whitespace(query)) {
    std::string lower = utf8::to_lower(tok);
    // The size > 4 check makes a bare "tag:" a text word rather than an empty tag filter. Tag:Work
    // becomes the tag work, while text words keep their case.
    if (lower.size() > 4 && lower.rfind("tag:", 0) == 0)
      tags.push_back(lower.substr(4));
    else
      words.emplace_back(tok);
  }
  std::string text = utf8::join(words, " ");
  // Relevance and Newest both sort newest first wherever time is the key.
  const char* dir = sort == SortOrder::Oldest ? "ASC" : "DESC";
  const int64_t lim = clamp_i64(limit);
  const int64_t off = clamp_i64(offset);
  SqlFilter tag_f = tag_filter_sql(tags);
  SqlFilter date_f = date_filter_sql(after, before);

  // The filter-only listing ordered by creation time.
  auto listing = [&]() -> Result<std::vector<VaultItem>> {
    std::vector<std::string> conds;
    if (vault_only) conds.emplace_back("r.promoted = 1");
    conds.insert(conds.end(), tag_f.conditions.begin(), tag_f.conditions.end());
    conds.insert(conds.end(), date_f.conditions.begin(), date_f.conditions.end());
    std::string where = conds.empty() ? "" : "WHERE " + utf8::join(conds, " AND ") + " ";
    std::string sql =
        "SELECT " + cols() + " FROM ombrys r " + where + "ORDER BY r.created_at " + dir + " LIMIT ? OFFSET ?";
    std::vector<SqlValue> params = tag_f.params;
    params.insert(params.end(), date_f.params.begin(), date_f.params.end());
    params.emplace_back(lim);
    params.emplace_back(off);
    return query_items(vault, sql, params);
  };

  // With no text words only the filters apply, so an empty query lists every item.
  if (text.empty()) return listing();

  std::string match = fts_match_expression(text);
  // The words held only FTS syntax characters. Without tags the answer is empty, even when date or
  // vault filters were given; with tags it is the filter listing.
  if (match.empty()) {
    if (tags.empty()) return std::vector<VaultItem>{};
    return listing();
  }

  // Conditions shared by the full-text query and its fallback.
  std::string extra;
  // Each piece begins with AND so it follows the MATCH condition. filter_params follow the match
  // parameter in the same order, with limit and offset last.
  if (vault_only) extra += " AND r.promoted = 1";
  for (const auto& c : tag_f.conditions) extra += " AND " + c;
  for (const auto& c : date_f.conditions) extra += " AND " + c;
  std::vector<SqlValue> filter_params = tag_f.params;
  filter_params.insert(filter_params.end(), date_f.params.begin(), date_f.params.end());
  filter_params.emplace_back(lim);
  filter_params.emplace_back(off);

  // bm25 weights each FTS column in turn and lower scores rank first; ties go to newer items.
  std::string order = sort == SortOrder::Relevance ? "bm25(ombrys_fts, 10.0, 5.0), r.created_at DESC"
                                                   : std::string("r.created_at ") + dir;
  std::string fts_sql = "SELECT " + cols() +
                        " FROM ombrys_fts JOIN ombrys r ON r.uid = ombrys_fts.uid"
                        " WHERE ombrys_fts MATCH ?" +
                        extra + " ORDER BY " + order + " LIMIT ? OFFSET ?";
  std::vector<SqlValue> fts_params{SqlValue(match)};
  fts_params.insert(fts_params.end(), filter_params.begin(), filter_params.end());
  QueryFailure failure;
  auto hits = run_item_query(vault, fts_sql, fts_params, failure);
  // Only a full-text query that cannot run (a match expression the index
  // rejects, a missing or damaged index) falls back.  A row that cannot be
  // read is the answer's own error: the fallback would meet the same row, or
  // answer a different question without saying so.  Neither is a busy or
  // locked database: the fallback would wait as long again.
  if (hits || failure == QueryFailure::Row || is_busy_error(hits.error())) return hits;

  // Substring fallback.
  std::string pattern = "%" + utf8::to_lower(text) + "%";
  // The fallback matches the whole lowercased text as one substring of content, title, preview or
  // filename, not word by word, and always orders by time.
  std::string like_sql = "SELECT " + cols() +
                         " FROM ombrys r WHERE (lower(coalesce(r.content,'')) LIKE ? OR "
                         "lower(coalesce(r.title,'')) LIKE ? OR lower(coalesce(r.preview,'')) LIKE ? OR "
                         "lower(coalesce(r.filename,'')) LIKE ?)" +
                         extra + " ORDER BY r.created_at " + dir + " LIMIT ? OFFSET ?";
  // Four copies of the pattern, one for each LIKE, come before the shared filter parameters.
  std::vector<SqlValue> like_params(4, SqlValue(pattern));
  like_params.insert(like_params.end(), filter_params.begin(), filter_params.end());
  return query_items(vault, like_sql, like_params);
}

}  // namespace ombry
