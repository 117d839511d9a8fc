/*
 * Checks route_file against a table of inputs, each listed with the kind, MIME type and single
 * signal (or none) it must give, then checks sniff_mime on text formats. Most inputs are literal
 * magic prefixes. PNG data comes from the image encoder and ZIP data from the test zip builder,
 * while the tar header and the compound file are laid out by hand. The table pins which
 * look-alikes stay text and which odd containers fall back to a plain archive.
 */
#include "route/route.h"

#include <gtest/gtest.h>

#include "extract/zip_builder.h"
#include "image/image.h"

namespace pruv {
namespace {

using namespace std::string_literals;

std::string str(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A blank 2x2 RGB image from the project's own PNG encoder, so this case follows whatever that
// encoder writes.
std::string png_bytes() { return str(*image::encode_png(image::Image::blank(2, 2, image::PixelFormat::Rgb8))); }

// Each named part holds the same small XML text under compression method 8, in the order given, so
// only the names differ between the Office cases.
std::string zip_of(std::vector<std::string> names) {
  std::vector<testzip::Item> items;
  for (auto& n : names) items.push_back({.name = n, .content = "<x/>", .method = 8});
  return str(testzip::build(items));
}

// A minimal OLE compound file whose directory holds one stream of this name.
std::string compound_file(const std::string& stream) {
  std::string f(512 * 3, '\0');
  const char sig[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  f.replace(0, 8, sig, 8);
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    f[at] = char(v & 0xff);
    f[at + 1] = char(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, v & 0xffff);
    put16(at + 2, v >> 16);
  };
  put16(0x1e, 9);
  put32(0x2c, 1);
  put32(0x30, 1);
  for (std::size_t i = 0; i < 109; ++i) put32(0x4c + 4 * i, i == 0 ? 0 : 0xffffffff);
  for (std::size_t i = 0; i < 128; ++i) put32(512 + 4 * i, 0xffffffff);
  put32(512, 0xfffffffd);
  put32(516, 0xfffffffe);
  // Entry k's 128-byte record starts at 1024 + 128*k. Each name byte is widened to a little-endian
  // 16-bit unit, and the 16-bit value at +0x40 counts bytes including one terminating unit, so
  // "Workbook" gives 2*(8+1) = 18.
  auto name = [&](std::size_t entry, const std::string& n) {
    std::size_t base = 1024 + 128 * entry;
    for (std::size_t k = 0; k < n.size(); ++k) put16(base + 2 * k, static_cast<std::uint8_t>(n[k]));
    put16(base + 0x40, static_cast<std::uint16_t>(2 * (n.size() + 1)));
  };
  // Only the second entry's name differs between the legacy Word, Excel and PowerPoint cases.
  name(0, "Root Entry");
  name(1, stream);
  return f;
}

struct Case {
  std::string label;
  std::string bytes;
  FileKind kind;
  std::optional<std::string> mime;
  std::optional<Signal> signal;
};

// Signals are compared whole: 0.9 for a recognised format, 0.7 for bytes that only look binary,
// and the reason text as well.
TEST(RouteFile, TableOfRoutes) {
  const Signal archive("file_archive", 0.9f, Stage::AFile, "magic:archive");
  const Signal office("file_office", 0.9f, Stage::AFile, "magic:office");
  const Signal binary("file_binary", 0.9f, Stage::AFile, "magic:binary");
  const Signal unknown("file_binary", 0.7f, Stage::AFile, "magic:unknown_binary");
  // One 512-byte tar header with a member name at 0 and the marker at 257; the s suffix keeps the
  // marker's trailing NUL among the six bytes copied.
  std::string tar(512, '\0');
  tar.replace(0, 5, "a.txt");
  tar.replace(257, 6, "ustar\0"s);
  // The workbook part's local header is damaged, and this case expects a plain archive rather than
  // Excel.
  std::string damaged_xl =
      str(testzip::build({{.name = "xl/styles.xml", .content = "<s/>"},
                          {.name = "xl/workbook.xml", .content = "<w/>", .damage_local_header = true}}));
  // Stored with flag bit 0 set, and expected to route as a plain archive rather than Word.
  std::string encrypted_word =
      str(testzip::build({{.name = "word/document.xml", .content = "<w/>", .method = 0, .flags = 1}}));
  // Look-alike text beginning "BM" or "MZ" stays text, while a NUL or a lone 0xFF makes it binary
  // with the weaker signal. Word outranks Excel and Excel outranks PowerPoint whatever the part
  // order. A name that only begins with a marker still counts, but differently-cased names do not.
  std::vector<Case> cases = {
      {"empty", "", FileKind::Text, "text/plain", std::nullopt},
      {"plain text", "hello", FileKind::Text, "text/plain", std::nullopt},
      {"text like a bmp", "BMW makes cars and many other things", FileKind::Text, "text/plain", std::nullopt},
      {"text like an exe", "MZ is a prefix of this sentence, nothing more to it.......................", FileKind::Text,
       "text/plain", std::nullopt},
      {"nul byte", "abc\0def"s, FileKind::Binary, std::nullopt, unknown},
      {"lone 0xff", "\xFF", FileKind::Binary, std::nullopt, unknown},
      {"png", png_bytes(), FileKind::Image, "image/png", std::nullopt},
      {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, FileKind::Image, "image/jpeg", std::nullopt},
      {"gif", "GIF89a\1\0\1\0"s, FileKind::Image, "image/gif", std::nullopt},
      {"webp", "RIFF\0\0\0\0WEBPVP8 "s, FileKind::Image, "image/webp", std::nullopt},
      {"tiff", "II*\0\x08\0\0\0"s, FileKind::Image, "image/tiff", std::nullopt},
      {"heic",
       "\0\0\0\x18"
       "ftypheic\0\0\0\0"s,
       FileKind::Image, "image/heif", std::nullopt},
      {"pdf", "%PDF-1.7\n%...", FileKind::Pdf, "application/pdf", Signal("file_pdf", 0.9f, Stage::AFile, "magic:pdf")},
      {"docx with both markers", zip_of({"xl/workbook.xml", "word/document.xml"}), FileKind::Office,
       std::string(kWordMime), office},
      {"excel before powerpoint", zip_of({"ppt/presentation.xml", "xl/workbook.xml"}), FileKind::Office,
       std::string(kExcelMime), office},
      {"pptx backup part", zip_of({"ppt/presentation.xml.bak"}), FileKind::Office, std::string(kPowerPointMime),
       office},
      {"markers in other case", zip_of({"Word/Document.xml", "XL/workbook.xml"}), FileKind::Archive, "application/zip",
       archive},
      {"damaged marker header", damaged_xl, FileKind::Archive, "application/zip", archive},
      {"encrypted marker", encrypted_word, FileKind::Archive, "application/zip", archive},
      {"unreadable directory", "PK\3\4 not really a zip", FileKind::Archive, "application/zip", archive},
      {"gzip", "\x1F\x8B\x08\0\0\0\0\0"s, FileKind::Archive, "application/gzip", archive},
      {"zstd", "\x28\xB5\x2F\xFD\0"s, FileKind::Archive, "application/zstd", archive},
      {"xz",
       "\xFD"
       "7zXZ\0\0"s,
       FileKind::Archive, "application/x-xz", archive},
      {"tar", tar, FileKind::Archive, "application/x-tar", archive},
      {"rar", "Rar!\x1A\x07\x01\0"s, FileKind::Archive, "application/vnd.rar", archive},
      {"bzip2", "BZh91AY&SY", FileKind::Archive, "application/x-bzip2", archive},
      {"7z", "7z\xBC\xAF\x27\x1C\0\x04"s, FileKind::Archive, "application/x-7z-compressed", archive},
      {"legacy word", compound_file("WordDocument"), FileKind::Office, "application/msword", office},
      {"legacy excel", compound_file("Workbook"), FileKind::Binary, "application/vnd.ms-excel", binary},
      {"legacy powerpoint", compound_file("PowerPoint Document"), FileKind::Binary, "application/vnd.ms-powerpoint",
       binary},
      {"html", "  <!DOCTYPE html><html><body>hi</body></html>", FileKind::Text, "text/html", std::nullopt},
      {"html not utf-8", "<html><body>\xFF</body></html>", FileKind::Binary, "text/html", binary},
      {"elf",
       "\x7F"
       "ELF\2\1\1\0"s,
       FileKind::Binary, "application/x-executable", binary},
  };
  // Text and image results carry no signal and every other kind carries exactly one, so an extra
  // signal fails the size check before the comparison.
  for (const Case& c : cases) {
    FileRoute r = route_file(c.bytes);
    EXPECT_EQ(r.kind, c.kind) << c.label;
    EXPECT_EQ(r.mime, c.mime) << c.label;
    if (c.signal) {
      ASSERT_EQ(r.signals.size(), 1u) << c.label;
      EXPECT_EQ(r.signals[0], *c.signal) << c.label;
    } else {
      EXPECT_TRUE(r.signals.empty()) << c.label;
    }
  }
}

// XML is named by its declaration and shell scripts by #!. <P> counts as HTML after a newline,
// <Pre> does not, and plain words get no type.
TEST(SniffMime, TextFormatsAndUnknown) {
  EXPECT_EQ(sniff_mime("<?xml version=\"1.0\"?><a/>"), "text/xml");
  EXPECT_EQ(sniff_mime("#!/bin/sh\necho hi\n"), "text/x-shellscript");
  EXPECT_EQ(sniff_mime("\n<P>para</P>"), "text/html");
  EXPECT_EQ(sniff_mime("<Pre>not html</Pre>"), std::nullopt);
  EXPECT_EQ(sniff_mime("just words"), std::nullopt);
}

}  // namespace
}  // namespace pruv
