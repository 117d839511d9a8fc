// Added-token matching, post-processors and decoders.

#include <algorithm>

#include "tokenizer/components.h"
#include "util/strings.h"
#include "util/try.h"

namespace pruv::tokenizer {

// ---------------------------------------------------------------------------
// Added tokens

void TokenTrie::insert(std::string_view s, std::size_t token_index) {
  // An empty string is never stored, so the trie can never report a zero-length match.
  if (s.empty()) return;
  std::uint32_t node = 0;
  for (unsigned char b : s) {
    // Children are found through one hash map keyed by (parent node << 8) | byte, so a node can
    // have up to 256 children without a table of its own. Example: node 3 and byte 0x62 give key
    // 0x362.
    std::uint64_t key = (static_cast<std::uint64_t>(node) << 8) | b;
    auto it = edges_.find(key);
    if (it == edges_.end()) {
      // The new node's index is the node count taken before the push.
      auto next = static_cast<std::uint32_t>(nodes_.size());
      nodes_.push_back(Node{});
      edges_.emplace(key, next);
      node = next;
    } else {
      node = it->second;
    }
  }
  // The first token with a given content wins.
  if (nodes_[node].token < 0) nodes_[node].token = static_cast<std::int64_t>(token_index);
  // first_ marks the bytes that can start some token, which lets find_all skip other positions
  // without a map lookup.
  first_[static_cast<unsigned char>(s[0])] = true;
}

// Greedy scan, leftmost first. At each position it walks the trie as far as edges exist and keeps
// the deepest node that ends a token. Matches come out in ascending order and never overlap.
// Example: tokens "<s" and "<s>" over "a<s>b": position 1 walks '<', 's', '>', gives the match [1,
// 4), and the scan resumes at 4.
std::vector<TokenTrie::Match> TokenTrie::find_all(std::string_view text) const {
  std::vector<Match> out;
  if (empty()) return out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!first_[static_cast<unsigned char>(text[pos])]) {
      ++pos;
      continue;
    }
    std::uint32_t node = 0;
    std::int64_t best_token = -1;
    std::size_t best_end = 0;
    for (std::size_t i = pos; i < text.size(); ++i) {
      std::uint64_t key = (static_cast<std::uint64_t>(node) << 8) | static_cast<unsigned char>(text[i]);
      auto it = edges_.find(key);
      if (it == edges_.end()) break;
      node = it->second;
      if (nodes_[node].token >= 0) {
        best_token = nodes_[node].token;
        best_end = i + 1;
      }
    }
    if (best_token >= 0) {
      out.push_back(Match{pos, best_end, static_cast<std::size_t>(best_token)});
      pos = best_end;
    } else {
      // With no match the scan moves ahead one byte, so a shorter token starting later can still
      // match.
      ++pos;
    }
  }
  return out;
}

namespace {

// Word characters for the single_word check: underscore, or anything uni::is_alphanumeric accepts.
bool is_word(char32_t c) { return c == '_' || uni::is_alphanumeric(c); }

bool ends_with_word(std::string_view s) {
  if (s.empty()) return false;
  std::size_t k = s.size() - 1;
  while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
  return is_word(uni::next(s, k));
}

bool starts_with_word(std::string_view s) {
  if (s.empty()) return false;
  std::size_t k = 0;
  return is_word(uni::next(s, k));
}

// Start of the white space that ends `s`.
std::size_t trailing_space_start(std::string_view s) {
  // Walks backward one character at a time. Example: "ab  " gives 2, all-whitespace input gives 0,
  // and no trailing space gives s.size().
  std::size_t e = s.size();
  while (e > 0) {
    std::size_t k = e - 1;
    while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    // j is a copy because uni::next advances its index, while k must stay at the character's start
    // to become the new end.
    std::size_t j = k;
    if (!uni::is_whitespace(uni::next(s, j))) break;
    e = k;
  }
  return e;
}

std::size_t leading_space_len(std::string_view s) {
  // Byte length of the leading whitespace. Example: " \tx" gives 2.
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t j = b;
    if (!uni::is_whitespace(uni::next(s, j))) break;
    b = j;
  }
  return b;
}

}  // namespace

