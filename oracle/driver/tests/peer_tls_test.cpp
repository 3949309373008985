// A tnsnames entry whose address says PROTOCOL = TCPS: the logon attaches
// over TLS to the TNS peer behind a TLS front, then sets up the session.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "or8test.h"
#include "peerconnect.h"
#include "peerdes.h"
#include "peerlogon.h"
#include "peersession.h"
#include "peersql.h"
#include "peertls.h"
#include "tlsserver.h"
#include "zusock.h"

using tnspeer::Peer;

namespace {

// The driver connects to the TLS front's port, and the front is given the plain peer's address, so
// the peer's script needs nothing about TLS. The suite's files serve both ends: server.pem and
// srv.key for the front, ca.pem for the driver's trust store.
class TlsLogon : public zutest::TlsFilesSuite<Or8Test> {};

TEST_F(TlsLogon, TcpsEntryAttachesOverTls) {
  if (!tnspeer::tlsAvailable()) GTEST_SKIP() << "no TLS library";
  if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
  tnspeer::PeerLogon logon(u"U", "p", false, false);
  tnspeer::PeerSession s(false);
  tnspeer::PeerSql sql(92040);
  tnspeer::ProtocolReply p;
  p.charSet = 31;
  // The steps are in the order the driver sends its requests, from connect packet to detach.
  Peer peer({Peer::step(Peer::any(tnspeer::CONNECT), tnspeer::accept(4086)),
             Peer::step(Peer::any(), tnspeer::dataPacket(tnspeer::protocolReply(p))),
             Peer::step(Peer::any(), tnspeer::dataPacket(tnspeer::dataTypesReply())),
             Peer::step(Peer::call(0x3B), tnspeer::dataPacket(tnspeer::versionReply(tnspeer::versionNumber(9, 2, 0, 4)))),
             logon.sessionKeyStep(false, 16, false), logon.passwordStep(tnspeer::logonStatus(false), false), s.call(),
             sql.statement("alter session set NLS_NUMERIC_CHARACTERS = '.,' TIME_ZONE ='-00:00' "),
             sql.query("SELECT TZ_OFFSET (DBTIMEZONE), TZ_OFFSET (SESSIONTIMEZONE) FROM DUAL", {"+00:00", "+00:00"}),
             sql.close(), s.call(), tnspeer::PeerSession::detach()});
  ASSERT_TRUE(peer.ok());
  tnspeer::TlsFront front(file("server.pem"), file("srv.key"), peer.address());
  ASSERT_TRUE(front.ok());
  const std::string dir = home() + "/admin";
  mkdir(dir.c_str(), 0700);
  std::ofstream(dir + "/tnsnames.ora") << "db = (DESCRIPTION = (ADDRESS = (PROTOCOL = TCPS)(HOST = 127.0.0.1)(PORT = "
                                       << front.port() << "))(CONNECT_DATA = (SID = ORCL)))\n";
  // The -00:00 offset given here is the TIME_ZONE that the scripted alter session expects.
  ASSERT_EQ(init("SRVR=db;WireProtocolMode=2;IgnoreODBCTimestampLiteral=1;LocalTimeZoneOffset=-00:00;TNSNamesFile=" +
                 dir + "/tnsnames.ora"),
            0);
  // connectLogon() is called directly, so the trust store and credentials are set by hand first.
  // The user is given as u, while the peer's logon is built for U.
  ASSERT_EQ(conn->tlsSettings.trustStore.initialize(W(u16(file("ca.pem").c_str()))), 0);
  ASSERT_EQ(conn->userId.initialize(W(u"u")), 0);
  ASSERT_EQ(conn->password.initialize(W(u"p")), 0);
  conn->errorList.clear();
  ZuErrorKeeper::setErrorList(&conn->errorList);
  EXPECT_EQ(conn->connectLogon(), 0);
  ZuErrorKeeper::giveUpErrorList();
  // The connection string names no encryption method; the 1 comes from the entry's TCPS.
  EXPECT_EQ(conn->connData->encryptionMethod, 1u);
  ASSERT_NE(conn->server->socket, nullptr);
  EXPECT_EQ(conn->server->socket->getProtocolType(), ZU_PROTOCOL_SSL);
  // The test marks the connection as connected itself, just for the teardown.
  conn->connectFlags |= BASE_CONNECTED;
  EXPECT_EQ(conn->setToAllocatedState(), 0);
  conn->connectFlags &= static_cast<uint8_t>(~BASE_CONNECTED);
  // Checked only after the teardown, since the script's last step is the detach.
  EXPECT_TRUE(peer.finish()) << peer.error();
  EXPECT_TRUE(front.finish()) << front.error();
  EXPECT_TRUE(front.handshakeDone());
}

}  // namespace
