// orawire23.so as a transaction manager drives it through its XA switch,
// against the TNS peer: the open string's logon, the JAVA_XA blocks and
// their binds, the branch states, lost sessions, recovery, and two threads
// with XA connections of their own.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peerconnect.h"
#include "peerdes.h"
#include "peerlogon.h"
#include "peersession.h"
#include "peerxa.h"
#include "xaharness.h"
#include "zutestenv.h"

using tnspeer::Bytes;
using tnspeer::Peer;
using tnspeer::PeerLogon;
using tnspeer::PeerSession;
using tnspeer::PeerXa;

namespace {

const uint32_t kVersion = 102010;

// The attach and the logon of a server of the given version.
std::vector<Peer::Step> logon(PeerLogon& l, unsigned major = 10, unsigned minor = 2) {
  const bool version10 = major >= 10;
  tnspeer::ProtocolReply p;
  p.charSet = 31;
  return {Peer::step(Peer::any(tnspeer::CONNECT), tnspeer::accept(4086)),
          Peer::step(Peer::any(), tnspeer::dataPacket(tnspeer::protocolReply(p))),
          Peer::step(Peer::any(), tnspeer::dataPacket(tnspeer::dataTypesReply())),
          Peer::step(Peer::call(0x3B),
                     tnspeer::dataPacket(tnspeer::versionReply(tnspeer::versionNumber(major, minor, 0, 1)))),
          l.sessionKeyStep(false, 16, version10),
          l.passwordStep(tnspeer::logonStatus(version10), version10)};
}

std::vector<Peer::Step> join(std::vector<std::vector<Peer::Step>> parts) {
  std::vector<Peer::Step> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<std::string> hexRequests(Peer& peer) {
  std::vector<std::string> out;
  for (const Bytes& r : peer.requests()) out.push_back(tnspeer::toHex(r));
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  for (const std::string& s : list)
    if (s == item) return true;
  return false;
}

class XaTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
    ASSERT_EQ(xa.load(ORAWIRE23_PATH), "");
  }
  static std::string openString(Peer& peer, const std::string& extra = "") {
    return "ORACLE_XA+HostName=127.0.0.1+PortNumber=" + std::to_string(peer.port()) +
           "+Sid=s+ACC=P/scott/tiger+SesTM=60" + extra + "+K=1";
  }
  // The direct way's session: logon and autocommit off, the work, then the
  // logoff and detach of xa_close.
  std::vector<Peer::Step> session(const std::vector<Peer::Step>& work, bool closes = true) {
    std::vector<Peer::Step> s = join({logon(user), {calls.call()}, work});
    if (closes) {
      s.push_back(calls.call());
      s.push_back(PeerSession::detach());
    }
    return s;
  }
  // Whether the calling thread has an XA connection of rmid: a forget
  // outside a heuristic end is out of order on one, -7 without one.
  bool present(int rmid) {
    XID probe = XaHarness::xid(1, "probe", "");
    return xa.forget(probe, rmid) == XAER_PROTO;
  }

  XaHarness xa;
  PeerLogon user{u"scott", "tiger", false, false};
  PeerSession calls{true};
  PeerXa blocks{kVersion};
};

TEST_F(XaTest, TheSwitchNamesTheEntriesInOrder) {
  xa_switch_t* s = xa.sw;
  EXPECT_STREQ(s->name, "Corvane Oracle Server");
  EXPECT_EQ(s->flags, 0);
  EXPECT_EQ(s->version, 0);
  const char* names[] = {"xa_open", "xa_close", "xa_start", "xa_end", "xa_rollback",
                         "xa_prepare", "xa_commit", "xa_recover", "xa_forget", "xa_complete"};
  void* entries[] = {reinterpret_cast<void*>(s->xa_open_entry), reinterpret_cast<void*>(s->xa_close_entry),
                     reinterpret_cast<void*>(s->xa_start_entry), reinterpret_cast<void*>(s->xa_end_entry),
                     reinterpret_cast<void*>(s->xa_rollback_entry), reinterpret_cast<void*>(s->xa_prepare_entry),
                     reinterpret_cast<void*>(s->xa_commit_entry), reinterpret_cast<void*>(s->xa_recover_entry),
                     reinterpret_cast<void*>(s->xa_forget_entry), reinterpret_cast<void*>(s->xa_complete_entry)};
  for (int i = 0; i < 10; i++) EXPECT_EQ(entries[i], xa.symbol(names[i])) << names[i];
  auto mq = reinterpret_cast<xa_switch_t* (*)()>(xa.symbol("MQStart_"));
  ASSERT_NE(mq, nullptr);
  EXPECT_EQ(mq(), s);
}

