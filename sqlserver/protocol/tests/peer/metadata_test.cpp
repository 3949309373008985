// Result descriptions and environment changes read from the TDS peer's
// tokens: column records of COLMETADATA and of COLNAME with COLFMT, the
// compute descriptions, ENVCHANGE entries, and the bit-field helpers.
#include <unistd.h>

#include "tdscolumns.h"
#include "tdscodepage.h"
#include "tdsnettest.h"
#include "tdstoken.h"

using namespace tdsw;
using tdspeer::Bytes;
using tdspeer::Column;
using tdspeer::Kind;
using tdspeer::Type;

namespace {

class MetadataTest : public NetTest {
 protected:
  // The defaults suit types that ignore them: Int4 passes only a name and a type. The length is in
  // the type's own unit, characters for NVarChar and bytes for IntN, so 50 for an nvarchar is
  // expected back as 100 bytes.
  static Column col(const std::string& name, Type type, unsigned length = 4, uint8_t precision = 18,
                    uint8_t scale = 0) {
    Column c;
    c.name = name;
    c.type = type;
    c.length = length;
    c.precision = precision;
    c.scale = scale;
    return c;
  }
  // What a 4.2 login leaves: 8-bit text in the server's character set.
  void tds42() {
    // Called after start() and before run(), so the connection reads the reply as 4.2 tokens. A
    // converter that is already open is kept, because overwriting the pointer would lose the old
    // one.
    conn->tdsVersion = 0x42;
    UErrorCode status = U_ZERO_ERROR;
    if (!conn->serverConverter) conn->serverConverter = ucnv_open("ISO-8859-1", &status);
    if (!conn->clientConverter) conn->clientConverter = ucnv_open("UTF-8", &status);
    ASSERT_TRUE(U_SUCCESS(status));
  }
  // An ENVCHANGE token of raw entries.
  static Bytes env(const Bytes& entries) {
    // The 16-bit length counts the entries only, not the three head bytes (the token byte and the
    // length itself). Nothing checks the entries, so a test can pass several of them or a broken
    // one.
    return tdspeer::u8(0xE3) + tdspeer::le16(static_cast<unsigned>(entries.size())) + entries;
  }
};

TEST(BitFields, CountPositionsFromTheTop) {
  // The arguments after the word are the width and then the position of the field's highest bit,
  // counted from the top bit as 0. Position 11 of 16 with width 1 is therefore bit 15 - 11 = 4,
  // which is 0x0010.
  EXPECT_EQ(get_bitfield16(0x0010, 1, 11), 1);
  // The setter takes the value before the width: value 2, two bits wide, at position 12 is shifted
  // left by 16 - 12 - 2 = 2, giving 0x0008.
  EXPECT_EQ(set_bitfield16(0, 2, 2, 12), 0x0008);
  // Storing 0 has to clear the field and leave its neighbours alone: the two bits at position 12
  // are 0x000C, so 0xFFFF becomes 0xFFF3.
  EXPECT_EQ(set_bitfield16(0xFFFF, 0, 2, 12), 0xFFF3);
  EXPECT_EQ(get_bitfield8(0x80, 1, 0), 1);
  EXPECT_EQ(set_bitfield32(0, 0xFF, 8, 0), 0xFF000000u);
  // The 32-bit form counts the same way: the shift is 32 - 8 - 4 = 20, and 0x00F00000 >> 20 is
  // 0xF.
  EXPECT_EQ(get_bitfield32(0x00F00000, 4, 8), 0xFu);
}

// One column as the peer sends it, with the fields its ColumnRecord must hold afterwards. The
// column's name is checked too, so it is given only once.
struct TypeCase {
  const char* what;
  Column column;
  uint32_t columnSize, dataLength;
  uint16_t scale;
  int16_t sqlType, cType;
};

TEST_F(MetadataTest, ColumnRecordsByTypeUnder70) {
  // The order matters: the flag checks after the loop address columns by number, 3 for the
  // eight-byte IntN, 5 for Int4 and 6 for VarChar. Insert a new case at the end or adjust those
  // numbers. Sizes differ by type: decimal(38,2) reports its precision 38 as the column size but
  // 17 bytes as the data length.
  const TypeCase cases[] = {
      {"nvarchar(50)", col("n", Type::NVarChar, 50), 100, 100, 0, -9, -8},
      {"decimal(38,2)", col("d", Type::DecimalN, 0, 38, 2), 38, 17, 2, 3, 2},
      // A bigint is SQL_BIGINT, never the unknown type 0.
      {"intn 8", col("i8", Type::IntN, 8), 19, 8, 0, SQL_BIGINT, -25},
      {"intn 2", col("i2", Type::IntN, 2), 5, 2, 0, 5, -15},
      {"int4", col("i", Type::Int4), 10, 4, 0, 4, -16},
      {"varchar(20)", col("v", Type::VarChar, 20), 20, 20, 0, 12, 1},
      {"datetime", col("t", Type::DateTime), 23, 8, 3, 11, -13},
  };
  std::vector<Column> cols;
  for (const TypeCase& c : cases) cols.push_back(c.column);
  // All the cases travel in one COLMETADATA, so a record read with the wrong length also spoils
  // the columns after it.
  start({reply("q", tdspeer::columns(cols, tdspeer::kTds70) + tdspeer::done(0x10, 0xC1, 0))});
  EXPECT_EQ(run("q"), 0);
  // Fatal, since the loop below indexes columnInfo by the same count.
  ASSERT_EQ(st->describedColumns, std::size(cases));
  EXPECT_EQ(st->resultKind, 1u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    // ColumnAt counts from 1 while st->columnInfo counts from 0, so the record at i + 1 and the
    // info at i belong to the same column.
    ColumnRecord* r = ColumnAt(st, static_cast<unsigned>(i + 1));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->columnSize, cases[i].columnSize);
    EXPECT_EQ(r->dataLength, cases[i].dataLength);
    EXPECT_EQ(r->transferLength, static_cast<int32_t>(cases[i].dataLength));
    EXPECT_EQ(r->scale, cases[i].scale);
    EXPECT_EQ(r->sqlType, cases[i].sqlType);
    EXPECT_EQ(r->cType, cases[i].cType);
    EXPECT_EQ(narrow(r->columnName), cases[i].column.name);
    EXPECT_EQ(narrow(st->columnInfo[i].baseName), cases[i].column.name);
  }
  // Nullable by the type's rule while the server's flags are not trusted.
  EXPECT_EQ(get_bitfield16(ColumnAt(st, 3)->columnFlags, 1, kFlagNullable), 1);
  // The updatable field is two bits wide, so it can hold the value 2, where the nullable flag next
  // to it is a single bit.
  EXPECT_EQ(get_bitfield16(ColumnAt(st, 3)->columnFlags, 2, kFlagUpdatable), 2);
  // Int4 has one possible length and carries the fixed-length bit; the varchar in column 6 must
  // not.
  EXPECT_EQ(ColumnAt(st, 5)->formatFlags & kFormatFixedLength, kFormatFixedLength);
  EXPECT_EQ(ColumnAt(st, 6)->formatFlags & kFormatFixedLength, 0);
}

