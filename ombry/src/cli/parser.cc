/*
 * Parses argument words against the grammar in two stages and renders the help, usage and error
 * texts those stages print. Parser walks the words once, recording flag counts and values by
 * argument id in a Matches tree whose child level holds the chosen subcommand's arguments; help,
 * version and errors end the walk with the text to print. cli_from_matches then reads that tree
 * into the typed Cli record, merging global flags seen at either level and turning absent
 * mandatory values into an error. parse_args runs both stages and maps each outcome to an exit
 * status and an output stream.
 */
#include "cli/parser.h"

#include <algorithm>

#include "util/utf8.h"

namespace ombry::cli {

// ------------------------------------------------------------------ Matches

bool Matches::flag(const std::string& id) const {
  // A flag counts as set only with a positive occurrence count; positional values are stored
  // without any count, so flag stays false for them.
  auto it = occurrences.find(id);
  return it != occurrences.end() && it->second > 0;
}

// An absent id counts as zero, since only occur_flag and take_value create entries.
int Matches::count(const std::string& id) const {
  auto it = occurrences.find(id);
  return it == occurrences.end() ? 0 : it->second;
}

// nullptr means nothing was recorded, which is how run detects an absent required argument;
// otherwise values are in the order they were taken.
const std::vector<std::string>* Matches::get(const std::string& id) const {
  auto it = values.find(id);
  return it == values.end() ? nullptr : &it->second;
}

// --------------------------------------------------------------------- help

namespace {

// Positionals render as <NAME> when required and [NAME] when optional, plus "..." when they take
// all remaining words, e.g. "[UIDS]..."; other kinds render as "--limit <LIMIT>" or a bare
// "--json".
std::string arg_display(const ArgDef& a) {
  if (a.kind == ArgKind::Positional) {
    std::string s = a.required ? "<" + a.value_name + ">" : "[" + a.value_name + "]";
    if (a.multiple) s += "...";
    return s;
  }
  std::string s = "--" + a.long_name;
  if (a.kind == ArgKind::Option) s += " <" + a.value_name + ">";
  return s;
}

std::string option_spec(const ArgDef& a) {
  // A missing short name becomes four spaces, the width of "-q, ", so long names line up in the
  // column; counters get "...", giving "-v, --verbose...".
  std::string s = a.short_name ? std::string("-") + a.short_name + ", " : "    ";
  s += "--" + a.long_name;
  if (a.kind == ArgKind::Option) s += " <" + a.value_name + ">";
  if (a.kind == ArgKind::Count) s += "...";
  return s;
}

// Notes are joined with single spaces and without a leading space when the help is empty, so the
// shell positional reads just "[possible values: bash, elvish, fish, powershell, zsh]".
std::string option_help(const ArgDef& a) {
  std::string h = a.help;
  auto add = [&](const std::string& part) {
    if (!h.empty()) h += ' ';
    h += part;
  };
  if (a.default_text) add("[default: " + *a.default_text + "]");
  if (!a.choices.empty()) {
    std::string list;
    for (size_t i = 0; i < a.choices.size(); ++i) list += (i ? ", " : "") + a.choices[i];
    add("[possible values: " + list + "]");
  }
  return h;
}

std::string table(const std::vector<std::pair<std::string, std::string>>& rows) {
  size_t width = 0;
  // Width is measured in characters with char_count rather than bytes, so a multibyte left cell
  // does not skew the alignment of the right column.
  for (const auto& [l, r] : rows) width = std::max(width, utf8::char_count(l));
  std::string out;
  for (const auto& [l, r] : rows) {
    std::string line = "  " + utf8::pad(l, width, false);
    // Rows with nothing on the right get no separator after the left cell.
    if (!r.empty()) line += "  " + r;
    out += line + "\n";
  }
  return out;
}

// At a subcommand its own args come first and then the global ones, so name lookups find a
// subcommand argument before a global with the same name; at the top level every top arg is used.
std::vector<const ArgDef*> level_args(const CommandDef& top, const CommandDef* sub) {
  std::vector<const ArgDef*> out;
  if (sub) {
    for (const auto& a : sub->args) out.push_back(&a);
    for (const auto& a : top.args)
      if (a.global) out.push_back(&a);
  } else {
    for (const auto& a : top.args) out.push_back(&a);
  }
  return out;
}

}  // namespace

// The top level gives "Usage: ombry [OPTIONS] <COMMAND>"; get gives "Usage: ombry get [OPTIONS]
// <UID>".
std::string render_usage(const CommandDef& top, const CommandDef* sub) {
  if (!sub) return "Usage: " + top.name + " [OPTIONS] <COMMAND>";
  std::string u = "Usage: " + top.name + " " + sub->name + " [OPTIONS]";
  for (const auto& a : sub->args)
    if (a.kind == ArgKind::Positional) u += " " + arg_display(a);
  return u;
}

std::string render_help(const CommandDef& top, const CommandDef* sub, bool long_form) {
  std::string out;
  const CommandDef& cmd = sub ? *sub : top;
  // long_form picks long_about only where one exists; build_command sets it only on the top level,
  // so -h and --help differ only there.
  out += (long_form && cmd.long_about) ? *cmd.long_about : cmd.about;
  out += "\n\n" + render_usage(top, sub) + "\n";

  if (!sub) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& s : top.subcommands) rows.emplace_back(s.name, s.about);
    // The help pseudo-subcommand is listed last; it has no CommandDef of its own and is answered
    // by help_subcommand.
    rows.emplace_back("help", kHelpAbout);
    out += "\nCommands:\n" + table(rows);
  }

  std::vector<std::pair<std::string, std::string>> positionals;
  for (const auto& a : cmd.args)
    if (a.kind == ArgKind::Positional) positionals.emplace_back(arg_display(a), option_help(a));
  if (!positionals.empty()) out += "\nArguments:\n" + table(positionals);

  std::vector<std::pair<std::string, std::string>> options;
  for (const ArgDef* a : level_args(top, sub))
    if (a->kind != ArgKind::Positional) options.emplace_back(option_spec(*a), option_help(*a));
  // The wording of the -h/--help row depends on whether a long form exists and which form is being
  // printed.
  bool has_long = cmd.long_about.has_value();
  options.emplace_back("-h, --help", has_long && !long_form ? "Print help (see more with '--help')"
                                     : has_long             ? "Print help (see a summary with '-h')"
                                                            : "Print help");
  // --version is offered only at the top level, matching the parser, which accepts it only before
  // a subcommand.
  if (!sub) options.emplace_back("-V, --version", "Print version");
  out += "\nOptions:\n" + table(options);
  return out;
}

