// End-to-end tests: run the built pruv executable with a temporary HOME and
// models directory and check its standard output, standard error and status.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "models/catalog.h"
#include "support/loopback_server.h"
#include "support/text_case.h"
#include "support/tiny_florence.h"
#include "support/tiny_models.h"
#include "util/blake3.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
  long peak_rss_kb = 0;  // the child's largest resident set
};

std::string drain(int fd) {
  std::string s;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      s.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  return s;
}

class E2E : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pruv_e2e_XXXXXX";
    home_ = mkdtemp(tmpl);
    fs::create_directories(home_ / "pruv-home");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  fs::path models_dir() const { return home_ / "pruv-home" / "models"; }

  // Runs pruv with `args`; `input` is standard input (none: closed).
  Result run(const std::vector<std::string>& args, std::optional<std::string> input = std::string(),
             bool close_stdout_early = false, const std::vector<std::string>& extra_env = {}) {
    int out_pipe[2], err_pipe[2], in_pipe[2];
    EXPECT_EQ(pipe(out_pipe), 0);
    EXPECT_EQ(pipe(err_pipe), 0);
    EXPECT_EQ(pipe(in_pipe), 0);
    // pruv may end before it reads the input fed to it: the feeder's write
    // then fails (EPIPE) instead of killing the test.
    std::signal(SIGPIPE, SIG_IGN);
    const pid_t pid = fork();
    if (pid == 0) {
      std::signal(SIGPIPE, SIG_DFL);
      dup2(out_pipe[1], STDOUT_FILENO);
      dup2(err_pipe[1], STDERR_FILENO);
      if (!stdin_file_.empty()) {
        const int f = open(stdin_file_.c_str(), O_RDONLY);
        dup2(f, STDIN_FILENO);
        close(f);
      } else if (input) {
        dup2(in_pipe[0], STDIN_FILENO);
      } else {
        close(STDIN_FILENO);
      }
      if (file_size_limit_) {
        // A full disk as the writes see it: EFBIG past the limit (the signal
        // that would end the process stays ignored across exec).
        signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{*file_size_limit_, *file_size_limit_};
        setrlimit(RLIMIT_FSIZE, &lim);
      }
      for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]}) close(fd);
      std::vector<std::string> env_strings = {"HOME=" + home_.string(),
                                              "OMBRY_PRUV_HOME=" + (home_ / "pruv-home").string(), "PATH=/usr/bin:/bin",
                                              "LANG=C.UTF-8"};
      env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
      std::vector<char*> envp;
      for (auto& e : env_strings) envp.push_back(e.data());
      envp.push_back(nullptr);
      std::vector<std::string> argv_strings = {binary_};
      argv_strings.insert(argv_strings.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : argv_strings) argv.push_back(a.data());
      argv.push_back(nullptr);
      execve(binary_.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    std::thread feeder([&] {
      if (input) {
        const char* p = input->data();
        std::size_t left = input->size();
        while (left > 0) {
          const ssize_t n = write(in_pipe[1], p, left);
          if (n <= 0) break;
          p += n;
          left -= static_cast<std::size_t>(n);
        }
      }
      close(in_pipe[1]);
    });
    Result r;
    std::thread err_reader([&] { r.err = drain(err_pipe[0]); });
    if (close_stdout_early) {
      close(out_pipe[0]);
    } else {
      r.out = drain(out_pipe[0]);
      close(out_pipe[0]);
    }
    err_reader.join();
    feeder.join();
    close(err_pipe[0]);
    int st = 0;
    rusage usage{};
    wait4(pid, &st, 0, &usage);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.peak_rss_kb = usage.ru_maxrss;
    return r;
  }

  fs::path home_;
  // The executable run: by default a copy of pruv with no runtime beside it.
  std::string binary_ = PRUV_BINARY;
  // When set: the child's standard input is this file (`input` is ignored).
  fs::path stdin_file_;
  // When set: the largest file the child may write.
  std::optional<rlim_t> file_size_limit_;
};

// ---- Exit statuses, help and usage errors ------------------------------------------

TEST_F(E2E, HelpVersionAndUsageErrors) {
  const Result none = run({});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_THAT(none.err, StartsWith("Ombry's local classification pipeline\n\nUsage: pruv <COMMAND>\n"));

  const Result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, none.err);
  EXPECT_EQ(help.err, "");

  const Result version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "pruv 0.1.0\n");

  struct Case {
    std::vector<std::string> args;
    const char* err_start;
  } usage[] = {
      {{"classify", "--version"}, "error: unexpected argument '--version' found"},
      {{"frobnicate"}, "error: unrecognized subcommand 'frobnicate'"},
      {{"classify", "--kind", "text"}, "error: invalid value 'text' for '--kind <KIND>'"},
      {{"classify", "--text", "-x"}, "error: a value is required for '--text <TEXT>'"},
      {{"eval"}, "error: the following required arguments were not provided:"},
      {{"eval", "m.json", "--limit", "1.5"}, "error: invalid value '1.5' for '--limit <LIMIT>'"},
      {{"rules", "test", "hello"}, "error: unexpected argument 'hello' found"},
      {{"models"}, "Manage local models\n\nUsage: pruv models <COMMAND>\n"},
      {{"tags"}, "Tag tooling (e.g. the query-side tag-expansion vector table)\n"},
  };
  for (const auto& c : usage) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
    EXPECT_THAT(r.err, StartsWith(c.err_start)) << testing::PrintToString(c.args);
  }

  const Result sub_help = run({"help", "models", "download"});
  EXPECT_EQ(sub_help.status, 0);
  EXPECT_THAT(sub_help.out, StartsWith("Download the core models (~750 MB total) to the local cache\n\n"
                                       "Usage: pruv models download [OPTIONS]\n"));
  EXPECT_FALSE(fs::exists(models_dir()));
}

