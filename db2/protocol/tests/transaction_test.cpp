// Commit and rollback against the scripted peer: the request on the wire
// and what the reply's disposition tells the connection.
#include <string>
#include <vector>

#include "drdatransactionrequest.h"
#include "requestenv.h"

using drdapeer::Bytes;
using drdapeer::hex;
using drdapeer::Peer;

namespace {

// Derby 10.14's answer to RDBCMM, as captured: ENDUOWRM with SVRCOD 4 and
// UOWDSP 1, then an SQLCARD with SQLCODE 0.
const char* const kDerbyCommitReply =
    "0015 D052 0001 000F 220C 0006 1149 0004 0005 2115 01"
    "0047 D003 0001 0041 2408 00 00000000 2020202020 4353533130313430 00"
    "000000000000000000000000000000000000000000000000 2020202020202020202020"
    "0000 0000 0000 FF";

// The same reply with another disposition, or none.
Bytes commitReply(int disposition) {
  // A negative disposition leaves the object out altogether. With 1 it is the five bytes 00 05 21
  // 15 01, and ENDUOWRM comes to 4 + 6 + 5 = 15 bytes, the 000F of the captured reply.
  Bytes uow = disposition < 0 ? Bytes() : drdapeer::object(0x2115, std::string(1, static_cast<char>(disposition)));
  Bytes endUow = drdapeer::object(0x220C, drdapeer::object(0x1149, drdapeer::u16(4)) + uow);
  Bytes sqlca = hex("00 00000000 3030303030 4353533130313430 FF FF");
  drdapeer::Dss a, b;
  a.payload = endUow;
  // Both DSSs answer one request, so the first says that the next keeps its correlation id; in the
  // captured format byte 52 this is the 10 bit.
  a.flags = 0x10;
  b.type = 3;
  b.payload = drdapeer::object(0x2408, sqlca);
  return drdapeer::chain({a, b});
}

class TransactionTest : public RequestEnv {
 protected:
  void connect(Peer& peer) {
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(tcp.openPipe(reinterpret_cast<const unsigned char*>(peer.address().c_str())), 0);
    r.socket = &tcp;
    w.socket = &tcp;
  }
  // The one request DSS the peer received, with its single object.
  void expectSingleCommand(Peer& peer, uint16_t codePoint) {
    // Read after the peer has finished, so that its record of the conversation is complete.
    std::vector<Bytes> got = peer.received();
    ASSERT_EQ(got.size(), 1u);
    std::vector<drdapeer::ParsedDss> dss;
    size_t used = 0;
    std::string why;
    ASSERT_TRUE(drdapeer::parseChain(got[0], &dss, &used, &why)) << why;
    ASSERT_EQ(dss.size(), 1u);
    EXPECT_EQ(dss[0].type, 1);
    // Neither the chaining bit 40 nor the same-correlation bit 10 may be set, since nothing
    // follows this request.
    EXPECT_EQ(dss[0].flags & 0x50, 0);
    std::vector<drdapeer::ParsedObject> objects;
    ASSERT_TRUE(drdapeer::parseObjects(dss[0].payload, &objects, &why)) << why;
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].codePoint, codePoint);
    // Length 4 is just the length field and the code point: the command carries no parameters.
    EXPECT_EQ(objects[0].ll, 4);
  }
  ZuTCPIP tcp;
};

TEST_F(TransactionTest, DerbyCommitReplyCommitsCleanly) {
  // The script has one step: the peer expects RDBCMM and answers with the captured bytes.
  Peer peer({Peer::step({DRDA_CP_RDBCMM}, hex(kDerbyCommitReply))});
  connect(peer);
  DrdaTransactionRequest req(&comm);
  ASSERT_EQ(req.submitRequest(int16_t{1}), 0);
  EXPECT_EQ(req.processReply(), 0);
  tcp.closePipe();
  ASSERT_TRUE(peer.finish()) << peer.error();
  expectSingleCommand(peer, DRDA_CP_RDBCMM);
  EXPECT_EQ(hooks.ended, std::vector<int>{0});
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(TransactionTest, KindChoosesTheCommandAndDispositionTheEnd) {
  struct Case {
    int16_t kind;
    uint16_t command;
    int disposition;  // -1: no UOWDSP
    std::vector<int> ended;
  };
  // Kind 1 commits, while 2 and 0 both roll back. The hook then records 0 for a commit and 1 for a
  // rollback. In the last row the reply has no disposition: processReply still succeeds, but no
  // end of transaction is recorded.
  const Case cases[] = {{1, DRDA_CP_RDBCMM, 1, {0}},
                        {2, DRDA_CP_RDBRLLBCK, 2, {1}},
                        {0, DRDA_CP_RDBRLLBCK, 2, {1}},
                        {1, DRDA_CP_RDBCMM, -1, {}}};
  for (const Case& c : cases) {
    // The hooks outlive a case, so an end recorded by the previous one must go first.
    hooks.ended.clear();
    Peer peer({Peer::step({c.command}, commitReply(c.disposition))});
    connect(peer);
    DrdaTransactionRequest req(&comm);
    ASSERT_EQ(req.submitRequest(c.kind), 0) << c.kind;
    EXPECT_EQ(req.processReply(), 0) << c.kind;
    tcp.closePipe();
    ASSERT_TRUE(peer.finish()) << peer.error();
    expectSingleCommand(peer, c.command);
    EXPECT_EQ(hooks.ended, c.ended) << c.kind << " " << c.disposition;
  }
  EXPECT_EQ(errorNumbers(), "");
}

}  // namespace
