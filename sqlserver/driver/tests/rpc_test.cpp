// RPC requests as bytes: the procedure header, each parameter's name,
// status, type information, length, value and padding, the types RPC
// parameters go as on a connection, type names, and the checks of
// parameter values before they are sent.
#include <unicode/ucnv.h>

#include <cstring>
#include <string>

#include "tdsescape.h"
#include "tdsparam.h"
#include "tdsrpc.h"
#include "tdsstatement.h"
#include "tdstoken.h"
#include "tdstest.h"

using namespace tdsw;

namespace {

// Gives n bytes as capital hex pairs with one blank between pairs and none at the ends, so {0x0C,
// 0x00} becomes 0C 00. The expected texts below are compared character by character and must keep
// this form.
std::string hexOf(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

class RpcTest : public TdsTest {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    openConverters(conn);
    conn->tdsVersion = 0x70;
    ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
    s = static_cast<StatementRecord*>(stmt);
  }
  void TearDown() override {
    SQLFreeMemory(s, buffer);
    if (stmt) tdsw::SQLFreeStmt(stmt, SQL_DROP);
    TdsTest::TearDown();
  }
  std::string bytes() { return buffer ? hexOf(buffer->data(), buffer->used) : ""; }
  SQLHSTMT stmt = nullptr;
  StatementRecord* s = nullptr;
  ExtBuffer* buffer = nullptr;
};

const uint16_t kUnprepare[] = {'s', 'p', '_', 'u', 'n', 'p', 'r', 'e', 'p', 'a', 'r', 'e', 0};

// The expected bytes are 0C 00 for twelve characters, two bytes a character, then 00 00 from the
// last header argument. The parameter follows: 00 for no name, 00 for its status, type 38 and the
// value lowest byte first, 04 03 02 01. Type 38 has a fixed size, so no length stands before the
// value.
TEST_F(RpcTest, UnprepareUnderTds70) {
  int32_t handle = 0x01020304;
  ASSERT_EQ(WriteRPCHeader(s, &buffer, 16, kUnprepare, 0), 0);
  ASSERT_EQ(AddProcParam(s, &buffer, nullptr, 0x38, &handle, 4, 4, 0, 0), 0);
  EXPECT_EQ(bytes(),
            "0C 00 73 00 70 00 5F 00 75 00 6E 00 70 00 72 00 65 00 70 00 61 00 72 00 65 00 00 00 "
            "00 00 38 04 03 02 01");
}

// The procedure name takes one length byte and one byte a character, and the last header argument
// 2 goes as 02 00. The two units of the parameter name become 02 40 E9. Behind status 01 and type
// 26 stand the maximum 04 and the length 00, which is how the -1 of a NULL is written here.
TEST_F(RpcTest, Tds42NamesAreServerTextWithALengthByte) {
  conn->tdsVersion = 0x42;
  const uint16_t name[] = {'@', 0xE9, 0};
  ASSERT_EQ(WriteRPCHeader(s, &buffer, 0, kUnprepare, 2), 0);
  ASSERT_EQ(AddProcParam(s, &buffer, name, 0x26, nullptr, -1, 4, kParamOutput, 0), 0);
  EXPECT_EQ(bytes(), "0C 73 70 5F 75 6E 70 72 65 70 61 72 65 02 00 02 40 E9 01 26 04 00");
}

struct ParamCase {
  const char* name;
  uint8_t version;
  // Padding fills fixed-size types up to maxLength: abc with a maximum of 10 goes with length 0A
  // 00 and seven blanks, and without the attribute with length 03 00 and no blanks. Binary values
  // are filled with 00 and wide ones with 20 00. Type A7 is left as it is.
  bool ansiPad;
  uint8_t type;
  // For types 6A and 6C the bytes are precision, scale, sign (1 for positive) and the magnitude
  // lowest byte first. 0A 02 00 E2 04 00 00 is thus -12.50, as 0x04E2 is 1250 with scale 2. A
  // length byte goes in between scale and sign, 05 for the sign and four bytes of magnitude.
  std::string value;
  // Length 0 and -1 must stay apart on the wire: type 27 sends an empty text as one blank, 01 20,
  // and a NULL as 00. -105 announces data sent later, in the way of ODBC's SQL_LEN_DATA_AT_EXEC,
  // so 5 bytes are declared and none written.
  int32_t length;  // -1 NULL
  // The declared maximum can differ from this one. Type 27 with 0 declares 01, which holds the
  // blank sent for an empty text, and a NULL of type 26 declares 04 although the row passes 8.
  int32_t maxLength;
  // kParamBulk changes the form of the output: the value goes without name, status or type
  // information, as 02 00 78 79 for xy.
  uint16_t status;
  std::string wire;  // status onwards (the unnamed parameter's zero byte left out)
};
std::ostream& operator<<(std::ostream& os, const ParamCase& c) { return os << c.name; }

class ParamBytesTest : public RpcTest, public ::testing::WithParamInterface<ParamCase> {};

TEST_P(ParamBytesTest, Writes) {
  const ParamCase& c = GetParam();
  conn->tdsVersion = c.version;
  conn->attributes[kSlotAnsiNullsPaddingWarnings] = c.ansiPad ? 1 : 0;
  ASSERT_EQ(CreateExtBuffer(s, &buffer, 8, 16), 0);
  // An empty value goes as a null pointer for length 0 as well as for -1, so AddProcParam has to
  // go by the length.
  ASSERT_EQ(AddProcParam(s, &buffer, nullptr, c.type, c.value.empty() ? nullptr : c.value.data(), c.length,
                         c.maxLength, c.status, 0),
            0)
      << messages(stmt);
  std::string all = bytes();
  if (c.status == kParamBulk) {
    EXPECT_EQ(all, c.wire);
  } else {
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all.substr(0, 3), "00 ");
    EXPECT_EQ(all.substr(3), c.wire);
  }
}

