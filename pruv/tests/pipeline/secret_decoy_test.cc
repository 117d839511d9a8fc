// A key after a stretch built to make the OpenAI key search backtrack
// ("sk-", letters, "T3BlbkFJ" repeated, letters, "_": a near-key that every
// inner "T3BlbkFJ" could split) is still found and masked, in plain text, in
// an HTML page and in a Word document, up to a megabyte of the stretch.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "extract/zip_builder.h"
#include "pipeline/pipeline.h"
#include "support/temp_dir.h"

namespace pruv {
namespace {

const std::string kBullets = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
const std::string kKey = "sk-proj-" + std::string(24, 'b') + "T3BlbkFJ" + std::string(24, 'c');

// About `bytes` of the near-key: it is no key (the "_" breaks its end).
std::string decoy(std::size_t bytes) {
  std::string d = "sk-" + std::string(20, 'a');
  while (d.size() + 21 < bytes) d += "T3BlbkFJ";
  return d + std::string(20, 'a') + "_";
}

std::string docx_with(const std::string& body) {
  const std::string document =
      "<?xml version=\"1.0\"?><w:document><w:body><w:p><w:r><w:t>" + body + "</w:t></w:r></w:p></w:body></w:document>";
  const std::vector<std::uint8_t> zip = testzip::build(
      {{.name = "[Content_Types].xml", .content = "<Types/>"}, {.name = "word/document.xml", .content = document}});
  return std::string(zip.begin(), zip.end());
}

TEST(SecretAfterDecoy, KeyIsMaskedInTextHtmlAndWord) {
  testing::TempDir dir;
  PipelineOptions o;
  o.models_dir = dir.path();
  o.ml = false;
  const Pipeline p = Pipeline::create(o);
  for (std::size_t bytes : {std::size_t{32 * 1024}, std::size_t{1024 * 1024}}) {
    const std::string stretch = decoy(bytes);
    const std::string body = "notes " + stretch + " then the key " + kKey + " and a second " + kKey + " end";
    struct Case {
      const char* kind;
      std::string content;
    };
    const Case cases[] = {
        {"text", body},
        {"html", "<html><body><p>" + body + "</p></body></html>"},
        {"docx", docx_with(body)},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.kind) + " with " + std::to_string(stretch.size()) + " bytes of decoy");
      const ClassificationRecord r = p.classify(InputItem{c.content, SourceKind::File});
      std::vector<const Entity*> secrets;
      for (const Entity& e : r.entities)
        if (e.type == EntityType::Secret) secrets.push_back(&e);
      ASSERT_EQ(secrets.size(), 2u);
      EXPECT_EQ(r.preview.find(kKey), std::string::npos);
      // A text file is its own text; the others have theirs extracted, with
      // the keys masked.
      const std::string& text = r.extracted_text ? *r.extracted_text : c.content;
      if (!r.extracted_text) {
        const std::size_t first = body.find(kKey);
        EXPECT_EQ(secrets[0]->start, first);
        EXPECT_EQ(secrets[1]->start, body.find(kKey, first + 1));
        EXPECT_EQ(secrets[1]->end, secrets[1]->start + kKey.size());
        continue;
      }
      EXPECT_EQ(text.find(kKey), std::string::npos);
      EXPECT_EQ(text.find("T3BlbkFJ" + std::string(24, 'c')), std::string::npos);
      EXPECT_NE(text.find(stretch), std::string::npos);  // the near-key is no key
      const std::string masked = " sk-p" + kBullets + " [openai_key] ";
      EXPECT_NE(text.find("the key" + masked + "and a second" + masked + "end"), std::string::npos)
          << text.substr(text.size() - std::min<std::size_t>(text.size(), 200));
    }
  }
}

}  // namespace
}  // namespace pruv
