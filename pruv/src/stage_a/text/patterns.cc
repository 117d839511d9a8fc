#include "stage_a/text/patterns.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mutex>

namespace pruv {

const LazyRegex AWS_ACCESS_KEY_PATTERN{
    R"re(\b(?:A3T[A-Z0-9]|AKIA|AGPA|AIDA|AROA|AIPA|ANPA|ANVA|ASIA)[A-Z0-9]{16}\b)re"};
const LazyRegex GITHUB_TOKEN_PATTERN{R"re(\b(?:gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,})\b)re"};
// A routable token goes on after its base64url payload: ".", a two-digit
// version, "." and a base-36 trailer (payload length and checksum).
const LazyRegex GITLAB_PAT_PATTERN{R"re(\bglpat-[A-Za-z0-9_\-]{20,}(?:\.[0-9]{2}\.[0-9A-Za-z]+)?\b)re"};
const LazyRegex SLACK_TOKEN_PATTERN{R"re(\bxox[baprs]-[A-Za-z0-9-]{10,}\b)re"};
const LazyRegex STRIPE_KEY_PATTERN{R"re(\b[sp]?[rs]k_(?:live|test)_[A-Za-z0-9]{16,}\b)re"};
const LazyRegex GOOGLE_API_KEY_PATTERN{R"re(\bAIza[A-Za-z0-9_\-]{35}\b)re"};
const LazyRegex ANTHROPIC_KEY_PATTERN{R"re(\bsk-ant-[A-Za-z0-9_\-]{20,}\b)re"};
// Pruned: both classes stop where the run of letters and digits ends, so
// once the second one has been read to that end and the closing boundary
// fails there, every other split of the run at an inner "T3BlbkFJ" fails at
// the same place (a text repeating it would otherwise be read again for
// each one); the run holds no "-", so no later start inside it can match.
const LazyRegex OPENAI_KEY_PATTERN{R"re(\bsk-(?:proj-)?[A-Za-z0-9]{20,}T3BlbkFJ[A-Za-z0-9]{20,}\b)re",
                                   R"re(\bsk-(?:proj-)?[A-Za-z0-9]{20,}T3BlbkFJ[A-Za-z0-9]{20,}(*SKIP)\b)re"};
const LazyRegex NPM_TOKEN_PATTERN{R"re(\bnpm_[A-Za-z0-9]{36}\b)re"};
const LazyRegex SENDGRID_KEY_PATTERN{R"re(\bSG\.[A-Za-z0-9_\-]{16,32}\.[A-Za-z0-9_\-]{16,64}\b)re"};
const LazyRegex TWILIO_KEY_PATTERN{R"re(\bSK[0-9a-f]{32}\b)re"};
// Pruned: the first part's class holds no ".", so once it has been read to
// the end of its run and the rest fails, every later "eyJ" of the run fails
// at the same place; the search resumes after the run.
const LazyRegex JWT_PATTERN{R"re(\beyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]*)re",
                            R"re(\beyJ[A-Za-z0-9_-]{8,}(*SKIP)\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]*)re"};
const LazyRegex PRIVATE_KEY_PEM_PATTERN{R"re(-----BEGIN [A-Z ]*PRIVATE KEY-----)re"};
const LazyRegex PRIVATE_KEY_PEM_END_PATTERN{R"re(-----END [A-Z ]*PRIVATE KEY-----)re"};

const LazyRegex ASSIGNED_SECRET_PATTERN{
    R"re((?i)\b(api[_-]?key|apikey|secret[_-]?key|client[_-]?secret|access[_-]?key|secret|token|passwd|password|auth)\b["']?\s*[:=]\s*["']?([A-Za-z0-9+/=_.\-]{12,128}))re"};
const LazyRegex TOKEN_VALUE_PATTERN{R"re(^[A-Za-z0-9+/=_.\-]{20,128}$)re"};

