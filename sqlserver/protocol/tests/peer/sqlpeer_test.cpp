// Parameters end to end against the peer's SQL mode (an embedded engine
// behind the peer's own codec): dates, NULLs into integers, and a statement
// prepared again after a refused binding.
#include "tdsattr.h"
#include "tdsconnect.h"
#include "tdslogin.h"
#include "tdsdesc.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "sqlstatementtest.h"
#include "tdsprepare.h"
#include "tdsdescribe.h"

using namespace tdsw;

namespace {

std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class SqlPeerTest : public SqlStatementTest {
 protected:
  static std::string diag(SQLSMALLINT type, SQLHANDLE h) { return diagOf(type, h); }
  SQLRETURN prepare(const std::string& text) {
    std::u16string t = w(text);
    return SQLPrepareWide(stmt, reinterpret_cast<const uint16_t*>(t.c_str()), SQL_NTS);
  }
  // The first column of the only row of a query, as text.
  std::string scalar(const std::string& query) {
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
    if (!SQL_SUCCEEDED(exec(query))) return "exec: " + diag(SQL_HANDLE_STMT, stmt);
    if (tdsw::SQLFetch(stmt) != SQL_SUCCESS) return "fetch: " + diag(SQL_HANDLE_STMT, stmt);
    char buffer[64] = {};
    SQLLEN ind = 0;
    if (!SQL_SUCCEEDED(tdsw::SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &ind)))
      return "getdata: " + diag(SQL_HANDLE_STMT, stmt);
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
    return ind == SQL_NULL_DATA ? "NULL" : std::string(buffer);
  }
};

// A date-time value bound for one parameter, and what the column reads back.
struct DateCase {
  const char* name;
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  SQL_TIMESTAMP_STRUCT value;  // the fields the C type has are used
  const char* text;            // SQL_C_CHAR values
  const char* expected;        // prefix of the column read back as text
};

class SqlDateTest : public SqlPeerTest, public ::testing::WithParamInterface<std::tuple<DateCase, bool>> {};

TEST_P(SqlDateTest, DateAndTimeParametersArriveAsDatetime) {
  const DateCase& k = std::get<0>(GetParam());
  const bool prepared = std::get<1>(GetParam());
  ASSERT_TRUE(SQL_SUCCEEDED(exec("create table t (d datetime)"))) << diag(SQL_HANDLE_STMT, stmt);
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  SQL_DATE_STRUCT date{k.value.year, k.value.month, k.value.day};
  SQL_TIME_STRUCT time{k.value.hour, k.value.minute, k.value.second};
  char text[32] = {};
  void* data = &date;
  SQLLEN length = 0;
  if (k.cType == SQL_C_TYPE_TIME || k.cType == SQL_C_TIME) data = &time;
  if (k.cType == SQL_C_CHAR) {
    snprintf(text, sizeof text, "%s", k.text);
    data = text;
    length = SQL_NTS;
  }
  const char* insert = "insert into t (d) values (?)";
  if (prepared) ASSERT_TRUE(SQL_SUCCEEDED(prepare(insert))) << diag(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, k.cType, k.sqlType, 10, 0, data, sizeof text, &length),
            SQL_SUCCESS)
      << diag(SQL_HANDLE_STMT, stmt);
  // The IPD reads back what the application set; only the request sends
  // the value as a date-time.
  auto ipdField = [&](SQLSMALLINT field) {
    SQLHDESC ipd = nullptr;
    EXPECT_EQ(SQLGetStmtAttrWide(stmt, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr), SQL_SUCCESS);
    SQLLEN v = 0;
    EXPECT_EQ(SQLGetDescFieldWide(ipd, 1, field, &v, sizeof v, nullptr), SQL_SUCCESS);
    return field == SQL_DESC_LENGTH ? v : static_cast<SQLLEN>(static_cast<SQLSMALLINT>(v));
  };
  const SQLSMALLINT concise = k.sqlType == SQL_DATE ? SQL_TYPE_DATE : k.sqlType == SQL_TIME ? SQL_TYPE_TIME : k.sqlType;
  EXPECT_EQ(ipdField(SQL_DESC_CONCISE_TYPE), concise);
  if (concise != SQL_TYPE_TIMESTAMP) {
    EXPECT_EQ(ipdField(SQL_DESC_TYPE), SQL_DATETIME);
    EXPECT_EQ(ipdField(SQL_DESC_DATETIME_INTERVAL_CODE), concise == SQL_TYPE_DATE ? SQL_CODE_DATE : SQL_CODE_TIME);
    EXPECT_EQ(ipdField(SQL_DESC_LENGTH), 10);
  }
  SQLRETURN rc = prepared ? tdsw::SQLExecute(stmt) : exec(insert);
  ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diag(SQL_HANDLE_STMT, stmt);
  tdsw::SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  const std::string back = scalar("select d from t");
  const size_t want = strlen(k.expected);
  const bool timeOnly = k.cType == SQL_C_TYPE_TIME || k.cType == SQL_C_TIME;
  // A time gets a date (ODBC's conversion): only its time part is checked.
  ASSERT_GE(back.size(), want) << back;
  EXPECT_EQ(timeOnly ? back.substr(back.size() - want) : back, k.expected)
      << back;
}

