// The conversion engine on a connection with real ICU converters: one
// table of cases per target class, and the dispatcher's own rules.
#include <unicode/ucnv.h>

#include <string>

#include "tdsconv.h"
#include "tdsresources.h"
#include "tdstest.h"

using namespace tdsw;

namespace {

// Turns an object's memory into a string, so that values of different types can serve as input and
// as expected output of a Case. The comparison is byte for byte, so a builder must clear a
// struct's unused parts first, as interval and numeric do with memset.
template <typename T>
std::string bytes(const T& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}
std::string wide(const std::u16string& s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2); }
// count is in ten-thousandths, so 12345600 stands for 1234.56. The value is split into a signed
// high half and an unsigned low half; going through uint64_t makes the shift well defined for
// negative counts, where the high half of a small amount becomes -1.
std::string money8(int64_t count) {
  ServerMoney m{static_cast<int32_t>(static_cast<uint64_t>(count) >> 32), static_cast<uint32_t>(count)};
  return bytes(m);
}
// days counts from 1900-01-01 and may be negative; ticks are three-hundredths of a second, so 300
// ticks are one second.
std::string datetime(int32_t days, uint32_t ticks) { return bytes(ServerDateTime{days, ticks}); }
// f is in billionths of a second: 997000000 is 997 ms.
std::string timestamp(int y, int mo, int d, int h, int mi, int s, uint32_t f) {
  SQL_TIMESTAMP_STRUCT ts{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(mo), static_cast<SQLUSMALLINT>(d),
                          static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(mi), static_cast<SQLUSMALLINT>(s), f};
  return bytes(ts);
}
// The interval codes used here start at 13, and code - 12 gives the ODBC interval type, so 13
// becomes the year type 1. All fields go in through day_second, which shares its memory with
// year_month: for code 19, a and b are years and months. For a single-field code the value sits in
// that field's own slot, so 5 hours are interval(16, 0, 5, 0, 0, 0). The two precisions follow the
// ODBC struct and are not part of its bytes.
std::string interval(int code, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t fraction, int sign = 0,
                     int lp = 2, int fp = 6) {
  IntervalRecord r;
  memset(&r, 0, sizeof r);
  r.value.interval_type = static_cast<SQLINTERVAL>(code - 12);
  r.value.interval_sign = static_cast<SQLSMALLINT>(sign);
  r.value.intval.day_second.day = a;
  r.value.intval.day_second.hour = b;
  r.value.intval.day_second.minute = c;
  r.value.intval.day_second.second = d;
  r.value.intval.day_second.fraction = fraction;
  r.leadingPrecision = static_cast<int16_t>(lp);
  r.fractionPrecision = static_cast<int16_t>(fp);
  return bytes(r);
}
// The value is magnitude divided by ten to the power of scale; sign is 1 for plus and 0 for minus,
// so numeric(10, 3, 0, 123456) is -123.456. val is least significant byte first, so the plain
// memcpy depends on a little-endian machine. The upper eight bytes stay zero.
std::string numeric(int precision, int scale, int sign, uint64_t magnitude) {
  SQL_NUMERIC_STRUCT n;
  memset(&n, 0, sizeof n);
  n.precision = static_cast<SQLCHAR>(precision);
  n.scale = static_cast<SQLSCHAR>(scale);
  n.sign = static_cast<SQLCHAR>(sign);
  memcpy(n.val, &magnitude, 8);
  return bytes(n);
}
std::string guid() {
  SQLGUID g{0x6F9619FF, 0x8B86, 0xD011, {0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF}};
  return bytes(g);
}

// One conversion: the source, the target and what must come out. out is
// compared over its own length (a text target's terminator included when
// written as a C string with "\0"); preset fills the target first.
struct Case {
  const char* name;
  std::string in;
  int16_t typeIn;
  int16_t typeOut;
  SQLLEN cbOut;
  // What Convert must return, 0 for plain success. Cases with 20410, 20413 or 20461 still list an
  // out, because these ids come with a delivered value, while cases with other nonzero ids leave
  // out empty and the comparison is skipped.
  uint16_t id;
  std::string out;
  SQLLEN used = -100;  // -100: not checked
  // Some targets are also inputs: a numeric target supplies its precision and scale, an interval
  // target its leading and fraction precision. preset puts them there before the call. It must not
  // exceed the 128-byte buffer of run.
  std::string preset = "";
  SQLLEN cbIn = -100;  // -100: the source's size
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }
std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

UConverter* open(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << name;
  return converter;
}

class ConversionTest : public TdsTest {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    conn->clientConverter = open("windows-1252");
    conn->clientCodePage = 1252;
    conn->numericConverter = open("ISO-8859-1");
    conn->tdsVersion = 0x70;
  }
  // Runs one Case and checks id, output, length and the bytes behind the target. The whole buffer
  // is filled with 0xEE before preset is laid over it, so a byte that Convert changes behind cbOut
  // shows up. used starts at -7, which no case expects, so a checked length that was not written
  // fails the test.
  void run(const Case& c) {
    unsigned char buffer[128];
    memset(buffer, 0xEE, sizeof buffer);
    memcpy(buffer, c.preset.data(), c.preset.size());
    SQLLEN used = -7;
    SQLLEN cbIn = c.cbIn == -100 ? static_cast<SQLLEN>(c.in.size()) : c.cbIn;
    uint16_t id = Convert(conn, c.in.data(), c.typeIn, cbIn, buffer, c.typeOut, c.cbOut, &used, SCALE_NOT_GIVEN);
    EXPECT_EQ(id, c.id);
    if (!c.out.empty()) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), c.out.size()), c.out);
    }
    if (c.used != -100) {
      EXPECT_EQ(used, c.used);
    }
    // Nothing lands behind cbOut.
    for (SQLLEN i = c.cbOut; i < static_cast<SQLLEN>(sizeof buffer) && c.cbOut >= 0; ++i) {
      if (i >= static_cast<SQLLEN>(c.preset.size())) {
        ASSERT_EQ(buffer[i], 0xEE) << "byte " << i;
      }
    }
  }
};

