/*
 * Turns values into JSON text. Numbers start as the shortest round-trip digits from to_chars in
 * scientific form and are then laid out in plain or exponent notation, depending on a per-type
 * exponent window. Strings are escaped using the shared short-escape table. Writer streams output,
 * keeping a stack of levels with "still empty" flags plus an after-key flag to place commas,
 * colons and indentation. Node trees reach the Writer through write_node. Callers must pair
 * begin_/end_ calls and put key() before each object value; the Writer does not check either rule.
 */
#include "util/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "util/json_escape.h"

namespace pruv::json {

namespace {

// Lays out the shortest round-trip digits of a finite value (as produced by
// to_chars in scientific form) in plain or scientific notation.
void layout_number(std::string& out, const char* first, const char* last, int plain_lo, int plain_hi) {
  std::string_view sci(first, static_cast<std::size_t>(last - first));
  if (!sci.empty() && sci[0] == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  // Example: 1234.5 arrives as "1.2345e+03", giving mantissa "1.2345" and exp 3.
  const std::size_t e_pos = sci.find('e');
  std::string_view mant = sci.substr(0, e_pos);
  int exp = 0;
  if (e_pos != std::string_view::npos) {
    std::string_view es = sci.substr(e_pos + 1);
    bool neg = false;
    if (!es.empty() && (es[0] == '+' || es[0] == '-')) {
      neg = es[0] == '-';
      es.remove_prefix(1);
    }
    std::from_chars(es.data(), es.data() + es.size(), exp);
    if (neg) exp = -exp;
  }
  char digits[64];
  std::size_t n = 0;
  for (char c : mant)
    if (c != '.' && n < sizeof digits) digits[n++] = c;
  while (n > 1 && digits[n - 1] == '0') --n;

  if (exp >= plain_lo && exp <= plain_hi) {
    if (exp >= 0) {
      const std::size_t int_digits = static_cast<std::size_t>(exp) + 1;
      // Example: 100.0 is "1e+02", so n=1 and int_digits=3, giving "1" then "00" then ".0". For
      // 1234.5, n=5 exceeds int_digits=4, giving "1234.5".
      if (n <= int_digits) {
        out.append(digits, n);
        out.append(int_digits - n, '0');
        out.append(".0");
      } else {
        out.append(digits, int_digits);
        out.push_back('.');
        out.append(digits + int_digits, n - int_digits);
      }
    } else {
      // Example: 0.00012 is "1.2e-04", giving "0." then three zeros then "12".
      out.append("0.");
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, n);
    }
    return;
  }
  // Outside the window the form is one digit, an optional fraction, an explicit exponent sign and
  // the exponent without leading zeros: 1e20 is written "1e+20".
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits + 1, n - 1);
  }
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  char eb[16];
  auto r = std::to_chars(eb, eb + sizeof eb, exp < 0 ? -exp : exp);
  out.append(eb, r.ptr);
}

// The shortest round-trip digits of a finite value, laid out as layout_number() does.
template <class T>
void append_shortest(std::string& out, T v, int plain_lo, int plain_hi) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  layout_number(out, buf, r.ptr, plain_lo, plain_hi);
}

}  // namespace

void append_f32(std::string& out, float v) {
  // Exponents from -6 to 12 print plainly for f32; non-finite values become null.
  if (std::isfinite(v))
    append_shortest(out, v, -6, 12);
  else
    out.append("null");
}

void append_f64(std::string& out, double v) {
  // f64 uses the narrower window -5 to 15; non-finite values also become null.
  if (std::isfinite(v))
    append_shortest(out, v, -5, 15);
  else
    out.append("null");
}

