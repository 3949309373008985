// Query rows: the column descriptions a query descriptor completes, the
// values each FD:OCA type decodes to, rows read across segments and
// blocks, continuation and close.
#include <sql.h>

#include <cstring>
#include <string>
#include <vector>

#include "drdadescriptor.h"
#include "drdanumeric.h"
#include "drdaresultsetrequest.h"
#include "drdastatementrequest.h"
#include "drdatransactionrequest.h"
#include "drdatypes.h"
#include "requestenv.h"
#include "sqlstate.h"
#include "zumemory.h"

using drdapeer::Bytes;
using drdapeer::object;
using drdapeer::u16;
using drdapeer::u32;

namespace {

// Keeps the low byte alone, so a value above 255 would lose its upper bits without notice.
Bytes u8(unsigned v) { return Bytes(1, static_cast<char>(v)); }

// One FD:OCA entry of the group descriptor.
Bytes entry(unsigned type, unsigned length) { return u8(type) + u16(length); }

// A query descriptor: the group triplet(s), 84 entries each at most, and
// the row layouts of an SQLCA and the data group.
Bytes qrydsc(const std::vector<Bytes>& entries) {
  Bytes out;
  // An entry is 3 bytes and the triplet header another 3, so 84 entries give 3 + 3 * 84 = 255, the
  // largest length the one-byte length field can hold. A hundred entries make two triplets, of
  // lengths 255 and 51. With no entries the loop is skipped and only the row layouts are returned.
  for (size_t i = 0; i < entries.size(); i += 84) {
    size_t n = entries.size() - i < 84 ? entries.size() - i : 84;
    out += u8(static_cast<unsigned>(3 + 3 * n)) + "\x76\xd0";
    for (size_t j = 0; j < n; j++) out += entries[i + j];
  }
  // The two layout triplets carry their own lengths in front, 9 and 6 bytes, and follow the group
  // triplets because they refer to the group identifiers.
  return out + drdapeer::hex("0971e0540001d00001 0671f0e00000");
}

// A row: no SQLCA, the data group present, the columns' bytes.
Bytes row(const Bytes& columns) { return Bytes("\xff\x00", 2) + columns; }

// The SQLCA of SQLCODE +100 (SQLAM 7) with no row after it.
Bytes endOfRows() { return u8(0) + u32(100) + "02000SQLRI01F" + "\xff\xff" + "\xff"; }

// A row SQLCA with an SQLCAXGRP carrying message text (SQLAM 7).
Bytes rowSqlca(int32_t sqlcode, const char* state, const std::string& message) {
  // The fixed part of the extended group: three 4-byte numbers, 12 zero bytes and 11 blanks, 35
  // bytes in all. The three length-prefixed strings come after it.
  Bytes x = u32(0) + u32(0) + u32(0) + Bytes(12, '\0') + Bytes(11, ' ');
  x += u16(0u);  // RDB name
  // The message goes into the first of two length-prefixed texts and the second stays empty, as a
  // text is sent in one of the two.
  x += u16(static_cast<unsigned>(message.size())) + message + u16(0u);
  // The 0 bytes mark the SQLCA and its extended group as present and the last 0xFF marks what
  // follows them as absent. The state must be exactly five characters, since it has no length in
  // front. The indicator of the data group is not included: a caller appends 0 and the columns, or
  // 0xFF for a row without data.
  return u8(0) + u32(static_cast<uint32_t>(sqlcode)) + state + "SQLRI01F" + u8(0) + x + u8(0xFF);
}

// Fixture with a statement request and one result set whose query already counts as open, so a
// test can feed descriptors and blocks without running an OPNQRY first. Replies enter through
// req->processReply(), rows leave through rs->getNextRow() and then rs->getColumnDataForRow().
class ResultSetTest : public RequestEnv {
 protected:
  void SetUp() override {
    RequestEnv::SetUp();
    useTestCatalogue();
    comm.rdbName = copyText("testdb");
    comm.collection = copyText("nullid");
    comm.packageName = copyText("KWOS510");
    comm.freeSections = {5};
    // Comes back in the CNTQRY test as the block size parameter: 512 is 00 00 02 00.
    comm.queryBlockSize = 512;
    req = new DrdaStatementRequest(&comm);
    req->packageName.section = 3;
    rs = new DrdaResultSetRequest(req, 2);
    rs->packageName = req->packageName;
    // Linked both as the head of the list and as the current set, because processReply() of the
    // statement hands descriptors and blocks to the current result set, and further sets are
    // appended behind it.
    req->resultSets = req->currentResultSet = rs;
    rs->queryOpen = rs->queryStarted = 1;
  }
  void TearDown() override {
    // The request works on the connection state held by the fixture, so it goes before the base
    // class tears that down.
    delete req;
    RequestEnv::TearDown();
  }
  // A reply with the query descriptor and one block, walked as an OPNQRY's.
  void open(const std::vector<Bytes>& entries, const Bytes& block) {
    // Descriptor and block share one DSS. reply() also clears the socket's script, so answers to
    // later requests have to be given after open(), not before.
    reply(chainOf({object(0x241A, qrydsc(entries)) + object(0x241B, block)}));
    ASSERT_EQ(req->processReply(), 0) << errorNumbers();
  }
  // Counts from 0, while getColumnDataForRow() counts from 1 and takes 0 to mean the whole row.
  // Column 3 of a fetch is therefore column(2) here.
  DrdaDescriptor* column(ZUSIZE_T i) { return static_cast<DrdaDescriptor*>(rs->columns.at(i)); }
  int32_t int32At(ZUSIZE_T i) {
    int32_t v;
    // Decoded numbers are in host order; copying them out avoids any assumption about the
    // alignment of the buffer.
    memcpy(&v, column(i)->data.data, 4);
    return v;
  }
  std::string textAt(ZUSIZE_T i) {
    // Built from the length and not from a terminator, so zero bytes inside a value survive.
    return std::string(reinterpret_cast<char*>(column(i)->data.data), column(i)->dataLength);
  }
  // The request chains written since the last look.
  std::vector<drdapeer::ParsedDss> written() {
    std::vector<drdapeer::ParsedDss> chain;
    size_t used = 0;
    std::string why;
    EXPECT_TRUE(drdapeer::parseChain(sock.written, &chain, &used, &why)) << why;
    // Drops just the chain that was parsed. Two calls in a row thus return two successive
    // requests, and an empty sock.written afterwards proves that nothing more was sent.
    sock.written.erase(0, used);
    return chain;
  }

