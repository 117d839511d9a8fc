/*
 * Checks the JSON output code: float text from format_f32 and format_f64, string escaping by
 * quote, the streaming Writer in compact and pretty layout, and the Node tree printed by
 * to_string. Each case pairs an input with its exact expected text, so any change to digits,
 * spacing or escaping fails a string comparison.
 */
#include "util/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace pruv::json {
namespace {

// A value and the JSON text it is written as.
template <class T>
struct Written {
  T value;
  const char* want;
};

// Floats use the fewest digits that read back as the same f32, and integral values keep a trailing
// .0. Magnitudes from 1e-6 up to 1e12 are positional, while 1e-7 and 1e13 switch to exponent form
// with an explicit sign. NaN and both infinities become null.
TEST(JsonWriterNumbers, F32ShortestAndLayout) {
  const Written<float> cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1.0f, "1.0"},
      {0.1f, "0.1"},
      {0.123f, "0.123"},
      {0.25f, "0.25"},
      {-2.5f, "-2.5"},
      {0.000001f, "0.000001"},
      {0.0000015f, "0.0000015"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {123456.0f, "123456.0"},
      {16777216.0f, "16777216.0"},
      {3.4028235e38f, "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f32(c.value), c.want) << c.want;
}

// Doubles have their own switch points: 0.00001 and 1e15 stay positional, while 0.000001 and 1e16
// take exponent form. The widened 0.1f shows that the digits are the shortest for the double, not
// for the float it came from.
TEST(JsonWriterNumbers, F64ShortestAndLayout) {
  const Written<double> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {0.1, "0.1"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {-123.456, "-123.456"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.want) << c.want;
}

TEST(JsonWriterNumbers, F32RoundTripsOverManyValues) {
  // Every written f32 reads back as the same value.
  std::uint32_t bits = 0x12345678u;
  for (int n = 0; n < 20000; ++n) {
    // One 32-bit linear congruential step; its state is reused as raw float bits, so the loop
    // samples patterns across signs and exponents.
    bits = bits * 1664525u + 1013904223u;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    // NaN and infinity are written as null and cannot read back, so they are skipped.
    if (!std::isfinite(f)) continue;
    const std::string s = format_f32(f);
    // A '.' or 'e' must appear, so even integral values are written as floating-point text.
    ASSERT_NE(s.find_first_of(".e"), std::string::npos) << s;
    const float back = std::strtof(s.c_str(), nullptr);
    // Bitwise comparison rather than ==, so 0.0 and -0.0 must keep their sign.
    ASSERT_EQ(std::memcmp(&back, &f, sizeof f), 0) << s;
  }
}

TEST(JsonWriterStrings, EscapesOnlyWhatIsRequired) {
  const Written<std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x1b\x1f", 4), "\"\\u0000\\u0001\\u001b\\u001f\""},
      {"/ \x7f caf\xc3\xa9 \xe2\x82\xac", "\"/ \x7f caf\xc3\xa9 \xe2\x82\xac\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.value), c.want);
}

// Builds one tree with every container kind, empty ones included, so both layouts are compared on
// the same content; key is followed by its value, while field writes both.
void write_sample(Writer& w) {
  w.begin_object();
  w.field("id", "x");
  w.key("span");
  w.begin_array();
  w.u64(3);
  w.u64(17);
  w.end_array();
  w.key("empty_list");
  w.begin_array();
  w.end_array();
  w.key("empty_obj");
  w.begin_object();
  w.end_object();
  w.key("nested");
  w.begin_object();
  w.field_f32("score", 1.0f);
  w.field("ok", true);
  w.key("n");
  w.null();
  w.end_object();
  w.end_object();
}

// Compact output has no whitespace; pretty output indents two spaces per level, writes ": " after
// keys, keeps empty containers on one line and has no final newline.
TEST(JsonWriterLayout, CompactAndPretty) {
  Writer c(false);
  write_sample(c);
  EXPECT_EQ(c.str(),
            R"({"id":"x","span":[3,17],"empty_list":[],"empty_obj":{},"nested":{"score":1.0,"ok":true,"n":null}})");
  Writer p(true);
  write_sample(p);
  EXPECT_EQ(p.str(),
            "{\n"
            "  \"id\": \"x\",\n"
            "  \"span\": [\n"
            "    3,\n"
            "    17\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_obj\": {},\n"
            "  \"nested\": {\n"
            "    \"score\": 1.0,\n"
            "    \"ok\": true,\n"
            "    \"n\": null\n"
            "  }\n"
            "}");
}

TEST(JsonWriterLayout, TopLevelArrayOfObjects) {
  Writer p(true);
  p.begin_array();
  p.begin_object();
  p.end_object();
  p.begin_object();
  p.field_u64("a", 1);
  p.end_object();
  p.end_array();
  EXPECT_EQ(p.str(), "[\n  {},\n  {\n    \"a\": 1\n  }\n]");
}

// Keys print in bytewise order, not insertion order, so "Beta" precedes "alpha" and the multibyte
// key comes last.
TEST(JsonNode, SortedKeysAndWidenedFloats) {
  Node n = Node::object();
  n["zeta"] = Node(1);
  // A float stored in a Node prints as a double, hence 0.10000000149011612.
  n["alpha"] = Node(0.1f);
  n["Beta"] = Node("s");
  n["\xc3\xa9"] = Node(true);
  Node arr = Node::array();
  arr.push_back(Node(std::uint64_t{7}));
  arr.push_back(Node(nullptr));
  n["list"] = arr;
  EXPECT_EQ(to_string(n, false),
            "{\"Beta\":\"s\",\"alpha\":0.10000000149011612,\"list\":[7,null],\"zeta\":1,\"\xc3\xa9\":true}");
  EXPECT_EQ(to_string(Node::object(), true), "{}");
}

}  // namespace
}  // namespace pruv::json
