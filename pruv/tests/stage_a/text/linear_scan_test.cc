// Every fixed pattern must cost work linear in the text it searches, on the
// texts most likely to make a backtracking search quadratic: ones built from
// the pattern's own pieces.  A shape is a unit repeated, then a closing
// character.  A unit is a start (a literal run of the pattern, or a walk
// through it, one member of each item, up to where a literal run ends)
// followed by a separator (a literal punctuation mark of the pattern, or a
// member of each kind of character one of its classes takes: lower, upper,
// digit, each punctuation mark, each kind of white space, non-ASCII letters
// and digits).  A closer is what may follow a run of any length.  Inner
// literals give shapes of their own: a literal run that stands between
// repeated classes (the "T3BlbkFJ" of "[A-Za-z0-9]{20,}T3BlbkFJ[A-Za-z0-9]{20,}")
// is repeated between the walk that leads to it and the walk that follows it
// (each item as often as it must be), then any character closes.  Each shape
// is searched at two sizes, four times apart, with the engine's work counted
// (RegexMeter): the work may grow about four times, not sixteen; and no
// search may stop at the engine's work limit, also on an inner-literal shape
// of 64 KB.
//
// The loops of the text rules over a text's matches are checked the same way
// on the shapes that made one of them quadratic: URLs and addresses
// separated by each kind of non-ASCII space.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "regex/regex.h"
#include "stage_a/text/patterns.h"
#include "stage_a/text/scan.h"
#include "stage_a/text/secrets.h"
#include "stage_a/text/value_tags.h"

