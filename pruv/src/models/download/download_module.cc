// The download module: HTTP transfers and URL parsing through libcurl.
#include "models/download/download_module.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/lazy_load.h"

namespace {

// Runs one GET on a new easy handle that the unique_ptr frees on every return, and maps curl's
// result to a PruvHttpOutcome; `error` is written only when the transfer did not finish.
int get(const PruvHttpGet* r, int* connected, char* error, std::size_t error_size) {
  static std::once_flag global;
  // curl_global_init must run once per process before any handle is made, including when threads
  // call get at the same time; its result is not checked.
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  *connected = 0;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    std::snprintf(error, error_size, "could not start the HTTP client");
    return PRUV_HTTP_FAILED;
  }
  // curl keeps only this pointer, so the list must outlive curl_easy_perform; the unique_ptr frees
  // it after the handle's cleanup.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(curl_slist_append(nullptr, "Connection: close"),
                                                             curl_slist_free_all);
  // Cleared first, so that an empty buffer after a failure means curl left no detail and its
  // generic text is used instead.
  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = 0;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, r->url);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // A redirect ends this call as an ordinary response, and resolve_url turns its location into a
  // full URL.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Any scheme outside this list, such as plain http when only "https" is given, fails the
  // transfer.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, r->protocols);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // curl does not frame the body by the announced length: the caller reads
  // it (a malformed value then only means "unknown"), stops at it, and
  // treats an earlier end of the connection as a failed read.
  curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  // curl decodes a gzip body before on_body sees it.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_PROXY, r->proxy);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, r->connect_timeout_seconds);
  // With a limit of 1 byte per second over LOW_SPEED_TIME seconds, a stalled transfer ends with
  // CURLE_OPERATION_TIMEDOUT, the same code a connect timeout gives.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, r->stall_seconds);
  // Keeps curl from using signals for its timeouts, which a multithreaded process needs.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, r->on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, r->user);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, r->on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, r->user);
  const CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) return PRUV_HTTP_DONE;
  std::snprintf(error, error_size, "%s", errbuf[0] ? errbuf : curl_easy_strerror(rc));
  // curl reports this when on_header or on_body returned anything other than size * n.
  if (rc == CURLE_WRITE_ERROR) return PRUV_HTTP_STOPPED;
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    curl_off_t pretransfer = 0;
    // A non-zero pre-transfer time means the connection was made and the request was about to go
    // out, so the timeout was a stall rather than a failed connection.
    curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    *connected = pretransfer != 0;
    return PRUV_HTTP_TIMED_OUT;
  }
  return PRUV_HTTP_FAILED;
}

// Both sinks are called only when both the scheme and the host are read; the strings are freed
// when the sinks return, so a sink must copy them.
int url_parts(const char* url, PruvUrlSink scheme_sink, PruvUrlSink host_sink, void* ctx) {
  CURLU* u = curl_url();
  if (!u) return 0;
  int ok = 0;
  if (curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      scheme_sink(ctx, scheme);
      host_sink(ctx, host);
      ok = 1;
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return ok;
}

int resolve_url(const char* base, const char* location, PruvUrlSink out, void* ctx) {
  CURLU* u = curl_url();
  if (!u) return 0;
  int ok = 0;
  if (curl_url_set(u, CURLUPART_URL, base, 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location, 0) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
      out(ctx, full);
      ok = 1;
    }
    curl_free(full);
  }
  curl_url_cleanup(u);
  return ok;
}

// The version comes first, and the function pointers follow the order of PruvDownloadModule's
// fields.
const PruvDownloadModule kTable = {PRUV_DOWNLOAD_MODULE_VERSION, get, url_parts, resolve_url};

}  // namespace

PRUV_DEFINE_MODULE(download, kTable)
