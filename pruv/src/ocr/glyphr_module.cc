// The fallback OCR engine's module: layout analysis and recognition through
// libtesseract (5.x).  Tesseract gets a file reader that refuses every name,
// so it never opens a file itself, and its debug output goes to /dev/null,
// so it never writes to standard error.
#include "ocr/glyphr_module.h"

#include <leptonica/allheaders.h>
#include <malloc.h>
#include <omp.h>
#include <sys/mman.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/pageiterator.h>
#include <tesseract/resultiterator.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lazy_load.h"

namespace {

// Thresholding: Tesseract's global Otsu threshold, or Sauvola's local one.
enum Threshold { kOtsu = 0, kSauvola = 2 };

// How the recogniser was last handed the engine's page: thresholded so, laid
// out in this mode, on the band of `band` rows through its middle (the page's
// height: all of it).
struct PageLoad {
  Threshold threshold = kOtsu;
  tesseract::PageSegMode mode = tesseract::PSM_SINGLE_BLOCK;
  int band = 0;
};

// A whole page turned, as a band of it was read (see band_reading()).
struct TurnedPage;

struct Engine {
  // The detection model: page orientation.  Started on the first page that
  // needs it (one that does not read well as it stands): its start takes
  // longer than the reading of most pages.
  tesseract::TessBaseAPI osd;
  const char* detection = nullptr;
  std::size_t detection_size = 0;
  bool osd_tried = false, osd_started = false;
  // The recognition model: the page's layout and lines, and the bands that
  // decide its turn, after which it is handed the page again as `loaded`.
  tesseract::TessBaseAPI rec;
  // Layout analysis alone, without a model (which only reads: it lays a
  // page out as `rec` does), for the trial layouts that only decide how
  // `rec` reads the page.  Started with the engine: a page's reading, in
  // a copy of the process, finds it started.
  tesseract::TessBaseAPI layout;
  // The page of set_page(), as given and as the library's image (made once
  // for every trial of the page, then the recogniser's own copy of it, see
  // share_library_page()); whether it is of one colour throughout;
  // whether `rec` already holds the layout of the way it is set to read the
  // page, and its reading.  `width` and `height` are those of `pix`, which
  // is the page enlarged `enlarged` times where its type is too small to
  // read as it stands (see enlarge_small_type()); `small_type`: the block
  // layout of the page as given shows type that small.
  const std::uint8_t* rgb = nullptr;
  int width = 0, height = 0;
  std::unique_ptr<Pix, void (*)(Pix*)> pix{nullptr, [](Pix* p) { pixDestroy(&p); }};
  int enlarged = 1;
  bool small_type = false;
  bool blank = false;
  PageLoad loaded;
  bool laid_out = false;
  bool recognized = false;
  // orientation() found the page upright and set it as set_page() would.
  bool prepared = false;
  // The least processor time a trial of the page gets: the whole of the
  // trials' budget where the caller set it itself (see trial_limit_ns()).
  std::int64_t trial_floor_ns = 0;
  // The recogniser holds a band of the page turned (see band_reading()) in
  // place of the page, which is handed back before it is read again.
  bool band_held = false;
  // That band where it was the whole page turned and read in full, and
  // whether the page set since is that page (see adopt_turned_page()).
  std::shared_ptr<TurnedPage> turned;
  bool turned_adopted = false;
};

// How many times engines of this process have started a recogniser over the
// recognition model.
std::atomic<std::uint64_t> g_recognizer_starts{0};

std::uint64_t recognizer_starts() { return g_recognizer_starts.load(); }

// Tesseract asks its file reader for whatever memory did not provide: refuse
// every name so that it never reads another file.
bool refuse_files(const char*, std::vector<char>*) { return false; }

void quiet(tesseract::TessBaseAPI& api) { api.SetVariable("debug_file", "/dev/null"); }

// Starts `api` on one model's bytes: the orientation data (Tesseract's
// legacy classifier) or the English LSTM network; false when refused.
bool init(tesseract::TessBaseAPI& api, const char* model, std::size_t size, bool detection) {
  quiet(api);
  if (detection) {
    if (api.Init(model, static_cast<int>(size), "osd", tesseract::OEM_TESSERACT_ONLY, nullptr, 0, nullptr, nullptr,
                 false, refuse_files) != 0) {
      return false;
    }
    api.SetPageSegMode(tesseract::PSM_OSD_ONLY);
    return true;
  }
  if (api.Init(model, static_cast<int>(size), "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, nullptr, nullptr, false,
               refuse_files) != 0) {
    return false;
  }
  g_recognizer_starts.fetch_add(1);
  // One block of text lines, read top to bottom: keeps a receipt's label and
  // its price, and an invoice's amount, on one line where automatic layout
  // analysis splits the columns.
  api.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
  // Paragraphs are found from the layout before recognition: found from the
  // recognised text afterwards, their search takes longer than the reading
  // itself on a page of many lines, and no deadline reaches it.
  api.SetVariable("paragraph_text_based", "0");
  return true;
}

// Blocks of the allocator up to this size come from the heap, and freed
// memory up to this much stays there for the next allocation.  By default
// every block of a few MiB is a mapping of its own, returned when freed: the
// library's start copies the recognition data (4 MiB) and its dictionaries
// through such blocks, and each page image, its grey and binary copies and
// the thresholds' work images take fresh ones.  Every page of a fresh mapping
// is a fault when first written, in the engine's process and in each page's
// child alike; kept, freed memory serves the next block without one.  A page
// image of the largest page the engine reads (16 MP, 32 bits a pixel) fits.
constexpr int kHeapBlockLimit = 72 << 20;
constexpr int kKeptFreeMemory = 2 * kHeapBlockLimit;

void keep_freed_memory() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, kHeapBlockLimit);
  mallopt(M_TRIM_THRESHOLD, kKeptFreeMemory);
#endif
}

// The heap grows by this much, untouched, when the module is opened, and
// keeps it (see keep_freed_memory()): the engine's models, its start and
// its pages' images take tens of MiB.
constexpr std::size_t kHugePageHeap = std::size_t{64} << 20;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// Has the kernel back that part of the heap with huge pages where it can:
// each page of memory first written is a fault, in the engine's process and
// in each page's child alike (the library's start writes its own copy of
// the recognition data and the network, a page its image, its grey and
// binary copies and the thresholds' work images), and one huge page is one
// fault in place of 512.  Memory the process has written before stays as
// it is.
void huge_pages_for_heap() {
#ifdef __GLIBC__
  const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
  void* block = std::malloc(kHugePageHeap);
  const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
  std::free(block);
  // Served by a mapping of its own, or the heap could not grow: nothing to ask for.
  if (!block || before == static_cast<std::uintptr_t>(-1) || after <= before) return;
  const std::uintptr_t from = (before + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t to = after & ~(kHugePage - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

void process_settings() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Leptonica, under Tesseract, writes its warnings to standard error unless told not to.
    setMsgSeverity(L_SEVERITY_NONE);
    // Tesseract's OpenMP teams busy-wait; on a machine whose cores are taken
    // that made one page take seconds instead of a fifth of one (see
    // bench/ocr_bench.cc).  No other part of pruv uses OpenMP: its parallel
    // regions run on the calling thread alone.
    omp_set_max_active_levels(0);
    keep_freed_memory();
    huge_pages_for_heap();
  });
}

// Made when the module is opened, before the engine's models are read.
[[maybe_unused]] const bool g_process_settings = (process_settings(), true);

// How many times engines of this process have started the orientation data.
std::atomic<std::uint64_t> g_orientation_starts{0};

std::uint64_t orientation_starts() { return g_orientation_starts.load(); }

// How many times engines of this process have laid out a page or a band of
// one (thresholded it and found its blocks, lines and words).
std::atomic<std::uint64_t> g_layouts{0};

std::uint64_t layouts() { return g_layouts.load(); }

// How many times engines of this process have recognised a page or a band
// of one.
std::atomic<std::uint64_t> g_readings{0};

std::uint64_t readings() { return g_readings.load(); }

// Recognises what `api` holds, as far as `monitor` lets it: 0 when done.
int recognize(tesseract::TessBaseAPI& api, tesseract::ETEXT_DESC* monitor) {
  g_readings.fetch_add(1);
  return api.Recognize(monitor);
}

