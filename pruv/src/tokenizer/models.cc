// Vocabulary models: WordPiece, BPE and WordLevel.

#include <algorithm>

#include "tokenizer/components.h"

namespace pruv::tokenizer {

// Rounds the slot table up to a power of two of at least 16 that is at least twice `n`, so
// reserving keeps the table at most half full; for example, n = 100 goes 16, 32, 64, 128, 256 and
// stops at 256. It only ever rehashes upward.
void Vocab::reserve(std::size_t n) {
  entries_.reserve(n);
  std::size_t cap = 16;
  while (cap < n * 2) cap <<= 1;
  if (cap > slots_.size()) rehash(cap);
}

// Rebuilds the open-addressing table with linear probing. A slot holds an entry index plus one, so
// 0 always means empty. `mask_` only works as a modulus because every capacity passed in is a
// power of two.
void Vocab::rehash(std::size_t capacity) {
  slots_.assign(capacity, 0);
  mask_ = capacity - 1;
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    std::size_t i = entries_[k].hash & mask_;
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = static_cast<std::uint32_t>(k + 1);
  }
}

// Probing stops at the first empty slot. `add` keeps entries at no more than half the slots, so an
// empty slot is always reached. The stored hash is compared before the text so that most
// mismatches skip the string comparison.
std::optional<std::uint32_t> Vocab::find(std::string_view token) const {
  if (slots_.empty()) return std::nullopt;
  std::size_t h = std::hash<std::string_view>{}(token);
  for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
    std::uint32_t slot = slots_[i];
    if (slot == 0) return std::nullopt;
    const Entry& e = entries_[slot - 1];
    if (e.hash == h && text(e) == token) return e.id;
  }
}