// NULL is written in several ways. Types 24, 26, 27, 68 and 6F put a length byte of 00 behind
// their maximum, E7 puts FF FF, and 23 puts FF FF FF FF under 7.0 but four zero bytes under 4.2.
// The widest decimal has a 16-byte magnitude, so its length byte is 11, seventeen with the sign.
INSTANTIATE_TEST_SUITE_P(
    Types, ParamBytesTest,
    ::testing::Values(
        ParamCase{"NullNVarChar", 0x70, false, 0xE7, "", -1, 8000, 0, "00 E7 40 1F FF FF"},
        ParamCase{"PaddedChar", 0x70, true, 0xAF, "abc", 3, 10, 0,
                  "00 AF 0A 00 0A 00 61 62 63 20 20 20 20 20 20 20"},
        ParamCase{"UnpaddedChar", 0x70, false, 0xAF, "abc", 3, 10, 0, "00 AF 0A 00 03 00 61 62 63"},
        ParamCase{"PaddedOldChar", 0x42, true, 0x2F, "ab", 2, 4, 0, "00 2F 04 04 61 62 20 20"},
        ParamCase{"PaddedBinary", 0x70, true, 0xAD, "\x01", 1, 3, 0, "00 AD 03 00 03 00 01 00 00"},
        ParamCase{"PaddedNChar", 0x70, true, 0xEF, std::string("a\0", 2), 2, 6, 0,
                  "00 EF 06 00 06 00 61 00 20 00 20 00"},
        ParamCase{"VarCharIsNotPadded", 0x70, true, 0xA7, "ab", 2, 4, 0, "00 A7 04 00 02 00 61 62"},
        ParamCase{"EmptyVarChar", 0x70, false, 0x27, "", 0, 0, 0, "00 27 01 01 20"},
        ParamCase{"EmptyVarBinary", 0x42, false, 0x25, "", 0, 5, 0, "00 25 05 01 00"},
        ParamCase{"EmptyTextUnder42", 0x42, false, 0x23, "", 0, 0, 0, "00 23 01 00 00 00 01 00 00 00 20"},
        ParamCase{"EmptyNTextUnder70", 0x70, false, 0x63, "", 0, 0, 0, "00 63 00 00 00 00 00 00 00 00"},
        ParamCase{"NullTextUnder70", 0x70, false, 0x23, "", -1, 0, 0, "00 23 00 00 00 00 FF FF FF FF"},
        ParamCase{"NullTextUnder42", 0x42, false, 0x23, "", -1, 0, 0, "00 23 00 00 00 00 00 00 00 00"},
        ParamCase{"TextLaterDeclared", 0x70, false, 0x23, "", -105, 0, 0, "00 23 05 00 00 00 05 00 00 00"},
        ParamCase{"NullIntN", 0x70, false, 0x26, "", -1, 8, 1, "01 26 04 00"},
        ParamCase{"NullGuid", 0x70, false, 0x24, "", -1, 0, 0, "00 24 10 00"},
        ParamCase{"NullBitN", 0x70, false, 0x68, "", -1, 0, 0, "00 68 01 00"},
        ParamCase{"NullDateTimeN", 0x70, false, 0x6F, "", -1, 0, 0, "00 6F 08 00"},
        ParamCase{"NullVarCharKeepsItsMaximum", 0x70, false, 0x27, "", -1, 30, 0, "00 27 1E 00"},
        ParamCase{"Numeric", 0x70, false, 0x6C, std::string("\x05\x01\x01\x0F\x00\x00\x00", 7), 7, 17, 0,
                  "00 6C 11 05 01 05 01 0F 00 00 00"},
        // The same decimals under 4.2: sign 1 for negative, the magnitude
        // most significant byte first.
        ParamCase{"NumericUnder42", 0x42, false, 0x6C, std::string("\x05\x01\x01\x0F\x00\x00\x00", 7), 7, 17, 0,
                  "00 6C 11 05 01 05 00 00 00 00 0F"},
        ParamCase{"NegativeDecimal", 0x70, false, 0x6A, std::string("\x0A\x02\x00\xE2\x04\x00\x00", 7), 7, 17, 0,
                  "00 6A 11 0A 02 05 00 E2 04 00 00"},
        ParamCase{"NegativeDecimalUnder42", 0x42, false, 0x6A, std::string("\x0A\x02\x00\xE2\x04\x00\x00", 7), 7,
                  17, 0, "00 6A 11 0A 02 05 01 00 00 04 E2"},
        ParamCase{"WideDecimalUnder42", 0x42, false, 0x6C,
                  std::string("\x26\x00\x01\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 19),
                  19, 17, 0, "00 6C 11 26 00 11 00 10 0F 0E 0D 0C 0B 0A 09 08 07 06 05 04 03 02 01"},
        ParamCase{"BulkDecimalUnder42", 0x42, false, 0x6A, std::string("\x0A\x02\x00\xE2\x04\x00\x00", 7), 7, 17,
                  kParamBulk, "05 01 00 00 04 E2"},
        ParamCase{"FixedInt2", 0x70, false, 0x34, "\x07\x00", 2, 2, 0, "00 34 07 00"},
        ParamCase{"NullType", 0x70, false, 0x1F, "", -1, 0, 0, "00 1F"},
        ParamCase{"BulkValue", 0x70, false, 0xA7, "xy", 2, 10, kParamBulk, "02 00 78 79"}),
    [](const ::testing::TestParamInfo<ParamCase>& i) { return std::string(i.param.name); });

TEST_F(RpcTest, BulkValuesGoAsBulkPackets) {
  ASSERT_EQ(AddProcParam(s, nullptr, nullptr, 0x38, "\x01\x00\x00\x00", 4, 4, kParamBulk, 0), 0);
  ASSERT_GE(s->requestUsed, 4u);
  EXPECT_EQ(s->requestBuffer[0], kBulkPacketType);
  // The packet header takes the first eight bytes of requestBuffer and requestUsed does not count
  // them, so the four value bytes start at offset 8.
  EXPECT_EQ(hexOf(s->requestBuffer + 8, s->requestUsed), "01 00 00 00");
  s->requestUsed = 0;
}

// Lengths from 64-bit indicators must fit the wire's 1- and 2-byte fields.
TEST_F(RpcTest, LengthsBeyondTheirFieldsAreRefused) {
  std::string big(300, 'x');
  // Type 27 has one length byte, so 256 is too long as a value and 300 as a maximum, even for a
  // value of 10. The two bytes of A7 end at 65535. The 25 bytes for 6C exceed the nineteen of
  // precision, scale, sign and a 16-byte magnitude, and -7 is neither NULL nor an announcement of
  // later data.
  struct {
    uint8_t type;
    int32_t length, maxLength;
  } cases[] = {{0x27, 256, 256}, {0x27, 10, 300}, {0xA7, 70000, 70000}, {0x6C, 25, 17}, {0x27, -7, 10}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_EQ(CreateExtBuffer(s, &buffer, 8, 16), 0);
    std::string value(c.length > 0 ? static_cast<size_t>(c.length) : 1, 'x');
    EXPECT_EQ(AddProcParam(s, &buffer, nullptr, c.type, value.data(), c.length, c.maxLength, 0, 0), -1);
    EXPECT_EQ(messages(stmt), "20165");
    FreeErrors(s);
    SQLFreeMemory(s, buffer);
    // Set to null because the next round creates a new buffer, and after the last one TearDown
    // frees whatever the pointer holds.
    buffer = nullptr;
  }
}

TEST_F(RpcTest, ParameterTypesFollowTheServer) {
  struct Case {
    uint8_t version;
    uint32_t serverFlags;
    int sqlType;
    uint8_t type;
  } cases[] = {
      {0x70, 0x10080, SQL_VARCHAR, 0xA7},   {0x70, 0x10080, SQL_CHAR, 0xAF},      {0x70, 0x10080, SQL_BIT, 0x68},
      {0x70, 0x10080, SQL_VARBINARY, 0xA5}, {0x70, 0x10080, SQL_BIGINT, 0x6C},    {0x70, 0x10080, SQL_NUMERIC, 0x6C},
      {0x70, 0x10080, SQL_DATE, 0xAA},      {0x70, 0x10080, SQL_WVARCHAR, 0xE7},  {0x70, 0x10080, SQL_TIMESTAMP, 0x3D},
      {0x42, 0x8000, SQL_VARCHAR, 0x27},    {0x42, 0x0, SQL_LONGVARCHAR, 0xAA},   {0x42, 0x0, SQL_DECIMAL, 0x3C},
      {0x42, 0x0, SQL_NUMERIC, 0xAA},       {0x42, 0x0, SQL_INTEGER, 0x38},       {0x42, 0x8000, SQL_LONGVARBINARY, 0x22},
      {0x70, 0x10080, 13, 0xAA},            {0x70, 0x10080, -12, 0xAA},          {0x70, 0x10080, SQL_TYPE_TIMESTAMP, 0x3D},
      {0x70, 0x10080, SQL_TYPE_DATE, 0xAA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.sqlType));
    // RpcTypeOfSql keeps its table on the connection. Without this reset the later rows would be
    // answered from the table of the first one.
    conn->rpcParamTypesBuilt = 0;
    conn->tdsVersion = c.version;
    conn->serverFlags = c.serverFlags;
    EXPECT_EQ(RpcTypeOfSql(conn, c.sqlType), c.type);
  }
  // Built once: a later change of the flags does not rebuild it.
  conn->rpcParamTypesBuilt = 0;
  conn->serverFlags = 0x10080;
  conn->tdsVersion = 0x70;
  EXPECT_EQ(RpcTypeOfSql(conn, SQL_VARCHAR), 0xA7);
  conn->serverFlags = 0;
  EXPECT_EQ(RpcTypeOfSql(conn, SQL_VARCHAR), 0xA7);
}

