// SQLTables through unixODBC: the 8-bit call reaches the driver's UTF-16
// entry, the result is described with the standard columns, and isql's
// "help" lists the scripted tables.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "basecatalog.h"
#include "managertest.h"

namespace {

// Checks table listings by scripting rows for the test driver and reading the outcome as an
// application would. One test writes the rows into the control block that connect() returns, calls
// SQLTables in this process and inspects both the arguments the driver recorded and the described
// columns. The other runs isql as a separate process, hands it rows through the environment and
// searches its printed output. The fixture frees the statement and clears the script before the
// base class tears down.
class ManagerCatalogTest : public ManagerTest {
 protected:
  void TearDown() override {
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    // The control block is null when connect() failed or the test never called it, as in the isql
    // test.
    if (control_) {
      memset(control_->calls, 0, sizeof control_->calls);
      memset(&control_->catalog, 0, sizeof control_->catalog);
      memset(&control_->connect, 0, sizeof control_->connect);
    }
    ManagerTest::TearDown();
  }
  std::string statementDiagnostic() { return firstStatementDiagnostic(stmt_); }
  TestDriverControl* control_ = nullptr;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

TEST_F(ManagerCatalogTest, TablesThroughTheManager) {
  control_ = connect();
  ASSERT_NE(control_, nullptr);
  TestDriverCatalog& k = control_->catalog;
  memset(&k, 0, sizeof k);
  snprintf(k.rows[0].columns[2], sizeof k.rows[0].columns[2], "T2");
  snprintf(k.rows[0].columns[3], sizeof k.rows[0].columns[3], "TABLE");
  snprintf(k.rows[1].columns[2], sizeof k.rows[1].columns[2], "X1");
  snprintf(k.rows[1].columns[3], sizeof k.rows[1].columns[3], "TABLE");
  // 0x13 has bits 0, 1 and 4 set, the indexes of the columns left unfilled above; the clear bits 2
  // and 3 are the table name and type just written.
  k.rows[0].nulls = k.rows[1].nulls = 0x13;
  k.rowCount = 2;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  ASSERT_EQ(SQLTables(stmt_, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(const_cast<char*>("T%")), SQL_NTS,
                      reinterpret_cast<SQLCHAR*>(const_cast<char*>("TABLE")), SQL_NTS),
            SQL_SUCCESS)
      << statementDiagnostic();
  EXPECT_EQ(k.executeCount, 1);
  EXPECT_STREQ(k.tablePattern, "T%");
  EXPECT_STREQ(k.tableTypes, "TABLE");
  SQLSMALLINT count = 0;
  ASSERT_EQ(SQLNumResultCols(stmt_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, NUM_FIELDS_TABLES);
  SQLCHAR name[32] = {};
  SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  ASSERT_EQ(SQLDescribeCol(stmt_, 5, name, sizeof name, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "REMARKS");
  EXPECT_EQ(size, 254u);
}

TEST_F(ManagerCatalogTest, IsqlHelpListsTheTables) {
  // The listing fetches the rows: it needs the module's SQLFetch and SQLGetData.
  void* module = dlopen(WD_TESTDRV_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr);
  // Both lookups only test for presence, and the handle is closed before isql starts.
  const bool canFetch = dlsym(module, "SQLFetch") && dlsym(module, "SQLGetData");
  dlclose(module);
  if (!canFetch) GTEST_SKIP() << "the test driver exports no SQLFetch/SQLGetData";
  std::string input = home() + "/help.sql", output = home() + "/isql.out";
  {
    // The inner scope closes the stream, which flushes the command to disk before isql reads it as
    // input.
    std::ofstream out(input);
    out << "help\n";
  }
  // Semicolons part the rows and commas the cells. The names are picked so that sorting by name
  // alone would put AARDVARK first and fail the order check below.
  const int status = runIsql({"-b", "-v", "wdtest"}, {TD_ENV_CATALOG_ROWS "=CAT,SCH,ZEBRA,TABLE;CAT,SCH,AARDVARK,VIEW"},
                             output.c_str(), "/usr/bin/isql", input.c_str());
  std::ifstream in(output);
  std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An exit code can be read from the status only when the process ended normally, so that is
  // asserted first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
  const size_t zebra = printed.find("ZEBRA"), aardvark = printed.find("AARDVARK");
  EXPECT_NE(zebra, std::string::npos) << printed;
  EXPECT_NE(aardvark, std::string::npos) << printed;
  // In the ODBC order: TABLE before VIEW.
  EXPECT_LT(zebra, aardvark) << printed;
}

}  // namespace
