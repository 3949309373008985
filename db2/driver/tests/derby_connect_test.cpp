// Connects to Apache Derby's network server through the framework's entry
// points, in process, through the proxy that lets Derby take ACCRDB.
#include <signal.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <thread>
#include <future>

#include "db2test.h"
#include "derbyserver.h"
#include "drdalogin.h"
#include "drdaproxy.h"
#include "drdatransactionrequest.h"

namespace {

testing::Environment* const kDerby = testing::AddGlobalTestEnvironment(new drdatest::DerbyEnvironment);

using drdatest::DerbyEnvironment;

class DerbyConnectTest : public DB2Test {
 protected:
  void SetUp() override {
    DB2Test::SetUp();
    ASSERT_NE(DerbyEnvironment::instance(), nullptr);
    ASSERT_TRUE(proxy.start(DerbyEnvironment::instance()->plain.port));
  }
  void TearDown() override {
    if (conn && (conn->connectFlags & BASE_CONNECTED)) conn->SQLDisconnect();
    proxy.stop();
    DB2Test::TearDown();
  }
  std::string keys(const char* password = DerbyEnvironment::kPassword, const char* user = DerbyEnvironment::kUser,
                   const char* database = DerbyEnvironment::kDatabase) {
    return std::string("DRIVER={DB2};IpAddress=127.0.0.1;TcpPort=") + std::to_string(proxy.port()) +
           ";Database=" + database + ";LogonID=" + user + ";Password=" + password;
  }
  SQLRETURN connect(const std::string& text) {
    std::u16string in = u16(text.c_str());
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    return conn->SQLDriverConnectW(nullptr, reinterpret_cast<const SQLWCHAR*>(in.c_str()), SQL_NTS, out, 1024,
                                   &outLength, SQL_DRIVER_NOPROMPT);
  }
  // SQLSTATE, native error and text of a record of the connection.
  std::string record(SQLSMALLINT n, SQLINTEGER* native = nullptr, std::string* message = nullptr) {
    SQLWCHAR state[6] = {};
    SQLINTEGER nat = 0;
    SQLWCHAR text[512] = {};
    SQLSMALLINT length = 0;
    if (conn->errorList.SQLGetDiagRecW(n, state, &nat, text, 512, &length) != SQL_SUCCESS) return "<none>";
    if (native) *native = nat;
    if (message) *message = narrow(reinterpret_cast<unsigned short*>(text));
    return narrow(reinterpret_cast<unsigned short*>(state));
  }
  std::string allRecords() {
    std::string all;
    for (SQLSMALLINT n = 1;; n++) {
      std::string m;
      SQLINTEGER native = 0;
      std::string s = record(n, &native, &m);
      if (s == "<none>") break;
      all += s + " " + std::to_string(native) + " " + m + "\n";
    }
    return all;
  }

  drdatest::DrdaProxy proxy;
};

TEST_F(DerbyConnectTest, ConnectsWithUserIdAndPassword) {
  ASSERT_EQ(connect(keys()), SQL_SUCCESS) << allRecords();
  EXPECT_EQ(conn->comm.securityMechanism, DRDA_SECMEC_USRIDPWD);
  EXPECT_EQ(conn->comm.serverClass, 1);
  EXPECT_EQ(conn->comm.serverLevel, 137);
  EXPECT_EQ(conn->comm.serverSbcsCcsid, 1208);
  EXPECT_EQ(conn->textCodePageType, 3);
  EXPECT_EQ(conn->comm.connectionTextCcsid, 1208);
  EXPECT_EQ(conn->catalogProceduresUsed, 0u);
  EXPECT_STREQ(conn->catalogSchema, "SYSCAT");
  // No alternate ID and not iSeries: no schema statement.
  EXPECT_EQ(conn->lastSchemaStatement, "");
}

TEST_F(DerbyConnectTest, ConnectsWithEncryptedUserIdAndPassword) {
  if (!DerbyEnvironment::instance()->plain.jceShim) GTEST_SKIP() << drdatest::DerbyServer::jceShimMissing();
  ASSERT_EQ(connect(keys() + ";AuthenticationMethod=2"), SQL_SUCCESS) << allRecords();
  EXPECT_EQ(conn->comm.securityMechanism, DRDA_SECMEC_EUSRIDPWD);
}

TEST_F(DerbyConnectTest, ProtocolVersionSixAnnouncesSqlam6) {
  ASSERT_EQ(connect(keys() + ";ProtocolVersion=6"), SQL_SUCCESS) << allRecords();
  EXPECT_EQ(conn->comm.sqlamLevel, 6);
}

// An alternate ID becomes the current schema, set on the server; one the
// server does not have fails the connection with the server's reason.
TEST_F(DerbyConnectTest, AlternateIdIsTheCurrentSchema) {
  ASSERT_EQ(connect(keys() + ";AlternateID=dbuser"), SQL_SUCCESS) << allRecords();
  EXPECT_EQ(conn->lastSchemaStatement, "SET CURRENT SCHEMA 'DBUSER'");
  conn->SQLDisconnect();
  EXPECT_EQ(connect(keys() + ";AlternateID=o'brien"), SQL_ERROR);
  EXPECT_EQ(conn->lastSchemaStatement, "SET CURRENT SCHEMA 'O''BRIEN'");
  EXPECT_NE(allRecords().find("42Y07"), std::string::npos) << allRecords();
}

TEST_F(DerbyConnectTest, AttributesWhileConnected) {
  ASSERT_EQ(connect(keys()), SQL_SUCCESS) << allRecords();
  ASSERT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE), 0),
            SQL_SUCCESS)
      << allRecords();
  EXPECT_STREQ(conn->comm.packageName, "KWOS510");
  SQLUINTEGER isolation = 0;
  SQLINTEGER length = 0;
  ASSERT_EQ(conn->SQLGetConnectAttrW(SQL_ATTR_TXN_ISOLATION, &isolation, 4, &length), SQL_SUCCESS);
  EXPECT_EQ(isolation, static_cast<SQLUINTEGER>(SQL_TXN_SERIALIZABLE));
  SQLUINTEGER dead = 7;
  length = 0;
  ASSERT_EQ(conn->SQLGetConnectAttrW(SQL_ATTR_CONNECTION_DEAD, &dead, 4, &length), SQL_SUCCESS);
  EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_FALSE));
  EXPECT_EQ(length, 4);
}

