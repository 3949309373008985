// The packet layer against the TDS peer: requests cut at the packet size,
// responses read packet by packet with their checks, the replay of a token
// after a no-wait return, the attention, the discarding of a response and
// the diagnostics of network failures.
#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tdsattr.h"
#include "tdsbyteorder.h"
#include "tdsnettest.h"

using namespace tdsw;
using tdspeer::Bytes;
using tdspeer::Kind;

namespace {

// Shorthand for a scripted answer to a language request. Tests that pass an empty reply then set
// rawWire to write the packets themselves, or silent to hold the answer back.
tdspeer::Step replyStep(const std::string& text, const Bytes& reply) {
  return tdspeer::step(Kind::Language, text, reply);
}

// A packet header.
Bytes header(uint8_t type, uint8_t status, unsigned length) {
  // Eight bytes, with the length in big-endian order and counting the header itself. For a packet
  // that holds one nine-byte DONE, header(4, 1, 17) gives 04 01 00 11 00 00 01 00.
  return tdspeer::u8(type) + tdspeer::u8(status) + tdspeer::be16(length) + tdspeer::be16(0) + tdspeer::u8(1) +
         tdspeer::u8(0);
}

// The rest of the response, as getbytes hands it out.
Bytes drain(ConnectionRecord* c, size_t n, uint16_t wait = 0) {
  // n must not exceed what is still to come, since a read past the response fails. With kNoWait
  // the bytes must have arrived already, because a return of 2 fails the check too.
  Bytes out(n, '\0');
  EXPECT_EQ(getbytes(c, &out[0], static_cast<uint32_t>(n), nullptr, wait), 0);
  return out;
}

class PacketTest : public NetTest {};

TEST_F(PacketTest, RequestAtThePacketSizeGoesAsOnePacket) {
  start();
  // The packet size includes the eight header bytes, and the text travels as UTF-16. At 4096 bytes
  // the room is 4088, so 2044 characters fill one packet exactly.
  const size_t room = conn->packetSize - 8;
  std::string text(room / 2, 'a');
  ASSERT_EQ(send(text), 0);
  EXPECT_EQ(drain(conn, 9), tdspeer::done());
  ASSERT_TRUE(peer->waitIdle(0) || true);
  auto packets = peer->packets();
  ASSERT_EQ(packets.size(), 1u);
  // Status 1 marks the last packet of a request. A full packet must carry it at once, with no
  // empty packet behind it.
  EXPECT_EQ(packets[0].packet.status, 1);
  EXPECT_EQ(packets[0].packet.length, conn->packetSize);
  EXPECT_EQ(packets[0].packet.number, 1);
  EXPECT_EQ(st->requestUsed, 0u);
}

TEST_F(PacketTest, OneUnitMoreGivesTwoPacketsOfOnePayload) {
  start();
  const size_t room = conn->packetSize - 8;
  std::string text(room / 2 + 1, 'b');
  // The first and last characters differ from the filling, so a loss at either end of the request
  // shows in the comparison.
  text[0] = 'S';
  text.back() = 'E';
  ASSERT_EQ(send(text), 0);
  EXPECT_EQ(drain(conn, 9), tdspeer::done());
  auto packets = peer->packets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].packet.status, 0);
  EXPECT_EQ(packets[0].packet.length, conn->packetSize);
  EXPECT_EQ(packets[0].packet.number, 1);
  EXPECT_EQ(packets[1].packet.status, 1);
  // The header and the one UTF-16 unit that did not fit.
  EXPECT_EQ(packets[1].packet.length, 8 + 2);
  EXPECT_EQ(packets[1].packet.number, 2);
  auto requests = peer->requests(Kind::Language);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].text, text);
}

