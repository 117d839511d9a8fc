/*
 * Exercises the download module end to end against one loopback HTTP server shared by the suite,
 * whose request paths choose the body size, the Content-Length form, redirects, status codes,
 * gzip, proxy replies and silence. Each DownloadTest case gets a fresh temporary folder and a
 * saved copy of the global download settings, which it may change and which TearDown restores. The
 * fetch helper captures standard error, so the exact progress and done lines are compared as text.
 * Plain tests cover the pure helpers: partial-file naming, proxy choice from environment values,
 * and SHA-256. Runtime tests build gzip tarballs with python3 into the server's static folder and
 * fetch them from there.
 */
#include "models/download/download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "util/utf8.h"

namespace pruv {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

// The bytes the test server sends for a body of n bytes.
std::string body_bytes(std::size_t n) {
  // Byte i is (i*7+3) mod 251, e.g. 3, 10, 17 for i = 0, 1, 2, so a dropped, repeated or shifted
  // byte makes the file comparison fail.
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 251);
  return s;
}

using Server = pruv::test_support::LoopbackServer;

// The server and its static folder are static members, created once per suite; dir_ and saved_ are
// per test.
class DownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp rewrites the XXXXXX in place, which is why the template is a writable array and not
    // a literal.
    char tmpl[] = "/tmp/pruv_dl_static_XXXXXX";
    static_dir_ = mkdtemp(tmpl);
    // Files written into static_dir_ later are fetched through the server's /static/ paths.
    server_ = new Server(static_dir_);
  }
  static void TearDownTestSuite() {
    // The server is deleted before the folder it serves is removed.
    delete server_;
    server_ = nullptr;
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing during teardown.
    fs::remove_all(static_dir_, ec);
  }
  void SetUp() override {
    // Stops each test before any fetch if the shared server has no port.
    ASSERT_GT(server_->port(), 0);
    char tmpl[] = "/tmp/pruv_dl_XXXXXX";
    dir_ = mkdtemp(tmpl);
    // Taken before any change, because tests alter loopback permission, time-outs and the runtime
    // address.
    saved_ = download_settings();
    download_settings().allow_loopback_http = true;
    // Proxy variables from the calling shell, or set by an earlier test such as
    // ProxyFromEnvironment, would otherwise route requests through a proxy; TearDown does not
    // unset them, so this loop isolates every test.
    for (const char* v :
         {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"})
      unsetenv(v);
  }
  void TearDown() override {
    download_settings() = saved_;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs a download and returns (result, standard error).
  std::pair<DownloadResult, std::string> fetch(const std::string& path, const fs::path& dest, std::uint64_t min,
                                               bool quiet = false) {
    ::testing::internal::CaptureStderr();
    // min is the size floor the downloaded file must reach.
    auto r = download_file(server_->url(path), dest, min, quiet);
    return {r, ::testing::internal::GetCapturedStderr()};
  }

  // inline static members need no definition outside the class.
  static inline fs::path static_dir_;
  static inline Server* server_ = nullptr;
  fs::path dir_;
  DownloadSettings saved_;
};

// Only the last extension becomes .part: model_quantized.onnx_data gives model_quantized.part and
// libonnxruntime.so.1 loses only .1; a name without an extension gets .part appended.
TEST(DownloadNames, PartialPathReplacesLastExtension) {
  EXPECT_EQ(partial_path("/m/mobileclip2-s2.vision.onnx"), fs::path("/m/mobileclip2-s2.vision.part"));
  EXPECT_EQ(partial_path("/m/model_quantized.onnx_data"), fs::path("/m/model_quantized.part"));
  EXPECT_EQ(partial_path("/m/dml/ort-dml.nupkg"), fs::path("/m/dml/ort-dml.part"));
  EXPECT_EQ(partial_path("/m/noext"), fs::path("/m/noext.part"));
  EXPECT_EQ(partial_path("/m/libonnxruntime.so.1"), fs::path("/m/libonnxruntime.so.part"));
}

TEST_F(DownloadTest, ProgressAndDoneLinesWithKnownLength) {
  const fs::path dest = dir_ / "model.onnx";
  auto [r, err] = fetch("/file?size=250000", dest, 1000);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(dest), body_bytes(250000));
  // No model.part remains, so the partial file was renamed onto the destination.
  EXPECT_FALSE(fs::exists(dir_ / "model.part"));
  // The expected text pins every progress line, its percentage and its one-decimal MB figure, then
  // the done line.
  EXPECT_EQ(err,
            "  26% (0.1 / 0.2 MB)\n"
            "  52% (0.1 / 0.2 MB)\n"
            "  78% (0.2 / 0.2 MB)\n"
            "  100% (0.2 / 0.2 MB)\n"
            "  done (0.2 MB)\n");
}

TEST_F(DownloadTest, ContentLengthForms) {
  struct Case {
    const char* mode;
    bool progress;
  } cases[] = {{"exact", true}, {"plus", true}, {"none", false}, {"minus", false}, {"letter", false}, {"empty", false}};
  for (const auto& c : cases) {
    const fs::path dest = dir_ / (std::string(c.mode) + ".bin");
    auto [r, err] = fetch("/file?size=12345&cl=" + std::string(c.mode), dest, 1);
    ASSERT_TRUE(r) << c.mode << ": " << r.error();
    EXPECT_EQ(read_file(dest), body_bytes(12345)) << c.mode;
    if (c.progress)
      EXPECT_EQ(err, "  100% (0.0 / 0.0 MB)\n  done (0.0 MB)\n") << c.mode;
    else
      EXPECT_EQ(err, "  done (0.0 MB)\n") << c.mode;
  }
}

TEST_F(DownloadTest, QuietPrintsNothing) {
  auto [r, err] = fetch("/file?size=200000", dir_ / "q.bin", 1, /*quiet=*/true);
  ASSERT_TRUE(r);
  // quiet suppresses even the done line.
  EXPECT_EQ(err, "");
}

// The floor is inclusive: 5000 bytes against a floor of 5000 passes, 4999 fails, and neither the
// destination nor the .part remains.
TEST_F(DownloadTest, SizeFloor) {
  auto [ok, e1] = fetch("/file?size=5000", dir_ / "exact.onnx", 5000);
  EXPECT_TRUE(ok);
  EXPECT_EQ(read_file(dir_ / "exact.onnx").size(), 5000u);

  auto [bad, e2] = fetch("/file?size=4999", dir_ / "short.onnx", 5000);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "file too small (4999 bytes, expected \u2265 5000)");
  EXPECT_FALSE(fs::exists(dir_ / "short.onnx"));
  EXPECT_FALSE(fs::exists(dir_ / "short.part"));
}

