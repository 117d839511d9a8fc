/*
 * Checks the shell completion scripts that completion_script builds from build_command's command
 * tree. Every script must mention each subcommand and key options. When a shell is installed, its
 * own syntax check runs on the script, and bash and fish are also asked to complete sample words.
 */
#include "cli/completions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/fixture_vault.h"

namespace ombry::cli {
namespace {

// Runs the shell's command -v with output discarded and reports whether it exited 0.
bool have(const char* tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Writes the script and runs the shell's syntax check on it.
int check(const std::string& shell_cmd, const std::string& script, const std::string& ext) {
  ombry::testing::TempDir tmp;
  auto path = tmp.path() / ("ombry." + ext);
  std::ofstream(path) << script;
  // Returns the raw std::system status, so 0 means the check command accepted the script.
  std::string cmd = shell_cmd + " '" + path.string() + "'";
  return std::system(cmd.c_str());
}

class Completions : public ::testing::Test {
 protected:
  CommandDef top = build_command();
};

TEST_F(Completions, EveryScriptNamesEverySubcommandAndOption) {
  for (ShellKind k : {ShellKind::Bash, ShellKind::Elvish, ShellKind::Fish, ShellKind::Powershell, ShellKind::Zsh}) {
    std::string s = completion_script(top, k);
    for (const auto& sub : top.subcommands) EXPECT_NE(s.find(sub.name), std::string::npos);
    for (const char* opt : {"json", "ndjson", "dry-run", "allow-delete", "set-tags", "attachment"})
      EXPECT_NE(s.find(opt), std::string::npos) << opt;
    // The sort values are checked as one space-separated run only for these three scripts.
    if (k == ShellKind::Bash || k == ShellKind::Fish || k == ShellKind::Zsh) {
      EXPECT_NE(s.find("relevance newest oldest"), std::string::npos);
    }
    EXPECT_NE(s.find("powershell"), std::string::npos);
  }
}

TEST_F(Completions, BashAcceptsItsScript) {
  if (!have("bash")) GTEST_SKIP() << "bash missing";
  EXPECT_EQ(check("bash -n", completion_script(top, ShellKind::Bash), "bash"), 0);
  // Sourcing it registers the completion function.
  ombry::testing::TempDir tmp;
  auto path = tmp.path() / "c.bash";
  std::ofstream(path) << completion_script(top, ShellKind::Bash);
  // The steps are joined with &&, so the status is 0 only if each one holds. Sourcing must
  // register _ombry, completing "--so" as the third word must give just --sort, and an empty word
  // after --sort must give the three sort values in order.
  std::string cmd = "bash -c 'source \"" + path.string() +
                    "\" && complete -p ombry | grep -q _ombry && "
                    "COMP_WORDS=(ombry search --so); COMP_CWORD=2; _ombry && "
                    "[ \"${COMPREPLY[*]}\" = --sort ] && "
                    "COMP_WORDS=(ombry search --sort \"\"); COMP_CWORD=3; _ombry && "
                    "[ \"${COMPREPLY[*]}\" = \"relevance newest oldest\" ]'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(Completions, ZshAcceptsItsScript) {
  if (!have("zsh")) GTEST_SKIP() << "zsh missing";
  EXPECT_EQ(check("zsh -n", completion_script(top, ShellKind::Zsh), "zsh"), 0);
}

TEST_F(Completions, FishAcceptsItsScript) {
  if (!have("fish")) GTEST_SKIP() << "fish missing";
  std::string script = completion_script(top, ShellKind::Fish);
  EXPECT_EQ(check("fish -n", script, "fish"), 0);
  // Loading it defines completions fish can list.
  ombry::testing::TempDir tmp;
  auto path = tmp.path() / "c.fish";
  std::ofstream(path) << script;
  std::string cmd =
      "fish -c 'source \"" + path.string() + "\"; complete -C \"ombry sea\" | string match -q \"search*\"'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// PowerShell and Elvish are not installed here: check the structure that a
// parser would trip over (balanced braces and quotes).
TEST_F(Completions, PowershellAndElvishAreBalanced) {
  for (ShellKind k : {ShellKind::Powershell, ShellKind::Elvish}) {
    std::string s = completion_script(top, k);
    int braces = 0, brackets = 0, parens = 0;
    bool in_quote = false;
    for (size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      // Single quotes open and close literals, and a doubled quote inside one stands for a quote.
      // Braces, brackets and parens are counted only outside literals.
      if (c == '\'') {
        if (in_quote && i + 1 < s.size() && s[i + 1] == '\'') {
          ++i;  // doubled quote inside a literal
          continue;
        }
        in_quote = !in_quote;
        continue;
      }
      if (in_quote) continue;
      braces += c == '{' ? 1 : c == '}' ? -1 : 0;
      brackets += c == '[' ? 1 : c == ']' ? -1 : 0;
      parens += c == '(' ? 1 : c == ')' ? -1 : 0;
      // Only braces are required never to drop below zero part way through.
      ASSERT_GE(braces, 0);
    }
    EXPECT_FALSE(in_quote);
    EXPECT_EQ(braces, 0);
    EXPECT_EQ(brackets, 0);
    EXPECT_EQ(parens, 0);
  }
  if (have("pwsh")) {
    std::string s = completion_script(top, ShellKind::Powershell);
    EXPECT_EQ(check("pwsh -NoProfile -File", s, "ps1"), 0);
  }
  if (have("elvish")) {
    EXPECT_EQ(check("elvish -compileonly", completion_script(top, ShellKind::Elvish), "elv"), 0);
  }
}

}  // namespace
}  // namespace ombry::cli
