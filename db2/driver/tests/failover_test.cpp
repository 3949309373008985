// Failover and load balancing of the DB2 connection on loopback listeners:
// the alternate-server keys, the errors that are retried, the passes and
// their waits, and the start server of balanced connects.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "basefailover.h"
#include "db2test.h"
#include "faultpeer.h"
#include "logonpeer.h"

namespace {

using logonpeer::Peer;
using logonpeer::Server;

const Server kLuw = {{"QDB2/LINUX", "SQL09070", "QTDSQLX86"}, 7, 1208, 1200, 1208};

// The port each logon attempt was made to.
class RecordingConnection : public DB2Connection {
 public:
  using DB2Connection::DB2Connection;
  int connectLogon() override {
    ports.push_back(comm.tcpPort ? comm.tcpPort : "");
    servers.push_back(std::string(comm.ipAddress ? comm.ipAddress : "") + "|" + (comm.rdbName ? comm.rdbName : ""));
    return DB2Connection::connectLogon();
  }
  std::vector<std::string> ports;
  std::vector<std::string> servers;  // address and RDB name
};

std::vector<uint16_t> sleeps;
void recordSleep(uint16_t ms) { sleeps.push_back(ms); }

// A loopback port nothing listens on.
std::string refusedPort() {
  zutest::Listener gone;
  return std::to_string(gone.port());
}

class FailoverTest : public DB2Test {
 protected:
  void SetUp() override {
    DB2Test::SetUp();
    delete conn;
    conn = recording = new RecordingConnection(env);
    savedSleep = baseFailoverSleep;
    baseFailoverSleep = recordSleep;
    sleeps.clear();
  }
  void TearDown() override {
    if (conn && (conn->connectFlags & BASE_CONNECTED)) conn->SQLDisconnect();
    baseFailoverSleep = savedSleep;
    DB2Test::TearDown();
  }
  SQLRETURN connect(const std::string& keys, SQLUSMALLINT completion = SQL_DRIVER_NOPROMPT) {
    std::u16string in = u16(("DRIVER={DB2};UID=u;PWD=p;DB=S1;" + keys).c_str());
    SQLWCHAR out[1024] = {};
    SQLSMALLINT outLength = 0;
    SQLRETURN rc = conn->SQLDriverConnectW(nullptr, reinterpret_cast<const SQLWCHAR*>(in.c_str()), SQL_NTS, out, 1024,
                                           &outLength, completion);
    outString = narrow(reinterpret_cast<unsigned short*>(out));
    return rc;
  }
  // The connection's records after a call.
  ZuErrorList& records() { return conn->errorList; }
  std::string numbers() {
    std::string all;
    for (ZUSIZE_T i = 0; i < records().getCount(); i++)
      all += (i ? " " : "") + std::to_string(records().errorAt(i)->number) + "/" + recordState(i);
    return all;
  }
  std::string recordText(ZUSIZE_T i) { return narrow(records().errorAt(i)->getErrorTextW()); }
  std::string recordState(ZUSIZE_T i) {
    unsigned short s[6] = {};
    records().errorAt(i)->effectiveState(s);
    return narrow(s);
  }
  std::string ports() {
    std::string all;
    for (const std::string& p : recording->ports) all += (all.empty() ? "" : ",") + p;
    return all;
  }