TEST_F(DownloadTest, PartialFileIsTruncatedAndRenamed) {
  // The stale .part holds 300000 bytes against a 1000-byte body; an exact match afterwards shows
  // it is overwritten, not resumed, and that the rename replaces the old destination.
  write_file(dir_ / "mobileclip2-s2.vision.part", std::string(300000, 'x'));
  write_file(dir_ / "mobileclip2-s2.vision.onnx", "old");
  auto [r, err] = fetch("/file?size=1000", dir_ / "mobileclip2-s2.vision.onnx", 10);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(dir_ / "mobileclip2-s2.vision.onnx"), body_bytes(1000));
  EXPECT_FALSE(fs::exists(dir_ / "mobileclip2-s2.vision.part"));
}

TEST_F(DownloadTest, BodyShorterThanAnnouncedKeepsPartialAndDestination) {
  write_file(dir_ / "m.onnx", "previous");
  auto [r, err] = fetch("/file?size=3000&cl=short", dir_ / "m.onnx", 10);
  ASSERT_FALSE(r);
  // The server announces 3100 bytes and sends 3000; on this failure the earlier destination is
  // untouched and the received bytes stay in m.part.
  EXPECT_EQ(r.error(), "connection closed after 3000 of 3100 bytes");
  EXPECT_EQ(read_file(dir_ / "m.onnx"), "previous");
  EXPECT_EQ(read_file(dir_ / "m.part"), body_bytes(3000));
}

