// The TTC primitives: the documented bytes of the writers, and the readers
// on the same bytes in one packet, one byte per socket read, and one
// payload byte per packet (every item straddling packets, the slow paths).
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <vector>

#include "ttcfixture.h"

using tnspeer::Bytes;
using tnspeer::dataPacket;
using tnspeer::hex;
using tnspeer::toHex;

namespace {

// Runs tables of cases against the TTC write and read buffers and compares bytes, status and
// position. A WriteCase holds one writer call and the exact payload it must leave; WriterTable
// replays it for one large packet size and for several tiny ones. ReadCase goes the other way:
// ReaderTable decodes the same wire bytes under three ways of delivery and demands one result. The
// single tests after the tables cover what a row cannot express, such as a failure that sticks, a
// value cut to the caller's room and a reply that ends too early.
struct WriteCase {
  const char* name;
  std::function<int16_t(TTCNetWriteBuffer&)> write;
  Bytes expected;
};

// Gives n bytes of the repeating alphabet, so a chunk that is lost, repeated or shifted changes
// the content as well as the length: byte 255 is 'v', since 255 % 26 is 21. A shorter text is a
// prefix of a longer one.
Bytes text(size_t n) {
  Bytes b;
  for (size_t i = 0; i < n; i++) b += static_cast<char>('a' + i % 26);
  return b;
}

const unsigned char* bytesOf(const Bytes& b) { return reinterpret_cast<const unsigned char*>(b.data()); }

// The rows pin down the encodings. An integer is a length byte and its big-endian bytes without
// leading zeros, and the length byte gains 0x80 for a negative value: -300 is 82 01 2C. A VCS of
// up to 252 bytes has one length byte; from 253 on it is FE, chunks of at most 255 and a closing
// 00. Zero length writes nothing at all.
std::vector<WriteCase> writeCases() {
  // Static because the lambdas below use these texts without a capture and run in the tests, long
  // after this function has returned. As plain locals they could not be named inside a lambda with
  // an empty capture list.
  static const Bytes t252 = text(252), t253 = text(253), t600 = text(600);
  return {
      {"UB4_0", [](TTCNetWriteBuffer& w) { return w.writeUB4(0); }, hex("00")},
      {"UB4_255", [](TTCNetWriteBuffer& w) { return w.writeUB4(255); }, hex("01 FF")},
      {"UB4_256", [](TTCNetWriteBuffer& w) { return w.writeUB4(256); }, hex("02 01 00")},
      {"UB4_16777216", [](TTCNetWriteBuffer& w) { return w.writeUB4(16777216); }, hex("04 01 00 00 00")},
      {"UB4_Max", [](TTCNetWriteBuffer& w) { return w.writeUB4(0xFFFFFFFFu); }, hex("04 FF FF FF FF")},
      {"SB4_0", [](TTCNetWriteBuffer& w) { return w.writeSB4(0); }, hex("00")},
      {"SB4_Minus1", [](TTCNetWriteBuffer& w) { return w.writeSB4(-1); }, hex("81 01")},
      {"SB4_Minus300", [](TTCNetWriteBuffer& w) { return w.writeSB4(-300); }, hex("82 01 2C")},
      {"SB4_Min", [](TTCNetWriteBuffer& w) { return w.writeSB4(INT32_MIN); }, hex("84 80 00 00 00")},
      {"SB4Ptr_0", [](TTCNetWriteBuffer& w) { return w.writeSB4Ptr(0); }, hex("00 00")},
      {"SB4Ptr_5", [](TTCNetWriteBuffer& w) { return w.writeSB4Ptr(5); }, hex("01 01 05")},
      {"VCS_0", [](TTCNetWriteBuffer& w) { return w.writeVCS(bytesOf(t252), 0); }, Bytes()},
      {"VCS_252", [](TTCNetWriteBuffer& w) { return w.writeVCS(bytesOf(t252), 252); }, hex("FC") + t252},
      {"VCS_253", [](TTCNetWriteBuffer& w) { return w.writeVCS(bytesOf(t253), 253); }, hex("FE FD") + t253 + hex("00")},
      {"VCS_600", [](TTCNetWriteBuffer& w) { return w.writeVCS(bytesOf(t600), 600); },
       hex("FE FF") + t600.substr(0, 255) + hex("FF") + t600.substr(255, 255) + hex("5A") + t600.substr(510) +
           hex("00")},
      // No chunk of 254: its length byte would be 0xFE.
      {"VCS_509", [](TTCNetWriteBuffer& w) { return w.writeVCS(bytesOf(t600), 509); },
       hex("FE FF") + t600.substr(0, 255) + hex("FD") + t600.substr(255, 253) + hex("01") + t600.substr(508, 1) +
           hex("00")},
      {"GSS_127", [](TTCNetWriteBuffer& w) { return w.writeGSSCodeLength(0x30, 127); }, hex("30 7F")},
      {"GSS_128", [](TTCNetWriteBuffer& w) { return w.writeGSSCodeLength(0x30, 128); }, hex("30 81 80")},
      {"GSS_300", [](TTCNetWriteBuffer& w) { return w.writeGSSCodeLength(0x30, 300); }, hex("30 82 01 2C")},
      {"Fixed",
       [](TTCNetWriteBuffer& w) {
         // Both calls have to succeed for the row to pass; the first non-zero status is returned
         // and the second write is then left out.
         int16_t rc = w.write3BytesR(0x0A0B0C);
         return rc ? rc : w.write2BytesR(0x0102);
       },
       hex("0A 0B 0C 01 02")},
  };
}

class WriterTable : public TTCBufferTest, public ::testing::WithParamInterface<WriteCase> {};

// Each row runs first in a packet large enough for the whole value, then in packets that force
// splits. ASSERT on the status stops a row at its first failing write, so the byte comparison is
// not made on half an item.
TEST_P(WriterTable, WritesTheDocumentedBytes) {
  const WriteCase& c = GetParam();
  ASSERT_EQ(w.initialize(4, 4086), 0);
  w.startPacket(tns::kData);
  ASSERT_EQ(c.write(w), 0);
  EXPECT_EQ(toHex(built()), toHex(c.expected));
  // The same bytes across packets of every small size.
  for (uint16_t size : {11, 12, 13, 17}) {
    // Initializing again gives the buffer its new packet size, and clearing the socket drops the
    // packets of the previous size, which would otherwise be joined into this payload. With the
    // 8-byte TNS header and 2 bytes of data flags, size 11 leaves one payload byte per packet and
    // size 17 leaves seven.
    ASSERT_EQ(w.initialize(4, size), 0);
    sock.written.clear();
    w.startPacket(tns::kData);
    ASSERT_EQ(c.write(w), 0);
    ASSERT_EQ(w.send(), 0);
    std::vector<tnspeer::Packet> packets;
    std::string why;
    ASSERT_TRUE(tnspeer::parsePackets(sock.written, &packets, &why)) << why;
    Bytes joined;
    for (size_t i = 0; i < packets.size(); i++) {
      // Every packet but the last must carry flag 0x20, which says that more data follows; a last
      // packet with it would keep a receiver waiting.
      EXPECT_EQ(packets[i].dataFlags, i + 1 < packets.size() ? 0x20 : 0) << size;
      EXPECT_LE(packets[i].length, size);
      joined += packets[i].payload();
    }
    EXPECT_EQ(toHex(joined), toHex(c.expected)) << size;
  }
}

// gtest builds the test names from the row names, so these must be unique and made of letters,
// digits and underscores only. The same holds for the other tables with a name function.
INSTANTIATE_TEST_SUITE_P(Primitives, WriterTable, ::testing::ValuesIn(writeCases()),
                         [](const ::testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

// 65536 is the first length that does not fit in two length bytes. The insertByte after it would
// be valid alone; it returns the earlier error, so a caller may check the status once after a run
// of writes.
TEST_F(TTCBufferTest, OversizedGssLengthIsStickyBadLength) {
  ASSERT_EQ(w.initialize(4, 64), 0);
  w.startPacket(tns::kData);
  EXPECT_EQ(w.writeGSSCodeLength(0x30, 65536), TTC_BAD_LENGTH);
  EXPECT_EQ(w.insertByte(1), TTC_BAD_LENGTH);
}

enum Kind { UB2, UB4, SB2, SB4, VCS, SKIPVCS, SKIPCLR, SKIPUB4 };

// The value is compared with the table only when status is 0. For the skip kinds it stays 0, since
// they deliver nothing but a status and a new position.
struct ReadCase {
  const char* name;
  Kind kind;
  Bytes wire;
  int16_t status;
  int64_t value;  // numbers; the length for VCS
};

// The readers accept more than the writers produce: 03 00 00 07 is 7 despite its leading zeros.
// They refuse a length wider than the type, and the sign bit on an unsigned one, hence 81 00 fails
// as UB4 while 81 05 is -5 as SB4. In VCS_InnerFE the first FE opens the chunked form and the
// second is a chunk of 254, so the total is 2 + 254 = 256.
std::vector<ReadCase> readCases() {
  return {
      {"UB4_0", UB4, hex("00"), 0, 0},
      {"UB4_255", UB4, hex("01 FF"), 0, 255},
      {"UB4_256", UB4, hex("02 01 00"), 0, 256},
      {"UB4_16777216", UB4, hex("04 01 00 00 00"), 0, 16777216},
      {"UB4_NonMinimal", UB4, hex("03 00 00 07"), 0, 7},
      {"UB4_Length81", UB4, hex("81 00"), TTC_BAD_LENGTH, 0},
      {"UB4_Length5", UB4, hex("05 00 00 00 00 01"), TTC_BAD_LENGTH, 0},
      {"UB2_65535", UB2, hex("02 FF FF"), 0, 65535},
      {"UB2_Length3", UB2, hex("03 00 00 01"), TTC_BAD_LENGTH, 0},
      {"SB2_Minus300", SB2, hex("82 01 2C"), 0, -300},
      {"SB2_Length3", SB2, hex("83 00 00 00"), TTC_BAD_LENGTH, 0},
      {"SB4_Minus5", SB4, hex("81 05"), 0, -5},
      {"SB4_Minus1", SB4, hex("81 01"), 0, -1},
      {"SB4_Min", SB4, hex("84 80 00 00 00"), 0, INT32_MIN},
      {"SB4_Max", SB4, hex("04 7F FF FF FF"), 0, INT32_MAX},
      {"SB4_Length85", SB4, hex("85 00 00 00 00 01"), TTC_BAD_LENGTH, 0},
      {"VCS_252", VCS, hex("FC") + text(252), 0, 252},
      {"VCS_253", VCS, hex("FE FD") + text(253) + hex("00"), 0, 253},
      {"VCS_600", VCS, hex("FE FF") + text(255) + hex("FF") + text(255) + hex("5A") + text(90) + hex("00"), 0, 600},
      {"VCS_Empty", VCS, hex("00"), 0, 0},
      // Inside the chunked form a chunk length of 0xFE is a length like any other.
      {"VCS_Chunk254", VCS, hex("FE FF") + text(255) + hex("FE") + text(254) + hex("00"), 0, 509},
      {"VCS_InnerFE", VCS, hex("FE 02 61 62 FE") + text(254) + hex("00"), 0, 256},
      {"SkipVCS_Chunk254", SKIPVCS, hex("FE FF") + text(255) + hex("FE") + text(254) + hex("00"), 0, 0},
      {"SkipVCS_600", SKIPVCS, hex("FE FF") + text(255) + hex("FF") + text(255) + hex("5A") + text(90) + hex("00"), 0, 0},
      // ... in skipCLR as well.
      {"SkipCLR_InnerFE", SKIPCLR, hex("FE 02 61 62 FE") + text(254) + hex("00"), 0, 0},
      {"SkipCLR_Short", SKIPCLR, hex("03 61 62 63"), 0, 0},
      {"SkipUB4", SKIPUB4, hex("03 01 02 03"), 0, 0},
  };
}

enum Feed { OnePacket, ByteReads, BytePackets };

// The -1 in next lies outside the range of a byte, so a sentinel that was never read cannot be
// taken for one that was.
struct Outcome {
  int16_t status = 0;
  int64_t value = 0;
  Bytes bytes;
  int16_t next = -1;  // the sentinel read after the item
  uint32_t position = 0;
};

class ReaderTable : public TTCBufferTest, public ::testing::WithParamInterface<ReadCase> {
 protected:
  // Decodes one item from a fresh feed and then tries to read the 0x77 placed behind it. A reader
  // that takes a byte too many or too few misses the sentinel even when its value is right.
  Outcome run(const ReadCase& c, Feed how) {
    Bytes payload = c.wire + hex("77");
    Bytes wire;
    if (how == BytePackets)
      for (char ch : payload) wire += dataPacket(Bytes(1, ch));
    else
      wire = dataPacket(payload);
    feed(wire, how == ByteReads ? 1 : 0);
    Outcome o;
    if ((o.status = r.receive()) != 0) return o;
    // After receive the position stands on the two bytes of data flags. They are not part of the
    // payload, so a test steps over them before its first read.
    r.position += 2;
    switch (c.kind) {
      case UB2: {
        uint16_t v = 0;
        o.status = r.readUB2(&v);
        o.value = v;
        break;
      }
      case UB4: {
        uint32_t v = 0;
        o.status = r.readUB4(&v);
        o.value = v;
        break;
      }
      case SB2: {
        int16_t v = 0;
        o.status = r.readSB2(&v);
        o.value = v;
        break;
      }
      case SB4: {
        int32_t v = 0;
        o.status = r.readSB4(&v);
        o.value = v;
        break;
      }
      case VCS: {
        // Larger than the longest value in the table, 600 bytes, so no row ends in TTC_CUT here.
        unsigned char v[1000];
        uint32_t n = 0;
        o.status = r.readVCS(v, sizeof v, &n);
        o.value = n;
        o.bytes.assign(reinterpret_cast<char*>(v), n);
        break;
      }
      case SKIPVCS:
        o.status = r.skipVCS();
        break;
      case SKIPCLR:
        o.status = r.skipCLR();
        break;
      case SKIPUB4:
        o.status = r.skipUB4();
        break;
    }
    // Taken before the sentinel is read, so it marks the end of the item itself.
    o.position = r.position;
    unsigned char s = 0;
    if (o.status == 0 && r.getByte(&s) == 0) o.next = s;
    return o;
  }
};

// The one-packet run is checked against the table, and the other two runs against the first.
// Failing rows are compared too: their status must agree, and next stays -1 in each run.
TEST_P(ReaderTable, SameValueAndPositionWhateverThePacketsAndReads) {
  const ReadCase& c = GetParam();
  Outcome whole = run(c, OnePacket);
  EXPECT_EQ(whole.status, c.status);
  if (c.status == 0) {
    EXPECT_EQ(whole.value, c.value);
    EXPECT_EQ(whole.next, 0x77);
  }
  Outcome bytes = run(c, ByteReads);
  EXPECT_EQ(bytes.status, whole.status);
  EXPECT_EQ(bytes.value, whole.value);
  EXPECT_EQ(bytes.position, whole.position);
  EXPECT_EQ(bytes.bytes, whole.bytes);
  EXPECT_EQ(bytes.next, whole.next);
  // Position is left out for this feed: it is an offset in the current packet, and with one
  // payload byte per packet the item ends at another offset than in the single packet.
  Outcome split = run(c, BytePackets);
  EXPECT_EQ(split.status, whole.status);
  EXPECT_EQ(split.value, whole.value);
  EXPECT_EQ(split.bytes, whole.bytes);
  EXPECT_EQ(split.next, whole.next);
}

INSTANTIATE_TEST_SUITE_P(Primitives, ReaderTable, ::testing::ValuesIn(readCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

// The length byte 85 asks for five bytes, too many for an SB4, and the error stays in the buffer.
TEST_F(TTCBufferTest, ReadersAfterAFailureGiveZero) {
  feed(dataPacket(hex("85")));
  ASSERT_EQ(r.receive(), 0);
  r.position += 2;
  int32_t s = 99;
  EXPECT_EQ(r.readSB4(&s), TTC_BAD_LENGTH);
  // Set to 99 again so that the zero checked below can only come from the second call, the one
  // made after the failure.
  s = 99;
  EXPECT_EQ(r.readSB4(&s), TTC_BAD_LENGTH);
  EXPECT_EQ(s, 0);
}

TEST_F(TTCBufferTest, UB4SplitAfterItsLengthByteDecodesAsUnsplit) {
  feed(dataPacket(hex("11 22 04")) + dataPacket(hex("01 02 03 04 33")));
  ASSERT_EQ(r.receive(), 0);
  // Two bytes of data flags and the two filler bytes 11 22. The reader then starts on the length
  // byte 04, the last byte of its packet, and needs the next packet for all four value bytes.
  r.position += 4;
  uint32_t v = 0;
  ASSERT_EQ(r.readUB4(&v), 0);
  EXPECT_EQ(v, 0x01020304u);
  unsigned char b = 0;
  ASSERT_EQ(r.getByte(&b), 0);
  EXPECT_EQ(b, 0x33);
}

// The FE is alone in the first packet, so the reader must fetch the next one before it sees a
// chunk length. The chunks of 3 and 2 bytes join to "abcde", and 44 proves that the closing 00 was
// consumed.
TEST_F(TTCBufferTest, ChunkedVcsWhoseMarkerEndsAPacketReadsWhole) {
  feed(dataPacket(hex("FE")) + dataPacket(hex("03 61 62 63 02 64 65 00 44")));
  ASSERT_EQ(r.receive(), 0);
  r.position += 2;
  unsigned char v[16];
  uint32_t n = 0;
  ASSERT_EQ(r.readVCS(v, sizeof v, &n), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(v), n), "abcde");
  unsigned char b = 0;
  ASSERT_EQ(r.getByte(&b), 0);
  EXPECT_EQ(b, 0x44);
}

// A value longer than the caller's room is cut, its excess skipped, and the
// next item still reads in step.
TEST_F(TTCBufferTest, LongerValueIsCutAndTheStreamStaysInStep) {
  // Two long values, each followed by a small UB4 that shows whether the reader is in step: ten
  // plain bytes, then 7; chunks "abc" and "def", then 8.
  Bytes wire = hex("0A") + "0123456789" + hex("01 07") + hex("FE 03 61 62 63 03 64 65 66 00 01 08");
  feed(dataPacket(wire));
  ASSERT_EQ(r.receive(), 0);
  r.position += 2;
  unsigned char v[8];
  uint32_t n = 0, u = 0;
  EXPECT_EQ(r.readVCS(v, 4, &n), TTC_CUT);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(v), n), "0123");
  // TTC_CUT is only the result of the call. Unlike a bad length it does not stay in the buffer, or
  // the reads that follow would fail.
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.readUB4(&u), 0);
  EXPECT_EQ(u, 7u);
  // With room for four the cut falls inside the second chunk: three bytes of the first and one of
  // the second. The remaining "ef" and the closing 00 still have to be skipped.
  EXPECT_EQ(r.readVCS(v, 4, &n), TTC_CUT);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(v), n), "abcd");
  ASSERT_EQ(r.readUB4(&u), 0);
  EXPECT_EQ(u, 8u);
}

