// Equality, three-way comparison and LIKE matching of 8-bit and UTF-16 text.
// Three-way results are -1, 0 or 1 unless noted; equality results 1 or 0.
// Case-insensitive 8-bit work folds through the current locale (strUpper),
// double-byte characters compared exactly; UTF-16 folds with u_toupper.
#pragma once
#include "zucollate.h"
#include "zutypes.h"

// ---- Equality --------------------------------------------------------------

int strEqual(const unsigned short* a, const unsigned short* b);
int strEqual(const unsigned short* a, ZUSIZE_T lenA, const unsigned short* b);
int strEqual(const unsigned short* a, const unsigned short* b, ZUSIZE_T lenB);
// The first len units are equal (len >= 1).
int strEqualSameLens(const unsigned short* a, const unsigned short* b, ZUSIZE_T len);

int strEqualCi(const unsigned char* a, const unsigned char* b);
int strEqualCi(const unsigned char* a, ZUSIZE_T lenA, const unsigned char* b, ZUSIZE_T lenB);
int strEqualCi(const unsigned short* a, const unsigned short* b);
int strEqualCi(const unsigned short* a, ZUSIZE_T lenA, const unsigned short* b);
int strEqualCi(const unsigned short* a, const unsigned short* b, ZUSIZE_T lenB);
int strEqualCi(const unsigned short* a, ZUSIZE_T lenA, const unsigned short* b, ZUSIZE_T lenB);

// ---- Ordering --------------------------------------------------------------

// Unit order.
int strCompare(const unsigned short* a, const unsigned short* b);
// Code-point order; a prefix is smaller.
int strCompare(const unsigned short* a, ZUSIZE_T lenA, const unsigned short* b);
int strCompare(const unsigned short* a, ZUSIZE_T lenA, const unsigned short* b, ZUSIZE_T lenB);
// Unsigned bytes; on a common prefix the shorter text is smaller.
int strCompare(const unsigned char* a, ZUSIZE_T lenA, const unsigned char* b, ZUSIZE_T lenB);

int strCompareCi(const unsigned char* a, const unsigned char* b);
int strCompareCi(const unsigned char* a, ZUSIZE_T lenA, const unsigned char* b, ZUSIZE_T lenB);
int strCompareCi(const unsigned short* a, const unsigned short* b);
int strCompareCi(const unsigned short* a, ZUSIZE_T lenA, const unsigned short* b);
int strCompareCi(const unsigned short* a, ZUSIZE_T lenA, const unsigned short* b, ZUSIZE_T lenB);

// NUL-terminated UTF-16 against NUL-terminated UTF-8, by code point.
int strCompareUTF8(const unsigned short* a, const unsigned char* b);

// Code-point order (u_strcmpCodePointOrder); the 8-bit forms are in zucollate.h.
int16_t strCompareIntl(const unsigned short* a, const unsigned short* b);
// strcoll without case folding; any negative value, 0 or any positive value.
int16_t strCompareCiIntl(const unsigned char* a, const unsigned char* b);
// Copies both texts to NUL-terminated heap buffers; when a copy cannot be
// made the memory error is recorded and the byte order decides.
int16_t strCompareCiIntl(const unsigned char* a, ZUSIZE_T lenA, const unsigned char* b, ZUSIZE_T lenB);
int strCompareWithMaxLength(const unsigned char* a, const unsigned char* b, ZUSIZE_T maxLen);
// Trailing blanks (0x20) of the longer text are not significant.
int16_t strComparePad(const unsigned char* a, const unsigned char* b);
// Order of two big-endian IEEE 754 doubles given as 8 bytes each.
int floatCompare(const void* a, const void* b);
int memCompareHuge(const void* a, const void* b, ZUSIZE_T count);

// ---- LIKE ------------------------------------------------------------------

// 1 when the text matches the pattern. anyString and singleChar are the
// wildcards (as "%" and "_"), escape makes the next pattern character
// literal; exactCase 0 folds case; keepTrailingBlanks 0 ignores trailing
// white space of both.
int strLike(const unsigned char* text, const unsigned char* pattern, unsigned char anyString, unsigned char singleChar,
            unsigned char escape, unsigned int exactCase, unsigned int keepTrailingBlanks, zuCPType cp);
int strLike(const unsigned char* text, ZUSIZE_T textLen, const unsigned char* pattern, ZUSIZE_T patternLen,
            unsigned char anyString, unsigned char singleChar, unsigned char escape, unsigned int exactCase,
            unsigned int keepTrailingBlanks, zuCPType cp);
int strLike(const unsigned short* text, ZUSIZE_T textLen, const unsigned short* pattern, ZUSIZE_T patternLen,
            unsigned short anyString, unsigned short singleChar, unsigned short escape, unsigned int exactCase,
            unsigned int keepTrailingBlanks);

// 1 when the text character matches the pattern character.
int isCharEqual(const unsigned char* t, const unsigned char* p, unsigned short exactCase);
int isCharEqual(const unsigned short* t, const unsigned short* p, unsigned short exactCase);
