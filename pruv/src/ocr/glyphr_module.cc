// The fallback OCR engine's module: layout analysis and recognition through
// libtesseract (5.x).  Tesseract gets a file reader that refuses every name,
// so it never opens a file itself, and its debug output goes to /dev/null,
// so it never writes to standard error.
#include "ocr/glyphr_module.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/pageiterator.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/lazy_load.h"

namespace {

struct Engine {
  tesseract::TessBaseAPI osd;  // detection model: page orientation
  tesseract::TessBaseAPI rec;  // recognition model: layout and lines
};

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
  });
}

void* create(const char* detection, std::size_t detection_size, const char* recognition, std::size_t recognition_size,
             char* error, std::size_t error_size) {
  process_settings();
  try {
    auto e = std::make_unique<Engine>();
    if (!init(e->osd, detection, detection_size, true)) {
      std::snprintf(error, error_size, "the text-detection model was rejected");
      return nullptr;
    }
    if (!init(e->rec, recognition, recognition_size, false)) {
      std::snprintf(error, error_size, "the text-recognition model was rejected");
      return nullptr;
    }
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

int orientation(void* engine, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, float* confidence) {
  Engine& e = *static_cast<Engine*>(engine);
  const int W = static_cast<int>(width);
  e.osd.SetImage(rgb, W, static_cast<int>(height), 3, 3 * W);
  int degrees = 0;
  float orientation_conf = 0, script_conf = 0;
  const char* script = nullptr;
  // Too little text to tell leaves the page as it is.
  if (!e.osd.DetectOrientationScript(&degrees, &orientation_conf, &script, &script_conf)) {
    degrees = 0;
    orientation_conf = 0;
  }
  e.osd.Clear();
  *confidence = orientation_conf;
  return degrees;
}

// Pages narrower than this in either direction are thresholded globally, as
// all pages once were: the local threshold's window does not fit the
// narrowest ones (the library then fails the page and leaks its grey copy).
constexpr std::uint32_t kMinLocalThresholdSide = 32;

void set_page(void* engine, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height) {
  Engine& e = *static_cast<Engine*>(engine);
  // Sauvola's local threshold: a grey title bar or panel of a screenshot
  // stays background, where one global threshold turns it into a dark block
  // that swallows its text and the lines next to it.
  const bool local = std::min(width, height) >= kMinLocalThresholdSide;
  e.rec.SetVariable("thresholding_method", local ? "2" : "0");
  const int W = static_cast<int>(width);
  e.rec.SetImage(rgb, W, static_cast<int>(height), 3, 3 * W);
}

void words(void* engine, PruvWordFn word, void* ctx) {
  Engine& e = *static_cast<Engine*>(engine);
  std::unique_ptr<tesseract::PageIterator> it(e.rec.AnalyseLayout());
  if (!it) return;  // an empty page
  std::uint32_t line = 0;
  bool first = true;
  do {
    if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
      if (!first) ++line;
      first = false;
    }
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
    tesseract::Orientation orientation = tesseract::ORIENTATION_PAGE_UP;
    tesseract::WritingDirection direction;
    tesseract::TextlineOrder order;
    float deskew = 0;
    it->Orientation(&orientation, &direction, &order, &deskew);
    word(ctx, left, top, right, bottom, static_cast<int>(orientation), line);
  } while (it->Next(tesseract::RIL_WORD));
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

PruvGlyphrRead lines(void* engine, PruvLineFn line, void* ctx, std::int64_t deadline_ns, std::int64_t (*clock)()) {
  Engine& e = *static_cast<Engine*>(engine);
  Deadline deadline{deadline_ns, clock};
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = past_deadline;
  monitor.cancel_this = &deadline;
  // The layout analysis before this is not covered by the monitor.
  if (past_deadline(&deadline, 0)) return PRUV_GLYPHR_DEADLINE;
  const int rc = e.rec.Recognize(&monitor);
  // A stopped pass leaves the words it did not reach blank: no partial text.
  if (deadline.reached) return PRUV_GLYPHR_DEADLINE;
  if (rc != 0) return PRUV_GLYPHR_FAILED;
  std::unique_ptr<tesseract::ResultIterator> it(e.rec.GetIterator());
  if (!it) return PRUV_GLYPHR_DONE;
  // Lines in layout order, left to right, without the reading-order
  // iterator's bidirectional steps: on a page of 130 lines they took 5 of
  // its 17 seconds, and more than linearly longer on longer pages.
  do {
    std::unique_ptr<char[]> text(it->LTRResultIterator::GetUTF8Text(tesseract::RIL_TEXTLINE));
    line(ctx, text && text[0] != '\0' ? text.get() : nullptr);
  } while (it->PageIterator::Next(tesseract::RIL_TEXTLINE));
  return PRUV_GLYPHR_DONE;
}

const PruvGlyphrModule kTable = {PRUV_GLYPHR_MODULE_VERSION, create, destroy, load_check, orientation, set_page,
                                 words, lines};

}  // namespace

PRUV_DEFINE_MODULE(glyphr, kTable)
