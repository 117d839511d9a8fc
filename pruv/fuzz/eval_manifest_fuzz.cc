// Arbitrary bytes as an evaluation manifest.  Decoding never crashes; a
// failure is a message ending in " at line L column C" where line L exists in
// the text and C is at most that line's length, and a JSON syntax error is
// reported exactly as the reader reports it.  An accepted manifest agrees
// member by member with the generic JSON tree of the same text (no repeated
// key in any record, optional members empty when absent), holds only valid
// UTF-8, decodes the same way twice, and survives being written back as JSON
// and decoded again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "eval/eval.h"
#include "util/json.h"
#include "util/json_writer.h"
#include "util/utf8.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// True when `err` ends in " at line L column C" and that position exists in
// `text`: 1 <= L <= number of lines, C <= bytes of line L (line feed excluded).
bool well_positioned(std::string_view text, std::string_view err) {
  constexpr std::string_view kLine = " at line ";
  constexpr std::string_view kColumn = " column ";
  const std::size_t at = err.rfind(kLine);
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view rest = err.substr(at + kLine.size());
  auto number = [&rest](std::size_t& out) {
    if (rest.empty() || rest.front() < '0' || rest.front() > '9') return false;
    if (rest.size() > 1 && rest.front() == '0' && rest[1] >= '0' && rest[1] <= '9') return false;
    out = 0;
    std::size_t k = 0;
    while (k < rest.size() && rest[k] >= '0' && rest[k] <= '9') {
      if (out > 100'000'000) return false;
      out = out * 10 + static_cast<std::size_t>(rest[k] - '0');
      ++k;
    }
    rest.remove_prefix(k);
    return true;
  };
  std::size_t line = 0;
  std::size_t column = 0;
  if (!number(line)) return false;
  if (rest.substr(0, kColumn.size()) != kColumn) return false;
  rest.remove_prefix(kColumn.size());
  if (!number(column) || !rest.empty()) return false;
  if (line == 0) return false;
  std::size_t start = 0;
  for (std::size_t l = 1; l < line; ++l) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return false;
    start = nl + 1;
  }
  std::size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  return column <= end - start;
}

bool same_gold(const pruv::Gold& a, const pruv::Gold& b) {
  return a.primary == b.primary && a.any_of == b.any_of && a.labels == b.labels && a.ombry_tags == b.ombry_tags;
}

bool same(const pruv::Manifest& a, const pruv::Manifest& b) {
  if (a.items.size() != b.items.size()) return false;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    const pruv::ManifestItem& x = a.items[i];
    const pruv::ManifestItem& y = b.items[i];
    if (x.path != y.path || x.kind != y.kind || x.note != y.note || !same_gold(x.gold, y.gold)) return false;
  }
  return true;
}

// An object whose keys are all distinct.
bool distinct_keys(const pruv::json::Value& v) {
  if (!v.is_object()) return false;
  std::set<std::string_view> keys;
  for (const pruv::json::Member& m : v.members)
    if (!keys.insert(m.key).second) return false;
  return true;
}

bool string_member(const pruv::json::Value& obj, std::string_view key, const std::string& want) {
  const pruv::json::Value* v = obj.find(key);
  return v && v->is_string() && v->str == want;
}

// An optional list-of-strings member: absent means empty.
bool list_member(const pruv::json::Value& obj, std::string_view key, const std::vector<std::string>& want) {
  const pruv::json::Value* v = obj.find(key);
  if (!v) return want.empty();
  if (!v->is_array() || v->items.size() != want.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i)
    if (!v->items[i].is_string() || v->items[i].str != want[i]) return false;
  return true;
}

bool valid_strings(const std::vector<std::string>& list) {
  for (const std::string& s : list)
    if (!pruv::utf8::is_valid(s)) return false;
  return true;
}

void write_list(pruv::json::Writer& w, std::string_view key, const std::vector<std::string>& list) {
  w.key(key);
  w.begin_array();
  for (const std::string& s : list) w.string(s);
  w.end_array();
}

std::string write_manifest(const pruv::Manifest& m) {
  pruv::json::Writer w(true);
  w.begin_object();
  w.key("items");
  w.begin_array();
  for (const pruv::ManifestItem& item : m.items) {
    w.begin_object();
    if (item.note) w.field("note", *item.note);
    w.key("gold");
    w.begin_object();
    write_list(w, "ombry_tags", item.gold.ombry_tags);
    write_list(w, "labels", item.gold.labels);
    write_list(w, "any_of", item.gold.any_of);
    w.field("primary", item.gold.primary);
    w.end_object();
    w.field("kind", item.kind);
    w.field("path", item.path);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto m = pruv::parse_manifest(text);
  const auto again = pruv::parse_manifest(text);
  check(m.has_value() == again.has_value());

  if (!m) {
    check(again.error() == m.error());
    check(well_positioned(text, m.error()));
    // A syntax error in the first value is the reader's own message.
    auto prefix = pruv::json::parse_prefix(text);
    if (!prefix) check(prefix.error() == m.error());
    return 0;
  }
  check(same(*m, *again));

  // The whole text is one JSON value, and the records match its tree.
  auto doc = pruv::json::parse(text);
  check(doc.has_value());
  check(pruv::json::is_valid(text));
  const pruv::json::Value& root = doc->root;
  check(distinct_keys(root));
  const pruv::json::Value* items = root.find("items");
  check(items && items->is_array() && items->items.size() == m->items.size());
  for (std::size_t i = 0; i < m->items.size(); ++i) {
    const pruv::ManifestItem& item = m->items[i];
    const pruv::json::Value& obj = items->items[i];
    check(distinct_keys(obj));
    check(string_member(obj, "path", item.path));
    check(string_member(obj, "kind", item.kind));
    const pruv::json::Value* note = obj.find("note");
    check(note ? (item.note && note->is_string() && note->str == *item.note) : !item.note);
    const pruv::json::Value* gold = obj.find("gold");
    check(gold && distinct_keys(*gold));
    check(string_member(*gold, "primary", item.gold.primary));
    check(list_member(*gold, "any_of", item.gold.any_of));
    check(list_member(*gold, "labels", item.gold.labels));
    check(list_member(*gold, "ombry_tags", item.gold.ombry_tags));

    check(pruv::utf8::is_valid(item.path) && pruv::utf8::is_valid(item.kind));
    check(!item.note || pruv::utf8::is_valid(*item.note));
    check(pruv::utf8::is_valid(item.gold.primary) && valid_strings(item.gold.any_of) &&
          valid_strings(item.gold.labels) && valid_strings(item.gold.ombry_tags));

    const bool known = item.kind == "file" || item.kind == "image" || item.kind == "string";
    check(pruv::manifest_kind(item.kind).has_value() == known);
  }

  // Written back (other key order, pretty layout, every optional list
  // present) it decodes to the same manifest.
  const std::string written = write_manifest(*m);
  auto back = pruv::parse_manifest(written);
  check(back.has_value() && same(*m, *back));
  return 0;
}