TEST_F(DownloadTest, AnnouncedLengthEndsTheBody) {
  // Bytes after the announced length are not part of the body.
  auto [r, err] = fetch("/file?size=3000&cl=long", dir_ / "l.bin", 10);
  ASSERT_TRUE(r) << r.error();
  // Only 2900 of the 3000 sent bytes are kept, so the announced length ends the body.
  EXPECT_EQ(read_file(dir_ / "l.bin"), body_bytes(2900));
  // A server that keeps the connection open after the body does not stall us.
  const auto start = std::chrono::steady_clock::now();
  auto [k, e2] = fetch("/keepalive?size=1000", dir_ / "k.bin", 10);
  ASSERT_TRUE(k) << k.error();
  EXPECT_EQ(read_file(dir_ / "k.bin"), body_bytes(1000));
  // The four-second bound shows the download ends once the announced bytes arrive instead of
  // waiting for the server to close.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(DownloadTest, RedirectsStatusAndScheme) {
  auto [three, e1] = fetch("/redirect?n=3&size=100", dir_ / "a.bin", 1);
  ASSERT_TRUE(three) << three.error();
  EXPECT_EQ(read_file(dir_ / "a.bin"), body_bytes(100));

  // Ten redirects are followed (nine hops of /redirect plus the final hop to /file).
  auto [ten, e2] = fetch("/redirect?n=9&size=100", dir_ / "b.bin", 1);
  EXPECT_TRUE(ten) << (ten ? "" : ten.error());
  // n=10 means eleven redirects, one past the ten allowed; /loop hits the same limit.
  auto [eleven, e3] = fetch("/redirect?n=10&size=100", dir_ / "c.bin", 1);
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error(), "too many redirects");
  auto [loop, e4] = fetch("/loop", dir_ / "d.bin", 1);
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error(), "too many redirects");

  auto [missing, e5] = fetch("/status?code=404", dir_ / "e.bin", 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "http status: 404");
  EXPECT_FALSE(fs::exists(dir_ / "e.part"));
  // The status is checked before any output or file: no e.part and empty standard error.
  EXPECT_EQ(e5, "");

  // Plain HTTP is allowed only to 127.0.0.1, also after a redirect.
  auto [away, e6] = fetch("/away", dir_ / "f.bin", 1);
  ASSERT_FALSE(away);
  EXPECT_THAT(away.error(), ::testing::HasSubstr("only https is allowed"));
  download_settings().allow_loopback_http = false;
  auto [plain, e7] = fetch("/file?size=10", dir_ / "g.bin", 1);
  ASSERT_FALSE(plain);
  EXPECT_THAT(plain.error(), ::testing::HasSubstr("only https is allowed"));
}

TEST_F(DownloadTest, GzipBodyIsDecodedWithoutProgress) {
  // The floor equals the decoded size and the file matches the plain bytes, so the body is stored
  // decoded; only the done line appears, 100000 bytes printing as 0.1 MB.
  auto [r, err] = fetch("/gzip?size=100000", dir_ / "z.bin", 100000);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(dir_ / "z.bin"), body_bytes(100000));
  EXPECT_EQ(err, "  done (0.1 MB)\n");
}

TEST_F(DownloadTest, ProxyFromEnvironment) {
  // Port 1 is closed: the request succeeds only through the proxy.
  setenv("http_proxy", server_->url("").c_str(), 1);
  ::testing::internal::CaptureStderr();
  auto r = download_file("http://127.0.0.1:1/x", dir_ / "p.bin", 1, true);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  // The server, used as a proxy, answers with this text instead of the requested file.
  EXPECT_EQ(read_file(dir_ / "p.bin"), "via proxy");
  setenv("NO_PROXY", "example.org, 127.0.0.0/8", 1);
  auto direct = download_file("http://127.0.0.1:1/x", dir_ / "q.bin", 1, true);
  EXPECT_FALSE(direct);
}

