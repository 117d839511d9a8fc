// One line of an NDJSON import: the JSON object's "content", "tags",
// "vault", "title" and "note".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace ombry {

struct ImportLine {
  std::string content;            // untrimmed
  std::vector<std::string> tags;  // the string elements of "tags", in order
  bool vault = false;
  std::optional<std::string> title;
  std::optional<std::string> note;
};

// Decodes one trimmed, non-empty line.  Text that is not one JSON value is an
// error with the JSON library's message (import_error_message; a leading
// byte-order mark included);
// a value that is not an object, or whose "content" is missing, not a string
// or blank, gives none: the line is skipped.  Keys of another type than
// expected count as missing; other keys are ignored.
Result<std::optional<ImportLine>> decode_import_line(std::string_view line);

// The longest message import_error_message gives, in characters, besides
// the token excerpt and what follows it.
inline constexpr size_t kMaxImportErrorChars = 200;

// The JSON library's message for a line it could not parse, with the part
// of the line it quotes cut to a short excerpt, so that a long malformed
// line (up to the whole input) is never echoed whole.
std::string import_error_message(std::string_view parser_message);

}  // namespace ombry
