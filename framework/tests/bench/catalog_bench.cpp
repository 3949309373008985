// Cost of SQLTables and SQLColumns over 100,000 driver rows in process (the
// rows copied, filtered, sorted once, then every row fetched with SQLFetch
// and read with SQLGetData), beside the library's sort of the same records
// alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "basecatalog.h"
#include "testdrv.h"
#include "zumemory.h"

// Runs SQLTables and SQLColumns from call to last row over generated driver rows, and beside each
// a run that fills the library's record list by hand and sorts it. Every benchmark builds its own
// fixture first, outside the timing; it resets the test driver's global settings, then allocates
// environment, connection and statement, and a failed allocation skips the benchmark. The fetch
// runs count the rows they get and report an error on a shortfall, so a figure can't come from a
// partial pass.
const char* BASEHINST = "wdbasebench";

namespace {

const int32_t kRows = 100000;

class CatalogConnection {
 public:
  // The reset comes first so that the settings made after it stand. An early return leaves ready
  // false and the pointers not yet reached null, which the destructor allows for.
  CatalogConnection() {
    testDriverReset();
    // The driver's call and row counts are for the tests, not the figures.
    testDriverControl.uncounted = 1;
    testDriverControl.statement = TestDriverStatement{};
    testDriverControl.catalog.generatedRows = kRows;
    testDriverControl.columns.generatedRows = kRows;
    if (BaseEnv::allocate(TD_DRIVER_NUMBER, "wdbasebench", &env) != SQL_SUCCESS) return;
    connection = new TestConnection(env);
    connection->threadingModel = BASE_THREADSAFE;
    connection->driverFlags |= BASE_CAP_UNICODE_COMPILE;
    if (testDriverAllocStatement(connection, &statement) != SQL_SUCCESS) return;
    ready = true;
  }
  // Children go before parents: the statement, then its connection, then the environment.
  ~CatalogConnection() {
    if (statement) {
      statement->resetToAllocated(1, 0);
      delete statement;
    }
    delete connection;
    if (env) BaseEnv::release(env);
  }
  BaseEnv* env = nullptr;
  TestConnection* connection = nullptr;
  BaseStatement* statement = nullptr;
  bool ready = false;
};

void BM_TablesFetchAll(benchmark::State& state) {
  CatalogConnection c;
  if (!c.ready) {
    state.SkipWithError("no statement");
    return;
  }
  BaseStatement* s = c.statement;
  int64_t fetched = 0;
  for (auto _ : state) {
    if (s->SQLTablesW(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0) != SQL_SUCCESS) {
      state.SkipWithError("SQLTables failed");
      break;
    }
    char name[32];
    SQLLEN length = 0;
    // Anything but SQL_SUCCESS ends the loop, an error as well as the end of the rows; the row
    // count checked after the timing tells the two apart.
    while (s->SQLFetch() == SQL_SUCCESS) {
      // Column 3 of the SQLTables result is TABLE_NAME.
      s->SQLGetData(3, SQL_C_CHAR, name, sizeof name, &length);
      fetched++;
    }
    // Closes the cursor, so that the same statement can run the catalog call again in a further
    // iteration.
    s->SQLFreeStmt(SQL_CLOSE);
  }
  if (fetched != static_cast<int64_t>(state.iterations()) * kRows) state.SkipWithError("rows missing");
  state.SetItemsProcessed(fetched);
}
BENCHMARK(BM_TablesFetchAll)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same records made and sorted by the library alone.
void BM_LibrarySortOnly(benchmark::State& state) {
  CatalogConnection c;
  if (!c.ready) {
    state.SkipWithError("no statement");
    return;
  }
  for (auto _ : state) {
    BaseTablesInfoW info(c.statement);
    for (int32_t i = 0; i < kRows; i++) {
      auto* row = new TablesRowInfo;
      char text[16];
      // Names descend from T0100000 to T0000001, so the sort gets its input in reverse. The zero
      // padding makes text order equal number order.
      snprintf(text, sizeof text, "T%07d", kRows - i);
      const size_t n = strlen(text);
      row->table = static_cast<unsigned short*>(ramMalloc((n + 1) * sizeof(unsigned short)));
      // Runs up to j == n to copy the terminator as well: 8 characters, 9 units.
      for (size_t j = 0; j <= n; j++) row->table[j] = static_cast<unsigned char>(text[j]);
      info.appendRow(row);
    }
    benchmark::DoNotOptimize(info.sortRows());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_LibrarySortOnly)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ColumnsFetchAll(benchmark::State& state) {
  CatalogConnection c;
  if (!c.ready) {
    state.SkipWithError("no statement");
    return;
  }
  c.connection->setCap(capNoColumnsDescribe, true);
  BaseStatement* s = c.statement;
  int64_t fetched = 0;
  for (auto _ : state) {
    if (s->SQLColumnsW(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0) != SQL_SUCCESS) {
      state.SkipWithError("SQLColumns failed");
      break;
    }
    char name[32];
    SQLLEN length = 0;
    while (s->SQLFetch() == SQL_SUCCESS) {
      // Column 4 of the SQLColumns result is COLUMN_NAME.
      s->SQLGetData(4, SQL_C_CHAR, name, sizeof name, &length);
      fetched++;
    }
    s->SQLFreeStmt(SQL_CLOSE);
  }
  if (fetched != static_cast<int64_t>(state.iterations()) * kRows) state.SkipWithError("rows missing");
  state.SetItemsProcessed(fetched);
}
BENCHMARK(BM_ColumnsFetchAll)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same table and column records made and sorted by the library alone.
void BM_LibraryColumnsSortOnly(benchmark::State& state) {
  CatalogConnection c;
  if (!c.ready) {
    state.SkipWithError("no statement");
    return;
  }
  for (auto _ : state) {
    BaseColumnsInfoW info(c.statement);
    for (int32_t t = 0; t < kRows / 10; t++) {
      auto* table = new PerTableInfo;
      char text[16];
      // 10,000 tables, from T0009999 down to T0000000, with 10 columns apiece give the same
      // 100,000 column records as the fetch run.
      snprintf(text, sizeof text, "T%07d", kRows / 10 - 1 - t);
      unsigned short units[16];
      const size_t n = strlen(text);
      for (size_t j = 0; j < n; j++) units[j] = static_cast<unsigned char>(text[j]);
      info.appendRow(table);
      // units has no terminator, so its length, 8, goes along with it.
      table->initialize(nullptr, -1, nullptr, -1, units, static_cast<int16_t>(n));
      for (int32_t i = 0; i < 10; i++) {
        auto* column = new PerColumnInfo;
        column->ordinalPosition = i + 1;
        table->appendColumn(column);
      }
      table->sortColumns();
    }
    benchmark::DoNotOptimize(info.sortRows());
  }
  // Counts columns, not tables, to match the items of BM_ColumnsFetchAll.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_LibraryColumnsSortOnly)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
