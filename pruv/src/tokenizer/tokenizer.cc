/*
 * Loads a tokenizer description into a TokenizerData that is shared read-only through a
 * shared_ptr, and runs the encode and decode pipelines over it. encode_raw matches added tokens in
 * the raw text, normalizes the remaining text, matches added tokens again, pre-tokenizes and runs
 * the model, mapping each token's offsets back to input bytes. finish then truncates, leaving room
 * for the post-processor's tokens, post-processes and pads. Batches run encode per text, possibly
 * on several threads, then pad together. Public entry points run inside catching, so exceptions
 * come back as error strings.
 */
#include "tokenizer/tokenizer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <type_traits>

#include "platform/files.h"
#include "tokenizer/components.h"
#include "util/try.h"

namespace pruv::tokenizer {

namespace {

// Caps file reads at 1 GiB, the limit the TooLarge message below names.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;
// Alignments are stored as 32-bit offsets.
constexpr std::size_t kMaxTextBytes = std::size_t{1} << 31;

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  auto data = files::read_file(path, kMaxFileBytes);
  if (data) return std::move(*data);
  // Only the TooLarge kind gets a fixed message; every other read error keeps the text from
  // files::read_file.
  if (data.error().kind == files::ReadError::Kind::TooLarge)
    return std::unexpected(std::string("file is larger than 1 GiB"));
  return std::unexpected(std::move(data.error().text));
}

// Right keeps the first max_len entries and Left keeps the last ones. All six vectors are cut
// alike so they stay aligned. Example: size 10, max_len 4, Left erases the first 6.
void truncate_encoding(Encoding& e, std::size_t max_len, Direction dir) {
  if (e.size() <= max_len) return;
  auto cut = [&](auto& v) {
    if (dir == Direction::Right)
      v.resize(max_len);
    else
      v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() - max_len));
  };
  cut(e.ids);
  cut(e.type_ids);
  cut(e.attention_mask);
  cut(e.special_tokens_mask);
  cut(e.tokens);
  cut(e.offsets);
}

// max_len here is the budget for content tokens; finish has already taken off what the
// post-processor will add.
std::expected<void, std::string> truncate_encodings(Encoding& first, Encoding* second, const TruncationParams& p,
                                                    std::size_t max_len) {
  // A zero budget empties both sequences whatever the strategy, so OnlySecond without a second
  // sequence does not fail here.
  if (max_len == 0) {
    first = Encoding{};
    if (second != nullptr) *second = Encoding{};
    return {};
  }
  std::size_t total = first.size() + (second != nullptr ? second->size() : 0);
  // With a pair, the shorter sequence keeps up to half the budget and the longer one takes the
  // rest. Example: n1=10, n2=3, max_len 8 gives keep_short 3 and keep_long 5, so first keeps 5 and
  // second keeps 3. With n1=n2=6 and max_len 7, first keeps 4 and second keeps 3.
  if (p.strategy == TruncationStrategy::LongestFirst) {
    if (second == nullptr) {
      truncate_encoding(first, max_len, p.direction);
      return {};
    }
    if (total <= max_len) return {};
    std::size_t n1 = first.size(), n2 = second->size();
    bool swap = n1 < n2;
    std::size_t longer = swap ? n2 : n1, shorter = swap ? n1 : n2;
    std::size_t keep_short = std::min(shorter, max_len / 2);
    std::size_t keep_long = std::min(longer, max_len - keep_short);
    truncate_encoding(first, swap ? keep_short : keep_long, p.direction);
    truncate_encoding(*second, swap ? keep_long : keep_short, p.direction);
    return {};
  }
  // OnlyFirst and OnlySecond remove the whole excess from one sequence. Example: first 5, second
  // 10, max_len 12, OnlyFirst gives to_remove 3, so first keeps 2.
  if (total <= max_len) return {};
  Encoding* target = &first;
  if (p.strategy == TruncationStrategy::OnlySecond) {
    if (second == nullptr) return std::unexpected(std::string("truncation: second sequence not provided"));
    target = second;
  }
  std::size_t to_remove = total - max_len;
  // Removing every token of the target also fails, so a truncated sequence always keeps at least
  // one token.
  if (target->size() <= to_remove)
    return std::unexpected(
        std::string("truncation: sequence to truncate is too short to respect the provided max_length"));
  truncate_encoding(*target, target->size() - to_remove, p.direction);
  return {};
}

