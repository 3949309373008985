// The LOB calls over a scripted socket: what the UB2 form sends and how a
// read stores it, the faults of a malformed reply, and the failures before
// anything is sent.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "peerlob.h"
#include "ttcstmtfixture.h"

using tnspeer::Bytes;
using tnspeer::hex;

namespace {

class LobTest : public CodecTest {
 protected:
  void SetUp() override {
    CodecTest::SetUp();
    clob.lobType = 112;
    clob.codePage = 1014;
    clob.ub2Form = 1;
    clob.charSetId = 2000;
    TTCLob::setLobLocatorToEmpty(locator);
    locator[6] = 0x80;  // varying width: the UB2 form
    sent = Bytes(reinterpret_cast<char*>(locator), 86);
  }
  // The reply of a read: message 14 with data, the locator, the skipped
  // UB2, the amount, the status.
  Bytes readReply(const Bytes& data, int32_t amount) {
    return hex("0E") + data + hex("08") + sent + tnspeer::ub2(0) + tnspeer::sb4(amount) + tnspeer::errorMessage({});
  }
  static Bytes chunkOf(const std::u16string& units) {
    Bytes v = tnspeer::ub2Values(units);
    return hex("FE") + tnspeer::u8(static_cast<unsigned>(v.size())) + v + hex("00");
  }
  Bytes callReply(int32_t amount) {
    return hex("08") + sent + tnspeer::sb4(amount) + tnspeer::errorMessage({});
  }
  // The request the socket got, decoded by the peer's reader.
  tnspeer::LobCall request() {
    std::vector<tnspeer::Packet> packets;
    std::string why;
    EXPECT_TRUE(tnspeer::parsePackets(sock.written, &packets, &why)) << why;
    Bytes payload;
    for (const tnspeer::Packet& p : packets) payload += p.payload();
    tnspeer::LobCall c;
    EXPECT_TRUE(tnspeer::decodeLobCall(payload, server.serverVersion, &c, &why)) << why;
    sock.written.clear();
    return c;
  }
  int16_t read(uint32_t room, int32_t codePage, unsigned char* into, uint32_t* bytes, uint32_t* units) {
    *bytes = room;
    *units = 100;
    return stmt.lobRead(&clob, locator, bytes, units, 1, into, codePage);
  }

  TTCLob clob{&stmt};
  unsigned char locator[kTTCLocatorRoom];
  Bytes sent;
};

TEST_F(LobTest, Utf8ReadStopsAtTheFirstValueThatDoesNotFit) {
  // a, U+00E9, b with two bytes of room: the é does not fit, and b must
  // not be stored after it, or the next read would lose the é.
  feed(readReply(chunkOf(u"a\u00e9b"), 3));
  std::vector<unsigned char> out(2);
  uint32_t bytes = 0, units = 0;
  ASSERT_EQ(read(2, 106, out.data(), &bytes, &units), 0);
  EXPECT_EQ(bytes, 1u);
  EXPECT_EQ(units, 1u);
  EXPECT_EQ(out[0], 'a');
}

TEST_F(LobTest, SurrogatePairsJoinOnReadAndNeverSplit) {
  const std::u16string text = u"x\U0001F600y";
  struct Case {
    uint32_t room;
    Bytes stored;
    uint32_t units;
  } cases[] = {
      {6, "x\xF0\x9F\x98\x80y", 4},
      {5, "x\xF0\x9F\x98\x80", 3},
      {4, "x", 1},  // the pair does not fit in three bytes: not cut into CESU-8 halves
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    sock.steps.clear();
    feed(readReply(chunkOf(text), 4));
    std::vector<unsigned char> out(c.room);
    uint32_t bytes = 0, units = 0;
    ASSERT_EQ(read(c.room, 106, out.data(), &bytes, &units), 0);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(out.data()), bytes), c.stored);
    EXPECT_EQ(units, c.units);
  }
}

TEST_F(LobTest, AHighSurrogateAtTheEndWaitsForTheNextRead) {
  // The read ended between the two halves of a pair: the next read starts
  // at the high half. Alone, it is stored so that reading moves on.
  struct Case {
    std::u16string values;
    Bytes stored;
    uint32_t units;
  } cases[] = {{u"x\xd83d", "x", 1}, {u"\xd83d", "\xED\xA0\xBD", 1}};
  for (const Case& c : cases) {
    sock.steps.clear();
    feed(readReply(chunkOf(c.values), static_cast<int32_t>(c.values.size())));
    std::vector<unsigned char> out(8);
    uint32_t bytes = 0, units = 0;
    ASSERT_EQ(read(8, 106, out.data(), &bytes, &units), 0);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(out.data()), bytes), c.stored);
    EXPECT_EQ(units, c.units);
  }
}

