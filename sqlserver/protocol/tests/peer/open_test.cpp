// OpenServerConnection against the TDS peer: the protocol chosen and the
// fall-backs between TDS 7.0 and 4.2, the server's version and generation
// bits from LOGINACK, and refused logins.
#include <fstream>

#include "tdskeywords.h"
#include "tdslogin.h"
#include "tdsnettest.h"
#include "tdstransact.h"

using namespace tdsw;
using tdspeer::Bytes;
using tdspeer::Kind;

namespace {

// Fixture for logins: it fills in the connection's names but opens nothing. A test calls start()
// to get a listening peer and its address, then OpenServerConnection, and afterwards compares the
// connection's state with the logins the peer recorded.
class OpenTest : public TdsTest {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    useDriverCatalogue();
    setText(conn->workstationId, "WS01");
    setText(conn->userName, "alice");
    setText(conn->password, "secret");
    setText(conn->appName, "app");
    setText(conn->serverName, "srv");
  }
  // ODBCAppCompat is global and would reach the next test if it stayed set. The connection is
  // closed while the peer is still there to answer, and the base class comes last because conn is
  // used until then.
  void TearDown() override {
    ODBCAppCompat = false;
    if (conn->socket) CloseServerConnection(conn);
    peer.reset();
    TdsTest::TearDown();
  }
  // A login with no scripted step left gets the peer's own reply. The port is known only once the
  // peer listens, so the network address is set here, in the form address,port.
  void start(std::vector<tdspeer::Step> script = {}, tdspeer::Options options = tdspeer::Options()) {
    peer = std::make_unique<tdspeer::Peer>(std::move(script), options);
    ASSERT_TRUE(peer->ok());
    setText(conn->networkAddress, "127.0.0.1," + std::to_string(peer->port()));
  }
  // A data source whose TDS key is 4.2.
  void dataSource42() {
    // Appending keeps whatever the file already holds. The section name has to match the
    // dataSourceName set below, or the key is not found.
    std::ofstream(home() + "/.odbc.ini", std::ios::app) << "[d42]\nTDS=4.2\n";
    setText(conn->dataSourceName, "d42");
  }
  // The versions are in the order of arrival, so the list shows both which protocols were tried
  // and which came first.
  std::vector<uint8_t> loginVersions() {
    std::vector<uint8_t> out;
    for (const tdspeer::Request& r : peer->requests(Kind::Login)) out.push_back(r.login.version);
    return out;
  }
  static tdspeer::Step loginStep(const Bytes& reply) { return tdspeer::step(Kind::Login, "", reply); }
  std::unique_ptr<tdspeer::Peer> peer;
};

TEST_F(OpenTest, Tds70LoginRecordsTheServer) {
  // The version bytes are major, minor and a build with its high byte first: 08 00 01 80 is 8.0
  // with build 0x0180, or 384.
  start({loginStep(tdspeer::loginAck(tdspeer::kTds70, "SQL Server", tdspeer::hex("08 00 01 80")) +
                   tdspeer::envChange(1, "master", "", tdspeer::kTds70) + tdspeer::done())});
  EXPECT_EQ(OpenServerConnection(conn, 5), 0) << messages(conn);
  EXPECT_EQ(conn->tdsVersion, 0x70);
  EXPECT_EQ(conn->serverMajor, 8);
  EXPECT_EQ(conn->serverMinor, 0);
  EXPECT_EQ(conn->serverBuild, 0x0180);
  // The mask covers three bits, 0x10000, 0x8000 and 0x4000. Comparing the whole group shows that
  // this generation bit is set and the other two are clear.
  EXPECT_EQ(conn->serverFlags & 0x1C000, 0x10000u);
  EXPECT_TRUE(conn->netFlags & kNetLoggedIn);
  EXPECT_EQ(conn->attributes[kSlotConnectionDead], 0u);
  EXPECT_EQ(narrow(conn->currentDatabase), "master");
  EXPECT_EQ(narrow(conn->serverProductName), "SQL Server");
  auto logins = peer->requests(Kind::Login);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].login.user, "alice");
  EXPECT_EQ(logins[0].login.password, "secret");
  EXPECT_EQ(CloseServerConnection(conn), 0);
  EXPECT_EQ(conn->socket, nullptr);
  // Closing wipes the user name and marks the connection dead again, so the record does not look
  // logged in after its socket is gone.
  EXPECT_EQ(conn->userName[0], 0);
  EXPECT_EQ(conn->attributes[kSlotConnectionDead], 1u);
}

TEST_F(OpenTest, DataSourceAt42SendsThe42Record) {
  dataSource42();
  start();
  // The peer's own login reply has its informational messages.
  EXPECT_EQ(OpenServerConnection(conn, 5), 1) << messages(conn);
  EXPECT_EQ(loginVersions(), std::vector<uint8_t>{tdspeer::kTds42});
  EXPECT_EQ(conn->tdsVersion, 0x42);
  EXPECT_EQ(conn->serverMajor, 6);
  // A server of major version 6 sets 0x8000 where the 7.0 login sets 0x10000.
  EXPECT_EQ(conn->serverFlags & 0x1C000, 0x8000u);
}

