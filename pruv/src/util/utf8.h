#pragma once
// UTF-8 helpers: validation, lossy decoding, scalar counting, char
// boundaries, Unicode White_Space trimming, ASCII lowercasing and the
// visible form of control characters for terminal messages.

#include <cstddef>
#include <string>
#include <string_view>

namespace pruv::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool is_valid(std::string_view s);

// Decodes `s`, replacing each maximal invalid subpart with one U+FFFD (the
// Unicode "substitution of maximal subparts" practice, as WHATWG decoders do).
std::string decode_lossy(std::string_view s);

// Decodes the scalar starting at byte `i` of valid UTF-8 and advances `i`.
// On invalid input returns U+FFFD and advances past the maximal invalid
// subpart (at least one byte).
char32_t next(std::string_view s, std::size_t& i);
// Length in bytes (1 to 4) of the well-formed scalar starting at byte `i`, or
// 0 when the bytes there are not well-formed UTF-8.
std::size_t scalar_length(std::string_view s, std::size_t i);
// Appends the UTF-8 encoding of `c` (a surrogate or value above U+10FFFF is
// written as U+FFFD).
void append(std::string& out, char32_t c);
std::string encode(char32_t c);

// Number of scalar values (for valid UTF-8: bytes that are not continuation
// bytes).
std::size_t count_scalars(std::string_view s);

// True when byte offset `i` is 0, s.size(), or a byte that starts a scalar.
bool is_char_boundary(std::string_view s, std::size_t i);
// Largest boundary <= i (i clamped to s.size()).
std::size_t floor_char_boundary(std::string_view s, std::size_t i);
// Smallest boundary >= i (i clamped to s.size()).
std::size_t ceil_char_boundary(std::string_view s, std::size_t i);
// The prefix of `s` holding its first `n` scalars (all of `s` when shorter).
std::string_view first_scalars(std::string_view s, std::size_t n);
// Byte offset of scalar number `n` (s.size() when there are fewer).
std::size_t byte_offset_of_scalar(std::string_view s, std::size_t n);

// The Unicode White_Space property (25 code points).
bool is_white_space(char32_t c);
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// ASCII letters lowercased, every other byte unchanged.
std::string ascii_lowercase(std::string_view s);

// The text with its control characters shown as visible escapes, so that
// text from elsewhere (a file name, a manifest, an error from a library)
// cannot drive the terminal it is written to: C0 controls but the tab, and
// DEL, as \x1b; C1 controls (U+0080 to U+009F) as \u009b; each byte that is
// not part of well-formed UTF-8 as \xff.  Everything else, the backslash
// included, is unchanged.
std::string visible_controls(std::string_view s);

}  // namespace pruv::utf8
