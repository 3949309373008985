// orawire23.so as unixODBC loads it, against the TNS peer running in this
// process: isql and iusql connect and disconnect, and the manager's
// SQLDriverConnect, SQLGetInfo and SQLGetFunctions reach the module.
#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "baseconn.h"
#include "or8moduletest.h"
#include "or8peertest.h"
#include "peerconnect.h"
#include "peerdes.h"
#include "peerkeyset.h"
#include "peerlogon.h"
#include "peernumber.h"
#include "peerrows.h"
#include "peersession.h"
#include "peersql.h"
#include "sysinidir.h"
#include "zuisql.h"
#include "zutestenv.h"

using tnspeer::Peer;
using tnspeer::PeerLogon;
using tnspeer::PeerSession;
using tnspeer::PeerSql;

namespace {

// isql is an ANSI application (the manager hands its calls to the W
// entries), iusql a W one: both connect, log on and disconnect.
class IsqlTest : public ModuleTest, public ::testing::WithParamInterface<const char*> {};

// The password is checked on the peer's side, as its logon step recovered it, and the session
// calls are compared as a whole vector, so an extra commit or rollback between connect and logoff
// would fail the test as surely as an absent one.
TEST_P(IsqlTest, ConnectsAndDisconnects) {
  Served served;
  Peer& peer = served.peer;
  PeerLogon& l = served.logon;
  PeerSession& s = served.calls;
  ASSERT_TRUE(peer.ok());
  // The data source is written from the running peer, so the peer has to be constructed and
  // listening before this call.
  dataSource(peer, kZone);
  std::string output;
  // Batch mode keeps isql from printing its prompt and banner, and the verbose flag makes it print
  // the driver's diagnostics, which then appear in the failure text through output.
  int status = isql(GetParam(), {"-b", "-v", "ora", "appuser", "secret"}, &output);
  // WEXITSTATUS means something only for a process that exited by itself, so a child killed by a
  // signal has to stop the test here.
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_EQ(output.find("[ISQL]ERROR"), std::string::npos) << output;
  EXPECT_TRUE(peer.finish()) << peer.error() << "\n" << output;
  EXPECT_EQ(l.receivedPassword(), "secret");
  EXPECT_EQ(s.order(), (std::vector<uint8_t>{tnspeer::AUTOCOMMIT_OFF, tnspeer::LOGOFF}));
}

// The suffix comes from the program's path because gtest accepts only letters, digits and
// underscores in a test name. "/usr/bin/isql" does not contain "iusql", so the two names stay
// distinct.
INSTANTIATE_TEST_SUITE_P(Programs, IsqlTest, ::testing::Values("/usr/bin/isql", "/usr/bin/iusql"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(strstr(i.param, "iusql") ? "Iusql" : "Isql");
                         });

// A table of NUMBER, VARCHAR2 and DATE; its rows as the peer sends them.
std::vector<tnspeer::ColumnInfo> demoColumns() {
  // The type codes follow the order of the table: 2 is NUMBER, 1 is VARCHAR2 and 12 is DATE. A
  // NUMBER takes at most 22 bytes and a DATE exactly 7, hence the two fixed lengths.
  tnspeer::ColumnInfo id, name, day;
  id.type = 2;
  id.maxLength = 22;
  id.precision = 10;
  id.name = "ID";
  name.type = 1;
  name.maxLength = 20;
  name.name = "NAME";
  day.type = 12;
  day.maxLength = 7;
  day.name = "D";
  return {id, name, day};
}
// A DATE byte string holds century and year plus 100, month and day as they are, and hour, minute
// and second plus 1. So 78 7C 03 05 0B 15 1F reads 120-100=20, 124-100=24, March 5, 11-1=10,
// 21-1=20, 31-1=30. Midnight in the third row is therefore 01 01 01, not zeros.
std::vector<std::vector<tnspeer::Value>> demoRows() {
  // 2024-03-05 10:20:30 and 1999-12-31 23:59:59 in the 7-byte DATE form.
  return {{tnspeer::numberValue(1), tnspeer::Value("h\xC3\xA9llo"), tnspeer::Value(std::string("\x78\x7C\x03\x05\x0B\x15\x1F", 7))},
          {tnspeer::numberValue(2), tnspeer::Value("world"), tnspeer::Value(std::string("\x77\xC7\x0C\x1F\x18\x3C\x3C", 7))},
          {tnspeer::numberValue(3), tnspeer::Value(), tnspeer::Value(std::string("\x78\x7C\x01\x01\x01\x01\x01", 7))}};
}

// A query typed into isql or iusql: executed, described from the
// execute's answer, fetched in one batch and printed.
// With IANAAppCodePage=106 the client asks for UTF-8 on the wire of this
// ISO 8859-1 server, and its strings then travel as VCS.
TEST_P(IsqlTest, QueryPrintsThePeersRows) {
 // Both passes build their own rows, logon, session and peer, since a peer plays its script for
 // one client run. SCOPED_TRACE puts the extra setting into the failure text to tell the passes
 // apart.
 for (const char* extra : {"", "IANAAppCodePage=106\n"}) {
  SCOPED_TRACE(extra);
  tnspeer::PeerRows rows(102010, demoColumns(), demoRows(), 0);
  PeerLogon logon{u"APPUSER", "secret", false, false};
  PeerSession calls{true};
  PeerSql sql{102010};
  // The two passes differ in the character set of the wire, so the rows take their string form
  // from the logon. This is linked before the execute and fetch steps are made from the rows.
  rows.follow(logon.wireForm());
  const char kQuery[] = "select * from t1";
  // The two query steps are handed to session(), which places them between the logon and the
  // closing calls. Their order is part of the expectation: the execute with its description first,
  // then one fetch.
  Peer peer(ModuleTest::session(logon, calls, sql, {rows.describedExecute(kQuery), rows.fetch()}));
  ASSERT_TRUE(peer.ok());
  dataSource(peer, std::string(kZone) + extra);
  const std::string input = home() + "/query.sql";
  // The temporary stream is flushed and closed at the end of this statement, so the query is
  // complete on disk before the child opens it. The newline ends the line that isql reads as one
  // statement.
  std::ofstream(input) << kQuery << "\n";
  const std::string out = home() + "/isql.out";
  // isql's own line handling copies strings onto themselves: the
  // preloaded runtime leaves string calls alone.
  int status = zutest::runIsql({"-b", "-v", "ora", "appuser", "secret"},
                               {"ASAN_OPTIONS=detect_leaks=0:replace_str=0:intercept_strlen=0:intercept_strchr=0:intercept_strndup=0"},
                               out.c_str(), GetParam(), input.c_str(), WD_ASAN_RUNTIME);
  // The output is read before the assertions because it is the text they print on failure.
  const std::string output = readFile(out);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
  // The wire's UTF-8 read as UTF-8 reaches iusql as U+00E9, which it prints
  // as the one byte of its low half.
  const char* name = *extra && strstr(GetParam(), "iusql") ? "h\xE9llo" : "h\xC3\xA9llo";
  // Without the extra setting the bytes C3 A9 are read as two ISO 8859-1 characters, U+00C3 and
  // U+00A9, and iusql prints their low halves, which are C3 A9 again. Only iusql with the setting
  // sees the single character U+00E9 and prints E9. The values are searched for one by one, so the
  // layout of the printed table does not matter.
  for (const char* v : {"ID", "NAME", name, "world", "2024-03-05 10:20:30", "1999-12-31 23:59:59",
                        "2024-01-01 00:00:00"})
    EXPECT_NE(output.find(v), std::string::npos) << v << "\n" << output;
  EXPECT_TRUE(peer.finish()) << peer.error() << "\n" << output;
 }
}

// pyodbc connects through SQLDriverConnectW and disconnects.
TEST_F(ModuleTest, PyodbcConnects) {
  // The import is tried in a separate interpreter first, so a machine without the module skips the
  // test instead of failing it with a Python traceback.
  if (access("/usr/bin/python3", X_OK) != 0 ||
      system("/usr/bin/python3 -c 'import pyodbc' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "no python3 with pyodbc";
  Served served;
  Peer& peer = served.peer;
  ASSERT_TRUE(peer.ok());
  dataSource(peer, kZone);
  std::string output;
  // The isql helper runs whatever program it is given, here the interpreter with a one-line
  // script. An exception in the script gives a non-zero exit status and leaves its traceback in
  // output.
  int status = isql("/usr/bin/python3",
                    {"-c", "import pyodbc; c = pyodbc.connect('DSN=ora;UID=appuser;PWD=secret'); "
                           "print(c.getinfo(pyodbc.SQL_DBMS_VER)); c.close()"},
                    &output);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  // ODBC wants the version to begin as two digits, two digits and four digits, and lets the
  // product's own text follow: 10.2 becomes 10.02.0000, and then comes the server's version.
  EXPECT_NE(output.find("10.02.0000 Oracle 10.2.0.1.0"), std::string::npos) << output;
  EXPECT_TRUE(peer.finish()) << peer.error() << "\n" << output;
}

// Widens char by char without decoding, so it suits ASCII text only: where char is signed, a byte
// such as E9 would become U+FFE9.
std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// Keeps the low byte of each unit up to the terminator, so U+00E9 becomes the byte E9 and anything
// above U+00FF loses its upper half. A null pointer gives an empty string.
std::string narrow16(const SQLWCHAR* t) {
  std::string out;
  for (; t && *t; t++) out += static_cast<char>(*t);
  return out;
}

// Through the manager: SQLDriverConnectW logs on, SQLGetInfoW answers from
// the driver's tables and the server, SQLGetFunctions follows the keys, and
// a diagnostic names the driver.
TEST_F(ModuleTest, ManagerConnectInfoAndFunctions) {
  Served served;
  Peer& peer = served.peer;
  PeerLogon& l = served.logon;
  PeerSession& s = served.calls;
  ASSERT_TRUE(peer.ok());
  dataSource(peer, kZone);
  // Sets up the environment and connection handles that the ODBC calls below use through dbc;
  // releaseManagerConnection is its counterpart at the end of the test.
  ASSERT_TRUE(managerConnection());

  // Too little to connect without a prompt: 6013, prefixed with the driver's name.
  std::u16string few = w("DRIVER={ORAWIRE23};UID=appuser");
  // DRIVER= names the driver directly, so the data source ora is not consulted and nothing
  // supplies a host or a password. SQL_DRIVER_NOPROMPT turns that into an error instead of a
  // dialog. The same dbc is used for the real connection below, so a failed attempt must leave it
  // ready to connect.
  EXPECT_EQ(SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&few[0]), SQL_NTS, nullptr, 0, nullptr,
                              SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  std::string state, message;
  ASSERT_TRUE(firstRecord(&state, &message));
  EXPECT_NE(message.find("Oracle"), std::string::npos) << message;
  EXPECT_NE(message.find("Not enough information to connect"), std::string::npos) << message;

  std::u16string in = w("DSN=ora;UID=appuser;PWD=secret");
  SQLWCHAR out[1024] = {};
  SQLSMALLINT outLength = 0;
  // The output size is a count of characters, 1024 units for out, not its size in bytes.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, out, 1024,
                                              &outLength, SQL_DRIVER_NOPROMPT)))
      << dbcDiag();
  // The input string has no SID, so finding it here shows that the completed string carries values
  // the driver added from the data source.
  const std::string completed = narrow16(out);
  EXPECT_NE(completed.find("SID=ORCL"), std::string::npos) << completed;

