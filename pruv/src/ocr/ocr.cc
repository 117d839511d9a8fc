#include "ocr/ocr.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

#include "models/catalog.h"
#include "platform/files.h"
#include "platform/process.h"
#include "regex/regex.h"
#include "tokenizer/unicode.h"
#include "util/utf8.h"

namespace pruv {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMinAlnum = 3;
constexpr std::size_t kMinKeywords = 2;
constexpr std::size_t kMinPrices = 2;
constexpr float kReceiptScore = 0.6f;
constexpr std::uint64_t kMinScanWords = 60;
constexpr float kMinScanDensity = 0.12f;
constexpr float kScanScore = 0.45f;

const LazyRegex PRICE_PATTERN(PRICE_PATTERN_SOURCE);

std::string lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) tokenizer::uni::append_lowercase(out, utf8::next(text, i));
  return out;
}

}  // namespace

namespace {
std::shared_ptr<platform::ServingChild> reading_child(const glyphr::Engine& engine);
}  // namespace

std::expected<FallbackOcrEngine, std::string> FallbackOcrEngine::load(const fs::path& dir) {
  const fs::path det_path = dir / GLYPHR_DET_FILE;
  auto det = glyphr::load_model(det_path, glyphr::ModelKind::Detection);
  if (!det) return std::unexpected("load " + det_path.string() + ": " + det.error());
  const fs::path rec_path = dir / GLYPHR_REC_FILE;
  auto rec = glyphr::load_model(rec_path, glyphr::ModelKind::Recognition);
  if (!rec) return std::unexpected("load " + rec_path.string() + ": " + rec.error());
  auto engine = glyphr::create_engine(std::move(*det), std::move(*rec));
  if (!engine) return std::unexpected("ocr engine: " + engine.error());
  return FallbackOcrEngine{*engine, std::string(GLYPHR.variant), reading_child(*engine)};
}

std::optional<std::string> recognized_line_text(const std::optional<glyphr::RecognizedLine>& line) {
  if (!line || utf8::trim(line->text).empty()) return std::nullopt;
  return line->text;
}

namespace {

// The steps of reading a page, as the child tells them when each begins.
enum class Step : char { Prepare = 'p', Detect = 'd', Recognize = 'r' };

const char* step_prefix(Step step) {
  switch (step) {
    case Step::Detect:
      return "ocr detect: ";
    case Step::Recognize:
      return "ocr recognize: ";
    case Step::Prepare:
      break;
  }
  return "ocr prepare: ";
}

// The 8-bit RGB pixels of an image as an engine input; an empty image has none.
std::expected<std::optional<glyphr::Input>, std::string> engine_input(const image::Image& img) {
  image::Image rgb = image::to_rgb8(img);
  const std::uint32_t W = rgb.width;
  const std::uint32_t H = rgb.height;
  if (W == 0 || H == 0) return std::nullopt;
  auto input = glyphr::make_input(std::move(rgb.pixels8), W, H);
  if (!input) return std::unexpected("ocr input: " + input.error());
  return std::move(*input);
}

// Reads a page, telling `begin` each step as it starts.
std::expected<OcrResult, std::string> read_page(const glyphr::Engine& engine, glyphr::Input input,
                                                const std::function<void(Step)>& begin) {
  const std::uint32_t W = input.width;
  const std::uint32_t H = input.height;
  begin(Step::Prepare);
  if (auto ok = glyphr::prepare(engine, input); !ok) return std::unexpected(step_prefix(Step::Prepare) + ok.error());
  begin(Step::Detect);
  auto words = glyphr::detect_words(engine);
  if (!words) return std::unexpected(step_prefix(Step::Detect) + words.error());
  float covered = 0.0f;
  for (const glyphr::WordRect& w : *words) covered += w.width * w.height;
  begin(Step::Recognize);
  auto lines = glyphr::recognize_lines(engine, glyphr::group_lines(*words));
  if (!lines) return std::unexpected(step_prefix(Step::Recognize) + lines.error());

  OcrResult r;
  for (const auto& line : *lines) {
    auto text = recognized_line_text(line);
    if (!text) continue;
    if (!r.text.empty()) r.text += '\n';
    r.text += *text;
  }
  r.words = words->size();
  r.density = covered_density(covered, W, H);
  return r;
}

// What the reading child sends: a byte per step as it starts, and '+' once
// it has started the orientation data, then '=' and 'o' with the words (8
// bytes), the density (4 bytes) and the text, or 'e' with the error.
constexpr char kOrientationMark = '+';
constexpr char kResultMark = '=';
constexpr std::size_t kResultHeader = 2 + 8 + 4;

std::string encode_result(const std::expected<OcrResult, std::string>& r) {
  std::string out{kResultMark, r ? 'o' : 'e'};
  if (!r) return out + r.error();
  char fields[12];
  std::memcpy(fields, &r->words, 8);
  std::memcpy(fields + 8, &r->density, 4);
  out.append(fields, sizeof fields);
  return out + r->text;
}

// The reading child's limits.  Processor time: the page's budgets (its
// trials' and its reading's) and a margin, in whole seconds (the library's deadline reaches only its
// recognition; its layout analysis runs unchecked).  Wall-clock time: only
// a safety net, generous so that a loaded machine does not fail pages.
// Memory: room for the largest page the engine reads.
constexpr unsigned kCpuMarginSeconds = 2;
constexpr unsigned kMaxCpuSeconds = 24 * 3600;
constexpr unsigned kWallPerCpuSecond = 10;
constexpr unsigned kWallBaseSeconds = 60;
constexpr std::uint64_t kReadingAddressSpace = std::uint64_t{4} << 30;
constexpr std::uint64_t kMaxResultBytes = std::uint64_t{64} << 20;

platform::ChildLimits reading_limits(std::chrono::milliseconds processor_time) {
  const auto budget_seconds =
      static_cast<std::uint64_t>((std::max<std::int64_t>(processor_time.count(), 0) + 999) / 1000);
  const auto cpu = static_cast<unsigned>(std::min<std::uint64_t>(budget_seconds + kCpuMarginSeconds, kMaxCpuSeconds));
  return {kReadingAddressSpace, cpu, (cpu * kWallPerCpuSecond + kWallBaseSeconds) * 1000, kMaxResultBytes};
}

}  // namespace