TEST_F(MetadataTest, LongNameKeeps128UnitsAndTheNextColumnParses) {
  // The stored name stops at 128 units, yet the reader still has to step over the other 72 on the
  // wire. If it did not, the next column's record would be read from inside this name.
  std::string longName(200, 'x');
  Bytes tokens = tdspeer::columns({col(longName, Type::Int4), col("next", Type::IntN, 2)}, tdspeer::kTds70);
  start({reply("q", tokens + tdspeer::done())});
  EXPECT_EQ(run("q"), 0);
  ASSERT_EQ(st->describedColumns, 2);
  EXPECT_EQ(narrow(ColumnAt(st, 1)->columnName), std::string(128, 'x'));
  EXPECT_EQ(narrow(ColumnAt(st, 2)->columnName), "next");
  // The type byte shows that the second record was entered at its true start, which the name alone
  // would show less directly.
  EXPECT_EQ(ColumnAt(st, 2)->serverType, 0x26);
}

TEST_F(MetadataTest, TextColumnKeepsItsTableName) {
  // TEXT: 4-byte length, the table name in units, then the column name.
  Bytes column = tdspeer::le16(0) + tdspeer::le16(0) + tdspeer::u8(0x23) + tdspeer::le32(0x7FFFFFFF) +
                 tdspeer::le16(4) + tdspeer::utf16le("docs") + tdspeer::u8(4) + tdspeer::utf16le("body");
  // The token is 0x81 with a column count of 1. The record is written by hand to fix each byte:
  // two 16-bit zeros, the type 0x23, then the lengths and names.
  start({reply("q", tdspeer::u8(0x81) + tdspeer::le16(1) + column + tdspeer::done())});
  EXPECT_EQ(run("q"), 0);
  ColumnRecord* r = ColumnAt(st, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->sqlType, -1);
  EXPECT_EQ(r->columnSize, 0x7FFFFFFFu);
  EXPECT_EQ(get_bitfield16(r->columnFlags, 1, kFlagLongData), 1);
  // The column refers to its table by a number that counts from 1, while the name itself is kept
  // in the statement's list of table names.
  EXPECT_EQ(r->tableNumber, 1);
  ASSERT_EQ(st->tableNameCount, 1u);
  EXPECT_EQ(narrow(st->tableNames), "docs");
  EXPECT_EQ(narrow(r->columnName), "body");
}

