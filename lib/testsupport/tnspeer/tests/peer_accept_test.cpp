// The peer's ACCEPT: the whole layout with the version both sides speak,
// and the short form a script can still ask for; and the cursor check of
// a scripted query's fetch.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "peercursor.h"
#include "peerrows.h"
#include "tnsclient.h"
#include "tnspeer.h"

namespace {

using tnspeer::Bytes;
using tnspeer::Peer;

struct VersionCase {
  uint16_t offered;
  uint16_t answered;
};

class AcceptVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(AcceptVersionTest, AnswersTheLowerVersionInTheWholeLayout) {
  const VersionCase c = GetParam();
  Peer peer({Peer::connect(2048)});
  ASSERT_TRUE(peer.ok());
  tnspeer::Packet p;
  {
    tnstest::Client client(peer.port());
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.send(tnstest::connectPacket(c.offered)));
    ASSERT_TRUE(client.readPacket(&p));
  }
  EXPECT_EQ(p.type, tnspeer::ACCEPT);
  // Version, options, SDU, TDU, byte order, accept data length and offset,
  // the two connect flags: 24 bytes in all, no accept data.
  ASSERT_EQ(p.length, 24u);
  EXPECT_EQ(tnspeer::toHex(p.body), tnspeer::toHex(tnspeer::u16(c.answered) + tnspeer::hex("00 00 08 00 08 00 01 00 00 00 00 18 00 00")));
  EXPECT_TRUE(peer.finish()) << peer.error();
}

INSTANTIATE_TEST_SUITE_P(Offers, AcceptVersionTest,
                         ::testing::Values(VersionCase{0x0134, 0x0134}, VersionCase{0x0139, 0x0139},
                                           VersionCase{tnspeer::kPeerVersion, tnspeer::kPeerVersion},
                                           VersionCase{0x013E, tnspeer::kPeerVersion}, VersionCase{0x012C, 0x012C}));

// The script word keeps both forms: "short" is the 18-byte ACCEPT that
// ends after the byte order.
TEST(AcceptScriptTest, ScriptWordSendsEitherForm) {
  struct Case {
    const char* script;
    size_t length;
  };
  for (const Case& c : {Case{"accept 4086\n", 24}, Case{"accept 4086 short\n", 18}}) {
    SCOPED_TRACE(c.script);
    std::vector<Peer::Step> steps;
    std::string why;
    ASSERT_TRUE(tnspeer::parseScript(c.script, &steps, &why)) << why;
    Peer peer(steps);
    tnspeer::Packet p;
    {
      tnstest::Client client(peer.port());
      ASSERT_TRUE(client.send(tnstest::connectPacket(0x0134)));
      ASSERT_TRUE(client.readPacket(&p));
    }
    EXPECT_EQ(p.type, tnspeer::ACCEPT);
    EXPECT_EQ(p.length, c.length);
    EXPECT_EQ(tnspeer::toHex(p.body.substr(0, 10)), tnspeer::toHex(tnspeer::hex("01 34 00 00 0F F6 0F F6 01 00")));
    EXPECT_TRUE(peer.finish()) << peer.error();
  }
  std::vector<Peer::Step> steps;
  std::string why;
  EXPECT_FALSE(tnspeer::parseScript("accept\n", &steps, &why));
}

// A scripted query's fetch names the cursor its execute handed out; any
// other id is answered with the server's error instead of the rows.
TEST(ScriptedCursorTest, FetchOfAnotherCursorGetsInvalidCursor) {
  tnspeer::ColumnInfo id;
  id.type = 2;
  id.maxLength = 22;
  id.name = "ID";
  struct Case {
    int32_t cursor;
    bool refused;
  };
  for (const Case& c : {Case{5, true}, Case{1, false}}) {
    SCOPED_TRACE(c.cursor);
    tnspeer::PeerRows rows(102010, {id}, {{tnspeer::numberValue(7)}}, 0);
    Peer peer({rows.describedExecute("select id from t"), rows.fetch()});
    Bytes reply;
    {
      tnstest::Client client(peer.port());
      ASSERT_TRUE(client.call(tnstest::executeCall("select id from t", 0, {}, true), &reply));
      ASSERT_TRUE(client.call(tnstest::fetchCall(c.cursor, 10), &reply));
    }
    tnstest::Status s;
    ASSERT_TRUE(tnstest::lastStatus(reply, &s)) << tnspeer::toHex(reply);
    EXPECT_EQ(s.code, c.refused ? 1001u : 1403u) << s.text;
    EXPECT_TRUE(peer.finish()) << peer.error();
  }
}

}  // namespace

namespace {

// An answer step that reads no request of its own has nothing to answer:
// the peer says so rather than answering a stale or missing request.
TEST(PeerScript, AnswerWithoutItsOwnRequestIsAnError) {
  Peer::Step answer;
  answer.readRequest = false;
  answer.answer = [](const Bytes& request) { return request; };
  Peer peer({answer});
  ASSERT_TRUE(peer.ok());
  {
    tnstest::Client client(peer.port());
    ASSERT_TRUE(client.ok());
  }
  EXPECT_FALSE(peer.finish());
  EXPECT_NE(peer.error().find("answer without a request"), std::string::npos) << peer.error();
}

}  // namespace
