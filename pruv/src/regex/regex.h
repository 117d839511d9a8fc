#pragma once
// Regular expressions in the dialect the rule patterns are written in.
//
// Dialect (what a pattern means, whatever engine runs it):
//   - Unicode mode: \d is any decimal digit (Nd), \s any White_Space
//     character, \w any Alphabetic, mark (M), decimal digit, connector
//     punctuation or Join_Control character, \b a boundary between a \w
//     character and anything else (or a text end); \D \S \W \B complement
//     them, inside and outside bracket classes.  Ranges such as [0-9] and the
//     POSIX classes [[:alpha:]] stay ASCII.
//   - Inline flags (?i) (?m) (?s) (?U) (?x), also in the middle of a pattern
//     and scoped to the enclosing group; (?flags:...) groups.
//   - Without (?m), ^ and $ match only at the very start and end of the text
//     (never before a final line feed); with (?m) they also match after and
//     before every line feed, the only line terminator.
//   - Leftmost-first alternation, greedy repetition unless marked lazy.
//   - No look-around, back-references, atomic groups, possessive repetition,
//     recursion, conditionals, \K, \G, \Q..\E or backtracking verbs: such a
//     pattern fails to compile with an error text.  Limits: nesting depth
//     250, 10 MiB of compiled engine program, and kRegexStateLimit states of
//     the state-set program (counted repetitions multiplied out), which bounds
//     the work per character of the linear-time searches.
//
// A search runs on a backtracking engine with work limits; one that reaches
// them (a runaway search) is finished by a state-set matcher whose work grows
// linearly with the text (times the program size), which gives the same
// match, so no match is ever lost to a limit.  Once a text has stopped the
// engine, the rest of a search of all its matches (find_all, count,
// replace_all, split) goes to the state-set matcher directly.  Nothing here
// throws or aborts.  Texts may be any bytes: invalid UTF-8 never matches a
// character, and spans always fall on the boundaries of well-formed
// characters.
//
// A `Regex` is cheap to copy (it shares the compiled program) and may be used
// from several threads at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pruv {

// A byte span of the searched text, end exclusive.
struct RegexSpan {
  std::size_t start = 0;
  std::size_t end = 0;

  std::size_t size() const { return end - start; }
  std::string_view of(std::string_view text) const { return text.substr(start, end - start); }
  friend bool operator==(const RegexSpan&, const RegexSpan&) = default;
};

// One match: the whole span and the span of every capture group (index 0 is
// the whole match; a group that did not take part is empty).
struct RegexMatch {
  std::size_t start = 0;
  std::size_t end = 0;
  std::vector<std::optional<RegexSpan>> groups;

  RegexSpan span() const { return {start, end}; }
  std::optional<RegexSpan> group(std::size_t i) const { return i < groups.size() ? groups[i] : std::nullopt; }
  std::string_view str(std::string_view text) const { return text.substr(start, end - start); }
};

// A promise about where a pattern's matches can lie, which lets a search
// skip the rest of the text: every match lies inside one maximal run of bytes
// of the class `run` and holds at least `min_marks` (one or more) bytes of
// the class `marks` and at least `min_bytes` bytes.  A class lists ASCII bytes; the
// flags add every byte from 0x80 (to `run`) and every UTF-8 lead byte, 0xC0
// and up (to `marks`), so that a pattern that may consume a non-ASCII
// character keeps its promise.  `run_complement` makes `run` every ASCII
// byte not listed.  Without marks there are no runs: the whole text is one.
//
// `literals`, when the first is not empty: every match holds one of these
// ASCII strings, compared without ASCII case when `literals_fold` (so a
// folded literal must not hold "k" or "s", which also match the Kelvin sign
// and the long s); a search whose rest of the text holds none ends at once.
//
// The promise must hold for every text: a wrong one loses matches.
struct MatchWindow {
  std::string_view run;
  bool run_complement = false;
  bool run_non_ascii = false;
  std::string_view marks;
  bool marks_lead_bytes = false;
  std::size_t min_marks = 1;
  std::size_t min_bytes = 0;
  std::array<std::string_view, 4> literals{};
  bool literals_fold = false;
};

// A window of required literals alone.
constexpr MatchWindow required_literals(std::array<std::string_view, 4> literals, bool fold) {
  MatchWindow w;
  w.literals = literals;
  w.literals_fold = fold;
  return w;
}

// One top-level alternative of a pattern, written as a pattern of its own
// (with the flags in force where it stands), with the window its own matches
// keep (an empty window promises nothing).
struct RegexAlternative {
  std::string_view pattern;
  MatchWindow window{};
};

