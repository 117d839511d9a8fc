/*
 * Turns a ClassificationRecord into JSON text through json::Writer, and builds the Embedding
 * values a record carries. Embedding::make hashes the vector into a ref with vector_ref and keeps
 * the floats themselves only on request; with_chunks adds the chunk vectors on top of make.
 * to_json writes the members in a fixed order through the shared write_string_array,
 * write_embedding_json and write_object_array helpers. Absent optional members are left out rather
 * than written as null, and every timing other than stage_a and total is left out when it is zero.
 */
#include "pipeline/record.h"

#include <bit>
#include <cstring>

#include "util/blake3.h"
#include "util/enum_names.h"

namespace pruv {

std::string_view source_kind_name(SourceKind k) {
  static constexpr EnumName<SourceKind> kNames[] = {
      {SourceKind::String, "string"}, {SourceKind::Textblob, "textblob"}, {SourceKind::Image, "image"},
      {SourceKind::File, "file"},     {SourceKind::Auto, "auto"},
  };
  // The table lists all five SourceKind values; "file" is the fallback name handed to enum_name.
  return enum_name(kNames, k, "file");
}

std::string vector_ref(std::span<const float> vector) {
  blake3::Hasher h;
  // The ref is defined over little-endian bytes but hashes the floats as they lie in memory, so a
  // build on any other byte order is stopped here.
  static_assert(std::endian::native == std::endian::little, "vector refs hash little-endian bytes");
  // An empty vector adds no bytes, so its ref is the digest of no input; the data pointer of an
  // empty span may be null.
  if (!vector.empty()) h.update(vector.data(), vector.size_bytes());
  return "vec:" + h.finalize_hex();
}

Embedding Embedding::make(std::string_view model, std::span<const float> vector, bool include) {
  Embedding e;
  e.model = std::string(model);
  // dim and ref describe the whole vector even when include is false, so a record without the
  // floats still tells their length and identity.
  e.dim = vector.size();
  e.ref = vector_ref(vector);
  if (include) e.vector = std::vector<float>(vector.begin(), vector.end());
  return e;
}

Embedding Embedding::with_chunks(std::string_view model, std::span<const float> vector,
                                 std::vector<std::vector<float>> chunks, bool include) {
  Embedding e = make(model, vector, include);
  // An empty chunk list leaves chunks absent, so the JSON has no "chunks" key rather than an empty
  // array.
  if (include && !chunks.empty()) e.chunks = std::move(chunks);
  return e;
}

namespace {

// Writes one flat array of floats; used for the vector and for each chunk.
void write_f32_array(json::Writer& w, std::span<const float> v) {
  w.begin_array();
  for (float x : v) w.f32(x);
  w.end_array();
}

}  // namespace

void write_string_array(json::Writer& w, std::string_view key, std::span<const std::string> items) {
  w.key(key);
  w.begin_array();
  for (const std::string& s : items) w.string(s);
  w.end_array();
}

void write_embedding_json(json::Writer& w, std::string_view key, const Embedding& e) {
  w.key(key);
  w.begin_object();
  w.field("model", e.model);
  w.field_u64("dim", e.dim);
  w.field("ref", e.ref);
  // The vector and chunks appear only when they were kept, so a record built with include false
  // carries only model, dim and ref.
  if (e.vector) {
    w.key("vector");
    write_f32_array(w, *e.vector);
  }
  if (e.chunks) {
    w.key("chunks");
    w.begin_array();
    for (const auto& c : *e.chunks) write_f32_array(w, c);
    w.end_array();
  }
  w.end_object();
}

std::string ClassificationRecord::to_json(bool compact) const {
  json::Writer w(!compact);
  w.begin_object();
  w.field("item_id", item_id);
  w.field("schema_version", schema_version);
  w.field("source_kind", source_kind_name(source_kind));
  // With no mime the key is left out entirely, not written as null.
  if (mime) w.field("mime", *mime);

  w.key("category");
  w.begin_object();
  w.field("primary", category.primary);
  w.key("scores");
  w.begin_object();
  for (const auto& [k, v] : category.scores) w.field_f32(k, v);
  w.end_object();
  w.field_f32("confidence", category.confidence);
  w.field("needs_review", category.needs_review);
  w.end_object();

  write_string_array(w, "labels", labels);
  write_string_array(w, "ombry_tags", ombry_tags);
  if (extracted_text) w.field("extracted_text", *extracted_text);
  if (caption) w.field("caption", *caption);
  w.field("preview", preview);

  // Each entity's span becomes a two-element [start, end] array; only the masked value is written,
  // never the raw text.
  write_object_array(w, "entities", entities, [&w](const Entity& e) {
    w.field("type", entity_type_name(e.type));
    w.key("span");
    w.begin_array();
    w.u64(e.start);
    w.u64(e.end);
    w.end_array();
    w.field("value_masked", e.value_masked);
  });

  w.key("embeddings");
  w.begin_object();
  if (embeddings.text) write_embedding_json(w, "text", *embeddings.text);
  if (embeddings.image) write_embedding_json(w, "image", *embeddings.image);
  w.end_object();

  write_object_array(w, "provenance", provenance, [&w](const Provenance& p) {
    w.field("stage", stage_name(p.stage));
    w.field("signal", p.signal);
    w.field_f32("score", p.score);
  });

  w.key("model_versions");
  w.begin_object();
  // model_versions is a std::map, so its keys come out sorted and the output does not depend on
  // the order in which stages were recorded.
  for (const auto& [k, v] : model_versions) w.field(k, v);
  w.end_object();

  w.key("timing_ms");
  w.begin_object();
  w.field_u64("stage_a", timing_ms.stage_a);
  // A stage that did not run leaves its time at 0 and so gets no key; stage_a and total are always
  // written, even when 0.
  if (timing_ms.extract) w.field_u64("extract", timing_ms.extract);
  if (timing_ms.ocr) w.field_u64("ocr", timing_ms.ocr);
  if (timing_ms.stage_b) w.field_u64("stage_b", timing_ms.stage_b);
  if (timing_ms.enrichment) w.field_u64("enrichment", timing_ms.enrichment);
  w.field_u64("total", timing_ms.total);
  w.end_object();

  w.field("created_at", created_at);
  w.end_object();
  return w.take();
}

}  // namespace pruv
