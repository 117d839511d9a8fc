#include "taxonomy/taxonomy.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "taxonomy/config_file.h"
#include "util/json.h"
#include "util/try.h"

namespace pruv {

std::string_view builtin_taxonomy_text();  // generated from data/taxonomy.json

namespace {

using json::decode_records;
using json::Decoder;
using json::Field;
using json::into_optional;
using json::Result;
using json::Status;
using json::Value;
using json::value_into;

constexpr std::string_view kModalityNames[] = {"text", "image", "file", "any"};

Result<Category> decode_category(const Decoder& dec, const Value& v) {
  Category c;
  auto st = json::read_object_strict(dec, v, "struct Category",
                                     {
                                         Field{"id", true, value_into(dec, c.id)},
                                         Field{"modality", true,
                                               [&](const Value& x) -> Status {
                                                 PRUV_TRY(std::size_t i, dec.variant(x, kModalityNames));
                                                 c.modality = static_cast<Modality>(i);
                                                 return {};
                                               }},
                                         Field{"threshold", true, value_into(dec, c.threshold)},
                                         Field{"ombry_tags", false, value_into(dec, c.ombry_tags)},
                                         Field{"clip_prompts", false, value_into(dec, c.clip_prompts)},
                                         Field{"prototypes", false, value_into(dec, c.prototypes)},
                                     });
  if (!st) return std::unexpected(std::move(st.error()));
  return c;
}

Result<Label> decode_label(const Decoder& dec, const Value& v) {
  Label l;
  auto st = json::read_object_strict(dec, v, "struct Label",
                                     {
                                         Field{"id", true, value_into(dec, l.id)},
                                         Field{"ombry_tags", false, value_into(dec, l.ombry_tags)},
                                     });
  if (!st) return std::unexpected(std::move(st.error()));
  return l;
}

Result<ImageTag> decode_image_tag(const Decoder& dec, const Value& v) {
  ImageTag t;
  auto st = json::read_object_strict(dec, v, "struct ImageTag",
                                     {
                                         Field{"id", true, value_into(dec, t.id)},
                                         Field{"prompts", true, value_into(dec, t.prompts)},
                                     });
  if (!st) return std::unexpected(std::move(st.error()));
  return t;
}

Result<ImageTagBank> decode_image_tag_bank(const Decoder& dec, const Value& v) {
  ImageTagBank b;
  auto st = json::read_object_strict(
      dec, v, "struct ImageTagBank",
      {
          Field{"threshold", true, value_into(dec, b.threshold)},
          Field{"temperature", false, value_into(dec, b.temperature)},
          Field{"background_prompts", true, value_into(dec, b.background_prompts)},
          Field{"tags", true, [&](const Value& x) { return decode_records(dec, x, b.tags, decode_image_tag); }},
      });
  if (!st) return std::unexpected(std::move(st.error()));
  return b;
}

Result<Taxonomy> decode_taxonomy(const Decoder& dec, const Value& v) {
  Taxonomy t;
  auto st = json::read_object_strict(
      dec, v, "struct Taxonomy",
      {
          Field{"version", true, value_into(dec, t.version)},
          Field{"notes", false, value_into(dec, t.notes)},
          Field{"categories", true,
                [&](const Value& x) { return decode_records(dec, x, t.categories, decode_category); }},
          Field{"labels", false, [&](const Value& x) { return decode_records(dec, x, t.labels, decode_label); }},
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
