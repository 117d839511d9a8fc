#pragma once
// The table of the PDF module (libpruv_pdf.so, over poppler), opened on
// first use: see platform/lazy_load.h.

#include <cstddef>
#include <cstdint>

extern "C" {

// Receives text as the module produces it.
typedef void (*PruvTextSink)(void* ctx, const char* data, std::size_t size);

struct PruvPdfModule {
  std::uint32_t version;
  // The text of every page, each followed by "\n", given to `sink` in pieces;
  // 1 when the document was read, 0 when the library refused it (malformed,
  // locked, or larger than an int can count).
  int (*document_text)(const std::uint8_t* data, std::size_t size, PruvTextSink sink, void* ctx);
};

}  // extern "C"

inline constexpr std::uint32_t PRUV_PDF_MODULE_VERSION = 1;
