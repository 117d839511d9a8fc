#pragma once
// The real OCR models for tests: scripts/setup places the PP-OCR files and
// the fallback engine's two files under their catalog names in the folder
// OCR_MODELS_DIR (given by CMake).  Tests link the files they need into a
// models directory of their own; a missing file is a test failure, never a
// skip, because setup installs them.
//
// Header-only; OCR_MODELS_DIR comes with the target pruv_test_support.

#include <algorithm>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "image/image.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"

namespace pruv::testing {

inline std::filesystem::path ocr_models_dir() { return OCR_MODELS_DIR; }

// Symlinks one placed OCR model file into `dir` (under `as`, default its own
// name).  Padded model files are sparse: links keep them so.
inline std::expected<void, std::string> link_ocr_file(const std::filesystem::path& dir, std::string_view name,
                                                      std::string_view as = {}) {
  const std::filesystem::path src = ocr_models_dir() / name;
  std::error_code ec;
  if (!std::filesystem::exists(src, ec)) {
    return std::unexpected("OCR model " + src.string() + " is missing: run scripts/setup");
  }
  std::filesystem::create_directories(dir, ec);
  std::filesystem::create_symlink(std::filesystem::canonical(src, ec), dir / (as.empty() ? name : as), ec);
  if (ec) return std::unexpected("link " + src.string() + ": " + ec.message());
  return {};
}

// Links the named files; with `runtime` also the test build of ONNX Runtime.
template <class Names = std::initializer_list<std::string_view>>
std::expected<void, std::string> link_ocr_files(const std::filesystem::path& dir, const Names& names,
                                                bool runtime = true) {
  for (std::string_view n : names) {
    if (auto ok = link_ocr_file(dir, n); !ok) return ok;
  }
  if (runtime) return link_test_runtime(dir);
  return {};
}

#ifdef TEST_SOURCE_DIR
// A fixture image of tests/fixtures/ocr, decoded.
inline std::expected<image::Image, std::string> ocr_fixture(std::string_view name) {
  const std::string bytes = read_file(std::filesystem::path(TEST_SOURCE_DIR) / "fixtures/ocr" / name);
  return image::decode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}
#endif

// The fallback engine's recognition data with bytes 1,270,604 to 2,077,866,
// inside its dictionary of words, replaced by random ones drawn from
// `seed`: damage that keeps the file's size and tables, loads, reads the
// load check's page, and stops the engine library only on a page whose
// words lead it through the damaged part.
inline std::string recognition_data_with_random_words(std::uint64_t seed) {
  std::string bytes = read_file(ocr_models_dir() / "glyphr-text-recognition.mdlx");
  std::mt19937_64 random(seed);
  for (std::size_t at = 1'270'604; at <= 2'077'866 && at < bytes.size(); ++at) {
    bytes[at] = static_cast<char>(random() & 0xff);
  }
  return bytes;
}

// A solid image of one grey level.
inline image::Image grey_image(std::uint32_t width, std::uint32_t height, std::uint8_t level) {
  image::Image img = image::Image::blank(width, height, image::PixelFormat::Rgb8);
  std::fill(img.pixels8.begin(), img.pixels8.end(), level);
  return img;
}

}  // namespace pruv::testing
