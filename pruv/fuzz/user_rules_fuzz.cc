// Arbitrary bytes as a "user-rules.json": decoding either fails with a
// positioned error or gives rules whose compilation keeps every promise of a
// loaded rule, and applying them to a text gives duplicate-free tags and one
// capped A-text vote per matching rule with a category.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "rules/user_rules.h"
#include "taxonomy/tags.h"
#include "taxonomy/taxonomy.h"

namespace {

void check_applied(const std::vector<pruv::UserRule>& rules, std::string_view text) {
  const pruv::AppliedRules applied = pruv::apply_user_rules(rules, text);
  std::vector<std::string> seen;
  for (const std::string& t : applied.tags) {
    if (t.empty() || std::find(seen.begin(), seen.end(), t) != seen.end()) std::abort();
    seen.push_back(t);
  }
  std::size_t voters = 0;
  for (const pruv::UserRule& r : rules) {
    if (r.category && r.matches(text)) ++voters;
  }
  if (applied.signals.size() != voters) std::abort();
  for (const pruv::Signal& s : applied.signals) {
    if (s.stage != pruv::Stage::AText || !s.reason.starts_with("user-rule:")) std::abort();
    if (!(s.score >= 0.0f && s.score <= pruv::MAX_USER_RULE_CONFIDENCE)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const pruv::Taxonomy taxonomy = pruv::builtin_taxonomy();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = pruv::parse_rule_file(text);
  if (!file) {
    if (file.error().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  const pruv::LoadedRules loaded = pruv::compile_user_rules(*file, taxonomy);
  // Every raw rule is either kept or named by at least one warning.
  if (loaded.rules.size() > file->rules.size()) std::abort();
  if (loaded.rules.size() + loaded.warnings.size() < file->rules.size()) std::abort();
  for (const pruv::UserRule& r : loaded.rules) {
    if (!r.pattern) std::abort();
    if (r.tags.empty() && !r.category) std::abort();
    if (r.category && !taxonomy.has_category(*r.category)) std::abort();
    if (!(r.confidence >= 0.0f && r.confidence <= pruv::MAX_USER_RULE_CONFIDENCE)) std::abort();
    for (const std::string& t : r.tags) {
      if (t.empty() || pruv::normalize_tag(t) != t) std::abort();
    }
  }
  check_applied(loaded.rules, "ACME Corp PROJ-42 blocked by contractor: permit #7");
  check_applied(loaded.rules, text);
  check_applied(loaded.rules, "");
  return 0;
}
