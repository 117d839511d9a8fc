// add and import, run through the built binary against a fixture vault.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "app_db/query.h"
#include "app_db/store.h"
#include "app_db/vault.h"
#include "support/e2e_env.h"

namespace ombry::testing {
namespace {

using nlohmann::json;

// Tests of add, each running the built binary through the E2E helpers and then querying the vault
// it wrote.
class Add : public E2E {};

TEST_F(Add, TextItemWithIndexRowsQueueAndAudit) {
  // The text keeps its surrounding spaces and newline, the repeated tag a is stored once, and the
  // title is set.
  auto r = run({"add", "  hello  \n", "--tag", "a", "--tag", "b", "--tag", "a", "--title", "T"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string uid = added_uid(r.out);
  ASSERT_EQ(uid.size(), 36u);
  // In the 36-character form, index 14 is the first character of the third group, the UUID version
  // digit.
  EXPECT_EQ(uid[14], '7') << "UUID version 7";

  std::string w = " WHERE uid='" + uid + "'";
  EXPECT_EQ(text("SELECT content FROM ombrys" + w), "  hello  \n");
  // Two spaces, five letters, two spaces and a newline give 2 + 5 + 2 + 1 = 10 bytes.
  EXPECT_EQ(count("SELECT byte_size FROM ombrys" + w), 10);
  // The preview is the trimmed text, while the content column keeps it verbatim.
  EXPECT_EQ(text("SELECT preview FROM ombrys" + w), "hello");
  EXPECT_EQ(text("SELECT title FROM ombrys" + w), "T");
  EXPECT_EQ(text("SELECT note FROM ombrys" + w), "NULL");
  EXPECT_EQ(text("SELECT kind || '/' || source FROM ombrys" + w), "string/api");
  EXPECT_EQ(text("SELECT user_tags FROM ombrys" + w), R"(["a","b"])");
  EXPECT_EQ(text("SELECT tags FROM ombrys" + w), "[]");
  EXPECT_EQ(text("SELECT attachments FROM ombrys" + w), "NULL");
  EXPECT_EQ(count("SELECT promoted + have_blob FROM ombrys" + w), 0);
  EXPECT_EQ(text("SELECT blob_key FROM ombrys" + w), "NULL");
  // A new item's creation and update times are equal.
  EXPECT_EQ(count("SELECT created_at = updated_at FROM ombrys" + w), 1);
  EXPECT_EQ(count("SELECT content_hash IS NOT NULL FROM ombrys" + w), 1);

  // Full-text and trigram rows.
  EXPECT_EQ(text("SELECT body FROM ombrys_fts" + w), "  hello  \n T hello");
  // The full-text body joins content, title and preview with spaces, and tags go into their own
  // column. The trigram body appends the tags to the same text instead.
  EXPECT_EQ(text("SELECT tags FROM ombrys_fts" + w), "a b");
  EXPECT_EQ(text("SELECT body FROM ombrys_tri" + w), "  hello  \n T hello a b");
  EXPECT_EQ(count("SELECT count(*) FROM ombrys_fts WHERE ombrys_fts MATCH 'hello'"), 1);

  // One queued push at the item's update time.
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops" + w + " AND op='push'"), 1);
  // The push is queued at exactly the item's update time, compared through two separate queries.
  EXPECT_EQ(count("SELECT queued_at FROM pending_ops" + w), count("SELECT updated_at FROM ombrys" + w));

  auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["op"], "add");
  EXPECT_EQ(lines[0]["uid"], uid);
  EXPECT_EQ(lines[0]["dry_run"], false);
  EXPECT_EQ(lines[0]["details"], (json{{"bytes", 10}, {"kind", "string"}}));
  EXPECT_TRUE(is_audit_ts(lines[0]["ts"])) << lines[0]["ts"];
  // Audit keys are written in sorted order, so a raw line starts with details, then dry_run, op
  // and ts.
  EXPECT_TRUE(audit_text().starts_with(R"({"details":{"bytes":10,"kind":"string"},"dry_run":false,"op":"add","ts":")"));
}

TEST_F(Add, StandardInputAndOutputModes) {
  // With no text argument the content comes from standard input; --vault sets promoted, and --note
  // is given an empty value.
  auto r = run({"--json", "add", "--vault", "--note", ""}, "piped content\n");
  ASSERT_EQ(r.status, 0) << r.err;
  json out = json::parse(r.out);
  ASSERT_EQ(out["uids"].size(), 1u);
  std::string uid = out["uids"][0];
  // --json prints the uid list pretty-printed with a two-space indent and a final newline.
  EXPECT_EQ(r.out, "{\n  \"uids\": [\n    \"" + uid + "\"\n  ]\n}\n");
  EXPECT_EQ(text("SELECT content FROM ombrys WHERE uid='" + uid + "'"), "piped content\n");
  EXPECT_EQ(count("SELECT promoted FROM ombrys WHERE uid='" + uid + "'"), 1);
  EXPECT_EQ(text("SELECT note FROM ombrys WHERE uid='" + uid + "'"), "") << "empty note kept";

  auto q = run({"-q", "add", "quiet one"});
  ASSERT_EQ(q.status, 0);
  // Quiet mode prints only the uid: 36 characters plus a newline make 37.
  EXPECT_EQ(q.out.size(), 37u);
  EXPECT_EQ(count("SELECT count(*) FROM ombrys WHERE uid='" + q.out.substr(0, 36) + "'"), 1);
}

TEST_F(Add, BlankTextIsRefusedAndNothingStored) {
  // Whitespace-only text, from an argument or from standard input, is refused with status 2, under
  // --dry-run too. Nothing is stored and no audit log file appears.
  for (auto r : {run({"add", " \n\t "}), run({"add"}, "  \n\n"), run({"--dry-run", "add", ""})}) {
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "error: nothing to add (empty text)\n");
  }
  EXPECT_EQ(count("SELECT count(*) FROM ombrys"), 0);
  EXPECT_FALSE(std::filesystem::exists(state_dir() / "audit.log"));

  // Standard input that is not valid UTF-8 is a read error with status 1, not the blank-text
  // refusal.
  auto bad = run({"add"}, std::string("\xFF\xFE bad utf8"));
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with("error: reading stdin: ")) << bad.err;
}

TEST_F(Add, FileItemWritesTheBlob) {
  std::string bytes("\x89PNG\r\n\x1a\n\0\x01", 10);
  spit(tmp_.path() / "in" / "shot.png", bytes);
  // --file makes a file item, and the text argument given alongside it is not stored.
  auto r = run({"add", "ignored text", "--file", "in/shot.png", "--tag", "pic"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string uid = added_uid(r.out);
  std::string w = " WHERE uid='" + uid + "'";
  EXPECT_EQ(text("SELECT kind FROM ombrys" + w), "file");
  EXPECT_EQ(text("SELECT filename FROM ombrys" + w), "shot.png");
  EXPECT_EQ(text("SELECT preview FROM ombrys" + w), "shot.png");
  // A file item has no content and no content hash; its bytes sit in a blob file under the blobs
  // folder, named by blob_key.
  EXPECT_EQ(text("SELECT content FROM ombrys" + w), "NULL");
  EXPECT_EQ(count("SELECT byte_size FROM ombrys" + w), 10);
  EXPECT_EQ(count("SELECT have_blob FROM ombrys" + w), 1);
  EXPECT_EQ(count("SELECT content_hash IS NULL FROM ombrys" + w), 1);
  std::string key = text("SELECT blob_key FROM ombrys" + w);
  EXPECT_EQ(key.size(), 36u);
  EXPECT_EQ(slurp(app_ / "blobs" / key), bytes);
  // The full-text body holds the file name twice, once as filename and once as preview.
  EXPECT_EQ(text("SELECT body FROM ombrys_fts" + w), "shot.png shot.png");
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops" + w), 1);
  auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 1u);
  // The audit details record the path as typed on the command line, while the row keeps only the
  // base name.
  EXPECT_EQ(lines[0]["details"], (json{{"bytes", 10}, {"file", "in/shot.png"}, {"kind", "file"}}));
}

// A file-size limit below the 100000-byte input makes the blob write fail partway. The partial
// blob must be deleted, with the blobs folder left existing but empty, since is_empty requires it
// to exist. No row is stored.
TEST_F(Add, FullDiskLeavesNoPartialBlob) {
  spit(tmp_.path() / "big.bin", std::string(100000, 'b'));
  RunOptions o = options();
  o.file_size_limit = 4096;  // files may not grow past 4 KiB, as on a full disk
  auto r = run_with({"add", "--file", "big.bin"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: writing " + (app_ / "blobs").string() + "/")) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::filesystem::is_empty(app_ / "blobs")) << "no truncated orphan blob";
  EXPECT_EQ(count("SELECT count(*) FROM ombrys"), 0);
}

TEST_F(Add, EndlessOrSpecialInputsAreRefusedClearly) {
  // Standard input without end: add and import stop at the input limit.
  RunOptions zero = options();
  // /dev/zero never reaches end of file, so add and import - both stop at the 256 MiB input limit,
  // with status 1 and nothing on standard output.
  zero.stdin_path = "/dev/zero";
  for (const auto& args : std::vector<std::vector<std::string>>{{"add"}, {"import", "-"}}) {
    auto r = run_with(args, zero);
    EXPECT_EQ(r.status, 1) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err, "error: reading stdin: input is larger than the limit of 256 MiB\n");
    EXPECT_EQ(r.out, "");
  }
  // A path that is not a regular file (a device, a FIFO) is refused at once.
  ASSERT_EQ(mkfifo((tmp_.path() / "fifo").c_str(), 0600), 0);
  spit(tmp_.path() / "in.txt", "x");
  // Both a device and a FIFO are refused with status 1 and the path in the message. The forms are
  // --file, a bad path as a second --file after a good one, and import.
  for (const char* path : {"/dev/zero", "fifo"}) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"add", "--file", path}, {"add", "--file", "in.txt", "--file", path}, {"import", path}}) {
      auto r = run(args);
      EXPECT_EQ(r.status, 1) << args[0] << " " << path << ": " << r.err;
      EXPECT_EQ(r.err, std::string("error: reading ") + path + ": not a regular file\n");
    }
  }
  EXPECT_EQ(count("SELECT count(*) FROM ombrys"), 0);
}

