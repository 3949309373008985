// The connect exchange against the TNS peer over loopback: a redirect to
// a second listener, a resend, a refusal, the detach, and the whole set-up
// with the logon.
#include <gtest/gtest.h>

#include <string>

#include "peerconnect.h"
#include "peerdes.h"
#include "peerlogon.h"
#include "ttcsession.h"

using tnspeer::Bytes;
using tnspeer::Peer;

namespace {

// Attaches the session's server through its descriptor instead of a ready-made link, so a test
// must call aim() on a listening peer before serverAttach().
class PeerConnect : public SessionTest {
 protected:
  // The descriptor names the peer's host and port.
  void aim(const Peer& peer) {
    // The address has the form host,port and is split at the first comma.
    std::string a = peer.address();
    setText(&data.hostName, a.substr(0, a.find(',')).c_str());
    setText(&data.portNumber, a.substr(a.find(',') + 1).c_str());
  }
  // Accepts only a CONNECT packet. With close set the peer hangs up after its reply, as the
  // redirect and refusal tests need; otherwise the connection stays open for further steps.
  static Peer::Step connectStep(Bytes reply, bool close = false) {
    Peer::Step s = Peer::step(Peer::any(tnspeer::CONNECT), reply);
    s.closeAfter = close;
    return s;
  }
};

TEST_F(PeerConnect, RedirectSendsTheSameConnectToTheSecondListener) {
  // Built before the first peer because its host and port go into the redirect text.
  Peer second({connectStep(tnspeer::accept(2048, 0x0001))});
  std::string a = second.address();
  std::string host = a.substr(0, a.find(',')), port = a.substr(a.find(',') + 1);
  Peer first({connectStep(tnspeer::redirect("(ADDRESS=(PROTOCOL=tcp)(HOST=" + host + ")(PORT=" + port + "))"), true)});
  aim(first);
  ASSERT_EQ(server.serverAttach(&data), 0) << errorNumbers();
  EXPECT_TRUE(first.finish()) << first.error();
  EXPECT_TRUE(second.finish()) << second.error();
  ASSERT_EQ(first.requests().size(), 1u);
  ASSERT_EQ(second.requests().size(), 1u);
  EXPECT_EQ(first.requests()[0], second.requests()[0]);
  std::string text = tnspeer::connectText(second.requests()[0]);
  // The descriptor was aimed at the first peer, so the CONNECT that reaches the second still names
  // the first one's port. The redirect changes where the bytes go, not what they say.
  EXPECT_NE(text.find("(PORT=" + narrow(data.portNumber) + ")"), std::string::npos) << text;
  EXPECT_EQ(server.sdu, 2048);
  EXPECT_EQ(server.serverByteOrder, 1);
  EXPECT_EQ(records(), 0);
}

TEST_F(PeerConnect, ResendSendsTheSameBytesAgain) {
  // Both steps run on one connection: the first does not close, and the client must send its
  // CONNECT again there. The offered 8192 is then cut to 4086.
  Peer peer({connectStep(tnspeer::resend()), connectStep(tnspeer::accept(8192, 0x0100))});
  aim(peer);
  ASSERT_EQ(server.serverAttach(&data), 0) << errorNumbers();
  EXPECT_TRUE(peer.finish()) << peer.error();
  ASSERT_EQ(peer.requests().size(), 2u);
  EXPECT_EQ(peer.requests()[0], peer.requests()[1]);
  EXPECT_EQ(server.sdu, 4086);
  EXPECT_EQ(server.serverByteOrder, 0x0100);
}

TEST_F(PeerConnect, RefusalWithAListenerNumberFailsTheAttach) {
  // 12170 gets the general listener message with the number filled in, not a catalogue text of its
  // own.
  Peer peer({connectStep(tnspeer::refuse(1, 0, "(DESCRIPTION=(TMP=)(ERR=12170))"), true)});
  aim(peer);
  EXPECT_EQ(server.serverAttach(&data), TTC_FAILED);
  ASSERT_EQ(records(), 1);
  EXPECT_EQ(narrow(last()->getErrorMessage()), "The listener refused the connection with error 12170.");
  EXPECT_EQ(last()->getNativeOnly(), 1);
  EXPECT_EQ(server.connected, 0);
}

TEST_F(PeerConnect, DetachSendsEndOfFileAndResetsTheVersion) {
  Peer peer({connectStep(tnspeer::accept(2048)), Peer::step(Peer::any(tnspeer::DATA), Bytes())});
  aim(peer);
  ASSERT_EQ(server.serverAttach(&data), 0) << errorNumbers();
  // Both copies get a value other than 81000, so the check below can see the descriptor's copy
  // being reset.
  data.serverVersion = server.serverVersion = 92040;
  EXPECT_EQ(server.serverDetach(), 0);
  EXPECT_TRUE(peer.finish()) << peer.error();
  std::vector<tnspeer::Packet> packets = peer.packets();
  ASSERT_EQ(packets.size(), 2u);
  // Eight bytes of header and the two-byte body 00 40, with no message behind it.
  EXPECT_EQ(packets[1].length, 10);
  EXPECT_EQ(packets[1].type, tnspeer::DATA);
  EXPECT_EQ(tnspeer::toHex(packets[1].body), "00 40");
  EXPECT_EQ(data.serverVersion, 81000u);
  EXPECT_EQ(server.connected, 0);
  EXPECT_EQ(server.serverDetach(), 0);  // a second detach sends nothing
}

TEST_F(PeerConnect, NegotiatesAndLogsOnThroughThePeer) {
  // Checked before any peer is built, because the logon steps depend on single DES.
  if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
  data.wantedCodePage = 4;
  setText(&data.userName, "scott");
  setText(&data.password, "tiger");
  // The name is given in upper case here although the descriptor holds it in lower case.
  tnspeer::PeerLogon logon(u"SCOTT", "tiger", true, true);
  tnspeer::ProtocolReply p;
  p.charSet = 35;
  p.nationalSet = 871;
  Peer::Expect protocol = Peer::any();
  // The text has 14 characters; length 15 takes in the closing zero byte, which belongs to the
  // expected payload.
  protocol.payload = tnspeer::hex("01 06 05 04 03 02 01 00") + std::string("Java_TTC-8.2.0", 15);
  Peer::Expect types = Peer::any();
  // The request must carry the national set 871 and the flags 2, the same values checked later in
  // wireCharSet and conversionFlags.
  types.payload = tnspeer::dataTypesRequest(871, 2);
  Peer::Expect version = Peer::call(0x3B);
  version.payload = tnspeer::hex("03 3B 00 01 02 01 00 01 01");
  // Six steps in fixed order: connect, protocol, data types, version, session key, password.
  // Version 9, 2, 0, 4 ends up as 92040, that is 9*10000 + 2*1000 + 0*100 + 4*10.
  Peer peer({connectStep(tnspeer::accept(4086)), Peer::step(protocol, tnspeer::dataPacket(tnspeer::protocolReply(p))),
             Peer::step(types, tnspeer::dataPacket(tnspeer::dataTypesReply())),
             Peer::step(version, tnspeer::dataPacket(tnspeer::versionReply(tnspeer::versionNumber(9, 2, 0, 4), "Rel", true))),
             logon.sessionKeyStep(), logon.passwordStep(tnspeer::logonStatus())});
  aim(peer);
  ASSERT_EQ(server.serverAttach(&data), 0) << errorNumbers();
  EXPECT_EQ(server.sessionBegin(1), 0) << errorNumbers();
  EXPECT_TRUE(peer.finish()) << peer.error();
  EXPECT_EQ(logon.receivedPassword(), "tiger");
  // One call for the session key and one for the password.
  ASSERT_EQ(logon.calls().size(), 2u);
  EXPECT_EQ(server.wireCharSet, 871);
  EXPECT_EQ(server.conversionFlags, 2);
  EXPECT_EQ(data.dbCharSetId, 35);
  EXPECT_EQ(data.ncharSetId, 871);
  EXPECT_EQ(data.serverVersion, 92040u);
  EXPECT_EQ(server.ncharInlineMax, 4000);
  EXPECT_EQ(records(), 0);
}

}  // namespace
