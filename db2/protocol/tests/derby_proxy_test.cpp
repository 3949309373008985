// The loopback proxy in front of Derby, with the driver's request writer and
// reply reader. The proxy passes every byte on unchanged, except in ACCRDB:
// PRDID "DIVI4DI2" goes to Derby as "DNC10050" and the parameters 0x2121 and
// 0x2120 as 0x2104 (PRDDTA), at the same lengths, because Derby accepts at
// ACCRDB only a product ID "DNC" + 5 digits and refuses those two code points.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "derbyserver.h"
#include "derbywire.h"
#include "drdapeer.h"
#include "drdaproxy.h"
#include "tlsserver.h"

namespace {

testing::Environment* const kDerby = testing::AddGlobalTestEnvironment(new drdatest::DerbyEnvironment);

const uint16_t kEXCSAT = 0x1041, kACCSEC = 0x106D, kSECCHK = 0x106E, kACCRDB = 0x2001;
const uint16_t kSECCHKRM = 0x1219, kACCRDBRM = 0x2201, kAGNPRMRM = 0x1232, kCMDNSPRM = 0x1250;
const uint16_t kEXTNAM = 0x115E, kMGRLVLLS = 0x1404, kSRVNAM = 0x116D, kSRVRLSLV = 0x115A;
const uint16_t kSECMEC = 0x11A2, kRDBNAM = 0x2110, kUSRID = 0x11A0, kPASSWORD = 0x11A1, kSECCHKCD = 0x11A4;
const uint16_t kRDBACCCL = 0x210F, kCRRTKN = 0x2135, kPRDID = 0x112E, kTYPDEFNAM = 0x002F, kTYPDEFOVR = 0x0035;
const uint16_t kRDBALWUPD = 0x211A, kSVRCOD = 0x1149, kCODPNT = 0x000C;

// ---- the rewrite on its own ------------------------------------------------

using drdapeer::ebcdic;

std::string be16(uint16_t v) { return drdapeer::u16(v); }
std::string param(uint16_t cp, const std::string& data) { return drdapeer::object(cp, data); }
// One DSS (format byte: type | flags) around one object.
std::string dss(uint16_t cp, const std::string& params, uint8_t format = 0x01) {
  drdapeer::Dss d;
  d.type = format & 0x0F;
  d.flags = format & 0xF0;
  d.payload = param(cp, params);
  return drdapeer::frame(d);
}

TEST(DrdaProxyRewrite, OnlyTheAccrdbProductIdAndTheTwoCodePointsChange) {
  const std::string driver = param(kPRDID, ebcdic("DIVI4DI2"));
  const std::string derby = param(kPRDID, ebcdic("DNC10050"));
  const std::string other = param(kPRDID, ebcdic("SQL11050"));
  const std::string tail = param(kRDBALWUPD, "\xF1") + param(0x2121, be16(0x243C)) + param(0x2120, be16(0x2426));
  const std::string renamed = param(kRDBALWUPD, "\xF1") + param(0x2104, be16(0x243C)) + param(0x2104, be16(0x2426));
  struct Case {
    const char* what;
    std::string in, out;
    int changes;
  } cases[] = {
      {"ACCRDB of the driver", dss(kACCRDB, driver + tail), dss(kACCRDB, derby + renamed), 3},
      {"ACCRDB in a chain with the same correlator", dss(kACCRDB, driver, 0x51), dss(kACCRDB, derby, 0x51), 1},
      {"another product ID stays", dss(kACCRDB, other + tail), dss(kACCRDB, other + renamed), 2},
      {"a PRDID of another length stays", dss(kACCRDB, param(kPRDID, ebcdic("DIVI4DI2") + "@")),
       dss(kACCRDB, param(kPRDID, ebcdic("DIVI4DI2") + "@")), 0},
      {"EXCSAT with the same bytes stays", dss(kEXCSAT, driver + tail), dss(kEXCSAT, driver + tail), 0},
      {"a reply DSS stays", dss(kACCRDB, driver + tail, 0x02), dss(kACCRDB, driver + tail, 0x02), 0},
      {"an object DSS stays", dss(kACCRDB, driver, 0x03), dss(kACCRDB, driver, 0x03), 0},
      // Parameters past the object's end belong to nothing and stay.
      {"past the object", dss(kACCRDB, "") + tail, dss(kACCRDB, "") + tail, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = c.in;
    EXPECT_EQ(c.changes, drdatest::rewriteAccrdb(reinterpret_cast<unsigned char*>(&bytes[0]), bytes.size()));
    EXPECT_EQ(c.out, bytes);
  }
  // A truncated segment: the parameter that does not fit is left alone.
  std::string cut = dss(kACCRDB, tail);
  cut.resize(cut.size() - 1);
  std::string before = cut;
  EXPECT_EQ(1, drdatest::rewriteAccrdb(reinterpret_cast<unsigned char*>(&cut[0]), cut.size()));
  EXPECT_EQ(before.substr(cut.size() - 6), cut.substr(cut.size() - 6));
}

// ---- against Derby -----------------------------------------------------------

struct Object {
  uint16_t codePoint = 0;
  std::map<uint16_t, std::string> params;  // the raw data of each parameter
};

class DerbyProxyTest : public drdatest::DerbyWireTest {
 protected:
  int open(int port) { return DerbyWireTest::open(ZU_PROTOCOL_TCPIP, port); }
  void u16(uint16_t codePoint, uint16_t value) {
    uint32_t p = w.writeCodePoint(codePoint);
    ASSERT_EQ(w.appendInt16(value), 0);
    ASSERT_EQ(w.writeCodePointLen(p, 0), 0);
  }
  void rdbName() {
    uint32_t d = w.writeCodePoint(kRDBNAM);
    ASSERT_EQ(w.writeFixedEBCDIC(drdatest::DerbyEnvironment::kDatabase, 18), 0);
    ASSERT_EQ(w.writeCodePointLen(d, 0), 0);
  }
  void command(uint16_t codePoint, uint8_t flags, const std::function<void()>& params) {
    uint32_t h = w.writePacketHeader(drda::kTypeRequest, flags);
    uint32_t o = w.writeCodePoint(codePoint);
    params();
    ASSERT_EQ(w.writeCodePointLen(o, 0), 0);
    ASSERT_EQ(w.writeHeaderLen(h), 0);
  }
  // EXCSAT, ACCSEC and SECCHK with user ID and password in one chain.
  void logOn() {
    command(kEXCSAT, drda::kChained, [&] {
      text(kEXTNAM, "DIVI4DI2");
      uint32_t m = w.writeCodePoint(kMGRLVLLS);
      for (uint16_t v : {0x1403, 7, 0x1474, 5, 0x2407, 7, 0x240F, 7, 0x1440, 7}) ASSERT_EQ(w.appendInt16(v), 0);
      ASSERT_EQ(w.writeCodePointLen(m, 0), 0);
      text(kSRVNAM, "DIVI4DI2 from Linux");
      text(kSRVRLSLV, "QRV00001");
    });
    command(kACCSEC, drda::kChained, [&] {
      u16(kSECMEC, 3);
      rdbName();
    });
    command(kSECCHK, 0, [&] {
      u16(kSECMEC, 3);
      rdbName();
      text(kUSRID, drdatest::DerbyEnvironment::kUser);
      text(kPASSWORD, drdatest::DerbyEnvironment::kPassword);
    });
    ASSERT_EQ(w.sendRequest(1, 0, &r), 0) << errorNumbers();
    std::vector<Object> reply = readReply();
    ASSERT_EQ(reply.size(), 3u);
    ASSERT_EQ(reply[2].codePoint, kSECCHKRM);
    EXPECT_EQ(reply[2].params[kSECCHKCD], std::string(1, '\0'));
  }
  // ACCRDB as the driver sends it (product "DIVI4DI2"), with the parameters
  // 0x2121 and 0x2120.
  void accessDatabase(const char* product = "DIVI4DI2") {
    command(kACCRDB, 0, [&] {
      u16(kRDBACCCL, 0x2407);
      uint32_t t = w.writeCodePoint(kCRRTKN);
      ASSERT_EQ(w.writeEBCDIC("GF000001.IK01"), 0);
      ASSERT_EQ(w.append(reinterpret_cast<const unsigned char*>("\x0c\x0f\x12\x22\x2d\x01"), 6), 0);
      ASSERT_EQ(w.writeCodePointLen(t, 0), 0);
      rdbName();
      text(kPRDID, product);
      text(kTYPDEFNAM, "QTDSQLASC");
      uint32_t o = w.writeCodePoint(kTYPDEFOVR);
      u16(0x119C, 1208);
      u16(0x119D, 1200);
      u16(0x119E, 1208);
      ASSERT_EQ(w.writeCodePointLen(o, 0), 0);
      uint32_t u = w.writeCodePoint(kRDBALWUPD);
      ASSERT_EQ(w.appendInt8(0xF1), 0);
      ASSERT_EQ(w.writeCodePointLen(u, 0), 0);
      u16(0x2121, 0x243C);
      u16(0x2120, 0x2426);
    });
    ASSERT_EQ(w.sendRequest(0, 0, &r), 0) << errorNumbers();
  }
  // The reply's top-level objects with the raw data of their parameters.
  std::vector<Object> readReply() {
    std::vector<Object> out;
    int pending = 0;
    EXPECT_EQ(r.bufferReply(0, &pending), 0) << errorNumbers();
    while (r.current->position < r.current->totalLength()) {
      CodePoint object;
      if (r.readCodePoint(&object)) break;
      out.push_back({object.codePoint, {}});
      while (r.current->position < object.endOffset) {
        CodePoint p;
        if (r.readCodePoint(&p)) return out;
        std::string data(p.length - 4u, '\0');
        EXPECT_EQ(r.current->read(r.current->position, reinterpret_cast<unsigned char*>(&data[0]), p.length - 4u), 0);
        out.back().params[p.codePoint] = data;
        r.current->position = p.endOffset;
      }
      r.current->position = object.endOffset;
    }
    return out;
  }

};

TEST_F(DerbyProxyTest, AccrdbIsAcceptedThroughTheProxy) {
  // Through the proxy, which changes PRDID and 0x2121/0x2120 for Derby.
  drdatest::DrdaProxy proxy;
  std::string record = home() + "/wire";
  ASSERT_TRUE(proxy.start(drdatest::DerbyEnvironment::instance()->plain.port, record));
  ASSERT_EQ(open(proxy.port()), 0) << errorNumbers();
  logOn();
  accessDatabase();
  std::vector<Object> reply = readReply();
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(reply[0].codePoint, kACCRDBRM);
  EXPECT_EQ(reply[0].params[kSVRCOD], be16(0));
  EXPECT_EQ(reply[0].params[kPRDID], ebcdic("CSS10140"));
  EXPECT_EQ(proxy.rewrittenAccrdbs(), 1);
  // Small replies are not held back for a delayed acknowledgement on either side.
  EXPECT_EQ(proxy.noDelayConnections(), 1);
  EXPECT_EQ(errorNumbers(), "");
  wire.closePipe();
  proxy.stop();

  // The recording holds the driver's requests as sent and Derby's replies.
  std::string requests = zutest::readFile(record + ".1.request");
  EXPECT_NE(requests.find(ebcdic("DIVI4DI2")), std::string::npos);
  EXPECT_EQ(requests.find(ebcdic("DNC10050")), std::string::npos);
  EXPECT_NE(requests.find(param(0x2121, be16(0x243C)) + param(0x2120, be16(0x2426))), std::string::npos);
  EXPECT_NE(zutest::readFile(record + ".1.reply").find(ebcdic("CSS10140")), std::string::npos);
}

TEST_F(DerbyProxyTest, WithoutTheProxyDerbyRefusesEitherPartOfTheDriversAccrdb) {
  // The driver's own product ID: AGNPRMRM, although SECCHK had succeeded.
  ASSERT_EQ(open(drdatest::DerbyEnvironment::instance()->plain.port), 0) << errorNumbers();
  logOn();
  accessDatabase();
  std::vector<Object> reply = readReply();
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0].codePoint, kAGNPRMRM);
  EXPECT_EQ(reply[0].params[kSVRCOD], be16(64));
  wire.closePipe();

  // A Derby product ID alone is not enough: 0x2121 is refused.
  ASSERT_EQ(open(drdatest::DerbyEnvironment::instance()->plain.port), 0) << errorNumbers();
  logOn();
  accessDatabase("DNC10050");
  reply = readReply();
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0].codePoint, kCMDNSPRM);
  EXPECT_EQ(reply[0].params[kCODPNT], be16(0x2121));
  errors().clear();
  wire.closePipe();
}

}  // namespace
