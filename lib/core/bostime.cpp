/*
 * Reads the local clock, turns readings into text and back, and converts calendar dates to day
 * numbers and back. Clock readings pass through fill, which breaks the seconds down into local
 * fields; the text stamps add hundredths from that same reading. Parsed stamps are range-checked
 * field by field, and the comparisons share one routine that looks at a chosen number of leading
 * fields. The two day-number conversions are inverses built on the same month table, which is laid
 * out for leap years.
 */
#include "bostime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// For March, index 2, 30 * 2 + 0 = 60 = 31 + 29. Entry 12 is needed because BaseJulianToDate may
// first guess month 12.
const uint8_t VELTR_MONLEN[13] = {0, 1, 0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6};

namespace {
const int32_t kDayOfYearOne = 1721426;  // 1 January of the year 1

bool isLeap(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Floor division, so that days and years before the year 1 stay consistent.
int32_t floorDiv(int32_t a, int32_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

void fill(os_time* out, time_t seconds) {
  struct tm t;
  if (!localtime_r(&seconds, &t)) {
    memset(out, 0, sizeof *out);
    return;
  }
  out->day = static_cast<uint16_t>(t.tm_mday);
  out->month = static_cast<uint16_t>(t.tm_mon + 1);
  out->year = static_cast<uint16_t>(t.tm_year + 1900);
  out->hour = static_cast<uint16_t>(t.tm_hour);
  out->minute = static_cast<uint16_t>(t.tm_min);
  out->second = static_cast<uint16_t>(t.tm_sec);
}

// One reading of the clock with its hundredths.
void now(os_time* out, uint16_t* hundredths) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  fill(out, ts.tv_sec);
  *hundredths = static_cast<uint16_t>(ts.tv_nsec / 10000000);
}

// Compares the first n fields in chronological order (year first): -1, 0 or 1.
int compareFields(const ZuTime& a, const ZuTime& b, int n) {
  // The order makes a prefix meaningful: 3 fields compare the day, 4 the clock hour, 7 the full
  // reading.
  const uint16_t x[7] = {a.year, a.month, a.day, a.hour, a.minute, a.second, a.hundredths};
  const uint16_t y[7] = {b.year, b.month, b.day, b.hour, b.minute, b.second, b.hundredths};
  for (int i = 0; i < n; i++)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

// Decimal value at p as the C library reads it; false when out of the field's range.
bool field(const char* p, long max, uint16_t* out) {
  // strtol sets errno only on failure, so an old ERANGE would otherwise reject a good value.
  errno = 0;
  long v = strtol(p, nullptr, 10);
  if (errno == ERANGE || v < 0 || v > max) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}
}  // namespace

void bosdate(os_time* out) {
  if (out) fill(out, time(nullptr));
}

int32_t BaseDateToJulian(int16_t year, uint16_t month, uint16_t day) {
  if (month < 1 || month > 12) return 0;
  // The table counts 29 February, so from March on a common year starts one lower. 1 March 2001:
  // 1721424 + 730000 + 500 - 20 + 5 + 60 + 0 + 1 = 2451970.
  int32_t base = (month >= 3 && !isLeap(year)) ? 1721424 : 1721425;
  int32_t y = static_cast<int32_t>(year) - 1;
  return base + 365 * y + floorDiv(y, 4) - floorDiv(y, 100) + floorDiv(y, 400) + 30 * (month - 1) +
         VELTR_MONLEN[month - 1] + day;
}

void BaseJulianToDate(int32_t number, int16_t* year, uint16_t* month, uint16_t* day) {
  int64_t n = static_cast<int64_t>(number) - kDayOfYearOne;
  int64_t q400 = n / 146097;
  int64_t r = n - 146097 * q400;
  // Division truncates toward zero; this moves days before the year 1 into the cycle below, with r
  // in 0-146096.
  if (r < 0) {
    q400--;
    r += 146097;
  }
  int64_t q100 = r / 36524;
  // The last day of a 400-year cycle has r = 146096, which would give a fifth century; q1 is held
  // at 3 likewise for the last day of a leap year.
  if (q100 > 3) q100 = 3;
  r -= 36524 * q100;
  int64_t q4 = r / 1461;
  r -= 1461 * q4;
  int64_t q1 = r / 365;
  if (q1 > 3) q1 = 3;
  int32_t d = static_cast<int32_t>(r - 365 * q1);
  int32_t y = static_cast<int32_t>(400 * q400 + 100 * q100 + 4 * q4 + q1 + 1);
  // From 1 March on, a common year skips the place of 29 February to fit the leap-year table.
  if (!isLeap(y) && d > 58) d++;
  int32_t m = d / 30;
  int32_t rest = d - 30 * m;
  // Dividing by 30 can guess one month too far: 31 January has d = 30, so m = 1 and rest = 0;
  // stepping back gives m = 0, rest = 30 and day 31.
  if (VELTR_MONLEN[m] > rest) {
    m--;
    rest += 30;
  }
  if (year) *year = static_cast<int16_t>(y);
  if (month) *month = static_cast<uint16_t>(m + 1);
  if (day) *day = static_cast<uint16_t>(rest - VELTR_MONLEN[m] + 1);
}

void ZuTime::captureCurrentTimeStamp() {
  os_time t;
  bosdate(&t);
  day = t.day;
  month = t.month;
  year = t.year;
  hour = t.hour;
  minute = t.minute;
  second = t.second;
}

int ZuTime::getCurrentTimeStamp(char* buffer) {
  os_time t;
  uint16_t cs;
  now(&t, &cs);
  // The remainders hold each number to two digits, which keeps the returned length of 11 true.
  snprintf(buffer, 12, "%02u:%02u:%02u.%02u", t.hour % 100u, t.minute % 100u, t.second % 100u, cs % 100u);
  return 11;
}

int ZuTime::getCurrentDayTimeStamp(char* buffer) {
  os_time t;
  uint16_t cs;
  now(&t, &cs);
  snprintf(buffer, 23, "%02u:%02u:%04u:%02u:%02u:%02u.%02u", t.month % 100u, t.day % 100u, t.year % 10000u,
           t.hour % 100u, t.minute % 100u, t.second % 100u, cs % 100u);
  return 22;
}

int ZuTime::initialize(const char* text) {
  *this = ZuTime();
  if (!text) return 1;
  const char* at[7];
  at[0] = text;
  for (int i = 1; i < 6; i++) {
    const char* colon = strchr(at[i - 1], ':');
    if (!colon) return 1;
    at[i] = colon + 1;
  }
  const char* dot = strchr(at[5], '.');
  if (!dot) return 1;
  at[6] = dot + 1;
  // Parsing goes into a local copy, so a bad late field cannot leave the earlier ones set in this
  // object.
  ZuTime t;
  if (field(at[0], 12, &t.month) && field(at[1], 31, &t.day) && field(at[2], 2100, &t.year) &&
      field(at[3], 23, &t.hour) && field(at[4], 59, &t.minute) && field(at[5], 59, &t.second) &&
      field(at[6], 99, &t.hundredths)) {
    *this = t;
    return 0;
  }
  return 1;
}

int ZuTime::operator==(const ZuTime& o) const { return compareFields(*this, o, 7) == 0; }
int ZuTime::operator<(const ZuTime& o) const { return compareFields(*this, o, 7) < 0; }
int ZuTime::operator>(const ZuTime& o) const { return compareFields(*this, o, 7) > 0; }

// Counts clock hours, not sixty minutes: 11:00 against 10:59 gives 1, 10:59 against 10:00 gives 0.
int ZuTime::anHourElapsed(const ZuTime& o) const { return compareFields(*this, o, 4) > 0; }

int ZuTime::aDayElapsed(const ZuTime& o) const { return compareFields(*this, o, 3) > 0; }
