/*
 * Exercises the JSON reader. parse builds a Value tree with start offsets and number kinds, or
 * returns an error message ending in a line and column. is_valid only checks that the whole text
 * is one value within a nesting limit. Decoder, read_object, value_into and into map Values onto a
 * record and word the type and value errors. describe renders values inside those messages.
 * Messages are compared verbatim, so any wording change in the library must be mirrored here.
 */
#include "util/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/text_case.h"

namespace pruv::json {
namespace {

// A JSON text and what reading it gives: "ok" or the error.
struct TextCase {
  std::string text;
  const char* want;
};

// Folds success and failure into one string, so every table row can state an error or "ok".
std::string parse_error(std::string_view text) {
  auto r = parse(text);
  if (r) return "ok";
  return r.error();
}

// The column is the 1-based position of the character where the error is detected, or the count of
// characters read at end of input. For example, "[1,]" reports column 4 at the closing bracket,
// and "" reports column 0. A leading byte-order mark is not skipped.
TEST(JsonParse, SyntaxErrorsWithPositions) {
  const TextCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"[1]\n x", "trailing characters at line 2 column 2"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"[\n  1,\n  nul", "EOF while parsing a value at line 3 column 5"},
      {"1e400", "number out of range at line 1 column 5"},
      {"NaN", "expected value at line 1 column 1"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.want) << c.text;
}

TEST(JsonParse, ValuesAndPositions) {
  // The leading space puts the object's begin offset at 1.
  auto doc = parse(
      " {\"a\": [1, -2, 1.5, 18446744073709551615, -9223372036854775808, 1e-400],"
      " \"s\": \"\\u00e9\\ud83d\\ude00\\n\\/\", \"t\": true, \"n\": null, \"a\": {}} ");
  ASSERT_TRUE(doc) << doc.error();
  const Value& root = doc->root;
  ASSERT_TRUE(root.is_object());
  EXPECT_EQ(root.begin, 1u);
  ASSERT_EQ(root.members.size(), 5u);  // duplicates are kept in order
  const Value* a = root.find("a");
  ASSERT_NE(a, nullptr);
  // Six items shows that find returns the first "a" member, not the later empty object.
  ASSERT_EQ(a->items.size(), 6u);
  EXPECT_EQ(a->items[0].number_kind, NumberKind::PosInt);
  EXPECT_EQ(a->items[0].u, 1u);
  EXPECT_EQ(a->items[1].number_kind, NumberKind::NegInt);
  EXPECT_EQ(a->items[1].i, -2);
  EXPECT_EQ(a->items[2].number_kind, NumberKind::Float);
  EXPECT_EQ(a->items[2].d, 1.5);
  // The largest u64 stays PosInt and INT64_MIN stays NegInt. 1e-400 silently underflows to 0.0,
  // while 1e400 is an error.
  EXPECT_EQ(a->items[3].u, 18446744073709551615u);
  EXPECT_EQ(a->items[4].i, INT64_MIN);
  EXPECT_EQ(a->items[5].d, 0.0);
  EXPECT_EQ(root.find("s")->str, "\xc3\xa9\xf0\x9f\x98\x80\n/");
  EXPECT_TRUE(root.find("t")->boolean);
  EXPECT_TRUE(root.find("n")->is_null());
  EXPECT_EQ(root.find("missing"), nullptr);
  // Integers beyond 64 bits become doubles.
  auto big = parse("123456789012345678901234567890");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->root.number_kind, NumberKind::Float);
}

