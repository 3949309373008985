#include "storedpassword.h"

#include <cstring>

#include "zuhex.h"
#include "zumemory.h"
#include "zuscramble.h"

namespace {
const unsigned short kMethod = 3;
}

void freeClearValue(char* value) {
  if (!value) return;
  // volatile: the wipe of a buffer about to be freed is not dropped.
  volatile char* p = value;
  while (*p) *p++ = 0;
  ramFree(value);
}

int getEncryptedHexifiedValue(const char* clear, char** out) {
  if (!out) return 1;
  if (!clear || static_cast<unsigned char>(clear[0]) == SETUP_STORED_MARKER) return 0;
  const size_t n = strlen(clear);
  auto* buffer = static_cast<unsigned char*>(ramMalloc(2 * n + 2));
  if (!buffer) {
    ramAddMemoryError();
    *out = nullptr;
    return 1;
  }
  memcpy(buffer, clear, n + 1);
  if (n == 0) {
    *out = reinterpret_cast<char*>(buffer);
    return 0;
  }
  encrypt(buffer, n, kMethod, static_cast<const unsigned char*>(nullptr));
  // In place: the digits overwrite the bytes from the front, then move one
  // place right for the marker.
  hexify(buffer, buffer, n);
  memmove(buffer + 1, buffer, 2 * n);
  buffer[0] = SETUP_STORED_MARKER;
  buffer[2 * n + 1] = 0;
  *out = reinterpret_cast<char*>(buffer);
  return 0;
}

int getDehexifiedDecryptedValue(const char* stored, char** out) {
  if (!out) return 1;
  *out = nullptr;
  if (!stored) return 0;
  const size_t length = strlen(stored);
  auto* copy = static_cast<unsigned char*>(ramMalloc(length + 1));
  if (!copy) {
    ramAddMemoryError();
    return 1;
  }
  memcpy(copy, stored, length + 1);
  if (copy[0] != SETUP_STORED_MARKER) {
    *out = reinterpret_cast<char*>(copy);
    return 0;
  }
  const size_t digits = length - 1;
  if (dehexify(copy, copy + 1, digits)) {
    memset(copy, 0, length);
    ramFree(copy);
    return 1;
  }
  // Exactly the whole bytes: a scrambled byte may be 0, so the length is
  // never found by looking for one.
  const size_t n = digits / 2;
  decrypt(copy, n, kMethod, static_cast<const unsigned char*>(nullptr));
  memset(copy + n, 0, length + 1 - n);
  *out = reinterpret_cast<char*>(copy);
  return 0;
}

int setEncryptedHexifiedValue(const char* clear, char* destination, size_t size) {
  if (!destination || !size) return 1;
  destination[0] = 0;
  char* stored = nullptr;
  if (getEncryptedHexifiedValue(clear, &stored)) return 1;
  if (!stored) return 0;
  const size_t n = strlen(stored);
  int rc = 0;
  if (n < size) {
    memcpy(destination, stored, n + 1);
  } else {
    rc = 1;
  }
  ramFree(stored);
  return rc;
}
