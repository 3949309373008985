// Copying, quoting, searching and trimming of 8-bit and UTF-16 text in
// caller-owned buffers. A size is a capacity with the NUL included, a length
// counts text without a NUL. Nothing allocates except the three 8-bit
// case-insensitive substring searches.
#pragma once
#include "zutypes.h"

ZUSIZE_T strLen(const unsigned short* text);

// ---- Copies (the forms returning a pointer return the NUL they wrote) -------

// At most size - 1 bytes and a NUL; a size of 0 writes nothing.
void strCopy(unsigned char* dst, ZUSIZE_T size, const unsigned char* src);
void strCopy(unsigned char* dst, ZUSIZE_T size, const unsigned char* src, ZUSIZE_T len);
unsigned char* strCopy(unsigned char* dst, const unsigned char* src, ZUSIZE_T len);
// Appends at pos (the end of the caller's text).
unsigned char* strCat(unsigned char* pos, const unsigned char* src, ZUSIZE_T len);
unsigned short* strCopy(unsigned short* dst, const unsigned short* src);
// At most size - 1 units; a lead surrogate left last by the cut is dropped too.
unsigned short* strCopy(unsigned short* dst, ZUSIZE_T size, const unsigned short* src);
unsigned short* strCopy(unsigned short* dst, const unsigned short* src, ZUSIZE_T len);
// Widening and narrowing are byte-for-unit transfers, no code-page conversion.
unsigned short* strCopy(unsigned short* dst, const unsigned char* src);
unsigned short* strCopy(unsigned short* dst, const unsigned char* src, ZUSIZE_T len);
unsigned short* strCopy(unsigned short* dst, ZUSIZE_T size, const unsigned char* src);
unsigned char* strCopy(unsigned char* dst, const unsigned short* src);
unsigned char* strCopy(unsigned char* dst, ZUSIZE_T size, const unsigned short* src, ZUSIZE_T len);

// ---- Quotes ------------------------------------------------------------------

// quote, text with each (single-byte) quote character doubled, quote, NUL.
unsigned char* strCopyQuoted(unsigned char* dst, const unsigned char* src, ZUSIZE_T len, zuCPType cp,
                             unsigned short quote);
unsigned char* strCopyQuoted(unsigned char* dst, const unsigned char* src, zuCPType cp, unsigned short quote);
unsigned char* strCatQuoted(unsigned char* dst, const unsigned char* src, zuCPType cp, unsigned short quote);
unsigned short* strCopyQuoted(unsigned short* dst, const unsigned short* src, ZUSIZE_T len, unsigned short quote);
// The first unit/byte is the quote; the inner text is copied with doubled
// quotes made single.
unsigned char* strCopyUnquoted(unsigned char* dst, const unsigned char* src, ZUSIZE_T len);
unsigned char* strCopyUnquoted(unsigned char* dst, const unsigned char* src);
unsigned short* strCopyUnquoted(unsigned short* dst, const unsigned short* src, ZUSIZE_T len);
// In place; returns the new length, or the old one when the text is not a
// well-formed quoted text (then it is left unchanged).
ZUSIZE_T strRemoveQuotes(unsigned char* text, ZUSIZE_T len, unsigned char quote, zuCPType cp);
ZUSIZE_T strRemoveQuotes(unsigned char* text, unsigned char quote, zuCPType cp);
ZUSIZE_T strRemoveQuotes(unsigned short* text, ZUSIZE_T len, unsigned short quote);
ZUSIZE_T strRemoveQuotes(unsigned short* text, unsigned short quote);

// ---- Searches in 8-bit text --------------------------------------------------

const unsigned char* strFind(const unsigned char* text, unsigned char b, zuCPType cp);
const unsigned char* strFindAnsi(const unsigned char* text, unsigned char b);
const unsigned char* strFindReverse(const unsigned char* text, unsigned char b, zuCPType cp);
// b outside sections opened and closed by any of the three quote bytes.
const unsigned char* strFind(const unsigned char* text, unsigned char b, unsigned char q1, unsigned char q2,
                             unsigned char q3, zuCPType cp);
const unsigned char* strFind(const unsigned char* text, ZUSIZE_T len, const unsigned char* pat, ZUSIZE_T patLen,
                             zuCPType cp);
const unsigned char* strFind(const unsigned char* text, const unsigned char* pat, zuCPType cp);
// Both upper-cased into heap copies; the memory error and NULL when a copy fails.
const unsigned char* strFindCi(const unsigned char* text, ZUSIZE_T len, const unsigned char* pat, ZUSIZE_T patLen,
                               zuCPType cp);
const unsigned char* strFindCi(const unsigned char* text, ZUSIZE_T len, const unsigned char* pat, zuCPType cp);
const unsigned char* strFindCi(const unsigned char* text, const unsigned char* pat, zuCPType cp);
// The pattern given in upper and in lower case; no allocation.
const unsigned char* strFindCi(const unsigned char* text, ZUSIZE_T len, const unsigned char* upper,
                               const unsigned char* lower, ZUSIZE_T patLen, zuCPType cp);

enum : unsigned short { ZU_CLASS_LOWER = 1, ZU_CLASS_UPPER = 2, ZU_CLASS_DIGIT = 4 };
// 1 when every character's first byte is in the set (may be NULL) or a class.
int strContains(const unsigned char* text, ZUSIZE_T len, const unsigned char* set, unsigned short classes, zuCPType cp);
// 1 when no character's first byte is in the set or a class.
int strDoesNotContain(const unsigned char* text, ZUSIZE_T len, const unsigned char* set, unsigned short classes,
                      zuCPType cp);

// ---- Searches in UTF-16 text -------------------------------------------------

// Single-unit characters only: the units of a surrogate pair never match.
const unsigned short* strFind(const unsigned short* text, unsigned short u);
const unsigned short* strFind(const unsigned short* text, ZUSIZE_T len, unsigned short u);
const unsigned short* strFindReverse(const unsigned short* text, ZUSIZE_T len, unsigned short u);
const unsigned short* strFindAnyChar(const unsigned short* text, ZUSIZE_T len, const unsigned short* set);
const unsigned short* strFindAnyChar(const unsigned short* text, ZUSIZE_T len, const unsigned char* set);
const unsigned short* strFind(const unsigned short* text, const unsigned short* pat, ZUSIZE_T patLen);
const unsigned short* strFind(const unsigned short* text, ZUSIZE_T len, const unsigned short* pat, ZUSIZE_T patLen);
const unsigned short* strFindCi(const unsigned short* text, unsigned short u);
const unsigned short* strFindCi(const unsigned short* text, ZUSIZE_T len, unsigned short u);
const unsigned short* strFindCi(const unsigned short* text, const unsigned short* pat, ZUSIZE_T patLen);
const unsigned short* strFindCi(const unsigned short* text, ZUSIZE_T len, const unsigned short* pat, ZUSIZE_T patLen);
const unsigned short* strFind(const unsigned short* text, unsigned short u, unsigned short q1, unsigned short q2,
                              unsigned short q3);

// ---- Trimming ----------------------------------------------------------------

ZUSIZE_T strRightTrim(const unsigned short* text, ZUSIZE_T len);
ZUSIZE_T strRightTrim(unsigned short* text);
ZUSIZE_T strRightTrim(const unsigned char* text, ZUSIZE_T len, zuCPType cp);
void strRightTrim(unsigned char* text, zuCPType cp);
// Only blanks (0x20) are cut.
ZUSIZE_T strRightTrimBlanks(const unsigned char* text, ZUSIZE_T len, zuCPType cp);
void strRightTrimBlanks(unsigned char* text, zuCPType cp);
