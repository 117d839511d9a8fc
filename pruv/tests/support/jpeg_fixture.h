#pragma once
// Large JPEG pictures made at test time: a big, mostly flat image at low
// quality encodes to a small file (about a megabyte for 108 MP), so no such
// fixture is kept in the repository.  Header-only; the test links libjpeg.

#include <jpeglib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pruv::testing {

// A JPEG of width x height whose every row holds the samples `sample(x, c)`
// of `components` channels in `space`, with an optional APP1 segment.
inline std::string encode_jpeg(std::uint32_t width, std::uint32_t height, J_COLOR_SPACE space, int components,
                               int quality, bool progressive, std::string_view app1,
                               const std::function<JSAMPLE(std::uint32_t x, int c)>& sample) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buf, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  if (!app1.empty())
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                      static_cast<unsigned>(app1.size()));
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * components);
  for (std::uint32_t x = 0; x < width; ++x)
    for (int c = 0; c < components; ++c) row[x * components + c] = sample(x, c);
  JSAMPROW rows[1] = {row.data()};
  while (cinfo.next_scanline < cinfo.image_height) jpeg_write_scanlines(&cinfo, rows, 1);
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buf), size);
  std::free(buf);
  return out;
}

// A JPEG of width x height: the left half grey 64, the right half
// grey 192 (as RGB), quality 10, baseline unless `progressive`.  With
// `camera_make`, an EXIF block whose primary image directory holds that Make
// tag.
inline std::string flat_jpeg(std::uint32_t width, std::uint32_t height, std::string_view camera_make = {},
                             bool progressive = false) {
  std::string app1;
  if (!camera_make.empty()) {
    // "Exif\0\0", a little-endian TIFF header, one directory with one ASCII
    // entry (Make) whose value follows the directory.
    app1.assign("Exif\0\0II*\0\x08\0\0\0", 14);
    auto u16 = [&](unsigned v) { app1.push_back(char(v & 0xff)), app1.push_back(char(v >> 8)); };
    auto u32 = [&](unsigned v) { u16(v & 0xffff), u16(v >> 16); };
    u16(1);
    u16(0x010F);
    u16(2);
    u32(static_cast<unsigned>(camera_make.size() + 1));
    u32(8 + 2 + 12 + 4);
    u32(0);
    app1 += camera_make;
    app1.push_back('\0');
  }
  return encode_jpeg(width, height, JCS_RGB, 3, 10, progressive, app1,
                     [&](std::uint32_t x, int) -> JSAMPLE { return x < width / 2 ? 64 : 192; });
}

// Rewrites the picture size declared in the frame header: a small file that
// claims to be huge, as a decompression bomb does.
inline void declare_size(std::string& jpeg, std::uint16_t width, std::uint16_t height) {
  for (std::size_t i = 2; i + 9 < jpeg.size();) {
    if (static_cast<unsigned char>(jpeg[i]) != 0xff) throw std::runtime_error("no JPEG marker");
    const unsigned marker = static_cast<unsigned char>(jpeg[i + 1]);
    const std::size_t len = (static_cast<unsigned char>(jpeg[i + 2]) << 8) | static_cast<unsigned char>(jpeg[i + 3]);
    if (marker == 0xc0 || marker == 0xc2) {
      jpeg[i + 5] = static_cast<char>(height >> 8);
      jpeg[i + 6] = static_cast<char>(height & 0xff);
      jpeg[i + 7] = static_cast<char>(width >> 8);
      jpeg[i + 8] = static_cast<char>(width & 0xff);
      return;
    }
    i += 2 + len;
  }
  throw std::runtime_error("no frame header");
}

}  // namespace pruv::testing