namespace {
// The message quotes arguments, so it shows their control characters as
// escapes; its own line breaks (a list of possible values) stay.
std::string parse_error_text(const CommandDef& top, const CommandDef* sub, const std::string& message) {
  return "error: " + utf8::visible_controls(message, true) + "\n\n" + render_usage(top, sub) +
         "\n\nFor more information, try '--help'.\n";
}
}  // namespace

std::string format_parse_error(const CommandDef& top, const std::string& message) {
  // Always shows the top-level usage; parse_args uses it for conversion errors, which carry no
  // subcommand level.
  return parse_error_text(top, nullptr, message);
}

// ------------------------------------------------------------------ parsing

namespace {

// Holds the state of one walk over the words: sub and level switch from the top level to the
// subcommand when its name is seen, and next_positional indexes the subcommand's positionals in
// declaration order.
struct Parser {
  const CommandDef& top;
  const std::vector<std::string>& args;
  RawParse result;

  const CommandDef* sub = nullptr;
  Matches* level = nullptr;
  size_t next_positional = 0;

  // Ends the parse with the outcome and the text it prints.
  bool finish(ParseOutcome outcome, std::string text) {
    result.outcome = outcome;
    result.text = std::move(text);
    // Returning false lets every step write `return error(...)` to stop the walk; Help and Version
    // stop it the same way.
    return false;
  }

