#pragma once
// The per-item result of classification and its JSON text.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fusion/fusion.h"
#include "pii/entity.h"
#include "util/json_writer.h"

namespace pruv {

// How an item was handed over.  Auto is accepted only when reading a path
// and is resolved to Image or File before the item is built.
enum class SourceKind : std::uint8_t {
  String,
  Textblob,
  Image,
  File,
  Auto,
};

// "string", "textblob", "image", "file" ("auto" for Auto).
std::string_view source_kind_name(SourceKind k);

// A vector attached to a record.
struct Embedding {
  std::string model;
  std::size_t dim = 0;
  std::string ref;  // "vec:" + BLAKE3 hex of the little-endian f32 bytes
  std::optional<std::vector<float>> vector;
  std::optional<std::vector<std::vector<float>>> chunks;

  // dim = vector length, ref over the whole vector; the vector is kept only
  // when `include` is true; no chunks.
  static Embedding make(std::string_view model, std::span<const float> vector, bool include);
  // As make(); the chunks are kept only when `include` is true and there is
  // at least one.
  static Embedding with_chunks(std::string_view model, std::span<const float> vector,
                               std::vector<std::vector<float>> chunks, bool include);

  friend bool operator==(const Embedding&, const Embedding&) = default;
};

// "vec:" followed by the BLAKE3 hex digest of the vector's little-endian bytes.
std::string vector_ref(std::span<const float> vector);

struct Embeddings {
  std::optional<Embedding> text;
  std::optional<Embedding> image;

  friend bool operator==(const Embeddings&, const Embeddings&) = default;
};

struct TimingMs {
  std::uint64_t stage_a = 0;
  std::uint64_t extract = 0;
  std::uint64_t ocr = 0;
  std::uint64_t stage_b = 0;
  std::uint64_t enrichment = 0;
  std::uint64_t total = 0;

  friend bool operator==(const TimingMs&, const TimingMs&) = default;
};

using ModelVersions = std::map<std::string, std::string>;

inline constexpr std::string_view SCHEMA_VERSION = "pruv/0.1";

struct ClassificationRecord {
  std::string item_id;
  std::string schema_version{SCHEMA_VERSION};
  SourceKind source_kind = SourceKind::String;
  std::optional<std::string> mime;
  CategoryDecision category;
  std::vector<std::string> labels;
  std::vector<std::string> ombry_tags;
  std::optional<std::string> extracted_text;
  std::optional<std::string> caption;
  std::string preview;
  std::vector<Entity> entities;
  Embeddings embeddings;
  std::vector<Provenance> provenance;
  ModelVersions model_versions;
  TimingMs timing_ms;
  std::string created_at;

  // The record's JSON text, compact or pretty, without a trailing line feed.
  std::string to_json(bool compact) const;
};

// Writes one embedding as the value of `key` in the writer's current object.
void write_embedding_json(json::Writer& w, std::string_view key, const Embedding& e);

// Writes `items` as an array of strings, the value of `key`.
void write_string_array(json::Writer& w, std::string_view key, std::span<const std::string> items);

// Writes `items` as an array of objects, the value of `key`; write_members(item)
// writes the members of each item's object.
template <class Range, class Fn>
void write_object_array(json::Writer& w, std::string_view key, const Range& items, Fn&& write_members) {
  w.key(key);
  w.begin_array();
  for (const auto& item : items) {
    w.begin_object();
    write_members(item);
    w.end_object();
  }
  w.end_array();
}

}  // namespace pruv
