// The regular-expression layer over PCRE2 (see regex.h for the dialect).

#define PCRE2_CODE_UNIT_WIDTH 8
#include "regex/regex.h"

#include <pcre2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "regex/regex_linear.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define PRUV_REGEX_SSE2 1
#endif

namespace pruv {

namespace {

// Work limits of one engine search; a search that reaches one is finished
// by the state-set matcher.
constexpr std::uint32_t kMatchLimit = 20'000'000;
// For "matches anywhere", the engine's work limit at each start grows with
// the state-set program instead: a search of n bytes then costs the engine
// at most n times that limit before the state-set matcher, which holds at
// most one copy of each state a character, answers instead.  An ordinary
// pattern stays far below the limit at each start (a few backtracking points
// a state); one that tries too many ways from one start (nested
// repetitions, a long run read again from every start) meets it at the first
// start that does.  The limit counts steps, and a repetition of a single
// character test reads all its characters in one step: a pattern with one
// that may read more than kAnywhereStepsPerState characters (\w{2,},
// [\s\S]{4000}) could read them again at every start without ever meeting
// the limit.  The engine answers such a pattern only where that reading is
// bounded: where the longest run of the text that such a repetition could
// read (its count, the text's length, the longest run of bytes its test may
// pass) is at most kAnywhereStepsPerState, or that run times the text's
// length is at most kAnywhereEngineReads, about what the state-set matcher
// spends learning the steps of a long repetition; elsewhere that matcher
// answers alone.
constexpr std::uint32_t kAnywhereStepsPerState = 16;
constexpr std::uint64_t kAnywhereEngineReads = std::uint64_t{1} << 24;
constexpr std::uint32_t kAnywhereStepsMin = 256;
constexpr std::uint32_t kHeapLimitKiB = 256 * 1024;
constexpr std::size_t kJitStackStart = 64 * 1024;
constexpr std::size_t kJitStackMax = 16 * 1024 * 1024;

// A pattern is compiled to machine code (a tenth of a millisecond or more
// each) once it is asked about a text of this many bytes, or this many
// times: a short run over a short text is over sooner in the interpreter,
// and a program that starts, classifies one short item and ends pays for
// no machine code at all.
constexpr std::size_t kJitSubjectBytes = 1024;
constexpr std::uint32_t kJitUses = 64;

constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_CIRCUMFLEX |
                                          PCRE2_MATCH_INVALID_UTF | PCRE2_NEVER_BACKSLASH_C;

// Per-thread matching resources: a match context with its JIT stack and a
// reusable match-data block.
struct ThreadScratch {
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;
  pcre2_match_data* data = nullptr;
  std::uint32_t pairs = 0;

  ThreadScratch() {
    context = pcre2_match_context_create(nullptr);
    if (context) {
      pcre2_set_match_limit(context, kMatchLimit);
      pcre2_set_heap_limit(context, kHeapLimitKiB);
      jit_stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
      if (jit_stack) pcre2_jit_stack_assign(context, nullptr, jit_stack);
    }
  }
  ~ThreadScratch() {
    if (data) pcre2_match_data_free(data);
    if (jit_stack) pcre2_jit_stack_free(jit_stack);
    if (context) pcre2_match_context_free(context);
  }
  ThreadScratch(const ThreadScratch&) = delete;
  ThreadScratch& operator=(const ThreadScratch&) = delete;

  pcre2_match_data* data_for(std::uint32_t groups) {
    std::uint32_t need = std::max<std::uint32_t>(groups + 1, 16);
    if (!data || pairs < need) {
      if (data) pcre2_match_data_free(data);
      data = pcre2_match_data_create(need, nullptr);
      pairs = data ? need : 0;
    }
    return data;
  }
};

ThreadScratch& scratch() {
  thread_local ThreadScratch s;
  return s;
}

// The meter of this thread's searches, when one is alive.
thread_local RegexMeter* active_meter = nullptr;

// Searches of this thread that reached the engine's work limits.
thread_local std::uint64_t limit_stops = 0;

pcre2_code* compile_engine(std::string_view translated, std::uint32_t options, int& err, PCRE2_SIZE& err_off) {
  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  if (!cc) {
    err = 0;  // no engine error: the context itself could not be made
    return nullptr;
  }
  pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
  pcre2_set_parens_nest_limit(cc, 4 * kRegexNestLimit + 16);
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), options, &err, &err_off, cc);
  pcre2_compile_context_free(cc);
  return code;
}

