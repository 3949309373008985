// Cost of executing a 10,000-row INTEGER/VARCHAR parameter array in process,
// row by row and as whole arrays, beside the same number of direct calls of
// the test driver's bindParam and executePreparedStmt hooks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testdrv.h"

const char* BASEHINST = "wdbasebench";

namespace {

const SQLULEN kRows = 10000;

// A prepared INSERT of two parameters bound column-wise over kRows rows.
class ArrayStatement {
 public:
  ArrayStatement() : ints(kRows), intInd(kRows, 4), texts(kRows * 16), textLen(kRows, SQL_NTS) {
    testDriverReset();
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
    for (SQLULEN r = 0; r < kRows; r++) {
      ints[r] = static_cast<int32_t>(r);
      snprintf(&texts[r * 16], 16, "row %lu", static_cast<unsigned long>(r));
    }
    if (testDriverBindParameter(statement, 1, SQL_C_SLONG, SQL_INTEGER, ints.data(), 4, intInd.data(), intInd.data(),
                                SQL_PARAM_INPUT) ||
        testDriverBindParameter(statement, 2, SQL_C_CHAR, SQL_VARCHAR, texts.data(), 16, nullptr, textLen.data(),
                                SQL_PARAM_INPUT))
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
  std::vector<int32_t> ints;
  std::vector<SQLLEN> intInd;
  std::vector<char> texts;
  std::vector<SQLLEN> textLen;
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
      const char* text = &a.texts[r * 16];
      s->bindParam(1, &a.ints[r], 4, value);
      s->bindParam(2, text, static_cast<SQLLEN>(strlen(text)), value);
      benchmark::DoNotOptimize(s->executePreparedStmt());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_DriverHooksDirect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