TEST_F(OpenTest, LongUserForcesTds70OverTheDataSource) {
  dataSource42();
  // 31 characters are one more than the 30 bytes a 4.2 login record has for the user name, so the
  // protocol must change even though the data source asks for 4.2.
  setText(conn->userName, std::string(31, 'u'));
  start();
  // The peer's own login reply has its informational messages.
  EXPECT_EQ(OpenServerConnection(conn, 5), 1) << messages(conn);
  EXPECT_EQ(loginVersions(), std::vector<uint8_t>{tdspeer::kTds70});
}

TEST_F(OpenTest, AppCompatSendsOnlyThe42Login) {
  ODBCAppCompat = true;
  start();
  // The peer's own login reply has its informational messages.
  EXPECT_EQ(OpenServerConnection(conn, 5), 1) << messages(conn);
  auto logins = peer->requests(Kind::Login);
  // One login means 4.2 was sent straight away, not after a failed attempt with 7.0.
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].login.version, tdspeer::kTds42);
  const Bytes& record = logins[0].payload;
  // Fatal, because substr() throws when its offset lies past the end of the record. The checks
  // below depend on fixed offsets: the version takes 458 to 461, and the program name follows at
  // 462.
  ASSERT_EQ(record.size(), 567u);
  EXPECT_EQ(tdspeer::toHex(record.substr(458, 4)), "04 02 00 00");
  EXPECT_EQ(record.substr(462, 4), "ODBC");
  EXPECT_EQ(record.substr(557, 3), "000");
}

TEST_F(OpenTest, Error4002ReadBigEndianRetriesWithTds42OnANewSocket) {
  // An old server's ERROR: its number in the first four bytes, high first.
  Bytes payload = tdspeer::hex("00 00 0F A2 01 10") + tdspeer::le16(0);
  // 0F A2 is 4002 with the high byte first. Read low byte first, as 7.0 tokens are, the four bytes
  // give 0xA20F0000, so the driver must try the other order to recognise the refusal.
  Bytes refusal = tdspeer::u8(0xAA) + tdspeer::le16(static_cast<unsigned>(payload.size())) + payload;
  // Only the first login is scripted; the second one, with 4.2, gets the peer's own accepting
  // reply.
  start({loginStep(refusal + tdspeer::done(tdspeer::kDoneError))});
  // The peer's own login reply has its informational messages.
  EXPECT_EQ(OpenServerConnection(conn, 5), 1) << messages(conn);
  EXPECT_EQ(loginVersions(), (std::vector<uint8_t>{tdspeer::kTds70, tdspeer::kTds42}));
  EXPECT_EQ(peer->connections(), 2);
  EXPECT_EQ(conn->tdsVersion, 0x42);
  // After a successful retry the application must not see the error that caused it.
  for (DiagnosticRecord* r = conn->head.firstDiagnostic; r; r = r->next) EXPECT_NE(r->nativeError, 4002);
}

TEST_F(OpenTest, A42LoginAnsweredByA70ServerLogsOnAgainWith70) {
  dataSource42();
  // The acknowledgement accepts 4.2 but reports version 7.0 with build 0x026F, 623. The reported
  // version is what makes the driver log on once more, here even against the data source's
  // setting.
  start({loginStep(tdspeer::loginAck(tdspeer::kTds42, "SQL Server", tdspeer::hex("07 00 02 6F")) + tdspeer::done())});
  EXPECT_EQ(OpenServerConnection(conn, 5), 1) << messages(conn);
  EXPECT_EQ(loginVersions(), (std::vector<uint8_t>{tdspeer::kTds42, tdspeer::kTds70}));
  EXPECT_EQ(conn->tdsVersion, 0x70);
  EXPECT_EQ(conn->serverFlags & 0x1C000, 0x10000u);
}

TEST_F(OpenTest, RefusedLoginFailsWithTheServersMessage) {
  tdspeer::Options options;
  // The peer now checks credentials: the user matches the fixture's, the password does not.
  options.user = "alice";
  options.password = "other";
  start({}, options);
  EXPECT_EQ(OpenServerConnection(conn, 5), -1);
  EXPECT_EQ(conn->socket, nullptr);
  EXPECT_FALSE(conn->netFlags & kNetLoggedIn);
  EXPECT_EQ(firstNative(SQL_HANDLE_DBC, dbc), 18456);
  // One login only: a refusal is not a reason to try 4.2.
  EXPECT_EQ(peer->requests(Kind::Login).size(), 1u);
}

