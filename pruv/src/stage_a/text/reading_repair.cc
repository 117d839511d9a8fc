#include "stage_a/text/reading_repair.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <span>

#include "stage_a/text/patterns.h"
#include "stage_a/text/secrets.h"

namespace pruv {
namespace {

// What engines confuse, as the repairs below undo it.  Each row is what a
// reading gives and what it stands for; the repairs and the words checks
// take their forms from here.
//
//   kind             read                          meant      repair
//   dash             long dash, en dash, minus,    "-"        dash_edits: a run of dashes inside a
//                    hyphen, no-break hyphen, "~"             token, between letters or digits
//   letter           T I R V 0 1 5                 I L K Y    letters_read_as (the words checks'
//                                                  O I S      letters)
//   prefix letter    R for k, t for l, T for J     k l J      kPrefixForms, STRIPE_PREFIX_READ_PATTERN
//                    ("sR_live_", "T3BtbkFJ",                 (each form's letter classes)
//                    "eyThbGci")
//   lost space       a token glued to the word     " "        glued_prefix_edits: a prefix with its
//                    before it ("echoghp_...")                separator, inside a run
//   lost separator   "sklive_", "sk-ant api03"     "_" "-"    kPrefixForms, STRIPE_PREFIX_READ_PATTERN
//   added space      "ghp_R8x2 kQ7m", "sk live"    ""         join_split_tokens
//   wide gap         "...0w5N  0yJbK5"             " "        widen_for_misreads (tail pieces)
//   mark for letter  "R&x2", "Y@aB", "6//1"        a letter   mark_edits, mark_run_edits
//   misread name     "oassword=", "c11entsecret:"  the name   assigned_name_edits
//
// Each relaxation needs the evidence of a token, and each was measured on
// both sides: ordinary text through the image-text path as read (finds the
// plain rules do not make on it; 878,072 pages: the machine's docs,
// headers and word lists, a million each of generated UUIDs, digests,
// part, tracking, invoice and licence numbers and words that start like a
// prefix; "generated" below: 11,346 pages of those values alone), and
// random secrets of every rule (20,000 each) as read and in .env, JSON, a
// sentence and wrapped over lines.
//
//   relaxation                   evidence it needs                      ordinary side                secret side
//   lookalike prefix letters     the separator after the prefix, the    UUIDs "56..."/"5G..." read   SendGrid 99.92 ->
//   ("56." for "SG.")            rule's structure (a SendGrid key's     as SendGrid keys: 5,074 ->   99.94 % masked
//                                dot between its parts, or its length   0; SendGrid 10,424 -> 51
//                                where a reading lost that dot)
//   lost separator after gh,     letters that change case four times    generated: GitHub 46 -> 13   default engine's readings
//   npm, and after "SG"          and once in four at least (digits      with the evidence            (it drops "_"): GitHub
//                                between them left out), and a digit,                                10 -> 19 of 21, npm
//                                in the value as read                                                13 -> 19 of 21 kept
//   a join of pieces after a     the same case evidence as a lost       words and part numbers       as read 98.77 -> 98.72 %,
//   prefix                       separator; a piece written as words    after a prefix word joined:  fallback noise 88.63 ->
//                                with a capital each ("eyJohn") is no   1,914 -> 8 (879k pages)      88.52 %, default engine's
//                                random piece; an access key's prefix                                75.79 -> 75.77 %; engine
//                                as a word of its own ("ASIA", "AIDA")                               readings: 3 of 294 lost
//                                starts no join; a possessive's quote                                (values read nearly all
//                                ("Lazaro's") is no misread letter                                   in capitals)
//   GitLab value in capitals     its prefix's dash as read, or its      "glpat" + part number,       replayed readings: same
//                                "gl" read as a quote; a dash read as   "SG-1 pat-down": 0 as read
//                                a space needs a small letter; a lost
//                                dash, "1 pat-", no token
//   lost separator after xox,    left out                               generated: GitLab 34 -> 2    no reading lost
//   glpat, lookalike "SG"
//   a word glued before a        a prefix with its separator, then      generated: 0 more            "echoghp_..." found
//   token                        the lost separator's evidence
//   dashes read in a token       between letters or digits              generated, docs: 0 more      "xoxa—4611" found
//   access key a character       left out (its sixteen characters are   access keys 2,174 -> 51      1 engine reading lost
//   short or long; a join        its evidence: "AIDAN", "ASIAN" + a                                  ("ASIA0M007118C3G46NI")
//   after "ASIAN"                code)
//   Google prefix in capitals    a capital and a small letter in the    Google 1,698 -> 446 (commit  random: same
//   or with "I" lost, a dot      value after the prefix; a dot form     hashes "42a...": all gone)
//   in a short value             keeps the key's length
//   value of a rule that mixes   a capital and a small letter after     generated: 49 -> 43          random: same
//   both cases                   the prefix, counted as read (GitLab
//                                and fine-grained GitHub tokens
//                                spared: read in capitals in some
//                                faces)
//   JWT by a misread prefix or   a dot between its parts, or its first  JWT 22 -> 1 ("eyJohn...")    noisy: 82.8 -> 83.2 %,
//   two "eyJ" parts              part starts as a JSON key's base64                                  78.2 -> 78.3 %
//                                ("eyJ" + [h-z0-6] + [Y-e])
//   words checks that clear a    no longer the share of vowels alone    lone random values lost      lone: 91.1 -> 99.6 %
//   plain find                   (it cleared 1 random value in 12)      1 in 12 -> 1 in 20,000       masked
//   wide gap                     a random piece after the gap           0 more                       found
//   misread name                 one letter besides lookalikes, any     "Passed:" read as "passwd":  found
//                                name of the rule but "passwd" and      7,460 -> 0; "accesskey=":
//                                "secret", the value as read with the   7,932 -> 0
//                                assignment's evidence
//
// Totals (the benchmark with each engine's reading noise as well): finds
// the plain rules do not make on ordinary text, as read 21,376 -> 2,509 ->
// 8, with the fallback engine's noise 28,687 -> 5,192 -> 1,852, with the
// default engine's 59,727 -> 14,855 -> 8,100 (as read: 8 joins of a word
// that starts like a prefix, part numbers and words whose case changes
// often enough, "AIzawaMySQLT3BAIDAghoM12x43-DIN902716"; the 593 lone licence keys were the plain rules' own finds,
// counted as extra for want of six characters between their dashes).
// Random secrets masked, as read 98.23 -> 98.77 -> 98.72 %, fallback
// noise 87.65 -> 88.63 -> 88.52 %, default engine's noise 73.49 -> 75.79
// -> 75.77 %; lower than before only access keys (89.2 -> 84.2 %, 60.7 ->
// 54.8 %: their length is kept) and SendGrid keys (91.5 -> 90.7 %, 84.5
// -> 83.7 %).  Engine readings replayed (4 sets): 1 token lost (an access
// key read a character short), 1 gained ("sRLive..."), 2 false finds
// fewer; then 3 lost to the case evidence of joins (a Google, a Stripe
// and an OpenAI key read nearly all in capitals).
struct Confusion {
  std::string_view read;
  std::string_view meant;
};
constexpr std::string_view kDashesRead[] = {"\u2014", "\u2013", "\u2212", "\u2010", "\u2011", "~"};
constexpr Confusion kLettersRead[] = {{"T", "I"}, {"I", "L"}, {"R", "K"}, {"V", "Y"},
                                      {"0", "O"}, {"1", "I"}, {"5", "S"}};

// The start of a token rule's prefix, its separators possibly read as
// spaces or lost (the pieces are searched joined without them): where a
// join is worth trying.  Group 1 or 2 is the prefix.  Run on the reading's
// shadow (see misread_shadow), where a prefix misread letter for letter is
// written as the rule has it.
const LazyRegex SPLIT_TOKEN_START_PATTERN{
    R"re(\b(?:(gh[pousr]_?|npm_?|SK|A3T[A-Z0-9]|AKIA|AGPA|AIDA|AROA|AIPA|ANPA|ANVA|ASIA)[A-Za-z0-9]|(github_?pat_?|glpat-?|xox[baprs]-?|[sp]?[rs]k_?(?:live|test)_?|sk-|AIza|SG\.|eyJ)))re"};

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// A character that a reading puts for a letter or a digit it misreads:
// ASCII punctuation that no token holds, and any non-ASCII character (a
// yen sign read for "Y").
bool misread_mark(unsigned char c) {
  static constexpr std::array<bool, 256> kMarks = [] {
    std::array<bool, 256> marks{};
    for (char m : std::string_view("&@{}()[]|/\\'?!$%#`\"<>~^*+")) marks[static_cast<unsigned char>(m)] = true;
    for (std::size_t b = 0x80; b < marks.size(); ++b) marks[b] = true;
    return marks;
  }();
  return kMarks[c];
}

// A quotation mark, which after a token closes it rather than standing for
// a letter of it: ASCII quotes and the curly ones.
bool quote_mark(std::string_view ch) {
  return ch == "\"" || ch == "'" || ch == "`" || ch == "\xe2\x80\x98" || ch == "\xe2\x80\x99" ||
         ch == "\xe2\x80\x9c" || ch == "\xe2\x80\x9d";
}

// The reading as the token rules are run on it, and where each of its bytes
// comes from in the reading: at[k] is the reading's offset of shadow byte k,
// at[size] the reading's size.  A span of the shadow is the span
// [at[start], at[end]) of the reading.
struct Shadow {
  std::string text;
  std::vector<std::size_t> at;
  std::size_t from(std::size_t k) const { return at[k]; }
  // Whether a byte of the span was put in, standing for nothing read.
  bool put_in(RegexSpan span) const {
    for (std::size_t k = span.start; k < span.end; ++k) {
      if (at[k] == at[k + 1]) return true;
    }
    return false;
  }
};

// One change of a shadow: [start, end) written as `with` (which may be
// longer or shorter; start == end inserts).
struct Edit {
  std::size_t start, end;
  std::string with;
};

// Applies `edits` (sorted by start; one that overlaps an earlier one is
// dropped).  A written byte comes from the byte it stands on, or, past the
// edit's end, from the byte after it.  `spare` is written and swapped with
// `s`, so that the buffers of both serve again.
void apply(Shadow& s, std::vector<Edit>& edits, Shadow& spare) {
  if (edits.empty()) return;
  std::ranges::stable_sort(edits, {}, &Edit::start);
  Shadow& out = spare;
  out.text.clear();
  out.at.clear();
  out.text.reserve(s.text.size() + edits.size());
  out.at.reserve(s.text.size() + edits.size() + 1);
  std::size_t k = 0;
  auto copy_to = [&](std::size_t end) {
    out.text.append(s.text, k, end - k);
    out.at.insert(out.at.end(), s.at.begin() + static_cast<std::ptrdiff_t>(k),
                  s.at.begin() + static_cast<std::ptrdiff_t>(end));
  };
  for (const Edit& e : edits) {
    if (e.start < k) continue;
    copy_to(e.start);
    for (std::size_t i = 0; i < e.with.size(); ++i) {
      out.text += e.with[i];
      out.at.push_back(s.at[std::min(e.start + i, e.end)]);
    }
    k = e.end;
  }
  copy_to(s.text.size());
  out.at.push_back(s.at[s.text.size()]);
  std::swap(s, out);
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(ascii_upper(c) ? c + 32 : c);
  return out;
}

// A token's prefix as readings give it: letters read as their lookalikes
// ("gLpat-", "ASTA", "ATza", "XOxp-", "Sk83", "sR3b", "ey)") or lost ("K83a"
// for "SK83a"), a separator lost
// ("ghpR8x2", "glpatXy9", "SGN9Pn"), and the fixed marker of an OpenAI
// key ("T3BIbkFJ", "T 3BiIbkFJ", "T381bKF").  Where a dash cannot be joined back,
// word spaces inside the prefix are taken in ("g Lpat -1kv", "sk- ant -").  Group 1 is the prefix as read; `write`
// gives it as the rule has it.  Each form but the marker starts a word and is followed by a character of the token's
// value.
struct PrefixForm {
  LazyRegex pattern;
  std::string (*write)(std::string_view read);
};

const PrefixForm kPrefixForms[] = {
    // A fine-grained GitHub token's prefix, its underscore read as a comma
    // ("github, pat_") or a space.
    {LazyRegex{R"re(\b((?:[gqcj] ?)?[i1lI|t]? ?[tT]h[uU0O][bBD6],? ?_?[pP][aA][tT] ?_?)[A-Za-z0-9])re"},
     [](std::string_view) { return std::string("github_pat_"); }},
    {LazyRegex{R"re(\b([gq]h[pousr]_?|h[pousr]_)[A-Za-z0-9])re"},
     [](std::string_view r) { return std::string("gh") + r[r.find('h') + 1] + "_"; }},
    // Its "g" misread, or its "h" read as "n" ("jhp_", "gno_").  These
    // forms and the others of a prefix with letters lost or misread below
    // need a capital or a digit among the first eight characters after it:
    // words start like them ("pat-down", "pm_sharp").
    {LazyRegex{R"re(\b([gqj]n[pousr]_|jh[pousr]_)[a-z]{0,7}[A-Z0-9])re"},
     [](std::string_view r) { return std::string("gh") + r[2] + "_"; }},
    // Its "l" may be read as two strokes ("g1lpat-").  With its "g" lost,
    // no space after the "l": "SG-1 pat-down" is a name and a word.
    {LazyRegex{R"re(\b((?:[gq] ?[lLI1|ic]{0,2} ?|[lLI1|i])[pP][aA][tT] ?(?:-|[ ]) ?)[A-Za-z0-9_\-])re"},
     [](std::string_view) { return std::string("glpat-"); }},
    // Its first letters lost or misread ("pat-", "tpat-", "alpat-",
    // "Glpat-"): then its dash.
    {LazyRegex{R"re(\b((?:[gqaG]?[lLI1|icCt])?pat-)[a-z]{0,7}[A-Z0-9])re"},
     [](std::string_view) { return std::string("glpat-"); }},
    // Its "gl" read as a quotation mark and its dash as a space ("‘pat
    // JHOTSB3..."): then a whole value of its length.
    {LazyRegex{R"re((?:^|[^A-Za-z0-9])([\x{2018}\x{201C}'"]pat )[A-Za-z0-9]{19,20}(?:[^A-Za-z0-9]|$))re"},
     [](std::string_view) { return std::string("glpat-"); }},
    {LazyRegex{R"re(\b([xX][oO0][xX][baprsBAPRSD]-)[A-Za-z0-9])re"},
     [](std::string_view r) { return "xox" + std::string(r[3] == 'D' ? "b" : lower_ascii(r.substr(3, 1))) + "-"; }},
    // A Slack prefix whose first letter is lost or misread ("<0xb-", "0xb-",
    // "K0xp-", "woxp-") or whose second "x" is read as a multiplication sign: its
    // dash, then the workspace's number ("/" read for "7").
    {LazyRegex{R"re((?:^|[^A-Za-z0-9])((?:[xXkK<(w]|)[oO0](?:[xX]|\x{00D7})[baprsBAPRSD]-) ?[0-9/]{6})re"},
     [](std::string_view r) {
       const char kind = r[r.size() - 2];
       return "xox" + std::string(kind == 'D' ? "b" : lower_ascii(std::string_view(&kind, 1))) + "-";
     }},
    {LazyRegex{R"re(\b([A4][KS][I1lT|L][A4]|[A4][I1lT|L]D[A4]|[A4]R[O0][A4])[A-Z0-9])re"},
     [](std::string_view r) {
       if (r[1] == 'K' || r[1] == 'S') return std::string("A") + r[1] + "IA";
       return std::string(r[1] == 'R' ? "AROA" : "AIDA");
     }},
    {LazyRegex{R"re(\b([A4][I1lT|L][zZ2][ae])[A-Za-z0-9_\-])re"}, [](std::string_view) { return std::string("AIza"); }},
    // Its "I" lost or a space read after it ("Aza", "Al za").
    {LazyRegex{R"re(\b([A4][zZ2][aA]|[A4][I1lT|L] [zZ2][aA])[a-z_\-]{0,7}[A-Z0-9])re"},
     [](std::string_view) { return std::string("AIza"); }},
    {LazyRegex{R"re(\b([nN][pP][mM]_?)[A-Za-z0-9])re"}, [](std::string_view) { return std::string("npm_"); }},
    // Its "n" lost or misread ("pm_", "Mpm_", "Apm_"), or its "m" read as "n": then
    // its underscore.
    {LazyRegex{R"re(\b([hHMiA]?[pP][mMn]_|[nN][pP]n_)[a-z]{0,7}[A-Z0-9])re"},
     [](std::string_view) { return std::string("npm_"); }},
    // A lookalike prefix ("56.", "5G.") only with its dot: the dot is the
    // evidence ("56" starts one UUID in 256).  "SG" itself may lose it.
    {LazyRegex{R"re(\b(SG\.?|[S5][G6]\.)[A-Za-z0-9_\-])re"}, [](std::string_view) { return std::string("SG."); }},
    // Its "S" lost or misread ("G.", "sG.", "6G.", "35."): then its dot.
    {LazyRegex{R"re(\b([s6]?G\.|35\.) ?[a-z]{0,7}[A-Z0-9])re"}, [](std::string_view) { return std::string("SG."); }},
    // Then a hexadecimal digit, or a lookalike letter read for one ("Sksb4").
    {LazyRegex{R"re(\b([S5s6][kKR])[0-9a-fA-FOoSslItT])re"}, [](std::string_view) { return std::string("SK"); }},
    {LazyRegex{R"re(\b([kK])[0-9])re"}, [](std::string_view) { return std::string("SK"); }},
    {LazyRegex{R"re(\b([sS]?[kK] ?-? ?ant ?-? ?)[A-Za-z0-9])re"},
     [](std::string_view) { return std::string("sk-ant-"); }},
    // "sk-" in capitals or with its "s" lost ("SK-", "K-").
    {LazyRegex{R"re(\b([sS5][kK]-|K-)[a-z]{0,7}[A-Z0-9])re"}, [](std::string_view) { return std::string("sk-"); }},
    {LazyRegex{R"re(\b(ey[J)\](){}/jlI1|T])[A-Za-z0-9_\-])re"}, [](std::string_view) { return std::string("eyJ"); }},
    // Its "e" lost or misread, or its "y" read as "v" ("yJ", "ryJ", "ev.J").
    {LazyRegex{R"re(\b([a-z]?yJ|ev\.?J)[a-z]{0,7} ?[A-Z0-9])re"}, [](std::string_view) { return std::string("eyJ"); }},
    // Its "J" read as "d" before the header's "hbG" ("eydhbGci").
    {LazyRegex{R"re(\b(eyd)[hn]bG)re"}, [](std::string_view) { return std::string("eyJ"); }},
    // Its "F" may be lost where a chat bubble wraps the key before the "J".
    {LazyRegex{R"re(((?:[T1] ?)?[3S] ?[B8] ?[lLI1|it]{1,2} ?[bD6] ?[kKR]{1,2} ?(?:F ?[JjI)\]]?|\nJ)))re"},
     [](std::string_view) { return std::string("T3BlbkFJ"); }},
};

