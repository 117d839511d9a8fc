#pragma once
// One-time loading of ONNX Runtime (the shared library is opened at run time,
// never linked), the two session builders, and the small helpers the model
// stages share: tensors in, outputs out, softmax.
//
// Usage (PRUV_TRY from util/try.h):
//   PRUV_TRY_VOID(runtime_init(false, dir));
//   PRUV_TRY(Session session, open_cpu_model(dir / "model.onnx", 2));
//   std::vector<int64_t> shape{1, 3};
//   std::vector<float> data{...};
//   TensorRef in = tensor_ref("x", shape, std::span<const float>(data));
//   PRUV_TRY(auto outs, session.run({&in, 1}, {"y"}));
//   PRUV_TRY(F32Tensor y, extract_f32(outs[0]));

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct OrtSession;
struct OrtValue;
struct OrtStatus;

namespace pruv {

// ONNX tensor element types (values as the runtime numbers them).
enum class ElementType : std::int32_t {
  Undefined = 0,
  Float = 1,
  UInt8 = 2,
  Int8 = 3,
  UInt16 = 4,
  Int16 = 5,
  Int32 = 6,
  Int64 = 7,
  String = 8,
  Bool = 9,
  Float16 = 10,
  Double = 11,
  UInt32 = 12,
  UInt64 = 13,
  BFloat16 = 16,
};

// "float", "int64", ... for messages.
std::string_view element_type_name(ElementType t);

// The process-wide outcome of loading ONNX Runtime (RUNTIME_INIT).  The
// first call runs init_onnxruntime(gpu, models_dir) once and stores the
// outcome; every later call returns the stored outcome, whatever it passes.
// Thread-safe.
const std::expected<void, std::string>& runtime_init(bool gpu, const std::filesystem::path& models_dir);

// True once runtime_init has stored a success.
bool runtime_ready();

// True once runtime_init has stored an outcome, success or error.
bool runtime_tried();

// The library file init_onnxruntime would load: $ORT_DYLIB_PATH when set
// (the user's choice, `named_by_user`); with gpu the build in "dml"; else the
// one in the models directory when its metadata reads, else the one beside
// the executable, else the models directory's path again.
struct RuntimeLibrary {
  std::filesystem::path path;
  bool named_by_user = false;
};
RuntimeLibrary choose_runtime_library(bool gpu, const std::filesystem::path& models_dir);

// init_onnxruntime's error when the library it would load is missing (its
// metadata does not read), without loading anything; nothing when it is there.
std::optional<std::string> runtime_library_missing(bool gpu, const std::filesystem::path& models_dir);

// Chooses the library and loads and initialises the runtime from it.  A file
// pruv found itself must be the runtime this build expects (the SHA-256 of
// ort_library_sha256()), a check paid once per version of the file (noted
// in RUNTIME_CHECK_FILE in `models_dir`); one named by the user may be any
// release the loader accepts.  Errors: "onnxruntime library not found at {}
// (run `pruv models download`)", or the loader's own text (not the runtime
// expected / cannot be loaded / no OrtGetApiBase / version below 1.24).
// When a runtime is already loaded in this process, a successful load of
// another file keeps the first one.
std::expected<void, std::string> init_onnxruntime(bool gpu, const std::filesystem::path& models_dir);

// The largest runtime library that is read to be checked.
inline constexpr std::uint64_t MAX_RUNTIME_BYTES = std::uint64_t{1} << 30;

// In the models directory: the digest and identity of the last runtime file
// that passed the check, which spares a later start that finds the very
// file unchanged the reading and hashing of it.
inline constexpr std::string_view RUNTIME_CHECK_FILE = "onnxruntime-load-check.txt";

// Loads and checks one library file (no choosing, no not-found test).  With
// `sha256` (lowercase hex) the file is opened once and loaded only when its
// digest is that one (dynlib::open_checked): a file of another digest is
// refused before the loader sees it, since a damaged runtime can bring the
// process down while it is loaded.  A file left unchanged for a while
// before it was opened is loaded from the very file that was opened, so
// that every process shares the system's copy of its pages; with `note`,
// such a file that passed is noted there (dev, inode, size, times) and,
// while it stays the very file noted, later loads read none of it.  Any
// other file is loaded from a copy in memory of the bytes hashed.  A note
// that cannot be read or kept (something other than a file at its name, a
// read-only folder) is a warning on standard error, once per process; a
// note that is a link, of another user, or that others may write is not
// trusted, and is replaced.  Where the note's folder does not exist, no
// note is kept and nothing is said.
std::expected<void, std::string> load_runtime_library(const std::filesystem::path& library,
                                                      std::optional<std::string_view> sha256 = std::nullopt,
                                                      const std::filesystem::path& note = {});

// The version string the loaded runtime reports (empty before loading).
std::string runtime_version();

// A borrowed input tensor: the data must outlive the run call.
struct TensorRef {
  std::string_view name;
  ElementType type = ElementType::Float;
  std::span<const std::int64_t> shape;
  const void* data = nullptr;
  std::size_t bytes = 0;
};

template <class T>
constexpr ElementType element_type_of();
template <>
constexpr ElementType element_type_of<float>() {
  return ElementType::Float;
}
template <>
constexpr ElementType element_type_of<std::int64_t>() {
  return ElementType::Int64;
}
template <>
constexpr ElementType element_type_of<std::int32_t>() {
  return ElementType::Int32;
}
template <>
constexpr ElementType element_type_of<std::uint8_t>() {
  return ElementType::UInt8;
}
template <>
constexpr ElementType element_type_of<bool>() {
  return ElementType::Bool;
}

template <class T>
TensorRef tensor_ref(std::string_view name, std::span<const std::int64_t> shape, std::span<const T> data) {
  return TensorRef{name, element_type_of<T>(), shape, data.data(), data.size_bytes()};
}

// A value produced by a run; owns the runtime value and releases it.
class Value {
 public:
  Value() = default;
  explicit Value(OrtValue* v) : v_(v) {}
  Value(Value&& o) noexcept : v_(o.v_) { o.v_ = nullptr; }
  Value& operator=(Value&& o) noexcept;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value();
  OrtValue* get() const { return v_; }