std::expected<OcrResult, std::string> FallbackOcrEngine::recognize_here(const image::Image& img) const {
  auto input = engine_input(img);
  if (!input) return std::unexpected(input.error());
  if (!*input) return OcrResult{};
  return read_page(engine, std::move(**input), [](Step) {});
}

namespace {

// A page as the reading child receives it: the pixels, then the width and
// the height (4 bytes each) and the time budgets this process reads with
// (8 bytes each).
constexpr std::size_t kPageTrailer = 4 + 4 + 8 + 8;

std::array<char, kPageTrailer> page_trailer(const glyphr::Input& input) {
  const glyphr::BudgetSettings budgets = glyphr::budget_settings();
  std::array<char, kPageTrailer> trailer;
  std::memcpy(trailer.data(), &input.width, 4);
  std::memcpy(trailer.data() + 4, &input.height, 4);
  std::memcpy(trailer.data() + 8, &budgets.budget_ms, 8);
  std::memcpy(trailer.data() + 16, &budgets.trial_budget_ms, 8);
  return trailer;
}

// The page's input, its pixels taken from `page`; the budgets taken over.
std::expected<glyphr::Input, std::string> take_page(std::vector<std::uint8_t>& page) {
  if (page.size() < kPageTrailer) return std::unexpected(std::string("a page without its size"));
  const std::uint8_t* trailer = page.data() + page.size() - kPageTrailer;
  glyphr::BudgetSettings budgets;
  std::uint32_t width = 0, height = 0;
  std::memcpy(&width, trailer, 4);
  std::memcpy(&height, trailer + 4, 4);
  std::memcpy(&budgets.budget_ms, trailer + 8, 8);
  std::memcpy(&budgets.trial_budget_ms, trailer + 16, 8);
  glyphr::use_budget_settings(budgets);
  page.resize(page.size() - kPageTrailer);
  return glyphr::make_input(std::move(page), width, height);
}

// The engine's reading child: a copy of this process with the engine
// loaded, which reads page after page, telling each step as it starts and
// once, '+', that it started the orientation data itself.
std::shared_ptr<platform::ServingChild> reading_child(const glyphr::Engine& engine) {
  struct Child {
    glyphr::Engine engine;
    bool quiet = false;
    bool told = false;  // the orientation data: started before the copy was made, or said since
  };
  return std::make_shared<platform::ServingChild>(
      [child = Child{engine}](std::vector<std::uint8_t>& page, const platform::ChildOutput& out) mutable {
        if (!child.quiet) {
          // What the library writes as it fails goes nowhere.
          if (std::freopen("/dev/null", "w", stderr) == nullptr) return false;
          child.quiet = true;
          child.told = glyphr::orientation_started(child.engine);
        }
        auto input = take_page(page);
        if (!input) return out.write(encode_result(std::unexpected("ocr input: " + input.error())));
        auto tell_orientation = [&] {
          if (child.told || !glyphr::orientation_started(child.engine)) return;
          child.told = true;
          (void)out.write(std::string_view(&kOrientationMark, 1));
        };
        auto r = read_page(child.engine, std::move(*input), [&](Step step) {
          tell_orientation();
          const char c = static_cast<char>(step);
          (void)out.write(std::string_view(&c, 1));
        });
        tell_orientation();
        return out.write(encode_result(r));
      });
}

}  // namespace