// A Stripe key's prefix as read: its letters in either case or misread
// ("sk_Live_", "sk_lLive_", "SK LIVE", "tk_test_"), its underscores lost or read as
// spaces.  Written in small letters with its underscores; a space stays
// (the join closes it).
const LazyRegex STRIPE_PREFIX_READ_PATTERN{
    R"re(\b([sSpP]?[sSrRtT]?[kKR])([_ ]?)([lI]?)([lLI1|i][iI1l|][vV][eE]|[tT][eE][sS5][tT])([_ ]?)[A-Za-z0-9])re"};

// Calls `fn` with each match of `pattern` in `text`, left to right, one
// at a time: a text may hold a prefix at every few bytes.
template <class Fn>
void each_match(const LazyRegex& pattern, std::string_view text, Fn&& fn) {
  for (auto m = pattern->find(text); m; m = pattern->find(text, std::max(m->end, m->start + 1))) fn(*m);
}

void prefix_edits(const Shadow& s, std::vector<Edit>& edits) {
  // A Stripe prefix goes first: its letters are the more telling where
  // another form starts at the same place ("sk1iVe" is no "SK1...").
  each_match(STRIPE_PREFIX_READ_PATTERN, s.text, [&](const RegexMatch& m) {
    const RegexSpan letters = *m.group(1), gap1 = *m.group(2), extra = *m.group(3), word = *m.group(4),
                    gap2 = *m.group(5);
    // A lone "k" lost the "s" before it; a "t" is an "s" misread.
    std::string written = lower_ascii(letters.of(s.text));
    std::ranges::replace(written, 't', 's');
    written.back() = 'k';  // an "R" read for it
    edits.push_back(Edit{letters.start, letters.end, written == "k" ? "sk" : written});
    if (gap1.size() == 0) edits.push_back(Edit{gap1.start, gap1.start, "_"});
    if (extra.size() != 0) edits.push_back(Edit{extra.start, extra.end, ""});
    edits.push_back(Edit{word.start, word.end, lower_ascii(word.of(s.text)) == "test" ? "test" : "live"});
    if (gap2.size() == 0) edits.push_back(Edit{gap2.start, gap2.start, "_"});
  });
  for (const PrefixForm& f : kPrefixForms) {
    each_match(f.pattern, s.text, [&](const RegexMatch& m) {
      // A form whose first letters are optional may start at the word space
      // before the prefix ("9i thub_pat_"): the space stays, or the token
      // would be glued to the word before it.
      RegexSpan g = *m.group(1);
      while (g.start < g.end && s.text[g.start] == ' ') ++g.start;
      std::string with = f.write(g.of(s.text));
      if (with != g.of(s.text)) edits.push_back(Edit{g.start, g.end, std::move(with)});
    });
  }
}

// Each run of dashes inside a token that holds a dash as read
// (kDashesRead: "xoxa—4611", "sk-ant—api03", "glpat-—",
// "sk~proj-"), between an ASCII letter or digit and an ASCII letter, digit
// or "_", written as one "-".
void dash_edits(const Shadow& s, std::vector<Edit>& edits) {
  const std::string& t = s.text;
  auto dash_at = [&](std::size_t k) -> std::size_t {
    if (t[k] == '-') return 1;
    for (std::string_view d : kDashesRead) {
      if (std::string_view(t).substr(k).starts_with(d)) return d.size();
    }
    return 0;
  };
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (!ascii_alnum(t[i - 1])) continue;
    std::size_t end = i;
    bool read = false;
    for (std::size_t n; end < t.size() && (n = dash_at(end)) > 0; end += n) read = read || t[end] != '-';
    if (!read || end >= t.size() || !(ascii_alnum(t[end]) || t[end] == '_')) continue;
    edits.push_back(Edit{i, end, "-"});
    i = end;
  }
}

// A setting's name glued to its token where a reading lost the "=" or the
// space between them ("AWS_ACCESS_KEY_IDAKIA...", "GITHUB_TOKENghp_..."):
// the name's last word, a key's after an underscore, then a token rule's
// prefix (group 1), which the name's letters leave without a word boundary.
const LazyRegex GLUED_NAME_PATTERN{
    R"re(_(?:[iI][dD]|[kK][eE][yY]|[tT][oO][kK][eE][nN]|[sS][eE][cC][rR][eE][tT]|[sS][iI][dD]|[pP][aA][tT]|[jJ][wW][tT])(A3T[A-Z0-9]|AKIA|AGPA|AIDA|AROA|AIPA|ANPA|ANVA|ASIA|gh[pousr]_|github_pat_|glpat-|xox[baprs]-|[sp]?[rs]k_(?:live|test)_|AIza|sk-|npm_|SG\.|eyJ|SK[0-9a-f]))re"};