// Does some inline flag group of the (translated) pattern switch on "i"?
bool sets_caseless(std::string_view p) {
  for (std::size_t i = p.find("(?"); i != std::string_view::npos; i = p.find("(?", i + 2)) {
    for (std::size_t j = i + 2; j < p.size(); ++j) {
      char c = p[j];
      if (c == 'i') return true;
      if (c == '-' || !(c == 'm' || c == 's' || c == 'U' || c == 'x')) break;
    }
  }
  return false;
}

std::size_t next_boundary(std::string_view text, std::size_t i) {
  ++i;
  while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  return std::min(i, text.size());
}

// Where does `text` first hold `lit` (npos: nowhere)?  With `fold`, ASCII
// letters match in either case.  Sixteen candidate starts are tested at once
// on the literal's first and last bytes; only where both agree are the rest
// compared.
std::size_t find_literal(std::string_view text, std::string_view lit, bool fold) {
  constexpr std::size_t npos = std::string_view::npos;
  const std::size_t m = lit.size();
  if (m == 0) return 0;
  if (text.size() < m) return npos;
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const auto low = [fold](unsigned char c) -> unsigned char { return fold && c >= 'A' && c <= 'Z' ? c | 0x20 : c; };
  const auto equal_at = [&](std::size_t i) {
    for (std::size_t k = 0; k < m; ++k)
      if (low(b[i + k]) != low(static_cast<unsigned char>(lit[k]))) return false;
    return true;
  };
  const std::size_t last = text.size() - m + 1;  // candidate starts are [0, last)
  std::size_t i = 0;
#ifdef PRUV_REGEX_SSE2
  // `c | 0x20` is the lower case of an ASCII letter and equals a lower-case
  // letter only for its two cases.
  const unsigned char first = low(static_cast<unsigned char>(lit[0]));
  const unsigned char final = low(static_cast<unsigned char>(lit[m - 1]));
  const auto case_bit = [fold](unsigned char c) { return fold && c >= 'a' && c <= 'z' ? 0x20 : 0; };
  const __m128i want_first = _mm_set1_epi8(static_cast<char>(first));
  const __m128i want_final = _mm_set1_epi8(static_cast<char>(final));
  const __m128i case_first = _mm_set1_epi8(static_cast<char>(case_bit(first)));
  const __m128i case_final = _mm_set1_epi8(static_cast<char>(case_bit(final)));
  for (; i + 16 <= last; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + m - 1));
    auto hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, case_first), want_first),
                                        _mm_cmpeq_epi8(_mm_or_si128(z, case_final), want_final))));
    for (; hits; hits &= hits - 1)
      if (const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(hits)); equal_at(at)) return at;
  }
#endif
  for (; i < last; ++i)
    if (equal_at(i)) return i;
  return npos;
}

// The first byte at or after `pos` in [lo, hi], or (with `lead_bytes`) from
// 0xC0 up; `n` when there is none.
std::size_t next_in_range(const unsigned char* b, std::size_t pos, std::size_t n, unsigned char lo, unsigned char hi,
                          bool lead_bytes) {
  const auto hit = [&](unsigned char c) { return (c >= lo && c <= hi) || (lead_bytes && c >= 0xC0); };
#ifdef PRUV_REGEX_SSE2
  const __m128i vlo = _mm_set1_epi8(static_cast<char>(lo));
  const __m128i width = _mm_set1_epi8(static_cast<char>(hi - lo));
  const __m128i lead = _mm_set1_epi8(static_cast<char>(lead_bytes ? 0xC0 : 0xFF));
  const __m128i lead_on = _mm_set1_epi8(static_cast<char>(lead_bytes ? 0xFF : 0));
  for (; pos + 16 <= n; pos += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + pos));
    const __m128i x = _mm_sub_epi8(v, vlo);
    const __m128i in_range = _mm_cmpeq_epi8(_mm_min_epu8(x, width), x);
    const __m128i is_lead = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, lead), v), lead_on);
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(in_range, is_lead)));
    if (hits) return pos + static_cast<std::size_t>(std::countr_zero(hits));
  }
#endif
  for (; pos < n; ++pos)
    if (hit(b[pos])) return pos;
  return n;
}

}  // namespace

// What one search of a text leaves for the next search of the same text
// (see Regex::Program::search): the run of a windowed search that held the
// last match, whether the required literals were already seen, and whether
// the engine gave up on the text (the rest of it is then searched by the
// state-set matcher alone, so that a text that stops the engine once does
// not cost the engine's whole work limit at every later match).
struct LastRun {
  bool valid = false;
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t cut = 0;
  bool literal_seen = false;
  bool gave_up = false;
};

