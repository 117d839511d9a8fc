/*
 * Reads text from an image with two models: a detector whose per-pixel text probability map is
 * thresholded, closed along rows and split into 8-connected components, and a recognizer run on
 * each component's crop whose per-step class probabilities are decoded greedily into a line.
 * PpOcrEngine::load opens both models and the character list, and picks the box geometry from the
 * detector file's SHA-256. recognize() converts the image to 8-bit RGB once and detects regions.
 * It turns each component into a crop box and a placement box, and keeps the lines that pass a
 * confidence and emptiness test. It then orders those lines into reading order by their placement
 * boxes and joins them into an OcrResult. Errors from loading or from any model run come back as
 * text and end the call.
 */
#include "ppocr/ppocr.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "models/download/download.h"
#include "platform/files.h"
#include "util/utf8.h"

namespace pruv {
namespace {

namespace fs = std::filesystem;

// Threads each session is opened with, passed to open_cpu_model.
constexpr std::size_t kThreads = 2;
// Cap on the longer side of the detector input; smaller images are not enlarged, only rounded up
// to the next multiple of kSideStep.
constexpr float kMaxDetectionSide = 960.0f;
constexpr std::uint32_t kSideStep = 32;
// A map value must exceed this, not merely equal it, to count as text.
constexpr float kTextThreshold = 0.3f;
// Closing radius per map column: about 12 columns for a 960-wide map, never under
// kMinClosingRadius.
constexpr float kClosingFactor = 0.012f;
constexpr std::uint32_t kMinClosingRadius = 2;
// Components narrower or shorter than this, in map pixels, give no box.
constexpr std::uint32_t kMinComponentSide = 4;
// Line-margin padding as shares of the box's image height: 30% above and below, 10% left and
// right.
constexpr float kMarginY = 0.3f;
constexpr float kMarginX = 0.1f;
// Recognizer input height; the width follows the crop's aspect ratio within
// kMinRecWidth..kMaxRecWidth.
constexpr std::uint32_t kRecHeight = 48;
constexpr std::uint32_t kMinRecWidth = 8;
constexpr std::uint32_t kMaxRecWidth = 2400;
// Mean per-character probability a decoded line needs to be kept.
constexpr float kMinConfidence = 0.5f;
// Pixels, in the image coordinates of the placement boxes, within which tops count as one row.
constexpr std::int64_t kRowTolerance = 25;

// SHA-256 of the detection file that scripts/setup places: the PP-OCRv4
// detector of the OCR models package, grown above the catalog's size floor.
constexpr std::string_view kGrownCoreDetectors[] = {
    "978b3858596fbd8fc95f3fd40e16031c8a78d75c0e175f5fdde77dbe68e37faf",
};

// Float-to-integer conversions truncate toward zero and saturate; NaN gives 0.
std::uint32_t to_u32(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Returns int64 but keeps results in int32 range, so the padding additions and subtractions in
// component_box cannot overflow.
std::int64_t to_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

// Scales side n, raises it to at least 32 and rounds it up to a multiple of 32: 540 becomes 544
// and 960 stays 960. The 64-bit sum keeps values near the uint32 top from wrapping.
std::uint32_t detection_side(float scale, std::uint32_t n) {
  const std::uint32_t v = to_u32(scale * static_cast<float>(n));
  if (v <= kSideStep) return kSideStep;
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(v) + 31) & ~std::uint64_t{31});
}

// The model input: planes R, G, B of an 8-bit RGB image, (v / 255 - 0.5) / 0.5.
std::vector<float> input_planes(const image::Image& rgb) {
  return image::normalized_planes(rgb, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f});
}

// Formats a shape for error text, e.g. {1, 1, 60, 80} as "[1, 1, 60, 80]".
std::string shape_text(std::span<const std::int64_t> shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(shape[i]);
  }
  return s + "]";
}

// Output 0 of a run, with the two dimensions that the caller reads.
struct Plane {
  F32Tensor tensor;
  // Sizes of dimensions form.rows and form.cols; rows x cols never exceeds tensor.data.size().
  std::size_t rows = 0;
  std::size_t cols = 0;
};

// What a model's output 0 must be: at least `rank` dimensions, and the
// values of dimensions `rows` x `cols` present.
struct OutputForm {
  std::string_view model;  // "detection", "recognition"
  std::size_t rank;
  std::size_t rows, cols;
  std::string_view holds;  // for the error text
};
// Detection reads dims 2 and 3 (map height and width); recognition reads dims 1 and 2 (time steps
// and classes).
constexpr OutputForm kDetectionOutput{"detection", 4, 2, 3, "a [1, 1, h, w] map"};
constexpr OutputForm kRecognitionOutput{"recognition", 3, 1, 2, "[1, T, C] class probabilities"};

