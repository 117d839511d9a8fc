/*
 * Generates shell completion scripts for bash, zsh, fish, PowerShell and Elvish from a command
 * definition tree. options_of flattens a level's options, and positionals_of yields a subcommand's
 * positional arguments and their choice lists. Bash, zsh and fish build their text level by level
 * into raw-string templates through fill. PowerShell and Elvish share candidate_table, whose keys
 * are the words typed so far joined with ";", and render it through candidate_cases with a line
 * function for each shell. The quoting helpers turn values into the single-quoted literals each
 * shell expects.
 */
#include "cli/completions.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "util/utf8.h"

namespace ombry::cli {

namespace {

using utf8::join;

// Every option of a level: its own args, then the globals, then help (and
// version at the top).
struct Opt {
  std::string long_name;
  char short_name = 0;
  std::string help;
  // Only ArgKind::Option takes a value.
  bool takes_value = false;
  // Count arguments (such as a -v given several times) and multiple-valued arguments may repeat.
  bool repeatable = false;
  std::vector<std::string> choices;
};

// Order is kept: the subcommand's own options come before the top-level ones.
std::vector<Opt> options_of(const CommandDef& top, const CommandDef* sub) {
  std::vector<Opt> out;
  auto add = [&](const ArgDef& a) {
    // Positionals are not options; positionals_of reports them separately.
    if (a.kind == ArgKind::Positional) return;
    out.push_back(Opt{a.long_name, a.short_name, a.help, a.kind == ArgKind::Option,
                      a.multiple || a.kind == ArgKind::Count, a.choices});
  };
  if (sub)
    for (const auto& a : sub->args) add(a);
  for (const auto& a : top.args) add(a);
  // Help is offered at every level, version only at the top (sub is null).
  out.push_back(Opt{"help", 'h', "Print help", false, false, {}});
  if (!sub) out.push_back(Opt{"version", 'V', "Print version", false, false, {}});
  return out;
}

std::vector<const ArgDef*> positionals_of(const CommandDef& sub) {
  std::vector<const ArgDef*> out;
  for (const auto& a : sub.args)
    if (a.kind == ArgKind::Positional) out.push_back(&a);
  return out;
}

// Searching resumes after the inserted text, so a replacement that contains the searched text, as
// "'" to "'\\''" does, is not matched again.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

// Single-quoted literals.
std::string sh_quote(const std::string& s) { return "'" + replace_all(s, "'", "'\\''") + "'"; }
std::string fish_quote(const std::string& s) {
  // Backslashes are doubled first, so the backslashes added before quotes are not doubled too: a'b
  // becomes 'a\'b'.
  return "'" + replace_all(replace_all(s, "\\", "\\\\"), "'", "\\'") + "'";
}
// PowerShell and Elvish: a quote inside is doubled.
std::string doubled_quote(const std::string& s) { return "'" + replace_all(s, "'", "''") + "'"; }

// The completions of the shells that look candidates up by the words typed
// so far (PowerShell, Elvish): one list per position, keyed by the program
// name and the subcommand joined with ";" ("ombry", "ombry;add", ...,
// "ombry;help").
struct Candidate {
  // The option with its dashes, a subcommand name, or a choice.
  std::string text;    // what is inserted
  std::string listed;  // what a list shows (an option without its dashes)
  // Selects the completion type that PowerShell shows.
  bool option = false;
  std::string help;
};
using CandidateTable = std::vector<std::pair<std::string, std::vector<Candidate>>>;

// The first entry holds top-level options, subcommands and help. Then each subcommand has an entry
// with its options and positional choices. The last entry, "name;help", holds the subcommand
// names.
CandidateTable candidate_table(const CommandDef& top) {
  auto options = [&](const CommandDef* sub) {
    std::vector<Candidate> out;
    for (const auto& o : options_of(top, sub)) {
      // A short option is inserted as "-x" and listed as "x".
      if (o.short_name) out.push_back({std::string("-") + o.short_name, std::string(1, o.short_name), true, o.help});
      out.push_back({"--" + o.long_name, o.long_name, true, o.help});
    }
    return out;
  };
  auto subcommands = [&] {
    std::vector<Candidate> out;
    for (const auto& sub : top.subcommands) out.push_back({sub.name, sub.name, false, sub.about});
    return out;
  };
  CandidateTable table;
  std::vector<Candidate> first = options(nullptr);
  for (auto& c : subcommands()) first.push_back(std::move(c));
  first.push_back({"help", "help", false, kHelpAbout});
  table.emplace_back(top.name, std::move(first));
  for (const auto& sub : top.subcommands) {
    std::vector<Candidate> list = options(&sub);
    for (const ArgDef* p : positionals_of(sub))
      for (const auto& ch : p->choices) list.push_back({ch, ch, false, ch});
    table.emplace_back(top.name + ";" + sub.name, std::move(list));
  }
  table.emplace_back(top.name + ";help", subcommands());
  return table;
}

// A script template with every "{{key}}" replaced by its value, in one pass
// (a value is never searched for keys itself).
using Fills = std::initializer_list<std::pair<std::string_view, std::string>>;

// A key with no value is copied unchanged, as is a "{{" with no closing "}}": fill("a{{k}}b",
// {{"x","1"}}) returns "a{{k}}b".
std::string fill(std::string_view text, Fills values) {
  std::string out;
  for (;;) {
    size_t open = text.find("{{");
    // The close is searched after the "{{", so "{{}}" reads as an empty key.
    size_t close = open == std::string_view::npos ? open : text.find("}}", open + 2);
    if (close == std::string_view::npos) return out.append(text);
    out.append(text.substr(0, open));
    std::string_view key = text.substr(open + 2, close - open - 2);
    // The first pair whose key matches wins.
    const auto* v = std::find_if(values.begin(), values.end(), [&](const auto& kv) { return kv.first == key; });
    out.append(v != values.end() ? std::string_view(v->second) : text.substr(open, close + 2 - open));
    // Scanning continues after the "}}", never inside the value just written.
    text.remove_prefix(close + 2);
  }
}

// The candidate table as the cases of a script's switch: each key in its
// case template, with one line per candidate.
std::string candidate_cases(const CommandDef& top, std::string_view case_template,
                            std::string (*line_of)(const Candidate&)) {
  std::string out;
  for (const auto& [key, list] : candidate_table(top)) {
    std::string lines;
    for (const auto& c : list) lines += line_of(c);
    // Keys are single-quoted with doubled inner quotes, as both PowerShell and Elvish read them.
    out += fill(case_template, {{"key", doubled_quote(key)}, {"candidates", lines}});
  }
  return out;
}

// ---------------------------------------------------------------------- bash

constexpr std::string_view kBashScript = R"sh({{fn}}() {
    local i cur prev cmd opts
    COMPREPLY=()
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev=""
    if [[ ${COMP_CWORD} -gt 0 ]]; then
        prev="${COMP_WORDS[COMP_CWORD-1]}"
    fi
    cmd=""
    for ((i = 1; i < COMP_CWORD; i++)); do
        case "${COMP_WORDS[i]}" in
            {{names}})
                cmd="${COMP_WORDS[i]}"
                break
                ;;
        esac
    done

