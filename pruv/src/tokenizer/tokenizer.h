#pragma once
// Tokenizer library: reads a `tokenizer.json` description (normalizer,
// pre-tokenizer, model, post-processor, decoder, added tokens, truncation and
// padding) and turns text into token ids and ids back into text.
//
// Supported components
//   normalizers:     BertNormalizer, NFC, NFD, NFKC, NFKD, Lowercase,
//                    StripAccents, Strip, Replace, Prepend, Sequence
//   pre-tokenizers:  BertPreTokenizer, ByteLevel, Split, Whitespace,
//                    WhitespaceSplit, Metaspace, Punctuation, Digits,
//                    CharDelimiterSplit, Sequence
//   models:          WordPiece, BPE (byte fallback, end-of-word suffix,
//                    continuing-subword prefix, ignore_merges), WordLevel
//   post-processors: TemplateProcessing, RobertaProcessing, BertProcessing,
//                    ByteLevel, Sequence
//   decoders:        ByteLevel, WordPiece, Metaspace, Replace, ByteFallback,
//                    Fuse, Strip, BPEDecoder, Sequence
// Any other component type is a load error naming it.
//
// Offsets are byte offsets into the text given to `encode`, end exclusive.
//
// A Tokenizer is immutable once configured: `encode`, `encode_batch` and
// `decode` are const, keep nothing from one call to the next and may be
// called from several threads at once.  Copies share the loaded vocabulary
// and merges.
//
// Error texts carry no prefix: callers wrap them ("load {}: {}",
// "tokenize: {}").

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pruv::tokenizer {

using Offsets = std::pair<std::size_t, std::size_t>;

// The result of encoding one text (or one pair of texts).  All vectors have
// the same length.
struct Encoding {
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> type_ids;
  std::vector<std::uint32_t> attention_mask;       // 1 for tokens, 0 for padding
  std::vector<std::uint32_t> special_tokens_mask;  // 1 for added specials and padding
  std::vector<std::string> tokens;
  std::vector<Offsets> offsets;  // (0, 0) for specials and padding

  std::size_t size() const { return ids.size(); }
};

enum class TruncationStrategy : std::uint8_t { LongestFirst, OnlyFirst, OnlySecond };
enum class Direction : std::uint8_t { Right, Left };

struct TruncationParams {
  std::size_t max_length = 512;  // special tokens included
  TruncationStrategy strategy = TruncationStrategy::LongestFirst;
  std::size_t stride = 0;
  Direction direction = Direction::Right;  // Right: tokens are removed from the end
};

struct PaddingParams {
  // Pad to this many tokens; std::nullopt pads a batch to its longest member.
  std::optional<std::size_t> fixed_length;
  std::size_t pad_to_multiple_of = 0;  // 0 = off
  std::uint32_t pad_id = 0;
  std::uint32_t pad_type_id = 0;
  std::string pad_token = "[PAD]";
  Direction direction = Direction::Right;
};

struct TokenizerData;  // vocabulary, merges, pipeline components

class Tokenizer {
 public:
  // Reads and parses a tokenizer.json file.  Errors: the reason only (the
  // caller adds the path), e.g. "No such file or directory",
  // "unknown normalizer type `Foo`", a JSON error with line and column.
  static std::expected<Tokenizer, std::string> from_file(const std::filesystem::path& path);
  static std::expected<Tokenizer, std::string> from_json(std::string_view json);

  // Encodes one text.  With `add_special_tokens` the post-processor adds its
  // special tokens (e.g. [CLS] ... [SEP]).  Truncation and padding as set.
  std::expected<Encoding, std::string> encode(std::string_view text, bool add_special_tokens) const;
  std::expected<Encoding, std::string> encode_pair(std::string_view first, std::string_view second,
                                                   bool add_special_tokens) const;
  // Encodes every text (possibly on several threads), then pads the batch.
  // Results are in input order; the first failure fails the whole batch.
  std::expected<std::vector<Encoding>, std::string> encode_batch(std::span<const std::string> texts,
                                                                 bool add_special_tokens) const;
  std::expected<std::vector<Encoding>, std::string> encode_batch(std::span<const std::string_view> texts,
                                                                 bool add_special_tokens) const;

  // Ids to text.  Ids that name no token are skipped.
  std::expected<std::string, std::string> decode(std::span<const std::uint32_t> ids, bool skip_special_tokens) const;

  // Truncation: nullopt turns it off.  Fails (and changes nothing) when the
  // stride does not fit into max_length minus the special tokens added.
  std::expected<void, std::string> set_truncation(std::optional<TruncationParams> params);
  // Shorthand: max_length tokens, longest-first, stride 0, cut at the end.
  std::expected<void, std::string> set_truncation(std::size_t max_length) {
    TruncationParams p;
    p.max_length = max_length;
    return set_truncation(p);
  }
  void set_padding(std::optional<PaddingParams> params) { padding_ = std::move(params); }
  const std::optional<TruncationParams>& truncation() const { return truncation_; }
  const std::optional<PaddingParams>& padding() const { return padding_; }

  // Added tokens first, then the model's vocabulary.
  std::optional<std::uint32_t> token_to_id(std::string_view token) const;
  std::optional<std::string> id_to_token(std::uint32_t id) const;
  // Size of the model vocabulary, plus the added tokens that are not in it.
  std::size_t vocab_size(bool with_added_tokens = true) const;
  // Number of tokens the post-processor adds around one text (or a pair).
  std::size_t num_special_tokens_to_add(bool is_pair) const;

 private:
  Tokenizer() = default;
  std::shared_ptr<const TokenizerData> data_;
  std::optional<TruncationParams> truncation_;
  std::optional<PaddingParams> padding_;
};

}  // namespace pruv::tokenizer
