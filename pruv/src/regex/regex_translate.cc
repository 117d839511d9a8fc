// Translation of the pattern dialect into PCRE2 syntax.
//
// The translator walks the pattern once, refuses every construct outside the
// dialect and rewrites the Unicode-aware classes and boundaries into explicit
// property sets, so that the engine's own (slightly different) notions of
// \d \s \w \b never come into play.  The x flag is handled here (white space
// and # comments are dropped), so the engine never sees it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "regex/regex.h"

namespace pruv {
namespace {

// \w of the dialect.
// The ASCII members are spelled out as well (they are already in the
// properties): it lets the engine skip ahead by byte tables.
constexpr std::string_view kWordItems = "0-9A-Za-z_\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}";
// The dialect's \w as one complete class; it serves the boundary lookarounds and stands in for \W
// or \w where cls must write a group instead of a single class.
constexpr std::string_view kWordClass = "[0-9A-Za-z_\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]";
// Complement of kWordClass; cls uses it for \W inside a non-negated class, as one alternative of a
// group.
constexpr std::string_view kNotWordClass = "[^0-9A-Za-z_\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]";
// \d and \s of the dialect, likewise.
constexpr std::string_view kDigitItems = "0-9\\p{Nd}";
// Names \t \n \x{0B} \f \r and space explicitly alongside White_Space, as the ASCII members of \w
// are named.
constexpr std::string_view kSpaceItems = "\\t\\n\\x{0B}\\f\\r \\p{White_Space}";

// The class escapes \d \s \w; the upper-case letter negates.
struct PerlClass {
  // The lower-case escape letter; perl_class folds an upper-case letter to find the same entry.
  char letter;
  std::string_view items;         // its members, as written inside [...]
  std::string_view negated_item;  // the negation as one item inside [...]; \W has none
};
// Searched in order by perl_class, one entry per lower-case letter; the upper-case forms are told
// apart by comparing the original letter with `letter`.
constexpr PerlClass kPerlClasses[] = {
    {'d', kDigitItems, "\\P{Nd}"},
    {'s', kSpaceItems, "\\P{White_Space}"},
    {'w', kWordItems, ""},
};

// The class escape of `c` (either case), or nullptr.
const PerlClass* perl_class(char c) {
  // Folds only ASCII A-Z, so 'W' finds the 'w' entry; callers decide negation by whether `letter`
  // equals the unfolded character.
  const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (const PerlClass& pc : kPerlClasses)
    if (pc.letter == lower) return &pc;
  return nullptr;
}

// Whether the character before (behind) or after (ahead) the position is,
// or `is` not, a word character.
std::string word_behind(bool is) { return (is ? "(?<=" : "(?<!") + std::string(kWordClass) + ")"; }
// Each helper returns a zero-width lookaround around kWordClass, positive when `is`;
// word_ahead(false) also holds at the end of the text, since no character there is a word
// character.
std::string word_ahead(bool is) { return (is ? "(?=" : "(?!") + std::string(kWordClass) + ")"; }

// A boundary has a word character on exactly one side: word behind and none ahead, or the reverse;
// a text edge counts as a non-word side.
std::string word_boundary() {
  return "(?:" + word_behind(true) + word_ahead(false) + "|" + word_behind(false) + word_ahead(true) + ")";
}
// The complement of word_boundary: both sides word or both sides non-word, which includes both
// edges of an empty text.
std::string not_word_boundary() {
  return "(?:" + word_behind(true) + word_ahead(true) + "|" + word_behind(false) + word_ahead(false) + ")";
}
// Start and end of a word are the two halves of word_boundary taken alone; the (?:) wrapper lets a
// following quantifier apply to the whole assertion.
std::string word_start() { return "(?:" + word_behind(false) + word_ahead(true) + ")"; }
std::string word_end() { return "(?:" + word_behind(true) + word_ahead(false) + ")"; }

// Per-group flag state that the translator itself must track; x changes how the pattern is read,
// while i, m, s and U are only copied into the output as text.
struct Flags {
  bool x = false;
};

// The ASCII POSIX classes, as explicit ranges.
struct PosixClass {
  std::string_view name;
  std::string_view ranges;  // pairs of inclusive bounds
};
// Looked up by exact name in cls; each string is lo,hi pairs, so "alnum" gives 0-9, A-Z and a-z,
// and "ascii" and "cntrl" need explicit lengths because they contain a zero byte.
constexpr PosixClass kPosix[] = {
    {"alnum", "09AZaz"},
    {"alpha", "AZaz"},
    {"ascii", std::string_view("\x00\x7f", 2)},
    {"blank", "\t\t  "},
    {"cntrl", std::string_view("\x00\x1f\x7f\x7f", 4)},
    {"digit", "09"},
    {"graph", "!~"},
    {"lower", "az"},
    {"print", " ~"},
    {"punct", "!/:@[`{~"},
    {"space", "\t\r  "},
    {"upper", "AZ"},
    {"word", "09AZ__az"},
    {"xdigit", "09AFaf"},
};

// Writes a code point as an engine \x{...} escape in upper-case hex without leading zeros, e.g.
// 0x5D gives \x{5D}; the do-while makes 0 give \x{0} rather than an empty brace.
std::string hex_cp(std::uint32_t c) {
  static const char* d = "0123456789ABCDEF";
  std::string h;
  do {
    h.insert(h.begin(), d[c & 15]);
    c >>= 4;
  } while (c);
  return "\\x{" + h + "}";
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Assumes is_hex has already accepted c; any other byte falls through to the last line.
int hex_val(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Long general-category names of the dialect mapped to the short ones the
// engine knows.
struct NameMap {
  std::string_view loose;
  std::string_view engine;
};
// Compared with the loose form of what the pattern wrote, so "Uppercase_Letter" and "uppercase
// letter" both become Lu; several long names share one short name, such as mark and combiningmark.
constexpr NameMap kCategoryNames[] = {
    {"letter", "L"},
    {"casedletter", "L&"},
    {"uppercaseletter", "Lu"},
    {"lowercaseletter", "Ll"},
    {"titlecaseletter", "Lt"},
    {"modifierletter", "Lm"},
    {"otherletter", "Lo"},
    {"mark", "M"},
    {"combiningmark", "M"},
    {"nonspacingmark", "Mn"},
    {"spacingmark", "Mc"},
    {"enclosingmark", "Me"},
    {"number", "N"},
    {"decimalnumber", "Nd"},
    {"digit", "Nd"},
    {"letternumber", "Nl"},
    {"othernumber", "No"},
    {"punctuation", "P"},
    {"connectorpunctuation", "Pc"},
    {"dashpunctuation", "Pd"},
    {"openpunctuation", "Ps"},
    {"closepunctuation", "Pe"},
    {"initialpunctuation", "Pi"},
    {"finalpunctuation", "Pf"},
    {"otherpunctuation", "Po"},
    {"symbol", "S"},
    {"mathsymbol", "Sm"},
    {"currencysymbol", "Sc"},
    {"modifiersymbol", "Sk"},
    {"othersymbol", "So"},
    {"separator", "Z"},
    {"spaceseparator", "Zs"},
    {"lineseparator", "Zl"},
    {"paragraphseparator", "Zp"},
    {"other", "C"},
    {"control", "Cc"},
    {"format", "Cf"},
    {"surrogate", "Cs"},
    {"privateuse", "Co"},
    {"unassigned", "Cn"},
    {"space", "White_Space"},
    {"whitespace", "White_Space"},
};

// Drops spaces, underscores and hyphens and lower-cases ASCII, e.g. "General_Category" becomes
// "generalcategory"; other bytes are kept as they are.
std::string loose(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '_' || c == '-') continue;
    out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

// Single use: it stores a view of the pattern, which must outlive the object, and run walks it
// once with i_ as the cursor, appending engine syntax to out_ and stopping at the first error.
class Translator {
 public:
  Translator(std::string_view p, bool allow_verbs) : p_(p), allow_verbs_(allow_verbs) {}

  // The top-level flag frame is pushed first so flags_.back() always exists; an unclosed group is
  // only reported once the input is used up without error, at the byte of the innermost open
  // parenthesis.
  std::expected<std::string, std::string> run() {
    flags_.push_back(Flags{});
    while (i_ < p_.size() && error_.empty()) step();
    if (error_.empty() && depth_ > 0) fail("unclosed group", open_at_.empty() ? 0 : open_at_.back());
    if (!error_.empty()) return std::unexpected(error_);
    return out_;
  }

 private:
  // Keeps only the first error, so later calls while the stack unwinds cannot overwrite it;
  // returning void lets callers write return fail(...).
  void fail(std::string_view what, std::size_t at) {
    if (error_.empty()) error_ = std::string(what) + " at byte " + std::to_string(at);
  }
  // The x flag of the innermost frame; a colon-less flag group rewrites that frame, so an earlier
  // (?x) in the same group is seen here too.
  bool x() const { return flags_.back().x; }

  // Skips white space and # comments in x mode.
  void skip_x() {
    // A # comment stops at the newline, which the next iteration then skips as white space;
    // without x the loop does nothing.
    while (x() && i_ < p_.size()) {
      char c = p_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++i_;
      } else if (c == '#') {
        while (i_ < p_.size() && p_[i_] != '\n') ++i_;
      } else {
        break;
      }
    }
  }

  // One item per call; skip_x runs first so that in x mode spaces and comments between items never
  // reach literal_char, and a trailing comment leaves i_ at the end.
  void step() {
    skip_x();
    if (i_ >= p_.size()) return;
    const std::size_t at = i_;
    char c = p_[i_];
    switch (c) {
      case '(':
        group_open();
        return;
      case ')':
        // A ')' pops the group's entry in depth_, open_at_ and flags_, which brings back the flags
        // in force before the group opened.
        if (depth_ == 0) return fail("unopened group", at);
        --depth_;
        open_at_.pop_back();
        flags_.pop_back();
        out_ += ')';
        ++i_;
        // A closed group may take a quantifier, but its last character is not tracked, so
        // prev_word_ is cleared.
        repeatable_ = true;
        prev_word_ = false;
        return;
      case '|':
        out_ += '|';
        ++i_;
        // After '|' nothing can be quantified until a new item appears.
        repeatable_ = false;
        prev_word_ = false;
        return;
      case '[':
        cls();
        return;
      case '\\':
        escape();
        return;
      case '*':
      case '+':
      case '?':
      case '{':
        quantifier();
        return;
      case '^':
      case '$':
        out_ += c;
        ++i_;
        // Anchors are copied unchanged and cannot take a quantifier.
        repeatable_ = false;
        prev_word_ = false;
        return;
      default:
        literal_char();
        repeatable_ = true;
        return;
    }
  }

  void literal_char() {
    // Copies one (possibly multi-byte) character.
    unsigned char b = static_cast<unsigned char>(p_[i_]);
    // Only ASCII letters, digits and '_' are known word characters here; a non-ASCII literal
    // leaves prev_word_ false, which only skips the shortcut in boundary.
    prev_word_ = b < 0x80 && (is_ascii_alnum(static_cast<char>(b)) || b == '_');
    std::size_t n = 1;
    // The length comes from the lead byte alone: 0xF0 and up 4, 0xE0 3, 0xC0 2, anything else 1;
    // the continuation bytes are not checked here.
    if (b >= 0xF0)
      n = 4;
    else if (b >= 0xE0)
      n = 3;
    else if (b >= 0xC0)
      n = 2;
    // Clamps a truncated sequence at the end of the pattern so substr and i_ stay in range.
    n = std::min(n, p_.size() - i_);
    // White space and # only reach here outside x mode, since skip_x eats them otherwise; writing
    // them as escapes keeps them literal regardless of how the engine reads its own input.
    if (b < 0x80 && (b == '#' || b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\f' || b == '\v')) {
      out_ += hex_cp(b);  // keeps the character literal whatever the engine flags
    } else {
      out_.append(p_.substr(i_, n));
    }
    i_ += n;
  }

  // Dispatches on what follows '(': verbs, plain captures, (?:, named captures and flag groups;
  // refused constructs are reported at the '(' byte, flag errors at the offending flag.
  void group_open() {
    const std::size_t at = i_;
    // Checked before anything is consumed or written, against the same limit cls uses.
    if (depth_ + 1 > kRegexNestLimit) return fail("exceeds the nesting limit of 250", at);
    ++i_;
    prev_word_ = false;
    if (i_ < p_.size() && p_[i_] == '*') {
      // Only (*SKIP) and (*COMMIT) pass, and only when allow_verbs_; each is written whole with
      // its ')' and does not open a group, so depth_ is untouched.
      for (std::string_view verb : {std::string_view("*SKIP)"), std::string_view("*COMMIT)")}) {
        if (allow_verbs_ && p_.substr(i_).starts_with(verb)) {
          out_ += "(" + std::string(verb);
          i_ += verb.size();
          repeatable_ = false;
          return;
        }
      }
      return fail("backtracking verbs are not supported", at);
    }
    if (i_ >= p_.size() || p_[i_] != '?') {
      push_group(at, flags_.back());
      out_ += '(';
      return;
    }
    ++i_;  // past '?'
    if (i_ >= p_.size()) return fail("unclosed group", at);
    char c = p_[i_];
    if (c == ':') {
      ++i_;
      push_group(at, flags_.back());
      out_ += "(?:";
      return;
    }
    if (c == '=' || c == '!') return fail("look-around is not supported", at);
    // (?<= and (?<! are look-behinds; (?< followed by anything else is taken as a named group
    // below.
    if (c == '<' && i_ + 1 < p_.size() && (p_[i_ + 1] == '=' || p_[i_ + 1] == '!'))
      return fail("look-around is not supported", at);
    if (c == '>') return fail("atomic groups are not supported", at);
    if (c == 'P' && i_ + 1 < p_.size() && (p_[i_ + 1] == '=' || p_[i_ + 1] == '>'))
      return fail("back-references are not supported", at);
    // Both (?<name> and (?P<name> are accepted; the output always uses the (?<name> form.
    if (c == '<' || (c == 'P' && i_ + 1 < p_.size() && p_[i_ + 1] == '<')) {
      i_ += (c == 'P') ? 2 : 1;
      std::size_t s = i_;
      while (i_ < p_.size() && p_[i_] != '>') ++i_;
      if (i_ >= p_.size()) return fail("unclosed capture group name", at);
      std::string_view name = p_.substr(s, i_ - s);
      if (name.empty()) return fail("empty capture group name", at);
      for (std::size_t k = 0; k < name.size(); ++k) {
        char n = name[k];
        // Names are ASCII letters, digits and '_' with no leading digit, e.g. "g1" passes while
        // "1g" fails at its first byte.
        bool ok = n == '_' || (n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z') || (k > 0 && n >= '0' && n <= '9');
        if (!ok) return fail("invalid capture group name", s + k);
      }
      ++i_;  // past '>'
      push_group(at, flags_.back());
      out_ += "(?<";
      out_ += name;
      out_ += '>';
      return;
    }
    // Flags: (?flags) or (?flags:...)
    Flags f = flags_.back();
    std::string on, off;
    // After '-' flags go to `off`, so (?i-s) turns i on and s off; last_dash rejects a trailing
    // dash such as (?i-).
    bool negate = false, any = false, last_dash = false;
    while (i_ < p_.size() && p_[i_] != ')' && p_[i_] != ':') {
      char fl = p_[i_];
      last_dash = false;
      switch (fl) {
        case '-':
          if (negate) return fail("repeated negation in flags", i_);
          negate = true;
          last_dash = true;
          break;
        case 'i':
        case 'm':
        case 's':
        case 'U': {
          std::string& dst = negate ? off : on;
          // A flag may appear once across both sets, so (?ii) and (?i-i) both fail.
          if (on.find(fl) != std::string::npos || off.find(fl) != std::string::npos) return fail("repeated flag", i_);
          dst.push_back(fl);
          any = true;
          break;
        }
        case 'x':
          // x is consumed here and never written out; (?-x) turns it off for the scope.
          f.x = !negate;
          any = true;
          break;
        case 'u':
          if (negate) return fail("turning off Unicode mode is not supported", i_);
          // u is accepted and writes nothing; only its negation is refused.
          any = true;
          break;
        case 'R':
          return fail("CRLF mode is not supported", i_);
        default:
          if (fl == '#') return fail("comment groups are not supported", at);
          if (fl == '(') return fail("conditionals are not supported", at);
          if (fl == '|') return fail("branch reset groups are not supported", at);
          if ((fl >= '0' && fl <= '9') || fl == 'R' || fl == '&' || fl == '+')
            return fail("recursion is not supported", at);
          return fail("unrecognized flag or group syntax", i_);
      }
      ++i_;
    }
    if (i_ >= p_.size()) return fail("unclosed group", at);
    // x and u also set `any`, so (?x) is valid even though flag_text stays empty.
    if (!any || last_dash) return fail("empty or dangling flag set", i_);
    std::string flag_text = on;
    if (!off.empty()) flag_text += "-" + off;
    // The colon-less form rewrites the current frame, so the change lasts until the enclosing
    // group closes, or to the end at top level.
    if (p_[i_] == ')') {
      ++i_;
      flags_.back() = f;
      // When only x or u were given nothing is written, e.g. (?x) leaves no text.
      if (!flag_text.empty()) out_ += "(?" + flag_text + ")";
      // A flag group matches nothing: it repeats nothing either.
      repeatable_ = false;
      return;
    }
    ++i_;  // ':'
    // (?flags:...) opens its own frame holding f, so the changes end at its ')'.
    push_group(at, f);
    out_ += "(?" + flag_text + ":";
  }

  // Keeps depth_, open_at_ and flags_ in step with each other; a freshly opened group cannot be
  // quantified until an item follows.
  void push_group(std::size_t at, Flags f) {
    ++depth_;
    open_at_.push_back(at);
    flags_.push_back(f);
    repeatable_ = false;
  }

  // Only a literal, escape, class or closed group sets repeatable_, and it is cleared after every
  // quantifier, so a** fails as a missing expression instead of stacking.
  void quantifier() {
    const std::size_t at = i_;
    if (!repeatable_) return fail("repetition operator missing expression", at);
    char c = p_[i_];
    if (c == '{') {
      std::size_t j = i_ + 1;
      // In x mode only plain spaces around the numbers are skipped, e.g. { 2 , 5 } is written as
      // {2,5}.
      auto digits = [&](std::string& d) {
        while (j < p_.size() && (p_[j] == ' ' && x())) ++j;
        while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9') d.push_back(p_[j++]);
        while (j < p_.size() && (p_[j] == ' ' && x())) ++j;
      };
      std::string lo, hi;
      digits(lo);
      bool comma = false;
      if (j < p_.size() && p_[j] == ',') {
        comma = true;
        ++j;
        digits(hi);
      }
      // A count without a lower bound, such as {,5}, or one missing its '}' is an error rather
      // than literal text.
      if (j >= p_.size() || p_[j] != '}' || lo.empty()) return fail("invalid repetition quantifier", at);
      // At most nine digits keeps each number below 10^9, so std::stoul cannot overflow.
      if (lo.size() > 9 || hi.size() > 9) return fail("repetition count too large", at);
      // {5,3} fails; {3,} has no upper bound and skips the check.
      if (comma && !hi.empty() && std::stoul(hi) < std::stoul(lo))
        return fail("invalid repetition range (min > max)", at);
      out_ += "{" + lo + (comma ? "," + hi : "") + "}";
      i_ = j + 1;
      // A zero minimum, as in {0} or {0,4}, may match nothing, so the item no longer surely ends
      // with a word character.
      if (std::stoul(lo) == 0) prev_word_ = false;
    } else {
      out_ += c;
      ++i_;
      // + still needs at least one repetition, so only * and ? clear prev_word_.
      if (c != '+') prev_word_ = false;
    }
    // A trailing ? makes the repetition lazy and is copied; a + after the quantifier, with or
    // without that ?, fails as possessive.
    if (i_ < p_.size() && p_[i_] == '?') {
      out_ += '?';
      ++i_;
    }
    if (i_ < p_.size() && p_[i_] == '+') return fail("possessive repetition is not supported", i_);
    repeatable_ = false;
  }

  // Parses \x.., \u.., \U.. after the letter; emits nothing.  Returns the
  // code point or -1 after reporting an error.
  long hex_escape(char kind, std::size_t at) {
    std::size_t fixed = kind == 'x' ? 2 : kind == 'u' ? 4 : 8;
    std::uint32_t v = 0;
    if (i_ < p_.size() && p_[i_] == '{') {
      std::size_t j = i_ + 1, n = 0;
      while (j < p_.size() && is_hex(p_[j])) {
        // A ninth digit stops the loop and fails below, which also keeps v within 32 bits.
        if (++n > 8) break;
        v = v * 16 + static_cast<std::uint32_t>(hex_val(p_[j]));
        ++j;
      }
      if (j >= p_.size() || p_[j] != '}' || n == 0 || n > 8) {
        fail("invalid hexadecimal escape", at);
        return -1;
      }
      i_ = j + 1;
    } else {
      for (std::size_t k = 0; k < fixed; ++k) {
        if (i_ >= p_.size() || !is_hex(p_[i_])) {
          fail("invalid hexadecimal escape", at);
          return -1;
        }
        v = v * 16 + static_cast<std::uint32_t>(hex_val(p_[i_++]));
      }
    }
    // Surrogates and values above 0x10FFFF are refused, so every value returned is a Unicode
    // scalar that hex_cp can write.
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
      fail("escape is not a Unicode scalar value", at);
      return -1;
    }
    return static_cast<long>(v);
  }

  // \p / \P body after the letter.  Returns the engine item (\p{..}/\P{..}).
  std::string property(bool negated, std::size_t at) {
    // Accepts \p{Name}, \p{key=value}, \p{key:value}, \p{key!=value} and the one-letter \pL form;
    // a leading ^ and != each flip the negation, so \P{^L} means the same as \p{L}.
    std::string name;
    if (i_ < p_.size() && p_[i_] == '{') {
      std::size_t j = p_.find('}', i_);
      if (j == std::string_view::npos) {
        fail("unclosed Unicode class", at);
        return {};
      }
      name = std::string(p_.substr(i_ + 1, j - i_ - 1));
      i_ = j + 1;
    } else if (i_ < p_.size() && is_ascii_alnum(p_[i_])) {
      name = std::string(1, p_[i_++]);
    } else {
      fail("invalid Unicode class", at);
      return {};
    }
    if (!name.empty() && name[0] == '^') {
      negated = !negated;
      name.erase(0, 1);
    }
    std::string key, value;
    std::size_t ne = name.find("!=");
    // The != test comes first because find_first_of would also find the '=' inside "!=".
    std::size_t eq = name.find_first_of("=:");
    if (ne != std::string::npos) {
      negated = !negated;
      key = loose(name.substr(0, ne));
      value = name.substr(ne + 2);
    } else if (eq != std::string::npos) {
      key = loose(name.substr(0, eq));
      value = name.substr(eq + 1);
    } else {
      value = name;
    }
    // Only the key is loosened; the value is kept as written for the engine, while its loose form
    // lv is what gets validated and looked up.
    std::string lv = loose(value);
    std::string engine;
    if (lv.empty()) {
      fail("empty Unicode class name", at);
      return {};
    }
    // Letters, digits and '&' only, which admits L& after loosening.
    for (char ch : lv) {
      if (!is_ascii_alnum(ch) && ch != '&') {
        fail("invalid Unicode class name", at);
        return {};
      }
    }
    if (key.empty() || key == "gc" || key == "generalcategory") {
      // A general-category name not found in the table is passed through as written, e.g.
      // \p{Greek} with no key reaches the engine as \p{Greek}.
      engine = value;
      for (const NameMap& m : kCategoryNames)
        if (m.loose == lv) engine = std::string(m.engine);
      if (lv == "any") engine = "Any";
      // ASCII is returned as an explicit range class rather than a property, which is why cls has
      // to unwrap or refuse it.
      if (lv == "ascii") return negated ? "[\\x{80}-\\x{10FFFF}]" : "[\\x{0}-\\x{7F}]";
      if (lv == "assigned") {
        // Assigned is the complement of Cn, so the negation flips: \p{Assigned} becomes \P{Cn}.
        negated = !negated;
        engine = "Cn";
      }
    } else if (key == "sc" || key == "script") {
      // Script values get the engine's sc: or scx: prefix; their spelling is left to the engine to
      // check.
      engine = "sc:" + value;
    } else if (key == "scx" || key == "scriptextensions") {
      engine = "scx:" + value;
    } else {
      fail("unsupported Unicode class", at);
      return {};
    }
    return std::string(negated ? "\\P{" : "\\p{") + engine + "}";
  }

  // \b, or \B when `negated`.  Where the character before is known to be a
  // word character only the one after is tested, and where the one after is
  // known to be one only the one before.
  void boundary(bool negated, bool was_word) {
    // prev_word_ goes back to its value before the escape, since a zero-width assertion does not
    // change the last character read.
    prev_word_ = was_word;
    // E.g. in a\b the 'a' is known to be a word character, so \b only needs (?!word) ahead and \B
    // only (?=word); likewise \ba needs only the look-behind.
    if (was_word)
      out_ += word_ahead(negated);
    else if (starts_with_word(i_))
      out_ += word_behind(negated);
    else
      out_ += negated ? not_word_boundary() : word_boundary();
  }

  // repeatable_ is set and prev_word_ provisionally set (true only for \d and \w) before
  // dispatching; later branches overwrite prev_word_ as needed.
  void escape() {
    const std::size_t at = i_;
    ++i_;
    if (i_ >= p_.size()) return fail("incomplete escape sequence", at);
    char c = p_[i_++];
    repeatable_ = true;
    const bool was_word = prev_word_;
    prev_word_ = c == 'd' || c == 'w';
    if (const PerlClass* pc = perl_class(c)) {
      // The lower-case letter gives [items] and the upper-case one [^items], e.g. \D becomes
      // [^0-9\p{Nd}].
      out_ += (pc->letter == c ? "[" : "[^") + std::string(pc->items) + "]";
      return;
    }
    switch (c) {
      case 'b':
        // The braced kinds start, end, start-half and end-half are handled here; plain \b goes
        // through boundary.
        if (i_ < p_.size() && p_[i_] == '{') {
          std::size_t j = p_.find('}', i_);
          if (j == std::string_view::npos) return fail("unclosed word boundary", at);
          std::string_view kind = p_.substr(i_ + 1, j - i_ - 1);
          i_ = j + 1;
          if (kind == "start")
            out_ += word_start();
          else if (kind == "end")
            out_ += word_end();
          else if (kind == "start-half")
            out_ += "(?:" + word_behind(false) + ")";
          else if (kind == "end-half")
            out_ += "(?:" + word_ahead(false) + ")";
          else
            return fail("unrecognized word boundary", at);
          return;
        }
        // was_word is the state before this escape, because prev_word_ has already been
        // overwritten above.
        return boundary(false, was_word);
      case 'B':
        return boundary(true, was_word);
      // \< and \> are written the same way as \b{start} and \b{end}.
      case '<':
        out_ += word_start();
        return;
      case '>':
        out_ += word_end();
        return;
      case 'A':
        out_ += "\\A";
        return;
      case 'z':
        out_ += "\\z";
        return;
      case 'p':
      case 'P': {
        std::string item = property(c == 'P', at);
        out_ += item;
        return;
      }
      default:
        break;
    }
    // Anything not handled above must be a single-character escape and is written as \x{..}; on
    // error nothing is written and run stops at the recorded error.
    long cp = simple_char_escape(c, at);
    if (cp >= 0) {
      out_ += hex_cp(static_cast<std::uint32_t>(cp));
      // E.g. \x41 is 'A' and counts as a known word character, while \. does not.
      prev_word_ = cp < 0x80 && (is_ascii_alnum(static_cast<char>(cp)) || cp == '_');
    }
  }

  // Does the pattern at `j` begin with an item that must match one word
  // character (an ASCII letter, digit or "_", \d, \w, a class of those, or a
  // group whose every alternative does)?  Conservative: false when unsure.
  bool starts_with_word(std::size_t j, int depth = 0) const {
    // Gives up in x mode, where spaces and comments would need skipping, and beyond depth 8 of
    // recursion, so the scan stays bounded.
    if (x() || depth > 8 || j >= p_.size()) return false;
    std::size_t end = j;
    if (!word_item(j, end, depth)) return false;
    // An optional item must be followed by one that surely reads a word
    // character.
    if (end < p_.size()) {
      char q = p_[end];
      std::size_t after = end;
      // After an optional item, as in a?b, the answer depends on what follows, so it recurses past
      // the quantifier and a lazy '?'; + and counts with a non-zero first digit keep the item
      // required.
      if (q == '?' || q == '*') {
        after = end + 1;
      } else if (q == '{' && end + 1 < p_.size() && p_[end + 1] == '0') {
        after = p_.find('}', end);
        if (after == std::string_view::npos) return false;
        ++after;
      } else {
        return true;
      }
      if (after < p_.size() && p_[after] == '?') ++after;
      return starts_with_word(after, depth + 1);
    }
    // At the end of the pattern a required word item suffices.
    return true;
  }

  // Checks one item at `j`; sets `end` just past it.
  bool word_item(std::size_t j, std::size_t& end, int depth) const {
    char c = p_[j];
    if (is_ascii_alnum(c) || c == '_') {
      end = j + 1;
      return true;
    }
    if (c == '\\') {
      // Only \d and \w qualify; other escapes, even hex escapes of letters, give false.
      if (j + 1 < p_.size() && (p_[j + 1] == 'd' || p_[j + 1] == 'w')) {
        end = j + 2;
        return true;
      }
      return false;
    }
    if (c == '[') {
      std::size_t k = j + 1;
      // Negated classes and classes starting with ']' are refused outright.
      if (k < p_.size() && (p_[k] == '^' || p_[k] == ']')) return false;
      bool any = false;
      while (k < p_.size() && p_[k] != ']') {
        char a = p_[k];
        if (a == '\\' && k + 1 < p_.size() && (p_[k + 1] == 'd' || p_[k + 1] == 'w')) {
          k += 2;
        } else if (is_ascii_alnum(a) || a == '_') {
          // A range must stay inside one of 0-9, a-z or A-Z, e.g. [a-f] qualifies but [0-z] does
          // not.
          if (k + 2 < p_.size() && p_[k + 1] == '-' && p_[k + 2] != ']') {
            char b = p_[k + 2];
            bool same = (a >= '0' && a <= '9' && b >= '0' && b <= '9') ||
                        (a >= 'a' && a <= 'z' && b >= 'a' && b <= 'z') ||
                        (a >= 'A' && a <= 'Z' && b >= 'A' && b <= 'Z');
            if (!same) return false;
            k += 3;
          } else {
            ++k;
          }
        } else {
          return false;
        }
        any = true;
      }
      // An unterminated or empty class gives false.
      if (k >= p_.size() || !any) return false;
      end = k + 1;
      return true;
    }
    if (c == '(') {
      std::size_t k = j + 1;
      // Only capturing groups and (?: are examined; every other (? form counts as unsure.
      if (p_.substr(k).starts_with("?:"))
        k += 2;
      else if (k < p_.size() && p_[k] == '?')
        return false;  // flags or names: not worth it
      // Every top-level alternative must start with a word item.
      std::size_t alt = k;
      int nest = 0;
      bool in_class = false;
      // Scans to the group's ')', skipping escaped bytes and class contents and counting nested
      // parentheses, and checks each top-level alternative recursively, e.g. (?:ab|\d) qualifies
      // but (?:ab|-) does not.
      for (std::size_t m = k; m < p_.size(); ++m) {
        char d = p_[m];
        if (d == '\\') {
          ++m;
          continue;
        }
        if (in_class) {
          if (d == ']') in_class = false;
          continue;
        }
        if (d == '[') {
          in_class = true;
          if (m + 1 < p_.size() && p_[m + 1] == ']') ++m;
          continue;
        }
        if (d == '(') ++nest;
        if (d == ')' && nest > 0) {
          --nest;
          continue;
        }
        if (nest == 0 && (d == '|' || d == ')')) {
          if (!starts_with_word(alt, depth + 1)) return false;
          if (d == ')') {
            end = m + 1;
            return true;
          }
          alt = m + 1;
        }
      }
      return false;
    }
    return false;
  }

  // Escapes that stand for one character (shared by classes).  Returns -1
  // after an error.
  long simple_char_escape(char c, std::size_t at) {
    switch (c) {
      case 'a':
        return 0x07;
      case 'f':
        return 0x0C;
      case 't':
        return 0x09;
      case 'n':
        return 0x0A;
      case 'r':
        return 0x0D;
      case 'v':
        return 0x0B;
      case 'x':
      case 'u':
      case 'U':
        return hex_escape(c, at);
      default:
        break;
    }
    // Digits 1-9 would be back-references and \0 an octal escape; both are refused.
    if (c >= '1' && c <= '9') {
      fail("back-references are not supported", at);
      return -1;
    }
    if (c == '0') {
      fail("octal escapes are not supported", at);
      return -1;
    }
    if (c == 'k' || c == 'g') {
      fail("back-references are not supported", at);
      return -1;
    }
    if (c == 'K') {
      fail("\\K is not supported", at);
      return -1;
    }
    unsigned char b = static_cast<unsigned char>(c);
    // Any other escaped ASCII punctuation stands for itself, e.g. \. gives 0x2E; escaped letters
    // not listed above fall through to the error.
    if (b < 0x80 && !is_ascii_alnum(c) && b > 0x20 && b != 0x7F) return b;  // escaped punctuation
    // An escaped space is a literal space, which keeps it even in x mode.
    if (c == ' ') return 0x20;
    fail("unrecognized escape sequence", at);
    return -1;
  }

  // One class item that stands for a single character; used for ranges.
  // Returns the code point, or -1 when the item is not a single character
  // (i_ unchanged then), or -2 after an error.
  long class_char() {
    // Used for both ends of a range; returning -1 without moving i_ lets cls report the byte where
    // a character was expected.
    if (i_ >= p_.size()) return -1;
    char c = p_[i_];
    if (c == '\\') {
      if (i_ + 1 >= p_.size()) {
        fail("incomplete escape sequence", i_);
        return -2;
      }
      char e = p_[i_ + 1];
      // Class escapes and properties are not single characters, so they cannot start or end a
      // range.
      if (e == 'd' || e == 'D' || e == 's' || e == 'S' || e == 'w' || e == 'W' || e == 'p' || e == 'P') return -1;
      std::size_t at = i_;
      i_ += 2;
      long cp = simple_char_escape(e, at);
      return cp < 0 ? -2 : cp;
    }
    if (c == '[' || c == ']') return -1;
    // A literal character (decode UTF-8 for the range check).
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      ++i_;
      return b;
    }
    // UTF-8 is decoded only so range ends can be compared; a lone continuation byte (n == 1) or a
    // truncated sequence fails.
    std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (i_ + n > p_.size() || n == 1) {
      fail("invalid UTF-8 in pattern", i_);
      return -2;
    }
    // Keeps the payload bits of the lead byte, then shifts in six bits per continuation byte, e.g.
    // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    std::uint32_t v = n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      unsigned char cb = static_cast<unsigned char>(p_[i_ + k]);
      if ((cb & 0xC0) != 0x80) {
        fail("invalid UTF-8 in pattern", i_);
        return -2;
      }
      v = (v << 6) | (cb & 0x3F);
    }
    i_ += n;
    return static_cast<long>(v);
  }

  // Collects the positive members in engine syntax and counts \W separately, because \W has no
  // single-item negation; the class is written at the end, or as a group when \W was seen.
  void cls() {
    const std::size_t at = i_;
    // Uses the same depth check as group_open, although a class does not raise depth_.
    if (depth_ + 1 > kRegexNestLimit) return fail("exceeds the nesting limit of 250", at);
    ++i_;
    bool negated = false;
    if (i_ < p_.size() && p_[i_] == '^') {
      negated = true;
      ++i_;
    }
    std::string items;  // positive items in engine syntax
    int not_word = 0;   // number of \W items
    bool first = true;
    for (;;) {
      // In x mode only space, tab, newline and carriage return are skipped inside a class; # is an
      // ordinary member here.
      if (x()) {
        while (i_ < p_.size() && (p_[i_] == ' ' || p_[i_] == '\t' || p_[i_] == '\n' || p_[i_] == '\r')) ++i_;
      }
      if (i_ >= p_.size()) return fail("unclosed character class", at);
      char c = p_[i_];
      // A ']' right after '[' or '[^' is a literal member, e.g. []a] holds ']' and 'a'; any later
      // ']' ends the class.
      if (c == ']') {
        ++i_;
        if (!first) break;
        items += hex_cp(']');  // a leading "]" is literal
        first = false;
        continue;
      }
      first = false;
      if (c == '[') {
        if (i_ + 1 < p_.size() && p_[i_ + 1] == ':') {
          std::size_t end = p_.find(":]", i_ + 2);
          if (end == std::string_view::npos) return fail("nested classes are not supported", i_);
          std::string_view name = p_.substr(i_ + 2, end - i_ - 2);
          bool neg = !name.empty() && name[0] == '^';
          if (neg) name.remove_prefix(1);
          const PosixClass* pc = nullptr;
          for (const PosixClass& k : kPosix)
            if (k.name == name) pc = &k;
          if (!pc) return fail("unknown POSIX class", i_);
          i_ = end + 2;
          // Explicit ranges; the complement is written as the ranges between.
          std::vector<std::pair<std::uint32_t, std::uint32_t>> rs;
          for (std::size_t k = 0; k + 1 < pc->ranges.size(); k += 2)
            rs.emplace_back(static_cast<unsigned char>(pc->ranges[k]), static_cast<unsigned char>(pc->ranges[k + 1]));
          // The complement spans the whole code-point range: [:^digit:] with the pair '0','9'
          // yields 0 to '0'-1 and '9'+1 to 0x10FFFF; this relies on the pairs being in ascending
          // order, as in kPosix.
          if (neg) {
            std::vector<std::pair<std::uint32_t, std::uint32_t>> comp;
            std::uint32_t next = 0;
            for (auto [lo, hi] : rs) {
              if (lo > next) comp.emplace_back(next, lo - 1);
              next = hi + 1;
            }
            comp.emplace_back(next, 0x10FFFF);
            rs = comp;
          }
          for (auto [lo, hi] : rs) items += hex_cp(lo) + "-" + hex_cp(hi);
          continue;
        }
        return fail("nested classes are not supported", i_);
      }
      // Doubled &&, ~~ or -- are refused as set operations, so they are never read as a range or
      // literal pair.
      if ((c == '&' || c == '~' || c == '-') && i_ + 1 < p_.size() && p_[i_ + 1] == c)
        return fail("class set operations are not supported", i_);
      if (c == '\\' && i_ + 1 < p_.size()) {
        char e = p_[i_ + 1];
        std::size_t eat = i_;
        if (const PerlClass* pc = perl_class(e)) {
          i_ += 2;
          // \W is only counted; \D and \S add their negated property item, and \d \s \w their
          // member list.
          if (e == 'W')
            ++not_word;
          else
            items += pc->letter == e ? pc->items : pc->negated_item;
          continue;
        }
        switch (e) {
          case 'p':
          case 'P': {
            i_ += 2;
            std::string item = property(e == 'P', eat);
            if (!error_.empty()) return;
            // A negated ASCII property comes back as [^..], which cannot be merged into this
            // class; a plain one comes back as [..] and is unwrapped below.
            if (item.starts_with("[^")) return fail("negated ASCII class inside a class is not supported", eat);
            if (item.starts_with("["))
              items += item.substr(1, item.size() - 2);
            else
              items += item;
            continue;
          }
          case 'b':
          case 'B':
          case 'A':
          case 'z':
          case '<':
          case '>':
            // Assertions have no meaning as class members.
            return fail("assertion inside a character class", eat);
          default:
            break;
        }
      }
      long lo = class_char();
      // -2 means class_char has already recorded an error.
      if (lo == -2) return;
      if (lo == -1) return fail("unexpected class item", i_);
      // A '-' followed by ']' starts no range, so it is read next as a literal, e.g. [a-] holds
      // 'a' and '-'.
      if (i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']') {
        std::size_t dash = i_;
        ++i_;
        long hi = class_char();
        if (hi == -2) return;
        if (hi == -1) return fail("invalid range end in class", dash);
        // Compared as code points, e.g. [z-a] fails at the dash.
        if (hi < lo) return fail("invalid class range (start > end)", dash);
        items += hex_cp(static_cast<std::uint32_t>(lo)) + "-" + hex_cp(static_cast<std::uint32_t>(hi));
      } else {
        items += hex_cp(static_cast<std::uint32_t>(lo));
      }
    }
    repeatable_ = true;
    // Only a non-negated class without \W can be known to read a word character; starts_with_word
    // re-reads the class from its '['.
    prev_word_ = !negated && not_word == 0 && starts_with_word(at);
    if (not_word == 0) {
      if (items.empty()) {
        // [^\s\S]-like empties cannot be written; an empty class matches nothing.
        out_ += negated ? "[\\x{0}-\\x{10FFFF}]" : "(?!)";
        return;
      }
      // E.g. [a\d] is written as [\x{61}0-9\p{Nd}].
      out_ += negated ? "[^" : "[";
      out_ += items;
      out_ += "]";
      return;
    }
    // \W inside a class: the union (or its complement) written as a group.
    if (!negated) {
      // [x\W] becomes an alternation of [x] and the non-word class; [^x\W] means a word character
      // that is not x, written as a negative lookahead on [x] before kWordClass.
      out_ += items.empty() ? "(?:" + std::string(kNotWordClass) + ")"
                            : "(?:[" + items + "]|" + std::string(kNotWordClass) + ")";
    } else {
      out_ += items.empty() ? "(?:" + std::string(kWordClass) + ")"
                            : "(?:(?![" + items + "])" + std::string(kWordClass) + ")";
    }
  }

  std::string_view p_;
  std::size_t i_ = 0;
  // Number of open groups; it always equals open_at_.size() and flags_.size() - 1.
  std::size_t depth_ = 0;
  // Byte offset of each open '(', used by run for the unclosed-group message.
  std::vector<std::size_t> open_at_;
  // One Flags frame per open group plus the top level.
  std::vector<Flags> flags_;
  // Whether the last item may take a quantifier.
  bool repeatable_ = false;
  bool prev_word_ = false;  // the previous item surely ends with a word character
  // Lets group_open pass (*SKIP) and (*COMMIT) through; without it every verb is refused.
  bool allow_verbs_ = false;
  std::string out_;
  std::string error_;
};

}  // namespace

// A fresh Translator per call; the error text names the problem and its byte offset in `pattern`.
std::expected<std::string, std::string> translate_regex(std::string_view pattern, bool allow_verbs) {
  return Translator(pattern, allow_verbs).run();
}

}  // namespace pruv
