/*
 * Converts rows of `ombrys` into VaultItem and turns items back into JSON and column text.
 * item_from_row reads the columns in kItemColumns order through Statement and decodes the tag and
 * attachment columns with a strict JSON parser. Text that does not read as a list leaves the list
 * empty and is kept in the matching *_unparsed field. One template per shape serves both JSON
 * flavours: ordered_json keeps declared key order and json sorts the keys. The encode_* functions
 * write compact column text and replace invalid UTF-8 instead of throwing.
 */
#include "app_db/item.h"

#include <set>
#include <type_traits>
#include <vector>

#include "app_db/vault.h"

namespace ombry {

using nlohmann::json;
using nlohmann::ordered_json;

// The order is binding: item_from_row reads uid as column 0 and the rest as columns 1 to 18 in
// exactly this sequence, ending with attachments.
const char* const kItemColumns =
    "r.uid, r.created_at, r.updated_at, r.kind, r.source, r.promoted, r.byte_size, r.device, "
    "r.mime, r.filename, r.blob_key, r.have_blob, r.tags, r.user_tags, r.title, r.note, "
    "r.content, r.preview, r.attachments";

namespace {

// Parses a whole text as JSON; a key written twice in one object is a
// failure.  Returns a discarded value on failure.
json parse_strict(const std::string& text) {
  // One key set per open object, pushed and popped with nesting. {"a":1,"b":{"a":2}} passes, but
  // {"a":1,"a":2} sets duplicate.
  std::vector<std::set<std::string>> keys;
  bool duplicate = false;
  json::parser_callback_t cb = [&](int, json::parse_event_t ev, json& parsed) {
    switch (ev) {
      case json::parse_event_t::object_start:
        keys.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case json::parse_event_t::key:
        if (!keys.empty() && parsed.is_string() && !keys.back().insert(parsed.get<std::string>()).second)
          duplicate = true;
        break;
      default:
        break;
    }
    // Returning true keeps every parsed value; the callback only watches keys.
    return true;
  };
  // With exceptions off, malformed text yields a discarded value. A clean parse that met a
  // duplicate key is turned into discarded below.
  json j = json::parse(text, cb, /*allow_exceptions=*/false);
  if (duplicate) return json(json::value_t::discarded);
  return j;
}

// Accepts unsigned numbers or signed integers of at least 0, so -1 and 1.5 are rejected.
bool is_size(const json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0); }

// Two shapes are accepted. One is an object with string id, string name, size and an optional mime
// that may be a string or null; other keys are ignored. The other is a 4-element array such as
// ["a1","x.png",null,42].
std::optional<Attachment> attachment_from_json(const json& v) {
  Attachment a;
  if (v.is_object()) {
    auto id = v.find("id");
    auto name = v.find("name");
    auto size = v.find("size");
    if (id == v.end() || !id->is_string()) return std::nullopt;
    if (name == v.end() || !name->is_string()) return std::nullopt;
    if (size == v.end() || !is_size(*size)) return std::nullopt;
    a.id = id->get<std::string>();
    a.name = name->get<std::string>();
    a.size = size->get<uint64_t>();
    if (auto mime = v.find("mime"); mime != v.end()) {
      if (mime->is_string())
        a.mime = mime->get<std::string>();
      else if (!mime->is_null())
        return std::nullopt;
    }
    return a;
  }
  if (v.is_array() && v.size() == 4) {
    if (!v[0].is_string() || !v[1].is_string() || !is_size(v[3])) return std::nullopt;
    if (!v[2].is_string() && !v[2].is_null()) return std::nullopt;
    a.id = v[0].get<std::string>();
    a.name = v[1].get<std::string>();
    if (v[2].is_string()) a.mime = v[2].get<std::string>();
    a.size = v[3].get<uint64_t>();
    return a;
  }
  return std::nullopt;
}

// Absent or empty text is a valid empty list. nullopt means unreadable, and a single non-string
// element makes the whole list unreadable.
std::optional<std::vector<std::string>> try_tag_list(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::vector<std::string>{};
  json j = parse_strict(*text);
  if (j.is_discarded() || !j.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(j.size());
  for (const auto& e : j) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<std::vector<Attachment>> try_attachments(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::vector<Attachment>{};
  json j = parse_strict(*text);
  if (j.is_discarded() || !j.is_array()) return std::nullopt;
  std::vector<Attachment> out;
  out.reserve(j.size());
  for (const auto& e : j) {
    auto a = attachment_from_json(e);
    if (!a) return std::nullopt;
    out.push_back(std::move(*a));
  }
  return out;
}

}  // namespace

// value_or erases the difference between unreadable and empty; tag_list_parses keeps it.
std::vector<std::string> parse_tag_list(const std::optional<std::string>& text) {
  return try_tag_list(text).value_or(std::vector<std::string>{});
}

std::vector<Attachment> parse_attachments(const std::optional<std::string>& text) {
  return try_attachments(text).value_or(std::vector<Attachment>{});
}

bool tag_list_parses(const std::optional<std::string>& text) { return try_tag_list(text).has_value(); }

bool attachments_parse(const std::optional<std::string>& text) { return try_attachments(text).has_value(); }

Result<VaultItem> item_from_row(const Statement& row) {
  VaultItem it;
  auto uid = row.text(0);
  if (!uid) return fail(uid.error());
  it.uid = std::move(*uid);

  // Columns 1 to 18 in the order of kItemColumns, each read as its field's
  // type; the first column that fails is reported.
  std::optional<Error> failed;
  // if constexpr picks Statement::integer for int64_t fields and opt_text for all others. Once a
  // read has failed, later ones are skipped, so the first bad column is the one reported.
  auto read = [&](int col, auto& dst) {
    if (failed) return;
    auto v = [&] {
      if constexpr (std::is_same_v<std::remove_reference_t<decltype(dst)>, int64_t>)
        return row.integer(col);
      else
        return row.opt_text(col);
    }();
    if (v)
      dst = std::move(*v);
    else
      failed = std::move(v.error());
  };
  // The comma fold evaluates left to right, so col++ numbers the arguments 1 to 18 in order. The
  // argument list below must match kItemColumns.
  auto read_columns = [&](auto&... dst) {
    int col = 1;
    (read(col++, dst), ...);
  };

  // Flags are read as integers and turned into bool later. Kind, source and the list columns are
  // read as optional text so that NULL can be given defaults.
  int64_t promoted = 0, have_blob = 0;
  std::optional<std::string> kind, source, tags, user_tags, attachments;
  read_columns(it.created_at, it.updated_at, kind, source, promoted, it.byte_size, it.device, it.mime, it.filename,
               it.blob_key, have_blob, tags, user_tags, it.title, it.note, it.content, it.preview, attachments);
  // The item is named: one damaged row fails every read that meets it.
  if (failed) return fail(std::move(*failed).context("ombry " + it.uid));

  // NULL kind or source falls back to the same defaults as VaultItem's initializers.
  it.kind = kind.value_or("string");
  it.source = source.value_or("clipboard");
  it.promoted = promoted != 0;
  it.have_blob = have_blob != 0;

  // A list column whose text does not read as a list stays empty and keeps
  // that text.
  auto list_col = [](const std::optional<std::string>& text, auto parse, auto& list,
                     std::optional<std::string>& unparsed) {
    // Absent or empty text gives an empty list and no unparsed text. Only unreadable text is
    // stored, raw, for save_item to write back.
    if (auto l = parse(text))
      list = std::move(*l);
    else
      unparsed = text;
  };
  list_col(tags, try_tag_list, it.tags, it.tags_unparsed);
  list_col(user_tags, try_tag_list, it.user_tags, it.user_tags_unparsed);
  list_col(attachments, try_attachments, it.attachments, it.attachments_unparsed);
  return it;
}

namespace {
// The JSON form of an attachment: in declared key order (ordered_json) or
// sorted (json).
template <class J>
J attachment_json(const Attachment& a) {
  // mime is left out when absent. ordered_json emits id, name, mime, size; json sorts the keys to
  // id, mime, name, size.
  J o;
  o["id"] = a.id;
  o["name"] = a.name;
  if (a.mime) o["mime"] = *a.mime;
  o["size"] = a.size;
  return o;
}
}  // namespace

ordered_json attachment_to_ordered_json(const Attachment& a) { return attachment_json<ordered_json>(a); }
json attachment_to_sorted_json(const Attachment& a) { return attachment_json<json>(a); }

ordered_json attachments_to_ordered_json(const std::vector<Attachment>& list) {
  ordered_json arr = ordered_json::array();
  for (const auto& a : list) arr.push_back(attachment_json<ordered_json>(a));
  return arr;
}

namespace {
template <class J>
J item_json(const VaultItem& it) {
  J o = J::object();
  // An optional field that is absent is left out.
  auto put = [&o](const char* key, const auto& value) {
    if constexpr (requires { value.has_value(); }) {
      if (value) o[key] = *value;
    } else {
      o[key] = value;
    }
  };
  put("uid", it.uid);
  put("created_at", it.created_at);
  put("updated_at", it.updated_at);
  put("kind", it.kind);
  put("source", it.source);
  put("promoted", it.promoted);
  put("byte_size", it.byte_size);
  put("device", it.device);
  put("mime", it.mime);
  put("filename", it.filename);
  put("blob_key", it.blob_key);
  put("have_blob", it.have_blob);
  put("tags", it.tags);
  put("user_tags", it.user_tags);
  put("title", it.title);
  put("note", it.note);
  put("content", it.content);
  put("preview", it.preview);
  if (!it.attachments.empty()) {
    J arr = J::array();
    for (const auto& a : it.attachments) arr.push_back(attachment_json<J>(a));
    o["attachments"] = std::move(arr);
  }
  return o;
}
}  // namespace

ordered_json item_to_ordered_json(const VaultItem& item) { return item_json<ordered_json>(item); }
json item_to_sorted_json(const VaultItem& item) { return item_json<json>(item); }

std::string encode_tag_list(const std::vector<std::string>& tags) {
  // Compact dump with no indentation. The replace handler turns invalid UTF-8, which rows may hold
  // as stored, into U+FFFD instead of throwing. For example, {"a","b"} gives ["a","b"].
  return json(tags).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string encode_attachments(const std::vector<Attachment>& list) {
  // Uses the ordered form, so column text keeps the id, name, mime, size key order.
  return attachments_to_ordered_json(list).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace ombry