// The result depends on the type byte together with the user type or the length. Type 25 gives 388
// with user type 80, 373 with 3 and 372 with 0, while type 26 gives 369 at length 1 and 370 at
// length 8. The unknown type 99 gives 0.
TEST_F(RpcTest, ServerTypeNames) {
  struct Case {
    uint8_t type;
    uint16_t userType;
    int32_t length;
    uint32_t id;
  } cases[] = {{0x25, 80, 8, 388}, {0xA5, 3, 8, 373}, {0x25, 0, 8, 372}, {0x26, 0, 1, 369}, {0x26, 0, 8, 370},
               {0x34, 0, 4, 379}, {0x38, 0, 8, 370}, {0x27, 18, 30, 389}, {0xA7, 1, 3, 376}, {0xAD, 80, 8, 388},
               {0x6D, 0, 4, 382}, {0x6D, 0, 8, 381}, {0x7A, 0, 4, 363}, {0x6C, 0, 17, 377}, {0xEF, 0, 2, 367},
               {0x99, 0, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(IdFromSrvType(conn, c.type, c.userType, c.length), c.id);
  }
}

struct CheckCase {
  const char* name;
  uint32_t serverFlags;
  int16_t cType;
  int16_t sqlType;
  // Counts characters for text and bytes for binary types. C3 A9 C3 A9 is four bytes but two
  // characters and fits SQL_WVARCHAR of size 2. Hex text takes two digits a byte, so 0A0B is too
  // long for SQL_VARBINARY of size 1.
  SQLULEN columnSize;
  std::string value;
  SQLLEN indicator;  // SQL_NTS: the value's own length
  uint16_t id;
  // Measured on the value as it stands after the check. Hex text is still digits then, so 0A1
  // gives 3, while the text 42 for SQL_INTEGER has become a 4-byte integer.
  SQLLEN sentLength;
};
std::ostream& operator<<(std::ostream& os, const CheckCase& c) { return os << c.name; }

class ParamCheckTest : public RpcTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ParamCheckTest, Checks) {
  const CheckCase& c = GetParam();
  conn->serverFlags = c.serverFlags;
  SQLLEN indicator = c.indicator;
  ParamValue p{c.cType, c.sqlType, c.columnSize, 0, c.value.data(), 0, &indicator, 1};
  SendValue out{};
  uint32_t flags = 0;
  EXPECT_EQ(ParamToSQLType(s, p, &out, &flags, s->workBuffer, sizeof s->workBuffer), c.id);
  if (c.id == 0) {
    EXPECT_EQ(out.length, c.sentLength);
  }
}

