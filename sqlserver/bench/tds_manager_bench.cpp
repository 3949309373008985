// The entry cost of a statement call through unixODBC: SQLFreeStmt
// (SQL_UNBIND) on a connected tdswire23 statement, beside the manager's own
// answer on the same statement for a call that reaches no driver and posts
// nothing (SQLGetDiagRec of an empty list: SQL_NO_DATA), so the baseline is
// the manager's dispatch alone. The driver is loaded from private ini files
// and connected to the TDS peer in this process. One run each; calls/s.
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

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

// The manager's answer from the statement's own (empty) list.
SQLRETURN emptyDiagnostics(SQLHSTMT stmt) {
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR text[8];
  SQLSMALLINT n = 0;
  return SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, text, sizeof text, &n);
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
  // A call that posts: the baseline would time the manager's text
  // conversion of the record instead of its dispatch.
  if (SQLFreeStmt(stmt, SQL_UNBIND) != SQL_SUCCESS || emptyDiagnostics(stmt) != SQL_NO_DATA) {
    fprintf(stderr, "tds_manager_bench: FAILED: the statement's diagnostic list is not empty\n");
    return 1;
  }
  const double unbind = callsPerSecond([&] { SQLFreeStmt(stmt, SQL_UNBIND); });
  const double manager = callsPerSecond([&] { emptyDiagnostics(stmt); });
  printf("SQLFreeStmt(SQL_UNBIND) through unixODBC into tdswire23: %.0f calls/s\n", unbind);
  printf("baseline, the manager's SQLGetDiagRec of an empty list (posts nothing): %.0f calls/s\n", manager);
  printf("per call: %.0f ns into the driver, %.0f ns for the manager's answer\n", 1e9 / unbind, 1e9 / manager);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  peer.stop();
  for (const char* f : {"/odbcinst.ini", "/odbc.ini"}) unlink((home + f).c_str());
  rmdir(dir);
  return 0;
}
