#pragma once
// Generated text for the secret benchmarks: random secrets of every rule of
// the catalogue (several real forms each), and ordinary values that are no
// secret but look random or start like a token's prefix (UUIDs, hex
// digests, part, tracking, invoice and licence numbers, words).

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace pruv::bench {

inline constexpr std::string_view kAlnumChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::string_view kUpperDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
inline constexpr std::string_view kUpperChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::string_view kDigitChars = "0123456789";
inline constexpr std::string_view kHexChars = "0123456789abcdef";
inline constexpr std::string_view kBase64Chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr std::string_view kBase64UrlChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

template <class Rng>
std::string chars_of(Rng& rng, std::size_t n, std::string_view alphabet) {
  std::string s(n, ' ');
  for (char& c : s) c = alphabet[rng() % alphabet.size()];
  return s;
}

template <class Rng, class T, std::size_t N>
const T& pick(Rng& rng, const std::array<T, N>& from) {
  return from[rng() % N];
}

template <class Rng>
int between(Rng& rng, int lo, int hi) {
  return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1));
}

// One secret as written: its kind (the catalogue rule, "assigned" for a
// value assigned to a secret's name, "lone" for a random value alone), the
// name of its setting, its lines (one, or a private key's block) and the
// parts of it that must not be shown.
struct SecretSample {
  std::string kind;
  std::string name;
  std::vector<std::string> lines;
  std::vector<std::string> value;
};

inline const std::vector<std::string>& secret_kinds() {
  static const std::vector<std::string> k = {"aws",  "github",   "github_pat", "gitlab", "slack", "stripe",
                                             "google", "anthropic", "openai", "npm",    "sendgrid", "twilio",
                                             "jwt",  "pem",      "assigned",   "lone"};
  return k;
}

