// Parameter data: the FD:OCA descriptor and data row sent for parameters,
// EXTDTA objects of LOB values, and what replies bring back (descriptor
// triplets, output values, EXTDTA into memory or a temporary file).
#include <cstring>
#include <string>
#include <vector>

#include "drdadescriptor.h"
#include "drdastatementrequest.h"
#include "requestenv.h"
#include "sqlstate.h"
#include "zutmpfile.h"

using drdapeer::Bytes;
using drdapeer::hex;
using drdapeer::object;

namespace {

// The request tests go add, setValue, sqldta, split and compare bytes; the reply tests go add,
// replyObjects and then the method under test, which starts right behind the header replyObjects
// has read.
class ParamDataTest : public RequestEnv {
 protected:
  // The base set-up runs first so that these CCSIDs are the ones in force. 1208 is UTF-8 and 1200
  // is UTF-16, so 1252 text has to be converted on its way out while 1208 text goes as it is.
  void SetUp() override {
    RequestEnv::SetUp();
    comm.serverSbcsCcsid = 1208;
    w.sbcsCcsid = 1208;
    w.mbcsCcsid = 1208;
    w.dbcsCcsid = 1200;
    r.sbcsCcsid = r.mbcsCcsid = 1208;
  }
  // The descriptor goes into the request's list, and the tests keep the returned pointer without
  // deleting it, so it is used only while req is in scope. The order of the calls is the order of
  // the entries in the descriptor and of the values in the row.
  DrdaDescriptor* add(DrdaStatementRequest& req, uint8_t type, uint16_t length, uint16_t mode = DRDA_MODE_INPUT) {
    DrdaDescriptor* d = new DrdaDescriptor(&req);
    d->drdaType = type;
    d->length = length;
    d->paramMode = mode;
    EXPECT_EQ(req.paramDescriptors.add(d), 0);
    return d;
  }
  // One byte more than the value is reserved, so an empty value still asks for space. dataLength
  // counts bytes, not characters. A failed ASSERT leaves only this helper; the calling test goes
  // on.
  static void setValue(DrdaDescriptor* d, const Bytes& v) {
    ASSERT_EQ(d->data.assureSpace(static_cast<uint32_t>(v.size() + 1)), 0);
    memcpy(d->data.data, v.data(), v.size());
    d->dataLength = static_cast<uint32_t>(v.size());
    d->isNull = 0;
  }
  // Takes the four bytes in the machine's own order; the rows compared below hold them big-endian.
  static void setInt(DrdaDescriptor* d, int32_t v) { setValue(d, Bytes(reinterpret_cast<char*>(&v), 4)); }
  // An exact decimal: digits with the point after `integer` of them.
  static void setDecimal(DrdaDescriptor* d, const char* digits, int integer, bool negative) {
    // "12345" with integer 3 stands for 123.45. The structure is zeroed first because all of it is
    // copied as the value, unused digits included. The digits stay characters, and the string must
    // fit into dec.digits, which is not checked here.
    InternalDecimal dec = {};
    dec.exponent = static_cast<int16_t>(integer);
    dec.digitCount = static_cast<uint16_t>(strlen(digits));
    dec.negative = negative ? 1 : 0;
    memcpy(dec.digits, digits, dec.digitCount);
    setValue(d, Bytes(reinterpret_cast<char*>(&dec), sizeof dec));
  }
  // One object DSS: SQLDTA with FDODSC and a row, as the execute request
  // writes it; the DSSs as sent.
  std::vector<drdapeer::ParsedDss> sqldta(DrdaStatementRequest& req, int multiRow, int* rc) {
    // Each length is filled in once its contents are written, from the inside out: FDODSC before
    // FDODTA starts, then FDODTA, SQLDTA and last the DSS header. If either step fails the
    // returned chain is empty, so callers look at rc before they touch chain[0].
    uint32_t header = w.writePacketHeader(drda::kTypeObject, 0);
    uint32_t sq = w.writeCodePoint(DRDA_CP_SQLDTA);
    uint32_t dsc = w.writeCodePoint(DRDA_CP_FDODSC);
    *rc = req.writeFDODSC(multiRow);
    w.writeCodePointLen(dsc, 0);
    uint32_t dta = w.writeCodePoint(DRDA_CP_FDODTA);
    // The row comes after the descriptor because writing the descriptor can change a parameter's
    // type, and writing the row can still rewrite a length in the descriptor. A failed descriptor
    // leaves the row out.
    if (!*rc) *rc = req.writeFDODTA();
    w.writeCodePointLen(dta, 0);
    w.writeCodePointLen(sq, 0);
    w.writeHeaderLen(header);
    return *rc ? std::vector<drdapeer::ParsedDss>() : sent();
  }
  // FDODSC and FDODTA data of an SQLDTA DSS.
  static void split(const drdapeer::ParsedDss& dss, Bytes* dsc, Bytes* dta) {
    // The two parts are told apart by position, descriptor first. A failed ASSERT returns with dsc
    // and dta as the caller passed them.
    std::vector<drdapeer::ParsedObject> outer, inner;
    std::string why;
    ASSERT_TRUE(drdapeer::parseObjects(dss.payload, &outer, &why)) << why;
    ASSERT_EQ(outer.size(), 1u);
    ASSERT_EQ(outer[0].codePoint, DRDA_CP_SQLDTA);
    ASSERT_TRUE(drdapeer::parseObjects(outer[0].data, &inner, &why)) << why;
    ASSERT_EQ(inner.size(), 2u);
    *dsc = inner[0].data;
    *dta = inner[1].data;
  }
  // Puts a reply and reads the header of its first object.
  void replyObjects(std::vector<Bytes> objects, CodePoint* first) {
    // Afterwards the reader stands on the first data byte of the first object, which is where
    // updateParameterData, processFDODSC and processEXTDTA are called.
    reply(chainOf(objects));
    ASSERT_EQ(r.readCodePoint(first), 0);
  }
};

// ---- sent ------------------------------------------------------------------------

struct TripletCase {
  uint32_t params;
  const char* afterFirst;  // the 3 bytes after 84 entries
};
class FdodscTriplets : public ParamDataTest, public testing::WithParamInterface<TripletCase> {};

// A triplet's length is one byte, so a group holds at most 84 entries: 3 + 84 * 3 = 255 = FF. What
// follows is either the row layout (06 71 E4) or a continuation group, whose header is 7F 00.
TEST_P(FdodscTriplets, HeaderAndContinuations) {
  const TripletCase& c = GetParam();
  DrdaStatementRequest req(&comm);
  for (uint32_t i = 0; i < c.params; i++) setInt(add(req, 0x02, 4), static_cast<int32_t>(i));
  int rc = 0;
  std::vector<drdapeer::ParsedDss> chain = sqldta(req, 0, &rc);
  ASSERT_EQ(rc, 0) << errorNumbers();
  ASSERT_EQ(chain.size(), 1u);
  Bytes dsc, dta;
  split(chain[0], &dsc, &dta);
  // Each case has at least 84 parameters, so the first group is full and its length is FF every
  // time.
  EXPECT_EQ(dsc.substr(0, 3), hex("FF 76 D0"));
  EXPECT_EQ(dsc.substr(3, 3), hex("02 00 04"));
  EXPECT_EQ(dsc.substr(3 + 84 * 3, 3), hex(c.afterFirst));
  // Subtracting 1 keeps a full group from counting as a continuation: 84 gives 0, 85 gives 1 and
  // 168 still gives 1. For 85 the size is 3 + 255 + 3 + 6 = 267.
  const uint32_t cpts = (c.params - 1) / 84;
  EXPECT_EQ(dsc.size(), 3 + 3 * c.params + 3 * cpts + 6);
  EXPECT_EQ(dsc.substr(dsc.size() - 6), hex("06 71 E4 D0 00 01"));
  // Type 0x02 is not nullable, so the row is one group byte and four bytes per integer, with no
  // null bytes between them.
  EXPECT_EQ(dta.size(), 1 + 4 * c.params);
}

// The counts sit on the edges: 84 just fills the first group, 85 puts one entry into a
// continuation (length 3 + 3 = 06), and 168 fills that one too (FF).
INSTANTIATE_TEST_SUITE_P(Counts, FdodscTriplets,
                         testing::Values(TripletCase{84, "06 71 E4"}, TripletCase{85, "06 7F 00"},
                                         TripletCase{168, "FF 7F 00"}));

TEST_F(ParamDataTest, MultiRowInputAddsTheArrayLayout) {
  DrdaStatementRequest req(&comm);
  setInt(add(req, 0x02, 4), 1);
  int rc = 0;
  std::vector<drdapeer::ParsedDss> chain = sqldta(req, 1, &rc);
  ASSERT_EQ(rc, 0);
  Bytes dsc, dta;
  split(chain[0], &dsc, &dta);
  // The last six bytes are the addition: a further 71 triplet that refers to E4, the id of the row
  // layout just before it.
  EXPECT_EQ(dsc, hex("06 76 D0 02 00 04 06 71 E4 D0 00 01 06 71 F4 E4 00 00"));
}

// Odd types are the nullable ones. An output parameter added as 0x02 is described as 0x03, and the
// descriptor object itself keeps the new type.
TEST_F(ParamDataTest, OutputIntegerIsNullableWithItsIndicator) {
  DrdaStatementRequest req(&comm);
  DrdaDescriptor* d = add(req, 0x02, 4, DRDA_MODE_OUTPUT);
  setInt(d, 7);
  DrdaDescriptor* n = add(req, 0x02, 4, DRDA_MODE_OUTPUT);
  int rc = 0;
  std::vector<drdapeer::ParsedDss> chain = sqldta(req, 0, &rc);
  ASSERT_EQ(rc, 0) << errorNumbers();
  Bytes dsc, dta;
  split(chain[0], &dsc, &dta);
  EXPECT_EQ(dsc.substr(0, 9), hex("09 76 D0 03 00 04 03 00 04"));
  // In order: the group byte, the null byte and value of the first parameter, then FF for the
  // second, which was given no value and so sends no data bytes.
  EXPECT_EQ(dta, hex("00 00 00000007 FF"));
  EXPECT_EQ(d->drdaType, 0x03);
  EXPECT_EQ(n->isNull, 1u);
}

TEST_F(ParamDataTest, ConvertedVarcharPatchesItsDeclaredLength) {
  DrdaStatementRequest req(&comm);
  // 10 characters of 1252 text, four of which take two UTF-8 bytes.
  DrdaDescriptor* g = add(req, 0x39, 2);
  // The graphic parameter comes first so that the rewritten length has to land in the second
  // entry; a rewrite at a fixed offset would damage this one.
  g->ccsid = 1200;
  setValue(g, Bytes("a\0b\0", 4));
  DrdaDescriptor* d = add(req, 0x33, 10);
  d->ccsid = 1252;
  // The literal is in two parts because a hex escape takes every hex digit after it, and "abcdef"
  // would be swallowed.
  setValue(d, "\xE4\xE4\xE4\xE4" "abcdef");
  int rc = 0;
  std::vector<drdapeer::ParsedDss> chain = sqldta(req, 0, &rc);
  ASSERT_EQ(rc, 0) << errorNumbers() << " " << (errors().getCount() ? text(errors().errorAt(0)) : "");
  Bytes dsc, dta;
  split(chain[0], &dsc, &dta);
  // The VARGRAPHIC keeps its length (2 characters in 4 bytes); the VARCHAR
  // entry after it is rewritten to 14.
  EXPECT_EQ(dsc.substr(0, 9), hex("09 76 D0 39 00 02 33 00 0E"));
  Bytes utf8 = "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4" "abcdef";
  // The last 17 bytes are the null byte, the length 000E and 14 bytes of text: four characters of
  // two bytes and six of one.
  EXPECT_EQ(dta.substr(dta.size() - 17), hex("00 00 0E") + utf8);
}

// Records the pieces writeEXTDTA reads from a temporary file.
class PieceRecordingRequest : public DrdaStatementRequest {
 public:
  using DrdaStatementRequest::DrdaStatementRequest;
  std::vector<uint32_t> offsets, lengths;