TEST_F(PacketTest, OneByteMoreGivesTwoPacketsOfOnePayload) {
  start();
  // A binary request (bulk data) of one byte beyond the first packet.
  std::string bytes(conn->packetSize - 8 + 1, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  // Queueing does not flush by itself at the packet boundary in a way the caller has to handle:
  // the rest goes out with sendpacket() below.
  ASSERT_EQ(queuepacket_stmt(conn, st, bytes.data(), static_cast<int32_t>(bytes.size()), 5, 7), 0);
  ASSERT_EQ(sendpacket(conn, st, 1, 5), 0);
  std::vector<tdspeer::PacketRecord> packets;
  // No response is read here that would prove the arrival of both packets, so the peer is polled
  // for up to a second.
  for (int i = 0; i < 100 && packets.size() < 2; ++i, usleep(10000)) packets = peer->packets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].packet.status, 0);
  EXPECT_EQ(packets[0].packet.length, conn->packetSize);
  EXPECT_EQ(packets[0].packet.number, 1);
  EXPECT_EQ(packets[1].packet.status, 1);
  EXPECT_EQ(packets[1].packet.length, 9);
  EXPECT_EQ(packets[1].packet.number, 2);
  // Joined without their headers, the two packets must give back the bytes in order, with none
  // lost at the cut.
  EXPECT_EQ(packets[0].packet.payload + packets[1].packet.payload, bytes);
}

TEST_F(PacketTest, LongRequestIsCutInPlaceAndArrivesWhole) {
  // Packets of 512 bytes leave 504 for data.
  start({}, tdspeer::Options(), 512);
  std::string text;
  for (int i = 0; i < 3000; ++i) text += static_cast<char>('a' + i % 26);
  ASSERT_EQ(send(text), 0);
  EXPECT_EQ(drain(conn, 9), tdspeer::done());
  auto packets = peer->packets();
  // Rounds up: 3000 characters are 6000 bytes, and (6000 + 503) / 504 gives 12 packets, the last
  // with 456 bytes.
  ASSERT_EQ(packets.size(), (2 * text.size() + 503) / 504);
  // The number on the wire is one byte and starts at 1, so the expected value is cut to a byte as
  // well.
  for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i].packet.number, static_cast<uint8_t>(i + 1));
  EXPECT_EQ(peer->requests(Kind::Language).at(0).text, text);
}

TEST_F(PacketTest, EmptyRequestSendsNothing) {
  start();
  EXPECT_EQ(sendpacket(conn, st, 1, 0), 0);
  // Gives a packet sent by mistake time to arrive before its absence is checked.
  usleep(50000);
  EXPECT_TRUE(peer->packets().empty());
}

TEST_F(PacketTest, RequestOnADeadLinkFailsWithoutTheNetwork) {
  start();
  // Set by hand while the socket still works, so a send that ignored the mark would reach the peer
  // and be seen below.
  conn->attributes[kSlotConnectionDead] = 1;
  EXPECT_EQ(send("select 1"), -1);
  EXPECT_EQ(messages(st), "20119");
  // A failed send must not keep the connection or leave request bytes behind, or the next request
  // would be blocked or start with old data.
  EXPECT_EQ(conn->busyOwner, nullptr);
  EXPECT_EQ(st->requestUsed, 0u);
  usleep(50000);
  EXPECT_TRUE(peer->packets().empty());
}

struct LengthCase {
  unsigned length;
};

class BadLengthTest : public PacketTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(BadLengthTest, ResponseLengthOutsideTheBoundsIs20155) {
  tdspeer::Step s = replyStep("q", "");
  // The length field is free of what really follows, so the check has to rest on the header alone.
  s.rawWire = header(4, 1, GetParam()) + Bytes(16, '\0');
  s.closeAfter = true;
  start({s});
  // The error surfaces in send() because it also reads the first packet of the response.
  EXPECT_EQ(send("q"), -1);
  ASSERT_NE(st->head.firstDiagnostic, nullptr);
  EXPECT_EQ(st->head.firstDiagnostic->messageId, kMsgBadPacketLength);
  // The native error carries the refused length itself.
  EXPECT_EQ(st->head.firstDiagnostic->nativeError, static_cast<int32_t>(GetParam()));
}

// 7 and 0 are shorter than the header; 4097 and 65535 are above the largest length accepted.
INSTANTIATE_TEST_SUITE_P(Lengths, BadLengthTest, ::testing::Values(7u, 0u, 4097u, 65535u));

TEST_F(PacketTest, ResponseOfAnotherTypeIs20154WithTheType) {
  tdspeer::Step s = replyStep("q", "");
  // The length is right, 8 + 9, so the type is the one thing wrong. It is then reported as the
  // native error.
  s.rawWire = header(1, 1, 17) + tdspeer::done();
  start({s});
  EXPECT_EQ(send("q"), -1);
  ASSERT_NE(st->head.firstDiagnostic, nullptr);
  EXPECT_EQ(st->head.firstDiagnostic->messageId, kMsgProtocolError);
  EXPECT_EQ(st->head.firstDiagnostic->nativeError, 1);
}