// A random secret of `kind` (one of secret_kinds()), its form drawn too.
template <class Rng>
SecretSample secret_sample(std::string_view kind, Rng& rng) {
  auto one = [](std::string_view k, std::string name, const std::string& prefix, const std::string& value) {
    return SecretSample{std::string(k), std::move(name), {prefix + value}, {value}};
  };
  if (kind == "aws") {
    static constexpr std::array<std::string_view, 9> p = {"AKIA", "AKIA", "AKIA", "ASIA", "AGPA",
                                                          "AIDA", "AROA", "ANPA", "ANVA"};
    return one(kind, "AWS_ACCESS_KEY_ID", std::string(pick(rng, p)), chars_of(rng, 16, kUpperDigits));
  }
  if (kind == "github") {
    static constexpr std::array<std::string_view, 6> p = {"ghp_", "ghp_", "gho_", "ghu_", "ghs_", "ghr_"};
    return one(kind, "GITHUB_TOKEN", std::string(pick(rng, p)), chars_of(rng, 36, kAlnumChars));
  }
  if (kind == "github_pat") {
    return one(kind, "GH_PAT", "github_pat_",
               "11" + chars_of(rng, 20, kUpperDigits) + "_" + chars_of(rng, 59, kAlnumChars));
  }
  if (kind == "gitlab") return one(kind, "GITLAB_TOKEN", "glpat-", chars_of(rng, 20, kAlnumChars));
  if (kind == "slack") {
    static constexpr std::array<std::string_view, 5> p = {"xoxb-", "xoxp-", "xoxa-", "xoxr-", "xoxs-"};
    return one(kind, "SLACK_TOKEN", std::string(pick(rng, p)),
               chars_of(rng, static_cast<std::size_t>(between(rng, 10, 13)), kDigitChars) + "-" +
                   chars_of(rng, 13, kDigitChars) + "-" + chars_of(rng, 24, kAlnumChars));
  }
  if (kind == "stripe") {
    static constexpr std::array<std::string_view, 4> p = {"sk_live_", "sk_test_", "rk_live_", "rk_test_"};
    return one(kind, "STRIPE_SECRET_KEY", std::string(pick(rng, p)),
               chars_of(rng, static_cast<std::size_t>(between(rng, 24, 99)), kAlnumChars));
  }
  if (kind == "google") return one(kind, "GOOGLE_API_KEY", "AIza", chars_of(rng, 35, kBase64UrlChars));
  if (kind == "anthropic") {
    return one(kind, "ANTHROPIC_API_KEY", "sk-ant-api03-",
               chars_of(rng, static_cast<std::size_t>(between(rng, 40, 93)), kBase64UrlChars));
  }
  if (kind == "openai") {
    return one(kind, "OPENAI_API_KEY", rng() % 2 ? "sk-proj-" : "sk-",
               chars_of(rng, static_cast<std::size_t>(between(rng, 20, 74)), kAlnumChars) + "T3BlbkFJ" +
                   chars_of(rng, static_cast<std::size_t>(between(rng, 20, 74)), kAlnumChars));
  }
  if (kind == "npm") return one(kind, "NPM_TOKEN", "npm_", chars_of(rng, 36, kAlnumChars));
  if (kind == "sendgrid") {
    return one(kind, "SENDGRID_API_KEY", "SG.",
               chars_of(rng, 22, kBase64UrlChars) + "." + chars_of(rng, 43, kBase64UrlChars));
  }
  if (kind == "twilio") return one(kind, "TWILIO_API_KEY", "SK", chars_of(rng, 32, kHexChars));
  if (kind == "jwt") {
    static constexpr std::array<std::string_view, 3> h = {"eyJhbGciOiJIUzI1NiJ9", "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9",
                                                          "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9"};
    SecretSample s{std::string(kind), "SESSION_TOKEN", {}, {}};
    s.value = {"eyJ" + chars_of(rng, static_cast<std::size_t>(between(rng, 30, 120)), kBase64UrlChars),
               chars_of(rng, 43, kBase64UrlChars)};
    s.lines = {std::string(pick(rng, h)) + "." + s.value[0] + "." + s.value[1]};
    return s;
  }
  if (kind == "pem") {
    static constexpr std::array<std::string_view, 4> t = {"PRIVATE KEY", "RSA PRIVATE KEY", "EC PRIVATE KEY",
                                                          "OPENSSH PRIVATE KEY"};
    const std::string type(pick(rng, t));
    SecretSample s{std::string(kind), "PRIVATE_KEY", {"-----BEGIN " + type + "-----"}, {}};
    const int n = between(rng, 2, 6);
    for (int i = 0; i < n; ++i) {
      s.value.push_back(chars_of(rng, i + 1 < n ? 64 : static_cast<std::size_t>(between(rng, 8, 64)), kBase64Chars));
      s.lines.push_back(s.value.back());
    }
    s.lines.push_back("-----END " + type + "-----");
    return s;
  }
  if (kind == "assigned") {
    static constexpr std::array<std::string_view, 10> names = {
        "password", "passwd", "secret", "client_secret", "api_key", "apikey", "access_key", "secret_key", "token",
        "auth"};
    static constexpr std::array<std::string_view, 5> forms = {"%s=%s", "%s: %s", "\"%s\": \"%s\"", "%s = '%s'",
                                                              "%s:%s"};
    std::string name(pick(rng, names));
    if (rng() % 3 == 0) {
      for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    const std::string value = chars_of(rng, static_cast<std::size_t>(between(rng, 12, 40)), kAlnumChars);
    char line[256];
    std::snprintf(line, sizeof line, std::string(pick(rng, forms)).c_str(), name.c_str(), value.c_str());
    return SecretSample{std::string(kind), name, {line}, {value}};
  }
  // A random value alone: what a crop of a secret's field shows.
  const std::string value =
      chars_of(rng, static_cast<std::size_t>(between(rng, 24, 48)), rng() % 3 ? kAlnumChars : kBase64UrlChars);
  return SecretSample{std::string(kind), "", {value}, {value}};
}

// Ordinary values: no secret, whatever they look like.
inline const std::vector<std::string>& ordinary_kinds() {
  static const std::vector<std::string> k = {"uuid",    "hex_digest", "part_number", "tracking",
                                             "invoice", "licence",    "prefix_words"};
  return k;
}

template <class Rng>
std::string uuid_value(Rng& rng) {
  std::string s = chars_of(rng, 8, kHexChars) + "-" + chars_of(rng, 4, kHexChars) + "-4" + chars_of(rng, 3, kHexChars) +
                  "-" + std::string(1, "89ab"[rng() % 4]) + chars_of(rng, 3, kHexChars) + "-" +
                  chars_of(rng, 12, kHexChars);
  if (rng() % 4 == 0) {
    for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 32 : c);
  }
  return s;
}

template <class Rng>
std::string hex_digest(Rng& rng) {
  static constexpr std::array<std::size_t, 3> lengths = {32, 40, 64};
  std::string s = chars_of(rng, pick(rng, lengths), kHexChars);
  if (rng() % 4 == 0) {
    for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 32 : c);
  }
  return s;
}

