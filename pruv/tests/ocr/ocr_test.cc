#include "ocr/ocr.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "models/catalog.h"
#include "support/ocr_models.h"
#include "support/photo_page.h"
#include "support/render_text.h"
#include "support/stage_suite.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"

namespace pruv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// ---------------------------------------------------------------------------
// The alphanumeric floor, the line filter and the OCR votes.

TEST(OcrFloor, FewerThanThreeLettersAndDigitsIsNothing) {
  struct Case {
    const char* text;
    bool kept;
  };
  const Case cases[] = {
      {"a1", false},                                   // two alphanumerics
      {"a-1 b", true},                                 // three
      {"!!! ??? --- ... +++ === ***", false},          // punctuation and symbols only
      {"\xC2\xB2\xC2\xB3x", true},                     // superscript two and three (No) and a letter
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", true},  // three CJK letters
      {"\xD9\xA1\xD9\xA2", false},                     // two Arabic-Indic digits
      {"", false},
  };
  for (const Case& c : cases) {
    OcrResult r = apply_alnum_floor({c.text, 7, 0.3f});
    if (c.kept) {
      EXPECT_EQ(r.text, c.text);
      EXPECT_EQ(r.words, 7u);
      EXPECT_EQ(r.density, 0.3f);
    } else {
      EXPECT_EQ(r.text, "") << c.text;
      EXPECT_EQ(r.words, 0u) << c.text;
      EXPECT_EQ(r.density, 0.0f) << c.text;
    }
  }
}

TEST(OcrFloor, RecognizedLineText) {
  EXPECT_EQ(recognized_line_text(std::nullopt), std::nullopt);
  EXPECT_EQ(recognized_line_text(glyphr::RecognizedLine{" \t "}), std::nullopt);
  EXPECT_EQ(recognized_line_text(glyphr::RecognizedLine{""}), std::nullopt);
  EXPECT_EQ(recognized_line_text(glyphr::RecognizedLine{" Tax 0.36 "}), " Tax 0.36 ");
}

TEST(OcrSignals, KeywordsAndPrices) {
  struct Case {
    const char* text;
    std::size_t keywords, prices;
  };
  const Case cases[] = {
      {"Subtotal 4.50\nCASH 5,00", 3, 2},  // subtotal, total, cash
      {"taxi", 1, 0},                      // substrings count
      {"AMOUNT DUE\nBALANCE", 2, 0},       // upper case counts
      {"Total Total total", 1, 0},         // each keyword once
      {"12.999", 0, 0},                    // no boundary after the decimals
      {"12.99", 0, 1},
      {"\xC2\xA3 7,25", 0, 1},  // pound sign, blank, comma
      {"\xE2\x82\xAC"
       "4.50 $3.20",
       0, 2},  // euro and dollar
      {"$ 3.20$4.10", 0, 2},
      {"Subtotal4.50", 2, 0},  // glued to its label: no price
      {"\xC3\x9C"
       "BERWEISUNG TAX",
       1, 0},  // non-ASCII upper case is lowered too
  };
  for (const Case& c : cases) {
    EXPECT_EQ(receipt_keyword_count(c.text), c.keywords) << c.text;
    EXPECT_EQ(price_count(c.text), c.prices) << c.text;
  }
}

TEST(OcrSignals, Votes) {
  const Signal receipt("receipt", 0.6f, Stage::AImage, "ocr:receipt_keywords");
  const Signal scan("document_scan", 0.45f, Stage::AImage, "ocr:text_density");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    OcrResult r;
    std::vector<Signal> want;
  };
  const Case cases[] = {
      {{"Subtotal 4.50\nCASH 5,00", 4, 0.05f}, {receipt}},
      {{"Total 4.50 tax", 3, 0.05f}, {}},  // one price
      {{"\xE2\x82\xAC"
        "4.50 $3.20",
        2, 0.05f},
       {}},  // no keyword
      {{"words", 60, 0.12f}, {scan}},
      {{"words", 59, 0.5f}, {}},
      {{"words", 600, 0.1199f}, {}},
      {{"words", 600, nan}, {}},
      {{"TOTAL 4.86 CASH 5,00", 60, 0.2f}, {receipt, scan}},  // receipt first
  };
  for (const Case& c : cases) EXPECT_EQ(ocr_signals(c.r), c.want) << c.r.text;
}

// ---------------------------------------------------------------------------
// The fallback engine on the real files (Tesseract's orientation and English
// data under the catalog names).

struct FallbackStage {
  static constexpr std::string_view files[] = {"glyphr-text-detection.mdlx", "glyphr-text-recognition.mdlx"};
  static constexpr bool runtime = false;
  static std::expected<FallbackOcrEngine, std::string> load(const fs::path& dir) {
    return FallbackOcrEngine::load(dir);
  }
};
using FallbackModels = testing::StageSuite<FallbackOcrEngine, FallbackStage>;

// No time limit on a page's trials or its reading for the scope: what
// the engine decides must not depend on how fast the build or the machine
// runs (a slow build on a busy machine runs out of the trials' time).
struct NoTimeLimits {
  NoTimeLimits() {
    glyphr::testing::set_trial_budget(std::chrono::minutes(10));
    glyphr::testing::set_time_budget(std::chrono::minutes(10));
  }
  ~NoTimeLimits() {
    glyphr::testing::set_trial_budget(std::nullopt);
    glyphr::testing::set_time_budget(std::nullopt);
  }
  NoTimeLimits(const NoTimeLimits&) = delete;
  NoTimeLimits& operator=(const NoTimeLimits&) = delete;
};

TEST_F(FallbackModels, ReadsAReceiptQuietly) {
  EXPECT_EQ(stage().model, "glyphr-2024");
  auto img = testing::ocr_fixture("receipt3.png");
  ASSERT_TRUE(img) << img.error();
  ::testing::internal::CaptureStderr();
  auto r = stage().recognize(*img);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(r) << r.error();
  const auto lines = split_keys(r->text);
  ASSERT_EQ(lines.size(), 4u) << r->text;
  EXPECT_NE(lines[0].find("Subtotal"), std::string::npos) << r->text;
  EXPECT_NE(lines[0].find("4.50"), std::string::npos) << r->text;
  EXPECT_NE(lines[2].find("TOTAL"), std::string::npos) << r->text;
  EXPECT_NE(lines[3].find("CASH"), std::string::npos) << r->text;
  EXPECT_EQ(r->words, 8u);  // word rectangles
  EXPECT_GT(r->density, 0.02f);
  EXPECT_LT(r->density, 0.3f);
  const std::vector<Signal> want = {Signal("receipt", 0.6f, Stage::AImage, "ocr:receipt_keywords")};
  EXPECT_EQ(ocr_signals(*r), want);
}

// Each of `wanted` lies within one line of `text`.
void expect_within_lines(const std::string& text, const std::vector<std::string>& wanted, const char* what) {
  const auto lines = split_keys(text);
  for (const std::string& want : wanted) {
    EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& l) { return l.find(want) != std::string::npos; }))
        << what << ": " << want << " in\n"
        << text;
  }
}

TEST_F(FallbackModels, PagesWithoutText) {
  for (auto [w, h, level] : {std::tuple<std::uint32_t, std::uint32_t, std::uint8_t>{640, 520, 255},
                             {1, 1, 255},
                             {1, 1, 0},
                             {32768, 1, 255},
                             {1, 32768, 0},
                             {300, 200, 0}}) {
    ::testing::internal::CaptureStderr();
    auto r = stage().recognize(testing::grey_image(w, h, level));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << w << "x" << h;
    ASSERT_TRUE(r) << w << "x" << h << ": " << r.error();
    EXPECT_EQ(r->text, "") << w << "x" << h;
  }
}

// A folder for the fallback engine's two files, and the real files' bytes.
class FallbackLoad : public ::testing::Test {
 protected:
  TempDir dir;
  const fs::path det = dir / "glyphr-text-detection.mdlx";
  const fs::path rec = dir / "glyphr-text-recognition.mdlx";
  const std::string osd = testing::read_file(testing::ocr_models_dir() / "glyphr-text-detection.mdlx");
  const std::string eng = testing::read_file(testing::ocr_models_dir() / "glyphr-text-recognition.mdlx");
};

