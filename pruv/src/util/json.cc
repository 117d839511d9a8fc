/*
 * Parses JSON into a Document tree whose Values carry byte offsets into the document's own copy of
 * the text. The same template Parser also serves as a non-building validator. parse and
 * parse_prefix run two passes. A Parser<false> pass checks syntax and records the child count of
 * each non-empty container in document order. A Parser<true> pass then builds the tree, reserving
 * each vector from those counts. Decoder and the free read_object functions turn Values into typed
 * results. Their Errors carry an offset, or kUnpositioned, which list and read_object fill in with
 * the position after the failing member. finish renders the result as "message at line L column
 * C".
 */
#include "util/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "util/json_escape.h"
#include "util/json_writer.h"
#include "util/utf8.h"

namespace pruv::json {

// Linear scan in member order: with a duplicated key the first member wins, and a non-object gives
// nullptr.
const Value* Value::find(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  for (const Member& m : members)
    if (m.key == key) return &m.value;
  return nullptr;
}

Position position_after(std::string_view text, std::size_t consumed) {
  if (consumed > text.size()) consumed = text.size();
  Position p;
  std::size_t line_start = 0;
  std::size_t lines = 0;
  const char* base = text.data();
  const char* cur = base;
  const char* stop = base + consumed;
  while (cur < stop) {
    const void* nl = std::memchr(cur, '\n', static_cast<std::size_t>(stop - cur));
    if (!nl) break;
    ++lines;
    cur = static_cast<const char*>(nl) + 1;
    line_start = static_cast<std::size_t>(cur - base);
  }
  p.line = 1 + lines;
  p.column = consumed - line_start;
  return p;
}

std::string positioned(std::string_view text, std::size_t consumed, std::string_view message) {
  const Position p = position_after(text, consumed);
  std::string out(message);
  out += " at line ";
  out += std::to_string(p.line);
  out += " column ";
  out += std::to_string(p.column);
  return out;
}

namespace {

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct NoValue {};

// One parser for both the tree builder (Build = true) and the validator.
// Recursion depth is bounded by max_nesting.
template <bool Build>
class Parser {
 public:
  // The parser recurses once per nesting level, so the limit is capped.
  static constexpr std::size_t kHardNestingCap = 1024;

  // Bytes are read as unsigned so tests like c >= 0x80 work. The caller's nesting limit is clamped
  // to kHardNestingCap.
  Parser(std::string_view text, std::size_t max_nesting)
      : s_(reinterpret_cast<const unsigned char*>(text.data())),
        n_(text.size()),
        max_nesting_(std::min(max_nesting, kHardNestingCap)) {}

  using Out = std::conditional_t<Build, Value, NoValue>;

  // trailing_ is the offset just past the value and any whitespace after it; the caller decides
  // whether leftover bytes are an error.
  bool parse_root(Out& out) {
    skip_ws();
    if (!parse_value(out)) return false;
    skip_ws();
    trailing_ = i_;
    return true;
  }

  std::size_t trailing() const { return trailing_; }
  const char* error() const { return err_; }
  std::size_t error_at() const { return err_at_; }

 private:
  bool fail(const char* msg, std::size_t at) {
    err_ = msg;
    err_at_ = at;
    return false;
  }
  // Error noticed at the byte being peeked (or at the end).
  bool fail_peek(const char* msg) { return fail(msg, i_ < n_ ? i_ + 1 : n_); }
  bool fail_here(const char* msg) { return fail(msg, i_); }

  void skip_ws() {
    while (i_ < n_ && is_ws(static_cast<char>(s_[i_]))) ++i_;
  }

  bool parse_value(Out& out) {
    if (i_ >= n_) return fail_here("EOF while parsing a value");
    const unsigned char c = s_[i_];
    const std::size_t begin = i_;
    bool ok;
    switch (c) {
      case 'n':
        ok = parse_ident("null");
        // The kind is set even when the literal fails to match; the caller then drops the value
        // along with the false result.
        if constexpr (Build) out.kind = Kind::Null;
        break;
      case 't':
      case 'f':
        ok = parse_ident(c == 't' ? "true" : "false");
        if constexpr (Build) {
          out.kind = Kind::Bool;
          out.boolean = c == 't';
        }
        break;
      case '"':
        if constexpr (Build) {
          out.kind = Kind::String;
          ok = parse_string(&out.str);
        } else {
          ok = parse_string(nullptr);
        }
        break;
      case '[':
        ok = parse_container(out, Kind::Array);
        break;
      case '{':
        ok = parse_container(out, Kind::Object);
        break;
      default:
        // Only a '-' or a digit can start a number; any other byte fails without being consumed.
        if (c == '-' || (c >= '0' && c <= '9')) {
          ok = parse_number(out);
        } else {
          return fail_peek("expected value");
        }
    }
    if (!ok) return false;
    if constexpr (Build) {
      // Offsets fit 32 bits because parse_impl refuses texts of UINT32_MAX bytes or more.
      out.begin = static_cast<std::uint32_t>(begin);
      out.end = static_cast<std::uint32_t>(i_);
    }
    return true;
  }

