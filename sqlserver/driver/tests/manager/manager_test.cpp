// tdswire23.so as unixODBC loads it from the test's private files, against
// the TDS peer: isql connecting and disconnecting, and the manager's calls
// in this process (the program links libodbc, not the driver archive).
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tdspeer.h"
#include "zuisql.h"
#include "zutestenv.h"

using tdspeer::Kind;

namespace {

// The set-up batch of a server of 8.0 or later: its character-set query.
const char kSetup80[] =
    "select 504,c.name,c.description,c.definition from master.dbo.syscharsets c where c.id = convert(tinyint, "
    "databasepropertyex( db_name(), 'sqlcharset'))";

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ManagerTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    tdspeer::Options o;
    o.profile = tdspeer::Profile::Sql80;
    o.user = "bob";
    o.password = "Secret1";
    peer = std::make_unique<tdspeer::Peer>(script(), o);
    ASSERT_TRUE(peer->ok());
    // unixODBC reads the drivers from $ODBCSYSINI/odbcinst.ini; the driver
    // is pointed at the same file.
    const std::string odbcinst = home() + "/odbcinst.ini";
    setenv("ODBCINST", odbcinst.c_str(), 1);
    std::ofstream(odbcinst) << "[TDSWIRE23]\nDriver=" TDSWIRE23_PATH "\n";
    std::ofstream(home() + "/.odbc.ini") << "[ODBC]\nInstallDir=" << home() << "\n\n[tds]\nDriver=TDSWIRE23\n"
                                         << "ServerIPAddress=127.0.0.1\nServerPortNumber=" << peer->port() << "\n";
    // The driver reads its catalogue under InstallDir.
    const std::string dir = home() + "/locale/en_US/LC_MESSAGES";
    ASSERT_EQ(system(("mkdir -p " + dir + " && cp " TDSWIRE23_CATALOGUE " " + dir).c_str()), 0);
  }
  // What the peer answers beyond the login and the set-up.
  virtual std::vector<tdspeer::Step> script() { return {}; }
  void TearDown() override {
    if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (dbc) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    peer.reset();
    ZuTestEnv::TearDown();
  }
  void allocate() {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  }
  // SQLSTATE, native error and text of a record, as the manager hands it out.
  std::string record(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT n = 1, SQLINTEGER* native = nullptr) {
    SQLCHAR state[6] = {}, text[512] = {};
    SQLINTEGER nat = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, n, state, &nat, text, sizeof text, &length))) return "<none>";
    if (native) *native = nat;
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
  }
  std::vector<std::string> batches() {
    std::vector<std::string> out;
    for (const tdspeer::Request& r : peer->requests(Kind::Language)) out.push_back(r.text);
    return out;
  }
  std::unique_ptr<tdspeer::Peer> peer;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
};

class ProgramTest : public ManagerTest, public testing::WithParamInterface<const char*> {};

