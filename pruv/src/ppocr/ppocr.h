#pragma once
// The preferred OCR engine: a PP-OCR text detector and text recogniser run on
// ONNX Runtime, with the recognition alphabet read from a keys file.
//
// recognize(): detection probability map -> threshold 0.3 -> horizontal
// closing -> 8-connected components -> boxes (margins or growth, by the
// detector's release) -> each box cropped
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

// How a detected region becomes the box that is cropped.  Detectors differ
// in what their map marks: the release the catalog names marks each text line
// whole, so its boxes get margins (0.3 x the region's height above and below,
// 0.1 x at the sides); the PP-OCRv4 detector that scripts/setup places marks
// a shrunk core of each line, so its regions are grown back out on every
// side by area x GROWN_CORE_RATIO / perimeter, as that release's own
// post-processing does, before they are cropped.  The area is the core's
// pixel count and the perimeter that of a band as long as the region is wide
// (a tilted line's bounding box is taller than its band).
enum class BoxGeometry { LineMargins, GrownCore };
inline constexpr float GROWN_CORE_RATIO = 2.0f;

// "line margins" or "grown cores (PP-OCRv4 detector)": how doctor names it.
std::string_view box_geometry_name(BoxGeometry g);

// The geometry of a detection model file: GrownCore for the files that
// scripts/setup places (known by their SHA-256), LineMargins for any other
// file, and for one that does not read.
BoxGeometry detection_geometry(const std::filesystem::path& det_file);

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
  BoxGeometry geometry = BoxGeometry::LineMargins;  // of `det`'s file

  // Needs the runtime (loads the CPU build when nothing is loaded yet).
  // `geometry` follows the detection file (detection_geometry).
  // Errors: the runtime's stored error, "load {path}: {error}" for a model or
  // the keys file.
  static std::expected<PpOcrEngine, std::string> load(const std::filesystem::path& dir);

  // Errors are the runtime's own texts (input, run, output) or a description
  // of an output whose shape breaks the model interface; no partial text.
  std::expected<OcrResult, std::string> recognize(const image::Image& img) const;

  // The first half of recognize(): the regions that the detector marks on
  // the page, and their boxes in region order: each cropped by `geometry`
  // and placed in the reading order by its line-margin box, which keeps the
  // rows apart where grown boxes of neighbouring lines overlap.
  struct Regions;
  struct RegionBox {
    TextBox crop;
    TextBox place;
  };
  std::expected<Regions, std::string> detect(const image::Image& img) const;
  std::vector<RegionBox> boxes(const Regions& regions) const;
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
// inclusive, and the number of its pixels.
struct Component {
  std::uint32_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  std::uint32_t pixels = 0;
  friend bool operator==(const Component&, const Component&) = default;
};
std::vector<Component> mask_components(std::span<const std::uint8_t> mask, std::size_t mh, std::size_t mw);

// The 8-connected components of the closed text mask of a detection map
// (mh x mw) over an image of `image_width` x `image_height`.
struct PpOcrEngine::Regions {
  std::vector<Component> components;
  std::size_t map_width = 0, map_height = 0;
  std::uint32_t image_width = 0, image_height = 0;
};

// The text box of a component of an mh x mw map over a W x H image, with
// margins proportional to its height or grown by `geometry`; nothing for a
// component under 4 map pixels on a side or a box that clamps to nothing.
std::optional<TextBox> component_box(const Component& c, std::uint32_t image_width, std::uint32_t image_height,
                                     std::size_t map_width, std::size_t map_height,
                                     BoxGeometry geometry = BoxGeometry::LineMargins);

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
