// End to end: `pruv classify IMAGE` and `pruv doctor` with the real OCR models.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ocr_models.h"
#include "support/render_text.h"
#include "support/tiny_models.h"
#include "util/blake3.h"

#ifndef PRUV_BINARY
#error "PRUV_BINARY must name the pruv executable"
#endif

namespace {

namespace fs = std::filesystem;
using namespace ::testing;

class OcrE2e : public ::testing::Test {
 protected:
  // A pruv home whose models folder holds the runtime and the OCR files.
  void link(std::initializer_list<std::string_view> files) {
    auto ok = pruv::testing::link_ocr_files(home_ / "models", files);
    ASSERT_TRUE(ok) << ok.error();
  }
  pruv::testing::ChildResult pruv(const std::vector<std::string>& args,
                                  const std::vector<std::pair<std::string, std::string>>& env = {},
                                  const fs::path& binary = PRUV_BINARY) {
    std::vector<std::pair<std::string, std::string>> all = {{"OMBRY_PRUV_HOME", home_.path().string()}};
    all.insert(all.end(), env.begin(), env.end());
    return pruv::testing::run_program(binary, args, all);
  }
  std::string receipt() const { return std::string(TEST_SOURCE_DIR) + "/fixtures/ocr/receipt.png"; }

  pruv::testing::TempDir home_;
};

TEST_F(OcrE2e, ClassifyReceiptImageWithPpOcr) {
  link({"ppocrv6-det.onnx", "ppocrv6-rec.onnx", "ppocrv6-keys.txt", "glyphr-text-detection.mdlx",
        "glyphr-text-recognition.mdlx"});
  const auto r = pruv({"classify", "--offline", "--compact", receipt()});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr(R"("source_kind":"image","mime":"image/png","category":{"primary":"receipt",)"));
  EXPECT_THAT(r.output, HasSubstr(R"("extracted_text":"CORNER)"));
  EXPECT_THAT(r.output, HasSubstr(R"({"stage":"A-image","signal":"ocr:receipt_keywords","score":0.6})"));
  EXPECT_THAT(r.output, HasSubstr(R"("model_versions":{"ocr":"ppocrv6-mobile@small"})"));
  EXPECT_THAT(r.output, Not(HasSubstr("PP-OCRv6 load failed")));
  EXPECT_THAT(r.output, Not(HasSubstr("ocr unavailable")));
  // doctor names the engine and how it draws the placed detector's boxes.
  const auto d = pruv({"doctor"});
  ASSERT_EQ(d.status, 0) << d.output;
  EXPECT_THAT(d.output,
              HasSubstr("  ocr engine : ppocrv6-mobile@small (text boxes: grown cores (PP-OCRv4 detector))\n"));
}

TEST_F(OcrE2e, DoctorReportsOcr) {
  link({"glyphr-text-detection.mdlx", "glyphr-text-recognition.mdlx"});
  auto r = pruv({"doctor"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("  ppocrv6-mobile           MISSING\n"));
  EXPECT_THAT(r.output, HasSubstr("  glyphr                   present ("));
  EXPECT_THAT(r.output, HasSubstr("ok (text-ml=false, image-ml=false, ocr=true)\n  ocr engine : glyphr-2024\n"));

  // --no-ocr turns OCR off for classify; the fallback engine alone reads the receipt.
  r = pruv({"classify", "--offline", "--compact", "--no-ocr", receipt()});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, Not(HasSubstr("extracted_text")));
  r = pruv({"classify", "--offline", "--compact", receipt()});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr(R"("model_versions":{"ocr":"glyphr-2024"})"));
}

// Tesseract is loaded with the fallback engine (libpruv_glyphr.so), only when
// OCR is on; without the module, OCR is unavailable and the rest still runs.
TEST_F(OcrE2e, FallbackEngineModuleOpensOnlyForOcr) {
  link({"glyphr-text-detection.mdlx", "glyphr-text-recognition.mdlx"});
  const std::vector<std::pair<std::string, std::string>> trace = {{"LD_DEBUG", "files"}};
  auto r = pruv({"classify", "--offline", "--compact", "--no-ocr", receipt()}, trace);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("libstdc++.so"));  // the loader's report is there
  // The module is mapped from a checked copy, which the loader names
  // "/proc/self/fd/<n>": it shows by the engine library it needs.
  EXPECT_THAT(r.output, Not(HasSubstr("libtesseract.so")));
  r = pruv({"classify", "--offline", "--compact", receipt()}, trace);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("needed by /proc/self/fd/"));
  EXPECT_THAT(r.output, HasSubstr("libtesseract.so"));

  pruv::testing::TempDir bare;
  fs::copy_file(PRUV_BINARY, bare.path() / "pruv");
  r = pruv({"classify", "--offline", "--compact", receipt()}, {}, bare.path() / "pruv");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("warning: ocr unavailable: ocr engine: cannot load libpruv_glyphr.so: "));
  EXPECT_THAT(r.output, HasSubstr(R"("source_kind":"image")"));
  EXPECT_THAT(r.output, Not(HasSubstr("extracted_text")));
}

