// tag, edit, promote, unpromote and copy through the built binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/e2e_env.h"

namespace ombry::testing {
namespace {

using nlohmann::json;

// The full uid of the one seeded item; the commands echo its first eight characters, "0190aaaa",
// and some tests pass that prefix as the lookup key.
constexpr const char* kUid = "0190aaaa-1111-7000-8000-000000000001";

// Each test starts from one item with a machine tag, three user tags and a sync rejection, so a
// write can be checked against every row it touches.
class Edit : public E2E {
 protected:
  void seed() override {
    // created_at is 1000, so an updated_at other than "1000" after a command shows the write
    // stamped a new time.
    vault_->add({.uid = kUid,
                 .created_at = 1000,
                 .have_blob = true,
                 .tags = R"(["auto"])",
                 .user_tags = R"(["a","B","draft"])",
                 .content = "body text"});
    // A rejection for this uid's push; TagSpecsThroughTheCommandLine checks that the push a write
    // queues deletes it.
    vault_->exec("INSERT INTO sync_rejections (uid, op) VALUES ('" + std::string(kUid) + "', 'push')");
  }
  // Reads one column of the seeded item as text; only fixed column names are passed in.
  std::string col(const std::string& c) { return text("SELECT " + c + " FROM ombrys WHERE uid='" + kUid + "'"); }
};

TEST_F(Edit, TagSpecsThroughTheCommandLine) {
  // Against a, B, draft: "+ops" adds ops, "#a" names a tag already there, the repeated "c" is
  // added once, and after "--" the "-b" matches nothing because removal is exact-case, so B stays,
  // while "-draft" removes draft.
  auto r = run({"tag", "0190aaaa", "+ops", "#a", "c", "c", "--", "-b", "-draft"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "tag: 0190aaaa\n");
  EXPECT_EQ(col("user_tags"), R"(["a","B","ops","c"])");
  EXPECT_EQ(col("tags"), R"(["auto"])") << "machine tags are never changed";
  EXPECT_NE(col("updated_at"), "1000");
  EXPECT_EQ(col("have_blob"), "1");
  // The full-text row holds the machine tags, then the user tags, joined by single spaces.
  EXPECT_EQ(text("SELECT tags FROM ombrys_fts WHERE uid='" + std::string(kUid) + "'"), "auto a B ops c");
  // The trigram body is the content followed by the same tags.
  EXPECT_EQ(text("SELECT body FROM ombrys_tri WHERE uid='" + std::string(kUid) + "'"), "body text auto a B ops c");
  // The item's old index rows were replaced, not joined by new ones.
  EXPECT_EQ(count("SELECT count(*) FROM ombrys_fts"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM ombrys_tri"), 1);
  // count() returns the query's single integer, here the push's queue time, which must equal the
  // new updated_at.
  EXPECT_EQ(count("SELECT queued_at FROM pending_ops WHERE op='push'"), std::stoll(col("updated_at")));
  EXPECT_EQ(count("SELECT count(*) FROM sync_rejections"), 0) << "a new push clears the rejection";
  auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["op"], "tag");
  EXPECT_EQ(lines[0]["uid"], kUid);
  // The audit records the resulting user tag list, not the specs that produced it.
  EXPECT_EQ(lines[0]["details"], (json{{"tags", {"a", "B", "ops", "c"}}}));

  // The help's own example: after the uid, "-draft" is a removal without
  // "--", and options among the specs stay options.
  auto plain = run({"tag", kUid, "+x", "-ops", "-c", "-q"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "tag: 0190aaaa\n");
  // "+x" is added, "-ops" and "-c" are removed, and "-q" is taken as the quiet option rather than
  // a removal of "q"; the result line is printed all the same.
  EXPECT_EQ(col("user_tags"), R"(["a","B","x"])");
  // --dry-run after the uid is read as the option, so "-x" is not applied.
  auto dry = run({"tag", kUid, "-x", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(col("user_tags"), R"(["a","B","x"])") << "--dry-run is still an option";
}

// In human mode the dry-run notice goes to stderr with nothing on stdout; in JSON mode the result
// object carries dry_run true. Neither run changes the tags or queues a push, yet each writes an
// audit line whose details hold the tags that would have been stored.
TEST_F(Edit, DryRunTagSavesNothingButAudits) {
  auto h = run({"--dry-run", "tag", kUid, "+new"});
  ASSERT_EQ(h.status, 0) << h.err;
  EXPECT_EQ(h.out, "");
  EXPECT_EQ(h.err, "[dry-run] would tag 0190aaaa\n");
  auto j = run({"--json", "--dry-run", "tag", kUid, "+new"});
  ASSERT_EQ(j.status, 0);
  EXPECT_EQ(j.err, "");
  EXPECT_EQ(json::parse(j.out), (json{{"dry_run", true}, {"ok", true}, {"op", "tag"}, {"uid", kUid}}));
  EXPECT_EQ(col("user_tags"), R"(["a","B","draft"])");
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops"), 0);
  auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["dry_run"], true);
  EXPECT_EQ(lines[0]["details"], (json{{"tags", {"a", "B", "draft", "new"}}}));
}

TEST_F(Edit, TitleNoteAndSetTags) {
  // The title keeps its newline, an empty --note stores an empty string, and "x, y,x" is split on
  // commas, trimmed and deduplicated to x, y.
  auto r = run({"--json", "edit", kUid, "--title", "New\ntitle", "--note", "", "--set-tags", "x, y,x"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The JSON result is pretty-printed with its keys in sorted order.
  EXPECT_EQ(r.out, "{\n  \"dry_run\": false,\n  \"ok\": true,\n  \"op\": \"edit\",\n  \"uid\": \"" + std::string(kUid) +
                       "\"\n}\n");
  EXPECT_EQ(col("title"), "New\ntitle");
  EXPECT_EQ(col("note"), "");
  EXPECT_EQ(col("user_tags"), R"(["x","y"])");
  EXPECT_EQ(col("content"), "body text");
  // The full-text body is the content, then the title, ending with a space.
  EXPECT_EQ(text("SELECT body FROM ombrys_fts WHERE uid='" + std::string(kUid) + "'"), "body text New\ntitle ");
  // An edit audits an empty details object, whatever options it had.
  EXPECT_EQ(audit_lines().at(0)["details"], json::object());

  auto empty = run({"edit", kUid, "--set-tags", ""});
  ASSERT_EQ(empty.status, 0);
  // An empty --set-tags stores one empty tag, not an empty list.
  EXPECT_EQ(col("user_tags"), R"([""])");

  // No option at all still saves and queues with a new time.
  vault_->exec("DELETE FROM pending_ops");
  auto none = run({"edit", "0190AAAA"});  // prefix lookup ignores ASCII case
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "edit: 0190aaaa\n");
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops WHERE op='push'"), 1);
}

// A repeated promote succeeds and keeps the flag at 1, and -q still prints its line; so three
// audit lines are written, the middle one for the repeat.
TEST_F(Edit, PromoteAndUnpromote) {
  auto p = run({"promote", kUid});
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.out, "promote: 0190aaaa\n");
  EXPECT_EQ(col("promoted"), "1");
  EXPECT_EQ(count("SELECT queued_at FROM pending_ops WHERE op='push'"), std::stoll(col("updated_at")));
  auto again = run({"-q", "promote", kUid});
  EXPECT_EQ(again.out, "promote: 0190aaaa\n");
  EXPECT_EQ(col("promoted"), "1");
  auto u = run({"unpromote", kUid});
  ASSERT_EQ(u.status, 0);
  EXPECT_EQ(u.out, "unpromote: 0190aaaa\n");
  EXPECT_EQ(col("promoted"), "0");
  auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["details"], (json{{"promoted", true}}));
  EXPECT_EQ(lines[2]["op"], "unpromote");
  EXPECT_EQ(lines[2]["details"], (json{{"promoted", false}}));

  // An unknown prefix is status 4, and even with --json nothing goes to stdout.
  auto missing = run({"--json", "promote", "zzzz"});
  EXPECT_EQ(missing.status, 4);
  EXPECT_EQ(missing.out, "");
}

// Tests of the copy command; with_helper puts a script the test writes first on PATH, so what the
// binary hands to the clipboard lands in a file the test reads back.
class Copy : public E2E {
 protected:
  // A fake xclip on PATH that stores what it receives.
  RunOptions with_helper(int exit_status = 0) {
    // Each call rewrites the script, so its exit status can differ per run; the script copies its
    // standard input to the clip file and exits with exit_status, and PATH holds only the script's
    // folder.
    auto bin = tmp_.path() / "bin";
    std::filesystem::create_directories(bin);
    spit(bin / "xclip",
         "#!/bin/sh\n/bin/cat > '" + (tmp_.path() / "clip").string() + "'\nexit " + std::to_string(exit_status) + "\n");
    ::chmod((bin / "xclip").c_str(), 0755);
    RunOptions o = options();
    o.env["DISPLAY"] = ":0";
    o.env["PATH"] = bin.string();
    return o;
  }
  // What the last helper run received, byte for byte.
  std::string clip() { return slurp(tmp_.path() / "clip"); }
};

// Content is copied byte for byte, a file item without content copies its file name, empty content
// copies an empty string, and an item with neither fails with status 1.
TEST_F(Copy, ContentThenFilenameThenNothing) {
  vault_->add({.uid = "text-1", .content = "line\nwith emoji \xF0\x9F\x98\x80"});
  vault_->add({.uid = "file-1", .kind = "file", .filename = "report.pdf"});
  vault_->add({.uid = "empty-1", .content = ""});
  vault_->add({.uid = "bare-1"});

  auto r = run_with({"copy", "text-1"}, with_helper());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "copied text-1 to the clipboard\n");
  EXPECT_EQ(clip(), "line\nwith emoji \xF0\x9F\x98\x80");

  // A dry run still copies; in JSON mode it prints nothing to stdout.
  auto f = run_with({"--json", "--dry-run", "copy", "file-1"}, with_helper());
  ASSERT_EQ(f.status, 0);
  EXPECT_EQ(f.out, "");
  EXPECT_EQ(clip(), "report.pdf");

  ASSERT_EQ(run_with({"copy", "empty-1"}, with_helper()).status, 0);
  EXPECT_EQ(clip(), "");

  auto none = run_with({"copy", "bare-1"}, with_helper());
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "error: nothing copyable on this ombry (no text)\n");

  EXPECT_FALSE(std::filesystem::exists(state_dir() / "audit.log")) << "copy is not audited";
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops"), 0);
}

// Without with_helper the run has no clipboard to open and fails with status 1; with a helper that
// exits 3 the command still exits 1, and --json puts the error object on stderr.
TEST_F(Copy, ClipboardFailures) {
  vault_->add({.uid = "text-1", .content = "x"});
  auto no_display = run({"copy", "text-1"});
  EXPECT_EQ(no_display.status, 1);
  EXPECT_EQ(no_display.err, "error: OpenClipboard failed\n");
  auto failing = run_with({"--json", "copy", "text-1"}, with_helper(3));
  EXPECT_EQ(failing.status, 1);
  EXPECT_EQ(failing.err, "{\"error\":{\"code\":1,\"message\":\"SetClipboardData failed\"}}\n");
}

}  // namespace
}  // namespace ombry::testing
