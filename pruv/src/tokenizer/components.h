#pragma once
// The loaded parts of a tokenizer: normalizers, pre-tokenizers, model,
// post-processors, decoders and the added-token vocabulary.  Sequences are
// flattened when loading, so each stage is a plain list applied in order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tokenizer/normalized.h"
#include "tokenizer/tokenizer.h"
#include "tokenizer/unicode.h"

namespace pruv::tokenizer {

// Message building: each "{}" in `pattern` takes the next argument (strings
// as they are, integers in decimal).
namespace detail {
inline void fmt_arg(std::string& out, std::string_view s) { out.append(s); }
inline void fmt_arg(std::string& out, const std::string& s) { out.append(s); }
inline void fmt_arg(std::string& out, const char* s) { out.append(s); }
template <class T>
requires std::is_integral_v<T>
void fmt_arg(std::string& out, T v) { out.append(std::to_string(v)); }
}  // namespace detail

template <class... Args>
std::string fmt(std::string_view pattern, const Args&... args) {
  std::string out;
  std::size_t pos = 0;
  auto one = [&](const auto& a) {
    std::size_t f = pattern.find("{}", pos);
    if (f == std::string_view::npos) return;
    out.append(pattern.substr(pos, f - pos));
    detail::fmt_arg(out, a);
    pos = f + 2;
  };
  (one(args), ...);
  out.append(pattern.substr(pos));
  return out;
}

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// ---------------------------------------------------------------------------
// Normalizers

struct BertNormalizer {
  bool clean_text = true;
  bool handle_chinese_chars = true;
  bool strip_accents = true;
  bool lowercase = true;
};
struct UnicodeNormalizer {
  uni::Form form = uni::Form::NFC;
};
struct LowercaseNormalizer {};
struct StripAccentsNormalizer {};
struct StripNormalizer {
  bool left = true;
  bool right = true;
};
struct ReplaceNormalizer {
  Pattern pattern;
  std::string content;
};
struct PrependNormalizer {
  std::string prepend;
};
using Normalizer = std::variant<BertNormalizer, UnicodeNormalizer, LowercaseNormalizer, StripAccentsNormalizer,
                                StripNormalizer, ReplaceNormalizer, PrependNormalizer>;

std::expected<NormStr, std::string> normalize(const std::vector<Normalizer>& normalizers, NormStr s);

// ---------------------------------------------------------------------------
// Pre-tokenizers

enum class PrependScheme : std::uint8_t { Always, First, Never };

struct BertPreTokenizer {};
// The split pattern of byte-level pre-tokenizers.
inline constexpr std::string_view kGpt2Pattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";
// The end of kGpt2Pattern's match at `at` when ASCII characters alone decide
// it (most text); 0 when a character outside ASCII takes part.
std::size_t gpt2_ascii_match(std::string_view text, std::size_t at);

struct ByteLevelPreTokenizer {
  bool add_prefix_space = true;
  bool use_regex = true;
  Pattern regex;  // the GPT-2 split pattern when use_regex
};
struct SplitPreTokenizer {
  Pattern pattern;
  SplitBehavior behavior = SplitBehavior::Removed;
  bool invert = false;
};
struct WhitespacePreTokenizer {};
struct WhitespaceSplitPreTokenizer {};
struct MetaspacePreTokenizer {
  char32_t replacement = U'\u2581';
  std::string replacement_utf8 = "\u2581";
  PrependScheme scheme = PrependScheme::Always;
  bool split = true;
};
struct PunctuationPreTokenizer {
  SplitBehavior behavior = SplitBehavior::Isolated;
};
struct DigitsPreTokenizer {
  bool individual_digits = false;
};
struct CharDelimiterPreTokenizer {
  char32_t delimiter = U' ';
};
using PreTokenizer = std::variant<BertPreTokenizer, ByteLevelPreTokenizer, SplitPreTokenizer, WhitespacePreTokenizer,
                                  WhitespaceSplitPreTokenizer, MetaspacePreTokenizer, PunctuationPreTokenizer,
                                  DigitsPreTokenizer, CharDelimiterPreTokenizer>;

std::expected<void, std::string> pre_tokenize(const std::vector<PreTokenizer>& pre, std::vector<NormStr>& pieces);

// The byte-to-character table of byte-level tokenizers and its inverse.
const std::array<char32_t, 256>& bytes_to_chars();
// -1 for characters outside the table.
int char_to_byte(char32_t c);

// ---------------------------------------------------------------------------
// Models

// Token strings and ids: the strings back to back in one buffer and an
// open-addressing index over them, so that a vocabulary of a few hundred
// thousand tokens loads without one allocation per token.
class Vocab {
 public:
  // Fails when the id is out of range or the token is already present.
  std::expected<void, std::string> add(std::string_view token, std::uint32_t id);
  std::optional<std::uint32_t> find(std::string_view token) const;
  // The first token added with this id.
  std::optional<std::string_view> token(std::uint32_t id) const {
    if (id >= by_id_.size() || by_id_[id] < 0) return std::nullopt;
    return text(entries_[static_cast<std::size_t>(by_id_[id])]);
  }
  std::size_t size() const { return entries_.size(); }
  void reserve(std::size_t n);
  template <class F>
  void for_each(F&& f) const {
    for (const auto& e : entries_) f(text(e), e.id);
  }