 protected:
  // Notes the request and passes it on unchanged, so the bytes sent are still those the real
  // method reads.
  int readTmpPiece(DrdaDescriptor* d, uint32_t offset, unsigned char* piece, uint32_t length) override {
    offsets.push_back(offset);
    lengths.push_back(length);
    return DrdaStatementRequest::readTmpPiece(d, offset, piece, length);
  }
};

// The row carries only the length of the LOB; the value follows in an EXTDTA object written by a
// separate call.
TEST_F(ParamDataTest, BlobFromATemporaryFileGoesAsExtdtaInPieces) {
  for (uint32_t longLength : {0u, 1u}) {
    SCOPED_TRACE(longLength);
    // Chooses the form of the length in the row: 0 gives four bytes (80 04), 1 gives nine (80 09),
    // namely the byte 02 and an eight-byte length. 100000 is 000186A0 in both.
    comm.longLobLength = longLength;
    comm.autocommit = 0;
    // A new request for each round, so that the recorded offsets and lengths start empty.
    PieceRecordingRequest req(&comm);
    DrdaDescriptor* d = add(req, 0xC9, 0);
    d->db2Type = 405;
    Bytes value(100000, '\0');
    // The i / 251 term keeps the pattern from simply repeating every 256 bytes, so a piece taken
    // from the wrong offset shows up in the comparison.
    for (size_t i = 0; i < value.size(); i++) value[i] = static_cast<char>(i * 7 + i / 251);
    d->tmpFile = new ZuTmpFile(32768, 1);
    ASSERT_EQ(d->tmpFile->writeHuge(0, value.data(), value.size()), 0);
    // inTmpFile and tmpLength have to be set along with the file: they say that the value is in
    // the file and how long it is. d->data is left empty.
    d->inTmpFile = 1;
    d->tmpLength = 100000;
    d->isNull = 0;
    int rc = 0;
    std::vector<drdapeer::ParsedDss> chain = sqldta(req, 0, &rc);
    ASSERT_EQ(rc, 0) << errorNumbers();
    Bytes dsc, dta;
    split(chain[0], &dsc, &dta);
    EXPECT_EQ(dsc.substr(0, 6), longLength ? hex("06 76 D0 C9 80 09") : hex("06 76 D0 C9 80 04"));
    EXPECT_EQ(dta, longLength ? hex("00 00 02 00000000 000186A0") : hex("00 00 000186A0"));
    ASSERT_EQ(req.hasExtendedParam(), 1);
    ASSERT_EQ(req.writeEXTDTA(d, 1, 0), 0) << errorNumbers();
    // The value is never read whole: 32767-byte pieces, then the rest.
    EXPECT_EQ(req.lengths, (std::vector<uint32_t>{32767, 32767, 32767, 1699}));
    // Each offset is the sum of the lengths before it: 3 * 32767 = 98301, and 100000 - 98301 =
    // 1699 bytes are left.
    EXPECT_EQ(req.offsets, (std::vector<uint32_t>{0, 32767, 65534, 98301}));
    chain = sent();
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0].type, 3);
    EXPECT_EQ(chain[0].flags, 0);
    std::vector<drdapeer::ParsedObject> objects;
    std::string why;
    ASSERT_TRUE(drdapeer::parseObjects(chain[0].payload, &objects, &why)) << why;
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].codePoint, DRDA_CP_EXTDTA);
    // The object is too long for a two-byte length. The high bit marks the extended form and the 8
    // counts the header itself: four bytes and a four-byte length behind them.
    EXPECT_EQ(objects[0].ll, 0x8008);
    // One null byte precedes the 100000 bytes of the value.
    ASSERT_EQ(objects[0].data.size(), 100001u);
    EXPECT_EQ(objects[0].data[0], '\0');
    EXPECT_TRUE(objects[0].data.substr(1) == value);
  }
}

