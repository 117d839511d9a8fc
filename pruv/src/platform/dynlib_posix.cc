#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/check_note.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "util/blake3.h"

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

bool is_native_elf(const unsigned char* ident) {
  constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  constexpr unsigned char kData = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  return std::memcmp(ident, ELFMAG, SELFMAG) == 0 && ident[EI_CLASS] == kClass && ident[EI_DATA] == kData;
}

// The loader maps a library's segments straight from its file: a segment
// that reaches past the end of a file cut short (an interrupted copy, a full
// disk) is mapped beyond it, and the first touch of such a page kills the
// process (SIGBUS) instead of failing the load.  This checks that the
// header, the program header table and every segment lie within the `size`
// bytes that read_at(out, count, offset) reads.  The section header table is
// left alone: the loader never reads it (nor does mapped_digest), so where it
// points changes nothing of the load.  A file that is not an ELF object of
// this machine's class and byte order is left to the loader, which refuses
// it before mapping anything.
template <class ReadAt>
std::optional<std::string> damaged_elf(std::uint64_t size, ReadAt&& read_at) {
  unsigned char ident[EI_NIDENT];
  if (size < EI_NIDENT || !read_at(ident, EI_NIDENT, 0)) return std::nullopt;
  if (!is_native_elf(ident)) return std::nullopt;

  ElfW(Ehdr) eh;
  if (size < sizeof eh) return truncated("the ELF header would", sizeof eh, size);
  if (!read_at(&eh, sizeof eh, 0)) return "cannot read the ELF header";
  if (eh.e_phentsize != sizeof(ElfW(Phdr))) {
    return "file is damaged: program header entries of " + std::to_string(eh.e_phentsize) + " bytes";
  }
  const auto ph_end = table_end(eh.e_phoff, eh.e_phnum, eh.e_phentsize);
  if (!ph_end || *ph_end > size) return truncated("the program headers", ph_end, size);

  std::vector<ElfW(Phdr)> ph(eh.e_phnum);
  if (!ph.empty() && !read_at(ph.data(), ph.size() * sizeof(ElfW(Phdr)), eh.e_phoff)) {
    return "cannot read the program headers";
  }
  for (const ElfW(Phdr) & seg : ph) {
    if (seg.p_type == PT_NULL || seg.p_filesz == 0) continue;
    const auto end = table_end(seg.p_offset, 1, seg.p_filesz);
    if (!end || *end > size)
      return truncated(seg.p_type == PT_LOAD ? "its loadable segments" : "its segments", end, size);
  }
  return std::nullopt;
}

std::optional<std::string> damaged_elf(std::string_view bytes) {
  return damaged_elf(bytes.size(), [bytes](void* out, std::size_t count, std::uint64_t offset) {
    if (offset > bytes.size() || count > bytes.size() - offset) return false;
    std::memcpy(out, bytes.data() + offset, count);
    return true;
  });
}

// The loader's reason without the name it was given: "<name>: <reason>".
std::string loader_reason(const std::string& name) {
  const char* why = dlerror();
  std::string reason = why ? why : "unknown error";
  if (reason.starts_with(name + ": ")) reason.erase(0, name.size() + 2);
  return reason;
}

}  // namespace

std::expected<void*, std::string> open(const std::filesystem::path& path) {
  // A bare file name would make the loader search its library path; a file
  // in the current folder is meant.
  std::filesystem::path p = path;
  if (p.is_relative() && !p.has_parent_path()) p = std::filesystem::path(".") / p;
  // The loader's own open would wait for ever on a FIFO.  A file that cannot
  // be opened at all is left to the loader, which says why.
  if (auto file = files::open_regular(p)) {
    const int fd = file->fd.get();
    auto why = damaged_elf(file->size, [fd](void* out, std::size_t count, std::uint64_t offset) {
      return read_at(fd, out, count, offset);
    });
    if (why) return std::unexpected(std::move(*why));
  } else if (file.error().kind == files::ReadError::Kind::NotRegular) {
    return std::unexpected(file.error().text);
  }
  dlerror();
  void* handle = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return std::unexpected(std::string(why ? why : "unknown error"));
  }
  return handle;
}