class DispatchCases : public ConversionTest, public ::testing::WithParamInterface<Case> {};
TEST_P(DispatchCases, Converts) { run(GetParam()); }
// These cases pin down which source and target pairs exist and which are refused with 20115.
// SQL_C_DEFAULT as target follows the source, but money becomes text and a server date a
// timestamp. A target of 199 plus an SQL type code asks for wide text: 200 gives the bare
// characters, 210 a quoted literal. Lengths of wide results are bytes without the terminator, so
// the 23 characters of the literal count as 46. Narrow "abc" is refused as wide text, yet an empty
// source is taken and gives two zero bytes and the length 0.
INSTANTIATE_TEST_SUITE_P(
    Dispatch, DispatchCases,
    ::testing::Values(
        Case{"DefaultOnBothSides", bytes(int32_t{1}), SQL_C_DEFAULT, SQL_C_DEFAULT, 8, 20115, ""},
        Case{"MoneyDefaultIsText", money8(12345600), CT_SERVER_MONEY, SQL_C_DEFAULT, 20, 0, std::string("1234.5600\0", 10), 9},
        Case{"DatetimeDefaultIsTimestamp", datetime(0, 0), CT_SERVER_DATETIME, SQL_C_DEFAULT, 16, 0,
             timestamp(1900, 1, 1, 0, 0, 0, 0), 16},
        Case{"WideTextForCharType", bytes(int32_t{123}), SQL_C_SLONG, 200, 20, 0, wide(std::u16string(u"123\0", 4)), 6},
        Case{"SqlLiteralTimestamp", timestamp(2024, 1, 2, 3, 4, 5, 0), SQL_C_TIMESTAMP, 210, 80, 0,
             wide(u"'20240102 03:04:05.000'"), 46},
        Case{"Target26", bytes(int32_t{1}), SQL_C_SLONG, 26, 8, 20115, ""},
        Case{"Target96", bytes(int32_t{1}), SQL_C_SLONG, 96, 8, 20115, ""},
        Case{"TargetDecimal", bytes(int32_t{1}), SQL_C_SLONG, 3, 8, 20115, ""},
        Case{"TargetVarchar", bytes(int32_t{1}), SQL_C_SLONG, 12, 8, 20115, ""},
        Case{"WideToNarrowText", wide(u"abc"), SQL_C_WCHAR, SQL_C_CHAR, 8, 20115, ""},
        Case{"CharToWide", std::string("abc"), SQL_C_CHAR, SQL_C_WCHAR, 8, 20115, ""},
        Case{"EmptyCharToWide", std::string(), SQL_C_CHAR, SQL_C_WCHAR, 8, 0, std::string(2, '\0'), 0},
        Case{"GuidToInteger", guid(), SQL_C_GUID, SQL_C_SLONG, 4, 20115, ""},
        Case{"DateToInteger", timestamp(2024, 1, 2, 0, 0, 0, 0), SQL_C_TIMESTAMP, SQL_C_SLONG, 4, 20115, ""},
        Case{"IntegerToDate", bytes(int32_t{1}), SQL_C_SLONG, SQL_C_DATE, 6, 20115, ""},
        Case{"BinaryToNumeric", std::string("\x01\x02", 2), SQL_C_BINARY, SQL_C_NUMERIC, 19, 20115, ""},
        Case{"TwoFieldIntervalToInteger", interval(22, 1, 2, 3, 4, 0), 22, SQL_C_SLONG, 4, 20115, ""},
        Case{"IntervalToBit", interval(15, 1, 0, 0, 0, 0), 15, SQL_C_BIT, 1, 20115, ""},
        Case{"AnyToBinaryCopies", timestamp(2024, 1, 2, 0, 0, 0, 0), SQL_C_TIMESTAMP, SQL_C_BINARY, 16, 0,
             timestamp(2024, 1, 2, 0, 0, 0, 0), 16}),
    caseName);

TEST_F(ConversionTest, DefaultTableMapsOnlyThreeCodes) {
  for (int code = -28; code <= 113; ++code) {
    int expected = code == CT_SERVER_DATETIME ? SQL_C_TIMESTAMP
                   : code == CT_SERVER_MONEY  ? SQL_C_CHAR
                   : code == SQL_C_TINYINT    ? SQL_C_UTINYINT
                                              : code;
    // The lowest code, -28, maps to index 0, hence the + 28; the 142 codes up to 113 are all
    // looked at.
    EXPECT_EQ(rgbDefault2C[code + 28], expected) << code;
  }
}

TEST_F(ConversionTest, TinyintDefaultReadsUnsigned) {
  int8_t v = -56;
  unsigned char out = 0;
  SQLLEN used = 0;
  // -56 has the bit pattern 0xC8, which is 200 unsigned. SQL_C_TINYINT defaults to the unsigned
  // type, so the byte comes out as 200 and no range error is raised.
  EXPECT_EQ(Convert(conn, &v, SQL_C_TINYINT, 1, &out, SQL_C_DEFAULT, 1, &used, SCALE_NOT_GIVEN), 0);
  EXPECT_EQ(out, 200);
  // The same value read as a signed tiny integer does not fit the unsigned one.
  EXPECT_EQ(Convert(conn, &v, SQL_C_STINYINT, 1, &out, SQL_C_DEFAULT, 1, &used, SCALE_NOT_GIVEN), 0);
  EXPECT_EQ(Convert(conn, &v, SQL_C_STINYINT, 1, &out, SQL_C_UTINYINT, 1, &used, SCALE_NOT_GIVEN), 20124);
}

TEST_F(ConversionTest, NtsOnWideTextCountsTwiceTheUnits) {
  std::u16string hex = u"0A0B";
  unsigned char out[8];
  SQLLEN used = 0;
  EXPECT_EQ(Convert(conn, hex.c_str(), SQL_C_WCHAR, SQL_NTS, out, SQL_C_BINARY, 8, &used, SCALE_NOT_GIVEN), 0);
  EXPECT_EQ(used, 2);  // four units, eight bytes, two bytes of value
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0x0B);
  std::u16string number = u" 42";
  int32_t value = 0;
  EXPECT_EQ(Convert(conn, number.c_str(), SQL_C_WCHAR, SQL_NTS, &value, SQL_C_SLONG, 4, &used, SCALE_NOT_GIVEN), 0);
  EXPECT_EQ(value, 42);
}

TEST_F(ConversionTest, NullOutputReportsOnlyTheLength) {
  int32_t v = 123;
  SQLLEN used = 0;
  // A null target is a request for the length, so a room of 0 is no truncation and a room of 50
  // changes nothing. Text lengths leave out the terminator: "123" is 3 narrow and 6 wide bytes.
  // The double reports its fixed 8.
  EXPECT_EQ(Convert(conn, &v, SQL_C_SLONG, 4, nullptr, SQL_C_CHAR, 0, &used, SCALE_NOT_GIVEN), 0);
  EXPECT_EQ(used, 3);
  EXPECT_EQ(Convert(conn, &v, SQL_C_SLONG, 4, nullptr, SQL_C_WCHAR, 50, &used, SCALE_NOT_GIVEN), 0);
  EXPECT_EQ(used, 6);
  EXPECT_EQ(Convert(conn, "abcdef", SQL_C_CHAR, 6, nullptr, SQL_C_CHAR, 50, &used, SCALE_NOT_GIVEN), 0);
  EXPECT_EQ(used, 6);
  EXPECT_EQ(Convert(conn, &v, SQL_C_SLONG, 4, nullptr, SQL_C_DOUBLE, 8, &used, SCALE_NOT_GIVEN), 0);
  EXPECT_EQ(used, 8);
}

TEST_F(ConversionTest, Utf8ApplicationGetsWideValuesAsUtf8WithinItsBuffer) {
  std::string value = datetime(0, 0);
  char out[64];
  SQLLEN used = 0;
  conn->appWcharForm = kWcharUtf8;
  memset(out, 0x7E, sizeof out);
  // The 23 characters and the terminator fit into 30 bytes as UTF-8 but would need 48 as UTF-16.
  // The room must therefore be judged against the UTF-8 result, and used counts its 23 bytes.
  // out[30] is the first byte behind the target.
  EXPECT_EQ(ConvertFromServer(conn, value.data(), CT_SERVER_DATETIME, 8, out, SQL_C_WCHAR, 30, &used), 0);
  EXPECT_EQ(used, 23);
  EXPECT_STREQ(out, "1900-01-01 00:00:00.000");
  EXPECT_EQ(out[30], 0x7E);
  // A GUID's 36 characters as UTF-8 into exactly 37 bytes.
  std::string g = guid();
  memset(out, 0x7E, sizeof out);
  EXPECT_EQ(ConvertFromServer(conn, g.data(), SQL_C_GUID, 16, out, SQL_C_WCHAR, 37, &used), 0);
  EXPECT_STREQ(out, "6F9619FF-8B86-D011-B42D-00C04FC964FF");
  EXPECT_EQ(out[37], 0x7E);
  // A failed conversion hands nothing on: the target is only terminated.
  memset(out, 0x7E, sizeof out);
  EXPECT_EQ(ConvertFromServer(conn, g.data(), SQL_C_GUID, 16, out, SQL_C_WCHAR, 20, &used), 20124);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0x7E);
  conn->appWcharForm = kWcharUtf16;
  uint16_t units[32];
  EXPECT_EQ(ConvertFromServer(conn, value.data(), CT_SERVER_DATETIME, 8, units, SQL_C_WCHAR, 64, &used), 0);
  EXPECT_EQ(used, 46);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(units)), u"1900-01-01 00:00:00.000");
}

