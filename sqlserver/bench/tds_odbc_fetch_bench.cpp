// One result, 1,000,000 rows of an int and a varchar(20) from the TDS peer
// program (a process of its own, canned packets), fetched through unixODBC
// by tdswire23 and by FreeTDS's ODBC driver (TDS_Version=7.0) in the same
// run: both columns bound (SQLBindCol, SQLFetch), and SQLFetch with
// SQLGetData of both columns (SQL_C_SLONG, SQL_C_CHAR). The two drivers take
// turns, three runs each; medians of rows per second and of this process's
// CPU per row, and their ratios, beside the peer's CPU per row (when the
// peer is busy all the time, it and not the driver sets the rows/s). With an
// argument (tdswire23, freetds, and bound or getdata) only that driver and
// form run, for a profiler; TDS_BENCH_MODULE names another build of the
// module to measure. Then inserts through parameter arrays of 1,000 rows
// (an int and a varchar(20), prepared once, executed 200 times) into the
// peer's SQL mode, the same way for both drivers: this process's CPU per
// row (argument "insert": only that, for a profiler, with the driver as
// the second argument).
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tdsbenchpeer.h"

namespace {

const unsigned long long kRows = 1000000;
const int kRuns = 3;

double cpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The peer's user and system time from /proc, in seconds.
pid_t peerPid = -1;
double peerCpuSeconds() {
  std::ifstream stat("/proc/" + std::to_string(peerPid) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t at = line.rfind(')');
  if (at == std::string::npos) return 0;
  // Fields after the name: state is the 3rd, utime the 14th, stime the 15th.
  std::vector<std::string> fields;
  size_t start = at + 2;
  while (start < line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  if (fields.size() < 13) return 0;
  return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Figures {
  double rowsPerSecond = 0;
  double cpuPerRow = 0;      // microseconds
  double peerCpuPerRow = 0;  // microseconds
};

[[noreturn]] void fail(SQLSMALLINT type, SQLHANDLE h, const char* who, const char* what) {
  SQLCHAR state[6] = {}, text[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT n = 0;
  SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &n);
  fprintf(stderr, "tds_odbc_fetch_bench: %s %s: %s %s\n", who, what, state, text);
  exit(1);
}

// The rows of the query through the data source, bound or by SQLGetData.
Figures fetch(SQLHENV env, const char* dsn, bool bound) {
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  std::string in = std::string("DSN=") + dsn + ";UID=sa;PWD=bench";
  SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(&in[0]), SQL_NTS, nullptr, 0, nullptr,
                                  SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) fail(SQL_HANDLE_DBC, dbc, dsn, "connect");
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  SQLINTEGER id = 0;
  char name[32];
  SQLLEN idInd = 0, nameInd = 0;
  unsigned long long rows = 0, check = 0;
  const auto began = std::chrono::steady_clock::now();
  const double cpu0 = cpuSeconds();
  const double peer0 = peerCpuSeconds();
  SQLCHAR query[] = "select id, name from t";
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, query, SQL_NTS))) fail(SQL_HANDLE_STMT, stmt, dsn, "query");
  if (bound) {
    SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &idInd);
    SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &nameInd);
  }
  while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
    if (!bound) {
      SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &idInd);
      SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, &nameInd);
    }
    check += static_cast<unsigned long long>(id) + static_cast<unsigned long long>(nameInd);
    ++rows;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const double cpu = cpuSeconds() - cpu0;
  const double peer = peerCpuSeconds() - peer0;
  if (rc != SQL_NO_DATA) fail(SQL_HANDLE_STMT, stmt, dsn, "fetch");
  // Both drivers must deliver the same rows: the peer's id and a 16-byte name.
  if (rows != kRows || check != rows * (123456 + 16)) {
    fprintf(stderr, "tds_odbc_fetch_bench: %s read %llu rows (check %llu)\n", dsn, rows, check);
    exit(1);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  return {rows / wall, cpu / rows * 1e6, peer / rows * 1e6};
}

const SQLULEN kArrayRows = 1000;
const int kExecutions = 200;

