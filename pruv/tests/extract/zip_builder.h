#pragma once
// Builds zip archives in memory for tests: any of the supported methods,
// flags, and deliberate damage.

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pruv::testzip {

struct Item {
  std::string name = {};
  std::string content = {};
  std::uint16_t method = 8;
  std::uint16_t flags = 0;
  bool damage_local_header = false;
  std::optional<std::uint32_t> declared_size = std::nullopt;  // lie about the uncompressed size
  bool corrupt_data = false;                                  // flip bytes in the middle of the data
};

inline std::string compress(const std::string& in, std::uint16_t method) {
  std::string out;
  switch (method) {
    case 0:
    case 9:  // stored bytes under an unsupported method number
      return in;
    case 8: {
      z_stream zs{};
      deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
      out.resize(deflateBound(&zs, in.size()));
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      zs.avail_in = static_cast<uInt>(in.size());
      zs.next_out = reinterpret_cast<Bytef*>(out.data());
      zs.avail_out = static_cast<uInt>(out.size());
      deflate(&zs, Z_FINISH);
      out.resize(zs.total_out);
      deflateEnd(&zs);
      return out;
    }
    case 12: {
      unsigned int len = static_cast<unsigned>(in.size() + in.size() / 100 + 600);
      out.resize(len);
      BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(in.data()), static_cast<unsigned>(in.size()), 9, 0,
                               0);
      out.resize(len);
      return out;
    }
    case 14: {
      // .lzma stream with an end marker; zip keeps its 5 property bytes.
      lzma_stream ls = LZMA_STREAM_INIT;
      lzma_options_lzma opt;
      lzma_lzma_preset(&opt, 6);
      if (lzma_alone_encoder(&ls, &opt) != LZMA_OK) return {};
      std::string alone(in.size() + 1024, '\0');
      ls.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
      ls.avail_in = in.size();
      ls.next_out = reinterpret_cast<std::uint8_t*>(alone.data());
      ls.avail_out = alone.size();
      if (lzma_code(&ls, LZMA_FINISH) != LZMA_STREAM_END) return {};
      alone.resize(ls.total_out);
      lzma_end(&ls);
      out = std::string("\x09\x14\x05\x00", 4) + alone.substr(0, 5) + alone.substr(13);
      return out;
    }
    case 95: {
      out.resize(lzma_stream_buffer_bound(in.size()));
      std::size_t pos = 0;
      lzma_easy_buffer_encode(6, LZMA_CHECK_CRC32, nullptr, reinterpret_cast<const std::uint8_t*>(in.data()), in.size(),
                              reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
      out.resize(pos);
      return out;
    }
    case 93: {
      out.resize(ZSTD_compressBound(in.size()));
      out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
      return out;
    }
  }
  return in;
}

inline void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

inline std::vector<std::uint8_t> build(const std::vector<Item>& items) {
  std::string out, central;
  for (const Item& it : items) {
    std::string data = compress(it.content, it.method);
    if (it.corrupt_data && data.size() > 4) {
      for (std::size_t i = data.size() / 2; i < data.size() / 2 + 4; ++i) data[i] ^= 0x5a;
    }
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(it.content.data()), static_cast<uInt>(it.content.size())));
    std::uint32_t usize = it.declared_size ? *it.declared_size : static_cast<std::uint32_t>(it.content.size());
    std::uint16_t flags = it.flags | (it.method == 14 ? 0x0002 : 0);
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    // The fields the local header and the central directory entry share:
    // version needed, flags, method, time, date, CRC, sizes, name and extra
    // field lengths.
    auto put_shared = [&](std::string& s) {
      put16(s, 20);
      put16(s, flags);
      put16(s, it.method);
      put16(s, 0);
      put16(s, 0);
      put32(s, crc);
      put32(s, static_cast<std::uint32_t>(data.size()));
      put32(s, usize);
      put16(s, static_cast<std::uint32_t>(it.name.size()));
      put16(s, 0);
    };
    out += it.damage_local_header ? std::string("XX\x03\x04", 4) : std::string("PK\x03\x04", 4);
    put_shared(out);
    out += it.name;
    out += data;
    central += std::string("PK\x01\x02", 4);
    put16(central, 20);  // version made by
    put_shared(central);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += it.name;
  }
  std::uint32_t cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  out += std::string("PK\x05\x06", 4);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(items.size()));
  put16(out, static_cast<std::uint32_t>(items.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

}  // namespace pruv::testzip
