// An ODBC connection joins the XA branch its thread's transaction manager
// opened (attribute 1208): the delayed start goes out on the connection's
// own session, statements stop committing on their own, and leaving gives
// the earlier autocommit back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "or8peertest.h"
#include "or8xa.h"
#include "peersession.h"
#include "peerxa.h"

using tnspeer::Peer;
using tnspeer::PeerSession;
using tnspeer::PeerXa;

namespace {

class EnlistTest : public PeerConnTest {
 protected:
  static int open(const char* source, int rmid) {
    std::string info = std::string("ORACLE_XA+HostName=127.0.0.1+PortNumber=1+Sid=s+ACC=P/u/p+K=3+DataSource=") + source;
    return xa_open(&info[0], rmid, TMNOFLAGS);
  }
  static XID xid(const char* gtrid) {
    XID x = {};
    x.formatID = 77;
    x.gtrid_length = static_cast<long>(strlen(gtrid));
    memcpy(x.data, gtrid, strlen(gtrid));
    return x;
  }
  int enlist(bool on) {
    ZuErrorKeeper::setErrorList(&conn->errorList);
    int rc = conn->setEnlistment(on);
    ZuErrorKeeper::giveUpErrorList();
    return rc;
  }
};

TEST_F(EnlistTest, ADsnLessConnectionJoinsTheDefaultBranch) {
  PeerSession s(true);
  PeerXa blocks(kPeerVersion);
  Peer peer({s.call(), blocks.block("xa_start_new(:2,:3,:4,:5,:6)", 0), blocks.block("xa_end_new(:2,:3,:4,:5)", 0),
             s.call()});
  ASSERT_TRUE(PeerConnTest::open(peer));
  ASSERT_EQ(open("dEfAuLt", 1), XA_OK);
  XID x = xid("enlisted-branch");
  // The enlistment way: the start waits for the connection.
  ASSERT_EQ(xa_start(&x, 1, TMNOFLAGS), XA_OK);
  EXPECT_EQ(peer.requests().size(), 0u);

  ASSERT_EQ(conn->autoCommitOption, 32);
  ASSERT_EQ(enlist(true), 0);
  EXPECT_EQ(conn->autoCommitOption, 0);
  // Joined: the branch ends on the connection's session.
  EXPECT_EQ(xa_end(&x, 1, TMSUCCESS), XA_OK);
  ASSERT_EQ(enlist(false), 0);
  EXPECT_EQ(conn->autoCommitOption, 32);
  EXPECT_EQ(xa_close(nullptr, 1, TMNOFLAGS), XA_OK);
  EXPECT_TRUE(finish(peer));

  std::vector<tnspeer::XaBlock> b = blocks.blocks();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].gtrid, "enlisted-branch");
  EXPECT_EQ(b[0].formatId, 77);
  EXPECT_EQ(s.order(), (std::vector<uint8_t>{tnspeer::AUTOCOMMIT_OFF, tnspeer::AUTOCOMMIT_ON}));
  EXPECT_EQ(conn->errorList.getCount(), 0u);
}

// No XA connection of this thread for the data source: 1226, nothing
// changes.
TEST_F(EnlistTest, WithoutABranchTheConnectionStaysAsItWas) {
  Peer peer({});
  ASSERT_TRUE(PeerConnTest::open(peer));
  ASSERT_EQ(open("Other", 2), XA_OK);
  EXPECT_EQ(enlist(true), 1);
  EXPECT_EQ(conn->autoCommitOption, 32);
  ASSERT_EQ(conn->errorList.getCount(), 1u);
  EXPECT_EQ(conn->errorList.errorAt(0)->number, OR8_MSG_XA_NO_CONNECTION);
  // Leaving when not joined is no error.
  conn->errorList.clear();
  EXPECT_EQ(conn->unEnlistInXa(), 0);
  EXPECT_EQ(xa_close(nullptr, 2, TMNOFLAGS), XA_OK);
  EXPECT_TRUE(finish(peer));
}

