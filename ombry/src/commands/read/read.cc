/*
 * Implements the read-side commands get, list, search and tags, plus helpers the other commands
 * use. resolve_uid turns an exact uid or a unique prefix into a uid, fetch_item also loads the
 * item, and parse_date accepts epoch seconds or a calendar date. Each command opens the vault,
 * queries it and prints JSON or human text according to the output mode. Item text passes through
 * visible_controls before it reaches the terminal, except for get --raw.
 */
#include "commands/read/read.h"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "app_db/query.h"
#include "output/print.h"
#include "platform/platform.h"
#include "util/time.h"
#include "util/utf8.h"

namespace ombry {

namespace {

// An optional sign followed by ASCII digits only, fitting an i64.
std::optional<int64_t> parse_i64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s.front() == '+' || s.front() == '-') {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // The loop requires the whole rest to be digits, so "12a" and "1e5" are rejected rather than
  // read in part. Too many digits for u64 make from_chars report an error.
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  // Parse the magnitude as unsigned so that the most negative value fits.
  uint64_t mag = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (!neg) {
    if (mag > kMax) return std::nullopt;
    return static_cast<int64_t>(mag);
  }
  // "-9223372036854775808" gives mag == kMax + 1. That value is returned as min directly, because
  // converting it to int64 before negating would overflow.
  if (mag > kMax + 1) return std::nullopt;
  if (mag == kMax + 1) return std::numeric_limits<int64_t>::min();
  return -static_cast<int64_t>(mag);
}

// Digits [min_len, max_len] at s[i...]; advances i.  The value saturates
// far above any year a date may have.
std::optional<int64_t> take_digits(std::string_view s, size_t& i, size_t min_len, size_t max_len) {
  size_t start = i;
  int64_t v = 0;
  while (i < s.size() && i - start < max_len && s[i] >= '0' && s[i] <= '9') {
    // Once v reaches 1e9 it stops growing, so a long digit run cannot overflow yet still lands
    // above kMaxYear and is rejected.
    if (v < 1'000'000'000) v = v * 10 + (s[i] - '0');
    ++i;
  }
  if (i - start < min_len) return std::nullopt;
  return v;
}

// The years a calendar date may carry.
constexpr int64_t kMinYear = -262144;
constexpr int64_t kMaxYear = 262143;

// YYYY-MM-DD as the epoch second of 00:00 UTC that day.  The year is one to
// four digits, or any number of digits after an explicit "+" or "-" sign;
// the month and the day are one or two digits each.
std::optional<int64_t> parse_calendar_date(std::string_view s) {
  size_t i = 0;
  bool neg = false, signed_year = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    signed_year = true;
    neg = s[i++] == '-';
  }
  // Only a signed year may be longer than four digits. "20240-01-01" fails because after four
  // digits the next character is '0', not '-'.
  auto year = take_digits(s, i, 1, signed_year ? s.size() : 4);
  if (!year || i >= s.size() || s[i++] != '-') return std::nullopt;
  int64_t y = neg ? -*year : *year;
  if (y < kMinYear || y > kMaxYear) return std::nullopt;
  auto month = take_digits(s, i, 1, 2);
  if (!month || i >= s.size() || s[i++] != '-') return std::nullopt;
  auto day = take_digits(s, i, 1, 2);
  if (!day || i != s.size()) return std::nullopt;
  // A month or day the calendar rejects yields no value here, so "2024-13-01" fails.
  auto days = days_from_civil(y, *month, *day);
  if (!days) return std::nullopt;
  // Example: 1970-01-02 is day 1, so the result is 86400.
  return *days * 86400;
}

}  // namespace

Result<std::string> resolve_uid(Vault& vault, std::string_view text) {
  // An exact match wins first, so a uid that is also a prefix of longer uids resolves to itself.
  auto exact = get_item(vault, text);
  if (!exact) return fail(exact.error());
  if (*exact) return std::string(text);
  // At most 50 prefix matches are fetched, so the count in the ambiguity message never exceeds 50.
  // No match exits 4, more than one exits 2.
  auto uids = uids_with_prefix(vault, text, 50);
  if (!uids) return fail(uids.error());
  if (uids->empty()) return fail_exit(4, "no ombry matching '" + std::string(text) + "'");
  if (uids->size() == 1) return std::move(uids->front());
  return fail_exit(2,
                   "'" + std::string(text) + "' matches " + std::to_string(uids->size()) + " ombrys; use a longer id");
}

Result<FetchedItem> fetch_item(Vault& vault, std::string_view text, std::string_view missing) {
  auto uid = resolve_uid(vault, text);
  if (!uid) return fail(uid.error());
  auto item = get_item(vault, *uid);
  if (!item) return fail(item.error());
  // The item can vanish between resolving and reading it; the message is the caller's text
  // followed by the uid.
  if (!*item) return fail_exit(4, std::string(missing) + *uid);
  return FetchedItem{std::move(*uid), std::move(**item)};
}

Result<FetchedItem> fetch_item(std::string_view text) {
  auto vault = open_vault();
  if (!vault) return fail(vault.error());
  return fetch_item(*vault, text);
}

Result<std::optional<int64_t>> parse_date(const std::optional<std::string>& text) {
  if (!text) return std::optional<int64_t>();
  std::string_view t = utf8::trim(*text);
  if (t.empty()) return std::optional<int64_t>();
  // Integers are tried first, so "2024" means epoch second 2024, not the year 2024.
  if (auto n = parse_i64(t)) return std::optional<int64_t>(*n);
  if (auto d = parse_calendar_date(t)) return std::optional<int64_t>(*d);
  return fail_exit(2, "invalid date '" + std::string(t) + "' (use YYYY-MM-DD or epoch)");
}

