/*
 * Parses a zip archive held in a caller-owned byte span and decompresses its entries on demand.
 * Archive::open scans backward for the end record, follows a ZIP64 locator if one sits just before
 * it, works out how far prepended data shifts the stored offsets, and walks the central directory
 * into Entry records. open_entry checks an entry's local header and returns the span of its
 * compressed bytes. read passes that span to the helper for the entry's method; each helper
 * streams output through drain into a Sink capped at the declared size, and read then checks the
 * length and CRC-32.
 */
#include "extract/zip.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

namespace pruv::zip {

namespace {

// Zip stores integers little-endian; these helpers build them byte by byte, so host byte order
// does not matter. They read 2, 4 or 8 bytes with no bounds check of their own.
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// The low 32-bit word comes first.
std::uint64_t u64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
}

// Record signatures, compared against a u32 read at the start of each record.
constexpr std::uint32_t kEocdSig = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kZip64EocdSig = 0x06064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
// Size of the output buffer handed to each decompressor step.
constexpr std::size_t kChunk = 64 * 1024;

// Appends decompressed output while keeping under the limit.
struct Sink {
  std::string out;
  // Set by read to the declared uncompressed size, never above the caller's cap.
  std::uint64_t limit;
  // Set once an append is refused; outcome and read use it to tell an oversized result from
  // corrupt data.
  bool overflow = false;
  bool append(const char* p, std::size_t n) {
    // A chunk that would pass the limit is refused whole rather than truncated, so out never
    // exceeds limit. For example, with limit 100 and 90 bytes held, a 20-byte chunk gives 110 >
    // 100 and nothing is appended.
    if (out.size() + n > limit) {
      overflow = true;
      return false;
    }
    out.append(p, n);
    return true;
  }
};

// Runs a decompressor to its end: `step(out, capacity)` writes up to
// `capacity` bytes into `out` and gives how many it wrote and whether to call
// it again.  The output goes to the sink until the sink's limit stops it.
struct Drained {
  // Bytes the step wrote into the buffer.
  std::size_t got;
  // False once the codec has ended, failed, or can make no more progress.
  bool more;
};
template <class Step>
void drain(Sink& sink, Step step) {
  // One buffer, reused for every step.
  std::vector<char> buf(kChunk);
  while (true) {
    const Drained d = step(buf.data(), buf.size());
    // A refused append stops draining at once; the codec is not asked for more output.
    if (d.got && !sink.append(buf.data(), d.got)) return;
    if (!d.more) return;
  }
}

// How a decompression went: too large, not ended as the stream should, or well.
std::expected<void, std::string> outcome(const Sink& sink, bool ended, std::string_view codec) {
  // Overflow is tested first because a stream cut off by the limit never reaches its end and would
  // otherwise be reported as corrupt.
  if (sink.overflow) return std::unexpected("entry exceeds the size limit");
  if (!ended) return std::unexpected(std::string(codec) + ": corrupt data");
  return {};
}

// The input handed out in pieces that a 32-bit count can hold.
struct Pieces {
  // The part of the input not yet handed out.
  std::span<const std::uint8_t> rest;
  bool done() const { return rest.empty(); }
  std::span<const std::uint8_t> next() {
    // Pieces are at most 1 GiB so the size fits the 32-bit avail_in of zlib and bzip2. For
    // example, 3.5 GiB of input goes out as three 1 GiB pieces and then 0.5 GiB.
    auto piece = rest.first(std::min<std::size_t>(rest.size(), 1u << 30));
    rest = rest.subspan(piece.size());
    return piece;
  }
};

std::expected<void, std::string> inflate_raw(std::span<const std::uint8_t> in, Sink& sink) {
  z_stream zs{};
  // A window-bits value of -15 selects raw deflate with no zlib header or trailer, which is how
  // zip stores it.
  if (inflateInit2(&zs, -15) != Z_OK) return std::unexpected("deflate: init failed");
  Pieces input{in};
  int rc = Z_OK;
  drain(sink, [&](char* out, std::size_t capacity) {
    // A new piece is loaded only after zlib has used up the previous one, so the input is fed in
    // order and never skipped.
    if (zs.avail_in == 0 && !input.done()) {
      auto piece = input.next();
      zs.next_in = const_cast<Bytef*>(piece.data());
      zs.avail_in = static_cast<uInt>(piece.size());
    }
    zs.next_out = reinterpret_cast<Bytef*>(out);
    zs.avail_out = static_cast<uInt>(capacity);
    rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t got = capacity - zs.avail_out;
    // zlib returns Z_BUF_ERROR when it can make no progress; once every input byte is used up this
    // means the stream is cut short, and stopping here keeps the loop from spinning.
    const bool starved = rc == Z_BUF_ERROR && zs.avail_in == 0 && input.done();
    // Z_STREAM_END and any other error stop the loop, and rc keeps the last code for the check
    // below.
    return Drained{got, (rc == Z_OK || (rc == Z_BUF_ERROR && got)) && !starved};
  });
  // Runs on every path after a successful init, including after an overflow.
  inflateEnd(&zs);
  // Only a stream that reached its end marker counts as complete.
  return outcome(sink, rc == Z_STREAM_END, "deflate");
}

std::expected<void, std::string> bunzip(std::span<const std::uint8_t> in, Sink& sink) {
  bz_stream bs{};
  // Verbosity 0 and small 0: no diagnostics, and the normal rather than the low-memory algorithm.
  if (BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK) return std::unexpected("bzip2: init failed");
  Pieces input{in};
  int rc = BZ_OK;
  drain(sink, [&](char* out, std::size_t capacity) {
    if (bs.avail_in == 0 && !input.done()) {
      auto piece = input.next();
      bs.next_in = const_cast<char*>(reinterpret_cast<const char*>(piece.data()));
      bs.avail_in = static_cast<unsigned>(piece.size());
    }
    bs.next_out = out;
    bs.avail_out = static_cast<unsigned>(capacity);
    rc = BZ2_bzDecompress(&bs);
    const std::size_t got = capacity - bs.avail_out;
    // Stops on BZ_STREAM_END or any error, and also when a step yields nothing with all input
    // used, which means truncated data.
    return Drained{got, rc == BZ_OK && !(got == 0 && bs.avail_in == 0 && input.done())};
  });
  BZ2_bzDecompressEnd(&bs);
  return outcome(sink, rc == BZ_STREAM_END, "bzip2");
}

// Runs an initialised liblzma stream over the input.  With `size_known`, the
// stream may end without an end marker once the declared size is reached.
std::expected<void, std::string> run_lzma(lzma_stream& ls, std::span<const std::uint8_t> in, Sink& sink) {
  // liblzma's avail_in is a size_t, so the whole input is given at once and no Pieces are needed.
  ls.next_in = in.data();
  ls.avail_in = in.size();
  lzma_ret rc = LZMA_OK;
  drain(sink, [&](char* out, std::size_t capacity) {
    ls.next_out = reinterpret_cast<std::uint8_t*>(out);
    ls.avail_out = capacity;
    // LZMA_FINISH tells the decoder that no more input will follow.
    rc = lzma_code(&ls, LZMA_FINISH);
    const std::size_t got = capacity - ls.avail_out;
    // No output with all input used means the decoder is stuck short of the end.
    return Drained{got, rc == LZMA_OK && !(got == 0 && ls.avail_in == 0)};
  });
  // Frees the decoder whatever the result.
  lzma_end(&ls);
  return outcome(sink, rc == LZMA_STREAM_END, "lzma");
}

std::expected<void, std::string> unxz(std::span<const std::uint8_t> in, Sink& sink) {
  lzma_stream ls = LZMA_STREAM_INIT;
  // Memory limit of 256 MiB and no flags, so decoding stops at the end of the first .xz stream; a
  // stream needing more memory ends with an error and is reported as corrupt.
  if (lzma_stream_decoder(&ls, 256ull * 1024 * 1024, 0) != LZMA_OK) {
    return std::unexpected("xz: init failed");
  }
  return run_lzma(ls, in, sink);
}

// Zip's LZMA: version (2), properties size (2), properties, raw LZMA1 data.
std::expected<void, std::string> unlzma(std::span<const std::uint8_t> in, const Entry& e, Sink& sink) {
  // Needs at least the two 2-byte fields before the properties size can be read.
  if (in.size() < 4) return std::unexpected("lzma: truncated header");
  std::size_t props_len = u16(in.data() + 2);
  // LZMA1 properties are 5 bytes: one byte for lc/lp/pb, then the dictionary size.
  if (props_len != 5 || in.size() < 4 + props_len) return std::unexpected("lzma: bad header");
  // Rebuild the classic .lzma header: properties and the uncompressed size
  // (unknown when the entry says an end marker follows).
  std::vector<std::uint8_t> data(13 + in.size() - 9);
  // The 5 property bytes come first, at input offset 4.
  std::memcpy(data.data(), in.data() + 4, 5);
  // Bit 1 of the flags says the data ends with an end marker; the all-ones size marks the size as
  // unknown in the .lzma header.
  std::uint64_t size = (e.flags & 0x0002) ? UINT64_MAX : e.uncompressed_size;
  // The 8-byte size is written little-endian at offsets 5 to 12.
  for (int i = 0; i < 8; ++i) data[5 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  // Copies the payload after the 9 zip header bytes. For example, a 100-byte entry yields 13 + 91
  // = 104 bytes.
  std::memcpy(data.data() + 13, in.data() + 9, in.size() - 9);
  lzma_stream ls = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&ls, 256ull * 1024 * 1024) != LZMA_OK) {
    return std::unexpected("lzma: init failed");
  }
  return run_lzma(ls, data, sink);
}

