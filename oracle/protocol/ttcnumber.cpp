/*
 * Converts between the base-100 NUMBER format and C integers, doubles, text and two decimal
 * structures. Writers put a length byte in out[0], then the exponent byte and the digit pairs;
 * readers take the bytes after that length, with the length passed apart. The readers rely on
 * unpack, which checks the bytes and yields normalized Parts, and then place the digits by its
 * exponent. A double is scaled to a 64-bit integer, written as one, and has its exponent byte
 * corrected afterwards. The tables are built at compile time, and the functions keep no state
 * between calls.
 */
#include "ttcnumber.h"

#include <cstring>

#include "baseerr.h"
#include "basecvtnum.h"
#include "ttcnetbuffer.h"

namespace {

constexpr ttcnum::DigitText kDigitText = ttcnum::makeDigitText();
constexpr ttcnum::PowerTable kPowerTable = ttcnum::makePowers();
constexpr ttcnum::Powers kPowers = ttcnum::makePowersOf10(kPowerTable);
constexpr ttcnum::Divisors kDivisors = ttcnum::makeDivisorsOf10(kPowerTable);
constexpr ttcnum::Scaling kScaling = ttcnum::makeScaling(kPowerTable);
static_assert(ttcnum::allBelow2To64(kScaling), "a scaling multiplier rounded up to 2^64");
static_assert(kPowers.mantissa[19] == 10000000000000000000ull && kPowers.exponent[20] == 3,
              "10^20 = 0x8AC7230489E80000 x 2^3");
// The table holds exponents 62 above the true power of two, so -5 stands for 2^-67; NumberToDouble
// takes the 62 off again.
static_assert(kDivisors.mantissa[1] == 0xCCCCCCCCCCCCCCCDull && kDivisors.exponent[1] == -5,
              "10^-1 = 0xCCCCCCCCCCCCCCCD x 2^-67");

// With the exponent byte in front, 20 pairs make the 21 bytes that unpack accepts at most.
const int kMaxPairs = 20;
// Digit bytes of a negative number run from 2 to 101, so 102 cannot be mistaken for one.
const unsigned char kNegativeEnd = 102;

// A NUMBER taken apart: base-100 digits without leading or trailing zero
// pairs, and the exponent of the first one (value = sum d_i x 100^(e - i)).
struct Parts {
  int e = 0;
  int n = 0;  // 0: zero
  bool negative = false;
  // The first n hold values 0 to 99; after unpack neither d[0] nor d[n - 1] is zero.
  unsigned char d[kMaxPairs];
};

// 0, or -1426 when a length or a digit byte is outside the format.
int16_t unpack(const unsigned char* num, int len, Parts* p) {
  p->n = 0;
  p->negative = false;
  if (len <= 0) return 0;
  if (len > kMaxPairs + 1) return TTC_BAD_LENGTH;
  unsigned first = num[0];
  int n = 0;
  if (first & 0x80) {
    if (first == 0x80) return 0;
    // 123.45 arrives as C2 02 18 2E: exponent 1, then the pairs 1, 23 and 45, each stored one
    // higher.
    p->e = static_cast<int>(first) - 0xC1;
    for (int i = 1; i < len; i++) {
      unsigned b = num[i];
      if (b < 1 || b > 100) return TTC_BAD_LENGTH;
      p->d[n++] = static_cast<unsigned char>(b - 1);
    }
  } else {
    p->negative = true;
    // Negative numbers are mirrored: -123.45 is 3D 64 4E 38 66, where 3E - 3D gives exponent 1 and
    // 101 less each digit byte gives 1, 23 and 45.
    p->e = 0x3E - static_cast<int>(first);
    // 20 mantissa bytes leave no room for the terminator: the last one
    // stands in for it.
    int end = len;
    if (len == kMaxPairs + 1)
      end = len - 1;
    else if (len > 1 && num[len - 1] == kNegativeEnd)
      end = len - 1;
    for (int i = 1; i < end; i++) {
      unsigned b = num[i];
      if (b < 2 || b > 101) return TTC_BAD_LENGTH;
      p->d[n++] = static_cast<unsigned char>(101 - b);
    }
  }
  int lead = 0;
  while (lead < n && p->d[lead] == 0) lead++;
  while (n > lead && p->d[n - 1] == 0) n--;
  // Nothing but zero pairs is plain zero, without a sign. The exponent may be left over from the
  // first byte, so callers test n before they use e.
  if (lead == n) {
    p->n = 0;
    p->negative = false;
    return 0;
  }
  // Each leading zero pair dropped lowers the exponent by one: C2 01 06 has pairs 0 and 5 at
  // exponent 1 and becomes 5 at exponent 0.
  if (lead) {
    memmove(p->d, p->d + lead, static_cast<size_t>(n - lead));
    p->e -= lead;
    n -= lead;
  }
  p->n = n;
  return 0;
}

// Has to be asked before unpack, which finds no digit pairs in this form and would report zero.
bool isMinusOne(const unsigned char* num, int len) { return len == 1 && num[0] == 0; }

// Base-100 digits of a non-zero magnitude, exponent byte and terminator.
void writeMagnitude(uint64_t mag, bool negative, unsigned char* out) {
  // 2^64 - 1 has 20 decimal digits, so ten pairs hold any magnitude. They are gathered lowest
  // first.
  unsigned char pairs[10];
  int n = 0;
  while (mag) {
    pairs[n++] = static_cast<unsigned char>(mag % 100);
    mag /= 100;
  }
  // Low zero pairs are left out because the exponent implies them: 10000 becomes C3 02. The loop
  // has no bound of its own and ends because the magnitude is not zero.
  int low = 0;
  while (pairs[low] == 0) low++;
  unsigned char* p = out + 1;
  int e = n - 1;
  if (!negative) {
    *p++ = static_cast<unsigned char>(0xC1 + e);
    for (int i = n - 1; i >= low; i--) *p++ = static_cast<unsigned char>(pairs[i] + 1);
  } else {
    *p++ = static_cast<unsigned char>(0x3E - e);
    for (int i = n - 1; i >= low; i--) *p++ = static_cast<unsigned char>(101 - pairs[i]);
    *p++ = kNegativeEnd;
  }
  // The length counts the exponent byte, the pairs and the terminator, but not itself. A negative
  // number of ten pairs fills 13 bytes of out in all.
  out[0] = static_cast<unsigned char>(p - out - 1);
}

void writeZero(unsigned char* out) {
  out[0] = 1;
  out[1] = 0x80;
}

// The double of sig x 2^exp2 for 2^52 <= sig < 2^53, in the normal range.
double makeDouble(uint64_t sig, int exp2, bool negative) {
  // The leading bit of sig is implied by the format and masked off. For 1.0, sig is 2^52 and exp2
  // is -52, giving the biased exponent 1023.
  uint64_t bits = (static_cast<uint64_t>(exp2 + 52 + 1023) << 52) | (sig & ((uint64_t{1} << 52) - 1));
  if (negative) bits |= uint64_t{1} << 63;
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

// i x m x 2^exp2 rounded (half up) to 53 bits.
double scaled(uint64_t i, uint64_t m, int exp2, bool negative) {
  unsigned __int128 p = static_cast<unsigned __int128>(i) * m;
  uint64_t hi = static_cast<uint64_t>(p >> 64);
  // The position of the product's highest bit. Both factors must be non-zero, since the count of
  // leading zeros is undefined for 0.
  int top = hi ? 127 - __builtin_clzll(hi) : 63 - __builtin_clzll(static_cast<uint64_t>(p));
  uint64_t sig;
  if (top <= 52) {
    sig = static_cast<uint64_t>(p) << (52 - top);
  } else {
    int drop = top - 52;
    sig = static_cast<uint64_t>(p >> drop) + static_cast<uint64_t>((p >> (drop - 1)) & 1);
    // Rounding up 53 one bits carries into a 54th; halving restores the width and the exponent
    // makes up for it.
    if (sig >> 53) {
      sig >>= 1;
      top++;
    }
  }
  return makeDouble(sig, exp2 + top - 52, negative);
}

// Characters of the exponent of a scientific form beyond the first.
int exponentExtra(int x) {
  // Counts the minus sign as well as the digits: 7 gives 0, 12 and -7 give 1, -12 gives 2.
  if (x >= 100 || (x <= -10 && x >= -99)) return 2;
  if (x <= -100) return 3;
  if (x >= 10 || x < 0) return 1;
  return 0;
}

char* writeDecimal(char* p, int v) {
  // Decimal exponents here have at most three digits. v must not be negative, or the remainders
  // would not map to digit characters.
  char tmp[4];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) *p++ = tmp[--n];
  return p;
}

// False when the result passes 128 bits; the value in *v is then not to be used.
bool mulAdd(unsigned __int128* v, unsigned f, unsigned add) {
  unsigned __int128 t;
  if (__builtin_mul_overflow(*v, static_cast<unsigned __int128>(f), &t)) return false;
  return !__builtin_add_overflow(t, static_cast<unsigned __int128>(add), v);
}

int16_t doesNotFit() {
  addOdbcError(BASE_ERR_OUT_OF_RANGE, BASE_MSG_VALUE_TOO_LARGE);
  return TTC_FAILED;
}

}  // namespace