TEST_F(ConversionTest, MemoryFailureOfTheUtf8StepIsPosted) {
  conn->appWcharForm = kWcharUtf8;
  std::string value = datetime(0, 0);
  char out[32];
  SQLLEN used = 0;
  // From here the next allocation fails, until -1 switches this off again. 65535 is the result
  // when the UTF-8 step runs out of memory, unlike the 20157 that Convert returns when its scratch
  // memory cannot be had.
  HeapFailAfter(0);
  EXPECT_EQ(ConvertFromServer(conn, value.data(), CT_SERVER_DATETIME, 8, out, SQL_C_WCHAR, 30, &used), 65535);
  HeapFailAfter(-1);
  // The memory error is the connection's reserved record.
  EXPECT_TRUE((conn->head.diagFlags & kDiagMemoryError) || messages(conn) == "20157");
}

TEST_F(ConversionTest, DebugDumpsFollowTheConnectionsSwitch) {
  int32_t v = 7;
  char out[8];
  SQLLEN used = 0;
  testing::internal::CaptureStdout();
  Convert(conn, &v, SQL_C_SLONG, 4, out, SQL_C_CHAR, 8, &used, SCALE_NOT_GIVEN);
  // Reading the captured text ends the capture, which googletest requires before CaptureStdout can
  // be called again.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  conn->uxDebugging = 1;
  testing::internal::CaptureStdout();
  Convert(conn, &v, SQL_C_SLONG, 4, out, SQL_C_CHAR, 8, &used, SCALE_NOT_GIVEN);
  std::string dump = testing::internal::GetCapturedStdout();
  EXPECT_NE(dump.find("UxDebug: Convert(): lpIn="), std::string::npos) << dump;
  EXPECT_NE(dump.find("fTypeIn=-16, cbIn=4, fTypeOut=1\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("UxDebug: Convert(): *lpIn: 07 00 00 00\n"), std::string::npos) << dump;
  // Just the one used byte is dumped, 37 being hexadecimal for the character '7'; the terminator
  // written behind it is not counted.
  EXPECT_NE(dump.find("cbOut=8, *lpcbOutUsed=1\nUxDebug: Convert(): *lpOut: 37\n\n"), std::string::npos) << dump;
}

// A character target's room includes the terminator, and what happens when it is too small depends
// on the source. Integers and GUIDs are refused with 20124: 123 needs 4 bytes, not 3. Doubles,
// numerics, money and server dates are cut with 20410 but still report the full length, so a
// caller can size a second call: 123.456 into 6 bytes gives 123.4 and the length 7. Plain text
// instead reports what was written. Losing just blanks or zero bytes gives 20413 rather than
// 20410.
class CharCases : public ConversionTest, public ::testing::WithParamInterface<Case> {};
TEST_P(CharCases, Converts) { run(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Character, CharCases,
    ::testing::Values(
        Case{"IntegerNeedsRoomForTerminator", bytes(int32_t{123}), SQL_C_SLONG, SQL_C_CHAR, 3, 20124, ""},
        Case{"IntegerFits", bytes(int32_t{123}), SQL_C_SLONG, SQL_C_CHAR, 4, 0, std::string("123\0", 4), 3},
        Case{"NegativeTiny", bytes(int8_t{-5}), SQL_C_STINYINT, SQL_C_CHAR, 8, 0, std::string("-5\0", 3), 2},
        Case{"UnsignedBigint", bytes(uint64_t{18446744073709551615ull}), SQL_C_UBIGINT, SQL_C_CHAR, 30, 0,
             std::string("18446744073709551615\0", 21), 20},
        Case{"BitAboveOne", std::string("\x02", 1), SQL_C_BIT, SQL_C_CHAR, 8, 20125, ""},
        // A cut number reports its whole length, not the length written.
        Case{"DoubleCut", bytes(123.456), SQL_C_DOUBLE, SQL_C_CHAR, 6, 20410, std::string("123.4\0", 6), 7},
        Case{"NumericCut", numeric(10, 3, 0, 123456), SQL_C_NUMERIC, SQL_C_CHAR, 6, 20410, std::string("-123.\0", 6),
             8},
        Case{"DoubleCutWide", bytes(123.456), SQL_C_DOUBLE, SQL_C_WCHAR, 12, 20410,
             std::string("1\0" "2\0" "3\0" ".\0" "4\0" "\0\0", 12), 14},
        // Zeros behind the point go first: the whole length is that of the
        // value without them.
        Case{"MoneyCut", money8(12345600), CT_SERVER_MONEY, SQL_C_CHAR, 7, 20410, std::string("1234.5\0", 7), 7},
        Case{"DatetimeCut", datetime(0, 0), CT_SERVER_DATETIME, SQL_C_CHAR, 22, 20410,
             std::string("1900-01-01 00:00:00.0\0", 22), 23},
        Case{"DoubleOne", bytes(1.0), SQL_C_DOUBLE, SQL_C_CHAR, 30, 0, std::string("1.0\0", 4), 3},
        Case{"DoubleExponent", bytes(1e20), SQL_C_DOUBLE, SQL_C_CHAR, 30, 0, std::string("1.0E+20\0", 8), 7},
        Case{"DoubleSmall", bytes(0.001), SQL_C_DOUBLE, SQL_C_CHAR, 30, 0, std::string("0.001\0", 6), 5},
        Case{"NegativeDouble", bytes(-2.5), SQL_C_DOUBLE, SQL_C_CHAR, 30, 0, std::string("-2.5\0", 5), 4},
        Case{"Float", bytes(1.5f), SQL_C_FLOAT, SQL_C_CHAR, 30, 0, std::string("1.5\0", 4), 3},
        Case{"Money", money8(12345600), CT_SERVER_MONEY, SQL_C_CHAR, 20, 0, std::string("1234.5600\0", 10), 9},
        Case{"MoneySizedToFit", money8(12345600), CT_SERVER_MONEY, SQL_C_CHAR, 8, 0, std::string("1234.56\0", 8), 7},
        Case{"SmallMoneyBelowOne", bytes(int32_t{5}), CT_SERVER_MONEY, SQL_C_CHAR, 20, 0, std::string(".0005\0", 6)},
        Case{"NegativeMoney", money8(-12345600), CT_SERVER_MONEY, SQL_C_CHAR, 20, 0, std::string("-1234.5600\0", 11)},
        Case{"HalfIntoTwoIsZeroWithFractionLost", numeric(2, 1, 1, 5), SQL_C_NUMERIC, SQL_C_CHAR, 2, 20461,
             std::string("0\0", 2), 1},
        Case{"ZeroFractionIntoTwoIsZero", numeric(3, 2, 1, 0), SQL_C_NUMERIC, SQL_C_CHAR, 2, 0, std::string("0\0", 2)},
        Case{"Numeric", numeric(10, 3, 0, 123456), SQL_C_NUMERIC, SQL_C_CHAR, 20, 0, std::string("-123.456\0", 9), 8},
        Case{"BinarySignificantCut", std::string("\x0A\xFF", 2), SQL_C_BINARY, SQL_C_CHAR, 4, 20410,
             std::string("0A\0", 3), 4},
        Case{"BinaryZeroCut", std::string("\x0A\x00", 2), SQL_C_BINARY, SQL_C_CHAR, 4, 20413, std::string("0A\0", 3)},
        Case{"BinaryWhole", std::string("\x0A\xFF", 2), SQL_C_BINARY, SQL_C_CHAR, 5, 0, std::string("0AFF\0", 5), 4},
        Case{"TextBlanksCut", std::string("abc  "), SQL_C_CHAR, SQL_C_CHAR, 4, 20413, std::string("abc\0", 4), 3},
        Case{"TextCut", std::string("abcd"), SQL_C_CHAR, SQL_C_CHAR, 4, 20410, std::string("abc\0", 4), 3},
        Case{"Guid", guid(), SQL_C_GUID, SQL_C_CHAR, 37, 0, std::string("6F9619FF-8B86-D011-B42D-00C04FC964FF\0", 37), 36},
        Case{"GuidTooSmall", guid(), SQL_C_GUID, SQL_C_CHAR, 36, 20124, ""},
        Case{"Datetime", datetime(0, 0), CT_SERVER_DATETIME, SQL_C_CHAR, 30, 0,
             std::string("1900-01-01 00:00:00.000\0", 24), 23},
        Case{"SmallDatetime", bytes(ServerSmallDateTime{0, 0}), CT_SERVER_DATETIME, SQL_C_CHAR, 30, 0,
             std::string("1900-01-01 00:00:00\0", 20), 19},
        Case{"TimestampFractionBelowMillisecond", timestamp(2024, 1, 2, 3, 4, 5, 1500000), SQL_C_TIMESTAMP, SQL_C_CHAR,
             30, 20461, std::string("2024-01-02 03:04:05.001\0", 24)},
        Case{"RegionalTimestamp", timestamp(2024, 1, 2, 13, 5, 9, 7000000), SQL_C_TIMESTAMP, CT_REGIONAL_CHAR, 40, 0,
             std::string("1/2/24 1: 5: 9.  7 PM\0", 22)},
        Case{"RegionalInteger", bytes(int32_t{1234567}), SQL_C_SLONG, CT_REGIONAL_CHAR, 40, 0,
             std::string("1,234,567.00\0", 13), 12},
        Case{"RegionalMoney", money8(-12345000), CT_SERVER_MONEY, CT_REGIONAL_CHAR, 40, 0,
             std::string("-$1,234.50\0", 11)},
        Case{"IntervalYear", interval(13, 5, 0, 0, 0, 0), 13, SQL_C_CHAR, 40, 0,
             std::string("INTERVAL +'5' YEAR(2)\0", 22)},
        Case{"IntervalYearTooLong", interval(13, 123, 0, 0, 0, 0), 13, SQL_C_CHAR, 40, 20125, ""},
        Case{"IntervalSecond", interval(18, 0, 0, 0, 7, 500000000, 0, 2, 3), 18, SQL_C_CHAR, 40, 0,
             std::string("INTERVAL +'7.500' SECOND(2,3)\0", 30)},
        Case{"IntervalSecondFractionLost", interval(18, 0, 0, 0, 7, 500000001, 0, 2, 3), 18, SQL_C_CHAR, 40, 20461,
             std::string("INTERVAL +'7.500' SECOND(2,3)\0", 30)},
        Case{"IntervalNegativeDayToSecond", interval(22, 3, 4, 5, 6, 0, 1, 2, 0), 22, SQL_C_CHAR, 60, 0,
             std::string("INTERVAL -'3 04:05:06' DAY(2) TO SECOND(0)\0", 43)},
        Case{"IntervalSqlLiteral", interval(13, 5, 0, 0, 0, 0), 13, 199 + SQL_INTERVAL_YEAR, 80, 0,
             wide(u"'INTERVAL +''5'' YEAR(2)'")},
        Case{"HexTextOddDigit", std::string("0a1"), SQL_C_CHAR, SQL_C_BINARY, 2, 0, std::string("\x0A", 1), 1},
        Case{"HexTextBad", std::string("0g"), SQL_C_CHAR, SQL_C_BINARY, 2, 20125, ""},
        Case{"HexTextZerosCut", std::string("0A00"), SQL_C_CHAR, SQL_C_BINARY, 1, 20413, std::string("\x0A", 1)},
        Case{"BinaryCut", std::string("\x01\x02", 2), SQL_C_BINARY, SQL_C_BINARY, 1, 20410, std::string("\x01", 1), 2},
        Case{"IntegerIntoSmallBinary", bytes(int32_t{1}), SQL_C_SLONG, SQL_C_BINARY, 2, 20124, ""},
        Case{"GuidBraced", std::string("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), SQL_C_CHAR, SQL_C_GUID, 16, 0, guid(), 16},
        Case{"GuidBareWithBlanks", wide(u"6F9619FF-8B86-D011-B42D-00C04FC964FF  "), SQL_C_WCHAR, SQL_C_GUID, 16, 0,
             guid()},
        Case{"GuidEscape", wide(u"{guid '6F9619FF-8B86-D011-B42D-00C04FC964FF'}"), SQL_C_WCHAR, SQL_C_GUID, 16, 0,
             guid()},
        Case{"GuidLowerCase", std::string("6f9619ff-8b86-d011-b42d-00c04fc964ff"), SQL_C_CHAR, SQL_C_GUID, 16, 0, guid()},
        Case{"GuidShort", std::string("6F9619FF-8B86-D011-B42D-00C04FC964F"), SQL_C_CHAR, SQL_C_GUID, 16, 20125, ""},
        Case{"GuidTrailingText", std::string("6F9619FF-8B86-D011-B42D-00C04FC964FF x"), SQL_C_CHAR, SQL_C_GUID, 16,
             20125, ""},
        Case{"GuidEscapeWithTextBehind", wide(u"{guid '6F9619FF-8B86-D011-B42D-00C04FC964FF'} x"), SQL_C_WCHAR,
             SQL_C_GUID, 16, 20125, ""},
        Case{"GuidMisplacedDash", std::string("6F9619FF8-B86-D011-B42D-00C04FC964FF"), SQL_C_CHAR, SQL_C_GUID, 16,
             20125, ""}),
    caseName);

TEST_F(ConversionTest, CatalogueGivesQuotedDateAndTimeLiterals) {
  useDriverCatalogue();
  char text[64];
  LoadStringA(nullptr, 456, text, sizeof text);
  EXPECT_STREQ(text, "'%04d-%02u-%02u'");
  LoadStringA(nullptr, 457, text, sizeof text);
  EXPECT_STREQ(text, "'%02u:%02u:%02u'");
  SQL_DATE_STRUCT d{2024, 1, 2};
  SQL_TIME_STRUCT t{3, 4, 5};
  uint16_t out[40];
  SQLLEN used = 0;
  EXPECT_EQ(Convert(conn, &d, SQL_C_DATE, sizeof d, out, 199 + SQL_TYPE_DATE, sizeof out, &used, SCALE_NOT_GIVEN),
            0);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), u"'2024-01-02'");
  EXPECT_EQ(Convert(conn, &t, SQL_C_TIME, sizeof t, out, 199 + SQL_TYPE_TIME, sizeof out, &used, SCALE_NOT_GIVEN),
            0);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), u"'03:04:05'");
  // The plain forms stay as they are.
  char narrow[20];
  EXPECT_EQ(Convert(conn, &d, SQL_C_DATE, sizeof d, narrow, SQL_C_CHAR, sizeof narrow, &used, SCALE_NOT_GIVEN), 0);
  EXPECT_STREQ(narrow, "2024-01-02");
}

TEST_F(ConversionTest, CatalogueFormatWithOtherConversionsIsNotUsed) {
  // The format is filled with three integers. %s or %n would make a printf-style formatter take
  // such an integer as an address, and a lone %02u would print the hour alone. The text must
  // therefore have just the expected conversions before it is used; otherwise the literal falls
  // back to the usual form, which both checks below expect.
  useDriverCatalogue("en_US", {fragment("bad", "456 \"%s-%s-%n\"\n457 \"%02u\"\n")});
  SQL_DATE_STRUCT d{2024, 1, 2};
  uint16_t out[40];
  SQLLEN used = 0;
  EXPECT_EQ(Convert(conn, &d, SQL_C_DATE, sizeof d, out, 199 + 9, sizeof out, &used, SCALE_NOT_GIVEN), 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), u"'2024-01-02'");
  SQL_TIME_STRUCT t{3, 4, 5};
  uint16_t units[20];
  EXPECT_EQ(Convert(conn, &t, SQL_C_TIME, sizeof t, units, 199 + 10, sizeof units, &used, SCALE_NOT_GIVEN), 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(units)), u"'03:04:05'");
}