// Padding entries get attention 0, special mask 1 and offsets (0, 0). Left direction inserts them
// before the content.
void pad_encoding(Encoding& e, std::size_t target, const PaddingParams& p) {
  if (e.size() >= target) return;
  std::size_t n = target - e.size();
  auto pad = [&](auto& v, const auto& value) {
    if (p.direction == Direction::Right)
      v.insert(v.end(), n, value);
    else
      v.insert(v.begin(), n, value);
  };
  pad(e.ids, p.pad_id);
  pad(e.type_ids, p.pad_type_id);
  pad(e.attention_mask, std::uint32_t{0});
  pad(e.special_tokens_mask, std::uint32_t{1});
  pad(e.tokens, p.pad_token);
  pad(e.offsets, Offsets{0, 0});
}

// The target comes from fixed_length or from the longest encoding, then is rounded up. Example:
// longest 13 and pad_to_multiple_of 8 give 16. An encoding already longer than the target is left
// as is.
void pad_encodings(std::span<Encoding> encs, const PaddingParams& p) {
  if (encs.empty()) return;
  std::size_t target = 0;
  if (p.fixed_length) {
    target = *p.fixed_length;
  } else {
    for (const auto& e : encs) target = std::max(target, e.size());
  }
  if (p.pad_to_multiple_of > 0 && target % p.pad_to_multiple_of != 0)
    target += p.pad_to_multiple_of - target % p.pad_to_multiple_of;
  for (auto& e : encs) pad_encoding(e, target, p);
}

// Runs f(i) for i in [0, n), on a few threads when the batch is large enough.
template <class F>
void parallel_for(std::size_t n, std::size_t total_bytes, F&& f) {
  // hardware_concurrency may report 0, hence the floor of 1. At most 8 threads are used, and never
  // more than n.
  std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
  std::size_t k = std::min<std::size_t>({hw, n, 8});
  // Small batches (fewer than 8 items and under 32 KiB of text in total) run inline on the
  // caller's thread.
  if (k <= 1 || (n < 8 && total_bytes < 32 * 1024)) {
    for (std::size_t i = 0; i < n; ++i) f(i);
    return;
  }
  // Workers claim indices from the shared counter, so each i runs exactly once. f must tolerate
  // concurrent calls for different i.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) f(i);
  };
  std::vector<std::thread> threads;
  // Failing to start a thread only lowers the thread count. Threads already started are joined
  // below.
  try {
    for (std::size_t t = 1; t < k; ++t) threads.emplace_back(work);
  } catch (...) {
    // Fewer threads than hoped; the remaining work runs below.
  }
  // The calling thread works too, so every index is done even if no extra thread started.
  work();
  for (auto& t : threads) t.join();
}

// Runs `body`, which gives a std::expected with a std::string error; an
// exception it throws becomes that error: "out of memory", or
// "internal error: <what>".
template <class F>
std::invoke_result_t<F> catching(F body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("internal error: ") + e.what());
  }
}

}  // namespace

std::expected<Tokenizer, std::string> Tokenizer::from_file(const std::filesystem::path& path) {
  // A read failure is returned as is; otherwise the text is parsed by from_json.
  PRUV_TRY(std::string text, read_file(path));
  return from_json(text);
}

std::expected<Tokenizer, std::string> Tokenizer::from_json(std::string_view json) {
  // Parsing runs inside catching, so an exception while loading becomes an error string.
  std::expected<TokenizerData, std::string> d = catching([&] { return load_tokenizer_data(json); });
  if (!d) return std::unexpected(std::move(d.error()));
  Tokenizer t;
  // Truncation and padding are per object, so setting them on one copy leaves the others alone,
  // while data_ is shared.
  t.truncation_ = d->truncation;
  t.padding_ = d->padding;
  t.data_ = std::make_shared<const TokenizerData>(std::move(*d));
  return t;
}