// 0x40 says that another DSS is chained to this one, 0x10 that it has the same correlation id. The
// arguments 0, 0 give both, 1, 1 gives only the chaining, and 1, 0 ends the chain.
TEST_F(ParamDataTest, ExtdtaFlagsFollowTheChain) {
  DrdaStatementRequest req(&comm);
  DrdaDescriptor* d = add(req, 0xCB, 0);
  d->ccsid = 1208;
  setValue(d, "short clob");
  comm.autocommit = 0;
  ASSERT_EQ(req.writeEXTDTA(d, 0, 0), 0);
  ASSERT_EQ(req.writeEXTDTA(d, 1, 1), 0);
  ASSERT_EQ(req.writeEXTDTA(d, 1, 0), 0);
  std::vector<drdapeer::ParsedDss> chain = sent();
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0].flags, 0x50);
  EXPECT_EQ(chain[1].flags, 0x40);
  EXPECT_EQ(chain[2].flags, 0x00);
  EXPECT_EQ(chain[0].payload, object(DRDA_CP_EXTDTA, hex("00") + "short clob"));
}

// The value is kept in little-endian order and swapped for sending. The swap must not touch the
// stored bytes: if it did, the second round would send 4100 4200.
TEST_F(ParamDataTest, DbclobInMemoryIsSentBigEndianEveryTime) {
  DrdaStatementRequest req(&comm);
  DrdaDescriptor* d = add(req, 0xCD, 0);
  d->ccsid = 1200;
  setValue(d, Bytes("A\0B\0", 4));
  comm.autocommit = 0;
  for (int send = 0; send < 2; send++) {
    ASSERT_EQ(req.writeEXTDTA(d, 1, 0), 0);
    std::vector<drdapeer::ParsedDss> chain = sent();
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0].payload, object(DRDA_CP_EXTDTA, hex("00 0041 0042"))) << send;
  }
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(d->data.data), 4), Bytes("A\0B\0", 4));
}

