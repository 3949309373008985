// Single DES against published answers and the system's crypto library, the
// verifier's tables and folding, and the verifier, session key and password
// text against the peer's own computation.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "peerdes.h"
#include "ttcencrypt.h"
#include "zutestenv.h"

namespace {

// Runs the DES class and the verifier code built on it against fixed vectors, libcrypto's DES
// functions and the tnspeer functions. Binary results are compared as upper-case hex text, so zero
// bytes count and a mismatch can be read. The fixture holds one TTCUCDEncrypt, and its helper
// turns a user name and password into such text. ByteArray results come back as raw pointers, and
// a unique_ptr takes them over. The tests that need libcrypto skip when its DES functions can't be
// found; the fixed vectors still check the cipher then.
std::string hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
// A null array reads as "(null)", which is not hex, so a call that failed shows as a mismatch with
// the expected digits instead of a crash.
std::string hex(const ByteArray* a) { return a ? hex(a->data, a->length) : "(null)"; }
std::string hex(const std::string& s) { return hex(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }
std::string str(const ByteArray* a) { return a ? std::string(reinterpret_cast<char*>(a->data), a->length) : "(null)"; }

std::string unhex(const char* text) {
  std::string out;
  // Takes two digits at a time, so an odd last digit is dropped: "3A1" gives the one byte 3A.
  // std::stoi throws when a pair doesn't start with a hex digit.
  for (const char* p = text; p[0] && p[1]; p += 2) out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
  return out;
}

// The pointer borrows the string's buffer. A temporary may be passed inside a call, since it lives
// to the end of that full expression, but the pointer must not be kept longer.
const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::unique_ptr<ByteArray> bytes(const std::string& s) {
  std::unique_ptr<ByteArray> a(new ByteArray(static_cast<uint32_t>(s.size())));
  // memcpy must not be given a null pointer even for zero bytes, and a ByteArray of length 0 can
  // have null data, as init(0) leaves it.
  if (!s.empty()) memcpy(a->data, s.data(), s.size());
  return a;
}

class EncryptTest : public ZuTestEnv {
 protected:
  // The verifier of a UTF-16 user name and an 8-bit password.
  std::string verifier(const std::u16string& user, const std::string& password, int multiByte) {
    // The user's length counts 16-bit units, the password's counts bytes. The result is owned here
    // and freed once its hex text is made.
    std::unique_ptr<ByteArray> v(ucd.encryptUidPwd(reinterpret_cast<const unsigned short*>(user.data()),
                                                    static_cast<uint32_t>(user.size()), u(password),
                                                    static_cast<uint32_t>(password.size()), multiByte));
    return hex(v.get());
  }
  TTCUCDEncrypt ucd;
};

// Each field is 16 hex digits, one 8-byte key or block. DES ignores the low bit of each key byte,
// so keys of all 00 or all FF, which lack odd parity, must be accepted by initKeys too.
struct KnownAnswer {
  const char* key;
  const char* plain;
  const char* cipher;
};

// The worked example of FIPS 46, and NBS variable-plaintext and
// variable-key entries.
const KnownAnswer kKnown[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "7359B2163E4EDC58"},
};

TEST_F(EncryptTest, KnownAnswersBothWays) {
  for (const KnownAnswer& k : kKnown) {
    SCOPED_TRACE(k.key);
    std::string key = unhex(k.key), block = unhex(k.plain);
    TTCEncrypt des;
    ASSERT_EQ(des.initKeys(u(key)), 0);
    // The block is changed in place, so each call below works on the result of the one before:
    // plain, cipher, plain, cipher, plain.
    des.key0Encrypt(reinterpret_cast<unsigned char*>(&block[0]), 1);
    EXPECT_EQ(hex(block), k.cipher);
    // Despite its name this is the decrypting direction, from the same initKeys call.
    des.key1Encrypt(reinterpret_cast<unsigned char*>(&block[0]), 1);
    EXPECT_EQ(hex(block), k.plain);
    // seedEncrypt and decrypt take the key themselves and report a status, unlike the two calls
    // above, which rely on initKeys.
    ASSERT_EQ(des.seedEncrypt(u(key), reinterpret_cast<unsigned char*>(&block[0]), 1), 0);
    EXPECT_EQ(hex(block), k.cipher);
    ASSERT_EQ(des.decrypt(u(key), reinterpret_cast<unsigned char*>(&block[0]), 1), 0);
    EXPECT_EQ(hex(block), k.plain);
  }
}

// Random keys and data against the system's crypto library, loaded by name
// for the test only: single blocks, and CBC over several.
TEST_F(EncryptTest, AgreesWithTheSystemCryptoLibrary) {
  // Loading at run time keeps the test program from needing the library to link or start.
  // RTLD_LOCAL keeps its symbols from resolving references in libraries loaded later.
  void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
  if (!lib) GTEST_SKIP() << "libcrypto.so.3 not available";
  typedef void (*SetKey)(const void*, void*);
  typedef void (*Ecb)(const void*, void*, void*, int);
  typedef void (*Cbc)(const unsigned char*, unsigned char*, long, void*, unsigned char*, int);
  // The unchecked form takes a key of any parity. Random key bytes rarely all have odd parity, so
  // a checking form would refuse nearly every key here.
  auto setKey = reinterpret_cast<SetKey>(dlsym(lib, "DES_set_key_unchecked"));
  auto ecb = reinterpret_cast<Ecb>(dlsym(lib, "DES_ecb_encrypt"));
  auto cbc = reinterpret_cast<Cbc>(dlsym(lib, "DES_ncbc_encrypt"));
  if (!setKey || !ecb || !cbc) {
    dlclose(lib);
    GTEST_SKIP() << "no single-DES entry points";
  }
  // The fixed seed gives the same generator sequence on each run, so a failing round can be
  // repeated.
  std::mt19937 rng(20261216);
  // Raw storage for the library's key schedule, whose type isn't declared here. It takes 128
  // bytes, 16 rounds of 8, so 256 leaves room.
  alignas(16) unsigned char ks[256];
  for (int round = 0; round < 300; round++) {
    unsigned char key[8], block[8], ref[8], mine[8];
    for (int i = 0; i < 8; i++) {
      key[i] = static_cast<unsigned char>(rng());
      block[i] = static_cast<unsigned char>(rng());
    }
    setKey(key, ks);
    ecb(block, ref, ks, 1);
    TTCEncrypt des;
    ASSERT_EQ(des.initKeys(key), 0);
    memcpy(mine, block, 8);
    des.key0Encrypt(mine, 1);
    ASSERT_EQ(hex(mine, 8), hex(ref, 8)) << hex(key, 8) << " " << hex(block, 8);
    // Three times over, then back.
    ecb(ref, ref, ks, 1);
    // ref already held one pass, so these two in-place calls make three, to match the count of 3
    // given to key0Encrypt.
    ecb(ref, ref, ks, 1);
    memcpy(mine, block, 8);
    des.key0Encrypt(mine, 3);
    ASSERT_EQ(hex(mine, 8), hex(ref, 8));
    ASSERT_EQ(des.decrypt(key, mine, 3), 0);
    ASSERT_EQ(hex(mine, 8), hex(block, 8));

    // One to six whole blocks plus 0 to 7 spare bytes, so 8 to 55 bytes. At least one whole block
    // is needed for the last-block check below.
    std::string data(8 * (1 + rng() % 6) + rng() % 8, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    size_t whole = data.size() / 8 * 8;
    std::string want(whole, '\0');
    // The library writes the running chaining value back into iv, so it must start at zero again
    // in each round.
    unsigned char iv[8] = {};
    cbc(u(data), reinterpret_cast<unsigned char*>(&want[0]), static_cast<long>(whole), ks, iv, 1);
    std::unique_ptr<ByteArray> in = bytes(data);
    // Flag 0 returns the whole result at the input's length, flag 1 only the last cipher block.
    // With 29 bytes, whole is 24: the first call gives 24 cipher bytes and 5 zeros, the second
    // gives bytes 16 to 23.
    std::unique_ptr<ByteArray> all(des.encrypt(in.get(), 0));
    std::unique_ptr<ByteArray> last(des.encrypt(in.get(), 1));
    ASSERT_TRUE(all && last);
    // Bytes after the last whole block stay 0.
    EXPECT_EQ(hex(all.get()), hex(want) + std::string(2 * (data.size() - whole), '0'));
    EXPECT_EQ(hex(last.get()), hex(want.substr(whole - 8)));
  }
  dlclose(lib);
}

TEST_F(EncryptTest, ByteArrayIsZeroFilledAndRenewed) {
  ByteArray a(5);
  ASSERT_NE(a.data, nullptr);
  EXPECT_EQ(hex(&a), "0000000000");
  // Dirties the buffer, so that the zeros read after init(3) show that old contents are not
  // carried over.
  a.data[0] = 7;
  ASSERT_EQ(a.init(3), 0);
  EXPECT_EQ(hex(&a), "000000");
  ASSERT_EQ(a.init(0), 0);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.length, 0u);
}

TEST_F(EncryptTest, CharacterTables) {
  EXPECT_EQ(ucd.charMap1Count, 112u);
  EXPECT_EQ(ucd.charMap2Count, 1150u);
  // Strictly ascending keys also rule out duplicates, so a character has one answer.
  for (uint32_t i = 1; i < 112; i++) EXPECT_LT(CharMap1[i - 1].key, CharMap1[i].key);
  EXPECT_EQ(TTCUCDEncrypt::getMultiByteChar(160, CharMap1, 112), 32u);
  // 233 is an e with an acute accent and folds to 101, a plain "e". A character the table lacks
  // gives 63, the question mark.
  EXPECT_EQ(TTCUCDEncrypt::getMultiByteChar(233, CharMap1, 112), 101u);
  EXPECT_EQ(TTCUCDEncrypt::getMultiByteChar(63741, CharMap1, 112), 102u);
  EXPECT_EQ(TTCUCDEncrypt::getMultiByteChar(195, CharMap1, 112), 63u);  // absent
  const uint32_t rows[][2] = {{160, 155}, {161, 130}, {162, 212}, {163, 213}, {164, 211}, {165, 214}, {65533, 128}};
  for (const auto& r : rows) EXPECT_EQ(TTCUCDEncrypt::getMultiByteChar(r[0], CharMap2, 1150), r[1]) << r[0];
  EXPECT_EQ(TTCUCDEncrypt::getMultiByteChar(0x3042, CharMap2, 1150), 63u);
}

TEST_F(EncryptTest, HexDigits) {
  EXPECT_EQ(TTCUCDEncrypt::hexToNibble('0'), 0);
  EXPECT_EQ(TTCUCDEncrypt::hexToNibble('f'), 15);
  EXPECT_EQ(TTCUCDEncrypt::hexToNibble('F'), 15);
  EXPECT_EQ(TTCUCDEncrypt::hexToNibble('g'), -1);
  EXPECT_EQ(TTCUCDEncrypt::nibbleToHex(10), 'A');
  std::unique_ptr<ByteArray> a(TTCUCDEncrypt::dehexify(u(std::string("00ff7Ab1")), 8));
  EXPECT_EQ(hex(a.get()), "00FF7AB1");
  // A bad digit or an odd count gives null for the whole text, not the bytes read so far.
  EXPECT_EQ(TTCUCDEncrypt::dehexify(u(std::string("0G")), 2), nullptr);
  EXPECT_EQ(TTCUCDEncrypt::dehexify(u(std::string("012")), 3), nullptr);
}

// The hashed text: two bytes a character, upper-cased, whole blocks.
TEST_F(EncryptTest, VerifierText) {
  std::u16string user = u"sc\u00e9";
  std::unique_ptr<ByteArray> t(ucd.strUpperToUcdCat(reinterpret_cast<const unsigned short*>(user.data()), 3,
                                                    u(std::string("ti")), 2, 1));
  EXPECT_EQ(hex(t.get()), "00530043004500540049000000000000");
  // Without the multi-byte flag the accented letter is upper-cased and coded.
  t.reset(ucd.strUpperToUcdCat(reinterpret_cast<const unsigned short*>(user.data()), 3, u(std::string("ti")), 2, 0));
  ASSERT_TRUE(t);
  // U+00C9 is the upper-case form of U+00E9. Each character takes four hex digits, so the third
  // one starts at digit 8, high byte first.
  uint32_t code = TTCUCDEncrypt::getMultiByteChar(0xC9, CharMap2, 1150);
  EXPECT_EQ(hex(t.get()).substr(8, 4), hex(std::string{static_cast<char>(code >> 8), static_cast<char>(code)}));
}

TEST_F(EncryptTest, VerifierIgnoresLetterCase) {
  for (int multiByte = 0; multiByte < 2; multiByte++) {
    EXPECT_EQ(verifier(u"scott", "tiger", multiByte), verifier(u"SCOTT", "tiger", multiByte));
    EXPECT_EQ(verifier(u"Scott", "TIGER", multiByte), verifier(u"sCOTT", "tiger", multiByte));
    EXPECT_NE(verifier(u"scott", "tiger", multiByte), verifier(u"scott", "tigers", multiByte));
  }
  // Accented letters fold on a multi-byte wire set.
  EXPECT_EQ(verifier(u"jos\u00e9", "x", 1), verifier(u"JOSE", "x", 1));
  // Without folding the accented letter stays distinct from E, yet the next line shows that its
  // case is still ignored.
  EXPECT_NE(verifier(u"jos\u00e9", "x", 0), verifier(u"JOSE", "x", 0));
  EXPECT_EQ(verifier(u"jos\u00e9", "x", 0), verifier(u"JOS\u00c9", "x", 0));
}

// On a single-byte wire set a user character above U+1FFF is hashed as "?";
// below, it is upper-cased and coded.
TEST_F(EncryptTest, SingleByteWireSetHashesWideCharactersAsQuestionMarks) {
  EXPECT_EQ(verifier(u"a\u3042", "pw", 0), verifier(u"A?", "pw", 0));
  // U+2000 is the first value past the limit, so this pins the boundary itself.
  EXPECT_EQ(verifier(u"a\u2000", "pw", 0), verifier(u"A?", "pw", 0));
  EXPECT_NE(verifier(u"a\u0434", "pw", 0), verifier(u"A?", "pw", 0));
  EXPECT_EQ(verifier(u"a\u0434", "pw", 0), verifier(u"A\u0414", "pw", 0));
}

// The peer computes the verifier through the crypto library with its own
// key and folding.
TEST_F(EncryptTest, VerifierAgreesWithThePeer) {
  if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
  struct Case {
    std::u16string user;
    std::string password;
    bool multiByte;
  };
  // The lengths vary the padding: "a" with no password is 2 bytes in one block, "scott" and
  // "tiger" make 20 bytes padded to 24, and the longest pair makes 76 bytes padded to 80.
  const Case cases[] = {
      {u"scott", "tiger", false},       {u"SYSTEM", "manager", true},    {u"a", "", false},
      {u"seven77", "1234567", false},   {u"j\u00fcrgen", "geheim", true}, {u"\u00c7a", "\xe9t\xe9", true},
      {u"longer_user_name", "and a longer password!", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    std::string want;
    ASSERT_TRUE(tnspeer::passwordVerifier(c.user, c.password, c.multiByte, &want));
    EXPECT_EQ(verifier(c.user, c.password, c.multiByte ? 1 : 0), hex(want));
  }
}

// The session key comes back from its text in either case of hex digits;
// the password text has the lengths of its padding and decrypts at the peer.
TEST_F(EncryptTest, SessionKeyAndPasswordTextAgainstThePeer) {
  if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
  std::string v;
  ASSERT_TRUE(tnspeer::passwordVerifier(u"scott", "tiger", false, &v));
  const std::string sessionKey = unhex("3A1F90C4D27B5E68");
  std::string text;
  ASSERT_TRUE(tnspeer::sessionKeyText(v, sessionKey, &text));
  ASSERT_EQ(text.size(), 16u);
  std::unique_ptr<ByteArray> verifierBytes = bytes(v);
  std::unique_ptr<ByteArray> key(ucd.decryptSessionKey(verifierBytes.get(), u(text)));
  EXPECT_EQ(hex(key.get()), hex(sessionKey));
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(tolower(c));
  // The text must hold at least one letter, or lower-casing would change nothing and the second
  // decryption would prove nothing.
  ASSERT_NE(lower, text);
  std::unique_ptr<ByteArray> again(ucd.decryptSessionKey(verifierBytes.get(), u(lower)));
  EXPECT_EQ(hex(again.get()), hex(sessionKey));
  std::string bad = text;
  bad[3] = 'x';
  EXPECT_EQ(ucd.decryptSessionKey(verifierBytes.get(), u(bad)), nullptr);

  // The text is the padded password's cipher in hex, then one digit for the number of padding
  // bytes. Nine bytes are padded by 7 to 16, which gives 32 digits and a "7", 33 in all. Eight
  // bytes need no padding and give 16 digits and a "0"; an empty password gives the "0" alone.
  struct Length {
    std::string password;
    size_t size;
    char last;
  };
  const Length lengths[] = {{"", 1, '0'}, {"1234567", 17, '1'}, {"12345678", 17, '0'}, {"123456789", 33, '7'}};
  for (const Length& l : lengths) {
    SCOPED_TRACE(l.password);
    std::unique_ptr<ByteArray> t(ucd.hexEncryptedPassword(key.get(), u(l.password),
                                                          static_cast<uint32_t>(l.password.size())));
    ASSERT_TRUE(t);
    std::string s = str(t.get());
    EXPECT_EQ(s.size(), l.size);
    EXPECT_EQ(s.back(), l.last);
    for (char c : s) EXPECT_TRUE(isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << s;
    std::string back;
    // The peer gets only the session key and the text, so the count digit has to let it strip the
    // padding exactly.
    ASSERT_TRUE(tnspeer::decryptPassword(sessionKey, s, &back)) << s;
    EXPECT_EQ(back, l.password);
  }
}

}  // namespace