const LazyRegex UUID_PATTERN{R"re(^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$)re"};
const LazyRegex VERSION_PATTERN{R"re(^[vV]?\d+\.\d+\.\d+([-+][0-9A-Za-z.\-]+)?$)re"};
const LazyRegex ETH_ADDRESS_PATTERN{R"re(^0x[0-9a-fA-F]{40}$)re"};
const LazyRegex BITCOIN_ADDRESS_PATTERN{R"re(^(bc1[ac-hj-np-z02-9]{20,60}|[13][A-HJ-NP-Za-km-z1-9]{25,34})$)re"};
const LazyRegex GEO_VALUE_PATTERN{R"re(^(-?\d{1,2}(?:\.\d+)?),\s*(-?\d{1,3}(?:\.\d+)?)$)re"};
const LazyRegex UPS_TRACKING_PATTERN{R"re(\b1Z[0-9A-Z]{16}\b)re"};
const LazyRegex USPS_TRACKING_PATTERN{R"re(\b9[2-5]\d{2}[ ]?\d{4}[ ]?\d{4}[ ]?\d{4}[ ]?\d{4}(?:[ ]?\d{2})?\b)re"};
// The separator \s*[:\s]\s* is a run of white space holding at most one
// colon; written as two alternatives it is scanned in linear time.
const LazyRegex TRACKING_CONTEXT_PATTERN{
    R"re((?i)\btrack(?:ing)?(?:\s*(?:number|no|#|id))?\s*[:\s]\s*([0-9]{10,22})\b)re",
    R"re((?i)\btrack(?:ing)?(?:\s*(?:number|no|#|id))?(?:\s*:\s*|\s+)([0-9]{10,22})\b)re",
    required_literals({"trac"}, true)};
const LazyRegex OTP_CODE_PATTERN{R"re(^\d{5,6}$|^\d{3}[ -]\d{3}$)re"};
// The patterns' top-level alternatives, which answer "is there a match".
const RegexAlternative OTP_CONTEXT_PARTS[] = {
    {R"re((?i)\b(?:verification|auth(?:entication)?|one[- ]?time|2fa|login|security)\s+code\b\D{0,20}(\d{4,8})\b)re",
     required_literals({"code"}, true)},
    {R"re((?i)\b(?:code|otp|passcode)\s*(?:is|:)\s*(\d{4,8})\b)re", required_literals({"code", "otp"}, true)},
};
const LazyRegex OTP_CONTEXT_PATTERN{
    R"re((?i)\b(?:verification|auth(?:entication)?|one[- ]?time|2fa|login|security)\s+code\b\D{0,20}(\d{4,8})\b|\b(?:code|otp|passcode)\s*(?:is|:)\s*(\d{4,8})\b)re",
    "", required_literals({"code", "otp"}, true), OTP_CONTEXT_PARTS};
const LazyRegex MAC_ADDRESS_PATTERN{R"re(^([0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}$)re"};
const LazyRegex VIN_PATTERN{R"re(^[A-HJ-NPR-Z0-9]{17}$)re"};
const LazyRegex CARD_VALUE_PATTERN{R"re(^[0-9][0-9 \-]{11,21}[0-9]$)re"};
const LazyRegex URL_VALUE_PATTERN{R"re((?i)^https?://\S+$)re"};
const LazyRegex EMAIL_VALUE_PATTERN{R"re(^[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}$)re"};
const LazyRegex PHONE_VALUE_PATTERN{R"re(^[+(]?\d[\d\s().-]{5,18}\d$)re"};
const LazyRegex DATE_VALUE_PATTERN{R"re(^(\d{4}[-/.]\d{1,2}[-/.]\d{1,2}|\d{1,2}[-/.]\d{1,2}[-/.]\d{4})$)re"};
const LazyRegex HEX_COLOR_PATTERN{R"re(^#([0-9A-Fa-f]{3}|[0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})$)re"};
const LazyRegex WINDOWS_PATH_PATTERN{R"re(^(?:[A-Za-z]:[\\/]|\\\\\w)[^<>:"|?*\n]*$)re"};
const LazyRegex UNIX_PATH_PATTERN{R"re(^(/|~/)[^ \n]+$)re"};
const LazyRegex IBAN_SHAPE_PATTERN{R"re(^[A-Z]{2}\d{2}[A-Z0-9]{10,30}$)re"};