TEST_F(MetadataTest, MetadataAcrossPacketsInNoWaitModeIsReadAgainWhole) {
  std::vector<Column> cols;
  // Each name has at least eight units, 16 bytes on the wire, so twelve records cannot fit in one
  // packet of this reply. The growing lengths make a mix-up of columns visible.
  for (int i = 0; i < 12; ++i) cols.push_back(col("column_" + std::to_string(i), Type::NVarChar, 10 + i));
  // The last argument keeps packets to the 8-byte TDS header and 40 bytes of data, which splits
  // the metadata over many packets.
  tdspeer::Step s = reply("q", tdspeer::columns(cols, tdspeer::kTds70) + tdspeer::done(), 8 + 40);
  s.delayMs = 100;
  start({s});
  ASSERT_EQ(send("q", kNoWait), 0);
  // Only this first call announces a new response. The calls in the loop continue the same one,
  // and passing the flag again would treat the rest as another response.
  int16_t rc = ProcessTDSStream(st, kStreamNewResponse | kStreamNoWait, 0);
  EXPECT_EQ(rc, 2);
  // A result of 2 means the data has not all arrived. No column may be described yet, because the
  // half-read token is parsed again from its start.
  EXPECT_EQ(st->describedColumns, 0);
  int calls = 1;
  // The limit turns a stream that never completes into a failed check instead of a hang: about 200
  // calls 20 ms apart give some four seconds, against a delay of 100 ms in the script.
  while (rc == 2 && calls < 200) {
    usleep(20000);
    rc = ProcessTDSStream(st, kStreamNoWait | kStreamFirstCall, 0);
    ++calls;
  }
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(st->describedColumns, 12);
  for (unsigned i = 1; i <= 12; ++i) {
    EXPECT_EQ(narrow(ColumnAt(st, i)->columnName), "column_" + std::to_string(i - 1));
    // The lengths were given in characters, from 10 to 21, and come back in bytes: column 1 has 2
    // * 10 = 20 and column 12 has 2 * 21 = 42.
    EXPECT_EQ(ColumnAt(st, i)->dataLength, 2 * (10 + i - 1));
  }
}

