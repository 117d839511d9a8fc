/*
 * Fetches model files and the ONNX Runtime library over HTTPS into the models directory. Each file
 * is written to a partial file, which is committed and renamed only once the body is complete and
 * large enough. The HTTP exchange itself goes through a download module loaded once on first use.
 * This code supplies the URL policy, the proxy choice from the environment, redirect following,
 * and header and body callbacks that share one Transfer record. The runtime arrives as a gzip
 * tarball; one entry is extracted with zlib, checked against the build's SHA-256 and renamed into
 * place. download_settings holds the process-wide settings every download reads.
 */
#include "models/download/download.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "models/download/download_module.h"
#include "platform/files.h"
#include "platform/lazy_load.h"
#include "platform/net.h"
#include "util/try.h"
#include "util/utf8.h"

namespace pruv {

namespace fs = std::filesystem;

// Both are build settings (CMake cache variables of the same names).
#ifndef PRUV_ORT_DOWNLOAD_URL
#define PRUV_ORT_DOWNLOAD_URL ""
#endif
#ifndef PRUV_ORT_LIBRARY_SHA256
#error "PRUV_ORT_LIBRARY_SHA256 must be set by the build"
#endif

std::string_view ort_download_url() { return PRUV_ORT_DOWNLOAD_URL; }
std::string_view ort_library_sha256() { return PRUV_ORT_LIBRARY_SHA256; }

// A function-local static, so every call returns the same object, and a change made through it
// applies to all later downloads.
DownloadSettings& download_settings() {
  static DownloadSettings settings;
  return settings;
}

// Replaces the last extension with .part, or appends .part when there is none. For example,
// "tokenizer" becomes "tokenizer.part" and libonnxruntime.so.1 becomes libonnxruntime.so.part.
fs::path partial_path(const fs::path& dest) {
  const std::string name = dest.filename().string();
  const std::size_t dot = name.rfind('.');
  const std::string part = (dot == std::string::npos) ? name + ".part" : name.substr(0, dot) + ".part";
  return dest.parent_path() / part;
}

namespace {

void notice(bool quiet, const std::string& text) {
  if (!quiet) (void)files::write_stderr(text);
}

std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);  // round half to even on exact ties
  return buf;
}

std::string default_getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

// Whether `host` is an IP address inside `entry` ("10.0.0.0/8", "::1/128" or
// a plain address).
bool ip_matches(const std::string& host, const std::string& entry) {
  std::string h = host;
  // Brackets around an IPv6 literal, as a URL host like "[::1]" carries them, are removed before
  // parsing.
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  std::string net = entry;
  int prefix = -1;
  if (auto slash = net.find('/'); slash != std::string::npos) {
    prefix = std::atoi(net.c_str() + slash + 1);
    net = net.substr(0, slash);
  }
  const auto a = platform::parse_ip_address(h);
  const auto b = platform::parse_ip_address(net);
  // Both must parse and be of the same family (4 or 16 bytes), so an IPv4 entry never matches an
  // IPv6 host.
  if (!a || !b || a->size != b->size) return false;
  const int len = static_cast<int>(a->size);
  if (prefix < 0 || prefix > len * 8) prefix = len * 8;
  for (int bit = 0; bit < prefix; ++bit) {
    const int byte = bit / 8, mask = 0x80 >> (bit % 8);
    if ((a->bytes[byte] & mask) != (b->bytes[byte] & mask)) return false;
  }
  return true;
}