std::expected<void, std::string> unzstd(std::span<const std::uint8_t> in, Sink& sink) {
  ZSTD_DStream* ds = ZSTD_createDStream();
  if (!ds) return std::unexpected("zstd: init failed");
  // A window log of 27 caps the window at 128 MiB; frames that need more fail to decode.
  ZSTD_DCtx_setParameter(ds, ZSTD_d_windowLogMax, 27);
  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  bool ok = true;
  drain(sink, [&](char* out, std::size_t capacity) {
    ZSTD_outBuffer ob{out, capacity, 0};
    const std::size_t rc = ZSTD_decompressStream(ds, &ob, &ib);
    if (ZSTD_isError(rc)) {
      ok = false;
      return Drained{0, false};
    }
    // A return of 0 means a frame was fully decoded and flushed; with input left over, the loop
    // goes on to the next frame.
    if (rc == 0 && ib.pos == ib.size) return Drained{ob.pos, false};  // frame(s) complete
    // Input that ends inside a frame is corrupt.
    if (ob.pos == 0 && ib.pos == ib.size) ok = false;
    return Drained{ob.pos, ok};
  });
  ZSTD_freeDStream(ds);
  // ok stays true when the sink stopped the loop, so outcome's overflow check decides that case.
  return outcome(sink, ok, "zstd");
}