// A fallback data file of the right size with zeros where the rest of an
// interrupted copy should be makes the engine library assert while it loads:
// a warning, and every item is still classified.
TEST_F(OcrE2e, DamagedFallbackModelIsAWarning) {
  struct Case {
    const char* file;
    double at;           // share of the file where the zeros start
    std::size_t length;  // npos: to the end
    const char* which;
  };
  const Case cases[] = {
      {"glyphr-text-recognition.mdlx", 0.01, 65536, "text-recognition"},
      {"glyphr-text-recognition.mdlx", 0.40, std::string::npos, "text-recognition"},
      {"glyphr-text-detection.mdlx", 0.978, 65536, "text-detection"},
  };
  fs::create_directories(home_ / "models");
  for (const Case& c : cases) {
    for (const char* name : {"glyphr-text-detection.mdlx", "glyphr-text-recognition.mdlx"}) {
      std::string bytes = pruv::testing::read_file(pruv::testing::ocr_models_dir() / name);
      if (std::string_view(name) == c.file) {
        const auto from = static_cast<std::size_t>(c.at * static_cast<double>(bytes.size()));
        bytes.replace(from, std::min(c.length, bytes.size() - from), std::min(c.length, bytes.size() - from), '\0');
      }
      pruv::testing::write_file(home_ / "models" / name, bytes);
    }
    const std::string warning = std::string("warning: ocr unavailable: ocr engine: the ") + c.which +
                                " model is damaged (the engine stopped loading it)\n";
    auto r = pruv({"classify", "--offline", "--compact", "--text", "hello"});
    EXPECT_EQ(r.status, 0) << c.file << " " << c.at << ": " << r.output;
    EXPECT_THAT(r.output, HasSubstr(warning));
    EXPECT_THAT(r.output, HasSubstr(R"("preview":"hello")"));
    r = pruv({"classify", "--offline", "--compact", receipt()});
    EXPECT_EQ(r.status, 0) << c.file << " " << c.at << ": " << r.output;
    EXPECT_THAT(r.output, HasSubstr(warning));
    EXPECT_THAT(r.output, HasSubstr(R"("source_kind":"image")"));
    r = pruv({"doctor"});
    EXPECT_EQ(r.status, 0) << c.file << " " << c.at << ": " << r.output;
    EXPECT_THAT(r.output, HasSubstr("  " + warning));
  }
}

// Fallback data damaged with its size and component table kept loads, and
// stops the engine only on a page (in the orientation step, or with an
// exception in recognition): the load check reads a page, so the pair is a
// warning of every run and of doctor, never noted, and a batch of images
// still gives all its records.
TEST_F(OcrE2e, FallbackDataThatFailsOnAPageIsAWarning) {
  auto tail_zeroed = [](std::string& bytes) {
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 985 / 1000), bytes.end(), '\0');
  };
  // Component 21, the recognition network's character set, read from 8 bytes further on.
  auto charset_shifted = [](std::string& bytes) {
    std::int64_t offset = 0;
    std::memcpy(&offset, bytes.data() + 4 + 8 * 21, 8);
    offset += 8;
    std::memcpy(bytes.data() + 4 + 8 * 21, &offset, 8);
  };
  struct Case {
    const char* file;
    void (*damage)(std::string&);
    const char* which;
  };
  const Case cases[] = {
      {"glyphr-text-detection.mdlx", tail_zeroed, "text-detection"},
      {"glyphr-text-recognition.mdlx", charset_shifted, "text-recognition"},
  };
  const fs::path models = home_ / "models";
  fs::create_directories(models);
  pruv::testing::write_file(home_ / "note.txt", "meeting at 8\n");
  for (const Case& c : cases) {
    for (const char* name : {"glyphr-text-detection.mdlx", "glyphr-text-recognition.mdlx"}) {
      std::string bytes = pruv::testing::read_file(pruv::testing::ocr_models_dir() / name);
      if (std::string_view(name) == c.file) c.damage(bytes);
      pruv::testing::write_file(models / name, bytes);
    }
    const std::string warning = std::string("warning: ocr unavailable: ocr engine: the ") + c.which +
                                " model is damaged (the engine failed on a test page)\n";
    auto r = pruv({"classify", "--offline", "--compact", receipt(),
                   std::string(TEST_SOURCE_DIR) + "/fixtures/ocr/receipt3.png", (home_ / "note.txt").string()});
    EXPECT_EQ(r.status, 0) << c.which << ": " << r.output;
    EXPECT_THAT(r.output, HasSubstr(warning));
    std::size_t records = 0;
    for (std::size_t at = 0; (at = r.output.find(R"({"item_id":)", at)) != std::string::npos; ++at) ++records;
    EXPECT_EQ(records, 3u) << c.which << ": " << r.output;
    // Not noted: the next run (doctor's) checks the pair again.
    EXPECT_FALSE(fs::exists(models / "glyphr-load-check.txt")) << c.which;
    r = pruv({"doctor"});
    EXPECT_EQ(r.status, 0) << c.which << ": " << r.output;
    EXPECT_THAT(r.output, HasSubstr("  " + warning));
    EXPECT_FALSE(fs::exists(models / "glyphr-load-check.txt")) << c.which;
  }
}

