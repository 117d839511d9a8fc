#include "stage_a/text/secrets.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "stage_a/text/patterns.h"
#include "stage_a/text/validators.h"
#include "util/utf8.h"

namespace pruv {
namespace {

struct SecretRule {
  std::string_view name;
  const LazyRegex* pattern;
  std::string_view category = "api_key";
  double min_entropy = 0.0;  // a match below it is no secret; 0: no check
  float confidence = 0.97f;
};

const SecretRule kSecretRules[] = {
    {"aws_access_key", &AWS_ACCESS_KEY_PATTERN},
    {"github_token", &GITHUB_TOKEN_PATTERN},
    {"gitlab_pat", &GITLAB_PAT_PATTERN},
    {"slack_token", &SLACK_TOKEN_PATTERN},
    {"stripe_key", &STRIPE_KEY_PATTERN},
    {"google_api_key", &GOOGLE_API_KEY_PATTERN},
    {"anthropic_key", &ANTHROPIC_KEY_PATTERN},
    {"openai_key", &OPENAI_KEY_PATTERN},
    {"npm_token", &NPM_TOKEN_PATTERN},
    {"sendgrid_key", &SENDGRID_KEY_PATTERN},
    {"twilio_key", &TWILIO_KEY_PATTERN},
    {"jwt", &JWT_PATTERN, "secret_other", 3.0},
    {"private_key_pem", &PRIVATE_KEY_PEM_PATTERN, "secret_other"},
};

bool has_ascii_digit_and_letter(std::string_view s) {
  bool digit = false, letter = false;
  for (char c : s) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
      letter = true;
  }
  return digit && letter;
}

bool is_value_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=' || c == '_' || c == '.' || c == '-';
}

// Extends each private-key BEGIN line over its block when the next END line
// comes before the next BEGIN line.
void extend_pem_blocks(std::string_view text, std::vector<RegexSpan>& begins) {
  if (begins.empty()) return;
  const std::vector<RegexSpan> ends = PRIVATE_KEY_PEM_END_PATTERN->find_all_spans(text);
  for (std::size_t i = 0; i < begins.size(); ++i) {
    auto e = std::lower_bound(ends.begin(), ends.end(), begins[i].end,
                              [](const RegexSpan& s, std::size_t pos) { return s.start < pos; });
    if (e == ends.end()) continue;
    if (i + 1 < begins.size() && begins[i + 1].start < e->start) continue;
    begins[i].end = e->end;
  }
}

// The start of a token rule's prefix, its underscores possibly read as
// spaces (the pieces are searched joined without them): where a join is
// worth trying.  Group 1 or 2 is the prefix.  A dash or a dot of a prefix
// is never lost this way.
const LazyRegex SPLIT_TOKEN_START_PATTERN{
    R"re(\b(?:(gh[pousr]_?|npm_?|SK|A3T[A-Z0-9]|AKIA|AGPA|AIDA|AROA|AIPA|ANPA|ANVA|ASIA)[A-Za-z0-9]|(github_?pat_?|glpat-|xox[baprs]-|[sp]?[rs]k_?(?:live|test)_?|sk-|AIza|SG\.|eyJ)))re"};

// A character that a reading puts for a letter or a digit it misreads:
// ASCII punctuation that no token holds, and any byte of a non-ASCII
// character (a yen sign read for "Y").
bool misread_mark(unsigned char c) {
  return c >= 0x80 || (c < 0x80 && std::string_view("&@{}()[]|/\\'?!$%#`\"<>~^*").find(static_cast<char>(c)) !=
                                       std::string_view::npos);
}

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether the run of non-space characters that ends before `at` holds the
// start of a token rule's prefix.
bool token_in_run(std::string_view text, std::size_t at) {
  const std::size_t space = text.find_last_of(" \n", at == 0 ? 0 : at - 1);
  const std::size_t start = space == std::string_view::npos ? 0 : space + 1;
  return SPLIT_TOKEN_START_PATTERN->is_match(text.substr(start, at - start));
}

