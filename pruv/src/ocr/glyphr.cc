// The seven operations of the fallback engine; Tesseract's part runs in the
// glyphr module (glyphr_module.cc), opened on first use.
#include "ocr/glyphr.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

#include "image/image.h"
#include "ocr/glyphr_module.h"
#include "platform/check_note.h"
#include "platform/files.h"
#include "platform/lazy_load.h"
#include "platform/process.h"
#include "util/blake3.h"
#include "util/try.h"
#include "util/utf8.h"

namespace pruv::glyphr {

struct EngineState {
  files::Bytes detection_bytes;
  files::Bytes recognition_bytes;
  const PruvGlyphrModule* module = nullptr;
  void* engine = nullptr;  // the module's, over both models
  // The page being read: how much it was scaled down for the engine, and
  // when its reading must end (the reading thread's processor time, so that
  // a busy machine does not cut a page short).
  float scale = 1.0f;
  std::int64_t deadline_ns = 0;
  std::chrono::milliseconds budget{};
  // Flags of the module's orientation(): the load check has every page run
  // the orientation data.
  int orientation_flags = 0;
  // The detection model while `detection_bytes` only maps it (the pair
  // vouched for by its files' identity).
  std::optional<Model> mapped_detection;
  // A copy of this process started the orientation data; starting it here
  // was tried.
  bool orientation_wanted = false;
  bool orientation_warm_tried = false;
  ~EngineState() {
    if (engine) module->destroy(engine);
  }
};

namespace {

const std::expected<const PruvGlyphrModule*, std::string>& glyphr_module() {
  static const auto module = platform::module_table<PruvGlyphrModule>("glyphr", PRUV_GLYPHR_MODULE_VERSION);
  return module;
}

// Component slots of a model file: the character set and the shape
// classifier of the orientation data, the LSTM network of the recognition data.
constexpr int kUnicharset = 1;
constexpr int kInttemp = 3;
constexpr int kLstm = 17;
constexpr std::int32_t kMaxComponents = 24;
// The engine's data files are tens of MiB.
constexpr std::uint64_t kMaxModelBytes = std::uint64_t{512} << 20;

// The offset of component `i` in a model file's table (-1: absent); the
// table's count and size are the caller's to check.
std::int64_t component_offset(std::string_view file, std::int32_t i) {
  std::int64_t off = 0;
  std::memcpy(&off, file.data() + 4 + 8 * static_cast<std::size_t>(i), 8);
  return off;
}

const char* kind_name(ModelKind k) { return k == ModelKind::Detection ? "text-detection" : "text-recognition"; }

// Larger pages are scaled down to this many pixels first: the layout
// analysis, which no deadline reaches, then stays within a few seconds, and
// 16 MP keeps a 600-dpi A4 scan above 400 dpi, where its type still reads.
constexpr double kMaxEnginePixels = 16e6;

// The reading time of one page, in processor time of the reading thread: a
// base plus a share per megapixel of the (capped) page, never more than a
// fixed limit.  A page that needs longer is an error.  A dense page of small
// words reads at 1.5-3 s per megapixel.  The trials that settle how the page
// is read (which way up, which threshold) have a budget of the same size of
// their own, counted before the page's reading starts: they never take the
// page's reading's time.
constexpr std::chrono::milliseconds kBudgetBase{3000};
constexpr std::chrono::milliseconds kBudgetPerMegapixel{4000};
constexpr std::chrono::milliseconds kBudgetLimit{60000};
std::atomic<std::int64_t> g_budget_override_ms{-1};
std::atomic<std::int64_t> g_trial_budget_override_ms{-1};
std::atomic<std::uint64_t> g_load_checks{0};
std::atomic<std::uint64_t> g_orientation_wanted{0};
std::atomic<std::uint64_t> g_model_bytes_read{0};
// How long a file must have been left unchanged, before it was read, for
// the note to tell it by its identity (check_note::SETTLE_TIME unless set).
std::atomic<std::int64_t> g_settle_override_ms{-1};

std::chrono::milliseconds time_budget(std::uint32_t width, std::uint32_t height) {
  if (const std::int64_t ms = g_budget_override_ms.load(); ms >= 0) return std::chrono::milliseconds(ms);
  const double megapixels = static_cast<double>(width) * height / 1e6;
  const auto share = std::chrono::milliseconds(static_cast<std::int64_t>(megapixels * kBudgetPerMegapixel.count()));
  return std::min(kBudgetBase + share, kBudgetLimit);
}

// The budget of the trials before a page's reading: as large as the reading's own.
std::chrono::milliseconds trial_budget(std::chrono::milliseconds budget) {
  const std::int64_t ms = g_trial_budget_override_ms.load();
  return ms >= 0 ? std::chrono::milliseconds(ms) : budget;
}

// The load check's note: for each model (detection, then recognition) a
// line of its digest and, where it was left unchanged long enough before it
// was read, its identity.
constexpr std::string_view kNoteHeader = "glyphr load check 2\n";

using NotedFile = check_note::Noted;
using check_note::now_ns;

std::string load_check_note(const NotedFile& detection, const NotedFile& recognition) {
  return std::string(kNoteHeader) + check_note::line(detection) + check_note::line(recognition);
}

// The detection and recognition lines of a note, when it is one.
std::optional<std::pair<NotedFile, NotedFile>> parse_note(std::string_view note) {
  if (!note.starts_with(kNoteHeader)) return std::nullopt;
  note.remove_prefix(kNoteHeader.size());
  const std::size_t first = note.find('\n');
  if (first == std::string_view::npos || note.size() < first + 2 || note.back() != '\n') return std::nullopt;
  const std::string_view second = note.substr(first + 1, note.size() - first - 2);
  if (second.find('\n') != std::string_view::npos) return std::nullopt;
  auto detection = check_note::parse_line(note.substr(0, first));
  auto recognition = check_note::parse_line(second);
  if (!detection || !recognition) return std::nullopt;
  return std::pair{std::move(*detection), std::move(*recognition)};
}

// Whether `model` is still the file it was when opened.
bool unchanged(const Model& model) {
  const auto now = files::identity_of(model.fd.get());
  return now && *now == model.identity;
}

// A model's line of the note, for the bytes just read from it: its identity
// only where it was left unchanged for the settle time before it was opened,
// and since.
NotedFile noted_file(const Model& model, std::string digest) {
  const std::int64_t ms = g_settle_override_ms.load();
  const auto settle = ms >= 0 ? std::chrono::milliseconds(ms) : check_note::SETTLE_TIME;
  const bool settled = check_note::settled(model.identity, model.opened_ns, settle) && unchanged(model);
  return {std::move(digest), settled ? std::optional(model.identity) : std::nullopt};
}

// Reads a whole model file into memory.
std::expected<files::Bytes, std::string> read_model(const Model& model) {
  auto bytes = files::read_fd_bytes(model.fd.get(), model.identity.size, kMaxModelBytes);
  if (!bytes) return std::unexpected(bytes.error().text);
  g_model_bytes_read.fetch_add(bytes->size());
  return std::move(*bytes);
}

// Starts the orientation data in this process; the mapped detection model
// is replaced by a copy read whole first.
std::expected<void, std::string> start_orientation_here(EngineState& e) {
  files::Bytes copy;
  if (e.mapped_detection) {
    const Model& model = *e.mapped_detection;
    auto bytes = read_model(model);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() != model.identity.size || !unchanged(model)) {
      return std::unexpected(std::string("the file changed since it was opened"));
    }
    copy = std::move(*bytes);
  }
  const files::Bytes& detection = e.mapped_detection ? copy : e.detection_bytes;
  if (!e.module->start_orientation(e.engine, detection.data(), detection.size())) {
    return std::unexpected(std::string("the text-detection model was rejected"));
  }
  if (e.mapped_detection) {
    e.detection_bytes = std::move(copy);
    e.mapped_detection.reset();
  }
  return {};
}

// The note beside the models, read and replaced as check_note reads and
// writes notes.
std::expected<std::optional<std::string>, std::string> read_note(const std::filesystem::path& path) {
  return check_note::read(path);
}

std::expected<void, std::string> write_note(const std::filesystem::path& path, std::string_view note) {
  return check_note::write(path, note);
}

// Says once per process that the note cannot be kept, and so the check runs
// on every start.
void warn_note_not_kept(const std::filesystem::path& path, const std::string& why) {
  static std::atomic<bool> warned{false};
  check_note::warn_not_kept(warned, "glyphr: cannot keep the load check's note", path, why,
                            "the OCR models are checked again on every start");
}

// The limits of a check in a child: the engine over both models, and one
// small page, fit well inside them.
constexpr platform::ChildLimits kCheckLimits{std::uint64_t{2} << 30, 30, 60000, 16};

// Runs `body` in a child process: whether it returned true; nothing when the
// child was stopped (the engine library stops the whole process, an
// assertion or a crash, on some damaged files: that must cost the engine,
// not the program).
std::optional<bool> check_in_child(const std::function<bool()>& body) {
  g_load_checks.fetch_add(1);
  auto verdict = platform::run_bounded_child(kCheckLimits, [&](const platform::ChildOutput& out) {
    // What the library writes while it fails goes nowhere.
    if (std::freopen("/dev/null", "w", stderr) == nullptr) return 1;
    return out.write(body() ? "1" : "0") ? 0 : 1;
  });
  if (!verdict) return std::nullopt;
  return *verdict == "1";
}

// "the {kind} model is damaged ({how})".
std::string damaged(ModelKind kind, std::string_view how) {
  return std::string("the ") + kind_name(kind) + " model is damaged (" + std::string(how) + ")";
}

// Loads one model into an engine of its own, in a child process.
std::expected<void, std::string> check_loads(const PruvGlyphrModule& module, const files::Bytes& bytes, ModelKind kind) {
  const auto loads = check_in_child(
      [&] { return module.load_check(bytes.data(), bytes.size(), kind == ModelKind::Detection ? 1 : 0) != 0; });
  if (!loads) {
    return std::unexpected(damaged(kind, "the engine stopped loading it"));
  }
  if (!*loads) return std::unexpected(std::string("the ") + kind_name(kind) + " model was rejected");
  return {};
}

// The bytes of component `k` of a model file whose table load_model
// checked: up to the next component, or the end (empty when absent).
std::string_view component(std::string_view file, std::int32_t k) {
  std::int32_t n = 0;
  std::memcpy(&n, file.data(), 4);
  if (k >= n) return {};
  const std::int64_t start = component_offset(file, k);
  if (start == -1) return {};
  auto end = static_cast<std::int64_t>(file.size());
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int64_t off = component_offset(file, i);
    if (off > start) end = std::min(end, off);
  }
  return file.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// The recognition data's dictionaries (punctuation, words, numbers): each
// a graph of letters, stored as a header (a magic number, the size of its
// character set, its edge count) and one 64-bit edge after another, each
// holding a letter in its low bits, three flags above it (the lowest marks
// a node's last edge) and, above those, the edge where the next node
// starts.  The recogniser follows edges without checking them, and a page
// walks only the few paths of its own words, so a damaged dictionary
// passes the check page and stops the engine on some later page; most of
// the recognition data is its dictionary of words.  Every edge is checked
// here instead.
constexpr std::int32_t kDictionaries[] = {18, 19, 20};
constexpr std::int16_t kDictionaryMagic = 42;

// Whether a dictionary's edges all stay inside it.
bool dictionary_holds(std::string_view dict) {
  constexpr std::size_t kHeader = 10;
  if (dict.size() < kHeader) return false;
  std::int16_t magic = 0;
  std::int32_t letters = 0, edges = 0;
  std::memcpy(&magic, dict.data(), 2);
  std::memcpy(&letters, dict.data() + 2, 4);
  std::memcpy(&edges, dict.data() + 6, 4);
  // The library reads the edges the header counts, and nothing after them.
  if (magic != kDictionaryMagic || letters <= 0 || edges <= 0 ||
      dict.size() < kHeader + 8 * static_cast<std::size_t>(edges)) {
    return false;
  }
  dict = dict.substr(0, kHeader + 8 * static_cast<std::size_t>(edges));
  // Letter bits as the library reckons them; the value `letters` itself
  // stands for no letter.
  const int letter_bits = static_cast<int>(std::ceil(std::log(letters + 1.0) / std::log(2.0)));
  if (letter_bits + 3 >= 64) return false;
  const std::uint64_t letter_mask = (std::uint64_t{1} << letter_bits) - 1;
  std::uint64_t edge = 0;
  for (std::size_t at = kHeader; at < dict.size(); at += 8) {
    std::memcpy(&edge, dict.data() + at, 8);
    if ((edge & letter_mask) > static_cast<std::uint64_t>(letters)) return false;
    if ((edge >> (letter_bits + 3)) >= static_cast<std::uint64_t>(edges)) return false;
  }
  // A node's edges are read up to its last one: the final edge must end one.
  return (edge >> letter_bits & 1) != 0;
}

// The first dictionary of the recognition data that does not hold together.
std::expected<void, std::string> check_dictionaries(std::string_view recognition) {
  for (std::int32_t k : kDictionaries) {
    const std::string_view dict = component(recognition, k);
    if (!dict.empty() && !dictionary_holds(dict)) {
      return std::unexpected(
          damaged(ModelKind::Recognition, "its dictionary, component " + std::to_string(k) + ", is broken"));
    }
  }
  return {};
}

// The check's own page: three lines of a receipt in a 5 x 7 dot font, each
// dot kDot pixels square, black on white.
Input check_page() {
  struct Glyph {
    char c;
    std::uint8_t rows[7];  // five dots a row, the left one in bit 4
  };
  static constexpr Glyph kFont[] = {
      {'A', {14, 17, 17, 31, 17, 17, 17}}, {'C', {14, 17, 16, 16, 16, 17, 14}}, {'E', {31, 16, 16, 30, 16, 16, 31}},
      {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}}, {'L', {16, 16, 16, 16, 16, 16, 31}},
      {'N', {17, 25, 21, 19, 17, 17, 17}}, {'O', {14, 17, 17, 17, 17, 17, 14}}, {'S', {15, 16, 16, 14, 1, 1, 30}},
      {'T', {31, 4, 4, 4, 4, 4, 4}},       {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},
      {'2', {14, 17, 1, 2, 4, 8, 31}},     {'5', {31, 16, 30, 1, 1, 17, 14}},   {'7', {31, 1, 2, 4, 8, 8, 8}},
      {'.', {0, 0, 0, 0, 0, 12, 12}},
  };
  static constexpr std::string_view kLines[] = {"TOTAL 12.50", "CASH 20.00", "CHANGE 7.50"};
  constexpr std::uint32_t kDot = 4, kAdvance = 6 * kDot, kLineHeight = 12 * kDot, kMargin = 8 * kDot;
  std::size_t longest = 0;
  for (std::string_view line : kLines) longest = std::max(longest, line.size());
  Input page;
  page.width = 2 * kMargin + static_cast<std::uint32_t>(longest) * kAdvance;
  page.height = 2 * kMargin + static_cast<std::uint32_t>(std::size(kLines)) * kLineHeight;
  page.rgb.assign(std::size_t{page.width} * page.height * 3, 255);
  for (std::size_t l = 0; l < std::size(kLines); ++l) {
    const std::uint32_t top = kMargin + static_cast<std::uint32_t>(l) * kLineHeight;
    for (std::size_t i = 0; i < kLines[l].size(); ++i) {
      const Glyph* glyph = std::ranges::find(kFont, kLines[l][i], &Glyph::c);
      if (glyph == std::end(kFont)) continue;  // a space
      const std::uint32_t left = kMargin + static_cast<std::uint32_t>(i) * kAdvance;
      for (std::uint32_t y = 0; y < 7 * kDot; ++y) {
        for (std::uint32_t x = 0; x < 5 * kDot; ++x) {
          if (!(glyph->rows[y / kDot] >> (4 - x / kDot) & 1)) continue;
          std::fill_n(&page.rgb[((std::size_t{top} + y) * page.width + left + x) * 3], 3, std::uint8_t{0});
        }
      }
    }
  }
  return page;
}

