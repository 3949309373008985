/*
 * Converts numbers between the server's wire formats (packed, zoned, DECFLOAT of 8 or 16 bytes,
 * S/390 hexadecimal float) and the client's forms: a decimal record, text, double or float. The
 * record holds ASCII digits read as 0.d1d2d3... times ten to its exponent, so 12.34 is "1234" with
 * exponent 2; the packed, zoned and DECFLOAT routines all meet in that form. Every DECFLOAT reader
 * first takes the value apart with split and handles special values before it looks at digits. The
 * declet tables are built at compile time, and the routines share no changing state. The int
 * results are 0 for success and 1 for a value that cannot be delivered.
 */
#include "drdanumeric.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstring>

#include "basecvt.h"
#include "basestr.h"
#include "drdautil.h"
#include "zucharconv.h"

namespace {

// The record's header and digits, read and written through byte pointers.
const size_t kDigitsAt = offsetof(InternalDecimal, digits);

struct Header {
  int16_t exponent;
  uint16_t digitCount;
  uint16_t negative;
};

// Copies just the bytes before the digits, so it can run after the digits are in place without
// disturbing them. Going through a local record and memcpy means out needs no particular
// alignment.
void putHeader(unsigned char* out, int exponent, unsigned digitCount, bool negative) {
  InternalDecimal h;
  h.exponent = static_cast<int16_t>(exponent);
  h.digitCount = static_cast<uint16_t>(digitCount);
  h.negative = negative ? 1 : 0;
  h.keepDigits = 0;
  memcpy(out, &h, kDigitsAt);
}

Header getHeader(const unsigned char* dec) {
  InternalDecimal h;
  memcpy(&h, dec, kDigitsAt);
  Header r{h.exponent, h.digitCount, h.negative};
  // A count beyond the record's places reads only the places.
  if (r.digitCount > BASE_DECIMAL_DIGITS) r.digitCount = BASE_DECIMAL_DIGITS;
  return r;
}

// ---- Densely packed decimal ------------------------------------------------

// The three digits of a 10-bit declet.
constexpr std::array<uint8_t, 3> decodeDeclet(unsigned d) {
  // The bits are named from the top, p to y. v = 0 means three digits of 0-7 stored as plain 3-bit
  // groups; otherwise w and x, and for w = x = 1 also s and t, tell which digits are 8 or 9. Such
  // a digit needs one bit, which frees room for the others.
  const unsigned p = (d >> 9) & 1, q = (d >> 8) & 1, r = (d >> 7) & 1;
  const unsigned s = (d >> 6) & 1, t = (d >> 5) & 1, u = (d >> 4) & 1;
  const unsigned v = (d >> 3) & 1, w = (d >> 2) & 1, x = (d >> 1) & 1, y = d & 1;
  const unsigned pqr = (p << 2) | (q << 1) | r, stu = (s << 2) | (t << 1) | u, wxy = (w << 2) | (x << 1) | y;
  const unsigned pqy = (p << 2) | (q << 1) | y, pqu = (p << 2) | (q << 1) | u, sty = (s << 2) | (t << 1) | y;
  unsigned a = 0, b = 0, c = 0;
  if (!v) {
    a = pqr, b = stu, c = wxy;
  } else if (!w && !x) {
    a = pqr, b = stu, c = 8 + y;
  } else if (!w && x) {
    a = pqr, b = 8 + u, c = sty;
  } else if (w && !x) {
    a = 8 + r, b = stu, c = pqy;
  } else if (!s && !t) {
    a = 8 + r, b = 8 + u, c = pqy;
  } else if (!s && t) {
    a = 8 + r, b = pqu, c = 8 + y;
  } else if (s && !t) {
    a = pqr, b = 8 + u, c = 8 + y;
  } else {
    // All three digits are 8 or 9, and p and q are ignored. Both 0x0FF and 0x3FF therefore decode
    // to 999, while encodeDeclet produces the form with both bits clear.
    a = 8 + r, b = 8 + u, c = 8 + y;
  }
  return {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c)};
}

