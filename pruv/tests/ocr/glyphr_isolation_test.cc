// The fallback engine reads each page in a child process: the engine
// library crashing on a page costs that page alone, with an error that
// names the engine, and the next page reads as usual.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "ocr/glyphr.h"
#include "ocr/ocr.h"
#include "support/ocr_models.h"
#include "support/render_text.h"
#include "support/temp_dir.h"
#include "util/blake3.h"

namespace pruv {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kDetection = "glyphr-text-detection.mdlx";
constexpr const char* kRecognition = "glyphr-text-recognition.mdlx";

// Damage to the dictionary of words that the load check now finds: here a
// note of the pair, as a check that missed it would have left, lets the
// engine load it, so that the page is read with it.  The line of prose
// leads the library into the damaged part, where it stops the whole process.
void crash_on_a_page_is_that_pages_error() {
  testing::TempDir dir;
  const std::string det = testing::read_file(testing::ocr_models_dir() / kDetection);
  const std::string rec = testing::recognition_data_with_random_words(4);
  testing::write_file(dir / kDetection, det);
  testing::write_file(dir / kRecognition, rec);
  testing::write_file(dir / glyphr::LOAD_CHECK_FILE,
                      "glyphr load check 2\n" + blake3::hash_hex(det) + "\n" + blake3::hash_hex(rec) + "\n");
  const std::uint64_t checks = glyphr::testing::load_checks();
  auto engine = FallbackOcrEngine::load(dir.path());
  ASSERT_TRUE(engine) << engine.error();
  ASSERT_EQ(glyphr::testing::load_checks(), checks) << "the note was not taken";

  auto prose = testing::prose_line();
  ASSERT_TRUE(prose) << prose.error();
  ::testing::internal::CaptureStderr();
  // No time limit: a loaded machine running a sanitizer build reads slowly,
  // and the page must reach the damaged part of the dictionary.
  glyphr::testing::set_time_budget(std::chrono::minutes(10));
  auto r = engine->recognize(*prose);
  glyphr::testing::set_time_budget(std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(r) << r->text;
  // The step it stopped in, and how it stopped (a signal; a sanitizer's exit status).
  EXPECT_THAT(r.error(), AllOf(StartsWith("ocr "), HasSubstr(": the glyphr engine failed on this page (")));

  auto receipt = testing::ocr_fixture("receipt3.png");
  ASSERT_TRUE(receipt) << receipt.error();
  r = engine->recognize(*receipt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_THAT(r->text, HasSubstr("TOTAL"));
}

// The library keeps the dictionaries it loaded for the rest of the process,
// by language: an engine over the damaged data would hand them to every
// later engine of this test program.  So the case runs in a process of its
// own (its standard error is the library's and the sanitizers' to write).
TEST(FallbackIsolation, CrashOnAPageIsThatPagesError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        crash_on_a_page_is_that_pages_error();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), ::testing::_);
}

}  // namespace
}  // namespace pruv
