// Integers, floating point, numeric with 128-bit magnitudes, and money.
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tdsconv.h"
#include "tdsconvimpl.h"
#include "tdsformat.h"
#include "tdshandles.h"
#include "tdsruntime.h"

namespace tdsw {

// Converts number values held as text, integers, floating point, 128-bit decimals, money counts or
// one-field intervals into fixed-width, float, numeric or money results. Each conversion entry
// point normalises its source first, to 8-bit text, a 64-bit value, a double or a sign and
// magnitude, and then checks the range before it writes the output. Text goes through shared
// parsers that also serve one another: an exponent inside numeric text is itself read by the
// fixed-point conversion. Results come back as an id, where 0 is success and kCvtFractionTruncated
// still delivers a value. For numeric targets the caller must fill in precision and scale
// beforehand, because they steer the conversion.
const unsigned char NumeLenToPrec[16] = {2, 4, 7, 9, 12, 14, 16, 19, 21, 24, 26, 28, 31, 33, 36, 38};

namespace {

using u128 = unsigned __int128;

// Byte 0 is the least significant, so the loop starts at byte 15 and shifts each earlier byte in
// below it.
u128 load(const unsigned char* magnitude) {
  u128 v = 0;
  for (int i = 15; i >= 0; --i) v = v << 8 | magnitude[i];
  return v;
}

// Writes all 16 bytes, least significant first, and returns how many are in use: 258 is stored as
// 2, 1, 0 and so on with length 2. Zero gives length 0.
int32_t store(unsigned char* magnitude, u128 v) {
  int32_t length = 0;
  for (int i = 0; i < 16; ++i) {
    magnitude[i] = static_cast<unsigned char>(v);
    if (magnitude[i]) length = i + 1;
    v >>= 8;
  }
  return length;
}

// 10^38 - 1: the most a numeric value holds.
const u128 kNumericMax = static_cast<u128>(0x4B3B4CA85A86C47Aull) << 64 | 0x098A223FFFFFFFFFull;

// Byte width of an integer target or source. Whatever is not listed counts as 8 bytes, which is
// how the 64-bit types get their width.
int widthOf(int t) {
  switch (t) {
    case SQL_C_UTINYINT: case SQL_C_STINYINT: case SQL_C_TINYINT: case SQL_C_BIT: return 1;
    case SQL_C_USHORT: case SQL_C_SSHORT: case SQL_C_SHORT: return 2;
    case SQL_C_ULONG: case SQL_C_SLONG: case SQL_C_LONG: return 4;
    default: return 8;
  }
}

// Tells whether a value may be copied byte for byte without a range check. The plain C type pairs
// with its signed and its unsigned form, but those two do not pair with each other: SQL_C_STINYINT
// to SQL_C_UTINYINT must go through the range test.
bool copyPair(int in, int out) {
  if (in == out) return true;
  auto pair = [&](int a, int b, int c) {
    return (in == a && (out == b || out == c)) || (out == a && (in == b || in == c));
  };
  return pair(SQL_C_TINYINT, SQL_C_UTINYINT, SQL_C_STINYINT) || pair(SQL_C_SHORT, SQL_C_USHORT, SQL_C_SSHORT) ||
         pair(SQL_C_LONG, SQL_C_ULONG, SQL_C_SLONG);
}

// The 8-bit text of a text or numeric source: into buffer (size bytes),
// or for a long UTF-16 text into an allocated block (*allocated).
uint16_t sourceText(ConnectionRecord* connection, const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, int scale,
                    bool trim, char* buffer, int size, const char** text, int* length, char** allocated) {
  *allocated = nullptr;
  // The source's own bytes are handed back, not a copy. They need not end in a zero, so callers
  // have to work with *length.
  if (fTypeIn == SQL_C_CHAR) {
    *text = static_cast<const char*>(lpIn);
    *length = static_cast<int>(cbIn);
    return 0;
  }
  if (fTypeIn == SQL_C_NUMERIC) {
    // numerictostring counts digits alone against its room; the three bytes held back take the
    // sign, the point and the closing zero.
    if (!numerictostring(static_cast<const SQL_NUMERIC_STRUCT*>(lpIn), buffer, size - 3, scale))
      return kCvtOutOfRange;
    *text = buffer;
    *length = static_cast<int>(strlen(buffer));
    return 0;
  }
  // UTF-16: an aligned copy, then through the numeric converter.
  int units = static_cast<int>(cbIn / 2);
  uint16_t stack[623];
  uint16_t* wide = stack;
  if (units > 623) {
    wide = static_cast<uint16_t*>(malloc(static_cast<size_t>(units) * 2));
    if (!wide) return kCvtMemory;
  }
  // The source may sit at an odd address, so its units are copied before being read as uint16_t.
  memcpy(wide, lpIn, static_cast<size_t>(units) * 2);
  const uint16_t* from = wide;
  if (trim) units = FindSigNumberW(&from, units);
  char* out = buffer;
  int room = size;
  char* big = nullptr;
  // Room is reckoned at four bytes for each unit plus the closing zero. With a buffer of 623
  // bytes, up to 155 units stay in it and 156 need the heap block.
  if (units * 4 + 1 > size) {
    room = units * 4 + 1;
    big = static_cast<char*>(malloc(static_cast<size_t>(room)));
    if (!big) {
      if (wide != stack) free(wide);
      return kCvtMemory;
    }
    out = big;
  }
  // Text that is empty, or became empty by trimming, skips the converter and gives length 0. That
  // keeps it apart from a failed conversion, where n is also not positive.
  int n = units > 0 ? cvt::narrow(connection, from, units, out, room - 1) : 0;
  if (wide != stack) free(wide);
  if (units > 0 && n <= 0) {
    free(big);
    return CodePageFailure(connection);
  }
  // From here the caller owns big through *allocated and must free it once it is done with *text,
  // which points into it.
  out[n] = 0;
  *text = out;
  *length = n;
  *allocated = big;
  return 0;
}

bool hasExponent(const char* text, int length) {
  for (int i = 0; i < length && text[i]; ++i)
    if (text[i] == 'e' || text[i] == 'E') return true;
  return false;
}

// Magnitude, sign, precision and scale of a value on its way to numeric.
struct Decimal {
  // Value is magnitude / 10^scale; scale can be negative, which means whole trailing zeros are
  // left out of the magnitude.
  u128 magnitude = 0;
  bool negative = false;
  int precision = 0;
  int scale = 0;
};

}  // namespace

// Appends one decimal digit: 12 with digit 5 becomes 125. The length is recomputed from the stored
// bytes, and is 0 while the value is still zero.
void numeric_shift10add(NumericAccumulator* accumulator, unsigned digit) {
  u128 v = load(accumulator->magnitude) * 10 + digit;
  accumulator->length = store(accumulator->magnitude, v);
}

// The dividend is loaded in full before the quotient is stored, so both may be the same
// accumulator.
void numeric_div10(NumericAccumulator* quotient, const NumericAccumulator* dividend, unsigned* remainder) {
  u128 v = load(dividend->magnitude);
  *remainder = static_cast<unsigned>(v % 10);
  int32_t length = store(quotient->magnitude, v / 10);
  // A zero quotient still counts as one byte long, unlike the 0 that numeric_shift10add leaves for
  // a zero value.
  quotient->length = length > 0 ? length : 1;
}

namespace {

// The significant part of a number's text, in 8-bit or UTF-16 units.
template <typename Unit>
int significantPart(const Unit** text, int length) {
  // Narrows the pointer and length without changing the text. " 007.500 " becomes "7.500" after
  // the front and the end blanks are done, then "7.5". A sign stops the stripping of leading
  // zeros, so "-007" keeps them.
  const Unit* p = *text;
  int n = length;
  while (n > 0 && *p == ' ') {
    ++p;
    --n;
  }
  int zeros = 0;
  while (n > 0 && *p == '0') {
    ++p;
    --n;
    ++zeros;
  }
  // One zero is given back unless a digit from 1 to 9 follows, so that "000" leaves "0" and "00.5"
  // leaves "0.5".
  if (zeros > 0 && (n == 0 || !(*p >= '1' && *p <= '9'))) {
    --p;
    ++n;
  }
  while (n > 0 && p[n - 1] == ' ') --n;
  int end = n;
  while (end > 0 && p[end - 1] == '0') --end;
  // Trailing zeros go only when the digits before them lead back to a point. "100" has no point
  // and "1.5e10" stops at the 'e', so both keep their zeros; dropping them would change the value.
  if (end < n) {
    int k = end;
    while (k > 0 && p[k - 1] >= '0' && p[k - 1] <= '9') --k;
    if (k > 0 && p[k - 1] == '.') {
      n = end;
      // "." alone: the "0" behind it.
      if (n == 1 && p[0] == '.') ++p;
    }
  }
  *text = p;
  return n;
}

}  // namespace

int FindSigNumber(const char** text, int length) { return significantPart(text, length); }

int FindSigNumberW(const uint16_t** text, int units) { return significantPart(text, units); }

// Reads at most five leading digits and stops at the first other character; text that does not
// begin with a digit gives 0.
uint16_t GetInt(const char* text, int length) {
  uint16_t value = 0;
  for (int i = 0; i < length && i < 5 && text[i] >= '0' && text[i] <= '9'; ++i)
    value = static_cast<uint16_t>(value * 10 + (text[i] - '0'));
  return value;
}

// Gives the number times 10^scale as a 64-bit integer, without passing through a double:
// "12.34567" with scale 4 gives 123456 and kCvtFractionTruncated. The value is written on success
// and on truncation, and left alone on the other results.
uint16_t CharToBigint(const char* text, int length, void* value, int scale, int unsignedFlag) {
  if (length <= 0) return kCvtInvalidValue;
  if (text[0] == ' ' || text[length - 1] == '-' || text[length - 1] == ' ') length = FindSigNumber(&text, length);
  if (length <= 0 || text[0] == 0) return kCvtInvalidValue;
  bool negative = false;
  int i = 0;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    ++i;
  }
  // The signed limit is 2^63, one above INT64_MAX, so that the digits of the smallest int64_t can
  // be gathered. The sign decides at the end whether that magnitude is allowed.
  uint64_t limit = unsignedFlag ? UINT64_MAX : 9223372036854775808ull;
  uint64_t magnitude = 0;
  bool point = false, digit = false;
  int fractionDigits = 0;
  uint16_t id = 0;
  for (; i < length && text[i]; ++i) {
    char c = text[i];
    if (c == '.') {
      if (point) return kCvtInvalidValue;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return kCvtInvalidValue;
    digit = true;
    if (point) {
      // Digits past the scale are still checked to be digits, but only a nonzero one counts as a
      // loss: "1.50" with scale 1 gives 15 and no truncation.
      if (fractionDigits >= scale) {
        if (c != '0') id = kCvtFractionTruncated;
        continue;
      }
      ++fractionDigits;
    }
    unsigned d = static_cast<unsigned>(c - '0');
    // The test is turned round to avoid overflow: magnitude * 10 + d stays within limit exactly
    // when magnitude is at most (limit - d) / 10.
    if (magnitude > (limit - d) / 10) return kCvtOutOfRange;
    magnitude = magnitude * 10 + d;
  }
  // Catches text such as "-" or ".", which passes the loop without holding a number.
  if (!digit) return kCvtInvalidValue;
  // Supplies the places the text did not have: "1.5" with scale 4 holds 15 after one fraction
  // digit and is multiplied three times to 15000.
  for (int k = fractionDigits; k < scale; ++k) {
    uint64_t top = unsignedFlag ? UINT64_MAX : 9223372036854775807ull;
    if (magnitude > top / 10) return kCvtOutOfRange;
    magnitude *= 10;
  }
  uint64_t result;
  if (negative) {
    // An unsigned reading refuses a minus sign even before zero, so callers that accept negative
    // text must pass unsignedFlag as 0.
    if (unsignedFlag || magnitude > 9223372036854775808ull) return kCvtOutOfRange;
    // Two's complement negation in unsigned arithmetic, which also works for 2^63, where negating
    // an int64_t would overflow.
    result = ~magnitude + 1;
  } else {
    if (!unsignedFlag && magnitude > 9223372036854775807ull) return kCvtOutOfRange;
    result = magnitude;
  }
  memcpy(value, &result, 8);
  return id;
}

// Works on a terminated copy, because strtod needs a closing zero that the source text may lack.
// *value is written on success alone.
uint16_t CharToDouble(const char* text, int length, double* value) {
  length = FindSigNumber(&text, length);
  if (length > 621) return kCvtOutOfRange;
  if (length <= 0) return kCvtInvalidValue;
  char copy[624];
  for (int i = 0; i < length; ++i) {
    // Decimal text only: no hexadecimal, infinity or NaN forms.
    if (!strchr("0123456789+-.eE", text[i]) || text[i] == 0) return kCvtInvalidValue;
    copy[i] = text[i];
  }
  copy[length] = 0;
  errno = 0;
  char* end = nullptr;
  double v = strtod(copy, &end);
  // The character test lets through forms such as "1.2.3" or "1e"; strtod stops early on those,
  // and the leftover text rejects them.
  if (end == copy || *end) return kCvtInvalidValue;
  if (errno == ERANGE) return kCvtOutOfRange;
  *value = v;
  return 0;
}

// Builds the digits backwards and then prints them from the top. Returns 1, or 0 when they do not
// fit. A scale other than SCALE_NOT_GIVEN replaces the one in the struct.
int numerictostring(const SQL_NUMERIC_STRUCT* numeric, char* text, int room, int scale) {
  int effective = scale == SCALE_NOT_GIVEN ? static_cast<signed char>(numeric->scale) : scale;
  if (effective > 127 || effective < -128) return 0;
  u128 v = load(numeric->val);
  char digits[200];
  int n = 0;
  do {
    if (n >= static_cast<int>(sizeof digits)) return 0;
    digits[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0 || n < effective);
  int zeros = effective < 0 ? -effective : 0;
  // room covers digits and appended zeros only; the caller must have three more bytes for the
  // sign, the point and the closing zero.
  if (n + zeros > room) return 0;
  char* p = text;
  if (numeric->sign == 0) *p++ = '-';
  for (int i = n - 1; i >= 0; --i) {
    // The digit loop pads to at least the scale, so there is no leading zero before the point: 5
    // with scale 2 prints as ".05". With scale -2, 123 prints as "12300".
    if (effective > 0 && i == effective - 1) *p++ = '.';
    *p++ = digits[i];
  }
  for (int i = 0; i < zeros; ++i) *p++ = '0';
  *p = 0;
  return 1;
}

// Takes the wanted precision and scale from *numeric and fills in its val and sign. Since val is
// cleared at once, a caller that must keep the old value on failure has to pass a copy.
uint16_t stringtonumeric(const char* text, int length, SQL_NUMERIC_STRUCT* numeric, SQLLEN* lpcbOutUsed) {
  memset(numeric->val, 0, sizeof numeric->val);
  int P = numeric->precision > 38 ? 38 : numeric->precision;
  int S = static_cast<signed char>(numeric->scale);
  char rewritten[640];
  int e = -1;
  for (int i = 0; i < length && text[i]; ++i)
    if (text[i] == 'e' || text[i] == 'E') {
      e = i;
      break;
    }
  if (e >= 0) {
    int16_t exponent = 0;
    // The exponent is read as a 16-bit integer. A null connection will do, since the 8-bit text
    // path does not use it. A fractional exponent such as "2.5" is turned into an invalid value
    // just below.
    uint16_t id = ConvertToFixed(nullptr, text + e + 1, SQL_C_CHAR, length - e - 1, &exponent, SQL_C_SHORT, 2,
                                 nullptr, SCALE_NOT_GIVEN);
    if (id == kCvtFractionTruncated) return kCvtInvalidValue;
    if (id) return id;
    length = e;
    if (exponent != 0) {
      int magnitude = exponent < 0 ? -exponent : exponent;
      // Bounds the digits plus the zeros the exponent can add, so that the rewritten text stays
      // inside its 640 bytes.
      if (length + 1 + magnitude > 622) return kCvtOutOfRange;
      int i = 0;
      while (i < length && text[i] == ' ') ++i;
      char sign = 0;
      if (i < length && (text[i] == '-' || text[i] == '+')) sign = text[i++];
      char digits[640];
      int d = 0, pointAt = -1;
      for (; i < length; ++i) {
        if (text[i] == '.') {
          if (pointAt >= 0) return kCvtInvalidValue;
          pointAt = d;
        } else if (text[i] >= '0' && text[i] <= '9') {
          digits[d++] = text[i];
        } else if (text[i] != ' ') {
          return kCvtInvalidValue;
        }
      }
      if (pointAt < 0) pointAt = d;
      // Moving the point replaces the exponent. "1.25" has digits 125 and its point at 1: e1 puts
      // it at 2 for "12.5", e-2 at -1 for ".0125", and e4 at 5 for "12500".
      int newPoint = pointAt + exponent;
      int n = 0;
      if (sign == '-') rewritten[n++] = '-';
      if (newPoint <= 0) {
        rewritten[n++] = '.';
        for (int k = 0; k < -newPoint; ++k) rewritten[n++] = '0';
        for (int k = 0; k < d; ++k) rewritten[n++] = digits[k];
      } else if (newPoint >= d) {
        for (int k = 0; k < d; ++k) rewritten[n++] = digits[k];
        for (int k = d; k < newPoint; ++k) rewritten[n++] = '0';
      } else {
        for (int k = 0; k < d; ++k) {
          if (k == newPoint) rewritten[n++] = '.';
          rewritten[n++] = digits[k];
        }
      }
      rewritten[n] = 0;
      text = rewritten;
      length = n;
    }
  }
  int i = 0;
  while (i < length && text[i] == ' ') ++i;
  bool negative = false;
  if (i < length && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const char* p = text + i;
  // Trimming starts behind the sign, which would otherwise shield leading zeros. It also removes
  // trailing fraction zeros, and the truncation tests below rely on that.
  int n = FindSigNumber(&p, length - i);
  u128 v = 0;
  int d = 0, point = -1;
  bool sawDigit = false;
  uint16_t id = 0;
  for (int k = 0; k < n && p[k]; ++k) {
    char c = p[k];
    if (c == '.') {
      if (point >= 0) return kCvtInvalidValue;
      point = d;
      continue;
    }
    if (c < '0' || c > '9') return kCvtInvalidValue;
    sawDigit = true;
    // Leading zeros before the point take up no precision; zeros behind the point do count.
    if (c == '0' && d == 0 && point < 0) continue;
    // Before the point at most P - S digits fit, and one more is a range error: with precision 5
    // and scale 2, "1234" fails at the 4. Behind the point, running out of precision merely
    // truncates.
    if (d >= P || (point < 0 && d >= P - S)) {
      if (point < 0) return kCvtOutOfRange;
      id = kCvtFractionTruncated;
      break;
    }
    // Even a zero met here means a loss, because trailing fraction zeros are already gone and a
    // nonzero digit must follow.
    if (point >= 0 && d - point >= S) {
      id = kCvtFractionTruncated;
      break;
    }
    v = v * 10 + static_cast<unsigned>(c - '0');
    ++d;
  }
  if (!sawDigit) return kCvtInvalidValue;
  if (point < 0) point = d;
  for (int f = d - point; f < S; ++f) {
    // Checking before the multiplication keeps v at or below kNumericMax.
    if (v > kNumericMax / 10) return kCvtOutOfRange;
    v *= 10;
  }
  // Runs for a negative scale, where whole digits have to be dropped: at scale -2, 1200 becomes
  // 12, while 1250 would lose a digit of the integer part and is refused.
  for (int f = d - point; f > S; --f) {
    if (v % 10) return kCvtOutOfRange;
    v /= 10;
  }
  store(numeric->val, v);
  // Sign 1 is positive and 0 negative; zero is stored as positive even from "-0".
  numeric->sign = v == 0 ? 1 : (negative ? 0 : 1);
  if (lpcbOutUsed) *lpcbOutUsed = 19;
  return id;
}

uint16_t ConvertDoubleToNumericDecimal(double value, int digits, SQL_NUMERIC_STRUCT* numeric, SQLLEN* lpcbOutUsed) {
  int S = static_cast<signed char>(numeric->scale);
  double half = 0.5 * pow(10.0, -S);
  double sum = value < 0 ? value - half : value + half;
  // One digit more than the precision is printed, so that the part to be cut is still visible to
  // the parser.
  int count = digits < numeric->precision + 1 ? digits : numeric->precision + 1;
  if (count < 1) count = 1;
  if (count > 40) count = 40;
  char text[320];
  snprintf(text, sizeof text, "%.*g", count, sum);
  uint16_t id = stringtonumeric(text, static_cast<int>(strlen(text)), numeric, lpcbOutUsed);
  // The cut is the second half of the rounding, so it is not reported as truncation.
  return id == kCvtFractionTruncated ? 0 : id;
}

// Joins the halves into a signed count of ten-thousandths: high 0 and low 12345 give 1.2345.
double MoneyToDouble(const ServerMoney* money) {
  int64_t count = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(money->high)) << 32) | money->low);
  return static_cast<double>(count) / 10000.0;
}