    case "${cmd}" in
{{levels}}        help)
            opts={{help_words}}
            ;;
    esac
    COMPREPLY=($(compgen -W "${opts}" -- "${cur}"))
    return 0
}

if [[ "${BASH_VERSINFO[0]}" -eq 4 && "${BASH_VERSINFO[1]}" -ge 4 || "${BASH_VERSINFO[0]}" -gt 4 ]]; then
    complete -F {{fn}} -o nosort -o bashdefault -o default {{name}}
else
    complete -F {{fn}} -o bashdefault -o default {{name}}
fi
)sh";

// The words and option values of one level: the top level (no subcommand
// yet) or one subcommand.
constexpr std::string_view kBashLevel = R"sh(        {{pattern}})
            opts={{words}}
            case "${prev}" in
{{value_cases}}            esac
            ;;
)sh";

// When the previous word is an option that takes a value, only its values are completed and the
// function returns early.
constexpr std::string_view kBashValueCase = R"sh(                --{{option}})
                    COMPREPLY=($(compgen {{words}} -- "${cur}"))
                    return 0
                    ;;
)sh";

std::string bash_script(const CommandDef& top) {
  std::vector<std::string> names;
  for (const auto& s : top.subcommands) names.push_back(s.name);
  // "help" is matched as a subcommand after the real ones.
  names.push_back("help");

  auto words_of = [&](const CommandDef* sub) {
    std::vector<std::string> w;
    for (const auto& o : options_of(top, sub)) {
      if (o.short_name) w.push_back(std::string("-") + o.short_name);
      w.push_back("--" + o.long_name);
    }
    if (!sub) {
      for (const auto& n : names) w.push_back(n);
    } else {
      for (const ArgDef* p : positionals_of(*sub))
        for (const auto& c : p->choices) w.push_back(c);
    }
    return join(w, " ");
  };
  auto value_cases = [&](const CommandDef* sub) {
    std::string out;
    for (const auto& o : options_of(top, sub)) {
      if (!o.takes_value) continue;
      // Without choices, -f completes file names; otherwise -W offers the choices.
      std::string words = o.choices.empty() ? "-f" : "-W " + sh_quote(join(o.choices, " "));
      out += fill(kBashValueCase, {{"option", o.long_name}, {"words", words}});
    }
    return out;
  };
  auto level = [&](const std::string& pattern, const CommandDef* sub) {
    return fill(kBashLevel,
                {{"pattern", pattern}, {"words", sh_quote(words_of(sub))}, {"value_cases", value_cases(sub)}});
  };

  // The pattern "" matches when no subcommand has been seen yet.
  std::string levels = level("\"\"", nullptr);
  for (const auto& sub : top.subcommands) levels += level(sub.name, &sub);
  // Dashes are not kept in the function name: "my-tool" gives "_my_tool".
  return fill(kBashScript, {{"fn", "_" + replace_all(top.name, "-", "_")},
                            {"name", top.name},
                            {"names", join(names, "|")},
                            {"levels", levels},
                            {"help_words", sh_quote(join(names, " "))}});
}