// Excess is cut if it carries nothing: 123 with two blanks is sent with length 3, but 12345 is
// refused with 20122. The length 0x100000000 would be 0 in 32 bits. Its column size is larger
// still, so the refusal is 20165 and not 20122, and as the data is one byte long, it has to come
// before the value is read.
INSTANTIATE_TEST_SUITE_P(
    Values, ParamCheckTest,
    ::testing::Values(
        CheckCase{"TooLongForVarChar3", 0x18080, SQL_C_CHAR, SQL_VARCHAR, 3, "12345", SQL_NTS, 20122, 0},
        CheckCase{"TrailingBlanksAreCut", 0x18080, SQL_C_CHAR, SQL_VARCHAR, 3, "123  ", SQL_NTS, 0, 3},
        CheckCase{"WideTrailingBlanksAreCut", 0x18080, SQL_C_WCHAR, SQL_WVARCHAR, 2, std::string("a\0b\0 \0 \0", 8),
                  8, 0, 4},
        CheckCase{"BadHexDigit", 0x18080, SQL_C_CHAR, SQL_VARBINARY, 10, "0G", SQL_NTS, 20125, 0},
        CheckCase{"OddHexDigitCount", 0x18080, SQL_C_CHAR, SQL_VARBINARY, 10, "0A1", SQL_NTS, 0, 3},
        CheckCase{"TooManyHexDigits", 0x18080, SQL_C_CHAR, SQL_VARBINARY, 1, "0A0B", SQL_NTS, 20122, 0},
        CheckCase{"TrailingHexZerosAreCut", 0x18080, SQL_C_CHAR, SQL_VARBINARY, 1, "0A00", SQL_NTS, 0, 2},
        CheckCase{"NegativeLength", 0x18080, SQL_C_CHAR, SQL_VARCHAR, 3, "1", -7, 20165, 0},
        CheckCase{"BinaryOfTheWrongSize", 0x18080, SQL_C_BINARY, SQL_INTEGER, 10, "\x01\x02", 2, 20124, 0},
        CheckCase{"BinaryInteger", 0x18080, SQL_C_BINARY, SQL_INTEGER, 10, std::string("\x01\0\0\0", 4), 4, 0, 4},
        CheckCase{"TextToInteger", 0x18080, SQL_C_CHAR, SQL_INTEGER, 10, "42", SQL_NTS, 0, 4},
        CheckCase{"TextNotANumber", 0x18080, SQL_C_CHAR, SQL_INTEGER, 10, "4x", SQL_NTS, 20125, 0},
        CheckCase{"OldServerLimitIsTheColumnSize", 0x0, SQL_C_CHAR, SQL_VARCHAR, 300, std::string(290, 'a'),
                  SQL_NTS, 0, 290},
        CheckCase{"NewServerLimitIs8000", 0x18080, SQL_C_CHAR, SQL_VARCHAR, 9000, std::string(8001, 'a'), SQL_NTS,
                  20122, 0},
        CheckCase{"NarrowTextForAWideTypeCountsCharacters", 0x18080, SQL_C_CHAR, SQL_WVARCHAR, 2, "\xC3\xA9\xC3\xA9",
                  SQL_NTS, 0, 4},
        CheckCase{"NarrowTextForAWideTypeCutsItsBlanks", 0x18080, SQL_C_CHAR, SQL_WVARCHAR, 2, "\xC3\xA9\xC3\xA9  ",
                  SQL_NTS, 0, 4},
        CheckCase{"NarrowTextForAWideTypeTooLong", 0x18080, SQL_C_CHAR, SQL_WVARCHAR, 2, "\xC3\xA9\xC3\xA9x", SQL_NTS,
                  20122, 0},
        CheckCase{"LengthBeyondTheWire", 0x18080, SQL_C_CHAR, SQL_LONGVARCHAR, 0xFFFFFFFFFF, "x", 0x100000000LL, 20165,
                  0},
        CheckCase{"BinaryLengthBeyondTheWire", 0x18080, SQL_C_BINARY, SQL_LONGVARBINARY, 0xFFFFFFFFFF, "x",
                  0x100000000LL, 20165, 0},
        CheckCase{"DefaultOutsideACall", 0x18080, SQL_C_CHAR, SQL_VARCHAR, 3, "1", SQL_DEFAULT_PARAM, 20116, 0}),
    [](const ::testing::TestParamInfo<CheckCase>& i) { return std::string(i.param.name); });

