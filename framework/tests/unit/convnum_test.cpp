// Numeric conversion: text to integers under the truncation rules, range
// ends, the formatter of doubles against the C library, decimal fitting,
// packed decimals, 128-bit magnitudes, and the same results under a
// decimal-comma locale.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "basecvtnum.h"
#include "basetest.h"
#include "testlocales.h"

namespace {

// Each constant joins an ODBC version with a direction, and the expected codes depend on both.
// Under truncation rule 2, text with a fraction fails with E32 when sent under ODBC 3, but gives
// only the warning W14 when sent under ODBC 2.
const unsigned short kFetch3 = BASE_CVT_ODBC3 | BASE_CVT_FETCH;
const unsigned short kSend3 = BASE_CVT_ODBC3 | BASE_CVT_SEND;
const unsigned short kSend2 = BASE_CVT_ODBC2 | BASE_CVT_SEND;
const unsigned short kFetch2 = BASE_CVT_ODBC2 | BASE_CVT_FETCH;

class ConvNumTest : public BaseTest {
 protected:
  void SetUp() override {
    BaseTest::SetUp();
    useDriverCatalogue();
  }
  // "W14", "E34,6071" ... for the records on the list, then empties it.
  std::string diags() { return takeDiagCodes(errors()); }
  // A number as text of the target's code page (8-bit unless cp is UTF-16).
  static std::string encode(const std::string& text, long cp) {
    // Other code pages get the bytes untouched, which lets a table row pass a raw double-byte
    // sequence such as 81 40.
    if (cp != BASE_CP_UTF16LE && cp != BASE_CP_UTF16BE) return text;
    std::string out;
    // The unsigned loop variable and the zero high byte turn each input byte into the code unit of
    // the same value: E9 becomes E9 00 in little-endian order and 00 E9 in big-endian order. Input
    // beyond one byte per character can't be expressed this way.
    for (unsigned char c : text) {
      char hi = 0, lo = static_cast<char>(c);
      out += cp == BASE_CP_UTF16LE ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
  }
  // A double through BaseConvertNum into size bytes of 8-bit text.
  std::string doubleText(double v, unsigned long size, unsigned short truncation, int* rc = nullptr,
                         InternalType type = IT_DOUBLE) {
    char buf[128];
    unsigned long len = 0;
    // IT_REAL needs a real float in memory, so the value is narrowed first and the pointer is
    // chosen by type.
    float f = static_cast<float>(v);
    int r = BaseConvertNum(type, 0, type == IT_REAL ? static_cast<void*>(&f) : static_cast<void*>(&v), 8, IT_CHAR, 4,
                           buf, &len, size, 0, truncation, kFetch3);
    if (rc) *rc = r;
    // A failed conversion gives an empty string. The length is cut to size because under
    // truncation rule 0 the reported length is that of the whole text, which may exceed what was
    // written. size itself must stay within the 128 bytes of buf.
    return r ? std::string() : std::string(buf, len > size ? size : len);
  }
};

// ---- text to integers ----

struct TextCase {
  // One row of the table: the input, the rules in force and the expected outcome. When rc is 1 the
  // value is ignored and only the return code and the diagnostics count.
  const char* name;
  std::string text;
  long codePage;
  InternalType target;
  unsigned short truncation;
  unsigned short mode;
  int rc;
  int64_t value;  // when rc is 0 (unsigned targets: the bits)
  const char* diags;
};
// GoogleTest finds this overload by the argument's type and prints the row's name in its messages
// instead of a dump of the object's bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TextToInteger : public ConvNumTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextToInteger, ValueAndDiagnostics) {
  const TextCase& c = GetParam();
  std::string data = encode(c.text, c.codePage);
  unsigned char out[16] = {};
  unsigned long len = 0;
  EXPECT_EQ(BaseConvertNum(IT_CHAR, c.codePage, data.data(), static_cast<long>(data.size()), c.target, 0, out, &len,
                           0, 0, c.truncation, c.mode),
            c.rc);
  // Checked before the early return, so failing rows have their codes compared too.
  EXPECT_EQ(diags(), c.diags);
  if (c.rc) return;
  int64_t got = 0;
  // The output is read at the target's own width and then widened: signed types extend the sign,
  // unsigned ones extend with zeros. The 64-bit targets share the default branch and are compared
  // as bits, so the unsigned top 18446744073709551615 is expected as -1.
  switch (c.target) {
    case IT_UTINYINT: got = out[0]; EXPECT_EQ(len, 1u); break;
    case IT_SSHORT: { int16_t v; memcpy(&v, out, 2); got = v; EXPECT_EQ(len, 2u); break; }
    case IT_USHORT: { uint16_t v; memcpy(&v, out, 2); got = v; EXPECT_EQ(len, 2u); break; }
    case IT_SLONG: { int32_t v; memcpy(&v, out, 4); got = v; EXPECT_EQ(len, 4u); break; }
    default: memcpy(&got, out, 8); EXPECT_EQ(len, 8u); break;
  }
  EXPECT_EQ(got, c.value);
}

const long kLatin1 = 4;

// The first four rows run the same -12.500 through the truncation rules: rule 1 cuts to -12 and
// warns, rule 2 fails for an ODBC 3 send but warns for an ODBC 2 send, rule 0 cuts silently.
// Malformed text gives E41 and a value outside the target's range E34. Eighty digits count as
// malformed, not as out of range. The pair 81 40 is taken as a blank only when code page 932 comes
// with the BASE_CVT_LEAD81 flag; the row with neither fails.
INSTANTIATE_TEST_SUITE_P(
    Table, TextToInteger,
    ::testing::Values(
        TextCase{"CutTowardsZeroWarns", "  -12.500  ", kLatin1, IT_SLONG, 1, kFetch3, 0, -12, "W14"},
        TextCase{"StrictSendOdbc3Fails", "  -12.500  ", kLatin1, IT_SLONG, 2, kSend3, 1, 0, "E32"},
        TextCase{"StrictSendOdbc2Warns", "  -12.500  ", kLatin1, IT_SLONG, 2, kSend2, 0, -12, "W14"},
        TextCase{"ReportRuleIsSilent", "  -12.500  ", kLatin1, IT_SLONG, 0, kFetch3, 0, -12, ""},
        TextCase{"ZerosAfterPointLoseNothing", "7.000", kLatin1, IT_SLONG, 1, kFetch3, 0, 7, ""},
        TextCase{"Exponent", "1e3", kLatin1, IT_SSHORT, 1, kFetch3, 0, 1000, ""},
        TextCase{"ExponentOutOfRange", "1e5", kLatin1, IT_SSHORT, 1, kFetch3, 1, 0, "E34"},
        TextCase{"ExponentWithoutDigits", "1e", kLatin1, IT_SSHORT, 1, kFetch3, 1, 0, "E41"},
        TextCase{"TwoPoints", "1.2.3", kLatin1, IT_SSHORT, 1, kFetch3, 1, 0, "E41"},
        TextCase{"NoDigit", " - ", kLatin1, IT_SLONG, 1, kFetch3, 1, 0, "E41"},
        TextCase{"TrailingLetter", "12x", kLatin1, IT_SLONG, 1, kFetch3, 1, 0, "E41"},
        TextCase{"TinyFits", "255", kLatin1, IT_UTINYINT, 1, kFetch3, 0, 255, ""},
        TextCase{"TinyOver", "256", kLatin1, IT_UTINYINT, 1, kFetch3, 1, 0, "E34"},
        TextCase{"NegativeToUnsigned", "-1", kLatin1, IT_USHORT, 1, kFetch3, 1, 0, "E34"},
        TextCase{"Unsigned64Top", "18446744073709551615", kLatin1, IT_UBIGINT, 1, kFetch3, 0, -1, ""},
        TextCase{"Unsigned64Over", "18446744073709551616", kLatin1, IT_UBIGINT, 1, kFetch3, 1, 0, "E34"},
        TextCase{"Signed64Bottom", "-9223372036854775808", kLatin1, IT_SBIGINT, 1, kFetch3, 0, INT64_MIN, ""},
        TextCase{"Signed64Over", "9223372036854775808", kLatin1, IT_SBIGINT, 1, kFetch3, 1, 0, "E34"},
        TextCase{"SixtyFourBitSendTextCounts", "5.5", kLatin1, IT_SBIGINT, 1, kSend3, 0, 5, "W14"},
        TextCase{"Utf16LittleEndian", " 42 ", BASE_CP_UTF16LE, IT_SLONG, 1, kFetch3, 0, 42, ""},
        TextCase{"Utf16BigEndian", "-42", BASE_CP_UTF16BE, IT_SLONG, 1, kFetch3, 0, -42, ""},
        TextCase{"Utf16NonAscii", "4\xe9", BASE_CP_UTF16LE, IT_SLONG, 1, kFetch3, 1, 0, "E41"},
        TextCase{"DoubleByteBlankWithLeadByte", "\x81\x40 7", 932, IT_SLONG, 1, kFetch3 | BASE_CVT_LEAD81, 0, 7, ""},
        TextCase{"DoubleByteBlankWithoutLeadByte", "\x81\x40 7", kLatin1, IT_SLONG, 1, kFetch3, 1, 0, "E41"},
        TextCase{"EightyDigitsTooMany", std::string(80, '7'), kLatin1, IT_SLONG, 1, kFetch3, 1, 0, "E41"}),
    [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.name); });

