/*
 * Checks the binary converters in both directions: bytes to raw, hex or wide hex output, and
 * digits back to bytes. The output tests give a converter a source and a sink with reset, run
 * convert, and after a full sink call resetSink and convert again to continue. The input tests
 * push pieces through feed, which ends the value unless told otherwise; flushSink then ends it.
 * Recording sinks keep each delivered piece with its "more" flag, so the tests can check where the
 * output was cut as well as its content. The fixture's error list shows which failures were
 * recorded.
 */
#include "zubinconv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "streamtest.h"
#include "zuhex.h"
#include "zutestenv.h"
#include "zutmpstream.h"

namespace {

using streamtest::feed;
using streamtest::memorySource;
using streamtest::PieceSource;
using streamtest::RecordingSink;

// Takes int values so that bytes above 0x7F can be written in a braced list without a narrowing
// error.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// Puts the low byte first: "01" becomes the bytes 30 00 31 00. Valid for ASCII input, whose high
// byte is zero.
std::string wide(const std::string& ascii) {
  std::string s;
  for (char c : ascii) {
    s += c;
    s += '\0';
  }
  return s;
}

class BinConvTest : public ZuTestEnv {
 protected:
  // SQLSTATE of the newest error, or an empty string when the list has none. The buffer holds five
  // characters and the terminator.
  std::string lastState() {
    ZuError* e = errors().getLastError();
    if (!e) return "";
    unsigned short s[6];
    e->effectiveState(s);
    return narrow(s);
  }
};

// ---------------------------------------------------------------- output

TEST_F(BinConvTest, HexIntoMemorySinkEndsWithTerminator) {
  // Both the one-read path (lastPiece) and the piece path give the same text.
  for (int last : {0, 1}) {
    std::string data = bytes({0x01, 0xAB});
    unsigned char buffer[10];
    // The fill is non-zero, so the zero expected after "01AB" can only have been written by the
    // conversion.
    memset(buffer, 0xEE, sizeof buffer);
    ZuMemorySink sink(buffer, sizeof buffer, 0);
    sink.external = 1;
    ZuBinaryConverter bc;
    ASSERT_EQ(bc.init(), 0);
    ASSERT_EQ(bc.reset(memorySource(data), &sink, ZU_BINARY_HEX, 1), 0);
    bc.lastPiece = last;
    ASSERT_EQ(bc.convert(), 0) << last;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), std::string("01AB\0", 5)) << last;
    EXPECT_EQ(sink.used, 4u);
    EXPECT_EQ(sink.truncated, 0);
  }
}

// Three bytes need six digits, but five bytes of space hold two digit pairs and the terminator.
// The first convert therefore writes "01AB", marks the sink truncated and lowers remainingBytes
// from 6 to 2; this is a cut, not an error, so convert still returns 0.
TEST_F(BinConvTest, LastSpaceKeepsRoomForTerminatorAndRecordsCut) {
  for (int last : {0, 1}) {
    std::string data = bytes({0x01, 0xAB, 0xCD});
    unsigned char buffer[5];
    ZuMemorySink sink(buffer, sizeof buffer, 0);
    sink.external = 1;
    ZuBinaryConverter bc;
    ASSERT_EQ(bc.reset(memorySource(data), &sink, ZU_BINARY_HEX, 1), 0);
    bc.calculateSinkBytes(3, ZU_UNKNOWN_BYTES);
    ASSERT_EQ(bc.remainingBytes, 6u);
    bc.lastPiece = last;
    ASSERT_EQ(bc.convert(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), std::string("01AB\0", 5)) << last;
    EXPECT_EQ(sink.used, 4u);
    EXPECT_EQ(sink.truncated, 1);
    EXPECT_EQ(bc.remainingBytes, 2u);
    // The next read continues with the byte that did not fit.
    sink.reset();
    // The sink is emptied first, then the converter takes up its space again. The source stays as
    // it is, which is why the output resumes at CD instead of starting over.
    ASSERT_EQ(bc.resetSink(), 0);
    ASSERT_EQ(bc.convert(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), std::string("CD\0", 3)) << last;
    EXPECT_EQ(sink.used, 2u);
    EXPECT_EQ(sink.truncated, 0);
    EXPECT_EQ(bc.remainingBytes, 0u);
  }
}