// Starts the engine's orientation data once: false when it is refused.
bool start_orientation(Engine& e) {
  if (!e.osd_tried) {
    e.osd_tried = true;
    e.osd_started = init(e.osd, e.detection, e.detection_size, true);
    if (e.osd_started) g_orientation_starts.fetch_add(1);
  }
  return e.osd_started;
}

// Starts the engine's orientation data now over `detection`, the same
// model's bytes: they replace the engine's where it starts.
int start_orientation_over(void* engine, const char* detection, std::size_t detection_size) {
  Engine& e = *static_cast<Engine*>(engine);
  if (e.osd_started) return 1;
  return pruv::platform::catch_all(0, [&] {
    if (!init(e.osd, detection, detection_size, true)) return 0;
    e.detection = detection;
    e.detection_size = detection_size;
    e.osd_tried = e.osd_started = true;
    g_orientation_starts.fetch_add(1);
    return 1;
  });
}

int orientation_started(void* engine) { return static_cast<Engine*>(engine)->osd_started ? 1 : 0; }

void* create(const char* detection, std::size_t detection_size, const char* recognition, std::size_t recognition_size,
             char* error, std::size_t error_size) {
  process_settings();
  try {
    auto e = std::make_unique<Engine>();
    e->detection = detection;
    e->detection_size = detection_size;
    if (!init(e->rec, recognition, recognition_size, false)) {
      std::snprintf(error, error_size, "the text-recognition model was rejected");
      return nullptr;
    }
    e->layout.InitForAnalysePage();
    quiet(e->layout);
    return e.release();
  } catch (...) {
    std::snprintf(error, error_size, "out of memory");
    return nullptr;
  }
}

int load_check(const char* model, std::size_t size, int detection) {
  process_settings();
  return pruv::platform::catch_all(0, [&] {
    tesseract::TessBaseAPI api;
    return init(api, model, size, detection != 0) ? 1 : 0;
  });
}

void destroy(void* engine) { delete static_cast<Engine*>(engine); }

// The processor time of the calling thread, in nanoseconds.
std::int64_t thread_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// The recogniser's stop request: once the caller's clock has passed the deadline.
struct Deadline {
  std::int64_t ns;
  std::int64_t (*clock)();
  bool reached = false;
};

bool past_deadline(void* deadline, int /*words*/) {
  auto& d = *static_cast<Deadline*>(deadline);
  d.reached = d.reached || d.clock() > d.ns;
  return d.reached;
}

// The engine's page as a 32-bit image (each pixel as composeRGBPixel()
// makes it).
Pix* page_pix(const Engine& e) {
  Pix* page = pixCreate(e.width, e.height, 32);
  if (!page) return nullptr;
  l_uint32* data = pixGetData(page);
  const int wpl = pixGetWpl(page);
  for (int y = 0; y < e.height; ++y) {
    const std::uint8_t* row = e.rgb + static_cast<std::size_t>(y) * e.width * 3;
    l_uint32* out = data + static_cast<std::ptrdiff_t>(y) * wpl;
    for (int x = 0; x < e.width; ++x) {
      out[x] = static_cast<l_uint32>(row[3 * x]) << L_RED_SHIFT |
               static_cast<l_uint32>(row[3 * x + 1]) << L_GREEN_SHIFT |
               static_cast<l_uint32>(row[3 * x + 2]) << L_BLUE_SHIFT;
    }
  }
  return page;
}

// Whether every pixel of the engine's page has the same colour: no
// threshold finds ink on it, and no layout a word.
bool one_colour(const Engine& e) {
  const std::size_t row = static_cast<std::size_t>(e.width) * 3;
  for (std::size_t x = 3; x < row; x += 3) {
    if (std::memcmp(e.rgb + x, e.rgb, 3) != 0) return false;
  }
  for (int y = 1; y < e.height; ++y) {
    if (std::memcmp(e.rgb + static_cast<std::size_t>(y) * row, e.rgb, row) != 0) return false;
  }
  return true;
}

// Makes `rgb` the engine's page.
void set_pixels(Engine& e, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height) {
  e.rgb = rgb;
  e.width = static_cast<int>(width);
  e.height = static_cast<int>(height);
  e.pix.reset(page_pix(e));
  e.enlarged = 1;
  e.small_type = false;
  e.blank = one_colour(e);
  e.laid_out = false;
  e.recognized = false;
  e.turned_adopted = false;
}

// The recogniser keeps a copy of its own of every image it is handed: the
// page's trials read that copy from here on, and the engine's own image is
// freed, so that the page is held once, not twice (each page of memory
// first written costs a fault).
void share_library_page(Engine& e) {
  Pix* held = e.rec.GetInputImage();
  if (held && held != e.pix.get()) e.pix.reset(pixClone(held));
}

// Hands the engine's page to the recogniser, thresholded and segmented as
// given: any earlier layout and reading is dropped.
void load(Engine& e, Threshold threshold, tesseract::PageSegMode mode) {
  e.rec.SetVariable("thresholding_method", threshold == kSauvola ? "2" : "0");
  e.rec.SetPageSegMode(mode);
  if (e.pix) {
    e.rec.SetImage(e.pix.get());
    share_library_page(e);
  } else {
    e.rec.SetImage(e.rgb, e.width, e.height, 3, 3 * e.width);
  }
  e.loaded = PageLoad{threshold, mode, e.height};
  e.laid_out = false;
  e.recognized = false;
  e.band_held = false;
  e.turned.reset();
}

void trial(Engine& e, Threshold threshold, tesseract::PageSegMode mode, int band);

// Hands the recogniser the engine's page again, as it was last handed it,
// where it holds a band of it turned instead.
void page_back(Engine& e) {
  if (e.band_held) trial(e, e.loaded.threshold, e.loaded.mode, e.loaded.band);
}

// Below this mean word confidence a reading is of specks, not text.
constexpr double kMinTextConfidence = 60.0;

// A reading's worth: the characters of its words weighted by the library's
// confidence in each word (0-100), how many characters it read, and how
// many of them stand in words of two or more characters read with at least
// kMinTextConfidence: text read, which specks, a texture or text turned
// over do not give (they read as lone marks, or as words of low confidence).
// Characters are counted as decoded: a speck read as a curly quote is one.
// `runs`: words that are runs of glyphs (see glyph_run()), which a random
// value gives at any confidence and specks do not.
struct Reading {
  double confident = 0;  // sum of confidence x characters
  std::size_t chars = 0;
  std::size_t text = 0;   // characters of words read as text
  std::size_t runs = 0;   // words that are runs of glyphs
  std::size_t known = 0;  // characters of words found in the recognition data's word list (see known_word())
  bool complete = false;  // false: stopped at its time limit
  double mean() const { return chars ? confident / static_cast<double>(chars) : 0.0; }
};

// The characters of UTF-8 `s`: its bytes that start one.
std::size_t characters(std::string_view s) {
  return static_cast<std::size_t>(std::ranges::count_if(s, [](char c) { return (c & 0xC0) != 0x80; }));
}

// A run of glyphs: at least this many characters, this many of them letters
// and digits, of one height and on one baseline.
constexpr std::size_t kMinRunGlyphs = 8;
constexpr std::size_t kMinRunAlnum = 6;
// Letters and digits at least this tall, in pixels of the page read.
constexpr int kMinGlyphHeight = 6;

