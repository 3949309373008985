/*
 * Enciphers and deciphers data with DES in cipher-block chaining, one 8-byte block at a time.
 * SetKeySchedule must run first: it turns 8 key bytes into the subkeys that ProcessBlock uses, and
 * the direction given there decides whether a block is enciphered or deciphered. The CBC methods
 * differ in where their chain starts: ProcessString and in-place EncryptData take a copy of
 * initialVector, while DecryptData and EncryptData with separate buffers continue from
 * chainingBlock and leave their last ciphertext block in it. That member is therefore state shared
 * between calls on one object.
 */
#include "zudes.h"

#include <string.h>

namespace {

// Assembles the word byte by byte, so p needs no alignment and the result does not depend on the
// host's byte order: 01 02 03 04 gives 0x01020304. store32 is the exact inverse.
inline uint32_t load32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void store32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// n must be 1 to 31: with 0 the other shift would be by 32, which is undefined for a 32-bit value.
// The callers here pass 1 and 4.
inline uint32_t rotl(uint32_t v, unsigned n) { return (v << n) | (v >> (32 - n)); }
inline uint32_t rotr(uint32_t v, unsigned n) { return (v >> n) | (v << (32 - n)); }

// The initial permutation by swaps of bit groups, leaving both halves rotated
// left by one bit, the frame in which the round tables are laid out.
inline void InitialPermutation(uint32_t& left, uint32_t& right) {
  uint32_t work;
  // Each of these steps exchanges bit groups without a temporary copy: work holds the bits in
  // which the two groups differ, and XORing it into both swaps them. With left 0xA0 and right
  // 0x05, work is 0x0A ^ 0x05 = 0x0F, right becomes 0x0A and left 0x50.
  work = ((left >> 4) ^ right) & 0x0f0f0f0fu;
  right ^= work;
  left ^= work << 4;
  work = ((left >> 16) ^ right) & 0x0000ffffu;
  right ^= work;
  left ^= work << 16;
  work = ((right >> 2) ^ left) & 0x33333333u;
  left ^= work;
  right ^= work << 2;
  work = ((right >> 8) ^ left) & 0x00ff00ffu;
  left ^= work;
  right ^= work << 8;
  // Right is rotated before the last exchange and left after it. The exchange needs no shift
  // because the rotation has already lined up the bits, so the three steps cannot change places.
  right = rotl(right, 1);
  work = (left ^ right) & 0xaaaaaaaau;
  left ^= work;
  right ^= work;
  left = rotl(left, 1);
}

// Undoes InitialPermutation by running its steps backwards, with the two halves in exchanged
// roles: left goes through what right went through there. That is why ProcessBlock stores right
// first afterwards.
inline void FinalPermutation(uint32_t& left, uint32_t& right) {
  uint32_t work;
  right = rotr(right, 1);
  work = (left ^ right) & 0xaaaaaaaau;
  left ^= work;
  right ^= work;
  left = rotr(left, 1);
  work = ((left >> 8) ^ right) & 0x00ff00ffu;
  right ^= work;
  left ^= work << 8;
  work = ((left >> 2) ^ right) & 0x33333333u;
  right ^= work;
  left ^= work << 2;
  work = ((right >> 16) ^ left) & 0x0000ffffu;
  left ^= work;
  right ^= work << 16;
  work = ((right >> 4) ^ left) & 0x0f0f0f0fu;
  left ^= work;
  right ^= work << 4;
}

// Bytes of the whole blocks that cover length (64-bit, so that no length wraps).
inline uint64_t blockBytes(ZUSIZE_T length) { return (uint64_t(length) + 7) / 8 * 8; }

}  // namespace

