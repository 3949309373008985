// Readers of the server's time-zone answers, the LocalTimeZoneOffset rule
// and the clock, and the type rows of this driver.
#include "or8timezone.h"

#include <cstring>

#include "zumemory.h"

namespace {

// Takes unsigned so that one test serves both the byte texts and the 16-bit LocalTimeZoneOffset
// text.
bool isDigit(unsigned v) { return v >= '0' && v <= '9'; }

void systemClock(struct tm* utc, struct tm* local) {
  // One reading feeds both conversions, so a tick between them cannot disturb the difference.
  time_t now = time(nullptr);
  gmtime_r(&now, utc);
  localtime_r(&now, local);
}

// Minutes made to carry the sign of the hours, within one hour.
void agreeSigns(int* hours, int* minutes) {
  // One step of 60 is enough, as two minute parts below 60 differ by at most 118. 4 h -15 min
  // becomes 3 h 45 min, and 2 h 75 min becomes 3 h 15 min.
  if (*hours >= 1) {
    if (*minutes < 0) {
      *minutes += 60;
      *hours -= 1;
    } else if (*minutes >= 60) {
      *minutes -= 60;
      *hours += 1;
    }
    return;
  }
  // Zero hours can take either sign, so only truly negative hours pull positive minutes down: -3 h
  // 15 min becomes -2 h -45 min.
  if (*hours < 0) {
    if (*minutes > 0) {
      *minutes -= 60;
      *hours += 1;
    }
  } else if (*minutes > 59) {
    *minutes -= 60;
    *hours += 1;
  }
  // Reached with zero or negative hours: -1 h -75 min becomes -2 h -15 min.
  if (*minutes <= -60) {
    *minutes += 60;
    *hours -= 1;
  }
}

// Writes six units, the terminator included.
void writeHhMm(unsigned short* out, unsigned hours, unsigned minutes) {
  out[0] = static_cast<unsigned short>('0' + hours / 10 % 10);
  out[1] = static_cast<unsigned short>('0' + hours % 10);
  out[2] = ':';
  out[3] = static_cast<unsigned short>('0' + minutes / 10 % 10);
  out[4] = static_cast<unsigned short>('0' + minutes % 10);
  out[5] = 0;
}

// A constant row that fill turns into a BaseTypeInfoW. sqlType is only the default:
// or8BuildTypeRows passes another one for its wide copies.
struct TypeRow {
  const char16_t* name;
  uint16_t localNameId;
  int16_t sqlType;
  uint32_t columnSize;
  const char16_t* prefix;
  const char16_t* suffix;
  uint16_t createParamsId;
  uint16_t searchable;
  uint16_t flags;
  int16_t minimumScale, maximumScale;
};

const char16_t* const kNone = nullptr;
const uint32_t kMax = 2147483647u;

// Positions matter: or8BuildTypeRows picks rows by index (4, 5, 6, 8, 9 and 13 to 18 are named
// there), so a row inserted in the middle shifts them all. Row 19 is reached only through
// or8TypeInfoRow8.
const TypeRow kTypeInfoTable8[20] = {
    {u"BLOB", 20123, -4, kMax, u"{b '", u"'}", 0, 0, 0, 0, 0},
    {u"LONG RAW", 20120, -4, kMax, u"{b '", u"'}", 0, 0, 0, 0, 0},
    {u"BFILE", 20125, -4, kMax, u"'", u"'", 0, 0, 0, 0, 0},
    {u"RAW", 20119, -3, 2000, u"{b '", u"'}", 20109, 3, 0, 0, 0},
    {u"CLOB", 20124, -1, kMax, u"'", u"'", 0, 0, 4, 0, 0},
    {u"LONG", 20116, -1, kMax, u"'", u"'", 0, 0, 4, 0, 0},
    {u"CHAR", 20115, 1, 2000, u"'", u"'", 20108, 3, 4, 0, 0},
    {u"NUMBER", 20117, 3, 38, kNone, kNone, 20111, 3, 0, -84, 127},
    {u"NUMBER", 20117, 8, 15, kNone, kNone, 0, 3, 0, 0, 0},
    {u"VARCHAR2", 20121, 12, 4000, u"'", u"'", 20109, 3, 4, 0, 0},
    {u"DATE", 20118, 93, 19, u"{ts '", u"'}", 0, 3, 0, 0, 0},
    {u"TIMESTAMP", 20126, 93, 29, u"{ts '", u"'}", 0, 3, 0, 0, 0},
    {u"TIMESTAMP_LTZ", 20127, 93, 29, u"{ts '", u"'}", 0, 3, 0, 0, 0},
    {u"TIMESTAMP_TZ", 20128, 12, 36, u"'", u"'", 0, 3, 0, 0, 0},
    {u"NCLOB", 20131, -10, kMax, u"'", u"'", 0, 0, 4, 0, 0},
    {u"NCHAR", 20129, -8, 2000, u"'", u"'", 20108, 3, 4, 0, 0},
    {u"NVARCHAR2", 20130, -9, 4000, u"'", u"'", 20109, 3, 4, 0, 0},
    {u"BINARY_FLOAT", 20133, 7, 7, kNone, kNone, 0, 3, 0, 0, 0},
    {u"BINARY_DOUBLE", 20134, 8, 15, kNone, kNone, 0, 3, 0, 0, 0},
    {u"TIMESTAMP_TZ", 20128, 93, 29, u"{ts '", u"'}", 0, 3, 0, 0, 0},
};

// A cast, not a copy: the result points into a literal and must not be written through. Null stays
// null.
unsigned short* text(const char16_t* t) {
  return const_cast<unsigned short*>(reinterpret_cast<const unsigned short*>(t));
}

// The rows' texts are the table's own; the copy never owns them.
void fill(BaseTypeInfoW* out, const TypeRow& r, int16_t sqlType) {
  memset(out, 0, sizeof *out);
  out->typeName = text(r.name);
  out->localTypeNameId = r.localNameId;
  out->dataType = sqlType;
  out->columnSize = r.columnSize;
  out->literalPrefix = text(r.prefix);
  out->literalSuffix = text(r.suffix);
  out->createParamsId = r.createParamsId;
  out->nullable = 1;
  out->searchable = r.searchable;
  out->attributeBits = r.flags;
  // Read back as signed 16-bit: NUMBER's -84 is kept as its bit pattern.
  out->minimumScale = static_cast<uint16_t>(r.minimumScale);
  out->maximumScale = static_cast<uint16_t>(r.maximumScale);
}
}  // namespace