  SQLWCHAR text[128] = {};
  SQLSMALLINT textLength = 0;
  struct Case {
    SQLUSMALLINT type;
    const char* answer;
  };
  // The user name is expected as APPUSER although the connection string says appuser, so the
  // answer cannot be a plain echo of the UID key.
  for (const Case& c : {Case{SQL_DBMS_VER, "10.02.0000 Oracle 10.2.0.1.0"}, Case{SQL_DBMS_NAME, "Oracle"},
                        Case{SQL_DRIVER_VER, "05.30.0157 (B0108, U0075)"}, Case{SQL_DRIVER_NAME, "orawire23.so"},
                        Case{SQL_USER_NAME, "APPUSER"}}) {
    // SQLGetInfoW takes its buffer length in bytes, unlike the character count of
    // SQLDriverConnectW, so sizeof is right here and 128 would offer half the buffer.
    ASSERT_EQ(SQLGetInfoW(dbc, c.type, text, sizeof text, &textLength), SQL_SUCCESS) << c.type;
    EXPECT_EQ(narrow16(text), c.answer) << c.type;
  }
  SQLUINTEGER scroll = 0;
  ASSERT_EQ(SQLGetInfoW(dbc, SQL_SCROLL_OPTIONS, &scroll, sizeof scroll, nullptr), SQL_SUCCESS);
  // 0x13 is 0x01 + 0x02 + 0x10: forward-only, keyset-driven and static cursors. The dynamic (0x04)
  // and mixed (0x08) bits must stay clear.
  EXPECT_EQ(scroll, 0x13u);
  // The start value 7 is neither SQL_TRUE nor SQL_FALSE, so a call that returns success without
  // writing its answer still fails the comparison.
  SQLUSMALLINT supported = 7;
  ASSERT_EQ(SQLGetFunctions(dbc, SQL_API_SQLDESCRIBEPARAM, &supported), SQL_SUCCESS);
  // The module does export SQLDescribeParam, as the symbol test below lists it; what is reported
  // as supported is a separate matter and is false with this data source.
  EXPECT_EQ(supported, SQL_FALSE);
  ASSERT_EQ(SQLGetFunctions(dbc, SQL_API_SQLGETINFO, &supported), SQL_SUCCESS);
  EXPECT_EQ(supported, SQL_TRUE);
  SQLUINTEGER autocommit = 0;
  ASSERT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr), SQL_SUCCESS);
  // The application sees the ODBC default of autocommit on, although the call recorded by the peer
  // at the end of the test is AUTOCOMMIT_OFF.
  EXPECT_EQ(autocommit, SQL_AUTOCOMMIT_ON);

  // The logoff goes out during the disconnect, so the peer's script can end, and the recorded
  // order be complete, only after this call. That is why finish() and order() are checked last.
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  releaseManagerConnection();
  EXPECT_TRUE(peer.finish()) << peer.error();
  EXPECT_EQ(l.receivedPassword(), "secret");
  EXPECT_EQ(s.order(), (std::vector<uint8_t>{tnspeer::AUTOCOMMIT_OFF, tnspeer::LOGOFF}));
}

