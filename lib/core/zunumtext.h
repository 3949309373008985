// Decimal text of integers, both ways, for 8-bit and UTF-16 text.
// The parsers return 0 and store the value, or add error 2701 (out of range
// for the target) or 2702 (not a number) with the offending text as its
// parameter, return 1 and leave the target unwritten.
#pragma once
#include "zutypes.h"

const uint16_t ZU_ERR_NUMBER_RANGE = 2701;
const uint16_t ZU_ERR_NOT_A_NUMBER = 2702;

// ---- Integer to text ---------------------------------------------------------

// Into a buffer of size characters, no NUL; returns the characters written,
// 0 (and nothing written but perhaps the minus sign) when they do not fit.
uint16_t convert(unsigned char* buf, ZUSIZE_T size, uint32_t value);
uint16_t convert(unsigned char* buf, ZUSIZE_T size, int32_t value);
uint16_t convert(unsigned char* buf, ZUSIZE_T size, uint64_t value);
uint16_t convert(unsigned char* buf, ZUSIZE_T size, int64_t value);
uint16_t convert(unsigned short* buf, ZUSIZE_T size, uint32_t value);
uint16_t convert(unsigned short* buf, ZUSIZE_T size, int32_t value);
uint16_t convert(unsigned short* buf, ZUSIZE_T size, uint64_t value);
uint16_t convert(unsigned short* buf, ZUSIZE_T size, int64_t value);

// NUL-terminated; the buffer holds at least 21 characters. Returns the length.
uint16_t convert(unsigned char* buf, uint64_t value);
uint16_t convert(unsigned char* buf, int64_t value);
uint16_t convert(unsigned short* buf, uint32_t value);
uint16_t convert(unsigned short* buf, int32_t value);
uint16_t convert(unsigned short* buf, uint64_t value);
uint16_t convert(unsigned short* buf, int64_t value);

// Fixed-width field of width characters and a NUL (buffer of width + 1):
// a digit field of min(width, 10) positions, right-justified unless
// leftJustify; a value that does not fit fills the digit field with '*'.
// Returns the number of digits written (0 for the value 0 and on overflow).
uint16_t convert(unsigned char* buf, uint16_t width, uint64_t value, uint16_t leftJustify);
uint16_t convert(unsigned char* buf, uint16_t width, int64_t value, uint16_t leftJustify);

// ---- Text to integer ---------------------------------------------------------
// UTF-16: optional '+' first, white space, digits, white space; a signed
// target also takes white space and '-' in front. Empty text is 2702.
// 8-bit: any white space and '+' signs, digits (none: 0), white space; a
// signed target also takes white space and '-' in front. Empty text is 0.

int convert(const unsigned short* text, uint64_t* out);
int convert(const unsigned short* text, ZUSIZE_T len, uint64_t* out);
int convert(const unsigned short* text, int64_t* out);
int convert(const unsigned short* text, ZUSIZE_T len, int64_t* out);
int convert(const unsigned short* text, uint32_t* out);
int convert(const unsigned short* text, ZUSIZE_T len, uint32_t* out);
int convert(const unsigned short* text, int32_t* out);
int convert(const unsigned short* text, ZUSIZE_T len, int32_t* out);
int convert(const unsigned short* text, uint16_t* out);
int convert(const unsigned short* text, ZUSIZE_T len, uint16_t* out);

int convert(const unsigned char* text, uint64_t* out);
int convert(const unsigned char* text, int64_t* out);
int convert(const unsigned char* text, int32_t* out);
// A minus sign is 2702 here; out may be NULL to validate only.
int convert(const unsigned char* text, uint32_t* out);
int convert(const unsigned char* text, uint16_t* out);
int convert(const unsigned char* text, int16_t* out);
int convert(const unsigned char* text, uint8_t* out);
int convert(const unsigned char* text, int8_t* out);
int convert(const unsigned char* text, uint16_t len, uint64_t* out);
int convert(const unsigned char* text, uint16_t len, int64_t* out);
int convert(const unsigned char* text, uint16_t len, uint32_t* out);
int convert(const unsigned char* text, uint16_t len, int32_t* out);
int convert(const unsigned char* text, uint16_t len, uint16_t* out);
int convert(const unsigned char* text, uint16_t len, int16_t* out);
