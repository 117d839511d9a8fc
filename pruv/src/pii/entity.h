#pragma once
// One piece of personal data or one secret found in a text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace pruv {

enum class EntityType : std::uint8_t {
  CreditCard,
  UsSsn,
  Iban,
  Email,
  IpAddress,
  Phone,
  Secret,
};

// Written names, in the order of EntityType.
inline constexpr std::string_view kEntityTypeNames[] = {
    "CREDIT_CARD", "US_SSN", "IBAN", "EMAIL", "IP_ADDRESS", "PHONE", "SECRET",
};
static_assert(std::size(kEntityTypeNames) == static_cast<std::size_t>(EntityType::Secret) + 1);

constexpr std::string_view entity_type_name(EntityType t) {
  const auto i = static_cast<std::size_t>(t);
  return i < std::size(kEntityTypeNames) ? kEntityTypeNames[i] : "SECRET";
}

struct Entity {
  EntityType type = EntityType::Secret;
  std::size_t start = 0;  // byte offsets into the analysed text, end exclusive
  std::size_t end = 0;
  std::string value_masked;

  friend bool operator==(const Entity&, const Entity&) = default;
};

// Orders `entities` by start, ties in their present order (the order of one
// stable sort of them all), when the first `sorted` of them already are in
// that order: only the rest is sorted, then the two runs are merged.
inline void merge_by_start(std::vector<Entity>& entities, std::size_t sorted) {
  const auto by_start = [](const Entity& a, const Entity& b) { return a.start < b.start; };
  const auto mid = entities.begin() + static_cast<std::ptrdiff_t>(std::min(sorted, entities.size()));
  if (!std::is_sorted(mid, entities.end(), by_start)) std::stable_sort(mid, entities.end(), by_start);
  std::inplace_merge(entities.begin(), mid, entities.end(), by_start);
}

}  // namespace pruv
