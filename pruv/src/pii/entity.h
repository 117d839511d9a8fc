#pragma once
// One piece of personal data or one secret found in a text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
    case EntityType::CreditCard: return "CREDIT_CARD";
    case EntityType::UsSsn: return "US_SSN";
    case EntityType::Iban: return "IBAN";
    case EntityType::Email: return "EMAIL";
    case EntityType::IpAddress: return "IP_ADDRESS";
    case EntityType::Phone: return "PHONE";
    case EntityType::Secret: return "SECRET";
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

}  // namespace pruv
