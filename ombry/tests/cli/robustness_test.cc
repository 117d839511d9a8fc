// Arbitrary command lines: every outcome is Ok, help, version or a usage
// error with status 2; nothing crashes.
#include <gtest/gtest.h>

#include <random>

#include "cli/parser.h"

namespace ombry::cli {
namespace {

// Builds 20000 random command lines of zero to seven words from the parser's vocabulary and passes
// each to parse_args. For each outcome it checks the fields that outcome must carry. The fixed
// seed gives the same sequence on every run, so a failing command line comes back on the next run.
// No result text is checked, only its presence, its stream and the exit status.
TEST(ParserRobustness, RandomWordsFromTheGrammarsVocabulary) {
  // Sixty-four entries: subcommands, global and per-command flags, flag values with and without
  // '=', the "--" separator, and malformed tokens such as the empty string, "=", "--=" and raw
  // high bytes; "-" is listed twice, so each pick draws it with odds 2 in 64.
  const std::vector<std::string> vocab = {"status",
                                          "where",
                                          "skill",
                                          "search",
                                          "get",
                                          "list",
                                          "export",
                                          "tags",
                                          "add",
                                          "tag",
                                          "edit",
                                          "promote",
                                          "unpromote",
                                          "copy",
                                          "import",
                                          "rm",
                                          "tag-rm",
                                          "purge",
                                          "completions",
                                          "help",
                                          "--json",
                                          "--ndjson",
                                          "-q",
                                          "-v",
                                          "-vv",
                                          "-qyv",
                                          "--dry-run",
                                          "-y",
                                          "--yes",
                                          "--limit",
                                          "--limit=3",
                                          "--offset",
                                          "--sort",
                                          "--sort=newest",
                                          "newest",
                                          "bash",
                                          "zsh",
                                          "--tag",
                                          "--file",
                                          "--title",
                                          "--note",
                                          "--set-tags",
                                          "--vault",
                                          "--raw",
                                          "--all",
                                          "--attachment",
                                          "--install",
                                          "--dir",
                                          "--allow-delete",
                                          "--hard",
                                          "--",
                                          "-",
                                          "-h",
                                          "--help",
                                          "-V",
                                          "--version",
                                          "x",
                                          "",
                                          "=",
                                          "--=",
                                          "-",
                                          "-\xc3\xa9",
                                          "\xff",
                                          "18446744073709551616"};
  // A fixed seed keeps the 20000 command lines identical across runs and machines, which the
  // reproducibility of any failure depends on.
  std::mt19937 rng(7);
  // uniform_int_distribution includes both bounds, so len yields 0 to 7 (an empty command line is
  // tried too) and pick must stop at vocab.size() - 1.
  std::uniform_int_distribution<size_t> len(0, 7), pick(0, vocab.size() - 1);
  for (int i = 0; i < 20000; ++i) {
    std::vector<std::string> args;
    size_t n = len(rng);
    // Words are drawn with replacement, so repeated flags or subcommands such as "rm rm --yes
    // --yes" are part of the test.
    for (size_t k = 0; k < n; ++k) args.push_back(vocab[pick(rng)]);
    ParseResult r = parse_args(args);
    switch (r.outcome) {
      // A successful parse must stay silent: any message text with outcome Ok fails the test.
      case ParseOutcome::Ok:
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_TRUE(r.text.empty());
        break;
      // Help and version share one check: status 0 and output bound for stdout; their text itself
      // is not inspected.
      case ParseOutcome::Help:
      case ParseOutcome::Version:
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_TRUE(r.to_stdout);
        break;
      // A usage error must go to stderr with status 2 and say something, so an empty error message
      // fails even when the status is right.
      case ParseOutcome::Error:
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_FALSE(r.to_stdout);
        EXPECT_FALSE(r.text.empty());
        break;
    }
  }
}

}  // namespace
}  // namespace ombry::cli
