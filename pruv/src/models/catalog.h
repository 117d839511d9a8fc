#pragma once
// The model catalog compiled into the program, the models directory, and the
// presence tests and status rows built on them.  Nothing here writes to disk
// or fails: an unreadable file simply counts as absent.
//
// Runtime library names on this platform: the CPU build is looked for as
// "libonnxruntime.so" and "libonnxruntime.so.1" (see runtime_library_in for
// which one is taken); the DirectML build would live under the same names in
// the "dml" subfolder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exe_path.h"

#ifndef PRUV_MODEL_HOST
#define PRUV_MODEL_HOST "models.ombry.app"
#endif
#ifndef PRUV_MODEL_HUB_HOST
#define PRUV_MODEL_HUB_HOST "huggingface.co"
#endif
#ifndef PRUV_NUGET_HOST
#define PRUV_NUGET_HOST "www.nuget.org"
#endif

namespace pruv {

inline constexpr std::string_view MODEL_HOST = PRUV_MODEL_HOST;
inline constexpr std::string_view MODEL_HUB_HOST = PRUV_MODEL_HUB_HOST;
inline constexpr std::string_view NUGET_HOST = PRUV_NUGET_HOST;

// One file of a model.
struct ModelFile {
  std::string_view name;       // file name inside the models directory
  std::string_view url;        // absolute download address
  std::uint64_t min_size = 0;  // smallest length at which the file counts
};

// One model of the catalog.
struct ModelSpec {
  std::string_view id;
  std::string_view task;
  std::string_view variant;  // model id written into outputs and caches
  std::string_view license;
  std::span<const ModelFile> files;  // for text models: first = .onnx, last = tokenizer
};

// One row of the status list.
struct ModelStatus {
  std::string name;
  std::string task;
  std::string license;
  std::uint64_t size = 0;
  bool present = false;