// An "=" put back between each setting's name and the token glued to it.
void glued_name_edits(const Shadow& s, std::vector<Edit>& edits) {
  each_match(GLUED_NAME_PATTERN, s.text, [&](const RegexMatch& m) {
    edits.push_back(Edit{m.group(1)->start, m.group(1)->start, "="});
  });
}

// A token glued to the word before it where a reading lost the space
// between ("echosk_test_...", "Usingcredentialsnpm_...", "-pSK3734..."):
// a prefix with its separator (group 1), or a Twilio SID whole, right
// after a letter or a digit.  Prefixes without a separator ("AKIA",
// "eyJ", "SG.") are no evidence inside a word.
const LazyRegex GLUED_PREFIX_PATTERN{
    R"re([A-Za-z0-9](gh[pousr]_|github_pat_|glpat-|xox[baprs]-|[sp]?[rs]k_(?:live|test)_|sk-ant-|sk-proj-|npm_|SK[0-9a-f]{32}\b))re"};

// A word space put back before each such prefix; the find then needs the
// evidence of a random value (see random_value_of_rule).
void glued_prefix_edits(const Shadow& s, std::vector<Edit>& edits) {
  each_match(GLUED_PREFIX_PATTERN, s.text, [&](const RegexMatch& m) {
    edits.push_back(Edit{m.group(1)->start, m.group(1)->start, " "});
  });
}

// A name a value is assigned to ("password=", "client_secret:") as read,
// group 1: letters, digits and the marks read for them before ":" or "=".
const LazyRegex ASSIGNED_NAME_READ_PATTERN{R"re(\b([A-Za-z0-9|_\-]{6,16})["']?[ \t]*[:=])re"};

// The names of the assignment rule of six letters or more, and how a
// reading gives their letters: a lookalike (kLettersRead, "|" for "l")
// costs nothing, any other letter lost, added or misread one.
constexpr std::string_view kAssignedNames[] = {"password",  "client_secret", "clientsecret", "api_key",
                                               "apikey",    "secret_key",    "secretkey",    "access_key",
                                               "accesskey", "passwd",        "secret"};
// The names a misreading is taken for: the first nine.  "passwd" and
// "secret" are one letter from words ("Passed: compiler/c2/Test.java",
// "secrete"), and are only known as they stand.
constexpr std::size_t kMisreadNames = 9;

bool same_letter_as_read(char read, char meant) {
  if (ascii_upper(read)) read = static_cast<char>(read + 32);
  if (read == meant) return true;
  const char up = static_cast<char>(meant - 32);
  for (const Confusion& k : kLettersRead) {
    if (k.meant[0] == up && (k.read[0] == read || k.read[0] == static_cast<char>(read - 32))) return true;
  }
  return (read == '1' || read == '|') && (meant == 'l' || meant == 'i');
}

// The name `read` stands for, with at most one letter lost, added or
// misread besides lookalikes; empty when none or when it is the name as
// the rule has it.
std::string_view assigned_name_as_read(std::string_view read) {
  const std::string lower = lower_ascii(read);
  if (std::ranges::find(kAssignedNames, lower) != std::end(kAssignedNames)) return {};
  for (std::string_view name : std::span(kAssignedNames).first(kMisreadNames)) {
    std::vector<std::size_t> cost(name.size() + 1);
    for (std::size_t i = 0; i <= name.size(); ++i) cost[i] = i;
    for (char c : read) {
      std::size_t diagonal = cost[0];
      cost[0] += 1;
      for (std::size_t i = 1; i <= name.size(); ++i) {
        const std::size_t above = cost[i];
        cost[i] = std::min({above + 1, cost[i - 1] + 1, diagonal + (same_letter_as_read(c, name[i - 1]) ? 0 : 1)});
        diagonal = above;
      }
    }
    if (cost[name.size()] <= 1) return name;
  }
  return {};
}

// Each misread name written as the rule has it ("oassword=", "c11entsecret:").
void assigned_name_edits(const Shadow& s, std::vector<Edit>& edits) {
  each_match(ASSIGNED_NAME_READ_PATTERN, s.text, [&](const RegexMatch& m) {
    const RegexSpan g = *m.group(1);
    if (const std::string_view name = assigned_name_as_read(g.of(s.text)); !name.empty())
      edits.push_back(Edit{g.start, g.end, std::string(name)});
  });
}

// An access key's value as read with one small letter among its capitals
// and digits (group 2): a glyph read twice, small beside the capital
// ("PwW"), or a capital read as its small form ("w" for "W").
const LazyRegex AWS_SMALL_LETTER_PATTERN{
    R"re(\b(?:A3T[A-Z0-9]|AKIA|AGPA|AIDA|AROA|AIPA|ANPA|ANVA|ASIA)([A-Z0-9]{0,17})([a-z])([A-Z0-9]{0,17})\b)re"};

// Each such small letter dropped where it doubles the capital beside it
// and the value is then a key's sixteen characters, or written as its
// capital where the two differ in size alone.
void small_letter_edits(const Shadow& s, std::vector<Edit>& edits) {
  constexpr std::size_t kValue = 16;
  each_match(AWS_SMALL_LETTER_PATTERN, s.text, [&](const RegexMatch& m) {
    const RegexSpan before = *m.group(1), letter = *m.group(2), after = *m.group(3);
    const std::size_t value = before.size() + 1 + after.size();
    const char small = s.text[letter.start], capital = static_cast<char>(small - 32);
    const bool doubled = (before.size() > 0 && s.text[letter.start - 1] == capital) ||
                         (after.size() > 0 && s.text[letter.end] == capital);
    if (value == kValue + 1 && doubled) {
      edits.push_back(Edit{letter.start, letter.end, ""});
    } else if (value == kValue && std::string_view("ckopsuvwxz").find(small) != std::string_view::npos) {
      edits.push_back(Edit{letter.start, letter.end, std::string(1, capital)});
    }
  });
}

// A dot read inside a token whose rule has none, an access key or a
// Twilio SID ("SK83a15f9.4F05fe...", "AKIA2LG3.BXAL..."): the first dot
// between two letters or digits after the prefix (group 1).
const LazyRegex STRAY_DOT_PATTERN{
    R"re(\b(?:SK|A3T[A-Z0-9]|AKIA|AGPA|AIDA|AROA|AIPA|ANPA|ANVA|ASIA)[A-Za-z0-9]*[A-Za-z0-9](\.)[A-Za-z0-9])re"};

// Each such dot dropped: a speck the reading took for one.
void stray_dot_edits(const Shadow& s, std::vector<Edit>& edits) {
  each_match(STRAY_DOT_PATTERN, s.text,
             [&](const RegexMatch& m) { edits.push_back(Edit{m.group(1)->start, m.group(1)->end, ""}); });
}

// Whether the run of non-space characters that ends at `at` holds the start
// of a token rule's prefix.
bool token_in_run(std::string_view text, std::size_t at) {
  const std::size_t space = at == 0 ? std::string_view::npos : text.find_last_of(" \n", at - 1);
  const std::size_t start = space == std::string_view::npos ? 0 : space + 1;
  return SPLIT_TOKEN_START_PATTERN->is_match(text.substr(start, at - start));
}

// Each misread mark that stands between two letters or digits ("R&x2",
// "Y@aB", "5fH7)K2"), or that ends a run holding a token's prefix but for a
// quotation mark ("AKIA...3K)"), written as one letter: a non-ASCII
// character counts once.  A misread mark at a token's edge is not told from
// punctuation and stays.
void mark_edits(const Shadow& s, std::vector<Edit>& edits) {
  const std::string& t = s.text;
  for (std::size_t i = 0; i < t.size();) {
    // A comma between two letters or digits joins the lines of a wrapped
    // token ("...Pfi3," above "SwZb...").
    if (t[i] == ',' && i > 0 && i + 1 < t.size() && ascii_alnum(t[i - 1]) && ascii_alnum(t[i + 1])) {
      edits.push_back(Edit{i, i + 1, "X"});
    }
    if (!misread_mark(static_cast<unsigned char>(t[i]))) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    if (static_cast<unsigned char>(t[i]) >= 0x80) {
      while (end < t.size() && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) ++end;
    }
    // An opening double quotation mark glued to the word before a token
    // ("gitlab“glpat...") opens the value; it stands for no letter.
    const bool opening_quote = std::string_view(t).substr(i, end - i) == "\xe2\x80\x9c";
    // Nor does the quote of a possessive at a word's end ("Lazaro's").
    const bool possessive = t[i] == '\'' && end < t.size() && t[end] == 's' &&
                            (end + 1 == t.size() || !ascii_alnum(t[end + 1]));
    if (possessive) {
      i = end;
      continue;
    }
    const bool after_alnum = i > 0 && ascii_alnum(t[i - 1]) && !opening_quote;
    const bool inside = end < t.size() && ascii_alnum(t[end]);
    const bool run_end = end == t.size() || t[end] == ' ' || t[end] == '\n';
    if (after_alnum &&
        (inside || (run_end && !quote_mark(std::string_view(t).substr(i, end - i)) && token_in_run(t, i)))) {
      edits.push_back(Edit{i, end, "X"});
    }
    i = end;
  }
}

// Each run of two or three misread marks inside a token ("6//1" read for
// "6771"), and each misread mark or run of them right after a dash inside
// a token ("-/6" read for "-76"), written as one letter a mark; so is a
// dot before such a mark or run ("S./9L" read for "SJ9L").
void mark_run_edits(const Shadow& s, std::vector<Edit>& edits) {
  const std::string& t = s.text;
  constexpr std::size_t kMaxRun = 3;
  auto ascii_mark = [&](std::size_t k) {
    return static_cast<unsigned char>(t[k]) < 0x80 && misread_mark(static_cast<unsigned char>(t[k]));
  };
  for (std::size_t i = 1; i < t.size();) {
    if (!ascii_mark(i)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < t.size() && ascii_mark(end)) ++end;
    const bool after_dash = t[i - 1] == '-' && i >= 2 && ascii_alnum(t[i - 2]);
    const bool run = end - i >= 2 && ascii_alnum(t[i - 1]);
    const bool after_dot = t[i - 1] == '.' && i >= 2 && ascii_alnum(t[i - 2]);
    if ((after_dash || run || after_dot) && end - i <= kMaxRun && end < t.size() && ascii_alnum(t[end])) {
      for (std::size_t k = after_dot ? i - 1 : i; k < end; ++k) edits.push_back(Edit{k, k + 1, "X"});
    }
    i = end;
  }
}

// The reading as the token rules are run on it: an "=" put back between a
// setting's name and the token glued to it, each prefix misread letter
// for letter or with a lost separator written as the rule has it, then
// each misread mark inside a token taken for a letter, each small letter
// misread inside an access key written as the key has it and a dot read
// inside one or inside a Twilio SID dropped.  The shadow lives in buffers
// of the thread that serve each reading in turn: it stays valid until the
// thread's next call.
const Shadow& misread_shadow(std::string_view text) {
  thread_local Shadow s, spare;
  thread_local std::vector<Edit> edits;
  s.text.assign(text);
  s.at.resize(text.size() + 1);
  std::iota(s.at.begin(), s.at.end(), std::size_t{0});
  edits.clear();
  dash_edits(s, edits);
  apply(s, edits, spare);
  edits.clear();
  glued_name_edits(s, edits);
  apply(s, edits, spare);
  edits.clear();
  glued_prefix_edits(s, edits);
  assigned_name_edits(s, edits);
  apply(s, edits, spare);
  edits.clear();
  prefix_edits(s, edits);
  apply(s, edits, spare);
  edits.clear();
  mark_edits(s, edits);
  mark_run_edits(s, edits);
  small_letter_edits(s, edits);
  stray_dot_edits(s, edits);
  apply(s, edits, spare);
  return s;
}

// The rules' tokens as readings give them: a token of fixed length one
// character short or long (a Google key's up to three short: its long
// value loses more), and
// tokens whose inner separators a reading lost.  Run on the shadow.
const LazyRegex AWS_ACCESS_KEY_PREFIX_PATTERN{R"re(^(?:A3T[A-Z0-9]|AKIA|AGPA|AIDA|AROA|AIPA|ANPA|ANVA|ASIA))re"};
const LazyRegex AWS_ACCESS_KEY_READ_PATTERN{
    R"re(\b(?:A3T[A-Z0-9]|AKIA|AGPA|AIDA|AROA|AIPA|ANPA|ANVA|ASIA)[A-Z0-9]{16}\b)re"};
// A Google key's value may hold a dot read for a letter ("ViRIegO.JpXB").
const LazyRegex GOOGLE_API_KEY_READ_PATTERN{
    R"re(\bAIza(?:[A-Za-z0-9_\-]{32,37}|[A-Za-z0-9_\-]{4,32}\.[A-Za-z0-9_\-]{4,32})\b)re"};
// Its value as read keeps the key's length, a dot read inside it or not.
bool google_key_length(std::string_view token) {
  return token.size() - static_cast<std::size_t>(std::ranges::count(token, '.')) >= 4 + 32;
}
const LazyRegex NPM_TOKEN_READ_PATTERN{R"re(\bnpm_[A-Za-z0-9]{35,37}\b)re"};
// A Twilio SID's hexadecimal digits may be read as lookalike letters
// ("o" for 0, "t" for f, "s" for 9): see twilio_digits.
const LazyRegex TWILIO_KEY_READ_PATTERN{R"re(\bSK[0-9a-fA-FOoSslItTX]{31,33}\b)re"};

// A Twilio SID as read keeps ten of its digits at least (a random one has
// about twenty): letters alone that look like hexadecimal are words.
bool twilio_digits(std::string_view sid) { return std::ranges::count_if(sid, ascii_digit) >= 10; }
// An OpenAI key's marker between two random runs is evidence enough: its
// prefix may be misread ("sk-pro1-", "k-proj-", "sk-projLZH") or lost.
const LazyRegex OPENAI_KEY_READ_PATTERN{
    R"re(\b(?:[sS]?[kK]-?(?:pr[o0][^\s-]-?)?)?[A-Za-z0-9]{16,}T3BlbkFJ[A-Za-z0-9]{16,}\b)re"};
// A SendGrid key's parts stand either side of a dot (or a comma read for
// it): the dot is the evidence of its structure, or where a reading lost
// it, the key's length (22 and 43 characters, one more or less).  Its second part may hold
// a dot read for a letter ("bx1.gSub61").
const LazyRegex SENDGRID_KEY_READ_PATTERN{
    R"re(\bSG\.(?:[A-Za-z0-9_\-]{16,32}[.,](?:[A-Za-z0-9_\-]{1,8}\.)?[A-Za-z0-9_\-]{16,64}|[A-Za-z0-9_\-]{64,66})\b)re"};
// A Stripe key's first line where a chat bubble wrapped it and the rest
// was read past knowing: its value up to two characters short.
const LazyRegex STRIPE_KEY_READ_PATTERN{R"re(\b[sp]?[rs]k_(?:live|test)_[A-Za-z0-9]{14,}\b)re"};
const LazyRegex GITLAB_PAT_READ_PATTERN{R"re(\bglpat-[A-Za-z0-9_\-]{19}\b)re"};
const LazyRegex JWT_READ_PATTERN{R"re(\beyJ[A-Za-z0-9_-]{8,}\.?eyJ[A-Za-z0-9_-]{8,}[.,]?[A-Za-z0-9_-]*)re"};
// A JWT whose payload is misread past knowing (its "eyJ" lost) still has
// the header nearly every token starts with, {"alg":, as read ("eyJhbGes0i
// 1UsT3N539."): a run of it long enough to be random.
const LazyRegex JWT_HEADER_READ_PATTERN{R"re(\beyJ[hn]bG[A-Za-z0-9_-]{10,})re"};
const std::pair<const LazyRegex*, const LazyRegex*> kReadForms[] = {
    {&AWS_ACCESS_KEY_PATTERN, &AWS_ACCESS_KEY_READ_PATTERN},
    {&GOOGLE_API_KEY_PATTERN, &GOOGLE_API_KEY_READ_PATTERN},
    {&NPM_TOKEN_PATTERN, &NPM_TOKEN_READ_PATTERN},
    {&TWILIO_KEY_PATTERN, &TWILIO_KEY_READ_PATTERN},
    {&OPENAI_KEY_PATTERN, &OPENAI_KEY_READ_PATTERN},
    {&SENDGRID_KEY_PATTERN, &SENDGRID_KEY_READ_PATTERN},
    {&JWT_PATTERN, &JWT_READ_PATTERN},
    {&GITLAB_PAT_PATTERN, &GITLAB_PAT_READ_PATTERN},
    {&JWT_PATTERN, &JWT_HEADER_READ_PATTERN},
    {&STRIPE_KEY_PATTERN, &STRIPE_KEY_READ_PATTERN}};

// The rules whose tokens a reading can split: those with a prefix.
bool joinable(const SecretRule& rule) { return rule.pattern != &PRIVATE_KEY_PEM_PATTERN; }

// A secret's value as read is random-looking: letters and digits, or
// capitals after small letters (its digits read as letters, "1kv" as
// "Ikv"), spread.
bool random_value(std::string_view value) {
  bool capital_after_small = false;
  for (std::size_t i = 1; i < value.size() && !capital_after_small; ++i)
    capital_after_small = ascii_lower(value[i - 1]) && ascii_upper(value[i]);
  return (has_ascii_digit_and_letter(value) || capital_after_small) && shannon_entropy(value) >= 3.5;
}

// Punctuation of the sentence that may follow a token.
bool sentence_mark(char c) { return c == '.' || c == ',' || c == ';' || c == ':' || c == ')' || c == '"' || c == '\''; }

// A piece of a random token that no word of a sentence or heading gives:
// letters and digits mixed ("7EXAMPLE", "fH7"), a small letter with a
// capital after it ("HqLyj", "qauDaUsp"), a run of at least eight digits
// (the numbered parts of a chat token), or six or more letters with hardly
// a vowel ("GSBXALBPH").  "MARKET", "demo", "Friday", "2025" are none.
bool random_piece(std::string_view piece) {
  while (!piece.empty() && sentence_mark(piece.back())) piece.remove_suffix(1);
  std::size_t digits = 0, letters = 0, vowels = 0;
  bool lower_seen = false, capital_after_lower = false;
  // Words written together with a capital each ("eyJohn", "McNeil",
  // "JavaScript"): each capital starts two small letters at least.
  bool camel_words = true;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (ascii_digit(c)) {
      ++digits;
    } else if (ascii_lower(c) || ascii_upper(c)) {
      ++letters;
      if (std::string_view("aeiouAEIOU").find(c) != std::string_view::npos) ++vowels;
      capital_after_lower = capital_after_lower || (lower_seen && ascii_upper(c));
      lower_seen = lower_seen || ascii_lower(c);
      if (ascii_upper(c) && !(i + 2 < piece.size() && ascii_lower(piece[i + 1]) && ascii_lower(piece[i + 2])))
        camel_words = false;
    }
  }
  if (digits > 0 && letters > 0) return true;
  if (capital_after_lower && !camel_words) return true;
  if (letters == 0) return digits >= 8;
  return letters >= 6 && letters == piece.size() && vowels * 4 < letters;
}