uint16_t DoubleToMoney(double value, ServerMoney* money, int digits) {
  double magnitude = value < 0 ? -value : value;
  // Written as a negated comparison so that NaN, for which every ordering test is false, is
  // refused too.
  if (!(magnitude < 922337203685477.6)) return kCvtOutOfRange;
  // The count comes from the value's decimal digits, not from the binary
  // product value * 10000, which reads 1.0001 as 1.0000: at most 15 digits,
  // as many as a double keeps of the decimal text it was read from.
  int most = magnitude >= 1e14 ? 16 : 15;  // the top of the range needs all its digits
  if (digits < 1) digits = 1;
  if (digits > most) digits = most;
  char d[48];
  int e = 0, negative = 0;
  if (DoubleToString(magnitude, d, digits, &e, &negative) != 0) return kCvtOutOfRange;
  uint16_t id = 0;
  // For 1.0001 the point follows the first digit, so e is 1, keep is 5 and the digits 10001 form
  // the count. Places beyond the available digits are filled with zeros.
  int keep = e + 4;  // digits before the fourth place behind the point
  uint64_t magnitudeCount = 0;
  for (int i = 0; i < keep; ++i) {
    magnitudeCount = magnitudeCount * 10 + static_cast<unsigned>(i < digits ? d[i] - '0' : 0);
    if (magnitudeCount > 9223372036854775807ull) return kCvtOutOfRange;
  }
  int64_t count = static_cast<int64_t>(magnitudeCount);
  // The rest is cut towards zero, not rounded, and only nonzero digits are reported. For a tiny
  // value keep can be negative, hence the start at 0.
  for (int i = keep > 0 ? keep : 0; i < digits; ++i)
    if (d[i] != '0') id = kCvtFractionTruncated;
  if (value < 0) count = -count;
  money->high = static_cast<int32_t>(static_cast<uint64_t>(count) >> 32);
  money->low = static_cast<uint32_t>(count);
  return id;
}