  RecordingConnection* recording = nullptr;
  void (*savedSleep)(uint16_t) = nullptr;
  std::string outString;
};

// A required key missing in an entry fails before any server is tried.
TEST_F(FailoverTest, MissingPortNamedBeforeAnyConnect) {
  EXPECT_EQ(connect("IP=127.0.0.1;PORT=" + refusedPort() + ";ASRV={(IP=b:PORT=1, IP=c)}"), SQL_ERROR);
  ASSERT_EQ(records().getCount(), 1u) << numbers();
  EXPECT_EQ(records().errorAt(0)->number, BASE_MSG_SERVERS_MISSING_KEY);
  EXPECT_NE(recordText(0).find("TcpPort"), std::string::npos) << recordText(0);
  EXPECT_EQ(ports(), "");
}

TEST_F(FailoverTest, UnknownKeyNamedAsWritten) {
  EXPECT_EQ(connect("IP=127.0.0.1;PORT=" + refusedPort() + ";ASRV={(IP=b:Host=c)}"), SQL_ERROR);
  ASSERT_EQ(records().getCount(), 1u) << numbers();
  EXPECT_EQ(records().errorAt(0)->number, BASE_MSG_SERVERS_UNKNOWN_KEY);
  EXPECT_NE(recordText(0).find("Host"), std::string::npos) << recordText(0);
  EXPECT_EQ(ports(), "");
}

// A prompting connect cannot switch servers under its dialog.
TEST_F(FailoverTest, CompleteWithAlternateServersFails) {
  EXPECT_EQ(connect("IP=127.0.0.1;PORT=" + refusedPort() + ";ASRV={(IP=b:PORT=1)}", SQL_DRIVER_COMPLETE), SQL_ERROR);
  ASSERT_EQ(records().getCount(), 1u) << numbers();
  EXPECT_EQ(records().errorAt(0)->number, BASE_MSG_FAILOVER_PROMPT);
  EXPECT_EQ(ports(), "");
}

// The second server of the list takes the connection: a warning first, and
// the output string names the primary server.
class AlternateSpellingTest : public FailoverTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(AlternateSpellingTest, SecondServerConnects) {
  Peer peer(logonpeer::logon(kLuw));
  ASSERT_TRUE(peer.ok());
  const std::string primaryPort = refusedPort(), peerPort = logonpeer::port(peer);
  std::string entry = GetParam();
  entry.replace(entry.find("%P"), 2, peerPort);
  ASSERT_EQ(connect("IP=127.0.0.1;PORT=" + primaryPort + ";ASRV={" + entry + "}"), SQL_SUCCESS_WITH_INFO)
      << outString << numbers();
  ASSERT_GE(records().getCount(), 1u);
  EXPECT_EQ(records().errorAt(0)->number, BASE_MSG_ALTERNATE_USED) << numbers();
  EXPECT_EQ(recordState(0), "01000");
  EXPECT_EQ(ports(), primaryPort + "," + peerPort);
  EXPECT_STREQ(conn->comm.tcpPort, peerPort.c_str());
  EXPECT_NE(outString.find("PORT=" + primaryPort), std::string::npos) << outString;
  EXPECT_EQ(outString.find("PORT=" + peerPort + ";"), std::string::npos) << outString;
  EXPECT_NE(outString.find("IP=127.0.0.1"), std::string::npos) << outString;
  conn->SQLDisconnect();
  EXPECT_TRUE(peer.finish()) << peer.error();
}

// The primary's Location and Database do not carry over to an entry that
// leaves them out: that server has no database to connect to.
TEST_F(FailoverTest, EntryWithoutDatabaseHasNone) {
  const std::string primaryPort = refusedPort();
  EXPECT_EQ(connect("IP=127.0.0.1;PORT=" + primaryPort + ";ASRV={(ip=127.0.0.1:port=1)}"), SQL_ERROR);
  EXPECT_EQ(ports(), primaryPort);
  ASSERT_EQ(records().getCount(), 1u) << numbers();
  EXPECT_EQ(records().errorAt(0)->number, DB2_MSG_MISSING_VALUES);
}

// An entry's values reach the driver as values: a quoted ';' does not
// start another key of the connection string the driver reads.
TEST_F(FailoverTest, QuotedSeparatorStaysInTheValue) {
  const std::string primaryPort = refusedPort();
  EXPECT_EQ(
      connect("IP=127.0.0.1;PORT=" + primaryPort + ";ASRV={(IP=\"nohost;DB=OTHER\":PORT=" + refusedPort() + ":DB=S2)}"),
      SQL_ERROR);
  ASSERT_EQ(recording->servers.size(), 2u);
  EXPECT_EQ(recording->servers[0], "127.0.0.1|S1");
  EXPECT_EQ(recording->servers[1], "nohost;DB=OTHER|S2");
}

INSTANTIATE_TEST_SUITE_P(Spellings, AlternateSpellingTest,
                         ::testing::Values("(ip=127.0.0.1:port=%P:db=S1)",
                                           "(IpAddress=\" 127.0.0.1 \" : TcpPort=%P : Database=S1)",
                                           "( iP = 127.0.0.1 : tcpport = %P : DB = S1 )",
                                           "(IP=127.0.0.1:PORT=%P:LOC=S1)"));

struct RetryCase {
  const char* name;
  const char* count;
  const char* delay;
  size_t attempts;
  std::vector<uint16_t> sleeps;
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }
class RetryTest : public FailoverTest, public ::testing::WithParamInterface<RetryCase> {};

// A refused server (08001) is tried ConnectionRetryCount + 1 times, with
// the wait between passes; the last attempt's diagnostic is what remains. Without a
// login time-out nothing cuts the waits.
TEST_P(RetryTest, PassesAndWaits) {
  const RetryCase& c = GetParam();
  const std::string port = refusedPort();
  ASSERT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
  EXPECT_EQ(connect("IP=127.0.0.1;PORT=" + port + ";CRC=" + c.count + ";CRD=" + c.delay), SQL_ERROR);
  EXPECT_EQ(recording->ports.size(), c.attempts) << ports();
  EXPECT_EQ(sleeps, c.sleeps);
  ASSERT_EQ(records().getCount(), 1u) << numbers();
  // Nothing listened there: unable to connect, not a lost link.
  EXPECT_EQ(recordState(0), "08001");
}

INSTANTIATE_TEST_SUITE_P(Table, RetryTest,
                         ::testing::Values(RetryCase{"NoRetry", "0", "3", 1, {}},
                                           RetryCase{"TwoRetriesNoDelay", "2", "0", 3, {}},
                                           RetryCase{"OneRetryOneSecond", "1", "1", 2, {1000}},
                                           RetryCase{"LongDelayCapped", "2", "70", 3, {65535, 65535}}),
                         [](const ::testing::TestParamInfo<RetryCase>& i) { return std::string(i.param.name); });

// Passes go over the whole list: primary and alternate, twice.
TEST_F(FailoverTest, EveryPassTriesEveryServer) {
  const std::string a = refusedPort(), b = refusedPort();
  EXPECT_EQ(connect("IP=127.0.0.1;PORT=" + a + ";CRC=1;CRD=0;ASRV={(IP=127.0.0.1:PORT=" + b + ":DB=S1)}"), SQL_ERROR);
  EXPECT_EQ(ports(), a + "," + b + "," + a + "," + b) << numbers();
  EXPECT_EQ(records().getCount(), 1u) << numbers();
}

// A refused password is the server's answer, not an unreachable server.
TEST_F(FailoverTest, BadPasswordIsNotRetried) {
  Server refusing = kLuw;
  refusing.securityCheck = 0x0F;
  Peer peer(logonpeer::logon(refusing));
  ASSERT_TRUE(peer.ok());
  const std::string other = refusedPort();
  EXPECT_EQ(connect("IP=127.0.0.1;PORT=" + logonpeer::port(peer) + ";CRC=2;CRD=0;ASRV={(IP=127.0.0.1:PORT=" + other +
                    ":DB=S1)}"),
            SQL_ERROR);
  EXPECT_EQ(ports(), logonpeer::port(peer));
  ASSERT_GE(records().getCount(), 1u);
  EXPECT_EQ(recordState(0), "28000") << numbers();
  EXPECT_EQ(peer.connections(), 1);
  EXPECT_TRUE(peer.finish()) << peer.error();
}

// A server that takes the connection and never answers times out (HYT00):
// the login time-out bounds the whole connect, so no retry starts after it.
TEST_F(FailoverTest, SilentServerTimesOutAndEndsTheRetries) {
  zutest::Listener silent;
  ASSERT_TRUE(silent.ok());
  ASSERT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(connect("IP=127.0.0.1;PORT=" + std::to_string(silent.port()) + ";CRC=1;CRD=0"), SQL_ERROR);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(recording->ports.size(), 1u);
  ASSERT_EQ(records().getCount(), 1u) << numbers();
  EXPECT_EQ(recordState(0), "HYT00");
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 3.0);
}


