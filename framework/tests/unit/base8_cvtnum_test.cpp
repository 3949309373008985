// The 8-bit build's numeric and date-time forms: encodings named by the
// internal type, binary floating point as text by its own rules, and
// application values into internal ones with UTF-16 data for 8-bit types.
#include <cstring>
#include <string>

#include "base8fixture.h"
#include "baseerr.h"
#include "basecvtc.h"
#include "basecvtdt.h"
#include "basecvtnum.h"
#include "zutestenv.h"

namespace {

std::string diags() { return base8Posted(); }

const unsigned short kFetch3 = BASE_CVT_FETCH | BASE_CVT_ODBC3;
const unsigned short kSend3 = BASE_CVT_SEND | BASE_CVT_ODBC3;

struct FloatCase {
  const char* name;
  double value;
  bool real;
  unsigned long room;
  unsigned short mode;     // truncation rule
  unsigned short options;  // mode word
  int rc;
  const char* text;
  unsigned long length;
  const char* diagnostics;
};

class Float8Test : public ZuTestEnv, public ::testing::WithParamInterface<FloatCase> {};

TEST_P(Float8Test, Formats) {
  const FloatCase& c = GetParam();
  char out[64];
  memset(out, 0, sizeof out);
  unsigned long length = 12345;
  const float f = static_cast<float>(c.value);
  const void* value = c.real ? static_cast<const void*>(&f) : static_cast<const void*>(&c.value);
  EXPECT_EQ(BaseConvertNum(c.real ? IT_REAL : IT_DOUBLE, value, c.real ? 4 : 8, IT_CHAR, out, &length, c.room, 0,
                           c.mode, c.options),
            c.rc);
  EXPECT_EQ(diags(), c.diagnostics);
  if (c.rc) return;
  EXPECT_STREQ(out, c.text);
  EXPECT_EQ(length, c.length);
}

const FloatCase kFloatCases[] = {
    // A cut value reports its full length (plain 7, exponent 10) under
    // the reporting rule, the written one with warning 14 otherwise.
    {"ExponentCutReportsTheShorterFullLength", 1234567.0, false, 6, BASE_TRUNC_REPORT, kFetch3, 0, "1.23E6", 7, ""},
    {"ExponentCutWarns", 1234567.0, false, 6, BASE_TRUNC_WARN, kFetch3, 0, "1.23E6", 6, "W14"},
    {"ExponentCutStrictFails", 1234567.0, false, 6, BASE_TRUNC_STRICT, kFetch3, 1, "", 0, "E34"},
    {"ExponentCutStrictSendingFailsAsTruncation", 1234567.0, false, 6, BASE_TRUNC_STRICT, kSend3, 1, "", 0, "E32"},
    {"StrictUnderOdbc2Warns", 1234567.0, false, 6, BASE_TRUNC_STRICT, BASE_CVT_FETCH | BASE_CVT_ODBC2, 0, "1.23E6",
     6, "W14"},
    {"NegativeExponentForm", -1234567.0, false, 7, BASE_TRUNC_WARN, kFetch3, 0, "-1.23E6", 7, "W14"},
    {"NoRoomForAFurtherDigitDropsThePoint", 1234567.0, false, 4, BASE_TRUNC_WARN, kFetch3, 0, "1E6", 3, "W14"},
    {"ShortOfTheExponentFormByAllDigitsFails", 1234567.0, false, 3, BASE_TRUNC_WARN, kFetch3, 1, "", 0, "E34"},
    {"WholeExponentFormWhenItFits", 5e20, false, 10, BASE_TRUNC_WARN, kFetch3, 0, "5E20", 4, ""},
    {"ExponentFormOfASmallValue", 1.25e-10, false, 8, BASE_TRUNC_WARN, kFetch3, 0, "1.25E-10", 8, ""},
    {"SmallValueCutInTheExponentForm", 0.000001234, false, 6, BASE_TRUNC_WARN, kFetch3, 0, "1.2E-6", 6, "W14"},
    {"HugeValueWithoutRoomFails", 1e100, false, 3, BASE_TRUNC_WARN, kFetch3, 1, "", 0, "E34"},
    // The plain form: no zero before the point, zeros up to the point.
    {"NoZeroBeforeThePoint", 0.00125, false, 40, BASE_TRUNC_WARN, kFetch3, 0, ".00125", 6, ""},
    {"Half", 0.5, false, 40, BASE_TRUNC_WARN, kFetch3, 0, ".5", 2, ""},
    {"ZerosUpToThePoint", 1200.0, false, 40, BASE_TRUNC_WARN, kFetch3, 0, "1200", 4, ""},
    {"NegativeZeroHasNoSign", -0.0, false, 40, BASE_TRUNC_WARN, kFetch3, 0, "0", 1, ""},
    {"FifteenDigitsOfADouble", 2.0 / 3.0, false, 40, BASE_TRUNC_WARN, kFetch3, 0, ".666666666666667", 16, ""},
    {"SevenDigitsOfAReal", 3.14159265, true, 40, BASE_TRUNC_WARN, kFetch3, 0, "3.141593", 8, ""},
    // One digit before the point: the plain form is cut; without room for
    // the sign and that digit the value fails.
    {"OneIntegerDigitCutsThePlainForm", 1.2345678, false, 4, BASE_TRUNC_WARN, kFetch3, 0, "1.23", 4, "W14"},
    {"OneIntegerDigitReportsItsPlainLength", 1.2345678, false, 4, BASE_TRUNC_REPORT, kFetch3, 0, "1.23", 9, ""},
    {"NoRoomForSignAndDigitFails", -1.5, false, 1, BASE_TRUNC_WARN, kFetch3, 1, "", 0, "E34"},
    // A plain form shorter than the exponent one whose integer part fits.
    {"IntegerPartFitsPlainCut", 123456.7, false, 6, BASE_TRUNC_WARN, kFetch3, 0, "123456", 6, "W14"},
};
INSTANTIATE_TEST_SUITE_P(Cases, Float8Test, ::testing::ValuesIn(kFloatCases),
                         [](const ::testing::TestParamInfo<FloatCase>& i) { return std::string(i.param.name); });

class Cvt8Test : public ZuTestEnv {};

// Targets 19 and 21 get UTF-16 units, their room and length in bytes; 22
// gets bytes.
TEST_F(Cvt8Test, TextTargetsByType) {
  const double v = -0.5;
  const struct {
    InternalType target;
    unsigned long length;
    const char* bytes;
  } cases[] = {
      {IT_UNICODE, 6, "-\0.\0" "5\0"},
      {IT_UTF16, 6, "-\0.\0" "5\0"},
      {IT_FOREIGN_CHAR, 3, "-.5"},
      {IT_CHAR, 3, "-.5"},
  };
  for (const auto& c : cases) {
    unsigned char out[16] = {};
    unsigned long length = 0;
    ASSERT_EQ(BaseConvertNum(IT_DOUBLE, &v, 8, c.target, out, &length, sizeof out, 0, BASE_TRUNC_WARN, kFetch3), 0)
        << c.target << diags();
    EXPECT_EQ(length, c.length) << c.target;
    EXPECT_EQ(memcmp(out, c.bytes, c.length), 0) << c.target;
  }
  // Room counts bytes: 4 bytes of UTF-16 hold two characters.
  unsigned char out[8] = {};
  unsigned long length = 0;
  const double big = 1234.0;
  ASSERT_EQ(BaseConvertNum(IT_DOUBLE, &big, 8, IT_UNICODE, out, &length, 4, 0, BASE_TRUNC_WARN, kFetch3), 1);
  EXPECT_EQ(diags(), "E34");
}

// Sources 1 and 19 are 8-bit text, read with blanks around the number.
TEST_F(Cvt8Test, TextSourcesAreEightBit) {
  for (InternalType source : {IT_CHAR, IT_UNICODE, IT_FOREIGN_CHAR}) {
    int32_t v = 0;
    unsigned long length = 0;
    ASSERT_EQ(BaseConvertNum(source, "  -42 ", 6, IT_SLONG, &v, &length, 4, 0, BASE_TRUNC_WARN, kSend3), 0)
        << source << diags();
    EXPECT_EQ(v, -42);
  }
}

TEST_F(Cvt8Test, DateTimeForms) {
  // A time with fraction as UTF-16 text with three fraction digits.
  const BaseTimeFraction t{10, 11, 12, 500000000};
  unsigned char out[64] = {};
  unsigned long length = 0;
  ASSERT_EQ(BaseConvertDateTime(IT_TIME_FRACTION, &t, sizeof t, IT_UNICODE, out, &length, sizeof out, 3,
                                BASE_TRUNC_WARN, 59, 0, kFetch3),
            0)
      << diags();
  const char16_t expected[] = u"10:11:12.500";
  EXPECT_EQ(length, 24u);
  EXPECT_EQ(memcmp(out, expected, 24), 0);
  // Without fraction digits, no point.
  memset(out, 0, sizeof out);
  ASSERT_EQ(BaseConvertDateTime(IT_TIME_FRACTION, &t, sizeof t, IT_CHAR, out, &length, sizeof out, 0,
                                BASE_TRUNC_REPORT, 59, 0, kFetch3),
            0)
      << diags();
  EXPECT_STREQ(reinterpret_cast<char*>(out), "10:11:12");
  // 8-bit text trimmed at both ends.
  DATE_STRUCT d{};
  ASSERT_EQ(BaseConvertDateTime(IT_UNICODE, " 2009-01-02  ", 13, IT_DATE, &d, &length, sizeof d, 0, BASE_TRUNC_WARN,
                                59, 0, kSend3),
            0)
      << diags();
  EXPECT_EQ(d.year, 2009);
  EXPECT_EQ(d.month, 1);
  EXPECT_EQ(d.day, 2);
}

// Application values through a statement of a bare connection.
class CvtIn8Test : public Base8StatementTest {};

// UTF-16 data for an INTEGER goes through 8-bit text; for a Unicode target
// (a CHAR column made wide) it stays UTF-16.
TEST_F(CvtIn8Test, WideDataForEightBitAndUnicodeTargets) {
  const char16_t digits[] = u" 1234 ";
  int32_t v = 0;
  long length = 0;
  ASSERT_EQ(convertCToInternal(stmt, SQL_C_WCHAR, 10, 0, 0, digits, 12, SQL_INTEGER, IT_SLONG, &v, &length, 4, 1, 1),
            0)
      << diags();
  EXPECT_EQ(v, 1234);
  // A malformed number is the 8-bit parser's error.
  const char16_t bad[] = u"12x";
  EXPECT_EQ(convertCToInternal(stmt, SQL_C_WCHAR, 10, 0, 0, bad, 6, SQL_INTEGER, IT_SLONG, &v, &length, 4, 1, 1), 1);
  EXPECT_EQ(diags(), "E41");
  // A number into Unicode text of a UTF-16 narrow type: UTF-16 units.
  conn->narrowType = 2;
  const int32_t n = -17;
  unsigned char out[16] = {};
  ASSERT_EQ(convertCToInternal(stmt, SQL_C_SLONG, 10, 0, 0, &n, 4, SQL_CHAR, IT_UTF16, out, &length, sizeof out, 1,
                               0),
            0)
      << diags();
  EXPECT_EQ(length, 6);
  EXPECT_EQ(memcmp(out, u"-17", 6), 0);
  // The same into an 8-bit target.
  memset(out, 0, sizeof out);
  ASSERT_EQ(convertCToInternal(stmt, SQL_C_SLONG, 10, 0, 0, &n, 4, SQL_CHAR, IT_CHAR, out, &length, sizeof out, 1, 0),
            0)
      << diags();
  EXPECT_EQ(length, 3);
  EXPECT_EQ(memcmp(out, "-17", 3), 0);
}

}  // namespace
