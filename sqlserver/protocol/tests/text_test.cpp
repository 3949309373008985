// UTF-16 primitives and the fixed-format helpers: one table of calls and
// the text each gives (results and side outputs written into the text).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tdsformat.h"
#include "tdsunistr.h"
#include "zutestenv.h"

using namespace tdsw;

namespace {

// Returns the string by value, so a w(...) written inside a call lives until the end of that full
// expression and no longer.
std::u16string w(const char* s) { return u16(s); }
// Borrows the string's own buffer: the pointer is good only while s lives. P(w("a")) therefore has
// to stand in the same expression as the call that reads it; stored in a variable, it would dangle
// after the semicolon.
const uint16_t* P(const std::u16string& s) { return reinterpret_cast<const uint16_t*>(s.c_str()); }
// Reduces a comparison result to its sign, so the rows fix the order and not the magnitude a
// compare function happens to return.
std::string sign(int v) { return v < 0 ? "neg" : v > 0 ? "pos" : "0"; }

// The count in parentheses includes the terminating NUL: ".129" gives "0.13", four characters, and
// 5. Carrying comes before grouping: "999.995" rounds to 1000.00 and prints as "1,000.00", count
// 9. A negative return is shown alone, because out is not initialised and must not be read then.
std::string number(const char* value) {
  char out[80];
  int n = GetNumberFormatA(0, 0, value, nullptr, out, sizeof out);
  return n < 0 ? std::to_string(n) : std::string(out) + " (" + std::to_string(n) + ")";
}

// out starts empty, so a call that fails shows as nothing before its count. The two failures
// differ: -1 for too little room, 0 for a text that is no number. room is what the function is
// told, and must not exceed the 80 bytes of out.
std::string currency(const char* value, int room = 80) {
  char out[80] = "";
  int n = GetCurrencyFormatA(0, 0, value, nullptr, out, room);
  return std::string(out) + " (" + std::to_string(n) + ")";
}

// Minutes and seconds are padded with spaces to two places and milliseconds to three. "1: 5: 9.  7
// PM" has 14 characters and counts 15 with its NUL, so a room of 14 is one short and gives 0. room
// must stay within the 40 bytes of out.
std::string timeText(uint16_t h, uint16_t m, uint16_t s, uint16_t ms, int room = 40) {
  // The day of the week, 0 here, sits between month and day in this structure; leaving it out
  // would shift the day and every time field by one place.
  SYSTEMTIME t{2024, 1, 0, 2, h, m, s, ms};
  char out[40] = "";
  int n = GetTimeFormatA(0, 0, &t, nullptr, out, room);
  return std::string(out) + " (" + std::to_string(n) + ")";
}

// The year is cut to two places and padded with a space, so 2004 prints as " 4". "1/2/24" counts 7
// with its NUL, which is why a room of 6 gives 0 and an empty text.
std::string dateText(uint16_t y, uint16_t mo, uint16_t d, int room = 40) {
  SYSTEMTIME t{y, mo, 0, d, 0, 0, 0, 0};
  char out[40] = "";
  int n = GetDateFormatA(0, 0, &t, nullptr, out, room);
  return std::string(out) + " (" + std::to_string(n) + ")";
}

// n counts characters without the NUL: 123456 with n = 3 gives "123" and the terminator goes in a
// fourth unit. Hence out is larger than the default n of 40.
std::string intToStr(int32_t v, int radix, size_t n = 40) {
  // The '?' shows whether a refused call touched the buffer: radix 2 has to leave an empty text,
  // so the function must clear out itself.
  uint16_t out[48] = {'?', 0};
  int rc = unictfrm_IntToStr(out, n, v, radix);
  return "\"" + narrow(out) + "\" " + std::to_string(rc);
}

// Shows the bytes in hex, since values such as 1A and E9 do not print readably. When a text is
// both cut and substituted, the cut decides the return: the euro sign and "abc" with n = 2 give
// 1A61 and -1327, not the -1328 of a substitution alone.
std::string toAscii(const std::u16string& s, size_t n = 40) {
  unsigned char out[48];
  int rc = uxUnicodeToASCII(out, n, P(s));
  std::string hex;
  // Relies on the NUL being written even after a cut; out is not initialised, so without it the
  // loop would run into leftover bytes.
  for (unsigned char* p = out; *p; ++p) {
    char b[4];
    snprintf(b, sizeof b, "%02X", *p);
    hex += b;
  }
  return hex + " " + std::to_string(rc);
}

// n again leaves out the NUL: ten letters with n = 4 give "abcd" and -1327.
std::string fromAscii(const char* s, size_t n) {
  uint16_t out[48];
  int rc = uxUnicodeFromASCII(out, n, reinterpret_cast<const unsigned char*>(s));
  return narrow(out) + " " + std::to_string(rc);
}

// The call is kept as a function, so it runs inside the test body and not while the table is
// built; a failure then belongs to its own row.
struct TextCase {
  const char* name;
  std::function<std::string()> call;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TextCase. It makes a failure show the row's name and not a dump of the object.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextTest, Gives) { EXPECT_EQ(GetParam().call(), GetParam().expected); }

// The last argument makes each row's name part of its test's name, so names must be unique and
// made of letters and digits. A row can be run alone by filtering on that name.
INSTANTIATE_TEST_SUITE_P(
    Table, TextTest,
    ::testing::Values(
        TextCase{"NumberCarriesIntoANewDigit", [] { return number("999.995"); }, "1,000.00 (9)"},
        TextCase{"NumberGroupsAndRounds", [] { return number("1234567.891"); }, "1,234,567.89 (13)"},
        TextCase{"NumberRefusesALetter", [] { return number("12a"); }, "-3"},
        TextCase{"NumberRefusesASecondPoint", [] { return number("1.2.3"); }, "-3"},
        TextCase{"NumberNegativeFraction", [] { return number("-0.5"); }, "-0.50 (6)"},
        TextCase{"NumberWithoutIntegerDigits", [] { return number(".129"); }, "0.13 (5)"},
        TextCase{"NumberRoundsDownBelowFive", [] { return number("2.344"); }, "2.34 (5)"},
        TextCase{"CurrencyNegative", [] { return currency("-1234.5"); }, "-$1,234.50 (11)"},
        TextCase{"CurrencyTooLittleRoom", [] { return currency("1", 2); }, " (-1)"},
        TextCase{"CurrencyBadNumber", [] { return currency("x"); }, " (0)"},
        TextCase{"TimeAfternoon", [] { return timeText(13, 5, 9, 7); }, "1: 5: 9.  7 PM (15)"},
        TextCase{"TimeMidnightPrintsZero", [] { return timeText(0, 0, 0, 0); }, "0: 0: 0.  0 AM (15)"},
        TextCase{"TimeTwoDigitHour", [] { return timeText(11, 59, 58, 999); }, "11:59:58.999 AM (16)"},
        TextCase{"TimeRoomForTheNulOnly", [] { return timeText(13, 5, 9, 7, 14); }, " (0)"},
        TextCase{"DateTwoDigitYear", [] { return dateText(2024, 1, 2); }, "1/2/24 (7)"},
        TextCase{"DatePadsTheYear", [] { return dateText(2004, 12, 31); }, "12/31/ 4 (9)"},
        TextCase{"DateTooLittleRoom", [] { return dateText(2024, 1, 2, 6); }, " (0)"},
        TextCase{"IntToStrHexIsUnsigned", [] { return intToStr(-5, 16); }, "\"fffffffb\" 1"},
        TextCase{"IntToStrOctal", [] { return intToStr(8, 8); }, "\"10\" 1"},
        TextCase{"IntToStrDecimal", [] { return intToStr(-42, 10); }, "\"-42\" 1"},
        TextCase{"IntToStrRadix2", [] { return intToStr(-5, 2); }, "\"\" -601"},
        TextCase{"IntToStrCut", [] { return intToStr(123456, 10, 3); }, "\"123\" -1327"},
        TextCase{"ToAsciiSubstitutesEuro", [] { return toAscii(u"\u20AC"); }, "1A -1328"},
        TextCase{"ToAsciiKeepsLatin1", [] { return toAscii(u"\u00E9"); }, "E9 1"},
        TextCase{"ToAsciiCutBeatsSubstitution", [] { return toAscii(u"\u20ACabc", 2); }, "1A61 -1327"},
        TextCase{"FromAsciiWidensLatin1",
                 [] {
                   // Prints the unit as a number to expose the widening: E9 must give 233. Treated
                   // as a signed char it would be extended to FFE9, which is 65513.
                   uint16_t out[4];
                   int rc = uxUnicodeFromASCII(out, 3, reinterpret_cast<const unsigned char*>("\xE9"));
                   return std::to_string(out[0]) + " " + std::to_string(rc);
                 },
                 "233 1"},
        TextCase{"FromAsciiCut", [] { return fromAscii("abcdefghij", 4); }, "abcd -1327"},
        TextCase{"StrToIntStopsAtALetter",
                 [] {
                   // Starts at -1, so the 42 can only come from the call. The leading space is
                   // skipped and the letter ends the number without making it an error.
                   long v = -1;
                   int rc = unictfrm_StrToInt(&v, P(w(" 42x")), 10);
                   return std::to_string(v) + " " + std::to_string(rc);
                 },
                 "42 1"},
        TextCase{"WcsnicmpEqualOverThree", [] { return sign(wcsnicmp(P(w("Hello")), P(w("HELP")), 3)); }, "0"},
        TextCase{"WcsnicmpNegativeOverFour", [] { return sign(wcsnicmp(P(w("Hello")), P(w("HELP")), 4)); }, "neg"},
        TextCase{"WcsnicmpCountZero", [] { return sign(wcsnicmp(P(w("a")), P(w("b")), 0)); }, "0"},
        TextCase{"WcsicmpNullFirst", [] { return sign(wcsicmp(nullptr, P(w("a")))); }, "neg"},
        TextCase{"StricmpOrders", [] { return sign(stricmp("ABC", "abd")); }, "neg"},
        TextCase{"StricmpNulls",
                 [] { return std::to_string(stricmp(nullptr, "a")) + std::to_string(stricmp("a", nullptr)); }, "-11"},
        TextCase{"StrCmpCiEitherForm", [] { return sign(strCmpCi(P(w("sElEcT")), P(w("SELECT")), P(w("select")))); },
                 "0"},
        TextCase{"StrCmpCiShorterText", [] { return sign(strCmpCi(P(w("SEL")), P(w("SELECT")), P(w("select")))); },
                 "neg"},
        TextCase{"StrCmpCiNPrefix", [] { return sign(strCmpCiN(P(w("SELx")), P(w("SELECT")), P(w("select")), 3)); },
                 "0"},
        TextCase{"RrchrFindsTheLast",
                 [] {
                   // Both uses of P need the same buffer, hence the named string; two w(...)
                   // temporaries would subtract pointers into unrelated storage. The dots are at 1
                   // and 3, and the last one counts.
                   std::u16string s = w("a.b.c");
                   return std::to_string(unistrrchr(P(s), '.') - P(s));
                 },
                 "3"},
        TextCase{"RrchrNeverFindsTheTerminator",
                 [] {
                   // Unlike the standard strrchr, a search for 0 gives null and not the address of
                   // the terminator. The second half covers the empty string.
                   return std::to_string(unistrrchr(P(w("abc")), 0) == nullptr) +
                          std::to_string(unistrrchr(P(w("")), 'a') == nullptr);
                 },
                 "11"},
        TextCase{"SpaceIsOnlyU0020",
                 [] { return std::to_string(unictype_IsSpace(' ')) + std::to_string(unictype_IsSpace('\t')); }, "10"},
        TextCase{"HexDigits",
                 [] {
                   // The digits read in call order: 'f' is hex, 'G' is not, '9' is decimal.
                   return std::to_string(unictype_IsHexDigit('f')) + std::to_string(unictype_IsHexDigit('G')) +
                          std::to_string(unictype_IsDecimalDigit('9'));
                 },
                 "101"},
        TextCase{"LongtoaForms",
                 [] {
                   // Each call has its own buffer because the operands of + are evaluated in no
                   // fixed order. The "x" in c survives to the end of the text, showing that a
                   // refused radix returns null and leaves the buffer alone.
                   char a[32], b[32], c[32] = "x";
                   return std::string(longtoa(-5, a, 10)) + " " + longtoa(255, b, 16) + " " +
                          std::to_string(longtoa(1, c, 8) == nullptr) + c;
                 },
                 "-5 0xff 1x"},
        TextCase{"WtprintfConversions",
                 [] {
                   uint16_t out[64];
                   std::u16string f = w("Row %d of %s.");
                   std::u16string t = w("T");
                   // The return leaves out the NUL, unlike the counts of the number, time and date
                   // formats: "Row 3 of T." is 11 characters.
                   int n = wtprintf(out, P(f), 3, P(t));
                   return narrow(out) + " " + std::to_string(n);
                 },
                 "Row 3 of T. 11"},
        TextCase{"WtprintfPercentAndWidth",
                 [] {
                   uint16_t out[64];
                   // Width 5 puts three spaces before 42; with the space already in the format,
                   // four stand after "of".
                   std::u16string f = w("100%% of %5ld files");
                   wtprintf(out, P(f), 42);
                   return narrow(out);
                 },
                 "100% of    42 files"},
        TextCase{"DoubleToStringDigitsAndExponent",
                 [] {
                   char digits[16];
                   int exponent = 0, negative = 0;
                   // Five significant digits of 1234.5678 round to 12346. The digits carry neither
                   // sign nor point: exponent 4 puts the point after the fourth digit, and the
                   // sign comes back separately as 1.
                   int rc = DoubleToString(-1234.5678, digits, 5, &exponent, &negative);
                   return std::string(digits) + " " + std::to_string(exponent) + " " + std::to_string(negative) +
                          " " + std::to_string(rc);
                 },
                 "12346 4 1 0"},
        TextCase{"DoubleToStringRefusesNoDigits",
                 [] {
                   // Only the return is checked; e and n are never read, so they need no start
                   // value.
                   char digits[4];
                   int e, n;
                   return std::to_string(DoubleToString(1.0, digits, 0, &e, &n));
                 },
                 "22"},
        TextCase{"CopysignZeroIsPositive", [] { return std::to_string(tdsw::copysign(-2.0, 0.0)); }, "2.000000"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

}  // namespace
