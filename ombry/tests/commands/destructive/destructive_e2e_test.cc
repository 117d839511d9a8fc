// rm, purge and tag-rm through the built binary: the guardrail (config,
// environment, flag, --yes, the prompt on a pseudo-terminal), trash backups,
// tombstones and audit lines.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "commands/destructive/destructive.h"
#include "support/e2e_env.h"

namespace ombry::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the built binary on rm, purge and tag-rm against a vault seeded with two items, then checks
// exit status, stdout, stderr, the database tables, the trash folder, the audit log and file
// modes. The Destructive fixture seeds the vault before each test and adds helpers for one
// environment variable, the config file, the item count and a run on a pseudo-terminal. The other
// helpers (run, run_with, options, count, text, audit_lines, slurp, spit) come from the E2E
// support. Failure cases also check what stayed unchanged: the item count, no trash folder and no
// audit.log.
constexpr const char* kA = "0190aaaa-0000-7000-8000-00000000000a";
// The two uids differ from the fifth character, so the prefix "0190a" matches only kA, as do
// "0190aaaa" and the full uid.
constexpr const char* kB = "0190bbbb-0000-7000-8000-00000000000b";

class Destructive : public E2E {
 protected:
  // kA carries user tags ops and keep; kB carries "ops" only in the tags column and "devops" in
  // user_tags. tag-rm can then be checked against both columns and against a tag that only
  // contains "ops".
  void seed() override {
    vault_->add({.uid = kA, .created_at = 100, .user_tags = R"(["ops","keep"])", .title = "A", .content = "alpha"});
    vault_->add({.uid = kB, .created_at = 200, .tags = R"(["ops"])", .user_tags = R"(["devops"])", .content = "beta"});
    // Rows in pending_ops, sync_rejections and vectors for kA let the rm test show which dependent
    // rows are removed and which are replaced by a tombstone.
    vault_->exec("INSERT INTO pending_ops VALUES ('" + std::string(kA) + "','push',5)");
    vault_->exec("INSERT INTO sync_rejections (uid, op) VALUES ('" + std::string(kA) + "','push')");
    vault_->exec("INSERT INTO vectors (uid) VALUES ('" + std::string(kA) + "')");
  }
  // Returns a copy of the default run options with one environment variable set, leaving the
  // defaults for other runs untouched.
  RunOptions env_with(const char* name, const char* value) {
    RunOptions o = options();
    o.env[name] = value;
    return o;
  }
  // The binary reads its capabilities from config.json in the state directory; tests write it
  // there, remove it or replace it with a FIFO.
  void write_config(const std::string& text) { spit(state_dir() / "config.json", text); }
  // Counts rows in the main table, so 2 means nothing was deleted.
  int64_t items() { return count("SELECT count(*) FROM ombrys"); }

