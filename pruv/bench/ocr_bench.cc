// pruv's fallback OCR engine against the `tesseract` command-line program
// (`--psm 3`, its automatic layout, and `--psm 6`, one block of lines) on the
// same rendered pages with known text: receipts, invoices, letters and notes
// at 12-18 px, screenshots, code and PEM blocks, faded and low-contrast
// print, light text on dark and on coloured panels, tokens with underscores
// and dashes, two-column articles, boxed forms, photographed documents (a
// receipt, an invoice and a form on a wooden table, slanted, under falling
// light, a little blurred: support/photo_page.h), short signs in large
// type, a dark terminal of fourteen lines, textures without text and noise;
// each kind but noise also turned by 90, 180 and 270 degrees (and its
// second page by 180 and 90; every form, sign and texture each way).  Each side reads every page, page by page, the
// sides in a rotating order.  The character error rate (edit distance over the length of the known text, both with
// white space removed) is a counter of each benchmark; a summary per page kind follows the table: the error rates side
// by side and the goal (at most 1.5 times the better command-line run plus one point), wall time per page, processor
// time per page (steadier on a loaded machine), how many receipt and invoice lines came out with label and amount on
// one line, and how many pages the engine prepared upright.
//
// The fallback files come from scripts/setup (.deps/ocr-models); the
// tesseract program from Debian's tesseract-ocr package, run on one thread
// (as the engine reads) and stopped after a minute.  The command-line time is
// per image and includes starting the program and loading its data, as a
// user calling it per image pays them.  Reading order counts: a program that
// reads the label column and then the price column of a receipt, or across
// both columns of an article, is charged for it.
//
//   build/pruv/bench/pruv_bench_ocr              (a few minutes)
//   build/pruv/bench/pruv_bench_ocr --held-out   (pages of other text, seeds,
//       type sizes and faces, never tuned on: Liberation, Noto, Roboto, Open
//       Sans, Lato, Cantarell, Carlito, Caladea, Nimbus, FreeFont; Hack, Fira
//       Code, JetBrains Mono, Inconsolata; a face not installed is skipped
//       with a note)
//   build/pruv/bench/pruv_bench_ocr --unseen     (pages in faces no other set
//       uses: Clear Sans, Cabin, B612, Arimo, Tinos, Gentium Plus; Cousine,
//       Anonymous Pro, Courier Prime, B612 Mono (fonts-clear-sans, fonts-cabin,
//       fonts-b612, fonts-croscore, fonts-sil-gentiumplus, fonts-anonymous-pro,
//       fonts-courier-prime); boxed forms of two other layouts, invoices in 9-11
//       px type, lone tokens in crops and on pages of their own)
//   build/pruv/bench/pruv_bench_ocr --ppocr      (PP-OCR reads the pages too)
//   build/pruv/bench/pruv_bench_ocr --dump DIR   (writes the pages and their text)
//   build/pruv/bench/pruv_bench_ocr --texts DIR  (also writes the engine's reading of each
//       page and whether it prepared it upright, to compare two builds page by page)
//   build/pruv/bench/pruv_bench_ocr --large      (the fallback engine alone on
//       pages of small words, 2000x2000 to 8000x8000; a few minutes)
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "bench_text.h"
#include "ocr/glyphr.h"
#include "ocr/ocr.h"
#include "support/ocr_models.h"
#include "support/photo_page.h"
#include "support/processor_time.h"
#include "support/render_text.h"
#include "support/tiny_models.h"
#include "util/utf8.h"

namespace {

namespace fs = std::filesystem;
using pruv::testing::TextRow;

struct Page {
  std::string name;
  std::string kind;   // receipts, invoices, letters, two columns, forms, ...; "... turned" for turned copies
  std::string truth;  // lines joined by "\n"
  pruv::image::Image image;
  pruv::image::Image upright;  // the page as it should be read
  int turn = 0;                // how far `image` is turned clockwise from `upright`
  fs::path png;
};

// --unseen: pages in faces and form layouts that no other set uses, with
// invoices in small type and lone tokens.
bool g_unseen = false;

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

pruv::image::Image render(const std::vector<TextRow>& rows, int width, int height, float px,
                          const char* font = pruv::testing::kTextFont) {
  return *pruv::testing::render_text(rows, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), px,
                                     font);
}

// A receipt of two columns: each line of `text` holds a label and, after two
// or more spaces, its price where the row has one; `px`-pixel type.
Page receipt_page(std::string name, std::string_view text, float px = 26.0f,
                  const char* font = pruv::testing::kTextFont) {
  Page p;
  p.name = std::move(name);
  p.kind = "receipts";
  std::vector<TextRow> rows;
  const float unit = px / 26.0f;
  int y = static_cast<int>(50 * unit);
  for (std::string_view line : lines_of(text)) {
    const std::size_t gap = line.find("  ");
    const std::string label(line.substr(0, gap));
    const std::string price =
        gap == std::string_view::npos ? "" : std::string(line.substr(line.find_first_not_of(' ', gap)));
    rows.push_back({static_cast<int>(40 * unit), y, label});
    if (!price.empty()) rows.push_back({static_cast<int>(420 * unit), y, price});
    p.truth += label + (price.empty() ? "" : " " + price) + "\n";
    y += static_cast<int>(46 * unit);
  }
  p.truth.pop_back();
  p.image = render(rows, static_cast<int>(600 * unit), y, px, font);
  return p;
}

// A document page, one row per line of `text`; each "|" in a line moves on
// to the next column, `tab` pixels further.
Page document_page(std::string name, std::string kind, std::string_view text, int tab = 0, float px = 20.0f,
                   const char* font = pruv::testing::kTextFont, int width = 900) {
  Page p;
  p.name = std::move(name);
  p.kind = std::move(kind);
  std::vector<TextRow> rows;
  int y = static_cast<int>(2 * px);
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
    y += static_cast<int>(1.6f * px);
  }
  p.truth.pop_back();
  p.image = render(rows, width, y + static_cast<int>(px / 2), px, font);
  return p;
}

// `in` turned clockwise by 90, 180 or 270 degrees.
pruv::image::Image turn_image(const pruv::image::Image& in, int degrees) {
  const bool quarter = degrees != 180;
  pruv::image::Image out =
      pruv::image::Image::blank(quarter ? in.height : in.width, quarter ? in.width : in.height, in.format);
  for (std::uint32_t y = 0; y < in.height; ++y) {
    for (std::uint32_t x = 0; x < in.width; ++x) {
      std::uint32_t nx = 0, ny = 0;
      if (degrees == 90) {
        nx = in.height - 1 - y;
        ny = x;
      } else if (degrees == 180) {
        nx = in.width - 1 - x;
        ny = in.height - 1 - y;
      } else {
        nx = y;
        ny = in.width - 1 - x;
      }
      std::copy_n(&in.pixels8[(static_cast<std::size_t>(y) * in.width + x) * 3], 3,
                  &out.pixels8[(static_cast<std::size_t>(ny) * out.width + nx) * 3]);
    }
  }
  return out;
}

