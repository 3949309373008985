/*
 * Carries out the DES work of a password logon. Constant tables are built at compile time;
 * TTCEncrypt turns an 8-byte key into round schedules and runs blocks through them, singly or
 * chained. TTCUCDEncrypt folds user name and password into 16-bit text, derives an 8-byte verifier
 * from it in two chained passes, decrypts the session key with the verifier, and encrypts the
 * password under the session key as hex text. The schedules kept by initKeys must exist before
 * encrypt is called, while seedEncrypt and decrypt build their own. Results are new ByteArray
 * objects that the caller deletes, null on failure, and buffers holding secrets are wiped before
 * release.
 */
#include "ttcencrypt.h"

#include <string.h>

#include <new>

#include "zuchar.h"

namespace {

// FIPS 46: the substitution boxes, row by row.
constexpr unsigned char kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,  13, 1,  10, 6, 12, 11,
     9,  5,  3,  8, 4,  1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,  15, 12, 8,  2,  4, 9,  1,  7,
     5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0,  5,  10, 3,  13, 4,  7,  15, 2,  8,  14, 12, 0,
     1,  10, 6,  9,  11, 5,  0,  14, 7,  11, 10, 4, 13, 1,  5,  8,  12, 6,  9,  3,  2,  15, 13, 8,  10, 1,
     3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,  6,  10, 2,  8,
     5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,  1,  10, 13, 0,
     6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15, 0,  3,  4,  7,
     2,  12, 1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14, 5,  2,  8,  4,  3,  15, 0,  6,
     10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,  13, 1,  5,  0,
     15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3,  0,  14, 11, 8,  12, 7,
     1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12, 9,  5,  6,  1,
     13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,  4,  3,  2,  12,
     9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,  1,  10, 14, 3,
     5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,  0,  5,  9,  2,  6,  11, 13, 8,
     1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,  7,  4,  12, 5,
     6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,  2,  1,  14, 7,
     4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// FIPS 46: the permutation P and the key selections PC-1 and PC-2 (bit 1 is
// the most significant), and the left shifts of the key halves per round.
constexpr unsigned char kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                  2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// The multiples of 8 do not occur: the lowest bit of each key byte has no effect on the schedule.
constexpr unsigned char kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                                    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                                    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// The first 24 entries are at most 28 and the last 24 at least 29, so each 24-bit half of a round
// key comes from one key half. getKey builds its two words on this split.
constexpr unsigned char kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr unsigned char kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// A row has 16 columns, so all 16 bits are set only if no value repeats. A mistyped entry that
// repeats a value thus stops the build.
constexpr bool rowsArePermutations() {
  for (const auto& box : kSBox) {
    for (int row = 0; row < 4; row++) {
      unsigned seen = 0;
      for (int col = 0; col < 16; col++) seen |= 1u << box[row * 16 + col];
      if (seen != 0xFFFF) return false;
    }
  }
  return true;
}
static_assert(rowsArePermutations(), "every row of a substitution box is a permutation of 0-15");

// The tables the rounds and the key schedule read, made from the ones above:
// box i's output for each 6-bit input, already through P and rotated left
// by one bit as the rounds keep their halves; the selections counted from
// 0; the shift totals; and the bit masks.
struct DesTables {
  uint32_t sp[8][64];
  unsigned char pc1[56];
  unsigned char pc2[48];
  unsigned char totals[16];
  uint32_t byteBit[8];
  uint32_t bigByte[24];
};

constexpr DesTables makeDesTables() {
  DesTables t{};
  for (int box = 0; box < 8; box++) {
    for (int v = 0; v < 64; v++) {
      // The outer two of the six bits choose the row, the middle four the column. For box 0 and v
      // = 2 that is row 0, column 1, value 4, placed as 0x40000000; P moves this bit to 0x00008000
      // and the rotation makes it 0x00010000, as asserted below.
      int row = ((v >> 4) & 2) | (v & 1);
      int col = (v >> 1) & 15;
      uint32_t s = static_cast<uint32_t>(kSBox[box][row * 16 + col]) << (28 - 4 * box);
      uint32_t p = 0;
      for (int j = 0; j < 32; j++)
        if (s & (0x80000000u >> (kP[j] - 1))) p |= 0x80000000u >> j;
      t.sp[box][v] = (p << 1) | (p >> 31);
    }
  }
  for (int i = 0; i < 56; i++) t.pc1[i] = static_cast<unsigned char>(kPC1[i] - 1);
  for (int i = 0; i < 48; i++) t.pc2[i] = static_cast<unsigned char>(kPC2[i] - 1);
  int total = 0;
  // Running sums, 1, 2, 4, 6 up to 28, so getKey can turn the halves from their starting position
  // in each round.
  for (int i = 0; i < 16; i++) t.totals[i] = static_cast<unsigned char>(total += kShifts[i]);
  for (int i = 0; i < 8; i++) t.byteBit[i] = 0x80u >> i;
  for (int i = 0; i < 24; i++) t.bigByte[i] = 0x800000u >> i;
  return t;
}

constexpr DesTables kDes = makeDesTables();
static_assert(kDes.sp[0][0] == 0x01010400 && kDes.sp[0][2] == 0x00010000, "first box through P");
static_assert(kDes.totals[15] == 28, "the key halves turn once");

// explicit_bzero is used because a compiler may drop a plain memset on memory that is about to be
// released.
void wipe(void* p, size_t n) {
  if (p && n) explicit_bzero(p, n);
}

uint32_t* newSchedule() { return new (std::nothrow) uint32_t[32](); }

// Takes the pointer by reference and nulls it, so a second call does nothing.
void freeSchedule(uint32_t*& s) {
  if (s) {
    wipe(s, 32 * sizeof(uint32_t));
    delete[] s;
    s = nullptr;
  }
}

// A constructor cannot return an error, so a missing buffer for a nonzero length is taken as
// failed allocation. Length 0 gives a valid, empty array whose data is null.
ByteArray* newArray(uint32_t length) {
  ByteArray* a = new ByteArray(length);
  if (a && length && !a->data) {
    delete a;
    return nullptr;
  }
  return a;
}

// The verifier's character tables: keys U+00A0 to U+051C and U+FFFD; the
// first six and the last codes fixed, the others the remaining codes from
// 129 upwards in key order.
struct CodeTable {
  TTCCharPair pairs[1150];
};

// Key U+00A6, the first after the fixed six, gets 129; U+00A7 gets 131, because 130 is already
// taken by a fixed code.
constexpr CodeTable makeCharMap2() {
  CodeTable t{};
  const uint32_t fixed[6] = {155, 130, 212, 213, 211, 214};
  uint32_t next = 129;
  for (uint32_t i = 0; i < 1149; i++) {
    t.pairs[i].key = 0xA0 + i;
    if (i < 6) {
      t.pairs[i].value = fixed[i];
      continue;
    }
    // The test repeats after each step because fixed codes can be neighbours: from 211 the search
    // must pass 212, 213 and 214 before it stops at 215.
    bool used = true;
    while (used) {
      used = false;
      for (uint32_t f : fixed)
        if (next == f) used = true;
      if (used) next++;
    }
    t.pairs[i].value = next++;
  }
  t.pairs[1149] = {0xFFFD, 128};
  return t;
}

constexpr CodeTable kCharMap2 = makeCharMap2();

constexpr bool codesDistinctAndInRange() {
  bool seen[2000] = {};
  for (const TTCCharPair& p : kCharMap2.pairs) {
    if (p.value < 128 || p.value > 1999 || seen[p.value]) return false;
    seen[p.value] = true;
  }
  // getMultiByteChar searches by halving, which works only on strictly ascending keys.
  for (int i = 1; i < 1150; i++)
    if (kCharMap2.pairs[i - 1].key >= kCharMap2.pairs[i].key) return false;
  return true;
}
static_assert(codesDistinctAndInRange(), "distinct codes from 128 to 1999, keys sorted");

}  // namespace

