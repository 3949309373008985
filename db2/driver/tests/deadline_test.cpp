// Every wait of the driver ends by its time-out against servers that stop
// answering, with the time-out's SQLSTATE; a connection whose reply was
// not read to its end is never read out of step: the rest is drained, or
// the connection is lost and its next call fails with 08S01 at once,
// without a byte sent.
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "db2peertest.h"
#include "db2server.h"
#include "faultpeer.h"

namespace {

using Clock = std::chrono::steady_clock;
using drdapeer::Bytes;
using drdapeer::Peer;

const uint16_t kINTRDBRQS = 0x2003;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string stateOf(ZuErrorList& list, ZUSIZE_T i = 0) {
  if (list.getCount() <= i) return "";
  unsigned short s[6] = {};
  list.errorAt(i)->effectiveState(s);
  return narrow(s);
}

std::string allStates(ZuErrorList& list) {
  std::string out;
  for (ZUSIZE_T i = 0; i < list.getCount(); i++)
    out += (i ? " " : "") + std::to_string(list.errorAt(i)->number) + "/" + stateOf(list, i) + ":" +
           narrow(list.errorAt(i)->getErrorTextW());
  return out;
}

// ACCRDBRM with an interrupt token and the cancel target 127.0.0.1:port.
Bytes accrdbWithCancel(const logonpeer::Server& s, unsigned cancelPort) {
  using drdapeer::object;
  using drdapeer::u16;
  const Bytes target = u16(cancelPort) + Bytes(4, '\0') + drdapeer::ebcdic("127.0.0.1");
  return object(0x2201, object(0x1149, u16(0)) + object(0x112E, drdapeer::ebcdic(s.profile.prdid)) +
                            object(0x002F, drdapeer::ebcdic(s.profile.typdefnam)) +
                            object(0x0035, object(0x119C, u16(s.sbcs))) + object(0x2103, "\x11\x22\x33") +
                            object(0x1912, target));
}

Bytes excsatrdChain() {
  logonpeer::Server s;
  s.profile = drdapeer::kDb2LUW;
  return logonpeer::reply({logonpeer::excsatrd(s)});
}

// The server of the statement tests behind a fault proxy; its executions
// report 1, 2, 3 ... rows, so that a reply read by the wrong call shows.
class DeadlineTest : public DB2PeerTest {
 protected:
  void TearDown() override {
    if (runner.joinable()) {
      peer->release();
      runner.join();
    }
    if (st) {
      if (!st->standardEntrance(SQL_API_SQLFREEHANDLE)) st->resetToAllocated(1, 0);
      st->standardExit(SQL_SUCCESS);
      delete st;
      st = nullptr;
    }
    if (conn && (conn->connectFlags & BASE_CONNECTED)) conn->SQLDisconnect();
    // The proxy goes first: the peer then sees its client close.
    delete proxy;
    proxy = nullptr;
    DB2PeerTest::TearDown();
    delete canceller;
    canceller = nullptr;
  }

