#include "stage_a/image/image_heuristics.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/lazy_load.h"
#include "stage_a/image/exif_module.h"

namespace pruv {

namespace {

constexpr std::array<std::uint32_t, 26> kScreenDimensions = {720,  750,  828,  1024, 1080, 1125, 1170, 1179, 1280,
                                                             1284, 1290, 1344, 1366, 1440, 1512, 1536, 1600, 1680,
                                                             1728, 1920, 2048, 2560, 2880, 3024, 3440, 3840};

constexpr std::array<double, 7> kScreenRatios = {16.0 / 9.0, 1.6, 4.0 / 3.0, 1.5, 7.0 / 3.0, 13.0 / 6.0, 20.0 / 9.0};

constexpr std::uint32_t kMinScreenshotSide = 480;

}  // namespace

bool is_screen_dimension(std::uint32_t side) {
  return std::find(kScreenDimensions.begin(), kScreenDimensions.end(), side) != kScreenDimensions.end();
}

namespace {

const std::expected<const PruvExifModule*, std::string>& exif_module() {
  static const auto module = platform::module_table<PruvExifModule>("exif", PRUV_EXIF_MODULE_VERSION);
  return module;
}

}  // namespace

bool has_camera_exif(std::string_view bytes) {
  const auto& exif = exif_module();
  return exif && (*exif)->has_camera_tags(bytes.data(), bytes.size()) != 0;
}

std::optional<std::string> exif_unavailable() {
  const auto& exif = exif_module();
  if (exif) return std::nullopt;
  return "EXIF unavailable: " + exif.error();
}

ImageHeuristics image_heuristics(std::string_view bytes, std::uint32_t width, std::uint32_t height,
                                 std::optional<std::string> mime) {
  ImageHeuristics h;
  h.mime = std::move(mime);
  h.width = width;
  h.height = height;
  h.camera_exif = has_camera_exif(bytes);
  auto vote = [&](std::string_view category, std::string_view reason, float score) {
    h.signals.push_back(Signal(category, score, Stage::AImage, reason));
  };
  if (h.camera_exif) {
    vote("photo", "exif_camera_tags", 0.75f);
  } else if (h.mime != "image/png") {
    vote("photo", "jpeg_no_exif", 0.5f);
  } else {
    std::uint32_t mn = std::min(width, height), mx = std::max(width, height);
    if (mn < kMinScreenshotSide) {
      vote("screenshot", "png_no_exif", 0.55f);
    } else {
      double r = static_cast<double>(mx) / static_cast<double>(mn);
      bool ratio = std::any_of(kScreenRatios.begin(), kScreenRatios.end(),
                               [&](double a) { return std::fabs(r - a) / a < 0.02; });
      if (is_screen_dimension(mx) || ratio || is_screen_dimension(mn)) {
        vote("screenshot", "no_exif+screen_dims", 0.7f);
      } else {
        vote("screenshot", "png_no_exif", 0.55f);
      }
    }
  }
  return h;
}

}  // namespace pruv
