/*
 * Parses the command line against one static tree of Command values, and renders help from the
 * same tree, so the two stay in step. grammar() builds the tree once. parse() hands the arguments
 * to parse_command, which consumes them left to right and recurses into each subcommand it meets.
 * Along the way it gathers flags, values and the subcommand path into a Matches. It stops early
 * with a ParseOutcome holding the finished text for help, version or an error. If it finishes,
 * to_command turns the Matches into the CliCommand variant, filling defaults that the grammar only
 * displays.
 */
#include "bin/pruv/cli.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "util/utf8.h"

namespace pruv::cli {

namespace {

// ---- Grammar ----------------------------------------------------------------

enum class ArgKind {
  Flag,        // --name
  Value,       // --name VALUE
  // Accepts a single word; a second positional word is rejected as an unexpected argument.
  Positional,  // VALUE (one)
  // Every positional word is appended under the same id, in order.
  Many,        // VALUE... (zero or more)
};

struct Arg {
  // Also the key under which Matches stores the value or flag and under which to_command reads it
  // back, so renaming one requires renaming the other.
  std::string_view id;  // field name; long option = id with '_' -> '-'
  ArgKind kind;
  // For a Value, a required argument is listed on the usage line and left out of [OPTIONS]; a
  // missing required Value or Positional ends parsing with an error listing it.
  bool required = false;
  std::string_view help;
  // Only shown in help; the parser stores nothing for an absent option, and to_command passes its
  // own default to value_or, which has to match this text.
  std::string_view default_value;
  // Checked by exact string comparison, and only for Value options; positional words are not
  // checked.
  std::vector<std::string_view> possible;
  // The value is validated with parse_unsigned but stored as the original text, so to_command
  // parses it again.
  bool unsigned_int = false;
  bool path = false;  // a path value: any bytes; other values must be UTF-8
};

struct Command {
  std::string_view name;
  std::string_view about;
  std::vector<Arg> args;
  std::vector<Command> subs;
  // Set on models, tags and the top level; rules leaves it false, so a bare "rules" parses
  // successfully.
  bool subcommand_required = false;  // also: help on standard error when nothing follows
  // Only here are --version and -V accepted; in a subcommand they fall through to the
  // unexpected-argument error.
  bool top = false;                  // has --version
};

// For example "no_image_tags" becomes "--no-image-tags"; the parser matches options through this
// same conversion, so "--no_image_tags" is not accepted.
std::string long_name(std::string_view id) {
  std::string s = "--";
  for (char c : id) s.push_back(c == '_' ? '-' : c);
  return s;
}

// Upper-cases ASCII letters only and keeps underscores, so "enrich_detail" shows as
// "ENRICH_DETAIL".
std::string value_name(std::string_view id) {
  std::string s;
  for (char c : id) s.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
  return s;
}

// The common shapes of an argument: a --name flag and an optional --name VALUE.
Arg flag(std::string_view id, std::string_view help = "") { return {id, ArgKind::Flag, false, help, "", {}}; }
// Both helpers leave path and unsigned_int false, so their values must be valid UTF-8.
Arg option(std::string_view id, std::string_view help = "") { return {id, ArgKind::Value, false, help, "", {}}; }

// The function-local static is built on first use, and every later call returns the same object.
// Pointers from find_sub and the string_views stored in Matches point into it and stay valid for
// the whole run.
const Command& grammar() {
  static const Command root = [] {
    // The brace-initialised Args list their fields in declaration order: id, kind, required, help,
    // default, possible values, unsigned_int, path.
    Command classify{
        "classify",
        "Classify files or stdin; prints one ClassificationRecord (JSON) per item",
        {
            {"paths",
             ArgKind::Many,
             false,
             "Files to classify (magic-byte routed: image/file/text)",
             "",
             {},
             false,
             true},
            option("text", "Classify this literal string instead of files"),
            flag("stdin", "Read item content from stdin (classified as a string)"),
            {"kind",
             ArgKind::Value,
             false,
             "Force the source kind for file paths",
             "auto",
             {"auto", "string", "image", "file"}},
            flag("offline", "Never touch the network (skip the first-run model download)"),
            flag("no_ml", "Stage A only: no ONNX models, no OCR"),
            flag("no_ocr", "Skip OCR (no extracted text from images); keeps tags/category/embeddings"),
            flag("no_image_tags", "Skip CLIP content tags on images; keeps the image category"),
            flag("enrich",
                 "Run the Florence-2 VLM enrichment pass on images (caption \u2192 searchable text, object labels "
                 "\u2192 tags). Slow (seconds/image on CPU); downloads the model (~235 MB) on first use"),
            {"enrich_detail",
             ArgKind::Value,
             false,
             "Caption length for --enrich: brief \u2248 fastest, full \u2248 a paragraph",
             "standard",
             {"brief", "standard", "full"}},
            flag("enrich_objects",
                 "Also run object detection during --enrich (adds object tags, but roughly doubles the time). "
                 "Default: caption only"),
            flag("gpu",
                 "Run the --enrich vision tower on the GPU (DirectML, fp16, win-x64): ~6\u00d7 faster vision. "
                 "Downloads the GPU runtime + fp16 model on first use"),
            flag("vectors", "Include raw embedding vectors inline"),
            flag("compact", "Compact single-line JSON"),
        },
        {}};
    Command embed{
        "embed",
        "Embed a search query into a bge vector (query-prefixed, L2-normalized), matching the document vectors "
        "`classify --vectors` emits. With --serve, loads the model once and reads one query per stdin line, "
        "printing one compact vector JSON per line (for fast search-as-you-type)",
        {
            option("query"),
            flag("serve"),
            flag("compact"),
        },
        {}};
    Command download{"download",
                     "Download the core models (~750 MB total) to the local cache",
                     {
                         flag("enrich", "Also fetch the optional Florence-2 enrichment model (~235 MB)"),
                         flag("gpu", "Also fetch the DirectML GPU runtime + fp16 vision (~190 MB, win-x64)"),
                     },
                     {}};
    // Subcommands are copied into subs by value; the trailing true makes one of download, status
    // or path mandatory.
    Command models{"models",
                   "Manage local models",
                   {},
                   {download, Command{"status", "Show what's downloaded", {}, {}},
                    Command{"path", "Print the model cache directory", {}, {}}},
                   true};
    // The manifest is a required positional and a path, so it may hold non-UTF-8 bytes, while
    // limit must be a base-10 unsigned integer.
    Command eval{"eval",
                 "Run the evaluation harness over a labeled corpus manifest",
                 {
                     {"manifest", ArgKind::Positional, true, "", "", {}, false, true},
                     {"report", ArgKind::Value, false, "Write a markdown report here", "", {}, false, true},
                     {"json", ArgKind::Value, false, "Write the full JSON report here", "", {}, false, true},
                     {"limit", ArgKind::Value, false, "Only the first N items", "", {}, true},
                     flag("offline"),
                     flag("no_ml"),
                 },
                 {}};
    Command doctor{"doctor", "Check the installation: models, runtimes, and a self-test", {}, {}};
    Command taxonomy{"taxonomy", "Print the effective taxonomy (categories, thresholds, tag mapping)", {}, {}};
    Command rules{"rules",
                  "Manage user-defined global tagging rules (user-rules.json)",
                  {},
                  {Command{"init", "Create a commented sample user-rules.json (won't overwrite)", {}, {}},
                   Command{"test",
                           "Apply the rules to a text and show what they'd tag",
                           {{"text", ArgKind::Value, true, "", "", {}}},
                           {}}}};
    Command tags{"tags",
                 "Tag tooling (e.g. the query-side tag-expansion vector table)",
                 {},
                 {Command{"vectors",
                          "Embed every searchable tag's gloss (document prefix) and print the table as JSON "
                          "`{model_version, dim, gloss_hash, tags:[{tag, vec}]}` \u2014 the query-side "
                          "tag-expansion table the app loads for semantic tag matching",
                          {flag("compact")},
                          {}}},
                 true};
    // Both flags are set, so a bare program name prints help to standard error with status 2, and
    // only this level knows --version.
    Command top{"pruv", "Ombry's local classification pipeline",
                {},     {classify, embed, models, eval, doctor, taxonomy, rules, tags},
                true,   true};
    return top;
  }();
  return root;
}

// Linear scan that returns the first subcommand with an exactly equal name, or nullptr.
const Command* find_sub(const Command& c, std::string_view name) {
  for (const Command& s : c.subs)
    if (s.name == name) return &s;
  return nullptr;
}

// ---- Rendering ----------------------------------------------------------------

// An argument as a message shows it: invalid UTF-8 replaced, control
// characters visible.
std::string shown(std::string_view arg) { return utf8::visible_controls(utf8::decode_lossy(arg)); }

// Decides whether the usage line shows " [OPTIONS]"; required options are spelled out separately,
// and the built-in -h is not counted.
bool has_options(const Command& c) {
  return std::any_of(c.args.begin(), c.args.end(),
                     [](const Arg& a) { return (a.kind == ArgKind::Flag || a.kind == ArgKind::Value) && !a.required; });
}

// "--text <TEXT>" / "--stdin" / "<MANIFEST>" / "[PATHS]..."
std::string arg_display(const Arg& a) {
  // The forms are "--stdin", "--text <TEXT>", "<MANIFEST>" or "[NAME]" for a positional, and
  // "[PATHS]..." for Many.
  switch (a.kind) {
    case ArgKind::Flag:
      return long_name(a.id);
    case ArgKind::Value:
      return long_name(a.id) + " <" + value_name(a.id) + ">";
    case ArgKind::Positional:
      return (a.required ? "<" : "[") + value_name(a.id) + (a.required ? ">" : "]");
    case ArgKind::Many:
      return "[" + value_name(a.id) + "]...";
  }
  return {};
}

// Gives a fixed order: name, [OPTIONS], required options, positionals, then the subcommand slot.
// For example, eval's line reads "pruv eval [OPTIONS] <MANIFEST>".
std::string usage_line(const Command& c, const std::string& full_name) {
  std::string u = full_name;
  if (has_options(c)) u += " [OPTIONS]";
  for (const Arg& a : c.args)
    if (a.kind == ArgKind::Value && a.required) u += " " + arg_display(a);
  for (const Arg& a : c.args)
    if (a.kind == ArgKind::Positional || a.kind == ArgKind::Many) u += " " + arg_display(a);
  if (!c.subs.empty()) u += c.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  return u;
}

// Renders the about text, the usage line, a Commands table when there are subcommands, an
// Arguments section for positionals, and an Options section that always exists because it holds
// -h.
std::string render_help(const Command& c, const std::string& full_name) {
  std::string out;
  out += c.about;
  out += "\n\nUsage: ";
  out += usage_line(c, full_name);
  out += "\n";

  if (!c.subs.empty()) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Command& s : c.subs) rows.emplace_back(std::string(s.name), std::string(s.about));
    // The help pseudo-command is appended after the real subcommands; the parser handles it
    // separately rather than through find_sub.
    rows.emplace_back("help", "Print this message or the help of the given subcommand(s)");
    // Pads names to the longest plus two spaces: at the top level "taxonomy" has 8 characters, so
    // "help" is followed by 8 - 4 + 2 = 6 spaces.
    std::size_t w = 0;
    for (const auto& r : rows) w = std::max(w, r.first.size());
    out += "\nCommands:\n";
    for (const auto& r : rows) {
      out += "  " + r.first;
      out += std::string(w - r.first.size() + 2, ' ');
      out += r.second;
      out += "\n";
    }
  }

