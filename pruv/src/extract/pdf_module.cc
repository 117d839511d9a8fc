// The PDF module: page text through poppler.  It runs in the child process
// that pdf_text() forks (see pdf.cc).
#include "extract/pdf_module.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <climits>
#include <memory>
#include <string>

#include "platform/lazy_load.h"

namespace {

void quiet(const std::string&, void*) {}

int document_text(const std::uint8_t* data, std::size_t size, PruvTextSink sink, void* ctx) {
  if (size > static_cast<std::size_t>(INT_MAX)) return 0;
  return pruv::platform::catch_all(0, [&] {
    poppler::set_debug_error_function(quiet, nullptr);
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    if (!doc || doc->is_locked()) return 0;
    const int pages = doc->pages();
    for (int i = 0; i < pages; ++i) {
      std::unique_ptr<poppler::page> page(doc->create_page(i));
      if (!page) continue;
      // Raw order keeps every line as the document draws it: the reading-order
      // layout joins a line that ends in "-" to the next and drops the hyphen,
      // which breaks lines such as a private key's "-----BEGIN ...-----".
      poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::raw_order_layout).to_utf8();
      if (!utf8.empty()) sink(ctx, utf8.data(), utf8.size());
      sink(ctx, "\n", 1);
    }
    return 1;
  });
}

const PruvPdfModule kTable = {PRUV_PDF_MODULE_VERSION, document_text};

}  // namespace

PRUV_DEFINE_MODULE(pdf, kTable)
