// The layer against the TNS peer over loopback: values agree only through
// their bytes (each side with its own codec), and a peer that stops
// answering ends the wait at the caller's deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "tnspeer.h"
#include "ttcnetbuffer.h"
#include "ttctestutil.h"
#include "zutestenv.h"

using tnspeer::Bytes;
using tnspeer::Peer;

namespace {

// Sends random values and values of graded length between the network buffers and the peer, in
// both directions, and times a receive that gets no answer. The side that writes and the side that
// reads use separate codecs, so an error made alike in the layer's writer and reader still shows.
// A test scripts its peer, opens the link with a packet size, and starts a DATA packet that send
// completes. Where the peer is the writer, a one-byte request sets off its reply.
class PeerTest : public ZuTestEnv {
 protected:
  void connect(Peer& peer, uint16_t sdu = 4086) { ASSERT_TRUE(link.open(peer, r, w, sdu)) << errorNumbers(); }

  PeerLink link;
  TTCNetReadBuffer r;
  TTCNetWriteBuffer w;
};

// The three vectors run in parallel: index i of each makes up one group on the wire, in the order
// ub4, sb4, vcs.
struct Values {
  std::vector<uint32_t> ub4;
  std::vector<int32_t> sb4;
  std::vector<Bytes> vcs;
};

Values randomValues(unsigned seed) {
  std::mt19937 g(seed);
  Values v;
  for (int i = 0; i < 1000; i++) {
    // Every encoded length, not only the four-byte ones.
    unsigned bits = g() % 33;
    // The mask keeps the low bits: 5 bits give 0 to 31, and 0 bits give a mask of 0 and so the
    // value 0.
    uint32_t u = bits == 32 ? g() : static_cast<uint32_t>(g() & ((1ull << bits) - 1));
    v.ub4.push_back(u);
    // Half the values reuse the bit pattern as it is; the others negate its low 31 bits, which
    // cannot overflow.
    v.sb4.push_back(g() % 2 ? static_cast<int32_t>(u) : -static_cast<int32_t>(u & 0x7FFFFFFF));
    // About a third of the lengths run up to 699 and the rest up to 259, so both sides of 0xFE
    // come up often. A length of 0 can occur and is handled apart by both tests.
    size_t n = g() % 3 == 0 ? g() % 700 : g() % 260;
    Bytes s(n, '\0');
    for (char& c : s) c = static_cast<char>(g());
    v.vcs.push_back(s);
  }
  // Negation gets no lower than -2147483647 and the plain cast meets the minimum only by chance,
  // so it is put in by hand.
  v.sb4[0] = INT32_MIN;
  return v;
}

TEST_F(PeerTest, RandomValuesWrittenByTheLayerDecodeAtThePeer) {
  Values v = randomValues(17);
  Peer peer({Peer::step(Peer::any(), Bytes())});
  connect(peer, 2048);
  w.startPacket(tns::kData);
  for (size_t i = 0; i < 1000; i++) {
    ASSERT_EQ(w.writeUB4(v.ub4[i]), 0);
    ASSERT_EQ(w.writeSB4(v.sb4[i]), 0);
    ASSERT_EQ(w.writeVCS(reinterpret_cast<const unsigned char*>(v.vcs[i].data()), static_cast<int32_t>(v.vcs[i].size())), 0);
  }
  ASSERT_EQ(w.send(), 0);
  ASSERT_TRUE(peer.finish()) << peer.error();
  ASSERT_EQ(peer.requests().size(), 1u);
  Bytes request = peer.requests()[0];
  // The groups take far more than 2048 bytes together, so the layer has to split the request, and
  // no packet may exceed the agreed size.
  for (const tnspeer::Packet& p : peer.packets()) EXPECT_LE(p.length, 2048);
  tnspeer::Reader in(request);
  for (size_t i = 0; i < 1000; i++) {
    uint32_t u;
    int32_t s;
    Bytes t;
    ASSERT_TRUE(in.ub(&u, 4)) << i;
    EXPECT_EQ(u, v.ub4[i]);
    ASSERT_TRUE(in.sb(&s, 4)) << i;
    EXPECT_EQ(s, v.sb4[i]);
    // An empty value is written as nothing: the reader sees the next item.
    if (v.vcs[i].empty()) continue;
    ASSERT_TRUE(in.vcs(&t)) << i;
    EXPECT_EQ(t, v.vcs[i]) << i;
  }
  EXPECT_TRUE(in.done());
}

TEST_F(PeerTest, ThePeersEncodingsReadBackInTheLayer) {
  Values v = randomValues(29);
  Bytes payload;
  for (size_t i = 0; i < 1000; i++) {
    payload += tnspeer::ub4(v.ub4[i]) + tnspeer::sb4(v.sb4[i]);
    // The peer writes an empty value as one zero byte, since the loop below calls readVCS for
    // empty values too and needs something to consume.
    payload += v.vcs[i].empty() ? tnspeer::u8(0) : tnspeer::vcs(v.vcs[i]);
  }
  Peer::Step s = Peer::step(Peer::any(), tnspeer::dataPackets(payload, 1500));
  s.sendPiece = 977;  // writes that cut packets anywhere
  Peer peer({s});
  connect(peer, 1500);
  w.startPacket(tns::kData);
  // The content does not matter, as the step takes any request; the byte is there to make the peer
  // send its payload.
  ASSERT_EQ(w.insertByte(3), 0);
  ASSERT_EQ(w.send(), 0);
  ASSERT_EQ(r.receive(), 0);
  // The first value starts two bytes further on; without this step readUB4 would begin ahead of
  // it.
  r.position += 2;
  for (size_t i = 0; i < 1000; i++) {
    uint32_t u = 0;
    int32_t sb = 0;
    unsigned char t[800];
    uint32_t n = 0;
    ASSERT_EQ(r.readUB4(&u), 0) << i;
    EXPECT_EQ(u, v.ub4[i]);
    ASSERT_EQ(r.readSB4(&sb), 0) << i;
    EXPECT_EQ(sb, v.sb4[i]);
    ASSERT_EQ(r.readVCS(t, sizeof t, &n), 0) << i;
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(t), n), v.vcs[i]) << i;
  }
  // Nothing may be left over in the last packet once the final value is read.
  EXPECT_EQ(r.position, r.dataLength);
  ASSERT_TRUE(peer.finish()) << peer.error();
}