  struct Row {
    std::string left;
    std::string help;
  };
  std::vector<Row> positionals, options;
  for (const Arg& a : c.args) {
    std::string help(a.help);
    // The default and the possible values are appended after the help text, each separated by one
    // space only when text precedes it.
    if (!a.default_value.empty())
      help += (help.empty() ? "" : " ") + std::string("[default: ") + std::string(a.default_value) + "]";
    if (!a.possible.empty()) {
      std::string pv = "[possible values: ";
      for (std::size_t k = 0; k < a.possible.size(); ++k) {
        if (k) pv += ", ";
        pv += a.possible[k];
      }
      pv += "]";
      help += (help.empty() ? "" : " ") + pv;
    }
    // Options are indented six columns so that "--name" lines up under the "--help" of "  -h,
    // --help".
    if (a.kind == ArgKind::Positional || a.kind == ArgKind::Many)
      positionals.push_back({"  " + arg_display(a), help});
    else
      options.push_back({"      " + arg_display(a), help});
  }
  // These rows are added after the grammar's own options, so they always come last.
  options.push_back({"  -h, --help", "Print help"});
  if (c.top) options.push_back({"  -V, --version", "Print version"});
  // Each section aligns its help texts on its own longest entry.
  auto emit = [&](const std::vector<Row>& rows) {
    // Rows without help text get no padding, so embed's bare options print as just their names.
    std::size_t w = 0;
    for (const auto& r : rows) w = std::max(w, r.left.size());
    for (const auto& r : rows) {
      out += r.left;
      if (!r.help.empty()) {
        out += std::string(w - r.left.size() + 2, ' ');
        out += r.help;
      }
      out += "\n";
    }
  };
  // The Arguments section is left out when the command has no positionals.
  if (!positionals.empty()) {
    out += "\nArguments:\n";
    emit(positionals);
  }
  out += "\nOptions:\n";
  emit(options);
  return out;
}

