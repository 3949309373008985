// tdswire23.so as unixODBC loads it from the test's private files, against
// the TDS peer: isql connecting and disconnecting, and the manager's calls
// in this process (the program links libodbc, not the driver archive).
#include <sql.h>
#include <sqlext.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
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
    options(o);
    peer = std::make_unique<tdspeer::Peer>(script(), o);
    ASSERT_TRUE(peer->ok());
    // unixODBC reads the drivers from $ODBCSYSINI/odbcinst.ini; the driver
    // is pointed at the same file.
    useStableSystemIniPath();
    if (HasFatalFailure()) return;
    const std::string odbcinst = home() + "/odbcinst.ini";
    setenv("ODBCINST", odbcinst.c_str(), 1);
    std::ofstream(odbcinst) << "[TDSWIRE23]\nDriver=" TDSWIRE23_PATH "\n";
    // [tds] comes last: fixtures append their keys to it.
    std::ofstream(home() + "/.odbc.ini") << "[ODBC]\nInstallDir=" << home() << "\n\n[tdsaddr]\nDriver=TDSWIRE23\n"
                                         << "Address=" << address() << "\n\n[tds]\nDriver=TDSWIRE23\n"
                                         << "ServerIPAddress=127.0.0.1\nServerPortNumber=" << peer->port() << "\n";
    // The driver reads its catalogue under InstallDir.
    const std::string dir = home() + "/locale/en_US/LC_MESSAGES";
    ASSERT_EQ(system(("mkdir -p " + dir + " && cp " TDSWIRE23_CATALOGUE " " + dir).c_str()), 0);
  }
  // The peer's address in the one-keyword form "host,port".
  std::string address() const { return "127.0.0.1," + std::to_string(peer->port()); }
  // What the peer answers beyond the login and the set-up.
  virtual std::vector<tdspeer::Step> script() { return {}; }
  // What a fixture changes in the peer's options before it starts.
  virtual void options(tdspeer::Options&) {}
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
  // The ANSI cursor-name call reaches SQLGetCursorNameW: a generated name.
  SQLCHAR cursorName[32];
  SQLSMALLINT cursorNameLength = 0;
  EXPECT_EQ(SQLGetCursorName(stmt, cursorName, sizeof cursorName, &cursorNameLength), SQL_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cursorName)).substr(0, 7), "SQL_CUR");
  EXPECT_EQ(cursorNameLength, 15);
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

// A data source that gives its server as Address=host,port, and the same
// keyword in a connection string, reach the peer through the manager.
TEST_F(ManagerTest, AddressKeywordNamesTheServer) {
  const std::string out = home() + "/isql.out";
  const int status =
      zutest::runIsql({"-b", "-v", "tdsaddr", "bob", "Secret1"}, {}, out.c_str(), "/usr/bin/isql", "/dev/null",
                      WD_ASAN_RUNTIME);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(out);
  allocate();
  SQLRETURN rc = SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("tdsaddr")), SQL_NTS,
                            reinterpret_cast<SQLCHAR*>(const_cast<char*>("bob")), SQL_NTS,
                            reinterpret_cast<SQLCHAR*>(const_cast<char*>("Secret1")), SQL_NTS);
  EXPECT_TRUE(SQL_SUCCEEDED(rc)) << record(SQL_HANDLE_DBC, dbc);
  SQLDisconnect(dbc);
  const std::string strings[] = {
      "DSN=tdsaddr;UID=bob;PWD=Secret1",
      "Driver=TDSWIRE23;Address=" + address() + ";UID=bob;PWD=Secret1",
      "Driver=TDSWIRE23;Addr=" + address() + ";UID=bob;PWD=Secret1",
  };
  for (const std::string& in : strings) {
    SQLCHAR text[512] = {};
    SQLSMALLINT length = 0;
    rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(in.c_str())), SQL_NTS, text,
                          sizeof text, &length, SQL_DRIVER_NOPROMPT);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << in << ": " << record(SQL_HANDLE_DBC, dbc);
    EXPECT_NE(std::string(reinterpret_cast<char*>(text)).find(";Address=" + address()), std::string::npos)
        << in << ": " << text;
    SQLDisconnect(dbc);
  }
  ASSERT_TRUE(peer->waitIdle(5000));
  EXPECT_EQ(peer->requests(Kind::Login).size(), 5u);
  EXPECT_TRUE(peer->errors().empty());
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
    // Bound fetching: an int, a varchar(20), a datetime and a decimal(10,2).
    tdspeer::Column id{"id", tdspeer::Type::Int4};
    tdspeer::Column name{"name", tdspeer::Type::VarChar, 20};
    tdspeer::Column created{"created", tdspeer::Type::DateTime};
    tdspeer::Column amount{"amount", tdspeer::Type::DecimalN};
    amount.precision = 10;
    amount.scale = 2;
    tdspeer::Step bound = tdspeer::step(
        Kind::Language, "select id, name, created, amount from b",
        tdspeer::resultSet({id, name, created, amount},
                           {{"1", "alpha", "2024-01-02 03:04:05.000", "12.50"},
                            {"2", std::nullopt, "2024-02-29 23:59:59.997", std::nullopt},
                            {"3", "twenty characters!!!", "1999-12-31", "-7.25"}},
                           tdspeer::kTds70));
    bound.repeat = true;
    tdspeer::Step insert =
        tdspeer::step(Kind::Language, "insert t values (7, 'abc')", tdspeer::done(tdspeer::kDoneCount, 0xC3, 1));
    return {table, execute, bound, insert};
  }
  void connect() {
    allocate();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("tds")), SQL_NTS,
                                         reinterpret_cast<SQLCHAR*>(const_cast<char*>("bob")), SQL_NTS,
                                         reinterpret_cast<SQLCHAR*>(const_cast<char*>("Secret1")), SQL_NTS)))
        << record(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }
};