TEST_F(ConversionTest, LongWideTargetTakesItsScratchFromTheHeap) {
  int32_t v = -42;
  std::vector<uint16_t> out(600, 0xEEEE);
  SQLLEN used = 0;
  // cbOut is in bytes: 1000 of them are 500 units, so out[500] is the first unit that must stay
  // 0xEEEE even though the vector goes on to 600. used is 6 for the three characters.
  EXPECT_EQ(Convert(conn, &v, SQL_C_SLONG, 4, out.data(), SQL_C_WCHAR, 1000, &used, SCALE_NOT_GIVEN), 0);
  EXPECT_EQ(used, 6);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out.data())), u"-42");
  EXPECT_EQ(out[500], 0xEEEE);
  HeapFailAfter(0);
  // The same call now fails with 20157, which shows that a room of this size needs a heap block,
  // however short the value is.
  EXPECT_EQ(Convert(conn, &v, SQL_C_SLONG, 4, out.data(), SQL_C_WCHAR, 1000, &used, SCALE_NOT_GIVEN), 20157);
  HeapFailAfter(-1);
}

TEST_F(ConversionTest, HelpersAtTheirEdges) {
  char text[64];
  int64_t v = 0;
  EXPECT_EQ(BigintToChar(&v, text, 0, 0), 1);
  EXPECT_STREQ(text, "0");
  v = 5;
  // The third argument is the number of decimals. 5 with four decimals is .0005, without a zero
  // before the point, and the return value 5 is the text length.
  EXPECT_EQ(BigintToChar(&v, text, 4, 0), 5);
  EXPECT_STREQ(text, ".0005");
  // The magnitude 2^63 has no positive int64_t, so a plain signed negation would overflow on this
  // value.
  v = INT64_MIN;
  BigintToChar(&v, text, 0, 0);
  EXPECT_STREQ(text, "-9223372036854775808");
  strcpy(text, "-.5");
  int lost = 0;
  // -.5 does not fit, and dropping its 5 would leave no digit at all. The result is 0 without the
  // sign, and lost reports the missing fraction.
  EXPECT_STREQ(SizeToFit(text, 3, &lost), "0");
  EXPECT_EQ(lost, 1);
  strcpy(text, "12.500");
  EXPECT_STREQ(SizeToFit(text, 4), "12.5");
  strcpy(text, "1.0E+20");
  // Closing zeros are dropped only from plain numbers: cutting 1.0E+20 at its last zero would turn
  // it into another value, so it comes back longer than the given room.
  EXPECT_STREQ(SizeToFit(text, 4), "1.0E+20");
  EXPECT_EQ(HexToChar(0x1A), 'A');
  const unsigned char zeros[4] = {1, 0, 0, 0};
  // The range runs from the second argument up to but not including the third. 1 means that
  // something other than zero was found, and a start behind the end counts as an empty range with
  // result 0.
  EXPECT_EQ(CheckTrailingZeros(zeros, 1, 4), 0);
  EXPECT_EQ(CheckTrailingZeros(zeros, 0, 4), 1);
  EXPECT_EQ(CheckTrailingZeros(zeros, 4, 1), 0);
  const uint16_t units[3] = {'a', ' ', ' '};
  EXPECT_EQ(CheckTrailingWChars(units, 1, 3, ' '), 0);
  EXPECT_EQ(CheckTrailingWChars(units, 0, 3, ' '), 1);
}