  bool parse_ident(const char* word) {
    // The first letter was already matched by the switch. A mismatched byte is consumed before
    // failing, so the error column points at it.
    ++i_;
    for (const char* w = word + 1; *w; ++w) {
      if (i_ >= n_) return fail_here("EOF while parsing a value");
      if (s_[i_] != static_cast<unsigned char>(*w)) {
        ++i_;
        return fail_here("expected ident");
      }
      ++i_;
    }
    return true;
  }

  bool parse_number(Out& out) {
    const std::size_t start = i_;
    bool neg = false;
    if (s_[i_] == '-') {
      neg = true;
      ++i_;
    }
    if (i_ >= n_) return fail_here("EOF while parsing a value");
    // A leading zero may not be followed by another digit: "01" fails at the '1', while "0", "0.5"
    // and "0e3" pass.
    if (s_[i_] == '0') {
      ++i_;
      if (i_ < n_ && s_[i_] >= '0' && s_[i_] <= '9') return fail_peek("invalid number");
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (i_ < n_ && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    } else {
      return fail_peek("invalid number");
    }
    bool is_float = false;
    if (i_ < n_ && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (i_ >= n_) return fail_here("EOF while parsing a value");
      // A fraction needs at least one digit after the dot: "1." and "1.e5" are refused.
      if (!(s_[i_] >= '0' && s_[i_] <= '9')) return fail_peek("invalid number");
      while (i_ < n_ && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= n_) return fail_here("EOF while parsing a value");
      // An exponent needs a digit after its optional sign: "1e" and "1e+" are refused.
      if (!(s_[i_] >= '0' && s_[i_] <= '9')) return fail_peek("invalid number");
      while (i_ < n_ && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    const char* first = reinterpret_cast<const char*>(s_ + start);
    const char* last = reinterpret_cast<const char*>(s_ + i_);
    if (!is_float) {
      // Integer: exact when it fits, otherwise the nearest double.
      std::uint64_t mag = 0;
      // Parses the magnitude without its sign. A magnitude above UINT64_MAX makes from_chars fail,
      // and the number falls through to the double path below.
      auto r = std::from_chars(first + (neg ? 1 : 0), last, mag);
      if (r.ec == std::errc()) {
        if (!neg) {
          if constexpr (Build) {
            out.kind = Kind::Number;
            out.number_kind = NumberKind::PosInt;
            out.u = mag;
            out.d = static_cast<double>(mag);
          }
          return true;
        }
        // Negative magnitudes up to 2^63 fit int64: "-9223372036854775808" gives mag 2^63, and 0 -
        // mag converts to INT64_MIN. "-0" becomes PosInt 0 while d keeps -0.0.
        if (mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1u) {
          if constexpr (Build) {
            out.kind = Kind::Number;
            out.number_kind = mag == 0 ? NumberKind::PosInt : NumberKind::NegInt;
            out.i = mag == 0 ? 0 : static_cast<std::int64_t>(0 - mag);
            out.u = 0;
            out.d = -static_cast<double>(mag);
          }
          return true;
        }
      }
    }
    // Reached for fractions, exponents and integers too large for the paths above. E.g.
    // "18446744073709551616" (2^64) becomes Float 1.8446744073709552e19.
    double d = 0.0;
    auto r = std::from_chars(first, last, d);
    // from_chars reports out_of_range for overflow and underflow alike, so strtod decides. Only an
    // infinite result is refused, which makes "1e400" an error while "1e-400" becomes 0.0.
    if (r.ec == std::errc::result_out_of_range) {
      std::string tmp(first, last);
      d = std::strtod(tmp.c_str(), nullptr);
      if (std::isinf(d)) return fail_here("number out of range");
    } else if (r.ec != std::errc()) {
      return fail_here("invalid number");
    }
    if constexpr (Build) {
      out.kind = Kind::Number;
      out.number_kind = NumberKind::Float;
      out.d = d;
    }
    return true;
  }

  // Reads exactly four hex digits of either case, most significant first: "00e9" gives 0xE9.
  bool hex4(std::uint32_t& v) {
    v = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= n_) return fail_here("EOF while parsing a string");
      const unsigned char c = s_[i_++];
      std::uint32_t d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return fail_here("invalid escape");
      v = (v << 4) | d;
    }
    return true;
  }

  // At the opening quote.  Appends the decoded text to *out when given.
  bool parse_string(std::string* out) {
    // `run` marks the start of raw bytes not yet copied. They are appended in bulk at the closing
    // quote or before an escape, so plain text is copied in one piece.
    ++i_;
    std::size_t run = i_;
    for (;;) {
      // Fast scan over plain ASCII.
      while (i_ < n_) {
        const unsigned char c = s_[i_];
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++i_;
      }
      if (i_ >= n_) return fail_here("EOF while parsing a string");
      const unsigned char c = s_[i_];
      if (c >= 0x80) {
        // A non-ASCII byte must begin a complete, valid UTF-8 scalar (length 0 means it does not).
        // Valid bytes stay in the run and are copied verbatim.
        const std::size_t len = utf8::scalar_length({reinterpret_cast<const char*>(s_), n_}, i_);
        if (len == 0) {
          ++i_;
          return fail_here("invalid unicode code point");
        }
        i_ += len;
        continue;
      }
      if (c == '"') {
        if (out) out->append(reinterpret_cast<const char*>(s_ + run), i_ - run);
        ++i_;
        return true;
      }
      if (c < 0x20) {
        ++i_;
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
      // Backslash.
      if (out) out->append(reinterpret_cast<const char*>(s_ + run), i_ - run);
      ++i_;
      if (i_ >= n_) return fail_here("EOF while parsing a string");
      const unsigned char e = s_[i_++];
      if (e == 'u') {
        std::uint32_t cp;
        if (!hex4(cp)) return false;
        // A low surrogate with no high surrogate before it is refused.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (i_ >= n_) return fail_here("EOF while parsing a string");
          if (s_[i_] != '\\') {
            ++i_;
            return fail_here("unexpected end of hex escape");
          }
          ++i_;
          if (i_ >= n_) return fail_here("EOF while parsing a string");
          if (s_[i_] != 'u') {
            ++i_;
            return fail_here("unexpected end of hex escape");
          }
          ++i_;
          std::uint32_t lo;
          if (!hex4(lo)) return false;
          if (lo < 0xDC00 || lo > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        if (out) utf8::append(*out, cp);
      } else {
        // Any other escape letter is looked up in kShortEscapes, and its entry's byte is appended;
        // letters without an entry are refused.
        const ShortEscape* esc = std::ranges::find(kShortEscapes, static_cast<char>(e), &ShortEscape::letter);
        if (esc == std::ranges::end(kShortEscapes)) return fail_here("invalid escape");
        if (out) out->push_back(esc->c);
      }
      // Raw copying resumes just after the escape sequence.
      run = i_;
    }
  }

  // Child counts of every non-empty container in document order: recorded
  // by a counting pass (validator with `record_counts`), then used by the
  // building pass to size each vector exactly once.
  std::vector<std::uint32_t>* counts_ = nullptr;
  // True only in the counting pass: open_container and count_child then write into *counts_.
  bool record_counts_ = false;
  // Index of the next recorded count the building pass will consume.
  std::size_t next_count_ = 0;

  // The counting pass pushes a zero slot and returns its index; the building pass gets 0, which
  // count_child ignores.
  std::size_t open_container() {
    if (record_counts_) {
      counts_->push_back(0);
      return counts_->size() - 1;
    }
    return 0;
  }
  void count_child(std::size_t slot) {
    if (record_counts_) ++(*counts_)[slot];
  }
  template <class Vec>
  void reserve_children(Vec& v) {
    // Counts are used in the order the counting pass pushed them. This works because both passes
    // open non-empty containers in the same document order. Empty containers return before
    // open_container in both passes and take no slot.
    if (!counts_ || record_counts_ || next_count_ >= counts_->size()) return;
    v.reserve((*counts_)[next_count_++]);
  }

 public:
  void set_counts(std::vector<std::uint32_t>* counts, bool record) {
    counts_ = counts;
    record_counts_ = record;
    next_count_ = 0;
  }

 private:
  bool enter() {
    // Depth is checked before the bracket is consumed. E.g. with max_nesting 2, "[[[" fails at the
    // third '['.
    if (depth_ + 1 > max_nesting_) return fail_peek("recursion limit exceeded");
    ++depth_;
    return true;
  }

  // An array or object, at its opening bracket.
  bool parse_container(Out& out, Kind kind) {
    const bool object = kind == Kind::Object;
    const unsigned char closer = object ? '}' : ']';
    const char* eof_message = object ? "EOF while parsing an object" : "EOF while parsing a list";
    if (!enter()) return false;
    ++i_;
    if constexpr (Build) out.kind = kind;
    skip_ws();
    if (i_ >= n_) return fail_peek(eof_message);
    // An empty container closes before open_container, so it records no count and reserves
    // nothing.
    if (s_[i_] == closer) {
      ++i_;
      --depth_;
      return true;
    }
    const std::size_t slot = open_container();
    if constexpr (Build) {
      if (object)
        reserve_children(out.members);
      else
        reserve_children(out.items);
    }
    for (;;) {
      // Each child is counted before it is parsed, so a container's slot ends up holding its
      // element count.
      count_child(slot);
      if (!(object ? parse_member(out) : parse_item(out))) return false;
      skip_ws();
      if (i_ >= n_) return fail_peek(eof_message);
      const unsigned char c = s_[i_];
      if (c == closer) {
        ++i_;
        break;
      }
      if (c != ',') return fail_peek(object ? "expected `,` or `}`" : "expected `,` or `]`");
      ++i_;
      skip_ws();
      if (i_ >= n_) return fail_peek("EOF while parsing a value");
      // A comma followed directly by the closer, as in "[1,]", is refused.
      if (s_[i_] == closer) return fail_peek("trailing comma");
    }
    --depth_;
    return true;
  }

  // One element of an array.
  bool parse_item(Out& out) {
    if constexpr (Build) {
      // Parsing a child never touches this vector, so the reference holds.
      out.items.emplace_back();
      // The element is appended before it is parsed; on failure the partial child stays, but the
      // whole document is then discarded.
      return parse_value(out.items.back());
    } else {
      NoValue nv;
      return parse_value(nv);
    }
  }

  // One "key": value member of an object, at the key's opening quote.
  bool parse_member(Out& out) {
    // Reached right after '{' or ',' plus whitespace, so any byte other than a quote here is a
    // non-string key.
    if (s_[i_] != '"') return fail_peek("key must be a string");
    const std::size_t key_begin = i_;
    Member* m = nullptr;
    if constexpr (Build) {
      out.members.emplace_back();
      m = &out.members.back();
      if (!parse_string(&m->key)) return false;
      m->key_begin = static_cast<std::uint32_t>(key_begin);
      // The key span runs from the opening quote to just past the closing quote.
      m->key_end = static_cast<std::uint32_t>(i_);
    } else {
      (void)key_begin;
      (void)m;
      if (!parse_string(nullptr)) return false;
    }
    skip_ws();
    if (i_ >= n_) return fail_peek("EOF while parsing an object");
    if (s_[i_] != ':') return fail_peek("expected `:`");
    ++i_;
    skip_ws();
    if constexpr (Build) {
      // m stays valid: parsing the value only touches m->value, never out.members.
      return parse_value(m->value);
    } else {
      NoValue nv;
      return parse_value(nv);
    }
  }

  const unsigned char* s_;
  std::size_t n_;
  std::size_t i_ = 0;
  std::size_t max_nesting_;
  std::size_t depth_ = 0;
  std::size_t trailing_ = 0;
  const char* err_ = "";
  std::size_t err_at_ = 0;
};

std::expected<Document, std::string> parse_impl(std::string_view text, ParseOptions opts, bool whole) {
  // Keeps every offset within the uint32 fields of Value and Member.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(std::string("JSON text too large"));
  Document doc;
  // Both passes read the document's own copy, so the stored offsets index doc.text.
  doc.text.assign(text);
  // A quick counting pass first: it finds syntax errors without building
  // anything and tells the building pass how large each container is.
  std::vector<std::uint32_t> counts;
  {
    Parser<false> counter(doc.text, opts.max_nesting);
    counter.set_counts(&counts, true);
    NoValue nv;
    // Syntax errors surface in this pass. Both passes then see identical bytes and limits, so the
    // building pass meets the same structure the counts describe.
    if (!counter.parse_root(nv)) return std::unexpected(positioned(doc.text, counter.error_at(), counter.error()));
  }
  Parser<true> p(doc.text, opts.max_nesting);
  p.set_counts(&counts, false);
  if (!p.parse_root(doc.root)) return std::unexpected(positioned(doc.text, p.error_at(), p.error()));
  doc.trailing = p.trailing();
  // For a whole parse, anything after the value and its trailing whitespace is an error. E.g. "1
  // x" has trailing 2 and is reported at column 3.
  if (whole && doc.has_trailing())
    return std::unexpected(positioned(doc.text, doc.trailing + 1, "trailing characters"));
  return doc;
}

// Rust-style debug quoting of a string for error messages.
std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case 0:
          out += "\\0";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            char buf[16];
            auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(c), 16);
            out += "\\u{";
            out.append(buf, r.ptr);
            out += "}";
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      continue;
    }
    std::size_t len = utf8::scalar_length(s, i);
    // A byte that does not start a valid scalar is copied on its own, one byte at a time.
    if (len == 0) len = 1;
    // C1 controls (U+0080..U+009F) are escaped; other text is kept.
    if (len == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
      char buf[16];
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(static_cast<unsigned char>(s[i + 1])), 16);
      out += "\\u{";
      out.append(buf, r.ptr);
      out += "}";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += "\"";
  return out;
}

}  // namespace

std::expected<Document, std::string> parse(std::string_view text, ParseOptions opts) {
  return parse_impl(text, opts, true);
}

std::expected<Document, std::string> parse_prefix(std::string_view text, ParseOptions opts) {
  return parse_impl(text, opts, false);
}

// A single pass without counts or a tree; the text is valid only when the value and trailing
// whitespace consume all of it.
bool is_valid(std::string_view text, std::size_t max_nesting) {
  Parser<false> p(text, max_nesting);
  NoValue nv;
  if (!p.parse_root(nv)) return false;
  return p.trailing() == text.size();
}

// ---------------------------------------------------------------------------

std::string describe(const Value& v) {
  // Integers print their exact stored value (u for PosInt, i for NegInt). Infinite floats print as
  // inf or -inf, and other floats go through format_f64_plain.
  switch (v.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return v.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::String:
      return "string " + debug_quote(v.str);
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
    case Kind::Number:
      switch (v.number_kind) {
        case NumberKind::PosInt:
          return "integer `" + std::to_string(v.u) + "`";
        case NumberKind::NegInt:
          return "integer `" + std::to_string(v.i) + "`";
        case NumberKind::Float:
          if (!std::isfinite(v.d)) return "floating point `" + std::string(v.d < 0 ? "-inf" : "inf") + "`";
          return "floating point `" + format_f64_plain(v.d) + "`";
      }
  }
  return "null";
}

Error invalid_type(const Value& v, std::string_view expected) {
  Error e;
  e.message = "invalid type: " + describe(v) + ", expected " + std::string(expected);
  // Arrays and objects point at their opening bracket; scalars point just past their end.
  e.at = (v.kind == Kind::Array || v.kind == Kind::Object) ? v.begin : v.end;
  return e;
}

// The wording depends on the count. Zero gives "there are no variants", one gives "expected `a`",
// two give "expected `a` or `b`", and more give "expected one of `a`, `b`, `c`".
Error unknown_variant(std::string_view found, std::span<const std::string_view> variants) {
  Error e;
  e.message = "unknown variant `" + std::string(found) + "`, ";
  if (variants.empty()) {
    e.message += "there are no variants";
    return e;
  }
  e.message += "expected ";
  if (variants.size() == 1) {
    e.message += "`" + std::string(variants[0]) + "`";
  } else if (variants.size() == 2) {
    e.message += "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
  } else {
    e.message += "one of ";
    for (std::size_t k = 0; k < variants.size(); ++k) {
      if (k) e.message += ", ";
      e.message += "`" + std::string(variants[k]) + "`";
    }
  }
  return e;
}

// Skips whitespace after the value and steps past the closer when it comes next. E.g. in `{"a": 1
// }` the value ends at 7, the '}' sits at 8, and the error points at 9. A following comma is not
// skipped.
Error Decoder::position_after_member(Error e, std::size_t value_end, char closer) const {
  std::size_t i = value_end;
  while (i < text_.size() && is_ws(text_[i])) ++i;
  if (i < text_.size() && text_[i] == closer) ++i;
  e.at = i;
  return e;
}

std::string Decoder::finish(const Error& e) const {
  // An error without a position is reported at the end of the text.
  const std::size_t at = e.at == Error::kUnpositioned ? text_.size() : e.at;
  return positioned(text_, at, e.message);
}

Result<std::string> Decoder::string(const Value& v) const {
  if (v.kind != Kind::String) return std::unexpected(invalid_type(v, "a string"));
  return v.str;
}

// The view points into v.str and is valid only while the Value lives.
Result<std::string_view> Decoder::string_view(const Value& v) const {
  if (v.kind != Kind::String) return std::unexpected(invalid_type(v, "a string"));
  return std::string_view(v.str);
}

namespace {

// A number as T: an integer converted, a float from its nearest double.
template <class T>
Result<T> number_as(const Value& v, std::string_view expected) {
  // The value is cast to T with no range check: PosInt from u, NegInt from i, Float from the
  // stored double.
  if (v.kind != Kind::Number) return std::unexpected(invalid_type(v, expected));
  switch (v.number_kind) {
    case NumberKind::PosInt:
      return static_cast<T>(v.u);
    case NumberKind::NegInt:
      return static_cast<T>(v.i);
    case NumberKind::Float:
      break;
  }
  return static_cast<T>(v.d);
}

}  // namespace

Result<float> Decoder::f32(const Value& v) const { return number_as<float>(v, "f32"); }

Result<double> Decoder::f64(const Value& v) const { return number_as<double>(v, "f64"); }

Result<bool> Decoder::boolean(const Value& v) const {
  if (v.kind != Kind::Bool) return std::unexpected(invalid_type(v, "a boolean"));
  return v.boolean;
}

namespace {
Error invalid_value(const Value& v, std::string_view expected) {
  Error e;
  e.message = "invalid value: " + describe(v) + ", expected " + std::string(expected);
  // Points just past the value, like a scalar's invalid_type.
  e.at = v.end;
  return e;
}
}  // namespace

Result<std::uint64_t> Decoder::u64(const Value& v) const {
  // A float is a type error even when integral (3.0), while a negative integer is a value error.
  if (v.kind != Kind::Number || v.number_kind == NumberKind::Float) return std::unexpected(invalid_type(v, "u64"));
  if (v.number_kind == NumberKind::NegInt) return std::unexpected(invalid_value(v, "u64"));
  return v.u;
}

Result<std::uint32_t> Decoder::u32(const Value& v) const {
  if (v.kind != Kind::Number || v.number_kind == NumberKind::Float) return std::unexpected(invalid_type(v, "u32"));
  // E.g. 4294967296 parses as PosInt but is refused here as an invalid value.
  if (v.number_kind == NumberKind::NegInt || v.u > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(invalid_value(v, "u32"));
  return static_cast<std::uint32_t>(v.u);
}

Result<std::int64_t> Decoder::i64(const Value& v) const {
  if (v.kind != Kind::Number || v.number_kind == NumberKind::Float) return std::unexpected(invalid_type(v, "i64"));
  if (v.number_kind == NumberKind::NegInt) return v.i;
  // PosInt values above INT64_MAX are refused; NegInt already fits.
  if (v.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(invalid_value(v, "i64"));
  return static_cast<std::int64_t>(v.u);
}

Result<std::size_t> Decoder::variant(const Value& v, std::span<const std::string_view> variants) const {
  const std::string* name = nullptr;
  if (v.kind == Kind::String) {
    name = &v.str;
  } else if (v.kind == Kind::Object && v.members.size() == 1) {
    // {"variant": null} names a unit variant as well.
    name = &v.members[0].key;
  } else {
    Error e;
    e.message = "expected value";
    // Neither a string nor a one-member object: reported one byte past the value's start.
    e.at = v.begin + 1;
    return std::unexpected(e);
  }
  for (std::size_t k = 0; k < variants.size(); ++k) {
    if (variants[k] == *name) {
      // The object form must carry null; any other payload is a type error on that payload.
      if (v.kind == Kind::Object && !v.members[0].value.is_null())
        return std::unexpected(invalid_type(v.members[0].value, "unit variant"));
      return k;
    }
  }
  Error e = unknown_variant(*name, variants);
  // For the object form, the unknown name is reported at the end of its key.
  if (v.kind == Kind::Object) e.at = v.members[0].key_end;
  return std::unexpected(e);
}

Status Decoder::list(const Value& v, const std::function<Status(const Value&)>& each) const {
  if (v.kind != Kind::Array) return std::unexpected(invalid_type(v, "a sequence"));
  for (const Value& item : v.items) {
    Status s = each(item);
    if (!s) {
      Error e = std::move(s.error());
      // An element error that has no position is placed after the element, and past the ']' when
      // that comes next.
      if (e.at == Error::kUnpositioned) e = position_after_member(std::move(e), item.end, ']');
      return std::unexpected(std::move(e));
    }
  }
  return {};
}

Result<std::vector<std::string>> Decoder::string_list(const Value& v) const {
  if (v.kind != Kind::Array) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.items.size());
  for (const Value& item : v.items) {
    // A wrong item keeps its own position instead of the position after the element.
    if (item.kind != Kind::String) return std::unexpected(invalid_type(item, "a string"));
    out.push_back(item.str);
  }
  return out;
}

Result<std::vector<float>> Decoder::f32_list(const Value& v) const {
  if (v.kind != Kind::Array) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<float> out;
  out.reserve(v.items.size());
  for (const Value& item : v.items) {
    auto f = f32(item);
    if (!f) return std::unexpected(std::move(f.error()));
    out.push_back(*f);
  }
  return out;
}

Status read_object(const Decoder& dec, const Value& v, std::string_view expected, std::span<const Field> fields) {
  if (v.kind != Kind::Object) return std::unexpected(invalid_type(v, expected));
  // Up to 32 fields are tracked in a stack array; longer field lists switch to a heap
  // vector<bool>.
  constexpr std::size_t kInline = 32;
  bool seen_inline[kInline] = {};
  std::vector<bool> seen_heap;
  if (fields.size() > kInline) seen_heap.assign(fields.size(), false);
  auto seen = [&](std::size_t k) -> bool { return fields.size() > kInline ? seen_heap[k] : seen_inline[k]; };
  auto mark = [&](std::size_t k) {
    if (fields.size() > kInline)
      seen_heap[k] = true;
    else
      seen_inline[k] = true;
  };
  for (const Member& m : v.members) {
    std::size_t k = 0;
    while (k < fields.size() && fields[k].key != m.key) ++k;
    if (k == fields.size()) continue;
    if (seen(k)) {
      Error e;
      e.message = "duplicate field `" + m.key + "`";
      // A second occurrence of a known key is reported just after that key.
      return std::unexpected(dec.position_after_member(std::move(e), m.key_end, '}'));
    }
    mark(k);
    // A field without a reader is marked seen, so duplicates and required checks still apply, but
    // its value is not read.
    if (!fields[k].read) continue;
    Status s = fields[k].read(m.value);
    if (!s) {
      Error e = std::move(s.error());
      // Reader errors without a position land after the member's value, and past '}' when that
      // comes next.
      if (e.at == Error::kUnpositioned) e = dec.position_after_member(std::move(e), m.value.end, '}');
      return std::unexpected(std::move(e));
    }
  }
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (fields[k].required && !seen(k)) {
      Error e;
      e.message = "missing field `" + std::string(fields[k].key) + "`";
      // A missing required field is reported at the object's end, after every member has been
      // read.
      e.at = v.end;
      return std::unexpected(std::move(e));
    }
  }
  return {};
}

// `all` is taken by value, so the appended entries never reach the caller's list. A non-object
// skips the loop and gets read_object's type error.
Status read_object_strict(const Decoder& dec, const Value& v, std::string_view expected, std::vector<Field> all) {
  if (v.kind == Kind::Object) {
    // Each key the record does not name becomes a field without a reader, so
    // that its second occurrence is refused like a known key's.
    for (const Member& m : v.members) {
      bool known = false;
      for (const Field& f : all) {
        if (f.key == m.key) {
          known = true;
          break;
        }
      }
      if (!known) all.push_back(Field{m.key, false, {}});
    }
  }
  return read_object(dec, v, expected, all);
}

}  // namespace pruv::json
