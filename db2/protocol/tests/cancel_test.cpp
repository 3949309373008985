// The cancel request over its own socket to the scripted peer: the chain it
// sends (EXCSAT, then INTRDBRQS with the token) and what a refused token
// gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drdacancelrequest.h"
#include "drdacommunication.h"
#include "drdanetwritebuffer.h"
#include "drdapeer.h"
#include "drdasocket.h"
#include "zucharconv.h"
#include "zumemory.h"
#include "zutestenv.h"

using drdapeer::Bytes;
using drdapeer::Peer;

namespace {

const uint16_t kEXCSAT = 0x1041, kINTRDBRQS = 0x2003, kRDBINTTKN = 0x2103;

// Numbers the replies 1, 2, ... in order, so each answers the request with the same correlation
// id: the first payload answers EXCSAT (id 1), a second one INTRDBRQS (id 2).
Bytes replies(std::vector<Bytes> payloads) {
  std::vector<drdapeer::Dss> dsss;
  for (size_t i = 0; i < payloads.size(); i++) {
    drdapeer::Dss d;
    d.correlation = static_cast<uint16_t>(i + 1);
    d.payload = payloads[i];
    dsss.push_back(d);
  }
  return drdapeer::chain(dsss);
}

// Copies the string with its terminating NUL into ramMalloc memory, since the caller's std::string
// is a temporary.
char* owned(const std::string& s) {
  char* p = static_cast<char*>(ramMalloc(s.size() + 1));
  memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

class CancelTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    useModuleCatalogue("drdaprotocol", DRDA_FRAGMENTS);
  }
  // The cancel of a connection whose token is token, to the peer.
  int cancel(Peer& peer, const Bytes& token) {
    EXPECT_TRUE(peer.ok());
    DrdaCommunication c;
    const std::string a = peer.address();
    // The peer's address is host and port joined by a comma, so "h,50" gives host "h" and port
    // "50". The unsplit string goes to openPipe below.
    c.cancelHost = owned(a.substr(0, a.find(',')));
    c.cancelPort = owned(a.substr(a.find(',') + 1));
    // The extra byte keeps the allocation above zero bytes for an empty token. No terminator is
    // written, so only interruptTokenLength tells where the token ends.
    c.interruptToken = static_cast<unsigned char*>(ramMalloc(token.size() + 1));
    memcpy(c.interruptToken, token.data(), token.size());
    c.interruptTokenLength = static_cast<int16_t>(token.size());
    DrdaSocket wire;
    DrdaNetReadBuffer r;
    DrdaNetWriteBuffer w;
    CharacterConverter cc;
    EXPECT_EQ(cc.initialize(7), 0);
    r.converter = w.converter = &cc;
    EXPECT_EQ(r.initialize(), 0);
    EXPECT_EQ(w.initialize(), 0);
    EXPECT_EQ(wire.initialize(ZU_PROTOCOL_TCPIP), 0);
    // Bounds the wait for a reply to 10 seconds, so a silent peer does not stall the test run.
    wire.tcp()->readTimeoutSec = 10;
    EXPECT_EQ(wire.openPipe(reinterpret_cast<const unsigned char*>(a.c_str())), 0);
    wire.bind(&r);
    wire.bind(&w);
    // The result is kept so that the connection is closed on success and failure alike before the
    // caller goes on to peer.finish().
    int rc = drdaSendCancel(c, &wire, &r, &w);
    wire.closePipe();
    return rc;
  }
  // The RDBINTTKN of the one request chain the peer got, with its LL.
  void tokenOf(Peer& peer, uint16_t* ll, Bytes* data) {
    // A failed ASSERT leaves only this helper, not the calling test, and the outputs then stay
    // untouched. Callers therefore start ll at 0, a value that no expected length (4 or more) can
    // match.
    auto all = peer.requests();
    ASSERT_EQ(all.size(), 1u);
    ASSERT_EQ(all[0].size(), 2u);
    drdapeer::Command cmd;
    std::string why;
    ASSERT_TRUE(drdapeer::parseCommand(all[0][1], &cmd, &why)) << why;
    ASSERT_EQ(cmd.codePoint, kINTRDBRQS);
    ASSERT_EQ(cmd.count(kRDBINTTKN), 1u);
    *ll = cmd.find(kRDBINTTKN)->ll;
    *data = cmd.find(kRDBINTTKN)->data;
  }
};

