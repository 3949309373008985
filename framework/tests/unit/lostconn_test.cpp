// Bounded calls over the test driver: the query time-out of every statement
// and as the connection's default, the deadline each statement call carries,
// and a connection marked lost, which refuses every call without reaching
// the driver until SQLDisconnect.
#include <fstream>
#include <functional>
#include <memory>

#include "stmtfixture.h"
#include "zudeadline.h"

namespace {

inline SQLPOINTER P(SQLULEN n) { return reinterpret_cast<SQLPOINTER>(n); }

class LostConnTest : public StmtTest {
 protected:
  void SetUp() override {
    StmtTest::SetUp();
    useDriverCatalogue();
    std::ofstream(home() + "/.odbc.ini") << "[wdtest]\nDriver=WdTestDriver\n";
    testDriverControl.statement.rowCount = 1;
  }
  TestConnection* connection() {
    TestConnection* c = newConnection(BASE_THREAD_PER_CONNECTION);
    if (c) c->driverFlags |= BASE_CAP_UNICODE_COMPILE;
    return c;
  }
  static SQLRETURN connect(TestConnection* c) {
    std::u16string in = u16("DSN=wdtest");
    SQLWCHAR out[256] = {};
    SQLSMALLINT length = 0;
    return c->SQLDriverConnectW(nullptr, reinterpret_cast<const SQLWCHAR*>(in.c_str()), SQL_NTS, out, 255, &length,
                                SQL_DRIVER_NOPROMPT);
  }
  TestStatement* statement(TestConnection* c) {
    BaseStatement* s = nullptr;
    EXPECT_EQ(testDriverAllocScripted(c, &s), SQL_SUCCESS) << recordStates(c->errorList);
    if (s) made_.push_back(s);
    return static_cast<TestStatement*>(s);
  }
  void TearDown() override {
    for (BaseStatement* s : made_) delete s;
    made_.clear();
    StmtTest::TearDown();
  }
  static SQLRETURN execDirect(BaseStatement* s, const char* text) {
    std::u16string t = u16(text);
    return s->SQLExecDirectW(reinterpret_cast<const SQLWCHAR*>(t.c_str()), SQL_NTS);
  }
  // Every call the driver's hooks have counted, of the connection and of s.
  static uint64_t driverCalls(const TestStatement* s) {
    uint64_t n = 0;
    for (uint32_t k : testDriverControl.calls) n += k;
    for (uint32_t k : s->calls) n += k;
    n += static_cast<uint64_t>(testDriverControl.statement.executeCount) + testDriverControl.statement.compileCount +
         static_cast<uint64_t>(testDriverControl.txn.callCount) + testDriverControl.rows.fetchCalls +
         static_cast<uint64_t>(testDriverControl.cancel.serverCancels) + testDriverControl.cancel.asyncCancels;
    return n;
  }
  void forgetMade(BaseStatement* s) {
    for (size_t i = 0; i < made_.size(); i++)
      if (made_[i] == s) made_.erase(made_.begin() + static_cast<long>(i));
  }