const LazyRegex HTTP_URL_IN_TEXT_PATTERN{R"re((?i)\bhttps?://\S+)re", "", url_window(8)};
// Pruned forms: once a run of scheme (or local-part) characters has been
// read to its end and the rest fails, no later start inside the run can
// succeed, so the search resumes after the run.
const LazyRegex ANY_URL_PATTERN{R"re((?i)\b[a-z][a-z0-9+.-]*://\S+)re", R"re((?i)\b[a-z][a-z0-9+.-]*(*SKIP)://\S+)re",
                                url_window(5)};
const LazyRegex EMAIL_IN_TEXT_PATTERN{
    R"re(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}\b)re",
    R"re(\b[A-Za-z0-9._%+-]+(*SKIP)@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}\b)re", kEmailWindow};
const LazyRegex IBAN_IN_TEXT_PATTERN{R"re(\b[A-Z]{2}\d{2}(?:[ ]?[A-Z0-9]){11,30}\b)re", "",
                                     digit_run_window("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ", 2, 15)};
const LazyRegex PHONE_IN_TEXT_PATTERN{
    R"re(\+\d[\d ().-]{7,}\d|\(\d{3}\)[ ]?\d{3}[-. ]\d{4}|\b\d{3}[-.]\d{3}[-.]\d{4}\b)re", "",
    digit_run_window("0123456789 ().+-", 2, 10)};
const LazyRegex CARD_IN_TEXT_PATTERN{R"re(\b\d(?:[ -]?\d){12,18}\b)re", "", digit_run_window("0123456789 -", 13, 13)};
const LazyRegex CHECKBOX_LINE_PATTERN{R"re((?m)^\s*(?:[-*+]\s+)?\[[ xX]?\]\s+\S)re",
                                      R"re((?m)^\s*(*SKIP)(?:[-*+]\s+)?\[[ xX]?\]\s+\S)re"};
const LazyRegex TODO_LINE_PATTERN{R"re((?mi)^\s*(?:#+\s*)?(?:todo|to-do)\b)re",
                                  R"re((?mi)^\s*(*SKIP)(?:#+\s*)?(?:todo|to-do)\b)re"};

const LazyRegex MD_HEADING_PATTERN{R"re((?m)^#{1,6} \S)re"};
const LazyRegex MD_LINK_PATTERN{R"re(\[[^\]]+\]\([^)]+\))re", R"re(\[[^\]]+(*SKIP)\]\([^)]+\))re"};
const LazyRegex BULLET_LINE_PATTERN{R"re((?m)^[-*] \S)re"};
const LazyRegex CODE_KEYWORD_PATTERN{
    R"re((?m)\b(fn|def|function|class|struct|impl|import|return|const|let|var|pub|void|if|else|for|while)\b)re"};
const LazyRegex CODE_LINE_END_PATTERN{R"re((?m)[;{}]\s*$)re"};
const LazyRegex CODE_OPERATOR_PATTERN{R"re((=>|->|::|!=|==))re"};

