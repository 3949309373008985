// SQLPrimaryKeys and SQLForeignKeys through unixODBC: the 8-bit calls
// reach the driver's UTF-16 entries and the rows come back in key order
// with the rules as an ODBC 3 application reads them.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "basecatalog.h"
#include "managertest.h"

namespace {

// Scripts key rows in the test driver's control block, then asks for them with the 8-bit catalog
// calls. The rows are added in the wrong order on purpose, so the expected order has to come from
// the code under test. The same block also records the kind of call and the names that reached the
// driver, which the tests compare with what they passed. connect() must come first because it
// supplies the block, and the rows must be added before the catalog call.
class ManagerKeysTest : public ManagerTest {
 protected:
  void TearDown() override {
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    // control_ stays null when a test stops before connect() has returned the block. The recorded
    // calls and the scripted keys are both wiped so that nothing carries over.
    if (control_) {
      memset(control_->calls, 0, sizeof control_->calls);
      memset(&control_->keys, 0, sizeof control_->keys);
    }
    ManagerTest::TearDown();
  }
  // Values are given in the order of the result columns, all as text; nullptr makes a NULL column.
  void addRow(std::initializer_list<const char*> columns) { testDriverAddKeyRow(control_->keys, columns); }
  // Column column of every remaining row as text ("<null>" for NULL).
  std::vector<std::string> fetchColumn(SQLUSMALLINT column) {
    std::vector<std::string> out;
    // Reads from the current position, so rows a test has already fetched are not in the result.
    while (SQLFetch(stmt_) == SQL_SUCCESS) {
      char text[64] = {};
      SQLLEN length = 0;
      // A failed read still adds an entry, which keeps the list as long as the number of rows
      // fetched.
      if (!SQL_SUCCEEDED(SQLGetData(stmt_, column, SQL_C_CHAR, text, sizeof text, &length))) {
        out.push_back("<failed>");
        continue;
      }
      out.push_back(length == SQL_NULL_DATA ? "<null>" : text);
    }
    return out;
  }
  std::string statementDiagnostic() { return firstStatementDiagnostic(stmt_); }
  // The ODBC prototypes take input text as non-const SQLCHAR*, hence the cast.
  static SQLCHAR* text(const char* t) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(t)); }
  TestDriverControl* control_ = nullptr;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

TEST_F(ManagerKeysTest, PrimaryKeysInKeyOrder) {
  control_ = connect();
  ASSERT_NE(control_, nullptr);
  // Clears the scripted keys before the first addRow, so the result holds just the two rows below.
  memset(&control_->keys, 0, sizeof control_->keys);
  addRow({"C", "S", "EMP", "SECOND", "2", "PK"});
  addRow({"C", "S", "EMP", "FIRST", "1", "PK"});
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  ASSERT_EQ(SQLPrimaryKeys(stmt_, nullptr, 0, nullptr, 0, text("EMP"), SQL_NTS), SQL_SUCCESS)
      << statementDiagnostic();
  EXPECT_EQ(control_->keys.kind, DD_PRIMARY_KEYS);
  // Index 2 is the table name, after catalog and schema, which this call passes as null.
  EXPECT_STREQ(control_->keys.values[2], "EMP");
  SQLSMALLINT count = 0;
  ASSERT_EQ(SQLNumResultCols(stmt_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, NUM_FIELDS_PRIMARY);
  // Column 4 is the column name. FIRST has key sequence 1 and was added last, so it comes first
  // only if the rows were sorted.
  EXPECT_EQ(fetchColumn(4), (std::vector<std::string>{"FIRST", "SECOND"}));
}

TEST_F(ManagerKeysTest, ForeignKeysWithTheirRules) {
  control_ = connect();
  ASSERT_NE(control_, nullptr);
  memset(&control_->keys, 0, sizeof control_->keys);
  // The ninth value is the key sequence, followed by the update rule and the delete rule. DEPT2
  // has sequence 2 and is added before DEPT1 with sequence 1.
  addRow({"C", "S", "DEPT", "ID", "C", "S", "EMP", "DEPT2", "2", "1", "1", "FK", "PK", nullptr});
  addRow({"C", "S", "DEPT", "NO", "C", "S", "EMP", "DEPT1", "1", "1", "1", "FK", "PK", nullptr});
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  // Just the primary key table is named, which asks for the foreign keys that refer to DEPT.
  ASSERT_EQ(SQLForeignKeys(stmt_, nullptr, 0, nullptr, 0, text("DEPT"), SQL_NTS, nullptr, 0, nullptr, 0,
                           nullptr, 0),
            SQL_SUCCESS)
      << statementDiagnostic();
  EXPECT_EQ(control_->keys.kind, DD_FOREIGN_KEYS);
  EXPECT_STREQ(control_->keys.values[2], "DEPT");
  SQLSMALLINT count = 0;
  ASSERT_EQ(SQLNumResultCols(stmt_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, NUM_FIELDS_FOREIGN);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  char name[32] = {};
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetData(stmt_, 8, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS);
  EXPECT_STREQ(name, "DEPT1");
  SQLSMALLINT rule = 0;
  ASSERT_EQ(SQLGetData(stmt_, 10, SQL_C_SSHORT, &rule, 0, &length), SQL_SUCCESS);
  // Both rules were scripted as 1. The update rule is expected back as SQL_RESTRICT, which is 1,
  // and the delete rule below as SQL_NO_ACTION, which is 3, so the two columns cannot share one
  // plain copy.
  EXPECT_EQ(rule, SQL_RESTRICT);
  ASSERT_EQ(SQLGetData(stmt_, 11, SQL_C_SSHORT, &rule, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(rule, SQL_NO_ACTION);
  ASSERT_EQ(SQLGetData(stmt_, 14, SQL_C_SSHORT, &rule, 0, &length), SQL_SUCCESS);
  // For a NULL column the answer is in the length, so rule is not looked at here.
  EXPECT_EQ(length, SQL_NULL_DATA);
  // The DEPT1 row was consumed by the SQLFetch above, which leaves one row.
  EXPECT_EQ(fetchColumn(8), (std::vector<std::string>{"DEPT2"}));
}

}  // namespace
