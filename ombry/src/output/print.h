// Shared printers: JSON values, single items and item listings in the four
// output modes, on standard output; and the messages on standard error.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app_db/item.h"
#include "output/context.h"
#include "util/error.h"

namespace ombry {

// Pretty JSON (two-space indent, UTF-8 kept) and a line feed.
void print_json(const nlohmann::json& value);
void print_json(const nlohmann::ordered_json& value);
// The item's declared-order form, pretty, and a line feed.
void print_item_json(const VaultItem& item);
// A result list of list/search in the given mode.  short_ids, when given,
// holds the uid shown on each human line (else its first 8 characters).
void print_items(OutputMode mode, const std::vector<VaultItem>& items, int64_t now,
                 const std::vector<std::string>& short_ids = {});

// Same printers as text (for tests and for callers that want the bytes).
std::string pretty_json(const nlohmann::json& value);
std::string pretty_json(const nlohmann::ordered_json& value);
std::string compact_json(const nlohmann::json& value);
std::string format_items(OutputMode mode, const std::vector<VaultItem>& items, int64_t now,
                         const std::vector<std::string>& short_ids = {});
// One human list line (without the line feed), control characters shown as
// escapes; short_id is the uid shown (empty: its first 8 characters).
std::string item_line(const VaultItem& item, int64_t now, std::string_view short_id = {});
// The age text of a list line: now, 8s, 5m, 3h, 2d.
std::string format_age(int64_t seconds);

// First line of the first present of title, preview, filename, content (or
// "(untitled)"), cut to 72 characters.
std::string item_headline(const VaultItem& item);
// Appends every machine tag except exactly "secret".
void visible_machine_tags(std::vector<std::string>& list, const std::vector<std::string>& tags);

// A human-readable line: the text with control characters, bidirectional
// controls and invalid UTF-8 shown as escapes (utf8::visible_controls: a
// uid, tag, title or path from elsewhere, or an argument echoed back, never
// reaches the terminal as a control sequence) and a line feed.
std::string human_line(std::string_view text);
// human_line(text) on standard output: every line a command prints for a
// person goes through it (the listings and the detail view escape their
// fields with the same function).  JSON output is never passed through it.
Result<> print_line(std::string_view text);
// A message line for standard error: the prefix and human_line(text).
std::string message_line(std::string_view prefix, std::string_view text);
// Writes message_line(prefix, text) to standard error; every message ombry
// writes there goes through it (or, as JSON, keeps JSON's own escapes).
void write_message(std::string_view prefix, std::string_view text);
// "[dry-run] would {message}" on standard error in the human and quiet modes.
void dry_run_notice(OutputMode mode, std::string_view message);

// Writes text to standard output; failures are reported by the printers
// above as nothing (they never fail), here as an error.
Result<> print_text(std::string_view text);

}  // namespace ombry
