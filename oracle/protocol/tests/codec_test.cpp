// Bind and define items and the value codecs: the type table, binding and
// defining by position, the bytes one bind value becomes in a request, and
// one value of a reply decoded into a row slot under the trailers of each
// call family.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "peernumber.h"
#include "ttcstmtfixture.h"
#include "zudatastream.h"
#include "zuerror.h"

using tnspeer::Bytes;
using tnspeer::dataPacket;
using tnspeer::hex;
using tnspeer::toHex;

namespace {

// The letters depend on the position, so a lost, doubled or swapped piece of a long value changes
// the result, which a run of one letter would hide.
Bytes letters(size_t n) {
  Bytes b;
  for (size_t i = 0; i < n; i++) b += static_cast<char>('a' + i % 26);
  return b;
}

// A timestamp's bytes: UTC time, nanoseconds, and the offset bytes.
Bytes stamp(int year, int month, int day, int hour, int minute, int second, uint32_t ns = 0, int tzh = -100,
            int tzm = 0) {
  int c = (year + 10100) / 100, y = (year + 10100) % 100;
  Bytes b;
  // Hour, minute and second are stored one higher: 13:05:07 becomes 14, 6, 8.
  for (int v : {c, y, month, day, hour + 1, minute + 1, second + 1}) b += static_cast<char>(v);
  b += tnspeer::u32(ns);
  // -100 is no possible offset and means "no zone": the result then has 11 bytes, 7 for date and
  // time and 4 for the nanoseconds, instead of 13.
  if (tzh != -100) {
    // The offset bytes are shifted so that negative ones fit: -00:30 becomes 20 and 30.
    b += static_cast<char>(tzh + 20);
    b += static_cast<char>(tzm + 60);
  }
  return b;
}

// ---------------------------------------------------------------- type table

struct TypeCase {
  int type;
  // The length the application asks for. Types of a fixed size ignore it: type 101 asked for with
  // 1 gets 8.
  uint32_t length;
  int bindMax;  // -1: refused
  int defineMax;
  // The type the item keeps, which differs from the one asked for in a single case: 104 is kept as
  // 11.
  int storedAs;
};

class TypeTable : public CodecTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(TypeTable, MaximumLengthsAndStoredType) {
  const TypeCase& c = GetParam();
  TTCBind b(&stmt);
  TTCDefine d(&stmt);
  // Values other than 0, so that the checks below can see the bind being reset by
  // validateAndSetType.
  b.precision = d.precision = 5;
  b.scale = d.scale = 3;
  int16_t rb = b.validateAndSetType(static_cast<unsigned char>(c.type), c.length);
  int16_t rd = d.validateAndSetType(static_cast<unsigned char>(c.type), c.length);
  if (c.bindMax < 0) {
    EXPECT_EQ(rb, -1);
    // Both items were validated before this check, so for a type that both refuse the message seen
    // is the define's. For type 109 the define succeeds and the message is the bind's.
    EXPECT_EQ(lastMessage(), TTC_MSG_BAD_TYPE);
  } else {
    EXPECT_EQ(rb, 0);
    EXPECT_EQ(b.maxLength, static_cast<uint32_t>(c.bindMax));
    EXPECT_EQ(b.dataType, c.storedAs);
    EXPECT_EQ(b.precision, 0);
    EXPECT_EQ(b.scale, 0);
  }
  if (c.defineMax < 0) {
    EXPECT_EQ(rd, -1);
  } else {
    EXPECT_EQ(rd, 0);
    EXPECT_EQ(d.maxLength, static_cast<uint32_t>(c.defineMax));
    EXPECT_EQ(d.dataType, c.storedAs);
  }
}

// For type 9 a bind takes the two length bytes off, 12 giving 10, stops at 0 for a length of 1,
// and is capped at 4000; the define keeps the length as asked. Type 109 can be defined but not
// bound, and 7 and 232 are refused both ways.
INSTANTIATE_TEST_SUITE_P(Types, TypeTable,
                         ::testing::Values(TypeCase{1, 77, 77, 77, 1}, TypeCase{6, 30, 22, 30, 6},
                                           TypeCase{2, 9, 22, 22, 2}, TypeCase{3, 9, 4, 4, 3},
                                           TypeCase{101, 1, 8, 8, 101}, TypeCase{9, 1, 0, 1, 9},
                                           TypeCase{9, 5000, 4000, 5000, 9}, TypeCase{9, 12, 10, 12, 9},
                                           TypeCase{96, 5000, 4000, 5000, 96}, TypeCase{102, 9, 1, 0, 102},
                                           TypeCase{104, 3, 20, 20, 11}, TypeCase{109, 3, -1, 2000, 109},
                                           TypeCase{113, 3, 160, 160, 113}, TypeCase{231, 3, 11, 11, 231},
                                           TypeCase{181, 34, 13, 34, 181}, TypeCase{7, 5, -1, -1, 7},
                                           TypeCase{232, 5, -1, -1, 232}));

TEST_F(CodecTest, StridesOfBindsAndDefinesDiffer) {
  TTCBind b(&stmt);
  TTCDefine d(&stmt);
  // The stride is the distance from one row's slot to the next. For type 8 with length 10 a bind
  // adds its 4-byte length in front, giving 14, while a define counts the prefix within the 10.
  // For type 1 it is the define that is larger, 12 against 10.
  struct {
    int type;
    uint32_t length, bind, define;
  } cases[] = {{9, 12, 12, 12}, {8, 10, 14, 10}, {94, 10, 14, 10}, {1, 10, 10, 12}, {181, 30, 13, 32}, {2, 0, 22, 22}};
  for (auto& c : cases) {
    ASSERT_EQ(b.validateAndSetType(static_cast<unsigned char>(c.type), c.length), 0);
    ASSERT_EQ(d.validateAndSetType(static_cast<unsigned char>(c.type), c.length), 0);
    EXPECT_EQ(b.stride(), c.bind) << c.type;
    EXPECT_EQ(d.stride(), c.define) << c.type;
  }
}

// ---------------------------------------------------------------- binding

TEST_F(CodecTest, BindPositionsAndMissingItems) {
  TTCBind* b = nullptr;
  char value[8] = {};
  // Positions count from 1. Bad arguments give -10 and a type that is not supported gives -1.
  EXPECT_EQ(stmt.bindByPos(&b, 0, value, 8, 1, nullptr, nullptr, nullptr), -10);
  EXPECT_EQ(lastMessage(), TTC_MSG_BAD_POSITION);
  EXPECT_EQ(stmt.bindByPos(nullptr, 1, value, 8, 1, nullptr, nullptr, nullptr), -10);
  EXPECT_EQ(lastMessage(), TTC_MSG_NO_BIND_ITEM);
  TTCDefine* d = nullptr;
  EXPECT_EQ(stmt.defineByPos(nullptr, 1, value, 8, 1, 31, 1, nullptr, nullptr, nullptr), -10);
  EXPECT_EQ(lastMessage(), TTC_MSG_NO_DEFINE_ITEM);
  // A first define at position 2 is refused, where a first bind at position 2 is accepted, as the
  // test after this one shows.
  EXPECT_EQ(stmt.defineByPos(&d, 2, value, 8, 1, 31, 1, nullptr, nullptr, nullptr), -10);
  EXPECT_EQ(lastMessage(), TTC_MSG_BAD_POSITION);
  EXPECT_EQ(stmt.defineByPos(&d, 1, value, 8, 7, 31, 1, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(lastMessage(), TTC_MSG_BAD_TYPE);
  // A refused call leaves the caller's pointer and the count alone, so no half-made item stays in
  // the statement.
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(stmt.defineCount, 0u);
  EXPECT_EQ(stmt.bindByPos(&b, 1, value, 8, 7, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(stmt.bindCount, 0u);
}

// Binds made out of position order (a named call binds its return value
// last at position 1) keep their positions; a gap stays empty until bound.
TEST_F(CodecTest, BindsOutOfOrderKeepTheirPositions) {
  char value[8] = {};
  TTCBind* second = nullptr;
  TTCBind* third = nullptr;
  TTCBind* first = nullptr;
  // This setting makes the position count. Without it a bind at position 5 simply becomes the next
  // item, as RebindingDecidesWhatIsSentAgain shows.
  stmt.keepBindPositions = 1;
  ASSERT_EQ(stmt.bindByPos(&second, 2, value, 8, 1, nullptr, nullptr, nullptr), 0);
  // The count includes the gap. bindAt() counts from 0, so position 1 is index 0 and is null until
  // it is bound.
  EXPECT_EQ(stmt.bindCount, 2u);
  EXPECT_EQ(stmt.bindAt(0), nullptr);
  ASSERT_EQ(stmt.bindByPos(&third, 3, value, 8, 1, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(stmt.bindByPos(&first, 1, value, 8, 1, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(stmt.bindCount, 3u);
  EXPECT_EQ(stmt.bindAt(0), first);
  EXPECT_EQ(stmt.bindAt(1), second);
  EXPECT_EQ(stmt.bindAt(2), third);
}

TEST_F(CodecTest, RebindingDecidesWhatIsSentAgain) {
  char value[64] = {};
  int16_t ind[3] = {};
  uint16_t len[3] = {};
  // Set before the bind, because the row lengths are laid out for this many rows, each starting
  // with the buffer length of 20.
  stmt.arraySize = 3;
  data.dbCharSetId = 873;
  TTCBind* b = nullptr;
  ASSERT_EQ(stmt.bindByPos(&b, 1, value, 20, 1, ind, len, nullptr), 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(stmt.bindCount, 1u);
  EXPECT_EQ(b->charSetId, 873);
  EXPECT_EQ(b->direction, 32);
  ASSERT_NE(b->rowLengths, nullptr);
  for (int i = 0; i < 3; i++) EXPECT_EQ(b->rowLengths[i], 20u);
  EXPECT_EQ(stmt.bindAt(0), b);

  // The statement is made to look parsed and its binds sent, so that the calls below show which of
  // the two marks a rebind takes away.
  stmt.state = 32;
  stmt.flags |= TTCStmt::bindsSent;
  // Same type, shorter: nothing to send again.
  ASSERT_EQ(stmt.bindByPos(&b, 1, value, 10, 1, ind, len, nullptr), 0);
  EXPECT_EQ(stmt.state, 32u);
  EXPECT_TRUE(stmt.flags & TTCStmt::bindsSent);
  EXPECT_EQ(stmt.bindCount, 1u);
  // Longer: new metadata, the parse kept.
  ASSERT_EQ(stmt.bindByPos(&b, 1, value, 40, 1, ind, len, nullptr), 0);
  EXPECT_EQ(stmt.state, 32u);
  EXPECT_FALSE(stmt.flags & TTCStmt::bindsSent);
  // Another type: parsed again.
  stmt.flags |= TTCStmt::bindsSent;
  ASSERT_EQ(stmt.bindByPos(&b, 1, value, 8, 3, ind, len, nullptr), 0);
  EXPECT_EQ(stmt.state, 0u);
  EXPECT_FALSE(stmt.flags & TTCStmt::bindsSent);
  // Type 3 has a fixed size of 4, so the 8 asked for is not used. The item itself is reused and
  // the count stays 1.
  EXPECT_EQ(b->maxLength, 4u);
  EXPECT_EQ(stmt.bindCount, 1u);

  TTCBind* second = nullptr;
  // keepBindPositions is not set here, so position 5 becomes the second item. Without a value
  // buffer the stored buffer length is 0, although 8 was passed.
  ASSERT_EQ(stmt.bindByPos(&second, 5, nullptr, 8, 1, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(stmt.bindCount, 2u);
  EXPECT_EQ(stmt.bindAt(1), second);
  EXPECT_EQ(second->bufferLength, 0);
}

TEST_F(CodecTest, LobItemsTakeTheirLobAsItsOwnArgument) {
  unsigned char locator[160] = {};
  uint16_t codes[1] = {};
  data.dbCharSetId = 871;
  TTCLob clob(&stmt), blob(&stmt);
  // A wrong value on purpose: binding has to reset it to 0, since binary data has no character
  // set. The character LOB takes the database's 871 instead.
  blob.charSetId = 9;
  TTCBind* b = nullptr;
  ASSERT_EQ(stmt.bindByPos(&b, 1, locator, 160, 112, nullptr, nullptr, codes, &clob), 0);
  EXPECT_EQ(clob.lobType, 112);
  EXPECT_EQ(clob.charSetId, 871);
  // The array of return codes is not kept for a LOB item, while the ordinary define at the end of
  // this test keeps it.
  EXPECT_EQ(b->returnCodes, nullptr);
  TTCBind* b2 = nullptr;
  ASSERT_EQ(stmt.bindByPos(&b2, 2, locator, 160, 113, nullptr, nullptr, codes, &blob), 0);
  EXPECT_EQ(blob.lobType, 113);
  EXPECT_EQ(blob.charSetId, 0);
  TTCDefine* d = nullptr;
  TTCLob file(&stmt);
  ASSERT_EQ(stmt.defineByPos(&d, 1, locator, 160, 114, 0, 0, nullptr, nullptr, codes, &file), 0);
  EXPECT_EQ(file.lobType, 114);
  EXPECT_EQ(d->returnCodes, nullptr);
  TTCDefine* d2 = nullptr;
  ASSERT_EQ(stmt.defineByPos(&d2, 2, locator, 20, 1, 31, 1, nullptr, nullptr, codes), 0);
  EXPECT_EQ(d2->returnCodes, codes);
  EXPECT_EQ(stmt.defineCount, 2u);
}

// ---------------------------------------------------------------- encoding

Bytes native32(uint32_t v) { return Bytes(reinterpret_cast<const char*>(&v), 4); }
// These slots hold a value as the application has it in memory, in the byte order of the machine
// running the test. The wire forms they are compared with have a fixed order.
Bytes native16(uint16_t v) { return Bytes(reinterpret_cast<const char*>(&v), 2); }
Bytes doubleSlot(double v) { return Bytes(reinterpret_cast<const char*>(&v), 8); }
Bytes floatSlot(float v) { return Bytes(reinterpret_cast<const char*>(&v), 4); }
Bytes intSlot(int32_t v) { return Bytes(reinterpret_cast<const char*>(&v), 4); }

struct EncodeCase {
  const char* name;
  int type;
  Bytes slot;
  // The length the caller passes. It is 0 for types whose slot tells its own length in front, such
  // as 8, 9 and 6.
  int32_t length;
  Bytes wire;
};

class Encoding : public CodecTest, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(Encoding, BytesOfOneValue) {
  const EncodeCase& c = GetParam();
  // Compared as hex text, so a failure prints readable bytes.
  EXPECT_EQ(toHex(encode(static_cast<unsigned char>(c.type), c.slot, c.length)), toHex(c.wire));
  EXPECT_EQ(rc, 0);
}

std::vector<EncodeCase> encodeCases() {
  // Up to 252 bytes a value has one length byte. From 253 on it is sent in pieces: FE, then a
  // length and its bytes for each piece, then 00. The 300 letters go as FF (255) and 2D (45).
  Bytes l300 = letters(300), l10 = letters(10);
  // With zero nanoseconds the last four bytes are dropped: the slot has 11 bytes and the wire 07
  // and seven of them. With 500 nanoseconds all 11 are sent.
  Bytes nanos = stamp(2024, 2, 29, 13, 5, 7, 0);
  Bytes withNanos = stamp(2024, 2, 29, 13, 5, 7, 500);
  // The first two bytes say 0x54, that is 84 bytes follow. With the 74 zeros the buffer has 160
  // bytes, but 2 + 84 = 86 (0x56) are sent, and the rest of the buffer is left out.
  Bytes locator = hex("00 54") + letters(84) + Bytes(74, '\0');
  // Binary floats are sent with the high byte first and the sign bit flipped, and negative ones
  // with every bit inverted: 1.0 is 3F F0 and becomes BF F0, -1.0 is BF F0 and becomes 40 0F FF
  // and so on. Compared as bytes, the values then sort in numeric order. A negative length prefix
  // is sent as an empty value, and fixed text ends at its first NUL.
  return {
      {"EmptyText", 1, "", 0, hex("00")},
      {"ShortText", 1, "abc", 3, hex("03") + "abc"},
      {"Text252", 1, letters(252), 252, hex("FC") + letters(252)},
      {"Text253IsChunked", 1, letters(253), 253, hex("FE FD") + letters(253) + hex("00")},
      {"Text300", 1, l300, 300, hex("FE FF") + l300.substr(0, 255) + hex("2D") + l300.substr(255) + hex("00")},
      {"Long10", 8, native32(10) + l10, 0, hex("FE 0A") + l10 + hex("00")},
      {"LongEmpty", 24, native32(0), 0, hex("00")},
      {"Prefixed9", 9, native16(3) + "xyz", 0, hex("03") + "xyz"},
      {"Prefixed15Negative", 15, native16(0xFFFF) + "xyz", 0, hex("00")},
      {"NumberWithLengthByte", 6, hex("02 C1 02"), 0, hex("02 C1 02")},
      {"RowidRaw", 11, hex("03 01 02 03"), 0, hex("01 02 03")},
      {"RowidEmpty", 11, hex("00"), 0, hex("00")},
      {"FixedCharStopsAtNul", 96, Bytes("ab\0cd", 5), 5, hex("02") + "ab"},
      {"TimestampWithoutNanos", 180, nanos, 11, hex("07") + nanos.substr(0, 7)},
      {"TimestampWithNanos", 231, withNanos, 11, hex("0B") + withNanos},
      {"Integer", 3, intSlot(1234), 4, hex("03") + tnspeer::numberBytes("1234")},
      {"NegativeInteger", 3, intSlot(-7), 4, hex("03") + tnspeer::numberBytes("-7")},
      {"Double", 4, doubleSlot(2.5), 8, hex("03") + tnspeer::numberBytes("2.5")},
      {"BinaryDoubleOne", 101, doubleSlot(1.0), 8, hex("08 BF F0 00 00 00 00 00 00")},
      {"BinaryDoubleMinusOne", 101, doubleSlot(-1.0), 8, hex("08 40 0F FF FF FF FF FF FF")},
      {"BinaryDoubleMinusZero", 101, doubleSlot(-0.0), 8, hex("08 7F FF FF FF FF FF FF FF")},
      {"BinaryFloatOne", 100, floatSlot(1.0f), 4, hex("04 BF 80 00 00")},
      {"BinaryFloatMinusTwo", 100, floatSlot(-2.0f), 4, hex("04 3F FF FF FF")},
      {"RefCursor", 102, hex("00"), 1, hex("01 00")},
      {"Locator", 113, locator, 160, hex("01 56 56") + locator.substr(0, 86)},
  };
}

INSTANTIATE_TEST_SUITE_P(Values, Encoding, ::testing::ValuesIn(encodeCases()),
                         [](const ::testing::TestParamInfo<EncodeCase>& i) { return i.param.name; });

TEST_F(CodecTest, ValuesThatCannotBeEncodedAreRefused) {
  // Infinity has no form as a decimal number, so the conversion reports an overflow and not some
  // large value.
  encode(4, doubleSlot(std::numeric_limits<double>::infinity()), 8);
  EXPECT_EQ(rc, -1426);
  EXPECT_EQ(last()->getCode(), -1426);
  // A locator that says it is longer than its buffer is not read past it.
  encode(112, hex("00 A0") + Bytes(158, 'x'), 160);
  // The prefix 00 A0 claims 160 bytes, which with the prefix itself makes 162 in a buffer of 160.
  // Nothing of it gets into the request.
  EXPECT_EQ(rc, -5);
  EXPECT_EQ(built(), "");
}

// ---------------------------------------------------------------- decoding

TEST_F(CodecTest, NumberDefinedAsIntegerMustFitIn32Bits) {
  int32_t v = 0;
  uint16_t len = 0;
  // Not 0 to begin with, so that the indicator of a value that is present is seen to be written.
  int16_t ind = 5;
  // The largest 32-bit integer and the number after it, on either side of the limit.
  Bytes n1 = tnspeer::numberBytes("2147483647"), n2 = tnspeer::numberBytes("2147483648");
  feed(tnspeer::u8(n1.size()) + n1 + tnspeer::u8(n2.size()) + n2);
  ASSERT_EQ(stmt.processFetch(3, reinterpret_cast<unsigned char*>(&v), 4, &len, &ind), 0);
  EXPECT_EQ(v, INT32_MAX);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(ind, 0);
  EXPECT_EQ(stmt.processFetch(3, reinterpret_cast<unsigned char*>(&v), 4, &len, &ind), -1426);
  EXPECT_EQ(last()->getCode(), -1426);
}

TEST_F(CodecTest, BinaryFloatsAndDoublesRoundTrip) {
  const double doubles[] = {0.0, -0.0, 1.5, -1.5, 1e300, -1e-300, std::numeric_limits<double>::denorm_min(),
                            -std::numeric_limits<double>::infinity()};
  const float floats[] = {0.0f, -0.0f, 3.25f, -3.25f, 1e38f, -1e-38f};
  Bytes wire;
  // The bytes the encoder produces are what the decoder is fed, so the values must be read below
  // in the same order.
  for (double d : doubles) wire += encode(101, doubleSlot(d), 8);
  for (float f : floats) wire += encode(100, floatSlot(f), 4);
  feed(wire);
  for (double d : doubles) {
    double out = 42;
    uint16_t len = 0;
    ASSERT_EQ(stmt.processFetch(101, reinterpret_cast<unsigned char*>(&out), 8, &len, nullptr), 0);
    // Compared by bytes, because -0.0 == 0.0 is true and a lost sign would go unnoticed.
    EXPECT_EQ(memcmp(&out, &d, 8), 0) << d;
    EXPECT_EQ(len, 8);
  }
  for (float f : floats) {
    float out = 42;
    ASSERT_EQ(stmt.processFetch(100, reinterpret_cast<unsigned char*>(&out), 4, nullptr, nullptr), 0);
    EXPECT_EQ(memcmp(&out, &f, 4), 0) << f;
  }
}

TEST_F(CodecTest, BinaryValuesOfTheWrongSizeAreProtocolErrors) {
  // A value of 5 bytes and one of 7, where a float needs 4 and a double 8.
  feed(hex("05 01 02 03 04 05 07 01 02 03 04 05 06 07"));
  float f;
  double d;
  EXPECT_EQ(stmt.processFetch(100, reinterpret_cast<unsigned char*>(&f), 4, nullptr, nullptr), -1);
  EXPECT_EQ(last()->getCode(), -5);
  // The failed fetch leaves the buffer in an error state with the five bytes of the value unread.
  // Clearing the status and skipping them puts the next fetch on the length byte 07.
  stmt.readBuffer.status = 0;
  stmt.readBuffer.skipBytes(5);
  EXPECT_EQ(stmt.processFetch(101, reinterpret_cast<unsigned char*>(&d), 8, nullptr, nullptr), -5);
}

// The trailers of each call family, with a value and a null after it.
struct TrailerCase {
  const char* name;
  StmtCursorType kind;
  // Decides, for OALL8, whether a value has a trailer at all.
  uint32_t version;
  Bytes afterValue;  // trailer of the value
  Bytes nullValue;   // a null and its trailer
  int nullIndicator;
};

class Trailers : public CodecTest, public ::testing::WithParamInterface<TrailerCase> {};

TEST_P(Trailers, ValueThenNullThenNextValue) {
  const TrailerCase& c = GetParam();
  stmt.cursorType = c.kind;
  server.serverVersion = c.version;
  // A value, a null and another value: if the trailer of one is read a byte too short or too long,
  // the next does not come out right.
  feed(hex("03") + "abc" + c.afterValue + c.nullValue + hex("02") + "de" + c.afterValue);
  char out[8] = {};
  // Length and indicator start at 9, a value the decoder gives neither of them here, so a missing
  // write is seen.
  uint16_t len = 9;
  int16_t ind = 9;
  ASSERT_EQ(stmt.processFetch(1, reinterpret_cast<unsigned char*>(out), 8, &len, &ind), 0);
  EXPECT_EQ(Bytes(out, len), "abc");
  EXPECT_EQ(ind, 0);
  ASSERT_EQ(stmt.processFetch(1, reinterpret_cast<unsigned char*>(out), 8, &len, &ind), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(ind, c.nullIndicator);
  // The indicator may be left out when the caller has no use for it.
  ASSERT_EQ(stmt.processFetch(1, reinterpret_cast<unsigned char*>(out), 8, &len, nullptr), 0);
  EXPECT_EQ(Bytes(out, len), "de");
  // The last trailer has been consumed too: nothing is left over and nothing was read beyond the
  // end.
  EXPECT_EQ(stmt.readBuffer.position, stmt.readBuffer.dataLength);
}

// The newer OALL8 sends nothing after a value, and a null is a bare 00. The other three send a
// trailer, and their null carries an SB2 of -1. The older calls do so even at version 102010, so
// the call family is looked at and not the version alone.
INSTANTIATE_TEST_SUITE_P(
    Calls, Trailers,
    ::testing::Values(TrailerCase{"Oall8Newer", kCursorOall8, 92040, "", hex("00"), -1},
                      TrailerCase{"Oall8Older", kCursorOall8, 81700, hex("00 00"), hex("00") + tnspeer::sb2(-1) + hex("00"), -1},
                      TrailerCase{"OlderCalls", kCursorOlder, 102010, hex("00"), hex("00") + tnspeer::sb2(-1), -1},
                      TrailerCase{"OutBinds", kCursorOutBinds, 92040, hex("00"), hex("00") + tnspeer::sb2(-1), -1}),
    [](const ::testing::TestParamInfo<TrailerCase>& i) { return i.param.name; });

TEST_F(CodecTest, LongerValueIsCutToTheRoomAndTellsItsWholeLength) {
  Bytes l300 = letters(300);
  // 300 bytes in pieces of 255 and 45, followed by a short value that shows whether the cut one
  // was read to its end.
  feed(tnspeer::chunked(l300, {255, 45}) + hex("04") + "next");
  unsigned char out[16];
  uint16_t len = 0;
  uint32_t whole = 0;
  // Room for 10 bytes is given out of 16: the first 10 letters are stored, the other 290 are read
  // and dropped, and `whole` tells the caller that something was cut.
  ASSERT_EQ(stmt.processFetch(1, out, 10, &len, nullptr, &whole), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), len), l300.substr(0, 10));
  EXPECT_EQ(whole, 300u);
  ASSERT_EQ(stmt.processFetch(1, out, 10, &len, nullptr, &whole), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), len), "next");
  EXPECT_EQ(whole, 4u);
  // A skipped value moves the stream all the same.
  feed(tnspeer::chunked(l300, {100, 200}) + hex("01") + "z");
  // No buffer and no room means the value is skipped. Its whole length is still counted.
  ASSERT_EQ(stmt.processFetch(1, nullptr, 0, &len, nullptr, &whole), 0);
  EXPECT_EQ(whole, 300u);
  ASSERT_EQ(stmt.processFetch(1, out, 10, &len, nullptr), 0);
  EXPECT_EQ(out[0], 'z');
}

TEST_F(CodecTest, PrefixedTypesKeepTheirLengthInFront) {
  // Three values in a row: "abc" for type 9, a number with its length byte for type 6, and a LONG
  // in pieces of 2 and 1. Of the three zeros at the end, the first closes the pieces and the other
  // two are the trailer, one byte for each zero number.
  feed(hex("03") + "abc" + hex("02 C1 0B") + hex("FE 02") + "hi" + hex("01") + "!" + hex("00 00 00"));
  unsigned char slot[16] = {};
  ASSERT_EQ(stmt.processFetch(9, slot, 12, nullptr, nullptr), 0);
  // The slot is a byte array, so the prefix is copied out and not read through a cast pointer,
  // which could be misaligned.
  uint16_t n;
  memcpy(&n, slot, 2);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(slot + 2), 3), "abc");
  ASSERT_EQ(stmt.processFetch(6, slot, 22, nullptr, nullptr), 0);
  EXPECT_EQ(toHex(Bytes(reinterpret_cast<char*>(slot), 3)), toHex(hex("02 C1 0B")));
  // A LONG in OALL8 from 9.2: an SB2 and an SB4 after it, the 4-byte length in front.
  uint32_t l;
  ASSERT_EQ(stmt.processFetch(8, slot, 16, nullptr, nullptr), 0);
  memcpy(&l, slot, 4);
  // The prefix counts both pieces together, 2 + 1.
  EXPECT_EQ(l, 3u);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(slot + 4), 3), "hi!");
  EXPECT_EQ(stmt.readBuffer.position, stmt.readBuffer.dataLength);
}

TEST_F(CodecTest, LongsInMemoryAreAppendedFromThePacketsWhole) {
  // With this flag the slot of a LONG holds a pointer to a source object that collects the value,
  // and not the bytes themselves.
  stmt.flags |= TTCStmt::longsInMemory;
  Bytes big = letters(5000);
  // Twenty pieces of 250 make the 5000 bytes. A piece and its length byte take 251, which does not
  // divide 600, so packet ends fall inside pieces.
  Bytes wire = tnspeer::chunked(big, std::vector<size_t>(20, 250)) + hex("00 00") + hex("03") + "xyz" + hex("00 00");
  // Across packets of 600 bytes, so that pieces straddle them.
  for (size_t at = 0; at < wire.size(); at += 600) sock.give(dataPacket(wire.substr(at, 600), at + 600 < wire.size() ? 0x20 : 0));
  ZuMultiMemorySource source(1024);
  ZuMultiMemorySource* slot[1] = {&source};
  uint32_t whole = 0;
  ASSERT_EQ(stmt.processFetch(8, reinterpret_cast<unsigned char*>(slot), 8, nullptr, nullptr, &whole), 0);
  EXPECT_EQ(whole, 5000u);
  EXPECT_EQ(source.total, 5000u);
  Bytes back(5000, '\0');
  ZUSIZE_T got = 0;
  int more = 0;
  // Goes back to the start before the collected bytes are read.
  source.reset();
  source.getData(&back[0], 5000, &got, &more);
  EXPECT_EQ(back, big);
  // The same source is used for the next row, and its total is then 3 and not 5003: a new value
  // replaces the old one.
  ASSERT_EQ(stmt.processFetch(8, reinterpret_cast<unsigned char*>(slot), 8, nullptr, nullptr, &whole), 0);
  EXPECT_EQ(source.total, 3u);
}

TEST_F(CodecTest, SpoolFailureNamesItsCause) {
  const unsigned short cause[] = {'d', 'i', 's', 'k', ' ', 'f', 'u', 'l', 'l', 0};
  ZuError e(1, cause, ZU_ERROR, 0, 0);
  // The helper returns -1 and posts an error that joins its own sentence with the text of the
  // cause, so the user learns why the write failed.
  EXPECT_EQ(blkFileError(&stmt, &e), -1);
  ASSERT_NE(last(), nullptr);
  EXPECT_EQ(last()->getCode(), -1);
  EXPECT_EQ(narrow(last()->getErrorMessage()), "The long column value could not be stored. disk full");
}

// Inside a chunked value 0xFE is a piece of 254 bytes, in every
// character-set mode; the value after it reads in step.
TEST_F(CodecTest, InnerFEIsAPieceLengthWhateverTheConversionFlags) {
  for (uint8_t flags : {0, 2, 3}) {
    server.conversionFlags = flags;
    // Two pieces, 255 + 254 = 509 bytes. The first FE announces pieces. The second stands where a
    // length is expected, and taking it for another announcement would lose the place in the
    // stream.
    feed(hex("FE FF") + letters(255) + hex("FE") + letters(254) + hex("00") + hex("02") + "ab");
    char wide[600];
    uint16_t len = 0;
    ASSERT_EQ(stmt.processFetch(1, reinterpret_cast<unsigned char*>(wide), 600, &len, nullptr), 0) << int(flags);
    EXPECT_EQ(len, 509) << int(flags);
    EXPECT_EQ(Bytes(wide, 255), letters(255)) << int(flags);
    ASSERT_EQ(stmt.processFetch(1, reinterpret_cast<unsigned char*>(wide), 600, &len, nullptr), 0) << int(flags);
    EXPECT_EQ(Bytes(wide, len), "ab") << int(flags);
  }
}

TEST_F(CodecTest, LocatorsFitTheirBufferOrAreRefused) {
  // The prefix counts what follows it: 0x56 is 86, so the locator has 88 bytes with its prefix and
  // fits in 160. The bad one has 2 + 168 = 170 and does not.
  Bytes good = hex("00 56") + letters(86);
  Bytes bad = hex("00 A8") + letters(168);
  // A locator comes as an SB2 that tells whether there is one, a length byte and the bytes. A 0 in
  // the first place is a null, and nothing follows it.
  feed(tnspeer::sb2(1) + tnspeer::u8(good.size()) + good + tnspeer::sb2(0));
  unsigned char loc[160] = {};
  uint16_t len = 0;
  int16_t ind = 0;
  ASSERT_EQ(stmt.processFetch(112, loc, 160, &len, &ind), 0);
  EXPECT_EQ(len, 88);
  EXPECT_EQ(ind, 0);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(loc), 88), good);
  // A null locator.
  ASSERT_EQ(stmt.processFetch(113, loc, 160, &len, &ind), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(ind, -1);
  feed(tnspeer::sb2(1) + tnspeer::u8(bad.size()) + bad);
  // The value is refused as a protocol error and not cut, since part of a locator is of no use.
  EXPECT_EQ(stmt.processFetch(113, loc, 160, &len, &ind), -5);
}

TEST_F(CodecTest, RowidsAndCursorIdsOfTheOlderCalls) {
  stmt.cursorType = kCursorOlder;
  // A rowid with the 00 trailer of the older calls, then a null rowid as 00 with an SB2 of -1,
  // then the cursor id 11 with its trailer.
  feed(hex("01 04 00 00 01 02 02 00 03 01 04 04 00 00 00 02 00 09") + hex("00") + hex("00") + tnspeer::sb2(-1) +
       tnspeer::sb2(11) + hex("00"));
  unsigned char rid[20] = {};
  uint16_t len = 0;
  int16_t ind = 7;
  ASSERT_EQ(stmt.processFetch(11, rid, 20, &len, &ind), 0);
  EXPECT_EQ(len, 20);
  EXPECT_EQ(ind, 0);
  ASSERT_EQ(stmt.processFetch(11, rid, 20, &len, &ind), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(ind, -1);
  // For type 102 the destination is a statement object and not a byte buffer, so the room passed
  // below is 0.
  TTCStmt target(&server);
  ASSERT_EQ(stmt.processFetch(102, reinterpret_cast<unsigned char*>(&target), 0, &len, &ind), 0);
  EXPECT_EQ(target.cursorId, 11);
  // The target is left as an already parsed statement, with the call family of the statement that
  // fetched it, so it can be fetched from without a parse.
  EXPECT_EQ(target.state, 32u);
  EXPECT_EQ(target.cursorType, kCursorOlder);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(stmt.readBuffer.position, stmt.readBuffer.dataLength);
}

TEST_F(CodecTest, TimestampsAreZeroFilledAndZonedOnesPrintedLocal) {
  Bytes date = stamp(2023, 12, 31, 23, 30, 0).substr(0, 7);
  Bytes tz = stamp(2023, 12, 31, 23, 30, 0, 123456789, 1, 0);
  feed(tnspeer::u8(7) + date + tnspeer::u8(13) + tz + tnspeer::u8(13) + tz + tnspeer::u8(13) +
       stamp(2024, 1, 1, 0, 10, 0, 0, 0, -30));
  // One byte more than the room of 11 given below, filled with AA: the last byte shows that the
  // zero fill stops at the room.
  unsigned char ts[12];
  memset(ts, 0xAA, sizeof ts);
  uint16_t len = 0;
  ASSERT_EQ(stmt.processFetch(180, ts, 11, &len, nullptr), 0);
  // The length is that of the bytes received, 7, although the slot is filled up to 11.
  EXPECT_EQ(len, 7);
  EXPECT_EQ(toHex(Bytes(reinterpret_cast<char*>(ts), 11)), toHex(date + Bytes(4, '\0')));
  EXPECT_EQ(ts[11], 0xAA);
  char text[40] = {};
  // 27 bytes hold the 26 characters without a fraction and the terminator. The stored time is UTC,
  // so 23:30 with an offset of +01:00 prints as 00:30 on the next day, which is also the next
  // year.
  ASSERT_EQ(stmt.processFetch(181, reinterpret_cast<unsigned char*>(text), 27, &len, nullptr), 0);
  EXPECT_EQ(Bytes(text, len), "2024-01-01 00:30:00 +01:00");
  // With room for 34 there is space for a point and six digits. The nanoseconds 123456789 are cut
  // to .123456.
  ASSERT_EQ(stmt.processFetch(181, reinterpret_cast<unsigned char*>(text), 34, &len, nullptr), 0);
  EXPECT_EQ(Bytes(text, len), "2024-01-01 00:30:00.123456 +01:00");
  ASSERT_EQ(stmt.processFetch(181, reinterpret_cast<unsigned char*>(text), 27, &len, nullptr), 0);
  // The offset is less than an hour, so the minus sign has to come from its minutes: 00:10 less 30
  // minutes is 23:40 of the day before.
  EXPECT_EQ(Bytes(text, len), "2023-12-31 23:40:00 -00:30");
}

// ---------------------------------------------------------------- dates

struct MoveCase {
  const char* name;
  int year, month, day, hour, minute;
  int tzh, tzm;
  int toYear, toMonth, toDay, toHour, toMinute;
};

class Moves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(Moves, AcrossDaysAndYears) {
  const MoveCase& c = GetParam();
  // The seconds and nanoseconds, 9 and 77, must come through a move unchanged, as offsets have
  // hours and minutes only.
  Bytes b = stamp(c.year, c.month, c.day, c.hour, c.minute, 9, 77);
  int16_t y;
  uint16_t mo, d, h, mi, s;
  uint32_t ns;
  processTimestamp(reinterpret_cast<const unsigned char*>(b.data()), 11, &y, &mo, &d, &h, &mi, &s, &ns,
                   static_cast<signed char>(c.tzh), static_cast<signed char>(c.tzm));
  EXPECT_EQ(y, c.toYear);
  EXPECT_EQ(mo, c.toMonth);
  EXPECT_EQ(d, c.toDay);
  EXPECT_EQ(h, c.toHour);
  EXPECT_EQ(mi, c.toMinute);
  EXPECT_EQ(s, 9);
  EXPECT_EQ(ns, 77u);
  // With 7 bytes there are no nanoseconds to read. The 77 from the first call is still in `ns`, so
  // the check shows that it is set to 0.
  processTimestamp(reinterpret_cast<const unsigned char*>(b.data()), 7, &y, &mo, &d, &h, &mi, &s, &ns, 0, 0);
  EXPECT_EQ(ns, 0u);
}

// There is no year 0: an hour before year 1 is 23:30 on 31 December of year -1. Leap years follow
// that gap, so -1 has a 29 February and -2 has not. NoLeapDay and LeapDay start from the same day
// of two different years.
INSTANTIATE_TEST_SUITE_P(
    Offsets, Moves,
    ::testing::Values(MoveCase{"SameDay", 2024, 5, 10, 10, 0, 2, 30, 2024, 5, 10, 12, 30},
                      MoveCase{"NewYear", 2023, 12, 31, 23, 30, 1, 0, 2024, 1, 1, 0, 30},
                      MoveCase{"LeapDay", 2024, 2, 28, 23, 0, 1, 0, 2024, 2, 29, 0, 0},
                      MoveCase{"NoLeapDay", 2023, 2, 28, 23, 0, 1, 0, 2023, 3, 1, 0, 0},
                      MoveCase{"BackIntoLeapDay", 2024, 3, 1, 0, 10, 0, -30, 2024, 2, 29, 23, 40},
                      MoveCase{"BeforeYearOne", 1, 1, 1, 0, 30, -1, 0, -1, 12, 31, 23, 30},
                      MoveCase{"AfterYearMinusOne", -1, 12, 31, 23, 30, 1, 0, 1, 1, 1, 0, 30},
                      MoveCase{"LeapYearMinusOne", -1, 2, 28, 23, 0, 1, 0, -1, 2, 29, 0, 0},
                      MoveCase{"NoLeapYearMinusTwo", -2, 2, 28, 23, 0, 1, 0, -2, 3, 1, 0, 0},
                      MoveCase{"BackAcrossNegativeYears", -5, 1, 1, 0, 0, 0, -1, -6, 12, 31, 23, 59}),
    [](const ::testing::TestParamInfo<MoveCase>& i) { return i.param.name; });

}  // namespace
