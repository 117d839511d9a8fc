// Arbitrary bytes through the zip reader and the office text extractor:
// no crash, no read outside the buffer, no output past the caps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "extract/extract.h"
#include "extract/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  constexpr std::uint64_t kCap = 1 << 20;
  if (auto archive = pruv::zip::Archive::open(bytes)) {
    for (std::size_t i = 0; i < archive->size() && i < 64; ++i) {
      if (auto raw = archive->open_entry(i)) {
        if (raw->data() < data || raw->data() + raw->size() > data + size) std::abort();
      }
      if (auto content = archive->read(i, kCap)) {
        if (content->size() > kCap || content->size() != archive->entry(i).uncompressed_size) std::abort();
      }
    }
  }
  pruv::OfficeLimits limits{.max_part_bytes = kCap, .max_document_bytes = 4 * kCap};
  if (auto text = pruv::office_text(bytes, limits)) {
    if (!pruv::utf8_valid(*text)) std::abort();
  }
  return 0;
}
