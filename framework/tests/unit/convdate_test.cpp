// Dates, times and timestamps between text and structures, interval text
// and kinds, GUID text, and the fixed-width digit writers.
#include <cstring>

#include "basecvtdt.h"
#include "basetest.h"

namespace {

// The modes pair an ODBC version with a direction, and both choose the diagnostic: an impossible
// date gives E41 when fetched under ODBC 3 but E37 under ODBC 2.
const unsigned short kFetch3 = BASE_CVT_ODBC3 | BASE_CVT_FETCH;
const unsigned short kFetch2 = BASE_CVT_ODBC2 | BASE_CVT_FETCH;
const unsigned short kSend3 = BASE_CVT_ODBC3 | BASE_CVT_SEND;

// The 8th of July 2031, day first. Day and month differ, so a swap would show in a time that is
// completed with today's date.
void fixedClock(os_time* now) { *now = os_time{8, 7, 2031, 1, 2, 3}; }

class ConvDateTest : public BaseTest {
 protected:
  void SetUp() override {
    BaseTest::SetUp();
    useDriverCatalogue();
    // baseDateClock is a global function pointer. TearDown puts bosdate back, or the tests that
    // run later in the same program would also live in 2031.
    baseDateClock = fixedClock;
  }
  void TearDown() override {
    baseDateClock = bosdate;
    BaseTest::TearDown();
  }
  // Writes each record as W or E with its state id, or its error number where the state id is 0: a
  // cut gives "W14", four errors "E36 E36 E36 E36". The list is emptied afterwards, so each call
  // reports what has happened since the last one, and an unread record would turn up in the next
  // check.
  std::string diags() {
    std::string out;
    for (ZUSIZE_T i = 0; i < errors().getCount(); i++) {
      const ZuError* e = errors().errorAt(i);
      if (!out.empty()) out += " ";
      out += (e->isWarning() ? "W" : "E") + std::to_string(e->stateId ? e->stateId : e->number);
    }
    errors().clear();
    return out;
  }
  // Text to a timestamp structure, whatever the target: "y-m-d h:m:s.f".
  std::string fromText(const std::string& text, InternalType target, unsigned short mode, int* rc,
                       short largestSecond = 59, long codePage = 4, unsigned short truncation = 1) {
    // 16 bytes, the size of a TIMESTAMP_STRUCT, the largest target used here.
    unsigned char out[16] = {};
    unsigned long len = 0;
    *rc = BaseConvertDateTime(IT_CHAR, codePage, text.data(), static_cast<long>(text.size()), target, 0, out, &len, 0,
                              0, truncation, largestSecond, 0, mode);
    // A failed call gives "", the same mark the tables use for an expected failure; the output and
    // its length are then not looked at.
    if (*rc) return "";
    char buf[80];
    if (target == IT_DATE) {
      DATE_STRUCT d;
      // Copied rather than cast, because a byte array need not have the alignment the structure
      // requires.
      memcpy(&d, out, sizeof d);
      snprintf(buf, sizeof buf, "%d-%u-%u", d.year, d.month, d.day);
    } else if (target == IT_TIME) {
      TIME_STRUCT t;
      memcpy(&t, out, sizeof t);
      snprintf(buf, sizeof buf, "%u:%u:%u", t.hour, t.minute, t.second);
    } else if (target == IT_TIME_FRACTION) {
      BaseTimeFraction t;
      memcpy(&t, out, sizeof t);
      // The fraction is printed as a plain count of billionths, without leading zeros: an input of
      // .12 appears as .120000000, and 5 billionths would appear as .5.
      snprintf(buf, sizeof buf, "%u:%u:%u.%u", t.hour, t.minute, t.second, t.fraction);
    } else {
      TIMESTAMP_STRUCT t;
      memcpy(&t, out, sizeof t);
      snprintf(buf, sizeof buf, "%d-%u-%u %u:%u:%u.%u", t.year, t.month, t.day, t.hour, t.minute, t.second,
               t.fraction);
    }
    // The length must be the size of the structure written, 6 bytes for a date or a time. A
    // mismatch marks the test as failed but still returns the text.
    EXPECT_EQ(len, target == IT_TIMESTAMP ? 16u : target == IT_TIME_FRACTION ? 12u : 6u);
    return buf;
  }
};

// ---- text to structures ----

struct TextCase {
  const char* name;
  std::string text;
  InternalType target;
  unsigned short mode;
  // 59 normally; 61 lets the leap second 23:59:60 through.
  short largestSecond;
  const char* value;  // empty: the call fails
  const char* diags;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class DateText : public ConvDateTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(DateText, Reads) {
  const TextCase& c = GetParam();
  int rc = -1;
  EXPECT_EQ(fromText(c.text, c.target, c.mode, &rc, c.largestSecond), c.value);
  // An empty value means failure, so the expected code follows from its first character and needs
  // no column of its own.
  EXPECT_EQ(rc, *c.value ? 0 : 1);
  EXPECT_EQ(diags(), c.diags);
}

// 2000 is a leap year because 400 divides it, 1900 is not. A lost part is a warning when fetched:
// time, fraction or a tenth fraction digit gives W14, but digits beyond the ninth that are zero
// lose nothing. When sent, ten digits are refused with E37 even though the last is zero. A time
// alone becomes a timestamp with the clock's date if it has seconds; "12:30" is refused, though a
// date followed by 05:06 is read.
INSTANTIATE_TEST_SUITE_P(
    Table, DateText,
    ::testing::Values(
        TextCase{"LeapDay", "2000-02-29", IT_DATE, kFetch3, 59, "2000-2-29", ""},
        TextCase{"NoLeapDayInCenturies", "1900-02-29", IT_DATE, kFetch3, 59, "", "E41"},
        TextCase{"NoLeapDayOdbc2", "1900-02-29", IT_DATE, kFetch2, 59, "", "E37"},
        TextCase{"MonthThirteenOdbc2", "2021-13-01", IT_DATE, kFetch2, 59, "", "E37"},
        TextCase{"BlanksAround", "  2021-04-30 ", IT_DATE, kFetch3, 59, "2021-4-30", ""},
        TextCase{"DateOfTimestampDropsTime", "2021-04-30 10:00:00", IT_DATE, kFetch3, 59, "2021-4-30", "W14"},
        TextCase{"ShortTimeIsNotATimestamp", "12:30", IT_TIMESTAMP, kFetch3, 59, "", "E41"},
        TextCase{"TimeGetsTodaysDate", "12:30:15", IT_TIMESTAMP, kFetch3, 59, "2031-7-8 12:30:15.0", ""},
        TextCase{"DateAtMidnight", "2021-03-04", IT_TIMESTAMP, kFetch3, 59, "2021-3-4 0:0:0.0", ""},
        TextCase{"ShortTimeFromMidnight", "2021-03-04 05:06", IT_TIMESTAMP, kFetch3, 59, "2021-3-4 5:6:0.0", ""},
        TextCase{"FractionScaled", "2021-03-04 05:06:07.12", IT_TIMESTAMP, kFetch3, 59, "2021-3-4 5:6:7.120000000", ""},
        TextCase{"NineFractionDigits", "2021-03-04 05:06:07.123456789", IT_TIMESTAMP, kFetch3, 59,
                 "2021-3-4 5:6:7.123456789", ""},
        TextCase{"TenFractionDigitsReadNine", "2021-03-04 05:06:07.9999999999", IT_TIMESTAMP, kFetch3, 59,
                 "2021-3-4 5:6:7.999999999", "W14"},
        TextCase{"ZerosBeyondNineAreNoLoss", "2021-03-04 05:06:07.1230000000", IT_TIMESTAMP, kFetch3, 59,
                 "2021-3-4 5:6:7.123000000", ""},
        TextCase{"TwelveDigitsOfATimeWithFraction", "05:06:07.123456789987", IT_TIME_FRACTION, kFetch3, 59,
                 "5:6:7.123456789", "W14"},
        TextCase{"LongTimestampSentUnderOdbc3", "2021-03-04 05:06:07.1234567890", IT_TIMESTAMP, kSend3, 59, "",
                 "E37"},
        TextCase{"LeapSecondRefused", "23:59:60", IT_TIME, kFetch3, 59, "", "E41"},
        TextCase{"LeapSecondAccepted", "23:59:60", IT_TIME, kFetch3, 61, "23:59:60", ""},
        TextCase{"TimeDropsFraction", "10:11:12.5", IT_TIME, kFetch3, 59, "10:11:12", "W14"},
        TextCase{"TimeOfTimestamp", "2021-03-04 05:06:07.5", IT_TIME, kFetch3, 59, "5:6:7", "W14"},
        TextCase{"HourTwentyFour", "24:00:00", IT_TIME, kFetch3, 59, "", "E41"},
        TextCase{"NotATime", "10-11-12", IT_TIME, kFetch2, 59, "", "E37"}),
    [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.name); });

TEST_F(ConvDateTest, WideTextIsNarrowed) {
  std::u16string text = u"  2000-02-29 23:59:59  ";
  // The text goes in as bytes, two for each unit. They lie in the order of the machine, which has
  // to be little-endian to match BASE_CP_UTF16LE.
  std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  int rc = -1;
  EXPECT_EQ(fromText(bytes, IT_TIMESTAMP, kFetch3, &rc, 59, BASE_CP_UTF16LE), "2000-2-29 23:59:59.0");
  // The last character is the Arabic-Indic digit nine. Unicode counts it as a digit, but it has no
  // ASCII form, so narrowing must not turn it into a 9 or drop it.
  std::u16string bad = u"2000-02-29 23:59:5\u0669";
  std::string badBytes(reinterpret_cast<const char*>(bad.data()), bad.size() * 2);
  EXPECT_EQ(fromText(badBytes, IT_TIMESTAMP, kFetch3, &rc, 59, BASE_CP_UTF16LE), "");
  EXPECT_EQ(diags(), "E41");
}

TEST_F(ConvDateTest, ImpossibleDatesInStructures) {
  EXPECT_EQ(BaseValidateDate(2000, 2, 29, 0), 0);
  EXPECT_EQ(BaseValidateDate(1900, 2, 29, 0), 1);
  EXPECT_EQ(BaseValidateDate(2021, 4, 31, 0), 1);
  // The last argument admits years below 1. There is no year 0, so -1 comes directly before 1 and
  // counts as year 0 in the leap rule, which 400 divides. Without the argument the same date is
  // refused, and year 0 itself is refused even with it.
  EXPECT_EQ(BaseValidateDate(-1, 2, 29, 1), 0);  // 1 BC was a leap year
  EXPECT_EQ(BaseValidateDate(-1, 2, 29, 0), 1);
  EXPECT_EQ(BaseValidateDate(0, 1, 1, 1), 1);
  EXPECT_EQ(diags(), "E36 E36 E36 E36");
}

// ---- structures ----

TEST_F(ConvDateTest, TimestampText) {
  TIMESTAMP_STRUCT ts{2021, 3, 4, 5, 6, 7, 123456789};
  char buf[40];
  unsigned long len = 0;
  // Three fraction digits are asked for, so .123456789 is written as .123: 10 characters for the
  // date, a blank, 8 for the time and 4 for the fraction make 23.
  ASSERT_EQ(BaseConvertDateTime(IT_TIMESTAMP, 0, &ts, 16, IT_CHAR, 4, buf, &len, sizeof buf, 3, 1, 59, 0, kFetch3), 0);
  EXPECT_EQ(std::string(buf, len), "2021-03-04 05:06:07.123");
  // Cut to 20 characters: reported cut with the warning, or whole for the caller.
  ASSERT_EQ(BaseConvertDateTime(IT_TIMESTAMP, 0, &ts, 16, IT_CHAR, 4, buf, &len, 20, 3, 1, 59, 0, kFetch3), 0);
  EXPECT_EQ(len, 20u);
  EXPECT_EQ(diags(), "W14");
  // With truncation 0 the length is the full 23 although there is room for 20, and no warning is
  // made: the caller sees the shortage from the length and reports it.
  ASSERT_EQ(BaseConvertDateTime(IT_TIMESTAMP, 0, &ts, 16, IT_CHAR, 4, buf, &len, 20, 3, 0, 59, 0, kFetch3), 0);
  EXPECT_EQ(len, 23u);
  EXPECT_EQ(diags(), "");
  // Up to the seconds the text takes 19 characters. Room for 20 cuts into the fraction, which is a
  // warning; room for 18 would cut the seconds, which is an error: E34 when fetched and E32 when
  // sent.
  EXPECT_EQ(BaseConvertDateTime(IT_TIMESTAMP, 0, &ts, 16, IT_CHAR, 4, buf, &len, 18, 3, 1, 59, 0, kFetch3), 1);
  EXPECT_EQ(diags(), "E34");
  EXPECT_EQ(BaseConvertDateTime(IT_TIMESTAMP, 0, &ts, 16, IT_CHAR, 4, buf, &len, 18, 3, 1, 59, 0, kSend3), 1);
  EXPECT_EQ(diags(), "E32");
  // Years below 1 and 10000.
  TIMESTAMP_STRUCT far{10000, 1, 2, 0, 0, 0, 0};
  // The 1 before the mode admits years outside 1 to 9999. Year 10000 takes five digits, and -44
  // below is a minus sign with four.
  ASSERT_EQ(BaseConvertDateTime(IT_TIMESTAMP, 0, &far, 16, IT_CHAR, 4, buf, &len, sizeof buf, 0, 1, 59, 1, kFetch3), 0);
  EXPECT_EQ(std::string(buf, len), "10000-01-02 00:00:00");
  DATE_STRUCT bc{-44, 3, 15};
  ASSERT_EQ(BaseConvertDateTime(IT_DATE, 0, &bc, 6, IT_CHAR, 4, buf, &len, sizeof buf, 0, 1, 59, 1, kFetch3), 0);
  EXPECT_EQ(std::string(buf, len), "-0044-03-15");
  // UTF-16: room counted in bytes, length in bytes.
  unsigned short wide[12] = {};
  TIME_STRUCT t{23, 59, 58};
  // 22 bytes are room for 11 units; the 8 characters take 16 bytes. The array starts out zeroed,
  // so narrow() finds an end after them.
  ASSERT_EQ(BaseConvertDateTime(IT_TIME, 0, &t, 6, IT_CHAR, BASE_CP_UTF16LE, wide, &len, 22, 0, 1, 59, 0, kFetch3), 0);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(narrow(wide), "23:59:58");
}

TEST_F(ConvDateTest, StructuresAmongThemselves) {
  TIMESTAMP_STRUCT ts{2021, 3, 4, 5, 6, 7, 0};
  DATE_STRUCT d{};
  unsigned long len = 0;
  ASSERT_EQ(BaseConvertDateTime(IT_TIMESTAMP, 0, &ts, 16, IT_DATE, 0, &d, &len, 0, 0, 1, 59, 0, kFetch3), 0);
  // Packs year, month and day into one number, 2021 * 10000 + 3 * 100 + 4, so a single comparison
  // checks all three.
  EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, 20210304);
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(diags(), "W14");
  // Dropping the time 05:06:07 is a warning when fetched, but an error when sent, and also an
  // error when fetched with truncation 2.
  EXPECT_EQ(BaseConvertDateTime(IT_TIMESTAMP, 0, &ts, 16, IT_DATE, 0, &d, &len, 0, 0, 1, 59, 0, kSend3), 1);
  EXPECT_EQ(diags(), "E37");
  EXPECT_EQ(BaseConvertDateTime(IT_TIMESTAMP, 0, &ts, 16, IT_DATE, 0, &d, &len, 0, 0, 2, 59, 0, kFetch3), 1);
  EXPECT_EQ(diags(), "E34");
  TIME_STRUCT t{13, 14, 15};
  TIMESTAMP_STRUCT out{};
  ASSERT_EQ(BaseConvertDateTime(IT_TIME, 0, &t, 6, IT_TIMESTAMP, 0, &out, &len, 0, 0, 1, 59, 0, kFetch3), 0);
  // A time has no date, so the fixed clock supplies one. Its own time, 1:02:03, must not replace
  // 13:14:15.
  EXPECT_EQ(out.year * 10000 + out.month * 100 + out.day, 20310708);
  EXPECT_EQ(out.hour * 10000 + out.minute * 100 + out.second, 131415);
  EXPECT_EQ(len, 16u);
  // Numbers go to the numeric conversion: a day number to a date.
  int32_t day = 2451545;
  // 2451545 is the Julian day number of 1 January 2000.
  ASSERT_EQ(BaseConvertDateTime(IT_SLONG, 0, &day, 4, IT_DATE, 0, &d, &len, 0, 0, 1, 59, 0, kFetch3), 0);
  EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, 20000101);
  EXPECT_EQ(diags(), "");
}

