// The tables of the NUMBER codec, computed by the compiler from their rules
// with exact big-integer arithmetic, so that no figure is typed in by hand.
#pragma once
#include <cstdint>

namespace ttcnum {

// Positive mantissa byte (base-100 digit + 1, 1 to 100) to the digit's two
// characters, and to its units character; index 0 unused.
struct DigitText {
  char pair[101][2];
  char ones[101];
};

constexpr DigitText makeDigitText() {
  DigitText t{};
  for (int b = 1; b <= 100; b++) {
    t.pair[b][0] = static_cast<char>('0' + (b - 1) / 10);
    t.pair[b][1] = static_cast<char>('0' + (b - 1) % 10);
    t.ones[b] = static_cast<char>('0' + (b - 1) % 10);
  }
  return t;
}

// An unsigned big integer of 64-bit limbs, least significant first; 10^350
// needs 1163 bits.
struct Big {
  static constexpr int kLimbs = 20;
  uint64_t limb[kLimbs] = {};

  constexpr void mulSmall(uint64_t f) {
    unsigned __int128 carry = 0;
    for (int i = 0; i < kLimbs; i++) {
      unsigned __int128 v = static_cast<unsigned __int128>(limb[i]) * f + carry;
      limb[i] = static_cast<uint64_t>(v);
      carry = v >> 64;
    }
  }
  constexpr int bitLength() const {
    for (int i = kLimbs - 1; i >= 0; i--) {
      if (limb[i]) {
        int n = 64;
        while (!(limb[i] >> (n - 1))) n--;
        return i * 64 + n;
      }
    }
    return 0;
  }
  constexpr bool bit(int at) const { return at >= 0 && at < kLimbs * 64 && ((limb[at / 64] >> (at % 64)) & 1); }
  // Bits [from, from + count) as a number, count at most 65.
  constexpr unsigned __int128 bits(int from, int count) const {
    unsigned __int128 v = 0;
    for (int i = count - 1; i >= 0; i--) v = (v << 1) | (bit(from + i) ? 1 : 0);
    return v;
  }
};

constexpr int kMaxPower = 350;

struct PowerTable {
  Big p[kMaxPower + 1];
  int bits[kMaxPower + 1];
};

constexpr PowerTable makePowers() {
  PowerTable t{};
  t.p[0].limb[0] = 1;
  t.bits[0] = 1;
  for (int n = 1; n <= kMaxPower; n++) {
    t.p[n] = t.p[n - 1];
    t.p[n].mulSmall(10);
    t.bits[n] = t.p[n].bitLength();
  }
  return t;
}

// floor(2^(shift + L - 1) / d) for d of bit length L (d not a power of two,
// so that 2^(L - 1) < d); the quotient must fit in 65 bits. Only the limbs
// the remainder can reach take part (it stays below 2d).
constexpr unsigned __int128 divideShifted(const Big& d, int L, int shift) {
  const int used = L / 64 + 1;
  uint64_t r[Big::kLimbs] = {};
  r[(L - 1) / 64] = uint64_t{1} << ((L - 1) % 64);
  unsigned __int128 q = 0;
  for (int i = 0; i < shift; i++) {
    for (int j = used - 1; j > 0; j--) r[j] = (r[j] << 1) | (r[j - 1] >> 63);
    r[0] <<= 1;
    q <<= 1;
    bool less = false;
    for (int j = used - 1; j >= 0; j--) {
      if (r[j] != d.limb[j]) {
        less = r[j] < d.limb[j];
        break;
      }
    }
    if (!less) {
      uint64_t borrow = 0;
      for (int j = 0; j < used; j++) {
        uint64_t a = r[j], b = d.limb[j];
        r[j] = a - b - borrow;
        borrow = (a < b || (a == b && borrow)) ? 1 : 0;
      }
      q |= 1;
    }
  }
  return q;
}

// 10^n = mantissa x 2^exponent, n 0 to 308.
struct Powers {
  uint64_t mantissa[309];
  int16_t exponent[309];
};

constexpr Powers makePowersOf10(const PowerTable& pw) {
  Powers t{};
  for (int n = 0; n <= 308; n++) {
    if (n <= 19) {
      t.mantissa[n] = pw.p[n].limb[0];
      t.exponent[n] = 0;
      continue;
    }
    int L = pw.bits[n];
    unsigned __int128 m = (pw.p[n].bits(L - 65, 65) + 1) >> 1;
    int e = L - 64;
    if (m >> 64) {
      m >>= 1;
      e++;
    }
    t.mantissa[n] = static_cast<uint64_t>(m);
    t.exponent[n] = static_cast<int16_t>(e);
  }
  return t;
}

// 10^-n = mantissa x 2^(exponent - 62), n 1 to 350 (index 0 unused).
struct Divisors {
  uint64_t mantissa[kMaxPower + 1];
  int16_t exponent[kMaxPower + 1];
};

constexpr Divisors makeDivisorsOf10(const PowerTable& pw) {
  Divisors t{};
  for (int n = 1; n <= kMaxPower; n++) {
    int L = pw.bits[n];
    // 2^(L + 64) / 10^n lies in [2^64, 2^65): one bit more than kept.
    unsigned __int128 m = (divideShifted(pw.p[n], L, 65) + 1) >> 1;
    int e = -L - 1;
    if (m >> 64) {
      m >>= 1;
      e++;
    }
    t.mantissa[n] = static_cast<uint64_t>(m);
    t.exponent[n] = static_cast<int16_t>(e);
  }
  return t;
}

// Indexed by a double's biased exponent + 57: for the unbiased exponent e,
// s is the largest integer with 10^s x 2^(12 + e) below 2^64 and the
// multiplier that product rounded to the nearest integer.
constexpr int kScalingEntries = 2131;
struct Scaling {
  uint64_t multiplier[kScalingEntries];
  int16_t scale[kScalingEntries];
};

constexpr bool below2To64(const PowerTable& pw, int s, int k) {
  if (s >= 0) return pw.bits[s] + k <= 64;
  // 2^k / 10^t < 2^64  <=>  2^(k - 64) < 10^t
  return k - 64 < pw.bits[-s];
}

constexpr Scaling makeScaling(const PowerTable& pw) {
  Scaling t{};
  for (int i = 0; i < kScalingEntries; i++) {
    int e = i - 57 - 1023;
    int k = 12 + e;
    // log10(2) is a little above 0.30103: start above the answer.
    int s = (64 - k) * 30103 / 100000 + 2;
    if (s > kMaxPower) s = kMaxPower;
    while (!below2To64(pw, s, k)) s--;
    unsigned __int128 m = 0;
    if (s >= 0 && k >= 0) {
      m = static_cast<unsigned __int128>(pw.p[s].limb[0]) << k;
    } else if (s >= 0) {
      // 10^s / 2^-k: the bits from -k - 1 up, rounded on the lowest.
      m = (pw.p[s].bits(-k - 1, 65) + 1) >> 1;
    } else {
      // 2^k / 10^t with t = -s: 2^(L - 1) shifted left by k + 2 - L bits
      // gives 2^(k + 1), one bit more than kept.
      int L = pw.bits[-s];
      m = (divideShifted(pw.p[-s], L, k + 2 - L) + 1) >> 1;
    }
    t.multiplier[i] = static_cast<uint64_t>(m);
    t.scale[i] = static_cast<int16_t>(s);
  }
  return t;
}

constexpr bool allBelow2To64(const Scaling& s) {
  for (int i = 0; i < kScalingEntries; i++)
    if (s.multiplier[i] == 0) return false;
  return true;
}

}  // namespace ttcnum