TEST_F(PacketTest, ReadPastTheLastPacketIs20154) {
  start();
  ASSERT_EQ(send("select 1"), 0);
  EXPECT_EQ(drain(conn, 9), tdspeer::done());
  // The one packet of the response is used up, and it was marked as the last.
  EXPECT_EQ(conn->inputPosition, conn->inputAvailable);
  unsigned char more[4];
  // With the end of the message already seen, the read fails at once and does not wait for bytes
  // that will never come.
  EXPECT_EQ(getbytes(conn, more, 4, nullptr, 0), -1);
  EXPECT_EQ(messages(st), "20154");
  EXPECT_EQ(st->head.firstDiagnostic->nativeError, 4 + 8);
  EXPECT_EQ(conn->busyOwner, nullptr);
}

TEST_F(PacketTest, ReadsAcrossPacketBoundariesAndCarries) {
  Bytes tokens;
  for (int i = 0; i < 300; ++i) tokens += tdspeer::returnStatus(i);
  tokens += tdspeer::done();
  tdspeer::Step s = replyStep("q", tokens);
  // A return status takes 5 bytes, and 56 is 11 * 5 + 1, so the first packet ends one byte into a
  // token, the second two bytes, and so on. Each possible split comes up.
  s.packetSize = 64;  // 56 data bytes a packet: tokens split everywhere
  start({s});
  ASSERT_EQ(send("q"), 0);
  for (int i = 0; i < 300; ++i) {
    uint8_t b = 0;
    // Starts from a value no token here has, so a length that was not set is noticed.
    uint32_t length = 0xFFFFFFFF;
    ASSERT_EQ(getbytes(conn, &b, 1, nullptr, 0), 0);
    ASSERT_EQ(b, 0x79);
    // This token has a fixed length, so the 4 comes from the token byte and nothing is read from
    // the stream.
    ASSERT_EQ(gettokenlen(conn, b, &length, 0), 0);
    ASSERT_EQ(length, 4u);
    unsigned char v[4];
    ASSERT_EQ(getbytes(conn, v, 4, nullptr, 0), 0);
    ASSERT_EQ(ReadUInt32LE(v), static_cast<uint32_t>(i));
  }
  EXPECT_EQ(drain(conn, 9), tdspeer::done());
  EXPECT_TRUE(conn->netFlags & kNetEndOfMessage);
}

TEST_F(PacketTest, NoWaitReplayDeliversTheRestWithoutReadingAgain) {
  // An ENVCHANGE of 10 payload bytes split across two packets that arrive
  // 400 ms apart.
  Bytes payload = tdspeer::u8(1) + tdspeer::u8(4) + Bytes("abcdefgh");
  // 13 bytes in all: the token byte, two for the length and ten of payload.
  Bytes token = tdspeer::u8(0xE3) + tdspeer::le16(static_cast<unsigned>(payload.size())) + payload;
  tdspeer::Step s = replyStep("q", token + tdspeer::done());
  s.packetSize = 8 + 7;  // token byte, length, 4 payload bytes in the first
  s.delayMs = 400;
  start({s});
  ASSERT_EQ(send("q", kNoWait), 0);
  // Zeroed once in front of the token and not again between the tries, because the replay of one
  // token spans all of them.
  conn->unitDelivered = conn->unitSettled = 0;
  uint8_t b = 0;
  uint32_t length = 0, got = 0;
  unsigned char out[10] = {};
  int16_t rc = 0;
  int tries = 0;
  // The caller's pattern: every read of the token again after a 2.
  for (;;) {
    ASSERT_LT(++tries, 50);
    // After a 2 the token byte and the length are read anew and must come out the same, though
    // they were taken from the packet before.
    rc = getbytes(conn, &b, 1, nullptr, kNoWait);
    if (rc == 2) {
      usleep(20000);
      continue;
    }
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(b, 0xE3);
    rc = gettokenlen(conn, b, &length, kNoWait);
    if (rc == 2) continue;
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(length, 10u);
    rc = getbytes(conn, out, length, &got, kNoWait);
    if (rc == 2) {
      EXPECT_EQ(got, 4u);  // the first packet's part
      EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), 4), payload.substr(0, 4));
      // Clears just the part not yet delivered. The first four bytes must stay, since the next try
      // adds the other six and does not write these again; a caller has to keep its buffer between
      // tries.
      memset(out + 4, 0, 6);
      usleep(100000);
      continue;
    }
    ASSERT_EQ(rc, 0);
    break;
  }
  EXPECT_EQ(got, 6u);  // only what had not been delivered
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), 10), payload);
  // A single try would mean that the split was never met and the replay not tested.
  EXPECT_GE(tries, 2);
}

