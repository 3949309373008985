/*
 * Wipes and replaces secrets, agrees on a key with the server and runs DES-CBC with it.
 * getConnectionKey draws the key pair, setServerPublicKey combines the private key with the
 * server's public key, and the DES key is derived from that shared secret whenever a chain starts,
 * so the calls must come in this order. Credentials go through a cipher object of their own, while
 * the other data runs through encryptor and decryptor, whose chains last from one call to the next
 * until an Init call starts them again.
 */
#include "drdacrypto.h"

#include <cstring>
#include <initializer_list>

#include "zumemory.h"

void (*drdaWipeObserver)(const void*, size_t) = nullptr;

void drdaWipe(void* p, size_t n) {
  if (!p || !n) return;
  explicit_bzero(p, n);
  if (drdaWipeObserver) drdaWipeObserver(p, n);
}

// strlen sets the extent, so this is for text only; binary secrets need drdaWipe with their own
// length. text itself must not be null, but *text may be.
void drdaWipeFree(char** text) {
  if (!*text) return;
  drdaWipe(*text, strlen(*text));
  ramFree(*text);
  *text = nullptr;
}

int drdaReplaceSecret(char** field, const char* value) {
  if (!value) return 0;
  const size_t n = strlen(value);
  // The copy is made before the old secret is released, so a failed allocation changes nothing and
  // value may point at the old secret itself.
  char* copy = static_cast<char*>(ramMalloc(n + 1));
  if (!copy) {
    ramAddMemoryError();
    return 1;
  }
  memcpy(copy, value, n + 1);
  drdaWipeFree(field);
  *field = copy;
  return 0;
}

// The DRDA standard's Diffie-Hellman group: a 256-bit safe prime and its
// generator.
const unsigned char DrdaCipher::kPrime[kKeyBytes] = {
    0xC6, 0x21, 0x12, 0xD7, 0x3E, 0xE6, 0x13, 0xF0, 0x94, 0x7A, 0xB3, 0x1F, 0x0F, 0x68, 0x46, 0xA1,
    0xBF, 0xF5, 0xB3, 0xA4, 0xCA, 0x0D, 0x60, 0xBC, 0x1E, 0x4C, 0x7A, 0x0D, 0x8C, 0x16, 0xB3, 0xE3};
const unsigned char DrdaCipher::kGenerator[kKeyBytes] = {
    0x46, 0x90, 0xFA, 0x1F, 0x7B, 0x9E, 0x1D, 0x44, 0x42, 0xC8, 0x6C, 0x91, 0x14, 0x60, 0x3F, 0xDE,
    0xCF, 0x07, 0x1E, 0xDC, 0xEC, 0x5F, 0x62, 0x6E, 0x21, 0xE2, 0x56, 0xAE, 0xD9, 0xEA, 0x34, 0xE4};

DiffieHellmanAgreement::DiffieHellmanAgreement(const HugeInteger& p, const HugeInteger& g, uint16_t n)
    : keyLength(n), generator(g), prime(p) {}

HugeInteger DiffieHellmanAgreement::getMaxExponent() {
  HugeInteger max;
  // Ten bytes with the sign bit clear: 2^79 - 1, far below the 256-bit prime.
  max.SetToMaxPositive(10);
  return max;
}

int DiffieHellmanAgreement::generateKeyPair(unsigned char* privateOut, unsigned char* publicOut) const {
  RandomNumberGenerator rng;
  HugeInteger x;
  if (x.Randomize(rng, HugeInteger::One(), getMaxExponent())) {
    memset(privateOut, 0, keyLength);
    memset(publicOut, 0, keyLength);
    return 1;
  }
  x.Encode(privateOut, keyLength);
  generator.modPow(x, prime).Encode(publicOut, keyLength);
  x = HugeInteger();
  return 0;
}

int DiffieHellmanAgreement::generateSharedSecret(unsigned char* secretOut, const unsigned char* privateKey,
                                                 const unsigned char* peerPublicKey) const {
  HugeInteger x(privateKey, keyLength), y(peerPublicKey, keyLength);
  y.modPow(x, prime).Encode(secretOut, keyLength);
  x = HugeInteger();
  return 0;
}

