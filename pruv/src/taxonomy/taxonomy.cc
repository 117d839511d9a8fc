#include "taxonomy/taxonomy.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "taxonomy/config_file.h"
#include "util/json.h"

namespace pruv {

std::string_view builtin_taxonomy_text();  // generated from data/taxonomy.json

namespace {

using json::Decoder;
using json::Field;
using json::Result;
using json::Status;
using json::Value;
using config::decode_records;
using config::into;
using config::into_optional;

constexpr std::string_view kModalityNames[] = {"text", "image", "file", "any"};

Result<Category> decode_category(const Decoder& dec, const Value& v) {
  Category c;
  auto st = read_config_record(
      dec, v, "struct Category",
      {
          Field{"id", true, into(c.id, [&](const Value& x) { return dec.string(x); })},
          Field{"modality", true,
                [&](const Value& x) -> Status {
                  auto r = dec.variant(x, kModalityNames);
                  if (!r) return std::unexpected(std::move(r.error()));
                  c.modality = static_cast<Modality>(*r);
                  return {};
                }},
          Field{"threshold", true, into(c.threshold, [&](const Value& x) { return dec.f32(x); })},
          Field{"ombry_tags", false, into(c.ombry_tags, [&](const Value& x) { return dec.string_list(x); })},
          Field{"clip_prompts", false,
                into(c.clip_prompts, [&](const Value& x) { return dec.string_list(x); })},
          Field{"prototypes", false, into(c.prototypes, [&](const Value& x) { return dec.string_list(x); })},
      });
  if (!st) return std::unexpected(std::move(st.error()));
  return c;
}

Result<Label> decode_label(const Decoder& dec, const Value& v) {
  Label l;
  auto st = read_config_record(
      dec, v, "struct Label",
      {
          Field{"id", true, into(l.id, [&](const Value& x) { return dec.string(x); })},
          Field{"ombry_tags", false, into(l.ombry_tags, [&](const Value& x) { return dec.string_list(x); })},
      });
  if (!st) return std::unexpected(std::move(st.error()));
  return l;
}

Result<ImageTag> decode_image_tag(const Decoder& dec, const Value& v) {
  ImageTag t;
  auto st = read_config_record(
      dec, v, "struct ImageTag",
      {
          Field{"id", true, into(t.id, [&](const Value& x) { return dec.string(x); })},
          Field{"prompts", true, into(t.prompts, [&](const Value& x) { return dec.string_list(x); })},
      });
  if (!st) return std::unexpected(std::move(st.error()));
  return t;
}

Result<ImageTagBank> decode_image_tag_bank(const Decoder& dec, const Value& v) {
  ImageTagBank b;
  auto st = read_config_record(
      dec, v, "struct ImageTagBank",
      {
          Field{"threshold", true, into(b.threshold, [&](const Value& x) { return dec.f32(x); })},
          Field{"temperature", false, into(b.temperature, [&](const Value& x) { return dec.f32(x); })},
          Field{"background_prompts", true,
                into(b.background_prompts, [&](const Value& x) { return dec.string_list(x); })},
          Field{"tags", true,
                [&](const Value& x) { return decode_records(dec, x, b.tags, decode_image_tag); }},
      });
  if (!st) return std::unexpected(std::move(st.error()));
  return b;
}

Result<Taxonomy> decode_taxonomy(const Decoder& dec, const Value& v) {
  Taxonomy t;
  auto st = read_config_record(
      dec, v, "struct Taxonomy",
      {
          Field{"version", true, into(t.version, [&](const Value& x) { return dec.string(x); })},
          Field{"notes", false, into(t.notes, [&](const Value& x) { return dec.string(x); })},
          Field{"categories", true,
                [&](const Value& x) { return decode_records(dec, x, t.categories, decode_category); }},
          Field{"labels", false,
                [&](const Value& x) { return decode_records(dec, x, t.labels, decode_label); }},
          Field{"image_tags", false,
                into_optional(t.image_tags, [&](const Value& x) { return decode_image_tag_bank(dec, x); })},
      });
  if (!st) return std::unexpected(std::move(st.error()));
  return t;
}

}  // namespace

std::string_view modality_name(Modality m) {
  auto i = static_cast<std::size_t>(m);
  return i < std::size(kModalityNames) ? kModalityNames[i] : "any";
}

std::expected<Taxonomy, std::string> Taxonomy::parse(std::string_view text) {
  return json::decode_text<Taxonomy>(text, decode_taxonomy);
}

Taxonomy builtin_taxonomy() {
  auto t = Taxonomy::parse(builtin_taxonomy_text());
  if (!t) {
    // The embedded text is part of the build; failing to decode it is a
    // defect of the build, not of the user's data.
    std::fputs("embedded taxonomy.json is valid\n", stderr);
    std::abort();
  }
  return std::move(*t);
}

Taxonomy Taxonomy::load(const std::filesystem::path& models_dir) {
  std::filesystem::path path = models_dir / "taxonomy.json";
  if (std::optional<std::string> text = read_utf8_config(path)) {
    auto t = parse(*text);
    if (t) return std::move(*t);
    std::string line = "warning: ignoring invalid " + path.string() + ": " + t.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return builtin_taxonomy();
}

const Category* Taxonomy::find_category(std::string_view id) const {
  for (const Category& c : categories) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

const Label* Taxonomy::find_label(std::string_view id) const {
  for (const Label& l : labels) {
    if (l.id == id) return &l;
  }
  return nullptr;
}

}  // namespace pruv