// isql reaches the driver through the manager's ANSI-to-UTF-16 mapping,
// iusql through the UTF-16 calls themselves.
TEST_P(ProgramTest, ConnectsAndDisconnects) {
  const std::string out = home() + "/isql.out";
  const int status =
      zutest::runIsql({"-b", "tds", "bob", "Secret1"}, {}, out.c_str(), GetParam(), "/dev/null", WD_ASAN_RUNTIME);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(out);
  ASSERT_TRUE(peer->waitIdle(5000));
  // The login and the set-up, nothing else.
  std::vector<tdspeer::Request> all = peer->requests();
  ASSERT_EQ(all.size(), 2u) << readFile(out);
  EXPECT_EQ(all[0].kind, Kind::Login);
  EXPECT_EQ(all[0].login.version, tdspeer::kTds70);
  EXPECT_EQ(all[0].login.user, "bob");
  EXPECT_EQ(all[1].kind, Kind::Language);
  EXPECT_EQ(all[1].text, kSetup80);
  EXPECT_TRUE(peer->errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramTest, testing::Values("/usr/bin/isql", "/usr/bin/iusql"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(strrchr(info.param, '/') + 1);
                         });

TEST_F(ManagerTest, IsqlReportsARefusedLogin) {
  const std::string out = home() + "/isql.out";
  const int status =
      zutest::runIsql({"-b", "-v", "tds", "bob", "wrong"}, {}, out.c_str(), "/usr/bin/isql", "/dev/null", WD_ASAN_RUNTIME);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_NE(WEXITSTATUS(status), 0);
  const std::string text = readFile(out);
  EXPECT_NE(text.find("Login failed for user 'bob'."), std::string::npos) << text;
  // Never the password.
  EXPECT_EQ(text.find("wrong"), std::string::npos) << text;
}

TEST_F(ManagerTest, TheManagersCallsReachTheDriver) {
  allocate();
  // The ANSI connect of the application reaches SQLConnectW.
  SQLRETURN rc = SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("tds")), SQL_NTS,
                            reinterpret_cast<SQLCHAR*>(const_cast<char*>("bob")), SQL_NTS,
                            reinterpret_cast<SQLCHAR*>(const_cast<char*>("Secret1")), SQL_NTS);
  ASSERT_TRUE(SQL_SUCCEEDED(rc)) << record(SQL_HANDLE_DBC, dbc);
  // The login's messages, through SQLGetDiagRecW of the driver.
  SQLINTEGER native = 0;
  EXPECT_NE(record(SQL_HANDLE_DBC, dbc, 1, &native).find("[SQL Server]Changed database context to 'master'."),
            std::string::npos);
  EXPECT_EQ(native, 5701);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
  // A function the driver does not export: the manager's own answer.
  EXPECT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(record(SQL_HANDLE_STMT, stmt).substr(0, 5), "IM001");
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  stmt = SQL_NULL_HSTMT;
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  ASSERT_TRUE(peer->waitIdle(5000));
  EXPECT_EQ(batches(), std::vector<std::string>{kSetup80});
}

TEST_F(ManagerTest, DriverConnectCompletesFromTheDataSource) {
  allocate();
  SQLCHAR out[512] = {};
  SQLSMALLINT length = 0;
  SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>("DSN=tds;UID=bob;PWD=Secret1")),
                                  SQL_NTS, out, sizeof out, &length, SQL_DRIVER_NOPROMPT);
  ASSERT_TRUE(SQL_SUCCEEDED(rc)) << record(SQL_HANDLE_DBC, dbc);
  const std::string text = reinterpret_cast<char*>(out);
  EXPECT_EQ(text.find("DSN=tds;"), 0u) << text;
  EXPECT_NE(text.find(";Address=127.0.0.1," + std::to_string(peer->port())), std::string::npos) << text;
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(text.size()));
  // Without a password and without a prompt: the driver's own refusal.
  SQLHDBC second = SQL_NULL_HDBC;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &second), SQL_SUCCESS);
  EXPECT_EQ(SQLDriverConnect(second, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>("DSN=tds;UID=bob")), SQL_NTS,
                             out, sizeof out, &length, SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  EXPECT_NE(record(SQL_HANDLE_DBC, second).find("lacks the server address, the login ID or the password"),
            std::string::npos)
      << record(SQL_HANDLE_DBC, second);
  SQLFreeHandle(SQL_HANDLE_DBC, second);
}

