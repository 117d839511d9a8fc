/*
 * Turns one text's scan into Stage A votes in eight fixed steps, each adding at most one Signal.
 * The two-argument form scans the text itself; the three-argument form reuses a scan already made.
 * Identifier scores stay fixed, while content scores are multiplied by the weight.
 */
#include "stage_a/text/signals.h"

#include <algorithm>
#include <string>

#include "stage_a/text/format.h"
#include "stage_a/text/patterns.h"
#include "stage_a/text/secrets.h"
#include "util/utf8.h"

namespace pruv {

std::vector<Signal> stage_a_signals(std::string_view text, float weight) {
  // A blank text returns no votes before any scan is made.
  if (utf8::trim(text).empty()) return {};
  return stage_a_signals(text, weight, scan_text(text));
}

std::vector<Signal> stage_a_signals(std::string_view text, float weight, const TextScan& scan) {
  std::vector<Signal> out;
  const std::string_view t = utf8::trim(text);
  if (t.empty()) return out;
  const float x = weight;

  // 1. Best secret: highest confidence, the last of equals.
  const std::vector<SecretHit>& hits = scan.secrets;
  if (!hits.empty()) {
    const SecretHit* best = &hits.front();
    // Using >= lets a later hit with equal confidence replace an earlier one; for example,
    // aws_access_key at 0.97 still beats a later assigned_secret at 0.95.
    for (const SecretHit& h : hits)
      if (h.confidence >= best->confidence) best = &h;
    out.emplace_back(best->category, best->confidence, Stage::AText, "rule:" + std::string(best->rule));
  }

  // 2. A bare URL.
  if (scan.url_value) out.emplace_back("url", std::max(x, 0.5f) * 0.97f, Stage::AText, "rule:url");

  // 3. Tracking numbers.
  if (scan.ups)
    out.emplace_back("tracking_number", 0.97f, Stage::AText, "rule:ups_tracking");
  else if (scan.usps)
    out.emplace_back("tracking_number", 0.95f, Stage::AText, "rule:usps_tracking");
  else if (scan.tracking_context)
    out.emplace_back("tracking_number", 0.9f, Stage::AText, "rule:tracking_context");

  // 4. One-time codes.
  if (scan.otp_context)
    out.emplace_back("otp_code", 0.9f, Stage::AText, "rule:otp_context");
  else if (scan.otp_code)
    out.emplace_back("otp_code", 0.65f * x, Stage::AText, "rule:otp_bare");

  // 5. Structured data.
  bool json = false;
  if (const auto& g = scan.format) {
    out.emplace_back("structured_data", g->confidence * x, Stage::AText, g->label);
    // Remembers a JSON format guess so that a code score of 2 does not also vote code below.
    json = g->kind == "json";
  }

  // 6. Logs and stack traces.
  {
    const std::size_t lines = line_count(t);
    // Counts ISO and syslog line matches together, so stamped can exceed the number of lines.
    const std::size_t stamped = ISO_TIMESTAMP_LINE_PATTERN->count(t) + SYSLOG_LINE_PATTERN->count(t);
    // True when at least half the lines are stamped; for example, 3 stamped of 5 lines gives 6 >=
    // 5.
    const bool timestamped = 2 * stamped >= lines;
    // A log level together with timestamps ranks first, then a stack trace, then bare timestamps,
    // which need at least two stamped lines.
    if (timestamped && LOG_LEVEL_PATTERN->is_match(t))
      out.emplace_back("log_line", 0.6f * x, Stage::AText, "format:log_timestamps");
    else if (STACK_TRACE_PATTERN->is_match(t))
      out.emplace_back("log_line", 0.55f * x, Stage::AText, "format:stack_trace");
    else if (timestamped && stamped >= 2)
      out.emplace_back("log_line", 0.5f * x, Stage::AText, "format:timestamp_lines");
  }

  // 7. Code.
  const unsigned c = scan.code;
  // A score of 3 or more always votes code; a score of exactly 2 votes only when the format guess
  // is not json. With weight 0.5 these give 0.3 and 0.25.
  if (c >= 3)
    out.emplace_back("code", 0.6f * x, Stage::AText, "format:code_density");
  else if (c == 2 && !json)
    out.emplace_back("code", 0.5f * x, Stage::AText, "format:code_density");

  // 8. Markdown notes.
  if (scan.markdown) out.emplace_back("note_prose", 0.45f * x, Stage::AText, "format:markdown");
  return out;
}

}  // namespace pruv
