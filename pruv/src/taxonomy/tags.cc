/*
 * Normalises free-form tag text and keeps tag lists free of duplicates through linear, exact-match
 * scans that preserve first-seen order. A record's tags are assembled from its text tags, its
 * primary category and its labels. all_tags merges the taxonomy's category, label and image tags
 * with two fixed built-in lists into one sorted vocabulary. tag_gloss looks up a fixed one-line
 * description, and tag_gloss_hash hashes the sorted vocabulary together with those glosses. A
 * change to either the vocabulary or a gloss therefore yields a new hash, while merely reordering
 * taxonomy entries does not.
 */
#include "taxonomy/tags.h"

#include <algorithm>
#include <array>
#include <utility>

#include "taxonomy/taxonomy.h"
#include "util/blake3.h"
#include "util/utf8.h"

namespace pruv {
namespace {

// These tags are always part of all_tags, whatever the taxonomy holds.
constexpr std::array<std::string_view, 28> kValueTags = {
    "url",  "email",    "phone", "ip",          "color", "json",        "secret",  "path", "markdown", "code",
    "xml",  "toml",     "ini",   "yaml",        "csv",   "uuid",        "version", "date", "geo",      "crypto",
    "iban", "tracking", "otp",   "mac-address", "vin",   "credit-card", "isbn",    "jwt"};

constexpr std::array<std::string_view, 9> kCodeLanguages = {"python", "rust",  "javascript", "go", "java",
                                                            "sql",    "shell", "powershell", "cpp"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 72> kTagGloss = {{
    {"secret", "a password, API key, token, or other credential"},
    {"url", "a web link or URL"},
    {"tracking", "a package or shipment tracking number"},
    {"otp", "a one-time passcode or verification code"},
    {"address", "a street or mailing address"},
    {"todo", "a to-do list or list of tasks"},
    {"note", "a personal note or written memo"},
    {"mail", "an email message"},
    {"chat", "a chat or text-message conversation"},
    {"code", "source code or a programming snippet"},
    {"log", "a log line or application log output"},
    {"data", "structured data such as JSON, CSV, or a table"},
    {"screenshot", "a screenshot of a screen or app"},
    {"photo", "a photograph"},
    {"scan", "a scanned document or page"},
    {"receipt", "a store receipt or purchase invoice"},
    {"diagram", "a diagram, flowchart, or chart"},
    {"meme", "an internet meme image"},
    {"file", "a saved file or document"},
    {"archive", "a zip or compressed archive file"},
    {"people", "a photo of a person or group of people"},
    {"animal", "a photo of an animal or pet"},
    {"food", "a photo of food or a meal"},
    {"nature", "a photo of nature, landscape, or scenery"},
    {"city", "a photo of a city, street, or buildings"},
    {"vehicle", "a photo of a car, truck, or vehicle"},
    {"whiteboard", "a photo of a whiteboard with notes or diagrams"},
    {"qrcode", "a QR code or barcode"},
    {"chart", "a chart or graph"},
    {"product", "a product or item for sale"},
    {"handwriting", "handwritten notes, cursive, or scribbled writing"},
    {"id-document", "an ID card, passport, or driver's license"},
    {"map", "a map or navigation view"},
    {"art", "a painting, drawing, or piece of artwork"},
    {"plant", "a plant, flower, or garden"},
    {"logo", "a brand logo or app icon"},
    {"sign", "a street sign, poster, or other signage"},
    {"device", "an electronic device or gadget"},
    {"medical", "a medical image, x-ray, or health document"},
    {"book", "a book or book cover"},
    {"email", "an email address"},
    {"phone", "a phone number"},
    {"ip", "an IP address"},
    {"color", "a color or hex color code"},
    {"json", "JSON data"},
    {"path", "a file path or directory location"},
    {"markdown", "Markdown-formatted text"},
    {"xml", "XML data or markup"},
    {"toml", "a TOML configuration"},
    {"ini", "an INI configuration file"},
    {"yaml", "YAML configuration or data"},
    {"csv", "CSV or comma-separated tabular data"},
    {"uuid", "a UUID or unique identifier"},
    {"version", "a software version number"},
    {"date", "a calendar date"},
    {"geo", "geographic coordinates (latitude and longitude)"},
    {"crypto", "a cryptocurrency wallet address"},
    {"iban", "a bank account number (IBAN)"},
    {"mac-address", "a network MAC address"},
    {"vin", "a vehicle identification number (VIN)"},
    {"credit-card", "a credit or debit card number"},
    {"isbn", "a book ISBN number"},
    {"jwt", "a JWT authentication token"},
    {"python", "Python programming-language code"},
    {"rust", "Rust programming-language code"},
    {"javascript", "JavaScript code"},
    {"go", "Go programming-language code"},
    {"java", "Java programming-language code"},
    {"sql", "a SQL database query"},
    {"shell", "a shell or bash script"},
    {"powershell", "a PowerShell script"},
    {"cpp", "C++ programming-language code"},
}};

// A byte-exact comparison, so "Code" and "code" count as different tags.
bool contains(const std::vector<std::string>& tags, std::string_view tag) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

}  // namespace

// For example, "  C++ / Rust: Notes! " trims to "C++ / Rust: Notes!". Both "+" and the "!" are
// dropped, and the blank-slash-blank and colon-blank runs each become one "-", giving
// "c-rust-notes".
std::string normalize_tag(std::string_view text) {
  std::string_view trimmed = utf8::trim(text);
  std::string out;
  out.reserve(trimmed.size());
  for (unsigned char ch : trimmed) {
    // Bytes of multi-byte characters are all >= 0x80 and are dropped whole.
    if (ch >= 'A' && ch <= 'Z') {
      out.push_back(static_cast<char>(ch - 'A' + 'a'));
    } else if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' || ch == '_') {
      out.push_back(static_cast<char>(ch));
    } else if (ch == ' ' || ch == '\t' || ch == '-' || ch == '/' || ch == ':') {
      // A "-" is added only after a kept character that is not already "-", so the result never
      // starts with "-" and never holds "--".
      if (!out.empty() && out.back() != '-') out.push_back('-');
    }
  }
  while (!out.empty() && (out.back() == '-' || out.back() == '.')) out.pop_back();
  return out;
}

void push_unique(std::vector<std::string>& tags, std::string_view tag) {
  // The scan is linear, so building a list this way costs quadratic time in its length.
  if (!contains(tags, tag)) tags.emplace_back(tag);
}

void push_unique_nonempty(std::vector<std::string>& tags, std::string_view tag) {
  if (!tag.empty()) push_unique(tags, tag);
}

std::vector<std::string> normalize_rule_tags(std::span<const std::string> texts) {
  std::vector<std::string> out;
  for (const std::string& t : texts) {
    std::string n = normalize_tag(t);
    if (!n.empty()) out.push_back(std::move(n));
  }
  return out;
}

// Tags are taken as written and never normalised here. An unknown primary or label id simply adds
// nothing, and an empty tag is not filtered out, unlike in all_tags.
std::vector<std::string> tags_for_category(const Taxonomy& taxonomy, std::span<const std::string> text_tags,
                                           std::string_view primary, std::span<const std::string> labels) {
  std::vector<std::string> out;
  for (const std::string& t : text_tags) push_unique(out, t);
  if (const Category* c = taxonomy.find_category(primary)) {
    for (const std::string& t : c->ombry_tags) push_unique(out, t);
  }
  for (const std::string& id : labels) {
    if (const Label* l = taxonomy.find_label(id)) {
      for (const std::string& t : l->ombry_tags) push_unique(out, t);
    }
  }
  return out;
}

std::vector<std::string> all_tags(const Taxonomy& taxonomy) {
  std::vector<std::string> out;
  for (const Category& c : taxonomy.categories) {
    for (const std::string& t : c.ombry_tags) push_unique_nonempty(out, t);
  }
  for (const Label& l : taxonomy.labels) {
    for (const std::string& t : l.ombry_tags) push_unique_nonempty(out, t);
  }
  // image_tags is optional; without a tag bank, no image tags are added.
  if (taxonomy.image_tags) {
    for (const ImageTag& t : taxonomy.image_tags->tags) push_unique_nonempty(out, t.id);
  }
  for (std::string_view t : kValueTags) push_unique_nonempty(out, t);
  for (std::string_view t : kCodeLanguages) push_unique_nonempty(out, t);
  // Sorting happens after deduplication, so the result does not depend on the order of the
  // taxonomy or of the built-in lists.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string_view> tag_gloss(std::string_view tag) {
  for (const auto& [t, g] : kTagGloss) {
    if (t == tag) return g;
  }
  return std::nullopt;
}

std::string tag_gloss_hash(const Taxonomy& taxonomy) {
  blake3::Hasher hasher;
  // Tags without a gloss contribute only their own bytes.
  for (const std::string& t : all_tags(taxonomy)) {
    hasher.update(t);
    if (auto g = tag_gloss(t)) hasher.update(*g);
  }
  return hasher.finalize_hex();
}

// The spans view static arrays and stay valid for the whole program run.
std::span<const std::string_view> value_tag_names() { return kValueTags; }
std::span<const std::string_view> code_language_names() { return kCodeLanguages; }

}  // namespace pruv