// isql names the columns from SQLColAttribute, in both of its layouts.
TEST_F(QueryTest, IsqlShowsColumnHeaders) {
  const std::string in = home() + "/query.sql", out = home() + "/isql.out";
  std::ofstream(in) << "select * from t\n";
  const struct {
    std::vector<const char*> args;
    std::vector<std::string> wanted;
  } layouts[] = {
      {{"-b", "-c", "-d,", "tds", "bob", "Secret1"}, {"id,name,amount,created,rank\n1,alpha,"}},
      {{"-b", "tds", "bob", "Secret1"}, {"| id", "| name", "| amount", "| created", "| rank", "| alpha"}},
  };
  for (const auto& layout : layouts) {
    const int status = zutest::runIsql(layout.args, {}, out.c_str(), "/usr/bin/isql", in.c_str(), WD_ASAN_RUNTIME);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    const std::string text = readFile(out);
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    for (const std::string& w : layout.wanted) EXPECT_NE(text.find(w), std::string::npos) << w << " in\n" << text;
  }
}

TEST_F(QueryTest, BoundColumnsThroughTheManager) {
  connect();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
      stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("select id, name, created, amount from b")), SQL_NTS)))
      << record(SQL_HANDLE_STMT, stmt);
  // The description of the same result.
  const struct {
    SQLSMALLINT type;
    SQLULEN size;
    SQLSMALLINT digits;
    const char* name;
    SQLLEN display;
  } described[] = {{SQL_INTEGER, 10, 0, "id", 11},
                   {SQL_VARCHAR, 20, 0, "name", 20},
                   {SQL_TYPE_TIMESTAMP, 23, 3, "created", 23},
                   {SQL_DECIMAL, 10, 2, "amount", 12}};
  for (SQLUSMALLINT c = 1; c <= 4; ++c) {
    SQLWCHAR name[32] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeColW(stmt, c, name, 32, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS)
        << record(SQL_HANDLE_STMT, stmt);
    const auto& d = described[c - 1];
    EXPECT_EQ(type, d.type) << c;
    EXPECT_EQ(size, d.size) << c;
    EXPECT_EQ(digits, d.digits) << c;
    EXPECT_EQ(nameLength, static_cast<SQLSMALLINT>(strlen(d.name))) << c;
    EXPECT_EQ(std::string(name, name + nameLength), d.name) << c;
    SQLLEN display = 0;
    ASSERT_EQ(SQLColAttributeW(stmt, c, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display), SQL_SUCCESS);
    EXPECT_EQ(display, d.display) << c;
    SQLWCHAR label[32] = {};
    SQLSMALLINT labelBytes = 0;
    ASSERT_EQ(SQLColAttributeW(stmt, c, SQL_DESC_LABEL, label, sizeof label, &labelBytes, nullptr), SQL_SUCCESS);
    EXPECT_EQ(labelBytes, static_cast<SQLSMALLINT>(2 * strlen(d.name))) << c;
  }
  SQLLEN unknown = 0;
  EXPECT_EQ(SQLColAttributeW(stmt, 1, 9999, nullptr, 0, nullptr, &unknown), SQL_ERROR);
  EXPECT_EQ(record(SQL_HANDLE_STMT, stmt).substr(0, 5), "HY091");

  SQLINTEGER id = 0;
  char name[11] = {};
  SQL_TIMESTAMP_STRUCT created{};
  double amount = 0;
  SQLLEN idInd = 0, nameInd = 0, createdInd = 0, amountInd = 0;
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &idInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &nameInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_TYPE_TIMESTAMP, &created, sizeof created, &createdInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 4, SQL_C_DOUBLE, &amount, 0, &amountInd), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << record(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(id, 1);
  EXPECT_STREQ(name, "alpha");
  EXPECT_EQ(nameInd, 5);
  EXPECT_EQ(created.year, 2024);
  EXPECT_EQ(created.hour, 3);
  EXPECT_DOUBLE_EQ(amount, 12.5);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << record(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(nameInd, SQL_NULL_DATA);
  EXPECT_EQ(amountInd, SQL_NULL_DATA);
  EXPECT_EQ(created.fraction, 997000000u);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(record(SQL_HANDLE_STMT, stmt).substr(0, 5), "01004");
  EXPECT_STREQ(name, "twenty cha");
  EXPECT_EQ(nameInd, 20);
  EXPECT_DOUBLE_EQ(amount, -7.25);
  EXPECT_EQ(created.day, 31);
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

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

// An accented VARCHAR through a UTF-8 application code page: isql reads it
// through the manager's ANSI mapping as UTF-8, iusql as UTF-16 (which it
// prints one byte a unit, so U+00E9 comes out as the byte E9).
struct AccentCase {
  const char* program;
  const char* line;
};
class AccentTest : public ManagerTest, public testing::WithParamInterface<AccentCase> {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    std::ofstream(home() + "/.odbc.ini", std::ios::app) << "IANAAppCodePage=106\n";
  }
  std::vector<tdspeer::Step> script() override {
    const std::vector<tdspeer::Column> columns = {
        {"id", tdspeer::Type::Int4}, {"word", tdspeer::Type::VarChar, 20}, {"at", tdspeer::Type::DateTime},
        {"amount", tdspeer::Type::DecimalN, 0, 10, 2}};
    const std::vector<tdspeer::Row> rows = {{"1", "h\xC3\xA9llo", "2024-01-02 03:04:05.000", "12.50"}};
    tdspeer::Bytes tokens = tdspeer::columns(columns, tdspeer::kTds70);
    for (const tdspeer::Row& r : rows) {
      std::string why;
      EXPECT_TRUE(tdspeer::row(columns, r, tdspeer::kTds70, &tokens, &why)) << why;
    }
    tdspeer::Step execute = tdspeer::step(
        Kind::Rpc, "sp_execute",
        tokens + tdspeer::doneInProc(tdspeer::kDoneCount | tdspeer::kDoneMore, 0xC1, 1) + tdspeer::returnStatus(0) +
            tdspeer::doneProc());
    execute.repeat = true;
    tdspeer::Step direct = tdspeer::step(Kind::Language, "select * from t",
                                         tdspeer::resultSet(columns, rows, tdspeer::kTds70));
    direct.repeat = true;
    return {direct, execute};
  }
};

TEST_P(AccentTest, ReachesTheProgramWhole) {
  const std::string in = home() + "/query.sql", out = home() + "/isql.out";
  std::ofstream(in) << "select * from t\n";
  // iusql copies a statement onto itself (strncpy of overlapping ranges),
  // which the preloaded sanitizer would stop: its string calls go unchecked.
  const int status = zutest::runIsql({"-b", "-d,", "tds", "bob", "Secret1"}, {"ASAN_OPTIONS=detect_leaks=0:replace_str=0"},
                                     out.c_str(), GetParam().program, in.c_str(), WD_ASAN_RUNTIME);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  const std::string text = readFile(out);
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_NE(text.find(GetParam().line), std::string::npos) << tdspeer::toHex(text);
  ASSERT_TRUE(peer->waitIdle(5000));
  ASSERT_FALSE(peer->requests(Kind::Rpc).empty());
  EXPECT_EQ(peer->requests(Kind::Rpc).front().text, "sp_prepare");
}

INSTANTIATE_TEST_SUITE_P(Programs, AccentTest,
                         testing::Values(AccentCase{"/usr/bin/isql", "1,h\xC3\xA9llo,2024-01-02 03:04:05.000,12.50\n"},
                                         AccentCase{"/usr/bin/iusql", "1,h\xE9llo,2024-01-02 03:04:05.000,12.50\n"}),
                         [](const testing::TestParamInfo<AccentCase>& info) {
                           return std::string(strrchr(info.param.program, '/') + 1);
                         });

TEST_F(QueryTest, RowsThroughTheManagersCalls) {
  connect();
  if (HasFatalFailure()) return;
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

// Two threads, a statement each, on one connection, under each of the
// manager's threading levels: while the first thread's rows are unread the
// second thread's statement is refused at once (the manager's levels 2 and 3
// hold one lock over both threads' calls, so a wait there never ends); once
// the first thread has read its rows the second runs.
class ThreadingTest : public QueryTest, public testing::WithParamInterface<int> {};

TEST_P(ThreadingTest, SecondThreadIsRefusedWhileTheFirstsRowsAreUnread) {
  const std::string driver = "TDSWIRE23T" + std::to_string(GetParam());
  std::ofstream(home() + "/odbcinst.ini", std::ios::app)
      << "[" << driver << "]\nDriver=" TDSWIRE23_PATH "\nThreading=" << GetParam() << "\n";
  allocate();
  const std::string in = "Driver=" + driver + ";Address=" + address() + ";UID=bob;PWD=Secret1";
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(in.c_str())),
                                             SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
      << record(SQL_HANDLE_DBC, dbc);
  SQLHSTMT first = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &first), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  // A deadlock fails the program instead of holding it.
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return finished; })) {
      fprintf(stderr, "the two threads did not finish under Threading=%d\n", GetParam());
      _exit(3);
    }
  });
  SQLCHAR* rowsQuery = reinterpret_cast<SQLCHAR*>(const_cast<char*>("select * from t"));
  SQLCHAR* otherQuery = reinterpret_cast<SQLCHAR*>(const_cast<char*>("select id, name, created, amount from b"));
  std::promise<void> executed, refused;
  SQLRETURN firstExec = SQL_ERROR, secondExec = SQL_SUCCESS;
  int firstRows = 0;
  std::thread one([&] {
    firstExec = SQLExecDirect(first, rowsQuery, SQL_NTS);
    executed.set_value();
    refused.get_future().wait();
    while (SQL_SUCCEEDED(SQLFetch(first))) firstRows++;
    SQLFreeStmt(first, SQL_CLOSE);
  });
  std::string state;
  uint64_t tookMs = 0;
  std::thread two([&] {
    executed.get_future().wait();
    const auto t0 = std::chrono::steady_clock::now();
    secondExec = SQLExecDirect(stmt, otherQuery, SQL_NTS);
    tookMs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    state = record(SQL_HANDLE_STMT, stmt);
    refused.set_value();
  });
  two.join();
  one.join();
  {
    std::lock_guard<std::mutex> lock(m);
    finished = true;
  }
  cv.notify_all();
  watchdog.join();
  EXPECT_TRUE(SQL_SUCCEEDED(firstExec));
  EXPECT_EQ(secondExec, SQL_ERROR);
  EXPECT_EQ(state, "HY000 [Quillon Corvane][ODBC SQL Server Driver]Connection is busy with results for another statement");
  EXPECT_LT(tookMs, 2000u);
  EXPECT_EQ(firstRows, 3);
  // The connection is free again.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, otherQuery, SQL_NTS))) << record(SQL_HANDLE_STMT, stmt);
  int rows = 0;
  while (SQL_SUCCEEDED(SQLFetch(stmt))) rows++;
  EXPECT_EQ(rows, 3);
  SQLFreeHandle(SQL_HANDLE_STMT, first);
}