// A server or proxy that accepts and never answers ends the download with a
// clear error once the (here shortened) time-out passes.
TEST_F(DownloadTest, SilentServerTimesOut) {
  // Both limits shortened to 1 s; TearDown restores the settings.
  download_settings().connect_timeout_seconds = 1;
  download_settings().stall_seconds = 1;
  const auto start = std::chrono::steady_clock::now();
  auto [stalled, e1] = fetch("/silent", dir_ / "s.bin", 1);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "no data for 1 s (the transfer stalled; the server does not answer)");
  // A stalled download leaves no destination file.
  EXPECT_FALSE(fs::exists(dir_ / "s.bin"));

  // A proxy that never opens the tunnel: the connection is never made.
  setenv("HTTPS_PROXY", server_->url("").c_str(), 1);
  // A .invalid name never resolves, so only the proxy path is taken; the proxy accepts and never
  // answers, which gives the connect time-out.
  auto tunnel = download_file("https://silent.invalid/x", dir_ / "t.bin", 1, true);
  // Unset before the assertions, which may leave the test early.
  unsetenv("HTTPS_PROXY");
  ASSERT_FALSE(tunnel);
  EXPECT_EQ(tunnel.error(), "no connection within 1 s (connect time-out; the server or proxy does not answer)");
  // Both one-second waits together stay well under 20 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  // The product's own limits.
  const DownloadSettings defaults;
  EXPECT_EQ(defaults.connect_timeout_seconds, 30);
  EXPECT_EQ(defaults.stall_seconds, 120);
}

// A build without a runtime address has no runtime download: the error says
// how to provide the runtime, and nothing is fetched or written.
TEST_F(DownloadTest, RuntimeWithoutAnAddress) {
  // An empty runtime address means no download is attempted.
  download_settings().runtime_url.clear();
  ::testing::internal::CaptureStderr();
  // Not quiet, yet nothing is printed: the error is returned before any download line.
  auto r = ensure_runtime(dir_ / "models", false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "ONNX Runtime 1.24.2 is missing and this build has no address to download it from: set "
            "ORT_DYLIB_PATH to a libonnxruntime.so.1 (1.24 or newer), put this build's one (SHA-256 " +
                download_settings().runtime_sha256 + ") beside the pruv executable or in " +
                (dir_ / "models").string() +
                ", or build with -DPRUV_ORT_DOWNLOAD_URL=<the onnxruntime-node 1.24.2 tarball address> "
                "(scripts/setup finds it)");
  // The models folder is not even created.
  EXPECT_FALSE(fs::exists(dir_ / "models"));
  // The default address is the build's setting.
  EXPECT_EQ(DownloadSettings().runtime_url, ort_download_url());
}

TEST(DownloadProxy, Selection) {
  // The map is static so the lambda needs no capture; each assignment below replaces the whole
  // environment proxy_for sees.
  static std::map<std::string, std::string> env;
  auto get = [](const char* n) -> std::string {
    auto it = env.find(n);
    return it == env.end() ? std::string() : it->second;
  };
  env = {{"ALL_PROXY", "http://all:1"}};
  // ALL_PROXY is the fallback when no scheme-specific variable is set.
  EXPECT_EQ(proxy_for("https", "h.example", get), "http://all:1");
  env = {{"ALL_PROXY", "http://all:1"}, {"https_proxy", "http://lower:2"}};
  // A scheme-specific lowercase variable wins over ALL_PROXY, and the uppercase one wins over the
  // lowercase.
  EXPECT_EQ(proxy_for("https", "h.example", get), "http://lower:2");
  env = {{"HTTPS_PROXY", "http://upper:3"}, {"https_proxy", "http://lower:2"}};
  EXPECT_EQ(proxy_for("https", "h.example", get), "http://upper:3");
  // An https-only setting gives no proxy for http.
  EXPECT_EQ(proxy_for("http", "h.example", get), "");
  env = {{"HTTP_PROXY", "http://p:4"}, {"no_proxy", ".example.com,10.0.0.0/8, localhost"}};
  EXPECT_EQ(proxy_for("http", "a.example.com", get), "");
  EXPECT_EQ(proxy_for("http", "example.com", get), "");
  EXPECT_EQ(proxy_for("http", "badexample.com", get), "http://p:4");
  EXPECT_EQ(proxy_for("http", "10.1.2.3", get), "");
  EXPECT_EQ(proxy_for("http", "11.1.2.3", get), "http://p:4");
  EXPECT_EQ(proxy_for("http", "LOCALHOST", get), "");
  // * turns the proxy off for every host.
  env = {{"HTTP_PROXY", "http://p:4"}, {"NO_PROXY", "*"}};
  EXPECT_EQ(proxy_for("http", "any.host", get), "");
}

