// Every way an application ends a statement, seen from a second connection:
// connection A ends a statement over one database the peer's sessions share,
// B writes at once, A's next statement sees what B committed, and every
// cursor A abandoned with rows left was cancelled or closed on the server.
// Both protocol modes. Also: a query time-out on a lock wait keeps the
// connection.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "or8moduletest.h"
#include "peerengine.h"

namespace {

constexpr int kRows = 3000;

class StatementEndTest : public ModuleTest, public ::testing::WithParamInterface<int> {
 public:
  void SetUp() override {
    ModuleTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(engine.ok()) << engine.error();
    engine.setTrace(getenv("TNSPEER_TRACE") != nullptr);
    std::string why;
    // Rows wide enough that a fetch of the first leaves most on the server.
    ASSERT_TRUE(engine.run("create table t (id NUMBER(10) primary key, x NUMBER(19), v VARCHAR2(400))", &why))
        << why;
    // Row 2900's value makes abs() fail while fetching.
    ASSERT_TRUE(engine.run("with recursive c(i) as (select 1 union all select i + 1 from c where i < " +
                               std::to_string(kRows) +
                               ") insert into t select i, case when i = 2900 then -9223372036854775807 - 1 else i "
                               "end, printf('%0400d', i) from c",
                           &why))
        << why;
    ASSERT_TRUE(engine.run("create table w (id NUMBER(10) primary key)", &why)) << why;
    peer = std::make_unique<Peer>([this] { return engine.session(); }, 0);
    ASSERT_TRUE(peer->ok());
    dataSource(*peer, "LoginTimeout=5\nWireProtocolMode=" + std::to_string(GetParam()) + "\n");
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_TRUE(open(&a));
    ASSERT_TRUE(open(&b));
  }
  void TearDown() override {
    for (SQLHDBC* c : {&a, &b}) {
      if (*c == SQL_NULL_HDBC) continue;
      SQLEndTran(SQL_HANDLE_DBC, *c, SQL_ROLLBACK);
      SQLDisconnect(*c);
      SQLFreeHandle(SQL_HANDLE_DBC, *c);
      *c = SQL_NULL_HDBC;
    }
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
    env = SQL_NULL_HENV;
    peer.reset();
    ModuleTest::TearDown();
  }
  ::testing::AssertionResult open(SQLHDBC* c) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, c))) return ::testing::AssertionFailure() << "dbc";
    const std::string in = "DSN=ora;UID=appuser;PWD=secret";
    if (!SQL_SUCCEEDED(SQLDriverConnect(*c, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT)))
      return ::testing::AssertionFailure() << diag(SQL_HANDLE_DBC, *c);
    return ::testing::AssertionSuccess();
  }
  static std::string diag(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &length))) return "no record";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
  }
  static std::string state(SQLSMALLINT type, SQLHANDLE h) { return diag(type, h).substr(0, 5); }
  SQLHSTMT statement(SQLHDBC c) {
    SQLHSTMT s = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
    return s;
  }
  // A query of every row, one row fetched.
  SQLHSTMT oneRowOf(SQLHDBC c, const char* sql = "select id, v from t order by id") {
    SQLHSTMT s = statement(c);
    EXPECT_EQ(SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(SQLFetch(s), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, s);
    return s;
  }
  // A statement run to its end on c; "" or its diagnostic.
  std::string run(SQLHDBC c, const std::string& sql) {
    SQLHSTMT s = statement(c);
    const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
    std::string out = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA ? "" : diag(SQL_HANDLE_STMT, s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return out;
  }
  // The count of w's rows with this id, as c sees it; -1 on a failure.
  int seen(SQLHDBC c, int id) {
    SQLHSTMT s = statement(c);
    const std::string sql = "select count(*) from w where id = " + std::to_string(id);
    SQLINTEGER n = -1;
    SQLLEN length = 0;
    if (!SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) || !SQL_SUCCEEDED(SQLFetch(s)) ||
        !SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_SLONG, &n, 0, &length)))
      n = -1;
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return n;
  }
  // Switched on with work open, the work is committed (01000).
  static void autocommit(SQLHDBC c, bool on) {
    EXPECT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(
        c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0)))
        << diag(SQL_HANDLE_DBC, c);
  }
  // Cursors of session n that were opened, and those cancelled or closed,
  // in the cursor calls from at on.
  void cursorsOf(const std::string& session, size_t at, std::vector<std::string>* opened,
                 std::vector<std::string>* ended) {
    const std::vector<std::string> calls = engine.cursorCalls();
    for (size_t i = at; i < calls.size(); i++) {
      const std::string& c = calls[i];
      if (c.rfind(session + ": ", 0) != 0) continue;
      const std::string rest = c.substr(session.size() + 2);
      if (rest.rfind("open ", 0) == 0) opened->push_back(rest.substr(5));
      if (rest.rfind("cancel ", 0) == 0 || rest.rfind("close ", 0) == 0)
        ended->push_back(rest.substr(rest.find(' ') + 1));
    }
  }

  tnspeer::PeerEngine engine;
  std::unique_ptr<Peer> peer;
  SQLHDBC a = SQL_NULL_HDBC, b = SQL_NULL_HDBC;
  SQLHSTMT kept = SQL_NULL_HSTMT;  // a case's statement, freed after the case
  int round = 0;
};

struct EndCase {
  const char* name;
  bool abandons;  // rows left on the server, to be cancelled or closed
  // A's way of ending its statement; the statement is A's to free after.
  std::function<void(StatementEndTest&, SQLHDBC)> end;
};