bool no_proxy_matches(const std::string& no_proxy, std::string_view host_in) {
  const std::string host = utf8::ascii_lowercase(host_in);
  std::size_t start = 0;
  // The loop runs while start <= size, so an empty entry after a trailing comma is visited and
  // skipped: "a,b," gives "a", "b" and "".
  while (start <= no_proxy.size()) {
    std::size_t comma = no_proxy.find(',', start);
    if (comma == std::string::npos) comma = no_proxy.size();
    std::string entry = utf8::ascii_lowercase(trim_ascii(std::string_view(no_proxy).substr(start, comma - start)));
    start = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (ip_matches(host, entry)) return true;
    // The leading dot is dropped, so ".example.com" and "example.com" both match the domain itself
    // and any subdomain. The dot test below keeps "badexample.com" from matching "example.com".
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (host == entry) return true;
    if (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
        host[host.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

// ---- One HTTP exchange --------------------------------------------------------------

using Client = std::expected<const PruvDownloadModule*, std::string>;

// Loaded on the first call only. A load failure is kept as its error text and returned to every
// later caller.
const Client& client() {
  static const Client module = platform::module_table<PruvDownloadModule>("download", PRUV_DOWNLOAD_MODULE_VERSION);
  return module;
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> url_parts(const PruvDownloadModule& http, const std::string& url) {
  UrlParts parts;
  // The lambdas capture nothing, so they convert to the module's C callbacks; ctx carries the
  // UrlParts being filled. Scheme and host are lowercased for the comparisons in allowed_url.
  auto scheme = [](void* ctx, const char* text) { static_cast<UrlParts*>(ctx)->scheme = utf8::ascii_lowercase(text); };
  auto host = [](void* ctx, const char* text) { static_cast<UrlParts*>(ctx)->host = utf8::ascii_lowercase(text); };
  if (!http.url_parts(url.c_str(), scheme, host, &parts)) return std::nullopt;
  return parts;
}

std::optional<std::string> resolve_url(const PruvDownloadModule& http, const std::string& base,
                                       const std::string& location) {
  std::string full;
  auto keep = [](void* ctx, const char* text) { *static_cast<std::string*>(ctx) = text; };
  if (!http.resolve_url(base.c_str(), location.c_str(), keep, &full)) return std::nullopt;
  return full;
}

// Checks that a URL may be fetched; returns its parts.
std::expected<UrlParts, std::string> allowed_url(const PruvDownloadModule& http, const std::string& url) {
  auto parts = url_parts(http, url);
  if (!parts) return std::unexpected("invalid URL: " + url);
  if (parts->scheme == "https") return *parts;
  if (parts->scheme == "http" && download_settings().allow_loopback_http && parts->host == "127.0.0.1") return *parts;
  return std::unexpected("refusing to fetch " + url + ": only https is allowed");
}

// Parses a content-length value: visible ASCII or tabs only, an unsigned
// 64-bit decimal with an optional leading "+".
std::optional<std::uint64_t> parse_content_length(std::string_view v) {
  // The character test runs over the whole value first, so a control byte anywhere refuses it,
  // even one after the digits.
  for (char c : v) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 0x20 && u < 0x7F))) return std::nullopt;
  }
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Overflow test before multiplying. With n = 1844674407370955161 and d = 6, (UINT64_MAX - 6) /
    // 10 = 1844674407370955160 < n, so "18446744073709551616" is refused, while d = 5 still fits.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// State of one transfer: headers of the current response and the body sink.
struct Transfer {
  long status = 0;
  std::optional<std::string> location;
  std::optional<std::string> content_length;
  bool gzip = false;
  // Body sink (only for a final response below 300 or a 3xx without Location).
  const fs::path* part = nullptr;
  std::optional<files::OutputFile> sink;
  // Set once creation fails, so later body callbacks stop at once instead of trying again.
  bool open_failed = false;
  std::string error;  // file-system error that aborted the transfer
  std::vector<char> buf;
  // fill counts bytes in buf not yet written; written counts bytes already passed to the file.
  std::size_t fill = 0;
  std::uint64_t written = 0;
  // Expected body length from Content-Length. It is set only for an uncompressed body, when the
  // sink opens.
  std::optional<std::uint64_t> total;
  bool progress = false;
  // Percentage last printed; a new line is printed only once the percentage has grown by at least
  // ten points.
  std::uint64_t last_pct = 0;
  bool quiet = false;
  bool headers_done = false;
  bool complete = false;  // the announced length has been received
  // 1xx, 2xx and 3xx-without-Location responses carry the body to keep; a 3xx with Location is
  // followed instead. Status 400 and above also passes this test, so callers check status >= 400
  // separately.
  bool is_body_response() const { return status < 300 || (status < 400 && !location); }
};

// Writes the buffered bytes, then reports progress. For example, with total 50'000'000 and written
// 5'000'000, pct = 10 >= 0 + 10 prints "10% (5.0 / 50.0 MB)". A total of zero divides by one.
bool flush_chunk(Transfer& t) {
  if (t.fill == 0) return true;
  if (auto w = t.sink->write(std::string_view(t.buf.data(), t.fill)); !w) {
    t.error = files::os_error_text(w.error());
    return false;
  }
  t.written += t.fill;
  t.fill = 0;
  if (t.progress) {
    const std::uint64_t denom = *t.total == 0 ? 1 : *t.total;
    // The product is taken in 128 bits, so written * 100 cannot overflow for any 64-bit length.
    const std::uint64_t pct = static_cast<std::uint64_t>((static_cast<unsigned __int128>(t.written) * 100) / denom);
    if (pct >= t.last_pct + 10) {
      notice(t.quiet, "  " + std::to_string(pct) + "% (" + one_decimal(static_cast<double>(t.written) / 1e6) + " / " +
                          one_decimal(static_cast<double>(*t.total) / 1e6) + " MB)\n");
      t.last_pct = pct;
    }
  }
  return true;
}

bool open_sink(Transfer& t) {
  // The partial file opens on the first kept body byte or after the exchange, so redirect and
  // error bodies never create it. Total is taken from the final response's headers, which are
  // known by then.
  if (t.sink) return true;
  if (t.open_failed) return false;
  auto file = files::OutputFile::create(*t.part, 0644);
  if (!file) {
    t.open_failed = true;
    t.error = files::os_error_text(file.error());
    return false;
  }
  t.sink = std::move(*file);
  if (!t.gzip && t.content_length) t.total = parse_content_length(*t.content_length);
  t.progress = t.total.has_value() && !t.quiet;
  // From here on, on_body copies into this 64 KiB buffer and flushes it whenever it is full.
  t.buf.resize(65536);
  return true;
}

// Called once per header line of every response, redirects and interim ones included. Returning
// len tells the module the line was consumed.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // A new response (an interim 1xx one is replaced by the final one).
    t.status = 0;
    const std::size_t sp = line.find(' ');
    // The status is the three characters after the first space: "HTTP/1.1 200 OK" gives 200; atol
    // gives 0 when they are not digits.
    if (sp != std::string_view::npos) t.status = std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    t.location.reset();
    t.content_length.reset();
    t.gzip = false;
    return len;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  const std::string name = utf8::ascii_lowercase(line.substr(0, colon));
  std::string value(line.substr(colon + 1));
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
  // Optional white space around the value is not part of it.
  std::size_t b = 0;
  while (b < value.size() && (value[b] == ' ' || value[b] == '\t')) ++b;
  std::size_t e = value.size();
  while (e > b && (value[e - 1] == ' ' || value[e - 1] == '\t')) --e;
  value = value.substr(b, e - b);
  // Only the first Content-Length of a response is kept. Any Content-Encoding that contains "gzip"
  // marks the body as compressed, and its length is then not held to Content-Length.
  if (name == "location")
    t.location = value;
  else if (name == "content-length" && !t.content_length)
    t.content_length = value;
  else if (name == "content-encoding" && utf8::ascii_lowercase(value).find("gzip") != std::string::npos)
    t.gzip = true;
  return len;
}

// Returning 0 instead of len makes the module abort the transfer; file errors and the end of an
// announced body are signalled this way.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (!t.is_body_response() || t.status >= 400) return len;  // redirect or error body: discarded
  if (!open_sink(t)) return 0;
  // An announced length ends the body: later bytes are not part of it.
  std::size_t usable = len;
  const bool bounded = t.total.has_value() && !t.gzip;
  if (bounded) {
    const std::uint64_t have = t.written + t.fill;
    // With total 1000, 900 bytes already taken and a 300-byte chunk: usable = min(300, 100) = 100,
    // and the remaining 200 are dropped.
    usable = have >= *t.total ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(len, *t.total - have));
  }
  std::size_t off = 0;
  while (off < usable) {
    // Fills the buffer piece by piece and flushes each time it is full, so a callback larger than
    // 64 KiB becomes several writes.
    const std::size_t take = std::min(usable - off, t.buf.size() - t.fill);
    std::memcpy(t.buf.data() + t.fill, data + off, take);
    t.fill += take;
    off += take;
    if (t.fill == t.buf.size() && !flush_chunk(t)) return 0;
  }
  if (bounded && t.written + t.fill >= *t.total) {
    t.complete = true;  // stop here; the server may keep the connection open
    return 0;           // ends the transfer; reported as a write error and taken as success
  }
  return len;
}

}  // namespace