// Whether the word at `word` is a run of glyphs of one line of type: a
// value (a key, a serial number, a random token) that the recogniser reads
// with little confidence, since its letters make no word it knows, but
// that specks, a texture's grain and noise do not give.  Its characters are
// those of such values (letters, digits and "_-./+=:", one in eight
// allowed otherwise, for a misread letter); its letters and digits are of
// about one height (lower-case letters between capitals and digits) and
// stand on one baseline (but for descenders), where specks read as letters
// are marks of any size at any height.
bool glyph_run(const tesseract::LTRResultIterator& word) {
  struct Glyph {
    int height, bottom;
  };
  std::vector<Glyph> glyphs;  // letters and digits
  std::size_t symbols = 0, foreign = 0;
  tesseract::LTRResultIterator it(word);
  do {
    std::unique_ptr<char[]> text(it.GetUTF8Text(tesseract::RIL_SYMBOL));
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!text || !it.BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom)) return false;
    ++symbols;
    const std::string_view c(text.get());
    if (c.size() == 1 && std::isalnum(static_cast<unsigned char>(c[0]))) {
      glyphs.push_back({bottom - top, bottom});
    } else if (c.size() != 1 || std::string_view("_-./+=:").find(c[0]) == std::string_view::npos) {
      ++foreign;
    }
  } while (!it.IsAtFinalElement(tesseract::RIL_WORD, tesseract::RIL_SYMBOL) && it.Next(tesseract::RIL_SYMBOL));
  if (symbols < kMinRunGlyphs || glyphs.size() < kMinRunAlnum || foreign * 8 > symbols) return false;
  auto median = [&](auto key) {
    std::vector<int> v;
    for (const Glyph& g : glyphs) v.push_back(key(g));
    std::ranges::nth_element(v, v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2));
    return v[v.size() / 2];
  };
  const int height = median([](const Glyph& g) { return g.height; });
  const int baseline = median([](const Glyph& g) { return g.bottom; });
  if (height < kMinGlyphHeight) return false;
  const std::size_t sized = static_cast<std::size_t>(std::ranges::count_if(
      glyphs, [&](const Glyph& g) { return g.height * 10 >= height * 6 && g.height * 10 <= height * 16; }));
  const std::size_t level = static_cast<std::size_t>(std::ranges::count_if(
      glyphs, [&](const Glyph& g) { return std::abs(g.bottom - baseline) * 10 <= std::max(20, height * 4); }));
  return sized * 4 >= glyphs.size() * 3 && level * 10 >= glyphs.size() * 7;
}

// Recognises the page `api` holds until `deadline`, and rates the reading;
// a page past its deadline is not read.
// A word of at least this many letters, read with at least this confidence,
// that the recognition data's own word list holds, is a word of the page
// read upright: read upside down or on its side, a page's marks make words
// of that list only by chance, and short ones ("omar", "Wang", "pry" on
// invoices turned over), as specks do ("wee", "opal", read with less).
// Words one letter shorter count where read as surely as only words read
// upright are ("TAXI" upright 72-84, "IXVL" turned over 65-71; words
// read from invoices turned over "omar" 60, "DION" 56).
constexpr std::size_t kMinKnownLetters = 5;
constexpr double kMinKnownConfidence = 50.0;
constexpr double kMinShortKnownConfidence = 65.0;

bool known_word(const tesseract::LTRResultIterator& it, std::string_view text, double confidence) {
  if (text.size() + 1 < kMinKnownLetters || confidence < kMinKnownConfidence) return false;
  if (text.size() < kMinKnownLetters && confidence < kMinShortKnownConfidence) return false;
  if (!std::ranges::all_of(text, [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; })) return false;
  return it.WordIsFromDictionary();
}

// Rates the reading `api` holds.
Reading rate(tesseract::TessBaseAPI& api) {
  Reading r;
  r.complete = true;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return r;
  // Words in layout order, without the reading-order iterator's steps,
  // which take seconds on a page of many lines (see lines()).
  do {
    std::unique_ptr<char[]> word(it->LTRResultIterator::GetUTF8Text(tesseract::RIL_WORD));
    if (!word) continue;
    const std::size_t n = characters(word.get());
    const double confidence = it->LTRResultIterator::Confidence(tesseract::RIL_WORD);
    r.confident += confidence * static_cast<double>(n);
    r.chars += n;
    if (n >= 2 && confidence >= kMinTextConfidence) r.text += n;
    if (n >= kMinRunGlyphs && glyph_run(*it)) ++r.runs;
    if (known_word(*it, word.get(), confidence)) r.known += n;
  } while (it->PageIterator::Next(tesseract::RIL_WORD));
  return r;
}

Reading read(tesseract::TessBaseAPI& api, Deadline deadline) {
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = past_deadline;
  monitor.cancel_this = &deadline;
  if (past_deadline(&deadline, 0) || recognize(api, &monitor) != 0 || deadline.reached) return {};
  return rate(api);
}

// Counts the layout that `rec` makes of its page unless it already holds one.
void count_layout(const Engine& e) {
  if (!e.laid_out) g_layouts.fetch_add(1);
}

// Recognises what load() handed over, until `deadline`, and rates the reading.
Reading read(Engine& e, Deadline deadline) {
  page_back(e);
  if (!past_deadline(&deadline, 0)) count_layout(e);
  const Reading r = read(e.rec, deadline);
  // A reading stopped at its deadline is laid out again when next asked for.
  e.laid_out = e.recognized = r.complete;
  return r;
}

// The same for at most `limit_ns` of the thread's processor time.
Reading read(Engine& e, std::int64_t limit_ns) { return read(e, Deadline{thread_ns() + limit_ns, thread_ns}); }

// A reading that only decides between two ways of reading the page gets a
// bounded share of processor time: a base plus a share per megapixel, or
// the engine's floor where that is more.
std::int64_t trial_limit_ns(const Engine& e, int width, int height) {
  const double megapixels = static_cast<double>(width) * height / 1e6;
  return std::max(e.trial_floor_ns, 1'000'000'000 + static_cast<std::int64_t>(megapixels * 1.5e9));
}

// Pages narrower than this in either direction are thresholded globally
// alone: the local threshold's window does not fit the narrowest ones (the
// library then fails the page and leaks its grey copy).
constexpr std::uint32_t kMinLocalThresholdSide = 32;

// A layout's words, and whether it has text columns side by side.
struct Layout {
  std::size_t words = 0;  // in blocks of text
  bool columns = false;
  double picture = 0;  // the share of the page in blocks that are not text
  // The words' boxes: the sums of their widths and of their heights.
  double word_width = 0, word_height = 0;
};

// Blocks of a layout that are columns of text: at least this share of the
// page wide and this many lines each, side by side.  A receipt's prices or
// an invoice's amounts make a narrow block beside their labels, which is
// read line by line across the page.
constexpr double kMinColumnShare = 0.25;
constexpr int kMinColumnLines = 3;

// The layout `api` makes of its page, of `area` pixels; `width`: the page's.
Layout analyse(tesseract::TessBaseAPI& api, int width, double area) {
  g_layouts.fetch_add(1);
  Layout out;
  std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
  if (!it) return out;
  struct Block {
    int left, top, right, bottom, lines;
  };
  std::vector<Block> blocks;
  do {
    if (it->IsAtBeginningOf(tesseract::RIL_BLOCK)) {
      Block b{};
      const bool boxed = it->BoundingBox(tesseract::RIL_BLOCK, &b.left, &b.top, &b.right, &b.bottom);
      if (boxed && PTIsTextType(it->BlockType())) {
        blocks.push_back(b);
      } else {
        if (boxed) out.picture += static_cast<double>(b.right - b.left) * (b.bottom - b.top);
        blocks.push_back({0, 0, 0, 0, -1 << 20});  // not text
      }
    }
    if (blocks.back().lines < 0) continue;
    if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) ++blocks.back().lines;
    ++out.words;
    int left = 0, top = 0, right = 0, bottom = 0;
    if (it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) {
      out.word_width += right - left;
      out.word_height += bottom - top;
    }
  } while (it->Next(tesseract::RIL_WORD));
  out.picture /= area;
  const double min_width = kMinColumnShare * width;
  for (const Block& a : blocks) {
    for (const Block& b : blocks) {
      if (a.lines < kMinColumnLines || b.lines < kMinColumnLines || a.right > b.left) continue;
      if (a.right - a.left < min_width || b.right - b.left < min_width) continue;
      const int overlap = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
      if (overlap > std::min(a.bottom - a.top, b.bottom - b.top) / 2) out.columns = true;
    }
  }
  return out;
}

// Pages larger than this are judged on a band of this many pixels.
constexpr double kDecisionPixels = 2e6;

// A page that is mostly blocks other than text: a picture.
constexpr double kMinPictureShare = 0.5;
// A picture whose text blocks hold at least this many words is a
// photographed document (a receipt or a form on a table), not noise.
constexpr std::size_t kMinPhotoWords = 8;
// More words than this beyond three times the block layout's: specks.
constexpr std::size_t kSpeckWords = 60;

// Whether `more` words are clearly more than `fewer`.
bool clearly_more(std::size_t more, std::size_t fewer) { return more * 5 >= fewer * 6 + 15; }

// A layout of at least this many words tells which way its lines run.
constexpr std::size_t kMinRunWords = 3;