// Ready-made results, length byte included, for the lowest 32-bit and 64-bit integers, whose
// negation would overflow the signed type.
const unsigned char mins32num[8] = {7, 0x3A, 0x50, 0x36, 0x35, 0x41, 0x35, 0x66};
const unsigned char mins64num[13] = {12, 0x35, 0x5C, 0x4F, 0x44, 0x1D, 0x62, 0x21, 0x2F, 0x18, 0x2B, 0x5D, 0x66};

// These are references to the tables above, not copies.
const char (&ConvTableA)[101][2] = kDigitText.pair;
const char (&ConvTableOnesA)[101] = kDigitText.ones;
const uint64_t (&PowersOf10Mantissa)[309] = kPowers.mantissa;
const int16_t (&PowersOf10Exponent)[309] = kPowers.exponent;
const uint64_t (&DivisorsOf10Mantissa)[ttcnum::kMaxPower + 1] = kDivisors.mantissa;
const int16_t (&DivisorsOf10Exponent)[ttcnum::kMaxPower + 1] = kDivisors.exponent;
const uint64_t (&ScalingTable)[ttcnum::kScalingEntries] = kScaling.multiplier;
const int16_t (&ScalingTableExp)[ttcnum::kScalingEntries] = kScaling.scale;

void ULongToNumber(uint32_t v, unsigned char* out) {
  if (!v)
    writeZero(out);
  else
    writeMagnitude(v, false, out);
}