INSTANTIATE_TEST_SUITE_P(Levels, ThreadingTest, testing::Values(0, 1, 2, 3),
                         [](const testing::TestParamInfo<int>& i) { return "Threading" + std::to_string(i.param); });

// A descriptor of the application's own through the manager: its records,
// a copy into a second one, and a refused field.
TEST_F(QueryTest, ApplicationDescriptorsThroughTheManager) {
  connect();
  if (HasFatalFailure()) return;
  SQLHDESC desc = SQL_NULL_HDESC, copy = SQL_NULL_HDESC;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS) << record(SQL_HANDLE_DBC, dbc);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &copy), SQL_SUCCESS);
  SQLINTEGER value = 0;
  SQLLEN ind = 0;
  ASSERT_EQ(SQLSetDescRec(desc, 2, SQL_C_SLONG, 0, 4, 0, 0, &value, &ind, &ind), SQL_SUCCESS)
      << record(SQL_HANDLE_DESC, desc);
  SQLSMALLINT count = 0;
  ASSERT_EQ(SQLGetDescFieldW(desc, 0, SQL_DESC_COUNT, &count, SQL_IS_SMALLINT, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(SQLCopyDesc(desc, copy), SQL_SUCCESS) << record(SQL_HANDLE_DESC, copy);
  SQLSMALLINT type = 0;
  ASSERT_EQ(SQLGetDescFieldW(copy, 2, SQL_DESC_CONCISE_TYPE, &type, SQL_IS_SMALLINT, nullptr), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_C_SLONG);
  SQLPOINTER data = nullptr;
  ASSERT_EQ(SQLGetDescFieldW(copy, 2, SQL_DESC_DATA_PTR, &data, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
  EXPECT_EQ(data, &value);
  EXPECT_EQ(SQLSetDescFieldW(copy, 2, SQL_DESC_NUM_PREC_RADIX, reinterpret_cast<SQLPOINTER>(10), SQL_IS_INTEGER),
            SQL_ERROR);
  EXPECT_EQ(record(SQL_HANDLE_DESC, copy).substr(0, 5), "HY091");
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, copy), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
}

// Parameters bound through the manager, one by SQLBindParameter and one by
// the ODBC 1 SQLSetParam, become the literals of the language request.
TEST_F(QueryTest, BoundParametersThroughTheManager) {
  connect();
  if (HasFatalFailure()) return;
  SQLINTEGER seven = 7;
  SQLLEN four = 4, nts = SQL_NTS;
  char text[] = "abc";
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &seven, 0, &four), SQL_SUCCESS)
      << record(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLSetParam(stmt, 2, SQL_C_CHAR, SQL_VARCHAR, 10, 0, text, &nts), SQL_SUCCESS)
      << record(SQL_HANDLE_STMT, stmt);
  SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("insert t values (?, ?)")), SQL_NTS);
  EXPECT_TRUE(SQL_SUCCEEDED(rc)) << record(SQL_HANDLE_STMT, stmt);
  // One set under 7.0: sp_executesql with the typed values.
  std::vector<tdspeer::RpcCall> calls = peer->rpcCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().procedure, "sp_executesql");
  ASSERT_EQ(calls.back().params.size(), 4u);
  EXPECT_EQ(calls.back().params[0].value, "insert t values (@P1, @P2)");
  EXPECT_EQ(calls.back().params[2].value, tdspeer::le32(7));
  EXPECT_EQ(calls.back().params[3].value, "abc");
  SQLSMALLINT markers = 0;
  ASSERT_EQ(SQLNumParams(stmt, &markers), SQL_SUCCESS);
  EXPECT_EQ(markers, 2);
}

