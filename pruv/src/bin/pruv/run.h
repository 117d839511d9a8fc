#pragma once
// The run dispatcher and the commands it runs, and the process entry.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bin/pruv/cli.h"
#include "pipeline/pipeline.h"
#include "util/json_writer.h"

namespace pruv::cli {

using RunResult = std::expected<void, std::string>;

// Runs one parsed command: success, or one error text for "error: {}".
RunResult run(const Cli& cli);

// The classify command.
RunResult run_classify(const Classify& args);

// The eval command: builds the pipeline (its own --offline and --no-ml, the
// other options at their defaults) and runs the evaluation harness.
RunResult run_eval(const Eval& args);

// Builds the pipeline for classify and eval: first-run downloads (unless
// offline or no_ml) with their notices, the GPU one only where the GPU build
// can be had at all, then the engine, then one "warning: {}" line per
// construction warning (a GPU that cannot be used among them).  The
// pipeline is kept until the process exits.
std::expected<const Pipeline*, std::string> build_pipeline(bool offline, bool no_ml, bool no_ocr, bool no_image_tags,
                                                           bool vectors, bool enrich, EnrichDetail enrich_detail,
                                                           bool enrich_objects, bool gpu);

// Wraps standard-input bytes as a string item and classifies them.
ClassificationRecord classify_stdin(const Pipeline& pipeline, std::string bytes);

// Writes all of `text` to standard output; fails with the write error.
RunResult write_stdout(std::string_view text);
// Writes to standard error, ignoring failures.
void write_stderr(std::string_view text);
// Writes one message line to standard error, ignoring failures: `prefix`
// ("error: ", "warning: "), then `text` with its control characters shown
// visibly (text from outside, such as a file name, cannot drive the
// terminal), then a line feed.
void write_message(std::string_view prefix, std::string_view text);

// One row of the tag-expansion table: {"tag": tag, "vec": [...]}, each
// component widened to double.
json::Node tag_vector_row(std::string_view tag, const std::vector<float>& vec);

// Writes the query vector object {"dim", "model", "vector"} and a line feed
// to standard output.
RunResult print_vector(const std::string& model, const std::vector<float>& vec, bool compact);

// The whole process: parse, run, report; returns the exit status.
int main_entry(std::span<const std::string> args);

}  // namespace pruv::cli