bool NumberWellFormed(const unsigned char* num, uint32_t len) {
  if (!num || len == 0 || len > 21) return false;
  const unsigned char head = num[0];
  if (len == 1) return head == 0x80 || head == 0x00;
  // Stricter than unpack, which reads 0x80 as zero whatever follows it.
  if (head == 0x80) return false;
  if (head > 0x80) {
    for (uint32_t i = 1; i < len; i++)
      if (num[i] < 1 || num[i] > 100) return false;
    return true;
  }
  // A negative one of 21 bytes has its last byte read as the terminator.
  uint32_t end = len;
  if (len == 21 || num[len - 1] == 102) end--;
  // A negative number needs at least one digit pair besides its exponent byte and terminator.
  if (end < 2) return false;
  for (uint32_t i = 1; i < end; i++)
    if (num[i] < 2 || num[i] > 101) return false;
  return true;
}

void LongToNumber(int32_t v, unsigned char* out) {
  if (v >= 0) return ULongToNumber(static_cast<uint32_t>(v), out);
  if (v == INT32_MIN) {
    memcpy(out, mins32num, sizeof mins32num);
    return;
  }
  writeMagnitude(static_cast<uint32_t>(-v), true, out);
}

void UBigIntToNumber(uint64_t v, unsigned char* out) {
  if (!v)
    writeZero(out);
  else
    writeMagnitude(v, false, out);
}

