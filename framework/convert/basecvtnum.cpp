// Numeric conversion. Every source is reduced to an integer (sign and 64-bit
// magnitude), a double or a normalised decimal, and each target is written
// from that form.
#include "basecvtnum.h"

#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "baseerr.h"
#include "bostime.h"
#include "zunumtext.h"

namespace {

// ---- powers of ten with 128-bit significands ----
//
// 10^q ~ (hi:lo) x 2^exp2 with the top bit of hi set, for the decimal scales
// a double needs to become a 15- to 17-digit integer.
const int kPowMin = -292;
// The scale s that doubleDigits looks up is 15 - floorLog10Pow2(E) for |v| in [2^E, 2^(E+1)). The
// largest E, 1023, gives 15 - 307 = -292 and the smallest, -1074, gives 15 + 324 = 339, so the two
// bounds cover every finite nonzero double.
const int kPowMax = 339;
const int kPowCount = kPowMax - kPowMin + 1;

// The bits below the 128 kept are cut, not rounded, so an entry is equal to the power or slightly
// below it.
struct Pow10 {
  uint64_t hi;
  uint64_t lo;
  int16_t exp2;
};
// The entry for 10^q sits at index q - kPowMin, so 10^0 is e[292].
struct Pow10Table {
  Pow10 e[kPowCount];
};

// Big numbers of the table build: little-endian 64-bit words.
const int kBigWords = 24;
// 1536 bits. The largest value held is 10^340, which the last pass of the upward loop computes and
// which needs 1130 bits.
struct Big {
  uint64_t w[kBigWords];
};

// Position of the highest set bit plus one, or 0 when all the words are zero.
constexpr int bigBitLength(const Big& b) {
  for (int i = kBigWords - 1; i >= 0; i--)
    if (b.w[i])
      for (int bit = 63; bit >= 0; bit--)
        if ((b.w[i] >> bit) & 1) return i * 64 + bit + 1;
  return 0;
}
// 64 bits starting at bit pos (pos may be negative: zeros below bit 0).
constexpr uint64_t bigBits(const Big& b, int pos) {
  uint64_t r = 0;
  for (int k = 0; k < 64; k++) {
    int p = pos + k;
    // Positions outside the array read as zero too, so a number shorter than 64 bits comes out
    // shifted left and padded with zeros.
    if (p >= 0 && p < kBigWords * 64 && ((b.w[p / 64] >> (p % 64)) & 1)) r |= uint64_t(1) << k;
  }
  return r;
}
// Keeps the top 128 bits of b and the power of two that restores its size. For b = 1 the length n
// is 1, so hi gets the set bit as 2^63, lo is 0 and exp2 is 1 - 128 = -127, and 2^127 x 2^-127 is
// 1 again.
constexpr Pow10 bigTop(const Big& b, int exp2Offset) {
  int n = bigBitLength(b);
  return Pow10{bigBits(b, n - 64), bigBits(b, n - 128), static_cast<int16_t>(n - 128 + exp2Offset)};
}

// Fills the table from the middle outwards: powers from 10^0 up by exact multiplication, negative
// ones by dividing a large power of two by ten again and again. A floor of a floor equals the
// floor of the whole quotient, so the repeated division adds no error from step to step.
constexpr Pow10Table makePow10Table() {
  Pow10Table t{};
  Big up{};  // 10^q exactly
  up.w[0] = 1;
  for (int q = 0; q <= kPowMax; q++) {
    t.e[q - kPowMin] = bigTop(up, 0);
    // Each word product plus carry fits in 128 bits, and the carry goes on to the next higher
    // word. No carry leaves the top word, since 10^340 is far below 2^1536.
    unsigned __int128 carry = 0;
    for (int i = 0; i < kBigWords; i++) {
      unsigned __int128 x = static_cast<unsigned __int128>(up.w[i]) * 10 + carry;
      up.w[i] = static_cast<uint64_t>(x);
      carry = x >> 64;
    }
  }
  // 1534, a bit inside the top word. After 292 divisions by ten about 564 bits are still left,
  // well over the 128 that bigTop keeps. A larger negative range or fewer words would eat into
  // that margin.
  const int kDownBits = kBigWords * 64 - 2;
  Big down{};  // floor(2^kDownBits / 10^k)
  down.w[kDownBits / 64] = uint64_t(1) << (kDownBits % 64);
  for (int k = 1; k <= -kPowMin; k++) {
    unsigned __int128 rem = 0;
    for (int i = kBigWords - 1; i >= 0; i--) {
      // Long division from the top word down. rem is below 10, so x is below 10 x 2^64 and the
      // quotient fits one word.
      unsigned __int128 x = (rem << 64) | down.w[i];
      down.w[i] = static_cast<uint64_t>(x / 10);
      rem = x % 10;
    }
    // down stands for 10^-k x 2^kDownBits, so the offset takes that factor out of the exponent
    // again.
    t.e[-k - kPowMin] = bigTop(down, -kDownBits);
  }
  return t;
}
// Built at compile time, so there is no start-up cost and no initialisation order to respect.
constexpr Pow10Table kPow10 = makePow10Table();
static_assert(kPow10.e[0 - kPowMin].hi == 0x8000000000000000ull && kPow10.e[0 - kPowMin].exp2 == -127, "10^0");

// k may be at most 19: 10^19 still fits in 64 bits, 10^20 would wrap.
constexpr uint64_t makePowerOf10(int k) {
  uint64_t v = 1;
  for (int i = 0; i < k; i++) v *= 10;
  return v;
}
struct U64Powers {
  uint64_t v[20];
};
constexpr U64Powers makeU64Powers() {
  U64Powers p{};
  for (int i = 0; i < 20; i++) p.v[i] = makePowerOf10(i);
  return p;
}
constexpr U64Powers kPowersOf10 = makeU64Powers();

// Zero counts as one digit. The test n < 20 comes first because the table ends at 10^19, and 20
// digits is the longest a 64-bit value can have. For 1000 the loop passes 10, 100 and 1000 and
// gives 4.
int digitCount64(uint64_t v) {
  int n = 1;
  while (n < 20 && v >= kPowersOf10.v[n]) n++;
  return n;
}

// floor(x * log10(2)) for |x| below 1650.
int floorLog10Pow2(int x) { return (x * 78913) >> 18; }

// want significant digits (15, or 7 for floats) of a finite nonzero |v|,
// rounded half up, trailing zeros removed; *point as in InternalDecimal.
int doubleDigits(double v, int want, unsigned char* digits, int* point) {
  // Scales |v| by a power of ten s so that its integer part N has 16 or 17 digits, then rounds N
  // in decimal to the wanted count. For 1.0, s is 15 and N is 10^15; one digit is dropped, and the
  // point is 15 + 1 - 15 = 1.
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  uint64_t frac = bits & ((uint64_t(1) << 52) - 1);
  int e = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t m;
  int be;
  // Subnormals have no implicit leading bit and share the fixed exponent -1074; normal values get
  // bit 52 added back.
  if (e == 0) {
    m = frac;
    be = -1074;
  } else {
    m = frac | (uint64_t(1) << 52);
    be = e - 1075;
  }
  // __builtin_clzll is undefined for 0, which is why callers have to deal with a zero value before
  // they come here.
  int lz = __builtin_clzll(m);
  uint64_t m64 = m << lz;
  be -= lz;  // |v| = m64 x 2^be, m64 in [2^63, 2^64)
  // be + 63 is the exponent of the leading bit of v, so v x 10^s lies between 10^15 and 2 x 10^16.
  int s = 15 - floorLog10Pow2(be + 63);
  const Pow10& p = kPow10.e[s - kPowMin];
  // m64 x (hi:lo): 192 bits in w2:w1:w0.
  unsigned __int128 low = static_cast<unsigned __int128>(m64) * p.lo;
  unsigned __int128 high = static_cast<unsigned __int128>(m64) * p.hi + (low >> 64);
  uint64_t w2 = static_cast<uint64_t>(high >> 64);
  int shift = -(be + p.exp2) - 128;  // N = w2 >> shift, between 5 and 20
  uint64_t n = w2 >> shift;
  uint64_t nextBit = (w2 >> (shift - 1)) & 1;
  int c = digitCount64(n);
  int j = c - want;
  if (j <= 0) {
    n += nextBit;
    j = 0;
  } else {
    // r holds the decimal digits being dropped. div is an even power of ten, so comparing 2r with
    // it decides the half exactly, and the binary fraction already cut below N can't change the
    // outcome.
    uint64_t div = kPowersOf10.v[j];
    uint64_t r = n % div;
    n /= div;
    if (r * 2 >= div) n++;
  }
  // Counted again because rounding may carry into a new digit. With 7 digits wanted, 0.99999996
  // gives s = 16 and N = 9999999960000000; 9999999 rounds up to 10000000, so nd is 8 and the point
  // becomes 8 + 9 - 16 = 1, which reads 1.
  int nd = digitCount64(n);
  *point = nd + j - s;
  unsigned char tmp[20];
  for (int i = nd - 1; i >= 0; i--) {
    tmp[i] = static_cast<unsigned char>('0' + n % 10);
    n /= 10;
  }
  while (nd > 1 && tmp[nd - 1] == '0') nd--;
  memcpy(digits, tmp, static_cast<size_t>(nd));
  return nd;
}

// ---- small pieces ----

bool isBlank(unsigned c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool odbc3(unsigned short mode) { return (mode & BASE_CVT_ODBC3) != 0; }
bool sending(unsigned short mode) { return (mode & BASE_CVT_SEND) != 0; }

// Posts the error and gives the 1 that the writers return for failure. The readers return the bare
// error number instead, so that their caller posts it once; a caller that gets 1 from a writer
// passes it on without posting again.
int fail(uint16_t odbcError) {
  addOdbcError(odbcError);
  return 1;
}
// The error of a text that does not fit.
int failTextRoom(unsigned short mode) {
  return fail(sending(mode) && odbc3(mode) ? BASE_ERR_STRING_TRUNCATED : BASE_ERR_OUT_OF_RANGE);
}
// Lost fraction digits under the truncation rule: 1 when they fail the call.
// sendError32: the loss gives error 32 rather than 34 when sending.
int reportLoss(unsigned short truncation, unsigned short mode, bool sendError32) {
  // Nothing is posted under this rule; decimalToText tells the caller through the reported length
  // instead.
  if (truncation == BASE_TRUNC_REPORT) return 0;
  if (truncation == BASE_TRUNC_STRICT && odbc3(mode))
    return fail(sending(mode) && sendError32 ? BASE_ERR_STRING_TRUNCATED : BASE_ERR_OUT_OF_RANGE);
  // Reached by the other rules, and by the strict rule without ODBC 3: the call succeeds with a
  // warning.
  addOdbcWarning(BASE_ERR_FRACTION_TRUNCATED);
  return 0;
}

// Text room in characters for size bytes in the code page.

// Decimal digits of v into buf (21 places, a NUL after them); returns the count.
int u64Digits(uint64_t v, unsigned char* buf) { return convert(buf, v); }

// The one form of zero that isZero recognises: a single '0' with the point after it and no sign.
// keepDigits is left as it is, so callers set it themselves.
void setZero(InternalDecimal& d) {
  d.exponent = 1;
  d.digitCount = 1;
  d.negative = 0;
  d.digits[0] = '0';
}

// Strips leading and trailing zeros of count digits at point; returns 0, or
// 34 when the point leaves the record's range.
uint16_t normalise(InternalDecimal& d, const unsigned char* digits, int count, long point, int negative, int mark) {
  // The digits stand for 0.ddd x 10^point, so each leading zero removed lowers the point by one,
  // while trailing zeros go without touching it. "00120" with point 5 becomes "12" with point 3,
  // still 120.
  int first = 0;
  while (first < count && digits[first] == '0') {
    first++;
    point--;
  }
  int last = count;
  while (last > first && digits[last - 1] == '0') last--;
  // Set before the zero case returns, so that a zero carries its mark too.
  d.keepDigits = static_cast<uint16_t>(mark ? 1 : 0);
  // No digits at all, or only zeros: both become the standard zero, and a minus sign is dropped.
  // This comes before the range test, so a zero is accepted whatever its exponent.
  if (last == first) {
    setZero(d);
    return 0;
  }
  if (point > 32767 || point < -32767) return BASE_ERR_OUT_OF_RANGE;
  int n = last - first;
  // Digits past the record's capacity are cut, not rounded.
  if (n > BASE_DECIMAL_DIGITS) n = BASE_DECIMAL_DIGITS;
  memmove(d.digits, digits + first, static_cast<size_t>(n));
  d.digitCount = static_cast<uint16_t>(n);
  d.exponent = static_cast<int16_t>(point);
  d.negative = static_cast<uint16_t>(negative ? 1 : 0);
  return 0;
}

// Holds only for a normalised record, in which a first digit of '0' means the whole value is zero.
bool isZero(const InternalDecimal& d) { return d.digitCount == 1 && d.digits[0] == '0'; }

// ---- the intermediate value ----

struct Value {
  // form says which group of fields holds the value; the other groups have no meaning then.
  enum Form { Int, Dbl, Dec } form = Int;
  bool negative = false;  // Int
  uint64_t magnitude = 0;  // Int
  double dbl = 0;
  bool real = false;  // Dbl came from a float
  bool text = false;  // the source was text
  InternalDecimal dec;
};

void setSigned(Value& v, int64_t x) {
  v.form = Value::Int;
  v.negative = x < 0;
  // The negation is done in unsigned arithmetic, so INT64_MIN gives 2^63 without signed overflow.
  v.magnitude = x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
}
void setUnsigned(Value& v, uint64_t x) {
  v.form = Value::Int;
  v.negative = false;
  v.magnitude = x;
}
void setDouble(Value& v, double d, bool real) {
  v.form = Value::Dbl;
  v.dbl = d;
  v.real = real;
}

template <typename T>
T load(const void* data) {
  T v;
  // Copying the bytes lets data have any alignment, as a pointer into a packed row buffer may
  // have.
  memcpy(&v, data, sizeof v);
  return v;
}

uint32_t secondsOfTime(const TIME_STRUCT& t) {
  // 23:59:59 gives 86399, the largest second that integerToStructure accepts back as a time.
  return static_cast<uint32_t>(t.hour) * 3600u + static_cast<uint32_t>(t.minute) * 60u + t.second;
}

// Packed decimals hold two digits per byte, with the sign in the low half of the last byte. The
// bytes 12 3D (hex) with scale 1 give the digits 123 and point 3 - 1 = 2, so the value is -12.3.
uint16_t decodePacked(const unsigned char* p, long length, short scale, InternalDecimal& d) {
  if (length < 1) return BASE_ERR_INVALID_CHAR_VALUE;
  unsigned char digits[2 * 41];
  long n = 2 * length - 1;
  // Checked before the loop so that it can't run past digits; 41 bytes, that is 81 digits, is the
  // longest input taken.
  if (n > static_cast<long>(sizeof digits)) return BASE_ERR_OUT_OF_RANGE;
  for (long i = 0; i < n; i++) {
    unsigned nib = (i % 2 == 0) ? p[i / 2] >> 4 : p[i / 2] & 15;
    if (nib > 9) return BASE_ERR_INVALID_CHAR_VALUE;
    digits[i] = static_cast<unsigned char>('0' + nib);
  }
  // Only sign value 13 means negative; every other one reads as positive.
  int negative = (p[length - 1] & 15) == 13;
  return normalise(d, digits, static_cast<int>(n), n - scale, negative, 0);
}

uint16_t decodeDecimal(const void* data, InternalDecimal& d) {
  InternalDecimal in;
  memcpy(&in, data, sizeof in);
  // The count comes from the caller's record, so it is limited to the array before the digits are
  // read.
  int n = in.digitCount > BASE_DECIMAL_DIGITS ? BASE_DECIMAL_DIGITS : in.digitCount;
  for (int i = 0; i < n; i++)
    if (in.digits[i] < '0' || in.digits[i] > '9') return BASE_ERR_INVALID_CHAR_VALUE;
  // A caller's record may carry leading or trailing zeros or no digits at all, while the writers
  // below count on the normalised form.
  return normalise(d, in.digits, n, in.exponent, in.negative, in.keepDigits);
}

// 0, or the error number (posted by the caller).
// The common shape of fetched integers, read without the decimal record:
// blanks, an optional sign (blanks may follow it), 1 to 16 digits, blanks.
// Anything else is left to the full reader, which gives the same value (it
// keeps 16 digits for floating-point targets, so no more are taken here).
bool plainIntegerText(const unsigned char* p, long length, long codePage, Value& v) {
  // The scan works byte by byte, so UTF-16 text can't be read here. A negative length, which
  // baseParseNumericText takes to mean terminated text, goes there as well.
  if (codePage == BASE_CP_UTF16LE || codePage == BASE_CP_UTF16 || codePage == BASE_CP_UTF16BE || length <= 0)
    return false;
  long i = 0;
  while (i < length && p[i] == ' ') i++;
  bool negative = false;
  if (i < length && (p[i] == '-' || p[i] == '+')) {
    negative = p[i] == '-';
    i++;
    while (i < length && p[i] == ' ') i++;
  }
  long first = i;
  uint64_t magnitude = 0;
  while (i < length && p[i] >= '0' && p[i] <= '9') magnitude = magnitude * 10 + (p[i++] - '0');
  long digits = i - first;
  // Longer digit runs may have wrapped magnitude by now, but the value is thrown away here. v has
  // not been touched on any of the false returns.
  if (digits == 0 || digits > 16) return false;
  while (i < length && p[i] == ' ') i++;
  // Whatever remains, such as a point, an exponent, a tab or a terminator, is for the full reader
  // to judge.
  if (i != length) return false;
  v.form = Value::Int;
  // "-0" becomes a plain zero.
  v.negative = negative && magnitude != 0;
  v.magnitude = magnitude;
  return true;
}

// Brings each source type to one of the three forms. Dates turn into day numbers, times into
// seconds since midnight, and timestamps into a day number with the time as a fraction of the day.
// length matters only for packed decimals and text, scale only for packed decimals.
uint16_t decode(InternalType source, long codePage, const void* data, long length, short scale, unsigned short mode,
                Value& v) {
  switch (source) {
    case IT_BIT: {
      unsigned char b = *static_cast<const unsigned char*>(data);
      if (b > 1) return BASE_ERR_INVALID_CHAR_VALUE;
      setUnsigned(v, b);
      return 0;
    }
    case IT_STINYINT: setSigned(v, load<int8_t>(data)); return 0;
    case IT_UTINYINT: setUnsigned(v, load<uint8_t>(data)); return 0;
    case IT_SSHORT: setSigned(v, load<int16_t>(data)); return 0;
    case IT_USHORT: setUnsigned(v, load<uint16_t>(data)); return 0;
    case IT_SLONG: setSigned(v, load<int32_t>(data)); return 0;
    case IT_ULONG: setUnsigned(v, load<uint32_t>(data)); return 0;
    case IT_SBIGINT: setSigned(v, load<int64_t>(data)); return 0;
    case IT_UBIGINT: setUnsigned(v, load<uint64_t>(data)); return 0;
    case IT_REAL: setDouble(v, load<float>(data), true); return 0;
    case IT_DOUBLE: setDouble(v, load<double>(data), false); return 0;
    case IT_DATE: {
      DATE_STRUCT d = load<DATE_STRUCT>(data);
      setSigned(v, BaseDateToJulian(d.year, d.month, d.day));
      return 0;
    }
    case IT_TIME: setUnsigned(v, secondsOfTime(load<TIME_STRUCT>(data))); return 0;
    // The fraction counts nanoseconds. Without one the value stays an exact integer; 00:01:30 with
    // a fraction of 500000000 becomes the double 90.5.
    case IT_TIME_FRACTION: {
      BaseTimeFraction t = load<BaseTimeFraction>(data);
      uint32_t secs = static_cast<uint32_t>(t.hour) * 3600u + static_cast<uint32_t>(t.minute) * 60u + t.second;
      if (t.fraction == 0)
        setUnsigned(v, secs);
      else
        setDouble(v, secs + t.fraction / 1e9, false);
      return 0;
    }
    case IT_TIMESTAMP: {
      TIMESTAMP_STRUCT t = load<TIMESTAMP_STRUCT>(data);
      int32_t day = BaseDateToJulian(t.year, t.month, t.day);
      uint32_t secs = static_cast<uint32_t>(t.hour) * 3600u + static_cast<uint32_t>(t.minute) * 60u + t.second;
      // Midnight keeps the day as an exact integer. Other times add their share of a day: 12:00:00
      // adds 43200 / 86400 = 0.5.
      if (secs == 0 && t.fraction == 0)
        setSigned(v, day);
      else
        setDouble(v, day + secs / 86400.0 + t.fraction / 86400e9, false);
      return 0;
    }
    case IT_PACKED_DECIMAL:
      v.form = Value::Dec;
      return decodePacked(static_cast<const unsigned char*>(data), length, scale, v.dec);
    case IT_DECIMAL:
      v.form = Value::Dec;
      return decodeDecimal(data, v.dec);
    case IT_CHAR: {
      // Set before the quick reader is tried, so the flag holds whichever reader delivers the
      // value. The form is set to Dec only after that reader has declined, since it stores Int
      // itself.
      v.text = true;
      if (plainIntegerText(static_cast<const unsigned char*>(data), length, codePage, v)) return 0;
      v.form = Value::Dec;
      // 0 means one byte per character, 1 UTF-16 with the low byte first, 2 with the high byte
      // first.
      int wide = codePage == BASE_CP_UTF16LE || codePage == BASE_CP_UTF16 ? 1 : codePage == BASE_CP_UTF16BE ? 2 : 0;
      return baseParseNumericText(static_cast<const unsigned char*>(data), length, wide, (mode & BASE_CVT_LEAD81) != 0,
                                  &v.dec);
    }
    default:
      // Not a number: outside the contract of the numeric conversion.
      return BASE_ERR_INVALID_CHAR_VALUE;
  }
}

// ---- integer targets ----

bool isIntegerTarget(InternalType t) {
  // Depends on the order of InternalType: whatever lies from IT_BIT to IT_UBIGINT counts as an
  // integer. IT_TIMESTAMP is left out because it can take the fraction of a value as its time of
  // day.
  return (t >= IT_BIT && t <= IT_UBIGINT) || t == IT_DATE || t == IT_TIME || t == IT_TIME_FRACTION;
}
bool isWide64(InternalType t) { return t == IT_SBIGINT || t == IT_UBIGINT; }

// Whether -magnitude (negative) or magnitude lies in [lo, hi].
bool inRange(bool negative, uint64_t magnitude, int64_t lo, uint64_t hi) {
  // 0 - lo in unsigned arithmetic is |lo|, even for INT64_MIN. With lo = -128 a magnitude of 128
  // passes and 129 does not; with lo = 0 every negative value fails. A negative zero is treated as
  // zero and goes to the upper test.
  if (negative && magnitude) return magnitude <= 0 - static_cast<uint64_t>(lo) && lo < 0;
  return magnitude <= hi;
}

template <typename T>
void store(void* out, T v) {
  // As with load, out may have any alignment.
  memcpy(out, &v, sizeof v);
}

void setLength(unsigned long* outLength, unsigned long n) {
  // Callers that don't need the length may pass null.
  if (outLength) *outLength = n;
}

// Returns 1 without posting an error; the callers post it, and they store nothing in that case.
int dateFromDay(bool negative, uint64_t magnitude, DATE_STRUCT* d) {
  if (!inRange(negative, magnitude, INT32_MIN, INT32_MAX)) return 1;
  // 0 - magnitude wraps to the two's complement pattern, whose low 32 bits are the negative day.
  // The range test above makes this exact.
  int32_t day = negative ? static_cast<int32_t>(0 - magnitude) : static_cast<int32_t>(magnitude);
  int16_t y;
  BaseJulianToDate(day, &y, &d->month, &d->day);
  d->year = y;
  return 0;
}

int integerToText(bool negative, uint64_t magnitude, long codePage, void* out, unsigned long* outLength,
                  unsigned long size, unsigned short mode) {
  // One sign, up to 20 digits and the NUL that u64Digits adds make 22.
  unsigned char buf[22];
  size_t n = 0;
  if (negative && magnitude) buf[n++] = '-';
  n += static_cast<size_t>(u64Digits(magnitude, buf + n));
  BaseTextWriter w(out, codePage, baseTextRoom(size, codePage));
  // An integer is not shortened, since losing a digit would change its size. Without room for the
  // whole text the call fails before anything is written.
  if (n > w.room()) return failTextRoom(mode);
  w.put(buf, n);
  setLength(outLength, w.bytes(n));
  return 0;
}

int integerToTarget(bool negative, uint64_t magnitude, InternalType target, long codePage, void* out,
                    unsigned long* outLength, unsigned long size, unsigned short mode);

int integerToStructure(bool negative, uint64_t magnitude, InternalType target, void* out, unsigned long* outLength) {
  switch (target) {
    case IT_DATE: {
      DATE_STRUCT d{};
      if (dateFromDay(negative, magnitude, &d)) return fail(BASE_ERR_OUT_OF_RANGE);
      store(out, d);
      setLength(outLength, sizeof d);
      return 0;
    }
    case IT_TIME:
    case IT_TIME_FRACTION: {
      // A time is a second within one day, 0 to 86399. 3661 becomes 01:01:01.
      if ((negative && magnitude) || magnitude >= 86400) return fail(BASE_ERR_OUT_OF_RANGE);
      uint32_t s = static_cast<uint32_t>(magnitude);
      if (target == IT_TIME) {
        TIME_STRUCT t{static_cast<SQLUSMALLINT>(s / 3600), static_cast<SQLUSMALLINT>(s / 60 % 60),
                      static_cast<SQLUSMALLINT>(s % 60)};
        store(out, t);
        setLength(outLength, sizeof t);
      } else {
        BaseTimeFraction t{static_cast<uint16_t>(s / 3600), static_cast<uint16_t>(s / 60 % 60),
                           static_cast<uint16_t>(s % 60), 0};
        store(out, t);
        setLength(outLength, 12);
      }
      return 0;
    }
    case IT_TIMESTAMP: {
      // Zeroed first, so a plain day number becomes midnight of that day.
      TIMESTAMP_STRUCT t{};
      DATE_STRUCT d{};
      if (dateFromDay(negative, magnitude, &d)) return fail(BASE_ERR_OUT_OF_RANGE);
      t.year = d.year;
      t.month = d.month;
      t.day = d.day;
      store(out, t);
      setLength(outLength, sizeof t);
      return 0;
    }
    default:
      return 0;
  }
}

int integerToTarget(bool negative, uint64_t magnitude, InternalType target, long codePage, void* out,
                    unsigned long* outLength, unsigned long size, unsigned short mode) {
  // Without this a negative zero would be stored as -0.0 in the floating-point targets.
  if (negative && magnitude == 0) negative = false;
  switch (target) {
// The range is tested before the store, so the casts can't lose anything and out is untouched on
// failure. Negative values are cast from the wrapped 0 - magnitude: 128 becomes FFFFFFFFFFFFFF80
// (hex), whose low byte is -128 as an int8_t.
#define BASE_INT_TARGET(it, T, lo, hi)                                                  \
  case it:                                                                               \
    if (!inRange(negative, magnitude, lo, hi)) return fail(BASE_ERR_OUT_OF_RANGE);       \
    store<T>(out, negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude)); \
    setLength(outLength, sizeof(T));                                                     \
    return 0;
    BASE_INT_TARGET(IT_BIT, uint8_t, 0, 1)
    BASE_INT_TARGET(IT_STINYINT, int8_t, INT8_MIN, INT8_MAX)
    BASE_INT_TARGET(IT_UTINYINT, uint8_t, 0, UINT8_MAX)
    BASE_INT_TARGET(IT_SSHORT, int16_t, INT16_MIN, INT16_MAX)
    BASE_INT_TARGET(IT_USHORT, uint16_t, 0, UINT16_MAX)
    BASE_INT_TARGET(IT_SLONG, int32_t, INT32_MIN, INT32_MAX)
    BASE_INT_TARGET(IT_ULONG, uint32_t, 0, UINT32_MAX)
    BASE_INT_TARGET(IT_SBIGINT, int64_t, INT64_MIN, INT64_MAX)
    BASE_INT_TARGET(IT_UBIGINT, uint64_t, 0, UINT64_MAX)
#undef BASE_INT_TARGET
    case IT_REAL: {
      // No range test is needed, as the largest 64-bit magnitude is far inside the range of a
      // float. Magnitudes above 2^53 may be rounded.
      double d = static_cast<double>(magnitude);
      store<float>(out, static_cast<float>(negative ? -d : d));
      setLength(outLength, 4);
      return 0;
    }
    case IT_DOUBLE: {
      double d = static_cast<double>(magnitude);
      store<double>(out, negative ? -d : d);
      setLength(outLength, 8);
      return 0;
    }
    case IT_CHAR:
      return integerToText(negative, magnitude, codePage, out, outLength, size, mode);
    default:
      return integerToStructure(negative, magnitude, target, out, outLength);
  }
}

// ---- text of decimals ----

// The plain and exponent forms of a decimal, and their writers.
class DecimalText {
 public:
  // Works out the lengths of both forms up front, so that write can choose before it emits
  // anything. Digits 12345 with exponent 2 are 12.345 in plain form, with 2 integer and 3 fraction
  // digits, or 1.2345E1. Digit 5 with exponent -2 is .005: no integer part and two leading zeros.
  DecimalText(const InternalDecimal& d, short scale, bool marked) : d_(d), marked_(marked) {
    n_ = d.digitCount;
    p_ = d.exponent;
    sign_ = d.negative ? 1 : 0;
    intLen_ = p_ > 0 ? static_cast<size_t>(p_) : 0;
    lead_ = p_ < 0 ? static_cast<size_t>(-p_) : 0;
    size_t skip = p_ > 0 ? static_cast<size_t>(p_) : 0;
    fracDigits_ = n_ > skip ? n_ - skip : 0;
    fracLen_ = lead_ + fracDigits_;
    // Exact decimals are padded to the column's scale, so 12.5 with scale 3 reads 12.500. Marked
    // ones keep just their own digits.
    if (!marked && scale > 0 && fracLen_ < static_cast<size_t>(scale)) fracLen_ = static_cast<size_t>(scale);
    plainLen_ = sign_ + intLen_ + (fracLen_ ? 1 + fracLen_ : 0);
    // The exponent form has one digit before the point where the record has none, so its exponent
    // is one lower.
    int e = p_ - 1;
    expTextLen_ = 0;
    expText_[expTextLen_++] = 'E';
    if (e < 0) expText_[expTextLen_++] = '-';
    expTextLen_ += static_cast<size_t>(u64Digits(static_cast<uint64_t>(e < 0 ? -e : e), expText_ + expTextLen_));
    // With more than one digit, n_ covers the point and the n_ - 1 digits after it.
    expLen_ = sign_ + 1 + (n_ > 1 ? n_ : 0) + expTextLen_;
  }
  size_t plainLen() const { return plainLen_; }
  size_t expLen() const { return expLen_; }
  size_t intPartLen() const { return sign_ + intLen_; }
  // With p_ equal to 1 the exponent would be 0 and the form would only add "E0" to the plain text.
  bool exponentAllowed() const { return marked_ && p_ != 1; }