// Builds depth levels of empty arrays, e.g. nested(2) is "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonParse, NestingLimit) {
  EXPECT_TRUE(parse(nested(127)));
  // The default limit admits 127 levels; the 128th opener fails at column 128.
  EXPECT_EQ(parse_error(nested(128)), "recursion limit exceeded at line 1 column 128");
  EXPECT_FALSE(parse(nested(100000)));
  EXPECT_TRUE(is_valid(nested(127)));
  EXPECT_FALSE(is_valid(nested(128)));
  EXPECT_FALSE(is_valid(std::string(100000, '[')));
  EXPECT_FALSE(is_valid(nested(100000)));
  std::string objs;
  // Objects count toward the same limit as arrays: 127 nested objects pass and one more wrapper
  // fails.
  for (int k = 0; k < 127; ++k) objs += "{\"k\":";
  objs += "1";
  objs += std::string(127, '}');
  EXPECT_TRUE(is_valid(objs));
  EXPECT_FALSE(is_valid("{\"k\":" + objs + "}"));
  // The second argument replaces the limit: depth 3 passes with limit 3, and depth 4 fails.
  EXPECT_TRUE(is_valid(nested(3), 3));
  // A huge limit is capped, so deep input still fails instead of exhausting the stack.
  EXPECT_FALSE(parse(nested(200000), ParseOptions{static_cast<std::size_t>(-1)}));
  // A limit of 2000 still admits depth 1024, so the cap on huge limits lies at or above that.
  EXPECT_TRUE(parse(nested(1024), ParseOptions{2000}));
  EXPECT_FALSE(is_valid(nested(4), 3));
}

TEST(JsonValidate, WholeTextOnly) {
  // Trailing spaces, tabs and CR LF are accepted, but a second value after the first is not. A
  // lone surrogate escape is rejected, and -0 and exponent forms are valid numbers.
  const testing::TextCase<bool> cases[] = {
      {"[1, 2, 3]", true},
      {"{\"a\": {\"b\": [true, null]}}\r\n\t ", true},
      {"[section]", false},
      {"{\"a\":1} x", false},
      {"[1,]", false},
      {"\"str\"", true},
      {"", false},
      {"{\"a\":1}{\"b\":2}", false},
      {"[\"\\ud800\"]", false},
      {"[0.5e-3, -0, 1E+2]", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid(c.text), c.want) << c.text;
}

// A small record shaped like a taxonomy category.
struct Cat {
  std::string id;
  std::size_t modality = 0;
  float threshold = 0;
  std::vector<std::string> tags;
};

// Each entry gives a key, whether it is required, and the reader that fills the field. modality
// stores the index in the variant list, so "image" becomes 1.
Result<Cat> read_cat(const Decoder& dec, const Value& v) {
  Cat c;
  Status s = read_object(dec, v, "struct Category",
                         {
                             {"id", true, value_into(dec, c.id)},
                             {"modality", true,
                              into(c.modality,
                                   [&](const Value& x) {
                                     return dec.variant(x, {"text", "image", "file", "any"});
                                   })},
                             {"threshold", true, value_into(dec, c.threshold)},
                             {"tags", false, value_into(dec, c.tags)},
                         });
  // Carries the decoder's error through unchanged, so its position survives to decode_text.
  if (!s) return std::unexpected(s.error());
  return c;
}

std::expected<Cat, std::string> decode_cat(std::string_view text) {
  return decode_text<Cat>(text, [](const Decoder& d, const Value& v) { return read_cat(d, v); });
}

std::string cat_error(std::string_view text) {
  auto r = decode_cat(text);
  return r ? "ok" : r.error();
}

TEST(JsonDecode, RecordErrors) {
  // Value errors point at the last character of the offending value; for `"modality":"Text"` that
  // is the closing quote at column 27. Missing fields are reported at the closing brace.
  // `{"id":"a"} x` shows that required fields are checked before trailing text.
  const TextCase cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {"{\n  \"id\": \"a\"\n}", "missing field `modality` at line 3 column 1"},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"a","modality":"Text","threshold":0.5})",
       "unknown variant `Text`, expected one of `text`, `image`, `file`, `any` at line 1 column 27"},
      {R"({"id":"a","threshold":0.5,"modality":"Text" })",
       "unknown variant `Text`, expected one of `text`, `image`, `file`, `any` at line 1 column 45"},
      {R"({"id":"a","modality":"text","threshold":"0.5"})",
       "invalid type: string \"0.5\", expected f32 at line 1 column 45"},
      {R"({"id":7})", "invalid type: integer `7`, expected a string at line 1 column 7"},
      {R"({"id":-7.5})", "invalid type: floating point `-7.5`, expected a string at line 1 column 10"},
      {R"({"id":true})", "invalid type: boolean `true`, expected a string at line 1 column 10"},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":"a","modality":"any","threshold":1,"tags":{}})",
       "invalid type: map, expected a sequence at line 1 column 48"},
      {R"({"id":"a","modality":"any","threshold":1,"tags":["x",2]})",
       "invalid type: integer `2`, expected a string at line 1 column 54"},
      {"[]", "invalid type: sequence, expected struct Category at line 1 column 0"},
      {"\"x\\ny\"", "invalid type: string \"x\\ny\", expected struct Category at line 1 column 6"},
      {R"({"id":"a","modality":"any","threshold":1} x)", "trailing characters at line 1 column 43"},
      {R"({"id":"a"} x)", "missing field `modality` at line 1 column 10"},
      {R"({"id":"a","modality":"any","threshold":1,)", "EOF while parsing a value at line 1 column 41"},
  };
  for (const auto& c : cases) EXPECT_EQ(cat_error(c.text), c.want) << c.text;
}