void (*or8Clock)(struct tm* utc, struct tm* local) = systemClock;

// Should the array be missing, transitions is null and or8ReadTransitions answers 1.
TZRType::TZRType() {
  transitions = new ZuArray;
  if (transitions) transitions->flags |= ZuArray::OwnsElements | ZuArray::OwnsData;
}

TZRType::~TZRType() { delete transitions; }

int or8ParseTzOffset(const unsigned char* t, uint32_t length, int8_t* hours, int8_t* minutes) {
  // The length test comes before any byte is read, so t[0] to t[5] exist.
  if (!t || length < 6 || (t[0] != '+' && t[0] != '-') || !isDigit(t[1]) || !isDigit(t[2]) || t[3] != ':' ||
      !isDigit(t[4]) || !isDigit(t[5]))
    return 1;
  for (uint32_t i = 6; i < length; i++)
    if (t[i] != ' ' && t[i] != 0) return 1;
  int h = (t[1] - '0') * 10 + (t[2] - '0');
  int m = (t[4] - '0') * 10 + (t[5] - '0');
  // 14:00 passes in either direction, 14:01 does not.
  if (m > 59 || h > 14 || (h == 14 && m)) return 1;
  // With both parts negated, "-00:30" keeps its sign in the minutes, where the hours are 0 and
  // cannot show it.
  if (t[0] == '-') {
    h = -h;
    m = -m;
  }
  *hours = static_cast<int8_t>(h);
  *minutes = static_cast<int8_t>(m);
  return 0;
}

void or8TzDifference(int8_t dbHours, int8_t dbMinutes, int8_t sessionHours, int8_t sessionMinutes, int8_t* hours,
                     int8_t* minutes) {
  // Offsets within 14 hours differ by at most 28 hours and 118 minutes, which int8_t holds.
  // Session +05:30 and database +01:45 give 4 and -15, then 3 and 45.
  int h = static_cast<int8_t>(sessionHours - dbHours);
  int m = static_cast<int8_t>(sessionMinutes - dbMinutes);
  agreeSigns(&h, &m);
  *hours = static_cast<int8_t>(h);
  *minutes = static_cast<int8_t>(m);
}

