// pruv's OCR against the `tesseract` command-line program on the same rendered
// receipts (upright and turned), invoices, letters, notes, screenshots and a
// PEM block with known text.  Each side reads every page, page by page, the
// sides in a rotating order; the character error rate (edit distance over the
// length of the known text, both with white space removed, since the PP-OCR
// model joins the words of a box) is a counter of each benchmark, and a
// summary with the time and error ratios per page kind to
// `tesseract IMAGE stdout --psm 6` (one block of lines, the program's best
// setting for these pages; its default automatic layout is the side
// "tesseract CLI") follows the benchmark table.
//
// The PP-OCR and fallback files come from scripts/setup (.deps/ocr-models);
// the tesseract program from Debian's tesseract-ocr package.  The command-line
// time is per image and includes starting the program and loading its data,
// as a user calling it per image pays them.  Reading order counts: a program
// that reads the label column and then the price column of a receipt is
// charged for it.
//
//   build/pruv/bench/pruv_bench_ocr            (about a minute)
//   build/pruv/bench/pruv_bench_ocr --large    (the fallback engine alone on
//       pages of small words, 2000x2000 to 8000x8000; a few minutes)
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ocr/ocr.h"
#include "support/ocr_models.h"
#include "support/render_text.h"
#include "support/tiny_models.h"
#include "util/utf8.h"

