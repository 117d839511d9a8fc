// The fallback engine's load check: the pair of data files is read as a page
// is read in a child process before it is used or noted, and the note that
// spares later runs the check is kept safely or not at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ocr/ocr.h"
#include "support/ocr_models.h"
#include "support/temp_dir.h"
#include "util/blake3.h"

namespace pruv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr const char* kDetection = "glyphr-text-detection.mdlx";
constexpr const char* kRecognition = "glyphr-text-recognition.mdlx";

// Damage that keeps a file's size and its component table valid loads
// cleanly, and only stops the engine once it reads a page: with the zeros
// at the end of the orientation data in the orientation step, with the
// recognition data's character set read from the wrong place (component 21
// starting 8 bytes late) in recognition.  Each is an error of the engine's
// load, and the pair is not noted, so that every later load checks it again.
TEST(FallbackLoadCheck, DamageThatStopsOnlyAPageIsFoundBeforeUse) {
  const std::string osd = testing::read_file(testing::ocr_models_dir() / kDetection);
  const std::string eng = testing::read_file(testing::ocr_models_dir() / kRecognition);
  auto tail_zeroed = [](std::string bytes, double from) {
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from * static_cast<double>(bytes.size())), bytes.end(), '\0');
    return bytes;
  };
  auto offset_shifted = [](std::string bytes, int component, std::int64_t by) {
    std::int64_t offset = 0;
    std::memcpy(&offset, bytes.data() + 4 + 8 * component, 8);
    offset += by;
    std::memcpy(bytes.data() + 4 + 8 * component, &offset, 8);
    return bytes;
  };
  struct Case {
    const char* what;
    std::string det, rec;
    std::string want;
  };
  const Case cases[] = {
      {"detection, zeros from 98.5 % to the end", tail_zeroed(osd, 0.985), eng,
       "ocr engine: the text-detection model is damaged (the engine failed on a test page)"},
      {"recognition, character set 8 bytes late", osd, offset_shifted(eng, 21, 8),
       "ocr engine: the text-recognition model is damaged (the engine failed on a test page)"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    testing::write_file(dir / kDetection, c.det);
    testing::write_file(dir / kRecognition, c.rec);
    ::testing::internal::CaptureStderr();
    auto e = FallbackOcrEngine::load(dir.path());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.what;
    ASSERT_FALSE(e) << c.what;
    EXPECT_EQ(e.error(), c.want) << c.what;
    EXPECT_FALSE(fs::exists(dir / glyphr::LOAD_CHECK_FILE)) << c.what;
  }
}

// Where component `k` of a data file lies: [first, second).
std::pair<std::size_t, std::size_t> component_span(const std::string& file, int k) {
  std::int32_t n = 0;
  std::memcpy(&n, file.data(), 4);
  std::vector<std::int64_t> offsets(static_cast<std::size_t>(n));
  std::memcpy(offsets.data(), file.data() + 4, 8 * offsets.size());
  const std::int64_t start = offsets[static_cast<std::size_t>(k)];
  std::int64_t end = static_cast<std::int64_t>(file.size());
  for (std::int64_t o : offsets) {
    if (o > start) end = std::min(end, o);
  }
  return {static_cast<std::size_t>(start), static_cast<std::size_t>(end)};
}

// The recognition data's dictionaries (component 18 punctuation, 19 words,
// 20 numbers: a 10-byte header, then one 8-byte edge after another) are
// followed by the library without checks, and a page walks only its own
// words' paths: damage there loads and reads the check page, and stops the
// engine on some later page.  The check follows every edge instead, so each
// is an error of the load, and the pair is not noted, even where a note of
// an earlier check (one that did not follow the dictionaries) vouches for it.
TEST(FallbackLoadCheck, DamagedDictionaryIsFoundBeforeUse) {
  const std::string osd = testing::read_file(testing::ocr_models_dir() / kDetection);
  const std::string eng = testing::read_file(testing::ocr_models_dir() / kRecognition);
  // One byte of component `k` at `at` from its start (negative: from its end) set to `value`.
  auto byte_set = [&](int k, std::ptrdiff_t at, char value) {
    std::string bytes = eng;
    const auto [first, end] = component_span(bytes, k);
    bytes[at >= 0 ? first + static_cast<std::size_t>(at) : end - static_cast<std::size_t>(-at)] = value;
    return bytes;
  };
  auto edge_count_raised = [&](int k) {
    std::string bytes = eng;
    const std::size_t at = component_span(bytes, k).first + 6;
    std::int32_t edges = 0;
    std::memcpy(&edges, bytes.data() + at, 4);
    ++edges;
    std::memcpy(bytes.data() + at, &edges, 4);
    return bytes;
  };
  const std::string random_words = testing::recognition_data_with_random_words(4);
  const std::string random_words_note =
      "glyphr load check 1\n" + blake3::hash_hex(osd) + "\n" + blake3::hash_hex(random_words) + "\n";
  // With 112 letters an edge's letter takes 7 bits; the node's-last-edge
  // mark is the 8th, and the next node's edge number starts at the 11th.
  const std::size_t middle_edge = 10 + 8 * 200'000;
  struct Case {
    const char* what;
    std::string rec;
    std::string note;  // an earlier note beside the pair
    int component;
  };
  const Case cases[] = {
      {"words, 800 KB of random bytes", random_words, "", 19},
      {"words, the same under an earlier check's note", random_words, random_words_note, 19},
      {"words, one edge's top byte 0xff", byte_set(19, static_cast<std::ptrdiff_t>(middle_edge + 7), '\xff'), "", 19},
      {"words, the last edge's end mark cleared", byte_set(19, -8, '\x00'), "", 19},
      {"words, one edge more counted than held", edge_count_raised(19), "", 19},
      {"punctuation, one edge's top byte 0xff", byte_set(18, 10 + 8 * 100 + 7, '\xff'), "", 18},
  };
  for (const Case& c : cases) {
    TempDir dir;
    testing::write_file(dir / kDetection, osd);
    testing::write_file(dir / kRecognition, c.rec);
    if (!c.note.empty()) testing::write_file(dir / glyphr::LOAD_CHECK_FILE, c.note);
    auto e = FallbackOcrEngine::load(dir.path());
    EXPECT_FALSE(e) << c.what;
    if (e) continue;
    EXPECT_EQ(e.error(), "ocr engine: the text-recognition model is damaged (its dictionary, component " +
                             std::to_string(c.component) + ", is broken)")
        << c.what;
    EXPECT_EQ(testing::read_file(dir / glyphr::LOAD_CHECK_FILE), c.note) << c.what;
  }
}

