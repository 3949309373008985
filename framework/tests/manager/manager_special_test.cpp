// SQLStatistics and a derived SQLSpecialColumns through unixODBC: the
// 8-bit calls reach the driver's UTF-16 entries, and the derived result
// is the first unique index's columns, typed from the driver's columns.
#include <cstring>
#include <string>
#include <vector>

#include "managertest.h"

namespace {

// Runs SQLStatistics and then SQLSpecialColumns on one statement handle, against index and column
// rows scripted into the driver's control block. script() fills both row sets, and read() drains a
// result into pairs that can be compared in order. The second call has no rows of its own: its
// answer is put together from the scripted index and column rows. The control block must be
// cleared before script() runs, because the null masks are only added to.
class ManagerSpecialTest : public ManagerTest {
 protected:
  void TearDown() override {
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    if (control_) {
      memset(control_->calls, 0, sizeof control_->calls);
      memset(&control_->statistics, 0, sizeof control_->statistics);
      memset(&control_->columns, 0, sizeof control_->columns);
    }
    ManagerTest::TearDown();
  }
  static void put(char* out, size_t size, const char* text) { snprintf(out, size, "%s", text); }
  // A unique index U1 over B then A, arriving in reverse, and a non-unique
  // one; the table's columns A INTEGER and B VARCHAR(20), both NOT NULL.
  void script() {
    TestDriverStatistics& k = control_->statistics;
    // Each entry gives NON_UNIQUE, INDEX_NAME, ORDINAL_POSITION and COLUMN_NAME, which land in
    // columns 4, 6, 8 and 9 of the statistics row.
    const char* indexes[3][4] = {{"1", "NU", "1", "A"}, {"0", "U1", "2", "A"}, {"0", "U1", "1", "B"}};
    for (int i = 0; i < 3; i++) {
      TestDriverIndexRow& r = k.rows[i];
      const char* texts[13] = {"", "S", "EMP", indexes[i][0], "", indexes[i][1], "3", indexes[i][2], indexes[i][3],
                               "A", "", "", ""};
      for (int c = 0; c < 13; c++) {
        put(r.columns[c], sizeof r.columns[c], texts[c]);
        // An empty text doubles as the null mark: bit c is set for column c + 1.
        if (!*texts[c]) r.nulls |= 1u << c;
      }
    }
    k.rowCount = 3;
    TestDriverColumns& cols = control_->columns;
    const char* columns[2][4] = {{"A", "4", "INTEGER", "10"}, {"B", "12", "VARCHAR", "20"}};
    for (int i = 0; i < 2; i++) {
      TestDriverColumnRow& r = cols.rows[i];
      // Column 11, NULLABLE, is "0", which is SQL_NO_NULLS and agrees with the SQL_NO_NULLS
      // request made in the test.
      const char* texts[18] = {"", "S", "EMP", columns[i][0], columns[i][1], columns[i][2], columns[i][3], "", "",
                               "", "0", "", "", "", "", "", "", ""};
      for (int c = 0; c < 18; c++) {
        put(r.columns[c], sizeof r.columns[c], texts[c]);
        if (!*texts[c]) r.nulls |= 1u << c;
      }
    }
    cols.rowCount = 2;
  }
  // Columns a and b of every row, as "a:b".
  std::vector<std::string> read(SQLUSMALLINT a, SQLUSMALLINT b) {
    std::vector<std::string> out;
    // Any return other than SQL_SUCCESS ends the loop, so a failed fetch shows up as missing rows
    // in the caller's comparison.
    while (SQLFetch(stmt_) == SQL_SUCCESS) {
      char first[32] = {}, second[32] = {};
      SQLLEN length = 0;
      // Callers pass a lower than b, because SQLGetData need not support going back to an earlier
      // column.
      EXPECT_EQ(SQLGetData(stmt_, a, SQL_C_CHAR, first, sizeof first, &length), SQL_SUCCESS);
      EXPECT_EQ(SQLGetData(stmt_, b, SQL_C_CHAR, second, sizeof second, &length), SQL_SUCCESS);
      out.push_back(std::string(first) + ":" + second);
    }
    return out;
  }
  static SQLCHAR* text(const char* t) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(t)); }
  TestDriverControl* control_ = nullptr;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

TEST_F(ManagerSpecialTest, StatisticsThenDerivedSpecialColumns) {
  control_ = connect();
  ASSERT_NE(control_, nullptr);
  memset(&control_->statistics, 0, sizeof control_->statistics);
  memset(&control_->columns, 0, sizeof control_->columns);
  script();
  // Comes after the memset of statistics, which would clear it again.
  control_->statistics.derive = 1;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);

  ASSERT_EQ(SQLStatistics(stmt_, nullptr, 0, nullptr, 0, text("EMP"), SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK),
            SQL_SUCCESS);
  EXPECT_STREQ(control_->statistics.hook.tableValue, "EMP");
  // Still 0 after a call the application made itself; the derived SQLSpecialColumns below raises
  // it to 1.
  EXPECT_EQ(control_->statistics.internal, 0);
  SQLSMALLINT count = 0;
  ASSERT_EQ(SQLNumResultCols(stmt_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 13);
  // SQL_INDEX_UNIQUE drops NU, and the two U1 rows are put in ordinal order: B is 1 and A is 2,
  // although A was scripted first.
  EXPECT_EQ(read(6, 9), (std::vector<std::string>{"U1:B", "U1:A"}));
  // The open cursor has to be closed before the same handle can run another catalog function.
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);

  ASSERT_EQ(SQLSpecialColumns(stmt_, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, text("EMP"), SQL_NTS, SQL_SCOPE_SESSION,
                              SQL_NO_NULLS),
            SQL_SUCCESS);
  EXPECT_EQ(control_->statistics.special.executeCount, 1);
  EXPECT_EQ(control_->statistics.internal, 1);
  ASSERT_EQ(SQLNumResultCols(stmt_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 8);
  SQLCHAR name[32] = {};
  SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  ASSERT_EQ(SQLDescribeCol(stmt_, 2, name, sizeof name, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "COLUMN_NAME");
  // The names follow the key order of U1, while the type names come from the scripted column rows,
  // where A stands before B.
  EXPECT_EQ(read(2, 4), (std::vector<std::string>{"B:VARCHAR", "A:INTEGER"}));
}

}  // namespace