// The room picks the server format: 8 bytes hold days and ticks, 4 bytes hold days and minutes.
// Milliseconds are rounded to ticks: 999 ms are 299.7 ticks, which round to a full second and
// carry 2023-12-31 23:59:59 into day 45290, 2024-01-01. A part below a millisecond is dropped with
// 20461, as are the seconds of the small format: 12:30:15 is minute 750. Reading back, 299 ticks
// are 996.67 ms and become 997.
class DateTimeCases : public ConversionTest, public ::testing::WithParamInterface<Case> {};
TEST_P(DateTimeCases, Converts) { run(GetParam()); }
// Interval results are compared over the 28 bytes of the ODBC struct, and the preset supplies the
// precisions behind it. A leading field of three digits, '100' YEAR or the integer 100 into hours,
// is refused. Precisions in the text apply too: 4.1234567 as SECOND(2,3) keeps 123000000
// billionths. 18 months into a year target are not turned into years but stay 18 in the month
// field, while days into years belong to another class and are refused with 20197. Text with a
// time alone is no date, and the other way round.
INSTANTIATE_TEST_SUITE_P(
    DateTime, DateTimeCases,
    ::testing::Values(
        Case{"DatetimeZero", datetime(0, 0), CT_SERVER_DATETIME, SQL_C_TIMESTAMP, 16, 0, timestamp(1900, 1, 1, 0, 0, 0, 0)},
        Case{"DatetimeFirstDay", datetime(-53690, 0), CT_SERVER_DATETIME, SQL_C_TIMESTAMP, 16, 0,
             timestamp(1753, 1, 1, 0, 0, 0, 0)},
        Case{"DatetimeLastDay", datetime(2958463, 0), CT_SERVER_DATETIME, SQL_C_TIMESTAMP, 16, 0,
             timestamp(9999, 12, 31, 0, 0, 0, 0)},
        Case{"DatetimeBeyondLastDay", datetime(2958464, 0), CT_SERVER_DATETIME, SQL_C_TIMESTAMP, 16, 20125, ""},
        Case{"Ticks299", datetime(0, 299), CT_SERVER_DATETIME, SQL_C_TIMESTAMP, 16, 0,
             timestamp(1900, 1, 1, 0, 0, 0, 997000000)},
        Case{"Ticks300", datetime(0, 300), CT_SERVER_DATETIME, SQL_C_TIMESTAMP, 16, 0, timestamp(1900, 1, 1, 0, 0, 1, 0)},
        Case{"LeapDay", datetime(45349, 0), CT_SERVER_DATETIME, SQL_C_TIMESTAMP, 16, 0, timestamp(2024, 2, 29, 0, 0, 0, 0)},
        Case{"ToDatetimeZero", timestamp(1900, 1, 1, 0, 0, 0, 0), SQL_C_TIMESTAMP, CT_SERVER_DATETIME, 8, 0,
             datetime(0, 0), 8},
        Case{"BeforeRange", timestamp(1752, 12, 31, 0, 0, 0, 0), SQL_C_TIMESTAMP, CT_SERVER_DATETIME, 8, 20231, ""},
        Case{"SmallBeyondRange", timestamp(2079, 6, 7, 0, 0, 0, 0), SQL_C_TIMESTAMP, CT_SERVER_DATETIME, 4, 20231, ""},
        Case{"SmallLastMinute", timestamp(2079, 6, 6, 23, 59, 0, 0), SQL_C_TIMESTAMP, CT_SERVER_DATETIME, 4, 0,
             bytes(ServerSmallDateTime{65535, 1439}), 4},
        Case{"RollsToNextDay", timestamp(2023, 12, 31, 23, 59, 59, 999000000), SQL_C_TIMESTAMP, CT_SERVER_DATETIME, 8,
             0, datetime(45290, 0)},
        Case{"RollsWithFractionLost", timestamp(2023, 12, 31, 23, 59, 59, 999500000), SQL_C_TIMESTAMP,
             CT_SERVER_DATETIME, 8, 20461, datetime(45290, 0)},
        Case{"SmallSecondsDropped", timestamp(2024, 1, 2, 12, 30, 15, 0), SQL_C_TIMESTAMP, CT_SERVER_DATETIME, 4, 20461,
             bytes(ServerSmallDateTime{45291, 750})},
        Case{"FractionBelowMillisecond", timestamp(1900, 1, 1, 0, 0, 0, 1500000), SQL_C_TIMESTAMP, CT_SERVER_DATETIME,
             8, 20461, datetime(0, 0)},
        Case{"BadDay", std::string("2024-02-30"), SQL_C_CHAR, SQL_C_TIMESTAMP, 16, 20126, ""},
        Case{"BadHour", std::string("2024-02-29 25:00:00"), SQL_C_CHAR, SQL_C_TIMESTAMP, 16, 20127, ""},
        Case{"DateWithBlanks", std::string("2024-01-02  "), SQL_C_CHAR, SQL_C_DATE, 6, 0,
             bytes(SQL_DATE_STRUCT{2024, 1, 2}), 6},
        Case{"ShortDigits", std::string("2024-1-2"), SQL_C_CHAR, SQL_C_DATE, 6, 20125, ""},
        Case{"PlainTimestamp", wide(u"2024-01-02 03:04:05.25"), SQL_C_WCHAR, SQL_C_TIMESTAMP, 16, 0,
             timestamp(2024, 1, 2, 3, 4, 5, 250000000)},
        Case{"EscapeTimestamp", wide(u"{ts '2024-01-02 03:04:05.5'}"), SQL_C_WCHAR, SQL_C_TIMESTAMP, 16, 0,
             timestamp(2024, 1, 2, 3, 4, 5, 500000000)},
        Case{"EscapeDateWithBlanks", std::string("  {d '2024-01-02'}  "), SQL_C_CHAR, SQL_C_DATE, 6, 0,
             bytes(SQL_DATE_STRUCT{2024, 1, 2})},
        Case{"VendorEscape", std::string("--(*vendor(Microsoft),product(ODBC) d '2024-01-02' *)--"), SQL_C_CHAR,
             SQL_C_DATE, 6, 0, bytes(SQL_DATE_STRUCT{2024, 1, 2})},
        Case{"EscapeWrongKeyword", wide(u"{x '2024-01-02'}"), SQL_C_WCHAR, SQL_C_TIMESTAMP, 16, 20136, ""},
        Case{"EscapeWrongKeywordServer", wide(u"{x '2024-01-02'}"), SQL_C_WCHAR, CT_SERVER_DATETIME, 8, 20128, ""},
        Case{"EscapeTextBehind", wide(u"{d '2024-01-02'} x"), SQL_C_WCHAR, SQL_C_DATE, 6, 20125, ""},
        Case{"TimeIntoDate", std::string("12:30:00"), SQL_C_CHAR, SQL_C_DATE, 6, 20125, ""},
        Case{"DateIntoTime", std::string("2024-01-02"), SQL_C_CHAR, SQL_C_TIME, 6, 20125, ""},
        Case{"TimestampIntoDateDropsTime", timestamp(2024, 1, 2, 3, 0, 0, 0), SQL_C_TIMESTAMP, SQL_C_DATE, 6, 20461,
             bytes(SQL_DATE_STRUCT{2024, 1, 2})},
        Case{"DateToTime", bytes(SQL_DATE_STRUCT{2024, 1, 2}), SQL_C_DATE, SQL_C_TIME, 6, 20115, ""},
        Case{"BinaryCopied", bytes(SQL_DATE_STRUCT{2024, 1, 2}), SQL_C_BINARY, SQL_C_DATE, 6, 0,
             bytes(SQL_DATE_STRUCT{2024, 1, 2}), 6},
        Case{"BinaryTooShort", std::string("\x01\x02", 2), SQL_C_BINARY, SQL_C_DATE, 6, 20124, ""},
        Case{"IntervalYearToMonth", std::string("INTERVAL '5-3' YEAR TO MONTH"), SQL_C_CHAR, 19, 32, 0,
             interval(19, 5, 3, 0, 0, 0).substr(0, sizeof(SQL_INTERVAL_STRUCT)), 28, interval(19, 0, 0, 0, 0, 0)},
        Case{"IntervalMonthAbove11", std::string("INTERVAL '5-13' YEAR TO MONTH"), SQL_C_CHAR, 19, 32, 20125, ""},
        Case{"IntervalYearTooLong", std::string("INTERVAL '100' YEAR"), SQL_C_CHAR, 13, 32, 20125, ""},
        Case{"IntervalNegativeDayToSecond", std::string("INTERVAL -'1 02:03:04.5' DAY TO SECOND"), SQL_C_CHAR, 22, 32,
             0, interval(22, 1, 2, 3, 4, 500000000, 1).substr(0, sizeof(SQL_INTERVAL_STRUCT)), -100,
             interval(22, 0, 0, 0, 0, 0)},
        Case{"IntervalFractionCut", std::string("INTERVAL '4.1234567' SECOND(2,3)"), SQL_C_CHAR, 18, 32, 20461,
             interval(18, 0, 0, 0, 4, 123000000).substr(0, sizeof(SQL_INTERVAL_STRUCT)), -100,
             interval(18, 0, 0, 0, 0, 0)},
        Case{"IntervalClassMismatch", std::string("INTERVAL '5' DAY"), SQL_C_CHAR, 13, 32, 20197, ""},
        Case{"IntervalMonthsIntoYearKeepMonths", std::string("INTERVAL '18' MONTH"), SQL_C_CHAR, 13, 32, 0,
             interval(13, 0, 18, 0, 0, 0).substr(0, sizeof(SQL_INTERVAL_STRUCT)), -100, interval(13, 0, 0, 0, 0, 0)},
        Case{"IntegerIntoHour", bytes(int32_t{5}), SQL_C_SLONG, 16, 32, 0,
             interval(16, 0, 5, 0, 0, 0).substr(0, sizeof(SQL_INTERVAL_STRUCT)), 28, interval(16, 0, 0, 0, 0, 0)},
        Case{"NegativeIntegerIntoHour", bytes(int32_t{-5}), SQL_C_SLONG, 16, 32, 0,
             interval(16, 0, 5, 0, 0, 0, 1).substr(0, sizeof(SQL_INTERVAL_STRUCT)), 28, interval(16, 0, 0, 0, 0, 0)},
        Case{"IntegerBeyondLeadingPrecision", bytes(int32_t{100}), SQL_C_SLONG, 16, 32, 20197, "", -100,
             interval(16, 0, 0, 0, 0, 0)},
        Case{"IntegerIntoTwoFields", bytes(int32_t{5}), SQL_C_SLONG, 22, 32, 20115, ""}),
    caseName);