// Starts the engine over both models of `state`, in this process.
std::expected<void, std::string> start_engine(EngineState& state) {
  char error[256] = {};
  state.engine =
      state.module->create(state.detection_bytes.data(), state.detection_bytes.size(), state.recognition_bytes.data(),
                           state.recognition_bytes.size(), error, sizeof error);
  if (!state.engine) return std::unexpected(std::string(error));
  return {};
}

// Reads the check page as every page is read, with an engine over both
// models; with `whole` false only its orientation, without reading it with
// the recognition model (its deadline passed).  True when every step went
// through and the layout found words to recognise.
bool read_check_page(const std::shared_ptr<EngineState>& state, bool whole) {
  if (!start_engine(*state)) return false;
  state->orientation_flags = PRUV_GLYPHR_DETECT_ALWAYS;
  const Engine engine{state};
  Input page = check_page();
  if (!whole) {
    return state->module->orientation(state->engine, page.rgb.data(), page.width, page.height, 0,
                                      platform::thread_cpu_time_ns, state->orientation_flags) >= 0;
  }
  if (!prepare(engine, page)) return false;
  // No budget: the child's own limits bound the check.
  state->deadline_ns = std::numeric_limits<std::int64_t>::max();
  const auto words = detect_words(engine);
  if (!words || words->empty()) return false;
  return recognize_lines(engine, group_lines(*words)).has_value();
}

