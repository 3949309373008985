#include <poll.h>
#include <unicode/ucnv.h>

#include <cstring>
#include <string>
#include <vector>

#include "drdacommunication.h"
#include "drdanetreadbuffer.h"
#include "drdanetwritebuffer.h"
#include "drdapeer.h"
#include "scriptsock.h"
#include "sqlstate.h"
#include "zucharconv.h"
#include "zutestenv.h"

using drdapeer::Bytes;
using drdapeer::Dss;
using drdapeer::Peer;

namespace {

class ReadBufferTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    ASSERT_EQ(cc.initialize(31), 0);
    r.converter = &cc;
    ASSERT_EQ(r.initialize(), 0);
  }
  // The reply bytes now held, from offset.
  Bytes held(uint32_t from = 0) {
    Bytes b(r.current->totalLength() - from, '\0');
    EXPECT_EQ(r.current->read(from, reinterpret_cast<unsigned char*>(&b[0]), static_cast<uint32_t>(b.size())), 0);
    return b;
  }
  // Buffers a reply given by a socket without a peer.
  int bufferFrom(const Bytes& wire) {
    sock.steps.clear();
    sock.give(wire);
    r.socket = &sock;
    int pending = 0;
    int rc = r.bufferReply(0, &pending);
    EXPECT_EQ(pending, 0);
    return rc;
  }
  // A fresh buffer over a reply: the result of bufferReply, or when that
  // succeeds of the first readCodePoint.
  int readFresh(DrdaNetReadBuffer* fresh, const Bytes& wire) {
    EXPECT_EQ(fresh->initialize(), 0);
    sock.steps.clear();
    sock.give(wire);
    fresh->socket = &sock;
    int pending = 0;
    int rc = fresh->bufferReply(0, &pending);
    if (rc == 0) {
      CodePoint cp;
      rc = fresh->readCodePoint(&cp);
    }
    return rc;
  }

  CharacterConverter cc;
  ScriptSock sock;
  DrdaNetReadBuffer r;
};

// Client side of a peer: a TCP socket, a write buffer for requests.
class PeerReadTest : public ReadBufferTest {
 protected:
  void connect(Peer& peer) {
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(tcp.openPipe(reinterpret_cast<const unsigned char*>(peer.address().c_str())), 0);
    r.socket = &tcp;
    w.socket = &tcp;
    w.converter = &cc;
    ASSERT_EQ(w.initialize(), 0);
  }
  void sendCommand(uint16_t codePoint) {
    uint32_t h = w.writePacketHeader(drda::kTypeRequest, 0);
    uint32_t o = w.writeCodePoint(codePoint);
    ASSERT_EQ(w.writeCodePointLen(o, 0), 0);
    ASSERT_EQ(w.writeHeaderLen(h), 0);
    ASSERT_EQ(w.sendRequest(1), 0);
  }
  ZuTCPIP tcp;
  DrdaNetWriteBuffer w;
};

TEST_F(PeerReadTest, ContinuedChainedDssAndTheOneAfterItAreBothBuffered) {
  Dss big;
  big.payload = drdapeer::object(0xC000, Bytes(32761 + 32765 + 100 - 8, 'b'));
  Dss small;
  small.correlation = 2;
  small.payload = drdapeer::accrdbrm(drdapeer::kDb2zOS);
  Bytes reply = drdapeer::chain({big, small});
  Peer peer({Peer::step({0x1041}, reply)});
  connect(peer);
  sendCommand(0x1041);
  int pending = 0;
  ASSERT_EQ(r.bufferReply(0, &pending), 0) << errorNumbers();
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(r.current->position, 0u);
  EXPECT_TRUE(held() == reply);
  std::vector<drdapeer::ParsedDss> dss;
  size_t used;
  std::string why;
  ASSERT_TRUE(drdapeer::parseChain(held(), &dss, &used, &why)) << why;
  EXPECT_EQ(dss[0].segmentLengths, (std::vector<uint16_t>{0xFFFF, 0xFFFF, 102}));

  CodePoint cp;
  ASSERT_EQ(r.readCodePoint(&cp), 0);
  EXPECT_EQ(cp.codePoint, 0xC000);
  EXPECT_EQ(cp.extendedLength, 32761u + 32765 + 100 - 8);
  EXPECT_EQ(cp.correlationId, 1);
  // The second DSS, read where the first one's bytes end.
  r.current->position = static_cast<uint32_t>(drdapeer::frame(big).size());
  r.continuation = 0;
  ASSERT_EQ(r.readCodePoint(&cp), 0);
  EXPECT_EQ(cp.codePoint, 0x2201);
  EXPECT_EQ(cp.correlationId, 2);
  EXPECT_EQ(cp.endOffset, reply.size());
  tcp.closePipe();
  ASSERT_TRUE(peer.finish()) << peer.error();
}

