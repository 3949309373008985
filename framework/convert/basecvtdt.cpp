// Date, time, interval and GUID conversion.
#include "basecvtdt.h"

#include <cstring>

#include "baseerr.h"
#include "zuhex.h"
#include "zunumtext.h"

void (*baseDateClock)(os_time* now) = bosdate;

namespace {

bool odbc3(unsigned short mode) { return (mode & BASE_CVT_ODBC3) != 0; }
bool sendOdbc3(unsigned short mode) { return (mode & BASE_CVT_SEND) && odbc3(mode); }
bool isBlank(unsigned c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(unsigned c) { return c >= '0' && c <= '9'; }
bool isPunct(unsigned c) { return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~'); }

int fail(uint16_t odbcError) {
  addOdbcError(odbcError);
  return 1;
}
// Unreadable date or time text.
int failText(unsigned short mode) {
  return fail(odbc3(mode) ? BASE_ERR_INVALID_CHAR_VALUE : BASE_ERR_DATETIME_OVERFLOW);
}

// n digits at text[at] within length: true with the value.
bool readDigits(const unsigned char* text, long length, long at, int n, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) {
    if (at + i >= length || !isDigit(text[at + i])) return false;
    v = v * 10 + static_cast<uint32_t>(text[at + i] - '0');
  }
  *value = v;
  return true;
}

bool isLeapYear(long y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

bool validDate(short year, unsigned short month, unsigned short day, int signedYears) {
  if (signedYears ? (year < -9999 || year > 9999 || year == 0) : (year < 1 || year > 9999)) return false;
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  if (day == 31 && (month == 4 || month == 6 || month == 9 || month == 11)) return false;
  if (month == 2 && day >= 29) {
    long y = year < 0 ? 399 - year : year;
    if (day > 29 || !isLeapYear(y)) return false;
  }
  return true;
}

int readDate(const unsigned char* text, long length, DATE_STRUCT* out, int signedYears, unsigned short mode) {
  uint32_t y, m, d;
  if (!readDigits(text, length, 0, 4, &y) || !readDigits(text, length, 5, 2, &m) ||
      !readDigits(text, length, 8, 2, &d))
    return failText(mode);
  if (!validDate(static_cast<short>(y), static_cast<unsigned short>(m), static_cast<unsigned short>(d), signedYears))
    return failText(mode);
  out->year = static_cast<SQLSMALLINT>(y);
  out->month = static_cast<SQLUSMALLINT>(m);
  out->day = static_cast<SQLUSMALLINT>(d);
  return 0;
}

// The time at text; *dropped: fraction digits beyond the ninth that are
// not zero.
int readTime(const unsigned char* text, long length, void* out, unsigned short target, short largestSecond,
             unsigned short mode, bool* dropped) {
  *dropped = false;
  uint32_t h, m, s;
  if (!readDigits(text, length, 0, 2, &h) || !readDigits(text, length, 3, 2, &m) ||
      !readDigits(text, length, 6, 2, &s) || h > 23 || m > 59 || s > static_cast<uint32_t>(largestSecond))
    return failText(mode);
  uint32_t fraction = 0;
  bool fractionSeen = false;
  if (length >= 9) {
    unsigned c = text[8];
    bool mark = isBlank(c) || isPunct(c);
    if (!mark && target == IT_TIME_FRACTION) return failText(mode);
    if (mark) {
      int digits = 0;
      long i = 9;
      for (; i < length && isDigit(text[i]); i++) {
        if (digits < 9) {
          fraction = fraction * 10 + static_cast<uint32_t>(text[i] - '0');
          digits++;
        } else if (text[i] != '0') {
          *dropped = true;
        }
      }
      if (i < length && target == IT_TIME_FRACTION) return failText(mode);
      for (; digits < 9; digits++) fraction *= 10;
      // A fraction cut short by another character is not read further.
      fractionSeen = i == length;
    }
  }
  if (target == IT_TIME_FRACTION) {
    BaseTimeFraction t{static_cast<uint16_t>(h), static_cast<uint16_t>(m), static_cast<uint16_t>(s), fraction};
    memcpy(out, &t, sizeof t);
  } else {
    TIME_STRUCT t{static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(s)};
    memcpy(out, &t, sizeof t);
    if (fractionSeen && fraction != 0) *dropped = true;
  }
  return 0;
}

const long kTimestampMaxText = 29;

int readTimestamp(const unsigned char* text, long length, TIMESTAMP_STRUCT* out, short largestSecond,
                  int signedYears, unsigned short mode) {
  if (length <= 9) return failText(mode);
  if (length > kTimestampMaxText && sendOdbc3(mode)) return fail(BASE_ERR_DATETIME_OVERFLOW);
  DATE_STRUCT d;
  if (readDate(text, length, &d, signedYears, mode)) return 1;
  // A short time is completed from midnight.
  static const unsigned char kMidnight[] = "00:00:00";
  unsigned char padded[8];
  const unsigned char* time = text + 11;
  long timeLength = length - 11;
  if (length < 19) {
    for (long i = 0; i < 8; i++) padded[i] = 11 + i < length ? text[11 + i] : kMidnight[i];
    time = padded;
    timeLength = 8;
  }
  BaseTimeFraction t;
  bool dropped = false;
  if (readTime(time, timeLength, &t, IT_TIME_FRACTION, largestSecond, mode, &dropped)) return 1;
  if (dropped && (odbc3(mode) || (mode & BASE_CVT_SEND))) addOdbcWarning(BASE_ERR_FRACTION_TRUNCATED);
  TIMESTAMP_STRUCT r{d.year, d.month, d.day, t.hour, t.minute, t.second, t.fraction};
  *out = r;
  return 0;
}

// ---- text output ----

void putNumber(BaseTextWriter& w, uint32_t v, int width) {
  unsigned char buf[9];
  switch (width) {
    case 2: convert2(buf, v); break;
    case 3: convert3(buf, v); break;
    case 4: convert4(buf, v); break;
    default: convert9(buf, v); break;
  }
  w.put(buf, static_cast<size_t>(width));
}

// Writes into buf (room for 40); returns the length.
size_t dateText(unsigned char* buf, short year, unsigned short month, unsigned short day) {
  BaseTextWriter w(buf, 0, 40);
  long y = year;
  if (y < 0) {
    w.put('-');
    y = -y;
  }
  if (y == 10000)
    w.put(reinterpret_cast<const unsigned char*>("10000"), 5);
  else
    putNumber(w, static_cast<uint32_t>(y), 4);
  w.put('-');
  putNumber(w, month, 2);
  w.put('-');
  putNumber(w, day, 2);
  return w.count();
}

size_t timeText(unsigned char* buf, unsigned hour, unsigned minute, unsigned second, bool withFraction,
                uint32_t fraction, short precision) {
  BaseTextWriter w(buf, 0, 40);
  putNumber(w, hour, 2);
  w.put(':');
  putNumber(w, minute, 2);
  w.put(':');
  putNumber(w, second, 2);
  if (withFraction && precision >= 1) {
    unsigned char digits[9];
    convert9(digits, fraction);
    w.put('.');
    w.put(digits, static_cast<size_t>(precision > 9 ? 9 : precision));
  }
  return w.count();
}

// Structure to text; *flagged when the text was cut.
int structureToText(InternalType source, const void* data, long codePage, void* out, unsigned long* outLength,
                    unsigned long outMax, short precision, unsigned short truncation, unsigned short mode,
                    bool* flagged) {
  unsigned char buf[64];
  size_t len = 0, least = 0;
  switch (source) {
    case IT_DATE: {
      DATE_STRUCT d;
      memcpy(&d, data, sizeof d);
      len = dateText(buf, d.year, d.month, d.day);
      least = 10;
      break;
    }
    case IT_TIME: {
      TIME_STRUCT t;
      memcpy(&t, data, sizeof t);
      len = timeText(buf, t.hour, t.minute, t.second, false, 0, 0);
      least = 8;
      break;
    }
    case IT_TIME_FRACTION: {
      BaseTimeFraction t;
      memcpy(&t, data, sizeof t);
      len = timeText(buf, t.hour, t.minute, t.second, true, t.fraction, precision);
      least = 8;
      break;
    }
    default: {
      TIMESTAMP_STRUCT t;
      memcpy(&t, data, sizeof t);
      len = dateText(buf, t.year, t.month, t.day);
      buf[len++] = ' ';
      len += timeText(buf + len, t.hour, t.minute, t.second, true, t.fraction, precision);
      least = 19;
      break;
    }
  }
  BaseTextWriter w(out, codePage, baseTextRoom(outMax, codePage));
  if (w.room() < least) return fail(sendOdbc3(mode) ? BASE_ERR_STRING_TRUNCATED : BASE_ERR_OUT_OF_RANGE);
  w.put(buf, len);
  size_t reported = len;
  if (len > w.room()) {
    *flagged = true;
    if (truncation != BASE_TRUNC_REPORT) reported = w.room();
  }
  if (outLength) *outLength = w.bytes(reported);
  return 0;
}

void today(TIMESTAMP_STRUCT* t) {
  os_time now;
  baseDateClock(&now);
  t->year = static_cast<SQLSMALLINT>(now.year);
  t->month = now.month;
  t->day = now.day;
}

// Text (already narrowed and trimmed, NUL after it) to a date structure.
int textToStructure(const unsigned char* text, long length, InternalType target, void* out, short largestSecond,
                    int signedYears, unsigned short mode, bool* flagged) {
  switch (target) {
    case IT_DATE: {
      DATE_STRUCT d;
      if (length == 10) {
        if (readDate(text, length, &d, signedYears, mode)) return 1;
      } else {
        TIMESTAMP_STRUCT t;
        if (readTimestamp(text, length, &t, largestSecond, signedYears, mode)) return 1;
        d = DATE_STRUCT{t.year, t.month, t.day};
        if (t.hour || t.minute || t.second || t.fraction) *flagged = true;
      }
      memcpy(out, &d, sizeof d);
      return 0;
    }
    case IT_TIME:
    case IT_TIME_FRACTION: {
      BaseTimeFraction f{};
      if (isValidTime(text, length)) {
        bool dropped = false;
        if (readTime(text, length, &f, target, largestSecond, mode, &dropped)) return 1;
        if (dropped) addOdbcWarning(BASE_ERR_FRACTION_TRUNCATED);
        if (target == IT_TIME) return memcpy(out, &f, sizeof(TIME_STRUCT)), 0;
      } else if (isValidTimeInTimestamp(text, length)) {
        TIMESTAMP_STRUCT t;
        if (readTimestamp(text, length, &t, largestSecond, signedYears, mode)) return 1;
        f = BaseTimeFraction{t.hour, t.minute, t.second, t.fraction};
        if (target == IT_TIME) {
          if (t.fraction) *flagged = true;
          return memcpy(out, &f, sizeof(TIME_STRUCT)), 0;
        }
      } else {
        return failText(mode);
      }
      memcpy(out, &f, sizeof f);
      return 0;
    }
    default: {
      TIMESTAMP_STRUCT t{};
      if (length == 10) {
        DATE_STRUCT d;
        if (readDate(text, length, &d, signedYears, mode)) return 1;
        t.year = d.year;
        t.month = d.month;
        t.day = d.day;
      } else if (isValidTime(text, length)) {
        // Read behind a fixed date, which today's then replaces.
        unsigned char joined[11 + 36 + 1] = "2002-05-15 ";
        long n = length > 36 ? 36 : length;
        memcpy(joined + 11, text, static_cast<size_t>(n));
        joined[11 + n] = 0;
        if (readTimestamp(joined, 11 + n, &t, largestSecond, signedYears, mode)) return 1;
        today(&t);
      } else if (readTimestamp(text, length, &t, largestSecond, signedYears, mode)) {
        return 1;
      }
      memcpy(out, &t, sizeof t);
      return 0;
    }
  }
}

// UTF-16 text (little- or big-endian; length in bytes, negative: up to a
// NUL unit) trimmed and narrowed into out (kWideTextMax + 1 places, NUL
// written); the length, or -1 when longer than any date or time text.
const long kWideTextMax = 64;
long narrowWide(const unsigned char* u, long length, bool bigEndian, unsigned char* out) {
  auto at = [&](long i) -> unsigned {
    return bigEndian ? (unsigned(u[2 * i]) << 8) | u[2 * i + 1] : (unsigned(u[2 * i + 1]) << 8) | u[2 * i];
  };
  long units = length / 2;
  if (length < 0)
    for (units = 0; at(units); units++) {
    }
  long start = 0, end = units;
  while (start < end && isBlank(at(start))) start++;
  while (end > start && isBlank(at(end - 1))) end--;
  if (end - start > kWideTextMax) return -1;
  unsigned char little[2 * kWideTextMax];
  for (long i = start; i < end; i++) {
    unsigned v = at(i);
    little[2 * (i - start)] = static_cast<unsigned char>(v);
    little[2 * (i - start) + 1] = static_cast<unsigned char>(v >> 8);
  }
  convertFromUTF16(out, kWideTextMax, little, end - start);
  out[end - start] = 0;
  return end - start;
}

bool isDateType(InternalType t) { return t == IT_DATE || t == IT_TIME || t == IT_TIMESTAMP || t == IT_TIME_FRACTION; }

unsigned long structureLength(InternalType t) {
  return t == IT_TIMESTAMP ? 16 : t == IT_TIME_FRACTION ? 12 : 6;
}

// Structure to structure; *flagged for dropped parts.
int structureToStructure(InternalType source, const void* data, InternalType target, void* out, unsigned short mode,
                         bool* flagged) {
  TIMESTAMP_STRUCT ts{};
  switch (source) {
    case IT_DATE: {
      DATE_STRUCT d;
      memcpy(&d, data, sizeof d);
      if (target == IT_TIME || target == IT_TIME_FRACTION) return fail(BASE_ERR_RESTRICTED_TYPE);
      ts.year = d.year;
      ts.month = d.month;
      ts.day = d.day;
      break;
    }
    case IT_TIME:
    case IT_TIME_FRACTION: {
      // A time without fraction reads as one with fraction 0.
      BaseTimeFraction t{};
      memcpy(&t, data, source == IT_TIME ? sizeof(TIME_STRUCT) : sizeof t);
      if (target == IT_DATE) return fail(BASE_ERR_RESTRICTED_TYPE);
      today(&ts);
      ts.hour = t.hour;
      ts.minute = t.minute;
      ts.second = t.second;
      ts.fraction = t.fraction;
      break;
    }
    default:
      memcpy(&ts, data, sizeof ts);
      break;
  }
  switch (target) {
    case IT_DATE: {
      if (source == IT_TIMESTAMP && (ts.hour || ts.minute || ts.second || ts.fraction)) {
        if (sendOdbc3(mode)) return fail(BASE_ERR_DATETIME_OVERFLOW);
        *flagged = true;
      }
      DATE_STRUCT d{ts.year, ts.month, ts.day};
      memcpy(out, &d, sizeof d);
      return 0;
    }
    case IT_TIME: {
      if (ts.fraction) {
        if (sendOdbc3(mode)) return fail(BASE_ERR_DATETIME_OVERFLOW);
        *flagged = true;
      }
      TIME_STRUCT t{ts.hour, ts.minute, ts.second};
      memcpy(out, &t, sizeof t);
      return 0;
    }
    case IT_TIME_FRACTION: {
      BaseTimeFraction t{ts.hour, ts.minute, ts.second, ts.fraction};
      memcpy(out, &t, sizeof t);
      return 0;
    }
    default:
      memcpy(out, &ts, sizeof ts);
      return 0;
  }
}

}  // namespace

// ---- digit writers ----

namespace {
template <typename Unit>
void writeDigits(Unit* out, uint32_t value, int width, uint32_t limit) {
  if (value > limit) {
    for (int i = 0; i < width; i++) out[i] = '*';
    return;
  }
  for (int i = width - 1; i >= 0; i--) {
    out[i] = static_cast<Unit>('0' + value % 10);
    value /= 10;
  }
}
}  // namespace

void convert2(unsigned char* out, uint32_t value) { writeDigits(out, value, 2, 99); }
void convert3(unsigned char* out, uint32_t value) { writeDigits(out, value, 3, 999); }
void convert4(unsigned char* out, uint32_t value) { writeDigits(out, value, 4, 9999); }
void convert9(unsigned char* out, uint32_t value) { writeDigits(out, value, 9, 999999999); }
void convert2(unsigned short* out, uint32_t value) { writeDigits(out, value, 2, 99); }
void convert3(unsigned short* out, uint32_t value) { writeDigits(out, value, 3, 999); }
void convert4(unsigned short* out, uint32_t value) { writeDigits(out, value, 4, 9999); }
void convert9(unsigned short* out, uint32_t value) { writeDigits(out, value, 9, 999999999); }

// ---- dates and times ----

int BaseValidateDate(short year, unsigned short month, unsigned short day, int signedYears) {
  if (validDate(year, month, day, signedYears)) return 0;
  return fail(BASE_ERR_INVALID_DATETIME);
}

bool isValidTime(const unsigned char* text, long length) {
  return length >= 8 && text[2] == ':' && text[5] == ':' && (length < 9 || text[8] == '.');
}

bool isValidTimeInTimestamp(const unsigned char* text, long length) {
  // Positions past the text hold no ':'.
  return length >= 17 && text[13] == ':' && text[16] == ':' && (length < 20 || text[19] == '.');
}

void convertFromUTF16(unsigned char* out, long outMax, const unsigned char* text, long count) {
  long n = count < outMax ? count : outMax;
  for (long i = 0; i < n; i++) {
    unsigned u = text[2 * i] | (unsigned(text[2 * i + 1]) << 8);
    out[i] = u > 127 ? '*' : static_cast<unsigned char>(u);
  }
}

int BaseStrToDate(const unsigned char* text, DATE_STRUCT* out, int signedYears, unsigned short mode) {
  return readDate(text, static_cast<long>(strnlen(reinterpret_cast<const char*>(text), 10)), out, signedYears, mode);
}

int BaseStrToTime(const unsigned char* text, long length, void* out, unsigned short target, short largestSecond,
                  unsigned short mode) {
  bool dropped = false;
  if (readTime(text, length, out, target, largestSecond, mode, &dropped)) return 1;
  if (dropped) addOdbcWarning(BASE_ERR_FRACTION_TRUNCATED);
  return 0;
}

int BaseStrToTimestamp(const unsigned char* text, long length, TIMESTAMP_STRUCT* out, short largestSecond,
                       int signedYears, unsigned short mode) {
  return readTimestamp(text, length, out, largestSecond, signedYears, mode);
}

int BaseConvertDateTime(InternalType source, long sourceCodePage, const void* data, long length, InternalType target,
                        long targetCodePage, void* out, unsigned long* outLength, unsigned long outMax,
                        short precision, unsigned short truncation, short largestSecond, int signedYears,
                        unsigned short mode) {
  bool textSource = source == IT_CHAR && isDateType(target);
  bool textTarget = target == IT_CHAR && isDateType(source);
  if (!textSource && !textTarget && !(isDateType(source) && isDateType(target)))
    return BaseConvertNum(source, sourceCodePage, data, length, target, targetCodePage, out, outLength, outMax,
                          precision, truncation, mode);
  bool flagged = false;
  if (textSource) {
    const unsigned char* text = static_cast<const unsigned char*>(data);
    unsigned char narrowed[kWideTextMax + 1];
    long n = length;
    if (n < 0) n = baseIsWideCodePage(sourceCodePage) ? 0 : static_cast<long>(strlen(reinterpret_cast<const char*>(text)));
    if (baseIsWideCodePage(sourceCodePage)) {
      n = narrowWide(text, length, sourceCodePage == BASE_CP_UTF16BE, narrowed);
      if (n < 0) return failText(mode);
      text = narrowed;
    } else {
      while (n > 0 && isBlank(text[0])) {
        text++;
        n--;
      }
      while (n > 0 && isBlank(text[n - 1])) n--;
    }
    if (textToStructure(text, n, target, out, largestSecond, signedYears, mode, &flagged)) return 1;
    if (outLength) *outLength = structureLength(target);
  } else if (textTarget) {
    if (structureToText(source, data, targetCodePage, out, outLength, outMax, precision, truncation, mode, &flagged))
      return 1;
  } else {
    if (structureToStructure(source, data, target, out, mode, &flagged)) return 1;
    if (outLength) *outLength = structureLength(target);
  }
  if (flagged && truncation != BASE_TRUNC_REPORT) {
    if (truncation == BASE_TRUNC_STRICT && odbc3(mode))
      return fail(textTarget && (mode & BASE_CVT_SEND) ? BASE_ERR_STRING_TRUNCATED : BASE_ERR_OUT_OF_RANGE);
    addOdbcWarning(BASE_ERR_FRACTION_TRUNCATED);
  }
  return 0;
}

// ---- intervals ----

namespace {

const uint32_t kFieldMax = 4294967295u;

struct IntervalShape {
  interval_class cls;
  unsigned long mask;
};

bool shapeOf(SQLINTERVAL kind, IntervalShape* s) {
  s->mask = 0;
  s->cls = IC_YEAR_MONTH;
  getMeaningfulIntervalFields(kind, &s->cls, &s->mask);
  return s->mask != 0;
}

// Reads a number: 0, 41 without a digit, 40 above 32 bits.
uint16_t readField(const unsigned char*& p, uint32_t* value, uint32_t* digits) {
  while (isBlank(*p)) p++;
  uint64_t v = 0;
  uint32_t n = 0;
  for (; isDigit(*p); p++, n++) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > kFieldMax) return BASE_ERR_INTERVAL_OVERFLOW;
  }
  if (n == 0) return BASE_ERR_INVALID_CHAR_VALUE;
  *value = static_cast<uint32_t>(v);
  if (digits) *digits = n;
  return 0;
}

void putDecimal(BaseTextWriter& w, long v) {
  if (v < 0) {
    w.put('-');
    v = -v;
  }
  unsigned char buf[21];
  w.put(buf, convert(buf, static_cast<uint64_t>(v)));
}
void putText(BaseTextWriter& w, const char* s) { w.put(reinterpret_cast<const unsigned char*>(s), strlen(s)); }

}  // namespace