// Runs a model on its input "x" and copies out output 0; an output that
// breaks `form` is an error, never read beyond its values.
std::expected<Plane, std::string> run_model(const Session& s, std::span<const std::int64_t> shape,
                                            std::span<const float> data, const OutputForm& form) {
  // Output 0 is fetched by the first name the session lists.
  if (s.outputs().empty()) return std::unexpected(std::string(form.model) + " model has no output 0");
  const std::string name = s.outputs()[0].name;
  const TensorRef in = tensor_ref("x", shape, data);
  auto outs = s.run({&in, 1}, {&name, 1});
  if (!outs) return std::unexpected(outs.error());
  if (outs->empty()) return std::unexpected(std::string(form.model) + " model gave no output 0");
  auto t = extract_f32((*outs)[0]);
  if (!t) return std::unexpected(t.error());
  const auto& dims = t->shape;
  // Negative dimensions are refused before the unsigned casts below.
  bool ok = dims.size() >= form.rank && dims[form.rows] >= 0 && dims[form.cols] >= 0;
  if (ok) {
    const auto r = static_cast<std::uint64_t>(dims[form.rows]);
    const auto c = static_cast<std::uint64_t>(dims[form.cols]);
    // Dividing instead of multiplying keeps the size check free of overflow; with zero rows any
    // cols pass, since no caller then reads a value.
    ok = r == 0 || c <= t->data.size() / r;
    if (ok) return Plane{std::move(*t), static_cast<std::size_t>(r), static_cast<std::size_t>(c)};
  }
  return std::unexpected(std::string(form.model) + " output " + shape_text(dims) + " with " +
                         std::to_string(t->data.size()) + " values does not hold " + std::string(form.holds));
}

}  // namespace

std::expected<Session, std::string> open_ppocr_model(const fs::path& path) { return open_cpu_model(path, kThreads); }

std::string_view box_geometry_name(BoxGeometry g) {
  return g == BoxGeometry::GrownCore ? "grown cores (PP-OCRv4 detector)" : "line margins";
}

// A detector whose file hash is listed gets grown cores; any other file, or one that cannot be
// hashed, gets line margins.
BoxGeometry detection_geometry(const fs::path& det_file) {
  const auto digest = sha256_file(det_file);
  if (digest && std::ranges::find(kGrownCoreDetectors, *digest) != std::end(kGrownCoreDetectors)) {
    return BoxGeometry::GrownCore;
  }
  return BoxGeometry::LineMargins;
}

// Splits on '\n' only and keeps empty pieces: "a\nb\n" gives {"a", "b", ""} and empty text gives
// one empty key. Carriage returns stay in the keys.
std::vector<std::string> split_keys(std::string_view text) {
  std::vector<std::string> keys;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      keys.emplace_back(text.substr(pos));
      return keys;
    }
    keys.emplace_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
}

// The character list: one line per class, a few hundred KiB at most.
constexpr std::uint64_t kMaxKeysBytes = std::uint64_t{16} << 20;

// Initialises the runtime, opens detector and recognizer, then reads and checks the key list; the
// engine is filled only after every step has succeeded, so a failure returns just the error.
std::expected<PpOcrEngine, std::string> PpOcrEngine::load(const fs::path& dir) {
  if (const auto& rt = runtime_init(false, dir); !rt) return std::unexpected(rt.error());
  PpOcrEngine e;
  const fs::path det_path = dir / PPOCR_DET_FILE;
  auto det = open_ppocr_model(det_path);
  if (!det) return std::unexpected(det.error());
  auto rec = open_ppocr_model(dir / PPOCR_REC_FILE);
  if (!rec) return std::unexpected(rec.error());
  const fs::path keys_path = dir / PPOCR_KEYS_FILE;
  auto text = files::read_file(keys_path, kMaxKeysBytes);
  if (!text) return std::unexpected("load " + keys_path.string() + ": " + text.error().text);
  if (!utf8::is_valid(*text)) {
    return std::unexpected("load " + keys_path.string() + ": stream did not contain valid UTF-8");
  }
  e.det = std::move(*det);
  e.rec = std::move(*rec);
  e.keys = split_keys(*text);
  e.model = std::string(PPOCRV6_MOBILE.variant);
  e.geometry = detection_geometry(det_path);
  return e;
}