// Cuts s, in order, into plain segments and added-token segments. Matches that fail the
// single_word test stay inside plain text. lstrip and rstrip widen a token's segment to take in
// the whitespace beside it.
void split_added(const AddedVocab& added, const TokenTrie& trie, NormStr s, std::vector<Segment>& out) {
  if (trie.empty() || s.empty()) {
    out.push_back(Segment{std::move(s), std::nullopt});
    return;
  }
  const std::string_view text = s.text;
  std::size_t start_offset = 0;
  for (const auto& m : trie.find_all(text)) {
    if (m.begin < start_offset) continue;  // swallowed by the previous token's rstrip
    const AddedToken& tok = added.tokens[m.token_index];
    std::size_t start = m.begin, stop = m.end;
    if (tok.single_word) {
      // The match counts only if it is not joined to a word character on either side. Example: "y"
      // inside "xyz" is skipped.
      bool start_space = start == 0 || !ends_with_word(text.substr(0, start));
      bool stop_space = stop == text.size() || !starts_with_word(text.substr(stop));
      if (!start_space || !stop_space) continue;
    }
    // The clamp at start_offset keeps lstrip from reaching back into the previous token's segment.
    if (tok.lstrip) start = std::max(trailing_space_start(text.substr(0, start)), start_offset);
    // After rstrip widens stop, any later match that begins inside the taken whitespace is skipped
    // by the check above.
    if (tok.rstrip) stop += leading_space_len(text.substr(stop));
    // A plain segment is emitted only for a nonempty gap.
    if (start_offset < start) out.push_back(Segment{s.slice(start_offset, start), std::nullopt});
    out.push_back(Segment{s.slice(start, stop), m.token_index});
    start_offset = stop;
  }
  // Accepted tokens are nonempty, so start_offset stays 0 only when nothing was accepted, and then
  // s is moved whole instead of sliced.
  if (start_offset == 0) {
    out.push_back(Segment{std::move(s), std::nullopt});
  } else if (start_offset < text.size()) {
    out.push_back(Segment{s.slice(start_offset, text.size()), std::nullopt});
  }
}

// ---------------------------------------------------------------------------
// Post-processors

