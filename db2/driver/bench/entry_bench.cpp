// Cost of drdawire23's W entry for a call that does no network work,
// SQLGetConnectAttrW(SQL_ATTR_AUTOCOMMIT), on a connection to the scripted
// peer: through unixODBC on the module beside the manager's own answer for
// an attribute it keeps itself (the driver is not called), and in process
// beside the 8-bit method it forwards to and the connection's attribute
// hook called without the entry bracket.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "baseenv.h"
#include "basestmt.h"
#include "db2connection.h"
#include "drdapeer.h"
#include "../tests/logonpeer.h"

const char* BASEHINST = "db2driver";

namespace {

using drdapeer::Bytes;
using drdapeer::Peer;

Bytes reply(const std::vector<Bytes>& payloads) {
  std::vector<drdapeer::Dss> dsss(payloads.size());
  for (size_t i = 0; i < payloads.size(); i++) dsss[i].payload = payloads[i];
  return drdapeer::chain(dsss);
}

// A peer that logs one connection on (the package check included) and then
// only waits.
std::unique_ptr<Peer> logonPeer() {
  return std::unique_ptr<Peer>(new Peer(
      {Peer::step({0x1041, 0x106D, 0x106E},
                  reply({drdapeer::excsatrd(drdapeer::kDb2LUW), drdapeer::accsecrd(3), drdapeer::secchkrm(0)})),
       Peer::step({0x2001}, reply({drdapeer::accrdbrm(drdapeer::kDb2LUW)})),
       logonpeer::packageCheck(drdapeer::kDb2LUW)}));
}

std::string keys(const Peer& peer, const char* driver) {
  const std::string a = peer.address();
  return std::string("DRIVER={") + driver + "};IP=127.0.0.1;PORT=" + a.substr(a.find(',') + 1) + ";DB=S1;UID=u;PWD=p";
}

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A private home with the module registered and its catalogue installed.
std::string makeHome() {
  char dir[] = "/tmp/db2benchXXXXXX";
  if (!mkdtemp(dir)) return "";
  const std::string home = dir;
  setenv("HOME", home.c_str(), 1);
  setenv("ODBCSYSINI", home.c_str(), 1);
  setenv("ODBCINST", (home + "/odbcinst.ini").c_str(), 1);
  setenv("ODBCINI", (home + "/.odbc.ini").c_str(), 1);
  setenv("KW_INSTALLDIR", home.c_str(), 1);
  std::ofstream(home + "/odbcinst.ini") << "[DRDAWIRE23]\nDriver=" DRDAWIRE23_PATH "\n";
  std::ofstream(home + "/.odbc.ini") << "";
  const std::string lc = home + "/locale/en_US/LC_MESSAGES";
  if (system(("mkdir -p " + lc + " && cp " DRDAWIRE23_CATALOGUE " " + lc).c_str()) != 0) return "";
  return home;
}

// Through the manager: env, connection and peer for the whole run.
struct ManagerConnection {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  std::unique_ptr<Peer> peer = logonPeer();
  bool ok = false;
  ManagerConnection() {
    if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) return;
    std::u16string in = wide(keys(*peer, "DRDAWIRE23"));
    SQLWCHAR out[1024];
    SQLSMALLINT length = 0;
    ok = SQL_SUCCEEDED(SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, out, 1024, &length,
                                         SQL_DRIVER_NOPROMPT));
  }
  ~ManagerConnection() {
    if (ok) SQLDisconnect(dbc);
    if (dbc) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
};

// In process: a DB2 connection of the driver's own classes.
struct LocalConnection {
  BaseEnv* env = nullptr;
  DB2Connection* conn = nullptr;
  std::unique_ptr<Peer> peer = logonPeer();
  bool ok = false;
  LocalConnection() {
    if (BaseEnv::allocate(5, "db2driver", &env) != SQL_SUCCESS) return;
    conn = new DB2Connection(env);
    std::u16string in = wide(keys(*peer, "DB2"));
    SQLWCHAR out[1024];
    SQLSMALLINT length = 0;
    ok = SQL_SUCCEEDED(conn->SQLDriverConnectW(nullptr, reinterpret_cast<const SQLWCHAR*>(in.c_str()), SQL_NTS, out,
                                               1024, &length, SQL_DRIVER_NOPROMPT));
  }
  ~LocalConnection() {
    if (ok) conn->SQLDisconnect();
    delete conn;
    if (env) BaseEnv::release(env);
  }
};

// Argument: the attribute (SQL_ATTR_AUTOCOMMIT reaches the module;
// SQL_ATTR_TRACE the manager answers itself).
void BM_ManagerGetConnectAttrW(benchmark::State& state) {
  ManagerConnection c;
  if (!c.ok) {
    state.SkipWithError("no connection through the manager");
    return;
  }
  const SQLINTEGER attribute = static_cast<SQLINTEGER>(state.range(0));
  SQLUINTEGER value = 0;
  for (auto _ : state) benchmark::DoNotOptimize(SQLGetConnectAttrW(c.dbc, attribute, &value, 0, nullptr));
  state.SetLabel(attribute == SQL_ATTR_AUTOCOMMIT ? "module (W entry)" : "manager alone");
}
BENCHMARK(BM_ManagerGetConnectAttrW)->Arg(SQL_ATTR_AUTOCOMMIT)->Arg(SQL_ATTR_TRACE);

