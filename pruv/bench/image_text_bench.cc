// Secrets in text read from images, measured without an engine: both sides
// of the repair of readings, at scale.
//
// Ordinary text: every text file under /usr/share/doc and /usr/include
// (.gz read decompressed), the word lists under /usr/share/dict, and
// generated values that are no secret (UUIDs, hex digests, part, tracking,
// invoice and licence numbers, words that start like a token's prefix), cut
// into pages of up to 40 lines.  Each page goes through the image-text path
// as read (the text as typed) and again with each engine's reading noise;
// a secret found there that the plain rules do not find in the page as
// typed is an extra find (none is the goal).  A find counts as the plain
// rules' when six characters in a row of it (no white space among them)
// stand in one of their finds.
//
// Random secrets: every rule of the catalogue in several real forms, values
// assigned to a secret's name and random values alone, in a few settings
// (alone, a .env file, a sentence, JSON, wrapped over lines), through the
// same path as read and with the same noise.  A secret is masked when a find
// covers it so that no six characters in a row of its value (as typed or
// as misread) stay in the text outside the finds.
//
// The noise: the misreadings counted by --measure from an engine's readings
// of rendered text (pruv_bench_ocr_tokens --readings R --truth T), one
// table a file; by default the tables in this folder,
// reading_noise_fallback.tsv and reading_noise_ppocr.tsv.
//
//   build/pruv/bench/pruv_bench_image_text
//   --ordinary / --secrets   only that half
//   --values N       generated values of each ordinary kind (default 1000000)
//   --samples N      random secrets of each kind (default 20000)
//   --no-files       no files, no word lists: generated values only
//   --noise F        a noise table (repeatable; replaces the default ones)
//   --floor R        the confusions named for engines (O/0, l/1/I, S/5, B/8,
//                    G/6, Z/2, rn/m, k/R, a dash read as a long dash) at
//                    least R each where the readings show fewer (default 0.002)
//   --scale K        every noise rate times K (default 1)
//   --threads N      (default 3)
//   --examples N     examples printed per row (default 3)
//   --seed N         (default 20261216)
//   --measure R T [--out F]   instead: the misreadings of readings file R
//                    against truth file T, printed, and written to F
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "reading_noise.h"
#include "stage_a/text/secrets.h"
#include "support/temp_dir.h"
#include "text_samples.h"

namespace {

namespace bench = pruv::bench;
namespace fs = std::filesystem;

#ifndef PRUV_BENCH_DIR
#define PRUV_BENCH_DIR "."
#endif

int g_threads = 3;
int g_examples = 3;
std::size_t g_values = 1000000;
std::size_t g_samples = 20000;
bool g_files = true;
bool g_ordinary = true, g_secrets = true;
double g_scale = 1.0;
double g_floor = 0.002;
unsigned g_seed = 20261216;

// The secrets of text read from an image, as the pipeline finds them: the
// tokens the reading split joined again, the rules, then the widening over
// misread characters.  `text` is the text the finds' offsets refer to.
std::vector<pruv::SecretHit> image_text_secrets(std::string_view reading, std::string& text) {
  text = pruv::join_split_tokens(reading);
  std::vector<pruv::SecretHit> hits = pruv::detect_secrets(text);
  pruv::widen_for_misreads(text, hits);
  return hits;
}

struct Noise {
  std::string name;
  bench::ReadingNoise model;
};

std::vector<Noise> g_noise;

bool is_separator(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '_' || c == '-' || c == '.'; }

// Whether six characters in a row of `part` (no separator among them)
// stand in `text`.
bool shares_run(std::string_view part, std::string_view text) {
  for (std::size_t i = 0; i + 6 <= part.size(); ++i) {
    const std::string_view run = part.substr(i, 6);
    if (std::ranges::any_of(run, is_separator)) continue;
    if (text.find(run) != std::string_view::npos) return true;
  }
  return false;
}

// Whether six characters in a row of `found` (no white space among them,
// separators allowed: a product key's groups are five long) stand in
// `text`: a find of the plain rules, however widened or misread around it.
bool shares_chars(std::string_view found, std::string_view text) {
  for (std::size_t i = 0; i + 6 <= found.size(); ++i) {
    const std::string_view run = found.substr(i, 6);
    if (run.find_first_of(" \n\t") != std::string_view::npos) continue;
    if (text.find(run) != std::string_view::npos) return true;
  }
  return false;
}

std::string one_line(std::string_view s, std::size_t limit = 160) {
  std::string out(s.substr(0, limit));
  std::ranges::replace(out, '\n', '|');
  return out;
}

std::string percent(int part, int all) {
  char b[32];
  std::snprintf(b, sizeof b, "%6.2f %%", 100.0 * part / std::max(1, all));
  return b;
}

// ---------------------------------------------------------------------------
// Ordinary text.

struct Extra {
  std::size_t count = 0;
  std::vector<std::string> examples;
};

struct OrdinaryTally {
  std::size_t pages = 0, bytes = 0, plain = 0;
  // pass -> rule -> extra finds; pass -> source -> extra finds
  std::vector<std::map<std::string, Extra>> by_rule;
  std::vector<std::map<std::string, std::size_t>> by_source;
  std::map<std::string, std::size_t> pages_of, bytes_of;