// What setting a page found.
struct Setting {
  bool text = false;        // read as text: neither a picture nor specks, nor too narrow
  bool lines_down = false;  // its lines run down the page: it lies on its side
  bool picture = false;     // a picture without text as it stands (see lay_out())
  Reading reading;          // the recogniser's reading of it, where it already read it
  // Until settled: the threshold is still to be chosen (see settle()) for
  // the layout `mode`, in which the global threshold found `otsu_words`
  // words on the page or on the band of `band` rows through its middle.
  bool settled = true;
  tesseract::PageSegMode mode = tesseract::PSM_SINGLE_BLOCK;
  std::size_t otsu_words = 0;
  int band = 0;
};

// The layout of `image` (or of the rectangle `band` rows high through its
// middle, its full width) with the threshold and mode given, made by the
// layout analysis alone.
Layout analyse_alone(Engine& e, Pix* image, int band, Threshold threshold, tesseract::PageSegMode mode) {
  tesseract::TessBaseAPI& api = e.layout;
  api.SetVariable("thresholding_method", threshold == kSauvola ? "2" : "0");
  api.SetPageSegMode(mode);
  api.SetImage(image);
  const int height = static_cast<int>(pixGetHeight(image));
  if (band < height) api.SetRectangle(0, (height - band) / 2, static_cast<int>(pixGetWidth(image)), band);
  const int width = static_cast<int>(pixGetWidth(image));
  const Layout out = analyse(api, width, static_cast<double>(width) * std::min(band, height));
  api.Clear();
  return out;
}

// A word of a layout as words() gives it: its box, in the page's own
// pixels, its orientation and its text line.
struct WordBox {
  int left = 0, top = 0, right = 0, bottom = 0, orientation = 0;
  std::uint32_t line = 0;
};

// The words of the layout that `it` walks, in layout order; the boxes of a
// page enlarged `enlarged` times back in the page's own pixels.
std::vector<WordBox> layout_words(tesseract::PageIterator& it, int enlarged) {
  std::vector<WordBox> out;
  const int n = enlarged;
  std::uint32_t line = 0;
  bool first = true;
  do {
    if (it.PageIterator::IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
      if (!first) ++line;
      first = false;
    }
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it.BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
    tesseract::Orientation orientation = tesseract::ORIENTATION_PAGE_UP;
    tesseract::WritingDirection direction;
    tesseract::TextlineOrder order;
    float deskew = 0;
    it.Orientation(&orientation, &direction, &order, &deskew);
    out.push_back({left / n, top / n, (right + n - 1) / n, (bottom + n - 1) / n, static_cast<int>(orientation), line});
  } while (it.PageIterator::Next(tesseract::RIL_WORD));
  return out;
}

// A whole page turned, laid out by the recogniser as lay_out() first lays
// out a page (one block of lines, thresholded globally) and then read in
// full: its layout and its words.
struct TurnedPage {
  Layout layout;
  std::vector<WordBox> words;
};

// Whether the recogniser already holds the engine's page loaded as given,
// laid out and read (a turned band that was the whole page, see
// adopt_turned_page()): then it keeps it as the page's.
bool keeps_turned_page(Engine& e, Threshold threshold, tesseract::PageSegMode mode, int band) {
  if (!e.turned || !e.turned_adopted || threshold != kOtsu || mode != tesseract::PSM_SINGLE_BLOCK || band != e.height ||
      e.enlarged != 1) {
    return false;
  }
  e.loaded = PageLoad{threshold, mode, band};
  e.band_held = false;
  share_library_page(e);
  e.laid_out = e.recognized = true;
  return true;
}

// The layout of the engine's page as one block of lines, of `area` pixels,
// which the recogniser holds thresholded globally: made now, or the one
// made of the turned band that was the page.
Layout single_block_layout(Engine& e, double area) {
  if (e.turned && e.turned_adopted) return e.turned->layout;
  return analyse(e.rec, e.width, area);
}

// Hands the recogniser the engine's page thresholded by `threshold` in
// `mode`, on the band of `band` rows through its middle where that is less
// than the page.
void trial(Engine& e, Threshold threshold, tesseract::PageSegMode mode, int band) {
  if (keeps_turned_page(e, threshold, mode, band)) return;
  load(e, threshold, mode);
  if (band < e.height) e.rec.SetRectangle(0, (e.height - band) / 2, e.width, band);
  e.loaded.band = band;
}

// Hands the recogniser the global threshold in the setting's mode, keeping
// the image or the layout it already made of the whole page (the trials of
// a large page see a band of it).
void global_threshold(Engine& e, const Setting& setting) {
  page_back(e);
  if (setting.band < e.height || (e.laid_out && setting.mode != tesseract::PSM_SINGLE_BLOCK)) {
    load(e, kOtsu, setting.mode);
  } else {
    e.rec.SetPageSegMode(setting.mode);
    e.loaded.mode = setting.mode;
  }
}

// Type whose words' boxes are on average less tall than this (their
// shorter side: a page on its side has tall words) is small type, which
// is read enlarged kEnlargement times where it reads as no text as it
// stands (see orientation()).  The recogniser is made for type of about
// twice that size: at 11 to 13 px (boxes of 7 to 9 px) it often misreads
// most characters of a line of code and trusts no word of it; enlarged,
// the same lines read almost without fault.  Small type that reads well
// as it stands is read so: enlarged, it reads a little differently, and
// takes longer.
constexpr double kMinTypeSize = 10.0;
constexpr int kEnlargement = 2;
// A page is enlarged only while the enlarged page stays within this many
// pixels: its reading's time budget is that of the page as given.
constexpr double kMaxEnlargedPixels = 1e6;

// Whether the block layout `blocks` of a page of `width` x `height` pixels,
// as given, shows type small enough to read enlarged.
bool small_type(const Layout& blocks, int width, int height) {
  if (blocks.words == 0) return false;
  const double size = std::min(blocks.word_width, blocks.word_height) / static_cast<double>(blocks.words);
  const double enlarged_pixels = static_cast<double>(width) * height * kEnlargement * kEnlargement;
  return size < kMinTypeSize && enlarged_pixels <= kMaxEnlargedPixels;
}

// Makes the engine's page of small type its enlargement: true when it did.
// Boxes of the enlarged page are given back in the page's own pixels (see
// words()).
bool enlarge_small_type(Engine& e) {
  if (!e.small_type || e.enlarged != 1 || !e.pix) return false;
  Pix* big = pixScale(e.pix.get(), static_cast<float>(kEnlargement), static_cast<float>(kEnlargement));
  if (!big) return false;
  e.pix.reset(big);
  e.width = static_cast<int>(pixGetWidth(big));
  e.height = static_cast<int>(pixGetHeight(big));
  e.enlarged = kEnlargement;
  e.laid_out = false;
  e.recognized = false;
  return true;
}

