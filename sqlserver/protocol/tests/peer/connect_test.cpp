// The connect calls against the TDS peer: SQLConnect, SQLDriverConnect's
// completion modes without a dialog, the browse, the set-up batch of each
// kind of server, a database the server refuses, and the disconnect.
#include <chrono>
#include <unistd.h>

#include <fstream>

#include "tdsconnect.h"
#include "tdsexec.h"
#include "tdsresources.h"
#include "tdslogin.h"
#include "tdsnettest.h"
#include "tdstransact.h"

using namespace tdsw;
using tdspeer::Kind;

namespace {

std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }
SQLWCHAR* W(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(&s[0]); }

class ConnectTest : public TdsTest {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    useDriverCatalogue();
  }
  void TearDown() override {
    ODBCAppCompat = false;
    if (conn->socket) CloseServerConnection(conn);
    peer.reset();
    TdsTest::TearDown();
  }
  // The peer, and data source d pointing at it with the extra lines given.
  void start(tdspeer::Options options = tdspeer::Options(), const std::string& lines = "UID=dsnuser\n") {
    peer = std::make_unique<tdspeer::Peer>(std::vector<tdspeer::Step>{}, options);
    ASSERT_TRUE(peer->ok());
    std::ofstream(home() + "/.odbc.ini", std::ios::app)
        << "[d]\nServerIPAddress=127.0.0.1\nServerPortNumber=" << peer->port() << "\n" << lines;
  }
  std::string address() const { return "127.0.0.1," + std::to_string(peer->port()); }
  SQLRETURN connect(const char* uid, const char* pwd) {
    std::u16string dsn = w("d"), u = w(uid ? uid : ""), p = w(pwd ? pwd : "");
    return SQLConnectWide(dbc, W(dsn), SQL_NTS, uid ? W(u) : nullptr, SQL_NTS, pwd ? W(p) : nullptr, SQL_NTS);
  }
  SQLRETURN driverConnect(const std::string& text, SQLUSMALLINT completion, std::string* out = nullptr) {
    std::u16string in = w(text);
    SQLWCHAR buffer[1024] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLDriverConnectWide(dbc, nullptr, W(in), SQL_NTS, buffer, 1024, &length, completion);
    if (out) *out = narrow(reinterpret_cast<const uint16_t*>(buffer));
    return rc;
  }
  SQLRETURN browse(const std::string& text, std::string* out, SQLSMALLINT* length = nullptr) {
    std::u16string in = w(text);
    SQLWCHAR buffer[1024] = {};
    SQLSMALLINT n = -1;
    SQLRETURN rc = SQLBrowseConnectWide(dbc, W(in), SQL_NTS, buffer, 1024, &n);
    *out = narrow(reinterpret_cast<const uint16_t*>(buffer));
    if (length) *length = n;
    return rc;
  }
  std::vector<std::string> batches() {
    std::vector<std::string> out;
    for (const tdspeer::Request& r : peer->requests(Kind::Language)) out.push_back(r.text);
    return out;
  }
  std::vector<std::string> loginUsers() {
    std::vector<std::string> out;
    for (const tdspeer::Request& r : peer->requests(Kind::Login)) out.push_back(r.login.user);
    return out;
  }
  bool connected() const { return conn->socket && (conn->netFlags & kNetLoggedIn); }
  static std::string text(int id) {
    uint16_t buffer[640];
    tdsw::LoadString(nullptr, nullptr, static_cast<uint32_t>(id), buffer, 640);
    return narrow(buffer);
  }
  std::unique_ptr<tdspeer::Peer> peer;
};

TEST_F(ConnectTest, ConnectArgumentsReplaceTheDataSourcesUser) {
  struct Case {
    const char* uid;
    const char* login;
  } cases[] = {{"bob", "bob"}, {"", ""}, {nullptr, ""}};
  start();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.login);
    // The peer's login reply carries its informational messages.
    EXPECT_EQ(connect(k.uid, "pw"), SQL_SUCCESS_WITH_INFO) << messages(conn);
    EXPECT_TRUE(connected());
    EXPECT_EQ(loginUsers().back(), k.login);
    EXPECT_EQ(peer->requests(Kind::Login).back().login.password, "pw");
    // The server names itself in the INFO of the database change.
    EXPECT_EQ(narrow(conn->reportedServerName), "PEER");
    ASSERT_EQ(tdsw::SQLDisconnect(dbc), SQL_SUCCESS) << messages(conn);
    EXPECT_EQ(conn->socket, nullptr);
  }
  // The set-up of a 7.0 server, once per connect, and nothing else.
  EXPECT_EQ(batches(), std::vector<std::string>(3, text(203)));
  EXPECT_TRUE(peer->errors().empty());
}