TEST_F(PeerReadTest, StreamedQueryDataIsCountedOverItsSegments) {
  Dss q;
  q.type = drda::kTypeObject;
  q.payload = drdapeer::streamed(0x241B, Bytes(32761 + 32765 + 1000 - 4, 'r'));
  Peer peer({Peer::step({0x200C}, drdapeer::frame(q))});
  connect(peer);
  sendCommand(0x200C);
  int pending = 0;
  ASSERT_EQ(r.bufferReply(0, &pending), 0) << errorNumbers();
  EXPECT_EQ(r.current->totalLength(), 32767u + 32767 + 1002);
  CodePoint cp;
  ASSERT_EQ(r.readCodePoint(&cp), 0);
  EXPECT_EQ(cp.codePoint, 0x241B);
  EXPECT_EQ(cp.extendedLength, 32757u + 32765 + 1000);
  EXPECT_EQ(cp.length, 32761u);
  // It ends with its DSS, not with the segment it starts in.
  EXPECT_EQ(cp.endOffset, 32767u + 32767 + 1002);
  tcp.closePipe();
  ASSERT_TRUE(peer.finish()) << peer.error();
}

// A reply that goes on past the buffer's cap (a DSS whose segments keep
// announcing more) is not followed: the reading stops near the cap with
// the protocol error (08S01) and the buffer refuses the stream from then on. The cap is lowered
// here; a real reply meets DRDA_REPLY_MAX_BYTES the same way.
TEST_F(PeerReadTest, ReplyPastTheCapIsAProtocolError) {
  static_assert(DRDA_REPLY_MAX_BYTES < 0x100000000ull, "offsets of a reply are 32-bit");
  Dss endless;
  endless.type = drda::kTypeObject;
  endless.payload = drdapeer::object(0x241B, Bytes(4 * 1024 * 1024, 'q'));
  Peer peer({Peer::step({0x200C}, drdapeer::frame(endless))});
  connect(peer);
  r.replyLimit = 256 * 1024;
  sendCommand(0x200C);
  int pending = 0;
  EXPECT_NE(r.bufferReply(0, &pending), 0);
  EXPECT_EQ(pending, 0);
  ASSERT_GE(errors().getCount(), 1u);
  EXPECT_EQ(errors().errorAt(0)->stateId, DRDA_ERR_LINK_FAILURE) << errorNumbers();
  EXPECT_EQ(errors().errorAt(0)->number, DRDA_ERR_PROTOCOL) << errorNumbers();
  // Read-ahead of one socket read at most beyond the cap.
  EXPECT_LE(r.current->totalLength(), r.replyLimit + 65536);
  EXPECT_EQ(r.unusable, 1u);
  tcp.closePipe();
  peer.finish();
}