const LazyRegex ISO_TIMESTAMP_LINE_PATTERN{R"re((?m)^[\[\(]?\d{4}[-/]\d{2}[-/]\d{2}[ T]\d{2}:\d{2})re"};
const LazyRegex SYSLOG_LINE_PATTERN{
    R"re((?m)^[A-Z][a-z]{2} +\d{1,2} \d{2}:\d{2}:\d{2} )re", "",
    MatchWindow{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 :", false, true, ":", false, 2, 15}};
const LazyRegex LOG_LEVEL_PATTERN{R"re(\b(ERROR|WARN(ING)?|INFO|DEBUG|TRACE|FATAL|PANIC)\b)re"};
// Pruned: the indentation of a frame line may run over many blank lines;
// once it has been read and the frame fails, every later line start inside
// it fails at the same place.  The two frame alternatives share it (which
// reorders no match: the alternatives begin with different characters).
const RegexAlternative STACK_TRACE_PARTS[] = {
    {R"re(Traceback \(most recent call last\))re"},
    {R"re((?m)^\s+(*SKIP)at [\w.$<>]+\()re"},
    {R"re(panicked at )re"},
    {R"re((?m)^\s+(*SKIP)File \x22)re"},
};
const LazyRegex STACK_TRACE_PATTERN{
    R"re((?m)(Traceback \(most recent call last\)|^\s+at [\w.$<>]+\(|panicked at |^\s+File \x22))re",
    R"re((?m)(Traceback \(most recent call last\)|^\s+(*SKIP)(?:at [\w.$<>]+\(|File \x22)|panicked at ))re",
    MatchWindow{}, STACK_TRACE_PARTS};
const LazyRegex YAML_KEY_LINE_PATTERN{R"re((?m)^[ \t]*[A-Za-z0-9_.-]+:\s)re"};
const LazyRegex YAML_PROSE_LINE_PATTERN{R"re((?m)^[ \t]*[A-Za-z][\w'.-]*:\s+\S+\s+\S+\s+\S)re"};
const LazyRegex INI_HEADER_PATTERN{R"re((?m)^\[[^\]\n]+\]\s*$)re"};

std::vector<const LazyRegex*> all_text_patterns() {
  return {
      &AWS_ACCESS_KEY_PATTERN,
      &GITHUB_TOKEN_PATTERN,
      &GITLAB_PAT_PATTERN,
      &SLACK_TOKEN_PATTERN,
      &STRIPE_KEY_PATTERN,
      &GOOGLE_API_KEY_PATTERN,
      &ANTHROPIC_KEY_PATTERN,
      &OPENAI_KEY_PATTERN,
      &NPM_TOKEN_PATTERN,
      &SENDGRID_KEY_PATTERN,
      &TWILIO_KEY_PATTERN,
      &JWT_PATTERN,
      &PRIVATE_KEY_PEM_PATTERN,
      &ASSIGNED_SECRET_PATTERN,
      &TOKEN_VALUE_PATTERN,
      &UUID_PATTERN,
      &VERSION_PATTERN,
      &ETH_ADDRESS_PATTERN,
      &BITCOIN_ADDRESS_PATTERN,
      &GEO_VALUE_PATTERN,
      &UPS_TRACKING_PATTERN,
      &USPS_TRACKING_PATTERN,
      &TRACKING_CONTEXT_PATTERN,
      &OTP_CODE_PATTERN,
      &OTP_CONTEXT_PATTERN,
      &MAC_ADDRESS_PATTERN,
      &VIN_PATTERN,
      &CARD_VALUE_PATTERN,
      &URL_VALUE_PATTERN,
      &EMAIL_VALUE_PATTERN,
      &PHONE_VALUE_PATTERN,
      &DATE_VALUE_PATTERN,
      &HEX_COLOR_PATTERN,
      &WINDOWS_PATH_PATTERN,
      &UNIX_PATH_PATTERN,
      &IBAN_SHAPE_PATTERN,
      &HTTP_URL_IN_TEXT_PATTERN,
      &ANY_URL_PATTERN,
      &EMAIL_IN_TEXT_PATTERN,
      &IBAN_IN_TEXT_PATTERN,
      &PHONE_IN_TEXT_PATTERN,
      &CARD_IN_TEXT_PATTERN,
      &CHECKBOX_LINE_PATTERN,
      &TODO_LINE_PATTERN,
      &MD_HEADING_PATTERN,
      &MD_LINK_PATTERN,
      &BULLET_LINE_PATTERN,
      &CODE_KEYWORD_PATTERN,
      &CODE_LINE_END_PATTERN,
      &CODE_OPERATOR_PATTERN,
      &ISO_TIMESTAMP_LINE_PATTERN,
      &SYSLOG_LINE_PATTERN,
      &LOG_LEVEL_PATTERN,
      &STACK_TRACE_PATTERN,
      &YAML_KEY_LINE_PATTERN,
      &YAML_PROSE_LINE_PATTERN,
      &INI_HEADER_PATTERN,
      &PRIVATE_KEY_PEM_END_PATTERN,
  };
}

namespace {

struct LanguageSource {
  std::string_view name;
  std::initializer_list<std::string_view> markers;
};

const LanguageSource kLanguageSources[] = {
    {"python",
     {R"re(\bdef \w+\()re", R"re((?m)^import \w+|(?m)^from \w+ import )re", R"re(\bself\.)re", R"re(\belif\b)re",
      R"re(\basync def\b)re", R"re(\blambda \w+:)re"}},
    {"rust",
     {R"re(\bfn \w+\()re", R"re(\blet mut\b)re", R"re(\bimpl \w)re", R"re(\bpub fn\b)re", R"re(println!|\bvec!\[)re",
      R"re(-> (Result|Option)\b)re", R"re(&(str|mut)\b)re"}},
    {"javascript",
     {R"re(\bconst \w+\s*=)re", R"re(=>\s*\{?)re", R"re(\bfunction\s+\w*\()re", R"re(console\.log)re",
      R"re(\blet \w+\s*=)re", R"re(===|!==)re"}},
    {"go",
     {R"re(\bfunc \w+\()re", R"re(:=)re", R"re((?m)^package \w+)re", R"re(\bfmt\.\w)re", R"re(\bgo func\b)re",
      R"re(\bchan \w)re"}},
    {"java",
     {R"re(\bpublic (class|static|void|final)\b)re", R"re(System\.out\.)re", R"re(@Override)re",
      R"re(\bprivate \w+ \w+\s*;)re", R"re(\bextends \w+|\bimplements \w+)re"}},
    {"sql",
     // "(?is)\bselect\b.+\bfrom\b", pruned: when the first "select" has no
     // "from" after it, no later one has either.
     {R"re((?is)\bselect\b(*COMMIT).+\bfrom\b)re", R"re((?i)\bwhere \w)re",
      R"re((?i)\b(left |inner |outer )?join \w+ on\b)re", R"re((?i)\binsert into\b)re",
      R"re((?i)\b(group|order) by\b)re", R"re((?i)\bcreate (table|index)\b)re"}},
    {"shell",
     {R"re((?m)^#!/bin/(ba|z|da)?sh)re", R"re(\$\(\w)re", R"re((?m)^\s*(echo|cd|sudo|curl|grep) )re",
      R"re(\| (grep|awk|sed|xargs)\b)re", R"re((?m)^\s*export \w+=)re", R"re(\bfi\b|\bdone\b|\besac\b)re"}},
    {"powershell",
     {R"re(\$env:\w+)re", R"re(\b(Write|Get|Set|New|Remove|Invoke|Test)-[A-Z]\w+)re",
      R"re(-ErrorAction\b|-Recurse\b|-Force\b)re", R"re(\[Parameter\(|\bparam\()re", R"re(\$PS\w+)re"}},
    {"cpp",
     {R"re(#include\s*<)re", R"re(\bstd::\w)re", R"re(\bint main\s*\()re", R"re(\bprintf\s*\()re",
      R"re(\btemplate\s*<)re", R"re(\bnullptr\b|->\s*\w+\(\))re"}},
};

// Literals some markers cannot match without; searches skip a text that
// holds none (case is ignored where the marker ignores it).
struct MarkerLiterals {
  std::string_view marker;
  MatchWindow window;
};

const MarkerLiterals kMarkerLiterals[] = {
    {R"re((?i)\b(left |inner |outer )?join \w+ on\b)re", required_literals({"join "}, true)},
    {R"re(println!|\bvec!\[)re", required_literals({"println!", "vec!["}, false)},
    {R"re((?is)\bselect\b(*COMMIT).+\bfrom\b)re", required_literals({"elect"}, true)},
};

// Markers searched in a pruned form: the indentation before a command may
// run over many blank lines; once it has been read and the command fails,
// every later line start inside it fails at the same place.
struct MarkerEngineForm {
  std::string_view marker;
  std::string_view engine_form;
};

const MarkerEngineForm kMarkerEngineForms[] = {
    {R"re((?m)^\s*(echo|cd|sudo|curl|grep) )re", R"re((?m)^\s*(*SKIP)(echo|cd|sudo|curl|grep) )re"},
    {R"re((?m)^\s*export \w+=)re", R"re((?m)^\s*(*SKIP)export \w+=)re"},
};

// Markers whose top-level alternatives answer "does it match" one by one.
struct MarkerParts {
  std::string_view marker;
  std::span<const RegexAlternative> alternatives;
};

const RegexAlternative kShellEndParts[] = {{R"re(\bfi\b)re"}, {R"re(\bdone\b)re"}, {R"re(\besac\b)re"}};
const RegexAlternative kPowerShellVerbParts[] = {
    {R"re(\bWrite-[A-Z]\w+)re"},  {R"re(\bGet-[A-Z]\w+)re"},    {R"re(\bSet-[A-Z]\w+)re"},  {R"re(\bNew-[A-Z]\w+)re"},
    {R"re(\bRemove-[A-Z]\w+)re"}, {R"re(\bInvoke-[A-Z]\w+)re"}, {R"re(\bTest-[A-Z]\w+)re"},
};
const RegexAlternative kPowerShellFlagParts[] = {{R"re(-ErrorAction\b)re"}, {R"re(-Recurse\b)re"}, {R"re(-Force\b)re"}};
const RegexAlternative kPowerShellParamParts[] = {{R"re(\[Parameter\()re"}, {R"re(\bparam\()re"}};

const MarkerParts kMarkerParts[] = {
    {R"re(\bfi\b|\bdone\b|\besac\b)re", kShellEndParts},
    {R"re(\b(Write|Get|Set|New|Remove|Invoke|Test)-[A-Z]\w+)re", kPowerShellVerbParts},
    {R"re(-ErrorAction\b|-Recurse\b|-Force\b)re", kPowerShellFlagParts},
    {R"re(\[Parameter\(|\bparam\()re", kPowerShellParamParts},
};

std::expected<Regex, std::string> compile_marker(std::string_view m) {
  for (const MarkerLiterals& ml : kMarkerLiterals)
    if (ml.marker == m) return Regex::compile_windowed(m, true, ml.window);
  for (const MarkerParts& mp : kMarkerParts)
    if (mp.marker == m) return Regex::compile_split(m, true, nullptr, mp.alternatives);
  for (const MarkerEngineForm& f : kMarkerEngineForms)
    if (f.marker == m) return Regex::compile_pruned(f.engine_form);
  return Regex::compile_pruned(m);
}

}  // namespace

const std::vector<CodeLanguage>& code_languages() {
  static const std::vector<CodeLanguage> table = [] {
    std::vector<CodeLanguage> rows;
    for (const LanguageSource& src : kLanguageSources) {
      CodeLanguage row{src.name, {}};
      for (std::string_view m : src.markers) {
        auto r = compile_marker(m);
        if (!r) {
          std::fprintf(stderr, "internal error: built-in pattern %.*s does not compile: %s\n",
                       static_cast<int>(m.size()), m.data(), r.error().c_str());
          std::abort();
        }
        row.markers.push_back(std::move(*r));
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }();
  return table;
}

}  // namespace pruv
