// The test driver module as unixODBC loads it: what it exports, its bracket
// through the driver manager, and isql's batch mode.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>

#include "managertest.h"

namespace {


TEST_F(ManagerTest, ModuleExportsOnlyItsInterface) {
  void* m = dlopen(WD_TESTDRV_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(m, nullptr) << dlerror();
  for (const char* name : {"SQLAllocHandle", "SQLFreeHandle", "SQLGetEnvAttr", "SQLSetEnvAttr", "SQLConnectW",
                           "SQLDriverConnectW", "SQLBrowseConnectW", "SQLDisconnect", "SQLGetConnectAttrW",
                           "SQLGetDiagRecW", "SQLGetDiagFieldW", "SQLGetFunctions", "SQLNativeSqlW", "SQLGetInfoW", "SQLSetConnectAttrW", "SQLEndTran",
                           "SQLPrepareW", "SQLExecute", "SQLExecDirectW", "SQLRowCount", "SQLMoreResults",
                           "wdtestdrvControl"})
    EXPECT_NE(dlsym(m, name), nullptr) << name;
  // The library's connection functions are default-visible in the archive.
  for (const char* name : {"ConnectionOpen", "ConnectionRead", "ConnectionClose", "BASEHINST", "mdsGetPerTaskData"})
    EXPECT_EQ(dlsym(m, name), nullptr) << name;
  dlclose(m);
}

TEST_F(ManagerTest, ModuleHasItsOwnState) {
  TestDriverControl* control = connect();
  ASSERT_NE(control, nullptr);
  EXPECT_NE(control, &testDriverControl);
  EXPECT_EQ(control->calls[TD_ALLOC_ENV], 1u);
  EXPECT_EQ(control->calls[TD_ALLOC_DBC], 1u);
  EXPECT_EQ(control->calls[TD_CONNECT], 1u);
  EXPECT_EQ(testDriverControl.calls[TD_CONNECT], 0u);
}

struct ManagerCase {
  const char* name;
  TestDriverScript script;
  SQLRETURN expected;
};

void PrintTo(const ManagerCase& c, std::ostream* os) { *os << c.name; }

class ManagerBracketTest : public ManagerTest, public ::testing::WithParamInterface<ManagerCase> {};

TEST_P(ManagerBracketTest, ReturnCodeReachesTheApplication) {
  TestDriverControl* control = connect();
  ASSERT_NE(control, nullptr);
  control->script = GetParam().script;
  uint32_t before = control->calls[TD_EXIT_HOOK];
  SQLINTEGER value = -1;
  EXPECT_EQ(SQLGetConnectAttr(dbc_, 30001, &value, sizeof value, nullptr), GetParam().expected);
  EXPECT_EQ(control->calls[TD_EXIT_HOOK], before + 1);
  control->script = TestDriverScript{0, 0, 0, 0, 0, -1, 0};
}

INSTANTIATE_TEST_SUITE_P(
    Table, ManagerBracketTest,
    ::testing::Values(ManagerCase{"Quiet", {SQL_SUCCESS, 0, 0, 0, 0, -1, 0}, SQL_SUCCESS},
                      ManagerCase{"OnlyWarnings", {SQL_SUCCESS, 1, 0, 0, 0, -1, 0}, SQL_SUCCESS_WITH_INFO},
                      ManagerCase{"NoDataStays", {SQL_NO_DATA, 1, 0, 0, 0, -1, 0}, SQL_NO_DATA},
                      ManagerCase{"FailingExitHook", {SQL_SUCCESS, 0, 0, 0, 1, -1, 0}, SQL_ERROR},
                      ManagerCase{"RefusingEntryHook", {SQL_SUCCESS, 0, 0, 1, 0, -1, 0}, SQL_ERROR}),
    [](const ::testing::TestParamInfo<ManagerCase>& i) { return std::string(i.param.name); });

struct ClientCase {
  const char* name;
  const char* program;
  std::vector<const char*> args;
};

void PrintTo(const ClientCase& c, std::ostream* os) { *os << c.name; }

class ManagerClientTest : public ManagerTest, public ::testing::WithParamInterface<ClientCase> {};

// isql over SQLConnectW, isql -k and iusql over SQLDriverConnectW.
TEST_P(ManagerClientTest, ClientConnects) {
  std::string output = home() + "/client.out";
  int status = runIsql(GetParam().args, {}, output.c_str(), GetParam().program);
  std::ifstream in(output);
  std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
  EXPECT_NE(printed.find("Connected!"), std::string::npos) << printed;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ManagerClientTest,
    ::testing::Values(ClientCase{"IsqlDataSource", "/usr/bin/isql", {"-v", "wdtest"}},
                      ClientCase{"IsqlDriverString", "/usr/bin/isql", {"-v", "-k", "DRIVER={WdTestDriver};UID=u"}},
                      ClientCase{"IusqlDataSource", "/usr/bin/iusql", {"-v", "wdtest"}}),
    [](const ::testing::TestParamInfo<ClientCase>& i) { return std::string(i.param.name); });

// The application code page of the [ODBC] section, through ICU's converter
// of that code page; without one, ISO-8859-1.
TEST_F(ManagerTest, ApplicationCodePageFromTheOdbcSection) {
  for (bool utf8 : {true, false}) {
    std::ofstream(home() + "/.odbc.ini") << (utf8 ? "[ODBC]\nIANAAppCodePage=106\n\n" : "")
                                         << "[wdtest]\nDriver=WdTestDriver\n";
    TestDriverControl* early = preload();
    ASSERT_NE(early, nullptr);
    TestDriverControl* control = connect();
    ASSERT_EQ(control, early);
    EXPECT_EQ(control->connect.lastAppCodePage, utf8 ? 106 : 4);
    EXPECT_EQ(control->connect.lastAppCodePageMaxBytes, utf8 ? 3 : 1);
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    dbc_ = SQL_NULL_HDBC;
    env_ = SQL_NULL_HENV;
    dlclose(module_);
    dlclose(preloaded_);
    module_ = preloaded_ = nullptr;
  }
}

TEST_F(ManagerTest, IsqlBatchWithEmptyInputExitsZero) {
  int status = runIsql({"-b", "wdtest"}, {}, nullptr);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// An INSERT in batch mode: the manager lets isql prepare, execute, count
// the columns and rows and ask for more results only when the driver has
// every one of those functions; isql prints the row count.
TEST_F(ManagerTest, IsqlRunsAnInsert) {
  std::string input = home() + "/insert.sql";
  std::string output = home() + "/isql.out";
  {
    std::ofstream out(input);
    out << "INSERT INTO t VALUES (1)\n";
  }
  int status = runIsql({"-b", "-v", "wdtest"}, {}, output.c_str(), "/usr/bin/isql", input.c_str());
  std::ifstream in(output);
  std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
  // The unscripted driver counts no row.
  EXPECT_NE(printed.find("SQLRowCount returns 0"), std::string::npos) << printed;
}

// A connect that the server refuses: isql prints the driver's message with
// its prefix and the server bracket.
TEST_F(ManagerTest, IsqlPrintsTheNativeErrorOfARefusedConnect) {
  std::string output = home() + "/isql.out";
  int status = runIsql({"-v", "wdtest"},
                       {TD_ENV_DRIVER_NAME "=Wire", TD_ENV_SERVER_NAME "=SrvX", TD_ENV_CONNECT_NATIVE "=4711",
                        TD_ENV_CONNECT_TEXT "=Logon refused by the server"},
                       output.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  std::ifstream in(output);
  std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(printed.find("[Quillon Corvane][ODBC Wire driver][SrvX]Logon refused by the server"), std::string::npos)
      << printed;
}

// The same through the manager in process: the record it kept after the
// driver was unloaded.
// SQLGetInfo through the manager: its own answers, ours converted for an
// ANSI call, and our numbers and errors as they are.
TEST_F(ManagerTest, InfoAnswersReachTheApplication) {
  ASSERT_NE(connect(), nullptr);
  struct {
    SQLUSMALLINT type;
    const char* text;
  } texts[] = {{SQL_DRIVER_NAME, "wdtestdrv.so"}, {SQL_KEYWORDS, "ALPHA,BETA"}, {SQL_CATALOG_NAME, "N"},
               {SQL_DRIVER_ODBC_VER, "03.52"},    {SQL_DBMS_NAME, "TestDBMS"},  {SQL_ODBC_VER, "03.52"}};
  for (auto& t : texts) {
    SQLCHAR buffer[64] = {};
    SQLSMALLINT length = -1;
    EXPECT_EQ(SQLGetInfo(dbc_, t.type, buffer, sizeof buffer, &length), SQL_SUCCESS) << t.type;
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), t.text) << t.type;
    SQLWCHAR wide[64] = {};
    EXPECT_EQ(SQLGetInfoW(dbc_, t.type, wide, sizeof wide, &length), SQL_SUCCESS) << t.type;
    EXPECT_EQ(narrow(wide), t.text) << t.type;
  }
  SQLUSMALLINT behaviour = 99;
  EXPECT_EQ(SQLGetInfo(dbc_, SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(behaviour, SQL_CB_PRESERVE);
  SQLUINTEGER positions = 99;
  EXPECT_EQ(SQLGetInfo(dbc_, SQL_POS_OPERATIONS, &positions, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(positions, 0u);
  SQLUINTEGER unknown = 0;
  EXPECT_EQ(SQLGetInfo(dbc_, 9999, &unknown, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(firstState(), "HY096");
}

// Attributes and transactions through the manager: what the driver saw.
TEST_F(ManagerTest, AutocommitAndTransactionsReachTheDriver) {
  TestDriverControl* control = connect();
  ASSERT_NE(control, nullptr);
  TestDriverTxn& t = control->txn;
  t.callCount = 0;
  EXPECT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  SQLUINTEGER autocommit = 99;
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(autocommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
  // No transaction started: the commit does not reach the driver.
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_SUCCESS);
  ASSERT_EQ(t.callCount, 1);
  EXPECT_EQ(t.calls[0].attribute, SQL_ATTR_AUTOCOMMIT);
  EXPECT_EQ(t.calls[0].value, static_cast<uint64_t>(SQL_AUTOCOMMIT_OFF));
  // Descriptor-held statement attributes are refused on the connection.
  EXPECT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(5), 0), SQL_ERROR);
  EXPECT_EQ(firstState(), "HY092");
}

TEST_F(ManagerTest, RefusedConnectLeavesTheDriversRecord) {
  setenv(TD_ENV_DRIVER_NAME, "Wire", 1);
  setenv(TD_ENV_CONNECT_NATIVE, "4711", 1);
  setenv(TD_ENV_CONNECT_TEXT, "Logon refused", 1);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
  ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  SQLRETURN rc = SQLConnect(dbc_, reinterpret_cast<SQLCHAR*>(const_cast<char*>("wdtest")), SQL_NTS, nullptr, 0,
                            nullptr, 0);
  unsetenv(TD_ENV_DRIVER_NAME);
  unsetenv(TD_ENV_CONNECT_NATIVE);
  unsetenv(TD_ENV_CONNECT_TEXT);
  EXPECT_EQ(rc, SQL_ERROR);
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR text[256] = {};
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 1, state, &native, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "HY000");
  EXPECT_EQ(native, 4711);
  // Not connected: the bracket names resource 20101, the framework's text.
  // The manager puts its own bracket in front of what it kept.
  const std::string kept = reinterpret_cast<char*>(text);
  const std::string ours =
      "[Quillon Corvane][ODBC Wire driver][20101 Driver failed to override getDriverResourceStr]Logon refused";
  ASSERT_GE(kept.size(), ours.size());
  EXPECT_EQ(kept.substr(kept.size() - ours.size()), ours);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  dbc_ = SQL_NULL_HDBC;
}

}  // namespace

namespace {

// The query time-out through the manager: an ODBC 2 connection option is the
// default of new statements, and every statement takes and reads back its own.
TEST_F(ManagerTest, QueryTimeoutThroughTheManager) {
  ASSERT_NE(connect(), nullptr);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectOption(dbc_, SQL_QUERY_TIMEOUT, 7))) << firstState();
  SQLHSTMT s = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
  SQLULEN value = 0;
  EXPECT_EQ(SQLGetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
  value = 99;
  EXPECT_EQ(SQLGetStmtAttr(s, SQL_ATTR_QUERY_TIMEOUT, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 0u);
  SQLUINTEGER onConnection = 0;
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_QUERY_TIMEOUT, &onConnection, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(onConnection, 7u);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

}  // namespace
