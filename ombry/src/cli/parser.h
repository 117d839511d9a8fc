// Parsing the process arguments with the grammar: the typed command line,
// or the text and status of a help, version or usage-error outcome.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/grammar.h"

namespace ombry::cli {

// What one command level saw: values by argument id (options, positionals,
// substituted defaults) and occurrence counts of flags.
struct Matches {
  std::string command;  // the level's name
  std::map<std::string, std::vector<std::string>> values;
  std::map<std::string, int> occurrences;  // flags, counts, options
  std::unique_ptr<Matches> sub;

  bool flag(const std::string& id) const;
  int count(const std::string& id) const;
  const std::vector<std::string>* get(const std::string& id) const;
};

enum class ParseOutcome { Ok, Help, Version, Error };

struct ParseResult {
  ParseOutcome outcome = ParseOutcome::Ok;
  Cli cli;                 // set when outcome is Ok
  std::string text;        // help, version or error text (with its final line feed)
  int exit_status = 0;     // 0 for Ok, Help and Version; 2 for errors
  bool to_stdout = false;  // help and version go to stdout, the rest to stderr
};

// Parses the arguments after the program name.
ParseResult parse_args(const std::vector<std::string>& args);

// The parse step alone: matches, or a usage error / help / version.
struct RawParse {
  ParseOutcome outcome = ParseOutcome::Ok;
  Matches matches;
  std::string text;
};
RawParse parse_matches(const CommandDef& top, const std::vector<std::string>& args);

// Builds the typed command line from matches; a failure is one of the
// conversion messages ("a subcommand is required but one was not provided",
// "the subcommand '{}' wasn't recognized", "the following required argument
// was not provided: {}").
std::expected<Cli, std::string> cli_from_matches(const Matches& m);

// Formats a conversion failure like a usage error of the parser.
std::string format_parse_error(const CommandDef& top, const std::string& message);

// Help texts: short (-h) and long (--help) forms, of the program or of a
// subcommand.
std::string render_help(const CommandDef& top, const CommandDef* sub, bool long_form);
std::string render_usage(const CommandDef& top, const CommandDef* sub);

}  // namespace ombry::cli