// The first-pass key of the password verifier. It is fixed by the protocol:
// the server computes the same verifier from the stored user name and
// password with this same key, so any other value makes every password
// logon fail. Knowing it gains an eavesdropper nothing the protocol does not
// already give away; TLS is what protects a password logon.
const unsigned char TTC_VERIFIER_KEY[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// Keys must stay in ascending order for the binary search, and the size must agree with the count
// given in the TTCUCDEncrypt constructor. The values are all below 128, so a character replaced
// here needs no code from the second table.
const TTCCharPair CharMap1[112] = {
    {160, 32}, {161, 33}, {163, 35}, {165, 89}, {166, 124}, {171, 60}, {173, 45}, {180, 39}, {187, 62},
    {192, 65}, {193, 65}, {194, 65}, {196, 65}, {199, 67}, {200, 69}, {201, 69}, {202, 69}, {203, 69},
    {204, 73}, {205, 73}, {206, 73}, {207, 73}, {210, 79}, {211, 79}, {212, 79}, {214, 79}, {217, 85},
    {218, 85}, {219, 85}, {220, 85}, {221, 89}, {224, 97}, {225, 97}, {226, 97}, {228, 97}, {231, 99},
    {232, 101}, {233, 101}, {234, 101}, {235, 101}, {236, 105}, {237, 105}, {238, 105}, {239, 105},
    {242, 111}, {243, 111}, {244, 111}, {246, 111}, {249, 117}, {250, 117}, {251, 117}, {252, 117},
    {253, 121}, {255, 121}, {258, 65}, {259, 97}, {260, 65}, {261, 97}, {262, 67}, {263, 99}, {268, 67},
    {269, 99}, {270, 68}, {271, 100}, {272, 68}, {273, 100}, {280, 69}, {281, 101}, {282, 69}, {283, 101},
    {313, 76}, {314, 108}, {317, 76}, {318, 108}, {321, 76}, {322, 108}, {323, 78}, {324, 110}, {327, 78},
    {328, 110}, {336, 79}, {337, 111}, {340, 82}, {341, 114}, {344, 82}, {345, 114}, {346, 83}, {347, 115},
    {350, 83}, {351, 115}, {352, 83}, {353, 115}, {354, 84}, {355, 116}, {356, 84}, {357, 116}, {366, 85},
    {367, 117}, {368, 85}, {369, 117}, {377, 90}, {378, 122}, {379, 90}, {380, 122}, {381, 90}, {382, 122},
    {8213, 45}, {8216, 96}, {8248, 94}, {8356, 76}, {8764, 126}, {63741, 102},
};

const TTCCharPair (&CharMap2)[1150] = kCharMap2.pairs;

ByteArray::ByteArray(uint32_t n) { init(n); }

// The arrays carry passwords, keys and verifiers, so the bytes are cleared before the memory goes
// back.
ByteArray::~ByteArray() {
  wipe(data, length);
  delete[] data;
}

// Replaces the contents: the old bytes are wiped and freed first, so after a failure the array is
// empty, not unchanged. The new bytes are zero, and callers rely on that for padding and for the
// starting value of the chain.
int ByteArray::init(uint32_t n) {
  wipe(data, length);
  delete[] data;
  data = nullptr;
  length = 0;
  if (!n) return 0;
  data = new (std::nothrow) unsigned char[n]();
  if (!data) return -1;
  length = n;
  return 0;
}

// The members take the boxes in order, but their letters skip B: A is the first box, C the second,
// up to I, the eighth. bigintEncrypt depends on this assignment.
TTCEncrypt::TTCEncrypt()
    : C0TableA(kDes.sp[0]),
      C0TableC(kDes.sp[1]),
      C0TableD(kDes.sp[2]),
      C0TableE(kDes.sp[3]),
      C0TableF(kDes.sp[4]),
      C0TableG(kDes.sp[5]),
      C0TableH(kDes.sp[6]),
      C0TableI(kDes.sp[7]),
      C0TableK(kDes.pc1),
      C0TableL(kDes.pc2),
      C0TableV(kDes.totals),
      C0TableX(kDes.byteBit),
      C0TableY(kDes.bigByte) {}

TTCEncrypt::~TTCEncrypt() { resetkeys(); }

void TTCEncrypt::resetkeys() {
  freeSchedule(encryptSchedule);
  freeSchedule(decryptSchedule);
}

// Gives both schedules or neither: the old ones are dropped first, and if one allocation fails the
// other is released too. The key must have 8 readable bytes.
int TTCEncrypt::initKeys(const unsigned char* key) {
  resetkeys();
  encryptSchedule = getKey(key, 0);
  decryptSchedule = getKey(key, 1);
  if (encryptSchedule && decryptSchedule) return 0;
  resetkeys();
  return -1;
}

// Derives the 16 round keys, two words each, from 8 key bytes. Direction 1 stores them in reverse
// order, which is all that decryption needs, since the rounds are the same. The caller releases
// the result with freeSchedule; null means no memory.
uint32_t* TTCEncrypt::getKey(const unsigned char* key, int direction) {
  unsigned char selected[56], turned[56];
  uint32_t raw[32] = {};
  for (int j = 0; j < 56; j++) {
    // The upper bits of l pick the byte and the lower three the bit, counted from the top. The
    // first entry, 57, is stored as 56: byte 7, mask 0x80.
    int l = C0TableK[j];
    selected[j] = (key[l >> 3] & C0TableX[l & 7]) ? 1 : 0;
  }
  for (int i = 0; i < 16; i++) {
    // Round 0 fills words 0 and 1 for encryption, but 30 and 31 for decryption.
    int m = direction == 1 ? (15 - i) << 1 : i << 1;
    int n = m + 1;
    // Each half turns on its own.
    for (int j = 0; j < 28; j++) {
      // The turn starts from the selected bits, not from the previous round, hence the totals. In
      // the last round the total is 28, and each bit is back in its place.
      int l = j + C0TableV[i];
      turned[j] = selected[l < 28 ? l : l - 28];
    }
    for (int j = 28; j < 56; j++) {
      int l = j + C0TableV[i];
      turned[j] = selected[l < 56 ? l : l - 28];
    }
    for (int j = 0; j < 24; j++) {
      if (turned[C0TableL[j]]) raw[m] |= C0TableY[j];
      if (turned[C0TableL[j + 24]]) raw[n] |= C0TableY[j];
    }
  }
  uint32_t* schedule = newSchedule();
  // The wiping below also runs when the allocation failed, so no key bits stay on the stack.
  if (schedule) sixBitExpand(raw, schedule);
  wipe(selected, sizeof selected);
  wipe(turned, sizeof turned);
  wipe(raw, sizeof raw);
  return schedule;
}

// Regroups each round key for the table lookups. The two raw words hold eight 6-bit groups; groups
// 1, 3, 5 and 7 go to the first cooked word and 2, 4, 6 and 8 to the second, each in the low six
// bits of its own byte. bigintEncrypt can then mix in four groups with one exclusive-or.
void TTCEncrypt::sixBitExpand(const uint32_t* raw, uint32_t* cooked) {
  for (int i = 0; i < 16; i++) {
    uint32_t a = raw[2 * i], b = raw[2 * i + 1];
    cooked[2 * i] = ((a & 0x00FC0000u) << 6) | ((a & 0x00000FC0u) << 10) | ((b & 0x00FC0000u) >> 10) |
                    ((b & 0x00000FC0u) >> 6);
    cooked[2 * i + 1] = ((a & 0x0003F000u) << 12) | ((a & 0x0000003Fu) << 16) | ((b & 0x0003F000u) >> 4) |
                        (b & 0x0000003Fu);
  }
}

// Reads 8 bytes with the most significant first, whatever the byte order of the machine: 01 23 45
// 67 becomes 0x01234567. The widening before the shift keeps a high byte out of the sign bit of an
// int.
void TTCEncrypt::bytesToBigint(const unsigned char* in, uint32_t* out) {
  for (int h = 0; h < 2; h++)
    out[h] = (uint32_t{in[4 * h]} << 24) | (uint32_t{in[4 * h + 1]} << 16) | (uint32_t{in[4 * h + 2]} << 8) |
             in[4 * h + 3];
}

void TTCEncrypt::bigintToBytes(const uint32_t* in, unsigned char* out) {
  for (int h = 0; h < 2; h++) {
    out[4 * h] = static_cast<unsigned char>(in[h] >> 24);
    out[4 * h + 1] = static_cast<unsigned char>(in[h] >> 16);
    out[4 * h + 2] = static_cast<unsigned char>(in[h] >> 8);
    out[4 * h + 3] = static_cast<unsigned char>(in[h]);
  }
}

// Runs one 64-bit block in place through 16 rounds, taking 32 words from keys. The schedule alone
// decides whether this encrypts or decrypts.
void TTCEncrypt::bigintEncrypt(uint32_t* block, const uint32_t* keys) const {
  uint32_t left = block[0], right = block[1], work, f;
  // The initial permutation as five exchanges of bit groups.
  work = ((left >> 4) ^ right) & 0x0F0F0F0Fu;
  right ^= work;
  left ^= work << 4;
  work = ((left >> 16) ^ right) & 0x0000FFFFu;
  right ^= work;
  left ^= work << 16;
  work = ((right >> 2) ^ left) & 0x33333333u;
  left ^= work;
  right ^= work << 2;
  work = ((right >> 8) ^ left) & 0x00FF00FFu;
  left ^= work;
  right ^= work << 8;
  // From here both halves are kept turned left by one bit, matching the entries of the box tables;
  // this lets the 6-bit groups be cut out with byte-wise shifts.
  right = (right << 1) | (right >> 31);
  work = (left ^ right) & 0xAAAAAAAAu;
  left ^= work;
  right ^= work;
  left = (left << 1) | (left >> 31);
  for (int round = 0; round < 8; round++) {
    // Turned by four bits, the half lines up with the groups of the odd boxes; the unturned half
    // below serves the even ones. Each pass of the loop does two rounds.
    work = ((right << 28) | (right >> 4)) ^ *keys++;
    f = C0TableH[work & 0x3F] | C0TableF[(work >> 8) & 0x3F] | C0TableD[(work >> 16) & 0x3F] |
        C0TableA[(work >> 24) & 0x3F];
    work = right ^ *keys++;
    f |= C0TableI[work & 0x3F] | C0TableG[(work >> 8) & 0x3F] | C0TableE[(work >> 16) & 0x3F] |
         C0TableC[(work >> 24) & 0x3F];
    // The halves are not exchanged after a round. Instead the next round swaps their roles,
    // reading left and changing right.
    left ^= f;
    work = ((left << 28) | (left >> 4)) ^ *keys++;
    f = C0TableH[work & 0x3F] | C0TableF[(work >> 8) & 0x3F] | C0TableD[(work >> 16) & 0x3F] |
        C0TableA[(work >> 24) & 0x3F];
    work = left ^ *keys++;
    f |= C0TableI[work & 0x3F] | C0TableG[(work >> 8) & 0x3F] | C0TableE[(work >> 16) & 0x3F] |
         C0TableC[(work >> 24) & 0x3F];
    right ^= f;
  }
  // The final permutation: the exchanges undone.
  right = (right << 31) | (right >> 1);
  work = (left ^ right) & 0xAAAAAAAAu;
  left ^= work;
  right ^= work;
  left = (left << 31) | (left >> 1);
  work = ((left >> 8) ^ right) & 0x00FF00FFu;
  right ^= work;
  left ^= work << 8;
  work = ((left >> 2) ^ right) & 0x33333333u;
  right ^= work;
  left ^= work << 2;
  work = ((right >> 16) ^ left) & 0x0000FFFFu;
  left ^= work;
  right ^= work << 16;
  work = ((right >> 4) ^ left) & 0x0F0F0F0Fu;
  left ^= work;
  right ^= work << 4;
  // The halves are stored crossed, because DES does not exchange them after the last round.
  // Without this, the reversed schedule would not undo the encryption.
  block[0] = right;
  block[1] = left;
}

namespace {
// Encrypts the same 8 bytes count times in place, converting only before the first and after the
// last run. A count of 0 leaves the data as it was.
void blockTimes(const TTCEncrypt& des, const uint32_t* schedule, unsigned char* data, int count) {
  uint32_t block[2];
  TTCEncrypt::bytesToBigint(data, block);
  for (int i = 0; i < count; i++) des.bigintEncrypt(block, schedule);
  TTCEncrypt::bigintToBytes(block, data);
  wipe(block, sizeof block);
}
}  // namespace

// Needs a successful initKeys: without a schedule the data stays unchanged and no error is
// reported.
void TTCEncrypt::key0Encrypt(unsigned char* data, int count) {
  if (encryptSchedule) blockTimes(*this, encryptSchedule, data, count);
}

// The same rounds with the reversed schedule, which undoes key0Encrypt for an equal count.
void TTCEncrypt::key1Encrypt(unsigned char* data, int count) {
  if (decryptSchedule) blockTimes(*this, decryptSchedule, data, count);
}

// Works with a schedule of its own, so the keys set by initKeys are neither needed nor changed. On
// -1 the data has not been touched.
int TTCEncrypt::withKey(const unsigned char* key, int direction, unsigned char* data, int count) {
  uint32_t* s = getKey(key, direction);
  if (!s) return -1;
  blockTimes(*this, s, data, count);
  freeSchedule(s);
  return 0;
}

int TTCEncrypt::seedEncrypt(const unsigned char* key, unsigned char* data, int count) {
  return withKey(key, 0, data, count);
}

int TTCEncrypt::decrypt(const unsigned char* key, unsigned char* data, int count) {
  return withKey(key, 1, data, count);
}

// Chains the blocks: each is combined with the previous cipher block before it is encrypted,
// starting from zeros. With lastBlockOnly the result is just the final 8 bytes, which depend on
// the whole text. Only full blocks are processed: of 20 bytes the last 4 stay zero in the output,
// so callers pad first.
ByteArray* TTCEncrypt::encrypt(const ByteArray* data, int lastBlockOnly) {
  if (!encryptSchedule || !data) return nullptr;
  ByteArray* out = newArray(data->length);
  ByteArray* chain = newArray(8);
  if (!out || !chain) {
    delete out;
    delete chain;
    return nullptr;
  }
  for (uint32_t at = 0; at + 8 <= data->length; at += 8) {
    for (int i = 0; i < 8; i++) chain->data[i] ^= data->data[at + i];
    key0Encrypt(chain->data, 1);
    if (!lastBlockOnly) memcpy(out->data + at, chain->data, 8);
  }
  if (lastBlockOnly) {
    delete out;
    return chain;
  }
  delete chain;
  return out;
}

TTCUCDEncrypt::TTCUCDEncrypt() : charMap1(CharMap1), charMap1Count(112), charMap2(CharMap2), charMap2Count(1150) {}

// Binary search over a half-open range, so the table must be sorted by key. A character not found
// becomes 63, the question mark.
uint32_t TTCUCDEncrypt::getMultiByteChar(uint32_t key, const TTCCharPair* table, uint32_t count) {
  uint32_t low = 0, high = count;
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    if (table[mid].key == key) return table[mid].value;
    if (table[mid].key < key)
      low = mid + 1;
    else
      high = mid;
  }
  return 63;
}

