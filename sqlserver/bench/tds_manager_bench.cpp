// The entry cost of a statement call through unixODBC: SQLFreeStmt
// (SQL_UNBIND) on a connected tdswire23 statement, beside the manager's own
// IM001 answer on the same statement for a function tdswire23 does not
// export, picked at start from the module's SQLGetFunctions answer and its
// symbols. The driver is loaded from private ini files and connected to the
// TDS peer in this process. One run each; calls/s.
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tdspeer.h"

namespace {

const int kCalls = 2000000;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

template <class Call>
double callsPerSecond(Call call) {
  for (int i = 0; i < 1000; ++i) call();
  auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) call();
  return kCalls / seconds(began);
}

// Functions the manager answers with IM001 when the module lacks them (no
// mapping onto another function), callable on a fresh statement or on the
// connection; the diagnostic is on the handle of the type given.
struct Probe {
  SQLUSMALLINT id;
  const char* name;
  std::function<SQLRETURN(SQLHSTMT)> call;
  SQLSMALLINT handleType = SQL_HANDLE_STMT;
};

std::vector<Probe> probes(SQLHDBC dbc) {
  return {
      {SQL_API_SQLCANCELHANDLE, "SQLCancelHandle", [dbc](SQLHSTMT) { return SQLCancelHandle(SQL_HANDLE_DBC, dbc); },
       SQL_HANDLE_DBC},
      {SQL_API_SQLTABLES, "SQLTables", [](SQLHSTMT s) { return SQLTables(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {SQL_API_SQLCOLUMNS, "SQLColumns", [](SQLHSTMT s) { return SQLColumns(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {SQL_API_SQLSTATISTICS, "SQLStatistics",
       [](SQLHSTMT s) { return SQLStatistics(s, nullptr, 0, nullptr, 0, nullptr, 0, SQL_INDEX_ALL, SQL_QUICK); }},
      {SQL_API_SQLSPECIALCOLUMNS, "SQLSpecialColumns",
       [](SQLHSTMT s) {
         return SQLSpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, nullptr, 0, SQL_SCOPE_CURROW, SQL_NULLABLE);
       }},
      {SQL_API_SQLPRIMARYKEYS, "SQLPrimaryKeys", [](SQLHSTMT s) { return SQLPrimaryKeys(s, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {SQL_API_SQLFOREIGNKEYS, "SQLForeignKeys",
       [](SQLHSTMT s) { return SQLForeignKeys(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {SQL_API_SQLPROCEDURES, "SQLProcedures", [](SQLHSTMT s) { return SQLProcedures(s, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {SQL_API_SQLPROCEDURECOLUMNS, "SQLProcedureColumns",
       [](SQLHSTMT s) { return SQLProcedureColumns(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {SQL_API_SQLTABLEPRIVILEGES, "SQLTablePrivileges",
       [](SQLHSTMT s) { return SQLTablePrivileges(s, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {SQL_API_SQLCOLUMNPRIVILEGES, "SQLColumnPrivileges",
       [](SQLHSTMT s) { return SQLColumnPrivileges(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {SQL_API_SQLGETTYPEINFO, "SQLGetTypeInfo", [](SQLHSTMT s) { return SQLGetTypeInfo(s, SQL_ALL_TYPES); }},
      {SQL_API_SQLNUMPARAMS, "SQLNumParams",
       [](SQLHSTMT s) {
         SQLSMALLINT n = 0;
         return SQLNumParams(s, &n);
       }},
      {SQL_API_SQLDESCRIBEPARAM, "SQLDescribeParam",
       [](SQLHSTMT s) {
         SQLSMALLINT type = 0, digits = 0, nullable = 0;
         SQLULEN size = 0;
         return SQLDescribeParam(s, 1, &type, &size, &digits, &nullable);
       }},
  };
}

bool exported(void* module, const std::string& name) {
  return dlsym(module, name.c_str()) || dlsym(module, (name + "W").c_str()) || dlsym(module, (name + "A").c_str());
}

// The SQLSTATE of the handle's first diagnostic.
std::string firstState(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR text[256];
  SQLSMALLINT n = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &n))) return "";
  return reinterpret_cast<char*>(state);
}

}  // namespace

int main() {
  char dir[] = "/tmp/tdsmanagerXXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string home = dir;
  tdspeer::Peer peer;
  if (!peer.ok()) return 1;
  std::ofstream(home + "/odbcinst.ini") << "[TDSWIRE23]\nDriver=" TDSWIRE23_PATH "\n";
  std::ofstream(home + "/odbc.ini") << "[ODBC]\nInstallDir=" << home << "\n\n[tds]\nDriver=TDSWIRE23\n"
                                    << "ServerIPAddress=127.0.0.1\nServerPortNumber=" << peer.port() << "\n";
  setenv("ODBCSYSINI", dir, 1);
  setenv("ODBCINST", (home + "/odbcinst.ini").c_str(), 1);
  setenv("ODBCINI", (home + "/odbc.ini").c_str(), 1);
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  SQLRETURN rc = SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("tds")), SQL_NTS,
                            reinterpret_cast<SQLCHAR*>(const_cast<char*>("bench")), SQL_NTS,
                            reinterpret_cast<SQLCHAR*>(const_cast<char*>("pw")), SQL_NTS);
  if (!SQL_SUCCEEDED(rc) || SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS) {
    fprintf(stderr, "tds_manager_bench: no connection through the manager\n");
    return 1;
  }
  // The probe: a function the module neither reports nor exports, which
  // the manager then refuses itself.
  SQLUSMALLINT supported[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
  if (SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, supported) != SQL_SUCCESS) {
    fprintf(stderr, "tds_manager_bench: SQLGetFunctions failed\n");
    return 1;
  }
  void* module = dlopen(TDSWIRE23_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    fprintf(stderr, "tds_manager_bench: %s\n", dlerror());
    return 1;
  }
  const Probe* probe = nullptr;
  const std::vector<Probe> all = probes(dbc);
  std::string tried;
  for (const Probe& p : all) {
    std::string verdict;
    if (SQL_FUNC_EXISTS(supported, p.id)) {
      verdict = "reported";
    } else if (exported(module, p.name)) {
      verdict = "exported";
    } else {
      SQLRETURN answer = p.call(stmt);
      std::string state = firstState(p.handleType, p.handleType == SQL_HANDLE_DBC ? dbc : stmt);
      if (answer == SQL_ERROR && state == "IM001") {
        probe = &p;
        break;
      }
      verdict = "not IM001 but " + std::to_string(answer) + (state.empty() ? "" : " " + state);
    }
    tried += (tried.empty() ? "" : ", ") + std::string(p.name) + " " + verdict;
  }
  dlclose(module);
  if (!probe) {
    fprintf(stderr, "tds_manager_bench: FAILED: no function tdswire23 lacks to measure the manager's IM001 by (%s)\n",
            tried.c_str());
    return 1;
  }
  const double unbind = callsPerSecond([&] { SQLFreeStmt(stmt, SQL_UNBIND); });
  const double im001 = callsPerSecond([&] { probe->call(stmt); });
  printf("SQLFreeStmt(SQL_UNBIND) through unixODBC into tdswire23: %.0f calls/s\n", unbind);
  printf("baseline, the manager's IM001 for %s (not exported): %.0f calls/s\n", probe->name, im001);
  printf("per call: %.0f ns into the driver, %.0f ns for the manager's answer\n", 1e9 / unbind, 1e9 / im001);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  peer.stop();
  for (const char* f : {"/odbcinst.ini", "/odbc.ini"}) unlink((home + f).c_str());
  rmdir(dir);
  return 0;
}
