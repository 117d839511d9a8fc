// Thompson automaton over translated patterns (see regex_linear.h).

#include "regex/regex_linear.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <deque>
#include <map>
#include <new>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "util/utf8.h"

namespace pruv::regex_linear {

namespace {

constexpr std::uint32_t kNoMark = 0xFFFFFFFFu;

enum class Assert : std::uint8_t {
  BeginText,
  EndText,
  BeginLine,
  EndLine,
  Ahead,      // the next character passes the test
  NotAhead,   // there is no next character, or it fails the test
  Behind,     // the previous character passes the test
  NotBehind,  // there is no previous character, or it fails the test
  Fail,
};

// Mark and Back bracket each copy of an unbounded repetition whose body can
// match empty: Mark notes where the copy started, Back ends it.  A copy that
// read nothing ends the repetition there, as the engine ends it, instead of
// looping back.
enum class Op : std::uint8_t { Char, Split, Jmp, Check, Save, Mark, Back, Match };

struct Node {
  enum class Kind : std::uint8_t { Empty, Atom, Check, Concat, Alt, Repeat, Capture };
  Kind kind = Kind::Empty;
  Assert assertion = Assert::Fail;
  std::uint32_t atom = 0;  // Atom and Check: the character test; Capture: the group's number
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  bool unbounded = false;
  bool lazy = false;  // Repeat: fewer copies are preferred
  std::vector<Node> kids;
};

struct AtomText {
  std::string text;
  bool caseless = false;
  bool dotall = false;
};

constexpr std::uint64_t kSaturated = std::uint64_t{1} << 60;

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a >= kSaturated || b >= kSaturated || a + b >= kSaturated ? kSaturated : a + b;
}
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a >= kSaturated / b ? kSaturated : a * b;
}

}  // namespace

struct Parsed {
  Node root;
  std::vector<AtomText> atoms;
  std::uint32_t groups = 0;  // capture groups
  // The bytes of the translated pattern that each item of its top level
  // spans, when it has one alternative (the kids of a Concat root).
  std::vector<std::pair<std::size_t, std::size_t>> top_items;
};

void ParsedDeleter::operator()(Parsed* p) const { delete p; }

struct Program::Inst {
  Op op = Op::Match;
  Assert assertion = Assert::Fail;
  std::uint16_t unused = 0;
  std::uint32_t x = 0;     // Split (the preferred one), Jmp: target; Save: slot; Mark, Back: the copy's mark
  std::uint32_t y = 0;     // Split: second target; Back: after the repetition
  std::uint32_t atom = 0;  // Char, and Check with a look-around; Back: where another copy may start
};
static_assert(sizeof(Program::Inst) == 16);

struct Program::CharTest {
  pcre2_code* code = nullptr;
  std::bitset<128> ascii;
};

struct Program::Scratch {
  pcre2_match_data* data = nullptr;
  std::unordered_map<std::uint64_t, bool> cache;  // (test, non-ASCII character) -> result
  ~Scratch() {
    if (data) pcre2_match_data_free(data);
  }
};

namespace {

class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  std::expected<ParsedPtr, std::string> run() {
    ParsedPtr out(new Parsed);
    parsed_ = out.get();
    flags_.push_back(Flags{});
    out->root = alternation();
    if (error_.empty() && i_ != t_.size()) fail("unopened group");
    if (!error_.empty())
      return std::unexpected("internal error: " + error_ + " at byte " + std::to_string(i_) +
                             " of the translated pattern");
    return out;
  }

 private:
  struct Flags {
    bool i = false, m = false, s = false, u = false;  // u: repetition prefers fewer copies
  };

  bool ok() const { return error_.empty(); }
  void fail(std::string_view what) {
    if (error_.empty()) error_ = what;
  }
  bool starts(std::string_view s) const { return t_.substr(i_).starts_with(s); }
  Flags& flags() { return flags_.back(); }

  Node alternation() {
    Node alt;
    alt.kind = Node::Kind::Alt;
    alt.kids.push_back(concatenation());
    while (ok() && i_ < t_.size() && t_[i_] == '|') {
      ++i_;
      alt.kids.push_back(concatenation());
    }
    if (alt.kids.size() == 1) return std::move(alt.kids.front());
    return alt;
  }

  Node concatenation() {
    Node cat;
    cat.kind = Node::Kind::Concat;
    const bool top = flags_.size() == 1;
    if (top) parsed_->top_items.clear();  // only the last alternative's are kept, and used only when it is the one
    while (ok() && i_ < t_.size() && t_[i_] != '|' && t_[i_] != ')') {
      const std::size_t begin = i_;
      Node item = item_at();
      if (!ok()) break;
      cat.kids.push_back(quantified(std::move(item)));
      if (top) parsed_->top_items.emplace_back(begin, i_);
    }
    return cat;
  }

  Node quantified(Node item) {
    while (ok() && i_ < t_.size()) {
      std::uint32_t lo = 0, hi = 0;
      bool unbounded = false;
      const char c = t_[i_];
      if (c == '*' || c == '+') {
        lo = c == '+' ? 1 : 0;
        unbounded = true;
        ++i_;
      } else if (c == '?') {
        hi = 1;
        ++i_;
      } else if (c == '{') {
        ++i_;
        lo = number();
        if (i_ < t_.size() && t_[i_] == ',') {
          ++i_;
          if (i_ < t_.size() && t_[i_] == '}')
            unbounded = true;
          else
            hi = number();
        } else {
          hi = lo;
        }
        if (!ok() || i_ >= t_.size() || t_[i_] != '}') {
          fail("unreadable repetition");
          return {};
        }
        ++i_;
      } else {
        break;
      }
      bool lazy = flags().u;
      if (i_ < t_.size() && t_[i_] == '?') {
        lazy = !lazy;
        ++i_;
      }
      Node rep;
      rep.kind = Node::Kind::Repeat;
      rep.min = lo;
      rep.max = hi;
      rep.unbounded = unbounded;
      rep.lazy = lazy;
      rep.kids.push_back(std::move(item));
      item = std::move(rep);
    }
    return item;
  }

