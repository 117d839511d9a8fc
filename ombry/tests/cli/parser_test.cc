/*
 * Tests parse_args, which turns argument words into a ParseResult. That result carries an outcome
 * (Ok, Help, Version or Error), an exit status, the text to print, and whether it goes to standard
 * output. On Ok it also holds a Cli with the global flags and one command record. Other cases
 * cover where global flags may stand and how tag reads dash words as removals. They also cover
 * cli_from_matches and format_parse_error, which turn raw matches into records and errors into
 * usage text.
 */
#include "cli/parser.h"

#include <gtest/gtest.h>

namespace ombry::cli {
namespace {

// Splits on spaces only, with no quoting, so an empty argument cannot be written; tests that need
// "" call parse_args directly.
std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    size_t j = line.find(' ', i);
    if (j == std::string_view::npos) j = line.size();
    out.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

ParseResult parse(std::string_view line) { return parse_args(words(line)); }

// std::get throws when the parsed command is another alternative, which fails the test.
template <class T>
const T& command_as(const ParseResult& r) {
  return std::get<T>(r.cli.command);
}

TEST(Parser, UsageErrorsExitTwoOnStderr) {
  // "list --limit 18446744073709551616" is one past the largest 64-bit value, which
  // ReadCommandRecords shows is accepted. "status --json --json" repeats a flag on one side of the
  // subcommand.
  const char* bad[] = {
      "--json",   // no subcommand
      "sea foo",  // no prefix matching
      "search x --sort Newest",
      "search x --sort new",
      "search x --sort=",
      "search --version",
      "status --json --json",
      "tag -draft abc",
      "get",
      "export u1",
      "list --limit 1e3",
      "list --limit -5",
      "list --limit=-5",
      "list --limit 18446744073709551616",
      "list --limit=_1",
      "completions Bash",
      "completions",
      "add hello world",
      "import",
      "promote",
      "unpromote",
      "copy",
      "purge",
      "tag-rm",
      "add --vault --vault",
      "edit u --title a --title b",
      "search -foo",
      "status -qq",
      "list --vault=yes",
      "search --limit",
      "search --tag --vault",
      "status --nope",
      "help nope",
      "-x status",
  };
  for (const char* line : bad) {
    ParseResult r = parse(line);
    EXPECT_EQ(r.outcome, ParseOutcome::Error) << line;
    EXPECT_EQ(r.exit_status, 2) << line;
    EXPECT_FALSE(r.to_stdout) << line;
    // rfind at position 0 matches only at the start, so this checks the text begins with "error:
    // ".
    EXPECT_EQ(r.text.rfind("error: ", 0), 0u) << line << "\n" << r.text;
  }
}

TEST(Parser, ErrorTextsNameTheProblem) {
  // Every wrong or missing --sort value lists the three names in order.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"search", "x", "--sort", "Newest"},
                                              {"search", "x", "--sort", "new"},
                                              {"search", "x", "--sort="},
                                              {"search", "x", "--sort", ""},
                                              {"search", "x", "--sort"},
                                              {"search", "--sort", "--vault"}}) {
    // A missing value, an empty value and a following option word all give the same list of
    // possible values.
    ParseResult r = parse_args(bad);
    EXPECT_EQ(r.exit_status, 2) << bad.back();
    EXPECT_NE(r.text.find("\n  [possible values: relevance, newest, oldest]\n"), std::string::npos)
        << bad.back() << "\n"
        << r.text;
  }
  EXPECT_NE(parse("completions Bash").text.find("bash, elvish, fish, powershell, zsh"), std::string::npos);
  EXPECT_NE(parse("--json").text.find("requires a subcommand"), std::string::npos);
  EXPECT_NE(parse("--json").text.find("status, where, skill, search"), std::string::npos);
  EXPECT_NE(parse("sea foo").text.find("unrecognized subcommand 'sea'"), std::string::npos);
  EXPECT_NE(parse("get").text.find("<UID>"), std::string::npos);
  EXPECT_NE(parse("status --json --json").text.find("cannot be used multiple times"), std::string::npos);
}

TEST(Parser, NoArgumentsPrintsHelpAsAnError) {
  ParseResult r = parse_args({});
  EXPECT_EQ(r.exit_status, 2);
  // With no words at all, the help text comes back as an error: exit 2, on standard error.
  EXPECT_FALSE(r.to_stdout);
  EXPECT_NE(r.text.find("Usage: ombry [OPTIONS] <COMMAND>"), std::string::npos);
}