TEST_F(FallbackLoad, ErrorTexts) {
  ASSERT_GT(eng.size(), 1'000'000u);
  ASSERT_GT(osd.size(), 1'000'000u);
  struct Case {
    const char* what;
    std::optional<std::string> det, rec;  // absent = no file
    std::string want;
  };
  const Case cases[] = {
      {"missing detection", std::nullopt, eng, "load " + det.string() + ": No such file or directory"},
      {"missing recognition", osd, std::nullopt, "load " + rec.string() + ": No such file or directory"},
      {"truncated recognition", osd, eng.substr(0, 4096),
       "load " + rec.string() + ": not a text-recognition model (component 18 lies outside the file)"},
      {"swapped files", eng, osd, "load " + det.string() + ": not a text-detection model (no orientation classifier)"},
      {"recognition file as both", eng, eng,
       "load " + det.string() + ": not a text-detection model (no orientation classifier)"},
      {"detection file as both", osd, osd, "load " + rec.string() + ": not a text-recognition model (no LSTM network)"},
      {"junk", std::string(2'000'000, 'x'), eng,
       "load " + det.string() + ": not a text-detection model (bad component table)"},
      {"too short", std::string("ab"), eng, "load " + det.string() + ": not a text-detection model (file too short)"},
  };
  for (const Case& c : cases) {
    fs::remove(det);
    fs::remove(rec);
    if (c.det) testing::write_file(det, *c.det);
    if (c.rec) testing::write_file(rec, *c.rec);
    ::testing::internal::CaptureStderr();
    auto e = FallbackOcrEngine::load(dir.path());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.what;
    ASSERT_FALSE(e) << c.what;
    EXPECT_EQ(e.error(), c.want) << c.what;
  }
}

// Damaged copies of the fallback files that pass the header check (an
// interrupted, preallocated copy: zeros where the rest should be).  Some
// make the engine library stop the whole process while it loads them; each
// must be an error of the engine's load instead.
TEST_F(FallbackLoad, DamagedModelIsAnErrorNotAnAbort) {
  // Zeros over [at, at + length) of a copy; length npos: cut at `at` and padded back to full size.
  auto zeroed = [](std::string bytes, double at, std::size_t length) {
    const auto from = static_cast<std::size_t>(at * static_cast<double>(bytes.size()));
    const std::size_t to = length == std::string::npos ? bytes.size() : std::min(bytes.size(), from + length);
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to), '\0');
    return bytes;
  };
  constexpr std::size_t kStretch = 65536, kCut = std::string::npos;
  const std::string rec_damaged = "ocr engine: the text-recognition model is damaged (the engine stopped loading it)";
  const std::string det_damaged = "ocr engine: the text-detection model is damaged (the engine stopped loading it)";
  struct Case {
    const char* what;
    bool detection;  // which file is damaged
    double at;
    std::size_t length;
    std::string want;
  };
  const Case cases[] = {
      {"recognition, zeros at 1 %", false, 0.01, kStretch, rec_damaged},
      {"recognition, zeros at 5 %", false, 0.05, kStretch, rec_damaged},
      {"recognition, zeros at 98.5 %", false, 0.985, kStretch, rec_damaged},
      {"recognition, zeros at 99.9 %", false, 0.999, kStretch, rec_damaged},
      {"recognition, cut at 40 % and padded", false, 0.40, kCut, rec_damaged},
      {"recognition, cut at 90 % and padded", false, 0.90, kCut, rec_damaged},
      {"detection, zeros at 97.8 %", true, 0.978, kStretch, det_damaged},
      {"detection, cut at 50 % and padded", true, 0.50, kCut, det_damaged},
      // The library refuses this one itself.
      {"detection, zeros at 0.1 %", true, 0.001, kStretch, "ocr engine: the text-detection model was rejected"},
  };
  for (const Case& c : cases) {
    testing::write_file(det, c.detection ? zeroed(osd, c.at, c.length) : osd);
    testing::write_file(rec, c.detection ? eng : zeroed(eng, c.at, c.length));
    ::testing::internal::CaptureStderr();
    auto e = FallbackOcrEngine::load(dir.path());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.what;
    ASSERT_FALSE(e) << c.what;
    EXPECT_EQ(e.error(), c.want) << c.what;
  }
  // Whole copies load and read in this same process.
  testing::write_file(det, osd);
  testing::write_file(rec, eng);
  auto e = FallbackOcrEngine::load(dir.path());
  ASSERT_TRUE(e) << e.error();
  auto img = testing::ocr_fixture("receipt3.png");
  ASSERT_TRUE(img) << img.error();
  auto r = e->recognize(*img);
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(r->text.find("TOTAL"), std::string::npos) << r->text;
}

// The child's load is paid once per pair of files: the digests of the pair
// that passed are noted beside them, and other bytes are checked again.
TEST_F(FallbackLoad, LoadCheckIsNotedForThePair) {
  testing::write_file(det, osd);
  testing::write_file(rec, eng);
  const std::uint64_t start = glyphr::testing::load_checks();
  ASSERT_TRUE(FallbackOcrEngine::load(dir.path()));
  EXPECT_EQ(glyphr::testing::load_checks(), start + 1);  // one child reads a page with both
  EXPECT_TRUE(fs::exists(dir / glyphr::LOAD_CHECK_FILE));
  ASSERT_TRUE(FallbackOcrEngine::load(dir.path()));
  EXPECT_EQ(glyphr::testing::load_checks(), start + 1);  // noted: no child
  // The same size, damaged in place: checked again, and refused.
  std::string damaged = eng;
  std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(eng.size() / 100), 65536, '\0');
  testing::write_file(rec, damaged);
  auto e = FallbackOcrEngine::load(dir.path());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "ocr engine: the text-recognition model is damaged (the engine stopped loading it)");
  // The page's child failed, then one child loaded each model.
  EXPECT_EQ(glyphr::testing::load_checks(), start + 4);
  // The noted bytes again: no child.
  testing::write_file(rec, eng);
  ASSERT_TRUE(FallbackOcrEngine::load(dir.path()));
  EXPECT_EQ(glyphr::testing::load_checks(), start + 4);
  // A note that does not match (another pair, or garbage) is checked and replaced.
  testing::write_file(dir / glyphr::LOAD_CHECK_FILE, "glyphr load check 1\nab\ncd\n");
  ASSERT_TRUE(FallbackOcrEngine::load(dir.path()));
  ASSERT_TRUE(FallbackOcrEngine::load(dir.path()));
  EXPECT_EQ(glyphr::testing::load_checks(), start + 5);
}

// ---------------------------------------------------------------------------
// How the fallback engine reads: orientation, lines, time.

// A page of `lines` rendered black on white in DejaVu Sans: `px`-pixel type,
// rows 1.6 x px apart, each line's cells (split at "|") `tab` pixels apart.
image::Image text_page(std::string_view text, float px, std::uint32_t width, int tab = 0) {
  std::vector<testing::TextRow> rows;
  int y = static_cast<int>(px * 2);
  for (std::size_t at = 0; at <= text.size(); y += static_cast<int>(px * 1.6f)) {
    const std::size_t nl = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, nl - at);
    int x = 30;
    for (std::size_t c = 0; c <= line.size(); x += tab) {
      const std::size_t bar = std::min(line.find('|', c), line.size());
      rows.push_back({x, y, std::string(line.substr(c, bar - c))});
      c = bar + 1;
    }
    at = nl + 1;
  }
  auto img = testing::render_text(rows, width, static_cast<std::uint32_t>(static_cast<float>(y) + px), px);
  EXPECT_TRUE(img) << img.error();
  return img ? std::move(*img) : image::Image{};
}

// The image turned clockwise by a quarter turn.
image::Image quarter_turn(const image::Image& in) {
  image::Image out = image::Image::blank(in.height, in.width, in.format);
  for (std::uint32_t y = 0; y < in.height; ++y) {
    for (std::uint32_t x = 0; x < in.width; ++x) {
      std::copy_n(&in.pixels8[(static_cast<std::size_t>(y) * in.width + x) * 3], 3,
                  &out.pixels8[(static_cast<std::size_t>(x) * out.width + (in.height - 1 - y)) * 3]);
    }
  }
  return out;
}

// A page of meeting notes in 16-pixel type, or in type of `px` pixels.
image::Image notes_page(float px = 16.0f) {
  return text_page(
      "Meeting notes: quarterly planning\n"
      "1. Budget review moved to Thursday at 10:00.\n"
      "2. The new onboarding guide is ready for comments.\n"
      "3. Server migration starts on 3 June.\n"
      "4. Each team lists its open risks before Friday.\n"
      "Next meeting: 17 June, room B2.",
      px, static_cast<std::uint32_t>(36.0f * px));
}

// The captions and entries of boxed_form().
constexpr const char* kFormFields[][2] = {{"Full name", "Priya Okafor"},
                                          {"Email address", "priya.okafor@example.com"},
                                          {"Street address", "50 Station Road"}};

// A form: captions above boxed fields.
image::Image boxed_form() {
  std::vector<testing::TextRow> rows;
  std::vector<testing::Rect> boxes;
  for (int i = 0; i < 3; ++i) {
    const int y = 30 + 72 * i;
    rows.push_back({30, y, kFormFields[i][0]});
    rows.push_back({40, y + 37, kFormFields[i][1]});
    boxes.push_back({30, y + 11, 630, y + 47});
  }
  auto form = testing::render_text(rows, 680, 250, 18.0f);
  EXPECT_TRUE(form) << form.error();
  if (!form) return {};
  for (const testing::Rect& b : boxes) testing::frame(*form, b, {60, 60, 60});
  return std::move(*form);
}