// A reply that ends inside a value: the length covers only the bytes the
// reader stored.
TEST_F(TTCBufferTest, ValueCutByTheEndOfTheReplyCountsOnlyTheBytesStored) {
  // A chunk that arrives only in part does not count: with 05 and "de" on the wire, n stays at the
  // 3 bytes of the chunk before it. The same goes for the plain form, where three of ten bytes
  // give 0.
  const struct {
    const char* name;
    Bytes wire;
    uint32_t stored;
  } cases[] = {{"short", hex("0A") + "012", 0},
               {"second chunk", hex("FE 03") + "abc" + hex("05") + "de", 3},
               {"after a chunk", hex("FE 03") + "abc", 3}};
  for (const auto& c : cases) {
    feed(dataPacket(c.wire));
    ASSERT_EQ(r.receive(), 0);
    r.position += 2;
    unsigned char v[16];
    memset(v, 0, sizeof v);
    // A start value no case expects, so a reader that leaves n untouched on failure is noticed.
    uint32_t n = 99;
    EXPECT_NE(r.readVCS(v, sizeof v, &n), 0) << c.name;
    EXPECT_EQ(n, c.stored) << c.name;
  }
}

// The overload for UTF-16 units takes its room without the terminator: room 3 needs an array of 4,
// because a zero unit is stored behind the text even when the value is cut.
TEST_F(TTCBufferTest, LongerUtf16ValueIsCutAndTheStreamStaysInStep) {
  feed(dataPacket(hex("06") + "abcdef" + hex("01 09")));
  ASSERT_EQ(r.receive(), 0);
  r.position += 2;
  unsigned short v[4];
  int32_t n = 0;
  EXPECT_EQ(r.readVCS(v, 3, &n), TTC_CUT);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(v[0], 'a');
  EXPECT_EQ(v[2], 'c');
  EXPECT_EQ(v[3], 0);
  uint32_t u = 0;
  ASSERT_EQ(r.readUB4(&u), 0);
  EXPECT_EQ(u, 9u);
}