// Three files, one empty and one in a subfolder, become one bundle item with a title.
TEST_F(Add, BundleConcatenatesFilesInOrder) {
  spit(tmp_.path() / "a.txt", "aaa");
  spit(tmp_.path() / "b.bin", "");
  spit(tmp_.path() / "sub" / "c.txt", "ccccc");
  auto r = run({"add", "--file", "a.txt", "--file", "b.bin", "--file", "sub/c.txt", "--title", "set"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string w = " WHERE uid='" + added_uid(r.out) + "'";
  // A bundle's preview counts its files, and it has no single filename.
  EXPECT_EQ(text("SELECT preview FROM ombrys" + w), "3 files");
  EXPECT_EQ(text("SELECT filename FROM ombrys" + w), "NULL");
  // The size sums the parts, 3 + 0 + 5 = 8 bytes, and the blob holds their bytes joined in the
  // order given.
  EXPECT_EQ(count("SELECT byte_size FROM ombrys" + w), 8);
  EXPECT_EQ(slurp(app_ / "blobs" / text("SELECT blob_key FROM ombrys" + w)), "aaaccccc");
  json atts = json::parse(text("SELECT attachments FROM ombrys" + w));
  ASSERT_EQ(atts.size(), 3u);
  // Stored names are base names, so sub/c.txt becomes c.txt, and the empty file still has its own
  // entry.
  EXPECT_EQ(atts[0]["name"], "a.txt");
  EXPECT_EQ(atts[1]["name"], "b.bin");
  EXPECT_EQ(atts[2]["name"], "c.txt");
  EXPECT_EQ(atts[2]["size"], 5);
  // The mime key is left out when no mime is known, and id precedes name in the stored JSON.
  EXPECT_FALSE(atts[0].contains("mime"));
  EXPECT_EQ(std::vector<std::string>({atts[0].begin().key(), std::next(atts[0].begin()).key()}),
            (std::vector<std::string>{"id", "name"}))
      << "declared order in the column form";
  // The body joins the title, the preview and every attachment name in order.
  EXPECT_EQ(text("SELECT body FROM ombrys_fts" + w), "set 3 files a.txt b.bin c.txt");
  // A bundle's audit details count attachments and bytes and carry no kind key.
  EXPECT_EQ(audit_lines().at(0)["details"], (json{{"attachments", 3}, {"bytes", 8}}));

  // A missing file stops the bundle before anything is written.
  auto bad = run({"add", "--file", "a.txt", "--file", "nope.txt"});
  // Reading stops at nope.txt with the system's error text, and the count stays at the one bundle
  // stored above.
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "error: reading nope.txt: No such file or directory (os error 2)\n");
  EXPECT_EQ(count("SELECT count(*) FROM ombrys"), 1);
}

TEST_F(Add, DryRunStoresNothing) {
  // A dry run tells on standard error what it would add and still prints a new uid on standard
  // output.
  auto h = run({"--dry-run", "add", "hello"});
  ASSERT_EQ(h.status, 0) << h.err;
  EXPECT_EQ(h.err, "[dry-run] would add a 5-byte text ombry\n");
  std::string uid = added_uid(h.out);

  auto j = run({"--json", "--dry-run", "add", "hello"});
  ASSERT_EQ(j.status, 0);
  // In JSON mode the dry-run notice is not printed.
  EXPECT_EQ(j.err, "");
  EXPECT_EQ(json::parse(j.out)["uids"].size(), 1u);

  spit(tmp_.path() / "f.txt", "1234");
  auto f = run({"--dry-run", "add", "--file", "f.txt"});
  ASSERT_EQ(f.status, 0);
  EXPECT_EQ(f.err, "[dry-run] would add file f.txt (4 bytes)\n");
  spit(tmp_.path() / "g.txt", "12");
  auto b = run({"--dry-run", "add", "--file", "f.txt", "--file", "g.txt"});
  // The bundle size sums the two files: 4 + 2 = 6 bytes.
  EXPECT_EQ(b.err, "[dry-run] would add a bundle of 2 files (6 bytes)\n");
  auto missing = run({"--dry-run", "add", "--file", "missing.txt"});
  EXPECT_EQ(missing.status, 1) << "the file is read before the dry-run check";

  // None of these runs stored a row or queued an op, and the blobs folder was never created.
  EXPECT_EQ(count("SELECT count(*) FROM ombrys"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops"), 0);
  EXPECT_FALSE(std::filesystem::exists(app_ / "blobs"));
  auto lines = audit_lines();
  // There are four audit lines, all marked dry_run: text, JSON text, file and bundle. The missing
  // file fails while being read and leaves no entry.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["uid"], uid);
  for (const auto& l : lines) EXPECT_EQ(l["dry_run"], true);
  // A dry-run file's details hold bytes and the path but not the kind key that a stored add
  // records.
  EXPECT_EQ(lines[2]["details"], (json{{"bytes", 4}, {"file", "f.txt"}}));
}

// A trigger makes every insert into pending_ops fail, so the save fails while queueing its push.
// The new row and its index rows must be rolled back, each table keeping only the existing item's
// row, and no audit log may be written.
TEST_F(Add, FailedSaveLeavesTheVaultAsItWas) {
  vault_->add({.uid = "existing", .content = "before"});
  vault_->exec(
      "CREATE TRIGGER no_queue BEFORE INSERT ON pending_ops "
      "BEGIN SELECT RAISE(ABORT, 'queue is read-only'); END;");
  auto r = run({"add", "lost?"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("queue is read-only"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(count("SELECT count(*) FROM ombrys"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM ombrys_fts"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM ombrys_tri"), 1);
  EXPECT_FALSE(std::filesystem::exists(state_dir() / "audit.log"));

  // The same for an edit of an existing item: the row keeps its old values.
  auto e = run({"edit", "existing", "--title", "new"});
  // The edit's save fails the same way, so the title stays NULL and the full-text body keeps the
  // old content.
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(text("SELECT title FROM ombrys WHERE uid='existing'"), "NULL");
  EXPECT_EQ(text("SELECT body FROM ombrys_fts WHERE uid='existing'"), "before");
}

TEST_F(Add, MissingVaultIsStatusThree) {
  // With the database file removed, add ends with status 3 and does not create a new file.
  std::filesystem::remove(app_ / "ombrys.db");
  auto r = run({"add", "x"});
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(std::filesystem::exists(app_ / "ombrys.db"));
}

// lock_mode uses lstat, so a symbolic link at the lock path is examined itself rather than
// followed. Masking with 07777 keeps the permission and special bits and drops the file type.
class WritersLock : public E2E {
 protected:
  std::filesystem::path lock_path() const { return app_ / "ombry-writers.lock"; }
  mode_t lock_mode() const {
    struct stat st {};
    EXPECT_EQ(::lstat(lock_path().c_str(), &st), 0);
    return st.st_mode & 07777;
  }
};

TEST_F(WritersLock, IsPrivateWhateverTheUmask) {
  for (mode_t umask : {022, 077}) {
    // The lock file is removed first so that each run creates it under the given umask; both masks
    // must give 0600.
    std::filesystem::remove(lock_path());
    RunOptions o = options();
    o.umask = umask;
    RunResult r = run_with({"add", "text"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lock_mode(), 0600u) << "umask " << std::oct << umask;
  }
  // One left wider by an older ombry is narrowed.
  ASSERT_EQ(::chmod(lock_path().c_str(), 0644), 0);
  ASSERT_EQ(run({"add", "more"}).status, 0);
  EXPECT_EQ(lock_mode(), 0600u);
}

TEST_F(WritersLock, OneThatCannotBeUsedIsReportedOnceAndCreatesNothing) {
  // A link at its name: an import of three lines stores them all, says
  // once what is wrong and what to do, and creates nothing where the link
  // points; this user's writers queue on a private lock file meanwhile.
  std::filesystem::create_symlink(tmp_.path() / "target", lock_path());
  // All three lines from standard input are stored despite the link at the lock path.
  RunResult r = run({"import", "-"}, "{\"content\":\"a\"}\n{\"content\":\"b\"}\n{\"content\":\"c\"}\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count("SELECT count(*) FROM ombrys WHERE content IN ('a', 'b', 'c')"), 3);
  const std::string want = "warning: the writers' lock file cannot be used: " + lock_path().string() +
                           ": a symbolic link; remove it. Until then this user's ombry writers queue on " +
                           (state_dir() / "writers-").string();
  EXPECT_TRUE(r.err.starts_with(want)) << r.err;
  EXPECT_TRUE(r.err.ends_with(".lock, which other users' writers do not share\n")) << r.err;
  // The warning is a single line in all, though three items were saved.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // Nothing is created where the link points, and the link itself is left in place.
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "target"));
  EXPECT_TRUE(std::filesystem::is_symlink(lock_path()));

  // Nor a private one, the state folder being a file: what failed is said.
  std::filesystem::remove_all(state_dir());
  // A regular file where the state folder should be makes the per-user lock fail as well. The
  // write still succeeds, and the warning names both failures.
  spit(state_dir(), "x");
  RunResult alone = run({"add", "d"});
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(alone.err, "warning: the writers' lock file cannot be used: " + lock_path().string() +
                           ": a symbolic link; remove it; nor can this user's own (creating " + state_dir().string() +
                           ": not a directory). Until then ombry's writers neither queue nor pause for the desktop "
                           "app\n");
}

TEST_F(WritersLock, AWaitStartedWithTheAlarmBlockedEndsAtTheBound) {
  // Another process holds the lock and is stopped: it never lets go.  A
  // write started with SIGALRM blocked (or ignored), as a supervisor may
  // leave it, still gives up at the bound (made short by the test knob).
  ASSERT_EQ(run({"add", "first"}).status, 0);  // makes the lock file
  // The child takes an exclusive flock on the lock file and stops itself, holding the lock until
  // it is killed.
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int fd = ::open(lock_path().c_str(), O_RDONLY | O_CLOEXEC);
    // The child leaves only through _exit, so the forked copy runs none of the test process's exit
    // handlers. A failed open or flock exits 1, which the WIFSTOPPED check below catches.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    ::raise(SIGSTOP);
    ::_exit(0);
  }
  int st = 0;
  // WUNTRACED makes waitpid return once the child stops, so the lock is held before any writer
  // starts.
  ASSERT_EQ(::waitpid(holder, &st, WUNTRACED), holder);
  ASSERT_TRUE(WIFSTOPPED(st));
  RunOptions o = options();
  // The wait bound is shortened to 300 ms. The first writer runs with SIGALRM blocked and the
  // second with it ignored, and both must still give up.
  o.env["OMBRY_TEST_WRITE_WAIT_MS"] = "300";
  o.blocked_signals = {SIGALRM};
  RunResult blocked = run_with({"add", "second"}, o);
  o.blocked_signals.clear();
  o.ignored_signals = {SIGALRM};
  RunResult ignored_write = run_with({"add", "third"}, o);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, &st, 0);
  // Each ends with status 1 and the database's locked error.
  for (const RunResult* r : {&blocked, &ignored_write}) {
    EXPECT_EQ(r->status, 1);
    EXPECT_EQ(r->err, "error: database is locked\n");
  }
  // Neither stored its item. Killing the stopped holder released its flock, which is why the next
  // add, still with SIGALRM ignored, succeeds.
  EXPECT_EQ(count("SELECT count(*) FROM ombrys WHERE content IN ('second', 'third')"), 0);
  // Its holder gone, the next write goes through.
  EXPECT_EQ(run_with({"add", "fourth"}, o).status, 0);
}

class Import : public E2E {};

// Only two of six lines are stored. The blank line, whitespace content, numeric content and the
// JSON array are skipped. In line b the non-string tag and the repeated x are dropped, and the
// numeric note becomes NULL.
TEST_F(Import, SkipsBlankAndContentlessLines) {
  std::string input =
      "{\"content\":\"a\"}\n"
      "\n"
      "{\"content\":\"  \"}\n"
      "{\"content\":5}\n"
      "{\"content\":\"b\",\"vault\":true,\"tags\":[\"x\",1,\"x\"],\"title\":\"t\",\"note\":7}\n"
      "[1,2]\n";
  spit(tmp_.path() / "in.ndjson", input);
  auto r = run({"import", "in.ndjson"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "imported 2 ombrys\n");
  EXPECT_EQ(count("SELECT count(*) FROM ombrys"), 2);
  EXPECT_EQ(text("SELECT user_tags FROM ombrys WHERE content='b'"), R"(["x"])");
  EXPECT_EQ(count("SELECT promoted FROM ombrys WHERE content='b'"), 1);
  EXPECT_EQ(text("SELECT title FROM ombrys WHERE content='b'"), "t");
  EXPECT_EQ(text("SELECT note FROM ombrys WHERE content='b'"), "NULL");
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops WHERE op='push'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM ombrys_fts"), 2);
  auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["op"], "import");
  // Each stored line gets its own audit entry; the second records one byte, the size of b.
  EXPECT_EQ(lines[1]["details"], (json{{"bytes", 1}}));

  // A line ending in CR LF is accepted, and JSON output places added before uids.
  auto j = run({"--json", "import", "-"}, "{\"content\":\"c\"}\r\n");
  ASSERT_EQ(j.status, 0) << j.err;
  json out = json::parse(j.out);
  EXPECT_EQ(out["added"], 1);
  EXPECT_EQ(out["uids"].size(), 1u);
  EXPECT_TRUE(j.out.starts_with("{\n  \"added\": 1,\n  \"uids\": [")) << j.out;
}

TEST_F(Import, BadThirdLineKeepsTheFirstTwo) {
  // The malformed third line stops the import after two saves, so line four is never stored.
  auto r = run({"import", "-"}, "{\"content\":\"one\"}\n{\"content\":\"two\"}\n{not json\n{\"content\":\"four\"}\n");
  EXPECT_EQ(r.status, 1);
  std::string stored;
  for (const auto& uid : vault_->query_column("SELECT uid FROM ombrys ORDER BY id")) stored += "added " + uid + "\n";
  // Standard output holds one added line per stored uid, in insertion order.
  EXPECT_EQ(r.out, stored) << "the uids of the two stored lines";
  EXPECT_TRUE(r.err.starts_with("error: line 3: invalid JSON: ")) << r.err;
  EXPECT_EQ(vault_->query_column("SELECT content FROM ombrys ORDER BY id"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(audit_lines().size(), 2u);

  auto bom = run({"import", "-"}, "\xEF\xBB\xBF{\"content\":\"x\"}\n");
  EXPECT_EQ(bom.status, 1);
  EXPECT_TRUE(bom.err.starts_with("error: line 1: invalid JSON: ")) << bom.err;
  EXPECT_EQ(count("SELECT count(*) FROM ombrys"), 2);
}

TEST_F(Import, ALongMalformedLineGivesAShortError) {
  // A 1 MB string that never ends: the error quotes only its beginning.
  auto r = run({"import", "-"}, "{\"content\":\"ok\"}\n{\"content\":\"" + std::string(1 << 20, 'z') + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: line 2: invalid JSON: ")) << r.err.substr(0, 400);
  // The quoted tail is a double quote, 39 z characters and an ellipsis, and the whole message
  // stays under 300 bytes.
  EXPECT_TRUE(r.err.ends_with("; last read: '\"" + std::string(39, 'z') + "\u2026'\n")) << r.err.substr(0, 400);
  EXPECT_LT(r.err.size(), 300u);
  EXPECT_EQ(count("SELECT count(*) FROM ombrys"), 1);
}

TEST_F(Import, AFailedLinePrintsTheUidsStoredBeforeIt) {
  // A line that cannot be saved (the vault refuses it) or read stops the
  // import; the lines before it stay stored, and their uids are printed in
  // the output mode's form so that a re-run can start after them.
  vault_->exec(
      "CREATE TRIGGER boom BEFORE INSERT ON ombrys WHEN NEW.content = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'forced failure'); END;");
  const std::string save_fails =
      "{\"content\":\"a\"}\n\n{\"content\":\"b\"}\n{\"content\":\"boom\"}\n{\"content\":\"c\"}\n";
  const std::string bad_json = "{\"content\":\"a\"}\n{\"content\":\"b\"}\n{oops\n{\"content\":\"c\"}\n";
  struct Case {
    const char* mode;
    const std::string& input;
    std::string error;  // the message after "line N"
  } cases[] = {
      {"", save_fails, "line 4: forced failure"},       {"--quiet", save_fails, "line 4: forced failure"},
      {"--json", save_fails, "line 4: forced failure"}, {"--ndjson", save_fails, "line 4: forced failure"},
      {"", bad_json, "line 3: invalid JSON: "},         {"--json", bad_json, "line 3: invalid JSON: "},
  };
  // seen holds the highest id after each case, so the query below returns only that case's rows,
  // which must be a and b.
  int64_t seen = 0;
  for (const auto& c : cases) {
    std::string where = std::string(c.mode) + " " + c.error;
    std::vector<std::string> args{"import", "-"};
    // The mode flag goes before the command as a global option; an empty mode adds nothing.
    if (*c.mode) args.insert(args.begin(), c.mode);
    auto r = run(args, c.input);
    EXPECT_EQ(r.status, 1) << where;
    auto stored = vault_->query_column("SELECT uid FROM ombrys WHERE id > " + std::to_string(seen) + " ORDER BY id");
    seen = count("SELECT max(id) FROM ombrys");
    ASSERT_EQ(stored.size(), 2u) << where;
    EXPECT_EQ(vault_->query_column("SELECT content FROM ombrys ORDER BY id DESC LIMIT 2"),
              (std::vector<std::string>{"b", "a"}))
        << where;
    std::string mode = c.mode;
    if (mode.empty()) {
      EXPECT_EQ(r.out, "added " + stored[0] + "\nadded " + stored[1] + "\n") << where;
      EXPECT_TRUE(r.err.starts_with("error: " + c.error)) << where << ": " << r.err;
    } else if (mode == "--quiet") {
      EXPECT_EQ(r.out, stored[0] + "\n" + stored[1] + "\n") << where;
      EXPECT_TRUE(r.err.starts_with("error: " + c.error)) << where << ": " << r.err;
    } else {
      // Both JSON modes print the success object with added and uids on standard output. They
      // report the error as a JSON object with code 1 on standard error.
      EXPECT_EQ(json::parse(r.out), (json{{"added", 2}, {"uids", stored}})) << where;
      EXPECT_TRUE(r.out.starts_with("{\n  \"added\": 2,\n")) << where << ": the success form, pretty";
      json err = json::parse(r.err);
      EXPECT_EQ(err["error"]["code"], 1) << where;
      EXPECT_TRUE(err["error"]["message"].get<std::string>().starts_with(c.error)) << where << ": " << r.err;
    }
  }
  EXPECT_EQ(count("SELECT count(*) FROM ombrys WHERE content IN ('boom', 'c')"), 0) << "nothing after the failure";
  // Each case wrote two audit lines, one for each stored item.
  EXPECT_EQ(audit_lines().size(), 2u * std::size(cases));

  // A failure before anything was stored prints nothing on standard output,
  // as does a dry run, which stores nothing.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"import", "-"}, {"--dry-run", "import", "-"}}) {
    auto r = run(args, "{\"content\":\"boom\"}\n{\"content\":\"d\"}\n{oops\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Import, DryRunStoresAndAuditsNothing) {
  // A dry-run import prints the same summary as a real one and, unlike add's dry run, writes no
  // audit entry.
  auto r = run({"--dry-run", "import", "-"}, "{\"content\":\"a\"}\n{\"content\":\"b\"}\n");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "imported 2 ombrys\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(count("SELECT count(*) FROM ombrys"), 0);
  EXPECT_FALSE(std::filesystem::exists(state_dir() / "audit.log"));

  auto missing = run({"import", "nope.ndjson"});
  EXPECT_EQ(missing.status, 1);
  // A missing input file is reported with the system message and its error number.
  EXPECT_EQ(missing.err, "error: reading nope.ndjson: No such file or directory (os error 2)\n");
}

// Every row a save can touch, the full-text indexes' own storage included,
// one text per row.
std::vector<std::string> vault_rows(const Vault& vault) {
  // Each row is prefixed with its query, so rows of different tables never compare equal. The
  // index data blocks are read through hex() so binary content compares as text.
  std::vector<std::string> rows;
  for (const char* sql :
       {"SELECT * FROM ombrys ORDER BY id", "SELECT * FROM sqlite_sequence",
        "SELECT rowid, uid, body, tags FROM ombrys_fts ORDER BY rowid",
        "SELECT rowid, uid, body FROM ombrys_tri ORDER BY rowid",
        "SELECT id, hex(block) FROM ombrys_fts_data ORDER BY id",
        "SELECT id, hex(block) FROM ombrys_tri_data ORDER BY id", "SELECT rowid, * FROM pending_ops ORDER BY rowid",
        "SELECT rowid, * FROM sync_rejections ORDER BY rowid"}) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(vault.handle(), sql, -1, &st, nullptr), SQLITE_OK) << sql;
    // A failed prepare leaves st null, and the check keeps the loop from stepping it.
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      std::string row = sql;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* t = sqlite3_column_text(st, c);
        // sqlite3_column_text returns a null pointer for a NULL column, which is written as NULL
        // so it differs from an empty text.
        row += t ? "|" + std::string(reinterpret_cast<const char*>(t)) : "|NULL";
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
  }
  return rows;
}

// An import saves new uids without first deleting their (absent) index
// rows.  Saving the same items over a copy of the vault taken before the
// import, through the path that deletes first, must give the same file.  A
// line naming an existing uid still makes a new item: the uid key is not
// read, and the existing item keeps its rows.
TEST_F(Import, NewUidsLeaveTheVaultAsTheDeletingSaveWould) {
  // The existing item also gets a queued push and a sync rejection, and the file is copied before
  // the import for the replay below.
  const std::string existing = "0190aaaa-0000-7000-8000-000000000001";
  vault_->add({.uid = existing,
               .tags = R"(["auto"])",
               .user_tags = R"(["ops"])",
               .title = "old",
               .content = "existing body",
               .preview = "existing body"});
  vault_->exec("INSERT INTO pending_ops (uid, op, queued_at) VALUES ('" + existing + "', 'push', 5)");
  vault_->exec("INSERT INTO sync_rejections (uid, op) VALUES ('" + existing + "', 'push')");
  std::filesystem::copy_file(app_ / "ombrys.db", tmp_.path() / "before.db");

  // The second line names the existing uid. The third has padded multi-line content, the vault
  // flag and a note.
  auto r = run({"--json", "import", "-"},
               "{\"content\":\"first line\",\"tags\":[\"a\",\"b\"],\"title\":\"T\"}\n"
               "{\"uid\":\"" +
                   existing +
                   "\",\"content\":\"names an existing uid\"}\n"
                   "{\"content\":\"  third\\nline  \",\"vault\":true,\"note\":\"n\"}\n");
  ASSERT_EQ(r.status, 0) << r.err;
  json uids = json::parse(r.out)["uids"];
  ASSERT_EQ(uids.size(), 3u);
  // Each line got a new uid. The existing item keeps its content, title, index rows and its one
  // rejection.
  for (const auto& u : uids) EXPECT_NE(u, existing);
  std::string w = " WHERE uid='" + existing + "'";
  EXPECT_EQ(text("SELECT content || '/' || title FROM ombrys" + w), "existing body/old");
  EXPECT_EQ(text("SELECT body FROM ombrys_fts" + w), "existing body old existing body");
  EXPECT_EQ(count("SELECT count(*) FROM ombrys_tri" + w), 1);
  EXPECT_EQ(count("SELECT count(*) FROM sync_rejections"), 1);

  auto imported = Vault::open_path(app_ / "ombrys.db");
  auto replayed = Vault::open_path(tmp_.path() / "before.db");
  ASSERT_TRUE(imported && replayed);
  // Each imported item is read back from the imported vault and saved into the copy with
  // UidOrigin::Existing, the deleting path.
  for (const auto& u : uids) {
    auto item = get_item(*imported, u.get<std::string>());
    ASSERT_TRUE(item && *item) << u;
    ASSERT_TRUE(save_item(*replayed, **item, false, true, UidOrigin::Existing));
  }
  // Each table then holds four rows: the existing item plus the three imported ones.
  for (const char* table : {"ombrys", "ombrys_fts", "ombrys_tri", "pending_ops"})
    EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table), 4) << table;
  // The two vaults must match row by row and then byte by byte. EXPECT_TRUE on == keeps gtest from
  // printing both whole files when they differ.
  EXPECT_EQ(vault_rows(*imported), vault_rows(*replayed));
  EXPECT_TRUE(slurp(app_ / "ombrys.db") == slurp(tmp_.path() / "before.db")) << "the vault files differ";
}

}  // namespace
}  // namespace ombry::testing