class Regex {
 public:
  struct Program;  // the compiled engine program (opaque)

  // Compiles `pattern`.  The error text describes the first problem, e.g.
  // "look-around is not supported at byte 3" or the engine's own message.
  static std::expected<Regex, std::string> compile(std::string_view pattern);
  // For the program's own patterns: like `compile`, but the search-pruning
  // verbs (*SKIP) and (*COMMIT) are also accepted.  They change no result
  // when placed where every later start inside the pruned stretch must fail
  // too; they only keep a search from going quadratic.
  static std::expected<Regex, std::string> compile_pruned(std::string_view pattern);
  // For the program's own patterns: `compile_pruned` (or `compile` when
  // `pruned` is false) with a window that searches use to skip text; results
  // are those of the pattern alone.
  static std::expected<Regex, std::string> compile_windowed(std::string_view pattern, bool pruned,
                                                            const MatchWindow& window);
  // For the program's own patterns: `compile_windowed` (without a window when
  // `window` is null) whose `is_match` asks `alternatives` one by one: they
  // must be the pattern's top-level alternatives, so that the pattern matches
  // somewhere exactly when one of them does.  Each is a simpler search (the
  // engine's start-of-match shortcuts work on one alternative where they give
  // up on a mixed alternation); every other search runs the pattern itself.
  static std::expected<Regex, std::string> compile_split(std::string_view pattern, bool pruned,
                                                         const MatchWindow* window,
                                                         std::span<const RegexAlternative> alternatives);

  // The pattern as written.
  const std::string& source() const;
  // Number of capture groups, not counting the whole match.
  std::size_t group_count() const;
  // Index of the named group, when there is one.
  std::optional<std::size_t> group_index(std::string_view name) const;

  // Does the pattern match anywhere in `text` (an empty match counts)?
  bool is_match(std::string_view text) const;
  // The same question, answered in time linear in the text whatever the
  // pattern: the engine tries each start under a work limit that grows with
  // the state-set program, and where it reaches it the state-set (Thompson)
  // matcher answers (its program built on first use), which never gives up;
  // a pattern with a repetition of one character test longer than the limit
  // counts for (it reads it in one step) goes to that matcher at once where
  // the text holds a run that repetition could read past a budget.  That
  // matcher keeps each step from one character to
  // the next that it works out, so a text whose steps recur costs a look-up
  // a character.  Items at the pattern's ends that match empty anywhere are
  // left out, as they change no answer.
  bool matches_anywhere(std::string_view text) const;
  // The same question answered by the state-set matcher alone.
  bool matches_anywhere_linear(std::string_view text) const;
  // Number of states of that matcher's program, counted repetitions
  // multiplied out; compiling refuses a pattern above kRegexStateLimit.
  std::size_t program_states() const;
  // The leftmost-first match starting at or after byte `from` (the text
  // before `from` is still seen by \b and ^ under (?m)).
  std::optional<RegexMatch> find(std::string_view text, std::size_t from = 0) const;
  // The same search answered by the state-set matcher alone, as a runaway
  // search is finished.  Search-pruning verbs of the program's own patterns
  // are not followed there: the match is the one the pattern means, groups
  // included (a repetition ends, as in the engine, right after a copy that
  // matched empty).
  std::optional<RegexMatch> find_linear(std::string_view text, std::size_t from = 0) const;
  // Successive non-overlapping matches, left to right.  Each search resumes
  // where the previous match ended; an empty match at the end of the previous
  // match is skipped (the search moves on by one character).
  std::vector<RegexMatch> find_all(std::string_view text) const;
  std::vector<RegexSpan> find_all_spans(std::string_view text) const;
  // Number of successive non-overlapping matches.
  std::size_t count(std::string_view text) const;
  // Replaces every non-overlapping match.  In `replacement`, $N / ${N} /
  // $name / ${name} insert a group (empty when it did not take part) and $$
  // a single "$".
  std::string replace_all(std::string_view text, std::string_view replacement) const;
  // Same, but `replacement` is inserted literally.
  std::string replace_all_literal(std::string_view text, std::string_view replacement) const;
  // The pieces of `text` between the matches (n matches give n + 1 pieces,
  // empty ones included).
  std::vector<std::string_view> split(std::string_view text) const;

 private:
  explicit Regex(std::shared_ptr<const Program> program) : program_(std::move(program)) {}
  static std::expected<Regex, std::string> compile_with(std::string_view pattern, bool allow_verbs,
                                                        const MatchWindow* window,
                                                        std::span<const RegexAlternative> alternatives = {});
  template <class Fn>
  void for_each_match(std::string_view text, Fn&& fn) const;

