// The Oracle statement against the TNS peer: preparation sends nothing, a
// describe before execution answers "not all variables bound" once with
// placeholder binds, DescribeAtPrepare describes and closes at prepare, and
// SQLCancel from another thread breaks a describe that waits on the server.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "basesql.h"
#include "or8peertest.h"
#include "or8statement.h"
#include "peercursor.h"
#include "zumemory.h"

using tnspeer::Bytes;
using tnspeer::hex;
using tnspeer::Peer;

namespace {

const char kNotBound[] = "ORA-01008: not all variables bound";

class PeerStatementTest : public PeerConnTest {
 protected:
  void SetUp() override {
    PeerConnTest::SetUp();
    server.cachedDescLimit = 8;
    BaseStatement* s = nullptr;
    ASSERT_EQ(conn->allocStatement(&s), 0);
    st = static_cast<Or8Statement*>(s);
    ASSERT_EQ(st->initialize(), 0) << errorNumbers();
    ASSERT_EQ(conn->setTypeInfoTable(), 0);
  }
  void TearDown() override {
    // The cursor never got a server id: its reset sends nothing.
    if (st) st->setToAllocatedState(1);
    delete st;
    PeerConnTest::TearDown();
  }
  int prepare(const std::string& text) {
    std::u16string w = u16(text.c_str());
    BaseSqlStringW sql(W(w), static_cast<SQLINTEGER>(w.size()));
    sql.getVerb();
    if (sql.scanSql(BASE_SCAN_MARKERS | BASE_SCAN_CURRENT_OF, nullptr)) return 1;
    st->parameterMarkers = static_cast<uint16_t>(sql.markerOffsets.getCount());
    return st->prepareCompileW(&sql);
  }
  static Peer::Step describe(Bytes reply) { return Peer::step(Peer::call(0x62), std::move(reply)); }
  static Bytes refused(uint16_t number, const std::string& text) { return tnspeer::dataPacket(error(number, text)); }

  Or8Statement* st = nullptr;
};

TEST_F(PeerStatementTest, DescribeAnswersUnboundVariablesOnceWithPlaceholders) {
  Peer peer({describe(refused(1008, kNotBound)), describe(describeReply(kPeerVersion))});
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(prepare("SELECT name, amount FROM t WHERE id = ? AND k = ?"), 0) << errorNumbers();
  // Preparation stored the text only.
  EXPECT_TRUE(peer.packets().empty());
  ASSERT_EQ(st->calcNumResultCols(), 0) << errorNumbers();
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(errors().getCount(), 0u) << errorNumbers();
  const std::vector<std::string> calls = requests(peer);
  ASSERT_EQ(calls.size(), 2u);
  for (const std::string& c : calls) EXPECT_EQ(c.substr(0, 5), "03 62");
  EXPECT_EQ(st->resultColumns, 2);
  EXPECT_EQ(narrow(st->irdRecord(1)->name), "NAME");
  EXPECT_EQ(st->irdRecord(1)->type, SQL_VARCHAR);
  EXPECT_EQ(st->irdRecord(2)->type, SQL_NUMERIC);
  EXPECT_EQ(st->irdRecord(2)->defineLength, 8u);
  // The text was handed over again: the placeholders are gone.
  EXPECT_EQ(st->curCursor->bindCount, 0u);
  EXPECT_NE(st->curCursor->sqlTextW, nullptr);
}

TEST_F(PeerStatementTest, UnboundVariablesFailWithoutMarkersOrTheSecondTime) {
  struct Case {
    const char* text;
    size_t describes;
  };
  static const Case kCases[] = {{"SELECT name FROM t", 1}, {"SELECT name FROM t WHERE id = ?", 2}};
  for (const Case& c : kCases) {
    Peer peer({describe(refused(1008, kNotBound)), describe(refused(1008, kNotBound))});
    ASSERT_TRUE(open(peer));
    ASSERT_EQ(st->setToAllocatedState(0), 0);
    ASSERT_EQ(prepare(c.text), 0) << errorNumbers();
    errors().clear();
    EXPECT_EQ(st->calcNumResultCols(), 1) << c.text;
    ASSERT_EQ(errors().getCount(), 1u) << c.text << " " << errorNumbers();
    EXPECT_EQ(errors().errorAt(0)->nativeError, 1008);
    EXPECT_EQ(requests(peer).size(), c.describes) << c.text;
    link.tcp.closePipe();
    peer.finish();
    errors().clear();
  }
}

TEST_F(PeerStatementTest, DescribeAtPrepareDescribesThenClosesTheCursor) {
  conn->describeAtPrepare = true;
  Peer peer({describe(describeReply(kPeerVersion))});
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(prepare("SELECT name, amount FROM t"), 0) << errorNumbers();
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(requests(peer).size(), 1u);
  // The columns are described again when the application asks.
  EXPECT_EQ(st->resultColumnCount, Or8Statement::ColumnsUnknown);
  EXPECT_EQ(st->stmtFlags & BaseStatement::ColumnsDescribed, 0u);
  ASSERT_NE(st->curCursor, nullptr);
  EXPECT_EQ(st->curCursor->columnCount, 0xFFFFFFFFu);
}

// Without the describe-call option the older calls parse the text on a
// cursor of their own, then the parsed cursor is described.
TEST_F(PeerStatementTest, OlderCallsParseThenDescribe) {
  conn->wireProtocolOptimizations = 15;
  tnspeer::PeerSql sql(kPeerVersion);
  const std::string text = "SELECT name, amount FROM t";
  std::vector<Peer::Step> script = sql.olderStatement(text);
  script.push_back(describe(describeReply(kPeerVersion)));
  Peer peer(script);
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(prepare(text), 0) << errorNumbers();
  ASSERT_EQ(st->calcNumResultCols(), 0) << errorNumbers();
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(sql.count(text), 1);
  EXPECT_EQ(st->resultColumns, 2);
  EXPECT_EQ(st->irdRecord(2)->nullable, SQL_NO_NULLS);
  EXPECT_EQ(errors().getCount(), 0u) << errorNumbers();
}

// A REF CURSOR the procedure never executed: the server's ORA-24338 on its
// describe is not shown; the set is one column "No Results".
TEST_F(PeerStatementTest, UnexecutedRefCursorGivesTheNoResultsPlaceholder) {
  Peer peer({describe(refused(24338, "ORA-24338: statement handle not executed"))});
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(prepare("BEGIN p(:C1, :C2); END;"), 0) << errorNumbers();
  st->scanProcedureCall = 1;
  st->procArgs = new ProcColInfo;
  st->procArgs->refCursorCount = 2;
  st->refCursorBinds = static_cast<RefCursorBind*>(ramCalloc(2, sizeof(RefCursorBind)));
  st->refCursorCount = 2;
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(conn->openStmt(&st->refCursorBinds[i].cursor), 0);
    st->refCursorBinds[i].oraType = 116;
    st->refCursorBinds[i].opened = 1;
  }
  static const char16_t kText[] = u"SELECT * FROM x";
  ASSERT_EQ(st->refCursorBinds[1].cursor->stmtPrepare(reinterpret_cast<const unsigned short*>(kText), 15), 0);
  st->savedCursor = st->curCursor;
  st->curCursor = st->refCursorBinds[0].cursor;
  st->stateFlags |= Or8Statement::StateExecuted;
  uint16_t noMore = 1;
  ASSERT_EQ(st->moreResults(&noMore), 0) << errorNumbers();
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(noMore, 0);
  EXPECT_EQ(errors().getCount(), 0u) << errorNumbers();
  EXPECT_NE(st->execFlags & Or8Statement::ExecNoResultSet, 0);
  EXPECT_EQ(st->resultColumns, 1);
  EXPECT_EQ(narrow(st->irdRecord(1)->name), "No Results");
  EXPECT_EQ(st->irdRecord(1)->type, SQL_DOUBLE);
}

