/*
 * Loads the ONNX Runtime shared library at most once per process, checks it, and wraps the
 * sessions and tensors that models run on. choose_runtime_library picks the file.
 * load_runtime_library opens it, hashing it against the expected SHA-256 unless a check note shows
 * the same unchanged file passed before, then checks its version and publishes the function table
 * through g_api. runtime_init runs this once, and every later call reads the table via ort::api()
 * and the shared environment and CPU memory info from g_loaded under g_load_mutex. open_session
 * builds a Session with its input and output ports, Session::run wraps caller buffers as input
 * tensors, and extract_f32 and extract_raw copy results out of the runtime's memory.
 */
#include "runtime/runtime.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>

#include "models/catalog.h"
#include "models/download/download.h"
#include "platform/check_note.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "runtime/ort_api.h"
#include "util/enum_names.h"
#include "util/try.h"

namespace pruv {
namespace fs = std::filesystem;

namespace {

// The process-wide runtime: filled once by the first successful load and
// never unloaded.
struct Loaded {
  void* library = nullptr;
  const ort::Api* api = nullptr;
  OrtEnv* env = nullptr;
  OrtMemoryInfo* cpu_memory = nullptr;
  std::string version;
};

std::mutex g_load_mutex;
Loaded g_loaded;                              // guarded by g_load_mutex while filling
std::atomic<const ort::Api*> g_api{nullptr};  // published after g_loaded is complete

std::once_flag g_init_once;
// The first init outcome is stored here. Later calls return it unchanged, whatever gpu and dir
// they pass.
std::expected<void, std::string> g_init_outcome;
// This flag is set only after the outcome is stored, so runtime_tried() reports that an attempt
// has finished, whether it succeeded or failed.
std::atomic<bool> g_init_tried{false};

std::string display(const fs::path& p) { return p.string(); }

// "{}" placeholders filled in order.
template <class... Args>
std::string fmt(std::string_view pattern, const Args&... args) {
  // Each argument is rendered once through operator<< before the pattern is scanned.
  std::string parts[] = {[](const auto& a) {
    std::ostringstream os;
    os << a;
    return os.str();
  }(args)...};
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A "{}" with no argument left stays as literal text, and surplus arguments are dropped. For
    // example, fmt("{} of {}", 3) gives "3 of {}".
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next < sizeof...(Args)) {
      out += parts[next++];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Follows symlinks. Any error, including a permission failure, counts as absent.
bool metadata_reads(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

// Takes the status's text and releases the status.
std::string take_error(const ort::Api* api, OrtStatus* st) {
  std::string text = runtime_error_text(st);
  api->ReleaseStatus(st);
  return text;
}

// "1.24.2" -> (1, 24); nothing when it does not parse.
std::optional<std::pair<int, int>> parse_version(std::string_view v) {
  int major = 0, minor = 0;
  auto r1 = std::from_chars(v.data(), v.data() + v.size(), major);
  if (r1.ec != std::errc{} || r1.ptr == v.data() + v.size() || *r1.ptr != '.') return std::nullopt;
  auto r2 = std::from_chars(r1.ptr + 1, v.data() + v.size(), minor);
  if (r2.ec != std::errc{}) return std::nullopt;
  return std::pair{major, minor};
}

// Names of the runtime's value kinds and memory devices, for messages.
std::string_view onnx_type_name(int32_t t) {
  static constexpr EnumName<int32_t> kNames[] = {
      {0, "unknown value"}, {1, "tensor"},        {2, "sequence"},       {3, "map"},
      {4, "opaque value"},  {5, "sparse tensor"}, {6, "optional value"},
  };
  return enum_name(kNames, t, "unknown value");
}

std::string_view device_name(int32_t d) {
  static constexpr EnumName<int32_t> kNames[] = {{0, "CPU"}, {1, "GPU"}, {2, "FPGA"}, {3, "NPU"}};
  return enum_name(kNames, d, "unknown device");
}

// The element type and dimensions (-1 for dynamic ones) of a tensor type.
std::expected<void, std::string> read_type_and_shape(const ort::Api* api, const OrtTensorTypeAndShapeInfo* info,
                                                     ElementType& type, std::vector<std::int64_t>& shape) {
  int32_t et = 0;
  if (OrtStatus* st = api->GetTensorElementType(info, &et)) return std::unexpected(take_error(api, st));
  // The runtime's number is kept as is, even one that kElementTypes lacks. element_type_name then
  // gives "unknown" for it and element_size gives 0.
  type = static_cast<ElementType>(et);
  size_t rank = 0;
  if (OrtStatus* st = api->GetDimensionsCount(info, &rank)) return std::unexpected(take_error(api, st));
  // A rank of 0 is a scalar: the shape stays empty and GetDimensions is not called.
  shape.assign(rank, 0);
  if (rank > 0) {
    if (OrtStatus* st = api->GetDimensions(info, shape.data(), rank)) return std::unexpected(take_error(api, st));
  }
  return {};
}

std::expected<PortInfo, std::string> port_info(const ort::Api* api, OrtTypeInfo* ti) {
  PortInfo info;
  int32_t kind = 0;
  if (OrtStatus* st = api->GetOnnxTypeFromTypeInfo(ti, &kind)) return std::unexpected(take_error(api, st));
  info.is_tensor = kind == ort::kOnnxTypeTensor;
  // A port that is not a tensor, such as a sequence or map, is returned without any type or shape
  // being read.
  if (!info.is_tensor) return info;
  const OrtTensorTypeAndShapeInfo* tinfo = nullptr;
  if (OrtStatus* st = api->CastTypeInfoToTensorInfo(ti, &tinfo)) return std::unexpected(take_error(api, st));
  // Without tensor info, the port stays marked as a tensor but has no type or shape.
  if (!tinfo) return info;
  PRUV_TRY_VOID(read_type_and_shape(api, tinfo, info.type, info.shape));
  return info;
}

using NameFn = OrtStatus* (*)(const OrtSession*, size_t, OrtAllocator*, char**);
using InfoFn = OrtStatus* (*)(const OrtSession*, size_t, OrtTypeInfo**);
using CountFn = OrtStatus* (*)(const OrtSession*, size_t*);

// One routine serves both inputs and outputs: open_session passes in the count, name and type-info
// functions of one side. Each name, allocated by the runtime's default allocator, is copied into
// the port and then freed.
std::expected<std::vector<PortInfo>, std::string> read_ports(const ort::Api* api, const OrtSession* s, CountFn count_fn,
                                                             NameFn name_fn, InfoFn info_fn) {
  OrtAllocator* alloc = nullptr;
  if (OrtStatus* st = api->GetAllocatorWithDefaultOptions(&alloc)) return std::unexpected(take_error(api, st));
  size_t n = 0;
  if (OrtStatus* st = count_fn(s, &n)) return std::unexpected(take_error(api, st));
  std::vector<PortInfo> ports;
  ports.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    OrtTypeInfo* ti = nullptr;
    if (OrtStatus* st = info_fn(s, i, &ti)) return std::unexpected(take_error(api, st));
    auto info = port_info(api, ti);
    // The type info is released before its result is checked, so the error return that follows
    // does not keep it held.
    api->ReleaseTypeInfo(ti);
    if (!info) return std::unexpected(info.error());
    char* name = nullptr;
    if (OrtStatus* st = name_fn(s, i, alloc, &name)) return std::unexpected(take_error(api, st));
    info->name = name ? name : "";
    if (name) {
      // A failure to free the name is released and otherwise ignored, and the port is still kept.
      if (OrtStatus* st = api->AllocatorFree(alloc, name)) api->ReleaseStatus(st);
    }
    ports.push_back(std::move(*info));
  }
  return ports;
}

}  // namespace

namespace ort {
// This acquire load pairs with the release store in load_runtime_library. A caller that sees a
// non-null table also sees g_loaded fully filled.
const Api* api() { return g_api.load(std::memory_order_acquire); }
}  // namespace ort

namespace {

// Every element type the runtime numbers: its name for messages and the
// bytes of one element (0 for the two that are no numbers: undefined and
// string).
struct ElementTypeFacts {
  ElementType type;
  std::string_view name;
  // Bytes per element. A size of 0 marks the types that extract_raw refuses.
  std::size_t size;
};

constexpr ElementTypeFacts kElementTypes[] = {
    {ElementType::Undefined, "undefined", 0}, {ElementType::Float, "float", 4},
    {ElementType::UInt8, "uint8", 1},         {ElementType::Int8, "int8", 1},
    {ElementType::UInt16, "uint16", 2},       {ElementType::Int16, "int16", 2},
    {ElementType::Int32, "int32", 4},         {ElementType::Int64, "int64", 8},
    {ElementType::String, "string", 0},       {ElementType::Bool, "bool", 1},
    {ElementType::Float16, "float16", 2},     {ElementType::Double, "double", 8},
    {ElementType::UInt32, "uint32", 4},       {ElementType::UInt64, "uint64", 8},
    {ElementType::BFloat16, "bfloat16", 2},
};

// Linear search that returns nullptr for any number missing from the table.
const ElementTypeFacts* element_type_facts(ElementType t) {
  const auto* it = std::ranges::find(kElementTypes, t, &ElementTypeFacts::type);
  return it == std::end(kElementTypes) ? nullptr : it;
}

}  // namespace

std::string_view element_type_name(ElementType t) {
  const ElementTypeFacts* facts = element_type_facts(t);
  return facts ? facts->name : "unknown";
}

// A null status means success and gives empty text. Before a table is published the message cannot
// be read, so any status gives the generic text.
std::string runtime_error_text(const OrtStatus* status) {
  const ort::Api* api = ort::api();
  if (!status) return {};
  if (!api) return "onnxruntime error";
  const char* msg = api->GetErrorMessage(status);
  return msg ? msg : "";
}

// ORT_DYLIB_PATH overrides everything and marks the library as named by the user, which skips the
// SHA-256 check in init_onnxruntime. With gpu set, only the DirectML subdirectory is used, whether
// or not the file exists there. Otherwise the models directory's library is used if it exists,
// then one beside the executable. Failing both, the models directory path is returned so the
// not-found message names it.
RuntimeLibrary choose_runtime_library(bool gpu, const fs::path& dir) {
  if (auto v = env_unicode("ORT_DYLIB_PATH")) return {fs::path(*v), true};
  if (gpu) return {runtime_library_in(dir / DML_SUBDIR)};
  fs::path in_dir = runtime_library_in(dir);
  if (metadata_reads(in_dir)) return {in_dir};
  if (auto beside = exe_dir_runtime()) return {*beside};
  return {in_dir};
}

namespace {

// Counts all bytes fed to any hash in this process. testing::runtime_bytes_hashed reads it.
std::atomic<std::uint64_t> g_bytes_hashed{0};
// -1 means no override, and settle_time then uses check_note::SETTLE_TIME.
// testing::set_runtime_settle_time sets this value.
std::atomic<std::int64_t> g_settle_override_ms{-1};

std::chrono::nanoseconds settle_time() {
  const std::int64_t ms = g_settle_override_ms.load();
  return ms >= 0 ? std::chrono::milliseconds(ms) : check_note::SETTLE_TIME;
}

// The note of the runtime check: the digest and identity of the one file
// that passed.
constexpr std::string_view kNoteHeader = "onnxruntime load check 1\n";

std::string runtime_note(const check_note::Noted& file) { return std::string(kNoteHeader) + check_note::line(file); }

std::optional<check_note::Noted> parse_runtime_note(std::string_view note) {
  // The note must be exactly the header, one line and a final newline. For example, the header
  // followed by "x\n" leaves "x" for parse_line, while a second line or a missing final newline
  // rejects the note.
  if (!note.starts_with(kNoteHeader) || !note.ends_with('\n')) return std::nullopt;
  note = note.substr(kNoteHeader.size(), note.size() - kNoteHeader.size() - 1);
  if (note.find('\n') != std::string_view::npos) return std::nullopt;
  auto file = check_note::parse_line(note);
  // A line without an identity is rejected, because the skip test in open_expected_runtime
  // compares identities.
  if (!file || !file->identity) return std::nullopt;
  return file;
}

void warn_note_not_kept(const fs::path& path, const std::string& why) {
  static std::atomic<bool> warned{false};
  check_note::warn_not_kept(warned, "cannot keep the runtime check's note", path, why,
                            "the onnxruntime library is hashed again on every start");
}

// Opens the runtime at `path` when its SHA-256 is `sha256`: hashed unless
// `note` holds the very file, unchanged; a settled file that was hashed is
// noted there.
std::expected<void*, std::string> open_expected_runtime(const fs::path& path, std::string_view sha256,
                                                        const fs::path& note) {
  // Starts as a successful empty read, so an empty note path means no note rather than an error.
  std::expected<std::optional<std::string>, std::string> note_text = std::nullopt;
  if (!note.empty()) note_text = check_note::read(note);
  // An unreadable note only warns. noted then stays empty, and the library is hashed in full.
  if (!note_text) warn_note_not_kept(note, note_text.error());
  const auto noted = note_text && *note_text ? parse_runtime_note(**note_text) : std::nullopt;
  Sha256 hash;
  // These parts go to dynlib::open_checked: a consumer of the file's bytes, a verdict after the
  // last byte (nullopt to accept, otherwise the error text), the settle time, and a predicate on
  // the file's identity.
  const dynlib::Check expected_build{
      [&hash](std::string_view piece) {
        hash.update(piece);
        g_bytes_hashed.fetch_add(piece.size());
      },
      [&hash, sha256]() -> std::optional<std::string> {
        const std::string got = hash.hex();
        if (got == sha256) return std::nullopt;
        return fmt(
            "not the runtime this build expects (damaged, or another release: SHA-256 {}, expected {}); "
            "remove it and run `pruv models download`, or name a runtime of your choice in ORT_DYLIB_PATH",
            got, sha256);
      },
      settle_time(),
      [&noted, sha256](const files::Identity& identity) {
        // Hashing is skipped only when both the noted identity and the noted digest match. A note
        // written for a different expected SHA-256 forces a fresh hash.
        return noted && noted->identity == identity && noted->digest == sha256;
      }};
  auto checked = dynlib::open_checked(path, MAX_RUNTIME_BYTES, expected_build);
  if (!checked) return std::unexpected(std::move(checked.error()));
  // No models directory yet (a runtime beside the executable): nothing to
  // keep a note in, and nothing made for it.
  std::error_code ec;
  // A note is written only when the file was read this time, had settled, and its directory
  // exists. It is rewritten only when its text differs, so a start that used the note writes
  // nothing.
  if (!note.empty() && note_text && checked->read && checked->settled && fs::is_directory(note.parent_path(), ec)) {
    const std::string kept = runtime_note({std::string(sha256), checked->identity});
    if (*note_text != kept) {
      if (auto w = check_note::write(note, kept); !w) warn_note_not_kept(note, w.error());
    }
  }
  return checked->handle;
}

}  // namespace

std::expected<void, std::string> load_runtime_library(const fs::path& library, std::optional<std::string_view> sha256,
                                                      const fs::path& note) {
  fs::path path = library;
  if (path.is_relative()) {
    // A relative path is resolved against the executable's directory when something exists there.
    // Otherwise it is passed on unchanged.
    if (auto d = exe_dir(); d && metadata_reads(*d / path)) path = *d / path;
  }
  // A damaged runtime (zeroed code, a shifted or cut table) brings the
  // process down inside the loader or at its first call, so a runtime that
  // is not the expected one never reaches the loader.
  auto handle = sha256 ? open_expected_runtime(path, *sha256, note) : dynlib::open(path);
  if (!handle) return std::unexpected(fmt("failed to load onnxruntime library {}: {}", display(path), handle.error()));
  using GetApiBaseFn = const ort::ApiBase* (*)();
  // This is the library's one exported entry point; every other function is reached through the
  // table it leads to.
  auto get_base = reinterpret_cast<GetApiBaseFn>(dynlib::symbol(*handle, "OrtGetApiBase"));
  const ort::ApiBase* base = get_base ? get_base() : nullptr;
  if (!base || !base->GetApi || !base->GetVersionString) {
    dynlib::close(*handle);
    return std::unexpected(
        fmt("onnxruntime library {} is unusable: the export `OrtGetApiBase` must be present and return "
            "the API base",
            display(path)));
  }
  const char* vs = base->GetVersionString();
  std::string version = vs ? vs : "";
  auto parsed = parse_version(version);
  // The major version must be 1 and the minor at least 24. "1.23.0", "2.0" and a string that does
  // not parse are all refused.
  if (!parsed || parsed->first != 1 || parsed->second < 24) {
    dynlib::close(*handle);
    return std::unexpected(fmt("onnxruntime library {} is version {}, but version 1.24 or newer is required",
                               display(path), version.empty() ? "(unknown)" : version));
  }

  // The checks above run without the lock, and only publication is serialized. If two threads load
  // at once, both open the file, and the second to take the lock closes its own handle below.
  std::lock_guard lock(g_load_mutex);
  if (g_api.load(std::memory_order_acquire)) {  // a runtime is already loaded; keep it
    dynlib::close(*handle);
    return {};
  }

  const ort::Api* api = base->GetApi(ort::kApiVersion);
  if (!api) {
    dynlib::close(*handle);
    return std::unexpected(fmt("onnxruntime library {} (version {}) does not provide API version {}", display(path),
                               version, ort::kApiVersion));
  }
  // The runtime's own log lines would land on our standard error between the
  // program's warnings; every failure reaches us as a status anyway, so only
  // fatal messages are let through.
  OrtEnv* env = nullptr;
  if (OrtStatus* st = api->CreateEnv(ort::kLoggingFatal, "default", &env)) {
    // take_error is not used here because it reads the message through ort::api(), which stays
    // null until the store below. It would therefore give only the generic text.
    std::string text = api->GetErrorMessage(st) ? api->GetErrorMessage(st) : "";
    api->ReleaseStatus(st);
    return std::unexpected(text);
  }
  OrtMemoryInfo* mem = nullptr;
  if (OrtStatus* st = api->CreateCpuMemoryInfo(ort::kArenaAllocator, ort::kMemTypeDefault, &mem)) {
    std::string text = api->GetErrorMessage(st) ? api->GetErrorMessage(st) : "";
    api->ReleaseStatus(st);
    api->ReleaseEnv(env);
    return std::unexpected(text);
  }
  // g_loaded is filled under the lock before the table is published, so once ort::api() is
  // non-null, g_loaded is complete.
  g_loaded = Loaded{*handle, api, env, mem, version};
  g_api.store(api, std::memory_order_release);
  return {};
}

namespace {

std::optional<std::string> library_missing(const RuntimeLibrary& lib) {
  // Checks existence only; whether the file actually loads is left to load_runtime_library.
  if (metadata_reads(lib.path)) return std::nullopt;
  return fmt("onnxruntime library not found at {} (run `pruv models download`)", display(lib.path));
}

}  // namespace

std::optional<std::string> runtime_library_missing(bool gpu, const fs::path& dir) {
  return library_missing(choose_runtime_library(gpu, dir));
}

std::expected<void, std::string> init_onnxruntime(bool gpu, const fs::path& dir) {
  const RuntimeLibrary lib = choose_runtime_library(gpu, dir);
  if (auto missing = library_missing(lib)) return std::unexpected(std::move(*missing));
  // A library named through ORT_DYLIB_PATH is loaded without a digest or note. Otherwise the
  // expected SHA-256 is required, and its check note is kept in the models directory.
  if (lib.named_by_user) return load_runtime_library(lib.path);
  return load_runtime_library(lib.path, ort_library_sha256(), dir / RUNTIME_CHECK_FILE);
}

// Later callers get the first outcome whatever gpu and dir they pass, so a failed load is not
// retried through this function.
const std::expected<void, std::string>& runtime_init(bool gpu, const fs::path& dir) {
  std::call_once(g_init_once, [&] {
    g_init_outcome = init_onnxruntime(gpu, dir);
    g_init_tried.store(true);
  });
  return g_init_outcome;
}

bool runtime_ready() { return ort::api() != nullptr; }

bool runtime_tried() { return g_init_tried.load(); }

namespace testing {
std::uint64_t runtime_bytes_hashed() { return g_bytes_hashed.load(); }
void set_runtime_settle_time(std::optional<std::chrono::milliseconds> time) {
  g_settle_override_ms.store(time ? time->count() : -1);
}
}  // namespace testing

std::string runtime_version() {
  // Empty until a runtime is published.
  if (!ort::api()) return {};
  std::lock_guard lock(g_load_mutex);
  return g_loaded.version;
}

// ---- values and sessions ----

namespace {

// Releases an object the runtime handed out through the given member of the
// API table; nothing when there is none or the runtime is not loaded.
template <class T>
void release(T* object, void (*ort::Api::*release_fn)(T*)) {
  // Without a table there is no release function to call, so the object is left as is.
  if (!object) return;
  if (const ort::Api* api = ort::api()) (api->*release_fn)(object);
}

}  // namespace

// A self-move does nothing. Otherwise the held value is released first, and the source is left
// null so its destructor releases nothing.
Value& Value::operator=(Value&& o) noexcept {
  if (this != &o) {
    release(v_, &ort::Api::ReleaseValue);
    v_ = std::exchange(o.v_, nullptr);
  }
  return *this;
}

Value::~Value() { release(v_, &ort::Api::ReleaseValue); }

Session::Session(Session&& o) noexcept : s_(o.s_), inputs_(std::move(o.inputs_)), outputs_(std::move(o.outputs_)) {
  // The source is left without a session, so only this object releases it.
  o.s_ = nullptr;
}

Session& Session::operator=(Session&& o) noexcept {
  if (this != &o) {
    release(s_, &ort::Api::ReleaseSession);
    s_ = std::exchange(o.s_, nullptr);
    inputs_ = std::move(o.inputs_);
    outputs_ = std::move(o.outputs_);
  }
  return *this;
}

Session::~Session() { release(s_, &ort::Api::ReleaseSession); }

bool Session::has_input(std::string_view name) const {
  for (const auto& p : inputs_)
    if (p.name == name) return true;
  return false;
}

bool Session::has_output(std::string_view name) const {
  for (const auto& p : outputs_)
    if (p.name == name) return true;
  return false;
}

// Each input is wrapped as a tensor over the caller's buffer rather than copied, so the buffers
// must outlive the call. in_values owns the wrappers and releases them on return. With no output
// names, every declared output is requested in declared order, and the results follow the order of
// out_names.
std::expected<std::vector<Value>, std::string> Session::run(std::span<const TensorRef> inputs,
                                                            std::span<const std::string> output_names) const {
  const ort::Api* api = ort::api();
  if (!api || !s_) return std::unexpected("onnxruntime session is not open");
  OrtMemoryInfo* mem = nullptr;
  {
    std::lock_guard lock(g_load_mutex);
    mem = g_loaded.cpu_memory;
  }
  std::vector<Value> in_values;
  std::vector<const OrtValue*> in_ptrs;
  std::vector<std::string> in_name_store;
  std::vector<const char*> in_names;
  in_values.reserve(inputs.size());
  in_name_store.reserve(inputs.size());
  // A null data pointer is replaced by this static's address, so the runtime always receives a
  // non-null address.
  static std::int64_t dummy = 0;
  for (const TensorRef& t : inputs) {
    void* data = const_cast<void*>(t.data);  // inputs are only read by the runtime
    if (!data) data = &dummy;
    OrtValue* v = nullptr;
    if (OrtStatus* st = api->CreateTensorWithDataAsOrtValue(mem, data, t.bytes, t.shape.data(), t.shape.size(),
                                                            static_cast<int32_t>(t.type), &v))
      return std::unexpected(take_error(api, st));
    // Ownership is taken at once, so an error on a later input releases the wrappers already made.
    in_values.emplace_back(v);
    in_ptrs.push_back(v);
    in_name_store.emplace_back(t.name);
  }
  // Pointers are taken only after every name is stored, so no later growth of in_name_store can
  // move them.
  for (const auto& n : in_name_store) in_names.push_back(n.c_str());

  std::vector<const char*> out_names;
  if (output_names.empty()) {
    for (const auto& p : outputs_) out_names.push_back(p.name.c_str());
  } else {
    for (const auto& n : output_names) out_names.push_back(n.c_str());
  }
  std::vector<OrtValue*> outs(out_names.size(), nullptr);
  if (OrtStatus* st = api->Run(s_, nullptr, in_names.data(), in_ptrs.data(), in_ptrs.size(), out_names.data(),
                               out_names.size(), outs.data())) {
    // On failure, any outputs the runtime did fill are released before the error is returned.
    for (OrtValue* o : outs)
      if (o) api->ReleaseValue(o);
    return std::unexpected(take_error(api, st));
  }
  std::vector<Value> result;
  result.reserve(outs.size());
  for (OrtValue* o : outs) result.emplace_back(o);
  return result;
}

// The guard releases the options on every return, including after the session is made. dml
// sessions leave the intra-op thread count at the runtime's default.
std::expected<Session, std::string> open_session(const fs::path& path, std::size_t threads, bool dml) {
  const ort::Api* api = ort::api();
  if (!api) return std::unexpected("onnxruntime is not loaded");
  OrtEnv* env = nullptr;
  {
    std::lock_guard lock(g_load_mutex);
    env = g_loaded.env;
  }
  OrtSessionOptions* opts = nullptr;
  if (OrtStatus* st = api->CreateSessionOptions(&opts)) return std::unexpected(take_error(api, st));
  struct OptsGuard {
    const ort::Api* api;
    OrtSessionOptions* o;
    ~OptsGuard() { api->ReleaseSessionOptions(o); }
  } guard{api, opts};
  if (OrtStatus* st = api->SetSessionGraphOptimizationLevel(opts, ort::kGraphOptLayout))
    return std::unexpected(take_error(api, st));
  if (!dml) {
    // A thread count of 0 becomes 1, and counts above INT_MAX are clamped to INT_MAX.
    std::size_t n = threads == 0 ? 1 : threads;
    int ni = n > static_cast<std::size_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                           : static_cast<int>(n);
    if (OrtStatus* st = api->SetIntraOpNumThreads(opts, ni)) return std::unexpected(take_error(api, st));
  }
  // The runtime's own open of the file would wait for ever on a FIFO.
  if (auto file = files::open_regular(path); !file && file.error().kind == files::ReadError::Kind::NotRegular) {
    return std::unexpected(fmt(dml ? "load {} (dml): {}" : "load {}: {}", display(path), file.error().text));
  }
  OrtSession* s = nullptr;
  if (OrtStatus* st = api->CreateSession(env, path.c_str(), opts, &s)) {
    // When the file does not exist, the runtime's message is replaced by a plain one and the
    // status is released.
    std::string inner = metadata_reads(path)
                            ? take_error(api, st)
                            : (api->ReleaseStatus(st), fmt("File at `{}` does not exist", display(path)));
    return std::unexpected(fmt(dml ? "load {} (dml): {}" : "load {}: {}", display(path), inner));
  }
  Session session;
  // s_ is set before the ports are read, so if reading them fails, the Session's destructor
  // releases the session.
  session.s_ = s;
  PRUV_TRY(session.inputs_,
           read_ports(api, s, api->SessionGetInputCount, api->SessionGetInputName, api->SessionGetInputTypeInfo));
  PRUV_TRY(session.outputs_,
           read_ports(api, s, api->SessionGetOutputCount, api->SessionGetOutputName, api->SessionGetOutputTypeInfo));
  return session;
}

std::expected<Session, std::string> open_cpu_model(const fs::path& path, std::size_t threads) {
  return open_session(path, threads, false);
}

std::expected<Session, std::string> open_dml_model(const fs::path& path) {
  // Without the DirectML execution provider a "GPU" session would silently be
  // a CPU one with the fp16 model; report it so the caller takes its CPU path.
  return std::unexpected(
      fmt("load {} (dml): the DirectML execution provider is not available on this platform", display(path)));
}

namespace {

// A borrowed view: data points into the Value's own memory and is valid only while that Value
// lives.
struct TensorView {
  ElementType type;
  std::vector<std::int64_t> shape;
  std::size_t count;
  const void* data;
};

// Checks in order that the value is present, is a tensor, and lives in CPU memory, then computes
// the element count from the shape.
std::expected<TensorView, std::string> view_tensor(const Value& v, const char* wanted) {
  const ort::Api* api = ort::api();
  if (!api) return std::unexpected("onnxruntime is not loaded");
  if (!v.get()) return std::unexpected(fmt("expected a {} tensor, got no value", wanted));
  int32_t kind = 0;
  if (OrtStatus* st = api->GetValueType(v.get(), &kind)) return std::unexpected(take_error(api, st));
  if (kind != ort::kOnnxTypeTensor)
    return std::unexpected(fmt("expected a {} tensor, got a {}", wanted, onnx_type_name(kind)));
  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (OrtStatus* st = api->GetTensorTypeAndShape(v.get(), &info)) return std::unexpected(take_error(api, st));
  struct InfoGuard {
    const ort::Api* api;
    OrtTensorTypeAndShapeInfo* i;
    ~InfoGuard() { api->ReleaseTensorTypeAndShapeInfo(i); }
  } guard{api, info};
  TensorView view{};
  PRUV_TRY_VOID(read_type_and_shape(api, info, view.type, view.shape));
  const OrtMemoryInfo* mem = nullptr;
  if (OrtStatus* st = api->GetTensorMemoryInfo(v.get(), &mem)) return std::unexpected(take_error(api, st));
  if (mem) {
    int32_t device = 0;
    api->MemoryInfoGetDeviceType(mem, &device);
    if (device != ort::kDeviceCpu)
      return std::unexpected(fmt("expected a {} tensor in CPU memory, got one on {}", wanted, device_name(device)));
  }
  // Overflow is checked before each multiply. For example, on a 64-bit build, shape {2^32, 2^32}
  // fails at the second dimension because 2^32 exceeds (2^64−1)/2^32. A zero dimension gives a
  // count of 0 and skips the division.
  std::size_t count = 1;
  for (std::int64_t d : view.shape) {
    if (d < 0) return std::unexpected(fmt("tensor has a negative dimension {}", d));
    if (d != 0 && count > std::numeric_limits<std::size_t>::max() / static_cast<std::size_t>(d))
      return std::unexpected("tensor is too large");
    count *= static_cast<std::size_t>(d);
  }
  view.count = count;
  void* data = nullptr;
  if (OrtStatus* st = api->GetTensorMutableData(v.get(), &data)) return std::unexpected(take_error(api, st));
  // Null data is accepted only for a tensor with no elements.
  if (!data && count > 0) return std::unexpected("tensor has no data");
  view.data = data;
  return view;
}

std::size_t element_size(ElementType t) {
  const ElementTypeFacts* facts = element_type_facts(t);
  return facts ? facts->size : 0;
}

}  // namespace

std::expected<F32Tensor, std::string> extract_f32(const Value& v) {
  PRUV_TRY(auto view, view_tensor(v, "float"));
  if (view.type != ElementType::Float)
    return std::unexpected(fmt("expected a float tensor, got a {} tensor", element_type_name(view.type)));
  F32Tensor out;
  out.shape = std::move(view.shape);
  const float* p = static_cast<const float*>(view.data);
  // The floats are copied, so the result stays valid after the Value is destroyed.
  out.data.assign(p, p + view.count);
  return out;
}

std::expected<RawTensor, std::string> extract_raw(const Value& v) {
  PRUV_TRY(auto view, view_tensor(v, "numeric"));
  // The byte count is count × element size, so an int64 tensor of shape {2,3} copies 48 bytes.
  // Undefined, string and unknown types have size 0 and are refused.
  std::size_t es = element_size(view.type);
  if (es == 0) return std::unexpected(fmt("expected a numeric tensor, got a {} tensor", element_type_name(view.type)));
  RawTensor out;
  out.type = view.type;
  out.shape = std::move(view.shape);
  const auto* p = static_cast<const std::uint8_t*>(view.data);
  out.bytes.assign(p, p + view.count * es);
  return out;
}

// Divides by the Euclidean norm, floored at 1e-12: {3,4} has norm 5 and becomes {0.6,0.8}. An
// all-zero vector stays zero instead of dividing by zero, and the negated test also floors a NaN
// norm.
void l2_normalize(std::span<float> v) {
  float s = 0.0f;
  for (float x : v) s += x * x;
  float d = std::sqrt(s);
  if (!(d >= 1e-12f)) d = 1e-12f;
  for (float& x : v) x /= d;
}

// The maximum is subtracted before exp, so no term exceeds 1 and exp cannot overflow. For example,
// {1,2} gives exp(−1) and exp(0), which become about 0.269 and 0.731 after dividing by their sum.
// Empty input gives empty output, and the sum is floored at 1e-12.
std::vector<float> softmax(std::span<const float> x) {
  if (x.empty()) return {};
  float m = -std::numeric_limits<float>::infinity();
  for (float v : x)
    if (v > m) m = v;  // NaN never compares greater, so it is skipped
  std::vector<float> e(x.size());
  float s = 0.0f;
  for (std::size_t i = 0; i < x.size(); ++i) {
    e[i] = std::exp(x[i] - m);
    s += e[i];
  }
  if (!(s > 1e-12f)) s = 1e-12f;
  for (float& v : e) v /= s;
  return e;
}

}  // namespace pruv