  std::uint32_t number() {
    std::uint64_t v = 0;
    std::size_t digits = 0;
    while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9' && digits < 10) {
      v = v * 10 + static_cast<std::uint64_t>(t_[i_++] - '0');
      ++digits;
    }
    if (digits == 0 || v > 0xFFFFFFFFu) fail("unreadable repetition count");
    return static_cast<std::uint32_t>(v);
  }

  Node item_at() {
    const char c = t_[i_];
    switch (c) {
      case '(':
        return group();
      case '[':
        return atom(class_text());
      case '\\':
        return escape();
      case '.':
        ++i_;
        return atom(".");
      case '^':
        ++i_;
        return check(flags().m ? Assert::BeginLine : Assert::BeginText);
      case '$':
        ++i_;
        return check(flags().m ? Assert::EndLine : Assert::EndText);
      case '*':
      case '+':
      case '?':
      case '{':
        fail("repetition of nothing");
        return {};
      default: {
        const auto b = static_cast<unsigned char>(c);
        std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        n = std::min(n, t_.size() - i_);
        std::string_view text = t_.substr(i_, n);
        i_ += n;
        return atom(text);
      }
    }
  }

  Node group() {
    ++i_;  // '('
    if (starts("*")) {
      // A search-pruning verb: it changes which match is reported, never
      // whether there is one.
      const std::size_t close = t_.find(')', i_);
      if (close == std::string_view::npos) {
        fail("unclosed verb");
        return {};
      }
      i_ = close + 1;
      return {};
    }
    Flags inner = flags();
    bool capture = !starts("?");
    if (starts("?")) {
      ++i_;
      if (starts(":")) {
        ++i_;
      } else if (starts("=") || starts("!")) {
        const bool negated = t_[i_] == '!';
        ++i_;
        return look_around(negated ? Assert::NotAhead : Assert::Ahead);
      } else if (starts("<=") || starts("<!")) {
        const bool negated = t_[i_ + 1] == '!';
        i_ += 2;
        return look_around(negated ? Assert::NotBehind : Assert::Behind);
      } else if (starts("<")) {
        const std::size_t close = t_.find('>', i_);
        if (close == std::string_view::npos) {
          fail("unclosed group name");
          return {};
        }
        i_ = close + 1;
        capture = true;
      } else {
        bool off = false;
        while (i_ < t_.size() && t_[i_] != ')' && t_[i_] != ':') {
          switch (t_[i_++]) {
            case '-':
              off = true;
              break;
            case 'i':
              inner.i = !off;
              break;
            case 'm':
              inner.m = !off;
              break;
            case 's':
              inner.s = !off;
              break;
            case 'U':
              inner.u = !off;
              break;
            case 'x':
              break;  // layout: no bearing on matching
            default:
              fail("unknown flag");
              return {};
          }
        }
        if (i_ >= t_.size()) {
          fail("unclosed group");
          return {};
        }
        if (t_[i_] == ')') {
          // Flags alone: they hold to the end of the enclosing group.
          ++i_;
          flags() = inner;
          return {};
        }
        ++i_;  // ':'
      }
    }
    const std::uint32_t number = capture ? ++parsed_->groups : 0;
    flags_.push_back(inner);
    Node body = alternation();
    flags_.pop_back();
    if (!ok()) return {};
    if (i_ >= t_.size() || t_[i_] != ')') {
      fail("unclosed group");
      return {};
    }
    ++i_;
    if (!capture) return body;
    Node group;
    group.kind = Node::Kind::Capture;
    group.atom = number;
    group.kids.push_back(std::move(body));
    return group;
  }

  // A look-around of the translated pattern holds one character test, or
  // nothing ("(?!)", which never matches).
  Node look_around(Assert kind) {
    if (starts(")")) {
      ++i_;
      if (kind == Assert::NotAhead) return check(Assert::Fail);
      if (kind == Assert::Ahead) return {};
      fail("empty look-behind");
      return {};
    }
    Node inner = item_at();
    if (!ok()) return {};
    if (inner.kind != Node::Kind::Atom || !starts(")")) {
      fail("look-around other than one character test");
      return {};
    }
    ++i_;
    Node n = check(kind);
    n.atom = inner.atom;
    return n;
  }

  Node escape() {
    const std::size_t at = i_;
    if (i_ + 1 >= t_.size()) {
      fail("incomplete escape");
      return {};
    }
    const char e = t_[i_ + 1];
    if (e == 'A' || e == 'z') {
      i_ += 2;
      return check(e == 'A' ? Assert::BeginText : Assert::EndText);
    }
    if ((e == 'x' || e == 'p' || e == 'P') && i_ + 2 < t_.size() && t_[i_ + 2] == '{') {
      const std::size_t close = t_.find('}', i_);
      if (close == std::string_view::npos) {
        fail("unclosed escape");
        return {};
      }
      i_ = close + 1;
      return atom(t_.substr(at, i_ - at));
    }
    const bool letter = (e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z') || (e >= '0' && e <= '9');
    if (letter || static_cast<unsigned char>(e) >= 0x80) {
      fail("unexpected escape");
      return {};
    }
    i_ += 2;
    return atom(t_.substr(at, 2));  // escaped punctuation
  }

  std::string_view class_text() {
    const std::size_t at = i_;
    ++i_;
    if (starts("^")) ++i_;
    while (i_ < t_.size() && t_[i_] != ']') {
      if (t_[i_] == '\\') {
        if (i_ + 2 < t_.size() && t_[i_ + 2] == '{') {
          const std::size_t close = t_.find('}', i_);
          if (close == std::string_view::npos) break;
          i_ = close + 1;
        } else {
          i_ += 2;
        }
      } else {
        ++i_;  // bytes of a multi-byte character are never ']' or '\'
      }
    }
    if (i_ >= t_.size()) {
      fail("unclosed class");
      return {};
    }
    ++i_;
    return t_.substr(at, i_ - at);
  }

  Node atom(std::string_view text) {
    Node n;
    if (!ok()) return n;
    n.kind = Node::Kind::Atom;
    AtomText piece{std::string(text), flags().i, text == "." && flags().s};
    auto key = std::make_tuple(piece.text, piece.caseless, piece.dotall);
    auto [it, fresh] = index_.try_emplace(key, static_cast<std::uint32_t>(parsed_->atoms.size()));
    if (fresh) parsed_->atoms.push_back(std::move(piece));
    n.atom = it->second;
    return n;
  }

  static Node check(Assert kind) {
    Node n;
    n.kind = Node::Kind::Check;
    n.assertion = kind;
    return n;
  }

  std::string_view t_;
  std::size_t i_ = 0;
  std::vector<Flags> flags_;
  std::string error_;
  Parsed* parsed_ = nullptr;
  std::map<std::tuple<std::string, bool, bool>, std::uint32_t> index_;
};