  // Runs the binary on a pseudo-terminal, answering the prompt with `answer`.
  RunResult run_on_pty(const std::vector<std::string>& args, const std::string& answer) {
    // The same options as a normal run, so the child gets the same environment and working
    // directory as run().
    RunOptions o = options();
    int master = -1;
    // forkpty gives the child a pseudo-terminal as its controlling terminal and as stdin, stdout
    // and stderr, so the binary sees an interactive session; master is the parent's end. On fork
    // failure the empty RunResult is returned.
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return {};
    if (pid == 0) {
      // Entries without a value are unset and the others set, so variables from the test's own
      // environment cannot leak a grant into the child.
      for (const auto& [k, v] : o.env) {
        if (v)
          ::setenv(k.c_str(), v->c_str(), 1);
        else
          ::unsetenv(k.c_str());
      }
      // 127 from a failed chdir or execv lets the parent tell a failed start from the binary's own
      // statuses.
      if (::chdir(o.cwd->c_str()) != 0) ::_exit(127);
      // execv takes non-const char pointers; the strings stay alive because args outlives the call
      // in the child.
      std::vector<char*> argv{const_cast<char*>(OMBRY_EXE)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(OMBRY_EXE, argv.data());
      ::_exit(127);
    }
    RunResult r;
    bool answered = false;
    char buf[4096];
    // Stdout and stderr share the terminal, so r.out collects prompts, results and error messages
    // alike. The loop ends on a 10 s silence or when the read fails after the child exits.
    while (true) {
      struct pollfd p {
        master, POLLIN, 0
      };
      if (::poll(&p, 1, 10000) <= 0) break;
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO once the child has closed the terminal
      r.out.append(buf, static_cast<size_t>(n));
      // The answer is sent only once, and only after the prompt text has been seen, so it cannot
      // arrive before the binary reads it.
      if (!answered && r.out.find("type 'yes' to continue: ") != std::string::npos) {
        answered = true;
        if (::write(master, answer.data(), answer.size()) < 0) break;
      }
    }
    ::close(master);
    int st = 0;
    ::waitpid(pid, &st, 0);
    // A child killed by a signal reports 128 plus the signal number, so a crash never reads as a
    // normal exit status.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
  }
};

// Status 6 means refused by the guardrail. Without a grant, rm, dry runs, --allow-delete in a
// non-interactive session and JSON mode are all refused; the final checks show nothing was
// deleted, trashed or audited.
TEST_F(Destructive, GuardrailRefusesWithoutAGrant) {
  auto r = run({"rm", kA});
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.err,
            "error: delete is not permitted. Grant it with `OMBRY_ALLOW_DELETE=1`, "
            "`capabilities.allow_delete` in config, or pass the explicit flag.\n");
  auto dry = run({"--dry-run", "tag-rm", "ops"});
  EXPECT_EQ(dry.status, 6) << "a dry run does not bypass the guardrail";
  // --allow-delete grants the operation but still asks for confirmation; with no terminal and no
  // --yes the command refuses instead of reading the "yes\n" it was given.
  auto flag = run({"rm", kA, "--allow-delete"}, "yes\n");
  EXPECT_EQ(flag.status, 6);
  EXPECT_EQ(flag.err,
            "error: Really delete (this is destructive)? (refusing in a non-interactive session "
            "without --yes)\n");
  EXPECT_EQ(flag.out, "");
  auto json_mode = run({"--json", "purge", kA});
  EXPECT_EQ(json_mode.status, 6);
  // In JSON mode the refusal goes to stderr as an error object that carries the same code 6.
  EXPECT_TRUE(json_mode.err.starts_with("{\"error\":{\"code\":6,\"message\":\"purge is not permitted."));
  // A missing uid is a usage error (2), not a refusal.
  EXPECT_EQ(run({"rm"}).status, 2);

  // Grants that do not count.
  write_config(R"({"capabilities":{"allow_delete":true,"allow_delete":true}})");
  EXPECT_EQ(run({"rm", kA}).status, 6);
  // A string "true" is not taken as a grant; only the boolean is, and even then only for delete.
  write_config(R"({"capabilities":{"allow_delete":"true"}})");
  EXPECT_EQ(run({"rm", kA}).status, 6);
  write_config(R"({"capabilities":{"allow_delete":true}})");
  EXPECT_EQ(run({"purge", kA, "--hard"}).status, 6) << "delete never grants purge";
  fs::remove(state_dir() / "config.json");
  // Values that must not grant: a leading space, "y", "0" and empty. Other tests show "1", "TRUE"
  // and "yes" do grant.
  for (const char* v : {" 1", "y", "0", ""}) {
    EXPECT_EQ(run_with({"rm", kA}, env_with("OMBRY_ALLOW_DELETE", v)).status, 6) << v;
  }
  // The purge grant does not cover rm.
  EXPECT_EQ(run_with({"rm", kA}, env_with("OMBRY_ALLOW_PURGE", "1")).status, 6);

  EXPECT_EQ(items(), 2);
  EXPECT_FALSE(fs::exists(state_dir() / "audit.log"));
  EXPECT_FALSE(fs::exists(state_dir() / "trash"));
}