Page turned(Page p, int degrees) {
  p.image = turn_image(p.upright.pixels8.empty() ? p.image : p.upright, degrees);
  p.name += "-" + std::to_string(degrees);
  p.kind += " turned";
  p.turn = degrees;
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

// The text of the generated pages: a seeded choice from fixed lists, so
// that another seed (and other type sizes) gives pages never tuned on.
struct Gen {
  std::mt19937 rng;
  explicit Gen(unsigned seed) : rng(seed) {}
  int below(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
  template <class T, std::size_t N>
  const T& pick(const T (&list)[N]) {
    return list[static_cast<std::size_t>(below(static_cast<int>(N)))];
  }
  std::string chars(const char* alphabet, int n) {
    std::string s;
    const int size = static_cast<int>(std::string_view(alphabet).size());
    for (int i = 0; i < n; ++i) s += alphabet[below(size)];
    return s;
  }
  std::string price(int lo_cents, int hi_cents) {
    const int c = lo_cents + below(hi_cents - lo_cents);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d.%02d", c / 100, c % 100);
    return buf;
  }
};

constexpr const char* kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

constexpr const char* kSentences[] = {
    "Thank you for your letter about the garden fence.",
    "We have checked the survey plan and agree with it.",
    "A contractor will replace the damaged panels in April.",
    "Please let us know if any date next week does not suit you.",
    "The annual report was sent to every member of the board.",
    "Our office will be closed on the first Monday of May.",
    "The invoice for the repairs is attached to this message.",
    "Parking is free for visitors after six in the evening.",
    "The library extends its opening hours during the exams.",
    "Your order was shipped this morning and should arrive soon.",
    "The committee approved the new budget without changes.",
    "Bring a copy of your passport to the appointment.",
    "The train to the coast leaves every hour from platform four.",
    "We were glad to hear that the move went smoothly.",
    "The heating engineer will call before he visits.",
    "Members may bring one guest to the summer dinner.",
    "The school trip was moved to the second week of June.",
    "Refunds are paid to the card used for the purchase.",
    "The new road layout takes effect at the end of March.",
    "Please return the signed form before the end of the month.",
    "The museum shop sells prints of the whole collection.",
    "Our records show that the last payment arrived late.",
    "The tenants asked for the windows to be cleaned twice a year.",
    "The speaker will answer questions after the talk.",
};
constexpr const char* kNames[] = {"Ms. Carter",  "Mr. Nowak",    "Dr. Okafor", "Ms. Lindqvist",
                                  "Mr. Alvarez", "Mrs. Brennan", "Dr. Hughes", "Mr. Tanaka"};
constexpr const char* kStores[] = {"CORNER MARKET",  "FRESH GROCER", "CITY PHARMACY",   "HARDWARE DEPOT",
                                   "Blue Door Cafe", "BOOK NOOK",    "GREEN LEAF DELI", "PET SUPPLIES"};
constexpr const char* kItems[] = {"Milk 2L",  "Bread",      "Apples 1kg", "Eggs 12",      "Cheddar",   "Olive oil",
                                  "Coffee",   "Bananas",    "Tea bags",   "Rice 2kg",     "Pasta",     "Butter",
                                  "Yogurt",   "Tomatoes",   "Shampoo",    "Batteries",    "Notebook",  "Soap",
                                  "Paint 1L", "Screws 100", "Dog food",   "Orange juice", "Croissant", "Latte"};
constexpr const char* kPayments[] = {"CASH", "VISA", "Mastercard", "Debit card"};
constexpr const char* kServices[] = {"Logo redesign", "Business cards", "Delivery", "Website hosting",
                                     "Consulting",    "Photography",    "Printing", "Copy editing"};

std::string sentence_lines(Gen& g, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += std::string(g.pick(kSentences)) + "\n";
  text.pop_back();
  return text;
}

std::string receipt_text(Gen& g) {
  std::string text = g.pick(kStores);
  int cents = 0;
  const int items = 4 + g.below(4);
  for (int i = 0; i < items; ++i) {
    const std::string price = g.price(50, 4000);
    cents += static_cast<int>(std::stod(price) * 100 + 0.5);
    text += "\n" + std::string(g.pick(kItems)) + "  " + price;
  }
  auto money = [](int c) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d.%02d", c / 100, c % 100);
    return std::string(buf);
  };
  const int tax = cents * 8 / 100;
  text += "\nSubtotal  " + money(cents) + "\nTax  " + money(tax) + "\nTOTAL  " + money(cents + tax) + "\n" +
          g.pick(kPayments) + "  " + money(cents + tax);
  return text;
}

std::string invoice_text(Gen& g) {
  std::string text = "INVOICE 2024-" + std::to_string(100 + g.below(900)) +
                     "\nNorthwind Design Ltd, 4 Quay Street, Leeds\nDescription|||Qty|Unit|Amount";
  int total = 0;
  for (int i = 0, n = 3 + g.below(3); i < n; ++i) {
    const int qty = 1 + g.below(4);
    const std::string unit = g.price(500, 40000);
    const int cents = static_cast<int>(std::stod(unit) * 100 + 0.5) * qty;
    total += cents;
    char amount[32];
    std::snprintf(amount, sizeof amount, "%d.%02d", cents / 100, cents % 100);
    text += "\n" + std::string(g.pick(kServices)) + "|||" + std::to_string(qty) + "|" + unit + "|" + amount;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d.%02d", total / 100, total % 100);
  return text + "\nTotal due|||||" + buf + "\nPayment within 30 days.";
}

// Text recoloured in the rectangle `r` (default: the whole page).
using pruv::testing::Rect;
using pruv::testing::Rgb;
constexpr Rgb kGrey(std::uint8_t v) { return {v, v, v}; }

// The type faces of a set of pages: each page takes the next face of its
// list that is installed.  The benchmark's pages are set in DejaVu; the
// held-out pages in faces of other Debian font packages, a missing one
// skipped with a note.
struct Faces {
  std::vector<const char*> sans, monospace;
  std::size_t next_sans = 0, next_mono = 0;
  Faces(std::vector<const char*> s, std::vector<const char*> m)
      : sans(installed(std::move(s))), monospace(installed(std::move(m))) {
    if (sans.empty()) sans.push_back(pruv::testing::kTextFont);
    if (monospace.empty()) monospace.push_back(pruv::testing::kMonoFont);
  }
  static std::vector<const char*> installed(std::vector<const char*> faces) {
    std::erase_if(faces, [](const char* face) {
      if (fs::exists(face)) return false;
      std::fprintf(stderr, "note: %s is not installed; its pages are set in the next face\n", face);
      return true;
    });
    return faces;
  }
  const char* text() { return sans[next_sans++ % sans.size()]; }
  const char* mono() { return monospace[next_mono++ % monospace.size()]; }
};

Faces benchmark_faces() { return Faces({pruv::testing::kTextFont}, {pruv::testing::kMonoFont}); }

Faces held_out_faces() {
  return Faces(
      {"/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
       "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
       "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf",
       "/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf", "/usr/share/fonts/truetype/lato/Lato-Regular.ttf",
       "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf",
       "/usr/share/fonts/truetype/crosextra/Carlito-Regular.ttf",
       "/usr/share/fonts/truetype/crosextra/Caladea-Regular.ttf",
       "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", "/usr/share/fonts/truetype/freefont/FreeSans.ttf",
       "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf"},
      {"/usr/share/fonts/truetype/hack/Hack-Regular.ttf", "/usr/share/fonts/truetype/firacode/FiraCode-Regular.ttf",
       "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf",
       "/usr/share/fonts/truetype/inconsolata/Inconsolata.otf",
       "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf",
       "/usr/share/fonts/opentype/urw-base35/NimbusMonoPS-Regular.otf",
       "/usr/share/fonts/truetype/freefont/FreeMono.ttf"});
}

// Faces of Debian font packages that neither the benchmark nor the held-out
// set uses (Clear Sans, Cabin, B612, Arimo, Tinos, Gentium Plus; Cousine,
// Anonymous Pro, Courier Prime, B612 Mono): the `--unseen` set.
Faces unseen_faces() {
  return Faces(
      {"/usr/share/fonts/truetype/clear-sans/ClearSans-Regular.ttf",
       "/usr/share/fonts/opentype/cabin/Cabin-Regular.otf", "/usr/share/fonts/opentype/b612/B612-Regular.otf",
       "/usr/share/fonts/truetype/croscore/Arimo-Regular.ttf", "/usr/share/fonts/truetype/croscore/Tinos-Regular.ttf",
       "/usr/share/fonts/truetype/gentiumplus/GentiumPlus-Regular.ttf"},
      {"/usr/share/fonts/truetype/croscore/Cousine-Regular.ttf",
       "/usr/share/fonts/truetype/anonymous-pro/Anonymous Pro.ttf",
       "/usr/share/fonts/opentype/courier-prime/Courier Prime.otf",
       "/usr/share/fonts/opentype/b612/B612Mono-Regular.otf"});
}

// Light text on a dark terminal of `lines` lines.
Page terminal_page(std::string name, std::string kind, const std::string& text, float px, int width, const char* font) {
  Page p = document_page(std::move(name), std::move(kind), text, 0, px, font, width);
  pruv::testing::recolour(p.image, kGrey(220), {24, 26, 30});
  return p;
}

// A page of the kind "forms": `rows` rendered, each of `boxes` framed in grey `frame`.
Page boxed_page(std::string name, std::string truth, const std::vector<TextRow>& rows, const std::vector<Rect>& boxes,
                int width, int height, float size, const char* font, std::uint8_t frame) {
  Page p;
  p.name = std::move(name);
  p.kind = "forms";
  p.truth = std::move(truth);
  p.image = render(rows, width, height, size, font);
  for (const Rect& r : boxes) pruv::testing::frame(p.image, r, kGrey(frame));
  return p;
}

// A boxed form titled `title`: each field's caption above its box, one or
// two fields a row.
Page form_page(Gen& g, std::string name, const std::string& title, float size, const char* font) {
  const char* captions[] = {"Full name",      "Date of birth", "Email address", "Phone",
                            "Street address", "City",          "Postcode",      "Signature date"};
  const std::string values[] = {std::string(g.pick(kNames)),
                                std::to_string(1 + g.below(28)) + "/0" + std::to_string(1 + g.below(9)) + "/19" +
                                    std::to_string(50 + g.below(49)),
                                "jane." + g.chars("abcdefghijklmnopqrstuvwxyz", 5) + "@example.com",
                                "07" + g.chars("0123456789", 9),
                                std::to_string(1 + g.below(200)) + " Station Road",
                                "Leeds",
                                "LS" + std::to_string(1 + g.below(20)) + " " + g.chars("0123456789", 1) + "AB",
                                std::to_string(1 + g.below(28)) + " March 2024"};
  const int pairs[][2] = {{0, -1}, {1, 3}, {2, -1}, {4, -1}, {5, 6}, {7, -1}};
  std::vector<TextRow> rows = {{30, static_cast<int>(2 * size), title}};
  std::vector<Rect> boxes;
  std::string truth = title;
  int y = static_cast<int>(4 * size);
  const int width = 760;
  for (const auto& pr : pairs) {
    for (int k = 0; k < 2; ++k) {
      if (pr[k] < 0) continue;
      const int x = pr[1] < 0 ? 30 : 30 + k * 370;
      const int w = pr[1] < 0 ? width - 60 : 340;
      rows.push_back({x, y, captions[pr[k]]});
      const int top = y + static_cast<int>(0.6f * size);
      boxes.push_back({x, top, x + w, top + static_cast<int>(2.0f * size)});
      rows.push_back({x + 10, top + static_cast<int>(1.45f * size), values[pr[k]]});
    }
    // A row reads its captions, then its boxes.
    for (int k = 0; k < 2; ++k) {
      if (pr[k] >= 0) truth += std::string("\n") + captions[pr[k]];
    }
    for (int k = 0; k < 2; ++k) {
      if (pr[k] >= 0) truth += "\n" + values[pr[k]];
    }
    y += static_cast<int>(4.0f * size);
  }
  return boxed_page(std::move(name), truth, rows, boxes, width, y, size, font, 60);
}

// A boxed form of another layout than form_page(): each caption left of its
// box on the same row (`inline_boxes`), or three fields a row, captions above
// their boxes.  `inline_boxes` reads a row as its caption and value; the
// grid, as form_page(), a row's captions, then its values.
Page other_form_page(Gen& g, std::string name, const std::string& title, bool inline_boxes, float size,
                     const char* font) {
  const char* captions[] = {"Surname",   "Given names", "Member number", "Country",   "Town",
                            "Telephone", "Vehicle",     "Plate",         "Start date"};
  const std::string values[] = {std::string(g.pick(kNames)).substr(4),
                                std::string(g.pick(kNames)).substr(4),
                                "M-" + g.chars("0123456789", 6),
                                "Norway",
                                "Bergen",
                                "+47 " + g.chars("0123456789", 8),
                                "Estate car",
                                g.chars("ABCDEFGHJKLMNPRSTUVWXYZ", 2) + " " + g.chars("0123456789", 5),
                                std::to_string(1 + g.below(28)) + " June 2025"};
  const int width = inline_boxes ? 720 : 900;
  std::vector<TextRow> rows = {{30, static_cast<int>(2 * size), title}};
  std::vector<Rect> boxes;
  std::string truth = title;
  int y = static_cast<int>(4 * size);
  if (inline_boxes) {
    for (int i = 0; i < 7; ++i) {
      const int box_left = static_cast<int>(11 * size);
      rows.push_back({30, y, captions[i]});
      rows.push_back({box_left + 10, y, values[i]});
      boxes.push_back({box_left, y - static_cast<int>(1.25f * size), width - 30, y + static_cast<int>(0.6f * size)});
      truth += std::string("\n") + captions[i] + " " + values[i];
      y += static_cast<int>(2.6f * size);
    }
  } else {
    const int column = (width - 60) / 3;
    for (int row = 0; row < 3; ++row) {
      for (int k = 0; k < 3; ++k) {
        const int x = 30 + k * column;
        rows.push_back({x, y, captions[3 * row + k]});
        const int top = y + static_cast<int>(0.6f * size);
        boxes.push_back({x, top, x + column - 20, top + static_cast<int>(2.0f * size)});
        rows.push_back({x + 10, top + static_cast<int>(1.45f * size), values[3 * row + k]});
      }
      for (int k = 0; k < 3; ++k) truth += std::string("\n") + captions[3 * row + k];
      for (int k = 0; k < 3; ++k) truth += "\n" + values[3 * row + k];
      y += static_cast<int>(4.0f * size);
    }
  }
  return boxed_page(std::move(name), truth, rows, boxes, width, y, size, font, 80);
}

// A crop that shows one token alone, `margin` pixels around it, or (with
// `page` true) the token alone on a page of its own.
Page lone_token_page(std::string name, const std::string& token, float px, const char* font, int margin, bool page) {
  const int width = static_cast<int>(static_cast<float>(token.size()) * px * 0.66f) + 2 * margin;
  const int height = page ? 3 * width / 4 : static_cast<int>(1.4f * px) + 2 * margin;
  const int baseline = page ? height / 2 : margin + static_cast<int>(1.05f * px);
  Page p;
  p.name = std::move(name);
  p.kind = "lone tokens";
  p.truth = token;
  p.image = render({{margin, baseline, token}}, width, height, px, font);
  return p;
}

// The pages that only the `--unseen` set has: boxed forms of other layouts,
// invoices in 9 to 11 pixel type and lone tokens, in `f`'s faces.
std::vector<Page> unseen_pages(unsigned seed, Faces f) {
  Gen g(seed);
  std::vector<Page> pages;
  pages.push_back(other_form_page(g, "form-inline", "Membership renewal", true, 18, f.text()));
  pages.push_back(other_form_page(g, "form-grid", "Vehicle registration", false, 17, f.text()));
  pages.push_back(other_form_page(g, "form-inline-b", "Club membership", true, 20, f.text()));
  pages.push_back(form_page(g, "form-c", "Application for a resident permit", 19, f.text()));
  for (const int px : {9, 10, 11}) {
    const std::string text = invoice_text(g);
    pages.push_back(document_page("invoice-" + std::to_string(px) + "px", "small invoices", text, px * 6,
                                  static_cast<float>(px), f.text(), px * 45));
  }
  const std::string tokens[] = {"ghp_" + g.chars(kAlnum, 36),
                                g.chars(kAlnum, 32),
                                "sk_live_" + g.chars(kAlnum, 24),
                                g.chars(kAlnum, 40),
                                "glpat-" + g.chars(kAlnum, 20),
                                "AKIA" + g.chars("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 16),
                                g.chars(kAlnum, 24),
                                "npm_" + g.chars(kAlnum, 36)};
  int i = 0;
  for (const std::string& token : tokens) {
    const float px = static_cast<float>(14 + (i * 3) % 9);
    pages.push_back(lone_token_page("lone-token-" + std::to_string(i), token, px, i % 2 ? f.mono() : f.text(),
                                    4 + 6 * (i % 3), i % 4 == 3));
    ++i;
  }
  return pages;
}

// A short sign in large type: white letters on a coloured panel.
Page sign_page(std::string name, const std::string& text, float px, Rgb panel, const char* font) {
  Page p = document_page(
      std::move(name), "signs", text, 0, px, font,
      static_cast<int>(px * 0.75f * static_cast<float>(std::min<std::size_t>(text.find('\n'), text.size()))) + 90);
  pruv::testing::recolour(p.image, kGrey(255), panel);
  return p;
}

// `p` photographed on a table (see support/photo_page.h).
Page photographed(Page p, unsigned seed, double slant, int blur) {
  pruv::testing::PhotoLook look;
  look.seed = seed;
  look.slant = slant;
  look.blur = blur;
  p.image = pruv::testing::photograph(p.image, look);
  p.name = "photo-" + p.name;
  p.kind = "photo " + p.kind;
  return p;
}

// The generated pages of every kind; `seed` picks the text, `shift` moves
// every type size by that many pixels, `f` gives the faces.
std::vector<Page> generated_pages(unsigned seed, int shift, Faces f) {
  Gen g(seed);
  std::vector<Page> pages;
  const std::string tag = "-" + std::to_string(seed);
  const auto px = [&](float base) { return base + static_cast<float>(shift); };
  // Faded and low-contrast print.
  {
    Page p = receipt_page("faded-receipt" + tag, receipt_text(g), px(22), f.text());
    pruv::testing::recolour(p.image, kGrey(190), kGrey(235));
    p.kind = "faded";
    pages.push_back(std::move(p));
    Page q = document_page("low-contrast-150-205" + tag, "faded", sentence_lines(g, 5), 0, px(18));
    pruv::testing::recolour(q.image, kGrey(150), kGrey(205));
    pages.push_back(std::move(q));
    Page r = document_page("low-contrast-185-255" + tag, "faded", sentence_lines(g, 5), 0, px(20));
    pruv::testing::recolour(r.image, kGrey(185), kGrey(255));
    pages.push_back(std::move(r));
  }
  // Light text on dark panels: a terminal window and a dark settings page.
  {
    const std::string host = std::string("dev@build-") + g.chars("abcdefghij", 3);
    std::string text = host + ": ~/project\n$ git status\nOn branch main\nnothing to commit, working tree clean\n" +
                       "$ ls -la src\ntotal " + std::to_string(20 + g.below(80)) +
                       "\n-rw-r--r-- 1 dev dev 4096 main.cc\n$ make test\nAll " + std::to_string(10 + g.below(90)) +
                       " tests passed";
    Page p = document_page("terminal" + tag, "dark panels", text, 0, px(16), f.mono(), 760);
    const int bar = static_cast<int>(2.6f * px(16));
    pruv::testing::recolour(p.image, kGrey(225), {30, 30, 30}, {0, bar});
    pruv::testing::recolour(p.image, kGrey(200), {62, 62, 66}, {0, 0, 1 << 30, bar});
    pages.push_back(std::move(p));
    Page q = document_page("dark-settings" + tag, "dark panels",
                           "Settings\nAppearance|Dark\nFont size|" + std::to_string(12 + g.below(8)) +
                               " pt\nLanguage|English\nNotifications|On\nAuto update|Every " +
                               std::to_string(2 + g.below(6)) + " hours\nStorage used|" + g.price(100, 9000) + " GB",
                           260, px(18), f.text(), 700);
    const int title = static_cast<int>(2.6f * px(18));
    pruv::testing::recolour(q.image, kGrey(235), {32, 33, 36}, {0, title, 280});
    pruv::testing::recolour(q.image, kGrey(170), {32, 33, 36}, {280, title});
    pruv::testing::recolour(q.image, kGrey(240), {48, 50, 56}, {0, 0, 1 << 30, title});
    pages.push_back(std::move(q));
  }
  // Light text on coloured panels: chat bubbles and buttons.
  {
    const float size = px(18);
    const int step = static_cast<int>(2.4f * size);
    std::vector<TextRow> rows;
    std::vector<std::pair<Rect, bool>> bubbles;  // true: outgoing (white on green)
    std::string truth;
    int y = static_cast<int>(1.8f * size);
    for (int i = 0; i < 6; ++i) {
      const bool out = i % 2 == 1;
      std::string line = g.pick(kSentences);
      line = line.substr(0, std::min<std::size_t>(line.size(), 40));
      while (line.back() == ' ') line.pop_back();
      const int x = out ? 300 : 30;
      rows.push_back({x, y, line});
      truth += line + "\n";
      const int w = static_cast<int>(static_cast<float>(line.size()) * size * 0.58f) + 30;
      bubbles.push_back(
          {{x - 15, y - static_cast<int>(1.2f * size), x - 15 + w, y + static_cast<int>(0.7f * size)}, out});
      y += step;
    }
    truth.pop_back();
    Page p;
    p.name = "chat-bubbles" + tag;
    p.kind = "coloured panels";
    p.truth = truth;
    p.image = render(rows, 300 + static_cast<int>(40 * size * 0.58f) + 60, y, size, f.text());
    for (const auto& [r, out] : bubbles) {
      if (out) {
        pruv::testing::recolour(p.image, kGrey(255), {37, 160, 80}, r);
      } else {
        pruv::testing::recolour(p.image, kGrey(20), kGrey(228), r);
      }
    }
    pages.push_back(std::move(p));
    Page q = document_page("buttons" + tag, "coloured panels",
                           "Your subscription renews on " + std::to_string(1 + g.below(28)) +
                               " May\nRenew now\nManage payment methods\nCancel subscription",
                           0, px(20), f.text(), 700);
    const int line = static_cast<int>(1.6f * px(20));
    const int top = static_cast<int>(2 * px(20)) - static_cast<int>(1.1f * px(20));
    pruv::testing::recolour(q.image, kGrey(255), {0, 102, 204}, {15, top + line, 420, top + 2 * line});
    pruv::testing::recolour(q.image, kGrey(255), {90, 90, 96}, {15, top + 2 * line, 420, top + 3 * line});
    pruv::testing::recolour(q.image, kGrey(255), {200, 40, 40}, {15, top + 3 * line, 420, top + 4 * line});
    pages.push_back(std::move(q));
  }
  // Tokens with underscores and dashes.
  {
    const std::string text = "GITHUB_TOKEN=ghp_" + g.chars(kAlnum, 36) + "\nstripe_key: sk_live_" +
                             g.chars(kAlnum, 24) + "\nslack-bot: xoxb-" + g.chars("0123456789", 11) + "-" +
                             g.chars("0123456789", 12) + "-" + g.chars(kAlnum, 24) + "\ngitlab: glpat-" +
                             g.chars(kAlnum, 20) + "\nAWS_ACCESS_KEY_ID=AKIA" +
                             g.chars("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 16);
    pages.push_back(document_page("tokens-sans" + tag, "tokens", text, 0, px(20), f.text(), 1000));
    pages.push_back(document_page("tokens-mono" + tag, "tokens", text, 0, px(17), f.mono(), 1000));
  }
  // Upright letters at 12 to 18 px.
  for (int i = 0; i < 4; ++i) {
    const float size = static_cast<float>(12 + (g.below(7) + shift + 7) % 7);
    const std::string text =
        "Dear " + std::string(g.pick(kNames)) + ",\n" + sentence_lines(g, 5) + "\nKind regards,\n" + g.pick(kNames);
    pages.push_back(document_page("letter-" + std::to_string(static_cast<int>(size)) + "px" + tag, "letters", text, 0,
                                  size, f.text(), static_cast<int>(size * 40)));
  }
  // A two-column article: a headline, then two columns of the same baselines.
  {
    const float size = px(17);
    std::vector<std::string> words;
    for (int i = 0; i < 14; ++i) {
      std::string_view s = g.pick(kSentences);
      for (std::size_t at = 0; at < s.size();) {
        const std::size_t sp = std::min(s.find(' ', at), s.size());
        words.emplace_back(s.substr(at, sp - at));
        at = sp + 1;
      }
    }
    std::vector<std::string> lines(1);
    for (const std::string& w : words) {
      if (lines.back().size() + w.size() + 1 > 30) lines.emplace_back();
      lines.back() += (lines.back().empty() ? "" : " ") + w;
    }
    const std::size_t half = std::min<std::size_t>(lines.size() / 2, 11);
    const int col = static_cast<int>(30 * size * 0.55f) + 60;
    std::vector<TextRow> rows = {{30, static_cast<int>(2 * size), "City council approves new cycle lanes"}};
    std::string left, right;
    for (std::size_t i = 0; i < half; ++i) {
      const int y = static_cast<int>(4 * size + static_cast<float>(i) * 1.5f * size);
      rows.push_back({30, y, lines[i]});
      rows.push_back({30 + col, y, lines[half + i]});
      left += "\n" + lines[i];
      right += "\n" + lines[half + i];
    }
    Page p;
    p.name = "two-columns" + tag;
    p.kind = "two columns";
    p.truth = std::string("City council approves new cycle lanes") + left + right;
    p.image =
        render(rows, 30 + 2 * col, static_cast<int>(4 * size + static_cast<float>(half) * 1.5f * size), size, f.text());
    pages.push_back(std::move(p));
  }
  // Boxed forms, the second of them photographed too.
  pages.push_back(form_page(g, "form" + tag, "Application for a parking permit", px(18), f.text()));
  pages.push_back(form_page(g, "form-b" + tag, "Change of address", px(20), f.text()));
  // Receipts and invoices.
  pages.push_back(receipt_page("receipt" + tag, receipt_text(g), px(24), f.text()));
  pages.push_back(document_page("invoice" + tag, "invoices", invoice_text(g), 120, px(20), f.text()));
  // Photographed documents: a receipt, an invoice and a form on a table,
  // slanted, under falling light, a little blurred.
  pages.push_back(photographed(receipt_page("receipt" + tag, receipt_text(g), px(26), f.text()), seed, 0.02, 1));
  pages.push_back(photographed(receipt_page("receipt-b" + tag, receipt_text(g), px(22), f.text()), seed + 1, 0.035, 2));
  pages.push_back(photographed(document_page("invoice" + tag, "invoices", invoice_text(g), 120, px(20), f.text()),
                               seed + 2, 0.025, 1));
  pages.push_back(
      photographed(form_page(g, "form" + tag, "Request for a library card", px(20), f.text()), seed + 3, 0.03, 1));
  // Short signs in large type.
  {
    constexpr const char* kSigns[] = {"CAFE OPEN", "NO PARKING", "EXIT", "SALE 50% OFF",
                                      "PUSH",      "CLOSED",     "TAXI", "FIRE EXIT"};
    constexpr Rgb kPanels[] = {{170, 30, 40}, {20, 90, 160}, {30, 120, 60}, {60, 60, 66}};
    for (int i = 0; i < 2; ++i) {
      pages.push_back(sign_page("sign-" + std::to_string(i) + tag, g.pick(kSigns), px(static_cast<float>(56 + 20 * i)),
                                g.pick(kPanels), f.text()));
    }
  }
  // A dark terminal of fourteen lines in 22-pixel monospaced type.
  {
    std::string text = "$ ls -la ~/project";
    const char* files[] = {"Makefile", "README.md", "main.cc", "config.yaml", "notes.txt", "build.sh", "test_io.py"};
    for (int i = 0; i < 9; ++i) {
      text += "\n-rw-r--r-- 1 dev dev " + std::to_string(100 + g.below(9000)) + " Mar " +
              std::to_string(1 + g.below(28)) + " " + g.pick(files);
    }
    text += "\n$ git log --oneline -3\n" + g.chars("0123456789abcdef", 7) + " Fix the parser\n" +
            g.chars("0123456789abcdef", 7) + " Add tests\n$ make";
    pages.push_back(terminal_page("dark-terminal" + tag, "dark terminals", text, px(22), 912, f.mono()));
  }
  // Textures without text: the table alone.
  for (const auto& [w, h] : {std::pair{800u, 600u}, std::pair{1000u, 700u}}) {
    pruv::testing::PhotoLook look;
    look.seed = seed + w;
    Page p;
    p.name = "texture-" + std::to_string(w) + tag;
    p.kind = "textures";
    p.image = pruv::testing::table_texture(w, h, look);
    pages.push_back(std::move(p));
  }
  // Code.
  {
    const std::string n = std::to_string(2 + g.below(8));
    pages.push_back(document_page("code-python" + tag, "code",
                                  "def load_config(path, retries=" + n +
                                      "):\n    with open(path) as f:\n        data = json.load(f)\n"
                                      "    if not data.get(\"enabled\"):\n        return None\n"
                                      "    return Config(**data)",
                                  0, px(17), f.mono(), 760));
    pages.push_back(document_page("code-c" + tag, "code",
                                  "int count_lines(const char *s) {\n  int n = 0;\n  while (*s) {\n"
                                  "    if (*s++ == '\\n') n += " +
                                      n + ";\n  }\n  return n;\n}",
                                  0, px(17), f.mono(), 760));
  }
  // Noise: no text at all.
  for (const int side : {700, 2000}) {
    Page p;
    p.name = "noise-" + std::to_string(side) + tag;
    p.kind = "noise";
    p.image = pruv::image::Image::blank(static_cast<std::uint32_t>(side), static_cast<std::uint32_t>(side),
                                        pruv::image::PixelFormat::Rgb8);
    for (std::size_t i = 0; i < p.image.pixels8.size(); i += 3) {
      const auto v = static_cast<std::uint8_t>(g.rng() & 0xff);
      p.image.pixels8[i] = p.image.pixels8[i + 1] = p.image.pixels8[i + 2] = v;
    }
    pages.push_back(std::move(p));
  }
  return pages;
}

// The benchmark's pages (or, with `held_out`, pages of other text and type
// sizes); each kind but noise is also turned by 90, 180 and 270 degrees, and
// its second page by 180 and 90.
std::vector<Page> make_pages(bool held_out) {
  std::vector<Page> pages;
  if (!held_out && !g_unseen) {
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
    pages.push_back(document_page("notes-planning", "letters", R"(
Meeting notes: quarterly planning
1. Budget review moved to Thursday at 10:00.
2. The new onboarding guide is ready for comments.
3. Server migration starts on 3 June.
4. Each team lists its open risks before Friday.
Next meeting: 17 June, room B2.)",
                                  0, 16.0f, pruv::testing::kTextFont, 576));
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
    pages.push_back(document_page("pem-certificate", "code", R"(
-----BEGIN CERTIFICATE-----
MIIBszCCAVmgAwIBAgIUJ3Qx7cVnK2pQe8sYt0RwZL4bQmUwCgYIKoZIzj0EAwIw
LzELMAkGA1UEBhMCR0IxIDAeBgNVBAMMF2NvcnAtaW50ZXJuYWwtcm9vdC1jYTAe
Fw0yNDAxMTUwOTMwMDBaFw0yNjAxMTQwOTMwMDBaMC8xCzAJBgNVBAYTAkdCMSAw
HgYDVQQDDBdjb3JwLWludGVybmFsLXJvb3QtY2EwWTATBgcqhkjOPQIBBggqhkjO
-----END CERTIFICATE-----)"));
  }
  if (g_unseen) {
    for (Page& p : generated_pages(9001, 0, unseen_faces())) pages.push_back(std::move(p));
    for (Page& p : unseen_pages(9002, unseen_faces())) pages.push_back(std::move(p));
  } else {
    for (Page& p :
         generated_pages(held_out ? 7001 : 1, held_out ? 1 : 0, held_out ? held_out_faces() : benchmark_faces())) {
      pages.push_back(std::move(p));
    }
  }
  for (Page& p : pages) p.upright = p.image;
  // The first page of each kind turned each way, the second turned over
  // and onto its side; every form, sign and texture each way.
  std::map<std::string, int> seen;
  const std::size_t upright = pages.size();
  for (std::size_t i = 0; i < upright; ++i) {
    if (pages[i].kind == "noise") continue;
    const int n = seen[pages[i].kind]++;
    const bool every = pages[i].kind == "forms" || pages[i].kind == "signs" || pages[i].kind == "textures";
    if (n == 0 || every) {
      for (int degrees : {90, 180, 270}) pages.push_back(turned(pages[i], degrees));
    } else if (n == 1) {
      for (int degrees : {180, 90}) pages.push_back(turned(pages[i], degrees));
    }
  }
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
  return a.empty() ? 0.0 : static_cast<double>(pruv::bench::edit_distance(a, b)) / static_cast<double>(a.size());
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
    // One thread, as the fallback engine reads (OpenMP's teams busy-wait
    // on a loaded machine), and at most a minute per page (a page of noise
    // in one block takes the program many minutes).
    setenv("OMP_THREAD_LIMIT", "1", 1);
    alarm(60);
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
  std::size_t chars = 0;          // characters read, white space aside
  int pairs = 0, pairs_read = 0;  // lines of a label and an amount; those read on one line
  bool upright = true;            // the fallback engine read the page upright
  bool empty = false;             // a page with text read as none, or stopped at its time limit
};

// The error of the fallback engine's last reading, if any.
std::string g_glyphr_error;

// The lines of `truth` that end in an amount (digits, a point, two digits),
// and how many of them `got` has on one line, first word and amount together.
std::pair<int, int> label_amount_pairs(std::string_view truth, std::string_view got) {
  static const std::regex amount(R"((^|\s)(\d+\.\d\d)$)");
  const auto read = lines_of(got);
  int pairs = 0, found = 0;
  for (std::string_view line : lines_of(truth)) {
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_search(line.begin(), line.end(), m, amount)) continue;
    const std::string label(line.substr(0, line.find(' ')));
    if (label == m[2].str()) continue;
    ++pairs;
    const std::string value = m[2].str();
    found += std::ranges::any_of(read, [&](std::string_view l) {
      return l.find(label) != std::string_view::npos && l.find(value) != std::string_view::npos;
    });
  }
  return {pairs, found};
}

// side -> page -> measure
std::map<std::string, std::map<std::string, Measure>> g_results;
bool g_held_out = false;
bool g_ppocr = false;
// --texts DIR: where the fallback engine's reading of each page is written.
std::optional<fs::path> g_texts_dir;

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
    if (g_ppocr) {
      auto e = pruv::OcrEngine::load(dir.path());
      if (!e || e->model != "ppocrv6-mobile@small") {
        error = e ? "PP-OCR did not load" : e.error();
        return;
      }
      ppocr.emplace(std::move(*e));
    }
    auto g = pruv::FallbackOcrEngine::load(dir.path());
    if (!g) {
      error = g.error();
      return;
    }
    glyphr.emplace(std::move(*g));
    pages = make_pages(g_held_out);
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
Measure& measure(benchmark::State& state, const std::string& side, std::size_t page, Fn&& read) {
  static Measure skipped;
  Setup& s = setup();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return skipped;
  }
  const Page& p = s.pages[page];
  std::string text;
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = pruv::testing::processor_seconds();
  for (auto _ : state) {
    text = read(p);
    benchmark::DoNotOptimize(text);
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto n = static_cast<double>(state.iterations());
  Measure m{secs / n, (pruv::testing::processor_seconds() - cpu_start) / n, cer(p.truth, text)};
  m.chars = scalars(without_space(text)).size();
  std::tie(m.pairs, m.pairs_read) = label_amount_pairs(p.truth, text);
  m.empty = !p.truth.empty() && without_space(text).empty();
  state.counters["cer"] = m.cer;
  state.counters["chars"] = static_cast<double>(m.chars);
  state.counters["cpu_ms"] = 1000.0 * m.cpu_seconds_per_image;
  state.SetLabel(p.name);
  return g_results[side][p.name] = m;
}

void BM_PpOcr(benchmark::State& state, std::size_t page) {
  measure(state, "pruv PP-OCR", page, [](const Page& p) {
    auto r = setup().ppocr->recognize(p.image);
    return r ? r->text : std::string();
  });
}

// Whether the fallback engine prepares the page as it should be read: the
// pixels it reads are those of the upright page.
bool prepared_upright(const Page& p) {
  auto input = pruv::glyphr::make_input(p.image.pixels8, p.image.width, p.image.height);
  if (!input || !pruv::glyphr::prepare(setup().glyphr->engine, *input)) return false;
  return input->width == p.upright.width && input->height == p.upright.height && input->rgb == p.upright.pixels8;
}

void BM_Glyphr(benchmark::State& state, std::size_t page) {
  Measure& m = measure(state, "pruv glyphr", page, [](const Page& p) {
    auto r = setup().glyphr->recognize(p.image);
    g_glyphr_error = r ? std::string() : r.error();
    return r ? r->text : std::string();
  });
  if (!g_glyphr_error.empty()) state.SetLabel(setup().pages[page].name + ": " + g_glyphr_error);
  if (setup().error.empty()) m.upright = setup().pages[page].truth.empty() || prepared_upright(setup().pages[page]);
  if (g_texts_dir) {
    const Page& p = setup().pages[page];
    auto r = setup().glyphr->recognize(p.image);
    const std::string text = r ? r->text : "error: " + r.error();
    pruv::testing::write_file(*g_texts_dir / (p.name + ".txt"),
                              text + "\n-- upright " + (prepared_upright(p) ? "yes" : "no") + "\n");
  }
}

void BM_TesseractCliPsm3(benchmark::State& state, std::size_t page) {
  measure(state, "tesseract psm 3", page, [](const Page& p) { return tesseract_cli(p.png, "3"); });
}

void BM_TesseractCliPsm6(benchmark::State& state, std::size_t page) {
  measure(state, "tesseract psm 6", page, [](const Page& p) { return tesseract_cli(p.png, "6"); });
}

// Each page is read by every side before the next page, the sides in a
// rotating order, so that a change in the machine's load falls on all of them.
void register_pages() {
  using Fn = void (*)(benchmark::State&, std::size_t);
  std::vector<std::pair<const char*, Fn>> sides = {{"BM_Glyphr", BM_Glyphr},
                                                   {"BM_TesseractCliPsm3", BM_TesseractCliPsm3},
                                                   {"BM_TesseractCliPsm6", BM_TesseractCliPsm6}};
  if (g_ppocr) sides.emplace_back("BM_PpOcr", BM_PpOcr);
  const std::size_t n = make_pages(g_held_out).size();
  for (std::size_t page = 0; page < n; ++page) {
    for (std::size_t k = 0; k < sides.size(); ++k) {
      const auto& [name, fn] = sides[(page + k) % sides.size()];
      auto* b = benchmark::RegisterBenchmark((std::string(name) + "/" + std::to_string(page)).c_str(), fn, page);
      // Wall-clock time throughout: the command-line program runs in a child process.
      b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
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

void print_summary() {
  auto& g = g_results["pruv glyphr"];
  auto& p3 = g_results["tesseract psm 3"];
  auto& p6 = g_results["tesseract psm 6"];
  if (g.empty() || p3.empty() || p6.empty()) return;
  std::printf(
      "\nper page kind (%s pages): mean character error rate in reading order, mean wall time per page, label and\n"
      "amount on one line (receipt and invoice lines), pages the fallback engine read upright; `psm 3`/`psm 6`\n"
      "= `tesseract IMAGE stdout --psm N` (time includes starting the program). goal: CER <= 1.5 x the better\n"
      "CLI run + 0.01. Noise, textures: characters read instead of CER. cpu: processor time per page, engine and psm "
      "6.\n"
      "empty: pages with text that the engine read as none or stopped at its time limit.\n",
      g_unseen     ? "unseen"
      : g_held_out ? "held-out"
                   : "benchmark");
  std::printf("%-24s %5s %7s %7s %7s %5s %8s %8s %8s %7s %7s %7s %15s %8s %5s\n", "kind", "pages", "glyphr", "psm 3",
              "psm 6", "goal", "ms", "ms psm3", "ms psm6", "time/p6", "cpu", "cpu p6", "pairs g/3/6 %", "upright",
              "empty");
  std::vector<std::string> kinds;
  for (const Page& p : setup().pages) {
    if (std::ranges::find(kinds, p.kind) == kinds.end()) kinds.push_back(p.kind);
  }
  double all_t = 0, all_t6 = 0, all_cpu = 0, all_cpu6 = 0;
  int all_n = 0, misses = 0;
  for (const std::string& kind : kinds) {
    Measure sum[3];
    int n = 0, upright = 0, empty = 0;
    bool noise = true;
    for (const Page& p : setup().pages) {
      if (p.kind != kind || !g.contains(p.name) || !p3.contains(p.name) || !p6.contains(p.name)) continue;
      const Measure* ms[3] = {&g[p.name], &p3[p.name], &p6[p.name]};
      for (int k = 0; k < 3; ++k) {
        sum[k].cer += ms[k]->cer;
        sum[k].seconds_per_image += ms[k]->seconds_per_image;
        sum[k].cpu_seconds_per_image += ms[k]->cpu_seconds_per_image;
        sum[k].chars += ms[k]->chars;
        sum[k].pairs += ms[k]->pairs;
        sum[k].pairs_read += ms[k]->pairs_read;
      }
      upright += ms[0]->upright;
      empty += ms[0]->empty;
      noise = noise && p.truth.empty();
      ++n;
    }
    if (n == 0) continue;
    double v[3];
    for (int k = 0; k < 3; ++k) v[k] = noise ? static_cast<double>(sum[k].chars) / n : sum[k].cer / n;
    const bool ok = noise ? v[0] <= 1.5 * std::min(v[1], v[2]) + 10 : v[0] <= 1.5 * std::min(v[1], v[2]) + 0.01;
    misses += !ok;
    char pairs[32] = "";
    if (sum[0].pairs > 0) {
      std::snprintf(pairs, sizeof pairs, "%d/%d/%d", 100 * sum[0].pairs_read / sum[0].pairs,
                    100 * sum[1].pairs_read / sum[1].pairs, 100 * sum[2].pairs_read / sum[2].pairs);
    }
    std::printf(noise ? "%-24s %5d %7.0f %7.0f %7.0f %5s %8.0f %8.0f %8.0f %7.2f %7.0f %7.0f %15s %5d/%-2d %5d\n"
                      : "%-24s %5d %7.3f %7.3f %7.3f %5s %8.0f %8.0f %8.0f %7.2f %7.0f %7.0f %15s %5d/%-2d %5d\n",
                kind.c_str(), n, v[0], v[1], v[2], ok ? "ok" : "MISS", 1000 * sum[0].seconds_per_image / n,
                1000 * sum[1].seconds_per_image / n, 1000 * sum[2].seconds_per_image / n,
                sum[0].seconds_per_image / sum[2].seconds_per_image, 1000 * sum[0].cpu_seconds_per_image / n,
                1000 * sum[2].cpu_seconds_per_image / n, pairs, upright, n, empty);
    all_t += sum[0].seconds_per_image;
    all_t6 += sum[2].seconds_per_image;
    all_cpu += sum[0].cpu_seconds_per_image;
    all_cpu6 += sum[2].cpu_seconds_per_image;
    all_n += n;
  }
  std::printf(
      "all %d pages: %.0f ms per page (psm 6 %.0f ms), cpu %.0f ms (psm 6 %.0f ms, ratio %.2f); kinds off "
      "the goal: %d\n",
      all_n, 1000 * all_t / all_n, 1000 * all_t6 / all_n, 1000 * all_cpu / all_n, 1000 * all_cpu6 / all_n,
      all_cpu / all_cpu6, misses);
}

// --dump DIR: writes each page (PNG) and its text, and exits.
int dump(const fs::path& dir) {
  fs::create_directories(dir);
  for (const Page& p : make_pages(g_held_out)) {
    pruv::testing::write_file(dir / (p.name + ".png"), pruv::testing::png_bytes(p.image));
    pruv::testing::write_file(dir / (p.name + ".txt"), p.truth + "\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // --large: the fallback engine on large pages of small words instead (minutes).
  // --held-out: pages of other text and type sizes than the benchmark's.
  // --ppocr: PP-OCR reads the pages too.  --dump DIR: write the pages and stop.
  // --texts DIR: write the fallback engine's reading of each page.
  bool large = false;
  std::optional<fs::path> dump_dir;
  for (int i = 1; i < argc;) {
    const std::string_view a = argv[i];
    int used = 1;
    if (a == "--large") {
      large = true;
    } else if (a == "--held-out") {
      g_held_out = true;
    } else if (a == "--unseen") {
      g_unseen = true;
    } else if (a == "--ppocr") {
      g_ppocr = true;
    } else if (a == "--dump" && i + 1 < argc) {
      dump_dir = argv[i + 1];
      used = 2;
    } else if (a == "--texts" && i + 1 < argc) {
      g_texts_dir = argv[i + 1];
      fs::create_directories(*g_texts_dir);
      used = 2;
    } else {
      ++i;
      continue;
    }
    std::copy(argv + i + used, argv + argc + 1, argv + i);
    argc -= used;
  }
  if (dump_dir) return dump(*dump_dir);
  if (large) {
    register_large_pages();
  } else {
    register_pages();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!large) print_summary();
  return 0;
}
