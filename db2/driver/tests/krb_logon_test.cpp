// A Kerberos data source without user ID or password connects through the
// framework's entry point with no prompt: the scripted peer names its
// principal in the ACCSEC reply and accepts the SECCHK token with the
// service's key table, against a throwaway KDC on loopback.
#include <string>
#include <vector>

#include "db2test.h"
#include "drdalogin.h"
#include "drdapeer.h"
#include "logonpeer.h"
#include "krbrealm.h"

namespace {

using drdapeer::Bytes;
using drdapeer::Peer;

// Code points of the commands the peer expects, in the order in which the driver sends them.
const uint16_t kEXCSAT = 0x1041, kACCSEC = 0x106D, kSECCHK = 0x106E, kACCRDB = 0x2001;
const uint16_t kSECTKN = 0x11DC, kUSRID = 0x11A0, kPASSWORD = 0x11A1, kKERSECPPL = 0x1C02;

// Wraps each payload in a DSS of its own and chains them in the given order, so one reply can
// answer several chained commands.
Bytes reply(const std::vector<Bytes>& payloads) {
  std::vector<drdapeer::Dss> dsss(payloads.size());
  for (size_t i = 0; i < payloads.size(); i++) dsss[i].payload = payloads[i];
  return drdapeer::chain(dsss);
}

// ACCSECRD with mechanism 11 and the service's principal.
Bytes accsecrdKerberos(const char* principal) {
  return drdapeer::object(
      0x14AC, drdapeer::object(0x11A2, drdapeer::u16(DRDA_SECMEC_KERSEC)) +
                  drdapeer::object(kKERSECPPL, drdapeer::ebcdic(principal)));
}

// Global because the dialog hook is a plain function that cannot reach the fixture; SetUp resets
// it for each test.
int dialogCalls = 0;
int refusingDialog(void*, DB2Connection*, char*, char*, char*, char*, char*, char*, char*, char*) {
  dialogCalls++;
  return 1;
}

class KrbConnectTest : public zutest::RealmSuite<DB2Test>, public ::testing::WithParamInterface<SQLUSMALLINT> {
 protected:
  void SetUp() override {
    RealmSuite::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it is checked
    // here before conn is used.
    if (IsSkipped() || HasFatalFailure()) return;
    dialogCalls = 0;
    conn->connectDialog = refusingDialog;
  }
  void TearDown() override {
    // Covers a test that stopped early on an assertion; after a normal run the flag is already off
    // and no second disconnect is made.
    if (conn && (conn->connectFlags & BASE_CONNECTED)) conn->SQLDisconnect();
    DB2Test::TearDown();
  }
  std::vector<Peer::Step> script() {
    std::vector<Peer::Step> s;
    s.push_back(Peer::step({kEXCSAT, kACCSEC},
                           reply({drdapeer::excsatrd(drdapeer::kDb2LUW), accsecrdKerberos("svc/host")})));
    // This reply is computed while the test runs, since it depends on whether the acceptor takes
    // the token the driver sent; the other replies are fixed beforehand.
    s.push_back(Peer::respondTo({kSECCHK, kSECTKN}, [this](const std::vector<drdapeer::ParsedDss>& request) {
      const Bytes token = drdapeer::secchkToken(request);
      major = acceptor.accept(reinterpret_cast<const unsigned char*>(token.data()), static_cast<uint32_t>(token.size()));
      // 0x0F: the security token is not valid.
      return reply({drdapeer::secchkrm(major == 0 ? 0 : 0x0F)});
    }));
    s.push_back(Peer::step({kACCRDB}, reply({drdapeer::accrdbrm(drdapeer::kDb2LUW)})));
    s.push_back(logonpeer::packageCheck(drdapeer::kDb2LUW));
    return s;
  }

  zutest::Acceptor acceptor;
  // Starts as a failure, so a SECCHK that never arrives cannot pass for an accepted token, which
  // is 0.
  ZuGssUInt major = 1;
};

TEST_P(KrbConnectTest, NoUserIdNoPasswordNoPrompt) {
  ASSERT_TRUE(acceptor.usable());
  Peer peer(script());
  ASSERT_TRUE(peer.ok());
  const std::string address = peer.address();
  // The peer's address has its port after a comma: an address ending in ",50001" gives PORT=50001.
  // The string names no user ID or password.
  const std::string cs =
      "DRIVER={DB2};IP=127.0.0.1;PORT=" + address.substr(address.find(',') + 1) + ";DB=SAMPLE;AM=4";
  std::u16string in = u16(cs.c_str());
  SQLWCHAR out[1024];
  SQLSMALLINT outLength = 0;
  const SQLRETURN rc = conn->SQLDriverConnectW(nullptr, reinterpret_cast<const SQLWCHAR*>(in.c_str()), SQL_NTS, out,
                                               1024, &outLength, GetParam());
  EXPECT_EQ(rc, SQL_SUCCESS) << errorNumbers();
  EXPECT_EQ(dialogCalls, 0);
  EXPECT_EQ(conn->comm.securityMechanism, DRDA_SECMEC_KERSEC);
  conn->SQLDisconnect();
  // The peer's callback writes major and the acceptor's client name, so both are read only once
  // the peer has finished.
  ASSERT_TRUE(peer.finish()) << peer.error();
  EXPECT_EQ(major, 0u);
  // The client's name can only come from the Kerberos ticket, as the connection string gave none.
  EXPECT_EQ(acceptor.client, std::string("alice@") + zutest::Realm::kName);

  // SECCHK names the mechanism and carries neither user ID nor password.
  std::vector<std::vector<drdapeer::ParsedDss>> requests = peer.requests();
  // Request 0 is the EXCSAT and ACCSEC chain and request 1 the SECCHK; the size check guards the
  // index below.
  ASSERT_GE(requests.size(), 2u);
  drdapeer::Command secchk;
  std::string why;
  ASSERT_TRUE(drdapeer::parseCommand(requests[1][0], &secchk, &why)) << why;
  EXPECT_EQ(secchk.codePoint, kSECCHK);
  // The counts cannot be negative, so a sum of 0 means both are absent.
  EXPECT_EQ(secchk.count(kUSRID) + secchk.count(kPASSWORD), 0u);
}

// SQL_DRIVER_PROMPT is left out because that mode asks for the dialog whatever the string
// contains.
INSTANTIATE_TEST_SUITE_P(Completion, KrbConnectTest,
                         ::testing::Values(SQL_DRIVER_COMPLETE, SQL_DRIVER_COMPLETE_REQUIRED, SQL_DRIVER_NOPROMPT));

}  // namespace
