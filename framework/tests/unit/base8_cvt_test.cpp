// Value delivery of the 8-bit build: floating point as text, numbers into
// interval types, GUID text.
#include <cstring>

#include "basecvtc.h"
#include "basecvtdt.h"
#include "basecvtnum.h"
#include "base8fixture.h"
#include "baseerr.h"
#include "zutestenv.h"

namespace {

// Tests here rely on reading diags() also emptying it: one test reads "W14" and expects "" after
// its next conversion. The settings member stays default-constructed, so each conversion that
// takes it runs with the defaults.
class Base8CvtTest : public ZuTestEnv {
 protected:
  std::string diags() { return base8Posted(); }
  BaseCvtSettings settings;
};

// One value and the text expected for it. bufferLength is the room the conversion is told about;
// the real array has 64 bytes, so a row must not claim more.
struct FloatCase {
  const char* name;
  SQLSMALLINT sqlType;
  double value;
  SQLLEN bufferLength;
  const char* text;
};

class FloatTextTest : public Base8CvtTest, public ::testing::WithParamInterface<FloatCase> {};

TEST_P(FloatTextTest, Formats) {
  const FloatCase& c = GetParam();
  char out[64];
  // The 'x' fill leaves no stray zero in the array, so EXPECT_STREQ can only pass if the
  // conversion wrote the terminator itself.
  memset(out, 'x', sizeof out);
  SQLLEN length = 0;
  BaseOutString o(out, c.bufferLength, &length, nullptr);
  int rc;
  // A REAL is passed as a real four-byte float with precision 7, a DOUBLE as eight bytes with
  // precision 15. The byte count, the SQL type and the internal type have to agree with what the
  // pointer refers to.
  if (c.sqlType == SQL_REAL) {
    float f = static_cast<float>(c.value);
    rc = BaseConvertInternalToC(nullptr, settings, SQL_REAL, 7, 0, 0, SQL_C_CHAR, &o, &f, 4, IT_REAL, 0, nullptr);
  } else {
    rc = BaseConvertInternalToC(nullptr, settings, SQL_DOUBLE, 15, 0, 0, SQL_C_CHAR, &o, &c.value, 8, IT_DOUBLE, 0,
                                nullptr);
  }
  ASSERT_EQ(rc, 0) << diags();
  EXPECT_STREQ(out, c.text);
}

// In the first row the plain form "1234567" needs 8 bytes with its terminator but only 7 are
// offered, so "1.23E6" is expected, which fills exactly 7. The rows with 40 bytes have room for
// the plain form.
const FloatCase kFloatCases[] = {
    {"ExponentFormWhenThePlainOneDoesNotFit", SQL_DOUBLE, 1234567.0, 7, "1.23E6"},
    {"NoZeroBeforeThePoint", SQL_DOUBLE, 0.00125, 40, ".00125"},
    {"Half", SQL_DOUBLE, 0.5, 40, ".5"},
    {"Whole", SQL_DOUBLE, 1234567.0, 40, "1234567"},
    {"Negative", SQL_DOUBLE, -2.5, 40, "-2.5"},
    {"Zero", SQL_DOUBLE, 0.0, 40, "0"},
    {"RealHasSevenDigits", SQL_REAL, 3.14159265, 40, "3.141593"},
};
// The name field becomes part of the test's name, so it must be unique within the table and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, FloatTextTest, ::testing::ValuesIn(kFloatCases),
                         [](const ::testing::TestParamInfo<FloatCase>& i) { return std::string(i.param.name); });

TEST_F(Base8CvtTest, NumberIntoDayIntervalDropsTheFraction) {
  InternalDecimal d = {};
  // 5.25 = 0.525 x 10^1
  d.exponent = 1;
  d.digitCount = 3;
  // The digits are stored as characters, not as values 0 to 9, and without a terminator;
  // digitCount bounds them.
  memcpy(d.digits, "525", 3);
  SQL_INTERVAL_STRUCT iv;
  memset(&iv, 0, sizeof iv);
  SQLLEN length = 0;
  BaseOutString o(&iv, sizeof iv, &length, nullptr);
  ASSERT_EQ(BaseConvertInternalToC(nullptr, settings, SQL_DECIMAL, 10, 2, 0, SQL_C_INTERVAL_DAY, &o, &d, sizeof d,
                                   IT_DECIMAL, 0, nullptr),
            0)
      << diags();
  EXPECT_EQ(iv.interval_type, SQL_IS_DAY);
  EXPECT_EQ(iv.intval.day_second.day, 5u);
  // 28 bytes is the whole struct: 4 for the type, 2 for the sign, 2 of padding and five 4-byte
  // fields.
  EXPECT_EQ(length, 28);
  // The lost .25 is a warning, not an error: the call still returns 0.
  EXPECT_EQ(diags(), "W14");
  memset(&iv, 0, sizeof iv);
  BaseOutString s(&iv, sizeof iv, &length, nullptr);
  ASSERT_EQ(BaseConvertInternalToC(nullptr, settings, SQL_DECIMAL, 10, 2, 0, SQL_C_INTERVAL_SECOND, &s, &d, sizeof d,
                                   IT_DECIMAL, 0, nullptr),
            0)
      << diags();
  EXPECT_EQ(iv.intval.day_second.second, 5u);
  // The fraction counts billionths of a second, so .25 becomes 250000000. Nothing is lost this
  // time and no warning is expected.
  EXPECT_EQ(iv.intval.day_second.fraction, 250000000u);
  EXPECT_EQ(diags(), "");
}

