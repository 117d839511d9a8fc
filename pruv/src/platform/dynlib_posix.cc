#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "platform/dynlib.h"

namespace pruv::dynlib {

namespace {

// Reads exactly `size` bytes at `offset`; false on a short read or an error.
bool read_at(int fd, void* out, std::size_t size, std::uint64_t offset) {
  auto* p = static_cast<char*>(out);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// The end of `count` entries of `entry` bytes from `offset`, or nothing when
// it overflows.
std::optional<std::uint64_t> table_end(std::uint64_t offset, std::uint64_t count, std::uint64_t entry) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (entry != 0 && count > kMax / entry) return std::nullopt;
  const std::uint64_t bytes = count * entry;
  if (offset > kMax - bytes) return std::nullopt;
  return offset + bytes;
}

std::string truncated(const char* what, std::optional<std::uint64_t> end, std::uint64_t size) {
  return std::string("file is truncated: ") + what + " reach" + (end ? " byte " + std::to_string(*end) : " beyond") +
         ", the file has " + std::to_string(size) + " bytes";
}

// The loader maps a library's segments straight from its file: a segment
// that reaches past the end of a file cut short (an interrupted copy, a full
// disk) is mapped beyond it, and the first touch of such a page kills the
// process (SIGBUS) instead of failing the load.  This checks that the
// header, the program and section header tables and every segment lie within
// the file.  A file that is not an ELF object of this machine's class and
// byte order is left to the loader, which refuses it before mapping anything.
std::optional<std::string> damaged_elf(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;  // the loader says why
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);

  unsigned char ident[EI_NIDENT];
  if (size < EI_NIDENT || !read_at(fd, ident, EI_NIDENT, 0)) return std::nullopt;
  constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  constexpr unsigned char kData = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_CLASS] != kClass || ident[EI_DATA] != kData) {
    return std::nullopt;
  }

  ElfW(Ehdr) eh;
  if (size < sizeof eh) return truncated("the ELF header would", sizeof eh, size);
  if (!read_at(fd, &eh, sizeof eh, 0)) return "cannot read the ELF header";
  if (eh.e_phentsize != sizeof(ElfW(Phdr))) {
    return "file is damaged: program header entries of " + std::to_string(eh.e_phentsize) + " bytes";
  }
  const auto ph_end = table_end(eh.e_phoff, eh.e_phnum, eh.e_phentsize);
  if (!ph_end || *ph_end > size) return truncated("the program headers", ph_end, size);
  if (eh.e_shoff != 0) {
    const auto sh_end = table_end(eh.e_shoff, eh.e_shnum == 0 ? 1 : eh.e_shnum, eh.e_shentsize);
    if (!sh_end || *sh_end > size) return truncated("the section headers", sh_end, size);
  }

  std::vector<ElfW(Phdr)> ph(eh.e_phnum);
  if (!ph.empty() && !read_at(fd, ph.data(), ph.size() * sizeof(ElfW(Phdr)), eh.e_phoff)) {
    return "cannot read the program headers";
  }
  for (const ElfW(Phdr) & seg : ph) {
    if (seg.p_type == PT_NULL || seg.p_filesz == 0) continue;
    const auto end = table_end(seg.p_offset, 1, seg.p_filesz);
    if (!end || *end > size) return truncated(seg.p_type == PT_LOAD ? "its loadable segments" : "its segments", end, size);
  }
  return std::nullopt;
}

}  // namespace

std::expected<void*, std::string> open(const std::filesystem::path& path) {
  // A bare file name would make the loader search its library path; a file
  // in the current folder is meant.
  std::filesystem::path p = path;
  if (p.is_relative() && !p.has_parent_path()) p = std::filesystem::path(".") / p;
  if (auto why = damaged_elf(p)) return std::unexpected(std::move(*why));
  dlerror();
  void* handle = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return std::unexpected(std::string(why ? why : "unknown error"));
  }
  return handle;
}

void* symbol(void* library, const char* name) {
  if (!library) return nullptr;
  return dlsym(library, name);
}

void close(void* library) {
  if (library) dlclose(library);
}

}  // namespace pruv::dynlib
