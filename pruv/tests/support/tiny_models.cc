#include "support/tiny_models.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

#include "models/catalog.h"
#include "util/enum_names.h"

#ifndef PRUV_TINY_ENCODER_SCRIPT
#error "PRUV_TINY_ENCODER_SCRIPT must name make_tiny_encoder.py"
#endif
#ifndef PRUV_PROBE_MODEL_SCRIPT
#error "PRUV_PROBE_MODEL_SCRIPT must name make_probe_model.py"
#endif
#ifndef PRUV_TINY_CLIP_SCRIPT
#error "PRUV_TINY_CLIP_SCRIPT must name make_tiny_clip.py"
#endif
#ifndef PRUV_TEST_ORT_LIBRARY
#error "PRUV_TEST_ORT_LIBRARY must name the test ONNX Runtime library"
#endif

extern char** environ;

namespace pruv::testing {

void write_sparse_file(const fs::path& p, std::uintmax_t size) {
  { std::ofstream f(p, std::ios::binary | std::ios::trunc); }
  fs::resize_file(p, size);
}

ChildResult run_program(const fs::path& program, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& env) {
  ChildResult result;
  int pipefd[2];
  if (pipe(pipefd) != 0) return result;
  std::vector<std::string> argv_store;
  argv_store.push_back(program.string());
  for (const auto& a : args) argv_store.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> envmap;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) envmap[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) envmap[k] = v;
  std::vector<std::string> env_store;
  for (const auto& [k, v] : envmap) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    dup2(pipefd[1], 1);
    dup2(pipefd[1], 2);
    close(pipefd[0]);
    close(pipefd[1]);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(pipefd[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

fs::path self_exe() { return fs::read_symlink("/proc/self/exe"); }

ChildResult run_gtest_child(const std::string& filter, const std::vector<std::pair<std::string, std::string>>& env,
                            const fs::path& exe) {
  return run_program(exe.empty() ? self_exe() : exe, {"--gtest_also_run_disabled_tests", "--gtest_filter=" + filter},
                     env);
}

namespace {

// The names the generator scripts know the variants by.
constexpr EnumName<TinyEncoder> kEncoderArgs[] = {{TinyEncoder::Bge, "bge"},
                                                  {TinyEncoder::Gemma, "gemma"},
                                                  {TinyEncoder::GemmaFlat, "gemma-flat"},
                                                  {TinyEncoder::GemmaNoName, "gemma-noname"},
                                                  {TinyEncoder::BgeNoTokenTypes, "bge-notti"},
                                                  {TinyEncoder::BgeFlat, "bge-flat"},
                                                  {TinyEncoder::BgeZero, "bge-zero"},
                                                  {TinyEncoder::BgeTypes, "bge-types"},
                                                  {TinyEncoder::BgeBatch, "bge-batch"}};

std::string kind_arg(TinyEncoder k) { return std::string(enum_name(kEncoderArgs, k, kEncoderArgs[0].name)); }

bool is_gemma_kind(TinyEncoder k) {
  return k == TinyEncoder::Gemma || k == TinyEncoder::GemmaFlat || k == TinyEncoder::GemmaNoName;
}

std::mutex g_cache_mutex;
std::map<TinyEncoder, fs::path> g_cache;  // kind -> folder holding model.onnx, tokenizer.json

}  // namespace

fs::path generated_root(const std::string& prefix, const fs::path& script) {
  const std::size_t h = std::hash<std::string>{}(read_file(script));
  return fs::temp_directory_path() / (prefix + std::to_string(::getuid()) + "-" + std::to_string(h));
}

std::expected<void, std::string> generate_once(
    const fs::path& final_dir, const std::string& what,
    const std::function<std::vector<std::string>(const fs::path& out)>& args) {
  std::error_code ec;
  if (fs::exists(final_dir, ec)) return {};
  TempDir work;
  fs::path d = work / "out";
  fs::create_directories(d);
  ChildResult r = run_program("/usr/bin/python3", args(d));
  if (r.status != 0) return std::unexpected(what + " failed: " + r.output);
  fs::create_directories(final_dir.parent_path(), ec);
  fs::rename(d, final_dir, ec);  // another process may have won the race: fine
  if (!fs::exists(final_dir, ec)) return std::unexpected("cannot place generated model in " + final_dir.string());
  return {};
}

std::expected<void, std::string> write_tiny_encoder(const fs::path& models_dir, TinyEncoder kind) {
  fs::path src;
  {
    std::lock_guard lock(g_cache_mutex);
    auto it = g_cache.find(kind);
    if (it == g_cache.end()) {
      fs::path final_dir = generated_root("pruv-tiny-encoders-", PRUV_TINY_ENCODER_SCRIPT) / kind_arg(kind);
      // Every file reaches its catalog minimum, so the model counts as present.
      const ModelSpec& spec = is_gemma_kind(kind) ? EMBEDDINGGEMMA_300M : BGE_SMALL_EN_V15;
      auto made = generate_once(final_dir, "make_tiny_encoder.py " + kind_arg(kind), [&](const fs::path& d) {
        return std::vector<std::string>{PRUV_TINY_ENCODER_SCRIPT,
                                        kind_arg(kind),
                                        (d / "model.onnx").string(),
                                        (d / "tokenizer.json").string(),
                                        "--pad-model",
                                        std::to_string(spec.files.front().min_size),
                                        "--pad-tokenizer",
                                        std::to_string(spec.files.back().min_size)};
      });
      if (!made) return std::unexpected(made.error());
      it = g_cache.emplace(kind, final_dir).first;
    }
    src = it->second;
  }
  std::error_code ec;
  fs::create_directories(models_dir, ec);
  const ModelSpec& spec = is_gemma_kind(kind) ? EMBEDDINGGEMMA_300M : BGE_SMALL_EN_V15;
  fs::path model = models_dir / spec.files.front().name;
  fs::path tok = models_dir / spec.files.back().name;
  fs::copy_file(src / "model.onnx", model, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected("copy " + model.string() + ": " + ec.message());
  fs::copy_file(src / "tokenizer.json", tok, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected("copy " + tok.string() + ": " + ec.message());
  if (is_gemma_kind(kind)) write_sparse_file(models_dir / spec.files[1].name, spec.files[1].min_size);
  return {};
}

std::expected<void, std::string> write_probe_model(const fs::path& path) {
  ChildResult r = run_program("/usr/bin/python3", {PRUV_PROBE_MODEL_SCRIPT, path.string()});
  if (r.status != 0) return std::unexpected("make_probe_model.py failed: " + r.output);
  return {};
}

namespace {

constexpr EnumName<TinyImageModel> kImageArgs[] = {{TinyImageModel::Clip, "clip"},
                                                   {TinyImageModel::ClipNoImageEmbeds, "clip-no-image-embeds"},
                                                   {TinyImageModel::ClipFewLogits, "clip-few-logits"},
                                                   {TinyImageModel::ClipNoLogits, "clip-no-logits"},
                                                   {TinyImageModel::MobileClip, "mobileclip"},
                                                   {TinyImageModel::MobileClipTextRank1, "mobileclip-text-rank1"},
                                                   {TinyImageModel::MobileClipTextShort, "mobileclip-text-short"}};

std::string image_kind_arg(TinyImageModel k) { return std::string(enum_name(kImageArgs, k, kImageArgs[0].name)); }

bool is_mobileclip_kind(TinyImageModel k) {
  return k == TinyImageModel::MobileClip || k == TinyImageModel::MobileClipTextRank1 ||
         k == TinyImageModel::MobileClipTextShort;
}

std::map<TinyImageModel, fs::path> g_image_cache;  // kind -> folder of unpadded files

std::string varint(std::uintmax_t n) {
  std::string out;
  do {
    auto b = static_cast<unsigned char>(n & 0x7F);
    n >>= 7;
    if (n) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (n);
  return out;
}

}  // namespace

std::string tiny_image_taxonomy_json() {
  return R"({
  "version": "test-1",
  "categories": [
    {"id": "red_image", "modality": "image", "threshold": 0.4, "ombry_tags": ["red"],
     "clip_prompts": ["a photo of red"]},
    {"id": "green_image", "modality": "image", "threshold": 0.4, "ombry_tags": ["green"],
     "clip_prompts": ["a photo of green"]},
    {"id": "note", "modality": "text", "threshold": 0.4, "clip_prompts": ["red red red"]},
    {"id": "blue_image", "modality": "image", "threshold": 0.4, "ombry_tags": ["blue"],
     "clip_prompts": ["a photo of blue"]},
    {"id": "unsorted", "modality": "any", "threshold": 0.0}
  ],
  "image_tags": {
    "threshold": 0.6,
    "temperature": 10.0,
    "background_prompts": ["a photo", "a plain picture"],
    "tags": [
      {"id": "warm", "prompts": ["red"]},
      {"id": "cool", "prompts": ["blue", "a blue picture"]},
      {"id": "bare", "prompts": []}
    ]
  }
})";
}

void pad_onnx_file(const fs::path& p, std::uintmax_t min_size) {
  const std::uintmax_t size = fs::file_size(p);
  if (size >= min_size) return;
  // Field 6 (doc_string, length-delimited): tag byte, length, then the
  // payload, made by extending the file so that it stays a hole.
  std::uintmax_t length = 0;
  for (std::size_t header = 1; header <= 10; ++header) {
    if (min_size < size + 1 + header) break;
    std::uintmax_t cand = min_size - size - 1 - header;
    if (varint(cand).size() == header) {
      length = cand;
      break;
    }
  }
  const std::string head = std::string(1, '\x32') + varint(length);
  {
    std::ofstream f(p, std::ios::binary | std::ios::app);
    f.write(head.data(), static_cast<std::streamsize>(head.size()));
    if (!f) throw std::runtime_error("cannot pad " + p.string());
  }
  fs::resize_file(p, size + head.size() + length);
}

void pad_to_floor(const fs::path& p, std::uintmax_t min_size) {
  if (p.extension() == ".onnx") return pad_onnx_file(p, min_size);
  const std::uintmax_t size = fs::file_size(p);
  if (size < min_size) {
    std::ofstream f(p, std::ios::binary | std::ios::app);
    f << std::string(min_size - size, ' ');
  }
}

std::expected<void, std::string> write_tiny_image_model(const fs::path& models_dir, TinyImageModel kind,
                                                        bool padded) {
  fs::path src;
  {
    std::lock_guard lock(g_cache_mutex);
    auto it = g_image_cache.find(kind);
    if (it == g_image_cache.end()) {
      fs::path final_dir = generated_root("pruv-tiny-clip-", PRUV_TINY_CLIP_SCRIPT) / image_kind_arg(kind);
      auto made = generate_once(final_dir, "make_tiny_clip.py " + image_kind_arg(kind), [&](const fs::path& d) {
        return std::vector<std::string>{PRUV_TINY_CLIP_SCRIPT, image_kind_arg(kind), d.string()};
      });
      if (!made) return std::unexpected(made.error());
      it = g_image_cache.emplace(kind, final_dir).first;
    }
    src = it->second;
  }
  std::error_code ec;
  fs::create_directories(models_dir, ec);
  const ModelSpec& spec = tiny_image_spec(kind);
  for (const ModelFile& file : spec.files) {
    // The generated files are small and unpadded, so copying them is cheap;
    // each copy is then grown in place.
    fs::path to = models_dir / file.name;
    fs::remove(to, ec);
    fs::copy_file(src / file.name, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected("copy " + to.string() + ": " + ec.message());
    if (padded) pad_to_floor(to, file.min_size);
  }
  return {};
}

const ModelSpec& tiny_image_spec(TinyImageModel kind) {
  return is_mobileclip_kind(kind) ? MOBILECLIP2_S2 : CLIP_VIT_BASE_PATCH32;
}

std::string test_runtime_library() { return PRUV_TEST_ORT_LIBRARY; }

std::expected<void, std::string> link_test_runtime(const fs::path& models_dir) {
  std::error_code ec;
  fs::create_directories(models_dir, ec);
  fs::path lib = test_runtime_library();
  if (!fs::exists(lib)) return std::unexpected("test ONNX Runtime missing at " + lib.string());
  fs::path link = models_dir / ORT_LIBRARY_NAME;
  fs::remove(link, ec);
  fs::create_symlink(fs::absolute(lib), link, ec);
  if (ec) return std::unexpected("symlink " + link.string() + ": " + ec.message());
  return {};
}

std::expected<void, std::string> make_tiny_models_dir(const fs::path& models_dir, TinyEncoder kind) {
  if (auto r = write_tiny_encoder(models_dir, kind); !r) return r;
  return link_test_runtime(models_dir);
}

}  // namespace pruv::testing
