/*
 * Computes with signed integers of a fixed width, held in two's complement as 32-bit words, least
 * significant first. Operations that build a value finish by setting length to its significant
 * words, and addition and multiplication rely on the words above length being zero. Quotient and
 * remainder both come from divide. modPow uses Montgomery products for odd moduli of up to
 * kMaxModWords words and otherwise squares and multiplies with Barrett reduction or division.
 * Results beyond the width lose their high words without an error.
 */
#include "hugeinteger.h"

#include <errno.h>
#include <sys/random.h>

#include <cstring>

namespace {

const int32_t kWords = HugeInteger::kWords;

// Zero still counts as one word, so length is at least 1 and words[length - 1] can be read without
// a check.
int32_t significant(const uint32_t* words, int32_t count) {
  while (count > 1 && words[count - 1] == 0) count--;
  return count < 1 ? 1 : count;
}

// __builtin_clz is undefined for 0, hence the separate 32.
int leadingZeros(uint32_t w) { return w ? __builtin_clz(w) : 32; }

// Unsigned order of two magnitudes.
int compareMagnitude(const HugeInteger& a, const HugeInteger& b) {
  for (int32_t i = kWords - 1; i >= 0; i--)
    if (a.words[i] != b.words[i]) return a.words[i] > b.words[i] ? 1 : -1;
  return 0;
}

// The most negative value has no positive counterpart in two's complement and comes back still
// negative, which modPow tests for.
HugeInteger magnitude(const HugeInteger& v) { return v.IsNegative() ? -v : v; }

}  // namespace