  std::vector<BaseStatement*> made_;
};

// Set before the connect, the connection's default reaches the statements
// made after it, reads back on the connection, and bounds their calls.
TEST_F(LostConnTest, QueryTimeoutDefaultSetBeforeConnect) {
  TestConnection* c = connection();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_QUERY_TIMEOUT, P(7), 0), SQL_SUCCESS) << recordStates(c->errorList);
  ASSERT_EQ(connect(c), SQL_SUCCESS) << recordStates(c->errorList);
  SQLUINTEGER onConnection = 0;
  EXPECT_EQ(c->SQLGetConnectAttrW(SQL_ATTR_QUERY_TIMEOUT, &onConnection, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(onConnection, 7u);
  TestStatement* s = statement(c);
  ASSERT_NE(s, nullptr);
  SQLULEN onStatement = 0;
  EXPECT_EQ(s->SQLGetStmtAttrW(SQL_ATTR_QUERY_TIMEOUT, &onStatement, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(onStatement, 7u);

  // What the driver sees inside the execute: seven seconds from its start.
  int64_t deadline = -1, at = 0;
  s->onEntrance = [&] {
    deadline = s->callDeadlineMs;
    at = zuMonotonicMs();
  };
  ASSERT_EQ(execDirect(s, "update t set a = 1"), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_GT(deadline - at, 6000);
  EXPECT_LE(deadline - at, 7000);
  // 0 is none.
  ASSERT_EQ(s->SQLSetStmtAttrW(SQL_ATTR_QUERY_TIMEOUT, P(0), 0), SQL_SUCCESS);
  ASSERT_EQ(s->SQLGetStmtAttrW(SQL_ATTR_QUERY_TIMEOUT, &onStatement, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(onStatement, 0u);
  ASSERT_EQ(execDirect(s, "update t set a = 2"), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(deadline, 0);
}

struct LostCall {
  const char* name;
  std::function<SQLRETURN(TestConnection*, TestStatement*)> call;
  bool onStatement;  // the record is on the statement's list
};

// Every call after the mark posts 08S01 at once, and no hook of the driver
// runs, not even its entrance.
TEST_F(LostConnTest, EveryCallRefusedWithoutTheDriver) {
  TestConnection* c = connection();
  ASSERT_EQ(connect(c), SQL_SUCCESS) << recordStates(c->errorList);
  TestStatement* s = statement(c);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(execDirect(s, "select a from t"), SQL_SUCCESS) << recordStates(s->errorList);
  c->markConnectionLost();
  EXPECT_TRUE(c->isConnectionLost());
  const LostCall calls[] = {
      {"SQLExecDirect", [](TestConnection*, TestStatement* st) { return execDirect(st, "select 1"); }, true},
      {"SQLFetch", [](TestConnection*, TestStatement* st) { return st->SQLFetch(); }, true},
      {"SQLGetStmtAttr",
       [](TestConnection*, TestStatement* st) {
         SQLULEN v = 0;
         return st->SQLGetStmtAttrW(SQL_ATTR_QUERY_TIMEOUT, &v, 0, nullptr);
       },
       true},
      {"SQLFreeStmtClose", [](TestConnection*, TestStatement* st) { return st->SQLFreeStmt(SQL_CLOSE); }, true},
      {"SQLCancel", [](TestConnection*, TestStatement* st) { return st->SQLCancel(); }, true},
      {"SQLGetInfo",
       [](TestConnection* cn, TestStatement*) {
         SQLWCHAR name[64];
         return cn->SQLGetInfoW(SQL_DBMS_NAME, name, sizeof name, nullptr);
       },
       false},
      {"SQLEndTran", [](TestConnection* cn, TestStatement*) { return cn->SQLTransact(SQL_COMMIT); }, false},
      {"SQLSetConnectAttr",
       [](TestConnection* cn, TestStatement*) {
         return cn->SQLSetConnectAttrW(SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0);
       },
       false},
      {"SQLGetConnectAttrOther",
       [](TestConnection* cn, TestStatement*) {
         SQLUINTEGER v = 0;
         return cn->SQLGetConnectAttrW(SQL_ATTR_AUTOCOMMIT, &v, 0, nullptr);
       },
       false},
  };
  for (const LostCall& k : calls) {
    const uint64_t before = driverCalls(s);
    EXPECT_EQ(k.call(c, s), SQL_ERROR) << k.name;
    EXPECT_EQ(recordStates(k.onStatement ? s->errorList : c->errorList), "08S01e") << k.name;
    EXPECT_EQ(driverCalls(s), before) << k.name;
  }
  // A descriptor of the connection refuses as well.
  SQLSMALLINT count = 0;
  EXPECT_EQ(s->currentARD->SQLGetDescFieldW(0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_ERROR);
  // The environment's commit does not reach the driver either.
  const int32_t ends = testDriverControl.txn.callCount;
  c->autocommit = SQL_AUTOCOMMIT_OFF;
  c->connectFlags |= BASE_TXN_OPEN;
  EXPECT_EQ(c->env->SQLTransact(SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(testDriverControl.txn.callCount, ends);
  EXPECT_EQ(c->autocommit, SQL_AUTOCOMMIT_OFF);
}

// What still runs: the dead-connection query (answered by the framework,
// whatever the driver would say), the release of a statement, and
// SQLDisconnect, which succeeds locally, open transaction or not; the handle
// then connects again.
TEST_F(LostConnTest, DeadReadsTrueAndDisconnectStartsAfresh) {
  TestConnection* c = connection();
  ASSERT_EQ(connect(c), SQL_SUCCESS) << recordStates(c->errorList);
  TestStatement* s = statement(c);
  TestStatement* u = statement(c);
  ASSERT_TRUE(s && u);
  testDriverControl.connect.connectionDead = 0;
  SQLUINTEGER dead = 99;
  ASSERT_EQ(c->SQLGetConnectAttrW(SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_FALSE));

  c->autocommit = SQL_AUTOCOMMIT_OFF;
  c->connectFlags |= BASE_TXN_OPEN;
  c->markConnectionLost();
  const uint32_t entries = testDriverControl.calls[TD_ENTRY_HOOK];
  ASSERT_EQ(c->SQLGetConnectAttrW(SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_TRUE));
  EXPECT_EQ(testDriverControl.calls[TD_ENTRY_HOOK], entries);

  // The driver's own release of a statement, and the framework's SQL_DROP.
  const uint32_t freed = testDriverControl.statement.freed;
  forgetMade(s);
  EXPECT_EQ(testDriverFreeStatement(s), SQL_SUCCESS);
  EXPECT_EQ(testDriverControl.statement.freed, freed + 1);
  forgetMade(u);
  EXPECT_EQ(u->SQLFreeStmt(SQL_DROP), SQL_SUCCESS);
  // No new statement on it.
  BaseStatement* refused = nullptr;
  EXPECT_EQ(testDriverAllocScripted(c, &refused), SQL_ERROR);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(recordStates(c->errorList), "08S01e");

  const int32_t ends = testDriverControl.txn.callCount;
  EXPECT_EQ(c->SQLDisconnect(), SQL_SUCCESS) << recordStates(c->errorList);
  EXPECT_EQ(testDriverControl.txn.callCount, ends);
  EXPECT_FALSE(c->isConnectionLost());
  EXPECT_EQ(c->connectFlags & BASE_CONNECTED, 0);

  c->autocommit = SQL_AUTOCOMMIT_ON;
  ASSERT_EQ(connect(c), SQL_SUCCESS) << recordStates(c->errorList);
  TestStatement* again = statement(c);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(execDirect(again, "update t set a = 3"), SQL_SUCCESS) << recordStates(again->errorList);
  ASSERT_EQ(c->SQLGetConnectAttrW(SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_FALSE));
}

// A driver whose disconnect fails (its server gone): on a lost connection
// the failure does not count, on a live one it does.
class FailingDisconnect : public TestConnection {
 public:
  using TestConnection::TestConnection;
  int setToAllocatedState() override {
    addOdbcError(BASE_ERR_LINK_FAILURE);
    return 1;
  }
};

TEST_F(LostConnTest, DisconnectOfALostConnectionIgnoresTheDriversFailure) {
  BaseEnv* env = newEnv();
  ASSERT_NE(env, nullptr);
  std::unique_ptr<FailingDisconnect> c(new FailingDisconnect(env));
  c->threadingModel = BASE_THREAD_PER_CONNECTION;
  ASSERT_EQ(connect(c.get()), SQL_SUCCESS) << recordStates(c->errorList);
  EXPECT_EQ(c->SQLDisconnect(), SQL_ERROR);
  EXPECT_NE(c->connectFlags & BASE_CONNECTED, 0);
  c->markConnectionLost();
  EXPECT_EQ(c->SQLDisconnect(), SQL_SUCCESS);
  EXPECT_EQ(recordStates(c->errorList), "");
  EXPECT_EQ(c->connectFlags & BASE_CONNECTED, 0);
  EXPECT_FALSE(c->isConnectionLost());
}

// The numbers the drivers post for a connection that stopped answering read
// their SQLSTATEs and texts from the joined catalogue.
TEST_F(LostConnTest, ErrorNumbersReadTheirStates) {
  TestConnection* c = connection();
  ASSERT_NE(c, nullptr);
  const struct {
    uint16_t number;
    const char* state;
    const char* text;
  } cases[] = {{BASE_ERR_LINK_FAILURE, "08S01", "Communication link failure"},
               {BASE_ERR_TIMEOUT, "HYT00", "Timeout expired"},
               {BASE_ERR_CONNECTION_TIMEOUT, "HYT01", "Connection timeout expired"}};
  for (const auto& k : cases) {
    ASSERT_EQ(c->standardEntrance(SQL_API_SQLGETINFO), 0);
    addOdbcError(k.number);
    c->standardExit(SQL_ERROR);
    ASSERT_EQ(c->errorList.getCount(), 1u) << k.state;
    EXPECT_EQ(sqlState(c->errorList.errorAt(0)), k.state);
    SQLWCHAR state[6] = {}, text[256] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    ASSERT_EQ(c->errorList.SQLGetDiagRecW(1, state, &native, text, 256, &length), SQL_SUCCESS);
    EXPECT_NE(narrow(text).find(k.text), std::string::npos) << narrow(text);
  }
}

}  // namespace
