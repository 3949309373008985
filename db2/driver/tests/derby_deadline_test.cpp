// Time-outs against Derby through unixODBC, with a fault proxy in front of
// the server: a query whose server goes silent in the middle of its rows
// ends by its query time-out and loses the connection, which a new
// connection then replaces; and the same through pyodbc's cnxn.timeout.
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "derbyserver.h"
#include "derbyshared.h"
#include "drdaproxy.h"
#include "faultpeer.h"
#include "zuisql.h"
#include "zutestenv.h"

namespace {

testing::Environment* const kDerby = testing::AddGlobalTestEnvironment(new drdatest::DerbyEnvironment);

using drdatest::DerbyEnvironment;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

SQLCHAR* A(const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); }

const char kProgramAsanOptions[] =
    "ASAN_OPTIONS=detect_leaks=0:replace_str=0:intercept_strlen=0:intercept_strchr=0:intercept_strndup=0";

bool exists(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0;
}

class DerbyDeadlineTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    ASSERT_NE(DerbyEnvironment::instance(), nullptr);
    ASSERT_TRUE(proxy.start(DerbyEnvironment::instance()->plain.port));
    fault = new zutest::FaultProxy("127.0.0.1," + std::to_string(proxy.port()));
    ASSERT_TRUE(fault->ok());
    ASSERT_TRUE(drdatest::useManagerSystemIni());
    setenv("ODBCINST", (home() + "/odbcinst.ini").c_str(), 1);
    std::ofstream(home() + "/odbcinst.ini") << "[DRDAWIRE23]\nDriver=" DRDAWIRE23_PATH "\n";
    std::ofstream(home() + "/.odbc.ini") << "[derby]\nDriver=DRDAWIRE23\nIpAddress=127.0.0.1\nTcpPort="
                                         << fault->port() << "\nDatabase=" << DerbyEnvironment::kDatabase << "\n";
    const std::string dir = home() + "/locale/en_US/LC_MESSAGES";
    ASSERT_EQ(system(("mkdir -p " + dir + " && cp " DRDAWIRE23_CATALOGUE " " + dir).c_str()), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    table = drdatest::ownTableName("DL");
  }
  void TearDown() override {
    closeConnection();
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    delete fault;
    fault = nullptr;
    proxy.stop();
    ZuTestEnv::TearDown();
  }
  void openConnection(SQLULEN loginTimeout = 0) {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    if (loginTimeout)
      ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(loginTimeout), 0),
                SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLConnect(dbc, A("derby"), SQL_NTS, A(DerbyEnvironment::kUser), SQL_NTS,
                                         A(DerbyEnvironment::kPassword), SQL_NTS)))
        << diagnostics(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }
  void closeConnection() {
    if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stmt = nullptr;
    if (dbc) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    dbc = nullptr;
  }
  SQLRETURN execDirect(const std::string& sql) { return SQLExecDirect(stmt, A(sql), SQL_NTS); }
  static std::string state(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR s[6] = {}, message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, s, &native, message, 512, &length))) return "";
    return reinterpret_cast<char*>(s);
  }
  static std::string diagnostics(SQLSMALLINT type, SQLHANDLE h) {
    std::string out;
    for (SQLSMALLINT i = 1;; i++) {
      SQLCHAR s[6] = {}, message[512] = {};
      SQLINTEGER native = 0;
      SQLSMALLINT length = 0;
      if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, s, &native, message, 512, &length))) break;
      out += std::string(reinterpret_cast<char*>(s)) + " " + reinterpret_cast<char*>(message) + "\n";
    }
    return out;
  }
  // A table of 4096 rows of 200 characters: many query blocks.
  void createRows() {
    ASSERT_EQ(execDirect("create table " + table + " (id integer, filler varchar(200))"), SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(execDirect("insert into " + table + " values (1, '" + std::string(200, 'p') + "')"), SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
    for (int n = 1; n < 4096; n *= 2)
      ASSERT_EQ(execDirect("insert into " + table + " select id + " + std::to_string(n) + ", filler from " + table),
                SQL_SUCCESS)
          << diagnostics(SQL_HANDLE_STMT, stmt);
  }

  // Runs a pyodbc script (argv: the data source, a file it makes once it
  // waits, a file it waits for) with the test's data source; between()
  // runs once the script waits (or ended early). What it printed comes back.
  struct Script {
    bool wasReady = false;
    int status = -1;
    std::string printed;
  };
  Script runPyodbc(const char* script, const std::function<void()>& between) {
    const std::string ready = home() + "/ready", go = home() + "/go", in = home() + "/empty.in",
                      out = home() + "/pyodbc.out";
    std::ofstream(in) << "";
    const std::string dsn =
        std::string("DSN=derby;UID=") + DerbyEnvironment::kUser + ";PWD=" + DerbyEnvironment::kPassword;
    std::future<int> run = std::async(std::launch::async, [&] {
      return zutest::runIsql({"-c", script, dsn.c_str(), ready.c_str(), go.c_str()}, {kProgramAsanOptions},
                             out.c_str(), "/usr/bin/python3", in.c_str(), WD_ASAN_RUNTIME);
    });
    const Clock::time_point waitEnd = Clock::now() + std::chrono::seconds(30);
    while (!exists(ready) && Clock::now() < waitEnd &&
           run.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    }
    Script r;
    r.wasReady = exists(ready);
    between();
    std::ofstream(go) << "";
    r.status = run.get();
    std::ifstream text(out);
    std::stringstream s;
    s << text.rdbuf();
    r.printed = s.str();
    return r;
  }

  drdatest::DrdaProxy proxy;
  zutest::FaultProxy* fault = nullptr;
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT stmt = nullptr;
  std::string table;
};

// The server goes silent between two blocks of a result: the fetch that
// needs the next block ends by the query time-out; Derby's interrupt never
// arrives, so the connection is lost, and a new connection works.
TEST_F(DerbyDeadlineTest, SilentMidResultEndsByTheQueryTimeoutThenLostThenReconnects) {
  openConnection();
  createRows();
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(execDirect("select id, filler from " + table), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  fault->silent();
  const Clock::time_point t = Clock::now();
  SQLRETURN rc = SQL_SUCCESS;
  int fetched = 1;
  while (rc == SQL_SUCCESS && fetched < 5000) {
    rc = SQLFetch(stmt);
    if (rc == SQL_SUCCESS) fetched++;
  }
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_LT(fetched, 4096);
  EXPECT_LT(since(t), 3.0);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "HYT00") << diagnostics(SQL_HANDLE_STMT, stmt);

  // Lost: the next call fails at once and sends nothing.
  const size_t before = fault->requestBytes();
  const Clock::time_point t2 = Clock::now();
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
  EXPECT_LT(since(t2), 0.05);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "08S01") << diagnostics(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(fault->requestBytes(), before);
  SQLUINTEGER dead = SQL_CD_FALSE;
  EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_TRUE));
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  stmt = nullptr;
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << diagnostics(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  dbc = nullptr;

  // A new connection within a login time-out of a second.
  fault->pass();
  openConnection(1);
  ASSERT_EQ(execDirect("select count(*) from " + table), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  SQLINTEGER count = 0;
  ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 4096);
  SQLFreeStmt(stmt, SQL_CLOSE);
  EXPECT_EQ(execDirect("drop table " + table), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
}

// pyodbc sets its cnxn.timeout as every cursor's query time-out: a query
// works; once the server is silent, the next raises OperationalError
// within twice the time-out. The silence meets the close of the first
// query, which pyodbc's execute sends first: the close gives the
// connection up by the time-out, and the execute reports it lost (08S01).
TEST_F(DerbyDeadlineTest, PyodbcTimeoutWorksThenRaisesOnASilentServer) {
  const char* script = R"PY(
import os, sys, time
import pyodbc
cnxn = pyodbc.connect(sys.argv[1], autocommit=True)
cnxn.timeout = 5
cursor = cnxn.cursor()
cursor.execute("select 1 from sysibm.sysdummy1")
print("first", cursor.fetchone()[0], flush=True)
open(sys.argv[2], "w").close()
end = time.monotonic() + 20
while not os.path.exists(sys.argv[3]) and time.monotonic() < end:
    time.sleep(0.01)
start = time.monotonic()
try:
    cursor.execute("select 2 from sysibm.sysdummy1")
    print("second", cursor.fetchone()[0])
except pyodbc.OperationalError as e:
    print("OperationalError", e.args[0], "%.1f" % (time.monotonic() - start))
)PY";
  const Script r = runPyodbc(script, [&] { fault->silent(); });
  const std::string& printed = r.printed;
  ASSERT_TRUE(r.wasReady) << printed;
  ASSERT_TRUE(WIFEXITED(r.status)) << printed;
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << printed;
  EXPECT_NE(printed.find("first 1"), std::string::npos) << printed;
  const size_t at = printed.find("OperationalError 08S01 ");
  ASSERT_NE(at, std::string::npos) << printed;
  EXPECT_LT(std::stod(printed.substr(at + 23)), 11.0) << printed;
}