// An upper-case variable wins over its lower-case form, and an empty value counts as unset. A
// scheme other than http or https goes straight to ALL_PROXY. Even after a proxy is chosen, a
// matching NO_PROXY entry cancels it, giving the empty string (no proxy).
std::string proxy_for(std::string_view scheme, std::string_view host, std::string (*getenv_fn)(const char*)) {
  auto env = getenv_fn ? getenv_fn : default_getenv;
  auto pick = [&](const char* upper, const char* lower) {
    std::string v = env(upper);
    if (v.empty()) v = env(lower);
    return v;
  };
  std::string proxy;
  if (scheme == "https")
    proxy = pick("HTTPS_PROXY", "https_proxy");
  else if (scheme == "http")
    proxy = pick("HTTP_PROXY", "http_proxy");
  if (proxy.empty()) proxy = pick("ALL_PROXY", "all_proxy");
  if (proxy.empty()) return {};
  const std::string no_proxy = pick("NO_PROXY", "no_proxy");
  if (!no_proxy.empty() && no_proxy_matches(no_proxy, host)) return {};
  return proxy;
}

DownloadResult download_available() {
  const Client& http = client();
  if (!http) return std::unexpected("download unavailable: " + http.error());
  return {};
}

// Follows redirects, checking each URL against the scheme policy and choosing a proxy for each
// host. The same Transfer, with any partial file already open, serves every hop.
DownloadResult download_file(std::string_view url_in, const fs::path& dest, std::uint64_t min_size, bool quiet) {
  PRUV_TRY_VOID(download_available());
  const Client& http = client();
  const DownloadSettings& settings = download_settings();
  const fs::path part = partial_path(dest);

  Transfer t;
  t.part = &part;
  t.quiet = quiet;
  std::string url(url_in);

  auto close_sink = [&]() { t.sink.reset(); };

  for (int redirects = 0;; ++redirects) {
    auto parts = allowed_url(**http, url);
    if (!parts) return std::unexpected(parts.error());
    const std::string proxy = proxy_for(parts->scheme, parts->host);
    PruvHttpGet request{url.c_str(),
                        settings.allow_loopback_http ? "http,https" : "https",
                        proxy.c_str(),
                        settings.connect_timeout_seconds,
                        settings.stall_seconds,
                        on_header,
                        on_body,
                        &t};
    // Headers from the previous hop must not carry over; a stale Location would send this hop back
    // into redirect handling.
    t.status = 0;
    t.location.reset();
    t.content_length.reset();
    t.gzip = false;

    char errbuf[256] = {};
    int connected = 0;
    int rc = (*http)->get(&request, &connected, errbuf, sizeof errbuf);
    // A body that reached its announced length stops the transfer.
    if (rc == PRUV_HTTP_STOPPED && t.complete && t.error.empty()) rc = PRUV_HTTP_DONE;
    // Bytes still in the buffer after a normal end are written now; a failed write closes the file
    // before the error is returned.
    if (rc == PRUV_HTTP_DONE && t.is_body_response() && t.fill > 0 && !flush_chunk(t)) {
      close_sink();
      return std::unexpected(t.error);
    }
    if (rc != PRUV_HTTP_DONE) {
      close_sink();
      if (!t.error.empty()) return std::unexpected(t.error);
      if (rc == PRUV_HTTP_TIMED_OUT) {
        // Nothing before the request went out: the server or proxy never
        // completed the connection; afterwards: the transfer stalled.
        if (!connected)
          return std::unexpected("no connection within " + std::to_string(settings.connect_timeout_seconds) +
                                 " s (connect time-out; the server or proxy does not answer)");
        return std::unexpected("no data for " + std::to_string(settings.stall_seconds) +
                               " s (the transfer stalled; the server does not answer)");
      }
      return std::unexpected("error sending request for url (" + url + "): " + errbuf);
    }
    if (t.status >= 400) {
      close_sink();
      return std::unexpected("http status: " + std::to_string(t.status));
    }
    if (t.status >= 300 && t.location) {
      // redirects counts hops already followed, so ten redirects are followed and the eleventh is
      // refused.
      if (redirects >= 10) return std::unexpected(std::string("too many redirects"));
      auto next = resolve_url(**http, url, *t.location);
      if (!next) return std::unexpected("invalid redirect location: " + *t.location);
      url = *next;
      continue;
    }
    break;
  }

  // The body is complete: an empty body still creates the partial file.
  // It reaches the disk before it is renamed to its final name.
  if (!open_sink(t)) return std::unexpected(t.error);
  auto committed = t.sink->commit();
  close_sink();
  if (!committed) return std::unexpected(files::os_error_text(committed.error()));
  // A body cut short of its Content-Length is refused. The committed partial file stays where it
  // is.
  if (t.total && !t.gzip && t.written < *t.total)
    return std::unexpected("connection closed after " + std::to_string(t.written) + " of " + std::to_string(*t.total) +
                           " bytes");
  // A body below min_size is deleted, so its partial file does not remain.
  if (t.written < min_size) {
    std::error_code ec;
    fs::remove(part, ec);
    return std::unexpected("file too small (" + std::to_string(t.written) + " bytes, expected \u2265 " +
                           std::to_string(min_size) + ")");
  }
  std::error_code ec;
  // On POSIX, the rename replaces any existing file at dest.
  fs::rename(part, dest, ec);
  if (ec) return std::unexpected(files::os_error_text(ec));
  notice(quiet, "  done (" + one_decimal(static_cast<double>(t.written) / 1e6) + " MB)\n");
  return {};
}

