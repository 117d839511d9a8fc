// End to end: files down every path through `pruv classify`.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bin/pruv_folder.h"

namespace {

namespace fs = std::filesystem;
using pruv::testing::from_hex;

// A Word document: [Content_Types].xml stored, word/document.xml deflated.
const char* kDocxHex =
    "504b030414000000000000002100c71c173c0800000008000000130000005b436f6e74656e745f54797065735d2e"
    "786d6c3c54797065732f3e504b030414000000080000002100041ddeac440000005300000011000000776f72642f"
    "646f63756d656e742e786d6cb329b74ac94f2ecd4dcd2bb1b329b72a00112576bea9a9259979e90a79f925a9c50a"
    "69f9450a2519a90a0545f959a9c9250a45a96599a9e536fa209520b2004cc28d0100504b01021403140000000000"
    "00002100c71c173c08000000080000001300000000000000000000008001000000005b436f6e74656e745f547970"
    "65735d2e786d6c504b0102140314000000080000002100041ddeac44000000530000001100000000000000000000"
    "00800139000000776f72642f646f63756d656e742e786d6c504b0506000000000200020080000000ac0000000000";

// PruvFolder supplies a.pdf, b.png and the run helper; SetUp adds a Word document and a plain text
// file.
class FilesE2e : public pruv::testing::PruvFolder {
 protected:
  void SetUp() override {
    PruvFolder::SetUp();
    // from_hex turns the hex text into the raw bytes of the document.
    write("c.docx", from_hex(kDocxHex));
    write("d.txt", "Remember to buy milk and bread on the way home.\n");
  }
};

// Splits on line feeds. Compact output puts one record per line, so the line count is the record
// count.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Four inputs of different kinds must give four records in the order the paths were given.
TEST_F(FilesE2e, FourFilesFourRecordsInOrder) {
  Result r = run({"classify", "--no-ml", "--compact", "a.pdf", "b.png", "c.docx", "d.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> recs = lines(r.out);
  ASSERT_EQ(recs.size(), 4u) << r.out;

  EXPECT_TRUE(has(recs[0], R"("source_kind":"file")")) << recs[0];
  EXPECT_TRUE(has(recs[0], R"("mime":"application/pdf")")) << recs[0];
  EXPECT_TRUE(has(recs[0], "Quarterly invoice for March 2024")) << recs[0];
  // The PDF's signal carries the fallback suffix, as the Word document's office signal does below.
  EXPECT_TRUE(has(recs[0], "magic:pdf:fallback")) << recs[0];

  EXPECT_TRUE(has(recs[1], R"("source_kind":"image")")) << recs[1];
  EXPECT_TRUE(has(recs[1], R"("mime":"image/png")")) << recs[1];
  EXPECT_TRUE(has(recs[1], "png_no_exif")) << recs[1];

  EXPECT_TRUE(has(recs[2], R"("mime":"application/vnd.openxmlformats-officedocument.wordprocessingml.document")"))
      << recs[2];
  EXPECT_TRUE(has(recs[2], "Meeting notes for the project review")) << recs[2];
  EXPECT_TRUE(has(recs[2], "magic:office:fallback")) << recs[2];

  EXPECT_TRUE(has(recs[3], R"("mime":"text/plain")")) << recs[3];
  EXPECT_TRUE(has(recs[3], "Remember to buy milk")) << recs[3];
}

TEST_F(FilesE2e, HtmlBlankPdfArchiveAndBinary) {
  // Leading spaces and an upper-case DOCTYPE still make the file HTML, and the script's text must
  // not reach extracted_text.
  write("page.html",
        "  <!DOCTYPE HTML><html><head><script>var hidden = 1;</script></head>"
        "<body><p>Visible words of the page</p></body></html>");
  // A one-page PDF with no text is still detected as a PDF at score 0.9, but its record has no
  // extracted_text field.
  auto blank = pruv::testpdf::one_page("");
  write("blank.pdf", std::string(blank.begin(), blank.end()));
  // A bare header is enough for the gzip MIME type and the archive signal.
  write("data.gz", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10));
  // Arbitrary bytes give no MIME field, only the unknown_binary signal.
  write("blob.bin", std::string("\x00\x01\x02\xff", 4));
  Result r = run({"classify", "--no-ml", "--compact", "page.html", "blank.pdf", "data.gz", "blob.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> recs = lines(r.out);
  ASSERT_EQ(recs.size(), 4u) << r.out;
  EXPECT_TRUE(has(recs[0], R"("mime":"text/html")")) << recs[0];
  EXPECT_TRUE(has(recs[0], R"("extracted_text":"Visible words of the page")")) << recs[0];
  EXPECT_FALSE(has(recs[0], "hidden")) << recs[0];
  EXPECT_TRUE(has(recs[1], R"("signal":"magic:pdf","score":0.9)")) << recs[1];
  EXPECT_FALSE(has(recs[1], "extracted_text")) << recs[1];
  EXPECT_TRUE(has(recs[2], R"("mime":"application/gzip")")) << recs[2];
  EXPECT_TRUE(has(recs[2], "magic:archive")) << recs[2];
  EXPECT_FALSE(has(recs[3], R"("mime")")) << recs[3];
  EXPECT_TRUE(has(recs[3], "magic:unknown_binary")) << recs[3];
}

TEST_F(FilesE2e, MissingSecondPathPrintsNothing) {
  // A missing file in the middle fails the whole command with status 1 before any record is
  // printed, even the record for a.pdf, which comes first.
  Result r = run({"classify", "--no-ml", "a.pdf", "missing.png", "c.docx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: read missing.png: ")) << r.err;
}

TEST_F(FilesE2e, KindOverridesDetection) {
  // As an image, a text file fails to decode; as a string, a PNG is text.
  Result r = run({"classify", "--no-ml", "--compact", "--kind", "image", "d.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "image_decode_failed")) << r.out;
  Result s = run({"classify", "--no-ml", "--compact", "--kind", "string", "b.png"});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_TRUE(has(s.out, R"("source_kind":"string")")) << s.out;
}

}  // namespace
