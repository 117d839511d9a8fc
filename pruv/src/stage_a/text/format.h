#pragma once
// Format and structure detection: data formats, code density and markdown.
// Every function here expects a non-empty text already trimmed of
// White_Space at both ends.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace pruv {

// The data-format guess of `detect_format`.
struct FormatGuess {
  std::string_view kind;   // "json", "xml", "toml", "ini", "yaml" or "csv"
  std::string_view label;  // "format:" followed by the kind
  float confidence = 0.0f;

  friend bool operator==(const FormatGuess&, const FormatGuess&) = default;
};

std::optional<FormatGuess> detect_format(std::string_view t);
// The same guess from the already known answers of is_json_document(t) and
// code_score(t).
std::optional<FormatGuess> detect_format(std::string_view t, bool json, unsigned code);

// How much the text looks like source code, 0 to 4.
unsigned code_score(std::string_view t);

bool looks_like_markdown(std::string_view t);

// Number of "," in each line, in order.
std::vector<std::size_t> comma_counts(const std::vector<std::string_view>& lines);

// The lines of a text: the pieces between line feeds, a carriage return just
// before a line feed dropped; a final line feed opens no further line.  At
// most `limit` lines are returned.
std::vector<std::string_view> text_lines(std::string_view t, std::size_t limit = static_cast<std::size_t>(-1));

// One more than the number of line feeds.
std::size_t line_count(std::string_view t);

// The whole text parses as one JSON value (first byte "{" or "[", nesting at
// most 127 levels, only JSON white space after the value).
bool is_json_document(std::string_view t);

}  // namespace pruv
