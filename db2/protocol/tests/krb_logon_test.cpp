// The Kerberos logon against the scripted peer, with a throwaway KDC on
// loopback: the peer accepts the token of SECCHK with the service's key table
// as a server would, and the wire trace keeps the token out.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "drdacommunication.h"
#include "drdalogin.h"
#include "drdanetreadbuffer.h"
#include "drdanetwritebuffer.h"
#include "drdapeer.h"
#include "drdasocket.h"
#include "krbrealm.h"
#include "tlsserver.h"
#include "tracedump.h"
#include "zucharconv.h"
#include "zutestenv.h"

namespace {

using drdapeer::Bytes;
using drdapeer::Peer;

const uint16_t kEXCSAT = 0x1041, kACCSEC = 0x106D, kSECCHK = 0x106E, kACCRDB = 0x2001;
const uint16_t kSECTKN = 0x11DC, kUSRID = 0x11A0, kPASSWORD = 0x11A1;
const char* const kService = "svc/host";

// Reply DSSs in a chain, one payload each.
Bytes reply(const std::vector<Bytes>& payloads) {
  std::vector<drdapeer::Dss> dsss(payloads.size());
  for (size_t i = 0; i < payloads.size(); i++) dsss[i].payload = payloads[i];
  return drdapeer::chain(dsss);
}

class KrbLogonTest : public zutest::RealmSuite<ZuTestEnv> {
 protected:
  void SetUp() override {
    RealmSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    useModuleCatalogue("drdaprotocol", DRDA_FRAGMENTS);
    ASSERT_EQ(cc.initialize(31), 0);
    r.converter = w.converter = &cc;
    ASSERT_EQ(r.initialize(), 0);
    ASSERT_EQ(w.initialize(), 0);
    // The trace file is <current directory>/0.out.
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldDir = cwd;
    ASSERT_EQ(chdir(home().c_str()), 0);
  }
  void TearDown() override {
    wire.closePipe();
    if (!oldDir.empty()) {
      EXPECT_EQ(chdir(oldDir.c_str()), 0);
    }
    ZuTestEnv::TearDown();
  }
  int open(const Peer& peer) {
    if (wire.initialize(ZU_PROTOCOL_TCPIP)) return 1;
    wire.socket->setLogging(1);
    wire.tcp()->readTimeoutSec = 10;
    if (wire.openPipe(reinterpret_cast<const unsigned char*>(peer.address().c_str()), 0, 0)) return 1;
    wire.bind(&r);
    wire.bind(&w);
    return 0;
  }
  DrdaLogonInput input() {
    DrdaLogonInput in;
    in.securityMechanism = DRDA_SECMEC_KERSEC;
    in.rdbName = "SAMPLE";
    in.kerberosPrincipal = kService;
    return in;
  }
  // EXCSAT and ACCSEC answered, then SECCHK with its token accepted or
  // refused by the service, then ACCRDB.
  std::vector<Peer::Step> script() {
    std::vector<Peer::Step> s;
    s.push_back(Peer::step({kEXCSAT, kACCSEC},
                           reply({drdapeer::excsatrd(drdapeer::kDb2LUW), drdapeer::accsecrd(DRDA_SECMEC_KERSEC)})));
    s.push_back(Peer::respondTo({kSECCHK, kSECTKN}, [this](const std::vector<drdapeer::ParsedDss>& request) {
      token = drdapeer::secchkToken(request);
      major = acceptor.accept(reinterpret_cast<const unsigned char*>(token.data()), static_cast<uint32_t>(token.size()));
      // 0x0F: the security token is not valid.
      return reply({drdapeer::secchkrm(major == 0 ? 0 : 0x0F)});
    }));
    s.push_back(Peer::step({kACCRDB}, reply({drdapeer::accrdbrm(drdapeer::kDb2LUW)})));
    return s;
  }

  CharacterConverter cc;
  DrdaSocket wire;
  DrdaNetReadBuffer r;
  DrdaNetWriteBuffer w;
  DrdaCommunication comm{&wire, &r, &w};
  zutest::Acceptor acceptor;
  Bytes token;
  ZuGssUInt major = 1;
  std::string oldDir;
};

TEST_F(KrbLogonTest, SecchkCarriesATokenTheServiceAccepts) {
  ASSERT_TRUE(acceptor.usable());
  Peer peer(script());
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(open(peer), 0) << errorNumbers();
  int16_t checkCode = -1;
  EXPECT_EQ(drdaLogon(&comm, input(), &checkCode), 0) << errorNumbers();
  wire.closePipe();
  ASSERT_TRUE(peer.finish()) << peer.error();
  EXPECT_EQ(major, 0u);
  EXPECT_EQ(acceptor.client, std::string("alice@") + zutest::Realm::kName);
  EXPECT_EQ(checkCode, 0);
  EXPECT_EQ(errorNumbers(), "");

  // SECCHK chained to the object DSS of the token, with the same correlator.
  std::vector<std::vector<drdapeer::ParsedDss>> requests = peer.requests();
  ASSERT_EQ(requests.size(), 3u);
  ASSERT_EQ(requests[1].size(), 2u);
  EXPECT_EQ(requests[1][0].flags, 0x50);
  EXPECT_EQ(requests[1][0].type, 1);
  EXPECT_EQ(requests[1][1].type, 3);
  EXPECT_EQ(requests[1][1].correlation, requests[1][0].correlation);
  drdapeer::Command secchk;
  std::string why;
  ASSERT_TRUE(drdapeer::parseCommand(requests[1][0], &secchk, &why)) << why;
  EXPECT_EQ(secchk.codePoint, kSECCHK);
  EXPECT_EQ(secchk.count(kUSRID) + secchk.count(kPASSWORD) + secchk.count(kSECTKN), 0u);
  ASSERT_GT(token.size(), 16u);
  EXPECT_EQ(static_cast<unsigned char>(token[0]), 0x60);  // an initial context token

  // The trace shows the exchange, but not the token.
  std::vector<int> traced = drdatest::sentInTrace(zutest::readFile(home() + "/0.out"));
  size_t sent = 0;
  for (const Bytes& chain : peer.received()) sent += chain.size();
  EXPECT_EQ(traced.size(), sent);
  EXPECT_TRUE(drdatest::traceHolds(traced, drdapeer::ebcdic("SAMPLE")));
  for (size_t at = 0; at + 8 <= token.size(); at += 8)
    EXPECT_FALSE(drdatest::traceHolds(traced, token.substr(at, 8))) << "token bytes from " << at;
  EXPECT_GE(drdatest::maskedBytes(traced), token.size());
}

TEST_F(KrbLogonTest, WithoutCredentialsNoSecchkIsSent) {
  std::string saved = getenv("KRB5CCNAME");
  setenv("KRB5CCNAME", ("FILE:" + home() + "/nocache").c_str(), 1);
  Peer peer(script());
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(open(peer), 0) << errorNumbers();
  int rc = drdaLogon(&comm, input());
  setenv("KRB5CCNAME", saved.c_str(), 1);
  EXPECT_EQ(rc, 1);
  // The security service's errors: no credentials, and the Kerberos reason.
  EXPECT_EQ(errorNumbers(), "2749,2763");
  wire.closePipe();
  peer.finish();
  EXPECT_EQ(peer.requests().size(), 1u);
}

}  // namespace