// The declet of three digits.
constexpr uint32_t encodeDeclet(unsigned n) {
  const unsigned d1 = n / 100, d2 = n / 10 % 10, d3 = n % 10;
  // a, e and i are set when the first, second or third digit is 8 or 9, and together they choose
  // the layout. For 080 only e is set: case 2 gives 8 | 2 = 0x00A, which decodeDeclet reads back
  // as 0, 8, 0.
  const unsigned a = d1 >> 3, e = d2 >> 3, i = d3 >> 3;
  const unsigned bcd = d1 & 7, fgh = d2 & 7, jkm = d3 & 7;
  const unsigned d = d1 & 1, h = d2 & 1, m = d3 & 1;
  const unsigned fg = (d2 >> 1) & 3, jk = (d3 >> 1) & 3;
  switch ((a << 2) | (e << 1) | i) {
    case 0:
      return (bcd << 7) | (fgh << 4) | jkm;
    case 1:
      return (bcd << 7) | (fgh << 4) | 8 | m;
    case 2:
      return (bcd << 7) | (jk << 5) | (h << 4) | 8 | 2 | m;
    case 4:
      return (jk << 8) | (d << 7) | (fgh << 4) | 8 | 4 | m;
    case 6:
      return (jk << 8) | (d << 7) | (h << 4) | 8 | 6 | m;
    case 5:
      return (fg << 8) | (d << 7) | (1 << 5) | (h << 4) | 8 | 6 | m;
    case 3:
      return (bcd << 7) | (2 << 5) | (h << 4) | 8 | 6 | m;
    default:
      return (d << 7) | (3 << 5) | (h << 4) | 8 | 6 | m;
  }
}

template <int Digit>
constexpr std::array<uint8_t, 1024> decletDigits(uint8_t base) {
  std::array<uint8_t, 1024> t{};
  for (unsigned d = 0; d < 1024; d++) t[d] = static_cast<uint8_t>(base + decodeDeclet(d)[Digit]);
  return t;
}

constexpr std::array<uint32_t, 1000> decletsOf() {
  std::array<uint32_t, 1000> t{};
  for (unsigned n = 0; n < 1000; n++) t[n] = encodeDeclet(n);
  return t;
}

// Indexed by the 5-bit combination field; 30 and 31 (infinity, NaN) have
// neither exponent bits nor a digit.
constexpr std::array<uint8_t, 32> mostSigExpBits() {
  std::array<uint8_t, 32> t{};
  // When the top two bits of the combination are 11, the digit is 8 or 9 and the exponent bits
  // move down two places. Combination 27 (11011) gives exponent bits 01 and, in mostSigCoefDigit,
  // the digit 8 + 1 = 9.
  for (unsigned c = 0; c < 30; c++) t[c] = static_cast<uint8_t>((c >> 3) == 3 ? (c >> 1) & 3 : c >> 3);
  return t;
}
constexpr std::array<uint8_t, 32> mostSigCoefDigit(uint8_t base) {
  std::array<uint8_t, 32> t{};
  for (unsigned c = 0; c < 32; c++) t[c] = static_cast<uint8_t>(base + (c >= 30 ? 0 : (c >> 3) == 3 ? 8 + (c & 1) : c & 7));
  return t;
}

constexpr std::array<uint8_t, 32> MostSigExpBits = mostSigExpBits();
constexpr std::array<uint8_t, 32> MostSigCoefDigit = mostSigCoefDigit(0);
constexpr std::array<uint8_t, 1024> DectetDigit1 = decletDigits<0>(0);
constexpr std::array<uint8_t, 1024> DectetDigit2 = decletDigits<1>(0);
constexpr std::array<uint8_t, 1024> DectetDigit3 = decletDigits<2>(0);
constexpr std::array<uint32_t, 1000> Dectets = decletsOf();

// Checks at compile time that both directions agree at the edges: a plain small number, and the
// layout where all three digits are large.
static_assert(Dectets[9] == 0x009 && Dectets[999] == 0x0FF && Dectets[888] == 0x06E, "declet encoding");
static_assert(DectetDigit1[0x0FF] == 9 && DectetDigit2[0x0FF] == 9 && DectetDigit3[0x0FF] == 9, "declet decoding");