// 1920x1080 gives scale 0.5 and a 960x544 input; 500x300 keeps scale 1 and becomes 512x320.
DetectionSize detection_size(std::uint32_t width, std::uint32_t height) {
  const float longer = static_cast<float>(std::max(width, height));
  const float scale = std::min(kMaxDetectionSide / longer, 1.0f);
  return {detection_side(scale, width), detection_side(scale, height)};
}

// Width 960 gives round(11.52) = 12; width 100 gives 1, raised to 2.
std::uint32_t closing_radius(std::size_t map_width) {
  const float r = std::round(kClosingFactor * static_cast<float>(map_width));
  return std::max(to_u32(r), kMinClosingRadius);
}

// Dilates or erodes each row on its own with a window of r columns either side, clipped at the row
// ends; a prefix count of ones gives each window's count in constant time. Near the edges erosion
// only asks the clipped window to be full, so the border does not eat into text.
std::vector<std::uint8_t> morph_mask_rows(std::span<const std::uint8_t> mask, std::size_t mh, std::size_t mw,
                                          std::size_t r, bool dilate) {
  std::vector<std::uint8_t> out(mh * mw, 0);
  std::vector<std::size_t> ones(mw + 1);  // ones[j] = 1 pixels among columns 0 .. j-1
  for (std::size_t i = 0; i < mh; ++i) {
    const std::uint8_t* row = mask.data() + i * mw;
    for (std::size_t j = 0; j < mw; ++j) ones[j + 1] = ones[j] + (row[j] == 1 ? 1 : 0);
    for (std::size_t j = 0; j < mw; ++j) {
      const std::size_t lo = j > r ? j - r : 0;
      const std::size_t hi = std::min(mw - 1, j + r);
      const std::size_t count = ones[hi + 1] - ones[lo];
      // Erosion asks that no value is 0; mask values other than 0 and 1 do not occur.
      const bool set = dilate ? count > 0 : count == hi - lo + 1;
      out[i * mw + j] = set ? 1 : 0;
    }
  }
  return out;
}

// Labels 8-connected components of value-1 pixels with union-find and returns each one's bounding
// box and pixel count, in the raster order of each component's first pixel.
std::vector<Component> mask_components(std::span<const std::uint8_t> mask, std::size_t mh, std::size_t mw) {
  const std::size_t n = mh * mw;
  std::vector<std::size_t> parent(n);
  for (std::size_t i = 0; i < n; ++i) parent[i] = i;
  auto find = [&](std::size_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];  // path halving
      x = parent[x];
    }
    return x;
  };
  auto unite = [&](std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    // Hanging the larger root under the smaller keeps each root the lowest index of its set.
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  };
  // Each pixel joins its left, upper-left, upper and upper-right neighbours,
  // which covers every pair of 8-connected pixels once.
  for (std::size_t y = 0; y < mh; ++y) {
    for (std::size_t x = 0; x < mw; ++x) {
      const std::size_t p = y * mw + x;
      if (mask[p] != 1) continue;
      if (x > 0 && mask[p - 1] == 1) unite(p, p - 1);
      if (y > 0) {
        const std::size_t up = p - mw;
        if (x > 0 && mask[up - 1] == 1) unite(p, up - 1);
        if (mask[up] == 1) unite(p, up);
        if (x + 1 < mw && mask[up + 1] == 1) unite(p, up + 1);
      }
    }
  }
  std::vector<Component> comps;
  // Maps a root pixel to its index in comps; the max value marks a root not yet seen.
  std::vector<std::size_t> slot(n, std::numeric_limits<std::size_t>::max());
  for (std::size_t y = 0; y < mh; ++y) {
    for (std::size_t x = 0; x < mw; ++x) {
      const std::size_t p = y * mw + x;
      if (mask[p] != 1) continue;
      const std::size_t root = find(p);
      const auto cx = static_cast<std::uint32_t>(x);
      const auto cy = static_cast<std::uint32_t>(y);
      if (slot[root] == std::numeric_limits<std::size_t>::max()) {
        slot[root] = comps.size();
        comps.push_back({cx, cx, cy, cy, 1});
        continue;
      }
      Component& c = comps[slot[root]];
      ++c.pixels;
      c.xmin = std::min(c.xmin, cx);
      c.xmax = std::max(c.xmax, cx);
      c.ymin = std::min(c.ymin, cy);
      c.ymax = std::max(c.ymax, cy);
    }
  }
  return comps;
}