void BigIntToNumber(int64_t v, unsigned char* out) {
  if (v >= INT32_MIN && v <= INT32_MAX) return LongToNumber(static_cast<int32_t>(v), out);
  if (v > 0) return UBigIntToNumber(static_cast<uint64_t>(v), out);
  if (v == INT64_MIN) {
    memcpy(out, mins64num, sizeof mins64num);
    return;
  }
  writeMagnitude(static_cast<uint64_t>(-v), true, out);
}

int16_t DoubleToNumber(double v, unsigned char* out) {
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  bool negative = bits >> 63;
  unsigned biased = static_cast<unsigned>((bits >> 52) & 0x7FF);
  uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  // The shift drops the sign bit, so -0.0 is written as zero too.
  if (!(bits << 1)) {
    writeZero(out);
    return 0;
  }
  // Infinities and NaN have no NUMBER form; out still receives a well-formed zero along with the
  // failure.
  if (biased == 0x7FF) {
    writeZero(out);
    return TTC_BAD_LENGTH;
  }
  unsigned index = biased + 57;
  unsigned __int128 p = static_cast<unsigned __int128>(m) * ScalingTable[index];
  // The upper half of the product, rounded by the bit below it; the value is now about a x 10^-s.
  int64_t a = static_cast<int64_t>((p >> 64) + ((p >> 63) & 1));
  int s = ScalingTableExp[index];
  // The exponent byte moves the point by two decimal places, so s must be even. An a of 5 with s 1
  // becomes 50 with s 2: C1 33, corrected below to C0 33, which is 0.5.
  if (s & 1) {
    a *= 10;
    s++;
  }
  BigIntToNumber(negative ? -a : a, out);
  // Dividing by 100^(s / 2) lowers the exponent byte of a positive number and raises the mirrored
  // one of a negative number.
  int e = out[1];
  e = negative ? e + s / 2 : e - s / 2;
  // A positive exponent byte of 0x80 would read as zero: it is zero.
  if (negative ? e > 127 : e <= 128) {
    writeZero(out);
    return 0;
  }
  if (negative ? e < 0 : e > 255) {
    writeZero(out);
    return TTC_BAD_LENGTH;
  }
  out[1] = static_cast<unsigned char>(e);
  return 0;
}