// Checks a pair of models in child processes before this process uses them:
// one child reads the check page; when it fails, further children find the
// model to blame (the one that does not load, else the detection model when
// the page's orientation fails, else the recognition model).  A pair that
// read the page has its recognition data's dictionaries checked too.
std::expected<void, std::string> check_pair(const std::shared_ptr<EngineState>& state) {
  if (check_in_child([&] { return read_check_page(state, true); }).value_or(false)) {
    return check_dictionaries(state->recognition_bytes.view());
  }
  PRUV_TRY_VOID(check_loads(*state->module, state->detection_bytes, ModelKind::Detection));
  PRUV_TRY_VOID(check_loads(*state->module, state->recognition_bytes, ModelKind::Recognition));
  const bool upright = check_in_child([&] { return read_check_page(state, false); }).value_or(false);
  return std::unexpected(
      damaged(upright ? ModelKind::Recognition : ModelKind::Detection, "the engine failed on a test page"));
}

// Turns 8-bit RGB pixels clockwise by 90, 180 or 270 degrees.
Input rotate_clockwise(const Input& in, int degrees) {
  const std::uint32_t W = in.width, H = in.height;
  Input out;
  out.width = degrees == 180 ? W : H;
  out.height = degrees == 180 ? H : W;
  out.rgb.resize(in.rgb.size());
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      std::uint32_t nx, ny;
      if (degrees == 90) {
        nx = H - 1 - y;
        ny = x;
      } else if (degrees == 180) {
        nx = W - 1 - x;
        ny = H - 1 - y;
      } else {
        nx = y;
        ny = W - 1 - x;
      }
      std::memcpy(&out.rgb[(static_cast<std::size_t>(ny) * out.width + nx) * 3],
                  &in.rgb[(static_cast<std::size_t>(y) * W + x) * 3], 3);
    }
  }
  return out;
}

}  // namespace