// Turns a component's map-pixel bounding box into an image-pixel box, or nothing if the component
// is under 4 map pixels on a side or the clipped box is empty.
std::optional<TextBox> component_box(const Component& c, std::uint32_t image_width, std::uint32_t image_height,
                                     std::size_t map_width, std::size_t map_height, BoxGeometry geometry) {
  if (c.xmax - c.xmin + 1 < kMinComponentSide || c.ymax - c.ymin + 1 < kMinComponentSide) {
    return std::nullopt;
  }
  const float sx = static_cast<float>(image_width) / static_cast<float>(map_width);
  const float sy = static_cast<float>(image_height) / static_cast<float>(map_height);
  const float bw = static_cast<float>(c.xmax - c.xmin + 1);
  const float bh = static_cast<float>(c.ymax - c.ymin + 1);
  const float left = static_cast<float>(c.xmin), top = static_cast<float>(c.ymin);
  // Right and bottom are exclusive edges; the 64-bit add keeps xmax + 1 from wrapping.
  const float right = static_cast<float>(std::uint64_t{c.xmax} + 1);
  const float bottom = static_cast<float>(std::uint64_t{c.ymax} + 1);
  std::int64_t x0, y0, x1, y1;
  if (geometry == BoxGeometry::GrownCore) {
    // The core grown by the same distance on every side, in map pixels: a
    // band bw long of the core's area, offset by area x ratio / perimeter.
    const float area = static_cast<float>(c.pixels);
    // area / bw is the band's height, so the divisor is its perimeter: bw = 100 and area = 1000
    // give a 10-high band, perimeter 220, d = 1000 x ratio / 220. For a long line d comes to about
    // ratio x band height / 2.
    const float d = area * GROWN_CORE_RATIO / (2.0f * (bw + area / bw));
    x0 = to_i32((left - d) * sx);
    y0 = to_i32((top - d) * sy);
    x1 = to_i32((right + d) * sx);
    y1 = to_i32((bottom + d) * sy);
  } else {
    // Both pads scale with the box's height in image pixels: a component 10 map pixels tall with
    // sy = 2 is 20 pixels high and gets pad_y 6 and pad_x 2.
    const std::int64_t pad_y = to_i32(bh * kMarginY * sy);
    const std::int64_t pad_x = to_i32(bh * kMarginX * sy);
    x0 = to_i32(left * sx) - pad_x;
    y0 = to_i32(top * sy) - pad_y;
    x1 = to_i32(right * sx) + pad_x;
    y1 = to_i32(bottom * sy) + pad_y;
  }
  // Clip to the image; a box that lies off the image or collapses is dropped.
  x0 = std::max<std::int64_t>(0, x0);
  y0 = std::max<std::int64_t>(0, y0);
  x1 = std::min<std::int64_t>(image_width, x1);
  y1 = std::min<std::int64_t>(image_height, y1);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return TextBox{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
                 static_cast<std::uint32_t>(y1 - y0)};
}

// Keeps the crop's aspect ratio at height 48: a 300x30 crop gives 480, while very narrow or very
// long crops are held to 8..2400.
std::uint32_t recognition_width(std::uint32_t crop_width, std::uint32_t crop_height) {
  const float tw =
      std::round(static_cast<float>(crop_width) * static_cast<float>(kRecHeight) / static_cast<float>(crop_height));
  return std::clamp(to_u32(tw), kMinRecWidth, kMaxRecWidth);
}

// Greedy CTC decoding: each step takes its most probable class, the lowest index on ties, and
// class 0 is the blank. A class is emitted when it is non-blank, differs from the previous step's
// class and has a key, so steps 0,5,5,0,5,7 give keys[5] keys[5] keys[7]. Keys are indexed by
// class directly, so keys[0] never appears. probs must hold steps x classes values.
CtcLine ctc_decode(std::span<const float> probs, std::size_t steps, std::size_t classes,
                   std::span<const std::string> keys) {
  CtcLine line;
  std::optional<std::size_t> prev;
  std::size_t count = 0;
  float sum = 0.0f;
  for (std::size_t t = 0; t < steps; ++t) {
    // With no classes nothing can be decoded, and probs is not read.
    if (classes == 0) {
      prev = 0;
      continue;
    }
    const float* row = probs.data() + t * classes;
    std::size_t k = 0;
    float p = row[0];
    for (std::size_t c = 1; c < classes; ++c) {
      if (row[c] > p) {
        p = row[c];
        k = c;
      }
    }
    if (k != 0 && prev != k && k < keys.size()) {
      line.text += keys[k];
      ++count;
      sum += std::clamp(p, 0.0f, 1.0f);
    }
    // prev also moves on for blanks and keyless classes, so a blank between two equal classes lets
    // both through.
    prev = k;
  }
  // The mean of the clamped top probabilities over emitted characters; 0 when none were emitted.
  line.confidence = count ? sum / static_cast<float>(count) : 0.0f;
  return line;
}

