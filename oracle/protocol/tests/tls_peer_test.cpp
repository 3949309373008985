// The attach over TLS: the peer behind a TLS front of its own, and the
// command-line server for the connections that end at the handshake.
#include <gtest/gtest.h>

#include <string>

#include "peerconnect.h"
#include "peerdes.h"
#include "peerlogon.h"
#include "peertls.h"
#include "tlsserver.h"
#include "ttcsession.h"

using tnspeer::Bytes;
using tnspeer::Peer;
using tnspeer::TlsFront;

namespace {

class TlsAttach : public zutest::TlsFilesSuite<SessionTest> {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    if (!tnspeer::tlsAvailable()) GTEST_SKIP() << "no TLS library";
    data.encryptionMethod = 1;
    data.trustStore = cdup(file("ca.pem").c_str());
    setText(&data.hostName, "127.0.0.1");
  }
  void aim(int port) { setText(&data.portNumber, std::to_string(port).c_str()); }
  // With close set, the peer drops the connection after its reply, as the redirect steps need.
  static Peer::Step connectStep(Bytes reply, bool close = false) {
    Peer::Step s = Peer::step(Peer::any(tnspeer::CONNECT), reply);
    s.closeAfter = close;
    return s;
  }
  // A certificate whose handshake is expected to fail.
  bool serve(zutest::TlsServer& s, const char* cert) {
    return s.start({"-cert", file(cert), "-key", file("srv.key")}, home() + "/server.log");
  }
  std::string log() { return zutest::readFile(home() + "/server.log"); }
};

TEST_F(TlsAttach, AttachesNegotiatesAndLogsOnThroughTheTlsPeer) {
  if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
  data.wantedCodePage = -1;
  setText(&data.userName, "scott");
  setText(&data.password, "tiger");
  tnspeer::ProtocolReply p;
  p.charSet = 873;
  tnspeer::PeerLogon logon(u"scott", "tiger", true, false);
  Peer peer({connectStep(tnspeer::accept(4086)), Peer::step(Peer::any(), tnspeer::dataPacket(tnspeer::protocolReply(p))),
             Peer::step(Peer::any(), tnspeer::dataPacket(tnspeer::dataTypesReply())),
             Peer::step(Peer::call(0x3B), tnspeer::dataPacket(tnspeer::versionReply(tnspeer::versionNumber(10, 2, 0, 1)))),
             logon.sessionKeyStep(false, 16, true), logon.passwordStep(tnspeer::logonStatus(true), true)});
  TlsFront front(file("server.pem"), file("srv.key"), peer.address());
  ASSERT_TRUE(front.ok());
  // The client goes to the front's port, not the peer's, so what the peer receives has come
  // through TLS.
  aim(front.port());
  ASSERT_EQ(server.serverAttach(&data), 0) << errorNumbers();
  EXPECT_EQ(server.socket->getProtocolType(), ZU_PROTOCOL_SSL);
  EXPECT_EQ(server.sessionBegin(1), 0) << errorNumbers();
  // The character set was given in the peer's protocol reply, so this also shows that the
  // negotiation came through whole.
  EXPECT_EQ(server.wireCharSet, 873);
  EXPECT_EQ(data.serverVersion, 102010u);
  server.serverDetach();
  EXPECT_TRUE(peer.finish()) << peer.error();
  EXPECT_TRUE(front.finish()) << front.error();
  EXPECT_EQ(logon.receivedPassword(), "tiger");
}

TEST_F(TlsAttach, WrongHostNameInCertificateIsRefused) {
  zutest::TlsServer tls;
  ASSERT_TRUE(serve(tls, "server.pem")) << log();
  // The certificate in server.pem does not carry this name, so the attach must fail even though
  // the address matches.
  data.hostNameInCertificate = cdup("otherhost");
  aim(tls.port);
  EXPECT_EQ(server.serverAttach(&data), TTC_FAILED);
  EXPECT_EQ(errorNumbers(), "7568,7527");
  EXPECT_EQ(last()->getMessageId(), 11603u);
  EXPECT_EQ(last()->getNativeOnly(), 1);
  // A refused handshake must leave the session unconnected.
  EXPECT_EQ(server.connected, 0);
}

TEST_F(TlsAttach, RefusedMethodsOpenNoConnection) {
  zutest::Listener listener;
  ASSERT_TRUE(listener.ok());
  aim(listener.port());
  for (uint32_t method : {3u, 4u}) {
    // A new server object for each method, so that nothing from the first failed attach reaches
    // the second.
    TTCServer fresh(&handler);
    data.encryptionMethod = method;
    EXPECT_EQ(fresh.serverAttach(&data), TTC_FAILED) << method;
    EXPECT_EQ(errorNumbers(), "7531") << method;
    EXPECT_EQ(last()->getMessageId(), 11603u) << method;
    // Without this the second round would find "7531" twice and fail the comparison.
    errors().clear();
  }
  int fd = listener.accept();  // waits a few seconds for a connection that never comes
  EXPECT_LT(fd, 0);
  if (fd >= 0) close(fd);
}

// A redirect names the host but never the certificate name: the configured
// one still holds on the redirected connection, so a second listener whose
// certificate lacks it is refused even though it matches the address.
TEST_F(TlsAttach, RedirectKeepsTheConfiguredCertificateName) {
  // Nothing behind the second front: a handshake there would be the fault.
  TlsFront second(file("server.pem"), file("srv.key"), "");
  Peer first({connectStep(tnspeer::redirect("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=" +
                                            std::to_string(second.port()) + "))"),
                          true)});
  // The certificate in othername.pem carries the configured name, so the first connection passes
  // and the redirect is read.
  TlsFront front(file("othername.pem"), file("srv.key"), first.address());
  ASSERT_TRUE(front.ok() && second.ok());
  data.hostNameInCertificate = cdup("otherhost");
  aim(front.port());
  EXPECT_EQ(server.serverAttach(&data), TTC_FAILED);
  EXPECT_TRUE(front.finish()) << front.error();
  EXPECT_TRUE(first.finish()) << first.error();
  // The front reports failure because the client breaks off its handshake, which is the result
  // wanted here.
  EXPECT_FALSE(second.finish());
  EXPECT_EQ(errorNumbers(), "7568,7527");
  EXPECT_EQ(last()->getMessageId(), 11603u);
}

TEST_F(TlsAttach, RedirectWithoutACertificateNameChecksTheNewHost) {
  // Built from the far end back: the redirect text needs the port of the second front, and that
  // front needs the address of its peer.
  Peer second({connectStep(tnspeer::accept(2048))});
  TlsFront secondFront(file("server.pem"), file("srv.key"), second.address());
  Peer first({connectStep(tnspeer::redirect("(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=" +
                                            std::to_string(secondFront.port()) + "))"),
                          true)});
  TlsFront firstFront(file("server.pem"), file("srv.key"), first.address());
  ASSERT_TRUE(firstFront.ok() && secondFront.ok());
  aim(firstFront.port());
  EXPECT_EQ(server.serverAttach(&data), 0) << errorNumbers();
  server.serverDetach();
  EXPECT_TRUE(first.finish()) << first.error();
  EXPECT_TRUE(second.finish()) << second.error();
  ASSERT_EQ(second.requests().size(), 1u);
  // The client repeats its CONNECT request unchanged, byte for byte, on the redirected connection.
  EXPECT_EQ(first.requests()[0], second.requests()[0]);
}

}  // namespace
