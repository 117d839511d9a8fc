#pragma once
// One piece of personal data or one secret found in a text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

constexpr std::string_view entity_type_name(EntityType t) {
  switch (t) {
    case EntityType::CreditCard:
      return "CREDIT_CARD";
    case EntityType::UsSsn:
      return "US_SSN";
    case EntityType::Iban:
      return "IBAN";
    case EntityType::Email:
      return "EMAIL";
    case EntityType::IpAddress:
      return "IP_ADDRESS";
    case EntityType::Phone:
      return "PHONE";
    case EntityType::Secret:
      return "SECRET";
  }
  return "SECRET";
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