// Where each declet lies: ((byte[i] << left) | (byte[i + 1] >> right)) & 0x3FF.
struct DecletPlace {
  uint8_t index;
  uint8_t left;
  uint8_t right;
};
// The declets start after sign, combination and exponent continuation: 1 + 5 + 8 = 14 bits here, 1
// + 5 + 12 = 18 bits in the wide table. The first entry thus takes the low two bits of byte 1 and
// all of byte 2. Order matters, since split writes the digits out in table order.
const DecletPlace dfp16Tbl[5] = {{1, 8, 0}, {3, 2, 6}, {4, 4, 4}, {5, 6, 2}, {6, 8, 0}};
const DecletPlace dfp34Tbl[11] = {{2, 4, 4}, {3, 6, 2}, {4, 8, 0}, {6, 2, 6},  {7, 4, 4}, {8, 6, 2},
                                  {9, 8, 0}, {11, 2, 6}, {12, 4, 4}, {13, 6, 2}, {14, 8, 0}};

// Reads two neighbouring bytes. The last entries reach bytes 7 and 15, so the lookup stays within
// the 8 or 16 bytes of the value.
unsigned decletAt(const unsigned char* dfp, const DecletPlace& p) {
  return ((static_cast<unsigned>(dfp[p.index]) << p.left) | (dfp[p.index + 1] >> p.right)) & 0x3FF;
}

// One DECFLOAT taken apart: sign, special value or digits and exponent.
struct Dfp {
  bool wide;          // 16 bytes
  bool negative;
  int special;        // 0, or the exponent mark of a positive special value
  unsigned precision; // 16 or 34
  int exponent;       // of the last digit
  // All precision digits (0-9), leading zeros included.
  uint8_t digits[34];
};

// Any byteLength other than 16 is read as the 8-byte form. The exponent belongs to the last
// coefficient digit, so 12.34 comes out as digits ...1234 with exponent -2.
void split(const unsigned char* dfp, uint16_t byteLength, Dfp* d) {
  d->wide = byteLength == 16;
  d->negative = (dfp[0] & 0x80) != 0;
  d->precision = d->wide ? 34 : 16;
  const unsigned combination = (dfp[0] >> 2) & 0x1F;
  // Combinations 30 and 31 mark infinity and NaN. The function then returns with exponent and
  // digits unset, so a caller must test special before using them.
  if ((combination & 0x1E) == 0x1E) {
    if (!(dfp[0] & 0x04))
      d->special = DRDA_DEC_INFINITY;
    else
      d->special = (dfp[0] & 0x02) ? DRDA_DEC_SNAN : DRDA_DEC_NAN;
    return;
  }
  d->special = 0;
  if (d->wide)
    d->exponent = (((dfp[0] & 3) << 10) | (dfp[1] << 2) | (dfp[2] >> 6)) + MostSigExpBits[combination] * 4096 - 6176;
  else
    d->exponent = (((dfp[0] & 3) << 6) | (dfp[1] >> 2) | (MostSigExpBits[combination] << 8)) - 398;
  // The first digit sits in the combination field and the rest come in threes from the declets: 1
  // + 5 * 3 = 16 or 1 + 11 * 3 = 34. An 8-byte value starting 22 38 has combination 8 and so
  // leading digit 0; its exponent is 256 + 142 - 398 = 0.
  d->digits[0] = MostSigCoefDigit[combination];
  const DecletPlace* places = d->wide ? dfp34Tbl : dfp16Tbl;
  const unsigned count = d->wide ? 11 : 5;
  uint8_t* p = d->digits + 1;
  for (unsigned k = 0; k < count; k++) {
    const unsigned declet = decletAt(dfp, places[k]);
    *p++ = DectetDigit1[declet];
    *p++ = DectetDigit2[declet];
    *p++ = DectetDigit3[declet];
  }
}

const char* specialText(int special) {
  switch (special) {
    case DRDA_DEC_INFINITY:
      return "Infinity";
    case DRDA_DEC_SNAN:
      return "sNaN";
    default:
      return "NaN";
  }
}

// "-Infinity", "NaN" ...: its length.
unsigned specialInto(char* text, const Dfp& d) {
  unsigned n = 0;
  if (d.negative) text[n++] = '-';
  const char* s = specialText(d.special);
  size_t len = strlen(s);
  memcpy(text + n, s, len);
  return n + static_cast<unsigned>(len);
}

