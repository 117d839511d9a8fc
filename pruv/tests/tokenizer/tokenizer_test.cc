/*
 * Tests the tokenizer, which is loaded from a JSON description, either a fixture file or an inline
 * string, and then used through encode, encode_pair, encode_batch and decode, under truncation and
 * padding settings. Fixture sections cover four model styles, and the inline sections build single
 * normalizers, pre-tokenizers, models, post-processors and decoders to test each alone. The last
 * sections check load error messages and their line and column, and the Unicode normalization
 * forms. The helpers report a failed load or encode through EXPECT, so a test goes on to its next
 * checks.
 */
#include "tokenizer/tokenizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tokenizer/components.h"
#include "tokenizer/unicode.h"

namespace pruv::tokenizer {
namespace {

using namespace ::testing;

using Ids = std::vector<std::uint32_t>;
using Offs = std::vector<Offsets>;
using Toks = std::vector<std::string>;

// Fixture paths are built from TEST_SOURCE_DIR, so the tests do not depend on the working
// directory.
std::string fixture(const std::string& name) { return std::string(TEST_SOURCE_DIR) + "/tokenizer/fixtures/" + name; }

Tokenizer load(const std::string& name) {
  auto t = Tokenizer::from_file(fixture(name));
  EXPECT_TRUE(t.has_value()) << name << ": " << (t ? "" : t.error());
  return std::move(*t);
}

Tokenizer inline_json(const std::string& json) {
  auto t = Tokenizer::from_json(json);
  EXPECT_TRUE(t.has_value()) << (t ? "" : t.error());
  return std::move(*t);
}

// `special` is passed straight to encode and chooses whether special tokens are added. On failure
// an empty Encoding is returned, so the caller's comparisons fail instead of reading a missing
// value.
Encoding enc(const Tokenizer& t, std::string_view text, bool special) {
  auto e = t.encode(text, special);
  EXPECT_TRUE(e.has_value()) << (e ? "" : e.error());
  return e ? std::move(*e) : Encoding{};
}

// Encodes `text` with special tokens, expecting these ids, tokens and offsets.
Encoding encoded_as(const Tokenizer& t, std::string_view text, const Ids& ids, const Toks& tokens,
                    const Offs& offsets) {
  Encoding e = enc(t, text, true);
  EXPECT_EQ(e.ids, ids) << text;
  EXPECT_EQ(e.tokens, tokens) << text;
  EXPECT_EQ(e.offsets, offsets) << text;
  return e;
}

// ---------------------------------------------------------------------------
// WordPiece (BERT normalizer and pre-tokenizer, template post-processor)

TEST(TokenizerWordPiece, EncodesWithSpecialTokensTypeIdsAndOffsets) {
  Tokenizer t = load("wordpiece.json");
  // Special tokens get offsets {0, 0}. Other offsets are byte ranges in the input text: "world" is
  // bytes 7 to 12 because the comma at 5 and the space at 6 come before it.
  Encoding e = encoded_as(t, "Hello, World!", {2, 5, 8, 6, 7, 3}, {"[CLS]", "hello", ",", "world", "!", "[SEP]"},
                          {{0, 0}, {0, 5}, {5, 6}, {7, 12}, {12, 13}, {0, 0}});
  EXPECT_EQ(e.type_ids, (Ids{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(e.attention_mask, (Ids{1, 1, 1, 1, 1, 1}));
  // The special-tokens mask marks only the [CLS] at the start and the [SEP] at the end.
  EXPECT_EQ(e.special_tokens_mask, (Ids{1, 0, 0, 0, 0, 1}));
}

TEST(TokenizerWordPiece, NormalizationAndSubwordsTable) {
  Tokenizer t = load("wordpiece.json");
  struct Case {
    std::string text;
    Ids ids;
  };
  // Encoded without special tokens, so each list holds only the text's own ids. A word with no
  // full split into pieces becomes a single [UNK] ("hellox"), not a partial match. The
  // 101-character word shows that the per-word limit is below 101.
  const std::vector<Case> cases = {
      {"unaffable", {10, 11, 12}},             // continuing-subword prefix
      {"Caf\xC3\xA9", {13}},                   // lowercase and accent stripping
      {"Cafe\xCC\x81", {13}},                  // decomposed accent
      {"\xE4\xB8\xAD\xE6\x96\x87", {14, 15}},  // CJK characters split apart
      {"thes", {16, 17}},
      {"xyz", {1}},             // no split possible -> [UNK]
      {"hellox", {1}},          // whole word becomes [UNK]
      {"hello\x01world", {1}},  // control character removed, words join
      {"hello\tworld\n", {5, 6}},
      {"hello\xE2\x80\x8B world", {5, 6}},  // zero-width space (Cf) removed
      {"hello \xFF world", {5, 6}},         // invalid UTF-8 is dropped by clean-up
      {"", {}},
      {"   ", {}},
      {std::string(101, 'a'), {1}},  // longer than max_input_chars_per_word
      {"don't", {21, 19, 20}},
  };
  for (const auto& c : cases) {
    Encoding e = enc(t, c.text, false);
    EXPECT_EQ(e.ids, c.ids) << "text: " << c.text;
  }
}

TEST(TokenizerWordPiece, OffsetsPointIntoTheOriginalText) {
  Tokenizer t = load("wordpiece.json");
  // "Caf\u00e9" takes 5 bytes; subword offsets stay inside their word.
  Encoding e = enc(t, "Caf\xC3\xA9 unaffable \xE4\xB8\xAD", false);
  // Offsets stay in the original bytes, before lowercasing and accent stripping. "Caf\xC3\xA9" is
  // bytes 0 to 5, and "unaffable" (6 to 15) splits into 6-8, 8-11 and 11-15. The three-byte CJK
  // character after the second space is bytes 16 to 19.
  EXPECT_EQ(e.ids, (Ids{13, 10, 11, 12, 14}));
  EXPECT_EQ(e.offsets, (Offs{{0, 5}, {6, 8}, {8, 11}, {11, 15}, {16, 19}}));
}

TEST(TokenizerWordPiece, PairUsesSecondTypeId) {
  Tokenizer t = load("wordpiece.json");
  auto e = t.encode_pair("hello", "world!", true);
  ASSERT_TRUE(e.has_value()) << e.error();
  // The pair template puts one [SEP] after each text. Type id 0 covers [CLS], the first text and
  // its [SEP]; type id 1 covers the second text and its [SEP]. Without special tokens the type ids
  // still tell the two texts apart.
  EXPECT_EQ(e->ids, (Ids{2, 5, 3, 6, 7, 3}));
  EXPECT_EQ(e->type_ids, (Ids{0, 0, 0, 1, 1, 1}));
  auto plain = t.encode_pair("hello", "world!", false);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->ids, (Ids{5, 6, 7}));
  EXPECT_EQ(plain->type_ids, (Ids{0, 1, 1}));
}

TEST(TokenizerWordPiece, TruncationKeepsBeginningAndSpecialTokens) {
  Tokenizer t = load("wordpiece.json");
  ASSERT_TRUE(t.set_truncation(4).has_value());
  Encoding e = enc(t, "hello world hello world", true);
  // A max_length of 4 includes the two special tokens, so only "hello world" survives. Without
  // special tokens all 4 places go to words.
  EXPECT_EQ(e.ids, (Ids{2, 5, 6, 3}));
  // Without special tokens the whole budget goes to the text.
  Encoding plain = enc(t, "hello world hello world", false);
  EXPECT_EQ(plain.ids, (Ids{5, 6, 5, 6}));

  // Longest-first on a pair: the longer side gives up tokens first.
  ASSERT_TRUE(t.set_truncation(7).has_value());
  auto p = t.encode_pair("hello world hello world", "world", true);
  ASSERT_TRUE(p.has_value());
  // With 7 places and 3 special tokens, 4 remain for the two texts. The first text has 4 tokens
  // and the second has 1, so the first is cut to 3: [CLS] hello world hello [SEP] world [SEP].
  EXPECT_EQ(p->ids, (Ids{2, 5, 6, 5, 3, 6, 3}));

  TruncationParams left;
  left.max_length = 4;
  left.direction = Direction::Left;
  ASSERT_TRUE(t.set_truncation(left).has_value());
  // Left truncation keeps the end of the text: of hello, world, hello and !, the last two stay
  // between the special tokens.
  EXPECT_EQ(enc(t, "hello world hello !", true).ids, (Ids{2, 5, 7, 3}));
}

TEST(TokenizerWordPiece, TruncationSettingsThatCannotWorkAreRefused) {
  Tokenizer t = load("wordpiece.json");
  // A limit of 1 cannot hold the 2 special tokens, and a stride of 5 under a max_length of 6 is
  // refused too. A refused setting leaves the earlier state, here no truncation at all.
  auto r = t.set_truncation(1);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), HasSubstr("special tokens"));
  TruncationParams p;
  p.max_length = 6;
  p.stride = 5;
  auto s = t.set_truncation(p);
  ASSERT_FALSE(s.has_value());
  EXPECT_THAT(s.error(), HasSubstr("stride 5"));
  EXPECT_FALSE(t.truncation().has_value());  // unchanged
}

TEST(TokenizerWordPiece, BatchPaddingToLongestAndToFixedLength) {
  Tokenizer t = load("wordpiece.json");
  PaddingParams pad;
  pad.pad_token = "[PAD]";
  t.set_padding(pad);
  std::vector<std::string> texts = {"hello", "hello world!"};
  auto b = t.encode_batch(texts, true);
  ASSERT_TRUE(b.has_value()) << b.error();
  ASSERT_EQ(b->size(), 2u);
  // With no fixed length, the batch pads to its longest member: "hello world!" needs 5 tokens, so
  // "hello" (3 tokens) gets two [PAD]s with id 0 and attention 0.
  EXPECT_EQ((*b)[0].ids, (Ids{2, 5, 3, 0, 0}));
  EXPECT_EQ((*b)[0].attention_mask, (Ids{1, 1, 1, 0, 0}));
  EXPECT_EQ((*b)[0].tokens, (Toks{"[CLS]", "hello", "[SEP]", "[PAD]", "[PAD]"}));
  EXPECT_EQ((*b)[1].ids, (Ids{2, 5, 6, 7, 3}));

  pad.fixed_length = 6;
  pad.pad_to_multiple_of = 4;
  t.set_padding(pad);
  auto f = t.encode_batch(texts, true);
  ASSERT_TRUE(f.has_value());
  // The fixed length 6 is rounded up to the next multiple of 4, which gives 8 for every member.
  EXPECT_EQ((*f)[0].size(), 8u);
  EXPECT_EQ((*f)[1].size(), 8u);
  // A single encode pads to the fixed length too.
  EXPECT_EQ(enc(t, "hello", true).size(), 8u);
}

TEST(TokenizerWordPiece, DecodeJoinsSubwordsAndCleansPunctuation) {
  Tokenizer t = load("wordpiece.json");
  Ids ids = {2, 5, 8, 6, 7, 3};
  // Skipping special tokens drops [CLS] and [SEP]. Decoding joins "##" pieces onto the word before
  // them and removes the space before punctuation, as in "hello, world!".
  EXPECT_EQ(t.decode(ids, true).value(), "hello, world!");
  EXPECT_EQ(t.decode(ids, false).value(), "[CLS] hello, world! [SEP]");
  EXPECT_EQ(t.decode(Ids{10, 11, 12}, true).value(), "unaffable");
  // Ids outside the vocabulary are skipped.
  EXPECT_EQ(t.decode(Ids{5, 999999, 6}, true).value(), "hello world");
}

TEST(TokenizerWordPiece, VocabularyLookups) {
  Tokenizer t = load("wordpiece.json");
  // The "##" prefix is part of the vocabulary entry. num_special_tokens_to_add(true) counts for a
  // pair, 3, and (false) counts for a single text, 2, matching the template.
  EXPECT_EQ(t.token_to_id("[CLS]"), 2u);
  EXPECT_EQ(t.token_to_id("##aff"), 11u);
  EXPECT_FALSE(t.token_to_id("nope").has_value());
  EXPECT_EQ(t.id_to_token(13), "cafe");
  EXPECT_FALSE(t.id_to_token(1000).has_value());
  EXPECT_EQ(t.vocab_size(), 24u);
  EXPECT_EQ(t.num_special_tokens_to_add(false), 2u);
  EXPECT_EQ(t.num_special_tokens_to_add(true), 3u);
}

TEST(TokenizerWordPiece, MissingUnknownTokenIsAnEncodeError) {
  // The description names no unk_token and the vocabulary has no "[UNK]". This only fails at
  // encode time, and only for text that needs the unknown token.
  Tokenizer t = inline_json(R"({"model": {"type": "WordPiece", "vocab": {"a": 0}}})");
  EXPECT_EQ(enc(t, "a", false).ids, (Ids{0}));
  auto e = t.encode("b", false);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), "unknown token `[UNK]` is not in the vocabulary");
}