// Reads the ZIP64 extended-information field of a central-directory entry.
void apply_zip64_extra(const std::uint8_t* p, std::size_t len, Entry& e, bool need_usize, bool need_csize,
                       bool need_offset) {
  // The extra field is a sequence of blocks, each a 2-byte id and a 2-byte length followed by that
  // many bytes.
  std::size_t i = 0;
  while (i + 4 <= len) {
    std::uint16_t id = u16(p + i);
    std::uint16_t n = u16(p + i + 2);
    // A block whose length runs past the field ends the scan, and the entry keeps its 32-bit
    // values.
    if (i + 4 + n > len) return;
    if (id == 0x0001) {
      const std::uint8_t* f = p + i + 4;
      std::size_t left = n;
      // The ZIP64 block holds 8-byte values only for the fields that were saturated, always in the
      // order uncompressed size, compressed size, local header offset. take leaves a field
      // unchanged when fewer than 8 bytes remain.
      auto take = [&](std::uint64_t& out) {
        if (left < 8) return;
        out = u64(f);
        f += 8;
        left -= 8;
      };
      if (need_usize) take(e.uncompressed_size);
      if (need_csize) take(e.compressed_size);
      if (need_offset) take(e.local_header_offset);
      // Only the first ZIP64 block is used.
      return;
    }
    i += 4 + n;
  }
}

bool method_supported(std::uint16_t m) {
  // This list must match the cases of read's switch; methods 93 and 20 both go to the Zstandard
  // decoder.
  return m == 0 || m == 8 || m == 12 || m == 14 || m == 95 || m == 93 || m == 20;
}

}  // namespace