// The reading with each misread mark that stands between two letters or
// digits ("R&x2", "Y@aB", "5fH7)K2"), or that ends a run holding a token's
// prefix, taken for a letter, byte for byte, so that offsets stay; "Live" / "Test" after "sk" or "rk" and an underscore
// or a space in small letters; and "Alza" / "A1za" at a word's start as
// "AIza".  A misread mark at a token's
// edge is not told from punctuation and stays.
std::string misread_shadow(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size();) {
    if (!misread_mark(static_cast<unsigned char>(out[i]))) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    // One character: an ASCII mark, or a whole UTF-8 sequence.
    if (static_cast<unsigned char>(out[i]) >= 0x80) {
      while (end < out.size() && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) ++end;
    }
    const bool after_alnum = i > 0 && ascii_alnum(out[i - 1]);
    const bool inside = end < out.size() && ascii_alnum(out[end]);
    // At the end of a run that holds a token's prefix ("AKIA...3K)" for
    // "...3KJ"), a mark is taken for a letter too.
    const bool run_end = end == out.size() || out[end] == ' ' || out[end] == '\n';
    if (after_alnum && (inside || (run_end && token_in_run(out, i)))) {
      for (std::size_t k = i; k < end; ++k) out[k] = 'X';
    }
    i = end;
  }
  for (std::size_t at = out.find("k"); at != std::string::npos && at + 6 < out.size(); at = out.find("k", at + 1)) {
    if (at == 0 || (out[at - 1] != 's' && out[at - 1] != 'r') || (out[at + 1] != '_' && out[at + 1] != ' ')) continue;
    std::string word = out.substr(at + 2, 4);
    for (char& c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (word == "live" || word == "test") out.replace(at + 2, 4, word);
  }
  // The capital I of "AIza" read as a small l or a one.
  for (std::size_t at = out.find("za"); at != std::string::npos; at = out.find("za", at + 1)) {
    if (at >= 2 && out[at - 2] == 'A' && (out[at - 1] == 'l' || out[at - 1] == '1') &&
        (at == 2 || !ascii_alnum(out[at - 3]))) {
      out[at - 1] = 'I';
    }
  }
  return out;
}

// The rules of tokens of one length, as a reading may give them: one
// character short or long.
const LazyRegex AWS_ACCESS_KEY_READ_PATTERN{
    R"re(\b(?:A3T[A-Z0-9]|AKIA|AGPA|AIDA|AROA|AIPA|ANPA|ANVA|ASIA)[A-Z0-9]{15,17}\b)re"};
const LazyRegex GOOGLE_API_KEY_READ_PATTERN{R"re(\bAIza[A-Za-z0-9_\-]{34,36}\b)re"};
const LazyRegex NPM_TOKEN_READ_PATTERN{R"re(\bnpm_[A-Za-z0-9]{35,37}\b)re"};
const LazyRegex TWILIO_KEY_READ_PATTERN{R"re(\bSK[0-9a-f]{31,33}\b)re"};
const std::pair<const LazyRegex*, const LazyRegex*> kReadLengths[] = {
    {&AWS_ACCESS_KEY_PATTERN, &AWS_ACCESS_KEY_READ_PATTERN},
    {&GOOGLE_API_KEY_PATTERN, &GOOGLE_API_KEY_READ_PATTERN},
    {&NPM_TOKEN_PATTERN, &NPM_TOKEN_READ_PATTERN},
    {&TWILIO_KEY_PATTERN, &TWILIO_KEY_READ_PATTERN}};

// The rules whose tokens a reading can split: those with a prefix.
bool joinable(const SecretRule& rule) { return rule.pattern != &PRIVATE_KEY_PEM_PATTERN; }

// A piece that is surely part of a token, not a short word after it.
bool marked_piece(std::string_view piece) {
  for (char c : piece) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-') return true;
  }
  return false;
}

// A piece of a token after its prefix: a random token's pieces hold a
// digit, a capital, an underscore or a dash, or are short; a longer piece
// of small letters alone is a word of the sentence around the token.
bool token_piece(std::string_view piece) { return piece.size() <= 4 || marked_piece(piece); }

// Whether a token rule matches `text` from `from` on (starting before
// `first_end`) to exactly `end`, with a random-looking value.
// A token of fixed length may be a character short or long.
bool token_at_end(std::string_view text, std::size_t from, std::size_t end,
                  std::size_t first_end = std::string_view::npos) {
  auto matches = [&](const LazyRegex& pattern) {
    auto m = pattern->find(text, from);
    if (!m || m->start >= first_end || m->end != end) return false;
    const std::string_view value = m->str(text);
    return has_ascii_digit_and_letter(value) && shannon_entropy(value) >= 3.5;
  };
  for (const SecretRule& rule : kSecretRules) {
    if (joinable(rule) && matches(*rule.pattern)) return true;
  }
  for (const auto& [fixed, read] : kReadLengths) {
    if (matches(*read)) return true;
  }
  return false;
}