TEST_F(ConnectTest, RowsOfTheSetupLeaveTheConnectionFree) {
  // A server that answers the character-set query with its row.
  const tdspeer::Bytes row = tdspeer::resultSet({{"", tdspeer::Type::Int4}, {"name", tdspeer::Type::NVarChar, 30}},
                                                {{"504", "iso_1"}}, tdspeer::kTds70) +
                             tdspeer::done();
  peer = std::make_unique<tdspeer::Peer>(std::vector<tdspeer::Step>{tdspeer::step(Kind::Language, text(203), row)});
  ASSERT_TRUE(peer->ok());
  std::ofstream(home() + "/.odbc.ini", std::ios::app)
      << "[d]\nServerIPAddress=127.0.0.1\nServerPortNumber=" << peer->port() << "\n";
  EXPECT_EQ(connect("bob", "pw"), SQL_SUCCESS_WITH_INFO) << messages(conn);
  EXPECT_EQ(conn->busyOwner, nullptr);
  EXPECT_TRUE(peer->unused().empty());
  // The next request of the driver's own goes out and is answered.
  EXPECT_EQ(ExecImmediate(conn->connectionStatement, reinterpret_cast<const uint16_t*>(u"select 2"), -3, 0), 0)
      << messages(conn->connectionStatement);
  EXPECT_EQ(batches(), (std::vector<std::string>{text(203), "select 2"}));
}

TEST_F(ConnectTest, RefusedLoginLeavesNoSocketAndTheServersMessage) {
  tdspeer::Options o;
  o.user = "bob";
  o.password = "right";
  start(o);
  EXPECT_EQ(connect("bob", "wrong"), SQL_ERROR);
  EXPECT_EQ(conn->socket, nullptr);
  EXPECT_EQ(firstNative(SQL_HANDLE_DBC, dbc), 18456);
  EXPECT_TRUE(batches().empty());
}

// A password holding "}": a braced value ends at its first "}", so it
// cannot be given braced; unbraced (without ";") it arrives whole. A
// password stored in the data source is not read: the connect asks for one.
TEST_F(ConnectTest, APasswordWithABrace) {
  tdspeer::Options o;
  o.user = "bob";
  o.password = "p}w";
  start(o, "UID=bob\nPWD=p}w\n");
  EXPECT_EQ(driverConnect("DSN=d", SQL_DRIVER_NOPROMPT), SQL_ERROR);
  EXPECT_EQ(messages(conn), "20226");
  EXPECT_EQ(driverConnect("DSN=d;PWD={p}w}", SQL_DRIVER_NOPROMPT), SQL_ERROR);
  EXPECT_TRUE(SQL_SUCCEEDED(driverConnect("DSN=d;PWD=p}w", SQL_DRIVER_NOPROMPT))) << messages(conn);
}

// The application's code page: the one a key names stays, in the data
// source or the connection string; without one the server's character set
// becomes it.
TEST_F(ConnectTest, AnApplicationCodePageTheUserSetIsKept) {
  struct Case {
    const char* what;
    std::string lines;
    std::string text;
    bool kept;
  };
  const Case cases[] = {{"data source", "UID=bob\nIANAAppCodePage=106\n", "DSN=d;PWD=pw", true},
                        {"connection string", "UID=bob\n", "DSN=d;PWD=pw;IANAAppCodePage=106", true},
                        {"none", "UID=bob\n", "DSN=d;PWD=pw", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ::unlink((home() + "/.odbc.ini").c_str());
    tdspeer::Options o;
    o.sqlDatabase = ":memory:";  // answers the character-set query
    start(o, k.lines);
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(k.text, SQL_DRIVER_NOPROMPT))) << messages(conn);
    ASSERT_NE(conn->serverCharsetCodePage, 0);
    ASSERT_NE(conn->serverCharsetCodePage, 106);
    if (k.kept)
      EXPECT_EQ(conn->clientCodePage, 106);
    else
      EXPECT_EQ(conn->clientCodePage, conn->serverCharsetCodePage);
    ASSERT_EQ(tdsw::SQLDisconnect(dbc), SQL_SUCCESS);
    peer.reset();
  }
}

