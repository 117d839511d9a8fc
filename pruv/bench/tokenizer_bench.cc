// Tokenizer benchmarks: BPE on one long word (merges must not go quadratic),
// WordPiece on an ordinary 8,000-byte text, batch encoding, and loading a
// large tokenizer description.
//
// With PRUV_BENCH_TOKENIZER=<tokenizer.json> and PRUV_BENCH_TEXTS=<file>[:<file>...]
// set, BM_FileText/<n> also encodes the n-th text file with that tokenizer
// (scripts/bench-tokenizer runs it against another implementation).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/tokenizer.h"

namespace {

using pruv::tokenizer::Tokenizer;

std::string json_str(const std::string& s) { return "\"" + s + "\""; }

// BPE over the letters a-z with every two-letter merge, plus a doubling chain
// "ab" -> "abab" -> "abababab" ... so that a word of repeated "ab" needs a
// merge at every level.
std::string letters_bpe_json() {
  std::string vocab, merges;
  int id = 0;
  auto add_vocab = [&](const std::string& tok) {
    if (!vocab.empty()) vocab += ",";
    vocab += json_str(tok) + ":" + std::to_string(id++);
  };
  auto add_merge = [&](const std::string& a, const std::string& b) {
    if (!merges.empty()) merges += ",";
    merges += json_str(a + " " + b);
  };
  add_vocab("<unk>");
  for (char c = 'a'; c <= 'z'; ++c) add_vocab(std::string(1, c));
  for (char a = 'a'; a <= 'z'; ++a)
    for (char b = 'a'; b <= 'z'; ++b) {
      add_vocab(std::string{a, b});
      add_merge(std::string(1, a), std::string(1, b));
    }
  std::string unit = "ab";
  for (int level = 0; level < 12; ++level) {
    add_vocab(unit + unit);
    add_merge(unit, unit);
    unit += unit;
  }
  return R"({"model": {"type": "BPE", "unk_token": "<unk>", "vocab": {)" + vocab + R"(}, "merges": [)" + merges + "]}}";
}

// A WordPiece vocabulary of common short words and suffixes with the BERT
// normalizer and pre-tokenizer.
std::string wordpiece_json() {
  std::vector<std::string> words = {
      "[PAD]", "[UNK]", "[CLS]", "[SEP]", "the",   "a",     "of",  "and",  "to",   "in",    "is",    "it",
      "that",  "for",   "on",    "with",  "as",    "was",   "he",  "she",  "they", "be",    "at",    "by",
      "this",  "had",   "not",   "are",   "but",   "from",  "or",  "have", "an",   "which", "one",   "you",
      "were",  "her",   "all",   "their", ",",     ".",     "!",   "?",    "##s",  "##ed",  "##ing", "##ly",
      "##er",  "##est", "walk",  "talk",  "quick", "brown", "fox", "jump", "lazy", "dog"};
  std::string vocab;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) vocab += ",";
    vocab += json_str(words[i]) + ":" + std::to_string(i);
  }
  return R"({"normalizer": {"type": "BertNormalizer", "lowercase": true},
    "pre_tokenizer": {"type": "BertPreTokenizer"},
    "post_processor": {"type": "BertProcessing", "sep": ["[SEP]", 3], "cls": ["[CLS]", 2]},
    "model": {"type": "WordPiece", "unk_token": "[UNK]", "vocab": {)" +
         vocab + "}}}";
}

std::string english_text(std::size_t bytes) {
  static const char* const kWords[] = {"The",  "quick", "brown", "fox",     "jumps",   "over",    "the",
                                       "lazy", "dog,",  "and",   "they",    "walked",  "talking", "quickly.",
                                       "It",   "was",   "an",    "unusual", "evening!"};
  std::string s;
  std::size_t i = 0;
  while (s.size() < bytes) {
    s += kWords[i++ % std::size(kWords)];
    s += ' ';
  }
  s.resize(bytes);
  return s;
}

Tokenizer load_or_abort(const std::string& json) {
  auto r = Tokenizer::from_json(json);
  if (!r) std::abort();
  return *r;
}

const Tokenizer& letters_bpe() {
  static const Tokenizer t = load_or_abort(letters_bpe_json());
  return t;
}

const Tokenizer& wordpiece() {
  static const Tokenizer t = load_or_abort(wordpiece_json());
  return t;
}