TEST_F(RpcTest, ValuesAfterADefaultOnOldServers) {
  s->execFlags |= 0x0200;  // a procedure call
  SQLLEN asDefault = SQL_DEFAULT_PARAM, nts = SQL_NTS;
  ParamValue byDefault{SQL_C_CHAR, SQL_VARCHAR, 3, 0, "x", 0, &asDefault, 2};
  ParamValue given{SQL_C_CHAR, SQL_VARCHAR, 3, 0, "x", 0, &nts, 3};
  SendValue out{};
  // Old servers: parameter 2 is left out of the call, and 3 may not follow.
  conn->serverFlags = 0;
  uint32_t flags = 0;
  s->currentParam = 2;
  EXPECT_EQ(ParamToSQLType(s, byDefault, &out, &flags, s->workBuffer, sizeof s->workBuffer), 0);
  EXPECT_EQ(flags, kParamTakesDefault);
  EXPECT_EQ(s->firstDefaultParam, 2);
  flags = 0;
  s->currentParam = 3;
  // Parameter 3 is a good value by itself. It is refused because firstDefaultParam still holds 2
  // from the call before.
  EXPECT_EQ(ParamToSQLType(s, given, &out, &flags, s->workBuffer, sizeof s->workBuffer), 20156);
  // Newer servers send the default as NULL and take further values.
  conn->serverFlags = 0x18000;
  s->firstDefaultParam = 0;
  flags = 0;
  s->currentParam = 2;
  EXPECT_EQ(ParamToSQLType(s, byDefault, &out, &flags, s->workBuffer, sizeof s->workBuffer), 0);
  EXPECT_EQ(out.length, -1);
  EXPECT_EQ(s->firstDefaultParam, 0);
  flags = 0;
  s->currentParam = 3;
  EXPECT_EQ(ParamToSQLType(s, given, &out, &flags, s->workBuffer, sizeof s->workBuffer), 0);
  EXPECT_EQ(out.length, 1);
}