  void merge(const OrdinaryTally& o) {
    pages += o.pages, bytes += o.bytes, plain += o.plain;
    by_rule.resize(std::max(by_rule.size(), o.by_rule.size()));
    by_source.resize(std::max(by_source.size(), o.by_source.size()));
    for (std::size_t p = 0; p < o.by_rule.size(); ++p) {
      for (const auto& [rule, e] : o.by_rule[p]) {
        Extra& mine = by_rule[p][rule];
        mine.count += e.count;
        for (const std::string& x : e.examples) {
          if (mine.examples.size() < static_cast<std::size_t>(g_examples)) mine.examples.push_back(x);
        }
      }
      for (const auto& [s, n] : o.by_source[p]) by_source[p][s] += n;
    }
    for (const auto& [s, n] : o.pages_of) pages_of[s] += n;
    for (const auto& [s, n] : o.bytes_of) bytes_of[s] += n;
  }
};

// One page through every pass: as read, then with each noise.
void judge_page(std::string_view page, const std::string& source, std::mt19937_64& rng, OrdinaryTally& t) {
  const std::vector<pruv::SecretHit> plain = pruv::detect_secrets(page);
  std::vector<std::string_view> plain_text;
  for (const pruv::SecretHit& h : plain) plain_text.push_back(page.substr(h.start, h.end - h.start));
  ++t.pages, t.bytes += page.size(), t.plain += plain.size();
  ++t.pages_of[source], t.bytes_of[source] += page.size();
  t.by_rule.resize(1 + g_noise.size());
  t.by_source.resize(1 + g_noise.size());
  std::string text;
  for (std::size_t pass = 0; pass <= g_noise.size(); ++pass) {
    const std::string reading = pass == 0 ? std::string(page) : g_noise[pass - 1].model.misread(page, rng);
    for (const pruv::SecretHit& h : image_text_secrets(reading, text)) {
      const std::string_view found = std::string_view(text).substr(h.start, h.end - h.start);
      if (std::ranges::any_of(plain_text, [&](std::string_view p) { return shares_chars(found, p); })) continue;
      Extra& e = t.by_rule[pass][std::string(h.rule)];
      ++e.count;
      ++t.by_source[pass][source];
      if (e.examples.size() < static_cast<std::size_t>(g_examples)) {
        const std::size_t from = h.start > 40 ? h.start - 40 : 0;
        e.examples.push_back("[" + one_line(found, 90) + "] in \"" +
                             one_line(std::string_view(text).substr(from, h.end + 40 - from)) + "\" (" + source + ")");
      }
    }
  }
}

// Text cut into pages of up to 40 lines and 3,000 bytes.
template <class F>
void for_each_page(std::string_view text, F&& f) {
  std::size_t start = 0, lines = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    if (++lines == 40 || i + 1 - start >= 3000) {
      f(text.substr(start, i - start));
      start = i + 1, lines = 0;
    }
  }
  if (start < text.size()) f(text.substr(start));
}

