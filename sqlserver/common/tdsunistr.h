// UTF-16 string primitives: NUL-terminated strings of 16-bit units in host
// order, lengths in units.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace tdsw {

// Declares C-style operations on strings of uint16_t: copying, joining, comparing, searching, case
// and character tests, and conversion to and from byte strings and integers. The copy and join
// forms take no destination capacity, so the caller has to provide the room. Lengths count units,
// not characters: one outside the BMP takes two.
size_t unistrlen(const uint16_t* s);
uint16_t* unistrcpy(uint16_t* destination, const uint16_t* source);
uint16_t* unistrncpy(uint16_t* destination, const uint16_t* source, int32_t n);
uint16_t* unistrcat(uint16_t* destination, const uint16_t* source);
uint16_t* unistrncat(uint16_t* destination, const uint16_t* source, int32_t n);
int unistrcmp(const uint16_t* a, const uint16_t* b);
int unistrncmp(const uint16_t* a, const uint16_t* b, int32_t n);
uint16_t* unistrchr(const uint16_t* s, uint16_t unit);
uint16_t* unistrrchr(const uint16_t* s, uint16_t unit);
uint16_t* unistrstr(const uint16_t* s, const uint16_t* sub);
uint16_t unictfrm_ToUpper(uint16_t unit);
uint16_t unictfrm_ToLower(uint16_t unit);
void unictfrm_StrToUpper(uint16_t* s);
void unictfrm_StrToLower(uint16_t* s);
int unictype_IsDecimalDigit(uint16_t unit);
int unictype_IsSpace(uint16_t unit);
int unictype_IsHexDigit(uint16_t unit);

enum : int { kUxTruncated = -1327, kUxSubstituted = -1328, kUxBadRadix = -601 };

// destination holds n + 1 units (bytes for the narrowing).
int uxUnicodeFromASCII(uint16_t* destination, size_t n, const unsigned char* source);
// n counts bytes here: n = 10 needs 11 bytes, where the widening above needs 11 units, 22 bytes.
int uxUnicodeToASCII(unsigned char* destination, size_t n, const uint16_t* source);
int unictfrm_StrToInt(long* out, const uint16_t* s, int radix);
int unictfrm_IntToStr(uint16_t* destination, size_t n, int32_t value, int radix);

}  // namespace tdsw