// ---- doubles to 64-bit integers: the ends of the ranges ----

struct DoubleEnd {
  const char* name;
  double value;
  InternalType target;
  int rc;
  // Kept as unsigned bits for both targets, so -2^63 in the signed target is written
  // 0x8000000000000000.
  uint64_t bits;
};
void PrintTo(const DoubleEnd& c, std::ostream* os) { *os << c.name; }

class DoubleToBigint : public ConvNumTest, public ::testing::WithParamInterface<DoubleEnd> {};

TEST_P(DoubleToBigint, HalfOpenRanges) {
  const DoubleEnd& c = GetParam();
  // The start value equals no expected result, so a conversion that returned 0 without storing
  // anything would be noticed. The length pointer is null here, which the converter has to accept.
  uint64_t out = 0x5555;
  EXPECT_EQ(BaseConvertNum(IT_DOUBLE, 0, &c.value, 8, c.target, 0, &out, nullptr, 0, 0, 1, kFetch3), c.rc);
  EXPECT_EQ(diags(), c.rc ? "E34" : "");
  if (!c.rc) {
    EXPECT_EQ(out, c.bits);
  }
}

// The rows use neighbouring doubles. Just below 2^64 they are 2048 apart, so 18446744073709549568
// is the largest that fits the unsigned target. The signed range includes -2^63 but not 2^63, and
// the next double below -2^63 is already refused. NaN, which compares false with every bound, must
// end as E34 as well.
INSTANTIATE_TEST_SUITE_P(
    Table, DoubleToBigint,
    ::testing::Values(DoubleEnd{"TwoTo64", 18446744073709551616.0, IT_UBIGINT, 1, 0},
                      DoubleEnd{"BelowTwoTo64", 18446744073709549568.0, IT_UBIGINT, 0, 18446744073709549568ull},
                      DoubleEnd{"TwoTo63", 9223372036854775808.0, IT_SBIGINT, 1, 0},
                      DoubleEnd{"MinusTwoTo63", -9223372036854775808.0, IT_SBIGINT, 0, 0x8000000000000000ull},
                      DoubleEnd{"BelowMinusTwoTo63", -9223372036854777856.0, IT_SBIGINT, 1, 0},
                      DoubleEnd{"NotANumber", NAN, IT_SBIGINT, 1, 0}),
    [](const ::testing::TestParamInfo<DoubleEnd>& i) { return std::string(i.param.name); });

