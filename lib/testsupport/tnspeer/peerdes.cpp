/*
 * Computes the server's half of a password logon with single DES, whose calls are looked up in
 * libcrypto at run time. User name and password give an 8-byte verifier, the verifier encrypts the
 * session key into hexadecimal text, and the plain session key decrypts the client's password
 * text. DES work goes through desCbc, and failures come back as false.
 */
#include "peerdes.h"

#include <dlfcn.h>
#include <string.h>

namespace tnspeer {

namespace {

// The verifier's first key, the peer's own copy of the server's constant.
const unsigned char kFirstKey[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

typedef void (*SetKeyFn)(const void*, void*);
typedef void (*CbcFn)(const unsigned char*, unsigned char*, long, void*, unsigned char*, int);

struct Des {
  SetKeyFn setKey = nullptr;
  CbcFn cbc = nullptr;
  // The library is opened once and never closed, so the pointers stay valid. A missing library or
  // symbol leaves a pointer null, which haveDes reports.
  Des() {
    void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    setKey = reinterpret_cast<SetKeyFn>(dlsym(lib, "DES_set_key_unchecked"));
    cbc = reinterpret_cast<CbcFn>(dlsym(lib, "DES_ncbc_encrypt"));
  }
};

const Des& des() {
  static Des d;
  return d;
}

// ASCII letters upper-cased; the accented Latin-1 letters of the tests to
// their base letter, upper-cased as well. 0 for anything else.
unsigned foldToAscii(unsigned c) {
  // NUL yields 0 too, so the verifier refuses it. Through the table, 0xE9 falls in 0xE8 to 0xEB
  // and becomes E, while 0xC3 lies in no run and gives 0.
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
  static const struct {
    unsigned first, last;
    char base;
  } kRuns[] = {
      {0xC0, 0xC2, 'A'}, {0xC4, 0xC4, 'A'}, {0xC7, 0xC7, 'C'}, {0xC8, 0xCB, 'E'}, {0xCC, 0xCF, 'I'},
      {0xD2, 0xD4, 'O'}, {0xD6, 0xD6, 'O'}, {0xD9, 0xDC, 'U'}, {0xDD, 0xDD, 'Y'}, {0xE0, 0xE2, 'A'},
      {0xE4, 0xE4, 'A'}, {0xE7, 0xE7, 'C'}, {0xE8, 0xEB, 'E'}, {0xEC, 0xEF, 'I'}, {0xF2, 0xF4, 'O'},
      {0xF6, 0xF6, 'O'}, {0xF9, 0xFC, 'U'}, {0xFD, 0xFD, 'Y'}, {0xFF, 0xFF, 'Y'},
  };
  for (const auto& r : kRuns)
    if (c >= r.first && c <= r.last) return static_cast<unsigned char>(r.base);
  return 0;
}

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string hexText(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned char b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

}  // namespace

bool haveDes() { return des().setKey && des().cbc; }

bool desCbc(const unsigned char key[8], const std::string& data, bool encrypt, std::string* out) {
  if (!haveDes() || data.size() % 8) return false;
  alignas(16) unsigned char schedule[256];
  // The library updates this vector in place, so each call needs its own zeroed one.
  unsigned char chain[8] = {};
  des().setKey(key, schedule);
  out->assign(data.size(), '\0');
  if (!data.empty())
    des().cbc(reinterpret_cast<const unsigned char*>(data.data()), reinterpret_cast<unsigned char*>(&(*out)[0]),
              static_cast<long>(data.size()), schedule, chain, encrypt ? 1 : 0);
  return true;
}

bool passwordVerifier(const std::u16string& user, const std::string& password, bool multiByte, std::string* out) {
  // Each character as two bytes, big-endian, the whole padded with zeros to
  // full blocks.
  std::string text;
  auto add = [&](unsigned c) {
    unsigned f = foldToAscii(c);
    if (!f || (c >= 0x80 && !multiByte)) return false;
    text += '\0';
    text += static_cast<char>(f);
    return true;
  };
  for (char16_t c : user)
    if (!add(c)) return false;
  for (unsigned char c : password)
    if (!add(c)) return false;
  // User AB and password C make 00 41 00 42 00 43, six bytes, so two zeros follow; the outer
  // modulo adds none to a full block.
  text.append((8 - text.size() % 8) % 8, '\0');
  std::string pass;
  if (!desCbc(kFirstKey, text, true, &pass)) return false;
  // The last cipher block depends on the whole text and becomes the key of a second pass. It is
  // copied out because that pass overwrites its source.
  unsigned char second[8];
  memcpy(second, pass.data() + pass.size() - 8, 8);
  if (!desCbc(second, text, true, &pass)) return false;
  *out = pass.substr(pass.size() - 8);
  return true;
}

bool sessionKeyText(const std::string& verifier, const std::string& sessionKey, std::string* out) {
  std::string cipher;
  if (verifier.size() != 8 || sessionKey.size() != 8 ||
      !desCbc(reinterpret_cast<const unsigned char*>(verifier.data()), sessionKey, true, &cipher))
    return false;
  *out = hexText(cipher);
  return true;
}

bool decryptPassword(const std::string& sessionKey, const std::string& text, std::string* password) {
  // Each block takes 16 digits and one padding digit follows, hence the remainder of 1. With 17
  // characters ending in 3, eight bytes are decrypted and the first five are the password.
  if (sessionKey.size() != 8 || text.empty() || text.size() % 16 != 1) return false;
  int pad = nibble(text.back());
  if (pad < 0 || pad > 7) return false;
  std::string cipher;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int high = nibble(text[i]), low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return false;
    cipher += static_cast<char>(high << 4 | low);
  }
  if (cipher.empty()) {
    // A lone digit means an empty password and must be 0, as there are no bytes to drop.
    if (pad) return false;
    password->clear();
    return true;
  }
  std::string plain;
  if (!desCbc(reinterpret_cast<const unsigned char*>(sessionKey.data()), cipher, false, &plain)) return false;
  if (static_cast<size_t>(pad) > plain.size()) return false;
  *password = plain.substr(0, plain.size() - static_cast<size_t>(pad));
  return true;
}

}  // namespace tnspeer