int16_t DecimalToNumber(InternalDecimal dec, unsigned char* out) {
  int count = dec.digitCount > BASE_DECIMAL_DIGITS ? BASE_DECIMAL_DIGITS : dec.digitCount;
  if (!count || dec.digits[0] == '0') {
    writeZero(out);
    return 0;
  }
  unsigned char* dig = dec.digits;
  int pp = dec.exponent;
  // Twenty places hold 40 digits, 39 when the first stands alone.
  int room = (pp & 1) ? 2 * kMaxPairs - 1 : 2 * kMaxPairs;
  if (count > room) {
    bool up = dig[room] >= '5';
    count = room;
    if (up) {
      // Trailing nines would turn to zeros, so they are cut and the digit before them goes up. If
      // all are nines, the result is a single 1 with the exponent one higher.
      int i = room - 1;
      while (i >= 0 && dig[i] == '9') i--;
      if (i < 0) {
        dig[0] = '1';
        count = 1;
        pp++;
      } else {
        dig[i]++;
        count = i + 1;
      }
    }
    while (count > 1 && dig[count - 1] == '0') count--;
  }
  // Exponents 1 and 2 both give 0xC1 (386 / 2 and 387 / 2), since one or two integer digits fill
  // the same pair.
  int exponent = (pp + 385) / 2;
  if (pp + 385 < 0 || exponent <= 0x80) {
    writeZero(out);
    return 0;
  }
  if (exponent > 0xFF) {
    writeZero(out);
    return TTC_BAD_LENGTH;
  }
  // The exponent byte of a negative number is the complement: 0xC1 becomes 0x3E.
  bool negative = dec.negative != 0;
  unsigned char* p = out + 1;
  *p++ = static_cast<unsigned char>(negative ? ~exponent & 0xFF : exponent);
  int i = 0;
  // With an odd exponent the first digit forms a pair alone, which keeps the point between pairs:
  // 123.45 splits into 1, 23 and 45.
  if (pp & 1) {
    int pair = dig[0] - '0';
    *p++ = static_cast<unsigned char>(negative ? 101 - pair : pair + 1);
    i = 1;
  }
  // A single digit left at the end is the tens of its pair: 12.3 ends in the pair 30.
  for (; i < count; i += 2) {
    int pair = (dig[i] - '0') * 10 + (i + 1 < count ? dig[i + 1] - '0' : 0);
    *p++ = static_cast<unsigned char>(negative ? 101 - pair : pair + 1);
  }
  // The terminator is added below 20 pairs; with 20 the number already has its 21 bytes.
  if (negative && p - out - 2 < kMaxPairs) *p++ = kNegativeEnd;
  out[0] = static_cast<unsigned char>(p - out - 1);
  return 0;
}

void NumberToDouble(const unsigned char* num, char len, double* out) {
  if (!out) return;
  if (isMinusOne(num, len)) {
    *out = -1.0;
    return;
  }
  // Malformed bytes give 0.0, as zero does; the caller gets no status to tell them apart.
  Parts v;
  if (unpack(num, len, &v) || !v.n) {
    *out = 0.0;
    return;
  }
  // Up to 19 digits accumulate exactly.
  int take = v.d[0] < 10 ? 10 : 9;
  // Pairs beyond these are dropped without rounding.
  if (take > v.n) take = v.n;
  uint64_t acc = 0;
  for (int i = 0; i < take; i++) acc = acc * 100 + v.d[i];
  // The power of ten still to apply: 123.45 gives acc 12345 and k = 2 x (1 + 1 - 3) = -2.
  int k = 2 * (v.e + 1 - take);
  if (k == 0) {
    *out = v.negative ? -static_cast<double>(acc) : static_cast<double>(acc);
  } else if (k > 0) {
    *out = scaled(acc, PowersOf10Mantissa[k], PowersOf10Exponent[k], v.negative);
  } else {
    *out = scaled(acc, DivisorsOf10Mantissa[-k], DivisorsOf10Exponent[-k] - 62, v.negative);
  }
}

int16_t NumberToBigInt(const unsigned char* num, char len, long long* out, int asUnsigned) {
  if (!out) return TTC_INVALID;
  *out = 0;
  if (isMinusOne(num, len)) {
    if (asUnsigned) return TTC_BAD_LENGTH;
    *out = -1;
    return 0;
  }
  Parts v;
  if (unpack(num, len, &v)) return TTC_BAD_LENGTH;
  if (!v.n) return 0;
  if (v.negative && asUnsigned) return TTC_BAD_LENGTH;
  // Pairs before the point. Ten hold 2^64 - 1, so more are out of range at once; none means a
  // magnitude below 1, which leaves 0 in *out and reports the cut.
  int intPairs = v.e + 1;
  if (intPairs > 10) return TTC_BAD_LENGTH;
  if (intPairs <= 0) return TTC_CUT;
  unsigned __int128 mag = 0;
  // Pairs missing at the end are zeros: 10000 is the single pair 1 with three integer pairs.
  for (int i = 0; i < intPairs; i++) mag = mag * 100 + (i < v.n ? v.d[i] : 0);
  // A negative number may reach 2^63, one more than a positive signed one.
  unsigned __int128 limit = asUnsigned ? ~uint64_t{0} : v.negative ? uint64_t{1} << 63 : INT64_MAX;
  if (mag > limit) return TTC_BAD_LENGTH;
  // The negation below is unsigned, so 2^63 becomes INT64_MIN without signed overflow.
  uint64_t m = static_cast<uint64_t>(mag);
  *out = static_cast<long long>(v.negative ? 0 - m : m);
  // Fraction digits are cut toward zero, with the integer stored: -1.5 gives -1 and -99.
  return v.n > intPairs ? TTC_CUT : 0;
}

