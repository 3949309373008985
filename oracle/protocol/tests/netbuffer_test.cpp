// The TNS transport: packets built in place and split at the buffer's
// capacity; whole packets reassembled from socket reads with the read-size
// and carry rules; the sticky status; the caller's deadline.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ttcfixture.h"

using tnspeer::Bytes;
using tnspeer::dataPacket;
using tnspeer::hex;
using tnspeer::marker;
using tnspeer::packet;
using tnspeer::toHex;
using tnspeer::u16;

namespace {

// The tests share the inherited reader r, writer w and scripted socket sock. feed() sets the bytes
// r will get, and sock records what was written and how many bytes each read asked for.
class NetBufferTest : public TTCBufferTest {};

TEST_F(NetBufferTest, RequestOfCapacityPlusOneGoesOutAsFullPacketAndElevenByteOne) {
  // Of the 64 bytes, 8 are header and 2 are data flags, so 54 are left for payload and the 55th
  // byte does not fit.
  ASSERT_EQ(w.initialize(4, 64), 0);
  w.startPacket(tns::kData);
  Bytes payload(55, 'x');
  payload.back() = 'z';
  ASSERT_EQ(w.writeBytes(reinterpret_cast<const unsigned char*>(payload.data()), 55), 0);
  // The full packet went at once, flagged "more data".
  ASSERT_EQ(sock.writes, 1);
  // Length 0x0040 is 64, type 06 is DATA, and the last two bytes are the data flags.
  EXPECT_EQ(toHex(sock.written.substr(0, 10)), "00 40 00 00 06 00 00 00 00 20");
  EXPECT_EQ(sock.written.substr(10), payload.substr(0, 54));
  // The last byte waits for the caller's send.
  ASSERT_EQ(w.send(), 0);
  ASSERT_EQ(sock.writes, 2);
  // Skipping the 64 bytes of the first packet leaves a packet of 0x0B = 11 bytes: 10 of header and
  // flags, then 7A, the 'z'.
  EXPECT_EQ(toHex(sock.written.substr(64)), "00 0B 00 00 06 00 00 00 00 00 7A");
}

TEST_F(NetBufferTest, RequestOfExactlyCapacityStaysUntilTheCallerSends) {
  ASSERT_EQ(w.initialize(4, 64), 0);
  w.startPacket(tns::kData);
  // 54 bytes fill the packet exactly. A full packet is not sent until another byte needs room, so
  // the last packet of a request can still go out without the "more data" flag.
  ASSERT_EQ(w.fillU8('y', 54), 0);
  EXPECT_EQ(sock.writes, 0);
  ASSERT_EQ(w.send(), 0);
  ASSERT_EQ(sock.writes, 1);
  EXPECT_EQ(toHex(sock.written.substr(0, 10)), "00 40 00 00 06 00 00 00 00 00");
}

TEST_F(NetBufferTest, ValueSplitAtCapacityEndsOnePacketAndStartsTheNext) {
  ASSERT_EQ(w.initialize(4, 16), 0);
  w.startPacket(tns::kData);
  ASSERT_EQ(w.fillU8(0, 4), 0);
  // With 10 bytes of header and flags and 4 zeros, the 16-byte packet has room for 2 more. 01 02
  // end it, and 03 04 open a second packet of 0x0C = 12 bytes.
  ASSERT_EQ(w.write4BytesR(0x01020304), 0);
  ASSERT_EQ(w.send(), 0);
  EXPECT_EQ(toHex(sock.written), "00 10 00 00 06 00 00 00 00 20 00 00 00 00 01 02 00 0C 00 00 06 00 00 00 00 00 03 04");
}

TEST_F(NetBufferTest, SendWithoutTypeOrSocket) {
  ASSERT_EQ(w.initialize(4, 64), 0);
  // After initialize no packet type is set, so there is nothing to send. The same code is also
  // kept in status.
  EXPECT_EQ(w.send(), TTC_NOTHING_TO_SEND);
  EXPECT_EQ(w.status, TTC_NOTHING_TO_SEND);
  w.startPacket(tns::kData);
  w.socket = nullptr;
  EXPECT_EQ(w.send(), TTC_LOST);
  w.socket = &sock;
  // A marker carries no data flags.
  w.startPacket(tns::kMarker);
  // These writes succeed although the send before startPacket failed, so a failed send does not
  // block the next packet.
  ASSERT_EQ(w.insertByte(1), 0);
  ASSERT_EQ(w.insertByte(0), 0);
  ASSERT_EQ(w.insertByte(2), 0);
  ASSERT_EQ(w.send(), 0);
  // The length 0x0B is 8 header bytes plus the 3 inserted ones.
  EXPECT_EQ(toHex(sock.written), "00 0B 00 00 0C 00 00 00 01 00 02");
}

TEST_F(NetBufferTest, FirstReadAsksForTwoBytesThenForTheLargestPacketSeen) {
  Bytes a = dataPacket(Bytes(10, 'a'));  // 20 bytes
  Bytes b = dataPacket(Bytes(20, 'b'));  // 30 bytes
  Bytes c = dataPacket(Bytes(2, 'c'));   // 12 bytes
  feed(a + b + c);
  ASSERT_EQ(r.receive(), 0);
  EXPECT_EQ(r.packetLength, 20);
  ASSERT_EQ(r.receive(), 0);
  EXPECT_EQ(r.packetLength, 30);
  ASSERT_EQ(r.receive(), 0);
  EXPECT_EQ(r.packetLength, 12);
  // a: 2 then 18; b: 20 then 10; c: 30 (the script holds only its 12).
  EXPECT_EQ(sock.asked, (std::vector<uint32_t>{2, 18, 20, 10, 30}));
  // The read size grows with the largest packet and does not shrink again: the 12-byte c leaves it
  // at 30.
  EXPECT_EQ(r.readSize, 30);
}

TEST_F(NetBufferTest, SurplusStartsTheNextPacketWithoutAReadWhenItHoldsItAll) {
  Bytes big = dataPacket(Bytes(30, 'g'));   // 40 bytes: reads now ask for 40
  Bytes d = dataPacket(Bytes(4, 'd'));      // 14
  Bytes e = dataPacket(Bytes(6, 'e'));      // 16
  Bytes f = dataPacket(Bytes(20, 'f'));     // 30
  feed(big + d + e + f);
  ASSERT_EQ(r.receive(), 0);
  ASSERT_EQ(r.receive(), 0);  // one read of 40: d, e and 10 bytes of f
  EXPECT_EQ(r.packetLength, 14);
  // 40 bytes read less the 14 of d leave 26 carried: the 16 of e and the first 10 of f.
  EXPECT_EQ(r.carryCount, 26);
  EXPECT_EQ(r.dataLength, 14u);
  // position stands just past the 8-byte header, so callers of receive() step over the 2 flag
  // bytes themselves.
  EXPECT_EQ(r.position, 8u);
  int reads = sock.reads;
  ASSERT_EQ(r.receive(), 0);
  EXPECT_EQ(sock.reads, reads);  // e came from the carried bytes alone
  EXPECT_EQ(r.packetLength, 16);
  // A packet taken from carried bytes has its payload at offset 10 of buffer, just like one read
  // from the socket.
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(r.buffer) + 10, 6), Bytes(6, 'e'));
  ASSERT_EQ(r.receive(), 0);  // f: 10 carried, the rest read
  EXPECT_EQ(r.packetLength, 30);
  // The request is the read size less the carried bytes, not the 20 bytes that f still lacks, so
  // one read may also bring the start of a later packet.
  EXPECT_EQ(sock.asked.back(), 40u - 10u);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(r.buffer) + 10, 20), Bytes(20, 'f'));
  EXPECT_EQ(r.carryCount, 0);
}

