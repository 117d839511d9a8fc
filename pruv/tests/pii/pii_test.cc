#include "pii/pii.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "regex/regex.h"

namespace pruv {
namespace {

struct Want {
  EntityType type;
  std::size_t start;
  std::size_t end;
  std::string masked;
};

void expect_entities(std::string_view text, const std::vector<Want>& want) {
  auto got = detect_pii(text);
  ASSERT_EQ(got.size(), want.size()) << text;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(entity_type_name(got[i].type), entity_type_name(want[i].type)) << text;
    EXPECT_EQ(got[i].start, want[i].start) << text;
    EXPECT_EQ(got[i].end, want[i].end) << text;
    EXPECT_EQ(got[i].value_masked, want[i].masked) << text;
  }
}

const std::string B = "\xe2\x80\xa2";
std::string b(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += B;
  return s;
}

TEST(Pii, NothingToFind) {
  expect_entities("", {});
  expect_entities("just some words, 12 apples", {});
}

TEST(Pii, EveryTypeWithItsMask) {
  const std::string card_mask = b(4) + " " + b(4) + " " + b(4) + " 1111";
  expect_entities("card 4111 1111 1111 1111.", {{EntityType::CreditCard, 5, 24, card_mask}});
  expect_entities("card 4111-1111-1111-1111", {{EntityType::CreditCard, 5, 24, card_mask}});
  expect_entities("ssn 123-45-6789", {{EntityType::UsSsn, 4, 15, b(3) + "-" + b(2) + "-6789"}});
  expect_entities("iban DE89370400440532013000", {{EntityType::Iban, 5, 27, "DE" + b(4) + "3000"}});
  expect_entities("mail jane.doe@mail.example.de", {{EntityType::Email, 5, 29, "j" + b(3) + "@" + b(3) + ".de"}});
  expect_entities("from 10.20.30.40", {{EntityType::IpAddress, 5, 16, "10.20." + b(3) + "." + b(3)}});
  expect_entities("call +1 (555) 123-4567", {{EntityType::Phone, 5, 22, b(9) + "67"}});
}

TEST(Pii, SpansAreBytesAfterMultiByteCharacters) {
  // "Grüße " is 8 bytes but 6 characters.
  expect_entities(
      "Gr\xc3\xbc\xc3\x9f"
      "e jo@ex.com",
      {{EntityType::Email, 8, 17, "j" + b(3) + "@" + b(3) + ".com"}});
}

TEST(Pii, CardRules) {
  // Fails Luhn: no card, but a phone number of at most 15 digits? 16 digits: nothing.
  expect_entities("4111 1111 1111 1112", {});
  // 13-digit run failing Luhn becomes a phone number.
  expect_entities("4111 1111 11112", {{EntityType::Phone, 0, 15, b(11) + "12"}});
  // Twenty digits in groups of four: no card, the match ends before a digit.
  auto twenty = detect_pii("4111 1111 1111 1111 1234");
  for (const auto& e : twenty) EXPECT_NE(e.type, EntityType::CreditCard);
  // A trailing separator before a letter is part of the span.
  expect_entities("4111111111111111 x", {{EntityType::CreditCard, 0, 17, b(4) + " " + b(4) + " " + b(4) + " 1111"}});
  expect_entities("4111111111111111 ", {{EntityType::CreditCard, 0, 16, b(4) + " " + b(4) + " " + b(4) + " 1111"}});
}

TEST(Pii, OverlapsAndRejections) {
  // An SSN is not also a phone number.
  expect_entities("123-45-6789", {{EntityType::UsSsn, 0, 11, b(3) + "-" + b(2) + "-6789"}});
  // Digit-adjacent candidates are pieces of longer numbers.
  expect_entities("999.1.2.3.4", {});
  expect_entities("1.2.3.456", {});  // 456 is above 255
  expect_entities("10.01.2.3", {});  // leading zero; two dots: no phone either
  expect_entities("on 2024-01-15 at 15.01.2024", {});
  expect_entities("version 1.2.3456789", {});  // fewer than 7 digits after the dot? two dots rule
  // A spaced IBAN is not found as an IBAN; its digit groups may be a phone.
  auto spaced = detect_pii("DE89 3704 0044 0532 0130 00");
  for (const auto& e : spaced) EXPECT_NE(e.type, EntityType::Iban);
  expect_entities("DE88370400440532013000", {});
  // Digit groups on consecutive lines can form one phone number.
  expect_entities("2023\n2024", {{EntityType::Phone, 0, 9, b(6) + "24"}});
}

// One row per documented corner of the detectors: the text and the
// entities it must yield, in order.
TEST(Pii, DetectorTable) {
  const std::string card3 = b(4) + " " + b(4) + " " + b(4) + " ";
  struct Case {
    std::string text;
    std::vector<Want> want;
  } cases[] = {
      // Masks keep three groups of bullets whatever the card's length.
      {"4222222222222", {{EntityType::CreditCard, 0, 13, card3 + "2222"}}},
      {"6011111111111111110", {{EntityType::CreditCard, 0, 19, card3 + "1110"}}},
      // Before another separator the span ends at the last digit.
      {"4111111111111111  x", {{EntityType::CreditCard, 0, 16, card3 + "1111"}}},
      {"4111111111111111-x", {{EntityType::CreditCard, 0, 17, card3 + "1111"}}},
      // A digit right before or after a candidate rejects it.
      {"4111111111111111", {{EntityType::CreditCard, 0, 16, card3 + "1111"}}},
      {"x1.2.3.4", {}},
      {"1.2.3.45x", {}},
      // An earlier detector wins over a later one.
      {"jo.4111111111111111@ex.com", {{EntityType::CreditCard, 3, 19, card3 + "1111"}}},
      {"DE89370400440532013000@ex.com", {{EntityType::Iban, 0, 22, "DE" + b(4) + "3000"}}},
      // Addresses and their masks.
      {"255.255.255.255", {{EntityType::IpAddress, 0, 15, "255.255." + b(3) + "." + b(3)}}},
      {"256.1.1.1", {}},
      {"x@y.museum", {{EntityType::Email, 0, 10, "x" + b(3) + "@" + b(3) + ".museum"}}},
      {"a.b+c@d-e.f.uk", {{EntityType::Email, 0, 14, "a" + b(3) + "@" + b(3) + ".uk"}}},
      // Phone numbers: 7 to 15 digits, no date, fewer than two dots.
      {"555-1234", {{EntityType::Phone, 0, 8, b(5) + "34"}}},
      {"555-123", {}},
      // The middle run is at most 17 characters long: the last group stays out.
      {"+49 (0) 30 1234 5678 9", {{EntityType::Phone, 0, 20, b(11) + "78"}}},
      {"1234567890123456", {}},  // 16 digits: no phone, and Luhn fails
      {"555.123.4567", {}},
      {"2024/01/15", {}},
      {"tel 030 123.4567", {{EntityType::Phone, 4, 16, b(8) + "67"}}},
      // An SSN keeps its last four characters.
      {"SSN 078-05-1120 ok", {{EntityType::UsSsn, 4, 15, b(3) + "-" + b(2) + "-1120"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    expect_entities(c.text, c.want);
  }
}

TEST(Pii, SensitiveKinds) {
  std::vector<Entity> only_ip_and_secret{{EntityType::IpAddress, 0, 1, ""}, {EntityType::Secret, 2, 3, ""}};
  EXPECT_FALSE(has_sensitive_pii(only_ip_and_secret));
  EXPECT_FALSE(has_sensitive_pii({}));
  for (EntityType t :
       {EntityType::Iban, EntityType::Email, EntityType::Phone, EntityType::UsSsn, EntityType::CreditCard}) {
    EXPECT_TRUE(has_sensitive_pii({Entity{t, 0, 1, ""}}));
  }
}

TEST(Pii, DigitAdjacent) {
  EXPECT_TRUE(digit_adjacent("1abc", 1, 3));
  EXPECT_TRUE(digit_adjacent("abc1", 1, 3));
  EXPECT_FALSE(digit_adjacent("abc", 0, 3));
  EXPECT_FALSE(digit_adjacent("xabcx", 1, 4));
}

// Entities whose first part is already ordered by start: merging in the rest
// gives the order of one stable sort by start of them all (ties keep their
// order), whether or not the rest is ordered.
TEST(Pii, MergeByStartIsAStableSort) {
  std::mt19937 rng(9);
  for (int round = 0; round < 500; ++round) {
    std::vector<Entity> v(rng() % 12);
    for (std::size_t i = 0; i < v.size(); ++i) {
      v[i].start = rng() % 6;  // few starts: many ties
      v[i].value_masked = std::to_string(i);
    }
    const std::size_t sorted = v.empty() ? 0 : rng() % (v.size() + 1);
    const auto by_start = [](const Entity& a, const Entity& b) { return a.start < b.start; };
    std::stable_sort(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(sorted), by_start);
    if (round % 2) std::stable_sort(v.begin() + static_cast<std::ptrdiff_t>(sorted), v.end(), by_start);
    std::vector<Entity> want = v;
    std::stable_sort(want.begin(), want.end(), by_start);
    merge_by_start(v, sorted);
    EXPECT_EQ(v, want) << "round " << round;
  }
  std::vector<Entity> one(1);
  merge_by_start(one, 5);  // a count beyond the size is the whole
  EXPECT_EQ(one.size(), 1u);
}

// What is found carries the name records and masks write for its type; a
// value outside the enumeration reads as a secret.
TEST(Pii, FoundTypesCarryTheirWrittenNames) {
  const std::vector<std::pair<std::string_view, std::string_view>> found_in = {
      {"card 4111 1111 1111 1111.", "CREDIT_CARD"}, {"ssn 123-45-6789", "US_SSN"},
      {"iban DE89370400440532013000", "IBAN"},      {"mail jane.doe@mail.example.de", "EMAIL"},
      {"from 10.20.30.40", "IP_ADDRESS"},           {"call +1 (555) 123-4567", "PHONE"},
  };
  for (const auto& [text, name] : found_in) {
    const std::vector<Entity> found = detect_pii(text);
    ASSERT_EQ(found.size(), 1u) << text;
    EXPECT_EQ(entity_type_name(found[0].type), name) << text;
  }
  EXPECT_EQ(entity_type_name(EntityType::Secret), "SECRET");
  EXPECT_EQ(entity_type_name(static_cast<EntityType>(200)), "SECRET");
}

// The detectors' loops over a text's matches go once over the text: values
// joined by each kind of space (the non-ASCII ones stay inside the runs the
// searches read), and an address whose domain repeats its "." part, cost the
// engine work growing with the text (RegexMeter), and no search stops at the
// engine's work limit.
TEST(PiiScan, WorkGrowsLinearlyWithTheText) {
  const std::string_view spaces[] = {"\xc2\xa0", "\xe2\x80\x83", "\xe3\x80\x80", "\xc2\x85", " ", "\n"};
  const std::string_view values[] = {"ann@example.com", "+1 (555) 010-9999",      "4111 1111 1111 1111",
                                     "192.168.1.20",    "DE89370400440532013000", "078-05-1120"};
  std::vector<std::string> units;
  for (std::string_view space : spaces)
    for (std::string_view value : values) units.push_back(std::string(value) + std::string(space));
  units.push_back("a@b.c");  // joined into one long domain: "a@b.ca@b.c..."
  units.push_back(".b-");
  const auto work = [](const std::string& text) {
    RegexMeter meter;
    (void)detect_pii(text);
    return meter.work().total();
  };
  for (const std::string& unit : units) {
    const auto text = [&](std::size_t n) {
      std::string t = unit == ".b-" ? "x@y" : "";
      for (std::size_t i = 0; i < n; ++i) t += unit;
      return t + "_";
    };
    const std::size_t n = 8192 / unit.size() + 1;
    const std::uint64_t stops = regex_limit_stops();
    const std::uint64_t small = work(text(n));
    const std::uint64_t large = work(text(4 * n));
    EXPECT_EQ(regex_limit_stops(), stops) << unit;
    EXPECT_LE(static_cast<double>(large) / static_cast<double>(std::max<std::uint64_t>(small, 64)), 8.0)
        << "\"" << unit << "\": work " << small << " -> " << large;
  }
}

}  // namespace
}  // namespace pruv