// Each row is one S-box whose output has already been moved to its final bit positions by the P
// permutation. The rows use disjoint bits (row 0 stays within 0x01010404, row 1 within
// 0x80108020), so a round can join eight lookups with OR. The index is the plain six-bit group,
// and the positions are shifted by the one-bit rotation that InitialPermutation leaves, so the
// tables and the permutations must be changed together.
const uint32_t DESwCBCEncryptor::Spbox[8][64] = {
    {
        0x01010400, 0x00000000, 0x00010000, 0x01010404, 0x01010004, 0x00010404,
        0x00000004, 0x00010000, 0x00000400, 0x01010400, 0x01010404, 0x00000400,
        0x01000404, 0x01010004, 0x01000000, 0x00000004, 0x00000404, 0x01000400,
        0x01000400, 0x00010400, 0x00010400, 0x01010000, 0x01010000, 0x01000404,
        0x00010004, 0x01000004, 0x01000004, 0x00010004, 0x00000000, 0x00000404,
        0x00010404, 0x01000000, 0x00010000, 0x01010404, 0x00000004, 0x01010000,
        0x01010400, 0x01000000, 0x01000000, 0x00000400, 0x01010004, 0x00010000,
        0x00010400, 0x01000004, 0x00000400, 0x00000004, 0x01000404, 0x00010404,
        0x01010404, 0x00010004, 0x01010000, 0x01000404, 0x01000004, 0x00000404,
        0x00010404, 0x01010400, 0x00000404, 0x01000400, 0x01000400, 0x00000000,
        0x00010004, 0x00010400, 0x00000000, 0x01010004,
    },
    {
        0x80108020, 0x80008000, 0x00008000, 0x00108020, 0x00100000, 0x00000020,
        0x80100020, 0x80008020, 0x80000020, 0x80108020, 0x80108000, 0x80000000,
        0x80008000, 0x00100000, 0x00000020, 0x80100020, 0x00108000, 0x00100020,
        0x80008020, 0x00000000, 0x80000000, 0x00008000, 0x00108020, 0x80100000,
        0x00100020, 0x80000020, 0x00000000, 0x00108000, 0x00008020, 0x80108000,
        0x80100000, 0x00008020, 0x00000000, 0x00108020, 0x80100020, 0x00100000,
        0x80008020, 0x80100000, 0x80108000, 0x00008000, 0x80100000, 0x80008000,
        0x00000020, 0x80108020, 0x00108020, 0x00000020, 0x00008000, 0x80000000,
        0x00008020, 0x80108000, 0x00100000, 0x80000020, 0x00100020, 0x80008020,
        0x80000020, 0x00100020, 0x00108000, 0x00000000, 0x80008000, 0x00008020,
        0x80000000, 0x80100020, 0x80108020, 0x00108000,
    },
    {
        0x00000208, 0x08020200, 0x00000000, 0x08020008, 0x08000200, 0x00000000,
        0x00020208, 0x08000200, 0x00020008, 0x08000008, 0x08000008, 0x00020000,
        0x08020208, 0x00020008, 0x08020000, 0x00000208, 0x08000000, 0x00000008,
        0x08020200, 0x00000200, 0x00020200, 0x08020000, 0x08020008, 0x00020208,
        0x08000208, 0x00020200, 0x00020000, 0x08000208, 0x00000008, 0x08020208,
        0x00000200, 0x08000000, 0x08020200, 0x08000000, 0x00020008, 0x00000208,
        0x00020000, 0x08020200, 0x08000200, 0x00000000, 0x00000200, 0x00020008,
        0x08020208, 0x08000200, 0x08000008, 0x00000200, 0x00000000, 0x08020008,
        0x08000208, 0x00020000, 0x08000000, 0x08020208, 0x00000008, 0x00020208,
        0x00020200, 0x08000008, 0x08020000, 0x08000208, 0x00000208, 0x08020000,
        0x00020208, 0x00000008, 0x08020008, 0x00020200,
    },
    {
        0x00802001, 0x00002081, 0x00002081, 0x00000080, 0x00802080, 0x00800081,
        0x00800001, 0x00002001, 0x00000000, 0x00802000, 0x00802000, 0x00802081,
        0x00000081, 0x00000000, 0x00800080, 0x00800001, 0x00000001, 0x00002000,
        0x00800000, 0x00802001, 0x00000080, 0x00800000, 0x00002001, 0x00002080,
        0x00800081, 0x00000001, 0x00002080, 0x00800080, 0x00002000, 0x00802080,
        0x00802081, 0x00000081, 0x00800080, 0x00800001, 0x00802000, 0x00802081,
        0x00000081, 0x00000000, 0x00000000, 0x00802000, 0x00002080, 0x00800080,
        0x00800081, 0x00000001, 0x00802001, 0x00002081, 0x00002081, 0x00000080,
        0x00802081, 0x00000081, 0x00000001, 0x00002000, 0x00800001, 0x00002001,
        0x00802080, 0x00800081, 0x00002001, 0x00002080, 0x00800000, 0x00802001,
        0x00000080, 0x00800000, 0x00002000, 0x00802080,
    },
    {
        0x00000100, 0x02080100, 0x02080000, 0x42000100, 0x00080000, 0x00000100,
        0x40000000, 0x02080000, 0x40080100, 0x00080000, 0x02000100, 0x40080100,
        0x42000100, 0x42080000, 0x00080100, 0x40000000, 0x02000000, 0x40080000,
        0x40080000, 0x00000000, 0x40000100, 0x42080100, 0x42080100, 0x02000100,
        0x42080000, 0x40000100, 0x00000000, 0x42000000, 0x02080100, 0x02000000,
        0x42000000, 0x00080100, 0x00080000, 0x42000100, 0x00000100, 0x02000000,
        0x40000000, 0x02080000, 0x42000100, 0x40080100, 0x02000100, 0x40000000,
        0x42080000, 0x02080100, 0x40080100, 0x00000100, 0x02000000, 0x42080000,
        0x42080100, 0x00080100, 0x42000000, 0x42080100, 0x02080000, 0x00000000,
        0x40080000, 0x42000000, 0x00080100, 0x02000100, 0x40000100, 0x00080000,
        0x00000000, 0x40080000, 0x02080100, 0x40000100,
    },
    {
        0x20000010, 0x20400000, 0x00004000, 0x20404010, 0x20400000, 0x00000010,
        0x20404010, 0x00400000, 0x20004000, 0x00404010, 0x00400000, 0x20000010,
        0x00400010, 0x20004000, 0x20000000, 0x00004010, 0x00000000, 0x00400010,
        0x20004010, 0x00004000, 0x00404000, 0x20004010, 0x00000010, 0x20400010,
        0x20400010, 0x00000000, 0x00404010, 0x20404000, 0x00004010, 0x00404000,
        0x20404000, 0x20000000, 0x20004000, 0x00000010, 0x20400010, 0x00404000,
        0x20404010, 0x00400000, 0x00004010, 0x20000010, 0x00400000, 0x20004000,
        0x20000000, 0x00004010, 0x20000010, 0x20404010, 0x00404000, 0x20400000,
        0x00404010, 0x20404000, 0x00000000, 0x20400010, 0x00000010, 0x00004000,
        0x20400000, 0x00404010, 0x00004000, 0x00400010, 0x20004010, 0x00000000,
        0x20404000, 0x20000000, 0x00400010, 0x20004010,
    },
    {
        0x00200000, 0x04200002, 0x04000802, 0x00000000, 0x00000800, 0x04000802,
        0x00200802, 0x04200800, 0x04200802, 0x00200000, 0x00000000, 0x04000002,
        0x00000002, 0x04000000, 0x04200002, 0x00000802, 0x04000800, 0x00200802,
        0x00200002, 0x04000800, 0x04000002, 0x04200000, 0x04200800, 0x00200002,
        0x04200000, 0x00000800, 0x00000802, 0x04200802, 0x00200800, 0x00000002,
        0x04000000, 0x00200800, 0x04000000, 0x00200800, 0x00200000, 0x04000802,
        0x04000802, 0x04200002, 0x04200002, 0x00000002, 0x00200002, 0x04000000,
        0x04000800, 0x00200000, 0x04200800, 0x00000802, 0x00200802, 0x04200800,
        0x00000802, 0x04000002, 0x04200802, 0x04200000, 0x00200800, 0x00000000,
        0x00000002, 0x04200802, 0x00000000, 0x00200802, 0x04200000, 0x00000800,
        0x04000002, 0x04000800, 0x00000800, 0x00200002,
    },
    {
        0x10001040, 0x00001000, 0x00040000, 0x10041040, 0x10000000, 0x10001040,
        0x00000040, 0x10000000, 0x00040040, 0x10040000, 0x10041040, 0x00041000,
        0x10041000, 0x00041040, 0x00001000, 0x00000040, 0x10040000, 0x10000040,
        0x10001000, 0x00001040, 0x00041000, 0x00040040, 0x10040040, 0x10041000,
        0x00001040, 0x00000000, 0x00000000, 0x10040040, 0x10000040, 0x10001000,
        0x00041040, 0x00040000, 0x00041040, 0x00040000, 0x10041000, 0x00001000,
        0x00000040, 0x10040040, 0x00001000, 0x00041040, 0x10001000, 0x00000040,
        0x10000040, 0x10040000, 0x10040040, 0x10000000, 0x00040000, 0x10001040,
        0x00000000, 0x10041040, 0x00040040, 0x10000040, 0x10040000, 0x10001000,
        0x10001040, 0x00000000, 0x10041040, 0x00041000, 0x00041000, 0x00001040,
        0x00001040, 0x00040040, 0x10000000, 0x10041000,
    },
};

