#include "ocr/ocr.h"

#include <cmath>
#include <utility>

#include "models/catalog.h"
#include "platform/files.h"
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

std::expected<FallbackOcrEngine, std::string> FallbackOcrEngine::load(const fs::path& dir) {
  const fs::path det_path = dir / GLYPHR_DET_FILE;
  auto det = glyphr::load_model(det_path, glyphr::ModelKind::Detection);
  if (!det) return std::unexpected("load " + det_path.string() + ": " + det.error());
  const fs::path rec_path = dir / GLYPHR_REC_FILE;
  auto rec = glyphr::load_model(rec_path, glyphr::ModelKind::Recognition);
  if (!rec) return std::unexpected("load " + rec_path.string() + ": " + rec.error());
  auto engine = glyphr::create_engine(std::move(*det), std::move(*rec));
  if (!engine) return std::unexpected("ocr engine: " + engine.error());
  return FallbackOcrEngine{std::move(*engine), std::string(GLYPHR.variant)};
}

std::optional<std::string> recognized_line_text(const std::optional<glyphr::RecognizedLine>& line) {
  if (!line || utf8::trim(line->text).empty()) return std::nullopt;
  return line->text;
}

std::expected<OcrResult, std::string> FallbackOcrEngine::recognize(const image::Image& img) const {
  image::Image rgb = image::to_rgb8(img);
  const std::uint32_t W = rgb.width;
  const std::uint32_t H = rgb.height;
  if (W == 0 || H == 0) return OcrResult{};
  auto input = glyphr::make_input(std::move(rgb.pixels8), W, H);
  if (!input) return std::unexpected("ocr input: " + input.error());
  if (auto ok = glyphr::prepare(engine, *input); !ok) return std::unexpected("ocr prepare: " + ok.error());
  auto words = glyphr::detect_words(engine);
  if (!words) return std::unexpected("ocr detect: " + words.error());
  float covered = 0.0f;
  for (const glyphr::WordRect& w : *words) covered += w.width * w.height;
  auto lines = glyphr::recognize_lines(engine, glyphr::group_lines(*words));
  if (!lines) return std::unexpected("ocr recognize: " + lines.error());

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

std::expected<OcrEngine, std::string> OcrEngine::load(const fs::path& dir) {
  if (ppocr_present(dir)) {
    auto pp = PpOcrEngine::load(dir);
    if (pp) {
      std::string model = pp->model;
      return OcrEngine{std::move(*pp), std::move(model)};
    }
    // The error may name files of the models folder: shown, never obeyed, by the terminal.
    (void)files::write_stderr("PP-OCRv6 load failed, falling back to glyphr: " +
                              utf8::visible_controls(pp.error()) + "\n");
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
