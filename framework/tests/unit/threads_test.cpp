// Several threads on one THREADSAFE connection, each with its own
// statements: conversions that do not share state, walks over the
// connection's statements that wait for a statement in use, connects
// through one environment, and fetching that takes no process-wide lock.
// scripts/tsan.sh runs these suites under ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fetchtest.h"
#include "zulock.h"
#include "zumemory.h"

namespace {

inline SQLPOINTER P(SQLULEN n) { return reinterpret_cast<SQLPOINTER>(n); }

class ThreadsTest : public FetchTest {
 protected:
  // A THREADSAFE connection whose statements compile through the 8-bit
  // hook, so that every text is converted there and back.
  TestConnection* shared() {
    TestConnection* c = newConnection(BASE_THREADSAFE);
    if (c) c->connectFlags |= BASE_CONNECTED;
    return c;
  }
  // A statement of c over the scripted rows, with a script of its own.
  TestStatement* scripted(TestConnection* c, TestDriverStatement* script) {
    BaseStatement* st = nullptr;
    EXPECT_EQ(testDriverAllocScripted(c, &st), SQL_SUCCESS);
    if (!st) return nullptr;
    auto* s = static_cast<TestStatement*>(st);
    *script = testDriverControl.statement;
    s->script = script;
    return s;
  }
};

// Whether an unsuccessful code came with a diagnostic.
bool explained(SQLRETURN rc, BaseStatement* s) {
  return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA || s->errorList.getCount() > 0;
}

// Four threads execute, fetch and close their own statements on one
// connection, with text that is not ASCII on the way to the driver and
// back.
TEST_F(ThreadsTest, StatementsOfOneConnectionConvertSideBySide) {
  rowNumberColumn();
  TestDriverRowColumn& text = column(SQL_VARCHAR, TD_VALUE_TEXT, 20);
  snprintf(text.text, sizeof text.text, "valu\xc3\xa9");
  text.numbered = 1;
  const uint32_t kRows = 6;
  testDriverControl.rows.enabled = 1;
  testDriverControl.rows.rowCount = kRows;
  testDriverControl.statement.executeColumns = testDriverControl.statement.result.count;
  TestConnection* c = shared();
  ASSERT_NE(c, nullptr);
  c->appCodePage = 106;
  c->appCodePageMaxBytes = 4;
  const int kThreads = 4, kRounds = 60;
  std::vector<TestDriverStatement> scripts(kThreads);
  std::vector<TestStatement*> statements;
  for (int t = 0; t < kThreads; t++) statements.push_back(scripted(c, &scripts[static_cast<size_t>(t)]));
  std::atomic<int> failures{0}, unexplained{0}, rows{0};
  Latch start;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      TestStatement* s = statements[static_cast<size_t>(t)];
      const std::u16string sql = u"SELECT C1, C2 FROM T WHERE C2 <> '\u00e4\u00f6'";
      SQLINTEGER number = 0;
      char value[32];
      SQLLEN numberInd = 0, valueInd = 0;
      start.wait();
      s->SQLBindCol(1, SQL_C_SLONG, &number, 0, &numberInd);
      s->SQLBindCol(2, SQL_C_CHAR, value, sizeof value, &valueInd);
      for (int i = 0; i < kRounds; i++) {
        SQLRETURN rc = s->SQLExecDirectW(reinterpret_cast<const SQLWCHAR*>(sql.c_str()), SQL_NTS);
        if (!explained(rc, s)) unexplained++;
        if (rc != SQL_SUCCESS) {
          failures++;
          continue;
        }
        while ((rc = s->SQLFetch()) == SQL_SUCCESS) {
          if (valueInd != 6 + (number > 9 ? 2 : 1) || std::string(value, 6) != "valu\xc3\xa9") failures++;
          rows++;
        }
        if (rc != SQL_NO_DATA) failures++;
        if (!explained(rc, s)) unexplained++;
        if (s->SQLFreeStmt(SQL_CLOSE) != SQL_SUCCESS) failures++;
      }
    });
  start.open();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(unexplained.load(), 0);
  EXPECT_EQ(rows.load(), kThreads * kRounds * static_cast<int>(kRows));
  for (TestStatement* s : statements) EXPECT_EQ(testDriverFreeStatement(s), SQL_SUCCESS);
}