// Strings in the wire code page: ISO-8859-1, UTF-8, UTF-16LE and an EBCDIC
// page, whose bytes below 0x80 are not ASCII.
struct StringCase {
  const char* name;
  // The IANA number of the character set, given to both buffers: 4 for ISO-8859-1, 106 for UTF-8.
  int32_t charSet;
  Bytes wire;
  std::vector<unsigned short> units;
};

class StringTable : public TTCBufferTest, public ::testing::WithParamInterface<StringCase> {};

// Decodes the wire bytes to UTF-16 and encodes the expected units back to the same bytes. The VCS
// length counts wire bytes while n counts units: the UTF-8 row has length 6 and gives 3 units.
TEST_P(StringTable, ReadsAndWritesThroughTheCodePage) {
  const StringCase& c = GetParam();
  feed(dataPacket(tnspeer::vcs(c.wire)), 0, 4086, c.charSet);
  ASSERT_EQ(r.receive(), 0);
  r.position += 2;
  unsigned short v[32];
  int32_t n = 0;
  ASSERT_EQ(r.readVCS(v, 31, &n), 0) << errorNumbers();
  EXPECT_EQ(std::vector<unsigned short>(v, v + n), c.units);
  EXPECT_EQ(v[n], 0);

  ASSERT_EQ(w.initialize(c.charSet, 4086), 0);
  w.startPacket(tns::kData);
  ASSERT_EQ(w.writeString(c.units.data(), static_cast<int32_t>(c.units.size()), 1), 0) << errorNumbers();
  EXPECT_EQ(toHex(built()), toHex(tnspeer::vcs(c.wire)));
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, StringTable,
    ::testing::Values(StringCase{"Latin1", 4, hex("41 E9 42"), {0x41, 0xE9, 0x42}},
                      StringCase{"Utf8", 106, hex("41 C3 A9 E2 82 AC"), {0x41, 0xE9, 0x20AC}},
                      StringCase{"Utf16LE", 1014, hex("41 00 E9 00 AC 20"), {0x41, 0xE9, 0x20AC}},
                      StringCase{"Ebcdic037", 2028, hex("C1 40 F1 5B"), {0x41, 0x20, 0x31, 0x24}}),
    [](const ::testing::TestParamInfo<StringCase>& i) { return std::string(i.param.name); });

}  // namespace
