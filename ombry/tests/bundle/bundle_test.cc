/*
 * Tests the bundle code, which treats a blob as the attachments' bytes laid end to end in manifest
 * order. locate_attachment turns a manifest index into an offset and size, and plain_file_name and
 * export_file_names turn attachment names into unique bare file names. extract_bundle uses these
 * to write one attachment to a path or every attachment into a folder. The ExtractAll cases pass
 * their own writer to extract_bundle, which lets them change the file system between two writes
 * and check how the export reacts.
 */
#include "bundle/bundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/fixture_vault.h"

namespace ombry {
namespace {

namespace fs = std::filesystem;

// Builds an attachment from an id, a name and a size, leaving its optional third field empty.
Attachment att(std::string id, std::string name, uint64_t size) {
  return Attachment{std::move(id), std::move(name), std::nullopt, size};
}

TEST(LocateAttachment, OffsetsAndShortBlobs) {
  std::vector<Attachment> two{att("a", "x", 3), att("b", "y", 5)};
  // Each case gives an index into two, the blob length, and the expected offset and size, or
  // nullopt when no slice is expected.
  struct Case {
    size_t index;
    uint64_t blob;
    std::optional<std::pair<uint64_t, uint64_t>> want;
  } cases[] = {
      {0, 8, {{0, 3}}}, {1, 8, {{3, 5}}},     {1, 10, {{3, 5}}},  // trailing bytes ignored
      {0, 6, {{0, 3}}}, {1, 6, std::nullopt}, {0, 2, std::nullopt}, {2, 8, std::nullopt},
  };
  for (const auto& c : cases) {
    // Offsets are sums of the earlier sizes: "a" spans 0..3 and "b" spans 3..8. A 6-byte blob
    // therefore holds "a" but not "b", a 2-byte blob holds neither, and index 2 is past the list.
    auto got = locate_attachment(two, c.index, c.blob);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.index << "/" << c.blob;
    if (got) {
      EXPECT_EQ(got->offset, c.want->first);
      EXPECT_EQ(got->size, c.want->second);
    }
  }
  // A repeated id starts where its first holder starts.
  std::vector<Attachment> dup{att("a", "x", 2), att("b", "y", 4), att("b", "z", 1)};
  // The third entry shares id "b" with the second, so its offset is 2 rather than 2 + 4 = 6.
  EXPECT_EQ(locate_attachment(dup, 2, 7)->offset, 2u);
  // Sizes that overflow never give a slice.
  std::vector<Attachment> huge{att("a", "x", UINT64_MAX), att("b", "y", 2)};
  // UINT64_MAX plus 2 wraps around in 64 bits, yet even the largest blob length gives no slice.
  EXPECT_FALSE(locate_attachment(huge, 1, UINT64_MAX).has_value());
  EXPECT_EQ(join_bundle({"abc", "", "de"}), "abcde");
}

TEST(PlainFileName, StripsDirectoriesAndRefusesSpecialNames) {
  struct Case {
    const char* name;
    std::optional<std::string> want;
  } cases[] = {
      {"a.png", "a.png"},
      {"../x", "x"},
      {"/abs", "abs"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\win.ini", "win.ini"},
      {"dir/", "dir"},
      {"a/..", std::nullopt},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {".hidden", ".hidden"},
  };
  // Only the last component after a slash or backslash is kept, and a trailing slash is dropped. A
  // result that is empty, "." or ".." gives nullopt, while a leading dot as in ".hidden" stays.
  for (const auto& c : cases) EXPECT_EQ(plain_file_name(c.name), c.want) << c.name;
  // Passing the length keeps the embedded NUL, which a bare literal would cut off. A name holding
  // a NUL is refused.
  EXPECT_EQ(plain_file_name(std::string("a\0b", 3)), std::nullopt);
}

TEST(ExportFileNames, UniqueWithinOneExport) {
  // Each name is made plain first, then a clash gets a suffix before the extension. So "../a.txt"
  // becomes a.txt, which is taken, and turns into "a (2).txt"; the next "a.txt" becomes "a
  // (3).txt". The literal "a (2).txt" is then taken and becomes "a (2) (2).txt", not a new count.
  // "noext" and ".rc" have no extension part, so their suffix goes at the end.
  auto names =
      export_file_names({att("1", "a.txt", 1), att("2", "../a.txt", 1), att("3", "a.txt", 1), att("4", "a (2).txt", 1),
                         att("5", "noext", 1), att("6", "sub/noext", 1), att("7", ".rc", 1), att("8", ".rc", 1)});
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{"a.txt", "a (2).txt", "a (3).txt", "a (2) (2).txt", "noext", "noext (2)",
                                              ".rc", ".rc (2)"}));
  // One unusable name fails the whole list with exit code 1.
  auto bad = export_file_names({att("1", "ok", 1), att("2", "..", 1)});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().exit_code(), 1);
}