TEST_F(E2E, ClassifyWithoutInputFailsBeforeAnyWork) {
  const Result r = run({"classify"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: nothing to classify: pass paths, --text, or --stdin\n");
  EXPECT_FALSE(fs::exists(models_dir()));
}

// eval builds the pipeline with its own --offline and --no-ml, runs the
// harness, prints the markdown report and writes the files asked for.
TEST_F(E2E, EvalRunsTheHarness) {
  std::ofstream(home_ / "key.txt") << "AKIAIOSFODNN7EXAMPLE";
  std::ofstream(home_ / "link.txt") << "https://example.com/docs/getting-started?ref=nav";
  const fs::path manifest = home_ / "manifest.json";
  std::ofstream(manifest) << R"({"items": [
      {"path": "key.txt", "kind": "string", "gold": {"primary": "api_key", "ombry_tags": ["secret"]}},
      {"path": "link.txt", "kind": "string", "gold": {"primary": "url"}, "note": "ignored"}]})";
  const fs::path report = home_ / "out" / "report.md";
  const fs::path json = home_ / "report.json";
  fs::create_directories(report.parent_path());
  const Result r = run({"eval", manifest.string(), "--no-ml", "--report", report.string(), "--json", json.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string title = "# pruv eval \u2014 " + manifest.string() + " (2 items, ml=false, ocr=false)\n";
  EXPECT_THAT(r.out, StartsWith(title));
  EXPECT_THAT(r.err, HasSubstr("\r  [1/2] key.txt"));
  EXPECT_THAT(r.err, HasSubstr("\r  [2/2] link.txt"));
  EXPECT_THAT(r.err, HasSubstr("eval wall time: "));
  EXPECT_THAT(r.err, HasSubstr("report written to " + report.string() + "\n"));
  EXPECT_THAT(r.err, testing::EndsWith("json written to " + json.string() + "\n"));
  EXPECT_THAT(r.err, testing::Not(HasSubstr("first run")));
  // The file holds the markdown without the extra line feed of the output.
  const std::string written = [&] {
    std::ifstream in(report);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  EXPECT_EQ(written + "\n", r.out);
  std::ifstream jin(json);
  auto doc = pruv::json::parse(std::string(std::istreambuf_iterator<char>(jin), {}));
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_NE(doc->root.find("items"), nullptr);
  EXPECT_EQ(doc->root.find("items")->u, 2u);
  EXPECT_EQ(doc->root.find("correct")->u, 2u);

  // --limit, and the errors of the run, each ending the command with status 1.
  const Result limited = run({"eval", manifest.string(), "--no-ml", "--limit", "1"});
  ASSERT_EQ(limited.status, 0) << limited.err;
  EXPECT_THAT(limited.out, HasSubstr("(1 items, ml=false, ocr=false)"));
  struct Case {
    std::vector<std::string> args;
    std::string err_start;
  } failures[] = {
      {{"eval", (home_ / "nope.json").string(), "--no-ml"}, "error: read " + (home_ / "nope.json").string() + ": "},
      {{"eval", (home_ / "key.txt").string(), "--offline"}, "error: parse manifest: "},
  };
  for (const auto& c : failures) {
    const Result f = run(c.args);
    EXPECT_EQ(f.status, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(f.out, "");
    EXPECT_THAT(f.err, HasSubstr(c.err_start)) << f.err;
  }
}

// ---- classify --no-ml ------------------------------------------------------------------

struct Record {
  pruv::json::Document doc;
  const pruv::json::Value& root() const { return doc.root; }
  std::string str(std::string_view key) const {
    const auto* v = root().find(key);
    return v && v->is_string() ? v->str : std::string("<absent>");
  }
  std::string primary() const {
    const auto* c = root().find("category");
    const auto* p = c ? c->find("primary") : nullptr;
    return p ? p->str : std::string("<absent>");
  }
  std::vector<std::string> list(std::string_view key) const {
    std::vector<std::string> out;
    if (const auto* v = root().find(key))
      for (const auto& item : v->items) out.push_back(item.is_string() ? item.str : "<non-string>");
    return out;
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& m : root().members) out.push_back(m.key);
    return out;
  }
};

// Splits pretty output into records: each ends with "}\n" at column 0.
std::vector<Record> parse_records(const std::string& out) {
  std::vector<Record> recs;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find("\n}\n", start);
    std::size_t stop = end == std::string::npos ? out.size() : end + 3;
    if (out.compare(start, 2, "{\"") == 0) {  // compact: one line each
      stop = out.find('\n', start) + 1;
    }
    auto doc = pruv::json::parse(std::string_view(out).substr(start, stop - start));
    EXPECT_TRUE(doc) << (doc ? "" : doc.error()) << "\n" << out.substr(start, stop - start);
    if (!doc) break;
    recs.push_back(Record{std::move(*doc)});
    start = stop;
  }
  return recs;
}

TEST_F(E2E, ClassifyTextItemsWithoutModels) {
  struct Case {
    std::string text;
    std::string primary;
  } cases[] = {
      {"AKIAIOSFODNN7EXAMPLE", "api_key"},
      {"https://example.com/docs/getting-started?ref=nav", "url"},
      {"{\"name\": \"pruv\", \"items\": [1, 2, 3], \"nested\": {\"ok\": true}}", "structured_data"},
      {"2024-05-01T12:00:00Z ERROR [db] connection refused after 3 retries", "log_line"},
      {"def add(a, b):\n    return a + b\n\nclass Calc:\n    def run(self):\n        return add(1, 2)\n", "code"},
      {"# Meeting notes\n\n- [x] ship the release\n- see [the docs](https://example.com/docs)\n", "note_prose"},
      // Plain prose gets no rule vote without the models.
      {"The committee met on Tuesday to review the budget and agreed to wait for spring.", "unsorted"},
  };
  for (const auto& c : cases) {
    const Result r = run({"classify", "--no-ml", "--text", c.text});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << c.text;
    auto recs = parse_records(r.out);
    ASSERT_EQ(recs.size(), 1u) << r.out;
    const Record& rec = recs[0];
    EXPECT_EQ(rec.primary(), c.primary) << r.out;
    EXPECT_EQ(rec.str("item_id"), "blake3:" + pruv::blake3::hash_hex(c.text));
    EXPECT_EQ(rec.str("schema_version"), "pruv/0.1");
    EXPECT_EQ(rec.str("source_kind"), "string");
    EXPECT_EQ(rec.str("mime"), "text/plain");
    EXPECT_THAT(rec.str("created_at"), testing::EndsWith("Z"));
    EXPECT_EQ(rec.keys(), (std::vector<std::string>{"item_id", "schema_version", "source_kind", "mime", "category",
                                                    "labels", "ombry_tags", "preview", "entities", "embeddings",
                                                    "provenance", "model_versions", "timing_ms", "created_at"}))
        << r.out;
    const auto* timing = rec.root().find("timing_ms");
    ASSERT_NE(timing, nullptr);
    EXPECT_NE(timing->find("stage_a"), nullptr);
    EXPECT_NE(timing->find("total"), nullptr);
    EXPECT_TRUE(rec.root().find("embeddings")->members.empty());
    EXPECT_TRUE(rec.root().find("model_versions")->members.empty());
  }
}

// The compact record with its clock-dependent parts masked.
std::string masked(std::string rec) {
  const std::size_t t = rec.find("\"timing_ms\":{");
  if (t != std::string::npos) rec.replace(t, rec.find('}', t) - t + 1, "\"timing_ms\":{MASKED}");
  const std::size_t c = rec.find("\"created_at\":\"");
  if (c != std::string::npos) {
    const std::size_t start = c + 14;
    rec.replace(start, rec.find('"', start) - start, "MASKED");
  }
  return rec;
}

TEST_F(E2E, ClassifyApiKeyRecordWhole) {
  const std::string key = "AKIAIOSFODNN7EXAMPLE";
  const Result r = run({"classify", "--no-ml", "--compact", "--text", key});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string masked_value = "AKIA\u2022\u2022\u2022\u2022 [aws_access_key]";
  EXPECT_EQ(masked(r.out),
            "{\"item_id\":\"blake3:" + pruv::blake3::hash_hex(key) +
                "\",\"schema_version\":\"pruv/0.1\",\"source_kind\":\"string\",\"mime\":\"text/plain\","
                "\"category\":{\"primary\":\"api_key\",\"scores\":{\"api_key\":0.97},\"confidence\":0.97,"
                "\"needs_review\":false},\"labels\":[],\"ombry_tags\":[\"secret\"],\"preview\":\"" +
                masked_value + "\",\"entities\":[{\"type\":\"SECRET\",\"span\":[0,20],\"value_masked\":\"" +
                masked_value +
                "\"}],\"embeddings\":{},\"provenance\":[{\"stage\":\"A-text\",\"signal\":\"rule:aws_access_key\","
                "\"score\":0.97},{\"stage\":\"C-fusion\",\"signal\":\"deterministic_win:rule:aws_access_key\","
                "\"score\":0.97}],\"model_versions\":{},\"timing_ms\":{MASKED},\"created_at\":\"MASKED\"}\n");
  // The secret itself never reaches the output.
  EXPECT_THAT(r.out, testing::Not(HasSubstr(key)));
}

TEST_F(E2E, ClassifyOrderStdinAndFiles) {
  const fs::path a = home_ / "a.txt", b = home_ / "b.md";
  std::ofstream(a) << "just a plain sentence about the weather today";
  std::ofstream(b) << "# Notes\n\n- first point\n- see [docs](https://example.com)\n";
  const Result r = run({"classify", "--no-ml", "--compact", a.string(), "--text", "from text", "--stdin", b.string()},
                       std::string("from stdin"));
  ASSERT_EQ(r.status, 0) << r.err;
  // Four compact records, one line each: text, stdin, then the files in order.
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
  auto recs = parse_records(r.out);
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0].str("item_id"), "blake3:" + pruv::blake3::hash_hex("from text"));
  EXPECT_EQ(recs[1].str("item_id"), "blake3:" + pruv::blake3::hash_hex("from stdin"));
  EXPECT_EQ(recs[1].str("source_kind"), "string");
  EXPECT_EQ(recs[2].str("item_id"),
            "blake3:" + pruv::blake3::hash_hex("just a plain sentence about the weather today"));
  EXPECT_EQ(recs[3].str("preview"), "# Notes");
}

TEST_F(E2E, KindAppliesToPathsOnly) {
  const fs::path a = home_ / "a.txt";
  std::ofstream(a) << "hello world";
  const Result r = run({"classify", "--no-ml", "--compact", "--kind", "image", "--text", "hi", "--stdin", a.string()},
                       std::string("from stdin"));
  ASSERT_EQ(r.status, 0) << r.err;
  auto recs = parse_records(r.out);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].str("source_kind"), "string");
  EXPECT_EQ(recs[1].str("source_kind"), "string");
  EXPECT_EQ(recs[2].str("source_kind"), "image");
  const Result file = run({"classify", "--no-ml", "--compact", "--kind", "string", a.string()});
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(parse_records(file.out).at(0).str("source_kind"), "string");
}

// How the --text value is written on the command line, and the text that
// the record was made from (its id hashes the item's bytes).  A separate
// value that begins with a hyphen, other than a lone "-", is an option.
TEST_F(E2E, ClassifyTextValueForms) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;  // when status is 0
  } cases[] = {
      {{"--text="}, 0, ""},      {{"--text", ""}, 0, ""},    {{"--text=-x"}, 0, "-x"},
      {{"--text", "-"}, 0, "-"}, {{"--text=a=b"}, 0, "a=b"}, {{"--text=--"}, 0, "--"},
      {{"--text", "-x"}, 2, ""}, {{"--text", "--"}, 2, ""},  {{"--text", "--no-ml"}, 2, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"classify", "--compact"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (args.back() != "--no-ml") args.push_back("--no-ml");
    const Result r = run(args);
    ASSERT_EQ(r.status, c.status) << testing::PrintToString(args) << r.err;
    if (c.status != 0) {
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, StartsWith("error: a value is required for '--text <TEXT>'"));
      continue;
    }
    auto recs = parse_records(r.out);
    ASSERT_EQ(recs.size(), 1u) << r.out;
    EXPECT_EQ(recs[0].str("item_id"), "blake3:" + pruv::blake3::hash_hex(c.text)) << testing::PrintToString(args);
    EXPECT_EQ(recs[0].str("source_kind"), "string");
  }
}

TEST_F(E2E, ClassifyStdinEdgeCases) {
  const Result empty = run({"classify", "--no-ml", "--stdin"}, std::string());
  ASSERT_EQ(empty.status, 0) << empty.err;
  auto recs = parse_records(empty.out);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].str("item_id"), "blake3:" + pruv::blake3::hash_hex(""));
  EXPECT_EQ(recs[0].str("preview"), "");

  const std::string bad = "caf\xe9 \xff\xfe ok";
  const Result invalid = run({"classify", "--no-ml", "--stdin"}, bad);
  ASSERT_EQ(invalid.status, 0) << invalid.err;
  auto recs2 = parse_records(invalid.out);
  ASSERT_EQ(recs2.size(), 1u);
  // The bytes reach the engine unchanged: the id hashes the raw bytes.
  EXPECT_EQ(recs2[0].str("item_id"), "blake3:" + pruv::blake3::hash_hex(bad));
  EXPECT_THAT(recs2[0].str("preview"), HasSubstr("\xef\xbf\xbd"));

  // No standard-input handle at all reads as empty input.
  const Result closed = run({"classify", "--no-ml", "--stdin"}, std::nullopt);
  ASSERT_EQ(closed.status, 0) << closed.err;
  EXPECT_EQ(parse_records(closed.out).at(0).str("item_id"), "blake3:" + pruv::blake3::hash_hex(""));
}