  std::shared_ptr<const Program> program_;
};

// The engine's work on the searches of one thread, counted so that tests
// can tell how a search's cost grows with its text whatever the machine's
// speed.
struct RegexWork {
  std::uint64_t calls = 0;     // engine searches started
  std::uint64_t attempts = 0;  // start positions the engine tried
  std::uint64_t steps = 0;     // pattern items it visited, each retry included
  std::uint64_t reach = 0;     // per attempt, the bytes from its start to the furthest one it read, summed
  std::uint64_t scanned = 0;   // bytes read around the engine to skip text (runs, literals, required bytes)
  std::uint64_t total() const { return calls + steps + reach + scanned; }
};

// How many searches of this thread so far reached the engine's work limits
// (each was finished by the state-set matcher): a test of a fixed pattern
// expects none.
std::uint64_t regex_limit_stops();

// While a meter lives, every search of its thread runs on a copy of the
// pattern's program that reports each item it visits (the same matches, by
// the interpreter only) and adds its work to `work()`.  Meters nest: the
// innermost counts.  Not for production use: the copy is slower.
class RegexMeter {
 public:
  RegexMeter();
  ~RegexMeter();
  RegexMeter(const RegexMeter&) = delete;
  RegexMeter& operator=(const RegexMeter&) = delete;

  const RegexWork& work() const { return work_; }

 private:
  friend struct RegexMeterHook;
  RegexWork work_;
  std::size_t attempt_start_ = 0;
  std::size_t attempt_furthest_ = 0;
  RegexMeter* outer_ = nullptr;
};

// A fixed pattern of the program, compiled on its first use and shared for
// the rest of the process.  Concurrent first users wait for the one
// compilation.  The text is part of the program, so a compile failure is an
// internal defect: it is reported on standard error and the process aborts.
class LazyRegex {
 public:
  constexpr explicit LazyRegex(std::string_view source) : source_(source) {}
  // `engine_form`: the same pattern with pruning verbs added (see
  // Regex::compile_pruned); it is what runs, `source` is what it means.
  constexpr LazyRegex(std::string_view source, std::string_view engine_form)
      : source_(source), engine_form_(engine_form) {}
  // `window`: where every match lies (see MatchWindow); searches skip the
  // rest.  `engine_form` may be empty.
  constexpr LazyRegex(std::string_view source, std::string_view engine_form, MatchWindow window)
      : source_(source), engine_form_(engine_form), window_(window), windowed_(true) {}
  // `alternatives`: the pattern's top-level alternatives, which answer
  // `is_match` (see Regex::compile_split); `window` may promise nothing.
  constexpr LazyRegex(std::string_view source, std::string_view engine_form, MatchWindow window,
                      std::span<const RegexAlternative> alternatives)
      : source_(source), engine_form_(engine_form), window_(window), windowed_(true), alternatives_(alternatives) {}
  LazyRegex(const LazyRegex&) = delete;
  LazyRegex& operator=(const LazyRegex&) = delete;

  const Regex& get() const;
  const Regex& operator*() const { return get(); }
  const Regex* operator->() const { return &get(); }
  std::string_view source() const { return source_; }
  std::string_view engine_form() const { return engine_form_; }
  // The window searches use, when there is one.
  const MatchWindow* window() const { return windowed_ ? &window_ : nullptr; }
  std::span<const RegexAlternative> alternatives() const { return alternatives_; }

 private:
  std::string_view source_;
  std::string_view engine_form_;
  MatchWindow window_{};
  bool windowed_ = false;
  std::span<const RegexAlternative> alternatives_{};
  mutable std::once_flag once_;
  mutable std::optional<Regex> regex_;
};

// Translation of a pattern of the dialect into the engine's own syntax
// (exposed for tests).  Errors are the texts `Regex::compile` reports.
std::expected<std::string, std::string> translate_regex(std::string_view pattern, bool allow_verbs = false);

// Limits of the dialect: nesting depth, the engine's compiled program, and
// the states of the state-set program with counted repetitions multiplied
// out (see Regex::program_states), all of which a linear-time search may hold
// live at a character.  Without counted repetitions a pattern needs at most
// three states a byte (\b and \B need six), so a user rule's 1024 bytes
// stay within the state limit and only repetition counts that multiply a
// body reach it; the program's own patterns need up to 360 states.
inline constexpr std::size_t kRegexNestLimit = 250;
inline constexpr std::size_t kRegexSizeLimit = 10u * 1024u * 1024u;
inline constexpr std::size_t kRegexStateLimit = 4096;

}  // namespace pruv