namespace {

// Moves each of src's six parallel vectors onto the end of dst's matching vector.
void append_encoding(Encoding& dst, Encoding&& src) {
  auto move_into = [](auto& d, auto& s) {
    d.insert(d.end(), std::make_move_iterator(s.begin()), std::make_move_iterator(s.end()));
  };
  move_into(dst.ids, src.ids);
  move_into(dst.type_ids, src.type_ids);
  move_into(dst.attention_mask, src.attention_mask);
  move_into(dst.special_tokens_mask, src.special_tokens_mask);
  move_into(dst.tokens, src.tokens);
  move_into(dst.offsets, src.offsets);
}

// A special token gets attention 1, special mask 1 and offsets (0, 0), since it covers no input
// bytes.
void push_special(Encoding& e, std::uint32_t id, const std::string& token, std::uint32_t type_id) {
  e.ids.push_back(id);
  e.type_ids.push_back(type_id);
  e.attention_mask.push_back(1);
  e.special_tokens_mask.push_back(1);
  e.tokens.push_back(token);
  e.offsets.push_back({0, 0});
}

Encoding special_encoding(std::uint32_t id, const std::string& token, std::uint32_t type_id) {
  Encoding e;
  push_special(e, id, token, type_id);
  return e;
}

void set_type_ids(Encoding& e, std::uint32_t type_id) { std::fill(e.type_ids.begin(), e.type_ids.end(), type_id); }

// Moves offsets past the spaces that byte-level tokens carry.
void trim_byte_level_offsets(Encoding& e, bool add_prefix_space) {
  // The character bytes_to_chars gives for byte ' ' is how a space appears inside byte-level
  // tokens; ordinary whitespace counts as a space too.
  const char32_t space_char = bytes_to_chars()[' '];
  auto is_space = [&](char32_t c) { return c == space_char || uni::is_whitespace(c); };
  for (std::size_t i = 0; i < e.size(); ++i) {
    // Spaces (in characters) at the start of the token and at its end.
    const std::string& tok = e.tokens[i];
    std::size_t leading = 0, trailing = 0;
    bool only_spaces = true;
    // leading counts spaces before the first other character; trailing resets at each other
    // character, so it ends as the count after the last one. A token of spaces only has leading
    // equal to trailing equal to its length.
    for (std::size_t k = 0; k < tok.size();) {
      if (is_space(uni::next(tok, k))) {
        ++trailing;
        if (only_spaces) ++leading;
      } else {
        trailing = 0;
        only_spaces = false;
      }
    }
    auto& off = e.offsets[i];
    if (leading > 0) {
      bool is_first = i == 0 || off.first == 0;
      // With add_prefix_space, a single leading space on the first token (index 0 or starting at
      // byte 0) is not trimmed.
      if (is_first && add_prefix_space && leading == 1) leading = 0;
      // The min keeps first no greater than second.
      off.first = std::min(off.first + leading, off.second);
    }
    // The size check avoids unsigned underflow, and the max keeps second no less than first.
    if (trailing > 0 && off.second >= trailing) off.second = std::max(off.second - trailing, off.first);
  }
}

// Applies one post-processor to the list of parts (one or two encodings) and returns a new list
// whose concatenation post_process builds.
std::vector<Encoding> process_one(const PostProcessor& p, std::vector<Encoding> encs, bool add_special) {
  if (auto* t = std::get_if<TemplateProcessor>(&p)) {
    // Without a pair template, the second sequence follows the single one.
    bool pair_fallback = encs.size() >= 2 && t->pair.empty();
    const auto& tmpl = encs.size() >= 2 && !pair_fallback ? t->pair : t->single;
    std::vector<Encoding> out;
    for (const auto& piece : tmpl) {
      if (!piece.special) {
        // piece.second picks the second sequence. Pieces naming a sequence that was not given are
        // dropped.
        std::size_t idx = piece.second ? 1 : 0;
        if (idx >= encs.size()) continue;
        // Copied, not moved, because a template may name the same sequence more than once.
        Encoding e = encs[idx];
        set_type_ids(e, piece.type_id);
        out.push_back(std::move(e));
      } else if (add_special) {
        auto it = t->specials.find(piece.special_id);
        if (it == t->specials.end()) continue;  // checked when loading
        Encoding e;
        for (std::size_t k = 0; k < it->second.ids.size(); ++k)
          push_special(e, it->second.ids[k], it->second.tokens[k], piece.type_id);
        out.push_back(std::move(e));
      }
    }
    if (pair_fallback) out.push_back(std::move(encs[1]));
    return out;
  }
  if (auto* r = std::get_if<RobertaProcessor>(&p)) {
    // Offset trimming and type id 0 apply even when add_special is false.
    for (auto& e : encs) {
      if (r->trim_offsets) trim_byte_level_offsets(e, r->add_prefix_space);
      set_type_ids(e, 0);
    }
    if (!add_special) return encs;
    // Layout is <cls> A <sep>, then <sep> B <sep> for a pair: 2 or 4 added tokens, as
    // added_token_count counts them.
    std::vector<Encoding> out;
    out.push_back(special_encoding(r->cls_id, r->cls_token, 0));
    out.push_back(std::move(encs[0]));
    out.push_back(special_encoding(r->sep_id, r->sep_token, 0));
    if (encs.size() >= 2) {
      out.push_back(special_encoding(r->sep_id, r->sep_token, 0));
      out.push_back(std::move(encs[1]));
      out.push_back(special_encoding(r->sep_id, r->sep_token, 0));
    }
    return out;
  }
  if (auto* b = std::get_if<BertProcessor>(&p)) {
    // Without specials, the encodings are returned unchanged, keeping the type ids encode_raw gave
    // them.
    if (!add_special) return encs;
    std::vector<Encoding> out;
    // Layout is [CLS] A [SEP] with type 0, then B [SEP] with type 1.
    out.push_back(special_encoding(b->cls_id, b->cls_token, 0));
    set_type_ids(encs[0], 0);
    out.push_back(std::move(encs[0]));
    out.push_back(special_encoding(b->sep_id, b->sep_token, 0));
    if (encs.size() >= 2) {
      set_type_ids(encs[1], 1);
      out.push_back(std::move(encs[1]));
      out.push_back(special_encoding(b->sep_id, b->sep_token, 1));
    }
    return out;
  }
  // Any other alternative is read as ByteLevelProcessor; std::get throws std::bad_variant_access
  // if p holds something else.
  const auto& bl = std::get<ByteLevelProcessor>(p);
  if (bl.trim_offsets)
    for (auto& e : encs) trim_byte_level_offsets(e, bl.add_prefix_space);
  return encs;
}

}  // namespace

