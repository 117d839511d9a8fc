#include "ppocr/ppocr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/ocr_models.h"
#include "support/render_text.h"
#include "support/stage_suite.h"
#include "support/tiny_models.h"
#include "util/utf8.h"

namespace pruv {

void PrintTo(const TextBox& b, std::ostream* os) {
  *os << "{x " << b.x << ", y " << b.y << ", " << b.width << " x " << b.height << "}";
}
void PrintTo(BoxGeometry g, std::ostream* os) { *os << box_geometry_name(g); }

namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// ---------------------------------------------------------------------------
// The fixed pieces of the algorithm, as tables.

TEST(PpOcrSteps, DetectionSizes) {
  struct Case {
    std::uint32_t w, h;
    DetectionSize want;
  };
  const Case cases[] = {
      {100, 50, {128, 64}},                             // no shrinking, both sides up to multiples of 32
      {4000, 3000, {960, 736}},                         // 720 rounded up to 736
      {1920, 1080, {960, 544}}, {2000, 10, {960, 32}},  // 4.8 truncated to 4, raised to 32
      {1, 1, {32, 32}},         {32768, 1, {960, 32}},  // a pixel strip
      {960, 960, {960, 960}},   {33, 64, {64, 64}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detection_size(c.w, c.h), c.want) << c.w << "x" << c.h;
  }
}

TEST(PpOcrSteps, ClosingRadius) {
  const std::pair<std::size_t, std::uint32_t> cases[] = {{100, 2}, {209, 3}, {500, 6}, {0, 2}, {960, 12}};
  for (auto [mw, r] : cases) EXPECT_EQ(closing_radius(mw), r) << mw;
}

std::vector<std::uint8_t> row(std::string_view s) {
  std::vector<std::uint8_t> v;
  for (char c : s) v.push_back(c == '#' ? 1 : 0);
  return v;
}

std::string text_of(const std::vector<std::uint8_t>& v) {
  std::string s;
  for (auto b : v) s += b ? '#' : '.';
  return s;
}

TEST(PpOcrSteps, MorphRowsDilateErodeAndCloseGaps) {
  const auto in = row("#.....#...........##");
  const auto copy = in;
  EXPECT_EQ(text_of(morph_mask_rows(in, 1, in.size(), 2, true)), "###.#####.......####");
  EXPECT_EQ(in, copy);  // the input stays as it was
  // The window is clipped at the row ends, so erosion keeps a run that
  // touches an end.
  EXPECT_EQ(text_of(morph_mask_rows(in, 1, in.size(), 1, false)), "...................#");
  EXPECT_EQ(text_of(morph_mask_rows(row("###..####"), 1, 9, 1, false)), "##....###");

  // Closing (dilate, then erode) with r = 2: a gap of 2r = 4 columns is
  // filled, a gap of 2r + 1 = 5 stays.
  auto close = [](std::string_view s) {
    const auto m = row(s);
    return text_of(morph_mask_rows(morph_mask_rows(m, 1, m.size(), 2, true), 1, m.size(), 2, false));
  };
  EXPECT_EQ(close("......##....##......"), "......########......");
  EXPECT_EQ(close("......##.....##......"), "......##.....##......");
  // Rows are independent.
  const auto two =
      row("#...#"
          "....#");
  EXPECT_EQ(text_of(morph_mask_rows(two, 2, 5, 2, true)),
            "#####"
            "..###");
}

TEST(PpOcrSteps, ComponentsAreEightConnected) {
  // 6 x 5 map: a diagonal chain (one component), a separate block, a lone pixel.
  const auto m =
      row("#....."
          ".#..##"
          "..#.##"
          "......"
          "#.....");
  const auto comps = mask_components(m, 5, 6);
  ASSERT_EQ(comps.size(), 3u);
  EXPECT_EQ(comps[0], (Component{0, 2, 0, 2, 3}));
  EXPECT_EQ(comps[1], (Component{4, 5, 1, 2, 4}));
  EXPECT_EQ(comps[2], (Component{0, 0, 4, 4, 1}));
  // A U shape joins through its bottom row.
  const auto u =
      row("#.#"
          "#.#"
          "###");
  EXPECT_EQ(mask_components(u, 3, 3), (std::vector<Component>{{0, 2, 0, 2, 7}}));
  EXPECT_TRUE(mask_components(row("...."), 1, 4).empty());
}

TEST(PpOcrSteps, ComponentBoxes) {
  // Line margins: pad_y = 0.3 x the component's height, pad_x = 0.1 x, in
  // image pixels.  Grown cores: a core of A pixels whose box is w map pixels
  // wide grows by d = A * 2 / (2 * (w + A / w)) on every side (for a full
  // w x h rectangle: w * h * 2 / perimeter), then scales to the image.
  constexpr auto kMargins = BoxGeometry::LineMargins;
  constexpr auto kGrown = BoxGeometry::GrownCore;
  struct Case {
    BoxGeometry g;
    Component c;
    std::uint32_t W, H;
    std::size_t mw, mh;
    std::optional<TextBox> want;
  };
  const Case cases[] = {
      {kMargins, {10, 12, 10, 20, 33}, 100, 100, 100, 100, std::nullopt},  // 3 wide: dropped
      {kMargins, {10, 20, 10, 12, 33}, 100, 100, 100, 100, std::nullopt},  // 3 high: dropped
      {kGrown, {10, 12, 10, 20, 33}, 100, 100, 100, 100, std::nullopt},
      // 4 x 4 at the top-left corner: clamped to 0; pad_y = 1, pad_x = 0, or d = 2.
      {kMargins, {0, 3, 0, 3, 16}, 100, 100, 100, 100, TextBox{0, 0, 4, 5}},
      {kGrown, {0, 3, 0, 3, 16}, 100, 100, 100, 100, TextBox{0, 0, 6, 6}},
      // At the bottom-right corner: clamped to W and H; pad_y = 3, pad_x = 1.
      {kMargins, {90, 99, 90, 99, 100}, 100, 100, 100, 100, TextBox{89, 87, 11, 13}},
      // 20 x 10 there: d = 6.67.
      {kGrown, {80, 99, 90, 99, 200}, 100, 100, 100, 100, TextBox{73, 83, 27, 17}},
      // Map at half size: sx = sy = 2; pad_y = 3, pad_x = 1, or (10 x 5) d = 3.33.
      {kMargins, {10, 19, 10, 14, 50}, 200, 100, 100, 50, TextBox{19, 17, 22, 16}},
      {kGrown, {10, 19, 10, 14, 50}, 200, 100, 100, 50, TextBox{13, 13, 33, 23}},
      // A line's core, 100 x 10: d = 9.09 where the margins are 3 and 1.
      {kMargins, {20, 119, 50, 59, 1000}, 200, 200, 200, 200, TextBox{19, 47, 102, 16}},
      {kGrown, {20, 119, 50, 59, 1000}, 200, 200, 200, 200, TextBox{10, 40, 119, 29}},
      // A tilted line: a band 6 thick rising 8 over 100 (box 100 x 14)
      // grows as the band does, d = 5.66, not as its box (12.3).
      {kGrown, {20, 119, 50, 63, 600}, 200, 200, 200, 200, TextBox{14, 44, 111, 25}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(component_box(c.c, c.W, c.H, c.mw, c.mh, c.g), c.want)
        << box_geometry_name(c.g) << ": " << c.c.xmin << ".." << c.c.xmax << " x " << c.c.ymin << ".." << c.c.ymax;
  }
  // Line margins are the default.
  EXPECT_EQ(component_box({20, 119, 50, 59, 1000}, 200, 200, 200, 200), (TextBox{19, 47, 102, 16}));
}

TEST(PpOcrSteps, RecognitionWidths) {
  struct Case {
    std::uint32_t w, h, want;
  };
  const Case cases[] = {{10, 48, 10}, {5, 100, 8}, {4000, 20, 2400}, {96, 48, 96}, {1, 1, 48}, {3, 2, 72}};
  for (const Case& c : cases) EXPECT_EQ(recognition_width(c.w, c.h), c.want) << c.w << "x" << c.h;
}

// T x C probabilities whose best class per step is `best[t]` at probability p.
std::vector<float> steps(const std::vector<std::size_t>& best, std::size_t classes, float p = 0.9f) {
  std::vector<float> v(best.size() * classes, 0.01f);
  for (std::size_t t = 0; t < best.size(); ++t) v[t * classes + best[t]] = p;
  return v;
}

TEST(PpOcrSteps, CtcDecoding) {
  const std::vector<std::string> keys = {"", "a", "b", "c", "d", "e", "f", "g"};
  // Repeats collapse; a class after the blank is emitted again.
  auto l = ctc_decode(steps({0, 5, 5, 0, 5, 7}, 8), 6, 8, keys);
  EXPECT_EQ(l.text, "eeg");
  EXPECT_FLOAT_EQ(l.confidence, 0.9f);
  // A class beyond the keys is skipped, does not count, but still becomes prev.
  const std::vector<std::string> few = {"", "a", "b"};
  auto probs = steps({1, 9, 1, 1, 2}, 10, 0.6f);
  probs[4 * 10 + 2] = 1.0f;
  l = ctc_decode(probs, 5, 10, few);
  EXPECT_EQ(l.text, "aab");
  EXPECT_FLOAT_EQ(l.confidence, (0.6f + 0.6f + 1.0f) / 3.0f);
  // The first of equal maxima wins.
  std::vector<float> tie = {0.1f, 0.4f, 0.4f};
  EXPECT_EQ(ctc_decode(tie, 1, 3, keys).text, "a");
  // Probabilities above 1 count as 1 toward the confidence.
  EXPECT_FLOAT_EQ(ctc_decode(steps({3}, 4, 7.0f), 1, 4, keys).confidence, 1.0f);
  // Nothing emitted: confidence 0; no classes at all: nothing read.
  l = ctc_decode(steps({0, 0}, 3), 2, 3, keys);
  EXPECT_EQ(l.text, "");
  EXPECT_EQ(l.confidence, 0.0f);
  EXPECT_EQ(ctc_decode({}, 4, 0, keys).text, "");
  // A key with a carriage return is emitted as it is.
  const std::vector<std::string> crlf = {"\r", "x\r"};
  EXPECT_EQ(ctc_decode(steps({1}, 2), 1, 2, crlf).text, "x\r");
}

TEST(PpOcrSteps, ConfidenceAndBlankLineRules) {
  EXPECT_FALSE(keep_line({"abc", 0.49f}));
  EXPECT_TRUE(keep_line({"abc", 0.5f}));
  EXPECT_FALSE(keep_line({"   ", 0.9f}));
  EXPECT_FALSE(keep_line({"\xE3\x80\x80\t", 0.9f}));  // ideographic space, tab
  EXPECT_TRUE(keep_line({" a ", 0.9f}));
}

TEST(PpOcrSteps, KeysFileSplit) {
  EXPECT_EQ(split_keys("\na\nb"), (std::vector<std::string>{"", "a", "b"}));
  EXPECT_EQ(split_keys("a\r\nb\r\n"), (std::vector<std::string>{"a\r", "b\r", ""}));
  EXPECT_EQ(split_keys(""), (std::vector<std::string>{""}));
}

TEST(PpOcrSteps, WordsAndDensity) {
  EXPECT_EQ(count_words("TOTAL 4.86\nCASH\xE3\x80\x80"
                        "5,00  "),
            4u);
  EXPECT_EQ(count_words(""), 0u);
  EXPECT_EQ(count_words(" \n "), 0u);
  EXPECT_FLOAT_EQ(covered_density(50.0f, 10, 10), 0.5f);
  EXPECT_EQ(covered_density(500.0f, 10, 10), 1.0f);
  EXPECT_EQ(covered_density(5.0f, 0, 0), 1.0f);  // area floored at 1
}

std::vector<OcrLine> lines_of(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> tl) {
  std::vector<OcrLine> v;
  for (auto [top, left] : tl) v.push_back({top, left, std::to_string(top) + "/" + std::to_string(left)});
  return v;
}

std::vector<std::string> texts(const std::vector<OcrLine>& v) {
  std::vector<std::string> out;
  for (const auto& l : v) out.push_back(l.text);
  return out;
}

TEST(PpOcrSteps, ReadingOrder) {
  // Tops 100 and 120 form one row (ordered by left); 100 and 125 do not.
  auto v = lines_of({{120, 10}, {100, 50}});
  sort_reading_order(v);
  EXPECT_EQ(texts(v), (std::vector<std::string>{"120/10", "100/50"}));
  v = lines_of({{125, 10}, {100, 50}});
  sort_reading_order(v);
  EXPECT_EQ(texts(v), (std::vector<std::string>{"100/50", "125/10"}));
  // Equal keys keep their order (stable).
  v = {{10, 5, "first"}, {300, 0, "x"}, {10, 5, "second"}};
  sort_reading_order(v);
  EXPECT_EQ(texts(v), (std::vector<std::string>{"first", "second", "x"}));
  // Rows that do not chain: rows top to bottom, each left to right.
  v = lines_of({{205, 40}, {0, 300}, {100, 20}, {10, 5}, {200, 400}, {110, 10}});
  sort_reading_order(v);
  EXPECT_EQ(texts(v), (std::vector<std::string>{"10/5", "0/300", "110/10", "100/20", "205/40", "200/400"}));
}

TEST(PpOcrSteps, ChainedTopsSplitIntoRowsByTheirBoxes) {
  // Lines given as {top, left, height}, named by where they stand on the page
  // ("row.column"); each case is listed out of order.
  struct Line {
    std::uint32_t top, left, height;
    std::string name;
  };
  struct Case {
    const char* what;
    std::vector<Line> lines;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"small type on a 20-pixel pitch, first letters at different columns",
       {{60, 35, 12, "3"}, {20, 33, 12, "1"}, {80, 31, 12, "4"}, {40, 32, 12, "2"}},
       {"1", "2", "3", "4"}},
      {"a table tilted clockwise: each row's cells lower to the right",
       {{137, 300, 20, "2.2"},
        {110, 500, 20, "1.3"},
        {100, 30, 20, "1.1"},
        {142, 500, 20, "2.3"},
        {105, 300, 20, "1.2"},
        {132, 30, 20, "2.1"}},
       {"1.1", "1.2", "1.3", "2.1", "2.2", "2.3"}},
      {"tilted the other way: each row's cells higher to the right",
       {{100, 30, 20, "1.1"},
        {90, 500, 20, "1.3"},
        {95, 300, 20, "1.2"},
        {122, 500, 20, "2.3"},
        {132, 30, 20, "2.1"},
        {127, 300, 20, "2.2"}},
       {"1.1", "1.2", "1.3", "2.1", "2.2", "2.3"}},
      {"labels and prices, each price a pixel higher than its label",
       {{119, 420, 14, "2.2"},
        {100, 30, 14, "1.1"},
        {139, 420, 14, "3.2"},
        {99, 420, 14, "1.2"},
        {140, 30, 14, "3.1"},
        {120, 30, 14, "2.1"}},
       {"1.1", "1.2", "2.1", "2.2", "3.1", "3.2"}},
      {"equal places in a chain keep their order",
       {{40, 30, 12, "2a"}, {20, 30, 12, "1"}, {40, 30, 12, "2b"}, {60, 30, 12, "3"}},
       {"1", "2a", "2b", "3"}},
      {"a chain between rows that do not chain",
       {{300, 10, 12, "5"}, {120, 40, 12, "3"}, {100, 30, 12, "2"}, {140, 20, 12, "4"}, {0, 90, 12, "1"}},
       {"1", "2", "3", "4", "5"}},
  };
  for (const Case& c : cases) {
    std::vector<OcrLine> v;
    for (const Line& l : c.lines) v.push_back({l.top, l.left, l.name, l.height});
    sort_reading_order(v);
    EXPECT_EQ(texts(v), c.want) << c.what;
  }
}

TEST(PpOcrSteps, ReadingOrderSurvivesChainedTops) {
  // Tops 0, 20, 40, ... each within 25 of the next: the comparison is not a
  // strict weak ordering.  The sort must stay in bounds and keep every line.
  std::mt19937 rng(7);
  std::vector<OcrLine> v;
  for (std::uint32_t i = 0; i < 2000; ++i) {
    v.push_back({(i % 100) * 20, static_cast<std::uint32_t>(rng() % 1000), std::to_string(i)});
  }
  std::shuffle(v.begin(), v.end(), rng);
  auto before = texts(v);
  sort_reading_order(v);
  auto after = texts(v);
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(before, after);
  // Three chained tops: the same input always gives the same order.
  auto a = lines_of({{40, 0}, {20, 30}, {0, 60}});
  auto b = a;
  sort_reading_order(a);
  sort_reading_order(b);
  EXPECT_EQ(texts(a), texts(b));
  EXPECT_EQ(a.size(), 3u);
}

// ---------------------------------------------------------------------------
// The real models (PP-OCRv4 files under the catalog names, from scripts/setup).

struct PpOcrStage {
  static constexpr std::string_view files[] = {"ppocrv6-det.onnx", "ppocrv6-rec.onnx", "ppocrv6-keys.txt"};
  static constexpr bool runtime = true;
  static std::expected<PpOcrEngine, std::string> load(const fs::path& dir) { return PpOcrEngine::load(dir); }
};
using PpOcrModels = testing::StageSuite<PpOcrEngine, PpOcrStage>;

// Index of the first line containing `token`, or -1.
int line_with(const std::vector<std::string>& lines, std::string_view token) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(token) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::string_view piece : split_keys(text)) out.emplace_back(piece);
  return out;
}