std::expected<Digest, std::string> mapped_digest(std::string_view library) {
  ElfW(Ehdr) eh;
  if (library.size() < sizeof eh || !is_native_elf(reinterpret_cast<const unsigned char*>(library.data()))) {
    return std::unexpected("not a library of this machine's word size and byte order");
  }
  std::memcpy(&eh, library.data(), sizeof eh);
  if (eh.e_phentsize != sizeof(ElfW(Phdr))) return std::unexpected("program header entries of another size");
  const auto ph_end = table_end(eh.e_phoff, eh.e_phnum, eh.e_phentsize);
  if (!ph_end || *ph_end > library.size()) return std::unexpected("the program headers reach beyond the file");

  // The header as hashed: stripping rewrites the section table and moves it.
  ElfW(Ehdr) masked = eh;
  masked.e_shoff = 0;
  masked.e_shentsize = 0;
  masked.e_shnum = 0;
  masked.e_shstrndx = 0;
  const std::string_view header(reinterpret_cast<const char*>(&masked), sizeof masked);
  // Feeds bytes [offset, offset + count) of the file, the header as masked.
  blake3::Hasher h;
  const auto feed = [&](std::uint64_t offset, std::uint64_t count) {
    if (offset < header.size()) {
      const std::uint64_t n = std::min<std::uint64_t>(count, header.size() - offset);
      h.update(header.substr(offset, n));
      offset += n;
      count -= n;
    }
    h.update(library.substr(offset, count));
  };
  feed(0, sizeof eh);
  feed(eh.e_phoff, *ph_end - eh.e_phoff);
  for (std::size_t i = 0; i < eh.e_phnum; ++i) {
    ElfW(Phdr) seg;
    std::memcpy(&seg, library.data() + eh.e_phoff + i * sizeof seg, sizeof seg);
    if (seg.p_type != PT_LOAD) continue;
    const auto end = table_end(seg.p_offset, 1, seg.p_filesz);
    if (!end || *end > library.size()) return std::unexpected("a loadable segment reaches beyond the file");
    feed(seg.p_offset, seg.p_filesz);
  }
  return h.finalize();
}

namespace {

// A read-only view of a memory file's first `size` bytes, unmapped with it.
class MappedCopy {
 public:
  MappedCopy(int fd, std::size_t size) {
    if (size == 0) return;
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (at != MAP_FAILED) view_ = {static_cast<const char*>(at), size};
  }
  MappedCopy(const MappedCopy&) = delete;
  MappedCopy& operator=(const MappedCopy&) = delete;
  ~MappedCopy() {
    if (!view_.empty()) ::munmap(const_cast<char*>(view_.data()), view_.size());
  }
  bool failed(std::size_t size) const { return view_.size() != size; }
  std::string_view view() const { return view_; }