TEST_F(BinConvTest, WideHexIsLittleEndianUtf16WithTwoNuls) {
  RecordingSink sink(1, 64, 1);
  ZuBinaryConverter bc;
  ASSERT_EQ(bc.reset(memorySource(bytes({0x01, 0xAB})), &sink, ZU_BINARY_WIDE_HEX, 1), 0);
  ASSERT_EQ(bc.convert(), 0);
  ASSERT_EQ(sink.pieces.size(), 1u);
  EXPECT_EQ(sink.pieces[0].bytes, wide("01AB"));
  EXPECT_EQ(sink.pieces[0].more, 0);
  // The terminator lies behind the eight bytes of text and is not counted in the piece; a wide one
  // takes two zero bytes.
  EXPECT_EQ(sink.after(0), 0);
  EXPECT_EQ(sink.after(1), 0);
}

// One byte is two digits, and a wide digit is two bytes, so 100 bytes become 200 or 400. For the
// last case, 0x40000000 times 4 is 2^32, one more than 32 bits can hold, and the result must be
// the unknown marker rather than a wrapped 0.
TEST_F(BinConvTest, CalculateSinkBytesScalesByTextWidth) {
  struct Case {
    BinaryType type;
    ZUSIZE_T bytes;
    uint32_t expected;
  } cases[] = {
      {ZU_BINARY_RAW, 100, 100},
      {ZU_BINARY_HEX, 100, 200},
      {ZU_BINARY_WIDE_HEX, 100, 400},
      {ZU_BINARY_WIDE_HEX, ZU_UNKNOWN_BYTES, ZU_UNKNOWN_BYTES},
      // Past a 32-bit count the size is as good as unknown.
      {ZU_BINARY_WIDE_HEX, 0x40000000u, ZU_UNKNOWN_BYTES},
  };
  for (const Case& c : cases) {
    ZuBinaryConverter bc;
    bc.binaryType = c.type;
    bc.calculateSinkBytes(c.bytes, 7);
    EXPECT_EQ(bc.remainingBytes, c.expected) << c.type << " " << c.bytes;
  }
}

// Nine bytes arrive in pieces of 3, 1 and 5 and leave through spaces of 4, so input and output
// boundaries do not coincide. Each piece but the last must say that more follows. The size limit
// is checked for direct sinks only.
TEST_F(BinConvTest, StreamsPiecesAcrossSmallSpaces) {
  std::vector<std::string> pieces = {bytes({0x00, 0x11, 0x22}), bytes({0x33}), bytes({0x44, 0x55, 0x66, 0x77, 0xFF})};
  std::string whole;
  for (auto& p : pieces) whole += p;
  struct Case {
    BinaryType type;
    int direct;
    std::string expected;
  } cases[] = {
      {ZU_BINARY_RAW, 1, whole},
      {ZU_BINARY_HEX, 1, "0011223344556677FF"},
      {ZU_BINARY_WIDE_HEX, 1, wide("0011223344556677FF")},
      {ZU_BINARY_HEX, 0, "0011223344556677FF"},
  };
  for (const Case& c : cases) {
    RecordingSink sink(c.direct, 4);
    ZuBinaryConverter bc;
    ASSERT_EQ(bc.init(), 0);
    ASSERT_EQ(bc.reset(new PieceSource(pieces), &sink, c.type, 0), 0);
    ASSERT_EQ(bc.convert(), 0);
    EXPECT_EQ(sink.all(), c.expected) << c.type;
    ASSERT_FALSE(sink.pieces.empty());
    for (size_t i = 0; i + 1 < sink.pieces.size(); i++) EXPECT_EQ(sink.pieces[i].more, 1) << c.type << " " << i;
    EXPECT_EQ(sink.pieces.back().more, 0);
    if (c.direct) {
      for (auto& p : sink.pieces) EXPECT_LE(p.bytes.size(), 4u);
    }
  }
}

