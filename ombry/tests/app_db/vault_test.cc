/*
 * Checks how the CLI finds the app's data and opens its SQLite vault: resolving folders from
 * OMBRY_APP_DIR, XDG_CONFIG_HOME and HOME, refusing blob keys that would leave the blobs folder,
 * never creating or reinterpreting the database file, and reusing prepared statements. EnvGuard
 * edits process environment variables and restores the values it first saw when it is destroyed,
 * so one test's settings do not reach the next.
 */
#include "app_db/vault.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>

#include "app_db/paths.h"
#include "app_db/query.h"
#include "support/fixture_vault.h"

namespace ombry {
namespace {

namespace fs = std::filesystem;
using testing::FixtureVault;
using testing::TempDir;

// Sets environment variables for one test and restores them after.
class EnvGuard {
 public:
  // Only the first set of a name records its old value, so later sets in the same test keep the
  // original for restoring; a null value unsets the variable.
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Puts each name back as it was, unsetting those that did not exist before.
  ~EnvGuard() {
    for (auto& [k, v] : saved_) {
      if (v)
        setenv(k.c_str(), v->c_str(), 1);
      else
        unsetenv(k.c_str());
    }
  }

 private:
  // nullopt marks a name that was unset when first touched.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(AppPaths, AppDirFromEnvironmentOrRoamingFolder) {
  TempDir tmp;
  EnvGuard env;
  env.set("HOME", tmp.path().c_str());
  env.set("XDG_CONFIG_HOME", nullptr);
  // An empty OMBRY_APP_DIR counts as unset, so the folder comes from HOME.
  env.set("OMBRY_APP_DIR", "");
  EXPECT_EQ(*app_data_dir(), tmp.path() / ".config" / "ombry");
  EXPECT_EQ(*cli_state_dir(), tmp.path() / ".config" / "ombry-cli");
  env.set("OMBRY_APP_DIR", "  ");
  // A value of only spaces is used as the path unchanged.
  EXPECT_EQ(*app_data_dir(), fs::path("  "));
  env.set("OMBRY_APP_DIR", "/data/app");
  EXPECT_EQ(*app_data_dir(), fs::path("/data/app"));
  EXPECT_EQ(*cli_state_dir(), tmp.path() / ".config" / "ombry-cli");  // never moved
  // A blob's file is its key joined under the blobs folder of the app directory.
  EXPECT_EQ(*blob_path("abc"), fs::path("/data/app/blobs/abc"));
  env.set("XDG_CONFIG_HOME", (tmp.path() / "xdg").c_str());
  // XDG_CONFIG_HOME replaces HOME/.config as the parent of the CLI's state folder.
  EXPECT_EQ(*cli_state_dir(), tmp.path() / "xdg" / "ombry-cli");
  env.set("OMBRY_APP_DIR", nullptr);
  env.set("XDG_CONFIG_HOME", nullptr);
  env.set("HOME", nullptr);
  // Without HOME the password database still names a home folder here; the
  // error text is checked where the roaming folder is missing entirely.
  auto dir = app_data_dir();
  // With HOME unset, resolution may still succeed, so the message is checked only when it fails.
  if (!dir) {
    EXPECT_EQ(dir.error().alternate(), "could not resolve the app data directory");
  }
}

TEST(AppPaths, BlobKeysThatLeaveTheFolderAreRefused) {
  // Refused: empty keys, absolute paths, "." or ".." segments, empty segments and backslashes;
  // ".." inside a longer name is accepted.
  for (const char* bad : {"", "/etc/passwd", "..", "../x", "a/../../x", "a\\b", ".", "a//b"})
    EXPECT_FALSE(blob_key_is_safe(bad)) << bad;
  for (const char* good : {"0190a1b2-3f2a-7c1e-8a01-5b2d9e0c4f11", "ab..cd", "x.bin"})
    EXPECT_TRUE(blob_key_is_safe(good)) << good;
  EnvGuard env;
  env.set("OMBRY_APP_DIR", "/app");
  // blob_path applies the same check and fails instead of building the path.
  EXPECT_FALSE(blob_path("../secret"));
}

TEST(OpenVault, MissingDatabaseIsStatus3AndCreatesNothing) {
  TempDir tmp;
  EnvGuard env;
  env.set("OMBRY_APP_DIR", tmp.path().c_str());
  EXPECT_FALSE(vault_installed());
  auto v = open_vault();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().exit_code(), 3);
  EXPECT_EQ(v.error().alternate(), "Ombry app data not found \u2014 is the desktop app installed and set up?");
  EXPECT_FALSE(fs::exists(tmp.path() / "ombrys.db"));
}

TEST(OpenVault, NeverCreatesTheFileEvenWhenItVanishesBeforeTheOpen) {
  TempDir tmp;
  auto v = Vault::open_path(tmp.path() / "gone.db");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().exit_code(), 1);
  // rfind at position 0 checks that the message starts with "opening <path>: ".
  EXPECT_EQ(v.error().alternate().rfind("opening " + (tmp.path() / "gone.db").string() + ": ", 0), 0u);
  EXPECT_FALSE(fs::exists(tmp.path() / "gone.db"));
}

TEST(OpenVault, PathIsPlainNeverAUri) {
  // A directory literally named "file:x.db?mode=memory" holds the database;
  // opened as a URI the name would mean an empty in-memory database.
  TempDir tmp;
  // The folder name has URI syntax; read as a URI, the database would be an empty in-memory one.
  fs::path dir = tmp.path() / "file:x?mode=memory";
  FixtureVault fx(dir);
  fx.add({.uid = "u1", .content = "hello"});
  EnvGuard env;
  env.set("OMBRY_APP_DIR", dir.c_str());
  auto v = open_vault();
  ASSERT_TRUE(v) << v.error().alternate();
  EXPECT_EQ(*count_items(*v), 1);

  // A relative name starting with "file:" is a file in the current directory.
  fs::path cwd = fs::current_path();
  fs::current_path(dir);
  // Read as a plain relative path, the file does not exist, so the open fails.
  auto rel = Vault::open_path("file:ombrys.db?mode=memory");
  EXPECT_FALSE(rel);  // no such file: not an in-memory database
  // A file literally named "file:plain.db" holds a copy of the fixture database and opens as that
  // file.
  fs::copy_file(dir / "ombrys.db", dir / "file:plain.db");
  auto rel2 = Vault::open_path("file:plain.db");
  ASSERT_TRUE(rel2) << rel2.error().alternate();
  EXPECT_EQ(*count_items(*rel2), 1);
  fs::current_path(cwd);
}

TEST(OpenVault, StatementCacheReusesPreparedText) {
  TempDir tmp;
  FixtureVault fx(tmp.path());
  auto v = Vault::open_path(fx.db_path());
  ASSERT_TRUE(v);
  ASSERT_TRUE(count_items(*v));
  // The first count prepares its statement; later counts must reuse it without adding to the
  // cache.
  size_t n = v->prepared_count();
  ASSERT_TRUE(count_items(*v));
  ASSERT_TRUE(count_items(*v));
  EXPECT_EQ(v->prepared_count(), n);
}

}  // namespace
}  // namespace ombry