 private:
  std::string_view view_;
};

std::string too_large(std::uint64_t cap) { return files::too_large(cap).text; }

// Copies the file open at `from` into the memory file `to` within the
// system, through no buffer of ours; the number of bytes copied, or an
// error text.
std::expected<std::size_t, std::string> copy_into(int from, int to, std::uint64_t cap) {
  std::uint64_t total = 0;
  for (;;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(cap - total, std::uint64_t{1} << 30) + 1);
    const ssize_t n = ::sendfile(to, from, nullptr, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(files::os_error_text(errno));
    if (n == 0) return static_cast<std::size_t>(total);
    total += static_cast<std::uint64_t>(n);
    if (total > cap) return std::unexpected(too_large(cap));
  }
}

// Reads the file open at `fd` to its end, each piece given to `read`,
// through a buffer no larger than the file (left unfilled: only the pages a
// read fills are touched); the number of bytes read, or an error text.
std::expected<std::uint64_t, std::string> read_through(int fd, std::uint64_t size, std::uint64_t cap,
                                                       const std::function<void(std::string_view)>& read) {
  constexpr std::uint64_t kPiece = std::uint64_t{1} << 20;
  // A byte more than the file held when opened shows that it grew.
  const auto room = static_cast<std::size_t>(std::min(size + 1, kPiece));
  const auto buf = std::make_unique_for_overwrite<char[]>(room);
  std::uint64_t total = 0;
  for (;;) {
    auto n = files::read_some(fd, {buf.get(), room});
    if (!n) return std::unexpected(files::os_error_text(n.error()));
    if (*n == 0) return total;
    total += *n;
    if (total > cap) return std::unexpected(too_large(cap));
    if (read) read({buf.get(), *n});
  }
}

// Opens the loader's name of `fd`.  The descriptor stays open: the loader
// tells libraries apart by the name they were opened by, so no later library
// may get the same name.
std::expected<void*, std::string> open_descriptor(files::FileDescriptor fd) {
  const std::string name = "/proc/self/fd/" + std::to_string(fd.get());
  dlerror();
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(loader_reason(name));
  fd.release();
  return handle;
}

// The reason to refuse a library's whole content, or nothing.
using Judge = std::function<std::optional<std::string>(std::string_view content)>;

// Opens the library file at `path` to be checked.
std::expected<files::RegularFile, std::string> open_library_file(const std::filesystem::path& path) {
  auto file = files::open_regular(path);
  if (!file) {
    const files::ReadError& e = file.error();
    return std::unexpected(e.kind == files::ReadError::Kind::System ? "cannot open shared object file: " + e.text
                                                                    : e.text);
  }
  return std::move(*file);
}

// Loads a copy in memory of the library open in `file`, whose content
// `judge` passed.
std::expected<void*, std::string> open_copy(files::RegularFile file, const std::filesystem::path& path,
                                            std::uint64_t cap, const Judge& judge) {
  if (file.size > cap) return std::unexpected(too_large(cap));
  const auto judged = [&judge](std::string_view content) -> std::optional<std::string> {
    if (auto why = damaged_elf(content)) return why;
    return judge(content);
  };
  files::FileDescriptor image(::memfd_create(path.filename().c_str(), MFD_CLOEXEC));
  if (image.get() >= 0) {
    auto size = copy_into(file.fd.get(), image.get(), cap);
    if (!size) return std::unexpected(std::move(size.error()));
    {
      const MappedCopy copy(image.get(), *size);
      if (copy.failed(*size)) return std::unexpected(files::os_error_text(errno));
      if (auto why = judged(copy.view())) return std::unexpected(std::move(*why));
    }
    return open_descriptor(std::move(image));
  }
  // Where the system has no memory files: the file that was read (which a
  // change in place could still reach).
  auto bytes = files::read_fd_bytes(file.fd.get(), file.size, cap);
  if (!bytes) return std::unexpected(std::move(bytes.error().text));
  if (auto why = judged(bytes->view())) return std::unexpected(std::move(*why));
  return open_descriptor(std::move(file.fd));
}

// Loads the library open in `file` itself, of `identity` when opened: read
// and checked first when `read`.
std::expected<void*, std::string> open_in_place(files::RegularFile file, const files::Identity& identity, bool read,
                                                std::uint64_t cap, const Check& check) {
  const int fd = file.fd.get();
  if (read) {
    auto size = read_through(fd, identity.size, cap, check.read);
    if (!size) return std::unexpected(std::move(size.error()));
    if (*size != identity.size) return std::unexpected("the file changed while it was loaded");
    auto why = damaged_elf(
        *size, [fd](void* out, std::size_t count, std::uint64_t offset) { return read_at(fd, out, count, offset); });
    if (!why && check.verdict) why = check.verdict();
    if (why) return std::unexpected(std::move(*why));
  }
  auto handle = open_descriptor(std::move(file.fd));
  if (!handle) return handle;
  // What was read and checked, or noted, is what the loader mapped only
  // while the file is as it was: a change since its opening moved its times.
  if (const auto now = files::identity_of(fd); !now || *now != identity) {
    dlclose(*handle);
    return std::unexpected("the file changed while it was loaded");
  }
  return handle;
}

}  // namespace

std::expected<Checked, std::string> open_checked(const std::filesystem::path& path, std::uint64_t cap,
                                                 const Check& check) {
  const std::int64_t opened_ns = check_note::now_ns();
  auto file = open_library_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto identity = files::identity_of(file->fd.get());
  if (!identity) return std::unexpected(std::move(identity.error().text));
  if (identity->size > cap) return std::unexpected(too_large(cap));
  Checked out;
  out.identity = *identity;
  out.settled = check.settle && check_note::settled(*identity, opened_ns, *check.settle);
  out.read = !(out.settled && check.passed_before && check.passed_before(*identity));
  auto handle = out.settled ? open_in_place(std::move(*file), *identity, out.read, cap, check)
                            : open_copy(std::move(*file), path, cap, [&check](std::string_view content) {
                                if (check.read) check.read(content);
                                return check.verdict ? check.verdict() : std::nullopt;
                              });
  if (!handle) return std::unexpected(std::move(handle.error()));
  out.handle = *handle;
  return out;
}

std::expected<void*, std::string> open_verified(const std::filesystem::path& path, const Digest& digest,
                                                std::uint64_t cap) {
  auto file = open_library_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return open_copy(std::move(*file), path, cap, [&digest](std::string_view content) -> std::optional<std::string> {
    if (auto d = mapped_digest(content); d && *d == digest) return std::nullopt;
    return std::string(NOT_OF_THIS_BUILD);
  });
}

void* symbol(void* library, const char* name) {
  if (!library) return nullptr;
  return dlsym(library, name);
}

void close(void* library) {
  if (library) dlclose(library);
}

}  // namespace pruv::dynlib