DownloadResult download_spec(const fs::path& dir, const ModelSpec& spec, bool quiet) {
  // Files with an empty url are never fetched, and files already present are skipped, so a rerun
  // fetches only what is missing or too small.
  const auto wanted = [&](const ModelFile& f) { return !f.url.empty() && !file_present(dir, f); };
  if (std::ranges::none_of(spec.files, wanted)) return {};
  // Nothing is announced or made before a download can start.
  PRUV_TRY_VOID(download_available());
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("create " + dir.string() + ": " + files::os_error_text(ec));
  for (const ModelFile& f : spec.files) {
    if (!wanted(f)) continue;
    notice(quiet, "downloading " + std::string(f.name) + " \u2026\n");
    auto r = download_file(f.url, dir / f.name, f.min_size, quiet);
    if (!r) return std::unexpected("download " + std::string(f.url) + ": " + r.error());
  }
  return {};
}

namespace {

// ---- Reading the runtime out of the npm tarball (gzip-compressed tar) -------------

std::uint64_t tar_number(const unsigned char* p, std::size_t n) {
  // The field is base-256 when the top bit of the first byte is set; the value then comes from the
  // remaining 7 bits and the following bytes. Otherwise it is octal ASCII: NULs and spaces are
  // passed over before the digits and end the number after them. For example, "0001750" followed
  // by a NUL gives 1000.
  if (p[0] & 0x80) {  // base-256
    std::uint64_t v = p[0] & 0x7F;
    for (std::size_t k = 1; k < n; ++k) v = (v << 8) | p[k];
    return v;
  }
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (p[k] >= '0' && p[k] <= '7')
      v = v * 8 + (p[k] - '0');
    else if (p[k] == 0 || p[k] == ' ') {
      if (v) break;
    }
  }
  return v;
}