// ---------------------------------------------------------------------------
// Byte-level BPE with a Split regex and end-of-word suffix (CLIP style)

TEST(TokenizerClipBpe, EncodesWithNormalizationSplitAndSuffix) {
  Tokenizer t = load("clip_bpe.json");
  // The text is lowercased, runs of spaces and tabs separate words, and the last piece of each
  // word carries "</w>". "of" has no merged token, so it stays as "o" and "f</w>". The offsets {4,
  // 9} of "photo" skip the three spaces after "A".
  encoded_as(t, "A   photo\tof a CAT!", {21, 9, 20, 4, 12, 9, 16, 14, 22},
             {"<|startoftext|>", "a</w>", "photo</w>", "o", "f</w>", "a</w>", "cat</w>", "!</w>", "<|endoftext|>"},
             {{0, 0}, {0, 1}, {4, 9}, {10, 11}, {11, 12}, {13, 14}, {15, 18}, {18, 19}, {0, 0}});
  EXPECT_EQ(enc(t, "cats", false).ids, (Ids{15, 3, 13}));
}

TEST(TokenizerClipBpe, SpecialTokenInsideTextIsKeptWhole) {
  Tokenizer t = load("clip_bpe.json");
  // Encoded without special tokens added, the special token written in the text is still matched
  // as one token (22) and not split into pieces.
  EXPECT_EQ(enc(t, "a cat<|endoftext|>", false).ids, (Ids{9, 16, 22}));
}

