#include "bin/pruv/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pruv::cli {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

ParseOutcome run_parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/local/bin/pruv");
  return parse(args);
}

TEST(CliParse, HelpVersionAndBareCommands) {
  const std::string top_help = help_text({});
  struct Case {
    std::vector<std::string> args;
    int status;
    bool to_stdout;
    std::string text;  // exact text, or empty to skip
  } cases[] = {
      {{}, 2, false, top_help},
      {{"--help"}, 0, true, top_help},
      {{"-h"}, 0, true, top_help},
      {{"help"}, 0, true, top_help},
      {{"--version"}, 0, true, "pruv 0.1.0\n"},
      {{"-V"}, 0, true, "pruv 0.1.0\n"},
      {{"models"}, 2, false, help_text(std::vector<std::string_view>{"models"})},
      {{"tags"}, 2, false, help_text(std::vector<std::string_view>{"tags"})},
      {{"help", "classify"}, 0, true, help_text(std::vector<std::string_view>{"classify"})},
      {{"classify", "--help"}, 0, true, help_text(std::vector<std::string_view>{"classify"})},
      {{"models", "help", "download"}, 0, true, help_text(std::vector<std::string_view>{"models", "download"})},
      {{"help", "models", "download"}, 0, true, help_text(std::vector<std::string_view>{"models", "download"})},
      {{"rules", "test", "-h"}, 0, true, help_text(std::vector<std::string_view>{"rules", "test"})},
      {{"help", "help"},
       0,
       true,
       "Print this message or the help of the given subcommand(s)\n\nUsage: pruv help [COMMAND]...\n\n"
       "Arguments:\n  [COMMAND]...  Print help for the subcommand(s)\n"},
  };
  for (const auto& c : cases) {
    ParseOutcome o = run_parse(c.args);
    EXPECT_NE(o.kind, ParseOutcome::Kind::Command) << testing::PrintToString(c.args);
    EXPECT_EQ(o.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(o.to_stdout, c.to_stdout) << testing::PrintToString(c.args);
    EXPECT_EQ(o.text, c.text) << testing::PrintToString(c.args);
  }
}

TEST(CliParse, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"frobnicate"}, "error: unrecognized subcommand 'frobnicate'"},
      {{"--bogus"}, "error: unexpected argument '--bogus' found"},
      {{"classify", "--version"}, "error: unexpected argument '--version' found"},
      {{"classify", "-V"}, "error: unexpected argument '-V' found"},
      {{"classify", "--kind", "text"}, "error: invalid value 'text' for '--kind <KIND>'"},
      {{"classify", "--kind=Image"}, "error: invalid value 'Image' for '--kind <KIND>'"},
      {{"classify", "--enrich-detail", "long"}, "error: invalid value 'long' for '--enrich-detail <ENRICH_DETAIL>'"},
      {{"classify", "--text", "-x"}, "error: a value is required for '--text <TEXT>' but none was supplied"},
      {{"classify", "--text"}, "error: a value is required for '--text <TEXT>' but none was supplied"},
      {{"classify", "--text", "a", "--text", "b"}, "error: the argument '--text <TEXT>' cannot be used multiple times"},
      {{"classify", "--stdin", "--stdin"}, "error: the argument '--stdin' cannot be used multiple times"},
      {{"classify", "--stdin=yes"}, "error: unexpected value 'yes' for '--stdin' found; no more were expected"},
      {{"classify", "-x"}, "error: unexpected argument '-x' found"},
      {{"eval"}, "error: the following required arguments were not provided:"},
      {{"eval", "m.json", "--limit", "1.5"},
       "error: invalid value '1.5' for '--limit <LIMIT>': invalid digit found in string"},
      {{"eval", "m.json", "--limit=-1"},
       "error: invalid value '-1' for '--limit <LIMIT>': invalid digit found in string"},
      {{"eval", "a.json", "b.json"}, "error: unexpected argument 'b.json' found"},
      {{"rules", "test"}, "error: the following required arguments were not provided:"},
      {{"rules", "test", "some text"}, "error: unexpected argument 'some text' found"},
      {{"models", "status", "--all"}, "error: unexpected argument '--all' found"},
      {{"models", "frob"}, "error: unrecognized subcommand 'frob'"},
      {{"help", "nope"}, "error: unrecognized subcommand 'nope'"},
      {{"doctor", "extra"}, "error: unexpected argument 'extra' found"},
      {{"embed", "--query"}, "error: a value is required for '--query <QUERY>' but none was supplied"},
      {{"classify", "--text", "caf\xe9"}, "error: invalid UTF-8 was detected in one or more arguments"},
      {{"rules", "test", "--text=\xff"}, "error: invalid UTF-8 was detected in one or more arguments"},
      {{"\xff"}, "error: unrecognized subcommand '\xef\xbf\xbd'"},
      // Control characters in an argument are shown visibly, on the one line.
      {{"\x1b[2J"}, "error: unrecognized subcommand '\\x1b[2J'"},
      {{"classify", "--kind",
        "\xc2\x9b"
        "2J"},
       "error: invalid value '\\u009b2J' for '--kind <KIND>'"},
      {{"classify", "--stdin=\r"}, "error: unexpected value '\\x0d' for '--stdin' found; no more were expected"},
      {{"eval", "m.json", "--limit", "1\x7f"},
       "error: invalid value '1\\x7f' for '--limit <LIMIT>': invalid digit found in string"},
      {{"doctor", "a\nerror: forged\x07"}, "error: unexpected argument 'a\\x0aerror: forged\\x07' found"},
      {{"-\x1b"}, "error: unexpected argument '-\\x1b' found"},
  };
  for (const auto& c : cases) {
    ParseOutcome o = run_parse(c.args);
    EXPECT_EQ(o.kind, ParseOutcome::Kind::Usage) << testing::PrintToString(c.args);
    EXPECT_EQ(o.status, 2) << testing::PrintToString(c.args);
    EXPECT_FALSE(o.to_stdout);
    EXPECT_EQ(o.text.substr(0, o.text.find('\n')), c.first_line) << testing::PrintToString(c.args);
    // Every rejected command line shows the usage line of its command.
    EXPECT_THAT(o.text, HasSubstr("\n\nUsage: pruv")) << testing::PrintToString(c.args);
    EXPECT_THAT(o.text, HasSubstr("For more information, try '--help'.\n"));
  }
  struct UsageOf {
    std::vector<std::string> args;
    std::string usage;
  } usage_of[] = {
      {{"classify", "--kind", "text"}, "\nUsage: pruv classify [OPTIONS] [PATHS]...\n"},
      {{"classify", "--enrich-detail=long"}, "\nUsage: pruv classify [OPTIONS] [PATHS]...\n"},
      {{"eval", "m.json", "--limit", "1.5"}, "\nUsage: pruv eval [OPTIONS] <MANIFEST>\n"},
      {{"eval", "m.json", "--limit=99999999999999999999999"}, "\nUsage: pruv eval [OPTIONS] <MANIFEST>\n"},
      {{"models", "download", "--gpu=1"}, "\nUsage: pruv models download [OPTIONS]\n"},
  };
  for (const auto& c : usage_of)
    EXPECT_THAT(run_parse(c.args).text, HasSubstr(c.usage)) << testing::PrintToString(c.args);
  // Allowed values are listed; required arguments are named; usage is shown.
  EXPECT_THAT(run_parse({"classify", "--kind", "text"}).text,
              HasSubstr("  [possible values: auto, string, image, file]"));
  EXPECT_THAT(run_parse({"classify", "--enrich-detail", "long"}).text,
              HasSubstr("[possible values: brief, standard, full]"));
  EXPECT_THAT(run_parse({"eval"}).text, HasSubstr("\n  <MANIFEST>\n\nUsage: pruv eval [OPTIONS] <MANIFEST>\n"));
  EXPECT_THAT(run_parse({"rules", "test"}).text,
              HasSubstr("\n  --text <TEXT>\n\nUsage: pruv rules test --text <TEXT>\n"));
  EXPECT_THAT(run_parse({"--bogus"}).text, HasSubstr("\nUsage: pruv <COMMAND>\n"));
}

