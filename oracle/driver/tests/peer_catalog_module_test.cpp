// The catalog functions of orawire23.so as unixODBC loads it, against the
// TNS peer: a client calls the W catalog functions through the manager and
// reads the rows the peer scripted, and isql's "help" lists the tables.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "peercatalog.h"
#include "peerconnect.h"
#include "peerdes.h"
#include "peerlogon.h"
#include "peersession.h"
#include "peersql.h"
#include "sysinidir.h"
#include "zuisql.h"
#include "zutestenv.h"

using tnspeer::Peer;
using tnspeer::PeerCatalog;
using tnspeer::PeerLogon;
using tnspeer::PeerSession;
using tnspeer::PeerSql;
using tnspeer::Row;
using tnspeer::Value;

namespace {

// Scripts the server's side of a whole session and drives the driver module against it through
// unixODBC. Served joins the logon, the exchanges a test supplies and the logoff into one list of
// steps, which a Peer plays to the client. The fixture writes the ini files that lead the manager
// to the module and the module to the peer. The peer therefore has to exist before dataSource()
// takes its address, and the client's calls have to follow the order of the script. peer.finish()
// comes after the client has logged off and reports whether the exchange went as scripted.
const uint32_t kVersion = 102010;
// The -01:00 here matches LocalTimeZoneOffset in dataSource() and the second answer to kZones; a
// change to one needs the others.
const char kAlter[] =
    "alter session set NLS_NUMERIC_CHARACTERS = '.,' NLS_DATE_FORMAT = 'YYYY-MM-DD HH24:MI:SS' "
    "NLS_TIMESTAMP_FORMAT = 'YYYY-MM-DD HH24:MI:SSXFF' TIME_ZONE ='-01:00' ";
const char kZones[] = "SELECT TZ_OFFSET (DBTIMEZONE), TZ_OFFSET (SESSIONTIMEZONE) FROM DUAL";

// Widens byte by byte, which is right for ASCII and not for other UTF-8 text.
std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// Points into the string itself, so the string has to be a named one that outlives the call.
SQLWCHAR* W(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(&s[0]); }
// Keeps the low byte of each unit, so it suits ASCII. A null pointer gives an empty text.
std::string narrow16(const SQLWCHAR* t) {
  std::string out;
  for (; t && *t; t++) out += static_cast<char>(*t);
  return out;
}

// One logon of APPUSER on a 10.2 server, the work, the logoff.
struct Served {
  PeerLogon logon{u"APPUSER", "secret", false, false};
  PeerSession calls{true};
  PeerSql sql{kVersion};
  PeerCatalog catalog{kVersion};
  // Puts work between the session's opening exchanges and its logoff. closes is the number of
  // cursors the client still holds at the end; a wrong count leaves the script out of step with
  // the client.
  std::vector<Peer::Step> steps(const std::vector<Peer::Step>& work, int closes) {
    tnspeer::ProtocolReply p;
    p.charSet = 31;
    std::vector<Peer::Step> s = {Peer::step(Peer::any(tnspeer::CONNECT), tnspeer::accept(4086)),
                                 Peer::step(Peer::any(), tnspeer::dataPacket(tnspeer::protocolReply(p))),
                                 Peer::step(Peer::any(), tnspeer::dataPacket(tnspeer::dataTypesReply())),
                                 Peer::step(Peer::call(0x3B), tnspeer::dataPacket(tnspeer::versionReply(
                                                                  tnspeer::versionNumber(10, 2, 0, 1)))),
                                 logon.sessionKeyStep(false, 16, true),
                                 logon.passwordStep(tnspeer::logonStatus(true), true),
                                 calls.call(),
                                 sql.statement(kAlter),
                                 sql.query(kZones, {"+00:00", "-01:00"})};
    s.insert(s.end(), work.begin(), work.end());
    // The logoff closes the cursors the session kept.
    for (int i = 0; i < closes; i++) s.push_back(sql.close());
    s.push_back(calls.call());
    s.push_back(PeerSession::detach());
    return s;
  }
};

class CatalogModuleTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    // The scripted logon needs single DES, so without it the test is skipped rather than failed.
    if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
    setenv("ODBCINST", (home() + "/odbcinst.ini").c_str(), 1);
    // The stream is a temporary, so the file is written and closed by the end of this statement.
    std::ofstream(home() + "/odbcinst.ini") << "[ORAWIRE23]\nDriver=" ORAWIRE23_PATH "\n";
    // The manager's odbcinst.ini; the module reads the one under ODBCINST.
    ASSERT_TRUE(oratest::SystemIniDir::use("[ORAWIRE23]\nDriver=" ORAWIRE23_PATH "\n"));
    const std::string dir = home() + "/locale/en_US/LC_MESSAGES";
    // The command joins both steps with &&, so a status of 0 means the directory exists and the
    // copy was made.
    ASSERT_EQ(system(("mkdir -p " + dir + " && cp " ORAWIRE23_CATALOGUE " " + dir).c_str()), 0);
  }
  // The address has the form host,port and is split at the comma: "localhost,1521" gives
  // HostName=localhost and PortNumber=1521. Call it before connect(), which looks the data source
  // up by name.
  void dataSource(Peer& peer) {
    const std::string a = peer.address();
    std::ofstream(home() + "/.odbc.ini") << "[ora]\nDriver=ORAWIRE23\nHostName=" << a.substr(0, a.find(','))
                                         << "\nPortNumber=" << a.substr(a.find(',') + 1)
                                         << "\nSID=ORCL\nWireProtocolMode=2\nWireProtocolOptimizations=31\n"
                                         << "LocalTimeZoneOffset=-01:00\n";
  }
  // Stops at the first call that fails, leaving the later handles null. The ODBC version has to be
  // set before a connection handle can be allocated.
  bool connect() {
    std::u16string in = w("DSN=ora;UID=appuser;PWD=secret");
    return SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) == SQL_SUCCESS &&
           SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0) == SQL_SUCCESS &&
           SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) == SQL_SUCCESS &&
           SQL_SUCCEEDED(SQLDriverConnectW(dbc, nullptr, W(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)) &&
           SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) == SQL_SUCCESS;
  }
  // Frees the handles from the statement up to the environment. The disconnect is what plays the
  // logoff steps, so it has to come before peer.finish().
  void disconnect() {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  // Empty when the statement has no record, or when there is no statement handle because connect()
  // failed.
  std::string diag() {
    SQLWCHAR state[6] = {}, message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, &native, message, 512, &length) != SQL_SUCCESS) return "";
    return narrow16(state) + " " + narrow16(message);
  }
  // Columns columns of every row as text; the cursor closed after.
  std::vector<std::vector<std::string>> rows(const std::vector<SQLUSMALLINT>& columns) {
    std::vector<std::vector<std::string>> out;
    while (SQLFetch(stmt) == SQL_SUCCESS) {
      std::vector<std::string> row;
      for (SQLUSMALLINT n : columns) {
        SQLWCHAR text[256] = {};
        SQLLEN length = 0;
        // The buffer size is in bytes, so 256 units are passed as sizeof text.
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, n, SQL_C_WCHAR, text, sizeof text, &length))) << n;
        row.push_back(length == SQL_NULL_DATA ? "<null>" : narrow16(text));
      }
      out.push_back(row);
    }
    // Leaves the handle free for the next catalog call.
    SQLFreeStmt(stmt, SQL_CLOSE);
    return out;
  }
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
};