template <typename T, typename U>
T fromBits(U bits) {
  static_assert(sizeof(T) == sizeof(U), "same width");
  T v;
  memcpy(&v, &bits, sizeof v);
  return v;
}
template <typename U, typename T>
U toBits(T value) {
  static_assert(sizeof(T) == sizeof(U), "same width");
  U bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

// With no buffer the value is skipped but its length is still reported.
void putFloat(BaseOutString* out, float value) {
  if (out->buffer) memcpy(out->buffer, &value, sizeof value);
  out->setOdbcReturnLen(sizeof value);
}

void putDouble(BaseOutString* out, double value, bool wantDouble) {
  if (!wantDouble) {
    // Out of range stays defined: by sign to Infinity.
    if (std::fabs(value) > FLT_MAX && std::isfinite(value))
      putFloat(out, value < 0 ? -INFINITY : INFINITY);
    else
      putFloat(out, static_cast<float>(value));
    return;
  }
  if (out->buffer) memcpy(out->buffer, &value, sizeof value);
  out->setOdbcReturnLen(sizeof value);
}

bool isEbcdicDigitPage(uint16_t ccsid) { return ccsid == 37 || ccsid == 500 || ccsid == 1140; }

}  // namespace

// Each byte holds two digits except the last, whose low nibble is the sign. 01 23 4C with scale 2
// gives digits "01234" and exponent 5 - 2 = 3, which is 12.34; leading zeros stay in the record. A
// length of 0 gives a record without digits.
int DrdaFDtoInternalDec(unsigned char* out, const unsigned char* packed, uint16_t length, unsigned char scale) {
  if (!length) {
    putHeader(out, -static_cast<int>(scale), 0, false);
    return 0;
  }
  const unsigned total = 2u * length - 1;
  // Leading digits beyond the record's places are left out.
  const unsigned skip = total > BASE_DECIMAL_DIGITS ? total - BASE_DECIMAL_DIGITS : 0;
  unsigned char* digits = out + kDigitsAt;
  unsigned n = 0;
  for (unsigned k = skip; k < total; k++) {
    const unsigned char b = packed[k / 2];
    digits[n++] = static_cast<unsigned char>('0' + ((k & 1) ? (b & 0x0F) : (b >> 4)));
  }
  const bool negative = (packed[length - 1] & 0x0F) == 0x0D;
  // Digits skipped on the left also reduce the exponent, which keeps the decimal point where it
  // was among the remaining digits.
  putHeader(out, static_cast<int>(total - skip) - scale, n, negative);
  return 0;
}

// Fills precision / 2 + 1 bytes; an even precision gets an unused leading nibble. Digits beyond
// the scale are cut, not rounded.
int InternalDectoDrdaFD(unsigned char* out, const unsigned char* dec, unsigned char precision, unsigned char scale) {
  const Header h = getHeader(dec);
  const unsigned char* digits = dec + kDigitsAt;
  // Nibble positions 0 ... total - 2 hold digits, total - 1 the sign.
  const int total = (precision & 1) ? precision + 1 : precision + 2;
  // The nibble that takes the record's first digit. With precision 5, scale 2 and the record
  // "1234", exponent 2, it is 6 - 1 - 2 - 2 = 1, and the result is 01 23 4C. Nibbles that get no
  // digit keep the zero set below.
  const int lead = total - 1 - scale - h.exponent;
  for (int k = 0; k < total / 2; k++) out[k] = 0;
  for (int i = 0; i < h.digitCount; i++) {
    const int at = lead + i;
    if (at < 0) continue;
    if (at > total - 2) break;
    const unsigned char nibble = static_cast<unsigned char>((digits[i] - '0') & 0x0F);
    out[at / 2] |= (at & 1) ? nibble : static_cast<unsigned char>(nibble << 4);
  }
  out[total / 2 - 1] |= h.negative ? 0x0D : 0x0C;
  return 0;
}

