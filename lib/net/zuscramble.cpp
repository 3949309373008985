/*
 * Scrambles buffers in place, as bytes or 16-bit units, with one set of templates behind the
 * exported overloads. Each call goes through scramble, which picks the method; only the keyed one
 * takes a private copy of the process-wide key, lays the caller's key over it and wipes it
 * afterwards. The two process-wide keys share one lock, held just while a key is copied in or out.
 * To undo keyed mixing, the same key must be in force, and pairs and rounds run in reverse order.
 */
#include "zuscramble.h"

#include <string.h>

#include "zulock.h"
#include "zustrcopy.h"

namespace {

// The built-in keys: fixed for good, since stored values must stay readable.
const unsigned char kDefaultKey8[ZU_SCRAMBLE_KEY_UNITS] = {0x4B, 0x9D, 0x2E, 0x71, 0xC3, 0x58, 0xE6, 0x0F,
                                                           0xA4, 0x37, 0xD9, 0x62, 0x1C, 0xB5, 0x8A, 0x53};
const unsigned short kDefaultKey16[ZU_SCRAMBLE_KEY_UNITS] = {0x6A3D, 0x1F72, 0xC4B9, 0x2E58, 0x93A1, 0x5C07,
                                                             0xE81B, 0x37F4, 0xA265, 0x0BD9, 0x7E4C, 0xD136,
                                                             0x48AF, 0xF5E2, 0x2963, 0x8C1E};

struct ScrambleKeys {
  ZuCriticalSection lock;
  unsigned char key8[ZU_SCRAMBLE_KEY_UNITS];
  unsigned short key16[ZU_SCRAMBLE_KEY_UNITS];
  ScrambleKeys() {
    memcpy(key8, kDefaultKey8, sizeof key8);
    memcpy(key16, kDefaultKey16, sizeof key16);
  }
};

// Built on first use, so that scrambling from another static initialiser works.
ScrambleKeys& keys() {
  static ScrambleKeys k;
  return k;
}

// Copies the whole key under the lock, so a concurrent change cannot yield a mixture of two keys,
// and the mixing itself runs unlocked.
void currentKey(unsigned char* out) {
  ScrambleKeys& k = keys();
  ZuCritGuard g(k.lock);
  memcpy(out, k.key8, sizeof k.key8);
}

void currentKey(unsigned short* out) {
  ScrambleKeys& k = keys();
  ZuCritGuard g(k.lock);
  memcpy(out, k.key16, sizeof k.key16);
}

// The working key: the process-wide key, overlaid by the caller's.
template <typename T>
void workingKey(T* work, const T* key) {
  currentKey(work);
  if (key) strCopy(work, 15, key);
}

template <typename T>
void complement(T* buffer, ZUSIZE_T count, bool keepLineFeeds) {
  // The cast matters: ~10 is the int -11, which would equal no buffer unit. In bytes lfc is 0xF5;
  // it must stay too, or it would turn into 0x0A and pass for a line end.
  const T lf = 10, lfc = static_cast<T>(~lf);
  for (ZUSIZE_T i = 0; i < count; i++)
    if (!keepLineFeeds || (buffer[i] != lf && buffer[i] != lfc)) buffer[i] = static_cast<T>(~buffer[i]);
}

// Sums are 8-bit in both forms; the unit arithmetic wraps at the unit width.
template <typename T>
inline T mixTerm(T x, uint8_t sum, T kA, T kB) {
  uint32_t v = x;
  return static_cast<T>(((v << 4) + kA) ^ (v + sum) ^ ((v >> 5) + kB));
}

template <typename T>
void mixPair(T& a, T& b, const T* k) {
  uint8_t sum = 0;
  for (int c = 0; c < 32; c++) {
    // The first step wraps from 0 to 0x62, and after 32 rounds the sum is 0x40.
    sum = static_cast<uint8_t>(sum - ZU_SCRAMBLE_DELTA);
    a = static_cast<T>(a + mixTerm(b, sum, k[0], k[1]));
    b = static_cast<T>(b + mixTerm(a, sum, k[2], k[3]));
  }
}

template <typename T>
void unmixPair(T& a, T& b, const T* k) {
  // Starts where mixPair ended: 32 * 0x9E = 0x13C0, whose negated low byte is 0x40. Each round
  // then undoes b before a and steps the sum back afterwards.
  uint8_t sum = static_cast<uint8_t>(0u - 32u * ZU_SCRAMBLE_DELTA);
  for (int c = 0; c < 32; c++) {
    b = static_cast<T>(b - mixTerm(a, sum, k[2], k[3]));
    a = static_cast<T>(a - mixTerm(b, sum, k[0], k[1]));
    sum = static_cast<uint8_t>(sum + ZU_SCRAMBLE_DELTA);
  }
}

template <typename T>
void mix(T* buffer, ZUSIZE_T count, const T* key, bool forward) {
  T k[ZU_SCRAMBLE_KEY_UNITS];
  workingKey(k, key);
  // A lone unit has no partner, so it is XORed with the first key unit, which is its own inverse.
  if (count == 1) {
    buffer[0] = static_cast<T>(buffer[0] ^ k[0]);
  } else if (forward) {
    // An odd count pairs the last unit with unit 0 (already mixed by then).
    for (uint64_t i = 0; i < count; i += 2) mixPair(buffer[i], i + 1 < count ? buffer[i + 1] : buffer[0], k);
  } else {
    // Begins at the last even index, so with 5 units the order is (4,0), (2,3), (0,1), the reverse
    // of mixing. The index is unsigned, hence the break at 0 instead of a loop condition.
    for (ZUSIZE_T i = (count - 1) & ~ZUSIZE_T(1);; i -= 2) {
      unmixPair(buffer[i], i + 1 < count ? buffer[i + 1] : buffer[0], k);
      if (i == 0) break;
    }
  }
  explicit_bzero(k, sizeof k);
}

template <typename T>
void scramble(T* buffer, ZUSIZE_T count, unsigned short method, const T* key, bool forward) {
  // A count of 0 must stop here, since count - 1 in mix would wrap.
  if (!count || !buffer) return;
  switch (method) {
    case 1:
      complement(buffer, count, false);
      break;
    case 2:
      complement(buffer, count, true);
      break;
    case 3:
      mix(buffer, count, key, forward);
      break;
    default:
      break;
  }
}

}  // namespace