TEST(CliParse, ClassifyRecord) {
  ParseOutcome o = run_parse({"classify", "a.txt", "--text=-x", "--stdin", "--kind", "image", "b.png", "--no-ml",
                              "--enrich-detail=full", "--compact", "--", "--c.txt", "-"});
  ASSERT_EQ(o.kind, ParseOutcome::Kind::Command) << o.text;
  const auto& c = std::get<Classify>(o.cli.command);
  EXPECT_EQ(c.paths, (std::vector<std::filesystem::path>{"a.txt", "b.png", "--c.txt", "-"}));
  EXPECT_EQ(c.text, "-x");
  EXPECT_TRUE(c.stdin_);
  EXPECT_EQ(c.kind, "image");
  EXPECT_TRUE(c.no_ml);
  EXPECT_FALSE(c.offline);
  EXPECT_EQ(c.enrich_detail, "full");
  EXPECT_TRUE(c.compact);

  // Paths may hold any bytes.
  ParseOutcome bytes = run_parse({"classify", "caf\xe9.txt", "eval"});
  ASSERT_EQ(bytes.kind, ParseOutcome::Kind::Command) << bytes.text;
  EXPECT_EQ(std::get<Classify>(bytes.cli.command).paths.front(), std::filesystem::path("caf\xe9.txt"));
  EXPECT_EQ(run_parse({"eval", "m\xff.json"}).kind, ParseOutcome::Kind::Command);

  ParseOutcome d = run_parse({"classify"});
  ASSERT_EQ(d.kind, ParseOutcome::Kind::Command);
  const auto& dc = std::get<Classify>(d.cli.command);
  EXPECT_TRUE(dc.paths.empty());
  EXPECT_FALSE(dc.text.has_value());
  EXPECT_EQ(dc.kind, "auto");
  EXPECT_EQ(dc.enrich_detail, "standard");
  // An empty text is still a text.
  EXPECT_EQ(std::get<Classify>(run_parse({"classify", "--text", ""}).cli.command).text, "");
}

