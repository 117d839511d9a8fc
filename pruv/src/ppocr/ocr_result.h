#pragma once
// The text that an OCR engine (PP-OCR here, or the fallback engine of ocr/)
// read from one image.

#include <cstdint>
#include <string>

namespace pruv {

struct OcrResult {
  // The recognised lines in reading order joined by "\n" (none after the
  // last); empty when nothing usable was read.
  std::string text;
  // PP-OCR: whitespace-separated words of `text`; the fallback engine: the
  // word rectangles its detector found (also those of dropped lines).
  std::uint64_t words = 0;
  // Share of the image area covered by text boxes, 0..1.
  float density = 0.0f;
};

}  // namespace pruv