std::expected<Archive, std::string> Archive::open(std::span<const std::uint8_t> data) {
  const std::size_t n = data.size();
  // 22 bytes is the fixed size of the end record, so nothing smaller can hold one.
  if (n < 22) return std::unexpected("not a zip archive");
  // The end record lies in the last 22 + 65535 bytes; take the last one found.
  std::size_t eocd = SIZE_MAX;
  std::size_t lowest = n > 22 + 65535 ? n - 22 - 65535 : 0;
  // i starts one past the last possible start and is decremented before use, so n - 22 is checked
  // first and lowest last. For example, with n = 100, lowest is 0 and offsets 78 down to 0 are
  // tried.
  for (std::size_t i = n - 22 + 1; i-- > lowest;) {
    if (u32(data.data() + i) == kEocdSig) {
      eocd = i;
      break;
    }
  }
  if (eocd == SIZE_MAX) return std::unexpected("not a zip archive: no end of central directory");
  const std::uint8_t* e = data.data() + eocd;
  // The end record holds the total entry count at offset 10, the directory size at 12 and its
  // offset at 16.
  std::uint64_t count = u16(e + 10);
  std::uint64_t cd_size = u32(e + 12);
  std::uint64_t cd_offset = u32(e + 16);
  std::uint64_t cd_end_pos = eocd;  // where the directory should end

  // The ZIP64 locator is 20 bytes and sits directly before the end record; its bytes 8 to 15 hold
  // the offset of the ZIP64 end record.
  if (eocd >= 20 && u32(data.data() + eocd - 20) == kZip64LocatorSig) {
    std::uint64_t z64 = u64(data.data() + eocd - 20 + 8);
    // 56 is the fixed size of the ZIP64 end record; testing z64 <= n - 56 keeps the reads at
    // offsets 32 to 55 inside the buffer without an overflowing sum.
    if (n >= 56 && z64 <= n - 56 && u32(data.data() + z64) == kZip64EocdSig) {
      const std::uint8_t* r = data.data() + z64;
      count = u64(r + 32);
      cd_size = u64(r + 40);
      cd_offset = u64(r + 48);
      // The directory then ends where the ZIP64 record begins.
      cd_end_pos = z64;
    } else {
      // A locator pointing at no valid record rejects the whole archive rather than falling back
      // to the 32-bit values.
      return std::unexpected("invalid zip64 end of central directory");
    }
  }
  if (cd_size > cd_end_pos) return std::unexpected("invalid central directory size");
  // Data prepended to the archive shifts every offset by the same amount.
  std::uint64_t cd_start = cd_end_pos - cd_size;
  if (cd_start < cd_offset) return std::unexpected("invalid central directory offset");
  // For example, a 100-byte stub in front of an archive whose directory is stored at offset 1000
  // puts the directory at 1100, so 100 is added to every local header offset.
  std::uint64_t shift = cd_start - cd_offset;

  Archive a;
  a.data_ = data;
  // Each central entry takes at least 46 bytes, so a forged count cannot make reserve allocate far
  // beyond what the directory can hold. For example, cd_size 460 allows at most 11 entries.
  if (count > cd_size / 46 + 1) return std::unexpected("invalid entry count");
  a.entries_.reserve(static_cast<std::size_t>(count));
  std::uint64_t pos = cd_start;
  for (std::uint64_t k = 0; k < count; ++k) {
    // Checks that the fixed 46-byte part lies inside the directory before it is read.
    if (pos + 46 > cd_end_pos || u32(data.data() + pos) != kCentralSig) {
      return std::unexpected("invalid central directory entry");
    }
    const std::uint8_t* c = data.data() + pos;
    Entry en;
    en.flags = u16(c + 8);
    en.method = u16(c + 10);
    en.crc32 = u32(c + 16);
    en.compressed_size = u32(c + 20);
    en.uncompressed_size = u32(c + 24);
    std::size_t name_len = u16(c + 28), extra_len = u16(c + 30), comment_len = u16(c + 32);
    en.local_header_offset = u32(c + 42);
    // The name, extra field and comment must also end inside the directory.
    if (pos + 46 + name_len + extra_len + comment_len > cd_end_pos) {
      return std::unexpected("invalid central directory entry");
    }
    en.name.assign(reinterpret_cast<const char*>(c + 46), name_len);
    // A 32-bit field saturated at 0xffffffff means its real value is in the ZIP64 extra block.
    apply_zip64_extra(c + 46 + name_len, extra_len, en, en.uncompressed_size == 0xffffffffu,
                      en.compressed_size == 0xffffffffu, en.local_header_offset == 0xffffffffu);
    // Guards the addition of the shift against wrap-around.
    if (en.local_header_offset > UINT64_MAX - shift) return std::unexpected("invalid entry offset");
    en.local_header_offset += shift;
    a.entries_.push_back(std::move(en));
    pos += 46 + name_len + extra_len + comment_len;
  }
  return a;
}

