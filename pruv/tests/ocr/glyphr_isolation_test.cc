// The fallback engine reads its pages in a child process, one child page
// after page: the engine library crashing on a page costs that page alone,
// with an error that names the engine, and the next page reads as usual in
// a fresh child.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "ocr/glyphr.h"
#include "ocr/ocr.h"
#include "platform/process.h"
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
  const std::uint64_t children = platform::children_started();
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

  // The pages after it are read by one fresh child.
  auto receipt = testing::ocr_fixture("receipt3.png");
  ASSERT_TRUE(receipt) << receipt.error();
  for (int page = 0; page < 3; ++page) {
    r = engine->recognize(*receipt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_THAT(r->text, HasSubstr("TOTAL"));
  }
  EXPECT_EQ(platform::children_started() - children, 2u);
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

// Pages are read one after another by one child, which keeps what the
// engine warmed up: a batch starts one child process, not one a page.  The
// time budgets travel with each page, so that a page stopped at its budget
// (an answer, which costs no child) leaves the next page its own.
TEST(FallbackIsolation, ABatchOfPagesIsReadByOneChild) {
  testing::TempDir dir;
  auto linked = testing::link_ocr_files(dir.path(), {kDetection, kRecognition});
  ASSERT_TRUE(linked) << linked.error();
  auto engine = FallbackOcrEngine::load(dir.path());
  ASSERT_TRUE(engine) << engine.error();
  auto receipt = testing::ocr_fixture("receipt.png");
  auto receipt3 = testing::ocr_fixture("receipt3.png");
  ASSERT_TRUE(receipt && receipt3);
  struct Page {
    const image::Image* image;
    std::chrono::milliseconds budget;
    bool read;
  };
  // No time limit on the pages read (a loaded machine running a sanitizer
  // build reads slowly); none at all on the one stopped.
  constexpr std::chrono::milliseconds kNoLimit = std::chrono::minutes(10);
  const Page pages[] = {
      {&*receipt, kNoLimit, true},  {&*receipt3, kNoLimit, true}, {&*receipt, std::chrono::milliseconds(0), false},
      {&*receipt3, kNoLimit, true}, {&*receipt, kNoLimit, true},  {&*receipt3, kNoLimit, true},
  };
  const std::uint64_t children = platform::children_started();
  for (std::size_t i = 0; i < std::size(pages); ++i) {
    glyphr::testing::set_time_budget(pages[i].budget);
    auto r = engine->recognize(*pages[i].image);
    glyphr::testing::set_time_budget(std::nullopt);
    if (pages[i].read) {
      ASSERT_TRUE(r) << "page " << i << ": " << r.error();
      EXPECT_THAT(r->text, HasSubstr("TOTAL")) << "page " << i;
    } else {
      ASSERT_FALSE(r) << "page " << i << ": " << r->text;
      EXPECT_THAT(r.error(), HasSubstr("stopped at the time limit of 0 ms")) << "page " << i;
    }
  }
  EXPECT_EQ(platform::children_started() - children, 1u);
}

}  // namespace
}  // namespace pruv