// Chooses how the engine's page is laid out and whether it is text, and
// hands it to the recogniser thresholded globally (see settle()).
Setting lay_out(Engine& e) {
  Setting out;
  // A page of one colour has no text: nothing to lay out.
  if (e.blank) return out;
  if (std::min(e.width, e.height) < static_cast<int>(kMinLocalThresholdSide)) {
    load(e, kOtsu, tesseract::PSM_SINGLE_BLOCK);
    return out;
  }
  // How to read a large page is decided on a band through its middle, its
  // full width: each layout of the whole page takes seconds.
  const double pixels = static_cast<double>(e.width) * e.height;
  const int band = pixels > kDecisionPixels ? std::max(1, static_cast<int>(kDecisionPixels / e.width)) : e.height;
  const double area = static_cast<double>(e.width) * band;
  // One block of text lines, read top to bottom, keeps a receipt's label and
  // its price, and an invoice's amount, on one line.  A page of text columns
  // side by side, or one whose boxes or panels that single block loses
  // (boxed form fields, chat bubbles), is read block by block instead.
  // The page is thresholded globally once: the recogniser keeps the image
  // for its own layouts, and the block layout, made by the layout analysis
  // alone, lays out a copy of it.
  trial(e, kOtsu, tesseract::PSM_SINGLE_BLOCK, band);
  Layout blocks;
  {
    std::unique_ptr<Pix, void (*)(Pix*)> binary(e.rec.GetThresholdedImage(), [](Pix* p) { pixDestroy(&p); });
    if (binary) blocks = analyse_alone(e, binary.get(), pixGetHeight(binary.get()), kOtsu, tesseract::PSM_AUTO);
  }
  // The block layout finds the lines of a page on its side running down it:
  // its words' boxes are more than twice as tall as wide (on rendered pages
  // at least 2.6 times; where the lines run across, the words are 2.4 to 21
  // times as wide as tall).
  out.lines_down = blocks.words >= kMinRunWords && blocks.word_height > 2 * blocks.word_width;
  // A page the block layout takes for a picture without text (noise, a
  // texture) is read block by block too: a single block takes its specks
  // for words, and its layout and reading of them take seconds per
  // megapixel.  A photographed document is a picture too, but with text
  // blocks, and the block layout gives a receipt's price column no block
  // of its own: it is weighed as any page is.
  const bool picture = blocks.picture >= kMinPictureShare && blocks.words < kMinPhotoWords;
  Layout single;
  if (!picture) {
    single = single_block_layout(e, area);
    e.laid_out = true;
  }
  // A picture has no type to enlarge.  Where the block layout finds no
  // words at all (small type on its side), the single block's tell its size.
  if (!picture && e.enlarged == 1) e.small_type = small_type(blocks.words ? blocks : single, e.width, e.height);
  // So is one where the single block takes hundreds of specks for words
  // that the block layout does not see.
  const bool specks = single.words >= 3 * blocks.words + kSpeckWords;
  const bool by_block = picture || specks || blocks.columns || clearly_more(blocks.words, single.words);
  out.mode = by_block ? tesseract::PSM_AUTO : tesseract::PSM_SINGLE_BLOCK;
  out.band = band;
  out.text = !picture && !specks;
  out.picture = picture;
  out.otsu_words = by_block ? blocks.words : single.words;
  out.settled = !out.text;
  if (!out.text) global_threshold(e, out);
  return out;
}

// Whether the engine's page, which its block layout takes for a picture
// without text, is a photographed document on its side: turned by a
// quarter, the block layout finds text blocks of words in it, words of
// lines running across (more than 1.5 times as wide as tall), where a
// texture's grain gives marks about as tall as wide.
bool sideways_document(Engine& e) {
  std::unique_ptr<Pix, void (*)(Pix*)> turned(pixRotateOrth(e.pix.get(), 1), [](Pix* p) { pixDestroy(&p); });
  if (!turned) return false;
  const int height = static_cast<int>(pixGetHeight(turned.get()));
  const double pixels = static_cast<double>(pixGetWidth(turned.get())) * height;
  const int band =
      pixels > kDecisionPixels ? std::max(1, static_cast<int>(kDecisionPixels / pixGetWidth(turned.get()))) : height;
  const Layout blocks = analyse_alone(e, turned.get(), band, kOtsu, tesseract::PSM_AUTO);
  return (blocks.picture < kMinPictureShare || blocks.words >= kMinPhotoWords) && blocks.words >= kMinRunWords &&
         2 * blocks.word_width > 3 * blocks.word_height;
}

// Chooses the threshold of a page of text that lay_out() left unsettled and
// hands the page to the recogniser so, which may already have read it.
// The global threshold reads faded and low-contrast print, light text on
// dark and coloured panels, and an underscore, which the local one loses.
// A grey panel darker than the global threshold turns into a block that
// swallows its text: where the local threshold finds clearly more words,
// both are read and the reading the library is surer of is kept.
void settle(Engine& e, Setting& setting) {
  if (setting.settled) return;
  setting.settled = true;
  const tesseract::PageSegMode mode = setting.mode;
  const int band = setting.band;
  const Layout local = e.pix ? analyse_alone(e, e.pix.get(), band, kSauvola, mode) : Layout{};
  if (!clearly_more(local.words, setting.otsu_words)) {
    global_threshold(e, setting);
    return;
  }
  // The global threshold is read last: it is kept more often, and a whole
  // page's reading that is kept is not read again.
  const std::int64_t limit = trial_limit_ns(e, e.width, band);
  trial(e, kSauvola, mode, band);
  const Reading sauvola = read(e, limit);
  trial(e, kOtsu, mode, band);
  const Reading global = read(e, limit);
  const bool local_better =
      sauvola.complete && sauvola.confident > global.confident && sauvola.mean() >= kMinTextConfidence;
  if (local_better || !global.complete || band < e.height) {
    load(e, local_better ? kSauvola : kOtsu, mode);
  } else {
    setting.reading = global;
  }
}

// Chooses how the engine's page is read (thresholding and layout) and hands
// it to the recogniser, which may already have laid it out or read it.
bool reads_as_no_text(const Reading& r);

// Reads small type of the page as it stands that lay_out() and settle()
// left unread, and where it reads as no text, makes the page its
// enlargement, laid out and settled anew.
void enlarge_unread_small_type(Engine& e, Setting& setting) {
  if (!e.small_type || e.enlarged != 1 || !setting.text || setting.lines_down) return;
  const Reading r = e.recognized ? rate(e.rec) : read(e, trial_limit_ns(e, e.width, e.height));
  if (!r.complete || !reads_as_no_text(r) || !enlarge_small_type(e)) return;
  setting = lay_out(e);
  settle(e, setting);
}

Setting prepare(Engine& e) {
  Setting setting = lay_out(e);
  settle(e, setting);
  // A page turned upright is set anew: its small type is read as that of
  // a page that stood upright (see orientation()).
  enlarge_unread_small_type(e, setting);
  return setting;
}

// Takes the layout and reading of the last band read for the page just set
// where that band was this very page: the whole page turned, read in full,
// which the recogniser still holds.
void adopt_turned_page(Engine& e) {
  if (!e.band_held || !e.turned || !e.pix || e.enlarged != 1) return;
  Pix* held = e.rec.GetInputImage();
  l_int32 same = 0;
  if (held && pixEqual(held, e.pix.get(), &same) == 0 && same) e.turned_adopted = true;
}

// The layout of the whole page turned that `rec` holds, `turned`, as
// lay_out() makes it of a page (see TurnedPage), before it is read.
std::shared_ptr<TurnedPage> lay_out_turned(Engine& e, Pix* turned) {
  auto page = std::make_shared<TurnedPage>();
  const int width = static_cast<int>(pixGetWidth(turned));
  page->layout = analyse(e.rec, width, static_cast<double>(width) * pixGetHeight(turned));
  std::unique_ptr<tesseract::PageIterator> it(e.rec.GetIterator());
  if (it) page->words = layout_words(*it, 1);
  return page;
}

void set_page(void* engine, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height) {
  Engine& e = *static_cast<Engine*>(engine);
  const bool prepared = e.prepared && e.rgb == rgb && e.width == static_cast<int>(width) * e.enlarged &&
                        e.height == static_cast<int>(height) * e.enlarged;
  e.prepared = false;
  if (prepared) return;
  set_pixels(e, rgb, width, height);
  adopt_turned_page(e);
  prepare(e);
}

// A reading turned upright must beat the reading of the page as it stands
// by this many points of mean word confidence.  Measured on rendered pages:
// read upright, most words come with 85-96, read upside down or sideways
// 2-52 (pages of tokens and PEM blocks read upright with 43 to 66).
constexpr double kTurnMargin = 15.0;

// A turned reading at least this sure of its words is the page read
// upright, whatever the page as it stands reads: read upside down or on
// their side, the rendered pages of the OCR benchmark and of its held-out
// set came with at most 52; read upright, most with 85 to 96.
constexpr double kSureReading = 75.0;

// A turn rests on at least this many characters read as text (see Reading):
// a few specks, or two letters read with middling confidence, give no turn,
// while a short sign ("EXIT") turned upright does.
constexpr std::size_t kMinTurnText = 4;

// A page as it stands that reads fewer characters as text than this, or
// with less than kMinTextConfidence, is tried turned over; one that reads
// fewer characters at all than this is short text (a sign, a label), tried
// on its sides too, since too few words show which way its lines run.
constexpr std::size_t kMinJudgedChars = 20;

// Whether the page's complete reading as it stands is the page upright:
// enough of it read as text, and as sure of its words as only a page read
// upright is (see kSureReading).
bool reads_upright(const Reading& r) { return r.text >= kMinJudgedChars && r.mean() >= kSureReading; }

// Whether the page's reading as it stands reads as no text does: it reads
// something, but too little of it as text, or with too little confidence.
bool reads_as_no_text(const Reading& r) {
  return r.chars > 0 && (r.text < kMinJudgedChars || r.mean() < kMinTextConfidence);
}