namespace pruv {
namespace {

// One item of a pattern as the catalogue writes them.
struct Item {
  enum Kind { kLiteral, kAtom, kOpen, kClose, kAlt, kAnchor } kind;
  std::string text;       // the character of a literal, the pattern text of an atom
  bool repeated = false;  // followed by *, + or {n,}: a run of any length
  std::size_t min = 1;    // the fewest copies its quantifier takes
};

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads groups, flag groups and verbs, alternation, quantifiers, anchors,
// bracket classes, escapes and ".".
std::vector<Item> items_of(std::string_view p) {
  std::vector<Item> out;
  for (std::size_t i = 0; i < p.size();) {
    const char c = p[i];
    if (c == '(') {
      if (i + 1 < p.size() && p[i + 1] == '*') {  // a verb
        i = p.find(')', i) + 1;
        continue;
      }
      if (i + 1 < p.size() && p[i + 1] == '?') {  // flags, alone or opening a group
        std::size_t j = i + 2;
        while (j < p.size() && p[j] != ')' && p[j] != ':') ++j;
        if (p[j] == ':') out.push_back({Item::kOpen, ""});
        i = j + 1;
        continue;
      }
      out.push_back({Item::kOpen, ""});
      ++i;
    } else if (c == ')') {
      out.push_back({Item::kClose, ""});
      ++i;
    } else if (c == '|') {
      out.push_back({Item::kAlt, ""});
      ++i;
    } else if (c == '^' || c == '$') {
      out.push_back({Item::kAnchor, ""});
      ++i;
    } else if (c == '*' || c == '+' || c == '?' || c == '{') {
      std::size_t j = i + 1;
      bool unbounded = c != '?';
      std::size_t min = c == '+' ? 1 : 0;
      if (c == '{') {
        j = p.find('}', i) + 1;
        const std::string_view q = p.substr(i, j - i);
        unbounded = q.ends_with(",}");
        min = static_cast<std::size_t>(std::stoul(std::string(q.substr(1))));
      }
      if (!out.empty() && unbounded) out.back().repeated = true;
      if (!out.empty() && out.back().kind != Item::kClose) out.back().min = min;
      if (j < p.size() && p[j] == '?') ++j;  // lazy
      i = j;
    } else if (c == '[') {
      std::size_t j = i + 1;
      if (j < p.size() && p[j] == '^') ++j;
      if (j < p.size() && p[j] == ']') ++j;
      while (j < p.size() && p[j] != ']') {
        if (p[j] == '\\') ++j;
        if (p.substr(j, 2) == "[:") j = p.find(":]", j) + 1;
        ++j;
      }
      out.push_back({Item::kAtom, std::string(p.substr(i, j - i + 1))});
      i = j + 1;
    } else if (c == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      if (std::string_view("dDwWsS").find(e) != std::string_view::npos) {
        out.push_back({Item::kAtom, std::string(p.substr(i, 2))});
        i += 2;
      } else if (e == 'b' || e == 'B') {
        out.push_back({Item::kAnchor, ""});
        i += 2;
      } else if (e == 'x' && i + 3 < p.size() && hex_value(p[i + 2]) >= 0 && hex_value(p[i + 3]) >= 0) {
        out.push_back(
            {Item::kLiteral, std::string(1, static_cast<char>(hex_value(p[i + 2]) * 16 + hex_value(p[i + 3])))});
        i += 4;
      } else {
        out.push_back({Item::kLiteral, std::string(1, e)});
        i += 2;
      }
    } else if (c == '.') {
      out.push_back({Item::kAtom, "."});
      ++i;
    } else {
      out.push_back({Item::kLiteral, std::string(1, c)});
      ++i;
    }
  }
  return out;
}

// The index just after the group that holds items[i] closes (or the end).
std::size_t after_group(const std::vector<Item>& items, std::size_t i) {
  int depth = 0;
  for (; i < items.size(); ++i) {
    if (items[i].kind == Item::kOpen) ++depth;
    if (items[i].kind == Item::kClose && depth-- == 0) return i + 1;
  }
  return items.size();
}

// Kinds of characters; a class is represented by its first member of each
// kind it takes.
const std::vector<std::vector<std::string>>& probe_kinds() {
  static const std::vector<std::vector<std::string>> kinds = [] {
    std::vector<std::vector<std::string>> k;
    const auto chars = [](std::string_view s) {
      std::vector<std::string> v;
      for (char c : s) v.emplace_back(1, c);
      return v;
    };
    k.push_back(chars("abcdefghijklmnopqrstuvwxyz"));
    k.push_back(chars("ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    k.push_back(chars("1234567890"));
    for (char c : std::string_view("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~ \t\n\r")) k.push_back({std::string(1, c)});
    k.push_back({"\xc3\xa9"});  // a non-ASCII letter
    k.push_back({"\xd9\xa3"});  // an Arabic-Indic digit
    k.push_back({"\xc2\xa0"});  // a no-break space
    return k;
  }();
  return kinds;
}

const std::vector<std::string>& members_of(const std::string& atom) {
  static std::map<std::string, std::vector<std::string>> known;
  if (auto it = known.find(atom); it != known.end()) return it->second;
  std::vector<std::string>& out = known[atom];
  auto whole = Regex::compile("^(?:" + atom + ")$");
  EXPECT_TRUE(whole.has_value()) << atom;
  if (!whole) return out;
  for (const auto& kind : probe_kinds())
    for (const std::string& c : kind)
      if (whole->is_match(c)) {
        out.push_back(c);
        break;
      }
  EXPECT_FALSE(out.empty()) << atom;
  return out;
}

// A class that takes characters of many kinds.
bool is_broad(const std::string& atom) { return members_of(atom).size() > 8; }

// The pieces a shape is built from.
struct Pieces {
  std::set<std::string> starts;   // literal runs, and walks up to where a literal run ends
  std::set<std::string> singles;  // literal punctuation, a member of each kind every class takes
  std::set<std::string> closers;  // what may follow a run of any length
};

Pieces pieces_of(std::string_view pattern) {
  const std::vector<Item> items = items_of(pattern);
  Pieces out;
  const auto first_member = [](const Item& it) {
    if (it.kind == Item::kLiteral) return it.text;
    const std::vector<std::string>& m = members_of(it.text);
    return m.empty() ? it.text : m.front();
  };
  // Literal runs.
  std::string run;
  for (const Item& it : items) {
    if (it.kind == Item::kLiteral && !it.repeated) {
      run += it.text;
      continue;
    }
    if (it.kind == Item::kLiteral) run += it.text;
    if (!run.empty()) out.starts.insert(run);
    run.clear();
  }
  if (!run.empty()) out.starts.insert(run);
  // Walks: one member of each item in order; each alternative goes on from
  // the walk before its group (and the last one after the group).
  // A walk is a start where a literal run ends.
  std::string walk;
  std::vector<std::string> at_open;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    if (it.kind == Item::kOpen) at_open.push_back(walk);
    if (it.kind == Item::kClose && !at_open.empty()) at_open.pop_back();
    if (it.kind == Item::kAlt) walk = at_open.empty() ? std::string() : at_open.back();
    if (it.kind == Item::kLiteral || it.kind == Item::kAtom) {
      walk += first_member(it);
      if (i + 1 == items.size() || items[i + 1].kind != Item::kLiteral) out.starts.insert(walk);
    }
  }
  // Singles: literal punctuation, the members of the narrow classes, and of
  // a broad class (\D, \S, [^...], ".") its first letter, digit, blank and
  // line feed and what the pattern names elsewhere.
  std::set<std::string> named;
  for (const Item& it : items) {
    if (it.kind == Item::kLiteral && !is_alnum(it.text[0])) named.insert(it.text);
    if (it.kind == Item::kAtom && !is_broad(it.text))
      for (const std::string& m : members_of(it.text)) named.insert(m);
  }
  const auto add_members = [&](const std::string& atom, std::set<std::string>& to) {
    for (const std::string& m : members_of(atom))
      if (!is_broad(atom) || named.contains(m) || m == "a" || m == "1" || m == " " || m == "\n") to.insert(m);
  };
  out.singles = named;
  for (const Item& it : items)
    if (it.kind == Item::kAtom) add_members(it.text, out.singles);
  // Closers: the next item that takes a character after each repeated one.
  out.closers.insert("");
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].repeated) continue;
    for (std::size_t j = i + 1; j < items.size();) {
      const Item& next = items[j];
      if (next.kind == Item::kAlt) {
        j = after_group(items, j + 1);
        continue;
      }
      if (next.kind == Item::kLiteral) {
        out.closers.insert(next.text);
        break;
      }
      if (next.kind == Item::kAtom) {
        add_members(next.text, out.closers);
        break;
      }
      ++j;
    }
  }
  return out;
}

