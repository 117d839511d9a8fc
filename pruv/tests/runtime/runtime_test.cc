#include "runtime/runtime.h"

#include <dlfcn.h>
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include "models/catalog.h"
#include "models/download/download.h"
#include "runtime/ort_api.h"
#include "support/elf_damage.h"
#include "support/tiny_models.h"
#include "support/within_time.h"

namespace pruv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_sparse_file;

std::string not_found(const fs::path& p) {
  return "onnxruntime library not found at " + p.string() + " (run `pruv models download`)";
}

// Makes sure the process has the test runtime loaded (through the once-cell).
void require_runtime() {
  static TempDir dir;
  ASSERT_TRUE(testing::link_test_runtime(dir.path()));
  const auto& rt = runtime_init(false, dir.path());
  ASSERT_TRUE(rt.has_value()) << rt.error();
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST(RuntimeLoader, LibraryChoiceAndNotFoundTexts) {
  ScopedEnv no_override("ORT_DYLIB_PATH", nullptr);
  TempDir dir;
  auto r = init_onnxruntime(false, dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), not_found(dir / "libonnxruntime.so"));

  // GPU: only the "dml" build is tried, never the CPU build beside it.
  ASSERT_TRUE(testing::link_test_runtime(dir.path()));
  r = init_onnxruntime(true, dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), not_found(dir / "dml" / "libonnxruntime.so"));

  // ORT_DYLIB_PATH overrides everything, even a usable runtime in the folder.
  {
    ScopedEnv env("ORT_DYLIB_PATH", (dir / "nowhere.so").c_str());
    EXPECT_EQ(choose_runtime_library(false, dir.path()).path, dir / "nowhere.so");
    EXPECT_TRUE(choose_runtime_library(false, dir.path()).named_by_user);
    r = init_onnxruntime(false, dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), not_found(dir / "nowhere.so"));
  }
  EXPECT_EQ(choose_runtime_library(false, dir.path()).path, dir / "libonnxruntime.so");
  EXPECT_FALSE(choose_runtime_library(false, dir.path()).named_by_user);
}

TEST(RuntimeLoader, UnusableLibrariesGiveLoaderTexts) {
  ScopedEnv no_override("ORT_DYLIB_PATH", nullptr);
  {
    // Any size counts when choosing; a 500-byte file then fails to load.
    TempDir dir;
    write_sparse_file(dir / "libonnxruntime.so", 500);
    EXPECT_FALSE(runtime_present(dir.path()));
    auto r = init_onnxruntime(false, dir.path());
    ASSERT_FALSE(r);
    EXPECT_TRUE(
        r.error().starts_with("failed to load onnxruntime library " + (dir / "libonnxruntime.so").string() + ": "))
        << r.error();
  }
  struct Case {
    const char* lib;
    std::vector<std::string> needles;
  } cases[] = {
      {FAKE_ORT_NOEXPORT, {"`OrtGetApiBase` must be present", FAKE_ORT_NOEXPORT}},
      {FAKE_ORT_NOBASE, {"`OrtGetApiBase` must be present", FAKE_ORT_NOBASE}},
      {FAKE_ORT_OLD, {"version 1.23.0", "1.24 or newer is required", FAKE_ORT_OLD}},
  };
  for (const Case& c : cases) {
    auto r = load_runtime_library(c.lib);
    ASSERT_FALSE(r) << c.lib;
    for (const auto& n : c.needles) EXPECT_NE(r.error().find(n), std::string::npos) << r.error();
  }
  // Through ORT_DYLIB_PATH as well.
  ScopedEnv env("ORT_DYLIB_PATH", FAKE_ORT_OLD);
  TempDir dir;
  auto r = init_onnxruntime(false, dir.path());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("version 1.23.0"), std::string::npos) << r.error();
}

