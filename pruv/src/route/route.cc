/*
 * Turns a file's bytes into a FileRoute. sniff_mime names the format from its leading bytes, and a
 * ZIP is reopened to tell Word, Excel and PowerPoint packages from plain archives. The resulting
 * MIME type picks one FileKind. PDF, archive, Office and binary routes carry a single Stage A-file
 * vote, while image and text routes carry none.
 */
#include "route/route.h"

#include <array>
#include <cstring>
#include <span>

#include "extract/extract.h"
#include "extract/zip.h"

namespace pruv {

namespace {

Signal file_vote(std::string_view category, float score, std::string_view reason) {
  return Signal(category, score, Stage::AFile, reason);
}

// The OOXML MIME type when the archive holds a Word, Excel or PowerPoint
// marker part (Word over Excel over PowerPoint); "application/zip" otherwise.
std::string ooxml_type(std::string_view bytes) {
  std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  auto archive = zip::Archive::open(data);
  // An archive that cannot be opened still routes as a plain ZIP archive rather than failing.
  if (!archive) return "application/zip";
  bool word = false, excel = false, powerpoint = false;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    // Entries that fail open_entry are skipped, and every entry is scanned before choosing, so the
    // Word, Excel, PowerPoint priority holds whatever the entry order.
    if (!archive->open_entry(i)) continue;
    const std::string& name = archive->entry(i).name;
    if (name == "word/document.xml") word = true;
    if (name == "xl/workbook.xml") excel = true;
    if (name.size() >= 20 && name.starts_with("ppt/presentation.xml")) powerpoint = true;
  }
  if (word) return std::string(kWordMime);
  if (excel) return std::string(kExcelMime);
  if (powerpoint) return std::string(kPowerPointMime);
  return "application/zip";
}

bool is_archive_type(std::string_view m) {
  static constexpr std::array<std::string_view, 8> kArchives = {
      "application/zip",   "application/gzip",    "application/zstd",    "application/x-xz",
      "application/x-tar", "application/vnd.rar", "application/x-bzip2", "application/x-7z-compressed"};
  for (std::string_view a : kArchives) {
    if (m == a) return true;
  }
  return false;
}

}  // namespace

FileRoute route_file(std::string_view bytes) {
  FileRoute route;
  std::optional<std::string> sniffed = sniff_mime(bytes);
  if (!sniffed) {
    // With no known signature, a NUL byte or text failing utf8_valid makes the file binary with
    // the weaker 0.7 vote. Otherwise it becomes text/plain with no vote.
    if (bytes.find('\0') != std::string_view::npos || !utf8_valid(bytes)) {
      route.kind = FileKind::Binary;
      route.signals.push_back(file_vote("file_binary", 0.7f, "magic:unknown_binary"));
    } else {
      route.kind = FileKind::Text;
      route.mime = "text/plain";
    }
    return route;
  }
  std::string m = std::move(*sniffed);
  // Only ZIPs are reopened; an OOXML package then reaches the Office branch, and any other ZIP
  // reaches the archive branch.
  if (m == "application/zip") m = ooxml_type(bytes);

  if (m.starts_with("image/")) {
    route.kind = FileKind::Image;
  } else if (m == "application/pdf") {
    route.kind = FileKind::Pdf;
    route.signals.push_back(file_vote("file_pdf", 0.9f, "magic:pdf"));
  } else if (is_archive_type(m)) {
    route.kind = FileKind::Archive;
    route.signals.push_back(file_vote("file_archive", 0.9f, "magic:archive"));
  } else if (m == "application/msword" || m == kWordMime || m == kExcelMime || m == kPowerPointMime) {
    route.kind = FileKind::Office;
    route.signals.push_back(file_vote("file_office", 0.9f, "magic:office"));
  } else if (m.starts_with("text/") && utf8_valid(bytes)) {
    route.kind = FileKind::Text;
  } else {
    route.kind = FileKind::Binary;
    route.signals.push_back(file_vote("file_binary", 0.9f, "magic:binary"));
  }
  route.mime = std::move(m);
  return route;
}

}  // namespace pruv
