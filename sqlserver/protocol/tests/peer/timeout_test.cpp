// Time-outs through the driver's entry points against servers that never
// accept, accept and never answer, stop answering after the logon, never
// answer a cancel, or go away: each call ends within its bound (time-out x 2
// + 1 s) with HYT00, or 08S01 for a lost link, and a connection whose reply
// can no longer be read in step fails at once without touching the network.
#include <unistd.h>

#include <chrono>
#include <thread>

#include "faultpeer.h"
#include "tdsconnect.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "tdsattr.h"
#include "tdslogin.h"
#include "tdsnettest.h"
#include "tdstransact.h"

using namespace tdsw;
using tdspeer::Kind;

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

class TimeoutTest : public TdsTest {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    useDriverCatalogue();
  }
  void TearDown() override {
    if (stmt) tdsw::SQLFreeStmt(stmt, SQL_DROP);
    if (conn->socket) CloseServerConnection(conn);
    proxy.reset();
    peer.reset();
    TdsTest::TearDown();
  }
  void startPeer(std::vector<tdspeer::Step> script = {}) {
    peer = std::make_unique<tdspeer::Peer>(std::move(script));
    ASSERT_TRUE(peer->ok());
  }
  std::string peerAddress() const { return "127.0.0.1," + std::to_string(peer->port()); }
  SQLRETURN connect(const std::string& address, SQLULEN loginTimeout) {
    EXPECT_EQ(SQLSetConnectAttrWide(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(loginTimeout), 0),
              SQL_SUCCESS);
    std::string text = "Address=" + address + ";UID=bob;PWD=pw";
    std::u16string in(text.begin(), text.end());
    SQLWCHAR out[1024] = {};
    SQLSMALLINT length = 0;
    return SQLDriverConnectWide(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, out, 1024, &length,
                                SQL_DRIVER_NOPROMPT);
  }
  void allocate(SQLULEN queryTimeout) {
    ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(queryTimeout), 0),
              SQL_SUCCESS);
  }
  SQLRETURN exec(const std::string& text) {
    std::u16string w(text.begin(), text.end());
    return SQLExecDirectWide(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS);
  }
  // The SQLSTATEs of a handle's records, in order.
  static std::string states(SQLSMALLINT type, SQLHANDLE handle) {
    std::string out;
    for (SQLSMALLINT i = 1;; ++i) {
      SQLWCHAR s[6] = {}, t[512] = {};
      SQLINTEGER native = 0;
      SQLSMALLINT n = 0;
      if (tdsw::SQLGetDiagRecWide(type, handle, i, s, &native, t, 512, &n) != SQL_SUCCESS) break;
      out += (out.empty() ? "" : " ") + narrow(reinterpret_cast<const uint16_t*>(s));
    }
    return out;
  }
  bool has(const std::string& all, const char* state) { return all.find(state) != std::string::npos; }
  // kQuery executed and one row read.
  void openAndReadOne(SQLULEN queryTimeout);

  std::unique_ptr<tdspeer::Peer> peer;
  std::unique_ptr<zutest::FaultProxy> proxy;
  SQLHSTMT stmt = nullptr;
};

// Servers that hold the connect: each ends by the login time-out with HYT00.
TEST_F(TimeoutTest, EveryStepOfTheConnectEndsByTheLoginTimeOut) {
  enum Server { FullBacklog, SilentAfterAccept, SilentSetup };
  const struct {
    const char* what;
    Server server;
  } cases[] = {
      {"the TCP connect (full accept queue)", FullBacklog},
      {"the logon (accepted, never answered)", SilentAfterAccept},
      {"the set-up batch (silent after the logon)", SilentSetup},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<zutest::FullBacklogListener> full;
    std::string address;
    if (c.server == FullBacklog) {
      full = std::make_unique<zutest::FullBacklogListener>();
      ASSERT_TRUE(full->ok());
      address = full->address();
    } else if (c.server == SilentAfterAccept) {
      proxy = std::make_unique<zutest::FaultProxy>();
      ASSERT_TRUE(proxy->ok());
      address = proxy->address();
    } else {
      tdspeer::Step setup = tdspeer::step(Kind::Language, "", "");
      setup.silent = true;
      startPeer({setup});
      address = peerAddress();
    }
    const auto began = Clock::now();
    EXPECT_EQ(connect(address, 2), SQL_ERROR);
    const long ms = msSince(began);
    EXPECT_GE(ms, 1900);
    EXPECT_LT(ms, 2 * 2000 + 1000);
    EXPECT_TRUE(has(states(SQL_HANDLE_DBC, dbc), "HYT00")) << states(SQL_HANDLE_DBC, dbc) << " " << messages(conn);
    EXPECT_EQ(conn->socket, nullptr);
    if (c.server == SilentSetup) {
      EXPECT_EQ(peer->requests(Kind::Language).size(), 1u);
    }
    proxy.reset();
    peer.reset();
  }
}

