// Every way an application ends a statement of connection A, through
// unixODBC against Derby, looked at from connection B: Derby's lock table
// holds nothing on A's table, B's exclusive lock is granted at once, and
// A's next statement sees what B committed. The requests A sends while the
// statement ends are counted (round trips) from the proxy's recording.
#include <sql.h>
#include <dlfcn.h>
#include <sqlext.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "derbyserver.h"
#include "derbyshared.h"
#include "drdapeer.h"
#include "drdaproxy.h"
#include "zutestenv.h"

namespace {

testing::Environment* const kDerby = testing::AddGlobalTestEnvironment(new drdatest::DerbyEnvironment);

using drdatest::DerbyEnvironment;
using Clock = std::chrono::steady_clock;

// ASCII text as the wide entry points take it, and back.
struct W {
  explicit W(const std::string& s) : units(s.begin(), s.end()) { units.push_back(0); }
  operator SQLWCHAR*() { return units.data(); }
  std::vector<SQLWCHAR> units;
};
std::string narrow(const SQLWCHAR* s) {
  std::string out;
  for (; *s; s++) out += static_cast<char>(*s < 0x80 ? *s : '?');
  return out;
}

// The ODBC calls of connection A: through the driver manager, or straight
// into the driver as other managers and tools call it (the manager
// refuses a re-execute or a prepare on an open cursor itself).
struct Odbc {
  decltype(&::SQLAllocHandle) AllocHandle;
  decltype(&::SQLFreeHandle) FreeHandle;
  decltype(&::SQLSetEnvAttr) SetEnvAttr;
  decltype(&::SQLDriverConnectW) DriverConnect;
  decltype(&::SQLDisconnect) Disconnect;
  decltype(&::SQLEndTran) EndTran;
  decltype(&::SQLSetConnectAttrW) SetConnectAttr;
  decltype(&::SQLSetStmtAttrW) SetStmtAttr;
  decltype(&::SQLExecDirectW) ExecDirect;
  decltype(&::SQLPrepareW) Prepare;
  decltype(&::SQLExecute) Execute;
  decltype(&::SQLFetch) Fetch;
  decltype(&::SQLGetData) GetData;
  decltype(&::SQLCloseCursor) CloseCursor;
  decltype(&::SQLFreeStmt) FreeStmt;
  decltype(&::SQLMoreResults) MoreResults;
  decltype(&::SQLGetDiagRecW) GetDiagRec;
  bool direct;
};

const Odbc kManager = {&::SQLAllocHandle, &::SQLFreeHandle, &::SQLSetEnvAttr,      &::SQLDriverConnectW,
                       &::SQLDisconnect,  &::SQLEndTran,    &::SQLSetConnectAttrW, &::SQLSetStmtAttrW,
                       &::SQLExecDirectW, &::SQLPrepareW,   &::SQLExecute,         &::SQLFetch,
                       &::SQLGetData,     &::SQLCloseCursor, &::SQLFreeStmt,       &::SQLMoreResults,
                       &::SQLGetDiagRecW, false};

// The driver's own entry points (the library the manager loads too).
const Odbc* driverOdbc() {
  static Odbc api = [] {
    Odbc a = {};
    void* so = dlopen(DRDAWIRE23_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!so) return a;
    auto bind = [so](auto* slot, const char* name) {
      *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(dlsym(so, name));
    };
    bind(&a.AllocHandle, "SQLAllocHandle");
    bind(&a.FreeHandle, "SQLFreeHandle");
    bind(&a.SetEnvAttr, "SQLSetEnvAttr");
    bind(&a.DriverConnect, "SQLDriverConnectW");
    bind(&a.Disconnect, "SQLDisconnect");
    bind(&a.EndTran, "SQLEndTran");
    bind(&a.SetConnectAttr, "SQLSetConnectAttrW");
    bind(&a.SetStmtAttr, "SQLSetStmtAttrW");
    bind(&a.ExecDirect, "SQLExecDirectW");
    bind(&a.Prepare, "SQLPrepareW");
    bind(&a.Execute, "SQLExecute");
    bind(&a.Fetch, "SQLFetch");
    bind(&a.GetData, "SQLGetData");
    bind(&a.CloseCursor, "SQLCloseCursor");
    bind(&a.FreeStmt, "SQLFreeStmt");
    bind(&a.MoreResults, "SQLMoreResults");
    bind(&a.GetDiagRec, "SQLGetDiagRecW");
    a.direct = true;
    return a;
  }();
  return &api;
}

std::string diagnosticsOf(const Odbc& odbc, SQLSMALLINT type, SQLHANDLE h) {
  std::string out;
  for (SQLSMALLINT i = 1;; i++) {
    SQLWCHAR s[6] = {}, message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(odbc.GetDiagRec(type, h, i, s, &native, message, 512, &length))) break;
    out += narrow(s) + " " + narrow(message) + "\n";
  }
  return out;
}