// Can the node match the empty string?  Its assertions count as holding
// with `assertions_hold`, else as failing (the node then matches empty
// wherever it stands).
bool can_be_empty(const Node& n, bool assertions_hold) {
  const auto kid = [&](const Node& k) { return can_be_empty(k, assertions_hold); };
  switch (n.kind) {
    case Node::Kind::Empty:
      return true;
    case Node::Kind::Check:
      return assertions_hold;
    case Node::Kind::Atom:
      return false;
    case Node::Kind::Capture:
      return kid(n.kids.front());
    case Node::Kind::Concat:
      return std::all_of(n.kids.begin(), n.kids.end(), kid);
    case Node::Kind::Alt:
      return std::any_of(n.kids.begin(), n.kids.end(), kid);
    case Node::Kind::Repeat:
      return n.min == 0 || kid(n.kids.front());
  }
  return false;
}

// An unbounded repetition whose copies are bracketed by Mark and Back.
bool marked(const Node& n) { return n.kind == Node::Kind::Repeat && n.unbounded && can_be_empty(n.kids.front(), true); }

// Instructions `Emitter` writes for a node, not counting the Save
// instructions of capture groups (bookkeeping of the positions, which the
// size limit leaves out).
std::uint64_t instructions(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Capture:
      return instructions(n.kids.front());
    case Node::Kind::Empty:
      return 0;
    case Node::Kind::Atom:
    case Node::Kind::Check:
      return 1;
    case Node::Kind::Concat:
    case Node::Kind::Alt: {
      std::uint64_t sum = 0;
      for (const Node& k : n.kids) sum = sat_add(sum, instructions(k));
      if (n.kind == Node::Kind::Alt) sum = sat_add(sum, 2 * (n.kids.size() - 1));
      return sum;
    }
    case Node::Kind::Repeat: {
      const std::uint64_t body = instructions(n.kids.front());
      const std::uint64_t fixed = sat_mul(n.min, body);
      if (n.unbounded)
        return sat_add(sat_add(fixed, n.min == 0 ? sat_add(body, 2) : 1), marked(n) ? (n.min == 0 ? 1 : 2) : 0);
      return sat_add(fixed, sat_mul(n.max - std::min(n.min, n.max), sat_add(body, 1)));
    }
  }
  return 0;
}

class Emitter {
 public:
  explicit Emitter(std::vector<Program::Inst>& out) : out_(out) {}

  // Number of marks handed out, the mark of the repetition each one lies
  // in (kNoMark for none), and the innermost mark each instruction lies in.
  std::uint32_t marks() const { return static_cast<std::uint32_t>(mark_parent_.size()); }
  std::vector<std::uint32_t> take_mark_parents() { return std::move(mark_parent_); }
  std::vector<std::uint32_t> take_inner_marks() {
    inner_mark_.resize(out_.size(), kNoMark);
    return std::move(inner_mark_);
  }