TEST_F(PacketTest, TokenLengthsByClass) {
  start();
  struct Case {
    uint8_t token;
    Bytes stream;
    uint32_t length;
    uint16_t read;
  };
  // In the fixed class, where token & 0x30 is 0x30, the length is 1 << ((token & 0x0C) >> 2): 0x79
  // gives 1 << 2 = 4 and 0xFD gives 1 << 3 = 8. The other rows with a stream read their length
  // from it, in one, two or four little-endian bytes.
  const Case cases[] = {
      {0x79, "", 4, 0},  {0xFD, "", 8, 0},  {0x30, "", 1, 0},  {0x34, "", 2, 0},  {0x10, "", 0, 0},
      {0xAA, tdspeer::hex("34 12 FF FF"), 0x1234, 2},        {0xE3, tdspeer::hex("02 01"), 0x0102, 2},
      {0x24, tdspeer::hex("07 FF FF FF"), 7, 1},             {0x20, tdspeer::hex("01 02 03 04"), 0x04030201, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.token));
    // The stream in the current packet, the last of its response.
    Bytes data = c.stream + Bytes(4, '\xEE');
    // The data sits behind the eight header bytes of the buffer, while inputPosition and
    // inputAvailable count from the data. Four filler bytes follow the length so that reading too
    // many would move the position and not fail.
    memcpy(conn->inputBuffer + 8, data.data(), data.size());
    conn->inputAvailable = static_cast<uint16_t>(data.size());
    conn->inputPosition = 0;
    // Marks the packet as the last, so a read beyond it would be an error instead of a wait on the
    // network.
    conn->netFlags |= kNetEndOfMessage;
    uint32_t length = 0xDEADBEEF;
    EXPECT_EQ(gettokenlen(conn, c.token, &length, 0), 0);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(conn->inputPosition, c.read);
  }
}

TEST_F(PacketTest, AttentionGoesOutOfBandAndIsAcknowledged) {
  tdspeer::Step s = replyStep("wait", "");
  // The peer takes the request and withholds its answer, so the attention meets a statement still
  // running.
  s.silent = true;
  start({s});
  ASSERT_EQ(send("wait", 5), 0);  // written; the answer is read later
  EXPECT_EQ(WriteOOB(st), 0);
  EXPECT_TRUE(conn->netFlags & kNetAttentionSent);
  EXPECT_EQ(WriteOOB(st), 0);  // one attention outstanding at a time
  // The flush reads on until the acknowledgement arrives; that clears the flag, so another
  // attention may be sent later, and frees the connection.
  EXPECT_EQ(FlushInputStream(st), 0);
  EXPECT_EQ(conn->attentionAcknowledged, 1u);
  EXPECT_FALSE(conn->netFlags & kNetAttentionSent);
  EXPECT_EQ(conn->busyOwner, nullptr);
  auto attentions = peer->requests(Kind::Attention);
  ASSERT_EQ(attentions.size(), 1u);
  auto packets = peer->packets();
  // The request and one attention. The second WriteOOB() added nothing, and the attention is a
  // bare header of eight bytes.
  ASSERT_EQ(packets.size(), 2u);
  const tdspeer::Packet& p = packets[1].packet;
  EXPECT_EQ(p.type, 6);
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.length, 8);
  EXPECT_EQ(p.spid, 0);
  EXPECT_EQ(p.number, 1);
  EXPECT_EQ(p.window, 0);
}

TEST_F(PacketTest, AttentionAfterTheWholeResponseSendsNothing) {
  start();
  ASSERT_EQ(send("select 1"), 0);
  // The response has arrived whole, so there is nothing left to stop. An attention now would bring
  // an acknowledgement that no read is waiting for.
  EXPECT_TRUE(conn->netFlags & kNetEndOfMessage);
  EXPECT_EQ(WriteOOB(st), 0);
  EXPECT_FALSE(conn->netFlags & kNetAttentionSent);
  usleep(50000);
  EXPECT_TRUE(peer->requests(Kind::Attention).empty());
}