  DrdaStatementRequest* req = nullptr;
  DrdaResultSetRequest* rs = nullptr;
};

// ---- descriptions and decoders ----------------------------------------------------

struct DecodeCase {
  // Becomes part of the test's name, so it has to be unique and made of letters and digits.
  const char* name;
  Bytes entry;
  Bytes value;  // the column's bytes in the row, null indicator included
  // The value as the application receives it, in host form; unused for a null.
  Bytes expected;
  uint32_t dataLength;
  uint32_t isNull;
};

class DecodeTest : public ResultSetTest, public ::testing::WithParamInterface<DecodeCase> {};

// Takes the object's memory as it lies, so the results of the helpers built on it depend on the
// host's byte order.
Bytes bytesOf(const void* p, size_t n) { return Bytes(static_cast<const char*>(p), n); }

Bytes intBytes(int32_t v) { return bytesOf(&v, 4); }
Bytes shortBytes(int16_t v) { return bytesOf(&v, 2); }
Bytes longBytes(int64_t v) { return bytesOf(&v, 8); }
Bytes doubleBytes(double v) { return bytesOf(&v, 8); }
Bytes floatBytes(float v) { return bytesOf(&v, 4); }
// Reverses the bytes, which gives wire order on a little-endian host: -42 lies there as D6 FF FF
// FF and becomes FF FF FF D6.
Bytes bigEndian(const Bytes& host) { return Bytes(host.rbegin(), host.rend()); }
Bytes dateBytes(int y, int m, int d) {
  // Three 16-bit fields, which is where the data length 6 of the date case comes from.
  SQL_DATE_STRUCT s{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d)};
  return bytesOf(&s, sizeof s);
}
Bytes timestampBytes() {
  // ODBC counts the fraction in nanoseconds, so the six digits .123456 become 123456000. Six
  // 16-bit fields and one 32-bit field make the 16 bytes the case expects.
  SQL_TIMESTAMP_STRUCT s{2026, 12, 16, 10, 48, 46, 123456000};
  return bytesOf(&s, sizeof s);
}
// The expected value comes from the same conversion the library offers, so the case checks that
// the decoder passes on the right length and scale rather than checking the conversion itself.
// Precision 10 takes 10 / 2 + 1 = 6 bytes, and 00000001250C at scale 2 is 12.50.
Bytes packed(const char* hexDigits, uint16_t length, unsigned char scale) {
  Bytes in = drdapeer::hex(hexDigits);
  // Zeroed because all 88 bytes are compared, including those the conversion may leave alone.
  unsigned char out[88] = {};
  DrdaFDtoInternalDec(out, reinterpret_cast<const unsigned char*>(in.data()), length, scale);
  return bytesOf(out, 88);
}

TEST_P(DecodeTest, OneColumn) {
  const DecodeCase& c = GetParam();
  // The end-of-rows SQLCA directly behind the row makes a length error visible: a decoder that
  // takes a byte too many or too few leaves the next fetch starting in the wrong place.
  open({c.entry}, row(c.value) + endOfRows());
  int ready = 0;
  ASSERT_EQ(rs->getNextRow(&ready), 0) << errorNumbers();
  ASSERT_EQ(ready, 1);
  ASSERT_EQ(rs->getColumnDataForRow(1), 0) << errorNumbers();
  EXPECT_EQ(column(0)->isNull, c.isNull);
  // A null has no value, so its length and buffer are not looked at.
  if (!c.isNull) {
    EXPECT_EQ(column(0)->dataLength, c.dataLength);
    EXPECT_EQ(drdapeer::toHex(Bytes(reinterpret_cast<char*>(column(0)->data.data), c.dataLength)),
              drdapeer::toHex(c.expected));
  }
  // SQLCODE +100 ends the rows as a success with ready 0 and records no error.
  ASSERT_EQ(rs->getNextRow(&ready), 0) << errorNumbers();
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(errorNumbers(), "");
}