TEST_F(ConnectTest, DriverConnectWithoutADialog) {
  start();
  const std::string credentials = "UID=ann;PWD=pw;Address=";
  struct Case {
    const char* what;
    std::string text;
    SQLUSMALLINT completion;
    SQLRETURN rc;
    const char* message;  // the last one posted
  } cases[] = {
      {"no password, no prompt", "DSN=d", SQL_DRIVER_NOPROMPT, SQL_ERROR, "20226"},
      {"complete with the credentials", "DSN=d;" + credentials + address(), SQL_DRIVER_COMPLETE, SQL_SUCCESS_WITH_INFO,
       nullptr},
      {"an unknown keyword", "DSN=d;Server=h;UID=ann;PWD=pw", SQL_DRIVER_NOPROMPT, SQL_SUCCESS_WITH_INFO, "20450"},
      {"complete without a password needs the dialog", "DSN=d;UID=ann", SQL_DRIVER_COMPLETE, SQL_ERROR, "20141"},
      {"prompt needs the dialog", "DSN=d;" + credentials + address(), SQL_DRIVER_PROMPT, SQL_ERROR, "20141"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const size_t logins = peer->requests(Kind::Login).size();
    std::string out;
    EXPECT_EQ(driverConnect(k.text, k.completion, &out), k.rc) << messages(conn);
    if (k.message) {
      std::string all = messages(conn);
      EXPECT_EQ(all.substr(0, 5), k.message) << all;
    }
    if (k.rc == SQL_ERROR) {
      EXPECT_EQ(peer->requests(Kind::Login).size(), logins);
      EXPECT_EQ(conn->socket, nullptr);
      continue;
    }
    EXPECT_TRUE(connected());
    EXPECT_EQ(loginUsers().back(), "ann");
    // The output names the data source and what the connection became.
    EXPECT_EQ(out.find("DSN=d;"), 0u) << out;
    EXPECT_NE(out.find(";UID=ann;PWD=pw;"), std::string::npos) << out;
    EXPECT_NE(out.find(";Database=master"), std::string::npos) << out;
    EXPECT_NE(out.find(";Address=" + address()), std::string::npos) << out;
    EXPECT_EQ(out.find("Server="), std::string::npos) << out;
    ASSERT_EQ(tdsw::SQLDisconnect(dbc), SQL_SUCCESS);
  }
}

TEST_F(ConnectTest, NoPromptKeepsTheDataSourcesUser) {
  start(tdspeer::Options(), "UID=dsnuser\nPWD=dsnpw\n");
  EXPECT_EQ(driverConnect("DSN=d", SQL_DRIVER_NOPROMPT), SQL_ERROR) << "no password read from the data source";
  EXPECT_EQ(driverConnect("DSN=d;PWD=pw", SQL_DRIVER_NOPROMPT), SQL_SUCCESS_WITH_INFO) << messages(conn);
  EXPECT_EQ(loginUsers(), std::vector<std::string>{"dsnuser"});
}

TEST_F(ConnectTest, OutputConnectionStringThatIsCutIsReported) {
  start();
  std::u16string in = w("DSN=d;UID=ann;PWD=pw");
  SQLWCHAR out[8];
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLDriverConnectWide(dbc, nullptr, W(in), SQL_NTS, out, 8, &length, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_NE(messages(conn).find("20410"), std::string::npos) << messages(conn);
  EXPECT_EQ(narrow(reinterpret_cast<const uint16_t*>(out)).substr(0, 6), "DSN=d;");
  EXPECT_GT(length, 20);
}

TEST_F(ConnectTest, BrowseAsksForWhatIsMissingThenLogsOn) {
  start();
  std::string out;
  SQLSMALLINT length = 0;
  EXPECT_EQ(browse("DSN=x", &out, &length), SQL_NEED_DATA);
  EXPECT_EQ(out, "Address:Server Address=?;UID:Login ID=?;PWD:Password=?;*APP:Application Name=?;"
                 "*WSID:Workstation ID=?");
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(out.size()));
  EXPECT_TRUE(peer->requests().empty());
  // Some of the three: still browsing, with the reason.
  EXPECT_EQ(browse("UID=ann", &out), SQL_NEED_DATA);
  EXPECT_EQ(messages(conn), "20117");
  EXPECT_EQ(out, "Address:Server Address=?;PWD:Password=?;*APP:Application Name=?;*WSID:Workstation ID=?");
  EXPECT_EQ(browse("PWD=pw;Address=" + address(), &out), SQL_SUCCESS);
  EXPECT_TRUE(connected());
  EXPECT_EQ(conn->browseEntries, nullptr);
  EXPECT_EQ(out, "DSN=x;UID=ann;PWD=pw;Address=" + address());
  EXPECT_EQ(loginUsers(), std::vector<std::string>{"ann"});
  EXPECT_EQ(batches(), std::vector<std::string>{text(203)});
}

TEST_F(ConnectTest, BrowseWhoseLoginFailsEndsWithTheLoginsMessages) {
  tdspeer::Options o;
  o.user = "ann";
  o.password = "right";
  start(o);
  std::string out;
  EXPECT_EQ(browse("UID=ann;PWD=wrong;Address=" + address(), &out), SQL_ERROR);
  EXPECT_EQ(firstNative(SQL_HANDLE_DBC, dbc), 18456);
  EXPECT_EQ(conn->browseEntries, nullptr);
  EXPECT_EQ(conn->socket, nullptr);
  EXPECT_TRUE(batches().empty());
  // A new browse starts from the beginning.
  EXPECT_EQ(browse("UID=ann;PWD=right;Address=" + address(), &out), SQL_SUCCESS) << messages(conn);
  EXPECT_TRUE(connected());
}

TEST_F(ConnectTest, BrowseOfAnOldServerChangesTheDatabaseInItsCodePage) {
  tdspeer::Options o;
  o.profile = tdspeer::Profile::Sql65;
  start(o);
  std::string out;
  EXPECT_EQ(browse("UID=ann;PWD=pw;Database=sales;Address=" + address(), &out), SQL_SUCCESS)
      << messages(conn);
  EXPECT_EQ(conn->tdsVersion, 0x42);
  EXPECT_NE(conn->clientConverter, nullptr);
  std::vector<std::string> sent = batches();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], "set quoted_identifier on use \"sales\"");
  EXPECT_NE(out.find("Database=sales"), std::string::npos) << out;
}

