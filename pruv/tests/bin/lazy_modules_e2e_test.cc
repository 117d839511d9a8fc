// End to end: the libraries that only some items need are loaded when the
// first such item comes, not at start-up, and a missing module is a clear
// error of the item (or of the download), never a crash.
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <webp/encode.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bin/pruv_folder.h"
#include "support/elf_damage.h"
#include "support/jpeg_fixture.h"
#include "support/loopback_server.h"
#include "support/ocr_models.h"
#include "support/tiny_models.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

// The libraries of each module, as the loader names them.  The modules
// themselves are mapped from a checked copy in memory, which the loader
// names "/proc/self/fd/<n>".
const std::vector<std::string> kPdfLibs = {"libpoppler-cpp.so"};
const std::vector<std::string> kCodecsLibs = {"libwebp.so", "libtiff.so", "libjpeg.so"};
const std::vector<std::string> kExifLibs = {"libexiv2.so"};
const std::vector<std::string> kGlyphrLibs = {"libtesseract.so", "liblept.so", "libgomp.so"};
const std::vector<std::string> kDownloadLibs = {"libcurl.so"};

// How many modules the run opened, by the loader's report.
std::size_t modules_opened(const std::string& trace) {
  std::size_t n = 0;
  for (std::size_t at = trace.find("file=/proc/self/fd/"); at != std::string::npos;
       at = trace.find("file=/proc/self/fd/", at + 1)) {
    const std::size_t eol = trace.find('\n', at);
    if (trace.substr(at, eol - at).find("dynamically loaded by") != std::string::npos) ++n;
  }
  return n;
}

std::string webp_bytes() {
  std::vector<std::uint8_t> px(6 * 4 * 3, 200);
  std::uint8_t* data = nullptr;
  const std::size_t n = WebPEncodeLosslessRGB(px.data(), 6, 4, 6 * 3, &data);
  std::string out(reinterpret_cast<const char*>(data), n);
  WebPFree(data);
  return out;
}

class LazyModules : public pruv::testing::PruvFolder {
 protected:
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
  }

  void SetUp() override {
    PruvFolder::SetUp();
    write("c.webp", webp_bytes());
    write("d.jpg", pruv::testing::flat_jpeg(16, 8));
  }

  // A copy of pruv and its modules in a folder of its own, `name` below the
  // test's folder: its modules can be changed without touching the build's.
  fs::path installed_copy(const std::string& name) {
    const fs::path to = dir_ / name;
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(fs::path(PRUV_BINARY).parent_path()))
      fs::copy_file(entry.path(), to / entry.path().filename());
    return to;
  }

  // The shared libraries the run loaded, as the dynamic loader reports them.
  Result run_traced(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> e = env;
    e.push_back("LD_DEBUG=files");
    Result r = run(PRUV_BINARY, args, e);
    // The loader's report is there at all (libstdc++ is loaded at start).
    EXPECT_THAT(r.err, HasSubstr("libstdc++.so")) << "no loader report";
    return r;
  }

  static void expect_loaded(const std::string& trace, const std::vector<std::string>& libs, bool loaded) {
    for (const std::string& lib : libs) {
      if (loaded)
        EXPECT_THAT(trace, HasSubstr(lib)) << lib << " should be loaded";
      else
        EXPECT_THAT(trace, Not(HasSubstr(lib))) << lib << " should not be loaded";
    }
  }
};

TEST_F(LazyModules, StartUpAndTextItemsLoadNoModule) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"classify", "--no-ml", "--text", "hi"}, {"classify", "--no-ml", "--stdin"}}) {
    SCOPED_TRACE(args.back());
    const Result r = run_traced(args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto* libs : {&kPdfLibs, &kCodecsLibs, &kExifLibs, &kGlyphrLibs, &kDownloadLibs})
      expect_loaded(r.err, *libs, false);
    EXPECT_THAT(r.err, Not(HasSubstr("libpruv_")));
    EXPECT_EQ(modules_opened(r.err), 0u);
  }
}