TEST_F(PpOcrModels, ReadsAReceiptInReadingOrder) {
  auto img = testing::ocr_fixture("receipt.png");
  ASSERT_TRUE(img) << img.error();
  auto r = stage().recognize(*img);
  ASSERT_TRUE(r) << r.error();
  const auto lines = split_lines(r->text);
  // Nine printed rows; label and price are boxes of their own (17 lines),
  // and words keep their gaps ("CORNER MARKET", "Milk 2L", "Apples 1kg").
  EXPECT_EQ(lines.size(), 17u) << r->text;
  EXPECT_EQ(r->words, 20u) << r->text;
  EXPECT_GT(r->density, 0.05f);
  EXPECT_LT(r->density, 0.2f);
  EXPECT_EQ(r->text.find("\n\n"), std::string::npos);
  EXPECT_NE(r->text.back(), '\n');
  // Rows top to bottom, each left to right.
  const int corner = line_with(lines, "CORNER");
  const int milk = line_with(lines, "Milk");
  const int subtotal = line_with(lines, "Subtotal");
  const int total = line_with(lines, "TOTAL");
  const int cash = line_with(lines, "CASH");
  const int change = line_with(lines, "Change");
  EXPECT_EQ(corner, 0) << r->text;
  EXPECT_EQ(line_with(lines, "3.49"), milk + 1) << r->text;
  EXPECT_EQ(line_with(lines, "9.84"), subtotal + 1) << r->text;
  EXPECT_EQ(line_with(lines, "10.63"), total + 1) << r->text;
  EXPECT_LT(milk, subtotal);
  EXPECT_LT(subtotal, total);
  EXPECT_LT(total, cash);
  EXPECT_LT(cash, change);
  EXPECT_EQ(change, 15) << r->text;
}

