// Dates, times, timestamps, the server's datetime forms and intervals.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "tdsconv.h"
#include "tdsconvimpl.h"
#include "tdshandles.h"
#include "tdslex.h"

namespace tdsw {

// Operations: 3 c a literal, 2 n exactly n digits (-3: a fraction of any
// length), 4 the rest is optional, 0 the end.
const signed char rgbECODE_DATE[] = {3, '\'', 2, 4, 3, '-', 2, 2, 3, '-', 2, 2, 3, '\'', 0};
// Unlike the timestamp pattern this has no optional part, so a time of day with a fraction, such
// as '12:30:00.5', does not match.
const signed char rgbECODE_TIME[] = {3, '\'', 2, 2, 3, ':', 2, 2, 3, ':', 2, 2, 3, '\'', 0};
// Nothing is listed between day and hour because ParseDateTime skips blanks before each step. A
// blank is still needed there: in "0112" the digits run together, and four digits fail the
// two-digit step.
const signed char rgbECODE_TIMESTAMP[] = {3, '\'', 2, 4, 3, '-', 2, 2, 3, '-', 2, 2, 2, 2, 3, ':', 2,
                                          2,  3,    ':', 2, 2, 4, 3, '.', 2, -3, 3, '\'', 0};

namespace {

// Days before each month in a common year, indexed from 1. Whoever uses it adds the leap day for
// months after February.
const uint16_t JulianDays[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
const unsigned char VELTR_MONLEN[13] = {0, 1, 0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6};

int monthLength(int year, int month) {
  if (month == 2) return isleapyear(year) ? 29 : 28;
  // Bit 16 - month is set for the months of 31 days: January is bit 15, and April, with 30 days,
  // is the clear bit 12. The month must be 1 to 12, which ValidateTimeStampStruct tests before it
  // calls.
  return (0xAB50 >> (16 - month)) & 1 ? 31 : 30;
}

// Fills in the local calendar date and leaves the time fields alone, so it can run before or after
// they are set.
void today(SQL_TIMESTAMP_STRUCT* ts) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  ts->year = static_cast<SQLSMALLINT>(local.tm_year + 1900);
  ts->month = static_cast<SQLUSMALLINT>(local.tm_mon + 1);
  ts->day = static_cast<SQLUSMALLINT>(local.tm_mday);
}

// Month and day of the day of the year (from 0).
void crack_date(int year, int dayOfYear, int text, void* out) {
  // Takes whole months off until the rest falls inside one. Day 59 leaves 28 after January: in
  // 2024 that is 29 February, in 2023 it goes on to 1 March. The loop ends at 12, so what is left
  // then belongs to December.
  int month = 1;
  for (; month < 12; ++month) {
    int length = monthLength(year, month);
    if (dayOfYear < length) break;
    dayOfYear -= length;
  }
  // The text is ten characters and a null. ConvertDateTime writes its blank over that null and
  // puts the time behind it, so the caller's buffer needs 24 bytes for the whole text.
  if (text) {
    snprintf(static_cast<char*>(out), 12, "%04d-%02u-%02u", year, static_cast<unsigned>(month),
             static_cast<unsigned>(dayOfYear + 1));
  } else {
    SQL_TIMESTAMP_STRUCT* ts = static_cast<SQL_TIMESTAMP_STRUCT*>(out);
    ts->year = static_cast<SQLSMALLINT>(year);
    ts->month = static_cast<SQLUSMALLINT>(month);
    ts->day = static_cast<SQLUSMALLINT>(dayOfYear + 1);
  }
}

void crack_time(unsigned hour, unsigned minute, unsigned second, uint32_t fraction, char* out) {
  snprintf(out, 16, "%02u:%02u:%02u.%03lu", hour, minute, second, static_cast<unsigned long>(fraction / 1000000));
}

uint16_t toSingleUnits(const void* in, SQLLEN cbIn, uint16_t* units, int capacity, int* count) {
  // An odd last byte is dropped and units beyond the capacity are cut without a report, so callers
  // that must refuse long text test the length first.
  SQLLEN n = cbIn / 2;
  if (n > capacity) n = capacity;
  memcpy(units, in, static_cast<size_t>(n) * 2);
  *count = static_cast<int>(n);
  return 0;
}

// Text in the client's 8-bit form to UTF-16 (at most capacity units).
uint16_t widenText(ConnectionRecord* connection, const char* text, SQLLEN length, uint16_t* units, int capacity,
                   int* count) {
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == 0)) --length;
  if (length > capacity) length = capacity;
  *count = 0;
  // Blank text is no code page failure, so it leaves before the conversion, where a count of zero
  // would be taken for one. The date-time parser then refuses the empty text by its length.
  if (length == 0) return 0;
  int n = cvt::widen(connection, text, static_cast<int>(length), units, capacity);
  if (n <= 0) return CodePageFailure(connection);
  *count = n;
  return 0;
}

}  // namespace

int isleapyear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Leap days in the given number of years from 1753 on. The 52 moves the start back to 1700, so
// (years + 52) / 100 counts the century years passed, and every fourth of them, from 2000, is put
// back. For 248 years, 1753 to 2000: 62 - 3 + 1 = 60.
int LeapCount(int years) {
  if (years < 0) return 0;
  return years / 4 - (years + 52) / 100 + ((years + 52) / 100 + 1) / 4;
}

