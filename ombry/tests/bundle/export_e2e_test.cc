// export through the built binary: blobs, bundles, standard output, and
// attachment names that try to leave the output folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/e2e_env.h"

namespace ombry::testing {
namespace {

namespace fs = std::filesystem;

// seed fills the vault and writes each blob under app_/blobs by its key. Items whose key gets no
// file here reach the refusal paths: k-never, k-fifo, and the key that climbs out of the folder.
class Export : public E2E {
 protected:
  void seed() override {
    vault_->add({.uid = "text-1", .content = "just text"});
    vault_->add({.uid = "file-1", .kind = "file", .filename = "a.bin", .blob_key = "k-file", .have_blob = true});
    // have_blob is set, but no file is ever written for k-never, so export reports the blob as not
    // cached.
    vault_->add({.uid = "lost-1", .kind = "file", .blob_key = "k-never", .have_blob = true});
    vault_->add({.uid = "one-1",
                 .kind = "file",
                 .blob_key = "k-one",
                 .have_blob = true,
                 .attachments = R"([{"id":"i1","name":"only.txt","size":4}])"});
    vault_->add({.uid = "two-1",
                 .kind = "file",
                 .blob_key = "k-two",
                 .have_blob = true,
                 .attachments = R"([{"id":"i1","name":"x.txt","size":3},)"
                                R"({"id":"i2","name":"y.txt","mime":"text/plain","size":5}])"});
    vault_->add({.uid = "evil-1",
                 .kind = "file",
                 .blob_key = "k-evil",
                 .have_blob = true,
                 .attachments = R"([{"id":"e1","name":"../escape.txt","size":2},)"
                                R"({"id":"e2","name":"/abs.txt","size":2},)"
                                R"({"id":"e3","name":"escape.txt","size":2}])"});
    vault_->add({.uid = "dots-1",
                 .kind = "file",
                 .blob_key = "k-dots",
                 .have_blob = true,
                 .attachments = R"([{"id":"d1","name":"ok.txt","size":1},)"
                                R"({"id":"d2","name":"..","size":1}])"});
    // This key climbs out of the blob folder, and export refuses it instead of reading the file
    // seeded below.
    vault_->add({.uid = "keytrick-1", .kind = "file", .blob_key = "../../outside", .have_blob = true});
    vault_->add({.uid = "fifo-1", .kind = "file", .blob_key = "k-fifo", .have_blob = true});
    // The explicit length keeps the leading NUL byte, so the checks show blobs are copied as raw
    // bytes.
    spit(app_ / "blobs" / "k-file", std::string("\0\x01\x02zz", 5));
    spit(app_ / "blobs" / "k-one", "ONE!");
    spit(app_ / "blobs" / "k-two", "xxxyyyyy");
    spit(app_ / "blobs" / "k-evil", "AABBCC");
    spit(app_ / "blobs" / "k-dots", "12");
    // This file sits outside the blob folder; the tests check it is neither printed nor changed.
    spit(tmp_.path() / "outside", "secret");
  }
};

TEST_F(Export, FileBlobToStdoutAndFile) {
  for (const char* mode : {"--json", "-q", "--ndjson"}) {
    // With "-" the blob goes to standard output unchanged in every output mode.
    auto r = run({mode, "export", "file-1", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("\0\x01\x02zz", 5)) << mode;
  }
  auto h = run({"export", "file-1", "out.bin", "--all"});  // --all is ignored for a file item
  ASSERT_EQ(h.status, 0) << h.err;
  EXPECT_EQ(h.out, "wrote 5 bytes to out.bin\n");
  EXPECT_EQ(slurp(tmp_.path() / "out.bin"), std::string("\0\x01\x02zz", 5));
  // In JSON mode, writing to a file prints nothing on standard output.
  auto j = run({"--json", "export", "file-1", "out2.bin"});
  EXPECT_EQ(j.out, "");
  EXPECT_TRUE(fs::exists(tmp_.path() / "out2.bin"));
  EXPECT_FALSE(fs::exists(state_dir() / "audit.log")) << "export is not audited";
}

TEST_F(Export, ItemsWithoutALocalBlob) {
  auto t = run({"export", "text-1", "o"});
  EXPECT_EQ(t.status, 1);
  EXPECT_EQ(t.err, "error: this ombry has no blob to export\n");
  auto l = run({"export", "lost-1", "o"});
  EXPECT_EQ(l.status, 1);
  EXPECT_EQ(l.err,
            "error: blob is not cached locally yet \xE2\x80\x94 open the ombry in the app to "
            "download it\n");
  EXPECT_FALSE(fs::exists(tmp_.path() / "o"));
  // A blob key from the database that points outside the blob folder.
  auto k = run({"export", "keytrick-1", "-"});
  EXPECT_EQ(k.status, 1);
  EXPECT_EQ(k.out, "");
  // An unknown uid exits with code 4.
  EXPECT_EQ(run({"export", "nothing", "o"}).status, 4);
}

TEST_F(Export, ABlobThatIsNotARegularFileIsRefusedWithoutBlocking) {
  // A FIFO at the blob's name: refused at once, nothing made at the output.
  ASSERT_EQ(::mkfifo((app_ / "blobs" / "k-fifo").c_str(), 0600), 0);
  RunOptions o = options();
  o.kill_after_ms = 20000;
  auto r = run_with({"export", "fifo-1", "o"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: reading " + (app_ / "blobs" / "k-fifo").string() + ": not a regular file\n");
  EXPECT_FALSE(fs::exists(tmp_.path() / "o"));
}

TEST_F(Export, BundleAttachments) {
  // A bundle of one attachment is exported whole without --attachment.
  auto one = run({"export", "one-1", "one.txt"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(slurp(tmp_.path() / "one.txt"), "ONE!");

  auto two = run({"export", "two-1", "t"});
  EXPECT_EQ(two.status, 2);
  EXPECT_EQ(two.err, "error: ombry is a bundle of 2 files; pass --attachment <name|id> or --all <dir>\n");
  // i2 selects bytes 3..8 of "xxxyyyyy". Names match exactly, so "X.TXT" finds nothing.
  auto by_id = run({"export", "two-1", "-", "--attachment", "i2"});
  EXPECT_EQ(by_id.out, "yyyyy");
  auto by_name = run({"export", "two-1", "-", "--attachment", "x.txt"});
  EXPECT_EQ(by_name.out, "xxx");
  auto none = run({"export", "two-1", "-", "--attachment", "X.TXT"});
  EXPECT_EQ(none.status, 4);
  EXPECT_EQ(none.err, "error: no attachment 'X.TXT' on this ombry\n");

  // With --all the selector is ignored, both files are written, and the nested dir/sub is created.
  auto all = run({"export", "two-1", "dir/sub", "--all", "--attachment", "i2"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, "wrote 2 attachment(s) to dir/sub\n");
  EXPECT_EQ(slurp(tmp_.path() / "dir" / "sub" / "x.txt"), "xxx");
  EXPECT_EQ(slurp(tmp_.path() / "dir" / "sub" / "y.txt"), "yyyyy");

  // Under --all, "-" is a folder name, not standard output, so nothing is printed and a folder
  // named "-" appears.
  auto dash = run({"--json", "export", "two-1", "-", "--all"});
  ASSERT_EQ(dash.status, 0);
  EXPECT_EQ(dash.out, "");
  EXPECT_TRUE(fs::is_directory(tmp_.path() / "-"));
}

TEST_F(Export, AttachmentNamesNeverLeaveTheFolder) {
  // "AABBCC" gives two bytes to each attachment. The names reduce to escape.txt, abs.txt and a
  // second escape.txt, which is written as "escape (2).txt". Nothing lands above the folder or at
  // the root.
  auto r = run({"export", "evil-1", "out", "--all"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(tmp_.path() / "out" / "escape.txt"), "AA");
  EXPECT_EQ(slurp(tmp_.path() / "out" / "abs.txt"), "BB");
  EXPECT_EQ(slurp(tmp_.path() / "out" / "escape (2).txt"), "CC");
  EXPECT_FALSE(fs::exists(tmp_.path() / "escape.txt"));
  EXPECT_FALSE(fs::exists("/abs.txt"));

  // The ".." name refuses the whole bundle with status 1 before out2 is created.
  auto dots = run({"export", "dots-1", "out2", "--all"});
  EXPECT_EQ(dots.status, 1);
  EXPECT_NE(dots.err.find("has no usable file name"), std::string::npos) << dots.err;
  EXPECT_FALSE(fs::exists(tmp_.path() / "out2")) << "a refused bundle makes no folder";
  EXPECT_EQ(slurp(tmp_.path() / "outside"), "secret");
  // The refused attachment is still reachable by its id.
  auto by_id = run({"export", "dots-1", "-", "--attachment", "d2"});
  EXPECT_EQ(by_id.out, "2");
}

TEST_F(Export, ABundleNeverReplacesAFileInTheFolder) {
  // A synced attachment named like a dot file, extracted into a home folder.
  vault_->add({.uid = "dot-1",
               .kind = "file",
               .blob_key = "k-dot",
               .have_blob = true,
               .attachments = R"([{"id":"n1","name":"notes.txt","size":3},)"
                              R"({"id":"n2","name":".bashrc","size":4}])"});
  // "abcEVIL" splits into "abc" for notes.txt and "EVIL" for .bashrc.
  spit(app_ / "blobs" / "k-dot", "abcEVIL");
  fs::path home = tmp_.path() / "h";
  spit(home / ".bashrc", "mine");
  for (const char* mode : {"--quiet", "--json"}) {
    auto r = run({mode, "export", "dot-1", "h", "--all"});
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_EQ(r.out, "") << mode;
    // The path in the message is the one given on the command line, relative here.
    EXPECT_NE(r.err.find("h/.bashrc already exists; export --all never replaces a file (nothing was written)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(slurp(home / ".bashrc"), "mine") << mode;
    EXPECT_FALSE(fs::exists(home / "notes.txt")) << mode << ": nothing is written";
  }
  // Into a folder without those names the same bundle is written whole.
  auto fresh = run({"export", "dot-1", "h2", "--all"});
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(slurp(tmp_.path() / "h2" / ".bashrc"), "EVIL");
  // A file the user names keeps being replaced: by a file item, and by one
  // attachment taken out of a bundle.
  spit(tmp_.path() / "mine.bin", "old content");
  ASSERT_EQ(run({"export", "file-1", "mine.bin"}).status, 0);
  EXPECT_EQ(slurp(tmp_.path() / "mine.bin"), std::string("\0\x01\x02zz", 5));
  ASSERT_EQ(run({"export", "dot-1", "mine.bin", "--attachment", "notes.txt"}).status, 0);
  EXPECT_EQ(slurp(tmp_.path() / "mine.bin"), "abc");
}

TEST_F(Export, ShortBlobAndUnwritableTargets) {
  // The blob is cut to 6 bytes, so y.txt, which needs bytes 3..8, does not fit, while x.txt is
  // still written.
  spit(app_ / "blobs" / "k-two", "xxxyyy");
  auto r = run({"export", "two-1", "short", "--all"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: bundle manifest does not match blob\n");
  EXPECT_EQ(slurp(tmp_.path() / "short" / "x.txt"), "xxx");
  EXPECT_FALSE(fs::exists(tmp_.path() / "short" / "y.txt"));

  spit(tmp_.path() / "afile", "");
  // A regular file in the way fails while creating the output folder. A single-file export does
  // not create a missing parent, unlike --all with dir/sub.
  auto c = run({"export", "two-1", "afile/dir", "--all"});
  EXPECT_EQ(c.status, 1);
  EXPECT_TRUE(c.err.starts_with("error: creating afile/dir: ")) << c.err;
  auto w = run({"export", "file-1", "missing-dir/out"});
  EXPECT_EQ(w.status, 1);
  EXPECT_TRUE(w.err.starts_with("error: writing missing-dir/out: ")) << w.err;
}

}  // namespace
}  // namespace ombry::testing
