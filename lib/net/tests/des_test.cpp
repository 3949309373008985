/*
 * Checks DESwCBCEncryptor against published vectors, the FIPS chaining example, partial and empty
 * lengths, split calls and the system's libcrypto. Tests load a key through a schedule made for
 * one direction, seed a vector where the call under test needs one, then compare results as
 * lowercase hex. Which field seeds the chain depends on the call: ProcessString and in-place
 * EncryptData start from initialVector, while separate-buffer EncryptData and DecryptData start
 * from chainingBlock and leave the last cipher block there. A test must therefore reload
 * chainingBlock before it starts a new message.
 */
#include <dlfcn.h>
#include <string.h>

#include <random>
#include <string>
#include <memory>
#include <vector>

#include "zudes.h"
#include "zutestenv.h"

namespace {

// Takes digits in pairs, so "4e6f" gives 0x4e, 0x6f. A lone last digit is dropped, because the
// loop needs both p[0] and p[1]; a pair that does not start as a number makes stoi throw.
std::vector<unsigned char> hex(const char* text) {
  std::vector<unsigned char> out;
  for (const char* p = text; p[0] && p[1]; p += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(std::string(p, 2), nullptr, 16)));
  return out;
}

// High nibble first and in lowercase, so 0x3f becomes "3f" and results compare directly with the
// literals in the tables.
std::string toHex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

class DesTest : public ZuTestEnv {
 protected:
  // The key must hold at least 8 bytes, since the copy is not checked. A schedule serves one
  // direction only, which is why round-trip tests use two objects.
  void schedule(DESwCBCEncryptor& des, const std::vector<unsigned char>& key,
                DESwCBCEncryptor::CipherDir dir = DESwCBCEncryptor::ENCRYPTION) {
    memcpy(des.key, key.data(), 8);
    des.SetKeySchedule(des.key, 8, dir);
  }
};

struct KnownAnswer {
  const char* key;
  const char* plain;
  const char* cipher;
};