// 86399 is 23 * 3600 + 59 * 60 + 59, the last second of a day, and gives 23:59:59. 86400 would
// need hour 24 and is refused instead of wrapping to midnight. The length 6 is that of three
// 16-bit fields.
TEST_F(ConvNumTest, SecondsBecomeTimesBelowOneDay) {
  TIME_STRUCT t{};
  unsigned long len = 0;
  int32_t secs = 86399;
  ASSERT_EQ(BaseConvertNum(IT_SLONG, 0, &secs, 4, IT_TIME, 0, &t, &len, 0, 0, 1, kFetch3), 0);
  EXPECT_EQ(t.hour * 10000 + t.minute * 100 + t.second, 235959);
  EXPECT_EQ(len, 6u);
  secs = 86400;
  EXPECT_EQ(BaseConvertNum(IT_SLONG, 0, &secs, 4, IT_TIME, 0, &t, &len, 0, 0, 1, kFetch3), 1);
  EXPECT_EQ(diags(), "E34");
}

TEST_F(ConvNumTest, DayNumbersAndDates) {
  DATE_STRUCT d{2000, 1, 1};
  // The integer is a count of days in which 2000-01-01 is 2451545.
  int32_t day = 0;
  ASSERT_EQ(BaseConvertNum(IT_DATE, 0, &d, 6, IT_SLONG, 0, &day, nullptr, 0, 0, 1, kFetch3), 0);
  EXPECT_EQ(day, 2451545);
  // 59 days after 1 January is 29 February, as January takes 31 of them and 28 more follow the
  // first of February. The row therefore fails if 2000 is not treated as a leap year.
  day = 2451545 + 59;
  ASSERT_EQ(BaseConvertNum(IT_SLONG, 0, &day, 4, IT_DATE, 0, &d, nullptr, 0, 0, 1, kFetch3), 0);
  EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, 20000229);
  // Noon of that day as a double day number.
  double noon = 2451545.5;
  TIMESTAMP_STRUCT ts{};
  // The fraction counts from midnight: .5 gives hour 12 of the same date. A converter that began
  // its days at noon would be half a day off here.
  ASSERT_EQ(BaseConvertNum(IT_DOUBLE, 0, &noon, 8, IT_TIMESTAMP, 0, &ts, nullptr, 0, 0, 1, kFetch3), 0);
  EXPECT_EQ(ts.year * 10000 + ts.month * 100 + ts.day, 20000101);
  EXPECT_EQ(ts.hour, 12);
  EXPECT_EQ(diags(), "");
}

// ---- the formatter of doubles ----

struct FormatCase {
  const char* name;
  double value;
  InternalType type;
  // Room for the text in bytes of the target code page, not in characters.
  long size;
  int done;
  const char* text;  // done: the text; else the overflow digits
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class DoubleFormat : public ConvNumTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(DoubleFormat, Text) {
  const FormatCase& c = GetParam();
  char buf[64];
  // The filler makes a write beyond the reported length visible; the check of buf[written] below
  // relies on it.
  memset(buf, '#', sizeof buf);
  unsigned short written = 0;
  // Starts at neither 0 nor 1, so the test fails if the formatter leaves the flag unset.
  int done = -1;
  InternalDecimal over{};
  float f = static_cast<float>(c.value);
  // The float is widened back to a double, so 0.1 arrives as about 0.10000000149. The type
  // argument is what makes the formatter stop at seven significant digits and give .1 again.
  BaseDoubleToString(c.type == IT_REAL ? static_cast<double>(f) : c.value, c.type, buf, c.size, &written, 4, &over,
                     &done);
  EXPECT_EQ(done, c.done);
  if (c.done) {
    EXPECT_EQ(std::string(buf, written), c.text);
    EXPECT_EQ(buf[written], '#');
  } else {
    // On overflow the digits go into the decimal record instead of buf, and written reports 88,
    // the length these tests also use for an InternalDecimal.
    EXPECT_EQ(written, 88);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(over.digits), over.digitCount), c.text);
  }
}

