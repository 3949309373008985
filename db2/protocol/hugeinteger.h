// Fixed-capacity integers for the Diffie-Hellman key agreement, and the
// random source of its private exponents.
#pragma once
#include <cstdint>

#include "zuobject.h"

// Reads the operating system's secure random source; there is no fallback.
class RandomNumberGenerator : public ZuObject {
 public:
  // 0 with n random bytes in out, 1 when the source cannot deliver them.
  virtual int GenerateBlock(unsigned char* out, uint32_t n);
  // 0 with one random byte in out, 1 on failure.
  int GenerateByte(unsigned char* out) { return GenerateBlock(out, 1); }
};

// Two's complement over all words: a value is negative when the top bit of
// the last word is set, and then its length is kWords.
class HugeInteger : public ZuObject {
 public:
  static const int32_t kWords = 70;
  static const int32_t kBytes = kWords * 4;

  uint32_t words[kWords];  // least significant first
  int32_t length;          // highest non-zero word + 1, at least 1

  HugeInteger();
  HugeInteger(const HugeInteger& other) = default;
  // n big-endian bytes; beyond the capacity only the low bytes are kept.
  HugeInteger(const unsigned char* bytes, int32_t n);
  // n words, most significant first.
  HugeInteger(const uint32_t* mostSignificantFirst, int32_t n);
  // Sign-extended, so no 64-bit value is cut to its low word.
  explicit HugeInteger(int64_t value);

  HugeInteger& operator=(const HugeInteger& other) = default;

  static const HugeInteger& One();

  bool IsNegative() const { return (words[kWords - 1] & 0x80000000u) != 0; }
  // In place: 0x7F then n - 1 bytes 0xFF.
  void SetToMaxPositive(int32_t n);
  int32_t AsS32() const { return static_cast<int32_t>(words[0]); }
  // Big-endian, right-aligned into exactly n bytes (the low n bytes of a
  // value that does not fit); returns the value's own byte length.
  int32_t Encode(unsigned char* out, int32_t n) const;
  void Decode(const unsigned char* bytes, int32_t n);

  HugeInteger& operator<<=(int32_t bits);
  HugeInteger operator-() const;
  void Negate();
  int32_t bitCount() const;

  bool Equals(const HugeInteger& other) const;
  bool IsGreaterThan(const HugeInteger& other) const;
  bool IsLessThan(const HugeInteger& other) const { return other.IsGreaterThan(*this); }

  HugeInteger Plus(const HugeInteger& other) const;
  HugeInteger Minus(const HugeInteger& other) const;
  HugeInteger Times(const HugeInteger& other) const;
  // Truncating division; the remainder takes the dividend's sign. A zero
  // divisor gives quotient 0 and the dividend as remainder.
  HugeInteger Modulo(const HugeInteger& other) const;
  HugeInteger DividedBy(const HugeInteger& other) const;

  // x mod m for 0 <= x < b^(2k), with mu = b^(2k) / m, b = 2^32, k = m.length.
  static HugeInteger BarrettReduction(const HugeInteger& x, const HugeInteger& m, const HugeInteger& mu);
  // this^exponent mod modulus; a negative exponent gives 0. Odd moduli of
  // up to 34 words go through Montgomery multiplication with a fixed window
  // whose steps do not follow the exponent's bits, the others through
  // Barrett reduction or division.
  HugeInteger modPow(const HugeInteger& exponent, const HugeInteger& modulus) const;

  // In place: a random value of at most bits bits. 0, or 1 when the random
  // source fails or bits is out of range (the value is then 0).
  int Randomize(RandomNumberGenerator& rng, int32_t bits);
  // In place: uniform in min <= value <= max; 1 on failure or max < min.
  int Randomize(RandomNumberGenerator& rng, const HugeInteger& min, const HugeInteger& max);

 private:
  void trim();
  static void divide(const HugeInteger& a, const HugeInteger& b, HugeInteger* quotient, HugeInteger* remainder);
};

// Shift count words in place (bits shifted out of the array are lost) and
// return the count of significant words, at least 1.
int32_t shiftLeft(uint32_t* words, int32_t count, int32_t bits);
int32_t shiftRight(uint32_t* words, int32_t count, int32_t bits);
// The low bits bits of value: all of it from 32 on, nothing at 0.
uint32_t Crop(uint32_t value, uint32_t bits);