template <class Rng>
std::string part_number(Rng& rng) {
  char b[96];
  static constexpr std::array<std::string_view, 8> shop = {"PN", "BRK", "ASM", "HX", "SKF", "BOS", "SKU", "AK"};
  static constexpr std::array<std::string_view, 8> chip = {"STM32F", "ATMEGA", "SN74HC", "LM", "NE", "GRM188R",
                                                           "RC0603FR-07", "ESP32-S3-WROOM-"};
  switch (rng() % 6) {
    case 0:
      std::snprintf(b, sizeof b, "%s-%04d-%02d%c", std::string(pick(rng, shop)).c_str(), between(rng, 0, 9999),
                    between(rng, 0, 99), kUpperChars[rng() % 26]);
      break;
    case 1:
      std::snprintf(b, sizeof b, "%s%s", std::string(pick(rng, chip)).c_str(),
                    chars_of(rng, static_cast<std::size_t>(between(rng, 4, 12)), kUpperDigits).c_str());
      break;
    case 2:
      std::snprintf(b, sizeof b, "%d-%dRS", between(rng, 6000, 6399), between(rng, 1, 2));
      break;
    case 3:
      std::snprintf(b, sizeof b, "M%dx%d-DIN%d", between(rng, 2, 12), between(rng, 4, 80), between(rng, 900, 999));
      break;
    case 4:
      std::snprintf(b, sizeof b, "%s%s", chars_of(rng, 3, kUpperChars).c_str(),
                    chars_of(rng, static_cast<std::size_t>(between(rng, 10, 17)), kUpperDigits).c_str());
      break;
    default:
      std::snprintf(b, sizeof b, "%03d.%03d.%02d", between(rng, 0, 999), between(rng, 0, 999), between(rng, 0, 99));
  }
  return b;
}

template <class Rng>
std::string tracking_number(Rng& rng) {
  switch (rng() % 7) {
    case 0:
      return "1Z" + chars_of(rng, 6, kUpperDigits) + chars_of(rng, 10, kDigitChars);
    case 1: {
      std::string s = "94" + chars_of(rng, 20, kDigitChars);
      if (rng() % 2) {
        for (std::size_t at = 4; at < s.size(); at += 5) s.insert(at, " ");
      }
      return s;
    }
    case 2:
      return chars_of(rng, 12, kDigitChars);
    case 3:
      return chars_of(rng, 10, kDigitChars);
    case 4:
      return chars_of(rng, 2, kUpperChars) + chars_of(rng, 9, kDigitChars) + "GB";
    case 5:
      return "TBA" + chars_of(rng, 12, kDigitChars);
    default:
      return "JD" + chars_of(rng, 18, kDigitChars);
  }
}

template <class Rng>
std::string invoice_number(Rng& rng) {
  char b[64];
  switch (rng() % 6) {
    case 0:
      std::snprintf(b, sizeof b, "INV-%d-%06d", between(rng, 2019, 2027), between(rng, 0, 999999));
      break;
    case 1:
      std::snprintf(b, sizeof b, "INV/%d/%04d", between(rng, 2019, 2027), between(rng, 0, 9999));
      break;
    case 2:
      std::snprintf(b, sizeof b, "RE-%02d-%05d", between(rng, 19, 27), between(rng, 0, 99999));
      break;
    case 3:
      std::snprintf(b, sizeof b, "F%d-%s", between(rng, 2019, 2027), chars_of(rng, 6, kUpperDigits).c_str());
      break;
    case 4:
      std::snprintf(b, sizeof b, "%s-%s-%s", chars_of(rng, 4, kUpperDigits).c_str(),
                    chars_of(rng, 4, kUpperDigits).c_str(), chars_of(rng, 4, kDigitChars).c_str());
      break;
    default:
      std::snprintf(b, sizeof b, "%d%s", between(rng, 10000000, 99999999), chars_of(rng, 2, kUpperChars).c_str());
  }
  return b;
}

template <class Rng>
std::string licence_number(Rng& rng) {
  switch (rng() % 6) {
    case 0: {  // a product key: five groups of five
      std::string s;
      for (int g = 0; g < 5; ++g) s += (g ? "-" : "") + chars_of(rng, 5, kUpperDigits);
      return s;
    }
    case 1: {  // a serial: four groups of four
      std::string s;
      for (int g = 0; g < 4; ++g) s += (g ? "-" : "") + chars_of(rng, 4, kUpperDigits);
      return s;
    }
    case 2:  // a driving licence: five letters of a name, six digits, more
      return chars_of(rng, 5, kUpperChars) + chars_of(rng, 6, kDigitChars) + chars_of(rng, 2, kUpperChars) +
             chars_of(rng, 1, kDigitChars) + chars_of(rng, 2, kUpperChars);
    case 3:
      return chars_of(rng, 1, kUpperChars) + chars_of(rng, 3, kDigitChars) + "-" + chars_of(rng, 4, kDigitChars) +
             "-" + chars_of(rng, 4, kDigitChars);
    case 4:
      return chars_of(rng, 1, kUpperChars) + chars_of(rng, 7, kDigitChars);
    default:  // a long licence file's key
      return chars_of(rng, static_cast<std::size_t>(between(rng, 20, 32)), kUpperDigits);
  }
}