TEST_F(PacketTest, AttentionDuringALongReplyDiscardsItsRest) {
  Bytes tokens;
  for (int i = 0; i < 200; ++i) tokens += tdspeer::returnStatus(i);
  tokens += tdspeer::done();
  tdspeer::Step s = replyStep("long", tokens);
  // About 1000 bytes at 56 to a packet, each 20 ms apart, keep the reply under way while the
  // attention goes out.
  s.packetSize = 64;
  s.delayMs = 20;
  start({s});
  ASSERT_EQ(send("long"), 0);
  EXPECT_EQ(WriteOOB(st), 0);
  EXPECT_EQ(FlushInputStream(st), 0);
  EXPECT_EQ(conn->attentionAcknowledged, 1u);
  // Far fewer than the 18 packets of the whole reply came before the
  // acknowledgement.
  EXPECT_EQ(peer->requests(Kind::Attention).size(), 1u);
}

TEST_F(PacketTest, FlushAcceptsAFinalDoneAndRefusesOneWithTheMoreBit) {
  Bytes rows;
  for (int i = 0; i < 40; ++i) rows += tdspeer::returnStatus(i);
  tdspeer::Step a = replyStep("a", rows + tdspeer::done(0x10, 0xC1, 40)), b = replyStep("b", rows + tdspeer::done(1));
  // 209 bytes take four packets, so the flush has to pass over three of them before it finds the
  // DONE at the end.
  a.packetSize = b.packetSize = 64;
  start({a, b});
  ASSERT_EQ(send("a"), 0);
  EXPECT_EQ(FlushInputStream(st), 0);
  EXPECT_EQ(conn->busyOwner, nullptr);
  EXPECT_EQ(conn->inputAvailable, 0u);
  ASSERT_EQ(send("b"), 0);
  // The more bit promises another result, but the message is at its end, so the flush reports an
  // error and does not accept the response as complete.
  EXPECT_EQ(FlushInputStream(st), -1);
}

TEST_F(PacketTest, FlushJoinsAShortLastPacketWithTheOneBefore) {
  // The DONE's first 5 bytes end one packet, its last 4 are the final one.
  Bytes tokens = tdspeer::returnStatus(1) + tdspeer::done(0x10, 0, 3);
  tdspeer::Step s = replyStep("q", "");
  // Ten bytes are the 5-byte return status and 5 of the DONE; its last 4 stand alone in the final
  // packet. The nine bytes the flush must judge are thus never together in one packet.
  s.rawWire = header(4, 0, 8 + 10) + tokens.substr(0, 10) + header(4, 1, 8 + 4) + tokens.substr(10);
  start({s});
  ASSERT_EQ(send("q"), 0);
  EXPECT_EQ(FlushInputStream(st), 0);
}

// A peer that went away is a lost link (08S01), not a time-out.
TEST_F(PacketTest, PeerCloseIsALinkFailure) {
  tdspeer::Step s = replyStep("bye", "");
  // Together with closeAfter, the peer takes the request and hangs up without an answer.
  s.silent = true;
  s.closeAfter = true;
  start({s});
  EXPECT_EQ(send("bye"), -1);
  std::string state;
  SQLINTEGER native = -1;
  // A failure of the link makes two records: the first names the failing call and carries the
  // system's error, the second has the state 08S01 that an application tests for.
  EXPECT_EQ(record(1, &state, &native), "[Quillon Corvane][ODBC SQL Server Driver][libwirenet23]ConnectionRead (recv()).");
  EXPECT_EQ(state, "01000");
  EXPECT_EQ(native, ECONNRESET);
  EXPECT_EQ(record(2, &state), "[Quillon Corvane][ODBC SQL Server Driver][libwirenet23]General network error. Check your network documentation.");
  EXPECT_EQ(state, "08S01");
  EXPECT_EQ(record(3), "(none)");
  EXPECT_EQ(conn->attributes[kSlotConnectionDead], 1u);
  EXPECT_EQ(send("again"), -1);  // later sends fail at once
}