// In these type codes the odd one of a pair is the nullable form. Its value starts with an
// indicator byte, as for 0x05 or 0x33, while an even code such as 0x02 or 0x32 starts with the
// data. Packed decimals use the two length bytes for precision and scale, so 0a02 is precision 10
// with scale 2 and not a length of 2562.
INSTANTIATE_TEST_SUITE_P(
    Types, DecodeTest,
    ::testing::Values(
        DecodeCase{"Integer", entry(0x02, 4), bigEndian(intBytes(-42)), intBytes(-42), 4, 0},
        DecodeCase{"NullableSmallint", entry(0x05, 2), u8(0) + bigEndian(shortBytes(-2)), shortBytes(-2), 2, 0},
        DecodeCase{"Bigint", entry(0x16, 8), bigEndian(longBytes(1234567890123LL)), longBytes(1234567890123LL), 8, 0},
        DecodeCase{"Double", entry(0x0A, 8), bigEndian(doubleBytes(2.5)), doubleBytes(2.5), 8, 0},
        DecodeCase{"Real", entry(0x0C, 4), bigEndian(floatBytes(-0.75f)), floatBytes(-0.75f), 4, 0},
        DecodeCase{"Packed", u8(0x0F) + drdapeer::hex("0a02"), u8(0) + drdapeer::hex("00000001250c"),
                   packed("00000001250c", 6, 2), 88, 0},
        DecodeCase{"Date", entry(0x20, 10), "2026-12-16", dateBytes(2026, 12, 16), 6, 0},
        DecodeCase{"Timestamp", entry(0x25, 26), u8(0) + "2026-12-16-10.48.46.123456", timestampBytes(), 16, 0},
        DecodeCase{"VarMixed", entry(0x33, 40), u8(0) + u16(5) + "alpha", "alpha", 5, 0},
        DecodeCase{"VarChar", entry(0x32, 40), u16(4) + "beta", "beta", 4, 0},
        DecodeCase{"DecFloat", entry(0xBA, 8), drdapeer::hex("2238000000000005"), drdapeer::hex("2238000000000005"), 8,
                   0},
        // Any indicator but 0 means null, 0x01 as much as 0xFF.
        DecodeCase{"NullByOne", entry(0x03, 4), u8(1), "", 0, 1},
        DecodeCase{"NullByFF", entry(0x33, 40), u8(0xFF), "", 0, 1}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST_F(ResultSetTest, FixedCharacterOfCcsid65535ComesBackByteForByte) {
  // The column exists before the reply arrives, so the query descriptor has to complete this
  // description and keep the CCSID already in it instead of replacing it by the server's default.
  DrdaDescriptor* d = new DrdaDescriptor(req);
  d->ccsid = 0xFFFF;
  rs->columns.add(d);
  // The explicit length is needed because the first byte is zero. The bytes are no valid UTF-8, so
  // a conversion from the server's CCSID would show.
  const Bytes raw("\x00\xff\x80\xc1", 4);
  open({entry(0x31, 4)}, row(u8(0) + raw) + endOfRows());
  EXPECT_EQ(column(0)->ccsid, 0xFFFF);
  int ready = 0;
  ASSERT_EQ(rs->getNextRow(&ready), 0) << errorNumbers();
  ASSERT_EQ(rs->getColumnDataForRow(0), 0) << errorNumbers();
  EXPECT_EQ(drdapeer::toHex(textAt(0)), drdapeer::toHex(raw));
}

TEST_F(ResultSetTest, DescriptionsFromTheQueryDescriptor) {
  comm.serverSbcsCcsid = 1208;
  // One column for each way the two length bytes are read: a plain length, precision with scale
  // for packed and zoned decimals, and the 0x8008 placeholder form of a LOB.
  open({entry(0x02, 4), entry(0x33, 40), u8(0x0F) + drdapeer::hex("0a02"), u8(0x11) + drdapeer::hex("0703"),
        entry(0x25, 26), entry(0xBB, 16), entry(0xC9, 0x8008)},
       Bytes());
  ASSERT_EQ(rs->columns.getCount(), 7u);
  EXPECT_EQ(column(0)->nullable, 0u);
  EXPECT_EQ(column(0)->precision, 10);
  EXPECT_EQ(column(1)->nullable, 1u);
  EXPECT_EQ(column(1)->length, 40);
  EXPECT_EQ(column(1)->ccsid, 1208);
  EXPECT_EQ(column(2)->precision, 10);
  EXPECT_EQ(column(2)->scale, 2);
  // Packed digits go two to a byte with the sign in the last half byte, 10 / 2 + 1 = 6. The zoned
  // column below takes one byte per digit, so its length equals its precision, 7.
  EXPECT_EQ(column(2)->length, 6);
  EXPECT_EQ(column(3)->length, 7);
  EXPECT_EQ(column(3)->scale, 3);
  // Derived from the text length 26: date, time and separators take 20 characters and six digits
  // of fraction remain.
  EXPECT_EQ(column(4)->scale, 6);
  EXPECT_EQ(column(5)->precision, 34);
  EXPECT_EQ(column(6)->lobMaxLength, 0x3FFFFFFF);
  EXPECT_EQ(column(6)->internalTypeOverride, column(6)->getBaseInternalType());
  EXPECT_EQ(rs->hasLobColumns, 1u);
  EXPECT_EQ(req->queryDescriptorSeen, 1u);
}

TEST_F(ResultSetTest, DecFloatOfAnotherLengthFailsTheDescription) {
  // The length must be 8 or 16. The error already comes out of processReply(), before a row
  // exists, so open() with its check for success cannot be used here.
  reply(chainOf({object(0x241A, qrydsc({entry(0xBA, 12)}))}));
  EXPECT_EQ(req->processReply(), 1);
  EXPECT_EQ(errorNumbers(), "8348");
}

// The query descriptor redefines a local identifier (MDD and SDA) that
// its group entry then names: the column takes the redefined type and CCSID.
TEST_F(ResultSetTest, RedefinedTypeOfTheQueryDescriptorDescribesTheColumn) {
  // Differs from the redefined CCSID so the two columns can be told apart: the second one, which
  // is not redefined, must still get 37.
  comm.serverSbcsCcsid = 37;
  // The first triplet ends in the DRDA type 0x3F; the second defines identifier 0x50 with CCSID
  // 0x000004B8, which is 1208, and length 0x0028, which is 40.
  const Bytes mdd = drdapeer::hex("07 78 0005 01 01 3F 0C 70 50 33 000004B8 01 00 0028");
  // Names identifier 0x50 with length 0x0014, then the plain type 0x03 with length 4. The group's
  // length wins over the one in the definition, so the first column is 20 long and not 40.
  const Bytes group = drdapeer::hex("09 76 D0 50 0014 03 0004");
  reply(chainOf({object(0x241A, mdd + group + drdapeer::hex("0971e0540001d00001 0671f0e00000")) +
                 object(0x241B, row(u8(0) + u16(3u) + "abc" + u8(0) + u32(9)) + endOfRows())}));
  ASSERT_EQ(req->processReply(), 0) << errorNumbers();
  EXPECT_EQ(req->hasSdaOverrides, 1u);
  ASSERT_EQ(rs->columns.getCount(), 2u);
  EXPECT_EQ(column(0)->drdaType, 0x3F);
  EXPECT_EQ(column(0)->db2Type, DB2TypeFromDrdaType(0x3F));
  EXPECT_EQ(column(0)->ccsid, 1208);
  EXPECT_EQ(column(0)->nullable, 1u);
  EXPECT_EQ(column(0)->length, 20);
  EXPECT_EQ(column(1)->drdaType, 0x03);
  EXPECT_EQ(column(1)->ccsid, 37);
  int ready = 0;
  ASSERT_EQ(rs->getNextRow(&ready), 0) << errorNumbers();
  ASSERT_EQ(rs->getColumnDataForRow(0), 0) << errorNumbers();
  EXPECT_EQ(textAt(0), "abc");
  EXPECT_EQ(int32At(1), 9);
}

// SQLDHGRP: absent, or its fields and strings passed over exactly.
TEST_F(ResultSetTest, DescriptorHeaderIsReadAndDropped) {
  for (const Bytes& body : {Bytes("\xff", 1), u8(0) + Bytes(12, '\x01') + u16(6u) + "TESTDB" + u16(3u) + "SCH" + u16(0u)}) {
    // A second object follows so that reading too far would land in it and move the position past
    // p.endOffset, instead of merely hitting the end of the reply.
    reply(chainOf({object(0x2102, body) + object(0x2102, u16(0u))}));
    CodePoint p;
    // processSQLDH() expects the object's header to have been read already and starts at its
    // contents.
    ASSERT_EQ(r.readCodePoint(&p), 0);
    ASSERT_EQ(rs->processSQLDH(), 0) << errorNumbers();
    EXPECT_EQ(r.current->position, p.endOffset);
  }
  // A length beyond the reply is refused.
  reply(chainOf({object(0x2102, u8(0) + Bytes(12, '\x01') + u16(600u) + "TESTDB")}));
  // The last string claims 600 bytes where six are left. The check below asks for a failure with
  // some error recorded and does not pin its number.
  CodePoint p;
  ASSERT_EQ(r.readCodePoint(&p), 0);
  EXPECT_EQ(rs->processSQLDH(), 1);
  EXPECT_NE(errorNumbers(), "");
}

TEST_F(ResultSetTest, AHundredColumnsSpanTwoTriplets) {
  std::vector<Bytes> entries;
  Bytes values;
  for (int i = 0; i < 100; i++) {
    // Every fifth column a SMALLINT, so a misread header shows.
    entries.push_back(i % 5 == 4 ? entry(0x04, 2) : entry(0x02, 4));
    // Has to follow the same pattern as the entries above: 80 INTEGERs and 20 SMALLINTs, 360 bytes
    // of column data.
    values += i % 5 == 4 ? u16(static_cast<unsigned>(i)) : u32(static_cast<uint32_t>(i));
  }
  // The entries are split 84 and 16, so column 84 is the first one described by the second
  // triplet.
  open(entries, row(values) + endOfRows());
  ASSERT_EQ(rs->columns.getCount(), 100u);
  int ready = 0;
  ASSERT_EQ(rs->getNextRow(&ready), 0) << errorNumbers();
  ASSERT_EQ(rs->getColumnDataForRow(0), 0) << errorNumbers();
  for (int i = 0; i < 100; i++) {
    // Fatal at the first wrong type, since after a misread triplet header the values that follow
    // mean nothing.
    ASSERT_EQ(column(i)->drdaType, i % 5 == 4 ? 0x04 : 0x02) << i;
    int32_t v = 0;
    if (i % 5 == 4) {
      int16_t s;
      memcpy(&s, column(i)->data.data, 2);
      v = s;
    } else {
      v = int32At(i);
    }
    EXPECT_EQ(v, i);
  }
}

TEST_F(ResultSetTest, ColumnThreeThenOneDecodesTheRowOnce) {
  open({entry(0x02, 4), entry(0x32, 10), entry(0x02, 4)},
       row(u32(7) + u16(2) + "ab" + u32(9)) + row(u32(8) + u16(1) + "c" + u32(10)) + endOfRows());
  int ready = 0;
  ASSERT_EQ(rs->getNextRow(&ready), 0);
  // Columns lie one behind the other without offsets, and the VARCHAR in the middle has a varying
  // length, so reaching column 3 means decoding columns 1 and 2 as well.
  ASSERT_EQ(rs->getColumnDataForRow(3), 0) << errorNumbers();
  BufferTmpFile* b = rs->rowReader.current;
  const uint32_t after = b->position;
  EXPECT_EQ(int32At(2), 9);
  // Asked for twice, and after a later column: both calls must be answered from the decoded values
  // without moving the read position.
  ASSERT_EQ(rs->getColumnDataForRow(1), 0);
  ASSERT_EQ(rs->getColumnDataForRow(1), 0);
  EXPECT_EQ(b->position, after);
  EXPECT_EQ(int32At(0), 7);
  // The next row starts where this one ended.
  ASSERT_EQ(rs->getNextRow(&ready), 0);
  ASSERT_EQ(ready, 1);
  ASSERT_EQ(rs->getColumnDataForRow(2), 0);
  EXPECT_EQ(textAt(1), "c");
}

TEST_F(ResultSetTest, UnknownTypeIsRefused) {
  // Identifier 0x50 without a definition ahead of it. The description lets it pass, and the row
  // itself is found; the refusal comes when the column is decoded.
  open({entry(0x50, 4)}, row(u32(1)));
  int ready = 0;
  ASSERT_EQ(rs->getNextRow(&ready), 0);
  EXPECT_EQ(rs->getColumnDataForRow(0), 1);
  EXPECT_EQ(errorNumbers(), "1209");
  // The failing column stays undecoded.
  EXPECT_EQ(rs->columnsDecoded, 0);
}

TEST_F(ResultSetTest, EmptyLobIsCompleteWithoutExtdta) {
  comm.sqlamLevel = 8;
  // The placeholder is the null indicator, one more byte and an 8-byte length of 0. No EXTDTA is
  // scripted, so waiting for one would fail. The 5 in the next column shows that the placeholder
  // was passed over in full.
  open({entry(0xC9, 0x8008), entry(0x02, 4)}, row(u8(0) + u8(0) + Bytes(8, '\0') + u32(5)) + endOfRows());
  int ready = 0;
  ASSERT_EQ(rs->getNextRow(&ready), 0) << errorNumbers();
  ASSERT_EQ(rs->getColumnDataForRow(0), 0) << errorNumbers();
  EXPECT_EQ(column(0)->valueComplete, 1u);
  EXPECT_EQ(column(0)->dataLength, 0u);
  EXPECT_EQ(int32At(1), 5);
}

// The 9-byte placeholder of a nullable LOB column at SQLAM 8: present, length n.
Bytes lobPlaceholder(uint32_t n) { return u8(0) + u8(0) + u32(0) + u32(n); }

std::string valueOf(DrdaDescriptor* d) {
  return std::string(reinterpret_cast<char*>(d->data.data), d->dataLength);
}

// Each LOB column of a row takes the EXTDTA object after the block that is
// its own; the CLOB's DSS also holds an SQLCARD DSS, where this server
// profile goes on reading after the value.
TEST_F(ResultSetTest, LobValuesComeFromTheExtdtaObjectsAfterTheBlock) {
  comm.sqlamLevel = 8;
  comm.serverLevel = 137;
  comm.serverRelease = 50;
  comm.serverSbcsCcsid = comm.clientSbcsCcsid = 1208;
  drdapeer::Dss block, blob, clob, card;
  block.payload = object(0x241A, qrydsc({entry(0xC9, 0x8008), entry(0x03, 4), entry(0xCB, 0x8008)})) +
                  object(0x241B, row(lobPlaceholder(5) + u8(0) + u32(42) + lobPlaceholder(3)) + endOfRows());
  // The column is nullable, so the object starts with an indicator byte ahead of the value. The
  // explicit length keeps the zero byte inside it.
  blob.payload = object(0x146C, u8(0) + Bytes("ab\0de", 5));
  card.payload = object(0x2408, u8(0xFF));
  const Bytes inner = drdapeer::frame(card);
  // The framed SQLCARD is appended to the payload, so this DSS is longer than its EXTDTA object.
  // The value must end with the object and not with the DSS, or xyz would take the next header
  // along.
  clob.payload = object(0x146C, u8(0) + "xyz") + inner;
  reply(drdapeer::chain({block, blob, clob}));
  // Stops after the block and leaves the EXTDTA objects unread; decoding the row fetches them in
  // column order.
  ASSERT_EQ(req->processReply(), 0) << errorNumbers();
  int ready = 0;
  ASSERT_EQ(rs->getNextRow(&ready), 0) << errorNumbers();
  ASSERT_EQ(ready, 1);
  ASSERT_EQ(rs->getColumnDataForRow(0), 0) << errorNumbers();
  EXPECT_EQ(column(0)->valueComplete, 1u);
  EXPECT_EQ(valueOf(column(0)), std::string("ab\0de", 5));
  // Kept in the column: the statement buffer is the next reply's.
  EXPECT_EQ(column(0)->directData, nullptr);
  EXPECT_EQ(int32At(1), 42);
  EXPECT_EQ(column(2)->valueComplete, 1u);
  EXPECT_EQ(valueOf(column(2)), "xyz");
  EXPECT_EQ(column(2)->directData, nullptr);
  ASSERT_EQ(rs->getNextRow(&ready), 0) << errorNumbers();
  EXPECT_EQ(ready, 0);
  // The rest of the reply is the SQLCARD, read from its own header.
  EXPECT_EQ(r.current->segmentEnd, r.current->position);
  // Reads what the LOB values left over, so the whole reply is used up.
  ASSERT_EQ(req->processReply(), 0) << errorNumbers();
  EXPECT_EQ(r.current->position, r.current->totalLength());
  EXPECT_EQ(errorNumbers(), "");
}

// A value that the reply does not hold comes with the reply to a CNTQRY.
TEST_F(ResultSetTest, LobValueMissingFromTheReplyIsAskedForWithACntqry) {
  // With 0x8004 at SQLAM 7 the placeholder is a bare 4-byte length, and the type is not nullable,
  // so neither the row nor the EXTDTA carries an indicator byte.
  open({entry(0xC8, 0x8004)}, row(u32(4)));
  sock.give(chainOf({object(0x146C, "wxyz")}));
  sock.written.clear();
  int ready = 0;
  ASSERT_EQ(rs->getNextRow(&ready), 0) << errorNumbers();
  // Decoding the column is what sends the CNTQRY: the row has been delivered, but its four bytes
  // have not arrived.
  ASSERT_EQ(rs->getColumnDataForRow(0), 0) << errorNumbers();
  EXPECT_EQ(column(0)->valueComplete, 1u);
  EXPECT_EQ(valueOf(column(0)), "wxyz");
  std::vector<drdapeer::ParsedDss> sentChain = written();
  ASSERT_EQ(sentChain.size(), 1u);
  drdapeer::Command c;
  std::string why;
  ASSERT_TRUE(drdapeer::parseCommand(sentChain[0], &c, &why)) << why;
  EXPECT_EQ(c.codePoint, 0x2006);
  EXPECT_EQ(errorNumbers(), "");
}

// A LUW 9.5 server at SQLAM 8 sends the next block ahead of a LOB value: the
// block waits, the value comes with the CNTQRY's reply, and the rows go on
// in the block that waited.
TEST_F(ResultSetTest, BlockAheadOfALobValueWaitsForTheRows) {
  comm.sqlamLevel = 8;
  comm.serverLevel = 137;
  comm.serverRelease = 95;
  // The second DSS holds a block where the first row's LOB value would be expected, which is the
  // case under test.
  reply(chainOf({object(0x241A, qrydsc({entry(0xC9, 0x8008), entry(0x02, 4)})) +
                     object(0x241B, row(lobPlaceholder(3) + u32(1))),
                 object(0x241B, row(lobPlaceholder(0) + u32(2)) + endOfRows())}));
  ASSERT_EQ(req->processReply(), 0) << errorNumbers();
  // Answers the CNTQRY that decoding the first row sends; there is one such answer, so a second
  // request would find nothing to read.
  sock.give(chainOf({object(0x146C, u8(0) + "abc")}));
  sock.written.clear();
  int ready = 0;
  ASSERT_EQ(rs->getNextRow(&ready), 0) << errorNumbers();
  ASSERT_EQ(rs->getColumnDataForRow(0), 0) << errorNumbers();
  EXPECT_EQ(column(0)->valueComplete, 1u);
  EXPECT_EQ(valueOf(column(0)), "abc");
  EXPECT_EQ(int32At(1), 1);
  // This row comes out of the block that was set aside. Its LOB has length 0 and needs no further
  // request, which is why a single chain is counted at the end.
  ASSERT_EQ(rs->getNextRow(&ready), 0) << errorNumbers();
  ASSERT_EQ(ready, 1);
  ASSERT_EQ(rs->getColumnDataForRow(0), 0) << errorNumbers();
  EXPECT_EQ(column(0)->valueComplete, 1u);
  EXPECT_EQ(column(0)->dataLength, 0u);
  EXPECT_EQ(int32At(1), 2);
  ASSERT_EQ(rs->getNextRow(&ready), 0) << errorNumbers();
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(written().size(), 1u);
  EXPECT_TRUE(sock.written.empty());
  EXPECT_EQ(errorNumbers(), "");
}

// The reply walk meets the EXTDTA before the row was decoded: the row is
// decoded then, and its LOB column takes the object.
TEST_F(ResultSetTest, ExtdtaTheWalkMeetsGoesToTheRowsLobColumn) {
  reply(chainOf({object(0x241A, qrydsc({entry(0xC8, 0x8004), entry(0x02, 4)})) +
                     object(0x241B, row(u32(3) + u32(7))),
                 object(0x146C, "abc")}));
  ASSERT_EQ(req->processReply(), 0) << errorNumbers();
  int ready = 0;
  ASSERT_EQ(rs->getNextRow(&ready), 0) << errorNumbers();
  ASSERT_EQ(ready, 1);
  // The second walk starts at the EXTDTA. Nobody has asked for a column yet, so the walk has to
  // decode the row first to learn which column the object belongs to.
  ASSERT_EQ(req->processReply(), 0) << errorNumbers();
  EXPECT_EQ(rs->columnsDecoded, 2);
  EXPECT_EQ(column(0)->valueComplete, 1u);
  EXPECT_EQ(valueOf(column(0)), "abc");
  EXPECT_EQ(int32At(1), 7);
  EXPECT_EQ(r.current->position, r.current->totalLength());
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(ResultSetTest, LobOfFourGigabytesIsRefusedNotWrapped) {
  // Selects the placeholder of one byte and an 8-byte length, here 0x0000000100000000 or
  // 4294967296.
  comm.sqlamLevel = 8;
  // The low 32 bits of this length are 0: wrapped, it would read as empty.
  open({entry(0xC8, 0x8008)}, row(drdapeer::hex("000000000100000000")));
  int ready = 0;
  ASSERT_EQ(rs->getNextRow(&ready), 0) << errorNumbers();
  EXPECT_EQ(rs->getColumnDataForRow(0), 1);
  EXPECT_EQ(column(0)->valueComplete, 0u);
  EXPECT_EQ(errorNumbers(), "2725");
}

TEST_F(ResultSetTest, DateTextLongerThanTheWorkBufferIsRefused) {
  // A date is normally 10 characters. The description accepts the length 1024, so the limit is
  // enforced when the value is decoded.
  open({entry(0x21, 1024)}, row(u8(0) + Bytes(1024, '1')));
  int ready = 0;
  ASSERT_EQ(rs->getNextRow(&ready), 0);
  EXPECT_EQ(rs->getColumnDataForRow(0), 1);
  EXPECT_EQ(errorNumbers(), "8421");
}

// ---- rows across segments and blocks ---------------------------------------------

Bytes numberedRows(int first, int count) {
  // A row is 2 marker bytes, 4 for the number, 2 for the name's length and the name: 13 bytes for
  // row 1, 16 from row 1000 on.
  Bytes out;
  for (int i = first; i < first + count; i++) {
    std::string name = "row-" + std::to_string(i);
    out += row(u32(static_cast<uint32_t>(i)) + u16(static_cast<unsigned>(name.size())) + name);
  }
  return out;
}

// Reads every row, checking values and order; the number read.
int readNumbered(ResultSetTest* t, DrdaResultSetRequest* rs, int first) {
  int n = 0;
  for (;;) {
    int ready = 0;
    // A failure and the end of the rows both leave the loop, so callers tell them apart by the
    // count and by errorNumbers().
    if (rs->getNextRow(&ready) || !ready) break;
    if (rs->getColumnDataForRow(0)) break;
    DrdaDescriptor* id = static_cast<DrdaDescriptor*>(rs->columns.at(0));
    DrdaDescriptor* name = static_cast<DrdaDescriptor*>(rs->columns.at(1));
    int32_t v;
    memcpy(&v, id->data.data, 4);
    std::string text(reinterpret_cast<char*>(name->data.data), name->dataLength);
    EXPECT_EQ(v, first + n);
    EXPECT_EQ(text, "row-" + std::to_string(first + n));
    // Stops at the first wrong number, or one lost row would report a failure for all that follow.
    if (v != first + n) break;
    n++;
  }
  (void)t;
  return n;
}

class SegmentTest : public ResultSetTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SegmentTest, QueryDataCrossingSegmentsReadsRight) {
  // About 40000 bytes per 3000 rows: the block spans several 32767-byte segments.
  const Bytes rows = numberedRows(1, 6000) + endOfRows();
  // Both forms carry the same rows. Streamed data is cut into segments with continuation headers;
  // the other form is a single object with an extended length.
  const Bytes data = GetParam() ? drdapeer::streamed(0x241B, rows) : object(0x241B, rows);
  reply(chainOf({object(0x241A, qrydsc({entry(0x02, 4), entry(0x32, 20)})) + data}));
  ASSERT_EQ(req->processReply(), 0) << errorNumbers();
  // The continuation headers stayed behind in the one copy.
  EXPECT_EQ(rs->rowReader.current->totalLength(), rows.size());
  EXPECT_EQ(readNumbered(this, rs, 1), 6000);
  EXPECT_EQ(errorNumbers(), "");
  // All rows were in the one reply, so no continuation may have been requested.
  EXPECT_EQ(sock.writes, 0);
}

INSTANTIATE_TEST_SUITE_P(Lengths, SegmentTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Streamed") : std::string("Extended");
                         });

TEST_F(ResultSetTest, RowSplitAcrossBlocksIsJoinedAndContinuationsAreIdentical) {
  comm.serverLevel = 137;
  comm.serverRelease = 95;
  // Set by hand, as no open reply has supplied it; the CNTQRY has to return these eight bytes.
  rs->packageName.queryInstanceIdLength = 8;
  memcpy(rs->packageName.queryInstanceId, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  // The rows take 9 * 13 + 51 * 14 = 831 bytes and the end marker 21. The cut at 301 falls in row
  // 23, right after its two marker bytes, and the cut at 600 in row 44, between the two bytes of
  // its name length. Even a length field must therefore be joined across blocks.
  const Bytes all = numberedRows(1, 60) + endOfRows();
  // Three blocks, each cut in the middle of a row.
  const Bytes b1 = all.substr(0, 301), b2 = all.substr(301, 299), b3 = all.substr(600);
  reply(chainOf({object(0x241A, qrydsc({entry(0x02, 4), entry(0x32, 20)})) + object(0x241B, b1)}));
  ASSERT_EQ(req->processReply(), 0) << errorNumbers();
  sock.give(chainOf({object(0x241B, b2)}));
  // Besides the last rows this reply has the end-of-query message and its SQLCARD, which the walk
  // must process to mark the query as closed.
  sock.give(chainOf({object(0x241B, b3) + object(0x220B, object(0x1149, u16(0u))) +
                     object(0x2408, u8(0) + u32(100) + "02000SQLRI01F\xff\xff")}));
  sock.written.clear();
  EXPECT_EQ(readNumbered(this, rs, 1), 60);
  EXPECT_EQ(errorNumbers(), "");
  // The rest of the last reply ends the query; nothing more is asked for.
  int ready = 1;
  EXPECT_EQ(rs->getNextRow(&ready), 0);
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(rs->queryOpen, 0u);
  // The declarators are evaluated from left to right, so first is the earlier CNTQRY and second
  // the later one.
  std::vector<drdapeer::ParsedDss> first = written(), second = written();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(drdapeer::toHex(first[0].payload), drdapeer::toHex(second[0].payload));
  EXPECT_EQ(first[0].correlation, second[0].correlation);
  drdapeer::Command cntqry;
  std::string why;
  ASSERT_TRUE(drdapeer::parseCommand(first[0], &cntqry, &why)) << why;
  EXPECT_EQ(cntqry.codePoint, 0x2006);
  ASSERT_NE(cntqry.find(0x2114), nullptr);
  EXPECT_EQ(drdapeer::toHex(cntqry.find(0x2114)->data), "00 00 02 00");
  ASSERT_NE(cntqry.find(0x215B), nullptr);
  EXPECT_EQ(drdapeer::toHex(cntqry.find(0x215B)->data), "01 02 03 04 05 06 07 08");
  EXPECT_EQ(cntqry.count(0x2113), 1u);
  EXPECT_TRUE(sock.written.empty());
}

// A statement that does not wait: the CNTQRY's reply is left for later
// while it has not begun, asked for again at each fetch without another
// CNTQRY, and walked once it is there.
class AsyncOwner : public DrdaStatementOwner {
 public:
  // Hands out the address, so the request itself sets the flag when a reply is outstanding and
  // clears it once the reply has been read.
  uint32_t* asyncReplyPending() override { return &pending; }
  uint32_t pending = 0;
};

TEST_F(ResultSetTest, ContinuationReplyStillToComeIsAwaitedAtTheNextFetch) {
  AsyncOwner owner;
  req->owner = &owner;
  // No end marker follows the two rows, so the third fetch has to ask for more.
  open({entry(0x02, 4), entry(0x32, 20)}, numberedRows(1, 2));
  // One failed read for the fetch that ends readNumbered() and one for the direct fetch after it;
  // both must report ready 0 without an error.
  sock.fail(-3);
  sock.fail(-3);
  sock.written.clear();
  EXPECT_EQ(readNumbered(this, rs, 1), 2);
  EXPECT_EQ(owner.pending, 1u);
  EXPECT_EQ(rs->queryOpen, 1u);
  const size_t sentOnce = sock.written.size();
  EXPECT_GT(sentOnce, 0u);
  int ready = 1;
  ASSERT_EQ(rs->getNextRow(&ready), 0) << errorNumbers();
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(owner.pending, 1u);
  // The same number of bytes as before: a fetch with a reply outstanding reads again but does not
  // repeat the CNTQRY.
  EXPECT_EQ(sock.written.size(), sentOnce);
  sock.give(chainOf({object(0x241B, numberedRows(3, 1) + endOfRows()) + object(0x220B, object(0x1149, u16(0u))) +
                     object(0x2408, u8(0) + u32(100) + "02000SQLRI01F\xff\xff")}));
  EXPECT_EQ(readNumbered(this, rs, 3), 1);
  EXPECT_EQ(owner.pending, 0u);
  ASSERT_EQ(rs->getNextRow(&ready), 0) << errorNumbers();
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(rs->queryOpen, 0u);
  EXPECT_EQ(sock.written.size(), sentOnce);
  EXPECT_EQ(errorNumbers(), "");
  // The owner is a local of this test and is gone by the time TearDown() deletes the request.
  req->owner = nullptr;
}

TEST_F(ResultSetTest, RowWithSqlcode802IsDeliveredWithItsError) {
  // The byte after the SQLCA is 0, so the columns are there in spite of the error and have to be
  // delivered with it.
  open({entry(0x02, 4)}, rowSqlca(802, "22003", "ZERO DIVIDE") + u8(0) + u32(4) + row(u32(5)) + endOfRows());
  int ready = 0;
  // Return value and ready are separate answers: 1 with ready 1 is an error that has a row, 1 with
  // ready 0 is an error without one.
  EXPECT_EQ(rs->getNextRow(&ready), 1);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(rs->rowError, 1u);
  ZuError* e = ZuErrorKeeper::getLastError();
  ASSERT_NE(e, nullptr);
  // The server sent 22003. The state changes because of the message text, as the next test shows
  // with the same code and state but another text.
  EXPECT_EQ(stateOf(e), "22012");
  ASSERT_EQ(rs->getColumnDataForRow(0), 0);
  EXPECT_EQ(int32At(0), 4);
  ZuErrorKeeper::clearLastError();
  // The next row has no error of its own.
  EXPECT_EQ(rs->getNextRow(&ready), 0);
  EXPECT_EQ(ready, 1);
}

TEST_F(ResultSetTest, OverflowOtherThanZeroDivideKeepsItsState) {
  open({entry(0x02, 4)}, rowSqlca(802, "22003", "OVERFLOW") + u8(0) + u32(4) + endOfRows());
  int ready = 0;
  EXPECT_EQ(rs->getNextRow(&ready), 1);
  EXPECT_EQ(ready, 1);
  ZuError* e = ZuErrorKeeper::getLastError();
  ASSERT_NE(e, nullptr);
  EXPECT_NE(stateOf(e), "22012");
}

TEST_F(ResultSetTest, RowErrorThatIsNotARowErrorEndsTheRows) {
  // The data group is absent, and a well-formed row follows to show that nothing after such an
  // error is delivered.
  open({entry(0x02, 4)}, rowSqlca(-904, "57011", "RESOURCE") + u8(0xFF) + row(u32(1)));
  int ready = 0;
  EXPECT_EQ(rs->getNextRow(&ready), 1);
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(rs->endOfData, 1u);
}

TEST_F(ResultSetTest, QueryInstanceIdLongerThanTheRecordIsAProtocolError) {
  // 65 bytes are too many for the record. The length must still be 0 afterwards, so a later CNTQRY
  // does not send a partial identifier.
  reply(chainOf({object(0x215B, Bytes(65, 'i'))}));
  CodePoint point;
  ASSERT_EQ(r.readCodePoint(&point), 0);
  int more = 1, failed = 0;
  EXPECT_EQ(rs->processCodePoint(&point, &more, &failed), 1);
  EXPECT_EQ(errorNumbers(), "8348");
  EXPECT_EQ(rs->packageName.queryInstanceIdLength, 0);
}

TEST_F(ResultSetTest, OutputOverridesDescribeLocatorsForAtMost84Columns) {
  req->outputOverrideNeeded = 1;
  std::vector<Bytes> entries = {entry(0xC9, 0x8008), entry(0x02, 4), entry(0xCB, 0x8008)};
  open(entries, Bytes());
  sock.written.clear();
  // Only writes the request into the buffer; sending is left to the caller, so the test does it in
  // the next line.
  ASSERT_EQ(rs->continueQuery(), 0) << errorNumbers();
  ASSERT_EQ(w.sendRequest(1, 0, &r), 0);
  std::vector<drdapeer::ParsedDss> chain = written();
  // The command and, in a DSS of its own, the object with the overrides. The flags 0x50 say that
  // another DSS follows and that it has the same correlation number.
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].flags & 0x50, 0x50);
  std::vector<drdapeer::ParsedObject> objects;
  std::string why;
  ASSERT_TRUE(drdapeer::parseObjects(chain[1].payload, &objects, &why)) << why;
  ASSERT_EQ(objects.size(), 1u);
  // Its triplet has length 0x0C, 3 + 3 * 3. The LOB columns get the types 0x19 and 0x1B with
  // length 4, and the INTEGER between them gets three zero bytes, meaning no override.
  EXPECT_EQ(objects[0].codePoint, 0x2415);
  EXPECT_EQ(drdapeer::toHex(objects[0].data),
            "0C 76 D0 19 00 04 00 00 00 1B 00 04 09 71 E0 54 00 01 D0 00 01 06 71 F0 E0 00 00");
  // The column's own description is switched as well, because the rows that follow arrive in the
  // overridden form.
  EXPECT_EQ(column(0)->drdaType, 0x19);

  // 85 columns cannot be described in the one triplet: refused, nothing written.
  for (int i = 0; i < 82; i++) rs->columns.add(new DrdaDescriptor(req));
  // One more than fits: 3 + 3 * 85 = 258 does not go into the one-byte length. The refusal must
  // come before anything is written, or half a request would be left in the buffer.
  ASSERT_EQ(rs->columns.getCount(), 85u);
  EXPECT_EQ(rs->continueQuery(), 1);
  EXPECT_EQ(errorNumbers(), "8420");
  EXPECT_EQ(w.current->totalLength(), 0u);
}

