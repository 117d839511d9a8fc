#pragma once
// The evaluation harness: a labelled manifest of files is classified through
// the engine, each record is judged against its expected answer, and the
// metrics are gathered into an EvalReport, which renders as markdown for
// people and as JSON for tools.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/pipeline.h"

namespace pruv {

// ---------------------------------------------------------------------------
// Manifest.

struct Gold {
  std::string primary;
  std::vector<std::string> any_of;
  std::vector<std::string> labels;
  std::vector<std::string> ombry_tags;
};

struct ManifestItem {
  std::string path;
  std::string kind;  // "file", "image" or "string"; checked when the item is reached
  Gold gold;
  std::optional<std::string> note;
};

struct Manifest {
  std::vector<ManifestItem> items;
};

// Decodes a manifest text; the error is the JSON reader's description.
std::expected<Manifest, std::string> parse_manifest(std::string_view text);

// "file" -> File, "image" -> Image, "string" -> String; anything else nothing.
std::optional<SourceKind> manifest_kind(std::string_view kind);

// ---------------------------------------------------------------------------
// Results.

struct EvalRow {
  std::string path;
  std::string gold;
  std::string predicted;
  float confidence = 0.0f;
  bool ok = false;
  bool needs_review = false;
  std::vector<std::string> missing_tags;
  bool label_ok = true;
  std::uint64_t total_ms = 0;
  std::vector<std::string> top_signals;
};

struct CategoryStats {
  std::uint32_t tp = 0;
  std::uint32_t fp = 0;
  std::uint32_t fn_ = 0;
  float precision = 0.0f;
  float recall = 0.0f;
  float f1 = 0.0f;
};

struct EvalReport {
  std::uint64_t items = 0;
  std::uint64_t correct = 0;
  float accuracy = 0.0f;
  float macro_f1 = 0.0f;
  float secret_recall = 1.0f;
  std::uint64_t secret_items = 0;
  float pii_precision = 1.0f;
  float pii_recall = 0.0f;
  float tag_recall = 0.0f;
  float needs_review_rate = 0.0f;
  std::uint64_t p50_ms = 0;
  std::uint64_t p95_ms = 0;
  std::map<std::string, CategoryStats> per_category;  // byte order of the ids
  std::vector<EvalRow> rows;                          // evaluation order
  // Errors of the items refused unread, in manifest order; in neither report.
  std::vector<std::string> refused;

  // The pretty JSON document, without a trailing line feed.
  std::string to_json() const;
};

// ---------------------------------------------------------------------------
// Judging and metrics.

// Each gold tag, in gold order, that the record's ombry_tags lack.
std::vector<std::string> missing_required_tags(const std::vector<std::string>& gold_tags,
                                               const ClassificationRecord& record);
// "signal=score" (two decimals) of the provenance entries scoring above 0.3,
// in record order, at most 4.
std::vector<std::string> top_signals(const std::vector<Provenance>& provenance);
// The row of one record judged against its gold answer.
EvalRow judge(const std::string& path, const Gold& gold, const ClassificationRecord& record);
// The report over judged rows (the rows are moved into it).
EvalReport compute_metrics(std::vector<EvalRow> rows);

// Row selections, in row order.
std::vector<const EvalRow*> missed_rows(const EvalReport& report);
std::vector<const EvalRow*> rows_missing_tags(const EvalReport& report);
std::vector<const EvalRow*> secret_rows(const EvalReport& report);

// ---------------------------------------------------------------------------
// The run.

// Receives the progress text (no line feeds of its own but the last one).
using ProgressSink = std::function<void(std::string_view)>;
// Writes to standard error, ignoring failures.
void write_progress_to_stderr(std::string_view text);

// Reads and decodes the manifest, classifies the first `limit` items (all
// when absent) with Pipeline::classify_path, judges them and computes the
// metrics.  Progress lines go to `progress`.  An item file that is refused
// unread (not a regular file, or too large) is left out of the rows and its
// error kept in the report's `refused`; any other read error ends the run.
std::expected<EvalReport, std::string> run_eval(const Pipeline& pipeline, const std::filesystem::path& manifest_path,
                                                std::optional<std::size_t> limit,
                                                const ProgressSink& progress = write_progress_to_stderr);

// ---------------------------------------------------------------------------
// Reports.

// "pruv eval — {manifest} ({items} items, ml={ml}, ocr={ocr})".
std::string eval_title(std::string_view manifest_display, std::uint64_t items, bool ml, bool ocr);
// The markdown report; ends with one line feed.
std::string render_markdown(const EvalReport& report, std::string_view title);
// A tag list as ["a", "b"] with quotes and control characters escaped.
std::string tag_list_text(const std::vector<std::string>& tags);
// x written with `decimals` decimals, ties to even on the exact value.
std::string fixed(double x, int decimals);

// ---------------------------------------------------------------------------
// The eval command once the engine is built.

struct EvalCommand {
  std::filesystem::path manifest;
  std::optional<std::filesystem::path> report;
  std::optional<std::filesystem::path> json;
  std::optional<std::size_t> limit;
};

struct EvalIo {
  // Writes to standard output; fails with the write error's description.
  std::function<std::expected<void, std::string>(std::string_view)> out;
  // Writes to standard error, ignoring failures.
  std::function<void(std::string_view)> err;
  // Real standard output and standard error.
  static EvalIo standard();
};

// Writes `text` to `path` through a temporary file and a rename, so that a
// failed write leaves no partial file; the error is the system's description
// alone.
std::expected<void, std::string> write_text_file(const std::filesystem::path& path, std::string_view text);

// Times and runs the evaluation, prints the markdown and the wall time, and
// writes the report and JSON files when asked.  Returns the errors of the
// items that were refused unread.
std::expected<std::vector<std::string>, std::string> run_eval_command(const Pipeline& pipeline,
                                                                      const EvalCommand& command,
                                                                      const EvalIo& io = EvalIo::standard());

}  // namespace pruv
