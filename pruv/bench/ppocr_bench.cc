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
//
// --fallback: the fallback engine reads every page too, and a table per page
// kind sets the two side by side: the error rates, the goal (PP-OCR at most
// 1.5 x the fallback engine + one point), the lines whose first or last
// character PP-OCR loses where the fallback engine reads it, and the gaps
// between the words of a line that each engine loses (words read run
// together).  --held-out: pages never tuned on, in place of the five
// typefaces: memos, receipts, shipping labels, signs, terminals and tokens
// set in Go, Inter, Charis SIL, Linux Biolinum and Libertine, Go Mono and
// mononoki (Debian's fonts-go, fonts-inter, fonts-sil-charis,
// fonts-linuxlibertine, fonts-mononoki; a missing face is named and its
// pages left out).  --margins: the placed detector's boxes drawn with the
// line margins instead of grown (how this engine read before it knew the
// detector's release), for a before-and-after comparison.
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
#include "ocr/ocr.h"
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
  std::string kind;  // receipts, letters, signs, ...; "" for pages without text
};

bool g_print_text = false;
bool g_tilt_folders = false;
bool g_fallback = false;
bool g_held_out = false;
bool g_margins = false;
std::vector<fs::path> g_dirs;

// The kind of a page of pruv_bench_ocr by its name.
std::string kind_of(std::string_view name) {
  constexpr std::pair<std::string_view, std::string_view> kinds[] = {
      {"photo-", "photos"},           {"faded-", "faded"},          {"low-contrast", "faded"},
      {"receipt", "receipts"},        {"invoice", "invoices"},      {"letter", "letters"},
      {"notes", "letters"},           {"dark-terminal", "dark terminals"}, {"terminal", "terminals"},
      {"dark-settings", "panels"},    {"chat-bubbles", "panels"},   {"buttons", "panels"},
      {"screenshot", "screenshots"},  {"code-", "code"},            {"pem-", "code"},
      {"tokens-", "tokens"},          {"two-columns", "two columns"}, {"form", "forms"},
      {"sign-", "signs"},
  };
  for (const auto& [prefix, kind] : kinds) {
    if (name.starts_with(prefix)) return std::string(kind);
  }
  return "";  // textures, noise
}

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
    pages.push_back({dir.filename().string(), name, std::move(truth), std::move(*img), kind_of(name)});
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
    pages.push_back({"fonts", label, truth, *img, "fonts"});
    pages.push_back({"fonts tilted 1 degree", label, truth, tilt(*img, 1.0f), "fonts tilted 1 degree"});
  }
  return pages;
}

// Held-out pages: other text, layouts, sizes and faces than everything above.
constexpr const char* kHeldOutFaces[][2] = {
    {"go", "/usr/share/fonts/fonts-go/Go-Regular.ttf"},
    {"inter", "/usr/share/fonts/opentype/inter/Inter-Regular.otf"},
    {"charis", "/usr/share/fonts/truetype/charis/CharisSIL-Regular.ttf"},
    {"biolinum", "/usr/share/fonts/opentype/linux-libertine/LinBiolinum_R.otf"},
    {"libertine", "/usr/share/fonts/opentype/linux-libertine/LinLibertine_R.otf"},
};
constexpr const char* kHeldOutMono[][2] = {
    {"go-mono", "/usr/share/fonts/fonts-go/Go-Mono.ttf"},
    {"mononoki", "/usr/share/fonts/truetype/mononoki/mononoki-Regular.ttf"},
};

// One page of rows (x, text) at `px` on a `pitch`, and its known text (rows
// that share a baseline joined by a space).
struct Layout {
  std::vector<std::vector<std::pair<int, std::string>>> rows;
  float px;
  int pitch;
  int width;
};

std::optional<Page> layout_page(const Layout& l, const char* font, std::string group, std::string name,
                                std::string kind) {
  std::vector<TextRow> rows;
  std::string truth;
  int y = l.pitch;
  for (const auto& row : l.rows) {
    std::string line;
    for (const auto& [x, text] : row) {
      rows.push_back({x, y, text});
      line += (line.empty() ? "" : " ") + text;
    }
    truth += line + "\n";
    y += l.pitch;
  }
  truth.pop_back();
  auto img = pruv::testing::render_text(rows, static_cast<std::uint32_t>(l.width), static_cast<std::uint32_t>(y), l.px,
                                        font);
  if (!img) return std::nullopt;
  return Page{std::move(group), std::move(name), std::move(truth), std::move(*img), std::move(kind)};
}

