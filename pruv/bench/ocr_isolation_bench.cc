// What reading pages in a child process costs the fallback OCR engine:
// every page is read both in this process (FallbackOcrEngine::recognize_here)
// and by the engine's reading child (recognize), the two in turn and in
// alternating order, and each side's wall time and processor time (this
// process and its children, running ones included) per page are counters,
// with the child's ratio to this process.  Pages: small (a receipt,
// 360x400; a 400x120 label) and large (prose pages of 1600x1200 and
// 2400x1800).  The `resident` runs first fill 1 GiB of this process, as a
// pipeline with its text and image models loaded holds it: a child copies
// the page tables of all of it.
//
//   build/pruv/bench/pruv_bench_ocr_isolation   (about two minutes)
//
// With `--write-pages DIR [SMALL [LARGE [SEED]]]` it writes, instead, varied
// pages as PNG files for whole-process batches (bench/ocr_batch.py --dir):
// SMALL small screenshots (default 300; 1-5 lines in the fonts installed
// under /usr/share/fonts/truetype, 14-26 px, dark on light, light on dark
// or coloured) as DIR/small/NNN.png and LARGE prose pages (default 4; 1600
// to 2000 px wide, 3-4 MP) as DIR/large/NNN.png.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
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

// Whether the font at `path` draws the Latin letters and digits.
bool draws_latin(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> font((std::istreambuf_iterator<char>(in)), {});
  stbtt_fontinfo info;
  if (font.empty() || !stbtt_InitFont(&info, font.data(), stbtt_GetFontOffsetForIndex(font.data(), 0))) return false;
  for (const char c : std::string_view("aeTR05.")) {
    if (stbtt_FindGlyphIndex(&info, c) == 0) return false;
  }
  return true;
}

// Fonts for the written pages: every TrueType file installed that draws
// Latin letters, in name order, but those that hold symbols.
std::vector<std::string> installed_fonts() {
  std::vector<std::string> fonts;
  std::error_code ec;
  for (const auto& f : std::filesystem::recursive_directory_iterator("/usr/share/fonts/truetype", ec)) {
    const std::string name = f.path().string();
    if (!name.ends_with(".ttf")) continue;
    if (name.find("Symbol") != std::string::npos || name.find("Emoji") != std::string::npos ||
        name.find("Math") != std::string::npos || name.find("Icon") != std::string::npos || !draws_latin(name)) {
      continue;
    }
    fonts.push_back(name);
  }
  std::ranges::sort(fonts);
  if (fonts.empty()) fonts.push_back(pruv::testing::kTextFont);
  return fonts;
}

bool write_png(const std::filesystem::path& path, const pruv::image::Image& img) {
  std::ofstream out(path, std::ios::binary);
  const std::string png = pruv::testing::png_bytes(img);
  return static_cast<bool>(out.write(png.data(), static_cast<std::streamsize>(png.size())));
}

int write_pages(const std::filesystem::path& dir, int small_count, int large_count, unsigned seed) {
  static constexpr const char* kWords[] = {
      "Settings", "Account",  "Export",  "Invoice", "pending", "Deploy",   "status",   "Build",    "failed",
      "Order",    "shipped",  "Balance", "Save",    "Cancel",  "Profile",  "Search",   "results",  "Download",
      "Update",   "version",  "Network", "Storage", "Total",   "Payment",  "received", "Meeting",  "tomorrow",
      "Reply",    "Forward",  "Archive", "Refund",  "Server",  "restart",  "Warning",  "Error",    "Connected",
      "Monday",   "Schedule", "Project", "Report",  "Budget",  "Customer", "Support",  "Delivery", "Notes"};
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const std::vector<std::string> fonts = installed_fonts();
  auto word = [&]() -> std::string {
    switch (pick(0, 5)) {
      case 0:
        return std::to_string(pick(1, 999)) + "." + std::to_string(pick(10, 99));
      case 1:
        return std::to_string(pick(1, 28)) + "/" + std::to_string(pick(1, 12)) + "/20" + std::to_string(pick(20, 29));
      default:
        return kWords[pick(0, static_cast<int>(std::size(kWords)) - 1)];
    }
  };
  std::error_code ec;
  std::filesystem::create_directories(dir / "small", ec);
  std::filesystem::create_directories(dir / "large", ec);
  char name[16];
  for (int i = 0; i < small_count; ++i) {
    const float px = static_cast<float>(pick(14, 26));
    const int lines = pick(1, 5);
    const auto line_height = static_cast<int>(px * 1.6f);
    const auto width = static_cast<std::uint32_t>(pick(260, 720));
    const auto height = static_cast<std::uint32_t>(2 * pick(8, 30) + lines * line_height);
    std::vector<TextRow> rows;
    for (int l = 0; l < lines; ++l) {
      std::string text;
      while (text.size() * static_cast<std::size_t>(px) * 6 / 10 < width * 6 / 10) text += word() + " ";
      rows.push_back({pick(6, 30), static_cast<int>(height) / 2 - lines * line_height / 2 + (l + 1) * line_height -
                                       line_height / 4,
                      text});
    }
    const std::string& font = fonts[static_cast<std::size_t>(pick(0, static_cast<int>(fonts.size()) - 1))];
    auto img = pruv::testing::render_text(rows, width, height, px, font.c_str());
    if (!img) img = pruv::testing::render_text(rows, width, height, px);
    if (!img) return std::fprintf(stderr, "%s\n", img.error().c_str()), 1;
    const int look = pick(0, 9);
    auto shade = [&](int lo, int hi) { return static_cast<std::uint8_t>(pick(lo, hi)); };
    if (look < 3) {
      pruv::testing::recolour(*img, {shade(200, 255), shade(200, 255), shade(200, 255)},
                              {shade(10, 60), shade(10, 60), shade(10, 60)});
    } else if (look < 5) {
      pruv::testing::recolour(*img, {shade(0, 90), shade(0, 90), shade(0, 120)},
                              {shade(170, 255), shade(170, 255), shade(150, 255)});
    }
    std::snprintf(name, sizeof name, "%03d.png", i);
    if (!write_png(dir / "small" / name, *img)) return 1;
  }
  for (int i = 0; i < large_count; ++i) {
    const auto width = static_cast<std::uint32_t>(pick(1600, 2000));
    const auto height = static_cast<std::uint32_t>(width * 14 / 10);
    const float px = static_cast<float>(pick(18, 24));
    std::vector<TextRow> rows;
    for (int baseline = 80; baseline + 40 < static_cast<int>(height); baseline += static_cast<int>(px * 1.5f)) {
      std::string text;
      while (text.size() * static_cast<std::size_t>(px) * 6 / 10 < width - 200) text += word() + " ";
      rows.push_back({80, baseline, text});
    }
    const std::string& font = fonts[static_cast<std::size_t>(pick(0, static_cast<int>(fonts.size()) - 1))];
    auto img = pruv::testing::render_text(rows, width, height, px, font.c_str());
    if (!img) return std::fprintf(stderr, "%s\n", img.error().c_str()), 1;
    std::snprintf(name, sizeof name, "%03d.png", i);
    if (!write_png(dir / "large" / name, *img)) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "--write-pages") {
    return write_pages(argv[2], argc > 3 ? std::atoi(argv[3]) : 300, argc > 4 ? std::atoi(argv[4]) : 4,
                       argc > 5 ? static_cast<unsigned>(std::atoi(argv[5])) : 20261216u);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