  // Logs on through the proxy to a server that answers `chains` chains;
  // cancelPort non-zero: the server announces that cancel target.
  void start(int chains, unsigned cancelPort = 0, int held = -1) {
    logonpeer::Server luw;
    luw.profile = drdapeer::kDb2LUW;
    std::vector<Peer::Step> script;
    if (cancelPort) {
      script.push_back(Peer::step({logonpeer::kEXCSAT, logonpeer::kACCSEC, logonpeer::kSECCHK},
                                  logonpeer::reply({logonpeer::excsatrd(luw), drdapeer::accsecrd(3),
                                                    drdapeer::secchkrm(0)})));
      script.push_back(Peer::step({logonpeer::kACCRDB}, logonpeer::reply({accrdbWithCancel(luw, cancelPort)})));
      script.push_back(logonpeer::packageCheck(luw));
    } else {
      script = logonpeer::logon(luw);
    }
    for (int i = 0; i < chains; i++) {
      script.push_back(
          Peer::respondTo({}, [this](const std::vector<drdapeer::ParsedDss>& r) { return server.answer(r); }));
      script.back().holdReply = i == held;
    }
    for (int i = 1; i <= chains; i++) server.rows.push_back(i);
    peer = new Peer(script);
    ASSERT_TRUE(peer->ok());
    proxy = new zutest::FaultProxy(peer->address());
    ASSERT_TRUE(proxy->ok());
    ASSERT_EQ(driverConnect("DRIVER={DB2};IP=127.0.0.1;PORT=" + std::to_string(proxy->port()) +
                            ";DB=S1;UID=u;PWD=p;" + keys),
              SQL_SUCCESS)
        << allStates(conn->errorList);
    BaseStatement* b = nullptr;
    ASSERT_EQ(conn->standardEntrance(BASE_FN_ALLOC_STMT), 0);
    ASSERT_EQ(conn->allocStatement(&b), 0);
    ASSERT_EQ(b->initialize(), 0) << errorNumbers();
    conn->standardExit(SQL_SUCCESS);
    st = static_cast<DB2Statement*>(b);
  }
  SQLRETURN execDirect(const char* text) {
    std::u16string t = u16(text);
    return st->SQLExecDirectW(reinterpret_cast<const SQLWCHAR*>(t.c_str()), SQL_NTS);
  }
  SQLLEN rows() {
    SQLLEN n = -1;
    EXPECT_EQ(st->SQLRowCount(&n), SQL_SUCCESS) << allStates(st->errorList);
    return n;
  }
  void queryTimeout(SQLULEN seconds) {
    ASSERT_EQ(st->SQLSetStmtAttrW(SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0), SQL_SUCCESS)
        << allStates(st->errorList);
  }
  // The connection is lost: the next call fails with 08S01 at once and
  // sends nothing.
  void expectLostAtOnce(const char* text = "INSERT INTO T VALUES (9)") {
    const size_t before = proxy->requestBytes();
    const Clock::time_point t = Clock::now();
    EXPECT_EQ(execDirect(text), SQL_ERROR);
    EXPECT_LT(since(t), 0.05);
    EXPECT_EQ(stateOf(st->errorList), "08S01") << allStates(st->errorList);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(proxy->requestBytes(), before);
    SQLUINTEGER dead = SQL_CD_FALSE;
    EXPECT_EQ(conn->SQLGetConnectAttrW(SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_TRUE));
  }

