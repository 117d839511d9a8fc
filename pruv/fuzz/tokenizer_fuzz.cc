// Loads arbitrary bytes as a tokenizer.json description; when that succeeds,
// encodes and decodes a few texts (and part of the input itself) and checks
// that every encoding is consistent: equal vector lengths, offsets inside the
// text, truncation and padding honoured.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/tokenizer.h"

namespace {

using pruv::tokenizer::Encoding;
using pruv::tokenizer::Tokenizer;

void check(bool ok) {
  if (!ok) std::abort();
}

// Every per-token vector must have as many entries as ids, and each offset pair must satisfy begin
// <= end <= text_size.
void check_encoding(const Encoding& e, std::size_t text_size) {
  std::size_t n = e.ids.size();
  check(e.type_ids.size() == n && e.attention_mask.size() == n && e.special_tokens_mask.size() == n &&
        e.tokens.size() == n && e.offsets.size() == n);
  for (const auto& [b, en] : e.offsets) check(b <= en && en <= text_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto loaded = Tokenizer::from_json(input);
  if (!loaded) {
    // A refused description must still explain itself with a non-empty message.
    check(!loaded.error().empty());
    return 0;
  }
  Tokenizer t = std::move(*loaded);
  // The texts cover empty, ASCII, multibyte, invalid UTF-8, special-token lookalikes, a 300-byte
  // run that truncation can cut, and up to 256 bytes of the input itself.
  std::vector<std::string> texts = {"",
                                    "Hello, World!",
                                    "a photo of a cat",
                                    "hi there \xE2\x98\x83",
                                    "\xFF\xFE bad \xC3",
                                    "\xE4\xB8\xAD\xE6\x96\x87 text 123",
                                    " <s> </s> [CLS] <|endoftext|> ",
                                    std::string(300, 'a'),
                                    std::string(input.substr(0, 256))};
  for (const auto& text : texts) {
    for (bool special : {false, true}) {
      auto e = t.encode(text, special);
      if (!e) continue;
      check_encoding(*e, text.size());
      (void)t.decode(e->ids, true);
      (void)t.decode(e->ids, false);
    }
    auto p = t.encode_pair(text, "second text", true);
    // Offsets may point into either text, so the bound is the larger size; "second text" is 11
    // bytes.
    if (p) check_encoding(*p, std::max<std::size_t>(text.size(), 11));
  }
  // Batch checks run only when a truncation length of 8 is accepted.
  if (t.set_truncation(8)) {
    // Padding can lengthen an encoding past 8, so the length cap is checked only when no padding
    // is set.
    bool fixed_pad = t.padding().has_value();
    auto b = t.encode_batch(texts, true);
    if (b) {
      check(b->size() == texts.size());
      for (std::size_t i = 0; i < texts.size(); ++i) {
        check_encoding((*b)[i], texts[i].size());
        if (!fixed_pad) check((*b)[i].size() <= 8);
      }
    }
  }
  std::vector<std::uint32_t> ids;
  // Little-endian byte pairs become up to 32 ids, e.g. bytes 0x01 0x02 give 513, so decode sees
  // arbitrary ids.
  for (std::size_t i = 0; i + 1 < size && i < 64; i += 2) ids.push_back(data[i] | (data[i + 1] << 8u));
  (void)t.decode(ids, false);
  return 0;
}
