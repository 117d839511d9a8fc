#pragma once
// Reading of the JSON configuration files beside the models
// ("taxonomy.json", "user-rules.json").

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"

namespace pruv {

// The whole file as text, or nothing when it is missing, unreadable, not a
// regular file, larger than 64 MiB, or not valid UTF-8.
std::optional<std::string> read_utf8_config(const std::filesystem::path& path);

// Reads one record of a configuration file from an object, as
// json::read_object does, except that every key repeated within the object
// is an error ("duplicate field `k`"), a key the record does not name
// included.  The value of such a key is still skipped whatever it holds.
json::Status read_config_record(const json::Decoder& dec, const json::Value& v,
                                std::string_view expected, std::initializer_list<json::Field> fields);

// Field readers shared by the configuration records.
namespace config {

// Stores the decoded value of a getter (Value -> json::Result<T>) into `out`.
template <class T, class Getter>
auto into(T& out, Getter get) {
  return [&out, get](const json::Value& v) -> json::Status {
    auto r = get(v);
    if (!r) return std::unexpected(std::move(r.error()));
    out = std::move(*r);
    return {};
  };
}

// into() with the decoder's reading for the type of `out`: a string, a list
// of strings or an f32.
inline auto value_into(const json::Decoder& dec, std::string& out) {
  return into(out, [&dec](const json::Value& v) { return dec.string(v); });
}
inline auto value_into(const json::Decoder& dec, std::vector<std::string>& out) {
  return into(out, [&dec](const json::Value& v) { return dec.string_list(v); });
}
inline auto value_into(const json::Decoder& dec, float& out) {
  return into(out, [&dec](const json::Value& v) { return dec.f32(v); });
}

// As into(), for an optional member: null empties `out`.
template <class T, class Getter>
auto into_optional(std::optional<T>& out, Getter get) {
  return [&out, get](const json::Value& v) -> json::Status {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    auto r = get(v);
    if (!r) return std::unexpected(std::move(r.error()));
    out = std::move(*r);
    return {};
  };
}

// Decodes a JSON array whose elements are records of one type; `out` is
// replaced only when every element decodes.
template <class T, class Fn>
json::Status decode_records(const json::Decoder& dec, const json::Value& v, std::vector<T>& out,
                            Fn decode_one) {
  std::vector<T> items;
  auto st = dec.list(v, [&](const json::Value& x) -> json::Status {
    auto r = decode_one(dec, x);
    if (!r) return std::unexpected(std::move(r.error()));
    items.push_back(std::move(*r));
    return {};
  });
  if (!st) return st;
  out = std::move(items);
  return {};
}

}  // namespace config

}  // namespace pruv