// Arguments are checked before anything else, with no XA connection open.
TEST_F(XaTest, ArgumentsAreCheckedFirst) {
  XID x = XaHarness::xid(1, "g", "b");
  XID tooLong = x;
  tooLong.gtrid_length = 65;
  XID list[2];
  xa_switch_t* s = xa.sw;
  struct {
    const char* what;
    int rc;
  } cases[] = {
      {"open rmid 0", s->xa_open_entry(const_cast<char*>("ORACLE_XA"), 0, TMNOFLAGS)},
      {"open null string", s->xa_open_entry(nullptr, 1, TMNOFLAGS)},
      {"open flags", s->xa_open_entry(const_cast<char*>("ORACLE_XA"), 1, TMJOIN)},
      {"start null xid", s->xa_start_entry(nullptr, 1, TMNOFLAGS)},
      {"start flags", s->xa_start_entry(&x, 1, TMSUCCESS)},
      {"start gtrid past the data", s->xa_start_entry(&tooLong, 1, TMNOFLAGS)},
      {"end no flags", s->xa_end_entry(&x, 1, TMNOFLAGS)},
      {"commit flags", s->xa_commit_entry(&x, 1, TMJOIN)},
      {"prepare flags", s->xa_prepare_entry(&x, 1, TMONEPHASE)},
      {"rollback rmid", s->xa_rollback_entry(&x, -1, TMNOFLAGS)},
      {"forget flags", s->xa_forget_entry(&x, 1, TMFAIL)},
      {"recover count", s->xa_recover_entry(list, 0, 1, TMSTARTRSCAN)},
      {"recover null", s->xa_recover_entry(nullptr, 2, 1, TMSTARTRSCAN)},
      {"recover flags", s->xa_recover_entry(list, 2, 1, TMJOIN)},
      {"close flags", s->xa_close_entry(nullptr, 1, TMSUCCESS)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rc, XAER_INVAL) << c.what;
  // Well-formed calls with nothing open.
  EXPECT_EQ(xa.start(x, 1), XAER_RMFAIL);
  EXPECT_EQ(xa.close(1), XAER_RMERR);
  int handle = 0, result = 0;
  EXPECT_EQ(s->xa_complete_entry(&handle, &result, 1, TMNOFLAGS), XAER_RMERR);
}

TEST_F(XaTest, OpenLogsOnAndASecondOpenReusesTheConnection) {
  Peer peer(session({}));
  ASSERT_TRUE(peer.ok());
  const std::string info = openString(peer);
  ASSERT_EQ(xa.open(info, 3), XA_OK);
  EXPECT_TRUE(present(3));
  EXPECT_EQ(xa.open(info, 3), XA_OK);
  EXPECT_EQ(xa.close(3), XA_OK);
  EXPECT_FALSE(present(3));
  ASSERT_TRUE(peer.finish()) << peer.error();
  EXPECT_EQ(user.receivedPassword(), "tiger");
  // Autocommit off once after the logon, the logoff at the close.
  EXPECT_EQ(calls.order(), (std::vector<uint8_t>{tnspeer::AUTOCOMMIT_OFF, tnspeer::LOGOFF}));
  EXPECT_TRUE(contains(hexRequests(peer), "03 0D 00"));
}

TEST_F(XaTest, AServerBefore817IsRefused) {
  Peer peer(logon(user, 8, 1));
  ASSERT_TRUE(peer.ok());
  EXPECT_EQ(xa.open(openString(peer), 1), XAER_RMERR);
  EXPECT_FALSE(present(1));
  peer.finish();
}

TEST_F(XaTest, AMalformedOpenStringIsInvalid) {
  for (const char* info : {"XA_ORACLE+HostName=h", "ORACLE_XA+HostName", "ORACLE_XA+ACC=u/p", "ORACLE_XA+ACC=P/user",
                           "ORACLE_XA+SesTM=ten", "ORACLE_XA+CCL=70000"})
    EXPECT_EQ(xa.open(info, 1), XAER_INVAL) << info;
  EXPECT_FALSE(present(1));
}

// Start, end and a read-only prepare: the blocks and their binds, the
// states they leave, and autocommit back on after the end.
TEST_F(XaTest, ABranchRunsAsJavaXaBlocks) {
  Peer peer(session({blocks.block("xa_start_new(:2,:3,:4,:5,:6)", 0), blocks.block("xa_end_new(:2,:3,:4,:5)", 0),
                     calls.call(), blocks.block("xa_prepare_new(:2,:3,:4)", 24767)}));
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(xa.open(openString(peer), 2), XA_OK);
  XID x = XaHarness::xid(0x1234, "global-1", "b1");
  EXPECT_EQ(xa.start(x, 2), XA_OK);
  EXPECT_EQ(xa.start(x, 2), XAER_PROTO);  // active: no second start
  EXPECT_EQ(xa.end(x, 2), XA_OK);
  EXPECT_EQ(xa.prepare(x, 2), XA_RDONLY);
  // Read only: nothing is left to commit.
  EXPECT_EQ(xa.commit(x, 2), XAER_PROTO);
  EXPECT_EQ(xa.close(2), XA_OK);
  ASSERT_TRUE(peer.finish()) << peer.error();

  std::vector<tnspeer::XaBlock> b = blocks.blocks();
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].sql, "begin :1:=JAVA_XA.xa_start_new(:2,:3,:4,:5,:6); END;");
  // The integers travel as VARNUM (6), the identifier's parts as RAW.
  EXPECT_EQ(b[0].types, (std::vector<uint8_t>{6, 6, 23, 23, 6, 6}));
  EXPECT_EQ(b[0].formatId, 0x1234);
  EXPECT_EQ(b[0].gtrid, "global-1");
  EXPECT_EQ(b[0].bqual, "b1");
  EXPECT_EQ(b[0].extras, (std::vector<int64_t>{60, 0}));
  EXPECT_EQ(b[1].extras, (std::vector<int64_t>{TMSUCCESS}));
  EXPECT_EQ(b[2].types, (std::vector<uint8_t>{6, 6, 23, 23}));
  EXPECT_EQ(calls.order(), (std::vector<uint8_t>{tnspeer::AUTOCOMMIT_OFF, tnspeer::AUTOCOMMIT_ON, tnspeer::LOGOFF}));
}