TEST_F(PpOcrModels, KeysMatchTheRecognizerClasses) {
  // The recogniser's classes: the blank, the characters, then the space.  A
  // keys file one line off would shift every character, and one without the
  // space would drop every word gap.
  const std::vector<float> white(3 * 48 * 32, 1.0f);
  const std::int64_t shape[] = {1, 3, 48, 32};
  const TensorRef in = tensor_ref("x", shape, std::span<const float>(white));
  const std::string out_name = stage().rec.outputs().at(0).name;
  auto outs = stage().rec.run({&in, 1}, {&out_name, 1});
  ASSERT_TRUE(outs) << outs.error();
  auto probs = extract_f32(outs->at(0));
  ASSERT_TRUE(probs) << probs.error();
  ASSERT_EQ(probs->shape.size(), 3u);
  const auto classes = static_cast<std::size_t>(probs->shape[2]);
  const auto& keys = stage().keys;
  ASSERT_GE(keys.size(), classes);
  EXPECT_EQ(keys[0], "");
  EXPECT_EQ(keys[classes - 1], " ");
  for (std::size_t k = 1; k + 1 < classes; ++k) {
    std::size_t at = 0;
    ASSERT_FALSE(keys[k].empty()) << k;
    utf8::next(keys[k], at);
    ASSERT_EQ(at, keys[k].size()) << "class " << k << " is not one character: " << keys[k];
  }
  EXPECT_EQ(std::ranges::find(keys.begin() + 1, keys.begin() + static_cast<std::ptrdiff_t>(classes) - 1, " "),
            keys.begin() + static_cast<std::ptrdiff_t>(classes) - 1);
}

