// The password logon's building blocks: an owned byte buffer, single DES
// (FIPS 46) in CBC form with a zero vector, and the verifier derived from
// user name and password under which the server sends the session key.
//
// The scheme is single DES: a password logon over a plain connection is only
// as strong as that; TLS (EncryptionMethod 1) is the protection to use. Every
// buffer that held a password, verifier or key is wiped when it is freed.
#pragma once
#include <cstdint>

#include "zuobject.h"

// An owned, zero-filled byte block; data is null (length 0) when the block
// could not be allocated. The block is wiped before it is freed.
class ByteArray : public ZuObject {
 public:
  explicit ByteArray(uint32_t length);
  ~ByteArray() override;
  ByteArray(const ByteArray&) = delete;
  ByteArray& operator=(const ByteArray&) = delete;
  // Frees the old block and allocates a new zero-filled one: 0, or -1.
  int init(uint32_t length);

  uint32_t length = 0;
  unsigned char* data = nullptr;
};

// The fixed DES key of the password verifier's first pass. A protocol
// constant, not a secret: the server derives the same verifier with the same
// key, so it cannot be chosen or configured.
extern const unsigned char TTC_VERIFIER_KEY[8];

// Single DES from the FIPS 46 tables in their combined substitution and
// permutation form. A schedule is 32 words: two cooked words per round.
class TTCEncrypt : public ZuObject {
 public:
  TTCEncrypt();
  ~TTCEncrypt() override;
  TTCEncrypt(const TTCEncrypt&) = delete;
  TTCEncrypt& operator=(const TTCEncrypt&) = delete;

  // Both schedules from the key's first 8 bytes: 0, or -1 without memory.
  int initKeys(const unsigned char* key);
  // CBC with a zero vector over the whole 8-byte blocks of data under the
  // encryption schedule: every block (bytes past the last whole block stay
  // 0), or only the last one when lastBlockOnly. Null without schedule or
  // memory.
  ByteArray* encrypt(const ByteArray* data, int lastBlockOnly);
  // The first 8 bytes of data decrypted in place count times with a
  // schedule made from key: 0, or -1 without memory.
  int decrypt(const unsigned char* key, unsigned char* data, int count);
  // A new schedule of the key (direction 1: reversed, for decryption);
  // null without memory. The caller frees it with delete[].
  uint32_t* getKey(const unsigned char* key, int direction);
  // The raw round keys (24 bits of each half per word) into the form the
  // round function takes.
  static void sixBitExpand(const uint32_t* raw, uint32_t* cooked);
  static void bytesToBigint(const unsigned char* in, uint32_t* out);
  static void bigintToBytes(const uint32_t* in, unsigned char* out);
  // One block operation on two big-endian halves.
  void bigintEncrypt(uint32_t* block, const uint32_t* schedule) const;
  // The first 8 bytes of data in place, count times, with the encryption
  // (key0) or decryption (key1) schedule; nothing without schedules.
  void key0Encrypt(unsigned char* data, int count);
  void key1Encrypt(unsigned char* data, int count);
  // The same with an encryption schedule made from key: 0, or -1.
  int seedEncrypt(const unsigned char* key, unsigned char* data, int count);
  // Wipes and frees both schedules.
  void resetkeys();

  uint32_t* encryptSchedule = nullptr;
  uint32_t* decryptSchedule = nullptr;
  // The eight substitution-and-permutation tables, PC-1, PC-2, the
  // left-shift totals and the bit masks.
  const uint32_t* C0TableA;
  const uint32_t* C0TableC;
  const uint32_t* C0TableD;
  const uint32_t* C0TableE;
  const uint32_t* C0TableF;
  const uint32_t* C0TableG;
  const uint32_t* C0TableH;
  const uint32_t* C0TableI;
  const unsigned char* C0TableK;
  const unsigned char* C0TableL;
  const unsigned char* C0TableV;
  const uint32_t* C0TableX;
  const uint32_t* C0TableY;

 private:
  // data in place count times with a schedule made from key for direction.
  int withKey(const unsigned char* key, int direction, unsigned char* data, int count);
};

// A (key, value) pair of the verifier's character tables, sorted by key.
struct TTCCharPair {
  uint32_t key;
  uint32_t value;
};

// The verifier of a user name and password, the session key it unlocks and
// the password encrypted under that key.
class TTCUCDEncrypt : public ZuObject {
 public:
  TTCUCDEncrypt();
  ~TTCUCDEncrypt() override = default;

  // The 8-byte verifier; null when a step fails. The user name is UTF-16
  // (units), the password bytes of the wire code page; multiByte is set for
  // wire character sets above 798.
  ByteArray* encryptUidPwd(const unsigned short* user, uint32_t userUnits, const unsigned char* password,
                           uint32_t passwordLength, int multiByte);
  // The upper-cased 16-bit big-endian text the verifier hashes: the user
  // name then the password, zero-padded to whole 8-byte blocks.
  ByteArray* strUpperToUcdCat(const unsigned short* user, uint32_t userUnits, const unsigned char* password,
                              uint32_t passwordLength, int multiByte);
  // One text's characters, two bytes each, into out (room 2 a character).
  void strUpperToUcd(const unsigned short* text, uint32_t units, int multiByte, unsigned char* out) const;
  void strUpperToUcd(const unsigned char* text, uint32_t length, int multiByte, unsigned char* out) const;
  // Two DES-CBC passes over the text: under the verifier key, then under
  // the first pass's last block.
  ByteArray* encryptUcdUidPwd(const ByteArray* text);
  // The session key: 16 hexadecimal characters (either case) as 8 bytes,
  // decrypted under the verifier. Null for a malformed text.
  ByteArray* decryptSessionKey(const ByteArray* verifier, const unsigned char* hex16);
  // DES-CBC of the zero-padded password under the session key, every block.
  ByteArray* encryptPassword(const ByteArray* sessionKey, const ByteArray* padded);
  // The password as sent: its ciphertext under the session key as
  // upper-case hexadecimal, then one digit for the padding bytes (0 to 7).
  // An empty password gives "0".
  ByteArray* hexEncryptedPassword(const ByteArray* sessionKey, const unsigned char* password, uint32_t length);

  // Two hexadecimal digits a byte, high nibble first; null when a character
  // is not a digit or the length is odd.
  static ByteArray* dehexify(const unsigned char* hex, uint32_t length);
  // 0 to 15, or -1.
  static int hexToNibble(unsigned c);
  // Upper-case digit of the low nibble.
  static unsigned char nibbleToHex(unsigned n);
  // The value of key in the table, 63 ("?") when absent.
  static uint32_t getMultiByteChar(uint32_t key, const TTCCharPair* table, uint32_t count);

  const TTCCharPair* charMap1;
  uint32_t charMap1Count;
  const TTCCharPair* charMap2;
  uint32_t charMap2Count;

 private:
  uint32_t fold(uint32_t c, int multiByte, bool fromUser) const;
};

// Accented Latin letters and a few signs folded to ASCII (112 pairs), and
// the 16-bit codes of 1150 characters from U+00A0 (U+00A0 to U+051C and
// U+FFFD).
extern const TTCCharPair CharMap1[112];
extern const TTCCharPair (&CharMap2)[1150];