  // The plain text up to the writer's room: the fraction stops there, and
  // the point only comes with at least one fraction character.
  void writePlain(BaseTextWriter& w) const {
    size_t avail = w.room() - w.count();
    // The 2 stands for the point and one fraction digit; without room for both, neither is
    // written.
    bool fraction = fracLen_ && avail >= sign_ + intLen_ + 2;
    if (!intLen_ && !fraction) {
      // Every digit is cut: the value reads 0.
      w.put('0');
      return;
    }
    if (sign_) w.put('-');
    // Positions past the stored digits are the trailing zeros that normalising removed: digits 12
    // with exponent 4 print as 1200.
    for (size_t i = 0; i < intLen_; i++) w.put(i < n_ ? d_.digits[i] : '0');
    if (fraction) {
      w.put('.');
      w.putZeros(lead_);
      // The fraction digits are the last fracDigits_ of the record, after those used for the
      // integer part.
      w.put(d_.digits + (n_ - fracDigits_), fracDigits_);
      w.putZeros(fracLen_ - lead_ - fracDigits_);
    }
  }
  // First digit, the point and following digits, the exponent.
  void writeExp(BaseTextWriter& w, size_t following, bool point) const {
    if (sign_) w.put('-');
    w.put(d_.digits[0]);
    if (point) w.put('.');
    w.put(d_.digits + 1, following);
    w.put(expText_, expTextLen_);
  }
  // Writes the first form that fits room; 0, 1 when the text was cut
  // (*full: its whole length), or -1 when not even the integer part fits.
  int write(BaseTextWriter& w, size_t* full) const {
    // Order of choice: the whole plain form, the whole exponent form, then a shortened one. Only
    // fraction digits may be given up. An integer part or an exponent that doesn't fit gives -1,
    // because cutting it would change the size of the number.
    size_t room = w.room();
    *full = plainLen_;
    if (plainLen_ <= room) {
      writePlain(w);
      return 0;
    }
    if (exponentAllowed()) {
      if (expLen_ <= room) {
        *full = expLen_;
        writeExp(w, n_ > 1 ? n_ - 1 : 0, n_ > 1);
        return 0;
      }
      // Neither form fits whole. The plain one is cut if it is the shorter of the two and its
      // integer part has room.
      if (plainLen_ < expLen_ && intPartLen() <= room) {
        writePlain(w);
        return 1;
      }
      *full = expLen_;
      // The part of the exponent form that has to stay: sign, first digit and exponent. Digits
      // 123456 with exponent 20 and room 8 have a base of 4, so 8 - 4 - 1 = 3 digits follow the
      // point and the text is 1.234E19.
      size_t base = sign_ + 1 + expTextLen_;
      if (n_ > 1 && base + 1 <= room) {
        size_t following = room - base - 1;
        writeExp(w, following < n_ - 1 ? following : n_ - 1, true);
        return 1;
      }
      if (base <= room) {
        writeExp(w, 0, false);
        return 1;
      }
      return -1;
    }
    // Without an integer part one character is still needed, for the 0 that writePlain puts when
    // the fraction has no room.
    if ((intPartLen() ? intPartLen() : 1) <= room) {
      writePlain(w);
      return 1;
    }
    return -1;
  }

