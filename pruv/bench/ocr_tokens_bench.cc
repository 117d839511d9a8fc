// Secrets read from images by the fallback OCR engine: how many rendered
// tokens of the secret catalogue the whole pipeline keeps out of the record.
//
// Each case is a small screenshot, "deploy notes" over "<label>: <token>",
// rendered at test time: every token kind x font x type size (10 to 30 px)
// x colours (black on white, grey, white on green and on blue, yellow,
// light on dark, faded, thermal) x as drawn / JPEG at quality 75 / blurred.
// A case is masked when the record has a secret entity and no six
// characters in a row of the token's value appear anywhere in it.  Each
// font is one benchmark (its time is the mean per image); the summary
// after the table gives the masked share per font, token kind and size.
//
//   build/pruv/bench/pruv_bench_ocr_tokens              (3 fonts, 5 kinds)
//   build/pruv/bench/pruv_bench_ocr_tokens --held-out   (other fonts,
//       other token kinds and values, other labels and sizes)
//   --threads N   pipelines run side by side (default 4)
//   --every N     only every Nth case (default 1)
//   --misses      prints the extracted text of each case not masked
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "image/image.h"
#include "pipeline/pipeline.h"
#include "support/ocr_models.h"
#include "support/render_text.h"
#include "support/temp_dir.h"

namespace {

namespace testing = pruv::testing;

bool g_held_out = false;
int g_threads = 4;
int g_every = 1;
bool g_misses = false;

struct Token {
  std::string kind;
  std::string text;
  std::size_t value_at;  // where the value after the prefix starts
};

std::string random_chars(std::mt19937& rng, std::size_t n, std::string_view alphabet) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
  return s;
}

std::vector<Token> tokens() {
  if (!g_held_out) {
    return {{"ghp", "ghp_R8x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4aE", 4},
            {"github_pat",
             "github_pat_11ABCDE2Y0aBcDeFgHiJkL_mN4pQ7rS9tU2vW5xY8zA1bC4dE6fG9hJ2kL5mN8pQ1rS4tU7vW9xY2zA5bC8dE1fG", 11},
            {"sk_live", "sk_live_4eC39HqLyjWDarjtT1zdp7dc", 8},
            {"xoxb", "xoxb-263594206564-2343525234524-GbQ5mNvR8sT2wX4yZ7aC9dF1", 5},
            {"glpat", "glpat-Xy9ZkQ2mN7pR4sT8vW3a", 6}};
  }
  std::mt19937 rng(4711);
  const std::string_view an = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string_view upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string_view digits = "0123456789";
  return {
      {"gho", "gho_" + random_chars(rng, 36, an), 4},
      {"sk_test", "sk_test_" + random_chars(rng, 24, an), 8},
      {"rk_live", "rk_live_" + random_chars(rng, 24, an), 8},
      {"xoxp",
       "xoxp-" + random_chars(rng, 11, digits) + "-" + random_chars(rng, 12, digits) + "-" + random_chars(rng, 24, an),
       5},
      {"npm", "npm_" + random_chars(rng, 36, an), 4},
      {"aws", "AKIA" + random_chars(rng, 16, upper), 4},
      {"google", "AIza" + random_chars(rng, 35, an), 4}};
}

struct Font {
  std::string name, path;
};

std::vector<Font> fonts() {
  const std::string d = "/usr/share/fonts/truetype/dejavu/";
  if (!g_held_out)
    return {{"sans", d + "DejaVuSans.ttf"}, {"mono", d + "DejaVuSansMono.ttf"}, {"serif", d + "DejaVuSerif.ttf"}};
  return {{"sans-bold", d + "DejaVuSans-Bold.ttf"},
          {"sans-condensed", d + "DejaVuSansCondensed.ttf"},
          {"sans-oblique", d + "DejaVuSans-Oblique.ttf"},
          {"mono-bold", d + "DejaVuSansMono-Bold.ttf"},
          {"serif-condensed", d + "DejaVuSerifCondensed.ttf"}};
}

struct Colours {
  const char* name;
  testing::Rgb ink, paper;
};