TEST_F(E2E, ClassifyPathErrorPrintsNothing) {
  const fs::path a = home_ / "a.txt", c = home_ / "c.txt";
  std::ofstream(a) << "first";
  std::ofstream(c) << "third";
  const fs::path missing = home_ / "missing.txt";
  const Result r = run({"classify", "--no-ml", a.string(), missing.string(), c.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("error: read " + missing.string() + ": "));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// Inputs without end or beyond the item size limit (256 MiB) are refused
// with an error of their own; the other items are still classified and
// printed, and the command ends with status 1.
TEST_F(E2E, RefusedInputsAreItemErrors) {
  const fs::path a = home_ / "a.txt";
  std::ofstream(a) << "https://example.com/docs";
  const fs::path fifo = home_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path big = home_ / "big.bin";
  std::ofstream(big).put('x');
  fs::resize_file(big, (std::uintmax_t{256} << 20) + 1);

  struct Case {
    std::vector<std::string> paths;
    std::string err;
  } cases[] = {
      {{"/dev/zero", a.string()}, "error: read /dev/zero: not a regular file\n"},
      // Nobody writes to the FIFO: opening it must not wait for a writer.
      {{fifo.string(), a.string()}, "error: read " + fifo.string() + ": not a regular file\n"},
      {{big.string(), a.string()}, "error: read " + big.string() + ": larger than 256 MiB\n"},
      {{a.string(), "/dev/zero", fifo.string()},
       "error: read /dev/zero: not a regular file\nerror: read " + fifo.string() + ": not a regular file\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"classify", "--no-ml", "--compact"};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    const Result r = run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, c.err);
    auto recs = parse_records(r.out);
    ASSERT_EQ(recs.size(), 1u) << r.out;
    EXPECT_EQ(recs[0].primary(), "url");
  }

  // A file that cannot be read still ends the command with nothing printed;
  // a refused item before it keeps its error.
  const Result missing = run({"classify", "--no-ml", "/dev/zero", (home_ / "missing.txt").string(), a.string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_THAT(missing.err, StartsWith("error: read /dev/zero: not a regular file\nerror: read " +
                                      (home_ / "missing.txt").string() + ": No such file"));

  // Endless standard input: its own error, the --text item still printed.
  stdin_file_ = "/dev/zero";
  const Result endless = run({"classify", "--no-ml", "--compact", "--text", "https://example.com", "--stdin"});
  stdin_file_.clear();
  EXPECT_EQ(endless.status, 1);
  EXPECT_EQ(endless.err, "error: read standard input: larger than 256 MiB\n");
  EXPECT_EQ(parse_records(endless.out).size(), 1u);

  // An evaluation manifest naming such a file: the other items are judged
  // and reported.
  const fs::path manifest = home_ / "manifest.json";
  std::ofstream(manifest) << R"({"items": [
      {"path": "/dev/zero", "kind": "file", "gold": {"primary": "url"}},
      {"path": "a.txt", "kind": "file", "gold": {"primary": "url"}}]})";
  const fs::path json = home_ / "report.json";
  const Result ev = run({"eval", manifest.string(), "--no-ml", "--json", json.string()});
  EXPECT_EQ(ev.status, 1);
  EXPECT_THAT(ev.out, HasSubstr("(1 items, ml=false, ocr=false)"));
  EXPECT_THAT(ev.err,
              testing::EndsWith("json written to " + json.string() + "\nerror: read /dev/zero: not a regular file\n"));
  EXPECT_TRUE(fs::exists(json));
}

TEST_F(E2E, PrettyAndCompactLayouts) {
  const Result pretty = run({"classify", "--no-ml", "--text", "hello\tworld \"quoted\""});
  ASSERT_EQ(pretty.status, 0);
  EXPECT_THAT(pretty.out, StartsWith("{\n  \"item_id\": \"blake3:"));
  EXPECT_THAT(pretty.out, testing::EndsWith("\n}\n"));
  EXPECT_THAT(pretty.out, HasSubstr("\"preview\": \"hello\\tworld \\\"quoted\\\"\""));
  const Result compact = run({"classify", "--no-ml", "--compact", "--text", "hello"});
  ASSERT_EQ(compact.status, 0);
  EXPECT_EQ(std::count(compact.out.begin(), compact.out.end(), '\n'), 1);
  EXPECT_THAT(compact.out, StartsWith("{\"item_id\":\"blake3:"));
}

TEST_F(E2E, OfflineMakesNoDownloadAndClosedStdoutFails) {
  // --offline with an empty models directory: no notice, no network; the
  // missing models are warnings only.
  const Result r = run({"classify", "--offline", "--text", "hello"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, testing::Not(HasSubstr("first run")));

  // A reader that went away: the write fails and is reported, status 1.
  const Result closed = run({"classify", "--no-ml", "--text", std::string(100000, 'a')}, std::string(), true);
  EXPECT_EQ(closed.status, 1);
  EXPECT_THAT(closed.err, HasSubstr("error: write stdout: "));
}

// The runtime's download address is the build's setting; a build without one
// has no runtime download and says how to provide the runtime instead.
const std::string kRuntimeUrl = PRUV_ORT_DOWNLOAD_URL;
const std::string kNoRuntimeAddress =
    "error: ONNX Runtime 1.24.2 is missing and this build has no address to download it from: set ORT_DYLIB_PATH";

// The line a failed runtime download ends with, up to the client's text.
std::string runtime_download_error() {
  return kRuntimeUrl.empty() ? kNoRuntimeAddress : "error: download " + kRuntimeUrl + ": ";
}
// The notice before the runtime download (none without an address).
std::string runtime_download_notice() { return kRuntimeUrl.empty() ? "" : "downloading onnxruntime 1.24.2 \u2026\n"; }

// A loopback server (the download tests' one) used here as the HTTPS proxy,
// so that a first-run download goes nowhere but 127.0.0.1: it refuses the
// tunnel and the download fails.
class LoopbackServer : public pruv::test_support::LoopbackServer {
 public:
  LoopbackServer() : pruv::test_support::LoopbackServer("/nonexistent") {}
};

TEST_F(E2E, FirstRunDownloadNoticeAndFailure) {
  LoopbackServer proxy;
  ASSERT_GT(proxy.port(), 0);
  const std::string proxy_env = "HTTPS_PROXY=http://127.0.0.1:" + std::to_string(proxy.port());
  const Result r = run({"classify", "--text", "hello"}, std::string(), false, {proxy_env});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string notice = "first run: downloading 5 model(s) to " + models_dir().string() +
                             " (one-time, ~750 MB total; use --offline to skip)\n" + runtime_download_notice();
  EXPECT_THAT(r.err, StartsWith(notice + runtime_download_error()));
  EXPECT_THAT(r.err, testing::Not(HasSubstr("warning: ")));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), kRuntimeUrl.empty() ? 2 : 3) << r.err;

  // --no-ml and --offline never look: no notice even with nothing on disk.
  for (const char* flag : {"--no-ml", "--offline"}) {
    const Result quiet = run({"classify", flag, "--text", "hello"}, std::string(), false, {proxy_env});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_THAT(quiet.err, testing::Not(HasSubstr("first run")));
  }

  // --enrich --gpu on Linux: the GPU download is reported as unavailable.
  // (The enrichment notice comes first; its download fails through the proxy.)
  const Result gpu = run({"classify", "--enrich", "--gpu", "--text", "x"}, std::string(), false, {proxy_env});
  EXPECT_EQ(gpu.status, 1);
}

TEST_F(E2E, ModelsStatusAndPath) {
  const Result path = run({"models", "path"});
  EXPECT_EQ(path.status, 0);
  EXPECT_EQ(path.out, models_dir().string() + "\n");
  EXPECT_FALSE(fs::exists(models_dir()));

  const Result status = run({"models", "status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.err, "");
  EXPECT_EQ(
      status.out,
      "model cache: " + models_dir().string() +
          "\n"
          "  onnxruntime-1.24.2       inference-runtime                0.0 MB  MISSING  [MIT]\n"
          "  embeddinggemma-300m      text-embedding                   0.0 MB  MISSING  [Gemma]\n"
          "  mobileclip2-s2           image-zeroshot                   0.0 MB  MISSING  [Apple ASCL / MIT "
          "(open_clip)]\n"
          "  ppocrv6-mobile           ocr                              0.0 MB  MISSING  [Apache-2.0 (PaddleOCR)]\n"
          "  glyphr                   ocr                              0.0 MB  MISSING  [permissive "
          "(tallowmere/glyphr-models)]\n"
          "  florence-2-base          vision-language (enrichment)       0.0 MB  optional  [MIT]\n"
          "  directml-gpu             enrichment vision (gpu)                   optional\n");
}

// Sparse files of the right lengths make every default model and the runtime
// count as present without writing hundreds of megabytes.
void fill_models_dir(const fs::path& dir) {
  fs::create_directories(dir);
  auto sparse = [&](const std::string& name, std::uintmax_t size) {
    std::ofstream(dir / name).put('\0');
    fs::resize_file(dir / name, size);
  };
  sparse("libonnxruntime.so", 5'000'000);
  for (const auto* spec : pruv::DEFAULT_MODELS)
    for (const auto& f : spec->files) sparse(std::string(f.name), f.min_size);
}

TEST_F(E2E, ModelsDownloadWithEverythingPresentFetchesNothing) {
  fill_models_dir(models_dir());
  const Result r = run({"models", "download"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "model cache: " + models_dir().string() + "\nall models present.\n");

  const Result status = run({"models", "status"});
  EXPECT_THAT(status.out,
              HasSubstr("  onnxruntime-1.24.2       inference-runtime                5.0 MB  present  [MIT]\n"));
  EXPECT_THAT(status.out, HasSubstr("  glyphr                   ocr                              2.0 MB  present"));

  // Nothing missing: classify prints no first-run notice and touches no network.
  const Result c = run({"classify", "--compact", "--text", "hello"});
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_THAT(c.err, testing::Not(HasSubstr("first run")));
}

TEST_F(E2E, ModelsDownloadFailureEndsTheCommand) {
  LoopbackServer proxy;
  const std::string proxy_env = "HTTPS_PROXY=http://127.0.0.1:" + std::to_string(proxy.port());
  const Result r = run({"models", "download", "--enrich"}, std::string(), false, {proxy_env});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("model cache: " + models_dir().string() + "\n" + runtime_download_notice() +
                                runtime_download_error()));
  EXPECT_THAT(r.err, testing::Not(HasSubstr("all models present.")));
}

TEST_F(E2E, TaxonomyTable) {
  const Result r = run({"taxonomy"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, StartsWith("taxonomy v1.2 (24 categories)\n"
                                "category         modality threshold  ombry_tags           detector\n"
                                "api_key          text          0.35  secret               rules\n"));
  EXPECT_THAT(r.out, HasSubstr("\naddress          text          0.40  address              head\u00d75\n"));
  EXPECT_THAT(r.out, HasSubstr("\nscreenshot       image         0.40  screenshot           clip\u00d75\n"));
  EXPECT_THAT(r.out, HasSubstr("\nunsorted         any           0.00                       rules\n"
                               "label: pii_present      ombry_tags=\n"
                               "image content tags (threshold 0.60): people, animal, "));
  EXPECT_THAT(r.out, testing::EndsWith(", book\n"));
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 28);

  // A taxonomy file without an image tag bank: no content tags line.
  fs::create_directories(models_dir());
  std::ofstream(models_dir() / "taxonomy.json")
      << R"({"version": "9", "categories": [{"id": "x", "modality": "text", "threshold": 1, "ombry_tags": ["a", "b"]}]})";
  const Result custom = run({"taxonomy"});
  EXPECT_EQ(custom.out,
            "taxonomy v9 (1 categories)\n"
            "category         modality threshold  ombry_tags           detector\n"
            "x                text          1.00  a,b                  rules\n");
}

TEST_F(E2E, RulesListInitAndTest) {
  const std::string path = (models_dir() / "user-rules.json").string();
  const Result none = run({"rules"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "no user rules. Create " + path + " with `pruv rules init`.\n");

  const Result init = run({"rules", "init"});
  EXPECT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(init.out, "sample rules written to " + path + "\n");
  const std::string written = [&] {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  const Result again = run({"rules", "init"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "error: " + path + " already exists\n");

  const Result list = run({"rules"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.err, "");
  EXPECT_EQ(list.out, "3 rule(s) from " + path +
                          ":\n"
                          "  work-acme            tags=[work]\n"
                          "  jira-ticket          tags=[jira,work]\n"
                          "  home-renovation      tags=[renovation]\n");

  const pruv::testing::TextCase<const char*> cases[] = {
      {"ACME Corp", "tags: work\n"},
      {"PROJ-42 blocked by contractor", "tags: jira, work, renovation\n"},
      {"nothing to see", "tags: (none)\n"},
  };
  for (const auto& c : cases) {
    const Result t = run({"rules", "test", "--text", c.text});
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(t.out, c.want) << c.text;
  }

  std::ofstream(path) << R"({"rules": [{"name": "py", "match": "def ", "tags": ["Python Code"], "category": "code"}]})";
  const Result vote = run({"rules", "test", "--text", "def f(): pass"});
  EXPECT_EQ(vote.out, "tags: python-code\ncategory vote: code 0.80 (user-rule:py)\n");
  const Result listed = run({"rules"});
  EXPECT_THAT(listed.out, HasSubstr("  py                   tags=[python-code]  \u2192 category code (0.80)\n"));

  // A full disk: the write fails and leaves no file, so that a later init
  // still works.
  fs::remove(path);
  file_size_limit_ = 100;
  const Result full = run({"rules", "init"});
  file_size_limit_.reset();
  EXPECT_EQ(full.status, 1);
  EXPECT_THAT(full.err, StartsWith("error: File too large"));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(std::distance(fs::directory_iterator(models_dir()), fs::directory_iterator()), 0)
      << "no temporary file is left behind";
  const Result after = run({"rules", "init"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(run({"rules"}).err, "");

  // A directory of that name counts as existing too.
  fs::remove(path);
  fs::create_directories(path);
  EXPECT_EQ(run({"rules", "init"}).status, 1);
}

TEST_F(E2E, EmbedAndTagVectorsNeedTheModel) {
  const Result embed = run({"embed"});
  EXPECT_EQ(embed.status, 1);
  EXPECT_THAT(embed.err, StartsWith("error: "));
  EXPECT_THAT(embed.err, testing::Not(HasSubstr("pass --query or --serve")));
  const Result vectors = run({"tags", "vectors"});
  EXPECT_EQ(vectors.status, 1);
  EXPECT_EQ(vectors.out, "");
}

TEST_F(E2E, DoctorWithNothingDownloaded) {
  const Result r = run({"doctor"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string head = "pruv doctor\n  model cache : " + models_dir().string() +
                           "\n"
                           "  onnxruntime-1.24.2       MISSING\n"
                           "  embeddinggemma-300m      MISSING\n"
                           "  mobileclip2-s2           MISSING\n"
                           "  ppocrv6-mobile           MISSING\n"
                           "  glyphr                   MISSING\n"
                           "  florence-2-base          not downloaded (optional)\n"
                           "  directml-gpu             not downloaded (optional, win-x64)\n"
                           "  \u2192 run `pruv models download` (or any classify, which auto-downloads)\n"
                           "  loading pipeline \u2026 ok (text-ml=false, image-ml=false, ocr=false)\n"
                           "  warning: ";
  EXPECT_THAT(r.out, StartsWith(head));
  EXPECT_THAT(r.out, testing::EndsWith("  self-test: secret detection \u2026 ok\n"
                                       "  self-test: url detection \u2026 ok\n"
                                       "  all checks passed.\n"));
  // The whole report, warnings included, goes to standard output.
  EXPECT_THAT(r.err, testing::Not(HasSubstr("warning")));
}

class E2EWithModels : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    auto made = pruv::testing::make_tiny_models_dir(models_dir());
    ASSERT_TRUE(made) << made.error();
  }
};

// The build puts the runtime that scripts/setup installed beside pruv: with
// the models present and no runtime in the models directory, a fresh build
// runs its model stages offline; the same executable alone does not.
TEST_F(E2EWithModels, BuiltPruvFindsTheRuntimeBesideIt) {
  ASSERT_TRUE(fs::exists(PRUV_BESIDE_RUNTIME)) << "the build copies the runtime beside pruv";
  ASSERT_TRUE(fs::remove(models_dir() / "libonnxruntime.so"));
  binary_ = PRUV_BUILT_BINARY;
  const Result doctor = run({"doctor"});
  EXPECT_EQ(doctor.status, 0) << doctor.out << doctor.err;
  EXPECT_THAT(doctor.out, HasSubstr("  onnxruntime-1.24.2       present ("));
  EXPECT_THAT(doctor.out, HasSubstr("ok (text-ml=true"));
  const Result c = run({"classify", "--offline", "--compact", "--text", "invoice total due payment amount"});
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_THAT(c.out, HasSubstr("\"stage\":\"B-text\""));
  EXPECT_THAT(c.err, testing::Not(HasSubstr("onnxruntime library not found")));

  binary_ = PRUV_BINARY;
  const Result alone = run({"doctor"});
  EXPECT_THAT(alone.out, HasSubstr("  onnxruntime-1.24.2       MISSING\n"));
  EXPECT_THAT(alone.out, HasSubstr("ok (text-ml=false"));
}

TEST_F(E2EWithModels, EmbedQueryAndServe) {
  const Result none = run({"embed"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "error: embed: pass --query or --serve\n");

  const Result pretty = run({"embed", "--query", "invoice from march"});
  ASSERT_EQ(pretty.status, 0) << pretty.err;
  EXPECT_THAT(pretty.out,
              StartsWith("{\n  \"dim\": 384,\n  \"model\": \"bge-small-en-v1.5@int8\",\n  \"vector\": [\n    "));
  const Result compact = run({"embed", "--query", "invoice from march", "--compact"});
  ASSERT_EQ(compact.status, 0);
  EXPECT_EQ(std::count(compact.out.begin(), compact.out.end(), '\n'), 1);
  auto doc = pruv::json::parse(compact.out);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->root.find("vector")->items.size(), 384u);
  // Pretty and compact carry the same numbers.
  auto pdoc = pruv::json::parse(pretty.out);
  ASSERT_TRUE(pdoc);
  EXPECT_EQ(pdoc->root.find("vector")->items[7].d, doc->root.find("vector")->items[7].d);

  // Serve: empty and blank lines are skipped, CRLF is stripped, a last line
  // without a line feed counts, and the answers are compact.
  const Result served = run({"embed", "--serve", "--query", "ignored"},
                            std::string("invoice from march\n\n \t \ninvoice from march\r\nlast"));
  ASSERT_EQ(served.status, 0) << served.err;
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < served.out.size();) {
    const std::size_t nl = served.out.find('\n', start);
    lines.push_back(served.out.substr(start, nl - start));
    start = nl + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << served.out;
  EXPECT_EQ(lines[0] + "\n", compact.out);
  EXPECT_EQ(lines[1], lines[0]);
  EXPECT_NE(lines[2], lines[0]);

  const Result closed = run({"embed", "--serve"}, std::string());
  EXPECT_EQ(closed.status, 0);
  EXPECT_EQ(closed.out, "");
  const Result bad = run({"embed", "--serve"}, std::string("ok line\nbad \xff line\n"));
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(std::count(bad.out.begin(), bad.out.end(), '\n'), 1);
  EXPECT_EQ(bad.err, "error: stream did not contain valid UTF-8\n");
}

// Standard input without a line end is refused once the line passes the
// item size limit, instead of growing without bound.
TEST_F(E2EWithModels, EmbedServeRefusesALineWithoutEnd) {
  stdin_file_ = "/dev/zero";
  const Result r = run({"embed", "--serve"});
  stdin_file_.clear();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: read standard input: a line longer than 256 MiB\n");
}

TEST_F(E2EWithModels, TagVectorsTable) {
  const Result r = run({"tags", "vectors", "--compact"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  auto doc = pruv::json::parse(r.out);
  ASSERT_TRUE(doc) << doc.error();
  std::vector<std::string> keys;
  for (const auto& m : doc->root.members) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"dim", "gloss_hash", "model_version", "tags"}));
  EXPECT_EQ(doc->root.find("dim")->u, 384u);
  EXPECT_EQ(doc->root.find("gloss_hash")->str.size(), 64u);
  const auto& rows = doc->root.find("tags")->items;
  ASSERT_EQ(rows.size(), 72u);
  EXPECT_EQ(rows.front().find("tag")->str, "address");
  EXPECT_EQ(rows.back().find("tag")->str, "yaml");
  EXPECT_EQ(rows[3].find("vec")->items.size(), 384u);
  EXPECT_EQ(rows[3].members[0].key, "tag");

  const Result pretty = run({"tags", "vectors"});
  ASSERT_EQ(pretty.status, 0);
  EXPECT_THAT(pretty.out, StartsWith("{\n  \"dim\": 384,\n  \"gloss_hash\": \""));
}

TEST_F(E2EWithModels, DoctorRunsTheTextHeadTest) {
  const Result r = run({"doctor"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("  onnxruntime-1.24.2       present ("));
  EXPECT_THAT(r.out, HasSubstr("ok (text-ml=true, image-ml=false"));
  EXPECT_THAT(r.out, HasSubstr("  self-test: text head \u2026 ok\n  all checks passed.\n"));
}

// ---- classify with the text head (tiny encoder, real runtime) ---------------------------

// The embedding of a record's text, as written.
struct TextEmbedding {
  std::vector<std::string> keys;
  std::string model;
  std::uint64_t dim = 0;
  std::string ref;
  std::optional<std::vector<float>> vector;
  std::optional<std::vector<std::vector<float>>> chunks;
};

// Reads a JSON number as the f32 it was written from (the writer gives the
// shortest text that reads back as the same f32).
float as_f32(const std::string& text, const pruv::json::Value& v) {
  float f = 0;
  const char* first = text.data() + v.begin;
  const auto [ptr, ec] = std::from_chars(first, text.data() + v.end, f);
  EXPECT_EQ(ec, std::errc()) << std::string(first, text.data() + v.end);
  EXPECT_EQ(ptr, text.data() + v.end);
  return f;
}

std::vector<float> as_f32_list(const std::string& text, const pruv::json::Value& arr) {
  std::vector<float> out;
  for (const auto& item : arr.items) out.push_back(as_f32(text, item));
  return out;
}

// The text embedding of the one compact record in `out`, if any.
std::optional<TextEmbedding> text_embedding(const std::string& out) {
  auto doc = pruv::json::parse(out);
  EXPECT_TRUE(doc) << out;
  if (!doc) return std::nullopt;
  const auto* e = doc->root.find("embeddings");
  EXPECT_NE(e, nullptr) << out;
  const auto* t = e ? e->find("text") : nullptr;
  if (!t) return std::nullopt;
  TextEmbedding te;
  for (const auto& m : t->members) te.keys.push_back(m.key);
  if (const auto* v = t->find("model")) te.model = v->str;
  if (const auto* v = t->find("dim")) te.dim = v->u;
  if (const auto* v = t->find("ref")) te.ref = v->str;
  if (const auto* v = t->find("vector")) te.vector = as_f32_list(out, *v);
  if (const auto* v = t->find("chunks")) {
    te.chunks.emplace();
    for (const auto& c : v->items) te.chunks->push_back(as_f32_list(out, c));
  }
  return te;
}

// "vec:" and the BLAKE3 hash of the vector's little-endian f32 bytes.
std::string vector_ref(const std::vector<float>& v) {
  std::string bytes;
  for (float f : v) {
    const auto bits = std::bit_cast<std::uint32_t>(f);
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>((bits >> (8 * k)) & 0xff));
  }
  return "vec:" + pruv::blake3::hash_hex(bytes);
}

double norm(const std::vector<float>& v) {
  double s = 0;
  for (float f : v) s += static_cast<double>(f) * f;
  return std::sqrt(s);
}

double max_abs_diff(const std::vector<float>& a, const std::vector<float>& b) {
  EXPECT_EQ(a.size(), b.size());
  double m = 0;
  for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k)
    m = std::max(m, std::abs(static_cast<double>(a[k]) - b[k]));
  return m;
}

// Exactly `n` characters of words the tiny tokenizer knows, in an order that
// never repeats over a chunk's length, so that each chunk reads differently.
std::string long_text(std::size_t n) {
  static const char* const kWords[] = {"invoice", "total", "due",    "payment", "amount", "recipe", "flour",
                                       "sugar",   "bake",  "oven",   "meeting", "agenda", "notes",  "task",
                                       "hello",   "world", "search", "result",  "title"};
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) {
    if (!s.empty()) s.push_back(' ');
    s += kWords[(i * i + 3 * i + i / 19) % std::size(kWords)];
  }
  s.resize(n);
  return s;
}

const std::string kBge = "bge-small-en-v1.5@int8";

TEST_F(E2EWithModels, ClassifyTextVotesWithTheTextHead) {
  // The text categories that have prototypes, from the taxonomy table.
  const Result tax = run({"taxonomy"});
  ASSERT_EQ(tax.status, 0) << tax.err;
  std::set<std::string> head_categories;
  for (std::size_t start = 0; start < tax.out.size();) {
    const std::size_t nl = tax.out.find('\n', start);
    const std::string line = tax.out.substr(start, nl - start);
    if (line.find(" head\u00d7") != std::string::npos) head_categories.insert(line.substr(0, line.find(' ')));
    start = nl + 1;
  }
  ASSERT_GE(head_categories.size(), 2u) << tax.out;

  const std::string text = "meet me at the cafe at noon";
  const fs::path file = home_ / "note.txt";
  std::ofstream(file) << text;
  // The same text typed, piped, and read from a plain-text file.
  const std::vector<std::vector<std::string>> inputs = {{"--text", text}, {"--stdin"}, {file.string()}};
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.front());
    std::vector<std::string> args = {"classify", "--offline", "--compact"};
    args.insert(args.end(), input.begin(), input.end());
    const Result r = run(args, text);
    ASSERT_EQ(r.status, 0) << r.err;
    // The image and OCR models are missing: warnings only, no download.
    EXPECT_THAT(r.err, testing::Not(HasSubstr("first run")));
    auto recs = parse_records(r.out);
    ASSERT_EQ(recs.size(), 1u) << r.out;
    const auto& root = recs[0].root();

    // Every head vote is a B-text "head:<category>" entry for a text category
    // with prototypes, scored at most 0.92, and each reaches the scores.
    std::set<std::string> voted;
    for (const auto& p : root.find("provenance")->items) {
      const std::string signal = p.find("signal")->str;
      if (!signal.starts_with("head:")) continue;
      EXPECT_EQ(p.find("stage")->str, "B-text") << signal;
      EXPECT_LE(p.find("score")->d, 0.92) << signal;
      EXPECT_GT(p.find("score")->d, 0.0) << signal;
      const std::string category = signal.substr(5);
      EXPECT_TRUE(head_categories.count(category)) << category;
      EXPECT_NE(root.find("category")->find("scores")->find(category), nullptr) << category;
      voted.insert(category);
    }
    EXPECT_FALSE(voted.empty()) << r.out;

    // Only the text encoder was loaded.
    const auto* versions = root.find("model_versions");
    ASSERT_EQ(versions->members.size(), 1u) << r.out;
    EXPECT_EQ(versions->members[0].key, "emb");
    EXPECT_EQ(versions->members[0].value.str, kBge);

    // Without --vectors: model, dim and ref only.
    auto te = text_embedding(r.out);
    ASSERT_TRUE(te) << r.out;
    EXPECT_EQ(te->keys, (std::vector<std::string>{"model", "dim", "ref"}));
    EXPECT_EQ(te->model, kBge);
    EXPECT_EQ(te->dim, 384u);
    EXPECT_THAT(te->ref, testing::MatchesRegex("vec:[0-9a-f]{64}"));
    EXPECT_THAT(r.out, testing::Not(HasSubstr("\"vector\"")));
    EXPECT_THAT(r.out, testing::Not(HasSubstr("\"chunks\"")));
    EXPECT_EQ(root.find("embeddings")->members.size(), 1u) << "no image embedding for a text";
  }
}

TEST_F(E2EWithModels, ClassifyVectorsAndChunks) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t chunks;  // 0: no "chunks" key
  } cases[] = {
      {"short", "meet me at the cafe at noon", 0}, {"1700 characters", long_text(1700), 0},
      {"1701 characters", long_text(1701), 2},     {"2800 characters", long_text(2800), 2},
      {"20000 characters", long_text(20000), 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result plain = run({"classify", "--offline", "--compact", "--text", c.text});
    const Result with = run({"classify", "--offline", "--compact", "--vectors", "--text", c.text});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(with.status, 0) << with.err;
    auto p = text_embedding(plain.out);
    auto w = text_embedding(with.out);
    ASSERT_TRUE(p && w);

    // Without --vectors neither the vector nor the chunks are written.
    EXPECT_EQ(p->keys, (std::vector<std::string>{"model", "dim", "ref"}));
    EXPECT_FALSE(p->vector);
    EXPECT_FALSE(p->chunks);

    // With it the vector follows the ref, and chunks only for a long text.
    std::vector<std::string> keys = {"model", "dim", "ref", "vector"};
    if (c.chunks) keys.push_back("chunks");
    EXPECT_EQ(w->keys, keys);
    ASSERT_TRUE(w->vector);
    EXPECT_EQ(w->vector->size(), w->dim);
    EXPECT_EQ(w->dim, 384u);
    EXPECT_EQ(w->model, kBge);
    EXPECT_NEAR(norm(*w->vector), 1.0, 1e-4);
    // The ref is the hash of exactly the vector written, and the same with
    // and without --vectors.
    EXPECT_EQ(w->ref, vector_ref(*w->vector));
    EXPECT_EQ(w->ref, p->ref);
    if (!c.chunks) continue;
    ASSERT_TRUE(w->chunks);
    ASSERT_EQ(w->chunks->size(), c.chunks);
    for (const auto& chunk : *w->chunks) {
      EXPECT_EQ(chunk.size(), 384u);
      EXPECT_NEAR(norm(chunk), 1.0, 1e-4);
    }
    // Chunk k is the document vector of characters 1300·k to 1300·k + 1500:
    // the same as classifying that piece on its own.
    for (std::size_t k : {std::size_t{0}, c.chunks - 1}) {
      const std::string piece = c.text.substr(1300 * k, std::min<std::size_t>(1500, c.text.size() - 1300 * k));
      const Result alone = run({"classify", "--offline", "--compact", "--vectors", "--text", piece});
      ASSERT_EQ(alone.status, 0) << alone.err;
      auto a = text_embedding(alone.out);
      ASSERT_TRUE(a && a->vector);
      EXPECT_LT(max_abs_diff((*w->chunks)[k], *a->vector), 1e-5) << "chunk " << k;
    }
    EXPECT_GT(max_abs_diff(w->chunks->front(), w->chunks->back()), 1e-3) << "chunks must differ";
  }
}

TEST_F(E2EWithModels, ClassifyTextWhereTheHeadIsSkipped) {
  struct Case {
    std::string name;
    std::string text;
    bool embedding;
  } cases[] = {
      // Fewer than four characters: no model work at all.
      {"three characters", "abc", false},
      // A rule vote of 0.97 skips the head; long enough for a document vector.
      {"url", "https://example.com/docs/getting-started?ref=nav", true},
      // A secret skips the head; the vector is made from the masked text.
      {"secret", "key AKIAIOSFODNN7EXAMPLE here", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = run({"classify", "--offline", "--compact", "--vectors", "--text", c.text});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, testing::Not(HasSubstr("\"head:")));
    EXPECT_THAT(r.out, HasSubstr("\"model_versions\":{\"emb\":\"" + kBge + "\"}"));
    auto te = text_embedding(r.out);
    EXPECT_EQ(te.has_value(), c.embedding) << r.out;
    if (te) {
      ASSERT_TRUE(te->vector);
      EXPECT_EQ(te->ref, vector_ref(*te->vector));
    }
  }
  // The secret's record carries the vector of the masked text, which is what
  // classifying the masked text itself embeds.
  const Result secret = run({"classify", "--offline", "--compact", "--text", "key AKIAIOSFODNN7EXAMPLE here"});
  const Result masked =
      run({"classify", "--offline", "--compact", "--text", "key AKIA\u2022\u2022\u2022\u2022 [aws_access_key] here"});
  ASSERT_EQ(secret.status, 0);
  ASSERT_EQ(masked.status, 0);
  auto s = text_embedding(secret.out);
  auto m = text_embedding(masked.out);
  ASSERT_TRUE(s && m);
  EXPECT_EQ(s->ref, m->ref);
  EXPECT_THAT(masked.out, HasSubstr("\"head:"));
}

TEST_F(E2EWithModels, NoMlIgnoresThePresentModels) {
  const Result r = run({"classify", "--no-ml", "--compact", "--vectors", "--text", "meet me at the cafe at noon"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, HasSubstr("\"embeddings\":{}"));
  EXPECT_THAT(r.out, HasSubstr("\"model_versions\":{}"));
  EXPECT_THAT(r.out, testing::Not(HasSubstr("\"head:")));
}

// ---- No network with --no-ml and --offline ----------------------------------------------

// A listener on a loopback port that counts (and at once closes) every
// connection made to it.  Named as every proxy of the child, it sees any
// download attempt, which then fails fast.
class ConnectionCounter {
 public:
  ConnectionCounter() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          ++count_;
          close(c);
        }
      }
    });
  }
  ~ConnectionCounter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  int count() const { return count_; }
  std::vector<std::string> proxy_env() const {
    const std::string url = "http://127.0.0.1:" + std::to_string(port_);
    std::vector<std::string> env;
    for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "https_proxy", "http_proxy", "all_proxy"})
      env.push_back(std::string(name) + "=" + url);
    return env;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
};

