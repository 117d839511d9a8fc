// End to end: `pruv classify IMAGE` and `pruv doctor` with the real OCR models.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/ocr_models.h"
#include "support/tiny_models.h"

#ifndef PRUV_BINARY
#error "PRUV_BINARY must name the pruv executable"
#endif

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class OcrE2e : public ::testing::Test {
 protected:
  // A pruv home whose models folder holds the runtime and the OCR files.
  void link(std::initializer_list<std::string_view> files) {
    auto ok = pruv::testing::link_ocr_files(home_ / "models", files);
    ASSERT_TRUE(ok) << ok.error();
  }
  pruv::testing::ChildResult pruv(const std::vector<std::string>& args) {
    return pruv::testing::run_program(PRUV_BINARY, args,
                                      {{"OMBRY_PRUV_HOME", home_.path().string()}});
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
}

TEST_F(OcrE2e, DoctorReportsOcr) {
  link({"glyphr-text-detection.mdlx", "glyphr-text-recognition.mdlx"});
  auto r = pruv({"doctor"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("  ppocrv6-mobile           MISSING\n"));
  EXPECT_THAT(r.output, HasSubstr("  glyphr                   present ("));
  EXPECT_THAT(r.output, HasSubstr("ok (text-ml=false, image-ml=false, ocr=true)\n"));

  // --no-ocr turns OCR off for classify; the fallback engine alone reads the receipt.
  r = pruv({"classify", "--offline", "--compact", "--no-ocr", receipt()});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, Not(HasSubstr("extracted_text")));
  r = pruv({"classify", "--offline", "--compact", receipt()});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr(R"("model_versions":{"ocr":"glyphr-2024"})"));
}

}  // namespace
