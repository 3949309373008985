// Server warnings as an application sees them through unixODBC: the
// module loaded by the driver manager from private ini files, against the
// scripted server, each warning readable as a record of the statement.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "db2server.h"
#include "drdapeer.h"
#include "logonpeer.h"
#include "unixodbcfiles.h"
#include "zutestenv.h"

namespace {

// A server that takes each row of an array in an EXCSQLSTT of its own.
const drdapeer::Profile kRowByRow = {"QDB2/LINUX", "CSS10140", "QTDSQLX86"};

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
SQLWCHAR* wm(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(&s[0]); }
std::string text(const SQLWCHAR* t) {
  std::string out;
  for (; t && *t; t++) out += *t < 0x80 ? static_cast<char>(*t) : '?';
  return out;
}

// An SQLCARD of a little-endian server for an execution: the SQLCODE, its
// SQLSTATE, one row in SQLERRD(3) and the message tokens as a single-byte
// SQLERRMC.
Bytes sqlcard(int32_t sqlcode, const std::string& state, const std::string& tokens) {
  Bytes b = Bytes(1, '\0') + le32(static_cast<uint32_t>(sqlcode)) + drdapeer::ebcdic(state) +
            drdapeer::ebcdic("SQLRI01F");
  b += Bytes(1, '\0') + le32(0) + le32(0) + le32(1) + le32(0) + le32(0) + le32(0) + drdapeer::ebcdic("           ");
  b += drdapeer::u16(6) + drdapeer::ebcdic("TESTDB") + drdapeer::u16(0) +
       drdapeer::u16(static_cast<unsigned>(tokens.size())) + tokens + "\xff";
  return drdapeer::object(0x2408, b);
}

struct Record {
  SQLRETURN rc = SQL_ERROR;
  std::string state, message;
  SQLINTEGER native = 0;
};

class ManagerDiagTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    useStableSystemIniPath();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(flushUnixOdbcReadCache(home()));
    setenv("ODBCINST", (home() + "/odbcinst.ini").c_str(), 1);
    std::ofstream(home() + "/odbcinst.ini") << "[DRDAWIRE23]\nDriver=" DRDAWIRE23_PATH "\n";
    // The module opens its catalogue under KW_INSTALLDIR, which is home().
    const std::string dir = home() + "/locale/en_US/LC_MESSAGES";
    ASSERT_EQ(system(("mkdir -p " + dir + " && cp " DRDAWIRE23_CATALOGUE " " + dir).c_str()), 0);
  }
  void TearDown() override {
    if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (dbc) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    if (peer) peer->finish();
    delete peer;
    ZuTestEnv::TearDown();
  }

  // The logon, then chains answered by the server, then the connection
  // through the manager and a statement on it.
  void start(int chains) {
    logonpeer::Server s;
    s.profile = kRowByRow;
    std::vector<Peer::Step> script = logonpeer::logon(s);
    for (int i = 0; i < chains; i++)
      script.push_back(Peer::respondTo({}, [this](const std::vector<drdapeer::ParsedDss>& r) { return server.answer(r); }));
    peer = new Peer(script);
    ASSERT_TRUE(peer->ok());
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    std::u16string in = wide("DRIVER={DRDAWIRE23};IP=127.0.0.1;PORT=" + logonpeer::port(*peer) +
                             ";DB=S1;UID=u;PWD=p");
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnectW(dbc, nullptr, wm(in), SQL_NTS, out, 1024, &outLength,
                                                SQL_DRIVER_NOPROMPT)))
        << record(SQL_HANDLE_DBC, dbc, 1).state << " " << record(SQL_HANDLE_DBC, dbc, 1).message;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }
  static Record record(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT n) {
    Record r;
    SQLWCHAR state[6] = {}, message[512] = {};
    SQLSMALLINT length = 0;
    r.rc = SQLGetDiagRecW(type, h, n, state, &r.native, message, 512, &length);
    r.state = text(state);
    r.message = text(message);
    return r;
  }
  // The same record by its fields.
  Record fields(SQLSMALLINT n, SQLLEN* row) {
    Record r;
    SQLWCHAR state[6] = {}, message[512] = {};
    SQLSMALLINT length = 0;
    r.rc = SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, n, SQL_DIAG_SQLSTATE, state, sizeof state, &length);
    if (SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, n, SQL_DIAG_NATIVE, &r.native, 0, nullptr) != SQL_SUCCESS ||
        SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, n, SQL_DIAG_MESSAGE_TEXT, message, sizeof message, &length) !=
            SQL_SUCCESS ||
        SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, n, SQL_DIAG_ROW_NUMBER, row, 0, nullptr) != SQL_SUCCESS)
      r.rc = SQL_ERROR;
    r.state = text(state);
    r.message = text(message);
    return r;
  }
  SQLINTEGER recordCount() {
    SQLINTEGER n = -1;
    SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &n, 0, nullptr);
    return n;
  }

  Server server;
  Peer* peer = nullptr;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
};

