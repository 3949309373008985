// The logon's choices before the server answers: which of ServerName and
// the host keys is used, the defaults, the tnsnames lookup and its retries,
// the TLS a tnsnames entry asks for, the user checks, and when the prompt
// rule refuses a connect. Attaches go to a closed local port.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "or8info.h"
#include "or8logon.h"
#include "basefailover.h"
#include "loopback.h"
#include "or8test.h"

namespace {

std::string shown(const unsigned short* t) { return t ? narrow(t) : "(null)"; }

class LogonKeys : public Or8Test {
 protected:
  void SetUp() override {
    Or8Test::SetUp();
    const char* old = getenv("TNS_ADMIN");
    savedTnsAdmin = old ? old : "";
    hadTnsAdmin = old != nullptr;
    unsetenv("TNS_ADMIN");
    dir = home() + "/admin";
    mkdir(dir.c_str(), 0700);
  }
  void TearDown() override {
    if (hadTnsAdmin)
      setenv("TNS_ADMIN", savedTnsAdmin.c_str(), 1);
    else
      unsetenv("TNS_ADMIN");
    Or8Test::TearDown();
  }
  std::string writeTns(const std::string& name, const std::string& contents) {
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  // connectInitW, then connectLogon with the parser kept, as the connect
  // flow runs them; the completed keys the parser shows afterwards.
  int logon(const std::string& keys, std::string* written = nullptr) {
    std::u16string w = u16(keys.c_str());
    ZuSubStringW source(W(w), w.size());
    ZuValueParserW parser(&source, ';', nullptr, 1);
    if (parser.initialize() || conn->connectInitW(&parser)) return -1;
    int rc = conn->connectLogon();
    if (written) {
      ZuStringW out;
      parser.buildString(&out);
      *written = out.data ? narrow(out.data) : "";
    }
    conn->valueParser = nullptr;
    return rc;
  }
  TTCConnData& data() { return *conn->connData; }

  std::string dir, savedTnsAdmin;
  bool hadTnsAdmin = false;
};

// Which keys survive, what defaults fill in, and what is refused.
struct KeyCase {
  const char* keys;
  uint16_t serverNameSource;  // BASE_SRC_ABSENT: as parsed
  const char* errors;         // errorNumbers() up to the attach's own
  const char* host;
  const char* port;
  const char* sid;
  const char* serviceName;
};

class ServerKeys : public LogonKeys, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ServerKeys, PrecedenceAndDefaults) {
  const KeyCase& c = GetParam();
  std::u16string w = u16(c.keys);
  ZuSubStringW source(W(w), w.size());
  ZuValueParserW parser(&source, ';', nullptr, 1);
  ASSERT_EQ(parser.initialize(), 0u);
  ASSERT_EQ(conn->connectInitW(&parser), 0);
  // A ServerName of the data source, beside keys of the connection string.
  if (c.serverNameSource == BASE_SRC_DSN) {
    static const char16_t kName[] = u"fromdsn";
    conn->serverNameKey = static_cast<unsigned short*>(ramMalloc(sizeof kName));
    memcpy(conn->serverNameKey, kName, sizeof kName);
    conn->serverNameSource = BASE_SRC_DSN;
  }
  EXPECT_EQ(conn->connectLogon(), 1);
  conn->valueParser = nullptr;
  const std::string got = errorNumbers();
  EXPECT_EQ(got.substr(0, strlen(c.errors)), c.errors) << got;
  if (!c.host) return;
  EXPECT_EQ(shown(data().hostName), c.host);
  EXPECT_EQ(shown(data().portNumber), c.port);
  EXPECT_EQ(shown(data().sid), c.sid);
  EXPECT_EQ(shown(data().serviceName), c.serviceName);
  EXPECT_EQ(conn->serverNameKey, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Logon, ServerKeys,
    ::testing::Values(
        // The string's host keys win over the data source's ServerName; no
        // tnsnames file is looked for (TNS_ADMIN is unset, which would fail).
        KeyCase{"Host=127.0.0.1;Port=1;SID=s", BASE_SRC_DSN, "", "127.0.0.1", "1", "s", "(null)"},
        KeyCase{"", BASE_SRC_ABSENT, "", "localhost", "1521", "ORCL", "(null)"},
        KeyCase{"Host=127.0.0.1;Port=1;SN=svc", BASE_SRC_ABSENT, "", "127.0.0.1", "1", "(null)", "svc"},
        KeyCase{"Host=127.0.0.1;Port=1;SID=a;ServiceName=b", BASE_SRC_ABSENT, "1219", nullptr, nullptr, nullptr,
                nullptr},
        KeyCase{"SRVR=x;HostName=h", BASE_SRC_ABSENT, "1233", nullptr, nullptr, nullptr, nullptr},
        KeyCase{"SRVR=x;Port=1522", BASE_SRC_ABSENT, "1233", nullptr, nullptr, nullptr, nullptr},
        KeyCase{"SRVR=x;SID=s", BASE_SRC_ABSENT, "1233", nullptr, nullptr, nullptr, nullptr}));

// The completed connection string shows the keys the logon used.
TEST_F(LogonKeys, KeysAreWrittenBack) {
  std::string out;
  EXPECT_EQ(logon("Host=127.0.0.1;Port=1", &out), 1);
  for (const char* key : {"Host=127.0.0.1", "Port=1", "SID=ORCL"}) EXPECT_NE(out.find(key), std::string::npos) << out;
}

// One unopenable file and two retries: three lookups, a sleep before each
// repeat, then 1229; nothing reaches the network.
TEST_F(LogonKeys, RetriesOfAnUnopenableFile) {
  EXPECT_EQ(logon("SRVR=x;TNSNamesFile=" + dir + "/missing.ora;CONNECTIONRETRYCOUNT=2;CONNECTIONRETRYDELAY=0"), 1);
  EXPECT_EQ(errorNumbers(), "1229");
  EXPECT_EQ(sleeps(), (std::vector<uint16_t>{0, 0}));
}

TEST_F(LogonKeys, RetryDelayIsCappedAt65535Milliseconds) {
  // No login time-out: the delay is not cut to one.
  conn->loginTimeout = 0;
  EXPECT_EQ(logon("SRVR=x;TNSNamesFile=" + dir + "/missing.ora;CONNECTIONRETRYCOUNT=1;CONNECTIONRETRYDELAY=70"), 1);
  EXPECT_EQ(sleeps(), (std::vector<uint16_t>{65535}));
  sleeps().clear();
  EXPECT_EQ(logon("SRVR=x;TNSNamesFile=" + dir + "/missing.ora;CONNECTIONRETRYCOUNT=1;CONNECTIONRETRYDELAY=2"), 1);
  EXPECT_EQ(sleeps(), (std::vector<uint16_t>{2000}));
}

// The pause between retries ends with the login time-out.
TEST_F(LogonKeys, RetryDelayIsCutToTheLoginTimeOut) {
  conn->loginTimeout = 2;
  conn->errorList.clear();
  ZuErrorKeeper::setErrorList(&conn->errorList);
  EXPECT_EQ(logon("SRVR=x;TNSNamesFile=" + dir + "/missing.ora;CONNECTIONRETRYCOUNT=1;CONNECTIONRETRYDELAY=10"), 1);
  ZuErrorKeeper::giveUpErrorList();
  ASSERT_EQ(sleeps().size(), 1u);
  EXPECT_LE(sleeps()[0], 2000);
  EXPECT_GE(sleeps()[0], 1000);
}

// An unopenable first file is passed over; the second one's entry is used,
// with its address, SID over SERVICE_NAME, and its server mode.
TEST_F(LogonKeys, SecondFileOfTheListGivesTheAddress) {
  const std::string b = writeTns("b.ora",
                                 "x = (DESCRIPTION = (ADDRESS = (PROTOCOL = TCP)(HOST = 127.0.0.1)(PORT = 1))"
                                 "(CONNECT_DATA = (SID = fromb)(SERVICE_NAME = svc)(SERVER = DEDICATED)))\n");
  EXPECT_EQ(logon("SRVR=x;TNSNamesFile=(" + dir + "/a.ora," + b + ")"), 1);
  EXPECT_EQ(shown(data().hostName), "127.0.0.1");
  EXPECT_EQ(shown(data().portNumber), "1");
  EXPECT_EQ(shown(data().sid), "fromb");
  EXPECT_EQ(shown(data().serviceName), "(null)");
  EXPECT_EQ(data().serverMode, 2);
  EXPECT_EQ(shown(conn->currentTnsFile), b);
  EXPECT_TRUE(sleeps().empty());
}

// A TCPS address raises a plain connection to TLS; a TCP one never lowers
// the encryption the settings asked for.
TEST_F(LogonKeys, TnsProtocolRaisesButNeverLowersEncryption) {
  struct Case {
    const char* protocol;
    uint16_t configured;
    uint32_t used;
  };
  for (const Case& c : {Case{"TCPS", 0, 1}, Case{"tcps", 0, 1}, Case{"TCP", 0, 0}, Case{"TCP", 1, 1},
                        Case{"TCPS", 5, 5}}) {
    const std::string f =
        writeTns("e.ora", std::string("x = (DESCRIPTION = (ADDRESS = (PROTOCOL = ") + c.protocol +
                              ")(HOST = 127.0.0.1)(PORT = 1))(CONNECT_DATA = (SID = s)))\n");
    conn->encryptionMethod = c.configured;
    EXPECT_EQ(logon("SRVR=x;TNSNamesFile=" + f), 1);
    EXPECT_EQ(data().encryptionMethod, c.used) << c.protocol << " " << c.configured;
  }
}

TEST_F(LogonKeys, IncompleteOrEmptyEntries) {
  struct Case {
    const char* entry;
    const char* errors;
    const char* missing;  // in the text of 1230
  };
  for (const Case& c :
       {Case{"x = (DESCRIPTION = (ADDRESS = (PROTOCOL = TCP)(PORT = 1))(CONNECT_DATA = (SID = s)))\n", "1230", "Host"},
        Case{"x = (DESCRIPTION = (ADDRESS = (HOST = h))(CONNECT_DATA = (SID = s)))\n", "1230", "Port"},
        Case{"x = (DESCRIPTION = (ADDRESS = (HOST = h)(PORT = 1)))\n", "1230", "SID or ServiceName"},
        Case{"x = (DESCRIPTION = (CONNECT_DATA = (SID = s)))\n", "12754", nullptr},
        Case{"y = (DESCRIPTION = (ADDRESS = (HOST = h)(PORT = 1))(CONNECT_DATA = (SID = s)))\n", "12754",
             nullptr}}) {
    errors().clear();
    const std::string f = writeTns("i.ora", c.entry);
    EXPECT_EQ(logon("SRVR=x;TNSNamesFile=" + f), 1);
    EXPECT_EQ(errorNumbers(), c.errors) << c.entry;
    if (c.missing) {
      // The driver's texts come through the connection inside its calls.
      conn->errorList.clear();
      ZuErrorKeeper::setErrorList(&conn->errorList);
      EXPECT_EQ(logon("SRVR=x;TNSNamesFile=" + f), 1);
      ZuErrorKeeper::giveUpErrorList();
      ASSERT_GE(conn->errorList.getCount(), 1u);
      const std::string t = shown(conn->errorList.errorAt(0)->getErrorTextW());
      EXPECT_NE(t.find(std::string("no ") + c.missing + ": ServerName x, file " + f), std::string::npos) << t;
    }
  }
}

// The prompt rule: completion 0 with too little fails with 6013; where a
// prompt is due and no window is given, IM008 as the other drivers give.
TEST_F(LogonKeys, PromptRule) {
  struct Case {
    uint16_t completion;
    const char* keys;
    const char* user;
    const char* password;
    const char* errors;
  };
  for (const Case& c : {Case{SQL_DRIVER_NOPROMPT, "", "scott", nullptr, "6013"},
                        Case{SQL_DRIVER_NOPROMPT, "Host=h;Port=1;SID=s", nullptr, nullptr, "6013"},
                        Case{SQL_DRIVER_COMPLETE, "SRVR=x", "scott", nullptr, "IM008"},
                        Case{SQL_DRIVER_COMPLETE_REQUIRED, "", "scott", "tiger", "IM008"},
                        Case{SQL_DRIVER_PROMPT, "SRVR=x", "scott", "tiger", "IM008"}}) {
    errors().clear();
    ASSERT_EQ(init(c.keys), 0);
    conn->userId.unInitialize();
    conn->password.unInitialize();
    if (c.user) {
      ASSERT_EQ(conn->userId.initialize(W(u16(c.user))), 0);
    }
    if (c.password) {
      ASSERT_EQ(conn->password.initialize(W(u16(c.password))), 0);
    }
    EXPECT_EQ(conn->connectLogonDialogStartW(nullptr, c.completion, nullptr), 1);
    if (std::string(c.errors) == "IM008") {
      ASSERT_EQ(errors().getCount(), 1u) << errorNumbers();
      EXPECT_EQ(errors().errorAt(0)->stateId, BASE_ERR_DIALOG_FAILED) << c.completion << " " << c.keys;
    } else {
      EXPECT_EQ(errorNumbers(), c.errors) << c.completion << " " << c.keys;
    }
  }
}

std::vector<uint16_t> frameworkSleeps;
void recordFrameworkSleep(uint16_t ms) { frameworkSleeps.push_back(ms); }

// The two retry loops through the framework's connect: a refused listener
// is retried by the framework's loop (the driver's loop only retries the
// tnsnames lookup); an unopenable tnsnames file by the driver's loop alone,
// whose 1229 the framework does not retry.
TEST_F(LogonKeys, RetryLoopsThroughTheFramework) {
  std::string refused;
  {
    zutest::Listener gone;
    refused = std::to_string(gone.port());
  }
  struct Case {
    std::string keys;
    size_t frameworkSleeps;
    size_t driverSleeps;
  };
  for (const Case& c : {Case{"Host=127.0.0.1;Port=" + refused + ";SID=s", 2, 0},
                        Case{"SRVR=x;TNSNamesFile=" + dir + "/missing.ora", 0, 2}}) {
    void (*saved)(uint16_t) = baseFailoverSleep;
    baseFailoverSleep = recordFrameworkSleep;
    frameworkSleeps.clear();
    sleeps().clear();
    std::u16string in = u16(("DRIVER={ORA};UID=u;PWD=p;CONNECTIONRETRYCOUNT=2;CONNECTIONRETRYDELAY=1;" + c.keys).c_str());
    SQLWCHAR out[1024] = {};
    SQLSMALLINT outLength = 0;
    EXPECT_EQ(conn->SQLDriverConnectW(nullptr, reinterpret_cast<const SQLWCHAR*>(in.c_str()), SQL_NTS, out, 1024,
                                      &outLength, SQL_DRIVER_NOPROMPT),
              SQL_ERROR);
    baseFailoverSleep = saved;
    std::string posted;
    for (ZUSIZE_T i = 0; i < conn->errorList.getCount(); i++)
      posted += std::to_string(conn->errorList.errorAt(i)->stateId) + "/" +
                std::to_string(conn->errorList.errorAt(i)->number) + " " +
                narrow(conn->errorList.errorAt(i)->getErrorTextW()) + "; ";
    EXPECT_EQ(frameworkSleeps.size(), c.frameworkSleeps) << c.keys << ": " << posted;
    EXPECT_EQ(sleeps().size(), c.driverSleeps) << c.keys;
    for (uint16_t ms : frameworkSleeps) EXPECT_EQ(ms, 1000);
    for (uint16_t ms : sleeps()) EXPECT_EQ(ms, 1000);
  }
}

TEST(Or8Info, VersionText) {
  struct Case {
    uint32_t version;
    const char* text;
  };
  for (const Case& c : {Case{92040, "09.02.0000 Oracle 9.2.0.4.0"}, Case{81000, "08.01.0000 Oracle 8.1.0.0.0"},
                        Case{102010, "10.02.0000 Oracle 10.2.0.1.0"}, Case{111070, "11.01.0000 Oracle 11.1.0.7.0"}}) {
    char out[64];
    or8FormatDbmsVersion(c.version, out, sizeof out);
    EXPECT_STREQ(out, c.text);
  }
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>

#include <cstring>

#include "zumemory.h"

namespace {

// The clear password leaves no copy in freed memory at the disconnect. The
// sanitizer keeps freed blocks aside unchanged past their first 8 bytes,
// so the bytes the disconnect left there can still be looked at.
TEST_F(LogonKeys, ThePasswordIsWipedBeforeTheDisconnectFreesIt) {
  const std::u16string clear = u"correct horse battery staple";
  auto* p = static_cast<unsigned short*>(ramMalloc((clear.size() + 1) * 2));
  ASSERT_NE(p, nullptr);
  memcpy(p, clear.data(), clear.size() * 2);
  p[clear.size()] = 0;
  conn->connData->password = p;
  EXPECT_EQ(conn->setToAllocatedState(), 0);
  EXPECT_EQ(conn->connData->password, nullptr);
  __asan_unpoison_memory_region(p, clear.size() * 2);
  size_t left = 0;
  for (size_t i = 4; i < clear.size(); i++) left += p[i] != 0;
  __asan_poison_memory_region(p, clear.size() * 2);
  EXPECT_EQ(left, 0u);
}

}  // namespace
#endif