// Punctuation of the sentence that may follow a token.
bool sentence_mark(char c) { return c == '.' || c == ',' || c == ';' || c == ':' || c == ')' || c == '"' || c == '\''; }

// The pieces of a token after a prefix are made of the token rules' value
// characters and may end in punctuation of the sentence.
bool value_piece(std::string_view piece) {
  for (char c : piece) {
    if (!is_value_char(c) && !sentence_mark(c)) return false;
  }
  return !piece.empty();
}

// Up to this many pieces make one token, and a secret's mask in text read
// from an image covers up to this many pieces after it.
constexpr std::size_t kMaxPieces = 10;
constexpr int kMaxTailPieces = 8;

struct Join {
  std::size_t pieces = 0;                // pieces joined after the first
  std::vector<std::size_t> underscores;  // where "_" goes in the pieces joined without spaces
};

// The longest join of `pieces[0..]` (a prefix runs from `from`, in the
// first piece, to `prefix_end` in the pieces joined without spaces) that a
// token rule matches from inside the first piece to the end of the last
// piece (but for trailing punctuation), across at least one gap.  The gaps
// up to the prefix's end may be underscores read as spaces.
std::optional<Join> longest_join(const std::vector<std::string_view>& pieces, std::size_t from,
                                 std::size_t prefix_end) {
  std::optional<Join> best;
  std::string joined(pieces[0]);
  // Whether the text joined so far is a whole token already: then only a
  // piece that holds a digit, a capital, an underscore or a dash goes on it.
  bool whole = token_at_end(joined, from, joined.size());
  std::vector<std::size_t> gaps;  // offsets in `joined` where a gap was closed
  for (std::size_t j = 1; j < pieces.size() && j < kMaxPieces; ++j) {
    const std::string_view piece = pieces[j];
    if (!value_piece(piece)) break;
    // After the prefix, a word of the sentence ends the token.
    if (joined.size() >= prefix_end && !token_piece(piece)) break;
    // A short piece of small letters goes on a whole token only with a
    // marked piece after it ("fH7 j K2sX4aE"): the join is not kept there.
    const bool provisional = whole && !marked_piece(piece);
    if (provisional && (piece.size() > 4 || j + 1 >= pieces.size() || !marked_piece(pieces[j + 1]))) break;
    gaps.push_back(joined.size());
    joined += piece;
    if (provisional) continue;
    // The gaps that may hold an underscore: those inside the prefix.
    std::vector<std::size_t> prefix_gaps;
    for (std::size_t g : gaps) {
      if (g <= prefix_end) prefix_gaps.push_back(g);
    }
    const std::size_t tries = std::size_t{1} << std::min<std::size_t>(prefix_gaps.size(), 3);
    for (std::size_t mask = 0; mask < tries; ++mask) {
      std::string candidate;
      std::size_t at = 0;
      for (std::size_t k = 0; k < prefix_gaps.size() && k < 3; ++k) {
        candidate.append(joined, at, prefix_gaps[k] - at);
        if (mask & (std::size_t{1} << k)) candidate += '_';
        at = prefix_gaps[k];
      }
      candidate.append(joined, at);
      const std::size_t added = candidate.size() - joined.size();
      // The last piece's start in `candidate`, and where its token
      // characters end.
      const std::size_t last = gaps.back() + added;
      std::size_t end = candidate.size();
      while (end > last && sentence_mark(candidate[end - 1])) --end;
      if (token_at_end(candidate, from, end, pieces[0].size())) {
        best = Join{j, {}};
        for (std::size_t k = 0; k < prefix_gaps.size() && k < 3; ++k) {
          if (mask & (std::size_t{1} << k)) best->underscores.push_back(prefix_gaps[k]);
        }
        break;
      }
    }
    whole = whole || best.has_value();
  }
  return best;
}

}  // namespace

