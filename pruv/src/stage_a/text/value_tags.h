#pragma once
// Value tags (what a short text is as a whole) and text tags (what is found
// inside a longer text).

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stage_a/text/patterns.h"
#include "stage_a/text/scan.h"

namespace pruv {

// The whole-value tags of the text, in test order, no duplicates.
std::vector<std::string> value_tags(std::string_view text);
// The same tags from the text's scan (scan_text(text)).
std::vector<std::string> value_tags(std::string_view text, const TextScan& scan);

// The value tags followed by the tags found inside the text ("todo", "url",
// "email", "iban", "phone", "credit-card").
std::vector<std::string> text_tags(std::string_view text);
// Appends the tags found inside the text to its value tags `tags`.
void add_in_text_tags(std::string_view text, std::vector<std::string>& tags);

// One line (no line feed anywhere) whose value tags include a single-value
// tag.
bool is_single_value_entity(std::string_view text);
// The same answer from the text's value tags.
bool is_single_value_entity(std::string_view text, const std::vector<std::string>& value_tags);

// Appends `tag` unless an equal text is already in `tags`.
void push_unique_tag(std::string_view tag, std::vector<std::string>& tags);

// For each language row in order: its name and how many of its markers match.
std::vector<std::pair<std::string_view, std::size_t>> language_scores(const std::vector<CodeLanguage>& languages,
                                                                      std::string_view text);

// The whole text is an IPv4 address (four decimal parts 0-255, no leading
// zeros) or an IPv6 address in the RFC 4291 text form (no zone, no prefix).
bool is_ipv4_address(std::string_view s);
bool is_ip_address(std::string_view s);

// The tags that make a one-line text a single value.
bool is_single_value_tag(std::string_view tag);

}  // namespace pruv
