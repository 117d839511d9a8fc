// The error value every fallible ombry operation returns: one underlying
// error (an ExitError, an I/O error, a database error, a JSON error or a plain
// message) with context messages stacked over it, newest outermost.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombry {

// The one error that chooses the process exit status.
struct ExitError {
  int32_t code = 1;
  std::string message;

  static ExitError make(int32_t code, std::string_view message) { return ExitError{code, std::string(message)}; }
  // Text form: the message alone.
  const std::string& to_string() const { return message; }
  // Record form: ExitError { code: 3, message: "..." }.
  std::string debug_string() const;
};

class Error {
 public:
  enum class Kind : uint8_t { Message, Exit, Io, Database, Json };

  static Error message(std::string text);
  static Error exit(int32_t code, std::string message);
  static Error from(ExitError e);
  static Error io(std::string os_message);
  // An I/O error from an errno value (strerror text).
  static Error io_errno(int err);
  // A database error with the library's primary result code (0 when none).
  static Error database(std::string text, int code = 0);
  static Error json(std::string text);

  // Adds one context message over the error (it becomes the outermost).
  Error& context(std::string msg) &;
  Error&& context(std::string msg) &&;

  Kind kind() const { return kind_; }
  // The underlying error's own text (without contexts).
  const std::string& base_message() const { return base_; }
  // Context messages, outermost first.
  std::vector<std::string> contexts() const;
  // The database library's primary result code of a database error, else 0.
  int database_code() const { return kind_ == Kind::Database ? code_ : 0; }
  // The ExitError beneath the contexts, if the underlying error is one.
  std::optional<ExitError> exit_error() const;
  // The exit status this error ends the process with: the ExitError's code,
  // else 1.
  int32_t exit_code() const;
  // Alternate text form: contexts outermost first, then the underlying text,
  // joined by ": ".
  std::string alternate() const;

 private:
  Kind kind_ = Kind::Message;
  int32_t code_ = 1;
  std::string base_;
  std::vector<std::string> ctx_;  // innermost first
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail_exit(int32_t code, std::string msg) {
  return std::unexpected<Error>(Error::exit(code, std::move(msg)));
}
inline std::unexpected<Error> fail_msg(std::string msg) {
  return std::unexpected<Error>(Error::message(std::move(msg)));
}

// A path in display form: its text, with bytes that are not valid UTF-8
// replaced by U+FFFD.
std::string display_path(const std::filesystem::path& p);

namespace detail {
template <class T>
Result<T> with_context(Result<T> r, std::string msg) {
  if (!r) r.error().context(std::move(msg));
  return r;
}
}  // namespace detail

// Adds "{verb} {path}" over a failed result: with_reading_context(r, p)
// gives "reading {path}", and so on.
class PathContext {
 public:
  explicit constexpr PathContext(const char* verb) : verb_(verb) {}

  template <class T>
  Result<T> operator()(Result<T> r, const std::filesystem::path& p) const {
    return detail::with_context(std::move(r), std::string(verb_) + " " + display_path(p));
  }

 private:
  const char* verb_;
};

inline constexpr PathContext with_reading_context{"reading"};
inline constexpr PathContext with_writing_context{"writing"};
inline constexpr PathContext with_creating_context{"creating"};  // a directory
inline constexpr PathContext with_opening_context{"opening"};    // the database

// "line {n}: invalid JSON"
template <class T>
Result<T> with_line_context(Result<T> r, uint64_t line) {
  return detail::with_context(std::move(r), "line " + std::to_string(line) + ": invalid JSON");
}

}  // namespace ombry
