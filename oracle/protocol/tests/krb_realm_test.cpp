// The network authentication with a real GSS token from a throwaway KDC on
// loopback: the Ticket walk over the token the library issued, and the whole
// exchange against the TNS peer, whose AP-REQ must carry that Ticket. The
// keys of the later steps come from a DES-typed cache written by hand, as
// the KDC issues no single-DES keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "krbrealm.h"
#include "peerconnect.h"
#include "peerkrb.h"
#include "peerlogon.h"
#include "ttckerberos.h"
#include "ttcsession.h"
#include "zugss.h"

using tnspeer::Bytes;
using tnspeer::dataPacket;
using tnspeer::Peer;

namespace {

class KrbRealmTest : public zutest::RealmSuite<SessionTest> {
 protected:
  void SetUp() override {
    RealmSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!tnspeer::haveKerberosCrypto()) GTEST_SKIP() << "no DES or MD5 in libcrypto.so.3";
  }
  // A fresh initial token for svc/host from the realm's cache.
  Bytes realToken() {
    ZuGSServices gss(nullptr);
    std::u16string name = u"svc/host";
    EXPECT_EQ(gss.setServicePrincipalName(reinterpret_cast<const unsigned short*>(name.c_str())), 0);
    unsigned char out[8192];
    uint32_t length = 0;
    int more = 0;
    EXPECT_EQ(gss.getSecurityToken(nullptr, 0, out, sizeof out, &length, &more), 0);
    return Bytes(reinterpret_cast<char*>(out), length);
  }
  // The Ticket of the token, found with the peer's own reader.
  static Bytes peerTicket(const Bytes& token) {
    size_t at = 0;
    tnspeer::Tlv outer, apReq, seq, field;
    std::vector<tnspeer::Tlv> parts, fields;
    if (!tnspeer::derRead(token, &at, &outer) || !tnspeer::derChildren(outer.content, &parts) || parts.size() != 3)
      return "";
    at = 0;
    if (!tnspeer::derRead(parts[2].content, &at, &seq) || !tnspeer::derChildren(seq.content, &fields) ||
        fields.size() != 5)
      return "";
    at = 0;
    return tnspeer::derRead(fields[3].content, &at, &field) ? field.whole : "";
  }
};

TEST_F(KrbRealmTest, TicketWalkOverARealToken) {
  Bytes token = realToken();
  ASSERT_GT(token.size(), 100u);
  const auto* t = reinterpret_cast<const unsigned char*>(token.data());
  const unsigned char* ticket = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(ttcTicketFromToken(t, static_cast<uint32_t>(token.size()), &ticket, &length), 0);
  Bytes found(reinterpret_cast<const char*>(ticket), length);
  EXPECT_EQ(static_cast<uint8_t>(found[0]), 0x61);
  EXPECT_EQ(found, peerTicket(token));
  // Every cut before the Ticket's end stops the walk, at steps that never
  // go back and that name each element; cuts behind it still find it.
  const uint32_t ticketEnd = static_cast<uint32_t>(ticket - t) + length;
  std::set<int> steps;
  int previous = 1;
  for (uint32_t n = 0; n < token.size(); n++) {
    int step = ttcTicketFromToken(t, n, &ticket, &length);
    if (n >= ticketEnd) {
      ASSERT_EQ(step, 0) << n;
      ASSERT_EQ(Bytes(reinterpret_cast<const char*>(ticket), length), found);
      continue;
    }
    ASSERT_GE(step, previous) << n;
    ASSERT_LE(step, 10) << n;
    previous = step;
    steps.insert(step);
  }
  EXPECT_EQ(steps.size(), 10u);

  // The token as the seed of the reply target, when asked for.
  if (const char* dir = getenv("WD_KRB_SEED_DIR")) {
    Bytes replies = dataPacket(tnspeer::kerberosReply1()) + dataPacket(tnspeer::kerberosReply2("svc", "host")) +
                    dataPacket(tnspeer::kerberosReply3());
    std::ofstream f(std::string(dir) + "/realm-token", std::ios::binary | std::ios::trunc);
    f << tnspeer::u8(0x05) << tnspeer::u16(static_cast<unsigned>(token.size())) << token << replies;
  }
}

// The whole exchange with the library's own token: the AP-REQ carries the
// service ticket the KDC issued, and the authenticator opens under the key
// of the hand-written cache.
TEST_F(KrbRealmTest, ExchangeCarriesTheKdcTicket) {
  Bytes expected = peerTicket(realToken());
  ASSERT_FALSE(expected.empty());
  tnspeer::CacheEntries e;
  e.realm = zutest::Realm::kName;
  e.tgtTicket = tnspeer::hex("61 03 02 01 05");
  e.serviceTicket = e.tgtTicket;
  std::string path = home() + "/cc_des";
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << tnspeer::credentialCacheV4(e);
  }
  machine = "localhost";
  data.authenticationMethod = 4;
  data.wantedCodePage = -1;
  setText(&data.userName, "alice");
  setText(&data.credentialsCacheFile, path.c_str());
  tnspeer::ProtocolReply p;
  p.charSet = 31;
  tnspeer::PeerLogon logon(u"alice", "", false, false);
  Peer peer({Peer::step(Peer::any(tnspeer::CONNECT), tnspeer::accept(4086)),
             Peer::step(Peer::any(), dataPacket(tnspeer::kerberosReply1())),
             Peer::step(Peer::any(), dataPacket(tnspeer::kerberosReply2("svc", "host"))),
             Peer::step(Peer::any(), dataPacket(tnspeer::kerberosReply3())), Peer::step(Peer::any(), ""),
             Peer::step(Peer::any(), dataPacket(tnspeer::protocolReply(p))),
             Peer::step(Peer::any(), dataPacket(tnspeer::dataTypesReply())),
             Peer::step(Peer::call(0x3B), dataPacket(tnspeer::versionReply(tnspeer::versionNumber(10, 2, 0, 1)))),
             logon.externalStep(tnspeer::logonStatus(true))});
  std::string a = peer.address();
  setText(&data.hostName, a.substr(0, a.find(',')).c_str());
  setText(&data.portNumber, a.substr(a.find(',') + 1).c_str());
  ASSERT_EQ(server.serverAttach(&data), 0);
  EXPECT_EQ(server.sessionBegin(2), 0);
  server.serverDetach();
  EXPECT_TRUE(peer.finish()) << peer.error();
  EXPECT_EQ(records(), 0);
  std::vector<Bytes> r = peer.requests();
  ASSERT_GE(r.size(), 5u);
  tnspeer::ApRequest ap;
  std::string why;
  ASSERT_TRUE(tnspeer::decodeRequest3(r[3], &ap, &why)) << why;
  EXPECT_EQ(ap.ticket, expected);
  Bytes plain;
  ASSERT_TRUE(tnspeer::openEncryptedPart(reinterpret_cast<const unsigned char*>(e.serviceKey.data()), ap.cipher,
                                         false, &plain, &why))
      << why;
  tnspeer::Authenticator auth;
  ASSERT_TRUE(tnspeer::decodeAuthenticator(plain, &auth, &why)) << why;
  EXPECT_EQ(auth.crealm, zutest::Realm::kName);
  EXPECT_EQ(auth.cname, "alice");
}

}  // namespace