class DerbyStatementEndTest : public ZuTestEnv {
 public:
  void SetUp() override {
    ZuTestEnv::SetUp();
    ASSERT_NE(DerbyEnvironment::instance(), nullptr);
    recording = home() + "/wire";
    ASSERT_TRUE(proxy.start(DerbyEnvironment::instance()->plain.port, recording));
    ASSERT_TRUE(drdatest::useManagerSystemIni());
    setenv("ODBCINST", (home() + "/odbcinst.ini").c_str(), 1);
    std::ofstream(home() + "/odbcinst.ini") << "[DRDAWIRE23]\nDriver=" DRDAWIRE23_PATH "\n";
    std::ofstream(home() + "/.odbc.ini") << "[derby]\nDriver=DRDAWIRE23\nIpAddress=127.0.0.1\nTcpPort=" << proxy.port()
                                         << "\nDatabase=" << DerbyEnvironment::kDatabase << "\n";
    const std::string dir = home() + "/locale/en_US/LC_MESSAGES";
    ASSERT_EQ(system(("mkdir -p " + dir + " && cp " DRDAWIRE23_CATALOGUE " " + dir).c_str()), 0);
    ASSERT_NE(odbc->AllocHandle, nullptr) << dlerror();
    // A first: the proxy's connection 1.
    connect(*odbc, &envA, &dbcA);
    connect(kManager, &envB, &dbcB);
    ASSERT_EQ(odbc->AllocHandle(SQL_HANDLE_STMT, dbcA, &stmt), SQL_SUCCESS);
    table = drdatest::ownTableName("SE");
    createRows();
  }
  void TearDown() override {
    if (stmt) odbc->FreeHandle(SQL_HANDLE_STMT, stmt);
    stmt = nullptr;
    auto end = [](const Odbc& api, SQLHENV* env, SQLHDBC* dbc) {
      if (*dbc) {
        api.EndTran(SQL_HANDLE_DBC, *dbc, SQL_ROLLBACK);
        api.Disconnect(*dbc);
        api.FreeHandle(SQL_HANDLE_DBC, *dbc);
      }
      if (*env) api.FreeHandle(SQL_HANDLE_ENV, *env);
      *dbc = nullptr;
      *env = nullptr;
    };
    end(*odbc, &envA, &dbcA);
    end(kManager, &envB, &dbcB);
    proxy.stop();
    ZuTestEnv::TearDown();
  }