  bool error(const std::string& msg) { return finish(ParseOutcome::Error, parse_error_text(top, sub, msg)); }

  // Prints the program name and version, e.g. "ombry 0.1.0".
  bool version() { return finish(ParseOutcome::Version, top.name + " " + top.version.value_or("") + "\n"); }

  std::vector<const ArgDef*> current_args() const { return level_args(top, sub); }

  const ArgDef* find_long(std::string_view name) const {
    // Positionals are skipped because their long name is empty.
    for (const ArgDef* a : current_args())
      if (a->kind != ArgKind::Positional && a->long_name == name) return a;
    return nullptr;
  }

  const ArgDef* find_short(char c) const {
    for (const ArgDef* a : current_args())
      if (a->short_name == c) return a;
    return nullptr;
  }

  static std::string option_name(const ArgDef& a) {
    // Unlike arg_display, a positional here always shows as <NAME>, whether required or not.
    if (a.kind == ArgKind::Positional) return "<" + a.value_name + ">";
    std::string s = "--" + a.long_name;
    if (a.kind == ArgKind::Option) s += " <" + a.value_name + ">";
    return s;
  }

  // "\n  [possible values: a, b]" for an argument with a value list, else
  // nothing.
  static std::string possible_values_note(const ArgDef& a) {
    if (a.choices.empty()) return {};
    std::string list;
    for (size_t i = 0; i < a.choices.size(); ++i) list += (i ? ", " : "") + a.choices[i];
    return "\n  [possible values: " + list + "]";
  }

  // Checks a value against the argument's type.
  bool validate(const ArgDef& a, const std::string& v) {
    if (a.type == ValueType::U64) {
      std::string_view s = v;
      if (s.empty())
        return error("invalid value '' for '" + option_name(a) + "': cannot parse integer from empty string");
      // A leading '+' is accepted and dropped; "+" alone leaves nothing and is reported as an
      // invalid digit.
      if (s.front() == '+') s.remove_prefix(1);
      bool digits = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!digits)
        return error("invalid value '" + v + "' for '" + option_name(a) + "': invalid digit found in string");
      uint64_t acc = 0;
      for (char c : s) {
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests whether acc*10+d would exceed UINT64_MAX before computing it: for
        // "18446744073709551616" the last step has acc 1844674407370955161 and d 6, and
        // (UINT64_MAX-6)/10 is 1844674407370955160, so it errors; a final 5 instead passes.
        if (acc > (UINT64_MAX - d) / 10)
          return error("invalid value '" + v + "' for '" + option_name(a) +
                       "': number too large to fit in target type");
        acc = acc * 10 + d;
      }
      // Only validity is checked here; to_u64 recomputes the number during conversion.
      return true;
    }
    if (a.type == ValueType::Choice) {
      // Exact, case-sensitive match, so "Newest" is rejected.
      if (std::find(a.choices.begin(), a.choices.end(), v) != a.choices.end()) return true;
      return error("invalid value '" + v + "' for '" + option_name(a) + "'" + possible_values_note(a));
    }
    return true;
  }

  bool occur_flag(const ArgDef& a, const std::string& shown) {
    int& n = level->occurrences[a.id];
    if (a.kind == ArgKind::Count) {
      // Counters saturate at 255, the largest value the converter stores in its uint8_t.
      if (n < 255) ++n;
      return true;
    }
    // shown is the long form even when the flag came from a short cluster, so "-qq" reports
    // '--quiet'.
    if (n > 0) return error("the argument '" + shown + "' cannot be used multiple times");
    ++n;
    return true;
  }

  bool take_value(const ArgDef& a, std::string value) {
    // Validation runs before the repeat check, so a bad second value is reported as invalid rather
    // than as a repetition.
    if (!validate(a, value)) return false;
    int& n = level->occurrences[a.id];
    if (n > 0 && !a.multiple) return error("the argument '" + option_name(a) + "' cannot be used multiple times");
    ++n;
    // Repeatable options keep every value in order; the converter's list takes them all, while
    // text and opt_text take the last.
    level->values[a.id].push_back(std::move(value));
    return true;
  }