// Brings a character to the form used in the verifier; the order of the steps matters. With
// multiByte, 233 first becomes 101 through the first table and then upper case, 69. Without it,
// upper case comes first, 201, and the second table turns that into 166. Values below 128 skip the
// second table.
uint32_t TTCUCDEncrypt::fold(uint32_t c, int multiByte, bool fromUser) const {
  if (multiByte) {
    if (c > 127) c = getMultiByteChar(c, charMap1, charMap1Count);
    c = javaToUpper(c);
  } else if (fromUser && c > 8191) {
    // Beyond what a single-byte wire set carries.
    c = 63;
  } else {
    c = javaToUpper(c);
  }
  if (c >= 128) c = getMultiByteChar(c, charMap2, charMap2Count);
  return c;
}

// Writes two bytes per unit, high byte first, so out must have room for 2 * units bytes.
void TTCUCDEncrypt::strUpperToUcd(const unsigned short* text, uint32_t units, int multiByte,
                                  unsigned char* out) const {
  for (uint32_t i = 0; i < units; i++) {
    uint32_t c = fold(text[i], multiByte, true);
    out[2 * i] = static_cast<unsigned char>(c >> 8);
    out[2 * i + 1] = static_cast<unsigned char>(c);
  }
}

// Takes each byte as one character. The limit of 8191 for user names does not apply, since a byte
// cannot reach it.
void TTCUCDEncrypt::strUpperToUcd(const unsigned char* text, uint32_t length, int multiByte,
                                  unsigned char* out) const {
  for (uint32_t i = 0; i < length; i++) {
    uint32_t c = fold(text[i], multiByte, false);
    out[2 * i] = static_cast<unsigned char>(c >> 8);
    out[2 * i + 1] = static_cast<unsigned char>(c);
  }
}