// ---- close -----------------------------------------------------------------------

Bytes commitReply() {
  // The end of the unit of work, with the value 1 for committed, followed by an empty SQLCARD. The
  // connection hook then receives 0, not rolled back.
  return chainOf({object(0x220C, object(0x1149, u16(0u)) + object(0x2115, "\x01")), object(0x2408, "\xff")});
}

TEST_F(ResultSetTest, EndedQueryUnderAutocommitIsCommittedOnceWithoutClose) {
  // The state after the server has ended the query by itself: there is nothing to close, but the
  // commit is still due.
  rs->queryOpen = 0;
  rs->queryEnded = 1;
  sock.steps.clear();
  sock.give(commitReply());
  sock.written.clear();
  ASSERT_EQ(rs->closeQuery(), 0) << errorNumbers();
  std::vector<drdapeer::ParsedDss> chain = written();
  ASSERT_EQ(chain.size(), 1u);
  drdapeer::Command command;
  std::string why;
  ASSERT_TRUE(drdapeer::parseCommand(chain[0], &command, &why)) << why;
  EXPECT_EQ(command.codePoint, 0x200E);
  EXPECT_EQ(hooks.ended, (std::vector<int>{0}));
  // Never twice.
  ASSERT_EQ(rs->closeQuery(), 0);
  EXPECT_TRUE(sock.written.empty());
  // Without autocommit nothing is sent.
  rs->commitDone = 0;
  comm.autocommit = 0;
  ASSERT_EQ(rs->closeQuery(), 0);
  EXPECT_TRUE(sock.written.empty());
}