// One literal and its expected outcome. When rc is not 0, only rc and diagnostics are compared;
// leading, fraction and sign are then just fillers.
struct IntervalCase {
  const char* name;
  SQLINTERVAL kind;
  const char* text;
  int rc;
  const char* diagnostics;
  SQLUINTEGER leading;
  SQLUINTEGER fraction;
  SQLSMALLINT sign;
};

class SingleFieldIntervalTest : public Base8CvtTest, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(SingleFieldIntervalTest, Parses) {
  const IntervalCase& c = GetParam();
  SQL_INTERVAL_STRUCT v;
  // The struct starts as 0x55 bytes so that a field the parser forgets to set cannot pass for
  // zero.
  memset(&v, 0x55, sizeof v);
  ASSERT_EQ(BaseConvertStringToInterval(c.kind, reinterpret_cast<const unsigned char*>(c.text), &v), c.rc);
  EXPECT_EQ(diags(), c.diagnostics);
  if (c.rc) return;
  EXPECT_EQ(v.interval_type, c.kind);
  EXPECT_EQ(v.interval_sign, c.sign);
  // The single number lands in the first field of the interval kind, and year-month kinds use the
  // other union member. For '3.5' as hour to second, 3 is read from hour.
  SQLUINTEGER leading = c.kind == SQL_IS_YEAR ? v.intval.year_month.year
                        : c.kind == SQL_IS_MONTH ? v.intval.year_month.month
                        : c.kind == SQL_IS_HOUR_TO_SECOND ? v.intval.day_second.hour
                        : c.kind == SQL_IS_SECOND ? v.intval.day_second.second
                                                  : v.intval.day_second.day;
  EXPECT_EQ(leading, c.leading);
  // This is read through day_second for year and month kinds too, so their rows expect that part
  // of the union to be zero.
  EXPECT_EQ(v.intval.day_second.fraction, c.fraction);
}

// The fraction is scaled to nine digits: '5.25' gives 250000000, and a tenth digit is refused with
// E41. The leading number must fit 32 unsigned bits, so 4294967295 passes and 4294967296 gives
// E40. Text before the opening quote is skipped, as in "x '-7'".
const IntervalCase kIntervalCases[] = {
    {"WholeDays", SQL_IS_DAY, "'12'", 0, "", 12, 0, SQL_FALSE},
    {"FractionOfADayIsDropped", SQL_IS_DAY, "'5.25'", 0, "W14", 5, 0, SQL_FALSE},
    {"FractionOfASecondIsKept", SQL_IS_SECOND, "'5.25'", 0, "", 5, 250000000, SQL_FALSE},
    {"HourToSecondTakesTheHourAndTheFraction", SQL_IS_HOUR_TO_SECOND, "'3.5'", 0, "", 3, 500000000, SQL_FALSE},
    {"Negative", SQL_IS_YEAR, "x '-7'", 0, "", 7, 0, SQL_TRUE},
    {"ZeroHasNoSign", SQL_IS_MONTH, "'-0'", 0, "", 0, 0, SQL_FALSE},
    {"BlanksBeforeTheQuote", SQL_IS_DAY, "' 4  '", 0, "", 4, 0, SQL_FALSE},
    {"NineFractionDigits", SQL_IS_SECOND, "'1.123456789'", 0, "", 1, 123456789, SQL_FALSE},
    {"TenFractionDigits", SQL_IS_SECOND, "'1.1234567890'", 1, "E41", 0, 0, SQL_FALSE},
    {"NoQuote", SQL_IS_DAY, "5", 1, "E41", 0, 0, SQL_FALSE},
    {"NoClosingQuote", SQL_IS_DAY, "'5", 1, "E41", 0, 0, SQL_FALSE},
    {"TextAfterTheNumber", SQL_IS_DAY, "'5 x'", 1, "E41", 0, 0, SQL_FALSE},
    {"AboveThirtyTwoBits", SQL_IS_DAY, "'4294967296'", 1, "E40", 0, 0, SQL_FALSE},
    {"TopOfThirtyTwoBits", SQL_IS_DAY, "'4294967295'", 0, "", 4294967295u, 0, SQL_FALSE},
};
INSTANTIATE_TEST_SUITE_P(Cases, SingleFieldIntervalTest, ::testing::ValuesIn(kIntervalCases),
                         [](const ::testing::TestParamInfo<IntervalCase>& i) { return std::string(i.param.name); });

// Unlike the single-number parser above, this one splits a compound literal: 3 goes to day, 04 to
// hour, 06 to second, and .5 becomes 500000000 billionths.
TEST_F(Base8CvtTest, IntervalLiteralStillReadsEveryField) {
  SQL_INTERVAL_STRUCT v = {};
  ASSERT_EQ(BaseConvertIntervalStringToInterval(SQL_IS_DAY_TO_SECOND,
                                                reinterpret_cast<const unsigned char*>("INTERVAL '3 04:05:06.5'"), &v),
            0)
      << diags();
  EXPECT_EQ(v.intval.day_second.day, 3u);
  EXPECT_EQ(v.intval.day_second.hour, 4u);
  EXPECT_EQ(v.intval.day_second.second, 6u);
  EXPECT_EQ(v.intval.day_second.fraction, 500000000u);
}

TEST_F(Base8CvtTest, GuidTextAndItsMissingBuffer) {
  SQLGUID g = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
  // 32 hex digits, 4 hyphens and 2 braces make 38 characters; the 39th byte holds the terminator.
  unsigned char text[39];
  ASSERT_EQ(BaseStringFromGUID(g, text), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "{01020304-0506-0708-090A-0B0C0D0E0F10}");
  EXPECT_EQ(diags(), "");
  // A null buffer is reported as a failure with E60 instead of being written to.
  EXPECT_EQ(BaseStringFromGUID(g, nullptr), 1);
  EXPECT_EQ(diags(), "E60");
}

}  // namespace