// Stops at the first NUL or after n bytes, since a full tar name field has no terminating NUL.
std::string tar_string(const unsigned char* p, std::size_t n) {
  std::size_t len = 0;
  while (len < n && p[len]) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// Owns the gzFile handle and closes it on every return path of the caller.
struct GzFile {
  gzFile f = nullptr;
  ~GzFile() {
    if (f) gzclose(f);
  }
  // Reads exactly n bytes; false at end or on error.
  bool read(void* out, std::size_t n, std::string& err) {
    char* p = static_cast<char*>(out);
    while (n > 0) {
      // Reads at most 1 MiB per call, so the count fits gzread's unsigned length and its int
      // result.
      const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(n, 1u << 20));
      const int r = gzread(f, p, chunk);
      if (r <= 0) {
        int code = 0;
        const char* msg = gzerror(f, &code);
        err =
            (r < 0 || code != Z_OK) ? std::string(msg ? msg : "read error") : std::string("unexpected end of archive");
        return false;
      }
      p += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }
};

// Largest entry that will be extracted: 1 GiB.
constexpr std::uint64_t kMaxEntrySize = 1ULL << 30;

// Copies the entry named `entry` out of the tarball into `out_path`.
// Returns false with `missing` set when there is no such entry.
DownloadResult extract_tar_entry(const fs::path& tarball, std::string_view entry, const fs::path& out_path) {
  // Walks 512-byte headers in order. Each header is followed by its data, padded to 512 bytes, so
  // a size of 1000 occupies 1024. The first regular entry whose full name equals entry is copied
  // out, and an all-zero header ends the walk.
  GzFile gz;
  gz.f = gzopen(tarball.c_str(), "rb");
  // gzopen need not set errno, so EIO stands in for a zero errno.
  if (!gz.f) return std::unexpected("open " + tarball.string() + ": " + files::os_error_text(errno ? errno : EIO));
  gzbuffer(gz.f, 1 << 16);
  std::string err;
  std::optional<std::string> long_name;
  unsigned char hdr[512];
  std::vector<char> buf(65536);
  for (;;) {
    if (!gz.read(hdr, sizeof hdr, err)) return std::unexpected("read archive: " + err);
    bool zero = true;
    for (unsigned char c : hdr) zero = zero && c == 0;
    if (zero) break;
    const std::uint64_t size = tar_number(hdr + 124, 12);
    const char type = static_cast<char>(hdr[156]);
    std::string name = tar_string(hdr, 100);
    // ustar archives keep names longer than 100 bytes as prefix + "/" + name.
    if (std::memcmp(hdr + 257, "ustar", 5) == 0) {
      const std::string prefix = tar_string(hdr + 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    // A name from a preceding GNU 'L' or pax 'x' record overrides both header fields, and applies
    // to this one entry only.
    if (long_name) {
      name = *long_name;
      long_name.reset();
    }
    const std::uint64_t padded = (size + 511) / 512 * 512;
    if (type == 'x' || type == 'L') {
      // Long-name or pax data over 1 MiB is refused before any memory is allocated for it.
      if (size > (1 << 20)) return std::unexpected(std::string("read archive: oversized header"));
      std::string data(static_cast<std::size_t>(padded), '\0');
      if (!gz.read(data.data(), data.size(), err)) return std::unexpected("read archive: " + err);
      data.resize(static_cast<std::size_t>(size));
      if (type == 'L') {
        long_name = data.substr(0, data.find('\0'));
      } else {
        // Records "<len> key=value\n".
        std::size_t pos = 0;
        while (pos < data.size()) {
          const std::size_t sp = data.find(' ', pos);
          if (sp == std::string::npos) break;
          // Each record starts with its own total length in decimal. "25 path=package/lib/x.so\n"
          // is 25 bytes, and its text runs from after the space up to, but not including, the
          // newline.
          const std::size_t rec_len = static_cast<std::size_t>(std::strtoull(data.c_str() + pos, nullptr, 10));
          if (rec_len == 0 || pos + rec_len > data.size()) break;
          const std::string rec = data.substr(sp + 1, pos + rec_len - sp - 2);
          if (rec.starts_with("path=")) long_name = rec.substr(5);
          pos += rec_len;
        }
      }
      continue;
    }
    // Types '0', NUL (old tar) and '7' are regular files. Directories, links and other types are
    // skipped like entries with another name.
    if ((type == '0' || type == '\0' || type == '7') && name == entry) {
      if (size > kMaxEntrySize) return std::unexpected(std::string("archive entry too large"));
      auto out = files::OutputFile::create(out_path, 0755);
      if (!out) return std::unexpected(files::os_error_text(out.error()));
      // Only size bytes are read, not the padding, since the function returns right after.
      std::uint64_t left = size;
      while (left > 0) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
        if (!gz.read(buf.data(), take, err)) return std::unexpected("read archive: " + err);
        if (auto w = out->write(std::string_view(buf.data(), take)); !w)
          return std::unexpected(files::os_error_text(w.error()));
        left -= take;
      }
      if (auto c = out->commit(); !c) return std::unexpected(files::os_error_text(c.error()));
      return {};
    }
    // Skip this entry's data.
    std::uint64_t left = padded;
    while (left > 0) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
      if (!gz.read(buf.data(), take, err)) return std::unexpected("read archive: " + err);
      left -= take;
    }
  }
  return std::unexpected("the package does not contain " + std::string(entry));
}

std::uint64_t file_size_or_zero(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

}  // namespace

// Does nothing when a runtime already counts, in dir or beside the executable. Otherwise it
// downloads the tarball, extracts ORT_TARBALL_ENTRY to a partial file and deletes the tarball. It
// then hashes the partial file and renames it to libonnxruntime.so.1 only when the digest matches;
// a failed extraction or checksum removes the partial file.
DownloadResult ensure_runtime(const fs::path& dir, bool quiet) {
  if (runtime_present(dir)) return {};
  const DownloadSettings& settings = download_settings();
  if (settings.runtime_url.empty())
    return std::unexpected("ONNX Runtime " + std::string(ONNXRUNTIME_VERSION) +
                           " is missing and this build has no address to download it from: set ORT_DYLIB_PATH "
                           "to a " +
                           std::string(ORT_LIBRARY_ALT_NAME) + " (1.24 or newer), put this build's one (SHA-256 " +
                           settings.runtime_sha256 + ") beside the pruv executable or in " + dir.string() +
                           ", or build with -DPRUV_ORT_DOWNLOAD_URL=<the onnxruntime-node " +
                           std::string(ONNXRUNTIME_VERSION) + " tarball address> (scripts/setup finds it)");
  // Nothing is announced or made before a download can start.
  PRUV_TRY_VOID(download_available());
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("create " + dir.string() + ": " + files::os_error_text(ec));
  notice(quiet, "downloading onnxruntime " + std::string(ONNXRUNTIME_VERSION) + " \u2026\n");

  const fs::path tarball = dir / ("onnxruntime-node-" + std::string(ONNXRUNTIME_VERSION) + ".tgz");
  if (auto r = download_file(settings.runtime_url, tarball, ORT_TARBALL_MIN_SIZE, quiet); !r)
    return std::unexpected("download " + settings.runtime_url + ": " + r.error());

  const fs::path library = dir / ORT_LIBRARY_ALT_NAME;
  const fs::path part = partial_path(library);
  auto extracted = extract_tar_entry(tarball, ORT_TARBALL_ENTRY, part);
  if (!extracted) {
    fs::remove(part, ec);
    return std::unexpected("open onnxruntime package: " + extracted.error());
  }
  // The tarball is removed before the checksum, so after a mismatch the next attempt downloads it
  // again.
  fs::remove(tarball, ec);
  auto digest = sha256_file(part);
  if (!digest) {
    fs::remove(part, ec);
    return std::unexpected(digest.error());
  }
  // Compared as text, so runtime_sha256 must be written exactly as sha256_file formats its digest.
  if (*digest != settings.runtime_sha256) {
    fs::remove(part, ec);
    return std::unexpected("checksum mismatch for " + std::string(ORT_LIBRARY_ALT_NAME) + ": expected " +
                           settings.runtime_sha256 + ", got " + *digest + " (the file was deleted)");
  }
  fs::rename(part, library, ec);
  if (ec) return std::unexpected(files::os_error_text(ec));
  // Uses the same size floor as runtime_present, so success here means later presence tests find
  // the library in dir.
  if (file_size_or_zero(runtime_library_in(dir)) > RUNTIME_SIZE_FLOOR) {
    notice(quiet, "  onnxruntime ready.\n");
    return {};
  }
  return std::unexpected("onnxruntime download did not produce " + std::string(ORT_LIBRARY_NAME));
}

DownloadResult download_default_models(const fs::path& dir, bool quiet) {
  // The runtime comes first. The models then follow in DEFAULT_MODELS order, stopping at the first
  // failure; files fetched before it stay on disk.
  if (auto r = ensure_runtime(dir, quiet); !r) return r;
  for (const ModelSpec* spec : DEFAULT_MODELS)
    if (auto r = download_spec(dir, *spec, quiet); !r) return r;
  return {};
}

DownloadResult download_enrichment_models(const fs::path& dir, bool quiet) {
  if (auto r = ensure_runtime(dir, quiet); !r) return r;
  return download_spec(dir, FLORENCE_2_BASE, quiet);
}

// Fails on every call on this platform, whatever the settings; download_gpu_models returns the
// same error.
DownloadResult gpu_download_available() {
  return std::unexpected(std::string("the DirectML GPU runtime is not available on Linux; run --enrich without --gpu"));
}

DownloadResult download_gpu_models(const fs::path&, bool) { return gpu_download_available(); }

}  // namespace pruv
