#include "cli/completions.h"

#include <utility>
#include <vector>

#include "util/utf8.h"

namespace ombry::cli {

namespace {

using utf8::join;

constexpr const char* kHelpAbout = "Print this message or the help of the given subcommand(s)";

// Every option of a level: its own args, then the globals, then help (and
// version at the top).
struct Opt {
  std::string long_name;
  char short_name = 0;
  std::string help;
  bool takes_value = false;
  bool repeatable = false;
  std::vector<std::string> choices;
};

std::vector<Opt> options_of(const CommandDef& top, const CommandDef* sub) {
  std::vector<Opt> out;
  auto add = [&](const ArgDef& a) {
    if (a.kind == ArgKind::Positional) return;
    out.push_back(Opt{a.long_name, a.short_name, a.help, a.kind == ArgKind::Option,
                      a.multiple || a.kind == ArgKind::Count, a.choices});
  };
  if (sub)
    for (const auto& a : sub->args) add(a);
  for (const auto& a : top.args) add(a);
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
  return "'" + replace_all(replace_all(s, "\\", "\\\\"), "'", "\\'") + "'";
}
// PowerShell and Elvish: a quote inside is doubled.
std::string doubled_quote(const std::string& s) { return "'" + replace_all(s, "'", "''") + "'"; }

// The completions of the shells that look candidates up by the words typed
// so far (PowerShell, Elvish): one list per position, keyed by the program
// name and the subcommand joined with ";" ("ombry", "ombry;add", ...,
// "ombry;help").
struct Candidate {
  std::string text;    // what is inserted
  std::string listed;  // what a list shows (an option without its dashes)
  bool option = false;
  std::string help;
};
using CandidateTable = std::vector<std::pair<std::string, std::vector<Candidate>>>;

CandidateTable candidate_table(const CommandDef& top) {
  auto options = [&](const CommandDef* sub) {
    std::vector<Candidate> out;
    for (const auto& o : options_of(top, sub)) {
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

// ---------------------------------------------------------------------- bash

std::string bash_script(const CommandDef& top) {
  const std::string fn = "_" + replace_all(top.name, "-", "_");
  std::vector<std::string> names;
  for (const auto& s : top.subcommands) names.push_back(s.name);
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
      out += "                --" + o.long_name + ")\n";
      if (o.choices.empty())
        out += "                    COMPREPLY=($(compgen -f -- \"${cur}\"))\n";
      else
        out += "                    COMPREPLY=($(compgen -W " + sh_quote(join(o.choices, " ")) + " -- \"${cur}\"))\n";
      out += "                    return 0\n                    ;;\n";
    }
    return out;
  };

  std::string s;
  s += fn + "() {\n";
  s += "    local i cur prev cmd opts\n";
  s += "    COMPREPLY=()\n";
  s += "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n";
  s += "    prev=\"\"\n";
  s += "    if [[ ${COMP_CWORD} -gt 0 ]]; then\n";
  s += "        prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n";
  s += "    fi\n";
  s += "    cmd=\"\"\n";
  s += "    for ((i = 1; i < COMP_CWORD; i++)); do\n";
  s += "        case \"${COMP_WORDS[i]}\" in\n";
  s += "            " + join(names, "|") + ")\n";
  s += "                cmd=\"${COMP_WORDS[i]}\"\n";
  s += "                break\n";
  s += "                ;;\n";
  s += "        esac\n";
  s += "    done\n\n";
  s += "    case \"${cmd}\" in\n";
  s += "        \"\")\n";
  s += "            opts=" + sh_quote(words_of(nullptr)) + "\n";
  s += "            case \"${prev}\" in\n" + value_cases(nullptr) + "            esac\n";
  s += "            ;;\n";
  for (const auto& sub : top.subcommands) {
    s += "        " + sub.name + ")\n";
    s += "            opts=" + sh_quote(words_of(&sub)) + "\n";
    s += "            case \"${prev}\" in\n" + value_cases(&sub) + "            esac\n";
    s += "            ;;\n";
  }
  s += "        help)\n";
  s += "            opts=" + sh_quote(join(names, " ")) + "\n";
  s += "            ;;\n";
  s += "    esac\n";
  s += "    COMPREPLY=($(compgen -W \"${opts}\" -- \"${cur}\"))\n";
  s += "    return 0\n";
  s += "}\n\n";
  s += "if [[ \"${BASH_VERSINFO[0]}\" -eq 4 && \"${BASH_VERSINFO[1]}\" -ge 4 || \"${BASH_VERSINFO[0]}\" -gt 4 ]]; "
       "then\n";
  s += "    complete -F " + fn + " -o nosort -o bashdefault -o default " + top.name + "\n";
  s += "else\n";
  s += "    complete -F " + fn + " -o bashdefault -o default " + top.name + "\n";
  s += "fi\n";
  return s;
}

// ----------------------------------------------------------------------- zsh

std::string zsh_escape_help(const std::string& h) {
  std::string out = replace_all(h, "\\", "\\\\");
  out = replace_all(out, "[", "\\[");
  out = replace_all(out, "]", "\\]");
  out = replace_all(out, ":", "\\:");
  return out;
}

std::string zsh_option_specs(const CommandDef& top, const CommandDef* sub, const std::string& ind) {
  std::string s;
  for (const auto& o : options_of(top, sub)) {
    std::string help = zsh_escape_help(o.help);
    std::string value;
    if (o.takes_value) {
      std::string action = o.choices.empty() ? "_default" : "(" + join(o.choices, " ") + ")";
      value = ":" + o.long_name + ":" + action;
    }
    std::string eq = o.takes_value ? "=" : "";
    std::string rep = o.repeatable ? "*" : "";
    if (o.short_name) {
      std::string excl = o.repeatable ? "" : "(-" + std::string(1, o.short_name) + " --" + o.long_name + ")";
      s += ind + sh_quote(excl + rep + "-" + std::string(1, o.short_name) + "[" + help + "]" + value) + " \\\n";
      s += ind + sh_quote(excl + rep + "--" + o.long_name + eq + "[" + help + "]" + value) + " \\\n";
    } else {
      s += ind + sh_quote(rep + "--" + o.long_name + eq + "[" + help + "]" + value) + " \\\n";
    }
  }
  return s;
}

std::string zsh_script(const CommandDef& top) {
  const std::string fn = "_" + replace_all(top.name, "-", "_");
  std::string s = "#compdef " + top.name + "\n\n";
  s += "autoload -U is-at-least\n\n";
  s += fn + "() {\n";
  s += "    typeset -A opt_args\n";
  s += "    typeset -a _arguments_options\n";
  s += "    local ret=1\n\n";
  s += "    if is-at-least 5.2; then\n";
  s += "        _arguments_options=(-s -S -C)\n";
  s += "    else\n";
  s += "        _arguments_options=(-s -C)\n";
  s += "    fi\n\n";
  s += "    local context curcontext=\"$curcontext\" state line\n";
  s += "    _arguments \"${_arguments_options[@]}\" \\\n";
  s += zsh_option_specs(top, nullptr, "        ");
  s += "        ':: :" + fn + "_commands' \\\n";
  s += "        '*::: :->" + top.name + "' \\\n";
  s += "        && ret=0\n";
  s += "    case $state in\n";
  s += "    (" + top.name + ")\n";
  s += "        words=($line[1] \"${words[@]}\")\n";
  s += "        (( CURRENT += 1 ))\n";
  s += "        curcontext=\"${curcontext%:*:*}:" + top.name + "-command-$line[1]:\"\n";
  s += "        case $line[1] in\n";
  for (const auto& sub : top.subcommands) {
    s += "            (" + sub.name + ")\n";
    s += "                _arguments \"${_arguments_options[@]}\" \\\n";
    s += zsh_option_specs(top, &sub, "                    ");
    for (const ArgDef* p : positionals_of(sub)) {
      std::string action = p->choices.empty() ? "_default" : "(" + join(p->choices, " ") + ")";
      std::string help = zsh_escape_help(p->help.empty() ? p->id : p->help);
      std::string spec =
          (p->multiple ? "*" : "") + std::string(p->required ? ":" : "::") + p->id + " -- " + help + ":" + action;
      s += "                    " + sh_quote(spec) + " \\\n";
    }
    s += "                    && ret=0\n";
    s += "                ;;\n";
  }
  s += "            (help)\n";
  s += "                _arguments \"${_arguments_options[@]}\" \\\n";
  s += "                    ':: :" + fn + "_commands' \\\n";
  s += "                    && ret=0\n";
  s += "                ;;\n";
  s += "        esac\n";
  s += "        ;;\n";
  s += "    esac\n";
  s += "    return ret\n";
  s += "}\n\n";
  s += "(( $+functions[" + fn + "_commands] )) ||\n";
  s += fn + "_commands() {\n";
  s += "    local commands; commands=(\n";
  for (const auto& sub : top.subcommands)
    s += "        " + sh_quote(sub.name + ":" + replace_all(sub.about, ":", "\\:")) + "\n";
  s += "        " + sh_quote(std::string("help:") + kHelpAbout) + "\n";
  s += "    )\n";
  s += "    _describe -t commands '" + top.name + " commands' commands \"$@\"\n";
  s += "}\n\n";
  s += "if [ \"$funcstack[1]\" = \"" + fn + "\" ]; then\n";
  s += "    " + fn + " \"$@\"\n";
  s += "else\n";
  s += "    compdef " + fn + " " + top.name + "\n";
  s += "fi\n";
  return s;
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
      if (!o.choices.empty()) line += " -f -a " + fish_quote(join(o.choices, " "));
    }
    line += " -d " + fish_quote(o.help);
    return line + "\n";
  };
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
  std::string help_cond = "__fish_seen_subcommand_from help; and not __fish_seen_subcommand_from " +
                          join(std::vector<std::string>(names.begin(), names.end() - 1), " ");
  for (const auto& sub : top.subcommands)
    s += c + " -n " + fish_quote(help_cond) + " -f -a " + fish_quote(sub.name) + " -d " + fish_quote(sub.about) + "\n";
  return s;
}

// ---------------------------------------------------------------- powershell

std::string powershell_script(const CommandDef& top) {
  std::string s;
  s += "using namespace System.Management.Automation\n";
  s += "using namespace System.Management.Automation.Language\n\n";
  s += "Register-ArgumentCompleter -Native -CommandName " + doubled_quote(top.name) + " -ScriptBlock {\n";
  s += "    param($wordToComplete, $commandAst, $cursorPosition)\n\n";
  s += "    $commandElements = $commandAst.CommandElements\n";
  s += "    $command = @(\n";
  s += "        " + doubled_quote(top.name) + "\n";
  s += "        for ($i = 1; $i -lt $commandElements.Count; $i++) {\n";
  s += "            $element = $commandElements[$i]\n";
  s += "            if ($element -isnot [StringConstantExpressionAst] -or\n";
  s += "                $element.StringConstantType -ne [StringConstantType]::BareWord -or\n";
  s += "                $element.Value.StartsWith('-') -or\n";
  s += "                $element.Value -eq $wordToComplete) {\n";
  s += "                break\n";
  s += "            }\n";
  s += "            $element.Value\n";
  s += "        }) -join ';'\n\n";
  s += "    $completions = @(switch ($command) {\n";
  for (const auto& [key, list] : candidate_table(top)) {
    s += "        " + doubled_quote(key) + " {\n";
    for (const auto& c : list)
      s += "            [CompletionResult]::new(" + doubled_quote(c.text) + ", " + doubled_quote(c.listed) +
           ", [CompletionResultType]::" + (c.option ? "ParameterName" : "ParameterValue") + ", " +
           doubled_quote(c.help) + ")\n";
    s += "            break\n";
    s += "        }\n";
  }
  s += "    })\n\n";
  s += "    $completions.Where{ $_.CompletionText -like \"$wordToComplete*\" } |\n";
  s += "        Sort-Object -Property ListItemText\n";
  s += "}\n";
  return s;
}

// -------------------------------------------------------------------- elvish

std::string elvish_script(const CommandDef& top) {
  std::string s;
  s += "use builtin;\n";
  s += "use str;\n\n";
  s += "set edit:completion:arg-completer[" + top.name + "] = {|@words|\n";
  s += "    fn spaces {|n|\n";
  s += "        builtin:repeat $n ' ' | str:join ''\n";
  s += "    }\n";
  s += "    fn cand {|text desc|\n";
  s += "        edit:complex-candidate $text &display=$text' '(spaces (- 14 (wcswidth $text)))$desc\n";
  s += "    }\n";
  s += "    var command = " + doubled_quote(top.name) + "\n";
  s += "    for word $words[1..-1] {\n";
  s += "        if (str:has-prefix $word '-') {\n";
  s += "            break\n";
  s += "        }\n";
  s += "        set command = $command';'$word\n";
  s += "    }\n";
  s += "    var completions = [\n";
  for (const auto& [key, list] : candidate_table(top)) {
    s += "        &" + doubled_quote(key) + "= {\n";
    for (const auto& c : list) s += "            cand " + doubled_quote(c.text) + " " + doubled_quote(c.help) + "\n";
    s += "        }\n";
  }
  s += "    ]\n";
  s += "    if (has-key $completions $command) {\n";
  s += "        $completions[$command]\n";
  s += "    }\n";
  s += "}\n";
  return s;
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
  return {};
}

}  // namespace ombry::cli
