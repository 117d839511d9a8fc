// What the PP-OCR engine reads on pages with known text: the character
// error rate (edit distance over the length of the known text) of each page,
// once with white space removed (as `pruv_bench_ocr` counts it) and once
// with each run of white space kept as one space (so that words read run
// together, or split, count too), and a summary per group of pages.
//
// Pages: the upright pages of each folder given (written by
// `pruv_bench_ocr --dump DIR` or `pruv_bench_ocr --held-out --dump DIR`; the
// turned copies and the noise page are passed over, since this engine reads
// a page as it stands), and pages rendered here in five other typefaces
// (letters, receipts, tokens), each also tilted by one degree.
//
//   build/pruv/bench/pruv_bench_ocr --dump /tmp/ocr-pages
//   build/pruv/bench/pruv_bench_ocr --held-out --dump /tmp/ocr-held-out
//   build/pruv/bench/pruv_bench_ppocr /tmp/ocr-pages /tmp/ocr-held-out   (a minute or two)
//
// --text prints what was read beside the known text of each page; --tilt
// also reads each page of the folders tilted by one degree.
// The models come from scripts/setup (.deps/ocr-models); the typefaces from
// Debian's fonts-liberation2, fonts-noto-core, fonts-open-sans,
// fonts-roboto-unhinted and fonts-crosextra-carlito (a missing one is named
// and its pages left out).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench_text.h"
#include "ppocr/ppocr.h"
#include "support/ocr_models.h"
#include "support/render_text.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"
#include "util/utf8.h"

namespace {

namespace fs = std::filesystem;
using pruv::testing::TextRow;

struct Page {
  std::string group;  // the folder's name, "fonts" or "fonts tilted 1°"
  std::string name;
  std::string truth;
  pruv::image::Image image;
};

bool g_print_text = false;
bool g_tilt_folders = false;
std::vector<fs::path> g_dirs;

// The upright pages of a folder of NAME.png and NAME.txt files.
std::vector<Page> folder_pages(const fs::path& dir) {
  std::vector<Page> pages;
  std::vector<fs::path> pngs;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".png") pngs.push_back(entry.path());
  }
  std::ranges::sort(pngs);
  for (const fs::path& png : pngs) {
    const std::string name = png.stem().string();
    const bool turned = name.ends_with("-90") || name.ends_with("-180") || name.ends_with("-270");
    if (turned || name.starts_with("noise")) continue;
    const std::string bytes = pruv::testing::read_file(png);
    auto img = pruv::image::decode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (!img) continue;
    std::string truth = pruv::testing::read_file(fs::path(png).replace_extension(".txt"));
    while (!truth.empty() && truth.back() == '\n') truth.pop_back();
    pages.push_back({dir.filename().string(), name, std::move(truth), std::move(*img)});
  }
  return pages;
}

// `in` turned about its centre by `degrees` (clockwise), bilinear, on white.
pruv::image::Image tilt(const pruv::image::Image& in, float degrees) {
  pruv::image::Image out = pruv::image::Image::blank(in.width, in.height, pruv::image::PixelFormat::Rgb8);
  const float a = degrees * 3.14159265f / 180.0f, c = std::cos(a), s = std::sin(a);
  const float cx = static_cast<float>(in.width) / 2, cy = static_cast<float>(in.height) / 2;
  const int W = static_cast<int>(in.width), H = static_cast<int>(in.height);
  auto at = [&](int x, int y, int ch) -> float {
    if (x < 0 || y < 0 || x >= W || y >= H) return 255.0f;
    return in.pixels8[(static_cast<std::size_t>(y) * in.width + static_cast<std::size_t>(x)) * 3 + ch];
  };
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const float dx = static_cast<float>(x) - cx, dy = static_cast<float>(y) - cy;
      const float sx = c * dx + s * dy + cx, sy = -s * dx + c * dy + cy;
      const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
      const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
      for (int ch = 0; ch < 3; ++ch) {
        const float v = (at(x0, y0, ch) * (1 - fx) + at(x0 + 1, y0, ch) * fx) * (1 - fy) +
                        (at(x0, y0 + 1, ch) * (1 - fx) + at(x0 + 1, y0 + 1, ch) * fx) * fy;
        out.pixels8[(static_cast<std::size_t>(y) * in.width + static_cast<std::size_t>(x)) * 3 + ch] =
            static_cast<std::uint8_t>(std::lround(v));
      }
    }
  }
  return out;
}

constexpr const char* kFonts[][2] = {
    {"liberation-serif", "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf"},
    {"noto-sans", "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf"},
    {"open-sans", "/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf"},
    {"roboto", "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf"},
    {"carlito", "/usr/share/fonts/truetype/crosextra/Carlito-Regular.ttf"},
};

// Text never used to tune the engine: a letter, a receipt of label and price
// columns, and lines of tokens whose punctuation matters.
constexpr std::string_view kLetter[] = {
    "Dear Ms. Whitfield,",
    "Thank you for shopping with us last Saturday.",
    "Your parcel left our depot on 14 March and is on its way.",
    "If anything is missing, reply to this letter within ten days.",
    "Kind regards, Owen Pritchard",
};
constexpr std::string_view kReceipt[][2] = {
    {"HARBOUR BAKERY", ""}, {"Sourdough loaf", "4.80"}, {"Oat cookies", "2.15"},
    {"Flat white", "3.40"}, {"Subtotal", "10.35"},      {"Card", "10.35"},
};
constexpr std::string_view kTokens[] = {
    "api_key = sk_live_4eC39HqLyjWDarjtT1zdp7dc",
    "host: db-prod-02.internal.example.com",
    "user.name = owen_pritchard; port = 5432",
};