TEST_F(LobTest, Utf16ReadStoresLowByteFirstWithinTheRoom) {
  feed(readReply(tnspeer::u8(7) + tnspeer::ub2Values(u"a\u20acb"), 3));
  std::vector<unsigned char> out(5);
  uint32_t bytes = 0, units = 0;
  ASSERT_EQ(read(5, 1014, out.data(), &bytes, &units), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(out.data()), bytes), hex("61 00 AC 20"));
  EXPECT_EQ(units, 2u);
}

// Every value form in one chunk (one byte, two bytes, an empty value),
// stored up to the room and never past a value that does not fit.
TEST_F(LobTest, ReadStoresEachValueFormUpToTheRoom) {
  // a, A in two bytes, U+00E9 in one, an empty value (U+0000), b, U+20AC, c.
  const Bytes mixed = hex("01 61 02 00 41 01 E9 00 01 62 02 20 AC 01 63");
  // Nine one-byte values, then one of two bytes.
  const Bytes run = hex("01 61 01 62 01 63 01 64 01 65 01 66 01 67 01 68 01 69 02 20 AC");
  struct Case {
    const Bytes& values;
    int32_t codePage;
    uint32_t room;
    Bytes stored;
    uint32_t units;
  } cases[] = {
      {mixed, 1014, 14, hex("61 00 41 00 E9 00 00 00 62 00 AC 20 63 00"), 7},
      {mixed, 1014, 9, hex("61 00 41 00 E9 00 00 00"), 4},
      {mixed, 1014, 1, Bytes(), 0},
      {mixed, 106, 10, hex("61 41 C3 A9 00 62 E2 82 AC 63"), 7},
      {mixed, 106, 5, hex("61 41 C3 A9 00"), 4},
      {mixed, 106, 7, hex("61 41 C3 A9 00 62"), 5},
      {run, 1014, 20, hex("61 00 62 00 63 00 64 00 65 00 66 00 67 00 68 00 69 00 AC 20"), 10},
      {run, 1014, 15, hex("61 00 62 00 63 00 64 00 65 00 66 00 67 00"), 7},
      {run, 1014, 8, hex("61 00 62 00 63 00 64 00"), 4},
      {run, 1014, 17, hex("61 00 62 00 63 00 64 00 65 00 66 00 67 00 68 00"), 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + " room " + std::to_string(c.room));
    sock.steps.clear();
    feed(readReply(tnspeer::u8(static_cast<unsigned>(c.values.size())) + c.values, 10));
    std::vector<unsigned char> out(c.room + 1);
    uint32_t bytes = 0, units = 0;
    ASSERT_EQ(read(c.room, c.codePage, out.data(), &bytes, &units), 0);
    EXPECT_EQ(tnspeer::toHex(Bytes(reinterpret_cast<char*>(out.data()), bytes)), tnspeer::toHex(c.stored));
    EXPECT_EQ(units, c.units);
  }
}

