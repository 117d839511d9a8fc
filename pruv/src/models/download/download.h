#pragma once
// Downloads of the models and of the inference runtime into the models
// directory: one streamed HTTPS GET per file into a partial file, a size
// floor, then a rename to the final name.  Notices and progress go to
// standard error unless `quiet`.
//
// On this platform the CPU runtime comes from the onnxruntime-node package:
// its tarball is fetched from the address the build was configured with
// (PRUV_ORT_DOWNLOAD_URL; scripts/setup asks npm for it), the Linux x64
// library is extracted into the models directory as "libonnxruntime.so.1"
// and checked against the SHA-256 digest the build was configured with; the
// tarball is deleted afterwards.  A build without an address has no runtime
// download.  There is no DirectML build here, so the GPU download reports
// that it is unavailable.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "models/catalog.h"

namespace pruv {

// The build settings: the onnxruntime-node tarball's address (empty when the
// build has none) and the SHA-256 (lowercase hex) of the library inside it.
std::string_view ort_download_url();
std::string_view ort_library_sha256();

// Path of the runtime library inside the package tarball.
inline constexpr std::string_view ORT_TARBALL_ENTRY = "package/bin/napi-v6/linux/x64/libonnxruntime.so.1";
// The tarball is never smaller than this.
inline constexpr std::uint64_t ORT_TARBALL_MIN_SIZE = 5'000'000;

using DownloadResult = std::expected<void, std::string>;

// Process-wide download settings.  The defaults allow HTTPS only; tests may
// allow plain HTTP to 127.0.0.1 and point the runtime download elsewhere.
struct DownloadSettings {
  // Also allow "http://127.0.0.1[:port]/..." (never any other plain-HTTP host).
  bool allow_loopback_http = false;
  // The onnxruntime-node tarball; empty: no runtime download.
  std::string runtime_url = std::string(ort_download_url());
  // Expected SHA-256 (lowercase hex) of the extracted runtime library.
  std::string runtime_sha256 = std::string(ort_library_sha256());
  // Seconds to wait for a connection (name lookup, TCP, TLS and a proxy's
  // tunnel included); a transfer slower than one byte per second for
  // `stall_seconds` is abandoned.  Together they end a download from a
  // server or proxy that accepts and never answers, while a slow but live
  // transfer goes on.  Tests shorten them.
  long connect_timeout_seconds = 30;
  long stall_seconds = 120;
};
DownloadSettings& download_settings();

// The file a download is written to before it is renamed: the last extension
// of the file name replaced by "part" ("a.onnx_data" -> "a.part", "x" -> "x.part").
std::filesystem::path partial_path(const std::filesystem::path& dest);

// One GET of `url` into `dest` (through its partial file).  Fails with
// "http status: N", "too many redirects", "no connection within N s (...)",
// "no data for N s (...)", the client's or the file system's text, or
// "file too small (N bytes, expected ≥ M)".
DownloadResult download_file(std::string_view url, const std::filesystem::path& dest, std::uint64_t min_size,
                             bool quiet);

// The record's files that are not present; "download {url}: {error}" on
// failure.  Neither this nor ensure_runtime announces or makes anything
// before download_available holds, and then only when something is missing.
DownloadResult download_spec(const std::filesystem::path& dir, const ModelSpec& spec, bool quiet);
// The CPU runtime unless one is present (in `dir` or beside the executable).
DownloadResult ensure_runtime(const std::filesystem::path& dir, bool quiet);
// ensure_runtime, then every record of DEFAULT_MODELS.
DownloadResult download_default_models(const std::filesystem::path& dir, bool quiet);
// ensure_runtime, then florence-2-base.
DownloadResult download_enrichment_models(const std::filesystem::path& dir, bool quiet);
// Whether downloads can work at all: the download module opens.  Fails with
// "download unavailable: cannot load libpruv_download.so: ..." (the error
// every download would give); checked before a download is announced.
DownloadResult download_available();
// Whether download_gpu_models can work on this platform; checked before
// anything else is fetched for the GPU.  Unavailable here.
DownloadResult gpu_download_available();
// The DirectML runtime and the fp16 vision encoder: unavailable here.
DownloadResult download_gpu_models(const std::filesystem::path& dir, bool quiet);

// Proxy for a request, chosen from ALL_PROXY, HTTPS_PROXY / HTTP_PROXY and
// NO_PROXY (upper case first, then lower case): the scheme's own variable
// wins over ALL_PROXY; NO_PROXY lists hosts, domain suffixes, IP addresses
// or CIDR ranges, or "*" for all.  Empty when no proxy applies.
std::string proxy_for(std::string_view scheme, std::string_view host, std::string (*getenv_fn)(const char*) = nullptr);

// A SHA-256 over pieces given in order (through nettle).
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();
  void update(std::string_view piece);
  // Lowercase hex digest of everything given; once.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Lowercase hex SHA-256 of a file's content, or an error text.
std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);
std::string sha256_hex(std::string_view bytes);

}  // namespace pruv
