/*
 * Answers, from file metadata alone, whether each catalogued model and the ONNX Runtime library
 * are on disk, and builds the status rows reported for them. Environment variables choose the
 * models directory. spec_present walks a spec's files through file_present, and the pick_
 * functions take the preferred spec when it is complete and its fallback otherwise. Runtime lookup
 * goes through runtime_library_in, which prefers a library above RUNTIME_SIZE_FLOOR and then any
 * readable one; runtime_present also accepts a qualifying library beside the executable. Every
 * filesystem call uses the error_code overloads, so a failure reads as absent or as a zero size,
 * never as an exception.
 */
#include "models/catalog.h"

#include <cstdlib>
#include <system_error>

#include "platform/exe_path.h"
#include "util/utf8.h"

namespace pruv {
namespace fs = std::filesystem;

namespace {

// Length of the file at `p` (links followed), or nothing when its metadata
// cannot be read.
std::optional<std::uint64_t> file_length(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  // A status error or a missing target gives nothing, so a dangling link counts as absent. A file
  // whose size then fails to read gives 0, which runtime_counts treats as too small.
  if (ec || !fs::exists(st)) return std::nullopt;
  if (fs::is_directory(st)) return 0;  // metadata reads; a folder has no file length
  auto n = fs::file_size(p, ec);
  if (ec) return 0;
  return static_cast<std::uint64_t>(n);
}

bool metadata_reads(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

// A library counts only when its length is known and strictly above the floor. An empty
// placeholder, or a directory of that name (length 0), does not count.
bool runtime_counts(const fs::path& lib) {
  auto n = file_length(lib);
  return n && *n > RUNTIME_SIZE_FLOOR;
}

}  // namespace

std::optional<std::string> env_unicode(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  // Ill-formed UTF-8 (overlongs, surrogates, out of range included) is refused.
  if (!utf8::is_valid(s)) return std::nullopt;
  return s;
}

// Linear search over the seven CATALOG entries; ids are compared exactly, case included.
const ModelSpec* find_spec(std::string_view id) {
  for (const ModelSpec* s : CATALOG)
    if (s->id == id) return s;
  return nullptr;
}

fs::path models_dir() {
  // An empty value counts as unset, as for ombry's own variables: it would
  // put the models in whatever folder pruv was started from.
  if (auto v = env_unicode("OMBRY_PRUV_HOME"); v && !v->empty()) return fs::path(*v) / "models";
  // Reached when OMBRY_PRUV_HOME is unset, empty or not valid UTF-8; each later variable is tried
  // only when the one before it gave nothing.
  if (auto v = env_unicode("LOCALAPPDATA")) return fs::path(*v) / "ombry-pruv" / "models";
  if (auto v = env_unicode("HOME")) return fs::path(*v) / ".cache" / "ombry-pruv" / "models";
  return fs::path(".") / "ombry-pruv" / "models";
}

bool file_present(const fs::path& dir, const ModelFile& file) {
  std::error_code ec;
  auto p = dir / file.name;
  auto st = fs::status(p, ec);
  // Requires a regular file (links followed), so a directory named like the model file never
  // counts. For example, min_size 10'000'000 and a 9'999'999-byte file give false.
  if (ec || !fs::is_regular_file(st)) return false;
  auto n = fs::file_size(p, ec);
  return !ec && n >= file.min_size;
}

bool spec_present(const fs::path& dir, const ModelSpec& spec) {
  for (const ModelFile& f : spec.files)
    if (!file_present(dir, f)) return false;
  return true;
}

const ModelSpec& pick_text_spec(const fs::path& dir) {
  // Falls back to bge-small-en-v1.5 even when that spec is incomplete too, so a caller that needs
  // the files must test their presence itself.
  return spec_present(dir, EMBEDDINGGEMMA_300M) ? EMBEDDINGGEMMA_300M : BGE_SMALL_EN_V15;
}

const ModelSpec& pick_image_spec(const fs::path& dir) {
  return spec_present(dir, MOBILECLIP2_S2) ? MOBILECLIP2_S2 : CLIP_VIT_BASE_PATCH32;
}

bool image_model_present(const fs::path& dir) {
  return spec_present(dir, MOBILECLIP2_S2) || spec_present(dir, CLIP_VIT_BASE_PATCH32);
}

bool ppocr_present(const fs::path& dir) { return spec_present(dir, PPOCRV6_MOBILE); }

fs::path runtime_library_in(const fs::path& folder) {
  // Two passes. The first takes a library that counts by size, so a full libonnxruntime.so.1 wins
  // over a tiny libonnxruntime.so. The second takes any that exists, so the caller is pointed at a
  // real file when neither is large enough.
  const fs::path names[] = {folder / ORT_LIBRARY_NAME, folder / ORT_LIBRARY_ALT_NAME};
  for (const fs::path& p : names)
    if (runtime_counts(p)) return p;
  for (const fs::path& p : names)
    if (metadata_reads(p)) return p;
  return names[0];
}

std::optional<fs::path> exe_dir_runtime() {
  auto d = exe_dir();
  if (!d) return std::nullopt;
  fs::path lib = runtime_library_in(*d);
  // Tested again because runtime_library_in can return a file that exists but is too small, or the
  // default path when neither file exists.
  if (runtime_counts(lib)) return lib;
  return std::nullopt;
}

bool runtime_present(const fs::path& dir) {
  return runtime_counts(runtime_library_in(dir)) || exe_dir_runtime().has_value();
}

bool dml_runtime_present(const fs::path& dir) { return runtime_counts(runtime_library_in(dir / DML_SUBDIR)); }

bool gpu_vision_ready(const fs::path& /*dir*/) {
  // The GPU vision path needs the DirectML execution provider, which does not
  // exist on this platform; whatever lies in "dml", the GPU is never ready.
  return false;
}

ModelStatus spec_status(const fs::path& dir, const ModelSpec& spec) {
  ModelStatus row;
  row.name = spec.id;
  row.task = spec.task;
  row.license = spec.license;
  for (const ModelFile& f : spec.files) {
    std::error_code ec;
    fs::path p = dir / f.name;
    // Sizes are summed for every regular file found, including ones below min_size, so a row can
    // show a nonzero size while present is false.
    if (!fs::is_regular_file(p, ec)) continue;
    auto n = fs::file_size(p, ec);
    if (!ec) row.size += n;
  }
  row.present = spec_present(dir, spec);
  return row;
}

std::vector<ModelStatus> model_status_list(const fs::path& dir) {
  std::vector<ModelStatus> rows;
  ModelStatus rt;
  rt.name = "onnxruntime-" + std::string(ONNXRUNTIME_VERSION);
  rt.task = "inference-runtime";
  rt.license = "MIT";
  rt.present = runtime_present(dir);
  // The reported size is that of the folder's library when it counts, else that of the one beside
  // the executable, else that of whatever runtime_library_in returned (0 when it is absent).
  fs::path in_dir = runtime_library_in(dir);
  fs::path chosen = in_dir;
  if (!runtime_counts(in_dir)) {
    if (auto beside = exe_dir_runtime()) chosen = *beside;
  }
  auto n = file_length(chosen);
  rt.size = n.value_or(0);
  rows.push_back(std::move(rt));
  for (const ModelSpec* s : DEFAULT_MODELS) rows.push_back(spec_status(dir, *s));
  return rows;
}

ModelStatus enrichment_status(const fs::path& dir) { return spec_status(dir, FLORENCE_2_BASE); }

}  // namespace pruv
