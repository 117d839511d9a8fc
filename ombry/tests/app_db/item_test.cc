/*
 * Tests how vault item columns are decoded and encoded: tag lists, attachments in object and array
 * form, and the declared-order and byte-sorted JSON forms of an item.
 */
#include "app_db/item.h"

#include <gtest/gtest.h>

namespace ombry {
namespace {

TEST(TagList, ReadsArraysOfStringsAndNothingElse) {
  struct Case {
    std::optional<std::string> text;
    std::vector<std::string> want;
  };
  // Null and empty text give an empty list. Duplicates and empty strings are kept, and white space
  // around the array is allowed. Any non-string element, non-array value, trailing text or
  // unclosed array gives an empty list.
  const Case cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {R"(["a","a",""])", {"a", "a", ""}},
      {"  [\"x\"]  \n", {"x"}},
      {R"(["a",1])", {}},
      {R"({"a":1})", {}},
      {"null", {}},
      {" ", {}},
      {R"(["a"] x)", {}},
      {R"(["a")", {}},
  };
  // The input is streamed with each check so that a failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(parse_tag_list(c.text), c.want) << (c.text ? *c.text : "<null>");
}

TEST(Attachments, ObjectsArraysAndFailures) {
  auto two =
      parse_attachments(R"([{"id":"1","name":"a.png","size":3},{"id":"2","name":"b","mime":null,"size":5,"x":1}])");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_FALSE(two[0].mime);
  EXPECT_FALSE(two[1].mime);
  EXPECT_EQ(two[1].size, 5u);

  auto arr = parse_attachments(R"([["i","n","text/plain",7]])");
  ASSERT_EQ(arr.size(), 1u);
  EXPECT_EQ(arr[0].mime, "text/plain");

  // Any bad element empties the whole result, even when earlier elements are well formed.
  const char* bad[] = {
      R"([{"id":"1","name":"a","size":3},{"id":"2","name":"b"}])",  // one without size
      R"([{"id":"1","name":"a","size":-1}])",
      R"([{"id":"1","name":"a","size":1.5}])",
      R"([{"id":"1","id":"2","name":"a","size":1}])",  // key twice
      R"([{"id":1,"name":"a","size":1}])",
      R"([{"id":"1","name":"a","mime":3,"size":1}])",
      R"([["i","n",7]])",
      "nope",
  };
  for (const char* b : bad) EXPECT_TRUE(parse_attachments(std::string(b)).empty()) << b;
  // attachments_parse tells the two cases apart: malformed text gives a false value, while an
  // absent column gives a true one.
  EXPECT_FALSE(attachments_parse(std::string("nope")));
  EXPECT_TRUE(attachments_parse(std::nullopt));
}

// Mime, attachments and blob_key are left unset so that the defaulted and omitted fields show in
// the output.
VaultItem sample() {
  VaultItem it;
  it.uid = "u1";
  it.created_at = 10;
  it.updated_at = 11;
  it.byte_size = 3;
  it.tags = {"m"};
  it.title = "";
  it.content = "a\"b";
  return it;
}

TEST(ItemJson, DeclaredOrderLeavesOutAbsentFields) {
  VaultItem it = sample();
  // Absent optional fields such as attachments and blob_key are left out, while an empty title is
  // kept.
  EXPECT_EQ(item_to_ordered_json(it).dump(),
            R"({"uid":"u1","created_at":10,"updated_at":11,"kind":"string","source":"clipboard",)"
            R"("promoted":false,"byte_size":3,"have_blob":false,"tags":["m"],"user_tags":[],)"
            R"("title":"","content":"a\"b"})");
  it.attachments = {{"i", "n.png", std::nullopt, 4}, {"j", "o", "image/png", 5}};
  it.blob_key = "k";
  auto j = item_to_ordered_json(it);
  EXPECT_EQ(j["attachments"].dump(),
            R"([{"id":"i","name":"n.png","size":4},{"id":"j","name":"o","mime":"image/png","size":5}])");
  // 14 is the length of "byte_size":3, including its quotes and comma, so blob_key must follow
  // byte_size directly.
  EXPECT_EQ(j.dump().find("\"blob_key\""), j.dump().find("\"byte_size\":3,") + 14);
}

TEST(ItemJson, SortedFormOrdersKeysByBytes) {
  VaultItem it = sample();
  it.attachments = {{"i", "n", "t", 1}};
  std::string s = item_to_sorted_json(it).dump();
  // rfind at position 0 checks for a prefix: "attachments" sorts first, and the attachment's own
  // keys are sorted too.
  EXPECT_EQ(s.rfind("{\"attachments\":[{\"id\":\"i\",\"mime\":\"t\",\"name\":\"n\",\"size\":1}]", 0), 0u);
  // Sorting is by bytes: "uid" comes before "updated_at" because 'i' < 'p', and "updated_at" comes
  // before "user_tags" because 'p' < 's'.
  EXPECT_LT(s.find("\"uid\""), s.find("\"updated_at\""));
  EXPECT_LT(s.find("\"updated_at\""), s.find("\"user_tags\""));
}

TEST(ItemJson, ColumnForms) {
  EXPECT_EQ(encode_tag_list({"a", "b c"}), R"(["a","b c"])");
  EXPECT_EQ(encode_tag_list({}), "[]");
  // A null mime is left out of the column text.
  EXPECT_EQ(encode_attachments({{"i", "n", std::nullopt, 2}}), R"([{"id":"i","name":"n","size":2}])");
}

}  // namespace
}  // namespace ombry