struct Shape {
  std::string unit;
  std::string closer;
  std::string head;  // before the units
  std::string tail;  // between the units and the closer

  std::string text(std::size_t units) const {
    std::string t = head;
    t.reserve(head.size() + unit.size() * units + tail.size() + closer.size());
    for (std::size_t i = 0; i < units; ++i) t += unit;
    return t + tail + closer;
  }
  std::string describe() const {
    std::ostringstream o;
    o << '"';
    for (char c : head + "\" then \"" + unit + "\" repeated, then \"" + tail + closer) {
      if (c == '\n')
        o << "\\n";
      else if (c == '\t')
        o << "\\t";
      else if (c == '\r')
        o << "\\r";
      else
        o << c;
    }
    return o.str() + '"';
  }
};

// Each start followed by each separator (or none), or a separator alone,
// repeated, then each closer.
std::vector<Shape> shapes_of(std::string_view pattern) {
  const Pieces pieces = pieces_of(pattern);
  std::set<std::string> starts = pieces.starts;
  starts.insert("");
  std::set<std::string> seps = pieces.singles;
  seps.insert("");
  std::vector<Shape> out;
  for (const std::string& start : starts)
    for (const std::string& sep : seps) {
      if (start.empty() && sep.empty()) continue;
      for (const std::string& closer : pieces.closers) out.push_back({start + sep, closer, "", ""});
    }
  return out;
}