// Words run together, by their vowels: at least eight letters, three in
// ten of them vowels, and not all of them hexadecimal digits.  A random token's letters hold
// about one vowel in six.
bool run_together_words_vowels(std::string_view value) {
  std::size_t letters = 0, vowels = 0;
  bool hex = true;
  for (char c : value) {
    if (!ascii_upper(c) && !ascii_lower(c)) continue;
    ++letters;
    if (std::string_view("aeiouAEIOU").find(c) != std::string_view::npos) ++vowels;
    hex = hex && std::string_view("abcdefABCDEF").find(c) != std::string_view::npos;
  }
  return letters >= 8 && !hex && vowels * 10 >= letters * 3;
}

// How much likelier each pair of letters is in English words than among
// random letters, in whole bits: on the line of the first letter, the
// digit in the column of the second, less 4 (0: a sixteenth as likely or
// less, 4: as likely, 9: 32 times or more).
constexpr std::string_view kPairBits = R"(
    ABCDEFGHIJKLMNOPQRSTUVWXYZ
  A 05650260502757050657440240
  B 40226010400501400220500040
  C 60507005504600710526400030
  D 41037000500000420240200000
  E 52774440200547143776133540
  F 47003200700500640802300030
  G 30506023500302300441500000
  H 60008000600010400104100000
  I 44656650102658740576040204
  J 00005000000000100010000000
  K 10005010200110000020300000
  L 60047000600600750055500050
  M 63006000500150450020400030
  N 60566460400423510067330020
  O 33541540353568450745744220
  P 50136005501500540644510000
  Q 00000000000000000000400000
  R 62537250603353710455441040
  S 30417004602201550067400020
  T 60307108700300740555303040
  U 33264010400555150666000000
  V 50005000500020210000000000
  W 30003004600201400110001000
  X 30102000300000030003000010
  Y 00001000300011330030000000
  Z 20003000000000300000000000
)";
constexpr std::size_t kPairLine = 31;              // "  A ", 26 digits and the line break
constexpr std::size_t kPairFirst = 1 + kPairLine;  // the line of "A"
static_assert(kPairBits.size() == kPairFirst + 26 * kPairLine);

int pair_bits(std::size_t a, std::size_t b) { return kPairBits[kPairFirst + a * kPairLine + 4 + b] - '0' - 4; }

// The letters (capitals) a character of a reading may stand for: itself
// if a letter, and the letters kLettersRead gives for it ("T" for "I", "0"
// for "O", "R" for "K").  Empty for a character that is none.
std::string_view letters_read_as(char& c) {
  static const std::array<std::string, 256> kAs = [] {
    std::array<std::string, 256> as;
    for (int b = 'A'; b <= 'Z'; ++b) as[static_cast<std::size_t>(b)] = std::string(1, static_cast<char>(b));
    for (const Confusion& k : kLettersRead) as[static_cast<unsigned char>(k.read[0])] += k.meant;
    return as;
  }();
  if (ascii_lower(c)) c = static_cast<char>(c - 32);
  return kAs[static_cast<unsigned char>(c)];
}

// The pairs of letters of `value`, scored by kPairBits over its runs of
// letters, each letter read as the one of letters_read_as that fits best.
struct PairScore {
  std::vector<int> sum;  // sum[d]: the best sum with d pairs left out (none: kNoScore)
  std::size_t pairs = 0, shortest_run = std::string_view::npos;
};
constexpr int kNoScore = -1000000;

