// Fixture vaults for tests: a temporary app data directory holding an
// ombrys.db with the app's schema (schema.sql), and raw row inserts that
// bypass ombry's own write path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace ombry::testing {

// A fresh directory under the system temp folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Binds a Unix socket at `p` (and closes it, leaving the socket file):
// false when it cannot.
bool make_socket_at(const std::filesystem::path& p);
// Gives `root` and everything under it to `uid` (and the group of the same
// number), links themselves and not their targets: for a run as that user.
void give_tree(const std::filesystem::path& root, unsigned uid);

// One row of `ombrys` as a test writes it.  List columns are given as raw
// column text so tests can store malformed values.
struct FixtureItem {
  std::string uid;
  int64_t created_at = 1700000000;
  std::optional<int64_t> updated_at = std::nullopt;  // defaults to created_at
  std::optional<std::string> kind = "string";
  std::optional<std::string> source = "clipboard";
  bool promoted = false;
  std::optional<int64_t> byte_size = std::nullopt;  // defaults to the content's length
  std::optional<std::string> device = std::nullopt;
  std::optional<std::string> mime = std::nullopt;
  std::optional<std::string> filename = std::nullopt;
  std::optional<std::string> blob_key = std::nullopt;
  bool have_blob = false;
  std::string tags = "[]";
  std::string user_tags = "[]";
  std::optional<std::string> title = std::nullopt;
  std::optional<std::string> note = std::nullopt;
  std::optional<std::string> content = std::nullopt;
  std::optional<std::string> preview = std::nullopt;
  std::optional<std::string> attachments = std::nullopt;
  bool index = true;  // also write the ombrys_fts / ombrys_tri rows
};

// Reads the schema text shipped beside the helpers.
std::string schema_sql();

class FixtureVault {
 public:
  // Creates app_dir (if needed) and app_dir/ombrys.db with the schema.
  explicit FixtureVault(const std::filesystem::path& app_dir);
  ~FixtureVault();
  FixtureVault(const FixtureVault&) = delete;
  FixtureVault& operator=(const FixtureVault&) = delete;

  const std::filesystem::path& app_dir() const { return app_dir_; }
  std::filesystem::path db_path() const { return app_dir_ / "ombrys.db"; }

  void add(const FixtureItem& item);
  // Runs SQL (aborts the test process on error).
  void exec(const std::string& sql);
  int64_t query_int(const std::string& sql);
  std::optional<std::string> query_text(const std::string& sql);
  // All rows of a one-column query as text ("NULL" for NULL).
  std::vector<std::string> query_column(const std::string& sql);

 private:
  std::filesystem::path app_dir_;
  sqlite3* db_ = nullptr;
};

}  // namespace ombry::testing