using Table = std::vector<std::vector<std::string>>;

// Each W catalog function through the manager: one probe for the logon,
// then one dictionary query per call (none for SQL_BEST_ROWID's ROWID row).
TEST_F(CatalogModuleTest, EveryCatalogFunctionThroughTheManager) {
  Served s;
  PeerCatalog& c = s.catalog;
  tnspeer::ColumnRow id;
  id.owner = "APPUSER";
  id.table = "ORDERS";
  id.column = "ID";
  id.type = "NUMBER";
  id.length = 22;
  // A NUMBER(10,0): SQLColumns is expected to report it as type 3, SQL_DECIMAL, with size 10 and 0
  // digits.
  id.precision = 10;
  id.scale = 0;
  tnspeer::ForeignRow fk;
  fk.pkOwner = fk.fkOwner = "APPUSER";
  fk.pkTable = "ORDERS";
  fk.fkTable = "LINES";
  // Comes back in column 11 as 0, which is SQL_CASCADE.
  fk.deleteRule = std::string("CASCADE");
  tnspeer::ProcColumnRow arg;
  arg.owner = "APPUSER";
  arg.procedure = "ADD_ORDER";
  arg.name = "N";
  tnspeer::IndexRow index;
  index.owner = "APPUSER";
  index.table = "ORDERS";
  index.indexOwner = std::string("APPUSER");
  index.indexName = std::string("ORDERS_PK");
  // One entry per exchange, in the order of the calls below. A query may take several steps, so
  // the entries are lists and are flattened into work.
  std::vector<std::vector<Peer::Step>> parts = {
      {c.probe(false)},
      c.query("", {tnspeer::tableRow("APPUSER", "ORDERS", "TABLE"), tnspeer::tableRow("APPUSER", "LINES", "TABLE")}),
      c.query("", {tnspeer::columnRow(id)}),
      c.query("", {tnspeer::constraintRow("APPUSER", "ORDERS", "ID", 1, "ORDERS_PK")}),
      c.query("", {tnspeer::foreignRow(fk)}),
      c.query("", {tnspeer::procedureRow("APPUSER", "ADD_ORDER", 1)}),
      c.query("", {tnspeer::procArgumentRow(arg)}),
      c.query("", {tnspeer::indexRow(index), tnspeer::tableStatisticsRow("APPUSER", "ORDERS")}),
      {c.describe("SELECT ROWID FROM \"APPUSER\".\"ORDERS\"", true)}};
  std::vector<Peer::Step> work;
  for (auto& p : parts) work.insert(work.end(), p.begin(), p.end());
  // One cursor is still to be closed at the logoff, however many catalog calls came before.
  Peer peer(s.steps(work, 1));
  ASSERT_TRUE(peer.ok());
  dataSource(peer);
  ASSERT_TRUE(connect()) << diag();

  std::u16string schema = w("APPUSER"), table = w("ORDERS"), procedure = w("ADD_ORDER"), all = w("%");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLTablesW(stmt, nullptr, 0, W(schema), SQL_NTS, W(all), SQL_NTS, nullptr, 0))) << diag();
  // The peer was given ORDERS first; the result has to come ordered by name.
  EXPECT_EQ(rows({3, 4}), (Table{{"LINES", "TABLE"}, {"ORDERS", "TABLE"}}));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLColumnsW(stmt, nullptr, 0, W(schema), SQL_NTS, W(table), SQL_NTS, nullptr, 0))) << diag();
  EXPECT_EQ(rows({4, 5, 7, 9}), (Table{{"ID", "3", "10", "0"}}));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrimaryKeysW(stmt, nullptr, 0, W(schema), SQL_NTS, W(table), SQL_NTS))) << diag();
  EXPECT_EQ(rows({3, 4, 5, 6}), (Table{{"ORDERS", "ID", "1", "ORDERS_PK"}}));
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLForeignKeysW(stmt, nullptr, 0, W(schema), SQL_NTS, W(table), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0)))
      << diag();
  // The rule is column 11. PID is not set in this test and comes from the peer's row helper.
  EXPECT_EQ(rows({3, 7, 8, 11}), (Table{{"ORDERS", "LINES", "PID", "0"}}));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLProceduresW(stmt, nullptr, 0, W(schema), SQL_NTS, W(procedure), SQL_NTS))) << diag();
  EXPECT_EQ(rows({2, 3, 8}), (Table{{"APPUSER", "ADD_ORDER", "1"}}));
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLProcedureColumnsW(stmt, nullptr, 0, W(schema), SQL_NTS, W(procedure), SQL_NTS, nullptr, 0)))
      << diag();
  // Columns 4, 5, 6 and 18 are name, direction, data type and position: an input, SQL_DOUBLE,
  // first in the list.
  EXPECT_EQ(rows({4, 5, 6, 18}), (Table{{"N", "1", "8", "1"}}));
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLStatisticsW(stmt, nullptr, 0, W(schema), SQL_NTS, W(table), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK)))
      << diag();
  // Type 3 is SQL_INDEX_OTHER. The second row, type 0, holds the table's own statistics and so has
  // neither an index name nor a column.
  EXPECT_EQ(rows({6, 7, 9}), (Table{{"ORDERS_PK", "3", "ID"}, {"<null>", "0", "<null>"}}));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSpecialColumnsW(stmt, SQL_BEST_ROWID, nullptr, 0, W(schema), SQL_NTS, W(table), SQL_NTS,
                                               SQL_SCOPE_TRANSACTION, SQL_NULLABLE)))
      << diag();
  // ROWID is reported as SQL_VARCHAR of 18 characters, and the 2 in column 8 marks it as a
  // pseudo-column.
  EXPECT_EQ(rows({2, 3, 5, 8}), (Table{{"ROWID", "12", "18", "2"}}));
  disconnect();
  EXPECT_TRUE(peer.finish()) << peer.error();
  // The probe is sent once for the connection, not again for each of the eight calls.
  EXPECT_EQ(c.count(tnspeer::kDbaProbe), 1);
  // One probe, seven dictionary queries and the ROWID describe make nine.
  EXPECT_EQ(c.texts().size(), 9u);
}