// The score of `value` with none to `max_left_out` of its pairs left out,
// those that fit worst (a misread letter spoils the pairs on both its
// sides).
PairScore pair_score(std::string_view value, std::size_t max_left_out) {
  using Row = std::array<int, 26>;  // by the reading of the run's last letter
  const std::size_t n = max_left_out + 1;
  std::vector<Row> best(n), next(n);
  PairScore score;  // its sums: those of the runs closed so far
  score.sum.assign(n, kNoScore);
  score.sum[0] = 0;
  bool in_run = false;
  std::size_t run = 0;
  auto close_run = [&] {
    if (in_run) {
      for (std::size_t d = 0; d < n; ++d) score.sum[d] = *std::ranges::max_element(best[d]);
      score.shortest_run = std::min(score.shortest_run, run);
    }
    in_run = false;
    run = 0;
  };
  for (char c : value) {
    const std::string_view as = letters_read_as(c);
    if (as.empty()) {
      close_run();
      continue;
    }
    for (Row& r : next) r.fill(kNoScore);
    for (char b : as) {
      const auto col = static_cast<std::size_t>(b - 'A');
      for (std::size_t d = 0; d < n; ++d) {
        if (!in_run) {
          next[d][col] = score.sum[d];
          continue;
        }
        for (std::size_t a = 0; a < 26; ++a) {
          if (best[d][a] != kNoScore) next[d][col] = std::max(next[d][col], best[d][a] + pair_bits(a, col));
          if (d > 0 && best[d - 1][a] != kNoScore) next[d][col] = std::max(next[d][col], best[d - 1][a]);
        }
      }
    }
    score.pairs += in_run ? 1 : 0;
    ++run;
    in_run = true;
    std::swap(best, next);
  }
  close_run();
  return score;
}

// Whether the pairs of a score, `left_out` of them left out, are on
// average at least 1.25 bits likelier in English words than among random
// letters, over at least eight pairs.
bool english_pairs(const PairScore& score, std::size_t left_out) {
  if (score.pairs < 8 + left_out || score.sum[left_out] == kNoScore) return false;
  return score.sum[left_out] * 4 >= static_cast<int>(score.pairs - left_out) * 5;
}

// A value of words run together ("SUSHIBAR12MAINST" read for "SUSHI BAR
// 12 MAIN ST", "CRUISES2025DECK7"): three in ten of its letters vowels,
// two in five of its pairs of letters among the common pairs of English,
// and its pairs, scored, on average at least half a bit likelier in
// English words than among random letters.  A random value that holds as
// many common pairs holds rare ones besides ("JC", "FP", "QH" in
// "UDUEDEALIJCFPOFM") that no words give; about one random key in 2,000
// passes all three (one in 700 passes the first two).
bool words_in_value(std::string_view value) {
  static constexpr std::string_view kCommonPairs =
      "TH HE IN ER AN RE ON AT EN ND TI ES OR TE OF ED IS IT AL AR ST TO NT NG SE HA AS OU IO LE VE CO ME DE HI RI RO "
      "IC NE EA RA CE LI CH LL BE MA SI OM UR";
  std::size_t pairs = 0, common = 0;
  for (std::size_t i = 0; i + 1 < value.size(); ++i) {
    const char a = value[i], b = value[i + 1];
    if (!(ascii_upper(a) || ascii_lower(a)) || !(ascii_upper(b) || ascii_lower(b))) continue;
    ++pairs;
    const char pair[2] = {static_cast<char>(ascii_lower(a) ? a - 32 : a), static_cast<char>(ascii_lower(b) ? b - 32 : b)};
    if (kCommonPairs.find(std::string_view(pair, 2)) != std::string_view::npos) ++common;
  }
  if (pairs < 8 || common * 5 < pairs * 2 || !run_together_words_vowels(value)) return false;
  const PairScore score = pair_score(value, 0);
  return score.sum[0] * 2 >= static_cast<int>(score.pairs);
}

// Words run together, misread or not ("MARKET24HOURSTORE",
// "SUSHTBAR12MAINST", "styletokensinGitLab16"), by the pairs of letters
// they hold: over its runs of letters, read with the letters the engine
// takes them for where that fits better, a pair is on average at least
// 1.25 bits likelier in English words than among random letters, or 0.75
// bits where each run of letters is a word's length, four or more
// ("BREWINGCO6PACK12"), over at least eight pairs.  Random values seldom
// are: about one key of sixteen capitals and digits in 550, one of twenty
// letters and digits in 5,000.
bool english_words_run_together(std::string_view value) {
  const PairScore score = pair_score(value, 0);
  const auto n = static_cast<int>(score.pairs);
  return english_pairs(score, 0) || (score.pairs >= 8 && score.shortest_run >= 4 && score.sum[0] * 4 >= n * 3);
}

// A heading's words and one number run together in capitals, letters of
// the words misread ("MARKET24HJRSTORF" read for "MARKET 24 HOUR STORE"):
// the digits stand together as one number (or there are none), where a
// random key's digits are spread over it, and the pairs of letters are
// English words' with one pair in six left out (on the bar of 1.25 bits).
// About one key of sixteen capitals and digits in 7,000 is both.
bool misread_words_and_a_number(std::string_view value) {
  if (std::ranges::any_of(value, ascii_lower)) return false;
  std::size_t numbers = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (ascii_digit(value[i]) && (i == 0 || !ascii_digit(value[i - 1]))) ++numbers;
  }
  if (numbers > 1) return false;
  const PairScore score = pair_score(value, value.size() / 6);
  return english_pairs(score, score.pairs / 6);
}

// An access key's value (after its prefix) that is words run together by
// any of the words checks.
bool access_key_words(std::string_view body) {
  return english_words_run_together(body) || misread_words_and_a_number(body) || words_in_value(body);
}

// A value of capitals and digits that holds a "/" ("SGMARKET24HOURS/DAYS"):
// "/" is a character of base64, whose values mix small letters in; among
// capitals and digits it parts words and numbers ("24/7", "HOURS/DAYS").
bool slash_among_capitals(std::string_view value) {
  return value.find('/') != std::string_view::npos && !std::ranges::any_of(value, ascii_lower);
}

// Hexadecimal digits alone (a Twilio SID's value, a digest): no words,
// though its digits read as letters ("0" as "O", "5" as "S") and its
// letters pair as English ones do ("DE", "ED", "CE").
bool hexadecimal(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    return ascii_digit(c) || std::string_view("abcdefABCDEF").find(c) != std::string_view::npos;
  });
}

// Whether the run of non-space characters in which `hit` starts ends in a
// decimal amount that the hit reaches ("AIPABREWINGCO6PACK12.00",
// "...12.OC" with the zeros misread): a reading that lost its word spaces
// glued a price to the words before it.  No dotless token holds a decimal
// point with two places after it at its end; those of rules whose tokens
// hold dots do not count.
bool glued_to_amount(std::string_view text, const SecretHit& hit) {
  if (hit.rule == "jwt" || hit.rule == "sendgrid_key" || hit.rule == "gitlab_pat") return false;
  // The amount's places end the run within three bytes of the hit's end;
  // only the hit's own bytes are read before them (many hits share a run).
  constexpr std::size_t kPlaces = 3;  // the decimal point and two places
  std::size_t end = hit.end;
  while (end < text.size() && end <= hit.end + kPlaces && !ascii_space(text[end])) ++end;
  if (end < text.size() && !ascii_space(text[end])) return false;
  const std::string_view run = text.substr(hit.start, end - hit.start);
  // Two places: digits, or the letters a reading gives for them.
  auto place = [](char c) { return ascii_digit(c) || std::string_view("OoCDQlIS").find(c) != std::string_view::npos; };
  if (run.size() <= kPlaces) return false;
  const std::size_t point = run.size() - kPlaces;
  if ((run[point] != '.' && run[point] != ',') || !ascii_digit(run[point - 1]) || !place(run[point + 1]) ||
      !place(run[point + 2]))
    return false;
  return run.substr(0, point).find_first_of(".,") == std::string_view::npos && hit.end >= hit.start + point;
}

// Capitals, small letters and digits all stand in `value`.
bool mixed_value(std::string_view value) {
  return std::ranges::any_of(value, ascii_upper) && std::ranges::any_of(value, ascii_lower) &&
         std::ranges::any_of(value, ascii_digit);
}

// A token's value after the separators of its prefix: past the last "_",
// "-" or "." among its first 13 characters ("sk-ant-api03-", "glpat-").
std::string_view after_separators(std::string_view token) {
  const std::size_t sep = token.substr(0, 13).find_last_of("_-.");
  return sep == std::string_view::npos ? token : token.substr(sep + 1);
}

// The value of `token`, a find of `rule`, after its prefix: a prefix of
// fixed size for the rules whose prefix holds no separator.
std::string_view token_body(std::string_view rule, std::string_view token) {
  std::size_t fixed = 0;
  if (rule == "aws_access_key" || rule == "google_api_key") fixed = 4;
  if (rule == "twilio_key") fixed = 2;
  if (rule == "jwt") fixed = 3;
  return fixed ? token.substr(std::min(fixed, token.size())) : after_separators(token);
}

// The rules whose values are drawn from capitals, small letters and digits
// alike.
bool mixed_case_rule(std::string_view rule) {
  return rule == "github_token" || rule == "gitlab_pat" || rule == "stripe_key" || rule == "google_api_key" ||
         rule == "anthropic_key" || rule == "openai_key" || rule == "npm_token" || rule == "sendgrid_key";
}

// Whether `token`, a find of `rule` that a repair made (`as_read`: the same
// token as read), has the value of a token of its rule after its prefix.  For the rules whose values mix both
// cases: a capital and a small letter (a code of capitals and digits glued
// to a word that starts like a prefix, "AIZAWANUDKI9P21YWJA2...", "ghp
// DXV38OYBX7KS3JXLZREE", has no small letter; 20 random characters lack
// one case about once in 25,000), and four changes of case between one
// letter and the next (digits between them left out), one in four letters
// at least, and a digit: words
// and a code run together or joined ("ghostsDFWQEFPF7PH4",
// "ghostnutM4x20partno7731", "ghp GRM188RK9L87X3O item sketch") change
// case once or twice.  Every repair asks this, a join as well as a
// separator put back.  A chat token whose separator was put back: its
// numbers, eight digits at least.
bool random_value_of_rule(std::string_view rule, std::string_view token, bool lost_separator,
                          std::string_view as_read = {}) {
  // The cases are counted on the token as read where it is given: the
  // letter written for a misread mark ("X") is none.
  const std::string_view value = token_body(rule, as_read.empty() ? token : as_read);
  // A JWT's first part is the base64 of a JSON object: "{" and a quote
  // ("eyJ"), then a key's first letters, whose second letter gives one of
  // "YZabcde" ("eyJhbGci", "eyJzdWIi"), or a lookalike of one as read
  // ("C", "2", "D", "6"); "eyJohn..." is a name.  A token with a dot read
  // between its parts has that evidence.
  if (rule == "jwt" && token.find('.') == std::string_view::npos &&
      (token.size() < 5 || std::string_view("YZabcdeC2D6").find(token[4]) == std::string_view::npos))
    return false;
  if (rule == "slack_token") return !lost_separator || std::ranges::count_if(value, ascii_digit) >= 8;
  // A GitLab token and a fine-grained GitHub token are read in capitals in
  // some faces.  A GitLab token so, with the dash of its prefix read or
  // its "gl" read as a quotation mark; with its dash read as a space, a
  // small letter in its value at least ("glpat RC0603FR-07VWT850O9ZOLM" is
  // a word and a part number); with its dash lost, no token.
  const std::string_view read = as_read.empty() ? token : as_read;
  const auto upper = static_cast<std::size_t>(std::ranges::count_if(value, ascii_upper));
  const auto lower = static_cast<std::size_t>(std::ranges::count_if(value, ascii_lower));
  if (rule == "gitlab_pat") {
    constexpr std::size_t kGitLabPrefixRead = 8;  // "glpat-" with a letter read as two
    const std::size_t pat = lower_ascii(read.substr(0, kGitLabPrefixRead)).find("pat");
    if (pat == std::string::npos) return true;
    const auto first = static_cast<unsigned char>(read[0]);
    const std::string_view after = read.substr(pat + 3);
    // The dash as read: "-", a long dash, an en dash, a minus sign, "~".
    const auto dash = static_cast<unsigned char>(after.empty() ? 0 : after[0]);
    if (dash == '-' || dash == '~' || dash >= 0x80 || first == '\'' || first == '"' || first >= 0x80) return true;
    return after.starts_with(" ") && std::ranges::any_of(after, ascii_upper) &&
           std::ranges::any_of(after, ascii_lower);
  }
  if (!mixed_case_rule(rule) || token.starts_with("github_pat_")) return true;
  if (upper == 0 || lower == 0) return false;
  // Letters change case about every other time in a random value, once or
  // twice where words and a code run together: four times at least, and
  // once in four letters.
  constexpr int kCaseChanges = 4;
  int changes = 0;
  char last = 0;
  for (char c : value) {
    if (!ascii_upper(c) && !ascii_lower(c)) continue;
    changes += last != 0 && ascii_upper(last) != ascii_upper(c) ? 1 : 0;
    last = c;
  }
  return changes >= kCaseChanges && changes * 4 >= static_cast<int>(upper + lower) &&
         std::ranges::any_of(value, ascii_digit);
}