TEST_F(CancelTest, ChainCarriesTheTokenUnderIdsOneAndTwo) {
  // Only EXCSAT is answered: an accepted token brings no reply to INTRDBRQS, and the cancel must
  // still return 0.
  Peer peer({Peer::step({kEXCSAT, kINTRDBRQS}, replies({drdapeer::excsatrd(drdapeer::kDb2LUW)}))});
  const Bytes token = drdapeer::hex("0A0B0C0D0E0F1011");
  ASSERT_EQ(cancel(peer, token), 0) << errorNumbers();
  ASSERT_TRUE(peer.finish()) << peer.error();
  auto all = peer.requests();
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(all[0].size(), 2u);
  EXPECT_EQ(all[0][0].type, 1);
  EXPECT_EQ(all[0][0].correlation, 1);
  // Bit 0x40 says that another DSS is chained behind this one, so it must be set on the first
  // request and clear on the last.
  EXPECT_TRUE(all[0][0].flags & 0x40);
  EXPECT_EQ(all[0][1].type, 1);
  EXPECT_EQ(all[0][1].correlation, 2);
  EXPECT_EQ(all[0][1].flags & 0x50, 0);
  uint16_t ll = 0;
  Bytes data;
  tokenOf(peer, &ll, &data);
  // LL counts itself and the code point, two bytes each, ahead of the data: 4 + 8 = 12 for this
  // token.
  EXPECT_EQ(ll, 4u + token.size());
  EXPECT_EQ(data, token);
  EXPECT_EQ(errors().getCount(), 0u);
}

TEST_F(CancelTest, EmptyTokenStillSendsItsObject) {
  Peer peer({Peer::step({kEXCSAT, kINTRDBRQS}, replies({drdapeer::excsatrd(drdapeer::kDb2LUW)}))});
  ASSERT_EQ(cancel(peer, Bytes()), 0) << errorNumbers();
  ASSERT_TRUE(peer.finish()) << peer.error();
  uint16_t ll = 0;
  Bytes data;
  tokenOf(peer, &ll, &data);
  EXPECT_EQ(ll, 4u);
  EXPECT_TRUE(data.empty());
}

TEST_F(CancelTest, RefusedTokenFailsWithItsMessage) {
  const Bytes inttknrm = drdapeer::object(0x2210, drdapeer::object(0x1149, drdapeer::u16(8)));
  // As the second payload, the refusal gets correlation id 2 and so answers INTRDBRQS, after
  // EXCSAT has succeeded.
  Peer peer({Peer::step({kEXCSAT, kINTRDBRQS}, replies({drdapeer::excsatrd(drdapeer::kDb2LUW), inttknrm}))});
  EXPECT_EQ(cancel(peer, drdapeer::hex("01")), 1);
  ASSERT_TRUE(peer.finish()) << peer.error();
  ASSERT_EQ(errors().getCount(), 1u) << errorNumbers();
  const std::string text = reinterpret_cast<const char*>(errors().errorAt(0)->getErrorText());
  EXPECT_NE(text.find("interrupt token"), std::string::npos) << text;
}

// A peer that closes without answering: the cancel fails, nothing hangs.
TEST_F(CancelTest, ServerThatClosesFailsTheCancel) {
  Peer::Step s = Peer::step({kEXCSAT, kINTRDBRQS}, Bytes());
  s.closeAfter = true;
  Peer peer({s});
  EXPECT_EQ(cancel(peer, drdapeer::hex("01")), 1);
  peer.finish();
}

}  // namespace
