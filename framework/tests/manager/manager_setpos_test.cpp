// Positioned operations through unixODBC: SQLSetPos and SQLBulkOperations
// on a keyset cursor whose changes the framework generates as SQL.
#include <cstring>
#include <string>

#include "managertest.h"

// Changes rows of a keyset cursor through SQLSetPos and SQLBulkOperations, then compares the SQL
// text and parameter addresses that the driver module recorded. open() scripts the module,
// connects, executes and fetches one rowset into the member arrays, and the operations then take
// their values from those same arrays. The arrays and the statement are therefore shared state
// that must stay in place until the teardown has freed the handle.
class ManagerSetPosTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    // Set before open() loads the module, which reads the variable when the manager allocates its
    // environment.
    setenv(TD_ENV_ROWS, "3", 1);
  }
  void TearDown() override {
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    // The environment belongs to the whole process, so a later test would otherwise inherit the
    // three rows.
    unsetenv(TD_ENV_ROWS);
    if (control_) {
      memset(&control_->rows, 0, sizeof control_->rows);
      memset(&control_->statement, 0, sizeof control_->statement);
      memset(&control_->setPos, 0, sizeof control_->setPos);
      control_->connect = TestDriverConnect{};
    }
    ManagerTest::TearDown();
  }
  // A keyset cursor that only the framework can change, with a blank
  // identifier quote, over the three scripted rows, cursor C1, the rowset
  // of three fetched into ids and names.
  void open() {
    // The control block is needed before there is a connection, so that the answers below are
    // already in place when connect() runs.
    control_ = preload();
    ASSERT_NE(control_, nullptr);
    TestDriverConnect& c = control_->connect;
    c.info[0] = TestDriverInfo{SQL_KEYSET_CURSOR_ATTRIBUTES1, BASE_INFO_U32, SQL_CA1_NEXT | SQL_CA1_ABSOLUTE, {}};
    // In ODBC a blank quote character means that identifiers are not quoted, which is why the
    // expected statements show emp, ID and NAME bare.
    c.info[1] = TestDriverInfo{SQL_IDENTIFIER_QUOTE_CHAR, BASE_INFO_TEXT, 0, " "};
    c.info[2] = TestDriverInfo{SQL_SCROLL_OPTIONS, BASE_INFO_U32, SQL_SO_FORWARD_ONLY | SQL_SO_KEYSET_DRIVEN, {}};
    c.info[3] = TestDriverInfo{SQL_SCROLL_CONCURRENCY, BASE_INFO_U32, SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES, {}};
    // Has to match the number of info entries filled above.
    c.infoCount = 4;
    c.capabilities = capNativePosUpdate | capNativePosDelete;
    ASSERT_NE(connect(), nullptr);
    control_->statement.columnsUpdatable = SQL_ATTR_WRITE;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0),
              SQL_SUCCESS)
        << diagnostic();
    ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0),
              SQL_SUCCESS)
        << diagnostic();
    // Named by the application so that the text after WHERE CURRENT OF is known in advance.
    ASSERT_EQ(SQLSetCursorName(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>("C1")), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT ID, NAME FROM emp")),
                            SQL_NTS),
              SQL_SUCCESS)
        << diagnostic();
    // The integer itself travels in the pointer argument; it must not exceed the length of the
    // member arrays, which is 3.
    ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, statuses_, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, ids_, 0, idLengths_), SQL_SUCCESS);
    // Binding is by column, so the buffer length is also the step between rows: with 21 bytes per
    // name, row 3 starts 42 bytes into names_.
    ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_CHAR, names_, sizeof names_[0], nameLengths_), SQL_SUCCESS);
    ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << diagnostic();
  }
  std::string diagnostic() {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLCHAR text[256] = {};
    // Without a record the result is empty, so the call can be streamed into any assertion.
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt_, 1, state, &native, text, sizeof text, &length)))
      return "";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
  }
  TestDriverControl* control_ = nullptr;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  SQLINTEGER ids_[3] = {};
  SQLLEN idLengths_[3] = {};
  char names_[3][21] = {};
  SQLLEN nameLengths_[3] = {};
  SQLUSMALLINT statuses_[3] = {};
};

TEST_F(ManagerSetPosTest, UpdateDeleteAndAddRunTheGeneratedStatements) {
  open();
  ASSERT_NE(control_, nullptr);
  // Row 2 of the rowset is index 1 of the bound arrays; the update picks up its new value from
  // there.
  ids_[1] = 20;
  ASSERT_EQ(SQLSetPos(stmt_, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostic();
  EXPECT_EQ(statuses_[1], SQL_ROW_UPDATED);
  ASSERT_EQ(SQLSetPos(stmt_, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostic();
  EXPECT_EQ(statuses_[2], SQL_ROW_DELETED);
  ASSERT_EQ(SQLBulkOperations(stmt_, SQL_ADD), SQL_SUCCESS) << diagnostic();
  const TestDriverSetPos& p = control_->setPos;
  // One UPDATE, one DELETE and three INSERTs, since SQL_ADD inserts each row of the rowset.
  ASSERT_EQ(p.generatedCount, 5);
  EXPECT_STREQ(p.generated[0].text, "UPDATE emp SET ID=?,NAME=? WHERE CURRENT OF C1");
  // The parameter refers to the application's own buffer for row 2, not to a copy of the value.
  EXPECT_EQ(p.generated[0].params[0].data, reinterpret_cast<uintptr_t>(&ids_[1]));
  EXPECT_STREQ(p.generated[1].text, "DELETE FROM emp WHERE CURRENT OF C1");
  for (int i = 2; i < 5; i++) {
    EXPECT_STREQ(p.generated[i].text, "INSERT INTO emp(ID,NAME)values(?,?)") << i;
    // Statements 2, 3 and 4 belong to rows 0, 1 and 2, hence i - 2. Parameter 1 is NAME, the
    // second column of the insert.
    EXPECT_EQ(p.generated[i].params[1].data, reinterpret_cast<uintptr_t>(names_[i - 2])) << i;
    // The add overwrites the updated and deleted marks that rows 2 and 3 carried before.
    EXPECT_EQ(statuses_[i - 2], SQL_ROW_ADDED) << i;
  }
  // Refused by the framework whatever the manager lets through.
  EXPECT_EQ(SQLBulkOperations(stmt_, SQL_UPDATE_BY_BOOKMARK), SQL_ERROR);
}
