// The session calls against the TNS peer over loopback, after a real
// connect, negotiation and logon: the autocommit mode sent only on a
// change and again after a new logon, commit, rollback and logoff, failed
// calls, the cursor cache closed newest first, and a waiting call
// interrupted by a break from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "peerconnect.h"
#include "peercursor.h"
#include "peerlogon.h"
#include "peersession.h"
#include "ttcsession.h"

using tnspeer::Bytes;
using tnspeer::hex;
using tnspeer::Peer;
using tnspeer::PeerSession;

namespace {

// Requests of the connect, the negotiation and the logon.
const size_t kLogonRequests = 5;

// Gives the tests a session that is already logged on. A test passes its own steps to script,
// calls logOn, makes its session calls and detaches before it asks the peer to finish.
class PeerSessionTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    data.wantedCodePage = -1;
    // With no user name or password the logon is the external one, matching the externalStep in
    // the script and the 2 passed to sessionBegin.
    setText(&data.userName, nullptr);
    setText(&data.password, nullptr);
  }
  // A server in set 31, version 10.2, an external logon, the given steps
  // and the detach.
  std::vector<Peer::Step> script(std::vector<Peer::Step> steps) {
    tnspeer::ProtocolReply p;
    p.charSet = 31;
    tnspeer::PeerLogon logon(u"", "", false, false);
    std::vector<Peer::Step> s = {
        Peer::step(Peer::any(tnspeer::CONNECT), tnspeer::accept(4086)),
        Peer::step(Peer::any(), tnspeer::dataPacket(tnspeer::protocolReply(p))),
        Peer::step(Peer::any(), tnspeer::dataPacket(tnspeer::dataTypesReply())),
        Peer::step(Peer::call(0x3B), tnspeer::dataPacket(tnspeer::versionReply(tnspeer::versionNumber(10, 2, 0, 1)))),
        logon.externalStep(tnspeer::logonStatus(true))};
    s.insert(s.end(), steps.begin(), steps.end());
    // The detach is the last step of the script, so a test has to call serverDetach before finish
    // can succeed. It carries no payload and shows as "" at the end of calls.
    s.push_back(PeerSession::detach());
    return s;
  }
  ::testing::AssertionResult logOn(Peer& peer) {
    std::string a = peer.address();
    setText(&data.hostName, a.substr(0, a.find(',')).c_str());
    setText(&data.portNumber, a.substr(a.find(',') + 1).c_str());
    if (server.serverAttach(&data) != 0) return ::testing::AssertionFailure() << "attach";
    // Limits the reads from here on to 20 seconds, so a reply that never comes fails the test
    // instead of hanging it.
    server.readBuffer.deadline = TTCNetReadBuffer::deadlineAfter(20);
    if (server.sessionBegin(2) != 0) return ::testing::AssertionFailure() << "logon";
    return ::testing::AssertionSuccess();
  }
  // The requests after the logon.
  static std::vector<std::string> calls(Peer& peer) {
    std::vector<std::string> out;
    std::vector<Bytes> r = peer.requests();
    // The five skipped requests are the connect, protocol, data types, version and logon steps of
    // script; index 5 is the first one a test causes itself.
    for (size_t i = kLogonRequests; i < r.size(); i++) out.push_back(tnspeer::toHex(r[i]));
    return out;
  }
  static Bytes error(uint16_t number, const std::string& text) {
    tnspeer::Status s;
    s.returnCode = number;
    s.text = text;
    s.version10 = true;
    return tnspeer::errorMessage(s);
  }
  std::vector<int16_t> closed;
  // Expects a cursor close and notes its id in closed, in order of arrival. The match function
  // returns an empty string to accept the request and a reason to refuse it. It holds a pointer to
  // the fixture, so the peer must not outlive the test.
  Peer::Step closeStep(Bytes reply) {
    Peer::Expect e = Peer::call(0x08);
    e.match = [this](const Bytes& p) -> std::string {
      int32_t id = 0;
      if (!tnspeer::decodeCursorCall(p, 0x08, &id)) return "not a close";
      closed.push_back(static_cast<int16_t>(id));
      return "";
    };
    return Peer::step(e, tnspeer::dataPacket(reply));
  }
};

// Makes a vector of a braced list, which EXPECT_EQ could not take as an operand by itself.
std::vector<uint8_t> codes(std::initializer_list<uint8_t> c) { return c; }