TEST_F(BinConvTest, OddSpacesThatAreNotTheLastAreFilledToTheirEnd) {
  std::string data;
  // 37 is odd, so the 41 values are all different modulo 256 and a lost, repeated or swapped byte
  // changes the expected text.
  for (int i = 0; i < 41; i++) data += static_cast<char>(i * 37 + 5);
  // The same 41 bytes once as a single piece and once as pieces of 3, 1 and 37, so that the source
  // also runs dry in the middle of a space.
  const std::vector<std::vector<std::string>> sources = {{data}, {data.substr(0, 3), data.substr(3, 1), data.substr(4)}};
  for (BinaryType type : {ZU_BINARY_HEX, ZU_BINARY_WIDE_HEX}) {
    std::string expected(2 * data.size(), ' ');
    hexify(reinterpret_cast<unsigned char*>(&expected[0]), reinterpret_cast<const unsigned char*>(data.data()),
           static_cast<ZUSIZE_T>(data.size()));
    if (type == ZU_BINARY_WIDE_HEX) expected = wide(expected);
    for (const auto& pieces : sources) {
      SCOPED_TRACE(std::to_string(type) + " pieces " + std::to_string(pieces.size()));
      {
        // A 17-byte buffer ends inside a digit pair, and inside a wide group of four bytes; the
        // digits must still join up across the refill.
        ZuTmpFileSink spill(17);
        spill.external = 1;
        ASSERT_EQ(spill.init(), 0);
        ZuBinaryConverter bc;
        ASSERT_EQ(bc.reset(new PieceSource(pieces), &spill, type, 0), 0);
        ASSERT_EQ(bc.convert(), 0) << errorNumbers();
        EXPECT_EQ(streamtest::contentsOf(spill), expected);
      }
      {
        ZuMultiMemorySink chunks(5);
        chunks.external = 1;
        ZuBinaryConverter bc;
        ASSERT_EQ(bc.reset(new PieceSource(pieces), &chunks, type, 0), 0);
        ASSERT_EQ(bc.convert(), 0) << errorNumbers();
        EXPECT_EQ(chunks.total, expected.size());
        EXPECT_EQ(streamtest::chunksOf(chunks), expected);
      }
      // Every space but the last is full; the last one with a terminator
      // holds whole digit groups only.
      for (ZUSIZE_T space : {1u, 3u, 5u, 7u}) {
        // The sink offers six spaces, and the value is too long for them, so the last piece still
        // reports more. With hex digits and spaces of 5, five full spaces hold 25 digits and end
        // inside a pair; the sixth needs a byte for the terminator and must bring the total to an
        // even count.
        RecordingSink sink(1, space, 6);
        ZuBinaryConverter bc;
        ASSERT_EQ(bc.reset(new PieceSource(pieces), &sink, type, 1), 0);
        ASSERT_EQ(bc.convert(), 0) << errorNumbers();
        ASSERT_EQ(sink.pieces.size(), 6u) << space;
        for (size_t i = 0; i + 1 < sink.pieces.size(); i++) EXPECT_EQ(sink.pieces[i].bytes.size(), space) << i;
        const std::string got = sink.all();
        EXPECT_EQ(got, expected.substr(0, got.size())) << space;
        EXPECT_EQ(sink.pieces.back().more, 1);
        const ZUSIZE_T group = type == ZU_BINARY_HEX ? 2 : 4;
        // Smaller spaces cannot promise whole groups: with hex and a space of 1, five digits are
        // out and the sixth space has room for the terminator alone, so the total stays odd.
        if (space > group) {
          EXPECT_EQ(got.size() % group, 0u) << space;
        }
        // Then a last space large enough for the rest.
        RecordingSink rest(1, static_cast<ZUSIZE_T>(expected.size()), 1);
        bc.sink = &rest;
        ASSERT_EQ(bc.resetSink(), 0);
        ASSERT_EQ(bc.convert(), 0) << errorNumbers();
        // rest is declared after bc and so destroyed before it; clearing the pointer keeps the
        // converter from holding a dead sink.
        bc.sink = nullptr;
        EXPECT_EQ(got + rest.all(), expected) << space;
        EXPECT_EQ(rest.pieces.back().more, 0);
      }
    }
  }
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(BinConvTest, SpillLearnsTheSizeAndDeliversFromIt) {
  std::string data;
  // The pattern repeats after 256 bytes, as 7 is odd, and 700 bytes exceed the 256-byte buffer
  // more than twice.
  for (int i = 0; i < 700; i++) data += static_cast<char>(i * 7);
  ZuTmpFileSink spill(256);  // small buffer: the spill file is used
  spill.external = 1;
  ASSERT_EQ(spill.init(), 0);
  auto* spillSource = new ZuTmpFileSource(256);
  // Two digits for each byte and one place for the terminator, so the 1400 digits fit without a
  // cut.
  std::vector<unsigned char> out(2 * data.size() + 1);
  ZuMemorySink sink(out.data(), static_cast<ZUSIZE_T>(out.size()), 0);
  sink.external = 1;
  ZuBinaryConverter bc;
  ZuDataSource* original = memorySource(data);
  ASSERT_EQ(bc.reset(original, &sink, ZU_BINARY_HEX, 1), 0);
  ZuDataSource* old = nullptr;
  // The call reads the original source to learn the size, puts spillSource in its place and hands
  // the original back through old, which the test then deletes. The sink is unchanged and convert
  // delivers the digits from the spill.
  ASSERT_EQ(bc.calculateSinkBytes(&spill, spillSource, &old), 0) << errorNumbers();
  EXPECT_EQ(old, original);
  delete old;
  EXPECT_EQ(bc.remainingBytes, 1400u);
  EXPECT_EQ(bc.source, spillSource);
  EXPECT_EQ(bc.sink, &sink);
  ASSERT_EQ(bc.convert(), 0);
  std::string expected(2 * data.size(), ' ');
  hexify(reinterpret_cast<unsigned char*>(&expected[0]), reinterpret_cast<const unsigned char*>(data.data()),
         static_cast<ZUSIZE_T>(data.size()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), sink.used), expected);
  EXPECT_EQ(out[sink.used], 0);
  EXPECT_EQ(sink.truncated, 0);
  EXPECT_EQ(bc.remainingBytes, 0u);
  bc.dropSource();  // the spill source borrows the spill's file
}