TEST_F(FallbackModels, TurnsAPageOnlyWhenTheOrientationIsClear) {
  const NoTimeLimits no_time_limits;
  // The orientation data takes this upright page of notes for one turned by
  // 180 degrees, with confidence 0.08: it must be read as it is.
  const image::Image notes = notes_page();
  auto r = stage().recognize(notes);
  ASSERT_TRUE(r) << r.error();
  for (const char* want : {"Meeting notes", "Budget review moved to Thursday", "Server migration", "room B2"}) {
    EXPECT_NE(r->text.find(want), std::string::npos) << want << " in\n" << r->text;
  }
  // Turned receipts are still turned back and read.
  auto receipt = testing::ocr_fixture("receipt3.png");
  ASSERT_TRUE(receipt) << receipt.error();
  image::Image turned = *receipt;
  for (int degrees : {90, 180}) {
    turned = quarter_turn(degrees == 90 ? *receipt : turned);
    auto t = stage().recognize(turned);
    ASSERT_TRUE(t) << degrees << ": " << t.error();
    EXPECT_NE(t->text.find("TOTAL"), std::string::npos) << degrees << ":\n" << t->text;
    EXPECT_NE(t->text.find("CASH"), std::string::npos) << degrees << ":\n" << t->text;
    EXPECT_EQ(ocr_signals(*t).size(), 1u) << degrees << ":\n" << t->text;
  }
}