TEST(CliParse, OtherRecords) {
  auto e = run_parse({"eval", "m.json", "--limit", "+7", "--report", "r.md", "--json=r.json", "--offline"});
  ASSERT_EQ(e.kind, ParseOutcome::Kind::Command) << e.text;
  const auto& ev = std::get<Eval>(e.cli.command);
  EXPECT_EQ(ev.manifest, "m.json");
  EXPECT_EQ(ev.limit, 7u);
  EXPECT_EQ(ev.report, std::filesystem::path("r.md"));
  EXPECT_EQ(ev.json, std::filesystem::path("r.json"));
  EXPECT_TRUE(ev.offline);
  EXPECT_FALSE(ev.no_ml);
  EXPECT_EQ(std::get<Eval>(run_parse({"eval", "m", "--limit", "0"}).cli.command).limit, 0u);

  auto r = run_parse({"rules"});
  ASSERT_EQ(r.kind, ParseOutcome::Kind::Command);
  EXPECT_FALSE(std::get<Rules>(r.cli.command).command.has_value());
  auto rt = run_parse({"rules", "test", "--text", "hello"});
  ASSERT_EQ(rt.kind, ParseOutcome::Kind::Command);
  EXPECT_EQ(std::get<RulesTest>(*std::get<Rules>(rt.cli.command).command).text, "hello");

  auto md = run_parse({"models", "download", "--gpu"});
  ASSERT_EQ(md.kind, ParseOutcome::Kind::Command);
  const auto& dl = std::get<Download>(std::get<Models>(md.cli.command).command);
  EXPECT_TRUE(dl.gpu);
  EXPECT_FALSE(dl.enrich);
  EXPECT_TRUE(std::holds_alternative<ModelsPath>(std::get<Models>(run_parse({"models", "path"}).cli.command).command));

  auto em = run_parse({"embed"});
  ASSERT_EQ(em.kind, ParseOutcome::Kind::Command);
  EXPECT_FALSE(std::get<Embed>(em.cli.command).query.has_value());
  EXPECT_TRUE(std::get<Tags>(run_parse({"tags", "vectors", "--compact"}).cli.command).vectors.compact);
  EXPECT_TRUE(std::holds_alternative<Doctor>(run_parse({"doctor"}).cli.command));
  EXPECT_TRUE(std::holds_alternative<TaxonomyCmd>(run_parse({"taxonomy"}).cli.command));
}

TEST(CliHelp, Texts) {
  const std::string top = help_text({});
  EXPECT_THAT(top, StartsWith("Ombry's local classification pipeline\n\nUsage: pruv <COMMAND>\n\nCommands:\n"
                              "  classify  Classify files or stdin; prints one ClassificationRecord (JSON) per item\n"
                              "  embed     Embed a search query"));
  EXPECT_THAT(top, HasSubstr("  tags      Tag tooling (e.g. the query-side tag-expansion vector table)\n"
                             "  help      Print this message or the help of the given subcommand(s)\n\n"
                             "Options:\n  -h, --help     Print help\n  -V, --version  Print version\n"));
  const std::string classify = help_text(std::vector<std::string_view>{"classify"});
  EXPECT_THAT(classify, HasSubstr("Usage: pruv classify [OPTIONS] [PATHS]...\n\nArguments:\n"
                                  "  [PATHS]...  Files to classify (magic-byte routed: image/file/text)\n"));
  EXPECT_THAT(classify, HasSubstr("      --kind <KIND>                    Force the source kind for file paths "
                                  "[default: auto] [possible values: auto, string, image, file]\n"));
  EXPECT_THAT(classify, HasSubstr("caption \u2192 searchable text"));
  EXPECT_THAT(classify, HasSubstr("brief \u2248 fastest, full \u2248 a paragraph [default: standard] "
                                  "[possible values: brief, standard, full]\n"));
  EXPECT_THAT(classify, HasSubstr("~6\u00d7 faster vision"));
  EXPECT_THAT(classify, HasSubstr("\n  -h, --help                           Print help\n"));
  EXPECT_THAT(classify, testing::Not(HasSubstr("--version")));
  EXPECT_THAT(help_text(std::vector<std::string_view>{"tags", "vectors"}), HasSubstr("\u2014 the query-side"));
  EXPECT_THAT(help_text(std::vector<std::string_view>{"rules"}), HasSubstr("Usage: pruv rules [COMMAND]\n"));
  EXPECT_THAT(
      help_text(std::vector<std::string_view>{"models", "status"}),
      StartsWith("Show what's downloaded\n\nUsage: pruv models status\n\nOptions:\n  -h, --help  Print help\n"));
  // The usage line carries the program's file name.
  EXPECT_THAT(parse(std::vector<std::string>{"./bin/pruv-dev", "--bogus"}).text,
              HasSubstr("Usage: pruv-dev <COMMAND>"));
}

}  // namespace
}  // namespace pruv::cli