void BM_InProcessGetConnectAttrW(benchmark::State& state) {
  LocalConnection c;
  if (!c.ok) {
    state.SkipWithError("no connection");
    return;
  }
  SQLUINTEGER value = 0;
  for (auto _ : state) benchmark::DoNotOptimize(c.conn->SQLGetConnectAttrW(SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr));
}
BENCHMARK(BM_InProcessGetConnectAttrW);

// The 8-bit method the W call forwards to, called directly: its own entry
// is then the outer one.
void BM_InProcessGetConnectAttr(benchmark::State& state) {
  LocalConnection c;
  if (!c.ok) {
    state.SkipWithError("no connection");
    return;
  }
  SQLUINTEGER value = 0;
  for (auto _ : state) benchmark::DoNotOptimize(c.conn->SQLGetConnectAttr(SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr));
}
BENCHMARK(BM_InProcessGetConnectAttr);

// A text answer crosses both conversions: the W call beside its 8-bit
// method.
void BM_InProcessGetInfoW(benchmark::State& state) {
  LocalConnection c;
  if (!c.ok) {
    state.SkipWithError("no connection");
    return;
  }
  SQLWCHAR text[256];
  SQLSMALLINT length = 0;
  for (auto _ : state) benchmark::DoNotOptimize(c.conn->SQLGetInfoW(SQL_DBMS_NAME, text, sizeof text, &length));
}
BENCHMARK(BM_InProcessGetInfoW);

void BM_InProcessGetInfo(benchmark::State& state) {
  LocalConnection c;
  if (!c.ok) {
    state.SkipWithError("no connection");
    return;
  }
  SQLCHAR text[256];
  SQLSMALLINT length = 0;
  for (auto _ : state) benchmark::DoNotOptimize(c.conn->SQLGetInfo(SQL_DBMS_NAME, text, sizeof text, &length));
}
BENCHMARK(BM_InProcessGetInfo);

// What the W call does inside its bracket, called without it.
void BM_InProcessAttributeHook(benchmark::State& state) {
  LocalConnection c;
  if (!c.ok) {
    state.SkipWithError("no connection");
    return;
  }
  SQLUINTEGER value = 0;
  for (auto _ : state) benchmark::DoNotOptimize(c.conn->getConnectOption(SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr));
}
BENCHMARK(BM_InProcessAttributeHook);

// What the manager costs by itself for a function the module does not
// export: SQLColumnPrivilegesW ends with IM001 without reaching it.
void BM_ManagerColumnPrivilegesW(benchmark::State& state) {
  ManagerConnection c;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!c.ok || SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &stmt) != SQL_SUCCESS) {
    state.SkipWithError("no statement through the manager");
    return;
  }
  SQLWCHAR table[] = {'T', 0};
  for (auto _ : state)
    benchmark::DoNotOptimize(SQLColumnPrivilegesW(stmt, nullptr, 0, nullptr, 0, table, SQL_NTS, nullptr, 0));
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}
BENCHMARK(BM_ManagerColumnPrivilegesW);

// A statement's W entry (enter once, convert the name back) beside its
// 8-bit method, on a statement of the driver's own classes.
template <bool Wide>
void inProcessCursorName(benchmark::State& state) {
  LocalConnection c;
  BaseStatement* s = nullptr;
  if (!c.ok || c.conn->standardEntrance(BASE_FN_ALLOC_STMT) || c.conn->allocStatement(&s) || !s ||
      s->initialize()) {
    state.SkipWithError("no statement");
    return;
  }
  c.conn->standardExit(SQL_SUCCESS);
  const SQLWCHAR name[] = {'C', 'U', 'R', '1', 0};
  s->SQLSetCursorNameW(name, SQL_NTS);
  SQLWCHAR wideOut[32];
  SQLCHAR out[32];
  SQLSMALLINT length = 0;
  for (auto _ : state) {
    if (Wide)
      benchmark::DoNotOptimize(s->SQLGetCursorNameW(wideOut, 32, &length));
    else
      benchmark::DoNotOptimize(s->SQLGetCursorName(out, 32, &length));
  }
  s->SQLFreeStmt(SQL_DROP);
}
void BM_InProcessGetCursorNameW(benchmark::State& state) { inProcessCursorName<true>(state); }
void BM_InProcessGetCursorName(benchmark::State& state) { inProcessCursorName<false>(state); }
BENCHMARK(BM_InProcessGetCursorNameW);
BENCHMARK(BM_InProcessGetCursorName);

}  // namespace

int main(int argc, char** argv) {
  const std::string home = makeHome();
  if (home.empty()) {
    fprintf(stderr, "cannot make a private home\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return system(("rm -rf " + home).c_str()) == 0 ? 0 : 1;
}