// Each byte is one digit, and a negative number carries 0xD in the upper half of its last byte.
// The digits are found by subtracting the code page's own '0' from each byte.
int DrdaZDtoInternalDec(unsigned char* out, unsigned char* zoned, uint16_t length, unsigned char scale,
                        uint16_t ccsid, CharacterConverter* converter) {
  unsigned char zero = 0x30;
  if (isEbcdicDigitPage(ccsid)) {
    zero = 0xF0;
  } else if (ccsid != 1252 && converter) {
    // For other code pages the byte for '0' is found by converting that one character. If there is
    // no code page or the conversion fails, 0x30 stays in use.
    const int32_t codePage = IBMToIANA(ccsid);
    unsigned short digit = '0';
    unsigned char converted[8] = {0};
    ZUSIZE_T written = 0;
    if (codePage && converter->uxUCS2ToAnsi(converted, sizeof converted, &digit, ZUSSIZE_T{1}, &written, codePage, 0) == 0 &&
        written >= 1)
      zero = converted[0];
  }
  bool negative = false;
  if (length && (zoned[length - 1] & 0xF0) == 0xD0) {
    negative = true;
    // Puts the normal digit zone back before the loop reads this byte: on an EBCDIC page D3
    // becomes F3 and then '3'. This changes the caller's buffer, so converting the same bytes
    // again would lose the sign.
    zoned[length - 1] = static_cast<unsigned char>((zoned[length - 1] & 0x0F) | (zero & 0xF0));
  }
  const unsigned skip = length > BASE_DECIMAL_DIGITS ? length - BASE_DECIMAL_DIGITS : 0;
  unsigned char* digits = out + kDigitsAt;
  unsigned n = 0;
  for (unsigned i = skip; i < length; i++) digits[n++] = static_cast<unsigned char>(zoned[i] - zero + '0');
  putHeader(out, static_cast<int>(length - skip) - scale, n, negative);
  return 0;
}

int InternalDectoDrdaZD(unsigned char* out, const unsigned char* dec, unsigned char length, unsigned char scale,
                        uint16_t ccsid, CharacterConverter*) {
  const Header h = getHeader(dec);
  const unsigned char* digits = dec + kDigitsAt;
  const unsigned char zero = isEbcdicDigitPage(ccsid) ? 0xF0 : 0x30;
  // Presetting every place to '0' supplies both the leading zeros and the fraction places for
  // which the record has no digits.
  memset(out, zero, length);
  const int lead = length - scale - h.exponent;
  for (int i = 0; i < h.digitCount; i++) {
    const int at = lead + i;
    if (at < 0) continue;
    if (at >= length) break;
    out[at] = static_cast<unsigned char>(zero + digits[i] - '0');
  }
  // Must follow the digit loop, which may write the last byte whole. For length 5, scale 2 and
  // code page 37, -12.34 becomes F0 F1 F2 F3 D4.
  if (h.negative && length) out[length - 1] = static_cast<unsigned char>((out[length - 1] & 0x0F) | 0xD0);
  return 0;
}

// Leading zeros are dropped and trailing ones kept, so 12.30 remains four digits. A coefficient of
// zero gives a digit count of 0.
int DrdaDFPtoInternalDec(unsigned char* out, const unsigned char* dfp, uint16_t byteLength, unsigned char) {
  Dfp d;
  split(dfp, byteLength, &d);
  unsigned char* digits = out + kDigitsAt;
  if (d.special) {
    char text[16];
    const unsigned n = specialInto(text, d);
    memcpy(digits, text, n);
    digits[n] = 0;
    // A special value keeps its text in the digits and its mark in the exponent, with the negative
    // form one above the positive. InternalDecToDrdaDFP relies on this numbering to turn the
    // record back.
    putHeader(out, d.special + (d.negative ? 1 : 0), n, d.negative);
    return 0;
  }
  unsigned first = 0;
  while (first < d.precision && d.digits[first] == 0) first++;
  unsigned n = 0;
  for (unsigned k = first; k < d.precision; k++) digits[n++] = static_cast<unsigned char>('0' + d.digits[k]);
  digits[n] = 0;
  // Moves from an exponent of the last digit to one for the point before the first: 1234 with
  // exponent -2 becomes -2 + 4 = 2.
  putHeader(out, d.exponent + static_cast<int>(n), n, d.negative);
  return 0;
}