// Joins user name and password without a separator and rounds up to whole DES blocks: 5 units and
// 6 bytes make 22 bytes, stored as 24 with two zeros at the end. Null is returned if both are
// empty or the text is too long.
ByteArray* TTCUCDEncrypt::strUpperToUcdCat(const unsigned short* user, uint32_t userUnits,
                                           const unsigned char* password, uint32_t passwordLength, int multiByte) {
  // Computed in 64 bits so the sum cannot wrap. The upper limit also keeps the block offset in
  // encrypt, at + 8, within 32 bits.
  uint64_t bytes = 2ull * (uint64_t{userUnits} + passwordLength);
  bytes = (bytes + 7) & ~uint64_t{7};
  if (!bytes || bytes > 0xFFFFFFF0u) return nullptr;
  ByteArray* text = newArray(static_cast<uint32_t>(bytes));
  if (!text) return nullptr;
  strUpperToUcd(user, userUnits, multiByte, text->data);
  strUpperToUcd(password, passwordLength, multiByte, text->data + 2 * userUnits);
  return text;
}

// Two passes over the same text: the last block of the first, made with the fixed key, becomes the
// key of the second, whose last block is the verifier. The first result can be deleted once
// initKeys has built the schedules from it.
ByteArray* TTCUCDEncrypt::encryptUcdUidPwd(const ByteArray* text) {
  if (!text) return nullptr;
  TTCEncrypt des;
  if (des.initKeys(TTC_VERIFIER_KEY)) return nullptr;
  ByteArray* first = des.encrypt(text, 1);
  if (!first) return nullptr;
  int rc = des.initKeys(first->data);
  delete first;
  if (rc) return nullptr;
  return des.encrypt(text, 1);
}