TEST_F(PeerReadTest, ShortWaitOnASilentPeerLeavesTheReplyPending) {
  Dss d;
  d.payload = drdapeer::excsatrd(drdapeer::kDb2LUW);
  Peer::Step s = Peer::step({0x1041}, drdapeer::frame(d));
  s.holdReply = true;
  Peer peer({s});
  connect(peer);
  sendCommand(0x1041);
  int pending = 0;
  ASSERT_EQ(r.bufferReply(1, &pending), 0) << errorNumbers();
  EXPECT_EQ(pending, 1);
  EXPECT_EQ(r.current->totalLength(), 0u);
  peer.release();
  struct pollfd p = {tcp.socketDescriptor(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  ASSERT_EQ(r.bufferReply(1, &pending), 0) << errorNumbers();
  EXPECT_EQ(pending, 0);
  EXPECT_TRUE(held() == drdapeer::frame(d));
  CodePoint cp;
  ASSERT_EQ(r.readCodePoint(&cp), 0);
  EXPECT_EQ(cp.codePoint, 0x1443);
  tcp.closePipe();
  ASSERT_TRUE(peer.finish()) << peer.error();
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(ReadBufferTest, SmallReplyAndDefaultsPerCorrelationId) {
  Dss a, b;
  a.flags = drda::kChained;
  a.payload = drdapeer::object(0x1149, drdapeer::u16(0));
  b.correlation = 2;
  b.payload = drdapeer::object(0x1149, drdapeer::u16(8));
  r.defaultSbcsCcsid = 500;
  ASSERT_EQ(bufferFrom(drdapeer::frame(a) + drdapeer::frame(b)), 0);
  EXPECT_EQ(r.current->totalLength(), 24u);
  CodePoint cp;
  ASSERT_EQ(r.readCodePoint(&cp), 0);
  EXPECT_EQ(cp.length, 6);
  EXPECT_EQ(r.sbcsCcsid, 500);
  r.sbcsCcsid = 1208;  // as a reply object would set it
  r.current->position = cp.endOffset;
  ASSERT_EQ(r.readCodePoint(&cp), 0);
  EXPECT_EQ(cp.correlationId, 2);
  EXPECT_EQ(r.sbcsCcsid, 500);
  uint16_t v;
  ASSERT_EQ(r.readU16(&v), 0);
  EXPECT_EQ(v, 8);
  EXPECT_NE(r.readU16(&v), 0);  // past the data
}

TEST_F(ReadBufferTest, ExtendedObjectInOneSegmentReadsAsAnOrdinaryOne) {
  Dss d;
  d.payload = drdapeer::u16(0x8008) + drdapeer::u16(0x2408) + drdapeer::u32(100) + Bytes(100, 'z') +
              drdapeer::object(0x2408, "ab");
  ASSERT_EQ(bufferFrom(drdapeer::frame(d)), 0);
  CodePoint cp;
  ASSERT_EQ(r.readCodePoint(&cp), 0);
  EXPECT_EQ(cp.length, 104);
  EXPECT_EQ(cp.extended, 0u);
  r.current->position = cp.endOffset;
  ASSERT_EQ(r.readCodePoint(&cp), 0);
  EXPECT_EQ(cp.length, 6);
}

// A header length below the header's own size used to underflow into a
// read of some four gigabytes.
TEST_F(ReadBufferTest, HeaderLengthsBelowTheHeaderSizeAreProtocolErrors) {
  useModuleCatalogue("drdaprotocol", DRDA_FRAGMENTS);
  const Bytes cases[] = {
      drdapeer::hex("0000 D002 0001"),
      drdapeer::hex("0005 D002 0001 00"),
      drdapeer::hex("0001 D002 0001"),
      drdapeer::hex("FFFF D002 0001") + Bytes(32761, 'x') + drdapeer::hex("0001"),
      drdapeer::hex("FFFF D002 0001") + Bytes(32761, 'x') + drdapeer::hex("0000"),
      // An object shorter than its own header.
      drdapeer::hex("000A D002 0001 0002 1443 0000"),
  };
  for (const Bytes& wire : cases) {
    SCOPED_TRACE(drdapeer::toHex(wire.substr(0, 8)));
    errors().clear();
    DrdaNetReadBuffer fresh;
    EXPECT_EQ(readFresh(&fresh, wire), 1);
    ASSERT_EQ(errorNumbers(), "8348");
    EXPECT_EQ(stateOf(errors().errorAt(0)), "08S01");
    // The connection stays unusable.
    errors().clear();
    int pending = 0;
    sock.give(drdapeer::frame(Dss()));
    EXPECT_EQ(fresh.bufferReply(0, &pending), 1);
    EXPECT_EQ(errorNumbers(), "8348");
  }
}

TEST_F(ReadBufferTest, EbcdicToUtf8ByTable) {
  ASSERT_EQ(bufferFrom(drdapeer::frame(Dss{2, 0, 1, drdapeer::hex("4A9F C1")})), 0);
  r.current->position = 6;
  unsigned char out[8];
  uint32_t n = 0;
  ASSERT_EQ(r.readString(500, 1208, out, 3, sizeof out, &n), 0);
  EXPECT_EQ(drdapeer::toHex(Bytes(reinterpret_cast<char*>(out), n)), "5B C2 A4 41");
  EXPECT_EQ(out[n], 0);
  EXPECT_EQ(r.current->position, 9u);
  r.current->position = 6;
  ASSERT_EQ(r.readString(500, 1252, out, 3, sizeof out, &n), 0);
  // Table A: 4A is the 37 form's cent sign there, 9F the 1252 euro.
  EXPECT_EQ(drdapeer::toHex(Bytes(reinterpret_cast<char*>(out), n)), "A2 80 41");
  r.current->position = 8;
  EXPECT_EQ(r.readString(500, 1208, out, 2, sizeof out, &n), 1);
  EXPECT_EQ(errorNumbers(), "1202");
}

TEST_F(ReadBufferTest, TablesAgreeWithIcu) {
  struct Case {
    const unsigned char* table;
    const char* converter;
  };
  const Case cases[] = {{DrdaNetReadBuffer::tableB(), "ibm-500"}, {DrdaNetReadBuffer::tableC(), "ibm-37"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.converter);
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(c.converter, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    for (int b = 0; b < 256; b++) {
      char in = static_cast<char>(b);
      UChar out[4];
      status = U_ZERO_ERROR;
      int32_t n = ucnv_toUChars(cnv, out, 4, &in, 1, &status);
      ASSERT_TRUE(U_SUCCESS(status));
      ASSERT_EQ(n, 1);
      EXPECT_EQ(out[0], c.table[b]) << "byte " << b;
    }
    ucnv_close(cnv);
  }
  // Table A is table C but for its 1252 entries.
  const unsigned char* a = DrdaNetReadBuffer::tableA();
  const unsigned char* c = DrdaNetReadBuffer::tableC();
  int differ = 0;
  for (int b = 0; b < 256; b++) differ += a[b] != c[b];
  EXPECT_GT(differ, 0);
  EXPECT_LE(differ, 34);
  EXPECT_EQ(a[0x9F], 0x80);
  EXPECT_EQ(a[0x15], 0x0A);
  EXPECT_EQ(a[0xBC], 0x97);
}

// Every path of readString stops at the target's size, reports the cut
// and keeps the NUL rule; the target is exactly targetSize bytes.
TEST_F(ReadBufferTest, ReadStringNeverWritesPastTheTarget) {
  useModuleCatalogue("drdaprotocol", DRDA_FRAGMENTS);
  ASSERT_EQ(bufferFrom(drdapeer::frame(Dss{2, 0, 1, drdapeer::hex("C1C2 9FC3 C4C5")})), 0);
  struct Case {
    uint16_t from, to;
    uint32_t size;
    const char* expect;
  };
  const Case cases[] = {
      {500, 500, 4, "C1 C2 9F C3"}, {0xFFFF, 1208, 3, "C1 C2 9F"}, {500, 1252, 2, "41 42"},
      {500, 1208, 3, "41 42"},      {37, 1208, 4, "41 42 C2 A4"},   {500, 1200, 4, "00 41 00 42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    errors().clear();
    r.current->position = 6;
    std::vector<unsigned char> target(c.size);
    uint32_t n = 99;
    ASSERT_EQ(r.readString(c.from, c.to, target.data(), 6, c.size, &n), 0);
    EXPECT_LE(n, c.size);
    EXPECT_EQ(drdapeer::toHex(Bytes(reinterpret_cast<char*>(target.data()), n)), c.expect);
    ASSERT_GE(errors().count, 1u);
    EXPECT_EQ(stateOf(errors().errorAt(0)), "01004");
  }
  // Room left: the NUL follows.
  r.current->position = 6;
  unsigned char big[16];
  memset(big, 0x77, sizeof big);
  uint32_t n = 0;
  ASSERT_EQ(r.readString(500, 500, big, 6, sizeof big, &n), 0);
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(big[6], 0);
  EXPECT_EQ(big[7], 0x77);
}

TEST_F(ReadBufferTest, ErrorStringKeepsTheTokenSeparators) {
  Bytes tokens = drdapeer::ebcdic("T1") + "\xFF" + drdapeer::ebcdic("T2");
  ASSERT_EQ(bufferFrom(drdapeer::frame(Dss{2, 0, 1, tokens})), 0);
  r.current->position = 6;
  r.sbcsCcsid = 500;
  unsigned char out[16];
  uint32_t n = 0;
  ASSERT_EQ(r.readErrorString(out, 0, 5, sizeof out, 1252, &n), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), n), "T1\xFFT2");
}

class EncryptedReadTest : public ReadBufferTest {
 protected:
  void SetUp() override {
    ReadBufferTest::SetUp();
    if (!drdapeer::haveDes()) GTEST_SKIP() << "libcrypto.so.3 not available";
    for (int i = 0; i < 32; i++) {
      comm.cipher.sharedSecret[i] = static_cast<unsigned char>(0x3C + 5 * i);
      comm.cipher.serverPublicKey[i] = static_cast<unsigned char>(0x5A ^ (3 * i));
    }
    comm.cipher.deriveDesKey();
    r.communication = &comm;
  }
  // Ciphertext of the plaintext as it is (no pad added).
  Bytes encryptRaw(const Bytes& plain) {
    Bytes out;
    EXPECT_TRUE(drdapeer::desCbc(comm.cipher.desKey, comm.cipher.dssInitVector(), plain, true, &out));
    return out.substr(0, plain.size());
  }
  Bytes encrypted(const Bytes& plain) {
    Bytes out;
    EXPECT_TRUE(drdapeer::desCbc(comm.cipher.desKey, comm.cipher.dssInitVector(), plain, true, &out));
    return out;
  }
  DrdaCommunication comm;
};

TEST_F(EncryptedReadTest, SingleSegmentReadsAsItsObject) {
  Bytes object = drdapeer::object(0x2414, Bytes(16, 'p'));  // 20 bytes, 4 bytes of pad
  Dss d;
  d.type = drda::kTypeEncrypted;
  d.payload = encrypted(object);
  ASSERT_EQ(d.payload.size(), 24u);
  ASSERT_EQ(bufferFrom(drdapeer::frame(d)), 0);
  CodePoint cp;
  ASSERT_EQ(r.readCodePoint(&cp), 0) << errorNumbers();
  EXPECT_EQ(cp.codePoint, 0x2414);
  EXPECT_EQ(cp.length, 20);
  EXPECT_EQ(r.dssLength, 26);
  EXPECT_EQ(r.dssType, 0);
  EXPECT_EQ(cp.endOffset, 30u);
  Bytes data(16, '\0');
  ASSERT_EQ(r.current->read(r.current->position, reinterpret_cast<unsigned char*>(&data[0]), 16), 0);
  EXPECT_EQ(data, Bytes(16, 'p'));
}

TEST_F(EncryptedReadTest, ContinuedDssIsDecryptedAndLaidOutAgain) {
  Bytes data;
  for (int i = 0; i < 100000; i++) data += static_cast<char>(i % 253);
  Bytes object = drdapeer::object(0x146C, data);
  Dss d;
  d.type = drda::kTypeEncrypted;
  d.flags = drda::kChained;
  d.payload = encrypted(object);
  Dss after;
  after.correlation = 2;
  after.payload = drdapeer::object(0x1149, drdapeer::u16(4));
  ASSERT_EQ(bufferFrom(drdapeer::frame(d) + drdapeer::frame(after)), 0);
  CodePoint cp;
  ASSERT_EQ(r.readCodePoint(&cp), 0) << errorNumbers();
  EXPECT_EQ(cp.codePoint, 0x146C);
  EXPECT_EQ(cp.extendedLength, data.size());
  d.type = 0;
  d.payload = object;
  std::vector<drdapeer::ParsedDss> dss;
  size_t used = 0;
  std::string why;
  ASSERT_TRUE(drdapeer::parseChain(held(), &dss, &used, &why)) << why;
  ASSERT_EQ(dss.size(), 2u);
  EXPECT_TRUE(dss[0].payload == object);
  EXPECT_EQ(dss[1].payload, after.payload);
  EXPECT_EQ(used, r.current->totalLength());
}

// The first object's LL and the pad come from the server: an LL beyond the
// payload or a pad outside 1 to 8 is refused.
TEST_F(EncryptedReadTest, BadLengthOrPadIsAProtocolError) {
  const Bytes cases[] = {
      encryptRaw(drdapeer::u16(40) + drdapeer::u16(0x2414) + Bytes(20, 'p')),  // LL past the payload
      encryptRaw(drdapeer::u16(10) + drdapeer::u16(0x2414) + Bytes(20, 'p')),  // a pad of 14
      encryptRaw(drdapeer::u16(24) + drdapeer::u16(0x2414) + Bytes(20, 'p')),  // no pad at all
      encryptRaw(drdapeer::u16(0x8004) + drdapeer::u16(0x241B) + Bytes(19, 'p') + "\x00"),
      encryptRaw(drdapeer::u16(0x8004) + drdapeer::u16(0x241B) + Bytes(19, 'p') + "\x09"),
      encryptRaw(drdapeer::u16(0x8004) + drdapeer::u16(0x241B) + Bytes(18, 'p') + "\x01\x02"),
      Bytes(20, 'c'),  // not whole blocks
  };
  for (const Bytes& payload : cases) {
    errors().clear();
    DrdaNetReadBuffer fresh;
    ASSERT_EQ(fresh.initialize(), 0);
    fresh.communication = &comm;
    sock.steps.clear();
    sock.give(drdapeer::frame(Dss{drda::kTypeEncrypted, 0, 1, payload}));
    fresh.socket = &sock;
    int pending = 0;
    ASSERT_EQ(fresh.bufferReply(0, &pending), 0);
    CodePoint cp;
    EXPECT_EQ(fresh.readCodePoint(&cp), 1);
    EXPECT_EQ(errorNumbers(), "8348");
  }
}

// ---- Objects longer than one segment -----------------------------------------

// A reply built from DSSs of whole objects, with the wire offset at which
// each object's bytes end, continuation headers counted.
struct Shape {
  std::string name;
  Bytes wire;
  std::vector<uint16_t> codePoints;
  std::vector<uint32_t> ends;
  std::vector<uint32_t> dssStarts;
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

// Continuation headers that lie before payload byte p of a DSS.
uint32_t headersBefore(size_t p) {
  if (p <= drda::kFirstPayload) return 0;
  return static_cast<uint32_t>(1 + (p - drda::kFirstPayload - 1) / drda::kMorePayload);
}

Shape shape(const std::string& name, std::vector<std::pair<uint8_t, std::vector<Bytes>>> dsss) {
  Shape s;
  s.name = name;
  for (size_t i = 0; i < dsss.size(); i++) {
    Dss d;
    d.type = dsss[i].first;
    d.correlation = static_cast<uint16_t>(i + 1);
    if (i + 1 < dsss.size()) d.flags = drda::kChained;
    uint32_t start = static_cast<uint32_t>(s.wire.size());
    for (const Bytes& o : dsss[i].second) {
      d.payload += o;
      s.codePoints.push_back(static_cast<uint16_t>((static_cast<unsigned char>(o[2]) << 8) | static_cast<unsigned char>(o[3])));
      s.ends.push_back(start + 6 + static_cast<uint32_t>(d.payload.size()) + 2 * headersBefore(d.payload.size()));
    }
    s.dssStarts.push_back(start);
    s.wire += drdapeer::frame(d);
  }
  return s;
}

// An object of LL bytes in all.
Bytes objectOf(uint16_t codePoint, uint32_t ll) { return drdapeer::object(codePoint, Bytes(ll - 4, 'o')); }

std::vector<Shape> longShapes() {
  const uint8_t reply = 2, obj = drda::kTypeObject;
  const Bytes enduowrm = drdapeer::object(0x220C, drdapeer::object(0x1149, drdapeer::u16(4)));
  std::vector<Shape> v;
  for (uint32_t ll : {32762u, 32765u}) {
    std::string n = std::to_string(ll);
    v.push_back(shape("LL" + n + "InItsOwnDss", {{obj, {objectOf(0x146C, ll)}}, {reply, {enduowrm}}}));
    v.push_back(shape("LL" + n + "ThenAnObject", {{obj, {objectOf(0x146C, ll), objectOf(0x2408, 9)}}}));
  }
  const Bytes extended = drdapeer::object(0x146C, Bytes(40000, 'x'));
  v.push_back(shape("ExtendedThenEnduowrm", {{obj, {extended}}, {reply, {enduowrm}}}));
  v.push_back(shape("ExtendedThenAnObject", {{obj, {extended, objectOf(0x2408, 9)}}}));
  v.push_back(shape("StreamedOverTwoSegments",
                    {{obj, {drdapeer::streamed(0x241B, Bytes(drda::kFirstPayload + 1000 - 4, 'r'))}},
                     {reply, {drdapeer::object(0x220B, drdapeer::object(0x1149, drdapeer::u16(4)))}}}));
  v.push_back(shape("StreamedOverThreeSegments",
                    {{obj, {drdapeer::streamed(0x146C, Bytes(drda::kFirstPayload + drda::kMorePayload + 7, 'e'))}},
                     {reply, {enduowrm}}}));
  // The second object's header starts k bytes before the segment end; with
  // k = 2 its code point's place holds the continuation header 0x0011.
  for (uint32_t k : {0u, 1u, 2u, 3u, 4u}) {
    v.push_back(shape("HeaderSplit" + std::to_string(k) + "BeforeTheSegmentEnd",
                      {{obj, {objectOf(0x241A, drda::kFirstPayload - k), objectOf(0x241B, 17), objectOf(0x241B, 6)}}}));
  }
  // An extended object whose 4-byte length the segment end splits.
  v.push_back(shape("ExtendedLengthSplit", {{obj, {objectOf(0x241A, drda::kFirstPayload - 6), extended, objectOf(0x2408, 9)}},
                                            {reply, {enduowrm}}}));
  return v;
}

// Served whole (0) or byte by byte (1).
class LongObjectTest : public ReadBufferTest, public ::testing::WithParamInterface<std::tuple<Shape, uint32_t>> {};

// Each object ends where its bytes end, so that a handler that skips it to
// its end offset finds the next object there; a peek sees what the read
// then gets, also where the segment end splits a header.
TEST_P(LongObjectTest, EveryObjectEndsWhereItsBytesEnd) {
  const Shape& s = std::get<0>(GetParam());
  sock.piece = std::get<1>(GetParam());
  ASSERT_EQ(bufferFrom(s.wire), 0) << errorNumbers();
  ASSERT_EQ(r.current->totalLength(), s.wire.size());
  size_t dss = 0;
  for (size_t i = 0; i < s.codePoints.size(); i++) {
    SCOPED_TRACE("object " + std::to_string(i));
    uint32_t at = r.current->position;
    CodePoint peek;
    if (dss < s.dssStarts.size() && at == s.dssStarts[dss]) {
      ASSERT_EQ(r.peekDSSCodePoint(&peek), 0);
      EXPECT_EQ(peek.codePoint, s.codePoints[i]);
      EXPECT_EQ(peek.endOffset, s.ends[i]);
      dss++;
    } else if (at < r.current->segmentEnd) {
      ASSERT_EQ(r.peekCodePoint(&peek), 0);
      EXPECT_EQ(peek.codePoint, s.codePoints[i]);
      EXPECT_EQ(peek.endOffset, s.ends[i]);
    }
    EXPECT_EQ(r.current->position, at);
    CodePoint cp;
    ASSERT_EQ(r.readCodePoint(&cp), 0) << errorNumbers();
    EXPECT_EQ(cp.codePoint, s.codePoints[i]);
    EXPECT_EQ(cp.endOffset, s.ends[i]);
    r.current->position = cp.endOffset;
  }
  EXPECT_EQ(r.current->position, r.current->totalLength());
  EXPECT_EQ(errorNumbers(), "");
}

INSTANTIATE_TEST_SUITE_P(Shapes, LongObjectTest, ::testing::Combine(::testing::ValuesIn(longShapes()), ::testing::Values(0u, 1u)),
                         [](const ::testing::TestParamInfo<std::tuple<Shape, uint32_t>>& i) {
                           return std::get<0>(i.param).name + (std::get<1>(i.param) ? "ByteByByte" : "Whole");
                         });

// The data lengths a streamed and a split object report.
TEST_F(ReadBufferTest, StreamedAndSplitObjectsReportTheirWholeData) {
  Dss d;
  d.type = drda::kTypeObject;
  d.payload = objectOf(0x241A, drda::kFirstPayload - 2) + objectOf(0x241B, 17);
  ASSERT_EQ(bufferFrom(drdapeer::frame(d)), 0);
  CodePoint cp;
  ASSERT_EQ(r.readCodePoint(&cp), 0);
  r.current->position = cp.endOffset;
  ASSERT_EQ(r.readCodePoint(&cp), 0) << errorNumbers();
  EXPECT_EQ(cp.codePoint, 0x241B);
  EXPECT_EQ(cp.length, 17);
  // The data follows the continuation header.
  EXPECT_EQ(r.current->position, 32767u + 4);
  Bytes data(13, '\0');
  ASSERT_EQ(r.current->read(r.current->position, reinterpret_cast<unsigned char*>(&data[0]), 13), 0);
  EXPECT_EQ(data, Bytes(13, 'o'));
}

// An object whose length runs past the end of its DSS is not one.
TEST_F(ReadBufferTest, ObjectsPastTheirDssAreProtocolErrors) {
  useModuleCatalogue("drdaprotocol", DRDA_FRAGMENTS);
  const Bytes second = drdapeer::frame(Dss{2, 0, 2, drdapeer::object(0x1149, drdapeer::u16(4))});
  const Bytes cases[] = {
      // LL 12 in a DSS of 10 payload bytes.
      drdapeer::frame(Dss{2, drda::kChained, 1, drdapeer::u16(12) + drdapeer::u16(0x1149) + Bytes(6, 'a')}) + second,
      // An extended length beyond the continued DSS.
      drdapeer::frame(Dss{3, drda::kChained, 1, drdapeer::u16(0x8008) + drdapeer::u16(0x146C) + drdapeer::u32(40001) +
                                                     Bytes(40000, 'x')}) + second,
  };
  for (const Bytes& wire : cases) {
    errors().clear();
    DrdaNetReadBuffer fresh;
    EXPECT_EQ(readFresh(&fresh, wire), 1);
    EXPECT_EQ(errorNumbers(), "8348");
  }
}

// A read position set inside a continuation header lands on no object.
TEST_F(ReadBufferTest, ReadPositionInsideAContinuationHeaderIsAProtocolError) {
  useModuleCatalogue("drdaprotocol", DRDA_FRAGMENTS);
  Dss d;
  d.type = drda::kTypeObject;
  d.payload = objectOf(0x146C, 40000);
  ASSERT_EQ(bufferFrom(drdapeer::frame(d)), 0);
  CodePoint cp;
  ASSERT_EQ(r.readCodePoint(&cp), 0);
  r.current->position = 32767 + 1;
  EXPECT_EQ(r.readCodePoint(&cp), 1);
  EXPECT_EQ(errorNumbers(), "8348");
}

}  // namespace
