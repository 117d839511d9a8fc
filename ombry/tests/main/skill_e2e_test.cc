// skill: print and install the agent skill text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "support/e2e_env.h"

namespace ombry::testing {
namespace {

namespace fs = std::filesystem;

class Skill : public E2E {
 protected:
  std::string source() { return slurp(fs::path(TEST_DATA_DIR) / "SKILL.md"); }
};

TEST_F(Skill, PrintsTheWholeTextInEveryMode) {
  std::string text = source();
  // An empty reference would let every comparison below pass without proving anything.
  ASSERT_FALSE(text.empty());
  // --json does not wrap the printed text, and --dir without --install writes nothing, so all
  // three runs print the same raw text.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"skill"}, {"--json", "skill"}, {"skill", "--dir", "ignored"}}) {
    auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, text);
  }
  EXPECT_FALSE(fs::exists(tmp_.path() / "ignored"));
  // No vault is needed, and nothing is audited.
  fs::remove(app_ / "ombrys.db");
  EXPECT_EQ(run({"skill"}).status, 0);
  EXPECT_FALSE(fs::exists(state_dir() / "audit.log"));
}

TEST_F(Skill, InstallsIntoHomeOrDir) {
  // Even under --dry-run the file is written, by default under home_ in .claude/skills/ombry.
  auto r = run({"--dry-run", "skill", "--install"});
  ASSERT_EQ(r.status, 0) << r.err;
  fs::path file = home_ / ".claude" / "skills" / "ombry" / "SKILL.md";
  EXPECT_EQ(r.out, "Installed the ombry skill to " + file.string() + "\nStart a new agent session to pick it up.\n");
  EXPECT_EQ(slurp(file), source());
  // A second install overwrites the existing file without error.
  ASSERT_EQ(run({"skill", "--install"}).status, 0) << "installing twice is fine";
  EXPECT_EQ(slurp(file), source());

  // The path is reported as given, relative, joined with SKILL.md; the file lands under tmp_, so
  // the run's working directory is tmp_.
  auto j = run({"--json", "skill", "--install", "--dir", "rel/dir"});
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(j.out, "{\n  \"installed\": true,\n  \"path\": \"rel/dir/SKILL.md\"\n}\n");
  EXPECT_EQ(slurp(tmp_.path() / "rel" / "dir" / "SKILL.md"), source());

  // -q does not silence the install message, and an empty --dir means the working directory,
  // reported as a bare SKILL.md.
  auto here = run({"-q", "skill", "--install", "--dir", ""});
  ASSERT_EQ(here.status, 0) << here.err;
  EXPECT_EQ(here.out, "Installed the ombry skill to SKILL.md\nStart a new agent session to pick it up.\n");
  EXPECT_EQ(slurp(tmp_.path() / "SKILL.md"), source());
}

TEST_F(Skill, InstallFailures) {
  // A regular file where the directory should be fails the directory step with status 1, its
  // message naming the path before the OS reason.
  spit(tmp_.path() / "plain", "x");
  auto r = run({"skill", "--install", "--dir", "plain"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: creating plain: ")) << r.err;

  fs::create_directories(tmp_.path() / "ro");
  // With the directory made, the write step fails instead, and its message names the file path.
  fs::create_directories(tmp_.path() / "ro" / "SKILL.md");  // a directory in the file's place
  auto w = run({"skill", "--install", "--dir", "ro"});
  EXPECT_EQ(w.status, 1);
  EXPECT_TRUE(w.err.starts_with("error: writing ro/SKILL.md: ")) << w.err;
}

TEST_F(Skill, InstallReplacesALinkAtTheFileAndNeverWritesThroughIt) {
  // A link standing at SKILL.md: the file it leads to keeps its bytes (a
  // dangling link's target is not created), and SKILL.md becomes a regular
  // file of its own with the text.
  struct Case {
    const char* name;
    std::function<void(const fs::path& skill, const fs::path& target)> make;
    bool target_exists;
  } cases[] = {
      {"symbolic link", [](const fs::path& skill, const fs::path& target) { fs::create_symlink(target, skill); }, true},
      {"dangling symbolic link",
       [](const fs::path& skill, const fs::path& target) { fs::create_symlink(target, skill); }, false},
      {"hard link", [](const fs::path& skill, const fs::path& target) { fs::create_hard_link(target, skill); }, true},
  };
  for (const auto& c : cases) {
    // A fresh TempDir per case keeps one case's links from affecting the next.
    TempDir dir;
    const fs::path target = dir.path() / "users-file";
    const fs::path skill = dir.path() / "skill" / "SKILL.md";
    fs::create_directories(skill.parent_path());
    if (c.target_exists) spit(target, "the user's own text\n");
    c.make(skill, target);
    auto r = run({"-q", "skill", "--install", "--dir", skill.parent_path().string()});
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    if (c.target_exists)
      EXPECT_EQ(slurp(target), "the user's own text\n") << c.name;
    else
      EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << c.name;
    // lstat inspects the link itself, not what it leads to: a regular file with one link shows the
    // install neither followed a symbolic link nor still shares an inode with the target.
    struct stat st {};
    ASSERT_EQ(::lstat(skill.c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_nlink, 1u) << c.name;
    EXPECT_EQ(slurp(skill), source()) << c.name;
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(skill.parent_path()), fs::directory_iterator()), 1) << c.name;
  }
}

}  // namespace
}  // namespace ombry::testing
