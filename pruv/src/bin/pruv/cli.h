#pragma once
// pruv's command line: the grammar (every subcommand and option with its help
// text, default and allowed values), a table-driven parser over it, help and
// usage rendering, and the parsed record handed to the dispatcher.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pruv::cli {

inline constexpr std::string_view kProgramName = "pruv";
inline constexpr std::string_view kVersion = "0.1.0";

// ---- The parsed command line ------------------------------------------------

struct Classify {
  std::vector<std::filesystem::path> paths;
  std::optional<std::string> text;
  bool stdin_ = false;
  std::string kind = "auto";  // "auto", "string", "image" or "file"
  bool offline = false;
  bool no_ml = false;
  bool no_ocr = false;
  bool no_image_tags = false;
  bool enrich = false;
  std::string enrich_detail = "standard";  // "brief", "standard" or "full"
  bool enrich_objects = false;
  bool gpu = false;
  bool vectors = false;
  bool compact = false;
};

struct Embed {
  std::optional<std::string> query;
  bool serve = false;
  bool compact = false;
};

struct Download {
  bool enrich = false;
  bool gpu = false;
};
struct ModelsStatus {};
struct ModelsPath {};
struct Models {
  std::variant<Download, ModelsStatus, ModelsPath> command;
};

struct Eval {
  std::filesystem::path manifest;
  std::optional<std::filesystem::path> report;
  std::optional<std::filesystem::path> json;
  std::optional<std::size_t> limit;
  bool offline = false;
  bool no_ml = false;
};

struct Doctor {};
struct TaxonomyCmd {};

struct RulesInit {};
struct RulesTest {
  std::string text;
};
struct Rules {
  std::optional<std::variant<RulesInit, RulesTest>> command;  // none: list the rules
};

struct Vectors {
  bool compact = false;
};
struct Tags {
  Vectors vectors;  // the only subcommand
};

using CliCommand = std::variant<Classify, Embed, Models, Eval, Doctor, TaxonomyCmd, Rules, Tags>;

struct Cli {
  CliCommand command;
};

// ---- Parsing ------------------------------------------------------------------

// What the parser decided.  For Help, Version and Usage the text is complete
// (ending in a line feed) and goes to standard output when `to_stdout`, else
// to standard error; the process then exits with `status`.
struct ParseOutcome {
  enum class Kind { Command, Help, Version, Usage } kind = Kind::Usage;
  int status = 2;
  bool to_stdout = false;
  std::string text;
  Cli cli;
};

// Parses the process arguments; args[0] is the program path, whose file name
// is used in usage lines.
ParseOutcome parse(std::span<const std::string> args);

// Help text of the command at `path` (e.g. {} for the top level, {"models",
// "download"}), as printed for --help.
std::string help_text(std::span<const std::string_view> path, std::string_view bin_name = kProgramName);

}  // namespace pruv::cli
