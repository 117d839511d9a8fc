// The command-line grammar of ombry as data: the program, its global
// options and its subcommands with their arguments.  The parser, the help
// text and the completion scripts are all driven by this one table.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ombry::cli {

enum class ArgKind { Flag, Count, Option, Positional };
enum class ValueType { Text, U64, Choice };

struct ArgDef {
  std::string id;  // field name of the record
  ArgKind kind = ArgKind::Flag;
  std::string long_name;   // without "--"; empty for positionals
  char short_name = 0;     // 0 for none
  std::string value_name;  // shown as <VALUE_NAME>
  std::string help;
  bool required = false;
  bool multiple = false;  // repeatable option, or a positional taking all remaining words
  bool global = false;
  ValueType type = ValueType::Text;
  std::vector<std::string> choices;         // possible values (ValueType::Choice)
  std::optional<std::string> default_text;  // substituted when absent
  // A positional that also takes a word beginning with "-" when that word is
  // no option of the grammar (the removals "-tag" of `tag`).
  bool dash_values = false;
};

struct ArgGroup {
  std::string name;
  std::vector<std::string> members;
};

struct CommandDef {
  std::string name;
  std::string about;
  std::optional<std::string> long_about;
  std::optional<std::string> version;
  std::vector<ArgDef> args;  // in declaration order (globals first at the top)
  std::vector<ArgGroup> groups;
  std::vector<CommandDef> subcommands;

  const CommandDef* find_subcommand(std::string_view n) const;
};

// The whole grammar: name "ombry", version "0.1.0", the six global options
// and the nineteen subcommands in order.
CommandDef build_command();

// The about text of the parser's own "help" subcommand, which follows the
// nineteen.
inline constexpr const char* kHelpAbout = "Print this message or the help of the given subcommand(s)";

// The global options (the top level's args).
const std::vector<ArgDef>& global_args();

}  // namespace ombry::cli