// A value given at execution in two pieces through the manager: the
// request goes out with the last SQLParamData, the literal whole.
TEST_F(QueryTest, DataAtExecutionThroughTheManager) {
  connect();
  if (HasFatalFailure()) return;
  SQLINTEGER seven = 7;
  SQLLEN four = 4, later = SQL_LEN_DATA_AT_EXEC(3);
  char token[1];
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &seven, 0, &four), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, token, 0, &later), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("insert t values (?, ?)")), SQL_NTS),
            SQL_NEED_DATA)
      << record(SQL_HANDLE_STMT, stmt);
  SQLPOINTER asked = nullptr;
  ASSERT_EQ(SQLParamData(stmt, &asked), SQL_NEED_DATA) << record(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(asked, token);
  const size_t before = batches().size();
  ASSERT_EQ(SQLPutData(stmt, const_cast<char*>("ab"), 2), SQL_SUCCESS) << record(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLPutData(stmt, const_cast<char*>("c"), SQL_NTS), SQL_SUCCESS) << record(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(batches().size(), before);
  EXPECT_EQ(SQLParamData(stmt, &asked), SQL_SUCCESS) << record(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(batches().size(), before + 1);
  EXPECT_EQ(batches().back(), "insert t values (7, 'abc')");
  // A second SQLParamData has nothing to ask for.
  EXPECT_EQ(SQLParamData(stmt, &asked), SQL_ERROR);
  EXPECT_EQ(record(SQL_HANDLE_STMT, stmt).substr(0, 5), "HY010");
}

// Catalog calls through the manager: the procedure in the catalog's
// database with its rows, a missing catalog's empty result, and the type
// information a client asks for while it connects.
class CatalogManagerTest : public ManagerTest {
 protected:
  std::vector<tdspeer::Step> script() override {
    tdspeer::Step tables = tdspeer::step(
        Kind::Rpc, "master..sp_tables",
        tdspeer::catalogResult("sp_tables", {{"master", "dbo", "t1", "TABLE", std::nullopt},
                                             {"master", "dbo", "t2", "VIEW", std::nullopt}},
                               tdspeer::kTds70));
    tables.repeat = true;
    return {tables};
  }
  void connect() {
    allocate();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("tds")), SQL_NTS,
                                         reinterpret_cast<SQLCHAR*>(const_cast<char*>("bob")), SQL_NTS,
                                         reinterpret_cast<SQLCHAR*>(const_cast<char*>("Secret1")), SQL_NTS)))
        << record(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }
  std::vector<std::string> column(SQLUSMALLINT n) {
    std::vector<std::string> out;
    for (;;) {
      SQLRETURN rc = SQLFetch(stmt);
      if (rc == SQL_NO_DATA) break;
      EXPECT_TRUE(SQL_SUCCEEDED(rc)) << record(SQL_HANDLE_STMT, stmt);
      if (!SQL_SUCCEEDED(rc)) break;
      char v[128] = {};
      SQLLEN length = 0;
      EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, n, SQL_C_CHAR, v, sizeof v, &length)));
      out.push_back(length == SQL_NULL_DATA ? "NULL" : v);
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    return out;
  }
  static SQLCHAR* text(const char* t) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(t)); }
};