// An idle connection whose server went away reports itself dead, from a
// look at its socket: no statement needs to fail first.
TEST_F(DerbyConnectTest, ConnectionDeadOnceTheServerClosedTheSocket) {
  ASSERT_EQ(connect(keys()), SQL_SUCCESS) << allRecords();
  SQLUINTEGER dead = 7;
  ASSERT_EQ(conn->SQLGetConnectAttrW(SQL_ATTR_CONNECTION_DEAD, &dead, 4, nullptr), SQL_SUCCESS);
  EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_FALSE));
  proxy.stop();
  for (int i = 0; i < 200 && dead != SQL_CD_TRUE; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(conn->SQLGetConnectAttrW(SQL_ATTR_CONNECTION_DEAD, &dead, 4, nullptr), SQL_SUCCESS);
  }
  EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_TRUE));
}

struct Refusal {
  const char* name;
  const char* password;
  const char* user;
  const char* database;
  const char* extra;
  const char* state;
  const char* textPart;
};

class DerbyRefusalTest : public DerbyConnectTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(DerbyRefusalTest, RefusedWithStateAndText) {
  const Refusal& r = GetParam();
  EXPECT_EQ(connect(keys(r.password, r.user, r.database) + r.extra), SQL_ERROR);
  std::string text;
  EXPECT_EQ(record(1, nullptr, &text), r.state) << allRecords();
  EXPECT_NE(text.find(r.textPart), std::string::npos) << allRecords();
}