// Published single-block results: the worked FIPS example, NBS variable
// plaintext / variable key entries, and the classic validation set.
const KnownAnswer kKnown[] = {
    {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
    {"0101010101010101", "0000000000000001", "166b40b44aba4bd6"},
    {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
    {"4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
    {"0000000000000000", "0000000000000000", "8ca64de9c1b123a7"},
    {"ffffffffffffffff", "ffffffffffffffff", "7359b2163e4edc58"},
    {"3000000000000000", "1000000000000001", "958e6e627a05557b"},
    {"1111111111111111", "1111111111111111", "f40379ab9e0ec533"},
    {"0123456789abcdef", "1111111111111111", "17668dfc7292532d"},
    {"fedcba9876543210", "0123456789abcdef", "ed39d950fa74bcc4"},
    {"7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b"},
};

// The vector is never set here: with the zero vector of a new object the first XOR changes
// nothing, so one CBC block equals the bare DES result in the table.
TEST_F(DesTest, KnownAnswersWithZeroVectorAndBack) {
  for (const KnownAnswer& k : kKnown) {
    SCOPED_TRACE(k.key);
    DESwCBCEncryptor enc, dec;
    schedule(enc, hex(k.key));
    schedule(dec, hex(k.key), DESwCBCEncryptor::DECRYPTION);
    std::vector<unsigned char> in = hex(k.plain), out(8);
    enc.ProcessString(in.data(), 8, out.data(), 8);
    EXPECT_EQ(toHex(out.data(), 8), k.cipher);
    // ProcessBlock works in place and does no chaining, so it gives the plaintext back directly.
    dec.ProcessBlock(out.data());
    EXPECT_EQ(toHex(out.data(), 8), k.plain);
  }
}

// The CBC example of FIPS 81.
TEST_F(DesTest, ChainingExampleInEveryForm) {
  const char* text = "Now is the time for all ";
  const std::string expect = "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6";
  std::vector<unsigned char> iv = hex("1234567890abcdef");
  DESwCBCEncryptor des;
  schedule(des, hex("0123456789abcdef"));
  memcpy(des.initialVector, iv.data(), 8);
  unsigned char out[24];
  des.ProcessString(U(text), 24, out, 24);
  EXPECT_EQ(toHex(out, 24), expect);
  des.ProcessString(U(text), out, 24);  // NUL-terminated form
  EXPECT_EQ(toHex(out, 24), expect);

  // A text that ends inside a block is read only to its NUL and padded with
  // zeros: the same as the counted form over a zero-padded block.
  std::unique_ptr<char[]> shortText(new char[4]);
  // The allocation ends right at the NUL, so fetching a whole 8-byte block from it would leave the
  // buffer, which a memory checker can report.
  memcpy(shortText.get(), "abc", 4);
  unsigned char padded[8] = {'a', 'b', 'c'}, expectShort[8], gotShort[8];
  des.ProcessString(padded, 8, expectShort, 8);
  des.ProcessString(U(shortText.get()), gotShort, 8);
  EXPECT_EQ(toHex(gotShort, 8), toHex(expectShort, 8));

  unsigned char inPlace[25];
  memcpy(inPlace, text, 25);
  // Equal input and output pointers select the form that starts from initialVector; chainingBlock
  // has not been loaded yet at this point.
  des.EncryptData(inPlace, inPlace, 24);
  EXPECT_EQ(toHex(inPlace, 24), expect);

  // With separate buffers the chain starts here instead. Afterwards the field holds the third
  // cipher block, bytes 16 to 23, which is the hex text from position 32 on.
  memcpy(des.chainingBlock, iv.data(), 8);
  memset(out, 0, sizeof out);
  std::vector<unsigned char> plain(text, text + 24);
  des.EncryptData(plain.data(), out, 24);
  EXPECT_EQ(toHex(out, 24), expect);
  EXPECT_EQ(toHex(des.chainingBlock, 8), expect.substr(32));
  // The in-place call neither used nor moved the chaining block.
  EXPECT_EQ(toHex(des.initialVector, 8), "1234567890abcdef");

  DESwCBCEncryptor dec;
  schedule(dec, hex("0123456789abcdef"), DESwCBCEncryptor::DECRYPTION);
  memcpy(dec.chainingBlock, iv.data(), 8);
  // Decryption starts from chainingBlock even in place, unlike encryption. Each cipher block has
  // to be kept before it is overwritten, because the next block is XORed with it.
  dec.DecryptData(out, out, 24);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 24), text);
}

TEST_F(DesTest, PartialBlockIsEncipheredWholeAndZeroLengthDoesNothing) {
  DESwCBCEncryptor des;
  schedule(des, hex("0123456789abcdef"));
  unsigned char in[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
  unsigned char nine[24], sixteen[16];
  memset(nine, 0xEE, sizeof nine);
  // Nine bytes round up to two blocks, so bytes 9 to 15 of the input are read as well and must
  // exist. The 0xEE fill shows that no third block is written.
  des.ProcessString(in, 9, nine, 0);
  des.ProcessString(in, 16, sixteen, 16);
  // Nine bytes make two blocks, the tail of the second taken as it stands.
  EXPECT_EQ(toHex(nine, 16), toHex(sixteen, 16));
  for (int i = 16; i < 24; i++) EXPECT_EQ(nine[i], 0xEE) << i;

  unsigned char untouched[8];
  memset(untouched, 0x5C, sizeof untouched);
  // Marker values in both the output and the chain reveal any write made by a zero-length call.
  memset(des.chainingBlock, 0x11, 8);
  des.EncryptData(in, untouched, 0);
  des.DecryptData(in, untouched, 0);
  des.ProcessString(in, 0, untouched, 8);
  for (unsigned char b : untouched) EXPECT_EQ(b, 0x5C);
  for (unsigned char b : des.chainingBlock) EXPECT_EQ(b, 0x11);
}

TEST_F(DesTest, SeparateBufferCallsContinueTheChainInPlaceCallsRestart) {
  DESwCBCEncryptor des;
  schedule(des, hex("133457799bbcdff1"));
  memcpy(des.initialVector, hex("0011223344556677").data(), 8);
  unsigned char plain[16];
  for (int i = 0; i < 16; i++) plain[i] = static_cast<unsigned char>(0x30 + i);

  unsigned char one[16], two[16];
  memcpy(des.chainingBlock, des.initialVector, 8);
  des.EncryptData(plain, one, 16);
  // The previous call moved the chain to its last cipher block, so it is reset before the same
  // text is sent again as 8 + 8 bytes.
  memcpy(des.chainingBlock, des.initialVector, 8);
  des.EncryptData(plain, two, 8);
  des.EncryptData(plain + 8, two + 8, 8);
  EXPECT_EQ(toHex(one, 16), toHex(two, 16));

  unsigned char a[8], b[8];
  memcpy(a, plain, 8);
  memcpy(b, plain + 8, 8);
  // Each in-place call starts again from initialVector. The first block therefore matches the
  // chained result, while the second does not and equals that block enciphered alone.
  des.EncryptData(a, a, 8);
  des.EncryptData(b, b, 8);
  EXPECT_EQ(toHex(a, 8), toHex(one, 8));
  EXPECT_NE(toHex(b, 8), toHex(one + 8, 8));
  unsigned char fromIv[8];
  des.ProcessString(plain + 8, 8, fromIv, 8);
  EXPECT_EQ(toHex(b, 8), toHex(fromIv, 8));
}

TEST_F(DesTest, DecryptionSplitOverCallsRestoresThePlaintext) {
  std::vector<unsigned char> key = hex("fedcba9876543210"), iv = hex("a1b2c3d4e5f60718");
  DESwCBCEncryptor enc, dec;
  schedule(enc, key);
  schedule(dec, key, DESwCBCEncryptor::DECRYPTION);
  unsigned char plain[40], cipher[40], back[40];
  for (int i = 0; i < 40; i++) plain[i] = static_cast<unsigned char>(i * 37 + 11);
  memcpy(enc.chainingBlock, iv.data(), 8);
  enc.EncryptData(plain, cipher, 40);

  memcpy(dec.chainingBlock, iv.data(), 8);
  // The split is 16 + 8 + 16 bytes. Each later call needs the last cipher block of the one before,
  // which chainingBlock carries.
  dec.DecryptData(cipher, back, 16);
  dec.DecryptMoreData(cipher + 16, back + 16, 8);
  dec.DecryptMoreData(cipher + 24, back + 24, 16);
  EXPECT_EQ(toHex(back, 40), toHex(plain, 40));
  EXPECT_EQ(toHex(dec.chainingBlock, 8), toHex(cipher + 32, 8));

  // In place, split unevenly: 13 bytes cover two blocks.
  memcpy(back, cipher, 40);
  memcpy(dec.chainingBlock, iv.data(), 8);
  dec.DecryptData(back, back, 13);
  // The 13-byte call consumed 16 bytes, so the rest starts at offset 16. The cipher block before
  // it is already plaintext in the buffer and survives only in chainingBlock.
  dec.DecryptData(back + 16, back + 16, 24);
  EXPECT_EQ(toHex(back, 40), toHex(plain, 40));
}

TEST_F(DesTest, ParityBitsDoNotMatter) {
  std::vector<unsigned char> key = hex("0123456789abcdef"), flipped = key;
  // DES ignores the lowest bit of each key byte, so 0x01 and 0x00, or 0x23 and 0x22, give the same
  // schedule.
  for (unsigned char& b : flipped) b ^= 0x01;
  DESwCBCEncryptor a, b;
  schedule(a, key);
  schedule(b, flipped);
  unsigned char in[16] = "parity ignored!", outA[16], outB[16];
  a.ProcessString(in, 16, outA, 16);
  b.ProcessString(in, 16, outB, 16);
  EXPECT_EQ(toHex(outA, 16), toHex(outB, 16));
  // A non-parity bit does change it.
  flipped[0] ^= 0x02;
  schedule(b, flipped);
  b.ProcessString(in, 16, outB, 16);
  EXPECT_NE(toHex(outA, 16), toHex(outB, 16));
}

TEST_F(DesTest, XorBuf) {
  unsigned char buf[5] = {0xFF, 0x00, 0x0F, 0xAA, 0x77};
  const unsigned char mask[5] = {0x0F, 0xF0, 0x0F, 0x55, 0xFF};
  // Only four bytes are combined, for example 0xAA ^ 0x55 = 0xFF; the fifth, 0x77, must stay as it
  // is.
  DESwCBCEncryptor::xorbuf(buf, mask, 4);
  EXPECT_EQ(toHex(buf, 5), "f0f000ff77");
}

// Random keys and blocks against the system's crypto library, loaded by name
// for the test only.
TEST_F(DesTest, AgreesWithTheSystemCryptoLibrary) {
  void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
  if (!lib) GTEST_SKIP() << "libcrypto.so.3 not available";
  typedef void (*SetKey)(const void*, void*);
  typedef void (*EcbEncrypt)(const void*, void*, void*, int);
  auto setKey = reinterpret_cast<SetKey>(dlsym(lib, "DES_set_key_unchecked"));
  auto ecb = reinterpret_cast<EcbEncrypt>(dlsym(lib, "DES_ecb_encrypt"));
  if (!setKey || !ecb) {
    // GTEST_SKIP returns from the test, so the handle is closed first.
    dlclose(lib);
    GTEST_SKIP() << "no single-DES entry points";
  }
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(20261215);
  // Room for the library's key schedule: sixteen 8-byte subkeys take 128 bytes.
  alignas(16) unsigned char ks[256];
  for (int round = 0; round < 300; round++) {
    unsigned char key[8], block[8], ref[8], mine[8];
    for (int i = 0; i < 8; i++) {
      key[i] = static_cast<unsigned char>(rng());
      block[i] = static_cast<unsigned char>(rng());
    }
    // The unchecked entry point accepts random keys, which rarely have correct parity.
    setKey(key, ks);
    ecb(block, ref, ks, 1);
    DESwCBCEncryptor enc, dec;
    enc.SetKeySchedule(key, 8, DESwCBCEncryptor::ENCRYPTION);
    dec.SetKeySchedule(key, 8, DESwCBCEncryptor::DECRYPTION);
    memcpy(mine, block, 8);
    enc.ProcessBlock(mine);
    ASSERT_EQ(toHex(mine, 8), toHex(ref, 8)) << "key " << toHex(key, 8);
    // The same random block now serves as ciphertext, so decryption is compared with the library
    // independently of our encryption. The last argument is 1 to encrypt and 0 to decrypt.
    ecb(block, ref, ks, 0);
    memcpy(mine, block, 8);
    dec.ProcessBlock(mine);
    ASSERT_EQ(toHex(mine, 8), toHex(ref, 8)) << "key " << toHex(key, 8);
  }
  dlclose(lib);
}

}  // namespace
