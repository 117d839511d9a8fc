#pragma once
// Text from images: one OCR engine per pipeline, PP-OCR when its files are
// complete and load, otherwise the fallback engine "glyphr"; the floor that
// drops text too poor to use; and the receipt and document-scan votes drawn
// from a result.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fusion/signal.h"
#include "image/image.h"
#include "models/catalog.h"
#include "ocr/glyphr.h"
#include "platform/process.h"
#include "ppocr/ocr_result.h"
#include "ppocr/ppocr.h"

namespace pruv {

// The catalog's files of the fallback engine: detection model, recognition model.
inline constexpr std::string_view GLYPHR_DET_FILE = kGlyphrFiles[0].name;
inline constexpr std::string_view GLYPHR_REC_FILE = kGlyphrFiles[1].name;

// The lower-case keywords of a receipt, in this order.
inline constexpr std::string_view RECEIPT_KEYWORDS[] = {"total",   "subtotal",   "tax",     "change", "cash",
                                                        "visa",    "mastercard", "receipt", "qty",    "amount due",
                                                        "invoice", "payment",    "tender",  "balance"};

// A currency sign and a two-decimal amount, or a free-standing two-decimal number.
inline constexpr std::string_view PRICE_PATTERN_SOURCE = R"([$€£]\s?\d+[.,]\d{2}|\b\d+[.,]\d{2}\b)";

struct FallbackOcrEngine {
  glyphr::Engine engine;
  std::string model;
  // The child process that reads the pages, started on the first one.
  std::shared_ptr<platform::ServingChild> reader;

  // Errors: "load {path}: {error}" for either model file, "ocr engine: {error}".
  static std::expected<FallbackOcrEngine, std::string> load(const std::filesystem::path& dir);

  // Reads the page in a child process, a copy of this one with the engine
  // loaded, so that the engine library stopping or stalling on a page costs
  // that page alone.  One child reads page after page, keeping what the
  // engine warmed up; a page that crashes it or passes its limits has it
  // replaced for the next.  Each page has a little more processor time
  // than its budget (the library checks its deadline only while it
  // recognises) and a generous wall-clock time.  Errors carry the failing
  // step: "ocr input: ", "ocr prepare: ", "ocr detect: ", "ocr recognize: ";
  // a child stopped at its processor limit is the step's "stopped at the
  // time limit of {N} ms for a page of this size", one that crashed or ended
  // without its result "the glyphr engine failed on this page ({how})".
  std::expected<OcrResult, std::string> recognize(const image::Image& img) const;

  // The same reading in this process, unprotected: what the child runs, and
  // the measure of what the child costs.
  std::expected<OcrResult, std::string> recognize_here(const image::Image& img) const;
};

struct OcrEngine {
  std::variant<PpOcrEngine, FallbackOcrEngine> engine;
  std::string model;  // "ppocrv6-mobile@small" or "glyphr-2024"

  // PP-OCR when its files are present and it loads (a failed load writes one
  // "PP-OCRv6 load failed, falling back to glyphr: {}" line to standard
  // error), otherwise the fallback engine, whose error is the result.
  static std::expected<OcrEngine, std::string> load(const std::filesystem::path& dir);

  // The held engine's result, or the empty result when its text holds fewer
  // than 3 letters and digits.  Prints nothing.
  std::expected<OcrResult, std::string> recognize(const image::Image& img) const;
};

// The result itself, or the empty result (text "", 0 words, density 0) when
// its text holds fewer than 3 alphanumeric characters (Alphabetic, or a
// numeric general category).
OcrResult apply_alnum_floor(OcrResult r);

// The line's text when the line exists and is not blank (not trimmed).
std::optional<std::string> recognized_line_text(const std::optional<glyphr::RecognizedLine>& line);

// ("receipt", 0.6, "ocr:receipt_keywords") when at least 2 receipt keywords
// and 2 prices occur; ("document_scan", 0.45, "ocr:text_density") when
// words >= 60 and density >= 0.12; both at stage A-image, receipt first.
std::vector<Signal> ocr_signals(const OcrResult& r);

// How many receipt keywords occur in the lower-cased text (each at most once).
std::size_t receipt_keyword_count(std::string_view text);
// Successive non-overlapping price matches in the text as recognised.
std::size_t price_count(std::string_view text);

}  // namespace pruv