  zutest::FaultProxy* proxy = nullptr;
  Peer* canceller = nullptr;
  Server server;
  std::string keys;
  std::thread runner;
};

// ---- The connect ------------------------------------------------------------

struct ConnectCase {
  const char* name;
  enum Target { FullBacklog, SilentTls, SilentLogon } target;
};
void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class ConnectDeadlineTest : public DeadlineTest, public ::testing::WithParamInterface<ConnectCase> {};

// The login time-out bounds the whole connect: the TCP connect, the TLS
// handshake and the logon exchange.
TEST_P(ConnectDeadlineTest, EndsByTheLoginTimeout) {
  const ConnectCase& c = GetParam();
  zutest::FullBacklogListener backlog;
  zutest::FaultProxy silent("");
  std::string target;
  if (c.target == ConnectCase::FullBacklog) {
    if (!backlog.ok()) GTEST_SKIP() << "the accept queue does not fill here";
    target = std::to_string(backlog.port());
  } else {
    ASSERT_TRUE(silent.ok());
    target = std::to_string(silent.port());
  }
  const std::string tls = c.target == ConnectCase::SilentTls ? "EncryptionMethod=1;ValidateServerCertificate=0;" : "";
  ASSERT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  const Clock::time_point t = Clock::now();
  EXPECT_EQ(driverConnect("DRIVER={DB2};IP=127.0.0.1;PORT=" + target + ";DB=S1;UID=u;PWD=p;" + tls), SQL_ERROR);
  EXPECT_LT(since(t), 3.0);
  EXPECT_EQ(stateOf(conn->errorList), "HYT00") << allStates(conn->errorList);
  EXPECT_FALSE(conn->connectFlags & BASE_CONNECTED);
}

INSTANTIATE_TEST_SUITE_P(Targets, ConnectDeadlineTest,
                         ::testing::Values(ConnectCase{"FullBacklog", ConnectCase::FullBacklog},
                                           ConnectCase{"SilentTlsHandshake", ConnectCase::SilentTls},
                                           ConnectCase{"SilentAfterAccept", ConnectCase::SilentLogon}),
                         [](const ::testing::TestParamInfo<ConnectCase>& i) { return std::string(i.param.name); });

// Alternate servers and retries all fit in the one login time-out.
TEST_F(DeadlineTest, FailoverOverFullBacklogsEndsByTheLoginTimeout) {
  zutest::FullBacklogListener first, second;
  if (!first.ok() || !second.ok()) GTEST_SKIP() << "the accept queue does not fill here";
  ASSERT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  const Clock::time_point t = Clock::now();
  EXPECT_EQ(driverConnect("DRIVER={DB2};IP=127.0.0.1;PORT=" + std::to_string(first.port()) +
                          ";DB=S1;UID=u;PWD=p;CRC=3;CRD=1;ASRV={(IP=127.0.0.1:PORT=" + std::to_string(second.port()) +
                          ")}"),
            SQL_ERROR);
  EXPECT_LT(since(t), 3.0);
  EXPECT_EQ(stateOf(conn->errorList), "HYT00") << allStates(conn->errorList);
}

// A live server within its login time-out connects as ever.
TEST_F(DeadlineTest, LiveServerConnectsWithinALoginTimeout) {
  ASSERT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  start(1);
  ASSERT_EQ(execDirect("INSERT INTO T VALUES (1)"), SQL_SUCCESS) << allStates(st->errorList);
  EXPECT_EQ(rows(), 1);
}

// ---- Statements and requests ---------------------------------------------

// A stopped server: the execution ends by its query time-out; the
// interrupt finds the server as silent, so the connection is lost.
TEST_F(DeadlineTest, ExecutionOnAStoppedServerEndsByTheQueryTimeout) {
  start(1);
  queryTimeout(1);
  proxy->silent();
  const Clock::time_point t = Clock::now();
  EXPECT_EQ(execDirect("INSERT INTO T VALUES (1)"), SQL_ERROR);
  EXPECT_LT(since(t), 3.0);
  EXPECT_EQ(stateOf(st->errorList), "HYT00") << allStates(st->errorList);
  expectLostAtOnce();
}

// A send the server no longer reads ends by the connection time-out of a
// statement without a query time-out.
TEST_F(DeadlineTest, LargeInsertToAServerThatStoppedReadingEndsByTheConnectionTimeout) {
  start(1);
  // Three seconds: building the 32 MiB request on a loaded machine must not
  // use up the time-out before the first byte is sent.
  ASSERT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  ASSERT_EQ(execDirect("INSERT INTO T VALUES (1)"), SQL_SUCCESS) << allStates(st->errorList);
  std::u16string t16 = u16("INSERT INTO T VALUES (?)");
  ASSERT_EQ(st->SQLPrepareW(reinterpret_cast<const SQLWCHAR*>(t16.c_str()), SQL_NTS), SQL_SUCCESS);
  std::string value(32u << 20, 'b');
  SQLLEN length = static_cast<SQLLEN>(value.size());
  ASSERT_EQ(st->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, value.size(), 0, &value[0],
                                 length, &length),
            SQL_SUCCESS);
  proxy->stopReading();
  const Clock::time_point t = Clock::now();
  EXPECT_EQ(st->SQLExecute(), SQL_ERROR);
  EXPECT_LT(since(t), 7.0);
  EXPECT_EQ(stateOf(st->errorList), "HYT01") << allStates(st->errorList);
  expectLostAtOnce();
}