// integer is the number of digits before the point, as setDecimal takes it; precision and scale
// are those of the parameter the value has to fit.
struct DecimalCase {
  const char* digits;
  int integer;
  bool negative;
  uint8_t precision, scale;
  const char* packed;  // null: out of range
};
class PackedValues : public ParamDataTest, public testing::WithParamInterface<DecimalCase> {};

// The value is lined up with the parameter's scale before it is packed. Missing decimals are
// filled with zeros, and integer digits that do not fit are an error, not a truncation.
TEST_P(PackedValues, FitOrFailWith22003) {
  useTestCatalogue();
  const DecimalCase& c = GetParam();
  DrdaStatementRequest req(&comm);
  // Packed decimals take half a byte per digit and another half for the sign: precision 5 needs 3
  // bytes, 7 needs 4 and 10 needs 6.
  DrdaDescriptor* d = add(req, 0x0F, static_cast<uint16_t>(c.precision / 2 + 1));
  d->precision = c.precision;
  d->scale = c.scale;
  setDecimal(d, c.digits, c.integer, c.negative);
  int rc = 0;
  std::vector<drdapeer::ParsedDss> chain = sqldta(req, 0, &rc);
  // The chain is empty in this case, so the test has to return before it is split.
  if (!c.packed) {
    EXPECT_EQ(rc, 1);
    ASSERT_GE(errors().getCount(), 1u);
    EXPECT_EQ(stateOf(errors().errorAt(0)), "22003");
    return;
  }
  ASSERT_EQ(rc, 0) << errorNumbers();
  Bytes dsc, dta;
  split(chain[0], &dsc, &dta);
  // For a decimal the two bytes after the type are precision and scale rather than a length.
  EXPECT_EQ(dsc.substr(3, 3), Bytes("\x0F", 1) + static_cast<char>(c.precision) + static_cast<char>(c.scale));
  EXPECT_EQ(dta, hex("00 00") + hex(c.packed));
}

// 123.45 fills precision 5, scale 2 exactly. As -123.45 in 7, 3 it becomes 0123450 with the sign
// D. The zeros of 00123.45 do not count as digits. 12345 needs five integer places where 5, 2 has
// three; "1" with integer 9 is 100000000, nine places where 10, 2 has eight.
INSTANTIATE_TEST_SUITE_P(Decimals, PackedValues,
                         testing::Values(DecimalCase{"12345", 3, false, 5, 2, "12 34 5C"},
                                         DecimalCase{"12345", 3, true, 7, 3, "01 23 45 0D"},
                                         DecimalCase{"0012345", 5, false, 5, 2, "12 34 5C"},
                                         DecimalCase{"12345", 5, false, 5, 2, nullptr},
                                         DecimalCase{"1", 9, false, 10, 2, nullptr}));

TEST_F(ParamDataTest, VaryingMixedFromATemporaryFileTakesTheWholeConversion) {
  DrdaStatementRequest req(&comm);
  // 100 euro signs of 1252 become 300 bytes of UTF-8.
  DrdaDescriptor* d = add(req, 0x3F, 100);
  // The 100 bytes fit the declared 100; only the conversion makes them longer, so the declared
  // length is raised to 300 (01 2C) and the value is not cut.
  d->ccsid = 1252;
  Bytes euros(100, '\x80');
  d->tmpFile = new ZuTmpFile(32768, 1);
  ASSERT_EQ(d->tmpFile->writeHuge(0, euros.data(), euros.size()), 0);
  d->inTmpFile = 1;
  d->tmpLength = 100;
  d->isNull = 0;
  int rc = 0;
  std::vector<drdapeer::ParsedDss> chain = sqldta(req, 0, &rc);
  ASSERT_EQ(rc, 0) << errorNumbers();
  Bytes dsc, dta;
  split(chain[0], &dsc, &dta);
  EXPECT_EQ(dsc.substr(0, 6), hex("06 76 D0 3F 01 2C"));
  Bytes utf8;
  for (int i = 0; i < 100; i++) utf8 += "\xE2\x82\xAC";
  EXPECT_EQ(dta, hex("00 00 01 2C") + utf8);
  // A second send reads the file from its start again.
  chain = sqldta(req, 0, &rc);
  ASSERT_EQ(rc, 0) << errorNumbers();
  split(chain[0], &dsc, &dta);
  EXPECT_EQ(dta, hex("00 00 01 2C") + utf8);
}

// Here the value itself, 12 bytes, is longer than the declared 10. That is an error, unlike growth
// through conversion, which raises the declared length.
TEST_F(ParamDataTest, TemporaryFileLongerThanDeclaredIsTruncation) {
  useTestCatalogue();
  DrdaStatementRequest req(&comm);
  DrdaDescriptor* d = add(req, 0x2B, 10);
  d->tmpFile = new ZuTmpFile(32768, 1);
  ASSERT_EQ(d->tmpFile->writeHuge(0, "0123456789AB", 12), 0);
  d->inTmpFile = 1;
  d->tmpLength = 12;
  d->isNull = 0;
  int rc = 0;
  sqldta(req, 0, &rc);
  EXPECT_EQ(rc, 1);
  ASSERT_GE(errors().getCount(), 1u);
  EXPECT_EQ(stateOf(errors().errorAt(0)), "22001");
}