TEST(Parser, HelpAndVersion) {
  ParseResult v = parse("--version");
  EXPECT_EQ(v.outcome, ParseOutcome::Version);
  EXPECT_EQ(v.text, "ombry 0.1.0\n");
  EXPECT_TRUE(v.to_stdout);
  EXPECT_EQ(parse("-V").text, "ombry 0.1.0\n");

  // -h gives the short help and --help the long one, each with its own first line.
  ParseResult shorth = parse("-h"), longh = parse("--help");
  EXPECT_EQ(shorth.exit_status, 0);
  EXPECT_EQ(shorth.text.rfind("Agent-facing shim over the local Ombry vault\n", 0), 0u);
  EXPECT_EQ(longh.text.rfind("Search, add, tag, promote, export and copy Ombry vault", 0), 0u);
  // Subcommands in declaration order, then help.
  size_t last = 0;
  for (const char* name :
       {"status", "where",   "skill",     "search", "get",    "list", "export", "tags",  "add",         "tag",
        "edit",   "promote", "unpromote", "copy",   "import", "rm",   "tag-rm", "purge", "completions", "help"}) {
    // The trailing space keeps "tag" from matching the "tag-rm" line. Each name must be found
    // after the one before it.
    size_t at = longh.text.find("\n  " + std::string(name) + " ");
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name;
    last = at;
  }
  ParseResult tag1 = parse("help tag"), tag2 = parse("tag --help");
  EXPECT_EQ(tag1.outcome, ParseOutcome::Help);
  EXPECT_EQ(tag1.text, tag2.text);
  EXPECT_NE(tag1.text.find("`tag <uid> +ops -draft`"), std::string::npos);
  EXPECT_NE(parse("list -h").text.find("--limit <LIMIT>    Max results [default: 50]"), std::string::npos);
  // Help wins even when required arguments are missing.
  EXPECT_EQ(parse("get -h").outcome, ParseOutcome::Help);
}

TEST(Parser, GlobalOptionsBeforeAndAfterTheSubcommand) {
  struct Case {
    const char* line;
    bool json, ndjson, quiet, dry_run, yes;
    int verbose;
  };
  // A flag may stand before or after the subcommand. "--json status --json" is accepted, although
  // a repeat on one side is an error, and short flags combine as in "-qv".
  const Case cases[] = {
      {"--json status", true, false, false, false, false, 0},
      {"status --json", true, false, false, false, false, 0},
      {"search foo --json --vault", true, false, false, false, false, 0},
      {"--json status --json", true, false, false, false, false, 0},
      {"-qv status", false, false, true, false, false, 1},
      {"-vvv list", false, false, false, false, false, 3},
      {"list -vv", false, false, false, false, false, 2},
      {"--verbose list --verbose --verbose", false, false, false, false, false, 2},
      {"-y --dry-run --ndjson tags -q", false, true, true, true, true, 0},
  };
  for (const auto& c : cases) {
    ParseResult r = parse(c.line);
    ASSERT_EQ(r.outcome, ParseOutcome::Ok) << c.line << "\n" << r.text;
    const GlobalArgs& g = r.cli.global;
    EXPECT_EQ(g.json, c.json) << c.line;
    EXPECT_EQ(g.ndjson, c.ndjson) << c.line;
    EXPECT_EQ(g.quiet, c.quiet) << c.line;
    EXPECT_EQ(g.dry_run, c.dry_run) << c.line;
    EXPECT_EQ(g.yes, c.yes) << c.line;
    EXPECT_EQ(g.verbose, c.verbose) << c.line;
  }
  std::vector<std::string> many{"list"};
  for (int i = 0; i < 300; ++i) many.push_back("-v");
  // The verbose count stops at 255 instead of wrapping.
  EXPECT_EQ(parse_args(many).cli.global.verbose, 255);
}

