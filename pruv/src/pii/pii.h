#pragma once
// Personal-data detection with masked values.

#include <cstddef>
#include <string_view>
#include <vector>

#include "pii/entity.h"

namespace pruv {

// Every accepted piece of personal data in `text` (not trimmed), sorted by
// span start (stable).  Detectors run in the order card, SSN, IBAN, e-mail,
// IPv4, phone; a candidate that overlaps an accepted span is dropped.
std::vector<Entity> detect_pii(std::string_view text);

// True when some entity is an IBAN, e-mail address, phone number, US SSN or
// card number (IP addresses and secrets do not count).
bool has_sensitive_pii(const std::vector<Entity>& entities);

// The character just before byte `start`, or the one starting at byte `end`,
// is an ASCII digit.
bool digit_adjacent(std::string_view text, std::size_t start, std::size_t end);

}  // namespace pruv