// ---- digit writers ----

TEST_F(ConvDateTest, DigitWritersFillWithStars) {
  struct {
    // The writers are overloaded by character width. The member's type picks the overload, which
    // is why each row can give the same name twice.
    void (*narrowWriter)(unsigned char*, uint32_t);
    void (*wideWriter)(unsigned short*, uint32_t);
    uint32_t value;
    const char* text;
  } cases[] = {{convert2, convert2, 5, "05"},          {convert2, convert2, 100, "**"},
               {convert3, convert3, 999, "999"},       {convert3, convert3, 1000, "***"},
               {convert4, convert4, 44, "0044"},       {convert4, convert4, 10000, "****"},
               {convert9, convert9, 0, "000000000"},   {convert9, convert9, 5, "000000005"},
               {convert9, convert9, 1000000000, "*********"}};
  for (const auto& c : cases) {
    // Nine digits are the longest text, so one zero remains behind it to end the string. A value
    // too large for its width fills the field with stars and does not spill over: 100 in two
    // places is "**".
    unsigned char n[10] = {};
    unsigned short w[10] = {};
    c.narrowWriter(n, c.value);
    c.wideWriter(w, c.value);
    EXPECT_STREQ(reinterpret_cast<char*>(n), c.text) << c.value;
    EXPECT_EQ(narrow(w), c.text) << c.value;
  }
}