TEST_F(ConnectTest, DatabaseTheServerRefusesIsAWarningOnlyWhenTheDataSourceNamedIt) {
  tdspeer::Options o;
  o.profile = tdspeer::Profile::Sql65;
  o.refuseDatabase = "db1";
  start(o, "UID=dsnuser\nDatabase=db1\n");
  EXPECT_EQ(driverConnect("DSN=d;UID=ann;PWD=pw", SQL_DRIVER_COMPLETE_REQUIRED), SQL_SUCCESS_WITH_INFO);
  EXPECT_TRUE(connected());
  EXPECT_NE((" " + messages(conn) + " ").find(" 20403 "), std::string::npos) << messages(conn);
  // The old server took the 4.2 login after refusing LOGIN7.
  EXPECT_EQ(conn->tdsVersion, 0x42);
  // Its 8-bit INFO names it as well.
  EXPECT_EQ(narrow(conn->reportedServerName), "PEER");
  ASSERT_EQ(tdsw::SQLDisconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(driverConnect("DSN=d;UID=ann;PWD=pw;Database=db1", SQL_DRIVER_COMPLETE_REQUIRED), SQL_ERROR);
  EXPECT_EQ(conn->socket, nullptr);
  bool refused = false;
  for (DiagnosticRecord* r = conn->head.firstDiagnostic; r; r = r->next) refused |= r->serverNumber == 911;
  EXPECT_TRUE(refused) << messages(conn);
  // Each connect tried the database; only the first went on to the set-up.
  std::vector<std::string> sent = batches();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], "set quoted_identifier on use \"db1\"");
  EXPECT_EQ(sent[1], text(202) + " " + text(351));
  EXPECT_EQ(sent[2], sent[0]);
}

