#include "drdacrypto.h"

#include <cstring>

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
  memset(data + n, static_cast<int>(padded - n), padded - n);
  return padded;
}

void DrdaCipher::setUp(DESwCBCEncryptor& des, DESwCBCEncryptor::CipherDir dir, const unsigned char* initVector) {
  deriveDesKey();
  memcpy(des.key, desKey, 8);
  des.SetKeySchedule(des.key, 8, dir);
  memcpy(des.initialVector, initVector, 8);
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
  memcpy(carry, data + whole, carryLength);
  *outLength = written;
  return 0;
}