// A runtime pruv finds itself (in the models folder, beside the executable)
// must be the one this build expects: a damaged copy of the same size, which
// would bring the process down inside the loader or at its first call, is
// refused before the loader maps it.  A file named in ORT_DYLIB_PATH is the
// user's choice, held only to what the loader accepts.
TEST(RuntimeLoader, OnlyTheExpectedRuntimeIsLoadedFromWherePruvLooks) {
  ScopedEnv no_override("ORT_DYLIB_PATH", nullptr);
  const std::string good = testing::read_file(testing::test_runtime_library());
  const auto [code, code_size] = testing::elf_code(good);
  const auto [dynamic, dynamic_size] = testing::elf_segment(good, PT_DYNAMIC);
  ASSERT_GT(code_size, std::size_t{1} << 20);
  ASSERT_GT(dynamic_size, 0u);
  struct Case {
    const char* what;
    std::size_t offset;
    std::size_t count;
    bool shift;  // else zeroed
  };
  const Case cases[] = {
      {"64 KiB of its code zeroed", code + code_size / 2, 64 << 10, false},
      {"its tail zeroed", good.size() - (1 << 20), 1 << 20, false},
      {"its dynamic section zeroed", dynamic, dynamic_size, false},
      {"8 bytes shifted within its code", code + code_size / 2, 8, true},
  };
  TempDir dir;
  const fs::path library = dir / "libonnxruntime.so";
  const std::string refused =
      "failed to load onnxruntime library " + library.string() + ": not the runtime this build expects";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_file(library,
                        c.shift ? testing::shifted(good, c.offset, c.count) : testing::zeroed(good, c.offset, c.count));
    ASSERT_EQ(fs::file_size(library), good.size());
    auto r = init_onnxruntime(false, dir.path());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(refused)) << r.error();
    EXPECT_NE(r.error().find("expected " + std::string(ort_library_sha256())), std::string::npos) << r.error();
    EXPECT_FALSE(runtime_ready());
  }

  // Another release (a stand-in reporting 1.23): refused for its digest in
  // the models folder, for its version when the user names it.
  fs::copy_file(FAKE_ORT_OLD, library, fs::copy_options::overwrite_existing);
  auto r = init_onnxruntime(false, dir.path());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with(refused)) << r.error();
  ScopedEnv named("ORT_DYLIB_PATH", library.c_str());
  r = init_onnxruntime(false, dir.path());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("version 1.23.0"), std::string::npos) << r.error();
}

// A child test run ran its one test, which passed.
void expect_child_passed(const testing::ChildResult& r) {
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

// The check of a runtime pruv finds itself is paid once per version of its
// file: a settled file that passed is noted by its identity, and a later
// load of the very file, unchanged, reads none of it.  A small stand-in
// plays the runtime, with its own digest expected; it reports version 1.23,
// so that a load that passed the check ends at the version.
class RuntimeCheckNote : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settled at once: each change below first waits out the coarse clock's
    // tick that dated the change before it (outside tests the settle time
    // guards this).
    testing::set_runtime_settle_time(std::chrono::milliseconds(0));
    fs::copy_file(FAKE_ORT_OLD, library);
    auto digest = sha256_file(library);
    ASSERT_TRUE(digest) << digest.error();
    sha256 = *digest;
  }
  void TearDown() override { testing::set_runtime_settle_time(std::nullopt); }

  struct Load {
    std::uint64_t hashed;
    std::string outcome;  // "passed", "refused" or the error
  };
  Load load() {
    const std::uint64_t before = testing::runtime_bytes_hashed();
    auto r = load_runtime_library(library, sha256, note);
    std::string outcome = r ? "loaded" : r.error();
    if (outcome.find("is version 1.23.0") != std::string::npos) outcome = "passed";
    if (outcome.find(": not the runtime this build expects") != std::string::npos) outcome = "refused";
    return {testing::runtime_bytes_hashed() - before, outcome};
  }
  static void change(const std::function<void()>& edit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    edit();
  }
  std::uint64_t size() const { return fs::file_size(library); }

  TempDir dir;
  const fs::path library = dir / "libonnxruntime.so";
  const fs::path note = dir / RUNTIME_CHECK_FILE;
  std::string sha256;
};