TEST_F(ParamDataTest, DatetimeValuesAsText) {
  DrdaStatementRequest req(&comm);
  DrdaDescriptor* date = add(req, 0x20, 10);
  // Year, month and day as three 16-bit numbers, six bytes in memory; the row has ten characters
  // of text.
  uint16_t ymd[3] = {2026, 12, 16};
  setValue(date, Bytes(reinterpret_cast<char*>(ymd), 6));
  DrdaDescriptor* ts = add(req, 0x25, 26);
  // The fraction counts billionths of a second, so 123456000 is .123456, and the text is 26
  // characters long as declared. The six 16-bit fields end at offset 12, so there is no padding
  // before the fraction.
  struct {
    int16_t year;
    uint16_t month, day, hour, minute, second;
    uint32_t fraction;
  } stamp = {2026, 12, 16, 10, 45, 30, 123456000};
  setValue(ts, Bytes(reinterpret_cast<char*>(&stamp), sizeof stamp));
  int rc = 0;
  std::vector<drdapeer::ParsedDss> chain = sqldta(req, 0, &rc);
  ASSERT_EQ(rc, 0) << errorNumbers();
  Bytes dsc, dta;
  split(chain[0], &dsc, &dta);
  // The two zero bytes are different things. The first is the group byte, since type 0x20 has no
  // null byte; the second is the null byte of the nullable 0x25.
  EXPECT_EQ(dta, Bytes("\0", 1) + "2026-12-16" + Bytes("\0", 1) + "2026-12-16-10.45.30.123456");
}

// The text is matched regardless of case and with or without a sign. Infinity is 78 in the first
// byte, and the minus sign adds 80 to make F8; 7E is the signalling NaN and 7C the quiet one. The
// length picks the 8-byte or 16-byte format.
TEST_F(ParamDataTest, DecFloatSpecialValuesByText) {
  struct Case {
    const char* text;
    uint16_t length;
    const char* bytes;
  } cases[] = {{"-infinity", 8, "F8 00 00 00 00 00 00 00"},
               {"+SNAN", 8, "7E 00 00 00 00 00 00 00"},
               {"NaN", 16, "7C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DrdaStatementRequest req(&comm);
    DrdaDescriptor* d = add(req, 0xBB, c.length);
    setValue(d, c.text);
    int rc = 0;
    std::vector<drdapeer::ParsedDss> chain = sqldta(req, 0, &rc);
    ASSERT_EQ(rc, 0) << errorNumbers();
    Bytes dsc, dta;
    split(chain[0], &dsc, &dta);
    EXPECT_EQ(dta, hex("00 00") + hex(c.bytes));
  }
}

// The types a descriptor is described with, by server and mode.
TEST_F(ParamDataTest, TypeAdjustmentsBeforeTheDescriptor) {
  struct Case {
    int16_t serverClass;
    uint8_t type;
    uint16_t mode;
    uint32_t dataLength;
    const char* entry;
  } cases[] = {
      {DRDA_CLASS_LINUX, 0x35, DRDA_MODE_INPUT, 40000, "35 00 0A"},  // long types are no LOBs
      {DRDA_CLASS_ZOS, 0xCB, DRDA_MODE_OUTPUT, 0, "1B 00 04"},       // a host's CLOB output: a locator
      {DRDA_CLASS_ISERIES, 0xCE, DRDA_MODE_INPUT_OUTPUT, 5, "1B 00 04"},
      {DRDA_CLASS_LINUX, 0xCA, DRDA_MODE_OUTPUT, 0, "CB 80 04"},
      {DRDA_CLASS_LINUX, 0x0A, DRDA_MODE_INPUT, 8, "BB 00 10"},      // DECFLOAT(34) bound as a float
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int{c.type} << " class " << c.serverClass);
    comm.serverClass = c.serverClass;
    comm.serverSbcsCcsid = 37;
    DrdaStatementRequest req(&comm);
    DrdaDescriptor* d = add(req, c.type, 10, c.mode);
    // Precision 34 is what leads to the 16-byte DECFLOAT entry, BB 00 10.
    d->precision = c.type == 0x0A ? 34 : 0;
    d->dataLength = c.dataLength;
    d->isNull = 0;
    // Only the descriptor is written here. One case claims 40000 bytes over this 16-byte buffer,
    // so a row must not be written from these parameters.
    ASSERT_EQ(d->data.assureSpace(16), 0);
    uint32_t header = w.writePacketHeader(drda::kTypeObject, 0);
    uint32_t at = w.writeCodePoint(DRDA_CP_FDODSC);
    ASSERT_EQ(req.writeFDODSC(0), 0);
    w.writeCodePointLen(at, 0);
    w.writeHeaderLen(header);
    std::vector<drdapeer::ParsedDss> chain = sent();
    ASSERT_EQ(chain.size(), 1u);
    // Skips the four-byte header of FDODSC and the three bytes 06 76 D0, which leaves the entry of
    // the only parameter.
    EXPECT_EQ(chain[0].payload.substr(7, 3), hex(c.entry));
    // Turning the CLOB into a locator also changes the descriptor: it takes the server's
    // single-byte CCSID, set to 37 above, and another db2Type.
    if (c.type == 0xCB && c.serverClass == DRDA_CLASS_ZOS) {
      EXPECT_EQ(d->ccsid, 37);
      EXPECT_EQ(d->db2Type, 965);
    }
  }
  comm.serverClass = DRDA_CLASS_LINUX;
}