// A describe against a server that stops answering ends at the connection
// time-out with HYT01.
TEST_F(PeerStatementTest, SilentDescribeEndsAtTheConnectionTimeOut) {
  Peer::Step silent = describe(Bytes());
  silent.silent = true;
  Peer peer({silent});
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(prepare("SELECT name, amount FROM t"), 0) << errorNumbers();
  st->state = STMT_PREPARED;
  conn->connectionTimeout = 1;
  SQLSMALLINT count = -1;
  const uint64_t started = TTCNetReadBuffer::nowMs();
  EXPECT_EQ(st->SQLNumResultCols(&count), SQL_ERROR);
  const uint64_t took = TTCNetReadBuffer::nowMs() - started;
  EXPECT_GE(took, 900u);
  EXPECT_LT(took, 10000u);
  ASSERT_GE(st->errorList.getCount(), 1u);
  unsigned short state[6] = {};
  st->errorList.errorAt(0)->effectiveState(state);
  EXPECT_EQ(narrow(state), "HYT01");
}

// SQLCancel from a second thread while SQLNumResultCols waits on the
// describe: the break goes out as a packet of its own, and the waiting call
// ends with the server's error once the reset exchange is done.
TEST_F(PeerStatementTest, CancelBreaksAWaitingDescribe) {
  Peer::Expect breakMarker = Peer::any(tnspeer::MARKER);
  breakMarker.payload = hex("01 00 01");
  Peer::Expect reset = Peer::any(tnspeer::MARKER);
  reset.payload = hex("01 00 02");
  Peer peer({describe(Bytes()), Peer::step(breakMarker, tnspeer::marker(1, 1)),
             Peer::step(reset, tnspeer::marker(1, 2) +
                                   refused(1013, "ORA-01013: user requested cancel of current operation"))});
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(prepare("SELECT name, amount FROM t"), 0) << errorNumbers();
  st->state = STMT_PREPARED;
  std::atomic<bool> done{false};
  SQLRETURN rc = SQL_SUCCESS;
  SQLSMALLINT count = -1;
  std::thread caller([&] {
    rc = st->SQLNumResultCols(&count);
    done = true;
  });
  while (peer.requests().empty() && !done) std::this_thread::yield();
  ASSERT_FALSE(done);
  EXPECT_EQ(st->SQLCancel(), SQL_SUCCESS);
  caller.join();
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(requests(peer).size(), 3u);
  std::vector<tnspeer::Packet> p = peer.packets();
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p[1].type, tnspeer::MARKER);
  EXPECT_EQ(tnspeer::toHex(p[1].body), "01 00 01");
  bool cancelled = false;
  for (ZUSIZE_T i = 0; i < st->errorList.getCount(); i++)
    cancelled = cancelled || st->errorList.errorAt(i)->nativeError == 1013;
  EXPECT_TRUE(cancelled);
}

// A cancel from another thread whose break cannot go out leaves the
// session's error records, which belong to the running call's thread, as
// they were; the session is out of step and the call finds that.
TEST_F(PeerStatementTest, FailedCancelFromAnotherThreadWritesNoSessionRecord) {
  Peer peer({});
  ASSERT_TRUE(open(peer));
  // The break's send fails as on a socket already gone.
  server.socket = nullptr;
  std::thread canceller([&] { st->cancelServerOp(); });
  canceller.join();
  EXPECT_EQ(conn->errorHandler->getLastErrorRecord(), nullptr);
  EXPECT_TRUE(server.lost());
  EXPECT_TRUE(finish(peer));
}

}  // namespace