std::string join_split_tokens(std::string_view text) {
  // Joins are decided on the reading with its misread characters inside
  // words taken for letters; the text keeps what was read.
  const std::string shadow = misread_shadow(text);
  std::string out;
  out.reserve(text.size());
  std::size_t line_start = 0;
  for (;;) {
    std::size_t line_end = shadow.find('\n', line_start);
    if (line_end == std::string::npos) line_end = shadow.size();
    const std::string_view line = std::string_view(shadow).substr(line_start, line_end - line_start);
    auto read = [&](std::string_view piece) {
      return text.substr(line_start + static_cast<std::size_t>(piece.data() - line.data()), piece.size());
    };
    // The line's pieces; `runs[k]` is the run of spaces after pieces[k].
    std::vector<std::string_view> pieces, runs;
    for (std::size_t at = 0;;) {
      std::size_t sp = line.find(' ', at);
      if (sp == std::string_view::npos) sp = line.size();
      std::size_t next = sp;
      while (next < line.size() && line[next] == ' ') ++next;
      pieces.push_back(line.substr(at, sp - at));
      runs.push_back(line.substr(sp, next - sp));
      if (next >= line.size()) break;
      at = next;
    }
    for (std::size_t i = 0; i < pieces.size();) {
      // The pieces that single spaces join to pieces[i].
      std::vector<std::string_view> chain{pieces[i]};
      for (std::size_t k = i; k + 1 < pieces.size() && runs[k].size() == 1 && chain.size() < kMaxPieces; ++k)
        chain.push_back(pieces[k + 1]);
      std::optional<Join> join;
      if (chain.size() > 1) {
        std::string head(chain[0]);
        for (std::size_t k = 1; k < chain.size() && k < 3; ++k) head += chain[k];
        for (auto m = SPLIT_TOKEN_START_PATTERN->find(head); m && m->start < chain[0].size();
             m = SPLIT_TOKEN_START_PATTERN->find(head, m->start + 1)) {
          const auto prefix = m->group(1) ? m->group(1) : m->group(2);
          if (prefix && (join = longest_join(chain, m->start, prefix->end))) break;
        }
      }
      if (join) {
        std::string joined;
        for (std::size_t k = 0; k <= join->pieces; ++k) joined += read(chain[k]);
        for (auto u = join->underscores.rbegin(); u != join->underscores.rend(); ++u) joined.insert(*u, 1, '_');
        out += joined;
        i += join->pieces;
      } else {
        out.append(read(pieces[i]));
      }
      out.append(read(runs[i]));
      ++i;
    }
    if (line_end == shadow.size()) break;
    out += '\n';
    line_start = line_end + 1;
  }
  return out;
}

std::vector<SecretHit> misread_token_secrets(std::string_view text) {
  std::vector<SecretHit> hits;
  const std::string shadow = misread_shadow(text);
  auto add = [&](const SecretRule& rule, const LazyRegex& pattern) {
    for (const RegexSpan& m : pattern->find_all_spans(shadow)) {
      const std::string_view value = m.of(shadow);
      // Only a token that the rule does not find as read.
      if ((*rule.pattern)->is_match(m.of(text))) continue;
      if (!has_ascii_digit_and_letter(value) || shannon_entropy(value) < 3.5) continue;
      // One find per token: the exact rule and its reading form may both match.
      if (std::ranges::any_of(hits, [&](const SecretHit& h) { return h.start < m.end && m.start < h.end; })) continue;
      hits.push_back(SecretHit{rule.name, rule.category, m.start, m.end, rule.confidence});
    }
  };
  for (const SecretRule& rule : kSecretRules) {
    if (!joinable(rule)) continue;
    if (shadow != text) add(rule, *rule.pattern);
    // A reading may drop or double one character of a token of fixed length.
    for (const auto& [fixed, read] : kReadLengths) {
      if (rule.pattern == fixed) add(rule, *read);
    }
  }
  std::stable_sort(hits.begin(), hits.end(), [](const SecretHit& a, const SecretHit& b) { return a.start < b.start; });
  return hits;
}

double shannon_entropy(std::string_view bytes) {
  if (bytes.empty()) return 0.0;
  std::array<std::size_t, 256> counts{};
  for (char c : bytes) ++counts[static_cast<unsigned char>(c)];
  const double n = static_cast<double>(bytes.size());
  double h = 0.0;
  for (std::size_t c : counts) {
    if (c == 0) continue;
    double p = static_cast<double>(c) / n;
    h -= p * std::log2(p);
  }
  return h;
}