// A primary that takes the connection and never answers, or never takes
// it, has its share of the login time-out (half of it here): the live
// alternate is reached within the time-out.
TEST_F(FailoverTest, SilentPrimaryLeavesTimeForALiveAlternate) {
  for (bool accepts : {true, false}) {
    SCOPED_TRACE(accepts ? "accepts and never answers" : "never accepts");
    zutest::Listener answerless;
    zutest::FullBacklogListener backlog;
    ASSERT_TRUE(accepts ? answerless.ok() : backlog.ok());
    const std::string silent = std::to_string(accepts ? answerless.port() : backlog.port());
    Peer live(logonpeer::logon(kLuw));
    ASSERT_TRUE(live.ok());
    recording->ports.clear();
    ASSERT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(4), 0), SQL_SUCCESS);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connect("IP=127.0.0.1;PORT=" + silent + ";ASRV={(IP=127.0.0.1:PORT=" + logonpeer::port(live) + ":DB=S1)}"),
              SQL_SUCCESS_WITH_INFO)
        << numbers();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(ports(), silent + "," + logonpeer::port(live));
    EXPECT_GE(seconds, 1.9);
    EXPECT_LT(seconds, 3.5);
    EXPECT_EQ(live.connections(), 1);
    if (conn->connectFlags & BASE_CONNECTED) conn->SQLDisconnect();
    EXPECT_TRUE(live.finish()) << live.error();
  }
}