INSTANTIATE_TEST_SUITE_P(
    Values, SqlDateTest,
    ::testing::Combine(
        ::testing::Values(
            DateCase{"TypeDate", SQL_C_TYPE_DATE, SQL_TYPE_DATE, {2024, 2, 29, 0, 0, 0, 0}, "",
                     "2024-02-29 00:00:00.000"},
            DateCase{"OdbcTwoDate", SQL_C_DATE, SQL_DATE, {1999, 12, 31, 0, 0, 0, 0}, "", "1999-12-31 00:00:00.000"},
            // Outside the small date-time's range: the full form is sent.
            DateCase{"EarlyDate", SQL_C_TYPE_DATE, SQL_TYPE_DATE, {1850, 1, 1, 0, 0, 0, 0}, "",
                     "1850-01-01 00:00:00.000"},
            DateCase{"DateIntoTimestamp", SQL_C_TYPE_DATE, SQL_TYPE_TIMESTAMP, {2030, 7, 4, 0, 0, 0, 0}, "",
                     "2030-07-04 00:00:00.000"},
            DateCase{"TextDate", SQL_C_CHAR, SQL_TYPE_DATE, {}, "2001-09-09", "2001-09-09 00:00:00.000"},
            DateCase{"TypeTime", SQL_C_TYPE_TIME, SQL_TYPE_TIME, {0, 0, 0, 12, 34, 56, 0}, "", "12:34:56.000"},
            DateCase{"OdbcTwoTime", SQL_C_TIME, SQL_TIME, {0, 0, 0, 23, 59, 58, 0}, "", "23:59:58.000"}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<DateCase, bool>>& i) {
      return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "Prepared" : "Direct");
    });

// A bigint column is described as SQL_BIGINT, so that a NULL bound with the
// described type (as pyodbc binds None) goes in.
TEST_F(SqlPeerTest, NullIntoBigintWithTheDescribedType) {
  ASSERT_TRUE(SQL_SUCCEEDED(exec("create table t (b bigint, i int)"))) << diag(SQL_HANDLE_STMT, stmt);
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  ASSERT_TRUE(SQL_SUCCEEDED(prepare("insert into t (b, i) values (?, ?)"))) << diag(SQL_HANDLE_STMT, stmt);
  SQLSMALLINT type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  ASSERT_EQ(tdsw::SQLDescribeParam(stmt, 1, &type, &size, &digits, &nullable), SQL_SUCCESS)
      << diag(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(type, SQL_BIGINT);
  EXPECT_EQ(size, 19u);
  SQLLEN nullInd = SQL_NULL_DATA;
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_DEFAULT, type, 1, 0, nullptr, 0, &nullInd),
            SQL_SUCCESS)
      << diag(SQL_HANDLE_STMT, stmt);
  SQLINTEGER seven = 7;
  SQLLEN sevenInd = 0;
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &seven, 0, &sevenInd),
            SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLExecute(stmt))) << diag(SQL_HANDLE_STMT, stmt);
  tdsw::SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  EXPECT_EQ(scalar("select count(*) from t where b is null and i = 7"), "1");
  // The column of a result, too.
  ASSERT_TRUE(SQL_SUCCEEDED(exec("select b from t"))) << diag(SQL_HANDLE_STMT, stmt);
  SQLWCHAR name[32];
  SQLSMALLINT nameLength = 0;
  type = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLDescribeColWide(stmt, 1, name, 32, &nameLength, &type, &size, &digits, &nullable)));
  EXPECT_EQ(type, SQL_BIGINT);
}

