#include <gtest/gtest.h>

#include "extract/extract.h"
#include "extract/zip_builder.h"

namespace pruv {
namespace {

const char* kDocument =
    "<?xml version=\"1.0\"?><w:document><w:body>"
    "<w:p><w:r><w:t>Invoice number 4711</w:t></w:r></w:p>"
    "<w:p><w:r><w:t>Total</w:t></w:r><w:r><w:t>due &amp; payable</w:t></w:r></w:p>"
    "</w:body></w:document>";

TEST(OfficeText, WordPowerPointAndExcel) {
  auto docx = testzip::build(
      {{.name = "[Content_Types].xml", .content = "<Types/>"}, {.name = "word/document.xml", .content = kDocument}});
  EXPECT_EQ(office_text(docx), "Invoice number 4711\nTotal due & payable");

  auto pptx = testzip::build({
      {.name = "ppt/presentation.xml", .content = "<p:presentation/>"},
      {.name = "ppt/slides/slide2.xml", .content = "<a:p><a:r><a:t>Second slide body</a:t></a:r></a:p>", .method = 93},
      {.name = "ppt/slides/slide1.xml", .content = "<a:p><a:r><a:t>First slide title</a:t></a:r></a:p>", .method = 12},
  });
  // Slides come in the order they are stored.
  EXPECT_EQ(office_text(pptx), "Second slide body\n\nFirst slide title");

  auto xlsx = testzip::build({
      {.name = "xl/workbook.xml", .content = "<workbook><sheet name=\"Hidden name\"/></workbook>"},
      {.name = "xl/sharedStrings.xml",
       .content = "<sst><si><t>Alpha value</t></si><si><t>Beta value</t></si></sst>",
       .method = 95},
      {.name = "xl/worksheets/sheet1.xml", .content = "<c><v>12345678</v></c>"},
  });
  EXPECT_EQ(office_text(xlsx), "Alpha value Beta value");
}

TEST(OfficeText, AnyUnreadablePartGivesNothing) {
  std::string bad_utf8 = std::string("<w:p><w:t>abcdefgh ") + "\xFF" + "</w:t></w:p>";
  for (const testzip::Item& part : {
           testzip::Item{.name = "word/document.xml", .content = bad_utf8},
           testzip::Item{.name = "word/document.xml", .content = kDocument, .method = 9},
           testzip::Item{.name = "word/document.xml", .content = kDocument, .flags = 1},
           testzip::Item{.name = "word/document.xml", .content = kDocument, .damage_local_header = true},
       }) {
    auto z = testzip::build({{.name = "ppt/slides/slide1.xml", .content = "<a:t>readable slide text</a:t>"}, part});
    EXPECT_EQ(office_text(z), std::nullopt);
  }
  auto none = testzip::build({{.name = "readme.txt", .content = "plenty of plain words"}});
  EXPECT_EQ(office_text(none), std::nullopt);
  std::vector<std::uint8_t> not_zip = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(office_text(not_zip), std::nullopt);
}

TEST(OfficeText, OversizedPartYieldsNoTextOthersStillRead) {
  std::string bomb = "<w:t>";
  bomb += std::string(4 * 1024 * 1024, ' ');
  bomb += "bomb words</w:t>";
  auto z = testzip::build({
      {.name = "ppt/slides/slide1.xml", .content = bomb},
      {.name = "ppt/slides/slide2.xml", .content = "<a:t>ordinary slide text</a:t>"},
  });
  OfficeLimits limits{.max_part_bytes = 1024 * 1024, .max_document_bytes = 8 * 1024 * 1024};
  EXPECT_EQ(office_text(z, limits), "ordinary slide text");
  // Past the document budget nothing further is read.
  OfficeLimits tight{.max_part_bytes = 1024 * 1024, .max_document_bytes = 100};
  EXPECT_EQ(office_text(z, tight), std::nullopt);
  EXPECT_NE(office_text(z)->find("bomb words"), std::string::npos);
}

}  // namespace
}  // namespace pruv