int DrdaDFPtoString(BaseOutString* out, const unsigned char* dfp, uint16_t byteLength) {
  Dfp d;
  split(dfp, byteLength, &d);
  // Sign, 34 digits, point, "E" and a 5-digit exponent with its sign.
  char text[48];
  if (d.special) {
    const unsigned n = specialInto(text, d);
    out->setValue(text, n, 1, 1);
    return 0;
  }
  unsigned first = 0;
  while (first < d.precision && d.digits[first] == 0) first++;
  char digits[35];
  const int n = static_cast<int>(d.precision - first);
  for (int k = 0; k < n; k++) digits[k] = static_cast<char>('0' + d.digits[first + k]);
  digits[n] = 0;
  const int e = d.exponent;
  // The exponent the number has with one digit before the point; it chooses the form. Digits 1234
  // with e = -2 give a = 1 and "12.34", digits 123 with e = -4 give a = -2 and "1.23E-2", and 12
  // with e = 3 gives "1.2E4".
  const int a = n - 1 + e;
  char* p = text;
  // A zero is written without its sign. In the branches below, the snprintf size is one less than
  // the array because p may already stand behind the sign.
  if (n && d.negative) *p++ = '-';
  int len = 0;
  if (n == 0) {
    len = snprintf(p, sizeof text, "0");
  } else if (n == 1) {
    len = e == 0 ? snprintf(p, sizeof text - 1, "%c", digits[0]) : snprintf(p, sizeof text - 1, "%cE%d", digits[0], e);
  } else if (a == 0) {
    len = snprintf(p, sizeof text - 1, "%c.%s", digits[0], digits + 1);
  } else if (a > 0 && a <= n - 1) {
    memcpy(p, digits, static_cast<size_t>(a + 1));
    len = a + 1;
    if (a + 1 < n) {
      p[len++] = '.';
      memcpy(p + len, digits + a + 1, static_cast<size_t>(n - a - 1));
      len += n - a - 1;
    }
    p[len] = 0;
  } else {
    len = snprintf(p, sizeof text - 1, "%c.%sE%d", digits[0], digits + 1, a);
  }
  const uint32_t total = static_cast<uint32_t>(p - text + len);
  // A number needs room for its text and a NUL. If it does not fit, nothing is written and 1 is
  // returned, so a number is never cut short.
  if (out->bufferLength <= 0 || static_cast<uint64_t>(out->bufferLength) < total + 1u) return 1;
  out->setValue(text, total, 1, 1);
  return 0;
}

int DrdaDFPtoDouble(BaseOutString* out, const unsigned char* dfp, uint16_t byteLength, unsigned char wantDouble) {
  Dfp d;
  split(dfp, byteLength, &d);
  if (d.special) {
    // Double and float patterns of Infinity, signalling and quiet NaN,
    // positive and negative.
    struct Patterns {
      uint64_t asDouble[2];
      uint32_t asFloat[2];
    };
    static const Patterns kInfinity = {{0x7FF0000000000000ull, 0xFFF0000000000000ull}, {0x7F800000u, 0xFF800000u}};
    static const Patterns kSignalling = {{0x7FF0000000000001ull, 0xFFF0000000000001ull}, {0x7F800001u, 0xFF800001u}};
    static const Patterns kQuiet = {{0x7FF8000000000000ull, 0xFFF8000000000001ull}, {0x7FC00000u, 0xFFC00001u}};
    const Patterns& p = d.special == DRDA_DEC_INFINITY ? kInfinity : d.special == DRDA_DEC_SNAN ? kSignalling : kQuiet;
    // The float patterns are used directly because converting a signalling NaN from double to
    // float would make it a quiet one.
    if (wantDouble)
      putDouble(out, fromBits<double>(p.asDouble[d.negative]), true);
    else
      putFloat(out, fromBits<float>(p.asFloat[d.negative]));
    return 0;
  }
  unsigned first = 0;
  while (first < d.precision && d.digits[first] == 0) first++;
  const int N = static_cast<int>(d.precision - first);
  int e = d.exponent;
  // The overflow test sees the whole coefficient, before any cut below.
  const bool overflow = wantDouble ? e > 309 - N : e > 39 - N;
  uint64_t c = 0;
  for (unsigned k = first; k < d.precision; k++) {
    // Tests before multiplying, so c cannot wrap. With 34 nines, 19 digits fit and the remaining
    // 15 are added to e, which keeps the magnitude.
    if (c > (UINT64_MAX - d.digits[k]) / 10) {
      // Digits that no longer fit are cut, not rounded.
      e += static_cast<int>(d.precision - k);
      break;
    }
    c = c * 10 + d.digits[k];
  }
  double value;
  if (overflow) {
    value = INFINITY;
  } else if (N == 0 || e < -N - (wantDouble ? 307 : 37)) {
    // Below the normal range: zero, with its sign.
    value = 0.0;
  } else if (e < -290) {
    // pow(10, e) alone would leave the range while the value does not.
    value = static_cast<double>(c) * std::pow(10.0, -290.0) * std::pow(10.0, static_cast<double>(e + 290));
  } else {
    // The overflow test has already limited e to 308, so the power itself is finite. A product
    // beyond double's range becomes Infinity by ordinary arithmetic, and putDouble does the same
    // check for float.
    value = std::pow(10.0, static_cast<double>(e)) * static_cast<double>(c);
  }
  putDouble(out, d.negative ? -value : value, wantDouble != 0);
  return 0;
}

