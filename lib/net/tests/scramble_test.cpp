/*
 * Checks the in-place scrambling of 8-bit and 16-bit buffers: the round trip for methods 1 to 3,
 * fixed outputs, and how the key is put together. encrypt and decrypt take a caller key or null,
 * and what the caller key doesn't supply comes from a process-wide key, one per unit width. Tests
 * that call zuSetScrambleKey change that shared state for later calls, so the fixture puts the
 * built-in keys back after each test.
 */
#include <string.h>

#include <random>
#include <vector>

#include "zuscramble.h"
#include "zutestenv.h"

namespace {

// Restores the built-in keys whatever a test changed.
class ScrambleTest : public ZuTestEnv {
 protected:
  void TearDown() override {
    // Null selects the built-in key. The casts pick the overload, since the 8-bit and the 16-bit
    // key are set separately and both need restoring.
    zuSetScrambleKey(static_cast<const unsigned char*>(nullptr));
    zuSetScrambleKey(static_cast<const unsigned short*>(nullptr));
    ZuTestEnv::TearDown();
  }
  template <typename T>
  static std::vector<T> randomUnits(size_t n, std::mt19937& rng) {
    std::vector<T> v(n);
    for (T& u : v) {
      // The shared generator with its fixed seed yields the same data on each run, so a failing
      // length can be reproduced. Adding or reordering draws changes all the data that follows.
      u = static_cast<T>(rng());
      if (rng() % 5 == 0) u = 10;  // line feeds and their complements too
      // The outer cast is needed because ~ promotes to int; it gives 0xF5 for bytes and 0xFFF5 for
      // 16-bit units.
      if (rng() % 7 == 0) u = static_cast<T>(~T(10));
    }
    return v;
  }
};

const unsigned char kKey8[] = "k3y!";
// Like kKey8, four units and a terminating zero, enough to replace every process-key unit that
// matters.
const unsigned short kKey16[] = {0x4B33, 0x0079, 0xD7FF, 0x2021, 0};

TEST_F(ScrambleTest, DecryptRestoresEveryLengthMethodAndWidth) {
  std::mt19937 rng(4711);
  for (unsigned short method = 1; method <= 3; method++) {
    for (size_t n = 0; n <= 33; n++) {
      for (int keyed = 0; keyed < 2; keyed++) {
        SCOPED_TRACE(testing::Message() << "method " << method << " length " << n << " keyed " << keyed);
        std::vector<unsigned char> b = randomUnits<unsigned char>(n, rng), b0 = b;
        encrypt(b.data(), static_cast<ZUSIZE_T>(n), method, keyed ? kKey8 : nullptr);
        // Very short buffers may rightly come out unchanged: method 2 keeps a line feed and its
        // complement, so a single unit 10 stays 10.
        if (n > 2) {
          EXPECT_NE(b, b0);
        }
        decrypt(b.data(), static_cast<ZUSIZE_T>(n), method, keyed ? kKey8 : nullptr);
        EXPECT_EQ(b, b0);

        std::vector<unsigned short> w = randomUnits<unsigned short>(n, rng), w0 = w;
        encrypt(w.data(), static_cast<ZUSIZE_T>(n), method, keyed ? kKey16 : nullptr);
        if (n > 2) {
          EXPECT_NE(w, w0);
        }
        decrypt(w.data(), static_cast<ZUSIZE_T>(n), method, keyed ? kKey16 : nullptr);
        EXPECT_EQ(w, w0);
      }
    }
  }
}

// Stored values written by any build must stay readable: these pin the
// built-in keys and the delta.
TEST_F(ScrambleTest, GoldenVectorsOfTheBuiltInKeys) {
  // 15 units without the NUL, an odd count, so the wrap of the last unit to the first is pinned as
  // well. The NUL is not scrambled and still ends the string for the comparison below.
  unsigned char b[] = "Secret-pw:42\n\xF5x";
  const unsigned char golden8[] = {0x74, 0xCC, 0xCF, 0xEA, 0x80, 0x00, 0x2A, 0x03,
                                   0xB4, 0xD6, 0xD9, 0xD6, 0x4F, 0xD1, 0x04};
  encrypt(b, 15, 3, nullptr);
  EXPECT_EQ(0, memcmp(b, golden8, 15));
  decrypt(b, 15, 3, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(b), "Secret-pw:42\n\xF5x");

  // Again an odd count. The last two values are a surrogate pair, which is scrambled as two plain
  // units.
  unsigned short w[] = {'P', 'a', 0xDF, 'w', 'o', 'r', 't', 0x20AC, '1', 0xD83D, 0xDE00};
  const unsigned short plain16[11] = {'P', 'a', 0xDF, 'w', 'o', 'r', 't', 0x20AC, '1', 0xD83D, 0xDE00};
  const unsigned short golden16[] = {0x69B3, 0xAF83, 0x47DD, 0x6D46, 0xA8DE, 0x2B60,
                                     0xDF2D, 0xD099, 0x6507, 0x4A9D, 0x1377};
  encrypt(w, 11, 3, nullptr);
  EXPECT_EQ(0, memcmp(w, golden16, sizeof golden16));
  decrypt(w, 11, 3, nullptr);
  EXPECT_EQ(0, memcmp(w, plain16, sizeof plain16));

  unsigned char hello[] = "hello";
  const unsigned char goldenKeyed[] = {0x9D, 0x48, 0x0E, 0xDC, 0x91};
  encrypt(hello, 5, 3, U("abcd"));
  EXPECT_EQ(0, memcmp(hello, goldenKeyed, 5));
}

TEST_F(ScrambleTest, ComplementMethodsAndLineFeeds) {
  unsigned char b[] = {'a', '\n', 0xF5, 0x00, 0xFF, '\n'};
  unsigned char m1[6], m2[6];
  memcpy(m1, b, 6);
  memcpy(m2, b, 6);
  encrypt(m1, 6, 1, nullptr);
  encrypt(m2, 6, 2, nullptr);
  // Method 1 complements each unit: 'a' is 0x61 and becomes 0x9E.
  const unsigned char e1[] = {0x9E, 0xF5, 0x0A, 0xFF, 0x00, 0xF5};
  // Method 2 does the same but keeps 0x0A and also 0xF5. If 0xF5 were complemented it would become
  // a line feed, and decryption could not tell it from one that was kept.
  const unsigned char e2[] = {0x9E, '\n', 0xF5, 0xFF, 0x00, '\n'};
  EXPECT_EQ(0, memcmp(m1, e1, 6));
  EXPECT_EQ(0, memcmp(m2, e2, 6));

  unsigned short w[] = {'a', 10, 0xFFF5, 0xF5, 0x0A0A};
  encrypt(w, 5, 2, nullptr);
  // The exception applies to whole units: 0xFFF5 is the complement of 10 and stays, while 0x00F5
  // and 0x0A0A are complemented although they contain such bytes.
  const unsigned short ew[] = {0xFF9E, 10, 0xFFF5, 0xFF0A, 0xF5F5};
  EXPECT_EQ(0, memcmp(w, ew, sizeof ew));
}

TEST_F(ScrambleTest, SingleUnitIsXorWithFirstKeyUnit) {
  unsigned char key8[ZU_SCRAMBLE_KEY_UNITS];
  unsigned short key16[ZU_SCRAMBLE_KEY_UNITS];
  zuGetScrambleKey(key8);
  zuGetScrambleKey(key16);
  unsigned char b = 0x3C;
  encrypt(&b, 1, 3, nullptr);
  // With the built-in key's first unit 0x4B this is 0x3C ^ 0x4B = 0x77. A second XOR with the same
  // unit restores 0x3C, so encrypt undoes itself here.
  EXPECT_EQ(b, 0x3C ^ key8[0]);
  encrypt(&b, 1, 3, nullptr);
  EXPECT_EQ(b, 0x3C);
  unsigned short w = 0x1234;
  encrypt(&w, 1, 3, nullptr);
  EXPECT_EQ(w, 0x1234 ^ key16[0]);
  decrypt(&w, 1, 3, nullptr);
  EXPECT_EQ(w, 0x1234);
  encrypt(&b, 1, 3, U("Z"));
  EXPECT_EQ(b, 0x3C ^ 'Z');
}

TEST_F(ScrambleTest, OddCountMixesTheLastUnitWithTheFirst) {
  unsigned char a[] = {1, 2, 3, 4, 5}, b[] = {1, 2, 3, 4, 6};
  encrypt(a, 5, 3, nullptr);
  encrypt(b, 5, 3, nullptr);
  // Only unit 4 differs in the input, yet unit 0 changes and units 1 to 3 do not. The last unit is
  // therefore mixed with the first after unit 1 is finished, and decryption has to undo that step
  // first.
  EXPECT_NE(a[0], b[0]);  // unit 0 took part in the last pair
  EXPECT_EQ(a[1], b[1]);
  EXPECT_EQ(a[2], b[2]);
  EXPECT_EQ(a[3], b[3]);
  decrypt(b, 5, 3, nullptr);
  const unsigned char back[] = {1, 2, 3, 4, 6};
  EXPECT_EQ(0, memcmp(b, back, 5));
}

TEST_F(ScrambleTest, CallerKeyOverlaysTheProcessKey) {
  unsigned char x[8], y[8], z[8];
  const unsigned char plain[8] = {'s', 'e', 'c', 'r', 'e', 't', '!', '?'};
  memcpy(x, plain, 8);
  memcpy(y, plain, 8);
  encrypt(x, 8, 3, U("abcdXYZ"));
  encrypt(y, 8, 3, U("abcdQ"));  // the same first four units
  EXPECT_EQ(0, memcmp(x, y, 8));
  // Four or more units: the process key no longer matters.
  unsigned char other[ZU_SCRAMBLE_KEY_UNITS];
  memset(other, 0x77, sizeof other);
  zuSetScrambleKey(other);
  memcpy(z, plain, 8);
  encrypt(z, 8, 3, U("abcdXYZ"));
  EXPECT_EQ(0, memcmp(x, z, 8));

  // A two-unit key: its NUL becomes k2 and k3 stays from the process key.
  unsigned char k3a[ZU_SCRAMBLE_KEY_UNITS], k3b[ZU_SCRAMBLE_KEY_UNITS], k2[ZU_SCRAMBLE_KEY_UNITS];
  memset(k3a, 0x11, sizeof k3a);
  memcpy(k3b, k3a, sizeof k3b);
  k3b[3] = 0x99;
  memcpy(k2, k3a, sizeof k2);
  k2[2] = 0x99;
  unsigned char r1[8], r2[8], r3[8];
  // Fresh copies for each run, because encrypt overwrites its input.
  memcpy(r1, plain, 8);
  memcpy(r2, plain, 8);
  memcpy(r3, plain, 8);
  zuSetScrambleKey(k3a);
  encrypt(r1, 8, 3, U("ab"));
  zuSetScrambleKey(k3b);
  encrypt(r2, 8, 3, U("ab"));
  zuSetScrambleKey(k2);
  encrypt(r3, 8, 3, U("ab"));
  // The key in effect is 'a', 'b', 0 and the process key's unit 3. r1 and r2 differ through that
  // last unit, 0x11 against 0x99; r1 and r3 agree because the caller's NUL hides the changed unit
  // 2.
  EXPECT_NE(0, memcmp(r1, r2, 8));
  EXPECT_EQ(0, memcmp(r1, r3, 8));
}

TEST_F(ScrambleTest, ProcessKeySettingAndUnknownMethods) {
  unsigned char builtIn8[ZU_SCRAMBLE_KEY_UNITS];
  zuGetScrambleKey(builtIn8);
  const unsigned char expect8[] = {0x4B, 0x9D, 0x2E, 0x71, 0xC3, 0x58, 0xE6, 0x0F,
                                   0xA4, 0x37, 0xD9, 0x62, 0x1C, 0xB5, 0x8A, 0x53};
  EXPECT_EQ(0, memcmp(builtIn8, expect8, sizeof expect8));

  unsigned short site[ZU_SCRAMBLE_KEY_UNITS];
  // Differing units, 0x1111, 0x2222, 0x3333 and so on, so that a misplaced one shows when the key
  // is read back.
  for (ZUSIZE_T i = 0; i < ZU_SCRAMBLE_KEY_UNITS; i++) site[i] = static_cast<unsigned short>(0x1111 * (i + 1));
  const unsigned short plain[4] = {'p', 'w', 'd', '1'};
  unsigned short a[4], b[4];
  memcpy(a, plain, sizeof a);
  encrypt(a, 4, 3, nullptr);
  zuSetScrambleKey(site);
  unsigned short got[ZU_SCRAMBLE_KEY_UNITS];
  zuGetScrambleKey(got);
  EXPECT_EQ(0, memcmp(got, site, sizeof site));
  memcpy(b, plain, sizeof b);
  encrypt(b, 4, 3, nullptr);
  EXPECT_NE(0, memcmp(a, b, sizeof a));
  decrypt(b, 4, 3, nullptr);
  EXPECT_EQ(0, memcmp(b, plain, sizeof b));
  // Going back to the built-in key must reproduce the output a that was made before the site key
  // was set.
  zuSetScrambleKey(static_cast<const unsigned short*>(nullptr));
  memcpy(b, plain, sizeof b);
  encrypt(b, 4, 3, nullptr);
  EXPECT_EQ(0, memcmp(a, b, sizeof a));

  // Values outside 1 to 3 leave the buffer alone in both directions and report nothing, so a
  // caller with a wrong method gets plain text back.
  for (unsigned short method : {0, 4, 9}) {
    unsigned char x[] = "unchanged";
    unsigned short y[] = {'u', 10, 0xFFF5};
    encrypt(x, 9, method, nullptr);
    decrypt(y, 3, method, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(x), "unchanged");
    EXPECT_EQ(y[0], 'u');
    EXPECT_EQ(y[2], 0xFFF5);
  }
  encrypt(static_cast<unsigned char*>(nullptr), 0, 3, nullptr);  // nothing to do, nothing read
}

}  // namespace
