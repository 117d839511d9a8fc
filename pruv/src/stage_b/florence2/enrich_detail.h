#pragma once
// The caption length of the enrichment pass: the command line's "brief",
// "standard" and "full".  The value picks the caption prompt and the budget
// of 32 x (value + 1) new tokens.

#include <cstdint>

namespace pruv {

enum class EnrichDetail : std::uint8_t { Brief = 0, Standard = 1, Full = 2 };

}  // namespace pruv