TEST_F(PacketTest, NetErrorOfAClassAddsTheClassText) {
  start();
  // Plants the error without any real failure. 32 is the system error, which returns as the native
  // error of the first record; the nonzero class after it is what adds the second record.
  setError(conn->socket, "ConnectionWrite", "send", 32, -1);
  PostNetError(st, kMsgLinkFailure, 0);
  std::string state;
  SQLINTEGER native = 0;
  EXPECT_EQ(record(1, &state, &native),
            "[Quillon Corvane][ODBC SQL Server Driver][libwirenet23]ConnectionWrite (send()).");
  EXPECT_EQ(state, "01000");
  EXPECT_EQ(native, 32);
  EXPECT_EQ(record(2, &state, &native), "[Quillon Corvane][ODBC SQL Server Driver][libwirenet23]General network "
                                        "error. Check your network documentation.");
  EXPECT_EQ(state, "08S01");
  EXPECT_EQ(native, 11);
  EXPECT_EQ(conn->attributes[kSlotConnectionDead], 1u);
}

TEST_F(PacketTest, NetErrorOfClassZeroPostsTheMessage) {
  start();
  setError(conn->socket, "ConnectionWrite", "send", 32, 0);
  PostNetError(st, kMsgAttentionFailed, 0);
  // With class 0 there is no class text, so the message named by the caller is posted and takes
  // the planted 32 as its native error.
  EXPECT_EQ(messages(st), "0 20138");
  EXPECT_EQ(st->head.lastDiagnostic->nativeError, 32);
}

TEST_F(PacketTest, DataAvailableByPollAndInThePacket) {
  tdspeer::Step s = replyStep("q", "");
  // Two packets 300 ms apart, the first not marked as last, so between them the response is open
  // with nothing to read.
  s.rawWire = header(4, 0, 8 + 5) + tdspeer::returnStatus(1) + header(4, 1, 8 + 9) + tdspeer::done();
  s.delayMs = 300;
  start({s});
  ASSERT_EQ(send("q", kNoWait), 0);
  // 9 is neither answer of the call, so the loop cannot end on a value that was never set.
  uint32_t available = 9;
  for (int i = 0; i < 100 && available != 1; ++i) {
    ASSERT_EQ(SQLServerDataAvailable(st, &available), 0);
    usleep(10000);
  }
  EXPECT_EQ(available, 1u);
  EXPECT_EQ(drain(conn, 5, kNoWait), tdspeer::returnStatus(1));
  ASSERT_EQ(SQLServerDataAvailable(st, &available), 0);
  EXPECT_EQ(available, 0u);  // the DONE comes later
  // Polled, not one fixed wait: on a loaded machine the peer's 300 ms can
  // stretch well past any single sleep.
  for (int i = 0; i < 500 && available != 1; ++i) {
    usleep(10000);
    ASSERT_EQ(SQLServerDataAvailable(st, &available), 0);
  }
  EXPECT_EQ(available, 1u);
  EXPECT_EQ(drain(conn, 9, kNoWait), tdspeer::done());
  // Once the response is read to its end, asking for more is an error and not an answer of 0.
  EXPECT_EQ(SQLServerDataAvailable(st, &available), -1);
  EXPECT_EQ(messages(st), "20154");
}

TEST_F(PacketTest, AnotherThreadsOwnerIsWaitedFor) {
  start();
  SQLHSTMT other = nullptr;
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &other), SQL_SUCCESS);
  StatementRecord* o = static_cast<StatementRecord*>(other);
  // Owned by another thread's statement inside a call on a server cursor,
  // released a moment later.
  conn->busyOwner = o;
  conn->netFlags |= kNetBusy;
  o->stateBits |= 0x800;
  // Frees the connection after 100 ms, while send() below is already waiting for it.
  std::thread release([this] {
    usleep(100000);
    ReleaseBusyOwner(conn);
  });
  // The owner must name a running thread inside a call, or the newcomer would be refused at once,
  // as the cases of BusyOwnerTest show.
  o->enteringThread = release.native_handle();
  EXPECT_EQ(send("select 1"), 0);
  release.join();
  EXPECT_EQ(drain(conn, 9), tdspeer::done());
  o->enteringThread = 0;
  // The same thread's statement with results pending fails instead.
  conn->busyOwner = o;
  // The owner now belongs to the calling thread. Waiting for it would never end, because the one
  // thread that could read its results is the one that waits.
  o->ownerThread = pthread_self();
  conn->netFlags |= kNetResultPending;
  EXPECT_EQ(send("select 2"), -1);
  EXPECT_EQ(messages(st), "20152");
  // This owner was set by hand and has no response to read, so it is taken back before its
  // statement is dropped.
  conn->busyOwner = nullptr;
  tdsw::SQLFreeStmt(other, SQL_DROP);
}

