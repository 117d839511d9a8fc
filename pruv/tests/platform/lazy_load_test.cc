// Opening pruv's modules from the executable's folder: the table of a good
// module, and a clear error for a missing, foreign or broken one, given
// again without a second look.
#include "platform/lazy_load.h"

#include <dlfcn.h>
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "platform/exe_path.h"
#include "support/temp_dir.h"
#include "support/within_time.h"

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
    // The outcome is kept, and can be asked for without opening anything.
    auto again = pruv::platform::open_module(c.name, c.version);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), t.error());
    EXPECT_EQ(pruv::platform::module_refusal(c.name), t.error());
  }
  // Nothing for a module never asked for, or one that is there.
  EXPECT_EQ(pruv::platform::module_refusal("neverasked"), std::nullopt);
  static const Table table{1, 7};
  pruv::platform::provide_module("providedhere", &table);
  ASSERT_TRUE(pruv::platform::open_module("providedhere", 1));
  EXPECT_EQ(pruv::platform::module_refusal("providedhere"), std::nullopt);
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
      {"cut1k", whole_.substr(0, 1024), "segments reach byte "},
      {"cut4k", whole_.substr(0, 4096), "segments reach byte "},
      {"cut8k", whole_.substr(0, 8192), "segments reach byte "},
      {"cut12k", whole_.substr(0, 12288), "segments reach byte "},
      {"cutsegment", whole_.substr(0, segment_end - 1), "its loadable segments reach byte "},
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
      {"reasonabsent",
       "cannot load libpruv_reasonabsent.so: cannot open shared object file: No such file or directory"},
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

// What pruv knows of each of its modules: the digest of what the loader
// maps.  It survives a packager's strip and nothing that changes the mapped
// bytes; a module is opened only when its digest is the expected one, from
// the very bytes that were checked.
class ModuleDigests : public TruncatedModules {
 protected:
  static pruv::dynlib::Digest digest(const std::string& bytes) {
    auto d = pruv::dynlib::mapped_digest(bytes);
    EXPECT_TRUE(d) << d.error();
    return d ? *d : pruv::dynlib::Digest{};
  }
  // The first loadable segment with file bytes beyond the ELF header, and
  // the section header table.
  Elf64_Phdr segment(std::uint32_t flags) const {
    const Elf64_Ehdr eh = header();
    for (int i = 0; i < eh.e_phnum; ++i) {
      Elf64_Phdr ph;
      std::memcpy(&ph, whole_.data() + eh.e_phoff + static_cast<std::size_t>(i) * sizeof ph, sizeof ph);
      if (ph.p_type == PT_LOAD && (ph.p_flags & flags) == flags && ph.p_offset > 0 && ph.p_filesz > 0) return ph;
    }
    ADD_FAILURE() << "no such segment";
    return Elf64_Phdr{};
  }
};

TEST_F(ModuleDigests, StripKeepsTheDigestAndDamageToTheMappedBytesChangesIt) {
  const pruv::dynlib::Digest original = digest(whole_);
  const Elf64_Ehdr eh = header();

  if (std::system("strip --version >/dev/null 2>&1") == 0) {
    for (const std::string strip : {"strip", "strip --strip-debug", "strip --strip-unneeded"}) {
      SCOPED_TRACE(strip);
      const std::filesystem::path copy = dir_ / "libpruv_stripped.so";
      write("stripped", whole_);
      ASSERT_EQ(std::system((strip + " '" + copy.string() + "'").c_str()), 0);
      const std::string stripped = pruv::testing::read_file(copy);
      EXPECT_LT(stripped.size(), whole_.size());
      EXPECT_EQ(digest(stripped), original);
    }
  }

  // Outside what is mapped: the section headers.  Zeroed, nothing changes.
  std::string no_sections = whole_;
  std::fill_n(no_sections.begin() + static_cast<std::ptrdiff_t>(eh.e_shoff),
              static_cast<std::size_t>(eh.e_shnum) * eh.e_shentsize, '\0');
  EXPECT_EQ(digest(no_sections), original);

  const Elf64_Phdr code = segment(PF_R | PF_X);
  const Elf64_Phdr data = segment(PF_R | PF_W);
  std::string code_byte = whole_;
  code_byte[code.p_offset + code.p_filesz / 2] ^= 1;
  std::string data_byte = whole_;
  data_byte[data.p_offset + data.p_filesz - 1] ^= 0x40;
  Elf64_Ehdr arm = eh;
  arm.e_machine = EM_AARCH64;
  Elf64_Ehdr moved_entry = eh;
  moved_entry.e_entry += 16;
  for (const std::string& changed : {code_byte, data_byte, with_header(arm), with_header(moved_entry)}) {
    EXPECT_NE(digest(changed), original);
  }

  for (const std::string& not_a_library : {std::string(), std::string("#!/bin/sh\n"), whole_.substr(0, 40)}) {
    EXPECT_FALSE(pruv::dynlib::mapped_digest(not_a_library));
  }
  std::string beyond = whole_;
  Elf64_Ehdr far = eh;
  far.e_phnum = 0xffff;
  std::memcpy(beyond.data(), &far, sizeof far);
  EXPECT_FALSE(pruv::dynlib::mapped_digest(beyond));
}