TEST_F(ParamDataTest, RowSizeAndParameterKinds) {
  DrdaStatementRequest req(&comm);
  add(req, 0x02, 4);
  DrdaDescriptor* zoned = add(req, 0x10, 3);
  // The row size counts a byte for each zoned digit, so this parameter adds 7 although its length
  // is 3.
  zoned->precision = 7;
  add(req, 0x1B, 4);
  add(req, 0x33, 0);
  EXPECT_EQ(req.hasLocatorParam(), 1);
  EXPECT_EQ(req.hasGraphicParam(), 0);
  // 1 for the group, 4, the zoned precision, 4 for the locator, and a
  // varying length of 0 counted as 1.
  EXPECT_EQ(req.getParamMaxRowSize(), 1u + 4 + 7 + 4 + 1);
  DrdaDescriptor* mixed = add(req, 0x39, 4);
  // The override type wins over the declared 0x39, so this parameter does not count as graphic;
  // the 0xCD added next does.
  mixed->overrideType = 0x3F;
  EXPECT_EQ(req.hasGraphicParam(), 0);
  add(req, 0xCD, 0);
  EXPECT_EQ(req.hasGraphicParam(), 1);
}

// ---- received ---------------------------------------------------------------------

TEST_F(ParamDataTest, GroupIndicatorFFLeavesTheOutputs) {
  DrdaStatementRequest req(&comm);
  DrdaDescriptor* d = add(req, 0x03, 4, DRDA_MODE_OUTPUT);
  setInt(d, 42);
  CodePoint p;
  replyObjects({object(DRDA_CP_FDODTA, hex("FF"))}, &p);
  ASSERT_EQ(req.updateParameterData(), 0) << errorNumbers();
  EXPECT_EQ(d->isNull, 0u);
  int32_t v = 0;
  memcpy(&v, d->data.data, 4);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(r.current->position, r.current->totalLength());
}

// The row reads: group byte 00; 00 and 2A for a; 80, which is null with no data, for b; 00 and the
// packed 12345D, which is -123.45, for c; 00, length 3 and "xyz" for e.
TEST_F(ParamDataTest, OutputValuesAndTheirNullBytes) {
  DrdaStatementRequest req(&comm);
  DrdaDescriptor* a = add(req, 0x03, 4, DRDA_MODE_OUTPUT);
  DrdaDescriptor* b = add(req, 0x31, 3, DRDA_MODE_OUTPUT);
  DrdaDescriptor* c = add(req, 0x0F, 3, DRDA_MODE_OUTPUT);
  c->scale = 2;
  DrdaDescriptor* e = add(req, 0x33, 10, DRDA_MODE_OUTPUT);
  setInt(a, 1);
  // Integers in the server's byte order (big-endian here).
  CodePoint p;
  replyObjects({object(DRDA_CP_FDODTA, hex("00 00 0000002A 80 00 12345D 00 0003") + "xyz")}, &p);
  // A pointer left from an earlier value. A null has to clear it, or a later reader would take the
  // old bytes for the value.
  b->directData = reinterpret_cast<const unsigned char*>("stale");
  ASSERT_EQ(req.updateParameterData(), 0) << errorNumbers();
  int32_t v = 0;
  memcpy(&v, a->data.data, 4);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(b->isNull, 1u);
  EXPECT_EQ(b->directData, nullptr);
  EXPECT_EQ(c->isNull, 0u);
  // The length of the value in its internal form, not the three packed bytes received.
  EXPECT_EQ(c->dataLength, 88u);
  InternalDecimal dec;
  memcpy(&dec, c->data.data, sizeof dec);
  EXPECT_EQ(dec.negative, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dec.digits), dec.digitCount), "12345");
  EXPECT_EQ(e->dataLength, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(e->data.data), 3), "xyz");
  EXPECT_EQ(r.current->position, r.current->totalLength());
}

// The two sizes lie on either side of 32768: 30000 bytes stay in memory and 40000 go to a
// temporary file. Client and data are both 1252, so the text must come back byte for byte.
TEST_F(ParamDataTest, ClobOutputsToTheBufferOrATemporaryFile) {
  comm.clientSbcsCcsid = 1252;
  for (uint32_t size : {30000u, 40000u}) {
    SCOPED_TRACE(size);
    errors().clear();
    DrdaStatementRequest req(&comm);
    DrdaDescriptor* first = add(req, 0x03, 4, DRDA_MODE_OUTPUT);
    DrdaDescriptor* d = add(req, 0xCB, 0x8004, DRDA_MODE_OUTPUT);
    d->ccsid = 1252;
    Bytes text(size, 'c');
    // A different last byte shows whether the end of the value arrived.
    text[size - 1] = 'z';
    CodePoint p;
    replyObjects({object(DRDA_CP_FDODTA, hex("00 00 00000001 00") + drdapeer::u32(size)),
                  object(DRDA_CP_EXTDTA, hex("00") + text)},
                 &p);
    // One call reads the row and then the EXTDTA that belongs to it; the row has only the length.
    ASSERT_EQ(req.updateParameterData(), 0) << errorNumbers();
    EXPECT_EQ(first->isNull, 0u);
    EXPECT_EQ(d->valueComplete, 1u);
    if (size > 32768) {
      EXPECT_EQ(d->inTmpFile, 1u);
      ASSERT_EQ(d->tmpLength, size);
      Bytes back(size, '\0');
      ASSERT_EQ(d->tmpFile->readHuge(0, &back[0], size), 0);
      EXPECT_TRUE(back == text);
    } else {
      EXPECT_EQ(d->inTmpFile, 0u);
      ASSERT_EQ(d->dataLength, size);
      // A value in memory is either pointed to by directData or held in the descriptor's own
      // buffer; directData counts first when it is set.
      const unsigned char* at = d->directData ? d->directData : d->data.data;
      EXPECT_TRUE(Bytes(reinterpret_cast<const char*>(at), size) == text);
    }
    EXPECT_EQ(r.current->position, r.current->totalLength());
  }
}

