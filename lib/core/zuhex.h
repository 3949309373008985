// Hexadecimal text of raw bytes: two upper-case digits per byte, high half
// first. Readers accept either case.
#pragma once
#include "zutypes.h"

const uint16_t ZU_ERR_NOT_HEX = 2708;

// "0123456789ABCDEF" and a NUL.
extern const unsigned char HEXDIGIT[17];

// Value of a hex digit of either case (any code unit), -1 for anything else.
inline int zuHexDigitValue(unsigned u) {
  if (u - '0' <= 9) return static_cast<int>(u - '0');
  unsigned l = u | 0x20;
  if (l - 'a' <= 5) return static_cast<int>(l - 'a' + 10);
  return -1;
}

// value with at least minDigits digits (at most 19) and a NUL; returns the digits.
uint16_t hexify(unsigned char* buf, uint32_t value, uint16_t minDigits);
// 2n digits, no NUL; target and source may be the same address.
ZUSIZE_T hexify(unsigned char* target, const unsigned char* source, ZUSIZE_T n);
ZUSIZE_T hexifyHuge(unsigned char* target, const unsigned char* source, ZUSIZE_T n);
// 2n UTF-16 digits, no NUL; returns the bytes written (4n). In place allowed.
ZUSIZE_T wideHexify(unsigned short* target, const unsigned char* source, ZUSIZE_T n);

// n digits to (n + 1) / 2 bytes (an odd last digit is a high half); in place
// allowed. A non-digit adds error 2708 and returns 1, the bytes before it
// stay written.
int dehexify(unsigned char* target, const unsigned char* hex, ZUSIZE_T n);
int dehexifyHuge(unsigned char* target, const unsigned char* hex, ZUSIZE_T n);
// The same, every byte from a digit pair that equals marked written twice;
// the number of bytes written goes to *outLen on success.
int dehexify(unsigned char* target, const unsigned char* hex, ZUSIZE_T n, unsigned char marked, ZUSIZE_T* outLen);
// UTF-16 digits; units of value 0 are skipped.
int wideDehexify(unsigned char* target, const unsigned short* hex, ZUSIZE_T n);
int isHexString(const unsigned char* text, ZUSIZE_T n);
