// Failover and load balancing over the test driver's connections: the
// alternate-servers text, the retry passes and their waits, a switch to an
// alternate server, and the load-balancing order.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "basefailover.h"
#include "basetest.h"
#include "bosproc.h"
#include "managertest.h"
#include "zudeadline.h"

namespace {

class FailoverTest : public BaseTest {
 protected:
  void SetUp() override {
    BaseTest::SetUp();
    useDriverCatalogue();
    std::ofstream(home() + "/.odbc.ini") << "[wdtest]\nDriver=WdTestDriver\nHostName=dsnhost\n";
    env_ = newEnv();
  }
  void TearDown() override {
    baseFailoverLastServer = -1;
    BaseTest::TearDown();
  }
  TestConnection* connection(bool wide = true) {
    TestConnection* c = newConnection(env_, BASE_THREAD_PER_CONNECTION);
    c->setCap(capUnicodeCompile, wide);
    return c;
  }
  // Logon attempt i fails with errors[i] (0 succeeds); the last one repeats.
  static void script(const std::vector<uint16_t>& errors) {
    TestDriverConnect& s = testDriverControl.connect;
    s.attemptScript = 1;
    int i = 0;
    for (uint16_t e : errors) s.attemptErrors[i++] = e;
    for (; i < 8; i++) s.attemptErrors[i] = s.attemptErrors[i - 1];
  }
  SQLRETURN driverConnect(TestConnection* c, const std::string& in, SQLUSMALLINT completion = SQL_DRIVER_NOPROMPT) {
    std::u16string input = u16(in.c_str());
    std::vector<SQLWCHAR> out(513, 0);
    SQLSMALLINT outLength = 0;
    SQLRETURN rc = c->SQLDriverConnectW(nullptr, reinterpret_cast<const SQLWCHAR*>(input.c_str()), SQL_NTS, out.data(),
                                        512, &outLength, completion);
    output_ = narrow(out.data());
    return rc;
  }
  // The hosts and ports the logon attempts saw, as "host:port,...".
  static std::string attempts() {
    const TestDriverConnect& s = testDriverControl.connect;
    std::string r;
    for (int32_t i = 0; i < s.attemptCount && i < 8; i++)
      r += std::string(i ? "," : "") + s.attempts[i].host + ":" + s.attempts[i].port;
    return r;
  }
  static std::string sleeps() {
    const TestDriverConnect& s = testDriverControl.connect;
    std::string r;
    for (int32_t i = 0; i < s.sleepCount && i < 8; i++) r += (i ? "," : "") + std::to_string(s.sleeps[i]);
    return r;
  }
  // Driver message (or ODBC error number when there is none) and SQLSTATE
  // of each record, in reading order.
  static std::string records(TestConnection* c) {
    std::string r;
    for (ZUSIZE_T i = 0; i < c->errorList.getCount(); i++) {
      const ZuError* e = c->errorList.errorAt(i);
      r += (i ? "," : "") + std::to_string(e->number ? e->number : e->stateId) + "/" + sqlState(e);
    }
    return r;
  }
  static std::string message(TestConnection* c, SQLSMALLINT record) {
    SQLWCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    c->errorList.SQLGetDiagRecW(record, state, &native, text, 512, &length);
    return narrow(text);
  }