// Doubles are rounded to 15 significant digits, so 999999999999999.9 carries into a sixteenth
// digit. Plain notation is taken when it fits: 1e20 needs 21 characters, so it is written out in
// 32 bytes but becomes 1E20 in 10. 123456.789 needs 10 characters plain and 12 with an exponent,
// so 8 bytes hold neither form and the digits are handed back. Infinity behaves the same way: its
// six characters do not fit in four. Zero loses its sign.
INSTANTIATE_TEST_SUITE_P(
    Table, DoubleFormat,
    ::testing::Values(FormatCase{"Tenth", 0.1, IT_DOUBLE, 32, 1, ".1"},
                      FormatCase{"TwoThirds", 2.0 / 3, IT_DOUBLE, 32, 1, ".666666666666667"},
                      FormatCase{"RoundsUpToPowerOfTen", 999999999999999.9, IT_DOUBLE, 32, 1, "1000000000000000"},
                      FormatCase{"LargeInteger", 1e20, IT_DOUBLE, 32, 1, "100000000000000000000"},
                      FormatCase{"LargeIntegerNarrow", 1e20, IT_DOUBLE, 10, 1, "1E20"},
                      FormatCase{"SmallNegative", -1.5e-7, IT_DOUBLE, 8, 1, "-1.5E-7"},
                      FormatCase{"NegativeZero", -0.0, IT_DOUBLE, 8, 1, "0"},
                      FormatCase{"PointInside", -123.25, IT_DOUBLE, 8, 1, "-123.25"},
                      FormatCase{"FloatTenth", 0.1, IT_REAL, 32, 1, ".1"},
                      FormatCase{"FloatSevenDigits", 1.0 / 3, IT_REAL, 32, 1, ".3333333"},
                      FormatCase{"Infinity", INFINITY, IT_DOUBLE, 32, 1, "1.#INF"},
                      FormatCase{"MinusInfinity", -INFINITY, IT_DOUBLE, 32, 1, "-1.#INF"},
                      FormatCase{"QuietNaN", NAN, IT_DOUBLE, 32, 1, "1.#QNAN"},
                      FormatCase{"InfinityNoRoom", INFINITY, IT_DOUBLE, 4, 0, "1#INF0"},
                      FormatCase{"NoFormFits", 123456.789, IT_DOUBLE, 8, 0, "123456789"},
                      FormatCase{"IntegerNeverExponent", 123456789.0, IT_DOUBLE, 8, 0, "123456789"},
                      FormatCase{"Subnormal", 4.9406564584124654e-324, IT_DOUBLE, 32, 1, "4.94065645841247E-324"},
                      FormatCase{"Largest", 1.7976931348623157e308, IT_DOUBLE, 32, 1, "1.79769313486232E308"}),
    [](const ::testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

// When BaseDoubleToString finds no form that fits, BaseConvertNum still writes what it can and
// posts W14. Digits are cut, not rounded: 123456.789 in 8 bytes ends in .7, not .8. In 5 bytes the
// six integer digits no longer fit, so the exponent form 1.2E5 is used.
TEST_F(ConvNumTest, OverflowRecordIsWrittenWithLostDigits) {
  EXPECT_EQ(doubleText(123456.789, 8, 1), "123456.7");
  EXPECT_EQ(diags(), "W14");
  EXPECT_EQ(doubleText(123456.789, 5, 1), "1.2E5");
  EXPECT_EQ(diags(), "W14");
  int rc = 0;
  // Even the shortest form, -1E5, needs four characters. With room for two the magnitude itself
  // would be lost, so this is an error and not a truncation.
  doubleText(-123456.789, 2, 1, &rc);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(diags(), "E34");
}

TEST_F(ConvNumTest, WideTextCountsBytes) {
  // narrow gets no length, so the zeroed units after the four written ones are what ends the
  // string.
  unsigned short buf[8] = {};
  unsigned short written = 0;
  int done = 0;
  InternalDecimal over;
  BaseDoubleToString(-2.5, IT_DOUBLE, buf, 8, &written, BASE_CP_UTF16LE, &over, &done);
  ASSERT_EQ(done, 1);
  EXPECT_EQ(written, 8);
  EXPECT_EQ(narrow(buf), "-2.5");
  // Three characters do not fit in six bytes.
  int32_t v = -250;
  unsigned long len = 0;
  EXPECT_EQ(BaseConvertNum(IT_SLONG, 0, &v, 4, IT_CHAR, BASE_CP_UTF16LE, buf, &len, 6, 0, 1, kFetch3), 1);
  EXPECT_EQ(diags(), "E34");
  // The same lack of room is posted under another code when sending: E32 here, E34 for the fetch
  // above.
  EXPECT_EQ(BaseConvertNum(IT_SLONG, 0, &v, 4, IT_CHAR, BASE_CP_UTF16LE, buf, &len, 6, 0, 1, kSend3), 1);
  EXPECT_EQ(diags(), "E32");
}

// The digits and exponent of the C library's "%.15g" (15 significant
// digits, trailing zeros removed) against ours.
std::string libraryDigits(double v, int* point) {
  char buf[64];
  // "%.14e" gives one digit before the point and 14 after it, 15 in all. The point is then counted
  // from the front of the digits, as in InternalDecimal, hence the exponent plus one: 123.25
  // prints as 1.23250000000000e+02 and yields the digits 12325 with point 3.
  snprintf(buf, sizeof buf, "%.14e", std::fabs(v));
  std::string digits;
  for (const char* p = buf; *p && *p != 'e'; p++)
    if (*p >= '0' && *p <= '9') digits += *p;
  *point = atoi(strchr(buf, 'e') + 1) + 1;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return digits;
}

TEST_F(ConvNumTest, RandomDoublesMatchTheLibrary) {
  // The fixed seed repeats the same sequence on every run, so a reported mismatch can be
  // reproduced.
  std::mt19937_64 random(20260314);
  int compared = 0;
  for (int i = 0; i < 20000; i++) {
    // Random bit patterns reach exponents across the whole range of a double, including infinities
    // and NaNs, which the next check skips because they have no digits to compare.
    uint64_t bits = random();
    double v;
    memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v) || v == 0) continue;
    // Every other one of ordinary magnitude.
    if (i % 2) v = std::ldexp(std::fabs(std::fmod(v, 1.0)) + 0.5, static_cast<int>(random() % 200) - 100);
    InternalDecimal d;
    unsigned short written = 0;
    int done = 0;
    char buf[4];
    // A room of one byte is too small for nearly every value, so the formatter returns the rounded
    // digits and the exponent in d, where they can be compared without parsing a text form.
    BaseDoubleToString(v, IT_DOUBLE, buf, 1, &written, 4, &d, &done);
    if (done) continue;  // fits one character: the table checks those
    compared++;
    int point = 0;
    std::string expected = libraryDigits(v, &point);
    std::string got(reinterpret_cast<char*>(d.digits), d.digitCount);
    if (got == expected && d.exponent == point) continue;
    // Only an exact tie at the fifteenth digit may round the other way.
    char exact[80];
    // Forty places after the point give 41 significant digits, enough to see what follows the
    // fifteenth.
    snprintf(exact, sizeof exact, "%.40e", std::fabs(v));
    std::string m;
    for (const char* p = exact; *p && *p != 'e'; p++)
      if (*p >= '0' && *p <= '9') m += *p;
    // m[15] is the sixteenth significant digit, the first one dropped by the rounding. A 5 there
    // with only zeros after it lies halfway: 1234567890123455 may end in 45 or 46 at 15 digits,
    // and either is accepted.
    bool tie = m[15] == '5' && m.find_first_not_of('0', 16) == std::string::npos;
    EXPECT_TRUE(tie) << exact << " ours " << got << "E" << d.exponent << " library " << expected << "E" << point;
  }
  // The loop skips values in several places, so this lower bound keeps the test from passing with
  // hardly anything compared.
  EXPECT_GT(compared, 15000);
}