std::expected<Model, std::string> load_model(const std::filesystem::path& path, ModelKind kind) {
  Model model{kind, path, {}, {}, now_ns()};
  auto file = files::open_regular(path);
  if (!file) return std::unexpected(file.error().text);
  if (file->size > kMaxModelBytes) return std::unexpected(files::too_large(kMaxModelBytes).text);
  model.fd = std::move(file->fd);
  auto identity = files::identity_of(model.fd.get());
  if (!identity) return std::unexpected(identity.error().text);
  model.identity = *identity;
  const std::string what = std::string("not a ") + kind_name(kind) + " model";
  // Header: an int32 component count, then that many int64 offsets, each -1
  // (absent) or inside the file.
  const auto size = model.identity.size;
  std::string header(4 + 8 * static_cast<std::size_t>(kMaxComponents), '\0');
  const ssize_t got = ::pread(model.fd.get(), header.data(), header.size(), 0);
  if (got < 0) return std::unexpected(std::string(std::strerror(errno)));
  header.resize(static_cast<std::size_t>(got));
  std::int32_t n = 0;
  if (header.size() < 4) return std::unexpected(what + " (file too short)");
  std::memcpy(&n, header.data(), 4);
  const std::size_t table_end = 4 + 8 * static_cast<std::size_t>(n > 0 ? n : 0);
  if (n < 1 || n > kMaxComponents || size < table_end || header.size() < table_end) {
    return std::unexpected(what + " (bad component table)");
  }
  std::vector<std::int64_t> offsets(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int64_t off = component_offset(header, i);
    if (off != -1 && (off < static_cast<std::int64_t>(table_end) || static_cast<std::uint64_t>(off) > size)) {
      return std::unexpected(what + " (component " + std::to_string(i) + " lies outside the file)");
    }
    offsets[static_cast<std::size_t>(i)] = off;
  }
  auto has = [&](int k) { return k < n && offsets[static_cast<std::size_t>(k)] != -1; };
  if (kind == ModelKind::Detection && !(has(kUnicharset) && has(kInttemp))) {
    return std::unexpected(what + " (no orientation classifier)");
  }
  if (kind == ModelKind::Recognition && !has(kLstm)) {
    return std::unexpected(what + " (no LSTM network)");
  }
  return model;
}

