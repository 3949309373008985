// The key agreement and the DES-CBC of credentials and DSS data, with the
// server side computed by the system's crypto library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "drdacrypto.h"
#include "drdapeer.h"
#include "zutestenv.h"

using drdapeer::Bytes;
using drdapeer::hex;

namespace {

Bytes bytes(const unsigned char* p, size_t n) { return Bytes(reinterpret_cast<const char*>(p), n); }
const unsigned char* raw(const Bytes& b) { return reinterpret_cast<const unsigned char*>(b.data()); }

class CipherTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    if (!drdapeer::haveBn() || !drdapeer::haveDes()) GTEST_SKIP() << "libcrypto.so.3 not available";
  }
  // The server's half: a fixed private exponent, its public key, and the
  // secret it computes from the client's key.
  Bytes serverPublic() {
    Bytes y;
    EXPECT_TRUE(drdapeer::modExp(drdapeer::kDhGenerator, serverPrivate, drdapeer::kDhPrime, 32, &y));
    return y;
  }
  Bytes serverSecret(const unsigned char* clientKey) {
    Bytes s;
    EXPECT_TRUE(drdapeer::modExp(bytes(clientKey, 32), serverPrivate, drdapeer::kDhPrime, 32, &s));
    return s;
  }
  // A cipher that has agreed a key with the server.
  void agree() {
    unsigned char key[32];
    ASSERT_EQ(cipher.getConnectionKey(key), 0);
    serverKey = serverPublic();
    ASSERT_EQ(cipher.setServerPublicKey(raw(serverKey), 32), 0);
    secret = serverSecret(key);
  }
  // The server's DES key: bytes 12 to 19 of its secret (the DES library
  // ignores parity).
  Bytes desKey() const { return secret.substr(12, 8); }

  Bytes serverPrivate = hex("5A17C3E9016B44D2A8F3");
  DrdaCipher cipher;
  Bytes serverKey, secret;
};

TEST_F(CipherTest, BothSidesReachTheSameSecret) {
  agree();
  EXPECT_EQ(bytes(cipher.sharedSecret, 32), secret);
  EXPECT_EQ(bytes(cipher.serverPublicKey, 32), serverKey);
  // The client's public key is generator^private mod prime.
  Bytes y;
  ASSERT_TRUE(drdapeer::modExp(drdapeer::kDhGenerator, bytes(cipher.privateKey, 32), drdapeer::kDhPrime, 32, &y));
  EXPECT_EQ(bytes(cipher.publicKey, 32), y);
}

// wipeSecrets leaves no key behind, in the cipher or in its DES chains,
// and the wipes go through the one helper (which tests can observe).
TEST_F(CipherTest, WipeSecretsLeavesNoKeyBehind) {
  agree();
  unsigned char data[16] = "0123456789abcde";
  unsigned char out[24];
  uint32_t n = 0;
  ASSERT_EQ(cipher.getEncryptedDataUnpadded(cipher.dssInitVector(), 8, data, 8, out, sizeof out, &n), 0);
  ASSERT_NE(bytes(cipher.desKey, 8), Bytes(8, '\0'));
  ASSERT_NE(bytes(cipher.privateKey, 32), Bytes(32, '\0'));
  static size_t wiped;
  wiped = 0;
  drdaWipeObserver = [](const void*, size_t n) { wiped += n; };
  cipher.wipeSecrets();
  drdaWipeObserver = nullptr;
  EXPECT_GE(wiped, 32u + 32u + 8u);
  EXPECT_EQ(bytes(cipher.privateKey, 32), Bytes(32, '\0'));
  EXPECT_EQ(bytes(cipher.sharedSecret, 32), Bytes(32, '\0'));
  EXPECT_EQ(bytes(cipher.desKey, 8), Bytes(8, '\0'));
  for (const DESwCBCEncryptor* des : {&cipher.encryptor, &cipher.decryptor}) {
    EXPECT_EQ(bytes(des->key, 8), Bytes(8, '\0'));
    EXPECT_EQ(bytes(reinterpret_cast<const unsigned char*>(des->subkeys), sizeof des->subkeys),
              Bytes(sizeof des->subkeys, '\0'));
  }
}

// The helpers: a secret's bytes are zero when the observer hears of them,
// and a replaced secret is wiped before its memory goes back.
TEST(WipeTest, ReplacedAndFreedSecretsAreWipedFirst) {
  static std::vector<std::pair<const void*, std::string>> seen;
  seen.clear();
  drdaWipeObserver = [](const void* p, size_t n) {
    seen.push_back({p, std::string(static_cast<const char*>(p), n)});
  };
  char* field = nullptr;
  ASSERT_EQ(drdaReplaceSecret(&field, "first"), 0);
  const void* first = field;
  ASSERT_EQ(drdaReplaceSecret(&field, nullptr), 0);  // nothing to take: kept
  EXPECT_EQ(field, first);
  EXPECT_TRUE(seen.empty());
  ASSERT_EQ(drdaReplaceSecret(&field, "second!"), 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, first);
  EXPECT_EQ(seen[0].second, std::string(5, '\0'));
  EXPECT_STREQ(field, "second!");
  const void* second = field;
  drdaWipeFree(&field);
  EXPECT_EQ(field, nullptr);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].first, second);
  EXPECT_EQ(seen[1].second, std::string(7, '\0'));
  drdaWipeFree(&field);  // nothing to wipe
  EXPECT_EQ(seen.size(), 2u);
  drdaWipeObserver = nullptr;
}