// Counts the work a metered program reports at each of its items.
struct RegexMeterHook {
  static int callout(pcre2_callout_block* block, void* data) {
    auto* m = static_cast<RegexMeter*>(data);
    if (!m) return 0;
    ++m->work_.steps;
    if (block->callout_flags & PCRE2_CALLOUT_STARTMATCH) {
      ++m->work_.attempts;
      m->attempt_start_ = block->start_match;
      m->attempt_furthest_ = block->start_match;
    }
    const std::size_t at = block->current_position;
    if (at > m->attempt_furthest_) {
      m->work_.reach += at - m->attempt_furthest_;
      m->attempt_furthest_ = at;
    }
    return 0;
  }
  static void count_call() {
    if (active_meter) ++active_meter->work_.calls;
  }
  static void count_scan(std::size_t bytes) {
    if (active_meter) active_meter->work_.scanned += bytes;
  }
  // A search of the state-set matcher: the states it entered are its steps,
  // the bytes from its start to its end its reach.
  static void count_linear(std::uint64_t visits, std::size_t bytes) {
    if (!active_meter) return;
    ++active_meter->work_.calls;
    active_meter->work_.steps += visits;
    active_meter->work_.reach += bytes;
  }
};

RegexMeter::RegexMeter() : outer_(active_meter) {
  active_meter = this;
  if (pcre2_match_context* c = scratch().context) pcre2_set_callout(c, RegexMeterHook::callout, this);
}

RegexMeter::~RegexMeter() {
  active_meter = outer_;
  if (pcre2_match_context* c = scratch().context)
    pcre2_set_callout(c, outer_ ? RegexMeterHook::callout : nullptr, outer_);
}

struct Regex::Program {
  std::string source;
  std::string translated;  // the engine's form of `source`
  pcre2_code* code = nullptr;
  std::uint32_t groups = 0;
  // An ASCII byte every match must contain (either case when `fold`), or -1.
  // The engine checks this itself only near the end of long texts.
  int required = -1;
  bool fold = false;
  // The pattern's structure, the size of the linear-time program built from
  // it, and that program, built on the first search that needs it.
  regex_linear::ParsedPtr parsed;
  std::uint64_t states = 0;
  // The most characters one repetition of a single character test may read
  // (saturated when unbounded), which the engine's work limit does not count
  // (see kAnywhereStepsPerState).
  std::uint64_t longest_repetition = 0;

  // May the engine answer "matches anywhere" in `text`?
  bool engine_anywhere(std::string_view text) const {
    if (longest_repetition <= kAnywhereStepsPerState) return true;
    const std::uint64_t n = text.size();
    if (n * std::min<std::uint64_t>(longest_repetition, n) <= kAnywhereEngineReads) return true;
    const std::uint64_t enough = std::max<std::uint64_t>(kAnywhereStepsPerState, kAnywhereEngineReads / n);
    std::uint64_t read = 0;
    const bool past = linear_program().reads_past(text, enough, read);
    RegexMeterHook::count_scan(read);
    return !past;
  }
  mutable std::once_flag linear_once;
  mutable std::unique_ptr<regex_linear::Program> linear;

  static std::expected<std::unique_ptr<Program>, std::string> make(std::string_view source, std::string translated);

  const regex_linear::Program& linear_program() const {
    std::call_once(linear_once, [this] {
      auto built = regex_linear::Program::build(*parsed, kCompileOptions);
      if (!built) {
        // Each character test is a piece of a pattern the engine already
        // compiled: a failure here is a defect of this layer.
        std::fprintf(stderr, "internal error: pattern %s: %s\n", source.c_str(), built.error().c_str());
        std::abort();
      }
      linear = std::move(*built);
    });
    return *linear;
  }

  // The window's classes, one byte a lookup: bit 1 run, bit 2 mark.
  bool windowed = false;
  std::array<std::uint8_t, 256> window_class{};
  std::size_t min_marks = 0;
  std::size_t min_bytes = 0;
  int single_mark = -1;  // the one mark byte, when there is one
  // When the ASCII marks are one range [mark_lo, mark_hi] and the others
  // are all the lead bytes or none: `mark_range`, `mark_leads`.
  bool mark_range = false;
  unsigned char mark_lo = 0, mark_hi = 0;
  bool mark_leads = false;

  std::array<std::string, 4> literals;
  bool literals_fold = false;

