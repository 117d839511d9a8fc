#include "stage_a/text/validators.h"

#include <gtest/gtest.h>

#include <string>

namespace pruv {
namespace {

TEST(Validators, Iban) {
  EXPECT_TRUE(iban_valid("DE89370400440532013000"));
  EXPECT_TRUE(iban_valid("DE89 3704 0044 0532 0130 00"));
  EXPECT_TRUE(
      iban_valid("GB82\tWEST 1234\xc2\xa0"
                 "5698 7654 32"));                     // any White_Space
  EXPECT_FALSE(iban_valid("DE88370400440532013000"));  // wrong check
  EXPECT_FALSE(iban_valid("de89370400440532013000"));  // lowercase fails the shape
  EXPECT_FALSE(iban_valid("DE8937040044"));            // too short
  // Check digits of another script pass the shape's \d but not the check.
  EXPECT_FALSE(
      iban_valid("DE\xd9\xa8\xd9\xa9"
                 "370400440532013000"));
  EXPECT_FALSE(
      iban_valid("DE\xf0\x9d\x9f\xbe\xf0\x9d\x9f\xbf"
                 "370400440532013000"));
  EXPECT_FALSE(iban_valid(""));
}

TEST(Validators, Isbn) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"0-306-40615-2", true},    {"ISBN 0-306-40615-2", true},
      {"isbn0306406152", true},   {"Isbn 978-0-306-40615-7", true},
      {"iSBN 0306406152", false}, {"ISBN: 0306406152", false},
      {"080442957X", true},       {"080442957x", true},
      {"9780306406157", true},    {"9790306406156", true},
      {"9770306406158", false},   {"0306406153", false},
      {"03064061", false},        {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isbn_valid(c.text), c.valid) << c.text;
}

TEST(Validators, LuhnEveryDigitMatters) {
  const std::string good = "4111111111111111";
  EXPECT_TRUE(luhn_valid(good));
  EXPECT_TRUE(luhn_valid("79927398713"));
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    bad[i] = bad[i] == '9' ? '0' : static_cast<char>(bad[i] + 1);
    EXPECT_FALSE(luhn_valid(bad)) << bad;
  }
  EXPECT_FALSE(luhn_valid("4111-1111"));
}

}  // namespace
}  // namespace pruv
