// A session change the application makes, through the manager against the
// peer's SQL mode: the statement succeeds, the session zone the driver asks
// for again afterwards is read, and the connection goes on.
#include <string>

#include "or8sqlmodetest.h"

namespace {

class AlterSessionTest : public SqlModeModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    serve({"create table t (id NUMBER(10))", "insert into t values (7)"}, "", true);
  }
};

TEST_F(AlterSessionTest, CurrentSchemaThenTheNextStatement) {
  for (const char* keys : {";WireProtocolMode=1", ";WireProtocolMode=2", ";WireProtocolMode=1;WireProtocolOptimizations=31"}) {
    SCOPED_TRACE(keys);
    ASSERT_TRUE(connect(keys));
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
    const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)"ALTER SESSION SET CURRENT_SCHEMA=APPUSER", SQL_NTS);
    SQLCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, &native, text, sizeof text, &length);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << state << " " << text;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"select id from t", SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s)));
    SQLINTEGER id = 0;
    SQLLEN n = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_SLONG, &id, 0, &n)));
    EXPECT_EQ(id, 7);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc))) << dbcDiag();
  }
}

}  // namespace