// Words that start like a token's prefix, as prose and lists write them.
inline const std::vector<std::string>& prefix_words() {
  static const std::vector<std::string> w = {
      "ghost",  "ghosts",   "gherkin", "ghetto",   "Ghana",     "sketch", "skip",   "skipped", "skill",   "skull",
      "SKU",    "Skype",    "sk-SK",   "SG.",      "Sgt.",      "Sgt",    "SGX",    "SG-1",    "xoxo",    "XOXO",
      "AKIMBO", "AKIRA",    "Akita",   "ASIAN",    "Asia",      "AIDAN",  "Aida",   "AROAD",   "AGPAL",   "ANVARI",
      "ANPAN",  "AIzawa",   "AIZAWA",  "Eyjolf",   "eyJohn",    "eyes",   "npm",    "npmjs",   "pat-down", "glpat",
      "rk",     "pk",       "skate",   "skyline",  "T3B",       "SK8",    "sk8er",  "Sk.",     "GH",      "gho",
      "ghp",    "eyelash",  "Eyjafjallajokull", "Sgt.Pepper", "xoxb", "pkg",   "npm_modules", "sk_", "gh_pages",
      "sk-learn"};
  return w;
}

// One line of ordinary text of `kind` (one of ordinary_kinds()), as a
// document, a receipt or a list shows it: a label and a value, a row of
// values, or a value alone.
template <class Rng>
std::string ordinary_line(std::string_view kind, Rng& rng, const std::vector<std::string>& dictionary) {
  auto word = [&] { return dictionary.empty() ? std::string("item") : dictionary[rng() % dictionary.size()]; };
  if (kind == "prefix_words") {
    std::string s;
    const int n = between(rng, 3, 10);
    for (int i = 0; i < n; ++i) {
      const unsigned r = rng() % 10;
      std::string w = r < 4 ? prefix_words()[rng() % prefix_words().size()]
                      : r < 8 ? word()
                      : r < 9 ? part_number(rng)
                              : std::to_string(between(rng, 1, 999));
      if (rng() % 6 == 0) {
        for (char& c : w) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      }
      s += (i ? " " : "") + w;
    }
    return s;
  }
  std::string value;
  std::string_view label;
  if (kind == "uuid") {
    static constexpr std::array<std::string_view, 6> l = {"Request ID:", "id", "Trace", "Order", "uuid =", "Device"};
    value = uuid_value(rng), label = pick(rng, l);
  } else if (kind == "hex_digest") {
    static constexpr std::array<std::string_view, 6> l = {"SHA256:", "md5sum", "commit", "Checksum", "sha1", "Digest:"};
    value = hex_digest(rng), label = pick(rng, l);
  } else if (kind == "part_number") {
    static constexpr std::array<std::string_view, 6> l = {"Part", "P/N", "Cat. No.", "Item", "Qty 4", "Ref."};
    value = part_number(rng), label = pick(rng, l);
  } else if (kind == "tracking") {
    static constexpr std::array<std::string_view, 6> l = {"Tracking:", "Tracking number", "Parcel", "Shipment",
                                                          "Sendungsnummer", "AWB"};
    value = tracking_number(rng), label = pick(rng, l);
  } else if (kind == "invoice") {
    static constexpr std::array<std::string_view, 6> l = {"Invoice", "Invoice No.", "Rechnung", "Bill #", "Ref:",
                                                          "Document"};
    value = invoice_number(rng), label = pick(rng, l);
  } else {
    static constexpr std::array<std::string_view, 6> l = {"Licence key:", "License", "Serial", "Licence No.",
                                                          "Product key", "DL"};
    value = licence_number(rng), label = pick(rng, l);
  }
  switch (rng() % 4) {
    case 0:
      return value;
    case 1:
      return word() + " " + value + " " + std::to_string(between(rng, 1, 99)) + "." +
             std::to_string(between(rng, 10, 99));
    default:
      return std::string(label) + " " + value;
  }
}

}  // namespace pruv::bench