TEST(TokenizerClipBpe, TruncateAndPadToSeventySeven) {
  Tokenizer t = load("clip_bpe.json");
  // Truncating and padding to the same 77 gives every member exactly 77 tokens, both short ones
  // and long ones.
  ASSERT_TRUE(t.set_truncation(77).has_value());
  PaddingParams pad;
  pad.fixed_length = 77;
  pad.pad_id = 0;
  pad.pad_token = "!";
  t.set_padding(pad);
  std::string many;
  for (int i = 0; i < 100; ++i) many += "a ";
  std::vector<std::string> texts = {"a cat", many};
  auto b = t.encode_batch(texts, true);
  ASSERT_TRUE(b.has_value()) << b.error();
  const Encoding& short_e = (*b)[0];
  const Encoding& long_e = (*b)[1];
  ASSERT_EQ(short_e.size(), 77u);
  ASSERT_EQ(long_e.size(), 77u);
  // "a cat" fills places 0 to 3 (start, a, cat, end), and padding with id 0 begins at place 4,
  // where attention turns to 0.
  EXPECT_THAT(std::vector<std::uint32_t>(short_e.ids.begin(), short_e.ids.begin() + 5), ElementsAre(21, 9, 16, 22, 0));
  EXPECT_EQ(short_e.attention_mask[3], 1u);
  EXPECT_EQ(short_e.attention_mask[4], 0u);
  EXPECT_EQ(short_e.tokens[76], "!");
  EXPECT_EQ(long_e.ids.front(), 21u);
  // The 100 "a" words are cut to the 75 places left by the two special tokens, and the end token
  // stays last.
  EXPECT_EQ(long_e.ids[75], 9u);
  EXPECT_EQ(long_e.ids.back(), 22u);
  EXPECT_EQ(long_e.attention_mask.back(), 1u);
}

// ---------------------------------------------------------------------------
// GPT-2 style byte-level BPE (Florence-2 style)

TEST(TokenizerByteLevelBpe, EncodesWithTrimmedOffsets) {
  Tokenizer t = load("bytelevel_bpe.json");
  // The space carried by "Ġworld" is trimmed from its offsets.
  Encoding e = encoded_as(t, "Hello world", {0, 15, 20, 2}, {"<s>", "Hello", "\xC4\xA0world", "</s>"},
                          {{0, 0}, {0, 5}, {6, 11}, {0, 0}});
  EXPECT_EQ(e.type_ids, (Ids{0, 0, 0, 0}));
  // Runs of spaces: all but the last stand alone, the last joins the word.
  EXPECT_EQ(enc(t, "Hello  world", false).ids, (Ids{15, 11, 20}));
  EXPECT_EQ(enc(t, "Hello world ", false).ids, (Ids{15, 20, 11}));
}

TEST(TokenizerByteLevelBpe, AddedTokensSplitTheText) {
  Tokenizer t = load("bytelevel_bpe.json");
  Encoding e = enc(t, "Hello<loc_1>world", false);
  // The added token <loc_1> is matched first and splits the text around it, with offsets 5 to 12.
  // The "world" after it has no leading space and so falls into three pieces (8, 17, 19), not the
  // single token 20.
  EXPECT_EQ(e.ids, (Ids{15, 21, 8, 17, 19}));
  EXPECT_EQ(e.offsets[1], (Offsets{5, 12}));
  // lstrip: the space before <mask> belongs to the token (and offset
  // trimming then moves its start past that space).
  Encoding m = enc(t, "Hello <mask>", false);
  EXPECT_EQ(m.ids, (Ids{15, 25}));
  EXPECT_EQ(m.tokens[1], " <mask>");
  EXPECT_EQ(m.offsets[1], (Offsets{6, 12}));
}

TEST(TokenizerByteLevelBpe, DecodeRoundTripsBytes) {
  Tokenizer t = load("bytelevel_bpe.json");
  EXPECT_EQ(t.decode(Ids{0, 15, 20, 2}, true).value(), "Hello world");
  EXPECT_EQ(t.decode(Ids{0, 15, 20, 2}, false).value(), "<s>Hello world</s>");
  // Decoding keeps added tokens that are not special (<loc_1>) even when special tokens are
  // skipped. The byte-level space of "\xC4\xA0world" comes back as a plain space.
  EXPECT_EQ(t.decode(Ids{15, 21, 20}, false).value(), "Hello<loc_1> world");
  Encoding e = enc(t, "\xC3\xA9", false);  // é as two byte-level characters
  // The two bytes of the character are two byte-level tokens, and decoding both rebuilds the
  // original character.
  EXPECT_EQ(e.ids, (Ids{22, 23}));
  EXPECT_EQ(t.decode(e.ids, true).value(), "\xC3\xA9");
  // Half a character decodes to the replacement character.
  EXPECT_EQ(t.decode(Ids{22}, true).value(), "\xEF\xBF\xBD");
}