TEST_F(ConversionTest, TimeTextTakesTodaysDate) {
  SQL_TIMESTAMP_STRUCT ts;
  SQLLEN used = 0;
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // A time without a date is given the current local date. The clock is read before the call and
  // the year is the one date field compared, so a day change in between matters just at New Year.
  EXPECT_EQ(Convert(conn, "12:30:00", SQL_C_CHAR, 8, &ts, SQL_C_TIMESTAMP, 16, &used, SCALE_NOT_GIVEN), 0);
  EXPECT_EQ(ts.year, local.tm_year + 1900);
  EXPECT_EQ(ts.hour, 12);
  EXPECT_EQ(ts.minute, 30);
}

TEST_F(ConversionTest, CalendarArithmetic) {
  EXPECT_EQ(BaseDateToJulian(1, 1, 1), 1721426);
  EXPECT_EQ(BaseDateToJulian(2000, 1, 1), 2451545);
  int y = 0, m = 0, d = 0;
  // Day 59 after 1 January is 29 February, as January and the first 28 days of February are
  // passed. The date is folded into one number so that one check covers year, month and day.
  BaseJulianToDate(2451545 + 59, &y, &m, &d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20000229);
  // 147 / 4 - 147 / 100 + 147 / 400 is 36 - 1 + 0 = 35; a negative argument gives 0 instead of a
  // negative count.
  EXPECT_EQ(LeapCount(147), 35);
  EXPECT_EQ(LeapCount(-3), 0);
  EXPECT_TRUE(isleapyear(2000));
  EXPECT_FALSE(isleapyear(1900));
  // Every day of the datetime range reads back to itself.
  for (int32_t days = -53690; days <= 2958463; days += 997) {
    ServerDateTime in{days, 12345};
    SQL_TIMESTAMP_STRUCT ts;
    ASSERT_EQ(ConvertDateTime(&in, 0, &ts), 0);
    ServerDateTime out{};
    SQLLEN used = 0;
    ASSERT_EQ(ConvertToDateTime(conn, &ts, SQL_C_TIMESTAMP, 16, &out, CT_SERVER_DATETIME, 8, &used), 0) << days;
    EXPECT_EQ(out.days, days);
    EXPECT_EQ(out.ticks, 12345u) << days;
  }
}