// The file's text, decompressed if it is gzip; "" where it is no text (a
// zero byte in its first 8 KB).
std::string text_of(const fs::path& p) {
  gzFile f = gzopen(p.c_str(), "rb");
  if (!f) return "";
  std::string out;
  char buf[65536];
  for (int n; (n = gzread(f, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  gzclose(f);
  if (out.substr(0, 8192).find('\0') != std::string::npos) return "";
  return out;
}

struct Work {
  std::string source;  // "doc", "include", "word list", or an ordinary kind
  fs::path path;       // a file; empty: a block of generated values
  std::size_t block = 0;
};

constexpr std::size_t kBlock = 2000;  // generated values per work item

std::vector<std::string> g_dictionary;

void run_work(const Work& w, OrdinaryTally& t) {
  std::mt19937_64 rng(g_seed ^ (std::hash<std::string>{}(w.source + w.path.string()) + w.block * 0x9E3779B97F4A7C15ull));
  if (!w.path.empty()) {
    const std::string text = text_of(w.path);
    for_each_page(text, [&](std::string_view page) { judge_page(page, w.source, rng, t); });
    return;
  }
  const std::size_t n = std::min(kBlock, g_values - w.block * kBlock);
  std::string page;
  std::size_t lines = 0, page_lines = 1 + rng() % 25;
  // One page in twenty is a crop of one value.
  if (rng() % 20 == 0) page_lines = 1;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string line = bench::ordinary_line(w.source, rng, g_dictionary);
    page += (lines ? "\n" : "") + (page_lines == 1 && line.find(' ') != std::string::npos && rng() % 2
                                       ? line.substr(line.rfind(' ') + 1)
                                       : line);
    if (++lines == page_lines || i + 1 == n) {
      judge_page(page, w.source, rng, t);
      page.clear(), lines = 0;
      page_lines = rng() % 20 == 0 ? 1 : 1 + rng() % 25;
    }
  }
}

std::vector<std::string> dictionary_files() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/share/dict", ec)) {
    const std::string name = e.path().filename().string();
    if (e.is_symlink() || !e.is_regular_file() || name.starts_with("README") || name.find('.') != std::string::npos)
      continue;
    out.push_back(e.path().string());
  }
  std::ranges::sort(out);
  return out;
}

void ordinary_bench() {
  std::vector<Work> work;
  if (g_files) {
    for (const auto& [root, source] : {std::pair{"/usr/share/doc", "doc"}, std::pair{"/usr/include", "include"}}) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
           it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_symlink() || !it->is_regular_file()) continue;
        work.push_back(Work{source, it->path(), 0});
      }
    }
    const std::vector<std::string> lists = dictionary_files();
    if (lists.empty()) std::printf("note: no word list under /usr/share/dict (install wamerican, wbritish): skipped\n");
    for (const std::string& l : lists) {
      work.push_back(Work{"word list", l, 0});
    }
    if (!lists.empty()) {
      const std::string all = pruv::testing::read_file(lists.front());
      for (std::size_t at = 0; at < all.size();) {
        std::size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        if (end > at) g_dictionary.emplace_back(all.substr(at, end - at));
        at = end + 1;
      }
    }
  }
  for (const std::string& kind : bench::ordinary_kinds()) {
    for (std::size_t b = 0; b * kBlock < g_values; ++b) work.push_back(Work{kind, {}, b});
  }
  std::atomic<std::size_t> next{0};
  OrdinaryTally total;
  std::mutex mutex;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int k = 0; k < g_threads; ++k) {
    threads.emplace_back([&] {
      OrdinaryTally mine;
      for (std::size_t i = next++; i < work.size(); i = next++) run_work(work[i], mine);
      std::lock_guard lock(mutex);
      total.merge(mine);
    });
  }
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("\nOrdinary text through the image-text path: %zu pages, %.1f MB, %zu finds of the plain rules, "
              "%.0f s on %d threads\n",
              total.pages, static_cast<double>(total.bytes) / 1e6, total.plain, seconds, g_threads);
  std::printf("  %-14s %9s %9s", "source", "pages", "MB");
  std::printf(" %12s", "as read");
  for (const Noise& n : g_noise) std::printf(" %12s", ("noisy " + n.name).c_str());
  std::printf("   (extra finds)\n");
  for (const auto& [source, pages] : total.pages_of) {
    std::printf("  %-14s %9zu %9.1f", source.c_str(), pages, static_cast<double>(total.bytes_of[source]) / 1e6);
    for (std::size_t p = 0; p < total.by_source.size(); ++p) std::printf(" %12zu", total.by_source[p][source]);
    std::printf("\n");
  }
  std::map<std::string, int> rules;
  for (const auto& pass : total.by_rule) {
    for (const auto& [rule, e] : pass) rules[rule] = 1;
  }
  std::printf("  extra finds by rule:\n");
  std::size_t all[8] = {};
  for (const auto& [rule, _] : rules) {
    std::printf("  %-24s", rule.c_str());
    for (std::size_t p = 0; p < total.by_rule.size(); ++p) {
      const auto it = total.by_rule[p].find(rule);
      const std::size_t n = it == total.by_rule[p].end() ? 0 : it->second.count;
      if (p < 8) all[p] += n;
      std::printf(" %12zu", n);
    }
    std::printf("\n");
  }
  std::printf("  %-24s", "all rules");
  for (std::size_t p = 0; p < total.by_rule.size() && p < 8; ++p) std::printf(" %12zu", all[p]);
  std::printf("\n");
  for (std::size_t p = 0; p < total.by_rule.size(); ++p) {
    if (total.by_rule[p].empty()) continue;
    std::printf("  examples, %s:\n", p == 0 ? "as read" : ("noisy " + g_noise[p - 1].name).c_str());
    for (const auto& [rule, e] : total.by_rule[p]) {
      for (const std::string& x : e.examples) std::printf("    %-18s %s\n", rule.c_str(), x.c_str());
    }
  }
}

