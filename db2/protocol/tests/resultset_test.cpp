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
#include "requestenv.h"
#include "zumemory.h"

using drdapeer::Bytes;
using drdapeer::object;
using drdapeer::u16;
using drdapeer::u32;

namespace {

char* copyText(const char* text) {
  size_t n = strlen(text) + 1;
  char* c = static_cast<char*>(ramMalloc(n));
  memcpy(c, text, n);
  return c;
}

Bytes u8(unsigned v) { return Bytes(1, static_cast<char>(v)); }

// One FD:OCA entry of the group descriptor.
Bytes entry(unsigned type, unsigned length) { return u8(type) + u16(length); }

// A query descriptor: the group triplet(s), 84 entries each at most, and
// the row layouts of an SQLCA and the data group.
Bytes qrydsc(const std::vector<Bytes>& entries) {
  Bytes out;
  for (size_t i = 0; i < entries.size(); i += 84) {
    size_t n = entries.size() - i < 84 ? entries.size() - i : 84;
    out += u8(static_cast<unsigned>(3 + 3 * n)) + "\x76\xd0";
    for (size_t j = 0; j < n; j++) out += entries[i + j];
  }
  return out + drdapeer::hex("0971e0540001d00001 0671f0e00000");
}

// A row: no SQLCA, the data group present, the columns' bytes.
Bytes row(const Bytes& columns) { return Bytes("\xff\x00", 2) + columns; }

// The SQLCA of SQLCODE +100 (SQLAM 7) with no row after it.
Bytes endOfRows() {
  return u8(0) + u32(100) + "02000SQLRI01F" + "\xff\xff" + "\xff";
}

// A row SQLCA with an SQLCAXGRP carrying message text (SQLAM 7).
Bytes rowSqlca(int32_t sqlcode, const char* state, const std::string& message) {
  Bytes x = u32(0) + u32(0) + u32(0) + Bytes(12, '\0') + Bytes(11, ' ');
  x += u16(0u);  // RDB name
  x += u16(static_cast<unsigned>(message.size())) + message + u16(0u);
  return u8(0) + u32(static_cast<uint32_t>(sqlcode)) + state + "SQLRI01F" + u8(0) + x + u8(0xFF);
}

class ResultSetTest : public RequestEnv {
 protected:
  void SetUp() override {
    RequestEnv::SetUp();
    useTestCatalogue();
    comm.rdbName = copyText("testdb");
    comm.collection = copyText("nullid");
    comm.packageName = copyText("KWOS510");
    comm.freeSections = {5};
    comm.queryBlockSize = 512;
    req = new DrdaStatementRequest(&comm);
    req->packageName.section = 3;
    rs = new DrdaResultSetRequest(req, 2);
    rs->packageName = req->packageName;
    req->resultSets = req->currentResultSet = rs;
    rs->queryOpen = rs->queryStarted = 1;
  }
  void TearDown() override {
    delete req;
    RequestEnv::TearDown();
  }
  // A reply with the query descriptor and one block, walked as an OPNQRY's.
  void open(const std::vector<Bytes>& entries, const Bytes& block) {
    reply(chainOf({object(0x241A, qrydsc(entries)) + object(0x241B, block)}));
    ASSERT_EQ(req->processReply(), 0) << errorNumbers();
  }
  DrdaDescriptor* column(ZUSIZE_T i) { return static_cast<DrdaDescriptor*>(rs->columns.at(i)); }
  int32_t int32At(ZUSIZE_T i) {
    int32_t v;
    memcpy(&v, column(i)->data.data, 4);
    return v;
  }
  std::string textAt(ZUSIZE_T i) {
    return std::string(reinterpret_cast<char*>(column(i)->data.data), column(i)->dataLength);
  }
  // The request chains written since the last look.
  std::vector<drdapeer::ParsedDss> written() {
    std::vector<drdapeer::ParsedDss> chain;
    size_t used = 0;
    std::string why;
    EXPECT_TRUE(drdapeer::parseChain(sock.written, &chain, &used, &why)) << why;
    sock.written.erase(0, used);
    return chain;
  }

  DrdaStatementRequest* req = nullptr;
  DrdaResultSetRequest* rs = nullptr;
};

// ---- descriptions and decoders ----------------------------------------------------

struct DecodeCase {
  const char* name;
  Bytes entry;
  Bytes value;  // the column's bytes in the row, null indicator included
  Bytes expected;
  uint32_t dataLength;
  uint32_t isNull;
};

class DecodeTest : public ResultSetTest, public ::testing::WithParamInterface<DecodeCase> {};

Bytes bytesOf(const void* p, size_t n) { return Bytes(static_cast<const char*>(p), n); }

Bytes intBytes(int32_t v) { return bytesOf(&v, 4); }
Bytes shortBytes(int16_t v) { return bytesOf(&v, 2); }
Bytes longBytes(int64_t v) { return bytesOf(&v, 8); }
Bytes doubleBytes(double v) { return bytesOf(&v, 8); }
Bytes floatBytes(float v) { return bytesOf(&v, 4); }
Bytes bigEndian(const Bytes& host) { return Bytes(host.rbegin(), host.rend()); }
Bytes dateBytes(int y, int m, int d) {
  SQL_DATE_STRUCT s{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d)};
  return bytesOf(&s, sizeof s);
}
Bytes timestampBytes() {
  SQL_TIMESTAMP_STRUCT s{2026, 12, 16, 10, 48, 46, 123456000};
  return bytesOf(&s, sizeof s);
}
Bytes packed(const char* hexDigits, uint16_t length, unsigned char scale) {
  Bytes in = drdapeer::hex(hexDigits);
  unsigned char out[88] = {};
  DrdaFDtoInternalDec(out, reinterpret_cast<const unsigned char*>(in.data()), length, scale);
  return bytesOf(out, 88);
}