TEST_F(MetadataTest, TruncatedColumnIsAProtocolError) {
  // The name claims 9 units; the token ends after 2.
  Bytes column = tdspeer::le16(0) + tdspeer::le16(0) + tdspeer::u8(0x38) + tdspeer::u8(9) + tdspeer::utf16le("ab");
  // No DONE follows, so the 18 bytes the name claims can never be completed from the 4 that were
  // sent.
  start({reply("q", tdspeer::u8(0x81) + tdspeer::le16(1) + column)});
  EXPECT_EQ(run("q"), -1);
  // The failure must leave no half-built column list, and the connection must be free for another
  // statement.
  EXPECT_EQ(st->columns, nullptr);
  EXPECT_EQ(conn->busyOwner, nullptr);
}

TEST_F(MetadataTest, ColNameAndColFormatUnder42) {
  std::vector<Column> cols = {col("id", Type::Int4), col("name", Type::VarChar, 30), col("amount", Type::DecimalN, 0, 10, 2)};
  // For 4.2 the peer sends the names in one token and the formats in another, so the reader has to
  // join the two by position. Checking both name and type of column 2 covers that.
  start({reply("q", tdspeer::columns(cols, tdspeer::kTds42) + tdspeer::done())});
  tds42();
  EXPECT_EQ(run("q"), 0);
  ASSERT_EQ(st->describedColumns, 3);
  EXPECT_EQ(narrow(ColumnAt(st, 2)->columnName), "name");
  EXPECT_EQ(ColumnAt(st, 1)->sqlType, 4);
  EXPECT_EQ(ColumnAt(st, 2)->sqlType, 12);
  EXPECT_EQ(ColumnAt(st, 2)->columnSize, 30u);
  EXPECT_EQ(ColumnAt(st, 3)->columnSize, 10u);
  EXPECT_EQ(ColumnAt(st, 3)->scale, 2);
}

TEST_F(MetadataTest, ComputeWithoutNamesTakesTheOperatorNames) {
  tdspeer::Aggregate sum, avg;
  sum.op = 'M';
  avg.op = 'O';
  // The empty name leaves the operator byte as the only source of a name: 'M' has to give "sum"
  // and 'O' "avg".
  sum.column = avg.column = col("", Type::IntN, 4);
  // The descriptions get ids 1 and 2, the second with column 1 as its BY column. The stream ends
  // with an ALTROW (0xD3) for id 2 and nothing after it, so run() must stop at the row.
  Bytes tokens = tdspeer::columns({col("x", Type::Int4)}, tdspeer::kTds70) +
                 tdspeer::computeColumns(1, {sum, avg}, {}, tdspeer::kTds70) +
                 tdspeer::computeColumns(2, {sum}, {1}, tdspeer::kTds70) + tdspeer::u8(0xD3) + tdspeer::le16(2);
  start({reply("q", tokens)});
  EXPECT_EQ(run("q"), 0);
  EXPECT_EQ(st->computeCount, 2);
  ComputeRecord* first = GetRequestedCompute(st, 1);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->columns->used, 2);
  // The slots of a compute's column list count from 1 and hold whole ComputeColumnRecords, whose
  // ordinary column part carries the name.
  auto name = [](ComputeRecord* d, unsigned i) {
    return narrow(reinterpret_cast<ComputeColumnRecord*>(d->columns->slot(i))->column.columnName);
  };
  EXPECT_EQ(name(first, 1), "sum");
  EXPECT_EQ(name(first, 2), "avg");
  ComputeRecord* second = GetRequestedCompute(st, 2);
  ASSERT_NE(second, nullptr);
  // The description read last is the one GetLastCompute returns.
  EXPECT_EQ(second, GetLastCompute(st));
  EXPECT_EQ(second->byCount, 1);
  // byColumns also counts from 1, so its first entry is at index 1; the entry's value is the
  // number of the select column.
  EXPECT_EQ(second->byColumns[1], 1);
  // The ALTROW found the second description.
  EXPECT_EQ(st->currentComputeId, 2);
  // A lookup of an id that was never described gives null and does not fall back to the last
  // description.
  EXPECT_EQ(GetRequestedCompute(st, 3), nullptr);
  CleanUpComputes(st);
  EXPECT_EQ(st->computes, nullptr);
  EXPECT_EQ(st->computeCount, 0);
}