// SQLNativeSqlW through the manager: escapes in the connected server's
// syntax (a version 10 server reads ANSI joins and TIMESTAMP literals),
// with nothing sent to the server.
TEST_F(ModuleTest, NativeSqlWritesOracleSyntax) {
  Served served;
  Peer& peer = served.peer;
  PeerSession& s = served.calls;
  ASSERT_TRUE(peer.ok());
  dataSource(peer, kZone);
  ASSERT_TRUE(managerConnection());
  std::u16string in = w("DSN=ora;UID=appuser;PWD=secret");
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, nullptr, 0, nullptr,
                        SQL_DRIVER_NOPROMPT)))
      << dbcDiag();
  // One statement covers a scalar function, a timestamp literal, an outer join and a function
  // whose arguments change places. The parameter marker at the end has to come through unchanged.
  std::u16string sql = w("SELECT {fn UCASE(n)}, {ts '2001-02-03 10:11:12.5'} FROM {oj a LEFT OUTER JOIN b ON a.x = b.y}"
                         " WHERE {fn TIMESTAMPADD(SQL_TSI_MONTH, 1, d)} > ?");
  SQLWCHAR out[512] = {};
  SQLINTEGER outLength = 0;
  ASSERT_EQ(SQLNativeSqlW(dbc, reinterpret_cast<SQLWCHAR*>(&sql[0]), SQL_NTS, out, 512, &outLength), SQL_SUCCESS);
  const std::string native = narrow16(out);
  // The spaces are part of the expectation: a space stands before the text written for each
  // escape, so "SELECT {fn UCASE(n)}" gives two spaces before UPPER. The fraction in 12.5 calls
  // for SSXFF in the format, and adding one month to d becomes ADD_MONTHS with d first and the
  // count second.
  EXPECT_EQ(native,
            "SELECT  UPPER(n),  TO_TIMESTAMP('2001-02-03 10:11:12.5','YYYY-MM-DD HH24:MI:SSXFF') FROM  a LEFT OUTER "
            "JOIN b ON a.x = b.y WHERE  ADD_MONTHS ( d, 1) > ?");
  // The length is reported in characters, and narrow16 gives one byte per character, so the two
  // sizes can be compared directly.
  EXPECT_EQ(outLength, static_cast<SQLINTEGER>(native.size()));

  std::u16string bad = w("SELECT {fn CONVERT(x, SQL_WLONGVARCHAR)} FROM t");
  // An escape that cannot be translated fails the call instead of passing through as written. The
  // buffers still hold the result of the first call, so only the return code and the diagnostic
  // are examined.
  EXPECT_EQ(SQLNativeSqlW(dbc, reinterpret_cast<SQLWCHAR*>(&bad[0]), SQL_NTS, out, 512, &outLength), SQL_ERROR);
  std::string state, message;
  ASSERT_TRUE(firstRecord(&state, &message));
  EXPECT_EQ(state, "42000");
  EXPECT_NE(message.find("CONVERT has no Oracle form for the type SQL_WLONGVARCHAR"), std::string::npos) << message;

  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  releaseManagerConnection();
  EXPECT_TRUE(peer.finish()) << peer.error();
  // Neither translation adds a session call: the order is the same as for a bare connect and
  // disconnect.
  EXPECT_EQ(s.order(), (std::vector<uint8_t>{tnspeer::AUTOCOMMIT_OFF, tnspeer::LOGOFF}));
}

}  // namespace