// The band of the page that decides a turn: the whole page up to this many
// pixels, otherwise a band through its middle (its full width or height).
constexpr double kSamplePixels = 400e3;

// A reading of a band of the page, or of the whole page, and the pixels it
// covered: its characters of text per pixel compare with another's.
struct Sample {
  Reading reading;
  double pixels = 0;
  // The whole page turned, read as no text, whose layout shows small type
  // running across: worth reading enlarged (see band_reading()).
  bool small_type = false;
  double text_density() const { return pixels > 0 ? static_cast<double>(reading.text) / pixels : 0.0; }
};

// A page read as it stands with less mean confidence than this reads as
// marks more than as text: small type on its side read 11 to 23, tokens
// and code read upright more.
constexpr double kMaxSidewaysConfidence = 30.0;

// A turn that reads words of the word list rests on at least this many
// characters of them.
constexpr std::size_t kMinKnownChars = 10;

// Whether `turned` reads clearly more words of the word list than `base`:
// what a face or noise cannot fake, where the library's confidence is low
// either way (small or unusual type, boxes and rules among the words).
bool reads_more_words(const Sample& turned, const Sample& base) {
  const Reading& t = turned.reading;
  const Reading& b = base.reading;
  // Short text (a sign) read as words of the list alone, where the page as
  // it stands reads none.
  if (t.known >= kMinTurnText && t.known == t.chars && b.known == 0) return true;
  return t.known >= kMinKnownChars && t.known >= 2 * b.known + kMinKnownChars;
}

// Whether `turned` is the page read clearly better than `base`: surer of its
// words by the margin, with text read (not specks), and at least as much
// of it for its size.
bool clearly_better(const Sample& turned, const Sample& base) {
  return turned.reading.text >= kMinTurnText && turned.reading.mean() >= base.reading.mean() + kTurnMargin &&
         turned.text_density() >= base.text_density();
}

// A reading of a band of `page` turned clockwise by `quarters`, read until
// `deadline` or for a bounded share of time.  The band runs across the
// lines that a turn by `across` makes level: through the page's middle, its
// full width, or for an odd turn its full height.
Sample band_reading(Engine& e, Pix* page, int quarters, int across, Deadline deadline, bool enlarged = false) {
  Sample out;
  if (past_deadline(&deadline, 0)) return out;
  Pix* band = pixClone(page);
  const double pixels = static_cast<double>(e.width) * e.height;
  if (pixels > kSamplePixels) {
    const double share = kSamplePixels / pixels;
    Box* box = across % 2 == 0 ? boxCreate(0, static_cast<int>(e.height * (1 - share) / 2), e.width,
                                           std::max(1, static_cast<int>(e.height * share)))
                               : boxCreate(static_cast<int>(e.width * (1 - share) / 2), 0,
                                           std::max(1, static_cast<int>(e.width * share)), e.height);
    pixDestroy(&band);
    band = pixClipRectangle(page, box, nullptr);
    boxDestroy(&box);
  }
  if (!band) return out;
  Pix* turned = quarters == 0 ? pixClone(band) : pixRotateOrth(band, quarters);
  if (turned) {
    const std::int64_t limit = trial_limit_ns(e, pixGetWidth(band), pixGetHeight(band));
    Deadline band_deadline{std::min(deadline.ns, deadline.clock() + limit), deadline.clock};
    // Read by the page's own recogniser, one block of lines thresholded
    // globally, which is handed the page again as it was before the page is
    // next read (see page_back()): its layout and reading of the page, where
    // it had made them, are made again when asked for.  The whole page
    // turned is laid out as the page set so would be, and its layout and
    // reading kept for it (see adopt_turned_page()).
    e.rec.SetVariable("thresholding_method", "0");
    e.rec.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    e.rec.SetImage(turned);
    e.band_held = true;
    e.laid_out = e.recognized = false;
    e.turned.reset();
    out.pixels = static_cast<double>(pixGetWidth(band)) * pixGetHeight(band);
    if (enlarged) {
      // The band enlarged, as the page set so will be (see prepare()).
      Pix* big = pixScale(turned, static_cast<float>(kEnlargement), static_cast<float>(kEnlargement));
      if (big) {
        e.rec.SetImage(big);
        g_layouts.fetch_add(1);
        out.reading = read(e.rec, band_deadline);
        pixDestroy(&big);
      }
      pixDestroy(&turned);
      pixDestroy(&band);
      return out;
    }
    const bool whole = quarters != 0 && pixels <= kSamplePixels;
    std::shared_ptr<TurnedPage> page_turned;
    if (whole && !past_deadline(&band_deadline, 0)) {
      page_turned = lay_out_turned(e, turned);
    } else {
      g_layouts.fetch_add(1);
    }
    out.reading = read(e.rec, band_deadline);
    // Small type of the whole page turned, its words running across, that
    // reads as no text may read enlarged: the page as it stood may not show
    // its size (the layout of small type on its side finds no words, or
    // lines of it merged into blocks).
    const Layout& layout = page_turned ? page_turned->layout : Layout{};
    out.small_type = page_turned && out.reading.complete && e.enlarged == 1 && reads_as_no_text(out.reading) &&
                     layout.word_width > layout.word_height &&
                     small_type(layout, static_cast<int>(pixGetWidth(turned)), static_cast<int>(pixGetHeight(turned)));
    if (page_turned && out.reading.complete) e.turned = std::move(page_turned);
    pixDestroy(&turned);
  }
  pixDestroy(&band);
  return out;
}

