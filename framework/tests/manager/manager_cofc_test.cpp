// A positioned UPDATE through unixODBC: the application updates the row a
// second statement of the test driver stands on, and the driver sees a
// condition over the cursor's keys with their values bound.
#include <cstring>
#include <string>

#include "managertest.h"

namespace {

// Drives a positioned update over two statements on one connection. SetUp scripts a two-row result
// with two key columns, then the test names the cursor on the first statement, fetches to the
// second row and runs UPDATE ... WHERE CURRENT OF on the other. The control block records the SQL
// text and the bound values that reach the driver, and these are checked. The script is shared by
// both statements, so the test changes it between the SELECT and the UPDATE.
class ManagerCofCTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    control_ = connect();
    ASSERT_NE(control_, nullptr);
    memset(&control_->statement, 0, sizeof control_->statement);
    memset(&control_->rows, 0, sizeof control_->rows);
    TestDriverConnect& k = control_->connect;
    // The entries start at 0 whatever an earlier test left. The quote character and the escape set
    // here both show up in the statement text the test expects.
    k.infoCount = 0;
    k.info[k.infoCount++] = TestDriverInfo{SQL_IDENTIFIER_QUOTE_CHAR, BASE_INFO_TEXT, 0, "\""};
    k.info[k.infoCount++] = TestDriverInfo{SQL_SEARCH_PATTERN_ESCAPE, BASE_INFO_TEXT, 0, "\\"};
    // Two rows of ID (a key compared with =) and NAME (a key only LIKE
    // compares), "a%b" and the row number.
    TestDriverResult& r = control_->statement.result;
    r.describe = 1;
    r.count = 2;
    TestDriverColumn& id = r.columns[0];
    snprintf(id.name, sizeof id.name, "ID");
    id.type = SQL_INTEGER;
    id.length = 10;
    id.precision = 10;
    id.searchable = SQL_SEARCHABLE;
    id.driverFlag = 1;
    TestDriverColumn& name = r.columns[1];
    snprintf(name.name, sizeof name.name, "N");
    // The label N and the base name NAME differ on purpose: the expected condition names the
    // column by its base name.
    snprintf(name.baseName, sizeof name.baseName, "NAME");
    name.type = SQL_VARCHAR;
    name.length = 20;
    name.precision = 20;
    name.searchable = SQL_PRED_CHAR;
    name.driverFlag = 1;
    TestDriverRows& rows = control_->rows;
    rows.enabled = 1;
    rows.rowCount = 2;
    rows.columns[0].kind = TD_VALUE_INTEGER;
    rows.columns[1].kind = TD_VALUE_TEXT;
    // The doubled % is printf's escape, so the stored text is "a%b". With the row number appended,
    // row 2 reads "a%b2".
    snprintf(rows.columns[1].text, sizeof rows.columns[1].text, "a%%b");
    rows.columns[1].numbered = 1;
    control_->statement.executeColumns = 2;
    control_->statement.rowCount = 2;
    // The module makes statements that run the script while rows are on.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &cursor_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &update_), SQL_SUCCESS);
  }
  // Runs even when an assertion in SetUp failed, so each handle and the control block may still be
  // null. The update statement is freed before the cursor it refers to.
  void TearDown() override {
    if (update_) SQLFreeHandle(SQL_HANDLE_STMT, update_);
    if (cursor_) SQLFreeHandle(SQL_HANDLE_STMT, cursor_);
    if (control_) {
      memset(control_->calls, 0, sizeof control_->calls);
      memset(&control_->statement, 0, sizeof control_->statement);
      memset(&control_->rows, 0, sizeof control_->rows);
      control_->connect.infoCount = 0;
    }
    ManagerTest::TearDown();
  }
  static std::string state(SQLHSTMT s) { return firstStatementDiagnostic(s); }
  static SQLCHAR* text(const char* t) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(t)); }

  TestDriverControl* control_ = nullptr;
  SQLHSTMT cursor_ = SQL_NULL_HSTMT;
  SQLHSTMT update_ = SQL_NULL_HSTMT;
};

TEST_F(ManagerCofCTest, UpdateWhereCurrentOfBindsTheCursorsKeys) {
  ASSERT_EQ(SQLSetCursorName(cursor_, text("C1"), SQL_NTS), SQL_SUCCESS) << state(cursor_);
  ASSERT_EQ(SQLExecDirect(cursor_, text("SELECT ID, N FROM T FOR UPDATE"), SQL_NTS), SQL_SUCCESS) << state(cursor_);
  ASSERT_EQ(SQLFetch(cursor_), SQL_SUCCESS) << state(cursor_);
  // The second fetch puts the cursor on row 2, which is where the expected key values 2 and "a%b2"
  // come from.
  ASSERT_EQ(SQLFetch(cursor_), SQL_SUCCESS) << state(cursor_);
  ASSERT_EQ(SQLPrepare(update_, text("UPDATE T SET N = ? WHERE CURRENT OF C1"), SQL_NTS), SQL_SUCCESS)
      << state(update_);
  char value[8] = "new";
  SQLLEN length = 3;
  // SQLBindParameter stores the addresses of value and length, and they are read at SQLExecute, so
  // both must stay alive and filled until then.
  ASSERT_EQ(SQLBindParameter(update_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, value, sizeof value, &length),
            SQL_SUCCESS)
      << state(update_);
  TestDriverStatement& s = control_->statement;
  // The update changes one row and opens no result.
  s.executeColumns = 0;
  s.rowCount = 1;
  // Taken before the execute, so that the binds checked below are those the update itself adds.
  const int32_t bindsBefore = s.bindCount;
  ASSERT_EQ(SQLExecute(update_), SQL_SUCCESS) << state(update_);
  // These two bounds keep the index compileCount - 1 between 0 and 7.
  ASSERT_GT(s.compileCount, 0);
  ASSERT_LE(s.compileCount, 8);
  EXPECT_STREQ(s.compiled[s.compileCount - 1],
               "UPDATE T SET N = ? WHERE (\"ID\" =     ?) AND (\"NAME\" LIKE  ? ESCAPE '\\')");
  ASSERT_EQ(s.bindCount - bindsBefore, 3);
  const TestDriverStatement::Bind* b = s.binds + bindsBefore;
  // The application's own marker stays parameter 1, and the key values follow as 2 and 3 in the
  // order of the condition.
  EXPECT_EQ(b[0].param, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b[0].bytes), 3), "new");
  EXPECT_EQ(b[1].param, 2);
  int32_t id = 0;
  // The bind is recorded as raw bytes, so the integer is copied out instead of being read through
  // a cast pointer.
  memcpy(&id, b[1].bytes, sizeof id);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(b[2].param, 3);
  // The % in the key must match literally under LIKE, so an escape goes before it: the four
  // characters a%b2 become the five of a\%b2.
  ASSERT_EQ(b[2].length, 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b[2].bytes), 5), "a\\%b2");
  SQLLEN rows = 0;
  EXPECT_EQ(SQLRowCount(update_, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 1);
}

}  // namespace
