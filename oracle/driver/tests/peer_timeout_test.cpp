// orawire23 through the manager against servers that stop answering: the
// TNS peer behind a fault proxy (silent, not reading, late, cut), a listener
// whose backlog is full and a TLS front that never speaks. Every call ends
// within its time-out (x 2 + 1 s) with HYT00, HYT01 or 08S01; a session
// that lost its step is never used again, and no call reads another's reply.
#include <unistd.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "faultpeer.h"
#include "or8moduletest.h"
#include "peerdescparam.h"
#include "peerrows.h"
#include "zudeadline.h"

namespace {

const char kUpdate1[] = "UPDATE t SET a = b";
const char kUpdate2[] = "UPDATE t SET a = c";
const char kUpdate3[] = "UPDATE t SET a = d";
const char kQuery[] = "SELECT name, amount FROM t";

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string narrow(const SQLWCHAR* t) {
  std::string out;
  for (; t && *t; t++) out += static_cast<char>(*t);
  return out;
}

// The answer to the driver's break: the server's break, then, after the
// driver's reset, its own reset and the error that ended the call.
std::vector<Peer::Step> breakAnswered() {
  Peer::Expect breakMarker = Peer::any(tnspeer::MARKER);
  breakMarker.payload = tnspeer::hex("01 00 01");
  Peer::Expect reset = Peer::any(tnspeer::MARKER);
  reset.payload = tnspeer::hex("01 00 02");
  const tnspeer::Bytes cancelled =
      tnspeer::dataPacket(tnspeer::serverError(1013, "ORA-01013: user requested cancel of current operation", true));
  return {Peer::step(breakMarker, tnspeer::marker(1, 1)), Peer::step(reset, tnspeer::marker(1, 2) + cancelled)};
}

class TimeoutTest : public ModuleTest {
 protected:
  void TearDown() override {
    if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (dbc) {
      SQLDisconnect(dbc);
      releaseManagerConnection();
    }
    // The proxy first: the peer's reads then end with its connection.
    proxy.reset();
    peer.reset();
    ModuleTest::TearDown();
  }
  // The data source on address ("host,port").
  void source(const std::string& address, const std::string& extra = "") {
    std::ofstream(home() + "/.odbc.ini") << "[ora]\nDriver=ORAWIRE23\nHostName=" << address.substr(0, address.find(','))
                                         << "\nPortNumber=" << address.substr(address.find(',') + 1)
                                         << "\nSID=ORCL\nWireProtocolMode=2\n" << kZone << extra;
  }
  // The logon and session set-up, work, then the session's end; the
  // connection goes through a proxy in front of the peer.
  void serve(const std::vector<Peer::Step>& work) {
    peer.reset(new Peer(session(logon, calls, sql, work)));
    ASSERT_TRUE(peer->ok());
    proxy.reset(new zutest::FaultProxy(peer->address()));
    ASSERT_TRUE(proxy->ok());
    source(proxy->address());
  }
  // SQLDriverConnectW with the login time-out; its result.
  SQLRETURN connect(SQLULEN loginTimeout = 0) {
    if (!dbc && !managerConnection()) return SQL_ERROR;
    if (loginTimeout)
      SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(loginTimeout), 0);
    std::u16string in = wide("DSN=ora;UID=appuser;PWD=secret");
    return SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, nullptr, 0, nullptr,
                             SQL_DRIVER_NOPROMPT);
  }
  // Connected, with a statement handle; time-outs in seconds (0 none).
  void connected(SQLULEN queryTimeout, SQLULEN connectionTimeout) {
    ASSERT_TRUE(SQL_SUCCEEDED(connect())) << diag(SQL_HANDLE_DBC, dbc);
    if (connectionTimeout)
      ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(connectionTimeout), 0),
                SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(queryTimeout), 0),
              SQL_SUCCESS)
        << diag(SQL_HANDLE_STMT, stmt);
  }
  static std::string diag(SQLSMALLINT type, SQLHANDLE h) {
    SQLWCHAR st[6] = {}, m[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, h, 1, st, &native, m, 512, &length))) return "(none)";
    return narrow(st) + " " + narrow(m);
  }
  static std::string state(SQLSMALLINT type, SQLHANDLE h) { return diag(type, h).substr(0, 5); }
  SQLRETURN exec(const std::string& text) {
    std::u16string t = wide(text);
    return SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(&t[0]), SQL_NTS);
  }
  // The next call on the lost connection: 08S01 at once, nothing sent.
  void expectLost() {
    const size_t sent = proxy ? proxy->requestBytes() : 0;
    const int64_t started = zuMonotonicMs();
    EXPECT_EQ(exec(kUpdate2), SQL_ERROR);
    EXPECT_LT(zuMonotonicMs() - started, 50);
    EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "08S01") << diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_DBC, dbc), "08S01") << diag(SQL_HANDLE_DBC, dbc);
    SQLUINTEGER dead = SQL_CD_FALSE;
    EXPECT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_TRUE));
    if (proxy) EXPECT_EQ(proxy->requestBytes(), sent);
    // The disconnect of a lost connection closes the socket and succeeds.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << diag(SQL_HANDLE_DBC, dbc);
    if (proxy) EXPECT_EQ(proxy->requestBytes(), sent);
  }

  PeerLogon logon{u"APPUSER", "secret", false, false};
  PeerSession calls{true};
  PeerSql sql{102010};
  std::unique_ptr<Peer> peer;
  std::unique_ptr<zutest::FaultProxy> proxy;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
};

