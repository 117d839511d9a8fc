#include "main/run.h"

#include <nlohmann/json.hpp>
#include <type_traits>
#include <variant>

#include "cli/completions.h"
#include "cli/parser.h"
#include "main/handlers.h"
#include "platform/platform.h"

namespace ombry {

std::string error_report(const Error& error, OutputMode mode) {
  if (is_json_mode(mode)) {
    nlohmann::ordered_json inner;
    inner["code"] = error.exit_code();
    inner["message"] = error.alternate();
    nlohmann::ordered_json o;
    o["error"] = std::move(inner);
    return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  }
  return "error: " + error.alternate() + "\n";
}

namespace {

Result<> dispatch(const OmbryCommand& command, const CommandContext& ctx) {
  return std::visit(
      [&](const auto& c) -> Result<> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, cmd::Status>)
          return cmd_status(ctx);
        else if constexpr (std::is_same_v<T, cmd::Where>)
          return cmd_where(ctx);
        else if constexpr (std::is_same_v<T, cmd::Skill>)
          return cmd_skill(c.args, ctx);
        else if constexpr (std::is_same_v<T, cmd::Search>)
          return cmd_search(c.args, ctx);
        else if constexpr (std::is_same_v<T, cmd::Get>)
          return cmd_get(c.args, ctx);
        else if constexpr (std::is_same_v<T, cmd::List>)
          return cmd_list(c.args, ctx);
        else if constexpr (std::is_same_v<T, cmd::Export>)
          return cmd_export(c.args, ctx);
        else if constexpr (std::is_same_v<T, cmd::Tags>)
          return cmd_tags(ctx);
        else if constexpr (std::is_same_v<T, cmd::Add>)
          return cmd_add(c.args, ctx);
        else if constexpr (std::is_same_v<T, cmd::Tag>)
          return cmd_tag(c.args, ctx);
        else if constexpr (std::is_same_v<T, cmd::Edit>)
          return cmd_edit(c.args, ctx);
        else if constexpr (std::is_same_v<T, cmd::Promote>)
          return cmd_promote(c.args, ctx, true);
        else if constexpr (std::is_same_v<T, cmd::Unpromote>)
          return cmd_promote(c.args, ctx, false);
        else if constexpr (std::is_same_v<T, cmd::Copy>)
          return cmd_copy(c.args, ctx);
        else if constexpr (std::is_same_v<T, cmd::Import>)
          return cmd_import(c.args, ctx);
        else if constexpr (std::is_same_v<T, cmd::Rm>)
          return cmd_rm(c.args, ctx);
        else if constexpr (std::is_same_v<T, cmd::TagRm>)
          return cmd_tag_rm(c.args, ctx);
        else if constexpr (std::is_same_v<T, cmd::Purge>)
          return cmd_purge(c.args, ctx);
        else if constexpr (std::is_same_v<T, cmd::Completions>) {
          // Built afresh; global options play no part.
          return platform::write_stdout(cli::completion_script(cli::build_command(), c.args.shell));
        } else {
          static_assert(std::is_same_v<T, void>, "unhandled subcommand");
        }
      },
      command);
}

}  // namespace

int run_main(const std::vector<std::string>& args) {
  platform::ignore_sigpipe();
  platform::reserve_standard_streams();
  cli::ParseResult parsed = cli::parse_args(args);
  if (parsed.outcome != cli::ParseOutcome::Ok) {
    if (!parsed.to_stdout) {
      (void)platform::write_stderr(parsed.text);
      return parsed.exit_status;
    }
    (void)platform::write_stdout(parsed.text);
    if (auto written = platform::finish_stdout(); !written) {
      (void)platform::write_stderr(error_report(written.error(), OutputMode::Human));
      return written.error().exit_code();
    }
    return parsed.exit_status;
  }
  const GlobalArgs& g = parsed.cli.global;
  CommandContext ctx{g.dry_run, g.yes, output_mode_from_flags(g.json, g.ndjson, g.quiet), g.verbose};
  Result<> outcome = dispatch(parsed.cli.command, ctx);
  // Every command's output is checked here once: a result that could not be
  // written is a failure, whichever printer lost it.
  if (outcome) outcome = platform::finish_stdout();
  if (outcome) return 0;
  (void)platform::write_stderr(error_report(outcome.error(), ctx.mode));
  return outcome.error().exit_code();
}

}  // namespace ombry