const int32_t kWarning = 20001;
const char* const kWarningState = "01003";

// The second of three sets draws a warning: the call warns, that set alone
// says so, and the warning is the statement's only record, by record and by
// field, with the server's SQLSTATE.
TEST_F(ManagerDiagTest, WarningOfOneSetIsTheStatementsRecord) {
  start(1);
  server.calls = {{sqlcard(0, "00000", "")}, {sqlcard(kWarning, kWarningState, drdapeer::ebcdic("NULLCOL"))}, {sqlcard(0, "00000", "")}};
  std::u16string sql = wide("INSERT INTO T VALUES (?)");
  ASSERT_EQ(SQLPrepareW(stmt, wm(sql), SQL_NTS), SQL_SUCCESS) << record(SQL_HANDLE_STMT, stmt, 1).message;
  SQLINTEGER values[3] = {1, 2, 3};
  SQLUSMALLINT statuses[3] = {9, 9, 9};
  SQLULEN processed = 77;
  ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, values, 0, nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS_WITH_INFO) << record(SQL_HANDLE_STMT, stmt, 1).message;
  EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses, statuses + 3),
            (std::vector<SQLUSMALLINT>{SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS_WITH_INFO, SQL_PARAM_SUCCESS}));
  EXPECT_EQ(processed, 3u);
  EXPECT_EQ(recordCount(), 1);
  const Record r = record(SQL_HANDLE_STMT, stmt, 1);
  ASSERT_EQ(r.rc, SQL_SUCCESS);
  EXPECT_EQ(r.state, kWarningState);
  EXPECT_EQ(r.native, kWarning);
  EXPECT_NE(r.message.find("20001"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("NULLCOL"), std::string::npos) << r.message;
  SQLLEN row = -9;
  const Record f = fields(1, &row);
  ASSERT_EQ(f.rc, SQL_SUCCESS);
  EXPECT_EQ(f.state, r.state);
  EXPECT_EQ(f.native, r.native);
  EXPECT_EQ(f.message, r.message);
  // The narrow entry point reads the same record.
  SQLCHAR state[6] = {}, message[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &length), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(state), kWarningState);
  EXPECT_EQ(native, kWarning);
  EXPECT_EQ(reinterpret_cast<char*>(message), r.message);
  EXPECT_EQ(record(SQL_HANDLE_STMT, stmt, 2).rc, SQL_NO_DATA);
}

// A single execution's warning: the same record.
TEST_F(ManagerDiagTest, WarningOfOneStatementIsItsRecord) {
  start(1);
  server.calls = {{sqlcard(kWarning, kWarningState, drdapeer::ebcdic("NULLCOL"))}};
  std::u16string sql = wide("INSERT INTO T VALUES (?)");
  SQLINTEGER value = 1;
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &value, 0, nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirectW(stmt, wm(sql), SQL_NTS), SQL_SUCCESS_WITH_INFO) << record(SQL_HANDLE_STMT, stmt, 1).message;
  EXPECT_EQ(recordCount(), 1);
  const Record r = record(SQL_HANDLE_STMT, stmt, 1);
  ASSERT_EQ(r.rc, SQL_SUCCESS);
  EXPECT_EQ(r.state, kWarningState);
  EXPECT_EQ(r.native, kWarning);
  EXPECT_NE(r.message.find("NULLCOL"), std::string::npos) << r.message;
  SQLLEN row = -9;
  const Record f = fields(1, &row);
  ASSERT_EQ(f.rc, SQL_SUCCESS);
  EXPECT_EQ(f.state, r.state);
  EXPECT_EQ(f.native, r.native);
  EXPECT_EQ(f.message, r.message);
  EXPECT_EQ(row, 1);  // the one set of parameters
  EXPECT_EQ(record(SQL_HANDLE_STMT, stmt, 2).rc, SQL_NO_DATA);
}

}  // namespace