  BaseEnv* env_ = nullptr;
  std::string output_;
};

struct ServersCase {
  const char* name;
  const char* servers;  // the ALTERNATESERVERS value
  SQLRETURN rc;
  const char* records;
  const char* attempts;  // the primary p:9 fails with 27, every other attempt succeeds
};

void PrintTo(const ServersCase& c, std::ostream* os) { *os << c.name; }

class ServersTest : public FailoverTest, public ::testing::WithParamInterface<ServersCase> {};

TEST_P(ServersTest, ParsedBeforeAnyLogon) {
  const ServersCase& k = GetParam();
  TestConnection* c = connection();
  script({BASE_ERR_LINK_FAILURE, 0});
  EXPECT_EQ(driverConnect(c, std::string("DSN=wdtest;HOST=p;PORT=9;ASRV={") + k.servers + "}"), k.rc);
  EXPECT_EQ(records(c), k.records);
  EXPECT_EQ(attempts(), k.attempts);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServersTest,
    ::testing::Values(
        ServersCase{"LongNames", "(HostName=a:PortNumber=1)", SQL_SUCCESS_WITH_INFO, "6097/01000", "p:9,a:1"},
        ServersCase{"ShortNameGetsTheDefaultPort", "(Host=a)", SQL_SUCCESS_WITH_INFO, "6097/01000", "p:9,a:1521"},
        ServersCase{"SpacesAndQuotes", " ( host = \" a b \" : PORT = 2 ) ", SQL_SUCCESS_WITH_INFO, "6097/01000",
                    "p:9,a b:2"},
        ServersCase{"RequiredKeyMissing", "(PortNumber=1)", SQL_ERROR, "6102/HY000", ""},
        ServersCase{"KeyTwice", "(Host=a:Host=b)", SQL_ERROR, "6101/HY000", ""},
        ServersCase{"LongAndShortNameOfOneKey", "(Host=a:HostName=b)", SQL_ERROR, "6101/HY000", ""},
        ServersCase{"UnknownKey", "(Foo=1)", SQL_ERROR, "6100/HY000", ""},
        ServersCase{"NoParentheses", "HostName=a", SQL_ERROR, "6099/HY000", ""},
        ServersCase{"UnterminatedQuote", "(Host=\"a)", SQL_ERROR, "6099/HY000", ""},
        ServersCase{"Unclosed", "(Host=a", SQL_ERROR, "6099/HY000", ""},
        ServersCase{"MissingValue", "(Host=:Port=1)", SQL_ERROR, "6099/HY000", ""},
        ServersCase{"TextAfterTheList", "(Host=a)x", SQL_ERROR, "6099/HY000", ""},
        ServersCase{"EmptyEntry", "(Host=a,)", SQL_ERROR, "6099/HY000", ""},
        // The default value and the empty value: no alternates, the
        // primary's failure is the answer.
        ServersCase{"DefaultMeansNone", "abcdefghijklmnopqrstuvwxyz", SQL_ERROR, "27/08S01", "p:9"},
        ServersCase{"EmptyMeansNone", "", SQL_ERROR, "27/08S01", "p:9"}),
    [](const ::testing::TestParamInfo<ServersCase>& i) { return std::string(i.param.name); });

TEST_F(FailoverTest, UnknownKeyIsNamed) {
  TestConnection* c = connection();
  EXPECT_EQ(driverConnect(c, "DSN=wdtest;ASRV={(Host=a:Foo=1)}"), SQL_ERROR);
  EXPECT_NE(message(c, 1).find("Foo"), std::string::npos) << message(c, 1);
}

// The failover keys are read, so they are not reported as unknown.
TEST_F(FailoverTest, FailoverKeysAreNotUnused) {
  TestConnection* c = connection();
  EXPECT_EQ(driverConnect(c, "DSN=wdtest;ASRV={(Host=a)};CRC=0;CRD=1;LB=0"), SQL_SUCCESS);
  EXPECT_EQ(records(c), "");
  EXPECT_EQ(attempts(), "dsnhost:1521");
}

// A dialog could change the server under the loop.
TEST_F(FailoverTest, PromptingCompletionRefusesFailover) {
  for (const char* keys : {"ASRV={(Host=a)}", "CRC=1"}) {
    TestConnection* c = connection();
    EXPECT_EQ(driverConnect(c, std::string("DSN=wdtest;") + keys, SQL_DRIVER_COMPLETE), SQL_ERROR) << keys;
    EXPECT_EQ(records(c), "6103/HY000") << keys;
    EXPECT_EQ(testDriverControl.calls[TD_LOGON], 0u) << keys;
  }
  TestConnection* c = connection();
  EXPECT_EQ(driverConnect(c, "DSN=wdtest;CRC=0", SQL_DRIVER_COMPLETE), SQL_SUCCESS);
}

struct RetryCase {
  const char* name;
  const char* keys;
  std::vector<uint16_t> results;  // of the logon attempts
  SQLRETURN rc;
  const char* attempts;
  const char* sleeps;
  const char* records;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class RetryTest : public FailoverTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryTest, PassesAndWaits) {
  const RetryCase& k = GetParam();
  TestConnection* c = connection();
  // No login time-out: the waits are the keys' own.
  c->loginTimeout = 0;
  script(k.results);
  EXPECT_EQ(driverConnect(c, std::string("DSN=wdtest;HOST=p;") + k.keys), k.rc);
  EXPECT_EQ(attempts(), k.attempts);
  EXPECT_EQ(sleeps(), k.sleeps);
  EXPECT_EQ(records(c), k.records);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RetryTest,
    ::testing::Values(
        RetryCase{"ThreeTriesTwoWaits", "CRC=2;CRD=5", {21}, SQL_ERROR, "p:1521,p:1521,p:1521", "5000,5000",
                  "21/08S01"},
        RetryCase{"DefaultDelay", "CRC=1", {21}, SQL_ERROR, "p:1521,p:1521", "3000", "21/08S01"},
        RetryCase{"LongestWait", "CRC=1;CRD=100", {21}, SQL_ERROR, "p:1521,p:1521", "65535", "21/08S01"},
        RetryCase{"SixtyFiveSeconds", "CRC=1;CRD=65", {21}, SQL_ERROR, "p:1521,p:1521", "65000", "21/08S01"},
        RetryCase{"NoDelay", "CRC=1;CRD=0", {21}, SQL_ERROR, "p:1521,p:1521", "", "21/08S01"},
        // Its parse error stays as a warning.
        RetryCase{"UnparsableCountReadsZero", "CRC=x", {21}, SQL_ERROR, "p:1521", "", "21/08S01,2702/HY000"},
        RetryCase{"SecondPassSucceeds", "CRC=2;CRD=1", {21, 0}, SQL_SUCCESS_WITH_INFO, "p:1521,p:1521", "1000",
                  "6097/01000"},
        // 27 and 103 also move on; the last attempt's errors are all that stay.
        RetryCase{"LastAttemptsErrorsOnly", "CRC=2;CRD=1", {21, 27, 103}, SQL_ERROR, "p:1521,p:1521,p:1521",
                  "1000,1000", "103/HYT00"},
        // Any other error ends the connect at once, alternates or not.
        RetryCase{"LoginErrorStops", "CRC=2;ASRV={(Host=a)}", {60}, SQL_ERROR, "p:1521", "", "60/HY000"},
        RetryCase{"ServersBeforeTheNextPass", "CRC=1;CRD=2;ASRV={(Host=a,Host=b)}", {21}, SQL_ERROR,
                  "p:1521,a:1521,b:1521,p:1521,a:1521,b:1521", "2000", "21/08S01"}),
    [](const ::testing::TestParamInfo<RetryCase>& i) { return std::string(i.param.name); });

// The login time-out bounds the whole connect: a retry delay is cut to what
// is left of it, no attempt starts after it, and HYT00 ends the connect.
struct DeadlineCase {
  const char* name;
  const char* keys;
  const char* attempts;
};

void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name; }