TEST_F(RuntimeCheckNote, PaidOncePerVersionOfTheFile) {
  const std::string good = testing::read_file(library);
  const auto edit_in_place = [&](std::size_t at, char byte) {
    std::fstream f(library, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.put(byte);
  };
  struct Case {
    const char* what;
    std::function<void()> edit;
    const char* outcome;
  };
  const Case cases[] = {
      {"a byte changed in place", [&] { edit_in_place(good.size() / 2, static_cast<char>(good[good.size() / 2] ^ 1)); },
       "refused"},
      {"a byte appended", [&] { std::ofstream(library, std::ios::app | std::ios::binary) << '\0'; }, "refused"},
      {"the same bytes written again", [&] { edit_in_place(0, good[0]); }, "passed"},
      {"replaced by a copy of itself",
       [&] {
         testing::write_file(dir / "copy", good);
         fs::rename(dir / "copy", library);
       },
       "passed"},
      {"its time of change set", [&] { fs::last_write_time(library, fs::file_time_type::clock::now()); }, "passed"},
  };
  Load first = load();
  EXPECT_EQ(first.hashed, good.size());
  EXPECT_EQ(first.outcome, "passed");
  ASSERT_TRUE(testing::read_file(note).starts_with("onnxruntime load check 1\n" + sha256 + " "));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Load unchanged = load();
    EXPECT_EQ(unchanged.hashed, 0u);
    EXPECT_EQ(unchanged.outcome, "passed");
    change(c.edit);
    const Load changed = load();
    EXPECT_EQ(changed.hashed, size());
    EXPECT_EQ(changed.outcome, c.outcome);
    // A refused file is never noted: it is hashed, and refused, every time.
    const Load again = load();
    EXPECT_EQ(again.hashed, std::string_view(c.outcome) == "refused" ? size() : 0u);
    EXPECT_EQ(again.outcome, c.outcome);
    change([&] { testing::write_file(library, good); });
    EXPECT_EQ(load().hashed, good.size());
  }
}

// A file changed within the settle time before it was opened may change
// again within the same tick of the clock that dates its changes, unseen:
// it is hashed on every load and never noted.
TEST_F(RuntimeCheckNote, AFileChangedLatelyIsHashedEachTime) {
  testing::set_runtime_settle_time(std::chrono::hours(1));
  for (int i = 0; i < 2; ++i) {
    const Load l = load();
    EXPECT_EQ(l.hashed, size());
    EXPECT_EQ(l.outcome, "passed");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(note)));
}

// A note vouches for a file only where no one but its user (or the
// superuser) can have written it: one of another user, one that others may
// write, or one reached through a link is not read, and a file it claims
// is hashed and refused.  The user's own note is trusted as it stands.
TEST_F(RuntimeCheckNote, OnlyTheUsersOwnNoteIsTrusted) {
  // A library that is not the expected one, under a note that claims it.
  fs::copy_file(FAKE_ORT_NOBASE, library, fs::copy_options::overwrite_existing);
  change([] {});
  const std::string forged = "onnxruntime load check 1\n" + sha256 + " " + [&] {
    struct stat st {};
    EXPECT_EQ(::stat(library.c_str(), &st), 0);
    return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
           std::to_string(st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec) + " " +
           std::to_string(st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec);
  }() + "\n";
  struct Case {
    const char* what;
    std::function<void()> place;
    bool trusted;
  };
  std::vector<Case> cases = {
      {"the user's own note", [&] { testing::write_file(note, forged); }, true},
      {"a note its group may write",
       [&] {
         testing::write_file(note, forged);
         fs::permissions(note, fs::perms::group_write, fs::perm_options::add);
       },
       false},
      {"a note others may write",
       [&] {
         testing::write_file(note, forged);
         fs::permissions(note, fs::perms::others_write, fs::perm_options::add);
       },
       false},
      {"a link to the user's own note",
       [&] {
         testing::write_file(dir / "elsewhere", forged);
         fs::create_symlink(dir / "elsewhere", note);
       },
       false},
  };
  if (::geteuid() == 0) {
    cases.push_back({"a note of another user",
                     [&] {
                       testing::write_file(note, forged);
                       ASSERT_EQ(::chown(note.c_str(), 65534, 65534), 0);
                     },
                     false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(note);
    c.place();
    const Load l = load();
    if (c.trusted) {
      // Unread, and loaded: the stand-in fails only at its missing API base.
      EXPECT_EQ(l.hashed, 0u);
      EXPECT_NE(l.outcome.find("`OrtGetApiBase` must be present"), std::string::npos) << l.outcome;
    } else {
      EXPECT_EQ(l.hashed, size());
      EXPECT_EQ(l.outcome, "refused");
    }
  }
  EXPECT_EQ(testing::read_file(dir / "elsewhere"), forged);
}

// The note is replaced through a new file and a rename: a link at its name,
// symbolic or hard, is replaced and the file it names left as it was (a
// dangling one is not made); the new note then spares the next load.
TEST_F(RuntimeCheckNote, NoteIsNeverWrittenThroughALink) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& precious)> link;
  };
  const Case cases[] = {{"a symbolic link", [&](const fs::path& precious) { fs::create_symlink(precious, note); }},
                        {"a hard link", [&](const fs::path& precious) { fs::create_hard_link(precious, note); }},
                        {"a dangling link", [&](const fs::path& precious) {
                           fs::remove(precious);
                           fs::create_symlink(precious, note);
                         }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(note);
    const fs::path precious = dir / "precious.txt";
    testing::write_file(precious, "keep me\n");
    c.link(precious);
    const bool dangling = !fs::exists(precious);
    EXPECT_EQ(load().outcome, "passed");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(note)));
    EXPECT_TRUE(testing::read_file(note).starts_with("onnxruntime load check 1\n"));
    if (dangling) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(precious)));
    } else {
      EXPECT_EQ(testing::read_file(precious), "keep me\n");
    }
    EXPECT_EQ(load().hashed, 0u);
  }
}