TEST_F(XaTest, APreparedBranchCommits) {
  Peer peer(session({blocks.block("xa_start_new(:2,:3,:4,:5,:6)", 0), blocks.block("xa_end_new(:2,:3,:4,:5)", 0),
                     calls.call(), blocks.block("xa_prepare_new(:2,:3,:4)", 0),
                     blocks.block("xa_commit_new(:2,:3,:4,:5)", 0)}));
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(xa.open(openString(peer), 2), XA_OK);
  XID x = XaHarness::xid(7, "g2", "");
  ASSERT_EQ(xa.start(x, 2), XA_OK);
  ASSERT_EQ(xa.end(x, 2), XA_OK);
  EXPECT_EQ(xa.prepare(x, 2), XA_OK);
  EXPECT_EQ(xa.commit(x, 2), XA_OK);
  // The branch is done: rolling it back has nothing to do on the server.
  EXPECT_EQ(xa.rollback(x, 2), XA_OK);
  EXPECT_EQ(xa.close(2), XA_OK);
  ASSERT_TRUE(peer.finish()) << peer.error();
  std::vector<tnspeer::XaBlock> b = blocks.blocks();
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[3].extras, (std::vector<int64_t>{0}));  // two phases
  EXPECT_EQ(b[3].bqual, "");
}