// Key bit numbers counted from 1, where bit 1 is the top bit of the first byte. The first 28
// entries fill one half and the other 28 the second. Multiples of 8 do not occur, which is how the
// parity bits drop out.
const unsigned char DESwCBCEncryptor::pc1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// Positions, counted from 1, in the 56 rotated bits. The first 24 entries pick from the first half
// (1 to 28) and the last 24 from the second (29 to 56); eight positions are left out in each
// round.
const unsigned char DESwCBCEncryptor::pc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                                 26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                                 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// Total rotation up to each round, applied to the unrotated halves and not to the previous round's
// result. The last value, 28, is a full turn, so the final round sees the halves as pc1 laid them
// out.
const unsigned char DESwCBCEncryptor::totrot[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};

// Octal masks from the top bit down, matching the bit numbering of pc1: index 0 is 0x80 and index
// 7 is 0x01.
const unsigned char DESwCBCEncryptor::bytebit[8] = {0200, 0100, 040, 020, 010, 04, 02, 01};

// explicit_bzero is used because a compiler may drop a plain memset on memory that is about to go
// out of use, which would leave key material behind.
DESwCBCEncryptor::~DESwCBCEncryptor() {
  explicit_bzero(key, sizeof key);
  explicit_bzero(subkeys, sizeof subkeys);
}