TEST_F(ModuleDigests, OnlyTheExpectedModuleIsOpenedFromTheBytesChecked) {
  const pruv::dynlib::Digest good = digest(whole_);
  write("verified", whole_);
  const std::filesystem::path path = dir_ / "libpruv_verified.so";

  pruv::dynlib::Digest other = good;
  other[0] ^= 1;
  auto refused = pruv::dynlib::open_verified(path, other, 1 << 20);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), pruv::dynlib::NOT_OF_THIS_BUILD);
  auto too_large = pruv::dynlib::open_verified(path, good, whole_.size() - 1);
  ASSERT_FALSE(too_large);
  EXPECT_THAT(too_large.error(), StartsWith("larger than "));
  auto missing = pruv::dynlib::open_verified(dir_ / "libpruv_none.so", good, 1 << 20);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot open shared object file: No such file or directory");
  write("verifiedcut", whole_.substr(0, 4096));
  auto cut = pruv::dynlib::open_verified(dir_ / "libpruv_verifiedcut.so", good, 1 << 20);
  ASSERT_FALSE(cut);
  EXPECT_THAT(cut.error(), StartsWith("file is truncated: "));

  auto opened = pruv::dynlib::open_verified(path, good, 1 << 20);
  ASSERT_TRUE(opened) << opened.error();
  void* entry = pruv::dynlib::symbol(*opened, "pruv_fakeold_module");
  ASSERT_NE(entry, nullptr);
  // Mapped from what was read, not from the file by its name.
  Dl_info info{};
  ASSERT_NE(dladdr(entry, &info), 0);
  EXPECT_THAT(info.dli_fname, StartsWith("/proc/self/fd/"));
  using Entry = const void* (*)();
  EXPECT_EQ(*static_cast<const std::uint32_t*>(reinterpret_cast<Entry>(entry)()), 9u);
}