// Whether a token rule matches `text` from `from` on (starting before
// `first_end`) to exactly `end`, with a random-looking value.  A reading's
// form of a rule counts too.
bool token_at_end(std::string_view text, std::size_t from, std::size_t end,
                  std::size_t first_end = std::string_view::npos) {
  auto matches = [&](const LazyRegex& pattern, std::string_view rule) {
    auto m = pattern->find(text, from);
    return m && m->start < first_end && m->end == end && random_value(m->str(text)) &&
           random_value_of_rule(rule, m->str(text), false);
  };
  for (const SecretRule& rule : secret_rules()) {
    if (joinable(rule) && matches(*rule.pattern, rule.name)) return true;
  }
  for (const auto& [fixed, read] : kReadForms) {
    if (matches(*read, std::ranges::find(secret_rules(), fixed, &SecretRule::pattern)->name)) return true;
  }
  return false;
}

// The pieces of a token after a prefix are made of the token rules' value
// characters and may end in punctuation of the sentence.
bool value_piece(std::string_view piece) {
  for (char c : piece) {
    if (!is_secret_value_char(c) && !sentence_mark(c)) return false;
  }
  return !piece.empty();
}

// Up to this many pieces make one token, a secret's mask in text read from
// an image covers up to this many pieces after it, a join looks at most at
// this many starts of a prefix in a piece, and a token that a join makes
// is at most this long (a longer piece is not joined).
constexpr std::size_t kMaxPieces = 10;
constexpr int kMaxTailPieces = 8;
constexpr int kMaxStarts = 4;
constexpr std::size_t kMaxJoinBytes = 1024;

// A piece with a closing curly quote glued to its end ("ibFEV”"), without
// the quote.
std::string_view before_closing_quote(std::string_view piece) {
  for (std::string_view quote : {"\xe2\x80\x9d", "\xe2\x80\x99"}) {
    if (piece.ends_with(quote)) return piece.substr(0, piece.size() - quote.size());
  }
  return piece;
}

// The size of a non-ASCII character that starts `piece` before a letter or
// a digit (a curly quote read at the start of a token's wrapped line,
// "‘Swh610H2V1"), or 0.
std::size_t leading_wide_mark(std::string_view piece) {
  if (piece.empty() || static_cast<unsigned char>(piece[0]) < 0x80) return 0;
  std::size_t n = 1;
  while (n < piece.size() && (static_cast<unsigned char>(piece[n]) & 0xC0) == 0x80) ++n;
  return n < piece.size() && ascii_alnum(piece[n]) ? n : 0;
}

// Whether `piece`, digits and dashes only, goes on the run of digits and
// dashes that ends `joined` (after the prefix, which ends at `prefix_end`)
// to eight digits or more: the numbered parts of a chat token read with a
// word space inside ("xoxp-01881 9934757 -355...").
bool digit_group(std::string_view joined, std::size_t prefix_end, std::string_view piece) {
  auto digits_or_dashes = [](std::string_view s) {
    return std::ranges::all_of(s, [](char c) { return ascii_digit(c) || c == '-'; });
  };
  if (!digits_or_dashes(piece)) return false;
  std::size_t run = joined.size();
  while (run > prefix_end && (ascii_digit(joined[run - 1]) || joined[run - 1] == '-')) --run;
  const std::string_view before = joined.substr(run);
  if (!digits_or_dashes(before) || before.empty()) return false;
  return std::ranges::count_if(before, ascii_digit) + std::ranges::count_if(piece, ascii_digit) >= 8;
}

// Whether `piece`, capitals and digits, ends an access key that `joined`
// holds from `from` on with a random piece ("AKIA2LG3BXAL8 PWOIMYZ": a word
// space read inside the key), its sixteen characters no words.
bool completes_access_key(std::string_view joined, std::size_t from, std::string_view piece) {
  if (!std::ranges::all_of(piece, [](char c) { return ascii_upper(c) || ascii_digit(c); })) return false;
  const std::string key = std::string(joined) + std::string(piece);
  const auto m = AWS_ACCESS_KEY_PATTERN->find(key, from);
  if (!m || m->end != key.size()) return false;
  constexpr std::size_t kPrefix = 4;
  return !access_key_words(std::string_view(key).substr(m->start + kPrefix, m->end - m->start - kPrefix));
}

struct Join {
  std::size_t pieces = 0;                // pieces joined after the first
  std::vector<std::size_t> underscores;  // the pieces before which "_" goes, ascending
};

// The longest join of `pieces[0..]` (a prefix runs from `from`, in the
// first piece, to `prefix_end` in the pieces joined without spaces) that a
// token rule matches from inside the first piece to the end of the last
// piece (but for trailing punctuation), across at least one gap.  The gaps
// up to the prefix's end may be underscores read as spaces.  `wrapped[j]`:
// a line break stands before pieces[j] (a token wrapped over lines).
//
// A join needs the evidence of a random token: after the prefix, each
// piece is a `random_piece` (digits split over pieces counted together), or
// a short piece (up to four characters) after one; a wrapped line goes on
// with a random piece, or is a token's short last line.  A closing quote or
// a stray dash after the last piece is no part of the token.
std::optional<Join> longest_join(const std::vector<std::string_view>& pieces, const std::vector<bool>& wrapped,
                                 std::size_t from, std::size_t prefix_end) {
  // A word of an access key's prefix, alone or with one to three more
  // letters ("ASIA", "AIDA", "ASIAN", "AGPAL", "ANVARI") before a code of
  // capitals and digits is a word, not the start of a key split after it:
  // the key's value has no case to tell a code from it.
  const std::string_view first = pieces[0].substr(std::min(from, pieces[0].size()));
  if (first.size() >= 4 && first.size() <= 7 && AWS_ACCESS_KEY_PREFIX_PATTERN->is_match(first) &&
      std::ranges::all_of(first, ascii_upper))
    return std::nullopt;
  std::optional<Join> best;
  std::string joined(pieces[0]);
  bool seen_random = prefix_end < joined.size() && random_piece(std::string_view(joined).substr(prefix_end));
  // Whether the text joined so far is a whole token already: then only a
  // random piece goes on it.
  bool whole = token_at_end(joined, from, joined.size());
  std::vector<std::size_t> gaps;  // offsets in `joined` where a gap was closed
  bool digits_grouped = false;
  for (std::size_t j = 1; j < pieces.size() && j < kMaxPieces; ++j) {
    const std::string_view piece = pieces[j];
    const std::size_t mark = leading_wide_mark(piece);
    if (!value_piece(before_closing_quote(piece.substr(mark))) || joined.size() + piece.size() > kMaxJoinBytes) break;
    const bool grouped = !random_piece(piece) && joined.size() >= prefix_end && digit_group(joined, prefix_end, piece);
    const bool random = random_piece(piece) || grouped;
    digits_grouped = digits_grouped || grouped;
    // A wrapped line goes on with a random piece, or, before the token is
    // whole, with a short one that is the whole line (the rest of a token
    // of fixed length: "...FsDaVc" above "xad", "...d80121ed" above "55").
    constexpr std::size_t kShortRest = 4;
    const bool short_rest =
        piece.size() <= kShortRest && !whole && seen_random && (j + 1 == pieces.size() || wrapped[j + 1]);
    if (wrapped[j] && !random && !short_rest) break;
    // A line whose value after the prefix is a word ("sk_livekeys") or words
    // run together ("sk-ant keysrotatemonthl") is no token's first line.
    if (wrapped[j] && joined.size() > prefix_end &&
        (!seen_random || english_words_run_together(after_separators(std::string_view(joined).substr(prefix_end)))))
      break;
    const bool after_prefix = joined.size() >= prefix_end;
    if (after_prefix && !random && (!seen_random || piece.size() > 4) && !completes_access_key(joined, from, piece))
      break;
    // A short piece goes on a whole token only with a random piece after
    // it ("fH7 j K2sX4aE"): the join is not kept there.
    const bool provisional = whole && !random;
    if (provisional && (j + 1 >= pieces.size() || !random_piece(pieces[j + 1]))) break;
    // A misread mark or a comma that ended the last piece stands inside the
    // token now.
    const auto last = static_cast<unsigned char>(joined.back());
    if (joined.size() >= 2 && (last == ',' || (last < 0x80 && misread_mark(last))) &&
        ascii_alnum(joined[joined.size() - 2]) && ascii_alnum(piece[0])) {
      joined.back() = 'X';
    }
    gaps.push_back(joined.size());
    joined += piece;
    // So does one that starts a piece after a letter or a digit ("/Yajx"
    // on the line after "...U9k").
    const std::size_t first = gaps.back();
    if (piece.size() >= 2 && static_cast<unsigned char>(piece[0]) < 0x80 &&
        misread_mark(static_cast<unsigned char>(piece[0])) && first > 0 && ascii_alnum(joined[first - 1]) &&
        ascii_alnum(piece[1])) {
      joined[first] = 'X';
    }
    if (mark > 0 && first > 0 && ascii_alnum(joined[first - 1])) joined.replace(first, mark, "X");
    if (joined.size() > prefix_end) {
      const std::size_t from_value = std::max(gaps.back(), prefix_end);
      seen_random = seen_random || random_piece(std::string_view(joined).substr(from_value));
    }
    if (provisional) continue;
    // The gaps that may hold an underscore: those inside the prefix (gap g
    // stands before pieces[g + 1]).
    std::vector<std::size_t> prefix_gaps;
    for (std::size_t g = 0; g < gaps.size(); ++g) {
      if (gaps[g] <= prefix_end) prefix_gaps.push_back(g);
    }
    const std::size_t tries = std::size_t{1} << std::min<std::size_t>(prefix_gaps.size(), 3);
    for (std::size_t mask = 0; mask < tries; ++mask) {
      std::string candidate;
      std::size_t at = 0;
      for (std::size_t k = 0; k < prefix_gaps.size() && k < 3; ++k) {
        candidate.append(joined, at, gaps[prefix_gaps[k]] - at);
        if (mask & (std::size_t{1} << k)) candidate += '_';
        at = gaps[prefix_gaps[k]];
      }
      candidate.append(joined, at);
      const std::size_t added = candidate.size() - joined.size();
      // The last piece's start in `candidate`, and where its token
      // characters end.
      const std::size_t last = gaps.back() + added;
      std::size_t end = last + before_closing_quote(std::string_view(candidate).substr(last)).size();
      while (end > last && (sentence_mark(candidate[end - 1]) || candidate[end - 1] == '-')) --end;
      // Digits counted together are a token with a random piece besides.
      if ((!digits_grouped || seen_random) && token_at_end(candidate, from, end, pieces[0].size())) {
        best = Join{j, {}};
        for (std::size_t k = 0; k < prefix_gaps.size() && k < 3; ++k) {
          if (mask & (std::size_t{1} << k)) best->underscores.push_back(prefix_gaps[k] + 1);
        }
        break;
      }
    }
    whole = whole || best.has_value();
  }
  return best;
}

