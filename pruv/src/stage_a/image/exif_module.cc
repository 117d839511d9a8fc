// The EXIF module: camera tags through exiv2.
#include "stage_a/image/exif_module.h"

#include <climits>
#include <exiv2/bmffimage.hpp>
#include <exiv2/exiv2.hpp>
#include <mutex>

#include "platform/lazy_load.h"

namespace {

int has_camera_tags(const char* data, std::size_t size) {
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::enableBMFF(true);  // HEIF and AVIF containers
  });
  if (size == 0 || size > static_cast<std::size_t>(LONG_MAX)) return 0;
  return pruv::platform::catch_all(0, [&] {
    Exiv2::Image::AutoPtr img =
        Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(data), static_cast<long>(size));
    if (img.get() == nullptr) return 0;
    img->readMetadata();
    const Exiv2::ExifData& exif = img->exifData();
    // exiv2 names the first image directory "Image", the Exif
    // sub-directory "Photo" and the thumbnail's directory "Thumbnail".
    struct Tag {
      std::uint16_t number;
      const char* group;
    };
    static constexpr Tag kCameraTags[] = {
        {0x010F, "Image"},  // Make
        {0x0110, "Image"},  // Model
        {0x9003, "Photo"},  // DateTimeOriginal
        {0x829D, "Photo"},  // FNumber
    };
    for (const Tag& t : kCameraTags) {
      for (const Exiv2::Exifdatum& d : exif) {
        if (d.tag() == t.number && d.groupName() == t.group) return 1;
      }
    }
    return 0;
  });
}

const PruvExifModule kTable = {PRUV_EXIF_MODULE_VERSION, has_camera_tags};

}  // namespace

PRUV_DEFINE_MODULE(exif, kTable)
