// Cost of fetching through unixODBC: scripted rows bound and fetched with
// rowsets of 1 and 100, beside a memcpy of the same bytes into the same
// buffers; four narrow columns fetched in blocks of 1000, row by row, and
// read cell by cell with SQLGetData, each beside a raw driver of a few C
// functions (loaded through unixODBC in the same process) producing the
// same rows; and a 100 MB long value read with SQLGetData in 64 KB pieces
// beside memcpy, the test driver's own making of the value included. Each
// figure comes with the heap allocations counted while it ran;
// the ratios are printed after the table.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "allocationcount.h"
#include "basecaps.h"
#include "testdrv.h"
#include "testdrvsetup.h"

const char* BASEHINST = "wdbasebench";

namespace {

const uint32_t kRows = 1000000;
const uint32_t kLong = 100u * 1024 * 1024;
const SQLLEN kPiece = 64 * 1024;

enum Side { kFramework = 0, kRaw = 1 };

// The test driver's call and row counts cost atomic adds per row and cell
// that the raw driver does not pay: off unless WD_FETCH_BENCH_COUNTING=1.
bool driverCounting() {
  const char* v = getenv("WD_FETCH_BENCH_COUNTING");
  return v && strcmp(v, "1") == 0;
}
using RawRowsFn = void (*)(unsigned long);

// The test driver (or the raw driver) registered in a private directory,
// connected through the manager, its control data reached.
class Manager {
 public:
  explicit Manager(Side side = kFramework) : side(side) {
    char tmpl[] = "/tmp/wdfetchbench.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    const std::string dir = tmpl;
    registerTestDriver(dir, dir + "/odbc.ini", "wdfetchbench");
    std::ofstream(dir + "/odbcinst.ini", std::ios::app) << "[WdRawDriver]\nDriver=" WD_RAWDRV_PATH "\nThreading=0\n";
    std::ofstream(dir + "/odbc.ini", std::ios::app) << "[wdrawbench]\nDriver=WdRawDriver\n";
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
    setenv("ODBCINST", (dir + "/odbcinst.ini").c_str(), 1);
    setenv("KW_INSTALLDIR", dir.c_str(), 1);
    if (side == kRaw) {
      module = dlopen(WD_RAWDRV_PATH, RTLD_NOW);
      rawRows = module ? reinterpret_cast<RawRowsFn>(dlsym(module, "wdrawdrvSetRows")) : nullptr;
      if (!rawRows) return;
    } else {
      module = dlopen(WD_TESTDRV_PATH, RTLD_NOW);
      auto controlFn = module ? reinterpret_cast<TestDriverControlFn>(dlsym(module, "wdtestdrvControl")) : nullptr;
      if (!controlFn) return;
      control = controlFn();
      memset(&control->statement, 0, sizeof control->statement);
      memset(&control->rows, 0, sizeof control->rows);
      control->connect.capabilities |= capStreamLongData;
      control->uncounted = driverCounting() ? 0 : 1;
    }
    if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    const char* dsn = side == kRaw ? "wdrawbench" : "wdfetchbench";
    ready = SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) == SQL_SUCCESS &&
            SQL_SUCCEEDED(SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(dsn)), SQL_NTS, nullptr, 0,
                                     nullptr, 0));
  }
  ~Manager() {
    if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (dbc) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    if (control) {
      memset(&control->rows, 0, sizeof control->rows);
      control->uncounted = 0;
    }
    if (module) dlclose(module);
  }
  // A result column of the module's script.
  TestDriverRowColumn& column(int16_t type, int32_t kind, int64_t length) {
    TestDriverResult& r = control->statement.result;
    r.describe = 1;
    TestDriverColumn& c = r.columns[r.count];
    memset(&c, 0, sizeof c);
    snprintf(c.name, sizeof c.name, "C%d", r.count + 1);
    c.type = type;
    c.length = length;
    c.precision = static_cast<int16_t>(length > 32767 ? 32767 : length);
    TestDriverRowColumn& v = control->rows.columns[r.count++];
    memset(&v, 0, sizeof v);
    v.kind = kind;
    return v;
  }
  // The four narrow columns both drivers produce: r, 1000 + r, "value<r>"
  // and r + 0.5 in row r.
  void narrowColumns() {
    if (side == kRaw) return;
    column(SQL_INTEGER, TD_VALUE_INTEGER, 10);
    column(SQL_INTEGER, TD_VALUE_INTEGER, 10).number = 1000;
    TestDriverRowColumn& text = column(SQL_VARCHAR, TD_VALUE_TEXT, 20);
    snprintf(text.text, sizeof text.text, "value");
    text.numbered = 1;
    column(SQL_DOUBLE, TD_VALUE_DOUBLE, 15);
  }
  // The statement over rowCount rows of the columns scripted so far.
  bool open(uint32_t rowCount, int stream) {
    if (side == kRaw) {
      rawRows(rowCount);
      if (!stmt && SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS) return false;
      SQLFreeStmt(stmt, SQL_CLOSE);
      return SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT")), SQL_NTS) == SQL_SUCCESS;
    }
    control->rows.enabled = 1;
    control->rows.rowCount = rowCount;
    control->rows.stream = stream;
    control->statement.executeColumns = control->statement.result.count;
    if (!stmt && SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS) return false;
    SQLFreeStmt(stmt, SQL_CLOSE);
    return SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT C1 FROM T")), SQL_NTS) ==
           SQL_SUCCESS;
  }

  Side side;
  void* module = nullptr;
  TestDriverControl* control = nullptr;
  RawRowsFn rawRows = nullptr;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  bool ready = false;
};

