// The markdown and JSON reports, and the eval command around the run.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "eval/eval.h"
#include "pipeline/record.h"
#include "platform/files.h"
#include "util/json_writer.h"
#include "util/try.h"
#include "util/utf8.h"

namespace pruv {
namespace {

// A rate written as a percentage: the product with 100 taken in single
// precision, then one decimal.
std::string percent(float rate) { return fixed(rate * 100.0f, 1); }

// Masks to the low four bits, so any value maps to one of the sixteen lowercase digits.
char hex_digit(unsigned v) { return "0123456789abcdef"[v & 0xF]; }

// Writes c in lowercase hex without leading zeros: each pass takes the lowest nibble and inserts
// it in front, so 0x1B gives "b" and then "1b", and the do-while makes zero give "0".
void append_hex(std::string& out, char32_t c) {
  std::string digits;
  do {
    digits.insert(digits.begin(), hex_digit(static_cast<unsigned>(c)));
    c >>= 4;
  } while (c != 0);
  out += digits;
}

// A failed write as the system describes its error.
std::expected<void, std::string> with_error_text(std::expected<void, int> written) {
  // The error text is strerror's description of the code alone, with no path or context added.
  if (!written) return std::unexpected(std::string(std::strerror(written.error())));
  return {};
}

}  // namespace

// A 512-byte stack buffer covers ordinary values; snprintf returns the full length it needed, so a
// value such as 1e300 at one decimal, over 300 digits, is printed a second time into a string of
// that size. A negative length (an encoding failure) gives an empty string. Example: fixed(0.125,
// 2) gives "0.12".
std::string fixed(double x, int decimals) {
  char buf[512];
  int len = std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  if (len < 0) return {};
  if (static_cast<std::size_t>(len) < sizeof buf) return std::string(buf, static_cast<std::size_t>(len));
  // One extra byte holds the NUL that snprintf writes; pop_back removes it afterwards.
  std::string big(static_cast<std::size_t>(len) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", decimals, x);
  big.pop_back();
  return big;
}

std::string tag_list_text(const std::vector<std::string>& tags) {
  std::string out = "[";
  for (std::size_t k = 0; k < tags.size(); ++k) {
    if (k > 0) out += ", ";
    out += '"';
    const std::string& s = tags[k];
    std::size_t i = 0;
    while (i < s.size()) {
      const std::size_t start = i;
      const char32_t c = utf8::next(s, i);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\t') {
        out += "\\t";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
        out += "\\u{";
        append_hex(out, c);
        out += '}';
      } else {
        // Copies the character's original bytes from start to i instead of re-encoding c.
        out.append(s, start, i - start);
      }
    }
    out += '"';
  }
  out += ']';
  return out;
}

// The dash in the header's format is spelled here as its UTF-8 bytes.
std::string eval_title(std::string_view manifest_display, std::uint64_t items, bool ml, bool ocr) {
  return "pruv eval \xE2\x80\x94 " + std::string(manifest_display) + " (" + std::to_string(items) +
         " items, ml=" + (ml ? "true" : "false") + ", ocr=" + (ocr ? "true" : "false") + ")";
}

std::string render_markdown(const EvalReport& r, std::string_view title) {
  // The separator between summary figures is spelled as UTF-8 bytes, with a space on each side.
  const std::string dot = " \xC2\xB7 ";
  std::string out = "# " + std::string(title) + "\n\n";
  // Rates go through percent() with one decimal, macro-F1 takes three decimals, and the latencies
  // are whole milliseconds.
  out += "**" + std::to_string(r.items) + " items**" + dot + "accuracy **" + percent(r.accuracy) + "%**" + dot +
         "macro-F1 **" + fixed(r.macro_f1, 3) + "**" + dot + "secret recall **" + percent(r.secret_recall) + "%** (" +
         std::to_string(r.secret_items) + " items)" + dot + "label recall " + percent(r.pii_recall) + "%" + dot +
         "required-tag pass " + percent(r.tag_recall) + "%" + dot + "needs_review " + percent(r.needs_review_rate) +
         "%" + dot + "p50 " + std::to_string(r.p50_ms) + " ms" + dot + "p95 " + std::to_string(r.p95_ms) + " ms\n\n";

  out += "## Per-category\n\n| category | tp | fp | fn | precision | recall | F1 |\n|---|---|---|---|---|---|---|\n";
  for (const auto& [id, s] : r.per_category) {
    // Categories whose three counts are all zero are left out of the table, although to_json still
    // writes them.
    if (s.tp == 0 && s.fp == 0 && s.fn_ == 0) continue;
    // Category ids, paths, labels and signals pass through utf8::visible_controls before they go
    // into a table cell.
    out += "| " + utf8::visible_controls(id) + " | " + std::to_string(s.tp) + " | " + std::to_string(s.fp) + " | " +
           std::to_string(s.fn_) + " | " + fixed(s.precision, 2) + " | " + fixed(s.recall, 2) + " | " + fixed(s.f1, 2) +
           " |\n";
  }

  const std::vector<const EvalRow*> misses = missed_rows(r);
  // The Misses heading is written even when its count is zero; only the table under it is skipped.
  out += "\n## Misses (" + std::to_string(misses.size()) + ")\n\n";
  if (!misses.empty()) {
    out += "| item | gold | predicted | conf | signals |\n|---|---|---|---|---|\n";
    for (const EvalRow* row : misses) {
      std::string signals;
      for (std::size_t k = 0; k < row->top_signals.size(); ++k) {
        if (k > 0) signals += "; ";
        signals += row->top_signals[k];
      }
      out += "| " + utf8::visible_controls(row->path) + " | " + utf8::visible_controls(row->gold) + " | " +
             utf8::visible_controls(row->predicted) + " | " + fixed(row->confidence, 2) + " | " +
             utf8::visible_controls(signals) + " |\n";
    }
  }

  const std::vector<const EvalRow*> untagged = rows_missing_tags(r);
  // Unlike Misses, this whole section, heading included, is omitted when no row lacks a tag.
  if (!untagged.empty()) {
    out += "\n## Missing required ombry_tags (" + std::to_string(untagged.size()) + ")\n\n";
    for (const EvalRow* row : untagged)
      out += "- " + utf8::visible_controls(row->path) + ": missing " + tag_list_text(row->missing_tags) + "\n";
  }
  return out;
}

// Fields are written in a fixed order; per_category follows the map's byte order and includes
// categories with all-zero counts, and rows keep evaluation order.
std::string EvalReport::to_json() const {
  json::Writer w(true);
  w.begin_object();
  w.field_u64("items", items);
  w.field_u64("correct", correct);
  w.field_f32("accuracy", accuracy);
  w.field_f32("macro_f1", macro_f1);
  w.field_f32("secret_recall", secret_recall);
  w.field_u64("secret_items", secret_items);
  w.field_f32("pii_precision", pii_precision);
  w.field_f32("pii_recall", pii_recall);
  w.field_f32("tag_recall", tag_recall);
  w.field_f32("needs_review_rate", needs_review_rate);
  w.field_u64("p50_ms", p50_ms);
  w.field_u64("p95_ms", p95_ms);
  w.key("per_category");
  w.begin_object();
  for (const auto& [id, s] : per_category) {
    w.key(id);
    w.begin_object();
    w.field_u64("tp", s.tp);
    w.field_u64("fp", s.fp);
    w.field_u64("fn_", s.fn_);
    w.field_f32("precision", s.precision);
    w.field_f32("recall", s.recall);
    w.field_f32("f1", s.f1);
    w.end_object();
  }
  w.end_object();
  write_object_array(w, "rows", rows, [&w](const EvalRow& row) {
    w.field("path", row.path);
    w.field("gold", row.gold);
    w.field("predicted", row.predicted);
    w.field_f32("confidence", row.confidence);
    w.field("ok", row.ok);
    w.field("needs_review", row.needs_review);
    write_string_array(w, "missing_tags", row.missing_tags);
    w.field("label_ok", row.label_ok);
    w.field_u64("total_ms", row.total_ms);
    write_string_array(w, "top_signals", row.top_signals);
  });
  w.end_object();
  return w.take();
}

EvalIo EvalIo::standard() {
  EvalIo io;
  // Write failures on standard output come back as the system's error text.
  io.out = [](std::string_view text) { return with_error_text(files::write_stdout(text)); };
  io.err = write_progress_to_stderr;
  return io;
}

std::expected<void, std::string> write_text_file(const std::filesystem::path& path, std::string_view text) {
  // Mode 0666 is passed to files::write_file_atomic.
  return with_error_text(files::write_file_atomic(path, text, 0666));
}

std::expected<std::vector<std::string>, std::string> run_eval_command(const Pipeline& pipeline,
                                                                      const EvalCommand& command, const EvalIo& io) {
  // The clock starts before run_eval, so the reported wall time covers reading, classifying,
  // judging, rendering and printing, but not the file writes that follow it.
  const auto start = std::chrono::steady_clock::now();
  PRUV_TRY(EvalReport report, run_eval(pipeline, command.manifest, command.limit, io.err));

  // ml is true when either a text head or an image classifier is present.
  const bool ml = pipeline.text_head != nullptr || pipeline.image_classifier != nullptr;
  const bool ocr = pipeline.ocr != nullptr;
  const std::string title = eval_title(utf8::visible_controls(command.manifest.string()), report.items, ml, ocr);
  const std::string markdown = render_markdown(report, title);
  // The markdown already ends with one line feed, so this adds a blank line on standard output
  // only; the report file gets the markdown alone. A failed write here ends the command before any
  // file is written.
  PRUV_TRY_VOID(io.out(markdown + "\n"));

  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // Whole seconds and leftover nanoseconds are converted separately so the double keeps the
  // fraction; 12.345678 s becomes 12 + 0.345678 and prints as "12.3s".
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
  const double seconds = static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9;
  io.err("eval wall time: " + fixed(seconds, 1) + "s\n");

  if (command.report) {
    // A failed report write returns before the JSON file is attempted.
    PRUV_TRY_VOID(write_text_file(*command.report, markdown));
    io.err("report written to " + utf8::visible_controls(command.report->string()) + "\n");
  }
  if (command.json) {
    PRUV_TRY_VOID(write_text_file(*command.json, report.to_json()));
    io.err("json written to " + utf8::visible_controls(command.json->string()) + "\n");
  }
  // Only the refused list leaves the command; the report itself is dropped here.
  return std::move(report.refused);
}

}  // namespace pruv