TEST_F(PeerSessionTest, AutocommitGoesOutOnlyOnAChangeAndAgainAfterANewLogon) {
  PeerSession first(true);
  {
    // Two calls are scripted for four setCommit calls: a repeated mode that went out would meet
    // the detach step and fail the script.
    Peer peer(script({first.call(), first.call()}));
    ASSERT_TRUE(logOn(peer));
    // After a logon the mode is -1, equal to neither 0 nor 1, so the first setCommit is sent
    // whichever mode it asks for.
    EXPECT_EQ(server.autoCommit, -1);
    EXPECT_EQ(server.setCommit(0), 0);
    EXPECT_EQ(server.setCommit(0), 0);
    EXPECT_EQ(server.autoCommit, 0);
    EXPECT_EQ(server.setCommit(1), 0);
    EXPECT_EQ(server.setCommit(1), 0);
    EXPECT_EQ(server.autoCommit, 1);
    EXPECT_EQ(server.serverDetach(), 0);
    // The detach puts the mode back to -1; otherwise a new logon could take the old session's mode
    // for its own and send nothing.
    EXPECT_EQ(server.autoCommit, -1);
    EXPECT_TRUE(peer.finish()) << peer.error();
    EXPECT_EQ(calls(peer), (std::vector<std::string>{"03 0D 00", "03 0C 00", ""}));
  }
  EXPECT_EQ(first.counts().autocommitOff, 1);
  EXPECT_EQ(first.counts().autocommitOn, 1);

  PeerSession second(true);
  // One call is scripted: the first setCommit(0) goes out because the mode is -1 again, the second
  // finds it already 0.
  Peer peer(script({second.call()}));
  ASSERT_TRUE(logOn(peer));
  EXPECT_EQ(server.setCommit(0), 0);
  EXPECT_EQ(server.setCommit(0), 0);
  EXPECT_EQ(server.serverDetach(), 0);
  EXPECT_TRUE(peer.finish()) << peer.error();
  EXPECT_EQ(second.order(), codes({tnspeer::AUTOCOMMIT_OFF}));
  EXPECT_EQ(records(), 0);
}

TEST_F(PeerSessionTest, CommitRollbackAndLogoffReachThePeer) {
  PeerSession s(true);
  Peer peer(script({s.call(), s.call(), s.call()}));
  ASSERT_TRUE(logOn(peer));
  // The code is the call number itself: 14 goes out as 03 0E 00 for a commit, 15 as 03 0F 00 for a
  // rollback.
  EXPECT_EQ(server.endTransact(14), 0);
  EXPECT_EQ(server.endTransact(13), TTC_FAILED);  // nothing sent: the rollback is the next request
  EXPECT_EQ(server.endTransact(15), 0);
  EXPECT_EQ(server.sessionEnd(), 0);
  EXPECT_EQ(server.serverDetach(), 0);
  EXPECT_EQ(server.sessionEnd(), 0);  // detached: nothing
  EXPECT_TRUE(peer.finish()) << peer.error();
  EXPECT_EQ(calls(peer), (std::vector<std::string>{"03 0E 00", "03 0F 00", "03 09 00", ""}));
  tnspeer::SessionCounts c = s.counts();
  EXPECT_EQ(c.commits, 1);
  EXPECT_EQ(c.rollbacks, 1);
  EXPECT_EQ(c.logoffs, 1);
  EXPECT_EQ(c.autocommitOn + c.autocommitOff, 0);
  for (const tnspeer::Packet& p : peer.packets()) {
    // Three bytes is the size of the plain session calls. The detach has an empty payload and is
    // not held to this check.
    if (p.payload().size() == 3) {
      EXPECT_EQ(p.dataFlags, 0);
    }
  }
  // The one record comes from the refused code 13; the sessionEnd after the detach adds none.
  ASSERT_EQ(records(), 1);
  EXPECT_EQ(last()->getMessageId(), 10717u);
}