namespace {

// The module's own handle exports, called directly.
class ModuleExports : public ModuleTest {
 protected:
  // A skip in the base SetUp returns only from the base, so it has to be asked for here before the
  // module is loaded. RTLD_LOCAL keeps the module's SQL names from mixing with the manager's names
  // of the same spelling, RTLD_NOW makes an unresolved symbol fail at this point, and
  // RTLD_NODELETE leaves the code mapped after dlclose.
  void SetUp() override {
    ModuleTest::SetUp();
    if (IsSkipped()) return;
    module = dlopen(ORAWIRE23_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(module, nullptr) << dlerror();
  }
  // gtest runs TearDown after a skipped or failed SetUp too, when module can still be null. The
  // handle is closed before the base cleans up, in the reverse order of SetUp.
  void TearDown() override {
    if (module) dlclose(module);
    ModuleTest::TearDown();
  }
  template <class F>
  F api(const char* name) {
    // The lookup goes through the module's handle, so it finds the driver's entry and not the
    // manager's function of the same name; F takes the signature from the ODBC headers. A function
    // returning a value cannot use ASSERT, so a failed lookup is recorded and the null pointer is
    // handed back.
    F f = reinterpret_cast<F>(dlsym(module, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  void* module = nullptr;
};

TEST_F(ModuleExports, HandlesDiagnosticsAndShares) {
  auto alloc = api<decltype(&SQLAllocHandle)>("SQLAllocHandle");
  auto release = api<decltype(&SQLFreeHandle)>("SQLFreeHandle");
  auto setEnv = api<decltype(&SQLSetEnvAttr)>("SQLSetEnvAttr");
  auto diag = api<decltype(&SQLGetDiagRecW)>("SQLGetDiagRecW");
  auto connect = api<decltype(&SQLDriverConnectW)>("SQLDriverConnectW");
  auto endTran = api<decltype(&SQLEndTran)>("SQLEndTran");
  // api only records a failed lookup, so the pointers are checked together here, before a null one
  // could be called.
  ASSERT_TRUE(alloc && release && setEnv && diag && connect && endTran);

  // The output handle starts as a non-null value so that the check for nullptr proves the failing
  // call cleared it. Type 5 lies past SQL_HANDLE_DESC, 4, the last of the four standard handle
  // types.
  SQLHANDLE out = reinterpret_cast<SQLHANDLE>(1);
  EXPECT_EQ(alloc(5, SQL_NULL_HANDLE, &out), SQL_ERROR);
  EXPECT_EQ(out, nullptr);

  ASSERT_EQ(alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  // The version has to be declared between the two allocations: ODBC wants it set before a
  // connection is allocated on the environment, and it decides which form of the states the
  // connection reports.
  ASSERT_EQ(setEnv(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0), SQL_SUCCESS);
  ASSERT_EQ(alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  // An ODBC 2 application reads the ODBC 2 form of a state: the missing
  // keys' error is S1000 there.
  std::u16string few = w("UID=appuser");
  EXPECT_EQ(connect(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&few[0]), SQL_NTS, nullptr, 0, nullptr,
                    SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  // A state is five characters, so six units leave room for the terminator.
  SQLWCHAR rawState[6] = {}, rawMessage[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  ASSERT_EQ(diag(SQL_HANDLE_DBC, dbc, 1, rawState, &native, rawMessage, 512, &length), SQL_SUCCESS);
  const std::string message = narrow16(rawMessage);
  EXPECT_EQ(narrow16(rawState), "S1000");
  // The prefix names the driver (resource 20112).
  EXPECT_EQ(message.rfind("[", 0), 0u) << message;
  EXPECT_NE(message.find("[ODBC Oracle driver]"), std::string::npos) << message;

  // No transaction of a statement or descriptor handle: success, no effect.
  EXPECT_EQ(endTran(SQL_HANDLE_STMT, dbc, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(endTran(SQL_HANDLE_DESC, dbc, SQL_ROLLBACK), SQL_SUCCESS);

  // A connection XA still shares loses one share and stays allocated (the
  // module's class has this build's layout).
  auto* shared = static_cast<BaseConnection*>(dbc);
  // The share is put on the connection by hand, without any XA call, by writing into the object
  // behind the handle. The first release then takes the share back, and the second one frees the
  // connection.
  shared->workarounds |= 0x1000;
  EXPECT_EQ(release(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(shared->workarounds & BASE_WA_XA_SHARES, 0u);
  auto setAttr = api<decltype(&SQLSetConnectAttrW)>("SQLSetConnectAttrW");
  // Setting an attribute that needs no open connection shows that the handle still works after the
  // first release.
  EXPECT_EQ(setAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
  EXPECT_EQ(release(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(release(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  // Both handles are freed at this point and are members of the fixture, so they are cleared to
  // keep its cleanup from taking them for live ones.
  dbc = SQL_NULL_HDBC;
  env = SQL_NULL_HENV;
}

}  // namespace

namespace {

// The primary refuses the connection: the framework's failover takes the
// alternate server from the driver's lists, warns with 6097 first, and the
// completed connection string still names the primary.
TEST_F(ModuleTest, AlternateServerAfterARefusedPrimary) {
  Served served;
  Peer& peer = served.peer;
  ASSERT_TRUE(peer.ok());
  const std::string a = peer.address();
  // The section is written here instead of by dataSource because the primary must point away from
  // the peer: nothing is expected to listen on port 1, so the connection is refused at once. kZone
  // has to end with a newline, or AlternateServers would run on in its line. The stream closes
  // with the statement, before the manager reads the file.
  std::ofstream(home() + "/.odbc.ini") << "[ora]\nDriver=ORAWIRE23\nHostName=127.0.0.1\nPortNumber=1\nSID=ORCL\n"
                                       << "WireProtocolMode=2\n" << kZone
                                       << "AlternateServers=(HostName=" << a.substr(0, a.find(','))
                                       << ":PortNumber=" << a.substr(a.find(',') + 1) << ":SID=ORCL)\n";
  ASSERT_TRUE(managerConnection());
  std::u16string in = w("DSN=ora;UID=appuser;PWD=secret");
  SQLWCHAR out[2048] = {};
  SQLSMALLINT outLength = 0;
  // The plain success code would be wrong here: the warning about the alternate server has to turn
  // it into SQL_SUCCESS_WITH_INFO, which also tells the application to fetch the record.
  EXPECT_EQ(SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, out, 2048, &outLength,
                              SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS_WITH_INFO);
  std::string state, message;
  ASSERT_TRUE(firstRecord(&state, &message));
  // Warning 6097 of the framework.
  EXPECT_EQ(state, "01000");
  EXPECT_NE(message.find("Connected to an alternate server"), std::string::npos) << message;
  const std::string completed = narrow16(out);
  // The peer that answered listens on another port, so Port=1 can only come from the primary's
  // entry.
  EXPECT_NE(completed.find("Port=1;"), std::string::npos) << completed;
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  releaseManagerConnection();
  EXPECT_TRUE(peer.finish()) << peer.error();
}

}  // namespace

namespace {

// The first browse round lists the level-1 keys not yet given, the
// optional ones marked with "*", the choices of a list in braces.
// Through the manager: SQLPrepareW sends nothing; the first column call
// describes the select list once, and the column calls answer from it.
TEST_F(ModuleTest, PrepareSendsNothingAndOneDescribeAnswersTheColumnCalls) {
  PeerLogon logon{u"APPUSER", "secret", false, false};
  PeerSession calls{true};
  PeerSql sql{102010};
  // The script is taken as a plain vector so that the describe can be inserted in its middle; the
  // peer is built from it only afterwards.
  std::vector<Peer::Step> steps = session(logon, calls, sql);
  const tnspeer::Bytes described = describeReply(102010);
  // Before the disconnect closes the session's cached cursor, logs off and detaches.
  steps.insert(steps.end() - 3, Peer::step(Peer::call(0x62), described));
  Peer peer(steps);
  ASSERT_TRUE(peer.ok());
  dataSource(peer, std::string(kZone) + "WireProtocolOptimizations=31\n");
  ASSERT_TRUE(managerConnection());
  std::u16string in = w("DSN=ora;UID=appuser;PWD=secret");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, nullptr, 0,
                                              nullptr, SQL_DRIVER_NOPROMPT)))
      << dbcDiag();
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  // The number of requests after the logon is the baseline: the prepare must leave it unchanged,
  // and the column calls together may raise it by one.
  const size_t loggedOn = peer.requests().size();
  std::u16string text = w("SELECT name, amount FROM t");
  ASSERT_EQ(SQLPrepareW(stmt, reinterpret_cast<SQLWCHAR*>(&text[0]), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(peer.requests().size(), loggedOn);

  SQLSMALLINT count = 0;
  // Gives the statement's first diagnostic as state, native code and message, or an empty string
  // if there is no record. It captures stmt by reference, so it reports on the handle as it is
  // when called.
  auto diag = [&] {
    SQLWCHAR st[6] = {}, m[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, st, &native, m, 512, &length) != SQL_SUCCESS) return std::string();
    return narrow16(st) + " " + std::to_string(native) + " " + narrow16(m);
  };
  // This is the first call that needs the column list, so the describe goes out here. The streamed
  // text is evaluated only when the assertion fails, so finish() does not end the peer in the
  // middle of a passing test.
  ASSERT_EQ(SQLNumResultCols(stmt, &count), SQL_SUCCESS) << diag() << " " << (peer.finish() ? "" : peer.error());
  EXPECT_EQ(count, 2);
  SQLWCHAR name[64] = {};
  SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  // The name buffer is given as 64 characters, while SQLColAttributeW below takes the size of its
  // text buffer in bytes.
  ASSERT_EQ(SQLDescribeColW(stmt, 1, name, 64, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_EQ(narrow16(name), "NAME");
  EXPECT_EQ(type, SQL_VARCHAR);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(nullable, SQL_NULLABLE);
  ASSERT_EQ(SQLDescribeColW(stmt, 2, name, 64, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_EQ(narrow16(name), "AMOUNT");
  // The second column differs from the first in type, scale and nullability, so an answer taken
  // from the wrong column would show.
  EXPECT_EQ(type, SQL_NUMERIC);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(digits, 2);
  EXPECT_EQ(nullable, SQL_NO_NULLS);
  SQLWCHAR typeName[64] = {};
  SQLSMALLINT typeNameLength = 0;
  ASSERT_EQ(SQLColAttributeW(stmt, 1, SQL_DESC_TYPE_NAME, typeName, sizeof typeName, &typeNameLength, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(narrow16(typeName), "VARCHAR2");
  SQLLEN number = 0;
  ASSERT_EQ(SQLColAttributeW(stmt, 1, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &number), SQL_SUCCESS);
  EXPECT_EQ(number, 10);
  ASSERT_EQ(SQLColAttributeW(stmt, 1, SQL_DESC_CASE_SENSITIVE, nullptr, 0, nullptr, &number), SQL_SUCCESS);
  EXPECT_EQ(number, SQL_TRUE);
  ASSERT_EQ(SQLColAttributeW(stmt, 2, SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &number), SQL_SUCCESS);
  EXPECT_EQ(number, SQL_ATTR_READWRITE_UNKNOWN);
  // One describe served every column call.
  EXPECT_EQ(peer.requests().size(), loggedOn + 1);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  releaseManagerConnection();
  EXPECT_TRUE(peer.finish()) << peer.error();
}

TEST_F(ModuleTest, BrowseListsTheFirstLevel) {
  ASSERT_TRUE(managerConnection());
  std::u16string in = w("DRIVER={ORAWIRE23}");
  SQLWCHAR out[8192] = {};
  SQLSMALLINT outLength = 0;
  // No peer and no data source are needed: the call stops at SQL_NEED_DATA and returns the list of
  // keys before there is enough to reach a server.
  EXPECT_EQ(SQLBrowseConnectW(dbc, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, out, 8192, &outLength),
            SQL_NEED_DATA);
  const std::string listing = narrow16(out);
  // The semicolons on both sides of SID make it match as a whole entry, without a longer name
  // after a colon as its neighbours have. The items are searched for separately, so their order is
  // left open.
  for (const char* item : {"UID:LogonID=?", "Host:HostName=?", "Port:PortNumber=?", ";SID=?;",
                           "SN:ServiceName=?", "*AS:ArraySize=?", "*SRVR:ServerName=?",
                           "*EM:EncryptionMethod={0 - No Encryption,1 - SSL Auto,3 - SSL3,4 - SSL2,5 - TLS1}"})
    EXPECT_NE(listing.find(item), std::string::npos) << item << " in " << listing;
  // A key without a short name stands alone; level 0 rows are not asked for.
  EXPECT_EQ(listing.find("GSSClient"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Description"), std::string::npos) << listing;
  releaseManagerConnection();
}

}  // namespace

namespace {

// Exactly the driver's list is visible, every name under VERS_3.52.
TEST(ModuleSymbols, ExactlyTheExportList) {
  // The comparison is against a list sorted by byte value, so a new export has to be entered in
  // that order: capitals come before small letters, which puts getCompanyNameString after
  // SQLTablesW.
  const std::vector<std::string> expected = {
      // The installer's entries and the XA switch.
      "ConfigDSN", "ConfigFileDSN", "GetXaSwitch_", "MQStart_",
      "SQLAllocHandle", "SQLBindCol", "SQLBindParameter", "SQLBrowseConnectW", "SQLBulkOperations", "SQLCancel",
      "SQLCloseCursor", "SQLColAttributeW", "SQLColumnPrivilegesW", "SQLColumnsW", "SQLConnectW", "SQLCopyDesc",
      "SQLDescribeColW", "SQLDescribeParam", "SQLDisconnect", "SQLDriverConnectW", "SQLEndTran", "SQLExecDirectW",
      "SQLExecute", "SQLExtendedFetch", "SQLFetch", "SQLFetchScroll", "SQLForeignKeysW", "SQLFreeHandle",
      "SQLFreeStmt", "SQLGetConnectAttrW", "SQLGetCursorNameW", "SQLGetData", "SQLGetDescFieldW", "SQLGetDescRecW",
      "SQLGetDiagFieldW", "SQLGetDiagRecW", "SQLGetEnvAttr", "SQLGetFunctions", "SQLGetInfoW", "SQLGetStmtAttrW",
      "SQLGetTypeInfoW", "SQLMoreResults", "SQLNativeSqlW", "SQLNumParams", "SQLNumResultCols", "SQLParamData",
      "SQLPrepareW", "SQLPrimaryKeysW", "SQLProcedureColumnsW", "SQLProceduresW", "SQLPutData", "SQLRowCount",
      "SQLSetConnectAttrW", "SQLSetCursorNameW", "SQLSetDescFieldW", "SQLSetDescRec", "SQLSetEnvAttr", "SQLSetPos",
      "SQLSetScrollOptions", "SQLSetStmtAttrW", "SQLSpecialColumnsW", "SQLStatisticsW", "SQLTablePrivilegesW",
      "SQLTablesW", "getCompanyNameString", "getFileVersionString",
      "xa_close", "xa_commit", "xa_complete", "xa_end", "xa_forget", "xa_open", "xa_prepare", "xa_recover",
      "xa_rollback", "xa_start"};
  // The path is joined to the command as a string literal. The wide format keeps readelf from
  // cutting long names short, which would break the comparison.
  FILE* p = popen("readelf --dyn-syms -W " ORAWIRE23_PATH, "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> seen;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::istringstream in(line);
    std::vector<std::string> f;
    for (std::string w; in >> w;) f.push_back(w);
    // The columns are number, value, size, type, binding, visibility, section index and name. The
    // heading has eight words as well, but its fifth is not GLOBAL, so it drops out here, as do
    // imports, marked UND, and the symbol of the version itself.
    if (f.size() < 8 || f[4] != "GLOBAL" || f[6] == "UND" || f[7] == "VERS_3.52") continue;
    // For example, SQLFetch@@VERS_3.52 is cut to SQLFetch. A name without the version is reported
    // and then kept whole, because substr with npos runs to the end, so it also shows in the final
    // comparison.
    const size_t at = f[7].find("@@VERS_3.52");
    EXPECT_NE(at, std::string::npos) << f[7];
    seen.push_back(f[7].substr(0, at));
  }
  pclose(p);
  // readelf lists the symbols in table order, which follows the link and not the alphabet.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, expected);
}

}  // namespace


// Scrolling through the manager on the driver's own scrollable cursors: a
// keyset-driven result reads each row again by its ROWID, a static one
// reads it from its spool; SQLFetchScroll FIRST, LAST, ABSOLUTE and PRIOR
// and SQLSetPos positioning land on the rows asked for.
class ScrollTest : public ModuleTest, public ::testing::WithParamInterface<SQLULEN> {
 protected:
  // The row number is in both columns, so the text or the amount alone tells which row a fetch
  // landed on.
  static std::vector<tnspeer::Value> row(int i) { return {tnspeer::Value("r" + std::to_string(i)), tnspeer::numberValue(i)}; }
};

TEST_P(ScrollTest, FetchScrollAndSetPosPosition) {
  const bool keyset = GetParam() == SQL_CURSOR_KEYSET_DRIVEN;
  const char kSelect[] = "SELECT a, b FROM t WHERE c = 1 ORDER BY a";
  // The one-row select keeps the column list but drops the condition and the ordering, since the
  // ROWID already picks the row; the leading space belongs to the expected text.
  const char kRowSelect[] = " SELECT a, b FROM t WHERE ROWID = :n1";
  PeerLogon logon{u"APPUSER", "secret", false, false};
  PeerSession calls{true};
  PeerSql sql{102010};
  tnspeer::PeerKeyset ks{102010};
  const std::vector<tnspeer::RowIdParts> ids = tnspeer::rowIds(5);
  std::vector<Peer::Step> work;
  // Rows visited: FIRST, LAST, ABSOLUTE 3, PRIOR, then SQLSetPos on the row.
  const int visits[] = {1, 5, 3, 2};
  if (keyset) {
    // The ROWIDs of the whole result come first, then one description of the one-row select. After
    // that each move costs one read by ROWID.
    work = ks.rowIdQuery(" SELECT ROWID FROM t WHERE c = 1 ORDER BY a", ids);
    work.push_back(ks.describe(kRowSelect, nameAndAmount()));
    // Row numbers start at 1 and the vector at 0, so a visit to row 5 uses ids[4].
    for (int v : visits) work.push_back(ks.rowById(kRowSelect, ids[v - 1], row(v)));
    // Positioning reads the row again.
    work.push_back(ks.rowById(kRowSelect, ids[1], row(2)));
    // The freed statement closes its second cursor.
    work.push_back(sql.close());
  } else {
    // For the static cursor the script ends with the execute that carries the five rows, so a move
    // that asked the server for a row again would find no step to answer it.
    std::vector<std::vector<tnspeer::Value>> rows;
    for (int i = 1; i <= 5; i++) rows.push_back(row(i));
    tnspeer::PeerRows peerRows(102010, nameAndAmount(), rows, 0);
    work = {ks.describe(kSelect, nameAndAmount()), peerRows.executeWithRows(kSelect)};
  }
  Peer peer(session(logon, calls, sql, work));
  ASSERT_TRUE(peer.ok());
  dataSource(peer, std::string(kZone) + "WireProtocolOptimizations=31\n");
  ASSERT_TRUE(managerConnection());
  std::u16string in = w("DSN=ora;UID=appuser;PWD=secret");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, nullptr, 0,
                                              nullptr, SQL_DRIVER_NOPROMPT)))
      << dbcDiag();
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  auto diag = [&] {
    SQLWCHAR st[6] = {}, m[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, st, &native, m, 512, &length) != SQL_SUCCESS) return std::string();
    return narrow16(st) + " " + std::to_string(native) + " " + narrow16(m);
  };
  // The cursor type has to be set before the statement runs, because it decides which queries are
  // sent. The value itself travels in the pointer argument.
  ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(GetParam()), 0), SQL_SUCCESS)
      << diag();
  std::u16string text = w(kSelect);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(&text[0]), SQL_NTS)))
      << diag() << " " << (peer.finish() ? "" : peer.error());
  SQLULEN type = 0;
  // A driver may replace a cursor type it cannot provide and still succeed, so the type is read
  // back after the execute to show that the requested one was kept.
  ASSERT_EQ(SQLGetStmtAttrW(stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(type, GetParam());
  char name[32] = {};
  SQLLEN nameLength = 0;
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, name, sizeof name, &nameLength), SQL_SUCCESS);
  // The moves run in step with visits: entry i must land on row visits[i], so the two arrays and
  // the loop's limit of 4 change together. The offset counts only for the ABSOLUTE move.
  const struct {
    SQLSMALLINT orientation;
    SQLLEN offset;
  } moves[] = {{SQL_FETCH_FIRST, 0}, {SQL_FETCH_LAST, 0}, {SQL_FETCH_ABSOLUTE, 3}, {SQL_FETCH_PRIOR, 0}};
  for (size_t i = 0; i < 4; i++) {
    ASSERT_EQ(SQLFetchScroll(stmt, moves[i].orientation, moves[i].offset), SQL_SUCCESS)
        << i << " " << diag() << " " << (peer.finish() ? "" : peer.error());
    EXPECT_EQ(std::string(name), "r" + std::to_string(visits[i])) << i;
  }
  // The rowset is a single row, so position 1 is the row just fetched, row 2. In the keyset run
  // this call uses up the last scripted read by ROWID.
  ASSERT_EQ(SQLSetPos(stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diag();
  char again[32] = {};
  SQLLEN againLength = 0;
  ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, again, sizeof again, &againLength), SQL_SUCCESS) << diag();
  // The second column was not bound, so it is read with SQLGetData. The peer sends a plain 2, and
  // the column's scale gives it two decimals.
  EXPECT_EQ(std::string(again), "2.00");
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  releaseManagerConnection();
  EXPECT_TRUE(peer.finish()) << peer.error();
}

INSTANTIATE_TEST_SUITE_P(CursorKinds, ScrollTest,
                         ::testing::Values(static_cast<SQLULEN>(SQL_CURSOR_KEYSET_DRIVEN),
                                           static_cast<SQLULEN>(SQL_CURSOR_STATIC)),
                         [](const ::testing::TestParamInfo<SQLULEN>& i) {
                           return std::string(i.param == SQL_CURSOR_STATIC ? "Static" : "Keyset");
                         });

// A keyset-driven select with a parameter: binding the first parameter
// turns the statement into its ROWID query, which the value is bound to;
// the one-row select needs none.
TEST_F(ScrollTest, KeysetSelectWithAParameter) {
  // The marker becomes :V1 in the ROWID query, while the one-row select has :n1 for its ROWID, so
  // the two statements have different binds.
  const char kSelect[] = "SELECT a, b FROM t WHERE c = ? ORDER BY a";
  const char kRowSelect[] = " SELECT a, b FROM t WHERE ROWID = :n1";
  PeerLogon logon{u"APPUSER", "secret", false, false};
  PeerSession calls{true};
  PeerSql sql{102010};
  tnspeer::PeerKeyset ks{102010};
  const std::vector<tnspeer::RowIdParts> ids = tnspeer::rowIds(3);
  std::vector<Peer::Step> work = ks.rowIdQuery(" SELECT ROWID FROM t WHERE c = :V1 ORDER BY a", ids);
  work.push_back(ks.describe(kRowSelect, nameAndAmount()));
  // Only the third row is asked for, so the script has one read by ROWID although the keyset holds
  // three.
  work.push_back(ks.rowById(kRowSelect, ids[2], row(3)));
  // Executed again with another value: a new keyset.
  const std::vector<tnspeer::RowIdParts> others = tnspeer::rowIds(2, 75002, 7);
  // A second keyset object keeps the binds of the second execution apart from the first, so each
  // can be checked on its own. No description of the one-row select is scripted this time: the
  // first one must serve both runs.
  tnspeer::PeerKeyset again{102010};
  for (const Peer::Step& s : again.rowIdQuery(" SELECT ROWID FROM t WHERE c = :V1 ORDER BY a", others))
    work.push_back(s);
  work.push_back(again.rowById(kRowSelect, others[0], row(7)));
  work.push_back(sql.close());
  Peer peer(session(logon, calls, sql, work));
  ASSERT_TRUE(peer.ok());
  dataSource(peer, std::string(kZone) + "WireProtocolOptimizations=31\n");
  ASSERT_TRUE(managerConnection());
  std::u16string in = w("DSN=ora;UID=appuser;PWD=secret");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, nullptr, 0,
                                              nullptr, SQL_DRIVER_NOPROMPT)))
      << dbcDiag();
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  auto diag = [&] {
    SQLWCHAR st[6] = {}, m[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, st, &native, m, 512, &length) != SQL_SUCCESS) return std::string();
    return narrow16(st) + " " + std::to_string(native) + " " + narrow16(m);
  };
  ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0),
            SQL_SUCCESS);
  std::u16string text = w(kSelect);
  ASSERT_EQ(SQLPrepareW(stmt, reinterpret_cast<SQLWCHAR*>(&text[0]), SQL_NTS), SQL_SUCCESS) << diag();
  // The parameter is bound by address and read at execute time, so c has to outlive both
  // executions. A length of 0 does no harm for a fixed-size type such as SQL_C_SLONG.
  SQLINTEGER c = 1;
  SQLLEN cLength = 0;
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &c, 0, &cLength), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diag() << " " << (peer.finish() ? "" : peer.error());
  char name[32] = {};
  SQLLEN nameLength = 0;
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, name, sizeof name, &nameLength), SQL_SUCCESS);
  ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 3), SQL_SUCCESS) << diag() << " " << (peer.finish() ? "" : peer.error());
  EXPECT_EQ(std::string(name), "r3");
  // Row 4 lies past the three ROWIDs, so the answer comes from the keyset, and the script has no
  // read for it.
  EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 4), SQL_NO_DATA) << diag();
  // The parameter's value went with the ROWID query: 1 as a NUMBER.
  EXPECT_EQ(tnspeer::toHex(ks.queryBinds().substr(0, 4)), tnspeer::toHex(tnspeer::hex("07 02 C1 02")));
  // The open cursor has to be closed before the statement can run again; closing it keeps the
  // prepared text, the parameter and the bound column.
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS) << diag();
  // A new value in the same variable is enough, with no second SQLBindParameter.
  c = 2;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diag() << " " << (peer.finish() ? "" : peer.error());
  // A NUMBER stores each digit pair plus 1 after its exponent byte: 1 was C1 02 above, and 2 is C1
  // 03, with 02 in front as the length of both.
  EXPECT_EQ(tnspeer::toHex(again.queryBinds().substr(0, 4)), tnspeer::toHex(tnspeer::hex("07 02 C1 03")));
  ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diag() << " " << (peer.finish() ? "" : peer.error());
  // The text lands in name through the binding made in the first run. Row 7 exists only in the
  // second script, so a row kept from the old keyset would show.
  EXPECT_EQ(std::string(name), "r7");
  // The new keyset has two rows, so 3 is past its end although it was a valid position in the
  // first run.
  EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 3), SQL_NO_DATA) << diag();
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  releaseManagerConnection();
  EXPECT_TRUE(peer.finish()) << peer.error();
}