  // The top-level alternatives that answer "is there a match" (may be empty).
  std::vector<Regex> alternatives;
  // The pattern without the items at its ends that match empty anywhere,
  // which answers "matches anywhere" (null when nothing is dropped).
  std::unique_ptr<const Program> anywhere;

  // Does text[from..] hold one of the required literals?
  bool has_literal(std::string_view text, std::size_t from) const {
    if (literals[0].empty()) return true;
    std::string_view rest = text.substr(std::min(from, text.size()));
    for (const std::string& lit : literals) {
      if (lit.empty()) break;
      const std::size_t at = find_literal(rest, lit, literals_fold);
      RegexMeterHook::count_scan(at == std::string_view::npos ? rest.size() : at + lit.size());
      if (at != std::string_view::npos) return true;
    }
    return false;
  }

  void set_window(const MatchWindow& w) {
    for (std::size_t i = 0; i < w.literals.size(); ++i) literals[i] = std::string(w.literals[i]);
    literals_fold = w.literals_fold;
    if (w.marks.empty() && !w.marks_lead_bytes) return;
    windowed = true;
    for (unsigned b = 0; b < 0x80; ++b) {
      const bool listed = w.run.find(static_cast<char>(b)) != std::string_view::npos;
      if (listed != w.run_complement) window_class[b] |= 1;
    }
    for (unsigned b = 0x80; b < 0x100; ++b) {
      if (w.run_non_ascii) window_class[b] |= 1;
      if (w.marks_lead_bytes && b >= 0xC0) window_class[b] |= 2;
    }
    for (char c : w.marks) window_class[static_cast<unsigned char>(c)] |= 2;
    // A mark outside the run could never be part of a match.
    for (auto& c : window_class)
      if (!(c & 1)) c = 0;
    min_marks = std::max<std::size_t>(w.min_marks, 1);
    if (w.marks.size() == 1 && !w.marks_lead_bytes && (window_class[static_cast<unsigned char>(w.marks[0])] & 2))
      single_mark = static_cast<unsigned char>(w.marks[0]);
    min_bytes = w.min_bytes;
    int lo = -1, hi = -1;
    bool contiguous = true;
    for (int b = 0; b < 0x80; ++b) {
      if (!(window_class[static_cast<std::size_t>(b)] & 2)) continue;
      if (lo < 0)
        lo = b;
      else if (b != hi + 1)
        contiguous = false;
      hi = b;
    }
    bool leads_all = true, leads_none = true;
    for (unsigned b = 0x80; b < 0x100; ++b) {
      const bool mark = (window_class[b] & 2) != 0;
      if (mark != (b >= 0xC0)) leads_all = false;
      if (mark) leads_none = false;
    }
    if (lo >= 0 && contiguous && (leads_all || leads_none)) {
      mark_range = true;
      mark_lo = static_cast<unsigned char>(lo);
      mark_hi = static_cast<unsigned char>(hi);
      mark_leads = leads_all;
    }
  }

  bool may_match_from(std::string_view text, std::size_t from) const {
    if (required < 0) return true;
    std::string_view rest = text.substr(from);
    const char c = static_cast<char>(required);
    const char both[2] = {c, static_cast<char>(required ^ 0x20)};
    const std::size_t at = fold ? rest.find_first_of(std::string_view(both, 2)) : rest.find(c);
    RegexMeterHook::count_scan(at == std::string_view::npos ? rest.size() : at + 1);
    return at != std::string_view::npos;
  }

  // The machine-code copy of `code`, once made (see kJitSubjectBytes).
  // Matching never runs on a program while it is being JIT-compiled: the
  // copy is compiled aside and then published.
  mutable std::atomic<pcre2_code*> jitted{nullptr};
  mutable std::atomic<std::uint32_t> uses{0};
  mutable std::once_flag jit_once;

  // The copy of `code` with a callout at every item, made on the first
  // metered search (see RegexMeter).
  mutable std::once_flag metered_once;
  mutable pcre2_code* metered = nullptr;

  // The program to search `text` with.
  const pcre2_code* code_for(std::string_view text) const {
    if (active_meter) {
      std::call_once(metered_once, [this] {
        int err = 0;
        PCRE2_SIZE err_off = 0;
        metered = compile_engine(translated, kCompileOptions | PCRE2_AUTO_CALLOUT, err, err_off);
      });
      if (metered) return metered;
    }
    if (const pcre2_code* j = jitted.load(std::memory_order_acquire)) return j;
    if (text.size() < kJitSubjectBytes && uses.fetch_add(1, std::memory_order_relaxed) + 1 < kJitUses) return code;
    std::call_once(jit_once, [this] {
      pcre2_code* copy = pcre2_code_copy(code);
      // Without JIT the interpreter runs the same program, only slower.
      if (copy && pcre2_jit_compile(copy, PCRE2_JIT_COMPLETE) == 0)
        jitted.store(copy, std::memory_order_release);
      else if (copy)
        pcre2_code_free(copy);
    });
    if (const pcre2_code* j = jitted.load(std::memory_order_acquire)) return j;
    return code;
  }