TEST_F(RpcTest, OutputParametersAndNullPointers) {
  SQLLEN four = 4;
  // The two differ by the last field alone. With SQL_PARAM_OUTPUT a null pointer means there is no
  // value to send, and it goes as NULL with length -1. As an input, with an indicator of 4 that
  // promises data, the same pointer is refused with 20161.
  ParamValue output{SQL_C_SLONG, SQL_INTEGER, 10, 0, nullptr, 0, &four, 1, SQL_PARAM_OUTPUT};
  ParamValue missing{SQL_C_SLONG, SQL_INTEGER, 10, 0, nullptr, 0, &four, 1};
  SendValue out{};
  uint32_t flags = 0;
  EXPECT_EQ(ParamToSQLType(s, output, &out, &flags, s->workBuffer, sizeof s->workBuffer), 0);
  EXPECT_EQ(out.length, -1);
  EXPECT_EQ(ParamToSQLType(s, missing, &out, &flags, s->workBuffer, sizeof s->workBuffer), 20161);
}

}  // namespace

namespace {

struct ReturnCase {
  const char* name;
  // 00 01 00 00 00 00 26 04 04 2A 00 00 00 is an empty name, status 01 for output, four zero
  // bytes, type 26 with maximum 4, length 4 and the value 42. With status 00 the buffer must stay
  // untouched.
  std::string payload;  // RETURNVALUE behind its length field
  int16_t cType;
  SQLLEN bufferLength;
  bool indicator;
  int16_t rc;
  std::string value;  // the buffer's bytes (up to the length stored), or "NULL"
  const char* posted;
};
std::ostream& operator<<(std::ostream& os, const ReturnCase& c) { return os << c.name; }

class ReturnValueTest : public RpcTest, public ::testing::WithParamInterface<ReturnCase> {};

std::string bytesOf(const char* hexText) {
  std::string out;
  for (const char* p = hexText; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    p += 2;
  }
  return out;
}

TEST_P(ReturnValueTest, LandsInTheOutputBuffer) {
  const ReturnCase& c = GetParam();
  char buffer[32];
  // The filling makes untouched bytes visible: rows that expect 55 show that nothing was written
  // there.
  memset(buffer, 0x55, sizeof buffer);
  SQLLEN length = 12345, inLength = 4;
  int32_t in = 1;
  // The first parameter is an input, so the returned value has to pass it and land in the second.
  ParamValue params[2] = {{SQL_C_SLONG, SQL_INTEGER, 10, 0, &in, 0, &inLength, 1},
                          {c.cType, SQL_VARCHAR, 10, 0, buffer, 0, c.indicator ? &length : nullptr, 2}};
  params[1].ioType = SQL_PARAM_OUTPUT;
  params[1].outData = buffer;
  params[1].bufferLength = c.bufferLength;
  params[1].outIndicator = c.indicator ? &length : nullptr;
  // GetCallReturnValue works from the kept parameters, which point to locals of this test, so they
  // are forgotten before the function returns.
  ASSERT_EQ(KeepCallParams(s, params, 2), 0);
  s->currentParam = 1;
  std::string p = c.payload;
  EXPECT_EQ(GetCallReturnValue(s, reinterpret_cast<const unsigned char*>(p.data()), static_cast<uint32_t>(p.size())),
            c.rc);
  EXPECT_EQ(messages(stmt), c.posted);
  if (std::string(c.value) == "NULL") {
    EXPECT_EQ(length, SQL_NULL_DATA);
  } else if (c.rc != -1) {
    EXPECT_EQ(std::string(buffer, c.value.size()), c.value);
  }
  ForgetCallParams(s);
}

// NumericAsText carries precision 5, scale 2, length 5, sign 1 and the magnitude 0x3039, which is
// 12345, so 123.45 is stored. VarCharTruncated has six characters for a buffer of 4: three and a
// zero fit. ValueBeyondThePayload declares nine bytes but brings one, and nothing is stored.
INSTANTIATE_TEST_SUITE_P(
    Types, ReturnValueTest,
    ::testing::Values(
        ReturnCase{"IntN", bytesOf("00 01 00 00 00 00 26 04 04 2A 00 00 00"), SQL_C_SLONG, 4, true, 0,
                   std::string("\x2A\0\0\0", 4), ""},
        ReturnCase{"NumericAsText", bytesOf("00 01 00 00 00 00 6C 11 05 02 05 01 39 30 00 00"), SQL_C_CHAR, 10, true, 0,
                   std::string("123.45\0", 7), ""},
        ReturnCase{"VarCharAsText", bytesOf("00 01 00 00 00 00 A7 0A 00 03 00 61 62 63"), SQL_C_CHAR, 10, true, 0,
                   std::string("abc\0", 4), ""},
        ReturnCase{"VarCharTruncated", bytesOf("00 01 00 00 00 00 A7 0A 00 06 00 61 62 63 64 65 66"), SQL_C_CHAR, 4, true,
                   1, std::string("abc\0", 4), "20410"},
        ReturnCase{"NullWithIndicator", bytesOf("00 01 00 00 00 00 26 04 00"), SQL_C_SLONG, 4, true, 0, "NULL", ""},
        ReturnCase{"NullWithoutIndicator", bytesOf("00 01 00 00 00 00 26 04 00"), SQL_C_SLONG, 4, false, -1, "", "20123"},
        ReturnCase{"NotAnOutputValue", bytesOf("00 00 00 00 00 00 26 04 04 2A 00 00 00"), SQL_C_SLONG, 4, true, 0,
                   std::string("\x55\x55", 2), ""},
        ReturnCase{"ValueBeyondThePayload", bytesOf("00 01 00 00 00 00 A7 0A 00 09 00 61"), SQL_C_CHAR, 10, true, 0,
                   std::string("\x55", 1), ""}),
    [](const ::testing::TestParamInfo<ReturnCase>& i) { return std::string(i.param.name); });

TEST_F(RpcTest, ReturnStatusLandsInTheReturnValueParameter) {
  int32_t status = 0;
  SQLLEN length = 0;
  ParamValue params[1] = {{SQL_C_SLONG, SQL_INTEGER, 10, 0, &status, 0, &length, 1}};
  params[0].ioType = SQL_PARAM_OUTPUT;
  params[0].outData = &status;
  params[0].bufferLength = 4;
  params[0].outIndicator = &length;
  ASSERT_EQ(KeepCallParams(s, params, 1), 0);
  // Outside a call the status is not stored.
  EXPECT_EQ(GetReturnStatus(s, -3), 0);
  EXPECT_EQ(status, 0);
  // Storing the status takes this bit and a target. returnValueParam counts from 1, so it names
  // params[0].
  s->execFlags |= 0x40;
  s->returnValueParam = 1;
  EXPECT_EQ(GetReturnStatus(s, -3), 0);
  EXPECT_EQ(status, -3);
  EXPECT_EQ(length, 4);
  ForgetCallParams(s);
  s->execFlags &= ~0x40u;
}

}  // namespace