// Encodes `text` once an iteration and counts its bytes as processed.
void encode_each_iteration(benchmark::State& state, const Tokenizer& t, const std::string& text, bool add_special) {
  for (auto _ : state) {
    auto e = t.encode(text, add_special);
    if (!e) state.SkipWithError(e.error().c_str());
    benchmark::DoNotOptimize(e);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// One word of repeated "ab": every level of the doubling chain applies.
void BM_BpeRepeatedWord(benchmark::State& state) {
  std::string word;
  while (word.size() < static_cast<std::size_t>(state.range(0))) word += "ab";
  encode_each_iteration(state, letters_bpe(), word, false);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BpeRepeatedWord)->RangeMultiplier(2)->Range(1000, 8000)->Complexity();

// One word of random letters: every adjacent pair has a merge.
void BM_BpeRandomWord(benchmark::State& state) {
  std::mt19937 rng(42);
  std::string word;
  for (std::int64_t i = 0; i < state.range(0); ++i) word += static_cast<char>('a' + rng() % 26);
  encode_each_iteration(state, letters_bpe(), word, false);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BpeRandomWord)->RangeMultiplier(2)->Range(1000, 8000)->Complexity();

void BM_WordPieceText(benchmark::State& state) {
  encode_each_iteration(state, wordpiece(), english_text(static_cast<std::size_t>(state.range(0))), true);
}
BENCHMARK(BM_WordPieceText)->Arg(8000);

void BM_WordPieceBatch(benchmark::State& state) {
  const Tokenizer& t = wordpiece();
  std::vector<std::string> texts;
  for (int i = 0; i < state.range(0); ++i) texts.push_back(english_text(400 + 37 * i));
  for (auto _ : state) {
    auto e = t.encode_batch(texts, true);
    if (!e) state.SkipWithError(e.error().c_str());
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_WordPieceBatch)->Arg(1)->Arg(16)->Arg(64);

// Loading a description the size of a large model's (about 100k tokens and
// merges).
void BM_LoadLarge(benchmark::State& state) {
  std::string vocab, merges;
  int id = 0;
  for (int i = 0; i < 300 && id < state.range(0); ++i)
    for (int j = 0; j < 300 && id < state.range(0); ++j) {
      if (id) vocab += ",";
      vocab += "\"t" + std::to_string(i) + "_" + std::to_string(j) + "\":" + std::to_string(id++);
    }
  // Merges of single-character tokens into two-character ones.
  std::string chars_vocab;
  int cid = id;
  std::vector<std::string> singles;
  for (int c = 0x100; c < 0x100 + 300; ++c) {
    std::string s;
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
    singles.push_back(s);
    vocab += ",\"" + s + "\":" + std::to_string(cid++);
  }
  int merged = 0;
  for (std::size_t a = 0; a < singles.size() && merged < state.range(0); ++a)
    for (std::size_t b = 0; b < singles.size() && merged < state.range(0); ++b, ++merged) {
      vocab += ",\"" + singles[a] + singles[b] + "\":" + std::to_string(cid++);
      if (merged) merges += ",";
      merges += "\"" + singles[a] + " " + singles[b] + "\"";
    }
  std::string json = R"({"model": {"type": "BPE", "vocab": {)" + vocab + R"(}, "merges": [)" + merges + "]}}";
  for (auto _ : state) {
    auto t = Tokenizer::from_json(json);
    if (!t) state.SkipWithError(t.error().c_str());
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(json.size()));
}
BENCHMARK(BM_LoadLarge)->Arg(90000)->Unit(benchmark::kMillisecond);

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(2);
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Encodes one text file with the tokenizer named by PRUV_BENCH_TOKENIZER, as
// a caller would: one encode per text, special tokens added.
void register_file_benchmarks() {
  const char* json = std::getenv("PRUV_BENCH_TOKENIZER");
  const char* texts = std::getenv("PRUV_BENCH_TEXTS");
  if (json == nullptr || texts == nullptr) return;
  auto loaded = Tokenizer::from_file(json);
  if (!loaded) {
    std::fprintf(stderr, "load %s: %s\n", json, loaded.error().c_str());
    std::exit(2);
  }
  static const Tokenizer tokenizer = std::move(*loaded);
  std::string_view list = texts;
  int index = 0;
  while (!list.empty()) {
    std::size_t colon = list.find(':');
    std::string path(list.substr(0, colon));
    list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
    auto text = std::make_shared<const std::string>(read_all(path));
    benchmark::RegisterBenchmark(("BM_FileText/" + std::to_string(index++)).c_str(), [text](benchmark::State& state) {
      std::size_t tokens = 0;
      for (auto _ : state) {
        auto e = tokenizer.encode(*text, true);
        if (!e) {
          state.SkipWithError(e.error().c_str());
          break;
        }
        tokens = e->size();
        benchmark::DoNotOptimize(e);
      }
      state.counters["tokens"] = static_cast<double>(tokens);
      state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text->size()));
    });
  }
}

[[maybe_unused]] const int kFileBenchmarks = (register_file_benchmarks(), 0);

}  // namespace