// The walk through items [from, to) with each item as often as it must be
// (a repeated one at least once); an alternative goes on from the walk
// before its group.
std::string walk_of(const std::vector<Item>& items, std::size_t from, std::size_t to) {
  std::string walk;
  std::vector<std::string> at_open;
  for (std::size_t i = from; i < to; ++i) {
    const Item& it = items[i];
    if (it.kind == Item::kOpen) at_open.push_back(walk);
    if (it.kind == Item::kClose && !at_open.empty()) at_open.pop_back();
    if (it.kind == Item::kAlt) walk = at_open.empty() ? std::string() : at_open.back();
    if (it.kind != Item::kLiteral && it.kind != Item::kAtom) continue;
    const std::string one = it.kind == Item::kLiteral ? it.text : members_of(it.text).front();
    for (std::size_t k = 0; k < std::max<std::size_t>(it.min, it.repeated ? 1 : it.min); ++k) walk += one;
  }
  return walk;
}

// Inner-literal shapes: the walk up to a repeated class, then the literal
// run after it (alone, or with a member of the class) repeated, then the
// walk over the rest and a character of each kind.
std::vector<Shape> inner_literal_shapes_of(std::string_view pattern) {
  const std::vector<Item> items = items_of(pattern);
  std::vector<Shape> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!(items[i].repeated && items[i].kind == Item::kAtom)) continue;
    std::size_t k = i + 1;
    std::string literal;
    while (k < items.size() && items[k].kind == Item::kLiteral && !items[k].repeated) literal += items[k++].text;
    if (literal.empty()) continue;
    const std::string head = walk_of(items, 0, i + 1);
    const std::string tail = walk_of(items, k, items.size());
    std::vector<std::string> closers = {""};
    for (const auto& kind : probe_kinds()) closers.push_back(kind.front());
    for (const std::string& unit : {literal, literal + members_of(items[i].text).front()})
      for (const std::string& closer : closers) out.push_back({unit, closer, head, tail});
  }
  return out;
}

// The engine's work for every question the text rules ask of a pattern.
std::uint64_t work_of(const Regex& re, const std::string& text) {
  RegexMeter meter;
  (void)re.is_match(text);
  (void)re.find_all(text);
  return meter.work().total();
}

struct Growth {
  double worst_ratio = 0;
  std::string worst;
  std::uint64_t limit_stops = 0;  // searches that stopped at the engine's work limit
  std::string stopped;            // the first shape that stopped one
};

// The small size holds at least 400 bytes, above every bounded repetition
// of the catalogue, so that a bounded pattern's work already grows linearly.
constexpr std::size_t kSmallBytes = 400;
constexpr double kLimit = 8.0;  // linear work grows about 4 times, quadratic about 16

// Inner-literal shapes are also searched at this size, where a quadratic
// search reaches the engine's work limit.
constexpr std::size_t kLimitProbeBytes = 64 * 1024;

// `probe_limit`: also search the inner-literal shapes at kLimitProbeBytes.
Growth growth_of(const Regex& re, std::string_view source, bool probe_limit = true) {
  Growth g;
  const auto note_stops = [&](std::uint64_t before, const Shape& s) {
    const std::uint64_t stops = regex_limit_stops() - before;
    if (stops > 0 && g.limit_stops == 0) g.stopped = s.describe();
    g.limit_stops += stops;
  };
  const auto measure = [&](const Shape& s) {
    const std::uint64_t before = regex_limit_stops();
    const std::size_t units = (kSmallBytes + s.unit.size() - 1) / s.unit.size();
    const std::uint64_t small = work_of(re, s.text(units));
    const std::uint64_t large = work_of(re, s.text(4 * units));
    note_stops(before, s);
    const double ratio = static_cast<double>(large) / static_cast<double>(std::max<std::uint64_t>(small, 64));
    if (ratio > g.worst_ratio) {
      g.worst_ratio = ratio;
      g.worst = s.describe() + ": work " + std::to_string(small) + " -> " + std::to_string(large);
    }
  };
  for (const Shape& s : shapes_of(source)) measure(s);
  for (const Shape& s : inner_literal_shapes_of(source)) {
    measure(s);
    if (!probe_limit) continue;
    const std::uint64_t before = regex_limit_stops();
    const std::string big = s.text(kLimitProbeBytes / s.unit.size());
    (void)re.is_match(big);
    (void)re.find_all(big);
    note_stops(before, s);
  }
  return g;
}