// Sums over the chain the tokens process_one adds when add_special is set; ByteLevel adds none.
// Template specials whose id is not in specials add nothing, as in process_one.
std::size_t added_token_count(const std::vector<PostProcessor>& post, bool is_pair) {
  std::size_t n = 0;
  for (const auto& p : post) {
    if (auto* t = std::get_if<TemplateProcessor>(&p)) {
      for (const auto& piece : is_pair ? t->pair : t->single) {
        if (!piece.special) continue;
        auto it = t->specials.find(piece.special_id);
        if (it != t->specials.end()) n += it->second.ids.size();
      }
    } else if (std::holds_alternative<RobertaProcessor>(p)) {
      n += is_pair ? 4 : 2;
    } else if (std::holds_alternative<BertProcessor>(p)) {
      n += is_pair ? 3 : 2;
    }
  }
  return n;
}

Encoding post_process(const std::vector<PostProcessor>& post, std::vector<Encoding> encodings,
                      bool add_special_tokens) {
  // Each processor receives the previous one's output list.
  for (const auto& p : post) encodings = process_one(p, std::move(encodings), add_special_tokens);
  // A single part is returned as is, with no concatenation.
  if (encodings.size() == 1) return std::move(encodings[0]);
  std::size_t total = 0;
  for (const auto& e : encodings) total += e.size();
  Encoding out;
  out.ids.reserve(total);
  out.type_ids.reserve(total);
  out.attention_mask.reserve(total);
  out.special_tokens_mask.reserve(total);
  out.tokens.reserve(total);
  out.offsets.reserve(total);
  for (auto& e : encodings) append_encoding(out, std::move(e));
  return out;
}

// ---------------------------------------------------------------------------
// Decoders