  bool positional(const std::string& w) {
    // Before a subcommand there are no positionals, so any plain non-subcommand word is
    // unexpected.
    if (!sub) return error("unexpected argument '" + w + "' found");
    std::vector<const ArgDef*> pos;
    for (const auto& a : sub->args)
      if (a.kind == ArgKind::Positional) pos.push_back(&a);
    // Words beyond the last positional are errors.
    if (next_positional >= pos.size()) return error("unexpected argument '" + w + "' found");
    const ArgDef& a = *pos[next_positional];
    if (!validate(a, w)) return false;
    level->values[a.id].push_back(w);
    // A multiple positional stays current, so it absorbs every later non-option word.
    if (!a.multiple) ++next_positional;
    return true;
  }

  // True when the word is an option of the current level: a known long
  // name (with or without "=value"), or a cluster of known short flags.
  bool is_option(const std::string& w) const {
    // For "--tag=x" the body is "tag"; --help is known at every level, --version only before a
    // subcommand.
    if (w.rfind("--", 0) == 0) {
      std::string body = w.substr(2, w.find('=') == std::string::npos ? std::string::npos : w.find('=') - 2);
      return body == "help" || (body == "version" && !sub) || find_long(body) != nullptr;
    }
    // Any other dash word counts as an option only if every letter after the dash is known, so
    // "-vq" is an option and "-draft" is not, because 'd' is no short flag here.
    for (size_t k = 1; k < w.size(); ++k) {
      char c = w[k];
      bool known = c == 'h' || (c == 'V' && !sub) || (static_cast<unsigned char>(c) < 0x80 && find_short(c) != nullptr);
      if (!known) return false;
    }
    return true;
  }

  // True when the next positional takes words beginning with "-" that are
  // no option (`tag <uid> +ops -draft`).
  bool next_takes_dash_values() const {
    if (!sub) return false;
    // Counts positionals in order to reach the one next_positional points at, and is false once
    // past the last; for a multiple positional it stays true for every later word.
    size_t n = 0;
    for (const auto& a : sub->args) {
      if (a.kind != ArgKind::Positional) continue;
      if (n++ == next_positional) return a.dash_values;
    }
    return false;
  }

  bool long_option(size_t& i) {
    const std::string& w = args[i];
    std::string body = w.substr(2);
    std::optional<std::string> inline_value;
    // Splits at the first '=', so "--title=a=b" gives the value "a=b".
    if (auto eq = body.find('='); eq != std::string::npos) {
      inline_value = body.substr(eq + 1);
      body = body.substr(0, eq);
    }
    // --help prints the long help of the current level, while -h in a short cluster prints the
    // short one.
    if (body == "help") return finish(ParseOutcome::Help, render_help(top, sub, true));
    if (body == "version" && !sub) return version();
    const ArgDef* a = find_long(body);
    // With an inline value the error names only "--" plus the body, leaving the value out of the
    // message.
    if (!a) return error("unexpected argument '" + (inline_value ? "--" + body : w) + "' found");
    if (a->kind == ArgKind::Flag || a->kind == ArgKind::Count) {
      if (inline_value)
        return error("unexpected value '" + *inline_value + "' for '--" + a->long_name +
                     "' found; no more were expected");
      return occur_flag(*a, "--" + a->long_name);
    }
    std::string value;
    if (inline_value) {
      value = *inline_value;
    } else {
      // A next word that starts with '-' and is longer than one character is taken as the next
      // option, so "--title -x" errors, while a lone "-" is still accepted as a value.
      if (i + 1 >= args.size() || (args[i + 1].size() > 1 && args[i + 1][0] == '-'))
        return error("a value is required for '" + option_name(*a) + "' but none was supplied" +
                     possible_values_note(*a));
      value = args[++i];
      // The consumed word is skipped by run's per-word UTF-8 check, because i is advanced past it,
      // so it is checked here.
      if (!utf8::valid(value)) return error("invalid UTF-8 was detected in one or more arguments");
    }
    return take_value(*a, std::move(value));
  }