// A note that cannot be kept costs the check on every load and one warning
// per process; where the folder it would sit in does not exist (no models
// directory yet), nothing is made and nothing said.  In a child process
// each, since the warning comes once per process.
TEST_F(RuntimeCheckNote, ANoteThatCannotBeKeptIsOneWarning) {
  const auto load_twice = [&](const fs::path& at) {
    for (int i = 0; i < 2; ++i) {
      const std::uint64_t before = testing::runtime_bytes_hashed();
      auto r = load_runtime_library(library, sha256, at);
      if (r || r.error().find("is version 1.23.0") == std::string::npos) std::_Exit(2);
      if (testing::runtime_bytes_hashed() - before != size()) std::_Exit(3);
    }
    std::_Exit(0);
  };
  fs::create_directory(note);
  EXPECT_EXIT(load_twice(note), ::testing::ExitedWithCode(0),
              ::testing::Eq("warning: cannot keep the runtime check's note " + note.string() +
                            " (not a regular file); the onnxruntime library is hashed again on every start\n"));
  EXPECT_TRUE(fs::is_directory(note));
  const fs::path nowhere = dir / "models" / RUNTIME_CHECK_FILE;
  EXPECT_EXIT(load_twice(nowhere), ::testing::ExitedWithCode(0), ::testing::IsEmpty());
  EXPECT_FALSE(fs::exists(dir / "models"));
}

// Child process: loads the runtime of PRUV_TEST_MODELS_DIR, settled after
// PRUV_TEST_SETTLE_MS; expects PRUV_TEST_HASHED bytes hashed ("all": the
// whole file) and the library mapped from PRUV_TEST_MAPPED ("file": the file
// itself, "copy": a copy in memory).
TEST(RuntimeLoader, DISABLED_ChildLoadsTheRuntime) {
  const char* d = std::getenv("PRUV_TEST_MODELS_DIR");
  const char* settle = std::getenv("PRUV_TEST_SETTLE_MS");
  const char* hashed = std::getenv("PRUV_TEST_HASHED");
  const char* mapped = std::getenv("PRUV_TEST_MAPPED");
  ASSERT_TRUE(d && settle && hashed && mapped);
  testing::set_runtime_settle_time(std::chrono::milliseconds(std::atoll(settle)));
  const auto& rt = runtime_init(false, d);
  ASSERT_TRUE(rt.has_value()) << rt.error();
  const fs::path runtime = fs::canonical(testing::test_runtime_library());
  EXPECT_EQ(testing::runtime_bytes_hashed(), std::string_view(hashed) == "all" ? fs::file_size(runtime) : 0u);
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(ort::api()->CreateEnv), &info), 0);
  ASSERT_TRUE(std::string_view(info.dli_fname).starts_with("/proc/self/fd/")) << info.dli_fname;
  const std::string target = fs::read_symlink(info.dli_fname).string();
  if (std::string_view(mapped) == "file") {
    EXPECT_EQ(target, runtime.string());
  } else {
    EXPECT_TRUE(target.starts_with("/memfd:")) << target;
  }
}