// The usage line is added only when a command is given.
std::string usage_error(const std::string& message, const Command* c, const std::string& full_name) {
  std::string out = "error: " + message + "\n";
  if (c) out += "\nUsage: " + usage_line(*c, full_name) + "\n";
  out += "\nFor more information, try '--help'.\n";
  return out;
}

// ---- Parsing ------------------------------------------------------------------

struct Matches {
  // Keys are string_views into the static grammar, so they stay valid after parsing.
  std::map<std::string_view, std::vector<std::string>> values;  // by arg id
  std::set<std::string_view> flags;
  // Shared across recursion levels: each subcommand pushes its name before its own arguments are
  // parsed.
  std::vector<std::string_view> path;  // subcommand names, outermost first
};

ParseOutcome outcome(ParseOutcome::Kind kind, int status, bool to_stdout, std::string text) {
  ParseOutcome o;
  o.kind = kind;
  o.status = status;
  o.to_stdout = to_stdout;
  o.text = std::move(text);
  return o;
}

// Help printed to standard output is Kind::Help. Help forced to standard error (a bare command
// that needs a subcommand) is reported as Kind::Usage with the caller's status.
ParseOutcome help_outcome(const Command& c, const std::string& full_name, bool to_stdout, int status) {
  return outcome(to_stdout ? ParseOutcome::Kind::Help : ParseOutcome::Kind::Usage, status, to_stdout,
                 render_help(c, full_name));
}