TEST_F(LazyModules, EachModuleOpensWithTheFirstItemThatNeedsIt) {
  struct Case {
    const char* file;
    std::vector<const std::vector<std::string>*> loaded;
    std::vector<const std::vector<std::string>*> not_loaded;
  };
  const Case cases[] = {
      {"a.pdf", {&kPdfLibs}, {&kExifLibs, &kGlyphrLibs, &kDownloadLibs}},
      {"b.png", {&kExifLibs}, {&kPdfLibs, &kCodecsLibs, &kGlyphrLibs, &kDownloadLibs}},
      {"c.webp", {&kCodecsLibs, &kExifLibs}, {&kPdfLibs, &kGlyphrLibs, &kDownloadLibs}},
      // Every JPEG is decoded through libjpeg-turbo in the codecs module.
      {"d.jpg", {&kCodecsLibs, &kExifLibs}, {&kPdfLibs, &kGlyphrLibs, &kDownloadLibs}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Result r = run_traced({"classify", "--no-ml", "--compact", c.file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("_error:")));
    for (const auto* libs : c.loaded) expect_loaded(r.err, *libs, true);
    for (const auto* libs : c.not_loaded) expect_loaded(r.err, *libs, false);
    EXPECT_EQ(modules_opened(r.err), c.loaded.size());
  }
  // The PDF's text was read through the module.
  EXPECT_THAT(run(PRUV_BINARY, {"classify", "--no-ml", "--compact", "a.pdf"}).out, HasSubstr("Quarterly invoice"));
}

TEST_F(LazyModules, DownloadModuleOpensWithTheFirstDownload) {
  if (std::string(PRUV_ORT_DOWNLOAD_URL).empty()) GTEST_SKIP() << "this build has no runtime download";
  // The download goes to a loopback proxy that refuses the tunnel.
  pruv::test_support::LoopbackServer proxy("/nonexistent");
  ASSERT_GT(proxy.port(), 0);
  const Result r = run_traced({"models", "download"}, {"HTTPS_PROXY=http://127.0.0.1:" + std::to_string(proxy.port())});
  EXPECT_EQ(r.status, 1);
  expect_loaded(r.err, kDownloadLibs, true);
  EXPECT_EQ(modules_opened(r.err), 1u);
  for (const auto* libs : {&kPdfLibs, &kCodecsLibs, &kExifLibs, &kGlyphrLibs}) expect_loaded(r.err, *libs, false);
}

TEST_F(LazyModules, MissingModulesAreErrorsOfTheItemsThatNeedThem) {
  // pruv alone, without its modules.
  fs::create_directories(dir_ / "bare");
  const fs::path bare = dir_ / "bare" / "pruv";
  fs::copy_file(PRUV_BINARY, bare);

  const Result text = run(bare, {"classify", "--no-ml", "--compact", "--text", "hi"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_THAT(text.out, Not(HasSubstr("unavailable")));

  const Result files = run(bare, {"classify", "--no-ml", "--compact", "a.pdf", "b.png", "c.webp", "d.jpg"});
  EXPECT_EQ(files.status, 0) << files.err;
  const std::vector<std::string> records = lines(files.out);
  ASSERT_EQ(records.size(), 4u) << files.out;
  // Each reason names the module and the loader's words, never the folder
  // it was looked for in: records are stored and synced.
  const std::string missing = "cannot open shared object file: No such file or directory";
  EXPECT_THAT(records[0], HasSubstr("\"extract_error:PDF text unavailable: cannot load libpruv_pdf.so: " + missing));
  EXPECT_THAT(records[0], HasSubstr("\"magic:pdf\""));  // the routing vote stays
  EXPECT_THAT(records[1], HasSubstr("\"exif_error:EXIF unavailable: cannot load libpruv_exif.so: " + missing));
  EXPECT_THAT(records[1], Not(HasSubstr("image_decode")));  // decoded without a module
  for (const std::string& image : {records[2], records[3]}) {
    // The decode failure is the one vote; the missing decoder is a note.
    EXPECT_THAT(image, HasSubstr("\"scores\":{\"file_binary\":0.6},"));
    EXPECT_THAT(image, HasSubstr("\"provenance\":[{\"stage\":\"A-file\",\"signal\":\"image_decode_failed\","
                                 "\"score\":0.6},{\"stage\":\"A-image\",\"signal\":\"image_decode_error:image "
                                 "codecs unavailable: cannot load libpruv_codecs.so: " +
                                 missing + "\",\"score\":0.0}],"));
  }
  EXPECT_THAT(files.out, Not(HasSubstr(dir_.string())));

  if (!std::string(PRUV_ORT_DOWNLOAD_URL).empty()) {
    const Result dl = run(bare, {"models", "download"});
    EXPECT_EQ(dl.status, 1);
    EXPECT_THAT(dl.err, HasSubstr("download unavailable: cannot load libpruv_download.so: " + missing));
    EXPECT_THAT(dl.err, Not(HasSubstr((dir_ / "bare").string())));
  }
}

// The fallback OCR engine's module, missing or not of this build: its
// reason is a warning of the run and is said in each image's record, as the
// other modules' reasons are, naming the module alone.
TEST_F(LazyModules, RefusedOcrModuleIsSaidInTheWarningAndEachImagesRecord) {
  auto linked = pruv::testing::link_ocr_files(dir_ / "home" / "models",
                                              {"glyphr-text-detection.mdlx", "glyphr-text-recognition.mdlx"}, false);
  ASSERT_TRUE(linked) << linked.error();
  write("t.txt", "a note");
  const fs::path alone = fs::path(PRUV_BINARY).parent_path();
  const std::string glyphr = pruv::testing::read_file(alone / "libpruv_glyphr.so");
  const auto [code, code_size] = pruv::testing::elf_code(glyphr);
  ASSERT_GT(code_size, 0u);
  struct Case {
    std::string what;
    std::optional<std::string> module;  // nothing: no module file
    std::string reason;
  };
  const Case cases[] = {
      {"missing", std::nullopt, "cannot open shared object file: No such file or directory"},
      {"zeroed code", pruv::testing::zeroed(glyphr, code, 1024),
       "the file does not belong to this build (damaged, or from another build)"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const fs::path copy = installed_copy("glyphr" + std::to_string(i));
    fs::remove(copy / "libpruv_glyphr.so");
    if (c.module) pruv::testing::write_file(copy / "libpruv_glyphr.so", *c.module);
    const Result r = run(copy / "pruv", {"classify", "--offline", "--compact", "b.png", "t.txt", "b.png"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string reason = "cannot load libpruv_glyphr.so: " + c.reason;
    EXPECT_THAT(r.err, HasSubstr("warning: ocr unavailable: ocr engine: " + reason + "\n"));
    EXPECT_THAT(r.err, Not(HasSubstr(copy.string())));
    const std::vector<std::string> records = lines(r.out);
    ASSERT_EQ(records.size(), 3u) << r.out;
    for (const std::string& image : {records[0], records[2]}) {
      EXPECT_THAT(image, HasSubstr("{\"stage\":\"A-image\",\"signal\":\"ocr_error:OCR unavailable: " + reason +
                                   "\",\"score\":0.0}"));
      EXPECT_THAT(image, Not(HasSubstr(copy.string())));
    }
    EXPECT_THAT(records[1], Not(HasSubstr("ocr_error")));
  }
}

// A runtime beside pruv or in the models folder that is not the one this
// build expects (here 64 KiB of its code zeroed, its size kept) would bring
// the run down while the pipeline is built: it is refused with one warning,
// the model stages are absent and every item gets its record.
TEST_F(LazyModules, RuntimeNotOfThisBuildIsAWarningAndEveryItemGetsItsRecord) {
  write("t1.txt", "first note");
  write("t2.txt", "second note");
  const std::string good = pruv::testing::read_file(pruv::testing::test_runtime_library());
  const auto [code, code_size] = pruv::testing::elf_code(good);
  ASSERT_GT(code_size, std::size_t{1} << 20);
  const std::string damaged = pruv::testing::zeroed(good, code + code_size / 2, 64 << 10);
  const fs::path models = dir_ / "home" / "models";
  for (const bool beside : {true, false}) {
    SCOPED_TRACE(beside ? "beside pruv" : "in the models folder");
    const fs::path copy = installed_copy(beside ? "beside" : "in-models");
    fs::remove_all(models);
    auto made = pruv::testing::make_tiny_models_dir(models);
    ASSERT_TRUE(made) << made.error();
    // The link to the test runtime goes first: nothing is written through it.
    fs::remove(models / "libonnxruntime.so");
    const fs::path runtime = beside ? copy / "libonnxruntime.so.1" : models / "libonnxruntime.so";
    pruv::testing::write_file(runtime, damaged);

    const Result r = run(copy / "pruv", {"classify", "--offline", "--compact", "t1.txt", "b.png", "t2.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string warning = "warning: onnxruntime unavailable: failed to load onnxruntime library " +
                                runtime.string() + ": not the runtime this build expects";
    EXPECT_THAT(r.err, HasSubstr(warning));
    EXPECT_EQ(r.err.find("onnxruntime unavailable"), r.err.rfind("onnxruntime unavailable")) << r.err;
    const std::vector<std::string> records = lines(r.out);
    ASSERT_EQ(records.size(), 3u) << r.out << r.err;
    EXPECT_THAT(records[0], HasSubstr("\"preview\":\"first note\""));
    EXPECT_THAT(records[2], HasSubstr("\"preview\":\"second note\""));
    for (const std::string& record : records) EXPECT_THAT(record, Not(HasSubstr("\"stage\":\"B-")));

    // Without a model that runs on it, classify leaves the runtime unloaded;
    // doctor still loads it, and says what is wrong with it.
    fs::remove_all(models);
    fs::create_directories(models);
    pruv::testing::write_file(runtime, damaged);
    const Result bare = run(copy / "pruv", {"classify", "--offline", "--compact", "t1.txt", "b.png", "t2.txt"});
    EXPECT_EQ(bare.status, 0) << bare.err;
    EXPECT_THAT(bare.err, Not(HasSubstr("onnxruntime unavailable"))) << bare.err;
    EXPECT_THAT(bare.err, HasSubstr("warning: text model not downloaded"));
    EXPECT_EQ(lines(bare.out).size(), 3u) << bare.out << bare.err;
    const Result doctor = run(copy / "pruv", {"doctor"});
    EXPECT_THAT(doctor.out, HasSubstr("  " + warning)) << doctor.out << doctor.err;
  }
}

// A module cut short (an interrupted copy, a full disk during installation)
// is the same error of the item that needs it as a missing one: the items
// before and after it still get their records.
TEST_F(LazyModules, TruncatedModuleIsAnErrorOfTheItemThatNeedsIt) {
  write("t1.txt", "first note");
  write("t2.txt", "second note");
  for (const std::uintmax_t size : {1024u, 4096u, 8192u, 12288u}) {
    SCOPED_TRACE(size);
    const fs::path cut = installed_copy("cut" + std::to_string(size));
    fs::resize_file(cut / "libpruv_pdf.so", size);

    const Result r = run(cut / "pruv", {"classify", "--no-ml", "--compact", "t1.txt", "a.pdf", "t2.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> records = lines(r.out);
    ASSERT_EQ(records.size(), 3u) << r.out << r.err;
    EXPECT_THAT(records[0], HasSubstr("\"preview\":\"first note\""));
    EXPECT_THAT(records[1], HasSubstr("\"extract_error:PDF text unavailable: cannot load libpruv_pdf.so: file is "
                                      "truncated: "));
    EXPECT_THAT(records[1], HasSubstr("the file has " + std::to_string(size) + " bytes"));
    EXPECT_THAT(records[1], Not(HasSubstr(cut.string())));
    EXPECT_THAT(records[2], HasSubstr("\"preview\":\"second note\""));
  }
}

// pruv knows its own modules: any other file at a module's name, whatever
// its size, is refused before the loader maps it, as an error of the item
// that needs the module; the items before and after it get their records.
TEST_F(LazyModules, ModulesNotOfThisBuildAreErrorsOfTheItemsThatNeedThem) {
  write("t1.txt", "first note");
  write("t2.txt", "second note");
  const fs::path alone = fs::path(PRUV_BINARY).parent_path();
  const std::string pdf = pruv::testing::read_file(alone / "libpruv_pdf.so");
  const std::string codecs = pruv::testing::read_file(alone / "libpruv_codecs.so");
  ASSERT_GT(pdf.size(), sizeof(Elf64_Ehdr));
  ASSERT_TRUE(fs::exists(PRUV_OTHER_BUILD_PDF_MODULE));
  const std::string other_build = pruv::testing::read_file(PRUV_OTHER_BUILD_PDF_MODULE);
  ASSERT_NE(other_build, pdf);

  // Damage that keeps the file's size, so that every header and segment
  // still lies within it.
  // Cut within the code, then zeros up to the old size.
  const auto cut_and_padded = [](const std::string& m) {
    const auto [offset, size] = pruv::testing::elf_code(m);
    return pruv::testing::zeroed(m, offset + size / 2, m.size());
  };
  // 1 KiB of zeros in the code.
  const auto zeroed_code = [](const std::string& m) {
    const auto [offset, size] = pruv::testing::elf_code(m);
    return pruv::testing::zeroed(m, offset, std::min<std::size_t>(1024, size));
  };
  const auto other_machine = [](std::string m) {
    const Elf64_Half aarch64 = EM_AARCH64;
    std::memcpy(m.data() + offsetof(Elf64_Ehdr, e_machine), &aarch64, sizeof aarch64);
    return m;
  };

  struct Case {
    std::string what;
    std::string module;  // the file replaced
    std::string bytes;
    std::string item;  // the item that needs it
    std::string reason;
  };
  const std::string pdf_reason = "\"extract_error:PDF text unavailable: cannot load libpruv_pdf.so: ";
  const std::string codecs_reason = "\"image_decode_error:image codecs unavailable: cannot load libpruv_codecs.so: ";
  const std::string foreign = "the file does not belong to this build (damaged, or from another build)";
  const std::vector<Case> cases = {
      {"pdf cut and zero-padded", "libpruv_pdf.so", cut_and_padded(pdf), "a.pdf", pdf_reason + foreign},
      {"pdf with zeroed code", "libpruv_pdf.so", zeroed_code(pdf), "a.pdf", pdf_reason + foreign},
      {"pdf of another build", "libpruv_pdf.so", other_build, "a.pdf", pdf_reason + foreign},
      {"pdf for another machine", "libpruv_pdf.so", other_machine(pdf), "a.pdf", pdf_reason + foreign},
      {"codecs cut and zero-padded", "libpruv_codecs.so", cut_and_padded(codecs), "d.jpg", codecs_reason + foreign},
      {"codecs with zeroed code", "libpruv_codecs.so", zeroed_code(codecs), "d.jpg", codecs_reason + foreign},
      {"codecs for another machine", "libpruv_codecs.so", other_machine(codecs), "d.jpg", codecs_reason + foreign},
      {"a FIFO at the pdf module's name", "libpruv_pdf.so", "", "a.pdf", pdf_reason + "not a regular file\""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const fs::path copy = installed_copy("case" + std::to_string(i));
    fs::remove(copy / c.module);
    if (c.what.starts_with("a FIFO")) {
      ASSERT_EQ(mkfifo((copy / c.module).c_str(), 0644), 0);
    } else {
      pruv::testing::write_file(copy / c.module, c.bytes);
    }

    const Result r = run(copy / "pruv", {"classify", "--no-ml", "--compact", "t1.txt", c.item, "t2.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> records = lines(r.out);
    ASSERT_EQ(records.size(), 3u) << r.out << r.err;
    EXPECT_THAT(records[0], HasSubstr("\"preview\":\"first note\""));
    EXPECT_THAT(records[1], HasSubstr(c.reason));
    EXPECT_THAT(records[1], Not(HasSubstr(copy.string())));
    EXPECT_THAT(records[2], HasSubstr("\"preview\":\"second note\""));
  }
}

// What the loader maps is what pruv knows of a module: a packager's strip of
// the files changes nothing of it, and the stripped modules work.
TEST_F(LazyModules, StrippedModulesAreStillThisBuilds) {
  if (std::system("strip --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strip";
  for (const std::string strip : {"strip", "strip --strip-debug"}) {
    SCOPED_TRACE(strip);
    const fs::path copy = installed_copy(strip == "strip" ? "stripped" : "stripped-debug");
    const std::uintmax_t before = fs::file_size(copy / "libpruv_pdf.so");
    for (const char* module : {"libpruv_pdf.so", "libpruv_codecs.so", "libpruv_exif.so"}) {
      ASSERT_EQ(std::system((strip + " '" + (copy / module).string() + "'").c_str()), 0) << module;
    }
    ASSERT_LT(fs::file_size(copy / "libpruv_pdf.so"), before) << "strip changed nothing";
    const Result r = run(copy / "pruv", {"classify", "--no-ml", "--compact", "a.pdf", "d.jpg"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Quarterly invoice"));
    EXPECT_THAT(r.out, Not(HasSubstr("_error:")));
    EXPECT_EQ(lines(r.out).size(), 2u) << r.out;
  }
}

// A FIFO where pruv expects one of its own files in the models directory
// never holds the run: the centroid cache of the text model is refused (and
// computed again), the record is the same as without it, and the FIFO stays.
TEST_F(LazyModules, FifoAtTheTextHeadCacheDoesNotHoldTheRun) {
  const fs::path models = dir_ / "home" / "models";
  auto made = pruv::testing::make_tiny_models_dir(models);
  ASSERT_TRUE(made) << made.error();
  const std::vector<std::string> args = {"classify", "--offline", "--compact", "--text", "invoice total due"};
  const Result cached = run(args);
  ASSERT_EQ(cached.status, 0) << cached.err;
  ASSERT_THAT(cached.out, HasSubstr("\"stage\":\"B-text\""));
  ASSERT_TRUE(fs::is_regular_file(models / "text-head-cache.json"));

  fs::remove(models / "text-head-cache.json");
  ASSERT_EQ(mkfifo((models / "text-head-cache.json").c_str(), 0644), 0);
  const Result r = run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\"stage\":\"B-text\""));
  // The same votes as with the cache (the record's id, time and timings aside).
  const auto votes = [](const std::string& record) { return record.substr(0, record.find("\"timing_ms\"")); };
  EXPECT_EQ(votes(r.out), votes(cached.out));
  EXPECT_TRUE(fs::is_fifo(models / "text-head-cache.json"));
}

// `models download` without the download module: the error comes before
// any download is announced, and nothing is made, whether the runtime or
// only the models are missing.
TEST_F(LazyModules, ModelsDownloadWithoutTheDownloadModuleFailsBeforeAnnouncing) {
  if (std::string(PRUV_ORT_DOWNLOAD_URL).empty()) GTEST_SKIP() << "this build has no runtime download";
  const fs::path copy = installed_copy("no-download");
  fs::remove(copy / "libpruv_download.so");
  const fs::path models = dir_ / "home" / "models";
  const std::string unavailable =
      "error: download unavailable: cannot load libpruv_download.so: cannot open shared object file: No such file "
      "or directory\n";
  for (const bool runtime_present : {false, true}) {
    SCOPED_TRACE(runtime_present ? "models missing" : "runtime missing");
    if (runtime_present) {
      ASSERT_TRUE(pruv::testing::link_test_runtime(models));
    }
    const auto before = fs::exists(models) ? std::distance(fs::directory_iterator(models), {}) : -1;
    const Result r = run(copy / "pruv", {"models", "download"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "model cache: " + models.string() + "\n" + unavailable);
    EXPECT_EQ(fs::exists(models) ? std::distance(fs::directory_iterator(models), {}) : -1, before);
  }
}

// A first run that needs downloads but has no download module says so
// before it announces any download.
TEST_F(LazyModules, FirstRunWithoutTheDownloadModuleFailsBeforeAnnouncing) {
  const fs::path copy = installed_copy("no-download");
  fs::remove(copy / "libpruv_download.so");
  const Result r = run(copy / "pruv", {"classify", "--text", "hello"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error: download unavailable: cannot load libpruv_download.so: cannot open shared object file: No such "
            "file or directory\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
