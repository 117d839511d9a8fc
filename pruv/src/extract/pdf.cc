// PDF text through the PDF module (poppler, opened on first use), run in a
// forked child under memory, CPU and wall-clock limits so that a crash or a
// hang in the library costs one document's text and nothing else.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "extract/extract.h"
#include "extract/pdf_module.h"
#include "platform/lazy_load.h"

namespace pruv {

namespace {

std::atomic<testing::PdfChildHook> g_child_hook{nullptr};

const std::expected<const PruvPdfModule*, std::string>& pdf_module() {
  static const auto module = platform::module_table<PruvPdfModule>("pdf", PRUV_PDF_MODULE_VERSION);
  return module;
}

void append_text(void* ctx, const char* data, std::size_t size) { static_cast<std::string*>(ctx)->append(data, size); }

// The whole text of the document, or nothing when the library refuses it.
std::optional<std::string> extract_in_process(const PruvPdfModule& pdf, std::span<const std::uint8_t> bytes) {
  std::string text;
  if (!pdf.document_text(bytes.data(), bytes.size(), append_text, &text)) return std::nullopt;
  return text;
}

bool write_all(int fd, const char* p, std::size_t n) {
  while (n) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Virtual size of this process in bytes (0 when unknown).
std::uint64_t current_address_space() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long pages = 0;
  int got = std::fscanf(f, "%llu", &pages);
  std::fclose(f);
  if (got != 1) return 0;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

[[noreturn]] void run_child(int fd, const PruvPdfModule& pdf, std::span<const std::uint8_t> bytes,
                            const PdfLimits& limits, std::uint64_t base_as) {
  rlimit core{0, 0};
  setrlimit(RLIMIT_CORE, &core);
  if (base_as) {
    rlimit as{base_as + limits.extra_address_space, base_as + limits.extra_address_space};
    setrlimit(RLIMIT_AS, &as);
  }
  rlimit cpu{limits.cpu_seconds, limits.cpu_seconds + 1};
  setrlimit(RLIMIT_CPU, &cpu);
  if (auto hook = g_child_hook.load()) hook();
  std::optional<std::string> text;
  try {
    if (auto raw = extract_in_process(pdf, bytes)) text = normalize_extracted_text(*raw);
  } catch (...) {
    _exit(3);
  }
  // One status byte, the text's length as eight little-endian bytes, then
  // the text: a child that dies while writing leaves a short message.
  char header[9] = {text ? '1' : '0'};
  std::uint64_t len = text ? text->size() : 0;
  for (int i = 0; i < 8; ++i) header[1 + i] = static_cast<char>(len >> (8 * i));
  if (!write_all(fd, header, sizeof header)) _exit(4);
  if (text && !write_all(fd, text->data(), text->size())) _exit(4);
  _exit(0);
}

}  // namespace

namespace testing {
void set_pdf_child_hook(PdfChildHook hook) { g_child_hook.store(hook); }
}  // namespace testing

std::optional<std::string> pdf_unavailable() {
  const auto& pdf = pdf_module();
  if (pdf) return std::nullopt;
  return "PDF text unavailable: " + pdf.error();
}

std::optional<std::string> pdf_text(std::span<const std::uint8_t> bytes, const PdfLimits& limits) {
  // The library is opened here, once per process, so that every child
  // inherits it.
  const auto& pdf = pdf_module();
  if (!pdf) return std::nullopt;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  std::uint64_t base_as = current_address_space();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    close(fds[0]);
    run_child(fds[1], **pdf, bytes, limits, base_as);
  }
  close(fds[1]);

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limits.wall_milliseconds);
  std::string received;
  bool complete = false, abandoned = false;
  char buf[65536];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      abandoned = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (rc < 0) {
      if (errno == EINTR) continue;
      abandoned = true;
      break;
    }
    if (rc == 0) continue;  // the deadline check above ends the wait
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      abandoned = true;
      break;
    }
    if (n == 0) {
      complete = true;
      break;
    }
    if (received.size() + static_cast<std::size_t>(n) > limits.max_output_bytes + 9) {
      abandoned = true;
      break;
    }
    received.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (abandoned) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!complete || abandoned) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  if (received.size() < 9 || received[0] != '1') return std::nullopt;
  std::uint64_t len = 0;
  for (int i = 0; i < 8; ++i) {
    len |= static_cast<std::uint64_t>(static_cast<unsigned char>(received[1 + i])) << (8 * i);
  }
  if (received.size() - 9 != len) return std::nullopt;
  return received.substr(9);
}

}  // namespace pruv