// agreement is built from the members prime and generator, so these must stay declared before it
// in the class.
DrdaCipher::DrdaCipher()
    : prime(kPrime, kKeyBytes), generator(kGenerator, kKeyBytes), agreement(prime, generator, kKeyBytes) {}

DrdaCipher::~DrdaCipher() { wipeSecrets(); }

// publicKey and serverPublicKey stay, as they are not secret. The key schedules go too, since they
// hold the key in another form. Afterwards a new key exchange is needed before the cipher is used
// again, because deriveDesKey would read a zeroed sharedSecret.
void DrdaCipher::wipeSecrets() {
  drdaWipe(privateKey, sizeof privateKey);
  drdaWipe(sharedSecret, sizeof sharedSecret);
  drdaWipe(desKey, sizeof desKey);
  drdaWipe(carry, sizeof carry);
  carryLength = 0;
  for (DESwCBCEncryptor* des : {&encryptor, &decryptor}) {
    drdaWipe(des->key, sizeof des->key);
    drdaWipe(des->subkeys, sizeof des->subkeys);
    drdaWipe(des->chainingBlock, sizeof des->chainingBlock);
  }
}

int DrdaCipher::getConnectionKey(unsigned char* out) {
  if (agreement.generateKeyPair(privateKey, publicKey)) return 1;
  memcpy(out, publicKey, kKeyBytes);
  return 0;
}

int DrdaCipher::setServerPublicKey(const unsigned char* key, uint32_t length) {
  if (length != kKeyBytes) return 1;
  // 0, 1 and p - 1 (and anything not below p) lead to a secret of 0, 1 or
  // p - 1 whatever the private key: the DES key would be known.
  HugeInteger y(key, kKeyBytes);
  // The limits exclude both ends: with a prime of 23 the test would let 2 to 21 through.
  if (!y.IsGreaterThan(HugeInteger::One()) || !y.IsLessThan(prime.Minus(HugeInteger::One()))) return 1;
  memcpy(serverPublicKey, key, kKeyBytes);
  return agreement.generateSharedSecret(sharedSecret, privateKey, serverPublicKey);
}

int DrdaCipher::getEncryptedString(const unsigned char* initVector, int32_t, const unsigned char* data,
                                   uint32_t length, unsigned char* out, uint32_t, uint32_t* outLength) {
  *outLength = 0;
  if (length > kCredentialMax) return 1;
  // Padding adds 1 to 8 bytes: a full 136-byte credential grows to 144.
  unsigned char work[kCredentialMax + 8];
  memcpy(work, data, length);
  uint32_t n = pad(work, length);
  // A local cipher object leaves the running chains of encryptor and decryptor untouched.
  DESwCBCEncryptor des;
  deriveDesKey();
  des.SetKeySchedule(desKey, 8, DESwCBCEncryptor::ENCRYPTION);
  memcpy(des.initialVector, initVector, 8);
  memcpy(des.chainingBlock, initVector, 8);
  des.ProcessString(work, n, out, n);
  drdaWipe(work, sizeof work);
  *outLength = n;
  return 0;
}

// Bit 0 is chosen from the other seven: 0x03 has one bit set above it and becomes 0x02, while 0x06
// has two and becomes 0x07.
void DrdaCipher::addParity(unsigned char* key) {
  for (int i = 0; i < 8; i++) {
    int ones = 0;
    for (int bit = 1; bit < 8; bit++) ones += (key[i] >> bit) & 1;
    key[i] = static_cast<unsigned char>((ones & 1) ? (key[i] & 0xFE) : (key[i] | 0x01));
  }
}

void DrdaCipher::deriveDesKey() {
  memcpy(desKey, sharedSecret + 12, 8);
  addParity(desKey);
}