// Eight threads allocate, connect, disconnect and free connections of one
// environment; each allocation's diagnostics are its own.
TEST_F(ThreadsTest, ConnectsThroughOneEnvironment) {
  BaseEnv* env = newEnv();
  ASSERT_NE(env, nullptr);
  const int kThreads = 8, kRounds = 25;
  std::atomic<int> failures{0};
  Latch start;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&] {
      const std::u16string in = u"DRIVER=WdTestDriver;UID=someone;PWD=secret";
      start.wait();
      for (int i = 0; i < kRounds; i++) {
        BaseConnection* c = nullptr;
        if (testDriverAllocConnection(env, &c) != SQL_SUCCESS || !c) {
          failures++;
          continue;
        }
        // The driver records each logon in the script: one of our own.
        TestDriverConnect script = testDriverControl.connect;
        static_cast<TestConnection*>(c)->connectScript = &script;
        SQLRETURN rc = c->SQLDriverConnectW(nullptr, reinterpret_cast<const SQLWCHAR*>(in.c_str()), SQL_NTS, nullptr,
                                            0, nullptr, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) failures++;
        if (SQL_SUCCEEDED(rc) && c->SQLDisconnect() != SQL_SUCCESS) failures++;
        SQLINTEGER version = 0;
        if (env->SQLGetEnvAttr(SQL_ATTR_ODBC_VERSION, &version, 0, nullptr) != SQL_SUCCESS) failures++;
        if (testDriverFreeConnection(c) != SQL_SUCCESS) failures++;
      }
    });
  start.open();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(env->connectionCount, 0u);
}

// ---- walks over the connection's statements ----