class ExtractAll : public ::testing::Test {
 protected:
  // Reads in binary mode, so NUL and newline bytes come back unchanged.
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  testing::TempDir tmp_;
};

// Neither deep nor out exists beforehand, so the export makes both. The blob "abcdeF" splits by
// sizes 3, 2 and 1. The names reduce to escape.txt, abs.txt and escape.txt, so the last is written
// as "escape (2).txt".
TEST_F(ExtractAll, HostileNamesStayInsideTheFolder) {
  fs::path out = tmp_.path() / "deep" / "out";
  // The fields are the uid, the output path, no attachment selector, and true to write every
  // attachment; the single-file tests pass false there.
  ExportArgs args{"uid", out.string(), std::nullopt, true};
  std::vector<Attachment> atts{att("1", "../escape.txt", 3), att("2", "/abs.txt", 2), att("3", "escape.txt", 1)};
  auto r = extract_bundle(args, OutputMode::Json, atts, "abcdeF");
  ASSERT_TRUE(r.has_value()) << r.error().alternate();
  EXPECT_EQ(read(out / "escape.txt"), "abc");
  EXPECT_EQ(read(out / "abs.txt"), "de");
  EXPECT_EQ(read(out / "escape (2).txt"), "F");
  EXPECT_FALSE(fs::exists(tmp_.path() / "deep" / "escape.txt"));
  size_t entries = 0;
  // Counting every entry under the temporary root shows nothing was written beside or above the
  // output folder.
  for ([[maybe_unused]] auto& e : fs::recursive_directory_iterator(tmp_.path())) ++entries;
  EXPECT_EQ(entries, 5u);  // deep, out and the three files
}

// The blob "ab" covers both one-byte attachments, so each failure comes from the name alone. The
// failure is found before the folder or its parent is created.
TEST_F(ExtractAll, RefusedNameWritesNothingAndMakesNoFolder) {
  fs::path out = tmp_.path() / "new" / "out";
  ExportArgs args{"uid", out.string(), std::nullopt, true};
  for (const char* bad : {"x/..", "..", ""}) {
    auto r = extract_bundle(args, OutputMode::Json, {att("1", "fine", 1), att("2", bad, 1)}, "ab");
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_NE(r.error().alternate().find("has no usable file name"), std::string::npos) << r.error().alternate();
    EXPECT_FALSE(fs::exists(tmp_.path() / "new")) << "'" << bad << "': neither the folder nor its parent is made";
  }
}