TEST_F(MetadataTest, ComputeUnder42FromAltNameAndAltFormat) {
  tdspeer::Aggregate cnt, max;
  cnt.op = 'K';
  max.op = 'R';
  // This aggregate has a name of its own, which must win over the operator's, while the unnamed
  // one beside it becomes "cnt".
  max.column = col("biggest", Type::Int4);
  cnt.column = col("", Type::Int4);
  Bytes tokens = tdspeer::columns({col("x", Type::Int4)}, tdspeer::kTds42) +
                 tdspeer::computeColumns(1, {cnt, max}, {1}, tdspeer::kTds42) + tdspeer::done();
  start({reply("q", tokens)});
  tds42();
  EXPECT_EQ(run("q"), 0);
  // Under ODBC 3 the compute names after a described result are read by
  // the next call.
  EXPECT_EQ(GetRequestedCompute(st, 1), nullptr);
  // The first call stopped at the end of the described result; this one goes on in the same
  // response and stores the compute description.
  EXPECT_EQ(ProcessTDSStream(st, kStreamFirstCall, 0), 0);
  ComputeRecord* d = GetRequestedCompute(st, 1);
  ASSERT_NE(d, nullptr);
  auto r = [&](unsigned i) { return reinterpret_cast<ComputeColumnRecord*>(d->columns->slot(i)); };
  EXPECT_EQ(narrow(r(1)->column.columnName), "cnt");
  EXPECT_EQ(narrow(r(2)->column.columnName), "biggest");
  EXPECT_EQ(r(2)->column.sqlType, 4);
  EXPECT_EQ(r(2)->op, 'R');
  EXPECT_EQ(d->byCount, 1);
}

TEST_F(MetadataTest, AltRowOfAnUnknownComputeIsRefused) {
  // The ALTROW names id 1 though no compute description came before it. Without one the reader
  // cannot know the layout of the row, so it has to fail.
  start({reply("q", tdspeer::columns({col("x", Type::Int4)}, tdspeer::kTds70) + tdspeer::u8(0xD3) +
                        tdspeer::le16(1) + tdspeer::done())});
  EXPECT_EQ(run("q"), -1);
  EXPECT_EQ(messages(st), "20154");
}

TEST_F(MetadataTest, DatabaseThenLanguage) {
  // One token with both entries: the peer's tokens without their heads.
  Bytes database = tdspeer::envChange(1, "sales", "master", tdspeer::kTds70).substr(3);
  // substr(3) cuts off the token byte and the 16-bit length, leaving the bare entry; env() then
  // puts one head before both. The reader must loop until the token's length is used up, not stop
  // after the first entry.
  Bytes language = tdspeer::envChange(2, "Deutsch", "us_english", tdspeer::kTds70).substr(3);
  start({reply("q", env(database + language) + tdspeer::done())});
  EXPECT_EQ(run("q"), 0);
  EXPECT_EQ(narrow(conn->currentDatabase), "sales");
  EXPECT_EQ(narrow(conn->currentLanguage), "Deutsch");
  EXPECT_TRUE(conn->connFlags & kConnTypeCacheStale);
}

TEST_F(MetadataTest, PacketSizeReallocatesOnlyWhenItChanges) {
  // The peer's arguments are the new value and then the old one. The connection starts at 8192, so
  // the first reply is a real change and the second repeats the size already in use.
  start({reply("a", tdspeer::envChange(4, "4096", "8192", tdspeer::kTds70) + tdspeer::done()),
         reply("b", tdspeer::envChange(4, "4096", "4096", tdspeer::kTds70) + tdspeer::done())},
        tdspeer::Options(), 8192);
  EXPECT_EQ(run("a"), 0);
  EXPECT_EQ(conn->packetSize, 4096);
  // Taken after the first change, so this is the buffer for 4096. The same pointer after the
  // second reply shows that it was not allocated again.
  unsigned char* input = conn->inputBuffer;
  EXPECT_EQ(run("b"), 0);
  EXPECT_EQ(conn->inputBuffer, input);
  EXPECT_EQ(conn->packetSize, 4096);
}