// A connect under a login time-out of 2 s that cannot complete ends with
// HYT00 within 5 s.
TEST_F(TimeoutTest, ConnectEndsAtTheLoginTimeOut) {
  enum Kind { FullBacklog, SilentLogon, SilentTls };
  struct Case {
    const char* name;
    Kind kind;
  };
  for (const Case& c : {Case{"full backlog", FullBacklog}, Case{"silent after accept", SilentLogon},
                        Case{"silent TLS handshake", SilentTls}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<zutest::FullBacklogListener> backlog;
    std::unique_ptr<Peer> silent;
    std::unique_ptr<zutest::FaultProxy> mute;
    if (c.kind == FullBacklog) {
      backlog.reset(new zutest::FullBacklogListener);
      ASSERT_TRUE(backlog->ok());
      source(backlog->address());
    } else if (c.kind == SilentLogon) {
      Peer::Step connectPacket = Peer::step(Peer::any(tnspeer::CONNECT), tnspeer::Bytes());
      connectPacket.silent = true;
      silent.reset(new Peer({connectPacket}));
      ASSERT_TRUE(silent->ok());
      source(silent->address());
    } else {
      mute.reset(new zutest::FaultProxy(""));
      ASSERT_TRUE(mute->ok());
      source(mute->address(), "EncryptionMethod=1\nValidateServerCertificate=0\n");
    }
    const int64_t started = zuMonotonicMs();
    EXPECT_EQ(connect(2), SQL_ERROR);
    const int64_t took = zuMonotonicMs() - started;
    EXPECT_GE(took, 1900);
    EXPECT_LT(took, 5000);
    EXPECT_EQ(state(SQL_HANDLE_DBC, dbc), "HYT00") << diag(SQL_HANDLE_DBC, dbc);
    releaseManagerConnection();
  }
}

TEST_F(TimeoutTest, ConnectToALivePeerWithinOneSecond) {
  serve({});
  source(peer->address());
  ASSERT_TRUE(SQL_SUCCEEDED(connect(1))) << diag(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << diag(SQL_HANDLE_DBC, dbc);
  EXPECT_TRUE(peer->finish()) << peer->error();
}

// A call on a server that stops answering or reading ends at its time-out
// of 2 s with the time-out's SQLSTATE; the connection is then lost.
TEST_F(TimeoutTest, CallEndsAtItsTimeOutAndTheConnectionIsLost) {
  enum Fault { Silent, NotReading };
  enum Call { Execute, BigStatement, Fetch, Commit };
  struct Case {
    const char* name;
    Fault fault;
    Call call;
    SQLULEN queryTimeout, connectionTimeout;
    const char* state;
  };
  const Case cases[] = {
      {"execute, silent, query time-out", Silent, Execute, 2, 0, "HYT00"},
      {"execute, silent, connection time-out", Silent, Execute, 0, 2, "HYT01"},
      {"32 MiB statement, not read, query time-out", NotReading, BigStatement, 2, 0, "HYT00"},
      {"32 MiB statement, not read, connection time-out", NotReading, BigStatement, 0, 2, "HYT01"},
      {"fetch, silent, query time-out", Silent, Fetch, 2, 0, "HYT00"},
      {"commit, silent, connection time-out", Silent, Commit, 0, 2, "HYT01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Peer::Step> work;
    tnspeer::PeerRows rows(102010, nameAndAmount(), {}, 0);
    if (c.call == Commit) work.push_back(sql.statement(kUpdate1, 1));
    if (c.call == Fetch) work.push_back(rows.describedExecute(kQuery));
    serve(work);
    connected(c.queryTimeout, c.connectionTimeout);
    if (c.call == Fetch) ASSERT_EQ(exec(kQuery), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, stmt);
    if (c.call == Commit) {
      ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                SQL_SUCCESS);
      ASSERT_EQ(exec(kUpdate1), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, stmt);
    }
    std::u16string text = wide(kUpdate1);
    if (c.call == BigStatement) text = u"UPDATE t SET a = b /*" + std::u16string(32u << 20, u'x') + u"*/";
    // Not reading: the first byte is taken, to see when the sending began.
    const size_t before = proxy->requestBytes();
    if (c.fault == Silent)
      proxy->silent();
    else
      proxy->stopReadingAfter(1);
    const int64_t started = zuMonotonicMs();
    std::atomic<int64_t> firstByte{0};
    std::thread watch([&] {
      if (proxy->waitForRequestBytes(before + 1, 60000)) firstByte = zuMonotonicMs();
    });
    SQLRETURN rc = c.call == Commit  ? SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT)
                   : c.call == Fetch ? SQLFetch(stmt)
                                     : SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(&text[0]), SQL_NTS);
    const int64_t returned = zuMonotonicMs();
    watch.join();
    EXPECT_EQ(rc, SQL_ERROR);
    ASSERT_NE(firstByte, 0);
    // The wait is bounded; the driver's work on a 32 MiB text before its
    // first byte goes out is not a wait, and a busy machine stretches it.
    EXPECT_LT(returned - (c.call == BigStatement ? firstByte.load() : started), 5000);
    if (c.call == Commit)
      EXPECT_EQ(state(SQL_HANDLE_DBC, dbc), c.state) << diag(SQL_HANDLE_DBC, dbc);
    else
      EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), c.state) << diag(SQL_HANDLE_STMT, stmt);
    expectLost();
    releaseManagerConnection();
    proxy.reset();
    peer.reset();
  }
}

