/*
 * Offers string helpers for NUL-terminated UTF-16 text. Length, copy, comparison, search and case
 * mapping rest on ICU, while conversions to and from bytes and numbers are done here. The number
 * functions go through a small byte buffer and the two byte converters, whose size argument does
 * not count the terminator.
 */
#include "tdsunistr.h"

#include <stdio.h>
#include <stdlib.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace tdsw {

size_t unistrlen(const uint16_t* s) { return static_cast<size_t>(u_strlen(s)); }
uint16_t* unistrcpy(uint16_t* destination, const uint16_t* source) { return u_strcpy(destination, source); }
uint16_t* unistrncpy(uint16_t* destination, const uint16_t* source, int32_t n) {
  return u_strncpy(destination, source, n);
}
uint16_t* unistrcat(uint16_t* destination, const uint16_t* source) { return u_strcat(destination, source); }
uint16_t* unistrncat(uint16_t* destination, const uint16_t* source, int32_t n) {
  return u_strncat(destination, source, n);
}
int unistrcmp(const uint16_t* a, const uint16_t* b) { return u_strcmp(a, b); }
int unistrncmp(const uint16_t* a, const uint16_t* b, int32_t n) { return u_strncmp(a, b, n); }
uint16_t* unistrchr(const uint16_t* s, uint16_t unit) { return u_strchr(s, unit); }

uint16_t* unistrrchr(const uint16_t* s, uint16_t unit) {
  size_t n = unistrlen(s);
  // The terminator is not examined, so searching for unit 0 gives null.
  while (n > 0) {
    --n;
    if (s[n] == unit) return const_cast<uint16_t*>(s + n);
  }
  return nullptr;
}

uint16_t* unistrstr(const uint16_t* s, const uint16_t* sub) { return u_strstr(s, sub); }
// Maps a single unit, so the string versions below keep the length, and halves of surrogate pairs
// stay as they are.
uint16_t unictfrm_ToUpper(uint16_t unit) { return static_cast<uint16_t>(u_toupper(unit)); }
uint16_t unictfrm_ToLower(uint16_t unit) { return static_cast<uint16_t>(u_tolower(unit)); }

void unictfrm_StrToUpper(uint16_t* s) {
  for (; *s; ++s) *s = unictfrm_ToUpper(*s);
}

void unictfrm_StrToLower(uint16_t* s) {
  for (; *s; ++s) *s = unictfrm_ToLower(*s);
}

int unictype_IsDecimalDigit(uint16_t unit) { return unit >= '0' && unit <= '9'; }
int unictype_IsSpace(uint16_t unit) { return unit == ' '; }
int unictype_IsHexDigit(uint16_t unit) {
  return (unit >= '0' && unit <= '9') || (unit >= 'A' && unit <= 'F') || (unit >= 'a' && unit <= 'f');
}

// Widens each byte to the unit of the same value. The destination needs n + 1 units: with n = 3,
// "abc" fits and returns 1, while "abcd" is cut to "abc" and reports truncation.
int uxUnicodeFromASCII(uint16_t* destination, size_t n, const unsigned char* source) {
  size_t i = 0;
  for (; source[i]; ++i) {
    if (i == n) {
      destination[i] = 0;
      return kUxTruncated;
    }
    destination[i] = source[i];
  }
  destination[i] = 0;
  return 1;
}

int uxUnicodeToASCII(unsigned char* destination, size_t n, const uint16_t* source) {
  bool substituted = false;
  size_t i = 0;
  for (; source[i]; ++i) {
    if (i == n) {
      destination[i] = 0;
      return kUxTruncated;
    }
    if (source[i] <= 0xFF) {
      destination[i] = static_cast<unsigned char>(source[i]);
    } else {
      // Units above 0xFF have no byte of their own and become 0x1A. Truncation takes precedence
      // over this in the result.
      destination[i] = 0x1A;
      substituted = true;
    }
  }
  destination[i] = 0;
  return substituted ? kUxSubstituted : 1;
}

int unictfrm_StrToInt(long* out, const uint16_t* s, int radix) {
  unsigned char scratch[81];
  // Text beyond 80 units is ignored; the 81st byte holds the terminator.
  uxUnicodeToASCII(scratch, 80, s);
  *out = strtol(reinterpret_cast<char*>(scratch), nullptr, radix);
  return 1;
}

int unictfrm_IntToStr(uint16_t* destination, size_t n, int32_t value, int radix) {
  char text[24];
  switch (radix) {
    case 8:
      // Octal and hexadecimal show the bit pattern: -1 gives "ffffffff" in radix 16 but "-1" in
      // radix 10.
      snprintf(text, sizeof text, "%o", static_cast<unsigned>(value));
      break;
    case 10:
      snprintf(text, sizeof text, "%d", value);
      break;
    case 16:
      snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
      break;
    default:
      destination[0] = 0;
      return kUxBadRadix;
  }
  return uxUnicodeFromASCII(destination, n, reinterpret_cast<unsigned char*>(text));
}

}  // namespace tdsw