bool keep_line(const CtcLine& line) { return line.confidence >= kMinConfidence && !utf8::trim(line.text).empty(); }

namespace {

// Appends one row of lines (indices into `lines`) left to right; lines at the
// same left keep their order in `lines`.
void append_row(const std::vector<OcrLine>& lines, std::vector<std::size_t> row, std::vector<std::size_t>& out) {
  // Sorting the indices first makes the stable sort by left break ties by index, whatever order
  // the row was built in.
  std::ranges::sort(row);
  std::ranges::stable_sort(row, {}, [&](std::size_t i) { return lines[i].left; });
  out.insert(out.end(), row.begin(), row.end());
}

}  // namespace

// Orders lines top to bottom in rows and left to right within each row, then moves them into that
// order.
void sort_reading_order(std::vector<OcrLine>& lines) {
  const std::size_t n = lines.size();
  std::vector<std::size_t> by_top(n);
  std::iota(by_top.begin(), by_top.end(), std::size_t{0});
  // Stable, so lines with equal tops keep their input order.
  std::ranges::stable_sort(by_top, {}, [&](std::size_t i) { return lines[i].top; });
  auto top = [&](std::size_t k) { return static_cast<std::int64_t>(lines[by_top[k]].top); };

  std::vector<std::size_t> order;
  order.reserve(n);
  for (std::size_t a = 0; a < n;) {
    // A group: lines whose tops follow each other at steps under 25 pixels.
    std::size_t b = a + 1;
    while (b < n && top(b) - top(b - 1) < kRowTolerance) ++b;
    if (top(b - 1) - top(a) < kRowTolerance) {
      // Every top within 25 pixels of every other: one row.
      append_row(lines,
                 {by_top.begin() + static_cast<std::ptrdiff_t>(a), by_top.begin() + static_cast<std::ptrdiff_t>(b)},
                 order);
    } else {
      // The tops chain (small type on a tight pitch, a tilted page).  A line
      // stays on the row of the line above it while its middle lies within
      // that line's box; otherwise it starts the next row.
      std::vector<std::size_t> row = {by_top[a]};
      for (std::size_t k = a + 1; k < b; ++k) {
        const OcrLine& above = lines[row.back()];
        const OcrLine& cur = lines[by_top[k]];
        // Middle against bottom, both doubled in 64 bits: above at top 100 with height 20 ends at
        // 120; a line at top 105 with height 20 (middle 115) joins the row, one at top 115 (middle
        // 125) starts a new one. The test uses the row's last line, not its first.
        if (2 * std::uint64_t{cur.top} + cur.height > 2 * (std::uint64_t{above.top} + above.height)) {
          append_row(lines, std::move(row), order);
          row.clear();
        }
        row.push_back(by_top[k]);
      }
      append_row(lines, std::move(row), order);
    }
    a = b;
  }
  std::vector<OcrLine> sorted;
  sorted.reserve(n);
  // by_top is a permutation and the groups partition it, so each line is moved exactly once.
  for (std::size_t i : order) sorted.push_back(std::move(lines[i]));
  lines = std::move(sorted);
}

