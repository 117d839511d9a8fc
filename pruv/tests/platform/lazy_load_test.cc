// Opening pruv's modules from the executable's folder: the table of a good
// module, and a clear error for a missing, foreign or broken one, given
// again without a second look.
#include "platform/lazy_load.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "platform/exe_path.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

struct Table {
  std::uint32_t version;
  int value;
};

TEST(LazyLoad, ProvidedTableIsGivenWithoutOpeningAFile) {
  static const Table table{3, 42};
  pruv::platform::provide_module("provided", &table);
  auto t = pruv::platform::module_table<Table>("provided", 3);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ((*t)->value, 42);
}

TEST(LazyLoad, ModuleFileSitsBesideTheExecutable) {
  EXPECT_EQ(pruv::platform::module_file("pdf"), "libpruv_pdf.so");
  // The stand-ins below are built into this test's folder.
  auto dir = pruv::exe_dir();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(std::filesystem::exists(*dir / "libpruv_fakeold.so"));
}

TEST(LazyLoad, BrokenModulesGiveClearErrors) {
  struct Case {
    const char* name;
    std::uint32_t version;
    const char* error;
  };
  const Case cases[] = {
      {"absent", 1, "cannot load libpruv_absent.so: "},
      {"fakeold", 1, "libpruv_fakeold.so is of another build (interface 9, expected 1)"},
      {"fakenull", 1, "libpruv_fakenull.so has no entry point"},
      {"fakenoentry", 1, "libpruv_fakenoentry.so has no entry point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = pruv::platform::open_module(c.name, c.version);
    ASSERT_FALSE(t);
    EXPECT_THAT(t.error(), StartsWith(c.error));
    // The outcome is kept.
    auto again = pruv::platform::open_module(c.name, c.version);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), t.error());
  }
  EXPECT_THAT(pruv::platform::open_module("absent", 1).error(), HasSubstr("No such file"));
}

// A module file cut short (an interrupted copy, a full disk) would be mapped
// past its end, and the first touch of such a page kills the process: it is
// refused before it is opened, with the same kind of error as a missing one.
// The copies are cut from a complete module of interface 9, which opens.
class TruncatedModules : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = pruv::exe_dir();
    ASSERT_TRUE(d);
    dir_ = *d;
    std::ifstream in(dir_ / "libpruv_fakeold.so", std::ios::binary);
    whole_.assign(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(whole_.size(), 12000u);
  }
  void TearDown() override {
    for (const auto& f : written_) std::filesystem::remove(f);
  }
  // Writes libpruv_<name>.so beside the test.
  void write(const std::string& name, const std::string& bytes) {
    const auto p = dir_ / pruv::platform::module_file(name.c_str());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    written_.push_back(p);
  }
  Elf64_Ehdr header() const {
    Elf64_Ehdr eh;
    std::memcpy(&eh, whole_.data(), sizeof eh);
    return eh;
  }
  std::string with_header(const Elf64_Ehdr& eh) const {
    std::string out = whole_;
    std::memcpy(out.data(), &eh, sizeof eh);
    return out;
  }

  std::filesystem::path dir_;
  std::string whole_;
  std::vector<std::filesystem::path> written_;
};

TEST_F(TruncatedModules, CutCopiesAreRefusedBeforeTheyAreOpened) {
  // The whole copy passes the checks and is opened: the loader finds no entry
  // point of its new name in it.
  write("cutwhole", whole_);
  auto whole = pruv::platform::open_module("cutwhole", 9);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), "libpruv_cutwhole.so has no entry point");

  // The last loadable segment, and where its file bytes end.
  const Elf64_Ehdr eh = header();
  Elf64_Phdr last{};
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, whole_.data() + eh.e_phoff + static_cast<std::size_t>(i) * sizeof ph, sizeof ph);
    if (ph.p_type == PT_LOAD) last = ph;
  }
  ASSERT_GT(last.p_filesz, 0u);
  const std::size_t segment_end = last.p_offset + last.p_filesz;

  // Without section headers the segments alone show the cut.
  Elf64_Ehdr no_sections = eh;
  no_sections.e_shoff = 0;
  no_sections.e_shnum = 0;
  Elf64_Ehdr far_headers = eh;
  far_headers.e_phoff = whole_.size();
  Elf64_Ehdr overflowing = eh;
  overflowing.e_phoff = ~std::uint64_t{0} - 8;

  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  };
  const std::string headers_end = std::to_string(eh.e_phoff + eh.e_phnum * sizeof(Elf64_Phdr));
  const Case cases[] = {
      {"cut64", whole_.substr(0, 64), "the program headers reach byte " + headers_end + ","},
      {"cut1k", whole_.substr(0, 1024), "the section headers reach"},
      {"cut4k", whole_.substr(0, 4096), "the section headers reach"},
      {"cut8k", whole_.substr(0, 8192), "the section headers reach"},
      {"cut12k", whole_.substr(0, 12288), "the section headers reach"},
      {"cutlastbyte", whole_.substr(0, whole_.size() - 1), "the section headers reach"},
      {"cutsegment", with_header(no_sections).substr(0, segment_end - 1), "its loadable segments reach byte "},
      {"cutheaders", with_header(far_headers), "the program headers reach byte "},
      {"cutoverflow", with_header(overflowing), "the program headers reach beyond"},
      {"cutelfheader", whole_.substr(0, 40), "the ELF header would reach byte 64, the file has 40 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.name, c.bytes);
    auto t = pruv::platform::open_module(c.name, 9);
    ASSERT_FALSE(t);
    EXPECT_THAT(t.error(), StartsWith("cannot load libpruv_" + std::string(c.name) + ".so: file is truncated: "));
    EXPECT_THAT(t.error(), HasSubstr(c.reason));
    EXPECT_THAT(t.error(), HasSubstr("the file has " + std::to_string(c.bytes.size()) + " bytes"));
  }
}

// Records keep these reasons and travel: the module is named, never the
// folder it was looked for in.
TEST_F(TruncatedModules, ReasonsNameTheModuleNotItsFolder) {
  write("reasonempty", "");
  write("reasontext", std::string(100, 'x'));
  struct Case {
    const char* name;
    const char* error;
  };
  const Case cases[] = {
      {"reasonabsent", "cannot load libpruv_reasonabsent.so: cannot open shared object file: No such file or directory"},
      {"reasonempty", "cannot load libpruv_reasonempty.so: file too short"},
      {"reasontext", "cannot load libpruv_reasontext.so: invalid ELF header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = pruv::platform::open_module(c.name, 1);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), c.error);
    EXPECT_THAT(t.error(), Not(HasSubstr(dir_.string())));
  }
}

TEST(LazyLoad, NoExceptionLeavesAModuleFunction) {
  EXPECT_EQ(pruv::platform::catch_all(0, [] { return 7; }), 7);
  EXPECT_EQ(pruv::platform::catch_all(0, []() -> int { throw std::bad_alloc(); }), 0);
  EXPECT_EQ(pruv::platform::catch_all(-1, []() -> int { throw 42; }), -1);
}

}  // namespace