namespace {

namespace fs = std::filesystem;
using pruv::testing::TextRow;

struct Page {
  std::string name;
  std::string kind;  // receipts, turned receipts, invoices, letters, notes, screenshots, PEM
  std::string truth;  // lines joined by "\n"
  pruv::image::Image image;
  fs::path png;
};

// The lines of `text` without their line feeds; a line feed right at the
// start opens the text and is passed over.
std::vector<std::string_view> lines_of(std::string_view text) {
  if (text.starts_with('\n')) text.remove_prefix(1);
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A receipt of two columns: each line of `text` holds a label and, after two
// or more spaces, its price where the row has one.
Page receipt_page(std::string name, std::string_view text) {
  Page p;
  p.name = std::move(name);
  p.kind = "receipts";
  std::vector<TextRow> rows;
  int y = 50;
  for (std::string_view line : lines_of(text)) {
    const std::size_t gap = line.find("  ");
    const std::string label(line.substr(0, gap));
    const std::string price =
        gap == std::string_view::npos ? "" : std::string(line.substr(line.find_first_not_of(' ', gap)));
    rows.push_back({40, y, label});
    if (!price.empty()) rows.push_back({420, y, price});
    p.truth += label + (price.empty() ? "" : " " + price) + "\n";
    y += 46;
  }
  p.truth.pop_back();
  p.image = *pruv::testing::render_text(rows, 600, static_cast<std::uint32_t>(y));
  return p;
}

// A document page, one row per line of `text`; each "|" in a line moves on
// to the next column, `tab` pixels further.
Page document_page(std::string name, std::string kind, std::string_view text, int tab = 0) {
  Page p;
  p.name = std::move(name);
  p.kind = std::move(kind);
  std::vector<TextRow> rows;
  int y = 40;
  for (std::string_view line : lines_of(text)) {
    std::string truth;
    int x = 30;
    for (std::size_t at = 0; at <= line.size(); x += tab) {
      const std::size_t bar = std::min(line.find('|', at), line.size());
      const std::string cell(line.substr(at, bar - at));
      if (!cell.empty()) {
        rows.push_back({x, y, cell});
        truth += (truth.empty() ? "" : " ") + cell;
      }
      at = bar + 1;
    }
    p.truth += truth + "\n";
    y += 32;
  }
  p.truth.pop_back();
  p.image = *pruv::testing::render_text(rows, 900, static_cast<std::uint32_t>(y + 10), 20.0f);
  return p;
}

// The page turned clockwise by 90 or 180 degrees.
Page turned(Page p, int degrees) {
  const pruv::image::Image& in = p.image;
  pruv::image::Image out = pruv::image::Image::blank(degrees == 90 ? in.height : in.width,
                                                     degrees == 90 ? in.width : in.height, in.format);
  for (std::uint32_t y = 0; y < in.height; ++y) {
    for (std::uint32_t x = 0; x < in.width; ++x) {
      const std::uint32_t nx = degrees == 90 ? in.height - 1 - y : in.width - 1 - x;
      const std::uint32_t ny = degrees == 90 ? x : in.height - 1 - y;
      std::copy_n(&in.pixels8[(static_cast<std::size_t>(y) * in.width + x) * 3], 3,
                  &out.pixels8[(static_cast<std::size_t>(ny) * out.width + nx) * 3]);
    }
  }
  p.image = std::move(out);
  p.name += "-" + std::to_string(degrees);
  p.kind = "turned receipts";
  return p;
}

// Grey bands behind rows [from, to) of a page, as a window's title bar and
// panels look in a screenshot.
void shade(pruv::image::Image& img, std::uint32_t from, std::uint32_t to, std::uint8_t level) {
  for (std::uint32_t y = from; y < std::min(to, img.height); ++y) {
    for (std::size_t i = static_cast<std::size_t>(y) * img.width * 3; i < (y + 1) * std::size_t{img.width} * 3; ++i) {
      img.pixels8[i] = std::min(img.pixels8[i], level);
    }
  }
}

std::vector<Page> make_pages() {
  std::vector<Page> pages;
  pages.push_back(receipt_page("receipt-market", R"(
CORNER MARKET
Milk 2L       3.49
Bread         2.25
Apples 1kg    4.10
Subtotal      9.84
Tax           0.79
TOTAL        10.63
CASH         20.00
Change        9.37)"));
  pages.push_back(receipt_page("receipt-cafe", R"(
Blue Door Cafe
Latte         4.20
Croissant     3.10
Subtotal      7.30
Tax           0.58
Total         7.88
VISA          7.88)"));
  pages.push_back(receipt_page("receipt-hardware", R"(
HARDWARE DEPOT
Screws 100    5.99
Paint 1L     12.49
Brush         3.75
Qty 3
Amount due   22.23
Payment      22.23)"));
  pages.push_back(receipt_page("receipt-fuel", R"(
FUEL STATION 42
Diesel 40L   61.60
Car wash      8.00
Total        69.60
Mastercard   69.60
Balance       0.00)"));
  pages.push_back(receipt_page("receipt-grocery", R"(
FRESH GROCER
Bananas       1.29
Eggs 12       3.89
Cheddar       5.49
Olive oil     8.99
SUBTOTAL     19.66
VAT           1.57
TOTAL        21.23
VISA         21.23)"));
  pages.push_back(receipt_page("receipt-pharmacy", R"(
CITY PHARMACY
Ibuprofen     6.49
Plasters      3.20
Vitamin C     7.95
SUBTOTAL     17.64
VAT           1.41
TOTAL        19.05
CASH         20.00
CHANGE        0.95)"));
  pages.push_back(turned(receipt_page("receipt-market", R"(
CORNER MARKET
Milk 2L       3.49
Bread         2.25
Subtotal      5.74
Tax           0.46
TOTAL         6.20
CASH         10.00)"),
                         90));
  pages.push_back(turned(receipt_page("receipt-cafe", R"(
Blue Door Cafe
Latte         4.20
Croissant     3.10
Total         7.30
VISA          7.30)"),
                         180));
  pages.push_back(document_page("invoice-design", "invoices", R"(
INVOICE 2024-117
Northwind Design Ltd, 4 Quay Street, Leeds
Description|||Qty|Unit|Amount
Logo redesign|||1|379.50|379.50
Business cards|||2|45.25|90.50
Delivery|||1|12.00|12.00
Subtotal|||||482.00
VAT 20%|||||96.40
Total due|||||578.40
Payment within 30 days.)",
                                  120));
  pages.push_back(document_page("letter-fence", "letters", R"(
Dear Ms. Carter,
Thank you for your letter of 12 March about the garden fence.
We have checked the survey plan and agree that the posts stand on our side.
A contractor will replace the damaged panels before the end of April.
Please let us know if any date in the week of 21 April does not suit you.
Kind regards,
Daniel and Priya Okafor)"));
  pages.push_back(document_page("notes-planning", "notes", R"(
Meeting notes: quarterly planning
1. Budget review moved to Thursday at 10:00.
2. The new onboarding guide is ready for comments.
3. Server migration starts on 3 June.
4. Each team lists its open risks before Friday.
Next meeting: 17 June, room B2.)"));
  Page screen = document_page("screenshot-settings", "screenshots", R"(
Settings - Network
Wi-Fi|Connected to HomeNet-5G
IP address|192.168.1.42
Proxy|None
Bluetooth|Off
Last sync|Today at 09:14
||Cancel|Apply)",
                              220);
  shade(screen.image, 0, 52, 200);
  shade(screen.image, 210, 270, 230);
  pages.push_back(std::move(screen));
  pages.push_back(document_page("pem-certificate", "PEM", R"(
-----BEGIN CERTIFICATE-----
MIIBszCCAVmgAwIBAgIUJ3Qx7cVnK2pQe8sYt0RwZL4bQmUwCgYIKoZIzj0EAwIw
LzELMAkGA1UEBhMCR0IxIDAeBgNVBAMMF2NvcnAtaW50ZXJuYWwtcm9vdC1jYTAe
Fw0yNDAxMTUwOTMwMDBaFw0yNjAxMTQwOTMwMDBaMC8xCzAJBgNVBAYTAkdCMSAw
HgYDVQQDDBdjb3JwLWludGVybmFsLXJvb3QtY2EwWTATBgcqhkjOPQIBBggqhkjO
-----END CERTIFICATE-----)"));
  return pages;
}

std::string without_space(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const char32_t c = pruv::utf8::next(s, i);
    if (!pruv::utf8::is_white_space(c)) out.append(s.substr(start, i - start));
  }
  return out;
}

std::vector<char32_t> scalars(std::string_view s) {
  std::vector<char32_t> v;
  for (std::size_t i = 0; i < s.size();) v.push_back(pruv::utf8::next(s, i));
  return v;
}

// Character error rate: Levenshtein distance / length of the truth, white
// space removed from both.
double cer(std::string_view truth, std::string_view got) {
  const auto a = scalars(without_space(truth));
  const auto b = scalars(without_space(got));
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
    std::swap(prev, cur);
  }
  return a.empty() ? 0.0 : static_cast<double>(prev[b.size()]) / static_cast<double>(a.size());
}

// Runs `tesseract PNG stdout [--psm N]` and returns its standard output.
std::string tesseract_cli(const fs::path& png, const char* psm = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
    if (psm) {
      execlp("tesseract", "tesseract", png.c_str(), "stdout", "--psm", psm, static_cast<char*>(nullptr));
    } else {
      execlp("tesseract", "tesseract", png.c_str(), "stdout", static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

struct Measure {
  double seconds_per_image = 0;      // wall clock
  double cpu_seconds_per_image = 0;  // every thread of the process and of its children
  double cer = 0;
};

// CPU seconds used so far by this process (all threads) and its waited-for children.
double cpu_seconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    getrusage(who, &u);
    total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
             static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return total;
}
// side -> page -> measure
std::map<std::string, std::map<std::string, Measure>> g_results;

struct Setup {
  pruv::testing::TempDir dir;
  std::vector<Page> pages;
  std::optional<pruv::OcrEngine> ppocr;
  std::optional<pruv::FallbackOcrEngine> glyphr;
  std::string error;

  Setup() {
    auto linked =
        pruv::testing::link_ocr_files(dir.path(), {"ppocrv6-det.onnx", "ppocrv6-rec.onnx", "ppocrv6-keys.txt",
                                                   "glyphr-text-detection.mdlx", "glyphr-text-recognition.mdlx"});
    if (!linked) {
      error = linked.error();
      return;
    }
    auto e = pruv::OcrEngine::load(dir.path());
    if (!e || e->model != "ppocrv6-mobile@small") {
      error = e ? "PP-OCR did not load" : e.error();
      return;
    }
    ppocr.emplace(std::move(*e));
    auto g = pruv::FallbackOcrEngine::load(dir.path());
    if (!g) {
      error = g.error();
      return;
    }
    glyphr.emplace(std::move(*g));
    pages = make_pages();
    for (Page& p : pages) {
      p.png = dir / (p.name + ".png");
      pruv::testing::write_file(p.png, pruv::testing::png_bytes(p.image));
    }
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

template <class Fn>
void measure(benchmark::State& state, const std::string& side, std::size_t page, Fn&& read) {
  Setup& s = setup();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const Page& p = s.pages[page];
  std::string text;
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  for (auto _ : state) {
    text = read(p);
    benchmark::DoNotOptimize(text);
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto n = static_cast<double>(state.iterations());
  Measure m{secs / n, (cpu_seconds() - cpu_start) / n, cer(p.truth, text)};
  state.counters["cer"] = m.cer;
  state.counters["cpu_ms"] = 1000.0 * m.cpu_seconds_per_image;
  state.SetLabel(p.name);
  g_results[side][p.name] = m;
}

void BM_PpOcr(benchmark::State& state, std::size_t page) {
  measure(state, "pruv PP-OCR", page, [](const Page& p) {
    auto r = setup().ppocr->recognize(p.image);
    return r ? r->text : std::string();
  });
}

void BM_Glyphr(benchmark::State& state, std::size_t page) {
  measure(state, "pruv glyphr", page, [](const Page& p) {
    auto r = setup().glyphr->recognize(p.image);
    return r ? r->text : std::string();
  });
}

void BM_TesseractCli(benchmark::State& state, std::size_t page) {
  measure(state, "tesseract CLI", page, [](const Page& p) { return tesseract_cli(p.png); });
}

void BM_TesseractCliPsm6(benchmark::State& state, std::size_t page) {
  measure(state, "tesseract psm 6", page, [](const Page& p) { return tesseract_cli(p.png, "6"); });
}

// Each page is read by every side before the next page, the sides in a
// rotating order, so that a change in the machine's load falls on all of them.
void register_pages() {
  using Fn = void (*)(benchmark::State&, std::size_t);
  const std::pair<const char*, Fn> sides[] = {{"BM_PpOcr", BM_PpOcr},
                                              {"BM_Glyphr", BM_Glyphr},
                                              {"BM_TesseractCli", BM_TesseractCli},
                                              {"BM_TesseractCliPsm6", BM_TesseractCliPsm6}};
  const std::size_t n = make_pages().size();
  for (std::size_t page = 0; page < n; ++page) {
    for (std::size_t k = 0; k < std::size(sides); ++k) {
      const auto& [name, fn] = sides[(page + k) % std::size(sides)];
      auto* b = benchmark::RegisterBenchmark((std::string(name) + "/" + std::to_string(page)).c_str(), fn, page);
      // Wall-clock time throughout: the command-line program runs in a child process.
      b->Unit(benchmark::kMillisecond)->UseRealTime();
      if (fn == BM_TesseractCli || fn == BM_TesseractCliPsm6) {
        b->Iterations(3);
      } else {
        b->MinTime(0.5);
      }
    }
  }
}

// A page of `words` small words (11-pixel type, 15-pixel rows) from a fixed
// list, filling rows from the top until the words or the page run out.
pruv::image::Image small_word_page(std::uint32_t width, std::uint32_t height, std::size_t words, std::string& truth) {
  static constexpr const char* kWords[] = {"tax",  "order", "page", "note", "total", "item", "ship", "date",
                                           "paid", "sum",   "unit", "rate", "fee",   "code", "line", "from"};
  std::vector<TextRow> rows;
  std::size_t n = 0;
  for (int y = 20; y + 4 < static_cast<int>(height) && n < words; y += 15) {
    std::string row;
    while (row.size() < (width - 40) / 7 - 8 && n < words) {
      row += std::string(kWords[(n * 7 + n / 16) % std::size(kWords)]) + " ";
      ++n;
    }
    rows.push_back({20, y, row});
    truth += row + "\n";
  }
  return *pruv::testing::render_text(rows, width, height, 11.0f);
}

// The time of the fallback engine on one large page: read in time, or
// stopped at its time limit (label "stopped: ...").
void BM_GlyphrLargePage(benchmark::State& state) {
  Setup& s = setup();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  std::string truth;
  const pruv::image::Image page = small_word_page(w, h, static_cast<std::size_t>(state.range(2)), truth);
  std::expected<pruv::OcrResult, std::string> r;
  for (auto _ : state) {
    r = s.glyphr->recognize(page);
    benchmark::DoNotOptimize(r);
  }
  // The error rate of the first 40 lines (the whole page would take the edit
  // distance minutes).
  auto head = [](std::string_view text) {
    std::size_t end = 0;
    for (int i = 0; i < 40 && end != std::string_view::npos; ++i) end = text.find('\n', end + 1);
    return text.substr(0, end);
  };
  state.counters["cer40"] = cer(head(truth), head(r ? r->text : std::string()));
  state.SetLabel(r ? std::to_string(r->words) + " word boxes" : "stopped: " + r.error());
}

void register_large_pages() {
  benchmark::RegisterBenchmark("BM_GlyphrLargePage", BM_GlyphrLargePage)
      ->Args({2000, 2000, 5000})
      ->Args({2000, 4000, 10000})
      ->Args({4000, 4000, 40000})
      ->Args({8000, 8000, 160000})  // the decoder's largest page: scaled to the engine's cap
      ->Iterations(1)
      ->Unit(benchmark::kSecond)
      ->UseRealTime();
}

constexpr const char* kSides[] = {"pruv PP-OCR", "pruv glyphr", "tesseract CLI", "tesseract psm 6"};

void print_summary() {
  const auto& tess = g_results["tesseract psm 6"];
  if (tess.empty()) return;
  std::printf(
      "\nper page kind: mean wall and CPU time per image, mean character error rate,\n"
      "and their ratios to `tesseract IMAGE stdout --psm 6`'s on the same pages\n");
  std::printf("%-16s %-16s %9s %9s %7s %10s %10s %10s\n", "side", "pages", "ms/image", "cpu ms", "CER", "time/tess",
              "cpu/tess", "CER/tess");
  std::vector<std::string> kinds;
  for (const Page& p : setup().pages) {
    if (std::find(kinds.begin(), kinds.end(), p.kind) == kinds.end()) kinds.push_back(p.kind);
  }
  for (const char* side : kSides) {
    for (const std::string& kind : kinds) {
      double t = 0, cpu = 0, c = 0, tt = 0, tcpu = 0, tc = 0;
      int n = 0;
      for (const Page& p : setup().pages) {
        if (p.kind != kind) continue;
        auto it = g_results[side].find(p.name);
        auto jt = tess.find(p.name);
        if (it == g_results[side].end() || jt == tess.end()) continue;
        t += it->second.seconds_per_image;
        cpu += it->second.cpu_seconds_per_image;
        c += it->second.cer;
        tt += jt->second.seconds_per_image;
        tcpu += jt->second.cpu_seconds_per_image;
        tc += jt->second.cer;
        ++n;
      }
      if (n == 0) continue;
      std::printf("%-16s %-16s %9.1f %9.1f %7.3f %10.2f %10.2f %10s\n", side, kind.c_str(), 1000.0 * t / n,
                  1000.0 * cpu / n, c / n, t / tt, cpu / tcpu,
                  tc > 0 ? std::to_string(c / tc).substr(0, 5).c_str() : (c > 0 ? "inf" : "both 0"));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // --large: the fallback engine on large pages of small words instead (minutes).
  bool large = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--large") {
      large = true;
      std::copy(argv + i + 1, argv + argc + 1, argv + i);
      --argc;
      break;
    }
  }
  if (large) {
    register_large_pages();
  } else {
    register_pages();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_summary();
  return 0;
}
