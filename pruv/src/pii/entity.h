#pragma once
// One piece of personal data or one secret found in a text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/enum_names.h"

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

inline constexpr EnumName<EntityType> kEntityTypeNames[] = {
    {EntityType::CreditCard, "CREDIT_CARD"},
    {EntityType::UsSsn, "US_SSN"},
    {EntityType::Iban, "IBAN"},
    {EntityType::Email, "EMAIL"},
    {EntityType::IpAddress, "IP_ADDRESS"},
    {EntityType::Phone, "PHONE"},
    {EntityType::Secret, "SECRET"},
};
constexpr std::string_view entity_type_name(EntityType t) { return enum_name(kEntityTypeNames, t, "SECRET"); }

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