// A long text repeats its words, and the tokens of a word are reused within
// one encode: every copy of a phrase must still get the tokens of the phrase
// alone, with its offsets moved along.
TEST(TokenizerByteLevelBpe, LongTextOfRepeatsMatchesThePhraseAlone) {
  Tokenizer t = load("bytelevel_bpe.json");
  const std::string phrase = "Hello world \xC3\xA9\xC3\xA9  world! <mask><loc_1>";
  Encoding one = enc(t, phrase, false);
  // The phrase ends with the added token <loc_1>, so no word runs across two copies. Each copy
  // must therefore repeat the lone phrase's tokens exactly, and the size check makes the total
  // size * 3000.
  ASSERT_GT(one.size(), 6u);
  constexpr std::size_t kCopies = 3000;
  std::string text;
  for (std::size_t i = 0; i < kCopies; ++i) text += phrase;
  Encoding all = enc(t, text, false);
  ASSERT_EQ(all.size(), one.size() * kCopies);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // `k` is the token's place within its copy, and `shift` is the byte start of that copy, (i /
    // one.size()) * phrase.size().
    std::size_t k = i % one.size(), shift = i / one.size() * phrase.size();
    ASSERT_EQ(all.ids[i], one.ids[k]) << i;
    ASSERT_EQ(all.tokens[i], one.tokens[k]) << i;
    ASSERT_EQ(all.offsets[i], (Offsets{one.offsets[k].first + shift, one.offsets[k].second + shift})) << i;
  }
}

// ---------------------------------------------------------------------------
// BPE with byte fallback and "▁" for spaces (embeddinggemma style)

TEST(TokenizerByteFallbackBpe, EncodesMergesAndFallsBackToBytes) {
  Tokenizer t = load("byte_fallback_bpe.json");
  Encoding e = encoded_as(t, "hi there", {2, 273, 272, 1}, {"<bos>", "hi", "\xE2\x96\x81there", "<eos>"},
                          {{0, 0}, {0, 2}, {2, 8}, {0, 0}});

  // U+2603 is not in the vocabulary: its three bytes become <0xE2><0x98><0x83>.
  Encoding s = enc(t, "hi\xE2\x98\x83", false);
  // Byte tokens begin at id 4, so the byte with value b has id 4 + b. Each byte token's offsets
  // cover the whole three-byte character, 2 to 5.
  EXPECT_EQ(s.ids, (Ids{273, 4 + 0xE2, 4 + 0x98, 4 + 0x83}));
  EXPECT_EQ(s.tokens[1], "<0xE2>");
  EXPECT_EQ(s.offsets, (Offs{{0, 2}, {2, 5}, {2, 5}, {2, 5}}));
  // A leading space joins the word into one token, 264, which is not the plain "hi" (273).
  EXPECT_EQ(enc(t, " hi", false).ids, (Ids{264}));
}

TEST(TokenizerByteFallbackBpe, SpecialTokenInTheMiddle) {
  Tokenizer t = load("byte_fallback_bpe.json");
  EXPECT_EQ(enc(t, "hi<start_of_turn>hi", false).ids, (Ids{273, 274, 273}));
}

TEST(TokenizerByteFallbackBpe, DecodeFusesBytesAndRestoresSpaces) {
  Tokenizer t = load("byte_fallback_bpe.json");
  std::string text = "hi there \xE2\x98\x83 hi";
  Encoding e = enc(t, text, true);
  // Decoding fuses the byte tokens back into the character and turns the space markers back into
  // spaces, so the text comes back unchanged. Keeping special tokens adds <bos> and <eos> with no
  // spaces around them.
  EXPECT_EQ(t.decode(e.ids, true).value(), text);
  EXPECT_EQ(t.decode(e.ids, false).value(), "<bos>" + text + "<eos>");
  // A lone lead byte cannot form a character.
  EXPECT_EQ(t.decode(Ids{4 + 0xE2, 273}, true).value(), "\xEF\xBF\xBDhi");
}

TEST(TokenizerByteFallbackBpe, LongSingleWordEncodes) {
  Tokenizer t = load("byte_fallback_bpe.json");
  std::string word;
  for (int i = 0; i < 4000; ++i) word += "hi";  // 8,000 bytes, no space
  Encoding e = enc(t, word, false);
  // The 8000-byte word with no space becomes 4000 "hi" tokens, and the last offsets are 7998 to
  // 8000.
  EXPECT_EQ(e.size(), 4000u);
  EXPECT_EQ(e.ids.front(), 273u);
  EXPECT_EQ(e.offsets.back(), (Offsets{7998, 8000}));
}

// ---------------------------------------------------------------------------
// Batches

TEST(TokenizerBatch, MatchesSingleEncodesOnManyThreads) {
  Tokenizer t = load("byte_fallback_bpe.json");
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i) {
    std::string s;
    // The 200 texts differ in their mix of pieces (i % 13 + 1 of them) and in their trailing run
    // of i * 50 'h's, up to 9950, so batch members vary widely in length.
    for (int k = 0; k <= i % 13; ++k) s += (k % 3 == 0) ? "hi " : (k % 3 == 1 ? "there\xE2\x98\x83" : "he");
    texts.push_back(s + std::string(static_cast<std::size_t>(i * 50), 'h'));
  }
  auto b = t.encode_batch(texts, true);
  ASSERT_TRUE(b.has_value()) << b.error();
  ASSERT_EQ(b->size(), texts.size());
  // Each batch result must equal a single encode of the same text and sit at the same index.
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ((*b)[i].ids, enc(t, texts[i], true).ids) << i;
}