// ---------------------------------------------------------------------------
// Random secrets.

const std::vector<std::string>& secret_contexts() {
  static const std::vector<std::string> c = {"alone", "env", "sentence", "json", "wrapped"};
  return c;
}

struct Page {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> value_spans;  // each secret part's bytes in `text`
};

// A secret in one setting; a random value alone is always alone.
Page secret_page(const bench::SecretSample& s, std::string_view context, std::mt19937_64& rng) {
  Page p;
  std::vector<std::string> before, after;
  std::string lead, trail;  // around the secret's first line
  std::size_t wrap = 0;
  const bool pem = s.lines.size() > 1;
  const bool named = s.kind != "assigned" && s.kind != "lone";
  if (context == "env") {
    before = {"# .env", "NODE_ENV=production"};
    after = {"LOG_LEVEL=info"};
    if (named) lead = s.name + (pem ? "=\"" : "=");
  } else if (context == "sentence") {
    static constexpr std::array<std::string_view, 5> leads = {"Using credentials ", "echo ", "docker login -u ci -p ",
                                                              "Your new token is ", "here it is: "};
    static constexpr std::array<std::string_view, 4> trails = {" for the deploy", "", " (expires in 30 days)", " thanks!"};
    lead = bench::pick(rng, leads);
    trail = pem ? "" : std::string(bench::pick(rng, trails));
  } else if (context == "json") {
    before = {"{", "  \"service\": \"billing\","};
    after = {"  \"region\": \"eu-west-1\"", "}"};
    if (named) lead = "  \"" + s.name + "\": \"", trail = pem ? "" : "\",";
  } else if (context == "wrapped") {
    before = {"Sam  10:42"};
    after = {"thanks!"};
    wrap = 22 + rng() % 14;
  }
  for (const std::string& l : before) p.text += l + "\n";
  for (std::size_t i = 0; i < s.lines.size(); ++i) {
    std::string line = (i == 0 ? lead : "") + s.lines[i] + (i + 1 == s.lines.size() ? trail : "");
    const std::size_t line_start = p.text.size();
    std::string written;
    for (std::size_t at = 0; at < line.size(); at += wrap ? wrap : line.size()) {
      written += (at ? "\n" : "") + line.substr(at, wrap ? wrap : line.size());
    }
    // Each part of the value on this line, its offsets moved past the breaks the wrap put in.
    for (const std::string& v : s.value) {
      const std::size_t at = line.find(v);
      if (at == std::string::npos) continue;
      auto moved = [&](std::size_t x) { return line_start + x + (wrap && x ? (x - 1) / wrap : 0); };
      p.value_spans.emplace_back(moved(at), moved(at + v.size() - 1) + 1);
    }
    p.text += written + "\n";
  }
  for (const std::string& l : after) p.text += l + "\n";
  if (s.kind == "lone") p.text = s.lines[0], p.value_spans = {{0, s.lines[0].size()}};
  return p;
}

