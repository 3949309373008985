// Cost of a call's bracket, of a connection and of a statement: in process
// beside an uncontended mutex, and through unixODBC beside the manager's own
// answer for a function the driver lacks (IM001), picked at start from
// what the driver does not export.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "testdrv.h"
#include "testdrvsetup.h"

// Measures what a call costs before it does any work, first on objects made in process and then
// through the driver manager. main registers the test driver in a temporary directory, connects,
// and only then adds the manager benchmarks, so without a connection the in-process ones still
// run. The manager benchmarks work on handles in globals, which main frees after the run. The
// baseline for the manager is a function that it refuses by itself; it is looked up once the
// connection and the statement exist, because the candidates are really called on them.
const char* BASEHINST = "wdbasebench";

namespace {

// Only the bracket: no hook work, nothing posted.
class BracketOnly : public TestConnection {
 public:
  using TestConnection::TestConnection;
  int driverStandardEntrance() override { return 0; }
  int driverStandardExit() override { return 0; }
  // A nonzero entrance means the call was refused. standardExit runs on both paths, so entrance
  // and exit stay paired, and its result is what the caller gets.
  SQLRETURN call() {
    if (standardEntrance(SQL_API_SQLGETINFO)) return standardExit(SQL_ERROR);
    return standardExit(SQL_SUCCESS);
  }
};

// The yardstick for the brackets: one thread, so the lock is never waited for.
void BM_MutexLockUnlock(benchmark::State& state) {
  ZuCriticalSection cs;
  for (auto _ : state) {
    cs.enter();
    cs.leave();
  }
}
BENCHMARK(BM_MutexLockUnlock);

// Argument: the threading model.
void BM_BracketInProcess(benchmark::State& state) {
  BaseEnv* env = nullptr;
  if (BaseEnv::allocate(TD_DRIVER_NUMBER, "wdbasebench", &env) != SQL_SUCCESS) {
    state.SkipWithError("no environment");
    return;
  }
  BracketOnly* c = new BracketOnly(env);
  // Set before the first call, so that every bracket of the run uses the same model.
  c->threadingModel = static_cast<int32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(c->call());
  delete c;
  BaseEnv::release(env);
}
// Three separate runs, one for each threading model.
BENCHMARK(BM_BracketInProcess)->Arg(BASE_THREADSAFE)->Arg(BASE_THREAD_PER_CONNECTION)->Arg(BASE_THREAD_PER_DRIVER);

// A statement whose calls only bracket.
class StatementBracketOnly : public TestStatement {
 public:
  using TestStatement::TestStatement;
  int driverStandardEntrance() override { return 0; }
  int driverStandardExit() override { return 0; }
  SQLRETURN call() {
    if (standardEntrance(SQL_API_SQLGETSTMTOPTION)) return standardExit(SQL_ERROR);
    return standardExit(SQL_SUCCESS);
  }
};

// Argument: the threading model.
void BM_StatementBracketInProcess(benchmark::State& state) {
  BaseEnv* env = nullptr;
  if (BaseEnv::allocate(TD_DRIVER_NUMBER, "wdbasebench", &env) != SQL_SUCCESS) {
    state.SkipWithError("no environment");
    return;
  }
  TestConnection* c = new TestConnection(env);
  c->threadingModel = static_cast<int32_t>(state.range(0));
  StatementBracketOnly* s = new StatementBracketOnly(c);
  // No early return on failure: the deletes below must run on both paths.
  if (!s || s->initialize()) {
    state.SkipWithError("no statement");
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(s->call());
  }
  // Statement, connection, environment: each goes before the object it was made from.
  delete s;
  delete c;
  BaseEnv::release(env);
}
BENCHMARK(BM_StatementBracketInProcess)
    ->Arg(BASE_THREADSAFE)
    ->Arg(BASE_THREAD_PER_CONNECTION)
    ->Arg(BASE_THREAD_PER_DRIVER);

// Globals, because the candidate calls below take no arguments. A null handle tells main that
// there is nothing to free.
SQLHENV managerEnv = SQL_NULL_HENV;
SQLHDBC managerDbc = SQL_NULL_HDBC;
SQLHSTMT managerStmt = SQL_NULL_HSTMT;

// A private registration of the test driver and a connection through the manager.
bool connectThroughManager(std::string& dir) {
  // mkdtemp writes the chosen name over the six X's, so this must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/wdbench.XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  // Stored at once, so that main can remove the directory even if a later step fails. It stays
  // empty when none was made.
  dir = tmpl;
  registerTestDriver(dir, dir + "/odbc.ini", "wdbench");
  // The variables must be set before the first ODBC call, so that the manager reads the private
  // files and not the machine's own.
  setenv("ODBCSYSINI", dir.c_str(), 1);
  setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
  setenv("ODBCINST", (dir + "/odbcinst.ini").c_str(), 1);
  setenv("KW_INSTALLDIR", dir.c_str(), 1);
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &managerEnv) != SQL_SUCCESS) return false;
  // ODBC requires the version on the environment before a connection can be allocated from it. The
  // number itself travels in the pointer argument.
  SQLSetEnvAttr(managerEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (SQLAllocHandle(SQL_HANDLE_DBC, managerEnv, &managerDbc) != SQL_SUCCESS) return false;
  if (!SQL_SUCCEEDED(SQLConnect(managerDbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("wdbench")), SQL_NTS,
                                nullptr, 0, nullptr, 0)))
    return false;
  return SQLAllocHandle(SQL_HANDLE_STMT, managerDbc, &managerStmt) == SQL_SUCCESS;
}

