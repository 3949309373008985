// Procedures of the peer's SQL mode called through the driver: output,
// input/output and return-value parameters come back in the application's
// buffers from the procedure's own assignments and RETURN.
#include <cstring>

#include "sqlstatementtest.h"
#include "tdsdesc.h"
#include "tdsgetdata.h"

using namespace tdsw;

namespace {

class SqlProcTest : public SqlStatementTest {
 protected:
  void make(const std::string& text) {
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(exec(text), SQL_SUCCESS) << diag();
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  }
};

TEST_F(SqlProcTest, OutputInputOutputAndReturnValueOfAProcedure) {
  make("create procedure pout @a int, @b int output, @c varchar(20) output, @d float output as "
       "set @b = @a * 10 + @b; select @c = 'got ' || @a, @d = @a / 4.0; return @a + 100");
  SQLINTEGER status = -1, a = 7, b = 5;
  char c[21] = "unchanged";
  double d = 0;
  SQLLEN statusInd = 0, aInd = 0, bInd = 0, cInd = SQL_NTS, dInd = 0;
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &status, 0, &statusInd),
            SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &a, 0, &aInd), SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 3, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &b, 0, &bInd),
            SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 4, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, c, sizeof c, &cInd),
            SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 5, SQL_PARAM_OUTPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &d, 0, &dInd),
            SQL_SUCCESS);
  const SQLRETURN rc = exec("{? = call pout(?, ?, ?, ?)}");
  ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diag();
  while (tdsw::SQLMoreResults(stmt) == SQL_SUCCESS) {
  }
  EXPECT_EQ(status, 107);
  EXPECT_EQ(b, 75);
  EXPECT_STREQ(c, "got 7");
  EXPECT_EQ(cInd, 5);
  EXPECT_DOUBLE_EQ(d, 1.75);
  // Once more with other values: nothing of the first call stays.
  a = -2, b = 1;
  ASSERT_TRUE(SQL_SUCCEEDED(exec("{? = call pout(?, ?, ?, ?)}"))) << diag();
  while (tdsw::SQLMoreResults(stmt) == SQL_SUCCESS) {
  }
  EXPECT_EQ(status, 98);
  EXPECT_EQ(b, -19);
  EXPECT_STREQ(c, "got -2");
  EXPECT_DOUBLE_EQ(d, -0.5);
}

// An output left unassigned answers what came in (NULL for an output only),
// a RETURN without a value answers 0, and an assignment from a query takes
// the last row; the procedure's result set comes before the values.
TEST_F(SqlProcTest, UnassignedOutputsResultsAndAssignmentFromATable) {
  make("create table pt (k int, v varchar(10))");
  make("insert into pt values (1, 'one'), (2, 'two'), (3, 'three')");
  make("create procedure pq @n int output, @v varchar(10) output, @u int output, @io int output as "
       "select k from pt order by k; select @n = count(*) from pt; select @v = v from pt order by k; return");
  SQLINTEGER status = -1, n = 0, u = 9, io = 42;
  char v[11] = "";
  SQLLEN statusInd = 0, nInd = 0, vInd = 0, uInd = 0, ioInd = 0;
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &status, 0, &statusInd),
            SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &n, 0, &nInd), SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 3, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, v, sizeof v, &vInd),
            SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 4, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &u, 0, &uInd), SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 5, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &io, 0, &ioInd),
            SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(exec("{? = call pq(?, ?, ?, ?)}"))) << diag();
  std::string keys;
  while (tdsw::SQLFetch(stmt) == SQL_SUCCESS) {
    SQLINTEGER k = 0;
    SQLLEN ind = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLGetData(stmt, 1, SQL_C_SLONG, &k, 0, &ind)));
    keys += std::to_string(k);
  }
  EXPECT_EQ(keys, "123");
  while (tdsw::SQLMoreResults(stmt) == SQL_SUCCESS) {
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(n, 3);
  EXPECT_STREQ(v, "three");
  EXPECT_EQ(uInd, SQL_NULL_DATA);
  EXPECT_EQ(io, 42);
}

}  // namespace