// Each start of the real runtime: one that finds it changed lately hashes
// it and maps a copy; one that finds it settled hashes it once, notes it and
// maps the file itself (whose pages every process shares); a later start
// that finds the very file noted hashes nothing.
TEST(RuntimeLoader, ASettledRuntimeIsHashedOnceAndMappedFromItsFile) {
  TempDir dir;
  ASSERT_TRUE(testing::link_test_runtime(dir.path()));
  const auto start = [&](const std::string& settle_ms, const char* hashed, const char* mapped) {
    SCOPED_TRACE("settle " + settle_ms + " ms, hashed " + hashed);
    expect_child_passed(testing::run_gtest_child("RuntimeLoader.DISABLED_ChildLoadsTheRuntime",
                                                 {{"PRUV_TEST_MODELS_DIR", dir.path().string()},
                                                  {"PRUV_TEST_SETTLE_MS", settle_ms},
                                                  {"PRUV_TEST_HASHED", hashed},
                                                  {"PRUV_TEST_MAPPED", mapped}}));
  };
  // Changed lately: within a settle time longer than the file's age.
  struct stat st {};
  ASSERT_EQ(::stat(testing::test_runtime_library().c_str(), &st), 0);
  const auto age = std::chrono::system_clock::now().time_since_epoch() - std::chrono::seconds(st.st_ctim.tv_sec);
  start(std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(age + std::chrono::hours(1)).count()),
        "all", "copy");
  EXPECT_FALSE(fs::exists(dir / RUNTIME_CHECK_FILE));
  start("0", "all", "file");
  EXPECT_TRUE(fs::exists(dir / RUNTIME_CHECK_FILE));
  start("0", "0", "file");
}

// Child process: the first caller fixes the outcome for every later caller.
TEST(RuntimeLoader, DISABLED_ChildOnceCell) {
  const char* d = std::getenv("PRUV_TEST_MODELS_DIR");
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(runtime_ready());
  const auto& first = runtime_init(false, d);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(runtime_ready());
  EXPECT_EQ(runtime_version(), "1.24.2");
  // A later GPU request (whose "dml" build does not exist) gets the stored outcome.
  const auto& second = runtime_init(true, fs::path(d) / "elsewhere");
  EXPECT_EQ(&first, &second);
  EXPECT_TRUE(second.has_value());
}

// Child process: a failed first load is stored and never retried.
TEST(RuntimeLoader, DISABLED_ChildFailureIsStored) {
  const char* d = std::getenv("PRUV_TEST_MODELS_DIR");
  ASSERT_NE(d, nullptr);
  const auto& first = runtime_init(true, d);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), not_found(fs::path(d) / "dml" / "libonnxruntime.so"));
  const auto& again = runtime_init(false, d);  // the CPU build is there, but not retried
  EXPECT_FALSE(again.has_value());
  EXPECT_FALSE(runtime_ready());
}

// A copy of this test binary in `dir`/bin with the test runtime beside it as
// `runtime_name`; returns the copy's path.
fs::path copy_beside_runtime(const TempDir& dir, const char* runtime_name) {
  fs::create_directory(dir / "bin");
  fs::copy_file(testing::self_exe(), dir / "bin" / "runtime_test");
  fs::create_symlink(fs::absolute(testing::test_runtime_library()), dir / "bin" / runtime_name);
  return dir / "bin" / "runtime_test";
}

TEST(RuntimeLoader, OnceCellInFreshProcesses) {
  TempDir dir;
  ASSERT_TRUE(testing::link_test_runtime(dir.path()));
  for (const char* name : {"RuntimeLoader.DISABLED_ChildOnceCell", "RuntimeLoader.DISABLED_ChildFailureIsStored"}) {
    auto r = testing::run_gtest_child(name, {{"PRUV_TEST_MODELS_DIR", dir.path().string()}});
    expect_child_passed(r);
  }
}

TEST(RuntimeLoader, LoadsLibraryBesideExecutable) {
  // A copy of this binary with the runtime beside it and an empty models folder.
  TempDir dir;
  fs::create_directory(dir / "models");
  const fs::path exe = copy_beside_runtime(dir, "libonnxruntime.so");
  auto r = testing::run_gtest_child("RuntimeLoader.DISABLED_ChildOnceCell",
                                    {{"PRUV_TEST_MODELS_DIR", (dir / "models").string()}}, exe);
  expect_child_passed(r);
}