// A refused open is tried again each second while the login time-out
// lasts; without a time-out it is tried once, and only the failover's
// passes (ConnectionRetryCount) try again.
TEST_F(ConnectTest, ALoginWaitsForALateServerWithinItsTimeOut) {
  tdspeer::Options o;
  o.listenDelayMs = 600;
  start(o);
  conn->attributes[kSlotLoginTimeout] = 2;
  conn->attributeSetMask |= 1ull << kSlotLoginTimeout;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(connect("bob", "pw"), SQL_SUCCESS_WITH_INFO) << messages(conn);
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(600));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(2 * 2000 + 1000));
  EXPECT_TRUE(connected());
}

TEST_F(ConnectTest, ALoginWithoutTimeOutTriesARefusedAddressOnce) {
  tdspeer::Options o;
  o.listenDelayMs = 1500;
  start(o);
  conn->attributes[kSlotLoginTimeout] = 0;
  conn->attributeSetMask |= 1ull << kSlotLoginTimeout;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(connect("bob", "pw"), SQL_ERROR);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1000));
  // The refusal, then the connect failure.
  SQLWCHAR state[6] = {}, text[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT n = 0;
  ASSERT_EQ(SQLGetDiagRecWide(SQL_HANDLE_DBC, dbc, 2, state, &native, text, 512, &n), SQL_SUCCESS);
  EXPECT_EQ(narrow(reinterpret_cast<const uint16_t*>(state)), "08001");
  EXPECT_FALSE(connected());
}

TEST_F(ConnectTest, DisconnectFreesTheApplicationsDescriptors) {
  start();
  ASSERT_EQ(connect("bob", "pw"), SQL_SUCCESS_WITH_INFO);
  for (int i = 0; i < 2; ++i) {
    DescriptorEntry e{};
    e.state = 1;
    e.descriptor = static_cast<DescriptorRecord*>(SQLAllocateMemory(conn, sizeof(DescriptorRecord)));
    e.descriptor->head.kind = kAppDescriptor;
    e.descriptor->connection = conn;
    PostSQLError(e.descriptor, 20157 + 1);
    PlArray* grown = PlAddNewI(conn, conn->descriptors, conn->descriptors->used + 1, &e);
    ASSERT_NE(grown, nullptr);
    conn->descriptors = grown;
  }
  ASSERT_EQ(tdsw::SQLDisconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(conn->descriptors->used, 0u);
}

// The set-up batch of each kind of server and of the options that add to
// it, built from the resources in their order.
TEST_F(ConnectTest, SetupBatchByServerAndOptions) {
  // serverFlags as the login leaves them: the generation bits; a server
  // without one loses 0x2000 and gains 0x06.
  const uint32_t k42 = 0x0846, k60 = 0x6DF8, k65 = 0xAFF8, k70 = 0x12FB8;
  struct Case {
    const char* what;
    uint32_t flags;
    uint16_t major;
    void (*options)(ConnectionRecord*);
    std::vector<int> texts;  // resources; negative: a blank before it
    const char* tail;
  } cases[] = {
      {"4.2 server", k42, 4, nullptr, {200}, ""},
      {"6.0 server", k60, 6, nullptr, {201, -351, 420}, "on"},
      {"6.5 server", k65, 6, nullptr, {202, -351}, ""},
      {"7.0 server", k70, 7, nullptr, {203}, ""},
      {"8.0 server", k70, 8, nullptr, {204}, ""},
      {"manual commit on 8.0", k70, 8, [](ConnectionRecord* c) { c->attributes[kSlotAutocommit] = 0; },
       {204, -350}, ""},
      {"serializable, quoted identifiers off", k70, 9,
       [](ConnectionRecord* c) {
         c->attributes[kSlotTxnIsolation] = SQL_TXN_SERIALIZABLE;
         c->attributes[kSlotQuotedIdentifiers] = 0;
       },
       {204, -485, 420}, "off"},
      {"ANSI options off on 6.5", k65, 6, [](ConnectionRecord* c) { c->attributes[kSlotAnsiNullsPaddingWarnings] = 0; },
       {202, -351, 421}, ""},
      {"concatenation off on 7.0, the query tool", k70, 7,
       [](ConnectionRecord* c) {
         c->attributes[kSlotConcatNull] = 0;
         setText(c->appName, "MICROSOFT Query 8");
       },
       {203, 419, 422}, ""},
      {"isolation on a 4.2 server is not set", k42, 4,
       [](ConnectionRecord* c) { c->attributes[kSlotTxnIsolation] = SQL_TXN_SERIALIZABLE; }, {200}, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SQLHDBC other = nullptr;
    ASSERT_EQ(tdsw::SQLAllocConnect(env, &other), SQL_SUCCESS);
    ConnectionRecord* c = static_cast<ConnectionRecord*>(other);
    c->serverFlags = k.flags;
    c->serverMajor = k.major;
    if (k.options) k.options(c);
    std::string want;
    for (int id : k.texts) want += (id < 0 ? " " : "") + text(id < 0 ? -id : id);
    want += k.tail;
    uint16_t batch[632];
    int n = BuildSetupBatch(c, batch);
    EXPECT_EQ(narrow(batch), want);
    EXPECT_EQ(n, static_cast<int>(want.size()));
    tdsw::SQLFreeConnect(other);
  }
}

}  // namespace

namespace {

// The forms a password can take in a trace: as typed, its UTF-16 bytes as
// the wire dump prints them, the login's scrambled bytes, and the ENCRYPT
// escape's hexadecimal literal as text and as the dump of its UTF-16 form.
std::vector<std::string> secretForms(const std::string& secret) {
  auto dump = [](const std::vector<unsigned char>& bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) snprintf(b, sizeof b, " %02X", c), out += b;
    return out;
  };
  std::vector<unsigned char> wide, scrambled;
  for (char ch : secret) wide.push_back(static_cast<unsigned char>(ch)), wide.push_back(0);
  std::string literal;
  for (unsigned char b : wide) {
    unsigned char x = static_cast<unsigned char>(((b << 4) | (b >> 4)) ^ 0xA5);
    scrambled.push_back(x);
    char h[3];
    snprintf(h, sizeof h, "%02X", x);
    literal += h;
  }
  std::vector<unsigned char> literalWide;
  for (char ch : literal) literalWide.push_back(static_cast<unsigned char>(ch)), literalWide.push_back(0);
  return {secret, dump(wide), dump(scrambled), literal, dump(literalWide)};
}

}  // namespace