// A rollback of an active branch is out of order; of a branch that never
// started it does nothing.
TEST_F(XaTest, RollbackOutsideItsStates) {
  Peer peer(session({blocks.block("xa_start_new(:2,:3,:4,:5,:6)", 0), blocks.block("xa_end_new(:2,:3,:4,:5)", 0),
                     calls.call()}));
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(xa.open(openString(peer), 4), XA_OK);
  XID x = XaHarness::xid(1, "g", "b");
  EXPECT_EQ(xa.rollback(x, 4), XA_OK);
  ASSERT_EQ(xa.start(x, 4), XA_OK);
  EXPECT_EQ(xa.rollback(x, 4), XAER_PROTO);
  EXPECT_EQ(xa.close(4), XAER_PROTO);  // still active
  EXPECT_EQ(blocks.blocks().size(), 1u);
  EXPECT_EQ(xa.end(x, 4, TMFAIL), XA_OK);
  EXPECT_EQ(xa.close(4), XA_OK);
  ASSERT_TRUE(peer.finish()) << peer.error();
}

// Statuses that mean the session is gone end the XA connection: -7, and
// the transaction manager must open again.
TEST_F(XaTest, ALostSessionRemovesTheXaConnection) {
  struct Case {
    const char* what;
    uint16_t number;  // 0: the peer closes the connection
    const char* text;
  } cases[] = {{"dropped", 0, ""},
               {"1012", 1012, "ORA-01012: not logged on"},
               {"28", 28, "ORA-00028: your session has been killed"},
               {"24794", 24794, "ORA-24794: no active DTP service found"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeerLogon l(u"scott", "tiger", false, false);
    PeerSession s(true);
    PeerXa p(kVersion);
    std::vector<Peer::Step> steps = join({logon(l), {s.call()}});
    if (c.number) {
      steps.push_back(p.refused("xa_start_new(:2,:3,:4,:5,:6)", c.number, c.text));
      // The session is ended all the same.
      steps.push_back(s.call());
      steps.push_back(PeerSession::detach());
    } else {
      steps.push_back(p.dropped("xa_start_new(:2,:3,:4,:5,:6)"));
    }
    Peer peer(steps);
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(xa.open(openString(peer), 5), XA_OK);
    XID x = XaHarness::xid(1, "g", "b");
    EXPECT_EQ(xa.start(x, 5), XAER_RMFAIL);
    EXPECT_FALSE(present(5));
    EXPECT_EQ(xa.end(x, 5, TMSUCCESS), XAER_RMFAIL);
    peer.finish();
  }
}

// A branch call the server never answers is given up at the open string's
// session time-out, and the session goes with it. The peer holds the call
// until the driver lets go, or far past that time-out.
TEST_F(XaTest, AnUnansweredBranchCallEndsAtTheSessionTimeOut) {
  Peer::Step held = blocks.block("xa_start_new(:2,:3,:4,:5,:6)", 0);
  held.custom = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 15000);
    return true;
  };
  Peer peer(join({logon(user), {calls.call(), held}}));
  ASSERT_TRUE(peer.ok());
  const std::string open = "ORACLE_XA+HostName=127.0.0.1+PortNumber=" + std::to_string(peer.port()) +
                           "+Sid=s+ACC=P/scott/tiger+SesTM=1+K=1";
  ASSERT_EQ(xa.open(open, 6), XA_OK);
  XID x = XaHarness::xid(1, "g", "b");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(xa.start(x, 6), XAER_RMFAIL);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
  EXPECT_FALSE(present(6));
  peer.finish();
}