std::optional<std::size_t> Archive::find(std::string_view name) const {
  // Linear scan; when names repeat, later entries cannot be reached by name.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].name == name) return i;
  }
  return std::nullopt;
}

std::expected<std::span<const std::uint8_t>, std::string> Archive::open_entry(std::size_t i) const {
  if (i >= entries_.size()) return std::unexpected("no such entry");
  const Entry& e = entries_[i];
  const std::uint64_t n = data_.size();
  // The offset is checked by subtraction so the test cannot overflow; 30 bytes is the fixed local
  // header size.
  if (e.local_header_offset > n || n - e.local_header_offset < 30 ||
      u32(data_.data() + e.local_header_offset) != kLocalSig) {
    return std::unexpected("invalid local file header");
  }
  const std::uint8_t* l = data_.data() + e.local_header_offset;
  // The local header's name and extra lengths, at offsets 26 and 28, can differ from the central
  // directory's, so the data start is taken from the local header.
  std::uint64_t start = e.local_header_offset + 30 + u16(l + 26) + u16(l + 28);
  if (start > n || n - start < e.compressed_size) return std::unexpected("entry data out of range");
  // Checked only after the ranges, so a damaged entry reports its range error first.
  if (e.encrypted()) return std::unexpected("encrypted entry (no password)");
  if (!method_supported(e.method)) {
    return std::unexpected("unsupported compression method " + std::to_string(e.method));
  }
  // The length comes from the central directory; the local header's size fields are not read.
  return data_.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(e.compressed_size));
}

std::expected<std::string, std::string> Archive::read(std::size_t i, std::uint64_t cap) const {
  auto raw = open_entry(i);
  if (!raw) return std::unexpected(raw.error());
  const Entry& e = entries_[i];
  // Refuses by declared size before any decompression.
  if (e.uncompressed_size > cap) return std::unexpected("entry exceeds the size limit");
  // Never produce more than the directory declares.
  Sink sink{std::string(), std::min(cap, e.uncompressed_size)};
  std::expected<void, std::string> rc;
  switch (e.method) {
    case 0:
      // A stored entry is copied as is, so its stored and declared sizes must agree.
      if (raw->size() != e.uncompressed_size) return std::unexpected("stored entry size mismatch");
      sink.out.assign(reinterpret_cast<const char*>(raw->data()), raw->size());
      break;
    case 8:
      rc = inflate_raw(*raw, sink);
      break;
    case 12:
      rc = bunzip(*raw, sink);
      break;
    case 14:
      rc = unlzma(*raw, e, sink);
      break;
    case 95:
      rc = unxz(*raw, sink);
      break;
    case 93:
    case 20:
      rc = unzstd(*raw, sink);
      break;
    default:
      return std::unexpected("unsupported compression method " + std::to_string(e.method));
  }
  if (!rc) {
    // An overflow while the declared size is within cap means the data decodes to more than
    // declared, so it is reported as a mismatch rather than as too large.
    if (sink.overflow && e.uncompressed_size <= cap) return std::unexpected("entry size mismatch");
    return std::unexpected(rc.error());
  }
  // Catches output shorter than declared.
  if (sink.out.size() != e.uncompressed_size) return std::unexpected("entry size mismatch");
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib's crc32 takes a 32-bit length, so the output is checksummed in 1 GiB chunks.
  for (std::size_t off = 0; off < sink.out.size(); off += 1u << 30) {
    std::size_t len = std::min<std::size_t>(sink.out.size() - off, 1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(sink.out.data() + off), static_cast<uInt>(len));
  }
  if (static_cast<std::uint32_t>(crc) != e.crc32) return std::unexpected("CRC-32 mismatch");
  return std::move(sink.out);
}

std::expected<std::string, std::string> Archive::read(std::string_view name, std::uint64_t cap) const {
  auto i = find(name);
  if (!i) return std::unexpected("no entry named " + std::string(name));
  // Reads the first entry with that name.
  return read(*i, cap);
}

}  // namespace pruv::zip