TEST_F(ExtractAll, AWriteThatFailsMidwayNamesTheFilesWrittenBeforeIt) {
  // Something puts a file at a later name after the check (another
  // process, between two writes): the export stops there, leaves that file
  // alone and says which of its own files it had written.
  fs::path out = tmp_.path() / "race";
  ExportArgs args{"uid", out.string(), std::nullopt, true};
  std::vector<Attachment> three{att("1", "a.txt", 1), att("2", "b.txt", 1), att("3", "c.txt", 1)};
  int writes = 0;
  // The writer stands in for the default one and is given the folder, the final name and the
  // bytes. It still writes through create_new_file, so a file already at that name makes the call
  // fail.
  auto intruder = [&](const platform::Folder& folder, const std::string& name, std::string_view bytes) -> Result<> {
    // The temporary stream writes and closes c.txt within this statement, so the file exists
    // before create_new_file runs.
    if (++writes == 3) std::ofstream(out / "c.txt") << "theirs";
    return folder.create_new_file(name, bytes);
  };
  auto r = extract_bundle(args, OutputMode::Json, three, "xyz", intruder);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().exit_code(), 1);
  // The message lists the paths already written, joined by ", ", then the path that failed and the
  // system's error text.
  EXPECT_EQ(r.error().alternate(), "stopped after writing " + (out / "a.txt").string() + ", " +
                                       (out / "b.txt").string() + ": writing " + (out / "c.txt").string() +
                                       ": File exists (os error 17)");
  EXPECT_EQ(read(out / "a.txt"), "x");
  EXPECT_EQ(read(out / "b.txt"), "y");
  EXPECT_EQ(read(out / "c.txt"), "theirs");

  // The same with the real writer: a name the file system cannot hold
  // (longer than a file name may be) fails after the first file.
  fs::path out2 = tmp_.path() / "long";
  ExportArgs args2{"uid", out2.string(), std::nullopt, true};
  auto r2 = extract_bundle(args2, OutputMode::Json, {att("1", "a.txt", 1), att("2", std::string(300, 'n'), 1)}, "xy");
  ASSERT_FALSE(r2.has_value());
  EXPECT_TRUE(r2.error().alternate().starts_with("stopped after writing " + (out2 / "a.txt").string() + ": writing "))
      << r2.error().alternate();
  EXPECT_EQ(read(out2 / "a.txt"), "x");

  // A failure at the first file has nothing to name.
  fs::path out3 = tmp_.path() / "first";
  ExportArgs args3{"uid", out3.string(), std::nullopt, true};
  auto r3 = extract_bundle(args3, OutputMode::Json, {att("1", std::string(300, 'n'), 1)}, "x");
  ASSERT_FALSE(r3.has_value());
  EXPECT_TRUE(r3.error().alternate().starts_with("writing ")) << r3.error().alternate();
}