// The notices of the first-run downloads, by what is on disk and which
// flags are given.  Every download goes to the counting proxy and fails.
TEST_F(E2E, FirstRunNoticesByWhatIsMissing) {
  ConnectionCounter probe;
  ASSERT_GT(probe.port(), 0);
  const std::string dir = models_dir().string();
  const std::string default_notice = " model(s) to " + dir + " (one-time, ~750 MB total; use --offline to skip)\n";
  const std::string enrich_notice = "--enrich: downloading the Florence-2 enrichment model (~235 MB, one-time)\n";
  enum Disk { Nothing, AllButRuntime, Defaults, DefaultsAndEnrichment };
  struct Case {
    const char* name;
    Disk disk;
    std::vector<std::string> flags;
    std::vector<std::string> notices;  // in order; no other notice appears
    int status;
    bool connects;
  } cases[] = {
      {"nothing on disk", Nothing, {}, {"first run: downloading 5" + default_notice}, 1, true},
      {"only the runtime missing", AllButRuntime, {}, {"first run: downloading 1" + default_notice}, 1, true},
      {"everything present", Defaults, {}, {}, 0, false},
      {"--gpu without --enrich", Defaults, {"--gpu"}, {}, 0, false},
      {"--enrich, model missing", Defaults, {"--enrich"}, {enrich_notice}, 1, true},
      {"--enrich --gpu, model missing: its failure ends the command",
       Defaults,
       {"--enrich", "--gpu"},
       {enrich_notice},
       1,
       true},
      // No GPU build exists here: nothing is announced or fetched for it,
      // and the engine warns and runs on the CPU, as offline.
      {"--enrich --gpu, model present", DefaultsAndEnrichment, {"--enrich", "--gpu"}, {}, 0, false},
      {"--enrich, model present", DefaultsAndEnrichment, {"--enrich"}, {}, 0, false},
      {"--offline with nothing on disk", Nothing, {"--offline", "--enrich", "--gpu"}, {}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(models_dir(), ec);
    if (c.disk != Nothing) fill_models_dir(models_dir());
    if (c.disk == AllButRuntime) fs::remove(models_dir() / "libonnxruntime.so");
    if (c.disk == DefaultsAndEnrichment)
      for (const auto& f : pruv::FLORENCE_2_BASE.files) {
        std::ofstream(models_dir() / std::string(f.name)).put('\0');
        fs::resize_file(models_dir() / std::string(f.name), f.min_size);
      }
    const int before = probe.count();
    std::vector<std::string> args = {"classify", "--compact", "--text", "hello"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const Result r = run(args, std::string(), false, probe.proxy_env());
    EXPECT_EQ(r.status, c.status) << r.err;
    // The notices come first, in order, each once; the three kinds never
    // appear otherwise.
    std::size_t at = 0;
    for (const auto& n : c.notices) {
      EXPECT_EQ(r.err.find(n), at) << r.err;
      at += n.size();
    }
    for (const char* kind : {"first run: ", "--enrich: downloading", "--gpu: downloading"}) {
      const std::size_t expected =
          std::count_if(c.notices.begin(), c.notices.end(), [&](const std::string& n) { return n.starts_with(kind); });
      std::size_t seen = 0;
      for (std::size_t pos = r.err.find(kind); pos != std::string::npos; pos = r.err.find(kind, pos + 1)) ++seen;
      EXPECT_EQ(seen, expected) << kind << "\n" << r.err;
    }
    // Without a runtime address, a missing runtime ends the downloads before
    // any connection.
    const bool runtime_first = c.disk == Nothing || c.disk == AllButRuntime;
    EXPECT_EQ(probe.count() > before, c.connects && !(runtime_first && kRuntimeUrl.empty()));
    if (c.status == 1) {
      // A failed download: its error ends the command; no pipeline, so no
      // warning, and no record.
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, testing::EndsWith("\n"));
      EXPECT_THAT(r.err, HasSubstr("error: "));
      EXPECT_THAT(r.err, testing::Not(HasSubstr("warning: ")));
    } else {
      // A model that is still missing or cannot load is a warning; the
      // command succeeds and prints its record.
      EXPECT_THAT(r.err, HasSubstr("warning: "));
      EXPECT_EQ(parse_records(r.out).size(), 1u);
      if (std::find(c.flags.begin(), c.flags.end(), "--gpu") != c.flags.end()) {
        EXPECT_THAT(r.err, HasSubstr("warning: GPU requested but DirectML runtime / fp16 vision not present"));
      }
    }
  }
}

TEST_F(E2E, NoMlAndOfflineTouchNoNetwork) {
  ConnectionCounter probe;
  ASSERT_GT(probe.port(), 0);
  const auto env = probe.proxy_env();
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"classify", "--no-ml", "--text", "hello"}, 0},
      {{"classify", "--offline", "--text", "hello"}, 0},
      {{"classify", "--offline", "--enrich", "--gpu", "--vectors", "--text", "hello"}, 0},
      {{"classify", "--no-ml", "--enrich", "--gpu", "--text", "hello"}, 0},
      {{"classify", "--no-ml", "--offline", "--stdin"}, 0},
      {{"doctor"}, 0},
      {{"models", "status"}, 0},
      {{"models", "path"}, 0},
      {{"embed", "--query", "hello"}, 1},
      {{"tags", "vectors"}, 1},
      // The pipeline is built before the manifest is read.
      {{"eval", "missing.json", "--offline"}, 1},
      {{"eval", "missing.json", "--no-ml"}, 1},
  };
  for (const auto& c : cases) {
    const Result r = run(c.args, std::string("from stdin"), false, env);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args) << r.err;
    for (const char* notice : {"first run:", "--enrich: downloading", "--gpu: downloading", "downloading "})
      EXPECT_THAT(r.err, testing::Not(HasSubstr(notice))) << testing::PrintToString(c.args);
    EXPECT_EQ(probe.count(), 0) << testing::PrintToString(c.args);
  }
  EXPECT_FALSE(fs::exists(models_dir())) << "nothing was written to the models directory";

  // The probe works: without either flag the first-run download connects.
  const Result online = run({"classify", "--text", "hello"}, std::string(), false, env);
  EXPECT_EQ(online.status, 1);
  EXPECT_THAT(online.err, StartsWith("first run: downloading 5 model(s)"));
  if (!kRuntimeUrl.empty())
    EXPECT_GE(probe.count(), 1);
  else
    EXPECT_THAT(online.err, HasSubstr(kNoRuntimeAddress));
}

