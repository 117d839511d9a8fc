#pragma once
// How OCR engines misread text, counted from real readings of rendered
// text, and that noise put into typed text.
//
// A reading is aligned with the text that was rendered (fewest edits); each
// run of edits between two agreeing characters is one misreading, the
// rendered run read as another: a lookalike character ("O" read "0"), two
// letters read as one ("rn" read "m"), a space lost ("a b" read "ab") or
// added, a dash read as a long dash.  A run of substitutions alone is taken
// character by character; a run longer than two characters on either side
// is garbage no table models, counted apart.  The rate of a misreading is
// how often it was made over how often its rendered run occurs in the
// rendered text (an added character: over every rendered character).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_text.h"

namespace pruv::bench {

struct Misreading {
  std::string from;  // as rendered: "" (an added character), one or two characters
  std::string to;    // as read: "" (lost), or the run read in its place
  std::uint64_t count = 0;
  std::uint64_t chances = 0;  // occurrences of `from` in the rendered text
  double rate() const { return chances ? static_cast<double>(count) / static_cast<double>(chances) : 0.0; }
};

// The characters of UTF-8 text, each as its bytes.
inline std::vector<std::string_view> utf8_chars(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    n = std::min(n, s.size() - i);
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// Counts the misreadings of readings against the text rendered.
class MisreadingCounter {
 public:
  // One reading of a rendered text.
  void add(std::string_view truth, std::string_view reading) {
    const std::vector<std::string_view> a = utf8_chars(truth), b = utf8_chars(reading);
    const std::size_t n = a.size(), m = b.size();
    // Fewest edits; ties go to agreement, then substitution, then loss.
    std::vector<std::uint32_t> d = pruv::bench::edit_table(a, b);
    auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return d[i * (m + 1) + j]; };
    // Walk back; ops in reverse: 'M' agree, 'S' substitute, 'D' lost, 'I' added.
    std::string ops;
    std::size_t i = n, j = m;
    while (i > 0 || j > 0) {
      if (i > 0 && j > 0 && a[i - 1] == b[j - 1] && at(i, j) == at(i - 1, j - 1)) {
        ops += 'M', --i, --j;
      } else if (i > 0 && j > 0 && at(i, j) == at(i - 1, j - 1) + 1) {
        ops += 'S', --i, --j;
      } else if (i > 0 && at(i, j) == at(i - 1, j) + 1) {
        ops += 'D', --i;
      } else {
        ops += 'I', --j;
      }
    }
    std::reverse(ops.begin(), ops.end());
    truth_chars_ += n;
    truths_.emplace_back(truth);
    std::size_t ti = 0, ri = 0;
    for (std::size_t k = 0; k < ops.size();) {
      if (ops[k] == 'M') {
        ++ti, ++ri, ++k;
        continue;
      }
      std::size_t e = k;
      while (e < ops.size() && ops[e] != 'M') ++e;
      const std::string_view run(ops.data() + k, e - k);
      std::string from, to;
      std::size_t tn = 0, rn = 0;
      for (char op : run) {
        if (op != 'I') from += a[ti + tn++];
        if (op != 'D') to += b[ri + rn++];
      }
      if (run.find_first_not_of('S') == std::string_view::npos) {
        for (std::size_t x = 0; x < tn; ++x) ++runs_[{std::string(a[ti + x]), std::string(b[ri + x])}];
      } else if (tn <= 2 && rn <= 2) {
        ++runs_[{from, to}];
      } else {
        garbage_chars_ += tn;
      }
      ti += tn, ri += rn, k = e;
    }
  }

  std::uint64_t truth_chars() const { return truth_chars_; }
  std::uint64_t garbage_chars() const { return garbage_chars_; }

  // The misreadings seen at least `min_count` times, most frequent first.
  std::vector<Misreading> table(std::uint64_t min_count = 1) const {
    std::map<std::string, std::uint64_t> chances;
    for (const auto& [key, count] : runs_) {
      if (count >= min_count) chances[key.first] = 0;
    }
    for (auto& [from, c] : chances) {
      if (from.empty()) {
        c = truth_chars_;
        continue;
      }
      for (const std::string& t : truths_) {
        for (std::size_t p = t.find(from); p != std::string::npos; p = t.find(from, p + 1)) ++c;
      }
    }
    std::vector<Misreading> out;
    for (const auto& [key, count] : runs_) {
      if (count >= min_count) out.push_back(Misreading{key.first, key.second, count, chances[key.first]});
    }
    std::stable_sort(out.begin(), out.end(), [](const Misreading& x, const Misreading& y) { return x.count > y.count; });
    return out;
  }

 private:
  std::map<std::pair<std::string, std::string>, std::uint64_t> runs_;
  std::vector<std::string> truths_;
  std::uint64_t truth_chars_ = 0, garbage_chars_ = 0;
};

// A run written with its white space and backslashes escaped, for a table
// file and for printing.
inline std::string escape_run(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == ' ') {
      out += "\\s";
    } else {
      out += c;
    }
  }
  return out;
}

