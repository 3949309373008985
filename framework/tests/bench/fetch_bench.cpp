// Cost of fetching through unixODBC: 1,000,000 scripted rows of INTEGER,
// VARCHAR(20) and DOUBLE bound and fetched with rowsets of 1 and 100,
// beside a memcpy of the same bytes into the same buffers; and a 100 MB
// long value read with SQLGetData in 64 KB pieces beside memcpy. Each
// figure comes with the heap allocations counted while it ran.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "basecaps.h"
#include "testdrv.h"
#include "testdrvsetup.h"

const char* BASEHINST = "wdbasebench";

// ---- allocation counting (the module's allocations too) ----

namespace {
std::atomic<unsigned long> allocations{0};
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                        void (*)(const volatile void*));
namespace {
void countAllocation(const volatile void*, size_t) { allocations.fetch_add(1, std::memory_order_relaxed); }
void ignoreFree(const volatile void*) {}
struct InstallHooks {
  InstallHooks() { __sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreFree); }
} installHooks;
}  // namespace
#else
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}
}
#endif

namespace {

const uint32_t kRows = 1000000;
const uint32_t kLong = 100u * 1024 * 1024;
const SQLLEN kPiece = 64 * 1024;

// The test driver registered in a private directory, connected through the
// manager, its control data reached.
class Manager {
 public:
  Manager() {
    char tmpl[] = "/tmp/wdfetchbench.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    const std::string dir = tmpl;
    registerTestDriver(dir, dir + "/odbc.ini", "wdfetchbench");
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
    setenv("ODBCINST", (dir + "/odbcinst.ini").c_str(), 1);
    setenv("KW_INSTALLDIR", dir.c_str(), 1);
    module = dlopen(WD_TESTDRV_PATH, RTLD_NOW);
    auto controlFn = module ? reinterpret_cast<TestDriverControlFn>(dlsym(module, "wdtestdrvControl")) : nullptr;
    if (!controlFn) return;
    control = controlFn();
    memset(&control->statement, 0, sizeof control->statement);
    memset(&control->rows, 0, sizeof control->rows);
    control->connect.capabilities |= capStreamLongData;
    if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ready = SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) == SQL_SUCCESS &&
            SQL_SUCCEEDED(SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("wdfetchbench")), SQL_NTS,
                                     nullptr, 0, nullptr, 0));
  }
  ~Manager() {
    if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (dbc) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    if (control) memset(&control->rows, 0, sizeof control->rows);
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
  // The statement over rowCount rows of the columns scripted so far.
  bool open(uint32_t rowCount, int stream) {
    control->rows.enabled = 1;
    control->rows.rowCount = rowCount;
    control->rows.stream = stream;
    control->statement.executeColumns = control->statement.result.count;
    if (!stmt && SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS) return false;
    SQLFreeStmt(stmt, SQL_CLOSE);
    return SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT C1 FROM T")), SQL_NTS) ==
           SQL_SUCCESS;
  }

  void* module = nullptr;
  TestDriverControl* control = nullptr;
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

// A 100 MB LONGVARCHAR streamed in 64 KB pieces.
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
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLong);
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
}
BENCHMARK(BM_MemcpyLong)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