// Where `word` ends in `text` with at most `edits` letters lost, added or
// misread, from `from` on: the first end, or npos.
std::size_t near_word_end(std::string_view text, std::size_t from, std::string_view word, std::size_t edits) {
  // cost[i]: the fewest edits that make word[0, i) end at the current
  // place of the text (a match may start anywhere).
  std::vector<std::size_t> cost(word.size() + 1);
  for (std::size_t i = 0; i <= word.size(); ++i) cost[i] = i;
  for (std::size_t j = from; j < text.size(); ++j) {
    std::size_t diagonal = cost[0];  // cost[0] stays 0
    for (std::size_t i = 1; i <= word.size(); ++i) {
      const std::size_t above = cost[i];
      cost[i] = std::min({above + 1, cost[i - 1] + 1, diagonal + (text[j] == word[i - 1] ? 0 : 1)});
      diagonal = above;
    }
    if (cost[word.size()] <= edits) return j + 1;
  }
  return std::string_view::npos;
}

// Whether `line` is a private key's BEGIN or END line (`word`) as a
// reading gives it: its dashes merged, short or misread, spaces lost or
// put inside its words ("-BEGINPRIVATEKEY", "BEGIN RSA P RIVATE KEY"), a
// letter of a word lost or misread ("BFGIN", "PRTVAIE", "KEV", "PRVATE").
// Judged on its capitals, with the digits and marks read for I and O
// taken for them.  Its base64 lines belong to the key whether or not an
// END line was read.
bool pem_header_line(std::string_view line, std::string_view word) {
  constexpr std::size_t kMaxHeader = 64;  // letters of a header line, kind and marks read as letters included
  std::string caps;
  for (char c : line) {
    if (caps.size() > kMaxHeader) return false;
    if (ascii_upper(c)) caps += c;
    if (c == '1' || c == 'l' || c == '|') caps += 'I';
    if (c == '0') caps += 'O';
  }
  // The kind of key ("RSA", "ENCRYPTED", "OPENSSH") stands between.
  constexpr std::size_t kMaxKind = 12;
  const std::size_t word_end = near_word_end(caps, 0, word, word.size() > 3 ? 1 : 0);
  if (word_end == std::string_view::npos) return false;
  const std::size_t key_end = near_word_end(caps, word_end, "PRIVATEKEY", 2);
  return key_end != std::string_view::npos && key_end <= word_end + kMaxKind + 10;
}

// A line of a key's base64 body as read: at least `min_chars` characters
// (a non-ASCII one counted once), nine in ten of them base64, capitals,
// small letters and digits mixed.
bool pem_body_line(std::string_view line, std::size_t min_chars = 16) {
  std::size_t n = 0, b64 = 0;
  bool upper = false, lower = false, digit = false;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r' || (static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    ++n;
    if (ascii_alnum(c) || c == '+' || c == '/' || c == '=') ++b64;
    upper = upper || ascii_upper(c);
    lower = lower || ascii_lower(c);
    digit = digit || ascii_digit(c);
  }
  return n >= min_chars && b64 * 10 >= n * 9 && upper && lower && digit;
}

// A key's body is at most this many lines as read between its BEGIN and
// END lines (a 4096-bit RSA key has 51 lines of 64 characters; a chat
// bubble wraps each of them in two or three).
constexpr std::size_t kMaxPemBodyLines = 200;

// The blocks of `text` that a BEGIN line of a private key starts: from that
// line's start over its base64 lines (short ones among them) to the END
// line when one is read (a short last line of the body before it
// included), or to the last base64 line.  Where an END line is read after
// the BEGIN line, before another BEGIN line, every line between them is
// the key's, however the reading garbled it (spaces inside, a line cut
// short).  A reading may put body lines before the BEGIN line: they belong
// to the block too.
std::vector<RegexSpan> pem_blocks_as_read(std::string_view text) {
  auto line_at = [&](std::size_t start) {
    const std::size_t end = text.find('\n', start);
    return text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
  };
  // The end of a header line that starts at `start`, or npos: a reading may
  // break a header over two lines, the second a word's rest ("KEY..").
  constexpr std::size_t kMaxHeaderRest = 8;
  auto header_end = [&](std::size_t start, std::string_view word) {
    const std::string_view line = line_at(start);
    const std::size_t end = start + line.size();
    if (pem_header_line(line, word)) return end;
    if (end < text.size()) {
      const std::string_view rest = line_at(end + 1);
      if (rest.size() <= kMaxHeaderRest && pem_header_line(text.substr(start, end + 1 + rest.size() - start), word))
        return end + 1 + rest.size();
    }
    return std::string_view::npos;
  };
  std::vector<RegexSpan> blocks;
  for (std::size_t start = 0; start < text.size(); start += line_at(start).size() + 1) {
    if (!blocks.empty() && start < blocks.back().end) continue;
    RegexSpan block{start, header_end(start, "BEGIN")};
    if (block.end == std::string_view::npos) continue;
    const std::size_t floor = blocks.empty() ? 0 : blocks.back().end;
    while (block.start > floor + 1) {
      const std::size_t prev = text.rfind('\n', block.start - 2);
      const std::size_t prev_start = prev == std::string_view::npos ? 0 : prev + 1;
      if (prev_start < floor || !pem_body_line(text.substr(prev_start, block.start - 1 - prev_start))) break;
      block.start = prev_start;
    }
    // The END line that closes the block, where one is read in time.
    std::size_t closing = std::string_view::npos;
    for (std::size_t next = block.end + 1, lines = 0; next < text.size() && lines <= kMaxPemBodyLines;
         next += line_at(next).size() + 1, ++lines) {
      if (header_end(next, "BEGIN") != std::string_view::npos) break;
      if (const std::size_t e = header_end(next, "END"); e != std::string_view::npos) {
        closing = e;
        break;
      }
    }
    if (closing != std::string_view::npos) {
      block.end = closing;
      blocks.push_back(block);
      continue;
    }
    while (block.end < text.size()) {
      const std::size_t next = block.end + 1;
      const std::size_t next_end = next + line_at(next).size();
      if (pem_body_line(line_at(next))) {
        block.end = next_end;
        continue;
      }
      // A short line inside the body (the rest of a wrapped line, a name
      // read between the BEGIN line and the body), then a body line or the
      // END line.
      constexpr std::size_t kShortLine = 16;  // characters
      const std::size_t chars = static_cast<std::size_t>(
          std::ranges::count_if(line_at(next), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
      if (next_end < text.size() && chars > 0 && chars < kShortLine &&
          (pem_body_line(line_at(next_end + 1)) || header_end(next_end + 1, "END") != std::string_view::npos)) {
        block.end = next_end;
        continue;
      }
      break;
    }
    blocks.push_back(block);
  }
  return blocks;
}

}  // namespace

std::string join_split_tokens(std::string_view text) {
  // Joins are decided on the reading's shadow; the text keeps what was read.
  const Shadow& shadow = misread_shadow(text);
  const std::string_view s = shadow.text;
  // The pieces: runs of characters other than spaces and line breaks.
  struct Piece {
    std::size_t start, end;
    bool joins_next;  // one space or one line break before the next piece
    bool wrap;        // a line break before this piece
  };
  std::vector<Piece> pieces;
  pieces.reserve(static_cast<std::size_t>(std::ranges::count(s, ' ') + std::ranges::count(s, '\n')) + 1);
  for (std::size_t at = 0; at < s.size();) {
    if (s[at] == ' ' || s[at] == '\n') {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < s.size() && s[end] != ' ' && s[end] != '\n') ++end;
    const bool wrap = at > 0 && s[at - 1] == '\n';
    if (!pieces.empty()) pieces.back().joins_next = pieces.back().end + 1 == at;
    pieces.push_back(Piece{at, end, false, wrap});
    at = end;
  }
  auto original = [&](std::size_t a, std::size_t b) { return text.substr(shadow.from(a), shadow.from(b) - shadow.from(a)); };
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;  // shadow offset up to which the reading is copied
  std::vector<std::string_view> chain;
  std::vector<bool> wrapped;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    chain.clear();
    wrapped.clear();
    for (std::size_t k = i; k < pieces.size() && chain.size() < kMaxPieces; ++k) {
      chain.push_back(s.substr(pieces[k].start, pieces[k].end - pieces[k].start));
      wrapped.push_back(k > i && pieces[k].wrap);
      if (!pieces[k].joins_next) break;
    }
    if (chain.size() < 2) continue;
    // Only the last bytes of a long first piece can start a joined token.
    const std::size_t cut = chain[0].size() > kMaxJoinBytes ? chain[0].size() - kMaxJoinBytes : 0;
    chain[0].remove_prefix(cut);
    std::string head(chain[0]);
    for (std::size_t k = 1; k < chain.size() && k < 3; ++k) head += chain[k];
    std::optional<Join> join;
    int starts = 0;
    for (auto m = SPLIT_TOKEN_START_PATTERN->find(head); m && m->start < chain[0].size() && starts < kMaxStarts;
         m = SPLIT_TOKEN_START_PATTERN->find(head, m->start + 1), ++starts) {
      const auto prefix = m->group(1) ? m->group(1) : m->group(2);
      if (prefix && (join = longest_join(chain, wrapped, m->start, prefix->end))) break;
    }
    if (!join) continue;
    // The reading up to the token, then its pieces without the gaps, with
    // underscores where the prefix had them.
    out.append(original(copied, pieces[i].start));
    std::string joined;
    std::vector<std::size_t> piece_at;  // where each piece starts in `joined`
    for (std::size_t k = 0; k <= join->pieces; ++k) {
      piece_at.push_back(joined.size());
      // A piece of the shadow holds the word spaces that a prefix's form
      // took in ("glpat -Xy9"): the token is written without them.
      for (char c : original(pieces[i + k].start, pieces[i + k].end)) {
        if (c != ' ') joined += c;
      }
    }
    for (auto u = join->underscores.rbegin(); u != join->underscores.rend(); ++u) joined.insert(piece_at[*u], 1, '_');
    out += joined;
    copied = pieces[i + join->pieces].end;
    i += join->pieces;
  }
  out.append(original(copied, s.size()));
  return out;
}

namespace {

// The stretches of the shadow where a token rule may find a token that it
// does not find as read: the runs of non-space characters that an edit
// changed, or that hold a dash before a word character (a find may end at
// such a dash, and then its bytes alone are no match).  Elsewhere the
// shadow is the reading, byte for byte.  Runs end at white space, which no
// token holds; runs close together make one stretch.
std::vector<RegexSpan> changed_runs(std::string_view text, const Shadow& shadow) {
  const std::string& s = shadow.text;
  auto changed = [&](std::size_t k) {
    const std::size_t at = shadow.at[k];
    if (shadow.at[k + 1] != at + 1 || at >= text.size() || text[at] != s[k]) return true;
    if (k > 0 && shadow.at[k - 1] == at) return true;  // after a word space put in
    if (s[k] != '-' || k + 1 >= s.size()) return false;
    const auto next = static_cast<unsigned char>(s[k + 1]);
    return ascii_alnum(s[k + 1]) || next == '_' || next >= 0x80;
  };
  constexpr std::size_t kJoinGap = 64;
  std::vector<RegexSpan> stretches;
  for (std::size_t k = 0; k < s.size();) {
    if (ascii_space(s[k])) {
      ++k;
      continue;
    }
    const std::size_t start = k;
    bool hit = false;
    for (; k < s.size() && !ascii_space(s[k]); ++k) hit = hit || changed(k);
    if (!hit) continue;
    if (!stretches.empty() && start - stretches.back().end < kJoinGap) {
      stretches.back().end = k;
    } else {
      stretches.push_back(RegexSpan{start, k});
    }
  }
  return stretches;
}

}  // namespace

