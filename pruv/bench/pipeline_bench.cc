// The engine without models (as `classify --no-ml` runs it): building the
// pipeline from the built-in taxonomy and a user rules file, and classifying
// a short text and a 100 KB text.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pipeline/pipeline.h"
#include "rules/user_rules.h"

namespace {

namespace fs = std::filesystem;

// A models directory holding only "user-rules.json": the sample rules and a
// few more that vote, so the taxonomy is the built-in one.
class ModelsDir {
 public:
  ModelsDir() {
    std::string tmpl = (fs::temp_directory_path() / "pruv-bench-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
    std::ofstream(path_ / "user-rules.json", std::ios::binary) << R"({"rules": [
  { "name": "work-acme", "match": "(?i)\\bacme\\b", "tags": ["work"] },
  { "name": "jira-ticket", "match": "\\b[A-Z]{2,10}-\\d{1,6}\\b", "tags": ["jira", "work"] },
  { "name": "home-renovation", "match": "(?i)contractor|drywall|permit\\s+#", "tags": ["renovation"] },
  { "name": "standup", "match": "(?im)^standup:", "tags": ["meeting"], "category": "note_prose", "confidence": 0.7 },
  { "name": "invoice", "match": "(?i)\\binvoice\\s+#?\\d+", "tags": ["finance", "Invoices"], "category": "email_body" }
]})";
  }
  ~ModelsDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const ModelsDir& models_dir() {
  static const ModelsDir dir;
  return dir;
}

pruv::PipelineOptions no_ml_options() {
  pruv::PipelineOptions o;
  o.models_dir = models_dir().path();
  o.ml = false;
  return o;
}

std::string long_text(std::size_t bytes) {
  const std::string pieces[] = {
      "Hi Greta,\n\nThanks for the contract. Could we schedule a call on Thursday about invoice 4821?\n\n",
      "Standup: PROJ-42 is blocked by the contractor; drywall arrives Monday, see "
      "https://example.org/tickets/42 for details.\n",
      "2026-06-11T14:23:01Z ERROR api.server request failed: connection reset by peer (retry 3/5)\n",
      "def fibonacci(n):\n    if n <= 1:\n        return n\n    return fibonacci(n - 1) + fibonacci(n - 2)\n",
      "Reach Ana at ana.lindqvist@example.com or +1 (555) 123-4567; office 742 Evergreen Terrace.\n",
      "- [ ] book flights\n- [ ] renew passport\n- [x] request time off at ACME\n",
  };
  std::string out;
  std::size_t i = 0;
  while (out.size() < bytes) out += pieces[i++ % std::size(pieces)];
  out.resize(bytes);  // the pieces are ASCII, so any cut is a character boundary
  return out;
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
