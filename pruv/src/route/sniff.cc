// The file-type detector: a table of leading-byte signatures and the MIME
// types this program reports for them.

#include <algorithm>
#include <array>
#include <cstring>

#include "route/route.h"

namespace pruv {

namespace {

using Bytes = std::string_view;

// A buffer too short to hold sig at off gives false rather than a partial compare.
bool at(Bytes b, std::size_t off, std::string_view sig) {
  return b.size() >= off + sig.size() && b.compare(off, sig.size(), sig) == 0;
}
bool head(Bytes b, std::string_view sig) { return at(b, 0, sig); }

// These readers do no bounds checks; each caller first ensures the buffer reaches the offsets it
// reads.
std::uint8_t byte(Bytes b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }
std::uint16_t le16(Bytes b, std::size_t i) { return static_cast<std::uint16_t>(byte(b, i) | (byte(b, i + 1) << 8)); }
std::uint32_t le32(Bytes b, std::size_t i) {
  return static_cast<std::uint32_t>(le16(b, i)) | (static_cast<std::uint32_t>(le16(b, i + 2)) << 16);
}

using namespace std::string_view_literals;

// ISO base media files: the brand of the "ftyp" box.
std::optional<std::string> iso_bmff(Bytes b) {
  // Any buffer of at least 12 bytes with "ftyp" at offset 4 gets a type: the four brand bytes at
  // offset 8 choose it, and unlisted brands fall back to video/mp4.
  if (!at(b, 4, "ftyp") || b.size() < 12) return std::nullopt;
  std::string_view brand = b.substr(8, 4);
  static constexpr std::array<std::string_view, 2> kAvif = {"avif", "avis"};
  static constexpr std::array<std::string_view, 8> kHeif = {"heic", "heix", "heim", "heis",
                                                            "hevc", "hevx", "mif1", "msf1"};
  if (std::find(kAvif.begin(), kAvif.end(), brand) != kAvif.end()) return "image/avif";
  if (std::find(kHeif.begin(), kHeif.end(), brand) != kHeif.end()) return "image/heif";
  if (brand == "qt  ") return "video/quicktime";
  if (brand == "M4A ") return "audio/mp4";
  if (brand.starts_with("3g")) return "video/3gpp";
  return "video/mp4";
}

// Stream names in the directory of an OLE compound file tell the legacy
// Office formats apart.
std::optional<std::string> compound_file(Bytes b) {
  // A short buffer or a sector shift other than 9 or 12 still yields the generic compound type, so
  // the caller never falls through to later checks.
  if (b.size() < 512) return "application/x-ole-storage";
  std::uint16_t shift = le16(b, 0x1e);
  if (shift != 9 && shift != 12) return "application/x-ole-storage";
  // Shift 9 gives 512-byte sectors and shift 12 gives 4096-byte sectors.
  const std::size_t sector = std::size_t{1} << shift;
  // Sector sid starts at (sid + 1) * sector, so sid 0 with 512-byte sectors starts at byte 512.
  // Ids from 0xfffffffa up, or sectors running past the buffer, give nothing.
  auto sector_at = [&](std::uint32_t sid) -> std::optional<std::size_t> {
    std::size_t off = (static_cast<std::size_t>(sid) + 1) * sector;
    if (sid >= 0xfffffffa || off + sector > b.size()) return std::nullopt;
    return off;
  };
  // The allocation table, from the header's first 109 table sectors.
  std::vector<std::uint32_t> fat;
  // The 109 four-byte ids at 0x4c end exactly at byte 512, which the size check covers. The first
  // unusable id stops the list, and each sector adds sector / 4 entries.
  for (std::size_t i = 0; i < 109; ++i) {
    auto off = sector_at(le32(b, 0x4c + 4 * i));
    if (!off) break;
    for (std::size_t k = 0; k < sector; k += 4) fat.push_back(le32(b, *off + k));
  }
  bool word = false, excel = false, powerpoint = false;
  std::uint32_t sid = le32(b, 0x30);
  // The walk starts at the id at 0x30 and follows the table; the 4096-step guard ends a chain that
  // loops.
  for (int guard = 0; guard < 4096; ++guard) {
    auto off = sector_at(sid);
    if (!off) break;
    // Entries are 128 bytes, four per 512-byte sector. The length at 0x40 is capped at 64 bytes,
    // so at most 32 UTF-16 units are read, stopping at a zero unit.
    for (std::size_t e = *off; e + 128 <= *off + sector; e += 128) {
      std::size_t len = std::min<std::size_t>(le16(b, e + 0x40), 64);
      std::string name;
      for (std::size_t k = 0; k + 1 < len; k += 2) {
        std::uint16_t ch = le16(b, e + k);
        if (ch == 0) break;
        // Non-ASCII units become '?', so such names never equal the ASCII names tested below.
        name.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
      }
      if (name == "WordDocument") word = true;
      if (name == "Workbook" || name == "Book") excel = true;
      if (name == "PowerPoint Document") powerpoint = true;
    }
    // The table holds at most 109 * 1024 ids, so every id from 0xfffffffa up also ends the walk
    // here.
    if (sid >= fat.size()) break;
    sid = fat[sid];
  }
  if (word) return "application/msword";
  if (excel) return "application/vnd.ms-excel";
  if (powerpoint) return "application/vnd.ms-powerpoint";
  return "application/x-ole-storage";
}

bool plausible_bmp(Bytes b) {
  // 26 bytes covers the four-byte header size read at offset 14, which must be one of the listed
  // values.
  if (b.size() < 26 || !head(b, "BM")) return false;
  std::uint32_t dib = le32(b, 14);
  return dib == 12 || dib == 16 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124;
}

bool portable_executable(Bytes b) {
  // 64 bytes guarantees the offset at 0x3c is readable; "PE\0\0" must then sit at that offset.
  if (b.size() < 64 || !head(b, "MZ")) return false;
  std::uint32_t pe = le32(b, 0x3c);
  return pe <= b.size() - 4 && at(b, pe, "PE\0\0"sv);
}

// Markup that begins an HTML document, after leading white space.
bool looks_html(Bytes b) {
  std::size_t i = 0;
  if (head(b, "\xEF\xBB\xBF")) i = 3;
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r' || b[i] == '\f')) ++i;
  static constexpr std::array<std::string_view, 17> kTags = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (std::string_view tag : kTags) {
    // At least one byte must follow the tag, because that byte decides the match.
    if (b.size() < i + tag.size() + 1) continue;
    bool same = true;
    for (std::size_t k = 0; k < tag.size() && same; ++k) {
      char c = b[i + k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      same = c == tag[k];
    }
    if (!same) continue;
    char next = b[i + tag.size()];
    // The following byte must end the tag name, so "<body>" fails "<B" on 'O' and then passes
    // "<BODY", while "<apple" fails "<A". "<!--" accepts any byte.
    if (next == ' ' || next == '>' || next == '\t' || next == '\n' || next == '\r' || tag == "<!--") {
      return true;
    }
  }
  return false;
}

}  // namespace

// The first hit wins, so a signature that extends another must be tested before it.
std::optional<std::string> sniff_mime(std::string_view b) {
  // Images.
  if (head(b, "\xFF\xD8\xFF")) return "image/jpeg";
  if (head(b, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (head(b, "GIF87a") || head(b, "GIF89a")) return "image/gif";
  if (head(b, "RIFF") && at(b, 8, "WEBP")) return "image/webp";
  // A TIFF header with "CR" at offset 8 counts as CR2, which is why this precedes the general TIFF
  // test.
  if (head(b, "II*\0"sv) && at(b, 8, "CR")) return "image/x-canon-cr2";
  if (head(b, "II*\0"sv) || head(b, "MM\0*"sv) || head(b, "II+\0"sv) || head(b, "MM\0+"sv)) {
    return "image/tiff";
  }
  if (plausible_bmp(b)) return "image/bmp";
  if (head(b, "\0\0\1\0"sv) && b.size() >= 6 && le16(b, 4) > 0) return "image/vnd.microsoft.icon";
  if (head(b, "8BPS\0"sv)) return "image/vnd.adobe.photoshop";
  if (head(b, "\xFF\x0A") || head(b, "\0\0\0\x0CJXL \r\n\x87\n"sv)) return "image/jxl";
  if (head(b, "\0\0\0\x0CjP  \r\n\x87\n"sv)) return "image/jp2";
  if (auto m = iso_bmff(b)) return m;

  if (head(b, "%PDF")) return "application/pdf";

  // Archives and compressed streams.
  if (head(b, "PK\3\4") || head(b, "PK\5\6") || head(b, "PK\7\x08")) return "application/zip";
  if (head(b, "\x1F\x8B")) return "application/gzip";
  if (head(b, "\x28\xB5\x2F\xFD")) return "application/zstd";
  if (head(b,
           "\xFD"
           "7zXZ\0"sv))
    return "application/x-xz";
  if (head(b, "BZh") && b.size() > 3 && b[3] >= '1' && b[3] <= '9') return "application/x-bzip2";
  if (head(b, "7z\xBC\xAF\x27\x1C")) return "application/x-7z-compressed";
  if (head(b, "Rar!\x1A\x07")) return "application/vnd.rar";
  // The tar tag sits at offset 257, so buffers shorter than 262 bytes never match.
  if (at(b, 257, "ustar")) return "application/x-tar";

  // Compound files always get a type, so nothing after this is tried for them.
  if (head(b, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return compound_file(b);

  // Other binary formats.
  if (head(b,
           "\x7F"
           "ELF"))
    return "application/x-executable";
  if (portable_executable(b)) return "application/vnd.microsoft.portable-executable";
  if (head(b, "\0asm"sv)) return "application/wasm";
  if (head(b, "\xCA\xFE\xBA\xBE")) return "application/java";
  if (head(b, "\xFE\xED\xFA\xCE") || head(b, "\xFE\xED\xFA\xCF") || head(b, "\xCE\xFA\xED\xFE") ||
      head(b, "\xCF\xFA\xED\xFE")) {
    return "application/x-mach-binary";
  }
  if (head(b, "SQLite format 3\0"sv)) return "application/vnd.sqlite3";
  if (head(b, "OggS")) return "audio/ogg";
  if (head(b, "fLaC")) return "audio/x-flac";
  if (head(b, "ID3") && b.size() > 3 && b[3] >= 2 && b[3] <= 4) return "audio/mpeg";
  if (head(b, "\xFF\xFB") || head(b, "\xFF\xF3") || head(b, "\xFF\xF2")) return "audio/mpeg";
  if (head(b, "RIFF") && at(b, 8, "WAVE")) return "audio/x-wav";
  if (head(b, "RIFF") && at(b, 8, "AVI ")) return "video/x-msvideo";
  if (head(b, "\x1A\x45\xDF\xA3")) {
    // Matroska and WebM share a header; "webm" within the first 64 bytes picks WebM.
    return b.substr(0, 64).find("webm") != std::string_view::npos ? "video/webm" : "video/x-matroska";
  }
  if (head(b, "MThd")) return "audio/midi";
  if (head(b, "wOFF")) return "font/woff";
  if (head(b, "wOF2")) return "font/woff2";
  if (head(b, "OTTO")) return "font/otf";
  if (head(b, "\0\1\0\0\0"sv)) return "font/ttf";
  if (head(b, "MSCF")) return "application/vnd.ms-cab-compressed";
  if (head(b, "{\\rtf")) return "application/rtf";
  if (head(b, "%!PS")) return "application/postscript";

  // Text formats.
  if (looks_html(b)) return "text/html";
  if (head(b, "<?xml ") || head(b, "\xEF\xBB\xBF<?xml ")) return "text/xml";
  if (head(b, "#!")) return "text/x-shellscript";
  // With no match, route_file decides between text and binary itself.
  return std::nullopt;
}

}  // namespace pruv
