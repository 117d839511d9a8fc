/*
 * Turns one command line into a process exit status: the arguments are parsed, a CommandContext is
 * built from the global flags, and the parsed subcommand is dispatched through std::visit to its
 * handler. A parse that is not Ok is written out as the parser asks, to standard output or
 * standard error, and no handler runs. After a handler, standard output is checked once with
 * finish_stdout, so a write that was lost fails the command. Every failure is reported through
 * error_report in the context's output mode, and its exit code becomes the process status.
 */
#include "main/run.h"

#include <nlohmann/json.hpp>
#include <variant>

#include "cli/completions.h"
#include "cli/parser.h"
#include "main/handlers.h"
#include "output/print.h"
#include "platform/platform.h"

namespace ombry {

std::string error_report(const Error& error, OutputMode mode) {
  if (is_json_mode(mode)) {
    nlohmann::ordered_json inner;
    inner["code"] = error.exit_code();
    inner["message"] = error.alternate();
    nlohmann::ordered_json o;
    o["error"] = std::move(inner);
    // Indent -1 gives the single-line form; the replace handler puts replacement characters in
    // place of invalid UTF-8 in the message, so writing the report cannot throw. ordered_json
    // keeps "code" before "message".
    return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  }
  // Goes through message_line, so control characters in the message are shown as escapes and do
  // not reach the terminal.
  return message_line("error: ", error.alternate());
}

namespace {

// The handler of each subcommand, in declaration order; a subcommand without
// one does not compile.
struct Dispatch {
  // A reference: a Dispatch lives only for the std::visit call in run_main, while the context it
  // refers to is alive.
  const CommandContext& ctx;

  Result<> operator()(const cmd::Status&) const { return cmd_status(ctx); }
  Result<> operator()(const cmd::Where&) const { return cmd_where(ctx); }
  Result<> operator()(const cmd::Skill& c) const { return cmd_skill(c.args, ctx); }
  Result<> operator()(const cmd::Search& c) const { return cmd_search(c.args, ctx); }
  Result<> operator()(const cmd::Get& c) const { return cmd_get(c.args, ctx); }
  Result<> operator()(const cmd::List& c) const { return cmd_list(c.args, ctx); }
  Result<> operator()(const cmd::Export& c) const { return cmd_export(c.args, ctx); }
  Result<> operator()(const cmd::Tags&) const { return cmd_tags(ctx); }
  Result<> operator()(const cmd::Add& c) const { return cmd_add(c.args, ctx); }
  Result<> operator()(const cmd::Tag& c) const { return cmd_tag(c.args, ctx); }
  Result<> operator()(const cmd::Edit& c) const { return cmd_edit(c.args, ctx); }
  // Promote and unpromote share one handler; the last argument says which of the two it is.
  Result<> operator()(const cmd::Promote& c) const { return cmd_promote(c.args, ctx, true); }
  Result<> operator()(const cmd::Unpromote& c) const { return cmd_promote(c.args, ctx, false); }
  Result<> operator()(const cmd::Copy& c) const { return cmd_copy(c.args, ctx); }
  Result<> operator()(const cmd::Import& c) const { return cmd_import(c.args, ctx); }
  Result<> operator()(const cmd::Rm& c) const { return cmd_rm(c.args, ctx); }
  Result<> operator()(const cmd::TagRm& c) const { return cmd_tag_rm(c.args, ctx); }
  Result<> operator()(const cmd::Purge& c) const { return cmd_purge(c.args, ctx); }
  // Built afresh; global options play no part.
  Result<> operator()(const cmd::Completions& c) const {
    // The script goes straight to standard output; run_main's finish_stdout still checks that it
    // was written.
    return platform::write_stdout(cli::completion_script(cli::build_command(), c.args.shell));
  }
};

}  // namespace

int run_main(const std::vector<std::string>& args) {
  // Comes first so that a closed pipe shows up as a failed write that is reported, instead of
  // ending the process.
  platform::ignore_sigpipe();
  // Comes before anything opens a file, so that no file can land on a closed standard descriptor
  // and receive the program's output.
  platform::reserve_standard_streams();
  cli::ParseResult parsed = cli::parse_args(args);
  if (parsed.outcome != cli::ParseOutcome::Ok) {
    if (!parsed.to_stdout) {
      (void)platform::write_stderr(parsed.text);
      // Nothing went to standard output on this path, so finish_stdout is not needed.
      return parsed.exit_status;
    }
    (void)platform::write_stdout(parsed.text);
    // A failed flush replaces the parser's status with the write error's exit code. The report is
    // in Human mode because this parse yields no global flags to choose a mode from.
    if (auto written = platform::finish_stdout(); !written) {
      (void)platform::write_stderr(error_report(written.error(), OutputMode::Human));
      return written.error().exit_code();
    }
    return parsed.exit_status;
  }
  const GlobalArgs& g = parsed.cli.global;
  // Flag precedence comes from output_mode_from_flags: for example, --json together with --quiet
  // gives Quiet.
  CommandContext ctx{g.dry_run, g.yes, output_mode_from_flags(g.json, g.ndjson, g.quiet), g.verbose};
  Result<> outcome = std::visit(Dispatch{ctx}, parsed.cli.command);
  // Every command's output is checked here once: a result that could not be
  // written is a failure, whichever printer lost it.
  if (outcome) outcome = platform::finish_stdout();
  if (outcome) return 0;
  (void)platform::write_stderr(error_report(outcome.error(), ctx.mode));
  return outcome.error().exit_code();
}

}  // namespace ombry
