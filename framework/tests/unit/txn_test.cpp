// Statements and the connection's attributes and transactions: statement
// attributes set on a connection reach new and open statements, and the end
// of a transaction moves statements as the cursor behaviour says.
#include <thread>

#include "stmtfixture.h"

namespace {

inline SQLPOINTER P(SQLULEN n) { return reinterpret_cast<SQLPOINTER>(n); }

class TxnStmtTest : public StmtTest {
 protected:
  TestConnection* connection() {
    TestConnection* c = newConnection(BASE_THREAD_PER_CONNECTION);
    c->connectFlags |= BASE_CONNECTED;
    return c;
  }
  static void scriptBehaviour(uint16_t infoType, uint32_t behaviour) {
    TestDriverConnect& s = testDriverControl.connect;
    s.info[s.infoCount++] = TestDriverInfo{infoType, BASE_INFO_U16, behaviour, ""};
  }
  static std::string states(BaseConnection* c) { return recordStates(c->errorList); }
  // A manual-commit transaction is open on c.
  static void openTransaction(TestConnection* c) {
    c->autocommit = SQL_AUTOCOMMIT_OFF;
    ASSERT_EQ(c->startTransactionIfNecessary(), 0);
  }
};

TEST_F(TxnStmtTest, StatementAttributesOnTheConnectionReachEveryStatement) {
  useDriverCatalogue();
  TestConnection* c = connection();
  TestStatement* open = newStatement(c);
  EXPECT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_MAX_ROWS, P(5), 0), SQL_SUCCESS) << states(c);
  TestStatement* later = newStatement(c);
  EXPECT_EQ(open->options.maxRows, 5u);
  EXPECT_EQ(later->options.maxRows, 5u);
  // Above the driver's limit: the limit, warning 9 with its own text.
  c->maxRowsLimit = 3;
  EXPECT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_MAX_ROWS, P(5), 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(states(c), "01S02w/6067");
  EXPECT_EQ(open->options.maxRows, 3u);
  // Downgraded as a statement would be: lock is not offered (info 43 = 9).
  EXPECT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_CONCURRENCY, P(SQL_CONCUR_LOCK), 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(states(c), "01S02w");
  EXPECT_EQ(c->stmtDefaults.concurrency, static_cast<uint32_t>(SQL_CONCUR_VALUES));
  EXPECT_EQ(open->options.concurrency, static_cast<uint32_t>(SQL_CONCUR_VALUES));
  EXPECT_EQ(newStatement(c)->options.concurrency, static_cast<uint32_t>(SQL_CONCUR_VALUES));
  // Not supported by the driver: nothing stored.
  EXPECT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_ASYNC_ENABLE, P(SQL_ASYNC_ENABLE_ON), 0), SQL_ERROR);
  EXPECT_EQ(states(c), "HY092e");
  EXPECT_EQ(open->options.flags & BaseStmtOptions::Async, 0u);
  // The query time-out, whatever the driver's capabilities: open and new
  // statements take it, and the connection reads it back.
  EXPECT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_QUERY_TIMEOUT, P(9), 0), SQL_SUCCESS) << states(c);
  EXPECT_EQ(open->options.queryTimeout, 9u);
  EXPECT_EQ(newStatement(c)->options.queryTimeout, 9u);
  SQLUINTEGER timeout = 0;
  EXPECT_EQ(c->SQLGetConnectAttrW(SQL_ATTR_QUERY_TIMEOUT, &timeout, 0, nullptr), SQL_SUCCESS) << states(c);
  EXPECT_EQ(timeout, 9u);
}

struct EndCase {
  const char* name;
  uint16_t completion;
  uint32_t behaviour;
  uint32_t workarounds;
  StatementState before;
  StatementState after;
  bool prepareAgain;
};

const EndCase kEndCases[] = {
    {"DeleteClosesAnOpenCursorToAllocated", SQL_COMMIT, SQL_CB_DELETE, 0, STMT_CURSOR_OPEN, STMT_ALLOCATED, false},
    {"DeleteWithReprepareKeepsItPrepared", SQL_COMMIT, SQL_CB_DELETE, 0x1, STMT_CURSOR_OPEN, STMT_PREPARED, true},
    {"DeleteDropsAPreparedStatement", SQL_COMMIT, SQL_CB_DELETE, 0, STMT_PREPARED, STMT_ALLOCATED, false},
    {"CloseAfterRollbackKeepsItPrepared", SQL_ROLLBACK, SQL_CB_CLOSE, 0, STMT_PREPARED, STMT_PREPARED, false},
    {"CloseAfterRollbackClosesTheCursor", SQL_ROLLBACK, SQL_CB_CLOSE, 0, STMT_CURSOR_OPEN, STMT_PREPARED, false},
    {"PreserveLeavesTheCursor", SQL_COMMIT, SQL_CB_PRESERVE, 0, STMT_CURSOR_OPEN, STMT_CURSOR_OPEN, false},
    {"AllocatedStatementsStay", SQL_COMMIT, SQL_CB_DELETE, 0x1, STMT_ALLOCATED, STMT_ALLOCATED, false},
};

class EndTranTest : public TxnStmtTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndTranTest, StatementsFollowTheCursorBehaviour) {
  const EndCase& k = GetParam();
  scriptBehaviour(k.completion == SQL_COMMIT ? SQL_CURSOR_COMMIT_BEHAVIOR : SQL_CURSOR_ROLLBACK_BEHAVIOR, k.behaviour);
  TestConnection* c = connection();
  c->workarounds = k.workarounds;
  TestStatement* s = newStatement(c);
  TestStatement* other = newStatement(c);
  s->state = k.before;
  other->state = k.before;
  openTransaction(c);
  EXPECT_EQ(c->SQLTransact(k.completion), SQL_SUCCESS) << states(c);
  for (TestStatement* t : {s, other}) {
    EXPECT_EQ(t->state, k.after);
    EXPECT_EQ((t->stmtFlags & BaseStatement::MustPrepareAgain) != 0, k.prepareAgain);
  }
  EXPECT_FALSE(c->connectFlags & BASE_TXN_OPEN);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndTranTest, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

TEST_F(TxnStmtTest, DriverAttributesStartTheTransaction) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  c->autocommit = SQL_AUTOCOMMIT_OFF;
  s->SQLSetStmtAttrW(1041, P(1), 0);
  EXPECT_EQ(c->txn->startCount, 1);
  EXPECT_TRUE(c->connectFlags & BASE_TXN_OPEN);
}

// Under THREADSAFE nothing serialises a connection's calls: statements and
// descriptors come and go on many threads at once, and the lists holding
// them stay whole.
TEST_F(TxnStmtTest, StatementsComeAndGoOnManyThreads) {
  TestConnection* c = newConnection(BASE_THREADSAFE);
  Latch start;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&] {
      start.wait();
      for (int i = 0; i < 300; i++) {
        BaseStatement* s = nullptr;
        if (testDriverAllocStatement(c, &s) != SQL_SUCCESS || !s) {
          failures++;
          continue;
        }
        BaseAXDWR* d = new BaseAXDWR(c, nullptr, false);
        delete d;
        if (testDriverFreeStatement(s) != SQL_SUCCESS) failures++;
      }
    });
  start.open();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(c->statements.getCount(), 0u);
  EXPECT_EQ(c->descriptors.getCount(), 0u);
}

}  // namespace
