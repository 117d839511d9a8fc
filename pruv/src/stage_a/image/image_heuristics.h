#pragma once
// The model-free photo-or-screenshot vote of an image: camera tags in its
// EXIF data, and for PNG images without them, whether the size looks like a
// screen.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fusion/signal.h"

namespace pruv {

struct ImageHeuristics {
  std::optional<std::string> mime;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool camera_exif = false;
  std::vector<Signal> signals;  // exactly one, at stage A-image
};

// True for the 26 common screen side lengths (720 ... 3840).
bool is_screen_dimension(std::uint32_t side);

// True when the primary image's EXIF data holds Make or Model (first image
// directory) or DateTimeOriginal or FNumber (Exif sub-directory).  Any
// failure to read EXIF data counts as no camera tags, and so does a missing
// EXIF module.
bool has_camera_exif(std::string_view bytes);

// Why EXIF data cannot be read at all ("EXIF unavailable: cannot load
// libpruv_exif.so: ..."), or nothing when the EXIF module is at hand.
std::optional<std::string> exif_unavailable();

// bytes: the encoded image; width and height: the decoded size; mime: the
// detected type, if any.
ImageHeuristics image_heuristics(std::string_view bytes, std::uint32_t width, std::uint32_t height,
                                 std::optional<std::string> mime);

}  // namespace pruv