inline std::string unescape_run(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char e = s[++i];
    out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 's' ? ' ' : e;
  }
  return out;
}

// A table file: one misreading a line, "from<TAB>to<TAB>count<TAB>chances",
// runs escaped ("" written as nothing); lines starting with "#" are notes.
inline std::string table_file(const std::vector<Misreading>& table, std::string_view note) {
  std::string out = "# " + std::string(note) + "\n";
  for (const Misreading& m : table) {
    out += escape_run(m.from) + "\t" + escape_run(m.to) + "\t" + std::to_string(m.count) + "\t" +
           std::to_string(m.chances) + "\n";
  }
  return out;
}

inline std::vector<Misreading> parse_table_file(std::string_view text) {
  std::vector<Misreading> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string_view> f;
    for (std::size_t k = 0;;) {
      const std::size_t tab = line.find('\t', k);
      f.push_back(line.substr(k, tab == std::string_view::npos ? std::string_view::npos : tab - k));
      if (tab == std::string_view::npos) break;
      k = tab + 1;
    }
    if (f.size() != 4) continue;
    out.push_back(Misreading{unescape_run(f[0]), unescape_run(f[1]), std::stoull(std::string(f[2])),
                             std::stoull(std::string(f[3]))});
  }
  return out;
}

// Misreadings put into typed text at their rates (times `scale`).
class ReadingNoise {
 public:
  explicit ReadingNoise(std::vector<Misreading> table, double scale = 1.0) : table_(std::move(table)) {
    for (std::size_t k = 0; k < table_.size(); ++k) {
      const Misreading& m = table_[k];
      const double p = std::min(1.0, m.rate() * scale);
      if (m.from.empty()) {
        added_.emplace_back(p, k);
      } else {
        by_first_[static_cast<unsigned char>(m.from[0])].emplace_back(p, k);
      }
    }
  }

  const std::vector<Misreading>& table() const { return table_; }

  // `text` as an engine might read it.  With `source`, the offset in
  // `text` of each byte of the result (and one past its end), an added
  // character's the offset of the character after it.
  template <class Rng>
  std::string misread(std::string_view text, Rng& rng, std::vector<std::uint32_t>* source = nullptr) const {
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    if (source) source->clear();
    auto put = [&](std::string_view s, std::size_t from) {
      out += s;
      if (source) source->insert(source->end(), s.size(), static_cast<std::uint32_t>(from));
    };
    for (std::size_t i = 0; i < text.size();) {
      double u = uniform(rng);
      for (const auto& [p, k] : added_) {
        if (u < p) {
          put(table_[k].to, i);
          break;
        }
        u -= p;
      }
      u = uniform(rng);
      bool done = false;
      for (const auto& [p, k] : by_first_[static_cast<unsigned char>(text[i])]) {
        const std::string& from = table_[k].from;
        if (text.compare(i, from.size(), from) != 0) continue;
        if (u < p) {
          put(table_[k].to, i);
          i += from.size();
          done = true;
          break;
        }
        u -= p;
      }
      if (!done) {
        put(text.substr(i, 1), i);
        ++i;
      }
    }
    if (source) source->push_back(static_cast<std::uint32_t>(text.size()));
    return out;
  }

 private:
  std::vector<Misreading> table_;
  std::vector<std::pair<double, std::size_t>> added_;
  std::vector<std::pair<double, std::size_t>> by_first_[256];
};

}  // namespace pruv::bench