const Colours kColours[] = {{"white", {0, 0, 0}, {255, 255, 255}},       {"grey", {20, 20, 20}, {215, 215, 215}},
                            {"green", {255, 255, 255}, {40, 150, 80}},   {"blue", {250, 250, 250}, {40, 90, 200}},
                            {"yellow", {40, 40, 40}, {250, 230, 120}},   {"dark", {225, 225, 225}, {30, 30, 30}},
                            {"faded", {150, 150, 150}, {255, 255, 255}}, {"thermal", {190, 190, 190}, {235, 235, 235}}};

enum class Degrade { None, Jpeg, Blur };

std::string jpeg_of(const pruv::image::Image& img, int quality) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buf, &size);
  cinfo.image_width = img.width;
  cinfo.image_height = img.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&img.pixels8[static_cast<std::size_t>(cinfo.next_scanline) * img.width * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buf), size);
  std::free(buf);
  return out;
}

struct Case {
  const Token* token;
  const Colours* colours;
  Degrade degrade;
  int px;
};

struct Outcome {
  bool masked = false;
  double seconds = 0;
};

// One case through a pipeline with only the fallback OCR data.
Outcome run_case(const pruv::Pipeline& p, const Case& c, const Font& font, const char* label) {
  const auto px = static_cast<float>(c.px);
  const std::string line = std::string(label) + ": " + c.token->text;
  const auto width = static_cast<std::uint32_t>(0.75f * px * static_cast<float>(line.size() + 2));
  auto img =
      testing::render_text({{20, static_cast<int>(2 * px), "deploy notes"}, {20, static_cast<int>(4 * px), line}},
                           width, static_cast<std::uint32_t>(5 * px), px, font.path.c_str());
  if (!img) {
    std::fprintf(stderr, "%s\n", img.error().c_str());
    std::exit(1);
  }
  testing::recolour(*img, c.colours->ink, c.colours->paper);
  if (c.degrade == Degrade::Blur) pruv::testing::blur(*img);
  const std::string bytes = c.degrade == Degrade::Jpeg ? jpeg_of(*img, 75) : testing::png_bytes(*img);
  const auto start = std::chrono::steady_clock::now();
  const pruv::ClassificationRecord r = p.classify(pruv::InputItem{bytes, pruv::SourceKind::Image});
  Outcome o;
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string json = r.to_json(false);
  const std::string_view value = std::string_view(c.token->text).substr(c.token->value_at);
  bool leaked = false;
  for (std::size_t i = 0; i + 6 <= value.size() && !leaked; ++i) {
    const std::string_view run = value.substr(i, 6);
    leaked = run.find_first_of("_-") == std::string_view::npos && json.find(run) != std::string::npos;
  }
  const bool secret =
      std::ranges::any_of(r.entities, [](const pruv::Entity& e) { return e.type == pruv::EntityType::Secret; });
  o.masked = secret && !leaked;
  if (g_misses && !o.masked) {
    std::string text = r.extracted_text.value_or("");
    std::ranges::replace(text, '\n', '|');
    std::fprintf(stderr, "miss %s %s %d px %s: %s\n", c.token->kind.c_str(), font.name.c_str(), c.px, c.colours->name,
                 text.c_str());
  }
  return o;
}

// Masked / all, by font, by token kind and by size band.
struct Tally {
  int masked = 0, all = 0;
};
std::mutex g_mutex;
std::map<std::string, std::map<std::string, Tally>> g_tally;  // font -> row -> tally

std::string size_band(int px) {
  if (px <= 13) return "10-13 px";
  if (px <= 17) return "14-17 px";
  if (px <= 23) return "18-23 px";
  return "24-30 px";
}

// One pipeline with only the fallback OCR data per thread, made one after
// the other before any thread starts: the engine checks its data in a
// child process, and a child forked while other threads run could inherit
// a lock one of them holds.
const std::vector<pruv::Pipeline>& pipelines() {
  static testing::TempDir dir;
  static const std::vector<pruv::Pipeline> all = [] {
    if (!testing::link_ocr_files(dir.path(), {"glyphr-text-detection.mdlx", "glyphr-text-recognition.mdlx"})) {
      std::fprintf(stderr, "the fallback OCR data is missing (run scripts/setup)\n");
      std::exit(1);
    }
    std::vector<pruv::Pipeline> v;
    pruv::PipelineOptions o;
    o.models_dir = dir.path();
    for (int t = 0; t < g_threads; ++t) {
      v.push_back(pruv::Pipeline::create(o));
      if (!v.back().ocr) {
        std::fprintf(stderr, "the fallback OCR engine did not load\n");
        for (const std::string& w : v.back().warnings) std::fprintf(stderr, "%s\n", w.c_str());
        std::exit(1);
      }
    }
    return v;
  }();
  return all;
}