struct Masked {
  int masked = 0, all = 0;
  std::vector<std::string> misses;
};

struct SecretTally {
  std::vector<std::map<std::string, Masked>> by_kind, by_context;  // pass -> row
  void merge(const SecretTally& o) {
    for (auto [mine, theirs] : {std::pair{&by_kind, &o.by_kind}, std::pair{&by_context, &o.by_context}}) {
      mine->resize(std::max(mine->size(), theirs->size()));
      for (std::size_t p = 0; p < theirs->size(); ++p) {
        for (const auto& [row, m] : (*theirs)[p]) {
          Masked& x = (*mine)[p][row];
          x.masked += m.masked, x.all += m.all;
          for (const std::string& e : m.misses) {
            if (x.misses.size() < static_cast<std::size_t>(g_examples)) x.misses.push_back(e);
          }
        }
      }
    }
  }
};

void judge_secret(const bench::SecretSample& s, std::string_view context, std::mt19937_64& rng, SecretTally& t) {
  const Page page = secret_page(s, context, rng);
  t.by_kind.resize(2 + g_noise.size());
  t.by_context.resize(2 + g_noise.size());
  std::vector<std::uint32_t> source;
  std::string text;
  // The passes: as read, each noise, then the plain rules on the text as typed.
  const std::size_t typed = g_noise.size() + 1;
  for (std::size_t pass = 0; pass <= typed; ++pass) {
    const bool noisy = pass > 0 && pass < typed;
    const std::string reading = noisy ? g_noise[pass - 1].model.misread(page.text, rng, &source) : page.text;
    // The value as typed, and as misread.
    std::vector<std::string> parts = s.value;
    if (noisy) {
      for (const auto& [from, to] : page.value_spans) {
        std::string misread;
        for (std::size_t k = 0; k + 1 < source.size(); ++k) {
          if (source[k] >= from && source[k] < to) misread += reading[k];
        }
        parts.push_back(std::move(misread));
      }
    }
    std::vector<pruv::SecretHit> hits = image_text_secrets(reading, text);
    if (pass == typed) hits = pruv::detect_secrets(text = page.text);
    std::string shown = text;
    for (const pruv::SecretHit& h : hits) {
      for (std::size_t k = h.start; k < h.end && k < shown.size(); ++k) shown[k] = '*';
    }
    const bool masked =
        !hits.empty() && std::ranges::none_of(parts, [&](const std::string& v) { return shares_run(v, shown); });
    for (Masked* m : {&t.by_kind[pass][s.kind], &t.by_context[pass][std::string(context)]}) {
      ++m->all;
      m->masked += masked ? 1 : 0;
    }
    Masked& k = t.by_kind[pass][s.kind];
    if (!masked && k.misses.size() < static_cast<std::size_t>(g_examples)) {
      k.misses.push_back(std::string(context) + ": " + one_line(shown, 200));
    }
  }
}