  void emit(const Node& n) {
    switch (n.kind) {
      case Node::Kind::Empty:
        return;
      case Node::Kind::Atom:
        push(Op::Char).atom = n.atom;
        return;
      case Node::Kind::Check: {
        Program::Inst& in = push(Op::Check);
        in.assertion = n.assertion;
        in.atom = n.atom;
        return;
      }
      case Node::Kind::Concat:
        for (const Node& k : n.kids) emit(k);
        return;
      case Node::Kind::Capture:
        save(2 * n.atom);
        emit(n.kids.front());
        save(2 * n.atom + 1);
        return;
      case Node::Kind::Alt: {
        std::vector<std::size_t> jumps;
        for (std::size_t k = 0; k < n.kids.size(); ++k) {
          if (k + 1 == n.kids.size()) {
            emit(n.kids[k]);
            break;
          }
          const std::size_t split = index(push(Op::Split));
          out_[split].x = here();
          emit(n.kids[k]);
          jumps.push_back(index(push(Op::Jmp)));
          out_[split].y = here();
        }
        for (std::size_t j : jumps) out_[j].x = here();
        return;
      }
      case Node::Kind::Repeat: {
        const Node& body = n.kids.front();
        if (marked(n)) {
          emit_marked(n);
          return;
        }
        std::uint32_t last_start = here();
        for (std::uint32_t c = 0; c < n.min; ++c) {
          last_start = here();
          emit(body);
        }
        if (n.unbounded) {
          if (n.min == 0) {
            const std::size_t loop = index(push(Op::Split));
            out_[loop].x = here();
            emit(body);
            push(Op::Jmp).x = static_cast<std::uint32_t>(loop);
            out_[loop].y = here();
            prefer(loop, n.lazy);
          } else {
            const std::size_t again = index(push(Op::Split));
            out_[again].x = last_start;
            out_[again].y = here();
            prefer(again, n.lazy);
          }
          return;
        }
        std::vector<std::size_t> skips;
        for (std::uint32_t c = n.min; c < n.max; ++c) {
          const std::size_t skip = index(push(Op::Split));
          out_[skip].x = here();
          skips.push_back(skip);
          emit(body);
        }
        for (std::size_t s : skips) {
          out_[s].y = here();
          prefer(s, n.lazy);
        }
        return;
      }
    }
  }

  void save(std::uint32_t slot) { push(Op::Save).x = slot; }

 private:
  // An unbounded repetition whose body can match empty, in the engine's
  // shape: the fixed copies, the last of them repeated (with no fixed copy, a
  // split that offers the first), each repeated copy between a Mark and a
  // Back.  Back goes on to the split that offers another copy only when the
  // copy read something; an empty copy leaves the repetition at once, at its
  // own place in the order of preference.
  void emit_marked(const Node& n) {
    const Node& body = n.kids.front();
    const auto mark = static_cast<std::uint32_t>(mark_parent_.size());
    mark_parent_.push_back(open_.empty() ? kNoMark : open_.back());
    for (std::uint32_t c = 1; c < n.min; ++c) emit(body);
    const std::size_t first = n.min == 0 ? index(push(Op::Split)) : 0;
    const std::uint32_t start = here();
    push(Op::Mark).x = mark;
    open_.push_back(mark);
    emit(body);
    open_.pop_back();
    const std::size_t back = index(push(Op::Back));
    out_[back].x = mark;
    std::size_t again = first;
    if (n.min > 0) again = index(push(Op::Split));
    out_[back].atom = static_cast<std::uint32_t>(again);
    out_[again].x = start;
    out_[again].y = here();
    out_[back].y = here();
    prefer(again, n.lazy);
  }

  // A split prefers its first target, the longer way; a lazy repetition the
  // shorter.
  void prefer(std::size_t split, bool shorter) {
    if (shorter) std::swap(out_[split].x, out_[split].y);
  }

  Program::Inst& push(Op op) {
    if (!open_.empty()) {
      inner_mark_.resize(out_.size(), kNoMark);
      inner_mark_.push_back(open_.back());
    }
    out_.emplace_back();
    out_.back().op = op;
    return out_.back();
  }
  std::size_t index(const Program::Inst& in) const { return static_cast<std::size_t>(&in - out_.data()); }
  std::uint32_t here() const { return static_cast<std::uint32_t>(out_.size()); }

  std::vector<Program::Inst>& out_;
  std::vector<std::uint32_t> open_;  // marks of the repetitions being written, innermost last
  std::vector<std::uint32_t> mark_parent_;
  std::vector<std::uint32_t> inner_mark_;
};

// Sparse set of instruction indexes: constant-time insert, test and clear.
class StateSet {
 public:
  explicit StateSet(std::size_t n) : sparse_(n), dense_(n) {}
  bool insert(std::uint32_t pc) {
    if (contains(pc)) return false;
    sparse_[pc] = size_;
    dense_[size_++] = pc;
    return true;
  }
  bool contains(std::uint32_t pc) const { return sparse_[pc] < size_ && dense_[sparse_[pc]] == pc; }
  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  std::uint32_t operator[](std::size_t i) const { return dense_[i]; }

 private:
  std::vector<std::uint32_t> sparse_;
  std::vector<std::uint32_t> dense_;
  std::uint32_t size_ = 0;
};

}  // namespace

std::expected<ParsedPtr, std::string> parse(std::string_view translated) { return Parser(translated).run(); }

std::uint64_t program_states(const Parsed& parsed) { return sat_add(instructions(parsed.root), 1); }

namespace {

// Calls `fn(atom, count)` for each repetition of a single character test
// (the count saturated when unbounded).
template <class Fn>
void for_each_single_repetition(const Node& n, Fn&& fn) {
  if (n.kind == Node::Kind::Repeat && n.kids.front().kind == Node::Kind::Atom)
    fn(n.kids.front().atom, n.unbounded ? kSaturated : std::uint64_t{std::max(n.min, n.max)});
  for (const Node& k : n.kids) for_each_single_repetition(k, fn);
}

}  // namespace