// A failed start leaves the connection out of the branch: 907.
TEST_F(EnlistTest, ARefusedStartIsReported) {
  PeerSession s(true);
  PeerXa blocks(kPeerVersion);
  Peer peer({s.call(), blocks.refused("xa_start_new(:2,:3,:4,:5,:6)", 24756, "ORA-24756: transaction does not exist")});
  ASSERT_TRUE(PeerConnTest::open(peer));
  ASSERT_EQ(open("DEFAULT", 3), XA_OK);
  XID x = xid("g");
  ASSERT_EQ(xa_start(&x, 3, TMNOFLAGS), XA_OK);
  EXPECT_EQ(enlist(true), 1);
  ASSERT_GE(conn->errorList.getCount(), 1u);
  EXPECT_EQ(conn->errorList.errorAt(conn->errorList.getCount() - 1)->number, OR8_MSG_XA_START_FAILED);
  EXPECT_EQ(conn->autoCommitOption, 32);
  EXPECT_TRUE(finish(peer));
  // The XA connection let go of the session: closing it sends nothing.
  EXPECT_EQ(xa_close(nullptr, 3, TMNOFLAGS), XA_OK);
}

// An enlisted connection whose session goes, by a disconnect or lost first,
// leaves no XA connection pointing at it: the next xa_end on the thread
// fails cleanly instead of using the freed session. A lost one's branch
// goes at once, before the disconnect.
class SessionGoneTest : public EnlistTest {
 protected:
  void sessionGoes(bool lost) {
    server.errorHandler = nullptr;  // the disconnect deletes the connection's handler
    PeerSession s(true);
    PeerXa blocks(kPeerVersion);
    Peer peer({s.call(), blocks.block("xa_start_new(:2,:3,:4,:5,:6)", 0)});
    // A session of its own on the heap, as a logon makes it.
    auto* own = new TTCServer();
    own->errorHandler = conn->errorHandler;
    own->connected = 1;
    own->serverVersion = kPeerVersion;
    own->wireOptimizations[2] = 1;
    own->cachedCursorLimit = 8;
    ASSERT_TRUE(link.open(peer, own->readBuffer, own->writeBuffer, 4086));
    own->socket = &link.tcp;
    own->readBuffer.deadline = TTCNetReadBuffer::deadlineAfter(20);
    conn->server = own;
    ASSERT_EQ(open("DEFAULT", 4), XA_OK);
    XID x = xid("gone");
    ASSERT_EQ(xa_start(&x, 4, TMNOFLAGS), XA_OK);
    ASSERT_EQ(enlist(true), 0);
    if (lost) {
      // The loss as a call finds it.
      own->wire.lose();
      conn->connectFlags |= BASE_CONNECTED;
      conn->postWireFailure();
      conn->connectFlags &= ~BASE_CONNECTED;
      EXPECT_TRUE(conn->isConnectionLost());
      EXPECT_EQ(xa_end(&x, 4, TMSUCCESS), XAER_RMFAIL);
    }
    own->socket = nullptr;  // the link's, not the session's to delete
    ZuErrorKeeper::setErrorList(&conn->errorList);
    EXPECT_EQ(conn->setToAllocatedState(), 0);
    ZuErrorKeeper::giveUpErrorList();
    EXPECT_EQ(conn->server, nullptr);
    EXPECT_TRUE(finish(peer));
    // No session to end the branch on; for the disconnected one a new one
    // cannot be made (nothing listens at its address).
    EXPECT_EQ(xa_end(&x, 4, TMSUCCESS), XAER_RMFAIL);
    // The branch the disconnected session left stays active for the
    // transaction manager; the next test starts without it.
    {
      std::lock_guard<std::recursive_mutex> g(OraXaConnLock);
      if (TTCXaServer* xa = getXaConnection(4, or8XaThreadId())) xa->state = OR8_XA_NOEXIST;
    }
    xa_close(nullptr, 4, TMNOFLAGS);
    EXPECT_EQ(getXaConnectionIndex(4, or8XaThreadId()), -1);
  }
};

TEST_F(SessionGoneTest, ADisconnectedSessionLeavesTheBranch) { sessionGoes(false); }
TEST_F(SessionGoneTest, ALostSessionLeavesTheBranchAtOnce) { sessionGoes(true); }

}  // namespace