std::expected<Engine, std::string> create_engine(Model detection, Model recognition) {
  const auto& module = glyphr_module();
  if (!module) return std::unexpected(module.error());
  const std::filesystem::path note_path = recognition.path.parent_path() / LOAD_CHECK_FILE;
  const auto noted_text = read_note(note_path);
  if (!noted_text) warn_note_not_kept(note_path, noted_text.error());
  const auto noted = noted_text && *noted_text ? parse_note(**noted_text) : std::nullopt;
  auto state = std::make_shared<EngineState>();
  state->module = *module;
  // The very files noted, unchanged: neither is hashed, and the detection
  // model, which only a page that does not read well as it stands needs, is
  // read by the page's own process when it needs it.
  std::optional<std::pair<NotedFile, NotedFile>> vouched;
  if (noted && noted->first.identity == detection.identity && noted->second.identity == recognition.identity) {
    auto rec = read_model(recognition);
    if (!rec) return std::unexpected(rec.error());
    auto det = files::map_file_bytes(detection.fd.get(), detection.identity.size);
    if (!det) return std::unexpected(det.error().text);
    if (unchanged(recognition)) {
      state->recognition_bytes = std::move(*rec);
      state->detection_bytes = std::move(*det);
      state->mapped_detection = std::move(detection);
      vouched = noted;
    }
  }
  if (!vouched) {
    auto det = read_model(detection);
    if (!det) return std::unexpected(det.error());
    auto rec = read_model(recognition);
    if (!rec) return std::unexpected(rec.error());
    state->detection_bytes = std::move(*det);
    state->recognition_bytes = std::move(*rec);
    vouched = std::pair{noted_file(detection, blake3::hash_hex(state->detection_bytes.view())),
                        noted_file(recognition, blake3::hash_hex(state->recognition_bytes.view()))};
    if (!noted || noted->first.digest != vouched->first.digest || noted->second.digest != vouched->second.digest) {
      PRUV_TRY_VOID(check_pair(state));
    }
  }
  PRUV_TRY_VOID(start_engine(*state));
  const std::string note = load_check_note(vouched->first, vouched->second);
  if (noted_text && *noted_text != note) {
    if (auto kept = write_note(note_path, note); !kept) warn_note_not_kept(note_path, kept.error());
  }
  return Engine{std::move(state)};
}

