// The 8-bit build: the query time-out as a connection default and a
// statement's call deadline, and a lost connection's refusals through the
// 8-bit and the W entries.
#include "bareconn.h"
#include "baseenv.h"
#include "zudeadline.h"
#include "zutestenv.h"

namespace {

// Checks how a query time-out and a lost connection are handled around the driver hooks.
// CountingConnection and CountingStatement count their hook calls, so a test can tell whether a
// call got as far as the driver. One test saves a time-out before connecting and follows it to a
// new statement and its deadline; the other marks the connection lost, expects refusals with
// unchanged counts, then drops the statement and disconnects.
static_assert(WD_BASE_UTF16 == 0, "wdbase8 is the 8-bit build");

// ODBC passes integer attribute values in the pointer argument itself.
inline SQLPOINTER P(SQLULEN n) { return reinterpret_cast<SQLPOINTER>(n); }

// Counts its driver hooks; its connect applies the saved attributes the way
// the connect flow does once logged on.
class CountingConnection : public BareConnection {
 public:
  explicit CountingConnection(BaseEnv* env) : BareConnection(env) {}
  int driverStandardEntrance() override {
    hooks++;
    return 0;
  }
  int driverStandardExit() override {
    hooks++;
    return 0;
  }
  // The connected flag goes on before the saved options are applied, and each path, a refused
  // entrance included, leaves through standardExit.
  SQLRETURN connectNow() {
    if (standardEntrance(SQL_API_SQLCONNECT)) return standardExit(SQL_ERROR);
    connectFlags |= BASE_CONNECTED;
    return standardExit(applySavedConnectOptions() ? SQL_ERROR : SQL_SUCCESS);
  }
  int hooks = 0;
};

class CountingStatement : public BareStatement {
 public:
  explicit CountingStatement(BaseConnection* c) : BareStatement(c) {}
  int driverStandardEntrance() override {
    hooks++;
    deadlineSeen = callDeadlineMs;
    return 0;
  }
  int hooks = 0;
  // Starts at -1 because 0 is a real result, the deadline seen with a time-out of 0.
  int64_t deadlineSeen = -1;
};

// Joins the state ids with commas, so a match with "27" also proves that there is just one record.
std::string numbers(const ZuErrorList& list) {
  std::string s;
  for (ZUSIZE_T i = 0; i < list.getCount(); i++) s += (i ? "," : "") + std::to_string(list.errorAt(i)->stateId);
  return s;
}

class Base8LostConnTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    useModuleCatalogue("uxutltest", nullptr);
    ASSERT_EQ(BaseEnv::allocate(5, "uxutltest", &env), SQL_SUCCESS);
    conn = new CountingConnection(env);
    conn->threadingModel = BASE_THREAD_PER_CONNECTION;
  }
  void TearDown() override {
    delete stmt;
    delete conn;
    if (env) BaseEnv::release(env);
    ZuTestEnv::TearDown();
  }
  CountingStatement* newStatement() {
    stmt = new CountingStatement(conn);
    EXPECT_EQ(stmt->initialize(), 0);
    return stmt;
  }
  BaseEnv* env = nullptr;
  CountingConnection* conn = nullptr;
  CountingStatement* stmt = nullptr;
};

TEST_F(Base8LostConnTest, QueryTimeoutDefaultReachesANewStatement) {
  // Before the connect: only saved.
  ASSERT_EQ(conn->SQLSetConnectAttr(SQL_ATTR_QUERY_TIMEOUT, P(7), 0), SQL_SUCCESS) << numbers(conn->errorList);
  ASSERT_EQ(conn->connectNow(), SQL_SUCCESS) << numbers(conn->errorList);
  SQLUINTEGER onConnection = 0;
  EXPECT_EQ(conn->SQLGetConnectAttrW(SQL_ATTR_QUERY_TIMEOUT, &onConnection, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(onConnection, 7u);
  CountingStatement* s = newStatement();
  SQLULEN value = 0;
  EXPECT_EQ(s->SQLGetStmtAttr(SQL_ATTR_QUERY_TIMEOUT, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 7u);
  // The W entry's bracket sets the deadline once, from the attribute.
  const int64_t before = zuMonotonicMs();
  s->SQLGetStmtAttrW(SQL_ATTR_QUERY_TIMEOUT, &value, 0, nullptr);
  // The time is read on both sides of the call, so the deadline must lie 7 seconds (7000 ms) after
  // some moment within it.
  EXPECT_GE(s->deadlineSeen, before + 7000);
  EXPECT_LE(s->deadlineSeen, zuMonotonicMs() + 7000);
  EXPECT_EQ(s->SQLSetStmtAttr(SQL_ATTR_QUERY_TIMEOUT, P(0), 0), SQL_SUCCESS);
  s->SQLGetStmtAttr(SQL_ATTR_QUERY_TIMEOUT, &value, 0, nullptr);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(s->deadlineSeen, 0);
}

TEST_F(Base8LostConnTest, LostConnectionRefusesUntilDisconnect) {
  ASSERT_EQ(conn->connectNow(), SQL_SUCCESS);
  CountingStatement* s = newStatement();
  conn->markConnectionLost();
  // Taken after the loss, so that equal counts at the end show that none of the calls in between
  // reached a hook.
  const int connectionHooks = conn->hooks, statementHooks = s->hooks;
  SQLCHAR name[64];
  EXPECT_EQ(conn->SQLGetInfo(SQL_DBMS_NAME, name, sizeof name, nullptr), SQL_ERROR);
  EXPECT_EQ(numbers(conn->errorList), "27");
  SQLWCHAR wideName[64];
  EXPECT_EQ(conn->SQLGetInfoW(SQL_DBMS_NAME, wideName, sizeof wideName, nullptr), SQL_ERROR);
  EXPECT_EQ(numbers(conn->errorList), "27");
  EXPECT_EQ(conn->SQLSetConnectAttr(SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0), SQL_ERROR);
  EXPECT_EQ(s->SQLFetch(), SQL_ERROR);
  EXPECT_EQ(numbers(s->errorList), "27");
  SQLULEN value = 0;
  EXPECT_EQ(s->SQLGetStmtAttrW(SQL_ATTR_QUERY_TIMEOUT, &value, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(numbers(s->errorList), "27");
  SQLUINTEGER dead = 0;
  // This attribute is still answered on a lost connection, through both entries, so an application
  // can learn of the loss.
  EXPECT_EQ(conn->SQLGetConnectAttrW(SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_TRUE));
  EXPECT_EQ(conn->SQLGetConnectAttr(SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_TRUE));
  EXPECT_EQ(conn->hooks, connectionHooks);
  EXPECT_EQ(s->hooks, statementHooks);
  // Released locally.
  stmt = nullptr;
  // SQL_DROP ends the statement's life, so the fixture's pointer is cleared beforehand to keep
  // TearDown from deleting it again, and the hook count is compared before this point.
  EXPECT_EQ(s->SQLFreeStmt(SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
  // Disconnecting clears the lost mark as well as the connected flag.
  EXPECT_FALSE(conn->isConnectionLost());
  EXPECT_EQ(conn->connectFlags & BASE_CONNECTED, 0);
}

}  // namespace
