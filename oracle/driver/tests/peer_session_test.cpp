// The connection's session work against the TNS peer over loopback: commit
// and rollback (repeated while the server asks for the call again, and
// through the framework's SQLTransact), the isolation statement sent only
// on a change, and the time-zone and region queries answered by their text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "or8peertest.h"
#include "peersession.h"
#include "peersql.h"
#include "ttctestutil.h"

using tnspeer::Bytes;
using tnspeer::hex;
using tnspeer::Peer;
using tnspeer::PeerSession;
using tnspeer::PeerSql;

namespace {

const uint32_t kVersion = 102010;
const std::string kBoth = "SELECT TZ_OFFSET (DBTIMEZONE), TZ_OFFSET (SESSIONTIMEZONE) FROM DUAL";
const std::string kSession = "SELECT TZ_OFFSET (SESSIONTIMEZONE) FROM DUAL";
const std::string kDump = "SELECT DUMP(TO_TIMESTAMP_TZ('1999-12-0111:00:00','YYYY-MM-DDHH:MI:SSTZR')) FROM DUAL";
const std::string kTransitions = "BEGIN DBMS_UTILITY.GET_TZ_TRANSITIONS (:i1,:o1);END;";

TEST_F(PeerConnTest, CommitIsSentOnce) {
  PeerSession s(true);
  Peer peer({s.call()});
  ASSERT_TRUE(open(peer));
  EXPECT_EQ(conn->endTransaction(0), 0);
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(requests(peer), (std::vector<std::string>{"03 0E 00"}));
  EXPECT_EQ(errors().getCount(), 0u);
}

// The server's "operation would block" twice: three commits, one sleep of
// AsyncSleeptime before each repeat, and nothing posted.
TEST_F(PeerConnTest, CommitIsRepeatedWhileTheServerAsksForIt) {
  PeerSession s(true);
  const Bytes wouldBlock = error(3123, "ORA-03123: operation would block");
  Peer peer({s.call(wouldBlock), s.call(wouldBlock), s.call()});
  ASSERT_TRUE(open(peer));
  conn->asyncSleeptime = 7;
  EXPECT_EQ(conn->endTransaction(0), 0);
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(s.counts().commits, 3);
  EXPECT_EQ(sleeps(), (std::vector<uint16_t>{7, 7}));
  EXPECT_EQ(errors().getCount(), 0u);
}

TEST_F(PeerConnTest, RefusedRollbackPostsTheServerError) {
  PeerSession s(true);
  Peer peer({s.call(error(2089, "ORA-02089: COMMIT is not allowed in a subordinate session"))});
  ASSERT_TRUE(open(peer));
  EXPECT_EQ(conn->endTransaction(1), 1);
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(s.counts().rollbacks, 1);
  ASSERT_EQ(errors().getCount(), 1u);
  EXPECT_EQ(errors().errorAt(0)->nativeError, 2089);
  EXPECT_EQ(state(0), "HY000");
}

// The framework's SQLTransact on an open manual-commit transaction reaches
// the server as a rollback call.
TEST_F(PeerConnTest, RollbackThroughTheFramework) {
  PeerSession s(true);
  Peer peer({s.call()});
  ASSERT_TRUE(open(peer));
  conn->connectFlags |= BASE_CONNECTED | BASE_TXN_OPEN;
  conn->autocommit = SQL_AUTOCOMMIT_OFF;
  EXPECT_EQ(conn->SQLTransact(SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(requests(peer), (std::vector<std::string>{"03 0F 00"}));
  EXPECT_FALSE(conn->connectFlags & BASE_TXN_OPEN);
  conn->connectFlags &= static_cast<uint8_t>(~BASE_CONNECTED);
}

TEST_F(PeerConnTest, IsolationIsSetOnlyOnAChange) {
  PeerSql sql(kVersion);
  const std::string readCommitted = "ALTER SESSION SET ISOLATION_LEVEL = READ COMMITTED";
  const std::string serializable = "ALTER SESSION SET ISOLATION_LEVEL =   SERIALIZABLE";
  Peer peer({sql.statement(readCommitted), sql.statement(serializable),
             sql.refuse(readCommitted, 1453, "ORA-01453: SET TRANSACTION must be first statement of transaction")});
  ASSERT_TRUE(open(peer));
  EXPECT_EQ(conn->setConnectOption(SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, 0), 0);
  EXPECT_EQ(conn->txnIsolation, SQL_TXN_READ_COMMITTED);
  EXPECT_EQ(conn->setConnectOption(SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, 0), 0);
  // Any other level is SERIALIZABLE.
  EXPECT_EQ(conn->setConnectOption(SQL_ATTR_TXN_ISOLATION, SQL_TXN_REPEATABLE_READ, 0), 0);
  EXPECT_EQ(conn->txnIsolation, SQL_TXN_REPEATABLE_READ);
  // Refused: the level stays as it was.
  EXPECT_EQ(conn->setConnectOption(SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, 0), 1);
  EXPECT_EQ(conn->txnIsolation, SQL_TXN_REPEATABLE_READ);
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(sql.count(readCommitted), 2);
  EXPECT_EQ(sql.count(serializable), 1);
  ASSERT_EQ(errors().getCount(), 1u);
  EXPECT_EQ(errors().errorAt(0)->nativeError, 1453);
}

// With the default protocol options the older calls carry the statements.
TEST_F(PeerConnTest, OlderCallsCarryTheStatementsByDefault) {
  conn->wireProtocolOptimizations = 15;
  PeerSql sql(kVersion);
  const std::string readCommitted = "ALTER SESSION SET ISOLATION_LEVEL = READ COMMITTED";
  std::vector<Peer::Step> script = sql.olderStatement(readCommitted);
  // The query takes the cursor the first statement left in the session's cache.
  for (Peer::Step& st : sql.olderQuery(kBoth, {"-08:00", "+05:30"}, true)) script.push_back(st);
  Peer peer(script);
  ASSERT_TRUE(open(peer));
  EXPECT_EQ(conn->setConnectOption(SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, 0), 0) << errorNumbers();
  EXPECT_EQ(conn->setConnectOption(SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, 0), 0);
  EXPECT_EQ(conn->getDatabaseTimezone(), 0) << errorNumbers();
  EXPECT_EQ(conn->connData->tzDiffHours, 13);
  EXPECT_EQ(conn->connData->tzDiffMinutes, 30);
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(sql.count(readCommitted), 1);
  EXPECT_EQ(sql.count(kBoth), 1);
}

TEST_F(PeerConnTest, AutocommitOptionFollowsTheAttribute) {
  EXPECT_EQ(conn->setConnectOption(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0), 0);
  EXPECT_EQ(conn->autoCommitOption, 0);
  EXPECT_EQ(conn->setConnectOption(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, 0), 0);
  EXPECT_EQ(conn->autoCommitOption, 32);
  uint32_t dead = 1;
  ASSERT_EQ(conn->getConnectOption(OR8_OPT_CONNECTION_DEAD, &dead, 0, nullptr), 0);
  EXPECT_EQ(dead, 0u);
}

TEST_F(PeerConnTest, DatabaseAndSessionOffsets) {
  struct Case {
    const char* db;
    const char* session;
    int8_t hours, minutes;
  };
  static const Case kCases[] = {
      {"+05:30", "+00:00", -5, -30}, {"-08:00", "+05:30", 13, 30}, {"+05:30", "+06:00", 0, 30}};
  for (const Case& c : kCases) {
    PeerSql sql(kVersion);
    Peer peer({sql.query(kBoth, {c.db, c.session})});
    ASSERT_TRUE(open(peer));
    EXPECT_EQ(conn->getDatabaseTimezone(), 0) << errorNumbers();
    EXPECT_TRUE(finish(peer));
    EXPECT_EQ(conn->connData->tzDiffHours, c.hours) << c.db << " " << c.session;
    EXPECT_EQ(conn->connData->tzDiffMinutes, c.minutes) << c.db << " " << c.session;
    link.tcp.closePipe();
  }
  EXPECT_EQ(errors().getCount(), 0u);
}

// The session offset is read once until a statement may have changed it.
TEST_F(PeerConnTest, SessionOffsetIsCachedUntilStale) {
  PeerSql sql(kVersion);
  Peer peer({sql.query(kSession, {"-03:30"}), sql.query(kSession, {"+01:00"})});
  ASSERT_TRUE(open(peer));
  int8_t h = 0, m = 0;
  ASSERT_EQ(conn->getTzSessionOffset(&h, &m), 0);
  EXPECT_EQ(h, -3);
  EXPECT_EQ(m, -30);
  ASSERT_EQ(conn->getTzSessionOffset(&h, &m), 0);
  EXPECT_EQ(sql.count(kSession), 1);
  conn->sessionTzStale = true;
  ASSERT_EQ(conn->getTzSessionOffset(&h, &m), 0);
  EXPECT_EQ(h, 1);
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(sql.count(kSession), 2);
}

TEST_F(PeerConnTest, MalformedOffsetFails) {
  PeerSql sql(kVersion);
  Peer peer({sql.query(kBoth, {"+5:30", "+00:00"})});
  ASSERT_TRUE(open(peer));
  EXPECT_EQ(conn->getDatabaseTimezone(), 1);
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(errorNumbers(), "10709");
}

TEST_F(PeerConnTest, RegionFromTheDumpInEitherByteOrder) {
  const char* dump = "Typ=181 Len=13: 120,99,12,1,12,1,1,0,0,0,0,0,0,0,0,0,52,1,9";
  for (int16_t order : {0, 1}) {
    PeerSql sql(kVersion);
    Peer peer({sql.query(kDump, {dump})});
    ASSERT_TRUE(open(peer));
    server.serverByteOrder = order;
    conn->regionStale = true;
    uint32_t id = 0;
    int isRegion = 0;
    ASSERT_EQ(conn->getTZSessionRegion(&id, &isRegion), 0);
    EXPECT_EQ(id, order ? 52u * 256u + 1u : 52u + 256u);
    EXPECT_EQ(isRegion, 1);
    EXPECT_FALSE(conn->regionStale);
    EXPECT_TRUE(finish(peer));
  }
  // Not stale and no current region: flag 0, nothing sent.
  uint32_t id = 0;
  int isRegion = 1;
  ASSERT_EQ(conn->getTZSessionRegion(&id, &isRegion), 0);
  EXPECT_EQ(isRegion, 0);
}

TEST_F(PeerConnTest, RegionIdZeroIsNoRegion) {
  PeerSql sql(kVersion);
  Peer peer({sql.query(kDump, {"Typ=181 Len=13: 120,99,12,1,12,1,1,0,0,0,0,0,0,0,0,0,0,0"})});
  ASSERT_TRUE(open(peer));
  uint32_t id = 9;
  int isRegion = 1;
  ASSERT_EQ(conn->getTZSessionRegion(&id, &isRegion), 0);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(isRegion, 0);
  EXPECT_TRUE(finish(peer));
}

// The transition block as the PL/SQL call returns it: the count at byte 4
// of the slot, ten bytes a transition; read once, then from the cache.
TEST_F(PeerConnTest, RegionTransitionsAreReadOnceAndCached) {
  Bytes value = hex("02") + hex("78 7E 03 1D 01 00 15 3C 01 00") + hex("77 C7 0A 1F 02 1E 11 1E 00 00");
  PeerSql sql(kVersion);
  Peer peer({sql.outBindCall(kTransitions, 10000, value)});
  ASSERT_TRUE(open(peer));
  TZRType* region = nullptr;
  ASSERT_EQ(conn->getTzRegionTransitions(313, &region), 0)
      << errorNumbers() << " " << (errors().getCount() ? text(0) : "") << " " << (peer.finish() ? "" : peer.error().c_str());
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(region->regionId, 313);
  ASSERT_EQ(region->transitionCount, 2);
  auto* t0 = static_cast<TZTransition*>(region->transitions->at(0));
  auto* t1 = static_cast<TZTransition*>(region->transitions->at(1));
  EXPECT_EQ(t0->year, 2026);
  EXPECT_EQ(t0->offsetHours, 1);
  EXPECT_EQ(t0->flag, 1);
  EXPECT_EQ(t1->year, 1999);
  EXPECT_EQ(t1->offsetHours, -3);
  EXPECT_EQ(t1->offsetMinutes, -30);
  EXPECT_EQ(conn->currentRegion, region);
  TZRType* again = nullptr;
  conn->currentRegion = nullptr;
  ASSERT_EQ(conn->getTzRegionTransitions(313, &again), 0);
  EXPECT_EQ(again, region);
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(sql.count(kTransitions), 1);
  // The region id as the in bind's NUMBER: 313 is C2 04 0E.
  EXPECT_NE(tnspeer::toHex(sql.lastBindRow()).find("C2 04 0E"), std::string::npos)
      << tnspeer::toHex(sql.lastBindRow());
  EXPECT_EQ(errors().getCount(), 0u);
}

// Back to the allocated state: the cached cursors closed, the logoff and
// the detach, in this order; the session and its records are gone after.
TEST_F(PeerConnTest, AllocatedStateEndsTheSession) {
  PeerSession s(true);
  Peer peer({Peer::step(Peer::call(0x08), tnspeer::dataPacket(tnspeer::callStatus(true))), s.call(),
             PeerSession::detach()});
  ASSERT_TRUE(peer.ok());
  // A session the connection owns, with a socket of its own.
  auto* own = new TTCServer(conn->errorHandler);
  auto* tcp = new ZuTCPIP;
  own->socket = tcp;
  conn->server = own;
  ASSERT_EQ(tcp->openPipe(reinterpret_cast<const unsigned char*>(peer.address().c_str())), 0);
  for (TTCNetBuffer* b : {static_cast<TTCNetBuffer*>(&own->readBuffer), static_cast<TTCNetBuffer*>(&own->writeBuffer)}) {
    b->converter = &link.cc;
    b->conversion = &link.cache;
    b->socket = tcp;
  }
  ASSERT_EQ(own->readBuffer.initialize(4, 4086), 0);
  ASSERT_EQ(own->writeBuffer.initialize(4, 4086), 0);
  own->readBuffer.deadline = TTCNetReadBuffer::deadlineAfter(20);
  own->connected = 1;
  own->serverVersion = kVersion;
  own->cursorCache.addValue(5);
  conn->connectFlags |= BASE_CONNECTED;
  EXPECT_EQ(conn->setToAllocatedState(), 0) << errorNumbers();
  conn->connectFlags &= static_cast<uint8_t>(~BASE_CONNECTED);
  EXPECT_EQ(conn->server, nullptr);
  EXPECT_EQ(conn->errorHandler, nullptr);
  EXPECT_TRUE(finish(peer));
  std::vector<std::string> r = requests(peer);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1], "03 09 00");
  EXPECT_EQ(r[2], "");
  EXPECT_EQ(s.counts().logoffs, 1);
}

}  // namespace