TEST_F(ResultSetTest, OpenQueryUnderAutocommitClosesAndCommitsInOneChain) {
  rs->packageName.queryInstanceIdLength = 8;
  sock.steps.clear();
  // One SQLCARD answers the CLSQRY; the end of the unit of work and the second SQLCARD answer the
  // commit.
  sock.give(chainOf({object(0x2408, "\xff"), object(0x220C, object(0x2115, "\x01")), object(0x2408, "\xff")}));
  sock.written.clear();
  ASSERT_EQ(rs->closeQuery(), 0) << errorNumbers();
  std::vector<drdapeer::ParsedDss> chain = written();
  ASSERT_EQ(chain.size(), 2u);
  // The chaining flag tells the server that the commit follows, so both commands cost one round
  // trip.
  EXPECT_EQ(chain[0].flags & 0x40, 0x40);
  drdapeer::Command close, commit;
  std::string why;
  ASSERT_TRUE(drdapeer::parseCommand(chain[0], &close, &why)) << why;
  ASSERT_TRUE(drdapeer::parseCommand(chain[1], &commit, &why)) << why;
  EXPECT_EQ(close.codePoint, 0x2005);
  EXPECT_EQ(close.count(0x2113), 1u);
  EXPECT_EQ(close.count(0x215B), 1u);
  EXPECT_EQ(commit.codePoint, 0x200E);
  EXPECT_EQ(rs->queryOpen, 0u);
  EXPECT_EQ(rs->queryEnded, 1u);

  // Without the chained commit the CLSQRY goes alone.
  rs->queryOpen = 1;
  req->mayChainCommit = 0;
  // A single SQLCARD now, since without the commit no end of a unit of work comes back.
  sock.give(chainOf({object(0x2408, "\xff")}));
  ASSERT_EQ(rs->closeQuery(), 0) << errorNumbers();
  chain = written();
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0].flags & 0x40, 0);
}