// ---- decimals and packed decimals ----

InternalDecimal decimalOf(const char* digits, int16_t exponent, bool negative = false) {
  // The digits are read as a fraction and scaled by ten to the exponent: "123456" with 3 is
  // 123.456, "55" with 1 is 5.5, and "5" with -2 is 0.005. They are stored as characters without a
  // terminator, so digitCount alone marks their end. The empty initializer leaves keepDigits at 0,
  // the unmarked state.
  InternalDecimal d{};
  d.exponent = exponent;
  d.digitCount = static_cast<uint16_t>(strlen(digits));
  d.negative = negative ? 1 : 0;
  memcpy(d.digits, digits, d.digitCount);
  return d;
}

// precision and scale describe the target, so precision minus scale is the number of integer
// digits it can hold. digits and exponent are checked only for rows with rc 0.
struct FitCase {
  const char* name;
  InternalDecimal value;
  unsigned long precision;
  short scale;
  unsigned short truncation;
  int rc;
  const char* digits;
  int16_t exponent;
  const char* diags;
};
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class DecimalFit : public ConvNumTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(DecimalFit, PrecisionAndScale) {
  const FitCase& c = GetParam();
  InternalDecimal out{};
  out.keepDigits = 0;
  unsigned long len = 0;
  EXPECT_EQ(BaseConvertNum(IT_DECIMAL, 0, &c.value, 88, IT_DECIMAL, 0, &out, &len, c.precision, c.scale,
                           c.truncation, kFetch3),
            c.rc);
  EXPECT_EQ(diags(), c.diags);
  if (c.rc) return;
  EXPECT_EQ(len, 88u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.digits), out.digitCount), c.digits);
  EXPECT_EQ(out.exponent, c.exponent);
}