TEST_F(DownloadTest, DownloadSpecSkipsCompleteFilesAndWrapsErrors) {
  const std::string good = server_->url("/file?size=2000");
  const std::string bad = server_->url("/status?code=404");
  const ModelFile files[] = {
      {"done.onnx", bad, 100},     // complete already: never fetched
      {"short.onnx", good, 2000},  // shorter than its floor: fetched again
      {"nourl.onnx", "", 100},     // no address: skipped
  };
  // done.onnx is exactly at its floor of 100, so it counts as complete and its failing address is
  // never requested.
  write_file(dir_ / "done.onnx", std::string(100, 'a'));
  // 10 bytes is below the 2000 floor, so short.onnx is fetched and replaced.
  write_file(dir_ / "short.onnx", std::string(10, 'b'));
  const ModelSpec spec{"t", "test", "t@1", "MIT", files};
  ::testing::internal::CaptureStderr();
  auto r = download_spec(dir_, spec, false);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  // Only the file actually fetched gets a downloading line.
  EXPECT_EQ(err, "downloading short.onnx \u2026\n  100% (0.0 / 0.0 MB)\n  done (0.0 MB)\n");
  EXPECT_EQ(read_file(dir_ / "short.onnx"), body_bytes(2000));
  EXPECT_EQ(read_file(dir_ / "done.onnx"), std::string(100, 'a'));

  const ModelFile failing[] = {{"new.onnx", bad, 1}};
  const ModelSpec spec2{"u", "test", "u@1", "MIT", failing};
  ::testing::internal::CaptureStderr();
  // The nested folder does not exist yet.
  auto r2 = download_spec(dir_ / "created" / "here", spec2, false);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r2);
  // The error is wrapped with the address it came from.
  EXPECT_EQ(r2.error(), "download " + bad + ": http status: 404");
  // The folder is created before the download fails and stays.
  EXPECT_TRUE(fs::is_directory(dir_ / "created" / "here"));
}

