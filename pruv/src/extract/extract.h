#pragma once
// Plain text from HTML pages, OOXML office documents and PDF files.  Each
// extractor returns the text or nothing; none reports an error.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pruv {

// Gathering stops after the line (or part) that takes the text past this size.
inline constexpr std::size_t kExtractedTextLimit = 102399;

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or
// values above U+10FFFF).
bool utf8_valid(std::string_view bytes);

// Decodes UTF-8, replacing every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Letters and digits of any script: Alphabetic, or general category Nd, Nl, No.
bool is_alphanumeric(char32_t c);

// Drops everything between "<" and ">" (both included), then decodes
// &amp; &lt; &gt; &quot; &#39; &nbsp; in that order.
std::string strip_tags(std::string_view text);

// Trims trailing white space per line, drops leading blank lines, keeps at
// most one blank line in a row, stops past the size limit, trims the result;
// nothing unless it holds at least 8 letters or digits.
std::optional<std::string> normalize_extracted_text(std::string_view text);

// Visible text of an HTML page: script and style elements removed, tags stripped.
std::optional<std::string> html_text(std::string_view text);

// The OOXML parts that carry text: "word/document.xml", "ppt/slides/slide*.xml",
// "xl/sharedStrings.xml".
bool is_office_text_part(std::string_view name);

// Caps on what one office document may decompress.
struct OfficeLimits {
  std::uint64_t max_part_bytes = 64ull * 1024 * 1024;       // a bigger part gives no text
  std::uint64_t max_document_bytes = 256ull * 1024 * 1024;  // parts beyond it are not read
};

std::optional<std::string> office_text(std::span<const std::uint8_t> bytes, const OfficeLimits& limits = {});

// Bounds on the child process that runs the PDF library.
struct PdfLimits {
  std::uint64_t extra_address_space = 1024ull * 1024 * 1024;  // beyond the parent's size
  unsigned cpu_seconds = 20;
  unsigned wall_milliseconds = 30000;
  std::uint64_t max_output_bytes = 64ull * 1024 * 1024;
};

// The text of a PDF held in memory.  Extraction runs in a forked child with
// memory, CPU and wall-clock limits: a crash, a hang or a failure there gives
// nothing, never an error of the caller; so does a missing PDF module.
std::optional<std::string> pdf_text(std::span<const std::uint8_t> bytes, const PdfLimits& limits = {});

// Why PDF text cannot be had at all ("PDF text unavailable: cannot load
// libpruv_pdf.so: ..."), or nothing when the PDF module is at hand.  The
// module is opened on the first call of this or of pdf_text().
std::optional<std::string> pdf_unavailable();

namespace testing {
// Called in the PDF child before extraction (tests make it crash or hang).
using PdfChildHook = void (*)();
void set_pdf_child_hook(PdfChildHook hook);
}  // namespace testing

}  // namespace pruv