// isql's "help" lists the tables the peer scripted.
TEST_F(CatalogModuleTest, IsqlHelpListsTheScriptedTables) {
  Served s;
  PeerCatalog& c = s.catalog;
  // The same opening as above with a single query behind it, as "help" comes down to one list of
  // tables.
  std::vector<Peer::Step> work = {c.probe(false)};
  for (Peer::Step& step : c.query("", {tnspeer::tableRow("APPUSER", "ORDERS", "TABLE", std::string("the orders")),
                                       tnspeer::tableRow("APPUSER", "ORDER_VIEW", "VIEW")}))
    work.push_back(step);
  Peer peer(s.steps(work, 1));
  ASSERT_TRUE(peer.ok());
  dataSource(peer);
  const std::string input = home() + "/help.sql", out = home() + "/isql.out";
  std::ofstream(input) << "help\n";
  // isql runs as a process of its own, reads its commands from the input file and leaves its
  // output in a file, which is searched below.
  int status = zutest::runIsql({"-b", "-v", "ora", "appuser", "secret"},
                               {"ASAN_OPTIONS=detect_leaks=0:replace_str=0:intercept_strlen=0:intercept_strchr=0:"
                                "intercept_strndup=0"},
                               out.c_str(), "/usr/bin/isql", input.c_str(), WD_ASAN_RUNTIME);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  const std::string output = text.str();
  // An exit status means something only if the process ended by itself, so this is asserted before
  // the status is read.
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  // Searched for as well as the status, so that an error isql merely prints fails the test too.
  EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
  for (const char* v : {"TABLE_NAME", "ORDERS", "ORDER_VIEW", "the orders", "VIEW"})
    EXPECT_NE(output.find(v), std::string::npos) << v << "\n" << output;
  EXPECT_TRUE(peer.finish()) << peer.error() << "\n" << output;
}

}  // namespace