// With the debug trace on, no trace path shows the password of the login
// or the literal of an ENCRYPT escape, in any of its forms.
TEST_F(ConnectTest, TheDebugTraceShowsNoPassword) {
  start(tdspeer::Options(), "UxDebugging=1\n");
  testing::internal::CaptureStdout();
  SQLRETURN connected = connect("bob", "hunter2");
  SQLHSTMT h = nullptr;
  SQLRETURN executed = SQL_ERROR;
  if (SQL_SUCCEEDED(connected) && tdsw::SQLAllocStmt(dbc, &h) == SQL_SUCCESS) {
    std::u16string text = w("select {ENCRYPT N'hunter2'} from t where pwd = 1");
    executed = SQLExecDirectWide(h, reinterpret_cast<const uint16_t*>(text.c_str()), SQL_NTS);
  }
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(SQL_SUCCEEDED(connected));
  EXPECT_TRUE(SQL_SUCCEEDED(executed));
  // The traces ran: the statement text and the wire dump.
  EXPECT_NE(out.find("UxDebug: DoInsertions(): before: <select {ENCRYPT ****} from t where pwd = 1>"),
            std::string::npos)
      << out.substr(0, 4000);
  EXPECT_NE(out.find("UxDebug: ConnectionWrite(): data:"), std::string::npos);
  std::string joined;
  for (char ch : out)
    if (ch != '\n') joined += ch;
  for (const std::string& form : secretForms("hunter2")) {
    SCOPED_TRACE(form);
    EXPECT_EQ(out.find(form), std::string::npos);
    EXPECT_EQ(joined.find(form), std::string::npos);
  }
  // The batch itself reached the server with the literal in place.
  ASSERT_FALSE(batches().empty());
  EXPECT_NE(batches().back().find("0x" + secretForms("hunter2")[3]), std::string::npos) << batches().back();
  tdsw::SQLFreeStmt(h, SQL_DROP);
}