void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Unchanged bytes are copied in runs. Only bytes below 0x20, the quote and the backslash are
    // escaped, so '/' and bytes of 0x80 and above pass through as they are.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    const ShortEscape* e = std::ranges::find(kShortEscapes, static_cast<char>(c), &ShortEscape::c);
    if (e != std::ranges::end(kShortEscapes)) {
      out.append({'\\', e->letter});
    } else {
      out.append({'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]});
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

std::string format_f32(float v) {
  std::string s;
  append_f32(s, v);
  return s;
}

std::string format_f64(double v) {
  std::string s;
  append_f64(s, v);
  return s;
}

std::string format_f64_plain(double v) {
  std::string s;
  // The window covers every int exponent, so layout_number never takes its scientific branch.
  append_shortest(s, v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  return s;
}

std::string quote(std::string_view s) {
  std::string out;
  append_string(out, s);
  return out;
}

// ---------------------------------------------------------------------------

void Writer::newline_indent() {
  out_.push_back('\n');
  // Indent is two spaces per open container, so members sit one level deeper than their bracket.
  out_.append(stack_.size() * 2, ' ');
}

void Writer::before_value() {
  // A value that follows key() needs no comma or newline; the key already placed both.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& top = stack_.back();
  if (!top.empty) out_.push_back(',');
  top.empty = false;
  if (pretty_) newline_indent();
}

void Writer::key(std::string_view k) {
  // key() does its own separator work instead of calling before_value, so after_key_ is not
  // consumed here.
  if (!stack_.empty()) {
    Level& top = stack_.back();
    if (!top.empty) out_.push_back(',');
    top.empty = false;
  }
  if (pretty_) newline_indent();
  append_string(out_, k);
  out_.append(pretty_ ? ": " : ":");
  after_key_ = true;
}

void Writer::open(char bracket, bool object) {
  before_value();
  out_.push_back(bracket);
  // The new level starts empty so that its first member writes no comma.
  stack_.push_back({object, true});
}

void Writer::close(char bracket) {
  // A close with no open level writes nothing.
  if (stack_.empty()) return;
  const bool empty = stack_.back().empty;
  // The level is popped before indenting so the closing bracket lines up with the line that opened
  // it. An empty container stays "{}" or "[]" on one line.
  stack_.pop_back();
  if (pretty_ && !empty) newline_indent();
  out_.push_back(bracket);
}

void Writer::begin_object() { open('{', true); }
void Writer::begin_array() { open('[', false); }
void Writer::end_object() { close('}'); }
void Writer::end_array() { close(']'); }

void Writer::null() {
  before_value();
  out_.append("null");
}

void Writer::boolean(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
}

void Writer::f32(float v) {
  before_value();
  append_f32(out_, v);
}

void Writer::f64(double v) {
  before_value();
  append_f64(out_, v);
}

void Writer::u64(std::uint64_t v) {
  before_value();
  // 32 bytes hold the longest 64-bit value with its sign.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::i64(std::int64_t v) {
  before_value();
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::string(std::string_view s) {
  before_value();
  append_string(out_, s);
}

void Writer::raw(std::string_view json_text) {
  before_value();
  // The text is appended unchecked but still gets the usual comma and indentation.
  out_.append(json_text);
}

// ---------------------------------------------------------------------------

Node& Node::operator[](std::string_view key) {
  // Any non-object content is discarded and replaced by an empty Object; a missing key is inserted
  // as a default-constructed Node.
  if (!std::holds_alternative<Object>(v)) v = Object{};
  auto& obj = std::get<Object>(v);
  auto it = obj.find(key);
  if (it == obj.end()) it = obj.emplace(std::string(key), Node()).first;
  return it->second;
}

void Node::push_back(Node n) {
  // Any non-array content is likewise replaced by an empty Array before appending.
  if (!std::holds_alternative<Array>(v)) v = Array{};
  std::get<Array>(v).push_back(std::move(n));
}

void write_node(Writer& w, const Node& n) {
  struct Visit {
    Writer& w;
    void operator()(std::nullptr_t) const { w.null(); }
    void operator()(bool b) const { w.boolean(b); }
    void operator()(std::uint64_t u) const { w.u64(u); }
    void operator()(std::int64_t i) const { w.i64(i); }
    void operator()(double d) const { w.f64(d); }
    void operator()(const std::string& s) const { w.string(s); }
    void operator()(const Node::Array& a) const {
      w.begin_array();
      for (const Node& e : a) write_node(w, e);
      w.end_array();
    }
    void operator()(const Node::Object& o) const {
      w.begin_object();
      // Members are written in the Object container's iteration order.
      for (const auto& [k, e] : o) {
        w.key(k);
        write_node(w, e);
      }
      w.end_object();
    }
  };
  std::visit(Visit{w}, n.v);
}

std::string to_string(const Node& n, bool pretty) {
  Writer w(pretty);
  write_node(w, n);
  return w.take();
}

}  // namespace pruv::json
