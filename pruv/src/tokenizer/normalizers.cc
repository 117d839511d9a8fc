// Normalizers and pre-tokenizers.

#include <algorithm>

#include "tokenizer/components.h"
#include "util/try.h"

namespace pruv::tokenizer {

namespace {

// Tab, newline and carriage return count as white space here and are excluded from
// bert_is_control, so clean_text turns them into spaces rather than dropping them.
bool bert_is_whitespace(char32_t c) { return c == '\t' || c == '\n' || c == '\r' || uni::is_whitespace(c); }

bool bert_is_control(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\r') return false;
  // In ASCII, only bytes below 0x20 and DEL are controls; beyond ASCII, the uni::is_other category
  // decides.
  if (c < 0x80) return c < 0x20 || c == 0x7F;
  return uni::is_other(c);
}

NormStr lowercase(const NormStr& s) {
  // Text with no uppercase ASCII letter and no byte at or above 0x80 is returned unchanged without
  // being rebuilt.
  bool ascii_lower = std::none_of(s.text.begin(), s.text.end(), [](char ch) {
    auto u = static_cast<unsigned char>(ch);
    return u >= 0x80 || (u >= 'A' && u <= 'Z');
  });
  if (ascii_lower) return s;
  std::string buf;
  return transform_chars(s, [&](char32_t c, Span32 a, NormBuilder& b) {
    // One buffer is reused for every character. Each byte of a character's lowercase form, which
    // may be several characters, takes that character's span.
    buf.clear();
    uni::append_lowercase(buf, c);
    b.emit_bytes(buf, a);
  });
}

NormStr unicode_normalize(uni::Form form, const NormStr& s) {
  // Cuts the text into segments, each starting at a character with a boundary before it or at the
  // text start, and normalizes one segment at a time. Segments that do not change are copied with
  // their original alignment.
  if (uni::is_normalized(form, s.text)) return s;
  NormBuilder b(s);
  const std::string& t = s.text;
  std::size_t i = 0;
  while (i < t.size()) {
    std::size_t seg_begin = i;
    uni::next(t, i);
    while (i < t.size()) {
      std::size_t j = i;
      char32_t c = uni::next(t, j);
      if (uni::has_boundary_before(form, c)) break;
      i = j;
    }
    std::string_view seg = std::string_view(t).substr(seg_begin, i - seg_begin);
    if (seg.size() == 1) {  // a lone ASCII character is stable in every form
      b.copy(seg_begin, i);
      continue;
    }
    std::string out = uni::normalize(form, seg);
    if (out == seg) {
      b.copy(seg_begin, i);
      continue;
    }
    // Characters of the segment, to align output characters one to one when
    // the count is unchanged, else all to the whole segment.
    std::vector<Span32> in_spans;
    for (std::size_t k = seg_begin; k < i;) {
      in_spans.push_back(s.align[k]);
      k += uni::char_len(static_cast<unsigned char>(t[k]));
    }
    std::vector<char32_t> out_chars;
    for (std::size_t k = 0; k < out.size();) out_chars.push_back(uni::next(out, k));
    // whole is the union of the segment's spans. Under NFC, "e" plus a combining acute becomes one
    // character from two, so it takes the union; a segment whose character count is unchanged
    // keeps per-character spans.
    Span32 whole{in_spans.front().begin, in_spans.front().end};
    for (const auto& sp : in_spans) {
      whole.begin = std::min(whole.begin, sp.begin);
      whole.end = std::max(whole.end, sp.end);
    }
    for (std::size_t k = 0; k < out_chars.size(); ++k)
      b.emit(out_chars[k], out_chars.size() == in_spans.size() ? in_spans[k] : whole);
  }
  return b.finish();
}

NormStr strip_accents(const NormStr& s) {
  // Decomposing first turns accents into separate nonspacing marks, which the transform then
  // drops.
  NormStr d = unicode_normalize(uni::Form::NFD, s);
  return transform_chars(d, [](char32_t c, Span32 a, NormBuilder& b) {
    if (!uni::is_mark_nonspacing(c)) b.emit(c, a);
  });
}

// Leading white space is skipped one character at a time. Trailing white space is found by
// stepping back over UTF-8 continuation bytes (10xxxxxx) to the start of the last character.
NormStr strip(const NormStr& s, bool left, bool right) {
  std::size_t b = 0, e = s.text.size();
  if (left) {
    while (b < e) {
      std::size_t j = b;
      if (!uni::is_whitespace(uni::next(s.text, j))) break;
      b = j;
    }
  }
  if (right) {
    while (e > b) {
      std::size_t k = e - 1;
      while (k > b && (static_cast<unsigned char>(s.text[k]) & 0xC0) == 0x80) --k;
      std::size_t j = k;
      if (!uni::is_whitespace(uni::next(s.text, j))) break;
      e = k;
    }
  }
  if (b == 0 && e == s.text.size()) return s;
  NormStr r = s.slice(b, e);
  // A piece that was all white space keeps the input range of the whole piece instead of the point
  // that slice would give it.
  if (r.empty()) {
    r.orig_begin = s.orig_begin;
    r.orig_end = s.orig_end;
  }
  return r;
}

NormStr prepend(const NormStr& s, std::string_view what) {
  // Empty text stays empty, so no prefix is added without text; the prefix takes the span of the
  // first byte.
  if (s.empty()) return s;
  NormBuilder b(s);
  b.emit_bytes(what, s.align[0]);
  b.copy(0, s.text.size());
  return b.finish();
}

NormStr bert_normalize(const BertNormalizer& n, NormStr s) {
  // The steps run in a fixed order: cleaning, CJK spacing, accent stripping, then lowercasing.
  // Cleaning drops NUL, U+FFFD and controls, and turns white space into a plain space.
  if (n.clean_text) {
    s = transform_chars(s, [](char32_t c, Span32 a, NormBuilder& b) {
      if (c == 0 || c == uni::kReplacement || bert_is_control(c)) return;
      b.emit(bert_is_whitespace(c) ? U' ' : c, a);
    });
  }
  if (n.handle_chinese_chars) {
    s = transform_chars(s, [](char32_t c, Span32 a, NormBuilder& b) {
      // Each CJK character gets a space on each side, all three aligned to it, so later
      // white-space splitting isolates it.
      if (uni::is_cjk(c)) {
        b.emit(U' ', a);
        b.emit(c, a);
        b.emit(U' ', a);
      } else {
        b.emit(c, a);
      }
    });
  }
  if (n.strip_accents) s = strip_accents(s);
  if (n.lowercase) s = lowercase(s);
  return s;
}

}  // namespace

// Each normalizer takes the output of the one before. A failing replacement ends the call with its
// error.
std::expected<NormStr, std::string> normalize(const std::vector<Normalizer>& normalizers, NormStr s) {
  for (const auto& n : normalizers) {
    if (auto* bn = std::get_if<BertNormalizer>(&n)) {
      s = bert_normalize(*bn, std::move(s));
    } else if (auto* un = std::get_if<UnicodeNormalizer>(&n)) {
      s = unicode_normalize(un->form, s);
    } else if (std::holds_alternative<LowercaseNormalizer>(n)) {
      s = lowercase(s);
    } else if (std::holds_alternative<StripAccentsNormalizer>(n)) {
      // Only combining marks are removed; descriptions decompose the text
      // first (NFD or NFKD before this step).
      s = transform_chars(s, [](char32_t c, Span32 a, NormBuilder& b) {
        if (!uni::is_mark_nonspacing(c)) b.emit(c, a);
      });
    } else if (auto* st = std::get_if<StripNormalizer>(&n)) {
      s = strip(s, st->left, st->right);
    } else if (auto* rp = std::get_if<ReplaceNormalizer>(&n)) {
      PRUV_TRY(s, replace_all(s, rp->pattern, rp->content));
    } else if (auto* pp = std::get_if<PrependNormalizer>(&n)) {
      s = prepend(s, pp->prepend);
    }
  }
  return s;
}

// ---------------------------------------------------------------------------
// Pre-tokenizers

const std::array<char32_t, 256>& bytes_to_chars() {
  // Bytes in the three ranges below map to the character of the same value. Every other byte, in
  // ascending order, maps to the next value from 256 up. That gives 94 + 12 + 82 = 188 direct
  // bytes and 68 others, so values reach 323.
  static const std::array<char32_t, 256> table = [] {
    std::array<char32_t, 256> t{};
    std::array<bool, 256> direct{};
    for (int b = '!'; b <= '~'; ++b) direct[b] = true;
    for (int b = 0xA1; b <= 0xAC; ++b) direct[b] = true;
    for (int b = 0xAE; b <= 0xFF; ++b) direct[b] = true;
    char32_t n = 0;
    for (int b = 0; b < 256; ++b) t[b] = direct[b] ? static_cast<char32_t>(b) : 256 + n++;
    return t;
  }();
  return table;
}

int char_to_byte(char32_t c) {
  // Sized 324 to index every value bytes_to_chars produces; characters outside the table give -1.
  static const std::array<std::int16_t, 324> inverse = [] {
    std::array<std::int16_t, 324> inv{};
    inv.fill(-1);
    const auto& t = bytes_to_chars();
    for (int b = 0; b < 256; ++b) inv[t[b]] = static_cast<std::int16_t>(b);
    return inv;
  }();
  return c < inverse.size() ? inverse[c] : -1;
}

namespace {

bool bert_is_punctuation(char32_t c) { return uni::is_ascii_punctuation(c) || uni::is_punctuation(c); }

// Every character for which pred holds becomes a match, and split_into then applies behavior.
void split_chars(const NormStr& s, SplitBehavior behavior, bool (*pred)(char32_t), std::vector<NormStr>& out) {
  split_into(s, find_char_matches(s.text, pred), behavior, false, out);
}

// `\w+|[^\w\s]+`: runs of word characters and runs of other non-space
// characters; white space separates.
void whitespace_split_words(const NormStr& s, std::vector<NormStr>& out) {
  // Tracks the class of the current run. A change of class ends the run, which is emitted unless
  // it was white space.
  enum Cls { Space, Word, Other };
  std::size_t i = 0, run_begin = 0;
  Cls run = Space;
  while (i < s.text.size()) {
    std::size_t b = i;
    char32_t c = uni::next(s.text, i);
    Cls k = uni::is_word_char(c) ? Word : uni::is_whitespace(c) ? Space : Other;
    if (k != run) {
      if (run != Space && b > run_begin) out.push_back(s.slice(run_begin, b));
      run = k;
      run_begin = b;
    }
  }
  // Flushes the final run, which the loop never closes.
  if (run != Space && s.text.size() > run_begin) out.push_back(s.slice(run_begin, s.text.size()));
}

// The bytes [b, e) of `s` as byte-level characters, each byte's character
// aligned to the input character the byte belongs to.
NormStr byte_level_map(const NormStr& s, std::size_t b, std::size_t e) {
  const auto& table = bytes_to_chars();
  NormBuilder out(s, e - b);
  std::size_t i = b;
  while (i < e) {
    Span32 a = s.align[i];
    // Every byte of a multi-byte character is emitted with the span of its first byte, and the i +
    // k < e check stops output at e.
    std::size_t n = uni::char_len(static_cast<unsigned char>(s.text[i]));
    for (std::size_t k = 0; k < n && i + k < e; ++k) out.emit(table[static_cast<unsigned char>(s.text[i + k])], a);
    i += n;
  }
  auto range = s.original_range(b, e);
  return out.finish(range.first, range.second);
}

}  // namespace

namespace {

enum class AsciiClass : std::uint8_t { Letter, Number, Space, Other, Unknown };

// The class of text[i] for kGpt2Pattern (\p{L}, \p{N}, \s, the rest);
// Unknown past the end and outside ASCII.
AsciiClass ascii_class(std::string_view text, std::size_t i) {
  if (i >= text.size()) return AsciiClass::Unknown;
  auto c = static_cast<unsigned char>(text[i]);
  if (c >= 0x80) return AsciiClass::Unknown;
  // OR-ing 0x20 folds uppercase ASCII letters to lowercase, so one range test covers both cases.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return AsciiClass::Letter;
  if (c >= '0' && c <= '9') return AsciiClass::Number;
  if (c == ' ' || (c >= '\t' && c <= '\r')) return AsciiClass::Space;
  return AsciiClass::Other;
}

// The end of the run of `cls` characters from `i`, or 0 when the run meets a
// character outside ASCII (which might continue it).
std::size_t ascii_run(std::string_view text, std::size_t i, AsciiClass cls) {
  while (i < text.size()) {
    AsciiClass k = ascii_class(text, i);
    // A character outside ASCII might continue the run, so 0 hands the position back to the regex.
    if (k == AsciiClass::Unknown) return 0;
    if (k != cls) break;
    ++i;
  }
  return i;
}

}  // namespace

// On ASCII text, returns the end of the match it finds at `at`, or 0 to leave the position to the
// regex. The function returns 0 when the class at `at`, or a character its rules look at next,
// lies outside ASCII.
std::size_t gpt2_ascii_match(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const char c = text[at];
  // 's|'t|'re|'ve|'m|'ll|'d
  if (c == '\'' && at + 1 < text.size()) {
    char d = text[at + 1];
    if (d == 's' || d == 't' || d == 'm' || d == 'd') return at + 2;
    if (at + 2 < text.size()) {
      std::string_view two = text.substr(at + 1, 2);
      if (two == "re" || two == "ve" || two == "ll") return at + 3;
    }
  }
  AsciiClass first = ascii_class(text, at);
  if (first == AsciiClass::Unknown) return 0;
  if (first != AsciiClass::Space) return ascii_run(text, at, first);  // \p{L}+, \p{N}+, [^...]+
  // Only a plain space can lead a letter, digit or symbol run; other white space falls through to
  // the white-space rules.
  if (c == ' ' && at + 1 < text.size()) {
    // " ?\p{L}+", " ?\p{N}+", " ?[^\s\p{L}\p{N}]+" with the space.
    AsciiClass next = ascii_class(text, at + 1);
    if (next == AsciiClass::Unknown) return 0;
    if (next != AsciiClass::Space) return ascii_run(text, at + 1, next);
  }
  // \s+(?!\S) takes the white space up to the end of the text, or all but
  // its last character before a non-space; \s+ the lone space left.
  std::size_t end = ascii_run(text, at, AsciiClass::Space);
  if (end == 0) return 0;
  if (end == text.size()) return end;
  if (ascii_class(text, end) == AsciiClass::Unknown) return 0;
  // For "a   b" at 1, the spaces end at 4, so [1,3) is returned, and at 3 the last space joins "b"
  // as " b". A run of one character is returned whole, since dropping its last character would
  // leave nothing.
  return end - 1 > at ? end - 1 : end;
}

namespace {

NormStr replace_char(const NormStr& s, char32_t from, std::string_view to) {
  // If `from` is ASCII and its byte never occurs in the text, there is nothing to replace.
  if (from < 0x80 && s.text.find(static_cast<char>(from)) == std::string::npos) return s;
  return transform_chars(s, [&](char32_t c, Span32 a, NormBuilder& b) {
    if (c == from)
      b.emit_bytes(to, a);
    else
      b.emit(c, a);
  });
}

// Runs one pre-tokenizer over every piece and replaces the list with all resulting pieces, in
// order.
std::expected<void, std::string> apply_one(const PreTokenizer& p, std::vector<NormStr>& pieces) {
  std::vector<NormStr> out;
  out.reserve(pieces.size());
  for (auto& s : pieces) {
    if (std::holds_alternative<BertPreTokenizer>(p)) {
      std::vector<NormStr> words;
      // Splits on white space, dropping it, then isolates each punctuation character within every
      // word.
      split_chars(s, SplitBehavior::Removed, bert_is_whitespace, words);
      for (auto& w : words) split_chars(w, SplitBehavior::Isolated, bert_is_punctuation, out);
    } else if (auto* bl = std::get_if<ByteLevelPreTokenizer>(&p)) {
      NormStr t = (bl->add_prefix_space && !s.text.starts_with(' ')) ? prepend(s, " ") : std::move(s);
      if (bl->use_regex) {
        // Each part, matched or not, is a piece (an isolated split).
        PRUV_TRY(auto parts, bl->regex.find_matches(t.text, gpt2_ascii_match));
        for (const auto& part : parts)
          if (part.begin < part.end) out.push_back(byte_level_map(t, part.begin, part.end));
      } else if (!t.empty()) {
        // Without the regex, the whole piece becomes one byte-level piece that keeps t's recorded
        // input range.
        NormStr mapped = byte_level_map(t, 0, t.text.size());
        mapped.orig_begin = t.orig_begin;
        mapped.orig_end = t.orig_end;
        out.push_back(std::move(mapped));
      }
    } else if (auto* sp = std::get_if<SplitPreTokenizer>(&p)) {
      PRUV_TRY(auto parts, sp->pattern.find_matches(s.text));
      split_into(s, std::move(parts), sp->behavior, sp->invert, out);
    } else if (std::holds_alternative<WhitespacePreTokenizer>(p)) {
      whitespace_split_words(s, out);
    } else if (std::holds_alternative<WhitespaceSplitPreTokenizer>(p)) {
      split_chars(s, SplitBehavior::Removed, uni::is_whitespace, out);
    } else if (auto* ms = std::get_if<MetaspacePreTokenizer>(&p)) {
      NormStr t = replace_char(s, U' ', ms->replacement_utf8);
      bool starts = !t.empty() && [&] {
        std::size_t k = 0;
        return uni::next(t.text, k) == ms->replacement;
      }();
      // The replacement is prepended only when the text does not already start with it, and the
      // scheme is Always, or First for a piece starting at input offset 0.
      bool add =
          !starts && (ms->scheme == PrependScheme::Always || (ms->scheme == PrependScheme::First && t.orig_begin == 0));
      if (add) t = prepend(t, ms->replacement_utf8);
      if (ms->split) {
        char32_t r = ms->replacement;
        // Each replacement character opens a new piece: with R as the replacement, "RaRb" splits
        // into "Ra" and "Rb".
        split_into(t, find_char_matches(t.text, [r](char32_t c) { return c == r; }), SplitBehavior::MergedWithNext,
                   false, out);
      } else if (!t.empty()) {
        out.push_back(std::move(t));
      }
    } else if (auto* pu = std::get_if<PunctuationPreTokenizer>(&p)) {
      split_chars(s, pu->behavior, bert_is_punctuation, out);
    } else if (auto* dg = std::get_if<DigitsPreTokenizer>(&p)) {
      // Digits are split off one by one, or as runs of consecutive digits.
      split_chars(
          s, dg->individual_digits ? SplitBehavior::Isolated : SplitBehavior::Contiguous,
          [](char32_t c) { return c >= '0' && c <= '9'; }, out);
    } else if (auto* cd = std::get_if<CharDelimiterPreTokenizer>(&p)) {
      char32_t d = cd->delimiter;
      split_into(s, find_char_matches(s.text, [d](char32_t c) { return c == d; }), SplitBehavior::Removed, false, out);
    }
  }
  pieces = std::move(out);
  return {};
}

}  // namespace

// Applies the pre-tokenizers in order over the whole piece list; the first error stops the loop
// and is returned.
std::expected<void, std::string> pre_tokenize(const std::vector<PreTokenizer>& pre, std::vector<NormStr>& pieces) {
  for (const auto& p : pre) {
    auto r = apply_one(p, pieces);
    if (!r) return r;
  }
  return {};
}

}  // namespace pruv::tokenizer