// The GPU build does not exist here: --gpu says so before fetching anything
// (neither the runtime, the default models nor the 235 MB enrichment model).
TEST_F(E2E, ModelsDownloadGpuChecksFirst) {
  ConnectionCounter probe;
  ASSERT_GT(probe.port(), 0);
  for (const std::vector<std::string>& flags : {std::vector<std::string>{"--gpu"}, {"--enrich", "--gpu"}}) {
    std::vector<std::string> args = {"models", "download"};
    args.insert(args.end(), flags.begin(), flags.end());
    const Result r = run(args, std::string(), false, probe.proxy_env());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "model cache: " + models_dir().string() +
                         "\nerror: the DirectML GPU runtime is not available on Linux; run --enrich without --gpu\n");
    EXPECT_EQ(probe.count(), 0);
    EXPECT_FALSE(fs::exists(models_dir()));
  }
}

// ---- Outside text in terminal messages -----------------------------------------------------

// A file name, a manifest entry or pruv's home may hold control characters:
// every message that shows them (errors, refused items, warnings, notices,
// the eval progress line and its file notices, the doctor and status
// reports) shows them as visible escapes, so nothing reaches the terminal
// that could clear it, move the cursor or forge a line.  Records keep the
// text exactly.
TEST_F(E2E, ControlCharactersInMessagesAreShownVisibly) {
  ConnectionCounter probe;
  ASSERT_GT(probe.port(), 0);
  const fs::path base = home_;
  struct Name {
    const char* what;
    std::string raw;
    std::string shown;
  } names[] = {
      // The character classes one by one are the helper's own test; here
      // every message meets each class, grouped to keep the runs few.
      {"ESC, CR, BEL", "\x1b[2J\roverwritten\x07", "\\x1b[2J\\x0doverwritten\\x07"},
      {"LF, C1, DEL",
       "\nerror: forged\xc2\x9b"
       "2J\x7f",
       "\\x0aerror: forged\\u009b2J\\x7f"},
      {"invalid UTF-8",
       "\xff\x9b"
       "2J",
       "\\xff\\x9b2J"},
  };
  // The text as a JSON string's content.
  const auto json_text = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned char>(c));
      out += static_cast<unsigned char>(c) < 0x20 ? std::string(esc) : std::string(1, c);
    }
    return out;
  };
  for (const Name& n : names) {
    SCOPED_TRACE(n.what);
    const bool utf8_name = n.raw.find('\xff') == std::string::npos;
    // pruv's home, its models folder and every file of the case carry the
    // name (the home only a name in UTF-8: pruv takes no other).
    home_ = base / ("h" + (utf8_name ? n.raw : ""));
    fs::create_directories(home_ / "pruv-home");
    const std::string shown_home = base.string() + "/h" + (utf8_name ? n.shown : "");
    const std::string shown_models = shown_home + "/pruv-home/models";
    std::vector<Result> runs;

    // A file that cannot be read, and one refused unread beside a good one.
    const Result missing = runs.emplace_back(run({"classify", "--no-ml", (home_ / ("f" + n.raw)).string()}));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "error: read " + shown_home + "/f" + n.shown + ": No such file or directory\n");
    const fs::path fifo = home_ / ("p" + n.raw);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(home_ / "a.txt") << "https://example.com/docs";
    const Result refused =
        runs.emplace_back(run({"classify", "--no-ml", "--compact", fifo.string(), (home_ / "a.txt").string()}));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "error: read " + shown_home + "/p" + n.shown + ": not a regular file\n");
    EXPECT_EQ(parse_records(refused.out).size(), 1u);

    // Warnings and notices that name the models folder.
    const Result offline = runs.emplace_back(run({"classify", "--offline", "--compact", "--text", "hello"}));
    EXPECT_EQ(offline.status, 0) << offline.err;
    EXPECT_THAT(offline.err, HasSubstr("warning: onnxruntime unavailable: onnxruntime library not found at " +
                                       shown_models + "/libonnxruntime.so"));
    const Result online =
        runs.emplace_back(run({"classify", "--compact", "--text", "hello"}, std::string(), false, probe.proxy_env()));
    EXPECT_EQ(online.status, 1);
    EXPECT_THAT(online.err, StartsWith("first run: downloading 5 model(s) to " + shown_models + " (one-time"));
    const Result download = runs.emplace_back(run({"models", "download"}, std::string(), false, probe.proxy_env()));
    EXPECT_THAT(download.err, StartsWith("model cache: " + shown_models + "\n"));
    const Result status = runs.emplace_back(run({"models", "status"}));
    EXPECT_THAT(status.out, StartsWith("model cache: " + shown_models + "\n"));
    const Result doctor = runs.emplace_back(run({"doctor"}));
    EXPECT_THAT(doctor.out, HasSubstr("  model cache : " + shown_models + "\n"));
    EXPECT_THAT(doctor.out, HasSubstr("  warning: onnxruntime unavailable: onnxruntime library not found at " +
                                      shown_models + "/libonnxruntime.so"));

    // The eval progress line and the notices of the files it writes.  A
    // manifest holds UTF-8 only: the invalid name stands in file names alone.
    const std::string item = utf8_name ? "i" + n.raw : "i.txt";
    const std::string shown_item = utf8_name ? "i" + n.shown : "i.txt";
    std::ofstream(home_ / item) << "AKIAIOSFODNN7EXAMPLE";
    const fs::path manifest = home_ / ("m" + n.raw + ".json");
    std::ofstream(manifest) << R"({"items": [{"path": ")" + json_text(item) +
                                   R"(", "kind": "string", "gold": {"primary": "api_key"}}]})";
    const fs::path report = home_ / ("r" + n.raw + ".md");
    const Result ev = runs.emplace_back(run({"eval", manifest.string(), "--no-ml", "--report", report.string()}));
    EXPECT_EQ(ev.status, 0) << ev.err;
    EXPECT_THAT(ev.err, StartsWith("\r  [1/1] " + shown_item + std::string(60 - shown_item.size(), ' ') + "\n"));
    EXPECT_THAT(ev.err, testing::EndsWith("report written to " + shown_home + "/r" + n.shown + ".md\n"));
    const Result no_manifest = runs.emplace_back(run({"eval", (home_ / ("n" + n.raw)).string(), "--no-ml"}));
    EXPECT_EQ(no_manifest.err, "error: read " + shown_home + "/n" + n.shown + ": No such file or directory\n");

    // A taxonomy file that does not decode.
    fs::create_directories(models_dir());
    std::ofstream(models_dir() / "taxonomy.json") << R"({"version": 1})";
    const Result taxonomy = runs.emplace_back(run({"taxonomy"}));
    EXPECT_EQ(taxonomy.status, 0);
    EXPECT_THAT(taxonomy.err, StartsWith("warning: ignoring invalid " + shown_models + "/taxonomy.json: "));
    fs::remove(models_dir() / "taxonomy.json");

    // The rules file's path and the names in it.
    const std::string rules_file = shown_models + "/user-rules.json";
    const Result no_rules = runs.emplace_back(run({"rules"}));
    EXPECT_EQ(no_rules.out, "no user rules. Create " + rules_file + " with `pruv rules init`.\n");
    const Result init = runs.emplace_back(run({"rules", "init"}));
    EXPECT_EQ(init.out, "sample rules written to " + rules_file + "\n");
    const Result again = runs.emplace_back(run({"rules", "init"}));
    EXPECT_EQ(again.err, "error: " + rules_file + " already exists\n");
    if (utf8_name) {
      std::ofstream(models_dir() / "user-rules.json")
          << R"({"rules": [{"name": "py)" + json_text(n.raw) +
                 R"(", "match": "def ", "tags": ["Python Code"], "category": "code"}]})";
      const Result listed = runs.emplace_back(run({"rules"}));
      EXPECT_THAT(listed.out, HasSubstr("\n  py" + n.shown));
      const Result vote = runs.emplace_back(run({"rules", "test", "--text", "def f(): pass"}));
      EXPECT_EQ(vote.out, "tags: python-code\ncategory vote: code 0.80 (user-rule:py" + n.shown + ")\n");
    }

    // Nothing of the raw name reached standard error, nor the reports.
    for (const Result& r : runs) {
      EXPECT_THAT(r.err, testing::Not(HasSubstr(n.raw))) << r.err;
      EXPECT_THAT(r.out, testing::Not(HasSubstr(n.raw))) << r.out;
    }

    // A record keeps the text exactly: JSON escapes what it escapes, and
    // nothing is shown in the visible form of the messages.
    if (utf8_name) {
      const std::string t = "t" + n.raw;
      const Result text = run({"classify", "--no-ml", "--compact", "--text", t});
      ASSERT_EQ(text.status, 0) << text.err;
      EXPECT_EQ(text.err, "");
      EXPECT_EQ(parse_records(text.out).at(0).str("item_id"), "blake3:" + pruv::blake3::hash_hex(t));
      EXPECT_THAT(parse_records(text.out).at(0).str("preview"), StartsWith("t"));
      EXPECT_THAT(text.out, testing::Not(HasSubstr(n.shown)));
    }
  }
  EXPECT_EQ(probe.count() > 0, !kRuntimeUrl.empty());
  home_ = base;
}