TEST_F(CatalogManagerTest, TablesOfACatalogRunInItsDatabase) {
  connect();
  ASSERT_TRUE(SQL_SUCCEEDED(SQLTables(stmt, text("master"), SQL_NTS, nullptr, 0, text("t%"), SQL_NTS,
                                      text("TABLE,VIEW"), SQL_NTS)))
      << record(SQL_HANDLE_STMT, stmt);
  SQLSMALLINT columns = 0;
  ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 5);
  EXPECT_EQ(column(3), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(peer->requests(Kind::Rpc).back().text, "master..sp_tables");
}

TEST_F(CatalogManagerTest, AMissingCatalogIsAnEmptyResult) {
  connect();
  ASSERT_EQ(SQLColumns(stmt, text("nodb"), SQL_NTS, nullptr, 0, text("t"), SQL_NTS, nullptr, 0), SQL_SUCCESS)
      << record(SQL_HANDLE_STMT, stmt);
  SQLSMALLINT columns = 0;
  ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 18);
  EXPECT_EQ(column(4), std::vector<std::string>{});
  auto rpcs = peer->requests(Kind::Rpc);
  ASSERT_GE(rpcs.size(), 2u);
  EXPECT_EQ(rpcs[rpcs.size() - 2].text, "nodb..sp_columns");
  EXPECT_EQ(rpcs.back().text, "sp_columns");
}