TEST_F(MetadataTest, PacketSizeDifferentFromTheAskedOneWarns) {
  start({reply("a", tdspeer::envChange(4, "4096", "8192", tdspeer::kTds70) + tdspeer::done())},
        tdspeer::Options(), 8192);
  // The server's smaller size is accepted and the call still returns 0; the warning goes to the
  // connection, not the statement, and the requested size is overwritten with the one in force.
  conn->attributes[kSlotPacketSizeRequested] = 8192;
  EXPECT_EQ(run("a"), 0);
  EXPECT_EQ(messages(conn), "20453");
  EXPECT_EQ(conn->attributes[kSlotPacketSizeRequested], 4096u);
}

TEST_F(MetadataTest, UnusablePacketSizesFail) {
  // Two sizes are too small, 70000 is more than 16 bits hold, and the last has the letter O in
  // place of a zero, so a parser that stops at the first non-digit would take it for 4.
  for (const char* size : {"16", "100", "70000", "4O96"}) {
    SCOPED_TRACE(size);
    // Clears the records of the previous round, since messages() would otherwise list them as
    // well.
    FreeErrors(conn);
    start({reply("a", tdspeer::envChange(4, size, "4096", tdspeer::kTds70) + tdspeer::done())});
    EXPECT_EQ(run("a"), -1);
    EXPECT_EQ(messages(conn), "20118");
    EXPECT_EQ(conn->packetSize, 4096);
    // Every round needs its own connection, so the statement and the socket are given up here. The
    // pointers are set to null so that nothing later uses the released objects.
    tdsw::SQLFreeStmt(stmt, SQL_DROP);
    stmt = nullptr;
    uint32_t e;
    tdsw::ConnectionClose(conn->socket, &e);
    tdsw::SQLFreeMemory(conn, conn->socket);
    conn->socket = nullptr;
  }
}

TEST_F(MetadataTest, CharacterSetCp850) {
  start({reply("a", tdspeer::envChange(3, "cp850", "iso_1", tdspeer::kTds70) + tdspeer::done())});
  EXPECT_EQ(run("a"), 0);
  // Two numberings are kept side by side: serverCodePage holds the converted IANA number, and
  // identifierCodePage the Windows number 850 as it was sent.
  EXPECT_EQ(conn->serverCodePage, ucnvWindowsToIANA(850));
  EXPECT_EQ(conn->identifierCodePage, 850);
  EXPECT_STREQ(conn->serverCharsetName, "Code page 850");
  ASSERT_NE(conn->serverConverter, nullptr);
  // Both members point to one converter, so it may be closed only once.
  EXPECT_EQ(conn->serverCharsetConverter, conn->serverConverter);
}

// A character set the driver has no converter for leaves the server's
// converter closed with the converter-data error, never ICU's default one.
TEST_F(MetadataTest, CharacterSetWithoutAConverter) {
  start({reply("a", tdspeer::envChange(3, "cp99999", "iso_1", tdspeer::kTds70) + tdspeer::done())});
  run("a");
  // Compare the pointer with null, because ucnv_open without a usable name would open a default
  // converter and text would then be converted wrongly without an error.
  EXPECT_EQ(conn->serverConverter, nullptr);
  EXPECT_EQ(messages(st), "20242");
}

TEST_F(MetadataTest, TruncatedEnvChangeEntryIsRefused) {
  // The entry claims 10 units, 20 bytes, but the token's length leaves only 4 after the two
  // leading bytes. The check has to use the end of the token: the DONE bytes behind it must not be
  // read as part of the name.
  start({reply("a", env(tdspeer::u8(1) + tdspeer::u8(10) + tdspeer::utf16le("ab")) + tdspeer::done())});
  EXPECT_EQ(run("a"), -1);
  EXPECT_EQ(messages(st), "20154");
}

}  // namespace