TEST(RuntimeLoader, RelativeOverridePrefersExecutableFolder) {
  // ORT_DYLIB_PATH=ort.so: the working folder holds a broken "ort.so", the
  // executable's folder the real one, which is the one loaded.
  TempDir dir;
  fs::create_directory(dir / "work");
  const fs::path exe = copy_beside_runtime(dir, "ort.so");
  testing::write_file(dir / "work" / "ort.so", "not a library");
  auto r = testing::run_program(
      "/usr/bin/env",
      {"-C", (dir / "work").string(), "ORT_DYLIB_PATH=ort.so", "PRUV_TEST_MODELS_DIR=" + (dir / "work").string(),
       exe.string(), "--gtest_also_run_disabled_tests", "--gtest_filter=RuntimeLoader.DISABLED_ChildOnceCell"});
  expect_child_passed(r);
}

TEST(Session, OpenErrors) {
  require_runtime();
  TempDir dir;
  fs::path missing = dir / "missing.onnx";
  auto s = open_cpu_model(missing, 1);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "load " + missing.string() + ": File at `" + missing.string() + "` does not exist");

  fs::path garbage = dir / "garbage.onnx";
  testing::write_file(garbage, "this is not a model");
  s = open_cpu_model(garbage, 0);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("load " + garbage.string() + ": ")) << s.error();
  EXPECT_GT(s.error().size(), ("load " + garbage.string() + ": ").size());

  fs::path probe = dir / "probe.onnx";
  ASSERT_TRUE(testing::write_probe_model(probe));
  auto d = open_dml_model(probe);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().starts_with("load " + probe.string() + " (dml): ")) << d.error();
}

// A FIFO at a model's or the runtime's name never holds the load: it is
// refused as what it is.
TEST(Session, AFifoIsRefusedWithoutWaiting) {
  ScopedEnv no_override("ORT_DYLIB_PATH", nullptr);
  require_runtime();
  TempDir dir;
  const fs::path model = dir / "model.onnx";
  const fs::path library = dir / "libonnxruntime.so";
  ASSERT_EQ(mkfifo(model.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(library.c_str(), 0600), 0);
  EXPECT_EQ(testing::within_time([&] {
              auto s = open_cpu_model(model, 1);
              return s ? std::string("opened") : s.error();
            }),
            "load " + model.string() + ": not a regular file");
  EXPECT_EQ(testing::within_time([&] {
              auto r = init_onnxruntime(false, dir.path());
              return r ? std::string("loaded") : r.error();
            }),
            "failed to load onnxruntime library " + library.string() + ": not a regular file");
}

TEST(Session, RunAndExtract) {
  require_runtime();
  // The runtime found in the models folder is mapped from the file that was
  // opened and checked, or from a copy in memory of the bytes checked, never
  // from the file by its name.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(ort::api()->CreateEnv), &info), 0);
  EXPECT_TRUE(std::string_view(info.dli_fname).starts_with("/proc/self/fd/")) << info.dli_fname;
  EXPECT_EQ(runtime_version(), "1.24.2");
  TempDir dir;
  fs::path probe = dir / "probe.onnx";
  ASSERT_TRUE(testing::write_probe_model(probe));
  for (std::size_t threads : {0u, 2u}) {
    auto s = open_cpu_model(probe, threads);
    ASSERT_TRUE(s) << s.error();
    ASSERT_EQ(s->inputs().size(), 1u);
    EXPECT_EQ(s->inputs()[0].name, "x");
    EXPECT_EQ(s->inputs()[0].type, ElementType::Float);
    EXPECT_EQ(s->inputs()[0].shape, (std::vector<std::int64_t>{-1, 3}));
    ASSERT_EQ(s->outputs().size(), 3u);
    EXPECT_EQ(s->outputs()[1].name, "n");
    EXPECT_EQ(s->outputs()[1].type, ElementType::Int64);
    EXPECT_TRUE(s->has_input("x"));
    EXPECT_FALSE(s->has_input("token_type_ids"));

    std::vector<std::int64_t> shape{2, 3};
    std::vector<float> x{1, 2, 3, 4, 5, 6};
    TensorRef in = tensor_ref("x", shape, std::span<const float>(x));
    auto outs = s->run({&in, 1});
    ASSERT_TRUE(outs) << outs.error();
    ASSERT_EQ(outs->size(), 3u);
    auto y = extract_f32((*outs)[0]);
    ASSERT_TRUE(y) << y.error();
    EXPECT_EQ(y->shape, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(y->data, (std::vector<float>{2, 4, 6, 8, 10, 12}));

    auto n = extract_f32((*outs)[1]);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), "expected a float tensor, got a int64 tensor");
    auto raw = extract_raw((*outs)[1]);
    ASSERT_TRUE(raw) << raw.error();
    EXPECT_EQ(raw->type, ElementType::Int64);
    ASSERT_EQ(raw->bytes.size(), 16u);
    std::int64_t dims[2];
    std::memcpy(dims, raw->bytes.data(), 16);
    EXPECT_EQ(dims[0], 2);
    EXPECT_EQ(dims[1], 3);
    auto h = extract_raw((*outs)[2]);
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(h->type, ElementType::Float16);
    EXPECT_EQ(h->bytes[0] | (h->bytes[1] << 8), 0x3c00);  // 1.0 in binary16

    // Only the named output, by name.
    std::vector<std::string> want{"y"};
    outs = s->run({&in, 1}, want);
    ASSERT_TRUE(outs) << outs.error();
    ASSERT_EQ(outs->size(), 1u);
  }
}