TEST_F(OpenTest, OldBuildOf70IsRefused) {
  // The build bytes 01 00 are 256, below the required 491, so the login fails although the server
  // accepted it.
  start({loginStep(tdspeer::loginAck(tdspeer::kTds70, "SQL Server", tdspeer::hex("07 00 01 00")) + tdspeer::done())});
  EXPECT_EQ(OpenServerConnection(conn, 5), -1);
  std::string text, state;
  firstNative(SQL_HANDLE_DBC, dbc, &text, &state);
  EXPECT_NE(text.find("This driver requires SQL Server 7.0 build 491 or later"), std::string::npos) << text;
  // The state is the one of a general warning even though the call returns -1, so a caller has to
  // go by the return code.
  EXPECT_EQ(state, "01000");
}

TEST_F(OpenTest, NoListenerFailsWithinTheTimeOut) {
  start();
  int port = peer->port();
  // The peer is started only to obtain a port number. Destroying it leaves a port where nothing
  // listens.
  peer.reset();
  setText(conn->networkAddress, "127.0.0.1," + std::to_string(port));
  EXPECT_EQ(OpenServerConnection(conn, 1), -1);
  EXPECT_NE(conn->head.firstDiagnostic, nullptr);
  EXPECT_EQ(conn->socket, nullptr);
}

TEST_F(OpenTest, DisconnectWithAnOpenTransactionIsRefused) {
  start();
  ASSERT_GE(OpenServerConnection(conn, 5), 0);
  // The flag is set by hand and stands for an open transaction; the peer itself has none. A
  // refused disconnect must leave the socket and the login as they were.
  conn->connFlags |= kConnManualTransaction;
  EXPECT_EQ(tdsw::SQLDisconnect(dbc), SQL_ERROR);
  EXPECT_EQ(messages(conn), "20131");
  EXPECT_NE(conn->socket, nullptr);
  EXPECT_TRUE(conn->netFlags & kNetLoggedIn);
}

TEST_F(OpenTest, DisconnectDropsTheKeptProceduresAndTheStatements) {
  start();
  ASSERT_GE(OpenServerConnection(conn, 5), 0);
  const std::u16string name = u"odbc#alice1";
  // The procedure is only noted here. Its drop has to be sent by the disconnect while the socket
  // is still open.
  ASSERT_EQ(KeepProcedureForDrop(conn, reinterpret_cast<const uint16_t*>(name.c_str())), 0);
  SQLHSTMT stmt = nullptr;
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  // Written straight into the slot to show that the disconnect puts back the default, 1.
  conn->attributes[kSlotAutocommit] = SQL_AUTOCOMMIT_OFF;
  EXPECT_EQ(tdsw::SQLDisconnect(dbc), SQL_SUCCESS) << messages(conn);
  EXPECT_EQ(conn->socket, nullptr);
  EXPECT_EQ(conn->procedureDropList, nullptr);
  EXPECT_EQ(conn->attributes[kSlotAutocommit], 1u);
  EXPECT_EQ(conn->attributes[kSlotConnectionDead], 1u);
  // 12280 is 0x2FF8, which has none of the bits in 0x1C000, so no server generation is carried
  // over to the next login.
  EXPECT_EQ(conn->serverFlags, 12280u);
  EXPECT_FALSE(conn->connFlags & kConnManualTransaction);
  std::vector<std::string> batches;
  for (const tdspeer::Request& r : peer->requests(Kind::Language)) batches.push_back(r.text);
  // The comparison takes in all language batches, so it also shows that autocommit being off sent
  // nothing more.
  EXPECT_EQ(batches, std::vector<std::string>{"drop proc odbc#alice1"});
  // The statement went with the connection; only the connection's own is left.
  unsigned left = 0;
  // Slots count from 1 up to used, and a freed one yields null, so used alone does not tell how
  // many statements are left.
  for (unsigned i = 1; i <= conn->statements->used; ++i) {
    StatementRecord* s = nullptr;
    GetPl(conn->statements, &s, i);
    if (s) ++left;
  }
  EXPECT_EQ(left, 1u);
}

TEST_F(OpenTest, ResetOptionsKeepsWhatTheApplicationSet) {
  conn->attributes[kSlotAutocommit] = 0;
  conn->attributes[kSlotLoginTimeout] = 3;
  // Bit n of the mask marks slot n as set by the application. Autocommit is changed above without
  // its bit and goes back to 1, while the login time-out keeps its 3. The constant is 64 bits wide
  // so that slots above 31 can be marked.
  conn->attributeSetMask |= 1ull << kSlotLoginTimeout;
  // This slot holds a pointer stored as an integer, taken from the driver's own allocator. After
  // the reset it must read 0, or it would still look like a valid block.
  conn->attributes[kSlotLoginServerRemote] = reinterpret_cast<SQLULEN>(SQLAllocateMemory(conn, 8));
  ResetOptions(conn);
  EXPECT_EQ(conn->attributes[kSlotAutocommit], 1u);
  EXPECT_EQ(conn->attributes[kSlotLoginTimeout], 3u);
  EXPECT_EQ(conn->attributes[kSlotLoginServerRemote], 0u);
}

}  // namespace
