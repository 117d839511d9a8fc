// Arbitrary bytes through the EXIF reader: every failure inside the library
// stays inside it and counts as no camera tags.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "stage_a/image/image_heuristics.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  pruv::ImageHeuristics h = pruv::image_heuristics(bytes, 1920, 1080, "image/png");
  if (h.signals.size() != 1) std::abort();
  return 0;
}