// ----------------------------------------------------------------------- zsh

std::string zsh_escape_help(const std::string& h) {
  // Backslashes go first, or the backslashes added before brackets and colons would be doubled.
  std::string out = replace_all(h, "\\", "\\\\");
  out = replace_all(out, "[", "\\[");
  out = replace_all(out, "]", "\\]");
  out = replace_all(out, ":", "\\:");
  return out;
}

std::string zsh_option_arguments(const CommandDef& top, const CommandDef* sub, const std::string& ind) {
  std::string s;
  for (const auto& o : options_of(top, sub)) {
    std::string help = zsh_escape_help(o.help);
    std::string value;
    if (o.takes_value) {
      std::string action = o.choices.empty() ? "_default" : "(" + join(o.choices, " ") + ")";
      value = ":" + o.long_name + ":" + action;
    }
    // "=" lets zsh accept the value either after "=" in the same word or as the next word.
    std::string eq = o.takes_value ? "=" : "";
    std::string rep = o.repeatable ? "*" : "";
    if (o.short_name) {
      // Listing both forms, as in "(-q --quiet)", stops zsh offering one once the other is used;
      // repeatable options get no such list and a leading "*".
      std::string excl = o.repeatable ? "" : "(-" + std::string(1, o.short_name) + " --" + o.long_name + ")";
      s += ind + sh_quote(excl + rep + "-" + std::string(1, o.short_name) + "[" + help + "]" + value) + " \\\n";
      s += ind + sh_quote(excl + rep + "--" + o.long_name + eq + "[" + help + "]" + value) + " \\\n";
    } else {
      s += ind + sh_quote(rep + "--" + o.long_name + eq + "[" + help + "]" + value) + " \\\n";
    }
  }
  return s;
}

constexpr std::string_view kZshScript = R"sh(#compdef {{name}}

autoload -U is-at-least

{{fn}}() {
    typeset -A opt_args
    typeset -a _arguments_options
    local ret=1

    if is-at-least 5.2; then
        _arguments_options=(-s -S -C)
    else
        _arguments_options=(-s -C)
    fi

    local context curcontext="$curcontext" state line
    _arguments "${_arguments_options[@]}" \
{{top_arguments}}        ':: :{{fn}}_commands' \
        '*::: :->{{name}}' \
        && ret=0
    case $state in
    ({{name}})
        words=($line[1] "${words[@]}")
        (( CURRENT += 1 ))
        curcontext="${curcontext%:*:*}:{{name}}-command-$line[1]:"
        case $line[1] in
{{subcommands}}            (help)
                _arguments "${_arguments_options[@]}" \
                    ':: :{{fn}}_commands' \
                    && ret=0
                ;;
        esac
        ;;
    esac
    return ret
}