// A server profile and whether the reader, after an EXTDTA, starts over at an
// SQLCARD DSS that lies inside the segment it follows.
struct ResyncCase {
  const char* name;
  int16_t serverClass;
  int16_t version;
  int16_t release;
  uint16_t level;
  uint16_t following;  // code point of the object in the DSS after the EXTDTA
  bool lobLast;        // false: an INTEGER follows the BLOB in the row
  bool resyncs;
};

// Makes a failing case print its name instead of the raw bytes of the structure.
void PrintTo(const ResyncCase& c, std::ostream* os) { *os << c.name; }

class ExtdtaThenSqlcard : public ParamDataTest, public testing::WithParamInterface<ResyncCase> {};

TEST_P(ExtdtaThenSqlcard, ReadsTheSqlcardOnTheProfilesThatNeedIt) {
  const ResyncCase& c = GetParam();
  comm.serverClass = c.serverClass;
  comm.serverVersion = c.version;
  comm.serverRelease = c.release;
  comm.serverLevel = c.level;
  DrdaStatementRequest req(&comm);
  DrdaDescriptor* blob = add(req, 0xC9, 0x8004, DRDA_MODE_OUTPUT);
  DrdaDescriptor* after = c.lobLast ? nullptr : add(req, 0x03, 4, DRDA_MODE_OUTPUT);
  // Group byte, null byte and the BLOB's length of 5, then if wanted the null byte and value of
  // the integer. The BLOB's bytes are not in the row.
  Bytes row = hex("00 00 00000005") + (c.lobLast ? Bytes() : hex("00 0000002A"));
  // The DSS that holds the EXTDTA also spans the next DSS, header and all.
  drdapeer::Dss card;
  card.payload = object(c.following, hex("FF"));
  Bytes inner = drdapeer::frame(card);
  drdapeer::Dss fdodta, extdta;
  fdodta.payload = object(DRDA_CP_FDODTA, row);
  // The framed DSS is appended to the payload, so the outer length covers it. It takes 11 bytes: a
  // 6-byte DSS header, a 4-byte object header and the FF.
  extdta.payload = object(DRDA_CP_EXTDTA, hex("00") + "abcde") + inner;
  reply(drdapeer::chain({fdodta, extdta}));
  CodePoint p;
  ASSERT_EQ(r.readCodePoint(&p), 0);
  ASSERT_EQ(req.updateParameterData(), 0) << errorNumbers();
  EXPECT_EQ(blob->valueComplete, 1u);
  ASSERT_EQ(blob->dataLength, 5u);
  const unsigned char* at = blob->directData ? blob->directData : blob->data.data;
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(at), 5), "abcde");
  if (after) {
    EXPECT_EQ(after->isNull, 0u);
  }
  const uint32_t total = r.current->totalLength();
  // The reader must stop right after "abcde", with the inner DSS still unread, whether or not it
  // starts over.
  ASSERT_EQ(r.current->position, total - inner.size());
  if (!c.resyncs) {
    // The reader stays in the EXTDTA's segment.
    EXPECT_EQ(r.current->segmentEnd, total);
    return;
  }
  // With the segment ended at the current position, the next readCodePoint reads a DSS header
  // first and so finds the SQLCARD behind it.
  EXPECT_EQ(r.current->segmentEnd, r.current->position);
  CodePoint next;
  ASSERT_EQ(r.readCodePoint(&next), 0) << errorNumbers();
  EXPECT_EQ(next.codePoint, 0x2408);
  // The length counts the object's own four-byte header: 4 + 1.
  EXPECT_EQ(next.length, 5);
  unsigned char nullSqlca = 0;
  ASSERT_EQ(r.current->read(r.current->position, &nullSqlca, 1), 0);
  EXPECT_EQ(nullSqlca, 0xFF);
  // read takes a position and does not move the reader, so the one data byte is still ahead.
  EXPECT_EQ(r.current->position + 1, total);
}

// The cases come in near pairs: z/OS 9 and 10 start over and 8 does not; LINUX at level 137 does
// with release 50 but not with 49, nor does level 136 with release 50. The last is the first
// profile with another code point than 0x2408, which must be left alone.
INSTANTIATE_TEST_SUITE_P(
    Profiles, ExtdtaThenSqlcard,
    testing::Values(ResyncCase{"Zos9", DRDA_CLASS_ZOS, 9, 1, 73, 0x2408, true, true},
                    ResyncCase{"Zos10IntegerAfter", DRDA_CLASS_ZOS, 10, 1, 72, 0x2408, false, true},
                    ResyncCase{"Luw137Release50", DRDA_CLASS_LINUX, 9, 50, 137, 0x2408, true, true},
                    ResyncCase{"Luw137Release50IntegerAfter", DRDA_CLASS_LINUX, 9, 50, 137, 0x2408, false, true},
                    ResyncCase{"Zos8", DRDA_CLASS_ZOS, 8, 1, 72, 0x2408, true, false},
                    ResyncCase{"Luw137Release49", DRDA_CLASS_LINUX, 9, 49, 137, 0x2408, true, false},
                    ResyncCase{"Luw136Release50", DRDA_CLASS_LINUX, 8, 50, 136, 0x2408, false, false},
                    ResyncCase{"Zos9NotAnSqlcard", DRDA_CLASS_ZOS, 9, 1, 73, 0x220C, true, false}),
    [](const testing::TestParamInfo<ResyncCase>& i) { return std::string(i.param.name); });

