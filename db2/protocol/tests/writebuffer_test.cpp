/*
 * Builds DSS chains in the network write buffer and checks their bytes, either straight from the
 * buffer or after sending them to a scripted socket and parsing them with the peer's codec. A
 * chain is made in a fixed order: packet header, code point, values, object length, header length,
 * send. The header calls return offsets, which the later length calls take to patch what was
 * reserved. Segments are cut while values are appended, so many cases place a value or a header
 * right at a segment's end. The encrypted cases replace the last length call with one that also
 * pads and encrypts the object.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drdacommunication.h"
#include "drdanetwritebuffer.h"
#include "drdapeer.h"
#include "scriptsock.h"
#include "zucharconv.h"
#include "zutestenv.h"

#include <unicode/ucnv.h>

using drdapeer::Bytes;

namespace {

// Gives each test a fresh buffer wired to a real converter and a scripted socket. Tests reach into
// w to change its CCSIDs or to take the converter or socket away.
class WriteBufferTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    ASSERT_EQ(cc.initialize(31), 0);
    w.converter = &cc;
    w.socket = &sock;
    ASSERT_EQ(w.initialize(), 0);
  }
  // What the buffer holds now.
  Bytes held() {
    // Reading from offset 0 does not consume anything, so a test can look at the bytes and still
    // send them afterwards.
    Bytes b(w.current->totalLength(), '\0');
    EXPECT_EQ(w.current->read(0, reinterpret_cast<unsigned char*>(&b[0]), static_cast<uint32_t>(b.size())), 0);
    return b;
  }
  // Sends the chain and parses it with the peer's codec.
  std::vector<drdapeer::ParsedDss> sent() {
    // Earlier output is dropped so that the parser sees this chain alone. The argument 1 restarts
    // the correlation ids, and the check on used proves that no bytes trail the chain.
    sock.written.clear();
    EXPECT_EQ(w.sendRequest(1), 0);
    std::vector<drdapeer::ParsedDss> dss;
    size_t used = 0;
    std::string why;
    EXPECT_TRUE(drdapeer::parseChain(sock.written, &dss, &used, &why)) << why;
    EXPECT_EQ(used, sock.written.size());
    return dss;
  }
  void appendFill(uint32_t n, char c = 'x') {
    Bytes b(n, c);
    ASSERT_EQ(w.append(reinterpret_cast<const unsigned char*>(b.data()), n), 0);
  }
  static unsigned at16(const Bytes& b, size_t i) {
    return (static_cast<unsigned char>(b[i]) << 8) | static_cast<unsigned char>(b[i + 1]);
  }

  // Declared before w and so destroyed after it, because w keeps pointers to the converter and the
  // socket.
  CharacterConverter cc;
  ScriptSock sock;
  DrdaNetWriteBuffer w;
};

TEST_F(WriteBufferTest, SegmentsAt32767Bytes) {
  struct Case {
    uint32_t payload;
    std::vector<uint16_t> segments;
  };
  // The first segment's 32767 bytes include the 6-byte DSS header, which leaves 32761 for payload;
  // later ones lose 2 bytes to the continuation header and hold 32765. One byte more than 32761
  // therefore makes a second segment of 2 + 1 = 3 bytes. A length of FFFF is 7FFF with the high
  // bit set, meaning that another segment follows.
  const Case cases[] = {
      {32761, {0x7FFF}},
      {32762, {0xFFFF, 0x0003}},
      {32761 + 32765, {0xFFFF, 0x7FFF}},
      {32761 + 32765 + 100, {0xFFFF, 0xFFFF, 102}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    uint32_t h = w.writePacketHeader(drda::kTypeObject, 0);
    appendFill(c.payload);
    ASSERT_EQ(w.writeHeaderLen(h), 0);
    Bytes b = held();
    // Besides the payload there are the 6 header bytes and 2 for each segment after the first:
    // 32762 bytes of payload take 32770.
    EXPECT_EQ(b.size(), c.payload + 6 + 2 * (c.segments.size() - 1));
    std::vector<drdapeer::ParsedDss> dss = sent();
    ASSERT_EQ(dss.size(), 1u);
    EXPECT_EQ(dss[0].segmentLengths, c.segments);
    EXPECT_EQ(dss[0].payload, Bytes(c.payload, 'x'));
  }
}

TEST_F(WriteBufferTest, IntegerAcrossTheSegmentEndCarriesTheHeaderInside) {
  uint32_t h = w.writePacketHeader(drda::kTypeObject, 0);
  // 6 + 32759 = 32765, so two bytes of the integer fit before the segment ends and two go behind
  // the continuation header.
  appendFill(32759);
  ASSERT_EQ(w.appendInt32(0x11223344), 0);
  Bytes b = held();
  // The continuation header still holds FF FF here, as the last segment's length is not known
  // until writeHeaderLen patches it.
  EXPECT_EQ(drdapeer::toHex(b.substr(32765)), "11 22 FF FF 33 44");
  ASSERT_EQ(w.writeHeaderLen(h), 0);
  std::vector<drdapeer::ParsedDss> dss = sent();
  ASSERT_EQ(dss.size(), 1u);
  EXPECT_EQ(dss[0].payload.substr(32759), drdapeer::hex("11223344"));
}

// Every fixed-size writer, at each position around the first segment's end
// and past the window's first size: its bytes in order, with the
// continuation header inside where the segment ends within the value (before
// it when the segment ends just there).
TEST_F(WriteBufferTest, FixedSizeValuesAroundTheSegmentEnd) {
  // The wire text is the value's bytes without any continuation header. The host writers give
  // reversed bytes because the server is set to little-endian, while the append calls and writeF32
  // stay big-endian.
  struct Writer {
    const char* name;
    std::function<int(DrdaNetWriteBuffer&)> write;
    const char* wire;
  };
  const unsigned char shortValue[5] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
  const std::vector<Writer> writers = {
      {"int8", [](DrdaNetWriteBuffer& b) { return b.appendInt8(0xA1); }, "A1"},
      {"int16", [](DrdaNetWriteBuffer& b) { return b.appendInt16(0xA1B2); }, "A1B2"},
      {"int32", [](DrdaNetWriteBuffer& b) { return b.appendInt32(0xA1B2C3D4u); }, "A1B2C3D4"},
      {"int64", [](DrdaNetWriteBuffer& b) { return b.appendInt64(0x0102030405060708ull); }, "0102030405060708"},
      {"host16", [](DrdaNetWriteBuffer& b) { return b.writeHostU16(0xA1B2); }, "B2A1"},
      {"host32", [](DrdaNetWriteBuffer& b) { return b.writeHostU32(0xA1B2C3D4u); }, "D4C3B2A1"},
      {"host64", [](DrdaNetWriteBuffer& b) { return b.writeHostU64(0x0102030405060708ull); }, "0807060504030201"},
      {"f32", [](DrdaNetWriteBuffer& b) { return b.writeF32(1.5f); }, "3FC00000"},
      {"bytes", [&](DrdaNetWriteBuffer& b) { return b.append(shortValue, 5); }, "0A0B0C0D0E"},
  };
  const uint32_t header = 6, segmentEnd = 32767;
  for (const Writer& v : writers) {
    const Bytes value = drdapeer::hex(v.wire);
    // Leaves from 10 down to 0 bytes in the segment, so even the 8-byte value is tried fitting
    // with room to spare, fitting exactly, split at each of its bytes and starting a new segment.
    for (uint32_t fill = segmentEnd - header - 10; fill <= segmentEnd - header; fill++) {
      SCOPED_TRACE(std::string(v.name) + " after " + std::to_string(fill));
      DrdaNetWriteBuffer b;
      b.serverBigEndian = 0;
      // A small window: the values also meet its growth.
      ASSERT_EQ(b.initialize(64), 0);
      b.writePacketHeader(drda::kTypeObject, 0);
      Bytes pad(fill, 'x');
      ASSERT_EQ(b.append(reinterpret_cast<const unsigned char*>(pad.data()), fill), 0);
      ASSERT_EQ(v.write(b), 0);
      const size_t cut = segmentEnd - header - fill;
      Bytes want = value;
      // The comparison is strict because a value that just fills the segment brings no
      // continuation header; that comes with the next byte. With 2 bytes left, int32 becomes A1 B2
      // FF FF C3 D4. The count is given since the insertion is raw bytes.
      if (cut < value.size()) want.insert(cut, "\xFF\xFF", 2);
      Bytes got(b.current->totalLength(), '\0');
      ASSERT_EQ(b.current->read(0, reinterpret_cast<unsigned char*>(&got[0]), static_cast<uint32_t>(got.size())), 0);
      // Stops here on a wrong size, as the substr calls below would throw if the buffer were
      // shorter than their start.
      ASSERT_EQ(got.size(), header + fill + want.size());
      EXPECT_EQ(got.substr(header, fill), pad);
      EXPECT_EQ(drdapeer::toHex(got.substr(header + fill)), drdapeer::toHex(want));
    }
  }
}

// Objects of one value each, many segments long, for every value writer:
// what goes out is each object's length, code point and value bytes in
// order, cut into segments at 32767 bytes, whether an object lies inside
// one segment and the window or crosses a segment end.
TEST_F(WriteBufferTest, ObjectPerValueRequestsKeepTheirBytes) {
  // For the same i, write puts a value into the buffer and bytes computes what must appear on the
  // wire, without using the buffer's code.
  struct Writer {
    const char* name;
    uint32_t size;
    std::function<int(DrdaNetWriteBuffer&, uint32_t)> write;
    std::function<Bytes(uint32_t)> bytes;
  };
  // Keeps the low n bytes, highest first, which matches the narrowing casts in the writers: for i
  // = 300, be(i, 1) and appendInt8 both give 2C.
  auto be = [](uint64_t v, int n) {
    Bytes b;
    for (int i = n - 1; i >= 0; i--) b += static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
  };
  auto le = [](uint64_t v, int n) {
    Bytes b;
    for (int i = 0; i < n; i++) b += static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
  };
  auto text = [](uint32_t i, uint32_t n) {
    Bytes b;
    for (uint32_t k = 0; k < n; k++) b += static_cast<char>('a' + (i + k) % 26);
    return b;
  };
  // Multiplying by a large odd number makes neighbouring values differ in many bytes, so a
  // misplaced one shows. The product wraps in 64 bits, which is well defined for unsigned types.
  const uint64_t m = 0x9E3779B97F4A7C15ull;
  const Writer writers[] = {
      {"appendInt8", 1, [](DrdaNetWriteBuffer& b, uint32_t i) { return b.appendInt8(static_cast<uint8_t>(i)); },
       [&](uint32_t i) { return be(i, 1); }},
      {"appendInt16", 2, [](DrdaNetWriteBuffer& b, uint32_t i) { return b.appendInt16(static_cast<uint16_t>(i * 7)); },
       [&](uint32_t i) { return be(i * 7, 2); }},
      {"appendInt32", 4, [&](DrdaNetWriteBuffer& b, uint32_t i) { return b.appendInt32(static_cast<uint32_t>(i * m)); },
       [&](uint32_t i) { return be(static_cast<uint32_t>(i * m), 4); }},
      {"appendInt64", 8, [&](DrdaNetWriteBuffer& b, uint32_t i) { return b.appendInt64(i * m); },
       [&](uint32_t i) { return be(i * m, 8); }},
      {"writeHostU16", 2, [](DrdaNetWriteBuffer& b, uint32_t i) { return b.writeHostU16(static_cast<uint16_t>(i)); },
       [&](uint32_t i) { return le(i, 2); }},
      {"writeHostU32", 4, [&](DrdaNetWriteBuffer& b, uint32_t i) { return b.writeHostU32(static_cast<uint32_t>(i * m)); },
       [&](uint32_t i) { return le(static_cast<uint32_t>(i * m), 4); }},
      {"writeHostU64", 8, [&](DrdaNetWriteBuffer& b, uint32_t i) { return b.writeHostU64(i * m); },
       [&](uint32_t i) { return le(i * m, 8); }},
      {"writeF32", 4, [](DrdaNetWriteBuffer& b, uint32_t i) { return b.writeF32(static_cast<float>(i) + 0.5f); },
       [&](uint32_t i) {
         const float f = static_cast<float>(i) + 0.5f;
         uint32_t bits;
         memcpy(&bits, &f, 4);
         return be(bits, 4);
       }},
      {"append 3", 3, [&](DrdaNetWriteBuffer& b, uint32_t i) {
         const Bytes t = text(i, 3);
         return b.append(reinterpret_cast<const unsigned char*>(t.data()), 3);
       }, [&](uint32_t i) { return text(i, 3); }},
      {"append 40", 40, [&](DrdaNetWriteBuffer& b, uint32_t i) {
         const Bytes t = text(i, 40);
         return b.append(reinterpret_cast<const unsigned char*>(t.data()), 40);
       }, [&](uint32_t i) { return text(i, 40); }},
  };
  const uint32_t kPayload = 100000;
  for (const Writer& v : writers) {
    SCOPED_TRACE(v.name);
    w.serverBigEndian = 0;
    // An object is 4 bytes of length and code point plus its value; for appendInt32 that makes
    // 100000 / 8 = 12500 objects.
    const uint32_t objects = kPayload / (4 + v.size);
    Bytes expected;
    const uint32_t h = w.writePacketHeader(drda::kTypeObject, 0);
    for (uint32_t i = 0; i < objects; i++) {
      // The code point changes from object to object, so headers that were swapped or patched at
      // the wrong offset are noticed.
      const uint16_t cp = static_cast<uint16_t>(0x1000 + i % 0x100);
      const uint32_t at = w.writeCodePoint(cp);
      // Zero means failure: a valid offset cannot be 0, since the DSS header comes first.
      ASSERT_NE(at, 0u);
      ASSERT_EQ(v.write(w, i), 0);
      // Patched at once, while the next object is still unwritten, because the length runs from
      // the given offset to the end of the buffer.
      ASSERT_EQ(w.writeCodePointLen(at, 0), 0);
      expected += be(4 + v.size, 2) + be(cp, 2) + v.bytes(i);
    }
    ASSERT_EQ(w.writeHeaderLen(h), 0);
    std::vector<uint16_t> segments;
    // Works out the segment lengths independently. For appendInt32 the total is 100006: the first
    // segment takes 32767 and leaves 67239, two more take 32765 each and leave 1709, and the last
    // length is 1709 + 2 = 1711.
    uint32_t rest = 6 + static_cast<uint32_t>(expected.size());
    if (rest <= drda::kSegment) {
      segments.push_back(static_cast<uint16_t>(rest));
    } else {
      segments.push_back(0xFFFF);
      for (rest -= drda::kSegment; rest > drda::kSegment - 2; rest -= drda::kSegment - 2) segments.push_back(0xFFFF);
      segments.push_back(static_cast<uint16_t>(rest + 2));
    }
    std::vector<drdapeer::ParsedDss> dss = sent();
    ASSERT_EQ(dss.size(), 1u);
    EXPECT_EQ(dss[0].segmentLengths, segments);
    // Compared as a boolean with the first differing offset as the message, since printing two
    // strings of about 100000 bytes would be of no use.
    EXPECT_TRUE(dss[0].payload == expected) << "first difference at "
                                            << std::mismatch(expected.begin(), expected.end(), dss[0].payload.begin())
                                                       .first -
                                                   expected.begin();
  }
}

TEST_F(WriteBufferTest, LongObjectTurnsIntoTheExtendedForm) {
  uint32_t h = w.writePacketHeader(drda::kTypeObject, 0);
  uint32_t o = w.writeCodePoint(0x2414);
  // The offset counts from the start of the buffer, so the first object lies right behind the
  // 6-byte DSS header.
  ASSERT_EQ(o, 6u);
  Bytes data;
  // A changing pattern and not a fill, so that bytes lost or moved when the header grows are seen.
  for (int i = 0; i < 40000; i++) data += static_cast<char>(i * 7);
  ASSERT_EQ(w.append(reinterpret_cast<const unsigned char*>(data.data()), 40000), 0);
  // 40004 does not fit in 15 bits, so four bytes for a long length must be inserted behind the
  // code point, after the data is already in place. The length field becomes 8008, a header of 8
  // bytes with the high bit set, and the inserted field holds 9C40 = 40000, the data alone.
  ASSERT_EQ(w.writeCodePointLen(o, 0), 0);
  ASSERT_EQ(w.writeHeaderLen(h), 0);
  Bytes b = held();
  EXPECT_EQ(drdapeer::toHex(b.substr(6, 8)), "80 08 24 14 00 00 9C 40");
  std::vector<drdapeer::ParsedDss> dss = sent();
  ASSERT_EQ(dss.size(), 1u);
  // Continuation headers 32767 bytes apart from the DSS header.
  EXPECT_EQ(dss[0].segmentLengths, (std::vector<uint16_t>{0xFFFF, static_cast<uint16_t>(40008 - 32761 + 2)}));
  std::vector<drdapeer::ParsedObject> objects;
  std::string why;
  ASSERT_TRUE(drdapeer::parseObjects(dss[0].payload, &objects, &why)) << why;
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].codePoint, 0x2414);
  EXPECT_TRUE(objects[0].data == data);
}

// The object starts in a later segment and its header straddles a
// continuation header; lengths count only the headers inside the object.
TEST_F(WriteBufferTest, ObjectLengthsSkipOnlyTheirOwnContinuationHeaders) {
  uint32_t h = w.writePacketHeader(drda::kTypeObject, 0);
  uint32_t a = w.writeCodePoint(0x2408);
  // Two segments hold 65526 bytes of payload. The 65517 here and the extended header of 8 make
  // 65525, which leaves one byte for the next object's length field.
  appendFill(32761 + 32765 - 4 - 1 - 4);  // with the 8-byte header: 1 byte short of two segments
  ASSERT_EQ(w.writeCodePointLen(a, 0), 0);  // extended: spans two segments
  uint32_t b = w.writeCodePoint(0x2450);    // LL's second byte after the header
  appendFill(10, 'y');
  ASSERT_EQ(w.writeCodePointLen(b, 0), 0);
  uint32_t c = w.writeCodePoint(0x2451);
  // With 1 as the second argument the length field gets its high bit although the object is short:
  // 8004, the 4-byte header and no long length field.
  ASSERT_EQ(w.writeCodePointLen(c, 1), 0);
  ASSERT_EQ(w.writeHeaderLen(h), 0);
  std::vector<drdapeer::ParsedDss> dss = sent();
  ASSERT_EQ(dss.size(), 1u);
  std::vector<drdapeer::ParsedObject> objects;
  std::string why;
  ASSERT_TRUE(drdapeer::parseObjects(dss[0].payload, &objects, &why)) << why;
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0].ll, 0x8008);
  EXPECT_EQ(objects[0].data.size(), 32761u + 32765 - 4 - 1 - 4);
  // 4 + 10: the continuation header inside this object's own header is not counted.
  EXPECT_EQ(objects[1].ll, 14);
  EXPECT_EQ(objects[1].data, Bytes(10, 'y'));
  EXPECT_EQ(objects[2].ll, 0x8004);
  EXPECT_EQ(w.continuation, 0u);  // sendRequest clears it
}

TEST_F(WriteBufferTest, CorrelationIdsAndRestart) {
  // The same-correlation flag applies to the DSS that follows, so the second one keeps id 1. The
  // second lacks the flag, and the third moves on to 2.
  uint32_t h = w.writePacketHeader(drda::kTypeRequest, drda::kChained | drda::kSameCorrelation);
  ASSERT_EQ(w.writeHeaderLen(h), 0);
  h = w.writePacketHeader(drda::kTypeObject, drda::kChained);
  ASSERT_EQ(w.writeHeaderLen(h), 0);
  h = w.writePacketHeader(drda::kTypeNoReply, 0);
  ASSERT_EQ(w.writeHeaderLen(h), 0);
  std::vector<drdapeer::ParsedDss> dss = sent();
  ASSERT_EQ(dss.size(), 3u);
  EXPECT_EQ(dss[0].correlation, 1);
  EXPECT_EQ(dss[1].correlation, 1);
  EXPECT_EQ(dss[2].correlation, 2);
  EXPECT_EQ(dss[0].flags, 0x50);
  EXPECT_EQ(dss[2].type, 5);
  // The three DSSs leave in a single socket write, and the buffer is empty afterwards.
  EXPECT_EQ(sock.writes, 1);
  EXPECT_EQ(w.current->totalLength(), 0u);
  // Restarted: the next chain begins at 1; without restart it goes on.
  h = w.writePacketHeader(drda::kTypeRequest, 0);
  ASSERT_EQ(w.writeHeaderLen(h), 0);
  sock.written.clear();
  // The 0 keeps the counter running. This chain still has id 1, because sent() restarted the ids
  // before it; the next one gets 2.
  ASSERT_EQ(w.sendRequest(0), 0);
  EXPECT_EQ(drdapeer::toHex(sock.written), "00 06 D0 01 00 01");
  h = w.writePacketHeader(drda::kTypeRequest, 0);
  ASSERT_EQ(w.writeHeaderLen(h), 0);
  sock.written.clear();
  ASSERT_EQ(w.sendRequest(0), 0);
  EXPECT_EQ(drdapeer::toHex(sock.written), "00 06 D0 01 00 02");
}

TEST_F(WriteBufferTest, StringsInEbcdic) {
  // Pads with the EBCDIC blank 40 up to the width: 3 letters and 15 blanks. A text longer than the
  // width is cut, as the next case shows.
  ASSERT_EQ(w.writeFixedEBCDIC("ABC", 18), 0);
  std::string fifteen;
  for (int i = 0; i < 15; i++) fifteen += " 40";
  EXPECT_EQ(drdapeer::toHex(held()), "C1 C2 C3" + fifteen);
  w.current->clear();
  ASSERT_EQ(w.writeFixedEBCDIC("ABCDEF", 4), 0);
  EXPECT_EQ(drdapeer::toHex(held()), "C1 C2 C3 C4");
  w.current->clear();
  ASSERT_EQ(w.writeEBCDIC("Ab 1"), 0);
  EXPECT_EQ(held(), drdapeer::ebcdic("Ab 1"));
  w.current->clear();
  // No mixed CCSID: an empty mixed part, then the single-byte part.
  w.sbcsCcsid = 500;
  // The field has two parts, mixed first and single-byte second, each with its own 2-byte length,
  // and the text goes into one of them.
  ASSERT_EQ(w.writeVCMString(reinterpret_cast<const unsigned char*>("AB"), 2, 1252), 0);
  EXPECT_EQ(drdapeer::toHex(held()), "00 00 00 02 C1 C2");
  w.current->clear();
  // A mixed CCSID now takes precedence over the single-byte one, which is still set to 500 but
  // gets an empty part.
  w.mbcsCcsid = 1208;
  ASSERT_EQ(w.writeVCMString(reinterpret_cast<const unsigned char*>("AB"), 2, 1252), 0);
  EXPECT_EQ(drdapeer::toHex(held()), "00 02 41 42 00 00");
  w.current->clear();
  uint32_t n = 0;
  // The length counts converted bytes, not source bytes: the single byte E9 becomes C3 A9, so it
  // has to be filled in after the conversion.
  ASSERT_EQ(w.writeEncodedStringWithLength16(reinterpret_cast<const unsigned char*>("\xE9"), 1, 1252, 1208, &n), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(drdapeer::toHex(held()), "00 02 C3 A9");
  w.current->clear();
  // For a UTF-16 target the width counts characters, so 4 gives 8 bytes, padded with the two-byte
  // blank 00 20.
  ASSERT_EQ(w.writeFixedLengthEncodedString(reinterpret_cast<const unsigned char*>("AB"), 2, 4, 1252, 1200), 0);
  EXPECT_EQ(drdapeer::toHex(held()), "00 41 00 42 00 20 00 20");
}

// Package-name fields: a fixed field filled in a caller's buffer.
TEST_F(WriteBufferTest, FixedFieldInACallersBuffer) {
  struct Case {
    const char* source;  // bytes; UTF-16 sources end with a zero unit
    size_t sourceSize;
    uint16_t from, to;
    uint32_t width;
    const char* hex;  // the field and the byte after it
  };
  // The byte after the field tells the targets apart: the EBCDIC ones, 500 and 37, get a zero
  // terminator and so need width + 1 bytes, while 1208 and 1200 leave that byte alone.
  const Case cases[] = {
      {"AB", 3, 1252, 500, 4, "C1 C2 40 40 00"},
      {"ABCDEF", 7, 1252, 37, 4, "C1 C2 C3 C4 00"},
      // Host-order UTF-16 in, big-endian UTF-16 out, blank-padded in characters.
      {"A\0B\0\0\0", 6, 1200, 1200, 3, "00 41 00 42 00 20 EE"},
      {"AB", 3, 1252, 1208, 4, "41 42 20 20 EE"},
      {"ABCDE", 6, 1252, 1208, 3, "41 42 43 EE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    unsigned char field[16];
    // A filler that occurs in none of the results shows which bytes the call did not touch.
    memset(field, 0xEE, sizeof field);
    // No source length is passed, so the source has to be zero-terminated.
    ASSERT_EQ(w.writeFixedLengthEncodedStringInBuffer(reinterpret_cast<const unsigned char*>(c.source), field, c.width,
                                                      c.from, c.to),
              0);
    // UTF-16 widths count two bytes a character; one byte more is shown to see what lies behind
    // the field.
    size_t shown = (c.to == 1200 ? 2 * c.width : c.width) + 1;
    EXPECT_EQ(drdapeer::toHex(Bytes(reinterpret_cast<char*>(field), shown)), c.hex);
  }
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(WriteBufferTest, DoubleByteStringCountsCharacters) {
  uint32_t chars = 0;
  w.sbcsCcsid = 1252;
  w.dbcsCcsid = 1200;
  // The length field holds characters: 2, although four bytes follow. The source CCSID is given as
  // 0 here, with sbcsCcsid set to 1252.
  ASSERT_EQ(w.writeDbcStringWithLength16(reinterpret_cast<const unsigned char*>("A\xE9"), 2, 0, &chars), 0);
  EXPECT_EQ(chars, 2u);
  EXPECT_EQ(drdapeer::toHex(held()), "00 02 00 41 00 E9");
  w.current->clear();
  // A single-byte "double-byte" CCSID counts bytes.
  w.dbcsCcsid = 1208;
  // The one source character becomes two bytes in 1208, and both the length field and the returned
  // count say 2.
  ASSERT_EQ(w.writeDbcStringWithLength16(reinterpret_cast<const unsigned char*>("\xE9"), 1, 1252, &chars), 0);
  EXPECT_EQ(chars, 2u);
  EXPECT_EQ(drdapeer::toHex(held()), "00 02 C3 A9");
}

// 835 has no converter number: it goes by converter name, and where the ICU
// data lacks the table the write fails the way a missing converter fails.
TEST_F(WriteBufferTest, Target835GoesByConverterName) {
  const unsigned char a[] = {'A', 0};
  int rc = w.writeFixedLengthEncodedString(a, 2, 2, 1200, 835);
  UErrorCode status = U_ZERO_ERROR;
  // Asks ICU itself whether it has the table, so the test holds with either set of converter data.
  UConverter* cp835 = ucnv_open("cp835", &status);
  if (cp835) {
    ucnv_close(cp835);
    EXPECT_EQ(rc, 0);
    // The width of 2 counts double-byte characters, hence 4 bytes.
    EXPECT_EQ(held().size(), 4u);
  } else {
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(w.writeFailed, 1);
    // No converter data: the message names the converter that was asked for.
    EXPECT_EQ(errorNumbers(), "2739");
    ZuError* e = ZuErrorKeeper::getLastError();
    ASSERT_NE(e, nullptr);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(e->getErrorText())).find("cp835"), std::string::npos);
  }
}

TEST_F(WriteBufferTest, SendWithoutSocketPostsTheDriverMessage) {
  // The chain is built as usual, and the missing socket matters first when sending. The 1208 below
  // is a message number, not the CCSID.
  w.socket = nullptr;
  uint32_t h = w.writePacketHeader(drda::kTypeRequest, 0);
  ASSERT_EQ(w.writeHeaderLen(h), 0);
  EXPECT_EQ(w.sendRequest(1), 1);
  EXPECT_EQ(errorNumbers(), "1208");
}

TEST_F(WriteBufferTest, ChainWithAFailedWriteIsNotSent) {
  // Without a converter the text write fails, but the calls that write only headers still succeed.
  // The buffer has to remember the failure, or sendRequest would put a chain with a hole on the
  // wire.
  w.converter = nullptr;
  uint32_t h = w.writePacketHeader(drda::kTypeRequest, 0);
  EXPECT_NE(w.writeEBCDIC("A"), 0);
  ASSERT_EQ(w.writeHeaderLen(h), 0);
  EXPECT_EQ(w.sendRequest(1), 1);
  EXPECT_EQ(sock.writes, 0);
  // The next chain is whole again.
  h = w.writePacketHeader(drda::kTypeRequest, 0);
  ASSERT_EQ(w.writeHeaderLen(h), 0);
  EXPECT_EQ(w.sendRequest(1), 0);
}

// Adds a cipher with fixed key material, so that the buffer's encrypted output can be compared
// with the result of the peer's own DES.
class EncryptedWriteTest : public WriteBufferTest {
 protected:
  void SetUp() override {
    WriteBufferTest::SetUp();
    // The skip keeps the test bodies from running where the peer's DES cannot be loaded, as there
    // would be nothing to compare with.
    if (!drdapeer::haveDes()) GTEST_SKIP() << "libcrypto.so.3 not available";
    // Any fixed bytes will do; the products are cut to a byte. They must be in place before
    // deriveDesKey, and the buffer and the peer then work from the same cipher object.
    for (int i = 0; i < 32; i++) {
      comm.cipher.sharedSecret[i] = static_cast<unsigned char>(0x11 * i + 3);
      comm.cipher.serverPublicKey[i] = static_cast<unsigned char>(0xA5 ^ i);
    }
    comm.cipher.deriveDesKey();
  }
  // Encrypts in CBC mode starting from the DSS vector. The padding is part of the result, so it
  // can be compared with a payload directly.
  Bytes oracle(const Bytes& plain) {
    Bytes out;
    EXPECT_TRUE(drdapeer::desCbc(comm.cipher.desKey, comm.cipher.dssInitVector(), plain, true, &out));
    return out;
  }
  Bytes decrypt(const Bytes& cipher) {
    Bytes out;
    EXPECT_TRUE(drdapeer::desCbc(comm.cipher.desKey, comm.cipher.dssInitVector(), cipher, false, &out));
    return out;
  }
  DrdaCommunication comm;
};

TEST_F(EncryptedWriteTest, SingleSegmentPadsAndEncryptsFromTheVector) {
  // Padding goes up to the next multiple of 8 and is at least one byte: 20 gives 24, 7 gives 8,
  // and 16 grows by a whole block to 24.
  for (uint32_t size : {16u, 20u, 7u}) {
    SCOPED_TRACE(size);
    uint32_t h = w.writePacketHeader(drda::kTypeEncrypted, 0);
    uint32_t o = w.writeCodePoint(0x2414);
    appendFill(size - 4, 'q');
    ASSERT_EQ(w.writeCodePointLen(o, 0), 0);
    // The object's length must be patched before this call, because it is part of what gets
    // encrypted. Encryption starts at the offset o, which leaves the DSS header readable.
    ASSERT_EQ(w.writeHeaderLenEncrypted(h, o, &comm), 0);
    std::vector<drdapeer::ParsedDss> dss = sent();
    ASSERT_EQ(dss.size(), 1u);
    Bytes plain = drdapeer::u16(size) + drdapeer::u16(0x2414) + Bytes(size - 4, 'q');
    EXPECT_EQ(drdapeer::toHex(dss[0].payload), drdapeer::toHex(oracle(plain)));
    EXPECT_EQ(dss[0].payload.size(), (size / 8) * 8 + 8u);
    Bytes back = decrypt(dss[0].payload);
    if (size % 8 == 0) {
      // The whole padding block holds eight bytes of value 8, the padding's own length; decrypt
      // leaves it in place so it can be checked.
      EXPECT_EQ(back.substr(size), Bytes(8, 8));
    }
    EXPECT_EQ(back.substr(0, size), plain);
  }
}

TEST_F(EncryptedWriteTest, MultiSegmentPayloadIsOneChainResegmented) {
  uint32_t h = w.writePacketHeader(drda::kTypeEncrypted, 0);
  uint32_t o = w.writeCodePoint(0x146C);
  Bytes data;
  for (int i = 0; i < 300000; i++) data += static_cast<char>(i % 251);
  ASSERT_EQ(w.append(reinterpret_cast<const unsigned char*>(data.data()), static_cast<uint32_t>(data.size())), 0);
  ASSERT_EQ(w.writeCodePointLen(o, 0), 0);
  // The continuation headers written along with the data must not be encrypted. The payload is
  // encrypted as one CBC run without them and cut into segments again, which is why it equals the
  // oracle's output for the plain object.
  ASSERT_EQ(w.writeExtendedHeaderLenEncrypted(h, o, &comm), 0);
  std::vector<drdapeer::ParsedDss> dss = sent();
  ASSERT_EQ(dss.size(), 1u);
  Bytes plain = drdapeer::object(0x146C, data);
  EXPECT_TRUE(dss[0].payload == oracle(plain));
  // A single segment cannot hold this.
  h = w.writePacketHeader(drda::kTypeEncrypted, 0);
  o = w.writeCodePoint(0x146C);
  // The plain object is 4 + 32757 = 32761 bytes and would just fill a single segment. Padding
  // takes it to 32768, which no longer fits, so the single-segment call has to refuse.
  appendFill(32761 - 4);
  ASSERT_EQ(w.writeCodePointLen(o, 0), 0);
  EXPECT_NE(w.writeHeaderLenEncrypted(h, o, &comm), 0);
}

}  // namespace