TEST_F(PpOcrModels, SmallTypeLinesComeOutTopToBottom) {
  // 13-pixel type on a 20-pixel pitch: each line's box top lies within 25
  // pixels of the next line's, so the tops chain down the page, and the lines
  // start at slightly different columns (their first letters' bearings).
  const std::vector<std::string> rows = {
      "Dear Ms. Whitfield,",
      "Thank you for shopping with us.",
      "Your parcel left our depot today.",
      "We hope it arrives soon.",
      "Kind regards,",
      "Owen Pritchard",
  };
  std::vector<testing::TextRow> text;
  for (std::size_t i = 0; i < rows.size(); ++i) text.push_back({30, 24 + 20 * static_cast<int>(i), rows[i]});
  auto img = testing::render_text(text, 360, 150, 13.0f);
  ASSERT_TRUE(img) << img.error();
  auto r = stage().recognize(*img);
  ASSERT_TRUE(r) << r.error();
  const auto lines = split_lines(r->text);
  ASSERT_EQ(lines.size(), rows.size()) << r->text;
  int i = 0;
  for (std::string_view word : {"Dear", "shopping", "parcel", "hope", "regards", "Owen"}) {
    EXPECT_EQ(line_with(lines, word), i++) << word << " in\n" << r->text;
  }
}