std::expected<OcrResult, std::string> FallbackOcrEngine::recognize(const image::Image& img) const {
  auto input = engine_input(img);
  if (!input) return std::unexpected(input.error());
  if (!*input) return OcrResult{};
  const std::chrono::milliseconds budget = glyphr::page_time_budget((*input)->width, (*input)->height);
  const std::chrono::milliseconds processor_time = glyphr::page_processor_time((*input)->width, (*input)->height);
  // Where an earlier page's child started the orientation data, this
  // process starts it, once, so that a child started after finds it started.
  glyphr::start_wanted_orientation(engine);
  const auto trailer = page_trailer(**input);
  const std::string_view page[] = {
      std::string_view(reinterpret_cast<const char*>((*input)->rgb.data()), (*input)->rgb.size()),
      std::string_view(trailer.data(), trailer.size())};
  platform::ChildEnd end = reader->ask(page, reading_limits(processor_time));

  std::string_view got = end.output;
  Step step = Step::Prepare;
  bool started_orientation = false;
  while (!got.empty() && (got[0] == 'p' || got[0] == 'd' || got[0] == 'r' || got[0] == kOrientationMark)) {
    if (got[0] == kOrientationMark) {
      started_orientation = true;
    } else {
      step = static_cast<Step>(got[0]);
    }
    got.remove_prefix(1);
  }
  if (started_orientation) glyphr::want_orientation(engine);
  const bool sent = got.size() >= 2 && got[0] == kResultMark;
  if (end.kind == platform::ChildEnd::Kind::Exited && end.code == 0 && sent) {
    if (got[1] == 'e') return std::unexpected(std::string(got.substr(2)));
    if (got[1] == 'o' && got.size() >= kResultHeader) {
      OcrResult r;
      std::memcpy(&r.words, got.data() + 2, 8);
      std::memcpy(&r.density, got.data() + 10, 4);
      r.text = got.substr(kResultHeader);
      return r;
    }
  }
  if (end.kind == platform::ChildEnd::Kind::CpuLimit) {
    return std::unexpected(step_prefix(step) + glyphr::time_limit_error(budget));
  }
  return std::unexpected(std::string(step_prefix(step)) + "the glyphr engine failed on this page (" +
                         platform::describe_end(end) + ")");
}

std::expected<OcrEngine, std::string> OcrEngine::load(const fs::path& dir) {
  if (ppocr_present(dir)) {
    auto pp = PpOcrEngine::load(dir);
    if (pp) {
      std::string model = pp->model;
      return OcrEngine{std::move(*pp), std::move(model)};
    }
    // The error may name files of the models folder: shown, never obeyed, by the terminal.
    (void)files::write_stderr("PP-OCRv6 load failed, falling back to glyphr: " + utf8::visible_controls(pp.error()) +
                              "\n");
  }
  auto fb = FallbackOcrEngine::load(dir);
  if (!fb) return std::unexpected(fb.error());
  std::string model = fb->model;
  return OcrEngine{std::move(*fb), std::move(model)};
}

OcrResult apply_alnum_floor(OcrResult r) {
  std::size_t alnum = 0;
  for (std::size_t i = 0; i < r.text.size() && alnum < kMinAlnum;) {
    if (tokenizer::uni::is_alphanumeric(utf8::next(r.text, i))) ++alnum;
  }
  if (alnum >= kMinAlnum) return r;
  return OcrResult{};
}

std::expected<OcrResult, std::string> OcrEngine::recognize(const image::Image& img) const {
  auto r = std::visit([&](const auto& e) { return e.recognize(img); }, engine);
  if (!r) return r;
  return apply_alnum_floor(std::move(*r));
}

std::size_t receipt_keyword_count(std::string_view text) {
  const std::string lower = lowercase(text);
  std::size_t n = 0;
  for (std::string_view k : RECEIPT_KEYWORDS) {
    if (lower.find(k) != std::string::npos) ++n;
  }
  return n;
}

std::size_t price_count(std::string_view text) { return PRICE_PATTERN->count(text); }

std::vector<Signal> ocr_signals(const OcrResult& r) {
  std::vector<Signal> out;
  if (receipt_keyword_count(r.text) >= kMinKeywords && price_count(r.text) >= kMinPrices) {
    out.emplace_back("receipt", kReceiptScore, Stage::AImage, "ocr:receipt_keywords");
  }
  // A density that is not a number fails the comparison.
  if (r.words >= kMinScanWords && r.density >= kMinScanDensity) {
    out.emplace_back("document_scan", kScanScore, Stage::AImage, "ocr:text_density");
  }
  return out;
}

}  // namespace pruv