TEST_F(TimeoutTest, ALoginTimeOutOfOneSecondIsNoZeroTimePoll) {
  startPeer();
  EXPECT_TRUE(SQL_SUCCEEDED(connect(peerAddress(), 1))) << states(SQL_HANDLE_DBC, dbc);
  EXPECT_TRUE(conn->netFlags & kNetLoggedIn);
  EXPECT_EQ(conn->socket->deadlineMs, 0);  // the connect's bound ends with it
  EXPECT_EQ(tdsw::SQLDisconnect(dbc), SQL_SUCCESS);
}

TEST_F(TimeoutTest, AQueryTimeOutOfOneSecondLetsNormalStatementsThrough) {
  startPeer();
  ASSERT_TRUE(SQL_SUCCEEDED(connect(peerAddress(), 2)));
  allocate(1);
  int passed = 0;
  for (int i = 0; i < 20; ++i) {
    if (SQL_SUCCEEDED(exec("update t set a = 1"))) ++passed;
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  }
  EXPECT_EQ(passed, 20) << states(SQL_HANDLE_STMT, stmt);
  EXPECT_TRUE(peer->attentions().empty());
}

// The cancel after a query time-out is waited for as long again; without
// an answer the connection is lost: later calls fail at once with 08S01
// and send nothing, and the disconnect succeeds here.
TEST_F(TimeoutTest, AnUnansweredCancelLosesTheConnection) {
  tdspeer::Step slow = tdspeer::step(Kind::Language, "waitfor delay '00:10'", "");
  slow.silent = true;
  tdspeer::Step attention = tdspeer::step(Kind::Attention, "", "");
  attention.silent = true;
  startPeer({slow, attention});
  proxy = std::make_unique<zutest::FaultProxy>(peerAddress());
  ASSERT_TRUE(proxy->ok());
  ASSERT_TRUE(SQL_SUCCEEDED(connect(proxy->address(), 2))) << states(SQL_HANDLE_DBC, dbc);
  allocate(1);
  const size_t before = proxy->requestBytes();
  auto began = Clock::now();
  EXPECT_EQ(exec("waitfor delay '00:10'"), SQL_ERROR);
  long ms = msSince(began);
  EXPECT_GE(ms, 1900);
  EXPECT_LT(ms, 2 * 1000 + 1000);
  EXPECT_EQ(states(SQL_HANDLE_STMT, stmt).substr(0, 5), "HYT00") << states(SQL_HANDLE_STMT, stmt);
  // The batch and the attention went out (the proxy passes the attention's
  // urgent byte on out of band: the peer never sees it whole).
  const size_t sent = proxy->requestBytes();
  EXPECT_GE(sent, before + 8 + 7);
  for (const char* again : {"select 1", "select 2"}) {
    SCOPED_TRACE(again);
    began = Clock::now();
    EXPECT_EQ(exec(again), SQL_ERROR);
    EXPECT_LT(msSince(began), 200);
    EXPECT_TRUE(has(states(SQL_HANDLE_STMT, stmt), "08S01")) << states(SQL_HANDLE_STMT, stmt);
  }
  EXPECT_FALSE(proxy->waitForRequestBytes(sent + 1, 200));
  // A transaction the lost server held is gone with it: nothing to refuse.
  conn->connFlags |= kConnManualTransaction;
  began = Clock::now();
  EXPECT_EQ(tdsw::SQLDisconnect(dbc), SQL_SUCCESS) << states(SQL_HANDLE_DBC, dbc);
  stmt = nullptr;  // the disconnect freed it
  EXPECT_LT(msSince(began), 200);
  EXPECT_EQ(proxy->requestBytes(), sent);
}