// Threads of this process right now.
std::size_t thread_count() {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}

// The intra-op pool of a CPU session runs on the caller's thread plus
// (threads - 1) workers; 0 means one thread, not the runtime's default.
TEST(Session, IntraOpThreadCount) {
  require_runtime();
  TempDir dir;
  fs::path probe = dir / "probe.onnx";
  ASSERT_TRUE(testing::write_probe_model(probe));
  struct Case {
    std::size_t threads;
    std::size_t extra;
  } cases[] = {{0, 0}, {1, 0}, {3, 2}};
  for (const Case& c : cases) {
    const std::size_t before = thread_count();
    auto s = open_cpu_model(probe, c.threads);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(thread_count() - before, c.extra) << "threads " << c.threads;
  }
}

TEST(Session, RunErrorsAreRuntimeTexts) {
  require_runtime();
  TempDir dir;
  fs::path probe = dir / "probe.onnx";
  ASSERT_TRUE(testing::write_probe_model(probe));
  auto s = open_cpu_model(probe, 1);
  ASSERT_TRUE(s) << s.error();
  std::vector<std::int64_t> shape{2, 3};
  std::vector<float> x(6, 1.0f);
  TensorRef bad_name = tensor_ref("nope", shape, std::span<const float>(x));
  auto r = s->run({&bad_name, 1});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Invalid input name"), std::string::npos) << r.error();
  // A buffer smaller than its shape is refused, never read past.
  TensorRef short_buf = tensor_ref("x", shape, std::span<const float>(x.data(), 5));
  r = s->run({&short_buf, 1});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("not enough space"), std::string::npos) << r.error();
}

TEST(L2Normalize, UnitLengthAndZeroStaysZero) {
  std::vector<float> v{3, 4};
  l2_normalize(v);
  EXPECT_EQ(v, (std::vector<float>{0.6f, 0.8f}));
  std::vector<float> z{0, 0, 0};
  l2_normalize(z);
  EXPECT_EQ(z, (std::vector<float>{0, 0, 0}));
  std::vector<float> tiny{1e-20f};
  l2_normalize(tiny);  // the norm floor keeps a tiny vector tiny
  EXPECT_FLOAT_EQ(tiny[0], 1e-8f);
}

TEST(Softmax, Cases) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(softmax({}).empty());
  EXPECT_EQ(softmax(std::vector<float>{0, 0}), (std::vector<float>{0.5f, 0.5f}));
  EXPECT_EQ(softmax(std::vector<float>{1000, 0}), (std::vector<float>{1.0f, 0.0f}));
  auto p = softmax(std::vector<float>{1, 2, 3});
  EXPECT_NEAR(p[0] + p[1] + p[2], 1.0f, 1e-6);
  EXPECT_LT(p[0], p[1]);
  EXPECT_LT(p[1], p[2]);
  // NaN is skipped when looking for the maximum.
  auto q = softmax(std::vector<float>{nan, 0.0f});
  EXPECT_TRUE(std::isnan(q[0]));
  EXPECT_EQ(q[1], 1.0f / 1e-12f);  // a NaN sum is floored to 1e-12
  auto m = softmax(std::vector<float>{-inf, 0.0f});
  EXPECT_EQ(m, (std::vector<float>{0.0f, 1.0f}));
}

}  // namespace
}  // namespace pruv
