// Threads each on a connection of their own, through the manager, against
// the peer's SQL mode with a data source as a newcomer writes it: every
// connection is served at once over one database, and every result reads
// back what that thread wrote.
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <memory>
#include <thread>

#include "or8moduletest.h"
#include "peerengine.h"

namespace {

const int kThreads = 8;
const int kRounds = 100;  // an insert and a query each: 200 executions a thread

// The first record of a handle, for a failure's message.
std::string diag(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {}, text[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &length))) return "no record";
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

const SQLCHAR kConnect[] = "DSN=ora;UID=appuser;PWD=secret";

class ThreadsOwnConnectionsTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    engine = std::make_unique<tnspeer::PeerEngine>();
    ASSERT_TRUE(engine->ok()) << engine->error();
    peer = std::make_unique<Peer>([this] { return engine->session(); }, 0);
    ASSERT_TRUE(peer->ok());
    std::ofstream(home() + "/.odbc.ini") << "[ora]\nDriver=ORAWIRE23\nHostName=127.0.0.1\nPortNumber=" << peer->port()
                                         << "\nSID=ORCL\n";
    ASSERT_TRUE(managerConnection());
    // The table every thread writes to, made on a connection that stays
    // open through the test: the others never wait for it.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, const_cast<SQLCHAR*>(kConnect), SQL_NTS, nullptr, 0,
                                               nullptr, SQL_DRIVER_NOPROMPT)))
        << diag(SQL_HANDLE_DBC, dbc);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s)));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLExecDirect(s, (SQLCHAR*)"create table t (k NUMBER(10) primary key, n NUMBER(10), s VARCHAR2(40))", SQL_NTS)))
        << diag(SQL_HANDLE_STMT, s);
  }
  void TearDown() override {
    if (s != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, s);
    if (dbc != SQL_NULL_HDBC) {
      SQLDisconnect(dbc);
      releaseManagerConnection();
    }
    peer.reset();
    engine.reset();
    ModuleTest::TearDown();
  }
  std::unique_ptr<tnspeer::PeerEngine> engine;
  std::unique_ptr<Peer> peer;
  SQLHSTMT s = SQL_NULL_HSTMT;
};

// One thread's work; the first mismatch or failure in *failure.
void work(SQLHENV env, int t, std::string* failure) {
  auto fail = [&](const std::string& what) {
    if (failure->empty()) *failure = "thread " + std::to_string(t) + ": " + what;
  };
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT insert = SQL_NULL_HSTMT, query = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) return fail("no connection handle");
  // A guard only: a connection the server never serves fails in bounded time.
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, const_cast<SQLCHAR*>(kConnect), SQL_NTS, nullptr, 0, nullptr,
                                      SQL_DRIVER_NOPROMPT))) {
    fail("connect: " + diag(SQL_HANDLE_DBC, dbc));
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return;
  }
  SQLINTEGER key = 0, number = 0, readNumber = 0;
  SQLCHAR text[41] = {}, readText[41] = {};
  SQLLEN textLength = SQL_NTS, numberLength = 0, readLength = 0, fixedLength = 0;
  bool ok = SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &insert)) &&
            SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &query));
  // The same for a reply that never comes.
  for (SQLHSTMT s : {insert, query})
    ok = ok && SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(20), 0));
  ok = ok && SQL_SUCCEEDED(SQLPrepare(insert, (SQLCHAR*)"insert into t (k, n, s) values (?, ?, ?)", SQL_NTS)) &&
       SQL_SUCCEEDED(SQLBindParameter(insert, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &key, 0, &fixedLength)) &&
       SQL_SUCCEEDED(SQLBindParameter(insert, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &number, 0, &fixedLength)) &&
       SQL_SUCCEEDED(SQLBindParameter(insert, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, text, sizeof text,
                                      &textLength)) &&
       SQL_SUCCEEDED(SQLPrepare(query, (SQLCHAR*)"select n, s from t where k = ?", SQL_NTS)) &&
       SQL_SUCCEEDED(SQLBindParameter(query, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &key, 0, &fixedLength)) &&
       SQL_SUCCEEDED(SQLBindCol(query, 1, SQL_C_SLONG, &readNumber, 0, &numberLength)) &&
       SQL_SUCCEEDED(SQLBindCol(query, 2, SQL_C_CHAR, readText, sizeof readText, &readLength));
  if (!ok) fail("set-up: " + diag(SQL_HANDLE_STMT, insert) + " / " + diag(SQL_HANDLE_STMT, query));
  for (int i = 0; ok && i < kRounds; i++) {
    key = t * 1000 + i;
    number = key * 7 - 3;
    snprintf(reinterpret_cast<char*>(text), sizeof text, "thread %d row %d", t, i);
    if (!SQL_SUCCEEDED(SQLExecute(insert))) {
      fail("insert " + std::to_string(i) + ": " + diag(SQL_HANDLE_STMT, insert));
      break;
    }
    readNumber = 0;
    readText[0] = 0;
    if (!SQL_SUCCEEDED(SQLExecute(query)) || !SQL_SUCCEEDED(SQLFetch(query))) {
      fail("query " + std::to_string(i) + ": " + diag(SQL_HANDLE_STMT, query));
      break;
    }
    if (readNumber != number || std::string(reinterpret_cast<char*>(readText)) != reinterpret_cast<char*>(text))
      fail("row " + std::to_string(i) + " read " + std::to_string(readNumber) + " '" +
           reinterpret_cast<char*>(readText) + "'");
    if (SQLFetch(query) != SQL_NO_DATA) fail("a second row for key " + std::to_string(key));
    SQLCloseCursor(query);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, insert);
  SQLFreeHandle(SQL_HANDLE_STMT, query);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

TEST_F(ThreadsOwnConnectionsTest, EachThreadReadsBackWhatItWrote) {
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) threads.emplace_back(work, env, t, &failures[t]);
  for (std::thread& th : threads) th.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  // Every row of every thread is there, each once.
  SQLINTEGER rows = 0;
  SQLLEN length = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"select count(*) from t", SQL_NTS))) << diag(SQL_HANDLE_STMT, s);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_SLONG, &rows, 0, &length)));
  EXPECT_EQ(rows, kThreads * kRounds);
  EXPECT_EQ(engine->counts().sessions, kThreads + 1);
}

// A query time-out stops a long statement on one connection the way a
// server does (the driver's break answered with the server's break, reset
// and the cancel error), and that connection goes on; another connection
// is served all the while.
using ThreadsSqlModeBreakTest = ThreadsOwnConnectionsTest;

TEST_F(ThreadsSqlModeBreakTest, AQueryTimeoutBreaksALongStatementWhileAnotherConnectionRuns) {
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0)));
  std::string other;
  std::thread beside([&] { work(env, 9, &other); });
  const auto start = std::chrono::steady_clock::now();
  const SQLRETURN rc = SQLExecDirect(
      s, (SQLCHAR*)"with recursive c(x) as (select 1 union all select x + 1 from c where x < 20000000) "
                   "select count(*) from c", SQL_NTS);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string record = diag(SQL_HANDLE_STMT, s);
  beside.join();
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(record.substr(0, 5), "HYT00") << record;
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(other, "");
  // The connection is in step: the next statement runs.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"select count(*) from t", SQL_NTS))) << diag(SQL_HANDLE_STMT, s);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s)));
}

}  // namespace