// The statement's executed flag: a query the server did not end is closed
// under autocommit only while the statement counts as executed, and every
// close clears the flag.
class ExecutedOwner : public DrdaStatementOwner {
 public:
  // Returns the address so that closeQuery() can both read the flag and clear it.
  int* executedFlag() override { return &executed; }
  int executed = 1;
};

TEST_F(ResultSetTest, QueryNotOpenIsClosedWhileTheStatementCountsAsExecuted) {
  ExecutedOwner owner;
  req->owner = &owner;
  // Neither open nor ended, so the executed flag alone decides whether a CLSQRY is sent.
  rs->queryOpen = 0;
  rs->queryEnded = 0;
  sock.steps.clear();
  sock.give(chainOf({object(0x2408, "\xff"), object(0x220C, object(0x2115, "\x01")), object(0x2408, "\xff")}));
  sock.written.clear();
  ASSERT_EQ(rs->closeQuery(), 0) << errorNumbers();
  std::vector<drdapeer::ParsedDss> chain = written();
  ASSERT_EQ(chain.size(), 2u);
  drdapeer::Command close;
  std::string why;
  ASSERT_TRUE(drdapeer::parseCommand(chain[0], &close, &why)) << why;
  EXPECT_EQ(close.codePoint, 0x2005);
  EXPECT_EQ(owner.executed, 0);
  // Not executed (any more): nothing is sent.
  rs->queryEnded = 0;
  sock.written.clear();
  ASSERT_EQ(rs->closeQuery(), 0) << errorNumbers();
  EXPECT_TRUE(sock.written.empty());
  // The commit of an ended query clears it too.
  owner.executed = 1;
  rs->queryEnded = 1;
  sock.give(commitReply());
  ASSERT_EQ(rs->closeQuery(), 0) << errorNumbers();
  EXPECT_EQ(owner.executed, 0);
  req->owner = nullptr;
}