uint32_t DrdaCipher::pad(unsigned char* data, uint32_t n) {
  uint32_t padded = paddedLength(n);
  // Each added byte holds the number of bytes added: 13 bytes get three bytes of 3, and 16 bytes
  // get a whole extra block of eight 8s.
  memset(data + n, static_cast<int>(padded - n), padded - n);
  return padded;
}

void DrdaCipher::setUp(DESwCBCEncryptor& des, DESwCBCEncryptor::CipherDir dir, const unsigned char* initVector) {
  deriveDesKey();
  memcpy(des.key, desKey, 8);
  des.SetKeySchedule(des.key, 8, dir);
  memcpy(des.initialVector, initVector, 8);
  // Loading the chaining block is what starts a fresh chain; without it the first block would be
  // mixed with the last one of the previous run.
  memcpy(des.chainingBlock, initVector, 8);
}

int DrdaCipher::EncryptionInit(const unsigned char* initVector, int32_t) {
  carryLength = 0;
  setUp(encryptor, DESwCBCEncryptor::ENCRYPTION, initVector);
  return 0;
}

int DrdaCipher::getEncryptedDataUnpadded(unsigned char* data, uint32_t length, unsigned char* out, uint32_t,
                                         uint32_t* outLength, int withPad) {
  *outLength = 0;
  if (withPad)
    length = pad(data, length);
  else if (length % 8)
    return 1;
  // Separate buffers: the running chain continues from the last block.
  if (data == out) {
    unsigned char block[8];
    for (uint32_t i = 0; i < length; i += 8) {
      memcpy(block, data + i, 8);
      encryptor.EncryptData(block, out + i, 8);
    }
  } else {
    encryptor.EncryptData(data, out, length);
  }
  *outLength = length;
  return 0;
}

int DrdaCipher::getEncryptedDataUnpadded(const unsigned char* initVector, int32_t vectorLength, unsigned char* data,
                                         uint32_t length, unsigned char* out, uint32_t outSize, uint32_t* outLength) {
  EncryptionInit(initVector, vectorLength);
  return getEncryptedDataUnpadded(data, length, out, outSize, outLength, 1);
}

int DrdaCipher::DecryptionInit(const unsigned char* initVector, int32_t) {
  carryLength = 0;
  setUp(decryptor, DESwCBCEncryptor::DECRYPTION, initVector);
  return 0;
}

int DrdaCipher::getDecryptedData(const unsigned char* initVector, int32_t vectorLength, const unsigned char* data,
                                 uint32_t length, unsigned char* out, uint32_t outSize, uint32_t* outLength) {
  *outLength = 0;
  if (length % 8) return 1;
  DecryptionInit(initVector, vectorLength);
  return getDecryptedData(data, length, out, outSize, outLength);
}

int DrdaCipher::getDecryptedData(const unsigned char* data, uint32_t length, unsigned char* out, uint32_t,
                                 uint32_t* outLength) {
  uint32_t written = 0;
  // With 5 bytes held back and 13 arriving, 3 complete the old block, 8 more form another and 2
  // are held: 16 bytes come out for 13 going in, so out needs room for up to 7 more than length.
  if (carryLength) {
    uint32_t take = 8 - carryLength;
    if (take > length) take = length;
    memcpy(carry + carryLength, data, take);
    carryLength += take;
    data += take;
    length -= take;
    if (carryLength < 8) {
      *outLength = 0;
      return 0;
    }
    decryptor.DecryptData(carry, out, 8);
    written = 8;
    carryLength = 0;
  }
  uint32_t whole = length / 8 * 8;
  if (whole) {
    // DecryptData reads its input as it goes: copy through a block.
    unsigned char block[8];
    for (uint32_t i = 0; i < whole; i += 8) {
      memcpy(block, data + i, 8);
      decryptor.DecryptData(block, out + written + i, 8);
    }
  }
  written += whole;
  carryLength = length - whole;
  // Fewer than 8 bytes remain here; they wait for the next call, and DecryptionInit discards them.
  memcpy(carry, data + whole, carryLength);
  *outLength = written;
  return 0;
}