void encrypt(unsigned char* buffer, ZUSIZE_T count, unsigned short method, const unsigned char* key) {
  scramble(buffer, count, method, key, true);
}

void decrypt(unsigned char* buffer, ZUSIZE_T count, unsigned short method, const unsigned char* key) {
  scramble(buffer, count, method, key, false);
}

void encrypt(unsigned short* buffer, ZUSIZE_T count, unsigned short method, const unsigned short* key) {
  scramble(buffer, count, method, key, true);
}

void decrypt(unsigned short* buffer, ZUSIZE_T count, unsigned short method, const unsigned short* key) {
  scramble(buffer, count, method, key, false);
}

void zuSetScrambleKey(const unsigned char* key) {
  ScrambleKeys& k = keys();
  ZuCritGuard g(k.lock);
  // Reads all 16 units with no stop at a NUL, unlike the key argument of encrypt and decrypt.
  memcpy(k.key8, key ? key : kDefaultKey8, sizeof k.key8);
}

void zuSetScrambleKey(const unsigned short* key) {
  ScrambleKeys& k = keys();
  ZuCritGuard g(k.lock);
  memcpy(k.key16, key ? key : kDefaultKey16, sizeof k.key16);
}

void zuGetScrambleKey(unsigned char* key) { currentKey(key); }

void zuGetScrambleKey(unsigned short* key) { currentKey(key); }
