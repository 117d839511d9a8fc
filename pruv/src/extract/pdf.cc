// PDF text through the PDF module (poppler, opened on first use), run in a
// forked child under memory, CPU and wall-clock limits so that a crash or a
// hang in the library costs one document's text and nothing else.

#include <atomic>
#include <cstdint>
#include <string>

#include "extract/extract.h"
#include "extract/pdf_module.h"
#include "platform/lazy_load.h"
#include "platform/process.h"

namespace pruv {

namespace {

std::atomic<testing::PdfChildHook> g_child_hook{nullptr};

// The child's message starts with a status byte and the text's length.
constexpr std::size_t kHeaderBytes = 9;

const std::expected<const PruvPdfModule*, std::string>& pdf_module() {
  static const auto module = platform::module_table<PruvPdfModule>("pdf", PRUV_PDF_MODULE_VERSION);
  return module;
}

void append_text(void* ctx, const char* data, std::size_t size) { static_cast<std::string*>(ctx)->append(data, size); }

// The whole text of the document, or nothing when the library refuses it.
std::optional<std::string> extract_in_process(const PruvPdfModule& pdf, std::span<const std::uint8_t> bytes) {
  std::string text;
  if (!pdf.document_text(bytes.data(), bytes.size(), append_text, &text)) return std::nullopt;
  return text;
}

// The child's work: one status byte, the text's length as eight
// little-endian bytes, then the text; a child that dies while writing leaves
// a short message.
int send_text(const platform::ChildOutput& out, const PruvPdfModule& pdf, std::span<const std::uint8_t> bytes) {
  if (auto hook = g_child_hook.load()) hook();
  std::optional<std::string> text;
  try {
    if (auto raw = extract_in_process(pdf, bytes)) text = normalize_extracted_text(*raw);
  } catch (...) {
    return 3;
  }
  char header[kHeaderBytes] = {text ? '1' : '0'};
  std::uint64_t len = text ? text->size() : 0;
  for (int i = 0; i < 8; ++i) header[1 + i] = static_cast<char>(len >> (8 * i));
  if (!out.write(std::string_view(header, sizeof header))) return 4;
  if (text && !out.write(*text)) return 4;
  return 0;
}

}  // namespace

namespace testing {
void set_pdf_child_hook(PdfChildHook hook) { g_child_hook.store(hook); }
}  // namespace testing

std::optional<std::string> pdf_unavailable() {
  const auto& pdf = pdf_module();
  if (pdf) return std::nullopt;
  return "PDF text unavailable: " + pdf.error();
}

std::optional<std::string> pdf_text(std::span<const std::uint8_t> bytes, const PdfLimits& limits) {
  // The library is opened here, once per process, so that every child
  // inherits it.
  const auto& pdf = pdf_module();
  if (!pdf) return std::nullopt;
  const platform::ChildLimits child_limits{limits.extra_address_space, limits.cpu_seconds, limits.wall_milliseconds,
                                           limits.max_output_bytes + kHeaderBytes};
  auto received = platform::run_bounded_child(
      child_limits, [&](const platform::ChildOutput& out) { return send_text(out, **pdf, bytes); });
  if (!received || received->size() < kHeaderBytes || (*received)[0] != '1') return std::nullopt;
  std::uint64_t len = 0;
  for (int i = 0; i < 8; ++i) {
    len |= static_cast<std::uint64_t>(static_cast<unsigned char>((*received)[1 + i])) << (8 * i);
  }
  if (received->size() - kHeaderBytes != len) return std::nullopt;
  return received->substr(kHeaderBytes);
}

}  // namespace pruv