namespace {

// Encodes one text without special tokens, truncation or padding.  The
// model's tokens go into the encoding piece by piece, their offsets mapped
// to the input on the way.
std::expected<Encoding, std::string> encode_raw(const TokenizerData& d, std::string_view text, std::uint32_t type_id) {
  // Rejects texts of 2 GiB or more, since offsets must fit 32 bits.
  if (text.size() >= kMaxTextBytes) return std::unexpected(std::string("text is too long"));
  Encoding enc;
  // Reserves about one token per three bytes plus slack. This is only a capacity hint.
  std::size_t expected_tokens = text.size() / 3 + 8;
  enc.ids.reserve(expected_tokens);
  enc.tokens.reserve(expected_tokens);
  enc.offsets.reserve(expected_tokens);
  auto append = [&](std::uint32_t id, std::string value, std::size_t b, std::size_t e) {
    enc.ids.push_back(id);
    enc.tokens.push_back(std::move(value));
    enc.offsets.emplace_back(b, e);
  };
  std::vector<Segment> outer;
  // The first pass matches added tokens in the raw input. Their segments skip normalization,
  // pre-tokenization and the model.
  split_added(d.added, d.added.raw_trie, NormStr::from_input(text), outer);
  std::vector<Segment> inner;
  std::vector<NormStr> pieces;
  std::vector<Token> piece_tokens;
  PieceScratch scratch;
  auto push_added = [&](const Segment& s) {
    const AddedToken& tok = d.added.tokens[*s.token_index];
    // The token text is the whole segment, including any whitespace swallowed by lstrip or rstrip,
    // and its offsets are mapped back to the input.
    auto [b, e] = s.text.original_range(0, s.text.text.size());
    append(tok.id, s.text.text, b, e);
  };
  for (auto& seg : outer) {
    if (seg.token_index) {
      push_added(seg);
      continue;
    }
    // Only plain segments are normalized. normalized_trie then finds added tokens that match the
    // normalized text.
    PRUV_TRY(NormStr n, normalize(d.normalizers, std::move(seg.text)));
    inner.clear();
    split_added(d.added, d.added.normalized_trie, std::move(n), inner);
    for (auto& s : inner) {
      if (s.token_index) {
        push_added(s);
        continue;
      }
      pieces.clear();
      pieces.push_back(std::move(s.text));
      // pre_tokenize replaces the single piece with its splits in place.
      PRUV_TRY_VOID(pre_tokenize(d.pre_tokenizers, pieces));
      for (const auto& piece : pieces) {
        piece_tokens.clear();
        // scratch is reused across pieces. Token begin and end are positions in the piece's text,
        // mapped to input bytes through original_range.
        PRUV_TRY_VOID(tokenize_piece(d.model, piece.text, scratch, piece_tokens));
        for (auto& t : piece_tokens) {
          auto [b, e] = piece.original_range(t.begin, t.end);
          append(t.id, std::move(t.value), b, e);
        }
      }
    }
  }
  // These masks are filled once all tokens are known. Every token here, added ones included, gets
  // special mask 0; only the post-processor's tokens get 1.
  std::size_t n = enc.ids.size();
  enc.type_ids.assign(n, type_id);
  enc.attention_mask.assign(n, 1);
  enc.special_tokens_mask.assign(n, 0);
  return enc;
}

}  // namespace

std::size_t Tokenizer::num_special_tokens_to_add(bool is_pair) const {
  return added_token_count(data_->post_processors, is_pair);
}

// The steps run in order: truncate, post-process, pad. Example: max_length 8 with a Bert processor
// on one text gives n_added 2 and a budget of 6. When max_length does not exceed n_added, the
// budget is 0 and all content tokens are dropped.
static std::expected<Encoding, std::string> finish(const TokenizerData& d, const std::optional<TruncationParams>& trunc,
                                                   const std::optional<PaddingParams>& pad, Encoding first,
                                                   std::optional<Encoding> second, bool add_special) {
  if (trunc) {
    std::size_t n_added = add_special ? added_token_count(d.post_processors, second.has_value()) : 0;
    std::size_t max_len = trunc->max_length > n_added ? trunc->max_length - n_added : 0;
    PRUV_TRY_VOID(truncate_encodings(first, second ? &*second : nullptr, *trunc, max_len));
  }
  std::vector<Encoding> parts;
  parts.push_back(std::move(first));
  if (second) parts.push_back(std::move(*second));
  Encoding out = post_process(d.post_processors, std::move(parts), add_special);
  // A lone encoding with no fixed_length is padded only up to a multiple of pad_to_multiple_of, if
  // one is set.
  if (pad) pad_encodings(std::span<Encoding>(&out, 1), *pad);
  return out;
}

std::expected<Encoding, std::string> Tokenizer::encode(std::string_view text, bool add_special_tokens) const {
  return catching([&]() -> std::expected<Encoding, std::string> {
    PRUV_TRY(Encoding e, encode_raw(*data_, text, 0));
    return finish(*data_, truncation_, padding_, std::move(e), std::nullopt, add_special_tokens);
  });
}

std::expected<Encoding, std::string> Tokenizer::encode_pair(std::string_view first, std::string_view second,
                                                            bool add_special_tokens) const {
  return catching([&]() -> std::expected<Encoding, std::string> {
    PRUV_TRY(Encoding a, encode_raw(*data_, first, 0));
    // The second text gets type id 0 or 1 here; post-processors may overwrite it.
    PRUV_TRY(Encoding b, encode_raw(*data_, second, 1));
    return finish(*data_, truncation_, padding_, std::move(a), std::move(b), add_special_tokens);
  });
}