  bool short_cluster(const std::string& w) {
    // Letters are handled left to right, so in "-qh" quiet is recorded before help ends the walk,
    // and an unknown letter stops the walk at that point.
    for (size_t k = 1; k < w.size(); ++k) {
      char c = w[k];
      if (c == 'h') return finish(ParseOutcome::Help, render_help(top, sub, false));
      if (c == 'V' && !sub) return version();
      // Bytes of 0x80 and above are never short names, as they belong to a multibyte character.
      const ArgDef* a = static_cast<unsigned char>(c) < 0x80 ? find_short(c) : nullptr;
      if (!a) {
        // Show the whole character when it is not ASCII.
        std::string shown = static_cast<unsigned char>(c) < 0x80
                                ? std::string(1, c)
                                : std::string(utf8::take_chars(std::string_view(w).substr(k), 1));
        return error("unexpected argument '-" + shown + "' found");
      }
      if (!occur_flag(*a, "--" + a->long_name)) return false;
    }
    return true;
  }

  // Handles `help [COMMAND]`: no name gives the top-level long help, one known name gives that
  // subcommand's long help, "help help" gives the usage of help itself, and a second name or an
  // unknown name is an error.
  bool help_subcommand(size_t i) {
    const CommandDef* target = nullptr;
    for (size_t k = i + 1; k < args.size(); ++k) {
      if (target) return error("unrecognized subcommand '" + args[k] + "'");
      target = top.find_subcommand(args[k]);
      if (!target) {
        if (args[k] == "help")
          return finish(ParseOutcome::Help,
                        std::string(kHelpAbout) + "\n\nUsage: " + top.name + " help [COMMAND]...\n");
        return error("unrecognized subcommand '" + args[k] + "'");
      }
    }
    return finish(ParseOutcome::Help, render_help(top, target, true));
  }

  void run() {
    result.matches.command = top.name;
    level = &result.matches;
    // Once "--" is seen, every later word is a positional, even one that starts with '-'.
    bool trailing = false;
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& w = args[i];
      if (!utf8::valid(w)) {
        error("invalid UTF-8 was detected in one or more arguments");
        return;
      }
      bool ok;
      if (trailing) {
        ok = positional(w);
      } else if (w == "--") {
        trailing = true;
        ok = true;
      } else if (w.size() > 1 && w[0] == '-' && next_takes_dash_values() && !is_option(w)) {
        ok = positional(w);
      } else if (w.size() > 2 && w.rfind("--", 0) == 0) {
        ok = long_option(i);
      } else if (w.size() > 1 && w[0] == '-') {
        ok = short_cluster(w);
      } else if (!sub) {
        if (w == "help") {
          help_subcommand(i);
          return;
        }
        sub = top.find_subcommand(w);
        if (!sub) {
          error("unrecognized subcommand '" + w + "'");
          return;
        }
        // Later words, global options included, are recorded in the child Matches, which is why
        // the converter consults both levels.
        level->sub = std::make_unique<Matches>();
        level = level->sub.get();
        level->command = sub->name;
        ok = true;
      } else {
        ok = positional(w);
      }
      if (!ok) return;
    }
    // Reached only when the words ran out before a subcommand name; the listed names end with
    // help.
    if (!sub) {
      std::string names;
      for (const auto& s : top.subcommands) names += (names.empty() ? "" : ", ") + s.name;
      names += ", help";
      error("'" + top.name + "' requires a subcommand but one was not provided\n  [subcommands: " + names + "]");
      return;
    }
    std::string missing;
    // Every absent required argument is collected so that one error lists them all, and absent
    // arguments with a default get it in the same pass.
    for (const auto& a : sub->args) {
      if (a.required && !level->get(a.id)) missing += "\n  " + arg_display(a);
      if (a.default_text && !level->get(a.id)) level->values[a.id].push_back(*a.default_text);
    }
    if (!missing.empty()) error("the following required arguments were not provided:" + missing);
  }
};

