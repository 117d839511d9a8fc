#pragma once
// The linear-time side of the regex layer: a Thompson automaton built from a
// translated pattern (the engine syntax that translate_regex writes), run as
// a set of states over the text.  Its work is bounded by the text length
// times the program size, so it has no step limit and never gives up.
//
// The character tests (literals, classes, ".", properties) are the engine's
// own: each distinct one is compiled as a tiny engine pattern and asked about
// single characters, so both matchers agree on what a character matches.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pruv::regex_linear {

// The parsed form of a translated pattern: its structure and the distinct
// character tests it uses.
struct Parsed;
struct ParsedDeleter {
  void operator()(Parsed* p) const;
};
using ParsedPtr = std::unique_ptr<Parsed, ParsedDeleter>;

// Parses a translated pattern.  The error names what was not understood (the
// translator never writes such a thing).
std::expected<ParsedPtr, std::string> parse(std::string_view translated);

// Number of states (instructions) of the program `build` makes from
// `parsed`: every counted repetition multiplied out, capture bookkeeping left
// out.  A search holds at most this many live states at each character, so
// it bounds the work per character.  Saturates instead of overflowing.
std::uint64_t program_states(const Parsed& parsed);

// The most characters one repetition of a single character test may read
// (such as \w{2,} or [a-c]{3000}; unbounded ones saturate): a backtracking
// engine reads them in one step of its work count, at every start it tries.
// 0 without such a repetition.
std::uint64_t longest_single_repetition(const Parsed& parsed);

// The translated pattern without the items at either end of its top level
// that match empty wherever they stand (such as (?:\w+\W+){0,9}): it
// matches somewhere exactly when the whole pattern does.  Nothing when no
// item would be dropped or the pattern has several top-level alternatives.
// Inline flag groups before the kept part stay.  Not for patterns with
// search-pruning verbs, which the parse does not keep.
std::optional<std::string> anywhere_core(const Parsed& parsed, std::string_view translated);

class Program {
 public:
  // Compiles the character tests with `compile_options` (the options of the
  // whole pattern); the error is the engine's text.
  static std::expected<std::unique_ptr<Program>, std::string> build(const Parsed& parsed,
                                                                    std::uint32_t compile_options);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Does the pattern match anywhere in `text` (an empty match counts)?
  // Invalid UTF-8 never matches a character.  Each step from one character
  // to the next is worked out once and then looked up wherever the same
  // threads meet characters of the same classes.  `visits`, when given, is
  // increased by the number of states entered to work out steps.
  bool matches_anywhere(std::string_view text, std::uint64_t* visits = nullptr) const;

  // A slot of a group that took no part in the match.
  static constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
  // The leftmost-first match that starts at or after byte `from` (the text
  // before it is still seen by the assertions), with the preferences of a
  // backtracking search: alternatives in order, greedy repetition unless
  // lazy.  `slots` (sized by the caller, two a group, the whole match first)
  // receives each group's start and end, kUnset where a group took no part;
  // groups beyond its size are not recorded.  Search-pruning verbs are not
  // followed: the result is the pattern's own.  `visits`, when given, is
  // increased by the number of states the search entered.
  bool find(std::string_view text, std::size_t from, std::vector<std::size_t>& slots,
            std::uint64_t* visits = nullptr) const;

  // Could one repetition of a single character test read more than `enough`
  // bytes of `text` in one step: does the text hold a run of more than
  // `enough` bytes its test may pass (every byte from 0x80 counts as
  // passing), and is its count above `enough`?  The runs are found by
  // looking at every enough-th byte and back from it; `read` is increased
  // by the bytes looked at.
  bool reads_past(std::string_view text, std::uint64_t enough, std::uint64_t& read) const;

  // Number of instructions.
  std::size_t size() const;

  struct Inst;
  struct CharTest;

 private:
  Program();
  struct Scratch;
  struct Position;
  struct Walk;
  bool test(std::uint32_t atom, char32_t c, std::string_view bytes, Scratch& scratch) const;
  bool holds(const Inst& in, const Position& at, Scratch& scratch) const;
  void follow(Walk& w, const Position& at, std::uint32_t start, std::uint64_t* visits) const;
  bool run(std::string_view text, std::size_t from, std::vector<std::size_t>& slots, std::uint64_t* visits) const;

  std::vector<Inst> insts_;
  std::vector<CharTest> atoms_;
  // Each repetition of a single character test: the test and its count
  // (saturated when unbounded).
  std::vector<std::pair<std::uint32_t, std::uint64_t>> repetitions_;
  // Marked repetitions (see Op::Mark): each one's enclosing one, the
  // innermost one each instruction lies in (empty without marks), and the
  // deepest nesting of them.
  std::vector<std::uint32_t> mark_parent_;
  std::vector<std::uint32_t> inner_mark_;
  std::uint32_t mark_depth_ = 0;
};

}  // namespace pruv::regex_linear
