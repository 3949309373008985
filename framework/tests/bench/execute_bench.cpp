// Cost of executing a 10,000-row INTEGER/VARCHAR parameter array in process,
// row by row and as whole arrays, beside the same number of direct calls of
// the test driver's bindParam and executePreparedStmt hooks, and the same
// array bound with SQLBindParameter and run through unixODBC.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testdrv.h"
#include "testdrvsetup.h"

const char* BASEHINST = "wdbasebench";

namespace {

const SQLULEN kRows = 10000;

// The array's values: an INTEGER and a VARCHAR column of kRows rows.
struct ArrayRows {
  ArrayRows() : ints(kRows), intInd(kRows, 4), texts(kRows * 16), textLen(kRows, SQL_NTS) {
    for (SQLULEN r = 0; r < kRows; r++) {
      ints[r] = static_cast<int32_t>(r);
      snprintf(&texts[r * 16], 16, "row %lu", static_cast<unsigned long>(r));
    }
  }
  std::vector<int32_t> ints;
  std::vector<SQLLEN> intInd;
  std::vector<char> texts;
  std::vector<SQLLEN> textLen;
};

// A prepared INSERT of two parameters bound column-wise over kRows rows.
class ArrayStatement {
 public:
  ArrayStatement() {
    testDriverReset();
    // The driver's call counts are for the tests, not the figures.
    testDriverControl.uncounted = 1;
    testDriverControl.statement = TestDriverStatement{};
    testDriverControl.statement.rowCount = 1;
    TestDriverConnect& s = testDriverControl.connect;
    // A commit keeps cursors: no transaction of its own around the array.
    s.info[s.infoCount++] = TestDriverInfo{SQL_CURSOR_COMMIT_BEHAVIOR, BASE_INFO_U16, SQL_CB_PRESERVE, ""};
    if (BaseEnv::allocate(TD_DRIVER_NUMBER, "wdbasebench", &env) != SQL_SUCCESS) return;
    connection = new TestConnection(env);
    connection->threadingModel = BASE_THREADSAFE;
    connection->driverFlags |= BASE_CAP_UNICODE_COMPILE;
    if (testDriverAllocStatement(connection, &statement) != SQL_SUCCESS) return;
    static const unsigned short kText[] = {'I', 'N', 'S', 'E', 'R', 'T', ' ', 'I', 'N', 'T', 'O', ' ', 't', ' ', 'V',
                                           'A', 'L', 'U', 'E', 'S', ' ', '(', '?', ',', ' ', '?', ')', 0};
    if (statement->SQLPrepareW(kText, SQL_NTS) != SQL_SUCCESS) return;
    if (testDriverBindParameter(statement, 1, SQL_C_SLONG, SQL_INTEGER, rows.ints.data(), 4, rows.intInd.data(),
                                rows.intInd.data(), SQL_PARAM_INPUT) ||
        testDriverBindParameter(statement, 2, SQL_C_CHAR, SQL_VARCHAR, rows.texts.data(), 16, nullptr,
                                rows.textLen.data(), SQL_PARAM_INPUT))
      return;
    statement->currentAPD->arraySize = kRows;
    ready = true;
  }
  ~ArrayStatement() {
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
  ArrayRows rows;
  bool ready = false;

};

// Argument: the driver's array kind (0 row by row, 2 whole arrays).
void BM_ExecuteArray(benchmark::State& state) {
  ArrayStatement a;
  if (!a.ready) {
    state.SkipWithError("no prepared statement");
    return;
  }
  testDriverControl.statement.paramArrayKind = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    SQLRETURN rc = a.statement->SQLExecute();
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      state.SkipWithError("execution failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_ExecuteArray)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

// The hooks alone: what the row-by-row path costs the driver.
void BM_DriverHooksDirect(benchmark::State& state) {
  ArrayStatement a;
  if (!a.ready) {
    state.SkipWithError("no prepared statement");
    return;
  }
  BaseStatement* s = a.statement;
  const ParamBindChunkType value = static_cast<ParamBindChunkType>(0);
  for (auto _ : state) {
    for (SQLULEN r = 0; r < kRows; r++) {
      const char* text = &a.rows.texts[r * 16];
      s->bindParam(1, &a.rows.ints[r], 4, value);
      s->bindParam(2, text, static_cast<SQLLEN>(strlen(text)), value);
      benchmark::DoNotOptimize(s->executePreparedStmt());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_DriverHooksDirect)->Unit(benchmark::kMillisecond);

// The array through the manager: the test driver registered in a private
// directory, the parameters bound with SQLBindParameter.
class ManagerArray {
 public:
  ManagerArray() {
    char tmpl[] = "/tmp/wdexecbench.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    const std::string dir = tmpl;
    registerTestDriver(dir, dir + "/odbc.ini", "wdexecbench");
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
    setenv("ODBCINST", (dir + "/odbcinst.ini").c_str(), 1);
    setenv("KW_INSTALLDIR", dir.c_str(), 1);
    if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS ||
        !SQL_SUCCEEDED(SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("wdexecbench")), SQL_NTS, nullptr,
                                  0, nullptr, 0)))
      return;
    module = dlopen(WD_TESTDRV_PATH, RTLD_NOW | RTLD_NOLOAD);
    auto controlFn = module ? reinterpret_cast<TestDriverControlFn>(dlsym(module, "wdtestdrvControl")) : nullptr;
    if (!controlFn) return;
    control = controlFn();
    control->uncounted = 1;
    control->statement.rowCount = 1;
    if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS ||
        SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("INSERT INTO t VALUES (?, ?)")), SQL_NTS) !=
            SQL_SUCCESS)
      return;
    ready = SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0) == SQL_SUCCESS &&
            SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, rows.ints.data(), 4,
                             rows.intInd.data()) == SQL_SUCCESS &&
            SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 16, 0, rows.texts.data(), 16,
                             rows.textLen.data()) == SQL_SUCCESS;
  }
  ~ManagerArray() {
    if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (dbc) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    if (control) control->uncounted = 0;
    if (module) dlclose(module);
  }

  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  void* module = nullptr;
  TestDriverControl* control = nullptr;
  ArrayRows rows;
  bool ready = false;
};

// Argument: the driver's array kind, as above.
void BM_ExecuteArrayThroughManager(benchmark::State& state) {
  ManagerArray a;
  if (!a.ready) {
    state.SkipWithError("no statement through the manager");
    return;
  }
  a.control->statement.paramArrayKind = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    SQLRETURN rc = SQLExecute(a.stmt);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      state.SkipWithError("execution failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_ExecuteArrayThroughManager)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