// 123.456 loses its last digit at scale 2 with a warning, while 1234.5 has four integer digits
// where 5 - 2 leaves room for three. 0.005 is cut to a plain 0 with exponent 1. A negative scale
// demands zeros in the places it removes: at -2, 1200 is accepted but 1230 is refused, and 5 at -1
// is refused too. Losing integer digits is an error, unlike losing a fraction.
INSTANTIATE_TEST_SUITE_P(
    Table, DecimalFit,
    ::testing::Values(FitCase{"CutToScale", decimalOf("123456", 3), 5, 2, 1, 0, "12345", 3, "W14"},
                      FitCase{"TooManyIntegerDigits", decimalOf("12345", 4), 5, 2, 1, 1, "", 0, "E34"},
                      FitCase{"EveryDigitLost", decimalOf("5", -2), 5, 2, 1, 0, "0", 1, "W14"},
                      FitCase{"NegativeScaleZeros", decimalOf("12", 4), 6, -2, 1, 0, "12", 4, ""},
                      FitCase{"NegativeScaleDigits", decimalOf("123", 4), 6, -2, 1, 1, "", 0, "E34"},
                      FitCase{"NegativeScaleTooSmall", decimalOf("5", 1), 6, -1, 1, 1, "", 0, "E34"}),
    [](const ::testing::TestParamInfo<FitCase>& i) { return std::string(i.param.name); });

TEST_F(ConvNumTest, FractionLossByDirection) {
  // A server decimal sent to a 64-bit integer drops its fraction silently;
  // to 32 bits, and when fetched, the loss is reported.
  InternalDecimal v = decimalOf("55", 1);
  int64_t big = 0;
  int32_t small = 0;
  ASSERT_EQ(BaseConvertNum(IT_DECIMAL, 0, &v, 88, IT_SBIGINT, 0, &big, nullptr, 0, 0, 1, kSend3), 0);
  EXPECT_EQ(diags(), "");
  ASSERT_EQ(BaseConvertNum(IT_DECIMAL, 0, &v, 88, IT_SBIGINT, 0, &big, nullptr, 0, 0, 1, kFetch3), 0);
  EXPECT_EQ(diags(), "W14");
  // Rule 2 turns the reported loss into a failure here, whereas the 64-bit send above says nothing
  // about the same 5.5.
  ASSERT_EQ(BaseConvertNum(IT_DECIMAL, 0, &v, 88, IT_SLONG, 0, &small, nullptr, 0, 0, 2, kSend3), 1);
  EXPECT_EQ(diags(), "E32");
  EXPECT_EQ(big, 5);
  // A double sent under ODBC 3 drops it too, except to a bit.
  double d = 0.5;
  unsigned char bit = 9;
  ASSERT_EQ(BaseConvertNum(IT_DOUBLE, 0, &d, 8, IT_SLONG, 0, &small, nullptr, 0, 0, 2, kSend3), 0);
  EXPECT_EQ(diags(), "");
  // A bit can't take 0.5, and this is the exception to the silent drop: the same value and mode
  // that gave an integer without a message now fail.
  ASSERT_EQ(BaseConvertNum(IT_DOUBLE, 0, &d, 8, IT_BIT, 0, &bit, nullptr, 0, 0, 2, kSend3), 1);
  EXPECT_EQ(diags(), "E32");
  // Rule 2 is not strict for this mode: a fetch under ODBC 2 still succeeds and reports the lost
  // half as W14.
  ASSERT_EQ(BaseConvertNum(IT_DOUBLE, 0, &d, 8, IT_SLONG, 0, &small, nullptr, 0, 0, 2, kFetch2), 0);
  EXPECT_EQ(diags(), "W14");
}

TEST_F(ConvNumTest, DecimalTextPadsUnmarkedScale) {
  struct {
    InternalDecimal value;
    short scale;
    const char* text;
  } cases[] = {{decimalOf("5", -1), 4, ".0500"},
               {decimalOf("123", 3), 2, "123.00"},
               {decimalOf("0", 1), 2, "0.00"},
               {decimalOf("125", 2, true), 0, "-12.5"}};
  // The scale adds zeros after the point but does not cut: 0.05 at scale 4 becomes .0500, while
  // -12.5 at scale 0 keeps its fraction. A value below one is written without a leading zero, yet
  // zero itself becomes 0.00.
  for (const auto& c : cases) {
    char buf[32];
    unsigned long len = 0;
    ASSERT_EQ(BaseConvertNum(IT_DECIMAL, 0, &c.value, 88, IT_CHAR, 4, buf, &len, sizeof buf, c.scale, 1, kFetch3), 0);
    EXPECT_EQ(std::string(buf, len), c.text);
  }
  EXPECT_EQ(diags(), "");
}

