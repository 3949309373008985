// The logon's decisions before and around the wire: missing values, the
// prompt's choice, the isolation suffix and the login time-out.
#include <chrono>
#include <utility>
#include <vector>

#include "db2peertest.h"
#include "db2test.h"
#include "drdacrypto.h"
#include "drdalogin.h"
#include "loopback.h"

namespace {

class LogonTest : public DB2Test {
 protected:
  SQLRETURN connect(const std::string& text, SQLUSMALLINT completion) {
    std::u16string in = u16(text.c_str());
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    return conn->SQLDriverConnectW(nullptr, reinterpret_cast<const SQLWCHAR*>(in.c_str()), SQL_NTS, out, 1024,
                                   &outLength, completion);
  }
  std::string firstState() {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[512];
    SQLSMALLINT length = 0;
    conn->errorList.SQLGetDiagRecW(1, state, &native, message, 512, &length);
    lastText = narrow(reinterpret_cast<unsigned short*>(message));
    return narrow(reinterpret_cast<unsigned short*>(state));
  }
  std::string lastText;
};

// The password the logon kept for a reconnect is wiped when the
// connection ends, before its memory goes back.
class SecretWipeTest : public DB2PeerTest {};
TEST_F(SecretWipeTest, DisconnectWipesThePassword) {
  logonpeer::Server luw;
  luw.profile = drdapeer::kDb2LUW;
  peer = new drdapeer::Peer(logonpeer::logon(luw));
  ASSERT_TRUE(peer->ok());
  ASSERT_EQ(driverConnect("DRIVER={DB2};IP=127.0.0.1;PORT=" + logonpeer::port(*peer) + ";DB=S1;UID=u;PWD=pw1234"),
            SQL_SUCCESS)
      << errorNumbers();
  ASSERT_NE(conn->comm.password, nullptr);
  const void* password = conn->comm.password;
  static std::vector<std::pair<const void*, size_t>> wiped;
  wiped.clear();
  drdaWipeObserver = [](const void* p, size_t n) { wiped.push_back({p, n}); };
  EXPECT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
  drdaWipeObserver = nullptr;
  bool found = false;
  for (const auto& w : wiped) found = found || (w.first == password && w.second == 6);
  EXPECT_TRUE(found) << wiped.size() << " wipes";
  EXPECT_EQ(conn->comm.password, nullptr);
}

// NOPROMPT without a password for mechanism 3 fails before any socket opens.
TEST_F(LogonTest, NoPromptWithoutPasswordOpensNoSocket) {
  zutest::Listener listener;
  ASSERT_TRUE(listener.ok());
  const std::string cs = "DRIVER={DB2};IP=127.0.0.1;PORT=" + std::to_string(listener.port()) + ";DB=testdb;UID=u";
  EXPECT_EQ(connect(cs, SQL_DRIVER_NOPROMPT), SQL_ERROR);
  EXPECT_EQ(firstState(), "01S00");
  EXPECT_NE(lastText.find("Not enough information to connect"), std::string::npos) << lastText;
  EXPECT_EQ(conn->socket.socket, nullptr);
  // A connect the driver made would be complete by now.
  EXPECT_FALSE(zutest::waitReadable(listener.fd(), 200));
}

int dialogCalls = 0;
int cancelledDialog(void*, DB2Connection*, char*, char*, char*, char*, char*, char*, char*, char*) {
  dialogCalls++;
  return -1;
}

// COMPLETE without a password for mechanism 3 goes to the dialog and opens
// no socket (a Kerberos data source connects without it).
TEST_F(LogonTest, CompleteWithoutPasswordPrompts) {
  zutest::Listener listener;
  ASSERT_TRUE(listener.ok());
  conn->connectDialog = cancelledDialog;
  dialogCalls = 0;
  const std::string cs = "DRIVER={DB2};IP=127.0.0.1;PORT=" + std::to_string(listener.port()) + ";DB=testdb;UID=u";
  EXPECT_EQ(connect(cs, SQL_DRIVER_COMPLETE), SQL_NO_DATA);
  EXPECT_EQ(dialogCalls, 1);
  EXPECT_EQ(conn->socket.socket, nullptr);
  // A connect the driver made would be complete by now.
  EXPECT_FALSE(zutest::waitReadable(listener.fd(), 200));
}

// COMPLETE with a value missing and no window to prompt on: the dialog
// failed (IM008), not a cancel.
TEST_F(LogonTest, CompleteWithoutWindowIsDialogFailed) {
  zutest::Listener listener;
  ASSERT_TRUE(listener.ok());
  const std::string cs = "DRIVER={DB2};IP=127.0.0.1;PORT=" + std::to_string(listener.port()) + ";DB=testdb;UID=u";
  EXPECT_EQ(connect(cs, SQL_DRIVER_COMPLETE), SQL_ERROR);
  EXPECT_EQ(firstState(), "IM008");
  EXPECT_EQ(conn->socket.socket, nullptr);
}

// A listener that takes the connection and never answers: the logon ends
// with HYT00 once the login time-out has passed.
TEST_F(LogonTest, LoginTimeoutEndsASilentLogon) {
  zutest::Listener listener;
  ASSERT_TRUE(listener.ok());
  ASSERT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
  const std::string cs =
      "DRIVER={DB2};IP=127.0.0.1;PORT=" + std::to_string(listener.port()) + ";DB=testdb;UID=u;PWD=p";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(connect(cs, SQL_DRIVER_NOPROMPT), SQL_ERROR);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(firstState(), "HYT00");
  EXPECT_GE(seconds, 1.9);
  EXPECT_LT(seconds, 6.0);
}

struct ChoiceCase {
  char choice, shown;
  uint16_t current, expected;
  uint32_t encryption;
};

class ChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChoiceTest, MechanismOfTheDialogsChoice) {
  const ChoiceCase& c = GetParam();
  uint32_t encryption = 0;
  EXPECT_EQ(DB2Connection::mechanismFromChoice(c.choice, c.shown, c.current, &encryption), c.expected);
  EXPECT_EQ(encryption, c.encryption);
}