TEST(Parser, ReadCommandRecords) {
  auto list = command_as<cmd::List>(parse("list")).args;
  EXPECT_FALSE(list.vault);
  EXPECT_EQ(list.limit, 50u);
  EXPECT_EQ(list.offset, 0u);
  // A leading + is accepted, and the largest 64-bit value is the upper bound.
  EXPECT_EQ(command_as<cmd::List>(parse("list --limit +7")).args.limit, 7u);
  EXPECT_EQ(command_as<cmd::List>(parse("list --limit=0")).args.limit, 0u);
  EXPECT_EQ(command_as<cmd::List>(parse("list --limit 18446744073709551615")).args.limit, 18446744073709551615u);

  auto s = command_as<cmd::Search>(parse("search")).args;
  // No query word leaves query absent, while an explicit "" is kept as an empty query.
  EXPECT_FALSE(s.query);
  EXPECT_EQ(s.sort, SortOrder::Relevance);
  s = command_as<cmd::Search>(
          parse_args({"search", "", "--tag", "a", "--tag=b", "--tag", "a", "--sort=oldest", "--after", "2026-01-01"}))
          .args;
  EXPECT_EQ(s.query, "");
  // Repeated --tag values keep their order and duplicates, whether given with a space or with =.
  EXPECT_EQ(s.tag, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(s.sort, SortOrder::Oldest);
  EXPECT_EQ(s.after, "2026-01-01");
  EXPECT_EQ(command_as<cmd::Search>(parse("search x --sort newest")).args.sort, SortOrder::Newest);
  // "--" ends options, so "-x" is taken as the query.
  EXPECT_EQ(command_as<cmd::Search>(parse("search -- -x")).args.query, "-x");

  auto g = command_as<cmd::Get>(parse("get abc --raw")).args;
  EXPECT_EQ(g.uid, "abc");
  EXPECT_TRUE(g.raw);
  auto e = command_as<cmd::Export>(parse("export u - --all")).args;
  EXPECT_EQ(e.out, "-");
  EXPECT_TRUE(e.all);
  EXPECT_FALSE(e.attachment);
}

TEST(Parser, WriteAndDestructiveRecords) {
  auto add = command_as<cmd::Add>(parse("add")).args;
  // add keeps the same difference between no text and empty text. --title=-x binds a dashed value
  // through =.
  EXPECT_FALSE(add.text);
  EXPECT_TRUE(add.file.empty());
  add = command_as<cmd::Add>(parse_args({"add", ""})).args;
  EXPECT_EQ(add.text, "");
  add = command_as<cmd::Add>(parse("add --file a.png --file b.png --tag x --tag x --title=-x")).args;
  EXPECT_EQ(add.file, (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(add.tag, (std::vector<std::string>{"x", "x"}));
  EXPECT_EQ(add.title, "-x");

  EXPECT_TRUE(command_as<cmd::Tag>(parse("tag u")).args.specs.empty());
  EXPECT_EQ(command_as<cmd::Tag>(parse("tag u +ops -- -draft")).args.specs,
            (std::vector<std::string>{"+ops", "-draft"}));
  // After "--" every word is a spec, even "--dry-run", so the global flag stays off. Without "--",
  // a real option among the specs is read as an option.
  ParseResult t = parse("tag u -- -draft --dry-run");
  EXPECT_EQ(command_as<cmd::Tag>(t).args.specs, (std::vector<std::string>{"-draft", "--dry-run"}));
  EXPECT_FALSE(t.cli.global.dry_run);
  t = parse("tag u +a --dry-run +b");
  EXPECT_EQ(command_as<cmd::Tag>(t).args.specs, (std::vector<std::string>{"+a", "+b"}));
  EXPECT_TRUE(t.cli.global.dry_run);
  t = parse("tag u -q");
  EXPECT_TRUE(command_as<cmd::Tag>(t).args.specs.empty());
  EXPECT_TRUE(t.cli.global.quiet);

  // After the uid, a word of "-" and a tag name is a removal, as the help
  // says; real options of the grammar stay options wherever they stand.
  struct Case {
    const char* line;
    std::vector<std::string> specs;
    bool dry_run, quiet, yes;
    uint8_t verbose;
  };
  // Unknown dash words such as -d, -#old and --x become specs. A cluster of known short flags like
  // -qy sets them, but -qa contains an unknown letter and is kept whole as a spec.
  const Case cases[] = {
      {"tag u +ops -draft", {"+ops", "-draft"}, false, false, false, 0},
      {"tag u -d -#old --x", {"-d", "-#old", "--x"}, false, false, false, 0},
      {"tag u -draft --dry-run -q -vv -y", {"-draft"}, true, true, true, 2},
      {"tag u -qy -qa --nope", {"-qa", "--nope"}, false, true, true, 0},
      {"tag u --dry-run -draft +b", {"-draft", "+b"}, true, false, false, 0},
  };
  for (const auto& c : cases) {
    ParseResult r = parse(c.line);
    ASSERT_EQ(r.outcome, ParseOutcome::Ok) << c.line << "\n" << r.text;
    EXPECT_EQ(command_as<cmd::Tag>(r).args.specs, c.specs) << c.line;
    EXPECT_EQ(r.cli.global.dry_run, c.dry_run) << c.line;
    EXPECT_EQ(r.cli.global.quiet, c.quiet) << c.line;
    EXPECT_EQ(r.cli.global.yes, c.yes) << c.line;
    EXPECT_EQ(r.cli.global.verbose, c.verbose) << c.line;
  }
  // A help flag still wins after a removal spec. --json=x is an error because that flag takes no
  // value.
  EXPECT_EQ(parse("tag u -draft --help").outcome, ParseOutcome::Help);
  EXPECT_EQ(parse("tag u -h").outcome, ParseOutcome::Help);
  EXPECT_EQ(parse("tag u --json -draft").cli.global.json, true);
  EXPECT_EQ(parse("tag u -draft --json=x").outcome, ParseOutcome::Error);
  // Other commands keep reading such words as options.
  EXPECT_EQ(parse("search deploy -draft").outcome, ParseOutcome::Error);

  // An empty --set-tags value is kept as an empty string, unlike an option left out, such as
  // title.
  auto edit = command_as<cmd::Edit>(parse_args({"edit", "u", "--set-tags", ""})).args;
  EXPECT_EQ(edit.set_tags, "");
  EXPECT_FALSE(edit.title);
  EXPECT_EQ(command_as<cmd::Import>(parse("import -")).args.file, "-");
  EXPECT_EQ(command_as<cmd::Copy>(parse("copy u --dry-run")).args.uid, "u");
  EXPECT_TRUE(std::holds_alternative<cmd::Unpromote>(parse("unpromote u").cli.command));

  // rm parses with no uids, and --allow-delete is read the same before or after them.
  EXPECT_TRUE(command_as<cmd::Rm>(parse("rm")).args.uids.empty());
  auto rm1 = command_as<cmd::Rm>(parse("rm --allow-delete a b c")).args;
  auto rm2 = command_as<cmd::Rm>(parse("rm a b c --allow-delete")).args;
  EXPECT_EQ(rm1.uids, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(rm1.uids, rm2.uids);
  EXPECT_TRUE(rm1.allow_delete && rm2.allow_delete);
  EXPECT_EQ(command_as<cmd::TagRm>(parse("tag-rm -- -x")).args.tag, "-x");
  EXPECT_TRUE(command_as<cmd::Purge>(parse("purge u --hard")).args.hard);
  auto skill = command_as<cmd::Skill>(parse("skill --install --dir=d")).args;
  EXPECT_TRUE(skill.install);
  EXPECT_EQ(skill.dir, "d");
  // A global flag after the shell name still parses.
  EXPECT_EQ(command_as<cmd::Completions>(parse("completions zsh --json")).args.shell, ShellKind::Zsh);
}

TEST(Parser, InvalidUtf8IsAUsageError) { EXPECT_EQ(parse_args({"add", "\xff"}).exit_status, 2); }

TEST(Parser, ConversionFailuresAreFormattedLikeUsageErrors) {
  // A Matches with no sub means no subcommand. A "get" sub with no arguments reports the missing
  // uid, and an unknown name is reported as unrecognized.
  Matches m;
  m.command = "ombry";
  EXPECT_EQ(cli_from_matches(m).error(), "a subcommand is required but one was not provided");
  m.sub = std::make_unique<Matches>();
  m.sub->command = "get";
  EXPECT_EQ(cli_from_matches(m).error(), "the following required argument was not provided: uid");
  m.sub->command = "bogus";
  EXPECT_EQ(cli_from_matches(m).error(), "the subcommand 'bogus' wasn't recognized");
  // format_parse_error puts "error: " before the message, followed by a blank line and the usage.
  std::string text = format_parse_error(build_command(), "x");
  EXPECT_EQ(text.rfind("error: x\n\nUsage: ombry", 0), 0u);
}

}  // namespace
}  // namespace ombry::cli