TEST_F(PeerSessionTest, RefusedCallsFailAndLeaveTheModeAsItWas) {
  PeerSession s(true);
  Peer peer(script({s.call(error(1012, "ORA-01012: not logged on")), s.call(),
                    s.call(error(2089, "ORA-02089: COMMIT is not allowed in a subordinate session")),
                    s.call(error(1012, "ORA-01012: not logged on"))}));
  ASSERT_TRUE(logOn(peer));
  EXPECT_EQ(server.setCommit(1), TTC_FAILED);
  EXPECT_EQ(server.autoCommit, -1);
  ASSERT_EQ(records(), 1);
  EXPECT_EQ(last()->getCode(), 1012);
  EXPECT_EQ(server.setCommit(1), 0);  // sent again, as the mode never changed
  EXPECT_EQ(server.autoCommit, 1);
  EXPECT_EQ(server.endTransact(14), TTC_FAILED);
  EXPECT_EQ(last()->getCode(), 2089);
  EXPECT_EQ(narrow(last()->getErrorMessage()), "ORA-02089: COMMIT is not allowed in a subordinate session");
  EXPECT_EQ(server.sessionEnd(), TTC_FAILED);
  // One record for each of the three failed calls; the setCommit that succeeded between them added
  // none.
  EXPECT_EQ(records(), 3);
  EXPECT_EQ(server.serverDetach(), 0);
  EXPECT_TRUE(peer.finish()) << peer.error();
  // The peer counts requests as they arrive, whether or not it then refuses them: the mode was
  // sent twice, and the refused commit and logoff count as well.
  EXPECT_EQ(s.counts().autocommitOn, 2);
  EXPECT_EQ(s.counts().commits, 1);
  EXPECT_EQ(s.counts().logoffs, 1);
}

// The failed close of 9 leaves no record behind; the older record stays.
TEST_F(PeerSessionTest, CachedCursorsAreClosedNewestFirst) {
  Peer peer(script({closeStep(tnspeer::callStatus(true)), closeStep(error(1001, "ORA-01001: invalid cursor")),
                    closeStep(tnspeer::callStatus(true))}));
  ASSERT_TRUE(logOn(peer));
  // Code 13 is refused without sending, which leaves an older record in place before the cache is
  // emptied.
  EXPECT_EQ(server.endTransact(13), TTC_FAILED);
  for (int32_t id : {5, 9, 12}) server.cursorCache.addValue(id);
  // The ids go in as 5, 9, 12 and are closed as 12, 9, 5, so the second reply, the error, falls on
  // 9. The result is still 0, and 5 is closed after it.
  EXPECT_EQ(server.freeCursorCache(), 0);
  EXPECT_EQ(server.cursorCache.getCount(), 0u);
  ASSERT_EQ(records(), 1);
  EXPECT_EQ(last()->getMessageId(), 10717u);
  EXPECT_EQ(server.freeCursorCache(), 0);  // empty: nothing more is sent
  EXPECT_EQ(server.serverDetach(), 0);
  EXPECT_TRUE(peer.finish()) << peer.error();
  EXPECT_EQ(closed, (std::vector<int16_t>{12, 9, 5}));
}

// A commit the server holds is interrupted from another thread: the peer
// answers the break, the session resets, and the commit ends with the
// server's error.
TEST_F(PeerSessionTest, BreakFromAnotherThreadEndsAWaitingCall) {
  PeerSession s(true);
  Peer::Step held = s.call(Bytes());
  // With no reply the peer takes the commit and stays quiet, which keeps the calling thread
  // waiting.
  held.reply.clear();
  Peer::Expect breakMarker = Peer::any(tnspeer::MARKER);
  breakMarker.payload = hex("01 00 01");
  Peer::Expect reset = Peer::any(tnspeer::MARKER);
  reset.payload = hex("01 00 02");
  // The exchange has a fixed order: the peer answers the break marker 01 00 01 with its own, the
  // session then sends the reset marker 01 00 02, and the peer returns a reset together with error
  // 1013.
  Peer peer(script({held, Peer::step(breakMarker, tnspeer::marker(1, 1)),
                    Peer::step(reset, tnspeer::marker(1, 2) +
                                          tnspeer::dataPacket(error(1013, "ORA-01013: user requested cancel of current operation")))}));
  ASSERT_TRUE(logOn(peer));
  std::atomic<bool> done{false};
  int16_t rc = 1;
  // The result is stored before done is set. The loop below waits for the peer to hold the commit,
  // and done lets it end if the call returns early.
  std::thread caller([&] {
    rc = server.endTransact(14);
    done = true;
  });
  while (peer.requests().size() <= kLogonRequests && !done) std::this_thread::yield();
  EXPECT_EQ(server.oBreak(), 0);
  // The join must come before rc and the error records are read, as the other thread writes them.
  caller.join();
  EXPECT_EQ(rc, TTC_FAILED);
  ASSERT_GE(records(), 1);
  EXPECT_EQ(last()->getCode(), 1013);
  EXPECT_EQ(server.serverDetach(), 0);
  EXPECT_TRUE(peer.finish()) << peer.error();
  EXPECT_EQ(calls(peer), (std::vector<std::string>{"03 0E 00", "01 00 01", "01 00 02", ""}));
}

}  // namespace
