// drdawire23.so as a driver manager loads it, against Derby through the
// proxy: unixODBC's isql and iusql, the manager's calls, and the module's
// own exports called directly (environments, diagnostics, arguments).
#include <dlfcn.h>
#include <unistd.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "derbyshared.h"
#include "derbyserver.h"
#include "drdaproxy.h"
#include "tlsserver.h"
#include "zuisql.h"
#include "zutestenv.h"

namespace {

testing::Environment* const kDerby = testing::AddGlobalTestEnvironment(new drdatest::DerbyEnvironment);

using drdatest::DerbyEnvironment;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// How many mappings of the module's catalogue the process has (the
// catalogue is mapped while it is open).
int catalogueMappings() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int n = 0;
  while (std::getline(maps, line))
    if (line.find("/drdawire23.mo") != std::string::npos) n++;
  return n;
}

std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }
SQLWCHAR* W(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(&s[0]); }
std::string narrow(const SQLWCHAR* t) {
  std::string out;
  for (; t && *t; t++) out += static_cast<char>(*t);
  return out;
}

class ModuleTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    ASSERT_NE(DerbyEnvironment::instance(), nullptr);
    ASSERT_TRUE(proxy.start(DerbyEnvironment::instance()->plain.port));
    // unixODBC reads the drivers from $ODBCSYSINI/odbcinst.ini, the library
    // from a copy of the same text in home().
    ASSERT_TRUE(drdatest::useManagerSystemIni());
    setenv("ODBCINST", (home() + "/odbcinst.ini").c_str(), 1);
    std::ofstream(home() + "/odbcinst.ini") << "[DRDAWIRE23]\nDriver=" DRDAWIRE23_PATH "\n";
    std::ofstream(home() + "/.odbc.ini") << "[derby]\nDriver=DRDAWIRE23\nIpAddress=127.0.0.1\nTcpPort=" << proxy.port()
                                         << "\nDatabase=" << DerbyEnvironment::kDatabase << "\n";
    // The module opens its catalogue under KW_INSTALLDIR, which is home().
    const std::string dir = home() + "/locale/en_US/LC_MESSAGES";
    ASSERT_EQ(system(("mkdir -p " + dir + " && cp " DRDAWIRE23_CATALOGUE " " + dir).c_str()), 0);
    // Never unloaded: what the module keeps for the process stays reachable.
    module = dlopen(DRDAWIRE23_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(module, nullptr) << dlerror();
  }
  void TearDown() override {
    if (dbc) {
      api<decltype(&SQLDisconnect)>("SQLDisconnect")(dbc);
      api<decltype(&SQLFreeHandle)>("SQLFreeHandle")(SQL_HANDLE_DBC, dbc);
    }
    if (env) api<decltype(&SQLFreeHandle)>("SQLFreeHandle")(SQL_HANDLE_ENV, env);
    if (module) dlclose(module);
    proxy.stop();
    ZuTestEnv::TearDown();
  }
  // One of the module's own exports (not the manager's function).
  template <class F>
  F api(const char* name) {
    F f = reinterpret_cast<F>(dlsym(module, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  std::string keys(const char* password = DerbyEnvironment::kPassword) {
    return std::string("DRIVER={DB2};IpAddress=127.0.0.1;TcpPort=") + std::to_string(proxy.port()) +
           ";Database=" + DerbyEnvironment::kDatabase + ";LogonID=" + DerbyEnvironment::kUser + ";Password=" + password;
  }
  // An environment of the given ODBC version and a connection on it,
  // through the module's exports.
  void allocate(SQLULEN version = SQL_OV_ODBC3) {
    ASSERT_EQ(api<decltype(&SQLAllocHandle)>("SQLAllocHandle")(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(api<decltype(&SQLSetEnvAttr)>("SQLSetEnvAttr")(env, SQL_ATTR_ODBC_VERSION,
                                                             reinterpret_cast<SQLPOINTER>(version), 0),
              SQL_SUCCESS);
    ASSERT_EQ(api<decltype(&SQLAllocHandle)>("SQLAllocHandle")(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  }
  SQLRETURN driverConnect(const std::string& text) {
    std::u16string in = w(text);
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    return api<decltype(&SQLDriverConnectW)>("SQLDriverConnectW")(dbc, nullptr, W(in), SQL_NTS, out, 1024, &outLength,
                                                                  SQL_DRIVER_NOPROMPT);
  }
  // SQLSTATE and text of a connection record ("<none>" without one).
  std::string record(SQLSMALLINT n, std::string* text = nullptr) {
    SQLWCHAR state[6] = {}, message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(api<decltype(&SQLGetDiagRecW)>("SQLGetDiagRecW")(SQL_HANDLE_DBC, dbc, n, state, &native, message,
                                                                        512, &length)))
      return "<none>";
    if (text) *text = narrow(message);
    return narrow(state);
  }
  // isql or iusql on the data source; its output in *output.
  int isql(const char* program, std::vector<const char*> args, std::string* output) {
    const std::string out = home() + "/isql.out";
    int status = zutest::runIsql(args, {}, out.c_str(), program, "/dev/null", WD_ASAN_RUNTIME);
    *output = readFile(out);
    return status;
  }

  drdatest::DrdaProxy proxy;
  void* module = nullptr;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
};

// isql is an ANSI application (the manager hands its calls to the module's
// W functions), iusql a W one: both connect and disconnect.
class IsqlTest : public ModuleTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(IsqlTest, ConnectsAndDisconnects) {
  std::string output;
  int status = isql(GetParam(), {"-b", "-v", "derby", DerbyEnvironment::kUser, DerbyEnvironment::kPassword}, &output);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_EQ(output.find("[ISQL]ERROR"), std::string::npos) << output;
  EXPECT_EQ(proxy.rewrittenAccrdbs(), 1) << output;
}

TEST_P(IsqlTest, WrongPasswordShowsTheDriversText) {
  std::string output;
  int status = isql(GetParam(), {"-b", "-v", "derby", DerbyEnvironment::kUser, "Secret124"}, &output);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  // isql prints the SQLSTATE; iusql shows only the text.
  if (!strstr(GetParam(), "iusql")) { EXPECT_NE(output.find("[28000]"), std::string::npos) << output; }
  EXPECT_NE(output.find("[ODBC DB2 driver]The user ID or password is not valid"), std::string::npos) << output;
}

// isql's statements through the manager's mapping to the W entries: a
// table made, filled and dropped, each answered with its row count. (iusql
// reads its input with overlapping copies, which the preloaded sanitizer
// refuses, so only isql runs statements.)
TEST_F(ModuleTest, IsqlRunsStatementsThroughTheWEntries) {
  const std::string table = "ISQLA" + std::to_string(getpid());
  const std::string input = home() + "/isql.in";
  std::ofstream(input) << "create table " << table << " (id int primary key, v varchar(10))\n"
                       << "insert into " << table << " values (1, 'one')\n"
                       << "insert into " << table << " values (1, 'again')\n"
                       << "drop table " << table << "\n";
  const std::string out = home() + "/isql.out";
  int status = zutest::runIsql({"-b", "-v", "derby", DerbyEnvironment::kUser, DerbyEnvironment::kPassword}, {}, out.c_str(),
                               "/usr/bin/isql", input.c_str(), WD_ASAN_RUNTIME);
  const std::string output = readFile(out);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_NE(output.find("SQLRowCount returns 1"), std::string::npos) << output;
  // The second INSERT is refused by the key; the drop still runs.
  EXPECT_NE(output.find("23505"), std::string::npos) << output;
  EXPECT_EQ(output.find("42X05"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Programs, IsqlTest, ::testing::Values("/usr/bin/isql", "/usr/bin/iusql"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(strstr(i.param, "iusql") ? "Iusql" : "Isql");
                         });

// Through the manager (an ANSI connect): SQLGetFunctions answers exactly
// what the module exports, and the driver's name comes back converted.
TEST_F(ModuleTest, ManagerSeesTheFunctionsTheModuleExports) {
  SQLHENV menv = SQL_NULL_HENV;
  SQLHDBC mdbc = SQL_NULL_HDBC;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &menv), SQL_SUCCESS);
  ASSERT_EQ(SQLSetEnvAttr(menv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, menv, &mdbc), SQL_SUCCESS);
  SQLCHAR dsn[] = "derby";
  SQLCHAR uid[sizeof "dbuser"], pwd[32];
  strcpy(reinterpret_cast<char*>(uid), DerbyEnvironment::kUser);
  strcpy(reinterpret_cast<char*>(pwd), DerbyEnvironment::kPassword);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLConnect(mdbc, dsn, SQL_NTS, uid, SQL_NTS, pwd, SQL_NTS)));
  SQLUSMALLINT bits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
  ASSERT_EQ(SQLGetFunctions(mdbc, SQL_API_ODBC3_ALL_FUNCTIONS, bits), SQL_SUCCESS);
  for (SQLUSMALLINT id : {SQL_API_SQLCONNECT, SQL_API_SQLDRIVERCONNECT, SQL_API_SQLGETINFO, SQL_API_SQLENDTRAN,
                          SQL_API_SQLEXECDIRECT, SQL_API_SQLTABLES, SQL_API_SQLGETDIAGREC})
    EXPECT_TRUE(SQL_FUNC_EXISTS(bits, id)) << id;
  for (SQLUSMALLINT id : {SQL_API_SQLCOLUMNPRIVILEGES, SQL_API_SQLTABLEPRIVILEGES})
    EXPECT_FALSE(SQL_FUNC_EXISTS(bits, id)) << id;
  SQLCHAR name[64] = {};
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLGetInfo(mdbc, SQL_DRIVER_NAME, name, sizeof name, &length), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "drdawire23.so");
  EXPECT_EQ(SQLDisconnect(mdbc), SQL_SUCCESS);
  SQLFreeHandle(SQL_HANDLE_DBC, mdbc);
  SQLFreeHandle(SQL_HANDLE_ENV, menv);
}

// Two environments open the catalogue once; it closes with the second.
TEST_F(ModuleTest, EnvironmentsShareOneCatalogue) {
  auto alloc = api<decltype(&SQLAllocHandle)>("SQLAllocHandle");
  auto release = api<decltype(&SQLFreeHandle)>("SQLFreeHandle");
  ASSERT_EQ(catalogueMappings(), 0);
  SQLHENV a = SQL_NULL_HENV, b = SQL_NULL_HENV;
  ASSERT_EQ(alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &a), SQL_SUCCESS);
  const int open = catalogueMappings();
  EXPECT_GT(open, 0);
  ASSERT_EQ(alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &b), SQL_SUCCESS);
  EXPECT_EQ(catalogueMappings(), open);
  EXPECT_EQ(release(SQL_HANDLE_ENV, a), SQL_SUCCESS);
  EXPECT_EQ(catalogueMappings(), open);
  EXPECT_EQ(release(SQL_HANDLE_ENV, b), SQL_SUCCESS);
  EXPECT_EQ(catalogueMappings(), 0);
}