// Packs a record into DECFLOAT, 16 bytes when byteLength is 16 and 8 otherwise. Digits beyond the
// precision are cut, not rounded. A result of 1 means the exponent does not fit, and out is then
// left untouched.
int InternalDecToDrdaDFP(unsigned char* out, const unsigned char* dec, unsigned char byteLength, unsigned char) {
  const Header h = getHeader(dec);
  const bool wide = byteLength == 16;
  const unsigned bytes = wide ? 16 : 8;
  if (h.exponent >= DRDA_DEC_NAN) {
    static const unsigned char kFirst[] = {0x7C, 0xFC, 0x7E, 0xFE, 0x78, 0xF8};
    if (h.exponent > DRDA_DEC_NEGATIVE_INFINITY) return 1;
    memset(out, 0, bytes);
    // The table is indexed by distance from DRDA_DEC_NAN, so the marks must stay consecutive in
    // this order: NaN, sNaN, Infinity, each positive then negative.
    out[0] = kFirst[h.exponent - DRDA_DEC_NAN];
    return 0;
  }
  const unsigned precision = wide ? 34 : 16;
  const int bias = wide ? 6176 : 398;
  // The top two exponent bits can be 0 to 2, as 3 is taken by the combination's other layout. That
  // gives 3 * 256 - 1 and 3 * 4096 - 1.
  const int maxBiased = wide ? 12287 : 767;
  const unsigned char* digits = dec + kDigitsAt;
  // Leading zeros hold no place: a zero-padded record keeps its digits.
  unsigned from = 0;
  while (from < h.digitCount && digits[from] == '0') from++;
  unsigned count = h.digitCount - from;
  unsigned placed = count < precision ? count : precision;
  // Turns the record's exponent into that of the last digit placed. "001234" with exponent 4 has
  // from = 2 and placed = 4, so the result is -2.
  int exponent = h.exponent - static_cast<int>(from) - static_cast<int>(placed);
  uint8_t coefficient[34] = {0};
  for (unsigned i = 0; i < placed; i++)
    coefficient[precision - placed + i] = static_cast<uint8_t>((digits[from + i] - '0') % 10);
  // An exponent above the range moves into unused leading places.
  while (exponent + bias > maxBiased && placed < precision && coefficient[0] == 0) {
    // Each step multiplies the coefficient by ten and lowers the exponent by one, leaving the
    // value unchanged. In 8 bytes 1E370 has a biased exponent of 768, one too high, and becomes
    // 10E369.
    memmove(coefficient, coefficient + 1, precision - 1);
    coefficient[precision - 1] = 0;
    exponent--;
    placed++;
  }
  const int biased = exponent + bias;
  if (biased < 0 || biased > maxBiased) return 1;
  const unsigned lead = coefficient[0];
  const unsigned top = static_cast<unsigned>(biased) >> (wide ? 12 : 8);
  // The inverse of the two combination tables: top = 1 with lead = 9 gives 0x18 | 2 | 1 = 27.
  const unsigned combination = lead < 8 ? (top << 3) | lead : 0x18 | (top << 1) | (lead & 1);
  // Sign, combination, exponent continuation, then the declets, most
  // significant first, in one 128-bit word.
  unsigned __int128 word = h.negative ? 1 : 0;
  word = word << 5 | combination;
  word = word << (wide ? 12 : 8) | (static_cast<unsigned>(biased) & (wide ? 0xFFF : 0xFF));
  for (unsigned g = 1; g + 2 <= precision - 1; g += 3)
    word = word << 10 | Dectets[100 * coefficient[g] + 10 * coefficient[g + 1] + coefficient[g + 2]];
  // Takes bytes from the low end of the word and stores them from the back, so the result is
  // big-endian on any host. The 8-byte form uses just the lower 64 bits.
  for (unsigned k = bytes; k-- > 0;) {
    out[k] = static_cast<unsigned char>(word);
    word >>= 8;
  }
  return 0;
}

