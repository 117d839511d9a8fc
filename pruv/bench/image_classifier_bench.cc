// The image classifier: preprocessing of a 4000 x 3000 photo for each shape
// (Catmull-Rom resize, centre crop, normalised planes), and one whole
// classification on the tiny generated models with the built-in taxonomy's
// prompts, the session loaded once and reused.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "stage_b/image/image_classifier.h"
#include "support/tiny_models.h"

namespace {

using pruv::ImageClassifier;
using pruv::image::Image;

// A photo-like image: smooth gradients with some noise.
Image photo(std::uint32_t w, std::uint32_t h) {
  // Three bytes per pixel. Red rises with x, green with y, and blue sits near 128, each with noise
  // from -12 to 12, clamped to 0..255.
  Image img = Image::blank(w, h, pruv::image::PixelFormat::Rgb8);
  // The fixed seed gives every run the same pixels, so timings compare.
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Row-major offset: in a 4000-wide image, pixel (x 2, y 1) starts at (4000 + 2) * 3 = 12006.
      const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
      // Integer arithmetic: x 3999 of 4000 gives 3999 * 255 / 4000 = 254.
      img.pixels8[i] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(x * 255 / w) + noise(rng), 0, 255));
      img.pixels8[i + 1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(y * 255 / h) + noise(rng), 0, 255));
      img.pixels8[i + 2] = static_cast<std::uint8_t>(std::clamp(128 + noise(rng), 0, 255));
    }
  return img;
}

const Image& big_photo() {
  // Built once on first use, so the 12-megapixel image is generated outside every timed loop.
  static const Image img = photo(4000, 3000);
  return img;
}

void BM_PreprocessClip4000x3000(benchmark::State& state) {
  const Image& img = big_photo();
  for (auto _ : state) {
    // Square side 224 with per-channel mean and standard deviation.
    auto v = pruv::preprocess_image(img, 224, {0.48145466f, 0.4578275f, 0.40821073f},
                                    {0.26862954f, 0.26130258f, 0.27577711f});
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_PreprocessClip4000x3000)->Unit(benchmark::kMillisecond);

void BM_PreprocessMobileClip4000x3000(benchmark::State& state) {
  const Image& img = big_photo();
  for (auto _ : state) {
    // Square side 256 with zero means and unit deviations.
    auto v = pruv::preprocess_image(img, 256, {0, 0, 0}, {1, 1, 1});
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_PreprocessMobileClip4000x3000)->Unit(benchmark::kMillisecond);

struct Loaded {
  pruv::testing::TempDir dir;
  std::optional<ImageClassifier> clf;
  // The runtime link and the model files must exist in the temporary folder before load. Any
  // failure prints its error and aborts, since no iteration could run.
  explicit Loaded(pruv::testing::TinyImageModel kind) {
    auto linked = pruv::testing::link_test_runtime(dir.path());
    auto made = pruv::testing::write_tiny_image_model(dir.path(), kind);
    if (!linked || !made) {
      // Prints the link error when linking failed, otherwise the model-writing error.
      std::fprintf(stderr, "%s\n", !linked ? linked.error().c_str() : made.error().c_str());
      std::abort();
    }
    auto c = ImageClassifier::load(dir.path(), pruv::builtin_taxonomy());
    if (!c) {
      std::fprintf(stderr, "%s\n", c.error().c_str());
      std::abort();
    }
    clf.emplace(std::move(*c));
  }
};

void classify_loop(benchmark::State& state, const ImageClassifier& clf) {
  // The image is made before the loop, so only classify is timed.
  const Image img = photo(1280, 960);
  for (auto _ : state) {
    auto r = clf.classify(img);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  // Reports how many prompts the classifier holds next to the timing.
  state.counters["prompts"] = static_cast<double>(clf.prompt_count);
}

void BM_ClassifyTinyClip(benchmark::State& state) {
  // Static, so the model is written and loaded once per process, on the first run.
  static Loaded l(pruv::testing::TinyImageModel::Clip);
  classify_loop(state, *l.clf);
}
BENCHMARK(BM_ClassifyTinyClip)->Unit(benchmark::kMillisecond);

void BM_ClassifyTinyMobileClip(benchmark::State& state) {
  static Loaded l(pruv::testing::TinyImageModel::MobileClip);
  classify_loop(state, *l.clf);
}
BENCHMARK(BM_ClassifyTinyMobileClip)->Unit(benchmark::kMillisecond);

}  // namespace