bool orientation_started(const Engine& engine) {
  const EngineState& e = *engine.state;
  return e.module->orientation_started(e.engine) != 0;
}

void want_orientation(const Engine& engine) {
  engine.state->orientation_wanted = true;
  g_orientation_wanted.fetch_add(1);
}

void start_wanted_orientation(const Engine& engine) {
  EngineState& e = *engine.state;
  if (!e.orientation_wanted || e.orientation_warm_tried || orientation_started(engine)) return;
  e.orientation_warm_tried = true;
  if (auto started = start_orientation_here(e); !started) {
    (void)files::write_stderr("warning: glyphr: cannot start the orientation data ahead of the pages (" +
                              utf8::visible_controls(started.error()) + "); each page that needs it starts it\n");
  }
}

std::expected<Input, std::string> make_input(std::vector<std::uint8_t> rgb, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t need = std::uint64_t{width} * height * 3;
  if (width == 0 || height == 0 || rgb.size() != need) {
    return std::unexpected(std::to_string(rgb.size()) + " bytes do not make a " + std::to_string(width) + "x" +
                           std::to_string(height) + " RGB image");
  }
  // Tesseract takes sizes and row lengths as int.
  if (std::uint64_t{width} * 3 > 0x7fffffff || height > 0x7fffffff) {
    return std::unexpected(std::string("image too large"));
  }
  return Input{std::move(rgb), width, height};
}

