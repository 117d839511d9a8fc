#pragma once
// Test helpers for the model stages: temporary folders, sparse files, tiny
// generated sentence-encoder models with their tokenizer, the test build of
// ONNX Runtime linked into a models directory, and re-running the current
// test binary as a child process (for process-wide state such as the
// runtime once-cell).
//
// Link the target pruv_test_support (defined in src/models/CMakeLists.txt).
// A ready models directory for pipeline tests:
//   pruv::testing::TempDir dir;
//   ASSERT_TRUE(pruv::testing::make_tiny_models_dir(dir.path()));
// gives a bge-shaped encoder (pick_text_spec chooses bge-small-en-v1.5) and
// "libonnxruntime.so" linked to the test runtime.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "models/catalog.h"
#include "support/temp_dir.h"

namespace pruv::testing {

namespace fs = std::filesystem;

// A file of exactly `size` bytes that takes no disk space.
void write_sparse_file(const fs::path& p, std::uintmax_t size);

enum class TinyEncoder {
  Gemma,            // embeddinggemma-300m shape: sentence_embedding [N,768]
  GemmaFlat,        // sentence_embedding of rank 1
  GemmaNoName,      // no output named sentence_embedding
  Bge,              // bge-small-en-v1.5 shape with token_type_ids, hidden width 384
  BgeNoTokenTypes,  // the same without the token_type_ids input
  BgeFlat,          // first output of rank 2
  BgeZero,          // every output value 0
  BgeTypes,         // with token_type_ids; every output value = sum of the row's type ids
  BgeBatch,         // output shifted by 0.001 per row of the batch (batch-dependent)
};

// Writes the tiny model and its tokenizer.json into `models_dir` under the
// catalog file names of the model it imitates, every file padded to at
// least its catalog minimum size so that spec_present holds: gemma kinds as
// embeddinggemma-300m (the external-data file is sparse), so pick_text_spec
// chooses them; bge kinds as bge-small-en-v1.5.  Generated once per process
// per kind (Debian's /usr/bin/python3 with onnx) and copied.
std::expected<void, std::string> write_tiny_encoder(const fs::path& models_dir, TinyEncoder kind);

// A small model for runtime tests: input x float [N,3]; outputs y = 2x
// (float [N,3]), n = shape of x (int64 [2]), h = x as float16 [N,3].
std::expected<void, std::string> write_probe_model(const fs::path& path);

// Tiny image-classifier models (tests/support/make_tiny_clip.py documents
// what they compute): the CLIP ViT-B/32 single model or the MobileCLIP2
// vision and text encoders, each with its CLIP BPE tokenizer, and broken
// forms of each.
enum class TinyImageModel {
  Clip,
  ClipNoImageEmbeds,  // no output image_embeds
  ClipFewLogits,      // logits_per_image holds one value whatever the prompts
  ClipNoLogits,       // no output named logits_per_image
  MobileClip,
  MobileClipTextRank1,  // text encoder output of rank 1
  MobileClipTextShort,  // text encoder output [1,4] whatever the prompts
};

// Writes the model's files into `models_dir` under their catalog names and
// grows each to its catalog minimum size (models sparsely, through an ONNX
// doc_string field the runtime ignores; tokenizers with trailing blanks), so
// pick_image_spec chooses it: the MobileCLIP kinds as mobileclip2-s2, the
// CLIP kinds as clip-vit-base-patch32.  Generated once per process per kind.
// With `padded` false the files stay small: they do not count as present, and
// a test loads them by naming the model (ImageClassifier::load with a spec).
std::expected<void, std::string> write_tiny_image_model(const fs::path& models_dir, TinyImageModel kind,
                                                        bool padded = true);
// The catalog model whose files a kind imitates.
const ModelSpec& tiny_image_spec(TinyImageModel kind);

// A taxonomy.json text for the tiny image models: image categories
// "red_image", "green_image" and "blue_image" (prompts "a photo of red", ...),
// the "unsorted" category, and a tag bank with "warm" ("red"), "cool"
// ("blue", "a blue picture") and "bare" (no prompts) against the background
// "a photo" and "a plain picture", threshold 0.6, temperature 10.
std::string tiny_image_taxonomy_json();

// Grows an ONNX file to at least `min_size` bytes without changing its graph:
// appends a doc_string field whose zero payload takes no disk space.
void pad_onnx_file(const fs::path& p, std::uintmax_t min_size);
// Grows a model file to at least `min_size` bytes: an ONNX file as above, any
// other (a tokenizer or configuration) with trailing blanks.
void pad_to_floor(const fs::path& p, std::uintmax_t min_size);

// The test build of ONNX Runtime.
std::string test_runtime_library();
// Symlinks "libonnxruntime.so" in `models_dir` to the test runtime.
std::expected<void, std::string> link_test_runtime(const fs::path& models_dir);

// Creates `models_dir` with a tiny encoder of `kind` and the runtime link.
std::expected<void, std::string> make_tiny_models_dir(const fs::path& models_dir, TinyEncoder kind = TinyEncoder::Bge);

// Runs a program without a shell; returns its exit status (or -1) and its
// standard output and error together.
struct ChildResult {
  int status = -1;
  std::string output;
};
ChildResult run_program(const fs::path& program, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& env = {});

// The folder `prefix`<uid>-<hash of the script's content> under the system
// temp folder, where the files a generator script writes are kept for every
// test process until the script changes.
fs::path generated_root(const std::string& prefix, const fs::path& script);

// Runs a generator script (through Debian's /usr/bin/python3, arguments
// `args(out)`) once for all test processes: the files land in a temporary
// folder `out` that is then renamed to `final_dir`, so an existing
// `final_dir` is always complete.  `what` names the run in an error.
std::expected<void, std::string> generate_once(
    const fs::path& final_dir, const std::string& what,
    const std::function<std::vector<std::string>(const fs::path& out)>& args);

// The running executable.
fs::path self_exe();
// Re-runs the test binary `exe` (default: this one) on the tests matching
// `filter`, disabled tests included (child-only tests are named DISABLED_*).
ChildResult run_gtest_child(const std::string& filter, const std::vector<std::pair<std::string, std::string>>& env = {},
                            const fs::path& exe = {});

}  // namespace pruv::testing