TEST_F(ConvNumTest, MarkedDecimalsUseExponents) {
  // 10000 marked, room for four: the point stays with no digit after it.
  InternalDecimal v = decimalOf("10001", 5);
  // The mark selects the exponent form once the plain text does not fit. The five characters of
  // 10001 exceed the four allowed, and three of those are already taken by 1 and E4.
  v.keepDigits = 1;
  char buf[8];
  unsigned long len = 0;
  ASSERT_EQ(BaseConvertNum(IT_DECIMAL, 0, &v, 88, IT_CHAR, 4, buf, &len, 4, 0, 1, kFetch3), 0);
  EXPECT_EQ(std::string(buf, len), "1.E4");
  EXPECT_EQ(diags(), "W14");
  // Under the report rule the length is the whole text's.
  ASSERT_EQ(BaseConvertNum(IT_DECIMAL, 0, &v, 88, IT_CHAR, 4, buf, &len, 4, 0, 0, kFetch3), 0);
  // The whole text would be 1.0001E4, eight characters, although only four were allowed. A caller
  // can learn the needed size from this length.
  EXPECT_EQ(len, 8u);
  EXPECT_EQ(diags(), "");
}

struct PackedCase {
  const char* name;
  const char* text;
  unsigned long precision;
  short scale;
  int rc;
  std::vector<unsigned char> bytes;
};
void PrintTo(const PackedCase& c, std::ostream* os) { *os << c.name; }

class Packed : public ConvNumTest, public ::testing::WithParamInterface<PackedCase> {};

// The text is packed and its bytes compared, then the packed value is read back as a number, which
// checks that reader and writer agree on digit order and scale.
TEST_P(Packed, BytesAndBack) {
  const PackedCase& c = GetParam();
  unsigned char out[16];
  unsigned long len = 0;
  EXPECT_EQ(BaseConvertNum(IT_CHAR, 4, c.text, static_cast<long>(strlen(c.text)), IT_PACKED_DECIMAL, 0, out, &len,
                           c.precision, c.scale, 1, kFetch3),
            c.rc);
  EXPECT_EQ(diags(), c.rc ? "E34" : "");
  if (c.rc) return;
  EXPECT_EQ(std::vector<unsigned char>(out, out + len), c.bytes);
  // Back to text at the same scale.
  char text[32];
  unsigned long tl = 0;
  ASSERT_EQ(BaseConvertNum(IT_PACKED_DECIMAL, 0, out, static_cast<long>(len), IT_DOUBLE, 0, text, &tl, 0, c.scale, 1,
                           kFetch3),
            0);
  double v;
  // The target type was IT_DOUBLE, so text holds eight raw bytes of a double and not characters.
  // Copying them avoids reading a double through a char buffer that may not be aligned for it.
  memcpy(&v, text, 8);
  // The expected value is the source cut to the scale: 12.39 at scale 1 gives 123.9, then 123,
  // then 12.3. The small addend keeps a product that lands just under a whole number from losing a
  // unit. Signs are removed on both sides, so the sign is checked by the byte comparison alone.
  double scaled = std::fabs(atof(c.text)) * std::pow(10, c.scale);
  EXPECT_NEAR(std::fabs(v), std::trunc(scaled + 1e-6) / std::pow(10, c.scale), 1e-9);
}

// Each byte holds two digits, and the last half byte is the sign: C for plus, D for minus.
// Precision 7 plus the sign fills four bytes; precision 6 needs seven half bytes, so a zero half
// byte is added in front. 12.39 at scale 1 loses its 9 without any diagnostic, unlike the decimal
// targets, which warn. Zero fits even where the scale leaves no integer digit.
INSTANTIATE_TEST_SUITE_P(
    Table, Packed,
    ::testing::Values(PackedCase{"OddPrecision", "123.45", 7, 2, 0, {0x00, 0x12, 0x34, 0x5C}},
                      PackedCase{"EvenPrecisionDropsFraction", "12.39", 6, 1, 0, {0x00, 0x00, 0x12, 0x3C}},
                      PackedCase{"Negative", "-5", 3, 0, 0, {0x00, 0x5D}},
                      PackedCase{"ZeroAlwaysFits", "0.000", 1, 1, 0, {0x0C}},
                      PackedCase{"TooManyIntegerDigits", "1234", 5, 2, 1, {}}),
    [](const ::testing::TestParamInfo<PackedCase>& i) { return std::string(i.param.name); });

// ---- 128-bit magnitudes ----

std::string digitsOf(unsigned __int128 v) {
  std::string s;
  // The body runs before the test, so 0 gives "0" and not an empty string.
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v);
  return s;
}