class LoginDeadlineTest : public FailoverTest, public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(LoginDeadlineTest, EndsWithTheLoginTimeout) {
  const DeadlineCase& k = GetParam();
  TestConnection* c = connection();
  c->setCap(capLoginTimeout, true);
  // Set before the connect: only saved until the logon, yet the loop's bound.
  ASSERT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  script({BASE_ERR_LINK_FAILURE});
  testDriverControl.connect.sleepForReal = 1;
  const int64_t start = zuMonotonicMs();
  EXPECT_EQ(driverConnect(c, std::string("DSN=wdtest;HOST=p;") + k.keys), SQL_ERROR);
  const int64_t took = zuMonotonicMs() - start;
  EXPECT_EQ(records(c), "103/HYT00");
  EXPECT_EQ(attempts(), k.attempts);
  const TestDriverConnect& s = testDriverControl.connect;
  ASSERT_EQ(s.sleepCount, 1);
  EXPECT_LE(s.sleeps[0], 1000u);
  EXPECT_GE(took, 900);
  EXPECT_LT(took, 2500);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoginDeadlineTest,
    ::testing::Values(DeadlineCase{"RetriesOfOneServer", "CRC=3;CRD=2", "p:1521"},
                      DeadlineCase{"PassesOverAlternates", "CRC=2;CRD=2;ASRV={(Host=a,Host=b)}",
                                   "p:1521,a:1521,b:1521"}),
    [](const ::testing::TestParamInfo<DeadlineCase>& i) { return std::string(i.param.name); });

