/*
 * Tests the model catalog: its fixed table of specs and files, and the presence rule that a file,
 * or a link's target, must reach its minimum length. Text and image specs fall back whole, never
 * mixing files of two specs, and the runtime library is chosen and counted against a size floor.
 * It also covers the environment rules for the models directory and the status rows built from all
 * of these. Files are made at chosen lengths with write_sparse_file, EnvGuard restores environment
 * variables, and one test reruns a copy of this binary with a runtime library beside it.
 */
#include "models/catalog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "support/tiny_models.h"

namespace pruv {
namespace {

using testing::TempDir;
using testing::write_sparse_file;
namespace fs = std::filesystem;

// Each file is written at exactly min_size, the smallest length file_present accepts.
void fill_spec(const fs::path& dir, const ModelSpec& spec) {
  for (const ModelFile& f : spec.files) write_sparse_file(dir / f.name, f.min_size);
}

TEST(Catalog, TableIsConsistent) {
  // names is shared by all specs, so a file name used by two specs fails; file_present looks every
  // file up in one directory by name.
  std::set<std::string_view> ids, names;
  for (const ModelSpec* s : CATALOG) {
    EXPECT_TRUE(ids.insert(s->id).second) << s->id;
    EXPECT_FALSE(s->files.empty()) << s->id;
    for (const ModelFile& f : s->files) {
      EXPECT_TRUE(names.insert(f.name).second) << f.name;
      EXPECT_TRUE(f.url.starts_with("https://")) << f.url;
      EXPECT_GT(f.min_size, 0u);
      // Files on MODEL_HOST must end with their local name; hub files such as CLIP's keep upstream
      // paths that differ from it.
      if (f.url.find(MODEL_HOST) != std::string_view::npos) {
        EXPECT_TRUE(f.url.ends_with(std::string("/ombry-pruv/v1/") + std::string(f.name))) << f.url;
      }
    }
  }
  EXPECT_EQ(ids.size(), 7u);
  EXPECT_EQ(find_spec("glyphr"), &GLYPHR);
  EXPECT_EQ(find_spec("nope"), nullptr);
  EXPECT_EQ(std::size(DEFAULT_MODELS), 4u);
  EXPECT_EQ(BGE_SMALL_EN_V15.files.back().name, "bge-small-en-v1.5.tokenizer.json");
  EXPECT_EQ(EMBEDDINGGEMMA_300M.files[1].name, "model_quantized.onnx_data");
}

// Every record, field by field and in order, as the program must know it.
TEST(Catalog, RecordsAndFilesExactly) {
  const std::string host = "https://" + std::string(MODEL_HOST) + "/ombry-pruv/v1/";
  const std::string hub = "https://" + std::string(MODEL_HUB_HOST);
  const std::string fl = hub + "/onnx-community/Florence-2-base/resolve/main/";
  struct File {
    std::string name, url;
    std::uint64_t min_size;
  };
  struct Spec {
    std::string id, task, variant, license;
    std::vector<File> files;
  };
  auto h = [&](std::string name, std::uint64_t min) { return File{name, host + name, min}; };
  const std::vector<Spec> expected = {
      {"embeddinggemma-300m",
       "text-embedding",
       "embeddinggemma-300m@int8-mrl256",
       "Gemma",
       {h("embeddinggemma-300m.int8.onnx", 400'000), h("model_quantized.onnx_data", 250'000'000),
        h("embeddinggemma-300m.tokenizer.json", 10'000'000)}},
      {"bge-small-en-v1.5",
       "text-embedding",
       "bge-small-en-v1.5@int8",
       "MIT",
       {h("bge-small-en-v1.5.int8.onnx", 10'000'000), h("bge-small-en-v1.5.tokenizer.json", 100'000)}},
      {"mobileclip2-s2",
       "image-zeroshot",
       "mobileclip2-s2@fp16-vision",
       "Apple ASCL / MIT (open_clip)",
       {h("mobileclip2-s2.vision.onnx", 60'000'000), h("mobileclip2-s2.text.onnx", 200'000'000),
        h("mobileclip2-s2.tokenizer.json", 1'000'000)}},
      {"clip-vit-base-patch32",
       "image-zeroshot",
       "clip-vit-base-patch32@int8",
       "MIT",
       {{"clip-vit-base-patch32.int8.onnx",
         hub + "/Quillfen/clip-vit-base-patch32/resolve/main/onnx/model_quantized.onnx", 50'000'000},
        {"clip-vit-base-patch32.tokenizer.json", hub + "/Quillfen/clip-vit-base-patch32/resolve/main/tokenizer.json",
         500'000}}},
      {"ppocrv6-mobile",
       "ocr",
       "ppocrv6-mobile@small",
       "Apache-2.0 (PaddleOCR)",
       {h("ppocrv6-det.onnx", 5'000'000), h("ppocrv6-rec.onnx", 15'000'000), h("ppocrv6-keys.txt", 50'000)}},
      {"glyphr",
       "ocr",
       "glyphr-2024",
       "permissive (tallowmere/glyphr-models)",
       {h("glyphr-text-detection.mdlx", 1'000'000), h("glyphr-text-recognition.mdlx", 1'000'000)}},
      {"florence-2-base",
       "vision-language (enrichment)",
       "florence-2-base@mixed-int8",
       "MIT",
       {{"florence2-vision-encoder.q4f16.onnx", fl + "onnx/vision_encoder_q4f16.onnx", 55'000'000},
        {"florence2-embed-tokens.int8.onnx", fl + "onnx/embed_tokens_int8.onnx", 33'000'000},
        {"florence2-encoder.int8.onnx", fl + "onnx/encoder_model_int8.onnx", 38'000'000},
        {"florence2-decoder-merged.int8.onnx", fl + "onnx/decoder_model_merged_int8.onnx", 90'000'000},
        {"florence2-tokenizer.json", fl + "tokenizer.json", 1'500'000}}},
  };
  ASSERT_EQ(std::size(CATALOG), expected.size());
  // CATALOG[i] is compared with expected[i], so reordering the table fails even with identical
  // contents.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const ModelSpec& got = *CATALOG[i];
    const Spec& want = expected[i];
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.task, want.task) << want.id;
    EXPECT_EQ(got.variant, want.variant) << want.id;
    EXPECT_EQ(got.license, want.license) << want.id;
    ASSERT_EQ(got.files.size(), want.files.size()) << want.id;
    for (std::size_t k = 0; k < want.files.size(); ++k) {
      EXPECT_EQ(got.files[k].name, want.files[k].name) << want.id << " file " << k;
      EXPECT_EQ(got.files[k].url, want.files[k].url) << want.id << " file " << k;
      EXPECT_EQ(got.files[k].min_size, want.files[k].min_size) << want.files[k].name;
    }
    // Must be the table entry's own address, not an equal copy.
    EXPECT_EQ(find_spec(want.id), &got);
  }
  // The fp16 vision encoder is a record of its own, outside Florence's file list, which carries
  // the q4f16 encoder.
  EXPECT_EQ(FLORENCE_FP16_VISION.name, "florence2-vision-encoder.fp16.onnx");
  EXPECT_EQ(FLORENCE_FP16_VISION.url, fl + "onnx/vision_encoder_fp16.onnx");
  EXPECT_EQ(FLORENCE_FP16_VISION.min_size, 170'000'000u);
  const std::vector<std::string_view> defaults = {"embeddinggemma-300m", "mobileclip2-s2", "ppocrv6-mobile", "glyphr"};
  ASSERT_EQ(std::size(DEFAULT_MODELS), defaults.size());
  for (std::size_t i = 0; i < defaults.size(); ++i) EXPECT_EQ(DEFAULT_MODELS[i]->id, defaults[i]);
  EXPECT_EQ(ONNXRUNTIME_VERSION, "1.24.2");
  EXPECT_EQ(DML_SUBDIR, "dml");
  EXPECT_EQ(RUNTIME_SIZE_FLOOR, 1'000'000u);
}

TEST(Catalog, PresenceRuleIsAtLeastMinSize) {
  TempDir dir;
  const ModelFile& f = PPOCRV6_MOBILE.files[2];  // keys, 50,000
  EXPECT_FALSE(file_present(dir.path(), f));
  // 49,999 bytes still counts as absent; exactly 50,000 below is the first length that counts.
  write_sparse_file(dir / f.name, f.min_size - 1);
  EXPECT_FALSE(file_present(dir.path(), f));
  write_sparse_file(dir / f.name, f.min_size);
  EXPECT_TRUE(file_present(dir.path(), f));
  // A folder of that name is no file.
  fs::remove(dir / f.name);
  fs::create_directory(dir / f.name);
  EXPECT_FALSE(file_present(dir.path(), f));
  // A missing models directory is simply "absent".
  EXPECT_FALSE(spec_present(dir / "missing", PPOCRV6_MOBILE));
}

TEST(Catalog, SymlinkedFileCountsByTargetLength) {
  TempDir dir;
  const ModelFile& f = GLYPHR.files[0];
  write_sparse_file(dir / "elsewhere.bin", f.min_size);
  // Only the target's length decides; once the target is removed the dangling link is absent.
  fs::create_symlink(dir / "elsewhere.bin", dir / f.name);
  EXPECT_TRUE(file_present(dir.path(), f));
  fs::remove(dir / "elsewhere.bin");  // dangling link
  EXPECT_FALSE(file_present(dir.path(), f));
}

TEST(Catalog, TextSpecFallsBackPerSpecNeverMixing) {
  TempDir dir;
  // BGE is returned even with none of its files present.
  EXPECT_EQ(&pick_text_spec(dir.path()), &BGE_SMALL_EN_V15);  // nothing on disk at all
  fill_spec(dir.path(), EMBEDDINGGEMMA_300M);
  EXPECT_EQ(&pick_text_spec(dir.path()), &EMBEDDINGGEMMA_300M);
  // One missing embeddinggemma file is enough to pick BGE as a whole.
  fs::remove(dir / "model_quantized.onnx_data");
  EXPECT_EQ(&pick_text_spec(dir.path()), &BGE_SMALL_EN_V15);
}

TEST(Catalog, ImageSpecFallback) {
  TempDir dir;
  EXPECT_FALSE(image_model_present(dir.path()));
  fill_spec(dir.path(), CLIP_VIT_BASE_PATCH32);
  // A complete CLIP plus one MobileCLIP file satisfies image_model_present, yet pick_image_spec
  // keeps CLIP until every MobileCLIP file is there.
  write_sparse_file(dir / MOBILECLIP2_S2.files[0].name, MOBILECLIP2_S2.files[0].min_size);
  EXPECT_TRUE(image_model_present(dir.path()));
  EXPECT_EQ(&pick_image_spec(dir.path()), &CLIP_VIT_BASE_PATCH32);
  fill_spec(dir.path(), MOBILECLIP2_S2);
  EXPECT_EQ(&pick_image_spec(dir.path()), &MOBILECLIP2_S2);
  EXPECT_FALSE(ppocr_present(dir.path()));
  fill_spec(dir.path(), PPOCRV6_MOBILE);
  EXPECT_TRUE(ppocr_present(dir.path()));
}

// The runtime library a folder offers, and whether it counts as present.
void expect_runtime(const fs::path& dir, const char* chosen, bool present) {
  EXPECT_EQ(runtime_library_in(dir), dir / chosen);
  EXPECT_EQ(runtime_present(dir), present) << chosen;
}

TEST(Catalog, RuntimeFloorIsStrict) {
  TempDir dir;
  // Exactly RUNTIME_SIZE_FLOOR is not enough; the floor must be exceeded.
  write_sparse_file(dir / "libonnxruntime.so", 1'000'000);
  // (The test binary has no runtime beside it.)
  expect_runtime(dir.path(), "libonnxruntime.so", false);
  write_sparse_file(dir / "libonnxruntime.so", 1'000'001);
  expect_runtime(dir.path(), "libonnxruntime.so", true);
}

TEST(Catalog, AlternativeLibraryNameAndDirectML) {
  TempDir dir;
  write_sparse_file(dir / "libonnxruntime.so.1", 2'000'000);
  expect_runtime(dir.path(), "libonnxruntime.so.1", true);
  // A name that counts wins over one that merely exists.
  write_sparse_file(dir / "libonnxruntime.so", 10);
  expect_runtime(dir.path(), "libonnxruntime.so.1", true);
  write_sparse_file(dir / "libonnxruntime.so", 1'500'000);
  // Once both names count, the plain .so is preferred.
  expect_runtime(dir.path(), "libonnxruntime.so", true);
  // When neither counts, the existing one is still the one chosen (and fails later).
  fs::remove(dir / "libonnxruntime.so");
  write_sparse_file(dir / "libonnxruntime.so.1", 10);
  expect_runtime(dir.path(), "libonnxruntime.so.1", false);

  EXPECT_FALSE(dml_runtime_present(dir.path()));
  fs::create_directory(dir / "dml");
  // The DirectML runtime is looked for in the dml subfolder under the same library name.
  write_sparse_file(dir / "dml" / "libonnxruntime.so", 2'000'000);
  EXPECT_TRUE(dml_runtime_present(dir.path()));
  write_sparse_file(dir / FLORENCE_FP16_VISION.name, FLORENCE_FP16_VISION.min_size);
  EXPECT_FALSE(gpu_vision_ready(dir.path()));  // no DirectML on this platform
}

// Saves the named variables and restores them at scope end, so models_dir cases do not leak into
// later tests in this process.
class EnvGuard {
 public:
  explicit EnvGuard(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      // A later setenv may invalidate getenv's pointer, so the value is copied at once; nullopt
      // records that it was unset.
      const char* v = std::getenv(n);
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~EnvGuard() {
    for (auto& [n, v] : saved_) {
      if (v)
        setenv(n.c_str(), v->c_str(), 1);
      else
        unsetenv(n.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Precedence shown by the table: OMBRY_PRUV_HOME gives <v>/models, else LOCALAPPDATA gives
// <v>/ombry-pruv/models, else HOME gives <v>/.cache/ombry-pruv/models, else the relative
// ./ombry-pruv/models; LOCALAPPDATA is consulted before HOME here too.
TEST(Catalog, ModelsDirRules) {
  EnvGuard guard{"OMBRY_PRUV_HOME", "LOCALAPPDATA", "HOME"};
  struct Case {
    const char* home_var;  // nullptr = unset
    const char* local;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/m", "/l", "/h", "/m/models"},
      {"", "/l", "/h", "/l/ombry-pruv/models"},  // empty: unset, never the current folder
      {"", nullptr, "/h", "/h/.cache/ombry-pruv/models"},
      {nullptr, "/l", "/h", "/l/ombry-pruv/models"},
      {nullptr, nullptr, "/home/u", "/home/u/.cache/ombry-pruv/models"},
      {nullptr, nullptr, nullptr, "./ombry-pruv/models"},
      {"/bad\xff", nullptr, "/h", "/h/.cache/ombry-pruv/models"},  // not Unicode: unset
      {nullptr, "\xc0\x80", nullptr, "./ombry-pruv/models"},       // overlong: unset
  };
  for (const Case& c : cases) {
    // nullptr unsets the variable; an empty string is a separate case.
    auto set = [](const char* name, const char* v) {
      if (v)
        setenv(name, v, 1);
      else
        unsetenv(name);
    };
    set("OMBRY_PRUV_HOME", c.home_var);
    set("LOCALAPPDATA", c.local);
    set("HOME", c.home);
    EXPECT_EQ(models_dir().string(), c.expected) << (c.home_var ? c.home_var : "-");
  }
}

TEST(Catalog, StatusListRowsAndSizes) {
  TempDir dir;
  // Five rows: the runtime first, then each DEFAULT_MODELS entry in order; Florence is not among
  // them.
  auto rows = model_status_list(dir.path());
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (ModelStatus{"onnxruntime-1.24.2", "inference-runtime", "MIT", 0, false}));
  EXPECT_EQ(rows[1].name, "embeddinggemma-300m");
  EXPECT_EQ(rows[2].name, "mobileclip2-s2");
  EXPECT_EQ(rows[3].name, "ppocrv6-mobile");
  EXPECT_EQ(rows[4].name, "glyphr");
  EXPECT_EQ(rows[4].license, "permissive (tallowmere/glyphr-models)");

  // A partial spec: not present, partial lengths summed (a too-small file counts too).
  write_sparse_file(dir / "ppocrv6-det.onnx", 5'000'000);
  write_sparse_file(dir / "ppocrv6-keys.txt", 7);
  write_sparse_file(dir / "libonnxruntime.so", 3'000'000);
  fill_spec(dir.path(), FLORENCE_2_BASE);
  rows = model_status_list(dir.path());
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_TRUE(rows[0].present);
  EXPECT_EQ(rows[0].size, 3'000'000u);
  EXPECT_FALSE(rows[3].present);
  // Size sums every existing file: 5,000,000 + 7 = 5,000,007, although the keys file is far under
  // its minimum and the recogniser is missing.
  EXPECT_EQ(rows[3].size, 5'000'007u);

  ModelStatus florence = enrichment_status(dir.path());
  EXPECT_EQ(florence.name, "florence-2-base");
  EXPECT_EQ(florence.task, "vision-language (enrichment)");
  EXPECT_TRUE(florence.present);
  // The five Florence files at their minimums: 217,500,000 bytes.
  EXPECT_EQ(florence.size, 55'000'000u + 33'000'000u + 38'000'000u + 90'000'000u + 1'500'000u);
}

// Run in a copy of this binary with a runtime library placed beside it.
TEST(Catalog, DISABLED_ChildSeesRuntimeBesideExecutable) {
  // The parent sets this to an empty models folder, so a present runtime can only come from beside
  // the executable.
  const char* d = std::getenv("PRUV_TEST_MODELS_DIR");
  ASSERT_NE(d, nullptr);
  auto beside = exe_dir_runtime();
  ASSERT_TRUE(beside.has_value());
  EXPECT_EQ(beside->filename(), "libonnxruntime.so");
  auto rows = model_status_list(d);
  // The library beside the executable counts for row 0 and for runtime_present although the models
  // folder holds none.
  EXPECT_TRUE(rows[0].present);
  EXPECT_EQ(rows[0].size, 5'000'000u);
  EXPECT_TRUE(runtime_present(d));
}

TEST(Catalog, RuntimeBesideExecutableCounts) {
  TempDir dir;
  fs::create_directory(dir / "bin");
  fs::create_directory(dir / "models");
  // Copying lets a library sit beside the binary without touching the build folder; gtest skips
  // DISABLED_ tests in ordinary runs, so only this child runs that one.
  fs::copy_file(testing::self_exe(), dir / "bin" / "catalog_test");
  write_sparse_file(dir / "bin" / "libonnxruntime.so", 5'000'000);
  auto r =
      testing::run_gtest_child("Catalog.DISABLED_ChildSeesRuntimeBesideExecutable",
                               {{"PRUV_TEST_MODELS_DIR", (dir / "models").string()}}, dir / "bin" / "catalog_test");
  // A filter matching no test also exits 0, so the output must show exactly one passed test.
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace pruv
