// DES-CBC state of a connection's encrypted DSSs and credentials. The key
// agreement that fills sharedSecret and serverPublicKey is the logon's.
#pragma once
#include <cstdint>

#include "zudes.h"
#include "zuobject.h"

class DrdaCipher : public ZuObject {
 public:
  static const uint32_t kKeyBytes = 32;

  // Each byte of the key to odd parity (bit 0 set or cleared).
  static void addParity(unsigned char* key);
  // desKey from bytes 12 to 19 of sharedSecret, with odd parity.
  void deriveDesKey();
  // The vector that every encrypted DSS starts its chain from.
  const unsigned char* dssInitVector() const { return serverPublicKey + 12; }

  // PKCS #5: the padded length of n bytes (1 to 8 bytes added).
  static uint32_t paddedLength(uint32_t n) { return (n / 8) * 8 + 8; }
  // Pads data in place (room for 8 more bytes) and returns the new length.
  static uint32_t pad(unsigned char* data, uint32_t n);

  int EncryptionInit(const unsigned char* initVector, int32_t vectorLength);
  // Continues the encryption chain; with pad the data is padded in place
  // first, without it a length that is not a multiple of 8 fails (1).
  int getEncryptedDataUnpadded(unsigned char* data, uint32_t length, unsigned char* out, uint32_t outSize,
                               uint32_t* outLength, int pad);
  // Pads and encrypts in one piece from a fresh chain.
  int getEncryptedDataUnpadded(const unsigned char* initVector, int32_t vectorLength, unsigned char* data,
                               uint32_t length, unsigned char* out, uint32_t outSize, uint32_t* outLength);
  int DecryptionInit(const unsigned char* initVector, int32_t vectorLength);
  // One piece from a fresh chain; the padding stays; length % 8 != 0 fails.
  int getDecryptedData(const unsigned char* initVector, int32_t vectorLength, const unsigned char* data,
                       uint32_t length, unsigned char* out, uint32_t outSize, uint32_t* outLength);
  // Continues the decryption chain over data of any length, holding back
  // a partial block.
  int getDecryptedData(const unsigned char* data, uint32_t length, unsigned char* out, uint32_t outSize,
                       uint32_t* outLength);

  DESwCBCEncryptor decryptor;
  DESwCBCEncryptor encryptor;
  uint32_t carryLength = 0;
  unsigned char carry[8] = {};
  unsigned char privateKey[kKeyBytes] = {};
  unsigned char publicKey[kKeyBytes] = {};
  unsigned char serverPublicKey[kKeyBytes] = {};
  unsigned char sharedSecret[kKeyBytes] = {};
  unsigned char desKey[8] = {};

 private:
  void setUp(DESwCBCEncryptor& des, DESwCBCEncryptor::CipherDir dir, const unsigned char* initVector);
};
