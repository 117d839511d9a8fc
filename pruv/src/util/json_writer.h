#pragma once
// Exact JSON output: number and string forms and the compact/pretty layouts.
//
// Numbers: an f32 is written as the shortest decimal that reads back as the
// same f32, a double likewise for doubles.  Plain notation, always with a
// decimal point and a digit after it (1.0, 0.25, -0.0), when the decimal
// exponent of the first significant digit lies in -6..12 (f32) or -5..15
// (double); otherwise scientific with a signed exponent (1e-7, 1.5e+13).
// NaN and infinities are written as null.
// Strings: only '"', '\\' and bytes below 0x20 are escaped (\b \t \n \f \r by
// name, the rest as \u00xx, lowercase hex); all other bytes are copied.
// Compact output has no white space; pretty output indents two spaces per
// level, writes ": " after keys, one member or element per line, and {} / []
// for empty containers.  No trailing line feed is written.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pruv::json {

void append_f32(std::string& out, float v);
void append_f64(std::string& out, double v);
void append_string(std::string& out, std::string_view s);  // with quotes
std::string format_f32(float v);
std::string format_f64(double v);
// A finite double's shortest round-trip digits, always in plain notation with
// a decimal point (1e20 -> 100000000000000000000.0, 1e-7 -> 0.0000001).
std::string format_f64_plain(double v);
std::string quote(std::string_view s);

// Streaming writer for records written field by field:
//   Writer w(pretty);
//   w.begin_object(); w.key("a"); w.f32(0.5f); w.key("b"); w.begin_array(); ...
//   w.end_array(); w.end_object();  std::string text = w.take();
// Each value call after key() is that member's value; in arrays each value
// call is one element.
class Writer {
 public:
  explicit Writer(bool pretty = false) : pretty_(pretty) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);

  void null();
  void boolean(bool b);
  void f32(float v);
  void f64(double v);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void string(std::string_view s);
  // Inserts already-formatted JSON text as one value; in pretty mode it is
  // re-indented only by its first line, so pass compact scalars.
  void raw(std::string_view json_text);

  // Convenience: key + value.
  void field(std::string_view k, std::string_view s) {
    key(k);
    string(s);
  }
  void field(std::string_view k, const char* s) {
    key(k);
    string(s);
  }
  void field(std::string_view k, bool b) {
    key(k);
    boolean(b);
  }
  void field_f32(std::string_view k, float v) {
    key(k);
    f32(v);
  }
  void field_f64(std::string_view k, double v) {
    key(k);
    f64(v);
  }
  void field_u64(std::string_view k, std::uint64_t v) {
    key(k);
    u64(v);
  }

  bool pretty() const { return pretty_; }
  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();
  void open(char bracket, bool object);
  void close(char bracket);

  struct Level {
    bool object = false;
    bool empty = true;
  };
  bool pretty_;
  bool after_key_ = false;
  std::vector<Level> stack_;
  std::string out_;
};

// Generic JSON value for output: maps keep their keys sorted (byte order),
// numbers are doubles (an f32 is widened first) or integers.
struct Node {
  using Array = std::vector<Node>;
  using Object = std::map<std::string, Node, std::less<>>;
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v;

  Node() : v(nullptr) {}
  Node(std::nullptr_t) : v(nullptr) {}
  Node(bool b) : v(b) {}
  Node(double d) : v(d) {}
  Node(float f) : v(static_cast<double>(f)) {}
  Node(std::uint64_t u) : v(u) {}
  Node(std::int64_t i) : v(i) {}
  Node(int i) : v(static_cast<std::int64_t>(i)) {}
  Node(unsigned u) : v(static_cast<std::uint64_t>(u)) {}
  Node(std::string s) : v(std::move(s)) {}
  Node(std::string_view s) : v(std::string(s)) {}
  Node(const char* s) : v(std::string(s)) {}
  Node(Array a) : v(std::move(a)) {}
  Node(Object o) : v(std::move(o)) {}

  static Node array() { return Node(Array{}); }
  static Node object() { return Node(Object{}); }
  // For object nodes: inserts or replaces a member and returns it.
  Node& operator[](std::string_view key);
  // For array nodes: appends an element.
  void push_back(Node n);
};

void write_node(Writer& w, const Node& n);
std::string to_string(const Node& n, bool pretty);

}  // namespace pruv::json