  // Largest accepted id; guards against absurd allocations (the largest
  // vocabularies in use hold a few hundred thousand tokens).
  static constexpr std::uint32_t kMaxId = (1u << 22) - 1;

 private:
  struct Entry {
    std::size_t hash;
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t id;
  };
  std::string_view text(const Entry& e) const { return std::string_view(arena_).substr(e.offset, e.length); }
  void rehash(std::size_t capacity);

  std::string arena_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // entry index + 1; 0 = empty
  std::size_t mask_ = 0;
  std::vector<std::int32_t> by_id_;  // entry index, -1 = none
};

struct Token {
  std::uint32_t id = 0;
  std::string value;
  std::size_t begin = 0;  // byte offsets into the piece given to the model
  std::size_t end = 0;
};

struct WordPieceModel {
  Vocab vocab;
  std::string unk_token = "[UNK]";
  std::string prefix = "##";
  std::size_t max_input_chars_per_word = 100;
  // Longest vocabulary entry in bytes, not counting the prefix: no longer
  // piece of a word can match, so the search starts there.
  std::size_t max_piece_bytes = 0;
};

struct BpeMerge {
  std::uint32_t rank;
  std::uint32_t new_id;
};

// Merge table keyed by the pair of token ids: open addressing with linear
// probing in one flat array (large models have hundreds of thousands of
// merges, and lookups are the inner loop of BPE).
class MergeTable {
 public:
  void reserve(std::size_t n);
  // Keeps the first entry for a pair.
  void insert(std::uint32_t left, std::uint32_t right, BpeMerge merge);
  const BpeMerge* find(std::uint32_t left, std::uint32_t right) const {
    if (slots_.empty()) return nullptr;
    std::uint64_t key = pack(left, right);
    for (std::size_t i = hash(key) & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.key == key) return &s.merge;
      if (s.key == kEmpty) return nullptr;
    }
  }
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::uint64_t key;
    BpeMerge merge;
  };
  // Ids are at most 22 bits, so no real pair packs to all ones.
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  static std::uint64_t pack(std::uint32_t a, std::uint32_t b) { return (static_cast<std::uint64_t>(a) << 32) | b; }
  static std::size_t hash(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    return static_cast<std::size_t>(k);
  }
  void grow(std::size_t capacity);

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

struct BpeModel {
  Vocab vocab;
  MergeTable merges;
  std::optional<std::string> unk_token;
  std::string prefix;  // continuing_subword_prefix
  std::string suffix;  // end_of_word_suffix
  bool fuse_unk = false;
  bool byte_fallback = false;
  bool ignore_merges = false;
  std::array<std::int64_t, 256> byte_ids{};  // "<0xNN>" ids, -1 when missing
};

struct WordLevelModel {
  Vocab vocab;
  std::string unk_token = "<unk>";
};

using Model = std::variant<WordPieceModel, BpeModel, WordLevelModel>;

const Vocab& model_vocab(const Model& m);

// Working memory of one encode call: buffers reused from piece to piece, and
// the BPE tokens of the pieces already seen in this text (words repeat a lot).
// Each call has its own, so a Tokenizer stays immutable and shareable.
class PieceScratch {
 public:
  struct Symbol {
    std::uint32_t id;
    std::int32_t prev;
    std::int32_t next;
    std::uint32_t len;  // bytes of the piece, 0 once merged away
  };
  struct QueuedMerge {
    std::uint32_t rank;
    std::uint32_t pos;
    std::uint32_t new_id;
  };
  // A token of a remembered piece: its id and how many bytes it covers.
  struct Piece {
    std::uint32_t id;
    std::uint32_t len;
  };

  std::string buf;
  std::vector<Symbol> symbols;
  std::vector<QueuedMerge> queue;  // a heap, see merge_all
  std::vector<Piece> merged;       // the symbols left after merging

  // The remembered tokens of `piece` (possibly none), or nullopt.
  std::optional<std::span<const Piece>> find(std::string_view piece) const {
    auto it = cache_.find(piece);
    if (it == cache_.end()) return std::nullopt;
    return std::span<const Piece>(pieces_).subspan(it->second.first, it->second.second);
  }
  // Remembers the tokens of a short piece, while there is room.
  void remember(std::string_view piece, std::span<const Piece> tokens);

 private:
  static constexpr std::size_t kMaxPieceBytes = 64;
  static constexpr std::size_t kMaxPieces = 16384;
  StringMap<std::pair<std::size_t, std::size_t>> cache_;  // first, count in pieces_
  std::vector<Piece> pieces_;
};