// Brings the source to a 64-bit pattern plus an isUnsigned flag, then tests that pair against the
// target's range. A null lpOut runs the same checks with the result going to a local buffer.
uint16_t ConvertToFixed(ConnectionRecord* connection, const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, void* lpOut,
                        int16_t fTypeOut, SQLLEN cbOut, SQLLEN* lpcbOutUsed, int scale) {
  SQLLEN localUsed = 0;
  if (!lpcbOutUsed) lpcbOutUsed = &localUsed;
  unsigned char local[8];
  unsigned char* out = lpOut ? static_cast<unsigned char*>(lpOut) : local;
  int width = widthOf(fTypeOut);
  *lpcbOutUsed = width;
  // Bit to bit is kept out of the plain copy so that a byte above 1 is still refused below.
  if (copyPair(fTypeIn, fTypeOut) && fTypeIn != SQL_C_BIT) {
    memcpy(out, lpIn, static_cast<size_t>(width));
    return 0;
  }
  if (fTypeIn == SQL_C_BINARY) {
    // Binary data is taken as the target's own bytes, so its length must equal cbOut and cover the
    // target width.
    if (cbIn != cbOut || cbIn < width) return kCvtOutOfRange;
    memcpy(out, lpIn, static_cast<size_t>(width));
    return 0;
  }
  uint16_t id = 0;
  int64_t value = 0;
  bool isUnsigned = false;
  bool fromDouble = false;
  double d = 0;
  if (cvt::isInteger(fTypeIn) || fTypeIn == SQL_C_BIT) {
    value = cvt::readInteger(lpIn, fTypeIn, &isUnsigned);
    if (fTypeIn == SQL_C_BIT && value > 1) return kCvtInvalidValue;
    if (fTypeIn == SQL_C_BIT && fTypeOut == SQL_C_BIT) {
      out[0] = static_cast<unsigned char>(value);
      return 0;
    }
  } else if (fTypeIn == CT_SERVER_MONEY) {
    int64_t count = cvt::moneyCount(lpIn, cbIn);
    // Division goes towards zero: a count of -15000 gives -1 with a truncation id.
    value = count / 10000;
    if (count % 10000) id = kCvtFractionTruncated;
  } else if (cvt::isInterval(fTypeIn)) {
    // An interval of several fields has no single number to give, so just the one-field kinds are
    // accepted.
    if (!cvt::isSingleFieldInterval(fTypeIn) || fTypeOut == SQL_C_BIT) return kCvtUnsupported;
    IntervalRecord r = cvt::readInterval(lpIn, cbIn);
    value = cvt::singleField(r, fTypeIn);
    if (r.value.interval_sign == 1) value = -value;
    if (fTypeIn == 18 && r.value.intval.day_second.fraction != 0) id = kCvtFractionTruncated;
  } else if (fTypeIn == SQL_C_CHAR || fTypeIn == SQL_C_WCHAR || fTypeIn == SQL_C_NUMERIC) {
    char buffer[623];
    const char* text = nullptr;
    int length = 0;
    char* allocated = nullptr;
    uint16_t r = sourceText(connection, lpIn, fTypeIn, cbIn, scale, true, buffer, sizeof buffer, &text, &length,
                            &allocated);
    if (r) return r;
    int first = 0;
    while (first < length && text[first] == ' ') ++first;
    // Text with an exponent goes through a double; plain digits are parsed as integers, which
    // keeps all 64 bits exact.
    if (hasExponent(text, length)) {
      r = CharToDouble(text, length, &d);
      free(allocated);
      if (r) return r;
      fromDouble = true;
    } else {
      // Without a minus sign the text is read as unsigned, so 18446744073709551615 can still reach
      // SQL_C_UBIGINT. Signed targets are protected by the range test further down.
      isUnsigned = !(first < length && text[first] == '-');
      r = CharToBigint(text + first, length - first, &value, 0, isUnsigned);
      bool negativeText = !isUnsigned;
      free(allocated);
      if (r != 0 && r != kCvtFractionTruncated) return r;
      // "-0.5" is cut to 0, which would fit a bit; the sign is remembered in order to refuse it.
      if (r == kCvtFractionTruncated && negativeText && fTypeOut == SQL_C_BIT) return kCvtOutOfRange;
      id = r;
    }
  } else if (fTypeIn == SQL_C_FLOAT || fTypeIn == SQL_C_DOUBLE) {
    d = cvt::readReal(lpIn, fTypeIn);
    fromDouble = true;
  } else {
    return kCvtUnsupported;
  }
  if (fromDouble) {
    // These are the bounds of uint64_t above and int64_t below. Outside them the casts that follow
    // would be undefined.
    if (isnan(d) || d >= 18446744073709551616.0 || d < -9223372036854775808.0) return kCvtOutOfRange;
    if (d < 0 && fTypeOut == SQL_C_BIT) return kCvtOutOfRange;
    double integral = trunc(d);
    if (integral != d) id = kCvtFractionTruncated;
    // 2^63: the nearest double to INT64_MAX, which does not fit int64_t.
    if (integral >= 9223372036854775808.0) {
      uint64_t u = static_cast<uint64_t>(integral);
      memcpy(&value, &u, 8);
      isUnsigned = true;
    } else {
      value = static_cast<int64_t>(integral);
      isUnsigned = false;
    }
  }
  // The flag must be consulted first: 2^64 - 1 held in an int64_t looks like -1.
  bool negative = !isUnsigned && value < 0;
  uint64_t u = static_cast<uint64_t>(value);
  bool fits;
  switch (fTypeOut) {
    case SQL_C_UBIGINT: fits = !negative; break;
    case SQL_C_SBIGINT: case SQL_BIGINT: fits = !isUnsigned || u <= 9223372036854775807ull; break;
    case SQL_C_ULONG: fits = !negative && u <= 4294967295ull; break;
    case SQL_C_SLONG: case SQL_C_LONG:
      fits = isUnsigned ? u <= 2147483647ull : (value >= -2147483648LL && value <= 2147483647LL);
      break;
    case SQL_C_USHORT: fits = !negative && u <= 65535; break;
    case SQL_C_SSHORT: case SQL_C_SHORT: fits = isUnsigned ? u <= 32767 : (value >= -32768 && value <= 32767); break;
    case SQL_C_BIT: fits = !negative && u <= 1; break;
    case SQL_C_UTINYINT: fits = !negative && u <= 255; break;
    case SQL_C_STINYINT: fits = isUnsigned ? u <= 127 : (value >= -128 && value <= 127); break;
    default:  // SQL_C_TINYINT: any byte of an 8-bit source
      fits = widthOf(fTypeIn) == 1 && (cvt::isInteger(fTypeIn) || fTypeIn == SQL_C_BIT)
                 ? true
                 : (isUnsigned ? u <= 127 : (value >= -128 && value <= 127));
      break;
  }
  // A range error takes the place of any truncation id gathered earlier, and nothing has been
  // written to the output yet.
  if (!fits) return kCvtOutOfRange;
  // On a little-endian machine the low bytes come first, so copying width bytes narrows the value;
  // the range test has made sure the upper ones carry nothing.
  memcpy(out, &u, static_cast<size_t>(width));
  return id;
}