// Rows of text set in DejaVu Sans, and the ink of each row: the columns and
// rows of its non-white pixels.
struct RenderedRows {
  image::Image page;
  std::vector<TextBox> ink;
};
RenderedRows render_rows(const std::vector<std::string>& rows, float px, int pitch, std::uint32_t width) {
  std::vector<testing::TextRow> text;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    text.push_back({24, pitch + pitch * static_cast<int>(i), rows[i]});
  }
  const auto height = static_cast<std::uint32_t>(pitch * static_cast<int>(rows.size() + 1));
  auto img = testing::render_text(text, width, height, px);
  RenderedRows out;
  if (!img) return out;
  out.page = std::move(*img);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Row i's ink lies between the middles of the gaps to its neighbours.
    const auto lo = static_cast<std::uint32_t>(pitch * static_cast<int>(i) + pitch / 2);
    const auto hi = std::min(height, lo + static_cast<std::uint32_t>(pitch));
    std::uint32_t x0 = width, x1 = 0, y0 = hi, y1 = 0;
    for (std::uint32_t y = lo; y < hi; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        if (out.page.pixels8[(std::size_t{y} * width + x) * 3] == 255) continue;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x + 1);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y + 1);
      }
    }
    out.ink.push_back({x0, y0, x1 - x0, y1 - y0});
  }
  return out;
}

