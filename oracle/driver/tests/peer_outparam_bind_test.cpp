// Output and input/output parameters as the application binds them,
// through the manager: taken for what they are, not refused (HY105) and
// not turned into input.
#include "or8sqlmodetest.h"

namespace {

// Binds one integer parameter in each of the three directions and reads every direction back from
// the implementation parameter descriptor, so a direction that is refused or stored as input shows
// up. No SQL text is prepared or executed: only the binding is tested.
class OutParamBindTest : public SqlModeModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    serve({"create table t (id NUMBER(10))"}, "");
  }
};

TEST_F(OutParamBindTest, DirectionsAreKept) {
  ASSERT_TRUE(connect());
  SQLHSTMT s = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
  SQLINTEGER values[3] = {};
  SQLLEN lengths[3] = {};
  const SQLSMALLINT directions[3] = {SQL_PARAM_INPUT, SQL_PARAM_OUTPUT, SQL_PARAM_INPUT_OUTPUT};
  // Parameter numbers start at 1 but the arrays at 0, so directions[1], the output one, becomes
  // parameter 2.
  for (SQLUSMALLINT i = 0; i < 3; i++)
    EXPECT_EQ(SQLBindParameter(s, static_cast<SQLUSMALLINT>(i + 1), directions[i], SQL_C_SLONG, SQL_INTEGER, 10, 0,
                               &values[i], 0, &lengths[i]),
              SQL_SUCCESS)
        << "parameter " << i + 1;
  // This descriptor belongs to the statement and goes with it, so the test frees no descriptor
  // handle.
  SQLHDESC ipd = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(s, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr), SQL_SUCCESS);
  for (SQLSMALLINT i = 0; i < 3; i++) {
    SQLSMALLINT direction = 0;
    ASSERT_EQ(SQLGetDescField(ipd, static_cast<SQLSMALLINT>(i + 1), SQL_DESC_PARAMETER_TYPE, &direction, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(direction, directions[i]) << "parameter " << i + 1;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc))) << dbcDiag();
}

}  // namespace
