#pragma once
// The preferred OCR engine: a PP-OCR text detector and text recogniser run on
// ONNX Runtime, with the recognition alphabet read from a keys file.
//
// recognize(): detection probability map -> threshold 0.3 -> horizontal
// closing -> 8-connected components -> boxes with margins -> each box cropped
// from the input image, recognised at height 48 with greedy CTC decoding ->
// confident lines in reading order.  The steps are exposed for tests.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.h"
#include "models/catalog.h"
#include "ppocr/ocr_result.h"
#include "runtime/runtime.h"

namespace pruv {

// The catalog's files: detection model, recognition model, keys.
inline constexpr std::string_view PPOCR_DET_FILE = kPpOcrFiles[0].name;
inline constexpr std::string_view PPOCR_REC_FILE = kPpOcrFiles[1].name;
inline constexpr std::string_view PPOCR_KEYS_FILE = kPpOcrFiles[2].name;

// One detected text region in pixels of the input image.
struct TextBox {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const TextBox&, const TextBox&) = default;
};

// One recognised line kept for the result.
struct OcrLine {
  std::uint32_t top = 0;     // y of its box
  std::uint32_t left = 0;    // x of its box
  std::string text;          // as decoded, not trimmed
  std::uint32_t height = 0;  // of its box: where rows part when tops chain
};

struct PpOcrEngine {
  Session det;
  Session rec;
  std::vector<std::string> keys;  // entry n = text of class n; class 0 is the CTC blank
  std::string model;

  // Needs the runtime (loads the CPU build when nothing is loaded yet).
  // Errors: the runtime's stored error, "load {path}: {error}" for a model or
  // the keys file.
  static std::expected<PpOcrEngine, std::string> load(const std::filesystem::path& dir);

  // Errors are the runtime's own texts (input, run, output) or a description
  // of an output whose shape breaks the model interface; no partial text.
  std::expected<OcrResult, std::string> recognize(const image::Image& img) const;
};

// A session with graph optimisation level 3 and 2 intra-op threads.
std::expected<Session, std::string> open_ppocr_model(const std::filesystem::path& path);

// The keys file split at every line feed, each piece unchanged (a carriage
// return before the line feed stays; a final line feed gives a last, empty
// entry).
std::vector<std::string> split_keys(std::string_view text);

// Size of the detection input: longer side at most 960, each side a
// multiple of 32 and at least 32.
struct DetectionSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const DetectionSize&, const DetectionSize&) = default;
};
DetectionSize detection_size(std::uint32_t width, std::uint32_t height);

// Radius of the horizontal closing for a map `map_width` pixels wide:
// max(round(0.012 * map_width), 2).
std::uint32_t closing_radius(std::size_t map_width);

// Dilation or erosion of each row of an mh x mw mask (values 0 and 1) with the
// window of columns j - r .. j + r clipped to the row.  The input is not changed.
std::vector<std::uint8_t> morph_mask_rows(std::span<const std::uint8_t> mask, std::size_t mh, std::size_t mw,
                                          std::size_t r, bool dilate);

// Bounding box of one 8-connected component of 1 pixels, in map pixels,
// inclusive.
struct Component {
  std::uint32_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  friend bool operator==(const Component&, const Component&) = default;
};
std::vector<Component> mask_components(std::span<const std::uint8_t> mask, std::size_t mh, std::size_t mw);

// The text box of a component of an mh x mw map over a W x H image, with
// margins proportional to its height; nothing for a component under 4 map
// pixels on a side or a box that clamps to nothing.
std::optional<TextBox> component_box(const Component& c, std::uint32_t image_width, std::uint32_t image_height,
                                     std::size_t map_width, std::size_t map_height);

// Width of the recognition input for a crop: round(48 * w / h) within 8..2400.
std::uint32_t recognition_width(std::uint32_t crop_width, std::uint32_t crop_height);

// Greedy CTC decoding of T x C class probabilities (row-major): the best
// class of each step (the first of equal maxima), repeats collapsed, the
// blank (0) and classes without a key skipped.  confidence = mean of the
// emitted characters' probabilities (clamped to 0..1), 0 when none.
struct CtcLine {
  std::string text;
  float confidence = 0.0f;
};
CtcLine ctc_decode(std::span<const float> probs, std::size_t steps, std::size_t classes,
                   std::span<const std::string> keys);

// A decoded line is kept when its confidence is at least 0.5 and its text is
// not blank.
bool keep_line(const CtcLine& line);

// Reading order: lines whose tops differ by less than 25 pixels form one row,
// ordered left to right; otherwise the higher line comes first.  Where tops
// chain (each within 25 pixels of the next but not of all: small type on a
// tight pitch, a tilted page) that rule orders nothing consistently, so the
// chained lines are split into rows by their boxes instead: a line joins the
// row of the line above it while its middle lies within that line's box.
// Rows top to bottom, each left to right; equal places keep their order.
void sort_reading_order(std::vector<OcrLine>& lines);

// Number of maximal runs of non-whitespace characters (Unicode White_Space).
std::uint64_t count_words(std::string_view text);

// covered / max(W x H, 1), clamped to 0..1.
float covered_density(float covered, std::uint32_t width, std::uint32_t height);

}  // namespace pruv
