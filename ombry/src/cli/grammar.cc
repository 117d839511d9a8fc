/*
 * Builds the command-line grammar as a tree of CommandDef values. Small factory helpers fill
 * ArgDef records with consistent defaults, and build_command assembles the top level with its
 * global options and every subcommand, in the order help later lists them. Each subcommand given a
 * group name also gets one ArgGroup naming all of its arguments. The global options are built once
 * and copied into the top level, and their global mark lets a subcommand level accept them too.
 */
#include "cli/grammar.h"

#include <cctype>

namespace ombry::cli {

namespace {

// Base factory the others start from: a Flag with no short name unless one is given, and a value
// name that is the id upper-cased, so "dry_run" becomes "DRY_RUN" and prints as <DRY_RUN>.
ArgDef flag(std::string id, std::string long_name, std::string help, char short_name = 0) {
  ArgDef a;
  a.id = std::move(id);
  a.kind = ArgKind::Flag;
  a.long_name = std::move(long_name);
  a.short_name = short_name;
  a.help = std::move(help);
  a.value_name = a.id;
  // The cast to unsigned char keeps toupper defined for bytes above 0x7F.
  for (char& c : a.value_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return a;
}

// Reuses flag for the shared fields and then switches the kind, so options built here never get a
// short name; multiple lets repeats accumulate instead of being rejected by the parser.
ArgDef option(std::string id, std::string long_name, std::string help, bool multiple = false) {
  ArgDef a = flag(std::move(id), std::move(long_name), std::move(help));
  a.kind = ArgKind::Option;
  a.multiple = multiple;
  return a;
}

// The id doubles as the long name, so "limit" is both the record field and --limit; id is copied
// rather than moved because it is passed twice. The parser inserts the default text as-is when the
// option is absent, and it is then converted like typed input, so "50" yields 50.
ArgDef u64_option(std::string id, std::string help, std::string default_text) {
  ArgDef a = option(id, id, std::move(help));
  a.type = ValueType::U64;
  a.default_text = std::move(default_text);
  return a;
}

// Positionals have an empty long name, and the upper-cased id is what usage shows, such as <UID>
// when required or [QUERY] when not; multiple makes the positional absorb every remaining word.
ArgDef positional(std::string id, std::string help, bool required, bool multiple = false) {
  ArgDef a = flag(std::move(id), "", std::move(help));
  a.kind = ArgKind::Positional;
  a.required = required;
  a.multiple = multiple;
  return a;
}

// Members are argument ids in declaration order, not long names.
ArgGroup group_of(std::string name, const std::vector<ArgDef>& args) {
  ArgGroup g{std::move(name), {}};
  for (const auto& a : args) g.members.push_back(a.id);
  return g;
}

CommandDef sub(std::string name, std::string about, std::vector<ArgDef> args = {}, std::string group = "") {
  CommandDef c;
  c.name = std::move(name);
  c.about = std::move(about);
  // The group must be built from args before they are moved into c.args below, or it would list no
  // members; an empty group name adds no group, as for status and where.
  if (!group.empty()) c.groups.push_back(group_of(std::move(group), args));
  c.args = std::move(args);
  return c;
}

// Help text shared by every subcommand whose single uid positional accepts a prefix.
const char* kUidHelp = "Ombry uid (full, or a unique prefix)";

}  // namespace

// Linear scan by exact name that returns the first match, or nullptr, which the parser turns into
// an "unrecognized subcommand" error.
const CommandDef* CommandDef::find_subcommand(std::string_view n) const {
  for (const auto& s : subcommands)
    if (s.name == n) return &s;
  return nullptr;
}

const std::vector<ArgDef>& global_args() {
  // The function-local static is built on the first call and the same vector is returned by
  // reference after that.
  static const std::vector<ArgDef> globals = [] {
    std::vector<ArgDef> g{
        flag("json", "json", "Machine-readable JSON output"),
        flag("ndjson", "ndjson", "Newline-delimited JSON (one object per line) for streaming"),
        flag("quiet", "quiet", "Minimal output (ids only) for shell pipelines", 'q'),
        flag("verbose", "verbose", "Increase logging detail", 'v'),
        flag("dry_run", "dry-run", "Print what a mutating command would do, without writing"),
        flag("yes", "yes", "Skip interactive confirmation prompts", 'y'),
    };
    // Index 3 is the verbose entry in the list above, so reordering the list would turn a
    // different flag into a counter; Count lets -v repeat, so -vv yields 2.
    g[3].kind = ArgKind::Count;
    // The global mark is what level_args in the parser uses to accept these options after a
    // subcommand name as well.
    for (auto& a : g) a.global = true;
    return g;
  }();
  return globals;
}

CommandDef build_command() {
  CommandDef top;
  top.name = "ombry";
  top.version = "0.1.0";
  top.about = "Agent-facing shim over the local Ombry vault";
  top.long_about =
      "Search, add, tag, promote, export and copy Ombry vault content from the terminal. "
      "Requires the Ombry desktop app installed. Deletion is locked off unless explicitly "
      "granted.";
  // A copy of the globals; the top level's help lists every top arg, so these form its Options
  // section.
  top.args = global_args();
  // The "Cli" group has no members, while "GlobalArgs" names the six global ids.
  top.groups.push_back(ArgGroup{"Cli", {}});
  top.groups.push_back(group_of("GlobalArgs", top.args));

  auto& subs = top.subcommands;
  subs.push_back(sub("status", "Show whether the app is installed + local vault stats"));
  subs.push_back(sub("where", "Print the app data dir and database path"));
  subs.push_back(sub("skill", "Print or install the agent skill for this CLI",
                     {flag("install", "install", "Install the skill into an agent's skills dir instead of printing it"),
                      option("dir", "dir", "Target directory for --install (default: ~/.claude/skills/ombry)")},
                     "SkillArgs"));
  {
    // The Choice type makes the parser reject any word outside the three listed, and the default
    // is filled in when --sort is absent, so the converter always finds a value.
    ArgDef sort = option("sort", "sort", "Result ordering");
    sort.type = ValueType::Choice;
    sort.choices = {"relevance", "newest", "oldest"};
    sort.default_text = "relevance";
    subs.push_back(
        sub("search", "Search the vault (FTS5 + bm25). Supports tag:/kind/date/vault filters",
            {positional("query", "Free-text query. `tag:x` filters by tag; punctuation is handled safely", false),
             option("tag", "tag", "Filter to ombrys carrying this tag (machine or user). Repeatable", true),
             flag("vault", "vault", "Only Vault (promoted) ombrys"),
             option("after", "after", "Created on/after this date (YYYY-MM-DD or epoch seconds)"),
             option("before", "before", "Created on/before this date (YYYY-MM-DD or epoch seconds)"),
             u64_option("limit", "Max results", "50"), u64_option("offset", "Skip this many results (pagination)", "0"),
             sort},
            "SearchArgs"));
  }
  subs.push_back(sub("get", "Print one ombry's content and metadata",
                     {positional("uid", kUidHelp, true), flag("raw", "raw", "Print only the content body (pipeable)")},
                     "GetArgs"));
  subs.push_back(sub("list", "List recent ombrys (stream or vault)",
                     {flag("vault", "vault", "Only Vault (promoted) ombrys"), u64_option("limit", "Max results", "50"),
                      u64_option("offset", "Skip this many results (pagination)", "0")},
                     "ListArgs"));
  subs.push_back(
      sub("export", "Write a ombry's blob/attachment(s) to a path (from the local cache)",
          {positional("uid", kUidHelp, true),
           positional("out", "Output path, or - for stdout. With --all, this is a directory", true),
           option("attachment", "attachment", "For a bundle ombry: which attachment to extract (its id or name)"),
           flag("all", "all", "Extract every attachment of a bundle into the output directory")},
          "ExportArgs"));
  subs.push_back(sub("tags", "Show tag frequencies (user vs machine tags)"));
  subs.push_back(
      sub("add", "Add a ombry from text, stdin, or file(s)",
          {positional("text", "Text body. If omitted and no --file, reads stdin", false),
           option("file", "file", "Attach file(s); one file \u2192 a file ombry, many \u2192 a bundle ombry", true),
           option("title", "title", "Title"), option("tag", "tag", "User tag(s) to apply. Repeatable", true),
           flag("vault", "vault", "Save straight to the Vault (promoted)"), option("note", "note", "Annotation note")},
          "AddArgs"));
  // dash_values lets `tag <uid> -draft` take -draft as a removal instead of an unknown short
  // cluster, while real options such as -v still work; multiple makes it take every following
  // word.
  ArgDef specs = positional("specs", "Tag changes: `+tag` to add, `-tag` to remove (bare = add)", false, true);
  specs.dash_values = true;
  subs.push_back(sub("tag", "Add/remove user tags on a ombry (e.g. `tag <uid> +ops -draft`)",
                     {positional("uid", kUidHelp, true), std::move(specs)}, "TagArgs"));
  subs.push_back(
      sub("edit", "Edit a ombry's title, note, or tags",
          {positional("uid", kUidHelp, true), option("title", "title", "New title"), option("note", "note", "New note"),
           option("set_tags", "set-tags", "Replace user tags with this comma-separated list")},
          "EditArgs"));
  // Three commands that differ only in name and about share the single-uid argument shape and the
  // UidArg group.
  for (auto [name, about] : {std::pair{"promote", "Promote a ombry to the Vault"},
                             std::pair{"unpromote", "Remove a ombry from the Vault (back to the stream)"},
                             std::pair{"copy", "Put a stored ombry back on the system clipboard"}})
    subs.push_back(sub(name, about, {positional("uid", kUidHelp, true)}, "UidArg"));
  subs.push_back(sub("import", "Bulk add ombrys from an NDJSON file (or - for stdin)",
                     {positional("file",
                                 "NDJSON file (or - for stdin). Each line: {content, title?, "
                                 "note?, tags?, vault?}",
                                 true)},
                     "ImportArgs"));
  // uids is optional, so `rm` with no uids still parses; the handler sees an empty list.
  subs.push_back(sub("rm", "Soft-delete ombrys (tombstone). Requires the delete capability",
                     {positional("uids", "Ombry uid(s) (full or unique prefix)", false, true),
                      flag("allow_delete", "allow-delete", "Explicit per-invocation grant (prompts unless --yes)")},
                     "RmArgs"));
  subs.push_back(sub("tag-rm", "Remove a tag across the whole corpus. Requires the delete capability",
                     {positional("tag", "The tag to remove from every ombry that carries it", true),
                      flag("allow_delete", "allow-delete", "Explicit per-invocation grant (prompts unless --yes)")},
                     "TagRmArgs"));
  subs.push_back(sub("purge", "Permanently purge a ombry. Requires the purge capability",
                     {positional("uid", "Ombry uid (full or unique prefix)", true),
                      flag("hard", "hard", "Required acknowledgement that this is permanent and not backed up")},
                     "PurgeArgs"));
  {
    // The help text is empty, so help shows only the possible-values note for this argument; the
    // Choice check limits it to the five listed shells before conversion.
    ArgDef shell = positional("shell", "", true);
    shell.type = ValueType::Choice;
    shell.choices = {"bash", "elvish", "fish", "powershell", "zsh"};
    subs.push_back(sub("completions", "Generate a shell completion script", {shell}, "Completions"));
  }
  return top;
}

}  // namespace ombry::cli