  ~Program() {
    if (code) pcre2_code_free(code);
    if (pcre2_code* j = jitted.load()) pcre2_code_free(j);
    if (metered) pcre2_code_free(metered);
  }

  // Does the pattern match anywhere in `text`?  The engine answers under a
  // work limit a start that grows with the state-set program; where it
  // reaches the limit, or where the limit would not bound its reading, the
  // state-set matcher answers, so the whole search costs at most a constant
  // times the text length times the program size.
  bool matches_anywhere(std::string_view text) const {
    // A byte that every match contains is a sound shortcut for both matchers.
    if (!may_match_from(text, 0)) return false;
    ThreadScratch& s = scratch();
    pcre2_match_data* md = s.data_for(groups);
    if (engine_anywhere(text) && md && s.context) {
      RegexMeterHook::count_call();
      pcre2_set_match_limit(
          s.context, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                         kMatchLimit, std::max<std::uint64_t>(kAnywhereStepsMin, kAnywhereStepsPerState * states))));
      const int rc =
          pcre2_match(code_for(text), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md, s.context);
      pcre2_set_match_limit(s.context, kMatchLimit);
      if (rc > 0) return true;
      if (rc == PCRE2_ERROR_NOMATCH) return false;
      ++limit_stops;
    }
    return matches_anywhere_linear(text);
  }

  // The same question answered by the state-set matcher alone.
  bool matches_anywhere_linear(std::string_view text) const {
    std::uint64_t visits = 0;
    const bool found = linear_program().matches_anywhere(text, &visits);
    RegexMeterHook::count_linear(visits, text.size());
    return found;
  }

  // One search from `from`; fills `out` (when not null) and returns true on
  // a match.  Runaway searches and engine failures are no match.
  // `run`, when given, carries the run of the last match from one search of
  // a text to the next.
  bool search(std::string_view text, std::size_t from, RegexMatch* out, LastRun* run = nullptr) const {
    // The literal test only saves a search that cannot match, so it is made
    // once a text: the rest of a text is not read again for it at every match.
    if (!(run && run->literal_seen)) {
      if (!has_literal(text, from)) return false;
      if (run) run->literal_seen = true;
    }
    if (!windowed) return search_in(text, from, out, run);
    if (from > text.size()) return false;
    // Run by run: each run that holds enough marks is searched with the text
    // cut just after the byte that ends it, which keeps every assertion at
    // the run's end as it is in the whole text.
    const std::size_t n = text.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t pos = from;
    // A search for the next match resumes inside the run the last one was
    // found in: its end is remembered, so that a long run with many matches
    // is read once, not once a match.
    if (run && run->valid && run->start <= from && from < run->end) {
      if (search_in(text.substr(0, run->cut), from, out, run)) return true;
      pos = run->end;
    }
    // The bytes read to find runs and their ends count as work too.
    while (pos < n) {
      const std::size_t skipped_from = pos;
      if (single_mark >= 0) {
        const void* hit = std::memchr(bytes + pos, single_mark, n - pos);
        pos = hit ? static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - bytes) : n;
      } else if (mark_range) {
        pos = next_in_range(bytes, pos, n, mark_lo, mark_hi, mark_leads);
      } else {
        while (pos < n && !(window_class[bytes[pos]] & 2)) ++pos;
      }
      if (pos >= n) {
        RegexMeterHook::count_scan(n - skipped_from);
        break;
      }
      std::size_t start = pos;
      while (start > from && (window_class[bytes[start - 1]] & 1)) --start;
      std::size_t end = pos;
      std::size_t marks = 0;
      for (; end < n && (window_class[bytes[end]] & 1); ++end) marks += window_class[bytes[end]] >> 1;
      RegexMeterHook::count_scan((pos - skipped_from) + (end - start));
      if (marks >= min_marks && end - start >= min_bytes) {
        const std::size_t cut = end < n ? next_boundary(text, end) : n;
        if (search_in(text.substr(0, cut), start, out, run)) {
          if (run) *run = LastRun{true, start, end, cut, true, run->gave_up};
          return true;
        }
      }
      pos = end;
    }
    return false;
  }

  // One search from `from` by the engine; where it reaches a work limit
  // (or its memory runs out), by the state-set matcher, which gives the
  // same match.  With `run`, once the engine has given up on a text, the
  // later searches of that text go to the state-set matcher at once.
  bool search_in(std::string_view text, std::size_t from, RegexMatch* out, LastRun* run = nullptr) const {
    if (from > text.size() || !may_match_from(text, from)) return false;
    if (!(run && run->gave_up)) {
      ThreadScratch& s = scratch();
      pcre2_match_data* md = s.data_for(groups);
      if (md) {
        RegexMeterHook::count_call();
        int rc =
            pcre2_match(code_for(text), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0, md, s.context);
        if (rc == PCRE2_ERROR_NOMATCH) return false;
        if (rc > 0) {
          const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
          if (ov[0] > ov[1] || ov[1] > text.size()) return false;  // \K-like oddities cannot occur
          if (out) {
            out->start = ov[0];
            out->end = ov[1];
            out->groups.assign(groups + 1, std::nullopt);
            for (std::uint32_t g = 0; g <= groups && g < static_cast<std::uint32_t>(rc); ++g) {
              if (ov[2 * g] == PCRE2_UNSET) continue;
              out->groups[g] = RegexSpan{ov[2 * g], ov[2 * g + 1]};
            }
          }
          return true;
        }
        ++limit_stops;
        if (run) run->gave_up = true;
      }
    }
    return search_linear(text, from, out);
  }

  // The search of `search_in` by the state-set matcher alone.
  bool search_linear(std::string_view text, std::size_t from, RegexMatch* out) const {
    std::vector<std::size_t> slots(2 * (std::size_t{groups} + 1));
    std::uint64_t visits = 0;
    const bool found = linear_program().find(text, from, slots, &visits);
    RegexMeterHook::count_linear(visits, (found ? slots[1] : text.size()) - std::min(from, text.size()));
    if (!found) return false;
    if (out) {
      out->start = slots[0];
      out->end = slots[1];
      out->groups.assign(groups + 1, std::nullopt);
      for (std::uint32_t g = 0; g <= groups; ++g) {
        if (slots[2 * g] == regex_linear::Program::kUnset || slots[2 * g + 1] == regex_linear::Program::kUnset)
          continue;
        out->groups[g] = RegexSpan{slots[2 * g], slots[2 * g + 1]};
      }
    }
    return true;
  }
};