(( $+functions[{{fn}}_commands] )) ||
{{fn}}_commands() {
    local commands; commands=(
{{commands}}    )
    _describe -t commands '{{name}} commands' commands "$@"
}

if [ "$funcstack[1]" = "{{fn}}" ]; then
    {{fn}} "$@"
else
    compdef {{fn}} {{name}}
fi
)sh";

constexpr std::string_view kZshSubcommand = R"sh(            ({{sub}})
                _arguments "${_arguments_options[@]}" \
{{arguments}}                    && ret=0
                ;;
)sh";

std::string zsh_script(const CommandDef& top) {
  std::string subcommands;
  for (const auto& sub : top.subcommands) {
    std::string arguments = zsh_option_arguments(top, &sub, "                    ");
    for (const ArgDef* p : positionals_of(sub)) {
      std::string action = p->choices.empty() ? "_default" : "(" + join(p->choices, " ") + ")";
      std::string help = zsh_escape_help(p->help.empty() ? p->id : p->help);
      // "*" lets a positional repeat, and ":" or "::" marks it required or optional. A required
      // "uid" with help "Item" and no choices gives ':uid -- Item:_default'.
      std::string argument =
          (p->multiple ? "*" : "") + std::string(p->required ? ":" : "::") + p->id + " -- " + help + ":" + action;
      arguments += "                    " + sh_quote(argument) + " \\\n";
    }
    subcommands += fill(kZshSubcommand, {{"sub", sub.name}, {"arguments", arguments}});
  }
  std::string commands;
  for (const auto& sub : top.subcommands)
    commands += "        " + sh_quote(sub.name + ":" + replace_all(sub.about, ":", "\\:")) + "\n";
  commands += "        " + sh_quote(std::string("help:") + kHelpAbout) + "\n";
  return fill(kZshScript, {{"fn", "_" + replace_all(top.name, "-", "_")},
                           {"name", top.name},
                           {"top_arguments", zsh_option_arguments(top, nullptr, "        ")},
                           {"subcommands", subcommands},
                           {"commands", commands}});
}

// ---------------------------------------------------------------------- fish

std::string fish_script(const CommandDef& top) {
  std::vector<std::string> names;
  for (const auto& s : top.subcommands) names.push_back(s.name);
  names.push_back("help");
  const std::string c = "complete -c " + top.name;
  std::string s;
  auto opt_line = [&](const std::string& cond, const Opt& o) {
    std::string line = c;
    if (!cond.empty()) line += " -n " + fish_quote(cond);
    if (o.short_name) line += " -s " + std::string(1, o.short_name);
    line += " -l " + o.long_name;
    if (o.takes_value) {
      line += " -r";
      // -r requires a value; -f with -a turns off file completion so only the choices are offered.
      if (!o.choices.empty()) line += " -f -a " + fish_quote(join(o.choices, " "));
    }
    line += " -d " + fish_quote(o.help);
    return line + "\n";
  };
  // True while no subcommand has been typed yet.
  const std::string top_cond = "__fish_use_subcommand";
  for (const auto& o : options_of(top, nullptr)) s += opt_line(top_cond, o);
  for (const auto& sub : top.subcommands)
    s += c + " -n " + fish_quote(top_cond) + " -f -a " + fish_quote(sub.name) + " -d " + fish_quote(sub.about) + "\n";
  s += c + " -n " + fish_quote(top_cond) + " -f -a help -d " + fish_quote(kHelpAbout) + "\n";
  for (const auto& sub : top.subcommands) {
    std::string cond = "__fish_seen_subcommand_from " + sub.name;
    for (const auto& o : options_of(top, &sub)) s += opt_line(cond, o);
    for (const ArgDef* p : positionals_of(sub))
      if (!p->choices.empty())
        s += c + " -n " + fish_quote(cond) + " -f -a " + fish_quote(join(p->choices, " ")) + "\n";
  }
  // "help" is dropped from the list, so the condition holds after "help" but before any subcommand
  // name, and a name is offered only once.
  std::string help_cond = "__fish_seen_subcommand_from help; and not __fish_seen_subcommand_from " +
                          join(std::vector<std::string>(names.begin(), names.end() - 1), " ");
  for (const auto& sub : top.subcommands)
    s += c + " -n " + fish_quote(help_cond) + " -f -a " + fish_quote(sub.name) + " -d " + fish_quote(sub.about) + "\n";
  return s;
}