 private:
  OrtValue* v_ = nullptr;
};

// A declared input or output of a session.
struct PortInfo {
  std::string name;
  bool is_tensor = true;
  ElementType type = ElementType::Undefined;
  std::vector<std::int64_t> shape;  // -1 for dynamic dimensions
};

// One inference session; owned by the stage that opened it.  Used by one
// thread at a time.
class Session {
 public:
  Session() = default;
  Session(Session&& o) noexcept;
  Session& operator=(Session&& o) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  const std::vector<PortInfo>& inputs() const { return inputs_; }
  const std::vector<PortInfo>& outputs() const { return outputs_; }
  bool has_input(std::string_view name) const;
  bool has_output(std::string_view name) const;

  // Runs once.  Output names empty = every output in declaration order.
  // Errors are the runtime's own text.
  std::expected<std::vector<Value>, std::string> run(std::span<const TensorRef> inputs,
                                                     std::span<const std::string> output_names = {}) const;

 private:
  friend std::expected<Session, std::string> open_session(const std::filesystem::path&, std::size_t, bool);
  OrtSession* s_ = nullptr;
  std::vector<PortInfo> inputs_;
  std::vector<PortInfo> outputs_;
};

// CPU session, optimisation level 3, intra-op threads = threads (1 when 0).
// Error when creating the session: "load {}: {}".
std::expected<Session, std::string> open_cpu_model(const std::filesystem::path& path, std::size_t threads);
// DirectML session.  There is no DirectML on this platform: this always
// fails with "load {} (dml): {}" naming that, so the caller falls back to
// the CPU model.
std::expected<Session, std::string> open_dml_model(const std::filesystem::path& path);

struct F32Tensor {
  std::vector<std::int64_t> shape;
  std::vector<float> data;  // row-major, product of shape elements
};
// Copies an f32 tensor output out of the runtime.
std::expected<F32Tensor, std::string> extract_f32(const Value& v);

// Any tensor output, copied out as raw little-endian element bytes.
struct RawTensor {
  ElementType type = ElementType::Undefined;
  std::vector<std::int64_t> shape;
  std::vector<std::uint8_t> bytes;
};
std::expected<RawTensor, std::string> extract_raw(const Value& v);

// Numerically stable softmax in f32; empty in, empty out; NaN ignored for
// the maximum; the sum is floored at 1e-12.
std::vector<float> softmax(std::span<const float> x);

// Divides every value by the vector's Euclidean norm (summed in index order
// in f32), the norm raised to at least 1e-12 so a zero vector stays zero.
void l2_normalize(std::span<float> v);

// The text of a runtime error status (the status is not released).
std::string runtime_error_text(const OrtStatus* status);

namespace testing {
// How many bytes of runtime files loads have read to hash so far.
std::uint64_t runtime_bytes_hashed();
// Replaces how long a runtime file must have been left unchanged, before it
// was opened, to be loaded from itself and noted (nothing: the default).
void set_runtime_settle_time(std::optional<std::chrono::milliseconds> time);
}  // namespace testing

}  // namespace pruv
