#include "commands/write/import_line.h"

#include <nlohmann/json.hpp>

#include "util/utf8.h"

namespace ombry {

using nlohmann::json;

namespace {

// How much of the token the parser stopped in a message quotes.
constexpr size_t kTokenExcerptChars = 40;

}  // namespace

std::string import_error_message(std::string_view parser_message) {
  // The parser quotes the token it stopped in ("; last read: '{token}'",
  // then perhaps "; expected {kind}", a few words), and a token may be most
  // of the line: an unterminated string runs to its end.
  static constexpr std::string_view kLastRead = "; last read: '";
  static constexpr std::string_view kExpected = "'; expected ";
  static constexpr size_t kLongestTail = 48;
  size_t at = parser_message.find(kLastRead);
  if (at == std::string_view::npos) return utf8::excerpt(parser_message, kMaxImportErrorChars);
  std::string_view head = parser_message.substr(0, at + kLastRead.size());
  std::string_view token = parser_message.substr(head.size());
  std::string_view tail = "'";
  if (size_t close = token.rfind(kExpected); close != std::string_view::npos && token.size() - close <= kLongestTail) {
    tail = token.substr(close);
    token = token.substr(0, close);
  } else if (token.ends_with('\'')) {
    token.remove_suffix(1);
  }
  return utf8::excerpt(head, kMaxImportErrorChars) + utf8::excerpt(token, kTokenExcerptChars) + std::string(tail);
}

Result<std::optional<ImportLine>> decode_import_line(std::string_view line) {
  // A byte-order mark is not white space and does not start a JSON value
  // (the JSON library would skip it).
  if (line.starts_with("\xEF\xBB\xBF")) {
    return fail(Error::json("expected value at column 1 (byte-order mark)"));
  }
  json obj;
  try {
    obj = json::parse(line.begin(), line.end());
  } catch (const json::exception& e) {
    return fail(Error::json(import_error_message(e.what())));
  }
  if (!obj.is_object()) return std::nullopt;
  auto content = obj.find("content");
  if (content == obj.end() || !content->is_string()) return std::nullopt;
  const auto& text = content->get_ref<const std::string&>();
  if (utf8::trim(text).empty()) return std::nullopt;

  ImportLine out;
  out.content = text;
  if (auto t = obj.find("tags"); t != obj.end() && t->is_array()) {
    for (const auto& e : *t) {
      if (e.is_string()) out.tags.push_back(e.get<std::string>());
    }
  }
  if (auto v = obj.find("vault"); v != obj.end() && v->is_boolean()) out.vault = v->get<bool>();
  auto opt_string = [&](const char* key) -> std::optional<std::string> {
    auto f = obj.find(key);
    if (f != obj.end() && f->is_string()) return f->get<std::string>();
    return std::nullopt;
  };
  out.title = opt_string("title");
  out.note = opt_string("note");
  return out;
}

}  // namespace ombry
