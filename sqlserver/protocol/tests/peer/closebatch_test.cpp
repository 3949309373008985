// A statement closed or freed in the middle of a batch of several results
// gives its connection back: every further result is read and dropped, and
// the next statement on the connection runs at once.
#include "tdsattr.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "sqlstatementtest.h"

using namespace tdsw;

namespace {

// Runs a batch, moves to a chosen result, reads none, one or all of its rows, and then closes or
// drops the statement with the rest unread. Two handles on the same connection must then each
// complete a count over table r, which SetUp creates and fills. Combinations that cannot occur are
// skipped at run time.
std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }
struct BatchCase {
  const char* name;
  const char* batch;
  int results;  // results the batch answers
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
// struct's bytes.
void PrintTo(const BatchCase& k, std::ostream* os) { *os << k.name; }

enum class Close { FreeStmtClose, CloseCursor, Drop };

class CloseBatchTest : public SqlStatementTest,
                       public ::testing::WithParamInterface<std::tuple<BatchCase, int, int, Close>> {
 protected:
  // The base SetUp comes first because exec needs its handles. Each close frees stmt for the next
  // statement.
  void SetUp() override {
    SqlStatementTest::SetUp();
    ASSERT_TRUE(SQL_SUCCEEDED(exec("create table r (n int)"))) << diag();
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(exec("insert into r (n) values (1), (2), (3)"))) << diag();
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  }
};

// The result to stop in, the rows read of it (0, 1, all = -1), then the close.
TEST_P(CloseBatchTest, ACloseDropsEveryFurtherResult) {
  const BatchCase& k = std::get<0>(GetParam());
  const int stopIn = std::get<1>(GetParam());
  const int rows = std::get<2>(GetParam());
  const Close how = std::get<3>(GetParam());
  // The parameters are a full cross product, so a batch of two results also meets stopIn 2; 2 >= 2
  // skips it.
  if (stopIn >= k.results) GTEST_SKIP() << "the batch has no such result";
  ASSERT_TRUE(SQL_SUCCEEDED(exec(k.batch))) << diag();
  // Executing already stands on result 0, so stopIn counts the moves: 2 means two calls to reach
  // the third result.
  for (int r = 0; r < stopIn; ++r) ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLMoreResults(stmt))) << diag();
  SQLSMALLINT columns = 0;
  ASSERT_EQ(tdsw::SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
  // An insert's result has no columns and nothing to fetch. With rows at -1 the loop ends only at
  // SQL_NO_DATA; with 1 it fetches once and leaves the remainder unread.
  if (columns > 0)
    for (int n = 0; rows < 0 || n < rows; ++n)
      if (tdsw::SQLFetch(stmt) == SQL_NO_DATA) break;
  switch (how) {
    case Close::FreeStmtClose:
      ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << diag();
      break;
    case Close::CloseCursor:
      // SQLCloseCursor reports an error when no cursor is open, unlike SQLFreeStmt with SQL_CLOSE.
      // SelectInsert stopped in result 1 ends here.
      if (columns == 0) GTEST_SKIP() << "no cursor to close";
      ASSERT_EQ(tdsw::SQLCloseCursor(stmt), SQL_SUCCESS) << diag();
      break;
    case Close::Drop:
      ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
      // The drop frees the handle, so stmt must be replaced before the loop below uses it again.
      stmt = nullptr;
      ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
      break;
  }
  // The connection answers the next statement, on this handle and on another.
  SQLHSTMT other = nullptr;
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &other), SQL_SUCCESS);
  for (SQLHSTMT h : {other, stmt}) {
    std::u16string t = w("select count(*) from r");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirectWide(h, reinterpret_cast<const uint16_t*>(t.c_str()), SQL_NTS)))
        << (h == stmt ? diag() : "other");
    ASSERT_EQ(tdsw::SQLFetch(h), SQL_SUCCESS);
    SQLINTEGER n = 0;
    SQLLEN ind = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLGetData(h, 1, SQL_C_SLONG, &n, 4, &ind)));
    // SetUp's three rows are the minimum; a batch with an insert can add a fourth.
    EXPECT_GE(n, 3);
    // Closed before the next pass, so the other handle finds the connection free.
    ASSERT_EQ(tdsw::SQLFreeStmt(h, SQL_CLOSE), SQL_SUCCESS);
  }
  tdsw::SQLFreeStmt(other, SQL_DROP);
}

// An insert counts as a result of its own, so InsertSelect answers two.
const BatchCase kBatches[] = {
    {"SelectSelect", "select n as a from r; select n as b from r", 2},
    {"InsertSelect", "insert into r (n) values (4); select n from r", 2},
    {"SelectInsert", "select n from r; insert into r (n) values (5)", 2},
    {"SelectSelectSelect", "select n from r; select n * 2 from r; select n * 3 from r", 3},
    {"SelectInsertSelect", "select n from r; insert into r (n) values (6); select n from r", 3},
};

// 5 batches x 3 stops x 3 row counts x 3 closes give 135 tests, including the skipped ones.
INSTANTIATE_TEST_SUITE_P(Batches, CloseBatchTest,
                         ::testing::Combine(::testing::ValuesIn(kBatches), ::testing::Values(0, 1, 2),
                                            ::testing::Values(0, 1, -1),
                                            ::testing::Values(Close::FreeStmtClose, Close::CloseCursor, Close::Drop)),
                         [](const ::testing::TestParamInfo<CloseBatchTest::ParamType>& p) {
                           // Test names allow only letters, digits and underscores, so -1 is
                           // spelled out, as in SelectInsert_Result1_AllRows_Drop.
                           const int rows = std::get<2>(p.param);
                           const Close how = std::get<3>(p.param);
                           return std::string(std::get<0>(p.param).name) + "_Result" +
                                  std::to_string(std::get<1>(p.param)) + "_" +
                                  (rows < 0 ? std::string("AllRows") : std::to_string(rows) + "Rows") + "_" +
                                  (how == Close::FreeStmtClose ? "FreeStmtClose"
                                   : how == Close::CloseCursor ? "CloseCursor"
                                                               : "Drop");
                         });

}  // namespace
