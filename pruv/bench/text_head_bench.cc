// The text head on a tiny generated encoder: what the centroid cache saves
// when a pipeline is built, and the cost of one classification (two encoder
// runs on one reused session) and of the chunk vectors (one run for all).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <string>

#include "stage_b/text/text_head.h"
#include "support/tiny_models.h"

namespace {

using pruv::Category;
using pruv::Modality;
using pruv::Taxonomy;
using pruv::TextHead;

Taxonomy bench_taxonomy() {
  Taxonomy t;
  t.version = "bench";
  const char* words[] = {"invoice", "recipe", "meeting", "code", "payment", "notes"};
  for (const char* w : words) {
    Category c;
    c.id = w;
    c.modality = Modality::Text;
    for (int i = 0; i < 8; ++i) c.prototypes.push_back(std::string(w) + " example number " + std::to_string(i));
    t.categories.push_back(c);
  }
  return t;
}

struct Fixture {
  pruv::testing::TempDir dir;
  Taxonomy taxonomy = bench_taxonomy();
  Fixture() {
    auto made = pruv::testing::make_tiny_models_dir(dir.path(), pruv::testing::TinyEncoder::Bge);
    if (!made) {
      std::fprintf(stderr, "%s\n", made.error().c_str());
      std::abort();
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_LoadWithCache(benchmark::State& state) {
  Fixture& f = fixture();
  if (!TextHead::load(f.dir.path(), f.taxonomy)) state.SkipWithError("load failed");
  for (auto _ : state) {
    auto h = TextHead::load(f.dir.path(), f.taxonomy);
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_LoadWithCache)->Unit(benchmark::kMillisecond);

void BM_LoadWithoutCache(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::filesystem::remove(f.dir / pruv::TEXT_HEAD_CACHE_FILE);
    auto h = TextHead::load(f.dir.path(), f.taxonomy);
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_LoadWithoutCache)->Unit(benchmark::kMillisecond);

// The head over the fixture's models; a failure ends the benchmark.
std::expected<TextHead, std::string> load_head(benchmark::State& state) {
  Fixture& f = fixture();
  auto h = TextHead::load(f.dir.path(), f.taxonomy);
  if (!h) state.SkipWithError("load failed");
  return h;
}

void BM_Classify(benchmark::State& state) {
  auto h = load_head(state);
  if (!h) return;
  std::string text;
  while (text.size() < static_cast<std::size_t>(state.range(0))) text += "invoice payment due ";
  for (auto _ : state) {
    auto r = h->classify(text, 1.0f);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Classify)->Arg(64)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_EmbedChunks(benchmark::State& state) {
  auto h = load_head(state);
  if (!h) return;
  std::string text;
  while (text.size() < 12'000) text += "meeting notes and agenda ";
  for (auto _ : state) {
    auto r = h->embed_chunks(text);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_EmbedChunks)->Unit(benchmark::kMillisecond);

}  // namespace