// u64 of a validated value.
uint64_t to_u64(const std::string& v) {
  // Non-digits such as a leading '+' are skipped; range checks happen in validate, before this
  // runs.
  uint64_t acc = 0;
  for (char c : v)
    if (c >= '0' && c <= '9') acc = acc * 10 + static_cast<uint64_t>(c - '0');
  return acc;
}

}  // namespace

RawParse parse_matches(const CommandDef& top, const std::vector<std::string>& args) {
  // The remaining members start at their defaults: no subcommand, the top-level Matches and the
  // first positional.
  Parser p{top, args, {}};
  p.run();
  return std::move(p.result);
}

std::expected<Cli, std::string> cli_from_matches(const Matches& m) {
  Cli cli;
  const Matches* s = m.sub.get();
  // parse_matches already ends with an error when no subcommand is given, so this covers Matches
  // built some other way.
  if (!s) return std::unexpected(std::string("a subcommand is required but one was not provided"));

  // A global flag given before the subcommand name lands in the top Matches and one given after it
  // in the child, so both are checked.
  auto global_flag = [&](const std::string& id) { return m.flag(id) || s->flag(id); };
  cli.global.json = global_flag("json");
  cli.global.ndjson = global_flag("ndjson");
  cli.global.quiet = global_flag("quiet");
  cli.global.dry_run = global_flag("dry_run");
  cli.global.yes = global_flag("yes");
  // The subcommand's own count wins when -v occurs there.
  int v = s->count("verbose") > 0 ? s->count("verbose") : m.count("verbose");
  // For `ombry -vv search -v` the result is 1, not 3, and std::min keeps the value within uint8_t.
  cli.global.verbose = static_cast<uint8_t>(std::min(v, 255));

  std::string missing;
  // An absent mandatory value records only the first missing id and yields an empty string so
  // conversion can go on; the error is raised once the record is built.
  auto text = [&](const std::string& id) -> std::string {
    const auto* v = s->get(id);
    if (!v || v->empty()) {
      if (missing.empty()) missing = id;
      return {};
    }
    // The last value wins when an option was repeated.
    return v->back();
  };
  auto opt_text = [&](const std::string& id) -> std::optional<std::string> {
    const auto* v = s->get(id);
    if (!v || v->empty()) return std::nullopt;
    return v->back();
  };
  auto list = [&](const std::string& id) -> std::vector<std::string> {
    const auto* v = s->get(id);
    return v ? *v : std::vector<std::string>{};
  };
  // Because u64 goes through text, an absent --limit would count as missing; the grammar's default
  // text prevents that.
  auto u64 = [&](const std::string& id) { return to_u64(text(id)); };
  auto flag = [&](const std::string& id) { return s->flag(id); };

  const std::string& name = s->command;
  if (name == "status") {
    cli.command = cmd::Status{};
  } else if (name == "where") {
    cli.command = cmd::Where{};
  } else if (name == "skill") {
    cli.command = cmd::Skill{SkillArgs{flag("install"), opt_text("dir")}};
  } else if (name == "search") {
    SearchArgs a;
    a.query = opt_text("query");
    a.tag = list("tag");
    a.vault = flag("vault");
    a.after = opt_text("after");
    a.before = opt_text("before");
    a.limit = u64("limit");
    a.offset = u64("offset");
    std::string sort = text("sort");
    // Any other text falls back to Relevance; validate has already limited it to the three
    // choices.
    a.sort = sort == "newest" ? SortOrder::Newest : sort == "oldest" ? SortOrder::Oldest : SortOrder::Relevance;
    cli.command = cmd::Search{std::move(a)};
  } else if (name == "get") {
    cli.command = cmd::Get{GetArgs{text("uid"), flag("raw")}};
  } else if (name == "list") {
    cli.command = cmd::List{ListArgs{flag("vault"), u64("limit"), u64("offset")}};
  } else if (name == "export") {
    cli.command = cmd::Export{ExportArgs{text("uid"), text("out"), opt_text("attachment"), flag("all")}};
  } else if (name == "tags") {
    cli.command = cmd::Tags{};
  } else if (name == "add") {
    cli.command = cmd::Add{
        AddArgs{opt_text("text"), list("file"), opt_text("title"), list("tag"), flag("vault"), opt_text("note")}};
  } else if (name == "tag") {
    cli.command = cmd::Tag{TagArgs{text("uid"), list("specs")}};
  } else if (name == "edit") {
    cli.command = cmd::Edit{EditArgs{text("uid"), opt_text("title"), opt_text("note"), opt_text("set_tags")}};
  } else if (name == "promote") {
    cli.command = cmd::Promote{UidArg{text("uid")}};
  } else if (name == "unpromote") {
    cli.command = cmd::Unpromote{UidArg{text("uid")}};
  } else if (name == "copy") {
    cli.command = cmd::Copy{UidArg{text("uid")}};
  } else if (name == "import") {
    cli.command = cmd::Import{ImportArgs{text("file")}};
  } else if (name == "rm") {
    cli.command = cmd::Rm{RmArgs{list("uids"), flag("allow_delete")}};
  } else if (name == "tag-rm") {
    cli.command = cmd::TagRm{TagRmArgs{text("tag"), flag("allow_delete")}};
  } else if (name == "purge") {
    cli.command = cmd::Purge{PurgeArgs{text("uid"), flag("hard")}};
  } else if (name == "completions") {
    std::string sh = text("shell");
    // "bash" and any unlisted text map to Bash; the Choice check limits the input to the five
    // listed shells.
    ShellKind k = sh == "elvish"       ? ShellKind::Elvish
                  : sh == "fish"       ? ShellKind::Fish
                  : sh == "powershell" ? ShellKind::Powershell
                  : sh == "zsh"        ? ShellKind::Zsh
                                       : ShellKind::Bash;
    cli.command = cmd::Completions{CompletionsArgs{k}};
  } else {
    // Reached only for a subcommand name the grammar has but this chain does not handle.
    return std::unexpected("the subcommand '" + name + "' wasn't recognized");
  }
  // Checked after the record is built, so the message names only the first missing id.
  if (!missing.empty()) return std::unexpected("the following required argument was not provided: " + missing);
  return cli;
}