std::expected<Regex, std::string> Regex::compile(std::string_view pattern) {
  return compile_with(pattern, false, nullptr);
}

std::expected<Regex, std::string> Regex::compile_pruned(std::string_view pattern) {
  return compile_with(pattern, true, nullptr);
}

std::expected<Regex, std::string> Regex::compile_windowed(std::string_view pattern, bool pruned,
                                                          const MatchWindow& window) {
  return compile_with(pattern, pruned, &window);
}

std::expected<Regex, std::string> Regex::compile_split(std::string_view pattern, bool pruned, const MatchWindow* window,
                                                       std::span<const RegexAlternative> alternatives) {
  return compile_with(pattern, pruned, window, alternatives);
}

// The engine's program and the facts searches use, for a pattern in the
// engine's syntax.
std::expected<std::unique_ptr<Regex::Program>, std::string> Regex::Program::make(std::string_view source,
                                                                                 std::string translated) {
  // The state limit binds the program with every counted repetition
  // multiplied out (as a linear-time matcher must hold it), not the engine's
  // compact form, where a{1000} is one instruction.  It is checked first, so
  // that a pattern over it is told so even where the engine's own program
  // would be too large too.
  auto parsed = regex_linear::parse(translated);
  if (!parsed) return std::unexpected(parsed.error());
  const std::uint64_t states = regex_linear::program_states(**parsed);
  if (states > kRegexStateLimit)
    return std::unexpected("pattern needs " + std::to_string(states) +
                           " matcher states with its counted repetitions multiplied out, more than the limit of " +
                           std::to_string(kRegexStateLimit));
  int err = 0;
  PCRE2_SIZE err_off = 0;
  pcre2_code* code = compile_engine(translated, kCompileOptions, err, err_off);
  if (!code && err == 0) return std::unexpected(std::string("out of memory"));
  if (!code) {
    PCRE2_UCHAR buf[256];
    int n = pcre2_get_error_message(err, buf, sizeof buf);
    std::string msg = n > 0 ? std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n))
                            : std::string("invalid pattern");
    return std::unexpected("invalid pattern: " + msg);
  }
  auto program = std::make_unique<Program>();
  program->code = code;
  program->source = std::string(source);
  program->translated = std::move(translated);

  std::size_t size = 0;
  pcre2_pattern_info(code, PCRE2_INFO_SIZE, &size);
  if (size > kRegexSizeLimit)
    return std::unexpected("compiled pattern exceeds the size limit of " + std::to_string(kRegexSizeLimit) + " bytes");
  program->states = states;
  program->longest_repetition = regex_linear::longest_single_repetition(**parsed);
  program->parsed = std::move(*parsed);
  std::uint32_t groups = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
  program->groups = groups;
  std::uint32_t last_type = 0, last_unit = 0, all_options = 0;
  pcre2_pattern_info(code, PCRE2_INFO_LASTCODETYPE, &last_type);
  pcre2_pattern_info(code, PCRE2_INFO_LASTCODEUNIT, &last_unit);
  pcre2_pattern_info(code, PCRE2_INFO_ALLOPTIONS, &all_options);
  if (last_type == 1 && last_unit < 0x80) {
    const std::uint32_t lower = last_unit | 0x20;
    const bool letter = lower >= 'a' && lower <= 'z';
    // Case-insensitive patterns may spell a letter in any case, and "k" and
    // "s" also match non-ASCII characters (the Kelvin sign, the long s).  A
    // class of a letter's two cases ("[oO]") is compiled as that letter
    // without case, which the code unit does not tell: a letter is looked
    // for in either case.
    const bool caseless = (all_options & PCRE2_CASELESS) != 0 || sets_caseless(program->translated);
    if (!(letter && caseless && (lower == 'k' || lower == 's'))) {
      program->required = static_cast<int>(last_unit);
      program->fold = letter;
    }
  }
  return program;
}