struct WalkCase {
  const char* name;
  // Made ready before the busy statement's call starts.
  std::function<void(TestConnection*, TestStatement* busy, TestStatement* other)> prepare;
  // Runs on a second thread while the busy statement's call runs.
  std::function<void(TestConnection*, TestStatement* busy, TestStatement* other)> walk;
  // What the walk left on the busy statement.
  std::function<void(TestConnection*, TestStatement* busy, TestStatement* other)> check;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class ThreadsWalkTest : public ThreadsTest, public ::testing::WithParamInterface<WalkCase> {};

// A statement busy in a call on one thread; the walk on another waits for
// that call to end before it touches the statement.
TEST_P(ThreadsWalkTest, WaitsForTheStatementInUse) {
  TestConnection* c = shared();
  ASSERT_NE(c, nullptr);
  TestStatement* busy = newStatement(c);
  TestStatement* other = newStatement(c);
  ASSERT_TRUE(busy && other);
  GetParam().prepare(c, busy, other);
  Latch inside, release;
  busy->onWork = [&] {
    inside.open();
    release.wait();
  };
  std::thread user([&] { busy->scriptedCall(SQL_API_SQLGETSTMTOPTION); });
  inside.wait();
  std::atomic<bool> walked{false};
  std::thread walker([&] {
    GetParam().walk(c, busy, other);
    walked = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(walked.load()) << "the walk did not wait for the statement's call";
  release.open();
  user.join();
  walker.join();
  busy->onWork = nullptr;
  GetParam().check(c, busy, other);
}

const WalkCase kWalkCases[] = {
    {"EndOfTransactionResets",
     [](TestConnection* c, TestStatement* busy, TestStatement*) {
       TestDriverConnect& s = testDriverControl.connect;
       s.info[s.infoCount++] = TestDriverInfo{SQL_CURSOR_COMMIT_BEHAVIOR, BASE_INFO_U16, SQL_CB_DELETE, ""};
       c->autocommit = SQL_AUTOCOMMIT_OFF;
       ASSERT_EQ(c->startTransactionIfNecessary(), 0);
       busy->state = STMT_PREPARED;
       busy->prepareKind = PREP_PREPARED;
     },
     [](TestConnection* c, TestStatement*, TestStatement*) { EXPECT_EQ(c->SQLTransact(SQL_COMMIT), SQL_SUCCESS); },
     [](TestConnection*, TestStatement* busy, TestStatement*) { EXPECT_EQ(busy->state, STMT_ALLOCATED); }},
    {"ConnectionStatementAttribute", [](TestConnection*, TestStatement*, TestStatement*) {},
     [](TestConnection* c, TestStatement*, TestStatement*) {
       EXPECT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_MAX_ROWS, P(5), 0), SQL_SUCCESS);
     },
     [](TestConnection*, TestStatement* busy, TestStatement* other) {
       EXPECT_EQ(busy->options.maxRows, 5u);
       EXPECT_EQ(other->options.maxRows, 5u);
     }},
    {"FreedDescriptor",
     [](TestConnection* c, TestStatement* busy, TestStatement*) {
       busy->currentARD = new BaseAXDWR(c, nullptr, false);
     },
     [](TestConnection*, TestStatement* busy, TestStatement*) { delete busy->currentARD; },
     [](TestConnection*, TestStatement* busy, TestStatement*) {
       EXPECT_EQ(busy->currentARD, busy->implicitARD);
       EXPECT_TRUE(busy->stmtFlags & BaseStatement::BindingsChanged);
     }},
    {"PositionedCursor",
     [](TestConnection*, TestStatement* busy, TestStatement* other) {
       other->cursorStatement = busy;
       busy->state = STMT_CURSOR_OPEN;
       busy->currentRow = 1;
     },
     [](TestConnection*, TestStatement*, TestStatement* other) { other->checkPositionedCursor(); },
     [](TestConnection*, TestStatement* busy, TestStatement* other) {
       other->cursorStatement = nullptr;
       busy->state = STMT_ALLOCATED;
     }},
};

INSTANTIATE_TEST_SUITE_P(Walks, ThreadsWalkTest, ::testing::ValuesIn(kWalkCases),
                         [](const ::testing::TestParamInfo<WalkCase>& i) { return std::string(i.param.name); });

// A positioned statement whose cursor was freed meanwhile: a cursor-state
// error, the freed statement not read.
TEST_F(ThreadsTest, PositionedCursorFreedMeanwhile) {
  useDriverCatalogue();
  TestConnection* c = shared();
  TestStatement* cursor = newStatement(c);
  TestStatement* positioned = newStatement(c);
  ASSERT_TRUE(cursor && positioned);
  positioned->cursorStatement = cursor;
  forget(cursor);
  ASSERT_EQ(testDriverFreeStatement(cursor), SQL_SUCCESS);
  ZuErrorKeeper::setErrorList(&positioned->errorList);
  EXPECT_EQ(positioned->checkPositionedCursor(), 1);
  ZuErrorKeeper::giveUpErrorList();
  EXPECT_EQ(recordStates(positioned->errorList), "24000e/6038");
  positioned->cursorStatement = nullptr;
}

// Statements come and go while another thread's walks run over them.
TEST_F(ThreadsTest, WalksSkipStatementsFreedMeanwhile) {
  TestConnection* c = shared();
  ASSERT_NE(c, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::thread churn([&] {
    while (!stop) {
      BaseStatement* s = nullptr;
      if (testDriverAllocStatement(c, &s) != SQL_SUCCESS || !s) {
        failures++;
        continue;
      }
      if (static_cast<TestStatement*>(s)->scriptedCall(SQL_API_SQLGETSTMTOPTION) != SQL_SUCCESS) failures++;
      if (testDriverFreeStatement(s) != SQL_SUCCESS) failures++;
    }
  });
  for (int i = 0; i < 300; i++)
    if (c->SQLSetConnectAttrW(SQL_ATTR_MAX_ROWS, P(static_cast<SQLULEN>(i)), 0) != SQL_SUCCESS) failures++;
  stop = true;
  churn.join();
  EXPECT_EQ(failures.load(), 0);
}

// ---- fetching without a process-wide lock ----

// A thread holding the process-wide per-thread lock does not hold up a
// statement that fetches converted cells.
TEST_F(ThreadsTest, FetchTakesNoProcessWideLock) {
  rowNumberColumn();
  TestDriverRowColumn& text = column(SQL_VARCHAR, TD_VALUE_TEXT, 20);
  snprintf(text.text, sizeof text.text, "value");
  text.numbered = 1;
  TestStatement* s = open(50);
  ASSERT_NE(s, nullptr);
  SQLINTEGER number = 0;
  char value[32];
  SQLLEN numberInd = 0, valueInd = 0;
  ASSERT_EQ(s->SQLBindCol(1, SQL_C_SLONG, &number, 0, &numberInd), SQL_SUCCESS);
  ASSERT_EQ(s->SQLBindCol(2, SQL_C_CHAR, value, sizeof value, &valueInd), SQL_SUCCESS);
  Latch registered, held, fetched;
  std::atomic<int> rows{0};
  std::thread fetcher([&] {
    // The first call on a thread registers it, under the lock.
    if (s->SQLFetch() == SQL_SUCCESS) rows++;
    registered.open();
    held.wait();
    while (s->SQLFetch() == SQL_SUCCESS) rows++;
    fetched.open();
  });
  std::thread holder([&] {
    registered.wait();
    MDS_PERTHREAD_LOCK.enter();
    held.open();
    fetched.waitFor(std::chrono::seconds(5));
    MDS_PERTHREAD_LOCK.leave();
  });
  const bool done = fetched.waitFor(std::chrono::seconds(3));
  EXPECT_TRUE(done) << "fetching waited for the per-thread lock";
  fetcher.join();
  holder.join();
  EXPECT_EQ(rows.load(), 50);
}

}  // namespace