// Minor page faults of this thread so far: each page of memory it first
// touches is one.
long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// Checking a module costs no memory beyond its own bytes: opened checked, a
// module touches no more pages than its file holds beyond what opening it
// unchecked touches (a buffer larger than the file, filled or zeroed, would
// be a fault for each of its pages).  Measured in a child process, which
// meets the checks as a new process does: none of the memory the parent
// touched is yet its own.
TEST_F(ModuleDigests, CheckingAModuleTouchesNoMorePagesThanItsFileHolds) {
  const pruv::dynlib::Digest good = digest(whole_);
  const long file_pages = static_cast<long>(whole_.size() / 4096) + 1;
  // Each open a file of its own: the loader gives a file it holds again unread.
  // Each side is the least of three opens: an allocator that grows its arena
  // once (the sanitizer's does, on a busy machine) is no part of the check.
  for (const char* name : {"faultswarm", "faultsplain0", "faultsplain1", "faultsplain2", "faultschecked0",
                           "faultschecked1", "faultschecked2"})
    write(name, whole_);
  const auto faults_of = [&](const char* name, bool checked) {
    const std::filesystem::path path = dir_ / pruv::platform::module_file(name);
    const long before = minor_faults();
    auto opened = checked ? pruv::dynlib::open_verified(path, good, 1 << 20) : pruv::dynlib::open(path);
    const long faults = minor_faults() - before;
    if (!opened) std::_Exit(2);
    return faults;
  };
  EXPECT_EXIT(
      {
        faults_of("faultswarm", false);
        const long plain = std::min({faults_of("faultsplain0", false), faults_of("faultsplain1", false),
                                     faults_of("faultsplain2", false)});
        const long checked = std::min({faults_of("faultschecked0", true), faults_of("faultschecked1", true),
                                       faults_of("faultschecked2", true)});
        std::fprintf(stderr, "faults: unchecked %ld, checked %ld, file pages %ld\n", plain, checked, file_pages);
        std::_Exit(checked - plain <= file_pages + 16 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "faults: ");
}

// The section header table is no part of what the loader maps: a module
// whose header points it past the end of the file, or whose table was cut
// off, is the same module and opens, checked or not.
TEST_F(ModuleDigests, SectionTableOutsideTheFileChangesNothing) {
  const pruv::dynlib::Digest good = digest(whole_);
  const Elf64_Ehdr eh = header();
  ASSERT_GT(eh.e_shoff, 0u);
  Elf64_Ehdr past_end = eh;
  past_end.e_shoff = whole_.size() + 4096;
  Elf64_Ehdr overflowing = eh;
  overflowing.e_shoff = ~std::uint64_t{0} - 8;
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"shoffpastend", with_header(past_end)},
      {"shoffoverflow", with_header(overflowing)},
      {"sectionscut", whole_.substr(0, eh.e_shoff)},
      {"lastbytecut", whole_.substr(0, whole_.size() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(digest(c.bytes), good);
    write(c.name, c.bytes);
    const std::filesystem::path path = dir_ / pruv::platform::module_file(c.name);
    for (const bool checked : {true, false}) {
      auto opened = checked ? pruv::dynlib::open_verified(path, good, 1 << 20) : pruv::dynlib::open(path);
      ASSERT_TRUE(opened) << opened.error();
      void* entry = pruv::dynlib::symbol(*opened, "pruv_fakeold_module");
      ASSERT_NE(entry, nullptr);
      using Entry = const void* (*)();
      EXPECT_EQ(*static_cast<const std::uint32_t*>(reinterpret_cast<Entry>(entry)()), 9u);
    }
  }
}

TEST_F(ModuleDigests, AFifoAtAModulesNameIsRefusedWithoutWaiting) {
  const std::filesystem::path fifo = dir_ / "libpruv_fifo.so";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  written_.push_back(fifo);
  const pruv::dynlib::Digest good = digest(whole_);
  EXPECT_EQ(pruv::testing::within_time([&] {
              auto r = pruv::dynlib::open_verified(fifo, good, 1 << 20);
              return r ? std::string("opened") : r.error();
            }),
            "not a regular file");
  EXPECT_EQ(pruv::testing::within_time([&] {
              auto r = pruv::dynlib::open(fifo);
              return r ? std::string("opened") : r.error();
            }),
            "not a regular file");
}

// The program's modules: once they are expected, a module opens only when
// its file is the one expected, and a name not among them is refused.  In a
// child process, since the expectation holds for the rest of the process.
TEST_F(ModuleDigests, ExpectedModulesRefuseEveryOtherFile) {
  write("expectedgood", whole_);
  std::string damaged = whole_;
  const Elf64_Phdr code = segment(PF_R | PF_X);
  std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(code.p_offset), 256, '\0');
  write("expecteddamaged", damaged);
  const pruv::dynlib::Digest good = digest(whole_);
  const std::string got = pruv::testing::within_time([&] {
    const pruv::platform::ModuleDigest modules[] = {{"expectedgood", good}, {"expecteddamaged", good}};
    pruv::platform::expect_modules(modules);
    std::string out;
    for (const char* name : {"expectedgood", "expecteddamaged", "fakenull", "expectedabsent"}) {
      auto t = pruv::platform::open_module(name, 9);
      out += std::string(name) + ": " + (t ? "opened" : t.error()) + "\n";
    }
    return out;
  });
  const std::string foreign = ": the file does not belong to this build (damaged, or from another build)\n";
  // The good copy passes the check and reaches the loader, which finds the
  // stand-in's entry point under its own name only.
  EXPECT_EQ(got,
            "expectedgood: libpruv_expectedgood.so has no entry point\n"
            "expecteddamaged: cannot load libpruv_expecteddamaged.so" +
                foreign + "fakenull: cannot load libpruv_fakenull.so" + foreign +
                "expectedabsent: cannot load libpruv_expectedabsent.so" + foreign);
}

TEST(LazyLoad, NoExceptionLeavesAModuleFunction) {
  EXPECT_EQ(pruv::platform::catch_all(0, [] { return 7; }), 7);
  EXPECT_EQ(pruv::platform::catch_all(0, []() -> int { throw std::bad_alloc(); }), 0);
  EXPECT_EQ(pruv::platform::catch_all(-1, []() -> int { throw 42; }), -1);
}

}  // namespace
