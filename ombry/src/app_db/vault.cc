/*
 * Wraps one SQLite connection and the statements compiled on it. open_path opens an existing file
 * read-write through the guarded VFS and sets the busy timeout. prepare compiles each distinct SQL
 * text once into a cache that the Vault owns until close. A Statement borrows a cached handle to
 * bind, step and read columns, then resets it when it goes away. Failures pass through
 * database_error, and entry points that call SQLite first call forget_open_failure.
 */
#include "app_db/vault.h"

#include <sqlite3.h>

#include "app_db/guarded_vfs.h"
#include "app_db/paths.h"
#include "platform/platform.h"

namespace ombry {

namespace fs = std::filesystem;

namespace {
// A busy database reads "database is locked" whichever step met it: a
// virtual table whose constructor found the vault busy would otherwise say
// "vtable constructor failed: ombrys_fts".
//
// A failed open of the database or of a file beside it reads as what failed
// and where ("opening {path}: not a regular file (a FIFO)"), not as SQLite's
// "unable to open database file" or "disk I/O error".
Error database_error(const char* text, int code) {
  // Masking to the primary code folds every busy variant into one message: the extended code 517
  // gives 517 & 0xff = 5, which is SQLITE_BUSY.
  if ((code & 0xff) == SQLITE_BUSY) return Error::database(sqlite3_errstr(SQLITE_BUSY), SQLITE_BUSY);
  // Checked only after busy, so busy wins; the full extended code is passed so the open failure
  // can be matched.
  if (auto failed = take_open_failure(code)) return std::move(*failed);
  // The error keeps only the primary code: SQLITE_IOERR_READ (266) is stored as 266 & 0xff = 10.
  return Error::database(text, code & 0xff);
}

Error db_error(sqlite3* db) {
  // sqlite3_open_v2 leaves the handle null when it cannot allocate one, so there is no connection
  // to ask for a message.
  if (!db) return Error::database("out of memory", SQLITE_NOMEM);
  // The extended code, not the primary one, so that database_error can tell busy variants and open
  // failures apart.
  return database_error(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}
}  // namespace

// ---------------------------------------------------------------- Statement

Statement::~Statement() {
  // A moved-from Statement has a null handle and touches nothing.
  if (stmt_) {
    // The handle is never finalized here; it stays in the Vault's cache and is only rewound so the
    // next prepare of the same text starts clean.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

Result<> Statement::bind(int index, const SqlValue& value) {
  int rc;
  if (std::holds_alternative<std::monostate>(value)) {
    rc = sqlite3_bind_null(stmt_, index);
  } else if (auto* i = std::get_if<int64_t>(&value)) {
    rc = sqlite3_bind_int64(stmt_, index, *i);
  } else {
    const auto& s = std::get<std::string>(value);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may be destroyed after the call;
    // the explicit length keeps embedded NULs.
    rc = sqlite3_bind_text64(stmt_, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  if (rc != SQLITE_OK) return fail(vault_->last_error());
  return {};
}

Result<> Statement::bind_all(std::span<const SqlValue> params) {
  for (size_t i = 0; i < params.size(); ++i) {
    // SQLite parameters are 1-based: params[0] binds to ?1.
    auto r = bind(static_cast<int>(i + 1), params[i]);
    // Stops at the first failure; bindings made before it stay until the destructor clears them.
    if (!r) return r;
  }
  return {};
}

Result<bool> Statement::step() {
  forget_open_failure();
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(vault_->last_error());
}

Result<> Statement::run() {
  // Rows are stepped over and dropped, so a statement that yields rows still runs to its end.
  return each_row([] { return Result<>(); });
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

Result<std::optional<std::string>> Statement::opt_text(int col) const {
  int type = sqlite3_column_type(stmt_, col);
  // NULL gives an empty optional, which is distinct from an empty text.
  if (type == SQLITE_NULL) return std::optional<std::string>();
  // No conversion: an INTEGER column fails here instead of being turned into its decimal text by
  // sqlite3_column_text.
  if (type != SQLITE_TEXT)
    return fail(Error::database("invalid column type at index " + std::to_string(col) +
                                ", name: " + sqlite3_column_name(stmt_, col) + ": expected text"));
  const char* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // Bytes are read after sqlite3_column_text, as SQLite requires, so the length matches the
  // returned pointer. Embedded NULs and non-UTF-8 bytes are kept.
  return std::optional<std::string>(std::in_place, p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

Result<std::string> Statement::text(int col) const {
  // Unlike opt_text, NULL is rejected here.
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT)
    return fail(Error::database("invalid column type at index " + std::to_string(col) +
                                ", name: " + sqlite3_column_name(stmt_, col) + ": expected text"));
  auto r = opt_text(col);
  if (!r) return fail(r.error());
  // Cannot be an empty optional, because the type was TEXT.
  return std::move(**r);
}

Result<int64_t> Statement::integer(int col) const {
  // REAL, TEXT and NULL all fail; nothing is converted.
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER)
    return fail(Error::database("invalid column type at index " + std::to_string(col) +
                                ", name: " + sqlite3_column_name(stmt_, col) + ": expected integer"));
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, col));
}

// -------------------------------------------------------------------- Vault

Result<Vault> Vault::open_path(const fs::path& db) {
  // A relative name that begins with "file:" would be read as a URI by a
  // library built to interpret URIs everywhere; anchor it to the current
  // directory so it is always a plain file name.
  std::string name = db.native();
  // For example, "file:x.db" becomes "./file:x.db".
  if (name.rfind("file:", 0) == 0) name = "./" + name;

  sqlite3* handle = nullptr;
  forget_open_failure();
  // Without SQLITE_OPEN_CREATE a missing file fails instead of being made. NOMUTEX means the
  // connection must not be used by two threads at once.
  int rc = sqlite3_open_v2(name.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, guarded_vfs_name());
  if (rc != SQLITE_OK) {
    // The error is read before sqlite3_close, because close frees the handle that holds the
    // message; the handle can be non-null even on failure.
    Error e = db_error(handle);
    sqlite3_close(handle);
    return fail(std::move(e).context("opening " + display_path(db)));
  }
  Vault v;
  v.db_ = handle;
  v.path_ = db;
  // On failure v is destroyed, and its destructor closes the handle.
  if (auto set = v.set_busy_timeout(kBusyTimeoutMs); !set) return fail(set.error());
  return v;
}

Vault::Vault(Vault&& o) noexcept
    : db_(o.db_), path_(std::move(o.path_)), cache_(std::move(o.cache_)), prepared_(o.prepared_) {
  // The source gives up the handle and the statements, so its close finalizes and closes nothing.
  o.db_ = nullptr;
  o.cache_.clear();
}

Vault& Vault::operator=(Vault&& o) noexcept {
  if (this != &o) {
    // Frees this vault's own statements and connection before taking over the other's.
    close();
    db_ = o.db_;
    path_ = std::move(o.path_);
    cache_ = std::move(o.cache_);
    prepared_ = o.prepared_;
    o.db_ = nullptr;
    o.cache_.clear();
  }
  return *this;
}

Vault::~Vault() { close(); }

void Vault::close() {
  // Statements must be finalized first: sqlite3_close returns SQLITE_BUSY and leaves the
  // connection open while any remain.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

Result<> Vault::set_busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) return fail(last_error());
  return {};
}

Error Vault::last_error() const { return db_error(db_); }

// Autocommit is off only while a BEGIN is active; a closed vault reports false.
bool Vault::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

// Compares primary codes, which is what database_error stores.
bool is_busy_error(const Error& e) { return e.database_code() == SQLITE_BUSY || e.database_code() == SQLITE_LOCKED; }

Result<Statement> Vault::prepare(const std::string& sql) {
  // A cache hit hands out the same handle again, so two Statements for one text must not be in use
  // at the same time.
  if (auto it = cache_.find(sql); it != cache_.end()) return Statement(this, it->second);
  sqlite3_stmt* stmt = nullptr;
  forget_open_failure();
  // The tail is ignored, so only the first statement in the text is compiled.
  if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(last_error());
  }
  // Text that is only whitespace or comments compiles with SQLITE_OK but no statement.
  if (!stmt) return fail(Error::database("empty statement"));
  // Counts compilations only; cache hits do not raise it.
  ++prepared_;
  cache_.emplace(sql, stmt);
  return Statement(this, stmt);
}

Result<> Vault::exec(const char* sql) {
  char* err = nullptr;
  forget_open_failure();
  if (int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err); rc != SQLITE_OK) {
    // SQLite's own message is preferred when it gave one. It is freed with sqlite3_free because
    // SQLite allocated it.
    Error e = database_error(err ? err : sqlite3_errmsg(db_), rc);
    sqlite3_free(err);
    return fail(std::move(e));
  }
  return {};
}

Result<> Vault::run(const std::string& sql, std::span<const SqlValue> params) {
  auto st = prepare(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(params); !b) return b;
  return st->run();
}

Result<fs::path> vault_db_path() {
  auto dir = app_data_dir();
  if (!dir) return fail(dir.error());
  return *dir / "ombrys.db";
}

Result<Vault> open_vault() {
  auto db = vault_db_path();
  if (!db) return fail(db.error());
  // Checked first so a missing file exits with code 3 and a setup hint instead of an open error.
  if (!platform::path_exists(*db))
    return fail_exit(3, "Ombry app data not found \u2014 is the desktop app installed and set up?");
  return Vault::open_path(*db);
}

}  // namespace ombry