// ---- images with the tiny CLIP model (real runtime) ----------------------------------------

class E2EWithImageModel : public E2EWithModels {
 protected:
  void SetUp() override {
    E2EWithModels::SetUp();
    auto image = pruv::testing::write_tiny_image_model(models_dir(), pruv::testing::TinyImageModel::Clip);
    ASSERT_TRUE(image) << image.error();
  }
  fs::path solid_png(const std::string& name, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const std::string png = pruv::testing::solid_png(20, 12, r, g, b);
    EXPECT_FALSE(png.empty());
    const fs::path p = home_ / name;
    std::ofstream(p, std::ios::binary) << png;
    return p;
  }
  // (stage, signal, score) of each provenance entry of a compact record.
  static std::vector<std::string> provenance(const pruv::json::Value& rec) {
    std::vector<std::string> out;
    for (const auto& e : rec.find("provenance")->items) {
      char score[32];
      std::snprintf(score, sizeof score, "%.3f", e.find("score")->d);
      out.push_back(e.find("stage")->str + " " + e.find("signal")->str + " " + score);
    }
    return out;
  }
  static std::vector<std::string> strings(const pruv::json::Value* v) {
    std::vector<std::string> out;
    if (v)
      for (const auto& x : v->items) out.push_back(x.str);
    return out;
  }
};

