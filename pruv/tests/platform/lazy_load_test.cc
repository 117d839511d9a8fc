// Opening pruv's modules from the executable's folder: the table of a good
// module, and a clear error for a missing, foreign or broken one, given
// again without a second look.
#include "platform/lazy_load.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <new>

#include "platform/exe_path.h"

namespace {

using testing::HasSubstr;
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

TEST(LazyLoad, NoExceptionLeavesAModuleFunction) {
  EXPECT_EQ(pruv::platform::catch_all(0, [] { return 7; }), 7);
  EXPECT_EQ(pruv::platform::catch_all(0, []() -> int { throw std::bad_alloc(); }), 0);
  EXPECT_EQ(pruv::platform::catch_all(-1, []() -> int { throw 42; }), -1);
}

}  // namespace