// Julian day number of a Gregorian date. The year is made to begin in March, which puts the leap
// day at its end: January and February become months 10 and 11 of the year before. 2000-01-01
// gives 2451545.
int32_t BaseDateToJulian(int year, int month, int day) {
  int a = (14 - month) / 12;
  int32_t y = year + 4800 - a;
  int32_t m = month + 12 * a - 3;
  // (153 * m + 2) / 5 is the number of days before month m counted from March: 31 for April (m =
  // 1), 61 for May (m = 2).
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

// The inverse of BaseDateToJulian. It takes off centuries by the 146097 days of 400 years, then
// years by the 1461 days of four, then months from March. m / 10 is 1 for January and February and
// moves them into the next calendar year.
void BaseJulianToDate(int32_t day, int* year, int* month, int* dayOut) {
  int32_t a = day + 32044;
  int32_t b = (4 * a + 3) / 146097;
  int32_t c = a - 146097 * b / 4;
  int32_t d = (4 * c + 3) / 1461;
  int32_t e = c - 1461 * d / 4;
  int32_t m = (5 * e + 2) / 153;
  *dayOut = e - (153 * m + 2) / 5 + 1;
  *month = m + 3 - 12 * (m / 10);
  *year = 100 * b + d - 4800 + m / 10;
}

// Splits the server's day count from 1900-01-01 and its ticks of 1/300 second into text or a
// SQL_TIMESTAMP_STRUCT. Returns 1 and leaves the output untouched when the value is out of range,
// otherwise 0.
int ConvertDateTime(const ServerDateTime* serverValue, int text, void* out) {
  // 1753-01-01 to 9999-12-31, and no more than a day of ticks.
  if (serverValue->days < -53690 || serverValue->days > 2958463 || serverValue->ticks >= 25920000u) return 1;
  // Moves day 0 to 1753-01-01, the start that LeapCount counts from.
  int32_t days = serverValue->days + 53690;
  // Dividing by 365 ignores leap days and can give a year too late, so the loop steps back until
  // the year's first day is not after the date. Server day 0 becomes 53690: 147 years are 53655
  // days plus 35 leap days, which leaves day 0 of 1900.
  int32_t y = days / 365;
  while (y > 0 && y * 365 + LeapCount(y) > days) --y;
  int dayOfYear = days - (y * 365 + LeapCount(y));
  int year = 1753 + y;
  crack_date(year, dayOfYear, text, out);
  uint32_t seconds = serverValue->ticks / 300;
  unsigned hour = seconds / 3600, minute = (seconds % 3600) / 60, second = seconds % 60;
  // Ticks to milliseconds, rounded to the nearest: 1, 2 and 3 ticks give 3, 7 and 10. The last
  // tick of a second, 299, gives 997, so the result cannot spill into the next second.
  uint32_t milliseconds = ((serverValue->ticks % 300) * 20 + 3) / 6;
  uint32_t fraction = milliseconds * 1000000u;
  if (text) {
    char* p = static_cast<char*>(out) + 10;
    *p++ = ' ';
    crack_time(hour, minute, second, fraction, p);
  } else {
    SQL_TIMESTAMP_STRUCT* ts = static_cast<SQL_TIMESTAMP_STRUCT*>(out);
    ts->hour = static_cast<SQLUSMALLINT>(hour);
    ts->minute = static_cast<SQLUSMALLINT>(minute);
    ts->second = static_cast<SQLUSMALLINT>(second);
    ts->fraction = fraction;
  }
  return 0;
}

// The time is tested first, so a value wrong in both parts reports kCvtInvalidTime. The month's
// range must be tested before monthLength, which shifts by it. Years have no lower limit here;
// ConvertToDateTime applies 1753 for the server's forms.
uint16_t ValidateTimeStampStruct(const SQL_TIMESTAMP_STRUCT* ts) {
  if (ts->hour > 23 || ts->minute > 59 || ts->second > 59 || ts->fraction > 999999999u) return kCvtInvalidTime;
  if (ts->year > 9999 || ts->month == 0 || ts->month > 12 || ts->day == 0 ||
      ts->day > monthLength(ts->year, ts->month))
    return kCvtInvalidDate;
  return 0;
}

// Runs the pattern's steps over the text. With plain set the text has no quotes. Fields the
// pattern does not reach keep their values, so the caller must pass a zeroed timestamp; otherwise
// a date alone would not mean midnight. The target type matters just for refusing date to time and
// time to date.
uint16_t ParseDateTime(ConnectionRecord*, const signed char* pattern, int kind, const uint16_t* text, int units,
                       SQL_TIMESTAMP_STRUCT* timestamp, int16_t target, int plain) {
  SQLUSMALLINT* fields[6] = {reinterpret_cast<SQLUSMALLINT*>(&timestamp->year), &timestamp->month, &timestamp->day,
                             &timestamp->hour, &timestamp->minute, &timestamp->second};
  // The numbers are stored in the order of the fields array, and a time pattern starts at the
  // hour.
  int field = kind == kDtTime ? 3 : 0;
  int at = 0;
  bool failed = false;
  for (const signed char* op = pattern; *op && !failed;) {
    while (at < units && text[at] == ' ') ++at;
    if (*op == 3) {
      // Plain text has no quotes, so both quote steps are passed over.
      if (plain && op[1] == '\'') {
        op += 2;
        continue;
      }
      if (at >= units || text[at] != static_cast<unsigned char>(op[1])) failed = true;
      ++at;
      op += 2;
    } else if (*op == 2) {
      int start = at;
      uint64_t value = 0;
      while (at < units && text[at] >= '0' && text[at] <= '9') {
        // Growth stops beyond 32 bits so that a long run of digits cannot overflow. The digits are
        // still consumed and counted, and the width test below refuses the run.
        if (value < 0xFFFFFFFFull) value = value * 10 + (text[at] - '0');
        ++at;
      }
      int digits = at - start;
      if (op[1] == -3) {
        if (digits == 0) failed = true;
        // The fraction is in billionths of a second, so shorter ones are filled up to nine digits:
        // ".5" becomes 500000000 and ".003" becomes 3000000.
        for (int i = digits; i < 9; ++i) value *= 10;
        // A value too large for the field becomes the largest one, which ValidateTimeStampStruct
        // refuses. A bare cast could wrap round to a valid fraction.
        timestamp->fraction = value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<SQLUINTEGER>(value);
      } else {
        if (digits != op[1] || field > 5) failed = true;
        else *fields[field++] = static_cast<SQLUSMALLINT>(value);
      }
      op += 2;
    } else if (*op == 4) {
      ++op;
      // The text may end here, without a fraction. For a quoted literal the closing quote is
      // stepped over by hand, because leaving the loop skips its own step. In any other case the
      // next steps demand a point and at least one digit.
      if ((plain && at >= units) || (!plain && at < units && text[at] == '\'')) {
        timestamp->fraction = 0;
        if (!plain) ++at;
        break;
      }
    } else {
      failed = true;
    }
  }
  while (at < units && text[at] == ' ') ++at;
  // Text left over after the pattern is an error too, so "2024-01-31x" is not taken as a date.
  if (failed || at < units) return kCvtInvalidValue;
  if (kind == kDtTime) {
    if (target == SQL_C_DATE) return kCvtInvalidValue;
    today(timestamp);
  }
  // A date alone has no time of day to give. A full timestamp may go to either target and is cut
  // later.
  if (kind == kDtDate && target == SQL_C_TIME) return kCvtInvalidValue;
  return ValidateTimeStampStruct(timestamp);
}

namespace {

const signed char* patternOf(int kind) {
  return kind == kDtDate ? rgbECODE_DATE : kind == kDtTime ? rgbECODE_TIME : rgbECODE_TIMESTAMP;
}

// UTF-16 date-time text: a plain literal or a {d}/{t}/{ts} escape.
uint16_t parseDateTimeText(ConnectionRecord* connection, const uint16_t* text, int units, int16_t target,
                           SQL_TIMESTAMP_STRUCT* ts) {
  int at = 0;
  while (at < units && text[at] == ' ') ++at;
  text += at;
  units -= at;
  // Text that does not start with a digit is tried as an escape. If it is none, or more than
  // blanks follow it, control falls through to the plain forms below.
  if (units > 0 && !(text[0] >= '0' && text[0] <= '9')) {
    int escapeLength = 0, prefixLength = 0, insideCall = 0;
    int body = FindECode(connection, text, units, &escapeLength, &prefixLength, &insideCall);
    if (body < units) {
      // A prefix length of zero marks the brace form, with one unit on each side. The other form
      // has four units on each side, which is why opening and after use 1 or 4.
      bool brace = prefixLength == 0;
      int opening = brace ? body - 1 : body - 4;
      int close = body + escapeLength;
      int after = close + (brace ? 1 : 4);
      // The escape must be the whole text: it opens at the first unit that is not blank, and
      // nothing but blanks may follow its end.
      bool onlyBlanks = opening == 0 && after <= units;
      for (int i = after; onlyBlanks && i < units; ++i) onlyBlanks = text[i] == ' ';
      if (onlyBlanks) {
        int keywordEnd = 0, returnValue = 0;
        int start = body + prefixLength;
        int kind = ParseECodeType(connection, text + start, close - start, &keywordEnd, &returnValue);
        if (kind != kEscDate && kind != kEscTime && kind != kEscTimestamp)
          return target == CT_SERVER_DATETIME ? kCvtBadServerEscape : kCvtBadEscape;
        // The escape's kind goes on unchanged as a kDt kind, so the two sets of constants must
        // agree. keywordEnd skips the d, t or ts, and the quoted literal remains.
        return ParseDateTime(connection, patternOf(kind), kind, text + start + keywordEnd, close - start - keywordEnd,
                             ts, target, 0);
      }
    }
  }
  while (units > 7 && (text[units - 1] == ' ' || text[units - 1] == 0)) --units;
  // The length alone picks the form: 10 for "2024-01-31", 8 for "12:30:00", 19 for both parts with
  // one blank, and up to 29 with a point and nine digits. This is why trailing blanks and nulls
  // are removed first.
  int kind = units == 10 ? kDtDate : units == 8 ? kDtTime : units >= 19 && units <= 29 ? kDtTimestamp : 0;
  if (!kind) return kCvtInvalidValue;
  return ParseDateTime(connection, patternOf(kind), kind, text, units, ts, target, 1);
}

}  // namespace

// Brings each input to one SQL_TIMESTAMP_STRUCT, validates it and writes it in the target's form;
// binary input is copied instead. A type other than date, time or timestamp is written in the
// server's form. With kCvtFractionTruncated the output is still written, so callers must not treat
// it as a failure.
uint16_t ConvertToDateTime(ConnectionRecord* connection, const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, void* lpOut,
                           int16_t fTypeOut, SQLLEN cbOut, SQLLEN* lpcbOutUsed) {
  SQLLEN localUsed = 0;
  if (!lpcbOutUsed) lpcbOutUsed = &localUsed;
  SQL_TIMESTAMP_STRUCT ts;
  // The zeros are the defaults for what an input lacks: midnight for a date, no fraction for a
  // time.
  memset(&ts, 0, sizeof ts);
  uint16_t id = 0;
  // No date-time text is longer than this, blanks aside.
  uint16_t units[256];
  int count = 0;
  switch (fTypeIn) {
    case SQL_C_CHAR:
      if ((id = widenText(connection, static_cast<const char*>(lpIn), cbIn, units, 100, &count))) return id;
      if ((id = parseDateTimeText(connection, units, count, fTypeOut, &ts))) return id;
      break;
    case SQL_C_WCHAR: {
      SQLLEN n = cbIn / 2;
      // Units are read through memcpy because the caller's buffer need not be aligned for 16-bit
      // access.
      const unsigned char* p = static_cast<const unsigned char*>(lpIn);
      SQLLEN first = 0;
      uint16_t u = 0;
      while (first < n && (memcpy(&u, p + 2 * first, 2), u == ' ')) ++first;
      SQLLEN last = n;
      while (last > first && (memcpy(&u, p + 2 * (last - 1), 2), u == ' ' || u == 0)) --last;
      // Tested after the blanks are gone, so a short date in a wide padded column passes. Longer
      // text is refused, since toSingleUnits would cut it.
      if (last - first > 256) return kCvtInvalidValue;
      toSingleUnits(p + 2 * first, 2 * (last - first), units, 256, &count);
      if ((id = parseDateTimeText(connection, units, count, fTypeOut, &ts))) return id;
      break;
    }
    case SQL_C_DATE:
      if (fTypeOut == SQL_C_TIME) return kCvtUnsupported;
      // Year, month and day lead both ODBC structures in the same order, so the date can be copied
      // over the front of the timestamp.
      memcpy(&ts, lpIn, sizeof(SQL_DATE_STRUCT));
      break;
    case SQL_C_TIME: {
      if (fTypeOut == SQL_C_DATE) return kCvtUnsupported;
      SQL_TIME_STRUCT t;
      memcpy(&t, lpIn, sizeof t);
      // A time without a date takes the current local date, as a {t} literal does in
      // ParseDateTime.
      today(&ts);
      ts.hour = t.hour;
      ts.minute = t.minute;
      ts.second = t.second;
      break;
    }
    case SQL_C_TIMESTAMP:
      memcpy(&ts, lpIn, sizeof ts);
      break;
    case CT_SERVER_DATETIME: {
      ServerDateTime sv = cvt::readServerDateTime(lpIn, cbIn);
      if (ConvertDateTime(&sv, 0, &ts)) return kCvtInvalidValue;
      break;
    }
    case SQL_C_BINARY: {
      // Binary input is taken as already being in the target's layout and its fields are not
      // checked. The size is reported before the length test, so the caller learns it on failure
      // too. Input bytes beyond the size are ignored.
      SQLLEN size = fTypeOut == SQL_C_TIMESTAMP ? 16 : fTypeOut == CT_SERVER_DATETIME ? 8 : 6;
      *lpcbOutUsed = size;
      if (size > cbOut || size > cbIn) return kCvtOutOfRange;
      memcpy(lpOut, lpIn, static_cast<size_t>(size));
      return 0;
    }
    default:
      return kCvtUnsupported;
  }
  // Structures from the caller arrive unchecked. The arithmetic below indexes JulianDays by the
  // month and relies on this test.
  if ((id = ValidateTimeStampStruct(&ts))) return id;
  // Without an output buffer the conversion still runs into this one, so the length and the result
  // code come out the same. Its 16 bytes hold the largest form, the timestamp.
  unsigned char local[16];
  unsigned char* out = lpOut ? static_cast<unsigned char*>(lpOut) : local;
  switch (fTypeOut) {
    case SQL_C_DATE: {
      SQL_DATE_STRUCT d{ts.year, ts.month, ts.day};
      if (ts.hour || ts.minute || ts.second || ts.fraction) id = kCvtFractionTruncated;
      memcpy(out, &d, sizeof d);
      *lpcbOutUsed = sizeof d;
      return id;
    }
    case SQL_C_TIME: {
      SQL_TIME_STRUCT t{ts.hour, ts.minute, ts.second};
      // Losing the date on the way to a time is not reported, losing a fraction is.
      if (ts.fraction) id = kCvtFractionTruncated;
      memcpy(out, &t, sizeof t);
      *lpcbOutUsed = sizeof t;
      return id;
    }
    case SQL_C_TIMESTAMP:
      memcpy(out, &ts, sizeof ts);
      *lpcbOutUsed = sizeof ts;
      return 0;
    default:
      break;
  }
  // Ticks of 1/300 second since midnight, with the fraction rounded to the nearest: 7 milliseconds
  // give (21000000 + 5000000) / 10000000 = 2. From 999 milliseconds the fraction gives 300 ticks,
  // a whole second.
  uint32_t ticks = ts.hour * 1080000u + ts.minute * 18000u + ts.second * 300u +
                   static_cast<uint32_t>((static_cast<uint64_t>(ts.fraction) * 3 + 5000000) / 10000000);
  // Rounding whole milliseconds to ticks is not reported as a loss, just digits below them. It is
  // worked out here because the step to the next day clears the fraction.
  bool wholeMilliseconds = ts.fraction % 1000000 == 0;
  if (ticks == 25920000u) {
    // Rounded up to a full day: the next day at midnight, also when part of
    // the fraction goes (that is reported below).
    int year, month, day;
    // Going through the day number carries over the ends of months and years: 1999-12-31
    // 23:59:59.999 becomes 2000-01-01 00:00.
    BaseJulianToDate(BaseDateToJulian(ts.year, ts.month, ts.day) + 1, &year, &month, &day);
    ts.year = static_cast<SQLSMALLINT>(year);
    ts.month = static_cast<SQLUSMALLINT>(month);
    ts.day = static_cast<SQLUSMALLINT>(day);
    ts.hour = ts.minute = ts.second = 0;
    ticks = 0;
    if (!wholeMilliseconds) id = kCvtFractionTruncated;
    ts.fraction = 0;
    if (ts.year > 9999) return kCvtDateRange;
  }
  // Tested after the rounding, so the last moment of 1752 that rounds up to 1753-01-01 is
  // accepted.
  if (ts.year < 1753) return kCvtDateRange;
  int years = ts.year - 1753;
  // The day of the month counts from 1, hence 53691 and not 53690. For 1900-01-01: 147 * 365 + 35
  // + 0 + 1 - 53691 = 0.
  int32_t days = years * 365 + LeapCount(years) + JulianDays[ts.month] + ts.day +
                 (ts.month > 2 && isleapyear(ts.year) ? 1 : 0) - 53691;
  // The output length picks the server's form: 4 bytes hold days from 1900-01-01 in 16 bits and
  // minutes since midnight, any other length gets the 8-byte form. Seconds are cut here, not
  // rounded to the minute, and reported.
  if (cbOut == 4) {
    if (days > 65535 || days < 0) return kCvtDateRange;
    if (ts.second || ts.fraction) id = kCvtFractionTruncated;
    ServerSmallDateTime small{static_cast<uint16_t>(days), static_cast<uint16_t>(ts.hour * 60 + ts.minute)};
    memcpy(out, &small, 4);
    *lpcbOutUsed = 4;
    return id;
  }
  if (!wholeMilliseconds) id = kCvtFractionTruncated;
  ServerDateTime sv{days, ticks};
  memcpy(out, &sv, 8);
  *lpcbOutUsed = 8;
  return id;
}

namespace {

// The order matters: codeOfFields adds a field to 13 to get its code, and fieldOf returns
// positions in a list of names in the same order.
enum Field { kYear, kMonth, kDay, kHour, kMinute, kSecond, kNoField };

int fieldOf(const uint16_t* token, int length) {
  static const char* const names[] = {"year", "month", "day", "hour", "minute", "second"};
  for (int f = 0; f < 6; ++f) {
    int n = static_cast<int>(strlen(names[f]));
    if (n != length) continue;
    bool same = true;
    for (int i = 0; i < n && same; ++i) same = (token[i] | 0x20) == names[f][i];
    if (same) return f;
  }
  return kNoField;
}

// The interval code of a field pair (to kNoField for a single field).
int codeOfFields(int from, int to) {
  // Single fields give 13 (year) to 18 (second). The pairs below give 19 to 25, and a pair not
  // listed, such as year to day or one in reverse order, gives 0, which ParseInterval refuses.
  if (to == kNoField) return 13 + from;
  if (from == kYear && to == kMonth) return 19;
  if (from == kDay && to == kHour) return 20;
  if (from == kDay && to == kMinute) return 21;
  if (from == kDay && to == kSecond) return 22;
  if (from == kHour && to == kMinute) return 23;
  if (from == kHour && to == kSecond) return 24;
  if (from == kMinute && to == kSecond) return 25;
  return 0;
}

// The value's fields in order, by code: the separators between them.
const char* valueLayout(int code) {
  // One separator stands between two fields, so the field count is the string's length plus one.
  // Code 22 reads "3 04:05:06" as four fields.
  switch (code) {
    case 19: return "-";
    case 20: return " ";
    case 21: return " :";
    case 22: return " ::";
    case 23: return ":";
    case 24: return "::";
    case 25: return ":";
    default: return "";
  }
}

// Walks over the text by tokens and keeps the position between calls. The token pointers lead into
// the text itself, so it must outlive them.
class TokenReader {
 public:
  TokenReader(ConnectionRecord* c, const uint16_t* t, int n) : connection(c), text(t), units(n) {}
  int next(const uint16_t** token, int* length) {
    int offset = 0;
    int kind = GetLexToken(connection, text + at, units - at, &offset, length);
    *token = text + at + offset;
    at += offset + *length;
    return kind;
  }
  int peek(const uint16_t** token, int* length) {
    int save = at;
    int kind = next(token, length);
    at = save;
    return kind;
  }
  ConnectionRecord* connection;
  const uint16_t* text;
  int units;
  int at = 0;
};

bool readNumber(const uint16_t* token, int length, uint32_t* value) {
  uint64_t v = 0;
  if (length <= 0) return false;
  for (int i = 0; i < length; ++i) {
    if (token[i] < '0' || token[i] > '9') return false;
    v = v * 10 + (token[i] - '0');
    // Tested after each digit, so the 64-bit sum cannot overflow however long the number is.
    if (v > 0xFFFFFFFFull) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

// "(" number [, number] ")" behind a field name, when there is one.
bool readPrecision(TokenReader& reader, int16_t* first, int16_t* second, bool allowSecond) {
  const uint16_t* token;
  int length;
  // The parentheses are optional. Without them the reader has not moved and the caller's default
  // precisions stay.
  if (reader.peek(&token, &length) != kLexOther || token[0] != '(') return true;
  reader.next(&token, &length);
  uint32_t value;
  if (reader.next(&token, &length) != kLexNumber || !readNumber(token, length, &value) || value > 99) return false;
  *first = static_cast<int16_t>(value);
  reader.next(&token, &length);
  // Where a second number is not allowed the comma stays as the current token and fails the test
  // for the closing parenthesis.
  if (length == 1 && token[0] == ',' && allowSecond) {
    if (reader.next(&token, &length) != kLexNumber || !readNumber(token, length, &value) || value > 99) return false;
    *second = static_cast<int16_t>(value);
    reader.next(&token, &length);
  }
  return length == 1 && token[0] == ')';
}

}  // namespace

// Reads INTERVAL, an optional sign, the quoted value, a field with optional precision and an
// optional TO with a second field. The value comes before the field names that define its layout,
// so it is set aside and read last. With kCvtFractionTruncated the record is complete.
uint16_t ParseInterval(ConnectionRecord* connection, int16_t* code, const uint16_t* text, int units,
                       IntervalRecord* interval) {
  memset(interval, 0, sizeof *interval);
  interval->leadingPrecision = 2;
  interval->fractionPrecision = 6;
  TokenReader reader(connection, text, units);
  const uint16_t* token;
  int length;
  if (reader.next(&token, &length) != kLexWord || length != 8) return kCvtInvalidValue;
  static const char kInterval[] = "interval";
  for (int i = 0; i < 8; ++i)
    if ((token[i] | 0x20) != kInterval[i]) return kCvtInvalidValue;
  int kind = reader.next(&token, &length);
  if (kind == kLexOther && (token[0] == '+' || token[0] == '-')) {
    if (token[0] == '-') interval->value.interval_sign = 1;
    kind = reader.next(&token, &length);
  }
  // The lexer hands over the quoted value as one word with its quotes. The length test keeps a
  // single quote from counting as both the opening and the closing one.
  if (kind != kLexWord || token[0] != '\'' || length < 2 || token[length - 1] != '\'') return kCvtInvalidValue;
  const uint16_t* value = token + 1;
  int valueLength = length - 2;
  if (reader.next(&token, &length) != kLexWord) return kCvtInvalidValue;
  int from = fieldOf(token, length);
  if (from == kNoField) return kCvtInvalidValue;
  int16_t lp = 2, fp = 6;
  // Two numbers are accepted just for a leading SECOND, as in SECOND(2,3): digits of the whole
  // seconds, then of the fraction.
  if (!readPrecision(reader, &lp, &fp, from == kSecond)) return kCvtInvalidValue;
  int to = kNoField;
  const uint16_t* next;
  int nextLength;
  if (reader.peek(&next, &nextLength) == kLexWord && nextLength == 2 && (next[0] | 0x20) == 't' &&
      (next[1] | 0x20) == 'o') {
    reader.next(&next, &nextLength);
    if (reader.next(&token, &length) != kLexWord) return kCvtInvalidValue;
    to = fieldOf(token, length);
    if (to == kNoField) return kCvtInvalidValue;
    // The precision of a trailing SECOND is its fraction's.
    int16_t unused = 0;
    if (!readPrecision(reader, to == kSecond ? &fp : &unused, &unused, false)) return kCvtInvalidValue;
  }
  if (reader.next(&token, &length) != kLexEnd) return kCvtInvalidValue;
  int c = codeOfFields(from, to);
  if (!c) return kCvtInvalidValue;
  *code = static_cast<int16_t>(c);
  // Codes 13 to 25 become the ODBC interval types 1 to 13.
  interval->value.interval_type = static_cast<SQLINTERVAL>(c - 12);
  interval->leadingPrecision = lp;
  interval->fractionPrecision = fp;

  // The fields of the value and their separators.
  uint32_t fields[4] = {0, 0, 0, 0};
  const char* separators = valueLayout(c);
  int count = static_cast<int>(strlen(separators)) + 1;
  int at = 0;
  for (int f = 0; f < count; ++f) {
    int start = at;
    while (at < valueLength && value[at] >= '0' && value[at] <= '9') ++at;
    // A field without digits fails in readNumber, so "3 :05" is refused, as is a sign inside the
    // quotes.
    if (!readNumber(value + start, at - start, &fields[f])) return kCvtInvalidValue;
    if (f + 1 < count) {
      if (at >= valueLength || value[at] != static_cast<unsigned char>(separators[f])) return kCvtInvalidValue;
      ++at;
    }
  }
  bool seconds = cvt::intervalHasSeconds(c);
  uint16_t id = 0;
  uint32_t fraction = 0;
  if (seconds && at < valueLength && value[at] == '.') {
    ++at;
    int start = at;
    while (at < valueLength && value[at] >= '0' && value[at] <= '9') ++at;
    int digits = at - start;
    if (fp > 9) return kCvtInvalidValue;
    uint64_t f = 0;
    for (int i = 0; i < digits && i < 9; ++i) f = f * 10 + (value[start + i] - '0');
    for (int i = digits; i < 9; ++i) f *= 10;
    int keep = fp < 0 ? 0 : fp;
    // Digits beyond the precision are cut, not rounded. "1.2345" with precision 2 is first
    // 234500000; the unit is 10000000, and 230000000 remains. Dropped zeros are reported as well.
    if (digits > keep) {
      uint64_t unit = cvt::powerOfTen(9 - keep);
      f -= f % unit;
      id = kCvtFractionTruncated;
    }
    fraction = static_cast<uint32_t>(f);
  }
  if (at != valueLength) return kCvtInvalidValue;
  if (seconds && fp > 9) return kCvtInvalidValue;
  // The precision limits the leading field: with the default of 2, '100' DAY is refused and '100'
  // DAY(3) is accepted.
  if (lp > 9 || fields[0] >= cvt::powerOfTen(lp)) return kCvtInvalidValue;
  SQL_INTERVAL_STRUCT& v = interval->value;
  // Just the fields after the first have calendar limits. The leading one may exceed them, so '90'
  // MINUTE is valid.
  switch (c) {
    case 13: v.intval.year_month.year = fields[0]; break;
    case 14: v.intval.year_month.month = fields[0]; break;
    case 15: v.intval.day_second.day = fields[0]; break;
    case 16: v.intval.day_second.hour = fields[0]; break;
    case 17: v.intval.day_second.minute = fields[0]; break;
    case 18: v.intval.day_second.second = fields[0]; break;
    case 19:
      if (fields[1] > 11) return kCvtInvalidValue;
      v.intval.year_month.year = fields[0];
      v.intval.year_month.month = fields[1];
      break;
    // Fields that a shorter layout lacks are still zero in the array, so all four can be stored
    // for each of these codes.
    case 20: case 21: case 22:
      if (fields[1] > 23) return kCvtInvalidValue;
      if (c >= 21 && fields[2] > 59) return kCvtInvalidValue;
      if (c == 22 && fields[3] > 59) return kCvtInvalidValue;
      v.intval.day_second.day = fields[0];
      v.intval.day_second.hour = fields[1];
      v.intval.day_second.minute = fields[2];
      v.intval.day_second.second = fields[3];
      break;
    case 23: case 24:
      if (fields[1] > 59) return kCvtInvalidValue;
      if (c == 24 && fields[2] > 59) return kCvtInvalidValue;
      v.intval.day_second.hour = fields[0];
      v.intval.day_second.minute = fields[1];
      v.intval.day_second.second = fields[2];
      break;
    default:
      if (fields[1] > 59) return kCvtInvalidValue;
      v.intval.day_second.minute = fields[0];
      v.intval.day_second.second = fields[1];
      break;
  }
  if (seconds) v.intval.day_second.fraction = fraction;
  return id;
}

// Reduces the input to one signed count, months for the year-month types and seconds for the
// others, and splits that into fields. Binary input is copied as it stands.
uint16_t ConvertToInterval(ConnectionRecord* connection, const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, void* lpOut,
                           int16_t fTypeOut, SQLLEN cbOut, SQLLEN* lpcbOutUsed, int scale) {
  SQLLEN localUsed = 0;
  if (!lpcbOutUsed) lpcbOutUsed = &localUsed;
  if (lpOut && cbOut < static_cast<SQLLEN>(sizeof(SQL_INTERVAL_STRUCT))) return kCvtOutOfRange;
  IntervalRecord target;
  memset(&target, 0, sizeof target);
  target.leadingPrecision = 2;
  target.fractionPrecision = 6;
  // The precisions the caller preset, when the buffer holds the whole record.
  bool hasPrecisions = lpOut && cbOut >= static_cast<SQLLEN>(sizeof(IntervalRecord));
  // The output buffer is also an input here: the precisions must be read from it before the result
  // overwrites them.
  if (hasPrecisions) memcpy(&target, lpOut, sizeof target);
  int16_t lp = target.leadingPrecision;
  bool targetYearMonth = fTypeOut == 13 || fTypeOut == 14 || fTypeOut == 19;
  int splitCode = fTypeOut;
  int64_t count = 0;
  uint32_t fraction = 0;
  uint16_t id = 0;
  if (fTypeIn == SQL_C_CHAR || fTypeIn == SQL_C_WCHAR) {
    uint16_t units[256];
    int n = 0;
    if (fTypeIn == SQL_C_CHAR) {
      if ((id = widenText(connection, static_cast<const char*>(lpIn), cbIn, units, 50, &n))) return id;
    } else {
      if (cbIn / 2 > 256) return kCvtInvalidValue;
      toSingleUnits(lpIn, cbIn, units, 256, &n);
    }
    IntervalRecord literal;
    int16_t code = 0;
    id = ParseInterval(connection, &code, units, n, &literal);
    // A cut fraction does not stop the conversion; the code is kept and returned at the end.
    if (id != 0 && id != kCvtFractionTruncated) return id;
    const SQL_INTERVAL_STRUCT& v = literal.value;
    bool literalYearMonth = code == 13 || code == 14 || code == 19;
    // A month has no fixed number of days, so the two families cannot be converted into each
    // other.
    if (literalYearMonth != targetYearMonth) return kCvtIntervalMismatch;
    if (literalYearMonth)
      count = static_cast<int64_t>(v.intval.year_month.year) * 12 + v.intval.year_month.month;
    else
      count = static_cast<int64_t>(v.intval.day_second.day) * 86400 + static_cast<int64_t>(v.intval.day_second.hour) * 3600 +
              static_cast<int64_t>(v.intval.day_second.minute) * 60 + v.intval.day_second.second;
    if (v.interval_sign == 1) count = -count;
    fraction = cvt::intervalHasSeconds(code) ? v.intval.day_second.fraction : 0;
    splitCode = code;
  } else if (cvt::isInteger(fTypeIn) || fTypeIn == SQL_C_BIT || fTypeIn == SQL_C_NUMERIC ||
             fTypeIn == CT_SERVER_MONEY) {
    // A bare number can stand for one field, not for a pair. The unit table below, indexed from
    // code 13, relies on this test.
    if (!cvt::isSingleFieldInterval(fTypeOut)) return kCvtUnsupported;
    int64_t number = 0;
    if (fTypeIn == SQL_C_NUMERIC) {
      id = ConvertToFixed(connection, lpIn, fTypeIn, cbIn, &number, SQL_C_SBIGINT, 8, nullptr, scale);
      if (id != 0 && id != kCvtFractionTruncated) return id;
    } else if (fTypeIn == CT_SERVER_MONEY) {
      int64_t money = cvt::moneyCount(lpIn, cbIn);
      // Money counts ten-thousandths: 25000 is 2.5 and becomes 2, with the loss reported.
      number = money / 10000;
      if (money % 10000) id = kCvtFractionTruncated;
    } else {
      bool isUnsigned = false;
      number = cvt::readInteger(lpIn, fTypeIn, &isUnsigned);
      if (fTypeIn == SQL_C_BIT && number > 1) return kCvtInvalidValue;
      // An unsigned value beyond the signed 64-bit range shows up here as a negative number.
      if (isUnsigned && number < 0) return kCvtOutOfRange;
    }
    static const int64_t unitOf[6] = {12, 1, 86400, 3600, 60, 1};
    int64_t unit = unitOf[fTypeOut - 13];
    // 3 for a day target becomes 259200 seconds, and the split below divides it back to 3. The
    // check catches numbers whose count does not fit 64 bits.
    if (__builtin_mul_overflow(number, unit, &count)) return kCvtOutOfRange;
  } else if (fTypeIn == SQL_C_BINARY) {
    *lpcbOutUsed = sizeof(SQL_INTERVAL_STRUCT);
    if (cbOut < static_cast<SQLLEN>(sizeof(SQL_INTERVAL_STRUCT)) || cbIn < static_cast<SQLLEN>(sizeof(SQL_INTERVAL_STRUCT)))
      return kCvtOutOfRange;
    memcpy(lpOut, lpIn, sizeof(SQL_INTERVAL_STRUCT));
    return 0;
  } else {
    return kCvtUnsupported;
  }
  IntervalRecord r;
  memset(&r, 0, sizeof r);
  // Negated as an unsigned value, because the smallest 64-bit number has no positive counterpart.
  uint64_t magnitude = count < 0 ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  r.value.interval_sign = count < 0 ? 1 : 0;
  r.value.interval_type = static_cast<SQLINTERVAL>(fTypeOut - 12);
  r.leadingPrecision = target.leadingPrecision;
  r.fractionPrecision = target.fractionPrecision;
  *lpcbOutUsed = sizeof(SQL_INTERVAL_STRUCT);
  uint64_t leading = 0;
  SQL_INTERVAL_STRUCT& v = r.value;
  auto field = [](uint64_t x) { return static_cast<SQLUINTEGER>(x); };
  // The leading field takes the whole quotient without a limit, and the others take remainders. As
  // day to second, 93784 seconds are 1 day, 2 hours, 3 minutes and 4 seconds.
  switch (splitCode) {
    case 13: leading = magnitude / 12; v.intval.year_month.year = field(leading); break;
    case 14: leading = magnitude; v.intval.year_month.month = field(leading); break;
    case 19:
      leading = magnitude / 12;
      v.intval.year_month.year = field(leading);
      v.intval.year_month.month = field(magnitude % 12);
      break;
    case 15: leading = magnitude / 86400; v.intval.day_second.day = field(leading); break;
    case 16: leading = magnitude / 3600; v.intval.day_second.hour = field(leading); break;
    case 17: leading = magnitude / 60; v.intval.day_second.minute = field(leading); break;
    case 18: leading = magnitude; v.intval.day_second.second = field(leading); break;
    case 20: case 21: case 22:
      leading = magnitude / 86400;
      v.intval.day_second.day = field(leading);
      v.intval.day_second.hour = field((magnitude / 3600) % 24);
      if (splitCode >= 21) v.intval.day_second.minute = field((magnitude / 60) % 60);
      if (splitCode == 22) v.intval.day_second.second = field(magnitude % 60);
      break;
    case 23: case 24:
      leading = magnitude / 3600;
      v.intval.day_second.hour = field(leading);
      v.intval.day_second.minute = field((magnitude / 60) % 60);
      if (splitCode == 24) v.intval.day_second.second = field(magnitude % 60);
      break;
    default:
      leading = magnitude / 60;
      v.intval.day_second.minute = field(leading);
      v.intval.day_second.second = field(magnitude % 60);
      break;
  }
  // The field was already cut to 32 bits above, so a larger value must be refused before anything
  // reaches the caller's buffer.
  if (leading > 0xFFFFFFFFull) return kCvtOutOfRange;
  if (cvt::intervalHasSeconds(splitCode)) v.intval.day_second.fraction = fraction;
  // The preset precision applies, or 2 without one, so 100 days fail by default. A negative
  // precision counts as zero digits. Skipping the test from 19 on loses nothing, as the leading
  // value fits 32 bits by now.
  if (lp < 19 && leading >= cvt::powerOfTen(lp < 0 ? 0 : lp)) return kCvtIntervalMismatch;
  // The precisions are written back just to a buffer that holds the whole record; a smaller one
  // gets the ODBC structure alone.
  if (lpOut) memcpy(lpOut, &r, hasPrecisions ? sizeof r : sizeof r.value);
  return id;
}

}  // namespace tdsw
