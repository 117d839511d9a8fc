/*
 * Loads and applies user tagging rules. The JSON text is decoded strictly into raw rules, and each
 * raw rule is checked and compiled into a UserRule, with problems collected as warnings instead of
 * errors. load_user_rules chains reading, decoding and compiling. apply_user_rules then runs the
 * compiled rules over a text in their file order.
 */
#include "rules/user_rules.h"

#include <algorithm>
#include <utility>

#include "regex/regex.h"
#include "taxonomy/config_file.h"
#include "taxonomy/tags.h"
#include "taxonomy/taxonomy.h"
#include "util/json.h"

namespace pruv {
namespace {

using json::Decoder;
using json::Field;
using json::Fields;
using json::Result;
using json::Value;
using json::value_into;

Result<RawRule> decode_raw_rule(const Decoder& dec, const Value& v) {
  return json::decode_record_strict<RawRule>(dec, v, "struct RawRule", [&](RawRule& r) -> Fields {
    return {
        Field{"name", true, value_into(dec, r.name)},
        Field{"match", true, value_into(dec, r.match)},
        Field{"tags", false, value_into(dec, r.tags)},
        Field{"category", false, json::into_optional(r.category, [&](const Value& x) { return dec.string(x); })},
        Field{"confidence", false, value_into(dec, r.confidence)},
    };
  });
}

Result<RuleFile> decode_rule_file(const Decoder& dec, const Value& v) {
  return json::decode_record_strict<RuleFile>(dec, v, "struct RuleFile", [&](RuleFile& f) -> Fields {
    return {Field{"rules", false, json::records_into(dec, f.rules, decode_raw_rule)}};
  });
}

float clamp_confidence(float c) {
  // NaN fails c >= 0 and so becomes 0, e.g. 1.2 gives 0.94, -0.3 gives 0 and 0.5 stays 0.5.
  if (!(c >= 0.0f)) return 0.0f;  // negative, and NaN, become 0
  return std::min(c, MAX_USER_RULE_CONFIDENCE);
}

}  // namespace

// A rule only asks whether its pattern matches anywhere, which the regex
// layer answers exactly in time linear in the text, however the pattern nests
// or counts its repetitions (a pattern whose repetition counts multiply it
// past the state limit is refused at load).
bool UserRule::matches(std::string_view text) const { return pattern && pattern->matches_anywhere(text); }

std::filesystem::path user_rules_path(const std::filesystem::path& models_dir) {
  return models_dir / "user-rules.json";
}

std::expected<RuleFile, std::string> parse_rule_file(std::string_view text) {
  return json::decode_text<RuleFile>(text, decode_rule_file);
}

LoadedRules compile_user_rules(const RuleFile& file, const Taxonomy& taxonomy) {
  LoadedRules out;
  for (const RawRule& raw : file.rules) {
    // The length limit is checked first, so an over-long pattern is never handed to
    // Regex::compile.
    if (raw.match.size() > MAX_RULE_PATTERN_BYTES) {
      out.warnings.push_back("user rule '" + raw.name + "' ignored: pattern too long");
      continue;
    }
    auto compiled = Regex::compile(raw.match);
    if (!compiled) {
      out.warnings.push_back("user rule '" + raw.name + "' ignored: " + compiled.error());
      continue;
    }
    UserRule rule;
    rule.name = raw.name;
    // An unknown category drops only the vote, e.g. a rule with an unknown category and no tags
    // earns two warnings and is then ignored.
    if (raw.category) {
      if (taxonomy.has_category(*raw.category)) {
        rule.category = raw.category;
      } else {
        out.warnings.push_back("user rule '" + raw.name + "': unknown category '" + *raw.category +
                               "' dropped (tags kept)");
      }
    }
    rule.tags = normalize_rule_tags(raw.tags);
    if (rule.tags.empty() && !rule.category) {
      out.warnings.push_back("user rule '" + raw.name + "' ignored: no tags or category");
      continue;
    }
    rule.confidence = clamp_confidence(raw.confidence);
    // The compiled regex is shared, so copies of a UserRule use one pattern.
    rule.pattern = std::make_shared<const Regex>(std::move(*compiled));
    out.rules.push_back(std::move(rule));
  }
  return out;
}

LoadedRules load_user_rules(const std::filesystem::path& models_dir, const Taxonomy& taxonomy) {
  std::optional<std::string> text = read_utf8_config(user_rules_path(models_dir));
  if (!text) return {};
  auto file = parse_rule_file(*text);
  if (!file) {
    LoadedRules out;
    out.warnings.push_back("user-rules.json ignored: " + file.error());
    return out;
  }
  return compile_user_rules(*file, taxonomy);
}

AppliedRules apply_user_rules(const std::vector<UserRule>& rules, std::string_view text) {
  AppliedRules out;
  for (const UserRule& rule : rules) {
    // Tags merge in rule order. Each matching rule with a category adds its own vote at its
    // clamped confidence, so two rules naming one category give two signals.
    if (!rule.matches(text)) continue;
    for (const std::string& t : rule.tags) push_unique(out.tags, t);
    if (rule.category) {
      out.signals.emplace_back(*rule.category, rule.confidence, Stage::AText, "user-rule:" + rule.name);
    }
  }
  return out;
}

}  // namespace pruv
