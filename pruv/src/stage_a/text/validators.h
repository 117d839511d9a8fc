#pragma once
// Check-digit validators shared by the text rules.

#include <cstddef>
#include <string>
#include <string_view>

namespace pruv {

// The text, with all White_Space removed, is an IBAN with a correct
// ISO 13616 (MOD 97-10) check.
bool iban_valid(std::string_view text);

// The text, with White_Space and "-" removed and an optional "ISBN", "isbn"
// or "Isbn" prefix dropped, is a valid ISBN-10 or ISBN-13.
bool isbn_valid(std::string_view text);

// The Luhn test over a string of ASCII digits (any other byte fails it; an
// empty string passes, as its sum is 0).
bool luhn_valid(std::string_view digits);

// The ASCII digits of `text`, in order.
std::string ascii_digits(std::string_view text);
std::size_t count_ascii_digits(std::string_view text);

}  // namespace pruv