// SQLCancel while the call waits on a silent server: the cancel returns at
// once, the call within the connection time-out's bound, the connection lost.
TEST_F(TimeoutTest, CancelOfACallOnASilentServer) {
  serve({});
  connected(0, 2);
  proxy->silent();
  const size_t before = proxy->requestBytes();
  SQLRETURN rc = SQL_SUCCESS;
  int64_t took = 0;
  std::thread caller([&] {
    const int64_t started = zuMonotonicMs();
    rc = exec(kUpdate1);
    took = zuMonotonicMs() - started;
  });
  ASSERT_TRUE(proxy->waitForRequestBytes(before + 1, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int64_t cancelled = zuMonotonicMs();
  EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
  EXPECT_LT(zuMonotonicMs() - cancelled, 1000);
  caller.join();
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_LT(took, 5000);
  // Cancelled, and the server never answered the break.
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "HY008") << diag(SQL_HANDLE_STMT, stmt);
  expectLost();
}

// A call whose reply is late, cut or malformed: the next calls return
// their own results (the rest drained) or 08S01, never the earlier reply.
TEST_F(TimeoutTest, NoCallReadsAnEarlierReply) {
  enum Fault { LateThroughProxy, LateFromServer, CutReply, BrokenReply };
  struct Case {
    const char* name;
    Fault fault;
    bool drained;  // in step again after the break; else lost
  };
  const Case cases[] = {
      {"reply 1 s after the time-out", LateThroughProxy, false},
      {"late reply, break answered in time", LateFromServer, true},
      {"reply cut mid-packet", CutReply, false},
      {"protocol error mid-reply", BrokenReply, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Peer::Step> work;
    Peer::Step first = sql.statement(kUpdate1, 111);
    if (c.fault == LateFromServer) first.delayMs = 1500;
    if (c.fault == BrokenReply)
      // The return parameters' count has a length byte of 9: the rest of
      // the reply, the status with its row count, is never read.
      first.reply = tnspeer::dataPacket(tnspeer::hex("08 09 01 02 03")) + first.reply;
    work.push_back(first);
    if (c.fault != BrokenReply)
      for (const Peer::Step& s : breakAnswered()) work.push_back(s);
    work.push_back(sql.statement(kUpdate2, 222));
    work.push_back(sql.statement(kUpdate3, 333));
    serve(work);
    connected(1, 0);
    if (c.fault == LateThroughProxy) proxy->delayReplies(2000);
    if (c.fault == CutReply) proxy->cutRepliesAfter(12);
    const int64_t started = zuMonotonicMs();
    EXPECT_EQ(exec(kUpdate1), SQL_ERROR);
    EXPECT_LT(zuMonotonicMs() - started, 3000);
    const std::string first_state = state(SQL_HANDLE_STMT, stmt);
    if (c.fault == BrokenReply)
      EXPECT_NE(first_state, "00000") << diag(SQL_HANDLE_STMT, stmt);
    else
      EXPECT_EQ(first_state, "HYT00") << diag(SQL_HANDLE_STMT, stmt);
    if (c.fault == LateThroughProxy || c.fault == CutReply) proxy->pass();
    const char* texts[] = {kUpdate2, kUpdate3};
    const SQLLEN counts[] = {222, 333};
    for (int i = 0; i < 2; i++) {
      const int64_t at = zuMonotonicMs();
      SQLRETURN rc = exec(texts[i]);
      if (c.drained) {
        ASSERT_EQ(rc, SQL_SUCCESS) << diag(SQL_HANDLE_STMT, stmt) << " " << peer->error();
        SQLLEN rows = -1;
        ASSERT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
        EXPECT_EQ(rows, counts[i]);
      } else {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_LT(zuMonotonicMs() - at, 50);
        EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "08S01") << diag(SQL_HANDLE_STMT, stmt);
      }
    }
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << diag(SQL_HANDLE_DBC, dbc);
    releaseManagerConnection();
    proxy.reset();
    peer.reset();
  }
}

// The describe step of an INSERT with a long value given at execution: a
// time-out or a lost connection there ends the execution with its own
// SQLSTATE, not SQL_NEED_DATA nor a later failure of the send.
TEST_F(TimeoutTest, DescribeStepEndsTheExecutionWithItsFailure) {
  enum Fault { Silent, LateBreakAnswered, Closed };
  struct Case {
    const char* name;
    Fault fault;
    const char* state;
  };
  const Case cases[] = {
      {"silent server, break unanswered", Silent, "HYT00"},
      {"late describe, break answered", LateBreakAnswered, "HYT00"},
      {"connection closed mid-reply", Closed, "08S01"},
  };
  std::vector<tnspeer::ColumnInfo> columns(1);
  columns[0].type = 8;  // LONG
  columns[0].maxLength = 0;
  columns[0].name = "DOC";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tnspeer::PeerDescParam dp(102010);
    std::vector<Peer::Step> work = {dp.describeTable("T", columns)};
    if (c.fault == LateBreakAnswered) {
      work[0].delayMs = 1500;
      for (const Peer::Step& s : breakAnswered()) work.push_back(s);
    }
    serve(work);
    connected(1, 0);
    std::u16string text = wide("INSERT INTO T VALUES (?)");
    ASSERT_EQ(SQLPrepareW(stmt, reinterpret_cast<SQLWCHAR*>(&text[0]), SQL_NTS), SQL_SUCCESS)
        << diag(SQL_HANDLE_STMT, stmt);
    SQLLEN atExecution = SQL_LEN_DATA_AT_EXEC(0);
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 10000000, 0,
                               reinterpret_cast<SQLPOINTER>(1), 0, &atExecution),
              SQL_SUCCESS);
    if (c.fault == Silent) proxy->silent();
    if (c.fault == Closed) proxy->closeRepliesAfter(12);
    const int64_t started = zuMonotonicMs();
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_LT(zuMonotonicMs() - started, 3000);
    EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), c.state) << diag(SQL_HANDLE_STMT, stmt);
    if (c.fault == LateBreakAnswered) {
      // In step again: the session's end follows as scripted.
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
      stmt = SQL_NULL_HSTMT;
      EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << diag(SQL_HANDLE_DBC, dbc);
      EXPECT_TRUE(peer->finish()) << peer->error();
    } else {
      expectLost();
    }
    releaseManagerConnection();
    proxy.reset();
    peer.reset();
  }
}