// A connect the driver refuses: the message comes without an SQLSTATE
// buffer, and an ODBC 2 application reads the 2.x SQLSTATE.
TEST_F(ModuleTest, DiagnosticsOfAFailedConnect) {
  allocate(SQL_OV_ODBC2);
  ASSERT_EQ(driverConnect(keys() + ";ProtocolVersion=9"), SQL_ERROR);
  auto rec = api<decltype(&SQLGetDiagRecW)>("SQLGetDiagRecW");
  SQLWCHAR message[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  ASSERT_EQ(rec(SQL_HANDLE_DBC, dbc, 1, nullptr, &native, message, 512, &length), SQL_SUCCESS);
  EXPECT_NE(narrow(message).find("ProtocolVersion"), std::string::npos) << narrow(message);
  EXPECT_EQ(static_cast<size_t>(length), narrow(message).size());
  EXPECT_EQ(record(1), "S1000");
  SQLWCHAR state[6] = {};
  ASSERT_EQ(api<decltype(&SQLGetDiagFieldW)>("SQLGetDiagFieldW")(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_SQLSTATE, state,
                                                                 sizeof state, &length),
            SQL_SUCCESS);
  EXPECT_EQ(narrow(state), "S1000");
  // A row number is an SQLLEN: all 8 bytes of a buffer of 0xAA are written.
  unsigned char row[12];
  memset(row, 0xAA, sizeof row);
  ASSERT_EQ(api<decltype(&SQLGetDiagFieldW)>("SQLGetDiagFieldW")(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_ROW_NUMBER, row,
                                                                 sizeof row, &length),
            SQL_SUCCESS);
  SQLLEN rowNumber;
  memcpy(&rowNumber, row, sizeof rowNumber);
  EXPECT_LT(rowNumber, 1000000);
  EXPECT_EQ(row[8], 0xAA);
}

// A string attribute without a value is refused (HY009); a number
// attribute is not a string.
TEST_F(ModuleTest, StringAttributeNeedsAValue) {
  allocate();
  auto set = api<decltype(&SQLSetConnectAttrW)>("SQLSetConnectAttrW");
  EXPECT_EQ(set(dbc, SQL_ATTR_CURRENT_CATALOG, nullptr, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(record(1), "HY009");
  EXPECT_EQ(set(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
}

// A connect that posts only a warning returns SQL_SUCCESS_WITH_INFO once,
// with one record.
TEST_F(ModuleTest, WarningOnlyConnectReturnsInfoWithOneRecord) {
  allocate();
  ASSERT_EQ(driverConnect(keys() + ";DynamicSections=70000"), SQL_SUCCESS_WITH_INFO);
  std::string text;
  EXPECT_EQ(record(1, &text), "01000");
  EXPECT_NE(text.find("DynamicSections is larger than 65535"), std::string::npos) << text;
  EXPECT_EQ(record(2), "<none>");
}

// SQLConnectW: explicit lengths end the texts where SQL_NTS would not, and
// a null password reaches the connect as absent (the driver then reports
// the missing value, as for an empty one).
TEST_F(ModuleTest, ConnectWithLengthsAndNullArguments) {
  allocate();
  auto connect = api<decltype(&SQLConnectW)>("SQLConnectW");
  std::u16string dsn = w("derbyXYZ"), uid = w(std::string(DerbyEnvironment::kUser) + "ZZ"),
                 pwd = w(DerbyEnvironment::kPassword);
  EXPECT_EQ(connect(dbc, W(dsn), 5, W(uid), static_cast<SQLSMALLINT>(uid.size() - 2), nullptr, 0), SQL_ERROR);
  std::string text;
  record(1, &text);
  EXPECT_NE(text.find("password"), std::string::npos) << text;
  ASSERT_EQ(connect(dbc, W(dsn), 5, W(uid), static_cast<SQLSMALLINT>(uid.size() - 2), W(pwd), SQL_NTS), SQL_SUCCESS)
      << record(1, &text) << text;
  EXPECT_EQ(proxy.rewrittenAccrdbs(), 1);
}

// Output texts longer than the buffers a W call builds on the stack: the
// whole length is reported, what fits comes back terminated within the
// application's buffer, and a cut posts 01004.
struct CutCase {
  const char* name;
  SQLINTEGER units;  // the application's buffer; 0: none
  SQLRETURN rc;
  size_t copied;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class NativeSqlCutTest : public ModuleTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(NativeSqlCutTest, TerminatesWithinTheBuffer) {
  const CutCase& c = GetParam();
  allocate();
  ASSERT_EQ(driverConnect(keys()), SQL_SUCCESS);
  // 2,999 characters: longer than the 2,047 of the stack buffer.
  const std::string sql = "SELECT '" + std::string(2990, 'x') + "'";
  std::u16string in = w(sql);
  std::vector<SQLWCHAR> out(c.units + 8, 0xAAAA);
  SQLINTEGER length = -1;
  EXPECT_EQ(api<decltype(&SQLNativeSqlW)>("SQLNativeSqlW")(dbc, W(in), SQL_NTS, c.units ? out.data() : nullptr, c.units,
                                                           &length),
            c.rc);
  EXPECT_EQ(length, static_cast<SQLINTEGER>(sql.size()));
  if (c.units) {
    EXPECT_EQ(out[c.copied], 0) << "terminator";
    EXPECT_EQ(narrow(out.data()), sql.substr(0, c.copied));
    EXPECT_EQ(out[c.units], 0xAAAA) << "nothing past the buffer";
  }
  EXPECT_EQ(record(1), c.rc == SQL_SUCCESS_WITH_INFO ? "01004" : "<none>");
}

INSTANTIATE_TEST_SUITE_P(Buffers, NativeSqlCutTest,
                         ::testing::Values(CutCase{"NoBuffer", 0, SQL_SUCCESS, 0},
                                           CutCase{"Ten", 10, SQL_SUCCESS_WITH_INFO, 9},
                                           CutCase{"OneShort", 2998, SQL_SUCCESS_WITH_INFO, 2997},
                                           CutCase{"Exact", 2999, SQL_SUCCESS_WITH_INFO, 2998},
                                           CutCase{"Room", 3000, SQL_SUCCESS, 2999}),
                         [](const ::testing::TestParamInfo<CutCase>& i) { return std::string(i.param.name); });

// SQLGetInfoW cuts a text the same way, counting bytes.
TEST_F(ModuleTest, GetInfoCutsWithinTheBuffer) {
  allocate();
  ASSERT_EQ(driverConnect(keys()), SQL_SUCCESS);
  SQLWCHAR name[8];
  memset(name, 0xAA, sizeof name);
  SQLSMALLINT length = 0;
  EXPECT_EQ(api<decltype(&SQLGetInfoW)>("SQLGetInfoW")(dbc, SQL_DRIVER_NAME, name, 10, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 26);  // "drdawire23.so" in bytes
  EXPECT_EQ(narrow(name), "drda");
  EXPECT_EQ(name[5], 0xAAAA);
  EXPECT_EQ(record(1), "01004");
}

// The private Derby of scripts/derby.sh and the drdaproxy program in place
// of the fixture: isql connects through them, and the script stops the
// server again.
TEST_F(ModuleTest, ScriptedDerbyThroughTheProxyProgram) {
  const std::string dir = home() + "/derby";
  const std::string portFile = home() + "/derby.port";
  // However the test ends, the server goes with it.
  struct Stopper {
    std::string dir;
    ~Stopper() {
      if (!readFile(dir + "/derby.pid").empty()) (void)!system((DERBY_SCRIPT " stop " + dir + " 2>/dev/null").c_str());
    }
  } stopper{dir};
  ASSERT_EQ(system((std::string(DERBY_SCRIPT " start ") + dir + " > " + portFile).c_str()), 0)
      << readFile(dir + "/server.log");
  const int derbyPort = atoi(readFile(portFile).c_str());
  ASSERT_GT(derbyPort, 0);
  const int proxyPort = zutest::freePort();
  pid_t proxyPid = -1;
  int input = -1;
  const std::string proxyLog = home() + "/proxy.log";
  ASSERT_TRUE(
      zutest::spawnLogged({DRDAPROXY_PATH, "--listen", std::to_string(proxyPort), "--to", std::to_string(derbyPort)},
                          proxyLog, nullptr, &proxyPid, &input));
  // It prints its port once it listens.
  for (int i = 0; i < 100 && readFile(proxyLog).empty(); i++) usleep(50000);
  EXPECT_EQ(atoi(readFile(proxyLog).c_str()), proxyPort);
  std::ofstream(home() + "/.odbc.ini") << "[derby]\nDriver=DRDAWIRE23\nIpAddress=127.0.0.1\nTcpPort=" << proxyPort
                                       << "\nDatabase=TESTDB\n";
  std::string output;
  int status = isql("/usr/bin/isql", {"-b", "-v", "derby", "dbuser", "Secret123"}, &output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  kill(proxyPid, SIGTERM);
  int proxyStatus = 0;
  EXPECT_EQ(waitpid(proxyPid, &proxyStatus, 0), proxyPid);
  EXPECT_TRUE(WIFEXITED(proxyStatus) && WEXITSTATUS(proxyStatus) == 0);
  close(input);
  const int serverPid = atoi(readFile(dir + "/derby.pid").c_str());
  EXPECT_EQ(system((std::string(DERBY_SCRIPT " stop ") + dir).c_str()), 0);
  EXPECT_NE(kill(serverPid, 0), 0) << "the server still runs";
}

}  // namespace