// The cancel after a query time-out is waited for as long again: answered
// within that (at once, or late) the connection stays; answered after it,
// the connection is lost.
TEST_F(TimeoutTest, TheCancelIsWaitedForAsLongAgainAsTheTimeOut) {
  const struct {
    int answerMs;
    bool kept;
  } cases[] = {{0, true}, {600, true}, {2500, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answerMs);
    tdspeer::Step slow = tdspeer::step(Kind::Language, "waitfor delay '00:10'", "");
    slow.silent = true;
    tdspeer::Step attention = tdspeer::step(Kind::Attention, "", tdspeer::done(tdspeer::kDoneAttention));
    attention.replyDelayMs = c.answerMs;
    startPeer({slow, attention});
    ASSERT_TRUE(SQL_SUCCEEDED(connect(peerAddress(), 2)));
    allocate(1);
    auto began = Clock::now();
    EXPECT_EQ(exec("waitfor delay '00:10'"), SQL_ERROR);
    const long ms = msSince(began);
    EXPECT_GE(ms, 900 + (c.kept ? c.answerMs : 1000));
    EXPECT_LT(ms, 2 * 1000 + 1000);
    EXPECT_EQ(states(SQL_HANDLE_STMT, stmt), "HYT00");
    EXPECT_EQ(peer->attentions().size(), 1u);
    EXPECT_EQ(conn->attributes[kSlotConnectionDead], c.kept ? 0u : 1u);
    began = Clock::now();
    if (c.kept) {
      EXPECT_TRUE(SQL_SUCCEEDED(exec("update t set a = 1"))) << states(SQL_HANDLE_STMT, stmt);
    } else {
      EXPECT_EQ(exec("update t set a = 1"), SQL_ERROR);
      EXPECT_TRUE(has(states(SQL_HANDLE_STMT, stmt), "08S01"));
      EXPECT_LT(msSince(began), 200);
    }
    EXPECT_EQ(tdsw::SQLDisconnect(dbc), SQL_SUCCESS);
    stmt = nullptr;
    peer.reset();
  }
}

// A peer that is killed is a lost link, not a time-out.
TEST_F(TimeoutTest, AKilledPeerIsALostLink) {
  startPeer();
  proxy = std::make_unique<zutest::FaultProxy>(peerAddress());
  ASSERT_TRUE(proxy->ok());
  ASSERT_TRUE(SQL_SUCCEEDED(connect(proxy->address(), 2)));
  allocate(1);
  proxy->closeRepliesAfter(0, true);
  const auto began = Clock::now();
  EXPECT_EQ(exec("update t set a = 1"), SQL_ERROR);
  EXPECT_LT(msSince(began), 2 * 1000 + 1000);
  const std::string all = states(SQL_HANDLE_STMT, stmt);
  EXPECT_TRUE(has(all, "08S01")) << all;
  EXPECT_FALSE(has(all, "HYT00")) << all;
  EXPECT_EQ(conn->attributes[kSlotConnectionDead], 1u);
  EXPECT_EQ(tdsw::SQLDisconnect(dbc), SQL_SUCCESS);
  stmt = nullptr;
}

