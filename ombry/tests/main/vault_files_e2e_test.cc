// The files beside the vault (its journal, its WAL log and index) and the
// vault itself: what is not a regular file is refused with its name, never
// waited on; what SQLite cannot open is named with why.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>

#include "support/e2e_env.h"

namespace ombry::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUid = "0190aaaa-0000-7000-8000-00000000000a";

// A command that once hung is killed past this: a bound only a hang
// reaches, however slow the machine.
constexpr int kHangMs = 60000;

// Puts a file of `kind` at `p`; false when this system does not let the
// test make one (a device without the right to).
bool make_odd_file(const fs::path& p, const std::string& kind) {
  if (kind == "FIFO") return ::mkfifo(p.c_str(), 0644) == 0;
  if (kind == "directory") return fs::create_directory(p);
  if (kind == "character device") return ::mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
  if (kind == "socket") return make_socket_at(p);
  return false;
}

class VaultFiles : public E2E {
 protected:
  void seed() override { vault_->add({.uid = kUid, .created_at = 100, .user_tags = R"(["a"])", .content = "alpha"}); }

  // The vault in WAL mode, or with a rollback journal, and no connection
  // of the test's left open on it (the last one to close removes the WAL
  // files).
  void close_vault(bool wal) {
    if (wal) vault_->exec("PRAGMA journal_mode=WAL");
    vault_.reset();
  }

  RunResult run_bounded(const std::vector<std::string>& args, std::optional<uid_t> uid = std::nullopt) {
    RunOptions o = options();
    o.kill_after_ms = kHangMs;
    o.uid = uid;
    return run_with(args, o);
  }

  // SQLite names the files beside the vault by its full path.
  fs::path db() const { return fs::canonical(app_) / "ombrys.db"; }
};

TEST_F(VaultFiles, AnythingButARegularFileBesideTheVaultIsNamedAndNeverWaitedOn) {
  // Each kind of file at each name SQLite may open beside the vault, in
  // both journal modes, for a read and a write.  A FIFO at "-journal" hung
  // every command (the check for a leftover journal opened it blocking);
  // the others said "disk I/O error" or "unable to open database file", or
  // (a FIFO at "-wal") took it for the log.  In rollback mode "-shm" is
  // never opened, so nothing there matters.
  close_vault(false);
  const std::vector<std::vector<std::string>> commands = {{"list"}, {"tag", "0190aaaa", "+b"}};
  for (bool wal : {false, true}) {
    if (wal) FixtureVault(app_).exec("PRAGMA journal_mode=WAL");
    for (const char* kind : {"FIFO", "directory", "socket", "character device"}) {
      for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const fs::path odd = db().string() + suffix;
        if (!make_odd_file(odd, kind)) {
          ASSERT_STRNE(kind, "FIFO");
          continue;
        }
        const bool opened = wal || std::string(suffix) != "-shm";
        for (const auto& cmd : commands) {
          const std::string what =
              std::string(wal ? "WAL" : "rollback") + ", " + kind + " at " + suffix + ", " + cmd[0];
          auto r = run_bounded(cmd);
          if (opened) {
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_EQ(r.err, "error: opening " + odd.string() + ": not a regular file (a " + kind + ")\n") << what;
          } else {
            EXPECT_EQ(r.status, 0) << what << ": " << r.err;
          }
        }
        fs::remove_all(odd);
        // And what SQLite left of its own (a WAL log it made).
        for (const char* own : {"-journal", "-wal", "-shm"}) fs::remove(db().string() + own);
      }
    }
  }
  // Nothing was written while the files stood there.
  EXPECT_EQ(FixtureVault(app_).query_text("SELECT user_tags FROM ombrys"), R"(["a","b"])");
}

