#pragma once
// Files in the models directory that keep what a model computed once (prompt
// embeddings, category centroids) for the next load.  Each is a compact JSON
// object that starts with "fingerprint" (of the inputs the model was run on)
// and "model" (the variant that ran), followed by the cache's own members.
// A cache is used only when both match the current load and its content
// fits; anything else is computed again and the file overwritten.
//
// Usage, for a cache struct with `fingerprint`, `model` and `dim` members:
//   std::string text = format_model_cache(fp, model, [&](json::Writer& w) { w.field_u64("dim", dim); });
//   parse_model_cache<DimCache>(text, "struct DimCache", [](const json::Decoder& dec, DimCache& c) {
//     return std::vector<json::Field>{{"dim", true, json::into(c.dim, [&dec](auto& v) { return dec.u64(v); })}};
//   });
//   if (std::optional<DimCache> c = load_model_cache(path, parse_dim_cache, fp, model, fits)) ...

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "util/json.h"
#include "util/json_writer.h"
#include "util/utf8.h"

namespace pruv {

// The compact text of a cache: "fingerprint", "model", then the members
// write_members(writer) adds.
template <class Fn>
std::string format_model_cache(std::string_view fingerprint, std::string_view model, Fn&& write_members) {
  json::Writer w(false);
  w.begin_object();
  w.field("fingerprint", fingerprint);
  w.field("model", model);
  write_members(w);
  w.end_object();
  return w.take();
}

// Decodes a cache of type Cache (with string members `fingerprint` and
// `model`) as json::read_object does, the record named `record` in errors:
// "fingerprint" and "model" are required, then the fields
// member_fields(decoder, cache) gives for the cache's own members.
template <class Cache, class Fn>
std::expected<Cache, std::string> parse_model_cache(std::string_view text, std::string_view record,
                                                    Fn&& member_fields) {
  return json::decode_text<Cache>(text, [&](const json::Decoder& dec, const json::Value& root) -> json::Result<Cache> {
    Cache c;
    std::vector<json::Field> fields{
        {"fingerprint", true, json::value_into(dec, c.fingerprint)},
        {"model", true, json::value_into(dec, c.model)},
    };
    for (json::Field& f : member_fields(dec, c)) fields.push_back(std::move(f));
    auto st = json::read_object(dec, root, record, fields);
    if (!st) return std::unexpected(st.error());
    return c;
  });
}

// The cache stored at `path` when the file reads, is UTF-8, parses, was made
// from `fingerprint` by `model` and fits(cache) holds; nothing otherwise.
template <class Cache, class Fits>
std::optional<Cache> load_model_cache(const std::filesystem::path& path,
                                      std::expected<Cache, std::string> (*parse)(std::string_view),
                                      std::string_view fingerprint, std::string_view model, Fits&& fits) {
  std::optional<std::string> text = files::read_cache(path);
  if (!text || !utf8::is_valid(*text)) return std::nullopt;
  std::expected<Cache, std::string> cache = parse(*text);
  if (!cache || cache->fingerprint != fingerprint || cache->model != model || !fits(*cache)) return std::nullopt;
  return std::move(*cache);
}

}  // namespace pruv