TEST_F(BinConvTest, FailingSinkFailsConvert) {
  RecordingSink sink(0, 16);
  ZuBinaryConverter bc;
  ASSERT_EQ(bc.reset(memorySource("abc"), &sink, ZU_BINARY_HEX, 0), 0);
  sink.failNext = true;
  EXPECT_EQ(bc.convert(), 1);
}

TEST_F(BinConvTest, OwnBufferAllocationFailureIsReported) {
  RecordingSink sink(0, 16);
  ZuBinaryConverter bc;
  ZuDataSource* source = memorySource("abc");
  // The source is created before the failure is armed, so the failing allocation is one made
  // inside reset. The seam is cleared again before the expectations, and the result is kept in r
  // until then.
  zuAllocSeam::failAfter(0);
  int r = bc.reset(source, &sink, ZU_BINARY_HEX, 0);
  zuAllocSeam::reset();
  EXPECT_EQ(r, 1);
  // Running out of memory shows as a pending flag on the list, which errorNumbers() would print as
  // "30190*".
  EXPECT_TRUE(errors().isMemoryPending());
}

// ---------------------------------------------------------------- input

TEST_F(BinConvTest, HexPiecesCarrySplitDigitGroups) {
  // A digit without its partner is held for the next piece: "0A1" yields 0A and keeps the 1, which
  // "B" completes to 1B. Wide text can also be cut inside a unit, as after 3 bytes, where the low
  // byte of "A" has arrived and its zero byte has not. Upper and lower case digits may be mixed,
  // and an empty raw piece changes nothing.
  struct Case {
    BinaryType type;
    std::vector<std::string> pieces;
    std::string expected;
  } cases[] = {
      {ZU_BINARY_HEX, {"0A1", "B"}, bytes({0x0A, 0x1B})},
      {ZU_BINARY_HEX, {"0", "a", "1b", "Ff"}, bytes({0x0A, 0x1B, 0xFF})},
      {ZU_BINARY_WIDE_HEX, {wide("0A1B").substr(0, 3), wide("0A1B").substr(3)}, bytes({0x0A, 0x1B})},
      {ZU_BINARY_WIDE_HEX, {wide("0"), wide("a1"), wide("b").substr(0, 1), wide("b").substr(1)}, bytes({0x0A, 0x1B})},
      {ZU_BINARY_RAW, {"ab", "", "c"}, "abc"},
  };
  for (const Case& c : cases)
    for (int direct : {0, 1}) {
      ZuMemorySource* source = new ZuMemorySource();
      RecordingSink sink(direct, 64);
      ZuBinaryConverterInput in;
      ASSERT_EQ(in.init(), 0);
      ASSERT_EQ(in.reset(source, &sink, c.type), 0);
      ASSERT_EQ(feed(in, *source, c.pieces), 0) << errorNumbers();
      EXPECT_EQ(sink.all(), c.expected) << c.type << " direct " << direct;
      ASSERT_FALSE(sink.pieces.empty());
      EXPECT_EQ(sink.pieces.back().more, 0);
      // The value already ended: flushSink adds nothing.
      size_t n = sink.pieces.size();
      EXPECT_EQ(in.flushSink(), 0);
      EXPECT_EQ(sink.pieces.size(), n);
    }
}