// Works on one array element per key bit: pc1 selects 56 bits, then for each round the halves are
// rotated and pc2 selects 48 bits as eight six-bit groups. It reads the bytes passed in, not the
// member key, and leaves initialVector and chainingBlock alone, so a caller that starts a new
// message has to set those itself.
void DESwCBCEncryptor::SetKeySchedule(const unsigned char* keyBytes, ZUSIZE_T, CipherDir direction) {
  unsigned char pc1m[56], pcr[56], ks[8];
  for (int j = 0; j < 56; j++) {
    // The table's 1-based number becomes a byte index and a bit index: pc1[0] is 57, so l is 56,
    // which is the top bit of keyBytes[7].
    int l = pc1[j] - 1;
    pc1m[j] = (keyBytes[l >> 3] & bytebit[l & 7]) ? 1 : 0;
  }
  for (int i = 0; i < 16; i++) {
    memset(ks, 0, sizeof ks);
    // The two 28-bit halves rotate independently.
    for (int j = 0; j < 56; j++) {
      int l = j + totrot[i];
      // An index past the end of its half wraps to that half's start. In round 0, j = 27 gives l =
      // 28, which becomes 0, and j = 55 gives 56, which becomes 28. One subtraction is enough
      // because no rotation exceeds 28.
      pcr[j] = pc1m[l < (j < 28 ? 28 : 56) ? l : l - 28];
    }
    // Bit j goes to group j / 6, and the shift by 2 places it in the low six bits: j = 0 sets 0x20
    // in ks[0], j = 47 sets 0x01 in ks[7]. Each group is then at most 0x3f, the range of an Spbox
    // index.
    for (int j = 0; j < 48; j++)
      if (pcr[pc2[j] - 1]) ks[j / 6] |= bytebit[j % 6] >> 2;
    // Odd and even 6-bit groups interleaved as the round function takes them.
    subkeys[2 * i] = (uint32_t(ks[0]) << 24) | (uint32_t(ks[2]) << 16) | (uint32_t(ks[4]) << 8) | uint32_t(ks[6]);
    subkeys[2 * i + 1] =
        (uint32_t(ks[1]) << 24) | (uint32_t(ks[3]) << 16) | (uint32_t(ks[5]) << 8) | uint32_t(ks[7]);
  }
  if (direction == DECRYPTION) {
    // Exchanges the pair at i with the pair at 30 - i, keeping the two words of a pair in order.
    // The loop stops after i = 14, where pairs 14 and 16 change places; running on to 32 would
    // swap everything back.
    for (int i = 0; i < 16; i += 2) {
      uint32_t t = subkeys[i];
      subkeys[i] = subkeys[30 - i];
      subkeys[30 - i] = t;
      t = subkeys[i + 1];
      subkeys[i + 1] = subkeys[31 - i];
      subkeys[31 - i] = t;
    }
  }
  // These arrays hold key bits in plain form on the stack, so they are cleared before the frame is
  // given up.
  explicit_bzero(pc1m, sizeof pc1m);
  explicit_bzero(pcr, sizeof pcr);
  explicit_bzero(ks, sizeof ks);
}

