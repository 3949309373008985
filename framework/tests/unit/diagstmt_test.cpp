// The framework's diagnostic readers on statement and descriptor handles,
// with the ODBC 2 SQLSTATEs of the application's environment.
#include "stmtfixture.h"

namespace {

class DiagStmtTest : public StmtTest {
 protected:
  void SetUp() override {
    StmtTest::SetUp();
    useDriverCatalogue();
  }
};

std::string stateOf(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record) {
  SQLWCHAR state[6] = {};
  if (baseSQLGetDiagRecW(type, handle, record, state, nullptr, nullptr, 0, nullptr) != SQL_SUCCESS) return "<none>";
  return narrow(state);
}

TEST_F(DiagStmtTest, StatementAndDescriptorRecordsReadThroughTheFramework) {
  TestConnection* c = newConnection(BASE_THREAD_PER_CONNECTION);
  TestStatement* s = newStatement(c);
  testDriverControl.statement.errors = 1;
  s->scriptedCall(SQL_API_SQLGETSTMTOPTION);
  EXPECT_EQ(s->implicitARD->SQLFreeDesc(), SQL_ERROR);
  // Both records are posted once, before the loop, and reading does not use them up. Only the
  // environment's flag changes between rounds, so one descriptor record must read HY017 and then
  // S1017: the state is chosen at the read, not at the post.
  for (int odbc2 : {0, 1}) {
    SCOPED_TRACE(odbc2);
    c->env->odbc2Behaviour = odbc2;
    EXPECT_EQ(stateOf(SQL_HANDLE_STMT, s, 1), odbc2 ? "S1000" : "HY000");
    EXPECT_EQ(stateOf(SQL_HANDLE_DESC, s->implicitARD, 1), odbc2 ? "S1017" : "HY017");
    SQLWCHAR state[6] = {};
    EXPECT_EQ(baseSQLGetDiagFieldW(SQL_HANDLE_DESC, s->implicitARD, 1, SQL_DIAG_SQLSTATE, state, sizeof state, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(narrow(state), odbc2 ? "S1017" : "HY017");
  }
}

}  // namespace