// A request of the connection's own (an attribute that sends SQL) ends by
// the connection time-out with HYT01.
TEST_F(TimeoutTest, TheConnectionTimeOutBoundsTheConnectionsOwnRequests) {
  tdspeer::Step held = tdspeer::step(Kind::Language, "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE", "");
  held.silent = true;
  startPeer({held});
  ASSERT_TRUE(SQL_SUCCEEDED(connect(peerAddress(), 2)));
  ASSERT_EQ(SQLSetConnectAttrWide(dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  const auto began = Clock::now();
  EXPECT_EQ(SQLSetConnectAttrWide(dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE), 0),
            SQL_ERROR);
  EXPECT_LT(msSince(began), 2 * 1000 + 1000);
  EXPECT_EQ(states(SQL_HANDLE_DBC, dbc), "HYT01");
  EXPECT_EQ(peer->attentions().size(), 1u);
}

// An asynchronous statement's query time-out: HYT00 too.
TEST_F(TimeoutTest, AnAsynchronousStatementTimesOutWithHYT00) {
  tdspeer::Step slow = tdspeer::step(Kind::Language, "waitfor delay '00:10'", "");
  slow.silent = true;
  startPeer({slow});
  ASSERT_TRUE(SQL_SUCCEEDED(connect(peerAddress(), 2)));
  allocate(1);
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
            SQL_SUCCESS);
  const auto began = Clock::now();
  SQLRETURN rc = exec("waitfor delay '00:10'");
  while (rc == SQL_STILL_EXECUTING && msSince(began) < 5000) {
    usleep(20000);
    rc = exec("waitfor delay '00:10'");
  }
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_LT(msSince(began), 2 * 1000 + 1000);
  EXPECT_EQ(states(SQL_HANDLE_STMT, stmt), "HYT00");
  EXPECT_EQ(peer->attentions().size(), 1u);
}

