// The DRDA security encryption: a Diffie-Hellman agreement over the DRDA
// 256-bit prime, DES-CBC of the credentials and of encrypted DSS data.
#pragma once
#include <cstddef>
#include <cstdint>

#include "hugeinteger.h"
#include "zudes.h"
#include "zuobject.h"

// Secrets (passwords, keys, credential buffers) are wiped before their
// memory is reused or given back, by stores the compiler may not drop.
void drdaWipe(void* p, size_t n);
// A NUL-terminated secret wiped and freed; *text becomes null.
void drdaWipeFree(char** text);
// A copy of value replaces *field, the old secret wiped; a null value
// leaves *field as it is. 1 when memory runs out (posted; *field unchanged).
int drdaReplaceSecret(char** field, const char* value);
// Told of every wipe (address and length) after it; for tests, null in use.
extern void (*drdaWipeObserver)(const void* p, size_t n);

class DiffieHellmanAgreement : public ZuObject {
 public:
  DiffieHellmanAgreement(const HugeInteger& prime, const HugeInteger& generator, uint16_t keyLength);

  // A private exponent 1 <= x <= 2^79 - 1 from the system's random source
  // and y = generator^x mod prime, both keyLength big-endian bytes. 1 when
  // the random source fails (nothing weaker is tried).
  int generateKeyPair(unsigned char* privateOut, unsigned char* publicOut) const;
  static HugeInteger getMaxExponent();
  // peerPublicKey^privateKey mod prime as keyLength big-endian bytes.
  int generateSharedSecret(unsigned char* secretOut, const unsigned char* privateKey,
                           const unsigned char* peerPublicKey) const;

  uint16_t keyLength;
  HugeInteger generator;
  HugeInteger prime;
};

class DrdaCipher : public ZuObject {
 public:
  static const uint32_t kKeyBytes = 32;
  // The DRDA standard's prime and generator, big-endian.
  static const unsigned char kPrime[kKeyBytes];
  static const unsigned char kGenerator[kKeyBytes];

  DrdaCipher();
  ~DrdaCipher() override;
  // The private key, the shared secret, the DES key and the chains' state
  // wiped: the connection's keys are gone.
  void wipeSecrets();

  // A new key pair; the public key (32 bytes) to out. 1 when no random
  // exponent could be drawn.
  int getConnectionKey(unsigned char* out);
  // The server's public key and the shared secret from it. A key that is
  // not 32 bytes, or not in 1 < y < p - 1 (which would give a secret an
  // observer knows), is refused with 1.
  int setServerPublicKey(const unsigned char* key, uint32_t length);
  // Credentials: data (at most 136 bytes) padded and encrypted in one pass
  // from a fresh chain; out holds paddedLength(length) bytes.
  int getEncryptedString(const unsigned char* initVector, int32_t vectorLength, const unsigned char* data,
                         uint32_t length, unsigned char* out, uint32_t outSize, uint32_t* outLength);
  static const uint32_t kCredentialMax = 136;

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

  HugeInteger prime;
  HugeInteger generator;
  DiffieHellmanAgreement agreement;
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
