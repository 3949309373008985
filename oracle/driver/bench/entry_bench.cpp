// The cost of a connection call answered without the server, through
// unixODBC: SQLGetConnectAttrW(SQL_ATTR_AUTOCOMMIT) on orawire23 connected
// to the TNS peer (which must see no packet during the loop), beside the
// same call on the test driver and the manager's own IM001 answer for a
// function orawire23 does not export.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "peerconnect.h"
#include "peerdes.h"
#include "peerlogon.h"
#include "peersession.h"
#include "peersql.h"
#include "testdrvsetup.h"

using tnspeer::Peer;

namespace {

// Compares three calls made through unixODBC: a connection attribute read from orawire23, the same
// read from the test driver, and a call the manager refuses by itself. main scripts a Peer to play
// the server for one logon and one disconnect, writes a temporary ODBC configuration, connects
// both data sources and only then registers and runs the benchmarks. The handles are shared at
// namespace level because a benchmark function receives nothing but its State. The number of
// packets at the peer is taken before and after the run, and any increase makes the program fail.
SQLHENV env = SQL_NULL_HENV;
SQLHDBC oraDbc = SQL_NULL_HDBC, testDbc = SQL_NULL_HDBC;

// The handle is stored in *dbc before the connection is tried. When SQLConnect fails, the caller
// still holds a handle to free, which the cleanup loop in main does.
bool connect(SQLHDBC* dbc, const char* dsn, const char* user, const char* password) {
  if (SQLAllocHandle(SQL_HANDLE_DBC, env, dbc) != SQL_SUCCESS) return false;
  return SQL_SUCCEEDED(SQLConnect(*dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(dsn)), SQL_NTS,
                                  reinterpret_cast<SQLCHAR*>(const_cast<char*>(user)), SQL_NTS,
                                  reinterpret_cast<SQLCHAR*>(const_cast<char*>(password)), SQL_NTS));
}

void getAutocommit(benchmark::State& state, SQLHDBC dbc) {
  SQLUINTEGER value = 0;
  for (auto _ : state) {
    if (SQLGetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr) != SQL_SUCCESS) {
      // After SkipWithError the loop has to be left by hand, since the library doesn't break out
      // of it.
      state.SkipWithError("the call failed");
      break;
    }
  }
}

void BM_OraGetAutocommit(benchmark::State& state) { getAutocommit(state, oraDbc); }
void BM_TestDriverGetAutocommit(benchmark::State& state) { getAutocommit(state, testDbc); }

