// SQL_ATTR_CONNECTION_DEAD through the manager against the peer's SQL
// mode: alive while the server is, dead once it has gone, seen without a
// call to the server first.
#include <chrono>
#include <thread>

#include "or8sqlmodetest.h"

namespace {

class ConnectionDeadTest : public SqlModeModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    serve({"create table t (id NUMBER(10))"}, "");
  }
  SQLUINTEGER dead() {
    SQLUINTEGER v = 99;
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &v, 0, nullptr), SQL_SUCCESS) << dbcDiag();
    return v;
  }
};

TEST_F(ConnectionDeadTest, GoneServerIsSeenAtOnce) {
  ASSERT_TRUE(connect());
  EXPECT_EQ(dead(), static_cast<SQLUINTEGER>(SQL_CD_FALSE));
  // Idle and alive: asking twice changes nothing.
  EXPECT_EQ(dead(), static_cast<SQLUINTEGER>(SQL_CD_FALSE));
  SQLHSTMT s = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"insert into t values (1)", SQL_NTS)));
  EXPECT_EQ(dead(), static_cast<SQLUINTEGER>(SQL_CD_FALSE));
  // The server goes: its end of the socket closes.
  peer.reset();
  SQLUINTEGER now = SQL_CD_FALSE;
  for (int i = 0; i < 100 && now == SQL_CD_FALSE; i++) {
    now = dead();
    if (now == SQL_CD_FALSE) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(now, static_cast<SQLUINTEGER>(SQL_CD_TRUE));
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  SQLDisconnect(dbc);
}

// A lost connection (08S01) leaves every handle of it valid: each later call
// answers an error of its own, never SQL_INVALID_HANDLE, until the
// application frees what it allocated.
TEST_F(ConnectionDeadTest, LostConnectionKeepsItsHandles) {
  ASSERT_TRUE(connect());
  SQLHSTMT open = nullptr, idle = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &open), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &idle), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(open, (SQLCHAR*)"insert into t values (1)", SQL_NTS)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(open, (SQLCHAR*)"select id from t", SQL_NTS)));
  peer.reset();
  SQLRETURN rc = SQLExecDirect(idle, (SQLCHAR*)"select id from t", SQL_NTS);
  EXPECT_EQ(rc, SQL_ERROR);
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLCHAR text[256] = {};
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, idle, 1, state, &native, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "08S01");
  for (SQLHSTMT s : {idle, open}) {
    SCOPED_TRACE(s == idle ? "the statement that failed" : "the statement with a cursor open");
    SQLINTEGER id = 0;
    SQLLEN n = 0;
    SQLSMALLINT columns = 0;
    const SQLRETURN calls[] = {
        SQLExecDirect(s, (SQLCHAR*)"select id from t", SQL_NTS),
        SQLFetch(s),
        SQLGetData(s, 1, SQL_C_SLONG, &id, 0, &n),
        SQLNumResultCols(s, &columns),
        SQLPrepare(s, (SQLCHAR*)"select id from t", SQL_NTS),
        SQLExecute(s),
        SQLFreeStmt(s, SQL_CLOSE),
        SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, &native, text, sizeof text, &length),
    };
    for (size_t i = 0; i < sizeof calls / sizeof calls[0]; i++) EXPECT_NE(calls[i], SQL_INVALID_HANDLE) << "call " << i;
  }
  SQLHSTMT fresh = nullptr;
  EXPECT_NE(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &fresh), SQL_INVALID_HANDLE);
  if (fresh) {
    EXPECT_NE(SQLExecDirect(fresh, (SQLCHAR*)"select id from t", SQL_NTS), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, fresh), SQL_SUCCESS);
  }
  EXPECT_NE(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, open), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, idle), SQL_SUCCESS);
  EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc)));
}

}  // namespace
