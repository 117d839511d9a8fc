#pragma once
// User tagging rules from "user-rules.json" in the models directory: a
// pattern of the user's own that adds tags to, and optionally votes for a
// category of, every text it matches.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fusion/signal.h"

namespace pruv {

struct Taxonomy;
class Regex;

// One rule as written in the file.
struct RawRule {
  std::string name;
  std::string match;
  std::vector<std::string> tags;
  std::optional<std::string> category;
  float confidence = 0.8f;
};

struct RuleFile {
  std::vector<RawRule> rules;
};

// One compiled rule.
struct UserRule {
  std::string name;
  std::vector<std::string> tags;        // normalised, empty results removed
  std::optional<std::string> category;  // an id of the taxonomy
  std::shared_ptr<const Regex> pattern;
  float confidence = 0.8f;  // clamped to 0..0.94

  // True when the pattern matches anywhere in `text` (an empty match counts).
  bool matches(std::string_view text) const;
};

struct LoadedRules {
  std::vector<UserRule> rules;
  std::vector<std::string> warnings;
};

struct AppliedRules {
  std::vector<std::string> tags;  // no duplicates, first place kept
  std::vector<Signal> signals;    // one A-text vote per matching rule with a category
};

inline constexpr std::size_t MAX_RULE_PATTERN_BYTES = 1024;
inline constexpr float MAX_USER_RULE_CONFIDENCE = 0.94f;

// The models directory joined with "user-rules.json".
std::filesystem::path user_rules_path(const std::filesystem::path& models_dir);

// Decodes a rule file's text; the error is the decoder's positioned text.
std::expected<RuleFile, std::string> parse_rule_file(std::string_view text);

// Compiles the rules of a decoded file against the taxonomy, collecting one
// warning per problem.
LoadedRules compile_user_rules(const RuleFile& file, const Taxonomy& taxonomy);

// Reads, decodes and compiles "user-rules.json".  A missing, unreadable or
// non-UTF-8 file gives no rules and no warnings; a file that does not decode
// gives the one warning "user-rules.json ignored: {}".  Never fails.
LoadedRules load_user_rules(const std::filesystem::path& models_dir, const Taxonomy& taxonomy);

// The sample rule file that `rules init` writes (SAMPLE_USER_RULES).
std::string_view sample_user_rules();

// The tags and votes of every rule that matches `text`.
AppliedRules apply_user_rules(const std::vector<UserRule>& rules, std::string_view text);

}  // namespace pruv