TEST(LinearScan, ShapesComeFromThePatternsOwnPieces) {
  EXPECT_EQ(members_of("[A-Za-z0-9_-]"), (std::vector<std::string>{"a", "A", "1", "-", "_"}));
  EXPECT_EQ(members_of("\\s"), (std::vector<std::string>{" ", "\t", "\n", "\r", "\xc2\xa0"}));
  const Pieces jwt = pieces_of(JWT_PATTERN.source());
  EXPECT_EQ(jwt.starts, (std::set<std::string>{"eyJ", ".", "eyJa.", "eyJa.a.", "eyJa.a.a"}));
  EXPECT_EQ(jwt.singles, (std::set<std::string>{".", "a", "A", "1", "-", "_"}));
  EXPECT_EQ(jwt.closers, (std::set<std::string>{"", "."}));
  // Inner alternatives: each run is a start, the walk takes the first.
  const Pieces trace = pieces_of(R"re((?m)(Traceback \(x\)|^\s+File \x22))re");
  EXPECT_EQ(trace.starts, (std::set<std::string>{"Traceback (x)", "File \"", " File \""}));
  EXPECT_EQ(trace.closers, (std::set<std::string>{"", "F"}));
  const Pieces link = pieces_of(MD_LINK_PATTERN.engine_form());
  EXPECT_TRUE(link.starts.contains("[a]("));
  // The shape of the reported stall is among the JWT pattern's shapes.
  bool found = false;
  for (const Shape& s : shapes_of(JWT_PATTERN.source())) found = found || (s.unit == "eyJ-" && s.closer == ".");
  EXPECT_TRUE(found);
  // The OpenAI decoy: "sk-", 20 letters, "T3BlbkFJ" repeated, 20 letters, "_".
  found = false;
  const std::string twenty(20, 'a');
  for (const Shape& s : inner_literal_shapes_of(OPENAI_KEY_PATTERN.source()))
    found = found || (s.head == "sk-proj-" + twenty && s.unit == "T3BlbkFJ" && s.tail == twenty && s.closer == "_");
  EXPECT_TRUE(found);
  EXPECT_TRUE(inner_literal_shapes_of(UUID_PATTERN.source()).empty());  // no repeated class before a literal
}

// The check itself: the plain forms of the patterns that are searched in a
// pruned form (which a backtracking search tries again at every start inside
// a run) are caught.
TEST(LinearScan, CatchesQuadraticPatterns) {
  const std::string_view plain[] = {
      JWT_PATTERN.source(),         EMAIL_IN_TEXT_PATTERN.source(), CHECKBOX_LINE_PATTERN.source(),
      MD_LINK_PATTERN.source(),     STACK_TRACE_PATTERN.source(),   R"re((?m)^\s*(echo|cd|sudo|curl|grep) )re",
      R"re((?m)^\s*export \w+=)re", OPENAI_KEY_PATTERN.source(),
  };
  for (std::string_view source : plain) {
    auto re = Regex::compile(source);
    ASSERT_TRUE(re) << source;
    const Growth g = growth_of(*re, source, false);
    EXPECT_GT(g.worst_ratio, kLimit) << source << " on " << g.worst;
  }
  // The plain OpenAI pattern also stops the engine at its work limit on the
  // 64 KB decoy (the search is finished, and a key after it found, by the
  // state-set matcher).
  auto openai = Regex::compile(OPENAI_KEY_PATTERN.source());
  ASSERT_TRUE(openai);
  for (const Shape& s : inner_literal_shapes_of(OPENAI_KEY_PATTERN.source())) {
    if (!(s.unit == "T3BlbkFJ" && s.closer == "_")) continue;
    const std::string key = "sk-" + std::string(24, 'b') + "T3BlbkFJ" + std::string(24, 'c');
    const std::string text = s.text(kLimitProbeBytes / s.unit.size()) + " " + key;
    const std::uint64_t before = regex_limit_stops();
    const std::vector<RegexSpan> found = openai->find_all_spans(text);
    EXPECT_GT(regex_limit_stops(), before);
    EXPECT_EQ(found, (std::vector<RegexSpan>{{text.size() - key.size(), text.size()}}));
  }
}

