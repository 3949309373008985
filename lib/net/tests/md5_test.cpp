/*
 * Checks MD5, the CRC-32 routines and the 32-bit rotate against fixed values, and MD5 also against
 * libcrypto. Byte messages are copied into tight heap blocks, digested with their length given in
 * bits, and compared as lower-case hex text, which digestHex builds for both sides. The libcrypto
 * comparison looks its functions up at run time and skips itself when they can't be found.
 */
#include <dlfcn.h>
#include <string.h>

#include <memory>
#include <string>

#include "zumd5.h"
#include "zutestenv.h"

namespace {

std::string digestHex(const uint32_t d[4]) {
  unsigned char bytes[16];
  memcpy(bytes, d, 16);  // the words in memory order are the digest bytes
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::string md5Hex(const unsigned char* data, uint32_t bits) {
  uint32_t d[4];
  MD5(data, bits, d);
  return digestHex(d);
}

// The message in a heap block of exactly its size, so that the sanitizer
// catches any read past the last byte.
std::unique_ptr<unsigned char[]> exact(const std::string& s) {
  // An empty message still gets one byte, so the pointer handed to MD5 refers to real storage.
  std::unique_ptr<unsigned char[]> p(new unsigned char[s.size() ? s.size() : 1]);
  memcpy(p.get(), s.data(), s.size());
  return p;
}

// Reference digests from the system's crypto library, bound by name for the test.
class ReferenceMd5 {
 public:
  ReferenceMd5() {
    lib_ = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    // On failure the function pointers stay null, so ok() is false; operator() may be called only
    // when ok() is true.
    if (!lib_) return;
    digest_ = reinterpret_cast<Digest>(dlsym(lib_, "EVP_Digest"));
    md5_ = reinterpret_cast<Md>(dlsym(lib_, "EVP_md5"));
  }
  ~ReferenceMd5() {
    if (lib_) dlclose(lib_);
  }
  bool ok() const { return digest_ && md5_; }
  std::string operator()(const std::string& s) const {
    unsigned char md[64];
    unsigned int len = 0;
    // EVP_Digest returns 0 on failure. The text returned then can't equal a 32-digit hex digest,
    // so the test's comparison fails.
    if (!digest_(s.data(), s.size(), md, &len, md5_(), nullptr) || len != 16) return "reference failed";
    uint32_t words[4];
    memcpy(words, md, 16);
    return digestHex(words);
  }

 private:
  typedef int (*Digest)(const void*, size_t, unsigned char*, unsigned int*, const void*, void*);
  typedef const void* (*Md)();
  void* lib_ = nullptr;
  Digest digest_ = nullptr;
  Md md5_ = nullptr;
};

class Md5Test : public ZuTestEnv {};

TEST_F(Md5Test, Rfc1321Suite) {
  struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    std::string s = c.text;
    auto p = exact(s);
    EXPECT_EQ(md5Hex(p.get(), static_cast<uint32_t>(s.size() * 8)), c.digest) << '"' << s << '"';
  }
}

TEST_F(Md5Test, PaddingBoundariesAgreeWithReference) {
  ReferenceMd5 ref;
  if (!ref.ok()) GTEST_SKIP() << "libcrypto.so.3 not available";
  // MD5 pads with at least one byte and an 8-byte length up to a multiple of 64. So 55 + 9 = 64
  // still fits one block and 56 needs a second; 119 + 9 = 128 fills two and 120 needs a third.
  for (uint32_t n : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 1000u, 4096u}) {
    std::string s;
    for (uint32_t i = 0; i < n; i++) s += static_cast<char>(i * 7 + 3);
    auto p = exact(s);
    EXPECT_EQ(md5Hex(p.get(), n * 8), ref(s)) << n << " bytes";
  }
}

TEST_F(Md5Test, WordPointerFormDigestsTheSameBytes) {
  uint32_t words[4];
  memcpy(words, "abcdefghijklmnop", 16);
  uint32_t d[4];
  // Only 24 of the 128 bits count, so the result must be the digest of "abc", the first three
  // bytes in memory.
  MD5(words, 3 * 8, d);
  EXPECT_EQ(digestHex(d), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(Md5Test, PartialByteUsesOnlyItsTopBits) {
  // 8n + k bits: the low 8 - k bits of the last byte do not count, and each
  // k gives its own digest.
  std::string base = "partial";
  std::string seen[8];
  for (uint32_t k = 1; k < 8; k++) {
    // Flips just the bits that must not count. For k = 3 the mask is 0xFF >> 3 = 0x1F, and 0xB5 ^
    // 0x1F = 0xAA: both start with the bits 101 and differ in all five below.
    std::string a = base + '\xB5', b = base + static_cast<char>(0xB5 ^ (0xFF >> k));
    auto pa = exact(a), pb = exact(b);
    uint32_t bits = static_cast<uint32_t>(base.size() * 8 + k);
    seen[k] = md5Hex(pa.get(), bits);
    EXPECT_EQ(seen[k], md5Hex(pb.get(), bits)) << k;
    for (uint32_t j = 1; j < k; j++) EXPECT_NE(seen[k], seen[j]) << k << " " << j;
  }
  auto p = exact(base);
  std::string whole = md5Hex(p.get(), static_cast<uint32_t>(base.size() * 8));
  for (uint32_t k = 1; k < 8; k++) EXPECT_NE(seen[k], whole) << k;
}

TEST_F(Md5Test, Crc32CheckValuesAndChaining) {
  const unsigned char* digits = U("123456789");
  // The function does no inversion of its own: starting from 0 gives the raw remainder, and the
  // usual CRC-32 check value needs the caller to start with all ones and complement the result.
  EXPECT_EQ(updateCRC32(0, digits, 9), 0x2DFD2D88u);
  EXPECT_EQ(~updateCRC32(0xFFFFFFFFu, digits, 9), 0xCBF43926u);
  EXPECT_EQ(updateCRC32(0x12345678u, digits, 0), 0x12345678u);
  // The result of one call is the start value of the next. Cuts 0 and 9 make one of the two parts
  // empty.
  for (uint32_t cut = 0; cut <= 9; cut++)
    EXPECT_EQ(updateCRC32(updateCRC32(0, digits, cut), digits + cut, 9 - cut), 0x2DFD2D88u) << cut;
}

TEST_F(Md5Test, Crc32TableIsTheReflectedPolynomial) {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t v = i;
    // One step per bit, lowest first. Entry 128 is shifted down to 1 in seven steps, and the
    // eighth turns it into 0xEDB88320.
    for (int k = 0; k < 8; k++) v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
    ASSERT_EQ(CRC32Table[i], v) << i;
  }
}

TEST_F(Md5Test, LeftRotate) {
  // Count 0 is an edge case: a rotate written with a right shift by 32 - 0 would shift by the full
  // width, which C++ leaves undefined.
  EXPECT_EQ(leftRotate(0x12345678u, 0), 0x12345678u);
  EXPECT_EQ(leftRotate(0x12345678u, 4), 0x23456781u);
  EXPECT_EQ(leftRotate(0x80000001u, 1), 0x00000003u);
  EXPECT_EQ(leftRotate(0x80000001u, 31), 0xC0000000u);
}

}  // namespace
