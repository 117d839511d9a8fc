#pragma once
// Strict JSON reader with positioned errors and a small typed-decoding toolkit.
//
// The reader accepts exactly RFC 8259 JSON (no comments, no trailing commas,
// no NaN, no leading zeros, no byte-order mark).  It builds a tree of `Value`s
// that remember where in the text they came from (byte offsets), so that the
// decoding layer can report errors of the form
//
//     "<description> at line L column C"
//
// Position convention: lines are 1-based; the column is the number of bytes
// of that line that had been consumed when the problem was noticed, i.e. the
// 1-based byte column of the last consumed byte (0 when nothing of the line
// was consumed yet).  Which byte counts as "last consumed" per error:
//   - syntax errors at an unexpected byte: that byte (it is peeked);
//   - syntax errors at end of input: the end of the text;
//   - "invalid type" for a scalar (string, number, true/false/null): the
//     scalar's last byte; for a map or sequence: the byte before its opening
//     bracket;
//   - "missing field": the object's closing brace;
//   - "duplicate field": the key's closing quote (plus any white space that
//     follows it);
//   - "unknown variant" and other errors raised after a member value has been
//     read: the value's last byte, then any white space, then the closing
//     brace/bracket of the enclosing container when it comes next;
//   - "trailing characters": the first byte after the value that is not white
//     space;
//   - "recursion limit exceeded": the opening bracket that is one level too
//     deep.
// White space is exactly space, tab, carriage return and line feed.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/try.h"

namespace pruv::json {

// Containers may nest this many levels; one more is "recursion limit exceeded".
inline constexpr std::size_t kDefaultMaxNesting = 127;

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
enum class NumberKind : std::uint8_t { PosInt, NegInt, Float };

struct Member;

// One parsed JSON value.  `begin`/`end` are byte offsets of the value's first
// byte and one past its last byte in the parsed text.
struct Value {
  Kind kind = Kind::Null;
  NumberKind number_kind = NumberKind::PosInt;
  bool boolean = false;
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  std::uint64_t u = 0;          // PosInt
  std::int64_t i = 0;           // NegInt
  double d = 0.0;               // every number, as the nearest double
  std::string str;              // String: decoded text (UTF-8)
  std::vector<Value> items;     // Array
  std::vector<Member> members;  // Object, in text order (duplicates kept)

  bool is_null() const { return kind == Kind::Null; }
  bool is_bool() const { return kind == Kind::Bool; }
  bool is_number() const { return kind == Kind::Number; }
  bool is_string() const { return kind == Kind::String; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_object() const { return kind == Kind::Object; }
  // First member with this key, or nullptr (also for non-objects).
  const Value* find(std::string_view key) const;
};

struct Member {
  std::string key;
  std::uint32_t key_begin = 0;  // offset of the opening quote
  std::uint32_t key_end = 0;    // one past the closing quote
  Value value;
};

struct ParseOptions {
  // At most 1024 whatever is asked (the parser recurses per level).
  std::size_t max_nesting = kDefaultMaxNesting;
};

// A parsed text.  Keeps a copy of the text so that positions can be computed.
struct Document {
  std::string text;
  Value root;
  // Offset of the first byte after the root value that is not white space, or
  // text.size() when only white space follows.
  std::size_t trailing = 0;
  bool has_trailing() const { return trailing < text.size(); }
};

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

// Line and column after consuming `consumed` bytes of `text`.
Position position_after(std::string_view text, std::size_t consumed);
// "<message> at line L column C" for the position after `consumed` bytes.
std::string positioned(std::string_view text, std::size_t consumed, std::string_view message);

// Parses `text` as one JSON value followed only by white space.
std::expected<Document, std::string> parse(std::string_view text, ParseOptions opts = {});
// Parses the first JSON value of `text`; what follows is recorded in
// `Document::trailing` and not checked.  Decoders use this so that a decoding
// error inside the value is reported before trailing text.
std::expected<Document, std::string> parse_prefix(std::string_view text, ParseOptions opts = {});

// True when the whole text is one JSON value (only white space around it) whose
// arrays and objects nest at most `max_nesting` levels.  Builds no tree,
// allocates nothing, linear time.
bool is_valid(std::string_view text, std::size_t max_nesting = kDefaultMaxNesting);

// ----------------------------------------------------------------------------
// Typed decoding.
//
// Errors travel as `Error`: a message and the number of consumed bytes at which
// it was noticed (`at`), or no position yet (`at == kUnpositioned`) for errors
// that the enclosing object or sequence positions (see the convention above).
// `Decoder::finish` turns an error into the final text.

struct Error {
  static constexpr std::size_t kUnpositioned = static_cast<std::size_t>(-1);
  std::string message;
  std::size_t at = kUnpositioned;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Describes a value the way error messages do: `string "abc"`, `integer `1``,
// `floating point `1.5``, `boolean `true``, `null`, `map`, `sequence`.
std::string describe(const Value& v);

// "invalid type: <describe(v)>, expected <expected>", positioned per convention.
Error invalid_type(const Value& v, std::string_view expected);
// "unknown variant `x`, expected one of `a`, `b`" (unpositioned); with no
// variants: "unknown variant `x`, there are no variants".
Error unknown_variant(std::string_view found, std::span<const std::string_view> variants);

class Decoder {
 public:
  explicit Decoder(const Document& doc) : text_(doc.text) {}
  explicit Decoder(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }

  // Positions an unpositioned error raised after a container member that ends
  // at `value_end`: skip white space, then take `closer` if it comes next.
  Error position_after_member(Error e, std::size_t value_end, char closer) const;
  // Final message with " at line L column C".
  std::string finish(const Error& e) const;

