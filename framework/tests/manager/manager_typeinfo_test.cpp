// SQLGetTypeInfo through unixODBC: the 8-bit call reaches the driver's
// UTF-16 entry, the result is described with the standard columns and its
// rows come in DATA_TYPE order.
#include <string>

#include "basecatalog.h"
#include "managertest.h"

namespace {

// Asks for all data types, checks the description of each result column and then the sequence of
// the returned type names. The statement handle is a member so that the teardown can free it even
// when an assertion leaves the test early. The teardown also clears the call counters and type
// state in the control block before the base class finishes.
class ManagerTypeInfoTest : public ManagerTest {
 protected:
  void TearDown() override {
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    if (control_) {
      memset(control_->calls, 0, sizeof control_->calls);
      memset(&control_->typeInfo, 0, sizeof control_->typeInfo);
    }
    ManagerTest::TearDown();
  }
  TestDriverControl* control_ = nullptr;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

TEST_F(ManagerTypeInfoTest, TypesThroughTheManager) {
  control_ = connect();
  ASSERT_NE(control_, nullptr);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  ASSERT_EQ(SQLGetTypeInfo(stmt_, SQL_ALL_TYPES), SQL_SUCCESS);
  SQLSMALLINT count = 0;
  ASSERT_EQ(SQLNumResultCols(stmt_, &count), SQL_SUCCESS);
  // Has to stop the test on a mismatch, because the loop below uses count to index tables of fixed
  // length.
  ASSERT_EQ(count, NUM_FIELDS_TYPEINFO);
  const char* const names[] = {"TYPE_NAME",        "DATA_TYPE",          "COLUMN_SIZE",      "LITERAL_PREFIX",
                               "LITERAL_SUFFIX",   "CREATE_PARAMS",      "NULLABLE",         "CASE_SENSITIVE",
                               "SEARCHABLE",       "UNSIGNED_ATTRIBUTE", "FIXED_PREC_SCALE", "AUTO_UNIQUE",
                               "LOCAL_TYPE_NAME",  "MINIMUM_SCALE",      "MAXIMUM_SCALE",    "SQL_DATA_TYPE",
                               "SQL_DATETIME_SUB", "NUM_PREC_RADIX",     "INTERVAL_PRECISION"};
  // 0 is SQL_NO_NULLS and 1 is SQL_NULLABLE, one entry per name above: TYPE_NAME and DATA_TYPE are
  // never null, COLUMN_SIZE may be.
  const SQLSMALLINT nullables[] = {0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1};
  // ODBC numbers result columns from 1 and the tables start at 0, hence n - 1.
  for (SQLUSMALLINT n = 1; n <= count; n++) {
    SQLCHAR name[32] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(stmt_, n, name, sizeof name, &nameLength, &type, &size, &digits, &nullable),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), names[n - 1]);
    // The expected type comes from the framework's own column table, so the description the
    // application sees is held against that definition.
    EXPECT_EQ(type, BASE_TYPE_INFO_COL_INFO[n - 1].sqlType) << names[n - 1];
    EXPECT_EQ(nullable, nullables[n - 1]) << names[n - 1];
  }
  std::string order;
  while (SQLFetch(stmt_) == SQL_SUCCESS) {
    SQLCHAR name[64] = {};
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS);
    // Joining the names into one string lets a single comparison catch a missing, extra or
    // misplaced row.
    order += std::string(reinterpret_cast<char*>(name)) + ";";
  }
  EXPECT_EQ(order, "CHAR;INTEGER;UNSIGNED INTEGER;FLOAT;VARCHAR;LONG VARCHAR;DATE;TIME;INTERVAL DAY;");
}

}  // namespace