INSTANTIATE_TEST_SUITE_P(Table, ChoiceTest,
                         ::testing::Values(
                             // A Kerberos data source is shown "0"; left so, it stays Kerberos.
                             ChoiceCase{'0', '0', DRDA_SECMEC_KERSEC, DRDA_SECMEC_KERSEC, 0},
                             ChoiceCase{'0', '2', DRDA_SECMEC_EUSRIDPWD, DRDA_SECMEC_USRIDPWD, 0},
                             ChoiceCase{'2', '0', DRDA_SECMEC_USRIDPWD, DRDA_SECMEC_EUSRIDPWD, 0},
                             ChoiceCase{'1', '0', DRDA_SECMEC_USRIDPWD, DRDA_SECMEC_USRENCPWD, 0},
                             ChoiceCase{'3', '0', DRDA_SECMEC_USRIDPWD, DRDA_SECMEC_USRIDONL, 0},
                             ChoiceCase{'5', '0', DRDA_SECMEC_USRIDPWD, DRDA_SECMEC_EUSRIDDTA, 1}));

// The isolation is read and written at the end of the package name, so a
// one-character prefix keeps its meaning.
TEST_F(DB2Test, IsolationSuffixFromTheEnd) {
  ASSERT_EQ(init("PNP=x;DIL=2"), 0);
  EXPECT_STREQ(conn->comm.packageName, "XOR510");
  EXPECT_EQ(conn->isolationFromPackageName(), SQL_TXN_REPEATABLE_READ);
  ASSERT_EQ(init("DIL=3"), 0);
  EXPECT_EQ(conn->isolationFromPackageName(), SQL_TXN_SERIALIZABLE);
}

}  // namespace
