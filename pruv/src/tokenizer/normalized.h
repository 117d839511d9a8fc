#pragma once
// A piece of text under normalization: the current text plus, for each of its
// bytes, the range of the input text it came from.  Every transformation keeps
// that alignment so that token offsets point into the caller's text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pruv::tokenizer {

struct Span32 {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

struct NormStr {
  std::string text;
  std::vector<Span32> align;     // one entry per byte of `text`
  std::uint32_t orig_begin = 0;  // input range this piece covers
  std::uint32_t orig_end = 0;

  // Builds from input text; invalid UTF-8 becomes U+FFFD aligned to the
  // offending bytes.
  static NormStr from_input(std::string_view input);
  bool empty() const { return text.empty(); }
  // The part [b, e) of the current text (byte offsets on char boundaries).
  NormStr slice(std::size_t b, std::size_t e) const;
  // Input range of the current bytes [b, e).
  std::pair<std::size_t, std::size_t> original_range(std::size_t b, std::size_t e) const;
};

// Builds a new text char by char: `emit` appends characters that take the
// alignment of the input character being processed.
class NormBuilder {
 public:
  explicit NormBuilder(const NormStr& src) : NormBuilder(src, src.text.size()) {}
  // Room for `bytes` bytes of output to start with.
  NormBuilder(const NormStr& src, std::size_t bytes) : src_(src) {
    out_.orig_begin = src.orig_begin;
    out_.orig_end = src.orig_end;
    out_.text.reserve(bytes);
    out_.align.reserve(bytes);
  }
  void emit(char32_t c, Span32 a);
  void emit_bytes(std::string_view utf8, Span32 a);
  // Copies the source bytes [b, e) with their alignment.
  void copy(std::size_t b, std::size_t e);
  NormStr finish() { return std::move(out_); }
  // The result, covering the input range [orig_begin, orig_end).
  NormStr finish(std::size_t orig_begin, std::size_t orig_end) {
    out_.orig_begin = static_cast<std::uint32_t>(orig_begin);
    out_.orig_end = static_cast<std::uint32_t>(orig_end);
    return std::move(out_);
  }

 private:
  const NormStr& src_;
  NormStr out_;
};

// Applies `f(char32_t c, Span32 align, NormBuilder&)` to every character.
template <class F>
NormStr transform_chars(const NormStr& s, F&& f);

// How a split treats the matched parts.
enum class SplitBehavior : std::uint8_t { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

// One part of a text: [begin, end) and whether it matched.
struct MatchPart {
  std::size_t begin;
  std::size_t end;
  bool is_match;
};

// A literal string or an Oniguruma regular expression.
struct Regex;
struct Pattern {
  std::string literal;  // used when regex is null
  std::shared_ptr<Regex> regex;

  static std::expected<Pattern, std::string> compile_regex(std::string_view source);
  static Pattern from_literal(std::string s) { return Pattern{std::move(s), nullptr}; }
  // Parts covering `text` in order, as matches and the text between them.
  // `known_match`, when given, is asked first at each search position: it
  // returns where the regex's match starting there ends, or 0 to leave it to
  // the regex.
  using KnownMatch = std::size_t (*)(std::string_view text, std::size_t at);
  std::expected<std::vector<MatchPart>, std::string> find_matches(std::string_view text,
                                                                  KnownMatch known_match = nullptr) const;
};

// Parts for a per-character predicate: each matching character is a match.
template <class Pred>
std::vector<MatchPart> find_char_matches(std::string_view text, Pred&& pred);

// Splits `s` at the parts, with `behavior`; empty pieces are dropped.
void split_into(const NormStr& s, std::vector<MatchPart> parts, SplitBehavior behavior, bool invert,
                std::vector<NormStr>& out);

// Replaces every match of `p` by `content`.
std::expected<NormStr, std::string> replace_all(const NormStr& s, const Pattern& p, std::string_view content);

}  // namespace pruv::tokenizer

#include "tokenizer/unicode.h"

namespace pruv::tokenizer {

template <class F>
NormStr transform_chars(const NormStr& s, F&& f) {
  NormBuilder b(s);
  std::size_t i = 0;
  while (i < s.text.size()) {
    Span32 a = s.align[i];
    char32_t c = uni::next(s.text, i);
    f(c, a, b);
  }
  return b.finish();
}

// The parts of a text built from its matches, given in order: the gaps
// between them become parts that do not match.  An empty text is one empty
// part.
class MatchParts {
 public:
  void add_match(std::size_t begin, std::size_t end) {
    if (last_ < begin) parts_.push_back({last_, begin, false});
    parts_.push_back({begin, end, true});
    last_ = end;
  }
  std::vector<MatchPart> finish(std::size_t text_size) && {
    if (text_size == 0) return {{0, 0, false}};
    if (last_ < text_size) parts_.push_back({last_, text_size, false});
    return std::move(parts_);
  }

 private:
  std::vector<MatchPart> parts_;
  std::size_t last_ = 0;
};

template <class Pred>
std::vector<MatchPart> find_char_matches(std::string_view text, Pred&& pred) {
  MatchParts parts;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t b = i;
    char32_t c = uni::next(text, i);
    if (pred(c)) parts.add_match(b, i);
  }
  return std::move(parts).finish(text.size());
}

}  // namespace pruv::tokenizer