// Parameter arrays into the SQL peer: this process's CPU per row inserted.
double insertArrays(SQLHENV env, const char* dsn, int table, bool prepared) {
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  std::string in = std::string("DSN=") + dsn + ";UID=sa;PWD=bench";
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(&in[0]), SQL_NTS, nullptr, 0, nullptr,
                                      SQL_DRIVER_NOPROMPT)))
    fail(SQL_HANDLE_DBC, dbc, dsn, "connect");
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  const std::string name = "a" + std::to_string(table);
  std::string create = "create table " + name + " (k int, v varchar(20))";
  // One driver answers SQL_NO_DATA for a statement that counts no rows.
  SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(&create[0]), SQL_NTS);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) fail(SQL_HANDLE_STMT, stmt, dsn, "create");
  SQLFreeStmt(stmt, SQL_CLOSE);
  std::vector<SQLINTEGER> keys(kArrayRows);
  std::vector<char> texts(kArrayRows * 21);
  std::vector<SQLLEN> keyInd(kArrayRows, 0), textInd(kArrayRows, SQL_NTS);
  for (SQLULEN i = 0; i < kArrayRows; ++i) snprintf(&texts[i * 21], 21, "row %08lu", static_cast<unsigned long>(i));
  SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kArrayRows), 0);
  SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, keys.data(), 0, keyInd.data());
  SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, texts.data(), 21, textInd.data());
  std::string insert = "insert into " + name + " (k, v) values (?, ?)";
  if (prepared && !SQL_SUCCEEDED(SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(&insert[0]), SQL_NTS)))
    fail(SQL_HANDLE_STMT, stmt, dsn, "prepare");
  const double cpu0 = cpuSeconds();
  for (int run = 0; run < kExecutions; ++run) {
    for (SQLULEN i = 0; i < kArrayRows; ++i) keys[i] = static_cast<SQLINTEGER>(run * kArrayRows + i);
    rc = prepared ? SQLExecute(stmt) : SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(&insert[0]), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) fail(SQL_HANDLE_STMT, stmt, dsn, "insert");
  }
  const double cpu = cpuSeconds() - cpu0;
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  std::string count = "select count(*) from " + name;
  SQLINTEGER rows = 0;
  SQLLEN ind = 0;
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(&count[0]), SQL_NTS)) ||
      !SQL_SUCCEEDED(SQLFetch(stmt)) || !SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SLONG, &rows, 0, &ind)) ||
      rows != static_cast<SQLINTEGER>(kArrayRows * kExecutions)) {
    fprintf(stderr, "tds_odbc_fetch_bench: %s inserted %d rows\n", dsn, static_cast<int>(rows));
    exit(1);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  return cpu / (kArrayRows * kExecutions) * 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const char* only = argc > 1 ? argv[1] : nullptr;
  const char* form = argc > 2 ? argv[2] : nullptr;
  PeerProcess peer({"--narrow-rows", std::to_string(kRows)});
  PeerProcess sqlPeer({"--sql", ":memory:"});
  peerPid = peer.pid;
  const char* module = getenv("TDS_BENCH_MODULE") ? getenv("TDS_BENCH_MODULE") : TDSWIRE23_PATH;
  char dir[] = "/tmp/tdsodbcfetchXXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string d = dir;
  std::ofstream(d + "/odbcinst.ini") << "[TDSWIRE23]\nDriver=" << module << "\n\n[FreeTDS]\nDriver=" FREETDS_DRIVER "\n";
  std::ofstream(d + "/odbc.ini") << "[ODBC]\nInstallDir=" << d << "\n\n[tdswire23]\nDriver=TDSWIRE23\n"
                                 << "ServerIPAddress=127.0.0.1\nServerPortNumber=" << peer.port << "\n\n"
                                 << "[freetds]\nDriver=FreeTDS\nServer=127.0.0.1\nPort=" << peer.port
                                 << "\nTDS_Version=7.0\n\n[tdswire23sql]\nDriver=TDSWIRE23\nServerIPAddress=127.0.0.1\n"
                                 << "ServerPortNumber=" << sqlPeer.port << "\n\n[freetdssql]\nDriver=FreeTDS\n"
                                 << "Server=127.0.0.1\nPort=" << sqlPeer.port << "\nTDS_Version=7.0\n";
  setenv("ODBCSYSINI", dir, 1);
  setenv("ODBCINST", (d + "/odbcinst.ini").c_str(), 1);
  setenv("ODBCINI", (d + "/odbc.ini").c_str(), 1);
  SQLHENV env = SQL_NULL_HENV;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  printf("%llu rows (int, varchar(20)) from the TDS peer through unixODBC, medians of %d runs each\n", kRows, kRuns);
  int table = 0;
  if (only && strcmp(only, "insert") == 0) {
    const std::string dsn = std::string(form ? form : "tdswire23") + "sql";
    const bool prepared = argc <= 3 || strcmp(argv[3], "direct") != 0;
    printf("%s, parameter arrays of %lu rows, %s: %.3f us CPU per row\n", dsn.c_str(),
           static_cast<unsigned long>(kArrayRows), prepared ? "SQLExecute" : "SQLExecDirect",
           insertArrays(env, dsn.c_str(), ++table, prepared));
  } else if (only) {
    const bool bound = !form || strcmp(form, "getdata") != 0;
    Figures f = fetch(env, only, bound);
    printf("%s, %s: %.0f rows/s, %.3f us CPU per row (the peer's %.3f)\n", only, bound ? "bound" : "SQLGetData",
           f.rowsPerSecond, f.cpuPerRow, f.peerCpuPerRow);
  }
  for (bool bound : {true, false}) {
    if (only) break;
    std::vector<double> oursRate, oursCpu, theirsRate, theirsCpu, oursPeer, theirsPeer;
    for (int run = 0; run < kRuns; ++run) {
      Figures ours = fetch(env, "tdswire23", bound);
      Figures theirs = fetch(env, "freetds", bound);
      oursRate.push_back(ours.rowsPerSecond);
      oursCpu.push_back(ours.cpuPerRow);
      theirsRate.push_back(theirs.rowsPerSecond);
      theirsCpu.push_back(theirs.cpuPerRow);
      oursPeer.push_back(ours.peerCpuPerRow);
      theirsPeer.push_back(theirs.peerCpuPerRow);
    }
    printf("%s\n", bound ? "both columns bound (SQLBindCol), SQLFetch" : "SQLFetch, then SQLGetData of both columns");
    printf("  tdswire23: %10.0f rows/s, %.3f us CPU per row (the peer's %.3f)\n", median(oursRate), median(oursCpu),
           median(oursPeer));
    printf("  FreeTDS  : %10.0f rows/s, %.3f us CPU per row (the peer's %.3f)\n", median(theirsRate), median(theirsCpu),
           median(theirsPeer));
    printf("  ratio    : %.2f times the rows/s, %.2f times the CPU per row\n", median(oursRate) / median(theirsRate),
           median(oursCpu) / median(theirsCpu));
  }
  if (!only) {
    for (bool prepared : {true, false}) {
      std::vector<double> ours, theirs;
      for (int run = 0; run < kRuns; ++run) {
        ours.push_back(insertArrays(env, "tdswire23sql", ++table, prepared));
        theirs.push_back(insertArrays(env, "freetdssql", ++table, prepared));
      }
      printf("inserts through parameter arrays of %lu rows, %s\n", static_cast<unsigned long>(kArrayRows),
             prepared ? "prepared (SQLExecute)" : "SQLExecDirect");
      printf("  tdswire23: %.3f us CPU per row\n", median(ours));
      printf("  FreeTDS  : %.3f us CPU per row\n", median(theirs));
      printf("  ratio    : %.2f times the CPU per row\n", median(ours) / median(theirs));
    }
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  for (const char* f : {"/odbcinst.ini", "/odbc.ini"}) unlink((d + f).c_str());
  rmdir(dir);
  return 0;
}