  void connect(const Odbc& api, SQLHENV* env, SQLHDBC* dbc) {
    ASSERT_EQ(api.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env), SQL_SUCCESS);
    ASSERT_EQ(api.SetEnvAttr(*env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(api.AllocHandle(SQL_HANDLE_DBC, *env, dbc), SQL_SUCCESS);
    // The manager finds the driver by the data source; the driver itself
    // takes the server's address from the keys, and closes a cursor that
    // is open when its statement is executed or prepared again
    // (WorkArounds2 65536) instead of refusing with 24000.
    const std::string keys =
        (api.direct ? "WorkArounds2=65536;IpAddress=127.0.0.1;TcpPort=" + std::to_string(proxy.port()) +
                          ";Database=" + DerbyEnvironment::kDatabase + ";LogonID="
                    : std::string("DSN=derby;UID=")) +
        DerbyEnvironment::kUser + (api.direct ? ";Password=" : ";PWD=") + DerbyEnvironment::kPassword;
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(
        api.DriverConnect(*dbc, nullptr, W(keys), SQL_NTS, out, 1024, &outLength, SQL_DRIVER_NOPROMPT)))
        << diagnosticsOf(api, SQL_HANDLE_DBC, *dbc);
  }
  const Odbc& apiOf(SQLHDBC dbc) const { return dbc == dbcA ? *odbc : kManager; }
  std::string diagnostics(SQLSMALLINT type, SQLHANDLE h) const {
    const bool ofB = h == dbcB || h == envB;
    return diagnosticsOf(ofB ? kManager : *odbc, type, h);
  }
  std::string state(SQLSMALLINT type, SQLHANDLE h) const { return diagnostics(type, h).substr(0, 5); }
  std::string stmtDiagnostics() const { return diagnosticsOf(*odbc, SQL_HANDLE_STMT, stmt); }
  // Runs a statement on its own handle of the connection; the SQLRETURN.
  SQLRETURN run(SQLHDBC dbc, const std::string& sql, std::string* why = nullptr, SQLULEN timeout = 0) {
    const Odbc& api = apiOf(dbc);
    SQLHSTMT s = nullptr;
    if (api.AllocHandle(SQL_HANDLE_STMT, dbc, &s) != SQL_SUCCESS) return SQL_ERROR;
    if (timeout) api.SetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0);
    const SQLRETURN rc = api.ExecDirect(s, W(sql), SQL_NTS);
    if (why) *why = diagnosticsOf(api, SQL_HANDLE_STMT, s);
    api.FreeHandle(SQL_HANDLE_STMT, s);
    return rc;
  }
  // The integer in the first column of the query's one row (-1 on failure).
  long scalar(SQLHDBC dbc, const std::string& sql) {
    const Odbc& api = apiOf(dbc);
    SQLHSTMT s = nullptr;
    if (api.AllocHandle(SQL_HANDLE_STMT, dbc, &s) != SQL_SUCCESS) return -1;
    SQLINTEGER v = -1;
    SQLLEN length = 0;
    if (api.ExecDirect(s, W(sql), SQL_NTS) != SQL_SUCCESS || api.Fetch(s) != SQL_SUCCESS ||
        api.GetData(s, 1, SQL_C_SLONG, &v, sizeof v, &length) != SQL_SUCCESS) {
      ADD_FAILURE() << sql << ": " << diagnosticsOf(api, SQL_HANDLE_STMT, s);
      v = -1;
    }
    api.FreeHandle(SQL_HANDLE_STMT, s);
    return v;
  }
  // 4096 rows of 200 characters, many query blocks, made by B.
  void createRows() {
    std::string why;
    ASSERT_EQ(run(dbcB, "create table " + table + " (id integer, filler varchar(200))", &why), SQL_SUCCESS) << why;
    ASSERT_EQ(run(dbcB, "insert into " + table + " values (1, '" + std::string(200, 'p') + "')", &why), SQL_SUCCESS)
        << why;
    for (int n = 1; n < 4096; n *= 2)
      ASSERT_EQ(run(dbcB, "insert into " + table + " select id + " + std::to_string(n) + ", filler from " + table, &why),
                SQL_SUCCESS)
          << why;
  }
  void autocommitA(bool on) {
    ASSERT_EQ(odbc->SetConnectAttr(dbcA, SQL_ATTR_AUTOCOMMIT,
                                   reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_DBC, dbcA);
  }
  std::string selectAll() const { return "select id, filler from " + table; }
  // A's statement: the query executed (prepared when asked) and one row
  // of its first block fetched.
  void openOneRow(bool prepared = false) {
    if (prepared) {
      ASSERT_EQ(odbc->Prepare(stmt, W(selectAll()), SQL_NTS), SQL_SUCCESS) << stmtDiagnostics();
      ASSERT_EQ(odbc->Execute(stmt), SQL_SUCCESS) << stmtDiagnostics();
    } else {
      ASSERT_EQ(odbc->ExecDirect(stmt, W(selectAll()), SQL_NTS), SQL_SUCCESS) << stmtDiagnostics();
    }
    ASSERT_EQ(odbc->Fetch(stmt), SQL_SUCCESS) << stmtDiagnostics();
  }
  // Fetches to the end; the rows fetched.
  int fetchAll() {
    int rows = 0;
    SQLRETURN rc;
    while ((rc = odbc->Fetch(stmt)) == SQL_SUCCESS) rows++;
    EXPECT_EQ(rc, SQL_NO_DATA) << stmtDiagnostics();
    return rows;
  }
  long locksOnTable() {
    return scalar(dbcB, "select count(*) from syscs_diag.lock_table where tablename = '" + table + "'");
  }
  std::string requestsOfA() {
    std::ifstream in(recording + ".1.request", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Bytes A has sent so far.
  size_t sentByA() { return requestsOfA().size(); }
  // Request chains (round trips) A sent from byte offset from on.
  int chainsSince(size_t from) {
    const std::string all = requestsOfA();
    drdapeer::Bytes rest = all.substr(from < all.size() ? from : all.size());
    int chains = 0;
    while (!rest.empty()) {
      std::vector<drdapeer::ParsedDss> chain;
      size_t used = 0;
      std::string why;
      if (!drdapeer::parseChain(rest, &chain, &used, &why) || !used) {
        ADD_FAILURE() << why;
        break;
      }
      chains++;
      rest.erase(0, used);
    }
    return chains;
  }
  // What B sees once A's statement has ended: nothing of A's on the table,
  // its exclusive lock at once; A's next statement sees what B commits.
  void expectNothingHeld(bool aConnected = true) {
    EXPECT_EQ(locksOnTable(), 0);
    std::string why;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(run(dbcB, "lock table " + table + " in exclusive mode", &why, 5), SQL_SUCCESS) << why;
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 2.0);
    ASSERT_EQ(run(dbcB, "insert into " + table + " values (-1, 'b')", &why, 5), SQL_SUCCESS) << why;
    if (aConnected) {
      EXPECT_EQ(scalar(dbcA, "select count(*) from " + table + " where id = -1"), 1);
    }
  }

  const Odbc* odbc = &kManager;
  drdatest::DrdaProxy proxy;
  std::string recording;
  SQLHENV envA = nullptr, envB = nullptr;
  SQLHDBC dbcA = nullptr, dbcB = nullptr;
  SQLHSTMT stmt = nullptr;
  std::string table;
};

struct EndCase {
  const char* name;
  bool autocommit;
  // Opens A's statement: the state the end starts from.
  std::function<void(DerbyStatementEndTest*)> open;
  // Ends it, as the application does.
  std::function<void(DerbyStatementEndTest*)> end;
  // Request chains the end costs (-1: not looked at).
  int roundTrips;
  // A is no longer connected afterwards.
  bool disconnects;
  // The driver manager refuses the end on an open cursor (24000): only
  // straight into the driver, which is told to close it.
  bool directOnly;
};

using T = DerbyStatementEndTest;
const EndCase kEndCases[] = {
    {"AllRowsReadThenClosed", true,
     [](T* t) {
       t->openOneRow();
       EXPECT_EQ(t->fetchAll(), 4095);
     },
     [](T* t) { EXPECT_EQ(t->odbc->CloseCursor(t->stmt), SQL_SUCCESS) << t->stmtDiagnostics(); }, 1, false, false},
    {"OneRowThenSQLCloseCursor", true, [](T* t) { t->openOneRow(); },
     [](T* t) { EXPECT_EQ(t->odbc->CloseCursor(t->stmt), SQL_SUCCESS) << t->stmtDiagnostics(); }, 1, false, false},
    {"OneRowThenFreeStmtClose", true, [](T* t) { t->openOneRow(); },
     [](T* t) { EXPECT_EQ(t->odbc->FreeStmt(t->stmt, SQL_CLOSE), SQL_SUCCESS) << t->stmtDiagnostics(); }, 1, false,
     false},
    {"OneRowThenFreeHandle", true, [](T* t) { t->openOneRow(); },
     [](T* t) {
       EXPECT_EQ(t->odbc->FreeHandle(SQL_HANDLE_STMT, t->stmt), SQL_SUCCESS);
       t->stmt = nullptr;
     },
     1, false, false},
    {"OneRowThenReExecute", true, [](T* t) { t->openOneRow(true); },
     [](T* t) {
       const size_t before = t->sentByA();
       ASSERT_EQ(t->odbc->Execute(t->stmt), SQL_SUCCESS) << t->stmtDiagnostics();
       // The first query's close with its commit, then the new open.
       EXPECT_EQ(t->chainsSince(before), 2);
       // The new cursor: read whole, closed.
       EXPECT_EQ(t->fetchAll(), 4096);
       EXPECT_EQ(t->odbc->CloseCursor(t->stmt), SQL_SUCCESS) << t->stmtDiagnostics();
     },
     -1, false, true},
    {"OneRowThenPrepareAnotherText", true, [](T* t) { t->openOneRow(true); },
     [](T* t) {
       EXPECT_EQ(t->odbc->Prepare(t->stmt, W("select count(*) from " + t->table), SQL_NTS), SQL_SUCCESS)
           << t->stmtDiagnostics();
     },
     1, false, true},
    {"MoreResultsPastTheLast", true, [](T* t) { t->openOneRow(); },
     [](T* t) { EXPECT_EQ(t->odbc->MoreResults(t->stmt), SQL_NO_DATA) << t->stmtDiagnostics(); }, 1, false, false},
    {"ErrorInTheMiddleOfFetching", true,
     [](T* t) {
       ASSERT_EQ(t->odbc->ExecDirect(t->stmt, W("select id, 1 / (id - 3000), filler from " + t->table), SQL_NTS),
                 SQL_SUCCESS)
           << t->stmtDiagnostics();
       SQLRETURN rc;
       int rows = 0;
       while ((rc = t->odbc->Fetch(t->stmt)) == SQL_SUCCESS) rows++;
       EXPECT_EQ(rc, SQL_ERROR);
       EXPECT_GT(rows, 0);
       EXPECT_EQ(t->stmtDiagnostics().substr(0, 5), "22012") << t->stmtDiagnostics();
     },
     [](T* t) { EXPECT_EQ(t->odbc->FreeStmt(t->stmt, SQL_CLOSE), SQL_SUCCESS) << t->stmtDiagnostics(); }, -1, false,
     false},
    {"CommitWithACursorOpen", false, [](T* t) { t->openOneRow(); },
     [](T* t) { EXPECT_EQ(t->odbc->EndTran(SQL_HANDLE_DBC, t->dbcA, SQL_COMMIT), SQL_SUCCESS); }, -1, false, false},
    {"RollbackWithACursorOpen", false, [](T* t) { t->openOneRow(); },
     [](T* t) { EXPECT_EQ(t->odbc->EndTran(SQL_HANDLE_DBC, t->dbcA, SQL_ROLLBACK), SQL_SUCCESS); }, -1, false, false},
    {"AutocommitSwitchedOnWithWorkOpen", false,
     [](T* t) {
       std::string why;
       ASSERT_EQ(t->run(t->dbcA, "insert into " + t->table + " values (-2, 'a')", &why), SQL_SUCCESS) << why;
       t->openOneRow();
     },
     [](T* t) {
       EXPECT_EQ(
           t->odbc->SetConnectAttr(t->dbcA, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
           SQL_SUCCESS_WITH_INFO);
       EXPECT_EQ(t->state(SQL_HANDLE_DBC, t->dbcA), "01000") << t->diagnostics(SQL_HANDLE_DBC, t->dbcA);
       // What A did is committed.
       EXPECT_EQ(t->scalar(t->dbcB, "select count(*) from " + t->table + " where id = -2"), 1);
     },
     -1, false, false},
    {"DisconnectWithWorkOpen", false,
     [](T* t) {
       std::string why;
       ASSERT_EQ(t->run(t->dbcA, "insert into " + t->table + " values (-3, 'a')", &why), SQL_SUCCESS) << why;
       t->openOneRow();
     },
     [](T* t) {
       EXPECT_EQ(t->odbc->Disconnect(t->dbcA), SQL_ERROR);
       EXPECT_EQ(t->state(SQL_HANDLE_DBC, t->dbcA), "25000") << t->diagnostics(SQL_HANDLE_DBC, t->dbcA);
       EXPECT_EQ(t->odbc->EndTran(SQL_HANDLE_DBC, t->dbcA, SQL_ROLLBACK), SQL_SUCCESS);
       t->odbc->FreeHandle(SQL_HANDLE_STMT, t->stmt);
       t->stmt = nullptr;
       EXPECT_EQ(t->odbc->Disconnect(t->dbcA), SQL_SUCCESS) << t->diagnostics(SQL_HANDLE_DBC, t->dbcA);
       t->odbc->FreeHandle(SQL_HANDLE_DBC, t->dbcA);
       t->dbcA = nullptr;
       // The rollback undid A's row.
       EXPECT_EQ(t->scalar(t->dbcB, "select count(*) from " + t->table + " where id = -3"), 0);
     },
     -1, true, false},
};

struct EndRun {
  const EndCase* c;
  bool direct;
};
void PrintTo(const EndRun& r, std::ostream* os) { *os << r.c->name << (r.direct ? " (driver)" : " (manager)"); }

std::vector<EndRun> endRuns() {
  std::vector<EndRun> runs;
  for (bool direct : {false, true})
    for (const EndCase& c : kEndCases)
      if (direct || !c.directOnly) runs.push_back({&c, direct});
  return runs;
}

class StatementEndTest : public DerbyStatementEndTest, public ::testing::WithParamInterface<EndRun> {
 protected:
  void SetUp() override {
    if (GetParam().direct) odbc = driverOdbc();
    DerbyStatementEndTest::SetUp();
  }
};

TEST_P(StatementEndTest, NothingIsHeldOnTheServer) {
  const EndCase& c = *GetParam().c;
  if (!c.autocommit) autocommitA(false);
  c.open(this);
  if (HasFatalFailure()) return;
  const size_t before = sentByA();
  c.end(this);
  if (HasFatalFailure()) return;
  const int trips = c.disconnects ? -1 : chainsSince(before);
  RecordProperty("round_trips", trips);
  if (c.roundTrips >= 0) {
    EXPECT_EQ(trips, c.roundTrips);
  }
  expectNothingHeld(!c.disconnects);
  // A's own reads end too: nothing is left once A's work is over.
  if (dbcA && !c.autocommit) {
    EXPECT_EQ(odbc->EndTran(SQL_HANDLE_DBC, dbcA, SQL_ROLLBACK), SQL_SUCCESS);
  }
  EXPECT_EQ(locksOnTable(), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryEnd, StatementEndTest, ::testing::ValuesIn(endRuns()),
                         [](const ::testing::TestParamInfo<EndRun>& i) {
                           return std::string(i.param.c->name) + (i.param.direct ? "_Driver" : "_Manager");
                         });

// 300 cursors closed with rows left, one after another on one handle:
// none keeps its lock, and B's exclusive lock is granted at once.
TEST_F(DerbyStatementEndTest, ThreeHundredEarlyClosesHoldNothing) {
  ASSERT_EQ(odbc->Prepare(stmt, W(selectAll()), SQL_NTS), SQL_SUCCESS) << stmtDiagnostics();
  for (int i = 0; i < 300; i++) {
    ASSERT_EQ(odbc->Execute(stmt), SQL_SUCCESS) << i << " " << stmtDiagnostics();
    ASSERT_EQ(odbc->Fetch(stmt), SQL_SUCCESS) << i << " " << stmtDiagnostics();
    ASSERT_EQ(odbc->CloseCursor(stmt), SQL_SUCCESS) << i << " " << stmtDiagnostics();
  }
  expectNothingHeld();
}

}  // namespace
