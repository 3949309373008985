// SQL_ATTR_CURRENT_CATALOG on a connection that has run statements: the
// change reads its whole reply and the connection goes on.
#include "tdsattr.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "sqlstatementtest.h"
#include "tdstransact.h"

using namespace tdsw;

namespace {

// Puts the connection into one of six states, switches its catalog to tempdb, then reads the
// attribute back and runs two selects to show that requests and replies are still in step. The
// state is prepared on the fixture's stmt, while the change goes through dbc, so both handles
// share one connection.
std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }

enum class Before { Nothing, Success, ResultRead, CursorOpen, Failure, ManualCommit };

class CatalogChangeTest : public SqlStatementTest, public ::testing::WithParamInterface<Before> {};

TEST_P(CatalogChangeTest, TheChangeGivesTheConnectionBack) {
  const Before before = GetParam();
  switch (before) {
    case Before::Nothing:
      break;
    case Before::Success:
      ASSERT_TRUE(SQL_SUCCEEDED(exec("create table c (a int)"))) << diag();
      break;
    case Before::ResultRead:
      ASSERT_TRUE(SQL_SUCCEEDED(exec("select 1"))) << diag();
      while (tdsw::SQLFetch(stmt) == SQL_SUCCESS) {
      }
      break;
    case Before::CursorOpen:
      ASSERT_TRUE(SQL_SUCCEEDED(exec("select 1"))) << diag();
      ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
      ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_NO_DATA);
      break;
    case Before::Failure:
      EXPECT_EQ(exec("select nothing from nowhere"), SQL_ERROR);
      break;
    case Before::ManualCommit:
      // Set before the create table, so that statement opens a transaction which is still pending
      // at the change. The integer value travels in the pointer argument.
      ASSERT_EQ(SQLSetConnectAttrWide(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                SQL_SUCCESS);
      ASSERT_TRUE(SQL_SUCCEEDED(exec("create table c (a int)"))) << diag();
      break;
  }
  // CursorOpen skips this close: its rows are read to SQL_NO_DATA, but the cursor stays open
  // across the change.
  if (before != Before::CursorOpen) tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  std::u16string name = w("tempdb");
  SQLRETURN rc = SQLSetConnectAttrWide(dbc, SQL_ATTR_CURRENT_CATALOG, &name[0], SQL_NTS);
  ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diagOf(SQL_HANDLE_DBC, dbc);
  SQLWCHAR current[64] = {};
  SQLINTEGER length = 0;
  // The buffer size is given in bytes, not characters, hence sizeof.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetConnectAttrWide(dbc, SQL_ATTR_CURRENT_CATALOG, current, sizeof current, &length)));
  EXPECT_EQ(narrow(reinterpret_cast<const uint16_t*>(current)), "tempdb");
  // For CursorOpen this is the first close; without it the next exec would meet an open cursor.
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  // The next statements run, on this handle and on a new one.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(SQL_SUCCEEDED(exec("select 42"))) << diag();
    ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
    SQLINTEGER v = 0;
    SQLLEN ind = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLGetData(stmt, 1, SQL_C_SLONG, &v, 4, &ind)));
    EXPECT_EQ(v, 42);
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  }
  // Ends the transaction that manual commit left open across the change.
  if (before == Before::ManualCommit) EXPECT_EQ(tdsw::SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(States, CatalogChangeTest,
                         ::testing::Values(Before::Nothing, Before::Success, Before::ResultRead, Before::CursorOpen,
                                           Before::Failure, Before::ManualCommit));

}  // namespace