TEST_F(CatalogManagerTest, TypeInformationOfTheTypesAClientAsksWhileConnecting) {
  connect();
  const struct {
    SQLSMALLINT type;
    const char* name;
  } cases[] = {{SQL_VARCHAR, "varchar"}, {SQL_WVARCHAR, "nvarchar"}, {SQL_VARBINARY, "varbinary"},
               {SQL_TYPE_TIMESTAMP, "datetime"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(stmt, c.type))) << c.type << record(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(column(1), std::vector<std::string>{c.name});
    EXPECT_EQ(peer->requests(Kind::Rpc).back().text, "sp_datatype_info");
  }
  // Every type: the driver's own batch, one row per type.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(stmt, SQL_ALL_TYPES))) << record(SQL_HANDLE_STMT, stmt);
  std::vector<std::string> all = column(1);
  ASSERT_GT(all.size(), 20u);
  EXPECT_EQ(all.front(), "sql_variant");
  EXPECT_EQ(all.back(), "float");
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

// Rowsets through the manager: a thousand rows, a hundred to a call, bound
// row-wise; wide text as UTF-16 unless the application asks for UTF-8.
class RowsetTest : public QueryTest {
 protected:
  std::vector<tdspeer::Step> script() override {
    tdspeer::Column n{"n", tdspeer::Type::Int4};
    tdspeer::Column w{"w", tdspeer::Type::NVarChar, 10};
    std::vector<tdspeer::Row> rows;
    for (int i = 1; i <= 1000; ++i) rows.push_back({std::to_string(i), "r" + std::to_string(i)});
    tdspeer::Step s = tdspeer::step(Kind::Language, "select n, w from r", tdspeer::resultSet({n, w}, rows, tdspeer::kTds70));
    s.repeat = true;
    return {s};
  }
  struct Row {
    SQLINTEGER n;
    SQLLEN nInd;
    unsigned char w[24];
    SQLLEN wInd;
  };
  // Fetches the whole result into rowsets of 100; the calls it took.
  int fetchAll(std::vector<Row>* all) {
    Row rows[100];
    SQLUSMALLINT status[100];
    SQLULEN fetched = 0;
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(100), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
    SQLULEN size = 0;
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(size, 100u);
    // The row descriptor the manager took from the driver holds it too.
    SQLHDESC ard = nullptr;
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
    size = 0;
    EXPECT_EQ(SQLGetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &rows[0].n, 0, &rows[0].nInd), SQL_SUCCESS);
    EXPECT_EQ(SQLBindCol(stmt, 2, SQL_C_WCHAR, rows[0].w, sizeof rows[0].w, &rows[0].wInd), SQL_SUCCESS);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("select n, w from r")),
                                            SQL_NTS)))
        << record(SQL_HANDLE_STMT, stmt);
    int calls = 0;
    for (;;) {
      // A stale count would show.
      fetched = 12345;
      SQLRETURN rc = SQLFetch(stmt);
      if (rc == SQL_NO_DATA) break;
      EXPECT_EQ(rc, SQL_SUCCESS) << record(SQL_HANDLE_STMT, stmt);
      if (rc != SQL_SUCCESS || ++calls > 20) break;
      EXPECT_EQ(fetched, 100u);
      for (SQLULEN i = 0; i < fetched && i < 100; ++i) {
        EXPECT_EQ(status[i], SQL_ROW_SUCCESS);
        all->push_back(rows[i]);
      }
    }
    EXPECT_EQ(fetched, 0u);
    return calls;
  }
};