// What stands at the note's name, or what its folder allows.  Each case runs
// in a child process of its own (the warning comes once per process) under
// a user other than root, since root may write anywhere, and with an alarm,
// so that a load that hangs fails the case instead of the whole run.
class FallbackLoadNote : public ::testing::Test {
 protected:
  static constexpr uid_t kNobody = 65534;

  // A folder with links to both data files, owned by the user the child runs as.
  fs::path models(const std::string& name) {
    const fs::path d = dir / name;
    fs::create_directory(d);
    for (const char* f : {kDetection, kRecognition}) fs::create_symlink(testing::ocr_models_dir() / f, d / f);
    return d;
  }
  void hand_over(const fs::path& d) {
    if (::geteuid() != 0) return;
    for (const auto& e : fs::recursive_directory_iterator(d))
      ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::lchown(d.c_str(), kNobody, kNobody), 0);
  }

  // In the child: loads the engine from `d` twice; exits 0 when both load
  // and the second needed a check exactly when the note could not be kept.
  [[noreturn]] static void load_twice(const fs::path& d, bool kept) {
    ::alarm(120);
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) std::_Exit(2);
    const std::uint64_t start = glyphr::testing::load_checks();
    if (!FallbackOcrEngine::load(d)) std::_Exit(3);
    if (glyphr::testing::load_checks() != start + 1) std::_Exit(4);
    if (!FallbackOcrEngine::load(d)) std::_Exit(5);
    std::_Exit(glyphr::testing::load_checks() == start + (kept ? 1 : 2) ? 0 : 6);
  }

  // Exactly one warning that the note in `d` cannot be kept, for `why`.
  static ::testing::Matcher<const std::string&> one_warning(const fs::path& d, const std::string& why) {
    return ::testing::Eq("warning: glyphr: cannot keep the load check's note " +
                         (d / glyphr::LOAD_CHECK_FILE).string() + " (" + why +
                         "); the OCR models are checked again on every start\n");
  }

  TempDir dir;
};

// A link at the note's name is replaced by the note; the file it named is
// left as it was.
TEST_F(FallbackLoadNote, LinkIsReplacedNotWrittenThrough) {
  const fs::path d = models("link");
  testing::write_file(d / "precious.txt", "keep me\n");
  fs::create_symlink(d / "precious.txt", d / glyphr::LOAD_CHECK_FILE);
  hand_over(d);
  EXPECT_EXIT(load_twice(d, true), ::testing::ExitedWithCode(0), ::testing::IsEmpty());
  EXPECT_EQ(testing::read_file(d / "precious.txt"), "keep me\n");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d / glyphr::LOAD_CHECK_FILE)));
  EXPECT_TRUE(testing::read_file(d / glyphr::LOAD_CHECK_FILE).starts_with("glyphr load check"));
}

// A note its user cannot read is replaced by a readable one, which spares
// the next load its check.
TEST_F(FallbackLoadNote, UnreadableNoteIsReplacedReadable) {
  const fs::path d = models("unreadable");
  testing::write_file(d / glyphr::LOAD_CHECK_FILE, "glyphr load check 1\nab\ncd\n");
  fs::permissions(d / glyphr::LOAD_CHECK_FILE, fs::perms::none);
  hand_over(d);
  EXPECT_EXIT(load_twice(d, true), ::testing::ExitedWithCode(0), ::testing::IsEmpty());
  EXPECT_EQ(fs::status(d / glyphr::LOAD_CHECK_FILE).permissions() & fs::perms::owner_read, fs::perms::owner_read);
}

// Something other than a file at the note's name is neither read nor written
// (a FIFO would hold either for ever), and one warning says so.
TEST_F(FallbackLoadNote, NoFileAtTheNameIsOneWarning) {
  const fs::path fifo = models("fifo"), folder = models("folder");
  ASSERT_EQ(::mkfifo((fifo / glyphr::LOAD_CHECK_FILE).c_str(), 0666), 0) << std::strerror(errno);
  fs::create_directory(folder / glyphr::LOAD_CHECK_FILE);
  for (const fs::path& d : {fifo, folder}) {
    hand_over(d);
    EXPECT_EXIT(load_twice(d, false), ::testing::ExitedWithCode(0), one_warning(d, "not a regular file")) << d;
  }
  EXPECT_TRUE(fs::is_fifo(fifo / glyphr::LOAD_CHECK_FILE));
}

// In a read-only folder the check runs every time, and one warning says so.
TEST_F(FallbackLoadNote, ReadOnlyFolderIsOneWarning) {
  const fs::path d = models("read-only");
  hand_over(d);
  fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EXIT(load_twice(d, false), ::testing::ExitedWithCode(0), one_warning(d, "Permission denied (os error 13)"));
  fs::permissions(d, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_FALSE(fs::exists(d / glyphr::LOAD_CHECK_FILE));
}

}  // namespace
}  // namespace pruv
