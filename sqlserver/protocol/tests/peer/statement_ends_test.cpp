// Every way an application ends a statement, looked at from a second
// connection to the same database: connection A ends its statement, B
// writes the table at once, and A's next statement sees what B committed.
#include <chrono>
#include <thread>

#include "tdsattr.h"
#include "tdsconnect.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "tdslogin.h"
#include "tdsnettest.h"
#include "tdstransact.h"

using namespace tdsw;

namespace {

using Clock = std::chrono::steady_clock;

// Checks that ending a statement lets another connection write at once, and that a waiting or long
// statement can be stopped without losing its connection. Every test starts from a table of 3000
// rows and one statement on each of two connections. The main test takes each case through the
// same steps: open work on A, end it in the way the case names, let B update row 1, and read that
// row back through A. The other two stop A's statement by time-out or cancel, then check the
// elapsed time, the SQLSTATE and that A still executes.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

SQLRETURN run(SQLHSTMT h, const std::string& text) {
  const std::u16string w = wide(text);
  return SQLExecDirectWide(h, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS);
}

// Without a diagnostic both strings stay empty and the result is a single space, so a comparison
// with a SQLSTATE simply fails.
std::string diag(SQLSMALLINT type, SQLHANDLE h) {
  std::string text, state;
  firstNative(type, h, &text, &state);
  return state + " " + text;
}

class StatementEndsTest : public SqlModeTest {
 protected:
  void SetUp() override {
    SqlModeTest::SetUp();
    ASSERT_EQ(tdsw::SQLAllocHandle(SQL_HANDLE_DBC, env, &dbcB), SQL_SUCCESS);
    std::string text = "Address=127.0.0.1," + std::to_string(peer->port()) + ";UID=bob;PWD=pw";
    std::u16string in = wide(text);
    SQLWCHAR out[1024] = {};
    SQLSMALLINT length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLDriverConnectWide(dbcB, nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS,
                                                         out, 1024, &length, SQL_DRIVER_NOPROMPT)));
    ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &a), SQL_SUCCESS);
    ASSERT_EQ(tdsw::SQLAllocStmt(dbcB, &b), SQL_SUCCESS);
    // B's write waits no longer than the case allows.
    ASSERT_EQ(SQLSetStmtAttrWide(b, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
    std::string fill = "create table t (i int, s varchar(40))";
    for (int i = 1; i <= 3000; ++i) fill += " insert into t values (" + std::to_string(i) + ", 'row of the table')";
    ASSERT_TRUE(SQL_SUCCEEDED(run(a, fill))) << diag(SQL_HANDLE_STMT, a);
    while (tdsw::SQLMoreResults(a) == SQL_SUCCESS) {
    }
    tdsw::SQLFreeStmt(a, SQL_CLOSE);
  }
  // The handles are tested because a failed ASSERT leaves SetUp half done. Statements go before
  // their connections, B is disconnected before its handle can be freed, and the base class comes
  // last because it stops the peer.
  void TearDown() override {
    if (a) tdsw::SQLFreeStmt(a, SQL_DROP);
    if (b) tdsw::SQLFreeStmt(b, SQL_DROP);
    if (dbcB) {
      tdsw::SQLDisconnect(dbcB);
      tdsw::SQLFreeHandle(SQL_HANDLE_DBC, dbcB);
    }
    SqlModeTest::TearDown();
  }
  // One row of the whole table read, more left on the wire.
  void openWithRowsLeft() {
    ASSERT_TRUE(SQL_SUCCEEDED(run(a, "select i, s from t"))) << diag(SQL_HANDLE_STMT, a);
    ASSERT_EQ(tdsw::SQLFetch(a), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, a);
  }
  // The argument is the reverse of the driver's attribute: true switches autocommit off. Passing
  // false while a transaction is open commits it.
  void manual(bool on) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttrWide(
        dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_OFF : SQL_AUTOCOMMIT_ON), 0)))
        << diag(SQL_HANDLE_DBC, dbc);
  }
  // Work of A's that a transaction holds.
  void work() {
    ASSERT_TRUE(SQL_SUCCEEDED(run(a, "update t set s = 'a' where i = 2"))) << diag(SQL_HANDLE_STMT, a);
    tdsw::SQLFreeStmt(a, SQL_CLOSE);
  }
  // A failure comes back as text, so the caller's comparison with the expected value fails and
  // prints the step and its diagnostic.
  std::string readBack() {
    tdsw::SQLFreeStmt(a, SQL_CLOSE);
    if (!SQL_SUCCEEDED(run(a, "select s from t where i = 1"))) return "exec: " + diag(SQL_HANDLE_STMT, a);
    if (tdsw::SQLFetch(a) != SQL_SUCCESS) return "fetch: " + diag(SQL_HANDLE_STMT, a);
    char text[64] = {};
    SQLLEN ind = 0;
    if (!SQL_SUCCEEDED(tdsw::SQLGetData(a, 1, SQL_C_CHAR, text, sizeof text, &ind))) return "get: " + diag(SQL_HANDLE_STMT, a);
    tdsw::SQLFreeStmt(a, SQL_CLOSE);
    return text;
  }
  SQLHDBC dbcB = nullptr;
  SQLHSTMT a = nullptr, b = nullptr;
};

