// Threads sharing one connection through the manager, each with its own
// statements, against the peer's SQL mode: with a data source that says
// nothing about threads, every execution's rows are its own.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "or8sqlmodetest.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 200;
constexpr int kRows = 50;

class ThreadsSharedConnectionTest : public SqlModeModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::vector<std::string> rows = {"create table items (id NUMBER(10) primary key, name VARCHAR2(20))"};
    for (int i = 0; i < kRows; i++)
      rows.push_back("insert into items values (" + std::to_string(i) + ", 'name" + std::to_string(i) + "')");
    serve(rows, "QueryTimeout=20\n");
  }

  // One thread's work on its own statement: a prepared select with a
  // parameter and a literal one, each result compared, and a connection
  // call; the count of rounds that were right.
  static int work(SQLHDBC dbc, int thread) {
    SQLHSTMT bound = SQL_NULL_HSTMT, direct = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &bound)) ||
        !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &direct)))
      return 0;
    int right = 0;
    SQLINTEGER key = 0;
    SQLLEN keyLength = 0;
    if (SQL_SUCCEEDED(SQLPrepare(bound, (SQLCHAR*)"select id, name from items where id = ?", SQL_NTS)) &&
        SQL_SUCCEEDED(
            SQLBindParameter(bound, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &key, 0, &keyLength))) {
      for (int round = 0; round < kRounds; round++) {
        const int want = (thread * 7 + round) % kRows;
        SQLHSTMT s = round % 2 ? direct : bound;
        key = want;
        SQLRETURN rc = round % 2 ? SQLExecDirect(s,
                                                 (SQLCHAR*)("select id, name from items where id = " +
                                                            std::to_string(want))
                                                     .c_str(),
                                                 SQL_NTS)
                                 : SQLExecute(s);
        if (!SQL_SUCCEEDED(rc)) continue;
        SQLINTEGER id = -1;
        char name[32] = {};
        SQLLEN idLength = 0, nameLength = 0;
        const bool one = SQL_SUCCEEDED(SQLFetch(s)) &&
                         SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_SLONG, &id, 0, &idLength)) &&
                         SQL_SUCCEEDED(SQLGetData(s, 2, SQL_C_CHAR, name, sizeof name, &nameLength)) &&
                         SQLFetch(s) == SQL_NO_DATA;
        // A connection call between the statement calls of the others.
        SQLUINTEGER autocommit = 0;
        const bool attr = SQL_SUCCEEDED(SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr)) &&
                          autocommit == SQL_AUTOCOMMIT_ON;
        if (one && attr && id == want && std::string(name) == "name" + std::to_string(want)) right++;
        SQLFreeStmt(s, SQL_CLOSE);
      }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, bound);
    SQLFreeHandle(SQL_HANDLE_STMT, direct);
    return right;
  }
};

TEST_F(ThreadsSharedConnectionTest, OwnStatementsOnOneConnectionGetTheirOwnRows) {
  ASSERT_TRUE(connect());
  std::vector<int> right(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) threads.emplace_back([&, t] { right[t] = work(dbc, t); });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(right[t], kRounds) << "thread " << t;
  EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc))) << dbcDiag();
  releaseManagerConnection();
  EXPECT_EQ(engine.counts().sessions, 1);
}

}  // namespace
