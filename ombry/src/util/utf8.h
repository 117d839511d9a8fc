// UTF-8 text helpers: validation, lossy repair, counting and cutting by
// Unicode scalar values, white space, lower-casing and joining.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ombry::utf8 {

bool valid(std::string_view s);
// The text with every invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view s);
// Number of Unicode scalar values (the text must be valid UTF-8; an invalid
// byte counts as one).
size_t char_count(std::string_view s);
// The first n scalar values of the text (the whole text when shorter).
std::string_view take_chars(std::string_view s, size_t n);
// Unicode White_Space property.
bool is_space(char32_t c);
// Trims Unicode white space at both ends.
std::string_view trim(std::string_view s);
// Splits on runs of Unicode white space; no empty pieces.
std::vector<std::string_view> split_whitespace(std::string_view s);
// Full Unicode lower-casing (special casings included); invalid input is
// returned lower-cased in ASCII only.
std::string to_lower(std::string_view s);
// The pieces with `sep` between each two.
std::string join(const std::vector<std::string>& parts, std::string_view sep);
// Pads with spaces on the left (right_align) or right to `width` scalar
// values; never cuts.
std::string pad(std::string_view s, size_t width, bool right_align);

// The text as it may be shown on a terminal: control characters (C0 but
// the tab, DEL) and bytes that are not valid UTF-8 as \x1b or \x9b, C1
// controls and the bidirectional controls (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069) as \u009b or \u202e, so that text from
// elsewhere can neither drive the terminal nor reorder what is shown; with
// keep_line_feeds, line feeds stay as they are.  Every human-readable line
// ombry prints goes through it.
std::string visible_controls(std::string_view s, bool keep_line_feeds = false);

// The text whole when it has at most max_chars scalar values, else its
// first max_chars followed by an ellipsis (U+2026).
std::string excerpt(std::string_view s, size_t max_chars);

}  // namespace ombry::utf8