TEST_F(XaTest, RecoveryScansThePendingTransactions) {
  std::vector<tnspeer::PendingRow> rows = {{11, "gtrid-a", "q1"}, {12, "gtrid-b", ""}, {13, std::string(64, 'z'), "q3"}};
  Peer peer(session(blocks.pending(rows)));
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(xa.open(openString(peer), 6), XA_OK);
  XID got[4];
  memset(got, 0x5A, sizeof got);
  EXPECT_EQ(xa.recover(got, 2, 6, TMNOFLAGS), XAER_INVAL);  // no scan open
  const int first = xa.recover(got, 2, 6, TMSTARTRSCAN);
  if (first != 2) peer.finish();
  ASSERT_EQ(first, 2) << peer.error();
  EXPECT_EQ(xa.recover(got + 2, 2, 6, TMENDRSCAN), 1);
  // The list is gone: a further call needs a new scan.
  EXPECT_EQ(xa.recover(got, 2, 6, TMNOFLAGS), XAER_INVAL);
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    XID want = XaHarness::xid(rows[i].formatId, rows[i].gtrid, rows[i].bqual);
    EXPECT_EQ(memcmp(&got[i], &want, sizeof want), 0);
  }
  // Nothing past the count was written.
  const unsigned char* rest = reinterpret_cast<const unsigned char*>(&got[3]);
  for (size_t k = 0; k < sizeof(XID); k++) ASSERT_EQ(rest[k], 0x5A) << k;
  EXPECT_EQ(xa.close(6), XA_OK);
  ASSERT_TRUE(peer.finish()) << peer.error();
}

// After a restart the in-doubt branches recovery reports are committed or
// rolled back on the server, whatever the new connection's own state.
TEST_F(XaTest, RecoveredBranchesReachTheServer) {
  std::vector<tnspeer::PendingRow> rows = {{21, "in-doubt-1", "b"}, {22, "in-doubt-2", "b"}};
  std::vector<Peer::Step> work = blocks.pending(rows);
  work.push_back(blocks.block("xa_commit_new(:2,:3,:4,:5)", 0));
  work.push_back(blocks.block("xa_rollback_new(:2,:3,:4)", 0));
  Peer peer(session(work));
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(xa.open(openString(peer), 7), XA_OK);
  XID got[2];
  ASSERT_EQ(xa.recover(got, 2, 7, TMSTARTRSCAN | TMENDRSCAN), 2);
  EXPECT_EQ(xa.commit(got[0], 7), XA_OK);
  EXPECT_EQ(xa.rollback(got[1], 7), XA_OK);
  // Done with: they are not in doubt any more.
  EXPECT_EQ(xa.commit(got[0], 7), XAER_PROTO);
  EXPECT_EQ(xa.close(7), XA_OK);
  ASSERT_TRUE(peer.finish()) << peer.error();
  std::vector<tnspeer::XaBlock> b = blocks.blocks();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].gtrid, "in-doubt-1");
  EXPECT_EQ(b[0].formatId, 21);
  EXPECT_EQ(b[1].gtrid, "in-doubt-2");
}

// Two threads on one resource manager id: each has its own XA connection
// and session, and its branch goes to its own server.
TEST_F(XaTest, EachThreadHasItsOwnXaConnection) {
  struct Side {
    PeerLogon user{u"scott", "tiger", false, false};
    PeerSession calls{true};
    PeerXa blocks{kVersion};
    std::unique_ptr<Peer> peer;
    int results[4] = {-99, -99, -99, -99};
  } sides[2];
  for (Side& s : sides)
    s.peer.reset(new Peer(join({logon(s.user), {s.calls.call()}, {s.blocks.block("xa_start_new(:2,:3,:4,:5,:6)", 0)},
                                {s.blocks.block("xa_end_new(:2,:3,:4,:5)", 0), s.calls.call()},
                                {s.calls.call(), PeerSession::detach()}})));
  std::vector<std::thread> threads;
  std::atomic<int> opened{0};
  for (int i = 0; i < 2; i++)
    threads.emplace_back([&, i] {
      Side& s = sides[i];
      s.results[0] = xa.open(openString(*s.peer), 9);
      opened++;
      // Both are open before either goes on.
      while (opened < 2) std::this_thread::yield();
      XID x = XaHarness::xid(100 + i, "thread-" + std::to_string(i), "b");
      s.results[1] = xa.start(x, 9);
      s.results[2] = xa.end(x, 9);
      s.results[3] = xa.close(9);
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    Side& s = sides[i];
    EXPECT_EQ(std::vector<int>(s.results, s.results + 4), std::vector<int>(4, XA_OK));
    ASSERT_TRUE(s.peer->finish()) << s.peer->error();
    std::vector<tnspeer::XaBlock> b = s.blocks.blocks();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].gtrid, "thread-" + std::to_string(i));
    EXPECT_EQ(b[0].formatId, 100 + i);
  }
}

}  // namespace