bool inside(const TextBox& in, const TextBox& out) {
  return in.x >= out.x && in.y >= out.y && in.x + in.width <= out.x + out.width &&
         in.y + in.height <= out.y + out.height;
}

// Rows whose first and last letters, underscores, commas and word gaps are
// easily lost by a crop that cuts into the line.
const std::vector<std::string> kEdgeRows = {
    "Thank you for shopping with us",
    "Owen Pritchard",
    "api_key = sk_live_4eC39HqLyj",
    "Kind regards, Ada",
};

TEST_F(PpOcrModels, LinesKeepTheirEdgesAndWordGaps) {
  // The placed detector marks a shrunk core of each line; its boxes are
  // grown back out, so that each crop holds the whole line.
  EXPECT_EQ(stage().geometry, BoxGeometry::GrownCore);
  for (float px : {15.0f, 20.0f}) {
    const RenderedRows r = render_rows(kEdgeRows, px, static_cast<int>(px * 2), 480);
    ASSERT_EQ(r.ink.size(), kEdgeRows.size());
    auto regions = stage().detect(r.page);
    ASSERT_TRUE(regions) << regions.error();
    const auto boxes = stage().boxes(*regions);
    for (std::size_t i = 0; i < kEdgeRows.size(); ++i) {
      EXPECT_TRUE(std::ranges::any_of(boxes, [&](const auto& b) { return inside(r.ink[i], b.crop); }))
          << "no box holds the ink of \"" << kEdgeRows[i] << "\" at " << px << " px";
    }
    auto read = stage().recognize(r.page);
    ASSERT_TRUE(read) << read.error();
    std::vector<std::string> lines;
    for (const std::string& l : split_lines(read->text)) lines.emplace_back(utf8::trim(l));
    EXPECT_EQ(lines, kEdgeRows) << px << " px";
  }
}