TEST_F(CipherTest, EveryConnectionKeyIsANewPairWithAShortExponent) {
  unsigned char a[32], b[32];
  ASSERT_EQ(cipher.getConnectionKey(a), 0);
  Bytes firstPrivate = bytes(cipher.privateKey, 32);
  ASSERT_EQ(cipher.getConnectionKey(b), 0);
  EXPECT_NE(bytes(a, 32), bytes(b, 32));
  EXPECT_NE(firstPrivate, bytes(cipher.privateKey, 32));
  // Private exponents stay below 2^79: 22 leading zero bytes, then < 0x80.
  for (const Bytes& x : {firstPrivate, bytes(cipher.privateKey, 32)}) {
    EXPECT_EQ(x.substr(0, 22), Bytes(22, '\0'));
    EXPECT_LT(static_cast<unsigned char>(x[22]), 0x80);
  }
}

TEST_F(CipherTest, ParityMakesEveryByteOdd) {
  unsigned char key[8] = {0x00, 0x01, 0xFE, 0xFF, 0x10, 0x11, 0x7F, 0x80};
  DrdaCipher::addParity(key);
  EXPECT_EQ(bytes(key, 8), hex("01 01 FE FE 10 10 7F 80"));
}

TEST_F(CipherTest, CredentialsAreWholeBlocksTheServerDecrypts) {
  agree();
  const Bytes iv = serverKey.substr(12, 8);
  struct Case {
    const char* plain;
    uint32_t sent;
  };
  for (const Case& c : {Case{"secret7", 8}, Case{"secret78", 16}, Case{"", 8}}) {
    unsigned char out[DrdaCipher::kCredentialMax + 8];
    uint32_t n = 0;
    Bytes plain = c.plain;
    ASSERT_EQ(cipher.getEncryptedString(raw(iv), 8, raw(plain), static_cast<uint32_t>(plain.size()), out, sizeof out,
                                        &n),
              0);
    ASSERT_EQ(n, c.sent) << c.plain;
    Bytes back;
    ASSERT_TRUE(drdapeer::desCbc(raw(desKey()), raw(iv), bytes(out, n), false, &back));
    const size_t pad = c.sent - plain.size();
    EXPECT_EQ(back, plain + Bytes(pad, static_cast<char>(pad))) << c.plain;
  }
  // Longer than any credential the mechanisms carry: refused.
  Bytes tooLong(DrdaCipher::kCredentialMax + 1, 'x');
  unsigned char out[DrdaCipher::kCredentialMax + 16];
  uint32_t n = 7;
  EXPECT_EQ(cipher.getEncryptedString(raw(iv), 8, raw(tooLong), static_cast<uint32_t>(tooLong.size()), out,
                                      sizeof out, &n),
            1);
  EXPECT_EQ(n, 0u);
}

TEST_F(CipherTest, StreamingDecryptionHoldsBackPartialBlocks) {
  agree();
  const Bytes iv = serverKey.substr(12, 8);
  Bytes plain = "twenty bytes of data";
  ASSERT_EQ(plain.size(), 20u);
  Bytes enciphered;
  ASSERT_TRUE(drdapeer::desCbc(raw(desKey()), raw(iv), plain, true, &enciphered));
  ASSERT_EQ(cipher.DecryptionInit(raw(iv), 8), 0);
  Bytes out;
  size_t at = 0;
  const uint32_t expected[] = {0, 8, 8};
  const uint32_t pieces[] = {5, 7, 8};
  for (int i = 0; i < 3; i++) {
    unsigned char block[32];
    uint32_t n = 99;
    ASSERT_EQ(cipher.getDecryptedData(raw(enciphered) + at, pieces[i], block, sizeof block, &n), 0);
    EXPECT_EQ(n, expected[i]) << i;
    out += bytes(block, n);
    at += pieces[i];
  }
  EXPECT_EQ(cipher.carryLength, 4u);
  EXPECT_EQ(out, plain.substr(0, 16));
}

// 0, 1 and p - 1 give a secret of 0, 1 or p - 1 whatever the private key;
// values not below p and keys of another length are not the agreement's.
TEST_F(CipherTest, ServerKeysThatGiveAKnownSecretAreRefused) {
  unsigned char key[32];
  ASSERT_EQ(cipher.getConnectionKey(key), 0);
  Bytes pMinus1 = drdapeer::kDhPrime;
  pMinus1[31] = static_cast<char>(pMinus1[31] - 1);
  const Bytes refused[] = {Bytes(32, '\0'), hex("00000000000000000000000000000000000000000000000000000000000000 01"),
                           pMinus1, drdapeer::kDhPrime, Bytes(32, '\xff')};
  for (const Bytes& y : refused) {
    memset(cipher.sharedSecret, 0x5A, 32);
    EXPECT_EQ(cipher.setServerPublicKey(raw(y), 32), 1) << drdapeer::toHex(y);
    EXPECT_EQ(bytes(cipher.sharedSecret, 32), Bytes(32, '\x5a'));
  }
  Bytes good = serverPublic();
  EXPECT_EQ(cipher.setServerPublicKey(raw(good), 31), 1);
  Bytes longer = Bytes(1, '\0') + good;
  EXPECT_EQ(cipher.setServerPublicKey(raw(longer), 33), 1);
  Bytes two = Bytes(31, '\0') + Bytes(1, '\x02');
  EXPECT_EQ(cipher.setServerPublicKey(raw(two), 32), 0);
  EXPECT_EQ(cipher.setServerPublicKey(raw(good), 32), 0);
  EXPECT_EQ(bytes(cipher.sharedSecret, 32), serverSecret(key));
}

}  // namespace