// The disconnect's own requests (the drops of kept procedures) end by the
// connection time-out: a silent server does not hold SQLDisconnect.
TEST_F(TimeoutTest, TheDisconnectEndsByTheConnectionTimeOut) {
  tdspeer::Step drop = tdspeer::step(Kind::Language, "drop proc odbc#alice1", "");
  drop.silent = true;
  tdspeer::Step attention = tdspeer::step(Kind::Attention, "", "");
  attention.silent = true;
  startPeer({drop, attention});
  ASSERT_TRUE(SQL_SUCCEEDED(connect(peerAddress(), 2)));
  ASSERT_EQ(SQLSetConnectAttrWide(dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  const std::u16string name = u"odbc#alice1";
  ASSERT_EQ(KeepProcedureForDrop(conn, reinterpret_cast<const uint16_t*>(name.c_str())), 0);
  const auto began = Clock::now();
  EXPECT_EQ(tdsw::SQLDisconnect(dbc), SQL_SUCCESS) << states(SQL_HANDLE_DBC, dbc);
  EXPECT_LT(msSince(began), 2 * 1000 + 1000);
  EXPECT_EQ(conn->socket, nullptr);
  EXPECT_EQ(peer->requests(Kind::Language).size(), 2u);  // the set-up batch and the drop
}

// A reply cut inside a row and then silent: the read of the row's missing
// column ends by the statement's query time-out (HYT00), or without one by
// the connection time-out (HYT01); the connection is lost, the statement
// can be freed, and the next statement fails at once with 08S01.
TEST_F(TimeoutTest, AReplyCutInsideARowEndsByTheTimeOutAndLosesTheConnection) {
  enum Call { GetData, Fetch, MoreResults };
  const struct {
    SQLULEN queryTimeout, connectionTimeout;
    const char* state;
    Call call;
  } cases[] = {{1, 0, "HYT00", GetData}, {0, 1, "HYT01", GetData}, {1, 0, "HYT00", Fetch},
               {0, 1, "HYT01", MoreResults}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " call " + std::to_string(c.call));
    auto column = [](const char* name) {
      return tdspeer::le16(0) + tdspeer::le16(1) + tdspeer::u8(0x38) + tdspeer::u8(1) + tdspeer::utf16le(name);
    };
    const tdspeer::Bytes tokens =
        tdspeer::u8(0x81) + tdspeer::le16(2) + column("a") + column("b") + tdspeer::u8(0xD1) + tdspeer::le32(1);
    tdspeer::Step cut = tdspeer::step(Kind::Language, "select a, b from t", "");
    // One packet that is not the last of its message, then nothing.
    cut.rawWire = tdspeer::u8(4) + tdspeer::u8(0) + tdspeer::be16(static_cast<unsigned>(8 + tokens.size())) +
                  tdspeer::be16(0) + tdspeer::u8(1) + tdspeer::u8(0) + tokens;
    tdspeer::Step attention = tdspeer::step(Kind::Attention, "", "");
    attention.silent = true;
    startPeer({cut, attention});
    ASSERT_TRUE(SQL_SUCCEEDED(connect(peerAddress(), 2)));
    ASSERT_EQ(SQLSetConnectAttrWide(dbc, SQL_ATTR_CONNECTION_TIMEOUT,
                                    reinterpret_cast<SQLPOINTER>(c.connectionTimeout), 0),
              SQL_SUCCESS);
    allocate(c.queryTimeout);
    ASSERT_EQ(exec("select a, b from t"), SQL_SUCCESS) << states(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS) << states(SQL_HANDLE_STMT, stmt);
    SQLINTEGER v = 0;
    SQLLEN ind = 0;
    EXPECT_EQ(tdsw::SQLGetData(stmt, 1, SQL_C_SLONG, &v, sizeof v, &ind), SQL_SUCCESS);
    EXPECT_EQ(v, 1);
    auto began = Clock::now();
    const SQLRETURN rc = c.call == GetData ? tdsw::SQLGetData(stmt, 2, SQL_C_SLONG, &v, sizeof v, &ind)
                         : c.call == Fetch ? tdsw::SQLFetch(stmt)
                                           : tdsw::SQLMoreResults(stmt);
    EXPECT_EQ(rc, SQL_ERROR);
    const long ms = msSince(began);
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 2 * 1000 + 1000);
    EXPECT_EQ(states(SQL_HANDLE_STMT, stmt).substr(0, 5), c.state) << states(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(conn->attributes[kSlotConnectionDead], 1u);
    EXPECT_EQ(conn->busyOwner, nullptr);
    EXPECT_EQ(tdsw::SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
    stmt = nullptr;
    allocate(0);
    began = Clock::now();
    EXPECT_EQ(exec("select 1"), SQL_ERROR);
    EXPECT_LT(msSince(began), 200);
    EXPECT_TRUE(has(states(SQL_HANDLE_STMT, stmt), "08S01")) << states(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(tdsw::SQLDisconnect(dbc), SQL_SUCCESS);
    stmt = nullptr;
    peer.reset();
  }
}

// A statement closed with rows left: the attention goes out, the server ends
// the cancelled reply at a packet boundary (inside a row token) and answers
// the attention with a DONE of its own. The close throws the rest away packet
// by packet, never by reading the cut token, within its deadline; a server
// that then falls silent loses the connection by the time-out.
const char kQuery[] = "select i, s from t";
const int kRows = 3000;

tdspeer::Step selectOne() {
  return tdspeer::step(Kind::Language, "select 1",
                       tdspeer::resultSet({{"a", tdspeer::Type::Int4}}, {{tdspeer::Cell("1")}}, tdspeer::kTds70));
}

// The rows of kQuery: each ROW token 1 + 4 + 1 + 20 bytes.
tdspeer::Bytes manyRows() {
  std::vector<tdspeer::Column> cols = {{"i", tdspeer::Type::Int4}, {"s", tdspeer::Type::VarChar, 40}};
  std::vector<tdspeer::Row> rows;
  for (int i = 1; i <= kRows; ++i) {
    char s[32];
    snprintf(s, sizeof s, "row %05d of the set", i);
    rows.push_back({std::to_string(i), std::string(s)});
  }
  return tdspeer::resultSet(cols, rows, tdspeer::kTds70);
}

// kQuery's reply cut into packets of packetSize and held after two of them
// until the attention, which attention answers; "select 1" answers one row.
std::vector<tdspeer::Step> cutScript(size_t packetSize, tdspeer::Step attention) {
  tdspeer::Step cut = tdspeer::step(Kind::Language, kQuery, manyRows());
  cut.packetSize = packetSize;
  cut.hold = true;
  cut.holdAtBytes = 2 * packetSize;
  return {cut, attention, selectOne()};
}

void TimeoutTest::openAndReadOne(SQLULEN queryTimeout) {
  allocate(queryTimeout);
  ASSERT_EQ(exec(kQuery), SQL_SUCCESS) << states(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS) << states(SQL_HANDLE_STMT, stmt);
  SQLINTEGER v = 0;
  SQLLEN ind = 0;
  ASSERT_EQ(tdsw::SQLGetData(stmt, 1, SQL_C_SLONG, &v, sizeof v, &ind), SQL_SUCCESS);
  ASSERT_EQ(v, 1);
}

enum Way { CloseCursor, FreeClose, FreeHandle, EndTran };
const char* wayName(Way w) {
  switch (w) {
    case CloseCursor: return "SQLCloseCursor";
    case FreeClose: return "SQLFreeStmt(SQL_CLOSE)";
    case FreeHandle: return "SQLFreeHandle";
    default: return "SQLEndTran";
  }
}

SQLRETURN closeBy(Way w, SQLHDBC dbc, SQLHSTMT* stmt) {
  switch (w) {
    case CloseCursor: return tdsw::SQLCloseCursor(*stmt);
    case FreeClose: return tdsw::SQLFreeStmt(*stmt, SQL_CLOSE);
    case FreeHandle: {
      SQLRETURN rc = tdsw::SQLFreeHandle(SQL_HANDLE_STMT, *stmt);
      *stmt = nullptr;
      return rc;
    }
    default: return tdsw::SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
  }
}

// Cut at several packet sizes, each way of closing, with no time-out, a
// query time-out or a connection time-out: the close returns at once and the
// connection answers the next statement.
TEST_F(TimeoutTest, ACloseWithRowsLeftEndsAtTheAttentionsAnswer) {
  const struct {
    SQLULEN queryTimeout, connectionTimeout;
  } timeouts[] = {{3, 0}, {0, 3}, {0, 0}};
  for (size_t packetSize : {512u, 1000u, 4096u}) {
    // The cut falls inside a row token.
    ASSERT_NE((2 * packetSize - 2 * 8) % 26, 0u);
    for (Way way : {CloseCursor, FreeClose, FreeHandle, EndTran}) {
      for (const auto& t : timeouts) {
        SCOPED_TRACE(std::string(wayName(way)) + " packet " + std::to_string(packetSize) + " query time-out " +
                     std::to_string(t.queryTimeout) + " connection time-out " + std::to_string(t.connectionTimeout));
        startPeer(cutScript(packetSize, tdspeer::step(Kind::Attention, "", tdspeer::done(tdspeer::kDoneAttention))));
        ASSERT_TRUE(SQL_SUCCEEDED(connect(peerAddress(), 5))) << states(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQLSetConnectAttrWide(dbc, SQL_ATTR_CONNECTION_TIMEOUT,
                                        reinterpret_cast<SQLPOINTER>(t.connectionTimeout), 0),
                  SQL_SUCCESS);
        if (way == EndTran) {
          ASSERT_EQ(SQLSetConnectAttrWide(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                                          0),
                    SQL_SUCCESS);
        }
        openAndReadOne(t.queryTimeout);
        const auto began = Clock::now();
        const SQLRETURN rc = closeBy(way, dbc, &stmt);
        EXPECT_EQ(rc, SQL_SUCCESS) << (stmt ? states(SQL_HANDLE_STMT, stmt) : states(SQL_HANDLE_DBC, dbc));
        EXPECT_LT(msSince(began), 1000);
        ASSERT_EQ(peer->attentions().size(), 1u);
        EXPECT_LT(peer->attentions()[0].replyBytesSent, manyRows().size());
        EXPECT_EQ(conn->attributes[kSlotConnectionDead], 0u);
        EXPECT_EQ(conn->busyOwner, nullptr);
        // The next statement is answered at once.
        if (!stmt) allocate(t.queryTimeout);
        EXPECT_EQ(exec("select 1"), SQL_SUCCESS) << states(SQL_HANDLE_STMT, stmt);
        SQLINTEGER v = 0;
        SQLLEN ind = 0;
        EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS) << states(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(tdsw::SQLGetData(stmt, 1, SQL_C_SLONG, &v, sizeof v, &ind), SQL_SUCCESS);
        EXPECT_EQ(v, 1);
        EXPECT_EQ(peer->errors(), std::vector<std::string>{});
        tdsw::SQLFreeStmt(stmt, SQL_DROP);
        stmt = nullptr;
        if (way == EndTran) {
          EXPECT_EQ(tdsw::SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
          EXPECT_EQ(SQLSetConnectAttrWide(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
                    SQL_SUCCESS);
        }
        EXPECT_EQ(tdsw::SQLDisconnect(dbc), SQL_SUCCESS) << states(SQL_HANDLE_DBC, dbc);
        peer.reset();
      }
    }
  }
}

// A server that cuts the reply and then falls silent, never answering the
// attention or answering it with a packet that does not end the message:
// the close ends by the query time-out (HYT00), else by the connection
// time-out (HYT01); the connection is lost and the next statement fails at
// once with 08S01.
TEST_F(TimeoutTest, ASilentServerAfterTheAttentionLosesTheConnectionByTheTimeOut) {
  tdspeer::Step silent = tdspeer::step(Kind::Attention, "", "");
  silent.silent = true;
  // The acknowledgement in a packet that is not the last of its message.
  const tdspeer::Bytes ack = tdspeer::done(tdspeer::kDoneAttention);
  tdspeer::Step unfinished = tdspeer::step(Kind::Attention, "", "");
  unfinished.rawWire = tdspeer::u8(4) + tdspeer::u8(0) + tdspeer::be16(static_cast<unsigned>(8 + ack.size())) +
                       tdspeer::be16(0) + tdspeer::u8(1) + tdspeer::u8(0) + ack;
  const struct {
    SQLULEN queryTimeout, connectionTimeout;
    const char* state;
  } timeouts[] = {{1, 0, "HYT00"}, {0, 1, "HYT01"}};
  for (const tdspeer::Step& attention : {silent, unfinished}) {
    for (Way way : {FreeClose, CloseCursor}) {
      for (const auto& t : timeouts) {
        SCOPED_TRACE(std::string(wayName(way)) + (attention.silent ? " silent " : " unfinished ") + t.state);
        startPeer(cutScript(1000, attention));
        ASSERT_TRUE(SQL_SUCCEEDED(connect(peerAddress(), 5))) << states(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQLSetConnectAttrWide(dbc, SQL_ATTR_CONNECTION_TIMEOUT,
                                        reinterpret_cast<SQLPOINTER>(t.connectionTimeout), 0),
                  SQL_SUCCESS);
        openAndReadOne(t.queryTimeout);
        auto began = Clock::now();
        EXPECT_EQ(closeBy(way, dbc, &stmt), SQL_ERROR);
        const long ms = msSince(began);
        EXPECT_GE(ms, 900);
        EXPECT_LT(ms, 2 * 1000 + 1000);
        EXPECT_EQ(states(SQL_HANDLE_STMT, stmt).substr(0, 5), t.state) << states(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(conn->attributes[kSlotConnectionDead], 1u);
        EXPECT_EQ(conn->busyOwner, nullptr);
        began = Clock::now();
        EXPECT_EQ(exec("select 1"), SQL_ERROR);
        EXPECT_LT(msSince(began), 200);
        EXPECT_NE(states(SQL_HANDLE_STMT, stmt).find("08S01"), std::string::npos) << states(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(tdsw::SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
        stmt = nullptr;
        EXPECT_EQ(tdsw::SQLDisconnect(dbc), SQL_SUCCESS);
        peer.reset();
      }
    }
  }
}

// SQLCancel from another thread while SQLExecDirect reads a reply of
// several packets (the peer holds it inside the column description): the
// execution fails with HY008 at once and the connection answers the next
// statement.
TEST_F(TimeoutTest, ACancelDuringAnExecutionOfManyPacketsAnswersHY008) {
  // A description longer than a packet: the hold falls inside it.
  std::vector<tdspeer::Column> cols;
  for (int i = 0; i < 40; ++i)
    cols.push_back({"a_rather_long_column_name_number_" + std::to_string(i), tdspeer::Type::Int4});
  std::vector<tdspeer::Row> rows(kRows, tdspeer::Row(cols.size(), tdspeer::Cell("7")));
  for (SQLULEN queryTimeout : {0, 5}) {
    SCOPED_TRACE(queryTimeout);
    tdspeer::Step held = tdspeer::step(Kind::Language, "select * from wide", tdspeer::resultSet(cols, rows, tdspeer::kTds70));
    held.packetSize = 512;
    held.hold = true;
    held.holdAtBytes = 512;
    startPeer({held, selectOne()});
    ASSERT_TRUE(SQL_SUCCEEDED(connect(peerAddress(), 5)));
    allocate(queryTimeout);
    SQLRETURN rc = SQL_SUCCESS;
    std::thread running([&] { rc = exec("select * from wide"); });
    // The execution is inside the description when the peer holds.
    ASSERT_TRUE(peer->waitHeld(2000));
    usleep(20000);
    const auto began = Clock::now();
    EXPECT_EQ(tdsw::SQLCancel(stmt), SQL_SUCCESS);
    running.join();
    EXPECT_LT(msSince(began), 1000);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(states(SQL_HANDLE_STMT, stmt), "HY008");
    EXPECT_EQ(conn->attributes[kSlotConnectionDead], 0u);
    EXPECT_EQ(peer->attentions().size(), 1u);
    const auto next = Clock::now();
    EXPECT_EQ(exec("select 1"), SQL_SUCCESS) << states(SQL_HANDLE_STMT, stmt);
    SQLINTEGER v = 0;
    SQLLEN ind = 0;
    EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(tdsw::SQLGetData(stmt, 1, SQL_C_SLONG, &v, sizeof v, &ind), SQL_SUCCESS);
    EXPECT_EQ(v, 1);
    EXPECT_LT(msSince(next), 500);
    tdsw::SQLFreeStmt(stmt, SQL_DROP);
    stmt = nullptr;
    EXPECT_EQ(tdsw::SQLDisconnect(dbc), SQL_SUCCESS);
    peer.reset();
  }
}

// A statement dropped while it still owns the connection (its
// discard stopped short of the reply's end, here at a second result) gives
// the connection back: never left to a freed statement, never busy for
// ever; the next statement is answered or fails at once.
TEST_F(TimeoutTest, AStatementLeftOwningTheConnectionGivesItBack) {
  const std::vector<tdspeer::Column> a = {{"a", tdspeer::Type::Int4}}, b = {{"b", tdspeer::Type::Int4}};
  tdspeer::Bytes first = tdspeer::columns(a, tdspeer::kTds70);
  std::string why;
  ASSERT_TRUE(tdspeer::row(a, {tdspeer::Cell("1")}, tdspeer::kTds70, &first, &why)) << why;
  first += tdspeer::done(tdspeer::kDoneCount | tdspeer::kDoneMore, 0xC1, 1);
  const tdspeer::Bytes batch = first + tdspeer::resultSet(b, {{tdspeer::Cell("2")}}, tdspeer::kTds70);
  {
    const Way way = FreeHandle;
    tdspeer::Step two = tdspeer::step(Kind::Language, "select 1 as a; select 2 as b", batch);
    startPeer({two, selectOne()});
    ASSERT_TRUE(SQL_SUCCEEDED(connect(peerAddress(), 5)));
    allocate(0);
    ASSERT_EQ(exec("select 1 as a; select 2 as b"), SQL_SUCCESS) << states(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
    ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_NO_DATA);
    const void* was = stmt;
    closeBy(way, dbc, &stmt);
    EXPECT_NE(conn->busyOwner.load(), was);
    if (!stmt) allocate(0);
    const auto began = Clock::now();
    const SQLRETURN rc = exec("select 1");
    EXPECT_LT(msSince(began), 500);
    const std::string all = states(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(all.find("HY000"), std::string::npos) << all;
    if (rc != SQL_SUCCESS) {
      EXPECT_NE(all.find("08S01"), std::string::npos) << all;
    }
    tdsw::SQLFreeStmt(stmt, SQL_DROP);
    stmt = nullptr;
    EXPECT_EQ(tdsw::SQLDisconnect(dbc), SQL_SUCCESS);
    peer.reset();
  }
}

}  // namespace