// Column-wise buffers of one rowset.
struct RowsetBuffers {
  explicit RowsetBuffers(size_t n) : ints(n), intInd(n), texts(n * 21), textInd(n), doubles(n), doubleInd(n) {}
  std::vector<SQLINTEGER> ints;
  std::vector<SQLLEN> intInd;
  std::vector<char> texts;
  std::vector<SQLLEN> textInd;
  std::vector<double> doubles;
  std::vector<SQLLEN> doubleInd;
};

// The statement's first diagnostic, for a failed run.
std::string firstDiagnostic(SQLHSTMT stmt) {
  SQLCHAR state[6] = {}, text[256] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, text, sizeof text, &length);
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

void report(benchmark::State& state, unsigned long allocs, double units) {
  state.counters["allocs"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
  state.counters["allocs/unit"] = static_cast<double>(allocs) / (units * static_cast<double>(state.iterations()));
}

// Argument: the rowset size.
void BM_FetchRowsThroughManager(benchmark::State& state) {
  Manager m;
  if (!m.ready) {
    state.SkipWithError("no connection through the manager");
    return;
  }
  m.column(SQL_INTEGER, TD_VALUE_INTEGER, 10);
  TestDriverRowColumn& text = m.column(SQL_VARCHAR, TD_VALUE_TEXT, 20);
  snprintf(text.text, sizeof text.text, "value");
  text.numbered = 1;
  m.column(SQL_DOUBLE, TD_VALUE_DOUBLE, 15);
  const size_t rowset = static_cast<size_t>(state.range(0));
  RowsetBuffers b(rowset);
  if (!m.open(kRows, 0)) {
    state.SkipWithError("execution failed");
    return;
  }
  SQLSetStmtAttr(m.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0);
  SQLBindCol(m.stmt, 1, SQL_C_SLONG, b.ints.data(), 0, b.intInd.data());
  SQLBindCol(m.stmt, 2, SQL_C_CHAR, b.texts.data(), 21, b.textInd.data());
  SQLBindCol(m.stmt, 3, SQL_C_DOUBLE, b.doubles.data(), 0, b.doubleInd.data());
  unsigned long allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    m.open(kRows, 0);
    state.ResumeTiming();
    const unsigned long before = allocations.load();
    SQLRETURN rc;
    while ((rc = SQLFetch(m.stmt)) == SQL_SUCCESS) {
    }
    allocs += allocations.load() - before;
    if (rc != SQL_NO_DATA) {
      state.SkipWithError(("fetch failed: " + firstDiagnostic(m.stmt)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
  report(state, allocs, kRows);
}
BENCHMARK(BM_FetchRowsThroughManager)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

// The same fetch on several threads at once, each on a connection of its
// own (rowset of 1): fetching threads must not serialise one another.
std::mutex setupLock;
void BM_FetchRowsOnThreads(benchmark::State& state) {
  std::unique_ptr<Manager> m;
  RowsetBuffers b(1);
  {
    // The script and the manager's set-up are process-wide.
    std::lock_guard<std::mutex> guard(setupLock);
    m.reset(new Manager);
    if (!m->ready) {
      state.SkipWithError("no connection through the manager");
      return;
    }
    if (m->control->statement.result.count == 0) {
      m->column(SQL_INTEGER, TD_VALUE_INTEGER, 10);
      TestDriverRowColumn& text = m->column(SQL_VARCHAR, TD_VALUE_TEXT, 20);
      snprintf(text.text, sizeof text.text, "value");
      text.numbered = 1;
      m->column(SQL_DOUBLE, TD_VALUE_DOUBLE, 15);
    }
    if (!m->open(kRows, 0)) {
      state.SkipWithError("execution failed");
      return;
    }
  }
  SQLBindCol(m->stmt, 1, SQL_C_SLONG, b.ints.data(), 0, b.intInd.data());
  SQLBindCol(m->stmt, 2, SQL_C_CHAR, b.texts.data(), 21, b.textInd.data());
  SQLBindCol(m->stmt, 3, SQL_C_DOUBLE, b.doubles.data(), 0, b.doubleInd.data());
  bool first = true;
  for (auto _ : state) {
    state.PauseTiming();
    // The script stays as set: only this thread's statement runs again.
    if (!first) {
      SQLFreeStmt(m->stmt, SQL_CLOSE);
      SQLExecDirect(m->stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT C1 FROM T")), SQL_NTS);
    }
    first = false;
    state.ResumeTiming();
    SQLRETURN rc;
    while ((rc = SQLFetch(m->stmt)) == SQL_SUCCESS) {
    }
    if (rc != SQL_NO_DATA) {
      state.SkipWithError(("fetch failed: " + firstDiagnostic(m->stmt)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
  std::lock_guard<std::mutex> guard(setupLock);
  m.reset();
}
BENCHMARK(BM_FetchRowsOnThreads)->Threads(1)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same bytes copied into the same buffers, a rowset at a time.
void BM_MemcpyRows(benchmark::State& state) {
  const size_t rowset = static_cast<size_t>(state.range(0));
  RowsetBuffers b(rowset);
  RowsetBuffers source(rowset);
  for (size_t i = 0; i < rowset; i++) snprintf(&source.texts[i * 21], 21, "value%u", static_cast<unsigned>(i % 100000));
  for (auto _ : state) {
    for (uint32_t r = 0; r < kRows; r += static_cast<uint32_t>(rowset)) {
      memcpy(b.ints.data(), source.ints.data(), rowset * sizeof(SQLINTEGER));
      memcpy(b.texts.data(), source.texts.data(), rowset * 21);
      memcpy(b.doubles.data(), source.doubles.data(), rowset * sizeof(double));
      memcpy(b.intInd.data(), source.intInd.data(), rowset * sizeof(SQLLEN));
      memcpy(b.textInd.data(), source.textInd.data(), rowset * sizeof(SQLLEN));
      memcpy(b.doubleInd.data(), source.doubleInd.data(), rowset * sizeof(SQLLEN));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_MemcpyRows)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

// ---- four narrow columns, the framework beside the raw driver ----

const uint32_t kNarrowRows = 1000000;
const uint32_t kSingleRows = 200000;
const size_t kBlock = 1000;
const int kNarrowColumns = 4;

// Column-wise buffers of the four narrow columns.
struct NarrowBuffers {
  explicit NarrowBuffers(size_t n)
      : first(n), second(n), texts(n * 21), doubles(n), firstInd(n), secondInd(n), textInd(n), doubleInd(n) {}
  bool bind(SQLHSTMT stmt) {
    return SQL_SUCCEEDED(SQLBindCol(stmt, 1, SQL_C_SLONG, first.data(), 0, firstInd.data())) &&
           SQL_SUCCEEDED(SQLBindCol(stmt, 2, SQL_C_SLONG, second.data(), 0, secondInd.data())) &&
           SQL_SUCCEEDED(SQLBindCol(stmt, 3, SQL_C_CHAR, texts.data(), 21, textInd.data())) &&
           SQL_SUCCEEDED(SQLBindCol(stmt, 4, SQL_C_DOUBLE, doubles.data(), 0, doubleInd.data()));
  }
  std::vector<SQLINTEGER> first, second;
  std::vector<char> texts;
  std::vector<double> doubles;
  std::vector<SQLLEN> firstInd, secondInd, textInd, doubleInd;
};

// Nanoseconds per unit, as a counter the aggregates take medians of.
benchmark::Counter nsPer(double units) { return benchmark::Counter(units * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert); }

// A connection through the manager with the narrow result open, or a skip.
bool openNarrow(benchmark::State& state, Manager& m, uint32_t rows) {
  if (!m.ready) {
    state.SkipWithError("no connection through the manager");
    return false;
  }
  m.narrowColumns();
  if (!m.open(rows, 0)) {
    state.SkipWithError("execution failed");
    return false;
  }
  return true;
}

// The rows fetched to the end; false with the skip on a failure.
bool fetchAll(benchmark::State& state, SQLHSTMT stmt) {
  SQLRETURN rc;
  while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
  }
  if (rc == SQL_NO_DATA) return true;
  state.SkipWithError(("fetch failed: " + firstDiagnostic(stmt)).c_str());
  return false;
}

// Argument: the side. Rowsets of 1000 rows bound column-wise.
void BM_BlockFetchNarrow(benchmark::State& state) {
  Manager m(static_cast<Side>(state.range(0)));
  if (!openNarrow(state, m, kNarrowRows)) return;
  NarrowBuffers b(kBlock);
  SQLULEN fetched = 0;
  SQLSetStmtAttr(m.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kBlock), 0);
  SQLSetStmtAttr(m.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  if (!b.bind(m.stmt)) {
    state.SkipWithError("binding failed");
    return;
  }
  unsigned long allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    m.open(kNarrowRows, 0);
    state.ResumeTiming();
    const unsigned long before = allocations.load();
    if (!fetchAll(state, m.stmt)) break;
    allocs += allocations.load() - before;
  }
  // Both sides must have produced the same last rowset.
  if (b.first[0] != static_cast<SQLINTEGER>(kNarrowRows - kBlock + 1) || b.doubles[kBlock - 1] != kNarrowRows + 0.5 ||
      strcmp(&b.texts[(kBlock - 1) * 21], ("value" + std::to_string(kNarrowRows)).c_str()) != 0)
    state.SkipWithError("the rows differ from the script");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kNarrowRows));
  state.counters["ns/row"] = nsPer(static_cast<double>(state.iterations()) * kNarrowRows);
  report(state, allocs, kNarrowRows);
}
BENCHMARK(BM_BlockFetchNarrow)->Arg(kFramework)->Arg(kRaw)->Unit(benchmark::kMillisecond);

// Argument: the side. One bound row per SQLFetch.
void BM_SingleRowFetch(benchmark::State& state) {
  Manager m(static_cast<Side>(state.range(0)));
  if (!openNarrow(state, m, kSingleRows)) return;
  NarrowBuffers b(1);
  if (!b.bind(m.stmt)) {
    state.SkipWithError("binding failed");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    m.open(kSingleRows, 0);
    state.ResumeTiming();
    if (!fetchAll(state, m.stmt)) break;
  }
  state.counters["ns/row"] = nsPer(static_cast<double>(state.iterations()) * kSingleRows);
}
BENCHMARK(BM_SingleRowFetch)->Arg(kFramework)->Arg(kRaw)->Unit(benchmark::kMillisecond);

// Argument: the side. SQLFetch with nothing bound: what the per-cell
// figure of SQLGetData is taken net of.
void BM_UnboundFetch(benchmark::State& state) {
  Manager m(static_cast<Side>(state.range(0)));
  if (!openNarrow(state, m, kSingleRows)) return;
  for (auto _ : state) {
    state.PauseTiming();
    m.open(kSingleRows, 0);
    state.ResumeTiming();
    if (!fetchAll(state, m.stmt)) break;
  }
  state.counters["ns/row"] = nsPer(static_cast<double>(state.iterations()) * kSingleRows);
}
BENCHMARK(BM_UnboundFetch)->Arg(kFramework)->Arg(kRaw)->Unit(benchmark::kMillisecond);

// Argument: the side. Each row fetched unbound, then its four cells read
// with SQLGetData in order (the road of applications that bind nothing).
void BM_GetDataCells(benchmark::State& state) {
  Manager m(static_cast<Side>(state.range(0)));
  if (!openNarrow(state, m, kSingleRows)) return;
  SQLINTEGER first = 0, second = 0;
  char text[21];
  double value = 0;
  SQLLEN ind[kNarrowColumns];
  unsigned long allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    m.open(kSingleRows, 0);
    state.ResumeTiming();
    const unsigned long before = allocations.load();
    SQLRETURN rc;
    while ((rc = SQLFetch(m.stmt)) == SQL_SUCCESS) {
      if (SQLGetData(m.stmt, 1, SQL_C_SLONG, &first, 0, &ind[0]) != SQL_SUCCESS ||
          SQLGetData(m.stmt, 2, SQL_C_SLONG, &second, 0, &ind[1]) != SQL_SUCCESS ||
          SQLGetData(m.stmt, 3, SQL_C_CHAR, text, sizeof text, &ind[2]) != SQL_SUCCESS ||
          SQLGetData(m.stmt, 4, SQL_C_DOUBLE, &value, 0, &ind[3]) != SQL_SUCCESS) {
        rc = SQL_ERROR;
        break;
      }
    }
    allocs += allocations.load() - before;
    if (rc != SQL_NO_DATA) {
      state.SkipWithError(("get data failed: " + firstDiagnostic(m.stmt)).c_str());
      break;
    }
  }
  if (second != static_cast<SQLINTEGER>(1000 + kSingleRows) || value != kSingleRows + 0.5 ||
      strcmp(text, ("value" + std::to_string(kSingleRows)).c_str()) != 0)
    state.SkipWithError("the cells differ from the script");
  state.counters["ns/row"] = nsPer(static_cast<double>(state.iterations()) * kSingleRows);
  report(state, allocs, static_cast<double>(kSingleRows) * kNarrowColumns);
}
BENCHMARK(BM_GetDataCells)->Arg(kFramework)->Arg(kRaw)->Unit(benchmark::kMillisecond);

// The test driver's own counting of its hooks: two atomic counts a row in
// fetchRow and one a cell in getData, in the figures above when counting is
// on but not the framework's work (the raw driver counts nothing).
uint32_t hookCounters[3];
void BM_HookCountingOfTheTestDriver(benchmark::State& state) {
  for (auto _ : state) {
    for (uint32_t r = 0; r < kNarrowRows; r++) {
      __atomic_add_fetch(&hookCounters[0], 1u, __ATOMIC_RELAXED);
      __atomic_add_fetch(&hookCounters[1], 1u, __ATOMIC_RELAXED);
      for (int c = 0; c < kNarrowColumns; c++) __atomic_add_fetch(&hookCounters[2], 1u, __ATOMIC_RELAXED);
    }
  }
  state.counters["ns/row"] = nsPer(static_cast<double>(state.iterations()) * kNarrowRows);
}
BENCHMARK(BM_HookCountingOfTheTestDriver)->Unit(benchmark::kMillisecond);

// A 100 MB LONGVARCHAR streamed in 64 KB pieces. The test driver makes the
// value (letters into its buffer) on each read, inside the figure: a net
// figure would be the difference of two figures each several times larger
// than it, so none is given.
void BM_GetDataLongThroughManager(benchmark::State& state) {
  Manager m;
  if (!m.ready) {
    state.SkipWithError("no connection through the manager");
    return;
  }
  TestDriverRowColumn& c = m.column(SQL_LONGVARCHAR, TD_VALUE_LONG, kLong);
  c.longLength = kLong;
  std::vector<char> buffer(static_cast<size_t>(kPiece));
  unsigned long allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!m.open(1, 1) || SQLFetch(m.stmt) != SQL_SUCCESS) {
      state.SkipWithError("no row");
      break;
    }
    state.ResumeTiming();
    const unsigned long before = allocations.load();
    SQLLEN length = 0;
    SQLRETURN rc;
    size_t total = 0;
    while (SQL_SUCCEEDED(rc = SQLGetData(m.stmt, 1, SQL_C_CHAR, buffer.data(), kPiece, &length)))
      total += strnlen(buffer.data(), static_cast<size_t>(kPiece));
    allocs += allocations.load() - before;
    if (rc != SQL_NO_DATA || total != kLong) {
      state.SkipWithError(("get data failed after " + std::to_string(total) + " bytes: " + firstDiagnostic(m.stmt))
                              .c_str());
      break;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLong);
  state.counters["ns/value"] = nsPer(n);
  report(state, allocs, static_cast<double>(kLong) / static_cast<double>(kPiece - 1));
}
BENCHMARK(BM_GetDataLongThroughManager)->Unit(benchmark::kMillisecond);

void BM_MemcpyLong(benchmark::State& state) {
  std::vector<char> source(kLong, 'a');
  std::vector<char> buffer(static_cast<size_t>(kPiece));
  for (auto _ : state) {
    for (size_t off = 0; off < kLong; off += static_cast<size_t>(kPiece - 1)) {
      const size_t n = kLong - off < static_cast<size_t>(kPiece - 1) ? kLong - off : static_cast<size_t>(kPiece - 1);
      memcpy(buffer.data(), source.data() + off, n);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLong);
  state.counters["ns/value"] = nsPer(static_cast<double>(state.iterations()));
}
BENCHMARK(BM_MemcpyLong)->Unit(benchmark::kMillisecond);

// The table as usual, then the ratios from the medians (or the single runs).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || (!r.aggregate_name.empty() && r.aggregate_name != "median")) continue;
      for (const auto& c : r.counters) figures[r.run_name.str()][c.first] = c.second.value;
    }
  }
  double get(const std::string& name, const char* counter) {
    auto f = figures.find(name);
    if (f == figures.end()) return 0;
    auto c = f->second.find(counter);
    return c == f->second.end() ? 0 : c->second;
  }
  void summary() {
    auto line = [](const char* what, double ours, double raw, const char* unit) {
      if (ours > 0 && raw > 0)
        printf("%-32s framework %9.1f %s, baseline %9.1f %s, ratio %.2fx\n", what, ours, unit, raw, unit, ours / raw);
    };
    const double block = get("BM_BlockFetchNarrow/0", "ns/row"), blockRaw = get("BM_BlockFetchNarrow/1", "ns/row");
    if (block > 0 && blockRaw > 0)
      printf("%-32s framework %9.2f M rows/s, raw driver %9.2f M rows/s\n", "block fetch, 4 columns x 1000:",
             1e3 / block, 1e3 / blockRaw);
    line("block fetch per row (raw driver):", block, blockRaw, "ns");
    printf("%-32s %s\n", "test driver counting:",
           driverCounting() ? "on (in the framework's figures)" : "off (WD_FETCH_BENCH_COUNTING=1 turns it on)");
    const double counting = get("BM_HookCountingOfTheTestDriver", "ns/row");
    if (driverCounting() && counting > 0) line("  net of the driver's counting:", block - counting, blockRaw, "ns");
    line("single-row fetch (raw driver):", get("BM_SingleRowFetch/0", "ns/row"), get("BM_SingleRowFetch/1", "ns/row"),
         "ns");
    // A cell's cost net of the unbound fetch of its row.
    auto perCell = [&](int side) {
      const std::string s = "/" + std::to_string(side);
      return (get("BM_GetDataCells" + s, "ns/row") - get("BM_UnboundFetch" + s, "ns/row")) / kNarrowColumns;
    };
    line("SQLGetData per cell (raw driver):", perCell(0), perCell(1), "ns");
  }

 private:
  std::map<std::string, std::map<std::string, double>> figures;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.summary();
  benchmark::Shutdown();
  return 0;
}