// Appends the tokens of one pre-tokenized piece.
std::expected<void, std::string> tokenize_piece(const Model& m, std::string_view piece, PieceScratch& scratch,
                                                std::vector<Token>& out);

// ---------------------------------------------------------------------------
// Post-processors

struct SpecialTokenDef {
  std::vector<std::uint32_t> ids;
  std::vector<std::string> tokens;
};
struct TemplatePiece {
  bool special = false;
  bool second = false;     // sequence $B
  std::string special_id;  // key into `specials`
  std::uint32_t type_id = 0;
};
struct TemplateProcessor {
  std::vector<TemplatePiece> single;
  std::vector<TemplatePiece> pair;
  StringMap<SpecialTokenDef> specials;
};
struct RobertaProcessor {
  std::string sep_token;
  std::uint32_t sep_id = 0;
  std::string cls_token;
  std::uint32_t cls_id = 0;
  bool trim_offsets = true;
  bool add_prefix_space = true;
};
struct BertProcessor {
  std::string sep_token;
  std::uint32_t sep_id = 0;
  std::string cls_token;
  std::uint32_t cls_id = 0;
};
struct ByteLevelProcessor {
  bool trim_offsets = true;
  bool add_prefix_space = true;
};
using PostProcessor = std::variant<TemplateProcessor, RobertaProcessor, BertProcessor, ByteLevelProcessor>;

std::size_t added_token_count(const std::vector<PostProcessor>& post, bool is_pair);
// Turns the one or two encodings into the final one.
Encoding post_process(const std::vector<PostProcessor>& post, std::vector<Encoding> encodings, bool add_special_tokens);

// ---------------------------------------------------------------------------
// Decoders

struct ByteLevelDecoder {};
struct WordPieceDecoder {
  std::string prefix = "##";
  bool cleanup = true;
};
struct MetaspaceDecoder {
  char32_t replacement = U'\u2581';
  PrependScheme scheme = PrependScheme::Always;
};
struct ReplaceDecoder {
  Pattern pattern;
  std::string content;
};
struct ByteFallbackDecoder {};
struct FuseDecoder {};
struct StripDecoder {
  char32_t content = U' ';
  std::size_t start = 0;
  std::size_t stop = 0;
};
struct BpeDecoder {
  std::string suffix = "</w>";
};
using Decoder = std::variant<ByteLevelDecoder, WordPieceDecoder, MetaspaceDecoder, ReplaceDecoder, ByteFallbackDecoder,
                             FuseDecoder, StripDecoder, BpeDecoder>;

std::expected<std::vector<std::string>, std::string> decode_chain(const std::vector<Decoder>& decoders,
                                                                  std::vector<std::string> tokens);

// ---------------------------------------------------------------------------
// Added tokens

struct AddedToken {
  std::uint32_t id = 0;
  std::string content;
  bool single_word = false;
  bool lstrip = false;
  bool rstrip = false;
  bool normalized = true;
  bool special = false;
};

// Leftmost-longest matching of many literal strings.
class TokenTrie {
 public:
  void insert(std::string_view s, std::size_t token_index);
  bool empty() const { return nodes_.size() <= 1; }
  struct Match {
    std::size_t begin;
    std::size_t end;
    std::size_t token_index;
  };
  // Non-overlapping matches, scanning left to right.
  std::vector<Match> find_all(std::string_view text) const;

 private:
  struct Node {
    std::int64_t token = -1;
  };
  std::vector<Node> nodes_{Node{}};
  std::unordered_map<std::uint64_t, std::uint32_t> edges_;  // (node << 8 | byte) -> node
  std::array<bool, 256> first_{};
};

struct AddedVocab {
  std::vector<AddedToken> tokens;
  StringMap<std::size_t> by_content;
  std::unordered_map<std::uint32_t, std::size_t> by_id;
  TokenTrie raw_trie;         // tokens matched before normalization
  TokenTrie normalized_trie;  // tokens matched in normalized text
};

// A piece of the input after added tokens were split out: either an added
// token (token_index set) or text still to be pre-tokenized.
struct Segment {
  NormStr text;
  std::optional<std::size_t> token_index;
};
void split_added(const AddedVocab& added, const TokenTrie& trie, NormStr s, std::vector<Segment>& out);

// ---------------------------------------------------------------------------

struct TokenizerData {
  std::vector<Normalizer> normalizers;
  std::vector<PreTokenizer> pre_tokenizers;
  Model model;
  std::vector<PostProcessor> post_processors;
  bool has_post_processor = false;
  std::vector<Decoder> decoders;
  bool has_decoder = false;
  AddedVocab added;
  std::optional<TruncationParams> truncation;
  std::optional<PaddingParams> padding;
};

std::expected<TokenizerData, std::string> load_tokenizer_data(std::string_view json);

}  // namespace pruv::tokenizer