TEST_F(FallbackModels, ReadsColumnsLineByLine) {
  struct Case {
    const char* what;
    const char* text;
    int tab;
    std::vector<std::string> lines;  // each must lie within one line of the result
  };
  const Case cases[] = {
      {"two-column receipt",
       "FRESH GROCER\nBananas|1.29\nEggs 12|3.89\nCheddar|5.49\nSUBTOTAL|10.67\nVAT|0.85\nTOTAL|11.52\nVISA|11.52",
       380,
       {"Bananas 1.29", "SUBTOTAL 10.67", "VAT 0.85", "TOTAL 11.52", "VISA 11.52"}},
      {"invoice rows",
       "INVOICE 2024-117\nDescription||Qty|Amount\nLogo redesign||1|379.50\nBusiness cards||2|90.50\nTotal "
       "due|||470.00",
       150,
       {"Logo redesign 1 379.50", "Business cards 2 90.50", "Total due 470.00"}},
      {"PEM block",
       "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\n-----END PUBLIC KEY-----",
       0,
       {"BEGIN PUBLIC KEY-----", "MFkwEwY", "HKoZIzj", "-----END PUBLIC KEY-----"}},
  };
  for (const Case& c : cases) {
    auto r = stage().recognize(text_page(c.text, 20.0f, 700, c.tab));
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    expect_within_lines(r->text, c.lines, c.what);
  }
  // The receipt fixture: its prices were read after all its labels, and its
  // receipt vote was lost.
  auto img = testing::ocr_fixture("receipt.png");
  ASSERT_TRUE(img) << img.error();
  auto r = stage().recognize(*img);
  ASSERT_TRUE(r) << r.error();
  const auto lines = split_keys(r->text);
  for (const char* want : {"Milk 2L 3.49", "Subtotal 9.84", "TOTAL 10.63", "CASH 20.00"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << " in\n" << r->text;
  }
  EXPECT_EQ(ocr_signals(*r), std::vector<Signal>{Signal("receipt", 0.6f, Stage::AImage, "ocr:receipt_keywords")});
}

// Faded print and light text on dark or coloured panels: the local
// threshold read them as nothing or lost their lines.
TEST_F(FallbackModels, ReadsFadedPrintAndLightTextOnPanels) {
  using testing::Rgb;
  constexpr Rgb kDark{30, 30, 30}, kGreen{37, 160, 80};
  struct Case {
    const char* what;
    const char* text;
    int tab;
    Rgb ink, paper;
    std::vector<std::string> lines;  // each must lie within one line of the result
  };
  const Case cases[] = {
      {"faded thermal receipt",
       "FRESH GROCER\nBananas|1.29\nCheddar|5.49\nSUBTOTAL|6.78\nTOTAL|7.32\nCASH|10.00",
       300,
       {190, 190, 190},
       {235, 235, 235},
       {"FRESH GROCER", "SUBTOTAL 6.78", "TOTAL 7.32", "CASH 10.00"}},
      {"low-contrast letter",
       "The survey plan was checked on Monday.\nThe panels will be replaced in April.",
       0,
       {150, 150, 150},
       {205, 205, 205},
       {"survey plan was checked", "panels will be replaced in April"}},
      {"terminal window",
       "$ git status\nOn branch main\nnothing to commit, working tree clean",
       0,
       {225, 225, 225},
       kDark,
       {"git status", "On branch main", "nothing to commit, working tree clean"}},
      {"white on green",
       "Your order was shipped this morning\nThe speaker will answer questions",
       0,
       {255, 255, 255},
       kGreen,
       {"Your order was shipped this morning", "speaker will answer questions"}},
  };
  for (const Case& c : cases) {
    image::Image page = text_page(c.text, 20.0f, 640, c.tab);
    testing::recolour(page, c.ink, c.paper);
    auto r = stage().recognize(page);
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    expect_within_lines(r->text, c.lines, c.what);
  }
}

// The orientation data takes upright letters of 16 to 18 pixel type for
// pages turned over, with confidence 0.9 to 3.9: read turned, they came out
// as upside-down nonsense.  The same page turned sideways is still turned back.
TEST_F(FallbackModels, UprightLetterTheOrientationDataMisjudgesStaysUpright) {
  const NoTimeLimits no_time_limits;
  const image::Image letter = text_page(
      "Dear Mr. Alvarez,\n"
      "The invoice for the repairs is attached to this message.\n"
      "Members may bring one guest to the summer dinner.\n"
      "Our office will be closed on the first Monday of May.\n"
      "Refunds are paid to the card used for the purchase.\n"
      "The new road layout takes effect at the end of March.\n"
      "Kind regards,\n"
      "Ms. Carter",
      17.0f, 680);
  auto input = glyphr::make_input(letter.pixels8, letter.width, letter.height);
  ASSERT_TRUE(input) << input.error();
  ASSERT_TRUE(glyphr::prepare(stage().engine, *input));
  EXPECT_TRUE(input->rgb == letter.pixels8) << "the upright page was turned";
  const image::Image sideways = quarter_turn(letter);
  for (const image::Image* page : {&letter, &sideways}) {
    auto r = stage().recognize(*page);
    ASSERT_TRUE(r) << r.error();
    for (const char* want : {"Dear Mr. Alvarez", "repairs is attached", "first Monday of May", "Kind regards"}) {
      EXPECT_NE(r->text.find(want), std::string::npos) << want << " in\n" << r->text;
    }
  }
}

// Single-block reading runs across the columns of an article and drops the
// text inside boxes; such pages are read block by block.
TEST_F(FallbackModels, ReadsColumnsAndBoxesBlockByBlock) {
  const char* left[] = {"The council approved the",    "new cycle lanes on Monday", "after a long debate about",
                        "parking on the high street.", "Shop owners had asked for", "more loading bays instead."};
  const char* right[] = {"Work starts in the spring",   "and the first lane opens", "before the summer holidays",
                         "according to the engineers.", "The second lane follows",  "early in the next year."};
  std::vector<testing::TextRow> rows = {{30, 34, "City council approves new cycle lanes"}};
  for (int i = 0; i < 6; ++i) {
    rows.push_back({30, 70 + 27 * i, left[i]});
    rows.push_back({370, 70 + 27 * i, right[i]});
  }
  auto article = testing::render_text(rows, 680, 240, 17.0f);
  ASSERT_TRUE(article) << article.error();
  auto r = stage().recognize(*article);
  ASSERT_TRUE(r) << r.error();
  // The left column whole, then the right one.
  std::vector<const char*> order(std::begin(left), std::end(left));
  order.insert(order.end(), std::begin(right), std::end(right));
  std::size_t at = 0;
  for (const char* want : order) {
    const std::size_t found = r->text.find(want, at);
    ASSERT_NE(found, std::string::npos) << want << " after offset " << at << " in\n" << r->text;
    at = found;
  }
  // A form: captions above boxed fields.
  r = stage().recognize(boxed_form());
  ASSERT_TRUE(r) << r.error();
  for (const auto& f : kFormFields) {
    for (const char* want : f) EXPECT_NE(r->text.find(want), std::string::npos) << want << " in\n" << r->text;
  }
}

// Turned pages that the orientation data does not recognise: it cannot tell
// which way the form turned over or the notes on their side are turned, and
// they were read as they stood, as nonsense.  They read upright: the form
// as it stands reads as no text does, and the notes' lines run down the page.
TEST_F(FallbackModels, TurnedPagesTheOrientationDataMissesReadUpright) {
  const NoTimeLimits no_time_limits;
  struct Case {
    const char* what;
    image::Image upright;
    int quarters;                    // turned clockwise
    std::vector<std::string> lines;  // each must lie within one line of the result
  };
  const Case cases[] = {
      {"form turned over", boxed_form(), 2, {"Full name", "priya.okafor@example.com", "50 Station Road"}},
      {"notes turned right", notes_page(), 1, {"Meeting notes", "Server migration starts", "room B2"}},
      {"notes turned left", notes_page(), 3, {"Meeting notes", "Server migration starts", "room B2"}},
      // Reads as no text does as it stands too, and is tried turned over.
      {"upright PEM block",
       text_page("-----BEGIN CERTIFICATE-----\n"
                 "MIIBszCCAVmgAwIBAgIUJ3Qx7cVnK2pQe8sYt0RwZL4bQmUwCgYIKoZIzj0EAwIw\n"
                 "LzELMAkGA1UEBhMCR0IxIDAeBgNVBAMMF2NvcnAtaW50ZXJuYWwtcm9vdC1jYTAe\n"
                 "Fw0yNDAxMTUwOTMwMDBaFw0yNjAxMTQwOTMwMDBaMC8xCzAJBgNVBAYTAkdCMSAw\n"
                 "-----END CERTIFICATE-----",
                 20.0f, 900),
       0,
       {"BEGIN CERTIFICATE", "MIIBszCCAVmgAwIBAgIUJ3Qx7cVnK2pQe8sYt", "END CERTIFICATE"}},
  };
  for (const Case& c : cases) {
    image::Image page = c.upright;
    for (int q = 0; q < c.quarters; ++q) page = quarter_turn(page);
    auto input = glyphr::make_input(page.pixels8, page.width, page.height);
    ASSERT_TRUE(input) << c.what << ": " << input.error();
    ASSERT_TRUE(glyphr::prepare(stage().engine, *input)) << c.what;
    EXPECT_TRUE(input->rgb == c.upright.pixels8) << c.what << ": not read upright";
    auto r = stage().recognize(page);
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    expect_within_lines(r->text, c.lines, c.what);
  }
}

// A photographed document is a picture to the block layout (the table around
// the paper), which gave the prices of a receipt no text block: read block
// by block, the photo lost every price.  It keeps each label's amount on
// its line, as a scan does.
TEST_F(FallbackModels, PhotographedReceiptKeepsItsPrices) {
  const NoTimeLimits no_time_limits;
  const image::Image receipt = text_page(
      "FRESH GROCER\nBananas|1.29\nEggs 12|3.89\nCheddar|5.49\nSUBTOTAL|10.67\nVAT|0.85\nTOTAL|11.52\nVISA|11.52",
      22.0f, 560, 330);
  struct Case {
    const char* what;
    testing::PhotoLook look;
  };
  const Case cases[] = {
      {"nearly level", {.seed = 3, .slant = 0.01, .blur = 1}},
      {"slanted, darker", {.seed = 5, .slant = 0.03, .light_far = 0.7, .blur = 1}},
  };
  for (const Case& c : cases) {
    auto r = stage().recognize(testing::photograph(receipt, c.look));
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    expect_within_lines(r->text, {"Bananas 1.29", "Cheddar 5.49", "SUBTOTAL 10.67", "TOTAL 11.52", "VISA 11.52"},
                        c.what);
    EXPECT_EQ(ocr_signals(*r), std::vector<Signal>{Signal("receipt", 0.6f, Stage::AImage, "ocr:receipt_keywords")})
        << c.what;
  }
}

// `page` turned clockwise by `quarters` quarter turns.
image::Image turned_by(image::Image page, int quarters) {
  for (int q = 0; q < quarters; ++q) page = quarter_turn(page);
  return page;
}

// A turn rests on text read, not on the mean confidence of a few marks:
// short signs turned any way were left turned (too few characters to be
// tried turned over, too few words to show their lines running down), a
// photographed form turned over was left so, and a texture without text
// must not be read (or turned into a reading) of its grain.
TEST_F(FallbackModels, TurnsRestOnTextRead) {
  const NoTimeLimits no_time_limits;
  auto sign = [](const char* text, testing::Rgb panel) {
    image::Image page = text_page(text, 64.0f, static_cast<std::uint32_t>(std::string_view(text).size() * 48 + 80));
    testing::recolour(page, {255, 255, 255}, panel);
    return page;
  };
  const image::Image cafe = sign("CAFE OPEN", {170, 30, 40});
  const image::Image exit = sign("EXIT", {30, 120, 60});
  const image::Image texture = testing::table_texture(640, 480, {.seed = 9});
  const image::Image grain = testing::table_texture(1000, 700, {.seed = 8001});  // read as 48 characters
  const image::Image photo_form = testing::photograph(boxed_form(), {.seed = 4, .slant = 0.02});
  struct Case {
    const char* what;
    const image::Image& upright;
    int quarters;
    std::vector<std::string> lines;  // each within one line of the reading; none: no text at all
  };
  const std::vector<std::string> form_lines = {"Full name", "priya.okafor@example.com", "50 Station Road"};
  const Case cases[] = {
      {"sign turned over", cafe, 2, {"CAFE OPEN"}},
      {"sign turned right", cafe, 1, {"CAFE OPEN"}},
      {"sign turned left", cafe, 3, {"CAFE OPEN"}},
      {"short sign turned over", exit, 2, {"EXIT"}},
      {"short sign turned right", exit, 1, {"EXIT"}},
      {"photographed form turned right", photo_form, 1, form_lines},
      {"photographed form turned over", photo_form, 2, form_lines},
      {"texture", grain, 0, {}},
      {"texture turned right", texture, 1, {}},
      {"texture turned left", texture, 3, {}},
  };
  for (const Case& c : cases) {
    const image::Image page = turned_by(c.upright, c.quarters);
    auto r = stage().recognize(page);
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    if (c.lines.empty()) {
      EXPECT_EQ(r->text, "") << c.what;
      continue;
    }
    expect_within_lines(r->text, c.lines, c.what);
    auto input = glyphr::make_input(page.pixels8, page.width, page.height);
    ASSERT_TRUE(input) << c.what;
    ASSERT_TRUE(glyphr::prepare(stage().engine, *input)) << c.what;
    EXPECT_TRUE(input->rgb == c.upright.pixels8) << c.what << ": not read upright";
  }
}

// Turns that the library's confidence does not show: the reading turned
// upright is no surer than the page as it stands by the margin (small type
// read at 30-50 either way, a sign of four letters read turned over as
// "IXVL" with 71), or the page was never tried turned (a photographed form on
// its side is a picture to the block layout; small type on its side shows
// the layout no words of its size).  Each reads words of the recognition
// data's word list only upright.  Upright, each stays as it is.
TEST_F(FallbackModels, TurnsRestOnWordsRead) {
  const NoTimeLimits no_time_limits;
  const image::Image invoice = text_page(
      "INVOICE 2024-374\nNorthwind Design Ltd, 4 Quay Street, Leeds\nDescription|||Qty|Unit|Amount\n"
      "Website hosting|||1|234.13|234.13\nPrinting|||3|310.98|932.94\nBusiness cards|||3|386.01|1158.03\n"
      "Total due|||||2325.10\nPayment within 30 days.",
      10.0f, 450, 60);
  auto sign = [](const char* text, testing::Rgb panel) {
    image::Image page = text_page(text, 64.0f, static_cast<std::uint32_t>(std::string_view(text).size() * 48 + 80));
    testing::recolour(page, {255, 255, 255}, panel);
    return page;
  };
  const image::Image taxi = sign("TAXI", {20, 90, 160});
  const image::Image photo_form = testing::photograph(boxed_form(), {.seed = 7, .slant = 0.03, .light_far = 0.7});
  struct Case {
    const char* what;
    const image::Image& upright;
    std::vector<int> quarters;       // turned clockwise
    std::vector<std::string> lines;  // each within one line of the reading
  };
  const std::vector<std::string> form_lines = {"Full name", "priya.okafor@example.com", "50 Station Road"};
  const Case cases[] = {
      {"invoice in 10 px type", invoice, {0, 1, 2, 3}, {"INVOICE", "Quay Street", "Payment within 30 days"}},
      {"sign", taxi, {0, 2}, {"TAXI"}},
      {"photographed form", photo_form, {0, 1, 3}, form_lines},
  };
  for (const Case& c : cases) {
    for (const int q : c.quarters) {
      const std::string what = std::string(c.what) + " turned " + std::to_string(90 * q);
      const image::Image page = turned_by(c.upright, q);
      auto input = glyphr::make_input(page.pixels8, page.width, page.height);
      ASSERT_TRUE(input) << what;
      ASSERT_TRUE(glyphr::prepare(stage().engine, *input)) << what;
      EXPECT_TRUE(input->rgb == c.upright.pixels8) << what << ": not read upright";
      auto r = stage().recognize(page);
      ASSERT_TRUE(r) << what << ": " << r.error();
      expect_within_lines(r->text, c.lines, what.c_str());
    }
  }
}

// The orientation data takes longer to start than most pages take to read:
// an engine starts it on the first page that does not read well as it
// stands, and once.  A page that reads as no text does as it stands, and
// turned over reads as sure of its words as only a page read upright does,
// is turned over without it.  Read in this process (a page read through the
// stage starts it in the page's child).
TEST_F(FallbackModels, OrientationDataStartsOnlyForAPageThatNeedsIt) {
  auto fresh = FallbackOcrEngine::load(dir_->path());
  ASSERT_TRUE(fresh) << fresh.error();
  const image::Image notes = notes_page();
  struct Case {
    const char* what;
    int quarters;
    std::uint64_t starts;  // the orientation data's starts after the page
  };
  const Case cases[] = {
      {"upright notes", 0, 0},        // reads well as it stands
      {"notes turned over", 2, 0},    // reads sure turned over
      {"notes turned right", 1, 1},   // needs it
      {"notes turned left", 3, 1},    // already started
      {"upright notes again", 0, 1},  // started once
      {"notes turned over again", 2, 1},
  };
  // The fresh engine starts its orientation data within a page's trials:
  // no time limit, so that a slow build or a busy machine decides nothing.
  glyphr::testing::set_trial_budget(std::chrono::minutes(10));
  glyphr::testing::set_time_budget(std::chrono::minutes(10));
  const std::uint64_t before = glyphr::testing::orientation_starts();
  for (const Case& c : cases) {
    const image::Image page = turned_by(notes, c.quarters);
    auto input = glyphr::make_input(page.pixels8, page.width, page.height);
    EXPECT_TRUE(input) << c.what;
    if (!input) continue;
    EXPECT_TRUE(glyphr::prepare(fresh->engine, *input)) << c.what;
    EXPECT_TRUE(input->rgb == notes.pixels8) << c.what << ": not read upright";
    EXPECT_EQ(glyphr::testing::orientation_starts() - before, c.starts) << c.what;
  }
  glyphr::testing::set_trial_budget(std::nullopt);
  glyphr::testing::set_time_budget(std::nullopt);
}

// An engine has one recogniser over the recognition model, started with
// it: the bands that decide which way a page is turned are read by it too,
// and a page tried turned that stays as it stands is then read as it stands.
// Read in this process, without a time limit.
TEST_F(FallbackModels, TurnedBandsAreReadByThePagesOwnRecognizer) {
  const std::uint64_t before_load = glyphr::testing::recognizer_starts();
  auto fresh = FallbackOcrEngine::load(dir_->path());
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(glyphr::testing::recognizer_starts() - before_load, 1u);
  const std::vector<std::string> notes_lines = {"Meeting notes", "Server migration starts", "room B2"};
  struct Case {
    const char* what;
    image::Image upright;
    int quarters;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"notes turned over", notes_page(), 2, notes_lines},
      {"notes turned right", notes_page(), 1, notes_lines},
      // Reads as no text does as it stands: tried turned over, and stays.
      {"upright PEM block",
       text_page("-----BEGIN CERTIFICATE-----\n"
                 "MIIBszCCAVmgAwIBAgIUJ3Qx7cVnK2pQe8sYt0RwZL4bQmUwCgYIKoZIzj0EAwIw\n"
                 "LzELMAkGA1UEBhMCR0IxIDAeBgNVBAMMF2NvcnAtaW50ZXJuYWwtcm9vdC1jYTAe\n"
                 "-----END CERTIFICATE-----",
                 20.0f, 900),
       0,
       {"BEGIN CERTIFICATE", "MIIBszCCAVmgAwIBAgIUJ3Qx7cVnK2pQe8sYt", "END CERTIFICATE"}},
  };
  glyphr::testing::set_trial_budget(std::chrono::minutes(10));
  glyphr::testing::set_time_budget(std::chrono::minutes(10));
  const std::uint64_t before = glyphr::testing::recognizer_starts();
  for (const Case& c : cases) {
    const image::Image page = turned_by(c.upright, c.quarters);
    auto input = glyphr::make_input(page.pixels8, page.width, page.height);
    ASSERT_TRUE(input) << c.what;
    ASSERT_TRUE(glyphr::prepare(fresh->engine, *input)) << c.what;
    EXPECT_TRUE(input->rgb == c.upright.pixels8) << c.what << ": not read upright";
    auto r = fresh->recognize_here(page);
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    expect_within_lines(r->text, c.lines, c.what);
    EXPECT_EQ(glyphr::testing::recognizer_starts() - before, 0u) << c.what;
  }
  glyphr::testing::set_trial_budget(std::nullopt);
  glyphr::testing::set_time_budget(std::nullopt);
}

