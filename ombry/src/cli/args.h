// The parsed command line: the global options and one subcommand with its
// argument record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app_db/query.h"  // SortOrder

namespace ombry {

// Selects which generator completion_script runs.
enum class ShellKind : uint8_t { Bash, Elvish, Fish, Powershell, Zsh };

struct GlobalArgs {
  bool json = false;
  bool ndjson = false;
  bool quiet = false;
  // A count rather than a flag, so repeated -v raises it.
  uint8_t verbose = 0;
  bool dry_run = false;
  bool yes = false;
};

// Read commands.
struct GetArgs {
  std::string uid;
  bool raw = false;
};
struct ListArgs {
  bool vault = false;
  // Default page size is 50 items; offset skips that many first.
  uint64_t limit = 50;
  uint64_t offset = 0;
};
struct ExportArgs {
  std::string uid;
  // "-" writes to standard output; with all set it names the folder to write into.
  std::string out;
  // Matched against an attachment's id or its name; the first match is taken.
  std::optional<std::string> attachment;
  // Writes every attachment of a bundle; without it, or without attachment, a bundle of more than
  // one file fails with exit 2.
  bool all = false;
};
struct SearchArgs {
  std::optional<std::string> query;
  std::vector<std::string> tag;
  bool vault = false;
  std::optional<std::string> after;
  std::optional<std::string> before;
  uint64_t limit = 50;
  uint64_t offset = 0;
  // Defaults to relevance ordering.
  SortOrder sort = SortOrder::Relevance;
};

// Write commands.
struct UidArg {
  std::string uid;
};
struct AddArgs {
  std::optional<std::string> text;
  std::vector<std::string> file;
  std::optional<std::string> title;
  std::vector<std::string> tag;
  bool vault = false;
  std::optional<std::string> note;
};
struct TagArgs {
  std::string uid;
  std::vector<std::string> specs;
};
struct EditArgs {
  std::string uid;
  std::optional<std::string> title;
  std::optional<std::string> note;
  // One text rather than a list, so the whole tag set is given at once.
  std::optional<std::string> set_tags;
};
struct ImportArgs {
  std::string file;
};

// Destructive commands.
struct RmArgs {
  std::vector<std::string> uids;
  // Must be set before a removal actually deletes.
  bool allow_delete = false;
};
struct PurgeArgs {
  std::string uid;
  bool hard = false;
};
struct TagRmArgs {
  std::string tag;
  bool allow_delete = false;
};

// Skill.
struct SkillArgs {
  bool install = false;
  std::optional<std::string> dir;
};

struct CompletionsArgs {
  // Bash when no shell is given.
  ShellKind shell = ShellKind::Bash;
};

// One variant per subcommand, in declaration order.
namespace cmd {
// Status and Where take no arguments, so their alternatives are empty.
struct Status {};
struct Where {};
struct Skill {
  SkillArgs args;
};
struct Search {
  SearchArgs args;
};
struct Get {
  GetArgs args;
};
struct List {
  ListArgs args;
};
struct Export {
  ExportArgs args;
};
struct Tags {};
struct Add {
  AddArgs args;
};
struct Tag {
  TagArgs args;
};
struct Edit {
  EditArgs args;
};
struct Promote {
  UidArg args;
};
struct Unpromote {
  UidArg args;
};
struct Copy {
  UidArg args;
};
struct Import {
  ImportArgs args;
};
struct Rm {
  RmArgs args;
};
struct TagRm {
  TagRmArgs args;
};
struct Purge {
  PurgeArgs args;
};
struct Completions {
  CompletionsArgs args;
};
}  // namespace cmd

using OmbryCommand = std::variant<cmd::Status, cmd::Where, cmd::Skill, cmd::Search, cmd::Get, cmd::List, cmd::Export,
                                  cmd::Tags, cmd::Add, cmd::Tag, cmd::Edit, cmd::Promote, cmd::Unpromote, cmd::Copy,
                                  cmd::Import, cmd::Rm, cmd::TagRm, cmd::Purge, cmd::Completions>;

// One parse yields the global options and exactly one subcommand.
struct Cli {
  GlobalArgs global;
  OmbryCommand command;
};

}  // namespace ombry