TEST(TokenizerBatch, RegexSplitsFromManyThreads) {
  Tokenizer t = load("clip_bpe.json");
  std::vector<std::string> texts;
  for (int i = 0; i < 64; ++i) {
    std::string s;
    // The 64 texts each repeat 200 + i pieces with tabs, capitals and punctuation, so the Split
    // regex does real work in every member of the batch.
    for (int k = 0; k < 200 + i; ++k) s += (k % 4 == 0) ? "A photo " : (k % 4 == 1 ? "of\tcats! " : "a cat ");
    texts.push_back(s);
  }
  auto b = t.encode_batch(texts, true);
  ASSERT_TRUE(b.has_value()) << b.error();
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ((*b)[i].ids, enc(t, texts[i], true).ids) << i;
}

TEST(TokenizerBatch, CopiesShareTheVocabularyButNotTheSettings) {
  Tokenizer a = load("wordpiece.json");
  Tokenizer b = a;
  ASSERT_TRUE(b.set_truncation(3).has_value());
  // Copying the tokenizer copies its settings. Truncation set on `b` changes only `b`: `a` still
  // gives [CLS] hello world [SEP] (4 tokens) while `b` gives 3.
  EXPECT_EQ(enc(a, "hello world", true).size(), 4u);
  EXPECT_EQ(enc(b, "hello world", true).size(), 3u);
}

TEST(TokenizerBatch, EmptyBatch) {
  Tokenizer t = load("wordpiece.json");
  // An empty batch succeeds and gives an empty result, not an error.
  auto b = t.encode_batch(std::span<const std::string>(), true);
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(b->empty());
}

// ---------------------------------------------------------------------------
// Components described inline

TEST(TokenizerComponents, SplitBehaviors) {
  struct Case {
    const char* behavior;
    Toks tokens;
  };
  // All cases split "a-b--c" on "-". Removed drops the delimiters, and Isolated makes each "-" a
  // token of its own. MergedWithPrevious and MergedWithNext attach each "-" to the piece before or
  // after it, and Contiguous keeps the adjacent "--" together as one token.
  const std::vector<Case> cases = {
      {"Removed", {"a", "b", "c"}},
      {"Isolated", {"a", "-", "b", "-", "-", "c"}},
      {"MergedWithPrevious", {"a-", "b-", "-", "c"}},
      {"MergedWithNext", {"a", "-b", "-", "-c"}},
      {"Contiguous", {"a", "-", "b", "--", "c"}},
  };
  for (const auto& c : cases) {
    std::string json = std::string(R"({"pre_tokenizer": {"type": "Split", "pattern": {"String": "-"},
        "behavior": ")") +
                       c.behavior + R"(", "invert": false},
      "model": {"type": "WordLevel", "unk_token": "<unk>", "vocab": {"<unk>": 0, "a": 1, "b": 2,
        "c": 3, "-": 4, "--": 5, "a-": 6, "b-": 7, "-b": 8, "-c": 9}}})";
    Tokenizer t = inline_json(json);
    EXPECT_EQ(enc(t, "a-b--c", false).tokens, c.tokens) << c.behavior;
  }
}

TEST(TokenizerComponents, MetaspacePreTokenizerAndDecoder) {
  Tokenizer t = inline_json(R"({
    "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": true},
    "decoder": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": true},
    "model": {"type": "WordLevel", "unk_token": "<unk>",
              "vocab": {"<unk>": 0, "\u2581hi": 1, "\u2581there": 2}}})");
  Encoding e = enc(t, "hi there", false);
  EXPECT_EQ(e.ids, (Ids{1, 2}));
  // "hi" is given a leading marker and the space before "there" becomes a marker. The offsets {2,
  // 8} of the second token therefore include the original space at byte 2.
  EXPECT_EQ(e.offsets, (Offs{{0, 2}, {2, 8}}));
  // The decoder turns markers back into spaces and drops the one prepended at the start.
  EXPECT_EQ(t.decode(e.ids, false).value(), "hi there");
}

TEST(TokenizerComponents, PrependReplaceAndIgnoreMerges) {
  Tokenizer t = inline_json(R"({
    "normalizer": {"type": "Sequence", "normalizers": [
      {"type": "Prepend", "prepend": "\u2581"},
      {"type": "Replace", "pattern": {"String": " "}, "content": "\u2581"}]},
    "decoder": {"type": "Sequence", "decoders": [
      {"type": "Replace", "pattern": {"String": "\u2581"}, "content": " "},
      {"type": "Fuse"}, {"type": "Strip", "content": " ", "start": 1, "stop": 0}]},
    "model": {"type": "BPE", "ignore_merges": true, "unk_token": "<unk>",
              "vocab": {"<unk>": 0, "\u2581": 1, "h": 2, "i": 3, "\u2581h": 4, "\u2581hi\u2581hi": 5},
              "merges": ["\u2581 h"]}})");
  EXPECT_EQ(enc(t, "hi hi", false).ids, (Ids{5}));
  EXPECT_EQ(enc(t, "hi", false).ids, (Ids{4, 3}));
  EXPECT_EQ(enc(t, "hx", false).ids, (Ids{4, 0}));
  // The decoder turns markers into spaces and fuses the pieces into " hi h", then strips one
  // leading character.
  EXPECT_EQ(t.decode(Ids{4, 3, 1, 2}, false).value(), "hi h");
}

TEST(TokenizerComponents, BpeMergesLowestRankFirstThenLeftmost) {
  // A merge's rank is its position in "merges": "a b" is 0, "a a" is 1, "aa aa" is 2 and "a ab" is
  // 3, and a lower rank merges first.
  Tokenizer t = inline_json(R"({"model": {"type": "BPE", "vocab": {"a": 0, "b": 1, "aa": 2,
      "aaaa": 3, "ab": 4, "aab": 5}, "merges": ["a b", "a a", "aa aa", "a ab"]}})");
  struct Case {
    const char* word;
    Toks tokens;
  };
  const std::vector<Case> cases = {
      {"aaa", {"aa", "a"}},                        // equal ranks: the leftmost pair merges first
      {"aaaa", {"aaaa"}},                          // merges build on earlier merges
      {"aaaaa", {"aaaa", "a"}}, {"aab", {"aab"}},  // "a b" outranks "a a", then "a ab" applies
      {"aaab", {"aa", "ab"}},                      // here "a a" takes the first "a" before "a ab" can
  };
  for (const auto& c : cases) EXPECT_EQ(enc(t, c.word, false).tokens, c.tokens) << c.word;
}