// A pair the load check's note tells by its files, unchanged since, is
// neither hashed nor read whole: the orientation data is mapped and read by
// the page that needs it (here in this process).  A file changed in place
// is read whole and told by its digest again, and one damaged in place is
// checked again.
TEST_F(FallbackModels, ANotedPairIsToldByItsUnchangedFiles) {
  testing::TempDir d;
  const fs::path det_path = d / FallbackStage::files[0];
  const fs::path rec_path = d / FallbackStage::files[1];
  const std::string det = testing::read_file(testing::ocr_models_dir() / FallbackStage::files[0]);
  const std::string rec = testing::read_file(testing::ocr_models_dir() / FallbackStage::files[1]);
  testing::write_file(det_path, det);
  testing::write_file(rec_path, rec);
  glyphr::testing::set_settle_time(std::chrono::milliseconds(0));
  const std::uint64_t checks = glyphr::testing::load_checks();
  auto bytes_read_by_load = [&] {
    const std::uint64_t before = glyphr::testing::model_bytes_read();
    auto engine = FallbackOcrEngine::load(d.path());
    EXPECT_TRUE(engine) << engine.error();
    return std::pair{glyphr::testing::model_bytes_read() - before, std::move(engine)};
  };

  EXPECT_EQ(bytes_read_by_load().first, det.size() + rec.size());
  EXPECT_EQ(glyphr::testing::load_checks(), checks + 1);
  const std::string note = testing::read_file(d / glyphr::LOAD_CHECK_FILE);
  EXPECT_EQ(std::ranges::count(note, ' '), 3 + 2 * 5) << note;  // the header's, then five fields of identity a file

  auto [read, noted] = bytes_read_by_load();
  EXPECT_EQ(read, rec.size());
  EXPECT_EQ(glyphr::testing::load_checks(), checks + 1);
  ASSERT_TRUE(noted);
  glyphr::testing::set_trial_budget(std::chrono::minutes(10));
  glyphr::testing::set_time_budget(std::chrono::minutes(10));
  const image::Image notes = notes_page();
  const image::Image turned = turned_by(notes, 1);  // needs the orientation data
  const std::uint64_t starts = glyphr::testing::orientation_starts();
  auto input = glyphr::make_input(turned.pixels8, turned.width, turned.height);
  ASSERT_TRUE(input);
  EXPECT_TRUE(glyphr::prepare(noted->engine, *input));
  EXPECT_EQ(glyphr::testing::orientation_starts(), starts + 1);
  EXPECT_TRUE(input->rgb == notes.pixels8) << "not read upright";
  glyphr::testing::set_trial_budget(std::nullopt);
  glyphr::testing::set_time_budget(std::nullopt);

  testing::write_file(det_path, det);
  EXPECT_EQ(bytes_read_by_load().first, det.size() + rec.size());
  EXPECT_EQ(glyphr::testing::load_checks(), checks + 1);

  std::string damaged = det;
  std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(0.985 * static_cast<double>(det.size())), damaged.end(),
            '\0');
  testing::write_file(det_path, damaged);
  auto refused = FallbackOcrEngine::load(d.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "ocr engine: the text-detection model is damaged (the engine failed on a test page)");
  EXPECT_GT(glyphr::testing::load_checks(), checks + 1);
  glyphr::testing::set_settle_time(std::nullopt);
}

// A folder holding a copy of the fallback engine's two files, checked and
// noted by a first load; engines loaded from it now find the very files
// noted, and only map the orientation data.
struct NotedPair {
  testing::TempDir dir;
  fs::path det = dir / FallbackStage::files[0];
  std::string det_bytes = testing::read_file(testing::ocr_models_dir() / FallbackStage::files[0]);
  NotedPair() {
    testing::write_file(det, det_bytes);
    testing::write_file(dir / FallbackStage::files[1],
                        testing::read_file(testing::ocr_models_dir() / FallbackStage::files[1]));
    glyphr::testing::set_settle_time(std::chrono::milliseconds(0));
    EXPECT_TRUE(FallbackOcrEngine::load(dir.path()));
    glyphr::testing::set_settle_time(std::nullopt);
  }
};