// Recognises just the names of special values, in any letter case and without surrounding blanks.
// Any other text, ordinary numbers included, returns 1 with only the first byte cleared. A
// precision above 16 selects the 16-byte form.
int LiteraltoDecFloat(unsigned char* out, const unsigned char* text, unsigned char precision) {
  struct Literal {
    const char* text;
    unsigned char first;
  };
  static const Literal kLiterals[] = {{"INF", 0x78},   {"+INF", 0x78},  {"INFINITY", 0x78}, {"+INFINITY", 0x78},
                                      {"-INF", 0xF8},  {"-INFINITY", 0xF8}, {"NAN", 0x7C},  {"+NAN", 0x7C},
                                      {"-NAN", 0xFC},  {"SNAN", 0x7E},  {"+SNAN", 0x7E},    {"-SNAN", 0xFE}};
  const size_t length = strlen(reinterpret_cast<const char*>(text));
  for (const Literal& l : kLiterals) {
    if (strlen(l.text) != length) continue;
    size_t i = 0;
    while (i < length) {
      unsigned char c = text[i];
      if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
      if (c != static_cast<unsigned char>(l.text[i])) break;
      i++;
    }
    if (i < length) continue;
    memset(out, 0, precision > 16 ? 16 : 8);
    out[0] = l.first;
    return 0;
  }
  out[0] = 0;
  return 1;
}

// The argument is a float in type only: its bits are an S/390 number, a 24-bit fraction times a
// power of 16. 0x41100000 starts with exponent 4 * 65 - 130 = 130, is shifted three places to 127,
// and becomes 0x3F800000, which is 1.0.
float ibm2IeeeSingleFloat(float value) {
  const uint32_t bits = toBits<uint32_t>(value);
  const uint32_t sign = bits & 0x80000000u;
  uint32_t fraction = bits & 0x00FFFFFFu;
  if (!fraction) return fromBits<float>(sign);
  int exponent = 4 * static_cast<int>((bits >> 24) & 0x7F) - 130;
  while (!(fraction & 0x00800000u)) {
    fraction <<= 1;
    exponent--;
  }
  if (exponent > 254) return fromBits<float>(sign | 0x7F800000u);
  if (exponent < 1) {
    // A subnormal: the fraction moves right by the exponent's shortfall.
    const int shift = 1 - exponent;
    // The leading one stays in the fraction here, as a subnormal has no implied bit. The limit of
    // 24 gives zero for larger shifts and keeps the shift count below the word's width.
    return fromBits<float>(sign | (shift < 24 ? fraction >> shift : 0));
  }
  return fromBits<float>(sign | (static_cast<uint32_t>(exponent) << 23) | (fraction & 0x007FFFFFu));
}

// Works like the single form but needs no range checks: even with exponent 0 and 55 shifts, 766 -
// 55 = 711 is still a normal exponent.
double ibm2IeeeDoubleFloat(double value) {
  const uint64_t bits = toBits<uint64_t>(value);
  const uint64_t sign = bits & 0x8000000000000000ull;
  uint64_t fraction = bits & 0x00FFFFFFFFFFFFFFull;
  if (!fraction) return fromBits<double>(sign);
  // The largest S/390 exponent with the top bit set still fits (1274).
  int exponent = 4 * static_cast<int>((bits >> 56) & 0x7F) + 766;
  while (!(fraction & 0x0080000000000000ull)) {
    fraction <<= 1;
    exponent--;
  }
  // Drops the implied top bit and fits the remaining 55 bits into 52; the lowest three are cut,
  // not rounded.
  const uint64_t mantissa = (fraction & 0x007FFFFFFFFFFFFFull) >> 3;
  return fromBits<double>(sign | (static_cast<uint64_t>(exponent) << 52) | mantissa);
}