std::expected<Regex, std::string> Regex::compile_with(std::string_view pattern, bool allow_verbs,
                                                      const MatchWindow* window,
                                                      std::span<const RegexAlternative> alternatives) {
  auto translated = translate_regex(pattern, allow_verbs);
  if (!translated) return std::unexpected(translated.error());
  auto program = Program::make(pattern, std::move(*translated));
  if (!program) return std::unexpected(program.error());
  if (window) (*program)->set_window(*window);
  for (const RegexAlternative& alt : alternatives) {
    auto part = compile_with(alt.pattern, allow_verbs, &alt.window);
    if (!part) return std::unexpected("alternative " + std::string(alt.pattern) + ": " + part.error());
    (*program)->alternatives.push_back(std::move(*part));
  }
  // "Matches anywhere" asks the pattern without the ends that match empty
  // anywhere: (?:\w+\W+){0,300}word is answered as word.  The parse drops
  // search-pruning verbs, so a pattern with them is asked whole.
  if (!allow_verbs) {
    if (auto core = regex_linear::anywhere_core(*(*program)->parsed, (*program)->translated)) {
      auto anywhere = Program::make(pattern, std::move(*core));
      if (!anywhere) return std::unexpected("internal error: the core of the pattern: " + anywhere.error());
      (*program)->anywhere = std::move(*anywhere);
    }
  }
  return Regex(std::shared_ptr<const Program>(std::move(*program)));
}

const std::string& Regex::source() const { return program_->source; }
std::size_t Regex::group_count() const { return program_->groups; }