// Each page is read in a copy of this process: the first copy that needs the
// orientation data starts it, and this process then starts it once, so that
// every later copy finds it started.  A batch of 8 turned pages started it
// 8 times over.
TEST_F(FallbackModels, ABatchOfTurnedPagesStartsTheOrientationDataOnce) {
  const NoTimeLimits no_time_limits;
  NotedPair pair;
  auto fresh = FallbackOcrEngine::load(pair.dir.path());
  ASSERT_TRUE(fresh) << fresh.error();
  const image::Image notes = notes_page();
  const std::uint64_t wanted = glyphr::testing::orientation_wanted();
  const std::uint64_t starts = glyphr::testing::orientation_starts();
  ::testing::internal::CaptureStderr();
  for (const int quarters : {1, 3, 1, 3}) {  // pages on their side need the orientation data
    auto r = fresh->recognize(turned_by(notes, quarters));
    EXPECT_TRUE(r) << quarters << ": " << r.error();
    if (r) expect_within_lines(r->text, {"Meeting notes", "Server migration starts", "room B2"}, "turned notes");
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(glyphr::testing::orientation_wanted() - wanted, 1u);  // the first page's copy alone
  EXPECT_EQ(glyphr::testing::orientation_starts() - starts, 1u);  // this process, once
}

// The orientation data that this process starts ahead of the pages is read
// from the file first, never from its mapping: a file cut short since would
// stop this process at the first touch of a page it no longer holds.  A file
// cut short or changed in place is a warning, once; the child reading the
// pages, which started the data from the file as it was, reads on.
TEST_F(FallbackModels, OrientationDataThatChangedIsNotStartedAhead) {
  const NoTimeLimits no_time_limits;
  struct Case {
    const char* what;
    bool cut_short;
    bool pages_read;
  };
  const Case cases[] = {{"cut short", true, true}, {"written again in place", false, true}};
  const image::Image turned = turned_by(notes_page(), 1);  // needs the orientation data
  for (const Case& c : cases) {
    NotedPair pair;
    auto fresh = FallbackOcrEngine::load(pair.dir.path());
    ASSERT_TRUE(fresh) << c.what << ": " << fresh.error();
    auto first = fresh->recognize(turned);
    EXPECT_TRUE(first) << c.what << ": " << first.error();
    if (c.cut_short) {
      fs::resize_file(pair.det, pair.det_bytes.size() / 2);
    } else {
      testing::write_file(pair.det, pair.det_bytes);
    }
    const std::uint64_t starts = glyphr::testing::orientation_starts();
    ::testing::internal::CaptureStderr();
    for (int page = 0; page < 2; ++page) {
      auto r = fresh->recognize(turned);
      EXPECT_EQ(r.has_value(), c.pages_read) << c.what << ": " << (r ? r->text : r.error());
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(glyphr::testing::orientation_starts(), starts) << c.what;
    const std::string warning = "warning: glyphr: cannot start the orientation data ahead of the pages";
    EXPECT_EQ(err.find(warning), 0u) << c.what << ": " << err;
    EXPECT_EQ(err.find(warning, 1), std::string::npos) << c.what << ": " << err;
  }
}

// The trials that settle how a page is read each lay it out: a page of one
// colour, which no threshold gives ink, is laid out not at all; an upright
// page read as one block of lines is read in the layout its trial made of
// it (the block layout and the local threshold's decide the rest); a page
// on its side is not tried with the local threshold before it is turned.
// Read in this process, without a time limit.
TEST_F(FallbackModels, LaysOutOnlyWhatDecidesAReading) {
  auto fresh = FallbackOcrEngine::load(dir_->path());
  ASSERT_TRUE(fresh) << fresh.error();
  struct Case {
    const char* what;
    image::Image page;
    std::uint64_t layouts;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"white page", testing::grey_image(850, 1100, 255), 0, {}},
      {"black page", testing::grey_image(640, 480, 0), 0, {}},
      {"grey page", testing::grey_image(300, 200, 128), 0, {}},
      {"upright notes", notes_page(), 3, {"Meeting notes", "Server migration starts", "room B2"}},
      // Small type that reads well as it stands is read so, not enlarged.
      {"upright notes in 12 px type", notes_page(12.0f), 3, {"Meeting notes", "Server migration starts", "room B2"}},
      // On its side: laid out twice as it stands (its lines run down it, and
      // no threshold is chosen for a page that does not stay so), read in
      // two bands turned (each the whole page), then laid out as the upright
      // page is, but for the layout of the band read last, which it keeps.
      {"notes turned right", turned_by(notes_page(), 1), 6, {"Meeting notes", "Server migration starts", "room B2"}},
  };
  glyphr::testing::set_trial_budget(std::chrono::minutes(10));
  glyphr::testing::set_time_budget(std::chrono::minutes(10));
  for (const Case& c : cases) {
    const std::uint64_t before = glyphr::testing::layouts();
    auto r = fresh->recognize_here(c.page);
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(glyphr::testing::layouts() - before, c.layouts) << c.what;
    if (c.lines.empty()) {
      EXPECT_EQ(r->text, "") << c.what;
    }
    expect_within_lines(r->text, c.lines, c.what);
  }
  glyphr::testing::set_trial_budget(std::nullopt);
  glyphr::testing::set_time_budget(std::nullopt);
}

// A small page turned is read whole turned, to decide its turn, as it is
// then read upright: that reading, its layout and its words serve the page
// set upright, which is not read again.  A large page is judged on a band,
// which does not serve it.  Read in this process, without a time limit.
TEST_F(FallbackModels, ASmallTurnedPageIsReadOnceUpright) {
  auto fresh = FallbackOcrEngine::load(dir_->path());
  ASSERT_TRUE(fresh) << fresh.error();
  const std::vector<std::string> notes_lines = {"Meeting notes", "Server migration starts", "room B2"};
  struct Case {
    const char* what;
    image::Image upright;
    int quarters;
    std::uint64_t readings;  // of the page and its bands, from prepare to its lines
  };
  const Case cases[] = {
      // As it stands, then turned over, which is kept.
      {"notes turned over", notes_page(), 2, 2},
      // Both sides, the one read last kept.
      {"notes turned right", notes_page(), 1, 2},
      // The side the orientation data finds, kept.
      {"notes turned left", notes_page(), 3, 1},
      // As it stands, a band turned over, then the page upright.
      {"large notes turned over", notes_page(32.0f), 2, 3},
  };
  glyphr::testing::set_trial_budget(std::chrono::minutes(10));
  glyphr::testing::set_time_budget(std::chrono::minutes(10));
  // The words and lines of `page` prepared, and how many readings they took.
  struct Read {
    std::vector<glyphr::WordRect> words;
    std::vector<std::optional<glyphr::RecognizedLine>> lines;
    std::uint64_t readings = 0;
  };
  auto read = [&](const image::Image& page, const char* what) {
    Read out;
    const std::uint64_t before = glyphr::testing::readings();
    auto input = glyphr::make_input(page.pixels8, page.width, page.height);
    EXPECT_TRUE(input) << what;
    if (!input) return out;
    EXPECT_TRUE(glyphr::prepare(fresh->engine, *input)) << what;
    auto words = glyphr::detect_words(fresh->engine);
    EXPECT_TRUE(words) << what;
    if (!words) return out;
    out.words = *words;
    auto lines = glyphr::recognize_lines(fresh->engine, glyphr::group_lines(*words));
    EXPECT_TRUE(lines) << what;
    if (lines) out.lines = *lines;
    out.readings = glyphr::testing::readings() - before;
    return out;
  };
  for (const Case& c : cases) {
    const Read turned = read(turned_by(c.upright, c.quarters), c.what);
    EXPECT_EQ(turned.readings, c.readings) << c.what;
    std::string text;
    for (const auto& line : turned.lines) text += line ? line->text + "\n" : "";
    expect_within_lines(text, notes_lines, c.what);
    // The words stand where those of the page given upright stand (which is
    // read as it stands, and its words given as its reading split them):
    // each in the page's upright pixels, within a word of that reading but
    // for a gap between two words its reading split.
    const Read upright = read(c.upright, c.what);
    EXPECT_EQ(upright.readings, 1u) << c.what;
    EXPECT_FALSE(turned.words.empty()) << c.what;
    for (const glyphr::WordRect& a : turned.words) {
      const bool placed = std::ranges::any_of(upright.words, [&](const glyphr::WordRect& b) {
        return std::abs(a.cx - b.cx) <= (b.width + b.height) / 2 && std::abs(a.cy - b.cy) <= b.height / 2;
      });
      EXPECT_TRUE(placed) << c.what << ": a word at " << a.cx << "," << a.cy;
    }
  }
  glyphr::testing::set_trial_budget(std::nullopt);
  glyphr::testing::set_time_budget(std::nullopt);
}

// The trials that settle how a page is read (its threshold, which way up it
// is) have a budget of their own: spent, they never take the page's own
// reading's time, and the page is read as the trials left it.  With one
// budget for both, a dark terminal that the trials read twice over came out
// with no text at all at its time limit.
TEST_F(FallbackModels, TrialsOutOfTimeLeaveThePageItsReading) {
  image::Image terminal = text_page(
      "$ git status\nOn branch main\nnothing to commit, working tree clean\n$ ls src\nmain.cc util.cc\n$ make test\n"
      "All 42 tests passed",
      20.0f, 640);
  testing::recolour(terminal, {220, 220, 220}, {24, 26, 30});
  struct Case {
    const char* what;
    image::Image page;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"dark terminal", terminal, {"git status", "nothing to commit, working tree clean", "All 42 tests passed"}},
      {"notes", notes_page(), {"Meeting notes", "Server migration starts", "room B2"}},
  };
  glyphr::testing::set_trial_budget(std::chrono::milliseconds(0));
  for (const Case& c : cases) {
    auto r = stage().recognize(c.page);
    EXPECT_TRUE(r) << c.what << ": " << r.error();
    if (r) expect_within_lines(r->text, c.lines, c.what);
  }
  glyphr::testing::set_trial_budget(std::nullopt);
}