int16_t NumberToString(const unsigned char* num, char len, char* out, uint32_t outSize, int16_t scale,
                       int16_t* outLen, int32_t* fullLen) {
  if (!out) return TTC_INVALID;
  Parts v;
  if (unpack(num, len, &v)) return TTC_BAD_LENGTH;
  if (!v.n) {
    if (outSize < 2) return TTC_BAD_LENGTH;
    out[0] = '0';
    out[1] = '\0';
    if (outLen) *outLen = 1;
    return 0;
  }
  // The digit string: the pairs, less a leading 0 when there is an integer
  // part and a trailing 0 when there are fraction digits.
  char pairs[2 * kMaxPairs];
  // The table is indexed by the positive digit byte, hence the 1 added to the pair.
  for (int i = 0; i < v.n; i++) memcpy(pairs + 2 * i, ConvTableA[v.d[i] + 1], 2);
  int intPairs = v.e + 1;
  bool below1 = intPairs <= 0;
  bool fraction = v.n > intPairs;
  int lead = !below1 && v.d[0] < 10 ? 1 : 0;
  const char* digits = pairs + lead;
  // For 123.45 the pairs are 012345: lead is 1, D is 5, intDigits 3 and T 6. Below 1 the leading 0
  // stays, as it is a fraction place: the pair 05 gives .05.
  int D = 2 * v.n - lead - (fraction && pairs[2 * v.n - 1] == '0' ? 1 : 0);
  int intDigits = below1 ? 0 : 2 * intPairs - lead;
  int sign = v.negative ? 1 : 0;
  int zeros = below1 ? -2 * intPairs : 0;  // after the point, before the digits
  long T = below1 ? sign + 1 + zeros + D : fraction ? sign + D + 1 : sign + intDigits;
  int fractionWritten = below1 ? zeros + D : fraction ? D - intDigits : 0;

  auto writePlain = [&]() -> char* {
    char* p = out;
    if (v.negative) *p++ = '-';
    if (below1) {
      *p++ = '.';
      memset(p, '0', static_cast<size_t>(zeros));
      p += zeros;
      memcpy(p, digits, static_cast<size_t>(D));
      p += D;
    } else if (fraction) {
      memcpy(p, digits, static_cast<size_t>(intDigits));
      p += intDigits;
      *p++ = '.';
      memcpy(p, digits + intDigits, static_cast<size_t>(D - intDigits));
      p += D - intDigits;
    } else {
      memcpy(p, digits, static_cast<size_t>(D));
      p += D;
      // Integer places without a stored pair: 100 has D 1 and intDigits 3, so two zeros follow.
      memset(p, '0', static_cast<size_t>(intDigits - D));
      p += intDigits - D;
    }
    *p = '\0';
    return p;
  };
  auto done = [&](char* end) -> int16_t {
    if (outLen) *outLen = static_cast<int16_t>(end - out);
    return 0;
  };

  bool fits = T + 1 <= static_cast<long>(outSize);
  // Whether cutting the plain form to outSize - 1 characters would drop
  // only fraction digits (and the point).
  long K = D - (T + 1 - static_cast<long>(outSize));
  bool cutOk = K > 0 ? (K >= intDigits || (K == intDigits - 1 && fraction)) : K == 0 && intDigits == 1 && fraction;

  if (scale >= 0) {
    if (!fits && !cutOk) return TTC_BAD_LENGTH;
    char* p = writePlain();
    if (fits && scale > fractionWritten) {
      long room = static_cast<long>(outSize) - 1;
      int want = scale - fractionWritten;
      // An integer gets its point only if a zero fits after it, so padding leaves no bare point at
      // the end; 5 with scale 2 becomes 5.00.
      if (!fractionWritten) {
        if (p - out + 2 > room) return done(p);
        *p++ = '.';
      }
      while (want-- > 0 && p - out < room) *p++ = '0';
      *p = '\0';
    }
    return done(p);
  }
  if (fits) return done(writePlain());

  // Scientific form: significant digits without a trailing 0 of the last pair.
  const char* sig = pairs + (v.d[0] < 10 ? 1 : 0);
  int sigLen = static_cast<int>(pairs + 2 * v.n - sig) - (pairs[2 * v.n - 1] == '0' ? 1 : 0);
  // The power of ten of the first significant digit: 1200 is the pair 12 at exponent 1, so X is 3.
  int X = 2 * v.e + (v.d[0] >= 10 ? 1 : 0);
  // The 3 counts the point, the E and the first exponent digit: 1.23E-12 takes 3 + 3 + 2 = 8
  // characters.
  long S = sigLen + 3 + exponentExtra(X) + sign;
  if (!(S < T || !cutOk)) return done(writePlain());
  int keep = sigLen;
  int16_t rc = 0;
  if (S + 1 > static_cast<long>(outSize)) {
    // Digits are given up, not the exponent, and without rounding: in 8 bytes 1.23E-12 becomes
    // 1.2E-12. The caller learns the uncut length from *fullLen, which is written on this path
    // alone.
    keep = sigLen - static_cast<int>(S + 1 - static_cast<long>(outSize));
    if (keep < 1) return TTC_BAD_LENGTH;
    if (fullLen) *fullLen = static_cast<int32_t>(S);
    rc = TTC_CUT;
  }
  char* p = out;
  if (v.negative) *p++ = '-';
  *p++ = sig[0];
  *p++ = '.';
  memcpy(p, sig + 1, static_cast<size_t>(keep - 1));
  p += keep - 1;
  *p++ = 'E';
  if (X < 0) *p++ = '-';
  p = writeDecimal(p, X < 0 ? -X : X);
  *p = '\0';
  done(p);
  return rc;
}