TEST(JsonDecode, DefaultsUnknownKeysAndConversions) {
  // Unknown keys are skipped however deeply nested, the integer 1 converts to a float threshold,
  // and tags is optional.
  auto r = decode_cat(R"({"note": {"deep": [1, {"x": null}]}, "id": "a", "modality": "image",
                         "threshold": 1, "extra": "ignored", "tags": ["p", "q"]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, "a");
  EXPECT_EQ(r->modality, 1u);
  EXPECT_EQ(r->threshold, 1.0f);
  EXPECT_EQ(r->tags, (std::vector<std::string>{"p", "q"}));
  // Unknown keys may repeat; only known keys are checked for duplicates.
  EXPECT_TRUE(decode_cat(R"({"x":1,"x":2,"id":"a","modality":"any","threshold":0.5})"));
  // f32 takes any number without range check.
  auto big = decode_cat(R"({"id":"a","modality":"any","threshold":1e300})");
  ASSERT_TRUE(big);
  EXPECT_TRUE(std::isinf(big->threshold));
}

TEST(JsonDecode, IntegerGetters) {
  auto doc = parse("[5, -1, 1.5, 5000000000, \"7\"]");
  ASSERT_TRUE(doc);
  Decoder dec(*doc);
  const auto& it = doc->root.items;
  EXPECT_EQ(*dec.u64(it[0]), 5u);
  // finish appends the position; the bare message at 341 has none. -1 is a value error, while 1.5
  // is a type error.
  EXPECT_EQ(dec.finish(dec.u64(it[1]).error()), "invalid value: integer `-1`, expected u64 at line 1 column 6");
  EXPECT_EQ(dec.finish(dec.u64(it[2]).error()), "invalid type: floating point `1.5`, expected u64 at line 1 column 11");
  EXPECT_EQ(dec.finish(dec.u32(it[3]).error()),
            "invalid value: integer `5000000000`, expected u32 at line 1 column 23");
  EXPECT_EQ(*dec.i64(it[1]), -1);
  EXPECT_EQ(dec.u64(it[4]).error().message, "invalid type: string \"7\", expected u64");
  // f64 accepts an integer token and converts it.
  EXPECT_EQ(*dec.f64(it[3]), 5e9);
}

TEST(JsonDecode, Describe) {
  auto doc = parse("[1e20, 0.5, -0.0, \"q\\\"\\u0001\\u00e9\"]");
  ASSERT_TRUE(doc);
  const auto& it = doc->root.items;
  // Floats print without an exponent and always with a fractional part, and negative zero keeps
  // its sign.
  EXPECT_EQ(describe(it[0]), "floating point `100000000000000000000.0`");
  EXPECT_EQ(describe(it[1]), "floating point `0.5`");
  EXPECT_EQ(describe(it[2]), "floating point `-0.0`");
  EXPECT_EQ(describe(it[3]), "string \"q\\\"\\u{1}\xc3\xa9\"");
}

}  // namespace
}  // namespace pruv::json
