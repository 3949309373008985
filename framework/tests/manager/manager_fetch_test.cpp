// Fetching through unixODBC: ODBC 3 and ODBC 2 applications over the test
// driver's scripted rows, and isql printing them.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "managertest.h"

// Runs queries through unixODBC against a driver that serves as many rows as TD_ENV_ROWS says,
// here three. SetUp sets that variable before query() allocates the environment, connects and
// executes. The tests then read the rows one at a time, as rowsets, or with the ODBC 2 calls, and
// check both the values and how the end of the data is reported. The isql test leaves query()
// aside: it starts a separate process and looks at the text it printed.
class ManagerFetchTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    // Read by the module when the manager allocates its environment.
    setenv(TD_ENV_ROWS, "3", 1);
  }
  // The control block lives in the loaded driver module, so rows and statement data left there
  // would be seen by whatever uses the module next in this process.
  void TearDown() override {
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    // The variable belongs to the whole process; left set, it would script rows for later tests
    // too.
    unsetenv(TD_ENV_ROWS);
    if (module_) {
      auto control = reinterpret_cast<TestDriverControlFn>(dlsym(module_, "wdtestdrvControl"));
      if (control) {
        memset(&control()->rows, 0, sizeof control()->rows);
        memset(&control()->statement, 0, sizeof control()->statement);
      }
    }
    ManagerTest::TearDown();
  }
  // Connected as an application of odbcVersion, a query executed.
  void query(SQLINTEGER odbcVersion) {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    // The version travels as an integer inside the pointer argument. ODBC wants it set before a
    // connection handle is allocated from the environment.
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(odbcVersion)),
                            0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    ASSERT_EQ(SQLConnect(dbc_, reinterpret_cast<SQLCHAR*>(const_cast<char*>("wdtest")), SQL_NTS, nullptr, 0, nullptr,
                         0),
              SQL_SUCCESS);
    // RTLD_NOLOAD gives a handle just when the module is already in the process. The lookup must
    // therefore follow SQLConnect, and a null result means the manager did not load the driver
    // from this path.
    module_ = dlopen(WD_TESTDRV_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module_, nullptr);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT ID, NAME FROM T")), SQL_NTS),
              SQL_SUCCESS);
  }
  // A failed read is reported as a test failure, and the zeroed buffer keeps the returned string
  // terminated.
  std::string text(SQLUSMALLINT column) {
    char b[32] = {};
    SQLLEN length = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt_, column, SQL_C_CHAR, b, sizeof b, &length)));
    return b;
  }
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

TEST_F(ManagerFetchTest, Odbc3FetchAndGetData) {
  query(SQL_OV_ODBC3);
  std::vector<std::string> read;
  SQLRETURN rc;
  while ((rc = SQLFetch(stmt_)) == SQL_SUCCESS) read.push_back(text(1) + ":" + text(2));
  // The loop stops at the first code other than SQL_SUCCESS, so this check tells a normal end from
  // an error.
  EXPECT_EQ(rc, SQL_NO_DATA);
  EXPECT_EQ(read, (std::vector<std::string>{"1:name1", "2:name2", "3:name3"}));
}

TEST_F(ManagerFetchTest, Odbc3RowsetThroughFetchScroll) {
  query(SQL_OV_ODBC3);
  int32_t ids[2] = {};
  // 9 is no row status ODBC defines, so an entry the driver leaves unwritten cannot pass for
  // SQL_ROW_NOROW.
  SQLUSMALLINT statuses[2] = {9, 9};
  SQLULEN fetched = 0;
  // With three rows and a rowset of two, the first fetch gives 1 and 2, the second gives 3 alone,
  // and the third finds nothing.
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, statuses, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, ids, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 2);
  ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(ids[0], 3);
  // The second rowset is one row short: its unused slot is marked in the status array, while the
  // call itself still returns SQL_SUCCESS.
  EXPECT_EQ(statuses[1], SQL_ROW_NOROW);
  EXPECT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0), SQL_NO_DATA);
}

TEST_F(ManagerFetchTest, Odbc2ExtendedFetch) {
  query(SQL_OV_ODBC2);
  int32_t ids[3] = {};
  SQLUSMALLINT statuses[3] = {9, 9, 9};
  SQLULEN rows = 0;
  ASSERT_EQ(SQLSetStmtOption(stmt_, SQL_ROWSET_SIZE, 3), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, ids, 0, nullptr), SQL_SUCCESS);
  // The row count and the statuses are arguments of this call, where SQLFetchScroll above takes
  // them from statement attributes.
  ASSERT_EQ(SQLExtendedFetch(stmt_, SQL_FETCH_NEXT, 0, &rows, statuses), SQL_SUCCESS);
  EXPECT_EQ(rows, 3u);
  EXPECT_EQ(ids[2], 3);
  EXPECT_EQ(statuses[2], SQL_ROW_SUCCESS);
  EXPECT_EQ(SQLExtendedFetch(stmt_, SQL_FETCH_NEXT, 0, &rows, statuses), SQL_NO_DATA);
}

TEST_F(ManagerFetchTest, Odbc2FetchAfterTheEnd) {
  query(SQL_OV_ODBC2);
  int n = 0;
  while (SQLFetch(stmt_) == SQL_SUCCESS) n++;
  EXPECT_EQ(n, 3);
  // The loop has already met the end once. Fetching again must repeat SQL_NO_DATA rather than turn
  // into an error.
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
}

TEST_F(ManagerFetchTest, IsqlPrintsTheRows) {
  std::string input = home() + "/select.sql";
  std::string output = home() + "/isql.out";
  {
    // The stream lives in its own block so that it is flushed and closed before isql reads the
    // file.
    std::ofstream out(input);
    out << "SELECT ID, NAME FROM T\n";
  }
  const int status =
      runIsql({"-b", "-v", "wdtest"}, {TD_ENV_ROWS "=3"}, output.c_str(), "/usr/bin/isql", input.c_str());
  std::ifstream in(output);
  std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // WEXITSTATUS means something just for a process that exited normally, so that is asserted
  // first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
  for (const char* row : {"name1", "name2", "name3"}) EXPECT_NE(printed.find(row), std::string::npos) << printed;
  EXPECT_NE(printed.find("3 rows fetched"), std::string::npos) << printed;
}
