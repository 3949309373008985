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

}  // namespace
