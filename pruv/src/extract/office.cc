// Text of OOXML documents (Word, PowerPoint, Excel shared strings).

#include <string>
#include <vector>

#include "extract/extract.h"
#include "extract/zip.h"

namespace pruv {

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  if (pos == 0) return;
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

}  // namespace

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
    replace_all(s, "</w:p>", "\n");
    replace_all(s, "</a:p>", "\n");
    replace_all(s, "</w:t>", " ");
    replace_all(s, "</a:t>", " ");
    replace_all(s, "</t>", " ");
    gathered.append(strip_tags(s));
    gathered.push_back('\n');
    if (gathered.size() - 1 > kExtractedTextLimit) break;
  }
  return normalize_extracted_text(gathered);
}

}  // namespace pruv