// On entry *len is the byte count of num, on return a size derived from the digit count. Malformed
// bytes come out as zero, without a status.
void NumberToDecimal(const unsigned char* num, uint32_t* len, int scale, InternalDecimal* dec) {
  if (!dec) return;
  dec->keepDigits = static_cast<uint16_t>(scale);
  Parts v;
  int length = len ? (*len > 127 ? 127 : static_cast<int>(*len)) : 0;
  if (unpack(num, length, &v) || !v.n) {
    dec->exponent = 1;
    dec->digitCount = 1;
    dec->negative = 0;
    dec->digits[0] = '0';
    if (len) *len = 9;
    return;
  }
  dec->negative = v.negative ? 1 : 0;
  int lead = v.d[0] < 10 ? 1 : 0;
  // The number of digits before the point, negative when zeros follow it: 123.45 gives 3, .05
  // gives -1. DecimalToNumber expects the same convention.
  dec->exponent = static_cast<int16_t>(2 * (v.e + 1) - lead);
  unsigned char* p = dec->digits;
  int i = 0;
  if (lead) *p++ = static_cast<unsigned char>(ConvTableOnesA[v.d[i++] + 1]);
  for (; i < v.n; i++) {
    memcpy(p, ConvTableA[v.d[i] + 1], 2);
    p += 2;
  }
  // One check is enough, since unpack leaves no zero pair at the end.
  if (p[-1] == '0') p--;
  dec->digitCount = static_cast<uint16_t>(p - dec->digits);
  if (len) *len = dec->digitCount + 8u;
}