TEST_F(E2EWithImageModel, ClassifyImageVotesTagsAndEmbeds) {
  std::ofstream(models_dir() / "taxonomy.json") << pruv::testing::tiny_image_taxonomy_json();
  const fs::path red = solid_png("red.png", 255, 0, 0);
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> tags;
    bool vector;
  } cases[] = {
      {{}, {"red", "warm"}, false},
      {{"--no-image-tags"}, {"red"}, false},
      {{"--vectors"}, {"red", "warm"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags.empty() ? "plain" : c.flags.front());
    std::vector<std::string> args = {"classify", "--offline", "--compact"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back(red.string());
    const Result r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto doc = pruv::json::parse(r.out);
    ASSERT_TRUE(doc) << doc.error();
    const pruv::json::Value& rec = doc->root;
    EXPECT_EQ(rec.find("source_kind")->str, "image");
    EXPECT_EQ(rec.find("category")->find("primary")->str, "red_image");
    EXPECT_THAT(provenance(rec), testing::Contains("B-image clip:red_image 0.920"));
    EXPECT_EQ(strings(rec.find("ombry_tags")), c.tags);
    EXPECT_EQ(rec.find("model_versions")->find("img")->str, "clip-vit-base-patch32@int8");
    const pruv::json::Value* img = rec.find("embeddings")->find("image");
    ASSERT_NE(img, nullptr) << r.out;
    EXPECT_EQ(img->find("model")->str, "clip-vit-base-patch32@int8");
    EXPECT_EQ(img->find("dim")->u, 4u);
    EXPECT_THAT(img->find("ref")->str, StartsWith("vec:"));
    EXPECT_EQ(img->find("vector") != nullptr, c.vector);
    if (c.vector) {
      EXPECT_EQ(img->find("vector")->items.size(), 4u);
    }
  }

  // Evaluation reads image items through the same path.
  const fs::path blue = solid_png("blue.png", 0, 0, 255);
  const fs::path manifest = home_ / "manifest.json";
  std::ofstream(manifest) << R"({"items": [
      {"path": "red.png", "kind": "image", "gold": {"primary": "red_image", "ombry_tags": ["warm"]}},
      {"path": "blue.png", "kind": "image", "gold": {"primary": "blue_image", "ombry_tags": ["cool"]}}]})";
  const fs::path json = home_ / "report.json";
  const Result e = run({"eval", manifest.string(), "--offline", "--json", json.string()});
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_THAT(e.out, HasSubstr("(2 items, ml=true, ocr=false)"));
  std::ifstream jin(json);
  auto report = pruv::json::parse(std::string(std::istreambuf_iterator<char>(jin), {}));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->root.find("correct")->u, 2u);

  // A classifier that fails on every image: an "unsorted" vote carries the error.
  auto broken = pruv::testing::write_tiny_image_model(models_dir(), pruv::testing::TinyImageModel::ClipFewLogits);
  ASSERT_TRUE(broken) << broken.error();
  const Result f = run({"classify", "--offline", "--compact", red.string()});
  ASSERT_EQ(f.status, 0) << f.err;
  auto fdoc = pruv::json::parse(f.out);
  ASSERT_TRUE(fdoc) << fdoc.error();
  EXPECT_THAT(provenance(fdoc->root), testing::Contains("B-image error:model gave 1 logits for 8 prompts 0.000"));
  EXPECT_EQ(fdoc->root.find("embeddings")->find("image"), nullptr);
}

