// Florence-2 enrichment on the tiny generated models: one caption on loaded
// sessions (time per generated token; the green image runs to the budget),
// the same with the sessions opened for every caption (what reusing them
// saves), the greedy decoding loop alone, and the 768 x 768 preprocessing of
// a 12-megapixel photo.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "image/image.h"
#include "runtime/runtime.h"
#include "stage_b/florence2/florence.h"
#include "support/tiny_florence.h"
#include "support/tiny_models.h"

namespace {

using pruv::EnrichDetail;
using pruv::Florence;

struct Fixture {
  pruv::testing::TempDir dir;
  Florence florence;
  Fixture() {
    auto made = pruv::testing::write_tiny_florence(dir.path());
    auto linked = made ? pruv::testing::link_test_runtime(dir.path()) : made;
    if (!linked) {
      std::fprintf(stderr, "%s\n", linked.error().c_str());
      std::abort();
    }
    if (const auto& rt = pruv::runtime_init(false, dir.path()); !rt) {
      std::fprintf(stderr, "%s\n", rt.error().c_str());
      std::abort();
    }
    auto f = Florence::load(dir.path(), false);
    if (!f) {
      std::fprintf(stderr, "%s\n", f.error().c_str());
      std::abort();
    }
    florence = std::move(*f);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

EnrichDetail detail_of(std::int64_t budget) { return static_cast<EnrichDetail>(budget / 32 - 1); }

void set_token_counters(benchmark::State& state, std::int64_t tokens) {
  state.counters["tokens"] = static_cast<double>(tokens);
  // Seconds per generated token.
  state.counters["per_token"] = benchmark::Counter(
      static_cast<double>(tokens), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One caption with loaded sessions: vision, encoder, `budget` decoder steps.
void BM_CaptionReusedSessions(benchmark::State& state) {
  Fixture& f = fixture();
  const pruv::image::Image img = pruv::testing::solid_image(640, 480, 10, 200, 40);
  for (auto _ : state) {
    auto r = f.florence.describe(img, detail_of(state.range(0)), false);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  set_token_counters(state, state.range(0));
}
BENCHMARK(BM_CaptionReusedSessions)->Arg(32)->Arg(64)->Arg(96)->Unit(benchmark::kMillisecond);

// The same caption with the four sessions and the tokenizer opened each time.
void BM_CaptionFreshSessions(benchmark::State& state) {
  Fixture& f = fixture();
  const pruv::image::Image img = pruv::testing::solid_image(640, 480, 10, 200, 40);
  for (auto _ : state) {
    auto loaded = Florence::load(f.dir.path(), false);
    if (!loaded) state.SkipWithError(loaded.error().c_str());
    auto r = loaded->describe(img, EnrichDetail::Brief, false);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  set_token_counters(state, 32);
}
BENCHMARK(BM_CaptionFreshSessions)->Unit(benchmark::kMillisecond);

// Greedy decoding alone: one token-embedding run and one decoder run per token.
void BM_DecodeLoop(benchmark::State& state) {
  Fixture& f = fixture();
  const pruv::image::Image img = pruv::testing::solid_image(64, 64, 10, 200, 40);
  auto features = f.florence.image_features(img);
  if (!features) {
    state.SkipWithError(features.error().c_str());
    return;
  }
  auto states = f.florence.encode(features->first, features->second, pruv::caption_prompt(EnrichDetail::Brief));
  if (!states) {
    state.SkipWithError(states.error().c_str());
    return;
  }
  const auto budget = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto ids = f.florence.decode(states->hidden, states->length, budget);
    if (!ids || ids->size() != budget) state.SkipWithError("decode did not run to the budget");
    benchmark::DoNotOptimize(ids);
  }
  set_token_counters(state, state.range(0));
}
BENCHMARK(BM_DecodeLoop)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);

// 4000 x 3000 RGB photo to the 3 x 768 x 768 normalised planes.
void BM_Preprocess12Megapixel(benchmark::State& state) {
  pruv::image::Image photo = pruv::image::Image::blank(4000, 3000, pruv::image::PixelFormat::Rgb8);
  std::uint32_t x = 12345;
  for (auto& v : photo.pixels8) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<std::uint8_t>(x >> 24);
  }
  for (auto _ : state) {
    auto px = pruv::florence_pixel_values(photo);
    benchmark::DoNotOptimize(px.data());
  }
}
BENCHMARK(BM_Preprocess12Megapixel)->Unit(benchmark::kMillisecond);

}  // namespace