TEST_F(BinConvTest, BadDigitsFailWith22018) {
  struct Case {
    BinaryType type;
    std::vector<std::string> pieces;
  } cases[] = {
      {ZU_BINARY_HEX, {"0G"}},
      {ZU_BINARY_HEX, {"0", "G"}},
      {ZU_BINARY_HEX, {"0A1"}},  // an odd digit count at the end of the value
      {ZU_BINARY_HEX, {"0A", "1"}},
      {ZU_BINARY_WIDE_HEX, {wide("0A1")}},
      {ZU_BINARY_WIDE_HEX, {wide("0A").substr(0, 3)}},
      {ZU_BINARY_WIDE_HEX, {std::string("0\0\0\0", 4)}},  // a zero unit is no digit
  };
  for (const Case& c : cases) {
    // Without this the numbers of earlier cases would add up, giving "2708,2708" in the second
    // one.
    errors().clear();
    ZuMemorySource* source = new ZuMemorySource();
    RecordingSink sink(1, 64);
    ZuBinaryConverterInput in;
    ASSERT_EQ(in.reset(source, &sink, c.type), 0);
    EXPECT_EQ(feed(in, *source, c.pieces), 1) << c.pieces[0];
    EXPECT_EQ(errorNumbers(), "2708") << c.pieces[0];
    EXPECT_EQ(lastState(), "22018");
    EXPECT_EQ(errors().getLastError()->stateId, 41);
  }
}

