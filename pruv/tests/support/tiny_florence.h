#pragma once
// Tiny generated Florence-2 models (make_tiny_florence.py) for the tests of
// the enrichment stage, the pipeline and the command line, and solid-colour
// test images.  Link pruv_florence_test_support.
//
// What the tiny models answer (see make_tiny_florence.py):
//   red    captions "A red square" / "The image shows a red square." /
//          "The image shows a red square. It is plain."; objects car, person
//   green  "green" repeated to the budget (32 / 64 / 96); objects: first six of eight
//   blue   Brief and Standard: empty caption; Full: a caption holding the
//          AWS key TINY_FLORENCE_SECRET; objects traffic light, <od>bus

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "image/image.h"

namespace pruv::testing {

inline constexpr std::string_view TINY_FLORENCE_SECRET = "AKIAIOSFODNN7EXAMPLE";

enum class TinyFlorence {
  Normal,
  LogitsRank2,     // decoder logits [1, V]
  FeaturesRank1,   // image_features of one dimension
  FeaturesNarrow,  // image_features [1, 4, 8]
};

// Writes the five catalog files of florence-2-base and the fp16 vision
// encoder into `models_dir` (generated once per process, copied small).
// With `padded` the five catalog files are grown to their catalog floors
// (sparse ONNX padding, trailing blanks in the tokenizer) so that the model
// counts as present.  A variant replaces its one model by the broken form.
std::expected<void, std::string> write_tiny_florence(const std::filesystem::path& models_dir, bool padded = false,
                                                     TinyFlorence variant = TinyFlorence::Normal);

// A solid 8-bit RGB image.
image::Image solid_image(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b);
// The same as PNG bytes.
std::string solid_png(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b);

}  // namespace pruv::testing
