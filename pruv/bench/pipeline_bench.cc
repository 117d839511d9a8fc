// The engine without models (as `classify --no-ml` runs it): building the
// pipeline from the built-in taxonomy and a user rules file, and classifying
// a short text and a 100 KB text.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench_text.h"
#include "pipeline/pipeline.h"
#include "rules/user_rules.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A models directory holding only "user-rules.json": the sample rules and a
// few more that vote, so the taxonomy is the built-in one.
struct ModelsDir {
  pruv::testing::TempDir dir;
  ModelsDir() {
    dir.write("user-rules.json", R"({"rules": [
  { "name": "work-acme", "match": "(?i)\\bacme\\b", "tags": ["work"] },
  { "name": "jira-ticket", "match": "\\b[A-Z]{2,10}-\\d{1,6}\\b", "tags": ["jira", "work"] },
  { "name": "home-renovation", "match": "(?i)contractor|drywall|permit\\s+#", "tags": ["renovation"] },
  { "name": "standup", "match": "(?im)^standup:", "tags": ["meeting"], "category": "note_prose", "confidence": 0.7 },
  { "name": "invoice", "match": "(?i)\\binvoice\\s+#?\\d+", "tags": ["finance", "Invoices"], "category": "email_body" }
]})");
  }
};

const fs::path& models_dir() {
  static const ModelsDir models;
  return models.dir.path();
}

pruv::PipelineOptions no_ml_options() {
  pruv::PipelineOptions o;
  o.models_dir = models_dir();
  o.ml = false;
  return o;
}

// The pieces are ASCII, so the text is cut at exactly `bytes`.
std::string long_text(std::size_t bytes) {
  return pruv::bench::repeated_text(
      {
          "Hi Greta,\n\nThanks for the contract. Could we schedule a call on Thursday about invoice 4821?\n\n",
          "Standup: PROJ-42 is blocked by the contractor; drywall arrives Monday, see "
          "https://example.org/tickets/42 for details.\n",
          "2026-06-11T14:23:01Z ERROR api.server request failed: connection reset by peer (retry 3/5)\n",
          "def fibonacci(n):\n    if n <= 1:\n        return n\n    return fibonacci(n - 1) + fibonacci(n - 2)\n",
          "Reach Ana at ana.lindqvist@example.com or +1 (555) 123-4567; office 742 Evergreen Terrace.\n",
          "- [ ] book flights\n- [ ] renew passport\n- [x] request time off at ACME\n",
      },
      bytes);
}

void BM_PipelineCreate_NoMl(benchmark::State& state) {
  const pruv::PipelineOptions options = no_ml_options();
  for (auto _ : state) {
    pruv::Pipeline p = pruv::Pipeline::create(options);
    if (p.rules.size() != 5 || !p.warnings.empty()) {
      state.SkipWithError("the rules file did not load cleanly");
      break;
    }
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_PipelineCreate_NoMl)->Unit(benchmark::kMicrosecond);

void classify_bench(benchmark::State& state, const std::string& text) {
  const pruv::Pipeline p = pruv::Pipeline::create(no_ml_options());
  const pruv::InputItem item{text, pruv::SourceKind::String};
  for (auto _ : state) {
    pruv::ClassificationRecord rec = p.classify(item);
    benchmark::DoNotOptimize(rec);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_Classify_NoMl_Short(benchmark::State& state) {
  classify_bench(state, "Standup: PROJ-42 blocked by contractor, see https://example.org/t/42");
}
BENCHMARK(BM_Classify_NoMl_Short)->Unit(benchmark::kMicrosecond);

void BM_Classify_NoMl_100KB(benchmark::State& state) { classify_bench(state, long_text(100 * 1024)); }
BENCHMARK(BM_Classify_NoMl_100KB)->Unit(benchmark::kMillisecond);

}  // namespace