TEST_F(NetBufferTest, OversizedHeaderFailsBeforeItsBody) {
  // The header announces 100 bytes against a limit of 64. Only the 2 length bytes are asked for,
  // which shows that the length is checked before the rest is read.
  feed(u16(100) + Bytes(98, 'x'), 0, 64);
  EXPECT_EQ(r.receive(), TTC_PROTOCOL);
  EXPECT_EQ(sock.asked, (std::vector<uint32_t>{2}));
}

TEST_F(NetBufferTest, HeaderShorterThanItselfFails) {
  // A length of 5 is below the 8 bytes of the header itself.
  feed(hex("00 05 00 00 06"));
  EXPECT_EQ(r.receive(), TTC_PROTOCOL);
}

TEST_F(NetBufferTest, SocketResults) {
  feed(dataPacket("x"));
  // Put in front of the packet, the time-out is met first, and receive() has to try again to reach
  // the data.
  sock.steps.push_front({Bytes(), ZU_NET_TIMEOUT});  // a time-out repeats without a deadline
  EXPECT_EQ(r.receive(), 0);
  feed("");
  // Clearing the steps makes the failure queued next the first thing that receive() meets.
  sock.steps.clear();
  sock.fail(ZU_NET_LOST);
  EXPECT_EQ(r.receive(), TTC_LOST);
  feed("");
  sock.steps.clear();
  sock.fail(ZU_NET_ERROR);
  EXPECT_EQ(r.receive(), TTC_PROTOCOL);
}