TEST_F(ExtractAll, EveryFileLandsInTheFolderItMadeWhateverBecomesOfItsPath) {
  // Between two writes the folder is moved away and a link to another one
  // takes its name: the later files still go where the first went, and
  // nothing lands in the other folder.
  fs::path out = tmp_.path() / "out";
  fs::path elsewhere = tmp_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  int writes = 0;
  // On the second write the folder is renamed to moved, and a link to elsewhere takes its old
  // path. The expectations below hold only if b and c go through the folder object passed to the
  // writer rather than through the output path.
  auto swapper = [&](const platform::Folder& folder, const std::string& name, std::string_view bytes) -> Result<> {
    if (++writes == 2) {
      fs::rename(out, tmp_.path() / "moved");
      fs::create_directory_symlink(elsewhere, out);
    }
    return folder.create_new_file(name, bytes);
  };
  ExportArgs args{"uid", out.string(), std::nullopt, true};
  auto r =
      extract_bundle(args, OutputMode::Json, {att("1", "a", 1), att("2", "b", 1), att("3", "c", 1)}, "xyz", swapper);
  ASSERT_TRUE(r.has_value()) << r.error().alternate();
  EXPECT_EQ(read(tmp_.path() / "moved" / "a"), "x");
  EXPECT_EQ(read(tmp_.path() / "moved" / "b"), "y");
  EXPECT_EQ(read(tmp_.path() / "moved" / "c"), "z");
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(ExtractAll, AnythingStandingAtANameIsNeitherReplacedNorFollowed) {
  // The second attachment's name is taken in the folder; the export stops
  // before the first file is written, names what is in the way and leaves
  // it (and whatever a link points at) as it was.
  fs::path victim = tmp_.path() / "victim";
  std::ofstream(victim) << "keep";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a file", [](const fs::path& p) { std::ofstream(p) << "mine"; }},
      {"a link to a file", [&](const fs::path& p) { fs::create_symlink(victim, p); }},
      {"a dangling link", [&](const fs::path& p) { fs::create_symlink(tmp_.path() / "nowhere", p); }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
  };
  int k = 0;
  for (const auto& c : cases) {
    // Each case gets its own folder, out0 to out3, and the blockers are checked by number after
    // the loop.
    fs::path out = tmp_.path() / ("out" + std::to_string(k++));
    fs::create_directories(out);
    c.make(out / "a.txt");
    ExportArgs args{"uid", out.string(), std::nullopt, true};
    // "first" comes before "a.txt" in the list, so its absence afterwards shows every name is
    // checked before any write.
    auto r = extract_bundle(args, OutputMode::Json, {att("1", "first", 1), att("2", "a.txt", 1)}, "yz");
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().exit_code(), 1) << c.what;
    EXPECT_EQ(r.error().alternate(),
              (out / "a.txt").string() + " already exists; export --all never replaces a file (nothing was written)")
        << c.what;
    EXPECT_FALSE(fs::exists(out / "first")) << c.what << ": nothing is written before the check";
    EXPECT_EQ(read(victim), "keep") << c.what;
    EXPECT_FALSE(fs::exists(tmp_.path() / "nowhere")) << c.what << ": a dangling link is not followed";
  }
  // The blockers survive: the file keeps its text, the link is still a link and the folder is
  // still a folder.
  EXPECT_EQ(read(tmp_.path() / "out0" / "a.txt"), "mine");
  EXPECT_TRUE(fs::is_symlink(tmp_.path() / "out1" / "a.txt"));
  EXPECT_TRUE(fs::is_directory(tmp_.path() / "out3" / "a.txt"));
}

TEST_F(ExtractAll, ShortBlobStopsAfterTheFilesThatFit) {
  fs::path out = tmp_.path() / "out";
  ExportArgs args{"uid", out.string(), std::nullopt, true};
  // "a" needs bytes 0..3 and "b" needs 3..8, but the blob has 6. So "a" is written, and the
  // mismatch is only found at "b"; unlike a name, the blob length is not checked before writing.
  auto r = extract_bundle(args, OutputMode::Json, {att("1", "a", 3), att("2", "b", 5)}, "abcdef");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().alternate(), "bundle manifest does not match blob");
  EXPECT_EQ(read(out / "a"), "abc");
  EXPECT_FALSE(fs::exists(out / "b"));
}

TEST(ExtractOne, ChoosesByIdOrNameAndReportsMisses) {
  testing::TempDir tmp;
  // The blob "xyz" gives the first attachment "x" and the second "yz".
  std::vector<Attachment> atts{att("id1", "id2", 1), att("id2", "b", 2)};
  std::string out = (tmp.path() / "f").string();
  // The text "id2" is the first attachment's name and the second's id: the
  // first in list order wins.
  ASSERT_TRUE(extract_bundle({"u", out, "id2", false}, OutputMode::Json, atts, "xyz"));
  std::ifstream in(out);
  std::string got;
  in >> got;
  EXPECT_EQ(got, "x");

  auto none = extract_bundle({"u", out, "nope", false}, OutputMode::Json, atts, "xyz");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().exit_code(), 4);
  EXPECT_EQ(none.error().alternate(), "no attachment 'nope' on this ombry");

  auto many = extract_bundle({"u", out, std::nullopt, false}, OutputMode::Json, atts, "xyz");
  ASSERT_FALSE(many);
  // With no selector, single-file export of more than one attachment exits with code 2 and names
  // both choices.
  EXPECT_EQ(many.error().exit_code(), 2);
  EXPECT_EQ(many.error().alternate(), "ombry is a bundle of 2 files; pass --attachment <name|id> or --all <dir>");
}

}  // namespace
}  // namespace ombry