  friend bool operator==(const ModelStatus&, const ModelStatus&) = default;
};

#define PRUV_HOST_URL(file) "https://" PRUV_MODEL_HOST "/ombry-pruv/v1/" file
#define PRUV_HUB_URL(path) "https://" PRUV_MODEL_HUB_HOST path

inline constexpr ModelFile kEmbeddingGemmaFiles[] = {
    {"embeddinggemma-300m.int8.onnx", PRUV_HOST_URL("embeddinggemma-300m.int8.onnx"), 400'000},
    {"model_quantized.onnx_data", PRUV_HOST_URL("model_quantized.onnx_data"), 250'000'000},
    {"embeddinggemma-300m.tokenizer.json", PRUV_HOST_URL("embeddinggemma-300m.tokenizer.json"), 10'000'000},
};
inline constexpr ModelFile kBgeSmallFiles[] = {
    {"bge-small-en-v1.5.int8.onnx", PRUV_HOST_URL("bge-small-en-v1.5.int8.onnx"), 10'000'000},
    {"bge-small-en-v1.5.tokenizer.json", PRUV_HOST_URL("bge-small-en-v1.5.tokenizer.json"), 100'000},
};
inline constexpr ModelFile kMobileClipFiles[] = {
    {"mobileclip2-s2.vision.onnx", PRUV_HOST_URL("mobileclip2-s2.vision.onnx"), 60'000'000},
    {"mobileclip2-s2.text.onnx", PRUV_HOST_URL("mobileclip2-s2.text.onnx"), 200'000'000},
    {"mobileclip2-s2.tokenizer.json", PRUV_HOST_URL("mobileclip2-s2.tokenizer.json"), 1'000'000},
};
inline constexpr ModelFile kClipVitFiles[] = {
    {"clip-vit-base-patch32.int8.onnx",
     PRUV_HUB_URL("/Quillfen/clip-vit-base-patch32/resolve/main/onnx/model_quantized.onnx"), 50'000'000},
    {"clip-vit-base-patch32.tokenizer.json",
     PRUV_HUB_URL("/Quillfen/clip-vit-base-patch32/resolve/main/tokenizer.json"), 500'000},
};
inline constexpr ModelFile kPpOcrFiles[] = {
    {"ppocrv6-det.onnx", PRUV_HOST_URL("ppocrv6-det.onnx"), 5'000'000},
    {"ppocrv6-rec.onnx", PRUV_HOST_URL("ppocrv6-rec.onnx"), 15'000'000},
    {"ppocrv6-keys.txt", PRUV_HOST_URL("ppocrv6-keys.txt"), 50'000},
};
inline constexpr ModelFile kGlyphrFiles[] = {
    {"glyphr-text-detection.mdlx", PRUV_HOST_URL("glyphr-text-detection.mdlx"), 1'000'000},
    {"glyphr-text-recognition.mdlx", PRUV_HOST_URL("glyphr-text-recognition.mdlx"), 1'000'000},
};
inline constexpr ModelFile kFlorenceFiles[] = {
    {"florence2-vision-encoder.q4f16.onnx",
     PRUV_HUB_URL("/onnx-community/Florence-2-base/resolve/main/onnx/vision_encoder_q4f16.onnx"), 55'000'000},
    {"florence2-embed-tokens.int8.onnx",
     PRUV_HUB_URL("/onnx-community/Florence-2-base/resolve/main/onnx/embed_tokens_int8.onnx"), 33'000'000},
    {"florence2-encoder.int8.onnx",
     PRUV_HUB_URL("/onnx-community/Florence-2-base/resolve/main/onnx/encoder_model_int8.onnx"), 38'000'000},
    {"florence2-decoder-merged.int8.onnx",
     PRUV_HUB_URL("/onnx-community/Florence-2-base/resolve/main/onnx/decoder_model_merged_int8.onnx"), 90'000'000},
    {"florence2-tokenizer.json", PRUV_HUB_URL("/onnx-community/Florence-2-base/resolve/main/tokenizer.json"),
     1'500'000},
};

// The fp16 Florence-2 vision encoder used on the GPU; belongs to no record and
// lives in the models directory itself.
inline constexpr ModelFile FLORENCE_FP16_VISION = {
    "florence2-vision-encoder.fp16.onnx",
    PRUV_HUB_URL("/onnx-community/Florence-2-base/resolve/main/onnx/vision_encoder_fp16.onnx"), 170'000'000};

#undef PRUV_HOST_URL
#undef PRUV_HUB_URL

inline constexpr ModelSpec EMBEDDINGGEMMA_300M = {"embeddinggemma-300m", "text-embedding",
                                                  "embeddinggemma-300m@int8-mrl256", "Gemma", kEmbeddingGemmaFiles};
inline constexpr ModelSpec BGE_SMALL_EN_V15 = {"bge-small-en-v1.5", "text-embedding", "bge-small-en-v1.5@int8", "MIT",
                                               kBgeSmallFiles};
inline constexpr ModelSpec MOBILECLIP2_S2 = {"mobileclip2-s2", "image-zeroshot", "mobileclip2-s2@fp16-vision",
                                             "Apple ASCL / MIT (open_clip)", kMobileClipFiles};
inline constexpr ModelSpec CLIP_VIT_BASE_PATCH32 = {"clip-vit-base-patch32", "image-zeroshot",
                                                    "clip-vit-base-patch32@int8", "MIT", kClipVitFiles};
inline constexpr ModelSpec PPOCRV6_MOBILE = {"ppocrv6-mobile", "ocr", "ppocrv6-mobile@small", "Apache-2.0 (PaddleOCR)",
                                             kPpOcrFiles};
inline constexpr ModelSpec GLYPHR = {"glyphr", "ocr", "glyphr-2024", "permissive (tallowmere/glyphr-models)",
                                     kGlyphrFiles};
inline constexpr ModelSpec FLORENCE_2_BASE = {"florence-2-base", "vision-language (enrichment)",
                                              "florence-2-base@mixed-int8", "MIT", kFlorenceFiles};

// All seven specs, in catalog order.
inline constexpr const ModelSpec* CATALOG[] = {
    &EMBEDDINGGEMMA_300M, &BGE_SMALL_EN_V15, &MOBILECLIP2_S2,  &CLIP_VIT_BASE_PATCH32,
    &PPOCRV6_MOBILE,      &GLYPHR,           &FLORENCE_2_BASE,
};

// The default download list and the row order of the status list.
inline constexpr const ModelSpec* DEFAULT_MODELS[] = {&EMBEDDINGGEMMA_300M, &MOBILECLIP2_S2, &PPOCRV6_MOBILE, &GLYPHR};

// The ONNX Runtime release that is downloaded and reported.
inline constexpr std::string_view ONNXRUNTIME_VERSION = "1.24.2";

// The runtime library's file name here (see the note at the top), its
// alternative name, the shared-providers library, and the DirectML folder.
inline constexpr std::string_view ORT_LIBRARY_NAME = "libonnxruntime.so";
inline constexpr std::string_view ORT_LIBRARY_ALT_NAME = "libonnxruntime.so.1";
inline constexpr std::string_view ORT_PROVIDERS_SHARED_NAME = "libonnxruntime_providers_shared.so";
inline constexpr std::string_view DML_SUBDIR = "dml";
// A runtime library counts only when strictly larger than this.
inline constexpr std::uint64_t RUNTIME_SIZE_FLOOR = 1'000'000;

// The value of an environment variable when it is set and valid UTF-8;
// otherwise nothing (a non-Unicode value counts as unset).
std::optional<std::string> env_unicode(const char* name);

// The catalog record with this id, or nullptr.
const ModelSpec* find_spec(std::string_view id);

// The models directory: $OMBRY_PRUV_HOME/models (an empty value counts as
// unset), else $LOCALAPPDATA/ombry-pruv/models, else $HOME/.cache/ombry-pruv/models, else
// ./ombry-pruv/models.  Computes only; creates nothing.
std::filesystem::path models_dir();

// A file counts when its metadata (links followed) reads and its length is at
// least `min_size`.
bool file_present(const std::filesystem::path& dir, const ModelFile& file);
// Every file of the record is present (tested in order, stopping at the first
// absent one).
bool spec_present(const std::filesystem::path& dir, const ModelSpec& spec);

// embeddinggemma-300m when complete, otherwise bge-small-en-v1.5 (present or not).
const ModelSpec& pick_text_spec(const std::filesystem::path& dir);
// mobileclip2-s2 when complete, otherwise clip-vit-base-patch32.
const ModelSpec& pick_image_spec(const std::filesystem::path& dir);
bool image_model_present(const std::filesystem::path& dir);
bool ppocr_present(const std::filesystem::path& dir);

// The runtime library file inside `folder`: the first of
// "libonnxruntime.so" and "libonnxruntime.so.1" that is larger than
// RUNTIME_SIZE_FLOOR; else the first of them whose metadata reads (any
// size); else the path of "libonnxruntime.so" (which then does not exist).
std::filesystem::path runtime_library_in(const std::filesystem::path& folder);
// The library in `dir` counts (strictly larger than RUNTIME_SIZE_FLOOR), or
// exe_dir_runtime() finds one.
bool runtime_present(const std::filesystem::path& dir);
// The DirectML build in `dir`/dml counts.
bool dml_runtime_present(const std::filesystem::path& dir);
// The runtime library beside the running executable when it counts.
std::optional<std::filesystem::path> exe_dir_runtime();
// The GPU vision path (DirectML build plus the fp16 vision encoder).  There
// is no DirectML on this platform, so this is always false here.
bool gpu_vision_ready(const std::filesystem::path& dir);

ModelStatus spec_status(const std::filesystem::path& dir, const ModelSpec& spec);
// The runtime row, then one row per DEFAULT_MODELS entry: always five rows.
std::vector<ModelStatus> model_status_list(const std::filesystem::path& dir);
// spec_status(dir, FLORENCE_2_BASE).
ModelStatus enrichment_status(const std::filesystem::path& dir);

}  // namespace pruv