std::vector<Page> held_out_pages() {
  using R = std::vector<std::pair<int, std::string>>;
  const Layout memo{{R{{28, "MEMO"}},
                     R{{28, "To: Priya Raman, Facilities"}},
                     R{{28, "From: Jonas Eklund"}},
                     R{{28, "Date: 9 October"}},
                     R{{28, "The north stairwell will be repainted next week."}},
                     R{{28, "Please use the lifts or the south stairs instead."}},
                     R{{28, "Questions go to the front desk, extension 214."}}},
                    17.0f, 30, 560};
  const Layout receipt{{R{{24, "FERRY KIOSK"}},
                        R{{24, "Tea, large"}, {300, "2.60"}},
                        R{{24, "Ham sandwich"}, {300, "4.95"}},
                        R{{24, "Crisps x2"}, {300, "1.80"}},
                        R{{24, "TOTAL"}, {300, "9.35"}},
                        R{{24, "Paid by card, thank you!"}}},
                       16.0f, 28, 380};
  const Layout shipping{{R{{30, "Ship to: Mateo Silva"}},
                      R{{30, "12 Quarry Lane, Bristol BS3 4QT"}},
                      R{{30, "Order no. 55-20931"}, {400, "Weight: 2.4 kg"}},
                      R{{30, "Handle with care"}}},
                     20.0f, 36, 620};
  const Layout sign{{R{{30, "Way out"}}, R{{30, "PLATFORM 4"}}}, 52.0f, 80, 420};
  const Layout terminal{{R{{16, "$ git log --oneline -3"}},
                         R{{16, "a41f9c2 Fix retry on timeout"}},
                         R{{16, "77be01d Add job_queue metrics"}},
                         R{{16, "$ df -h /srv"}},
                         R{{16, "/dev/sdb1 916G 402G 468G 47% /srv"}}},
                        15.0f, 24, 520};
  const Layout tokens{{R{{24, "client_secret: 7Hq-9xT_v2LmQa81"}},
                       R{{24, "DB_URL=postgres://svc:pw@10.2.0.7:5432/orders"}},
                       R{{24, "retry_limit = 5, backoff_ms = 250"}}},
                      18.0f, 32, 640};
  std::vector<Page> pages;
  auto present = [](const char* label, const char* path) {
    if (fs::exists(path)) return true;
    std::fprintf(stderr, "typeface %s missing (%s): its pages are left out\n", label, path);
    return false;
  };
  for (const auto& [label, path] : kHeldOutFaces) {
    if (!present(label, path)) continue;
    for (const auto& [layout, kind] : {std::pair{&memo, "memos"}, std::pair{&receipt, "receipts"},
                                       std::pair{&shipping, "labels"}, std::pair{&sign, "signs"}}) {
      if (auto p = layout_page(*layout, path, "held-out", std::string(kind) + "-" + label, kind)) {
        if (layout == &memo) {
          pages.push_back({"held-out", p->name + "-tilted", p->truth, tilt(p->image, 1.0f), "memos tilted 1 degree"});
        }
        pages.push_back(std::move(*p));
      }
    }
  }
  for (const auto& [label, path] : kHeldOutMono) {
    if (!present(label, path)) continue;
    if (auto p = layout_page(terminal, path, "held-out", std::string("terminal-") + label, "dark terminals")) {
      // Light grey on a dark panel.
      pruv::testing::recolour(p->image, {210, 215, 205}, {24, 26, 30});
      pages.push_back(std::move(*p));
    }
    if (auto p = layout_page(tokens, path, "held-out", std::string("tokens-") + label, "tokens")) {
      pages.push_back(std::move(*p));
    }
  }
  return pages;
}

struct Setup {
  std::string error;
  pruv::testing::TempDir dir;
  std::optional<pruv::PpOcrEngine> engine;
  std::optional<pruv::FallbackOcrEngine> fallback;
  std::vector<Page> pages;

