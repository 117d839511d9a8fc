#pragma once
// The table of the fallback OCR engine's module (libpruv_glyphr.so, over
// libtesseract, leptonica and OpenMP), opened on first use: see
// platform/lazy_load.h.

#include <cstddef>
#include <cstdint>

extern "C" {

// A word box of the layout, in image pixels; `orientation` counts quarter
// turns clockwise, `line` numbers the text lines of the layout from 0.
typedef void (*PruvWordFn)(void* ctx, int left, int top, int right, int bottom, int orientation, std::uint32_t line);
// The text of one recognised line, or NULL when nothing was recognised.
typedef void (*PruvLineFn)(void* ctx, const char* text);

// Flags of orientation().
enum PruvGlyphrOrientation : int {
  // Run the orientation data on the page even where the page reads well as
  // it stands (the load check: the data must have read a page before use).
  PRUV_GLYPHR_DETECT_ALWAYS = 1,
  // The caller set the trials' budget itself (a test): no trial gets less
  // of it than the whole, where each would otherwise get a bounded share.
  PRUV_GLYPHR_WHOLE_TRIAL_BUDGET = 2,
};

// What lines() ended with.
enum PruvGlyphrRead : int { PRUV_GLYPHR_FAILED = 0, PRUV_GLYPHR_DONE = 1, PRUV_GLYPHR_DEADLINE = 2 };

struct PruvGlyphrModule {
  std::uint32_t version;
  // An engine over both models' bytes (which must outlive it), or NULL with
  // the reason in `error` (of `error_size` bytes).  The orientation data is
  // started on the first page that needs it (see orientation()).
  void* (*create)(const char* detection, std::size_t detection_size, const char* recognition,
                  std::size_t recognition_size, char* error, std::size_t error_size);
  void (*destroy)(void* engine);
  // Loads one model's bytes (`detection` nonzero: the orientation data) into
  // an engine of its own and drops it again: 1 when it loads, 0 when it is
  // refused.  A damaged model can stop the process here, so callers run this
  // in a child first.
  int (*load_check)(const char* model, std::size_t size, int detection);
  // How far the page of 8-bit RGB pixels is turned clockwise (0, 90, 180 or
  // 270): a turn that reading the page upright shows clearly, 0 when there is
  // too little text to tell or the page reads as well as it stands; -1 when
  // the orientation data, started on the first page that needs it, is
  // refused.  Reading the page stops once `clock()` has passed
  // `deadline_ns`, as in lines().  A page found upright is already set (see
  // set_page).  `flags`: PruvGlyphrOrientation.
  int (*orientation)(void* engine, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                     std::int64_t deadline_ns, std::int64_t (*clock)(), int flags);
  // The page that words() and lines() read; the pixels must outlive their
  // calls.  The page orientation() has just found upright, at the same
  // pixels, keeps the layout and reading it made.
  void (*set_page)(void* engine, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height);
  // The words of the layout in reading order.
  void (*words)(void* engine, PruvWordFn word, void* ctx);
  // Recognises the page, stopping once `clock()` has passed `deadline_ns`
  // (the caller's clock: the reading thread's processor time), then gives
  // each text line.
  PruvGlyphrRead (*lines)(void* engine, PruvLineFn line, void* ctx, std::int64_t deadline_ns, std::int64_t (*clock)());
  // How many times engines of this process have started the orientation data.
  std::uint64_t (*orientation_starts)();
  // How many times engines of this process have laid out a page or a band of
  // one (thresholded it and found its blocks, lines and words).
  std::uint64_t (*layouts)();
  // How many times engines of this process have started a recogniser over
  // the recognition model.
  std::uint64_t (*recognizer_starts)();
  // Starts the engine's orientation data now, over `detection` (the same
  // model's bytes, which must outlive the engine, and are its detection
  // model from here on): 1 when it is started (or already was), 0 when it
  // is refused, which leaves the engine as it was.
  int (*start_orientation)(void* engine, const char* detection, std::size_t detection_size);
  // 1 when the engine has started its orientation data, else 0.
  int (*orientation_started)(void* engine);
  // How many times engines of this process have recognised a page or a band
  // of one with the recognition model.
  std::uint64_t (*readings)();
};

}  // extern "C"

inline constexpr std::uint32_t PRUV_GLYPHR_MODULE_VERSION = 9;