void widen_for_misreads(std::string_view text, std::vector<SecretHit>& hits) {
  for (const SecretHit& h : misread_token_secrets(text)) {
    if (std::ranges::none_of(hits, [&](const SecretHit& k) { return k.start < h.end && h.start < k.end; })) {
      hits.push_back(h);
    }
  }
  std::ranges::stable_sort(hits, {}, &SecretHit::start);
  auto space = [](char ch) { return ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r'; };
  // More of the token: `marked_piece`, but a capital counts only after the
  // first character (a capitalised word of the sentence is no tail).
  auto tail = [](std::string_view piece) {
    return !piece.empty() && (marked_piece(piece.substr(1)) || (piece[0] >= '0' && piece[0] <= '9') ||
                              piece[0] == '_' || piece[0] == '-');
  };
  for (SecretHit& h : hits) {
    while (h.end < text.size() && !space(text[h.end])) ++h.end;
    for (int n = 0; n < kMaxTailPieces && h.end + 1 < text.size() && text[h.end] == ' ' && !space(text[h.end + 1]);
         ++n) {
      std::size_t end = h.end + 1;
      while (end < text.size() && !space(text[end])) ++end;
      if (!tail(text.substr(h.end + 1, end - h.end - 1))) break;
      h.end = end;
    }
  }
}

std::vector<SecretHit> detect_secrets(std::string_view text) {
  std::vector<SecretHit> hits;
  for (const SecretRule& rule : kSecretRules) {
    std::vector<RegexSpan> spans = (*rule.pattern)->find_all_spans(text);
    if (rule.pattern == &PRIVATE_KEY_PEM_PATTERN) extend_pem_blocks(text, spans);
    for (const RegexSpan& m : spans) {
      if (rule.min_entropy > 0.0 && shannon_entropy(m.of(text)) < rule.min_entropy) continue;
      hits.push_back(SecretHit{rule.name, rule.category, m.start, m.end, rule.confidence});
    }
  }

  // The rule hits ordered by start, with the largest end among each prefix,
  // answer "does some hit contain this offset" in logarithmic time.
  std::vector<std::pair<std::size_t, std::size_t>> rule_spans;
  for (const SecretHit& h : hits) rule_spans.emplace_back(h.start, h.end);
  std::sort(rule_spans.begin(), rule_spans.end());
  std::vector<std::size_t> max_end(rule_spans.size());
  for (std::size_t i = 0; i < rule_spans.size(); ++i)
    max_end[i] = std::max(rule_spans[i].second, i ? max_end[i - 1] : 0);
  // Assignment values are found left to right, so every earlier one starts
  // before the next: only the largest end so far matters.
  std::size_t assigned_max_end = 0;
  auto inside_a_hit = [&](std::size_t pos) {
    auto it = std::upper_bound(rule_spans.begin(), rule_spans.end(), std::make_pair(pos, static_cast<std::size_t>(-1)));
    if (it != rule_spans.begin() && max_end[static_cast<std::size_t>(it - rule_spans.begin()) - 1] > pos) return true;
    return assigned_max_end > pos;
  };

  for (const RegexMatch& m : ASSIGNED_SECRET_PATTERN->find_all(text)) {
    auto g = m.group(2);
    if (!g) continue;
    std::string_view value = g->of(text);
    if (!has_ascii_digit_and_letter(value)) continue;
    if (!(shannon_entropy(value) > 3.3)) continue;
    if (inside_a_hit(g->start)) continue;
    // A value cut at 128 characters still covers the rest of its run.
    std::size_t end = g->end;
    while (end < text.size() && is_value_char(text[end])) ++end;
    hits.push_back(SecretHit{"assigned_secret", "api_key", g->start, end, 0.95f});
    assigned_max_end = std::max(assigned_max_end, end);
  }

  if (hits.empty()) {
    std::string_view t = utf8::trim(text);
    if (t.empty()) return hits;
    const std::size_t s = static_cast<std::size_t>(t.data() - text.data());
    if (TOKEN_VALUE_PATTERN->is_match(t) && has_ascii_digit_and_letter(t) && shannon_entropy(t) > 3.7 &&
        !UUID_PATTERN->is_match(t) && !ETH_ADDRESS_PATTERN->is_match(t) && !BITCOIN_ADDRESS_PATTERN->is_match(t) &&
        !UPS_TRACKING_PATTERN->is_match(t) && !iban_valid(t)) {
      hits.push_back(SecretHit{"high_entropy_token", "secret_other", s, s + t.size(), 0.9f});
    }
    return hits;
  }
  std::stable_sort(hits.begin(), hits.end(), [](const SecretHit& a, const SecretHit& b) { return a.start < b.start; });
  return hits;
}

}  // namespace pruv