  // Scalar getters.  `expected` texts follow the usual wording.
  Result<std::string> string(const Value& v) const;            // "a string"
  Result<std::string_view> string_view(const Value& v) const;  // "a string"
  Result<float> f32(const Value& v) const;                     // "f32"
  Result<double> f64(const Value& v) const;                    // "f64"
  Result<bool> boolean(const Value& v) const;                  // "a boolean"
  Result<std::uint64_t> u64(const Value& v) const;             // "u64"
  Result<std::uint32_t> u32(const Value& v) const;             // "u32"
  Result<std::int64_t> i64(const Value& v) const;              // "i64"
  // Index of the variant equal to the string `v`; "unknown variant" otherwise.
  Result<std::size_t> variant(const Value& v, std::span<const std::string_view> variants) const;
  Result<std::size_t> variant(const Value& v, std::initializer_list<std::string_view> variants) const {
    return variant(v, std::span<const std::string_view>(variants.begin(), variants.size()));
  }

  // Lists: `v` must be an array ("a sequence"); each element goes to `each`.
  Status list(const Value& v, const std::function<Status(const Value&)>& each) const;
  Result<std::vector<std::string>> string_list(const Value& v) const;
  Result<std::vector<float>> f32_list(const Value& v) const;

 private:
  std::string_view text_;
};

// One known key of a record.
struct Field {
  std::string_view key;
  bool required = false;
  std::function<Status(const Value&)> read;
};

// Reads a record from an object: walks the members in text order, hands each
// known key's value to its field's `read`, skips unknown keys, fails on a
// known key seen twice ("duplicate field `k`"), and after the walk fails on the
// first absent required key in `fields` order ("missing field `k`", at the
// closing brace).  A non-object fails with invalid_type(v, expected), where
// `expected` names the record, e.g. "struct Category".
Status read_object(const Decoder& dec, const Value& v, std::string_view expected, std::span<const Field> fields);
inline Status read_object(const Decoder& dec, const Value& v, std::string_view expected,
                          std::initializer_list<Field> fields) {
  return read_object(dec, v, expected, std::span<const Field>(fields.begin(), fields.size()));
}

// As read_object, except that every key repeated within the object is an
// error ("duplicate field `k`"), a key that `fields` does not name included.
// The value of such a key is still skipped whatever it holds.  For files that
// people write by hand, where a repeated key is a mistake.
Status read_object_strict(const Decoder& dec, const Value& v, std::string_view expected, std::vector<Field> fields);

// The fields of one record, as a record decoder lists them.
using Fields = std::vector<Field>;

// Decodes one record of type T with read_object_strict: `fields(record)` lists
// the record's fields, each storing into `record`.
template <class T, class FieldsFn>
Result<T> decode_record_strict(const Decoder& dec, const Value& v, std::string_view expected, FieldsFn fields) {
  T record;
  PRUV_TRY_VOID(read_object_strict(dec, v, expected, fields(record)));
  return record;
}

// Field readers: each gives a `Field::read` that stores what it decodes.

// Stores the decoded value of a getter (Value -> Result<T>) into `out`.
template <class T, class Getter>
auto into(T& out, Getter get) {
  return [&out, get](const Value& v) -> Status {
    PRUV_TRY(out, get(v));
    return {};
  };
}

// into() with the decoder's reading for the type of `out`: a string, a list
// of strings or an f32.
inline auto value_into(const Decoder& dec, std::string& out) {
  return into(out, [&dec](const Value& v) { return dec.string(v); });
}
inline auto value_into(const Decoder& dec, std::vector<std::string>& out) {
  return into(out, [&dec](const Value& v) { return dec.string_list(v); });
}
inline auto value_into(const Decoder& dec, float& out) {
  return into(out, [&dec](const Value& v) { return dec.f32(v); });
}

// As into(), for an optional member: null empties `out`.
template <class T, class Getter>
auto into_optional(std::optional<T>& out, Getter get) {
  return [&out, get](const Value& v) -> Status {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    PRUV_TRY(out, get(v));
    return {};
  };
}

// Decodes an array whose elements are records of one type
// (decode_one(dec, element) -> Result<T>); `out` is replaced only when every
// element decodes.
template <class T, class Fn>
Status decode_records(const Decoder& dec, const Value& v, std::vector<T>& out, Fn decode_one) {
  std::vector<T> items;
  auto st = dec.list(v, [&](const Value& x) -> Status {
    PRUV_TRY(T item, decode_one(dec, x));
    items.push_back(std::move(item));
    return {};
  });
  if (!st) return st;
  out = std::move(items);
  return {};
}

// decode_records() as a field reader.
template <class T, class Fn>
auto records_into(const Decoder& dec, std::vector<T>& out, Fn decode_one) {
  return [&dec, &out, decode_one](const Value& v) { return decode_records(dec, v, out, decode_one); };
}

// Parses `text`, decodes it with `fn(decoder, root)`, then rejects trailing
// text ("trailing characters").  Returns the final error text on failure.
template <class T, class Fn>
std::expected<T, std::string> decode_text(std::string_view text, Fn&& fn, ParseOptions opts = {}) {
  auto doc = parse_prefix(text, opts);
  if (!doc) return std::unexpected(std::move(doc.error()));
  Decoder dec(*doc);
  Result<T> r = fn(dec, doc->root);
  if (!r) {
    Error e = std::move(r.error());
    if (e.at == Error::kUnpositioned) e.at = doc->root.end;
    return std::unexpected(dec.finish(e));
  }
  if (doc->has_trailing()) return std::unexpected(positioned(doc->text, doc->trailing + 1, "trailing characters"));
  return std::move(*r);
}

}  // namespace pruv::json
