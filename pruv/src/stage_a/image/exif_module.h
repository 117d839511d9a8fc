#pragma once
// The table of the EXIF module (libpruv_exif.so, over exiv2), opened on
// first use: see platform/lazy_load.h.

#include <cstddef>
#include <cstdint>

extern "C" {

struct PruvExifModule {
  std::uint32_t version;
  // 1 when the primary image's EXIF data holds Make or Model (first image
  // directory) or DateTimeOriginal or FNumber (Exif sub-directory); 0
  // otherwise, and on any failure to read it.
  int (*has_camera_tags)(const char* data, std::size_t size);
};

}  // extern "C"

inline constexpr std::uint32_t PRUV_EXIF_MODULE_VERSION = 1;