TEST_F(PpOcrModels, DetectorsOfAnotherReleaseKeepLineMargins) {
  // The same graph in a file of other bytes (one more, empty, description
  // field) is not the file that setup places: it loads through the same
  // code with the line margins.
  TempDir tmp;
  ASSERT_TRUE(testing::link_ocr_files(tmp.path(), {"ppocrv6-rec.onnx", "ppocrv6-keys.txt"}));
  tmp.write("ppocrv6-det.onnx", testing::read_file(testing::ocr_models_dir() / "ppocrv6-det.onnx") + std::string("\x32\x00", 2));
  EXPECT_EQ(detection_geometry(tmp / "ppocrv6-det.onnx"), BoxGeometry::LineMargins);
  EXPECT_EQ(detection_geometry(testing::ocr_models_dir() / "ppocrv6-det.onnx"), BoxGeometry::GrownCore);
  EXPECT_EQ(detection_geometry(tmp / "missing.onnx"), BoxGeometry::LineMargins);
  auto other = PpOcrEngine::load(tmp.path());
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->geometry, BoxGeometry::LineMargins);

  // Both engines find the same regions; the other release crops each with
  // the margins, inside the placed detector's grown box.
  const RenderedRows r = render_rows(kEdgeRows, 20.0f, 40, 480);
  auto mine = stage().detect(r.page);
  auto theirs = other->detect(r.page);
  ASSERT_TRUE(mine) << mine.error();
  ASSERT_TRUE(theirs) << theirs.error();
  ASSERT_EQ(theirs->components, mine->components);
  ASSERT_FALSE(theirs->components.empty());
  const auto grown = stage().boxes(*mine);
  const auto margins = other->boxes(*theirs);
  ASSERT_EQ(margins.size(), grown.size());
  for (std::size_t i = 0; i < margins.size(); ++i) {
    EXPECT_EQ(margins[i].crop, component_box(theirs->components[i], r.page.width, r.page.height,
                                             theirs->map_width, theirs->map_height, BoxGeometry::LineMargins));
    EXPECT_EQ(margins[i].place, margins[i].crop);
    EXPECT_TRUE(inside(margins[i].crop, grown[i].crop) && margins[i].crop != grown[i].crop) << i;
    // Both place their lines alike in the reading order.
    EXPECT_EQ(grown[i].place, margins[i].place) << i;
  }
}

// An engine with the real detector and another model as recogniser.
std::expected<PpOcrEngine, std::string> engine_with_recognizer(const fs::path& rec_model) {
  auto det = open_ppocr_model(testing::ocr_models_dir() / "ppocrv6-det.onnx");
  if (!det) return std::unexpected(det.error());
  auto rec = open_ppocr_model(rec_model);
  if (!rec) return std::unexpected(rec.error());
  PpOcrEngine e;
  e.det = std::move(*det);
  e.rec = std::move(*rec);
  e.keys = {"", "a", "b"};
  e.model = "test";
  return e;
}