TEST_F(VaultFiles, TheVaultItselfMustBeARegularFile) {
  close_vault(false);
  fs::remove(app_ / "ombrys.db");
  for (const char* kind : {"FIFO", "directory"}) {
    ASSERT_TRUE(make_odd_file(app_ / "ombrys.db", kind)) << kind;
    auto r = run_bounded({"list"});
    EXPECT_EQ(r.status, 1) << kind;
    EXPECT_EQ(r.err, "error: opening " + (app_ / "ombrys.db").string() + ": not a regular file (a " + kind + ")\n");
    fs::remove_all(app_ / "ombrys.db");
  }
}

TEST_F(VaultFiles, WhatSQLiteCannotOpenIsNamedWithWhy) {
  // Cases a user without the rights meets (run as another user under
  // root, who may do anything).
  const auto uid = unprivileged_uid();
  const fs::path wal_file = db().string() + "-wal";
  const fs::path shm_file = db().string() + "-shm";
  const fs::path journal = db().string() + "-journal";
  auto lock_folder = [&] { fs::permissions(app_, fs::perms(0555)); };
  struct Case {
    const char* name;
    bool wal;
    std::function<void()> make;
    std::vector<std::string> command;
    int status;
    std::string err;
  } cases[] = {
      // A plain read of a vault in WAL mode needs its -wal and -shm files:
      // in a folder this user may not write they cannot be made.  It said
      // "attempt to write a readonly database".
      {"read of a WAL vault in a read-only folder",
       true,
       lock_folder,
       {"list"},
       1,
       "error: creating " + wal_file.string() +
           ": Permission denied (os error 13) (a vault in WAL mode is read through its -wal and -shm files, which "
           "must stand beside it or be creatable there)\n"},
      // With them standing there, it reads.
      {"read of a WAL vault in a read-only folder, its files there",
       true,
       [&] {
         spit(wal_file, "");
         spit(shm_file, "");
         if (uid) give_tree(app_, *uid);
         lock_folder();
       },
       {"get", "0190aaaa", "--raw"},
       0,
       ""},
      {"an index file this user may not open",
       true,
       [&] {
         spit(wal_file, "");
         spit(shm_file, "");
         fs::permissions(shm_file, fs::perms::none);
       },
       {"list"},
       1,
       "error: opening " + shm_file.string() + ": Permission denied (os error 13)\n"},
      {"a journal this user may not open",
       false,
       [&] {
         spit(journal, "a journal left behind");
         fs::permissions(journal, fs::perms::none);
       },
       {"list"},
       1,
       "error: opening " + journal.string() + ": Permission denied (os error 13)\n"},
      // A rollback vault reads in a read-only folder; a write says which
      // file it could not make.
      {"read of a rollback vault in a read-only folder", false, lock_folder, {"get", "0190aaaa", "--raw"}, 0, ""},
      {"write to a rollback vault in a read-only folder",
       false,
       lock_folder,
       {"tag", "0190aaaa", "+b"},
       1,
       "error: creating " + journal.string() + ": Permission denied (os error 13)\n"},
  };
  close_vault(false);
  const fs::path pristine = tmp_.path() / "pristine.db";
  fs::copy_file(app_ / "ombrys.db", pristine);
  for (const auto& c : cases) {
    fs::copy_file(pristine, app_ / "ombrys.db", fs::copy_options::overwrite_existing);
    if (c.wal) FixtureVault(app_).exec("PRAGMA journal_mode=WAL");
    // The writers' lock file stands there already, as after any earlier write.
    spit(app_ / "ombry-writers.lock", "");
    fs::permissions(app_ / "ombry-writers.lock", fs::perms(0600));
    if (uid) give_tree(tmp_.path(), *uid);
    c.make();
    auto r = run_bounded(c.command, uid);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.name;
    if (c.status == 0) {
      EXPECT_EQ(r.out, "alpha") << c.name;
    }
    fs::permissions(app_, fs::perms::owner_all, fs::perm_options::add);
    for (const auto& f : {wal_file, shm_file, journal}) fs::remove(f);
  }
}

}  // namespace
}  // namespace ombry::testing