uint16_t ConvertToFloat(ConnectionRecord* connection, const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, void* lpOut,
                        int16_t fTypeOut, SQLLEN cbOut, SQLLEN* lpcbOutUsed, int scale) {
  SQLLEN localUsed = 0;
  if (!lpcbOutUsed) lpcbOutUsed = &localUsed;
  unsigned char local[8];
  unsigned char* out = lpOut ? static_cast<unsigned char*>(lpOut) : local;
  int width = fTypeOut == SQL_C_FLOAT ? 4 : 8;
  *lpcbOutUsed = width;
  // The same type is copied as raw bytes, so the range limits below do not apply to it.
  if (fTypeIn == fTypeOut) {
    memcpy(out, lpIn, static_cast<size_t>(width));
    return 0;
  }
  double v = 0;
  if (cvt::isInteger(fTypeIn) || fTypeIn == SQL_C_BIT) {
    bool isUnsigned = false;
    int64_t i = cvt::readInteger(lpIn, fTypeIn, &isUnsigned);
    if (fTypeIn == SQL_C_BIT && i > 1) return kCvtInvalidValue;
    // An unsigned 64-bit value above INT64_MAX would turn negative if converted as int64_t.
    v = isUnsigned ? static_cast<double>(static_cast<uint64_t>(i)) : static_cast<double>(i);
  } else if (fTypeIn == SQL_C_FLOAT || fTypeIn == SQL_C_DOUBLE) {
    v = cvt::readReal(lpIn, fTypeIn);
  } else if (fTypeIn == CT_SERVER_MONEY) {
    int64_t count = cvt::moneyCount(lpIn, cbIn);
    // The count is split again into halves so that 4-byte and 8-byte money share MoneyToDouble.
    ServerMoney m{static_cast<int32_t>(static_cast<uint64_t>(count) >> 32), static_cast<uint32_t>(count)};
    v = MoneyToDouble(&m);
  } else if (fTypeIn == SQL_C_CHAR || fTypeIn == SQL_C_WCHAR || fTypeIn == SQL_C_NUMERIC) {
    char buffer[623];
    const char* text = nullptr;
    int length = 0;
    char* allocated = nullptr;
    uint16_t r = sourceText(connection, lpIn, fTypeIn, cbIn, scale, true, buffer, sizeof buffer, &text, &length,
                            &allocated);
    if (r) return r;
    r = CharToDouble(text, length, &v);
    free(allocated);
    if (r) return r;
  } else if (fTypeIn == SQL_C_BINARY) {
    if (cbIn != cbOut || cbIn < width) return kCvtOutOfRange;
    memcpy(out, lpIn, static_cast<size_t>(width));
    return 0;
  } else {
    return kCvtUnsupported;
  }
  if (fTypeOut == SQL_C_DOUBLE) {
    memcpy(out, &v, 8);
    return 0;
  }
  double m = v < 0 ? -v : v;
  // These are the largest float and the smallest normal one. A nonzero value below the latter is a
  // range error rather than zero, while zero itself passes. Rounding to float precision is not
  // reported.
  if (m > 3.4028234663852886e38 || (m > 0 && m < 1.1754943508222875e-38)) return kCvtOutOfRange;
  float f = static_cast<float>(v);
  memcpy(out, &f, 4);
  return 0;
}

