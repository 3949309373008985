// Procedures of the peer's SQL mode called through the driver: output,
// input/output and return-value parameters come back in the application's
// buffers from the procedure's own assignments and RETURN.
#include <algorithm>
#include <cstring>

#include "sqlstatementtest.h"
#include "tdsdataexec.h"
#include "tdsdesc.h"
#include "tdsgetdata.h"

using namespace tdsw;

namespace {

// Runs batches and procedure calls on the peer through the driver and compares bound buffers and
// fetched columns with values worked out from the SQL text. A test first makes its tables and
// procedures with the helper, which closes the cursor before and after its batch, so the one
// shared statement is free again. A procedure test then binds parameters by address, calls, and
// passes over all results before it looks at the outputs, which are sure to be filled only then.
class SqlProcTest : public SqlStatementTest {
 protected:
  void make(const std::string& text) {
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(exec(text), SQL_SUCCESS) << diag();
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  }
};

TEST_F(SqlProcTest, OutputInputOutputAndReturnValueOfAProcedure) {
  // With a = 7 and b = 5 the procedure gives b = 7 * 10 + 5 = 75, d = 7 / 4.0 = 1.75 and a return
  // value of 107; the divisor 4.0 keeps the fraction that an integer division would drop.
  make("create procedure pout @a int, @b int output, @c varchar(20) output, @d float output as "
       "set @b = @a * 10 + @b; select @c = 'got ' || @a, @d = @a / 4.0; return @a + 100");
  SQLINTEGER status = -1, a = 7, b = 5;
  char c[21] = "unchanged";
  double d = 0;
  SQLLEN statusInd = 0, aInd = 0, bInd = 0, cInd = SQL_NTS, dInd = 0;
  // Marker 1 is the return value in front of the call, so the procedure's own parameters start at
  // marker 2.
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
  // The bindings hold addresses, so changing the variables is enough. b has to be set again
  // because it still holds 75 and would go in as that; now it becomes -2 * 10 + 1 = -19, and the
  // return value is -2 + 100 = 98.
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
  // The starting values differ from the expected results where a value should arrive, so an
  // untouched buffer fails; io starts at the 42 it must keep.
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

namespace {

// TEXT and IMAGE sent at execution go through the orphans the driver makes
// of them into the row it inserts, and read back whole: 10 MB of each, and
// an image longer than one message of the peer used to hold (16 MB).
TEST_F(SqlProcTest, LongValuesSentAtExecutionReadBackWhole) {
  struct Case {
    size_t textSize, imageSize;
  };
  make("create table big (k int, tx text, im image)");
  SQLINTEGER k = 0;
  for (const Case& c : {Case{10u << 20, 10u << 20}, Case{1, 24u << 20}}) {
    SCOPED_TRACE(std::to_string(c.textSize) + " " + std::to_string(c.imageSize));
    ++k;
    std::string text(c.textSize, 'x'), image(c.imageSize, '\0');
    // A 1 MiB piece is not a multiple of 26 long (the remainder is 22), so neighbouring text
    // pieces differ and a swapped or lost one shows.
    for (size_t i = 0; i < c.textSize; ++i) text[i] = static_cast<char>('a' + i % 26);
    for (size_t i = 0; i < c.imageSize; ++i) image[i] = static_cast<char>(i * 7 + 3);
    // The macro turns a length into a negative code, -length - 100, so the 1-byte text gives -101;
    // it marks the value as one to be sent later.
    SQLLEN kInd = 0, textInd = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(c.textSize)),
         imageInd = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(c.imageSize));
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
    // The earlier bindings point at indicators local to the previous round, so they are dropped
    // before new ones are made.
    tdsw::SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &k, 0, &kInd),
              SQL_SUCCESS);
    // The value pointer 2 is no address but a token that SQLParamData hands back to say which
    // parameter it wants; 3 does the same for the image.
    ASSERT_EQ(tdsw::SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, c.textSize, 0,
                                     reinterpret_cast<SQLPOINTER>(2), 0, &textInd),
              SQL_SUCCESS);
    ASSERT_EQ(tdsw::SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, c.imageSize, 0,
                                     reinterpret_cast<SQLPOINTER>(3), 0, &imageInd),
              SQL_SUCCESS);
    SQLRETURN rc = exec("insert into big (k, tx, im) values (?, ?, ?)");
    ASSERT_EQ(rc, SQL_NEED_DATA) << diag();
    SQLPOINTER which = nullptr;
    // Each call names the next parameter to send; the call after the last value completes the
    // insert, and its return code ends the loop and is checked below.
    while ((rc = tdsw::SQLParamData(stmt, &which)) == SQL_NEED_DATA) {
      const std::string& value = which == reinterpret_cast<SQLPOINTER>(2) ? text : image;
      for (size_t at = 0; at < value.size(); at += 1u << 20)
        ASSERT_EQ(tdsw::SQLPutData(stmt, const_cast<char*>(&value[at]),
                                   static_cast<SQLLEN>(std::min<size_t>(1u << 20, value.size() - at))),
                  SQL_SUCCESS)
            << diag();
    }
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diag();
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
    tdsw::SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    ASSERT_EQ(exec("select tx, im from big where k = " + std::to_string(k)), SQL_SUCCESS) << diag();
    ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS) << diag();
    // The extra byte is for the terminator SQLGetData adds to character data; in the first round,
    // with equal sizes, the text would otherwise be truncated.
    std::string back(std::max(c.textSize, c.imageSize) + 1, '\0');
    SQLLEN ind = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLGetData(stmt, 1, SQL_C_CHAR, &back[0], static_cast<SQLLEN>(back.size()), &ind)))
        << diag();
    EXPECT_EQ(ind, static_cast<SQLLEN>(c.textSize));
    EXPECT_TRUE(back.compare(0, c.textSize, text) == 0 && back[c.textSize] == '\0');
    ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLGetData(stmt, 2, SQL_C_BINARY, &back[0], static_cast<SQLLEN>(back.size()), &ind)))
        << diag();
    EXPECT_EQ(ind, static_cast<SQLLEN>(c.imageSize));
    EXPECT_TRUE(back.compare(0, c.imageSize, image) == 0);
  }
}

}  // namespace
