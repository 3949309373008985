// The request writer and the reply reader against a real DRDA server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "derbyserver.h"
#include "derbywire.h"

namespace {

// Registered during static initialization, before main runs the tests; GoogleTest takes ownership
// of the object and calls its SetUp ahead of the first test.
testing::Environment* const kDerby = testing::AddGlobalTestEnvironment(new drdatest::DerbyEnvironment);

const uint16_t kEXCSAT = 0x1041, kACCSEC = 0x106D, kEXCSATRD = 0x1443, kACCSECRD = 0x14AC;
const uint16_t kEXTNAM = 0x115E, kMGRLVLLS = 0x1404, kSRVCLSNM = 0x1147, kSRVNAM = 0x116D, kSRVRLSLV = 0x115A;
const uint16_t kSECMEC = 0x11A2, kRDBNAM = 0x2110;
const uint16_t kAGENT = 0x1403, kCMNTCPIP = 0x1474, kSQLAM = 0x2407, kRDB = 0x240F, kSECMGR = 0x1440;

// The managers stay in the order the server sent them, as pairs of code point and level. A secmec
// of 0 means that no SECMEC was read inside ACCSECRD.
struct Reply {
  std::vector<uint16_t> objects;  // the reply objects in order
  std::string serverClassName;
  std::vector<std::pair<uint16_t, uint16_t>> managers;
  uint16_t secmec = 0;
};

class DerbyExchangeTest : public drdatest::DerbyWireTest {
 protected:
  // EXCSAT with the driver's identity, asking SQLAM 8 and CMNTCPIP 8,
  // chained with ACCSEC for user ID and password.
  void writeExcsatAccsec() {
    uint32_t h = w.writePacketHeader(drda::kTypeRequest, drda::kChained);
    // The value returned here goes back to writeCodePointLen once the contents are written.
    // Lengths are therefore closed from the inside out: the parameter, then the object, then the
    // packet header.
    uint32_t o = w.writeCodePoint(kEXCSAT);
    text(kEXTNAM, "DIVI4DI2");
    uint32_t m = w.writeCodePoint(kMGRLVLLS);
    const uint16_t levels[][2] = {{kAGENT, 7}, {kCMNTCPIP, 8}, {kSQLAM, 8}, {kRDB, 7}, {kSECMGR, 7}};
    for (const auto& l : levels) ASSERT_EQ(w.appendInt16(l[0]) || w.appendInt16(l[1]), 0);
    ASSERT_EQ(w.writeCodePointLen(m, 0), 0);
    text(kSRVCLSNM, "05.30.0169");
    text(kSRVNAM, "DIVI4DI2 from Linux");
    text(kSRVRLSLV, "QRV00001");
    ASSERT_EQ(w.writeCodePointLen(o, 0), 0);
    ASSERT_EQ(w.writeHeaderLen(h), 0);

    // Without kChained this header ends the chain, so the server gets both commands as one
    // request.
    h = w.writePacketHeader(drda::kTypeRequest, 0);
    o = w.writeCodePoint(kACCSEC);
    uint32_t s = w.writeCodePoint(kSECMEC);
    ASSERT_EQ(w.appendInt16(3), 0);
    ASSERT_EQ(w.writeCodePointLen(s, 0), 0);
    uint32_t d = w.writeCodePoint(kRDBNAM);
    // RDBNAM goes out as a field of 18 characters; TESTDB fills 6 and the rest is padding.
    ASSERT_EQ(w.writeFixedEBCDIC(drdatest::DerbyEnvironment::kDatabase, 18), 0);
    ASSERT_EQ(w.writeCodePointLen(d, 0), 0);
    ASSERT_EQ(w.writeCodePointLen(o, 0), 0);
    ASSERT_EQ(w.writeHeaderLen(h), 0);
  }
  // The reply's two objects and the parameters the test asks about.
  Reply readReply() {
    Reply out;
    int pending = 0;
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and this
    // function must return a Reply.
    EXPECT_EQ(r.bufferReply(0, &pending), 0) << errorNumbers();
    // One object is due for each command sent. A failed read leaves the list short, which the
    // comparison in exchange() then reports.
    for (int i = 0; i < 2; i++) {
      CodePoint object;
      if (r.readCodePoint(&object)) break;
      out.objects.push_back(object.codePoint);
      while (r.current->position < object.endOffset) {
        CodePoint p;
        if (r.readCodePoint(&p)) return out;
        // The length includes the 4 bytes of length and code point. Five managers of 4 bytes each
        // give a length of 24, so n is 20 and the loop below runs five times.
        uint32_t n = p.length - 4u;
        if (p.codePoint == kSRVCLSNM) {
          unsigned char value[256];
          uint32_t got = 0;
          EXPECT_EQ(r.readString(500, 1208, value, n, sizeof value, &got), 0);
          // The converted text is taken by its byte count, so it needs no terminator.
          out.serverClassName.assign(reinterpret_cast<char*>(value), got);
        } else if (p.codePoint == kMGRLVLLS) {
          for (uint32_t k = 0; k + 4 <= n; k += 4) {
            uint16_t manager = 0, level = 0;
            EXPECT_EQ(r.readU16(&manager) || r.readU16(&level), 0);
            out.managers.push_back({manager, level});
          }
        } else if (p.codePoint == kSECMEC && object.codePoint == kACCSECRD) {
          EXPECT_EQ(r.readU16(&out.secmec), 0);
        }
        // Jumping to the end of the parameter skips the ones not decoded above and any bytes left
        // over, so the next read starts on a parameter boundary.
        r.current->position = p.endOffset;
      }
    }
    return out;
  }
  void exchange() {
    writeExcsatAccsec();
    ASSERT_EQ(w.sendRequest(1, 0, &r), 0) << errorNumbers();
    Reply reply = readReply();
    EXPECT_EQ(reply.objects, (std::vector<uint16_t>{kEXCSATRD, kACCSECRD}));
    EXPECT_EQ(reply.serverClassName, "Apache Derby");
    // Each manager capped at what the server has: 8 and 8 asked.
    std::vector<std::pair<uint16_t, uint16_t>> expected{{kAGENT, 7}, {kCMNTCPIP, 5}, {kSQLAM, 7}, {kRDB, 7},
                                                        {kSECMGR, 7}};
    EXPECT_EQ(reply.managers, expected);
    EXPECT_EQ(reply.secmec, 3);
    EXPECT_EQ(errorNumbers(), "");
    wire.closePipe();
  }
};

TEST_F(DerbyExchangeTest, ExcsatAndAccsecAreAnswered) {
  ASSERT_EQ(open(ZU_PROTOCOL_TCPIP, drdatest::DerbyEnvironment::instance()->plain.port), 0) << errorNumbers();
  exchange();
}

TEST_F(DerbyExchangeTest, TheSameExchangeInsideTls) {
  // Only the protocol and the port differ from the plain test; the bytes written and the answers
  // expected are the same.
  ASSERT_EQ(open(ZU_PROTOCOL_SSL, drdatest::DerbyEnvironment::instance()->tls.port), 0) << errorNumbers();
  exchange();
}

}  // namespace