// Integer targets drop a fraction with 20461, as 12.5 becomes 12, but -0.5 into a bit is refused
// even though dropping the fraction would leave 0. Plain digits are read exactly up to
// 18446744073709551615, while text with an exponent goes through a double: 9223372036854775807e0
// rounds to 2^63, one too many for the signed type but fine for the unsigned one. Binary input is
// taken as it is when its size equals the room and refused with 20124 when it does not.
class NumberCases : public ConversionTest, public ::testing::WithParamInterface<Case> {};
TEST_P(NumberCases, Converts) { run(GetParam()); }
// Numeric targets read precision and scale from the preset. At scale 2 the text 123.456 is cut to
// 12345 with 20461, but the double 123.456 rounds to 12346 with no warning. The integer -42
// becomes 4200 with sign 0. Money is 4 or 8 bytes by the room and holds ten-thousandths, so 4
// bytes end at 214748.3647 and 214749 is refused. The double -1.23456 goes into money with id 0
// although digits are lost, while an interval of 7.123456 seconds warns with 20461.
INSTANTIATE_TEST_SUITE_P(
    Numbers, NumberCases,
    ::testing::Values(
        Case{"BlanksAndSign", std::string("  -12"), SQL_C_CHAR, SQL_C_SLONG, 4, 0, bytes(int32_t{-12}), 4},
        Case{"FractionDropped", std::string("12.5"), SQL_C_CHAR, SQL_C_SLONG, 4, 20461, bytes(int32_t{12})},
        Case{"Exponent", std::string("1e3"), SQL_C_CHAR, SQL_C_SLONG, 4, 0, bytes(int32_t{1000})},
        Case{"WideText", wide(u" 77 "), SQL_C_WCHAR, SQL_C_SSHORT, 2, 0, bytes(int16_t{77}), 2},
        Case{"UlongOverflow", std::string("4294967296"), SQL_C_CHAR, SQL_C_ULONG, 4, 20124, ""},
        Case{"UlongNegative", std::string("-1"), SQL_C_CHAR, SQL_C_ULONG, 4, 20124, ""},
        Case{"UbigintMax", std::string("18446744073709551615"), SQL_C_CHAR, SQL_C_UBIGINT, 8, 0,
             bytes(uint64_t{18446744073709551615ull})},
        Case{"UbigintOverflow", std::string("18446744073709551616"), SQL_C_CHAR, SQL_C_UBIGINT, 8, 20124, ""},
        Case{"SbigintOverflow", std::string("9223372036854775808"), SQL_C_CHAR, SQL_C_SBIGINT, 8, 20124, ""},
        Case{"SbigintMin", std::string("-9223372036854775808"), SQL_C_CHAR, SQL_C_SBIGINT, 8, 0, bytes(INT64_MIN)},
        // Read as a double, 9223372036854775807e0 is 2^63.
        Case{"ExponentTextOfTwoToThe63IntoSbigint", std::string("9223372036854775807e0"), SQL_C_CHAR, SQL_C_SBIGINT,
             8, 20124, ""},
        Case{"ExponentTextOfTwoToThe63IntoUbigint", std::string("9223372036854775807e0"), SQL_C_CHAR, SQL_C_UBIGINT,
             8, 0, bytes(uint64_t{9223372036854775808ull})},
        Case{"DoubleTwoToThe63IntoSbigint", bytes(9223372036854775808.0), SQL_C_DOUBLE, SQL_C_SBIGINT, 8, 20124, ""},
        Case{"NotANumber", std::string("12x"), SQL_C_CHAR, SQL_C_SLONG, 4, 20125, ""},
        Case{"DoubleIntoShort", bytes(2.5), SQL_C_DOUBLE, SQL_C_SHORT, 2, 20461, bytes(int16_t{2}), 2},
        Case{"NegativeHalfIntoBit", bytes(-0.5), SQL_C_DOUBLE, SQL_C_BIT, 1, 20124, ""},
        Case{"NegativeFractionTextIntoBit", std::string("-0.5"), SQL_C_CHAR, SQL_C_BIT, 1, 20124, ""},
        Case{"TinyByteIntoUnsigned", std::string("\xC8", 1), SQL_C_TINYINT, SQL_C_UTINYINT, 1, 0, std::string("\xC8", 1)},
        Case{"SignedTinyIntoUnsigned", bytes(int8_t{-56}), SQL_C_STINYINT, SQL_C_UTINYINT, 1, 20124, ""},
        Case{"MoneyIntoLong", money8(12345), CT_SERVER_MONEY, SQL_C_SLONG, 4, 20461, bytes(int32_t{1})},
        Case{"SmallMoneyIntoLong", bytes(int32_t{-20000}), CT_SERVER_MONEY, SQL_C_SLONG, 4, 0, bytes(int32_t{-2})},
        Case{"BinarySameSize", bytes(int32_t{0x01020304}), SQL_C_BINARY, SQL_C_SLONG, 4, 0, bytes(int32_t{0x01020304})},
        Case{"BinaryOtherSize", bytes(int32_t{1}), SQL_C_BINARY, SQL_C_SLONG, 8, 20124, ""},
        Case{"FloatOverflow", bytes(1e39), SQL_C_DOUBLE, SQL_C_FLOAT, 4, 20124, ""},
        Case{"FloatUnderflow", bytes(1e-40), SQL_C_DOUBLE, SQL_C_FLOAT, 4, 20124, ""},
        Case{"FloatZero", bytes(0.0), SQL_C_DOUBLE, SQL_C_FLOAT, 4, 0, bytes(0.0f), 4},
        Case{"TextIntoDouble", std::string(" 1.25e2 "), SQL_C_CHAR, SQL_C_DOUBLE, 8, 0, bytes(125.0), 8},
        Case{"HexTextIntoDouble", std::string("0x10"), SQL_C_CHAR, SQL_C_DOUBLE, 8, 20125, ""},
        Case{"NanTextIntoDouble", std::string("nan"), SQL_C_CHAR, SQL_C_DOUBLE, 8, 20125, ""},
        Case{"MoneyIntoDouble", money8(12345), CT_SERVER_MONEY, SQL_C_DOUBLE, 8, 0, bytes(1.2345)},
        Case{"TextIntoNumeric", std::string("123.456"), SQL_C_CHAR, SQL_C_NUMERIC, 19, 20461, numeric(5, 2, 1, 12345),
             19, numeric(5, 2, 1, 0)},
        Case{"TextTooLargeForNumeric", std::string("1234.5"), SQL_C_CHAR, SQL_C_NUMERIC, 19, 20124, "", -100,
             numeric(5, 2, 1, 0)},
        Case{"SmallTextIntoNumeric", std::string("0.001"), SQL_C_CHAR, SQL_C_NUMERIC, 19, 20461, numeric(5, 2, 1, 0),
             -100, numeric(5, 2, 0, 0)},
        Case{"NegativeExponentTextIntoNumeric", std::string("-1.5e1"), SQL_C_CHAR, SQL_C_NUMERIC, 19, 0,
             numeric(5, 2, 0, 1500), -100, numeric(5, 2, 1, 0)},
        Case{"DoubleIntoNumericRounds", bytes(123.456), SQL_C_DOUBLE, SQL_C_NUMERIC, 19, 0, numeric(5, 2, 1, 12346), 19,
             numeric(5, 2, 1, 0)},
        Case{"IntegerIntoNumericScaled", bytes(int32_t{-42}), SQL_C_SLONG, SQL_C_NUMERIC, 19, 0, numeric(6, 2, 0, 4200),
             19, numeric(6, 2, 1, 0)},
        Case{"IntegerTooLargeForNumeric", bytes(int32_t{123456}), SQL_C_SLONG, SQL_C_NUMERIC, 19, 20124, "", -100,
             numeric(5, 0, 1, 0)},
        Case{"MoneyIntoNumeric", money8(12345), CT_SERVER_MONEY, SQL_C_NUMERIC, 19, 20461, numeric(5, 2, 1, 123), -100,
             numeric(5, 2, 1, 0)},
        Case{"NumericIntoText", numeric(38, 0, 1, 18446744073709551615ull), SQL_C_NUMERIC, SQL_C_CHAR, 40, 0,
             std::string("18446744073709551615\0", 21)},
        Case{"TextIntoSmallMoney", std::string("1.5"), SQL_C_CHAR, CT_SERVER_MONEY, 4, 0, bytes(int32_t{15000}), 4},
        Case{"TextTooLargeForSmallMoney", std::string("214749"), SQL_C_CHAR, CT_SERVER_MONEY, 4, 20124, ""},
        Case{"TextIntoMoney", std::string("-1234.5678"), SQL_C_CHAR, CT_SERVER_MONEY, 8, 0, money8(-12345678), 8},
        Case{"ExponentTextIntoMoney", std::string("1.5e2"), SQL_C_CHAR, CT_SERVER_MONEY, 8, 0, money8(1500000)},
        Case{"IntegerIntoMoney", bytes(int32_t{7}), SQL_C_SLONG, CT_SERVER_MONEY, 8, 0, money8(70000)},
        Case{"DoubleIntoMoney", bytes(1.0001), SQL_C_DOUBLE, CT_SERVER_MONEY, 8, 0, money8(10001)},
        Case{"DoubleIntoMoneyDropsDigitsQuietly", bytes(-1.23456), SQL_C_DOUBLE, CT_SERVER_MONEY, 8, 0, money8(-12345)},
        Case{"IntervalSecondIntoMoneyWarns", interval(18, 0, 0, 0, 7, 123456000, 0, 2, 9), 18, CT_SERVER_MONEY, 8,
             20461, money8(71234)},
        Case{"BigintBeyondMoney", bytes(int64_t{922337203685478}), SQL_C_SBIGINT, CT_SERVER_MONEY, 8, 20124, ""},
        Case{"IntervalIntoInteger", interval(16, 0, 7, 0, 0, 0, 1), 16, SQL_C_SLONG, 4, 0, bytes(int32_t{-7})},
        Case{"IntervalSecondFractionIntoInteger", interval(18, 0, 0, 0, 7, 5), 18, SQL_C_SLONG, 4, 20461,
             bytes(int32_t{7})}),
    caseName);