// SQLCancelHandle on a connection: orawire23 does not export it, so the
// manager answers IM001 itself.
void BM_ManagerMissingFunction(benchmark::State& state) {
  for (auto _ : state) {
    // SQL_ERROR is the expected answer here, so any other result stops the benchmark.
    if (SQLCancelHandle(SQL_HANDLE_DBC, oraDbc) != SQL_ERROR) {
      state.SkipWithError("the manager did not refuse");
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before anything is set up, because the scripted logon can't be served without these
  // functions.
  if (!tnspeer::haveDes()) {
    fprintf(stderr, "no single-DES entry points in libcrypto.so.3: the peer cannot serve the logon\n");
    return 1;
  }
  tnspeer::PeerLogon logon(u"APPUSER", "secret", false, false);
  tnspeer::PeerSession session(true);
  tnspeer::PeerSql sql(102010);
  tnspeer::ProtocolReply p;
  p.charSet = 31;
  // The steps follow the life of one connection: connect, protocol and data type negotiation,
  // version, the two halves of the logon, the session settings, the time zone query, and at the
  // end the detach. Nothing is scripted for the benchmark loops. The offset -01:00 in the ALTER
  // SESSION text and in the query's answer is the LocalTimeZoneOffset written to odbc.ini below.
  Peer peer({Peer::step(Peer::any(tnspeer::CONNECT), tnspeer::accept(4086)),
             Peer::step(Peer::any(), tnspeer::dataPacket(tnspeer::protocolReply(p))),
             Peer::step(Peer::any(), tnspeer::dataPacket(tnspeer::dataTypesReply())),
             Peer::step(Peer::call(0x3B), tnspeer::dataPacket(tnspeer::versionReply(tnspeer::versionNumber(10, 2, 0, 1)))),
             logon.sessionKeyStep(false, 16, true), logon.passwordStep(tnspeer::logonStatus(true), true),
             session.call(),
             sql.statement("alter session set NLS_NUMERIC_CHARACTERS = '.,' NLS_DATE_FORMAT = 'YYYY-MM-DD HH24:MI:SS' "
                           "NLS_TIMESTAMP_FORMAT = 'YYYY-MM-DD HH24:MI:SSXFF' TIME_ZONE ='-01:00' "),
             sql.query("SELECT TZ_OFFSET (DBTIMEZONE), TZ_OFFSET (SESSIONTIMEZONE) FROM DUAL", {"+00:00", "-01:00"}),
             sql.close(), session.call(), tnspeer::PeerSession::detach()});
  if (!peer.ok()) return 1;

  // mkdtemp replaces the X characters in place, so the array must be writable and is read as the
  // directory name only afterwards.
  char tmpl[] = "/tmp/orabench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  registerTestDriver(dir, dir + "/odbc.ini", "wdbench");
  const std::string a = peer.address();
  std::ofstream(dir + "/odbcinst.ini", std::ios::app) << "[ORAWIRE23]\nDriver=" ORAWIRE23_PATH "\n";
  std::ofstream(dir + "/odbc.ini", std::ios::app)
      << "[ora]\nDriver=ORAWIRE23\nHostName=" << a.substr(0, a.find(',')) << "\nPortNumber="
      << a.substr(a.find(',') + 1) << "\nSID=ORCL\nWireProtocolMode=2\nLocalTimeZoneOffset=-01:00\n";
  const std::string messages = dir + "/locale/en_US/LC_MESSAGES";
  if (system(("mkdir -p " + messages + " && cp " ORAWIRE23_CATALOGUE " " + messages).c_str()) != 0) return 1;
  // These must be set before the first ODBC call, as they lead the driver manager to the files in
  // the temporary directory.
  setenv("ODBCSYSINI", dir.c_str(), 1);
  setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
  setenv("ODBCINST", (dir + "/odbcinst.ini").c_str(), 1);
  setenv("KW_INSTALLDIR", dir.c_str(), 1);

  int rc = 0;
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return 1;
  // ODBC wants the version declared before a connection handle can be allocated from the
  // environment.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  // The second connection isn't tried when the first fails; testDbc then stays null and the
  // cleanup passes over it.
  if (!connect(&oraDbc, "ora", "appuser", "secret") || !connect(&testDbc, "wdbench", "", "")) {
    fprintf(stderr, "FAILED: no connection through unixODBC\n");
    rc = 1;
  } else {
    benchmark::RegisterBenchmark("BM_OraGetAutocommit", BM_OraGetAutocommit);
    benchmark::RegisterBenchmark("BM_TestDriverGetAutocommit", BM_TestDriverGetAutocommit);
    benchmark::RegisterBenchmark("BM_ManagerMissingFunction", BM_ManagerMissingFunction);
    // Counted after both connections are up, so the logon traffic is left out of the difference.
    const size_t before = peer.packets().size();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const size_t during = peer.packets().size() - before;
    fprintf(stderr, "packets at the peer during the loops: %zu\n", during);
    if (during) rc = 1;
  }
  for (SQLHDBC d : {oraDbc, testDbc}) {
    if (!d) continue;
    // Disconnecting comes before peer.finish(), because the last steps of the script are played
    // only when the connection ends.
    SQLDisconnect(d);
    SQLFreeHandle(SQL_HANDLE_DBC, d);
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (!peer.finish()) {
    fprintf(stderr, "FAILED: %s\n", peer.error().c_str());
    rc = 1;
  }
  system(("rm -rf " + dir).c_str());
  return rc;
}