// How far the page is turned clockwise: the turn that reads it upright, 0
// when none reads clearly better than the page as it stands (the library's
// own word confidences and the text it reads, on the page or a band of it).
// A page that reads well as it stands is not tried turned at all.  Turns
// are tried where there is a sign of one, cheapest first: the turn
// the orientation data finds (and for a page on its side also the opposite
// one: the data that takes upright pages for pages turned over takes pages
// on their side for the other side); both sideways turns where the page's
// lines run down it (weighed against each other: such a page cannot be read
// as it stands); turned over where the page as it stands reads as no text
// does, and every way where it reads too little to tell.  The page found
// upright is set with the reading made of it.  Trials stopped at the
// deadline leave the page as the best reading so far found it.
int orientation(void* engine, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                std::int64_t deadline_ns, std::int64_t (*clock)(), int flags) {
  Engine& e = *static_cast<Engine*>(engine);
  e.prepared = false;
  e.trial_floor_ns = (flags & PRUV_GLYPHR_WHOLE_TRIAL_BUDGET) ? std::max<std::int64_t>(0, deadline_ns - clock()) : 0;
  set_pixels(e, rgb, width, height);
  Deadline deadline{deadline_ns, clock};
  // The page is set and read as it stands first (the bands below hand
  // `rec` the page again after each).  A page that reads well so, or reads
  // no word at all, is upright: the orientation data is not started for it.
  // A page whose lines run down it is tried turned first: its threshold as
  // it stands is chosen only where it stays.
  Setting setting = lay_out(e);
  // A page of one colour has no text: it stands as it is.
  if (e.blank && !(flags & PRUV_GLYPHR_DETECT_ALWAYS)) {
    e.prepared = true;
    return 0;
  }
  Reading stood;  // the page's reading as it stands, where already made
  bool stood_read = false;
  auto read_as_it_stands = [&] {
    stood_read = setting.text && !setting.lines_down;
    if (!stood_read) return;
    settle(e, setting);
    stood = e.recognized ? setting.reading : read(e, deadline);
  };
  read_as_it_stands();
  // Small type that reads as no text as it stands is read enlarged, and
  // judged so from here on.
  if (stood_read && stood.complete && reads_as_no_text(stood) && enlarge_small_type(e)) {
    setting = lay_out(e);
    read_as_it_stands();
  }
  if (stood_read) {
    const bool upright = !stood.complete || stood.chars == 0 || reads_upright(stood);
    if (upright && !(flags & PRUV_GLYPHR_DETECT_ALWAYS)) {
      e.prepared = true;  // out of time too: the page is read as it stands
      return 0;
    }
  }
  // Bands of the page turned, read as needed; `named`: the turn that the
  // orientation data finds, once started.
  int named = 0;
  Sample bands[4];  // by quarter turns
  bool read_band[4] = {};
  auto band = [&](int q) -> const Sample& {
    if (!read_band[q]) {
      read_band[q] = true;
      if (e.pix) bands[q] = band_reading(e, e.pix.get(), q, q == 0 ? named : q, deadline);
    }
    return bands[q];
  };
  // Whether the band turned by `q` reads as only a page read upright does:
  // sure of its words, and text, not specks.
  auto sure = [&](int q) {
    const Reading& r = band(q).reading;
    if (r.text < kMinTurnText) return false;
    // Or read as text, with clearly more words of the word list than the
    // page as it stands: the orientation data's own confidence in a turn
    // tells nothing of a face it was not made on (boxed forms turned came
    // with 0.1 to 8.3).
    return r.mean() >= kSureReading ||
           (r.mean() >= kMinTextConfidence && reads_more_words(bands[q], Sample{stood_read ? stood : Reading{}, 0}));
  };
  auto turn = [](int q) { return (360 - 90 * q) % 360; };
  // A page that reads as no text does as it stands is tried turned over
  // first: turned over, it reads as sure of its words as only a page read
  // upright does, and clearly better, without the orientation data.
  if (stood_read && reads_as_no_text(stood) && !(flags & PRUV_GLYPHR_DETECT_ALWAYS) && sure(2)) {
    const Sample stands{stood, static_cast<double>(e.width) * e.height};
    if (clearly_better(bands[2], stands) || reads_more_words(bands[2], stands)) return turn(2);
  }
  // Starting the orientation data is no trial: the time it takes is not
  // the trials'.
  const std::int64_t starting = clock();
  if (!start_orientation(e)) return -1;
  deadline.ns += clock() - starting;
  if (e.pix) {
    e.osd.SetImage(e.pix.get());
  } else {
    e.osd.SetImage(rgb, e.width, e.height, 3, 3 * e.width);
  }
  int degrees = 0;
  float orientation_conf = 0, script_conf = 0;
  const char* script = nullptr;
  // Too little text to tell leaves the page as it is.
  if (!e.osd.DetectOrientationScript(&degrees, &orientation_conf, &script, &script_conf)) degrees = 0;
  e.osd.Clear();
  // `degrees` is how far the page is turned clockwise: reading it upright
  // turns it back by `named` quarter turns.
  named = degrees == 90 || degrees == 180 || degrees == 270 ? (360 - degrees) / 90 : 0;
  for (const int q : {named, (named + 2) % 4}) {
    if (q == 0 || (q != named && named % 2 == 0)) continue;
    if (sure(q)) return turn(q);
  }
  Sample as_is;  // the page as it stands
  bool judged = false;
  bool sides_for_words = false;  // its sides were read for the words they read alone
  if (setting.text) {
    if (setting.lines_down) {
      for (const int q : {1, 3}) {
        if (sure(q)) return turn(q);
      }
      // No text reads as it stands with its lines running down the page: of
      // its two sides, the one that reads clearly better than the other is
      // the page upright.
      for (const int q : {1, 3}) {
        if (clearly_better(bands[q], bands[4 - q]) || reads_more_words(bands[q], bands[4 - q])) return turn(q);
      }
    }
    // Read with the threshold and layout chosen for it: kept as the page's
    // reading where it stays as it stands.
    settle(e, setting);
    const Reading reading = stood_read ? stood : e.recognized ? setting.reading : read(e, deadline);
    if (!reading.complete) {
      e.prepared = true;  // trials out of time: the page is read as it stands
      return 0;
    }
    as_is = Sample{reading, static_cast<double>(e.width) * e.height};
    judged = true;
    if (!setting.lines_down && reads_as_no_text(reading)) {
      for (const int q : {2, 1, 3}) {
        // Its sides too where it reads no word of the word list either way
        // up, and its reading is of marks more than of text (a page on its
        // side whose lines the block layout did not see running down it),
        // but turned only by the words they read: small type and code read
        // upright can be as unsure of their words as read sideways.
        if (q != 2 && reading.chars >= kMinJudgedChars) {
          if (reading.known > 0 || bands[2].reading.known > 0 || reading.mean() >= kMaxSidewaysConfidence ||
              clearly_better(bands[2], as_is)) {
            break;
          }
          sides_for_words = true;
        }
        if ((sure(q) && clearly_better(bands[q], as_is)) || reads_more_words(band(q), as_is)) break;
      }
    }
  } else if (setting.picture && e.pix && sideways_document(e)) {
    // A photographed document on its side: the page's sides are read.
    band(1);
    band(3);
  }
  // Where no band read turned is sure of its words, those of small type
  // are read again enlarged (read so first, each band turned the wrong way
  // would be read enlarged too, for nothing).
  const bool none_sure = std::ranges::none_of(
      bands, [](const Sample& b) { return b.reading.text >= kMinTurnText && b.reading.mean() >= kSureReading; });
  for (int q = 1; q < 4 && none_sure && e.pix; ++q) {
    if (read_band[q] && bands[q].small_type) bands[q] = band_reading(e, e.pix.get(), q, q, deadline, true);
  }
  int best = 0;
  if (std::ranges::any_of(bands, [](const Sample& b) { return b.reading.text > 0 || b.reading.known > 0; })) {
    if (!judged) as_is = band(0);
    const Sample* best_sample = &as_is;
    for (int q = 1; q < 4; ++q) {
      const bool words_alone = sides_for_words && q % 2 == 1;
      if (read_band[q] &&
          ((!words_alone && clearly_better(bands[q], *best_sample)) || reads_more_words(bands[q], *best_sample))) {
        best = q;
        best_sample = &bands[q];
      }
    }
  }
  e.prepared = best == 0;
  return turn(best);
}

void words(void* engine, PruvWordFn word, void* ctx) {
  Engine& e = *static_cast<Engine*>(engine);
  if (e.blank) return;
  page_back(e);
  // A page laid out or read while choosing how to read it keeps that
  // layout.  Words in layout order, as lines() gives the lines: the
  // reading-order iterator's steps take seconds on a page of many lines.
  // A layout already made is read where it stands: laying the page out
  // again would drop the library's results of the first without freeing them.
  if (!e.recognized) count_layout(e);
  // A turned page read as a band keeps the words of its layout, which its
  // reading may have split or joined.
  std::vector<WordBox> boxes;
  if (e.turned && e.turned_adopted) {
    boxes = e.turned->words;
  } else {
    std::unique_ptr<tesseract::PageIterator> it(e.recognized || e.laid_out ? e.rec.GetIterator()
                                                                           : e.rec.AnalyseLayout());
    e.laid_out = true;
    if (!it) return;  // an empty page
    boxes = layout_words(*it, e.enlarged);
  }
  for (const WordBox& w : boxes) word(ctx, w.left, w.top, w.right, w.bottom, w.orientation, w.line);
}

// A word's box on the page.
struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// Whether pixel (x, y) of the binarised page `bin` is ink; outside it, not.
bool ink(Pix* bin, int x, int y) {
  if (x < 0 || y < 0 || x >= static_cast<int>(pixGetWidth(bin)) || y >= static_cast<int>(pixGetHeight(bin))) {
    return false;
  }
  l_uint32 v = 0;
  pixGetPixel(bin, x, y, &v);
  return v != 0;
}