TEST(LinearScan, EveryCataloguePatternGrowsLinearly) {
  for (const LazyRegex* p : all_text_patterns()) {
    const Growth g = growth_of(p->get(), p->source());
    EXPECT_LE(g.worst_ratio, kLimit) << p->source() << " on " << g.worst;
    EXPECT_EQ(g.limit_stops, 0u) << p->source() << " stopped at the work limit on " << g.stopped;
  }
}

TEST(LinearScan, EveryCodeMarkerGrowsLinearly) {
  for (const CodeLanguage& lang : code_languages())
    for (const Regex& m : lang.markers) {
      const Growth g = growth_of(m, m.source());
      EXPECT_LE(g.worst_ratio, kLimit) << lang.name << " " << m.source() << " on " << g.worst;
      EXPECT_EQ(g.limit_stops, 0u) << lang.name << " " << m.source() << " stopped at the work limit on " << g.stopped;
    }
}

// The white space that separated the URLs of the reported stall: every
// non-ASCII space (inside the runs the URL search reads), and ASCII ones.
const std::string_view kSpaces[] = {"\xc2\xa0", "\xe2\x80\x83", "\xe3\x80\x80", "\xc2\x85", " ", "\n"};

// The smaller text of a caller's check: the callers' fixed work per text
// (each rule is asked once) must be small beside a loop's.
constexpr std::size_t kCallerBytes = 8 * 1024;

// The engine's work for every loop the text rules run over a text's matches.
std::uint64_t caller_work(const std::string& text) {
  RegexMeter meter;
  (void)scan_text(text);
  (void)text_tags(text);
  return meter.work().total();
}

// Texts of units (URLs, addresses, keys after a decoy) joined by a
// separator: the callers' work grows with the text, and no search stops.
TEST(LinearScan, EveryCallerLoopGrowsLinearly) {
  const std::string decoy = "sk-" + std::string(20, 'a') +
                            [] {
                              std::string r;
                              for (int i = 0; i < 40; ++i) r += "T3BlbkFJ";
                              return r;
                            }() +
                            std::string(20, 'a') + "_";
  const std::string key = "sk-" + std::string(24, 'b') + "T3BlbkFJ" + std::string(24, 'c');
  std::vector<std::pair<std::string, std::string>> units;  // unit, separator
  for (std::string_view space : kSpaces) {
    units.emplace_back("https://example.com/a", std::string(space));
    units.emplace_back("ftp://x.org", std::string(space));
    units.emplace_back("ann@example.com", std::string(space));
    units.emplace_back("https://example.com/a" + std::string(space) + "ann@example.com", std::string(space));
  }
  units.emplace_back(decoy + " " + key, " ");
  for (const auto& [unit, sep] : units) {
    const auto text = [&](std::size_t n) {
      std::string t;
      for (std::size_t i = 0; i < n; ++i) t += unit + sep;
      return t;
    };
    const std::size_t n = kCallerBytes / (unit.size() + sep.size()) + 1;
    const std::uint64_t before = regex_limit_stops();
    const std::uint64_t small = caller_work(text(n));
    const std::uint64_t large = caller_work(text(4 * n));
    EXPECT_EQ(regex_limit_stops(), before) << unit;
    const double ratio = static_cast<double>(large) / static_cast<double>(std::max<std::uint64_t>(small, 64));
    EXPECT_LE(ratio, kLimit) << "\"" << unit << "\" joined by \"" << sep << "\": work " << small << " -> " << large;
  }
}

}  // namespace
}  // namespace pruv