std::expected<void, std::string> prepare(const Engine& engine, Input& input) {
  EngineState& e = *engine.state;
  e.scale = 1.0f;
  const double pixels = static_cast<double>(input.width) * input.height;
  if (pixels > kMaxEnginePixels) {
    // Scaled down to the cap, in proportion.
    const double scale = std::sqrt(kMaxEnginePixels / pixels);
    const auto w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(input.width * scale));
    const auto h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(input.height * scale));
    image::Image full;
    full.width = input.width;
    full.height = input.height;
    full.pixels8 = std::move(input.rgb);
    image::Image scaled = image::resize(full, w, h, image::Filter::Triangle);
    input = Input{std::move(scaled.pixels8), w, h};
    e.scale = static_cast<float>(w) / static_cast<float>(full.width);
  }
  e.budget = time_budget(input.width, input.height);
  const auto trials = trial_budget(e.budget);
  const std::int64_t trials_end = platform::thread_cpu_time_ns() + std::chrono::nanoseconds(trials).count();
  // `degrees` is how far the page is turned clockwise (the engine turns a
  // page only where it reads clearly better turned): turn it back.  Trials
  // stopped at their limit leave the page as the best reading so far found it.
  const int flags =
      e.orientation_flags | (g_trial_budget_override_ms.load() >= 0 ? PRUV_GLYPHR_WHOLE_TRIAL_BUDGET : 0);
  const int degrees = e.module->orientation(e.engine, input.rgb.data(), input.width, input.height, trials_end,
                                            platform::thread_cpu_time_ns, flags);
  if (degrees < 0) return std::unexpected(std::string("the text-detection model was rejected"));
  if (degrees == 90 || degrees == 180 || degrees == 270) input = rotate_clockwise(input, (360 - degrees) % 360);
  e.module->set_page(e.engine, input.rgb.data(), input.width, input.height);
  // The page's own reading: its whole budget from here.
  e.deadline_ns = platform::thread_cpu_time_ns() + std::chrono::nanoseconds(e.budget).count();
  return {};
}

std::expected<std::vector<WordRect>, std::string> detect_words(const Engine& engine) {
  EngineState& e = *engine.state;
  std::vector<WordRect> words;
  auto word = [](void* ctx, int left, int top, int right, int bottom, int orientation, std::uint32_t line) {
    WordRect w;
    w.cx = static_cast<float>(left + right) / 2.0f;
    w.cy = static_cast<float>(top + bottom) / 2.0f;
    w.angle = 90.0f * static_cast<float>(orientation);
    w.width = static_cast<float>(right - left);
    w.height = static_cast<float>(bottom - top);
    w.line = line;
    static_cast<std::vector<WordRect>*>(ctx)->push_back(w);
  };
  e.module->words(e.engine, word, &words);
  // Back to the pixels of the image as given.
  if (e.scale != 1.0f) {
    for (WordRect& w : words) {
      w.cx /= e.scale;
      w.cy /= e.scale;
      w.width /= e.scale;
      w.height /= e.scale;
    }
  }
  return words;
}