std::expected<std::vector<Encoding>, std::string> Tokenizer::encode_batch(std::span<const std::string_view> texts,
                                                                          bool add_special_tokens) const {
  return catching([&]() -> std::expected<std::vector<Encoding>, std::string> {
    // One slot per text, so threads write distinct elements and results keep input order.
    std::vector<std::expected<Encoding, std::string>> results(texts.size());
    std::size_t total = 0;
    for (auto t : texts) total += t.size();
    // Each text goes through encode, which already truncates and pads it alone; the batch pad
    // below then brings all to a common length.
    parallel_for(texts.size(), total, [&](std::size_t i) { results[i] = encode(texts[i], add_special_tokens); });
    std::vector<Encoding> out;
    out.reserve(texts.size());
    for (auto& r : results) {
      // The error returned is the first failure in input order, not the first one in time.
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    if (padding_) pad_encodings(out, *padding_);
    return out;
  });
}

std::expected<std::vector<Encoding>, std::string> Tokenizer::encode_batch(std::span<const std::string> texts,
                                                                          bool add_special_tokens) const {
  std::vector<std::string_view> views(texts.begin(), texts.end());
  return encode_batch(std::span<const std::string_view>(views), add_special_tokens);
}

namespace {

// Each id is looked up among added tokens first, then in the model vocabulary. Unknown ids are
// dropped.
std::expected<std::string, std::string> decode_ids(const TokenizerData& d, std::span<const std::uint32_t> ids,
                                                   bool skip_special_tokens) {
  const Vocab& vocab = model_vocab(d.model);
  std::vector<std::string> tokens;
  tokens.reserve(ids.size());
  for (std::uint32_t id : ids) {
    std::optional<std::string_view> tok;
    if (auto it = d.added.by_id.find(id); it != d.added.by_id.end())
      tok = d.added.tokens[it->second].content;
    else
      tok = vocab.token(id);
    if (!tok) continue;
    if (skip_special_tokens) {
      // Skipping goes by content, so a vocabulary id whose text equals a special added token is
      // skipped too.
      auto it = d.added.by_content.find(*tok);
      if (it != d.added.by_content.end() && d.added.tokens[it->second].special) continue;
    }
    tokens.emplace_back(*tok);
  }
  // Without a decoder, tokens are joined with single spaces.
  if (!d.has_decoder) {
    std::string out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (i > 0) out.push_back(' ');
      out += tokens[i];
    }
    return out;
  }
  // Decoder output pieces are joined with no separator.
  PRUV_TRY(std::vector<std::string> decoded, decode_chain(d.decoders, std::move(tokens)));
  std::string out;
  for (const auto& t : decoded) out += t;
  return out;
}

}  // namespace

std::expected<std::string, std::string> Tokenizer::decode(std::span<const std::uint32_t> ids,
                                                          bool skip_special_tokens) const {
  return catching([&] { return decode_ids(*data_, ids, skip_special_tokens); });
}

std::expected<void, std::string> Tokenizer::set_truncation(std::optional<TruncationParams> params) {
  if (params) {
    // Checks against the single-sequence count. Example: max_length 4 with Bert's 2 added tokens
    // leaves 2, so stride 3 fails and truncation_ is unchanged.
    std::size_t n_added = num_special_tokens_to_add(false);
    if (params->max_length < n_added)
      return std::unexpected(
          fmt("truncation max_length {} is smaller than the {} special tokens added", params->max_length, n_added));
    std::size_t effective = params->max_length - n_added;
    if (effective < params->stride)
      return std::unexpected(
          fmt("truncation stride {} is greater than the effective max length {} (= {} max length - {} "
              "added special tokens)",
              params->stride, effective, params->max_length, n_added));
  }
  truncation_ = params;
  return {};
}

std::optional<std::uint32_t> Tokenizer::token_to_id(std::string_view token) const {
  // An added token wins over a model vocabulary entry with the same content.
  if (auto it = data_->added.by_content.find(token); it != data_->added.by_content.end())
    return data_->added.tokens[it->second].id;
  return model_vocab(data_->model).find(token);
}

std::optional<std::string> Tokenizer::id_to_token(std::uint32_t id) const {
  if (auto it = data_->added.by_id.find(id); it != data_->added.by_id.end())
    return data_->added.tokens[it->second].content;
  if (auto t = model_vocab(data_->model).token(id)) return std::string(*t);
  return std::nullopt;
}

std::size_t Tokenizer::vocab_size(bool with_added_tokens) const {
  const Vocab& vocab = model_vocab(data_->model);
  std::size_t n = vocab.size();
  if (!with_added_tokens) return n;
  // Added tokens whose content is already in the model vocabulary are not counted again.
  for (const auto& [content, index] : data_->added.by_content) {
    (void)index;
    if (!vocab.find(content)) ++n;
  }
  return n;
}

}  // namespace pruv::tokenizer