// The null byte FF is followed by 40 more bytes. They have to be skipped as well, or the next read
// would start inside this object.
TEST_F(ParamDataTest, NullExtdtaConsumesTheWholeObject) {
  DrdaStatementRequest req(&comm);
  DrdaDescriptor* d = add(req, 0xC9, 0x8004, DRDA_MODE_COLUMN);
  CodePoint p;
  replyObjects({object(DRDA_CP_EXTDTA, hex("FF") + Bytes(40, 'x'))}, &p);
  ASSERT_EQ(req.processEXTDTA(&p, d), 0);
  EXPECT_EQ(d->isNull, 1u);
  EXPECT_EQ(r.current->position, r.current->totalLength());
}

TEST_F(ParamDataTest, DescriptorTripletsDescribeTheParameters) {
  DrdaStatementRequest req(&comm);
  DrdaDescriptor* a = add(req, 0x02, 4, DRDA_MODE_OUTPUT);
  DrdaDescriptor* b = add(req, 0x02, 4, DRDA_MODE_OUTPUT);
  // MDD+SDA pairs redefine 0x50 twice; an N-GDA then describes the two.
  Bytes mdd1 = hex("07 78 0005 01 01 32 0C 70 50 30 000004B0 01 00 0020");
  // Read with mdd1: both define id 50 for type 32, first with CCSID 04B0 (1200) and length 20,
  // then with 04B8 (1208) and length 40. The later one replaces the earlier, so a single override
  // remains.
  Bytes mdd2 = hex("07 78 0005 01 01 32 0C 70 50 30 000004B8 01 00 0040");
  // Two entries for two parameters: 0F 07 02 is precision 7 and scale 2, which makes 7 / 2 + 1 = 4
  // bytes, and 33 00 14 has length 20. Both replace the type 0x02 the parameters were added with.
  Bytes gda = hex("09 76 D0 0F 07 02 33 00 14");
  Bytes rlo = hex("06 71 E4 D0 00 01");
  CodePoint p;
  replyObjects({object(DRDA_CP_FDODSC, mdd1 + mdd2 + gda + rlo)}, &p);
  ASSERT_EQ(req.processFDODSC(&p, 1), 0) << errorNumbers();
  EXPECT_EQ(r.current->position, r.current->totalLength());
  ASSERT_EQ(req.sdaOverrides.getCount(), 1u);
  DrdaSdaOverride* o = static_cast<DrdaSdaOverride*>(req.sdaOverrides.at(0));
  EXPECT_EQ(o->lid, 0x50);
  EXPECT_EQ(o->drdaType, 0x32);
  EXPECT_EQ(o->ccsid, 1208);
  EXPECT_EQ(o->length, 0x40);
  EXPECT_EQ(req.hasSdaOverrides, 1u);
  EXPECT_EQ(a->drdaType, 0x0F);
  EXPECT_EQ(a->length, 4);
  EXPECT_EQ(a->scale, 2);
  EXPECT_EQ(b->drdaType, 0x33);
  EXPECT_EQ(b->length, 20);
  EXPECT_EQ(b->needsRefresh, 1u);
}

// The length 05 agrees with the five bytes present, so only the type 7A can be the cause, and the
// message has to name it.
TEST_F(ParamDataTest, UnknownTripletEndsTheWalk) {
  useTestCatalogue();
  DrdaStatementRequest req(&comm);
  add(req, 0x02, 4, DRDA_MODE_OUTPUT);
  CodePoint p;
  replyObjects({object(DRDA_CP_FDODSC, hex("05 7A 00 00 00"))}, &p);
  EXPECT_EQ(req.processFDODSC(&p, 1), 1);
  ASSERT_EQ(errorNumbers(), "8294");
  EXPECT_NE(text(errors().errorAt(0)).find("7A"), std::string::npos) << text(errors().errorAt(0));
}

TEST_F(ParamDataTest, MalformedRepliesFailWithoutReadingBeyond) {
  // In order: a length too short for its own two-byte head, a length of 0 that would never move
  // the walk on, a length with nothing behind it, and two triplets that end before their stated 7
  // and 9 bytes.
  const Bytes bodies[] = {hex("01 76"), hex("00"), hex("76"), hex("07 78 0005 01 01"), hex("09 76 D0 0F")};
  for (const Bytes& body : bodies) {
    errors().clear();
    // The reader and the error list are reset for each body, so that a failure belongs to that
    // body and not to the one before.
    r.unusable = 0;
    DrdaStatementRequest req(&comm);
    add(req, 0x02, 4, DRDA_MODE_OUTPUT);
    CodePoint p;
    replyObjects({object(DRDA_CP_FDODSC, body)}, &p);
    EXPECT_EQ(req.processFDODSC(&p, 1), 1) << drdapeer::toHex(body);
    EXPECT_NE(errorNumbers(), "") << drdapeer::toHex(body);
  }
  // The first row has two of an integer's four bytes; the second claims 65535 bytes of data and
  // has one.
  const Bytes rows[] = {hex("00 00 0000"), hex("00 00 FFFF 41")};
  for (const Bytes& row : rows) {
    errors().clear();
    r.unusable = 0;
    DrdaStatementRequest req(&comm);
    // The size tells the two rows apart: the one of four bytes is the integer, the one of five the
    // varying value.
    add(req, (row.size() == 4 ? 0x03 : 0x2B), 4, DRDA_MODE_OUTPUT);
    CodePoint p;
    replyObjects({object(DRDA_CP_FDODTA, row)}, &p);
    EXPECT_EQ(req.updateParameterData(), 1) << drdapeer::toHex(row);
  }
}

}  // namespace
