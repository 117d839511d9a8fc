#pragma once
// The fixed patterns of the Stage A text rules.  Each is compiled on its
// first use and shared for the rest of the process.

#include <string_view>
#include <vector>

#include "regex/regex.h"

namespace pruv {

// Secret rules, in the order of the secret rule table.
extern const LazyRegex AWS_ACCESS_KEY_PATTERN;
extern const LazyRegex GITHUB_TOKEN_PATTERN;
extern const LazyRegex GITLAB_PAT_PATTERN;
extern const LazyRegex SLACK_TOKEN_PATTERN;
extern const LazyRegex STRIPE_KEY_PATTERN;
extern const LazyRegex GOOGLE_API_KEY_PATTERN;
extern const LazyRegex ANTHROPIC_KEY_PATTERN;
extern const LazyRegex OPENAI_KEY_PATTERN;
extern const LazyRegex NPM_TOKEN_PATTERN;
extern const LazyRegex SENDGRID_KEY_PATTERN;
extern const LazyRegex TWILIO_KEY_PATTERN;
extern const LazyRegex JWT_PATTERN;
extern const LazyRegex PRIVATE_KEY_PEM_PATTERN;

// Secret support.
extern const LazyRegex ASSIGNED_SECRET_PATTERN;
extern const LazyRegex TOKEN_VALUE_PATTERN;

// Whole values.
extern const LazyRegex UUID_PATTERN;
extern const LazyRegex VERSION_PATTERN;
extern const LazyRegex ETH_ADDRESS_PATTERN;
extern const LazyRegex BITCOIN_ADDRESS_PATTERN;
extern const LazyRegex GEO_VALUE_PATTERN;
extern const LazyRegex UPS_TRACKING_PATTERN;
extern const LazyRegex USPS_TRACKING_PATTERN;
extern const LazyRegex TRACKING_CONTEXT_PATTERN;
extern const LazyRegex OTP_CODE_PATTERN;
extern const LazyRegex OTP_CONTEXT_PATTERN;
extern const LazyRegex MAC_ADDRESS_PATTERN;
extern const LazyRegex VIN_PATTERN;
extern const LazyRegex CARD_VALUE_PATTERN;
extern const LazyRegex URL_VALUE_PATTERN;
extern const LazyRegex EMAIL_VALUE_PATTERN;
extern const LazyRegex PHONE_VALUE_PATTERN;
extern const LazyRegex DATE_VALUE_PATTERN;
extern const LazyRegex HEX_COLOR_PATTERN;
extern const LazyRegex WINDOWS_PATH_PATTERN;
extern const LazyRegex UNIX_PATH_PATTERN;
extern const LazyRegex IBAN_SHAPE_PATTERN;

// Things inside running text.
extern const LazyRegex HTTP_URL_IN_TEXT_PATTERN;
extern const LazyRegex ANY_URL_PATTERN;
extern const LazyRegex EMAIL_IN_TEXT_PATTERN;
extern const LazyRegex IBAN_IN_TEXT_PATTERN;
extern const LazyRegex PHONE_IN_TEXT_PATTERN;
extern const LazyRegex CARD_IN_TEXT_PATTERN;
extern const LazyRegex CHECKBOX_LINE_PATTERN;
extern const LazyRegex TODO_LINE_PATTERN;

// Markdown and code.
extern const LazyRegex MD_HEADING_PATTERN;
extern const LazyRegex MD_LINK_PATTERN;
extern const LazyRegex BULLET_LINE_PATTERN;
extern const LazyRegex CODE_KEYWORD_PATTERN;
extern const LazyRegex CODE_LINE_END_PATTERN;
extern const LazyRegex CODE_OPERATOR_PATTERN;

// Logs and structure.
extern const LazyRegex ISO_TIMESTAMP_LINE_PATTERN;
extern const LazyRegex SYSLOG_LINE_PATTERN;
extern const LazyRegex LOG_LEVEL_PATTERN;
extern const LazyRegex STACK_TRACE_PATTERN;
extern const LazyRegex YAML_KEY_LINE_PATTERN;
extern const LazyRegex YAML_PROSE_LINE_PATTERN;
extern const LazyRegex INI_HEADER_PATTERN;

// The closing line of a PEM private-key block (used to extend a key hit over
// the whole block).
extern const LazyRegex PRIVATE_KEY_PEM_END_PATTERN;

// Windows of the patterns above that are searched run by run (see
// MatchWindow); shared with the personal-data patterns of the same shapes.
// Digits: \d may be any decimal digit, so a non-ASCII character may stand
// for one.
inline constexpr std::string_view kAsciiDigits = "0123456789";
inline constexpr MatchWindow digit_run_window(std::string_view run, std::size_t min_digits, std::size_t min_bytes) {
  return MatchWindow{run, false, true, kAsciiDigits, true, min_digits, min_bytes};
}
// An e-mail address: ASCII only, around its "@".
inline constexpr MatchWindow kEmailWindow{
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._%+-@", false, false, "@", false, 1, 6};
// A URL: a run of non-white-space holding its ":".
inline constexpr MatchWindow url_window(std::size_t min_bytes) {
  return MatchWindow{" \t\n\v\f\r", true, true, ":", false, 1, min_bytes};
}

// Every pattern above, for tests and warm-up.
std::vector<const LazyRegex*> all_text_patterns();

// One row of the programming-language marker table.
struct CodeLanguage {
  std::string_view name;
  std::vector<Regex> markers;
};

// CODE_LANGUAGES: the 9 languages with their markers, in table order; built
// on first use and shared.
const std::vector<CodeLanguage>& code_languages();

}  // namespace pruv