#if WD_BASE_UTF16
const unsigned char* getNumFromString(const unsigned char* text, uint32_t* value, uint32_t* digits) {
#else
const unsigned char* getNumFromIntervalString(const unsigned char* text, uint32_t* value, uint32_t* digits) {
#endif
  const unsigned char* p = text;
  if (readField(p, value, digits)) return nullptr;
  return p;
}

#if WD_BASE_UTF16
int BaseConvertStringToInterval(SQLINTERVAL kind, const unsigned char* text, SQL_INTERVAL_STRUCT* out,
                                const void* unusedRecord) {
#else
int BaseConvertIntervalStringToInterval(SQLINTERVAL kind, const unsigned char* text, SQL_INTERVAL_STRUCT* out,
                                        const void* unusedRecord) {
#endif
  IntervalShape shape;
  if (!shapeOf(kind, &shape)) return fail(BASE_ERR_INVALID_CHAR_VALUE);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(strchr(reinterpret_cast<const char*>(text), '\''));
  if (!p) return fail(BASE_ERR_INVALID_CHAR_VALUE);
  p++;
  SQLSMALLINT sign = SQL_FALSE;
  if (*p == '+' || *p == '-') sign = *p++ == '-' ? SQL_TRUE : SQL_FALSE;
  // Fields in order: each after its separator; the first has no bound.
  struct Field {
    unsigned long bit;
    char separator;
    uint32_t limit;
    SQLUINTEGER* target;
  };
  SQL_INTERVAL_STRUCT r = *out;
  const Field fields[] = {{BASE_IV_YEAR, 0, 0, &r.intval.year_month.year},
                          {BASE_IV_MONTH, '-', 11, &r.intval.year_month.month},
                          {BASE_IV_DAY, 0, 0, &r.intval.day_second.day},
                          {BASE_IV_HOUR, ' ', 23, &r.intval.day_second.hour},
                          {BASE_IV_MINUTE, ':', 59, &r.intval.day_second.minute},
                          {BASE_IV_SECOND, ':', 59, &r.intval.day_second.second}};
  bool leading = true;
  for (const Field& f : fields) {
    if (!(shape.mask & f.bit)) continue;
    if (!leading && f.separator != ' ') {
      if (*p != f.separator) return fail(BASE_ERR_INVALID_CHAR_VALUE);
      p++;
    }
    uint32_t v = 0;
    if (f.bit == BASE_IV_SECOND && leading && *p == '.') {
      v = 0;  // a lone second may start at its point
    } else {
      uint16_t err = readField(p, &v, nullptr);
      if (err) return fail(err);
    }
    if (!leading && v > f.limit) return fail(BASE_ERR_INTERVAL_OVERFLOW);
    *f.target = v;
    leading = false;
  }
  if (shape.mask & BASE_IV_SECOND && *p == '.') {
    p++;
    uint32_t fraction = 0;
    int n = 0;
    for (; isDigit(*p); p++, n++) {
      if (n == 9) return fail(BASE_ERR_INVALID_CHAR_VALUE);
      fraction = fraction * 10 + static_cast<uint32_t>(*p - '0');
    }
    for (; n < 9; n++) fraction *= 10;
    r.intval.day_second.fraction = fraction;
  }
  while (isBlank(*p)) p++;
  if (*p != '\'') return fail(BASE_ERR_INVALID_CHAR_VALUE);
  r.interval_type = kind;
  r.interval_sign = sign;
  *out = r;
  return 0;
}

int BaseConvertIntervalToString(SQLINTERVAL kind, const SQL_INTERVAL_STRUCT* value, unsigned char* text, long* length,
                                unsigned long size, short fractionPrecision) {
  IntervalShape shape;
  if (!shapeOf(kind, &shape)) return fail(BASE_ERR_GENERAL);
  if (fractionPrecision < 0) return fail(BASE_ERR_INTERVAL_OVERFLOW);
  long f = fractionPrecision > 9 ? 9 : fractionPrecision;
  const SQL_YEAR_MONTH_STRUCT& ym = value->intval.year_month;
  const SQL_DAY_SECOND_STRUCT& ds = value->intval.day_second;
  long sz = static_cast<long>(size);
  long p = sz;
  const char* qualifier = nullptr;  // between the leading field's name and the end
  switch (kind) {
    case SQL_IS_YEAR_TO_MONTH: p = sz - 3; qualifier = "YEAR(%) TO MONTH"; break;
    case SQL_IS_DAY_TO_HOUR: p = sz - 3; qualifier = "DAY(%) TO HOUR"; break;
    case SQL_IS_HOUR_TO_MINUTE: p = sz - 3; qualifier = "HOUR(%) TO MINUTE"; break;
    case SQL_IS_DAY_TO_MINUTE: p = sz - 6; qualifier = "DAY(%) TO MINUTE"; break;
    case SQL_IS_DAY_TO_SECOND: p = f ? sz - f - 10 : sz - 9; qualifier = "DAY(%) TO SECOND(#)"; break;
    case SQL_IS_HOUR_TO_SECOND: p = f ? sz - f - 7 : sz - 6; qualifier = "HOUR(%) TO SECOND(#)"; break;
    case SQL_IS_MINUTE_TO_SECOND: p = f ? sz - f - 4 : sz - 3; qualifier = "MINUTE(%) TO SECOND(#)"; break;
    case SQL_IS_YEAR: qualifier = "YEAR(%)"; break;
    case SQL_IS_MONTH: qualifier = "MONTH(%)"; break;
    case SQL_IS_DAY: qualifier = "DAY(%)"; break;
    case SQL_IS_HOUR: qualifier = "HOUR(%)"; break;
    case SQL_IS_MINUTE: qualifier = "MINUTE(%)"; break;
    default: qualifier = "SECOND(%,#)"; break;
  }
  struct Field {
    unsigned long bit;
    char separator;
    uint32_t limit;
    uint32_t value;
  };
  const Field fields[] = {{BASE_IV_YEAR, 0, 0, ym.year},     {BASE_IV_MONTH, '-', 11, ym.month},
                          {BASE_IV_DAY, 0, 0, ds.day},       {BASE_IV_HOUR, ' ', 23, ds.hour},
                          {BASE_IV_MINUTE, ':', 59, ds.minute}, {BASE_IV_SECOND, ':', 59, ds.second}};
  BaseTextWriter w(text, 0, 127);
  putText(w, "INTERVAL '");
  if (value->interval_sign == SQL_TRUE) w.put('-');
  bool leading = true;
  for (const Field& fl : fields) {
    if (!(shape.mask & fl.bit)) continue;
    unsigned char digits[21];
    size_t n = convert(digits, static_cast<uint64_t>(fl.value));
    if (leading ? static_cast<long>(n) > p : fl.value > fl.limit) return fail(BASE_ERR_INTERVAL_OVERFLOW);
    if (!leading) w.put(static_cast<unsigned char>(fl.separator));
    w.put(digits, n);
    leading = false;
  }
  if (shape.mask & BASE_IV_SECOND) {
    if (ds.fraction > 999999999u) return fail(BASE_ERR_INTERVAL_OVERFLOW);
    unsigned char digits[9];
    convert9(digits, ds.fraction);
    for (long i = f; i < 9; i++)
      if (digits[i] != '0') return fail(BASE_ERR_INTERVAL_OVERFLOW);
    if (f) {
      w.put('.');
      w.put(digits, static_cast<size_t>(f));
    }
  }
  putText(w, "' ");
  for (const char* q = qualifier; *q; q++) {
    if (*q == '%')
      putDecimal(w, p);
    else if (*q == '#')
      putDecimal(w, f);
    else
      w.put(static_cast<unsigned char>(*q));
  }
  text[w.count()] = 0;
  if (length) *length = static_cast<long>(w.count());
  return 0;
}

int BaseConvertInterval(SQLINTERVAL from, const SQL_INTERVAL_STRUCT* value, SQLINTERVAL to, SQL_INTERVAL_STRUCT* out) {
  IntervalShape a, b;
  if (!shapeOf(from, &a) || !shapeOf(to, &b) || a.cls != b.cls) return fail(BASE_ERR_RESTRICTED_TYPE);
  SQL_INTERVAL_STRUCT r{};
  r.interval_type = to;
  r.interval_sign = value->interval_sign;
  bool remainder = false;
  if (a.cls == IC_YEAR_MONTH) {
    const SQL_YEAR_MONTH_STRUCT& v = value->intval.year_month;
    uint64_t months = (a.mask & BASE_IV_YEAR ? uint64_t(v.year) * 12 : 0) + (a.mask & BASE_IV_MONTH ? v.month : 0);
    uint64_t years = months / 12, rest = months % 12;
    if (b.mask & BASE_IV_YEAR) {
      if (years > kFieldMax) return fail(BASE_ERR_INTERVAL_OVERFLOW);
      r.intval.year_month.year = static_cast<SQLUINTEGER>(years);
    } else {
      rest = months;
    }
    if (b.mask & BASE_IV_MONTH) {
      if (rest > kFieldMax) return fail(BASE_ERR_INTERVAL_OVERFLOW);
      r.intval.year_month.month = static_cast<SQLUINTEGER>(rest);
    } else {
      remainder = rest != 0;
    }
  } else {
    const SQL_DAY_SECOND_STRUCT& v = value->intval.day_second;
    const unsigned long bits[] = {BASE_IV_DAY, BASE_IV_HOUR, BASE_IV_MINUTE, BASE_IV_SECOND};
    const uint64_t units[] = {86400, 3600, 60, 1};
    const SQLUINTEGER in[] = {v.day, v.hour, v.minute, v.second};
    SQLUINTEGER* outs[] = {&r.intval.day_second.day, &r.intval.day_second.hour, &r.intval.day_second.minute,
                           &r.intval.day_second.second};
    uint64_t total = 0;
    for (int i = 0; i < 4; i++)
      if (a.mask & bits[i]) total += uint64_t(in[i]) * units[i];
    for (int i = 0; i < 4; i++) {
      if (!(b.mask & bits[i])) continue;
      uint64_t field = total / units[i];
      if (field > kFieldMax) return fail(BASE_ERR_INTERVAL_OVERFLOW);
      *outs[i] = static_cast<SQLUINTEGER>(field);
      total -= field * units[i];
    }
    remainder = total != 0;
    if ((a.mask & BASE_IV_SECOND) && (b.mask & BASE_IV_SECOND)) r.intval.day_second.fraction = v.fraction;
  }
  *out = r;
  if (remainder) addOdbcWarning(BASE_ERR_FRACTION_TRUNCATED);
  return 0;
}

// ---- GUIDs ----

int BaseGUIDFromString(const unsigned char* text, SQLGUID* out) {
  if (!out) return fail(BASE_ERR_GENERAL);
  if (!text) return fail(BASE_ERR_INVALID_CHAR_VALUE);
  // 8-4-4-4-12 hexadecimal digits, in braces or without them; trailing
  // blanks are padding.
  const bool braced = text[0] == '{';
  const unsigned char* p = text + (braced ? 1 : 0);
  const size_t groups[] = {8, 4, 4, 4, 12};
  unsigned char bytes[16] = {};
  size_t b = 0;
  for (size_t g = 0; g < 5; g++) {
    if (g && *p++ != '-') return fail(BASE_ERR_INVALID_CHAR_VALUE);
    for (size_t i = 0; i < groups[g]; i++, p++) {
      const unsigned c = *p;
      unsigned v;
      if (c >= '0' && c <= '9')
        v = c - '0';
      else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
      else
        return fail(BASE_ERR_INVALID_CHAR_VALUE);
      bytes[b / 2] = static_cast<unsigned char>(bytes[b / 2] | (b % 2 ? v : v << 4));
      b++;
    }
  }
  if (braced && *p++ != '}') return fail(BASE_ERR_INVALID_CHAR_VALUE);
  while (*p == ' ') p++;
  if (*p) return fail(BASE_ERR_INVALID_CHAR_VALUE);
  out->Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  out->Data2 = static_cast<unsigned short>((bytes[4] << 8) | bytes[5]);
  out->Data3 = static_cast<unsigned short>((bytes[6] << 8) | bytes[7]);
  memcpy(out->Data4, bytes + 8, 8);
  return 0;
}

int BaseStringFromGUID(const SQLGUID* value, unsigned char* text) {
  if (!value || !text) return fail(BASE_ERR_GENERAL);
  unsigned char bytes[16] = {static_cast<unsigned char>(value->Data1 >> 24), static_cast<unsigned char>(value->Data1 >> 16),
                             static_cast<unsigned char>(value->Data1 >> 8),  static_cast<unsigned char>(value->Data1),
                             static_cast<unsigned char>(value->Data2 >> 8),  static_cast<unsigned char>(value->Data2),
                             static_cast<unsigned char>(value->Data3 >> 8),  static_cast<unsigned char>(value->Data3)};
  memcpy(bytes + 8, value->Data4, 8);
  unsigned char* p = text;
  *p++ = '{';
  const size_t groups[] = {4, 2, 2, 2, 6};
  size_t b = 0;
  for (size_t g = 0; g < 5; g++) {
    if (g) *p++ = '-';
    p += hexify(p, bytes + b, groups[g]);
    b += groups[g];
  }
  *p++ = '}';
  *p = 0;
  return 0;
}
