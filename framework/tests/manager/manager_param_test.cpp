// Parameters through unixODBC: a bound parameter array reaches the test
// driver row by row or whole, and a value given at execution comes in
// pieces through SQLParamData and SQLPutData.
#include <cstring>
#include <string>

#include "managertest.h"

namespace {

// Sends parameters through unixODBC and then reads from the test driver's control block which
// binds arrived. SetUp connects, clears the statement part of the block and allocates the
// statement; tests script further answers there before they prepare. The array test runs once for
// each way of passing the rows and expects a different number of binds. The other tests give one
// value in pieces during execution, and ask for a parameter's description.
class ManagerParamTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    control_ = connect();
    ASSERT_NE(control_, nullptr);
    memset(&control_->statement, 0, sizeof control_->statement);
    // Set after the memset, which would otherwise wipe it.
    control_->statement.rowCount = 1;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  }
  void TearDown() override {
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    // control_ is null if connect() failed in SetUp, and TearDown still runs then.
    if (control_) {
      memset(control_->calls, 0, sizeof control_->calls);
      memset(&control_->statement, 0, sizeof control_->statement);
    }
    ManagerTest::TearDown();
  }
  SQLRETURN prepare(const char* text) {
    return SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)), SQL_NTS);
  }
  std::string state() { return firstStatementDiagnostic(stmt_); }

  TestDriverControl* control_ = nullptr;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// paramArrayKind 0: the rows one by one; 2: the whole array at once.
class ManagerArrayTest : public ManagerParamTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ManagerArrayTest, ThreeRowsThroughSQLBindParameter) {
  // Chosen before the statement is prepared and executed, so the driver finds the setting whenever
  // it looks during either step.
  control_->statement.paramArrayKind = GetParam();
  ASSERT_EQ(prepare("INSERT INTO t VALUES (?, ?)"), SQL_SUCCESS) << state();
  SQLINTEGER ints[3] = {7, 8, 9};
  SQLLEN intInd[3] = {4, 4, 4};
  char texts[3][8] = {"a", "bb", "ccc"};
  // Mixes both ways of giving a length: texts ended by a zero byte for rows 0 and 2, and an
  // explicit 2 for "bb".
  SQLLEN textLen[3] = {SQL_NTS, 2, SQL_NTS};
  // 99 is no parameter status ODBC defines, so an entry that was never written cannot pass as
  // SQL_PARAM_SUCCESS, which is 0.
  SQLUSMALLINT statuses[3] = {99, 99, 99};
  SQLULEN processed = 0;
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ints, 4, intInd),
            SQL_SUCCESS)
      << state();
  // The buffer length of 8 is also the distance between elements, so row 2 is read from byte 16 of
  // texts.
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, texts, 8, textLen),
            SQL_SUCCESS)
      << state();
  SQLSMALLINT count = 0;
  EXPECT_EQ(SQLNumParams(stmt_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << state();
  EXPECT_EQ(processed, 3u);
  const TestDriverStatement& s = control_->statement;
  if (GetParam() == 2) {
    // One bind per parameter, not per row: the array is handed over as a unit. The per-row checks
    // below do not apply, hence the return.
    ASSERT_EQ(s.bindCount, 2);
    EXPECT_EQ(s.binds[0].chunk, 5);
    EXPECT_EQ(s.binds[1].chunk, 5);
    return;
  }
  for (SQLUSMALLINT st : statuses) EXPECT_EQ(st, SQL_PARAM_SUCCESS);
  // Three rows of two parameters, logged row by row. Row 1, for instance, is at index 2 for the
  // integer and index 3 for the text.
  ASSERT_EQ(s.bindCount, 6);
  for (int row = 0; row < 3; row++) {
    const TestDriverStatement::Bind& i = s.binds[2 * row];
    const TestDriverStatement::Bind& t = s.binds[2 * row + 1];
    EXPECT_EQ(i.param, 1);
    int32_t v = 0;
    // Copied out because the log holds raw bytes, which need not be aligned for an int32_t.
    memcpy(&v, i.bytes, 4);
    EXPECT_EQ(v, ints[row]);
    EXPECT_EQ(t.param, 2);
    // The texts are 1, 2 and 3 characters long, so the expected length is row + 1. SQL_NTS must
    // have been turned into a real length by then.
    EXPECT_EQ(t.length, row + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.bytes), static_cast<size_t>(t.length)), texts[row]);
  }
}
INSTANTIATE_TEST_SUITE_P(Paths, ManagerArrayTest, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int32_t>& i) {
                           return std::string(i.param ? "WholeArray" : "RowByRow");
                         });

TEST_F(ManagerParamTest, ValueAtExecutionInPieces) {
  ASSERT_EQ(prepare("INSERT INTO t VALUES (?)"), SQL_SUCCESS) << state();
  // Just the address matters: SQLParamData returns it to say which parameter wants its value.
  char token[4] = {};
  // Read at SQLExecute, not when bound, so it has to stay in scope until then.
  SQLLEN dae = SQL_DATA_AT_EXEC;
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, token, 0, &dae),
            SQL_SUCCESS)
      << state();
  ASSERT_EQ(SQLExecute(stmt_), SQL_NEED_DATA) << state();
  SQLPOINTER wanted = nullptr;
  // The first SQLParamData names the parameter that is waiting. SQLPutData is allowed after it,
  // not before.
  ASSERT_EQ(SQLParamData(stmt_, &wanted), SQL_NEED_DATA) << state();
  EXPECT_EQ(wanted, token);
  EXPECT_EQ(SQLPutData(stmt_, const_cast<char*>("abc"), 3), SQL_SUCCESS) << state();
  EXPECT_EQ(SQLPutData(stmt_, const_cast<char*>("def"), SQL_NTS), SQL_SUCCESS) << state();
  // The second call ends the value. No other parameter is waiting, so the statement executes and
  // the code is SQL_SUCCESS.
  ASSERT_EQ(SQLParamData(stmt_, &wanted), SQL_SUCCESS) << state();
  const TestDriverStatement& s = control_->statement;
  ASSERT_EQ(s.bindCount, 1);
  // Two pieces of 3 bytes, one with an explicit length and one with SQL_NTS, reach the driver as a
  // single bind of 6.
  EXPECT_EQ(s.binds[0].length, 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.binds[0].bytes), 6), "abcdef");
  // Executed: no value is wanted any more.
  EXPECT_EQ(SQLPutData(stmt_, const_cast<char*>("x"), 1), SQL_ERROR);
}

TEST_F(ManagerParamTest, DescribeParamAnswersTheDriversDescription) {
  control_->statement.describeParamCount = 1;
  // Type, size, decimal digits and nullability, scripted before the statement is prepared.
  control_->statement.describeParams[0] = {SQL_VARCHAR, 30, 0, SQL_NULLABLE};
  ASSERT_EQ(prepare("INSERT INTO t VALUES (?)"), SQL_SUCCESS) << state();
  // nullable starts at -1, which is none of the ODBC nullability codes, so the check below fails
  // if it is never written.
  SQLSMALLINT type = 0, digits = -1, nullable = -1;
  SQLULEN size = 0;
  ASSERT_EQ(SQLDescribeParam(stmt_, 1, &type, &size, &digits, &nullable), SQL_SUCCESS) << state();
  EXPECT_EQ(type, SQL_VARCHAR);
  EXPECT_EQ(size, 30u);
  EXPECT_EQ(nullable, SQL_NULLABLE);
}

}  // namespace