TEST_F(FallbackModels, StopsAtItsTimeLimit) {
  auto img = testing::ocr_fixture("receipt3.png");
  ASSERT_TRUE(img) << img.error();
  glyphr::testing::set_time_budget(std::chrono::milliseconds(0));
  auto r = stage().recognize(*img);
  glyphr::testing::set_time_budget(std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ocr recognize: stopped at the time limit of 0 ms for a page of this size");
  // The engine reads the next page as usual.
  r = stage().recognize(*img);
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(r->text.find("TOTAL"), std::string::npos) << r->text;
}

// The engine's processes keep freed memory for their next blocks, up to
// the size of the largest page image the engine reads (16 MP, 32 bits a
// pixel): such a block is no mapping of its own, every page of which would
// be a fault when first written, and goes back to the heap when freed.
TEST_F(FallbackModels, BlocksOfAPageImageComeFromKeptMemory) {
  ASSERT_EQ(stage().model, "glyphr-2024");
  const std::size_t mapped = mallinfo2().hblks;
  static std::uint8_t* volatile block = nullptr;
  block = new std::uint8_t[std::size_t{16'000'000} * 4];
  block[0] = 1;
  EXPECT_EQ(mallinfo2().hblks, mapped);
  delete[] block;
}

#if defined(__SANITIZE_ADDRESS__)
#define PRUV_OCR_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PRUV_OCR_TEST_SANITIZED 1
#endif
#endif

// The engine's process asks for huge pages over the heap that its models,
// its start and its pages' images take: each page of memory first written
// is a fault, in the process and in each page's child, and a huge page is
// one fault in place of 512.  (Measured on a whole `pruv classify` of a
// photographed receipt: 8,600 faults without, 2,300 with.)
TEST(FallbackMemory, TheHeapAsksForHugePages) {
#ifdef PRUV_OCR_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator keeps no heap of its own";
#endif
  if (!fs::exists("/sys/kernel/mm/transparent_hugepage")) GTEST_SKIP() << "this kernel has no huge pages to ask for";
  std::ifstream smaps("/proc/self/smaps");
  ASSERT_TRUE(smaps) << "no /proc/self/smaps";
  std::string line, name;
  std::uint64_t huge_heap_kb = 0, size_kb = 0;
  while (std::getline(smaps, line)) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first.find('-') != std::string::npos && first.find(':') == std::string::npos) {
      std::string perms, offset, device, inode;
      fields >> perms >> offset >> device >> inode;
      name.clear();
      fields >> name;  // a mapping's header; anonymous mappings have no name
    } else if (first == "Size:") {
      fields >> size_kb;
    } else if (first == "VmFlags:" && name == "[heap]" && line.find(" hg") != std::string::npos) {
      huge_heap_kb += size_kb;
    }
  }
  // At least the engine's recognition data, its copy and a page image.
  EXPECT_GE(huge_heap_kb, std::uint64_t{16} << 10);
}

// The reading child starts with no memory of its own: each page of memory
// it writes is a fault, the meter of what reading pages costs beyond the
// reading itself.  The library keeps a copy of its own of the page image,
// which the engine then holds in place of its own, and freed blocks serve
// the next ones: a child that reads one page writes the page it receives
// and a few page images' worth (the library's copy of the page, its grey
// and binary images, the work images of the thresholds and the layouts),
// not each copy anew; each further page it reads, far less than a page
// image's worth.  Counted for children that read one page and three, then
// are ended and waited for.
TEST_F(FallbackModels, APagesChildWritesFewPagesOfMemory) {
#ifdef PRUV_OCR_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator and shadow memory write pages of their own";
#endif
  constexpr std::uint32_t kWidth = 2400, kHeight = 2000;
  std::vector<testing::TextRow> rows;
  for (int y = 120; y < 1900; y += 160) rows.push_back({100, y, "TOTAL 12.50 CASH 20.00 CHANGE 7.50"});
  auto page = testing::render_text(rows, kWidth, kHeight, 60.0f);
  ASSERT_TRUE(page) << page.error();
  auto faults_of_a_child_reading = [&](int pages) -> long {
    rusage before{};
    {
      auto engine = FallbackOcrEngine::load(dir_->path());
      EXPECT_TRUE(engine) << engine.error();
      if (!engine) return 0;
      getrusage(RUSAGE_CHILDREN, &before);
      for (int i = 0; i < pages; ++i) {
        auto r = engine->recognize(*page);
        EXPECT_TRUE(r) << r.error();
        if (r) {
          EXPECT_NE(r->text.find("TOTAL 12.50"), std::string::npos) << r->text;
        }
      }
    }  // the engine gone, its child ended and waited for
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    return after.ru_minflt - before.ru_minflt;
  };
  const long image_pages = static_cast<long>(kWidth) * kHeight * 4 / 4096;
  const long received_pages = static_cast<long>(kWidth) * kHeight * 3 / 4096;
  const long one = faults_of_a_child_reading(1);
  const long three = faults_of_a_child_reading(3);
  EXPECT_LT(one, received_pages + 4 * image_pages);
  EXPECT_LT((three - one) / 2, image_pages) << "one page: " << one << ", three: " << three;
}

TEST_F(FallbackModels, LargePageIsScaledDownAndItsBoxesBackUp) {
  // The same line on a small page and on a 24-megapixel one: read on both,
  // and the words cover the same area in the image's own pixels.
  const std::vector<testing::TextRow> row = {{100, 200, "TOTAL 12.50 CASH 20.00"}};
  auto small = testing::render_text(row, 1600, 300, 90.0f);
  auto large = testing::render_text(row, 6000, 4000, 90.0f);
  ASSERT_TRUE(small && large);
  auto a = stage().recognize(*small);
  auto b = stage().recognize(*large);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->text, "TOTAL 12.50 CASH 20.00");
  EXPECT_EQ(b->text, "TOTAL 12.50 CASH 20.00");
  const double area_small = a->density * 1600.0 * 300.0;
  const double area_large = b->density * 6000.0 * 4000.0;
  EXPECT_NEAR(area_large / area_small, 1.0, 0.1) << area_small << " vs " << area_large;
}

// A screenshot of a few lines of code in `px`-pixel type, laid out as an
// editor shows them, in `ink` on `paper`.
image::Image code_screenshot(const std::vector<std::string>& lines, float px, const char* font, testing::Rgb ink,
                             testing::Rgb paper) {
  std::vector<testing::TextRow> rows;
  std::size_t longest = 0;
  int y = static_cast<int>(1.8f * px);
  for (const std::string& l : lines) {
    rows.push_back({static_cast<int>(px), y, l});
    longest = std::max(longest, l.size());
    y += static_cast<int>(1.5f * px);
  }
  const auto width = static_cast<std::uint32_t>(0.7f * px * static_cast<float>(longest + 3));
  auto img = testing::render_text(rows, width, static_cast<std::uint32_t>(static_cast<float>(y) + px), px, font);
  EXPECT_TRUE(img) << img.error();
  if (!img) return {};
  testing::recolour(*img, ink, paper);
  return std::move(*img);
}

// Type of 11 to 13 pixels is below the size the recogniser reads well: it
// trusted no word of these pages, which read as no text at all.  Read
// enlarged, their lines come out, and their word boxes stay in the page's
// own pixels (the same share of the page as the same lines in type twice
// the size).
TEST_F(FallbackModels, ReadsSmallType) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    float px;
    const char* font;
    testing::Rgb ink, paper;
    std::vector<std::string> wanted;  // each within one line of the result
  };
  const Case cases[] = {
      {"json in 11 px type",
       {"{", "  \"service\": \"billing\",", "  \"npm\": \"npm_4kTz9QwLm2Xc8RvB7nYp3JdH6sFa1GeU5oKi\",",
        "  \"region\": \"eu-west-1\"", "}"},
       11.0f,
       testing::kTextFont,
       {40, 40, 40},
       {255, 255, 255},
       {"service", "billing", "region"}},
      {"dark .env file in 13 px type",
       {"# staging.env", "NODE_ENV=production", "PORT=8080", "twilio_key_sid=SK3b4cba55d63d668a9ee509d80121ed55",
        "LOG_LEVEL=info"},
       13.0f,
       testing::kMonoFont,
       {212, 212, 212},
       {30, 30, 30},
       {"staging", "production", "PORT=8080", "SK3b4cba55d63d668a9ee509d80121ed55", "LOG_LEVEL=info"}},
  };
  for (const Case& c : cases) {
    auto small = stage().recognize(code_screenshot(c.lines, c.px, c.font, c.ink, c.paper));
    ASSERT_TRUE(small) << c.what << ": " << small.error();
    expect_within_lines(small->text, c.wanted, c.what);
    auto large = stage().recognize(code_screenshot(c.lines, 2 * c.px, c.font, c.ink, c.paper));
    ASSERT_TRUE(large) << c.what << ": " << large.error();
    EXPECT_NEAR(small->density / large->density, 1.0, 0.25) << c.what;
  }
}