// A pool of the driver manager (pyodbc pools by default; CPTimeout in the
// driver's section) asks SQL_ATTR_CONNECTION_DEAD before it hands an idle
// connection out again: one whose server closed it while it idled in the
// pool is dropped, and the next connect gets a new one that works.
TEST_F(DerbyDeadlineTest, PooledConnectionOfARestartedServerIsNotHandedOut) {
  std::ofstream(home() + "/odbcinst.ini") << "[ODBC]\nPooling=Yes\n\n[DRDAWIRE23]\nDriver=" DRDAWIRE23_PATH
                                             "\nCPTimeout=60\n";
  const char* script = R"PY(
import os, sys, time
import pyodbc
def query(n):
    cnxn = pyodbc.connect(sys.argv[1], autocommit=True)
    try:
        print("query", n, cnxn.cursor().execute("values %d" % n).fetchone()[0], flush=True)
    except pyodbc.Error as e:
        print("error", n, e.args[0], flush=True)
    cnxn.close()
query(1)
query(2)
open(sys.argv[2], "w").close()
end = time.monotonic() + 20
while not os.path.exists(sys.argv[3]) and time.monotonic() < end:
    time.sleep(0.01)
query(3)
)PY";
  // The child's own driver manager reads the pooling keys from the test's
  // home; this process keeps the ODBCSYSINI it read first.
  const std::string shared = getenv("ODBCSYSINI") ? getenv("ODBCSYSINI") : "";
  setenv("ODBCSYSINI", home().c_str(), 1);
  size_t pooled = 0;
  const Script r = runPyodbc(script, [&] {
    setenv("ODBCSYSINI", shared.c_str(), 1);
    // The second connect took the first one's connection from the pool.
    pooled = fault->connections();
    // The server restarts: the idle connection's socket is closed under it.
    fault->closeRepliesAfter(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fault->pass();
  });
  const std::string& printed = r.printed;
  ASSERT_TRUE(r.wasReady) << printed;
  ASSERT_TRUE(WIFEXITED(r.status)) << printed;
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << printed;
  EXPECT_EQ(pooled, 1u) << printed;
  EXPECT_NE(printed.find("query 1 1\nquery 2 2\nquery 3 3\n"), std::string::npos) << printed;
  EXPECT_EQ(fault->connections(), 2u) << printed;
}

}  // namespace