TEST_F(Destructive, AConfigThatIsNotARegularFileGrantsNothingWithoutBlocking) {
  // A FIFO at the configuration's name reads as no file: no grant, at once.
  fs::create_directories(state_dir());
  // A FIFO would block a plain open until a writer appears; the binary must treat it as no config
  // and go on.
  ASSERT_EQ(::mkfifo((state_dir() / "config.json").c_str(), 0600), 0);
  RunOptions o = options();
  // A 20 s kill bounds the run, so a binary that blocks on the FIFO fails the test instead of
  // hanging it.
  o.kill_after_ms = 20000;
  auto r = run_with({"rm", kA}, o);
  EXPECT_EQ(r.status, 6);
  EXPECT_TRUE(r.err.starts_with("error: delete is not permitted.")) << r.err;
  // With the FIFO still in place, the environment grant alone is enough to delete.
  o.env["OMBRY_ALLOW_DELETE"] = "1";
  auto granted = run_with({"rm", kA}, o);
  EXPECT_EQ(granted.status, 0) << granted.err;
  EXPECT_EQ(items(), 1);
}

TEST_F(Destructive, RmKeepsABackupAndQueuesATombstone) {
  // Unknown keys around and inside "capabilities" do not spoil the grant, and the prefix
  // "0190aaaa" resolves to kA.
  write_config(R"({"other":1,"capabilities":{"allow_delete":true,"x":[]}})");
  auto r = run({"rm", "0190aaaa"});
  ASSERT_EQ(r.status, 0) << r.err;
  fs::path trash = state_dir() / "trash";
  EXPECT_EQ(r.out, "deleted 1 ombry(s); backups in " + trash.string() + "\n");

  std::string backup = slurp(trash / (std::string(kA) + ".json"));
  // The backup is pretty-printed with two-space indents, uid first and created_at second, and has
  // no trailing line feed.
  EXPECT_TRUE(backup.starts_with("{\n  \"uid\": \"" + std::string(kA) + "\",\n  \"created_at\": 100,")) << backup;
  EXPECT_TRUE(backup.ends_with("}")) << "no line feed after the closing brace";
  json b = json::parse(backup);
  EXPECT_EQ(b["content"], "alpha");
  EXPECT_EQ(b["user_tags"], (json{"ops", "keep"}));

  // rm clears kA from the main table, both search indexes, vectors and sync_rejections, and the
  // earlier push in pending_ops is replaced by one delete tombstone.
  std::string w = " WHERE uid='" + std::string(kA) + "'";
  EXPECT_EQ(count("SELECT count(*) FROM ombrys" + w), 0);
  EXPECT_EQ(count("SELECT count(*) FROM ombrys_fts" + w), 0);
  EXPECT_EQ(count("SELECT count(*) FROM ombrys_tri" + w), 0);
  EXPECT_EQ(count("SELECT count(*) FROM vectors" + w), 0);
  EXPECT_EQ(count("SELECT count(*) FROM sync_rejections" + w), 0);
  EXPECT_EQ(vault_->query_column("SELECT op FROM pending_ops" + w), (std::vector<std::string>{"delete"}));
  EXPECT_EQ(items(), 1);

  auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["op"], "rm");
  EXPECT_EQ(lines[0]["uid"], kA);
  EXPECT_EQ(lines[0]["details"], (json{{"trash", true}}));
  EXPECT_TRUE(is_audit_ts(lines[0]["ts"]));
}

// A 100000-byte item cannot be backed up under a 4096-byte file limit. The write fails with status
// 1, the old backup under the same name stays intact, no other file is left in trash, and the item
// and the absent audit log show nothing was deleted.
TEST_F(Destructive, RmOnAFullDiskLeavesNoPartialBackupAndKeepsTheItem) {
  constexpr const char* kBig = "0190cccc-0000-7000-8000-00000000000c";
  vault_->add({.uid = kBig, .created_at = 300, .content = std::string(100000, 'z')});
  fs::path trash = state_dir() / "trash";
  fs::path backup = trash / (std::string(kBig) + ".json");
  spit(backup, "earlier backup");
  RunOptions o = env_with("OMBRY_ALLOW_DELETE", "1");
  o.file_size_limit = 4096;  // files may not grow past 4 KiB, as on a full disk
  auto r = run_with({"rm", kBig}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: writing " + backup.string() + ": ")) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(slurp(backup), "earlier backup") << "an earlier backup is kept whole";
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(trash)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{std::string(kBig) + ".json"}) << "no partial file";
  EXPECT_EQ(count("SELECT count(*) FROM ombrys WHERE uid='" + std::string(kBig) + "'"), 1);
  EXPECT_FALSE(fs::exists(state_dir() / "audit.log"));
}

