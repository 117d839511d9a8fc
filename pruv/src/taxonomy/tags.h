#pragma once
// The tag toolkit: normalising free-form tag text, duplicate-free tag lists,
// a record's tags, the vocabulary of searchable tags with their glosses, and
// a fingerprint of that vocabulary.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pruv {

struct Taxonomy;

// Lower-case ASCII letters, digits, "." and "_", with single "-" for runs of
// separators (blank, tab, "-", "/", ":"); everything else dropped; trailing
// "-" and "." removed.  May be empty.
std::string normalize_tag(std::string_view text);

// Appends `tag` unless an equal string is already in `tags`.
void push_unique(std::vector<std::string>& tags, std::string_view tag);
// Like push_unique, but an empty tag is ignored.
void push_unique_nonempty(std::vector<std::string>& tags, std::string_view tag);

// normalize_tag of each text, empty results left out, duplicates kept.
std::vector<std::string> normalize_rule_tags(std::span<const std::string> texts);

// The text tags, then the primary category's tags, then each label's tags,
// without duplicates and as written.
std::vector<std::string> tags_for_category(const Taxonomy& taxonomy, std::span<const std::string> text_tags,
                                           std::string_view primary, std::span<const std::string> labels);

// Every searchable tag once, sorted by bytes.
std::vector<std::string> all_tags(const Taxonomy& taxonomy);

// The one-line gloss of a built-in tag; exact match only.
std::optional<std::string_view> tag_gloss(std::string_view tag);

// BLAKE3 over each tag of all_tags followed by its gloss, as lowercase hex.
std::string tag_gloss_hash(const Taxonomy& taxonomy);

// The value-tag names and the code-language names, in their fixed order.
std::span<const std::string_view> value_tag_names();
std::span<const std::string_view> code_language_names();

}  // namespace pruv
