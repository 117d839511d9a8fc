#pragma once
// The general OCR engine under the fallback engine, reduced to the seven
// operations the fallback uses.  This build puts Tesseract behind them:
//   detection model   = Tesseract's orientation-and-script data, used to turn
//                       upright a page that does not read well as it stands;
//   recognition model = its English LSTM data: layout analysis (word and
//                       line boxes) and line recognition.
// Both files are read into memory here; Tesseract gets a file reader that
// refuses every name, so it never opens a file itself, and its debug output
// goes to /dev/null, so it never writes to standard error.  Tesseract runs
// in the glyphr module (libpruv_glyphr.so), opened when the first engine is
// created; without it create_engine fails with "cannot load libpruv_glyphr.so: ...".
//
// An Engine is used by one call at a time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace pruv::glyphr {

enum class ModelKind : std::uint8_t { Detection, Recognition };

// A model file, open, with its header checked; its bytes are read by
// create_engine.
struct Model {
  ModelKind kind = ModelKind::Detection;
  std::filesystem::path path;  // where it was opened
  files::FileDescriptor fd;
  files::Identity identity;  // when it was opened
  std::int64_t opened_ns = 0;  // then, on the system's clock
};

// Beside the models: the digests of the last pair that passed the load check,
// and what each file was when it passed.
inline constexpr std::string_view LOAD_CHECK_FILE = "glyphr-load-check.txt";

// 1. Opens a model file and checks its header (component table inside the
// file; a detection model holds the orientation classifier, a recognition
// model the LSTM network).  Errors: the system's text for the open or the
// read, or "not a {kind} model (...)".
std::expected<Model, std::string> load_model(const std::filesystem::path& path, ModelKind kind);

struct EngineState;
struct Engine {
  std::shared_ptr<EngineState> state;
};

// 2. Creates an engine from both models with default parameters.  The pair
// is first read in a child process, as a page is read (orientation, layout
// and recognition of a small page of its own), since the library stops the
// whole process on some damaged files: "the {kind} model is damaged (the
// engine stopped loading it)" or "... (the engine failed on a test page)".
// A pair that passed is noted in LOAD_CHECK_FILE beside the recognition
// model and not checked again while both hold the same bytes.  While both
// files are the very files noted, unchanged (Identity; noted only for a file
// left unchanged for a while before it was read), neither is hashed, and the
// detection model is only mapped: a page that needs it reads it, in the
// process that reads the page.  The note is
// replaced, never written through a link; where it cannot be kept (a
// read-only folder, something other than a file at its name) a warning says
// so on standard error, once per process, and the pair is checked each time.
std::expected<Engine, std::string> create_engine(Model detection, Model recognition);

// Whether the engine has started its orientation data (see prepare), in
// this process or, in a copy of a process, before the copy was made.
bool orientation_started(const Engine& engine);

// Pages are read in copies of this process, each of which starts the
// orientation data anew where its page needs it.  want_orientation says
// that a copy started it: the next start_wanted_orientation then starts it
// here, once, so that the copies made after find it started.  A detection
// model that is only mapped is first read whole into memory of its own in
// place of the mapping (this process must never touch the pages of a file
// cut short since); a file cut short or changed since it was opened, or
// data that does not start, leaves the copies to start it as before, with
// one warning on standard error.
void want_orientation(const Engine& engine);
void start_wanted_orientation(const Engine& engine);

// 3. An engine input: 8-bit RGB pixels, rows top to bottom.
struct Input {
  std::vector<std::uint8_t> rgb;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
std::expected<Input, std::string> make_input(std::vector<std::uint8_t> rgb, std::uint32_t width, std::uint32_t height);

// 4. Prepares an input for detection (turns it upright where it reads
// clearly better turned, and hands it over).  The reading of the page has a
// time budget: a few seconds per megapixel, never more than a minute,
// counted from the end of prepare; recognize_lines fails once it is spent.
// The trials in prepare that settle how the page is read have a budget of
// the same size of their own: stopped at it, they leave the page as the best
// reading so far found it.
std::expected<void, std::string> prepare(const Engine& engine, Input& input);

// "stopped at the time limit of {budget} ms for a page of this size": a
// page's reading stopped at its budget.
std::string time_limit_error(std::chrono::milliseconds budget);

// The time budget that prepare gives a page of this size, as given (before
// any scaling down), in the reading thread's processor time.
std::chrono::milliseconds page_time_budget(std::uint32_t width, std::uint32_t height);

// All the processor time a page of this size may take: the trials' budget
// that settles how it is read, then its reading's own budget.
std::chrono::milliseconds page_processor_time(std::uint32_t width, std::uint32_t height);

// The time budgets pages are read with here (-1: by the page's size, as
// without testing::set_time_budget and set_trial_budget), to be taken by a
// process that reads pages for this one and was started before they changed.
struct BudgetSettings {
  std::int64_t budget_ms = -1;
  std::int64_t trial_budget_ms = -1;
};
BudgetSettings budget_settings();
void use_budget_settings(const BudgetSettings& settings);

// A detected word: a rotated rectangle (centre, orientation in degrees,
// width and height in image pixels).
struct WordRect {
  float cx = 0, cy = 0;
  float angle = 0;
  float width = 0, height = 0;
  std::uint32_t line = 0;  // text line of the layout
};

// 5. Detects the words of the prepared input.
std::expected<std::vector<WordRect>, std::string> detect_words(const Engine& engine);

// 6. Groups word rectangles into text lines, in reading order.
std::vector<std::vector<WordRect>> group_lines(const std::vector<WordRect>& words);

// A recognised line: its characters in order.
struct RecognizedLine {
  std::string text;
};

// 7. Recognises the text of the lines: one entry per line, absent when
// nothing was recognised.
std::expected<std::vector<std::optional<RecognizedLine>>, std::string> recognize_lines(
    const Engine& engine, const std::vector<std::vector<WordRect>>& lines);

namespace testing {
// Replaces the time budget of every page's reading (nothing: the budget by
// page size); the trials' budget follows it unless set itself.
void set_time_budget(std::optional<std::chrono::milliseconds> budget);
// Replaces the time budget of the trials before every page's reading
// (nothing: the same as the page's).
void set_trial_budget(std::optional<std::chrono::milliseconds> budget);
// How many child processes have checked models so far.
std::uint64_t load_checks();
// How many bytes of model files engines have read into memory so far (a
// mapped detection model is not counted).
std::uint64_t model_bytes_read();
// Replaces how long a file must have been left unchanged, before it was
// read, for the note to tell it by its Identity (nothing: the default).
void set_settle_time(std::optional<std::chrono::milliseconds> time);
// How many times engines of this process have started the orientation data
// (an engine starts it on the first page that does not read well upright).
std::uint64_t orientation_starts();
// How many times engines of this process have laid out a page or a band of
// one (thresholded it and found its text lines).
std::uint64_t layouts();
// How many times engines of this process have started a recogniser over the
// recognition model (each engine one, when it is created).
std::uint64_t recognizer_starts();
// How many times engines of this process have recognised a page or a band of
// one with the recognition model.
std::uint64_t readings();
// How many times copies of this process reading a page said that they
// started the orientation data (want_orientation).
std::uint64_t orientation_wanted();
}  // namespace testing

}  // namespace pruv::glyphr