std::uint64_t longest_single_repetition(const Parsed& parsed) {
  std::uint64_t most = 0;
  for_each_single_repetition(parsed.root, [&](std::uint32_t, std::uint64_t count) { most = std::max(most, count); });
  return most;
}

std::optional<std::string> anywhere_core(const Parsed& parsed, std::string_view translated) {
  const std::vector<Node>& items = parsed.root.kids;
  if (parsed.root.kind != Node::Kind::Concat || items.size() != parsed.top_items.size()) return std::nullopt;
  std::size_t first = 0, last = items.size();
  while (first < last && can_be_empty(items[first], false)) ++first;
  while (last > first && can_be_empty(items[last - 1], false)) --last;
  std::string core;
  bool dropped = false;
  const auto text = [&](std::size_t k) {
    return translated.substr(parsed.top_items[k].first, parsed.top_items[k].second - parsed.top_items[k].first);
  };
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k >= first && k < last) continue;
    // An item that is nothing (an inline flag group) stays: it sets the
    // flags of what follows.
    if (items[k].kind == Node::Kind::Empty && k < first)
      core += text(k);
    else if (items[k].kind != Node::Kind::Empty)
      dropped = true;
  }
  if (!dropped) return std::nullopt;
  if (first < last)
    core += translated.substr(parsed.top_items[first].first,
                              parsed.top_items[last - 1].second - parsed.top_items[first].first);
  return core;
}

Program::Program() = default;

std::size_t Program::size() const { return insts_.size(); }

bool Program::reads_past(std::string_view text, std::uint64_t enough, std::uint64_t& read) const {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  for (const auto& [atom, count] : repetitions_) {
    if (count <= enough) continue;
    std::array<bool, 256> passes{};
    for (unsigned c = 0; c < 256; ++c) passes[c] = c >= 0x80 || atoms_[atom].ascii[c];
    // Every run that starts at `pos` or later and is longer than `enough`
    // holds the byte at pos + enough; a byte that fails the test at or before
    // it ends every run that starts before it.
    for (std::size_t pos = 0; pos + enough < text.size();) {
      std::size_t q = pos + static_cast<std::size_t>(enough);
      while (q > pos && passes[b[q]]) --q;
      read += pos + enough - q + 1;
      if (passes[b[q]]) return true;  // pos..pos + enough all pass
      pos = q + 1;
    }
  }
  return false;
}

Program::~Program() {
  for (CharTest& t : atoms_) {
    if (t.code) pcre2_code_free(t.code);
  }
}

std::expected<std::unique_ptr<Program>, std::string> Program::build(const Parsed& parsed,
                                                                    std::uint32_t compile_options) {
  std::unique_ptr<Program> prog(new Program);
  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  pcre2_match_data* md = pcre2_match_data_create(1, nullptr);
  if (!cc || !md) {
    if (cc) pcre2_compile_context_free(cc);
    if (md) pcre2_match_data_free(md);
    return std::unexpected(std::string("out of memory"));
  }
  pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
  std::string error;
  for (const AtomText& piece : parsed.atoms) {
    std::string text = piece.caseless ? "(?i)" : "";
    if (piece.dotall) text += "(?s)";
    text += piece.text;
    int err = 0;
    PCRE2_SIZE off = 0;
    CharTest test;
    test.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), compile_options, &err, &off, cc);
    if (!test.code) {
      PCRE2_UCHAR buf[256];
      int n = pcre2_get_error_message(err, buf, sizeof buf);
      error = "character test " + piece.text + ": " +
              (n > 0 ? std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n))
                     : std::string("does not compile"));
      break;
    }
    for (unsigned c = 0; c < 128; ++c) {
      const auto byte = static_cast<unsigned char>(c);
      test.ascii[c] = pcre2_match(test.code, &byte, 1, 0, PCRE2_ANCHORED, md, nullptr) > 0;
    }
    prog->atoms_.push_back(test);
  }
  pcre2_match_data_free(md);
  pcre2_compile_context_free(cc);
  if (!error.empty()) return std::unexpected(error);

  for_each_single_repetition(parsed.root, [&](std::uint32_t atom, std::uint64_t count) {
    prog->repetitions_.emplace_back(atom, count);
  });
  prog->insts_.reserve(static_cast<std::size_t>(program_states(parsed)) + 2 * parsed.groups + 2);
  Emitter emitter(prog->insts_);
  emitter.save(0);
  emitter.emit(parsed.root);
  emitter.save(1);
  prog->insts_.emplace_back();  // Match
  if (emitter.marks() > 0) {
    prog->mark_parent_ = emitter.take_mark_parents();
    prog->inner_mark_ = emitter.take_inner_marks();
    for (std::uint32_t m = 0; m < prog->mark_parent_.size(); ++m) {
      std::uint32_t depth = 1;
      for (std::uint32_t up = prog->mark_parent_[m]; up != kNoMark; up = prog->mark_parent_[up]) ++depth;
      prog->mark_depth_ = std::max(prog->mark_depth_, depth);
    }
  }
  return prog;
}