int RandomNumberGenerator::GenerateBlock(unsigned char* out, uint32_t n) {
  uint32_t done = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop asks
  // for the rest. After any other error out may be partly filled.
  while (done < n) {
    ssize_t got = getrandom(out + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    done += static_cast<uint32_t>(got);
  }
  return 0;
}

uint32_t Crop(uint32_t value, uint32_t bits) {
  // Shifting a 32-bit value by 32 is undefined, so such widths return early. Crop(0xFF, 3) is 7.
  if (bits >= 32) return value;
  return value & ((1u << bits) - 1);
}

// Shifts in place and returns the new significant count. Bits moved past count words are lost, so
// a caller that needs them must include a spare word.
int32_t shiftLeft(uint32_t* words, int32_t count, int32_t bits) {
  if (count <= 0) return 1;
  if (bits > 0) {
    int32_t wordShift = bits / 32, bitShift = bits % 32;
    // Going from the top down reads each word before it is overwritten. A shift by 36 builds word
    // i from words i - 1 and i - 2, moved by 4 bits.
    for (int32_t i = count - 1; i >= 0; i--) {
      int32_t from = i - wordShift;
      // Joining two words in 64 bits also works for a bitShift of 0, where a separate shift by 32
      // - bitShift would be undefined.
      uint64_t hi = from >= 0 ? words[from] : 0, lo = from >= 1 ? words[from - 1] : 0;
      words[i] = static_cast<uint32_t>(((hi << 32 | lo) << bitShift) >> 32);
    }
  }
  return significant(words, count);
}

// Zeros enter at the top, so this divides by a power of two only when the value is not negative.
// The loop runs upward because word i is built from words at or above i.
int32_t shiftRight(uint32_t* words, int32_t count, int32_t bits) {
  if (count <= 0) return 1;
  if (bits > 0) {
    int32_t wordShift = bits / 32, bitShift = bits % 32;
    for (int32_t i = 0; i < count; i++) {
      int32_t from = i + wordShift;
      uint64_t lo = from < count ? words[from] : 0, hi = from + 1 < count ? words[from + 1] : 0;
      words[i] = static_cast<uint32_t>((hi << 32 | lo) >> bitShift);
    }
  }
  return significant(words, count);
}

HugeInteger::HugeInteger() : length(1) { memset(words, 0, sizeof words); }

HugeInteger::HugeInteger(const unsigned char* bytes, int32_t n) : HugeInteger() { Decode(bytes, n); }

HugeInteger::HugeInteger(const uint32_t* mostSignificantFirst, int32_t n) : HugeInteger() {
  // Of too many words the last kWords, the least significant, are kept.
  if (n > kWords) {
    mostSignificantFirst += n - kWords;
    n = kWords;
  }
  for (int32_t i = 0; i < n; i++) words[i] = mostSignificantFirst[n - 1 - i];
  trim();
}

HugeInteger::HugeInteger(int64_t value) : HugeInteger() {
  uint64_t bits = static_cast<uint64_t>(value);
  words[0] = static_cast<uint32_t>(bits);
  words[1] = static_cast<uint32_t>(bits >> 32);
  // The sign is extended through all words; without this, -1 would read as 2^64 - 1.
  if (value < 0)
    for (int32_t i = 2; i < kWords; i++) words[i] = 0xFFFFFFFFu;
  trim();
}

const HugeInteger& HugeInteger::One() {
  static const HugeInteger one(static_cast<int64_t>(1));
  return one;
}

void HugeInteger::trim() { length = significant(words, kWords); }

// Builds the largest value that n bytes hold as a signed number: n = 2 gives 0x7FFF, and n = 5
// fills word 0 and sets word 1 to 0x7F.
void HugeInteger::SetToMaxPositive(int32_t n) {
  memset(words, 0, sizeof words);
  if (n > kBytes) n = kBytes;
  if (n <= 0) {
    length = 1;
    return;
  }
  for (int32_t i = 0; i < n - 1; i++) words[i / 4] |= 0xFFu << (8 * (i % 4));
  words[(n - 1) / 4] |= 0x7Fu << (8 * ((n - 1) % 4));
  trim();
}

// Writes exactly n big-endian bytes, padded with zeros on the left, and returns how many bytes the
// value needs. A result above n means that high bytes were dropped: 0x1234 returns 2 both for n =
// 4, written as 00 00 12 34, and for n = 1, written as 34.
int32_t HugeInteger::Encode(unsigned char* out, int32_t n) const {
  for (int32_t i = 0; i < n; i++) {
    int32_t byte = n - 1 - i;  // position counted from the least significant
    out[i] = byte < kBytes ? static_cast<unsigned char>(words[byte / 4] >> (8 * (byte % 4))) : 0;
  }
  return (bitCount() + 7) / 8;
}

// Reads the bytes as an unsigned number, so only a full kBytes with the top bit set comes out
// negative. Longer input loses its leading bytes.
void HugeInteger::Decode(const unsigned char* bytes, int32_t n) {
  memset(words, 0, sizeof words);
  if (n > kBytes) {
    bytes += n - kBytes;
    n = kBytes;
  }
  for (int32_t i = 0; i < n; i++) {
    int32_t byte = n - 1 - i;
    words[byte / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * (byte % 4));
  }
  trim();
}

HugeInteger& HugeInteger::operator<<=(int32_t bits) {
  if (bits <= 0) return *this;
  // Only words that can become nonzero are shifted: a length of 1 moved by 33 bits needs at most 1
  // + 1 + 1 = 3.
  int64_t room = static_cast<int64_t>(length) + bits / 32 + 1;
  length = shiftLeft(words, room > kWords ? kWords : static_cast<int32_t>(room), bits);
  return *this;
}

// Inverts and adds 1 over the whole width, not just length words, because the sign fills the
// highest words.
void HugeInteger::Negate() {
  uint64_t carry = 1;
  for (int32_t i = 0; i < kWords; i++) {
    uint64_t sum = static_cast<uint64_t>(~words[i]) + carry;
    words[i] = static_cast<uint32_t>(sum);
    carry = sum >> 32;
  }
  trim();
}

HugeInteger HugeInteger::operator-() const {
  HugeInteger r(*this);
  r.Negate();
  return r;
}

// Gives 0 for zero and 13 for 0x1234, whose word has 19 leading zeros. A negative value gives the
// full width.
int32_t HugeInteger::bitCount() const {
  int32_t top = significant(words, kWords) - 1;
  if (top == 0 && words[0] == 0) return 0;
  return 32 * top + (32 - leadingZeros(words[top]));
}

bool HugeInteger::Equals(const HugeInteger& other) const {
  return length == other.length && memcmp(words, other.words, sizeof words) == 0;
}

bool HugeInteger::IsGreaterThan(const HugeInteger& other) const {
  if (IsNegative() != other.IsNegative()) return other.IsNegative();
  // With equal signs two's complement patterns order like unsigned numbers, also for two
  // negatives: -1 is all ones and exceeds -2.
  return compareMagnitude(*this, other) > 0;
}

HugeInteger HugeInteger::Plus(const HugeInteger& other) const {
  HugeInteger r;
  // A negative operand has length kWords, so the sum then covers the full width and the last carry
  // is dropped, as two's complement needs.
  int32_t n = length > other.length ? length : other.length;
  uint64_t carry = 0;
  for (int32_t i = 0; i < n; i++) {
    uint64_t sum = static_cast<uint64_t>(words[i]) + other.words[i] + carry;
    r.words[i] = static_cast<uint32_t>(sum);
    carry = sum >> 32;
  }
  if (carry && n < kWords) r.words[n] = 1;
  r.trim();
  return r;
}

HugeInteger HugeInteger::Minus(const HugeInteger& other) const {
  HugeInteger r;
  int32_t n = length > other.length ? length : other.length;
  uint64_t borrow = 0;
  for (int32_t i = 0; i < n; i++) {
    uint64_t diff = static_cast<uint64_t>(words[i]) - other.words[i] - borrow;
    r.words[i] = static_cast<uint32_t>(diff);
    borrow = (diff >> 32) & 1;
  }
  // A borrow left over means a negative result, so the sign is filled upward: 3 - 5 leaves
  // 0xFFFFFFFE in word 0 and ones above it, which is -2.
  if (borrow)
    for (int32_t i = n; i < kWords; i++) r.words[i] = 0xFFFFFFFFu;
  r.trim();
  return r;
}

HugeInteger HugeInteger::Times(const HugeInteger& other) const {
  bool negative = IsNegative() != other.IsNegative();
  HugeInteger a = magnitude(*this), b = magnitude(other), r;
  for (int32_t i = 0; i < a.length; i++) {
    if (!a.words[i]) continue;
    uint64_t carry = 0;
    int32_t j = 0;
    for (; j < b.length && i + j < kWords; j++) {
      // This fits 64 bits even at its largest: (2^32 - 1)^2 + 2 * (2^32 - 1) is 2^64 - 1.
      uint64_t t = static_cast<uint64_t>(a.words[i]) * b.words[j] + r.words[i + j] + carry;
      r.words[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    // Earlier rows have not reached this word, so the carry is stored rather than added.
    if (i + j < kWords) r.words[i + j] = static_cast<uint32_t>(carry);
  }
  r.trim();
  if (negative) r.Negate();
  return r;
}

// Knuth's Algorithm D (TAOCP vol. 2, 4.3.1) in base 2^32 on the magnitudes.
void HugeInteger::divide(const HugeInteger& dividend, const HugeInteger& divisor, HugeInteger* quotient,
                         HugeInteger* remainder) {
  *quotient = HugeInteger();
  // The results must not be the operands' own objects, because *quotient is cleared before the
  // operands are read. The quotient is rounded toward zero and the remainder takes the dividend's
  // sign: -7 by 2 gives -3 and -1.
  HugeInteger u = magnitude(dividend), v = magnitude(divisor);
  // A zero divisor gives quotient 0 and the dividend as remainder, with no error. Sorting out
  // smaller dividends here keeps m from going negative.
  if ((v.length == 1 && v.words[0] == 0) || compareMagnitude(u, v) < 0) {
    *remainder = dividend;
    return;
  }
  HugeInteger q, r;
  const int32_t n = v.length, m = u.length - v.length;
  if (n == 1) {
    uint64_t rest = 0;
    for (int32_t i = u.length - 1; i >= 0; i--) {
      uint64_t cur = rest << 32 | u.words[i];
      q.words[i] = static_cast<uint32_t>(cur / v.words[0]);
      rest = cur % v.words[0];
    }
    r.words[0] = static_cast<uint32_t>(rest);
  } else {
    const uint64_t base = 1ull << 32;
    uint32_t un[kWords + 1], vn[kWords];
    // Shifting both numbers until the divisor's top bit is set leaves the quotient unchanged and
    // keeps each guessed digit close to the true one. The dividend gets an extra word for the bits
    // that move out.
    const int s = leadingZeros(v.words[n - 1]);
    memcpy(vn, v.words, sizeof vn);
    shiftLeft(vn, n, s);
    memcpy(un, u.words, sizeof u.words);
    un[kWords] = 0;
    shiftLeft(un, u.length + 1, s);
    for (int32_t j = m; j >= 0; j--) {
      uint64_t top = static_cast<uint64_t>(un[j + n]) << 32 | un[j + n - 1];
      uint64_t qhat = top / vn[n - 1], rhat = top % vn[n - 1];
      // The second divisor word corrects the guess, which is then at most one too large. Once rhat
      // reaches 2^32 the test can no longer hold, and rhat << 32 would overflow.
      while (qhat >= base || qhat * vn[n - 2] > (rhat << 32 | un[j + n - 2])) {
        qhat--;
        rhat += vn[n - 1];
        if (rhat >= base) break;
      }
      // window -= qhat * divisor, with the borrow carried as a signed value
      int64_t borrow = 0, t;
      for (int32_t i = 0; i < n; i++) {
        uint64_t p = qhat * vn[i];
        t = static_cast<int64_t>(un[i + j]) - borrow - static_cast<int64_t>(p & 0xFFFFFFFFu);
        un[i + j] = static_cast<uint32_t>(t);
        borrow = static_cast<int64_t>(p >> 32) - (t >> 32);
      }
      t = static_cast<int64_t>(un[j + n]) - borrow;
      un[j + n] = static_cast<uint32_t>(t);
      if (t < 0) {  // qhat was one too large: add the divisor back
        qhat--;
        uint64_t carry = 0;
        for (int32_t i = 0; i < n; i++) {
          uint64_t sum = static_cast<uint64_t>(un[i + j]) + vn[i] + carry;
          un[i + j] = static_cast<uint32_t>(sum);
          carry = sum >> 32;
        }
        un[j + n] += static_cast<uint32_t>(carry);
      }
      q.words[j] = static_cast<uint32_t>(qhat);
    }
    shiftRight(un, n + 1, s);
    memcpy(r.words, un, sizeof(uint32_t) * n);
  }
  q.trim();
  r.trim();
  if (dividend.IsNegative() != divisor.IsNegative()) q.Negate();
  if (dividend.IsNegative()) r.Negate();
  *quotient = q;
  *remainder = r;
}

HugeInteger HugeInteger::Modulo(const HugeInteger& other) const {
  HugeInteger q, r;
  divide(*this, other, &q, &r);
  return r;
}

HugeInteger HugeInteger::DividedBy(const HugeInteger& other) const {
  HugeInteger q, r;
  divide(*this, other, &q, &r);
  return q;
}

// Reduces x without a division, given mu = floor(2^(64k) / m) for the k words of m. x must be
// non-negative and below 2^(64k), as a product of two residues is.
HugeInteger HugeInteger::BarrettReduction(const HugeInteger& x, const HugeInteger& m, const HugeInteger& mu) {
  const int32_t k = m.length;
  if (2 * k + 2 > kWords) return x.Modulo(m);
  HugeInteger q = x;
  q.length = shiftRight(q.words, kWords, 32 * (k - 1));
  q = q.Times(mu);
  q.length = shiftRight(q.words, kWords, 32 * (k + 1));
  // Only the low k + 1 words of q3 * m and of x take part.
  HugeInteger r;
  uint32_t r2[kWords] = {};
  for (int32_t i = 0; i < q.length && i <= k; i++) {
    uint64_t carry = 0;
    for (int32_t j = 0; j < m.length && i + j <= k; j++) {
      uint64_t t = static_cast<uint64_t>(q.words[i]) * m.words[j] + r2[i + j] + carry;
      r2[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    if (i + m.length <= k) r2[i + m.length] = static_cast<uint32_t>(carry);
  }
  uint64_t borrow = 0;
  for (int32_t i = 0; i <= k; i++) {  // modulo b^(k+1): a final borrow adds it back
    uint64_t diff = static_cast<uint64_t>(x.words[i]) - r2[i] - borrow;
    r.words[i] = static_cast<uint32_t>(diff);
    borrow = (diff >> 32) & 1;
  }
  // The estimated quotient is at most 2 too small for such an x, so m is subtracted at most twice.
  r.trim();
  while (compareMagnitude(r, m) >= 0) r = r.Minus(m);
  return r;
}

namespace {

// Montgomery arithmetic for odd moduli on fixed arrays of 64-bit limbs on
// the stack. The widest modulus it takes is the widest the word road
// computes exactly (its products of two residues must fit the capacity).
typedef uint64_t Limb;
typedef unsigned __int128 Wide;
const int32_t kMaxModWords = (kWords - 2) / 2;
const int kMaxLimbs = (kMaxModWords + 1) / 2;
const int kMaxWindow = 5;

// Describes one odd modulus; an even one has no inverse modulo 2^64. Only the first n limbs of m
// are filled.
struct Montgomery {
  int n;              // limbs of the modulus
  Limb m[kMaxLimbs];  // the modulus, least significant first
  Limb inv;           // -m^-1 mod 2^64
};

// Pads with zeros: 3 words into 2 limbs leave the upper half of out[1] zero. Words past 2n are
// ignored, so wider values must be reduced first.
void toLimbs(const uint32_t* words, int32_t count, Limb* out, int n) {
  for (int i = 0; i < n; i++) {
    Limb lo = 2 * i < count ? words[2 * i] : 0, hi = 2 * i + 1 < count ? words[2 * i + 1] : 0;
    out[i] = lo | hi << 32;
  }
}

// r = a * b / 2^(64n) mod m for a < 2^(64n), b < m; r may be a or b.
// N is the limb count when fixed at compile time, 0 for mt.n.
template <int N>
inline void montMul(Limb* r, const Limb* a, const Limb* b, const Montgomery& mt) {
  const int n = N ? N : mt.n;
  const Limb* m = mt.m;
  Limb t[(N ? N : kMaxLimbs) + 2] = {};
  for (int i = 0; i < n; i++) {
    Wide c = 0;
    const Limb ai = a[i];
    for (int j = 0; j < n; j++) {
      c += static_cast<Wide>(ai) * b[j] + t[j];
      t[j] = static_cast<Limb>(c);
      c >>= 64;
    }
    c += t[n];
    t[n] = static_cast<Limb>(c);
    t[n + 1] = static_cast<Limb>(c >> 64);
    // q is chosen so that adding q * m makes the lowest limb zero. Dropping that limb is then an
    // exact division by 2^64.
    const Limb q = t[0] * mt.inv;
    c = static_cast<Wide>(q) * m[0] + t[0];
    c >>= 64;
    for (int j = 1; j < n; j++) {
      c += static_cast<Wide>(q) * m[j] + t[j];
      t[j - 1] = static_cast<Limb>(c);
      c >>= 64;
    }
    c += t[n];
    t[n - 1] = static_cast<Limb>(c);
    t[n] = t[n + 1] + static_cast<Limb>(c >> 64);
  }
  // t < 2m: subtract m once unless that borrows, without a branch
  Limb d[N ? N : kMaxLimbs];
  Limb borrow = 0;
  for (int j = 0; j < n; j++) {
    Wide diff = static_cast<Wide>(t[j]) - m[j] - borrow;
    d[j] = static_cast<Limb>(diff);
    borrow = static_cast<Limb>(diff >> 64) & 1;
  }
  const Limb keep = static_cast<Limb>(0) - static_cast<Limb>((t[n] != 0) | (borrow == 0));
  // r is written only here, after a and b have been read, which is why it may share memory with
  // them.
  for (int j = 0; j < n; j++) r[j] = (d[j] & keep) | (t[j] & ~keep);
}

// x = 2x mod m for x < m.
void modDouble(Limb* x, const Montgomery& mt) {
  // If the bit shifted out is set, 2x exceeds m even though the subtraction borrows.
  Limb top = x[mt.n - 1] >> 63;
  for (int j = mt.n - 1; j > 0; j--) x[j] = x[j] << 1 | x[j - 1] >> 63;
  x[0] <<= 1;
  Limb d[kMaxLimbs], borrow = 0;
  for (int j = 0; j < mt.n; j++) {
    Wide diff = static_cast<Wide>(x[j]) - mt.m[j] - borrow;
    d[j] = static_cast<Limb>(diff);
    borrow = static_cast<Limb>(diff >> 64) & 1;
  }
  if (top || !borrow) memcpy(x, d, sizeof(Limb) * mt.n);
}

// base^exponent mod m; base < 2^(64n), m odd and above 1.
template <int N>
void montPow(Limb* out, const Limb* base, const HugeInteger& exponent, const Montgomery& mt, int32_t modBits) {
  const int n = N ? N : mt.n;
  constexpr int L = N ? N : kMaxLimbs;
  // 2^(64n) = k * 2^s with k odd: the Montgomery form of 2^k by doubling
  // from 2^(bits-1) < m, then s squarings give that of 2^(64n), R^2 mod m.
  const int tz = __builtin_ctz(static_cast<unsigned>(n));
  const int32_t k = n >> tz, s = 6 + tz;
  Limb r2[kMaxLimbs] = {};
  r2[(modBits - 1) / 64] = static_cast<Limb>(1) << ((modBits - 1) % 64);
  // For a 256-bit modulus n = 4, k = 1 and s = 8: two doublings lead from 2^255 to 2^257, the form
  // of 2, and eight squarings to the form of 2^256.
  for (int32_t i = modBits - 1; i < 64 * n + k; i++) modDouble(r2, mt);
  for (int32_t i = 0; i < s; i++) montMul<N>(r2, r2, r2, mt);

  const int32_t bits = 32 * exponent.length;
  // Wider windows save multiplications but need a larger table: 2048 bits use w = 5, 32 entries
  // and 410 windows.
  const int w = bits > 512 ? 5 : bits > 64 ? 4 : bits > 16 ? 3 : 1;
  Limb table[1 << kMaxWindow][L];
  Limb unit[L] = {1};
  montMul<N>(table[0], r2, unit, mt);  // R mod m, the form of 1
  // base has to be the first factor, since only that one may be m or larger.
  montMul<N>(table[1], base, r2, mt);
  for (int i = 2; i < (1 << w); i++) montMul<N>(table[i], table[i - 1], table[1], mt);

  // Fixed windows from the top, every digit multiplied in (0 by the form
  // of 1) and every table entry read, so that the steps do not follow the
  // exponent's bits.
  Limb acc[L], pick[L];
  memcpy(acc, table[0], sizeof(Limb) * n);
  const int32_t windows = (bits + w - 1) / w;
  for (int32_t win = windows - 1; win >= 0; win--) {
    for (int i = 0; i < w; i++) montMul<N>(acc, acc, acc, mt);
    uint32_t digit = 0;
    for (int i = w - 1; i >= 0; i--) {
      const int32_t bit = win * w + i;
      // The top window can reach past the exponent, where bits count as 0: with 32 bits and w = 3,
      // window 10 covers bits 30 to 32.
      digit = digit << 1 | (bit < bits ? (exponent.words[bit / 32] >> (bit % 32)) & 1 : 0);
    }
    for (int j = 0; j < n; j++) pick[j] = 0;
    for (uint32_t e = 0; e < (1u << w); e++) {
      const Limb mask = static_cast<Limb>(0) - static_cast<Limb>(e == digit);
      for (int j = 0; j < n; j++) pick[j] |= table[e][j] & mask;
    }
    montMul<N>(acc, acc, pick, mt);
  }
  // Multiplying by a plain 1 divides out the factor 2^(64n).
  montMul<N>(out, acc, unit, mt);
  // A plain memset of arrays about to go out of scope may be optimized away. Only the 1 << w
  // entries in use are cleared.
  explicit_bzero(table, sizeof(table[0]) << w);
  explicit_bzero(acc, sizeof acc);
  explicit_bzero(pick, sizeof pick);
}

}  // namespace

HugeInteger HugeInteger::modPow(const HugeInteger& exponent, const HugeInteger& modulus) const {
  HugeInteger m = magnitude(modulus);
  // A negative exponent and a modulus of 0, 1 or -1 give 0, with no error.
  if (exponent.IsNegative() || compareMagnitude(m, One()) <= 0) return HugeInteger();
  const bool negativeBase = IsNegative();
  HugeInteger a = magnitude(*this);
  if ((m.words[0] & 1) && !m.IsNegative() && m.length <= kMaxModWords && !a.IsNegative()) {
    Montgomery mt;
    mt.n = (m.length + 1) / 2;
    toLimbs(m.words, m.length, mt.m, mt.n);
    // An odd number is its own inverse modulo 8, so five steps raise the correct bits from 3 to 6,
    // 12, 24, 48 and 96, past the 64 needed.
    Limb inv = mt.m[0];  // Newton's steps double the correct low bits from 3
    for (int i = 0; i < 5; i++) inv *= 2 - mt.m[0] * inv;
    mt.inv = static_cast<Limb>(0) - inv;
    // A base of more limbs than the modulus is reduced first; below
    // 2^(64n) the first product reduces it.
    if (a.length > 2 * mt.n) a = a.Modulo(m);
    Limb base[kMaxLimbs], out[kMaxLimbs];
    toLimbs(a.words, a.length, base, mt.n);
    if (mt.n == 4)
      montPow<4>(out, base, exponent, mt, m.bitCount());
    else
      montPow<0>(out, base, exponent, mt, m.bitCount());
    HugeInteger result;
    for (int i = 0; i < mt.n; i++) {
      result.words[2 * i] = static_cast<uint32_t>(out[i]);
      result.words[2 * i + 1] = static_cast<uint32_t>(out[i] >> 32);
    }
    result.trim();
    explicit_bzero(base, sizeof base);
    explicit_bzero(out, sizeof out);
    explicit_bzero(a.words, sizeof a.words);
    // The power was taken of the magnitude, so an odd exponent brings the sign back and the result
    // can be negative: (-2)^3 mod 5 gives -3.
    if (negativeBase && (exponent.words[0] & 1)) result.Negate();
    return result;
  }
  // Even moduli and those beyond the Montgomery width: Barrett or division.
  HugeInteger x = a.Modulo(m);
  const int32_t k = m.length;
  // Barrett needs b^(2k) and the products below it within the capacity.
  const bool barrett = 2 * k + 2 <= kWords;
  HugeInteger mu;
  if (barrett) {
    HugeInteger b2k;
    b2k.words[2 * k] = 1;
    b2k.length = 2 * k + 1;
    mu = b2k.DividedBy(m);
  }
  auto reduce = [&](const HugeInteger& v) { return barrett ? BarrettReduction(v, m, mu) : v.Modulo(m); };
  HugeInteger result = One();
  const int32_t bits = exponent.bitCount();
  // Goes from the lowest exponent bit up: for 5, binary 101, x and x^4 are multiplied in. Once x
  // is 1, further steps change nothing and the loop stops.
  for (int32_t i = 0; i < bits; i++) {
    if ((exponent.words[i / 32] >> (i % 32)) & 1) result = reduce(result.Times(x));
    if (x.Equals(One())) break;
    x = reduce(x.Times(x));
  }
  if (negativeBase && (exponent.words[0] & 1)) result.Negate();
  return result;
}

// Draws a value from 0 to 2^bits - 1. On failure the value is left at 0.
int HugeInteger::Randomize(RandomNumberGenerator& rng, int32_t bits) {
  *this = HugeInteger();
  if (bits < 0 || bits / 8 + 1 > kBytes) return 1;
  unsigned char bytes[kBytes];
  const int32_t n = bits / 8 + 1;
  if (rng.GenerateBlock(bytes, static_cast<uint32_t>(n))) {
    memset(bytes, 0, sizeof bytes);
    return 1;
  }
  // 12 bits take 2 bytes with the first cropped to 4 bits; for 8 bits the extra leading byte is
  // cropped to 0.
  bytes[0] = static_cast<unsigned char>(Crop(bytes[0], static_cast<uint32_t>(bits % 8)));
  Decode(bytes, n);
  memset(bytes, 0, sizeof bytes);
  return 0;
}

// Draws an offset from 0 to max - min and adds min, so both ends can occur. Offsets above the
// range are drawn again, because folding them back would favour some values: 10 to 15 has range 5
// and 3 bits, so 6 and 7 are rejected. min must not be this object, which is overwritten before
// min is added.
int HugeInteger::Randomize(RandomNumberGenerator& rng, const HugeInteger& min, const HugeInteger& max) {
  HugeInteger range = max.Minus(min);
  if (range.IsNegative()) {
    *this = HugeInteger();
    return 1;
  }
  const int32_t bits = range.bitCount();
  do {
    if (Randomize(rng, bits)) return 1;
  } while (IsGreaterThan(range));
  *this = Plus(min);
  return 0;
}