// Tokens are unique by text, but ids are not: two texts may share an id. Token bytes live back to
// back in `arena_`, addressed by 32-bit offset and length, which is why the arena's total size is
// capped.
std::expected<void, std::string> Vocab::add(std::string_view token, std::uint32_t id) {
  if (id > kMaxId) return std::unexpected("token id " + std::to_string(id) + " is too large");
  if (find(token)) return std::unexpected("token `" + std::string(token) + "` appears twice in the vocabulary");
  if (arena_.size() + token.size() > UINT32_MAX) return std::unexpected(std::string("vocabulary is too large"));
  // Grows before inserting so the table stays at most half full; for example, with 16 slots and 8
  // entries, the ninth add gives 18 > 16 and the table doubles to 32.
  if ((entries_.size() + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
  Entry e{std::hash<std::string_view>{}(token), static_cast<std::uint32_t>(arena_.size()),
          static_cast<std::uint32_t>(token.size()), id};
  arena_.append(token);
  auto index = static_cast<std::uint32_t>(entries_.size());
  entries_.push_back(e);
  std::size_t i = e.hash & mask_;
  while (slots_[i] != 0) i = (i + 1) & mask_;
  slots_[i] = index + 1;
  // `by_id_` maps an id to its entry index, with -1 for ids never added. When an id repeats, the
  // first text added for it is kept.
  if (by_id_.size() <= id) by_id_.resize(static_cast<std::size_t>(id) + 1, -1);
  if (by_id_[id] < 0) by_id_[id] = static_cast<std::int32_t>(index);
  return {};
}

void MergeTable::reserve(std::size_t n) {
  std::size_t cap = 16;
  while (cap < n * 2) cap <<= 1;
  if (cap > slots_.size()) grow(cap);
}

// Moves the old slots out and resets `size_`, because `insert` counts the entries back in. Each
// key is split into its high and low 32-bit halves to recover the pair.
void MergeTable::grow(std::size_t capacity) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(capacity, Slot{kEmpty, BpeMerge{0, 0}});
  mask_ = capacity - 1;
  size_ = 0;
  for (const Slot& s : old)
    if (s.key != kEmpty) insert(static_cast<std::uint32_t>(s.key >> 32), static_cast<std::uint32_t>(s.key), s.merge);
}

// When a pair is inserted twice, the first merge is kept and later ones are ignored.
void MergeTable::insert(std::uint32_t left, std::uint32_t right, BpeMerge merge) {
  if ((size_ + 1) * 2 > slots_.size()) grow(slots_.empty() ? 16 : slots_.size() * 2);
  std::uint64_t key = pack(left, right);
  for (std::size_t i = hash(key) & mask_;; i = (i + 1) & mask_) {
    Slot& s = slots_[i];
    if (s.key == key) return;
    if (s.key == kEmpty) {
      s.key = key;
      s.merge = merge;
      ++size_;
      return;
    }
  }
}

const Vocab& model_vocab(const Model& m) {
  // Every model alternative exposes a `vocab` member, so one generic lambda covers them all.
  return std::visit([](const auto& x) -> const Vocab& { return x.vocab; }, m);
}

namespace {

std::string missing_unk(std::string_view unk) {
  return "unknown token `" + std::string(unk) + "` is not in the vocabulary";
}

// Greedy longest-match-first: from `start`, it tries the longest piece and shrinks it one
// character at a time until the vocabulary has it. Every piece after the first is looked up with
// `m.prefix` in front. Offsets are relative to `word`. If any position has no match, or the word
// is too long, a single unknown token covers the whole word.
std::expected<void, std::string> wordpiece(const WordPieceModel& m, std::string_view word, std::vector<Token>& out) {
  auto unk = [&]() -> std::expected<void, std::string> {
    auto id = m.vocab.find(m.unk_token);
    if (!id) return std::unexpected(missing_unk(m.unk_token));
    out.push_back(Token{*id, m.unk_token, 0, word.size()});
    return {};
  };
  std::size_t chars = 0;
  for (std::size_t i = 0; i < word.size(); ++i)
    if ((static_cast<unsigned char>(word[i]) & 0xC0) != 0x80) ++chars;
  if (chars > m.max_input_chars_per_word) return unk();

  std::size_t mark = out.size();
  std::string buf;
  std::size_t start = 0;
  while (start < word.size()) {
    std::size_t end = word.size();
    // Caps the first candidate at `max_piece_bytes`, then backs it off to a character boundary.
    // `word[end]` is in range here because `end` is still short of `word.size()`.
    if (end - start > m.max_piece_bytes) {
      end = start + m.max_piece_bytes;
      while (end > start && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) --end;
    }
    bool found = false;
    while (start < end) {
      std::string_view piece = word.substr(start, end - start);
      std::optional<std::uint32_t> id;
      if (start > 0) {
        buf.assign(m.prefix);
        buf.append(piece);
        id = m.vocab.find(buf);
      } else {
        id = m.vocab.find(piece);
      }
      if (id) {
        out.push_back(Token{*id, start > 0 ? buf : std::string(piece), start, end});
        found = true;
        break;
      }
      // Step back one character.
      --end;
      while (end > start && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) --end;
    }
    if (!found) {
      // Drops the pieces already pushed for this word, so a failed word yields only the unknown
      // token.
      out.resize(mark);
      return unk();
    }
    start = end;
  }
  return {};
}

using Symbol = PieceScratch::Symbol;
using QueuedMerge = PieceScratch::QueuedMerge;

struct QueueOrder {
  // Lowest rank first, then leftmost.
  bool operator()(const QueuedMerge& a, const QueuedMerge& b) const {
    // The std heap functions keep the "largest" element on top, so a higher rank counts as
    // smaller. This puts the lowest rank on top, and the lowest position breaks ties.
    if (a.rank != b.rank) return a.rank > b.rank;
    return a.pos > b.pos;
  }
};

const BpeMerge* find_merge(const BpeModel& m, std::uint32_t a, std::uint32_t b) { return m.merges.find(a, b); }

// Applies the merges, lowest rank first, through a heap of candidate pairs
// (kept in `queue`, whose storage is reused from word to word).
void merge_all(const BpeModel& m, std::vector<Symbol>& sym, std::vector<QueuedMerge>& queue) {
  // The symbols form a doubly linked list through `prev` and `next`. A merge folds the right
  // symbol into the left one and sets the right symbol's `len` to 0. Heap entries are never
  // removed when they go stale; they are checked when popped instead.
  queue.clear();
  auto push = [&](QueuedMerge q) {
    queue.push_back(q);
    std::push_heap(queue.begin(), queue.end(), QueueOrder{});
  };
  for (std::size_t i = 0; i + 1 < sym.size(); ++i)
    if (const BpeMerge* mg = find_merge(m, sym[i].id, sym[i + 1].id))
      queue.push_back({mg->rank, static_cast<std::uint32_t>(i), mg->new_id});
  std::make_heap(queue.begin(), queue.end(), QueueOrder{});

  while (!queue.empty()) {
    std::pop_heap(queue.begin(), queue.end(), QueueOrder{});
    QueuedMerge top = queue.back();
    queue.pop_back();
    Symbol& cur = sym[top.pos];
    // A `len` of 0 means this symbol was absorbed into its left neighbour. No `next` means there
    // is nothing left to pair with.
    if (cur.len == 0 || cur.next < 0) continue;
    auto next_pos = static_cast<std::size_t>(cur.next);
    const Symbol right = sym[next_pos];
    // Skip entries made stale by an earlier merge.
    const BpeMerge* mg = find_merge(m, cur.id, right.id);
    if (mg == nullptr || mg->new_id != top.new_id) continue;

    cur.id = top.new_id;
    cur.len += right.len;
    cur.next = right.next;
    sym[next_pos].len = 0;
    if (right.next >= 0 && static_cast<std::size_t>(right.next) < sym.size())
      sym[static_cast<std::size_t>(right.next)].prev = static_cast<std::int32_t>(top.pos);

    // The merged symbol may now form new pairs with both neighbours, so each possible pair is
    // queued.
    if (cur.prev >= 0) {
      const Symbol& prev = sym[static_cast<std::size_t>(cur.prev)];
      if (const BpeMerge* pm = find_merge(m, prev.id, cur.id))
        push({pm->rank, static_cast<std::uint32_t>(cur.prev), pm->new_id});
    }
    if (cur.next >= 0) {
      const Symbol& nx = sym[static_cast<std::size_t>(cur.next)];
      if (const BpeMerge* nm = find_merge(m, cur.id, nx.id)) push({nm->rank, top.pos, nm->new_id});
    }
  }
}

// Splits a word into its initial symbols: vocabulary characters, byte
// fallback tokens, unknown tokens.
std::expected<void, std::string> initial_symbols(const BpeModel& m, std::string_view word, PieceScratch& scratch) {
  // Each UTF-8 character, clipped at the end of the word, is looked up with the prefix added
  // unless it is first and the suffix added if it is last. A character that is not found falls
  // back to byte tokens, then to the unknown token. With no unknown token set, such a character
  // adds no symbol at all.
  std::vector<Symbol>& sym = scratch.symbols;
  sym.clear();
  auto add = [&](std::uint32_t id, std::size_t len) {
    auto idx = static_cast<std::int32_t>(sym.size());
    sym.push_back(Symbol{id, idx - 1, -1, static_cast<std::uint32_t>(len)});
    if (idx > 0) sym[static_cast<std::size_t>(idx - 1)].next = idx;
  };
  // A pending unknown token (fused with following unknown characters when
  // fuse_unk is set).
  bool has_unk = false;
  std::uint32_t unk_id = 0;
  std::size_t unk_len = 0;
  auto flush_unk = [&] {
    if (has_unk) add(unk_id, unk_len);
    has_unk = false;
  };
  std::string& buf = scratch.buf;
  std::size_t i = 0;
  while (i < word.size()) {
    std::size_t n = uni::char_len(static_cast<unsigned char>(word[i]));
    if (i + n > word.size()) n = word.size() - i;
    bool is_first = i == 0;
    bool is_last = i + n >= word.size();
    buf.clear();
    if (!is_first) buf.append(m.prefix);
    buf.append(word.substr(i, n));
    if (is_last) buf.append(m.suffix);
    std::size_t byte_len = n;
    i += n;

    if (auto id = m.vocab.find(buf)) {
      flush_unk();
      add(*id, byte_len);
      continue;
    }
    if (m.byte_fallback) {
      // Byte fallback applies only when every byte of `buf`, including any prefix and suffix
      // bytes, has a byte token.
      bool all = true;
      for (unsigned char b : buf)
        if (m.byte_ids[b] < 0) {
          all = false;
          break;
        }
      if (all) {
        flush_unk();
        // Each byte token covers one byte; the last takes what is left.
        std::size_t left = byte_len;
        for (std::size_t k = 0; k < buf.size(); ++k) {
          // The lengths always sum to `byte_len`. For example, a two-byte prefix plus a one-byte
          // character gives three byte tokens with lengths 1, 0 and 0.
          std::size_t l = k + 1 == buf.size() ? left : std::min<std::size_t>(1, left);
          left -= l;
          add(static_cast<std::uint32_t>(m.byte_ids[static_cast<unsigned char>(buf[k])]), l);
        }
        continue;
      }
    }
    if (m.unk_token) {
      auto id = m.vocab.find(*m.unk_token);
      if (!id) return std::unexpected(missing_unk(*m.unk_token));
      // With `fuse_unk`, consecutive unknown characters extend one pending unknown symbol. Any
      // known symbol flushes it first, so the output order is kept.
      if (has_unk && m.fuse_unk) {
        unk_len += byte_len;
      } else {
        flush_unk();
        has_unk = true;
        unk_id = *id;
        unk_len = byte_len;
      }
    }
  }
  flush_unk();
  return {};
}

void append_pieces(const BpeModel& m, std::span<const PieceScratch::Piece> pieces, std::vector<Token>& out) {
  // Offsets accumulate from 0, so they are relative to the piece. An id with no text gets an empty
  // value.
  std::size_t pos = 0;
  for (const auto& p : pieces) {
    auto value = m.vocab.token(p.id);
    out.push_back(Token{p.id, value ? std::string(*value) : std::string(), pos, pos + p.len});
    pos += p.len;
  }
}

std::expected<void, std::string> bpe(const BpeModel& m, std::string_view word, PieceScratch& scratch,
                                     std::vector<Token>& out) {
  // An empty word adds no tokens.
  if (word.empty()) return {};
  if (m.ignore_merges) {
    if (auto id = m.vocab.find(word)) {
      out.push_back(Token{*id, std::string(word), 0, word.size()});
      return {};
    }
  }
  // Pieces cached from an earlier identical word are reused, which skips the split and all the
  // merges.
  if (auto known = scratch.find(word)) {
    append_pieces(m, *known, out);
    return {};
  }
  auto r = initial_symbols(m, word, scratch);
  if (!r) return r;
  std::vector<Symbol>& sym = scratch.symbols;
  merge_all(m, sym, scratch.queue);

  std::vector<PieceScratch::Piece>& pieces = scratch.merged;
  pieces.clear();
  // Index 0 is always the head of the list, because merges only absorb right-hand symbols. The
  // walk follows `next` until it reaches -1, and an empty symbol list yields no pieces.
  for (std::size_t k = 0; k < sym.size(); k = sym[k].next < 0 ? sym.size() : static_cast<std::size_t>(sym[k].next))
    pieces.push_back({sym[k].id, sym[k].len});
  append_pieces(m, pieces, out);
  scratch.remember(word, pieces);
  return {};
}

// Looks up the whole word, or else emits the unknown token spanning it; a missing unknown token is
// an error.
std::expected<void, std::string> wordlevel(const WordLevelModel& m, std::string_view word, std::vector<Token>& out) {
  if (auto id = m.vocab.find(word)) {
    out.push_back(Token{*id, std::string(word), 0, word.size()});
    return {};
  }
  auto unk = m.vocab.find(m.unk_token);
  if (!unk) return std::unexpected(missing_unk(m.unk_token));
  out.push_back(Token{*unk, m.unk_token, 0, word.size()});
  return {};
}

}  // namespace

void PieceScratch::remember(std::string_view piece, std::span<const Piece> tokens) {
  // The cache is bounded: long pieces and anything added once it is full are not stored. Each key
  // maps to an offset and a count in the flat `pieces_` vector.
  if (piece.size() > kMaxPieceBytes || cache_.size() >= kMaxPieces) return;
  cache_.emplace(std::string(piece), std::pair{pieces_.size(), tokens.size()});
  pieces_.insert(pieces_.end(), tokens.begin(), tokens.end());
}

// Tokens are appended to `out`, with offsets relative to `piece`. On every error path nothing has
// been appended for this piece.
std::expected<void, std::string> tokenize_piece(const Model& m, std::string_view piece, PieceScratch& scratch,
                                                std::vector<Token>& out) {
  if (auto* wp = std::get_if<WordPieceModel>(&m)) return wordpiece(*wp, piece, out);
  if (auto* bp = std::get_if<BpeModel>(&m)) return bpe(*bp, piece, scratch, out);
  return wordlevel(std::get<WordLevelModel>(m), piece, out);
}

}  // namespace pruv::tokenizer