ParseResult parse_args(const std::vector<std::string>& args) {
  CommandDef top = build_command();
  ParseResult r;
  // An empty argument list prints the short top-level help as an error with status 2.
  if (args.empty()) {
    r.outcome = ParseOutcome::Error;
    r.text = render_help(top, nullptr, false);
    r.exit_status = 2;
    return r;
  }
  RawParse raw = parse_matches(top, args);
  switch (raw.outcome) {
    // Help and version go to stdout with status 0, while parse errors get status 2 and leave
    // to_stdout unset.
    case ParseOutcome::Help:
    case ParseOutcome::Version:
      r.outcome = raw.outcome;
      r.text = std::move(raw.text);
      r.exit_status = 0;
      r.to_stdout = true;
      return r;
    case ParseOutcome::Error:
      r.outcome = ParseOutcome::Error;
      r.text = std::move(raw.text);
      r.exit_status = 2;
      return r;
    case ParseOutcome::Ok:
      break;
  }
  auto cli = cli_from_matches(raw.matches);
  if (!cli) {
    r.outcome = ParseOutcome::Error;
    // Conversion errors carry no subcommand, so the text shows the top-level usage from a freshly
    // built grammar.
    r.text = format_parse_error(build_command(), cli.error());
    r.exit_status = 2;
    return r;
  }
  r.cli = std::move(*cli);
  return r;
}

}  // namespace ombry::cli