// The module's scripted call with an empty script: its bracket and nothing posted.
void BM_ManagerBracketedCall(benchmark::State& state) {
  SQLINTEGER value = 0;
  for (auto _ : state) {
    if (SQLGetConnectAttr(managerDbc, 30001, &value, sizeof value, nullptr) != SQL_SUCCESS) {
      state.SkipWithError("the driver's call failed");
      break;
    }
  }
}

// The module's scripted statement call with an empty script: the
// statement's bracket and nothing posted.
void BM_ManagerStatementBracketedCall(benchmark::State& state) {
  SQLULEN value = 0;
  for (auto _ : state) {
    if (SQLGetStmtAttr(managerStmt, TD_STMT_SCRIPTED_ATTR, &value, 0, nullptr) != SQL_SUCCESS) {
      state.SkipWithError("the driver's statement call failed");
      break;
    }
  }
}

// A function the module does not export, chosen at start: the manager
// answers IM001 itself.
struct MissingCandidate {
  const char* names[2];  // the narrow and the wide export
  // Makes the call with fixed arguments on the global handles.
  SQLRETURN (*call)();
};
SQLRETURN callPrepare() {
  return SQLPrepare(managerStmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("select 1")), SQL_NTS);
}
SQLRETURN callTablePrivileges() { return SQLTablePrivileges(managerStmt, nullptr, 0, nullptr, 0, nullptr, 0); }
SQLRETURN callColumnPrivileges() {
  return SQLColumnPrivileges(managerStmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
}
SQLRETURN callProcedureColumns() {
  return SQLProcedureColumns(managerStmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
}
SQLRETURN callProcedures() { return SQLProcedures(managerStmt, nullptr, 0, nullptr, 0, nullptr, 0); }
SQLRETURN callForeignKeys() {
  return SQLForeignKeys(managerStmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
}
SQLRETURN callPrimaryKeys() { return SQLPrimaryKeys(managerStmt, nullptr, 0, nullptr, 0, nullptr, 0); }
SQLRETURN callStatistics() {
  // ODBC requires a table name for this function, so one is given although no such table is
  // needed.
  return SQLStatistics(managerStmt, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(const_cast<char*>("T")),
                       SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
}
SQLRETURN callSpecialColumns() {
  return SQLSpecialColumns(managerStmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0,
                           reinterpret_cast<SQLCHAR*>(const_cast<char*>("T")), SQL_NTS, SQL_SCOPE_CURROW,
                           SQL_NULLABLE);
}
// The one candidate that works on the connection; findMissingFunction therefore reads its
// diagnostics from that handle.
SQLRETURN callCancelHandle() { return SQLCancelHandle(SQL_HANDLE_DBC, managerDbc); }
// Tried from the top, and the first that fits wins. SQLCancelHandle takes no text and so has no
// wide form; its name stands twice.
const MissingCandidate kMissingCandidates[] = {
    {{"SQLPrepare", "SQLPrepareW"}, callPrepare},
    {{"SQLTablePrivileges", "SQLTablePrivilegesW"}, callTablePrivileges},
    {{"SQLColumnPrivileges", "SQLColumnPrivilegesW"}, callColumnPrivileges},
    {{"SQLProcedureColumns", "SQLProcedureColumnsW"}, callProcedureColumns},
    {{"SQLProcedures", "SQLProceduresW"}, callProcedures},
    {{"SQLForeignKeys", "SQLForeignKeysW"}, callForeignKeys},
    {{"SQLPrimaryKeys", "SQLPrimaryKeysW"}, callPrimaryKeys},
    {{"SQLStatistics", "SQLStatisticsW"}, callStatistics},
    {{"SQLSpecialColumns", "SQLSpecialColumnsW"}, callSpecialColumns},
    {{"SQLCancelHandle", "SQLCancelHandle"}, callCancelHandle},
};
// Set by main before the run. BM_ManagerMissingFunction follows it unchecked, so it is registered
// only when this isn't null.
const MissingCandidate* missing = nullptr;

// The first candidate the module exports under neither name, and that the
// manager indeed refuses with IM001; null when there is none.
const MissingCandidate* findMissingFunction() {
  // RTLD_NOLOAD gives a handle only if the module is already in the process, which is the copy the
  // manager loaded. The plain dlopen is the fallback.
  void* module = dlopen(WD_TESTDRV_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (!module) module = dlopen(WD_TESTDRV_PATH, RTLD_NOW);
  if (!module) return nullptr;
  const MissingCandidate* found = nullptr;
  for (const MissingCandidate& c : kMissingCandidates) {
    if (dlsym(module, c.names[0]) || dlsym(module, c.names[1])) continue;
    // Five characters of SQLSTATE and the terminator; zeroed, so that the comparison below reads a
    // proper string in any case.
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (c.call() != SQL_ERROR) continue;
    const SQLSMALLINT kind = c.call == callCancelHandle ? SQL_HANDLE_DBC : SQL_HANDLE_STMT;
    SQLHANDLE handle = kind == SQL_HANDLE_DBC ? static_cast<SQLHANDLE>(managerDbc) : managerStmt;
    // Being absent from the exports isn't enough: the manager may map a call to another function
    // or fail it for another reason. Only a first record with IM001 proves the refusal.
    if (SQLGetDiagRec(kind, handle, 1, state, &native, nullptr, 0, &length) == SQL_NO_DATA ||
        strcmp(reinterpret_cast<char*>(state), "IM001") != 0)
      continue;
    // Points into the static table, so it stays valid after the return.
    found = &c;
    break;
  }
  // Gives back the reference taken by either dlopen.
  dlclose(module);
  return found;
}

void BM_ManagerMissingFunction(benchmark::State& state) {
  for (auto _ : state) {
    if (missing->call() != SQL_ERROR) {
      state.SkipWithError("the manager did not refuse");
      break;
    }
  }
  // Shows in the output which function was picked.
  state.SetLabel(missing->names[0]);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  bool manager = connectThroughManager(dir);
  if (manager) {
    benchmark::RegisterBenchmark("BM_ManagerBracketedCall", BM_ManagerBracketedCall);
    benchmark::RegisterBenchmark("BM_ManagerStatementBracketedCall", BM_ManagerStatementBracketedCall);
    // Needs the connected handles, so it can't run before connectThroughManager succeeds.
    missing = findMissingFunction();
    if (missing)
      benchmark::RegisterBenchmark("BM_ManagerMissingFunction", BM_ManagerMissingFunction);
    else
      fprintf(stderr,
              "FAILED: the test driver exports every candidate function: no IM001 baseline (extend the list)\n");
  } else {
    fprintf(stderr, "no connection through unixODBC: only the in-process figures\n");
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // ODBC's order for taking handles down: statement, disconnect, connection, environment.
  if (managerStmt) SQLFreeHandle(SQL_HANDLE_STMT, managerStmt);
  if (managerDbc) {
    SQLDisconnect(managerDbc);
    SQLFreeHandle(SQL_HANDLE_DBC, managerDbc);
  }
  if (managerEnv) SQLFreeHandle(SQL_HANDLE_ENV, managerEnv);
  // rmdir removes only an empty directory, so both files go first.
  if (!dir.empty()) {
    unlink((dir + "/odbcinst.ini").c_str());
    unlink((dir + "/odbc.ini").c_str());
    rmdir(dir.c_str());
  }
  // Fails only when the manager was reached but no candidate was left for the baseline. A machine
  // without a working manager gives 0.
  return manager && !missing ? 1 : 0;
}