 private:
  // Held by reference: the decimal has to outlive this object and stay unchanged, since the
  // lengths are worked out only once.
  const InternalDecimal& d_;
  bool marked_;
  size_t n_;
  int p_;
  // 0 or 1, so that it can be added to the lengths directly.
  size_t sign_;
  size_t intLen_;
  // Zeros between the point and the first stored digit.
  size_t lead_;
  size_t fracDigits_;
  size_t fracLen_;
  size_t plainLen_;
  // The 'E', a minus sign and the 21 places that u64Digits may use.
  unsigned char expText_[2 + 21];
  size_t expTextLen_;
  size_t expLen_;
};

int decimalToText(const InternalDecimal& d, long codePage, void* out, unsigned long* outLength, unsigned long size,
                  short scale, unsigned short truncation, unsigned short mode) {
  // keepDigits marks values that came from a double or from text with an exponent. For those the
  // exponent form is allowed and padding to the scale is off.
  DecimalText text(d, scale, d.keepDigits != 0);
  BaseTextWriter w(out, codePage, baseTextRoom(size, codePage));
  size_t full = 0;
  int cut = text.write(w, &full);
  if (cut < 0) return failTextRoom(mode);
  if (cut) w.endShort();
  // Under the report rule a cut text gives the length it would have needed, so the caller can see
  // that it was cut; otherwise the length is what was really written.
  size_t reported = cut && truncation == BASE_TRUNC_REPORT ? full : w.count();
  setLength(outLength, w.bytes(reported));
  if (cut) return reportLoss(truncation, mode, true);
  return 0;
}

// ---- decimal targets ----

int decimalToPacked(const InternalDecimal& d, void* out, unsigned long* outLength, unsigned long size, short scale) {
  // size is the precision in digits. The field needs one more half byte for the sign, rounded up
  // to whole bytes: 4 digits and 5 digits both take 3 bytes, with an unused zero in front for 4.
  size_t bytes = (size + 2) / 2;
  unsigned char* p = static_cast<unsigned char*>(out);
  // The digits and the sign are put in with OR, so the field has to start as zeros.
  memset(p, 0, bytes);
  size_t slots = 2 * bytes - 1;  // digit nibbles, the sign nibble last
  if (!isZero(d)) {
    // 12.3 with size 3 and scale 1: the digits 1, 2 and 3 get the places 2, 1 and 0 from the
    // right, and the field is 12 3C (hex).
    for (int i = 0; i < d.digitCount; i++) {
      // Weight of digit i is 10^(exponent - 1 - i); slot 0 is the last digit.
      long fromRight = static_cast<long>(d.exponent) - 1 - i + scale;
      if (fromRight < 0) break;  // fraction beyond the scale: dropped
      // The first digit has the highest place, so a value that is too large fails before any digit
      // is stored; the field has already been zeroed by then.
      if (fromRight >= static_cast<long>(size)) return fail(BASE_ERR_OUT_OF_RANGE);
      size_t nib = slots - 1 - static_cast<size_t>(fromRight);
      unsigned v = static_cast<unsigned>(d.digits[i] - '0');
      p[nib / 2] |= static_cast<unsigned char>(nib % 2 == 0 ? v << 4 : v);
    }
  }
  // The same sign codes that decodePacked reads: 13 for negative, 12 for the rest.
  p[bytes - 1] |= d.negative ? 13 : 12;
  setLength(outLength, bytes);
  return 0;
}

int decimalToDecimal(const InternalDecimal& d, bool text, void* out, unsigned long* outLength, unsigned long size,
                     short scale, unsigned short truncation, unsigned short mode) {
  InternalDecimal r = d;
  uint16_t keep;
  // out is input as well as output here: the caller sets keepDigits in the target record, and a
  // nonzero value asks for the digits as they are, with no check against size and scale. It has to
  // be read before the record is overwritten below.
  memcpy(&keep, static_cast<unsigned char*>(out) + offsetof(InternalDecimal, keepDigits), sizeof keep);
  bool lost = false;
  if (!keep && !isZero(d)) {
    long intDigits = d.exponent > 0 ? d.exponent : 0;
    // The precision leaves size - scale places before the point. With size 5 and scale 2 that is
    // 3, so 1234.5 is refused.
    if (intDigits > static_cast<long>(size) - scale) return fail(BASE_ERR_OUT_OF_RANGE);
    if (scale >= 0) {
      // Extra digits are cut, not rounded. 12.345 at scale 2 keeps 2 + 2 = 4 digits, 12.34; for
      // 0.001 the count is -2 + 2 = 0 and the result is zero.
      long keepCount = static_cast<long>(d.exponent) + scale;  // digits up to the scale
      if (keepCount < d.digitCount) {
        lost = true;
        if (keepCount <= 0) {
          setZero(r);
        } else {
          // Normalised again because the cut may expose zeros: 1.204 at scale 2 leaves 120, stored
          // as 12. The return value needs no check, since the exponent has not changed.
          normalise(r, d.digits, static_cast<int>(keepCount), d.exponent, d.negative, d.keepDigits);
        }
      }
    } else {
      // With a negative scale the value must reach above the places that the scale leaves out: at
      // scale -2 anything nonzero below 100 is refused.
      if (intDigits <= -scale) return fail(BASE_ERR_OUT_OF_RANGE);
      // Digits below 10^-scale must be zeros (normalised digits have none
      // after the last).
      if (truncation != BASE_TRUNC_STRICT && d.digitCount > intDigits + scale) return fail(BASE_ERR_OUT_OF_RANGE);
    }
  }
  memcpy(out, &r, sizeof r);
  setLength(outLength, BASE_DECIMAL_RECORD_LENGTH);
  // With ODBC 3, outside a fetch and for a source that was not text, lost digits are neither an
  // error nor a warning.
  bool counts = !odbc3(mode) || (mode & BASE_CVT_FETCH) || text;
  if (lost && counts) return reportLoss(truncation, mode, true);
  return 0;
}

// Locale "C", made once: numbers never read the process locale.
locale_t cLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

// The decimal as a double, or 34.
uint16_t decimalToDouble(const InternalDecimal& d, double* out) {
  // The first digit has weight 10^(exponent - 1), and a double ends near 1.8 x 10^308.
  if (d.exponent - 1 > 308) return BASE_ERR_OUT_OF_RANGE;
  char text[40];
  size_t n = 0;
  if (d.negative) text[n++] = '-';
  // Digits after the sixteenth are cut. plainIntegerText stops at 16 as well, so that both ways of
  // reading a text give the same double.
  int count = d.digitCount > 16 ? 16 : d.digitCount;
  memcpy(text + n, d.digits, static_cast<size_t>(count));
  n += static_cast<size_t>(count);
  text[n++] = 'E';
  // The digits are written as an integer and the exponent is lowered by their count: 12.34 becomes
  // "1234E-2", which needs no decimal point.
  long e = static_cast<long>(d.exponent) - count;
  if (e < 0) text[n++] = '-';
  n += static_cast<size_t>(u64Digits(static_cast<uint64_t>(e < 0 ? -e : e), reinterpret_cast<unsigned char*>(text + n)));
  text[n] = 0;
  double v = strtod_l(text, nullptr, cLocale());
  // Catches values such as 2E308 that pass the first test and still overflow. A value too small
  // for a double becomes zero or a subnormal, which is no error.
  if (std::isinf(v)) return BASE_ERR_OUT_OF_RANGE;
  *out = v;
  return 0;
}

// Integer part of the decimal: 0, or 34 out of the 32- or 64-bit range.
uint16_t decimalInteger(const InternalDecimal& d, bool wide64, bool* negative, uint64_t* magnitude, bool* lost) {
  *negative = false;
  *magnitude = 0;
  *lost = false;
  if (isZero(d)) return 0;
  long p = d.exponent;
  // The value is below 1 in size, so its integer part is 0 and the digits all count as lost.
  if (p <= 0) {
    *lost = true;
    return 0;
  }
  // The longest unsigned values have 10 and 20 digits. Stopping here also keeps the sum below far
  // from 128-bit overflow, however large the exponent.
  if (p > (wide64 ? 20 : 10)) return BASE_ERR_OUT_OF_RANGE;
  unsigned __int128 v = 0;
  for (long i = 0; i < p; i++) v = v * 10 + (i < d.digitCount ? d.digits[i] - '0' : 0);
  // Tests only the width, 32 or 64 bits; integerToTarget applies the exact range of the target
  // type. Trailing zeros were removed by normalising, so a stored digit past the point means a
  // real loss.
  if (v > (wide64 ? UINT64_MAX : UINT32_MAX)) return BASE_ERR_OUT_OF_RANGE;
  *lost = d.digitCount > p;
  *negative = d.negative != 0;
  *magnitude = static_cast<uint64_t>(v);
  // A negative value may reach 2^31 or 2^63, the size of the lowest signed integer.
  if (*negative && *magnitude > (wide64 ? uint64_t(1) << 63 : uint64_t(1) << 31)) return BASE_ERR_OUT_OF_RANGE;
  return 0;
}

// Declared early because decimalToTarget and doubleToTarget call each other. They can't loop: the
// first hands over only floating-point and timestamp targets, which the second writes itself, and
// the second hands back only targets outside that group.
int doubleToTarget(double v, bool real, bool text, InternalType target, long codePage, void* out,
                   unsigned long* outLength, unsigned long size, short scale, unsigned short truncation,
                   unsigned short mode);

int decimalToTarget(const InternalDecimal& d, bool text, InternalType target, long codePage, void* out,
                    unsigned long* outLength, unsigned long size, short scale, unsigned short truncation,
                    unsigned short mode) {
  if (isIntegerTarget(target)) {
    bool wide64 = isWide64(target);
    bool negative, lost;
    uint64_t magnitude;
    uint16_t err = decimalInteger(d, wide64, &negative, &magnitude, &lost);
    if (err) return fail(err);
    if (integerToTarget(negative, magnitude, target, codePage, out, outLength, size, mode)) return 1;
    // When sending to a 64-bit integer, a lost fraction goes unreported unless the source was
    // text.
    bool counts = !wide64 || !sending(mode) || text;
    if (lost && counts) return reportLoss(truncation, mode, true);
    return 0;
  }
  switch (target) {
    case IT_REAL:
    case IT_DOUBLE:
    case IT_TIMESTAMP: {
      // A whole number of at most 9 digits fits 32 bits, so it takes the exact integer path
      // without the trip through text and strtod_l. That is also why the result of decimalInteger
      // needs no check.
      if (d.exponent >= d.digitCount && d.exponent <= 9) {
        bool negative, lost;
        uint64_t magnitude;
        decimalInteger(d, false, &negative, &magnitude, &lost);
        return integerToTarget(negative, magnitude, target, codePage, out, outLength, size, mode);
      }
      double v = 0;
      uint16_t err = decimalToDouble(d, &v);
      if (err) return fail(err);
      return doubleToTarget(v, false, text, target, codePage, out, outLength, size, scale, truncation, mode);
    }
    case IT_PACKED_DECIMAL:
      return decimalToPacked(d, out, outLength, size, scale);
    case IT_DECIMAL:
      return decimalToDecimal(d, text, out, outLength, size, scale, truncation, mode);
    case IT_CHAR:
      return decimalToText(d, codePage, out, outLength, size, scale, truncation, mode);
    default:
      // Not a numeric target: nothing is written.
      return 0;
  }
}

// v has to be finite. The mark allows the exponent form and turns off padding. A float gets 7
// digits because its widened value shows noise after them: 0.1f is 0.10000000149 as a double and
// comes out as 0.1. Both zeros are handled first and lose their sign.
void doubleToDecimal(double v, bool real, InternalDecimal& d) {
  d.keepDigits = 1;
  if (v == 0) {
    setZero(d);
    return;
  }
  int point = 0;
  int n = doubleDigits(v, real ? 7 : 15, d.digits, &point);
  d.digitCount = static_cast<uint16_t>(n);
  d.exponent = static_cast<int16_t>(point);
  d.negative = v < 0 ? 1 : 0;
}

// Ranges of the integer part of a double per target; a fraction may have
// been dropped. The bounds are exclusive above so that no cast overflows.
bool doubleIntegerFits(double ip, InternalType target, double* lo, double* hiExclusive) {
  // A coarse test that only has to make the cast to a 64-bit integer valid. integerToTarget
  // narrows it: 300 passes here for IT_UTINYINT and is refused there.
  switch (target) {
    case IT_SBIGINT: *lo = -9223372036854775808.0; *hiExclusive = 9223372036854775808.0; break;
    case IT_UBIGINT: *lo = 0; *hiExclusive = 18446744073709551616.0; break;
    case IT_BIT: case IT_UTINYINT: case IT_USHORT: case IT_ULONG: case IT_TIME: case IT_TIME_FRACTION:
      *lo = 0; *hiExclusive = 4294967296.0; break;
    default: *lo = -2147483648.0; *hiExclusive = 2147483648.0; break;
  }
  // NaN fails both comparisons and an infinity fails one, so neither reaches the cast.
  return ip >= *lo && ip < *hiExclusive;
}

int doubleToTimestamp(double v, void* out, unsigned long* outLength) {
  // Written as a negated condition so that NaN is refused too.
  if (!(v >= INT32_MIN && v < 2147483648.0)) return fail(BASE_ERR_OUT_OF_RANGE);
  // Rounding down keeps the time of day positive: -0.25 is day -1 plus 0.75 of a day, 18:00.
  double day = std::floor(v);
  double ns = std::round((v - day) * 86400e9);
  // Rounding may give a full day, as for -1e-17, where day is -1 and the rest rounds to 1. The
  // extra day is carried over so that the hour stays below 24.
  if (ns >= 86400e9) {
    day += 1;
    ns -= 86400e9;
  }
  TIMESTAMP_STRUCT t{};
  DATE_STRUCT d{};
  int64_t dayNumber = static_cast<int64_t>(day);
  if (dateFromDay(dayNumber < 0, dayNumber < 0 ? 0 - static_cast<uint64_t>(dayNumber) : static_cast<uint64_t>(dayNumber), &d))
    return fail(BASE_ERR_OUT_OF_RANGE);
  uint64_t nanos = static_cast<uint64_t>(ns);
  uint64_t secs = nanos / 1000000000u;
  t.year = d.year;
  t.month = d.month;
  t.day = d.day;
  t.hour = static_cast<SQLUSMALLINT>(secs / 3600);
  t.minute = static_cast<SQLUSMALLINT>(secs / 60 % 60);
  t.second = static_cast<SQLUSMALLINT>(secs % 60);
  t.fraction = static_cast<SQLUINTEGER>(nanos % 1000000000u);
  store(out, t);
  setLength(outLength, sizeof t);
  return 0;
}

int doubleToTarget(double v, bool real, bool text, InternalType target, long codePage, void* out,
                   unsigned long* outLength, unsigned long size, short scale, unsigned short truncation,
                   unsigned short mode) {
  if (isIntegerTarget(target)) {
    double ip = 0;
    // modf cuts toward zero and gives both parts the sign of v: -2.7 splits into -2 and -0.7. For
    // -0.5 the integer part is -0.0, which the unsigned targets accept as 0.
    double fraction = std::modf(v, &ip);
    double lo, hi;
    if (!doubleIntegerFits(ip, target, &lo, &hi)) return fail(BASE_ERR_OUT_OF_RANGE);
    bool negative = ip < 0;
    // -ip is at most 2^63, which a 64-bit magnitude holds.
    uint64_t magnitude = static_cast<uint64_t>(negative ? -ip : ip);
    if (integerToTarget(negative, magnitude, target, codePage, out, outLength, size, mode)) return 1;
    // The silent case is the same as in decimalToDecimal, except that a bit target always reports
    // a lost fraction.
    bool counts = !odbc3(mode) || (mode & BASE_CVT_FETCH) || text || target == IT_BIT;
    if (fraction != 0 && counts) return reportLoss(truncation, mode, target == IT_BIT);
    return 0;
  }
  switch (target) {
    case IT_REAL:
      // The limit is the largest finite float. An infinity or a NaN goes through and is stored as
      // such.
      if (!std::isinf(v) && std::fabs(v) > 3.4028234663852886e38) return fail(BASE_ERR_OUT_OF_RANGE);
      store<float>(out, static_cast<float>(v));
      setLength(outLength, 4);
      return 0;
    case IT_DOUBLE:
      store<double>(out, v);
      setLength(outLength, 8);
      return 0;
    case IT_TIMESTAMP:
      return doubleToTimestamp(v, out, outLength);
    case IT_CHAR: {
#if !WD_BASE_UTF16
      // The 8-bit build formats finite values by its own rules.
      if (std::isfinite(v)) return baseFloatText8(v, real, codePage, out, outLength, size, truncation, mode);
#endif
      InternalDecimal d;
      unsigned short written = 0;
      int done = 0;
      // Three outcomes: done set means the whole text is written; a written count equal to the
      // record length means that d holds the digits for a shortened text; otherwise there was no
      // room for a single character and d is not filled.
      BaseDoubleToString(v, real ? IT_REAL : IT_DOUBLE, out, static_cast<long>(size), &written, codePage, &d, &done);
      if (done) {
        setLength(outLength, written);
        return 0;
      }
      if (written != BASE_DECIMAL_RECORD_LENGTH) {
        // No room at all: the digits are made here.
        if (!std::isfinite(v)) return failTextRoom(mode);
        doubleToDecimal(v, real, d);
      }
      return decimalToText(d, codePage, out, outLength, size, scale, truncation, mode);
    }
    default: {
      // doubleDigits can't take an infinity or a NaN, and these targets have no way to store one.
      if (!std::isfinite(v)) return fail(BASE_ERR_OUT_OF_RANGE);
      InternalDecimal d;
      doubleToDecimal(v, real, d);
      return decimalToTarget(d, text, target, codePage, out, outLength, size, scale, truncation, mode);
    }
  }
}

}  // namespace

