// Cost of an emulated static cursor in process, over 1,000,000 scripted rows
// of INTEGER and VARCHAR(20) bound as SQL_C_SLONG and SQL_C_CHAR: building
// the cache at execute, then 1,000,000 SQL_FETCH_ABSOLUTE moves to random
// rows of it, with the cache in memory and with every row spilled (that one
// counts the spill-file reads per move); beside the same moves over a vector
// of the rows in memory (the ratios are printed at the end) and the same
// rows fetched forward from the driver without a cache.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "scriptedrows.h"

const char* BASEHINST = "wdbasebench";

namespace {

// Reading every row once from the driver into the cache.
void BM_CacheAtExecute(benchmark::State& state) {
  ScriptedRows r(SQL_CURSOR_STATIC);
  if (!r.ready) {
    state.SkipWithError("no statement");
    return;
  }
  for (auto _ : state) {
    if (!r.execute()) {
      state.SkipWithError("execution failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_CacheAtExecute)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same random targets for every scrolling benchmark.
const std::vector<uint32_t>& randomTargets() {
  static const std::vector<uint32_t> targets = [] {
    std::mt19937 random(20261215);
    std::uniform_int_distribution<uint32_t> pick(1, kRows);
    std::vector<uint32_t> t(kRows);
    for (uint32_t& v : t) v = pick(random);
    return t;
  }();
  return targets;
}

// kRows absolute moves to random rows of the cache; budget 0 spills every
// row.
void scrollAtRandom(benchmark::State& state, bool spilled) {
  ScriptedRows r(SQL_CURSOR_STATIC);
  if (!r.ready) {
    state.SkipWithError("no statement");
    return;
  }
  if (spilled) r.statement->staticCache.budget = 0;
  if (!r.execute()) {
    state.SkipWithError("execution failed");
    return;
  }
  const BaseStaticCache& cache = r.statement->staticCache;
  if (cache.memoryRowCount() != (spilled ? 0 : kRows)) {
    state.SkipWithError(("rows in memory: " + std::to_string(cache.memoryRowCount())).c_str());
    return;
  }
  const std::vector<uint32_t>& targets = randomTargets();
  const uint64_t readsBefore = cache.spillReads;
  for (auto _ : state) {
    for (uint32_t t : targets) {
      if (r.statement->SQLFetchScroll(SQL_FETCH_ABSOLUTE, t) != SQL_SUCCESS || r.id != static_cast<int32_t>(t)) {
        state.SkipWithError(("row " + std::to_string(t) + " read as " + std::to_string(r.id)).c_str());
        return;
      }
    }
  }
  const double moves = static_cast<double>(state.iterations()) * kRows;
  state.counters["reads_per_move"] = static_cast<double>(cache.spillReads - readsBefore) / moves;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}
void BM_ScrollCacheAtRandom(benchmark::State& state) { scrollAtRandom(state, false); }
BENCHMARK(BM_ScrollCacheAtRandom)->Unit(benchmark::kMillisecond);
void BM_ScrollSpilledCacheAtRandom(benchmark::State& state) { scrollAtRandom(state, true); }
BENCHMARK(BM_ScrollSpilledCacheAtRandom)->Unit(benchmark::kMillisecond);

// The baseline: the same moves over the same rows in a vector, each move
// copying the two cells and their lengths into the same bound buffers.
void BM_ScrollVectorAtRandom(benchmark::State& state) {
  struct Row {
    int32_t id;
    uint32_t nameLength;
    char name[24];
  };
  std::vector<Row> rows(kRows + 1);
  for (uint32_t i = 1; i <= kRows; i++) {
    rows[i].id = static_cast<int32_t>(i);
    rows[i].nameLength = static_cast<uint32_t>(snprintf(rows[i].name, sizeof rows[i].name, "name%u", i));
  }
  int32_t id = 0;
  char name[21] = {};
  SQLLEN idLength = 0, nameLength = 0;
  const std::vector<uint32_t>& targets = randomTargets();
  for (auto _ : state) {
    for (uint32_t t : targets) {
      const Row& row = rows[t];
      id = row.id;
      idLength = sizeof id;
      const uint32_t n = row.nameLength < sizeof name - 1 ? row.nameLength : sizeof name - 1;
      memcpy(name, row.name, n);
      name[n] = 0;
      nameLength = row.nameLength;
      benchmark::DoNotOptimize(id);
      benchmark::DoNotOptimize(name);
      benchmark::DoNotOptimize(idLength);
      benchmark::DoNotOptimize(nameLength);
      benchmark::ClobberMemory();
      if (id != static_cast<int32_t>(t)) {
        state.SkipWithError("wrong row");
        return;
      }
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_ScrollVectorAtRandom)->Unit(benchmark::kMillisecond);

// The same rows fetched forward from the driver, no cache.
void BM_FetchForwardWithoutCache(benchmark::State& state) {
  ScriptedRows r(SQL_CURSOR_FORWARD_ONLY);
  if (!r.ready) {
    state.SkipWithError("no statement");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const bool opened = r.execute();
    state.ResumeTiming();
    if (!opened) {
      state.SkipWithError("execution failed");
      break;
    }
    uint32_t n = 0;
    SQLRETURN rc;
    while ((rc = r.statement->SQLFetch()) == SQL_SUCCESS) n++;
    if (rc != SQL_NO_DATA || n != kRows) {
      state.SkipWithError("fetch failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_FetchForwardWithoutCache)->Unit(benchmark::kMillisecond);

// The console report, keeping each benchmark's time (the median when
// repeated) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : run.repetitions <= 1)
        times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void ratio(const char* name, const char* over) const {
    auto a = times.find(name), b = times.find(over);
    if (a == times.end() || b == times.end() || b->second <= 0) return;
    printf("%s / %s: %.2f\n", name, over, a->second / b->second);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.ratio("BM_ScrollCacheAtRandom", "BM_ScrollVectorAtRandom");
  reporter.ratio("BM_ScrollSpilledCacheAtRandom", "BM_ScrollVectorAtRandom");
  return 0;
}