TEST_F(NetBufferTest, PassedDeadlineEndsTheWaitWithoutReading) {
  feed(dataPacket("x"));
  // A deadline one millisecond in the past must win even though a packet is ready.
  r.deadline = TTCNetReadBuffer::nowMs() - 1;
  EXPECT_EQ(r.receive(), TTC_TIMEOUT);
  EXPECT_EQ(sock.reads, 0);
  // A deadline still ahead leaves the socket's own wait as it was.
  sock.readTimeoutSec = 7;
  r.deadline = TTCNetReadBuffer::deadlineAfter(60);
  // The packet left unread above arrives now, and receive() works after a time-out without a reset
  // of status.
  EXPECT_EQ(r.receive(), 0);
  EXPECT_EQ(sock.readTimeoutSec, 7);
}

TEST_F(NetBufferTest, MarkerInsideAMultiPacketValueIsBreakWithTheMarkerCurrent) {
  feed(dataPacket(Bytes(4, 'v')) + marker(1, 1) + dataPacket("after"));
  ASSERT_EQ(r.receive(), 0);
  // Step over the two data flag bytes to the payload.
  r.position += 2;
  unsigned char v[10];
  // Four of the ten bytes are in the first packet, so readBytes fetches the next packet for the
  // rest and finds the marker there.
  EXPECT_EQ(r.readBytes(v, 10), TTC_BREAK);
  EXPECT_EQ(r.packetType, tns::kMarker);
  EXPECT_EQ(r.status, TTC_BREAK);
  // Sticky: nothing reads, not even the socket, until the status is cleared.
  int reads = sock.reads;
  unsigned char b = 0;
  uint32_t u = 0;
  EXPECT_EQ(r.getByte(&b), TTC_BREAK);
  EXPECT_EQ(r.readUB4(&u), TTC_BREAK);
  EXPECT_EQ(r.skipBytes(100), TTC_BREAK);
  EXPECT_EQ(sock.reads, reads);
  r.status = 0;
  ASSERT_EQ(r.getByte(&b), 0);
  EXPECT_EQ(b, 1);  // the marker's type
}

TEST_F(NetBufferTest, MalformedLengthIsStickyUntilCleared) {
  feed(dataPacket(hex("81 00 01 07")));
  ASSERT_EQ(r.receive(), 0);
  r.position += 2;
  uint32_t u = 0;
  EXPECT_EQ(r.readUB4(&u), TTC_BAD_LENGTH);
  unsigned char b;
  EXPECT_EQ(r.getByte(&b), TTC_BAD_LENGTH);
  r.status = 0;
  // Offset 10 holds the rejected 81. Offset 12 holds 01 07, a one-byte value of 7.
  r.position = 12;
  EXPECT_EQ(r.readUB4(&u), 0);
  EXPECT_EQ(u, 7u);
}

