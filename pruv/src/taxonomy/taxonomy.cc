/*
 * Decodes taxonomy JSON into Category, Label and image-tag records through strict per-record
 * decoders built bottom-up. decode_taxonomy feeds decode_category and decode_label to records_into
 * and wraps decode_image_tag_bank, which decodes its tags with decode_image_tag. Taxonomy::load
 * reads "taxonomy.json" through read_utf8_config and falls back to the built-in text when the file
 * is unusable. builtin_taxonomy aborts the process if the embedded text fails to decode. Category
 * and label lookups are linear scans that return the first match.
 */
#include "taxonomy/taxonomy.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "taxonomy/config_file.h"
#include "util/json.h"
#include "util/try.h"
#include "util/utf8.h"

namespace pruv {

std::string_view builtin_taxonomy_text();  // generated from data/taxonomy.json

namespace {

using json::Decoder;
using json::Field;
using json::Fields;
using json::Result;
using json::Status;
using json::Value;
using json::value_into;

// The position in this list is cast straight to Modality, so the order must follow the enum:
// "text" gives 0, which is Text.
constexpr std::string_view kModalityNames[] = {"text", "image", "file", "any"};

Result<Category> decode_category(const Decoder& dec, const Value& v) {
  return json::decode_record_strict<Category>(dec, v, "struct Category", [&](Category& c) -> Fields {
    // id, modality and threshold are required; the three string lists are optional and stay empty
    // when absent.
    return {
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
    };
  });
}

Result<Label> decode_label(const Decoder& dec, const Value& v) {
  return json::decode_record_strict<Label>(dec, v, "struct Label", [&](Label& l) -> Fields {
    return {Field{"id", true, value_into(dec, l.id)}, Field{"ombry_tags", false, value_into(dec, l.ombry_tags)}};
  });
}

Result<ImageTag> decode_image_tag(const Decoder& dec, const Value& v) {
  return json::decode_record_strict<ImageTag>(dec, v, "struct ImageTag", [&](ImageTag& t) -> Fields {
    return {Field{"id", true, value_into(dec, t.id)}, Field{"prompts", true, value_into(dec, t.prompts)}};
  });
}

// temperature is optional and keeps the default of 10 from ImageTagBank when absent; the other
// three keys are required.
Result<ImageTagBank> decode_image_tag_bank(const Decoder& dec, const Value& v) {
  return json::decode_record_strict<ImageTagBank>(dec, v, "struct ImageTagBank", [&](ImageTagBank& b) -> Fields {
    return {
        Field{"threshold", true, value_into(dec, b.threshold)},
        Field{"temperature", false, value_into(dec, b.temperature)},
        Field{"background_prompts", true, value_into(dec, b.background_prompts)},
        Field{"tags", true, json::records_into(dec, b.tags, decode_image_tag)},
    };
  });
}

// Only version and categories are required. labels stays empty and image_tags stays nullopt when
// their keys are missing.
Result<Taxonomy> decode_taxonomy(const Decoder& dec, const Value& v) {
  return json::decode_record_strict<Taxonomy>(dec, v, "struct Taxonomy", [&](Taxonomy& t) -> Fields {
    return {
        Field{"version", true, value_into(dec, t.version)},
        Field{"notes", false, value_into(dec, t.notes)},
        Field{"categories", true, json::records_into(dec, t.categories, decode_category)},
        Field{"labels", false, json::records_into(dec, t.labels, decode_label)},
        Field{"image_tags", false,
              json::into_optional(t.image_tags, [&](const Value& x) { return decode_image_tag_bank(dec, x); })},
    };
  });
}

}  // namespace

std::string_view modality_name(Modality m) {
  auto i = static_cast<std::size_t>(m);
  // Any value outside the four names maps to "any".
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
    // Ends the process, so callers never see a failed built-in taxonomy.
    std::abort();
  }
  return std::move(*t);
}

// A missing or unreadable file skips straight to the fallback with no message; only text that
// fails to decode prints a warning.
Taxonomy Taxonomy::load(const std::filesystem::path& models_dir) {
  std::filesystem::path path = models_dir / "taxonomy.json";
  if (std::optional<std::string> text = read_utf8_config(path)) {
    auto t = parse(*text);
    if (t) return std::move(*t);
    std::string line = "warning: ignoring invalid " + utf8::visible_controls(path.string() + ": " + t.error()) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return builtin_taxonomy();
}

// When ids repeat, the later entries with the same id are never found.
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