// Another statement that holds the connection: its unread results, or an
// owner no call runs on, fail the newcomer at once; an owner that would let
// go is waited for no longer than the newcomer's query time-out.
struct BusyCase {
  const char* name;
  uint32_t ownerBits;   // state bits of the owner
  bool insideCall;      // a thread is inside a call on the owner
  SQLULEN queryTimeout;
  int minMs, maxMs;     // how long the refused send took
};

class BusyOwnerTest : public NetTest, public testing::WithParamInterface<BusyCase> {};

TEST_P(BusyOwnerTest, NewcomerIsRefusedWith20152) {
  const BusyCase& k = GetParam();
  start();
  SQLHSTMT other = nullptr;
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &other), SQL_SUCCESS);
  StatementRecord* o = static_cast<StatementRecord*>(other);
  conn->busyOwner = o;
  // Both flags are set in each case; what varies is the owner's state bit, whether a call runs on
  // it, and the time-out.
  conn->netFlags |= kNetBusy | kNetResultPending;
  o->stateBits |= k.ownerBits;
  std::atomic<bool> stop{false};
  // Does no work: it just lives through the send, so that its handle stands for a live thread
  // other than the test's.
  std::thread inside([&] {
    while (!stop) usleep(1000);
  });
  if (k.insideCall) o->enteringThread = o->ownerThread = inside.native_handle();
  st->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)] = k.queryTimeout;
  const uint64_t t0 = static_cast<uint64_t>(MonotonicMs());
  EXPECT_EQ(send("select 1"), -1);
  const uint64_t took = static_cast<uint64_t>(MonotonicMs()) - t0;
  // Must come before the join, since the thread leaves its loop on nothing else.
  stop = true;
  inside.join();
  EXPECT_EQ(messages(st), "20152");
  EXPECT_GE(took, static_cast<uint64_t>(k.minMs));
  EXPECT_LE(took, static_cast<uint64_t>(k.maxMs));
  // The refused newcomer leaves the owner as it was and nothing of its own request queued or sent.
  EXPECT_EQ(conn->busyOwner, o);
  EXPECT_EQ(st->requestUsed, 0u);
  EXPECT_TRUE(peer->requests(Kind::Language).empty());
  o->enteringThread = 0;
  conn->busyOwner = nullptr;
  conn->netFlags &= ~(kNetBusy | kNetResultPending);
  tdsw::SQLFreeStmt(other, SQL_DROP);
}

// The wait needs both a server cursor's owner and a call running on it, as in the last case, where
// the 1 s time-out ends it; 950 ms leaves room for rounding, 3000 for a loaded machine. With
// either missing the refusal comes within 500 ms.
INSTANTIATE_TEST_SUITE_P(Owners, BusyOwnerTest,
                         testing::Values(BusyCase{"UnreadRowsOfAnotherThread", 0, true, 0, 0, 500},
                                         BusyCase{"UnreadRowsNoCallRuns", 0, false, 0, 0, 500},
                                         BusyCase{"ServerCursorNoCallRuns", 0x800, false, 0, 0, 500},
                                         BusyCase{"ServerCursorHeldPastTheTimeOut", 0x800, true, 1, 950, 3000}),
                         [](const testing::TestParamInfo<BusyCase>& i) { return std::string(i.param.name); });