TEST_F(NetBufferTest, ContinuationWithoutPayloadIsProtocolError) {
  feed(dataPacket("ab") + dataPacket(""));
  ASSERT_EQ(r.receive(), 0);
  r.position += 2;
  unsigned char v[3];
  EXPECT_EQ(r.readBytes(v, 3), TTC_PROTOCOL);
  // Both payload bytes were taken and the position stays at the end of the new packet, not beyond
  // it.
  EXPECT_EQ(r.position, r.dataLength);
}

TEST_F(NetBufferTest, ContinuationOfHeaderOnlyStaysInsideThePacket) {
  // This packet is 8 bytes long and lacks even the data flags. Stepping over flags without a check
  // would put position at 10, past dataLength.
  feed(dataPacket("ab") + packet(tns::kData, ""));
  ASSERT_EQ(r.receive(), 0);
  r.position += 2;
  unsigned char v[3];
  EXPECT_EQ(r.readBytes(v, 3), TTC_PROTOCOL);
  EXPECT_EQ(r.dataLength, 8u);
  EXPECT_LE(r.position, r.dataLength);
}

TEST_F(NetBufferTest, FixedWidthValueOverThreePacketsIsProtocolError) {
  feed(dataPacket("a") + dataPacket("b") + dataPacket("cd"));
  ASSERT_EQ(r.receive(), 0);
  r.position += 2;
  unsigned char v[4];
  // The four bytes would come from three packets: 1, 1 and 2.
  EXPECT_EQ(r.get4Bytes(v), TTC_PROTOCOL);
}

TEST_F(NetBufferTest, ReadBytesPtrPointsIntoThePacketOrGathersAStraddlingValue) {
  feed(dataPacket("abcd") + dataPacket("efgh"));
  ASSERT_EQ(r.receive(), 0);
  r.position += 2;
  unsigned char scratch[8];
  const unsigned char* p = nullptr;
  ASSERT_EQ(r.readBytesPtr(scratch, 2, &p), 0);
  // The two bytes lie together in the packet, so the pointer goes straight into buffer and is good
  // only while that packet is current.
  EXPECT_EQ(p, r.buffer + 10);
  ASSERT_EQ(r.readBytesPtr(scratch, 4, &p), 0);
  // "cd" ends one packet and "ef" starts the next, so the four bytes are joined in scratch, which
  // must have room for the whole count.
  EXPECT_EQ(p, scratch);
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(p), 4), "cdef");
  uint32_t count = 0;
  ASSERT_EQ(r.readRemainingBytesPtr(&count, &p), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(p), count), "gh");
}

TEST_F(NetBufferTest, ReadRidWithoutPresenceAndWithParts) {
  feed(dataPacket(hex("00 01 04 00 00 00 05 02 00 01 09 04 00 00 00 07 02 00 03")));
  ASSERT_EQ(r.receive(), 0);
  r.position += 2;
  unsigned char rid[19];
  // The fill makes it visible that readRID itself writes the zeros for an absent value.
  memset(rid, 0xAA, sizeof rid);
  ASSERT_EQ(r.readRID(rid), 0);
  EXPECT_EQ(rid[0], 0);
  EXPECT_EQ(rid[1], 0);
  ASSERT_EQ(r.readRID(rid), 0);
  // The first byte is the length, 18. The wire bytes follow as they came, the leading 01 and the
  // part lengths included, which is why rid has 19 bytes.
  EXPECT_EQ(rid[0], 18);
  EXPECT_EQ(toHex(Bytes(reinterpret_cast<char*>(rid) + 1, 18)), "01 04 00 00 00 05 02 00 01 09 04 00 00 00 07 02 00 03");
}

}  // namespace
