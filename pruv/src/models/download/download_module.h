#pragma once
// The table of the download module (libpruv_download.so, over libcurl),
// opened on first use: see platform/lazy_load.h.

#include <cstddef>
#include <cstdint>

extern "C" {

// Receives header lines or body bytes as curl's write callbacks do: returns
// size * n to go on, anything else to stop the transfer.
typedef std::size_t (*PruvHttpDataFn)(char* data, std::size_t size, std::size_t n, void* user);
// Receives one text (a URL or one of its parts).
typedef void (*PruvUrlSink)(void* ctx, const char* text);

struct PruvHttpGet {
  const char* url;
  const char* protocols;  // "https" or "http,https"
  const char* proxy;      // "" for none
  long connect_timeout_seconds;
  long stall_seconds;  // below one byte per second for this long ends the transfer
  PruvHttpDataFn on_header;
  PruvHttpDataFn on_body;
  void* user;
};

enum PruvHttpOutcome {
  PRUV_HTTP_DONE = 0,
  PRUV_HTTP_STOPPED = 1,    // a callback stopped the transfer
  PRUV_HTTP_TIMED_OUT = 2,  // `connected` tells whether the request went out
  PRUV_HTTP_FAILED = 3,     // the client's reason is in `error`
};

struct PruvDownloadModule {
  std::uint32_t version;
  // One HTTP/1.1 GET with "Connection: close", gzip accepted, redirects not
  // followed.  Unless done, `error` (of `error_size` bytes) gets the client's reason.
  int (*get)(const PruvHttpGet* request, int* connected, char* error, std::size_t error_size);
  // The scheme and host of a URL; 0 when it does not parse.
  int (*url_parts)(const char* url, PruvUrlSink scheme, PruvUrlSink host, void* ctx);
  // `location` resolved against `base`; 0 when either does not parse.
  int (*resolve_url)(const char* base, const char* location, PruvUrlSink out, void* ctx);
};

}  // extern "C"

inline constexpr std::uint32_t PRUV_DOWNLOAD_MODULE_VERSION = 1;