// With umask 022, new folders would get 0755 and files 0644; the binary must create the state
// folder and trash as 0700 and the backup and audit.log as 0600. The tag run adds the second audit
// line.
TEST_F(Destructive, StateFilesArePrivateWhateverTheUmask) {
  RunOptions o = options();
  o.umask = 022;
  auto r = run_with({"rm", kA, "--allow-delete", "--yes"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  auto t = run_with({"tag", kB, "+x"}, o);
  ASSERT_EQ(t.status, 0) << t.err;
  auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(state_dir()), 0700u);
  EXPECT_EQ(mode(state_dir() / "trash"), 0700u);
  EXPECT_EQ(mode(state_dir() / "trash" / (std::string(kA) + ".json")), 0600u);
  EXPECT_EQ(mode(state_dir() / "audit.log"), 0600u);
  EXPECT_EQ(audit_lines().size(), 2u);

  // An existing folder with wider modes is left as it is; new files in it
  // are still private.  The vault's own files keep theirs.
  fs::remove_all(state_dir());
  // The folders are made in advance and widened to 0755 to check that existing modes are kept.
  fs::create_directories(state_dir() / "trash");
  ::chmod(state_dir().c_str(), 0755);
  ::chmod((state_dir() / "trash").c_str(), 0755);
  // The vault database's mode is taken before the run to show that rm does not change it.
  mode_t db_mode = mode(vault_->db_path());
  auto again = run_with({"rm", kB, "--allow-delete", "--yes"}, o);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(mode(state_dir()), 0755u);
  EXPECT_EQ(mode(state_dir() / "trash"), 0755u);
  EXPECT_EQ(mode(state_dir() / "trash" / (std::string(kB) + ".json")), 0600u);
  EXPECT_EQ(mode(state_dir() / "audit.log"), 0600u);
  EXPECT_EQ(mode(vault_->db_path()), db_mode);
}

// kB is backed up, deleted and audited before "nomatch" fails with 4; the JSON summary is left out
// altogether. Deleting kA twice fails on the second copy after the first was removed, leaving 0
// items.
TEST_F(Destructive, RmStopsAtTheFirstMissingUid) {
  auto o = env_with("OMBRY_ALLOW_DELETE", "TRUE");
  auto r = run_with({"--json", "rm", kB, "nomatch"}, o);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "") << "no summary";
  EXPECT_EQ(items(), 1);
  EXPECT_TRUE(fs::exists(state_dir() / "trash" / (std::string(kB) + ".json")));
  EXPECT_EQ(audit_lines().size(), 1u);

  auto twice = run_with({"rm", kA, kA}, o);
  EXPECT_EQ(twice.status, 4);
  EXPECT_EQ(items(), 0);

  vault_->add({.uid = "c1", .content = "c"});
  auto j = run_with({"--json", "rm", "c1"}, o);
  ASSERT_EQ(j.status, 0);
  // The JSON summary lists removed uids and the trash folder.
  EXPECT_EQ(json::parse(j.out), (json{{"removed", {"c1"}}, {"trash_dir", (state_dir() / "trash").string()}}));
}