// Whether the gap between two neighbouring words of a line, `a` and `b`,
// holds an underscore that the recogniser took for a word space: a thin
// stroke of ink at the foot of the line under (nearly) the whole stretch of
// blank columns between the two words, that does not reach under the middle
// of either word (an underline of underlined words, which stay separate
// words).  `baseline` is the line's baseline at the gap.  A word space
// holds no ink at all.  The words' boxes only locate the gap: the
// recogniser gives an underscore's ink to the word before it, and the
// boxes of the two words may abut.
bool underscore_between(Pix* bin, const Box& a, const Box& b, int baseline) {
  const int top = std::min(a.top, b.top);
  const int bottom = std::max(a.bottom, b.bottom);
  const int height = bottom - top;
  if (height < 8 || b.left <= a.right) return false;
  // The longest run of ink in a row at the foot of the line (from just
  // above the baseline into the descenders) that reaches into the gap
  // between the boxes.
  const int from = std::max(a.left, a.right - height / 2), to = std::min(b.right, b.left + height / 2);
  int row = -1, run0 = 0, run1 = -1;
  for (int y = baseline - height / 8; y <= baseline + height / 3; ++y) {
    for (int x = from; x <= to;) {
      if (!ink(bin, x, y)) {
        ++x;
        continue;
      }
      // The run's whole length, within the two words or beyond them.
      int start = x, end = x;
      while (start - 1 >= a.left - height && ink(bin, start - 1, y)) --start;
      while (end + 1 <= b.right + height && ink(bin, end + 1, y)) ++end;
      if (end - start > run1 - run0 && end >= a.right && start <= b.left) {
        row = y;
        run0 = start;
        run1 = end;
      }
      x = end + 1;
    }
  }
  // As long as a letter is wide, not the top of a bowl of the next line.
  if (row < 0 || run1 - run0 + 1 < std::max(3, height / 4)) return false;
  // Not under the middle of either word.
  if (run0 < a.right - (a.right - a.left) / 4 || run1 > b.left + (b.right - b.left) / 4) return false;
  // The stroke: the rows around that one inked under most of the run; thin.
  auto stroke_row = [&](int y) {
    int n = 0;
    for (int x = run0; x <= run1; ++x) n += ink(bin, x, y) ? 1 : 0;
    return 2 * n > run1 - run0 + 1;
  };
  int first = row, last = row;
  while (first > top && stroke_row(first - 1)) --first;
  while (last < bottom + height && stroke_row(last + 1)) ++last;
  if (last - first + 1 > std::max(3, height / 6)) return false;
  // A stroke of its own, touching no letter above or below it: not the
  // foot of a "1" or the base of a "2".
  for (int x = run0; x <= run1; ++x) {
    if (ink(bin, x, first - 1) || ink(bin, x, last + 1)) return false;
  }
  // The blank columns between the words: no ink from the top of the line
  // to below its foot, but for the stroke.
  auto blank = [&](int x) {
    for (int y = top; y <= std::max(bottom, last + 2); ++y) {
      if ((y < first - 1 || y > last + 1) && ink(bin, x, y)) return false;
    }
    return true;
  };
  // The widest stretch of blank columns under the stroke at the gap between
  // the boxes (which may abut), and how far it reaches beyond the stroke.
  const int slack = height / 4;
  int gap0 = 0, gap1 = -1;
  for (int x = run0; x <= run1; ++x) {
    if (!blank(x)) continue;
    int end = x;
    while (end + 1 <= run1 && blank(end + 1)) ++end;
    if (end - x > gap1 - gap0 && end > a.right - slack && x < b.left + slack) {
      gap0 = x;
      gap1 = end;
    }
    x = end;
  }
  if (gap1 - gap0 < 1) return false;
  const int covered = gap1 - gap0 + 1;
  while (gap0 > from && blank(gap0 - 1)) --gap0;
  while (gap1 < to && blank(gap1 + 1)) ++gap1;
  const int width = gap1 - gap0 + 1;
  // A word space at least as wide as the line is high is no underscore.
  return width <= height && covered * 10 >= width * 7;
}

// The text of the line at `line`, its words joined as the recogniser joins
// them, but with "_" where the gap between two words holds an underscore
// (see underscore_between): the recogniser reads some underscores, in some
// fonts at some sizes, as word spaces, which would split a token at them.
// `text` is the recogniser's own text of the line, kept when the words do
// not join to it.
std::string with_underscores(const tesseract::ResultIterator& line, Pix* bin, const char* text) {
  const std::string_view read(text);
  std::string joined, mended;
  bool any = false;
  Box previous;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  const bool has_baseline = line.Baseline(tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2);
  tesseract::LTRResultIterator it(line);
  for (bool first = true;; first = false) {
    Box box;
    std::unique_ptr<char[]> word(it.GetUTF8Text(tesseract::RIL_WORD));
    if (!word || !it.BoundingBox(tesseract::RIL_WORD, &box.left, &box.top, &box.right, &box.bottom)) {
      return std::string(read);
    }
    if (!first) {
      joined += ' ';
      const int x = (previous.right + box.left) / 2;
      const int baseline = x2 != x1 ? y1 + (y2 - y1) * (x - x1) / (x2 - x1) : std::max(y1, y2);
      // An underscore read at the end of one word or the start of the next
      // is not read twice.
      const bool read_one = joined.ends_with("_ ") || word[0] == '_';
      const bool underscore = has_baseline && !read_one && underscore_between(bin, previous, box, baseline);
      any = any || underscore;
      mended += underscore ? '_' : ' ';
    }
    joined += word.get();
    mended += word.get();
    previous = box;
    if (it.IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD)) break;
    if (!it.Next(tesseract::RIL_WORD)) break;
  }
  // The recogniser's line ends in a line break that its words do not hold.
  if (!any || !read.starts_with(joined)) return std::string(read);
  return mended + std::string(read.substr(joined.size()));
}

// Whether the text line at `line` holds a run of glyphs.
bool holds_glyph_run(const tesseract::ResultIterator& line) {
  tesseract::LTRResultIterator it(line);
  do {
    std::unique_ptr<char[]> word(it.GetUTF8Text(tesseract::RIL_WORD));
    if (word && characters(word.get()) >= kMinRunGlyphs && glyph_run(it)) return true;
  } while (!it.IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD) && it.Next(tesseract::RIL_WORD));
  return false;
}

PruvGlyphrRead lines(void* engine, PruvLineFn line, void* ctx, std::int64_t deadline_ns, std::int64_t (*clock)()) {
  Engine& e = *static_cast<Engine*>(engine);
  Deadline deadline{deadline_ns, clock};
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = past_deadline;
  monitor.cancel_this = &deadline;
  if (e.blank) return PRUV_GLYPHR_DONE;
  page_back(e);
  // The layout analysis before this is not covered by the monitor.
  if (past_deadline(&deadline, 0)) return PRUV_GLYPHR_DEADLINE;
  if (!e.recognized) count_layout(e);
  const int rc = e.recognized ? 0 : recognize(e.rec, &monitor);
  // A stopped pass leaves the words it did not reach blank: no partial text.
  if (deadline.reached) return PRUV_GLYPHR_DEADLINE;
  if (rc != 0) return PRUV_GLYPHR_FAILED;
  std::unique_ptr<tesseract::ResultIterator> it(e.rec.GetIterator());
  if (!it) return PRUV_GLYPHR_DONE;
  // A reading without one word read as text is of a texture's grain or of
  // specks, but for runs of glyphs (a value alone on the page): no other
  // line of the page holds text.
  const Reading reading = rate(e.rec);
  if (reading.text == 0 && reading.runs == 0) {
    do {
      line(ctx, nullptr);
    } while (it->PageIterator::Next(tesseract::RIL_TEXTLINE));
    return PRUV_GLYPHR_DONE;
  }
  const bool runs_alone = reading.text == 0;
  // The binarised page, at the page's own size: underscores are looked
  // for in it.
  auto destroy_pix = [](Pix* p) { pixDestroy(&p); };
  std::unique_ptr<Pix, decltype(destroy_pix)> page(e.rec.GetThresholdedImage(), destroy_pix);
  Pix* bin = page.get();
  if (bin && (static_cast<int>(pixGetWidth(bin)) != e.width || static_cast<int>(pixGetHeight(bin)) != e.height ||
              pixGetDepth(bin) != 1)) {
    bin = nullptr;
  }
  // Lines in layout order, left to right, without the reading-order
  // iterator's bidirectional steps: on a page of 130 lines they took 5 of
  // its 17 seconds, and more than linearly longer on longer pages.
  do {
    std::unique_ptr<char[]> text(it->LTRResultIterator::GetUTF8Text(tesseract::RIL_TEXTLINE));
    if (!text || text[0] == '\0' || (runs_alone && !holds_glyph_run(*it))) {
      line(ctx, nullptr);
    } else if (bin) {
      line(ctx, with_underscores(*it, bin, text.get()).c_str());
    } else {
      line(ctx, text.get());
    }
  } while (it->PageIterator::Next(tesseract::RIL_TEXTLINE));
  return PRUV_GLYPHR_DONE;
}

const PruvGlyphrModule kTable = {PRUV_GLYPHR_MODULE_VERSION,
                                 create,
                                 destroy,
                                 load_check,
                                 orientation,
                                 set_page,
                                 words,
                                 lines,
                                 orientation_starts,
                                 layouts,
                                 recognizer_starts,
                                 start_orientation_over,
                                 orientation_started,
                                 readings};

}  // namespace

PRUV_DEFINE_MODULE(glyphr, kTable)