std::vector<Page> font_pages() {
  std::vector<Page> pages;
  for (const auto& [label, path] : kFonts) {
    if (!fs::exists(path)) {
      std::fprintf(stderr, "typeface %s missing (%s): its pages are left out\n", label, path);
      continue;
    }
    const float px = 22.0f;
    std::vector<TextRow> rows;
    std::string truth;
    int y = 40;
    for (std::string_view line : kLetter) {
      rows.push_back({30, y, std::string(line)});
      truth += std::string(line) + "\n";
      y += 36;
    }
    y += 20;
    for (const auto& [item, price] : kReceipt) {
      rows.push_back({30, y, std::string(item)});
      if (!price.empty()) rows.push_back({420, y, std::string(price)});
      truth += std::string(item) + (price.empty() ? "" : " " + std::string(price)) + "\n";
      y += 36;
    }
    y += 20;
    for (std::string_view line : kTokens) {
      rows.push_back({30, y, std::string(line)});
      truth += std::string(line) + "\n";
      y += 36;
    }
    truth.pop_back();
    auto img = pruv::testing::render_text(rows, 720, static_cast<std::uint32_t>(y), px, path);
    if (!img) continue;
    pages.push_back({"fonts", label, truth, *img});
    pages.push_back({"fonts tilted 1 degree", label, truth, tilt(*img, 1.0f)});
  }
  return pages;
}

struct Setup {
  std::string error;
  pruv::testing::TempDir dir;
  std::optional<pruv::PpOcrEngine> engine;
  std::vector<Page> pages;

  Setup() {
    for (const fs::path& d : g_dirs) {
      for (Page& p : folder_pages(d)) {
        if (g_tilt_folders) pages.push_back({p.group + " tilted 1 degree", p.name, p.truth, tilt(p.image, 1.0f)});
        pages.push_back(std::move(p));
      }
    }
    for (Page& p : font_pages()) pages.push_back(std::move(p));
    auto linked =
        pruv::testing::link_ocr_files(dir.path(), {"ppocrv6-det.onnx", "ppocrv6-rec.onnx", "ppocrv6-keys.txt"});
    auto e = linked ? pruv::PpOcrEngine::load(dir.path()) : std::unexpected(linked.error());
    if (e) {
      engine.emplace(std::move(*e));
    } else {
      error = e.error();
    }
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

std::vector<char32_t> scalars(std::string_view s) {
  std::vector<char32_t> v;
  for (std::size_t i = 0; i < s.size();) v.push_back(pruv::utf8::next(s, i));
  return v;
}

// The text's characters with white space removed, or (`spaced`) with each
// run of white space as one space and none at either end.
std::vector<char32_t> normalised(std::string_view s, bool spaced) {
  std::vector<char32_t> out;
  bool gap = false;
  for (char32_t c : scalars(s)) {
    if (pruv::utf8::is_white_space(c)) {
      gap = true;
      continue;
    }
    if (gap && spaced && !out.empty()) out.push_back(U' ');
    gap = false;
    out.push_back(c);
  }
  return out;
}

double cer(std::string_view truth, std::string_view got, bool spaced) {
  const auto a = normalised(truth, spaced);
  const auto b = normalised(got, spaced);
  return a.empty() ? 0.0 : static_cast<double>(pruv::bench::edit_distance(a, b)) / static_cast<double>(a.size());
}

struct Measure {
  double cer = 0, spaced = 0;
};
std::map<std::string, std::vector<Measure>> g_groups;
std::vector<std::string> g_order;

void BM_PpOcrPage(benchmark::State& state, std::size_t i) {
  Setup& s = setup();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const Page& p = s.pages[i];
  std::string text;
  for (auto _ : state) {
    auto r = s.engine->recognize(p.image);
    text = r ? r->text : std::string();
    benchmark::DoNotOptimize(text);
  }
  const Measure m{cer(p.truth, text, false), cer(p.truth, text, true)};
  state.counters["cer"] = m.cer;
  state.counters["cer_spaced"] = m.spaced;
  state.SetLabel(p.group + "/" + p.name);
  if (!g_groups.contains(p.group)) g_order.push_back(p.group);
  g_groups[p.group].push_back(m);
  if (g_print_text)
    std::printf("--- %s/%s\n%s\n--- read:\n%s\n", p.group.c_str(), p.name.c_str(), p.truth.c_str(), text.c_str());
}

void print_summary() {
  std::printf(
      "\nPP-OCR, mean character error rate per group: without white space / with each run of white space as one "
      "space\n");
  std::printf("%-28s %5s %8s %8s\n", "group", "pages", "cer", "spaced");
  for (const std::string& g : g_order) {
    const auto& ms = g_groups[g];
    double a = 0, b = 0;
    for (const Measure& m : ms) {
      a += m.cer;
      b += m.spaced;
    }
    const auto n = static_cast<double>(ms.size());
    std::printf("%-28s %5zu %8.3f %8.3f\n", g.c_str(), ms.size(), a / n, b / n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--text") {
      g_print_text = true;
    } else if (a == "--tilt") {
      g_tilt_folders = true;
    } else if (!a.starts_with("--")) {
      g_dirs.emplace_back(a);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  // Pages are listed before the engine loads, so that each is a benchmark of its own.
  const std::size_t pages = setup().pages.size();
  for (std::size_t i = 0; i < pages; ++i) {
    benchmark::RegisterBenchmark(("BM_PpOcrPage/" + std::to_string(i)).c_str(), BM_PpOcrPage, i)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  }
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_summary();
  return 0;
}