void secrets_bench() {
  const std::vector<std::string>& kinds = bench::secret_kinds();
  std::atomic<std::size_t> next{0};
  constexpr std::size_t kPerItem = 500;
  const std::size_t per_kind = (g_samples + kPerItem - 1) / kPerItem;
  SecretTally total;
  std::mutex mutex;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int k = 0; k < g_threads; ++k) {
    threads.emplace_back([&] {
      SecretTally mine;
      for (std::size_t i = next++; i < kinds.size() * per_kind; i = next++) {
        const std::string& kind = kinds[i / per_kind];
        std::mt19937_64 rng(g_seed + 7919 * i);
        for (std::size_t j = (i % per_kind) * kPerItem; j < std::min(g_samples, (i % per_kind + 1) * kPerItem); ++j) {
          const bench::SecretSample s = bench::secret_sample(kind, rng);
          const std::string& context =
              kind == "lone" ? secret_contexts().front() : secret_contexts()[rng() % secret_contexts().size()];
          judge_secret(s, context, rng, mine);
        }
      }
      std::lock_guard lock(mutex);
      total.merge(mine);
    });
  }
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("\nRandom secrets through the image-text path: share masked, %zu of each kind, %.0f s on %d threads\n"
              "(typed, plain: the plain rules on the text as typed)\n",
              g_samples, seconds, g_threads);
  auto table = [&](const std::vector<std::map<std::string, Masked>>& rows, const char* what) {
    std::printf("  %-12s %10s", what, "as read");
    for (const Noise& n : g_noise) std::printf(" %16s", ("noisy " + n.name).c_str());
    std::printf(" %16s\n", "typed, plain");
    std::vector<int> masked(rows.size()), all(rows.size());
    for (const auto& [row, _] : rows[0]) {
      std::printf("  %-12s", row.c_str());
      for (std::size_t p = 0; p < rows.size(); ++p) {
        const Masked& m = rows[p].at(row);
        masked[p] += m.masked, all[p] += m.all;
        std::printf(" %*s", p == 0 ? 10 : 16, percent(m.masked, m.all).c_str());
      }
      std::printf("\n");
    }
    std::printf("  %-12s", "all");
    for (std::size_t p = 0; p < rows.size(); ++p) std::printf(" %*s", p == 0 ? 10 : 16, percent(masked[p], all[p]).c_str());
    std::printf("\n");
  };
  table(total.by_kind, "kind");
  table(total.by_context, "setting");
  for (std::size_t p = 0; p + 1 < total.by_kind.size(); ++p) {
    std::printf("  misses, %s (the text as the record would show it, finds starred):\n",
                p == 0 ? "as read" : ("noisy " + g_noise[p - 1].name).c_str());
    for (const auto& [kind, m] : total.by_kind[p]) {
      for (const std::string& x : m.misses) std::printf("    %-10s %s\n", kind.c_str(), x.c_str());
    }
  }
}

// ---------------------------------------------------------------------------
// The noise tables.

// The fields of a readings file's line (see pruv_bench_ocr_tokens
// --readings): font, kind, context, secret parts, text (unescaped).
std::vector<std::string> reading_lines(const std::string& path) {
  std::vector<std::string> out;
  const std::string all = pruv::testing::read_file(path);
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    std::string_view line = std::string_view(all).substr(at, end - at);
    at = end + 1;
    std::size_t from = 0;
    for (int f = 0; f < 4 && from != std::string_view::npos; ++f) {
      const std::size_t tab = line.find('\t', from);
      from = tab == std::string_view::npos ? tab : tab + 1;
    }
    if (from == std::string_view::npos) continue;
    out.push_back(bench::unescape_run(line.substr(from)));
  }
  return out;
}