TEST_P(DecodeTest, OneColumn) {
  const DecodeCase& c = GetParam();
  open({c.entry}, row(c.value) + endOfRows());
  int ready = 0;
  ASSERT_EQ(rs->getNextRow(&ready), 0) << errorNumbers();
  ASSERT_EQ(ready, 1);
  ASSERT_EQ(rs->getColumnDataForRow(1), 0) << errorNumbers();
  EXPECT_EQ(column(0)->isNull, c.isNull);
  if (!c.isNull) {
    EXPECT_EQ(column(0)->dataLength, c.dataLength);
    EXPECT_EQ(drdapeer::toHex(Bytes(reinterpret_cast<char*>(column(0)->data.data), c.dataLength)),
              drdapeer::toHex(c.expected));
  }
  ASSERT_EQ(rs->getNextRow(&ready), 0) << errorNumbers();
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(errorNumbers(), "");
}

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
        DecodeCase{"DecFloat", entry(0xBA, 8), drdapeer::hex("2238000000000005"), drdapeer::hex("2238000000000005"),
                   8, 0},
        // Any indicator but 0 means null, 0x01 as much as 0xFF.
        DecodeCase{"NullByOne", entry(0x03, 4), u8(1), "", 0, 1},
        DecodeCase{"NullByFF", entry(0x33, 40), u8(0xFF), "", 0, 1}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST_F(ResultSetTest, FixedCharacterOfCcsid65535ComesBackByteForByte) {
  DrdaDescriptor* d = new DrdaDescriptor(req);
  d->ccsid = 0xFFFF;
  rs->columns.add(d);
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
  EXPECT_EQ(column(2)->length, 6);
  EXPECT_EQ(column(3)->length, 7);
  EXPECT_EQ(column(3)->scale, 3);
  EXPECT_EQ(column(4)->scale, 6);
  EXPECT_EQ(column(5)->precision, 34);
  EXPECT_EQ(column(6)->lobMaxLength, 0x3FFFFFFF);
  EXPECT_EQ(column(6)->internalTypeOverride, column(6)->getBaseInternalType());
  EXPECT_EQ(rs->hasLobColumns, 1u);
  EXPECT_EQ(req->queryDescriptorSeen, 1u);
}

TEST_F(ResultSetTest, DecFloatOfAnotherLengthFailsTheDescription) {
  reply(chainOf({object(0x241A, qrydsc({entry(0xBA, 12)}))}));
  EXPECT_EQ(req->processReply(), 1);
  EXPECT_EQ(errorNumbers(), "8348");
}

TEST_F(ResultSetTest, AHundredColumnsSpanTwoTriplets) {
  std::vector<Bytes> entries;
  Bytes values;
  for (int i = 0; i < 100; i++) {
    // Every fifth column a SMALLINT, so a misread header shows.
    entries.push_back(i % 5 == 4 ? entry(0x04, 2) : entry(0x02, 4));
    values += i % 5 == 4 ? u16(static_cast<unsigned>(i)) : u32(static_cast<uint32_t>(i));
  }
  open(entries, row(values) + endOfRows());
  ASSERT_EQ(rs->columns.getCount(), 100u);
  int ready = 0;
  ASSERT_EQ(rs->getNextRow(&ready), 0) << errorNumbers();
  ASSERT_EQ(rs->getColumnDataForRow(0), 0) << errorNumbers();
  for (int i = 0; i < 100; i++) {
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
  ASSERT_EQ(rs->getColumnDataForRow(3), 0) << errorNumbers();
  BufferTmpFile* b = rs->rowReader.current;
  const uint32_t after = b->position;
  EXPECT_EQ(int32At(2), 9);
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
  open({entry(0xC9, 0x8008), entry(0x02, 4)}, row(u8(0) + u8(0) + Bytes(8, '\0') + u32(5)) + endOfRows());
  int ready = 0;
  ASSERT_EQ(rs->getNextRow(&ready), 0) << errorNumbers();
  ASSERT_EQ(rs->getColumnDataForRow(0), 0) << errorNumbers();
  EXPECT_EQ(column(0)->valueComplete, 1u);
  EXPECT_EQ(column(0)->dataLength, 0u);
  EXPECT_EQ(int32At(1), 5);
}

TEST_F(ResultSetTest, LobOfFourGigabytesIsRefusedNotWrapped) {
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
  open({entry(0x21, 1024)}, row(u8(0) + Bytes(1024, '1')));
  int ready = 0;
  ASSERT_EQ(rs->getNextRow(&ready), 0);
  EXPECT_EQ(rs->getColumnDataForRow(0), 1);
  EXPECT_EQ(errorNumbers(), "8421");
}

}  // namespace