// pyodbc sets the query time-out on every cursor once cnxn.timeout is set:
// a statement runs as before; on a server that went silent the next raises
// OperationalError HYT00 within 11 s.
TEST_F(TimeoutTest, PyodbcTimeoutOnASilentServer) {
  if (access("/usr/bin/python3", X_OK) != 0 ||
      system("/usr/bin/python3 -c 'import pyodbc' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "no python3 with pyodbc";
  serve({sql.statement(kUpdate1, 5)});
  const std::string ran = home() + "/ran", go = home() + "/go";
  std::atomic<bool> stop{false};
  // Silences the proxy once the first statement is through.
  std::thread silencer([&] {
    for (int i = 0; i < 400 && !stop && access(ran.c_str(), F_OK) != 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    proxy->silent();
    std::ofstream(go.c_str()) << "go\n";
  });
  std::string output;
  const std::string script = "import os, time, pyodbc\n"
                             "c = pyodbc.connect('DSN=ora;UID=appuser;PWD=secret')\n"
                             "c.timeout = 5\n"
                             "cur = c.cursor()\n"
                             "cur.execute('" + std::string(kUpdate1) + "')\n"
                             "print('rows', cur.rowcount)\n"
                             "open('" + ran + "', 'w').close()\n"
                             "while not os.path.exists('" + go + "'): time.sleep(0.05)\n"
                             "started = time.monotonic()\n"
                             "try:\n"
                             "    c.cursor().execute('" + std::string(kUpdate2) + "')\n"
                             "    print('no error')\n"
                             "except pyodbc.OperationalError as e:\n"
                             "    print('raised', e.args[0], round(time.monotonic() - started, 1))\n"
                             "os._exit(0)\n";
  int status = isql("/usr/bin/python3", {"-c", script.c_str()}, &output);
  stop = true;
  silencer.join();
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("rows 5"), std::string::npos) << output;
  const size_t raised = output.find("raised HYT00 ");
  ASSERT_NE(raised, std::string::npos) << output;
  EXPECT_LT(std::stod(output.substr(raised + 13)), 11.0) << output;
}

}  // namespace