// A null text needs no test here: encryptUcdUidPwd passes it on as null.
ByteArray* TTCUCDEncrypt::encryptUidPwd(const unsigned short* user, uint32_t userUnits,
                                        const unsigned char* password, uint32_t passwordLength, int multiByte) {
  ByteArray* text = strUpperToUcdCat(user, userUnits, password, passwordLength, multiByte);
  ByteArray* verifier = encryptUcdUidPwd(text);
  delete text;
  return verifier;
}

int TTCUCDEncrypt::hexToNibble(unsigned c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

unsigned char TTCUCDEncrypt::nibbleToHex(unsigned n) { return static_cast<unsigned char>("0123456789ABCDEF"[n & 15]); }

// Accepts digits in either case. An odd length or one bad character makes the whole result null,
// so no partly decoded key gets out.
ByteArray* TTCUCDEncrypt::dehexify(const unsigned char* hex, uint32_t length) {
  if (!hex || length % 2) return nullptr;
  ByteArray* out = newArray(length / 2);
  if (!out) return nullptr;
  for (uint32_t i = 0; i < length / 2; i++) {
    int high = hexToNibble(hex[2 * i]), low = hexToNibble(hex[2 * i + 1]);
    if (high < 0 || low < 0) {
      delete out;
      return nullptr;
    }
    out->data[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return out;
}

// hex16 must offer 16 hex digits, which make one 8-byte block. It is decrypted in place with the
// first 8 bytes of the verifier, and the same array is returned as the session key.
ByteArray* TTCUCDEncrypt::decryptSessionKey(const ByteArray* verifier, const unsigned char* hex16) {
  if (!verifier || verifier->length < 8) return nullptr;
  ByteArray* key = dehexify(hex16, 16);
  if (!key) return nullptr;
  TTCEncrypt des;
  if (des.decrypt(verifier->data, key->data, 1)) {
    delete key;
    return nullptr;
  }
  return key;
}

// padded must already be a multiple of 8 bytes long, because encrypt leaves a shorter tail as
// zeros.
ByteArray* TTCUCDEncrypt::encryptPassword(const ByteArray* sessionKey, const ByteArray* padded) {
  if (!sessionKey || sessionKey->length < 8 || !padded) return nullptr;
  TTCEncrypt des;
  if (des.initKeys(sessionKey->data)) return nullptr;
  return des.encrypt(padded, 0);
}

// The hex text ends with one extra digit, the number of zero bytes added, so the receiver can cut
// them off. A password of 10 bytes gets 6 more, gives 16 cipher bytes and so 32 digits followed by
// "6".
ByteArray* TTCUCDEncrypt::hexEncryptedPassword(const ByteArray* sessionKey, const unsigned char* password,
                                               uint32_t length) {
  // Keeps the text length, two digits per cipher byte plus one, within 32 bits.
  if (length > 0x7FFFFFF0u) return nullptr;
  uint32_t pad = length % 8 ? 8 - length % 8 : 0;
  ByteArray* padded = newArray(length + pad);
  if (!padded) return nullptr;
  if (length) memcpy(padded->data, password, length);
  ByteArray* cipher = nullptr;
  // An empty password is not encrypted at all: the result is the single digit "0".
  if (length) {
    cipher = encryptPassword(sessionKey, padded);
    delete padded;
    if (!cipher) return nullptr;
  } else {
    delete padded;
  }
  uint32_t n = cipher ? cipher->length : 0;
  // The length is exact and there is no terminator, so the text must be used together with its
  // length.
  ByteArray* text = newArray(2 * n + 1);
  if (text) {
    for (uint32_t i = 0; i < n; i++) {
      text->data[2 * i] = nibbleToHex(cipher->data[i] >> 4);
      // nibbleToHex masks its argument, so the low digit needs no masking here.
      text->data[2 * i + 1] = nibbleToHex(cipher->data[i]);
    }
    text->data[2 * n] = nibbleToHex(pad);
  }
  delete cipher;
  return text;
}