// Grey noise: every pixel a random level.
image::Image noise_page(std::uint32_t width, std::uint32_t height, unsigned seed) {
  image::Image img = image::Image::blank(width, height, image::PixelFormat::Rgb8);
  std::mt19937 random(seed);
  for (std::size_t i = 0; i < img.pixels8.size(); i += 3) {
    img.pixels8[i] = img.pixels8[i + 1] = img.pixels8[i + 2] = static_cast<std::uint8_t>(random() & 0xff);
  }
  return img;
}

// White paper with dark specks of dust, 1 to 5 pixels across, some of them
// in clusters.
image::Image speck_page(std::uint32_t width, std::uint32_t height, unsigned seed) {
  image::Image img = testing::grey_image(width, height, 250);
  std::mt19937 random(seed);
  auto below = [&](std::uint32_t n) { return static_cast<int>(random() % n); };
  for (int cluster = 0; cluster < 60; ++cluster) {
    const int cx = below(width), cy = below(height);
    for (int k = 0, n = 1 + below(8); k < n; ++k) {
      const int x0 = cx + below(40) - 20, y0 = cy + below(16) - 8, size = 1 + below(5);
      for (int y = y0; y < y0 + size; ++y) {
        for (int x = x0; x < x0 + size; ++x) {
          if (x < 0 || y < 0 || x >= static_cast<int>(width) || y >= static_cast<int>(height)) continue;
          std::uint8_t* p = &img.pixels8[(static_cast<std::size_t>(y) * width + x) * 3];
          p[0] = p[1] = p[2] = static_cast<std::uint8_t>(20 + below(60));
        }
      }
    }
  }
  return img;
}

// A crop showing one random value alone: the recogniser reads such a value
// with middling confidence (its letters make no word it knows), and a page
// without one word read surely was taken for specks and read as no text.
// Specks, noise and a texture's grain still read as none.
TEST_F(FallbackModels, ALoneRandomValueIsTextSpecksAreNot) {
  const NoTimeLimits no_time_limits;
  struct Case {
    const char* value;
    float px;
    const char* font;
    int margin;  // pixels around the value; 0: on a page of its own
  };
  const Case cases[] = {
      {"ghp_k3Vq9ZxT2mWb7LpR4nYc8HdJ6sFa1GeU5oKi", 16.0f, testing::kMonoFont, 6},
      {"zfzC5EXqpTFj4FOTfhzQy7OPJ3dmp3th", 18.0f, testing::kTextFont, 10},
      {"sk_live_4eC39HqLyjWDarjtT1zdp7dc", 15.0f, testing::kTextFont, 4},
      {"Xr8KfQ2vNw5TzLm3Bp9YcHs6", 20.0f, testing::kMonoFont, 0},
  };
  for (const Case& c : cases) {
    const std::string_view value = c.value;
    const auto width = static_cast<std::uint32_t>(static_cast<float>(value.size()) * c.px * 0.66f) + 40;
    const std::uint32_t height = c.margin ? static_cast<std::uint32_t>(1.4f * c.px) + 2 * c.margin : width / 2;
    const int baseline = c.margin ? c.margin + static_cast<int>(1.05f * c.px) : static_cast<int>(height / 2);
    auto page = testing::render_text({{c.margin ? c.margin : 20, baseline, c.value}}, width, height, c.px, c.font);
    ASSERT_TRUE(page) << page.error();
    auto r = stage().recognize(*page);
    ASSERT_TRUE(r) << c.value << ": " << r.error();
    // Read whole but for a misread character or two.
    std::string read;
    std::ranges::copy_if(r->text, std::back_inserter(read), [](char ch) { return ch != ' ' && ch != '\n'; });
    EXPECT_NEAR(static_cast<double>(read.size()), static_cast<double>(value.size()), 2.0) << c.value << ": " << read;
    EXPECT_EQ(read.substr(0, 4), value.substr(0, 4)) << c.value << ": " << read;
  }
  for (const auto& [what, page] :
       {std::pair<const char*, image::Image>{"texture", testing::table_texture(1000, 700, {.seed = 8001})},
        {"texture 2", testing::table_texture(640, 480, {.seed = 9})},
        {"grey noise", noise_page(700, 700, 5)},
        {"specks", speck_page(800, 600, 11)}}) {
    auto r = stage().recognize(page);
    ASSERT_TRUE(r) << what << ": " << r.error();
    EXPECT_EQ(r->text, "") << what;
  }
}

// ---------------------------------------------------------------------------
// The choice between the engines.

// Links the glyphr files and the PP-OCR files (without `skip`) into `dir`.
void link_all_but(const fs::path& dir, std::string_view skip, bool runtime = true) {
  for (const ModelFile& f : kGlyphrFiles) ASSERT_TRUE(testing::link_ocr_file(dir, f.name));
  for (const ModelFile& f : kPpOcrFiles) {
    if (f.name != skip) {
      ASSERT_TRUE(testing::link_ocr_file(dir, f.name));
    }
  }
  if (runtime) {
    ASSERT_TRUE(testing::link_test_runtime(dir));
  }
}

TEST(OcrEngineLoad, PrefersPpOcr) {
  TempDir dir;
  link_all_but(dir.path(), "");
  ::testing::internal::CaptureStderr();
  auto e = OcrEngine::load(dir.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->model, "ppocrv6-mobile@small");
  EXPECT_TRUE(std::holds_alternative<PpOcrEngine>(e->engine));
  // The floor applies to the engine's result: a white page reads nothing.
  auto r = e->recognize(testing::grey_image(64, 64, 255));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "");
}

TEST(OcrEngineLoad, UnloadableRecognizerFallsBackWithOneLine) {
  TempDir dir;
  link_all_but(dir.path(), "ppocrv6-rec.onnx");
  testing::write_sparse_file(dir / "ppocrv6-rec.onnx", 15'000'000);  // zeros: not a model
  ::testing::internal::CaptureStderr();
  auto e = OcrEngine::load(dir.path());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->model, "glyphr-2024");
  EXPECT_TRUE(std::holds_alternative<FallbackOcrEngine>(e->engine));
  const std::string head =
      "PP-OCRv6 load failed, falling back to glyphr: load " + (dir / "ppocrv6-rec.onnx").string() + ": ";
  EXPECT_TRUE(err.starts_with(head)) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(err.ends_with("\n"));
}

// A models folder named with a terminal's control sequence reaches the
// terminal shown, not obeyed.
TEST(OcrEngineLoad, FallbackLineShowsControlCharactersVisibly) {
  TempDir base;
  const fs::path dir = base / "models\x1b[2J";
  fs::create_directory(dir);
  link_all_but(dir, "ppocrv6-rec.onnx");
  testing::write_sparse_file(dir / "ppocrv6-rec.onnx", 15'000'000);
  ::testing::internal::CaptureStderr();
  auto e = OcrEngine::load(dir);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
  EXPECT_NE(err.find("models\\x1b[2J/ppocrv6-rec.onnx"), std::string::npos) << err;
}

TEST(OcrEngineLoad, IncompletePpOcrFallsBackSilently) {
  TempDir dir;
  link_all_but(dir.path(), "ppocrv6-keys.txt");
  dir.write("ppocrv6-keys.txt", "\na\nb\n");  // below its 50,000-byte floor
  ::testing::internal::CaptureStderr();
  auto e = OcrEngine::load(dir.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->model, "glyphr-2024");
}

TEST(OcrEngineLoad, FallbackErrorIsTheError) {
  TempDir dir;
  dir.write("glyphr-text-detection.mdlx", std::string(2'000'000, 'x'));
  ::testing::internal::CaptureStderr();
  auto e = OcrEngine::load(dir.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "load " + (dir / "glyphr-text-detection.mdlx").string() +
                           ": not a text-detection model (bad component table)");
}

// Child only: PP-OCR complete but no runtime in this process.
TEST(OcrEngineLoad, DISABLED_ChildWithoutRuntime) {
  TempDir dir;
  link_all_but(dir.path(), "", false);
  auto e = OcrEngine::load(dir.path());
  ASSERT_TRUE(e) << e.error();
  std::printf("model=%s\n", e->model.c_str());
}

TEST(OcrEngineLoad, UnavailableRuntimeFallsBack) {
  auto r = testing::run_gtest_child("OcrEngineLoad.DISABLED_ChildWithoutRuntime");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("PP-OCRv6 load failed, falling back to glyphr: onnxruntime library not found at "),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("model=glyphr-2024"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace pruv