std::string item_details(const VaultItem& it) {
  std::string out;
  // Text from other devices: control characters are shown, never sent to
  // the terminal (line feeds stay: notes and bodies may hold several lines).
  auto visible_controls = [](std::string_view text) { return utf8::visible_controls(text, true); };
  auto line = [&](std::string_view label, std::string_view value) {
    out += label;
    out += visible_controls(value);
    out += '\n';
  };
  line("uid:      ", it.uid);
  line("kind:     ", it.kind);
  line("created:  ", std::to_string(it.created_at));
  line("updated:  ", std::to_string(it.updated_at));
  // The "vault:" line shows the promoted flag.
  line("vault:    ", it.promoted ? "true" : "false");
  if (it.title) line("title:    ", *it.title);
  if (it.filename) line("filename: ", *it.filename);
  if (!it.user_tags.empty()) line("tags:     ", utf8::join(it.user_tags, ", "));
  if (!it.tags.empty()) line("auto:     ", utf8::join(it.tags, ", "));
  if (it.note) line("note:     ", *it.note);
  if (!it.attachments.empty()) {
    out += "attachments:\n";
    for (const auto& a : it.attachments)
      out += "  " + visible_controls(a.name) + "  (" + std::to_string(a.size) + " bytes)  [" + visible_controls(a.id) +
             "]\n";
  }
  if (it.content) {
    out += '\n';
    out += visible_controls(*it.content);
    out += '\n';
  }
  return out;
}

void print_item_details(const VaultItem& item) { (void)print_text(item_details(item)); }

Result<> cmd_get(const GetArgs& args, const CommandContext& ctx) {
  auto fetched = fetch_item(args.uid);
  if (!fetched) return fail(fetched.error());
  const VaultItem& it = fetched->item;
  // Raw output writes the content bytes unchanged, with no control filtering and no added line
  // feed. An item without content prints nothing and succeeds.
  if (args.raw) {
    if (!it.content) return {};
    return platform::write_stdout(*it.content);
  }
  if (is_json_mode(ctx.mode))
    print_item_json(it);
  else
    print_item_details(it);
  return {};
}

namespace {
// A list or search result.  The human lines show each uid by a prefix that
// is unique in the vault (8 characters at least), so it can be typed back.
Result<> print_listing(Vault& vault, OutputMode mode, const std::vector<VaultItem>& items) {
  std::vector<std::string> short_ids;
  // Short ids are computed only for human output; JSON output gets an empty vector.
  if (mode == OutputMode::Human) {
    for (const auto& it : items) {
      auto id = unique_uid_prefix(vault, it.uid);
      if (!id) return fail(id.error());
      short_ids.push_back(std::move(*id));
    }
  }
  print_items(mode, items, now_epoch_seconds(), short_ids);
  return {};
}
}  // namespace

Result<> cmd_list(const ListArgs& args, const CommandContext& ctx) {
  auto vault = open_vault();
  if (!vault) return fail(vault.error());
  // A limit of 0 is raised to 1.
  uint64_t limit = args.limit == 0 ? 1 : args.limit;
  auto items = search_items(*vault, "", args.vault, limit, args.offset, SortOrder::Newest, std::nullopt, std::nullopt);
  if (!items) return fail(items.error());
  return print_listing(*vault, ctx.mode, *items);
}

Result<> cmd_search(const SearchArgs& args, const CommandContext& ctx) {
  auto vault = open_vault();
  if (!vault) return fail(vault.error());
  std::string text = args.query.value_or("");
  // Each --tag is appended as a "tag:" term without its leading '#'. A tag made only of '#'
  // becomes a bare "tag:".
  for (const auto& t : args.tag) {
    size_t k = t.find_first_not_of('#');
    text += " tag:";
    text += k == std::string::npos ? std::string() : t.substr(k);
  }
  // Trimming drops the leading space left when there is no query text.
  std::string query(utf8::trim(text));
  auto after = parse_date(args.after);
  if (!after) return fail(after.error());
  auto before = parse_date(args.before);
  if (!before) return fail(before.error());
  uint64_t limit = args.limit == 0 ? 1 : args.limit;
  auto items = search_items(*vault, query, args.vault, limit, args.offset, args.sort, *after, *before);
  if (!items) return fail(items.error());
  return print_listing(*vault, ctx.mode, *items);
}

Result<> cmd_tags(const CommandContext& ctx) {
  auto vault = open_vault();
  if (!vault) return fail(vault.error());
  auto counts = tag_counts(*vault);
  if (!counts) return fail(counts.error());
  // JSON output holds two objects, machine and user, each mapping a tag to its count.
  if (is_json_mode(ctx.mode)) {
    nlohmann::json machine = nlohmann::json::object();
    nlohmann::json user = nlohmann::json::object();
    for (const auto& [t, n] : counts->machine) machine[t] = n;
    for (const auto& [t, n] : counts->user) user[t] = n;
    nlohmann::json o;
    o["machine"] = std::move(machine);
    o["user"] = std::move(user);
    print_json(o);
    return {};
  }
  std::string out = "Your tags:\n";
  for (const auto& [t, n] : counts->user) out += human_line("  #" + t + "  (" + std::to_string(n) + ")");
  out += "\nAuto tags:\n";
  for (const auto& [t, n] : counts->machine) out += human_line("  " + t + "  (" + std::to_string(n) + ")");
  (void)print_text(out);
  return {};
}

}  // namespace ombry
