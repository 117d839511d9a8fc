// User rules over a 100 KB text: each rule asks "does the pattern match
// anywhere", answered by the state-set matcher, whose time grows with the
// text length times the program size whatever the pattern nests.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "regex/regex.h"

namespace {

std::string prose(std::size_t bytes) {
  const std::string piece =
      "The quarterly report was sent on Tuesday; call if anything is unclear. Caf\xc3\xa9 notes, "
      "na\xc3\xafve r\xc3\xa9sum\xc3\xa9 and the 2024 budget follow.\n";
  std::string out;
  while (out.size() < bytes) out += piece;
  return out;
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

}  // namespace
