// ombry search on a 100k-item vault: search_items for each query shape,
// against the bare FTS5 statement as a reference.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "app_db/query.h"
#include "app_db/vault.h"
#include "support/fixture_vault.h"

namespace {

using ombry::SortOrder;

// Members are built in declaration order and destroyed in reverse: the temp dir exists before the
// fixture uses it and outlives the vault and fixture.
struct BenchVault {
  ombry::testing::TempDir dir;
  std::unique_ptr<ombry::testing::FixtureVault> fx;
  std::unique_ptr<ombry::Vault> vault;

  BenchVault() {
    fx = std::make_unique<ombry::testing::FixtureVault>(dir.path());
    // The SQL script named by OMBRY_BENCH_VAULT_SQL is read whole and run on the fixture's
    // database before Vault opens that path.
    std::ifstream in(OMBRY_BENCH_VAULT_SQL);
    std::stringstream ss;
    ss << in.rdbuf();
    fx->exec(ss.str());
    vault = std::make_unique<ombry::Vault>(std::move(*ombry::Vault::open_path(fx->db_path())));
  }
};

// Function-local static: the vault is built once, on first use, and shared by every benchmark.
// Each benchmark calls this before its timed loop, so loading stays out of the measurements.
BenchVault& bench_vault() {
  static BenchVault v;
  return v;
}

void run_search(benchmark::State& state, const char* query, SortOrder sort, bool vault_only) {
  auto& v = bench_vault();
  size_t rows = 0;
  for (auto _ : state) {
    // Each iteration fetches the first page: at most 50 rows from offset 0.
    auto r = ombry::search_items(*v.vault, query, vault_only, 50, 0, sort, std::nullopt, std::nullopt);
    if (!r) state.SkipWithError(r.error().alternate().c_str());
    rows = r ? r->size() : 0;
    benchmark::DoNotOptimize(rows);
  }
  // The counter shows the row count of the last iteration, for example 50 for a full page or 0
  // when nothing matched or the search failed.
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_SearchWord(benchmark::State& s) { run_search(s, "deploy", SortOrder::Relevance, false); }
void BM_SearchTwoWords(benchmark::State& s) { run_search(s, "kubectl backup", SortOrder::Relevance, false); }
void BM_SearchNewest(benchmark::State& s) { run_search(s, "deploy", SortOrder::Newest, false); }
void BM_SearchWithTag(benchmark::State& s) { run_search(s, "deploy tag:ops", SortOrder::Relevance, false); }
void BM_SearchVaultOnly(benchmark::State& s) { run_search(s, "deploy", SortOrder::Relevance, true); }
// An empty query measures plain listing by newest, with no text match.
void BM_ListNewest(benchmark::State& s) { run_search(s, "", SortOrder::Newest, false); }
void BM_SearchRareWord(benchmark::State& s) { run_search(s, "item 99999", SortOrder::Relevance, false); }

// Reference: the same FTS5 statement with plain sqlite3 calls.
void BM_ReferenceFts5(benchmark::State& state) {
  auto& v = bench_vault();
  sqlite3* db = v.vault->handle();
  sqlite3_stmt* st = nullptr;
  // The statement is prepared once, outside the timed loop, so only stepping through the rows and
  // resetting are measured.
  sqlite3_prepare_v2(db,
                     "SELECT r.uid, r.content FROM ombrys_fts JOIN ombrys r ON r.uid = "
                     "ombrys_fts.uid WHERE ombrys_fts MATCH '\"deploy\"*' ORDER BY "
                     "bm25(ombrys_fts, 10.0, 5.0), r.created_at DESC LIMIT 50",
                     -1, &st, nullptr);
  for (auto _ : state) {
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++rows;
    sqlite3_reset(st);
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(st);
}

// Results are reported in milliseconds.
BENCHMARK(BM_ReferenceFts5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchTwoWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNewest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchWithTag)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchVaultOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListNewest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRareWord)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
