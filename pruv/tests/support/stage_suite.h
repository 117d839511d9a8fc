#pragma once
// A test suite sharing one model stage (an engine, a pipeline) loaded from a
// models directory of its own: loading the models once per suite keeps the
// tests fast.  The loader names the real OCR files to link (possibly none),
// whether the test runtime is linked, and loads the stage, writing any other
// model it needs.  The stage is dropped when the suite ends, while the
// inference runtime is still there.
//
//   struct FallbackStage {
//     static constexpr std::string_view files[] = {...};
//     static constexpr bool runtime = false;
//     static std::expected<FallbackOcrEngine, std::string> load(const std::filesystem::path& dir);
//   };
//   using FallbackModels = StageSuite<FallbackOcrEngine, FallbackStage>;
//   TEST_F(FallbackModels, ...) { stage().recognize(...); }

#include <gtest/gtest.h>

#include <expected>
#include <string>

#include "support/ocr_models.h"

namespace pruv::testing {

template <class Stage, class Loader>
class StageSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    stage_ = new std::expected<Stage, std::string>(std::unexpected(std::string()));
    if (auto ok = link_ocr_files(dir_->path(), Loader::files, Loader::runtime); !ok) {
      *stage_ = std::unexpected(ok.error());
      return;
    }
    *stage_ = Loader::load(dir_->path());
  }
  static void TearDownTestSuite() {
    delete stage_;
    stage_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(stage_ && stage_->has_value()) << "the stage did not load: " << stage_->error(); }
  static const Stage& stage() { return **stage_; }

  inline static TempDir* dir_ = nullptr;
  inline static std::expected<Stage, std::string>* stage_ = nullptr;
};

}  // namespace pruv::testing