// A dry run prints a notice per item on stderr and the usual summary on stdout, deletes nothing
// and creates no trash folder, yet writes an audit line per item marked dry_run with empty
// details.
TEST_F(Destructive, RmDryRunChangesNothing) {
  auto r = run({"--dry-run", "rm", kA, kB, "--allow-delete", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The notice names the full uid, unlike the short uid of the edit commands.
  EXPECT_EQ(r.err, "[dry-run] would delete " + std::string(kA) + " (with local trash backup)\n" +
                       "[dry-run] would delete " + kB + " (with local trash backup)\n");
  EXPECT_EQ(r.out, "deleted 2 ombry(s); backups in " + (state_dir() / "trash").string() + "\n");
  EXPECT_EQ(items(), 2);
  EXPECT_FALSE(fs::exists(state_dir() / "trash"));
  auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["details"], json::object());
  EXPECT_EQ(lines[1]["dry_run"], true);

  // Quiet mode keeps the notice; the JSON modes drop it.
  struct ModeCase {
    const char* flag;
    std::string err;
  } modes[] = {
      {"-q", "[dry-run] would delete " + std::string(kA) + " (with local trash backup)\n"},
      {"--json", ""},
      {"--ndjson", ""},
  };
  // "0190a" resolves to kA only, so each mode adds one audit line: 2 + 3 = 5.
  for (const auto& m : modes) {
    auto d = run({m.flag, "--dry-run", "rm", "0190a", "--allow-delete", "--yes"});
    ASSERT_EQ(d.status, 0) << m.flag << d.err;
    EXPECT_EQ(d.err, m.err) << m.flag;
  }
  EXPECT_EQ(items(), 2);
  EXPECT_EQ(audit_lines().size(), 5u);
}

// uids that would leave the trash folder or make a subfolder are refused with status 1 before any
// backup or delete, so all four items remain.
TEST_F(Destructive, UnsafeUidIsNeverAFileName) {
  vault_->add({.uid = "../../escaped", .content = "x"});
  vault_->add({.uid = "a/b", .content = "y"});
  auto o = env_with("OMBRY_ALLOW_DELETE", "1");
  for (const char* uid : {"../../escaped", "a/b"}) {
    auto r = run_with({"rm", uid}, o);
    EXPECT_EQ(r.status, 1) << uid;
    EXPECT_NE(r.err.find("not a plain file name"), std::string::npos) << r.err;
  }
  EXPECT_EQ(items(), 4) << "no backup, no delete";
  EXPECT_FALSE(fs::exists(state_dir() / "escaped.json"));
  EXPECT_FALSE(fs::exists(home_ / ".config" / "escaped.json"));
  EXPECT_FALSE(fs::exists(state_dir() / "trash" / "a"));
  EXPECT_FALSE(fs::exists(state_dir() / "audit.log"));
  // Rejected names: empty, "..", any slash or backslash, a ".." inside a path and an embedded NUL
  // byte.
  for (const char* bad : {"", "..", "a/b", "..\\x", "x/../y"}) EXPECT_FALSE(uid_is_safe_file_name(bad));
  EXPECT_FALSE(uid_is_safe_file_name(std::string("a\0b", 3)));
  EXPECT_TRUE(uid_is_safe_file_name(kA));
}

// "no" aborts with status 6 and nothing deleted. "  YES \n" is accepted, so the answer is taken
// with surrounding spaces and in capitals. With --yes no prompt appears and the purge goes
// through.
TEST_F(Destructive, PromptOnATerminal) {
  auto no = run_on_pty({"rm", kA, "--allow-delete"}, "no\n");
  EXPECT_EQ(no.status, 6);
  EXPECT_NE(no.out.find("Really delete (this is destructive)? type 'yes' to continue: "), std::string::npos) << no.out;
  EXPECT_NE(no.out.find("error: aborted"), std::string::npos) << no.out;
  EXPECT_EQ(items(), 2);

  auto yes = run_on_pty({"--json", "rm", kA, "--allow-delete"}, "  YES \n");
  EXPECT_EQ(yes.status, 0) << yes.out;
  EXPECT_NE(yes.out.find("\"removed\""), std::string::npos) << yes.out;
  EXPECT_EQ(items(), 1);

  // --yes answers in advance: no prompt at all.
  auto pre = run_on_pty({"purge", kB, "--hard", "--yes"}, "");
  EXPECT_EQ(pre.status, 0) << pre.out;
  EXPECT_EQ(pre.out.find("type 'yes'"), std::string::npos);
  EXPECT_EQ(items(), 0);
}

// "yes" in OMBRY_ALLOW_PURGE grants purge, but without --hard it is still refused (6). Purge
// leaves no trash folder, queues a delete tombstone and audits with trash false. Audit lines run:
// JSON dry run, text dry run, two purges; the refused purge adds none.
TEST_F(Destructive, Purge) {
  auto o = env_with("OMBRY_ALLOW_PURGE", "yes");
  auto soft = run_with({"purge", kA}, o);
  EXPECT_EQ(soft.status, 6);
  EXPECT_EQ(soft.err, "error: purge requires --hard (permanent, no trash backup)\n");

  // A JSON dry run of purge prints nothing on either stream.
  auto dry = run_with({"--json", "--dry-run", "purge", kA, "--hard"}, o);
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, "");
  EXPECT_EQ(dry.err, "");
  auto dry_h = run_with({"--dry-run", "purge", "0190a", "--hard"}, o);
  EXPECT_EQ(dry_h.err, "[dry-run] would PERMANENTLY purge " + std::string(kA) + " (no backup)\n");
  EXPECT_EQ(items(), 2);

  auto r = run_with({"purge", "0190a", "--hard"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "purged " + std::string(kA) + " (permanent)\n");
  EXPECT_EQ(items(), 1);
  EXPECT_FALSE(fs::exists(state_dir() / "trash"));
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops WHERE op='delete'"), 1);
  auto j = run_with({"--json", "purge", kB, "--hard"}, o);
  EXPECT_EQ(json::parse(j.out), (json{{"purged", kB}}));

  auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["details"], json::object());
  EXPECT_EQ(lines[0]["dry_run"], true);
  EXPECT_EQ(lines[2]["details"], (json{{"trash", false}}));
}