// Touches nothing but the block and reads only subkeys; chaining is left to the callers.
void DESwCBCEncryptor::ProcessBlock(unsigned char* block) const {
  uint32_t left = load32(block), right = load32(block + 4);
  InitialPermutation(left, right);
  const uint32_t* k = subkeys;
  // Eight passes of two rounds each. The halves take turns as target, which saves swapping them
  // after each round, and k advances by two subkey pairs per pass.
  for (int round = 0; round < 8; round++, k += 4) {
    // The first subkey word holds the groups for rows 0, 2, 4 and 6, the second those for rows 1,
    // 3, 5 and 7. Neighbouring six-bit groups of the expanded half share two bits, so the rotation
    // by 4 brings one set of four into the low six bits of each byte, and the unrotated word
    // supplies the other set.
    uint32_t work = rotr(right, 4) ^ k[0];
    uint32_t f = Spbox[6][work & 0x3f] | Spbox[4][(work >> 8) & 0x3f] | Spbox[2][(work >> 16) & 0x3f] |
                 Spbox[0][(work >> 24) & 0x3f];
    work = right ^ k[1];
    f |= Spbox[7][work & 0x3f] | Spbox[5][(work >> 8) & 0x3f] | Spbox[3][(work >> 16) & 0x3f] |
         Spbox[1][(work >> 24) & 0x3f];
    left ^= f;
    // The second round reads the left half just changed, so it cannot be moved ahead of the first.
    work = rotr(left, 4) ^ k[2];
    f = Spbox[6][work & 0x3f] | Spbox[4][(work >> 8) & 0x3f] | Spbox[2][(work >> 16) & 0x3f] |
        Spbox[0][(work >> 24) & 0x3f];
    work = left ^ k[3];
    f |= Spbox[7][work & 0x3f] | Spbox[5][(work >> 8) & 0x3f] | Spbox[3][(work >> 16) & 0x3f] |
         Spbox[1][(work >> 24) & 0x3f];
    right ^= f;
  }
  FinalPermutation(left, right);
  store32(block, right);
  store32(block + 4, left);
}