// SQLCancel whose cancel target accepts and never answers returns by the
// login time-out; the statement it meant goes on waiting for its reply.
TEST_F(DeadlineTest, CancelToASilentTargetReturnsByItsDeadline) {
  zutest::FaultProxy silent("");
  ASSERT_TRUE(silent.ok());
  ASSERT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  start(1, static_cast<unsigned>(silent.port()), 0);
  SQLRETURN executed = SQL_ERROR;
  runner = std::thread([&] { executed = execDirect("INSERT INTO T VALUES (1)"); });
  for (int i = 0; i < 500 && peer->received().size() < 4; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(peer->received().size(), 4u);
  const Clock::time_point t = Clock::now();
  EXPECT_EQ(st->SQLCancel(), SQL_SUCCESS);
  EXPECT_LT(since(t), 3.0);
  EXPECT_TRUE(silent.waitForConnections(1, 100));
  EXPECT_EQ(st->cancelSucceeded, 0);
  peer->release();
  runner.join();
  EXPECT_EQ(executed, SQL_SUCCESS) << allStates(st->errorList);
}

// SQLCancel from a second thread while the query time-out of the running
// call sends its own interrupt: the two second connections run side by
// side to a target that never answers, each ends by its own deadline, and
// the call ends by its time-out with the connection lost.
TEST_F(DeadlineTest, CancelBesideTheQueryTimeoutsInterrupt) {
  zutest::FaultProxy silent("");
  ASSERT_TRUE(silent.ok());
  ASSERT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
  start(1, static_cast<unsigned>(silent.port()), 0);
  queryTimeout(1);
  SQLRETURN executed = SQL_SUCCESS;
  double took = 0;
  runner = std::thread([&] {
    const Clock::time_point t = Clock::now();
    executed = execDirect("INSERT INTO T VALUES (1)");
    took = since(t);
  });
  for (int i = 0; i < 500 && peer->received().size() < 4; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(peer->received().size(), 4u);
  const Clock::time_point t = Clock::now();
  EXPECT_EQ(st->SQLCancel(), SQL_SUCCESS);
  EXPECT_LT(since(t), 2 * 2 + 1.0);
  runner.join();
  EXPECT_EQ(executed, SQL_ERROR);
  EXPECT_LT(took, 1 * 2 + 1.0);
  EXPECT_EQ(stateOf(st->errorList), "HYT00") << allStates(st->errorList);
  EXPECT_TRUE(silent.waitForConnections(2, 100));
  peer->release();
  expectLostAtOnce();
}

// ---- Out of step -----------------------------------------------------------

struct StepCase {
  const char* name;
  enum Fault { LateReply, CutMidDss, ClosedMidDss } fault;
  bool interruptTaken;  // the cancel target takes the interrupt
  const char* state;    // of the call that meets the fault
  bool drained;         // the connection goes on
};
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class OutOfStepTest : public DeadlineTest, public ::testing::WithParamInterface<StepCase> {};

// After a reply the call did not read to its end, the next two calls get
// their own results or 08S01, never the earlier reply.
TEST_P(OutOfStepTest, LaterCallsNeverReadTheEarlierReply) {
  const StepCase& c = GetParam();
  logonpeer::Server s;
  s.profile = drdapeer::kDb2LUW;
  const Bytes refused = logonpeer::reply(
      {logonpeer::excsatrd(s), drdapeer::object(0x2210, drdapeer::object(0x1149, drdapeer::u16(8)))});
  canceller = new Peer({Peer::step({logonpeer::kEXCSAT, kINTRDBRQS}, c.interruptTaken ? excsatrdChain() : refused)});
  ASSERT_TRUE(canceller->ok());
  start(3, static_cast<unsigned>(std::stoi(logonpeer::port(*canceller))));
  queryTimeout(1);
  switch (c.fault) {
    case StepCase::LateReply:
      // Half a second after the time-out when drained, a whole one else.
      proxy->delayReplies(c.drained ? 1500 : 2000);
      break;
    case StepCase::CutMidDss:
      proxy->cutRepliesAfter(10);
      break;
    case StepCase::ClosedMidDss:
      proxy->closeRepliesAfter(10, true);
      break;
  }
  const Clock::time_point t = Clock::now();
  EXPECT_EQ(execDirect("INSERT INTO T VALUES (1)"), SQL_ERROR);
  EXPECT_LT(since(t), 3.0);
  EXPECT_EQ(stateOf(st->errorList), c.state) << allStates(st->errorList);
  if (!c.drained) {
    expectLostAtOnce("INSERT INTO T VALUES (2)");
    expectLostAtOnce("INSERT INTO T VALUES (3)");
    return;
  }
  proxy->pass();
  ASSERT_EQ(execDirect("INSERT INTO T VALUES (2)"), SQL_SUCCESS) << allStates(st->errorList);
  EXPECT_EQ(rows(), 2);
  ASSERT_EQ(execDirect("INSERT INTO T VALUES (3)"), SQL_SUCCESS) << allStates(st->errorList);
  EXPECT_EQ(rows(), 3);
  EXPECT_EQ(canceller->requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OutOfStepTest,
    ::testing::Values(StepCase{"LateReplyDrainedAfterTheInterrupt", StepCase::LateReply, true, "HYT00", true},
                      StepCase{"LateReplyInterruptRefused", StepCase::LateReply, false, "HYT00", false},
                      StepCase{"ReplyCutMidDss", StepCase::CutMidDss, true, "HYT00", false},
                      StepCase{"ReplyClosedMidDss", StepCase::ClosedMidDss, true, "08S01", false}),
    [](const ::testing::TestParamInfo<StepCase>& i) { return std::string(i.param.name); });

// A row: no SQLCA, the data group, the columns' bytes; and the end of rows.
Bytes row(const Bytes& columns) { return Bytes("\xff\x00", 2) + columns; }
Bytes endOfRows() { return Bytes(1, '\0') + le32(100) + "02000SQLRI01F" + "\xff\xff" + "\xff"; }

// The block a fetch's time-out cut off is drained, not delivered: the
// cursor then fails instead of reporting the end of its rows, and the
// connection goes on.
TEST_F(DeadlineTest, FetchWhoseBlockTimedOutDoesNotEndTheRowsQuietly) {
  canceller = new Peer({Peer::step({logonpeer::kEXCSAT, kINTRDBRQS}, excsatrdChain())});
  ASSERT_TRUE(canceller->ok());
  start(4, static_cast<unsigned>(std::stoi(logonpeer::port(*canceller))));
  server.prepares = {sqldard(1)};
  server.opens = {drdapeer::object(0x241A, qrydsc(0x02, 4)) + drdapeer::object(0x241B, row(le32(1)) + row(le32(2)))};
  const std::vector<Bytes> blocks{row(le32(3)) + endOfRows()};
  server.blocks = &blocks;
  server.endAfterBlocks = true;
  server.rows = {7};
  queryTimeout(1);
  ASSERT_EQ(execDirect("SELECT C FROM T"), SQL_SUCCESS) << allStates(st->errorList);
  ASSERT_EQ(st->SQLFetch(), SQL_SUCCESS) << allStates(st->errorList);
  ASSERT_EQ(st->SQLFetch(), SQL_SUCCESS) << allStates(st->errorList);
  proxy->delayReplies(1500);
  const Clock::time_point t = Clock::now();
  EXPECT_EQ(st->SQLFetch(), SQL_ERROR);
  EXPECT_LT(since(t), 3.0);
  EXPECT_EQ(stateOf(st->errorList), "HYT00") << allStates(st->errorList);
  proxy->pass();
  EXPECT_EQ(st->SQLFetch(), SQL_ERROR);
  EXPECT_EQ(stateOf(st->errorList), "24000") << allStates(st->errorList);
  ASSERT_EQ(st->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS) << allStates(st->errorList);
  ASSERT_EQ(execDirect("INSERT INTO T VALUES (1)"), SQL_SUCCESS) << allStates(st->errorList);
  EXPECT_EQ(rows(), 7);
}

// A fetch's time-out whose drained block does not end the query leaves it
// open on the server: closing the cursor ends it there with CLSQRY before
// the statement runs again.
TEST_F(DeadlineTest, CursorClosedAfterADrainedTimeOutClosesTheServersQuery) {
  canceller = new Peer({Peer::step({logonpeer::kEXCSAT, kINTRDBRQS}, excsatrdChain())});
  ASSERT_TRUE(canceller->ok());
  start(6, static_cast<unsigned>(std::stoi(logonpeer::port(*canceller))));
  server.prepares = {sqldard(1), sqldard(1)};
  const Bytes first = drdapeer::object(0x241A, qrydsc(0x02, 4)) + drdapeer::object(0x241B, row(le32(1)));
  server.opens = {first, first};
  const std::vector<Bytes> blocks{row(le32(2))};
  server.blocks = &blocks;
  queryTimeout(1);
  const std::u16string text = u16("SELECT C FROM T");
  ASSERT_EQ(st->SQLPrepareW(reinterpret_cast<const SQLWCHAR*>(text.c_str()), SQL_NTS), SQL_SUCCESS)
      << allStates(st->errorList);
  ASSERT_EQ(st->SQLExecute(), SQL_SUCCESS) << allStates(st->errorList);
  ASSERT_EQ(st->SQLFetch(), SQL_SUCCESS) << allStates(st->errorList);
  proxy->delayReplies(1500);
  EXPECT_EQ(st->SQLFetch(), SQL_ERROR);
  EXPECT_EQ(stateOf(st->errorList), "HYT00") << allStates(st->errorList);
  proxy->pass();
  auto closes = [&] {
    int n = 0;
    for (const Bytes& b : server.received)
      n += b.size() >= 4 && (static_cast<uint8_t>(b[2]) << 8 | static_cast<uint8_t>(b[3])) == kCLSQRY;
    return n;
  };
  ASSERT_EQ(st->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS) << allStates(st->errorList);
  EXPECT_EQ(closes(), 1);
  ASSERT_EQ(st->SQLExecute(), SQL_SUCCESS) << allStates(st->errorList);
  ASSERT_EQ(st->SQLFetch(), SQL_SUCCESS) << allStates(st->errorList);
  EXPECT_EQ(closes(), 1);
}

// A time-out inside the result of a batch element: every query of the
// batch that the server may still hold is closed, not only the query
// request's (which a batch does not use); a close the server refuses
// gives the connection up rather than run over a query left open.
class TimedOutBatchTest : public DeadlineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TimedOutBatchTest, EveryElementsQueryIsClosed) {
  const bool refused = GetParam();
  {
    canceller = new Peer({Peer::step({logonpeer::kEXCSAT, kINTRDBRQS}, excsatrdChain())});
    ASSERT_TRUE(canceller->ok());
    start(8, static_cast<unsigned>(std::stoi(logonpeer::port(*canceller))));
    conn->batchSupport = 1;
    server.prepares = {sqldard(1), sqldard(1)};
    const Bytes descriptor = drdapeer::object(0x241A, qrydsc(0x02, 4));
    server.opens = {descriptor + drdapeer::object(0x241B, row(le32(1))),
                    descriptor + drdapeer::object(0x241B, row(le32(3)))};
    const std::vector<Bytes> blocks{row(le32(2))};
    server.blocks = &blocks;
    if (refused) server.closes = {sqlcard(-501, 0, "24501")};
    queryTimeout(1);
    ASSERT_EQ(execDirect("SELECT C FROM T;SELECT C FROM U"), SQL_SUCCESS) << allStates(st->errorList);
    ASSERT_EQ(st->batchMode, 1);
    ASSERT_EQ(st->SQLFetch(), SQL_SUCCESS) << allStates(st->errorList);
    proxy->delayReplies(1500);
    EXPECT_EQ(st->SQLFetch(), SQL_ERROR);
    EXPECT_EQ(stateOf(st->errorList), "HYT00") << allStates(st->errorList);
    proxy->pass();
    const size_t chainsBefore = server.chains.size();
    // The time-out's own closes are not the call's.
    EXPECT_EQ(st->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS) << allStates(st->errorList);
    std::vector<std::vector<uint16_t>> closes(server.chains.begin() + static_cast<long>(chainsBefore),
                                              server.chains.end());
    if (refused) {
      EXPECT_EQ(closes, (std::vector<std::vector<uint16_t>>{{kCLSQRY, kRDBCMM}}));
      expectLostAtOnce();
    } else {
      // Both elements' queries.
      EXPECT_EQ(closes, (std::vector<std::vector<uint16_t>>{{kCLSQRY, kRDBCMM}, {kCLSQRY, kRDBCMM}}));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Close, TimedOutBatchTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Refused" : "Done"; });

// Disconnecting a lost connection sends nothing and succeeds; the
// connection can then connect again.
TEST_F(DeadlineTest, LostConnectionDisconnectsLocally) {
  start(1);
  queryTimeout(1);
  proxy->silent();
  EXPECT_EQ(execDirect("INSERT INTO T VALUES (1)"), SQL_ERROR);
  ASSERT_EQ(stateOf(st->errorList), "HYT00") << allStates(st->errorList);
  const size_t before = proxy->requestBytes();
  if (!st->standardEntrance(SQL_API_SQLFREEHANDLE)) st->resetToAllocated(1, 0);
  st->standardExit(SQL_SUCCESS);
  delete st;
  st = nullptr;
  const Clock::time_point t = Clock::now();
  EXPECT_EQ(conn->SQLDisconnect(), SQL_SUCCESS) << allStates(conn->errorList);
  EXPECT_LT(since(t), 0.05);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(proxy->requestBytes(), before);
  EXPECT_FALSE(conn->connectFlags & BASE_CONNECTED);
}

// ---- createPackage -------------------------------------------------------

// The package command against a server that accepts and never answers ends
// by the data source's login time-out.
TEST_F(DeadlineTest, CreatePackageOnASilentServerEndsByTheLoginTimeout) {
  zutest::FaultProxy silent("");
  ASSERT_TRUE(silent.ok());
  std::ofstream(home() + "/.odbc.ini") << "[pkg]\nDriver=x\nIpAddress=127.0.0.1\nTcpPort=" << silent.port()
                                       << "\nLocation=TESTDB\nLoginTimeout=1\n";
  const std::string output = home() + "/pkg.out";
  std::vector<std::string> args = {"bind", "pkg", "-uid", "u", "-pwd", "p", "-output", output};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  const Clock::time_point t = Clock::now();
  const int rc = db2CreatePackage(static_cast<int>(args.size()), argv.data());
  const double took = since(t);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, -1);
  EXPECT_LT(took, 3.0);
  std::ifstream in(output);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Package creation failed!"), std::string::npos) << text;
  EXPECT_TRUE(silent.waitForConnections(1, 100));
}

}  // namespace
