#pragma once
// Damage to a shared library that keeps its size, so that every header and
// segment still lies within the file: the kinds a bad disk, a bad copy or a
// bad download leave.  Header-only; for 64-bit ELF files.

#include <elf.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

namespace pruv::testing {

// The file offset and size of the first segment of type `type` whose flags
// include `flags`; (0, 0) when there is none.
inline std::pair<std::size_t, std::size_t> elf_segment(const std::string& elf, std::uint32_t type,
                                                       std::uint32_t flags = 0) {
  Elf64_Ehdr eh;
  if (elf.size() < sizeof eh) return {0, 0};
  std::memcpy(&eh, elf.data(), sizeof eh);
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    const std::size_t at = eh.e_phoff + static_cast<std::size_t>(i) * sizeof ph;
    if (at + sizeof ph > elf.size()) break;
    std::memcpy(&ph, elf.data() + at, sizeof ph);
    if (ph.p_type == type && (ph.p_flags & flags) == flags && ph.p_filesz > 0) return {ph.p_offset, ph.p_filesz};
  }
  return {0, 0};
}

// The executable segment.
inline std::pair<std::size_t, std::size_t> elf_code(const std::string& elf) { return elf_segment(elf, PT_LOAD, PF_X); }

// `count` zero bytes from `offset` (clipped to the file).
inline std::string zeroed(std::string bytes, std::size_t offset, std::size_t count) {
  offset = std::min(offset, bytes.size());
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), std::min(count, bytes.size() - offset), '\0');
  return bytes;
}

// `count` zero bytes inserted at `offset`, the same number cut from the end.
inline std::string shifted(std::string bytes, std::size_t offset, std::size_t count) {
  bytes.insert(std::min(offset, bytes.size()), count, '\0');
  bytes.resize(bytes.size() - count);
  return bytes;
}

}  // namespace pruv::testing
