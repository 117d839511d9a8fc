#pragma once
// Routing of file bytes by their leading magic bytes: image, PDF, Office
// document, plain text, archive or other binary, with the MIME type and at
// most one Stage A vote for the matching file category.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fusion/signal.h"

namespace pruv {

enum class FileKind : std::uint8_t {
  Image,
  Pdf,
  Office,
  Text,
  Archive,
  Binary,
};

struct FileRoute {
  FileKind kind = FileKind::Binary;
  // Detected MIME type; absent only for unrecognised binary content.
  std::optional<std::string> mime;
  // Empty or one Signal, always at stage A-file.
  std::vector<Signal> signals;
};

inline constexpr std::string_view kWordMime = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
inline constexpr std::string_view kExcelMime = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
inline constexpr std::string_view kPowerPointMime =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation";

// The file-type detector: the MIME type of the formats it knows by their
// leading bytes, or nothing.
std::optional<std::string> sniff_mime(std::string_view bytes);

// Never fails; every problem is absorbed into the route.
FileRoute route_file(std::string_view bytes);

}  // namespace pruv