std::vector<std::vector<WordRect>> group_lines(const std::vector<WordRect>& words) {
  // The layout already knows its text lines and gives them in reading order.
  std::vector<std::vector<WordRect>> lines;
  for (const WordRect& w : words) {
    if (lines.empty() || lines.back().back().line != w.line) lines.emplace_back();
    lines.back().push_back(w);
  }
  return lines;
}

std::expected<std::vector<std::optional<RecognizedLine>>, std::string> recognize_lines(
    const Engine& engine, const std::vector<std::vector<WordRect>>& lines) {
  std::vector<std::optional<RecognizedLine>> out;
  if (lines.empty()) return out;
  EngineState& e = *engine.state;
  // One pass over the page, then the text of each line in the layout's order.
  auto line = [](void* ctx, const char* text) {
    auto& out = *static_cast<std::vector<std::optional<RecognizedLine>>*>(ctx);
    if (!text) {
      out.emplace_back();
      return;
    }
    std::string s(text);
    while (!s.empty() && s.back() == '\n') s.pop_back();  // the engine ends each line with one
    out.push_back(RecognizedLine{std::move(s)});
  };
  switch (e.module->lines(e.engine, line, &out, e.deadline_ns, platform::thread_cpu_time_ns)) {
    case PRUV_GLYPHR_DONE:
      return out;
    case PRUV_GLYPHR_DEADLINE:
      return std::unexpected(time_limit_error(e.budget));
    case PRUV_GLYPHR_FAILED:
      break;
  }
  return std::unexpected(std::string("recognition failed"));
}

std::string time_limit_error(std::chrono::milliseconds budget) {
  return "stopped at the time limit of " + std::to_string(budget.count()) + " ms for a page of this size";
}

std::chrono::milliseconds page_time_budget(std::uint32_t width, std::uint32_t height) {
  // A page over the pixel cap is read scaled down to it, where the budget
  // has already reached its limit: the size as given gives the same budget.
  static_assert(kBudgetBase.count() + kBudgetPerMegapixel.count() * kMaxEnginePixels / 1e6 >= kBudgetLimit.count());
  return time_budget(width, height);
}

std::chrono::milliseconds page_processor_time(std::uint32_t width, std::uint32_t height) {
  const std::chrono::milliseconds budget = page_time_budget(width, height);
  return trial_budget(budget) + budget;
}

BudgetSettings budget_settings() { return {g_budget_override_ms.load(), g_trial_budget_override_ms.load()}; }

void use_budget_settings(const BudgetSettings& settings) {
  g_budget_override_ms.store(settings.budget_ms);
  g_trial_budget_override_ms.store(settings.trial_budget_ms);
}

namespace testing {
void set_time_budget(std::optional<std::chrono::milliseconds> budget) {
  g_budget_override_ms.store(budget ? budget->count() : -1);
}
void set_trial_budget(std::optional<std::chrono::milliseconds> budget) {
  g_trial_budget_override_ms.store(budget ? budget->count() : -1);
}
std::uint64_t load_checks() { return g_load_checks.load(); }
std::uint64_t model_bytes_read() { return g_model_bytes_read.load(); }
void set_settle_time(std::optional<std::chrono::milliseconds> time) {
  g_settle_override_ms.store(time ? time->count() : -1);
}
std::uint64_t orientation_starts() {
  const auto& module = glyphr_module();
  return module ? (*module)->orientation_starts() : 0;
}
std::uint64_t layouts() {
  const auto& module = glyphr_module();
  return module ? (*module)->layouts() : 0;
}
std::uint64_t orientation_wanted() { return g_orientation_wanted.load(); }
std::uint64_t recognizer_starts() {
  const auto& module = glyphr_module();
  return module ? (*module)->recognizer_starts() : 0;
}
std::uint64_t readings() {
  const auto& module = glyphr_module();
  return module ? (*module)->readings() : 0;
}
}  // namespace testing

}  // namespace pruv::glyphr