enum End {
  AllRowsRead, CloseCursor, FreeClose, FreeHandle, ReExecute, MoreResults, Commit, Rollback, AutocommitOn,
  DisconnectRefused
};

TEST_F(StatementEndsTest, TheSecondConnectionWritesAtOnceAndTheFirstSeesIt) {
  const struct {
    const char* name;
    End end;
  } cases[] = {{"AllRowsRead", AllRowsRead},   {"SQLCloseCursor", CloseCursor},   {"SQLFreeStmt(SQL_CLOSE)", FreeClose},
               {"SQLFreeHandle", FreeHandle},  {"ReExecute", ReExecute},        {"SQLMoreResults", MoreResults},
               {"CommitWithACursorOpen", Commit}, {"RollbackWithACursorOpen", Rollback},
               {"AutocommitSwitchedOn", AutocommitOn}, {"DisconnectWithWorkOpen", DisconnectRefused}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto began = Clock::now();
    // These four ends need an open transaction; the other six run in autocommit mode.
    const bool transaction = c.end == Commit || c.end == Rollback || c.end == AutocommitOn || c.end == DisconnectRefused;
    if (transaction) {
      manual(true);
      work();
    }
    switch (c.end) {
      case AllRowsRead: {
        ASSERT_EQ(run(a, "select i, s from t"), SQL_SUCCESS);
        int rows = 0;
        while (tdsw::SQLFetch(a) == SQL_SUCCESS) ++rows;
        EXPECT_EQ(rows, 3000);
        // Reading to SQL_NO_DATA leaves the cursor open, so this call still has one to close and
        // succeeds.
        EXPECT_EQ(tdsw::SQLCloseCursor(a), SQL_SUCCESS);
        break;
      }
      case CloseCursor: openWithRowsLeft(); EXPECT_EQ(tdsw::SQLCloseCursor(a), SQL_SUCCESS); break;
      case FreeClose: openWithRowsLeft(); EXPECT_EQ(tdsw::SQLFreeStmt(a, SQL_CLOSE), SQL_SUCCESS); break;
      case FreeHandle:
        openWithRowsLeft();
        EXPECT_EQ(tdsw::SQLFreeHandle(SQL_HANDLE_STMT, a), SQL_SUCCESS);
        // Cleared at once, so a failed allocation does not leave TearDown a freed handle to drop;
        // later steps need the new one.
        a = nullptr;
        ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &a), SQL_SUCCESS);
        break;
      case ReExecute:
        openWithRowsLeft();
        EXPECT_EQ(tdsw::SQLCloseCursor(a), SQL_SUCCESS);
        openWithRowsLeft();
        EXPECT_EQ(tdsw::SQLCloseCursor(a), SQL_SUCCESS);
        break;
      case MoreResults:
        openWithRowsLeft();
        EXPECT_EQ(tdsw::SQLMoreResults(a), SQL_NO_DATA) << diag(SQL_HANDLE_STMT, a);
        break;
      case Commit:
      case Rollback:
        openWithRowsLeft();
        EXPECT_EQ(tdsw::SQLEndTran(SQL_HANDLE_DBC, dbc, c.end == Commit ? SQL_COMMIT : SQL_ROLLBACK), SQL_SUCCESS)
            << diag(SQL_HANDLE_DBC, dbc);
        break;
      case AutocommitOn:
        openWithRowsLeft();
        tdsw::SQLCloseCursor(a);
        // work() has left an update uncommitted; switching autocommit on commits it, with no
        // SQLEndTran needed.
        manual(false);
        break;
      case DisconnectRefused: {
        EXPECT_EQ(tdsw::SQLDisconnect(dbc), SQL_ERROR);
        std::string text, state;
        firstNative(SQL_HANDLE_DBC, dbc, &text, &state);
        EXPECT_EQ(state, "25000") << text;
        // The work is still A's: ended, it lets B in.
        EXPECT_EQ(tdsw::SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS) << diag(SQL_HANDLE_DBC, dbc);
        break;
      }
    }
    // Back to autocommit before readBack, whose select would otherwise open a new transaction and
    // leave it for the next case.
    if (transaction) manual(false);
    // Each case writes a value of its own, b1 to b10, so a row left from the case before cannot
    // pass.
    const std::string value = "b" + std::to_string(++n);
    EXPECT_TRUE(SQL_SUCCEEDED(run(b, "update t set s = '" + value + "' where i = 1"))) << diag(SQL_HANDLE_STMT, b);
    tdsw::SQLFreeStmt(b, SQL_CLOSE);
    EXPECT_EQ(readBack(), value);
    // The limit equals B's time-out of 5 seconds, so a write that waits it out fails here as well
    // as above.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count(), 5000);
  }
}