int or8DumpRegionId(const unsigned char* t, uint32_t length, int swap, uint32_t* regionId) {
  if (!t) return 1;
  uint32_t values[2] = {};
  uint32_t index = 0, at = 0;
  // Skip value 0 (the "Typ=... Len=...: first" text) up to its comma.
  while (at < length && t[at] != ',') at++;
  // Each round starts on a comma. A text without one never enters the loop and fails the count
  // below.
  while (index < 17 && at < length) {
    at++;  // the comma
    index++;
    while (at < length && t[at] == ' ') at++;
    // At most four digits are taken, so v cannot overflow; a fifth digit is then refused as a
    // wrong delimiter.
    uint32_t v = 0, digits = 0;
    while (at < length && isDigit(t[at]) && digits < 4) v = v * 10 + (t[at++] - '0'), digits++;
    while (at < length && t[at] == ' ') at++;
    if (!digits || v > 255 || (at < length && t[at] != ',' && t[at] != 0)) return 1;
    // Values 16 and 17 of 3 and 1 give 259 without swap and 769 with it.
    if (index == 16) values[0] = v;
    if (index == 17) values[1] = v;
    if (at < length && t[at] == 0) break;
  }
  if (index < 17) return 1;
  *regionId = swap ? values[1] + 256 * values[0] : values[0] + 256 * values[1];
  return 0;
}

int or8ReadTransitions(const unsigned char* block, uint32_t length, TZRType* region) {
  if (!block || !region || !region->transitions || length < 5 || length > kOr8TransitionBlock) return 1;
  uint32_t n = block[4];
  // n comes from one byte, so the sum is at most 2555 and cannot wrap.
  if (5 + 10 * n > length) return 1;
  for (uint32_t k = 0; k < n; k++) {
    const unsigned char* b = block + 5 + 10 * k;
    auto* tr = new TZTransition;
    if (!tr) return 1;
    // Century and year are each stored with 100 added: bytes 120 and 107 give 12000 + 107 - 10100
    // = 2007.
    int year = b[0] * 100 + b[1] - 10100;
    tr->year = static_cast<uint16_t>(year);
    tr->month = b[2];
    tr->day = b[3];
    tr->hour = b[4];
    tr->minute = b[5];
    tr->second = 0;
    // Hours are stored with 20 added and minutes with 60: bytes 25 and 90 mean +5:30, bytes 12 and
    // 60 mean -8:00.
    int h = b[6] - 20, m = b[7] - 60;
    // No zone lies beyond 14 hours, and minutes stay below 60: such a
    // record is not a transition.
    const int total = h * 60 + m;
    if (m <= -60 || m >= 60 || total < -14 * 60 || total > 14 * 60) {
      delete tr;
      return 1;
    }
    agreeSigns(&h, &m);
    tr->offsetHours = static_cast<int16_t>(h);
    tr->offsetMinutes = static_cast<int16_t>(m);
    tr->flag = b[8];
    // The array owns the record only once add has answered 0; until then it must be deleted here.
    if (region->transitions->add(tr)) {
      delete tr;
      return 1;
    }
  }
  // Set only after the last record. After a return of 1 the array may already hold earlier records
  // while the count is unchanged.
  region->transitionCount = static_cast<uint16_t>(n);
  return 0;
}

int or8ParseLocalTzOffset(const unsigned short* t, unsigned short out[7]) {
  memset(out, 0, 7 * sizeof(unsigned short));
  if (!t) return 1;
  static const char kOff[] = "99:99";
  // Stops at the first difference, the terminator included, so a short text is not read past its
  // end.
  ZUSIZE_T k = 0;
  while (kOff[k] && t[k] == static_cast<unsigned char>(kOff[k])) k++;
  if (!kOff[k] && !t[k]) return 2;
  ZUSIZE_T at = 0;
  unsigned short sign = '+';
  if (t[0] == '+' || t[0] == '-') sign = t[at++];
  // Takes two digits where it can and pads a single one: "5:30" and "0530" both give 05:30, but
  // "530" is read as 53 and 0 and refused.
  auto group = [&](unsigned short two[2]) {
    if (!isDigit(t[at])) return false;
    two[0] = '0';
    two[1] = t[at++];
    if (isDigit(t[at])) {
      two[0] = two[1];
      two[1] = t[at++];
    }
    return true;
  };
  unsigned short hh[2], mm[2];
  if (!group(hh)) return 1;
  if (t[at] == ':') at++;
  if (!group(mm)) return 1;
  // A further digit ends the value; anything else must not follow.
  if (t[at] && !isDigit(t[at])) return 1;
  const unsigned short value[5] = {hh[0], hh[1], ':', mm[0], mm[1]};
  static const unsigned short kLimit[5] = {'1', '3', ':', '0', '0'};
  // Both texts have the same width, so the first differing character decides as the numbers would:
  // 13:00 passes, 13:01 is refused.
  for (int i = 0; i < 5; i++) {
    if (value[i] == kLimit[i]) continue;
    if (value[i] > kLimit[i]) return 1;
    break;
  }
  out[0] = sign;
  memcpy(out + 1, value, sizeof value);
  out[6] = 0;
  return 0;
}

