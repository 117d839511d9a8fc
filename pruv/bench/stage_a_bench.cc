// Stage A text analysis (votes, value tags, text tags, secrets, personal
// data) over 1 MB of mixed text, and over adversarial inputs that a
// backtracking matcher could turn quadratic; each of those must finish one
// full analysis in under 50 ms per 100 KB.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_text.h"
#include "pii/pii.h"
#include "stage_a/text/patterns.h"
#include "stage_a/text/scan.h"
#include "stage_a/text/secrets.h"
#include "stage_a/text/signals.h"
#include "stage_a/text/value_tags.h"
#include "support/temp_dir.h"

namespace {

std::string mixed_text(std::size_t bytes) {
  return pruv::bench::repeated_text(
      {
          "The quarterly report was sent to jane.doe@example.com on Tuesday; call +1 (555) 123-4567 "
          "if anything is unclear. Café notes: naïve résumé, 東京 trip planned for 2024-05-01.\n",
          "2024-05-01 10:00:01 ERROR disk full on /dev/sda1\n2024-05-01 10:00:02 INFO retrying\n",
          "fn main() -> Result<(), String> {\n    let mut v = vec![1, 2, 3];\n    println!(\"{:?}\", v);\n}\n",
          "{\"id\": 42, \"name\": \"widget\", \"tags\": [\"a\", \"b\"], \"price\": 9.99}\n",
          "api_key=Zx9Qw2Er7Ty4Ui8Op3As6Df1 token: AKIAIOSFODNN7EXAMPLE card 4111 1111 1111 1111\n",
          "- [ ] buy milk\n- [x] see https://example.org/path?q=1 and ftp://files.example.net/x\n",
          "IBAN DE89 3704 0044 0532 0130 00, ssn 123-45-6789, host 192.168.1.20\n",
      },
      bytes);
}

void analyse(const std::string& text) {
  benchmark::DoNotOptimize(pruv::stage_a_signals(text, 1.0f));
  benchmark::DoNotOptimize(pruv::value_tags(text));
  benchmark::DoNotOptimize(pruv::text_tags(text));
  benchmark::DoNotOptimize(pruv::detect_secrets(text));
  benchmark::DoNotOptimize(pruv::detect_pii(text));
}

void BM_StageA_Mixed1MB(benchmark::State& state) {
  const std::string text = mixed_text(1 << 20);
  for (auto _ : state) analyse(text);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StageA_Mixed1MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Stage A as the text road runs it: one scan, the votes, the value and text
// tags and the personal data, each once.  Sizes 1 MiB and 16 MiB.
void BM_StageA_TextRoad(benchmark::State& state) {
  const std::string text = mixed_text(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    pruv::TextScan scan = pruv::scan_text(text);
    benchmark::DoNotOptimize(pruv::stage_a_signals(text, 1.0f, scan));
    std::vector<std::string> tags = pruv::value_tags(text, scan);
    pruv::add_in_text_tags(text, tags);
    benchmark::DoNotOptimize(tags);
    benchmark::DoNotOptimize(pruv::detect_pii(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StageA_TextRoad)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// One full analysis per iteration.  The limit is checked on the median CPU
// time of this thread per analysis, so that a loaded machine's scheduling
// does not count; the worst wall time is reported beside it.
void run_adversarial(benchmark::State& state, const std::string& text) {
  const double limit_ms = 50.0 * std::max(1.0, static_cast<double>(text.size()) / (100.0 * 1024.0));
  std::vector<double> cpu;
  double worst_wall_ms = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    double c0 = thread_cpu_ms();
    analyse(text);
    cpu.push_back(thread_cpu_ms() - c0);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    worst_wall_ms = std::max(worst_wall_ms, ms);
  }
  std::sort(cpu.begin(), cpu.end());
  const double median = cpu.empty() ? 0 : cpu[cpu.size() / 2];
  state.counters["median_cpu_ms"] = median;
  state.counters["worst_wall_ms"] = worst_wall_ms;
  state.counters["under_limit"] = median < limit_ms ? 1 : 0;
  if (median >= limit_ms) state.SkipWithError("an analysis takes 50 ms per 100 KB or more");
}

void BM_Adversarial_RunOfAThenColonSlash(benchmark::State& state) {
  run_adversarial(state, std::string(100 * 1024, 'a') + ":/");
}
void BM_Adversarial_JsonNested10000(benchmark::State& state) {
  std::string t;
  for (int i = 0; i < 10000; ++i) t += (i % 2) ? "[" : "{\"k\":";
  for (int i = 10000; i-- > 0;) t += (i % 2) ? "]" : "}";
  run_adversarial(state, t);
}
void BM_Adversarial_DottedLocalPartThenAt(benchmark::State& state) {
  std::string t;
  while (t.size() < 100 * 1024) t += "a.";
  run_adversarial(state, t + "@");
}
void BM_Adversarial_NoNewline100KB(benchmark::State& state) {
  std::string t = mixed_text(100 * 1024);
  for (char& c : t)
    if (c == '\n') c = ' ';
  run_adversarial(state, t);
}
// One run of digits and white space with a phone-like match every few
// bytes: searched run by run, the run must still be read once, not once a
// match.
void BM_Adversarial_DigitRun100KB(benchmark::State& state) {
  std::string t;
  while (t.size() < 100 * 1024) t += "555 123 4567 4111 1111 1111 1111 10.1.2.3\n";
  run_adversarial(state, t);
}
// "eyJ-" repeated with a "." after: every "eyJ" could start a JSON web token
// whose first part runs on to the dot.
void BM_Adversarial_JwtStartsThenDot100KB(benchmark::State& state) {
  std::string t;
  while (t.size() < 100 * 1024) t += "eyJ-";
  run_adversarial(state, t + ".");
}
// "sk-", letters, "T3BlbkFJ" repeated, letters and "_": a near OpenAI key
// that every inner "T3BlbkFJ" could split, then a real key, which must be
// found.  Sizes in KiB.
void BM_Adversarial_OpenAiDecoyThenKey(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 1024;
  std::string t = "sk-" + std::string(20, 'a');
  while (t.size() + 21 < bytes) t += "T3BlbkFJ";
  const std::string key = "sk-proj-" + std::string(24, 'b') + "T3BlbkFJ" + std::string(24, 'c');
  t += std::string(20, 'a') + "_ " + key;
  const auto secrets = pruv::detect_secrets(t);
  if (secrets.size() != 1 || secrets[0].end != t.size()) return state.SkipWithError("the key is not found");
  run_adversarial(state, t);
}
// URLs joined by a non-ASCII space (no-break, em, ideographic space, next
// line): the URL search reads them as one run.  Argument: the space, then
// the size in KiB.
void BM_Adversarial_UrlsJoinedBySpace(benchmark::State& state) {
  const std::string_view spaces[] = {"\xc2\xa0", "\xe2\x80\x83", "\xe3\x80\x80", "\xc2\x85"};
  const std::size_t bytes = static_cast<std::size_t>(state.range(1)) * 1024;
  std::string t;
  while (t.size() < bytes) t += "https://example.com/a" + std::string(spaces[state.range(0)]);
  run_adversarial(state, t);
}
BENCHMARK(BM_Adversarial_OpenAiDecoyThenKey)
    ->Arg(32)
    ->Arg(256)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Adversarial_UrlsJoinedBySpace)
    ->ArgsProduct({{0, 1, 2, 3}, {256, 1024}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Adversarial_JwtStartsThenDot100KB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Adversarial_DigitRun100KB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Adversarial_RunOfAThenColonSlash)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Adversarial_JsonNested10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Adversarial_DottedLocalPartThenAt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Adversarial_NoNewline100KB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each whole-text pattern and code-language marker alone, asked "is there a
// match" over one text: the corpus file named by STAGE_A_CORPUS (say, one
// that pruv/bench/stage_a_vs_grep.py --keep wrote), else 1 MiB of the mixed
// text above.  Names: StageA_Pattern/<index> and StageA_Marker/<language>/<index>.
const std::string& pattern_corpus() {
  static const std::string text = [] {
    if (const char* path = std::getenv("STAGE_A_CORPUS")) return pruv::testing::read_file(path);
    return mixed_text(1 << 20);
  }();
  return text;
}

const int kRegisterEachPattern = [] {
  const std::vector<const pruv::LazyRegex*> patterns = pruv::all_text_patterns();
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const pruv::LazyRegex* p = patterns[i];
    benchmark::RegisterBenchmark(("StageA_Pattern/" + std::to_string(i)).c_str(),
                                 [p](benchmark::State& state) {
                                   const std::string& text = pattern_corpus();
                                   state.SetLabel(std::string(p->source().substr(0, 60)));
                                   for (auto _ : state) benchmark::DoNotOptimize((*p)->is_match(text));
                                   state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (std::size_t l = 0; l < 9; ++l)
    for (std::size_t m = 0; m < 8; ++m)
      benchmark::RegisterBenchmark(
          ("StageA_Marker/" + std::to_string(l) + "/" + std::to_string(m)).c_str(),
          [l, m](benchmark::State& state) {
            const auto& langs = pruv::code_languages();
            if (l >= langs.size() || m >= langs[l].markers.size()) {
              state.SkipWithError("no such marker");
              return;
            }
            const pruv::Regex& re = langs[l].markers[m];
            const std::string& text = pattern_corpus();
            state.SetLabel(std::string(langs[l].name) + " " + re.source().substr(0, 50));
            for (auto _ : state) benchmark::DoNotOptimize(re.is_match(text));
            state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
          })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  return 0;
}();

}  // namespace
