// A static cursor through unixODBC on a driver that has none of its own:
// the framework caches the result at execute and scrolls over the cache.
#include <dlfcn.h>

#include <fstream>
#include <iterator>

#include "managertest.h"

class ManagerStaticTest : public ManagerTest {
 protected:
  void TearDown() override {
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    unsetenv(TD_ENV_ROWS);
    // The module outlives the test: whoever loads it next starts unscripted.
    if (control_) {
      control_->rows = TestDriverRows{};
      control_->statement = TestDriverStatement{};
      control_->connect = TestDriverConnect{};
    }
    ManagerTest::TearDown();
  }
  // Three scripted rows under a static cursor the framework emulates.
  void openStatic() {
  // Read by the module when the manager allocates its environment.
  setenv(TD_ENV_ROWS, "3", 1);
  control_ = preload();
  ASSERT_NE(control_, nullptr);
  // Connections of the module emulate static cursors.
  control_->connect.capabilities = capStaticCursorEmulation;
  ASSERT_NE(connect(), nullptr);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT ID, NAME FROM T")), SQL_NTS),
            SQL_SUCCESS);
  }
  // ID and NAME of the current row.
  std::string row() {
    SQLINTEGER id = 0;
    char name[32] = {};
    SQLLEN length = 0;
    EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_SLONG, &id, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(SQLGetData(stmt_, 2, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS);
    return std::to_string(id) + ":" + name;
  }

  TestDriverControl* control_ = nullptr;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

TEST_F(ManagerStaticTest, FetchScrollOverTheCache) {
  openStatic();
  if (HasFatalFailure()) return;
  // Of the execution, before the next call clears it.
  SQLLEN counted = -1;
  ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt_, 0, SQL_DIAG_CURSOR_ROW_COUNT, &counted, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(counted, 3);
  SQLULEN type = 0;
  ASSERT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(type, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
  // Rows the driver has later are not the cursor's.
  control_->rows.rowCount = 5;
  struct Step {
    SQLSMALLINT orientation;
    SQLLEN offset;
    SQLRETURN rc;
    const char* row;  // ID:NAME
  };
  const Step steps[] = {
      {SQL_FETCH_LAST, 0, SQL_SUCCESS, "3:name3"},     {SQL_FETCH_ABSOLUTE, 4, SQL_NO_DATA, ""},
      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, "3:name3"},    {SQL_FETCH_FIRST, 0, SQL_SUCCESS, "1:name1"},
      {SQL_FETCH_RELATIVE, 1, SQL_SUCCESS, "2:name2"}, {SQL_FETCH_ABSOLUTE, -3, SQL_SUCCESS, "1:name1"},
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, "2:name2"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.orientation) + " " + std::to_string(s.offset));
    ASSERT_EQ(SQLFetchScroll(stmt_, s.orientation, s.offset), s.rc);
    if (s.rc == SQL_SUCCESS) {
      EXPECT_EQ(row(), s.row);
    }
  }
  EXPECT_EQ(control_->rows.fetchCallsAfterExecute, 0u);
  EXPECT_EQ(control_->rows.randomCalls, 0u);
}

// The result saved as XML through the manager: the rows in the document,
// the cursor where it was; the writer's functions stay inside the module.
TEST_F(ManagerStaticTest, SavesTheResultAsXmlAndKeepsTheCursor) {
  openStatic();
  if (HasFatalFailure()) return;
  for (const char* name : {"XPstCreate", "XPstGetErrorMessage", "XPstTmpDataSetNextData", "GetColumnInfo"})
    EXPECT_EQ(dlsym(preloaded_, name), nullptr) << name;
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  const std::string path = home() + "/saved.xml";
  std::u16string name = u16(path.c_str());
  ASSERT_EQ(SQLSetStmtAttrW(stmt_, 1053, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(name.c_str())),
                            SQL_NTS),
            SQL_SUCCESS);
  EXPECT_EQ(row(), "2:name2");
  std::ifstream in(path);
  std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(doc.find("<ID>3</ID>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<NAME>name1</NAME>"), std::string::npos);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  EXPECT_EQ(row(), "3:name3");
}
