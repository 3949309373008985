// Single-key DES (FIPS 46) with cipher-block chaining, on whole 8-byte blocks.
// Padding the last block is the caller's business: every operation processes
// ceil(length / 8) blocks, reads that many whole input blocks (bytes past
// `length` in the last block are enciphered as they are) and writes as many
// whole output blocks.
#pragma once
#include <cstdint>

#include "zuobject.h"
#include "zutypes.h"

class DESwCBCEncryptor : public ZuObject {
 public:
  enum CipherDir { ENCRYPTION = 0, DECRYPTION = 1 };

  DESwCBCEncryptor() = default;
  ~DESwCBCEncryptor() override;

  // Builds the 16 subkeys from the 8 bytes at key (parity bits ignored; the
  // length is not consulted). A decryption schedule holds them in reverse,
  // so that the same block function deciphers.
  void SetKeySchedule(const unsigned char* key, ZUSIZE_T length, CipherDir direction);

  // Enciphers (or, with a decryption schedule, deciphers) one block in place.
  void ProcessBlock(unsigned char* block) const;

  // CBC encryption chained from the initial vector; the chaining block is
  // neither used nor changed. outLength is not consulted: out must hold
  // ceil(length / 8) * 8 bytes.
  void ProcessString(const unsigned char* in, ZUSIZE_T length, unsigned char* out, ZUSIZE_T outLength);
  // The same for a NUL-terminated input (its length without the NUL).
  void ProcessString(const unsigned char* in, unsigned char* out, ZUSIZE_T outLength);

  // CBC encryption. In place (in == out) it chains from the initial vector
  // like ProcessString; with separate buffers it chains from the chaining
  // block and leaves the last ciphertext block there for the next call.
  void EncryptData(unsigned char* in, unsigned char* out, ZUSIZE_T length);
  // CBC decryption (needs a decryption schedule), in place or not; chains from
  // the chaining block and leaves the last ciphertext block there.
  void DecryptData(unsigned char* in, unsigned char* out, ZUSIZE_T length);
  void DecryptMoreData(unsigned char* in, unsigned char* out, ZUSIZE_T length) { DecryptData(in, out, length); }

  static void xorbuf(unsigned char* buffer, const unsigned char* mask, ZUSIZE_T count);

  // Combined S-box and P tables, and the key-schedule tables.
  static const uint32_t Spbox[8][64];
  static const unsigned char pc1[56];
  static const unsigned char pc2[48];
  static const unsigned char totrot[16];
  static const unsigned char bytebit[8];

  unsigned char key[8] = {};            // the owner's copy of the key
  unsigned char initialVector[8] = {};  // chaining start of ProcessString and in-place EncryptData
  uint32_t subkeys[32] = {};            // 16 pairs, in the interleaved form of the round function
  unsigned char chainingBlock[8] = {};  // running CBC value kept between calls

 private:
  void encryptChained(const unsigned char* in, unsigned char* out, ZUSIZE_T length, unsigned char* chain) const;
};