TEST_P(StatementEndTest, EveryWayAStatementEndsGivesTheConnectionBack) {
  using T = StatementEndTest;
  const EndCase kCases[] = {
      {"all rows read then closed", false,
       [](T& t, SQLHDBC c) {
         SQLHSTMT s = t.oneRowOf(c);
         int rows = 1;
         while (SQLFetch(s) == SQL_SUCCESS) rows++;
         EXPECT_EQ(rows, kRows);
         EXPECT_EQ(SQLCloseCursor(s), SQL_SUCCESS);
         SQLFreeHandle(SQL_HANDLE_STMT, s);
       }},
      {"one row then SQLCloseCursor", true,
       [](T& t, SQLHDBC c) {
         SQLHSTMT s = t.oneRowOf(c);
         EXPECT_EQ(SQLCloseCursor(s), SQL_SUCCESS);
         // The handle is kept until the end of the case.
         t.kept = s;
       }},
      {"one row then SQLFreeStmt(SQL_CLOSE)", true,
       [](T& t, SQLHDBC c) {
         SQLHSTMT s = t.oneRowOf(c);
         EXPECT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
         t.kept = s;
       }},
      {"one row then SQLFreeHandle", true,
       [](T& t, SQLHDBC c) { EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, t.oneRowOf(c)), SQL_SUCCESS); }},
      {"one row then re-executed", true,
       [](T& t, SQLHDBC c) {
         SQLHSTMT s = t.statement(c);
         ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)"select id, v from t order by id", SQL_NTS), SQL_SUCCESS);
         ASSERT_EQ(SQLExecute(s), SQL_SUCCESS);
         ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
         EXPECT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
         ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, s);
         ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
         EXPECT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
         t.kept = s;
       }},
      {"one row then SQLMoreResults", true,
       [](T& t, SQLHDBC c) {
         SQLHSTMT s = t.oneRowOf(c);
         EXPECT_EQ(SQLMoreResults(s), SQL_NO_DATA);
         t.kept = s;
       }},
      {"an error while fetching", false,
       [](T& t, SQLHDBC c) {
         SQLHSTMT s = t.statement(c);
         ASSERT_EQ(SQLExecDirect(s, (SQLCHAR*)"select abs(x), v from t", SQL_NTS), SQL_SUCCESS);
         SQLRETURN rc;
         int rows = 0;
         while ((rc = SQLFetch(s)) == SQL_SUCCESS) rows++;
         EXPECT_EQ(rc, SQL_ERROR);
         EXPECT_LT(rows, 2900);
         SQLFreeStmt(s, SQL_CLOSE);
         t.kept = s;
       }},
      {"commit with a cursor open", true,
       [](T& t, SQLHDBC c) {
         autocommit(c, false);
         SQLHSTMT s = t.oneRowOf(c);
         EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT), SQL_SUCCESS) << diag(SQL_HANDLE_DBC, c);
         SQLFreeStmt(s, SQL_CLOSE);
         t.kept = s;
       }},
      {"rollback with a cursor open", true,
       [](T& t, SQLHDBC c) {
         autocommit(c, false);
         SQLHSTMT s = t.oneRowOf(c);
         EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK), SQL_SUCCESS) << diag(SQL_HANDLE_DBC, c);
         SQLFreeStmt(s, SQL_CLOSE);
         t.kept = s;
       }},
      {"autocommit switched on with work open", false,
       [](T& t, SQLHDBC c) {
         autocommit(c, false);
         EXPECT_EQ(t.run(c, "insert into w values (" + std::to_string(1000000 + t.round) + ")"), "");
         autocommit(c, true);
       }},
      {"disconnect with work open", false,
       [](T& t, SQLHDBC c) {
         autocommit(c, false);
         EXPECT_EQ(t.run(c, "insert into w values (" + std::to_string(2000000 + t.round) + ")"), "");
         EXPECT_EQ(SQLDisconnect(c), SQL_ERROR);
         EXPECT_EQ(state(SQL_HANDLE_DBC, c), "25000");
         EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK), SQL_SUCCESS);
         autocommit(c, true);
       }},
  };
  for (const EndCase& k : kCases) {
    SCOPED_TRACE(k.name);
    round++;
    const size_t at = engine.cursorCalls().size();
    k.end(*this, a);
    if (HasFatalFailure()) return;
    // B writes at once and commits; A's next statement sees it.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(b, "insert into w values (" + std::to_string(round) + ")"), "");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0)
        << "B waited for A";
    EXPECT_EQ(seen(a, round), 1);
    std::vector<std::string> opened, ended;
    cursorsOf("1", at, &opened, &ended);
    if (k.abandons) {
      std::string calls;
      for (size_t i = at; i < engine.cursorCalls().size(); i++) calls += engine.cursorCalls()[i] + "; ";
      EXPECT_FALSE(ended.empty()) << "no cancel or close of A's cursor: " << calls;
    }
    if (kept != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, kept);
    kept = SQL_NULL_HSTMT;
    autocommit(a, true);
  }
}

// A statement waiting for another connection's lock ends at its query
// time-out, and the connection runs its next statement.
TEST_P(StatementEndTest, QueryTimeOutOnALockWaitKeepsTheConnection) {
  autocommit(a, false);
  ASSERT_EQ(run(a, "insert into w values (1)"), "");
  SQLHSTMT s = statement(b);
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SQLExecDirect(s, (SQLCHAR*)"insert into w values (2)", SQL_NTS), SQL_ERROR);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(state(SQL_HANDLE_STMT, s), "HYT00") << diag(SQL_HANDLE_STMT, s);
  EXPECT_LT(took, 3.0);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, a, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(run(b, "insert into w values (3)"), "");
  EXPECT_EQ(seen(b, 3), 1);
  EXPECT_EQ(seen(b, 1), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, StatementEndTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& i) { return "Mode" + std::to_string(i.param); });

}  // namespace