// A statement waiting for another connection's lock is cancelled by its
// query time-out: the server answers the attention at once, the statement
// fails with HYT00, and the connection runs the next statement.
TEST_F(StatementEndsTest, AQueryTimeOutOnALockWaitKeepsTheConnection) {
  // With autocommit off B's update stays uncommitted, and its lock outlives the SQLFreeStmt below,
  // which ends the statement but not the transaction.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttrWide(dbcB, SQL_ATTR_AUTOCOMMIT,
                                                  reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
  ASSERT_TRUE(SQL_SUCCEEDED(run(b, "update t set s = 'held' where i = 3"))) << diag(SQL_HANDLE_STMT, b);
  tdsw::SQLFreeStmt(b, SQL_CLOSE);
  ASSERT_EQ(SQLSetStmtAttrWide(a, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  const auto began = Clock::now();
  // A updates another row than B, 4 against 3, and is still expected to wait, so the test relies
  // on a lock wider than one row.
  EXPECT_EQ(run(a, "update t set s = 'waits' where i = 4"), SQL_ERROR);
  const long ms =
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count());
  // The lower bound shows that the statement did wait for its 1-second limit; the upper one, that
  // it ended soon after.
  EXPECT_GE(ms, 900);
  EXPECT_LT(ms, 1900);
  EXPECT_EQ(diag(SQL_HANDLE_STMT, a).substr(0, 5), "HYT00") << diag(SQL_HANDLE_STMT, a);
  EXPECT_EQ(conn->attributes[kSlotConnectionDead], 0u);
  EXPECT_EQ(tdsw::SQLEndTran(SQL_HANDLE_DBC, dbcB, SQL_ROLLBACK), SQL_SUCCESS);
  tdsw::SQLFreeStmt(a, SQL_CLOSE);
  EXPECT_TRUE(SQL_SUCCEEDED(run(a, "update t set s = 'ran' where i = 4"))) << diag(SQL_HANDLE_STMT, a);
  tdsw::SQLFreeStmt(a, SQL_CLOSE);
  ASSERT_TRUE(SQL_SUCCEEDED(run(a, "select s from t where i = 4")));
  char text[16] = {};
  SQLLEN ind = 0;
  ASSERT_EQ(tdsw::SQLFetch(a), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLGetData(a, 1, SQL_C_CHAR, text, sizeof text, &ind)));
  EXPECT_STREQ(text, "ran");
}

// A long query of the engine ends on the client's attention: by the query
// time-out (HYT00) or SQLCancel from another thread (HY008), within about
// a second, and the connection runs the next statement.
TEST_F(StatementEndsTest, ALongQueryEndsAtTheAttention) {
  // 3000 * 3000 * 10 rows, 90 million combinations, are there to keep the engine busy well past
  // the second after which the query is stopped.
  const std::string slow = "select count(*) from t x, t y, (select i from t where i <= 10) z where x.i + y.i <> z.i";
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "SQLCancel" : "query time-out");
    tdsw::SQLFreeStmt(a, SQL_CLOSE);
    // In the cancel round 0 means no time-out, so only SQLCancel is left to stop the query.
    ASSERT_EQ(SQLSetStmtAttrWide(a, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(cancel ? 0 : 1), 0),
              SQL_SUCCESS);
    std::thread canceller;
    // The thread starts before the clock is read, so the time measured can fall a little short of
    // 1000 ms; the bound of 900 allows for it.
    if (cancel)
      canceller = std::thread([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        tdsw::SQLCancel(a);
      });
    const auto began = Clock::now();
    // EXPECT rather than ASSERT: returning here would destroy a thread not yet joined, which
    // terminates the program.
    EXPECT_EQ(run(a, slow), SQL_ERROR);
    const long ms =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count());
    if (canceller.joinable()) canceller.join();
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(diag(SQL_HANDLE_STMT, a).substr(0, 5), cancel ? "HY008" : "HYT00") << diag(SQL_HANDLE_STMT, a);
    EXPECT_EQ(conn->attributes[kSlotConnectionDead], 0u);
    tdsw::SQLFreeStmt(a, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(run(a, "select count(*) from t"))) << diag(SQL_HANDLE_STMT, a);
    SQLINTEGER n = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(tdsw::SQLFetch(a), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLGetData(a, 1, SQL_C_SLONG, &n, 0, &ind)));
    EXPECT_EQ(n, 3000);
  }
}

}  // namespace
