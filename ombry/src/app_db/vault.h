// The vault connection: one SQLite connection per command, a five-second
// busy timeout and a cache of prepared statements.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "util/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ombry {

// A bound parameter: NULL, an integer or a text.
using SqlValue = std::variant<std::monostate, int64_t, std::string>;

inline SqlValue sql_opt(const std::optional<std::string>& s) { return s ? SqlValue(*s) : SqlValue(std::monostate{}); }

class Vault;

// A statement borrowed from the connection's cache.  Reset (and its
// bindings cleared) when it goes out of scope, ready for the next use.
class Statement {
 public:
  Statement(Vault* vault, sqlite3_stmt* stmt) : vault_(vault), stmt_(stmt) {}
  Statement(Statement&& o) noexcept : vault_(o.vault_), stmt_(o.stmt_) { o.stmt_ = nullptr; }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds parameters 1..n in order.
  Result<> bind_all(std::span<const SqlValue> params);
  Result<> bind(int index, const SqlValue& value);
  // Steps once: true when a row is ready, false when done.
  Result<bool> step();
  // Steps until done (for INSERT / DELETE).
  Result<> run();
  // Steps through every row, calling on_row() (which returns Result<>) on
  // each; stops at the first failure.
  template <class F>
  Result<> each_row(F&& on_row) {
    for (;;) {
      auto r = step();
      if (!r) return fail(r.error());
      if (!*r) return {};
      if (auto done = on_row(); !done) return done;
    }
  }
  // Every row, each read by read_row() (which returns Result<T>), in order.
  template <class F>
  auto collect_rows(F&& read_row) -> Result<std::vector<typename std::invoke_result_t<F&>::value_type>> {
    std::vector<typename std::invoke_result_t<F&>::value_type> out;
    auto done = each_row([&]() -> Result<> {
      auto v = read_row();
      if (!v) return fail(v.error());
      out.push_back(std::move(*v));
      return {};
    });
    if (!done) return fail(done.error());
    return out;
  }

  // Column access on the current row.
  bool is_null(int col) const;
  // The column as optional text, its bytes as stored; fails when it is
  // neither NULL nor TEXT.  Text need not be valid UTF-8 (another device or
  // the app may have stored any bytes): one such value must not make the
  // row, or every query that meets it, unreadable.  Printers show its bad
  // bytes as escapes, JSON as U+FFFD, and a save writes it back unchanged.
  Result<std::optional<std::string>> opt_text(int col) const;
  Result<std::string> text(int col) const;
  Result<int64_t> integer(int col) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  Vault* vault_;
  sqlite3_stmt* stmt_;
};

// The connection's busy timeout.
inline constexpr int kBusyTimeoutMs = 5000;

class Vault {
 public:
  // Opens an existing database file read-write, as a plain path (no URI
  // names, no create), without SQLite's mutex, with a 5 s busy timeout.
  static Result<Vault> open_path(const std::filesystem::path& db);

  Vault(Vault&& o) noexcept;
  Vault& operator=(Vault&& o) noexcept;
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;
  ~Vault();

  sqlite3* handle() const { return db_; }
  const std::filesystem::path& path() const { return path_; }

  // A statement prepared through the cache (reused when the text recurs).
  Result<Statement> prepare(const std::string& sql);
  // Runs a statement text directly (transaction control).
  Result<> exec(const char* sql);
  // How long a statement waits for a lock another connection holds before
  // it fails with "database is locked" (kBusyTimeoutMs from the open).
  Result<> set_busy_timeout(int milliseconds);
  // Prepares, binds and runs a statement that returns no rows.
  Result<> run(const std::string& sql, std::span<const SqlValue> params);

  // The connection's current error as a database error.
  Error last_error() const;
  // True while a transaction is open on the connection.
  bool in_transaction() const;
  // Number of statements compiled so far (for tests of the cache).
  size_t prepared_count() const { return prepared_; }

 private:
  Vault() = default;
  void close();

  sqlite3* db_ = nullptr;
  std::filesystem::path path_;
  std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
  size_t prepared_ = 0;
};

// True when the error is the database being busy or locked by another
// connection (after the busy timeout).
bool is_busy_error(const Error& e);

// Opens the vault database of the app data directory.  ExitError 3 when the
// file is missing; "opening {path}" over the database's error.
Result<Vault> open_vault();

// The path of the vault database: app data dir + "ombrys.db".
Result<std::filesystem::path> vault_db_path();

}  // namespace ombry
