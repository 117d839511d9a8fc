#pragma once
// The findings of the Stage A text rules that the votes, the value tags and
// the secret entities share: each is computed once per text.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "stage_a/text/format.h"
#include "stage_a/text/secret_hit.h"

namespace pruv {

struct TextScan {
  // detect_secrets of the untrimmed text (offsets into it).
  std::vector<SecretHit> secrets;
  // The rest is about the text trimmed of White_Space; all false / empty for
  // a blank text.
  bool blank = true;
  bool url_value = false;         // URL_VALUE_PATTERN
  bool ups = false;               // UPS_TRACKING_PATTERN
  bool usps = false;              // USPS_TRACKING_PATTERN, asked only when not ups
  bool tracking_context = false;  // TRACKING_CONTEXT_PATTERN, asked only when neither
  bool otp_context = false;       // OTP_CONTEXT_PATTERN
  bool otp_code = false;          // OTP_CODE_PATTERN
  bool json = false;              // is_json_document
  std::optional<FormatGuess> format;
  unsigned code = 0;  // code_score
  bool markdown = false;
};

TextScan scan_text(std::string_view text);

}  // namespace pruv