// A second prepare on the handle describes its own parameters, not the
// first text's, whether or not SQLDescribeParam ran in between.
TEST_F(SqlPeerTest, DescribeParamAfterASecondPrepareDescribesTheNewText) {
  ASSERT_TRUE(SQL_SUCCEEDED(exec("create table p (a int, b int, c int, i int, v varbinary(300), x text)")))
      << diag(SQL_HANDLE_STMT, stmt);
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  const struct {
    const char* text;
    SQLSMALLINT types[3];
  } texts[] = {{"insert into p (a, b, c) values (?, ?, ?)", {SQL_INTEGER, SQL_INTEGER, SQL_INTEGER}},
               {"insert into p (i, v, x) values (?, ?, ?)", {SQL_INTEGER, SQL_VARBINARY, SQL_LONGVARCHAR}},
               {"insert into p (v, a) values (?, ?)", {SQL_VARBINARY, SQL_INTEGER, 0}}};
  for (bool describeFirst : {true, false}) {
    for (const auto& t : texts) {
      SCOPED_TRACE(std::string(t.text) + (describeFirst ? "" : " (nothing described before)"));
      ASSERT_TRUE(SQL_SUCCEEDED(prepare(t.text))) << diag(SQL_HANDLE_STMT, stmt);
      if (!describeFirst && &t == &texts[0]) continue;
      for (SQLUSMALLINT n = 1; n <= 3 && t.types[n - 1]; ++n) {
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(tdsw::SQLDescribeParam(stmt, n, &type, &size, &digits, &nullable), SQL_SUCCESS)
            << diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(type, t.types[n - 1]) << "parameter " << n;
      }
      SQLSMALLINT count = 0;
      ASSERT_EQ(tdsw::SQLNumParams(stmt, &count), SQL_SUCCESS);
      EXPECT_EQ(count, t.types[2] ? 3 : 2);
    }
  }
}

// After a refused binding the application frees the buffers of the ones
// that were taken (pyodbc does): a statement with fewer markers, executed
// or prepared next, never reads them (heap use-after-free under ASan).
TEST_F(SqlPeerTest, BindingsPastTheMarkersAreNotRead) {
  ASSERT_TRUE(SQL_SUCCEEDED(exec("create table t (a int, b int)"))) << diag(SQL_HANDLE_STMT, stmt);
  ASSERT_TRUE(SQL_SUCCEEDED(exec("insert into t (a, b) values (1, 2)"))) << diag(SQL_HANDLE_STMT, stmt);
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  auto* value = new SQLINTEGER(5);
  auto* indicator = new SQLLEN(0);
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, value, 0, indicator),
            SQL_SUCCESS);
  SQLINTEGER other = 0;
  EXPECT_EQ(tdsw::SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, 77, 10, 0, &other, 0, nullptr), SQL_ERROR);
  delete value;
  delete indicator;
  EXPECT_EQ(scalar("select count(*) from t"), "1");
  ASSERT_TRUE(SQL_SUCCEEDED(prepare("select b from t"))) << diag(SQL_HANDLE_STMT, stmt);
  ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLExecute(stmt))) << diag(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
  SQLINTEGER b = 0;
  SQLLEN bInd = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLGetData(stmt, 1, SQL_C_SLONG, &b, 0, &bInd)));
  EXPECT_EQ(b, 2);
}

}  // namespace

namespace {

// Parameter arrays through the application's calls, direct and prepared:
// SQLRowCount gives the rows of every set, and an update whose last set
// matches nothing still succeeds with the rows the others changed.
TEST_F(SqlPeerTest, RowCountOfAParameterArrayCountsEverySet) {
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "direct");
    ASSERT_TRUE(SQL_SUCCEEDED(exec("create table t (k int, v int)"))) << diag(SQL_HANDLE_STMT, stmt);
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
    SQLINTEGER keys[5] = {1, 2, 3, 4, 5};
    SQLLEN ind[5] = {4, 4, 4, 4, 4};
    SQLUSMALLINT statuses[5] = {};
    ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, keys, 4, ind),
              SQL_SUCCESS);
    auto run = [&](const std::string& text) {
      if (!prepared) return exec(text);
      SQLRETURN rc = prepare(text);
      return SQL_SUCCEEDED(rc) ? tdsw::SQLExecute(stmt) : rc;
    };
    auto rows = [&] {
      SQLLEN n = -9;
      EXPECT_EQ(tdsw::SQLRowCount(stmt, &n), SQL_SUCCESS);
      return n;
    };
    EXPECT_EQ(run("insert into t (k, v) values (?, 0)"), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(rows(), 5);
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
    keys[4] = 99;  // matches nothing
    ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
    EXPECT_EQ(run("update t set v = 1 where k = ?"), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(rows(), 4);
    EXPECT_EQ(statuses[4], SQL_PARAM_SUCCESS);
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
    for (SQLINTEGER& k : keys) k += 1000;  // no set matches
    EXPECT_EQ(run("update t set v = 2 where k = ?"), SQL_NO_DATA) << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(rows(), 0);
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
    tdsw::SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(scalar("select sum(v) from t"), "4");
    ASSERT_TRUE(SQL_SUCCEEDED(exec("drop table t"))) << diag(SQL_HANDLE_STMT, stmt);
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  }
}

}  // namespace