bool Program::test(std::uint32_t atom, char32_t c, std::string_view bytes, Scratch& scratch) const {
  if (c < 0x80) return atoms_[atom].ascii[c];
  const std::uint64_t key = (std::uint64_t{atom} << 21) | c;
  if (auto it = scratch.cache.find(key); it != scratch.cache.end()) return it->second;
  if (!scratch.data) {
    scratch.data = pcre2_match_data_create(1, nullptr);
    if (!scratch.data) throw std::bad_alloc();
  }
  // One well-formed character against a one-character test: no search and
  // no limit is involved.
  const bool hit = pcre2_match(atoms_[atom].code, reinterpret_cast<PCRE2_SPTR>(bytes.data()), bytes.size(), 0,
                               PCRE2_ANCHORED | PCRE2_NO_UTF_CHECK, scratch.data, nullptr) > 0;
  scratch.cache.emplace(key, hit);
  return hit;
}

namespace {

// One character of the text as the matcher sees it: an invalid byte is a
// character that passes no test.
struct TextChar {
  bool valid = false;
  char32_t cp = 0;
  std::string_view bytes;
};

// The character at byte `p` (below the text's end); `len` receives its
// length in bytes.
TextChar char_at(std::string_view text, std::size_t p, std::size_t& len) {
  TextChar c;
  len = utf8::scalar_length(text, p);
  if (len == 0) {
    len = 1;
    return c;
  }
  c.valid = true;
  std::size_t j = p;
  c.cp = utf8::next(text, j);
  c.bytes = text.substr(p, len);
  return c;
}

// The well-formed character that ends at byte `p`, if one does.
TextChar char_before(std::string_view text, std::size_t p) {
  std::size_t lead = p;
  while (lead > 0 && p - lead < 4) {
    --lead;
    if ((static_cast<unsigned char>(text[lead]) & 0xC0) != 0x80) break;
  }
  if (lead == p) return {};
  std::size_t len = 0;
  TextChar c = char_at(text, lead, len);
  if (!c.valid || lead + len != p) return {};
  return c;
}

// Threads in priority order, each an instruction and its capture slots.
struct Threads {
  std::vector<std::uint32_t> pcs;
  std::vector<std::size_t> slots;  // `width` a thread
  void clear() {
    pcs.clear();
    slots.clear();
  }
  void push(std::uint32_t pc, const std::size_t* s, std::size_t width) {
    pcs.push_back(pc);
    if (width > 0) slots.insert(slots.end(), s, s + width);
  }
};

constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;
constexpr std::uint32_t kMarkSlot = 0x80000000u;  // `slot` names a mark

// A frame of the closure walk: an instruction to follow, or (when `slot` is
// set) a slot or mark to give back its value once the walk below it is done.
struct Frame {
  std::uint32_t pc;
  std::uint32_t slot;
  std::size_t value;
};

}  // namespace

// Where a closure walk stands: the characters on either side of it and
// whether it is at either end of the text.  `p` tells the walk's position
// from every earlier one (marks set at another position never equal it).
struct Program::Position {
  std::size_t p = 0;
  bool at_start = false;
  bool at_end = false;
  TextChar prev;
  TextChar cur;
};

// What the closure walks of one search reuse: a state of the walk is an
// instruction and, inside marked repetitions, how many of the innermost ones
// began their copy at this position (an outer copy that began here holds
// inner ones that did too), which decides where their Back leads: the same
// instruction reached with another count has another future and is walked
// again.
struct Program::Walk {
  Walk(const Program& program, std::size_t width)
      : seen(program.insts_.size() * (std::size_t{program.mark_depth_} + 1)),
        slots(width, kUnset),
        marks(program.mark_parent_.size(), kUnset) {}
  StateSet seen;
  Threads current;  // the threads that wait for a character or have matched
  std::vector<Frame> stack;
  std::vector<std::size_t> slots;
  // Where the copy of each marked repetition on the path being walked
  // started.
  std::vector<std::size_t> marks;
  Scratch scratch;
};

bool Program::holds(const Inst& in, const Position& at, Scratch& scratch) const {
  switch (in.assertion) {
    case Assert::BeginText:
      return at.at_start;
    case Assert::EndText:
      return at.at_end;
    case Assert::BeginLine:
      return at.at_start || (at.prev.valid && at.prev.cp == '\n');
    case Assert::EndLine:
      return at.at_end || (at.cur.valid && at.cur.cp == '\n');
    case Assert::Ahead:
      return at.cur.valid && test(in.atom, at.cur.cp, at.cur.bytes, scratch);
    case Assert::NotAhead:
      return !(at.cur.valid && test(in.atom, at.cur.cp, at.cur.bytes, scratch));
    case Assert::Behind:
      return at.prev.valid && test(in.atom, at.prev.cp, at.prev.bytes, scratch);
    case Assert::NotBehind:
      return !(at.prev.valid && test(in.atom, at.prev.cp, at.prev.bytes, scratch));
    case Assert::Fail:
      return false;
  }
  return false;
}