// Every length a chunked value can have, with its chunks' lengths on both
// sides of 0xFE (509, 764 ...), written by each side and read by the other.
const size_t kLongestValue = 2100;

// The bytes run from 0xF8 to 0xFE and shift with the length: n = 3 gives FB FA F9, n = 4 gives FA
// F9 F8 FE. Data that equals 0xFE must not be taken for part of the encoding, and a value cut or
// joined wrongly differs in content.
Bytes valueOfLength(size_t n) {
  Bytes v(n, '\0');
  for (size_t i = 0; i < n; i++) v[i] = static_cast<char>(0xFE - (i + n) % 7);
  return v;
}

TEST_F(PeerTest, EveryValueLengthWrittenByTheLayerReadsAtThePeer) {
  Peer peer({Peer::step(Peer::any(), Bytes())});
  connect(peer, 8192);
  w.startPacket(tns::kData);
  for (size_t n = 0; n <= kLongestValue; n++) {
    const Bytes v = valueOfLength(n);
    // The length goes ahead of its value, so the reader knows when 0 means that no value follows,
    // and a slip is caught at the first wrong length.
    ASSERT_EQ(w.writeUB4(static_cast<uint32_t>(n)), 0);
    ASSERT_EQ(w.writeVCS(reinterpret_cast<const unsigned char*>(v.data()), static_cast<int32_t>(n)), 0) << n;
  }
  ASSERT_EQ(w.send(), 0);
  ASSERT_TRUE(peer.finish()) << peer.error();
  ASSERT_EQ(peer.requests().size(), 1u);
  const Bytes request = peer.requests()[0];
  tnspeer::Reader in(request);
  for (size_t n = 0; n <= kLongestValue; n++) {
    uint32_t length = 0;
    ASSERT_TRUE(in.ub(&length, 4)) << n;
    ASSERT_EQ(length, n);
    if (!n) continue;  // an empty value is written as nothing
    Bytes t;
    ASSERT_TRUE(in.vcs(&t)) << n;
    ASSERT_EQ(t, valueOfLength(n)) << n;
  }
  EXPECT_TRUE(in.done());
}

TEST_F(PeerTest, EveryValueLengthThePeerWritesReadsInTheLayer) {
  Bytes payload;
  for (size_t n = 0; n <= kLongestValue; n++) {
    payload += tnspeer::ub4(static_cast<uint32_t>(n));
    payload += n ? tnspeer::vcs(valueOfLength(n)) : tnspeer::u8(0);
  }
  Peer::Step s = Peer::step(Peer::any(), tnspeer::dataPackets(payload, 8192));
  Peer peer({s});
  connect(peer, 8192);
  w.startPacket(tns::kData);
  ASSERT_EQ(w.insertByte(3), 0);
  ASSERT_EQ(w.send(), 0);
  ASSERT_EQ(r.receive(), 0);
  r.position += 2;
  std::vector<unsigned char> t(kLongestValue + 8);
  for (size_t n = 0; n <= kLongestValue; n++) {
    uint32_t length = 0, got = 0;
    ASSERT_EQ(r.readUB4(&length), 0) << n;
    ASSERT_EQ(length, n);
    ASSERT_EQ(r.readVCS(t.data(), static_cast<uint32_t>(t.size()), &got), 0) << n;
    ASSERT_EQ(Bytes(reinterpret_cast<char*>(t.data()), got), valueOfLength(n)) << n;
  }
  EXPECT_EQ(r.position, r.dataLength);
  ASSERT_TRUE(peer.finish()) << peer.error();
}

TEST_F(PeerTest, SilentPeerEndsTheReceiveAtTheDeadline) {
  Peer::Step s = Peer::step(Peer::any(), Bytes());
  s.silent = true;
  Peer peer({s});
  connect(peer);
  w.startPacket(tns::kData);
  ASSERT_EQ(w.insertByte(3), 0);
  ASSERT_EQ(w.send(), 0);
  // Set after the send, so that the second counts from just before the receive.
  r.deadline = TTCNetReadBuffer::deadlineAfter(1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(r.receive(), TTC_TIMEOUT);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The lower bound shows that the receive did wait instead of failing at once, the upper one that
  // the deadline ended it.
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 5.0);
  // The socket's own wait (none) is as it was.
  EXPECT_EQ(link.tcp.readTimeoutSec, 0);
  EXPECT_EQ(link.tcp.readTimeoutUsec, 0);
}

}  // namespace