// Every server silent: each is tried in its share and the connect ends
// with HYT00 within the login time-out, retries included.
TEST_F(FailoverTest, EveryServerSilentEndsWithinTheLoginTimeout) {
  zutest::Listener first;
  zutest::FullBacklogListener second;
  zutest::Listener third;
  ASSERT_TRUE(first.ok() && second.ok() && third.ok());
  ASSERT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(connect("IP=127.0.0.1;PORT=" + std::to_string(first.port()) + ";CRC=2;CRD=0;ASRV={(IP=127.0.0.1:PORT=" +
                    std::to_string(second.port()) + ":DB=S1, IP=127.0.0.1:PORT=" + std::to_string(third.port()) +
                    ":DB=S1)}"),
            SQL_ERROR);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(ports(), std::to_string(first.port()) + "," + std::to_string(second.port()) + "," +
                         std::to_string(third.port()));
  ASSERT_EQ(records().getCount(), 1u) << numbers();
  EXPECT_EQ(recordState(0), "HYT00");
  EXPECT_GE(seconds, 2.9);
  EXPECT_LT(seconds, 4.0);
}

// Balanced connects of one process start at different servers, and each
// finds its server on the first attempt.
TEST_F(FailoverTest, LoadBalancingRotatesTheStartServer) {
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 3; i++) {
    peers.emplace_back(new Peer(logonpeer::logon(kLuw)));
    ASSERT_TRUE(peers.back()->ok());
  }
  const std::string keys = "IP=127.0.0.1;PORT=" + logonpeer::port(*peers[0]) +
                           ";LB=1;ASRV={(IP=127.0.0.1:PORT=" + logonpeer::port(*peers[1]) +
                           ":DB=S1, IP=127.0.0.1:PORT=" + logonpeer::port(*peers[2]) + ":DB=S1)}";
  baseFailoverLastServer = 6;
  std::vector<std::string> first;
  for (int i = 0; i < 3; i++) {
    recording->ports.clear();
    ASSERT_EQ(connect(keys), SQL_SUCCESS) << numbers();
    ASSERT_EQ(recording->ports.size(), 1u) << ports();
    first.push_back(recording->ports[0]);
    conn->SQLDisconnect();
  }
  baseFailoverLastServer = -1;
  EXPECT_NE(first[0], first[1]);
  EXPECT_NE(first[1], first[2]);
  EXPECT_NE(first[0], first[2]);
  for (auto& p : peers) EXPECT_TRUE(p->finish()) << p->error();
}

// Without load balancing the primary is always tried first.
TEST_F(FailoverTest, WithoutBalancingThePrimaryComesFirst) {
  Peer peer(logonpeer::logon(kLuw));
  ASSERT_TRUE(peer.ok());
  const std::string other = refusedPort();
  EXPECT_EQ(
      connect("IP=127.0.0.1;PORT=" + logonpeer::port(peer) + ";LB=0;ASRV={(IP=127.0.0.1:PORT=" + other + ":DB=S1)}"),
      SQL_SUCCESS)
      << numbers();
  EXPECT_EQ(ports(), logonpeer::port(peer));
  conn->SQLDisconnect();
  EXPECT_TRUE(peer.finish()) << peer.error();
}

}  // namespace