// Follows the empty steps from `start` with the slots in `w.slots`, adding
// the threads that wait for a character or have matched to `w.current`.
// Each path is followed to its end at once; the stack keeps the second
// targets of its splits and the slots and marks to give back, which come
// back in the order a walk of one frame at a time would take them.
void Program::follow(Walk& w, const Position& at, std::uint32_t start, std::uint64_t* visits) const {
  const std::size_t width = w.slots.size();
  auto& stack = w.stack;
  auto& marks = w.marks;
  const auto walk = [&](std::uint32_t pc) {
    for (;;) {
      const Inst& in = insts_[pc];
      if (in.op == Op::Back) {
        // Not kept in `seen`: where it leads depends on the path's mark, and
        // both of its targets are.
        if (visits) ++*visits;
        pc = marks[in.x] == at.p ? in.y : in.atom;
        continue;
      }
      std::uint32_t fresh = 0;  // innermost repetitions whose copy began here
      if (in.op != Op::Char && in.op != Op::Match && !inner_mark_.empty())
        for (std::uint32_t m = inner_mark_[pc]; m != kNoMark && marks[m] == at.p; m = mark_parent_[m]) ++fresh;
      if (!w.seen.insert(static_cast<std::uint32_t>(fresh * insts_.size() + pc))) break;
      if (visits) ++*visits;
      bool on = true;
      switch (in.op) {
        case Op::Char:
        case Op::Match:
          w.current.push(pc, w.slots.data(), width);
          on = false;
          break;
        case Op::Jmp:
          pc = in.x;
          break;
        case Op::Split:
          stack.push_back({in.y, kNoSlot, 0});
          pc = in.x;
          break;
        case Op::Save:
          if (in.x < width) {
            stack.push_back({0, in.x, w.slots[in.x]});
            w.slots[in.x] = at.p;
          }
          ++pc;
          break;
        case Op::Mark:
          stack.push_back({0, kMarkSlot | in.x, marks[in.x]});
          marks[in.x] = at.p;
          ++pc;
          break;
        case Op::Back:
          break;  // handled above
        case Op::Check:
          on = holds(in, at, w.scratch);
          ++pc;
          break;
      }
      if (!on) break;
    }
  };
  walk(start);
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    if (f.slot == kNoSlot)
      walk(f.pc);
    else
      (f.slot & kMarkSlot ? marks[f.slot & ~kMarkSlot] : w.slots[f.slot]) = f.value;
  }
}

bool Program::find(std::string_view text, std::size_t from, std::vector<std::size_t>& slots,
                   std::uint64_t* visits) const {
  std::fill(slots.begin(), slots.end(), kUnset);
  return run(text, from, slots, visits);
}

// The threads of a position are kept in priority order: a split's preferred
// target, and every thread started earlier, come first; an instruction
// reached again at the same position is dropped, since a thread of higher
// priority already holds it.  When a thread reaches the end of the program,
// the threads after it can only give a less preferred match and are dropped,
// and no thread starts later; the search ends when no thread is left.
bool Program::run(std::string_view text, std::size_t from, std::vector<std::size_t>& out,
                  std::uint64_t* visits) const {
  const std::size_t width = out.size();
  Walk w(*this, width);
  Threads carried;
  bool matched = false;
  TextChar prev = from > 0 && from <= text.size() ? char_before(text, from) : TextChar{};

  for (std::size_t p = std::min(from, text.size());;) {
    const bool at_end = p >= text.size();
    std::size_t len = 0;
    const Position at{p, p == 0, at_end, prev, at_end ? TextChar{} : char_at(text, p, len)};
    const TextChar& cur = at.cur;

    w.seen.clear();
    w.current.clear();
    for (std::size_t k = 0; k < carried.pcs.size(); ++k) {
      std::copy_n(carried.slots.begin() + static_cast<std::ptrdiff_t>(k * width), width, w.slots.begin());
      follow(w, at, carried.pcs[k], visits);
    }
    if (!matched) {
      std::fill(w.slots.begin(), w.slots.end(), kUnset);
      follow(w, at, 0, visits);
    }

    carried.clear();
    for (std::size_t k = 0; k < w.current.pcs.size(); ++k) {
      const std::uint32_t pc = w.current.pcs[k];
      const std::size_t* s = w.current.slots.data() + k * width;
      if (insts_[pc].op == Op::Match) {
        matched = true;
        std::copy_n(s, width, out.begin());
        break;
      }
      if (cur.valid && test(insts_[pc].atom, cur.cp, cur.bytes, w.scratch)) carried.push(pc + 1, s, width);
    }
    if (at_end || (matched && carried.pcs.empty())) return matched;
    prev = cur;
    p += len;
  }
}

namespace {

// The characters of a text sorted into the classes a program cannot tell
// apart: the same answer from every character test, and the same to "is it
// a line feed".  Class 0 is no character (before the text's start and after
// its end), class 1 an invalid byte; each other class keeps its first
// character as its example.
class CharClasses {
 public:
  static constexpr std::uint32_t kNone = 0;
  static constexpr std::uint32_t kInvalid = 1;

  CharClasses() {
    examples_.emplace_back();
    examples_.emplace_back();
    ascii_.fill(kUnknown);
  }

  std::size_t size() const { return examples_.size(); }

  // The class of the character `c` (well formed); `signature` gives its
  // answers to the tests as a string.
  template <class Signature>
  std::uint32_t of(const TextChar& c, Signature&& signature) {
    std::uint32_t* slot = nullptr;
    if (c.cp < 0x80) {
      slot = &ascii_[c.cp];
    } else {
      auto [it, fresh] = non_ascii_.try_emplace(c.cp, kUnknown);
      slot = &it->second;
    }
    if (*slot == kUnknown) {
      auto [it, fresh] = by_signature_.try_emplace(signature(c), static_cast<std::uint32_t>(examples_.size()));
      if (fresh) {
        Example e;
        e.cp = c.cp;
        e.len = static_cast<std::uint8_t>(std::min<std::size_t>(c.bytes.size(), e.bytes.size()));
        std::copy_n(c.bytes.begin(), e.len, e.bytes.begin());
        examples_.push_back(e);
      }
      *slot = it->second;
    }
    return *slot;
  }
  // The class of an ASCII byte seen before, or kUnknown.
  std::uint32_t ascii(unsigned char b) const { return ascii_[b]; }

