// Text of OOXML documents (Word, PowerPoint, Excel shared strings).

#include <string>
#include <vector>

#include "extract/extract.h"
#include "extract/zip.h"
#include "util/strings.h"

namespace pruv {

std::optional<std::string> office_text(std::span<const std::uint8_t> bytes, const OfficeLimits& limits) {
  auto archive = zip::Archive::open(bytes);
  if (!archive) return std::nullopt;
  std::vector<std::size_t> parts;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    if (is_office_text_part(archive->entry(i).name)) parts.push_back(i);
  }
  std::string gathered;
  std::uint64_t budget = limits.max_document_bytes;
  for (std::size_t i : parts) {
    const zip::Entry& e = archive->entry(i);
    if (!archive->open_entry(i)) return std::nullopt;
    if (e.encrypted()) return std::nullopt;
    std::uint64_t cap = std::min(limits.max_part_bytes, budget);
    if (e.uncompressed_size > cap) {
      // Too big to read safely: this part gives no text; once the document's
      // budget is spent, no later part is read either.
      if (e.uncompressed_size > budget) break;
      continue;
    }
    auto content = archive->read(i, cap);
    if (!content) return std::nullopt;
    budget -= content->size();
    if (!utf8_valid(*content)) return std::nullopt;
    std::string& s = *content;
    replace_all(s, {{"</w:p>", "\n"}, {"</a:p>", "\n"}, {"</w:t>", " "}, {"</a:t>", " "}, {"</t>", " "}});
    gathered.append(strip_tags(s));
    gathered.push_back('\n');
    if (gathered.size() - 1 > kExtractedTextLimit) break;
  }
  return normalize_extracted_text(gathered);
}

}  // namespace pruv