void or8ClockTzOffset(unsigned short out[7]) {
  struct tm utc = {}, local = {};
  or8Clock(&utc, &local);
  // UTC minus local, so a zone east of UTC comes out negative. UTC 23:30 with local 05:00 on the
  // next day gives 1410 - 300 = 1110, and the day step below makes it -330, written "05:30".
  int offset = (utc.tm_hour * 60 + utc.tm_min) - (local.tm_hour * 60 + local.tm_min);
  if (utc.tm_yday != local.tm_yday) {
    // One day apart; across the new year the later day has the smaller number.
    bool utcLater = utc.tm_year > local.tm_year || (utc.tm_year == local.tm_year && utc.tm_yday > local.tm_yday);
    offset += utcLater ? 1440 : -1440;
  }
  memset(out, 0, 7 * sizeof(unsigned short));
  if (offset < 0) {
    writeHhMm(out, static_cast<unsigned>(-offset) / 60, static_cast<unsigned>(-offset) % 60);
  } else {
    // A zero offset comes here too and is written "-00:00".
    out[0] = '-';
    writeHhMm(out + 1, static_cast<unsigned>(offset) / 60, static_cast<unsigned>(offset) % 60);
  }
}

BaseTypeInfoW* or8BuildTypeRows(uint32_t version, bool timestampWithTimeZone, bool nchar, int32_t charMode,
                                uint16_t* count) {
  // Six is the most the switches below can add: 1 + 3 + 2.
  uint16_t extra[6];
  uint16_t extraCount = 0;
  if (timestampWithTimeZone) extra[extraCount++] = 13;
  if (nchar) {
    extra[extraCount++] = 14;
    extra[extraCount++] = 15;
    extra[extraCount++] = 16;
  }
  if (version > 100999) {
    extra[extraCount++] = 17;
    extra[extraCount++] = 8;
  }
  uint16_t n = version > 89999 ? 13 : 11;
  n = static_cast<uint16_t>(n + extraCount);
  // With nchar the national rows already bring the types -8, -9 and -10, so no copies are made.
  const bool wide = (charMode == 2 || charMode == 3) && !nchar;
  // The four copies are of rows 4, 5, 6 and 9. Each is met exactly once in the loop, so the array
  // is filled to its end.
  const uint16_t total = static_cast<uint16_t>(n + (wide ? 4 : 0));
  auto* rows = static_cast<BaseTypeInfoW*>(ramMalloc(sizeof(BaseTypeInfoW) * total));
  if (!rows) return nullptr;
  uint16_t next = 0, copies = n;
  // For version 102000 with both switches on, n is 19: place 8 takes row 18, and places 13 to 18
  // take rows 13, 14, 15, 16, 17 and 8.
  for (uint16_t i = 0; i < n; i++) {
    uint16_t source = i;
    if (i == 8 && version > 100999)
      source = 18;
    else if (i > 12 && version > 89999)
      source = extra[next++];
    const TypeRow& r = kTypeInfoTable8[source];
    fill(&rows[i], r, r.sqlType);
    if (!wide) continue;
    if (source == 6) fill(&rows[copies++], r, -8);
    if (source == 4 || source == 5) fill(&rows[copies++], r, -10);
    if (source == 9) fill(&rows[copies++], r, -9);
  }
  *count = copies;
  return rows;
}

// Frees the array alone, since the texts belong to the table.
void or8FreeTypeRows(BaseTypeInfoW* rows) { ramFree(rows); }

const BaseTypeInfoW* or8TypeInfoRow8(uint16_t row) {
  // Built on the first call and kept for the life of the program, so a returned row must not go to
  // or8FreeTypeRows.
  static const struct Rows {
    BaseTypeInfoW rows[20];
    Rows() {
      for (uint16_t i = 0; i < 20; i++) fill(&rows[i], kTypeInfoTable8[i], kTypeInfoTable8[i].sqlType);
    }
  } kRows;
  return row < 20 ? &kRows.rows[row] : nullptr;
}