// Byte-level pre-tokenizers split text without the regex engine where ASCII
// characters alone decide a match: the parts must be exactly the regex's, on
// every ASCII character and on letters, numbers, spaces and punctuation
// outside ASCII next to them.
TEST(TokenizerComponents, ByteLevelSplitMatchesTheRegexExactly) {
  // gpt2_ascii_match is the fast path that splits without the regex engine. It must give the same
  // parts as the compiled regex on 30000 random texts of up to 13 pieces.
  auto rx = Pattern::compile_regex(kGpt2Pattern);
  ASSERT_TRUE(rx.has_value());
  std::vector<std::string> common = {" ", " ", "'", "s", "t",  "r",  "e", "v", "l",
                                     "m", "d", "A", "7", "\t", "\n", ".", "-"};
  std::vector<std::string> all;
  for (int c = 0; c < 0x80; ++c) all.emplace_back(1, static_cast<char>(c));
  for (const char* u : {"\xC3\xA9", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\x94", "\xE4\xB8\xAD", "\xD9\xA1", "\xC2\xB2",
                        "\xC2\x85", "\xE2\x80\xA8", "\xEF\xBF\xBD"})
    all.emplace_back(u);
  // Parts are turned into (begin, end, is_match) tuples so that a mismatch is printed in full.
  auto parts = [](const std::vector<MatchPart>& v) {
    std::vector<std::tuple<std::size_t, std::size_t, bool>> out;
    for (const auto& p : v) out.emplace_back(p.begin, p.end, p.is_match);
    return out;
  };
  // The fixed seed makes every run test the same texts. Half the pieces come from `common` so that
  // contractions and space runs appear often.
  std::mt19937 rng(7);
  for (int n = 0; n < 30000; ++n) {
    std::string text;
    for (std::size_t len = rng() % 14; len > 0; --len) {
      const auto& from = rng() % 2 == 0 ? common : all;
      text += from[rng() % from.size()];
    }
    auto by_regex = rx->find_matches(text);
    auto known = rx->find_matches(text, gpt2_ascii_match);
    ASSERT_TRUE(by_regex.has_value() && known.has_value());
    ASSERT_EQ(parts(*known), parts(*by_regex)) << "text: `" << text << "`";
  }
}

TEST(TokenizerComponents, FuseUnknownRunsIntoOneToken) {
  Tokenizer t = inline_json(R"({"model": {"type": "BPE", "unk_token": "<unk>", "fuse_unk": true,
      "vocab": {"<unk>": 0, "a": 1}, "merges": []}})");
  Encoding e = enc(t, "xyza", false);
  // With fuse_unk, the three unknown characters in a row become one <unk> covering bytes 0 to 3.
  EXPECT_EQ(e.ids, (Ids{0, 1}));
  EXPECT_EQ(e.offsets, (Offs{{0, 3}, {3, 4}}));
}

TEST(TokenizerComponents, WhitespaceDigitsAndPunctuation) {
  Tokenizer t = inline_json(R"({
    "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
      {"type": "Whitespace"}, {"type": "Digits", "individual_digits": true}]},
    "model": {"type": "WordLevel", "unk_token": "?", "vocab": {"?": 0}}})");
  auto e = t.encode("Hi, you2 12!!", false);
  ASSERT_TRUE(e.has_value());
  std::vector<std::string> pieces;
  // Every piece maps to "?", so the pieces are read back from the offsets. Whitespace keeps the
  // run "!!" together and splits "," from "Hi", while Digits splits "12" into single digits.
  for (auto [b, en] : e->offsets) pieces.push_back(std::string("Hi, you2 12!!").substr(b, en - b));
  EXPECT_THAT(pieces, ElementsAreArray({"Hi", ",", "you", "2", "1", "2", "!!"}));
}

TEST(TokenizerComponents, NfkcAndLowercase) {
  Tokenizer t = inline_json(R"({
    "normalizer": {"type": "Sequence", "normalizers": [{"type": "NFKC"}, {"type": "Lowercase"}]},
    "pre_tokenizer": {"type": "WhitespaceSplit"},
    "model": {"type": "WordLevel", "unk_token": "?", "vocab": {"?": 0, "fi": 1, "\u00e9t\u00e9": 2}}})");
  // U+FB01 (fi ligature) becomes "fi"; "E\u0301T\u00c9" composes and lowercases.
  Encoding e = enc(t, "\xEF\xAC\x81 E\xCC\x81T\xC3\x89", false);
  EXPECT_EQ(e.ids, (Ids{1, 2}));
  // The ligature is three bytes (0 to 3). "E\xCC\x81T\xC3\x89" is six bytes (4 to 10) even though
  // after NFKC and lowercasing it matches the two-character vocabulary entry.
  EXPECT_EQ(e.offsets, (Offs{{0, 3}, {4, 10}}));
}

TEST(TokenizerComponents, SingleWordAddedToken) {
  Tokenizer t = inline_json(R"({
    "added_tokens": [{"id": 9, "content": "ab", "single_word": true, "lstrip": false, "rstrip": false,
                      "normalized": false, "special": false}],
    "pre_tokenizer": {"type": "WhitespaceSplit"},
    "model": {"type": "WordLevel", "unk_token": "?", "vocab": {"?": 0, "xab": 1}}})");
  // With single_word, "ab" is matched only as a whole word, so the "ab" inside "xab" stays in that
  // word.
  EXPECT_EQ(enc(t, "ab xab", false).ids, (Ids{9, 1}));
}

TEST(TokenizerComponents, PunctuationAndCharDelimiter) {
  Tokenizer t = inline_json(R"({
    "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
      {"type": "CharDelimiterSplit", "delimiter": "|"},
      {"type": "Punctuation", "behavior": "MergedWithNext"}]},
    "model": {"type": "WordLevel", "unk_token": "?", "vocab": {"?": 0}}})");
  std::string text = "ab|,cd|e!";
  Encoding e = enc(t, text, false);
  std::vector<std::string> pieces;
  for (auto [b, en] : e.offsets) pieces.push_back(text.substr(b, en - b));
  // CharDelimiterSplit drops the "|" signs, and MergedWithNext attaches "," to "cd". The final "!"
  // has nothing after it and stands alone.
  EXPECT_THAT(pieces, ElementsAreArray({"ab", ",cd", "e", "!"}));
}