TEST_F(ConvNumTest, HugeMagnitudesRoundTrip) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; i++) {
    unsigned __int128 v = (static_cast<unsigned __int128>(random()) << 64) | random();
    // Shifting by 0 to 127 spreads the values over all lengths, from one digit to 39. Without it
    // nearly all would have 38 or 39 digits. The remainder also keeps the shift below 128, the
    // width at which it would be undefined.
    v >>= random() % 128;
    std::string text = digitsOf(v);
    unsigned char bytes[16];
    ASSERT_EQ(BaseConvertNumStringToHexHuge(reinterpret_cast<const unsigned char*>(text.data()),
                                            static_cast<unsigned short>(text.size()), bytes),
              0);
    unsigned __int128 back = 0;
    // Byte 0 is the least significant, so the value is rebuilt from byte 15 downwards.
    for (int b = 15; b >= 0; b--) back = (back << 8) | bytes[b];
    ASSERT_TRUE(back == v) << text;
    // The largest magnitude has 39 digits, and the converter adds a terminating zero, so 40 bytes
    // are the least that will do.
    unsigned char digits[40];
    BaseConvertHexHugeToNumString(bytes, digits);
    ASSERT_EQ(reinterpret_cast<char*>(digits), text);
  }
  const std::string top = "340282366920938463463374607431768211455";
  unsigned char bytes[16];
  // This is 2^128 - 1, the largest value sixteen bytes can hold, so every bit must be set.
  ASSERT_EQ(BaseConvertNumStringToHexHuge(reinterpret_cast<const unsigned char*>(top.data()), 39, bytes), 0);
  for (unsigned char b : bytes) EXPECT_EQ(b, 0xFF);
  const std::string nines(38, '9');
  // Any 38-digit number lies below 2^128, so the overflow check must not reject on length alone;
  // only numbers of 39 digits can go either way.
  EXPECT_EQ(BaseConvertNumStringToHexHuge(reinterpret_cast<const unsigned char*>(nines.data()), 38, bytes), 0);
  EXPECT_EQ(diags(), "");
  const std::string over = "340282366920938463463374607431768211456";
  // One above the maximum must be refused instead of wrapping to zero.
  EXPECT_EQ(BaseConvertNumStringToHexHuge(reinterpret_cast<const unsigned char*>(over.data()), 39, bytes), 1);
  EXPECT_EQ(diags(), "E34,6071");
  unsigned char zero[16] = {}, text[40];
  BaseConvertHexHugeToNumString(zero, text);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "0");
}

TEST_F(ConvNumTest, CatalogueNamesTheStates) {
  int32_t v = 300;
  uint8_t out;
  // The order of the two calls fixes the order of the records: 300 is out of range for one
  // unsigned byte and is read at index 0, and the fraction cut from 1.5 follows at index 1.
  ASSERT_EQ(BaseConvertNum(IT_SLONG, 0, &v, 4, IT_UTINYINT, 0, &out, nullptr, 0, 0, 1, kFetch3), 1);
  ASSERT_EQ(BaseConvertNum(IT_CHAR, 4, "1.5", 3, IT_UTINYINT, 0, &out, nullptr, 0, 0, 1, kFetch3), 0);
  ASSERT_EQ(errors().getCount(), 2u);
  EXPECT_EQ(sqlState(errors().errorAt(0)), "22003");
  EXPECT_EQ(sqlState(errors().errorAt(1)), "01S07");
  EXPECT_EQ(narrow(errors().errorAt(1)->getErrorTextW()), "Fractional truncation");
  // The records were read in place and not through diags(), so nothing has emptied the list yet.
  errors().clear();
}

TEST_F(ConvNumTest, SimpleReaders) {
  uint64_t big = 0;
  // The value is above the signed 64-bit top of 9223372036854775807, so a reader that gathered the
  // digits in a signed type would fail here.
  simpleConvert(reinterpret_cast<const unsigned char*>("12345678901234567890"), 20, &big);
  EXPECT_EQ(big, 12345678901234567890ull);
  short e = 0;
  // The result is the number of characters used: the sign and five digits, stopping at the x. The
  // value is the lowest a short can hold.
  EXPECT_EQ(expConvert(reinterpret_cast<const unsigned char*>("-32768x"), 7, &e), 6);
  EXPECT_EQ(e, -32768);
  // Zero stands for failure: 32768 is one too large for a short, and a sign without a digit is no
  // number.
  EXPECT_EQ(expConvert(reinterpret_cast<const unsigned char*>("32768"), 5, &e), 0);
  EXPECT_EQ(expConvert(reinterpret_cast<const unsigned char*>("+"), 1, &e), 0);
}

// ---- the process locale changes nothing ----

TEST_F(ConvNumTest, DecimalCommaLocaleGivesTheSameResults) {
  ZU_DECIMAL_COMMA(locale);
  char probe[16];
  // A locale that kept the decimal point would let every check below pass without testing
  // anything, so the test first makes sure that the C library now prints a comma.
  snprintf(probe, sizeof probe, "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5") << "the locale has no decimal comma";
  double v = 0;
  // Long enough to be read by the library's reader of doubles.
  const char* text = "-1234567.89012345678";
  ASSERT_EQ(BaseConvertNum(IT_CHAR, 4, text, static_cast<long>(strlen(text)), IT_DOUBLE, 0, &v, nullptr, 0, 0, 1,
                           kFetch3),
            0);
  EXPECT_EQ(v, -1234567.890123456);  // sixteen digits are read
  EXPECT_EQ(doubleText(2.0 / 3, 32, 1), ".666666666666667");
  EXPECT_EQ(doubleText(-1.5e-7, 8, 1), "-1.5E-7");
  int64_t big = -1234567;
  char buf[32];
  unsigned long len = 0;
  ASSERT_EQ(BaseConvertNum(IT_SBIGINT, 0, &big, 8, IT_CHAR, 4, buf, &len, sizeof buf, 0, 1, kFetch2), 0);
  EXPECT_EQ(std::string(buf, len), "-1234567");
  EXPECT_EQ(diags(), "");
}

}  // namespace