// ---- readers ----

void simpleConvert(const unsigned char* digits, unsigned long count, uint32_t* value) {
  // The characters are not checked, so the caller must pass digits only. Up to 9 of them are
  // certain to fit 32 bits.
  uint32_t v = 0;
  for (unsigned long i = 0; i < count; i++) v = v * 10 + static_cast<uint32_t>(digits[i] - '0');
  *value = v;
}

// Splits off the last nine digits for the 32-bit version and calls itself for the rest:
// 12345678901 is 12 x 10^9 + 345678901. The type of the value pointer selects the overload.
void simpleConvert(const unsigned char* digits, unsigned long count, uint64_t* value) {
  if (count <= 9) {
    uint32_t v;
    simpleConvert(digits, count, &v);
    *value = v;
    return;
  }
  uint64_t high;
  uint32_t low;
  simpleConvert(digits, count - 9, &high);
  simpleConvert(digits + count - 9, 9, &low);
  *value = high * 1000000000u + low;
}

// Returns the number of characters read, or 0 if there is no digit or the exponent doesn't fit a
// short; *exponent is set only on success. "-12" gives 3 and -12.
long expConvert(const unsigned char* text, long length, short* exponent) {
  long i = 0;
  bool negative = false;
  if (i < length && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long first = i;
  long v = 0;
  while (i < length && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + (text[i] - '0');
    // Stopping at once keeps v from overflowing on a long run of digits.
    if (v > 32768) return 0;
    i++;
  }
  if (i == first || v > (negative ? 32768 : 32767)) return 0;
  *exponent = static_cast<short>(negative ? -v : v);
  return i;
}

uint16_t baseParseNumericText(const unsigned char* text, long length, int wide, int lead81, InternalDecimal* out) {
  unsigned char narrowed[1024];
  // A negative length means terminated text. The wide form ends at a unit whose two bytes are both
  // zero.
  if (length < 0) {
    length = 0;
    if (wide)
      while (text[2 * length] || text[2 * length + 1]) length++;
    else
      while (text[length]) length++;
  } else if (wide) {
    // From here on length counts UTF-16 units, not bytes.
    length /= 2;
  }
  if (wide) {
    // Units in the code page's byte order; only ASCII can be a number.
    auto unit = [&](long i) -> unsigned {
      return wide == 2 ? (unsigned(text[2 * i]) << 8) | text[2 * i + 1] : (unsigned(text[2 * i + 1]) << 8) | text[2 * i];
    };
    // Blanks are trimmed at both ends before copying, so that padding does not use up the buffer.
    long end = length;
    while (end > 0 && isBlank(unit(end - 1))) end--;
    long start = 0;
    while (start < end && isBlank(unit(start))) start++;
    if (end - start > static_cast<long>(sizeof narrowed)) end = start + static_cast<long>(sizeof narrowed);
    for (long i = start; i < end; i++) {
      unsigned u = unit(i);
      if (u > 127) return BASE_ERR_INVALID_CHAR_VALUE;
      narrowed[i - start] = static_cast<unsigned char>(u);
    }
    text = narrowed;
    length = end - start;
  }
  long i = 0;
  // With lead81 set, the byte pair 81 40 (hex) in narrow text counts as one blank and is skipped
  // as a whole.
  auto skipBlanks = [&]() {
    for (;;) {
      if (i < length && isBlank(text[i]))
        i++;
      else if (lead81 && !wide && i + 1 < length && text[i] == 0x81 && text[i + 1] == 0x40)
        i += 2;
      else
        break;
    }
  };
  skipBlanks();
  int negative = 0;
  if (i < length && (text[i] == '-' || text[i] == '+')) {
    negative = text[i++] == '-';
    skipBlanks();
  }
  unsigned char digits[BASE_DECIMAL_DIGITS];
  int count = 0;
  long point = 0;
  // anyDigit is kept apart from count because leading zeros are not stored: "0" is a number
  // although count stays 0, while "." is not.
  bool anyDigit = false, seenPoint = false, mark = false;
  for (; i < length; i++) {
    unsigned char c = text[i];
    if (c >= '0' && c <= '9') {
      anyDigit = true;
      // Leading zeros only move the point, and only when they come after it: "0.005" gives the
      // digit 5 with point -2.
      if (count == 0 && c == '0') {
        if (seenPoint) point--;
        continue;
      }
      // Too many significant digits are an error here, unlike in normalise, which cuts them.
      if (count >= BASE_DECIMAL_DIGITS - 1) return BASE_ERR_INVALID_CHAR_VALUE;
      digits[count++] = c;
      if (!seenPoint) point++;
    } else if (c == '.') {
      if (seenPoint) return BASE_ERR_INVALID_CHAR_VALUE;
      seenPoint = true;
    } else if (c == 'e' || c == 'E') {
      if (!anyDigit) return BASE_ERR_INVALID_CHAR_VALUE;
      short e = 0;
      long used = expConvert(text + i + 1, length - i - 1, &e);
      if (used == 0) return BASE_ERR_INVALID_CHAR_VALUE;
      i += 1 + used;
      // "1.5E3" has the digits 15 and point 1, which the exponent raises to 4: 1500. The mark
      // makes the record keep its own digits later and allows the exponent form in text.
      point += e;
      mark = true;
      break;
    } else {
      break;
    }
  }
  // Trailing blanks of wide text were removed before it was copied.
  if (!wide)
    while (i < length && isBlank(text[i])) i++;
  // A terminator ends the text.
  if (i < length && text[i] != 0) return BASE_ERR_INVALID_CHAR_VALUE;
  if (!anyDigit) return BASE_ERR_INVALID_CHAR_VALUE;
  return normalise(*out, digits, count, point, negative, mark);
}

// ---- the formatter of doubles ----

void BaseDoubleToString(double value, InternalType type, void* out, long outSize, unsigned short* written,
                        long codePage, InternalDecimal* overflow, int* done) {
  *written = 0;
  *done = 0;
  // Without any room both outputs stay 0, which tells the caller that overflow has not been
  // filled.
  if (outSize <= 0) return;
  BaseTextWriter w(out, codePage, baseTextRoom(static_cast<unsigned long>(outSize), codePage));
  if (w.room() == 0) return;
  // signbit also sees the sign of a NaN, which a comparison with 0 would miss. For a zero it is
  // not used: -0.0 prints as 0.
  bool negative = std::signbit(value);
  auto finish = [&]() {
    *written = static_cast<unsigned short>(w.bytes(w.count()));
    *done = 1;
  };
  if (value == 0) {
    w.put('0');
    finish();
    return;
  }
  if (!std::isfinite(value)) {
    static const unsigned char kInf[] = "INF", kQnan[] = "QNAN", kSnan[] = "SNAN";
    const unsigned char* name = kInf;
    if (std::isnan(value)) {
      uint64_t bits;
      memcpy(&bits, &value, sizeof bits);
      // The top fraction bit of an IEEE double tells a quiet NaN from a signalling one.
      name = (bits >> 51) & 1 ? kQnan : kSnan;
    }
    size_t nameLen = strlen(reinterpret_cast<const char*>(name));
    size_t len = (negative ? 1 : 0) + 3 + nameLen;
    if (len <= w.room()) {
      if (negative) w.put('-');
      w.put(reinterpret_cast<const unsigned char*>("1.#"), 3);
      w.put(name, nameLen);
      finish();
      return;
    }
    // Read back as the digits "1#NAME0" with the point after the first.
    overflow->exponent = 1;
    // The names go into a decimal record so that decimalToText can shorten them like a number:
    // with room for 4 characters infinity reads 1.#I. This record holds characters that are not
    // digits, so it is fit for text output only.
    overflow->negative = negative ? 1 : 0;
    overflow->keepDigits = 1;
    overflow->digits[0] = '1';
    overflow->digits[1] = '#';
    memcpy(overflow->digits + 2, name, nameLen);
    overflow->digits[2 + nameLen] = '0';
    overflow->digitCount = static_cast<uint16_t>(3 + nameLen);
    *written = static_cast<unsigned short>(BASE_DECIMAL_RECORD_LENGTH);
    return;
  }
  InternalDecimal d;
  doubleToDecimal(value, type == IT_REAL, d);
  DecimalText text(d, 0, true);
  if (text.plainLen() <= w.room()) {
    text.writePlain(w);
    finish();
    return;
  }
  // When the exponent equals the digit count, the plain form is just the digits, and the exponent
  // form could only be longer.
  if (d.exponent != d.digitCount && text.exponentAllowed() && text.expLen() <= w.room()) {
    text.writeExp(w, d.digitCount - 1u, d.digitCount > 1);
    finish();
    return;
  }
  *overflow = d;
  *written = static_cast<unsigned short>(BASE_DECIMAL_RECORD_LENGTH);
}

// ---- 128-bit magnitudes ----

int BaseConvertNumStringToHexHuge(const unsigned char* digits, unsigned short count, unsigned char* out16) {
  unsigned __int128 v = 0;
  const unsigned __int128 kMax = ~static_cast<unsigned __int128>(0);
  for (unsigned short i = 0; i < count; i++) {
    unsigned d = static_cast<unsigned>(digits[i] - '0');
    // Tested before the step, so that v x 10 + d can't wrap. On failure out16 is left untouched.
    if (v > (kMax - d) / 10) {
      addOdbcError(BASE_ERR_OUT_OF_RANGE, BASE_MSG_VALUE_TOO_LARGE);
      return 1;
    }
    v = v * 10 + d;
  }
  // Least significant byte first, the order in which BaseConvertHexHugeToNumString reads it back.
  for (int i = 0; i < 16; i++) out16[i] = static_cast<unsigned char>(v >> (8 * i));
  return 0;
}

// The result has up to 39 digits and a NUL, so digits needs room for 40 characters.
void BaseConvertHexHugeToNumString(const void* in16, unsigned char* digits) {
  const unsigned char* p = static_cast<const unsigned char*>(in16);
  unsigned __int128 v = 0;
  for (int i = 15; i >= 0; i--) v = (v << 8) | p[i];
  unsigned char tmp[40];
  int n = 0;
  // The body runs at least once, so that zero gives "0". The digits come out last first and are
  // turned round below.
  do {
    tmp[n++] = static_cast<unsigned char>('0' + static_cast<unsigned>(v % 10));
    v /= 10;
  } while (v);
  for (int i = 0; i < n; i++) digits[i] = tmp[n - 1 - i];
  digits[n] = 0;
}

// ---- the conversion ----

int BaseConvertNum(InternalType source, long sourceCodePage, const void* data, long length, InternalType target,
                   long targetCodePage, void* out, unsigned long* outLength, unsigned long size, short scale,
                   unsigned short truncation, unsigned short mode) {
  Value v;
  uint16_t err = decode(source, sourceCodePage, data, length, scale, mode, v);
  if (err) return fail(err);
  switch (v.form) {
    case Value::Int:
      // integerToTarget has no case for these two targets and would write nothing, so the integer
      // is first made into a decimal with the point after its last digit.
      if (target == IT_PACKED_DECIMAL || target == IT_DECIMAL) {
        unsigned char buf[21];
        int n = u64Digits(v.magnitude, buf);
        normalise(v.dec, buf, n, n, v.negative, 0);
        // An integer has no fraction to lose, so the text flag, which only matters for reporting a
        // loss, can be false here even for a text source.
        return decimalToTarget(v.dec, false, target, targetCodePage, out, outLength, size, scale, truncation, mode);
      }
      return integerToTarget(v.negative, v.magnitude, target, targetCodePage, out, outLength, size, mode);
    case Value::Dbl:
      return doubleToTarget(v.dbl, v.real, v.text, target, targetCodePage, out, outLength, size, scale, truncation,
                            mode);
    case Value::Dec:
    default:
      return decimalToTarget(v.dec, v.text, target, targetCodePage, out, outLength, size, scale, truncation, mode);
  }
}