// ---- intervals ----

SQL_INTERVAL_STRUCT dayToSecond(SQLUINTEGER d, SQLUINTEGER h, SQLUINTEGER m, SQLUINTEGER s, SQLUINTEGER f,
                                SQLINTERVAL kind = SQL_IS_DAY_TO_SECOND) {
  // Zeroing makes the sign positive; a test that wants a negative value sets interval_sign itself.
  SQL_INTERVAL_STRUCT v{};
  v.interval_type = kind;
  // All kinds from day to second share this member of the union, so an hour-to-minute value is
  // built with day 0 and its hours in the second place.
  v.intval.day_second = SQL_DAY_SECOND_STRUCT{d, h, m, s, f};
  return v;
}

struct ReadCase {
  const char* name;
  SQLINTERVAL kind;
  const char* text;
  int rc;
  // 1 for a negative interval. The fields themselves are unsigned and hold the absolute value.
  SQLSMALLINT sign;
  SQLUINTEGER fields[5];  // year, month or day, hour, minute, second, fraction
  const char* diags;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class IntervalRead : public ConvDateTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(IntervalRead, Fields) {
  const ReadCase& c = GetParam();
  SQL_INTERVAL_STRUCT v{};
  EXPECT_EQ(BaseConvertStringToInterval(c.kind, reinterpret_cast<const unsigned char*>(c.text), &v), c.rc);
  EXPECT_EQ(diags(), c.diags);
  // After a failure the structure's content is not checked; the failing rows leave their fields
  // empty.
  if (c.rc) return;
  EXPECT_EQ(v.interval_type, c.kind);
  EXPECT_EQ(v.interval_sign, c.sign);
  // Year and month lie in another member of the union than the day-to-second fields, so the kind
  // decides which one is read.
  if (c.kind == SQL_IS_YEAR_TO_MONTH) {
    EXPECT_EQ(v.intval.year_month.year, c.fields[0]);
    EXPECT_EQ(v.intval.year_month.month, c.fields[1]);
  } else {
    const SQL_DAY_SECOND_STRUCT& d = v.intval.day_second;
    SQLUINTEGER got[5] = {d.day, d.hour, d.minute, d.second, d.fraction};
    for (int i = 0; i < 5; i++) EXPECT_EQ(got[i], c.fields[i]) << i;
  }
}

// The leading field has no upper limit of its own, so 100 hours are read, but fields behind it do:
// minute 60 and month 12 give E40. So does 4294967296, one more than 32 bits hold. Faults of form
// give E41: a missing quote, an unclosed one, a wrong separator or a tenth fraction digit.
// Fractions are scaled to billionths, .5 to 500000000.
INSTANTIATE_TEST_SUITE_P(
    Table, IntervalRead,
    ::testing::Values(
        ReadCase{"NegativeYearToMonth", SQL_IS_YEAR_TO_MONTH, "'-1-5'", 0, 1, {1, 5}, ""},
        ReadCase{"MonthTwelve", SQL_IS_YEAR_TO_MONTH, "'1-12'", 1, 0, {}, "E40"},
        ReadCase{"NoQuote", SQL_IS_YEAR_TO_MONTH, "1-5", 1, 0, {}, "E41"},
        ReadCase{"Literal", SQL_IS_DAY_TO_SECOND, "INTERVAL '+10 2:03:04.5 ' DAY TO SECOND", 0, 0,
                 {10, 2, 3, 4, 500000000}, ""},
        ReadCase{"LeadingFieldUnbounded", SQL_IS_HOUR_TO_MINUTE, "'100:59'", 0, 0, {0, 100, 59, 0, 0}, ""},
        ReadCase{"MinuteSixty", SQL_IS_HOUR_TO_MINUTE, "'1:60'", 1, 0, {}, "E40"},
        ReadCase{"LoneSecondFraction", SQL_IS_SECOND, "'.25'", 0, 0, {0, 0, 0, 0, 250000000}, ""},
        ReadCase{"TenFractionDigits", SQL_IS_SECOND, "'1.0000000001'", 1, 0, {}, "E41"},
        ReadCase{"AboveThirtyTwoBits", SQL_IS_DAY, "'4294967296'", 1, 0, {}, "E40"},
        ReadCase{"MissingSeparator", SQL_IS_DAY_TO_MINUTE, "'1 2 3'", 1, 0, {}, "E41"},
        ReadCase{"Unclosed", SQL_IS_DAY, "'5", 1, 0, {}, "E41"}),
    [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

struct WriteCase {
  const char* name;
  SQL_INTERVAL_STRUCT value;
  // The width of the value as a whole, from which the leading precision is derived. For day to
  // second with 6 fraction digits, 19 less 9 for the time part and 7 for the point and fraction
  // leaves DAY(3). Hour to minute with 5, less 3 for the minutes, leaves HOUR(2). A lone field has
  // the size as its precision.
  unsigned long size;
  // Number of fraction digits to write; a negative one is refused.
  short fraction;
  const char* text;  // empty: error
  const char* diags;
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class IntervalWrite : public ConvDateTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(IntervalWrite, Literal) {
  const WriteCase& c = GetParam();
  unsigned char text[128];
  long len = -1;
  int rc = BaseConvertIntervalToString(static_cast<SQLINTERVAL>(c.value.interval_type), &c.value, text, &len, c.size,
                                       c.fraction);
  // As in the reading tables, an empty text stands for an expected failure.
  EXPECT_EQ(rc, *c.text ? 0 : 1);
  EXPECT_EQ(diags(), c.diags);
  if (rc) return;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), c.text);
  EXPECT_EQ(len, static_cast<long>(strlen(c.text)));
}

// Takes the sign directly, unlike dayToSecond, because the table needs a negative value that is
// ready in place.
SQL_INTERVAL_STRUCT yearToMonth(SQLUINTEGER y, SQLUINTEGER m, SQLSMALLINT sign) {
  SQL_INTERVAL_STRUCT v{};
  v.interval_type = SQL_IS_YEAR_TO_MONTH;
  v.interval_sign = sign;
  v.intval.year_month = SQL_YEAR_MONTH_STRUCT{y, m};
  return v;
}

// Hour 24 is refused behind a day but written as a leading field. A fraction must fit without
// loss: .25 passes with two digits and fails with one. 12345 days fail because DAY(4) has room for
// four digits. Trailing fields are written without leading zeros, as 2:3:4.
INSTANTIATE_TEST_SUITE_P(
    Table, IntervalWrite,
    ::testing::Values(
        WriteCase{"DayToSecond", dayToSecond(1, 2, 3, 4, 500000000), 19, 6,
                  "INTERVAL '1 2:3:4.500000' DAY(3) TO SECOND(6)", ""},
        WriteCase{"DayToHourTwentyFour", dayToSecond(1, 24, 0, 0, 0, SQL_IS_DAY_TO_HOUR), 5, 0, "", "E40"},
        WriteCase{"HourToMinuteLeading", dayToSecond(0, 24, 5, 0, 0, SQL_IS_HOUR_TO_MINUTE), 5, 0,
                  "INTERVAL '24:5' HOUR(2) TO MINUTE", ""},
        WriteCase{"Second", dayToSecond(0, 0, 0, 5, 250000000, SQL_IS_SECOND), 4, 2, "INTERVAL '5.25' SECOND(4,2)", ""},
        WriteCase{"SecondFractionCut", dayToSecond(0, 0, 0, 5, 250000000, SQL_IS_SECOND), 4, 1, "", "E40"},
        WriteCase{"LeadingTooLong", dayToSecond(12345, 0, 0, 0, 0, SQL_IS_DAY), 4, 0, "", "E40"},
        WriteCase{"NegativeYearToMonth", yearToMonth(3, 11, 1), 5, 0, "INTERVAL '-3-11' YEAR(2) TO MONTH", ""},
        WriteCase{"NegativeFractionPrecision", yearToMonth(3, 1, 0), 5, -1, "", "E40"}),
    [](const ::testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

TEST_F(ConvDateTest, IntervalKinds) {
  SQL_INTERVAL_STRUCT out{};
  SQL_INTERVAL_STRUCT in = dayToSecond(1, 5, 0, 0, 0, SQL_IS_DAY_TO_HOUR);
  // Going to whole days loses the 5 hours, which is a warning. Going to minutes loses nothing: 1
  // day and 5 hours are 29 hours, or 1740 minutes.
  ASSERT_EQ(BaseConvertInterval(SQL_IS_DAY_TO_HOUR, &in, SQL_IS_DAY, &out), 0);
  EXPECT_EQ(out.interval_type, SQL_IS_DAY);
  EXPECT_EQ(out.intval.day_second.day, 1u);
  EXPECT_EQ(diags(), "W14");
  ASSERT_EQ(BaseConvertInterval(SQL_IS_DAY_TO_HOUR, &in, SQL_IS_MINUTE, &out), 0);
  EXPECT_EQ(out.intval.day_second.minute, 29u * 60);
  in = dayToSecond(0, 0, 1, 30, 400, SQL_IS_MINUTE_TO_SECOND);
  in.interval_sign = 1;
  // One minute and 30 seconds become 90 seconds; the fraction and the sign are carried over
  // unchanged.
  ASSERT_EQ(BaseConvertInterval(SQL_IS_MINUTE_TO_SECOND, &in, SQL_IS_SECOND, &out), 0);
  EXPECT_EQ(out.intval.day_second.second, 90u);
  EXPECT_EQ(out.intval.day_second.fraction, 400u);
  EXPECT_EQ(out.interval_sign, 1);
  in = dayToSecond(4294967295u, 0, 0, 0, 0, SQL_IS_DAY);
  // The day count is the largest a 32-bit field holds, so 24 times as many hours cannot be stored.
  EXPECT_EQ(BaseConvertInterval(SQL_IS_DAY, &in, SQL_IS_HOUR, &out), 1);
  EXPECT_EQ(diags(), "E40");
  // Across classes the call fails with its reason.
  SQL_INTERVAL_STRUCT years = yearToMonth(2, 0, 0);
  // A year has no fixed number of days, so there is no conversion between the two classes, in
  // contrast to a value that merely does not fit.
  EXPECT_EQ(BaseConvertInterval(SQL_IS_YEAR, &years, SQL_IS_DAY, &out), 1);
  EXPECT_EQ(diags(), "E17");
}

// ---- GUIDs ----

TEST_F(ConvDateTest, GuidTextBothWays) {
  const char* text = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
  SQLGUID g{};
  ASSERT_EQ(BaseGUIDFromString(reinterpret_cast<const unsigned char*>(text), &g), 0);
  EXPECT_EQ(g.Data1, 0x01234567u);
  EXPECT_EQ(g.Data2, 0x89AB);
  EXPECT_EQ(g.Data3, 0xCDEF);
  const unsigned char data4[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  // The first three groups are numbers, whereas the last two are eight bytes in the order of the
  // text, so they are compared byte by byte.
  EXPECT_EQ(memcmp(g.Data4, data4, 8), 0);
  // The text takes 38 characters with its braces, and the terminator makes 39.
  unsigned char back[40];
  ASSERT_EQ(BaseStringFromGUID(&g, back), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(back), text);
  EXPECT_EQ(diags(), "");
  // A closing brace without its opening one, bad and missing digits: an
  // invalid character value.
  EXPECT_EQ(BaseGUIDFromString(reinterpret_cast<const unsigned char*>(text + 1), &g), 1);
  EXPECT_EQ(diags(), "E41");
  EXPECT_EQ(BaseGUIDFromString(reinterpret_cast<const unsigned char*>("{0123456G-89AB-CDEF-0123-456789ABCDEF}"), &g), 1);
  EXPECT_EQ(diags(), "E41");
  EXPECT_EQ(BaseGUIDFromString(reinterpret_cast<const unsigned char*>("{01234567-89AB}"), &g), 1);
  EXPECT_EQ(diags(), "E41");
  // A missing output buffer is reported with a code of its own, E60, not as a fault in the text.
  EXPECT_EQ(BaseStringFromGUID(&g, nullptr), 1);
  EXPECT_EQ(diags(), "E60");
}

struct GuidCase {
  const char* name;
  const char* text;
  const char* diagnostics;  // "" when read
};
class GuidTextTest : public ConvDateTest, public ::testing::WithParamInterface<GuidCase> {};

// The braced form and the 36 characters alone read the same GUID; any other
// text is an invalid character value.
TEST_P(GuidTextTest, ReadsOrRefuses) {
  const GuidCase& k = GetParam();
  SQLGUID g{};
  const int rc = BaseGUIDFromString(reinterpret_cast<const unsigned char*>(k.text), &g);
  EXPECT_EQ(diags(), k.diagnostics);
  // A row with a diagnostic expects failure, so the return code is derived from that column. All
  // readable rows spell the same GUID, which is why the values below are fixed.
  EXPECT_EQ(rc, *k.diagnostics ? 1 : 0);
  if (rc) return;
  EXPECT_EQ(g.Data1, 0x6F9619FFu);
  EXPECT_EQ(g.Data2, 0x8B86);
  EXPECT_EQ(g.Data3, 0xD011);
  const unsigned char data4[8] = {0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF};
  EXPECT_EQ(memcmp(g.Data4, data4, 8), 0);
}

// The row without its first hyphen has a zero added at the end and so still has 36 characters:
// counting alone would not refuse it, the hyphens' places must be checked. Blanks behind the text
// are ignored, any other trailing character is not, and a brace must come with its partner.
INSTANTIATE_TEST_SUITE_P(
    Texts, GuidTextTest,
    ::testing::Values(GuidCase{"Braced", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}", ""},
                      GuidCase{"Bare", "6F9619FF-8B86-D011-B42D-00C04FC964FF", ""},
                      GuidCase{"LowerCase", "6f9619ff-8b86-d011-b42d-00c04fc964ff", ""},
                      GuidCase{"TrailingBlanks", "6F9619FF-8B86-D011-B42D-00C04FC964FF  ", ""},
                      GuidCase{"BadDigit", "6F9619FF-8B86-D011-B42D-00C04FC964FG", "E41"},
                      GuidCase{"BadDigitBraced", "{6F9619FF-8B86-D0X1-B42D-00C04FC964FF}", "E41"},
                      GuidCase{"MissingHyphen", "6F9619FF8B86-D011-B42D-00C04FC964FF0", "E41"},
                      GuidCase{"UnclosedBrace", "{6F9619FF-8B86-D011-B42D-00C04FC964FF", "E41"},
                      GuidCase{"ClosedOnly", "6F9619FF-8B86-D011-B42D-00C04FC964FF}", "E41"},
                      GuidCase{"Short", "6F9619FF-8B86-D011-B42D-00C04FC964F", "E41"},
                      GuidCase{"TrailingText", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}x", "E41"},
                      GuidCase{"Empty", "", "E41"}),
    [](const ::testing::TestParamInfo<GuidCase>& i) { return std::string(i.param.name); });

}  // namespace
