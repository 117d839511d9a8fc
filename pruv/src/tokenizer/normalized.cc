/*
 * Keeps normalized text aligned byte by byte with the caller's input, and finds, splits and
 * replaces matches in it. NormStr::from_input gives each input byte a Span32. slice, NormBuilder
 * and replace_all build new texts whose align vectors grow in step with their text, so
 * original_range can map any byte range back to input offsets. Pattern holds either a literal or a
 * shared Oniguruma regex. find_matches turns it into ordered MatchParts that cover the whole text;
 * split_into turns those parts into kept pieces according to a SplitBehavior, and replace_all
 * turns them into a rebuilt text.
 */
#include "tokenizer/normalized.h"

#include <oniguruma.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "util/try.h"

namespace pruv::tokenizer {

// Walks the input one decoded character at a time and gives every byte it writes the input span of
// that character, so align has one entry per byte of text.
NormStr NormStr::from_input(std::string_view input) {
  NormStr s;
  s.text.reserve(input.size());
  s.align.reserve(input.size());
  std::size_t i = 0;
  while (i < input.size()) {
    std::size_t b = i;
    char32_t c = uni::next(input, i);
    Span32 a{static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(i)};
    std::size_t n = i - b;
    // A replacement character read from some length other than three bytes is taken as invalid
    // input. The encoded U+FFFD, which is three bytes, is written instead, and n becomes 3 so that
    // all three output bytes point at the bytes it came from.
    if (c == uni::kReplacement && n != 3) {
      uni::append(s.text, c);
      n = 3;
    } else {
      s.text.append(input.substr(b, n));
    }
    for (; n > 0; --n) s.align.push_back(a);
  }
  s.orig_begin = 0;
  s.orig_end = static_cast<std::uint32_t>(input.size());
  return s;
}

// Expects b <= e <= text.size() on character boundaries; the new piece's input range is the span
// its kept bytes map to.
NormStr NormStr::slice(std::size_t b, std::size_t e) const {
  NormStr s;
  s.text = text.substr(b, e - b);
  s.align.assign(align.begin() + static_cast<std::ptrdiff_t>(b), align.begin() + static_cast<std::ptrdiff_t>(e));
  auto r = original_range(b, e);
  s.orig_begin = static_cast<std::uint32_t>(r.first);
  s.orig_end = static_cast<std::uint32_t>(r.second);
  return s;
}

// A non-empty range runs from the start of the first byte's span to the end of the last byte's
// span. An empty or out-of-range request collapses to a point, so callers still get a position.
std::pair<std::size_t, std::size_t> NormStr::original_range(std::size_t b, std::size_t e) const {
  if (b < e && e <= align.size()) {
    std::size_t ob = align[b].begin;
    std::size_t oe = align[e - 1].end;
    // Spans need not rise with byte order, so the end is clamped to keep the range from running
    // backwards.
    if (oe < ob) oe = ob;
    return {ob, oe};
  }
  // An empty range inside the text gives the point where byte b's input starts. Past the end it
  // gives the end of the last byte's input, and with no bytes at all it gives the piece's recorded
  // start.
  if (b < align.size()) return {align[b].begin, align[b].begin};
  if (!align.empty()) return {align.back().end, align.back().end};
  return {orig_begin, orig_begin};
}

// Appends the UTF-8 encoding of c plus one alignment entry per encoded byte, e.g. two entries for
// a two-byte character.
void NormBuilder::emit(char32_t c, Span32 a) {
  std::size_t before = out_.text.size();
  uni::append(out_.text, c);
  for (std::size_t n = out_.text.size() - before; n > 0; --n) out_.align.push_back(a);
}

void NormBuilder::emit_bytes(std::string_view utf8, Span32 a) {
  out_.text.append(utf8);
  out_.align.insert(out_.align.end(), utf8.size(), a);
}

// Keeps each copied byte's own alignment instead of assigning one span, so the copied text still
// maps back exactly.
void NormBuilder::copy(std::size_t b, std::size_t e) {
  out_.text.append(src_.text, b, e - b);
  out_.align.insert(out_.align.end(), src_.align.begin() + static_cast<std::ptrdiff_t>(b),
                    src_.align.begin() + static_cast<std::ptrdiff_t>(e));
}

// ---------------------------------------------------------------------------
// Regular expressions

struct Regex {
  OnigRegex re = nullptr;
  ~Regex() {
    if (re != nullptr) onig_free(re);
  }
};

namespace {
// Oniguruma is set up for UTF-8 once per process; compilations are serialized under
// g_onig_compile.
std::once_flag g_onig_once;
std::mutex g_onig_compile;

void onig_init() {
  std::call_once(g_onig_once, [] {
    OnigEncoding encodings[1] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

// Formats an Oniguruma error code, adding pattern details when info is given; a negative length
// yields an empty message.
std::string onig_message(int code, OnigErrorInfo* info) {
  OnigUChar buf[ONIG_MAX_ERROR_MESSAGE_LEN];
  int n = info != nullptr ? onig_error_code_to_str(buf, code, info) : onig_error_code_to_str(buf, code);
  if (n < 0) n = 0;
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Caps the backtracking of one search so that a hostile pattern fails
// instead of running for minutes.
constexpr unsigned long kRetryLimitInSearch = 100'000'000UL;
}  // namespace

std::expected<Pattern, std::string> Pattern::compile_regex(std::string_view source) {
  onig_init();
  auto rx = std::make_shared<Regex>();
  OnigErrorInfo info{};
  const auto* p = reinterpret_cast<const OnigUChar*>(source.data());
  int r;
  {
    std::lock_guard lock(g_onig_compile);
    r = onig_new(&rx->re, p, p + source.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8, ONIG_SYNTAX_RUBY, &info);
  }
  if (r != ONIG_NORMAL) {
    // Nulling the handle leaves the Regex destructor nothing to free for a pattern that failed to
    // compile.
    rx->re = nullptr;
    return std::unexpected("invalid regex `" + std::string(source) + "`: " + onig_message(r, &info));
  }
  Pattern pat;
  pat.regex = std::move(rx);
  return pat;
}

// Returns parts that tile [0, text.size()) in order. An empty text gives one empty non-matching
// part, and an empty literal gives the whole text as one non-match.
std::expected<std::vector<MatchPart>, std::string> Pattern::find_matches(std::string_view text,
                                                                         KnownMatch known_match) const {
  MatchParts parts;
  if (text.empty()) return std::move(parts).finish(0);
  if (regex == nullptr) {
    if (literal.empty()) return std::move(parts).finish(text.size());
    // Literal matches never overlap, because searching resumes after each one: "aa" in "aaa"
    // matches [0,2) and leaves [2,3) unmatched.
    std::size_t pos = 0;
    while (true) {
      std::size_t f = text.find(literal, pos);
      if (f == std::string_view::npos) break;
      parts.add_match(f, f + literal.size());
      pos = f + literal.size();
    }
  } else {
    const auto* str = reinterpret_cast<const OnigUChar*>(text.data());
    const auto* end = str + text.size();
    OnigRegion* region = onig_region_new();
    OnigMatchParam* mp = onig_new_match_param();
    if (region == nullptr || mp == nullptr) {
      if (region != nullptr) onig_region_free(region, 1);
      if (mp != nullptr) onig_free_match_param(mp);
      return std::unexpected(std::string("regex: out of memory"));
    }
    onig_initialize_match_param(mp);
    onig_set_retry_limit_in_search_of_match_param(mp, kRetryLimitInSearch);
    // last_end is where the next search starts, and last_match_end is where the previous match
    // ended. The loop runs while last_end <= size, so an empty match at the very end can still be
    // found.
    std::size_t last_end = 0;
    std::optional<std::size_t> last_match_end;
    std::string error;
    while (last_end <= text.size()) {
      // A known_match result beyond last_end is taken as the match at this position, and the regex
      // is not run there.
      if (known_match != nullptr && last_end < text.size()) {
        if (std::size_t e = known_match(text, last_end); e > last_end) {
          parts.add_match(last_end, e);
          last_end = e;
          last_match_end = e;
          continue;
        }
      }
      int r = onig_search_with_param(regex->re, str, end, str + last_end, end, region, ONIG_OPTION_NONE, mp);
      if (r == ONIG_MISMATCH) break;
      if (r < 0) {
        error = "regex search failed: " + onig_message(r, nullptr);
        break;
      }
      auto s = static_cast<std::size_t>(region->beg[0]);
      auto e = static_cast<std::size_t>(region->end[0]);
      // An empty match where the last match ended would repeat forever, so the start moves on by
      // one UTF-8 character, or past the end to stop. For `a*` on "ba", [0,0) is kept and its
      // repeat at 0 skips to 1. Then [1,2) matches, and the empty match at 2 pushes last_end to 3,
      // which ends the loop.
      if (s == e && last_match_end == e) {
        last_end += last_end < text.size() ? uni::char_len(static_cast<unsigned char>(text[last_end])) : 1;
        continue;
      }
      last_end = e;
      last_match_end = e;
      parts.add_match(s, e);
    }
    // The region and match parameters are freed on both exits from the loop, including a search
    // error.
    onig_region_free(region, 1);
    onig_free_match_param(mp);
    if (!error.empty()) return std::unexpected(std::move(error));
  }
  return std::move(parts).finish(text.size());
}

// ---------------------------------------------------------------------------
// Splitting

namespace {

// Appends the parts [first, last) to `pieces` as pieces to keep, joining a
// part to the piece before it (in the order walked) when
// joins(part is a match, the part before was a match).
template <class It, class Joins>
void join_parts(It first, It last, std::vector<MatchPart>& pieces, Joins joins) {
  // previous_match starts false, so the first part is judged as if it followed a non-match. min
  // and max let a piece grow in either direction, which the reversed walk for MergedWithNext
  // needs.
  bool previous_match = false;
  for (It it = first; it != last; ++it) {
    if (joins(it->is_match, previous_match) && !pieces.empty()) {
      pieces.back().begin = std::min(pieces.back().begin, it->begin);
      pieces.back().end = std::max(pieces.back().end, it->end);
    } else {
      pieces.push_back({it->begin, it->end, false});
    }
    previous_match = it->is_match;
  }
}

}  // namespace

void split_into(const NormStr& s, std::vector<MatchPart> parts, SplitBehavior behavior, bool invert,
                std::vector<NormStr>& out) {
  if (invert)
    for (auto& p : parts) p.is_match = !p.is_match;
  std::vector<MatchPart> pieces;  // is_match here means "remove"
  pieces.reserve(parts.size());
  // For "a-b" split at '-': Removed gives "a", "b"; Isolated gives "a", "-", "b";
  // MergedWithPrevious gives "a-", "b"; MergedWithNext gives "a", "-b". Contiguous joins only
  // adjacent matches, so per-digit matches in "a12b" give "a", "12", "b".
  switch (behavior) {
    case SplitBehavior::Removed:
      pieces = std::move(parts);
      break;
    case SplitBehavior::Isolated:
      for (auto& p : parts) pieces.push_back({p.begin, p.end, false});
      break;
    case SplitBehavior::Contiguous:
      join_parts(parts.begin(), parts.end(), pieces, [](bool match, bool previous) { return match == previous; });
      break;
    case SplitBehavior::MergedWithPrevious:
      join_parts(parts.begin(), parts.end(), pieces, [](bool match, bool previous) { return match && !previous; });
      break;
    case SplitBehavior::MergedWithNext:
      join_parts(parts.rbegin(), parts.rend(), pieces, [](bool match, bool previous) { return match && !previous; });
      std::reverse(pieces.begin(), pieces.end());
      break;
  }
  // Only the Removed case keeps is_match set, so only there are matches dropped; pieces without
  // bytes are skipped in every case.
  for (auto& p : pieces) {
    if (p.is_match || p.begin >= p.end) continue;
    out.push_back(s.slice(p.begin, p.end));
  }
}

std::expected<NormStr, std::string> replace_all(const NormStr& s, const Pattern& p, std::string_view content) {
  PRUV_TRY(auto parts, p.find_matches(s.text));
  NormBuilder b(s);
  for (const auto& part : parts) {
    if (!part.is_match) {
      b.copy(part.begin, part.end);
      continue;
    }
    // The content takes the span of the match's last byte, or for an empty match the span of the
    // byte before it. An empty match at byte 0 gets a point at the piece's input start. For
    // example, a match over bytes [3,5) aligns all of content to align[4].
    Span32 a{s.orig_begin, s.orig_begin};
    if (part.end > part.begin)
      a = s.align[part.end - 1];
    else if (part.begin > 0)
      a = s.align[part.begin - 1];
    b.emit_bytes(content, a);
  }
  return b.finish();
}

}  // namespace pruv::tokenizer
