// orawire23.so as unixODBC loads it, against the TNS peer in this process:
// the fixture with its data source, a logon and session script of a 10.2
// server, and the manager's handles.
#pragma once
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "or8peertest.h"
#include "peerconnect.h"
#include "peerdes.h"
#include "peerlogon.h"
#include "peersession.h"
#include "peersql.h"
#include "sysinidir.h"
#include "zuisql.h"
#include "zutestenv.h"

namespace {

using tnspeer::Peer;
using tnspeer::PeerLogon;
using tnspeer::PeerSession;
using tnspeer::PeerSql;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ModuleTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
    setenv("ODBCINST", (home() + "/odbcinst.ini").c_str(), 1);
    std::ofstream(home() + "/odbcinst.ini") << "[ORAWIRE23]\nDriver=" ORAWIRE23_PATH "\n";
    // The manager's odbcinst.ini; the module reads the one under ODBCINST.
    ASSERT_TRUE(oratest::SystemIniDir::use("[ORAWIRE23]\nDriver=" ORAWIRE23_PATH "\n"));
    // The module opens its catalogue under KW_INSTALLDIR, which is home().
    const std::string dir = home() + "/locale/en_US/LC_MESSAGES";
    ASSERT_EQ(system(("mkdir -p " + dir + " && cp " ORAWIRE23_CATALOGUE " " + dir).c_str()), 0);
  }
  void dataSource(Peer& peer, const std::string& extra = "") {
    const std::string a = peer.address();
    std::ofstream(home() + "/.odbc.ini") << "[ora]\nDriver=ORAWIRE23\nHostName=" << a.substr(0, a.find(','))
                                         << "\nPortNumber=" << a.substr(a.find(',') + 1)
                                         << "\nSID=ORCL\nWireProtocolMode=2\n" << extra;
  }
  // A 10.2 server: the attach, the logon, the session set-up, then the
  // disconnect.
 public:
  // charSet: the database character set the server announces.
  static std::vector<Peer::Step> session(PeerLogon& l, PeerSession& s, PeerSql& sql,
                                         const std::vector<Peer::Step>& work = {}, uint16_t charSet = 31) {
    tnspeer::ProtocolReply p;
    p.charSet = charSet;
    // The statements' texts travel as the client declared in the negotiation.
    sql.follow(l.wireForm());
    std::vector<Peer::Step> steps = {Peer::step(Peer::any(tnspeer::CONNECT), tnspeer::accept(4086)),
            Peer::step(Peer::any(), tnspeer::dataPacket(tnspeer::protocolReply(p))),
            l.dataTypesStep(),
            l.versionStep(tnspeer::versionNumber(10, 2, 0, 1)),
            l.sessionKeyStep(false, 16, true),
            l.passwordStep(tnspeer::logonStatus(true), true),
            s.call(),
            sql.statement(kAlter),
            sql.query(kBoth, {"+00:00", "-01:00"})};
    // The statements run on the session's kept cursor, which the logoff closes.
    steps.insert(steps.end(), work.begin(), work.end());
    steps.push_back(sql.close());
    steps.push_back(s.call());
    steps.push_back(PeerSession::detach());
    return steps;
  }
 protected:
  // isql or iusql on the data source; its output in *output.
  int isql(const char* program, std::vector<const char*> args, std::string* output) {
    const std::string out = home() + "/isql.out";
    int status = zutest::runIsql(args, {}, out.c_str(), program, "/dev/null", WD_ASAN_RUNTIME);
    *output = readFile(out);
    return status;
  }

  // An ODBC 3 environment and a connection through the manager.
  bool managerConnection() {
    return SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) == SQL_SUCCESS &&
           SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0) == SQL_SUCCESS &&
           SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) == SQL_SUCCESS;
  }
  void releaseManagerConnection() {
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    dbc = SQL_NULL_HDBC;
    env = SQL_NULL_HENV;
  }
  // The connection's first record through the manager.
  bool firstRecord(std::string* state, std::string* message) {
    SQLWCHAR s[6] = {}, m[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, s, &native, m, 512, &length) != SQL_SUCCESS) return false;
    state->clear();
    message->clear();
    for (SQLWCHAR* p = s; *p; p++) *state += static_cast<char>(*p);
    for (SQLWCHAR* p = m; *p; p++) *message += static_cast<char>(*p);
    return true;
  }
  // The connection's first record as one line, for a failure's message.
  std::string dbcDiag() {
    std::string state, message;
    return firstRecord(&state, &message) ? state + " " + message : std::string("no record");
  }
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;

  static constexpr const char* kBoth = "SELECT TZ_OFFSET (DBTIMEZONE), TZ_OFFSET (SESSIONTIMEZONE) FROM DUAL";
  static constexpr const char* kAlter =
      "alter session set NLS_NUMERIC_CHARACTERS = '.,' NLS_DATE_FORMAT = 'YYYY-MM-DD HH24:MI:SS' "
      "NLS_TIMESTAMP_FORMAT = 'YYYY-MM-DD HH24:MI:SSXFF' TIME_ZONE ='-01:00' ";
  static constexpr const char* kZone = "LocalTimeZoneOffset=-01:00\n";
};

// The peer serving one logon of APPUSER on a 10.2 server and its end.
struct Served {
  PeerLogon logon{u"APPUSER", "secret", false, false};
  PeerSession calls{true};
  PeerSql sql{102010};
  Peer peer{ModuleTest::session(logon, calls, sql)};
};

}  // namespace