namespace {

// Rejoins a space before punctuation and contractions. Example: " do not" becomes " don't" and "
// ." becomes ".".
void wordpiece_cleanup(std::string& s) {
  pruv::replace_all(s, {{" .", "."},
                        {" ?", "?"},
                        {" !", "!"},
                        {" ,", ","},
                        {" ' ", "'"},
                        {" n't", "n't"},
                        {" 'm", "'m"},
                        {" do not", " don't"},
                        {" 's", "'s"},
                        {" 've", "'ve"},
                        {" 're", "'re"}});
}

std::optional<unsigned char> byte_token(std::string_view t) {
  // Accepts only the six-character form "<0xHH>" with hex digits in either case. Example: "<0x41>"
  // gives 65, and "<0x4G>" gives nullopt.
  if (t.size() != 6 || !t.starts_with("<0x") || t[5] != '>') return std::nullopt;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  int hi = hex(t[3]), lo = hex(t[4]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<unsigned char>(hi * 16 + lo);
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t b = i;
    char32_t c = uni::next(s, i);
    // kReplacement from uni::next counts as a decoding failure unless the input holds the
    // three-byte encoding of U+FFFD itself.
    if (c == uni::kReplacement && !(i - b == 3 && s.substr(b, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

std::expected<std::vector<std::string>, std::string> decode_one(const Decoder& d, std::vector<std::string> tokens) {
  // Maps each character back to its byte with char_to_byte; if any character has no byte, the
  // token's own UTF-8 is kept. All bytes are joined before uni::lossy, so a multi-byte character
  // split across tokens is rebuilt.
  if (std::holds_alternative<ByteLevelDecoder>(d)) {
    std::string bytes;
    for (const auto& t : tokens) {
      std::string mapped;
      bool ok = true;
      for (std::size_t k = 0; k < t.size();) {
        int b = char_to_byte(uni::next(t, k));
        if (b < 0) {
          ok = false;
          break;
        }
        mapped.push_back(static_cast<char>(b));
      }
      bytes.append(ok ? mapped : t);
    }
    return std::vector<std::string>{uni::lossy(bytes)};
  }
  if (auto* wp = std::get_if<WordPieceDecoder>(&d)) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      std::string& t = tokens[i];
      // The first token gets neither prefix removal nor a space. Later tokens that start with the
      // prefix join the previous token; the others get a leading space. Example: "un", "##able",
      // "now" become "un", "able", " now".
      if (i != 0) {
        if (!wp->prefix.empty() && t.starts_with(wp->prefix))
          t.erase(0, wp->prefix.size());
        else
          t = " " + t;
      }
      if (wp->cleanup) wordpiece_cleanup(t);
    }
    return tokens;
  }
  if (auto* ms = std::get_if<MetaspaceDecoder>(&d)) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      std::string out;
      const std::string& t = tokens[i];
      for (std::size_t k = 0; k < t.size();) {
        std::size_t b = k;
        char32_t c = uni::next(t, k);
        if (c == ms->replacement) {
          // The replacement character becomes a space, except at the very start of the first token
          // when scheme is not Never, where it is dropped.
          if (i == 0 && b == 0 && ms->scheme != PrependScheme::Never) continue;
          out.push_back(' ');
        } else {
          // Other characters are copied as their original bytes.
          out.append(t, b, k - b);
        }
      }
      tokens[i] = std::move(out);
    }
    return tokens;
  }
  if (auto* rp = std::get_if<ReplaceDecoder>(&d)) {
    for (auto& t : tokens) {
      NormStr s = NormStr::from_input(t);
      // A replacement error stops decoding and is returned from decode_one.
      PRUV_TRY(NormStr r, replace_all(s, rp->pattern, rp->content));
      t = std::move(r.text);
    }
    return tokens;
  }
  if (std::holds_alternative<ByteFallbackDecoder>(d)) {
    // Runs of byte tokens gather in pending. A flush emits the run as one token if it is valid
    // UTF-8, or else one U+FFFD per byte. Example: "<0x41>", "<0x42>" give "AB", and a lone
    // "<0xFF>" gives one replacement character.
    std::vector<std::string> out;
    std::string pending;
    auto flush = [&] {
      if (pending.empty()) return;
      if (valid_utf8(pending)) {
        out.push_back(pending);
      } else {
        for (std::size_t k = 0; k < pending.size(); ++k) out.emplace_back("\xEF\xBF\xBD");
      }
      pending.clear();
    };
    for (auto& t : tokens) {
      if (auto b = byte_token(t)) {
        pending.push_back(static_cast<char>(*b));
      } else {
        flush();
        out.push_back(std::move(t));
      }
    }
    flush();
    return out;
  }
  if (std::holds_alternative<FuseDecoder>(d)) {
    std::string all;
    for (const auto& t : tokens) all += t;
    return std::vector<std::string>{std::move(all)};
  }
  if (auto* st = std::get_if<StripDecoder>(&d)) {
    for (auto& t : tokens) {
      std::vector<std::pair<std::size_t, char32_t>> chars;  // byte offset, char
      // Works on a list of characters so cuts fall on character boundaries. start and stop are
      // counts of content characters to drop from each end.
      for (std::size_t k = 0; k < t.size();) {
        std::size_t b = k;
        chars.emplace_back(b, uni::next(t, k));
      }
      std::size_t start_cut = 0;
      for (std::size_t i = 0; i < std::min(st->start, chars.size()); ++i) {
        if (chars[i].second != st->content) break;
        start_cut = i + 1;
      }
      std::size_t stop_cut = chars.size();
      for (std::size_t i = 0; i < std::min(st->stop, chars.size()); ++i) {
        std::size_t idx = chars.size() - i - 1;
        if (chars[idx].second != st->content) break;
        stop_cut = idx;
      }
      // Overlapping cuts leave nothing. Example: start 1, stop 1 on a token that is just content
      // gives start_cut 1 and stop_cut 0, so the token is cleared.
      if (stop_cut <= start_cut) {
        t.clear();
        continue;
      }
      std::size_t bb = chars[start_cut].first;
      // stop_cut equal to chars.size() means nothing was cut at the end.
      std::size_t be = stop_cut < chars.size() ? chars[stop_cut].first : t.size();
      t = t.substr(bb, be - bb);
    }
    return tokens;
  }
  const auto& bd = std::get<BpeDecoder>(d);
  // Each suffix becomes a space, except in the last token, where it is removed. Example with
  // suffix "</w>": "lo</w>" becomes "lo " and a final "there</w>" becomes "there". std::get throws
  // if d holds any other alternative.
  for (std::size_t i = 0; i < tokens.size(); ++i)
    pruv::replace_all(tokens[i], bd.suffix, i + 1 == tokens.size() ? "" : " ");
  return tokens;
}

}  // namespace

// Each decoder receives the previous one's output. The first error is returned at once.
std::expected<std::vector<std::string>, std::string> decode_chain(const std::vector<Decoder>& decoders,
                                                                  std::vector<std::string> tokens) {
  for (const auto& d : decoders) {
    auto r = decode_one(d, std::move(tokens));
    if (!r) return r;
    tokens = std::move(*r);
  }
  return tokens;
}

}  // namespace pruv::tokenizer