void BM_Tokens(benchmark::State& state, const Font& font) {
  const std::vector<Token> toks = tokens();
  std::vector<Case> cases;
  for (const Degrade d : {Degrade::None, Degrade::Jpeg, Degrade::Blur}) {
    for (const Colours& col : kColours) {
      for (const Token& t : toks) {
        for (int px = 10; px <= 30; px += px < 20 ? 1 : 2) cases.push_back({&t, &col, d, px});
      }
    }
  }
  std::vector<Case> picked;
  for (std::size_t i = 0; i < cases.size(); i += static_cast<std::size_t>(g_every)) picked.push_back(cases[i]);
  const char* labels[] = {"token", "api key", "deploy token", "env"};
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    std::atomic<int> masked{0};
    double seconds = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < g_threads; ++t) {
      threads.emplace_back([&, t] {
        const pruv::Pipeline& p = pipelines()[static_cast<std::size_t>(t)];
        double mine = 0;
        for (std::size_t i = next++; i < picked.size(); i = next++) {
          const Case& c = picked[i];
          const char* label = g_held_out ? labels[1 + i % 3] : labels[0];
          const Outcome out = run_case(p, c, font, label);
          mine += out.seconds;
          masked += out.masked ? 1 : 0;
          std::lock_guard lock(g_mutex);
          for (const std::string& row : {std::string("all"), "kind " + c.token->kind, size_band(c.px),
                                         std::string("colours ") + c.colours->name}) {
            Tally& tally = g_tally[font.name][row];
            tally.masked += out.masked ? 1 : 0;
            ++tally.all;
          }
        }
        std::lock_guard lock(g_mutex);
        seconds += mine;
      });
    }
    for (std::thread& t : threads) t.join();
    state.SetIterationTime(seconds / static_cast<double>(picked.size()));
    state.counters["cases"] = static_cast<double>(picked.size());
    state.counters["masked"] = static_cast<double>(masked) / static_cast<double>(picked.size());
  }
}

void print_summary() {
  std::printf("\nrendered tokens masked in the record (%s set), by font:\n", g_held_out ? "held-out" : "benchmark");
  std::map<std::string, Tally> total;
  for (const auto& [font, rows] : g_tally) {
    std::printf("%s\n", font.c_str());
    for (const auto& [row, t] : rows) {
      std::printf("  %-18s %5d / %-5d %6.1f %%\n", row.c_str(), t.masked, t.all, 100.0 * t.masked / std::max(1, t.all));
      total[row].masked += t.masked;
      total[row].all += t.all;
    }
  }
  std::printf("all fonts\n");
  for (const auto& [row, t] : total) {
    std::printf("  %-18s %5d / %-5d %6.1f %%\n", row.c_str(), t.masked, t.all, 100.0 * t.masked / std::max(1, t.all));
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc;) {
    const std::string_view a = argv[i];
    int used = 1;
    if (a == "--held-out") {
      g_held_out = true;
    } else if (a == "--misses") {
      g_misses = true;
    } else if ((a == "--threads" || a == "--every") && i + 1 < argc) {
      (a == "--threads" ? g_threads : g_every) = std::max(1, std::atoi(argv[i + 1]));
      used = 2;
    } else {
      ++i;
      continue;
    }
    std::copy(argv + i + used, argv + argc + 1, argv + i);
    argc -= used;
  }
  pipelines();
  static const std::vector<Font> all_fonts = fonts();
  for (const Font& f : all_fonts) {
    benchmark::RegisterBenchmark(("BM_Tokens/" + f.name).c_str(), BM_Tokens, f)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_summary();
  return 0;
}