// Text and floating point are fitted to the target by the parser; the other sources become a
// Decimal that is rescaled here. The target's precision P and scale S must be set on entry, and it
// is overwritten only once the conversion has succeeded.
uint16_t ConvertToNumeric(ConnectionRecord* connection, const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, void* lpOut,
                          int16_t, SQLLEN, SQLLEN* lpcbOutUsed, int scale) {
  SQLLEN localUsed = 0;
  if (!lpcbOutUsed) lpcbOutUsed = &localUsed;
  SQL_NUMERIC_STRUCT local;
  memset(&local, 0, sizeof local);
  local.precision = 38;
  SQL_NUMERIC_STRUCT* target = lpOut ? static_cast<SQL_NUMERIC_STRUCT*>(lpOut) : &local;
  int P = target->precision;
  int S = static_cast<signed char>(target->scale);
  uint16_t id = 0;
  if (fTypeIn == SQL_C_CHAR || fTypeIn == SQL_C_WCHAR) {
    char buffer[623];
    const char* text = nullptr;
    int length = 0;
    char* allocated = nullptr;
    uint16_t r = sourceText(connection, lpIn, fTypeIn, cbIn, scale, false, buffer, sizeof buffer, &text, &length,
                            &allocated);
    if (r) return r;
    // stringtonumeric clears and fills its struct as it goes, so it works on a copy and *target
    // survives an error.
    SQL_NUMERIC_STRUCT result = *target;
    r = stringtonumeric(text, length, &result, lpcbOutUsed);
    free(allocated);
    if (r == 0 || r == kCvtFractionTruncated) *target = result;
    *lpcbOutUsed = 19;
    return r;
  }
  Decimal value;
  if (fTypeIn == SQL_C_NUMERIC) {
    SQL_NUMERIC_STRUCT source;
    memcpy(&source, lpIn, sizeof source);
    value.magnitude = load(source.val);
    value.negative = source.sign == 0;
    value.precision = source.precision;
    value.scale = static_cast<signed char>(source.scale);
    // A given scale overrides the one stored in the source. The stored precision then no longer
    // applies, and P stands in for it.
    if (scale != SCALE_NOT_GIVEN) {
      value.scale = scale;
      value.precision = P;
    }
  } else if (fTypeIn == SQL_C_FLOAT || fTypeIn == SQL_C_DOUBLE) {
    double v = cvt::readReal(lpIn, fTypeIn);
    SQL_NUMERIC_STRUCT result = *target;
    uint16_t r = ConvertDoubleToNumericDecimal(v, fTypeIn == SQL_C_FLOAT ? 8 : 17, &result, lpcbOutUsed);
    if (r != 0 && r != kCvtFractionTruncated) return r;
    value.magnitude = load(result.val);
    value.negative = result.sign == 0;
    // The parser has already fitted the value to P and S, so setting them here makes the rescaling
    // step fall away.
    value.precision = P;
    value.scale = S;
    id = r;
  } else if (cvt::isInteger(fTypeIn) || fTypeIn == SQL_C_BIT || fTypeIn == CT_SERVER_MONEY) {
    int64_t v;
    bool isUnsigned = false;
    if (fTypeIn == CT_SERVER_MONEY) {
      v = cvt::moneyCount(lpIn, cbIn);
      value.scale = 4;
      value.precision = cbIn == 4 ? 10 : 19;
    } else {
      v = cvt::readInteger(lpIn, fTypeIn, &isUnsigned);
      if (fTypeIn == SQL_C_BIT && v > 1) return kCvtInvalidValue;
      int w = fTypeIn == SQL_C_BIT ? 1 : widthOf(fTypeIn);
      // Enough digits for the widest value of the small types: 255 needs 3, 65535 needs 5 and
      // 4294967295 needs 10.
      value.precision = w == 1 ? 3 : w == 2 ? 5 : w == 4 ? 10 : 19;
    }
    value.negative = !isUnsigned && v < 0;
    uint64_t u = static_cast<uint64_t>(v);
    value.magnitude = value.negative ? ~u + 1 : u;
  } else if (cvt::isSingleFieldInterval(fTypeIn)) {
    IntervalRecord r = cvt::readInterval(lpIn, cbIn);
    value.negative = r.value.interval_sign != 0;
    if (fTypeIn == 18) {
      int f = r.fractionPrecision < 0 ? 0 : r.fractionPrecision > 9 ? 9 : r.fractionPrecision;
      // The fraction is in billionths of a second and is brought to f places. With f = 6 the unit
      // is 1000, so 3 seconds and 250000000 give 3000000 + 250000 at scale 6, which is 3.25.
      uint64_t unit = cvt::powerOfTen(9 - f);
      uint32_t fraction = r.value.intval.day_second.fraction;
      value.precision = r.leadingPrecision + f;
      value.scale = f;
      value.magnitude = static_cast<u128>(r.value.intval.day_second.second) * cvt::powerOfTen(f) + fraction / unit;
      if (fraction % unit) id = kCvtFractionTruncated;
    } else {
      value.precision = r.leadingPrecision;
      value.scale = 0;
      value.magnitude = cvt::singleField(r, fTypeIn);
    }
  } else {
    return kCvtUnsupported;
  }
  // With an equal scale and enough room the value passes unchanged and keeps the source's
  // precision: a 2-byte integer going into precision 10, scale 0 is returned with precision 5.
  bool rescale = P < value.precision || S != value.scale;
  if (rescale) {
    while (value.scale > S) {
      unsigned remainder = static_cast<unsigned>(value.magnitude % 10);
      if (remainder) {
        // At scale 0 or below the digit being dropped belongs to the integer part, so its loss is
        // a range error; behind the point it is mere truncation.
        if (value.scale < 1) return kCvtOutOfRange;
        id = kCvtFractionTruncated;
      }
      value.magnitude /= 10;
      --value.scale;
    }
    while (value.scale < S) {
      if (value.magnitude > kNumericMax / 10) return kCvtOutOfRange;
      value.magnitude *= 10;
      ++value.scale;
    }
    // The digits are counted after scaling: 1234 for precision 5 and scale 2 has become 123400,
    // six digits, and does not fit.
    int digits = 0;
    for (u128 m = value.magnitude; m != 0; m /= 10) ++digits;
    if (digits > P) return kCvtOutOfRange;
    value.precision = P;
  }
  if (value.magnitude > kNumericMax) return kCvtOutOfRange;
  SQL_NUMERIC_STRUCT result;
  result.precision = static_cast<SQLCHAR>(value.precision);
  result.scale = static_cast<SQLSCHAR>(value.scale);
  // A zero, including one left by truncation, is stored as positive.
  result.sign = value.negative && value.magnitude != 0 ? 0 : 1;
  store(result.val, value.magnitude);
  *target = result;
  *lpcbOutUsed = 19;
  return id;
}