TEST_F(PpOcrModels, PagesWithoutTextNeverReachTheRecognizer) {
  // The recogniser here is a model that fails on any recognition input, so
  // an empty result proves it never ran.
  TempDir tmp;
  ASSERT_TRUE(testing::write_probe_model(tmp / "probe.onnx"));
  auto e = engine_with_recognizer(tmp / "probe.onnx");
  ASSERT_TRUE(e) << e.error();
  for (auto [w, h, level] : {std::tuple<std::uint32_t, std::uint32_t, std::uint8_t>{640, 520, 255},
                             {1, 1, 255},
                             {32768, 1, 255},
                             {1, 32768, 255},
                             {300, 200, 0}}) {
    auto r = e->recognize(testing::grey_image(w, h, level));
    ASSERT_TRUE(r) << w << "x" << h << ": " << r.error();
    EXPECT_EQ(r->text, "");
    EXPECT_EQ(r->words, 0u);
    EXPECT_EQ(r->density, 0.0f);
  }
  // On a page with text the same recogniser runs and its failure is the error.
  auto img = testing::ocr_fixture("receipt3.png");
  ASSERT_TRUE(img) << img.error();
  EXPECT_FALSE(e->recognize(*img));
}

TEST_F(PpOcrModels, OutputsThatBreakTheInterfaceAreErrors) {
  TempDir tmp;
  auto made = testing::run_program("/usr/bin/python3",
                                   {TEST_SOURCE_DIR "/support/make_ocr_shape_models.py", tmp.path().string()});
  ASSERT_EQ(made.status, 0) << made.output;
  auto img = testing::ocr_fixture("receipt3.png");
  ASSERT_TRUE(img) << img.error();
  for (const char* det : {"det-rank3.onnx", "det-empty.onnx"}) {
    auto s = open_ppocr_model(tmp / det);
    ASSERT_TRUE(s) << s.error();
    PpOcrEngine e;
    e.det = std::move(*s);
    e.keys = {""};
    auto r = e.recognize(*img);
    ASSERT_FALSE(r) << det;
    EXPECT_TRUE(r.error().starts_with("detection output [")) << r.error();
  }
  for (const char* rec : {"rec-rank2.onnx", "rec-empty.onnx"}) {
    auto e = engine_with_recognizer(tmp / rec);
    ASSERT_TRUE(e) << e.error();
    auto r = e->recognize(*img);
    ASSERT_FALSE(r) << rec;
    EXPECT_TRUE(r.error().starts_with("recognition output [")) << r.error();
  }
  // Probabilities that are not numbers decode to nothing.
  auto e = engine_with_recognizer(tmp / "rec-nan.onnx");
  ASSERT_TRUE(e) << e.error();
  auto r = e->recognize(*img);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "");
}

TEST(PpOcrLoad, ErrorsNameTheFile) {
  TempDir dir;
  ASSERT_TRUE(testing::link_test_runtime(dir.path()));
  // A model file that is not ONNX.
  dir.write("ppocrv6-det.onnx", "not a model");
  auto e = PpOcrEngine::load(dir.path());
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().starts_with("load " + (dir / "ppocrv6-det.onnx").string() + ": ")) << e.error();

  // Both models load; the keys file is missing, then not UTF-8, then CRLF.
  fs::remove(dir / "ppocrv6-det.onnx");
  ASSERT_TRUE(testing::link_ocr_files(dir.path(), {"ppocrv6-det.onnx", "ppocrv6-rec.onnx"}, false));
  const std::string keys = (dir / "ppocrv6-keys.txt").string();
  e = PpOcrEngine::load(dir.path());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "load " + keys + ": No such file or directory");
  dir.write("ppocrv6-keys.txt", "\na\n\xff\n");
  e = PpOcrEngine::load(dir.path());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "load " + keys + ": stream did not contain valid UTF-8");
  dir.write("ppocrv6-keys.txt", "\r\na\r\nb\r\n");
  e = PpOcrEngine::load(dir.path());
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->keys, (std::vector<std::string>{"\r", "a\r", "b\r", ""}));
  EXPECT_EQ(e->model, "ppocrv6-mobile@small");
}

}  // namespace
}  // namespace pruv