TEST_F(RowsetTest, AThousandRowsInTenFetches) {
  connect();
  if (HasFatalFailure()) return;
  std::vector<Row> all;
  EXPECT_EQ(fetchAll(&all), 10);
  ASSERT_EQ(all.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(all[i].n, i + 1) << i;
    std::string text = "r" + std::to_string(i + 1);
    // UTF-16 units, the length in bytes.
    ASSERT_EQ(all[i].wInd, static_cast<SQLLEN>(2 * text.size())) << i;
    for (size_t k = 0; k < text.size(); ++k) {
      ASSERT_EQ(all[i].w[2 * k], static_cast<unsigned char>(text[k]));
      ASSERT_EQ(all[i].w[2 * k + 1], 0);
    }
  }
}

TEST_F(RowsetTest, WideTextAsUtf8WhenTheApplicationAsks) {
  connect();
  if (HasFatalFailure()) return;
  ASSERT_EQ(SQLSetConnectAttr(dbc, 1061, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS) << record(SQL_HANDLE_DBC, dbc);
  SQLUINTEGER form = 0;
  ASSERT_EQ(SQLGetConnectAttr(dbc, 1061, &form, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(form, 2u);
  std::vector<Row> all;
  EXPECT_EQ(fetchAll(&all), 10);
  ASSERT_EQ(all.size(), 1000u);
  EXPECT_EQ(all[41].wInd, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(all[41].w)), "r42");
}

// Debian's Python with pyodbc, a W application that connects with a
// connection string (asking for type information first) and reads every
// column as wide or 8-bit text by its own rules.
class PyodbcTest : public ManagerTest {
 protected:
  std::vector<tdspeer::Step> script() override {
    tdspeer::Step rows = tdspeer::step(
        Kind::Language, "select id, name from t",
        tdspeer::resultSet({{"id", tdspeer::Type::Int4}, {"name", tdspeer::Type::VarChar, 20}},
                           {{"1", "alpha"}, {"2", std::nullopt}, {"3", "gamma"}}, tdspeer::kTds70));
    rows.repeat = true;
    tdspeer::Step wide = tdspeer::step(Kind::Language, "select w from u",
                                       tdspeer::resultSet({{"w", tdspeer::Type::NVarChar, 10}},
                                                          {{"h\xC3\xA9llo"}}, tdspeer::kTds70));
    wide.repeat = true;
    return {rows, wide};
  }
  // Runs the script in a mode; its output.
  std::string run(const char* mode) {
    const std::string out = home() + "/pyodbc.out";
    const int status = zutest::runIsql({PEER_PYODBC_SCRIPT, "DSN=tds;UID=bob;PWD=Secret1", mode}, {"PYTHONIOENCODING=utf-8"}, out.c_str(),
                                       "/usr/bin/python3", "/dev/null", WD_ASAN_RUNTIME);
    const std::string text = readFile(out);
    EXPECT_TRUE(WIFEXITED(status)) << status << " " << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    return text;
  }
};

TEST_F(PyodbcTest, ConnectsAndFetchesThePeersRows) {
  const std::string text = run("rows");
  EXPECT_NE(text.find("row: (1, 'alpha')\nrow: (2, None)\nrow: (3, 'gamma')\n"), std::string::npos) << text;
  ASSERT_TRUE(peer->waitIdle(5000));
  // The type information pyodbc asks for while it connects.
  int typeInfo = 0;
  for (const tdspeer::Request& r : peer->requests(Kind::Rpc)) typeInfo += r.text == "sp_datatype_info";
  EXPECT_GE(typeInfo, 4) << text;
  EXPECT_TRUE(peer->errors().empty());
}

TEST_F(PyodbcTest, WideTextAsUtf16AndAsUtf8WhenAsked) {
  const std::string text = run("wide");
  EXPECT_NE(text.find("wide: 'h\xC3\xA9llo'\n"), std::string::npos) << text;
  EXPECT_NE(text.find("utf8: 'h\xC3\xA9llo'\n"), std::string::npos) << text;
}

// The same application against the peer's SQL mode: a date, a NULL into a
// bigint and a NULL into text as parameters, read back as written.
class PyodbcSqlTest : public PyodbcTest {
 protected:
  std::vector<tdspeer::Step> script() override { return {}; }
  void options(tdspeer::Options& o) override { o.sqlDatabase = ":memory:"; }
};

TEST_F(PyodbcSqlTest, DatesAndNullsAsParameters) {
  const std::string text = run("params");
  EXPECT_NE(text.find("row: (datetime.datetime(2024, 2, 29, 0, 0), None, 'x')\n"
                      "row: (datetime.datetime(2024, 3, 1, 12, 30), 7, None)\n"),
            std::string::npos)
      << text;
}
