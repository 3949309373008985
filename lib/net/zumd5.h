// MD5 (RFC 1321) of one whole message, and the reflected CRC-32 update
// (polynomial 0xEDB88320) with no inversion at either end. Both are the
// checksums of the des-cbc-md5 and des-cbc-crc Kerberos encryption types.
#pragma once
#include <cstdint>

// Digest of the first bitLength bits of message (bytes in memory order, the
// most significant bit of a byte first). The four words, stored in memory
// order, are the 16 digest bytes. At most 2^32 - 1 bits per call; no byte
// beyond those the bit length covers is read; nothing is allocated.
void MD5(const uint32_t* message, uint32_t bitLength, uint32_t* digest);
void MD5(const unsigned char* message, uint32_t bitLength, uint32_t* digest);

// One table step per byte. Results chain: passing one call's result as the
// next call's start continues the CRC. The common CRC-32 starts from
// 0xFFFFFFFF and complements the final value.
uint32_t updateCRC32(uint32_t crc, const unsigned char* bytes, uint32_t length);

// Left rotation by count (0 to 31; larger counts are taken modulo 32).
uint32_t leftRotate(uint32_t value, unsigned char count);

extern const uint32_t CRC32Table[256];