TEST_F(ConversionTest, SignificantNumberText) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"  000.500  ", "0.5"}, {"100", "100"}, {".0", "0"}, {"007", "7"}, {"000", "0"},
               {"1.50e10", "1.50e10"}, {"  -12  ", "-12"}};
  for (const auto& c : cases) {
    const char* p = c.in;
    // FindSigNumber moves p forward and returns a length; it writes no terminator, so the result
    // is built from both. Blanks and leading zeros go, closing zeros go only behind a point, and
    // one zero stays in front of it: 000.500 becomes 0.5 and .0 becomes 0. A number with an
    // exponent keeps its zeros.
    int n = FindSigNumber(&p, static_cast<int>(strlen(c.in)));
    EXPECT_EQ(std::string(p, static_cast<size_t>(n)), c.out) << c.in;
    std::u16string w(c.in, c.in + strlen(c.in));
    const uint16_t* q = reinterpret_cast<const uint16_t*>(w.data());
    int m = FindSigNumberW(&q, static_cast<int>(w.size()));
    EXPECT_EQ(std::string(c.out), std::string(q, q + m)) << c.in;
  }
  // Reading stops after five digits here even though ten are allowed, and a character that is no
  // digit ends the number early.
  EXPECT_EQ(GetInt("123456", 10), 12345);
  EXPECT_EQ(GetInt("12a", 3), 12);
}

TEST_F(ConversionTest, NumericTextAndArithmetic) {
  SQL_NUMERIC_STRUCT n;
  memset(&n, 0, sizeof n);
  n.precision = 38;
  n.scale = 0;
  std::string max(38, '9');
  SQLLEN used = 0;
  // 38 nines are the largest value at full precision and need 127 bits, so they fit into the 16
  // bytes of val; used is the size of the whole struct, 19.
  ASSERT_EQ(stringtonumeric(max.c_str(), 38, &n, &used), 0);
  EXPECT_EQ(used, 19);
  char text[64];
  ASSERT_EQ(numerictostring(&n, text, 60, SCALE_NOT_GIVEN), 1);
  EXPECT_EQ(std::string(text), max);
  EXPECT_EQ(numerictostring(&n, text, 37, SCALE_NOT_GIVEN), 0);
  std::string tooMany(39, '9');
  EXPECT_EQ(stringtonumeric(tooMany.c_str(), 39, &n, &used), 20124);
  SQL_NUMERIC_STRUCT five;
  memset(&five, 0, sizeof five);
  five.sign = 1;
  five.val[0] = 5;
  // The scale argument overrides the struct's own scale of 0, so 5 is written with two decimals
  // and no zero before the point.
  numerictostring(&five, text, 60, 2);
  EXPECT_STREQ(text, ".05");
  five.val[0] = 0;
  numerictostring(&five, text, 60, 0);
  EXPECT_STREQ(text, "0");
  unsigned char magnitude[16] = {};
  NumericAccumulator a{0, magnitude};
  // Each call multiplies by ten and adds a 7. Thirty sevens are about 7.8e29, above 2^96 and below
  // 2^104, so 13 bytes are counted.
  for (int i = 0; i < 30; ++i) numeric_shift10add(&a, 7);
  EXPECT_EQ(a.length, 13);
  unsigned remainder = 0;
  numeric_div10(&a, &a, &remainder);
  EXPECT_EQ(remainder, 7u);
  EXPECT_EQ(a.length, 12);  // 29 sevens stay below 2^96
}

TEST_F(ConversionTest, MoneyHelpers) {
  ServerMoney m{0, 12345};
  EXPECT_DOUBLE_EQ(MoneyToDouble(&m), 1.2345);
  EXPECT_EQ(DoubleToMoney(1e15, &m, 17), 20124);
  // The helper itself reports the lost digits with 20461 and still stores 1.2345, whereas a double
  // converted through Convert drops them with id 0, as the number cases show.
  EXPECT_EQ(DoubleToMoney(1.23456, &m, 17), 20461);
  EXPECT_EQ(m.low, 12345u);
  // The decimal digits count, not the binary product 1.0001 * 10000.
  EXPECT_EQ(DoubleToMoney(1.0001, &m, 17), 0);
  EXPECT_EQ(m.low, 10001u);
  EXPECT_EQ(DoubleToMoney(922337203685477.5, &m, 17), 0);
  // low is unsigned, so joining the halves with | adds no sign bits above bit 31.
  EXPECT_EQ((static_cast<int64_t>(m.high) << 32) | m.low, 9223372036854775000LL);
  EXPECT_EQ(DoubleToMoney(0.00001, &m, 17), 20461);
  EXPECT_EQ(m.low, 0u);
  EXPECT_EQ(DoubleToMoney(-2.5, &m, 17), 0);
  // -25000 in 64 bits has all upper bits set, so the high half is -1 and the low half reads as
  // -25000 once it is taken as signed.
  EXPECT_EQ(m.high, -1);
  EXPECT_EQ(static_cast<int32_t>(m.low), -25000);
}

}  // namespace