class SwitchTest : public FailoverTest, public ::testing::WithParamInterface<bool> {};

// The second server answers: its keys reached the driver with the data
// source and credentials kept, the warning leads the list, and the output
// string still names the primary.
TEST_P(SwitchTest, SecondServerAnswers) {
  TestConnection* c = connection(GetParam());
  script({BASE_ERR_LINK_FAILURE, BASE_ERR_GENERAL_WARNING});
  EXPECT_EQ(driverConnect(c, "DSN=wdtest;UID=u;PWD=pw;HOST=p;PORT=9;ASRV={(Host=b:Port=2)}"), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(attempts(), "p:9,b:2");
  for (const TestDriverAttempt& a : testDriverControl.connect.attempts) {
    if (!*a.host) break;
    EXPECT_STREQ(a.dataSource, "wdtest");
    EXPECT_STREQ(a.user, "u");
    EXPECT_STREQ(a.password, "pw");
  }
  EXPECT_EQ(records(c), "6097/01000,2/01000");
  EXPECT_EQ(output_, "DSN=wdtest;UID=u;PWD=pw;HOST=p;PORT=9;ASRV={(Host=b:Port=2)}");
  EXPECT_TRUE(c->connectFlags & BASE_CONNECTED);
}

// The fresh parse keeps a repeated key once, as the caller's parse did.
TEST_P(SwitchTest, RepeatedKeySurvivesTheSwitch) {
  TestConnection* c = connection(GetParam());
  script({BASE_ERR_LINK_FAILURE, 0});
  EXPECT_EQ(driverConnect(c, "DSN=wdtest;UID=u;UID=v;ASRV={(Host=b)}"), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(attempts(), "dsnhost:1521,b:1521");
  EXPECT_EQ(records(c), "6097/01000");
}

// An alternate's value holding ';' and '}' stays one value.
TEST_P(SwitchTest, QuotedValueStaysOneValue) {
  TestConnection* c = connection(GetParam());
  script({BASE_ERR_LINK_FAILURE, 0});
  EXPECT_EQ(driverConnect(c, "DSN=wdtest;ASRV={(Host=\"b;PWD=x}}\")}"), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(attempts(), "dsnhost:1521,b;PWD=x}:1521");
  EXPECT_STREQ(testDriverControl.connect.attempts[1].password, "");
}

INSTANTIATE_TEST_SUITE_P(Both, SwitchTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Wide" : "Narrow"; });

// SQLConnectW: the data source's section names the alternates.
TEST_F(FailoverTest, ConnectTakesTheSection) {
  std::ofstream(home() + "/.odbc.ini") << "[wdtest]\nDriver=WdTestDriver\nHostName=p\n"
                                       << "AlternateServers=(Host=b:Port=2)\nConnectionRetryCount=1\n";
  TestConnection* c = connection();
  script({BASE_ERR_LINK_FAILURE, BASE_ERR_LINK_FAILURE, BASE_ERR_LINK_FAILURE, 0});
  std::u16string dsn = u"wdtest", uid = u"u", pwd = u"pw";
  EXPECT_EQ(c->SQLConnectW(reinterpret_cast<const SQLWCHAR*>(dsn.c_str()), SQL_NTS,
                           reinterpret_cast<const SQLWCHAR*>(uid.c_str()), SQL_NTS,
                           reinterpret_cast<const SQLWCHAR*>(pwd.c_str()), SQL_NTS),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(attempts(), "p:1521,b:2,p:1521,b:2");
  EXPECT_EQ(sleeps(), "3000");
  EXPECT_STREQ(testDriverControl.connect.attempts[3].user, "u");
  EXPECT_STREQ(testDriverControl.connect.attempts[3].password, "pw");
  EXPECT_EQ(records(c), "6097/01000");
}

struct BalanceCase {
  const char* name;
  int32_t lastServer;
  const char* lb;
  int32_t after;
  const char* attempts;  // of three failing servers
};

void PrintTo(const BalanceCase& c, std::ostream* os) { *os << c.name; }

class BalanceTest : public FailoverTest, public ::testing::WithParamInterface<BalanceCase> {};

TEST_P(BalanceTest, SeededOrder) {
  const BalanceCase& k = GetParam();
  TestConnection* c = connection();
  script({BASE_ERR_LINK_FAILURE});
  baseFailoverLastServer = k.lastServer;
  EXPECT_EQ(driverConnect(c, std::string("DSN=wdtest;HOST=p;ASRV={(Host=a,Host=b)};LB=") + k.lb), SQL_ERROR);
  EXPECT_EQ(baseFailoverLastServer.load(), k.after);
  EXPECT_EQ(attempts(), k.attempts);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BalanceTest,
    ::testing::Values(BalanceCase{"GrowsBy9901", 6, "1", 9907, "a:1521,b:1521,p:1521"},
                      BalanceCase{"LargeTakesTheRemainder", 1000000001, "1", 7291, "a:1521,b:1521,p:1521"},
                      BalanceCase{"AtMostOneBillionGrows", 1000000000, "1", 1000009901, "b:1521,p:1521,a:1521"},
                      BalanceCase{"OffKeepsTheSeedAndTheOrder", 6, "0", 6, "p:1521,a:1521,b:1521"}),
    [](const ::testing::TestParamInfo<BalanceCase>& i) { return std::string(i.param.name); });

TEST_F(FailoverTest, FirstBalancedConnectTakesTheThreadId) {
  TestConnection* c = connection();
  script({BASE_ERR_LINK_FAILURE});
  baseFailoverLastServer = -1;
  EXPECT_EQ(driverConnect(c, "DSN=wdtest;HOST=p;ASRV={(Host=a,Host=b)};LB=1"), SQL_ERROR);
  const uint32_t id = static_cast<uint32_t>(bosGetThreadID()) & 0x7FFFFFFFu;
  EXPECT_EQ(baseFailoverLastServer.load(), static_cast<int32_t>(id));
  const char* hosts[] = {"p", "a", "b"};
  EXPECT_STREQ(testDriverControl.connect.attempts[0].host, hosts[id % 3]);
}

// A 64-bit thread id gives its low 31 bits; the per-call seed steps in
// unsigned arithmetic, past the signed range and around 2^32.
TEST(FailoverSeed, ThreadIdLowBitsAndUnsignedSteps) {
  baseFailoverLastServer = -1;
  uint32_t seed = baseFailoverSeed(0xABCD00007FFFFFFFull);
  EXPECT_EQ(seed, 0x7FFFFFFFu);
  EXPECT_EQ(baseFailoverLastServer.load(), 0x7FFFFFFF);
  EXPECT_EQ(baseFailoverPick(&seed, 3), 1u);
  EXPECT_EQ(baseFailoverPick(&seed, 3), 2u);
  EXPECT_EQ(seed, 0x7FFFFFFFu + 2 * 9973u);

  // An id whose low 32 bits read as negative: the seed leaves the sign bit
  // out, so the next call advances it instead of taking the id again.
  baseFailoverLastServer = -1;
  seed = baseFailoverSeed(0x00000001FFFFFFF0ull);
  EXPECT_EQ(baseFailoverLastServer.load(), 0x7FFFFFF0);
  EXPECT_EQ(baseFailoverPick(&seed, 7), 0x7FFFFFF0u % 7);
  EXPECT_EQ(seed, 0x7FFFFFF0u + 9973u);
  EXPECT_EQ(baseFailoverSeed(0x00000001FFFFFFF0ull), 0x7FFFFFF0u % 9973);
  EXPECT_EQ(baseFailoverSeed(0x00000001FFFFFFF0ull), 0x7FFFFFF0u % 9973 + 9901);
  baseFailoverLastServer = -1;
  // The per-call seed wraps around 2^32 in unsigned arithmetic.
  uint32_t high = 0xFFFFFFF0u;
  EXPECT_EQ(baseFailoverPick(&high, 7), 0xFFFFFFF0u % 7);
  EXPECT_EQ(high, 9957u);
}

// Through unixODBC: the module that the manager loaded switches to the data
// source's alternate server. The manager keeps a module loaded for the rest
// of the process, so the connect runs in a child (which exits without
// cleaning up) and reports what it saw.
class FailoverManagerTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    std::ofstream(home() + "/.odbc.ini", std::ios::app) << "HostName=p\nAlternateServers=(Host=b:Port=2)\n";
  }
  std::string connectThroughManager() {
    TestDriverControl* control = preload();
    if (!control) return "no module";
    // Earlier connects of the process may have left the module loaded.
    TestDriverConnect& s = control->connect;
    s = TestDriverConnect{};
    s.attemptScript = 1;
    s.attemptErrors[0] = BASE_ERR_LINK_FAILURE;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    SQLCHAR in[] = "DSN=wdtest;UID=u;PWD=pw";
    SQLCHAR out[256] = {}, state[6] = {}, text[512] = {};
    SQLSMALLINT outLength = 0, textLength = 0;
    SQLINTEGER native = 0;
    SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, in, SQL_NTS, out, sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
    SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 1, state, &native, text, sizeof text, &textLength);
    std::string r = "rc " + std::to_string(rc) + "\nrecord 1 " + reinterpret_cast<char*>(state) +
                    (strstr(reinterpret_cast<char*>(text), "alternate server") ? " alternate server" : " other") +
                    "\nout " + reinterpret_cast<char*>(out) + "\n";
    for (int32_t i = 0; i < s.attemptCount && i < 8; i++) {
      const TestDriverAttempt& a = s.attempts[i];
      r += std::string("attempt ") + a.host + ":" + a.port + " " + a.dataSource + " " + a.user + " " + a.password +
           "\n";
    }
    return r;
  }
};

TEST_F(FailoverManagerTest, SecondServerAnswers) {
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    std::string report = connectThroughManager();
    ssize_t written = write(channel[1], report.data(), report.size());
    _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  close(channel[1]);
  std::string report;
  char buf[512];
  for (ssize_t n; (n = read(channel[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
  close(channel[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The output string names the primary as the data source and the
  // defaults gave it.
  EXPECT_EQ(report,
            "rc 1\nrecord 1 01000 alternate server\n"
            "out DSN=wdtest;UID=u;PWD=pw;HOSTNAME=p;PORTNUMBER=1521\n"
            "attempt p:1521 wdtest u pw\nattempt b:2 wdtest u pw\n");
}

}  // namespace