namespace {

// The narrow table of the end-to-end clients: ID NUMBER(10), AMOUNT
// NUMBER(12,2), NAME VARCHAR2(20), D DATE; row i holds i, i.25, "héllo"
// for row 1 and "n<i>" after it, and 2024-03-05 10:20:30.
std::vector<tnspeer::ColumnInfo> narrowColumns() {
  // The same type codes as in demoColumns, with a second NUMBER whose scale of 2 tells the amount
  // from the plain integer.
  tnspeer::ColumnInfo id, amount, name, day;
  id.type = 2;
  id.maxLength = 22;
  id.precision = 10;
  id.name = "ID";
  amount.type = 2;
  amount.maxLength = 22;
  amount.precision = 12;
  amount.scale = 2;
  amount.name = "AMOUNT";
  name.type = 1;
  name.maxLength = 20;
  name.name = "NAME";
  day.type = 12;
  day.maxLength = 7;
  day.name = "D";
  return {id, amount, name, day};
}
const uint16_t kAl32Utf8 = 873;
// Row 1 has a two-byte character, so its name is 6 bytes but 5 characters long, and a mix-up of
// the two lengths shows at once.
std::string narrowName(int i) { return i == 1 ? "h\xC3\xA9llo" : "n" + std::to_string(i); }
// Rows count from 1 to n, and n = 0 gives an empty table. The fraction .25 has an exact binary
// form, so the amounts can be compared as doubles later.
std::vector<std::vector<tnspeer::Value>> narrowRows(int n) {
  std::vector<std::vector<tnspeer::Value>> out;
  for (int i = 1; i <= n; i++)
    out.push_back({tnspeer::numberValue(i), tnspeer::Value(tnspeer::numberBytes(std::to_string(i) + ".25")),
                   tnspeer::Value(narrowName(i)), tnspeer::Value(std::string("\x78\x7C\x03\x05\x0B\x15\x1F", 7))});
  return out;
}

// pyodbc runs a query and fetches every row: the text arrives intact and
// the NUMBER(12,2) column as a Decimal.
TEST_F(ModuleTest, PyodbcFetchesRowsWithTextAndDecimals) {
  if (access("/usr/bin/python3", X_OK) != 0 ||
      system("/usr/bin/python3 -c 'import pyodbc' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "no python3 with pyodbc";
  tnspeer::PeerRows rows(102010, narrowColumns(), narrowRows(3), 0);
  PeerLogon logon{u"APPUSER", "secret", false, false};
  PeerSession calls{true};
  PeerSql sql{102010};
  const char kQuery[] = "select * from t1";
  // A UTF-8 database; pyodbc works without autocommit and rolls back at the end.
  Peer peer(ModuleTest::session(logon, calls, sql, {rows.describedExecute(kQuery), rows.fetch(), calls.call()},
                                kAl32Utf8));
  ASSERT_TRUE(peer.ok());
  dataSource(peer, kZone);
  std::string output;
  // The rows are printed with repr so that the types are visible as well: a number fetched as a
  // float would not print as Decimal('1.25').
  int status = isql("/usr/bin/python3",
                    {"-c",
                     "import pyodbc\n"
                     "c = pyodbc.connect('DSN=ora;UID=appuser;PWD=secret')\n"
                     "cur = c.cursor()\n"
                     "cur.execute('select * from t1')\n"
                     "for r in cur.fetchall(): print(repr(tuple(r)))\n"
                     "c.close()\n"},
                    &output);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  for (const char* v : {"(Decimal('1'), Decimal('1.25'), 'h\xC3\xA9llo', datetime.datetime(2024, 3, 5, 10, 20, 30))",
                        "(Decimal('2'), Decimal('2.25'), 'n2', datetime.datetime(2024, 3, 5, 10, 20, 30))",
                        "(Decimal('3'), Decimal('3.25'), 'n3'"})
    EXPECT_NE(output.find(v), std::string::npos) << v << "\n" << output;
  EXPECT_TRUE(peer.finish()) << peer.error() << "\n" << output;
}

// A C client on libodbc: the columns bound column-wise with SQLLEN
// indicators and a rowset of 100 over 250 rows, then a second query read
// with SQLGetData as SQL_C_CHAR and SQL_C_WCHAR.
TEST_F(ModuleTest, CClientBindsRowsetsAndGetsData) {
  // 250 is no multiple of the rowset of 100, so the last fetch is a partial one.
  const int kRows = 250;
  tnspeer::PeerRows bound(102010, narrowColumns(), narrowRows(kRows), 0);
  // The second result set has its own rows object, so each of the two queries has an execute and a
  // fetch step of its own in the script.
  tnspeer::PeerRows got(102010, narrowColumns(), narrowRows(2), 0);
  PeerLogon logon{u"APPUSER", "secret", false, false};
  PeerSession calls{true};
  PeerSql sql{102010};
  Peer peer(ModuleTest::session(logon, calls, sql,
                                {bound.describedExecute("select * from t1"), bound.fetch(),
                                 got.describedExecute("select * from t2"), got.fetch()},
                                kAl32Utf8));
  ASSERT_TRUE(peer.ok());
  dataSource(peer, kZone);
  ASSERT_TRUE(managerConnection());
  // The application's narrow text is UTF-8.
  std::u16string in = w("DSN=ora;UID=appuser;PWD=secret;IANAAppCodePage=106");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, nullptr, 0,
                                              nullptr, SQL_DRIVER_NOPROMPT)))
      << peer.error();
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);

  // It is a constant because it sizes the arrays below as well as the rowset; the two must agree,
  // or a fetch would write past the arrays.
  const SQLULEN kRowset = 100;
  SQLINTEGER ids[kRowset] = {};
  SQL_NUMERIC_STRUCT unused = {};
  (void)unused;
  double amounts[kRowset] = {};
  // The column holds up to 20 bytes, and the last byte is for the terminator.
  char names[kRowset][21] = {};
  SQL_TIMESTAMP_STRUCT days[kRowset] = {};
  // One indicator per row, in arrays of SQLLEN: a driver that wrote narrower values would put the
  // later rows' lengths in the wrong place.
  SQLLEN idInd[kRowset], amountInd[kRowset], nameInd[kRowset], dayInd[kRowset];
  SQLULEN fetched = 0;
  SQLUSMALLINT statuses[kRowset] = {};
  // Only the size is set, because binding by column is the ODBC default. The count and the status
  // array are registered by address and filled again by each SQLFetch.
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0), SQL_SUCCESS);
  // For a fixed-size type the C type gives the distance from row to row, so the length may be 0.
  // For the names the length given, 21, is also that distance.
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_DOUBLE, amounts, 0, amountInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_CHAR, names, sizeof names[0], nameInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 4, SQL_C_TYPE_TIMESTAMP, days, sizeof days[0], dayInd), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("select * from t1")),
                                          SQL_NTS)));
  int seen = 0;
  std::vector<SQLULEN> rowsets;
  // The loop ends at SQL_NO_DATA, and any error leaves the test at the assertion, so a failing
  // fetch cannot repeat forever. The loop below stops at fetched, since entries beyond it in a
  // short rowset are left from the fetch before.
  for (SQLRETURN rc; (rc = SQLFetch(stmt)) != SQL_NO_DATA;) {
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << rc;
    rowsets.push_back(fetched);
    for (SQLULEN k = 0; k < fetched; k++) {
      const int i = ++seen;
      EXPECT_EQ(statuses[k], SQL_ROW_SUCCESS);
      EXPECT_EQ(ids[k], i);
      // The indicator of a fixed-size value is its size, 4 bytes for an SQLINTEGER; for the name
      // it is the length in bytes without the terminator, 6 for row 1 and 2 for row 2.
      EXPECT_EQ(idInd[k], 4);
      EXPECT_DOUBLE_EQ(amounts[k], i + 0.25);
      EXPECT_EQ(std::string(names[k]), narrowName(i));
      EXPECT_EQ(nameInd[k], static_cast<SQLLEN>(narrowName(i).size()));
      EXPECT_EQ(days[k].year, 2024);
      EXPECT_EQ(days[k].second, 30);
    }
  }
  EXPECT_EQ(seen, kRows);
  EXPECT_EQ(rowsets, (std::vector<SQLULEN>{100, 100, 50}));
  // The statement is used again for single rows: the cursor is closed, the arrays are unbound and
  // the rowset goes back to 1. Otherwise the next fetch would fill the arrays again and move by
  // 100 rows.
  ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);

  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("select * from t2")),
                                          SQL_NTS)));
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  char text[64] = {};
  SQLLEN length = 0;
  // These reads fetch whole values as text. Column 3 is read again further down after column 4, so
  // the driver must allow going back to a column and starting it over in another type.
  struct Case {
    SQLUSMALLINT column;
    const char* expected;
  } cases[] = {{1, "1"}, {2, "1.25"}, {3, "h\xC3\xA9llo"}, {4, "2024-03-05 10:20:30"}};
  for (const Case& c : cases) {
    ASSERT_EQ(SQLGetData(stmt, c.column, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS) << c.column;
    EXPECT_EQ(std::string(text), c.expected) << c.column;
    EXPECT_EQ(length, static_cast<SQLLEN>(strlen(c.expected))) << c.column;
  }
  // The same text in UTF-16, in two pieces; the whole length is not known
  // before the UTF-8 bytes are converted.
  SQLWCHAR wide[4] = {};
  // The buffer is 8 bytes, which holds three units and the terminator, so the first piece is the
  // first three characters and the call reports truncation.
  ASSERT_EQ(SQLGetData(stmt, 3, SQL_C_WCHAR, wide, sizeof wide, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, SQL_NO_TOTAL);
  std::u16string units(reinterpret_cast<char16_t*>(wide), 3);
  ASSERT_EQ(SQLGetData(stmt, 3, SQL_C_WCHAR, wide, sizeof wide, &length), SQL_SUCCESS);
  // Two characters are left and fit, so the length is now known: 2 units of 2 bytes.
  EXPECT_EQ(length, 4);
  units += std::u16string(reinterpret_cast<char16_t*>(wide), 2);
  EXPECT_EQ(units, u"h\u00e9llo");
  // A value that has been handed over completely gives SQL_NO_DATA on the next call, which is what
  // ends a loop reading in pieces.
  EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_WCHAR, wide, sizeof wide, &length), SQL_NO_DATA);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  // Fetching the next row resets the reading position, and the two units of n2 fit the same buffer
  // in one call.
  ASSERT_EQ(SQLGetData(stmt, 3, SQL_C_WCHAR, wide, sizeof wide, &length), SQL_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide)), u"n2");
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);

  // The statement goes before the disconnect, and the peer is checked last, once the closing calls
  // of the session have been sent.
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  releaseManagerConnection();
  EXPECT_TRUE(peer.finish()) << peer.error();
}

}  // namespace