std::vector<SecretHit> misread_token_secrets(std::string_view text) {
  const Shadow& shadow = misread_shadow(text);
  struct Found {
    std::size_t start, end, rule;
  };
  std::vector<Found> found;
  const std::vector<RegexSpan> whole = {RegexSpan{0, shadow.text.size()}};
  const std::vector<RegexSpan> changed = changed_runs(text, shadow);
  for (std::size_t r = 0; r < secret_rules().size(); ++r) {
    const SecretRule& rule = secret_rules()[r];
    if (!joinable(rule)) continue;
    auto add = [&](const LazyRegex& pattern, const std::vector<RegexSpan>& stretches) {
      for (const RegexSpan& stretch : stretches) {
        for (RegexSpan m : pattern->find_all_spans(stretch.of(shadow.text))) {
          m = RegexSpan{stretch.start + m.start, stretch.start + m.end};
          const std::size_t start = shadow.from(m.start), end = shadow.from(m.end);
          // Only a token that the rule does not find as read, where it
          // stands (the word before it counts: "KEY_IDAKIA..." holds no
          // access key as read).
          if ((*rule.pattern)->find(text.substr(0, end), start)) continue;
          if (!random_value(m.of(shadow.text))) continue;
          if (rule.pattern == &TWILIO_KEY_PATTERN && !twilio_digits(m.of(shadow.text))) continue;
          // A separator put back where the reading lost it ("ghptokens..."
          // from "ghp tokens ..." read without word spaces) needs the
          // evidence of a random value after it.
          const bool glued = m.start > 0 && shadow.text[m.start - 1] == ' ' &&
                             shadow.from(m.start - 1) == shadow.from(m.start);
          // A character put in inside the prefix (the first twelve bytes;
          // an OpenAI key's marker lies further in).
          constexpr std::size_t kPrefixReach = 12;
          const bool put_in = shadow.put_in(RegexSpan{m.start, std::min(m.end, m.start + kPrefixReach)});
          if (!random_value_of_rule(rule.name, m.of(shadow.text), glued || put_in, text.substr(start, end - start)))
            continue;
          if (rule.pattern == &GOOGLE_API_KEY_PATTERN && !google_key_length(m.of(shadow.text))) continue;
          found.push_back(Found{start, end, r});
        }
      }
    };
    if (shadow.text != text) add(*rule.pattern, changed);
    for (const auto& [fixed, read] : kReadForms) {
      if (rule.pattern == fixed) add(*read, whole);
    }
  }
  // Values assigned to a name the reading misread: the assignment rule's
  // evidence (a digit and a letter, the entropy) on the value as read.
  const std::size_t assigned = secret_rules().size();
  if (shadow.text != text) {
    for (RegexSpan stretch : changed) {
      // The value stands after the name, up to its longest.
      constexpr std::size_t kValueReach = 140;
      stretch.end = std::min(shadow.text.size(), stretch.end + kValueReach);
      for (const RegexMatch& m : ASSIGNED_SECRET_PATTERN->find_all(stretch.of(shadow.text))) {
        const RegexSpan name{stretch.start + m.group(1)->start, stretch.start + m.group(1)->end};
        const RegexSpan value{stretch.start + m.group(2)->start, stretch.start + m.group(2)->end};
        const std::size_t name_at = shadow.from(name.start);
        if (text.substr(name_at, shadow.from(name.end) - name_at) == name.of(shadow.text)) continue;
        // The value as read, not as the shadow has it: marks taken for
        // letters make no value ("3\">Enumerations</a>").
        const std::string_view v = text.substr(shadow.from(value.start), shadow.from(value.end) - shadow.from(value.start));
        if (!std::ranges::all_of(v, is_secret_value_char)) continue;
        if (!has_ascii_digit_and_letter(v) || !(shannon_entropy(v) > 3.3)) continue;
        found.push_back(Found{shadow.from(value.start), shadow.from(value.end), assigned});
      }
    }
  }
  // One find per token: the first by start, then by the rules' order, then
  // the longest (a JWT's header alone, or the whole token).
  std::ranges::sort(found, [](const Found& a, const Found& b) {
    return std::tie(a.start, a.rule, b.end) < std::tie(b.start, b.rule, a.end);
  });
  std::vector<SecretHit> hits;
  std::size_t covered = 0;
  for (const Found& f : found) {
    if (!hits.empty() && f.start < covered) continue;
    if (f.rule == assigned) {
      hits.push_back(SecretHit{"assigned_secret", "api_key", f.start, f.end, 0.95f});
    } else {
      const SecretRule& rule = secret_rules()[f.rule];
      hits.push_back(SecretHit{rule.name, rule.category, f.start, f.end, rule.confidence});
    }
    covered = f.end;
  }
  return hits;
}

namespace {

// Whether `rule` is a token rule whose tokens start with a prefix.
bool prefixed_rule(std::string_view rule) {
  return std::ranges::any_of(secret_rules(), [&](const SecretRule& r) { return r.name == rule && joinable(r); });
}

// A JWT's header as read ("eyJhbG", "eydnbG", "ey}hbG"): no words run
// together start so, whatever letters the reading made of the rest.
const LazyRegex JWT_HEADER_AS_READ_PATTERN{R"re(^\S{2,4}[hn]bG)re"};
// A Stripe key read whole: its prefix with both underscores, and a value of
// the key's 24 characters.
const LazyRegex STRIPE_KEY_WHOLE_PATTERN{R"re(^[sp]?[rs]k_(?:live|test)_([A-Za-z0-9]{24})$)re"};
// A Twilio SID read whole: 32 small hexadecimal digits, which no words
// give.
const LazyRegex TWILIO_KEY_WHOLE_PATTERN{R"re(^SK[0-9a-f]{32}$)re"};

// Whether the fixed parts of a token of `rule` as read vouch for it, so
// that a value the reading made look like words (digits read as letters:
// "FiSF248nuTrOLETHPOSOVONL") is still a key's: a JWT's header, a Twilio
// SID read whole, or a Stripe key read whole with capitals, small letters
// and digits in its value.
bool header_vouches(std::string_view rule, std::string_view token) {
  if (rule == "jwt") return JWT_HEADER_AS_READ_PATTERN->is_match(token);
  if (rule == "twilio_key") return TWILIO_KEY_WHOLE_PATTERN->is_match(token);
  if (rule != "stripe_key") return false;
  const auto m = STRIPE_KEY_WHOLE_PATTERN->find(token);
  return m && mixed_value(m->group(1)->of(token));
}


}  // namespace

void widen_for_misreads(std::string_view text, std::vector<SecretHit>& hits) {
  // A reading that lost its word spaces runs the words of a line together
  // ("NPMMOTORS15SERVICEBAY3OIL"): a whole-text token of such words is none,
  // nor is a token whose body after its prefix is words ("AKIASUSHIBAR12MAINST",
  // "glpat-styletokensinGitLab16"), as found or as misread.  Nor is a Slack
  // token of words ("xoxb-liketokensfor4bots"): a real one holds its
  // workspace's and its bot's numbers.
  auto of_words = [&](const SecretHit& h) {
    const std::string_view value = text.substr(h.start, h.end - h.start);
    if (h.rule == "slack_token") return std::ranges::count_if(value, ascii_digit) < 6;
    const bool whole = h.rule == "high_entropy_token";
    if (!whole && (!prefixed_rule(h.rule) || header_vouches(h.rule, value))) return false;
    if (glued_to_amount(text, h)) return true;
    const std::string_view body = whole ? value : token_body(h.rule, value);
    if (hexadecimal(body)) return false;
    if (whole)
      return words_in_value(value) || english_words_run_together(value) || misread_words_and_a_number(value) ||
             slash_among_capitals(value);
    if (h.rule == "aws_access_key") return access_key_words(body);
    return english_words_run_together(body) || misread_words_and_a_number(body);
  };
  std::erase_if(hits, of_words);
  std::ranges::stable_sort(hits, {}, &SecretHit::start);
  // The finds of misread tokens that no hit overlaps: the hits that start
  // before a find's end are a prefix of `hits`, and one of them overlaps it
  // when the largest end among them lies past its start.
  std::vector<std::size_t> max_end(hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i) max_end[i] = std::max(hits[i].end, i ? max_end[i - 1] : 0);
  const std::size_t rule_hits = hits.size();
  for (const SecretHit& h : misread_token_secrets(text)) {
    const auto before = std::ranges::lower_bound(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(rule_hits),
                                                 h.end, {}, &SecretHit::start);
    const auto n = static_cast<std::size_t>(before - hits.begin());
    if ((n == 0 || max_end[n - 1] <= h.start) && !of_words(h)) hits.push_back(h);
  }
  // A private-key block as read covers the hits inside it.
  const std::vector<RegexSpan> blocks = pem_blocks_as_read(text);
  if (!blocks.empty()) {
    const SecretRule& pem = *std::ranges::find(secret_rules(), &PRIVATE_KEY_PEM_PATTERN, &SecretRule::pattern);
    std::erase_if(hits, [&](const SecretHit& h) {
      auto b = std::ranges::upper_bound(blocks, h.start, {}, &RegexSpan::start);
      return b != blocks.begin() && std::prev(b)->start <= h.start && h.end <= std::prev(b)->end;
    });
    for (const RegexSpan& b : blocks) hits.push_back(SecretHit{pem.name, pem.category, b.start, b.end, pem.confidence});
  }
  std::ranges::stable_sort(hits, {}, &SecretHit::start);

  // More of the token: a piece holding a digit, an underscore or a dash, or
  // a capital after its first character (a capitalised word of the
  // sentence is no tail), or a random piece.
  auto tail = [](std::string_view piece) {
    if (piece.empty()) return false;
    if (ascii_digit(piece[0]) || piece[0] == '_' || piece[0] == '-' || random_piece(piece)) return true;
    return std::ranges::any_of(piece.substr(1), [](char c) { return ascii_digit(c) || ascii_upper(c) || c == '_' || c == '-'; });
  };
  // Hits in one run of non-space characters share its widened end, found
  // once: [run_from, run_end] is the stretch last scanned.
  std::size_t run_from = std::string_view::npos, run_end = 0, widened = 0;
  for (SecretHit& h : hits) {
    if (run_from != std::string_view::npos && h.end >= run_from && h.end <= run_end) {
      h.end = std::max(h.end, widened);
      continue;
    }
    std::size_t e = h.end;
    while (e < text.size() && !ascii_space(text[e]) && e != run_from) ++e;
    if (e == run_from) {
      h.end = std::max(h.end, widened);
      continue;
    }
    run_from = h.end;
    run_end = e;
    // The pieces after the run, one space apart: tail pieces, and up to two
    // short pieces in a row between tail pieces ("vitcq Omxi B4ocFBB").
    std::size_t at = e;
    int skipped = 0;
    // A gap of two spaces (a reading's wide gap inside a token) goes on only
    // to a random piece.
    for (int n = 0; n < kMaxTailPieces && at + 1 < text.size() && text[at] == ' '; ++n) {
      const bool wide = text[at + 1] == ' ';
      const std::size_t from = at + (wide ? 2 : 1);
      if (from >= text.size() || ascii_space(text[from])) break;
      std::size_t end = from;
      while (end < text.size() && !ascii_space(text[end])) ++end;
      const std::string_view piece = text.substr(from, end - from);
      at = end;
      if (wide && !random_piece(piece)) break;
      if (tail(piece)) {
        e = end;
        skipped = 0;
      } else if (++skipped > 2 || piece.size() > 6 || !value_piece(piece)) {
        break;
      }
    }
    h.end = widened = e;
  }
}

}  // namespace pruv