// ---------------------------------------------------------------- powershell

constexpr std::string_view kPowershellScript = R"ps(using namespace System.Management.Automation
using namespace System.Management.Automation.Language

Register-ArgumentCompleter -Native -CommandName {{name}} -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    $commandElements = $commandAst.CommandElements
    $command = @(
        {{name}}
        for ($i = 1; $i -lt $commandElements.Count; $i++) {
            $element = $commandElements[$i]
            if ($element -isnot [StringConstantExpressionAst] -or
                $element.StringConstantType -ne [StringConstantType]::BareWord -or
                $element.Value.StartsWith('-') -or
                $element.Value -eq $wordToComplete) {
                break
            }
            $element.Value
        }) -join ';'

    $completions = @(switch ($command) {
{{cases}}    })

    $completions.Where{ $_.CompletionText -like "$wordToComplete*" } |
        Sort-Object -Property ListItemText
}
)ps";

constexpr std::string_view kPowershellCase = R"ps(        {{key}} {
{{candidates}}            break
        }
)ps";

std::string powershell_candidate(const Candidate& c) {
  // Options are typed as ParameterName, other candidates as ParameterValue.
  return "            [CompletionResult]::new(" + doubled_quote(c.text) + ", " + doubled_quote(c.listed) +
         ", [CompletionResultType]::" + (c.option ? "ParameterName" : "ParameterValue") + ", " + doubled_quote(c.help) +
         ")\n";
}

std::string powershell_script(const CommandDef& top) {
  return fill(kPowershellScript, {{"name", doubled_quote(top.name)},
                                  {"cases", candidate_cases(top, kPowershellCase, powershell_candidate)}});
}

// -------------------------------------------------------------------- elvish

constexpr std::string_view kElvishScript = R"elv(use builtin;
use str;

set edit:completion:arg-completer[{{name}}] = {|@words|
    fn spaces {|n|
        builtin:repeat $n ' ' | str:join ''
    }
    fn cand {|text desc|
        edit:complex-candidate $text &display=$text' '(spaces (- 14 (wcswidth $text)))$desc
    }
    var command = {{quoted_name}}
    for word $words[1..-1] {
        if (str:has-prefix $word '-') {
            break
        }
        set command = $command';'$word
    }
    var completions = [
{{cases}}    ]
    if (has-key $completions $command) {
        $completions[$command]
    }
}
)elv";

constexpr std::string_view kElvishCase = R"elv(        &{{key}}= {
{{candidates}}        }
)elv";

std::string elvish_candidate(const Candidate& c) {
  // Only the inserted text and the help are used; the listed form is not.
  return "            cand " + doubled_quote(c.text) + " " + doubled_quote(c.help) + "\n";
}

std::string elvish_script(const CommandDef& top) {
  // The bare name keys the completer; the quoted name starts the lookup key that the script
  // builds.
  return fill(kElvishScript, {{"name", top.name},
                              {"quoted_name", doubled_quote(top.name)},
                              {"cases", candidate_cases(top, kElvishCase, elvish_candidate)}});
}

}  // namespace

std::string completion_script(const CommandDef& top, ShellKind shell) {
  switch (shell) {
    case ShellKind::Bash:
      return bash_script(top);
    case ShellKind::Elvish:
      return elvish_script(top);
    case ShellKind::Fish:
      return fish_script(top);
    case ShellKind::Powershell:
      return powershell_script(top);
    case ShellKind::Zsh:
      return zsh_script(top);
  }
  // Reached only for a value outside the enumerators, and gives an empty script.
  return {};
}

}  // namespace ombry::cli