// The chain buffer is both the previous ciphertext and the work area: input is XORed into it, it
// is enciphered, then copied out. On return it holds the last ciphertext block, or its old value
// when length is 0. A block is read in full before its output is written, so in and out may be the
// same buffer.
void DESwCBCEncryptor::encryptChained(const unsigned char* in, unsigned char* out, ZUSIZE_T length,
                                      unsigned char* chain) const {
  // A length of 9 gives 16, hence two blocks.
  uint64_t total = blockBytes(length);
  for (uint64_t off = 0; off < total; off += 8) {
    for (int i = 0; i < 8; i++) chain[i] ^= in[off + i];
    ProcessBlock(chain);
    memcpy(out + off, chain, 8);
  }
}

void DESwCBCEncryptor::ProcessString(const unsigned char* in, ZUSIZE_T length, unsigned char* out, ZUSIZE_T) {
  unsigned char chain[8];
  // Chaining on a copy keeps initialVector intact, so repeated calls with the same input and key
  // give the same output.
  memcpy(chain, initialVector, 8);
  encryptChained(in, out, length, chain);
}

void DESwCBCEncryptor::ProcessString(const unsigned char* in, unsigned char* out, ZUSIZE_T outLength) {
  // A text ends at its NUL: the last block is padded with zero bytes here
  // instead of being read past the end of the caller's text (callers whose
  // buffers are zero-padded get the same result).
  ZUSIZE_T length = static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(in)));
  // A text of 13 bytes has 8 in whole blocks and 5 left, which are padded with three zeros, so out
  // receives 16 bytes. A text whose length is a multiple of 8 gets no extra block, and an empty
  // one writes nothing.
  ZUSIZE_T whole = length & ~static_cast<ZUSIZE_T>(7);
  unsigned char chain[8];
  memcpy(chain, initialVector, 8);
  encryptChained(in, out, whole, chain);
  if (whole < length) {
    unsigned char last[8] = {};
    memcpy(last, in + whole, length - whole);
    // The same chain carries on from the whole blocks, so the padded block belongs to one
    // continuous CBC sequence.
    encryptChained(last, out + whole, 8, chain);
  }
}

void DESwCBCEncryptor::EncryptData(unsigned char* in, unsigned char* out, ZUSIZE_T length) {
  // Equal pointers alone select the initial vector. A message enciphered in pieces therefore needs
  // separate buffers, with each piece but the last a multiple of 8 long: 16 and then 8 bytes give
  // the same ciphertext as one call with 24.
  if (in == out) {
    ProcessString(in, length, out, length);
    return;
  }
  encryptChained(in, out, length, chainingBlock);
}

// Each block is deciphered and then XORed with the ciphertext before it. Nothing in the class
// copies initialVector into chainingBlock, so the caller must put the starting value there before
// the first block of a message.
void DESwCBCEncryptor::DecryptData(unsigned char* in, unsigned char* out, ZUSIZE_T length) {
  uint64_t total = blockBytes(length);
  unsigned char cipher[8], plain[8];
  for (uint64_t off = 0; off < total; off += 8) {
    // Keep the ciphertext: in place, the output overwrites it.
    memcpy(cipher, in + off, 8);
    memcpy(plain, cipher, 8);
    ProcessBlock(plain);
    for (int i = 0; i < 8; i++) out[off + i] = plain[i] ^ chainingBlock[i];
    // Must follow the XOR, which still needs the previous ciphertext block.
    memcpy(chainingBlock, cipher, 8);
  }
}

// Works on exactly count bytes, without rounding up to whole blocks.
void DESwCBCEncryptor::xorbuf(unsigned char* buffer, const unsigned char* mask, ZUSIZE_T count) {
  for (ZUSIZE_T i = 0; i < count; i++) buffer[i] ^= mask[i];
}