std::optional<std::size_t> Regex::group_index(std::string_view name) const {
  std::string n(name);
  int rc = pcre2_substring_number_from_name(program_->code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  if (rc <= 0) return std::nullopt;
  return static_cast<std::size_t>(rc);
}

bool Regex::is_match(std::string_view text) const {
  if (program_->alternatives.empty()) return program_->search(text, 0, nullptr);
  for (const Regex& alt : program_->alternatives)
    if (alt.is_match(text)) return true;
  return false;
}

bool Regex::matches_anywhere(std::string_view text) const {
  return (program_->anywhere ? *program_->anywhere : *program_).matches_anywhere(text);
}

bool Regex::matches_anywhere_linear(std::string_view text) const {
  return (program_->anywhere ? *program_->anywhere : *program_).matches_anywhere_linear(text);
}

std::size_t Regex::program_states() const { return static_cast<std::size_t>(program_->states); }

std::optional<RegexMatch> Regex::find(std::string_view text, std::size_t from) const {
  RegexMatch m;
  if (!program_->search(text, from, &m)) return std::nullopt;
  return m;
}

std::optional<RegexMatch> Regex::find_linear(std::string_view text, std::size_t from) const {
  RegexMatch m;
  if (from > text.size() || !program_->search_linear(text, from, &m)) return std::nullopt;
  return m;
}

std::uint64_t regex_limit_stops() { return limit_stops; }

template <class Fn>
void Regex::for_each_match(std::string_view text, Fn&& fn) const {
  std::size_t pos = 0;
  bool have_last = false;
  std::size_t last_end = 0;
  RegexMatch m;
  LastRun run;
  while (pos <= text.size()) {
    if (!program_->search(text, pos, &m, &run)) break;
    if (m.start == m.end && have_last && m.start == last_end) {
      // An empty match right where the previous one ended: move on one character.
      if (m.start >= text.size()) break;
      pos = next_boundary(text, m.start);
      continue;
    }
    fn(m);
    have_last = true;
    last_end = m.end;
    pos = m.end;
  }
}

std::vector<RegexMatch> Regex::find_all(std::string_view text) const {
  std::vector<RegexMatch> out;
  for_each_match(text, [&](const RegexMatch& m) { out.push_back(m); });
  return out;
}

std::vector<RegexSpan> Regex::find_all_spans(std::string_view text) const {
  std::vector<RegexSpan> out;
  for_each_match(text, [&](const RegexMatch& m) { out.push_back(m.span()); });
  return out;
}

std::size_t Regex::count(std::string_view text) const {
  std::size_t n = 0;
  for_each_match(text, [&](const RegexMatch&) { ++n; });
  return n;
}

namespace {

bool is_name_char(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
  std::string out;
  std::size_t last = 0;
  auto group_text = [&](const RegexMatch& m, std::string_view ref) -> std::string_view {
    std::optional<std::size_t> idx;
    if (!ref.empty() && std::all_of(ref.begin(), ref.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      if (ref.size() <= 9) idx = static_cast<std::size_t>(std::stoul(std::string(ref)));
    } else {
      idx = group_index(ref);
    }
    if (!idx) return {};
    auto g = m.group(*idx);
    return g ? g->of(text) : std::string_view();
  };
  for_each_match(text, [&](const RegexMatch& m) {
    out.append(text.substr(last, m.start - last));
    for (std::size_t i = 0; i < replacement.size();) {
      char c = replacement[i];
      if (c != '$' || i + 1 >= replacement.size()) {
        out.push_back(c);
        ++i;
        continue;
      }
      char n = replacement[i + 1];
      if (n == '$') {
        out.push_back('$');
        i += 2;
      } else if (n == '{') {
        std::size_t close = replacement.find('}', i + 2);
        std::string_view ref =
            close == std::string_view::npos ? std::string_view() : replacement.substr(i + 2, close - i - 2);
        if (close == std::string_view::npos || ref.empty() || !std::all_of(ref.begin(), ref.end(), is_name_char)) {
          out.push_back('$');
          ++i;
        } else {
          out.append(group_text(m, ref));
          i = close + 1;
        }
      } else if (is_name_char(n)) {
        std::size_t j = i + 1;
        while (j < replacement.size() && is_name_char(replacement[j])) ++j;
        out.append(group_text(m, replacement.substr(i + 1, j - i - 1)));
        i = j;
      } else {
        out.push_back('$');
        ++i;
      }
    }
    last = m.end;
  });
  out.append(text.substr(last));
  return out;
}

std::string Regex::replace_all_literal(std::string_view text, std::string_view replacement) const {
  std::string out;
  std::size_t last = 0;
  for_each_match(text, [&](const RegexMatch& m) {
    out.append(text.substr(last, m.start - last));
    out.append(replacement);
    last = m.end;
  });
  out.append(text.substr(last));
  return out;
}

const Regex& LazyRegex::get() const {
  std::call_once(once_, [this] {
    const bool pruned = !engine_form_.empty();
    auto r = Regex::compile_split(pruned ? engine_form_ : source_, pruned, window(), alternatives_);
    if (!r) {
      std::fprintf(stderr, "internal error: built-in pattern %.*s does not compile: %s\n",
                   static_cast<int>(source_.size()), source_.data(), r.error().c_str());
      std::abort();
    }
    regex_.emplace(std::move(*r));
  });
  return *regex_;
}

std::vector<std::string_view> Regex::split(std::string_view text) const {
  std::vector<std::string_view> out;
  std::size_t last = 0;
  for_each_match(text, [&](const RegexMatch& m) {
    out.push_back(text.substr(last, m.start - last));
    last = m.end;
  });
  out.push_back(text.substr(last));
  return out;
}

}  // namespace pruv