// Builds an npm-style tarball in the server's folder holding a fake runtime
// library of `lib_size` bytes; returns the library's SHA-256.
std::string make_runtime_tarball(const fs::path& static_dir, const std::string& name, std::size_t lib_size,
                                 bool with_library = true) {
  const fs::path lib = static_dir / (name + ".lib");
  std::string data(lib_size, '\0');
  // A 32-bit generator wrapping mod 2^32, keeping its top byte, gives the same bytes for a given
  // size on every run, so the returned digest is reproducible.
  std::uint32_t x = 12345;
  for (auto& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  write_file(lib, data);
  // The script uses only single quotes because it travels inside a double-quoted shell argument;
  // the 5.5 MB of random filler does not compress, which keeps the archive above the runtime's
  // 5000000-byte floor, and the library comes after the other entries.
  const std::string script =
      "import io, os, sys, tarfile\n"
      "out, lib, with_lib = sys.argv[1], sys.argv[2], sys.argv[3] == '1'\n"
      "with tarfile.open(out, 'w:gz', format=tarfile.PAX_FORMAT) as t:\n"
      "    filler = os.urandom(5_500_000)\n"
      "    info = tarfile.TarInfo('package/' + 'x' * 120 + '/filler.bin'); info.size = len(filler)\n"
      "    t.addfile(info, io.BytesIO(filler))\n"
      "    info = tarfile.TarInfo('package/package.json'); info.size = 2\n"
      "    t.addfile(info, io.BytesIO(b'{}'))\n"
      "    if with_lib:\n"
      "        t.add(lib, arcname='package/bin/napi-v6/linux/x64/libonnxruntime.so.1')\n";
  const std::string cmd = "/usr/bin/python3 -c \"" + script + "\" " + (static_dir / (name + ".tgz")).string() + " " +
                          lib.string() + (with_library ? " 1" : " 0");
  // EXPECT, not ASSERT, since gtest ASSERT macros need a function returning void.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  // Digest of the library bytes, not of the tarball.
  return sha256_hex(data);
}

TEST_F(DownloadTest, RuntimeFromTarballIsVerified) {
  const std::string digest = make_runtime_tarball(static_dir_, "ort", 1'200'000);
  download_settings().runtime_url = server_->url("/static/ort.tgz");
  download_settings().runtime_sha256 = digest;
  ::testing::internal::CaptureStderr();
  auto r = ensure_runtime(dir_, false);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  // The extracted library matches the digest, and neither the tarball nor the .part is left
  // behind.
  EXPECT_EQ(sha256_file(dir_ / "libonnxruntime.so.1").value(), digest);
  EXPECT_FALSE(fs::exists(dir_ / "onnxruntime-node-1.24.2.tgz"));
  EXPECT_FALSE(fs::exists(dir_ / "libonnxruntime.so.part"));
  EXPECT_TRUE(err.starts_with("downloading onnxruntime 1.24.2 \u2026\n")) << err;
  EXPECT_TRUE(err.ends_with("  onnxruntime ready.\n")) << err;

  // Present now: nothing is fetched, nothing printed.
  download_settings().runtime_url = "http://127.0.0.1:1/never";
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(ensure_runtime(dir_, false));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(DownloadTest, RuntimeDigestMismatchDeletesTheLibrary) {
  make_runtime_tarball(static_dir_, "ort_bad", 1'100'000);
  download_settings().runtime_url = server_->url("/static/ort_bad.tgz");
  download_settings().runtime_sha256 = std::string(64, '0');
  ::testing::internal::CaptureStderr();
  // quiet is true, so even the failure prints nothing.
  auto r = ensure_runtime(dir_, true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::StartsWith("checksum mismatch for libonnxruntime.so.1: expected 0000"));
  // The library that failed its check is removed, not left in place.
  EXPECT_FALSE(fs::exists(dir_ / "libonnxruntime.so.1"));
  EXPECT_FALSE(fs::exists(dir_ / "libonnxruntime.so.part"));
}

TEST_F(DownloadTest, RuntimeErrors) {
  // Tiny library and no library entry; the filler still keeps the archive above the floor.
  make_runtime_tarball(static_dir_, "ort_empty", 10, /*with_library=*/false);
  download_settings().runtime_url = server_->url("/static/ort_empty.tgz");
  auto r = ensure_runtime(dir_, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "open onnxruntime package: the package does not contain package/bin/napi-v6/linux/x64/libonnxruntime.so.1");

  // A 100-byte body fails the runtime's 5000000-byte floor, wrapped with its address.
  download_settings().runtime_url = server_->url("/file?size=100");
  auto small = ensure_runtime(dir_, true);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error(),
            "download " + server_->url("/file?size=100") + ": file too small (100 bytes, expected \u2265 5000000)");

  auto gpu = download_gpu_models(dir_, true);
  ASSERT_FALSE(gpu);
  EXPECT_THAT(gpu.error(), ::testing::HasSubstr("DirectML"));
}

TEST(DownloadSha256, KnownVectors) {
  // Well-known SHA-256 vectors; the million 'a' case runs across many blocks.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace pruv