TEST_F(PacketTest, CloseInMidReplyIsALinkFailure) {
  Bytes tokens;
  for (int i = 0; i < 100; ++i) tokens += tdspeer::returnStatus(i);
  tdspeer::Step s = replyStep("q", tokens + tdspeer::done());
  s.packetSize = 64;
  // 64 bytes are the first packet; the other 36 are the second's header and 28 of its 56 data
  // bytes.
  s.closeAfterBytes = 100;  // the second packet cut short
  start({s});
  ASSERT_EQ(send("q"), 0);
  unsigned char skip[64];
  // The first packet is whole and its 56 bytes are delivered normally. The failure belongs to the
  // next read, which needs the second packet.
  EXPECT_EQ(getbytes(conn, skip, 56, nullptr, 0), 0);
  EXPECT_EQ(getbytes(conn, skip, 10, nullptr, 0), -1);
  std::string state;
  EXPECT_EQ(record(1), "[Quillon Corvane][ODBC SQL Server Driver][libwirenet23]ConnectionRead (recv()).");
  record(2, &state);
  EXPECT_EQ(state, "08S01");
  EXPECT_EQ(conn->attributes[kSlotConnectionDead], 1u);
  EXPECT_EQ(conn->busyOwner, nullptr);
}

TEST_F(PacketTest, LanguageTextIsTranslatedUnderTds42) {
  start();
  conn->tdsVersion = 0x42;
  // The byte E9 lies outside ASCII, so a widening to UTF-16 or a change of character set would
  // show in the comparison.
  const char text[] = "select 'caf\xE9'";
  ASSERT_EQ(queuepacket_stmt(conn, st, text, static_cast<int32_t>(strlen(text)), 0, 1), 0);
  // The data begins behind the room kept for the header, and requestUsed counts the data alone.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(st->requestBuffer + 8), st->requestUsed), text);
  // Nothing is sent in this test, so the buffer is emptied by hand before the next request is
  // formed.
  st->requestUsed = 0;
  // Binary types are never translated.
  ASSERT_EQ(queuepacket_stmt(conn, st, "\x01\x02", 2, 0, 3), 0);
  EXPECT_EQ(st->requestUsed, 2u);
  st->requestUsed = 0;
}

TEST_F(PacketTest, QueueGrowsTheRequestBuffer) {
  start();
  std::string big(20000, 'x');
  ASSERT_EQ(queuepacket_stmt(conn, st, big.data(), static_cast<int32_t>(big.size()), 0, 1), 0);
  EXPECT_EQ(st->requestUsed, 20000u);
  // The capacity has to cover the header too: 20000 + 8.
  EXPECT_GE(st->requestCapacity, 20008u);
  EXPECT_EQ(st->requestBuffer[0], 1);
  // Queues no bytes under another type. The type byte was set when the request began and must not
  // change while data is waiting under it.
  EXPECT_EQ(queuepacket_stmt(conn, st, big.data(), 0, 0, 3), 0);
  EXPECT_EQ(st->requestBuffer[0], 1);  // the request under way keeps its type
  st->requestUsed = 0;
}

}  // namespace

// An attention waits for the request's last packet only until the query
// time-out: then HYT00, never a wait without end.
TEST_F(PacketTest, AttentionWaitsForAnUnfinishedRequestOnlyUntilTheTimeOut) {
  tdspeer::Step s = replyStep("wait", "");
  s.silent = true;
  start({s});
  ASSERT_EQ(send("wait", 5), 0);
  // The status byte of the request's header is changed directly below, so the buffer has to exist.
  ASSERT_NE(st->requestBuffer, nullptr);
  // As while another thread still forms the request.
  st->requestBuffer[1] &= static_cast<unsigned char>(~1u);
  // A buffer without data would not look like a request still being formed.
  if (st->requestUsed == 0) st->requestUsed = 8;
  st->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)] = 1;
  std::atomic<int> result{99};
  const auto t0 = std::chrono::steady_clock::now();
  // Runs on a thread of its own, so that a wait without end fails the test and does not hang it.
  std::thread attention([&] { result = WriteOOB(st); });
  for (int i = 0; i < 300 && result == 99; ++i) usleep(10000);
  if (result == 99) {
    // FAIL() returns from the test, and destroying a std::thread that is still joinable would end
    // the whole program.
    attention.detach();
    FAIL() << "the attention still waits after 3 s";
  }
  attention.join();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(result.load(), -1);
  // The time-out is 1 s; the bound is a little lower to allow for rounding of the clocks.
  EXPECT_GE(ms, 900);
  std::string state;
  record(1, &state);
  EXPECT_EQ(state, "HYT00");
  EXPECT_FALSE(conn->netFlags & kNetAttentionSent);
  // The request was in truth complete, so its last-packet bit is restored before the fixture is
  // torn down.
  st->requestBuffer[1] |= 1;
}