// utf8::next advances i past one decoded character; a word starts at each non-space that follows a
// space or the start, so "a  b\nc" counts 3.
std::uint64_t count_words(std::string_view text) {
  std::uint64_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const bool space = utf8::is_white_space(utf8::next(text, i));
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

// Boxes can overlap, so the summed area can exceed the image's and is held at 1; the area floor of
// 1 avoids dividing by zero.
float covered_density(float covered, std::uint32_t width, std::uint32_t height) {
  const float area = std::max(static_cast<float>(width) * static_cast<float>(height), 1.0f);
  const float d = covered / area;
  if (std::isnan(d)) return 0.0f;
  return std::min(std::max(d, 0.0f), 1.0f);
}

namespace {

// detect() on an image already in 8-bit RGB.
std::expected<PpOcrEngine::Regions, std::string> detect_rgb(const Session& det, const image::Image& rgb) {
  // Image and map sizes are kept so boxes() can scale map pixels back to image pixels.
  PpOcrEngine::Regions regions;
  regions.image_width = rgb.width;
  regions.image_height = rgb.height;
  // An empty image gives no components and a zero map size without running the model.
  if (rgb.width == 0 || rgb.height == 0) return regions;
  const DetectionSize ds = detection_size(rgb.width, rgb.height);
  const image::Image small = image::resize(rgb, ds.width, ds.height, image::Filter::Triangle);
  const std::vector<float> det_in = input_planes(small);
  const std::int64_t det_shape[] = {1, 3, ds.height, ds.width};
  auto prob = run_model(det, det_shape, det_in, kDetectionOutput);
  if (!prob) return std::unexpected(prob.error());
  const std::size_t mh = prob->rows;
  // The map size comes from the output's dims, not from the input size, and boxes() scales by it.
  const std::size_t mw = prob->cols;
  regions.map_width = mw;
  regions.map_height = mh;
  if (mh == 0 || mw == 0) return regions;

  std::vector<std::uint8_t> mask(mh * mw);
  // Reads only the first mh x mw values, which run_model guarantees exist.
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = prob->tensor.data[i] > kTextThreshold ? 1 : 0;
  const std::size_t r = closing_radius(mw);
  // Dilation then erosion closes gaps of up to 2r zero columns within a row, joining letters and
  // words of a line: r = 2 bridges a gap of 4 but not of 5.
  mask = morph_mask_rows(morph_mask_rows(mask, mh, mw, r, true), mh, mw, r, false);
  regions.components = mask_components(mask, mh, mw);
  return regions;
}

}  // namespace

std::expected<PpOcrEngine::Regions, std::string> PpOcrEngine::detect(const image::Image& img) const {
  return detect_rgb(det, image::to_rgb8(img));
}

// Each component gives a crop box in the engine's geometry and a placement box with line margins;
// a component with no crop box is skipped, and a missing placement falls back to the crop.
std::vector<PpOcrEngine::RegionBox> PpOcrEngine::boxes(const Regions& regions) const {
  std::vector<RegionBox> out;
  for (const Component& c : regions.components) {
    const std::uint32_t W = regions.image_width, H = regions.image_height;
    const std::size_t mw = regions.map_width, mh = regions.map_height;
    const auto crop = component_box(c, W, H, mw, mh, geometry);
    if (!crop) continue;
    const auto place = component_box(c, W, H, mw, mh, BoxGeometry::LineMargins);
    out.push_back({*crop, place.value_or(*crop)});
  }
  return out;
}

std::expected<OcrResult, std::string> PpOcrEngine::recognize(const image::Image& img) const {
  // Converted once, then used both for detection and for the crops.
  const image::Image rgb = image::to_rgb8(img);
  auto regions = detect_rgb(det, rgb);
  if (!regions) return std::unexpected(regions.error());
  const std::vector<RegionBox> boxes = this->boxes(*regions);
  // No boxes gives empty text, zero words and zero density.
  if (boxes.empty()) return OcrResult{};

  // Recognition, one box at a time.
  std::vector<OcrLine> lines;
  float covered = 0.0f;
  for (const auto& [box, place] : boxes) {
    const image::Image crop = image::crop(rgb, box.x, box.y, box.width, box.height);
    if (crop.width == 0 || crop.height == 0) continue;
    const std::uint32_t tw = recognition_width(crop.width, crop.height);
    const image::Image line_img = image::resize(crop, tw, kRecHeight, image::Filter::Triangle);
    const std::vector<float> rec_in = input_planes(line_img);
    const std::int64_t rec_shape[] = {1, 3, kRecHeight, tw};
    auto out = run_model(rec, rec_shape, rec_in, kRecognitionOutput);
    // One failed recognizer run fails the whole call, and the lines read so far are dropped.
    if (!out) return std::unexpected(out.error());
    CtcLine decoded = ctc_decode(out->tensor.data, out->rows, out->cols, keys);
    if (!keep_line(decoded)) continue;
    // Lines are ordered by their placement boxes, but density counts the crop boxes' areas.
    lines.push_back({place.y, place.x, std::move(decoded.text), place.height});
    covered += static_cast<float>(box.width) * static_cast<float>(box.height);
  }

  sort_reading_order(lines);
  OcrResult result;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) result.text += '\n';
    result.text += lines[i].text;
  }
  result.words = count_words(result.text);
  result.density = covered_density(covered, rgb.width, rgb.height);
  return result;
}

}  // namespace pruv
