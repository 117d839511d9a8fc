#pragma once
// Tiny hand-written PDF files with a correct cross-reference table.

#include <cstdio>
#include <string>
#include <vector>

namespace pruv::testpdf {

// One page; `content` is the page's content stream (empty: a blank page).
inline std::vector<std::uint8_t> one_page(const std::string& content) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return std::vector<std::uint8_t>(pdf.begin(), pdf.end());
}

inline std::vector<std::uint8_t> with_text(const std::string& text) {
  return one_page("BT /F1 18 Tf 72 700 Td (" + text + ") Tj ET");
}

// One line of text per entry, top to bottom (no parentheses or backslashes
// in the lines).
inline std::vector<std::uint8_t> with_lines(const std::vector<std::string>& lines) {
  std::string content = "BT /F1 10 Tf 72 700 Td 14 TL";
  for (const std::string& line : lines) content += " (" + line + ") Tj T*";
  return one_page(content + " ET");
}

}  // namespace pruv::testpdf