int16_t NumberToDecimal(const unsigned char* num, uint32_t* len, SQL_NUMERIC_STRUCT* ns) {
  if (!ns) return TTC_INVALID;
  memset(ns, 0, sizeof *ns);
  ns->precision = 1;
  ns->sign = 1;
  Parts v;
  // A huge length could turn negative in the cast and unpack as zero; held at 127 it still exceeds
  // 21 bytes and is refused.
  int length = len ? (*len > 127 ? 127 : static_cast<int>(*len)) : 0;
  if (unpack(num, length, &v)) return doesNotFit();
  if (len) *len = sizeof(SQL_NUMERIC_STRUCT);
  if (!v.n) return 0;
  int intPairs = v.e + 1;
  bool lastEndsIn0 = v.d[v.n - 1] % 10 == 0;
  unsigned __int128 value = 0;
  int precision, scale;
  if (v.n <= intPairs) {
    // The 20th integer pair counts units of 10^38 and 2^128 is about 3.4 x 10^38, so a first pair
    // above 3 cannot fit; mulAdd catches the rest.
    if (intPairs > 20 || (intPairs == 20 && v.d[0] > 3)) return doesNotFit();
    precision = 2 * intPairs - (v.d[0] < 10 ? 1 : 0);
    scale = 0;
    for (int i = 0; i < intPairs; i++)
      if (!mulAdd(&value, 100, i < v.n ? v.d[i] : 0)) return doesNotFit();
  } else {
    int fractionPairs = v.n - intPairs;
    scale = 2 * fractionPairs;
    precision = intPairs > 0 ? 2 * v.n : 2 * fractionPairs;
    // The padding zero of the last pair is no decimal place: 123.4 has the pairs 1, 23 and 40, and
    // ends with scale 1, precision 4 and value 1234.
    if (lastEndsIn0) {
      scale--;
      precision--;
    }
    if (intPairs > 0 && v.d[0] < 10) precision--;
    if (intPairs <= 0 && scale >= 40) {
      // The fraction places: zeros for the leading zero pairs, then the
      // digits; 39 are kept, rounded half up by the 40th.
      char places[2 * 65 + 2 * kMaxPairs];
      // The exponent starts at -65 or higher, and each leading zero pair dropped by unpack adds
      // two zeros but leaves two digits fewer, so at most 128 + 40 = 168 places are filled.
      int z = -2 * intPairs;
      memset(places, '0', static_cast<size_t>(z));
      for (int i = 0; i < v.n; i++) memcpy(places + z + 2 * i, ConvTableA[v.d[i] + 1], 2);
      bool dropped = false;
      // The warning is for lost digits that are not zero, even when rounding takes them up.
      for (int i = 39; i < scale; i++) dropped = dropped || places[i] != '0';
      if (dropped) addOdbcWarning(BASE_ERR_FRACTION_TRUNCATED);
      for (int i = 0; i < 39; i++)
        if (!mulAdd(&value, 10, static_cast<unsigned>(places[i] - '0'))) return doesNotFit();
      if (places[39] >= '5' && !mulAdd(&value, 1, 1)) return doesNotFit();
      // Everything was rounded away: the structure keeps the positive zero of precision 1 set at
      // the start.
      if (!value) return 0;
      precision = scale = 39;
    } else {
      for (int i = 0; i < v.n; i++)
        if (!mulAdd(&value, 100, v.d[i])) return doesNotFit();
      if (lastEndsIn0) value /= 10;
    }
  }
  ns->precision = static_cast<SQLCHAR>(precision);
  ns->scale = static_cast<SQLSCHAR>(scale);
  ns->sign = v.negative ? 0 : 1;
  // The magnitude goes out lowest byte first, whatever the byte order of the machine.
  for (int i = 0; i < SQL_MAX_NUMERIC_LEN; i++) ns->val[i] = static_cast<SQLCHAR>(value >> (8 * i));
  return 0;
}