// Every source is brought to a count of ten-thousandths, and cbOut chooses the form: 4 gives the
// 4-byte money, other values the 8-byte one.
uint16_t ConvertToMoney(ConnectionRecord* connection, const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, void* lpOut,
                        int16_t, SQLLEN cbOut, SQLLEN* lpcbOutUsed, int scale) {
  SQLLEN localUsed = 0;
  if (!lpcbOutUsed) lpcbOutUsed = &localUsed;
  unsigned char local[8];
  unsigned char* out = lpOut ? static_cast<unsigned char*>(lpOut) : local;
  bool small = cbOut == 4;
  int64_t count = 0;
  uint16_t id = 0;
  if (fTypeIn == SQL_C_CHAR || fTypeIn == SQL_C_WCHAR || fTypeIn == SQL_C_NUMERIC) {
    char buffer[623];
    const char* text = nullptr;
    int length = 0;
    char* allocated = nullptr;
    // A numeric source is given 44 bytes, which limits it to 41 digits besides sign, point and
    // closing zero. Text is not trimmed here.
    uint16_t r = sourceText(connection, lpIn, fTypeIn, cbIn, scale, false, buffer,
                            fTypeIn == SQL_C_NUMERIC ? 44 : static_cast<int>(sizeof buffer), &text, &length, &allocated);
    if (r) return r;
    if (hasExponent(text, length)) {
      double d = 0;
      r = CharToDouble(text, length, &d);
      if (r == 0) {
        ServerMoney m;
        r = DoubleToMoney(d, &m, 17);
        count = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(m.high)) << 32) | m.low);
      }
    } else {
      // Scale 4 makes the parser deliver the count directly: "12.5" gives 125000, with no double
      // involved.
      r = CharToBigint(text, length, &count, 4, 0);
    }
    free(allocated);
    if (r != 0 && r != kCvtFractionTruncated) return r;
    id = r;
  } else if (fTypeIn == CT_SERVER_MONEY) {
    count = cvt::moneyCount(lpIn, cbIn);
  } else if (fTypeIn == SQL_C_UBIGINT || fTypeIn == SQL_C_SBIGINT || fTypeIn == SQL_BIGINT) {
    bool isUnsigned = false;
    int64_t v = cvt::readInteger(lpIn, fTypeIn, &isUnsigned);
    // The largest whole amount whose product with 10000 still fits int64_t. Integers of 64 bits
    // stay out of the double path, which could not hold them all exactly.
    if (isUnsigned ? static_cast<uint64_t>(v) > 922337203685477ull : (v > 922337203685477LL || v < -922337203685477LL))
      return kCvtOutOfRange;
    count = v * 10000;
  } else if (fTypeIn >= 13 && fTypeIn <= 17) {
    int32_t v = 0;
    uint16_t r = ConvertToFixed(connection, lpIn, fTypeIn, cbIn, &v, SQL_C_SLONG, 4, nullptr, scale);
    if (r != 0 && r != kCvtFractionTruncated) return r;
    count = static_cast<int64_t>(v) * 10000;
  } else if (cvt::isInteger(fTypeIn) || fTypeIn == SQL_C_BIT || fTypeIn == SQL_C_FLOAT || fTypeIn == SQL_C_DOUBLE ||
             fTypeIn == 18) {
    double d = 0;
    int digits = 17;
    if (fTypeIn == 18) {
      IntervalRecord r = cvt::readInterval(lpIn, cbIn);
      if (r.fractionPrecision > 9) return kCvtInvalidValue;
      d = r.value.intval.day_second.second + r.value.intval.day_second.fraction / 1000000000.0;
      if (r.value.interval_sign != 0) d = -d;
      // The interval's own precisions say how many digits are meaningful: leading 2 and fraction 6
      // allow 8. DoubleToMoney limits the number further.
      digits = r.leadingPrecision + r.fractionPrecision;
    } else if (fTypeIn == SQL_C_FLOAT || fTypeIn == SQL_C_DOUBLE) {
      d = cvt::readReal(lpIn, fTypeIn);
      if (fTypeIn == SQL_C_FLOAT) digits = 8;
    } else {
      bool isUnsigned = false;
      int64_t v = cvt::readInteger(lpIn, fTypeIn, &isUnsigned);
      if (fTypeIn == SQL_C_BIT && v > 1) return kCvtInvalidValue;
      d = static_cast<double>(v);
    }
    ServerMoney m;
    uint16_t r = DoubleToMoney(d, &m, digits);
    if (r == kCvtOutOfRange) return r;
    // Fraction places lost from a seconds interval are reported; for floating point sources the
    // same loss goes unreported.
    if (fTypeIn == 18) id = r;
    count = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(m.high)) << 32) | m.low);
  } else {
    return kCvtUnsupported;
  }
  if (small) {
    // The 4-byte form holds the same ten-thousandths in 32 bits, so its largest amount is
    // 214748.3647.
    if (count > INT32_MAX || count < INT32_MIN) return kCvtOutOfRange;
    int32_t v = static_cast<int32_t>(count);
    memcpy(out, &v, 4);
    *lpcbOutUsed = 4;
    return id;
  }
  // The high half is placed first, the order in which moneyCount reads 8-byte money back.
  ServerMoney m{static_cast<int32_t>(static_cast<uint64_t>(count) >> 32), static_cast<uint32_t>(count)};
  memcpy(out, &m, 8);
  *lpcbOutUsed = 8;
  return id;
}

}  // namespace tdsw
