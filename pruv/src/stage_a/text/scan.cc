/*
 * Computes the findings shared by all the text rules for one text, in one pass. Secrets are taken
 * from the raw text first; a blank text stops there, so every other field keeps its default.
 */
#include "stage_a/text/scan.h"

#include "stage_a/text/patterns.h"
#include "stage_a/text/secrets.h"
#include "util/utf8.h"

namespace pruv {

TextScan scan_text(std::string_view text) {
  TextScan s;
  s.secrets = detect_secrets(text);
  const std::string_view t = utf8::trim(text);
  if (t.empty()) return s;
  s.blank = false;
  s.url_value = URL_VALUE_PATTERN->is_match(t);
  s.ups = UPS_TRACKING_PATTERN->is_match(t);
  s.usps = !s.ups && USPS_TRACKING_PATTERN->is_match(t);
  s.tracking_context = !s.ups && !s.usps && TRACKING_CONTEXT_PATTERN->is_match(t);
  s.otp_context = OTP_CONTEXT_PATTERN->is_match(t);
  s.otp_code = OTP_CODE_PATTERN->is_match(t);
  s.json = is_json_document(t);
  s.code = code_score(t);
  // detect_format reads the json and code results, so those two must be computed first.
  s.format = detect_format(t, s.json, s.code);
  s.markdown = looks_like_markdown(t);
  return s;
}

}  // namespace pruv