// Every parse error goes to standard error with exit status 2.
ParseOutcome error_outcome(const std::string& message, const Command* c, const std::string& full_name) {
  return outcome(ParseOutcome::Kind::Usage, 2, false, usage_error(message, c, full_name));
}

// Prints kProgramName, not the invoked file name, followed by kVersion.
ParseOutcome version_outcome() {
  return outcome(ParseOutcome::Kind::Version, 0, true, std::string(kProgramName) + " " + std::string(kVersion) + "\n");
}

// Accepts one optional leading '+', then decimal digits only, so "+" alone fails as empty and "-1"
// fails on '-'. Before each step the check v > (max - d) / 10 keeps v * 10 + d from overflowing.
// With a 64-bit size_t, v = 1844674407370955161 accepts d = 5 (reaching the maximum) but rejects d
// = 6.
bool parse_unsigned(std::string_view s, std::size_t& out, std::string& why) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) {
    why = "cannot parse integer from empty string";
    return false;
  }
  std::size_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') {
      why = "invalid digit found in string";
      return false;
    }
    const std::size_t d = static_cast<std::size_t>(ch - '0');
    if (v > (static_cast<std::size_t>(-1) - d) / 10) {
      why = "number too large to fit in target type";
      return false;
    }
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// Parses args[i..] against command `c`.  Returns an outcome when parsing
// ends early (help, version, errors); otherwise fills `m` and returns nothing.
std::optional<ParseOutcome> parse_command(const Command& c, std::string full_name, std::span<const std::string> args,
                                          std::size_t i, Matches& m) {
  // Taken before the loop consumes anything, so a command with nothing after it can be told apart
  // from one given only options.
  const bool nothing_follows = i >= args.size();
  bool only_positional = false;
  // The last positional-kind argument wins; each command in the grammar declares at most one.
  const Arg* positional = nullptr;
  for (const Arg& a : c.args)
    if (a.kind == ArgKind::Positional || a.kind == ArgKind::Many) positional = &a;

  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A first "--" switches to positional-only mode; any later "--" is kept as an ordinary
    // positional word.
    if (!only_positional && arg == "--") {
      only_positional = true;
      continue;
    }
    // The size check leaves a bare "--" to the branch above.
    if (!only_positional && arg.size() > 2 && arg[0] == '-' && arg[1] == '-') {
      const std::size_t eq = arg.find('=');
      // Splits at the first '=': "--kind=image" gives name "kind" and value "image", and "--text="
      // gives an empty attached value, which counts as supplied.
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      std::optional<std::string> attached;
      if (eq != std::string::npos) attached = arg.substr(eq + 1);
      if (name == "help") {
        if (attached)
          return error_outcome("unexpected value '" + shown(*attached) + "' for '--help' found; no more were expected",
                               &c, full_name);
        return help_outcome(c, full_name, true, 0);
      }
      // --version counts only on the top-level command; elsewhere it reaches the unknown-option
      // error.
      if (name == "version" && c.top) {
        if (attached)
          return error_outcome(
              "unexpected value '" + shown(*attached) + "' for '--version' found; no more were expected", &c,
              full_name);
        return version_outcome();
      }
      const Arg* a = nullptr;
      for (const Arg& cand : c.args)
        if ((cand.kind == ArgKind::Flag || cand.kind == ArgKind::Value) && long_name(cand.id) == "--" + name) a = &cand;
      if (!a)
        return error_outcome("unexpected argument '" + shown(attached ? "--" + name : arg) + "' found", &c, full_name);
      if (a->kind == ArgKind::Flag) {
        if (attached)
          return error_outcome(
              "unexpected value '" + shown(*attached) + "' for '" + long_name(a->id) + "' found; no more were expected",
              &c, full_name);
        // A repeated flag is an error rather than being ignored.
        if (m.flags.count(a->id))
          return error_outcome("the argument '" + arg_display(*a) + "' cannot be used multiple times", &c, full_name);
        m.flags.insert(a->id);
        continue;
      }
      std::string value;
      if (attached) {
        value = *attached;
      } else if (i + 1 < args.size() && !(args[i + 1].size() > 1 && args[i + 1][0] == '-')) {
        value = args[++i];
      } else {
        return error_outcome("a value is required for '" + arg_display(*a) + "' but none was supplied", &c, full_name);
      }
      // Checked only after the value is found, so a repeated option with no value reports the
      // missing value first.
      if (m.values.count(a->id))
        return error_outcome("the argument '" + arg_display(*a) + "' cannot be used multiple times", &c, full_name);
      // Checks run in this order: UTF-8, allowed values, then integer syntax; the first failure
      // decides the message.
      if (!a->path && !utf8::is_valid(value))
        return error_outcome("invalid UTF-8 was detected in one or more arguments", &c, full_name);
      if (!a->possible.empty() && std::find(a->possible.begin(), a->possible.end(), value) == a->possible.end()) {
        std::string msg = "invalid value '" + shown(value) + "' for '" + arg_display(*a) + "'\n  [possible values: ";
        for (std::size_t k = 0; k < a->possible.size(); ++k) {
          if (k) msg += ", ";
          msg += a->possible[k];
        }
        msg += "]";
        return error_outcome(msg, &c, full_name);
      }
      if (a->unsigned_int) {
        std::size_t v;
        std::string why;
        if (!parse_unsigned(value, v, why))
          return error_outcome("invalid value '" + shown(value) + "' for '" + arg_display(*a) + "': " + why, &c,
                               full_name);
      }
      m.values[a->id].push_back(value);
      continue;
    }
    // Single-dash words are limited to -h and -V, with no bundling. A lone "-" has size 1 and
    // falls through as a positional word.
    if (!only_positional && arg.size() > 1 && arg[0] == '-') {
      if (arg == "-h") return help_outcome(c, full_name, true, 0);
      if (arg == "-V" && c.top) {
        return version_outcome();
      }
      return error_outcome("unexpected argument '" + shown(arg) + "' found", &c, full_name);
    }
    // A positional word: a subcommand, "help", or a positional value.
    if (!c.subs.empty() && !only_positional) {
      // "pruv help models download" walks down to download and prints its help. The words after
      // help are not parsed as options, so "pruv help --x" reports an unrecognized subcommand.
      if (arg == "help") {
        const Command* target = &c;
        std::string name = full_name;
        for (std::size_t k = i + 1; k < args.size(); ++k) {
          // A nested "help" prints the fixed help of the help pseudo-command, but only while the
          // current target still has subcommands; otherwise it fails as an unknown subcommand.
          if (args[k] == "help" && !target->subs.empty()) {
            return outcome(ParseOutcome::Kind::Help, 0, true,
                           "Print this message or the help of the given subcommand(s)\n\nUsage: " + name +
                               " help [COMMAND]...\n\nArguments:\n  [COMMAND]...  Print help for the subcommand(s)\n");
          }
          const Command* s = find_sub(*target, args[k]);
          if (!s) return error_outcome("unrecognized subcommand '" + shown(args[k]) + "'", target, name);
          target = s;
          name += " " + std::string(s->name);
        }
        return help_outcome(*target, name, true, 0);
      }
      const Command* s = find_sub(c, arg);
      if (!s) return error_outcome("unrecognized subcommand '" + shown(arg) + "'", &c, full_name);
      m.path.push_back(s->name);
      // Returns whatever the subcommand returns, so everything after its name belongs to it, and
      // this level's subcommand and required-argument checks below are skipped.
      return parse_command(*s, full_name + " " + std::string(s->name), args, i + 1, m);
    }
    // A Positional rejects a second word once it holds a value; Many never does.
    if (!positional || (positional->kind == ArgKind::Positional && m.values.count(positional->id)))
      return error_outcome("unexpected argument '" + shown(arg) + "' found", &c, full_name);
    if (!positional->path && !utf8::is_valid(arg))
      return error_outcome("invalid UTF-8 was detected in one or more arguments", &c, full_name);
    m.values[positional->id].push_back(arg);
  }

  // Reached only when no subcommand word appeared. A bare command prints help to standard error
  // with status 2; one with only options, such as "pruv tags --", gets the missing-subcommand
  // error.
  if (!c.subs.empty() && c.subcommand_required) {
    if (nothing_follows) return help_outcome(c, full_name, false, 2);
    return error_outcome("'" + full_name + "' requires a subcommand but one was not provided", &c, full_name);
  }
  // All missing required arguments are reported together, in grammar order.
  std::vector<std::string> missing;
  for (const Arg& a : c.args)
    if (a.required && !m.values.count(a.id)) missing.push_back(arg_display(a));
  if (!missing.empty()) {
    std::string msg = "the following required arguments were not provided:";
    for (const auto& s : missing) msg += "\n  " + s;
    return error_outcome(msg, &c, full_name);
  }
  return std::nullopt;
}