// Fallback recognition data whose dictionary of words holds 800 KB of
// random bytes, the file's size and tables kept: it loads and reads the
// load check's page, and the engine library crashed on a line of prose,
// taking the whole batch with it.  Left to the load check, the pair is a
// warning of the batch and of doctor (the check follows every edge of the
// dictionaries); under a note that vouches for it (damage no check finds),
// the page is that item's OCR error.  Either way a batch of text, the page
// and text gives its three records.
TEST_F(OcrE2e, CrashingRecognitionDataCostsAtMostItsPage) {
  const fs::path models = home_ / "models";
  fs::create_directories(models);
  const std::string det = pruv::testing::read_file(pruv::testing::ocr_models_dir() / "glyphr-text-detection.mdlx");
  const std::string rec = pruv::testing::recognition_data_with_random_words(4);
  pruv::testing::write_file(models / "glyphr-text-detection.mdlx", det);
  pruv::testing::write_file(models / "glyphr-text-recognition.mdlx", rec);
  auto prose = pruv::testing::prose_line();
  ASSERT_TRUE(prose) << prose.error();
  pruv::testing::write_file(home_ / "prose.png", pruv::testing::png_bytes(*prose));
  pruv::testing::write_file(home_ / "note.txt", "meeting at 8\n");
  const std::vector<std::string> batch = {"classify",
                                          "--offline",
                                          "--compact",
                                          (home_ / "note.txt").string(),
                                          (home_ / "prose.png").string(),
                                          (home_ / "note.txt").string()};
  const std::string warning =
      "warning: ocr unavailable: ocr engine: the text-recognition model is damaged (its dictionary, component 19, "
      "is broken)\n";
  auto records = [](const std::string& output) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; (at = output.find(R"({"item_id":)", at)) != std::string::npos; ++at) {
      lines.push_back(output.substr(at, output.find('\n', at) - at));
    }
    return lines;
  };

  auto r = pruv(batch);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr(warning));
  EXPECT_EQ(records(r.output).size(), 3u) << r.output;
  EXPECT_FALSE(fs::exists(models / "glyphr-load-check.txt"));
  r = pruv({"doctor"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("ocr=false)\n  "));
  EXPECT_THAT(r.output, HasSubstr("  " + warning));

  pruv::testing::write_file(models / "glyphr-load-check.txt", "glyphr load check 2\n" + pruv::blake3::hash_hex(det) +
                                                                  "\n" + pruv::blake3::hash_hex(rec) + "\n");
  r = pruv(batch);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, Not(HasSubstr("ocr unavailable")));
  const auto lines = records(r.output);
  ASSERT_EQ(lines.size(), 3u) << r.output;
  EXPECT_THAT(lines[0], HasSubstr(R"("preview":"meeting at 8")"));
  EXPECT_THAT(lines[1], HasSubstr(R"("source_kind":"image")"));
  EXPECT_THAT(lines[1], HasSubstr(R"("signal":"ocr_error:ocr )"));
  EXPECT_THAT(lines[1], HasSubstr(": the glyphr engine failed on this page ("));
  EXPECT_THAT(lines[2], HasSubstr(R"("preview":"meeting at 8")"));
}

}  // namespace