// A line of 30000 x 1 or 1 x 30000 pixels (a PNG of a few hundred bytes) is
// scaled to millions of pixels along its long side before the centre is
// cropped: both model shapes classify it in a bounded memory.
TEST_F(E2EWithImageModel, ExtremeShapesClassifyInBoundedMemory) {
  std::ofstream(models_dir() / "taxonomy.json") << pruv::testing::tiny_image_taxonomy_json();
  for (auto [name, w, h] : {std::tuple{"wide.png", 30000u, 1u}, std::tuple{"tall.png", 1u, 30000u}}) {
    std::ofstream(home_ / name, std::ios::binary) << pruv::testing::solid_png(w, h, 255, 0, 0);
  }
  struct Shape {
    pruv::testing::TinyImageModel kind;
    const char* model;
  };
  // The MobileCLIP2 files join the CLIP ones and are preferred.
  for (const Shape& shape : {Shape{pruv::testing::TinyImageModel::Clip, "clip-vit-base-patch32@int8"},
                             Shape{pruv::testing::TinyImageModel::MobileClip, "mobileclip2-s2@fp16-vision"}}) {
    SCOPED_TRACE(shape.model);
    auto made = pruv::testing::write_tiny_image_model(models_dir(), shape.kind);
    ASSERT_TRUE(made) << made.error();
    // The same run on a small image (it also fills the prompt cache) is the
    // memory the models themselves take.
    const Result small = run({"classify", "--offline", "--compact", solid_png("small.png", 255, 0, 0).string()});
    ASSERT_EQ(small.status, 0) << small.err;
    const Result r = run({"classify", "--offline", "--compact", (home_ / "wide.png").string(),
                          (home_ / "tall.png").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::stringstream ss(r.out);
    for (std::string line; std::getline(ss, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    for (const std::string& line : lines) {
      auto doc = pruv::json::parse(line);
      ASSERT_TRUE(doc) << doc.error();
      EXPECT_EQ(doc->root.find("model_versions")->find("img")->str, shape.model);
      EXPECT_THAT(provenance(doc->root), testing::Contains(testing::StartsWith("B-image clip:red_image ")));
      EXPECT_THAT(line, testing::Not(HasSubstr("error:")));
    }
    // The whole scaled image would take gigabytes; the square kept and its
    // planes take under 1 MB.
    EXPECT_LT(r.peak_rss_kb, small.peak_rss_kb + 32 * 1024);
  }
}

TEST_F(E2EWithImageModel, DoctorRunsTheImageTest) {
  const Result r = run({"doctor"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("ok (text-ml=true, image-ml=true, ocr=false)"));
  EXPECT_THAT(r.out, HasSubstr("  self-test: text head \u2026 ok\n"
                               "  self-test: image pipeline \u2026 ok\n"
                               "  all checks passed.\n"));
  EXPECT_THAT(r.out, testing::Not(HasSubstr("image model")));
}

}  // namespace