TEST(TokenizerComponents, BertProcessingAndProcessorSequence) {
  Tokenizer bert = inline_json(R"({
    "pre_tokenizer": {"type": "WhitespaceSplit"},
    "post_processor": {"type": "BertProcessing", "sep": ["[SEP]", 2], "cls": ["[CLS]", 1]},
    "model": {"type": "WordLevel", "unk_token": "?", "vocab": {"?": 0, "[CLS]": 1, "[SEP]": 2, "x": 3}}})");
  auto p = bert.encode_pair("x x", "x", true);
  ASSERT_TRUE(p.has_value());
  // BertProcessing puts [CLS] first and a [SEP] after each text. Type id 1 covers the second text
  // and its [SEP].
  EXPECT_EQ(p->ids, (Ids{1, 3, 3, 2, 3, 2}));
  EXPECT_EQ(p->type_ids, (Ids{0, 0, 0, 0, 1, 1}));
  EXPECT_EQ(bert.num_special_tokens_to_add(true), 3u);

  // Byte-level offset trimming followed by a template, as newer descriptions
  // chain them.
  Tokenizer seq = inline_json(R"({
    "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": false, "use_regex": true},
    "post_processor": {"type": "Sequence", "processors": [
      {"type": "ByteLevel", "trim_offsets": true, "add_prefix_space": false},
      {"type": "TemplateProcessing", "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}},
        {"Sequence": {"id": "A", "type_id": 0}}], "pair": [],
       "special_tokens": {"<s>": {"id": "<s>", "ids": [0], "tokens": ["<s>"]}}}]},
    "model": {"type": "WordLevel", "unk_token": "?", "vocab": {"<s>": 0, "?": 1, "a": 2, "Ġb": 3}}})");
  Encoding e = enc(seq, "a b", true);
  EXPECT_EQ(e.ids, (Ids{0, 2, 3}));
  // The ByteLevel step trims the space from the offsets of "\xC4\xA0b", so they start at 2, not 1.
  // The template's <s> gets {0, 0}.
  EXPECT_EQ(e.offsets, (Offs{{0, 0}, {0, 1}, {2, 3}}));
  // No pair template: the second text follows, nothing is dropped.
  auto pair = seq.encode_pair("a", "a", true);
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->ids, (Ids{0, 2, 2}));
  EXPECT_EQ(pair->type_ids, (Ids{0, 0, 1}));
}

TEST(TokenizerComponents, LeftPaddingAndLeftTruncation) {
  Tokenizer t = inline_json(R"({
    "truncation": {"direction": "Left", "max_length": 2, "strategy": "LongestFirst", "stride": 0},
    "padding": {"strategy": "BatchLongest", "direction": "Left", "pad_id": 9, "pad_token": "<pad>"},
    "pre_tokenizer": {"type": "WhitespaceSplit"},
    "model": {"type": "WordLevel", "unk_token": "?", "vocab": {"?": 0, "a": 1, "b": 2, "c": 3, "<pad>": 9}}})");
  std::vector<std::string> texts = {"a b c", "c"};
  auto b = t.encode_batch(texts, false);
  ASSERT_TRUE(b.has_value());
  // Left truncation to 2 keeps "b c". Left padding to the batch's longest puts pad id 9 before
  // "c", with attention 0 in that place.
  EXPECT_EQ((*b)[0].ids, (Ids{2, 3}));
  EXPECT_EQ((*b)[1].ids, (Ids{9, 3}));
  EXPECT_EQ((*b)[1].attention_mask, (Ids{0, 1}));
}

// ---------------------------------------------------------------------------
// Load errors

// The error of loading `json`; "(loaded)" when it loads.
std::string load_error(const std::string& json) {
  auto t = Tokenizer::from_json(json);
  return t ? "(loaded)" : t.error();
}

TEST(TokenizerLoadErrors, ClearMessages) {
  struct Case {
    std::string json;
    std::string message;
  };
  // Every message only has to contain the given fragment. The cases show that a BPE merge's result
  // must also be in the vocabulary ("a a" needs "aa"), and that a vocabulary id may be neither
  // negative nor 4294967295.
  const std::vector<Case> cases = {
      {"{", "line 1"},
      {"[]", "a tokenizer description must be a JSON object"},
      {"{}", "missing field `model`"},
      {R"({"model": {"type": "Unigram", "vocab": []}})", "unsupported model type `Unigram`"},
      {R"({"model": {"type": "WordLevel", "vocab": {}}, "normalizer": {"type": "Precompiled"}})",
       "unsupported normalizer type `Precompiled`"},
      {R"({"model": {"type": "WordLevel", "vocab": {}}, "pre_tokenizer": {"type": "UnicodeScripts"}})",
       "unsupported pre-tokenizer type `UnicodeScripts`"},
      {R"({"model": {"type": "WordLevel", "vocab": {}}, "decoder": {"type": "CTC"}})",
       "unsupported decoder type `CTC`"},
      {R"({"model": {"type": "WordLevel", "vocab": {}}, "post_processor": {"type": "Nope"}})",
       "unsupported post-processor type `Nope`"},
      {R"({"model": {"type": "WordLevel", "vocab": {}}, "normalizer": {"lowercase": true}})",
       "normalizer without a `type`"},
      {R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": ["a b"]}})",
       "merge 0: token `b` is not in the vocabulary"},
      {R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": ["a a"]}})",
       "merge 0: token `aa` is not in the vocabulary"},
      {R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": ["aa"]}})",
       "merge 0 must be two tokens separated by one space"},
      {R"({"model": {"type": "WordLevel", "vocab": {"a": -1}}})", "vocab id"},
      {R"({"model": {"type": "WordLevel", "vocab": {"a": 4294967295}}})", "vocab id"},
      {R"({"model": {"type": "WordLevel", "vocab": {"a": 0, "a": 1}}})", "appears twice"},
      {R"({"model": {"type": "WordLevel", "vocab": {}},
           "pre_tokenizer": {"type": "Split", "pattern": {"Regex": "("}, "behavior": "Removed"}})",
       "invalid regex `(`"},
      {R"({"model": {"type": "WordLevel", "vocab": {}},
           "pre_tokenizer": {"type": "Split", "pattern": {"Regex": "x"}, "behavior": "Sideways"}})",
       "unknown split behavior"},
      {R"({"model": {"type": "WordLevel", "vocab": {}}, "post_processor": {"type": "TemplateProcessing",
           "single": [{"SpecialToken": {"id": "[X]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}}],
           "pair": [], "special_tokens": {}}})",
       "template uses special token `[X]` that is not defined"},
      {R"({"model": {"type": "WordLevel", "vocab": {}}, "post_processor": {"type": "TemplateProcessing",
           "single": [{"Sequence": {"id": "B", "type_id": 0}}], "special_tokens": {}}})",
       "template `single` cannot use sequence `B`"},
      {R"({"model": {"type": "WordLevel", "vocab": {}}, "post_processor": {"type": "TemplateProcessing",
           "single": [{"SpecialToken": {"id": "[X]", "type_id": 0}}], "special_tokens":
           {"[X]": {"id": "[X]", "ids": [1], "tokens": ["[X]"]}}}})",
       "template `single` must contain the sequence `A`"},
      {R"({"model": {"type": "WordLevel", "vocab": {}}, "added_tokens": [{"id": 1, "content": ""}]})",
       "added token with empty content"},
      {R"({"model": {"type": "WordLevel", "vocab": {}}, "padding": {"strategy": "Sometimes"}})",
       "unknown padding strategy"},
      {R"({"model": {"type": "WordLevel", "vocab": {}}, "truncation": {"max_length": 5, "strategy": "Middle"}})",
       "unknown truncation strategy `Middle`"},
  };
  for (const auto& c : cases) EXPECT_THAT(load_error(c.json), HasSubstr(c.message)) << c.json;
}