TEST_F(LobTest, MalformedReadRepliesAreProtocolErrors) {
  struct Case {
    const char* what;
    Bytes reply;
    int32_t codePage;
    int16_t status;
  } cases[] = {
      {"length byte 3", readReply(hex("02 03 41"), 1), 1014, TTC_PROTOCOL},
      {"length byte 3 into UTF-8", readReply(hex("02 03 41"), 1), 106, TTC_FAILED},
      {"length byte 3 after good values", readReply(hex("07 01 41 02 00 42 03 41"), 3), 1014, TTC_PROTOCOL},
      {"value across the chunk end", readReply(hex("FE 02 02 20 01 AC 00"), 1), 1014, TTC_PROTOCOL},
      {"more units than the server read", readReply(tnspeer::u8(4) + tnspeer::ub2Values(u"ab"), 1), 1014,
       TTC_PROTOCOL},
      {"no parameters after the data", hex("0E 00 04") + tnspeer::errorMessage({}), 1014, TTC_PROTOCOL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sock.steps.clear();
    // A reply left half read puts the session out of step: each case on a fresh one.
    server.wire.outOfStep = 0;
    feed(c.reply);
    std::vector<unsigned char> out(8);
    uint32_t bytes = 0, units = 0;
    EXPECT_EQ(read(8, c.codePage, out.data(), &bytes, &units), c.status);
    EXPECT_GE(records(), 1);
  }
}

// The server breaks off a read after part of its data: the read fails
// (the server's error when one follows the reset, else a protocol error),
// and the counts say nothing was read, never the room that was asked for.
TEST_F(LobTest, BreakMidReadFailsWithNothingCounted) {
  const Bytes kBreakMarker = hex("00 0B 00 00 0C 00 00 00 01 00 01");
  const Bytes kResetMarker = hex("00 0B 00 00 0C 00 00 00 01 00 02");
  struct Case {
    const char* what;
    Bytes afterReset;
    int16_t status;
  } cases[] = {
      {"the server's error",
       tnspeer::dataPacket(tnspeer::serverError(1013, "ORA-01013: user requested cancel of current operation", false)),
       TTC_FAILED},
      {"no error after the reset", tnspeer::dataPacket(hex("08") + sent), TTC_PROTOCOL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sock.steps.clear();
    server.wire.outOfStep = 0;
    const int before = records();
    // Two of the four announced units arrive, then the break.
    sock.give(tnspeer::dataPacket(hex("0E FE 08") + tnspeer::ub2Values(u"ab")));
    sock.give(kBreakMarker);
    sock.give(kResetMarker);
    sock.give(c.afterReset);
    std::vector<unsigned char> out(8, 0xEE);
    uint32_t bytes = 0, units = 0;
    EXPECT_EQ(read(8, 1014, out.data(), &bytes, &units), c.status);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(units, 0u);
    EXPECT_GT(records(), before);
  }
}

TEST_F(LobTest, FourByteUtf8GoesOutAsASurrogatePair) {
  clob.codePage = 106;
  feed(callReply(3));
  // U+1F600, then a three-byte sequence cut off at the end of the data.
  const unsigned char text[] = {0xF0, 0x9F, 0x98, 0x80, 'z', 0xE2, 0x82};
  std::vector<unsigned char> exact(text, text + sizeof text);  // the sanitizer sees a read past it
  ASSERT_EQ(stmt.lobAppend(&clob, locator, exact.data(), static_cast<uint32_t>(exact.size())), 0);
  tnspeer::LobCall c = request();
  EXPECT_EQ(tnspeer::toHex(c.data), tnspeer::toHex(hex("02 D8 3D 02 DE 00 01 7A 02 FF FD 02 FF FD")));
  EXPECT_EQ(c.amount, 5u);  // the units that go out
}

TEST_F(LobTest, LargeUtf16AppendIsBatchedThroughOneScratchBuffer) {
  std::u16string text;
  for (int i = 0; i < 100000; i++) text += static_cast<char16_t>(i % 3 ? 0x20AC : 'a' + i % 26);
  feed(callReply(100000));
  ASSERT_EQ(stmt.lobAppend(&clob, locator, text.data(), static_cast<uint32_t>(text.size() * 2)), 0);
  unsigned char* scratch = server.lobBuffer;
  ASSERT_NE(scratch, nullptr);
  tnspeer::LobCall c = request();
  std::u16string back;
  ASSERT_TRUE(tnspeer::readUb2Values(c.data, &back));
  EXPECT_TRUE(back == text);
  EXPECT_EQ(c.amount, 100000u);
  feed(callReply(1));
  ASSERT_EQ(stmt.lobAppend(&clob, locator, u"b", 2), 0);
  EXPECT_EQ(server.lobBuffer, scratch);
}

TEST_F(LobTest, FailuresBeforeAnythingIsSent) {
  uint32_t length = 0;
  EXPECT_EQ(stmt.lobGetLength(nullptr, locator, &length), TTC_FAILED);
  EXPECT_EQ(lastMessage(), TTC_MSG_NO_LOB);
  EXPECT_EQ(stmt.lobAppend(&clob, locator, "x", 0), 0);
  locator[0] = 0;
  locator[1] = 200;  // announces 202 bytes: more than a locator holds
  EXPECT_EQ(stmt.lobGetLength(&clob, locator, &length), TTC_INVALID);
  EXPECT_TRUE(sock.written.empty());
}

TEST_F(LobTest, AFailedExchangeAddsTheLobRecord) {
  feed(tnspeer::serverError(22275, "ORA-22275: invalid LOB locator specified", false));
  uint32_t length = 7;
  EXPECT_EQ(stmt.lobGetLength(&clob, locator, &length), TTC_FAILED);
  ASSERT_GE(records(), 2);
  EXPECT_EQ(last()->getMessageId(), TTC_MSG_LOB_FAILED);
  EXPECT_EQ(last()->getNext()->getCode(), 22275);
}

TEST_F(LobTest, NoDataEndsTheRowsOfTheCursor) {
  stmt.flags |= TTCStmt::rowsPending;
  feed(tnspeer::serverError(1403, "ORA-01403: no data found", false));
  std::vector<unsigned char> out(4);
  uint32_t bytes = 0, units = 0;
  EXPECT_EQ(read(4, 1014, out.data(), &bytes, &units), 100);
  EXPECT_FALSE(stmt.flags & TTCStmt::rowsPending);
}

}  // namespace