  Setup() {
    for (const fs::path& d : g_dirs) {
      for (Page& p : folder_pages(d)) {
        if (g_tilt_folders) {
          pages.push_back({p.group + " tilted 1 degree", p.name, p.truth, tilt(p.image, 1.0f),
                           p.kind.empty() ? "" : p.kind + " tilted 1 degree"});
        }
        pages.push_back(std::move(p));
      }
    }
    for (Page& p : g_held_out ? held_out_pages() : font_pages()) pages.push_back(std::move(p));
    auto linked = pruv::testing::link_ocr_files(
        dir.path(), {"ppocrv6-det.onnx", "ppocrv6-rec.onnx", "ppocrv6-keys.txt", "glyphr-text-detection.mdlx",
                     "glyphr-text-recognition.mdlx"});
    auto e = linked ? pruv::PpOcrEngine::load(dir.path()) : std::unexpected(linked.error());
    if (!e) {
      error = e.error();
      return;
    }
    engine.emplace(std::move(*e));
    if (g_margins) engine->geometry = pruv::BoxGeometry::LineMargins;
    std::fprintf(stderr, "PP-OCR text boxes: %s\n", std::string(pruv::box_geometry_name(engine->geometry)).c_str());
    if (g_fallback) {
      auto f = pruv::FallbackOcrEngine::load(dir.path());
      if (!f) {
        error = f.error();
        return;
      }
      fallback.emplace(std::move(*f));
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

// What a reading keeps of a page's lines: the known text's words joined by
// single spaces, aligned with the reading's (each run of white space one
// space) by the fewest edits.  A line loses an edge when its first or last
// character has no equal partner in the alignment; a gap between two words
// of a line is lost when its space has none (the words run together).
struct Edges {
  std::vector<bool> lines_whole;  // per line of the known text: both edges kept
  std::vector<bool> gaps_kept;    // per gap between words within a line
  std::vector<std::string> lines;
};

Edges edges(std::string_view truth, std::string_view got) {
  std::vector<char32_t> a;
  Edges e;
  std::vector<std::pair<std::size_t, std::size_t>> line_ends;  // first and last index in `a`
  std::vector<std::size_t> gaps;                                // indices of in-line spaces in `a`
  for (std::string_view line : pruv::split_keys(truth)) {
    const auto chars = normalised(line, true);
    if (chars.empty()) continue;
    if (!a.empty()) a.push_back(U' ');
    const std::size_t first = a.size();
    for (char32_t c : chars) {
      if (c == U' ') gaps.push_back(a.size());
      a.push_back(c);
    }
    line_ends.emplace_back(first, a.size() - 1);
    e.lines.emplace_back(line);
  }
  const auto b = normalised(got, true);
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::uint32_t> d = pruv::bench::edit_table(a, b);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return d[i * (m + 1) + j]; };
  std::vector<bool> matched(n, false);
  for (std::size_t i = n, j = m; i > 0 && j > 0;) {
    if (a[i - 1] == b[j - 1] && at(i, j) == at(i - 1, j - 1)) {
      matched[--i] = true;
      --j;
    } else if (at(i, j) == at(i - 1, j - 1) + 1) {
      --i;
      --j;
    } else if (at(i, j) == at(i - 1, j) + 1) {
      --i;
    } else {
      --j;
    }
  }
  for (auto [first, last] : line_ends) e.lines_whole.push_back(matched[first] && matched[last]);
  for (std::size_t g : gaps) e.gaps_kept.push_back(matched[g]);
  return e;
}

struct Measure {
  double cer = 0, spaced = 0;
  Edges edges;
};
struct PageResult {
  const Page* page = nullptr;
  Measure ppocr;
  std::optional<Measure> fallback;
};
std::vector<PageResult> g_results;

Measure measure(const Page& p, std::string_view text) {
  return {cer(p.truth, text, false), cer(p.truth, text, true), edges(p.truth, text)};
}

void print_text(const Page& p, std::string_view engine, std::string_view text) {
  std::printf("--- %s/%s\n%s\n--- %s read:\n%.*s\n", p.group.c_str(), p.name.c_str(), p.truth.c_str(),
              std::string(engine).c_str(), static_cast<int>(text.size()), text.data());
}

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
  PageResult result{&p, measure(p, text), std::nullopt};
  state.counters["cer"] = result.ppocr.cer;
  state.counters["cer_spaced"] = result.ppocr.spaced;
  state.SetLabel(p.group + "/" + p.name);
  if (g_print_text) print_text(p, "PP-OCR", text);
  if (s.fallback) {
    auto r = s.fallback->recognize(p.image);
    const std::string fb = r ? r->text : std::string();
    result.fallback = measure(p, fb);
    state.counters["fallback_cer"] = result.fallback->cer;
    if (g_print_text) print_text(p, "fallback", fb);
    const Edges& pe = result.ppocr.edges;
    for (std::size_t l = 0; l < pe.lines.size(); ++l) {
      if (!pe.lines_whole[l] && result.fallback->edges.lines_whole[l]) {
        std::printf("edge lost: %s/%s: %s\n", p.group.c_str(), p.name.c_str(), pe.lines[l].c_str());
      }
    }
  }
  g_results.push_back(std::move(result));
}

void print_summary() {
  std::printf(
      "\nPP-OCR, mean character error rate per group: without white space / with each run of white space as one "
      "space\n");
  std::printf("%-28s %5s %8s %8s\n", "group", "pages", "cer", "spaced");
  std::vector<std::string> groups;
  for (const PageResult& r : g_results) {
    if (std::ranges::find(groups, r.page->group) == groups.end()) groups.push_back(r.page->group);
  }
  for (const std::string& g : groups) {
    double a = 0, b = 0;
    int n = 0;
    for (const PageResult& r : g_results) {
      if (r.page->group != g) continue;
      a += r.ppocr.cer;
      b += r.ppocr.spaced;
      ++n;
    }
    std::printf("%-28s %5d %8.3f %8.3f\n", g.c_str(), n, a / n, b / n);
  }
  if (!setup().fallback) return;

  std::printf(
      "\nper page kind: mean CER (white space removed) and spaced CER of PP-OCR and the fallback engine; goal: PP-OCR "
      "<= 1.5 x fallback + 0.01;\nedges: lines whose first or last character PP-OCR loses where the fallback engine "
      "keeps both (of all lines);\ngaps lost: gaps between the words of a line read as none, PP-OCR / fallback (of "
      "all gaps)\n");
  std::printf("%-26s %5s %8s %8s %8s %8s %5s %9s %13s\n", "kind", "pages", "ppocr", "spaced", "fallback", "spaced",
              "goal", "edges", "gaps lost");
  std::vector<std::string> kinds;
  for (const PageResult& r : g_results) {
    if (!r.page->kind.empty() && std::ranges::find(kinds, r.page->kind) == kinds.end()) kinds.push_back(r.page->kind);
  }
  int misses = 0;
  for (const std::string& k : kinds) {
    double pc = 0, ps = 0, fc = 0, fs = 0;
    int n = 0, lines = 0, edges_lost = 0, gaps = 0, gaps_p = 0, gaps_f = 0;
    for (const PageResult& r : g_results) {
      if (r.page->kind != k || !r.fallback) continue;
      pc += r.ppocr.cer;
      ps += r.ppocr.spaced;
      fc += r.fallback->cer;
      fs += r.fallback->spaced;
      ++n;
      const Edges& pe = r.ppocr.edges;
      const Edges& fe = r.fallback->edges;
      for (std::size_t i = 0; i < pe.lines_whole.size(); ++i) {
        ++lines;
        edges_lost += !pe.lines_whole[i] && fe.lines_whole[i];
      }
      for (std::size_t i = 0; i < pe.gaps_kept.size(); ++i) {
        ++gaps;
        gaps_p += !pe.gaps_kept[i];
        gaps_f += !fe.gaps_kept[i];
      }
    }
    if (n == 0) continue;
    const bool ok = pc / n <= 1.5 * (fc / n) + 0.01;
    misses += !ok;
    std::printf("%-26s %5d %8.3f %8.3f %8.3f %8.3f %5s %4d/%-4d %4d/%-3d/%-4d\n", k.c_str(), n, pc / n, ps / n, fc / n,
                fs / n, ok ? "ok" : "MISS", edges_lost, lines, gaps_p, gaps_f, gaps);
  }
  std::printf("kinds off the goal: %d\n", misses);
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
    } else if (a == "--fallback") {
      g_fallback = true;
    } else if (a == "--held-out") {
      g_held_out = true;
    } else if (a == "--margins") {
      g_margins = true;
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