TEST(TokenizerLoadErrors, ErrorsCarryThePosition) {
  EXPECT_EQ(load_error("{\n  \"model\": {\"type\": \"WordLevel\", \"vocab\": {}},\n"
                       "  \"normalizer\": {\"type\": \"Foo\"}\n}"),
            "unsupported normalizer type `Foo` at line 3 column 31");
}

TEST(TokenizerLoadErrors, PositionsInsideAndAfterTheVocabularyAndMerges) {
  // The vocabulary and merges are read apart from the rest of the
  // description; positions must still match the text.
  EXPECT_EQ(load_error("{\n  \"model\": {\n    \"type\": \"WordLevel\",\n    \"vocab\": {\n"
                       "      \"a\": 0,\n      \"b\": 1.5\n    }\n  }\n}"),
            "`vocab id` must be an integer from 0 to 4194303 at line 6 column 14");

  EXPECT_EQ(load_error("{\"model\": {\"type\": \"BPE\", \"vocab\": {\"a\": 0, \"b\": 1, \"ab\": 2},\n"
                       "  \"merges\": [\"a b\",\n    [\"b\", \"c\"]]}}"),
            "merge 1: token `c` is not in the vocabulary at line 3 column 14");

  // On one line, a problem after the vocabulary keeps its column.
  std::string one_line = R"({"model": {"type": "WordLevel", "vocab": {"a": 0, "b": 1}, "unk_token": 5}})";
  // find gives the 0-based index of "5", and adding 1 gives its 1-based column.
  EXPECT_EQ(load_error(one_line),
            "`unk_token` must be a string at line 1 column " + std::to_string(one_line.find("5}") + 1));
  std::string decoder_after =
      R"({"model": {"vocab": {"a": 0}, "merges": ["a a"], "type": "WordLevel"}, "decoder": {"type": "X"}})";
  // The model's keys come in another order and carry merges that are not checked for a WordLevel
  // model. The error is the decoder's, and index + 4 is the column of the brace that closes the
  // decoder object.
  EXPECT_EQ(load_error(decoder_after),
            "unsupported decoder type `X` at line 1 column " + std::to_string(decoder_after.find("\"X\"}") + 4));
}

TEST(TokenizerLoadErrors, MissingFile) {
  auto t = Tokenizer::from_file(fixture("does-not-exist.json"));
  ASSERT_FALSE(t.has_value());
  // The message is the system's text for a file that does not exist.
  EXPECT_EQ(t.error(), "No such file or directory");
}

TEST(TokenizerLoadErrors, FileSettingsAreApplied) {
  Tokenizer t = inline_json(R"({
    "truncation": {"direction": "Right", "max_length": 3, "strategy": "LongestFirst", "stride": 0},
    "padding": {"strategy": {"Fixed": 5}, "direction": "Right", "pad_to_multiple_of": null,
                "pad_id": 7, "pad_type_id": 0, "pad_token": "<pad>"},
    "pre_tokenizer": {"type": "WhitespaceSplit"},
    "model": {"type": "WordLevel", "unk_token": "?", "vocab": {"?": 0, "a": 1, "<pad>": 7}}})");
  ASSERT_TRUE(t.truncation().has_value());
  EXPECT_EQ(t.truncation()->max_length, 3u);
  Encoding e = enc(t, "a a a a", false);
  // Truncation set in the file cuts the four "a" tokens to 3, and Fixed padding in the file pads
  // to 5 with id 7.
  EXPECT_EQ(e.ids, (Ids{1, 1, 1, 7, 7}));
  EXPECT_EQ(e.attention_mask, (Ids{1, 1, 1, 0, 0}));
}

// Each normalizer form reaches its own ICU instance: "é" written as one code
// point or as "e" + U+0301, and the "ﬁ" ligature, which only the
// compatibility forms take apart.
TEST(UnicodeForms, EachFormNormalizesAsItsName) {
  const std::string composed = "\u00e9\ufb01";
  const std::string decomposed = "e\u0301\ufb01";
  struct Row {
    uni::Form form;
    std::string want;
  };
  // Each form must give the same output from both spellings of the character, and that output must
  // already count as normalized in its form. Only NFKC and NFKD split the ligature.
  for (const Row& r : std::vector<Row>{
           {uni::Form::NFC, "\u00e9\ufb01"},
           {uni::Form::NFD, "e\u0301\ufb01"},
           {uni::Form::NFKC, "\u00e9fi"},
           {uni::Form::NFKD, "e\u0301fi"},
       }) {
    SCOPED_TRACE(static_cast<int>(r.form));
    EXPECT_EQ(uni::normalize(r.form, composed), r.want);
    EXPECT_EQ(uni::normalize(r.form, decomposed), r.want);
    EXPECT_TRUE(uni::is_normalized(r.form, r.want));
  }
}

}  // namespace
}  // namespace pruv::tokenizer
