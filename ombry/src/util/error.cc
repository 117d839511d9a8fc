/*
 * Builds Error values through named constructors, each setting a kind, an optional code and the
 * base text. Context messages are appended to ctx_ innermost first and read back in reverse, both
 * by contexts() and by alternate(). exit_error and exit_code expose the code only for the Exit
 * kind. quote_debug supplies the escaped message in ExitError's record form.
 */
#include "util/error.h"

#include <cstring>

#include "util/utf8.h"

namespace ombry {

namespace {
// Only the quote, the backslash, \n, \r and \t are escaped; every other byte is copied as is. For
// example, a"b becomes "a\"b".
std::string quote_debug(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}
}  // namespace

std::string ExitError::debug_string() const {
  return "ExitError { code: " + std::to_string(code) + ", message: " + quote_debug(message) + " }";
}

Error Error::message(std::string text) {
  Error e;
  e.kind_ = Kind::Message;
  e.base_ = std::move(text);
  return e;
}

Error Error::exit(int32_t code, std::string message) {
  Error e;
  e.kind_ = Kind::Exit;
  e.code_ = code;
  e.base_ = std::move(message);
  return e;
}

Error Error::from(ExitError x) { return exit(x.code, std::move(x.message)); }

Error Error::io(std::string os_message) {
  Error e;
  e.kind_ = Kind::Io;
  e.base_ = std::move(os_message);
  return e;
}

// The text is strerror's message followed by " (os error N)", where N is the errno value given.
Error Error::io_errno(int err) {
  return io(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

Error Error::database(std::string text, int code) {
  Error e;
  e.kind_ = Kind::Database;
  e.code_ = code;
  e.base_ = std::move(text);
  return e;
}

Error Error::json(std::string text) {
  Error e;
  e.kind_ = Kind::Json;
  e.base_ = std::move(text);
  return e;
}

Error& Error::context(std::string msg) & {
  ctx_.push_back(std::move(msg));
  return *this;
}

// The rvalue overload moves the error out, so a chain on a temporary, such as
// Error::io(...).context("x"), can be returned directly.
Error&& Error::context(std::string msg) && {
  ctx_.push_back(std::move(msg));
  return std::move(*this);
}

// Storage is innermost first, so a reversed copy gives outermost first.
std::vector<std::string> Error::contexts() const { return {ctx_.rbegin(), ctx_.rend()}; }

std::optional<ExitError> Error::exit_error() const {
  if (kind_ != Kind::Exit) return std::nullopt;
  return ExitError{code_, base_};
}

// Every kind other than Exit gives 1, including Database even though code_ holds the library's
// code there.
int32_t Error::exit_code() const { return kind_ == Kind::Exit ? code_ : 1; }

// Example: base "disk full" with "writing a" pushed, then "saving" pushed, gives "saving: writing
// a: disk full".
std::string Error::alternate() const {
  std::string out;
  for (auto it = ctx_.rbegin(); it != ctx_.rend(); ++it) {
    out += *it;
    out += ": ";
  }
  out += base_;
  return out;
}

std::string display_path(const std::filesystem::path& p) { return utf8::lossy(p.native()); }

}  // namespace ombry