// Leading '#' characters are dropped, so "##ops" and "#ops" both mean ops. Matching is exact and
// case-sensitive: kA, kB and c1 change (3), "OPS" and "devops" stay, and every duplicate "ops" in
// c1 goes.
TEST_F(Destructive, TagRmRemovesExactTagsOnly) {
  vault_->add({.uid = "c1", .created_at = 300, .user_tags = R"(["OPS","ops","ops"])", .content = "c"});
  auto o = env_with("OMBRY_ALLOW_DELETE", "1");
  auto dry = run_with({"--json", "--dry-run", "tag-rm", "##ops"}, o);
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(json::parse(dry.out), (json{{"changed", 3}, {"dry_run", true}, {"tag", "ops"}}));
  EXPECT_EQ(text("SELECT user_tags FROM ombrys WHERE uid='c1'"), R"(["OPS","ops","ops"])");

  auto r = run_with({"tag-rm", "#ops"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed #ops from 3 ombry(s)\n");
  EXPECT_EQ(text("SELECT user_tags FROM ombrys WHERE uid='c1'"), R"(["OPS"])");
  EXPECT_EQ(text("SELECT user_tags FROM ombrys WHERE uid='" + std::string(kA) + "'"), R"(["keep"])");
  EXPECT_EQ(text("SELECT tags FROM ombrys WHERE uid='" + std::string(kB) + "'"), "[]");
  EXPECT_EQ(text("SELECT user_tags FROM ombrys WHERE uid='" + std::string(kB) + "'"), R"(["devops"])");
  // The full-text row for kB is rewritten from the new tags, leaving only devops.
  EXPECT_EQ(text("SELECT tags FROM ombrys_fts WHERE uid='" + std::string(kB) + "'"), "devops");
  for (const char* index : {"ombrys_fts", "ombrys_tri"})
    EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + index + " WHERE uid='" + kB + "'"), 1)
        << index << ": the old row was replaced";
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops WHERE op='push'"), 3);

  // A tag that matches nothing still succeeds and is audited with changed 0.
  auto none = run_with({"tag-rm", "nothing"}, o);
  EXPECT_EQ(none.out, "removed #nothing from 0 ombry(s)\n");
  auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 3u);
  // For tag-rm the audit line's uid field holds the tag, not an item uid.
  EXPECT_EQ(lines[0]["uid"], "ops");
  EXPECT_EQ(lines[0]["dry_run"], true);
  EXPECT_EQ(lines[1]["details"], (json{{"changed", 3}}));
  EXPECT_EQ(lines[2]["details"], (json{{"changed", 0}}));
}

