// The fallback OCR engine's module: layout analysis and recognition through
// libtesseract (5.x).  Tesseract gets a file reader that refuses every name,
// so it never opens a file itself, and its debug output goes to /dev/null,
// so it never writes to standard error.
#include "ocr/glyphr_module.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/pageiterator.h>
#include <tesseract/resultiterator.h>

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

void* create(const char* detection, std::size_t detection_size, const char* recognition, std::size_t recognition_size,
             char* error, std::size_t error_size) {
  static std::once_flag process_settings;
  std::call_once(process_settings, [] {
    // Leptonica, under Tesseract, writes its warnings to standard error unless told not to.
    setMsgSeverity(L_SEVERITY_NONE);
    // Tesseract's OpenMP teams busy-wait; on a machine whose cores are taken
    // that made one page take seconds instead of a fifth of one (see
    // bench/ocr_bench.cc).  No other part of pruv uses OpenMP: its parallel
    // regions run on the calling thread alone.
    omp_set_max_active_levels(0);
  });
  try {
    auto e = std::make_unique<Engine>();
    quiet(e->osd);
    quiet(e->rec);
    if (e->osd.Init(detection, static_cast<int>(detection_size), "osd", tesseract::OEM_TESSERACT_ONLY, nullptr, 0,
                    nullptr, nullptr, false, refuse_files) != 0) {
      std::snprintf(error, error_size, "the text-detection model was rejected");
      return nullptr;
    }
    e->osd.SetPageSegMode(tesseract::PSM_OSD_ONLY);
    if (e->rec.Init(recognition, static_cast<int>(recognition_size), "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0,
                    nullptr, nullptr, false, refuse_files) != 0) {
      std::snprintf(error, error_size, "the text-recognition model was rejected");
      return nullptr;
    }
    e->rec.SetPageSegMode(tesseract::PSM_AUTO);
    return e.release();
  } catch (...) {
    std::snprintf(error, error_size, "out of memory");
    return nullptr;
  }
}

void destroy(void* engine) { delete static_cast<Engine*>(engine); }

int orientation(void* engine, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height) {
  Engine& e = *static_cast<Engine*>(engine);
  const int W = static_cast<int>(width);
  e.osd.SetImage(rgb, W, static_cast<int>(height), 3, 3 * W);
  int degrees = 0;
  float orientation_conf = 0, script_conf = 0;
  const char* script = nullptr;
  // Too little text to tell leaves the page as it is.
  if (!e.osd.DetectOrientationScript(&degrees, &orientation_conf, &script, &script_conf)) degrees = 0;
  e.osd.Clear();
  return degrees;
}

void set_page(void* engine, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height) {
  const int W = static_cast<int>(width);
  static_cast<Engine*>(engine)->rec.SetImage(rgb, W, static_cast<int>(height), 3, 3 * W);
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

int lines(void* engine, PruvLineFn line, void* ctx) {
  Engine& e = *static_cast<Engine*>(engine);
  if (e.rec.Recognize(nullptr) != 0) return 0;
  std::unique_ptr<tesseract::ResultIterator> it(e.rec.GetIterator());
  if (!it) return 1;
  do {
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
    line(ctx, text && text[0] != '\0' ? text.get() : nullptr);
  } while (it->Next(tesseract::RIL_TEXTLINE));
  return 1;
}

const PruvGlyphrModule kTable = {PRUV_GLYPHR_MODULE_VERSION, create, destroy, orientation, set_page, words, lines};

}  // namespace

PRUV_DEFINE_MODULE(glyphr, kTable)