// Uses the final path component for usage lines, so "/usr/bin/pruv" gives "pruv". An empty
// argv[0], or a path whose file name is empty, falls back to kProgramName.
std::string bin_name_of(const std::string& argv0) {
  if (argv0.empty()) return std::string(kProgramName);
  std::filesystem::path p(argv0);
  std::string n = p.filename().string();
  return n.empty() ? std::string(kProgramName) : shown(n);
}

// ---- Conversion to the record ---------------------------------------------------

struct Reader {
  const Matches& m;
  bool flag(std::string_view id) const { return m.flags.count(id) > 0; }
  // Returns only the first value; parse rejects repeats of a Value option, so there is at most
  // one.
  std::optional<std::string> value(std::string_view id) const {
    auto it = m.values.find(id);
    if (it == m.values.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
  }
  std::string value_or(std::string_view id, std::string_view def) const {
    auto v = value(id);
    return v ? *v : std::string(def);
  }
  // Returns a copy, or an empty list when the argument never appeared.
  std::vector<std::string> many(std::string_view id) const {
    auto it = m.values.find(id);
    return it == m.values.end() ? std::vector<std::string>{} : it->second;
  }
};

// Called only after parse_command succeeded. The top level requires a subcommand, so path[0] is
// set, and the defaults below repeat the grammar's displayed defaults.
CliCommand to_command(const Matches& m) {
  Reader r{m};
  const std::string_view top = m.path.empty() ? "" : m.path[0];
  const std::string_view sub = m.path.size() > 1 ? m.path[1] : "";
  if (top == "classify") {
    Classify c;
    for (const auto& p : r.many("paths")) c.paths.emplace_back(p);
    c.text = r.value("text");
    c.kind = r.value_or("kind", "auto");
    c.enrich_detail = r.value_or("enrich_detail", "standard");
    // Pointer-to-member table: each entry sets one Classify field from the matching flag id.
    static constexpr std::pair<std::string_view, bool Classify::*> kFlags[] = {
        {"stdin", &Classify::stdin_},
        {"offline", &Classify::offline},
        {"no_ml", &Classify::no_ml},
        {"no_ocr", &Classify::no_ocr},
        {"no_image_tags", &Classify::no_image_tags},
        {"enrich", &Classify::enrich},
        {"enrich_objects", &Classify::enrich_objects},
        {"gpu", &Classify::gpu},
        {"vectors", &Classify::vectors},
        {"compact", &Classify::compact},
    };
    for (const auto& [id, member] : kFlags) c.*member = r.flag(id);
    return c;
  }
  if (top == "embed") return Embed{r.value("query"), r.flag("serve"), r.flag("compact")};
  if (top == "models") {
    // Models requires a subcommand, so anything other than download or status here is path.
    if (sub == "download") return Models{Download{r.flag("enrich"), r.flag("gpu")}};
    if (sub == "status") return Models{ModelsStatus{}};
    return Models{ModelsPath{}};
  }
  if (top == "eval") {
    Eval e;
    e.manifest = r.value_or("manifest", "");
    if (auto v = r.value("report")) e.report = std::filesystem::path(*v);
    if (auto v = r.value("json")) e.json = std::filesystem::path(*v);
    if (auto v = r.value("limit")) {
      std::size_t n = 0;
      std::string why;
      // Limit was already validated during parsing; if this parse still fails, limit stays empty.
      if (parse_unsigned(*v, n, why)) e.limit = n;
    }
    e.offline = r.flag("offline");
    e.no_ml = r.flag("no_ml");
    return e;
  }
  if (top == "doctor") return Doctor{};
  if (top == "taxonomy") return TaxonomyCmd{};
  if (top == "rules") {
    Rules rules;
    // With neither init nor test, the command stays empty.
    if (sub == "init") rules.command = RulesInit{};
    if (sub == "test") rules.command = RulesTest{r.value_or("text", "")};
    return rules;
  }
  // Tags is the only top-level name left, and its only subcommand is vectors.
  return Tags{Vectors{r.flag("compact")}};
}

}  // namespace

ParseOutcome parse(std::span<const std::string> args) {
  const std::string bin = bin_name_of(args.empty() ? std::string() : args[0]);
  Matches m;
  // args[0] is the program path and is skipped; an empty span is parsed from index 0 with nothing
  // to read.
  const std::size_t start = args.empty() ? 0 : 1;
  if (auto early = parse_command(grammar(), bin, args, start, m)) return std::move(*early);
  // A completed parse is Kind::Command with status 0 and no text to print.
  ParseOutcome o = outcome(ParseOutcome::Kind::Command, 0, false, "");
  o.cli.command = to_command(m);
  return o;
}

// Walks path through find_sub and stops at the first unknown name, rendering the help of the
// deepest command found.
std::string help_text(std::span<const std::string_view> path, std::string_view bin_name) {
  const Command* c = &grammar();
  std::string name(bin_name);
  for (std::string_view p : path) {
    const Command* s = find_sub(*c, p);
    if (!s) break;
    c = s;
    name += " " + std::string(s->name);
  }
  return render_help(*c, name);
}

}  // namespace pruv::cli
