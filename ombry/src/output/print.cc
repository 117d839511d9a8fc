/*
 * Renders JSON values, item listings and single human lines for standard output, and message lines
 * for standard error. Every human-facing string passes through human_line, which escapes control
 * characters with utf8::visible_controls. JSON is serialized with the replace error handler, so
 * invalid UTF-8 cannot make a printer throw. The printers that return void drop their write
 * errors; run_main's finish_stdout reports those at the end of the command. format_items picks the
 * layout for each output mode, and print_items only writes what it returns.
 */
#include "output/print.h"

#include <cstdint>

#include "platform/platform.h"
#include "util/utf8.h"

namespace ombry {

using nlohmann::json;
using nlohmann::ordered_json;

std::string pretty_json(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

std::string pretty_json(const ordered_json& value) {
  return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

// The single-line form, one value per NDJSON line.
std::string compact_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

Result<> print_text(std::string_view text) { return platform::write_stdout(text); }

std::string human_line(std::string_view text) { return utf8::visible_controls(text) + "\n"; }

Result<> print_line(std::string_view text) { return print_text(human_line(text)); }

std::string message_line(std::string_view prefix, std::string_view text) {
  return std::string(prefix) + human_line(text);
}

void write_message(std::string_view prefix, std::string_view text) {
  (void)platform::write_stderr(message_line(prefix, text));
}

void dry_run_notice(OutputMode mode, std::string_view message) {
  // Only the Human and Quiet modes get the notice.
  if (!is_json_mode(mode)) write_message("[dry-run] would ", message);
}

// A failed write is dropped here and reported later by finish_stdout.
void print_json(const json& value) { (void)print_text(pretty_json(value) + "\n"); }
void print_json(const ordered_json& value) { (void)print_text(pretty_json(value) + "\n"); }

void print_item_json(const VaultItem& item) { print_json(item_to_ordered_json(item)); }

// Integer division rounds down: 7 gives "now", 125 gives "2m", 7200 gives "2h" and 90000 gives
// "1d". Negative ages also give "now".
std::string format_age(int64_t a) {
  if (a < 8) return "now";
  if (a < 60) return std::to_string(a) + "s";
  if (a < 3600) return std::to_string(a / 60) + "m";
  if (a < 86400) return std::to_string(a / 3600) + "h";
  return std::to_string(a / 86400) + "d";
}

std::string item_headline(const VaultItem& item) {
  const std::optional<std::string>* src = nullptr;
  for (const auto* f : {&item.title, &item.preview, &item.filename, &item.content}) {
    // The first field that is present wins, even when it is empty: a title of "" yields an empty
    // headline, not the preview.
    if (*f) {
      src = f;
      break;
    }
  }
  if (!src) return "(untitled)";
  std::string_view text = **src;
  size_t lf = text.find('\n');
  if (lf != std::string_view::npos) {
    text = text.substr(0, lf);
    // A CRLF line ending loses its carriage return too, so "Hi\r\nthere" gives "Hi".
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  }
  return std::string(utf8::take_chars(text, 72));
}

void visible_machine_tags(std::vector<std::string>& list, const std::vector<std::string>& tags) {
  for (const auto& t : tags)
    if (t != "secret") list.push_back(t);
}

std::string item_line(const VaultItem& item, int64_t now, std::string_view short_id) {
  // Titles, previews and tags come from other devices: their control
  // characters are shown, never sent to the terminal.
  using utf8::visible_controls;
  // A space stands in for the star on items that are not promoted, so the columns stay aligned.
  std::string line = item.promoted ? "\u2605" : " ";
  line += ' ';
  line += visible_controls(short_id.empty() ? utf8::take_chars(item.uid, 8) : short_id);
  line += "  ";
  // Saturating difference: a corrupt timestamp must not overflow.
  int64_t age;
  // For example, a created_at far below zero makes now - created_at overflow; since created_at is
  // not greater than now, age becomes INT64_MAX and prints in days.
  if (__builtin_sub_overflow(now, item.created_at, &age)) age = item.created_at > now ? -1 : INT64_MAX;
  // The age column is padded to five columns by utf8::pad, and the kind column to six, so the
  // headlines line up.
  line += utf8::pad(format_age(age), 5, true);
  line += "  ";
  line += utf8::pad(visible_controls(item.kind), 6, false);
  line += "  ";
  line += visible_controls(item_headline(item));
  // User tags come first, then the machine tags other than "secret": user ["a"] with machine
  // ["secret","x"] gives "  #a #x".
  std::vector<std::string> shown = item.user_tags;
  visible_machine_tags(shown, item.tags);
  if (!shown.empty()) {
    line += "  #";
    for (size_t i = 0; i < shown.size(); ++i) {
      if (i) line += " #";
      line += visible_controls(shown[i]);
    }
  }
  return line;
}

std::string format_items(OutputMode mode, const std::vector<VaultItem>& items, int64_t now,
                         const std::vector<std::string>& short_ids) {
  std::string out;
  switch (mode) {
    case OutputMode::Json: {
      // "count" sorts before "items", so the sorted object has the key order
      // the listing wants.
      json o;
      o["count"] = items.size();
      json arr = json::array();
      for (const auto& it : items) arr.push_back(item_to_sorted_json(it));
      o["items"] = std::move(arr);
      out = pretty_json(o) + "\n";
      break;
    }
    case OutputMode::Ndjson:
      for (const auto& it : items) out += compact_json(item_to_sorted_json(it)) + "\n";
      break;
    case OutputMode::Quiet:
      for (const auto& it : items) out += human_line(it.uid);
      break;
    case OutputMode::Human:
      // Only Human mode prints a placeholder for no items. Json gives {"count": 0, "items": []},
      // while Ndjson and Quiet give nothing.
      if (items.empty()) return "(no matches)\n";
      for (size_t i = 0; i < items.size(); ++i)
        out += item_line(items[i], now, i < short_ids.size() ? short_ids[i] : "") + "\n";
      break;
  }
  return out;
}

void print_items(OutputMode mode, const std::vector<VaultItem>& items, int64_t now,
                 const std::vector<std::string>& short_ids) {
  (void)print_text(format_items(mode, items, now, short_ids));
}

}  // namespace ombry
