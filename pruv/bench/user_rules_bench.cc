// User rules: each rule asks "does the pattern match anywhere".  The engine
// answers under a work limit a start that grows with the rule's state-set
// program, and where it reaches it (or the rule holds a long repetition of
// one character test, which the limit does not count) the state-set matcher
// does, keeping the steps it works out, so a search's time grows linearly
// with the text whatever the pattern nests, with a constant bound by the
// program's states.
//
// The Growth_* benchmarks time one search of 4 KB and one of 64 KB in each
// iteration and report `ratio`, the second time over the first: 16 for
// linear time.  A rule refused at load reports the refusal as its error.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_text.h"
#include "regex/regex.h"

namespace {

using pruv::bench::repeated_text;

std::string prose(std::size_t bytes) {
  return repeated_text({"The quarterly report was sent on Tuesday; call if anything is unclear. Caf\xc3\xa9 notes, "
                        "na\xc3\xafve r\xc3\xa9sum\xc3\xa9 and the 2024 budget follow.\n"},
                       bytes);
}

void run(benchmark::State& state, const char* pattern, const std::string& text) {
  auto re = pruv::Regex::compile(pattern);
  if (!re) {
    state.SkipWithError(re.error().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(re->matches_anywhere(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Word_Prose100KB(benchmark::State& state) { run(state, "(?i)\\binvoice\\b", prose(100 * 1024)); }
BENCHMARK(BM_Word_Prose100KB)->Unit(benchmark::kMillisecond);

void BM_Alternatives_Prose100KB(benchmark::State& state) {
  run(state, "(?i)\\b(?:invoice|receipt|order\\s+#?\\d{4,})\\b", prose(100 * 1024));
}
BENCHMARK(BM_Alternatives_Prose100KB)->Unit(benchmark::kMillisecond);

void BM_NestedPlus_RunOfA100KB(benchmark::State& state) {
  // The " b" keeps the required-byte shortcut from answering.
  run(state, "(a+)+b", std::string(100 * 1024, 'a') + " b");
}
BENCHMARK(BM_NestedPlus_RunOfA100KB)->Unit(benchmark::kMillisecond);

void BM_CountedNesting_RunOfA100KB(benchmark::State& state) {
  run(state, "(?:a{100}){10}b", std::string(100 * 1024, 'a') + " b");
}
BENCHMARK(BM_CountedNesting_RunOfA100KB)->Unit(benchmark::kMillisecond);

// A rule at the state limit's end of the scale: a counted repetition that
// keeps about 4000 states live at every character of prose.
void BM_NearestToTheStateLimit_Prose64KB(benchmark::State& state) {
  run(state, "e(?:[a-z]+[^a-z]+){0,800}[QZ]", prose(64 * 1024));
}
BENCHMARK(BM_NearestToTheStateLimit_Prose64KB)->Unit(benchmark::kMillisecond);

using MakeText = std::string (*)(std::size_t);

void growth(benchmark::State& state, const char* pattern, MakeText make) {
  auto re = pruv::Regex::compile(pattern);
  if (!re) {
    state.SkipWithError(re.error().c_str());
    return;
  }
  const std::string small = make(4 * 1024);
  const std::string large = make(64 * 1024);
  const auto seconds = [&](const std::string& text) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(re->matches_anywhere(text));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double small_s = 0, large_s = 0;
  for (auto _ : state) {
    small_s += seconds(small);
    large_s += seconds(large);
  }
  state.counters["ratio"] = large_s / small_s;
  state.counters["us_per_KB_64KB"] = 1e6 * large_s / static_cast<double>(state.iterations()) / 64.0;
}

std::string at_signs(std::size_t bytes) { return repeated_text({"mail me @ home, "}, bytes); }
std::string ab_run(std::size_t bytes) { return "x" + repeated_text({"ab"}, bytes) + " c"; }
std::string password_prose(std::size_t bytes) {
  return repeated_text({"passw0rd is the word here, then more words follow. "}, bytes);
}
std::string a_runs(std::size_t bytes) { return repeated_text({"x" + std::string(22, 'a') + " "}, bytes); }
std::string one_run(std::size_t bytes) { return std::string(bytes, 'a') + " #"; }

// The rules of a report of quadratic classification: the first two are
// refused at load (over the state limit); the "word near word" rule is
// answered by its core, "passw0rd".
void BM_Growth_DotRunsThenAtAt(benchmark::State& state) { growth(state, "(?:.{0,60000}){0,5}@@", at_signs); }
BENCHMARK(BM_Growth_DotRunsThenAtAt)->Unit(benchmark::kMillisecond);
void BM_Growth_AbRunsThenC(benchmark::State& state) { growth(state, "x(?:[ab]{0,65535}){0,4}c", ab_run); }
BENCHMARK(BM_Growth_AbRunsThenC)->Unit(benchmark::kMillisecond);
void BM_Growth_WordNearWord300(benchmark::State& state) { growth(state, "(?:\\w+\\W+){0,300}passw0rd", prose); }
BENCHMARK(BM_Growth_WordNearWord300)->Unit(benchmark::kMillisecond);

// Rules that stop the engine: a word between two others (300 words apart at
// most), a start tried in exponentially many ways, one run read again from
// every start, a counted repetition that keeps 500 states live.
void BM_Growth_WordBetweenWords300(benchmark::State& state) {
  growth(state, "\\bpassw0rd\\W+(?:\\w+\\W+){0,300}?secret\\b", password_prose);
}
BENCHMARK(BM_Growth_WordBetweenWords300)->Unit(benchmark::kMillisecond);
void BM_Growth_ExponentialNesting(benchmark::State& state) { growth(state, "x(?:a|aa)*[bc]", a_runs); }
BENCHMARK(BM_Growth_ExponentialNesting)->Unit(benchmark::kMillisecond);
void BM_Growth_OneRunFromEveryStart(benchmark::State& state) { growth(state, "(?:\\w\\w?)+[@#]", one_run); }
BENCHMARK(BM_Growth_OneRunFromEveryStart)->Unit(benchmark::kMillisecond);
void BM_Growth_WordsCounted100(benchmark::State& state) { growth(state, "e(?:[a-z]+[^a-z]+){0,100}[QZ]", prose); }
BENCHMARK(BM_Growth_WordsCounted100)->Unit(benchmark::kMillisecond);

// Rules at the state limit whose one repetition of a character test the
// engine would read again at every start, and one that reads a whole run
// again at every start: each text holds the match at its end.
std::string prose_then_x(std::size_t bytes) { return prose(bytes) + "x"; }
std::string abc_then_x(std::size_t bytes) { return repeated_text({"abc cab\nbca ba "}, bytes) + "x"; }
std::string run_then_at(std::size_t bytes) { return std::string(bytes, 'a') + " aa@"; }
void BM_Growth_AnyCharacter4000(benchmark::State& state) { growth(state, "[\\s\\S]{4000}x", prose_then_x); }
BENCHMARK(BM_Growth_AnyCharacter4000)->Unit(benchmark::kMillisecond);
void BM_Growth_ClassOfLetters3000(benchmark::State& state) { growth(state, "[a-c \\n]{3000}x", abc_then_x); }
BENCHMARK(BM_Growth_ClassOfLetters3000)->Unit(benchmark::kMillisecond);
void BM_Growth_WordOfTwoOrMore(benchmark::State& state) { growth(state, "\\w{2,}@", run_then_at); }
BENCHMARK(BM_Growth_WordOfTwoOrMore)->Unit(benchmark::kMillisecond);

}  // namespace