TEST_F(BinConvTest, FlushSinkEndsTheValueAndRejectsAHeldDigit) {
  for (int direct : {0, 1}) {
    ZuMemorySource* source = new ZuMemorySource();
    RecordingSink sink(direct, 64);
    RecordingSink sink2(direct, 64);  // outlives the converter
    ZuBinaryConverterInput in;
    ASSERT_EQ(in.reset(source, &sink, ZU_BINARY_HEX), 0);
    // The last argument leaves the value open, so the converter cannot know that "1B" was its end
    // until flushSink says so.
    ASSERT_EQ(feed(in, *source, {"0A", "1B"}, false), 0);
    EXPECT_EQ(sink.pieces.size(), 0u);  // output waits for the end
    ASSERT_EQ(in.flushSink(), 0);
    ASSERT_EQ(sink.pieces.size(), 1u);
    EXPECT_EQ(sink.pieces[0].bytes, bytes({0x0A, 0x1B}));
    EXPECT_EQ(sink.pieces[0].more, 0);

    errors().clear();
    ZuMemorySource* odd = new ZuMemorySource();
    ASSERT_EQ(in.reset(odd, &sink2, ZU_BINARY_HEX), 0);
    // 0A is complete, but the 1 is still waiting for a partner; ending the value here gives the
    // same error as an odd digit count in the final piece.
    ASSERT_EQ(feed(in, *odd, {"0A", "1"}, false), 0);
    EXPECT_EQ(in.flushSink(), 1);
    EXPECT_EQ(errorNumbers(), "2708");
    EXPECT_EQ(lastState(), "22018");
  }
}

// Raw bytes need no conversion, so the pieces keep their boundaries: three go in and three come
// out, with the more flag at 1, 1 and 0.
TEST_F(BinConvTest, RawInputPassesPiecesThroughUnchanged) {
  ZuMemorySource* source = new ZuMemorySource();
  RecordingSink sink(0, 0);
  ZuBinaryConverterInput in;
  ASSERT_EQ(in.reset(source, &sink, ZU_BINARY_RAW), 0);
  EXPECT_EQ(in.ownBuffer, nullptr);  // pieces go straight through
  ASSERT_EQ(feed(in, *source, {"one", "two", "three"}), 0);
  ASSERT_EQ(sink.pieces.size(), 3u);
  EXPECT_EQ(sink.pieces[0].bytes, "one");
  EXPECT_EQ(sink.pieces[0].more, 1);
  EXPECT_EQ(sink.pieces[1].more, 1);
  EXPECT_EQ(sink.pieces[2].bytes, "three");
  EXPECT_EQ(sink.pieces[2].more, 0);
}

TEST_F(BinConvTest, HexInputFillsSpacesAndRecordsACut) {
  // Into spaces of 3 bytes: 8 bytes of output arrive as 3, 3, 2.
  unsigned char buffer[2];
  // Declared ahead of the converter, which uses it in the second half, so that it is destroyed
  // after the converter.
  ZuMemorySink small(buffer, sizeof buffer, 0);
  small.external = 1;
  ZuMemorySource* source = new ZuMemorySource();
  RecordingSink sink(1, 3);
  ZuBinaryConverterInput in;
  ASSERT_EQ(in.reset(source, &sink, ZU_BINARY_HEX), 0);
  // The sixteen digits come as 7, 7 and 2. The first piece gives 00 11 22 and holds a 3, which the
  // next piece completes to 33, so neither digit pairs nor output spaces line up with the input.
  ASSERT_EQ(feed(in, *source, {"0011223", "3445566", "77"}), 0);
  ASSERT_EQ(sink.pieces.size(), 3u);
  EXPECT_EQ(sink.all(), bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));
  EXPECT_EQ(sink.pieces[0].more, 1);
  EXPECT_EQ(sink.pieces[2].more, 0);

  // A memory sink too small for the value is marked truncated.
  ZuMemorySource* s2 = new ZuMemorySource();
  // The converter is reused with a new source and sink. Three bytes meet two bytes of space: two
  // are stored, the sink is marked truncated and feeding still succeeds.
  ASSERT_EQ(in.reset(s2, &small, ZU_BINARY_HEX), 0);
  ASSERT_EQ(feed(in, *s2, {"AABBCC"}), 0);
  EXPECT_EQ(small.used, 2u);
  EXPECT_EQ(small.truncated, 1);
}

}  // namespace