TEST_F(Destructive, FailedDeleteKeepsTheItem) {
  // The trigger makes any insert into pending_ops fail, so the tombstone cannot be queued.
  vault_->exec(
      "CREATE TRIGGER no_tombstone BEFORE INSERT ON pending_ops "
      "BEGIN SELECT RAISE(ABORT, 'queue is read-only'); END;");
  auto o = env_with("OMBRY_ALLOW_DELETE", "1");
  auto r = run_with({"rm", kA}, o);
  // The delete is rolled back: kA stays in every table with its push op, the backup written first
  // stays, and no audit line is written.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("queue is read-only"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  std::string w = " WHERE uid='" + std::string(kA) + "'";
  EXPECT_EQ(count("SELECT count(*) FROM ombrys" + w), 1);
  EXPECT_EQ(count("SELECT count(*) FROM ombrys_fts" + w), 1);
  EXPECT_EQ(count("SELECT count(*) FROM vectors" + w), 1);
  EXPECT_EQ(vault_->query_column("SELECT op FROM pending_ops" + w), (std::vector<std::string>{"push"}));
  EXPECT_TRUE(fs::exists(state_dir() / "trash" / (std::string(kA) + ".json")))
      << "the backup written before the failed delete stays";
  EXPECT_FALSE(fs::exists(state_dir() / "audit.log"));

  // tag-rm needs to queue push ops too, so it fails the same way and leaves every tag column as it
  // was.
  auto t = run_with({"tag-rm", "ops"}, o);
  EXPECT_EQ(t.status, 1);
  EXPECT_EQ(text("SELECT tags FROM ombrys WHERE uid='" + std::string(kB) + "'"), R"(["ops"])");
  EXPECT_EQ(text("SELECT user_tags FROM ombrys" + w), R"(["ops","keep"])");
  EXPECT_FALSE(fs::exists(state_dir() / "audit.log"));
}

TEST_F(Destructive, AuditFailureNeverFailsTheCommand) {
  // A file where the state directory should be: no config, no audit line,
  // and the command still succeeds.
  fs::create_directories(state_dir().parent_path());
  // A regular file at the state folder's path blocks both the config read and the audit log, yet
  // tag-rm succeeds through the environment grant and the file is untouched.
  spit(state_dir(), "not a directory");
  auto r = run_with({"tag-rm", "keep"}, env_with("OMBRY_ALLOW_DELETE", "1"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed #keep from 1 ombry(s)\n");
  EXPECT_EQ(slurp(state_dir()), "not a directory");
  auto add = run({"add", "still works"});
  EXPECT_EQ(add.status, 0) << add.err;
}

// Each case breaks the state folder a different way and expects status 1, an error naming the
// trash path and the failing part, and both items kept.
TEST_F(Destructive, AStateFolderThatCannotBeMadeIsNamedWithWhatFailed) {
  const fs::path config = home_ / ".config";
  const fs::path state = state_dir();
  const fs::path trash = state / "trash";
  struct Case {
    const char* name;
    std::function<void()> make;
    bool as_another_user;
    std::string want;
  } cases[] = {
      {"state folder is a file", [&] { spit(state, "x"); }, false,
       "error: creating " + trash.string() + ": " + state.string() + ": not a directory\n"},
      {"trash is a file",
       [&] {
         fs::create_directories(state);
         spit(trash, "x");
       },
       false, "error: creating " + trash.string() + ": not a directory\n"},
      {"config folder not writable",
       [&] {
         fs::create_directories(config);
         fs::permissions(config, fs::perms(0555));
       },
       true, "error: creating " + trash.string() + ": " + state.string() + ": Permission denied (os error 13)\n"},
  };
  for (const auto& c : cases) {
    c.make();
    RunOptions o = options();
    // Permission bits are enforced only for a non-root user, so this case runs as an unprivileged
    // uid with the temporary tree handed to it when one exists.
    if (c.as_another_user && unprivileged_uid()) {
      o.uid = unprivileged_uid();
      give_tree(tmp_.path(), *o.uid);
    }
    auto r = run_with({"rm", "--allow-delete", "-y", "0190aaaa"}, o);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.want) << c.name;
    EXPECT_EQ(items(), 2) << c.name;
    // Write access is restored before removal so remove_all can clear the read-only folder and the
    // next case starts afresh.
    fs::permissions(config, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(config);
  }
}

}  // namespace
}  // namespace ombry::testing