// A query end to end: the peer's table through isql and through the
// manager's calls into the driver.
class QueryTest : public ManagerTest {
 protected:
  // The handles, and the data source's connection as bob.
  void connectToPeer() {
    allocate();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("tds")), SQL_NTS,
                                         reinterpret_cast<SQLCHAR*>(const_cast<char*>("bob")), SQL_NTS,
                                         reinterpret_cast<SQLCHAR*>(const_cast<char*>("Secret1")), SQL_NTS)))
        << record(SQL_HANDLE_DBC, dbc);
  }
  std::vector<tdspeer::Step> script() override {
    tdspeer::Step table = tdspeer::step(
        Kind::Language, "select * from t",
        tdspeer::resultSet(tdspeer::Peer::tableColumns(tdspeer::kTds70), tdspeer::Peer::tableRows(), tdspeer::kTds70));
    table.repeat = true;
    // The prepared form (isql's) runs the peer's prepared handle.
    tdspeer::Bytes rows = tdspeer::columns(tdspeer::Peer::tableColumns(tdspeer::kTds70), tdspeer::kTds70);
    for (const tdspeer::Row& r : tdspeer::Peer::tableRows()) {
      std::string why;
      EXPECT_TRUE(tdspeer::row(tdspeer::Peer::tableColumns(tdspeer::kTds70), r, tdspeer::kTds70, &rows, &why)) << why;
    }
    tdspeer::Step execute = tdspeer::step(
        Kind::Rpc, "sp_execute",
        rows + tdspeer::doneInProc(tdspeer::kDoneCount | tdspeer::kDoneMore, 0xC1, 3) + tdspeer::returnStatus(0) +
            tdspeer::doneProc());
    execute.repeat = true;
    return {table, execute};
  }
};

TEST_F(QueryTest, IsqlPrintsThePeersRows) {
  const std::string in = home() + "/query.sql", out = home() + "/isql.out";
  std::ofstream(in) << "select * from t\n";
  const int status = zutest::runIsql({"-b", "-d,", "tds", "bob", "Secret1"}, {}, out.c_str(), "/usr/bin/isql",
                                     in.c_str(), WD_ASAN_RUNTIME);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  const std::string text = readFile(out);
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_NE(text.find("1,alpha,12.50,2024-01-02 03:04:05.000,10"), std::string::npos) << text << " / " << [&] {
    std::string all;
    for (const tdspeer::Request& r : peer->requests()) all += std::string(tdspeer::kindName(r.kind)) + ":" + r.text + "\n";
    return all;
  }();
  EXPECT_NE(text.find("2,beta,,2024-02-29 23:59:59.997,"), std::string::npos) << text;
  EXPECT_NE(text.find("3,gamma,-7.25,1999-12-31 00:00:00.000,-3"), std::string::npos) << text;
  ASSERT_TRUE(peer->waitIdle(5000));
  EXPECT_EQ(peer->requests(Kind::Rpc).front().text, "sp_prepare");
}

TEST_F(QueryTest, RowsThroughTheManagersCalls) {
  ASSERT_NO_FATAL_FAILURE(connectToPeer());
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("select * from t")),
                                          SQL_NTS)))
      << record(SQL_HANDLE_STMT, stmt);
  SQLSMALLINT columns = 0;
  ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 5);
  std::vector<std::string> names;
  while (SQL_SUCCEEDED(SQLFetch(stmt))) {
    char name[32] = {};
    SQLLEN length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, &length)));
    // The same column again is no more data; the next as UTF-16.
    SQLWCHAR wide[32] = {};
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 3, SQL_C_WCHAR, wide, sizeof wide, &length)));
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
  // Prepared, as isql runs its statements.
  ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("select * from t")), SQL_NTS)))
      << record(SQL_HANDLE_STMT, stmt);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << record(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 5);
  int rows = 0;
  while (SQL_SUCCEEDED(SQLFetch(stmt))) rows++;
  EXPECT_EQ(rows, 3);
}

}  // namespace

namespace {

// SQLNativeSql through the manager, which converts to the W call.
TEST_F(QueryTest, NativeSqlThroughTheManager) {
  ASSERT_NO_FATAL_FAILURE(connectToPeer());
  SQLCHAR out[64] = {};
  SQLINTEGER length = 0;
  ASSERT_EQ(SQLNativeSql(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("{call p(1, {d '1999-01-02'})}")), SQL_NTS,
                         out, sizeof out, &length),
            SQL_SUCCESS)
      << record(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), " EXEC p 1,{d '1999-01-02'}  ");
  EXPECT_EQ(length, 28);
}

}  // namespace