INSTANTIATE_TEST_SUITE_P(
    Table, DerbyRefusalTest,
    ::testing::Values(
        Refusal{"WrongPassword", "Secret124", DerbyEnvironment::kUser, DerbyEnvironment::kDatabase, "", "28000",
                "user ID or password is not valid"},
        Refusal{"UnknownUser", "x", "nosuchuser", DerbyEnvironment::kDatabase, "", "28000",
                "user ID or password is not valid"},
        Refusal{"ClientMechanismWithAuthentication", "", DerbyEnvironment::kUser, DerbyEnvironment::kDatabase,
                ";AuthenticationMethod=3", "28000", "user ID or password is not valid"},
        Refusal{"UnknownDatabase", DerbyEnvironment::kPassword, DerbyEnvironment::kUser, "NOSUCHDB", "", "08004",
                "NOSUCHDB"}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

// The SQLCARD that comes with the refused ACCRDB is read in the byte order
// the driver asked for.
TEST_F(DerbyConnectTest, UnknownDatabaseReadsTheServersSqlcode) {
  EXPECT_EQ(connect(keys(DerbyEnvironment::kPassword, DerbyEnvironment::kUser, "NOSUCHDB")), SQL_ERROR);
  EXPECT_NE(allRecords().find("-40001"), std::string::npos) << allRecords();
  EXPECT_EQ(allRecords().find("-1083965441"), std::string::npos) << allRecords();
}

// kill() only queues SIGSTOP: on a loaded machine a thread of the server can
// still run for a while. Waits until every thread of pid shows as stopped.
bool waitStopped(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (int i = 0; i < 500; i++) {
    bool all = true;
    if (DIR* d = opendir(tasks.c_str())) {
      while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream stat(tasks + "/" + e->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'T') all = false;
      }
      closedir(d);
    } else {
      return false;
    }
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A server that stops answering after the logon: a commit ends after the
// connection time-out (HYT01) instead of waiting for ever, and its reply
// still due leaves the connection lost.
TEST_F(DerbyConnectTest, ConnectionTimeoutEndsAStoppedServersCommit) {
  ASSERT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS)
      << allRecords();
  ASSERT_EQ(connect(keys()), SQL_SUCCESS) << allRecords();
  const pid_t pid = DerbyEnvironment::instance()->plain.pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  if (!waitStopped(pid)) {
    kill(pid, SIGCONT);
    FAIL() << "the server did not stop within 5 s";
  }
  const auto start = std::chrono::steady_clock::now();
  ZuErrorList* list = &errors();
  std::future<int> done = std::async(std::launch::async, [&]() {
    ZuErrorKeeper::setErrorList(list);
    // As a call of the connection makes it: its entrance takes the deadline.
    int rc = conn->standardEntrance(SQL_API_SQLENDTRAN);
    if (!rc) {
      DrdaTransactionRequest commit(&conn->comm);
      rc = commit.submitRequest(static_cast<int16_t>(1));
    }
    conn->standardExit(rc ? SQL_ERROR : SQL_SUCCESS);
    ZuErrorKeeper::giveUpErrorList();
    return rc;
  });
  // The test bounds its own wait: past it the server runs again.
  const bool ended = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  kill(pid, SIGCONT);
  EXPECT_TRUE(ended);
  const int rc = done.get();
  EXPECT_EQ(rc, 1);
  EXPECT_GE(seconds, 1.9);
  EXPECT_LT(seconds, 8.0);
  ASSERT_GT(conn->errorList.getCount(), 0u);
  unsigned short s[6] = {};
  conn->errorList.errorAt(0)->effectiveState(s);
  EXPECT_EQ(narrow(s), "HYT01") << allRecords();
  EXPECT_TRUE(conn->isConnectionLost());
}

// EncryptionMethod 1: TLS to the proxy, which presents a certificate of the
// environment's test CA and forwards in clear to Derby.
class DerbyTlsTest : public DerbyConnectTest {
 protected:
  bool startTls(const char* certificate = "server.pem") {
    DerbyEnvironment* e = DerbyEnvironment::instance();
    return tlsProxy.startTls(e->plain.port, e->file(certificate), e->file("srv.key"));
  }
  void TearDown() override {
    DerbyConnectTest::TearDown();
    tlsProxy.stop();
  }
  std::string tlsKeys(const char* trustStore, const char* extra = "") {
    return std::string("DRIVER={DB2};IpAddress=127.0.0.1;TcpPort=") + std::to_string(tlsProxy.port()) +
           ";Database=" + DerbyEnvironment::kDatabase + ";LogonID=" + DerbyEnvironment::kUser +
           ";Password=" + DerbyEnvironment::kPassword + ";EncryptionMethod=1;TrustStore=" +
           DerbyEnvironment::instance()->file(trustStore) + extra;
  }

  drdatest::DrdaProxy tlsProxy;
};

TEST_F(DerbyTlsTest, ConnectsWithATrustStore) {
  ASSERT_TRUE(startTls());
  const std::string p12 = std::string(";TrustStorePassword=") + zutest::kTrustPassword;
  ASSERT_EQ(connect(tlsKeys("trust.p12", p12.c_str())), SQL_SUCCESS) << allRecords();
  EXPECT_EQ(conn->comm.serverClass, 1);
  EXPECT_EQ(conn->comm.serverLevel, 137);
  EXPECT_GT(tlsProxy.requestBytes(), 0);
  EXPECT_EQ(tlsProxy.rewrittenAccrdbs(), 1);
  EXPECT_EQ(tlsProxy.failedHandshakes(), 0);
}

struct TlsRefusal {
  const char* name;
  const char* certificate;  // what the proxy presents
  const char* trustStore;
  const char* extra;
  const char* state;    // of the first record
  const char* numbers;  // the library's error numbers, in order
};

class DerbyTlsRefusalTest : public DerbyTlsTest, public ::testing::WithParamInterface<TlsRefusal> {};

// Each refusal comes from the handshake or the certificate check: nothing of
// the DRDA exchange, not even EXCSAT, reaches the server.
TEST_P(DerbyTlsRefusalTest, RefusedBeforeExcsat) {
  const TlsRefusal& r = GetParam();
  ASSERT_TRUE(startTls(r.certificate));
  EXPECT_EQ(connect(tlsKeys(r.trustStore, r.extra)), SQL_ERROR);
  EXPECT_EQ(record(1), r.state) << allRecords();
  std::string numbers;
  for (ZUSIZE_T i = 0; i < conn->errorList.getCount(); i++)
    numbers += (i ? "," : "") + std::to_string(conn->errorList.errorAt(i)->number);
  EXPECT_EQ(numbers, r.numbers) << allRecords();
  EXPECT_EQ(tlsProxy.connections(), 1);
  EXPECT_EQ(tlsProxy.requestBytes(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DerbyTlsRefusalTest,
    ::testing::Values(TlsRefusal{"AnotherCa", "server.pem", "rogueca.pem", "", "08001", "7552,7527"},
                      TlsRefusal{"HostNameInCertificateNotInIt", "server.pem", "ca.pem",
                                 ";HostNameInCertificate=otherhost", "28000", "7568,7527"},
                      TlsRefusal{"AddressNotInCertificate", "othername.pem", "ca.pem", "", "28000", "7568,7527"}),
    [](const ::testing::TestParamInfo<TlsRefusal>& i) { return std::string(i.param.name); });

}  // namespace
