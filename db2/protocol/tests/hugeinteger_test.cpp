/*
 * Exercises the arithmetic of HugeInteger, a two's complement number of 70 words of 32 bits: sign,
 * length, shifts, division, modPow, Barrett reduction, byte conversion and random draws. Expected
 * results come from three places: tables worked out by hand, a plain square-and-multiply built on
 * Modulo, and libcrypto when it can be loaded at run time. Operands travel as big-endian bytes, so
 * one byte string can feed both HugeInteger and the library, and results meet again as hex of
 * equal width or as values. Pseudo-random operands use fixed seeds, so a failing round comes back
 * on the next run; only the Randomize tests draw from the real generator.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bncalls.h"
#include "drdacrypto.h"
#include "hugeinteger.h"
#include "zutestenv.h"

namespace {

typedef std::vector<unsigned char> Bytes;

std::string toHex(const unsigned char* p, size_t n) {
  std::string s;
  // Two hex digits and the terminating NUL that snprintf writes.
  char two[3];
  for (size_t i = 0; i < n; i++) {
    snprintf(two, sizeof two, "%02x", p[i]);
    s += two;
  }
  return s;
}

// Renders a value big-endian at a fixed width with leading zeros, so equal numbers give equal text
// whatever their word count. The default of 64 bytes must stay the width used by Bn::hex, since
// the two strings are compared directly.
std::string encoded(const HugeInteger& v, int32_t n = 64) {
  Bytes out(n);
  v.Encode(out.data(), n);
  return toHex(out.data(), out.size());
}

// 2^bit as a value.
HugeInteger power2(int32_t bit) {
  HugeInteger v(static_cast<int64_t>(1));
  // Bits up to 2238 give a positive value. Bit 2239 is the top bit of word 69, the sign, so that
  // power reads as negative, and 2240 would leave zero.
  v <<= bit;
  return v;
}

// A generator that always fails, as a closed random source would.
class FailingGenerator : public RandomNumberGenerator {
 public:
  // A nonzero return reports failure, and the block is left unwritten, so a caller that ignored
  // the result would go on with whatever the buffer held.
  int GenerateBlock(unsigned char*, uint32_t) override { return 1; }
};

class HugeIntegerTest : public ZuTestEnv {};

TEST_F(HugeIntegerTest, NegativeResultsAreTwosComplementOverAllWords) {
  HugeInteger minusOne = HugeInteger(static_cast<int64_t>(2)).Minus(HugeInteger(static_cast<int64_t>(3)));
  // The sign sits in the top bit of the last word, so a small negative number still occupies all
  // 70 words.
  EXPECT_EQ(minusOne.length, 70);
  for (int32_t i = 0; i < 70; i++) ASSERT_EQ(minusOne.words[i], 0xFFFFFFFFu) << i;
  EXPECT_TRUE(minusOne.IsNegative());
  EXPECT_TRUE(minusOne.IsLessThan(HugeInteger()));
  EXPECT_TRUE(minusOne.Equals(HugeInteger(static_cast<int64_t>(-1))));
  // Adding 1 to -1 carries through all 70 words and out at the top. The length has to shrink from
  // 70 back to 1, the length of zero, while its bit count is 0.
  HugeInteger zero = minusOne.Plus(HugeInteger::One());
  EXPECT_TRUE(zero.Equals(HugeInteger()));
  EXPECT_EQ(zero.length, 1);
  EXPECT_EQ(zero.bitCount(), 0);
}

// A 64-bit value keeps its high word, and negative ones their sign.
TEST_F(HugeIntegerTest, SixtyFourBitValuesAreNotCut) {
  // Words are stored least significant first: 0x123456789 splits into 0x23456789 in word 0 and 1
  // in word 1.
  HugeInteger big(static_cast<int64_t>(0x123456789LL));
  EXPECT_EQ(big.words[0], 0x23456789u);
  EXPECT_EQ(big.words[1], 1u);
  EXPECT_EQ(big.length, 2);
  // The low word of -2^32 is zero, so a constructor that read just 32 bits would yield 0 and lose
  // the sign.
  HugeInteger negative(static_cast<int64_t>(-0x100000000LL));
  EXPECT_TRUE(negative.IsNegative());
  EXPECT_TRUE((-negative).Equals(power2(32)));
  // The array constructor takes the most significant word first, the reverse of the order in
  // words. The two leading zeros do not count, so four words in give length 2.
  const uint32_t msFirst[] = {0, 0, 0x12, 0x34};
  HugeInteger fromWords(msFirst, 4);
  EXPECT_EQ(fromWords.length, 2);
  EXPECT_EQ(fromWords.words[1], 0x12u);
  EXPECT_EQ(fromWords.words[0], 0x34u);
}

TEST_F(HugeIntegerTest, DivisionTable) {
  struct Case {
    HugeInteger dividend, divisor, quotient, remainder;
  };
  // Each row satisfies dividend = quotient * divisor + remainder. In the first, (2^32 + 1) * (2^32
  // - 1) is 2^64 - 1, which leaves 1; in the second, 3 * 0x5555555555555555 is also 2^64 - 1. The
  // zero divisor fits the same equation with quotient 0 and remainder 9.
  const Case cases[] = {
      // long division, normalised by 31 bits
      {power2(64), power2(32).Plus(HugeInteger::One()), HugeInteger(static_cast<int64_t>(0xFFFFFFFFLL)),
       HugeInteger::One()},
      // short division across words
      {power2(64), HugeInteger(static_cast<int64_t>(3)), HugeInteger(static_cast<int64_t>(0x5555555555555555LL)),
       HugeInteger::One()},
      // dividend below the divisor: nothing and the dividend
      {HugeInteger(static_cast<int64_t>(5)), power2(40), HugeInteger(), HugeInteger(static_cast<int64_t>(5))},
      // truncation toward zero, remainder with the dividend's sign
      {HugeInteger(static_cast<int64_t>(-7)), HugeInteger(static_cast<int64_t>(2)),
       HugeInteger(static_cast<int64_t>(-3)), HugeInteger(static_cast<int64_t>(-1))},
      {HugeInteger(static_cast<int64_t>(7)), HugeInteger(static_cast<int64_t>(-2)),
       HugeInteger(static_cast<int64_t>(-3)), HugeInteger(static_cast<int64_t>(1))},
      // a zero divisor does not trap
      {HugeInteger(static_cast<int64_t>(9)), HugeInteger(), HugeInteger(), HugeInteger(static_cast<int64_t>(9))},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(row++);
    // Comparing the encoded text shows both numbers in hex on a mismatch, but covers 64 bytes at
    // most; the Equals below compares the quotients as values.
    EXPECT_EQ(encoded(c.dividend.DividedBy(c.divisor)), encoded(c.quotient));
    EXPECT_EQ(encoded(c.dividend.Modulo(c.divisor)), encoded(c.remainder));
    EXPECT_TRUE(c.dividend.DividedBy(c.divisor).Equals(c.quotient));
  }
}

TEST_F(HugeIntegerTest, ModPowSmallAndEdgeModuli) {
  HugeInteger four(static_cast<int64_t>(4));
  // 4^13 is 67108864, which is 135027 * 497 + 445. The last check of this test expects the same
  // 445, because 501 mod 497 is 4.
  EXPECT_EQ(four.modPow(HugeInteger(static_cast<int64_t>(13)), HugeInteger(static_cast<int64_t>(497))).AsS32(), 445);
  // anything mod 1 is 0, also x^0
  EXPECT_EQ(four.modPow(HugeInteger(), HugeInteger::One()).bitCount(), 0);
  EXPECT_EQ(four.modPow(HugeInteger(), HugeInteger(static_cast<int64_t>(497))).AsS32(), 1);
  // a base above the modulus is reduced first; a negative modulus counts as positive
  EXPECT_EQ(HugeInteger(static_cast<int64_t>(501))
                .modPow(HugeInteger(static_cast<int64_t>(13)), HugeInteger(static_cast<int64_t>(-497)))
                .AsS32(),
            445);
}

TEST_F(HugeIntegerTest, EncodeDecode) {
  unsigned char one[32] = {};
  one[31] = 1;
  HugeInteger v(one, 32);
  EXPECT_EQ(v.length, 1);
  EXPECT_TRUE(v.Equals(HugeInteger::One()));
  unsigned char out[32];
  // The filler shows that Encode writes the leading zeros itself. Its return value is the number
  // of significant bytes, here 1, and not the 32 bytes written.
  memset(out, 0xAA, sizeof out);
  EXPECT_EQ(HugeInteger::One().Encode(out, 32), 1);
  EXPECT_EQ(toHex(out, 32), toHex(one, 32));

  HugeInteger max;
  // Ten bytes with the top bit clear hold 2^79 - 1: 79 bits, spread over three words as 32 + 32 +
  // 15.
  max.SetToMaxPositive(10);
  EXPECT_EQ(max.length, 3);
  EXPECT_EQ(max.bitCount(), 79);
  EXPECT_EQ(encoded(max, 10), "7fffffffffffffffffff");

  std::mt19937 rng(20261215);
  for (int round = 0; round < 200; round++) {
    Bytes bytes(1 + rng() % 64);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
    bytes[0] |= 1;  // its own byte length is then the whole string
    HugeInteger d(bytes.data(), static_cast<int32_t>(bytes.size()));
    // Bytes round up to whole words: 5 bytes give (5 + 3) / 4 = 2 words.
    EXPECT_EQ(d.length, static_cast<int32_t>((bytes.size() + 3) / 4));
    Bytes back(bytes.size());
    ASSERT_EQ(d.Encode(back.data(), static_cast<int32_t>(back.size())), static_cast<int32_t>(bytes.size()));
    ASSERT_EQ(back, bytes);
  }
}

// Results beyond 2240 bits keep their low 70 words.
TEST_F(HugeIntegerTest, CapacityCut) {
  // The square of 2^1200 + 1 is 2^2400 + 2^1201 + 1. The first term lies beyond bit 2239 and drops
  // out, leaving 2^1201 + 1.
  HugeInteger a = power2(1200).Plus(HugeInteger::One());
  EXPECT_TRUE(a.Times(a).Equals(power2(1201).Plus(HugeInteger::One())));
  HugeInteger top = power2(2239);
  EXPECT_TRUE(top.IsNegative());
  EXPECT_EQ(top.length, 70);
  // Shifting and adding must cut alike: both double 2^2239 to 2^2240, whose low 70 words are all
  // zero.
  HugeInteger gone = top;
  gone <<= 1;
  EXPECT_TRUE(gone.Equals(HugeInteger()));
  EXPECT_TRUE(top.Plus(top).Equals(HugeInteger()));
  // 284 bytes: the leading 4 are beyond the capacity
  Bytes bytes(284, 0);
  // Byte 0 is the most significant, so 0xFF falls among the four bytes cut off, while the 7 in the
  // last byte is the lowest and survives.
  bytes[0] = 0xFF;
  bytes[283] = 7;
  HugeInteger d(bytes.data(), 284);
  EXPECT_TRUE(d.Equals(HugeInteger(static_cast<int64_t>(7))));
}

TEST_F(HugeIntegerTest, ShiftsAndCrop) {
  struct Case {
    bool left;
    int32_t bits;
    uint32_t expect[3];
    // The word count the shift returns; it stays at 1 when the value has become zero, as in the
    // row that shifts by 96.
    int32_t count;
  };
  // The operand is 0x180000001, low word first. Shifted left by 33 it is 0x3 in word 2 and 0x2 in
  // word 1. The rows for 32 and 96 move whole words with no bits left over, where shifting a
  // 32-bit word by the complement, 32, would be undefined in C++.
  const Case cases[] = {
      {true, 0, {0x80000001u, 0x1u, 0}, 2},           {true, 1, {0x2u, 0x3u, 0}, 2},
      {true, 32, {0, 0x80000001u, 0x1u}, 3},          {true, 33, {0, 0x2u, 0x3u}, 3},
      {true, 96, {0, 0, 0}, 1},                       {false, 1, {0xC0000000u, 0, 0}, 1},
      {false, 31, {0x3u, 0, 0}, 1},                   {false, 32, {0x1u, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    // The shifts work in place, so each row starts from a fresh operand.
    uint32_t w[3] = {0x80000001u, 0x1u, 0};
    int32_t n = c.left ? shiftLeft(w, 3, c.bits) : shiftRight(w, 3, c.bits);
    EXPECT_EQ(n, c.count);
    for (int i = 0; i < 3; i++) EXPECT_EQ(w[i], c.expect[i]) << i;
  }
  // Crop keeps the low bits of a word: 0xFF cut to 3 bits is 7. Counts of 0 and of 32 or more are
  // the edges, where a mask made by a plain shift would go wrong.
  EXPECT_EQ(Crop(0xFFu, 0), 0u);
  EXPECT_EQ(Crop(0xFFu, 3), 7u);
  EXPECT_EQ(Crop(0xFFFFFFFFu, 32), 0xFFFFFFFFu);
  EXPECT_EQ(Crop(0xFFFFFFFFu, 40), 0xFFFFFFFFu);
}

// Barrett against plain division for products of two residues, with
// moduli of every length up to 256 bits.
TEST_F(HugeIntegerTest, BarrettMatchesDivision) {
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; round++) {
    uint32_t w[8];
    int32_t k = 1 + static_cast<int32_t>(rng() % 8);
    for (int32_t i = 0; i < k; i++) w[i] = static_cast<uint32_t>(rng());
    // w[0] is the most significant word here, so one forced bit keeps the modulus nonzero and
    // exactly k words long.
    w[0] |= 1u << (rng() % 32);
    HugeInteger m(w, k);
    for (int32_t i = 0; i < k; i++) w[i] = static_cast<uint32_t>(rng());
    HugeInteger a = HugeInteger(w, k).Modulo(m);
    for (int32_t i = 0; i < k; i++) w[i] = static_cast<uint32_t>(rng());
    // Both factors are below m, so x is below m squared, the range in which Barrett reduction with
    // this mu holds.
    HugeInteger x = a.Times(HugeInteger(w, k).Modulo(m));
    // Builds b^(2k) for b = 2^32 and k = m.length; a one-word modulus gives 2^64, with word 2 set
    // and length 3. The length is set by hand because writing to words directly does not update
    // it. Dividing by m then gives the constant mu for that modulus.
    HugeInteger b2k;
    b2k.words[2 * m.length] = 1;
    b2k.length = 2 * m.length + 1;
    HugeInteger mu = b2k.DividedBy(m);
    ASSERT_EQ(encoded(HugeInteger::BarrettReduction(x, m, mu)), encoded(x.Modulo(m)))
        << encoded(x) << " " << encoded(m);
  }
}

TEST_F(HugeIntegerTest, RandomPrivateExponentRange) {
  RandomNumberGenerator rng;
  HugeInteger max;
  max.SetToMaxPositive(10);
  int32_t widest = 0;
  // About half of the numbers from 1 to 2^79 - 1 have bit 78 set, so 2000 draws without it are
  // practically impossible.
  for (int round = 0; round < 2000; round++) {
    HugeInteger v;
    ASSERT_EQ(v.Randomize(rng, HugeInteger::One(), max), 0);
    ASSERT_FALSE(v.IsLessThan(HugeInteger::One()));
    ASSERT_FALSE(v.IsGreaterThan(max));
    if (v.bitCount() > widest) widest = v.bitCount();
  }
  EXPECT_EQ(widest, 79);  // the top bit shows up, so the whole range is drawn
  // A small range is hit everywhere and nowhere else.
  int seen[3] = {};
  // Both bounds belong to the range. With three equally likely values, the chance that 300 draws
  // miss a given one is (2/3)^300.
  for (int round = 0; round < 300; round++) {
    HugeInteger v;
    ASSERT_EQ(v.Randomize(rng, HugeInteger(static_cast<int64_t>(5)), HugeInteger(static_cast<int64_t>(7))), 0);
    ASSERT_GE(v.AsS32(), 5);
    ASSERT_LE(v.AsS32(), 7);
    // The two assertions above end the test on a value outside 5 to 7, which keeps this index
    // within 0 to 2.
    seen[v.AsS32() - 5]++;
  }
  for (int s : seen) EXPECT_GT(s, 0);
  // A bit count alone bounds the draw too.
  for (int32_t bits : {3, 8, 79}) {
    int32_t top = 0;
    for (int round = 0; round < 300; round++) {
      HugeInteger v;
      ASSERT_EQ(v.Randomize(rng, bits), 0);
      ASSERT_LE(v.bitCount(), bits);
      if (v.bitCount() > top) top = v.bitCount();
    }
    EXPECT_EQ(top, bits);
  }
}

TEST_F(HugeIntegerTest, FailingRandomSourceFailsTheDraw) {
  FailingGenerator rng;
  // Starts at 99 so that the later comparison with zero proves that a failed draw clears the old
  // value.
  HugeInteger v(static_cast<int64_t>(99)), max;
  max.SetToMaxPositive(10);
  EXPECT_EQ(v.Randomize(rng, HugeInteger::One(), max), 1);
  EXPECT_EQ(v.Randomize(rng, 79), 1);
  EXPECT_TRUE(v.Equals(HugeInteger()));
  RandomNumberGenerator real;
  // Uses the working generator, so the failure can come only from a minimum above the maximum.
  EXPECT_EQ(v.Randomize(real, max, HugeInteger::One()), 1);  // empty range
}

// The system's crypto library, loaded by name for the test only.
struct Bn : BnCalls {
  // Pads to the same 64 bytes as encoded. A number that does not fit yields a text that can never
  // equal a hex string, so the comparison fails instead of matching a cut value.
  std::string hex(const void* bn) const {
    unsigned char out[64];
    if (bn2binpad(bn, out, 64) != 64) return "too wide";
    return toHex(out, 64);
  }
};

// Big-endian bytes of a random value of up to bits bits (the width itself
// random, so that every divisor length and normalisation shift turns up).
Bytes randomValue(std::mt19937& rng, int32_t maxBits) {
  int32_t bits = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(maxBits));
  Bytes b((bits + 7) / 8);
  for (unsigned char& c : b) c = static_cast<unsigned char>(rng());
  // Trims the first byte to the bits left over: 13 bits take 2 bytes, of which the first keeps 5
  // bits. A multiple of 8 keeps all 8. The top bit is not forced, so the value may be narrower
  // than drawn or even zero, and callers must skip zero divisors.
  b[0] = static_cast<unsigned char>(Crop(b[0], bits % 8 ? bits % 8 : 8));
  return b;
}

TEST_F(HugeIntegerTest, AgreesWithTheSystemCryptoLibrary) {
  Bn bn;
  if (!bn.load()) GTEST_SKIP() << "libcrypto.so.3 or its BN calls not available";
  void* ctx = bn.ctxNew();
  void* r = bn.bnNew();
  void* rem = bn.bnNew();
  std::mt19937 rng(20261215);
  // Dividends and divisors as words, most significant first; the first pair
  // needs the add-back step of the long division, the second a quotient
  // estimate two too large.
  std::vector<std::pair<Bytes, Bytes>> divisions = {
      {{0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {{0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, {0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (int i = 0; i < 300; i++) divisions.push_back({randomValue(rng, 512), randomValue(rng, 256)});
  for (const auto& d : divisions) {
    HugeInteger u(d.first.data(), static_cast<int32_t>(d.first.size()));
    HugeInteger v(d.second.data(), static_cast<int32_t>(d.second.size()));
    // Division by zero is an error in the library, and the table test covers it. Skipping before
    // bu and bv are created leaves nothing to free.
    if (v.bitCount() == 0) continue;
    void* bu = bn.bin2bn(d.first.data(), static_cast<int>(d.first.size()), nullptr);
    void* bv = bn.bin2bn(d.second.data(), static_cast<int>(d.second.size()), nullptr);
    ASSERT_EQ(bn.div(r, rem, bu, bv, ctx), 1);
    SCOPED_TRACE(toHex(d.first.data(), d.first.size()) + " / " + toHex(d.second.data(), d.second.size()));
    EXPECT_EQ(encoded(u.DividedBy(v)), bn.hex(r));
    EXPECT_EQ(encoded(u.Modulo(v)), bn.hex(rem));
    bn.bnFree(bu);
    bn.bnFree(bv);
  }
  for (int i = 0; i < 300; i++) {
    Bytes a = randomValue(rng, 256), e = randomValue(rng, 256), m = randomValue(rng, 256);
    if (i % 2) m[0] |= 0x80;  // half of them full 256-bit moduli, as in the key exchange
    HugeInteger ha(a.data(), static_cast<int32_t>(a.size())), he(e.data(), static_cast<int32_t>(e.size()));
    HugeInteger hm(m.data(), static_cast<int32_t>(m.size()));
    if (hm.bitCount() == 0) continue;
    void* ba = bn.bin2bn(a.data(), static_cast<int>(a.size()), nullptr);
    void* be = bn.bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
    void* bm = bn.bin2bn(m.data(), static_cast<int>(m.size()), nullptr);
    ASSERT_EQ(bn.modExp(r, ba, be, bm, ctx), 1);
    SCOPED_TRACE(toHex(a.data(), a.size()) + " ^ " + toHex(e.data(), e.size()) + " mod " +
                 toHex(m.data(), m.size()));
    EXPECT_EQ(encoded(ha.modPow(he, hm)), bn.hex(r));
    bn.bnFree(ba);
    bn.bnFree(be);
    bn.bnFree(bm);
  }
  bn.bnFree(r);
  bn.bnFree(rem);
  bn.ctxFree(ctx);
}

// The Montgomery road (odd moduli up to 34 words) and the word road (even
// moduli) against the crypto library and against square-and-multiply by
// plain division, over edge operands and random ones from a fixed seed.
namespace modpow {

HugeInteger fromHex(const char* digits) {
  Bytes b;
  std::string s(digits);
  // A leading zero keeps the digits paired from the right: "ABC" becomes 0A BC, not AB C.
  if (s.size() % 2) s = "0" + s;
  for (size_t i = 0; i < s.size(); i += 2)
    b.push_back(static_cast<unsigned char>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return HugeInteger(b.data(), static_cast<int32_t>(b.size()));
}

HugeInteger value(int64_t v) { return HugeInteger(v); }

// Left to right, one division per step: a road apart from both of modPow's.
HugeInteger byDivision(HugeInteger base, const HugeInteger& exponent, HugeInteger modulus) {
  if (modulus.IsNegative()) modulus.Negate();
  // A negative exponent and a modulus of 0 or 1 all give zero, the answers that modPow is held to.
  if (exponent.IsNegative() || !modulus.IsGreaterThan(HugeInteger::One())) return HugeInteger();
  const bool negative = base.IsNegative();
  if (negative) base.Negate();
  base = base.Modulo(modulus);
  HugeInteger r = HugeInteger::One();
  // For 4^13 mod 497 the exponent bits are 1101, and r runs 4, 64, 120, 445. An exponent of zero
  // has no bits, so r stays 1, also for base 0.
  for (int32_t i = exponent.bitCount() - 1; i >= 0; i--) {
    r = r.Times(r).Modulo(modulus);
    if ((exponent.words[i / 32] >> (i % 32)) & 1) r = r.Times(base).Modulo(modulus);
  }
  // The sign is that of a truncating remainder: (-4)^13 mod 497 is -445, not 52.
  if (negative && (exponent.words[0] & 1)) r.Negate();
  return r;
}

// The 64 bytes that encoded uses by default would cut the 34-word operands, which take 136.
const int kWidth = HugeInteger::kBytes;

// Gives the magnitude only, so the caller has to account for the sign. The value is passed by
// copy, so negating it leaves the original alone.
Bytes bytesOf(HugeInteger v) {
  if (v.IsNegative()) v.Negate();
  Bytes b(kWidth);
  v.Encode(b.data(), kWidth);
  return b;
}

struct Case {
  const char* name;
  HugeInteger base, exponent, modulus;
};

std::vector<Case> edgeCases() {
  const HugeInteger p(DrdaCipher::kPrime, 32), g(DrdaCipher::kGenerator, 32), one = HugeInteger::One();
  HugeInteger maxExponent;
  maxExponent.SetToMaxPositive(10);
  const HugeInteger pMinus1 = p.Minus(one);
  // Bit 1087 is the top bit of word 33, so the first modulus fills 34 words exactly, and the
  // second, 2^1087 - 1, has all bits below it set. The 35-word one is odd as well, so its size
  // alone rules out the Montgomery road.
  HugeInteger wide = power2(1087).Plus(value(0x1234567)), widest = power2(1087).Minus(one);  // 34 words
  HugeInteger beyond = power2(1100).Plus(value(3));  // 35 words: the word road
  const HugeInteger x = fromHex("5A3C96F00D1E2B4C7D8E");
  // The names show up in the failure trace. In the Fermat row the result must be 1, since p is
  // prime and does not divide g. In the row with result 0, -994 is -2 * 497, and negating the zero
  // remainder must still give plain zero.
  return {
      {"generator", g, x, p},
      {"peer key p-1", pMinus1, x, p},
      {"peer key 0", HugeInteger(), x, p},
      {"peer key 1", one, x, p},
      {"base p", p, x, p},
      {"base p+1", p.Plus(one), x, p},
      {"base 2^256-1", power2(256).Minus(one), x, p},
      {"base of 40 bytes", power2(319).Plus(g), x, p},
      {"exponent 0", g, HugeInteger(), p},
      {"exponent 1", g, one, p},
      {"exponent 2", g, value(2), p},
      {"exponent 2^79-1", g, maxExponent, p},
      {"exponent p-1, Fermat", g, pMinus1, p},
      {"exponent 2240 bits", g, power2(2238).Minus(one), p},
      {"0^0", HugeInteger(), HugeInteger(), p},
      {"modulus 3", value(2), value(5), value(3)},
      {"modulus 497", value(4), value(13), value(497)},
      {"one word", value(0xFFFFFFFALL), value(0xFFFFFFFFLL), value(0xFFFFFFFBLL)},
      {"two words", value(0x7FFFFFFFFFFFFFFFLL), value(65537), value(0x10000000FLL)},
      {"one limb, top bit", power2(64).Minus(value(60)), value(65537), power2(64).Minus(value(59))},
      {"three words", power2(64), value(65537), power2(64).Plus(value(13))},
      {"34 words", widest.Minus(value(2)), fromHex("C0FFEE"), wide},
      {"34 words, all ones", wide, value(65537), widest},
      {"35 words", power2(1099), value(65537), beyond},
      {"even 2", value(3), value(5), value(2)},
      {"even 4", value(7), value(3), value(4)},
      {"even 2^64", power2(63).Plus(value(3)), value(9), power2(64)},
      {"even p+1", g, x, p.Plus(one)},
      {"even 1000", value(999), value(1001), value(1000)},
      {"modulus 1", g, x, one},
      {"modulus 0", g, x, HugeInteger()},
      {"negative modulus", value(501), value(13), value(-497)},
      {"negative base, odd", value(-4), value(13), value(497)},
      {"negative base, even", value(-4), value(12), value(497)},
      {"negative base, result 0", value(-994), value(3), value(497)},
      {"negative exponent", value(4), value(-13), value(497)},
  };
}

// Random odd and even moduli of every width up to 34 words, bases up to
// half again as wide, exponents mostly short and a few past 512 bits.
std::vector<Case> randomCases() {
  std::mt19937 rng(48);
  std::vector<Case> cases;
  for (int i = 0; i < 400; i++) {
    // Every twentieth exponent may reach 1100 bits, the others 160. Bases of up to 1632 bits are
    // 51 words against 34 for the modulus, so they need reducing first.
    Bytes m = randomValue(rng, 1088), a = randomValue(rng, 1632), e = randomValue(rng, i % 20 ? 160 : 1100);
    const bool odd = i % 4 != 0;
    // Three of four moduli are forced odd; the fourth keeps its random low bit and so may be even.
    if (odd) m.back() |= 1;
    // Keeps the first 20 bytes, which makes a different, smaller exponent; that does no harm, as
    // both sides of the comparison get the same one.
    if (!odd && e.size() > 20) e.resize(20);  // the word road is slow under the sanitizers
    if (i % 3 == 0) m[0] |= 0x80;
    cases.push_back({"random", HugeInteger(a.data(), static_cast<int32_t>(a.size())),
                     HugeInteger(e.data(), static_cast<int32_t>(e.size())),
                     HugeInteger(m.data(), static_cast<int32_t>(m.size()))});
  }
  return cases;
}

}  // namespace modpow

TEST_F(HugeIntegerTest, ModPowAgreesWithDivisionAndTheCryptoLibrary) {
  Bn bn;
  // Without the library the test still runs, unlike the one above, because byDivision gives a
  // second opinion of its own.
  const bool haveBn = bn.load();
  if (!haveBn) std::printf("libcrypto.so.3 not available: only the division road is compared\n");
  void* ctx = haveBn ? bn.ctxNew() : nullptr;
  void* r = haveBn ? bn.bnNew() : nullptr;
  std::vector<modpow::Case> cases = modpow::edgeCases(), random = modpow::randomCases();
  // The edge cases come first, so their row numbers in the trace do not depend on how many random
  // ones follow.
  cases.insert(cases.end(), random.begin(), random.end());
  int row = 0;
  for (const modpow::Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(row++));
    const HugeInteger got = c.base.modPow(c.exponent, c.modulus);
    // Only for moduli whose squares fit the capacity is division exact.
    if (c.modulus.length <= 34) {
      // A residue of 34 words squares to at most 68, clear of both the 70-word cut and the sign
      // bit.
      ASSERT_TRUE(got.Equals(modpow::byDivision(c.base, c.exponent, c.modulus)));
    }
    // A negative exponent cannot be compared, since bytesOf would turn -13 into 13. Moduli 0 and 1
    // are left to byDivision.
    if (!haveBn || c.exponent.IsNegative() || c.modulus.bitCount() <= 1) continue;
    // The library works on magnitudes; the sign follows an odd power of a
    // negative base.
    Bytes a = modpow::bytesOf(c.base), e = modpow::bytesOf(c.exponent), m = modpow::bytesOf(c.modulus);
    void* ba = bn.bin2bn(a.data(), modpow::kWidth, nullptr);
    void* be = bn.bin2bn(e.data(), modpow::kWidth, nullptr);
    void* bm = bn.bin2bn(m.data(), modpow::kWidth, nullptr);
    ASSERT_EQ(bn.modExp(r, ba, be, bm, ctx), 1);
    Bytes want(modpow::kWidth);
    ASSERT_EQ(bn.bn2binpad(r, want.data(), modpow::kWidth), modpow::kWidth);
    HugeInteger expect(want.data(), modpow::kWidth);
    if (c.base.IsNegative() && (c.exponent.words[0] & 1)) expect.Negate();
    EXPECT_TRUE(got.Equals(expect)) << encoded(got, modpow::kWidth) << " != " << encoded(expect, modpow::kWidth);
    for (void* v : {ba, be, bm}) bn.bnFree(v);
  }
  // Without the library r and ctx are null and its calls were never loaded, so nothing here may
  // run.
  if (haveBn) {
    bn.bnFree(r);
    bn.ctxFree(ctx);
  }
}

}  // namespace
