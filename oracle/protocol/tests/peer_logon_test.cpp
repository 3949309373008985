// The logon against the TNS peer over loopback: the peer draws its session
// key, sends it under its own verifier and decrypts the password itself.
#include <gtest/gtest.h>

#include <string>

#include "peerconnect.h"
#include "peerdes.h"
#include "peerlogon.h"
#include "ttcsession.h"

using tnspeer::Bytes;
using tnspeer::Peer;
using tnspeer::PeerLogon;

namespace {

// Runs a whole logon against a scripted peer on loopback and checks the result, the error records
// and the password the peer recovered. SetUp fills the attach data, script puts the connect and
// negotiation steps ahead of the given logon steps, and run attaches, begins the session and
// detaches. A test builds its PeerLogon first, because that object supplies the steps of the
// script and afterwards holds the decrypted password. The peer's own verdict is taken with finish
// once run has returned.
class PeerLogonTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // A skip here leaves SetUp and keeps the test body from running, so the base set-up has to
    // come first.
    if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
    data.wantedCodePage = -1;
    setText(&data.userName, "scott");
    setText(&data.password, "tiger");
  }
  // The connect and negotiation steps of a server in set 31, version 10.2,
  // then the given logon steps.
  std::vector<Peer::Step> script(std::vector<Peer::Step> logon) {
    tnspeer::ProtocolReply p;
    p.charSet = 31;
    std::vector<Peer::Step> s = {
        Peer::step(Peer::any(tnspeer::CONNECT), tnspeer::accept(4086)),
        Peer::step(Peer::any(), tnspeer::dataPacket(tnspeer::protocolReply(p))),
        Peer::step(Peer::any(), tnspeer::dataPacket(tnspeer::dataTypesReply())),
        Peer::step(Peer::call(0x3B), tnspeer::dataPacket(tnspeer::versionReply(tnspeer::versionNumber(10, 2, 0, 1))))};
    s.insert(s.end(), logon.begin(), logon.end());
    return s;
  }
  int16_t run(Peer& peer) {
    std::string a = peer.address();
    setText(&data.hostName, a.substr(0, a.find(',')).c_str());
    setText(&data.portNumber, a.substr(a.find(',') + 1).c_str());
    if (server.serverAttach(&data) != 0) return 1;
    int16_t rc = server.sessionBegin(1);
    server.serverDetach();
    return rc;
  }
};

TEST_F(PeerLogonTest, RightPasswordLogsOn) {
  PeerLogon logon(u"scott", "tiger", false, false);
  Peer peer(script({logon.sessionKeyStep(false, 16, true), logon.passwordStep(tnspeer::logonStatus(true), true)}));
  EXPECT_EQ(run(peer), 0);
  EXPECT_TRUE(peer.finish()) << peer.error();
  EXPECT_EQ(logon.receivedPassword(), "tiger");
  EXPECT_EQ(records(), 0);
}

TEST_F(PeerLogonTest, WrongPasswordIsRefusedByThePeer) {
  setText(&data.password, "lion");
  PeerLogon logon(u"scott", "tiger", false, false);
  // The step is scripted with a success status, yet the client must see 1017: the refusal comes
  // from the peer's own check of the password.
  Peer peer(script({logon.sessionKeyStep(false, 16, true), logon.passwordStep(tnspeer::logonStatus(true), true)}));
  EXPECT_EQ(run(peer), TTC_FAILED);
  EXPECT_TRUE(peer.finish()) << peer.error();
  EXPECT_NE(logon.receivedPassword(), "lion");
  ASSERT_EQ(records(), 1);
  EXPECT_EQ(last()->getCode(), 1017);
  EXPECT_EQ(narrow(last()->getErrorMessage()), "ORA-01017: invalid username/password; logon denied");
}

TEST_F(PeerLogonTest, PasswordAboutToExpireIsAWarning) {
  PeerLogon logon(u"SCOTT", "tiger", false, false);
  Peer peer(script({logon.sessionKeyStep(true, 16, true),
                    logon.passwordStep(tnspeer::logonWarning(28002, "ORA-28002: the password will expire", true), true)}));
  // A warning also comes back as TTC_FAILED although the password was right; the code in the
  // record tells the two apart.
  EXPECT_EQ(run(peer), TTC_FAILED);
  EXPECT_TRUE(peer.finish()) << peer.error();
  EXPECT_EQ(logon.receivedPassword(), "tiger");
  ASSERT_EQ(records(), 1);
  EXPECT_EQ(last()->getCode(), 28002);
}

TEST_F(PeerLogonTest, InstanceNotAvailableIsNativeOnly) {
  PeerLogon logon(u"scott", "tiger", false, false);
  Peer peer(script({logon.sessionKeyStep(false, 16, true),
                    logon.passwordStep(tnspeer::logonError(1034, "ORA-01034: ORACLE not available", true), true)}));
  EXPECT_EQ(run(peer), TTC_FAILED);
  EXPECT_TRUE(peer.finish()) << peer.error();
  ASSERT_EQ(records(), 1);
  EXPECT_EQ(last()->getCode(), 1034);
  EXPECT_EQ(last()->getNativeOnly(), 1);
}

}  // namespace