// ---- package names of result sets --------------------------------------------

Bytes padded(const std::string& text, size_t width) {
  // The text must not be longer than the width, as the unsigned difference would wrap. Padding
  // comes before the conversion so that the blanks become EBCDIC too.
  return drdapeer::ebcdic(text + std::string(width - text.size(), ' '));
}

TEST_F(ResultSetTest, PackageNameInTheFixedAndTheLongForm) {
  comm.ddmCcsid = 500;
  const Bytes token("TOKEN123", 8);
  // The fixed form is 3 * 18 + 8 + 2 = 64 bytes. The token is raw ASCII here although the names
  // are EBCDIC, because it is copied and not converted.
  reply(chainOf({object(0x2113, padded("TESTDB", 18) + padded("coll", 18) + padded("PKGA", 18) + token + u16(7u))}));
  ASSERT_EQ(req->processReply(), 0) << errorNumbers();
  DrdaResultSetRequest* fixed = rs->next;
  ASSERT_NE(fixed, nullptr);
  EXPECT_STREQ(fixed->packageName.rdbName, "TESTDB");
  // The name was sent in lower case and comes back in upper case, and the blanks that padded it to
  // 18 are gone.
  EXPECT_STREQ(fixed->packageName.collection, "COLL");
  EXPECT_STREQ(fixed->packageName.packageId, "PKGA");
  EXPECT_EQ(fixed->packageName.section, 7);
  EXPECT_EQ(memcmp(fixed->packageName.consistencyToken, "TOKEN123", 8), 0);
  EXPECT_EQ(fixed->ownPackageName, 1u);

  comm.ddmCcsid = 1208;
  const std::string longName(100, 'L');
  // In this form each name has its length in front, so a collection of 100 characters fits, far
  // over the 18 of the fixed form.
  reply(chainOf({object(0x2113, u16(6u) + "TESTDB" + u16(100u) + longName + u16(4u) + "PKGB" + token + u16(9u))}));
  ASSERT_EQ(req->processReply(), 0) << errorNumbers();
  ASSERT_NE(fixed->next, nullptr);
  EXPECT_EQ(std::string(fixed->next->packageName.collection), longName);
  EXPECT_EQ(fixed->next->packageName.section, 9);

  // Neither form: refused.
  reply(chainOf({object(0x2113, Bytes(66, 'p'))}));
  // 66 bytes do not match the fixed size, and read as a length the first two bytes, 0x7070, reach
  // far beyond the object.
  EXPECT_EQ(req->processReply(), 1);
  EXPECT_EQ(errorNumbers(), "8348");
}

TEST_F(ResultSetTest, ContinuationOfACallOnISeriesAsksForExternalData) {
  // The parameter checked below is expected for this server class together with a CALL, so both
  // are set before the continuation is written.
  comm.serverClass = DRDA_CLASS_ISERIES;
  req->isCall = 1;
  ASSERT_EQ(rs->continueQuery(), 0) << errorNumbers();
  ASSERT_EQ(w.sendRequest(1, 0, &r), 0);
  std::vector<drdapeer::ParsedDss> chain = written();
  ASSERT_EQ(chain.size(), 1u);
  drdapeer::Command c;
  std::string why;
  ASSERT_TRUE(drdapeer::parseCommand(chain[0], &c, &why)) << why;
  ASSERT_NE(c.find(0x2148), nullptr);
  EXPECT_EQ(drdapeer::toHex(c.find(0x2148)->data), "02");
  EXPECT_EQ(rs->continuationIssued, 1u);
}

}  // namespace