  // A character of class `k` (no character for kNone and kInvalid).
  TextChar example(std::uint32_t k) const {
    if (k == kNone || k == kInvalid) return {};
    const Example& e = examples_[k];
    return TextChar{true, e.cp, std::string_view(e.bytes.data(), e.len)};
  }

  static constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;

 private:
  struct Example {
    char32_t cp = 0;
    std::array<char, 4> bytes{};
    std::uint8_t len = 0;
  };
  std::array<std::uint32_t, 128> ascii_{};
  std::unordered_map<char32_t, std::uint32_t> non_ascii_;
  std::unordered_map<std::string, std::uint32_t> by_signature_;
  std::deque<Example> examples_;  // stable: the examples' bytes are viewed
};

struct KeyHash {
  std::size_t operator()(const std::vector<std::uint32_t>& key) const {
    std::uint64_t h = 0x9E3779B97F4A7C15u;
    for (std::uint32_t v : key) h = (h ^ v) * 0x100000001B3u;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// A step of the search between characters, as a cached state: the class of
// the character before and the threads waiting for the next one, in order.
struct Step {
  const std::vector<std::uint32_t>* key;  // the class before, then the threads (the index's key)
  std::vector<std::int32_t> next;         // by the class of the next character
};

constexpr std::int32_t kNotYet = -1;
constexpr std::int32_t kFound = -2;
constexpr std::int32_t kNoneFound = -3;
// The cached steps hold at most this many numbers (threads and
// transitions); past it the cache starts again from the step in hand.
constexpr std::size_t kStepCacheNumbers = std::size_t{1} << 21;

}  // namespace

// "Matches anywhere" reads each character once, as a step from the threads
// waiting before it to those waiting after it.  A step depends only on those
// threads and on the classes of the characters on either side, so each one
// worked out is kept and taken again wherever the same threads meet the same
// classes: a text costs one table look-up a character once its steps are
// known, and never more than walking the threads.
bool Program::matches_anywhere(std::string_view text, std::uint64_t* visits) const {
  Walk w(*this, 0);
  CharClasses classes;
  const auto signature = [&](const TextChar& c) {
    std::string s(atoms_.size() + 1, '0');
    for (std::uint32_t a = 0; a < atoms_.size(); ++a)
      if (test(a, c.cp, c.bytes, w.scratch)) s[a] = '1';
    if (c.cp == '\n') s.back() = '1';
    return s;
  };
  std::vector<Step> steps;
  std::unordered_map<std::vector<std::uint32_t>, std::int32_t, KeyHash> index;
  std::size_t numbers = 0;
  const auto add = [&](std::vector<std::uint32_t> key) -> std::int32_t {
    auto [it, fresh] = index.try_emplace(std::move(key), static_cast<std::int32_t>(steps.size()));
    if (fresh) {
      numbers += it->first.size();
      steps.push_back(Step{&it->first, {}});
    }
    return it->second;
  };
  std::size_t clears = 0;
  std::size_t tick = 0;  // a fresh position for each walk
  // The step after `from` over a character of class `k`.
  const auto work_out = [&](std::int32_t from, std::uint32_t k) -> std::int32_t {
    const std::vector<std::uint32_t>& threads = *steps[static_cast<std::size_t>(from)].key;
    const std::uint32_t before = threads.front();
    const Position at{++tick, before == CharClasses::kNone, k == CharClasses::kNone, classes.example(before),
                      classes.example(k)};
    w.seen.clear();
    w.current.clear();
    for (std::size_t i = 1; i < threads.size(); ++i) follow(w, at, threads[i], visits);
    follow(w, at, 0, visits);
    std::vector<std::uint32_t> key{k};
    for (std::uint32_t pc : w.current.pcs) {
      if (insts_[pc].op == Op::Match) return kFound;
      if (at.cur.valid && test(insts_[pc].atom, at.cur.cp, at.cur.bytes, w.scratch)) key.push_back(pc + 1);
    }
    if (at.at_end) return kNoneFound;
    if (numbers + key.size() > kStepCacheNumbers) {
      steps.clear();
      index.clear();
      numbers = 0;
      ++clears;
    }
    return add(std::move(key));
  };

  std::int32_t step = add({CharClasses::kNone});
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t p = 0;;) {
    std::uint32_t k = CharClasses::kNone;
    std::size_t len = 0;
    if (p < text.size()) {
      k = bytes[p] < 0x80 ? classes.ascii(bytes[p]) : CharClasses::kUnknown;
      len = 1;
      if (k == CharClasses::kUnknown) {
        const TextChar c = char_at(text, p, len);
        k = c.valid ? classes.of(c, signature) : CharClasses::kInvalid;
      }
    }
    std::vector<std::int32_t>& next = steps[static_cast<std::size_t>(step)].next;
    std::int32_t to = k < next.size() ? next[k] : kNotYet;
    if (to == kNotYet) {
      const std::size_t cleared = clears;
      to = work_out(step, k);
      // Kept unless the cache was emptied to make room.
      if (clears == cleared) {
        std::vector<std::int32_t>& keep = steps[static_cast<std::size_t>(step)].next;
        if (keep.size() <= k) {
          numbers += classes.size() - keep.size();
          keep.resize(classes.size(), kNotYet);
        }
        keep[k] = to;
      }
    }
    if (to == kFound) return true;
    if (to == kNoneFound || p >= text.size()) return false;
    step = to;
    p += len;
  }
}

}  // namespace pruv::regex_linear
