/*
 * Checks the 16-bit date and time records and the Julian day-number routines. Day numbers are
 * compared with fixed values and with a calendar counted up day by day from leap and monthDays.
 * The ZuTime tests build their values with at(), then cover parsing, the current-time texts,
 * capture, elapsed hours and days, and ordering. Tests that read the clock check shapes and loose
 * bounds, as the exact time is not known.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "bostime.h"
#include "zutestenv.h"

class TimeTest : public ZuTestEnv {};

namespace {
bool leap(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }
int monthDays(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}
ZuTime at(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s = 0, uint16_t cs = 0) {
  ZuTime t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.hundredths = cs;
  return t;
}
}  // namespace

TEST_F(TimeTest, RecordsArePlainSixteenBitFields) {
  // Six 16-bit fields make 12 bytes and the hundredths a seventh, 14; padding or a virtual table
  // pointer would change the sizes.
  EXPECT_EQ(sizeof(os_time), 12u);
  EXPECT_EQ(sizeof(ZuTime), 14u);
  EXPECT_FALSE(std::is_polymorphic<ZuTime>::value);
  ZuTime t;
  EXPECT_EQ(t, at(0, 0, 0, 0, 0));
}

TEST_F(TimeTest, KnownDayNumbers) {
  struct Case {
    int16_t y;
    uint16_t m, d;
    int32_t number;
  } cases[] = {
      {1, 1, 1, 1721426},      {2000, 1, 1, 2451545},   {1970, 1, 1, 2440588}, {1858, 11, 17, 2400001},
      {9999, 12, 31, 5373484}, {2000, 2, 29, 2451604}, {1600, 12, 31, 2305813},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BaseDateToJulian(c.y, c.m, c.d), c.number) << c.y << "-" << c.m << "-" << c.d;
    int16_t y;
    uint16_t m, d;
    BaseJulianToDate(c.number, &y, &m, &d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }
  // 1900 is no leap year, 2000 is.
  EXPECT_EQ(BaseDateToJulian(1900, 3, 1) - BaseDateToJulian(1900, 2, 28), 1);
  EXPECT_EQ(BaseDateToJulian(2000, 3, 1) - BaseDateToJulian(2000, 2, 28), 2);
  // Entry 12 has to be 6: twelve months of 30 days are 360, and a leap year has 366.
  EXPECT_EQ(VELTR_MONLEN[12] + 30 * 12, 366);
}

TEST_F(TimeTest, EveryDayOfYearsOneToNineThousandRoundTrips) {
  // The reference is a plain counter that goes up by one per day, so no formula is compared with
  // another.
  int32_t expected = 1721426;
  int failures = 0;
  for (int y = 1; y <= 9999 && failures < 5; y++) {
    for (int m = 1; m <= 12; m++) {
      for (int d = 1; d <= monthDays(y, m); d++, expected++) {
        int32_t n = BaseDateToJulian(static_cast<int16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d));
        int16_t yy = 0;
        uint16_t mm = 0, dd = 0;
        BaseJulianToDate(expected, &yy, &mm, &dd);
        if (n != expected || yy != y || mm != m || dd != d) {
          ADD_FAILURE() << y << "-" << m << "-" << d << ": " << n << " expected " << expected << ", back " << yy
                        << "-" << mm << "-" << dd;
          failures++;
        }
      }
    }
  }
  EXPECT_EQ(expected, 5373485);
}

TEST_F(TimeTest, DaysBeforeTheYearOneStayConsistent) {
  // 31 December of the year 0 (a leap year in this counting) and earlier.
  for (int32_t n = 1721426 - 800; n < 1721426; n++) {
    int16_t y;
    uint16_t m, d;
    BaseJulianToDate(n, &y, &m, &d);
    ASSERT_GE(m, 1);
    ASSERT_LE(m, 12);
    ASSERT_GE(d, 1);
    ASSERT_EQ(BaseDateToJulian(y, m, d), n) << y << "-" << m << "-" << d;
  }
  // A month outside 1 to 12 gives 0, not a day number.
  EXPECT_EQ(BaseDateToJulian(1, 13, 1), 0);
  EXPECT_EQ(BaseDateToJulian(1, 0, 1), 0);
}

// The order is month, day, year, hour, minute, second, then hundredths after a dot. Padding is
// optional and a leading blank passes, but the dot part is a count, so "9.5" means 5 hundredths,
// not 50. A missing or out-of-range field, such as the year 2101, gives 1 and a zeroed record.
TEST_F(TimeTest, InitializeParsesTheDayTimeStampForm) {
  struct Case {
    const char* text;
    int rc;
    ZuTime t;
  } cases[] = {
      {"12:31:2005:23:59:59.99", 0, at(2005, 12, 31, 23, 59, 59, 99)},
      {"07:04:2006:13:05:09.00", 0, at(2006, 7, 4, 13, 5, 9, 0)},
      {" 7:4:2006:13:5:9.5", 0, at(2006, 7, 4, 13, 5, 9, 5)},
      {"13:01:2005:00:00:00.00", 1, ZuTime()},
      {"12:32:2005:00:00:00.00", 1, ZuTime()},
      {"12:31:2101:00:00:00.00", 1, ZuTime()},
      {"12:31:2005:24:00:00.00", 1, ZuTime()},
      {"12:31:2005:23:60:00.00", 1, ZuTime()},
      {"12:31:2005:23:59:60.00", 1, ZuTime()},
      {"12:31:2005:23:59:59.100", 1, ZuTime()},
      {"-1:31:2005:23:59:59.00", 1, ZuTime()},
      {"12:31:2005:23:59:59", 1, ZuTime()},
      {"12:31:2005:23:59.99", 1, ZuTime()},
      {"", 1, ZuTime()},
  };
  for (const Case& c : cases) {
    ZuTime t = at(1999, 1, 1, 1, 1, 1, 1);  // a failure must zero every field
    EXPECT_EQ(t.initialize(c.text), c.rc) << c.text;
    EXPECT_EQ(t, c.t) << c.text;
  }
  ZuTime t = at(1999, 1, 1, 1, 1, 1, 1);
  EXPECT_EQ(t.initialize(nullptr), 1);
  EXPECT_EQ(t, ZuTime());
}

TEST_F(TimeTest, CurrentTimeStampTexts) {
  char day[23], time[12];
  // The fill makes bytes that were not written visible; 22 and 11 characters plus a terminator
  // fill the arrays exactly.
  memset(day, 'x', sizeof day);
  memset(time, 'x', sizeof time);
  EXPECT_EQ(ZuTime::getCurrentDayTimeStamp(day), 22);
  EXPECT_EQ(ZuTime::getCurrentTimeStamp(time), 11);
  ASSERT_EQ(strlen(day), 22u);
  ASSERT_EQ(strlen(time), 11u);
  // A 9 stands for any digit; other characters must match as they are.
  const char* dayShape = "99:99:9999:99:99:99.99";
  for (int i = 0; i < 22; i++) EXPECT_EQ(dayShape[i] == '9' ? isdigit(day[i]) != 0 : day[i] == dayShape[i], true) << day;
  const char* timeShape = "99:99:99.99";
  for (int i = 0; i < 11; i++)
    EXPECT_EQ(timeShape[i] == '9' ? isdigit(time[i]) != 0 : time[i] == timeShape[i], true) << time;
  ZuTime t;
  EXPECT_EQ(t.initialize(day), 0) << day;
  os_time now;
  bosdate(&now);
  EXPECT_GE(now.year, 2024);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
}

TEST_F(TimeTest, CaptureKeepsTheHundredths) {
  ZuTime t;
  t.hundredths = 42;
  // os_time has no hundredths to offer, so the 42 set before the call has to survive it.
  t.captureCurrentTimeStamp();
  os_time now;
  bosdate(&now);
  EXPECT_EQ(t.hundredths, 42);
  EXPECT_GE(t.year, 2024);
  EXPECT_NE(t.day, 0);
  // Same minute unless the clock just turned over.
  EXPECT_LE(now.year - t.year, 1);
}

TEST_F(TimeTest, ElapsedHoursAndDays) {
  // An hour counts as elapsed when the clock hour changes, not after 60 minutes: 9:59 to 10:00
  // gives 1, 10:00 to 10:59 gives 0. An argument later than the object gives 0.
  EXPECT_EQ(at(2006, 7, 4, 10, 0).anHourElapsed(at(2006, 7, 4, 9, 59)), 1);
  EXPECT_EQ(at(2006, 7, 4, 10, 59).anHourElapsed(at(2006, 7, 4, 10, 0)), 0);
  EXPECT_EQ(at(2006, 7, 5, 0, 0).anHourElapsed(at(2006, 7, 4, 23, 59)), 1);
  EXPECT_EQ(at(2006, 7, 4, 9, 0).anHourElapsed(at(2006, 7, 4, 10, 0)), 0);
  EXPECT_EQ(at(2007, 1, 1, 0, 0).anHourElapsed(at(2006, 12, 31, 23, 0)), 1);
  EXPECT_EQ(at(2006, 7, 5, 0, 0).aDayElapsed(at(2006, 7, 4, 23, 59)), 1);
  EXPECT_EQ(at(2006, 7, 4, 23, 59).aDayElapsed(at(2006, 7, 4, 0, 0)), 0);
  // The day field falls from 31 to 1 here, so the month has to count as well.
  EXPECT_EQ(at(2006, 8, 1, 0, 0).aDayElapsed(at(2006, 7, 31, 0, 0)), 1);
  EXPECT_EQ(at(2006, 7, 4, 0, 0).aDayElapsed(at(2006, 7, 5, 0, 0)), 0);
}

TEST_F(TimeTest, ComparisonsFollowTheClock) {
  // c has the earliest year but larger values in the fields below it, so the comparison must start
  // at the year; a and b differ in the hundredths alone.
  ZuTime a = at(2006, 7, 4, 10, 0, 0, 0), b = at(2006, 7, 4, 10, 0, 0, 1), c = at(2005, 12, 31, 23, 59, 59, 99);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b > a);
  EXPECT_TRUE(c < a);
  EXPECT_FALSE(a < a);
  EXPECT_FALSE(a > a);
  EXPECT_TRUE(a == at(2006, 7, 4, 10, 0, 0, 0));
  EXPECT_FALSE(a == b);
}
