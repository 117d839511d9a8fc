// What reading each page in a child process costs the fallback OCR engine:
// every page is read both in this process (FallbackOcrEngine::recognize_here)
// and in a child (recognize), the two in turn and in alternating order, and
// each side's wall time and processor time (this process and its children)
// per page are counters, with the child's ratio to this process.  Pages:
// small (a receipt, 360x400; a 400x120 label) and large (prose pages of
// 1600x1200 and 2400x1800).  The `resident` runs first fill 1 GiB of this
// process, as a pipeline with its text and image models loaded holds it: a
// child copies the page tables of all of it.
//
//   build/pruv/bench/pruv_bench_ocr_isolation   (about two minutes)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ocr/ocr.h"
#include "support/ocr_models.h"
#include "support/processor_time.h"
#include "support/render_text.h"
#include "support/temp_dir.h"

namespace {

using pruv::testing::TextRow;

pruv::image::Image prose(std::uint32_t width, std::uint32_t height) {
  static constexpr const char* kWords[] = {"the",     "harbour", "committee", "reviewed", "proposals", "winter",
                                           "parking", "library", "station",   "budget",   "gardens",   "meeting",
                                           "fences",  "benches", "tulips",    "traffic",  "planning",  "insurance"};
  std::vector<TextRow> rows;
  std::size_t w = 0;
  for (int baseline = 40; baseline + 10 < static_cast<int>(height); baseline += 34) {
    std::string line;
    while (line.size() * 11 < width - 80) line += std::string(kWords[w++ % std::size(kWords)]) + " ";
    rows.push_back({30, baseline, line});
  }
  auto img = pruv::testing::render_text(rows, width, height, 20.0f);
  return img ? *img : pruv::image::Image{};
}

struct Setup {
  pruv::testing::TempDir dir;
  std::optional<pruv::FallbackOcrEngine> engine;
  std::vector<pruv::image::Image> small, large;
  std::vector<char> resident;
  std::string error;

  Setup() {
    auto linked =
        pruv::testing::link_ocr_files(dir.path(), {"glyphr-text-detection.mdlx", "glyphr-text-recognition.mdlx"});
    if (!linked) {
      error = linked.error();
      return;
    }
    auto e = pruv::FallbackOcrEngine::load(dir.path());
    if (!e) {
      error = e.error();
      return;
    }
    engine.emplace(std::move(*e));
    auto receipt = pruv::testing::render_text({{20, 50, "CORNER STORE"},
                                               {20, 110, "Coffee 3.20"},
                                               {20, 150, "Bagel 2.75"},
                                               {20, 190, "Tax 0.48"},
                                               {20, 250, "TOTAL 6.43"},
                                               {20, 290, "CASH 10.00"},
                                               {20, 330, "CHANGE 3.57"}},
                                              360, 400, 24.0f);
    auto label = pruv::testing::render_text({{20, 70, "TOTAL 12.50 CASH 20.00"}}, 400, 120, 26.0f);
    if (!receipt || !label) {
      error = "cannot make the small pages";
      return;
    }
    small = {*receipt, *label};
    large = {prose(1600, 1200), prose(2400, 1800)};
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

struct Side {
  double wall = 0, cpu = 0;
};

// Reads `page` with `read` and adds its wall and processor time to `side`.
template <class Read>
void timed(Side& side, const pruv::image::Image& page, Read&& read) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = pruv::testing::processor_seconds();
  auto r = read(page);
  benchmark::DoNotOptimize(r);
  side.cpu += pruv::testing::processor_seconds() - cpu_start;
  side.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Isolation(benchmark::State& state, bool large, bool resident) {
  Setup& s = setup();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  if (resident && s.resident.empty()) {
    s.resident.resize(std::size_t{1} << 30);
    std::memset(s.resident.data(), 1, s.resident.size());
  }
  const pruv::FallbackOcrEngine& e = *s.engine;
  const auto& pages = large ? s.large : s.small;
  Side here, child;
  std::size_t round = 0;
  for (auto _ : state) {
    for (const pruv::image::Image& page : pages) {
      auto read_here = [&](const pruv::image::Image& p) { return e.recognize_here(p); };
      auto read_child = [&](const pruv::image::Image& p) { return e.recognize(p); };
      if (round++ % 2 == 0) {
        timed(here, page, read_here);
        timed(child, page, read_child);
      } else {
        timed(child, page, read_child);
        timed(here, page, read_here);
      }
    }
  }
  const double n = static_cast<double>(state.iterations() * pages.size());
  state.counters["here_ms"] = 1000.0 * here.wall / n;
  state.counters["child_ms"] = 1000.0 * child.wall / n;
  state.counters["here_cpu_ms"] = 1000.0 * here.cpu / n;
  state.counters["child_cpu_ms"] = 1000.0 * child.cpu / n;
  state.counters["wall_ratio"] = child.wall / here.wall;
  state.counters["cpu_ratio"] = child.cpu / here.cpu;
  if (!resident) s.resident = {};
}

BENCHMARK_CAPTURE(BM_Isolation, small, false, false)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Isolation, large, true, false)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Isolation, small_resident, false, true)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Isolation, large_resident, true, true)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
