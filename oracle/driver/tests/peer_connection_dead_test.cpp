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

}  // namespace