int measure(const std::string& readings, const std::string& truth, const std::string& out) {
  std::vector<std::string> r, t;
  try {
    r = reading_lines(readings), t = reading_lines(truth);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  if (r.size() != t.size() || r.empty()) {
    std::fprintf(stderr, "%zu readings against %zu truths: not one file's pair\n", r.size(), t.size());
    return 1;
  }
  bench::MisreadingCounter counter;
  for (std::size_t i = 0; i < r.size(); ++i) counter.add(t[i], r[i]);
  const std::vector<bench::Misreading> table = counter.table();
  std::printf("%zu readings, %llu characters rendered, %.2f %% of them in runs of garbage no table models\n", r.size(),
              static_cast<unsigned long long>(counter.truth_chars()),
              100.0 * static_cast<double>(counter.garbage_chars()) / static_cast<double>(counter.truth_chars()));
  std::printf("  %-8s %-8s %8s %10s %9s\n", "rendered", "read", "count", "chances", "rate");
  for (std::size_t i = 0; i < table.size() && i < 80; ++i) {
    const bench::Misreading& m = table[i];
    std::printf("  %-8s %-8s %8llu %10llu %8.3f %%\n", bench::escape_run(m.from).c_str(), bench::escape_run(m.to).c_str(),
                static_cast<unsigned long long>(m.count), static_cast<unsigned long long>(m.chances), 100.0 * m.rate());
  }
  if (!out.empty()) {
    pruv::testing::write_file(out, bench::table_file(table, "misreadings of " + readings + " against " + truth));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> noise_files;
  std::string measure_r, measure_t, measure_out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--ordinary") {
      g_secrets = false;
    } else if (a == "--secrets") {
      g_ordinary = false;
    } else if (a == "--no-files") {
      g_files = false;
    } else if (a == "--values" && more) {
      g_values = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--samples" && more) {
      g_samples = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--noise" && more) {
      noise_files.emplace_back(argv[++i]);
    } else if (a == "--floor" && more) {
      g_floor = std::atof(argv[++i]);
    } else if (a == "--scale" && more) {
      g_scale = std::atof(argv[++i]);
    } else if (a == "--threads" && more) {
      g_threads = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--examples" && more) {
      g_examples = std::max(0, std::atoi(argv[++i]));
    } else if (a == "--seed" && more) {
      g_seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--measure" && i + 2 < argc) {
      measure_r = argv[++i], measure_t = argv[++i];
    } else if (a == "--out" && more) {
      measure_out = argv[++i];
    } else {
      std::fprintf(stderr, "unknown argument: %s (see the head of image_text_bench.cc)\n", argv[i]);
      return 2;
    }
  }
  if (!measure_r.empty()) return measure(measure_r, measure_t, measure_out);
  if (noise_files.empty()) {
    for (const char* name : {"reading_noise_fallback.tsv", "reading_noise_ppocr.tsv"}) {
      noise_files.push_back(std::string(PRUV_BENCH_DIR) + "/" + name);
    }
  }
  // The confusions named for engines (lookalike characters, two letters
  // read as one, a dash read as a long one): at least g_floor each, where
  // the readings measured show fewer.
  static const std::pair<const char*, const char*> kNamed[] = {
      {"O", "0"}, {"0", "O"}, {"l", "1"}, {"1", "l"}, {"I", "1"}, {"1", "I"}, {"I", "l"}, {"l", "I"},
      {"S", "5"}, {"5", "S"}, {"B", "8"}, {"8", "B"}, {"G", "6"}, {"6", "G"}, {"Z", "2"}, {"2", "Z"},
      {"rn", "m"}, {"m", "rn"}, {"k", "R"}, {"R", "k"}, {"-", "\xe2\x80\x94"}, {"-", "\xe2\x80\x93"}};
  auto with_floor = [](std::vector<bench::Misreading> table) {
    for (const auto& [from, to] : kNamed) {
      auto it = std::ranges::find_if(table, [&](const bench::Misreading& m) { return m.from == from && m.to == to; });
      if (it != table.end() && it->rate() >= g_floor) continue;
      constexpr std::uint64_t kChances = 1000000;
      const bench::Misreading floor{from, to, static_cast<std::uint64_t>(g_floor * kChances + 0.5), kChances};
      if (it == table.end()) {
        table.push_back(floor);
      } else {
        *it = floor;
      }
    }
    return table;
  };
  for (const std::string& f : noise_files) {
    std::error_code ec;
    if (!fs::exists(f, ec)) {
      std::printf("note: no noise table %s: its noisy pass is skipped\n", f.c_str());
      continue;
    }
    std::string name = fs::path(f).stem().string();
    if (name.starts_with("reading_noise_")) name = name.substr(14);
    g_noise.push_back(
        Noise{name, bench::ReadingNoise(with_floor(bench::parse_table_file(pruv::testing::read_file(f))), g_scale)});
    double lost_space = 0, added_space = 0;
    for (const bench::Misreading& m : g_noise.back().model.table()) {
      if (m.from == " " && m.to.empty()) lost_space += m.rate();
      if (m.from.empty() && m.to == " ") added_space += m.rate();
    }
    std::printf("noise %s: %zu misreadings; spaces lost %.2f %%, spaces added %.3f %% per character; the named "
                "confusions at least %.2f %% (all x%.1f)\n",
                name.c_str(), g_noise.back().model.table().size(), 100 * lost_space, 100 * added_space, 100 * g_floor,
                g_scale);
  }
  if (g_secrets) secrets_bench();
  if (g_ordinary) ordinary_bench();
  return 0;
}
